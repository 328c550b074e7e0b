// Line layers: two end points in bitmap pixels, end shapes and a label; the
// layer's rectangle follows the points and the room the ends and the label
// need.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>

// Keeps a line as two end points and derives its rectangle from them. FExtents holds the room
// needed beyond the points on the left, top, right and bottom, and UpdateBounds works it out from
// line width, end shapes and label. Code that changes the points must call UpdateBounds
// afterwards, or the rectangle no longer fits. The setters written out here also call Changed,
// while moving, resizing and turning only refresh the bounds.
TRSLineLayer::TRSLineLayer(TRSLayerOwner* owner) : TRSLayer(rslkLine, owner)
{
    FBorderColor = clBlack;
    FFillColor = clWhite;
    FFillColor2 = clNone;
    FFillGradient = 2;
    FFont = std::make_unique<TRSFont>();
    FFont->SetSize(12);
    UpdateBounds();
}

double TRSLineLayer::PosX() const
{
    // Worked out from the points each time: a smaller x of 10 with 3 pixels of room gives 7. The
    // result is only right while FExtents is up to date.
    return std::min(FP1.X, FP2.X) - FExtents[0];
}
double TRSLineLayer::PosY() const
{
    return std::min(FP1.Y, FP2.Y) - FExtents[1];
}
double TRSLineLayer::Width() const
{
    return std::fabs(FP2.X - FP1.X) + FExtents[0] + FExtents[2];
}
double TRSLineLayer::Height() const
{
    return std::fabs(FP2.Y - FP1.Y) + FExtents[1] + FExtents[3];
}

void TRSLineLayer::SetPoints(TRSDPoint p1, TRSDPoint p2)
{
    // One bad coordinate rejects both points, so the line is never half changed. Equal points
    // return early and report no change.
    if (!std::isfinite(p1.X) || !std::isfinite(p1.Y) || !std::isfinite(p2.X) || !std::isfinite(p2.Y)) return;
    if (p1 == FP1 && p2 == FP2) return;
    FP1 = p1, FP2 = p2;
    UpdateBounds();
    Changed();
}

double TRSLineLayer::LineLength() const
{
    return std::hypot(FP2.X - FP1.X, FP2.Y - FP1.Y);
}

void TRSLineLayer::SetLineLength(double length)
{
    if (!std::isfinite(length) || length < 0) return;
    // The start point stays and the end moves along the present direction: (0,0) to (3,4) set to
    // 10 ends at (6,8). A line without length has no direction and grows to the right, so setting
    // 0 loses the old direction.
    const double cur = LineLength();
    TRSDPoint dir{1, 0};
    if (cur > 0) dir = {(FP2.X - FP1.X) / cur, (FP2.Y - FP1.Y) / cur};
    SetPoints(FP1, {FP1.X + dir.X * length, FP1.Y + dir.Y * length});
}

void TRSLineLayer::UpdateBounds()
{
    // Room for half the line and the end shapes on every side; the label sits
    // centred on the middle of the line.
    double e = std::ceil(FLineWidth / 2.0) + 1;
    // The larger need wins, they do not add up: width 3 asks for 3 pixels, a shape size of 10 asks
    // for 6, so the room is 6.
    if (FLineStartShape != rsesNone || FLineEndShape != rsesNone) e = std::max(e, std::ceil(FLineShapeSize / 2.0) + 1);
    double ex[4] = {e, e, e, e};
    if (!FLabelText.empty() && FFont) {
        const TRSDPoint sz = RSLayerTextSize(*FFont, FLabelText);
        const double lw = sz.X / 2 + FHorzMargin + 2, lh = sz.Y / 2 + FVertMargin + 2;
        const TRSDPoint m = LabelCenter(sz.X + 2 * FHorzMargin, sz.Y + 2 * FVertMargin);
        const double mx = m.X, my = m.Y;
        const double l = std::min(FP1.X, FP2.X), t = std::min(FP1.Y, FP2.Y);
        const double r = std::max(FP1.X, FP2.X), b = std::max(FP1.Y, FP2.Y);
        // Each side grows only by what the label sticks out past the points. With the leftmost
        // point at 0, a label centre at 50 and a half width of 60, the label starts at -10 and the
        // left needs 10.
        ex[0] = std::max(ex[0], l - (mx - lw));
        ex[1] = std::max(ex[1], t - (my - lh));
        ex[2] = std::max(ex[2], (mx + lw) - r);
        ex[3] = std::max(ex[3], (my + lh) - b);
    }
    // The clamp comes before the conversion, as a value too large for int32_t would be undefined
    // there. Rounding up keeps the label from being cut.
    for (int i = 0; i < 4; ++i) FExtents[size_t(i)] = int32_t(std::ceil(std::clamp(ex[i], 0.0, 1e6)));
    // Must come last, because these methods read the new FExtents. The copies keep the base class
    // fields in step with the points.
    FPosX = PosX(), FPosY = PosY(), FWidth = Width(), FHeight = Height();
}

// Gives the centre of a label box of bw by bh, margins included. The alignment picks the place
// along the line (0 start, 1 end, otherwise the middle), then positions 0 and 1 push the box to
// one side; other positions leave it on the line.
TRSDPoint TRSLineLayer::LabelCenter(double bw, double bh) const
{
    const double dx = FP2.X - FP1.X, dy = FP2.Y - FP1.Y, len = std::hypot(dx, dy);
    const TRSDPoint dir = len > 0 ? TRSDPoint{dx / len, dy / len} : TRSDPoint{1, 0};
    // Half the box's extent along the line, so that a label at an end stays
    // beside the line instead of past its end.
    const double along = std::fabs(dir.X) * bw / 2 + std::fabs(dir.Y) * bh / 2;
    TRSDPoint c{(FP1.X + FP2.X) / 2, (FP1.Y + FP2.Y) / 2};
    if (FLabelAlignment == 0)
        c = {FP1.X + dir.X * std::min(along, len / 2), FP1.Y + dir.Y * std::min(along, len / 2)};
    else if (FLabelAlignment == 1)
        c = {FP2.X - dir.X * std::min(along, len / 2), FP2.Y - dir.Y * std::min(along, len / 2)};
    if (FLabelPosition == 0 || FLabelPosition == 1) {
        // The normal that points up on screen (or left for a vertical line).
        TRSDPoint n{dir.Y, -dir.X};
        // Makes the side independent of the drawing direction: a line drawn right to left gives a
        // normal pointing down, which is flipped to point up like that of its reverse.
        if (n.Y > 0 || (n.Y == 0 && n.X > 0)) n = {-n.X, -n.Y};
        const double across = std::fabs(n.X) * bw / 2 + std::fabs(n.Y) * bh / 2 + FLineWidth / 2.0 + 2;
        const double side = FLabelPosition == 0 ? 1 : -1;
        c = {c.X + n.X * across * side, c.Y + n.Y * across * side};
    }
    return c;
}

void TRSLineLayer::MoveBy(double dx, double dy)
{
    // The distance is rounded, not the points, so both shift by the same whole pixels and keep
    // their fractions. A move of 0.4 does nothing.
    const double rx = std::nearbyint(dx), ry = std::nearbyint(dy);
    FP1.X += rx, FP1.Y += ry, FP2.X += rx, FP2.Y += ry;
    UpdateBounds();
}

void TRSLineLayer::ResizeTo(double w, double h)
{
    // Leaves a span of at least the line width after the extents are taken off, so the line cannot
    // collapse or flip.
    const double minW = FExtents[0] + FExtents[2] + FLineWidth, minH = FExtents[1] + FExtents[3] + FLineWidth;
    w = std::max(w, minW);
    h = std::max(h, minH);
    const double l = std::min(FP1.X, FP2.X), t = std::min(FP1.Y, FP2.Y);
    const double spanW = std::fabs(FP2.X - FP1.X), spanH = std::fabs(FP2.Y - FP1.Y);
    const double nw = w - FExtents[0] - FExtents[2], nh = h - FExtents[1] - FExtents[3];
    // Scales about the left and top of the points: x from 10 to 60 with 3 pixels of room each side
    // and a new width of 106 becomes 10 to 110. A span of 0 cannot be scaled and stays. The
    // extents used are the old ones, so with a label the final rectangle may differ from the size
    // asked for.
    auto sx = [&](double x) { return spanW > 0 ? l + (x - l) * nw / spanW : x; };
    auto sy = [&](double y) { return spanH > 0 ? t + (y - t) * nh / spanH : y; };
    FP1 = {sx(FP1.X), sy(FP1.Y)};
    FP2 = {sx(FP2.X), sy(FP2.Y)};
    UpdateBounds();
}

void TRSLineLayer::RotateChanged(double oldDegrees)
{
    // The points already contain the old angle, so only the difference is applied: from 30 to 50
    // turns them by 20. Turning about the midpoint keeps middle and length.
    const TRSDPoint c{(FP1.X + FP2.X) / 2, (FP1.Y + FP2.Y) / 2};
    FP1 = RSLayerTurn(FP1, c, FRotate - oldDegrees);
    FP2 = RSLayerTurn(FP2, c, FRotate - oldDegrees);
    UpdateBounds();
}

RS_LAYER_SETTER(TRSLineLayer, TColor, LineColor)
RS_LAYER_SETTER(TRSLineLayer, TColor, LineFillColor)
RS_LAYER_SETTER(TRSLineLayer, TColor, LabelColor)
RS_LAYER_SETTER(TRSLineLayer, int32_t, LabelWidth)
RS_LAYER_SETTER(TRSLineLayer, bool, ReadOnly)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, TextOverflow)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, LabelAlignment)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, LabelPosition)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, BorderShape)
RS_LAYER_FSETTER(TRSLineLayer, LineCurve)

#define RS_LINE_BOUNDS_SETTER(Type, Name)                                                                              \
    void TRSLineLayer::Set##Name(Type v)                                                                               \
    {                                                                                                                  \
        if (F##Name == v) return;                                                                                      \
        F##Name = v;                                                                                                   \
        UpdateBounds();                                                                                                \
        Changed();                                                                                                     \
    }
RS_LINE_BOUNDS_SETTER(int32_t, LineWidth)
RS_LINE_BOUNDS_SETTER(uint8_t, LineStartShape)
RS_LINE_BOUNDS_SETTER(uint8_t, LineEndShape)
RS_LINE_BOUNDS_SETTER(int32_t, LineShapeSize)
RS_LINE_BOUNDS_SETTER(std::string, LabelText)
RS_LINE_BOUNDS_SETTER(double, HorzMargin)
RS_LINE_BOUNDS_SETTER(double, VertMargin)
