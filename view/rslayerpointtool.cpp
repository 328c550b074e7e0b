// The layer-point tool: click-made lines, polylines and angles, freehand
// polylines, measuring with temporary layers, and point editing.
#include "view/rslayerpointtool.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "view/rsmeasure.h"

namespace {

// The catch range in window pixels, at least 3 whatever the setting: a setting of 1 gives 3, a
// setting of 8 gives 8.
int32_t Tolerance()
{
    return std::max(3, RSGlobalSettings().ClickTolerance());
}

// Projects p onto the segment and clamps the position t to 0..1, so beyond an end the distance is
// that to the end itself. For a = (0,0), b = (10,0), p = (13,4), t is 1.3, clamped to 1, and the
// result is 5. A segment of no length has t = 0 and gives the distance to a.
double SegmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF v = b - a;
    const double len2 = QPointF::dotProduct(v, v);
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, v) / len2, 0.0, 1.0) : 0;
    const QPointF f = a + t * v - p;
    return std::hypot(f.x(), f.y());
}

TRSPoint Rounded(TRSDPoint p)
{
    return TRSPoint{RSRoundSat(p.X), RSRoundSat(p.Y)};
}

} // namespace

void TRSLayerPointsInteraction::SetMode(TRSPointToolMode v)
{
    if (FMode == v) return;
    // This has to come before the new mode is set: Cancel asks Measuring(), which must still
    // answer for the mode the layer was begun in.
    if (Creating()) Cancel();
    FMode = v;
}

void TRSLayerPointsInteraction::SetEditPoints(bool v)
{
    if (FEdit == v) return;
    FEdit = v;
    // The indices mean nothing once editing is switched, so both a running drag and the selection
    // are dropped.
    FDrag = FSelected = -1;
    FView.update();
}

TRSLayerKind TRSLayerPointsInteraction::KindOfMode() const
{
    switch (FMode) {
    case rsptClickLine:
    case rsptMeasureLength:
        return rslkLine;
    case rsptClickAngle:
    case rsptMeasureAngle:
        return rslkAngle;
    default:
        return rslkPolyline;
    }
}

TRSDPoint TRSLayerPointsInteraction::Bitmap(int32_t x, int32_t y) const
{
    return TRSDPoint{FView.ScreenToBitmapX(double(x)), FView.ScreenToBitmapY(double(y))};
}

// ---------------------------------------------------------------- points of the current layer

std::vector<TRSDPoint> TRSLayerPointsInteraction::EditablePoints() const
{
    const TRSLayer* l = FView.CurrentLayerObject();
    // A locked or unselected layer, and the layer this tool is just making, have no points to
    // edit. Callers take the empty list as that answer and need no checks of their own.
    if (!l || l->Locked() || !l->Selected() || FView.CurrentLayer() == FNewLayer) return {};
    switch (l->Kind()) {
    case rslkLine: {
        const auto& line = static_cast<const TRSLineLayer&>(*l);
        return {line.StartPoint(), line.EndPoint()};
    }
    case rslkPolyline: {
        const auto& pl = static_cast<const TRSPolylineLayer&>(*l);
        std::vector<TRSDPoint> r;
        for (int k = 0; k < pl.PointCount(); ++k) r.push_back(pl.BitmapPoint(k));
        return r;
    }
    case rslkAngle: {
        std::vector<TRSDPoint> r;
        for (const TRSPoint& p : static_cast<const TRSAngleLayer&>(*l).AnglePoints())
            r.push_back(TRSDPoint{double(p.X), double(p.Y)});
        return r;
    }
    default:
        return {};
    }
}

// Changes one point by reading the whole list, replacing the entry and writing all points back.
// The range check also covers a layer that became locked or unselected during a drag, since its
// list is then empty. Angle layers get whole pixels, the other two kinds keep fractions.
void TRSLayerPointsInteraction::SetEditablePoint(int32_t index, TRSDPoint p)
{
    TRSLayer* l = FView.CurrentLayerObject();
    std::vector<TRSDPoint> pts = EditablePoints();
    if (!l || index < 0 || index >= int32_t(pts.size())) return;
    pts[size_t(index)] = p;
    if (l->Kind() == rslkLine)
        static_cast<TRSLineLayer*>(l)->SetPoints(pts[0], pts[1]);
    else if (l->Kind() == rslkPolyline)
        static_cast<TRSPolylineLayer*>(l)->SetBitmapPoints(pts);
    else if (l->Kind() == rslkAngle)
        static_cast<TRSAngleLayer*>(l)->SetAnglePoints({Rounded(pts[0]), Rounded(pts[1]), Rounded(pts[2])});
}

// Compares in window pixels, so the catch range is the same at any zoom. A point counts when both
// offsets are within the tolerance, a square rather than a circle: with a tolerance of 3, an
// offset of (3,3) still hits. Of several hits the nearest wins, and on a tie the one with the
// lower index.
int32_t TRSLayerPointsInteraction::PointAt(int32_t x, int32_t y) const
{
    const std::vector<TRSDPoint> pts = EditablePoints();
    const int32_t tol = Tolerance();
    int32_t best = -1;
    double bestD = 1e300;
    for (size_t k = 0; k < pts.size(); ++k) {
        const double dx = FView.BitmapToScreenX(pts[k].X) - x, dy = FView.BitmapToScreenY(pts[k].Y) - y;
        if (std::abs(dx) > tol || std::abs(dy) > tol) continue;
        if (std::hypot(dx, dy) < bestD) bestD = std::hypot(dx, dy), best = int32_t(k);
    }
    return best;
}

// ---------------------------------------------------------------- making a layer

void TRSLayerPointsInteraction::Begin(TRSDPoint p, int32_t x, int32_t y)
{
    // Read before the insertion, so that RemoveNew can go back to the layer the user was on.
    FReturnLayer = FView.CurrentLayer();
    FPoints = {p};
    // The first point is both fixed and floating, so the layer starts with no extent until the
    // mouse moves.
    FFloat = p;
    const TRSLayerKind kind = KindOfMode();
    // the insertion and its notices do not reset this tool
    TKeepOnChange keep(*this);
    FNewLayer = FView.InsertLayer(
        FView.LayerCount(), kind, true, true, false, true, nullptr, 1, 1, RSRoundSat(p.X), RSRoundSat(p.Y));
    TRSLayer& l = FView.LayerAt(FNewLayer);
    if (Measuring()) {
        // a measuring layer: red, showing its measurement
        l.SetRulerMode(1);
        l.SetRulerUnits(RSGlobalSettings().DefaultMeasureUnit());
        const TColor red = RSRGBToColor(255, 0, 0);
        if (kind == rslkLine) {
            auto& line = static_cast<TRSLineLayer&>(l);
            line.SetLineColor(red);
            line.SetLabelColor(red);
        } else {
            l.SetBorderColor(red);
            if (kind == rslkPolyline) l.SetFillColor(clNone);
        }
    } else {
        // Only a layer that is meant to stay is announced as new; a measuring layer is taken away
        // again by Finish or Cancel.
        FView.FireNewLayer(FNewLayer, kind);
        FView.NotifyLayer(FNewLayer, rslNewLayer);
    }
    Fire(rsiLayerPointsStart, FNewLayer);
    // This also takes the first measurement, which reads the ruler units set above, so it has to
    // come after them.
    Place(x, y);
}

void TRSLayerPointsInteraction::Place(int32_t x, int32_t y)
{
    // The index is checked against the layer count because layers may have been removed since
    // Begin.
    if (FNewLayer < 0 || FNewLayer >= FView.LayerCount()) return;
    TRSLayer& l = FView.LayerAt(FNewLayer);
    std::vector<TRSDPoint> pts = FPoints;
    // The floating point is the provisional end of what is being clicked. Freehand drawing has
    // none, because MouseMove adds its points to the fixed ones directly.
    if (FMode != rsptDrawPolyline) pts.push_back(FFloat);
    TKeepOnChange keep(*this);
    if (l.Kind() == rslkLine) {
        static_cast<TRSLineLayer&>(l).SetPoints(pts[0], pts[std::min<size_t>(1, pts.size() - 1)]);
    } else if (l.Kind() == rslkPolyline) {
        static_cast<TRSPolylineLayer&>(l).SetBitmapPoints(pts);
    } else if (l.Kind() == rslkAngle) {
        // With only two points the second arm end is put on the vertex, so the layer has its three
        // points from the start.
        const TRSDPoint v = pts[std::min<size_t>(1, pts.size() - 1)];
        const TRSDPoint b = pts.size() > 2 ? pts[2] : v;
        static_cast<TRSAngleLayer&>(l).SetAnglePoints({Rounded(pts[0]), Rounded(v), Rounded(b)});
    }
    // Measuring follows the writing of the points, because the angle is read back from the layer.
    if (Measuring()) Measure(x, y);
    FView.Invalidate();
}

void TRSLayerPointsInteraction::Measure(int32_t x, int32_t y)
{
    TRSLayer& l = FView.LayerAt(FNewLayer);
    std::vector<TRSDPoint> pts = FPoints;
    if (FMode != rsptDrawPolyline) pts.push_back(FFloat);
    const bool angle = FMode == rsptMeasureAngle;
    const TRSMeasureType type = angle ? rsmAngle : FMode == rsptMeasurePath ? rsmPath : rsmLength;
    if (FMode == rsptMeasureLength) pts.resize(std::min<size_t>(pts.size(), 2));
    // the value in pixels (or degrees); the units the text is in may change
    const double value = angle ? static_cast<TRSAngleLayer&>(l).AngleValue() : RSMeasureLength(pts, rsuPixels, 0, 0);
    TRSUnits units = l.RulerUnits();
    // The handler sees the value in pixels or degrees and the units of the layer. Whatever units
    // hold afterwards are stored in the layer, and the length is computed anew in them for the
    // text, while FValue stays in pixels.
    if (FView.OnMeasure) FView.OnMeasure(&FView, type, units, value, FNewLayer);
    l.SetRulerUnits(units);
    // Without an I/O object the resolution is 0, which RSMeasureLength replaces by the default
    // dpi.
    const double dpiX = FView.HasIO() ? FView.IO().Params().DpiX() : 0;
    const double dpiY = FView.HasIO() ? FView.IO().Params().DpiY() : 0;
    FValue = value;
    FText = angle ? RSAngleText(value) : RSMeasureText(RSMeasureLength(pts, units, dpiX, dpiY), units, false);
    if (l.Kind() == rslkLine) static_cast<TRSLineLayer&>(l).SetLabelText(FText);
    FView.SetInteractionHint(FText, "", 800, x, y, false);
    Fire(rsiMeasuringLength, int32_t(type));
}

bool TRSLayerPointsInteraction::NearFirst(int32_t x, int32_t y) const
{
    if (FPoints.empty()) return false;
    const int32_t tol = Tolerance();
    return std::abs(FView.BitmapToScreenX(FPoints[0].X) - x) <= tol &&
        std::abs(FView.BitmapToScreenY(FPoints[0].Y) - y) <= tol;
}

// Ends the layer with the fixed points only and returns true when it was completed or measured.
// With too few points it cancels instead and returns false.
bool TRSLayerPointsInteraction::Finish()
{
    if (!Creating()) return false;
    // the point under the mouse is not one of a clicked polyline's points
    std::vector<TRSDPoint> pts = FPoints;
    const TRSLayerKind kind = KindOfMode();
    bool enough;
    // An angle needs exactly three points, the others at least two. A line whose two clicks hit
    // the same bitmap point has no length and is cancelled.
    if (kind == rslkAngle)
        enough = pts.size() == 3;
    else
        enough = pts.size() >= 2 && !(kind == rslkLine && pts[0] == pts[1]);
    if (!enough) {
        Cancel();
        return false;
    }
    FFloat = pts.back();
    // Place appends FFloat to the fixed points, so the last one moves there for the call. With A,
    // B, C fixed, FPoints becomes A, B and FFloat is C; Place writes A, B, C and the mouse
    // position is left out. Without this step C would be written twice.
    if (FMode != rsptDrawPolyline) FPoints.pop_back(); // the last fixed point is the one Place adds
    const QPoint m(FView.BitmapToScreenX(pts.back().X), FView.BitmapToScreenY(pts.back().Y));
    Place(m.x(), m.y());
    FPoints = pts;
    if (Measuring()) {
        // The layer goes, but FValue and FText keep the result for MeasuredValue and MeasuredText.
        RemoveNew();
        return true;
    }
    const int32_t index = FNewLayer;
    // The creating state ends before the notices go out, so a handler that asks Creating() or
    // Busy() gets false. The index is kept in a local for them.
    FNewLayer = -1;
    FPoints.clear();
    FPressed = false;
    FView.ClearInteractionHint();
    FView.Update();
    FView.NotifyLayer(index, rslCreated);
    Fire(rsiLayerPointsCreated, index);
    return true;
}

void TRSLayerPointsInteraction::RemoveNew()
{
    // Guards the removal and the change of the current layer below in the same way as the
    // insertion in Begin.
    TKeepOnChange keep(*this);
    if (FNewLayer >= 0 && FNewLayer < FView.LayerCount()) FView.RemoveLayer(FNewLayer, false, true, true, false);
    FNewLayer = -1;
    FPoints.clear();
    FPressed = false;
    // the layer that was current before is current again
    const int32_t target = std::clamp(FReturnLayer, 0, FView.LayerCount() - 1);
    if (FView.SetCurrentLayer(target, true, true, false)) FView.NotifyLayer(target, rslSelected);
    FView.ClearInteractionHint();
    FView.Invalidate();
}

// ---------------------------------------------------------------- mouse

bool TRSLayerPointsInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    // Existing points are tried before the mode is looked at, so a press on a handle drags it even
    // when a making mode is set. A press beside them only clears the selection and goes on to the
    // mode.
    if (FEdit && !Creating()) {
        const int32_t k = PointAt(x, y);
        if (k >= 0) {
            FDrag = FSelected = k;
            FPointMoved = false;
            Fire(rsiLayerPointsStart, FView.CurrentLayer());
            FView.update();
            return true;
        }
        if (FSelected >= 0) {
            FSelected = -1;
            FView.update();
        }
    }
    if (FMode == rsptNone) return false;
    FPressed = true;
    FDragged = false;
    FPress = QPoint(x, y);
    const TRSDPoint p = Bitmap(x, y);
    // The first press begins the layer in every mode; the switch below handles only the later
    // ones.
    if (!Creating()) {
        Begin(p, x, y);
        return true;
    }
    switch (FMode) {
    case rsptClickLine:
    case rsptMeasureLength:
        // Both ends are now fixed, and Finish decides whether they are far enough apart to make a
        // line.
        FPoints.push_back(p);
        Finish();
        break;
    case rsptClickPolyline:
    case rsptMeasurePath:
        if (FPoints.size() >= 2 && NearFirst(x, y)) {
            // a click on the first point closes the polyline
            if (FNewLayer >= 0) static_cast<TRSPolylineLayer&>(FView.LayerAt(FNewLayer)).SetPolylineClosed(true);
            Finish();
        } else if (!(p == FPoints.back())) {
            // Reached only when the click differs from the last point, so a repeated click adds no
            // segment of zero length.
            FPoints.push_back(p);
            FFloat = p;
            if (!Measuring()) FView.NotifyLayer(FNewLayer, rslAddedPoint);
            Fire(rsiLayerPointAdded, FNewLayer);
            Place(x, y);
        }
        break;
    case rsptClickAngle:
    case rsptMeasureAngle:
        FPoints.push_back(p);
        FFloat = p;
        // The order of the points is arm end, vertex, arm end; after the second the layer is only
        // redrawn, and the third completes it.
        if (FPoints.size() >= 3)
            Finish();
        else
            Place(x, y);
        break;
    default:
        break;
    }
    return true;
}

bool TRSLayerPointsInteraction::MouseMove(Qt::KeyboardModifiers, int32_t x, int32_t y, bool buttonDown)
{
    if (FDrag >= 0) {
        // A drag ends in MouseUp, so a move without the button is swallowed and changes nothing.
        if (!buttonDown) return true;
        // The point is written at every move, and rslMovedPoint goes out each time;
        // rslEditedPoints follows once, on release.
        SetEditablePoint(FDrag, Bitmap(x, y));
        FPointMoved = true;
        FView.NotifyLayer(FView.CurrentLayer(), rslMovedPoint);
        Fire(rsiLayerPointMoving, FView.CurrentLayer());
        FView.Invalidate();
        return true;
    }
    if (!Creating()) return false;
    const int32_t tol = Tolerance();
    // Once set, the flag stays until the next press, so a drag that comes back to its start still
    // counts as a drag.
    if (buttonDown && FPressed && (std::abs(x - FPress.x()) > tol || std::abs(y - FPress.y()) > tol)) FDragged = true;
    FFloat = Bitmap(x, y);
    if (FMode == rsptDrawPolyline) {
        if (!buttonDown) return true;
        const TRSDPoint last = FPoints.back();
        // A freehand point is added only when it lies 2 or more window pixels from the last one in
        // x or y, which keeps the list short. After (100,100) the position (101,101) is dropped
        // and (102,100) is taken.
        if (std::abs(FView.BitmapToScreenX(last.X) - x) >= 2 || std::abs(FView.BitmapToScreenY(last.Y) - y) >= 2) {
            FPoints.push_back(FFloat);
            Fire(rsiLayerPointAdded, FNewLayer);
        }
    }
    Place(x, y);
    if (!Measuring()) Fire(rsiLayerPointMoving, FNewLayer);
    return true;
}

bool TRSLayerPointsInteraction::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t x, int32_t y)
{
    if (button != Qt::LeftButton) return false;
    if (FDrag >= 0) {
        // Cleared before the notices, so Busy() no longer reports a drag to their handlers. The
        // point stays selected, and a press without any move reports no edit.
        FDrag = -1;
        if (FPointMoved) {
            FView.NotifyLayer(FView.CurrentLayer(), rslEditedPoints);
            Fire(rsiLayerPointsEdited, FView.CurrentLayer());
        }
        return true;
    }
    // A release whose press did not come here is swallowed while a layer is being made and passed
    // on otherwise.
    if (!FPressed) return Creating();
    FPressed = false;
    if (!Creating()) return true;
    // Releasing the button always ends a freehand polyline; if only the first point was taken,
    // Finish cancels it. A line ends here only after a real drag, while a plain click leaves it
    // waiting for the second click.
    if (FMode == rsptDrawPolyline) {
        Finish();
    } else if ((FMode == rsptClickLine || FMode == rsptMeasureLength) && FDragged && FPoints.size() == 1) {
        // a drag makes the line at once
        FPoints.push_back(Bitmap(x, y));
        Finish();
    }
    return true;
}

bool TRSLayerPointsInteraction::DoubleClick(int32_t x, int32_t y)
{
    if (Creating()) {
        // The double click adds no point of its own; the polyline ends with those already fixed.
        // In the other making modes it is swallowed.
        if (FMode == rsptClickPolyline || FMode == rsptMeasurePath) Finish();
        return true;
    }
    if (!FEdit) return false;
    TRSLayer* l = FView.CurrentLayerObject();
    const std::vector<TRSDPoint> pts = EditablePoints();
    if (!l || l->Kind() != rslkPolyline || pts.size() < 2) return false;
    // a new point on the segment under the mouse
    const QPointF m(x, y);
    auto w = [&](TRSDPoint p) { return QPointF(FView.BitmapToScreenX(p.X), FView.BitmapToScreenY(p.Y)); };
    const bool closed = static_cast<TRSPolylineLayer*>(l)->PolylineClosed();
    // A closed polyline has one more segment, from the last point to the first. Three points give
    // k = 0 and 1 when open, and also k = 2 when closed, where b wraps round to point 0.
    for (size_t k = 0; k + 1 < pts.size() + (closed ? 1 : 0); ++k) {
        const TRSDPoint a = pts[k], b = pts[(k + 1) % pts.size()];
        // The first segment within the tolerance is taken, even if a later one is nearer.
        if (SegmentDistance(m, w(a), w(b)) > Tolerance()) continue;
        std::vector<TRSDPoint> np = pts;
        // The new point goes between the two ends of the segment; for the closing segment that is
        // the end of the list. The selection then moves to it.
        np.insert(np.begin() + std::ptrdiff_t(k + 1), Bitmap(x, y));
        static_cast<TRSPolylineLayer*>(l)->SetBitmapPoints(np);
        FSelected = int32_t(k + 1);
        FView.NotifyLayer(FView.CurrentLayer(), rslAddedPoint);
        Fire(rsiLayerPointAdded, FView.CurrentLayer());
        FView.Invalidate();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- keys and slots

void TRSLayerPointsInteraction::Key(int qtKey, Qt::KeyboardModifiers, bool down)
{
    if (!down) return;
    if (Creating()) {
        if (qtKey == Qt::Key_Escape) {
            Cancel();
        } else if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) {
            Finish();
        } else if (qtKey == Qt::Key_Backspace && FMode != rsptDrawPolyline && FPoints.size() > 1) {
            // The first point cannot be taken back this way; Escape drops the whole layer.
            FPoints.pop_back();
            Fire(rsiLayerPointRemoved, FNewLayer);
            // A key brings no mouse position, so the floating point's place in the window serves
            // for the measuring hint.
            const QPoint m(FView.BitmapToScreenX(FFloat.X), FView.BitmapToScreenY(FFloat.Y));
            Place(m.x(), m.y());
        }
        return;
    }
    // The first Escape only clears the selected point.
    if (qtKey == Qt::Key_Escape && FSelected >= 0) {
        FSelected = -1;
        FView.update();
        return;
    }
    TRSLayer* l = FView.CurrentLayerObject();
    if (qtKey == Qt::Key_Delete && FSelected >= 0 && l && l->Kind() == rslkPolyline) {
        // This list is empty for a locked or unselected layer, and the size check below then turns
        // the key away.
        std::vector<TRSDPoint> pts = EditablePoints();
        // a polyline keeps two points; the point stays selected, so the
        // layer itself is not deleted by the same key
        if (FSelected >= int32_t(pts.size()) || pts.size() <= 2) return;
        pts.erase(pts.begin() + FSelected);
        static_cast<TRSPolylineLayer*>(l)->SetBitmapPoints(pts);
        // The selection moves to the point before: deleting point 2 selects 1, deleting point 0
        // keeps 0. Pressing Delete again thus goes on along the polyline.
        FSelected = std::max(0, FSelected - 1);
        FView.NotifyLayer(FView.CurrentLayer(), rslEditedPoints);
        Fire(rsiLayerPointRemoved, FView.CurrentLayer());
        FView.Invalidate();
    }
}

bool TRSLayerPointsInteraction::Apply()
{
    return Finish();
}

void TRSLayerPointsInteraction::Cancel()
{
    // A point drag just stops: the moves are already written to the layer and are not taken back.
    FDrag = -1;
    if (!Creating()) return;
    // Only a layer that was meant to stay reports its cancelling; a dropped measurement goes
    // without that notice.
    const bool measuring = Measuring();
    RemoveNew();
    if (!measuring) Fire(rsiLayerPointsCanceled, 0);
}

// Beyond Cancel this also forgets the selected point, but the mode and the edit switch stay as
// they are.
void TRSLayerPointsInteraction::Reset()
{
    Cancel();
    FSelected = -1;
    FPressed = false;
}

void TRSLayerPointsInteraction::DrawWindow(QPainter& p)
{
    if (!FEnabled || !FEdit || Creating()) return;
    const std::vector<TRSDPoint> pts = EditablePoints();
    p.save();
    p.setPen(Qt::black);
    for (size_t k = 0; k < pts.size(); ++k) {
        const QPoint c(FView.BitmapToScreenX(pts[k].X), FView.BitmapToScreenY(pts[k].Y));
        p.setBrush(int32_t(k) == FSelected ? Qt::black : Qt::white);
        // The handle is 7 window pixels wide at any zoom, with the point in the middle: a centre
        // at 50 covers 47 to 53.
        p.drawRect(QRect(c - QPoint(3, 3), QSize(7, 7)));
    }
    p.restore();
}
