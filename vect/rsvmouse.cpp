// TRastrumVect: the object tools. Creating objects by dragging or clicking,
// selecting (click, Shift, rubber band), moving and resizing through grips,
// polyline vertex editing, the measuring tools and hint, the cursors and
// the keys of the object view.
#include "vect/rsvmouse.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsmask.h"
#include "layers/rscanvas.h"
#include "vect/rstextc.h"
#include "view/rscursors.h"
#include "vect/rsvect.h"
#include "vect/rsvgeometry.h"
#include "vect/rsvpaint.h"

namespace {

// The tools in the order a newly added one is looked for.
constexpr TRSMouseInteractVtItems ToolOrder[] = {miArea, miLineLen, miPutLine, miPutLineLabel, miPutBox, miPutEllipse,
    miPutBitmap, miPutText, miPutMemo, miObjectSelect, miDragLen, miPutRuler, miPutPolyLine, miPutAngle,
    miPutExtendedObject, miEditPolyline};

// The kind a drag-creating tool makes (0 for the others).
TRSVObjectKind DragKind(int tool)
{
    switch (tool) {
    case miPutLine:
    // Measuring by dragging borrows the line kind for its preview. FMs.DragLen then tells
    // CreateDragged to report a length instead of making an object.
    case miDragLen:
        return okLine;
    case miPutBox:
        return okBox;
    case miPutEllipse:
        return okEllipse;
    case miPutBitmap:
        return okBitmap;
    case miPutText:
        return okText;
    case miPutMemo:
        return okMemo;
    case miPutRuler:
        return okRuler;
    case miPutLineLabel:
        return okLineLabel;
    case miPutExtendedObject:
        return okExtended;
    default:
        return okNone;
    }
}

// For these kinds X1, Y1 and X2, Y2 are two ends, not the corners of a box. They snap to straight
// or diagonal directions, and NormaliseMoved must not reorder their coordinates.
bool IsLineKind(TRSVObjectKind k)
{
    return k == okLine || k == okRuler || k == okLineLabel;
}

// Zero counts as positive, so a constrained drag straight down still grows to the right: dx = 0,
// dy = 40 gives an end at start + (40, 40).
int32_t Sign(int64_t v)
{
    return v < 0 ? -1 : 1;
}

} // namespace

// ---------------------------------------------------------------- overlay and cursors

int32_t RSVGripCursor(int32_t grip)
{
    // Grip codes are shared by GripAt, ResizeOne and UpdateCursor: 1 moves X1 and Y1, 2 moves X2
    // and Y2, 4 and 5 the two mixed corners, 6 to 9 a single edge, 3 the whole object, and 10 to
    // 12 the points of an angle. 13 to 15 occur only as cursors of the vertex tool: move, insert
    // and remove.
    switch (grip) {
    case 1:
    case 2:
        return RSCursorSizeNWSE;
    case 4:
    case 5:
    case 10:
    case 11:
    case 12:
        return RSCursorSizeNESW;
    case 6:
    case 7:
        return RSCursorSizeWE;
    case 8:
    case 9:
        return RSCursorSizeNS;
    case 3:
    case 13:
        return RSCursorMove;
    case 14:
        return RSCursorAdd;
    case 15:
        return RSCursorRemove;
    default:
        return 0;
    }
}

// Unites the rectangles of whatever is showing. A null QRect adds nothing to a union, so an idle
// overlay gives a null result. Each part is normalised first because a drag may run left or
// upwards.
QRect TRSVOverlay::Bounds() const
{
    QRect r;
    if (Shape != None) r = QRect(A, B).normalized().adjusted(-2, -2, 2, 2);
    if (Band) r |= BandRect.normalized().adjusted(-1, -1, 1, 1);
    if (RubberLine) r |= QRect(LineFrom, LineTo).normalized().adjusted(-1, -1, 1, 1);
    return r;
}

void TRSVOverlay::DrawWindow(QPainter& p)
{
    // Inverted pixels, as the preview pen draws them.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // This mode inverts the pixels beneath and ignores the pen's colour; the black pen is there
    // only to give the outline its shape and width.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    const QRect r = QRect(A, B).normalized();
    switch (Shape) {
    case Line:
        p.drawLine(A, B);
        break;
    case Rect:
        p.drawRect(r);
        break;
    case Ellipse:
        p.drawEllipse(r);
        break;
    case Ruler: {
        p.drawLine(A, B);
        // Ticks across both ends.
        const double dx = B.x() - A.x(), dy = B.y() - A.y(), len = std::hypot(dx, dy);
        // Two ends on the same pixel have no direction, and the division below would fail.
        // Otherwise n is the unit normal times 6: for B - A = (30, 40) the length is 50 and n =
        // (-4.8, 3.6), so each tick is 12 pixels long, centred on its end.
        if (len > 0) {
            const QPointF n(-dy / len * 6, dx / len * 6);
            p.drawLine(QPointF(A) - n, QPointF(A) + n);
            p.drawLine(QPointF(B) - n, QPointF(B) + n);
        }
        break;
    }
    default:
        break;
    }
    if (Band) p.drawRect(BandRect.normalized());
    if (RubberLine) p.drawLine(LineFrom, LineTo);
    // The inverting mode has to be gone before the hint is painted, or its fill and text would
    // come out as inverted pixels too.
    p.restore();
    // The measuring hint: bold hint font on the hint brush, grey frame.
    if (!FView.FHintText.empty()) {
        const QRect hr = FView.MeasureHintRect();
        p.save();
        p.fillRect(hr, RSQColor(FView.FHintBrush.Color(), 255));
        p.setPen(QColor(128, 128, 128));
        // A one-pixel pen draws a rectangle's right and bottom edges one pixel past its size; the
        // shrink keeps the frame inside the filled area and inside MeasureHintRect.
        p.drawRect(hr.adjusted(0, 0, -1, -1));
        p.setFont(RSQFont(FView.FHintFont));
        p.setPen(RSQColor(FView.FHintFont.Color, 255));
        p.drawText(hr, Qt::AlignCenter, QString::fromStdString(FView.FHintText));
        p.restore();
    }
}

QRect TRastrumVect::PreviewRect() const
{
    return FOverlay ? FOverlay->Bounds() : QRect();
}

// ---------------------------------------------------------------- the tool set

void TRastrumVect::SetMouseInteractVt(TRSMouseInteractVt v)
{
    // Setting the same value again returns before anything is closed or dropped, so an editor or a
    // half-built polyline survives it.
    if (FMouseInteractVt == v) return;
    // Editing and construction end while the old tool is still in force, since both may fire
    // handlers and change objects.
    LeaveEditing();
    AbortConstruction();
    const TRSMouseInteractVt old = FMouseInteractVt;
    // A newly added tool alone becomes the value (with the stamp modifier).
    int found = -1;
    // The first tool that is in v but not in the old value wins. With a box tool set, a request
    // for box and text leaves text alone. A request that only removes tools finds nothing here and
    // is taken as it stands.
    for (TRSMouseInteractVtItems t : ToolOrder)
        if ((v & RSVtBit(t)) && !(old & RSVtBit(t))) {
            found = t;
            break;
        }
    if (found >= 0) v = RSVtBit(TRSMouseInteractVtItems(found)) | (v & RSVtBit(miUnStampMode));
    FMouseInteractVt = v;
    // The object tools and the view's layer tools exclude each other, and
    // every tool but the two measuring ones the view's general tools.
    if (MouseInteractLayers() != 0) SetMouseInteractLayers(0);
    if (found >= 0 && found != miArea && found != miLineLen && MouseInteractGeneral() != 0) SetMouseInteractGeneral(0);
    // Qt sends moves without a pressed button only when tracking is on; the rubber line, the angle
    // preview and the cursors in MoveHover depend on them.
    setMouseTracking(true);
    // The old hint goes first, so that it does not linger when the new value holds no measuring
    // tool. Only the text is cleared: FLastMeasure is kept.
    ClearMeasureHint();
    if (v & (RSVtBit(miArea) | RSVtBit(miLineLen))) ShowSelectionMeasure();
    ShowCursorNumber(CursorNumber());
    Invalidate();
}

void TRastrumVect::MouseInteractGeneralChanged()
{
    // A general tool of the image view leaves only the measuring tools.
    if (MouseInteractGeneral() != 0) {
        // With the general value at zero the whole block is skipped, so clearing the general tool
        // does not cost the object tool that was just chosen.
        const TRSMouseInteractVt keep = RSVtBit(miArea) | RSVtBit(miLineLen) | RSVtBit(miUnStampMode);
        if (FMouseInteractVt & ~keep) {
            LeaveEditing();
            AbortConstruction();
            FMouseInteractVt &= keep;
            Invalidate();
        }
    }
}

bool TRastrumVect::ObjectToolActive() const
{
    // The measuring tools and the stamp modifier do not count. While only they are set, presses,
    // double clicks and keys go to the base view.
    return FMouseInteractVt & ~(RSVtBit(miArea) | RSVtBit(miLineLen) | RSVtBit(miUnStampMode));
}

namespace {

int CurrentTool(TRSMouseInteractVt v)
{
    // When several bits are set, ToolOrder decides: with a box tool and the select tool together
    // the box tool is current. The measuring tools are skipped, so -1 means no object tool.
    for (TRSMouseInteractVtItems t : ToolOrder)
        if (t != miArea && t != miLineLen && (v & RSVtBit(t))) return t;
    return -1;
}

} // namespace

// ---------------------------------------------------------------- coordinates

TRSPoint TRastrumVect::ToBitmap(const QPoint& p, int32_t layer) const
{
    // Only the layer of the probe is filled in; it stands for an object that would lie on that
    // layer, so points can be converted before any object exists.
    TRSVObjectRecord probe;
    probe.LayerIndex = layer;
    const TRSVPainter::TMap m = FPainter->MapFor(probe, true);
    // Rounding down rather than towards zero keeps the pixels left of and above the origin apart
    // from pixel 0: -0.25 becomes -1, not 0.
    return TRSPoint{RSTruncSat(std::floor(m.InvX(p.x()))), RSTruncSat(std::floor(m.InvY(p.y())))};
}

QPoint TRastrumVect::ClampToLayer(const QPoint& p, bool outsideAllowed) const
{
    // The visible part of the layer new objects go to, in client pixels.
    TRSVObjectRecord probe;
    probe.LayerIndex = FTemplate.LayerIndex;
    const TRSVPainter::TMap m = FPainter->MapFor(probe, true);
    // Index 0 stands for the whole canvas; without objects on layers it is the only choice and the
    // canvas size is the limit.
    const int32_t li = FObjectsOnLayers ? EffectiveLayer(probe) : 0;
    int32_t w = Geometry().CanvasWidth, h = Geometry().CanvasHeight;
    if (li > 0) {
        const TRSLayer& l = LayerAt(li);
        w = l.Width(), h = l.Height();
        // An image layer is limited by its bitmap's own size when it has a filled bitmap,
        // otherwise by the layer's size.
        if (l.Kind() == rslkImage)
            if (const TRSBitmap* b = static_cast<const TRSImageLayer&>(l).Bitmap(); b && !b->IsEmpty())
                w = b->Width(), h = b->Height();
    }
    // The limits are inclusive client pixels. The view gives the first range and the layer narrows
    // it; m.X(w) is the first pixel past the layer, hence the - 1. With outsideAllowed only the
    // view limits the point.
    int32_t l = 0, t = 0, r = ClientWidth() - 1, b = ClientHeight() - 1;
    if (!outsideAllowed && w > 0 && h > 0) {
        l = std::max(l, m.X(0)), t = std::max(t, m.Y(0));
        r = std::min(r, m.X(w) - 1), b = std::min(b, m.Y(h) - 1);
    }
    // A layer scrolled wholly out of view leaves an empty range. The point is then returned as it
    // came, because std::clamp is undefined when the lower limit exceeds the upper.
    if (r < l || b < t) return p;
    return QPoint(std::clamp(p.x(), l, r), std::clamp(p.y(), t, b));
}

bool TRastrumVect::Constrained(Qt::KeyboardModifiers mods) const
{
    // Shift is left out because it has its own meaning here: adding to the selection and larger
    // arrow steps.
    return FConstrain || (mods & (Qt::AltModifier | Qt::ControlModifier));
}

QPoint TRastrumVect::Snap(const QPoint& from, const QPoint& to) const
{
    // Horizontal, vertical or 45 degrees: straight when one direction is
    // more than 30 pixels longer than the other or nearer to straight than
    // to the diagonal (tan 22.5 degrees), else diagonal.
    const int64_t dx = int64_t(to.x()) - from.x(), dy = int64_t(to.y()) - from.y();
    // Worked cases: (100, 60) differs by 40, more than 30, and becomes horizontal. (50, 30)
    // differs by 20, and 30 exceeds 50 * 0.414 = 20.7, so it becomes diagonal and ends at (50,
    // 50).
    const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    constexpr double Tan22 = 0.41421356237;
    if (ax - ay > 30 || double(ay) < double(ax) * Tan22) return QPoint(to.x(), from.y());
    if (ay - ax > 30 || double(ax) < double(ay) * Tan22) return QPoint(from.x(), to.y());
    // The longer axis sets the diagonal's length, so the end may lie beyond the pointer on the
    // shorter one. The sums are made in 64 bits and clamped, so far-off points cannot overflow.
    const int64_t d = std::max(ax, ay);
    return QPoint(RSClampTo<int32_t>(from.x() + Sign(dx) * d), RSClampTo<int32_t>(from.y() + Sign(dy) * d));
}

QRect TRastrumVect::MappedRect(const TRSVObjectRecord& r) const
{
    // Coordinates name whole pixels and both ends belong to the object, so the right edge is where
    // pixel x2 + 1 begins. An object with X1 = X2 = 5 is thus one bitmap pixel wide, not zero. The
    // minimum of 1 keeps the rectangle from vanishing when zoomed out.
    const TRSVPainter::TMap m = FPainter->MapFor(r, true);
    const int64_t x1 = std::min(r.X1, r.X2), x2 = std::max(r.X1, r.X2);
    const int64_t y1 = std::min(r.Y1, r.Y2), y2 = std::max(r.Y1, r.Y2);
    const int32_t l = m.X(x1), t = m.Y(y1);
    return QRect(l, t, std::max(1, m.X(x2 + 1) - l), std::max(1, m.Y(y2 + 1) - t));
}

// ---------------------------------------------------------------- grips

int32_t TRastrumVect::GripAt(int32_t x, int32_t y)
{
    // The nearest grip square under the point (small objects have their grips overlap).
    const int32_t g = GripSize();
    int32_t best = 0, bestDist = INT32_MAX;
    auto consider = [&](int32_t code, int32_t gx, int32_t gy) {
        // The larger of the two axis distances makes the catch area a square reaching g pixels
        // each way from the grip's centre.
        const int32_t d = std::max(std::abs(x - gx), std::abs(y - gy));
        if (d <= g && d < bestDist) best = code, bestDist = d;
    };
    // Runs from the last selected object to the first. As only a strictly smaller distance
    // replaces the best, the later selected object wins a tie.
    for (size_t i = FSelection.size(); i-- > 0;) {
        const int32_t h = FSelection[i];
        if (!IsObject(h)) continue;
        const std::vector<TRSPoint> pts = FPainter->GripPoints(h);
        if (pts.empty()) continue;
        const TRSVObjectKind k = RSVEffectiveKind(*FHeap[size_t(h)]);
        // The point index becomes a grip code that leaves out 3, the code for moving: points 0, 1,
        // 2, 3 give 1, 2, 4, 5. For an angle, points 0 to 2 give 10 to 12.
        for (size_t j = 0; j < pts.size(); ++j)
            consider(k == okAngle ? int32_t(10 + j) : j < 2 ? int32_t(j + 1) : int32_t(j + 2), pts[j].X, pts[j].Y);
        if (FCenterGrip) {
            // The centre grip lies in the middle of the box around the object's grip points. It is
            // considered after them, so at equal distance a resizing grip wins.
            int32_t l = pts[0].X, t = pts[0].Y, r = l, b = t;
            for (const TRSPoint& p : pts)
                l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
            consider(3, int32_t((int64_t(l) + r) / 2), int32_t((int64_t(t) + b) / 2));
        }
    }
    if (best != 0) return best;
    // Only when no grip is hit does the body of a selected object count, and it gives the moving
    // code 3. Were it tested first, grips lying on the outline could not be caught.
    for (size_t i = FSelection.size(); i-- > 0;) {
        const int32_t h = FSelection[i];
        if (IsObject(h) && ObjectDistance(h, x, y) < FMoveTolerance) return 3;
    }
    return 0;
}

void TRastrumVect::SaveDragStart()
{
    // ResizeOne takes the aspect ratio from this copy, so it must be stored before the first
    // offset is applied. Each handle is used unchecked, so the selection must hold live objects
    // only.
    for (int32_t h : FSelection) {
        TRSVObjectRecord& r = *FHeap[size_t(h)];
        r.DragStartRect = TRSRect{r.X1, r.Y1, r.X2, r.Y2};
    }
}

// ---------------------------------------------------------------- selection by clicking

void TRastrumVect::ClickSelect(const QPoint& p, bool shift, bool mouseDown)
{
    // Runs on the press when FSelectOnMouseDown is set and on the release otherwise; mouseDown
    // tells which. A click on empty space clears the selection unless Shift is held.
    const int32_t hit = HitTestObject(p.x(), p.y(), true);
    if (hit < 0) {
        if (!shift) ClearSelection();
        return;
    }
    const bool selected = IsObjectSelected(hit);
    // A press on an object already selected may start a drag of the whole selection, so nothing
    // changes yet. MouseUp calls again with mouseDown false if Deferred is set and nothing was
    // changed.
    if (selected && FSelectOnMouseDown && mouseDown) {
        FMs.Deferred = true;
        return;
    }
    if (!selected) {
        if (!shift) ClearSelection();
        AddToSelection(hit);
        if (OnUserSelectObject) OnUserSelectObject(this, hit);
    } else if (shift) {
        // The handler runs before the removal, while the object is still in the selection.
        if (OnUserDeselectObject) OnUserDeselectObject(this, hit);
        RemoveFromSelection(hit);
    } else {
        // A plain click on one of several selected objects narrows the selection to it. The
        // handlers run over a copy, so one that alters the selection does not disturb the loop.
        const std::vector<int32_t> others = FSelection;
        for (int32_t o : others)
            if (o != hit && OnUserDeselectObject) OnUserDeselectObject(this, o);
        const size_t before = FSelection.size();
        FSelection.clear();
        SelectOne(hit, true);
        // Group 0 means no group. Otherwise the members of the clicked object's group are selected
        // again, so a click does not split a group.
        const int32_t group = FHeap[size_t(hit)]->GroupIndex;
        if (group != 0)
            for (int32_t o : FZOrder)
                if (FHeap[size_t(o)]->GroupIndex == group) SelectOne(o, true);
        SelectionChangedFrom(before);
    }
}

// ---------------------------------------------------------------- mouse down

void TRastrumVect::mousePressEvent(QMouseEvent* e)
{
    // Qt does not support exceptions passing through its event handlers, so they are caught and
    // reported here and in the other handlers.
    try {
        if (e->button() != Qt::LeftButton || !ObjectToolActive()) {
            TRastrumView::mousePressEvent(e);
            return;
        }
        setFocus(Qt::MouseFocusReason);
        MouseDown(e, false);
    } catch (...) {
        ReportError("mouse down");
    }
}

void TRastrumVect::mouseDoubleClickEvent(QMouseEvent* e)
{
    try {
        // Qt sends this event in place of the second press, so it has to run the whole MouseDown;
        // otherwise the second of two quick clicks would place no polyline or angle point.
        if (e->button() != Qt::LeftButton || !ObjectToolActive()) {
            TRastrumView::mouseDoubleClickEvent(e);
            return;
        }
        MouseDown(e, true);
    } catch (...) {
        ReportError("double click");
    }
}

void TRastrumVect::MouseDown(QMouseEvent* e, bool dbl)
{
    const int tool = CurrentTool(FMouseInteractVt);
    // With the select and vertex tools the same click goes on to do its normal work; the other
    // tools stop here.
    if (FEditedObject >= 0) {
        LeaveEditing();
        // The click that closes an editor makes no new object.
        if (tool != miObjectSelect && tool != miEditPolyline) return;
    }
    const Qt::KeyboardModifiers mods = e->modifiers();
    // From here on points are in client pixels, counted from ClientOrigin and not from the
    // widget's corner.
    const QPoint raw = e->position().toPoint() - ClientOrigin();
    const bool pointTool = tool == miPutPolyLine || tool == miPutAngle || tool == miPutLine;
    // Only the polyline, angle and line tools may place points outside the layer, and only when
    // the setting allows it.
    const QPoint p = ClampToLayer(raw, FAllowOutsidePoints && pointTool);
    const int32_t layer = FTemplate.LayerIndex;
    FMs.Vertex = FMs.Segment = -1;
    // The objects before this edit, unless it continues a polyline or angle.
    if (FMs.Poly < 0 && FMs.Angle < 0)
        BeginUndoStep();
    else
        FUndoPending = false;
    FDragCache.clear();
    FMs.Pressed = true;
    FMs.Moved = FMs.BeforeFired = FMs.Changed = FMs.Deferred = FMs.Rubber = false;
    FMs.Double = dbl;
    FMs.Mods = mods;
    FMs.Start = FMs.Current = p;
    // The bitmap-pixel offset already applied in this drag. MoveDrag works out the total from
    // Start and applies only the difference to this.
    FMs.AccX = FMs.AccY = 0;
    FMs.Grip = 0;
    FMs.GripObject = -1;
    FMs.Creating = 0;
    FMs.DragLen = false;

    // A drag tool only notes its kind on the press. MoveDrag draws the preview and CreateDragged
    // makes the object on the release, so a press alone leaves no object behind.
    if (const TRSVObjectKind k = DragKind(tool); k != okNone) {
        FMs.Creating = k;
        FMs.DragLen = tool == miDragLen;
        return;
    }
    // An angle takes three presses. AngleStep is the index of the point to be placed next: 1 after
    // the first press, 2 after the second, and the third completes the angle. In between,
    // MoveHover writes the pointer's position into that point.
    if (tool == miPutAngle) {
        TRSPoint b = ToBitmap(p, layer);
        if (FMs.Angle < 0 || !IsObject(FMs.Angle)) {
            TRSVObjectRecord rec = FTemplate;
            rec.Kind = okAngle;
            const int32_t h = CreateObjectFrom(rec, nullptr);
            EnsureFontAndText(*FHeap[size_t(h)]);
            // The two later points hold the unset marker until the pointer moves; MoveOne checks
            // for it so that the marker is not shifted like a coordinate.
            FHeap[size_t(h)]->AnglePoints = {TRSVIntPoint{b.X, b.Y}, TRSVIntPoint{RSVUnsetPoint, RSVUnsetPoint},
                TRSVIntPoint{RSVUnsetPoint, RSVUnsetPoint}};
            FMs.Angle = h;
            FMs.AngleStep = 1;
            ClearSelection();
            return;
        }
        TRSVObjectRecord& r = *FHeap[size_t(FMs.Angle)];
        const TRSVIntPoint prev = r.AnglePoints[size_t(FMs.AngleStep - 1)];
        // Snapping is judged in client pixels, as the user sees it: the previous point is mapped
        // to the screen, the new one snapped there, and the result taken back to bitmap pixels.
        if (Constrained(mods)) {
            const TRSVPainter::TMap m = FPainter->MapFor(r, true);
            b = ToBitmap(Snap(QPoint(m.X(prev.X), m.Y(prev.Y)), p), layer);
        }
        r.AnglePoints[size_t(FMs.AngleStep)] = TRSVIntPoint{b.X, b.Y};
        if (FMs.AngleStep == 1) {
            FMs.AngleStep = 2;
            Invalidate();
            return;
        }
        const int32_t h = FMs.Angle;
        // The construction state is cleared before the handlers run, so a handler that changes the
        // tool does not make AbortConstruction discard the finished angle.
        FMs.Angle = -1;
        FMs.AngleStep = 0;
        SetObjAnglePoints(h, {r.AnglePoints[0], r.AnglePoints[1], r.AnglePoints[2]});
        AddToSelection(h);
        if (OnVectorialChanged) OnVectorialChanged(this);
        if (OnNewObject) OnNewObject(this, h);
        return;
    }
    if (tool == miPutPolyLine) {
        TRSPoint b = ToBitmap(p, layer);
        // The object exists from the first press on; later presses add to it. A handle that no
        // longer names an object starts a new polyline.
        if (FMs.Poly < 0 || !IsObject(FMs.Poly)) {
            TRSVObjectRecord rec = FTemplate;
            rec.Kind = okPolyline;
            rec.PolyPoints.clear();
            const int32_t h = CreateObjectFrom(rec, nullptr);
            ClearObjPolyPoints(h);
            FMs.Poly = h;
            // In end mode 2 the points are gathered while the button is held, and the release ends
            // the line.
            FMs.Freehand = FPolylineEndMode == 2;
            ClearSelection();
        } else if (Constrained(mods) && ObjPolyPointCount(FMs.Poly) > 0) {
            const TRSVIntPoint last = FHeap[size_t(FMs.Poly)]->PolyPoints.back();
            const TRSVPainter::TMap m = FPainter->MapFor(*FHeap[size_t(FMs.Poly)], true);
            b = ToBitmap(Snap(QPoint(m.X(last.X), m.Y(last.Y)), p), layer);
        }
        TRSVObjectRecord& r = *FHeap[size_t(FMs.Poly)];
        AddObjPolyPoint(FMs.Poly, b.X, b.Y);
        // While the line is built the rectangle equals the box of its vertices. Stored and drawn
        // points then coincide, and the last vertex can be mapped straight to the screen for
        // snapping.
        r.X1 = r.PolyMinX, r.Y1 = r.PolyMinY, r.X2 = r.PolyMaxX, r.Y2 = r.PolyMaxY;
        // The double click has added its point by now; in mode 0 it then ends the line.
        if (dbl && FPolylineEndMode == 0) FinishPolyline();
        return;
    }
    if (tool == miEditPolyline) {
        // Sets FMs.Vertex or FMs.Segment. MoveDrag moves a found vertex; MouseUp removes it on a
        // Ctrl click, or inserts a point in a found segment.
        FindVertex(p);
        return;
    }
    if (tool != miObjectSelect) return;

    const bool shift = mods & Qt::ShiftModifier;
    if (dbl) {
        const int32_t hit = HitTestObject(p.x(), p.y(), true);
        if (hit < 0) return;
        if (OnObjectDblClick) OnObjectDblClick(this, hit);
        // The double-click handler may have deleted the object, so the handle is checked again
        // before it is used.
        if (!IsObject(hit)) return;
        const TRSVObjectKind k = RSVEffectiveKind(*FHeap[size_t(hit)]);
        // Distance 0 is asked for, so a hit that is merely near a text opens no editor.
        if ((k == okText || k == okMemo) && ObjectDistance(hit, p.x(), p.y()) == 0) {
            const std::vector<int32_t> others = FSelection;
            for (int32_t o : others)
                if (o != hit) {
                    if (OnUserDeselectObject) OnUserDeselectObject(this, o);
                    RemoveFromSelection(o, false);
                }
            if (!IsObjectSelected(hit)) {
                AddToSelection(hit, false);
                if (OnUserSelectObject) OnUserSelectObject(this, hit);
            }
            // With Pressed off, the release that follows goes to the base view and not through
            // MouseUp, which would treat it as a click on the object being edited.
            FMs.Pressed = false;
            StartTextEdit(hit);
        }
        return;
    }
    // Code 3 without a centre grip means the body of a selected object, so together with 0 it
    // counts as a click and may change the selection. A real grip, including a centre grip, leaves
    // the selection alone.
    int32_t grip = GripAt(p.x(), p.y());
    if ((grip == 0 || (grip == 3 && !FCenterGrip)) && FSelectOnMouseDown) {
        ClickSelect(p, shift, true);
        // Asked again because the object may have been selected just now; this lets one press both
        // select and start the drag.
        grip = GripAt(p.x(), p.y());
    }
    FMs.Grip = grip;
    if (grip != 0) {
        SaveDragStart();
        // The picture with the objects that stay is kept now, so that no
        // move of the drag has to draw them.
        Invalidate();
        ComposeNow();
    }
    // An extension object under the point has the mouse-down too.
    const int32_t hit = HitTestObject(p.x(), p.y(), false);
    FMs.Clicked = hit;
    if (TRSVExtendedObject* x = ExtensionOf(hit)) {
        const TRSPoint b = ToBitmap(p, EffectiveLayer(*FHeap[size_t(hit)]));
        if (x->MouseDown(b.X, b.Y, uint32_t(e->buttons()), uint32_t(mods))) ++FObjectsVersion;
    }
}

void TRastrumVect::FindVertex(const QPoint& p)
{
    // Works only for a single selected polyline. When nothing is found the two fields keep their
    // values, so they must be -1 on entry; MouseDown sets them so and MouseUp sets them back.
    if (SelectedCount() != 1 || !IsObject(SelectedAt(0))) return;
    const int32_t h = SelectedAt(0);
    const TRSVObjectRecord& r = *FHeap[size_t(h)];
    if (RSVEffectiveKind(r) != okPolyline || r.PolyPoints.empty()) return;
    const TRSVPainter::TMap m = FPainter->MapFor(r, true);
    std::vector<QPoint> pts;
    for (int32_t i = 0; i < r.PolyPointCount(); ++i) {
        // Asks for the drawn position, since the stored points follow another scale once the
        // rectangle has been resized.
        const TRSVIntPoint v = ObjPolyPoint(h, i);
        pts.push_back(QPoint(m.X(v.X), m.Y(v.Y)));
    }
    // Vertices come before segments: at a joint both would match, and a press there should take
    // hold of the vertex. The catch area is 7 by 7 client pixels, and the lowest index wins.
    for (size_t i = 0; i < pts.size(); ++i)
        if (std::abs(pts[i].x() - p.x()) <= 3 && std::abs(pts[i].y() - p.y()) <= 3) {
            FMs.Vertex = int32_t(i);
            return;
        }
    // Four points make three segments, or four when closed, the last running from point 3 to point
    // 0 through the modulo below. The list is not empty here, so the subtraction cannot wrap.
    const size_t segs = r.PolyClosed ? pts.size() : pts.size() - 1;
    for (size_t i = 0; i < segs; ++i) {
        const QPoint a = pts[i], b = pts[(i + 1) % pts.size()];
        if (RSVDistanceToSegment(p.x(), p.y(), a.x(), a.y(), b.x(), b.y()) <= 1.5) {
            FMs.Segment = int32_t(i);
            return;
        }
    }
}

// ---------------------------------------------------------------- mouse move

void TRastrumVect::mouseMoveEvent(QMouseEvent* e)
{
    try {
        TRastrumView::mouseMoveEvent(e);
        if (!ObjectToolActive() && !(FMouseInteractVt & RSVtBit(miDragLen))) return;
        const QPoint raw = e->position().toPoint() - ClientOrigin();
        // The button is checked as well as the flag, so a press whose release never arrived does
        // not go on dragging.
        if (FMs.Pressed && (e->buttons() & Qt::LeftButton))
            MoveDrag(raw, e->modifiers());
        else
            MoveHover(raw, e->modifiers());
    } catch (...) {
        ReportError("mouse move");
    }
}

void TRastrumVect::BeforeChange()
{
    // The handler runs once for each press or arrow step, however many moves follow; MouseDown and
    // ArrowMove reset the flag.
    if (FMs.BeforeFired) return;
    FMs.BeforeFired = true;
    if (OnBeforeVectorialChanged) OnBeforeVectorialChanged(this);
}

void TRastrumVect::MoveDrag(const QPoint& raw, Qt::KeyboardModifiers mods)
{
    const int tool = CurrentTool(FMouseInteractVt);
    const bool polyPoint = FMs.Poly >= 0 && FAllowOutsidePoints;
    const QPoint p = ClampToLayer(raw, polyPoint);
    // Scroll when the mouse leaves the view.
    if (raw.x() < 0 || raw.y() < 0 || raw.x() >= ClientWidth() || raw.y() >= ClientHeight()) {
        // The view scrolls by as much as the pointer has overshot: in a view 800 pixels wide x =
        // 805 gives 6 and x = -5 gives -5. It happens once per mouse move, not while the pointer
        // rests outside.
        const int32_t sx = raw.x() < 0 ? raw.x() : raw.x() >= ClientWidth() ? raw.x() - ClientWidth() + 1 : 0;
        const int32_t sy = raw.y() < 0 ? raw.y() : raw.y() >= ClientHeight() ? raw.y() - ClientHeight() + 1 : 0;
        SetScroll(ScrollX() + sx, ScrollY() + sy);
    }
    if (p == FMs.Current && FMs.Moved) return;
    // Once set, this stays set until the next press, so a drag that comes back to its start does
    // not turn into a click. The test above still lets that return through, because p differs from
    // Current.
    if (p != FMs.Start) FMs.Moved = true;
    FMs.Current = p;
    FMs.Mods = mods;

    if (FMs.Creating) {
        const TRSVObjectKind k = TRSVObjectKind(FMs.Creating);
        QPoint b = p;
        if (Constrained(mods)) {
            if (IsLineKind(k)) {
                b = Snap(FMs.Start, p);
            } else if (k == okBox || k == okEllipse || k == okExtended) {
                // Equal sides come from the longer axis while each axis keeps its direction: a
                // drag of (30, -12) ends at (30, -30).
                const int32_t dx = p.x() - FMs.Start.x(), dy = p.y() - FMs.Start.y();
                const int32_t d = std::max(std::abs(dx), std::abs(dy));
                b = QPoint(FMs.Start.x() + Sign(dx) * d, FMs.Start.y() + Sign(dy) * d);
            }
        }
        // Alt is often taken by the window manager: Ctrl keeps the ratio too.
        if (k == okBitmap && (Constrained(mods) || FTemplate.KeepAspectRatio)) {
            // Width leads and height follows: a picture of 200 x 100 has a ratio of 2, so 80
            // pixels across give 40 down. The pointer's vertical position only chooses up or down.
            // Without a picture of some height the drag stays free.
            if (const TRSBitmap* pic = FBitmaps.Bitmap(FTemplate.BitmapIndex); pic && pic->Height() > 0) {
                const double ar = double(pic->Width()) / pic->Height();
                const int32_t dx = p.x() - FMs.Start.x(), dy = p.y() - FMs.Start.y();
                b = QPoint(p.x(), FMs.Start.y() + Sign(dy) * RSRoundSat(std::abs(dx) / ar));
            }
        }
        // DrawWindow takes its picture from these fields, and CreateDragged reads B after the
        // release, so the object ends just where the preview did.
        FOverlay->A = FMs.Start;
        FOverlay->B = b;
        FOverlay->Shape = IsLineKind(k) ? (k == okRuler ? TRSVOverlay::Ruler : TRSVOverlay::Line)
            : k == okEllipse            ? TRSVOverlay::Ellipse
                                        : TRSVOverlay::Rect;
        if (FMs.DragLen) {
            double fx = 1, fy = 1;
            UnitPerPixel(FMUnit, fx, fy);
            const double zx = ZoomHorz() / 100, zy = ZoomVert() / 100;
            // The span in pixels: |delta| + 1 on each axis that moved.
            const int64_t ddx = std::llabs(int64_t(b.x()) - FMs.Start.x()),
                          ddy = std::llabs(int64_t(b.y()) - FMs.Start.y());
            // Both end pixels count, so a difference of 99 is a span of 100. An axis that did not
            // move counts 0 and not 1; a level drag thus measures 100, not the slightly longer
            // diagonal.
            const double sx = ddx ? double(ddx + 1) : 0, sy = ddy ? double(ddy + 1) : 0;
            const double len = std::hypot(sx * fx / zx, sy * fy / zy);
            // Besides showing the text this stores the length in FLastMeasure, from which
            // CreateDragged reports it when the drag ends.
            ShowMeasureHint(FormatMeasure(len) + " " + RSGlobalSettings().UnitName(FMUnit), len, b);
        }
        RepaintOverlay();
        return;
    }
    if (FMs.Poly >= 0 && FMs.Freehand && IsObject(FMs.Poly)) {
        TRSVObjectRecord& r = *FHeap[size_t(FMs.Poly)];
        // At the limit further moves are ignored, but the line stays open until the button is
        // released.
        if (r.PolyPointCount() < FMaxFreehandPoints) {
            const TRSPoint b = ToBitmap(p, FTemplate.LayerIndex);
            AddObjPolyPoint(FMs.Poly, b.X, b.Y);
            r.X1 = r.PolyMinX, r.Y1 = r.PolyMinY, r.X2 = r.PolyMaxX, r.Y2 = r.PolyMaxY;
        }
        return;
    }
    if (FMs.Grip != 0 && !FSelection.empty()) {
        BeforeChange();
        const int32_t ref = IsObject(FMs.GripObject) ? FMs.GripObject : FSelection.front();
        const TRSVPainter::TMap m = FPainter->MapFor(*FHeap[size_t(ref)], true);
        // The offset comes from the whole way since the press, not from the last move. At zoom 4,
        // moves of 3, 3 and 3 pixels give totals 0, 1 and 2, whereas truncating each move would
        // give 0 every time and the object would stand still.
        const int32_t tx = RSTruncSat((p.x() - FMs.Start.x()) / (m.ZX > 0 ? m.ZX : 1));
        const int32_t ty = RSTruncSat((p.y() - FMs.Start.y()) / (m.ZY > 0 ? m.ZY : 1));
        const int32_t dx = tx - FMs.AccX, dy = ty - FMs.AccY;
        // Moves smaller than one bitmap pixel change nothing; they still count later through the
        // total.
        if (dx == 0 && dy == 0) return;
        FMs.AccX = tx, FMs.AccY = ty;
        ApplyGripOffset(dx, dy, mods);
        return;
    }
    if (tool == miEditPolyline && FMs.Vertex >= 0 && SelectedCount() == 1 && IsObject(SelectedAt(0))) {
        TRSVObjectRecord& r = *FHeap[size_t(SelectedAt(0))];
        if (FMs.Vertex < r.PolyPointCount()) {
            BeforeChange();
            const TRSVPainter::TMap m = FPainter->MapFor(r, true);
            const int32_t tx = RSTruncSat((p.x() - FMs.Start.x()) / (m.ZX > 0 ? m.ZX : 1));
            const int32_t ty = RSTruncSat((p.y() - FMs.Start.y()) / (m.ZY > 0 ? m.ZY : 1));
            const int32_t dx = tx - FMs.AccX, dy = ty - FMs.AccY;
            FMs.AccX = tx, FMs.AccY = ty;
            // The vertex moves in the rectangle's pixels: its stored form follows the scale.
            const double spanX = double(r.PolyMaxX) - r.PolyMinX, spanY = double(r.PolyMaxY) - r.PolyMinY;
            // Stored units per drawn pixel: a vertex box 100 wide shown in a rectangle 50 wide
            // gives 2. The factor falls back to 1 when either width is 0, which also avoids the
            // division by zero.
            const double sx = spanX != 0 && r.X2 != r.X1 ? spanX / (double(r.X2) - r.X1) : 1;
            const double sy = spanY != 0 && r.Y2 != r.Y1 ? spanY / (double(r.Y2) - r.Y1) : 1;
            // Taken before the stored point changes, because the drawn position is worked out from
            // it.
            const TRSVIntPoint before = ObjPolyPoint(SelectedAt(0), FMs.Vertex);
            TRSVIntPoint& v = r.PolyPoints[size_t(FMs.Vertex)];
            v.X = RSRoundSat(v.X + dx * sx);
            v.Y = RSRoundSat(v.Y + dy * sy);
            // The rectangle and the vertex box hold the points as they are drawn.
            std::vector<TRSVIntPoint> drawn;
            for (int32_t i = 0; i < r.PolyPointCount(); ++i)
                drawn.push_back(
                    i == FMs.Vertex ? TRSVIntPoint{before.X + dx, before.Y + dy} : ObjPolyPoint(SelectedAt(0), i));
            // The points are replaced only after all drawn positions are collected, since these
            // depend on the old points, box and rectangle. With the three renewed together the
            // scale is 1 again.
            r.PolyPoints = drawn;
            r.PolyMinX = r.PolyMaxX = drawn[0].X, r.PolyMinY = r.PolyMaxY = drawn[0].Y;
            for (const TRSVIntPoint& q : drawn) {
                r.PolyMinX = std::min(r.PolyMinX, q.X), r.PolyMaxX = std::max(r.PolyMaxX, q.X);
                r.PolyMinY = std::min(r.PolyMinY, q.Y), r.PolyMaxY = std::max(r.PolyMaxY, q.Y);
            }
            r.X1 = r.PolyMinX, r.Y1 = r.PolyMinY, r.X2 = r.PolyMaxX, r.Y2 = r.PolyMaxY;
            FMs.Changed = true;
            ObjectsChanged();
        }
        return;
    }
    if (tool == miObjectSelect && FMs.Grip == 0 && FRubberBandSelect) {
        // Tells MouseUp that this was a band and not a click; without it the release could run
        // ClickSelect and undo the selection just made.
        FMs.Rubber = true;
        FOverlay->Band = true;
        FOverlay->BandRect = QRect(FMs.Start, p);
        // Without Shift the selection is rebuilt on each move, so objects the shrinking band no
        // longer takes in drop out again. With Shift the earlier selection is kept.
        if (!(mods & Qt::ShiftModifier)) ClearSelection();
        const TRSPoint a = ToBitmap(FMs.Start, 0), b = ToBitmap(p, 0);
        SelectInRect(TRSRect{a.X, a.Y, b.X, b.Y});
        FireSelectObject();
        RepaintOverlay();
    }
}

void TRastrumVect::ApplyGripOffset(int32_t dx, int32_t dy, Qt::KeyboardModifiers mods)
{
    const int32_t grip = FMs.Grip;
    // The moved selection stays inside the picture unless it may leave it.
    if (grip == 3 && !FAllowMoveOutside) {
        // The box around the movable objects starts inside out, so l <= r below also tells that at
        // least one was found.
        int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
        for (int32_t h : FSelection) {
            const TRSVObjectRecord& o = *FHeap[size_t(h)];
            if (!(o.Flags & rsvfMovable)) continue;
            l = std::min<int64_t>(l, std::min(o.X1, o.X2)), r = std::max<int64_t>(r, std::max(o.X1, o.X2));
            t = std::min<int64_t>(t, std::min(o.Y1, o.Y2)), b = std::max<int64_t>(b, std::max(o.Y1, o.Y2));
        }
        const int64_t w = Geometry().CanvasWidth, hh = Geometry().CanvasHeight;
        if (l <= r && w > 0 && hh > 0) {
            // The whole selection gets one limit, so its objects keep their distances. On a canvas
            // 100 wide with the box at 90 to 95, a step of 10 becomes 4. Zero stays within the
            // range, so a selection already outside is not pulled back; it just cannot go further
            // out.
            dx = int32_t(std::clamp<int64_t>(dx, std::min<int64_t>(0, -l), std::max<int64_t>(0, w - 1 - r)));
            dy = int32_t(std::clamp<int64_t>(dy, std::min<int64_t>(0, -t), std::max<int64_t>(0, hh - 1 - b)));
        }
        if (dx == 0 && dy == 0) return;
    }
    // The handler below may delete objects or change the selection, so the loop runs over a copy
    // and checks each handle before and after the call.
    const std::vector<int32_t> handles = FSelection;
    for (int32_t h : handles) {
        if (!IsObject(h)) continue;
        // Each object starts from its own copy of the offset, so nothing done to it for one object
        // reaches the next.
        int32_t ox = dx, oy = dy;
        if (OnObjectMoveResize) OnObjectMoveResize(this, h, grip, ox, oy);
        if (!IsObject(h)) continue;
        TRSVObjectRecord& r = *FHeap[size_t(h)];
        const TRSVObjectKind k = RSVEffectiveKind(r);
        if (grip == 3) {
            if (r.Flags & rsvfMovable) MoveOne(r, ox, oy);
            continue;
        }
        if (!(r.Flags & rsvfResizable)) continue;
        // An angle's point grip applies to the other selected angles as well, moving the point of
        // the same index; other kinds are passed over.
        if (grip >= 10) {
            if (k != okAngle) continue;
            TRSVIntPoint& q = r.AnglePoints[size_t(grip - 10)];
            q.X = RSClampTo<int32_t>(int64_t(q.X) + ox), q.Y = RSClampTo<int32_t>(int64_t(q.Y) + oy);
            SetObjAnglePoints(h, {r.AnglePoints[0], r.AnglePoints[1], r.AnglePoints[2]});
            FMs.Changed = true;
            continue;
        }
        if ((grip == 1 || grip == 2) && IsLineKind(k) && (mods & (Qt::AltModifier | Qt::ControlModifier))) {
            // An end snaps against the other end.
            const TRSVPainter::TMap m = FPainter->MapFor(r, true);
            // The end not held is the fixed one that the snapping is measured from. As in
            // MouseDown this is done in client pixels and then mapped back.
            const QPoint other = grip == 1 ? QPoint(m.X(r.X2), m.Y(r.Y2)) : QPoint(m.X(r.X1), m.Y(r.Y1));
            const int32_t ex = (grip == 1 ? r.X1 : r.X2) + ox, ey = (grip == 1 ? r.Y1 : r.Y2) + oy;
            const QPoint s = Snap(other, QPoint(m.X(ex), m.Y(ey)));
            const int32_t sx = RSTruncSat(std::floor(m.InvX(s.x()))), sy = RSTruncSat(std::floor(m.InvY(s.y())));
            (grip == 1 ? r.X1 : r.X2) = sx;
            (grip == 1 ? r.Y1 : r.Y2) = sy;
            FMs.Changed = true;
            continue;
        }
        const bool keep = Constrained(mods) || r.KeepAspectRatio;
        ResizeOne(r, grip, ox, oy, keep);
    }
    // Announced once after the loop rather than for each object.
    ObjectsChanged();
}

void TRastrumVect::MoveOne(TRSVObjectRecord& r, int32_t dx, int32_t dy)
{
    // The sum is made in 64 bits and clamped, so coordinates near the limit stop there and do not
    // wrap round.
    auto add = [](int32_t& v, int32_t d) { v = RSClampTo<int32_t>(int64_t(v) + d); };
    add(r.X1, dx), add(r.X2, dx), add(r.Y1, dy), add(r.Y2, dy);
    // An angle keeps its points apart from the rectangle, so they must move with it. A polyline
    // needs no such step: its points are drawn through the rectangle.
    if (RSVEffectiveKind(r) == okAngle)
        for (TRSVIntPoint& q : r.AnglePoints)
            if (q.X != RSVUnsetPoint && q.Y != RSVUnsetPoint) add(q.X, dx), add(q.Y, dy);
    FMs.Changed = true;
}

void TRastrumVect::ResizeOne(TRSVObjectRecord& r, int32_t grip, int32_t dx, int32_t dy, bool keepAspect)
{
    auto add = [](int32_t& v, int32_t d) { v = RSClampTo<int32_t>(int64_t(v) + d); };
    // Moves just the edges belonging to the grip. They may pass each other, leaving X1 > X2 until
    // NormaliseMoved puts them in order after the release.
    switch (grip) {
    case 1:
        add(r.X1, dx), add(r.Y1, dy);
        break;
    case 2:
        add(r.X2, dx), add(r.Y2, dy);
        break;
    case 4:
        add(r.X2, dx), add(r.Y1, dy);
        break;
    case 5:
        add(r.X1, dx), add(r.Y2, dy);
        break;
    case 6:
        add(r.X1, dx);
        break;
    case 7:
        add(r.X2, dx);
        break;
    case 8:
        add(r.Y1, dy);
        break;
    case 9:
        add(r.Y2, dy);
        break;
    default:
        return;
    }
    FMs.Changed = true;
    // The ratio is that of the drag's start. Taken from the current size, it would gather the
    // rounding of every small step. A start without width or height has no ratio and is resized
    // freely.
    const TRSRect& s = r.DragStartRect;
    const double w0 = double(s.Right) - s.Left, h0 = double(s.Bottom) - s.Top;
    if (!keepAspect || w0 == 0 || h0 == 0) return;
    // The dependent coordinate follows the changed one at the starting ratio.
    const double ratio = h0 / w0;
    // Worked case: a start of 200 x 100 gives a ratio of 0.5. Dragging grip 2 to a width of 240
    // puts Y2 at Y1 + 120, whatever dy was. Grips 1 and 4 hold the top edge, so there Y1 follows;
    // for grips 8 and 9 height leads, and 150 high gives 300 wide.
    const double w = double(r.X2) - r.X1, h = double(r.Y2) - r.Y1;
    switch (grip) {
    case 1:
    case 4:
        r.Y1 = RSRoundSat(r.Y2 - w * ratio);
        break;
    case 2:
    case 5:
    case 6:
    case 7:
        r.Y2 = RSRoundSat(r.Y1 + w * ratio);
        break;
    case 8:
    case 9:
        r.X2 = RSRoundSat(r.X1 + h / ratio);
        break;
    default:
        break;
    }
}

void TRastrumVect::MoveHover(const QPoint& p, Qt::KeyboardModifiers mods)
{
    const int tool = CurrentTool(FMouseInteractVt);
    // Between clicks a line runs from the last vertex to the pointer, snapped as the next click
    // would be. Freehand lines have no such gap to bridge.
    if (FMs.Poly >= 0 && IsObject(FMs.Poly) && !FMs.Freehand) {
        const TRSVObjectRecord& r = *FHeap[size_t(FMs.Poly)];
        if (!r.PolyPoints.empty()) {
            const TRSVIntPoint last = r.PolyPoints.back();
            const TRSVPainter::TMap m = FPainter->MapFor(r, true);
            const QPoint from(m.X(last.X), m.Y(last.Y));
            FOverlay->RubberLine = true;
            FOverlay->LineFrom = from;
            FOverlay->LineTo = Constrained(mods) ? Snap(from, p) : p;
            RepaintOverlay();
        }
    } else if (FMs.Angle >= 0 && IsObject(FMs.Angle)) {
        TRSVObjectRecord& r = *FHeap[size_t(FMs.Angle)];
        TRSPoint b = ToBitmap(ClampToLayer(p, FAllowOutsidePoints), FTemplate.LayerIndex);
        const TRSVIntPoint prev = r.AnglePoints[size_t(FMs.AngleStep - 1)];
        if (Constrained(mods)) {
            const TRSVPainter::TMap m = FPainter->MapFor(r, true);
            b = ToBitmap(Snap(QPoint(m.X(prev.X), m.Y(prev.Y)), p), FTemplate.LayerIndex);
        }
        // The angle itself serves as the preview: the point still to be placed follows the
        // pointer, and the next press overwrites it for good.
        r.AnglePoints[size_t(FMs.AngleStep)] = TRSVIntPoint{b.X, b.Y};
        Invalidate();
    } else if (OnObjectOver || HasExtensionObjects()) {
        // The hit test is made only when a handler or an extension object could use its result.
        const int32_t hit = HitTestObject(p.x(), p.y());
        if (OnObjectOver) OnObjectOver(this, hit);
        // An extension object under the mouse hears it come, move and go.
        HoverExtension(ExtensionOf(hit) ? hit : -1);
        // Hover now holds either hit or -1, so when an extension comes back the use of hit below
        // refers to that same object.
        if (TRSVExtendedObject* x = ExtensionOf(FMs.Hover)) {
            const TRSPoint b = ToBitmap(p, EffectiveLayer(*FHeap[size_t(hit)]));
            x->MouseMove(b.X, b.Y, uint32_t(mods));
        }
    }
    if (tool == miEditPolyline || tool == miObjectSelect) UpdateCursor(p, mods);
}

TRSVExtendedObject* TRastrumVect::ExtensionOf(int32_t hobj) const
{
    // Any handle may be passed, including the -1 of a failed hit test. The result is also null for
    // other kinds of object and for a record that holds no extension.
    if (!IsObject(hobj)) return nullptr;
    const TRSVObjectRecord& r = *FHeap[size_t(hobj)];
    return RSVEffectiveKind(r) == okExtended ? r.Extension.get() : nullptr;
}

bool TRastrumVect::HasExtensionObjects() const
{
    return std::any_of(FZOrder.begin(), FZOrder.end(), [this](int32_t h) { return ExtensionOf(h) != nullptr; });
}

void TRastrumVect::HoverExtension(int32_t hobj)
{
    if (hobj == FMs.Hover) return;
    const int32_t was = FMs.Hover;
    // Set before the calls, so an extension that causes another hover change finds the new state.
    // The old object hears that the mouse left before the new one hears that it came; a deleted
    // one is skipped.
    FMs.Hover = hobj;
    if (TRSVExtendedObject* x = ExtensionOf(was)) x->MouseLeave();
    if (TRSVExtendedObject* x = ExtensionOf(hobj)) x->MouseEnter();
}

void TRastrumVect::UpdateCursor(const QPoint& p, Qt::KeyboardModifiers mods)
{
    int32_t code = 0;
    const int tool = CurrentTool(FMouseInteractVt);
    if (tool == miEditPolyline) {
        // FindVertex writes to the fields that belong to a press, so they are saved here and put
        // back below.
        const int32_t v = FMs.Vertex, s = FMs.Segment;
        FindVertex(p);
        if (FMs.Vertex >= 0)
            code = (mods & Qt::ControlModifier) ? 15 : 13;
        else if (FMs.Segment >= 0)
            code = 14;
        FMs.Vertex = v, FMs.Segment = s;
    } else if (tool == miObjectSelect) {
        code = GripAt(p.x(), p.y());
    }
    // Off the grips the view's own cursor shows again.
    ShowCursorNumber(code == 0 ? CursorNumber() : RSVGripCursor(code));
}

// ---------------------------------------------------------------- mouse up

void TRastrumVect::mouseReleaseEvent(QMouseEvent* e)
{
    try {
        if (e->button() != Qt::LeftButton || !FMs.Pressed) {
            TRastrumView::mouseReleaseEvent(e);
            return;
        }
        MouseUp(e);
        // Closed after MouseUp, so changes made by the handlers it calls fall into the same undo
        // step.
        EndUndoStep();
    } catch (...) {
        FMs.Pressed = false;
        ReportError("mouse up");
    }
}

void TRastrumVect::MouseUp(QMouseEvent* e)
{
    FMs.Pressed = false;
    const int tool = CurrentTool(FMouseInteractVt);
    const Qt::KeyboardModifiers mods = e->modifiers();
    const QPoint raw = e->position().toPoint() - ClientOrigin();
    // The last position handled by MoveDrag, already clamped; the raw release point might lie
    // outside the layer. Without a move it is the press itself.
    const QPoint p = FMs.Moved ? FMs.Current : FMs.Start;
    // Only the shape is switched off. The end point B stays, because CreateDragged still needs it.
    FOverlay->Shape = TRSVOverlay::None;
    FOverlay->Band = false;
    const bool wasRubber = FMs.Rubber;
    FMs.Rubber = false;
    update();

    if (FMs.Poly >= 0 && FMs.Freehand) {
        FinishPolyline();
        return;
    }
    // A polyline made by clicks, or an angle, goes on after the release and waits for the next
    // press.
    if (FMs.Poly >= 0 || FMs.Angle >= 0) return;
    const bool stampOff = FMouseInteractVt & RSVtBit(miUnStampMode);
    // With miUnStampMode set a plain click makes no object; only a real drag does. Measuring
    // passes, so that its end is reported even without a move.
    if (FMs.Creating && !FMs.Moved && stampOff && !FMs.DragLen) {
        FMs.Creating = 0;
        return;
    }
    if (FEditedObject >= 0) return;
    if (FMs.Creating) {
        CreateDragged(p, mods);
        FMs.Creating = 0;
        return;
    }
    if (FMs.Grip != 0) {
        if (FMs.Changed) {
            // Corners are put in order only now; doing it during the drag would swap the edge
            // under the pointer for the opposite one.
            NormaliseMoved();
            if (OnVectorialChanged) OnVectorialChanged(this);
        } else if (!FSelectOnMouseDown || FMs.Deferred) {
            ClickSelect(p, mods & Qt::ShiftModifier, false);
        }
    } else if (tool == miObjectSelect && !wasRubber && !FSelectOnMouseDown) {
        ClickSelect(p, mods & Qt::ShiftModifier, false);
    }
    FMs.Grip = 0;
    if (tool == miEditPolyline && SelectedCount() == 1 && IsObject(SelectedAt(0))) {
        const int32_t h = SelectedAt(0);
        TRSVObjectRecord& r = *FHeap[size_t(h)];
        // A Ctrl click on a vertex removes it, provided at least two remain. The points are
        // rebuilt from their drawn positions, and the rectangle is then taken from the new vertex
        // box.
        if ((mods & Qt::ControlModifier) && FMs.Vertex >= 0 && r.PolyPointCount() > 2 && !FMs.Moved) {
            BeforeChange();
            std::vector<TRSVIntPoint> drawn;
            for (int32_t i = 0; i < r.PolyPointCount(); ++i)
                if (i != FMs.Vertex) drawn.push_back(ObjPolyPoint(h, i));
            ClearObjPolyPoints(h);
            for (const TRSVIntPoint& q : drawn) AddObjPolyPoint(h, q.X, q.Y);
            r.X1 = r.PolyMinX, r.Y1 = r.PolyMinY, r.X2 = r.PolyMaxX, r.Y2 = r.PolyMaxY;
            // A click without a drag on a segment adds a point after the segment's first vertex:
            // segment 1 puts it between points 1 and 2. On the closing segment it comes at the end
            // of the list.
            FMs.Changed = true;
        } else if (FMs.Segment >= 0 && !FMs.Moved) {
            BeforeChange();
            const TRSPoint b = ToBitmap(p, EffectiveLayer(r));
            std::vector<TRSVIntPoint> drawn;
            for (int32_t i = 0; i < r.PolyPointCount(); ++i) {
                drawn.push_back(ObjPolyPoint(h, i));
                if (i == FMs.Segment) drawn.push_back(TRSVIntPoint{b.X, b.Y});
            }
            r.PolyPoints = drawn;
            r.PolyCapacity = std::max<int32_t>(r.PolyCapacity, int32_t(drawn.size()));
            FMs.Changed = true;
        }
        // Also true after a vertex drag, where MoveDrag made the change but left the notification
        // of the finished edit to this place.
        if (FMs.Changed) {
            ObjectsChanged();
            if (OnVectorialChanged) OnVectorialChanged(this);
        }
        FMs.Vertex = FMs.Segment = -1;
    }
    if (tool == miObjectSelect) {
        const int32_t hit = HitTestObject(p.x(), p.y());
        if (hit >= 0 && OnObjectClick) OnObjectClick(this, hit);
        if (TRSVExtendedObject* x = ExtensionOf(hit)) {
            const TRSPoint b = ToBitmap(raw, EffectiveLayer(*FHeap[size_t(hit)]));
            if (x->MouseUp(b.X, b.Y, uint32_t(e->button()), uint32_t(mods))) ++FObjectsVersion;
        }
    }
}

void TRastrumVect::NormaliseMoved()
{
    for (int32_t h : FSelection) {
        TRSVObjectRecord& r = *FHeap[size_t(h)];
        const TRSVObjectKind k = RSVEffectiveKind(r);
        // Swapping single coordinates would turn a line over: (0, 10) to (10, 0) would become (0,
        // 0) to (10, 10), the other diagonal. Polylines keep their order as well.
        if (IsLineKind(k) || k == okPolyline) continue;
        if (r.X1 > r.X2) std::swap(r.X1, r.X2);
        if (r.Y1 > r.Y2) std::swap(r.Y1, r.Y2);
    }
    ObjectsChanged();
}

void TRastrumVect::CreateDragged(const QPoint& end, Qt::KeyboardModifiers mods)
{
    const TRSVObjectKind k = TRSVObjectKind(FMs.Creating);
    const int32_t layer = FTemplate.LayerIndex;
    QPoint b = end;
    if (FMs.Moved && FOverlay) b = FOverlay->B; // the constrained end the preview showed
    TRSPoint p1 = ToBitmap(FMs.Start, layer), p2 = ToBitmap(b, layer);
    if (FMs.DragLen) {
        // FLastMeasure survives from earlier measurements, so a click without a drag has to report
        // 0 instead of it.
        const double len = FLastMeasure;
        if (OnDragLenEnd) OnDragLenEnd(this, FMs.Moved ? len : 0);
        return;
    }
    if (!FMs.Moved) {
        // A click makes an object of the template's size. For a template of 100 x 40 and a click
        // at (200, 200), centring gives (150, 180) to (250, 220); otherwise the click is the first
        // corner.
        const int32_t w = FTemplate.X2 - FTemplate.X1, h = FTemplate.Y2 - FTemplate.Y1;
        if (FCenterNewObjects) {
            p1 = TRSPoint{p1.X - w / 2, p1.Y - h / 2};
        }
        p2 = TRSPoint{p1.X + w, p1.Y + h};
    }
    (void)mods;
    BeforeChange();
    TRSVObjectRecord rec = FTemplate;
    rec.Kind = k;
    rec.X1 = p1.X, rec.Y1 = p1.Y, rec.X2 = p2.X, rec.Y2 = p2.Y;
    const int32_t h = CreateObjectFrom(rec, k == okBitmap ? FBitmaps.Bitmap(FTemplate.BitmapIndex) : nullptr);
    EnsureFontAndText(*FHeap[size_t(h)]);
    ClearSelection();
    if (OnNewObject) OnNewObject(this, h);
    AddToSelection(h);
    // When the editor opens, OnVectorialChanged is not fired here, as the text is still being
    // entered.
    if (FEditAfterCreate && (k == okText || k == okMemo))
        StartTextEdit(h);
    else if (OnVectorialChanged)
        OnVectorialChanged(this);
}

// ---------------------------------------------------------------- polylines and angles

void TRastrumVect::ClosePolyline(int32_t h)
{
    TRSVObjectRecord& r = *FHeap[size_t(h)];
    // Mode 2 closes every line. Mode 1 closes one of three or more points whose ends lie nearer
    // than the closing distance on both axes; a gap equal to that distance stays open. Other modes
    // leave the line as drawn.
    if (FPolylineAutoClose == 2) {
        r.PolyClosed = true;
    } else if (FPolylineAutoClose == 1 && r.PolyPointCount() > 2) {
        const TRSVIntPoint a = r.PolyPoints.front(), z = r.PolyPoints.back();
        if (std::llabs(int64_t(a.X) - z.X) < FPolylineClosingDistance &&
            std::llabs(int64_t(a.Y) - z.Y) < FPolylineClosingDistance) {
            r.PolyPoints.pop_back(); // the closing segment replaces the last point
            r.PolyClosed = true;
        }
    }
}

void TRastrumVect::FinishPolyline()
{
    const int32_t h = FMs.Poly;
    // Cleared before the handlers run, so that a tool change made in one of them does not finish
    // the same line twice.
    FMs.Poly = -1;
    FMs.Freehand = false;
    FOverlay->RubberLine = false;
    update();
    if (!IsObject(h)) return;
    ClosePolyline(h);
    AddToSelection(h);
    ObjectsChanged();
    if (OnVectorialChanged) OnVectorialChanged(this);
    if (OnNewObject) OnNewObject(this, h);
}

void TRastrumVect::AbortConstruction()
{
    // A polyline being built is kept as it is; an angle without all its points is dropped.
    if (FMs.Poly >= 0) FinishPolyline();
    if (FMs.Angle >= 0) {
        const int32_t h = FMs.Angle;
        FMs.Angle = -1;
        FMs.AngleStep = 0;
        if (IsObject(h)) DiscardObject(h);
    }
    // The release still to come then goes to the base view, as no press of an object tool is
    // pending.
    FMs.Pressed = false;
    FMs.Creating = 0;
    FMs.Grip = 0;
    if (FOverlay) {
        FOverlay->Shape = TRSVOverlay::None;
        FOverlay->Band = FOverlay->RubberLine = false;
    }
}

// ---------------------------------------------------------------- measuring hint

QRect TRastrumVect::MeasureHintRect() const
{
    if (FHintText.empty()) return QRect();
    const QFontMetrics fm(RSQFont(FHintFont));
    // The extra 8 and 4 pixels leave a margin of 4 at the sides and 2 above and below, since the
    // text is drawn centred.
    const int w = fm.horizontalAdvance(QString::fromStdString(FHintText)) + 8, h = fm.height() + 4;
    // Placed below and to the right of the point, or on the other side where it would not fit: in
    // a view 800 wide, a hint of 60 at x = 780 would reach 852 and so starts at 716. It does not
    // go below 0.
    int x = FHintAt.x() + 12, y = FHintAt.y() + 12;
    if (x + w > ClientWidth()) x = std::max(0, FHintAt.x() - w - 4);
    if (y + h > ClientHeight()) y = std::max(0, FHintAt.y() - h - 4);
    return QRect(x, y, w, h);
}

void TRastrumVect::ShowMeasureHint(const std::string& text, double value, const QPoint& at)
{
    std::string t = text;
    // A value of 0 shows the last one that was not.
    if (value == 0 && FLastMeasure != 0) {
        // The text begins with the formatted zero, so cutting off that many characters leaves the
        // blank and the unit, which are put behind the older number. The minimum keeps substr from
        // throwing on a shorter text.
        t = FormatMeasure(FLastMeasure) + text.substr(std::min(text.size(), FormatMeasure(0).size()));
        value = FLastMeasure;
    }
    if (value != 0) FLastMeasure = value;
    if (OnMeasureHint) OnMeasureHint(this, t, value);
    FHintText = t;
    FHintAt = at;
    update();
}

void TRastrumVect::ClearMeasureHint()
{
    if (FHintText.empty()) return;
    FHintText.clear();
    update();
}

void TRastrumVect::ShowSelectionMeasure()
{
    // Area wins when both measuring tools are set.
    const bool area = FMouseInteractVt & RSVtBit(miArea);
    double ux = 1, uy = 1;
    UnitPerPixel(FMUnit, ux, uy);
    double value = 0;
    if (HasSelection()) {
        // The outline's polygons (bitmap pixels), split at the separators.
        std::vector<std::vector<TRSPoint>> polys(1);
        for (const TRSPoint& q : SelectionPoints()) {
            if (q.X == RSPolygonSeparator)
                polys.emplace_back();
            else
                polys.back().push_back(q);
        }
        for (const std::vector<TRSPoint>& poly : polys) {
            // Also skips the empty lists that neighbouring or trailing separators leave.
            if (poly.size() < 2) continue;
            if (area) {
                // The shoelace sum: a square from (0, 0) to (10, 10) adds up to 200, and half of
                // that is 100. The absolute value makes the direction of the outline irrelevant.
                // Each axis has its own unit factor, hence their product.
                double s = 0;
                for (size_t i = 0; i < poly.size(); ++i) {
                    const TRSPoint a = poly[i], b = poly[(i + 1) % poly.size()];
                    s += double(a.X) * b.Y - double(b.X) * a.Y;
                }
                value += std::fabs(s) / 2 * ux * uy;
            } else {
                // The length runs from the first point to the last; unlike the area it does not
                // add the way back to the start.
                for (size_t i = 0; i + 1 < poly.size(); ++i)
                    value +=
                        std::hypot((double(poly[i + 1].X) - poly[i].X) * ux, (double(poly[i + 1].Y) - poly[i].Y) * uy);
            }
        }
        // A selection with no outline (a mask alone): its selected pixels.
        if (area && value == 0) {
            TRSMask& m = SelectionMask();
            // Each pixel with a mask value other than 0 counts in full, however weakly it is
            // selected.
            int64_t n = 0;
            for (int32_t y = 0; y < m.Height(); ++y)
                for (int32_t x = 0; x < m.Width(); ++x)
                    if (m.GetPixel(x, y) != 0) ++n;
            value = double(n) * ux * uy;
        }
    }
    std::string text = FormatMeasure(value) + " " + RSGlobalSettings().UnitName(FMUnit) + (area ? "\xC2\xB2" : "");
    // The handler gets the value as measured, even 0, whereas the hint may show the last value
    // that was not 0.
    if (OnPresentMeasure) OnPresentMeasure(this, text, value, area ? rsvtArea : rsvtLength);
    const QPoint centre(ClientWidth() / 2, ClientHeight() / 2);
    ShowMeasureHint(text, value, centre);
}

// ---------------------------------------------------------------- keys

bool TRastrumVect::event(QEvent* e)
{
    // No mouse move arrives once the pointer is outside, so the extension under it is told here
    // that the mouse has gone. The event still reaches the base view.
    if (e->type() == QEvent::Leave) {
        try {
            HoverExtension(-1);
        } catch (...) {
            ReportError("mouse leave");
        }
    }
    // Arrow keys move the selected objects rather than the focus.
    if (e->type() == QEvent::ShortcutOverride && ObjectToolActive()) {
        const int k = static_cast<QKeyEvent*>(e)->key();
        if ((k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down) && !FSelection.empty()) {
            // Accepting this event makes Qt deliver the key as an ordinary key press instead of
            // running a shortcut bound to it.
            e->accept();
            return true;
        }
    }
    return TRastrumView::event(e);
}

void TRastrumVect::keyPressEvent(QKeyEvent* e)
{
    try {
        // The selected extension objects hear the key first.
        bool taken = false;
        // A copy, because an extension may change the selection while it handles the key. KeyDown
        // stands before "|| taken" below so that each selected extension hears the key, even after
        // one has taken it.
        const std::vector<int32_t> selected = FSelection;
        for (int32_t h : selected)
            if (TRSVExtendedObject* x = ExtensionOf(h)) taken = x->KeyDown(e->key(), uint32_t(e->modifiers())) || taken;
        if (taken) {
            ++FObjectsVersion;
            e->accept();
            return;
        }
        if (!ObjectToolActive()) {
            TRastrumView::keyPressEvent(e);
            return;
        }
        const bool shift = e->modifiers() & Qt::ShiftModifier;
        const int32_t step = shift ? 10 : 1;
        switch (e->key()) {
        case Qt::Key_Escape:
            // Escape ends a polyline and keeps the points placed so far, except in end mode 1,
            // where LeaveEditing deals with the key.
            if (FMs.Poly >= 0 && FPolylineEndMode != 1)
                FinishPolyline();
            else
                LeaveEditing();
            return;
        case Qt::Key_F2:
            if (!FSelection.empty() && IsObject(FSelection.front())) {
                const TRSVObjectKind k = RSVEffectiveKind(*FHeap[size_t(FSelection.front())]);
                if (k == okText || k == okMemo) StartTextEdit(FSelection.front());
            }
            return;
        case Qt::Key_Left:
            ArrowMove(-step, 0);
            return;
        case Qt::Key_Right:
            ArrowMove(step, 0);
            return;
        case Qt::Key_Up:
            ArrowMove(0, -step);
            return;
        case Qt::Key_Down:
            ArrowMove(0, step);
            return;
        default:
            TRastrumView::keyPressEvent(e);
        }
    } catch (...) {
        ReportError("key");
    }
}

void TRastrumVect::ArrowMove(int32_t dx, int32_t dy)
{
    // Arrow keys are ignored while a button is held, since the step below uses the same FMs fields
    // as the drag.
    if (FSelection.empty() || CurrentTool(FMouseInteractVt) != miObjectSelect || FMs.Pressed) return;
    FMs.BeforeFired = FMs.Changed = false;
    BeginUndoStep();
    BeforeChange();
    SaveDragStart();
    const int32_t saved = FMs.Grip;
    // Grip 3 makes ApplyGripOffset treat the step as a move, with the same limits and handlers as
    // a drag by the mouse. The old grip is put back afterwards.
    FMs.Grip = 3;
    ApplyGripOffset(dx, dy, Qt::NoModifier);
    FMs.Grip = saved;
    EndUndoStep();
    // Changed stays false when none of the selected objects may move or the picture's edge stops
    // the step; then no change is announced.
    if (FMs.Changed && OnVectorialChanged) OnVectorialChanged(this);
    FMs.Changed = false;
}
