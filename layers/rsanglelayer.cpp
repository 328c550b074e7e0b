// Angle layers: an angle between two arms measured at their vertex, with a
// label that shows its value.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Angle points stay within a billion pixels, so that their differences and
// moves never overflow.
int32_t ClampCoord(double v)
{
    // Two points this far apart differ by at most 2,000,000,000, which still fits an int32_t
    // (2,147,483,647).
    return std::clamp(RSRoundSat(v), -1000000000, 1000000000);
}

} // namespace

TRSAngleLayer::TRSAngleLayer(TRSLayerOwner* owner) : TRSLayer(rslkAngle, owner)
{
    FWidth = FHeight = 100;
    FBorderColor = clBlack;
    FFont = std::make_unique<TRSFont>();
    FFont->SetSize(12);
    FLabelText = "%s\xC2\xB0"; // "%s" and the degree sign
    FAspectRatioLocked = true;
    // Comes last because it measures the caption, which needs the font and the label text set
    // above.
    UpdateBounds();
}

double TRSAngleLayer::PosX() const
{
    // FExtents holds the margins around the points' box in the order left, top, right, bottom.
    return FBX - FExtents[0];
}
double TRSAngleLayer::PosY() const
{
    return FBY - FExtents[1];
}
double TRSAngleLayer::Width() const
{
    return FBW + FExtents[0] + FExtents[2];
}
double TRSAngleLayer::Height() const
{
    return FBH + FExtents[1] + FExtents[3];
}

// Points 0 and 2 are the ends of the arms and point 1 is the vertex. Clamping comes before the
// comparison, so points that clamp to the present ones raise no change.
void TRSAngleLayer::SetAnglePoints(const std::array<TRSPoint, 3>& points)
{
    std::array<TRSPoint, 3> p = points;
    for (TRSPoint& q : p) q = {ClampCoord(q.X), ClampCoord(q.Y)};
    if (p == FPoints) return;
    FPoints = p;
    UpdateBounds();
    Changed();
}

// Measures counter-clockwise from arm 0 to arm 2, with y negated because it grows downwards. With
// the vertex at (0,0) and arms to (10,0) and (0,10), the directions are 0 and -90 degrees: mode 1
// gives 270, any other mode the smaller angle, 90.
double TRSAngleLayer::AngleValue() const
{
    const TRSPoint &a = FPoints[0], &v = FPoints[1], &b = FPoints[2];
    const double a1 = std::atan2(-(double(a.Y) - v.Y), double(a.X) - v.X) * 180.0 / std::numbers::pi;
    const double a2 = std::atan2(-(double(b.Y) - v.Y), double(b.X) - v.X) * 180.0 / std::numbers::pi;
    double d = std::fmod(a2 - a1, 360.0);
    if (d < 0) d += 360.0;
    if (FAngleMode == 1) return d;
    return d > 180.0 ? 360.0 - d : d;
}

// Replaces just the first "%s". The label is searched and not used as a format string, so other
// percent signs stay as typed.
std::string TRSAngleLayer::LabelCaption() const
{
    const int places = std::clamp(RSGlobalSettings().MeasureDecimalPlaces(), 0, 10);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, AngleValue());
    std::string out = FLabelText;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, buf);
    return out;
}

void TRSAngleLayer::UpdateBounds()
{
    int32_t l = FPoints[0].X, t = FPoints[0].Y, r = l, b = t;
    for (const TRSPoint& p : FPoints)
        l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
    // At least 1 in each direction, because ResizeTo divides by FBW and FBH.
    FBX = l, FBY = t, FBW = std::max(r - l, 1), FBH = std::max(b - t, 1);
    // Room for the label beside the vertex and half the line on every side.
    const double e = std::ceil(std::max(1, FBorderWidth) / 2.0) + 2;
    double ex[4] = {e, e, e, e};
    if (FFont) {
        const TRSDPoint sz = RSLayerTextSize(*FFont, LabelCaption());
        const double lx = FPoints[1].X, ly = FPoints[1].Y;
        const double boxL = lx - sz.X - 4, boxR = lx + sz.X + 4, boxT = ly - sz.Y - 4, boxB = ly + sz.Y + 4;
        // The label may stand on either side of the vertex, so both sides get room. A 30 pixel
        // wide text with the vertex on the left edge needs 30 + 4 = 34 pixels there.
        ex[0] = std::max(ex[0], FBX - boxL);
        ex[1] = std::max(ex[1], FBY - boxT);
        ex[2] = std::max(ex[2], boxR - (FBX + FBW));
        ex[3] = std::max(ex[3], boxB - (FBY + FBH));
    }
    for (int i = 0; i < 4; ++i) FExtents[size_t(i)] = int32_t(std::ceil(std::clamp(ex[i], 0.0, 1e6)));
    FCachedAngle = AngleValue();
    // Must follow the extents, from which these four are computed.
    FPosX = PosX(), FPosY = PosY(), FWidth = Width(), FHeight = Height();
}

// The offset is rounded once per axis before it is added, so the points keep their shape unless
// one hits the coordinate limit. It does not call Changed, unlike SetAnglePoints.
void TRSAngleLayer::MoveBy(double dx, double dy)
{
    for (TRSPoint& p : FPoints) p = {ClampCoord(p.X + std::nearbyint(dx)), ClampCoord(p.Y + std::nearbyint(dy))};
    UpdateBounds();
}

void TRSAngleLayer::ResizeTo(double w, double h)
{
    // Scales the points in the bounding box; each arm stays at least
    // MinArm pixels long.
    constexpr double MinArm = 8;
    // The requested size includes the margins, so they come off first. With margins of 3 on both
    // sides, a box 100 wide and w = 206, nw is 200 and the points spread by a factor of 2.
    const double nw = std::max(w - FExtents[0] - FExtents[2], 1.0), nh = std::max(h - FExtents[1] - FExtents[3], 1.0);
    std::array<TRSPoint, 3> p = FPoints;
    for (TRSPoint& q : p) {
        q.X = ClampCoord(FBX + (q.X - FBX) * nw / FBW);
        q.Y = ClampCoord(FBY + (q.Y - FBY) * nh / FBH);
    }
    for (int arm : {0, 2}) {
        const double dx = p[size_t(arm)].X - p[1].X, dy = p[size_t(arm)].Y - p[1].Y, len = std::hypot(dx, dy);
        if (len < MinArm) {
            // The direction comes from the points before scaling, since the scaled arm may have
            // shrunk to nothing. FPoints must therefore not be replaced before this loop ends.
            const double ox = FPoints[size_t(arm)].X - FPoints[1].X, oy = FPoints[size_t(arm)].Y - FPoints[1].Y;
            const double ol = std::max(std::hypot(ox, oy), 1e-9);
            p[size_t(arm)] = {ClampCoord(p[1].X + ox / ol * MinArm), ClampCoord(p[1].Y + oy / ol * MinArm)};
        }
    }
    FPoints = p;
    UpdateBounds();
}

// Turns the arms only by what has not been applied yet: going from 30 to 45 degrees turns them by
// 15. The vertex is the centre and stays put.
void TRSAngleLayer::RotateChanged(double)
{
    const double delta = FRotate - FAppliedRotation;
    const TRSDPoint c{double(FPoints[1].X), double(FPoints[1].Y)};
    for (int arm : {0, 2}) {
        const TRSDPoint t = RSLayerTurn({double(FPoints[size_t(arm)].X), double(FPoints[size_t(arm)].Y)}, c, delta);
        FPoints[size_t(arm)] = {ClampCoord(t.X), ClampCoord(t.Y)};
    }
    FAppliedRotation = FRotate;
    UpdateBounds();
}

void TRSAngleLayer::SetStartAngle(double degrees)
{
    TurnArmTo(0, degrees);
}

void TRSAngleLayer::SetEndAngle(double degrees)
{
    TurnArmTo(2, degrees);
}

// Keeps the arm's length and sets its direction, counter-clockwise from the right. An arm of 50
// pixels turned to 90 degrees ends 50 pixels above the vertex.
void TRSAngleLayer::TurnArmTo(size_t arm, double degrees)
{
    if (!std::isfinite(degrees)) return;
    const TRSPoint v = FPoints[1];
    const double len = std::hypot(FPoints[arm].X - v.X, FPoints[arm].Y - v.Y);
    const double a = degrees * std::numbers::pi / 180.0;
    std::array<TRSPoint, 3> p = FPoints;
    p[arm] = {ClampCoord(v.X + std::cos(a) * len), ClampCoord(v.Y - std::sin(a) * len)};
    SetAnglePoints(p);
}

// In mode 1 a value of 270 becomes 90; in the other modes the value stays the same.
void TRSAngleLayer::InvertAngle()
{
    std::array<TRSPoint, 3> p = FPoints;
    std::swap(p[0], p[2]);
    SetAnglePoints(p);
}

void TRSAngleLayer::ChangeAngle(double degrees)
{
    if (!std::isfinite(degrees)) return;
    const TRSPoint v = FPoints[1];
    // The present direction is read back from whole-pixel points, so a step too small to move the
    // arm's end by a pixel has no effect.
    const double cur = std::atan2(-(double(FPoints[2].Y) - v.Y), double(FPoints[2].X) - v.X) * 180.0 / std::numbers::pi;
    SetEndAngle(cur + degrees);
}

RS_LAYER_SETTER(TRSAngleLayer, uint8_t, AngleMode)

void TRSAngleLayer::SetLabelText(std::string v)
{
    if (v == FLabelText) return;
    FLabelText = std::move(v);
    UpdateBounds();
    Changed();
}
