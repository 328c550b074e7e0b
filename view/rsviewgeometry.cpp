/*
 * Maps between canvas pixels, zoomed pixels and screen pixels, and works out zoom limits, scroll
 * ranges and the part of the canvas to draw. The order matters: SetZoomValues() sets the factors,
 * PlaceImage() derives sizes and offsets from them, the scroll position is clamped, and
 * ComputeSourceRect() then builds the source rectangle and the pixel maps. The screen conversions
 * read those stored results, so they are only right once the steps have been repeated after a
 * change of zoom, area or scroll. Zoom values are percentages, and each factor is kept together
 * with its inverse.
 */
#include "view/rsviewgeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Products like i x 100 / zoom land a hair below whole numbers at some zooms
// (4900 %, 9800 %); the guard keeps pixel boundaries where they belong.
constexpr double kEps = 1e-9;

// Truncates toward zero after pushing the value 1e-9 away from zero, so 28.9999999999 gives 29.
// Non-finite input gives 0, and huge values are limited first because converting an out-of-range
// double to an integer is undefined.
int64_t TruncG(double v)
{
    if (!std::isfinite(v)) return 0;
    v = v >= 0 ? v + kEps : v - kEps;
    if (v > 4e18) return int64_t(4e18);
    if (v < -4e18) return -int64_t(4e18);
    return int64_t(v);
}

} // namespace

double TRSViewGeometry::MaxZoom() const
{
    // The 1 in the list avoids a division by zero for an empty canvas. The longer side sets the
    // limit for both axes.
    const int64_t extent = std::max<int64_t>({CanvasWidth, CanvasHeight, 1});
    return std::min(RSMaxZoom, double(RSMaxZoomedExtent) * 100.0 / double(extent));
}

bool TRSViewGeometry::SetZoomValues(double horz, double vert)
{
    if (!std::isfinite(horz) || !std::isfinite(vert) || horz <= 0 || vert <= 0) return false;
    const double cap = MaxZoom();
    horz = std::min(horz, cap);
    vert = std::min(vert, cap);
    // Compared after capping, so asking again for a zoom above the limit reports no change. False
    // therefore means either refused or unchanged, and the factors are untouched in both cases.
    if (horz == ZoomHorz && vert == ZoomVert) return false;
    ZoomHorz = horz;
    ZoomVert = vert;
    FactorH = horz / 100.0;
    FactorV = vert / 100.0;
    InvH = 100.0 / horz;
    InvV = 100.0 / vert;
    return true;
}

void TRSViewGeometry::PlaceImage()
{
    ZoomedWidth = RSRoundSat(CanvasWidth * FactorH);
    ZoomedHeight = RSRoundSat(CanvasHeight * FactorV);
    VisibleWidth = std::min(ZoomedWidth, ImageAreaWidth);
    VisibleHeight = std::min(ZoomedHeight, ImageAreaHeight);
    if (Center) {
        // With an area of 800 and a zoomed width of 500 the image starts at 150, and a left ruler
        // of 20 moves it to 170. An image that fills the area starts right at the ruler.
        ImageOffsetX = ZoomedWidth < ImageAreaWidth ? (ImageAreaWidth - VisibleWidth) / 2 : 0;
        ImageOffsetY = ZoomedHeight < ImageAreaHeight ? (ImageAreaHeight - VisibleHeight) / 2 : 0;
    } else {
        ImageOffsetX = 0;
        ImageOffsetY = 0;
    }
    ImageOffsetX += RulerLeft;
    ImageOffsetY += RulerTop;
}

void TRSViewGeometry::MinScroll(int32_t& minX, int32_t& minY) const
{
    // scroll positions are relative to the canvas origin, wherever it lies
    minX = 0;
    minY = 0;
}

void TRSViewGeometry::MaxScroll(int32_t& maxX, int32_t& maxY) const
{
    maxX = maxY = 0;
    auto finish = [&](int64_t w, int64_t h, bool perAxis) {
        int64_t mx = w - ImageAreaWidth, my = h - ImageAreaHeight;
        // An overshoot smaller than one canvas pixel is not worth scrolling: at 400 %, 3 zoomed
        // pixels are 0.75 of a canvas pixel and count as 0.
        if (mx < 0 || TruncG(mx * InvH) == 0) mx = 0;
        if (my < 0 || TruncG(my * InvV) == 0) my = 0;
        // The whole canvas fits once the scrollbars are gone.
        const bool fitsW = w <= FullAreaWidth, fitsH = h <= FullAreaHeight;
        // Independent zooms drop the range of each axis that fits by itself; with equal zooms both
        // axes must fit the full area before either range is dropped.
        if (perAxis) {
            if (fitsW) mx = 0;
            if (fitsH) my = 0;
        } else if (fitsW && fitsH) {
            mx = my = 0;
        }
        maxX = int32_t(std::min<int64_t>(mx, RSMaxZoomedExtent));
        maxY = int32_t(std::min<int64_t>(my, RSMaxZoomedExtent));
    };
    if (ZoomHorz == ZoomVert) {
        int64_t w = TruncG(CanvasWidth * FactorH), h = TruncG(CanvasHeight * FactorV);
        // Well beyond the area, the range grows by one canvas pixel. A 1000 pixel canvas at 200 %
        // in an area of 800 then counts as 2002 wide and scrolls to 1202 instead of 1200. With
        // equal zooms this needs both axes to be larger and the scrollbars to be enabled.
        if (w > ImageAreaWidth + 10 && h > ImageAreaHeight + 10 && !ScrollBarsNone) {
            w = TruncG((CanvasWidth + 1.0) * FactorH);
            h = TruncG((CanvasHeight + 1.0) * FactorV);
        }
        if (w < 1 || h < 1) return;
        finish(w, h, false);
    } else {
        int64_t w = TruncG(CanvasWidth * FactorH), h = TruncG(CanvasHeight * FactorV);
        if (w > ImageAreaWidth + 10) w = TruncG((CanvasWidth + 1.0) * FactorH);
        if (h > ImageAreaHeight + 10) h = TruncG((CanvasHeight + 1.0) * FactorV);
        if (w < 1 || h < 1) return;
        finish(w, h, true);
    }
}

int32_t TRSViewGeometry::ClampScrollX(int64_t v) const
{
    int32_t mnx, mny, mxx, mxy;
    MinScroll(mnx, mny);
    MaxScroll(mxx, mxy);
    // The upper bound is raised to the lower one if needed, because std::clamp requires an ordered
    // range.
    return int32_t(std::clamp<int64_t>(v, mnx, std::max(mnx, mxx)));
}

int32_t TRSViewGeometry::ClampScrollY(int64_t v) const
{
    int32_t mnx, mny, mxx, mxy;
    MinScroll(mnx, mny);
    MaxScroll(mxx, mxy);
    return int32_t(std::clamp<int64_t>(v, mny, std::max(mny, mxy)));
}

int32_t TRSViewGeometry::Z2B(int64_t z, double f, double inv, int32_t extent) const
{
    if (z < 0) z = 0;
    int64_t b;
    // Above 100 % several zoomed pixels share a canvas pixel, so truncation finds it: at 300 %, 7
    // belongs to canvas pixel 2.
    if (f > 1) {
        b = TruncG(z * inv);
    } else {
        // The first canvas pixel whose zoomed position reaches z.
        int64_t j = int64_t(std::floor(z * inv));
        while (j > 0 && TruncG((j - 1) * f) >= z) --j;
        while (TruncG(j * f) < z) ++j;
        b = j;
    }
    // Positions past the end give the last canvas pixel, and an empty canvas gives 0.
    return int32_t(std::clamp<int64_t>(b, 0, std::max(extent - 1, 0)));
}

int64_t TRSViewGeometry::B2Z(int64_t b, double f, double inv) const
{
    if (b <= 0) return 0;
    if (f > 1) {
        // The first zoomed pixel that shows canvas pixel b.
        int64_t i = int64_t(std::floor(b * f));
        while (i > 0 && TruncG((i - 1) * inv) >= b) --i;
        while (TruncG(i * inv) < b) ++i;
        return i;
    }
    return TruncG(b * f);
}

int32_t TRSViewGeometry::ZoomedToBitmapX(int64_t z) const
{
    return Z2B(z, FactorH, InvH, CanvasWidth);
}
int32_t TRSViewGeometry::ZoomedToBitmapY(int64_t z) const
{
    return Z2B(z, FactorV, InvV, CanvasHeight);
}
int64_t TRSViewGeometry::BitmapToZoomedX(int64_t b) const
{
    return B2Z(b, FactorH, InvH);
}
int64_t TRSViewGeometry::BitmapToZoomedY(int64_t b) const
{
    return B2Z(b, FactorV, InvV);
}

// Moves a scroll position back to the first zoomed pixel of its canvas pixel, so drawing starts on
// a whole one: at 300 %, 7 becomes 6. Positions beyond the image are returned as they are, since
// Z2B() would pull them back to the last pixel.
int32_t TRSViewGeometry::SnapX(int32_t v) const
{
    if (v < 0) v = 0;
    if (v >= ZoomedWidth || CanvasWidth <= 0) return v;
    return int32_t(BitmapToZoomedX(ZoomedToBitmapX(v)));
}

int32_t TRSViewGeometry::SnapY(int32_t v) const
{
    if (v < 0) v = 0;
    if (v >= ZoomedHeight || CanvasHeight <= 0) return v;
    return int32_t(BitmapToZoomedY(ZoomedToBitmapY(v)));
}

void TRSViewGeometry::ComputeSourceRect()
{
    auto axis = [](int32_t canvas, int32_t zoomed, int32_t visible, int32_t snapped, double zoom, double f, int32_t& sx,
                    int32_t& sw, int32_t& dw) {
        sx = sw = 0;
        if (zoomed != 0) {
            // Canvas pixels per zoomed pixel, taken from the rounded zoomed size and not from the
            // exact factor.
            const double d = double(canvas) / zoomed;
            sx = RSRoundSat(snapped * d);
            sw = RSRoundSat(d * visible);
            // Start and width are rounded separately, so their sum can pass the canvas edge.
            if (int64_t(sx) + sw > canvas) --sw;
            // the shown part starts inside the canvas, also at the widened maximum
            sx = std::clamp(sx, 0, std::max(canvas - 1, 0));
            sw = std::clamp(sw, 0, std::max(canvas - sx, 0));
        }
        if (zoom > 100) {
            dw = RSTruncSat(sw * f);
            // Whole source pixels may leave a gap at the edge, so one more is added if the canvas
            // has it. At 300 % with 100 visible pixels, 33 source pixels cover 99, so 34 are taken
            // and the destination becomes 102, wider than the visible part.
            if (dw < visible && int64_t(sx) + sw + 1 <= canvas) {
                ++sw;
                dw = RSTruncSat(sw * f);
            }
            dw = std::max(dw, 0);
        } else {
            dw = std::max(0, visible);
        }
    };
    const int32_t snx = SnapX(ScrollX), sny = SnapY(ScrollY);
    axis(CanvasWidth, ZoomedWidth, VisibleWidth, snx, ZoomHorz, FactorH, SourceX, SourceWidth, DestWidth);
    axis(CanvasHeight, ZoomedHeight, VisibleHeight, sny, ZoomVert, FactorV, SourceY, SourceHeight, DestHeight);
    ColumnMap.clear();
    RowMap.clear();
    // The maps stay empty when there is nothing to draw, and the screen conversions then use their
    // linear formula.
    if (DestWidth <= 0 || DestHeight <= 0 || CanvasWidth <= 0 || CanvasHeight <= 0) return;
    ColumnMap.resize(size_t(DestWidth));
    // Counts from the snapped scroll position, the same start the source rectangle uses, so hit
    // testing and drawing agree on the pixel.
    for (int32_t t = 0; t < DestWidth; ++t) ColumnMap[size_t(t)] = ZoomedToBitmapX(int64_t(snx) + t);
    RowMap.resize(size_t(DestHeight));
    for (int32_t t = 0; t < DestHeight; ++t) RowMap[size_t(t)] = ZoomedToBitmapY(int64_t(sny) + t);
}

// Inside the drawn area the map gives the exact column. Outside it the position is extended
// linearly, so the result can be negative or lie beyond the canvas; callers that need a valid
// pixel must check the range.
int32_t TRSViewGeometry::ScreenToBitmapX(int32_t x) const
{
    const int64_t t = int64_t(x) - ImageOffsetX;
    if (t >= 0 && t < int64_t(ColumnMap.size())) return ColumnMap[size_t(t)];
    return RSTruncSat(double(t) * InvH + SourceX);
}

int32_t TRSViewGeometry::ScreenToBitmapY(int32_t y) const
{
    const int64_t t = int64_t(y) - ImageOffsetY;
    if (t >= 0 && t < int64_t(RowMap.size())) return RowMap[size_t(t)];
    return RSTruncSat(double(t) * InvV + SourceY);
}

// Canvas pixels give the first screen pixel that shows them: at 300 % with scroll 7 and no offset,
// pixel 5 is at 15 - 6 = 9. Coordinates outside the canvas are extended linearly.
int32_t TRSViewGeometry::BitmapToScreenX(int32_t x) const
{
    const int32_t sn = SnapX(ScrollX);
    if (x >= 0 && x < CanvasWidth && ZoomedWidth > 0)
        return int32_t(std::clamp<int64_t>(BitmapToZoomedX(x) - sn + ImageOffsetX, INT32_MIN, INT32_MAX));
    return RSRoundSat((x - double(RSRoundSat(sn * InvH))) * FactorH + ImageOffsetX);
}

int32_t TRSViewGeometry::BitmapToScreenY(int32_t y) const
{
    const int32_t sn = SnapY(ScrollY);
    if (y >= 0 && y < CanvasHeight && ZoomedHeight > 0)
        return int32_t(std::clamp<int64_t>(BitmapToZoomedY(y) - sn + ImageOffsetY, INT32_MIN, INT32_MAX));
    return RSRoundSat((y - double(RSRoundSat(sn * InvV))) * FactorV + ImageOffsetY);
}

// Keeps fractions and does no clamping. ScreenToBitmapXF() reverses it as long as zoom, scroll and
// offset stay the same.
double TRSViewGeometry::BitmapToScreenXF(double x) const
{
    return x * FactorH - SnapX(ScrollX) + ImageOffsetX;
}

double TRSViewGeometry::BitmapToScreenYF(double y) const
{
    return y * FactorV - SnapY(ScrollY) + ImageOffsetY;
}

double TRSViewGeometry::ScreenToBitmapXF(double x) const
{
    return (x - ImageOffsetX + SnapX(ScrollX)) * InvH;
}

double TRSViewGeometry::ScreenToBitmapYF(double y) const
{
    return (y - ImageOffsetY + SnapY(ScrollY)) * InvV;
}

void TRSViewGeometry::InternalZoom(double horz, double vert)
{
    const int32_t hw = ImageAreaWidth / 2, hh = ImageAreaHeight / 2;
    // The canvas point in the middle of the area has to be taken before SetZoomValues() replaces
    // the inverse factors.
    const double bx = std::nearbyint((RulerLeft + hw + double(ScrollX) - ImageOffsetX) * InvH);
    const double by = std::nearbyint((RulerTop + hh + double(ScrollY) - ImageOffsetY) * InvV);
    const double oldH = ZoomHorz, oldV = ZoomVert;
    if (!SetZoomValues(horz, vert)) return;
    PlaceImage();
    // Puts that point back in the middle. With an area of 400 and scroll 100 at 100 % the point is
    // 300, so 200 % needs scroll 600 - 200 = 400, limited to the valid range. An axis whose zoom
    // did not change keeps its scroll position.
    if (ZoomHorz != oldH) ScrollX = ClampScrollX(TruncG(bx * FactorH - hw));
    if (ZoomVert != oldV) ScrollY = ClampScrollY(TruncG(by * FactorV - hh));
    PlaceImage();
}

double TRSViewGeometry::NextZoomUp(double d, double a)
{
    static const double steps[] = {1, 5, 10, 25, 33, 50, 75, 100, 150};
    double r = d;
    if (d < 150) {
        for (double s : steps)
            if (s > d) {
                r = s;
                break;
            }
    } else {
        // From 150 on the steps are multiples of 100, and from 500 on multiples of 250: 150 goes
        // to 200, 450 to 500 and 620 to 750.
        const int64_t e = d < 500 ? 100 : 250;
        r = double((TruncG(d) / e) * e + e);
    }
    // The extra stop a is taken when its whole part lies strictly between those of the current
    // zoom and the next step. From 50 the next step is 75, so a = 62.5 is chosen, while 50.4 is
    // passed over.
    if (a > 0 && a != d && std::trunc(a) != std::trunc(d) && a > std::min(std::trunc(r), std::trunc(d)) &&
        a < std::max(std::trunc(r), std::trunc(d)))
        r = a;
    return r;
}

double TRSViewGeometry::NextZoomDown(double d, double a)
{
    static const double steps[] = {150, 100, 75, 50, 33, 25, 10, 5, 1};
    double r = 1;
    if (d <= 200) {
        for (double s : steps)
            if (s < d) {
                r = s;
                break;
            }
    } else {
        const int64_t e = d <= 500 ? 100 : 250;
        // Subtracting 1 makes an exact multiple move down instead of staying: 300 goes to 200 and
        // 750 to 500.
        r = double((TruncG(d - 1) / e) * e);
    }
    if (a > 0 && a != d && std::trunc(a) != std::trunc(d) && a > std::min(std::trunc(r), std::trunc(d)) &&
        a < std::max(std::trunc(r), std::trunc(d)))
        r = a;
    // A step down never zooms in (below the smallest step it stays).
    return r < d ? r : d;
}

double TRSViewGeometry::FitZoomFor(int32_t availW, int32_t availH, int32_t w, int32_t h, double fill)
{
    // A result of 0 means that no fit exists, and SetZoomValues() refuses it.
    if (w < 1 || h < 1) return 0;
    const double rx = availW / (w / 100.0), ry = availH / (h / 100.0);
    if (!std::isfinite(rx) || !std::isfinite(ry)) return 0;
    const double lo = std::min(rx, ry), hi = std::max(rx, ry);
    // Blends from showing the whole image toward filling the area. An image of 1600 x 800 in 800 x
    // 600 has ratios of 50 and 75, so a fill of 0.5 gives 62.5 and a fill of 1 gives 75.
    if (fill > 0) return std::max(lo, lo + (hi - lo) * fill);
    return lo;
}
