/*
 * Sets up a view over a one-colour picture, puts objects on it and measures the pixels it
 * composes. Reads through TVectView go by way of Buffer, which composes first, and the scanning
 * functions take the resulting bitmap with a colour test.
 */
#include "helper_vect.h"

#include <algorithm>
#include <cstdlib>

TVectView::TVectView(int w, int h, double zoom, TColor colour)
{
    v.SetBorderStyle(bsNone);
    v.SetScrollBars(ssNone);
    v.SetBackground(BackgroundColour);
    // The 20 extra pixels leave background beside the picture: a width of 200 at zoom 50 gives
    // 120.
    v.resize(std::max(40, int(w * zoom / 100) + 20), std::max(40, int(h * zoom / 100) + 20));
    if (w > 0) {
        TRSBitmap* b = v.Bitmap();
        b->AllocateAndFill(w, h, colour, 255);
        v.LayerAt(0).Invalidate();
    }
    v.Update();
    v.SetZoom(zoom);
    v.Update();
}

TRSBitmap& TVectView::Buffer()
{
    // Composing first makes the pixels reflect changes made since the last read.
    v.ComposeNow();
    return v.BackBuffer();
}

TRGB TVectView::At(int x, int y)
{
    return Buffer().Pixels(x, y);
}

TRGB TVectView::AtBitmap(int bx, int by)
{
    // When zoomed in, this reads the first of several view pixels the bitmap pixel covers.
    return At(SX(bx), SY(by));
}

int32_t AddObject(TRastrumVect& v, TRSVObjectKind kind, int x1, int y1, int x2, int y2, TColor pen, TColor brush,
    uint8_t brushStyle, int penWidth)
{
    const int32_t h = v.CreateObject();
    v.SetObjKind(h, kind);
    v.SetObjRect(h, x1, y1, x2, y2);
    v.SetObjPenColor(h, pen);
    v.SetObjBrushColor(h, brush);
    v.SetObjBrushStyle(h, brushStyle);
    v.SetObjPenWidth(h, penWidth);
    return h;
}

int CountPixels(TRSBitmap& b, int x0, int y0, int x1, int y1, const std::function<bool(TRGB)>& test)
{
    int n = 0;
    // Clamping to the bitmap allows oversized rectangles; an empty one counts 0.
    for (int y = std::max(0, y0); y < std::min(y1, b.Height()); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, b.Width()); ++x)
            if (test(b.Pixels(x, y))) ++n;
    return n;
}

bool InkBox(TRSBitmap& b, const std::function<bool(TRGB)>& test, int& l, int& t, int& r, int& bottom, int x0, int y0,
    int x1, int y1)
{
    // A negative limit means up to the bitmap's edge.
    if (x1 < 0) x1 = b.Width();
    if (y1 < 0) y1 = b.Height();
    // Starting inside out lets the first match set all four sides: a lone hit at (5, 7) gives l =
    // r = 5 and t = bottom = 7. Without a match r stays -1, which the result relies on.
    l = t = 1 << 30;
    r = bottom = -1;
    for (int y = std::max(0, y0); y < std::min(y1, b.Height()); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, b.Width()); ++x)
            if (test(b.Pixels(x, y)))
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), bottom = std::max(bottom, y);
    return r >= 0;
}

bool IsBackground(TRGB c)
{
    // An exact match, so blended edge pixels do not count; keep the numbers equal to
    // BackgroundColour.
    return c.r == 250 && c.g == 235 && c.b == 215;
}

bool IsDark(TRGB c)
{
    // Every channel must be below 128, so pure red is not dark.
    return c.r < 128 && c.g < 128 && c.b < 128;
}

bool Same(TRGB a, TRGB b, int tol)
{
    // The tolerance applies per channel and is inclusive: 10 and 13 match at tol 3.
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

std::string Str(TRGB c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}
