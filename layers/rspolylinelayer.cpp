// Polyline layers: points in thousandths of the layer, added one at a time
// or along arcs; with AutoSize the rectangle follows the points.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Stores points as thousandths of the layer's rectangle, so moving or resizing the layer carries
// them along without touching them. BitmapPoint turns them back into pixels, and both directions
// treat a side below 1 as 1. With FAutoSize on, FitTo sets the rectangle from the points and
// recomputes them all against it.
TRSPolylineLayer::TRSPolylineLayer(TRSLayerOwner* owner) : TRSLayer(rslkPolyline, owner)
{
    FWidth = FHeight = 100;
    FBorderColor = clBlack;
    FFillColor = clWhite;
    FFillColor2 = clNone;
    FFillGradient = 2;
}

RS_LAYER_SETTER(TRSPolylineLayer, bool, PolylineClosed)

void TRSPolylineLayer::SetAutoSize(bool v)
{
    if (v == FAutoSize) return;
    FAutoSize = v;
    // Switching on fits the rectangle at once; switching off leaves it as it is.
    if (v) UpdateBounds();
    Changed();
}

void TRSPolylineLayer::SetPoints(const std::vector<TRSDPoint>& t)
{
    for (const TRSDPoint& p : t)
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
    if (t == FPoints) return;
    FPoints = t;
    Changed();
}

void TRSPolylineLayer::SetBitmapPoints(const std::vector<TRSDPoint>& bitmapPoints)
{
    // Without fitting, points are stored against the present rectangle and may fall outside 0 to
    // 1000: x 60 in a layer at 10, 200 wide, becomes 250. An empty list also goes that way,
    // clearing the points and keeping the rectangle.
    if (FAutoSize && !bitmapPoints.empty())
        FitTo(bitmapPoints);
    else {
        FPoints.clear();
        for (const TRSDPoint& b : bitmapPoints)
            FPoints.push_back(
                {(b.X - FPosX) / std::max(FWidth, 1.0) * 1000.0, (b.Y - FPosY) / std::max(FHeight, 1.0) * 1000.0});
    }
    Changed();
}

TRSDPoint TRSPolylineLayer::BitmapPoint(int index) const
{
    // An index out of range throws; a negative one becomes huge in the cast and is caught too.
    const TRSDPoint& p = FPoints.at(size_t(index));
    return {FPosX + p.X * std::max(FWidth, 1.0) / 1000.0, FPosY + p.Y * std::max(FHeight, 1.0) / 1000.0};
}

void TRSPolylineLayer::FitTo(const std::vector<TRSDPoint>& bp)
{
    if (bp.empty()) return;
    double l = bp[0].X, t = bp[0].Y, r = l, b = t;
    for (const TRSDPoint& p : bp)
        l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
    FPosX = l, FPosY = t;
    // The minimum of 1 avoids dividing by zero for a single point or a straight level or upright
    // line.
    FWidth = std::max(r - l, 1.0), FHeight = std::max(b - t, 1.0);
    FPoints.clear();
    for (const TRSDPoint& p : bp) FPoints.push_back({(p.X - l) / FWidth * 1000.0, (p.Y - t) / FHeight * 1000.0});
}

void TRSPolylineLayer::UpdateBounds()
{
    if (!FAutoSize || FPoints.empty()) return;
    std::vector<TRSDPoint> bp;
    // All points are converted before FitTo moves the rectangle, which would change what the
    // thousandths mean.
    for (int i = 0; i < PointCount(); ++i) bp.push_back(BitmapPoint(i));
    FitTo(bp);
}

bool TRSPolylineLayer::AddPoint(double x, double y, int space)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const TRSDPoint b = ConvertPoint({x, y}, space, rsspBitmap);
    // The first point takes the layer's corner with it, unless it was given relative to the layer.
    if (FPoints.empty() && space != rsspLayer) {
        FPosX = b.X, FPosY = b.Y;
    }
    if (!FPoints.empty()) {
        // A point on top of the last one is refused, so arcs that meet share one point.
        const TRSDPoint last = BitmapPoint(PointCount() - 1);
        if (std::fabs(last.X - b.X) < 1e-9 && std::fabs(last.Y - b.Y) < 1e-9) return false;
    }
    if (FAutoSize) {
        std::vector<TRSDPoint> bp;
        for (int i = 0; i < PointCount(); ++i) bp.push_back(BitmapPoint(i));
        bp.push_back(b);
        FitTo(bp);
    } else
        FPoints.push_back(
            {(b.X - FPosX) / std::max(FWidth, 1.0) * 1000.0, (b.Y - FPosY) / std::max(FHeight, 1.0) * 1000.0});
    Changed();
    return true;
}

void TRSPolylineLayer::AddArc(double x, double y, double w, double h, double startAngle, double sweep, double step)
{
    // Written this way round, the test also rejects a step that is NaN.
    if (!(step > 0) || !std::isfinite(sweep) || !std::isfinite(startAngle)) return;
    // The last step is cut to fit: a sweep of 100 in steps of 30 gives points at 0, 30, 60, 90 and
    // 100 degrees from the start.
    const int n = int(std::min(std::ceil(std::fabs(sweep) / step), 100000.0));
    for (int i = 0; i <= n; ++i) {
        const double a =
            (startAngle + (sweep >= 0 ? 1 : -1) * std::min(i * step, std::fabs(sweep))) * std::numbers::pi / 180.0;
        // Subtracting the sine makes positive angles run counter-clockwise on screen, with 0 at
        // the right.
        AddPoint(x + w / 2 + std::cos(a) * w / 2, y + h / 2 - std::sin(a) * h / 2, rsspBitmap);
    }
}

void TRSPolylineLayer::ClearPoints()
{
    if (FPoints.empty()) return;
    FPoints.clear();
    Changed();
}

void TRSPolylineLayer::ResizeTo(double w, double h)
{
    // Only the rectangle changes, never below the border width or 1.
    const double minSize = std::max(1, FBorderWidth);
    FWidth = std::max(w, minSize);
    FHeight = std::max(h, minSize);
}
