// Pieces shared by the vector-object benches: medians of timed runs, a
// patterned picture, and a 1600 x 1000 view over a large picture at the two
// zooms they measure (the fitting one and 100 %).
#pragma once

#include "benchtime.h"
#include "vect/rsvect.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

inline void FillPattern(TRSBitmap& b)
{
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            r[3 * x] = uint8_t(x + y);
            r[3 * x + 1] = uint8_t(y);
            r[3 * x + 2] = uint8_t(x >> 3);
        }
    }
}

// A borderless 1600 x 1000 view without scrollbars over a patterned picture.
inline void SetUpView(TRastrumVect& view, int width, int height)
{
    view.SetBorderStyle(bsNone);
    view.SetScrollBars(ssNone);
    view.resize(1600, 1000);
    TRSBitmap* pic = view.Bitmap();
    pic->Allocate(width, height, rs24RGB);
    FillPattern(*pic);
    view.LayerAt(0).Invalidate();
    view.Update();
}

// The two zooms of the benches: the one that fits the picture, and 100 %
// with the view showing a part of the picture's middle.
struct TZoomCase {
    const char* Name;
    bool Fit;
};
constexpr TZoomCase RSVBenchZooms[] = {{"fit", true}, {"zoom100", false}};

inline void ApplyZoom(TRastrumVect& view, const TZoomCase& c)
{
    if (c.Fit)
        view.Fit(true);
    else {
        view.SetZoom(100);
        view.SetScroll(2000, 1500);
    }
    view.ComposeNow();
}
