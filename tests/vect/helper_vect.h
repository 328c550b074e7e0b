// Shared pieces of the vector-object tests: a view over a plain picture at a
// zoom, reading back what it composed, and counting pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/pixels/rsbitmap.h"
#include "vect/rsvect.h"

// The view's colour around the picture: light, and neither white nor grey.
constexpr TColor BackgroundColour = RSRGBToColor(250, 235, 215);
bool IsBackground(TRGB c);

// A view without border or scrollbars over a picture of one colour, at a
// zoom, large enough to show the picture whole.
struct TVectView {
    explicit TVectView(int w = 200, int h = 150, double zoom = 100, TColor colour = clWhite);
    // Composes the back buffer and returns the pixel at view (x, y).
    TRGB At(int x, int y);
    // The pixel where bitmap pixel (bx, by) starts on the view.
    TRGB AtBitmap(int bx, int by);
    int SX(int bx) { return v.BitmapToScreenX(bx); }
    int SY(int by) { return v.BitmapToScreenY(by); }
    TRSBitmap& Buffer();
    TRastrumVect v;
};

// Makes an object of a kind on the rectangle, pen and brush set, and returns its handle.
int32_t AddObject(TRastrumVect& v, TRSVObjectKind kind, int x1, int y1, int x2, int y2, TColor pen = clBlack,
    TColor brush = clWhite, uint8_t brushStyle = 1, int penWidth = 1);

// Pixels of a picture inside [x0, x1) x [y0, y1) for which the test holds.
int CountPixels(TRSBitmap& b, int x0, int y0, int x1, int y1, const std::function<bool(TRGB)>& test);
// The tightest box (inclusive) of the pixels for which the test holds; false when there are none.
bool InkBox(TRSBitmap& b, const std::function<bool(TRGB)>& test, int& l, int& t, int& r, int& bottom, int x0 = 0,
    int y0 = 0, int x1 = -1, int y1 = -1);
bool IsDark(TRGB c);
// A colour by its red, green and blue (TRGB keeps blue first).
constexpr TRGB Rgb(int r, int g, int b)
{
    return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}
bool Same(TRGB a, TRGB b, int tol = 0);
std::string Str(TRGB c);
