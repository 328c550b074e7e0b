// The brush, clone, retouch, rotate and fill tools.
#include "view/rspixeltools.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"

namespace {

// The image layer the pixel tools work on: the current layer when it is an
// image layer, else layer 0; null when its picture has no pixels.
TRSImageLayer* WorkLayer(const TRastrumView& v)
{
    TRSLayer* l = v.CurrentLayerObject();
    // Layer 0 is only a fallback, so its kind has to be tested again below.
    if (!l || l->Kind() != rslkImage) l = v.LayerCount() > 0 ? &v.LayerAt(0) : nullptr;
    if (!l || l->Kind() != rslkImage) return nullptr;
    auto* il = static_cast<TRSImageLayer*>(l);
    TRSBitmap* b = il->Bitmap();
    // The callers divide by these sizes when they work out scales, so a layer with a zero size is
    // refused here.
    return b && !b->IsEmpty() && il->Width() > 0 && il->Height() > 0 ? il : nullptr;
}

// A window point (the centre of the window pixel for whole numbers plus 0.5)
// in the pixels of the layer's picture, and back.
TRSDPoint WindowToPicture(const TRastrumView& v, const TRSImageLayer& l, double x, double y)
{
    // Two steps: the view's zoom and scroll lead from the window to the canvas, the layer's
    // placement from there to its picture.
    return RSCanvasToPicture(l, TRSDPoint{v.ScreenToBitmapX(x), v.ScreenToBitmapY(y)});
}

QPointF PictureToWindow(const TRastrumView& v, const TRSImageLayer& l, double x, double y)
{
    const TRSDPoint c = RSPictureToCanvas(l, TRSDPoint{x, y});
    return QPointF(v.BitmapToScreenX(c.X), v.BitmapToScreenY(c.Y));
}

// The window pixel under the mouse as a picture pixel; false outside the picture.
bool PicturePixel(const TRastrumView& v, const TRSImageLayer& l, int32_t x, int32_t y, int32_t& px, int32_t& py)
{
    const TRSDPoint p = WindowToPicture(v, l, x + 0.5, y + 0.5);
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
    // floor and not a plain cast: -0.3 must become -1, which is outside, and not 0, which would
    // hit the first column.
    px = RSTruncSat(std::floor(p.X));
    py = RSTruncSat(std::floor(p.Y));
    return px >= 0 && py >= 0 && px < l.Bitmap()->Width() && py < l.Bitmap()->Height();
}

// Which of the layer's picture pixels lie in the view's selection; empty
// (every pixel) without a selection.
TRSPixelFilter SelectionFilter(TRastrumView& v, const TRSImageLayer& l)
{
    if (!v.HasSelection()) return {};
    const TRSMask* mask = &v.SelectionMask();
    const TRSLayerFrame frame(l);
    // The mask is held by address and the layer's placement by value. The filter must not outlive
    // the view's mask, and it does not follow a layer that moves after it was made.
    return [mask, frame](int32_t x, int32_t y) {
        // The selection lies in canvas pixels, so the centre of each picture pixel is carried
        // there before the mask is asked.
        const TRSDPoint c = frame.ToCanvas(TRSDPoint{x + 0.5, y + 0.5});
        return mask->IsPointInside(RSTruncSat(std::floor(c.X)), RSTruncSat(std::floor(c.Y)));
    };
}

// The brush outline and the marks are drawn twice, white under black dashes,
// so that they show on any picture.
template <typename F>
void TwoTone(QPainter& p, F&& draw)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
    draw();
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    draw();
    p.restore();
}

} // namespace

// Takes a snapshot of the layer's placement, so that many points can be converted without working
// out the sine and cosine again. Later changes to the layer do not reach it.
TRSLayerFrame::TRSLayerFrame(const TRSImageLayer& l)
{
    const TRSBitmap* b = l.Bitmap();
    FW = b ? b->Width() : 0;
    FH = b ? b->Height() : 0;
    FX = l.PosX();
    FY = l.PosY();
    // Canvas pixels per picture pixel: a picture 200 wide shown 100 wide gives 0.5. Without a
    // picture the scale is 1, which keeps ToPicture from dividing by zero.
    FSx = FW > 0 ? l.Width() / FW : 1;
    FSy = FH > 0 ? l.Height() / FH : 1;
    // The turning centre is given as a fraction of the layer's size, so 0.5 is the middle.
    FCx = FX + l.Width() * l.RotateCenterX();
    FCy = FY + l.Height() * l.RotateCenterY();
    const double a = l.Rotate() * std::numbers::pi / 180;
    FCos = std::cos(a);
    FSin = std::sin(a);
    FFlip = l.Flip();
}

TRSDPoint TRSLayerFrame::ToPicture(TRSDPoint c) const
{
    // undo the turn (counter-clockwise on the canvas, y downward), then the
    // stretch and the mirroring
    const double dx = c.X - FCx, dy = c.Y - FCy;
    TRSDPoint p{(FCx + dx * FCos - dy * FSin - FX) / FSx, (FCy + dx * FSin + dy * FCos - FY) / FSy};
    // Mirroring works on pixel edges, not indexes: in a picture 10 wide the centre 0.5 goes to
    // 9.5, the centre of the last pixel. It is its own inverse, so ToCanvas uses the same two
    // lines, but before the stretch and the turn.
    if (FFlip == 0) p.X = FW - p.X;
    if (FFlip == 1) p.Y = FH - p.Y;
    return p;
}

TRSDPoint TRSLayerFrame::ToCanvas(TRSDPoint p) const
{
    if (FFlip == 0) p.X = FW - p.X;
    if (FFlip == 1) p.Y = FH - p.Y;
    const double dx = FX + p.X * FSx - FCx, dy = FY + p.Y * FSy - FCy;
    // At 90 degrees the cosine is 0 and the sine 1, so a point 1 to the right of the centre lands
    // 1 above it: counter-clockwise with y downward. ToPicture must stay the exact inverse of
    // this.
    return TRSDPoint{FCx + dx * FCos + dy * FSin, FCy - dx * FSin + dy * FCos};
}

TRSDPoint RSCanvasToPicture(const TRSImageLayer& layer, TRSDPoint canvas)
{
    // Builds the frame anew for one point; loops over many pixels should keep a TRSLayerFrame, as
    // SelectionFilter does.
    return TRSLayerFrame(layer).ToPicture(canvas);
}

TRSDPoint RSPictureToCanvas(const TRSImageLayer& layer, TRSDPoint picture)
{
    return TRSLayerFrame(layer).ToCanvas(picture);
}

// ================================================================ paint tools

TRSPaintToolInteraction::TRSPaintToolInteraction(
    TRastrumView& view, TRSStrokeKind kind, TRSUserInteractionEvent firstEvent)
    : TRSUserInteraction(view), FKind(kind), FFirstEvent(firstEvent)
{
}

void TRSPaintToolInteraction::SetBrushWidth(double v)
{
    // A value that is not finite leaves the old width. A running stroke has its own copy of the
    // brush, so the change shows from the next stroke on.
    if (std::isfinite(v)) FBrush.Width = std::clamp(v, 1.0, 10000.0);
}

void TRSPaintToolInteraction::SetBrushOpacity(double v)
{
    if (std::isfinite(v)) FBrush.Opacity = std::clamp(v, 0.0, 1.0);
}

void TRSPaintToolInteraction::SetEnabled(bool v)
{
    // Switching the tool off in the middle of a stroke keeps the paint and fires the end event, as
    // releasing the button would.
    if (!v && FStroke.Active()) Finish();
    TRSUserInteraction::SetEnabled(v);
}

TRSImageLayer* TRSPaintToolInteraction::StrokeLayer() const
{
    // the picture may have gone (a layer removed, a new file loaded) or
    // changed its size under the stroke
    TRSImageLayer* l = WorkLayer(FView);
    // WorkLayer follows the current layer, so choosing another image layer during a stroke also
    // gives null here and the stroke is dropped.
    return l == FLayer && l && l->Bitmap() == FPicture ? l : nullptr;
}

bool TRSPaintToolInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    TRSImageLayer* l = WorkLayer(FView);
    if (!l) return false;
    const TRSDPoint p = WindowToPicture(FView, *l, x + 0.5, y + 0.5);
    // A refused start still uses up the press: the clone tool has just set its source or has none
    // yet.
    if (!PrepareStroke(mods, p)) return true;
    if (!FStroke.Begin(*l->Bitmap(), FKind, FBrush, SelectionFilter(FView, *l))) return false;
    // Set before Paint, because StrokeLayer compares the working layer and its picture with these
    // two.
    FLayer = l;
    FPicture = l->Bitmap();
    FLast = p;
    // The four events of a paint tool follow one another from FFirstEvent: start, painting (+1),
    // end (+2) and cancel (+3). Their enum values must stay in that order.
    Fire(FFirstEvent, 0);
    // The first dab: FLast equals p, so Segment gets a line without length.
    Paint(p);
    return true;
}

void TRSPaintToolInteraction::Paint(TRSDPoint to)
{
    TRSImageLayer* l = StrokeLayer();
    if (!l) {
        // nothing left to paint on: the stroke is dropped
        FStroke.End();
        return;
    }
    const TRSRect r = FStroke.Segment(FLast, to);
    // Moves on even when nothing changed, so a path that leaves the picture and returns is joined
    // from where the mouse really was.
    FLast = to;
    if (!r.IsEmpty()) {
        l->Invalidate();
        FView.Invalidate();
    }
}

bool TRSPaintToolInteraction::MouseMove(Qt::KeyboardModifiers, int32_t x, int32_t y, bool buttonDown)
{
    FMouse = QPoint(x, y);
    FView.update(); // the brush outline follows the mouse
    if (!FStroke.Active()) return false;
    // The button is up but its release has not arrived: the move is used up without painting.
    if (!buttonDown) return true;
    if (TRSImageLayer* l = StrokeLayer()) {
        Paint(WindowToPicture(FView, *l, x + 0.5, y + 0.5));
        // Paint ends the stroke itself when the layer has gone, and then no painting event
        // follows.
        if (FStroke.Active()) Fire(TRSUserInteractionEvent(FFirstEvent + 1), 0);
    } else {
        FStroke.End();
    }
    return true;
}

void TRSPaintToolInteraction::Finish()
{
    TRSImageLayer* l = StrokeLayer();
    const bool changed = !FStroke.Changed().IsEmpty();
    FStroke.End();
    if (l && changed) {
        // the view learns of the new pixels; this tool is not reset by it
        TKeepOnChange keep(*this);
        l->Invalidate();
        FView.ImageChange(2);
        FView.Invalidate();
    }
    // Fired even if no pixel changed or the layer has gone, so that a start event gets its end.
    Fire(TRSUserInteractionEvent(FFirstEvent + 2), 0);
}

bool TRSPaintToolInteraction::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t, int32_t)
{
    if (button != Qt::LeftButton || !FStroke.Active()) return false;
    Finish();
    return true;
}

void TRSPaintToolInteraction::MouseLeave()
{
    // A negative x marks the mouse as outside; DrawWindow and the clone tool's DrawMarks test for
    // it.
    FMouse = QPoint(-1, -1);
    FView.update();
}

void TRSPaintToolInteraction::Key(int qtKey, Qt::KeyboardModifiers, bool down)
{
    if (down && qtKey == Qt::Key_Escape) Cancel();
}

bool TRSPaintToolInteraction::Apply()
{
    if (!FStroke.Active()) return false;
    Finish();
    return true;
}

void TRSPaintToolInteraction::Cancel()
{
    if (!FStroke.Active()) return;
    TRSImageLayer* l = StrokeLayer();
    // The old pixels are put back only while the picture is still the one the stroke began on.
    if (l)
        FStroke.Cancel();
    else
        FStroke.End();
    if (l) {
        l->Invalidate();
        FView.Invalidate();
    }
    Fire(TRSUserInteractionEvent(FFirstEvent + 3), 0);
}

void TRSPaintToolInteraction::Reset()
{
    // the picture may be another one now: the stroke is dropped, not undone
    FStroke.End();
    FLayer = nullptr;
    FPicture = nullptr;
}

void TRSPaintToolInteraction::DrawWindow(QPainter& p)
{
    if (!FEnabled) return;
    DrawMarks(p);
    TRSImageLayer* l = WorkLayer(FView);
    if (!l || FMouse.x() < 0) return;
    // the brush's size on the window, around the mouse
    const double rx = FBrush.Width / 2 * l->Width() / l->Bitmap()->Width() * FView.ZoomHorz() / 100;
    // The radius goes through both the layer's stretch and the zoom: width 10 on a layer shown at
    // half size with zoom 200 gives 5 * 0.5 * 2 = 5 window pixels. The axes are kept apart, since
    // they may be scaled differently.
    const double ry = FBrush.Width / 2 * l->Height() / l->Bitmap()->Height() * FView.ZoomVert() / 100;
    // Under 2 window pixels both ways, the outline is left out.
    if (rx < 2 && ry < 2) return;
    const QPointF c(FMouse.x() + 0.5, FMouse.y() + 0.5);
    TwoTone(p, [&] { p.drawEllipse(c, rx, ry); });
}

// ---------------------------------------------------------------- clone

void TRSCloneToolInteraction::SetSource(TRSDPoint picturePoint)
{
    if (!std::isfinite(picturePoint.X) || !std::isfinite(picturePoint.Y)) return;
    FSource = picturePoint;
    FHasSource = true;
    // The old offset belongs to the old source; the next stroke works out a new one from where it
    // starts.
    FHasOffset = false;
    FView.update();
}

bool TRSCloneToolInteraction::PrepareStroke(Qt::KeyboardModifiers mods, TRSDPoint start)
{
    // Control or Alt with the press picks the source and paints nothing.
    if (mods & (Qt::ControlModifier | Qt::AltModifier)) {
        SetSource(start);
        return false;
    }
    if (!FHasSource) return false;
    // The offset is fixed by the first stroke after a source was set and kept for later ones, so
    // separate strokes continue the same copy.
    if (!FHasOffset) {
        // Both points are floored first, so the offset is a whole number of pixels. Source (120.7,
        // 40.2) and start (20.1, 45.9) give 120 - 20 = 100 and 40 - 45 = -5.
        FBrush.CloneDX = RSRoundSat(std::floor(FSource.X) - std::floor(start.X));
        FBrush.CloneDY = RSRoundSat(std::floor(FSource.Y) - std::floor(start.Y));
        FHasOffset = true;
    }
    return true;
}

void TRSCloneToolInteraction::DrawMarks(QPainter& p)
{
    TRSImageLayer* l = WorkLayer(FView);
    if (!l || !FHasSource) return;
    // where the pixels come from: the source, or the brush plus the offset
    TRSDPoint s = FSource;
    // Once the offset is fixed the cross travels with the mouse; before that, or with the mouse
    // outside, it marks the chosen source.
    if (FHasOffset && FMouse.x() >= 0) {
        const TRSDPoint m = WindowToPicture(FView, *l, FMouse.x() + 0.5, FMouse.y() + 0.5);
        s = TRSDPoint{m.X + FBrush.CloneDX, m.Y + FBrush.CloneDY};
    }
    const QPointF c = PictureToWindow(FView, *l, s.X, s.Y);
    TwoTone(p, [&] {
        p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
        p.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
    });
}

// ================================================================ rotate

double TRSRotateToolInteraction::SweptAngle(int32_t x, int32_t y, Qt::KeyboardModifiers mods) const
{
    // counter-clockwise on the screen (y grows downward)
    auto dir = [&](QPointF p) {
        return std::atan2(-(p.y() - FCentre.y()), p.x() - FCentre.x()) * 180 / std::numbers::pi;
    };
    double a = dir(QPointF(x + 0.5, y + 0.5)) - dir(FPress);
    // The difference of two directions can jump by a full turn at the left side of the centre:
    // from 170 to -170 gives -340, which is really a turn of 20.
    if (a > 180) a -= 360;
    if (a <= -180) a += 360;
    // Shift snaps to steps of 15 degrees: 22.5 / 15 = 1.5 rounds to 2 and gives 30.
    if (mods & Qt::ShiftModifier) a = std::round(a / 15) * 15; // halves away from zero
    return a;
}

bool TRSRotateToolInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    // DoubleClick is not told the modifiers, so it reads those of the press kept here.
    FPressMods = mods;
    TRSImageLayer* l = WorkLayer(FView);
    if (!l) return false;
    const TRSBitmap* b = l->Bitmap();
    // The picture's middle on the window, taken through the layer's placement; both the angle and
    // the outline turn about it.
    FCentre = PictureToWindow(FView, *l, b->Width() / 2.0, b->Height() / 2.0);
    FPress = QPointF(x + 0.5, y + 0.5);
    FMouse = QPoint(x, y);
    FPressed = true;
    FStarted = false;
    FAngle = 0;
    return true;
}

bool TRSRotateToolInteraction::MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown)
{
    if (!FPressed) return false;
    if (!buttonDown) return true;
    FMouse = QPoint(x, y);
    // a press on the centre itself has no direction to turn from
    if (std::hypot(FPress.x() - FCentre.x(), FPress.y() - FCentre.y()) < 1) return true;
    const double a = SweptAngle(x, y, mods);
    // Nothing starts until the angle differs from 0, so a plain click, or the first half of a
    // double click, fires no rotate event.
    if (!FStarted && a != 0) {
        FStarted = true;
        Fire(rsiRotateStart, 0);
    }
    if (FStarted && a != FAngle) {
        FAngle = a;
        // The event carries whole degrees, while FAngle keeps the fraction for the outline and the
        // final turn.
        Fire(rsiRotating, RSRoundSat(FAngle));
    }
    FView.update();
    return true;
}

bool TRSRotateToolInteraction::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t, int32_t)
{
    if (button != Qt::LeftButton || !FPressed) return false;
    const double a = FAngle;
    const bool started = FStarted;
    // The drag is closed before the picture changes, so the repaint and any handler see no turn in
    // progress.
    FPressed = FStarted = false;
    FAngle = 0;
    FView.update();
    // Only here are the pixels turned; during the drag just the outline moves. The end event is
    // fired only if the turn succeeded.
    if (started && a != 0 && RotatePicture(a)) Fire(rsiRotateEnd, RSRoundSat(a));
    return true;
}

bool TRSRotateToolInteraction::RotatePicture(double degrees)
{
    TRSImageLayer* l = WorkLayer(FView);
    if (!l || !std::isfinite(degrees)) return false;
    TRSBitmap* b = l->Bitmap();
    const double w0 = b->Width(), h0 = b->Height();
    // Centre and scale must be read before Rotate, which can change the bitmap's size.
    const double cx = l->PosX() + l->Width() / 2, cy = l->PosY() + l->Height() / 2;
    const double sx = l->Width() / w0, sy = l->Height() / h0;
    // A layer without a stored size is not given one here; only its position is corrected below.
    const bool ownSize = l->StoredWidth() == 0 && l->StoredHeight() == 0;
    if (!b->Rotate(degrees, FQuality, FBackground)) return false;
    if (l != &FView.LayerAt(0)) {
        // an upper layer turns about its centre at the scale it had
        if (!ownSize) {
            l->SetWidth(b->Width() * sx);
            l->SetHeight(b->Height() * sy);
        }
        // A 400 x 200 picture shown 200 x 100 at (50, 50) has its centre at (150, 100) and scale
        // 0.5. If the turned picture is 200 x 400, the layer becomes 100 x 200 and moves to (100,
        // 0), with the same centre.
        l->SetPosX(cx - b->Width() * sx / 2);
        l->SetPosY(cy - b->Height() * sy / 2);
    }
    // Holds off this tool's own reset while the view is told of the new picture.
    TKeepOnChange keep(*this);
    l->Invalidate();
    FView.ImageChange(2);
    FView.Update();
    return true;
}

void TRSRotateToolInteraction::Flip(bool horizontal)
{
    TRSImageLayer* l = WorkLayer(FView);
    if (!l) return;
    // Mirrors the pixels themselves; the layer's own Flip setting is not touched.
    l->Bitmap()->Flip(horizontal ? TRSBitmap::fdHorizontal : TRSBitmap::fdVertical);
    TKeepOnChange keep(*this);
    l->Invalidate();
    FView.ImageChange(2);
    FView.Invalidate();
    Fire(rsiFlipped, horizontal ? 0 : 1);
}

bool TRSRotateToolInteraction::DoubleClick(int32_t, int32_t)
{
    if (!WorkLayer(FView)) return false;
    // Mirrors left to right, or top to bottom when Shift was held at the press.
    Flip(!(FPressMods & Qt::ShiftModifier));
    return true;
}

void TRSRotateToolInteraction::Key(int qtKey, Qt::KeyboardModifiers, bool down)
{
    if (down && qtKey == Qt::Key_Escape) Cancel();
}

void TRSRotateToolInteraction::Cancel()
{
    if (!FPressed) return;
    // Read before Reset clears it. A press that never became a turn is dropped without an event.
    const bool started = FStarted;
    Reset();
    FView.update();
    if (started) Fire(rsiRotateCanceled, 0);
}

void TRSRotateToolInteraction::Reset()
{
    FPressed = FStarted = false;
    FAngle = 0;
}

void TRSRotateToolInteraction::DrawWindow(QPainter& p)
{
    if (!FEnabled || !FStarted) return;
    TRSImageLayer* l = WorkLayer(FView);
    if (!l) return;
    // the picture's outline turned about its centre, and the arm to the mouse
    const TRSBitmap* b = l->Bitmap();
    const double w = b->Width(), h = b->Height();
    QTransform t;
    t.translate(FCentre.x(), FCentre.y());
    // QTransform turns clockwise for positive angles with y downward, hence the minus. The steps
    // apply to a point from last to first: centre to the origin, turn, and back.
    t.rotate(-FAngle);
    t.translate(-FCentre.x(), -FCentre.y());
    QPolygonF outline;
    for (const auto& [px, py] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}})
        outline << t.map(PictureToWindow(FView, *l, px, py));
    TwoTone(p, [&] {
        p.drawPolygon(outline);
        p.drawLine(FCentre, QPointF(FMouse) + QPointF(0.5, 0.5));
    });
}

// ================================================================ fill and picker

bool TRSFillToolInteraction::ColorAt(int32_t x, int32_t y, TColor& color) const
{
    TRSImageLayer* l = WorkLayer(FView);
    int32_t px, py;
    // Outside the picture color is left unset, so callers must check the result before they use
    // it.
    if (!l || !PicturePixel(FView, *l, x, y, px, py)) return false;
    // Reads the working layer's own picture, not the mix of layers seen on the window.
    color = RSTRGBToColor(l->Bitmap()->Pixels(px, py));
    return true;
}

bool TRSFillToolInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    if (FMode == rsfmPicker) {
        TColor c;
        // A click beside the picture is used up, but the picker stays on for another try.
        if (!ColorAt(x, y, c)) return true;
        FPicked = c;
        Fire(rsiColorPickerClick, c);
        // the picker is done: the tools that were on before it come back
        // (after this press has left the view's handlers)
        TRastrumView* v = &FView;
        // The lambda holds only the view, not this tool, and with v as the context the call is
        // dropped if the view is destroyed first.
        QTimer::singleShot(0, v, [v] { v->EndColorPicker(); });
        return true;
    }
    TRSImageLayer* l = WorkLayer(FView);
    int32_t px, py;
    if (!l || !PicturePixel(FView, *l, x, y, px, py)) return true;
    TRSBitmap& b = *l->Bitmap();
    const TRSPixelFilter allowed = SelectionFilter(FView, *l);
    // A click on an unselected pixel fills nothing, even where its colour region reaches into the
    // selection.
    if (allowed && !allowed(px, py)) return true;
    // The filter limits which pixels change, not how the region grows: it can pass through
    // unselected pixels and come out in another part of the selection.
    const int64_t n = FMode == rsfmAlpha ? RSFloodFillAlpha(b, px, py, FTolerance, FAlpha, allowed)
                                         : RSFloodFill(b, px, py, FTolerance, FColor, allowed);
    if (n > 0) {
        TKeepOnChange keep(*this);
        l->Invalidate();
        FView.ImageChange(2);
        FView.Invalidate();
    }
    // Fired with 0 as well, when the fill changed nothing; a count beyond int32_t is reported as
    // INT32_MAX.
    Fire(FMode == rsfmAlpha ? rsiAlphaFill : rsiColorFill, int32_t(std::min<int64_t>(n, INT32_MAX)));
    return true;
}

bool TRSFillToolInteraction::MouseMove(Qt::KeyboardModifiers, int32_t x, int32_t y, bool buttonDown)
{
    if (FMode != rsfmPicker || buttonDown) return false;
    TColor c;
    if (!ColorAt(x, y, c)) return false;
    FPicked = c;
    Fire(rsiColorPickerHover, c);
    // The move is passed on even after a colour was read, since hovering only watches.
    return false;
}
