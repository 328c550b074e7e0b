// The crop tool and the layer creation tool.
#include "view/rsuserinteractions.h"

#include <QApplication>
#include <QFileDialog>
#include <QPainter>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/base/rsnumeric.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "view/rscursors.h"
#include "view/rsmeasure.h"

namespace {

constexpr double Pi = std::numbers::pi;

// A positive angle turns counter-clockwise on the screen: (10, 0) about the origin by 90 degrees
// becomes (0, -10), which lies above it.
TRSDPoint Turned(TRSDPoint p, TRSDPoint c, double degrees)
{
    // the standard rotation with the angle negated (y grows downward)
    const double a = -degrees * Pi / 180;
    const double dx = p.X - c.X, dy = p.Y - c.Y;
    return TRSDPoint{c.X + std::cos(a) * dx - std::sin(a) * dy, c.Y + std::sin(a) * dx + std::cos(a) * dy};
}

TRSDPoint Centroid(const std::array<TRSDPoint, 4>& q)
{
    return TRSDPoint{(q[0].X + q[1].X + q[2].X + q[3].X) / 4, (q[0].Y + q[1].Y + q[2].Y + q[3].Y) / 4};
}

// Counts how often a ray from the point crosses the edges; an odd count means inside. b trails a
// by one corner, so the first edge joins corners 3 and 0. A horizontal edge fails the first test,
// which keeps the division away from zero.
bool InsideQuad(const std::array<TRSDPoint, 4>& q, double x, double y)
{
    bool in = false;
    for (size_t a = 0, b = 3; a < 4; b = a++)
        if ((q[a].Y > y) != (q[b].Y > y) && x < (q[b].X - q[a].X) * (y - q[a].Y) / (q[b].Y - q[a].Y) + q[a].X) in = !in;
    return in;
}

// Codes 3 to 10 run clockwise from the top left corner, odd ones for corners and even ones for
// sides. The same numbers serve as hit results and as FState during a drag.
TRSGrip GripOfCode(int32_t code)
{
    static const TRSGrip g[] = {
        rsgTopLeft, rsgTop, rsgTopRight, rsgRight, rsgBottomRight, rsgBottom, rsgBottomLeft, rsgLeft};
    return code >= 3 && code <= 10 ? g[code - 3] : rsgNone;
}

} // namespace

void TRSUserInteraction::SetEnabled(bool v)
{
    if (FEnabled == v) return;
    FEnabled = v;
    // FEnabled is already false when Reset runs, so whatever Reset triggers sees the tool as
    // switched off.
    if (!v) Reset();
}

// ================================================================ crop tool

TRSCropToolInteraction::TRSCropToolInteraction(TRastrumView& view) : TRSUserInteraction(view)
{
    FCancelOnInsert = true;
}

// The angle changes only the turned corners and the grips; FWin and FPic keep the unturned
// rectangle. Turn must come before Grips, which are placed on the turned corners. A NaN or
// infinite angle is ignored, since it would spoil each position computed from it.
void TRSCropToolInteraction::SetCropAngle(double v)
{
    if (!std::isfinite(v) || FAngle == v) return;
    FAngle = v;
    Turn();
    Grips();
    Repaint();
}

// Gives the layer's top left in window pixels (L, T), the picture's size in its own pixels (Wp,
// Hp) and the layer's shown size (Ws, Hs). On false the outputs are not set and must not be read.
// Ws and Hs are at least 1 because ToPicture divides by them.
bool TRSCropToolInteraction::PictureGeometry(
    double& L, double& T, double& Sx, double& Sy, double& Wp, double& Hp, double& Ws, double& Hs) const
{
    TRSLayer* l = FView.CurrentLayerObject();
    if (!l || l->Kind() != rslkImage) return false;
    TRSBitmap* b = static_cast<TRSImageLayer*>(l)->Bitmap();
    if (!b || b->Width() < 1 || b->Height() < 1) return false;
    L = FView.BitmapToScreenX(l->PosX());
    T = FView.BitmapToScreenY(l->PosY());
    Sx = Sy = 0;
    Wp = b->Width();
    Hp = b->Height();
    Ws = std::max(1.0, l->Width());
    Hs = std::max(1.0, l->Height());
    return true;
}

// Window pixels are divided by the zoom and then scaled from shown size to picture size. At 200 %
// with a 400 pixel wide picture shown 100 wide, a point 50 window pixels right of L lies at 400 *
// 25 / 100 = 100. Without a usable picture the point comes back unchanged.
TRSDPoint TRSCropToolInteraction::ToPicture(TRSDPoint w) const
{
    double L, T, Sx, Sy, Wp, Hp, Ws, Hs;
    if (!PictureGeometry(L, T, Sx, Sy, Wp, Hp, Ws, Hs)) return w;
    const double zx = FView.ZoomHorz() / 100, zy = FView.ZoomVert() / 100;
    return TRSDPoint{Wp * ((w.X - L) / zx + Sx) / Ws, Hp * ((w.Y - T) / zy + Sy) / Hs};
}

// The inverse of ToPicture, with the same fallback of returning the point unchanged.
TRSDPoint TRSCropToolInteraction::ToWindow(TRSDPoint p) const
{
    double L, T, Sx, Sy, Wp, Hp, Ws, Hs;
    if (!PictureGeometry(L, T, Sx, Sy, Wp, Hp, Ws, Hs)) return p;
    const double zx = FView.ZoomHorz() / 100, zy = FView.ZoomVert() / 100;
    return TRSDPoint{(Ws * p.X / Wp - Sx) * zx + L, (Hs * p.Y / Hp - Sy) * zy + T};
}

// Called after the mouse changed FWin: it stores the rectangle in picture pixels, which stay valid
// when the view is zoomed or scrolled, and then brings the turned corners and the grips up to
// date.
void TRSCropToolInteraction::PictureFromWindow()
{
    for (size_t i = 0; i < 4; ++i) FPic[i] = ToPicture(FWin[i]);
    Turn();
    Grips();
}

// The way back: FWin is rebuilt from FPic for the current zoom and scroll position. Calling it in
// the middle of a drag, before PictureFromWindow has stored the new FWin, would throw away that
// step.
void TRSCropToolInteraction::WindowFromPicture()
{
    for (size_t i = 0; i < 4; ++i) FWin[i] = ToWindow(FPic[i]);
    Turn();
    Grips();
}

// The turn is about the centroid of the unturned rectangle, so the centre stays in place whatever
// the angle. Each change of FWin or FAngle needs this before FTurned is read.
void TRSCropToolInteraction::Turn()
{
    const TRSDPoint c = Centroid(FWin);
    for (size_t i = 0; i < 4; ++i) FTurned[i] = FAngle == 0 ? FWin[i] : Turned(FWin[i], c, FAngle);
}

double TRSCropToolInteraction::HalfGrip() const
{
    // A grip size below 2 would be too small to hit, so 2.5 pixels to each side are used instead.
    return FGripSize >= 2 ? FGripSize / 2.0 : 2.5;
}

void TRSCropToolInteraction::Grips()
{
    const double h = HalfGrip();
    auto square = [](double x, double y, double r) {
        return QRect(QPoint(int(std::nearbyint(x - r)), int(std::nearbyint(y - r))),
            QPoint(int(std::nearbyint(x + r)), int(std::nearbyint(y + r))));
    };
    // Corner k goes to index 2k and the side after it to 2k + 1, so an index plus 3 is the hit
    // code that HitTest returns and GripOfCode translates.
    for (int k = 0; k < 4; ++k) {
        const TRSDPoint c = FTurned[size_t(k)], n = FTurned[size_t((k + 1) % 4)];
        FGrips[size_t(2 * k)] = square(c.X, c.Y, h);
        FGrips[size_t(2 * k + 1)] = square(std::trunc((c.X + n.X) / 2), std::trunc((c.Y + n.Y) / 2), h);
    }
    TRSDPoint m{(FTurned[2].X + FTurned[3].X) / 2, (FTurned[2].Y + FTurned[3].Y) / 2};
    const TRSDPoint top{(FTurned[0].X + FTurned[1].X) / 2, (FTurned[0].Y + FTurned[1].Y) / 2};
    // While the rectangle is being drawn upward, corners 0 and 1 lie below corners 2 and 3. The
    // lower edge is taken then, so that the rotation grip hangs below the shape and not inside it.
    if (FState == 1 && top.Y > m.Y) m = top;
    // The grip lies straight out from the bottom edge. At angle 0 this is 90 degrees, which is
    // downward as y grows down; at 90 degrees it is 0, to the right, where the bottom edge has
    // turned to. With a half grip of 2.5 the distance is 30 pixels.
    const double a = (90 - FAngle) * Pi / 180;
    FRotGrip = square(m.X + std::cos(a) * 12 * h, m.Y + std::sin(a) * 12 * h, 2 * h);
}

// Returns 0 for nothing, 3 to 10 for a grip, 11 for turning and 12 for moving. The order matters:
// grips overlap the shape's edge, so they are tested before the inside.
int32_t TRSCropToolInteraction::HitTest(double x, double y)
{
    if (FState == 0) return 0;
    const QPoint p(int(std::floor(x)), int(std::floor(y)));
    // With resizing switched off, a point on a grip returns 0 at once and does not fall through to
    // moving or turning.
    for (int32_t code = 3; code <= 10; ++code)
        if (FGrips[size_t(code - 3)].contains(p)) return (FOptions & RSCropBit(cropResize)) ? code : 0;
    if (InsideQuad(FTurned, x, y) && (FOptions & RSCropBit(cropMove))) return 12;
    if (FOptions & RSCropBit(cropRotate)) {
        // Without the separate grip, each point not claimed above turns the shape, so the whole
        // surroundings of the rectangle act as the handle.
        if (!(FOptions & RSCropBit(cropRotateByGrip))) return 11;
        if (FRotGrip.contains(p)) return 11;
    }
    return 0;
}

QRectF TRSCropToolInteraction::PictureWindowRect() const
{
    double L, T, Sx, Sy, Wp, Hp, Ws, Hs;
    if (!PictureGeometry(L, T, Sx, Sy, Wp, Hp, Ws, Hs)) return QRectF();
    const TRSDPoint a = ToWindow({0, 0}), b = ToWindow({Wp, Hp});
    return QRectF(QPointF(a.X, a.Y), QPointF(b.X, b.Y));
}

TRSDPoint TRSCropToolInteraction::ClampToPicture(TRSDPoint w) const
{
    if (!(FOptions & RSCropBit(cropInsideImage))) return w;
    const QRectF r = PictureWindowRect();
    // Without a picture the rectangle is empty, and clamping to it would pull the point to the
    // window's origin.
    if (r.isEmpty()) return w;
    return TRSDPoint{std::clamp(w.X, r.left(), r.right()), std::clamp(w.Y, r.top(), r.bottom())};
}

// A set aspect ratio is ignored in the perspective mode (1), but Alt asks for fixed proportions in
// each mode. Which proportions those are is decided by FRatio.
bool TRSCropToolInteraction::KeepsProportions(Qt::KeyboardModifiers mods) const
{
    return (FMode != 1 && FAspect > 0) || (mods & Qt::AltModifier);
}

// Puts a rectangle in place as if it had been drawn: state 2 is a finished rectangle at rest. The
// coordinates are picture pixels, FPic is set first and the window corners follow from it. The
// current angle is kept, and nothing is clamped to the picture here.
void TRSCropToolInteraction::SetPictureRect(double x1, double y1, double x2, double y2)
{
    FPic = {TRSDPoint{x1, y1}, TRSDPoint{x2, y1}, TRSDPoint{x2, y2}, TRSDPoint{x1, y2}};
    FState = 2;
    FDrawn = true;
    WindowFromPicture();
    Repaint();
}

// The limits set the width (and height) of the unturned rectangle in window
// pixels; the corner on the fixed side stays.
void TRSCropToolInteraction::ApplyLimits(bool leftFixed, bool topFixed)
{
    // With a fixed aspect ratio an exact size could contradict the ratio, so limits then count
    // only when they are minimums.
    if (FAspect > 0 && !(FOptions & RSCropBit(cropLimitIsMinimum))) return;
    const bool minimum = FOptions & RSCropBit(cropLimitIsMinimum);
    if (FLimitW > 0) {
        // The limit is scaled by the zoom to compare it with window pixels: 200 at 50 % is 100
        // window pixels.
        const double W = std::nearbyint(FLimitW * FView.ZoomHorz() / 100);
        const double w = std::abs(FWin[1].X - FWin[0].X);
        // As a minimum the limit only widens a rectangle that is too narrow; otherwise the width
        // is set to it in any case.
        if (!minimum || w < W) {
            if (leftFixed) {
                // The sign keeps the side on which the rectangle was drawn, so a rectangle pulled
                // to the left of its fixed corner is not flipped over. Both corners of the moved
                // side are set together to keep it a rectangle.
                const double s = FWin[1].X >= FWin[0].X ? 1 : -1;
                FWin[1].X = FWin[2].X = FWin[0].X + s * W;
            } else {
                const double s = FWin[0].X <= FWin[1].X ? 1 : -1;
                FWin[0].X = FWin[3].X = FWin[1].X - s * W;
            }
        }
    }
    if (FLimitH > 0) {
        const double H = std::nearbyint(FLimitH * FView.ZoomVert() / 100);
        const double h = std::abs(FWin[3].Y - FWin[0].Y);
        if (!minimum || h < H) {
            if (topFixed) {
                const double s = FWin[3].Y >= FWin[0].Y ? 1 : -1;
                FWin[3].Y = FWin[2].Y = FWin[0].Y + s * H;
            } else {
                const double s = FWin[0].Y <= FWin[3].Y ? 1 : -1;
                FWin[0].Y = FWin[1].Y = FWin[3].Y - s * H;
            }
        }
    }
}

// The dragged corner lies on the diagonal through the fixed opposite corner
// (slope 1 / r for corners 0 and 2, -1 / r for 1 and 3), at the foot of the
// perpendicular from the mouse.
void TRSCropToolInteraction::KeepRatioCorner(int32_t corner, TRSDPoint mouse)
{
    // A ratio that was never set falls back to a square.
    const double r = FRatio > 0 ? FRatio : 1;
    const size_t k = size_t(corner), o = (k + 2) % 4;
    const TRSDPoint f = FWin[o];
    // direction of the diagonal: width r for height 1 on the side of the mouse
    const double sx = mouse.X >= f.X ? 1 : -1, sy = mouse.Y >= f.Y ? 1 : -1;
    const double dx = sx * r, dy = sy * 1.0;
    // Projects the mouse onto the diagonal. With r = 2, the fixed corner at (0, 0) and the mouse
    // at (100, 20), t is (200 + 20) / 5 = 44 and the corner lands at (88, 44), twice as wide as
    // high.
    const double t = ((mouse.X - f.X) * dx + (mouse.Y - f.Y) * dy) / (dx * dx + dy * dy);
    double nx = f.X + dx * std::max(t, 0.0), ny = f.Y + dy * std::max(t, 0.0);
    if (FOptions & RSCropBit(cropInsideImage)) {
        // the diagonal is cut where it leaves the picture
        const QRectF pr = PictureWindowRect();
        if (!pr.isEmpty()) {
            // s is the share of the diagonal that fits on all sides. With the fixed corner at x
            // 10, the new one at 110 and the picture ending at 60, it is 50 / 100 = 0.5. Scaling x
            // and y by the same share keeps the ratio, which clamping each on its own would not.
            double s = 1;
            if (nx < pr.left() && nx != f.X) s = std::min(s, (pr.left() - f.X) / (nx - f.X));
            if (nx > pr.right() && nx != f.X) s = std::min(s, (pr.right() - f.X) / (nx - f.X));
            if (ny < pr.top() && ny != f.Y) s = std::min(s, (pr.top() - f.Y) / (ny - f.Y));
            if (ny > pr.bottom() && ny != f.Y) s = std::min(s, (pr.bottom() - f.Y) / (ny - f.Y));
            s = std::clamp(s, 0.0, 1.0);
            nx = f.X + (nx - f.X) * s;
            ny = f.Y + (ny - f.Y) * s;
        }
    }
    // rebuild the rectangle from the fixed corner and the new one
    const double x0 = std::min(f.X, nx), x1 = std::max(f.X, nx), y0 = std::min(f.Y, ny), y1 = std::max(f.Y, ny);
    std::array<TRSDPoint, 4> q{TRSDPoint{x0, y0}, TRSDPoint{x1, y0}, TRSDPoint{x1, y1}, TRSDPoint{x0, y1}};
    // keep the corner numbering: the fixed corner stays where it was
    auto nearest = [&](TRSDPoint p) {
        size_t best = 0;
        for (size_t i = 1; i < 4; ++i)
            if (std::hypot(q[i].X - p.X, q[i].Y - p.Y) < std::hypot(q[best].X - p.X, q[best].Y - p.Y)) best = i;
        return best;
    };
    const size_t fi = nearest(f);
    // Both lists run in the same circular order, so lining up the fixed corner lines up the
    // others. If the mouse passed to the upper left of fixed corner 0, that corner is q[2], and
    // dragged corner 2 becomes q[0].
    for (size_t i = 0; i < 4; ++i) FWin[(o + i) % 4] = q[(fi + i) % 4];
}

// Each step starts from the corners saved at the press and not from the previous step, so rounding
// and clamping do not add up over a drag. Only FWin is written; the caller must follow with
// PictureFromWindow to store the result and refresh the turned corners.
void TRSCropToolInteraction::DragGrip(int32_t code, TRSDPoint mouse, bool keep)
{
    const TRSDPoint c0 = Centroid(FPressWin);
    if (FMode == 1) {
        // perspective: a corner moves alone, a side moves its two corners
        FWin = FPressWin;
        const TRSDPoint d{mouse.X - FPress.X, mouse.Y - FPress.Y};
        // Odd codes are corners: 3, 5, 7 and 9 give indices 0 to 3. For the sides, code 4 moves
        // corners 0 and 1, and code 10 moves corners 3 and 0.
        if (code % 2 == 1) {
            FWin[size_t((code - 3) / 2)] = mouse;
        } else {
            const size_t a = size_t((code - 4) / 2), b = (a + 1) % 4;
            FWin[a] = TRSDPoint{FPressWin[a].X + d.X, FPressWin[a].Y + d.Y};
            FWin[b] = TRSDPoint{FPressWin[b].X + d.X, FPressWin[b].Y + d.Y};
        }
        // Perspective corners are free, so the limits and the ratio below are skipped.
        return;
    }
    // the mouse in the rectangle's own (unturned) frame about the press centroid
    const TRSDPoint m = FAngle == 0 ? mouse : Turned(mouse, c0, -FAngle);
    double x0 = FPressWin[0].X, y0 = FPressWin[0].Y, x1 = FPressWin[2].X, y1 = FPressWin[2].Y;
    // A corner code sets one horizontal and one vertical flag, a side code just one of them. Sides
    // with no flag keep the position they had at the press.
    const bool left = code == 3 || code == 9 || code == 10, right = code == 5 || code == 6 || code == 7;
    const bool top = code == 3 || code == 4 || code == 5, bottom = code == 7 || code == 8 || code == 9;
    if (left) x0 = m.X;
    if (right) x1 = m.X;
    if (top) y0 = m.Y;
    if (bottom) y1 = m.Y;
    FWin = {TRSDPoint{x0, y0}, TRSDPoint{x1, y0}, TRSDPoint{x1, y1}, TRSDPoint{x0, y1}};
    // The side that is not dragged is the fixed one. It runs before the ratio step, which
    // therefore has the last word on the size.
    ApplyLimits(!left, !top);
    const bool corner = code % 2 == 1;
    // Dragging a side changes the other dimension as well only when the option asks for it;
    // corners follow the ratio whenever keep is set.
    if (keep && (corner || (FOptions & RSCropBit(cropRatioOnSides)))) {
        if (corner) {
            KeepRatioCorner((code - 3) / 2, m);
        } else {
            const double r = FRatio > 0 ? FRatio : 1;
            if (code == 4 || code == 8) {
                // the height was dragged: the width follows about the middle
                const double w = std::abs(FWin[3].Y - FWin[0].Y) * r, cx = (FWin[0].X + FWin[1].X) / 2;
                FWin[0].X = FWin[3].X = cx - w / 2;
                FWin[1].X = FWin[2].X = cx + w / 2;
            } else {
                const double h = std::abs(FWin[1].X - FWin[0].X) / r, cy = (FWin[0].Y + FWin[3].Y) / 2;
                FWin[0].Y = FWin[1].Y = cy - h / 2;
                FWin[2].Y = FWin[3].Y = cy + h / 2;
            }
        }
    }
    if (FAngle != 0) {
        // the turned shape keeps its fixed side on the window: shift the
        // unturned rectangle by where its turned centre went
        const TRSDPoint cr = Centroid(FWin);
        // Turn will use the new rectangle's own centre, but the drag was worked out about the
        // press centre c0. Moving the rectangle by the path of its centre under the turn about c0
        // makes both give the same turned shape, so the opposite side does not drift.
        const TRSDPoint ct = Turned(cr, c0, FAngle);
        for (TRSDPoint& p : FWin) p = TRSDPoint{p.X + ct.X - cr.X, p.Y + ct.Y - cr.Y};
    }
}

// Shifts the rectangle back and never shrinks it. The test uses the turned corners in picture
// pixels, since they are what is seen, while the shift is applied to the unturned FPic. With a
// left edge at -5 the shift is 5. When both edges stick out, the left and top ones are brought
// inside.
void TRSCropToolInteraction::ClampInside()
{
    if (!(FOptions & RSCropBit(cropInsideImage))) return;
    double L, T, Sx, Sy, Wp, Hp, Ws, Hs;
    if (!PictureGeometry(L, T, Sx, Sy, Wp, Hp, Ws, Hs)) return;
    std::array<TRSDPoint, 4> tp;
    for (size_t i = 0; i < 4; ++i) tp[i] = ToPicture(FTurned[i]);
    double sx = 0, sy = 0;
    const double mnx = std::min(tp[0].X, tp[3].X), mxx = std::max(tp[1].X, tp[2].X);
    const double mny = std::min(tp[0].Y, tp[1].Y), mxy = std::max(tp[2].Y, tp[3].Y);
    if (mnx < 0)
        sx = -mnx;
    else if (mxx > Wp - 1)
        sx = Wp - 1 - mxx;
    if (mny < 0)
        sy = -mny;
    else if (mxy > Hp - 1)
        sy = Hp - 1 - mxy;
    if (sx == 0 && sy == 0) return;
    for (TRSDPoint& p : FPic) p = TRSDPoint{p.X + sx, p.Y + sy};
    // FWin, the turned corners and the grips still show the place before the shift and are derived
    // again.
    WindowFromPicture();
}

void TRSCropToolInteraction::SizingCursor(int32_t code)
{
    // Degrees by which the upright sizing cursor is turned for codes 3 to 10; opposite grips share
    // a direction. The pixmap turns clockwise for positive angles and the crop counter-clockwise,
    // so FAngle is subtracted: the right side at a crop angle of 30 gets 90 - 30 = 60.
    static const double base[] = {-45, 0, 45, 90, -45, 0, 45, 90};
    const double angle = base[code - 3] - FAngle;
    // The cursor is built again only when its angle changed, because this runs on each mouse move
    // over a grip.
    if (angle != FCursorAngle) {
        FCursorAngle = angle;
        const QPixmap pm = RSCursorPixmap(RSCursorSizeNS);
        if (!pm.isNull()) {
            const QPixmap t = pm.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
            RSSetCursor(RSCursorTurnedSizing, QCursor(t, t.width() / 2, t.height() / 2));
        }
    }
    SetCursor(RSCursorTurnedSizing);
}

// Either starts a new rectangle or picks up the existing one for a drag. FState holds the outcome:
// 1 while drawing, or the hit code 3 to 12 for the drag that follows. A layer that is not an image
// raises an exception, while an image layer without pixels just refuses the press.
bool TRSCropToolInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    TRSLayer* l = FView.CurrentLayerObject();
    if (!l || l->Kind() != rslkImage) throw ERSException("Cropping only supported for image layers");
    double L, T, Sx, Sy, Wp, Hp, Ws, Hs;
    // an empty picture has nothing to crop (and no proportions)
    if (!PictureGeometry(L, T, Sx, Sy, Wp, Hp, Ws, Hs)) return false;
    FPress = TRSDPoint{double(x), double(y)};
    // The view may have been zoomed or scrolled since the last step, so the window corners are
    // renewed before they are tested and saved.
    if (FState != 0) WindowFromPicture();
    // The state at the press, from which each later step of the drag is computed.
    FPressWin = FWin;
    FPressPic = FPic;
    FPressTurned = FTurned;
    FPressAngle = FAngle;
    const int32_t hit = HitTest(x, y);
    if (FAspect > 0) FRatio = FAspect;
    // When turning has its own grip, a press that hits nothing drops the old rectangle, and the
    // block below starts a new one. Without that option such a press leaves the rectangle as it
    // is.
    if ((FOptions & RSCropBit(cropRotateByGrip)) && hit == 0) Reset();
    if (FState == 0) {
        FState = 1;
        FDrawn = false;
        const TRSDPoint p = ClampToPicture(FPress);
        FPress = p;
        // All four corners start at the press point; the first move with the button down spreads
        // them out. Until then FDrawn is false and nothing is painted.
        FWin = {p, p, p, p};
        FAngle = 0;
        // With no aspect ratio set, Alt keeps the proportions of the picture while drawing.
        if (!(FAspect > 0)) FRatio = Wp / Hp;
        PictureFromWindow();
        // The copies taken above belong to the former rectangle. They are taken again because the
        // drag reads FPressWin[0] as its starting corner.
        FPressWin = FWin;
        FPressPic = FPic;
        FPressTurned = FTurned;
    } else if (hit != 0) {
        FState = uint8_t(hit);
    }
    return true;
}

bool TRSCropToolInteraction::MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown)
{
    // Without a button only the cursor changes, and the result is false, so the move is not
    // claimed.
    if (!buttonDown) {
        if (FState == 0) return false;
        if (FState == 2) WindowFromPicture();
        const int32_t hit = HitTest(x, y);
        if (hit >= 3 && hit <= 10) {
            SizingCursor(hit);
        } else if (hit == 11) {
            const TRSDPoint c = Centroid(FTurned);
            // The cursor depends on the quarter around the shape's centre in which the mouse is.
            if (x < c.X)
                SetCursor(y < c.Y ? RSCursorTurnLeftAbove : RSCursorTurnLeftBelow);
            else
                SetCursor(y < c.Y ? RSCursorTurnRightAbove : RSCursorTurnRightBelow);
        } else if (hit == 12) {
            SetCursor(RSCursorMove);
        } else {
            RestoreCursor();
        }
        return false;
    }
    // With no rectangle the move is refused; with one at rest it is claimed but changes nothing,
    // as for a press that hit no part of it.
    if (FState == 0 || FState == 2) return FState != 0;
    const bool keep = KeepsProportions(mods);
    const TRSDPoint m{double(x), double(y)};
    if (FState == 1) {
        FDrawn = true;
        const TRSDPoint p = ClampToPicture(m), f = FPressWin[0];
        // Corner 0 stays at the press point and corner 2 follows the mouse, also when the mouse is
        // above or to the left of it. MouseUp puts the corners in order afterwards.
        FWin = {f, TRSDPoint{p.X, f.Y}, p, TRSDPoint{f.X, p.Y}};
        ApplyLimits(true, true);
        if (keep) KeepRatioCorner(2, p);
        // The limits can push corners past the picture, so the clamp comes last.
        for (TRSDPoint& q : FWin) q = ClampToPicture(q);
        PictureFromWindow();
        Fire(rsiCropCreating, 0);
    } else if (FState >= 3 && FState <= 10) {
        DragGrip(FState, ClampToPicture(m), keep);
        // With an angle set, FWin holds the unturned corners, which are not where the shape is
        // seen, so comparing them with the picture's edges would move it wrongly.
        if (FAngle == 0)
            for (TRSDPoint& q : FWin) q = ClampToPicture(q);
        PictureFromWindow();
        Fire(rsiCropSizing, int32_t(GripOfCode(FState)));
    } else if (FState == 11) {
        const TRSDPoint c{(FPressWin[0].X + FPressWin[1].X) / 2, (FPressWin[0].Y + FPressWin[1].Y) / 2};
        const double a0 = std::atan2(FPress.X - c.X, FPress.Y - c.Y) * 180 / Pi;
        const double a1 = std::atan2(m.X - c.X, m.Y - c.Y) * 180 / Pi;
        double swept = a0 - a1;
        if (mods & Qt::ShiftModifier) swept = std::round(swept / 15) * 15; // halves away from zero
        FAngle = FPressAngle + swept;
        Turn();
        Grips();
        PictureFromWindow();
        Fire(rsiCropRotating, RSRoundSat(FAngle));
    } else if (FState == 12) {
        const double dx = m.X - FPress.X, dy = m.Y - FPress.Y;
        // The shift counts from the press, so a rectangle stopped at the picture's edge stays put
        // until the mouse has come back by the distance it went too far.
        for (size_t i = 0; i < 4; ++i) FWin[i] = TRSDPoint{FPressWin[i].X + dx, FPressWin[i].Y + dy};
        PictureFromWindow();
        // Needs the turned corners and FPic of this step, which PictureFromWindow has just set.
        ClampInside();
        Fire(rsiCropMoving, 0);
    }
    Repaint();
    return true;
}

// Ends a draw or a drag and leaves the rectangle at rest in state 2, ready to be adjusted or
// applied.
bool TRSCropToolInteraction::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t, int32_t)
{
    if (button != Qt::LeftButton || FState == 0) return false;
    const bool justDrawn = FState == 1;
    if (FMode == 0 || (justDrawn && !(FOptions & RSCropBit(cropKeepDrawnCorners)))) {
        // A rectangle drawn upward or to the left has its corner 0 elsewhere. Sorting by smallest
        // and largest coordinates makes corner 0 the top left again, on which the grip codes and
        // the next drag rely.
        const double x0 = std::min({FWin[0].X, FWin[1].X, FWin[2].X, FWin[3].X});
        const double x1 = std::max({FWin[0].X, FWin[1].X, FWin[2].X, FWin[3].X});
        const double y0 = std::min({FWin[0].Y, FWin[1].Y, FWin[2].Y, FWin[3].Y});
        const double y1 = std::max({FWin[0].Y, FWin[1].Y, FWin[2].Y, FWin[3].Y});
        const TRSDPoint c = Centroid(FWin);
        if (FMode == 0 || justDrawn) {
            FWin = {TRSDPoint{x0, y0}, TRSDPoint{x1, y0}, TRSDPoint{x1, y1}, TRSDPoint{x0, y1}};
            (void)c;
        }
        PictureFromWindow();
        if (FMode == 0) {
            const double pw = std::abs(FPic[2].X - FPic[0].X), ph = std::abs(FPic[2].Y - FPic[0].Y);
            // The proportions just drawn become the ones Alt keeps in the next drag, unless a set
            // aspect ratio replaces them. Adding 1 also prevents a division by zero: 299 by 199
            // gives 300 / 200 = 1.5.
            FRatio = (pw + 1) / (ph + 1);
        }
    }
    FState = 2;
    Repaint();
    return true;
}

void TRSCropToolInteraction::Key(int qtKey, Qt::KeyboardModifiers, bool down)
{
    if (!down) return;
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        Apply();
    else if (qtKey == Qt::Key_Escape)
        Cancel();
}

// Crops the picture and then moves the layers so that the remaining content stays where it was on
// the canvas. When it returns false before the crop is tried, the rectangle stays; once tried, the
// rectangle goes whether or not it worked, and rsiCropEnacted is fired only on success.
bool TRSCropToolInteraction::Apply()
{
    if (FState == 0) return false;
    double L, T, Sx, Sy, Wp, Hp, Ws, Hs;
    if (!PictureGeometry(L, T, Sx, Sy, Wp, Hp, Ws, Hs)) return false;
    // a rectangle without width or height crops nothing (a stray click)
    const double x0 = FPic[0].X, y0 = FPic[0].Y, x2 = FPic[2].X, y2 = FPic[2].Y;
    // The corners are cut to whole pixels for the crop, so 10.2 and 10.9 count as the same column.
    if (FMode == 0 && (std::trunc(x0) == std::trunc(x2) || std::trunc(y0) == std::trunc(y2))) return false;
    const int32_t count = FView.LayerCount();
    const int32_t cur = FView.CurrentLayer();
    TRSLayer& layer = *FView.CurrentLayerObject();
    // Read before the crop, while the stored size still describes the layer as it was.
    const bool ownSize = layer.StoredWidth() == 0 && layer.StoredHeight() == 0;
    // Clears the flag and releases the update lock on each way out, also when the crop throws. The
    // lock is taken only with several layers, so locked remembers whether there is one to release.
    struct TGuard {
        TRastrumView& v;
        bool& keep;
        bool locked;
        ~TGuard()
        {
            keep = false;
            if (locked) v.UnlockUpdate();
        }
    } guard{FView, FKeepOnChange, count > 1};
    if (count > 1) FView.LockUpdate();
    FKeepOnChange = true;
    // The offset of the crop in old picture pixels. Like Wp, Hp, Ws and Hs it describes the state
    // before the crop, which the layer arithmetic below needs.
    const double ox = std::min(x0, x2), oy = std::min(y0, y2);
    bool ok;
    if (FMode == 0) {
        // Takes the unturned rectangle and the angle separately, whereas the perspective crop gets
        // the four turned corners in picture pixels.
        ok = FView.RotateAndCrop(int32_t(std::trunc(std::min(x0, x2))), int32_t(std::trunc(std::min(y0, y2))),
            int32_t(std::trunc(std::max(x0, x2))), int32_t(std::trunc(std::max(y0, y2))), FAngle, FQuality);
    } else {
        std::array<TRSDPoint, 4> q;
        for (size_t i = 0; i < 4; ++i) q[i] = ToPicture(FTurned[i]);
        ok = FView.PerspectiveCrop(q);
    }
    if (ok && count > 1) {
        TRSBitmap* b = static_cast<TRSImageLayer&>(layer).Bitmap();
        if (cur > 0) {
            // An upper layer moves to where the kept part was shown. For a 400 pixel wide picture
            // shown 100 wide, a crop starting at pixel 40 moves the layer by 100 * 40 / 400 = 10.
            layer.SetPosX(layer.PosX() + Ws * ox / Wp);
            layer.SetPosY(layer.PosY() + Hs * oy / Hp);
            // the shown size follows the picture that resulted (an own size stays own)
            if (!ownSize && b && b->Width() > 0 && b->Height() > 0) {
                // Dividing by the old width keeps the scale: 200 pixels left of 400 shown at 100
                // are shown at 50.
                layer.SetWidth(Ws * b->Width() / Wp);
                layer.SetHeight(Hs * b->Height() / Hp);
            }
        } else {
            // Layer 0 stays at the origin, so the layers above it move the opposite way and keep
            // their place over its content.
            const double dx = std::nearbyint(Ws * ox / Wp), dy = std::nearbyint(Hs * oy / Hp);
            for (int32_t i = 1; i < count; ++i) {
                TRSLayer& o = FView.LayerAt(i);
                o.SetPosX(o.PosX() - dx);
                o.SetPosY(o.PosY() - dy);
            }
            layer.SetPosX(0);
            layer.SetPosY(0);
        }
    }
    // Cleared here and not left to the guard, so that handlers of the event below no longer find
    // it set.
    FKeepOnChange = false;
    FState = 0;
    FAngle = 0;
    FDrawn = false;
    Repaint();
    RestoreCursor();
    if (ok) Fire(rsiCropEnacted, 0);
    return ok;
}

// Does nothing when there is no rectangle, so Reset may call it at any time and the event is fired
// once per dropped rectangle.
void TRSCropToolInteraction::Cancel()
{
    if (FState == 0) return;
    FState = 0;
    FAngle = 0;
    Repaint();
    RestoreCursor();
    Fire(rsiCropCanceled, 0);
}

void TRSCropToolInteraction::Reset()
{
    Cancel();
}

void TRSCropToolInteraction::DrawBackBuffer(TRSBitmap&, QImage& image)
{
    // A press that has not moved yet has no extent to show.
    if (FState == 0 || (FState == 1 && !FDrawn)) return;
    // At rest the picture corners lead, so the outline follows zooming and scrolling. During a
    // drag FWin is the newer one and must not be replaced.
    if (FState == 2) WindowFromPicture();
    Turn();
    Grips();
    QPainter p(&image);
    const double h = HalfGrip();
    QPolygonF quad;
    for (const TRSDPoint& c : FTurned) quad << QPointF(c.X, c.Y);
    // Below one pixel in both directions there is no edge to hang the rotation grip on.
    const bool degenerate = std::abs(FWin[2].X - FWin[0].X) < 1 && std::abs(FWin[2].Y - FWin[0].Y) < 1;
    if ((FOptions & RSCropBit(cropRotate)) && (FOptions & RSCropBit(cropRotateByGrip)) && !degenerate) {
        const QPointF m((FTurned[2].X + FTurned[3].X) / 2, (FTurned[2].Y + FTurned[3].Y) / 2);
        const QPointF g = QRectF(FRotGrip).center();
        const QLineF line(m, g);
        // The line ends 2h before the grip's centre, which is the circle's radius, so it does not
        // run through the circle.
        const double len = std::max(0.0, line.length() - 2 * h);
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(QLineF(m, line.pointAt(line.length() > 0 ? len / line.length() : 0)));
    }
    // Black dashes over a solid white line stay visible on light and on dark pictures.
    auto twice = [&](const auto& draw) {
        p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
        draw();
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        draw();
    };
    p.setBrush(Qt::NoBrush);
    twice([&] { p.drawPolygon(quad); });
    if (FThirds) {
        auto lerp = [](TRSDPoint a, TRSDPoint b, double t) {
            return QPointF(a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t);
        };
        twice([&] {
            for (double t : {1.0 / 3, 2.0 / 3}) {
                // The lines join points on opposite turned edges, so they turn and slant with the
                // shape.
                p.drawLine(lerp(FTurned[0], FTurned[1], t), lerp(FTurned[3], FTurned[2], t));
                p.drawLine(lerp(FTurned[0], FTurned[3], t), lerp(FTurned[1], FTurned[2], t));
            }
        });
    }
    p.setPen(Qt::black);
    p.setBrush(QColor(0xFF, 0xF5, 0x9D));
    // drawRect with a one pixel pen paints one pixel more than the rectangle's width and height,
    // so each grip is reduced by one.
    if (FOptions & RSCropBit(cropResize))
        for (const QRect& g : FGrips) p.drawRect(g.adjusted(0, 0, -1, -1));
    if ((FOptions & RSCropBit(cropRotate)) && (FOptions & RSCropBit(cropRotateByGrip)) && !degenerate) {
        p.setRenderHint(QPainter::Antialiasing);
        p.drawEllipse(FRotGrip);
    }
}

// ================================================================ layer creation tool

double TRSLayerCreateInteraction::Snap(double v) const
{
    const int32_t s = FView.SnapSpacing();
    if (s > 5 && (FView.LayerOptions() & RSLayerOptionBit(loSnapToPos)) && FView.LayerCount() > 0) {
        const double b = FView.LayerAt(0).BorderWidth();
        return b + std::round((v - b) / s) * s; // halves away from zero
    }
    return std::nearbyint(v);
}

// Turns the drag from FStart to FEnd into a rectangle in bitmap pixels, with x and y at its top
// left whatever the direction of the drag. Proportions are kept for a locked layer or with Alt.
void TRSLayerCreateInteraction::Geometry(Qt::KeyboardModifiers mods, double& x, double& y, double& w, double& h) const
{
    const int32_t sx = FView.ScreenToBitmapX(RSRoundSat(FStart.X)), ex = FView.ScreenToBitmapX(RSRoundSat(FEnd.X));
    const int32_t sy = FView.ScreenToBitmapY(RSRoundSat(FStart.Y)), ey = FView.ScreenToBitmapY(RSRoundSat(FEnd.Y));
    x = FView.ScreenToBitmapX(RSRoundSat(std::min(FStart.X, FEnd.X)));
    y = FView.ScreenToBitmapY(RSRoundSat(std::min(FStart.Y, FEnd.Y)));
    w = std::abs(double(ex) - sx);
    h = std::abs(double(ey) - sy);
    TRSLayer* l = FNewLayer >= 0 && FNewLayer < FView.LayerCount() ? &FView.LayerAt(FNewLayer) : nullptr;
    // Lines and angles need free extents, as a fixed ratio would dictate their slope.
    if (FKind == rslkLine || FKind == rslkAngle) return;
    const bool locked = l && l->Kind() != rslkAngle && l->AspectRatioLocked();
    if (!locked && !(mods & Qt::AltModifier)) return;
    double r = 0;
    if (l) {
        if (l->Kind() == rslkImage) {
            TRSBitmap* b = static_cast<TRSImageLayer*>(l)->Bitmap();
            r = b && b->Height() > 0 ? double(b->Width()) / b->Height() : 0;
        } else {
            r = l->PreferredAspectRatio();
        }
    }
    // No layer yet, an image without a picture or a useless ratio: a square is drawn.
    if (!(r > 0) || !std::isfinite(r)) r = 1;
    // The height must be worked out from the width as drawn, not from the reduced one. With r = 2,
    // a drag of 100 x 30 gives 60 x 30 and one of 100 x 80 gives 100 x 50, so the result fits
    // inside the drag.
    const double w0 = w;
    w = std::min(w, std::nearbyint(r * h));
    h = std::min(h, std::nearbyint(w0 / r));
}

// Only prepares the drawing; the layer itself is made by the first Step, so a plain click adds
// none. In stamp mode that Step runs at once and the layer is finished within the press.
bool TRSLayerCreateInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    FDrawing = false;
    FLast = TRSDPoint{-1, -1};
    const TRSMouseInteractLayers L = FView.MouseInteractLayers();
    const bool layerItems = (L &
                                (RSLayerInteractBit(mlMoveLayers) | RSLayerInteractBit(mlResizeLayers) |
                                    RSLayerInteractBit(mlEditLayerPoints))) ||
        ((L & RSLayerInteractBit(mlRotateLayers)) && (FView.LayerOptions() & RSLayerOptionBit(loShowRotationGrip)));
    // When the mouse may also work on existing layers, a press on an upper layer or a grip is
    // refused here and left to the view.
    if (layerItems && (FView.LayerAtPos(x, y) > 0 || FView.GripAtPos(x, y) != rsgNone)) return false;
    if (!FMeasuring && (FView.LayerOptions() & RSLayerOptionBit(loPreventOutOfBounds)) && FView.LayerCount() > 0) {
        const TRSLayer& l0 = FView.LayerAt(0);
        // Layer 0 serves as the boundary only from 2 x 2 pixels on. Its right and bottom edges
        // already count as outside.
        if (l0.Width() >= 2 && l0.Height() >= 2) {
            const double bx = FView.ScreenToBitmapX(x), by = FView.ScreenToBitmapY(y);
            if (bx < l0.PosX() || by < l0.PosY() || bx >= l0.PosX() + l0.Width() || by >= l0.PosY() + l0.Height())
                return false;
        }
    }
    FDrawing = true;
    FStamping = FView.LayerOptions() & RSLayerOptionBit(loStampMode);
    // The layer to select again if the drawing comes to nothing: the current one when deselection
    // is prevented, otherwise layer 0.
    FReturnLayer = (FView.LayerOptions() & RSLayerOptionBit(loPreventDeselection)) ? FView.CurrentLayer() : 0;
    FStart = FEnd = TRSDPoint{double(x), double(y)};
    FNewLayer = -1;
    if (!FMeasuring) {
        FView.NotifyLayer(-1, rslBeginCreating);
        Fire(rsiLayerCreateStart, 0);
    }
    if (FStamping) Step(mods, x, y, true);
    return true;
}

bool TRSLayerCreateInteraction::MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown)
{
    if (!FDrawing) return false;
    // Moves of up to 2 pixels are claimed but not drawn. FLast is not updated by them, so a slow
    // drag still adds up and gets through.
    if (!FStamping && std::abs(x - FLast.X) <= 2 && std::abs(y - FLast.Y) < 3) return true;
    FLast = TRSDPoint{double(x), double(y)};
    if (!buttonDown) return true;
    Step(mods, x, y, false);
    return true;
}

void TRSLayerCreateInteraction::CreateLayer(Qt::KeyboardModifiers mods)
{
    // The start is snapped and kept in FStart, so the later steps measure from the same grid point
    // as the layer's first rectangle.
    FStart = TRSDPoint{double(FView.BitmapToScreenX(int32_t(Snap(FView.ScreenToBitmapX(RSRoundSat(FStart.X)))))),
        double(FView.BitmapToScreenY(int32_t(Snap(FView.ScreenToBitmapY(RSRoundSat(FStart.Y))))))};
    double x, y, w, h;
    Geometry(mods, x, y, w, h);
    const int32_t iw = std::max(1, RSRoundSat(w)), ih = std::max(1, RSRoundSat(h));
    // an image layer starts without a picture: no canvas-sized fill is needed
    TRSBitmap none;
    FNewLayer = FView.InsertLayer(FView.LayerCount(), FKind, true, true, false, true,
        FKind == rslkImage ? &none : nullptr, iw, ih, RSRoundSat(x), RSRoundSat(y));
    TRSLayer& l = FView.LayerAt(FNewLayer);
    if (FMeasuring && l.Kind() == rslkText) {
        auto& t = static_cast<TRSTextLayer&>(l);
        // Bitmap pixels per window pixel. At 50 % zoom it is 2, so the border becomes 4 and the
        // text height 36, which look the same on the screen as 2 and 18 at 100 %. The lower bound
        // avoids a division by zero.
        const double s = 100.0 / std::max(FView.ZoomHorz(), 1e-6);
        t.SetRulerMode(2);
        t.SetRulerUnits(RSGlobalSettings().DefaultMeasureUnit());
        t.SetTransparency(192);
        t.SetFillColor(clWhite);
        t.SetBorderColor(RSRGBToColor(255, 0, 0));
        t.SetBorderWidth(std::max(1, RSRoundSat(2 * s)));
        TRSFont f = t.HasFont() ? *t.Font() : TRSFont{};
        f.Color = RSRGBToColor(255, 0, 0);
        f.Height = std::max(5, RSTruncSat(18 * s));
        t.SetFont(f);
        t.SetTextOverflow(1);
        t.SetWordWrap(false);
        t.SetTextAlignment(2);
        t.SetTextLayout(2);
        t.SetBorderShape(FEllipse ? 1 : 0);
    }
    // A measuring layer is only temporary and is not announced as a new layer.
    if (!FMeasuring) {
        FView.FireNewLayer(FNewLayer, FKind);
        FView.NotifyLayer(FNewLayer, rslNewLayer);
    }
}

// One step of the drawing: settles the end point, makes the layer if there is none yet, works out
// its rectangle, lets the handlers see or change it, and writes it to the layer. The order
// matters, since fixed size, snapping, bounds and handler each work on the result of the one
// before.
void TRSLayerCreateInteraction::Step(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool stamping)
{
    FKeepOnChange = true;
    // Clears the flag on the early returns below as well.
    struct TClear {
        bool& f;
        ~TClear() { f = false; }
    } clear{FKeepOnChange};
    if (!stamping) FEnd = TRSDPoint{double(x), double(y)};
    if (FAspect <= 0) {
        if (FFixedW > 0) {
            // A fixed width of 150 at 200 % zoom is 300 window pixels, laid off on the side to
            // which the mouse was dragged.
            const double W = std::nearbyint(FFixedW * FView.ZoomHorz() / 100);
            if (std::abs(FEnd.X - FStart.X) != W) FEnd.X = FStart.X + (FEnd.X >= FStart.X ? W : -W);
        }
        if (FFixedH > 0) {
            const double H = std::nearbyint(FFixedH * FView.ZoomVert() / 100);
            if (std::abs(FEnd.Y - FStart.Y) != H) FEnd.Y = FStart.Y + (FEnd.Y >= FStart.Y ? H : -H);
        }
    }
    if (FView.LayerOptions() & RSLayerOptionBit(loSnapToPos)) {
        FEnd.X = FView.BitmapToScreenX(int32_t(Snap(FView.ScreenToBitmapX(RSRoundSat(FEnd.X)))));
        FEnd.Y = FView.BitmapToScreenY(int32_t(Snap(FView.ScreenToBitmapY(RSRoundSat(FEnd.Y)))));
    }
    if (FNewLayer < 0) CreateLayer(mods);
    // The index is checked again after the creation, as the layer may be absent by now.
    if (FNewLayer < 0 || FNewLayer >= FView.LayerCount()) return;
    if (!FMeasuring) FView.NotifyLayer(FNewLayer, rslCreating);
    TRSLayer& l = FView.LayerAt(FNewLayer);
    double bx, by, w, h;
    if (stamping) {
        // A stamped layer has no drag to take its size from. It keeps the size it has, at least 1,
        // and is centred on the press.
        w = std::max(1.0, l.Width());
        h = std::max(1.0, l.Height());
        bx = FView.ScreenToBitmapX(RSRoundSat(FStart.X)) - w / 2;
        by = FView.ScreenToBitmapY(RSRoundSat(FStart.Y)) - h / 2;
    } else {
        Geometry(mods, bx, by, w, h);
    }
    if (!FMeasuring && (FView.LayerOptions() & RSLayerOptionBit(loPreventOutOfBounds)) && FNewLayer > 0) {
        const TRSLayer& l0 = FView.LayerAt(0);
        if (l0.Width() >= 2 && l0.Height() >= 2) {
            const double L = l0.PosX(), T = l0.PosY(), R = L + l0.Width(), B = T + l0.Height();
            // The edge that follows the mouse is cut and the start stays. Dragging left with L =
            // 0, bx = -10 and w = 50 gives bx = 0 and w = 40; dragging right only shortens the
            // width.
            if (FEnd.X < FStart.X) {
                if (bx < L) w -= L - bx, bx = L;
            } else if (bx + w > R) {
                w = R - bx;
            }
            if (FEnd.Y < FStart.Y) {
                if (by < T) h -= T - by, by = T;
            } else if (by + h > B) {
                h = B - by;
            }
            w = std::max(w, 0.0), h = std::max(h, 0.0);
        }
    }
    if (!FMeasuring && FView.OnLayerMoveSize) {
        FView.OnLayerMoveSize(this, FNewLayer, h, w, by, bx, 13);
        // Non-finite values end the step here, before they reach the layer or the saved size.
        if (!std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(w) || !std::isfinite(h)) return;
        // a handler's rectangle is kept within sane bounds before it is drawn
        w = std::clamp(w, 0.0, 1e6), h = std::clamp(h, 0.0, 1e6);
        bx = std::clamp(bx, -1e7, 1e7), by = std::clamp(by, -1e7, 1e7);
        FStart =
            TRSDPoint{double(FView.BitmapToScreenX(RSRoundSat(bx))), double(FView.BitmapToScreenY(RSRoundSat(by)))};
        FEnd = TRSDPoint{
            double(FView.BitmapToScreenX(RSRoundSat(bx + w))), double(FView.BitmapToScreenY(RSRoundSat(by + h)))};
    }
    // Kept unrounded and before the minimum of 1 is applied, so LargeEnough judges what was really
    // drawn.
    FW = w;
    FH = h;
    const double area = FEllipse ? Pi * w * h / 4 : w * h;
    if (FMeasuring && FView.OnMeasure) {
        // the handler may choose the units the measurement is shown in
        TRSUnits units = l.RulerUnits();
        FView.OnMeasure(&FView, FEllipse ? rsmEllipseArea : rsmRectArea, units, area, FNewLayer);
        l.SetRulerUnits(units);
    }
    if (FMeasuring || l.RulerMode() != 0) {
        // Without an IO object the resolution is passed on as 0.
        const double dpiX = FView.HasIO() ? FView.IO().Params().DpiX() : 0;
        const double dpiY = FView.HasIO() ? FView.IO().Params().DpiY() : 0;
        const std::string text =
            RSMeasureText(RSMeasureArea(area, l.RulerUnits(), dpiX, dpiY), l.RulerUnits(), l.RulerUnits() != rsuPixels);
        if (l.Kind() == rslkText) static_cast<TRSTextLayer&>(l).SetText(text);
        FView.SetInteractionHint(text, "", 800, x, y, false);
    } else if (w > 0 && h > 0) {
        FView.SetInteractionHint(
            std::to_string(RSRoundSat(w)) + " x " + std::to_string(RSRoundSat(h)), "0000 x 0000", 114, x, y, false);
    }
    // a locked shape remembers the proportions it is drawn with; others keep
    // their natural ones
    if (l.Kind() == rslkShape && l.AspectRatioLocked() && h > 0) l.SetPreferredAspectRatio(w / h);
    l.SetPosX(std::nearbyint(bx));
    l.SetPosY(std::nearbyint(by));
    l.SetWidth(std::nearbyint(std::max(w, 1.0)));
    l.SetHeight(std::nearbyint(std::max(h, 1.0)));
    Fire(FMeasuring ? rsiMeasuringArea : rsiLayerCreating, FMeasuring ? 0 : FNewLayer);
    Repaint();
    if (stamping) {
        // Apply ends the drawing from here and sets the flag itself where it needs it.
        FKeepOnChange = false;
        Apply();
    }
}

// A measurement lasts only as long as the button is held, so its layer is removed on release; any
// other drawing is completed.
bool TRSLayerCreateInteraction::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t, int32_t)
{
    if (button != Qt::LeftButton || !FDrawing) return false;
    if (FMeasuring)
        Cancel();
    else
        Apply();
    return true;
}

void TRSLayerCreateInteraction::Key(int qtKey, Qt::KeyboardModifiers, bool down)
{
    if (down && FDrawing && (qtKey == Qt::Key_Escape || qtKey == Qt::Key_Delete) &&
        (FView.LayerOptions() & RSLayerOptionBit(loKeyboardShortcuts)))
        Cancel();
}

// Tells a drawn layer from a stray click. A line may be flat, so one extent is enough: 40 x 0
// passes as a line but not as a shape. Stamped layers have no drag to judge and pass in any case.
bool TRSLayerCreateInteraction::LargeEnough() const
{
    if (FStamping) return true;
    if (FKind == rslkLine || FKind == rslkAngle) return FW > 4 || FH > 4;
    return FW >= 5 && FH > 4;
}

void TRSLayerCreateInteraction::RestoreReturnLayer()
{
    // Layers may have gone since the press, so the index is limited to the last one.
    const int32_t target = std::min(FReturnLayer, FView.LayerCount() - 1);
    if (FView.SetCurrentLayer(target, true, true, false)) FView.NotifyLayer(FView.CurrentLayer(), rslSelected);
}

// Completes the layer, for an image after asking for its picture. A drawing that is too small, or
// that has no layer, is cancelled instead, and the selection goes back to the layer remembered at
// the press.
bool TRSLayerCreateInteraction::Apply()
{
    if (!FMeasuring && FDrawing && LargeEnough() && FNewLayer >= 0) {
        if (FKind == rslkImage && (FView.LayerOptions() & RSLayerOptionBit(loAutoPromptForImage))) {
            std::string file;
            bool chosen;
            if (OnChooseImage) {
                chosen = OnChooseImage(file);
            } else {
                QApplication::processEvents();
                file = QFileDialog::getOpenFileName(&FView).toStdString();
                chosen = !file.empty();
            }
            // Escape or Delete may have removed the layer meanwhile
            if (!FDrawing || FNewLayer < 0 || FNewLayer >= FView.LayerCount()) return false;
            bool loaded = false;
            if (chosen) {
                FKeepOnChange = true;
                // The loader works on the current layer, so the new one must be current before the
                // file is read.
                FView.SetCurrentLayer(FNewLayer, false, false, false);
                loaded = FView.IO().LoadFromFile(file, true) && !FView.IO().Aborting();
                FKeepOnChange = false;
            }
            TRSBitmap* b = static_cast<TRSImageLayer&>(FView.LayerAt(FNewLayer)).Bitmap();
            if (!loaded || !b || b->IsEmpty()) {
                // nothing to show: the layer goes as after a cancelled dialog
                Cancel();
                return false;
            }
            TRSLayer& l = FView.LayerAt(FNewLayer);
            // A layer without real extent takes the picture's size, but at most half of the
            // visible area.
            if (l.Width() < 2 || l.Height() < 2) {
                l.SetWidth(std::min<double>(b->Width(), FView.ClientWidth() / 2));
                l.SetHeight(std::min<double>(b->Height(), FView.ClientHeight() / 2));
            }
            // the picture's proportions fitted into the rectangle, centred
            const double W = l.Width(), H = l.Height(), r = double(b->Width()) / b->Height();
            // For a square picture in a 200 x 100 rectangle fw is min(200, 100) = 100 and fh is
            // 100; the layer then moves right by 50 to stay centred.
            const double fw = std::min(W, H * r), fh = fw / r;
            l.SetPosX(l.PosX() + (W - fw) / 2);
            l.SetPosY(l.PosY() + (H - fh) / 2);
            l.SetWidth(fw);
            l.SetHeight(fh);
        }
        FView.Update();
        // Both are cleared before the notifications, so a handler that resets the tool does not
        // remove the finished layer.
        FNewLayer = -1;
        FDrawing = false;
        FView.ClearInteractionHint();
        FView.NotifyLayer(FView.CurrentLayer(), rslCreated);
        Fire(rsiLayerCreateEnacted, FView.CurrentLayer());
        if (FKind == rslkText && (FView.LayerOptions() & RSLayerOptionBit(loAutoTextEditing))) {
            // once the pending events have run, the new text is typed in
            // place (unless the layer went meanwhile)
            TRastrumView* v = &FView;
            // Used only for comparing addresses and never dereferenced, since the layer may be
            // gone when the timer fires. Naming the view as the timer's context drops the call if
            // the view is destroyed first.
            const TRSLayer* made = FView.CurrentLayerObject();
            QTimer::singleShot(0, v, [v, made] {
                for (int32_t i = 0; i < v->LayerCount(); ++i)
                    if (&v->LayerAt(i) == made) v->StartTextEditing(i);
            });
        }
        return true;
    }
    Cancel();
    if (FView.LayerOptions() & RSLayerOptionBit(loAllowMultiSelect)) {
        FView.DeselectAllLayers();
        FView.NotifyLayer(FView.CurrentLayer(), rslDeselected);
    }
    RestoreReturnLayer();
    return false;
}

// Removes the unfinished layer, if there is one, and clears the drawing state. A second call finds
// no layer, so it removes nothing and fires no event.
void TRSLayerCreateInteraction::Cancel()
{
    // Remembered here because FNewLayer is reset before the event is decided.
    const bool created = FNewLayer >= 0;
    FDrawing = false;
    if (created && FNewLayer < FView.LayerCount()) {
        FKeepOnChange = true;
        FView.RemoveLayer(FNewLayer, false, true, true, false);
        FKeepOnChange = false;
        // the layer that was current before the drag is current again
        RestoreReturnLayer();
    }
    FNewLayer = -1;
    FView.ClearInteractionHint();
    Repaint();
    RestoreCursor();
    if (created && !FMeasuring) Fire(rsiLayerCreateCanceled, 0);
}

void TRSLayerCreateInteraction::Reset()
{
    // Unlike Cancel it leaves the hint and the cursor alone when nothing is being drawn.
    if (FDrawing) Cancel();
}
