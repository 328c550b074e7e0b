// TRastrumView: the interaction sets and their exclusivity rules, the mouse
// and key routing (tools first, then the view's own handling), the cursors,
// the layer gestures (pick, move, resize, rotate, rubber band), arrow-key
// moves and the automatic scrolling of a drag.
#include "view/rastrumview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "layers/rsguisettings.h"
#include "view/rscursors.h"
#include "view/rslayerpointtool.h"
#include "view/rsnavbuttons.h"
#include "view/rspixeltools.h"
#include "view/rsuserinteractions.h"

namespace {

constexpr TRSMouseInteract Bit(TRSMouseInteractItems i)
{
    return RSInteractBit(i);
}
constexpr TRSMouseInteractLayers LBit(TRSMouseInteractLayerItems i)
{
    return RSLayerInteractBit(i);
}
constexpr TRSMouseInteract Range(TRSMouseInteractItems a, TRSMouseInteractItems b)
{
    // Both ends are included, and the result depends on the order of the enumerators: from item 2
    // to item 4 it gives bits 2, 3 and 4, the value 28.
    TRSMouseInteract r = 0;
    for (int i = a; i <= b; ++i) r |= TRSMouseInteract(1u) << i;
    return r;
}
// RSResolveMouseInteract masks with this range, so an item added behind miDblClickZoom would be
// cleared there until the range is extended.
constexpr TRSMouseInteract AllGeneral = Range(miZoom, miDblClickZoom);
// These items can stand beside the one exclusive item that wins. Some of them are still removed by
// the finer rules of RSResolveMouseInteract.
constexpr TRSMouseInteract NonExclusiveGeneral =
    Bit(miZoom) | Bit(miMovingScroll) | Bit(miSmoothZoom) | Bit(miPdfSelectText) | Bit(miDblClickZoom);
constexpr TRSMouseInteract ExclusiveGeneral = AllGeneral & ~NonExclusiveGeneral;
// Built from a run of enumerators, so a creation item has to lie between these two to take part in
// the exclusivity rules.
constexpr TRSMouseInteractLayers ExclusiveLayers = [] {
    TRSMouseInteractLayers r = 0;
    for (int i = mlCreateImageLayers; i <= mlClickCreateAngleLayers; ++i) r |= TRSMouseInteractLayers(1u << i);
    return r;
}();
constexpr TRSMouseInteract SelectionItems = Bit(miSelect) | Bit(miSelectPolygon) | Bit(miSelectCircle) |
    Bit(miSelectMagicWand) | Bit(miSelectLasso) | Bit(miSelectChromaKey);
constexpr TRSMouseInteractLayers MoveResizeRotate = LBit(mlMoveLayers) | LBit(mlResizeLayers) | LBit(mlRotateLayers);
constexpr TRSMouseInteractLayers MoveResizeRotateEdit = MoveResizeRotate | LBit(mlEditLayerPoints);
constexpr TRSMouseInteract PixelTools = Range(miCropTool, miAlphaFill) | Bit(miColorPicker) | Bit(miRetouchTool);
constexpr TRSMouseInteract ZoomItems = Bit(miZoom) | Bit(miSmoothZoom);

template <typename T>
int LowestBit(T v)
{
    // Gives the bit number, not the mask: 12 gives 2, and 0 gives -1, which the callers read as no
    // winner.
    for (int i = 0; i < int(8 * sizeof(T)); ++i)
        if (v & (T(1) << i)) return i;
    return -1;
}

// The platform virtual-key code and key data of a key event.
uint32_t KeyDataOf(const QKeyEvent& e, bool down)
{
    // The layout is that of a Windows key message: repeat count 1 in bit 0, scan code from bit 16,
    // Alt in bit 29, previous state in bit 30 and release in bit 31. Scan code 0x1E gives
    // 0x001E0001 when pressed and 0xC01E0001 when released.
    uint32_t d = (e.nativeScanCode() & 0xFF) << 16;
    if (e.isAutoRepeat()) d |= 1u << 30;
    if (!down) d |= (1u << 30) | (1u << 31);
    if (e.modifiers() & Qt::AltModifier) d |= 1u << 29;
    return d | 1u;
}

double AngleDeg(double dx, double dy)
{
    // Screen y grows downwards, so dy is negated to make angles grow counter-clockwise. A point
    // straight above the centre, dx 0 and dy -10, gives 90.
    return std::atan2(-dy, dx) * 180.0 / std::numbers::pi;
}

} // namespace

// ---------------------------------------------------------------- the sets

bool RSResolveMouseInteract(TRSMouseInteract oldG, TRSMouseInteractLayers oldL, bool generalAssigned,
    bool layersAssigned, TRSMouseInteract& g, TRSMouseInteractLayers& l, TRSLayerOptions& options)
{
    // g and l arrive as the requested sets and leave as the permitted ones. The steps run from
    // unknown bits over the zoom items and the layer winner to the general winner and the
    // leftovers; each works on what the previous one left, so their order decides conflicts.
    g &= AllGeneral;
    l &= TRSMouseInteractLayers((1u << (mlEditLayerPoints + 1)) - 1);
    // Smooth zoom displaces plain zoom, and plain zoom displaces double-click zoom. With all three
    // requested, plain zoom goes first, so the second test fails and double-click zoom stays.
    if (g & Bit(miSmoothZoom)) g &= ~Bit(miZoom);
    if (g & Bit(miZoom)) g &= ~Bit(miDblClickZoom);
    bool winner = false;
    int generalWinner = -1;
    if (layersAssigned) {
        // An exclusive item that was not in the old set beats one that was, whatever their
        // numbers: with image creation active, requesting image and text creation together leaves
        // text. If nothing is new, the lowest bit wins.
        int w = LowestBit(TRSMouseInteractLayers(l & ExclusiveLayers & ~oldL));
        if (w < 0) w = LowestBit(TRSMouseInteractLayers(l & ExclusiveLayers));
        if (w >= 0) {
            winner = true;
            // This also decides a call that assigns both sets: with the exclusive general items
            // gone, the general step below finds no winner and the layer tool stays.
            g &= ~ExclusiveGeneral;
            l &= TRSMouseInteractLayers((1u << w) | MoveResizeRotateEdit);
        }
        if (l != 0) {
            g &= ~(Bit(miScroll) | Bit(miSelectZoom) | Range(miCropTool, miRetouchTool) | Bit(miAdjustBlackWhite));
            // Moving, resizing and rotating may share the mouse with a selection tool;
            // mousePressEvent tells the two apart by grips. The other layer items need the press
            // for themselves, so the selection items go.
            if (l & ~MoveResizeRotate) g &= ~(SelectionItems | Bit(miPdfSelectRgn));
        }
        if (l & (MoveResizeRotate | ExclusiveLayers)) g &= ~(ZoomItems | Bit(miPdfSelectText));
    }
    if (generalAssigned) {
        int w = LowestBit(TRSMouseInteract(g & ExclusiveGeneral & ~oldG));
        if (w < 0) w = LowestBit(TRSMouseInteract(g & ExclusiveGeneral));
        if (w >= 0) {
            winner = true;
            generalWinner = w;
            // The winning general item keeps the non-exclusive ones beside it, while the layer
            // creation items give way to it.
            g &= (TRSMouseInteract(1u) << w) | NonExclusiveGeneral;
            l &= MoveResizeRotateEdit;
        }
        // Text selection tolerates just the zoom items and the PDF region. Requested together with
        // miSelect, it is dropped.
        if (g & ~(ZoomItems | Bit(miPdfSelectText) | Bit(miPdfSelectRgn))) g &= ~Bit(miPdfSelectText);
        const TRSMouseInteract noZoomWinners =
            Bit(miSelectPolygon) | Bit(miSelectMagicWand) | Bit(miSelectLasso) | Bit(miSelectChromaKey) | PixelTools;
        // Tools that need clicks of their own switch zooming off. Otherwise a zoom item that is
        // still present claims the clicks and clears the layer set altogether.
        if ((generalWinner >= 0 && (noZoomWinners & (TRSMouseInteract(1u) << generalWinner))) ||
            (g & (Bit(miMeasureAngle) | Bit(miPdfSelectText))))
            g &= ~ZoomItems;
        else if (g & ZoomItems)
            l = 0;
    }
    if (winner) {
        // A selection winner takes point editing away but leaves moving, resizing and rotating.
        // Another general winner removes all four, and a layer tool keeps them, with rotation
        // depending on loShowRotationGrip.
        if (g & (SelectionItems | Bit(miPdfSelectRgn)))
            l &= ~LBit(mlEditLayerPoints);
        else if (!(l & ExclusiveLayers))
            l &= ~MoveResizeRotateEdit;
        else if (!(options & RSLayerOptionBit(loShowRotationGrip)))
            l &= ~LBit(mlRotateLayers);
    } else if (l & MoveResizeRotate) {
        g &= ~Bit(miScroll);
    }
    // Rotation beside a selection tool needs a visible grip to be reached by, so the option is
    // switched on for the caller.
    if (l != 0 && !(l & ~MoveResizeRotate) && (l & LBit(mlRotateLayers)) && (g & SelectionItems))
        options |= RSLayerOptionBit(loShowRotationGrip);
    return winner;
}

void TRastrumView::SetMouseInteract(
    TRSMouseInteract general, TRSMouseInteractLayers layers, bool generalAssigned, bool layersAssigned)
{
    // A half-drawn polygon belongs to the old tool and is dropped before the sets change.
    CancelPolygon();
    if (FZoneCursor != rscsDefault) SetZoneCursor(rscsDefault);
    // The old sets are needed after the assignment, to tell an item that has just arrived from one
    // that was kept.
    const TRSMouseInteract oldG = FMouseInteractGeneral;
    const TRSMouseInteractLayers oldL = FMouseInteractLayers;
    TRSMouseInteract g = general;
    TRSMouseInteractLayers l = layers;
    TRSLayerOptions options = FLayerOptions;
    RSResolveMouseInteract(oldG, oldL, generalAssigned, layersAssigned, g, l, options);
    FMouseInteractGeneral = g;
    FMouseInteractLayers = l;
    ToolsSetEnabled();
    // The last sets without the picker are remembered. While the picker is on they stay untouched,
    // and EndColorPicker puts them back.
    if (!(g & Bit(miColorPicker))) {
        FPickerGeneral = g;
        FPickerLayers = l;
    }
    // Rotated layers are repaired when the rotation gesture ends for good;
    // a reassignment that keeps it changes no layer (the borders are cropped
    // only when the sets changed).
    if ((oldL & LBit(mlRotateLayers)) && (g != oldG || l != oldL)) {
        if ((l & LBit(mlRotateLayers)) && (FLayerOptions & RSLayerOptionBit(loAutoFixBorders)))
            CropLayerBorders(RSLayerAll);
        else if (!(l & LBit(mlRotateLayers)) && (FLayerOptions & RSLayerOptionBit(loAutoFixRotation)))
            FixLayerRotation(RSLayerAll);
    }
    // A pixel or layer tool that has just been switched on drops the selection; reassigning one
    // that was already active keeps it.
    const bool newPixelTool = (g & PixelTools & ~oldG) != 0;
    const bool newLayerTool = (l & ExclusiveLayers & ~oldL) != 0;
    if (newPixelTool || newLayerTool) Deselect();
    FLayerOptions = options;
    ShowCursorNumber(FCursor);
    if (generalAssigned) MouseInteractGeneralChanged();
    Update();
}

void TRastrumView::SetMouseInteractNames(const std::vector<std::string>& names)
{
    // The position in this list is the bit number used below, so the order has to match the
    // enumerators of TRSMouseInteractItems.
    static const char* const general[] = {"Zoom", "Scroll", "MovingScroll", "Select", "SelectPolygon", "SelectCircle",
        "SelectZoom", "SelectMagicWand", "SelectLasso", "SelectChromaKey", "CropTool", "BrushTool", "CloneTool",
        "RotateTool", "ColorFill", "AlphaFill", "MeasureLength", "MeasureRect", "MeasureEllipse", "MeasurePath",
        "MeasureAngle", "ColorPicker", "RetouchTool", "SmoothZoom", "AdjustBlackWhite", "PdfSelectText", "PdfSelectRgn",
        "DblClickZoom"};
    static const std::pair<const char*, TRSMouseInteractLayerItems> layerNames[] = {{"MoveLayers", mlMoveLayers},
        {"ResizeLayers", mlResizeLayers}, {"RotateLayers", mlRotateLayers}, {"CreateImageLayers", mlCreateImageLayers},
        {"CreateShapeLayers", mlCreateShapeLayers}, {"CreateLineLayers", mlCreateLineLayers},
        {"CreatePolylineLayers", mlCreatePolylineLayers}, {"CreateTextLayers", mlCreateTextLayers},
        {"ClickCreateLineLayers", mlClickCreateLineLayers}, {"ClickCreatePolylineLayers", mlClickCreatePolylineLayers},
        {"DrawCreatePolylineLayers", mlDrawCreatePolylineLayers}, {"EditLayerPoints", mlEditLayerPoints}};
    TRSMouseInteract g = 0;
    TRSMouseInteractLayers l = 0;
    for (const std::string& n : names) {
        // Names without the mi prefix are skipped, and one that matches neither table sets
        // nothing. miZoom is cut to Zoom, found at position 0, and sets bit 0; miMoveLayers is
        // found in the layer table first.
        if (n.size() < 3 || n.compare(0, 2, "mi") != 0) continue;
        const std::string x = n.substr(2);
        bool layer = false;
        for (const auto& [name, item] : layerNames)
            if (x == name) {
                l |= LBit(item);
                layer = true;
            }
        if (layer) continue;
        for (int i = 0; i <= miDblClickZoom; ++i)
            if (x == general[i]) g |= TRSMouseInteract(1u) << i;
    }
    SetMouseInteractGeneral(g);
    SetMouseInteractLayers(l);
}

void TRastrumView::ToolsSetEnabled()
{
    const TRSMouseInteract g = FMouseInteractGeneral;
    const TRSMouseInteractLayers l = FMouseInteractLayers;
    auto enable = [&](auto* tool, bool on) {
        // A tool that was not yet asked for has a null pointer, and there is nothing to switch
        // off.
        if (tool) tool->SetEnabled(on);
    };
    // a tool is made when its item is first set
    if (g & Bit(miCropTool)) CropTool();
    if (g & Bit(miBrushTool)) BrushTool();
    if (g & Bit(miCloneTool)) CloneTool();
    if (g & Bit(miRetouchTool)) RetouchTool();
    if (g & Bit(miRotateTool)) RotateTool();
    const TRSMouseInteract fill = Bit(miColorFill) | Bit(miAlphaFill) | Bit(miColorPicker);
    if (g & fill) {
        // Colour fill, alpha fill and the picker share one tool. If more than one bit were set,
        // they would be preferred in that order.
        FillTool().SetFillMode((g & Bit(miColorFill)) ? rsfmColor : (g & Bit(miAlphaFill)) ? rsfmAlpha : rsfmPicker);
    }
    enable(FCropTool, g & Bit(miCropTool));
    enable(FBrushTool, g & Bit(miBrushTool));
    enable(FCloneTool, g & Bit(miCloneTool));
    enable(FRetouchTool, g & Bit(miRetouchTool));
    enable(FRotateTool, g & Bit(miRotateTool));
    enable(FFillTool, g & fill);

    // Unlike the pixel tools, the layer creation tool and the point tool below are made on the
    // first call, whether or not an item asks for them.
    TRSLayerCreateInteraction& c = LayerCreateTool();
    static const std::pair<TRSMouseInteractLayerItems, TRSLayerKind> kinds[] = {{mlCreateImageLayers, rslkImage},
        {mlCreateShapeLayers, rslkShape}, {mlCreateLineLayers, rslkLine}, {mlCreatePolylineLayers, rslkPolyline},
        {mlCreateAngleLayers, rslkAngle}, {mlCreateTextLayers, rslkText}};
    bool on = false;
    for (const auto& [item, kind] : kinds)
        if (l & LBit(item)) {
            c.SetCreateKind(kind);
            c.SetMeasuring(false, false);
            on = true;
        }
    // Measuring a rectangle or an ellipse reuses layer creation with a text layer. A real creation
    // item found above has precedence.
    if (!on && (g & (Bit(miMeasureRect) | Bit(miMeasureEllipse)))) {
        c.SetCreateKind(rslkText);
        c.SetMeasuring(true, (g & Bit(miMeasureEllipse)) != 0);
        on = true;
    }
    c.SetEnabled(on);

    TRSLayerPointsInteraction& pt = LayerPointsTool();
    TRSPointToolMode mode = rsptNone;
    if (l & LBit(mlClickCreateLineLayers))
        mode = rsptClickLine;
    else if (l & LBit(mlClickCreatePolylineLayers))
        mode = rsptClickPolyline;
    else if (l & LBit(mlDrawCreatePolylineLayers))
        mode = rsptDrawPolyline;
    else if (l & LBit(mlClickCreateAngleLayers))
        mode = rsptClickAngle;
    else if (g & Bit(miMeasureLength))
        mode = rsptMeasureLength;
    else if (g & Bit(miMeasurePath))
        mode = rsptMeasurePath;
    else if (g & Bit(miMeasureAngle))
        mode = rsptMeasureAngle;
    pt.SetMode(mode);
    pt.SetEditPoints(l & LBit(mlEditLayerPoints));
    // Point editing works without a drawing mode, so the tool is also enabled when mode is
    // rsptNone.
    pt.SetEnabled(mode != rsptNone || (l & LBit(mlEditLayerPoints)));
}

template <class T>
T& TRastrumView::MakeTool(T*& slot)
{
    // slot is the view's typed member for the tool, while FTools owns the object. The tool is
    // registered for painting once, when it is made. Tools made earlier stand earlier in FTools
    // and so see mouse events first.
    if (!slot) {
        auto t = std::make_unique<T>(*this);
        slot = t.get();
        FTools.push_back(std::move(t));
        AddPaintHook(slot);
    }
    return *slot;
}

TRSCropToolInteraction& TRastrumView::CropTool()
{
    return MakeTool(FCropTool);
}

TRSLayerCreateInteraction& TRastrumView::LayerCreateTool()
{
    return MakeTool(FCreateTool);
}

TRSLayerPointsInteraction& TRastrumView::LayerPointsTool()
{
    return MakeTool(FPointsTool);
}

TRSBrushToolInteraction& TRastrumView::BrushTool()
{
    return MakeTool(FBrushTool);
}

TRSCloneToolInteraction& TRastrumView::CloneTool()
{
    return MakeTool(FCloneTool);
}

TRSRetouchToolInteraction& TRastrumView::RetouchTool()
{
    return MakeTool(FRetouchTool);
}

TRSRotateToolInteraction& TRastrumView::RotateTool()
{
    return MakeTool(FRotateTool);
}

TRSFillToolInteraction& TRastrumView::FillTool()
{
    return MakeTool(FFillTool);
}

TRSButtonsInteraction& TRastrumView::ButtonsTool()
{
    return MakeTool(FButtonsTool);
}

std::vector<TRSUserInteraction*> TRastrumView::ToolList() const
{
    // a snapshot: a handler may make a tool while the list is walked
    std::vector<TRSUserInteraction*> r;
    // The pointers are borrowed from FTools. The list holds disabled tools too, so callers test
    // Enabled themselves.
    for (const auto& t : FTools) r.push_back(t.get());
    return r;
}

bool TRastrumView::ToolBusy() const
{
    for (const auto& t : FTools)
        if (t->Enabled() && t->Busy()) return true;
    return false;
}

void TRastrumView::EndColorPicker()
{
    if (!(FMouseInteractGeneral & Bit(miColorPicker))) return;
    SetMouseInteract(FPickerGeneral, FPickerLayers, true, true);
}

int32_t TRastrumView::CreatingLayer() const
{
    // Gives -1 unless the creation tool exists and is enabled. LayerAtPos uses it to look through
    // the layer that is just being drawn.
    return FCreateTool && FCreateTool->Enabled() ? FCreateTool->NewLayer() : -1;
}

void TRastrumView::FireUserInteraction(TRSUserInteractionEvent event, int32_t info)
{
    if (OnUserInteraction) OnUserInteraction(this, event, info);
}

// ---------------------------------------------------------------- helpers

QPoint TRastrumView::ClientPos(const QPointF& widgetPos) const
{
    // Flooring rather than truncating keeps positions left of or above the origin negative: -0.5
    // becomes -1, where truncation would give 0 and count as inside.
    return QPoint(int(std::floor(widgetPos.x())), int(std::floor(widgetPos.y()))) - ClientOrigin();
}

TRSSelectMode TRastrumView::ModeOf(Qt::KeyboardModifiers mods) const
{
    // Shift is tested first, so Shift and Control together add.
    if (mods & Qt::ShiftModifier) return rssmAdd;
    if (mods & Qt::ControlModifier) return rssmRemove;
    return rssmReplace;
}

bool TRastrumView::HasSelectionItem() const
{
    return FMouseInteractGeneral & SelectionItems;
}

bool TRastrumView::LayerItemsOnlyMoveResizeRotate() const
{
    // An empty layer set passes as well, which is why mousePressEvent also tests that one of the
    // three items is present.
    return !(FMouseInteractLayers & ~MoveResizeRotate);
}

bool TRastrumView::MouseEvent(const char* where, const std::function<void()>& body)
{
    // Runs the body of an event handler and stops exceptions here, since they must not travel
    // through Qt's event loop. Standard exceptions go to OnError with their text, others to
    // ReportError; an OnError that throws itself is swallowed. The result is false when the body
    // did not finish.
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        if (OnError) {
            try {
                OnError(this, e.what());
            } catch (...) {
            }
        }
    } catch (...) {
        ReportError(where);
    }
    return false;
}

void TRastrumView::ButtonFilterOn()
{
    if (FDelayZoomFilter && !FButtonFilter) {
        FButtonFilter = true;
        FFastCountdown = std::max(FFastCountdown, 0);
    }
}

void TRastrumView::ButtonFilterOff()
{
    if (!FButtonFilter) return;
    FButtonFilter = false;
    if (FZoomFilter != rfNone) Update();
}

void TRastrumView::NotifyListeners(int32_t code)
{
    // a listener may remove itself while it runs
    const auto copy = FListeners;
    // Because the copy is walked, a listener removed by another one during this round is still
    // called once more.
    for (const auto& [id, f] : copy)
        if (f) f(code);
}

int32_t TRastrumView::AddChangeListener(std::function<void(int32_t code)> listener)
{
    // Numbers count upwards and are not handed out again after a removal, so an old id does not
    // hit a newer listener. Removing an unknown id changes nothing.
    const int32_t id = FNextListener++;
    FListeners.emplace_back(id, std::move(listener));
    return id;
}

void TRastrumView::RemoveChangeListener(int32_t id)
{
    FListeners.erase(std::remove_if(FListeners.begin(), FListeners.end(), [&](const auto& p) { return p.first == id; }),
        FListeners.end());
}

// ---------------------------------------------------------------- cursors

void TRastrumView::SetCursorNumber(int32_t v)
{
    if (FCursor == v) return;
    FCursor = v;
    ShowCursorNumber(v);
}

void TRastrumView::ShowCursorNumber(int32_t number)
{
    if (!FAutoCursors) return;
    int32_t n = number;
    if (OnSetCursor) OnSetCursor(this, n);
    // What is shown may differ from FCursor, the view's normal cursor. keyReleaseEvent reads this
    // value to see whether an add or remove cursor is still up.
    FShownCursor = n;
    setCursor(RSCursor(n));
}

void TRastrumView::UpdateCursor(int32_t x, int32_t y, Qt::KeyboardModifiers mods)
{
    if (!FAutoCursors) return;
    // The tests run from the strongest claim to the weakest: range adjustment, a link under the
    // mouse, the selection, the grips of the current layer, a movable layer, and at last the
    // view's own cursor.
    if (FMouseInteractGeneral & Bit(miAdjustBlackWhite)) {
        ShowCursorNumber(RSCursorBlackWhite);
        return;
    }
    const int32_t li = LayerAtPos(x, y, false);
    if (li >= 0 && !FLayers[size_t(li)]->URL().empty()) {
        ShowCursorNumber(RSCursorHandPoint);
        return;
    }
    if (HasSelectionItem()) {
        if (FDrag.MovingSel) return ShowCursorNumber(RSCursorMove);
        // With Shift held the press adds to the selection instead of taking a grip, so no grip is
        // looked for. gripOrMove in mousePressEvent follows the same rule.
        const int32_t grip = FSelPresent && !(mods & Qt::ShiftModifier) ? SelGripAt(x, y) : 0;
        if (grip > 0) {
            static const int32_t sizing[] = {RSCursorSizeNWSE, RSCursorSizeNESW, RSCursorSizeNWSE, RSCursorSizeNESW,
                RSCursorSizeNS, RSCursorSizeWE, RSCursorSizeNS, RSCursorSizeWE};
            // Grips count from 1 and the first eight pick their cursor from the table: grip 1 is
            // entry 0, grip 5 is the north-south one. Higher numbers, or a selection of kind 0,
            // show the move cursor.
            return ShowCursorNumber(grip <= 8 && FSelKind != 0 ? sizing[grip - 1] : RSCursorMove);
        }
        if (mods & Qt::ShiftModifier) return ShowCursorNumber(RSCursorAdd);
        if (mods & Qt::ControlModifier) return ShowCursorNumber(RSCursorRemove);
        if (FSelPresent && (FSelectionOptions & RSSelectionBit(rssoMoveable)) &&
            IsPointInsideSelection(ScreenToBitmapX(x), ScreenToBitmapY(y)))
            return ShowCursorNumber(RSCursorMove);
    }
    if (FMouseInteractLayers & MoveResizeRotate) {
        const TRSGrip grip = GripAtPos(x, y);
        switch (grip) {
        case rsgTopLeft:
        case rsgBottomRight:
            return ShowCursorNumber(RSCursorSizeNWSE);
        case rsgTopRight:
        case rsgBottomLeft:
            return ShowCursorNumber(RSCursorSizeNESW);
        case rsgTop:
        case rsgBottom:
            return ShowCursorNumber(RSCursorSizeNS);
        case rsgLeft:
        case rsgRight:
            return ShowCursorNumber(RSCursorSizeWE);
        case rsgRotate:
        case rsgRotateCenter:
            return ShowCursorNumber(RSCursorTurnRightAbove);
        default:
            break;
        }
        // Layer 0 is left out because StartLayerGesture does not move it.
        if ((FMouseInteractLayers & LBit(mlMoveLayers)) && li > 0) return ShowCursorNumber(RSCursorMove);
    }
    ShowCursorNumber(FCursor);
}

// ---------------------------------------------------------------- layer hit tests

int32_t TRastrumView::LayerAtPos(int32_t x, int32_t y, bool forPicking) const
{
    const int32_t creating = CreatingLayer();
    // Walks from the top of the stack down, so the uppermost layer that accepts the point wins.
    // Masks, hidden layers and the layer being created are looked through.
    for (int32_t i = LayerCount() - 1; i >= 0; --i) {
        const TRSLayer& l = *FLayers[size_t(i)];
        if (i == creating || !l.Visible() || l.IsMask()) continue;
        // Picking respects Selectable and the images-only option. Hit tests for links, hints and
        // cursors pass false and see these layers too.
        if (forPicking && !l.Selectable()) continue;
        if (forPicking && (FSelectionOptions & RSSelectionBit(rssoSelectOnlyImageLayers)) && l.Kind() != rslkImage)
            continue;
        bool inside;
        if (l.Rotate() != 0 && l.Kind() != rslkLine && l.Kind() != rslkAngle) {
            const auto& c = l.RotatedCorners();
            inside = false;
            // Counts how many sides of the turned box lie to the right of the point; an odd number
            // means inside. The first comparison holds just for sides that cross the point's row,
            // so the two heights differ and the division is never by zero.
            for (size_t a = 0, b = c.size() - 1; a < c.size(); b = a++)
                if ((c[a].Y > y) != (c[b].Y > y) &&
                    x < double(c[b].X - c[a].X) * (y - c[a].Y) / double(c[b].Y - c[a].Y) + c[a].X)
                    inside = !inside;
        } else {
            const TRSRect& r = l.DrawnRect();
            // Right and Bottom are outside: a layer drawn from 10 to 20 is hit at 10 to 19, and
            // neighbours do not share a column.
            inside = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        }
        if (!inside) continue;
        if (l.Kind() == rslkImage && !(FSelectionOptions & RSSelectionBit(rssoSelectTranspLayers)) && i > 0) {
            // a transparent pixel of an image layer lets the click through
            TRSBitmap* b = static_cast<const TRSImageLayer&>(l).Bitmap();
            TRSBitmap* a = b ? b->ExistingAlphaChannel() : nullptr;
            // Without an alpha channel, or with one marked full, there is nothing to look through.
            // Turned layers are not tested by pixel and take a click anywhere inside their
            // corners.
            if (a && !a->Full() && l.Rotate() == 0) {
                const TRSRect& r = l.DrawnRect();
                // Maps the view pixel to a bitmap pixel: 50 pixels into a layer drawn 200 wide,
                // with a bitmap 100 wide, gives column 25. The 64-bit product cannot overflow, and
                // the maximum of 1 guards the division against an empty rectangle.
                const int32_t px = int32_t(int64_t(x - r.Left) * b->Width() / std::max(1, r.Width()));
                const int32_t py = int32_t(int64_t(y - r.Top) * b->Height() / std::max(1, r.Height()));
                if (px >= 0 && py >= 0 && px < a->Width() && py < a->Height() && a->ScanLine(py)[px] == 0) continue;
            }
        }
        return i;
    }
    return -1;
}

TRSGrip TRastrumView::GripAtPos(int32_t x, int32_t y) const
{
    if (FCurrent < 0 || FCurrent >= LayerCount()) return rsgNone;
    const TRSLayer& l = *FLayers[size_t(FCurrent)];
    // Grips exist on the current layer alone, and just while it is selected and not locked.
    if (l.Locked() || !IsLayerSelected(FCurrent)) return rsgNone;
    std::vector<TRSGrip> grips;
    // The list is searched in order, so on a small layer where grips overlap, rotation beats
    // resizing and corners beat edges.
    if (FMouseInteractLayers & LBit(mlRotateLayers)) grips.push_back(rsgRotate);
    // The grip for the rotation centre is offered when layers cannot be moved.
    if ((FMouseInteractLayers & LBit(mlRotateLayers)) && !(FMouseInteractLayers & LBit(mlMoveLayers)))
        grips.push_back(rsgRotateCenter);
    if (FMouseInteractLayers & LBit(mlResizeLayers))
        for (TRSGrip g : {rsgTopLeft, rsgTopRight, rsgBottomRight, rsgBottomLeft, rsgLeft, rsgTop, rsgRight, rsgBottom})
            grips.push_back(g);
    for (TRSGrip g : grips)
        if (LayerGripRect(FCurrent, g).adjusted(-1, -1, 1, 1).contains(x, y)) return g;
    return rsgNone;
}

// ---------------------------------------------------------------- mouse down

void TRastrumView::mousePressEvent(QMouseEvent* e)
{
    MouseEvent("mouse down", [&] {
        TRSView::mousePressEvent(e);
        // The navigator and the rulers take their presses before FButtons is set, so
        // mouseMoveEvent and mouseReleaseEvent do not take them for a drag in the view.
        if (NavigatorMouse(e, 0) || RulerMouse(e, 0)) return;
        const Qt::MouseButton button = e->button();
        if (button == Qt::RightButton && (FButtons & Qt::LeftButton)) return; // ignored while the left is held
        FButtons |= button;
        if (window()->isVisible() && focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
        const QPoint p = ClientPos(e->position());
        const int32_t x = p.x(), y = p.y();
        const Qt::KeyboardModifiers mods = e->modifiers();
        FLastMouse = p;
        // When a selection tool and layer moving are both on, pressing on another layer makes that
        // one current first. A press on a grip is left out, since it belongs to the layer that is
        // current now.
        if (button == Qt::LeftButton && HasSelectionItem() && (FMouseInteractLayers & MoveResizeRotate) &&
            LayerItemsOnlyMoveResizeRotate() && GripAtPos(x, y) == rsgNone) {
            const int32_t li = LayerAtPos(x, y);
            if (li >= 0 && li != FCurrent) SetCurrentLayer(li, true, true, true);
        }
        ButtonFilterOn();
        FDownPos = p;
        // A rectangle started outside the current layer begins at its edge: with the layer drawn
        // from 0 to 100, a press at 120 starts at 100. FDownPos keeps the true position for
        // measuring movement.
        FDownClamped = p;
        if (TRSLayer* cur = CurrentLayerObject()) {
            const TRSRect& r = cur->DrawnRect();
            if (r.Right > r.Left && r.Bottom > r.Top)
                FDownClamped = QPoint(std::clamp(x, r.Left, r.Right), std::clamp(y, r.Top, r.Bottom));
        }
        // Scrolling is worked out from the offset at the press, not step by step, so fractions cut
        // off in one move do not add up.
        FDownScrollX = G.ScrollX;
        FDownScrollY = G.ScrollY;
        FDrag.Moved = false;
        // a press outside the text editor ends the editing
        if (button == Qt::LeftButton && TextEditing()) EndTextEditing(true);
        bool consumed = false;
        // The first enabled tool that returns true owns the press, and the view's own handling is
        // skipped. The After calls at the end go to the enabled tools in either case.
        for (TRSUserInteraction* t : ToolList()) {
            if (!t->Enabled()) continue;
            try {
                if (t->MouseDown(button, mods, x, y)) {
                    consumed = true;
                    break;
                }
            } catch (const std::exception& ex) {
                // a tool that refuses the press leaves it to the view
                if (OnError) OnError(this, ex.what());
            }
        }
        if (!consumed) {
            const TRSMouseInteract g = FMouseInteractGeneral;
            const bool left = button == Qt::LeftButton;
            const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
            // Returns true when the press takes hold of the existing selection, by a grip or by
            // its inside. The callers then start no new shape.
            auto gripOrMove = [&]() {
                if (!FSelPresent) return false;
                const int32_t grip = shift ? 0 : SelGripAt(x, y);
                if (grip > 0) {
                    FDrag.Grip = grip;
                    FDrag.GripBase = FSelPoints;
                    return true;
                }
                if ((FSelectionOptions & RSSelectionBit(rssoMoveable)) && !shift && !ctrl &&
                    IsPointInsideSelection(ScreenToBitmapX(x), ScreenToBitmapY(y))) {
                    // MovedX and MovedY hold the distance already applied; mouseMoveEvent adds
                    // just the difference.
                    FDrag.MovingSel = true;
                    FDrag.MovedX = FDrag.MovedY = 0;
                    ShowCursorNumber(RSCursorMove);
                    return true;
                }
                return false;
            };
            // The option blocks a new selection just while one exists; without a selection the
            // first may still be drawn.
            const bool mayStartNew = !((FSelectionOptions & RSSelectionBit(rssoDisableNewSelection)) && FSelPresent);
            // a selection is made on pictures without a pending turn
            if (left && HasSelectionItem() && (FLayerOptions & RSLayerOptionBit(loAutoFixRotation)))
                FixLayerRotation(RSLayerAll);
            if (left && (g & (Bit(miSelectPolygon) | Bit(miSelectLasso)))) {
                if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
                // While a polygon is being drawn, gripOrMove is not asked, so clicks inside an
                // older selection still add corners.
                if (!DrawingPolygon() && gripOrMove()) {
                } else if (mayStartNew) {
                    if (!DrawingPolygon()) {
                        const TRSSelectMode mode = ModeOf(mods);
                        if (mode == rssmReplace && !(FSelectionOptions & RSSelectionBit(rssoDisableOneClickDeselect)))
                            Deselect();
                        // Shape says what the drag draws: 1 rectangle, 2 ellipse, 3 polygon, 4
                        // lasso, 5 zoom rectangle. mouseMoveEvent and mouseReleaseEvent branch on
                        // these numbers, and 0 means no drawing.
                        FDrag.Shape = (g & Bit(miSelectLasso)) ? 4 : 3;
                        FDrag.Mode = mode;
                        FDrag.Started = false;
                    }
                    AddPolyPointWindow(x, y, mods);
                    if (OnSelectionChanging) OnSelectionChanging(this);
                }
            } else if (left && (g & (Bit(miSelect) | Bit(miSelectCircle)))) {
                if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
                if (!gripOrMove() && mayStartNew) {
                    FDrag.Shape = (g & Bit(miSelect)) ? 1 : 2;
                    FDrag.Mode = ModeOf(mods);
                    FDrag.Started = false;
                    if (FSelAspect == 0) {
                        // the fixed size appears at once, centred on the mouse
                        if (FDrag.Shape == 1)
                            SelRectCore(x, y, x, y, FDrag.Mode, mods, true);
                        else
                            SelEllipseCore(x, y, 0, 0, FDrag.Mode, mods, true);
                    }
                }
                if (OnSelectionChanging) OnSelectionChanging(this);
            } else if (left && (g & Bit(miSelectZoom))) {
                FDrag.Shape = 5;
                FDrag.Mode = rssmReplace;
                FDrag.Started = false;
                if (OnSelectionChanging) OnSelectionChanging(this);
            } else if (left && (g & (Bit(miSelectMagicWand) | Bit(miSelectChromaKey)))) {
                if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
                // The wand and the chroma key select on release; the press may only take hold of
                // an existing selection, so the result is not used here.
                gripOrMove();
            } else if ((left ||
                           (button == Qt::RightButton &&
                               (FSelectionOptions & RSSelectionBit(rssoRightButtonSelectLayers)))) &&
                (FMouseInteractLayers & MoveResizeRotate)) {
                StartLayerGesture(x, y, mods, !left);
            }
            if (left && (g & Bit(miScroll))) {
                int32_t mx, my;
                G.MaxScroll(mx, my);
                const int32_t li = LayerAtPos(x, y, false);
                // The grab cursor appears if there is room to scroll and no link lies under the
                // mouse.
                if ((mx > 0 || my > 0) && !(li >= 0 && !FLayers[size_t(li)]->URL().empty()))
                    ShowCursorNumber(RSCursorGrab);
            }
        }
        // The tool list is fetched again, because the handlers above may have made a tool.
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled()) t->AfterMouseDown(button, mods, x, y);
    });
}

// ---------------------------------------------------------------- mouse move

void TRastrumView::mouseMoveEvent(QMouseEvent* e)
{
    MouseEvent("mouse move", [&] {
        const QPoint p = ClientPos(e->position());
        FMousePos = p;
        FMouseInside = true;
        if (FZoneCursor != rscsDefault || FShowRulers) update();
        TRSView::mouseMoveEvent(e);
        if (NavigatorMouse(e, 1) || RulerMouse(e, 1)) return;
        const int32_t x = p.x(), y = p.y();
        const Qt::KeyboardModifiers mods = e->modifiers();
        // Both the event and FButtons must report a button. A press that the navigator or a ruler
        // took is missing from FButtons, so moving with it is no drag.
        const bool down = (e->buttons() & (Qt::LeftButton | Qt::RightButton)) != 0 && FButtons != Qt::NoButton;
        // Once set this stays until the next press, so dragging away and back to the start does
        // not count as a click.
        if (down && p != FDownPos) FDrag.Moved = true;
        FLastMouse = p;
        bool consumed = false;
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled() && t->MouseMove(mods, x, y, down)) {
                consumed = true;
                break;
            }
        if (!consumed) {
            const TRSMouseInteract g = FMouseInteractGeneral;
            if (down) {
                bool dragging = false;
                if ((g & Bit(miScroll)) && (FButtons & Qt::LeftButton)) {
                    // The picture follows the mouse: with an offset of 100 at the press and a rate
                    // of 1, moving 30 to the right gives 70.
                    SetScroll(RSTruncSat(FDownScrollX - std::trunc((x - FDownPos.x()) * FScrollRate)),
                        RSTruncSat(FDownScrollY - std::trunc((y - FDownPos.y()) * FScrollRate)));
                } else if ((g & Bit(miAdjustBlackWhite)) && (FButtons & Qt::LeftButton)) {
                    if (TRSBitmap* b = FLayers.empty() ? nullptr : FLayers[0]->GetBitmap()) {
                        // horizontal movement scales the width of the shown range,
                        // vertical movement shifts its centre
                        const double width = std::clamp(255.0 * std::exp((x - FDownPos.x()) / 200.0), 2.0, 510.0);
                        const double centre = std::clamp(127.5 + (y - FDownPos.y()), -128.0, 383.0);
                        const int32_t lo = RSRoundSat(centre - width / 2), hi = RSRoundSat(centre + width / 2);
                        // The differing limits keep the lower end below the upper when the range
                        // is pushed past an end: a centre of 383 with a width of 2 ends as 254 and
                        // 255.
                        b->SetValueRangeMin(std::clamp(lo, 0, 254));
                        b->SetValueRangeMax(std::clamp(hi, 1, 255));
                        if (FLayers[0]) FLayers[0]->Invalidate();
                        Invalidate();
                        ViewChange(3);
                    }
                } else if (FDrag.Grip > 0) {
                    DragSelGrip(x, y, mods);
                    dragging = true;
                } else if (FDrag.MovingSel) {
                    const int32_t dx = ScreenToBitmapX(x) - ScreenToBitmapX(FDownPos.x());
                    const int32_t dy = ScreenToBitmapY(y) - ScreenToBitmapY(FDownPos.y());
                    // The distance is measured from the press in bitmap pixels, and what was
                    // already applied is subtracted: 12 in total with 10 done moves the selection
                    // by 2.
                    const int32_t sx = dx - FDrag.MovedX, sy = dy - FDrag.MovedY;
                    if (sx != 0 || sy != 0) {
                        const TRSRect before{FSelMask.X1(), FSelMask.Y1(), FSelMask.X2(), FSelMask.Y2()};
                        MoveSelection(sx, sy);
                        // what the mask could not follow (the image edge) is not owed later
                        FDrag.MovedX += FSelMask.X1() - before.Left;
                        FDrag.MovedY += FSelMask.Y1() - before.Top;
                        if (FSelMask.X1() == before.Left) FDrag.MovedX = dx;
                        if (FSelMask.Y1() == before.Top) FDrag.MovedY = dy;
                    }
                    if (OnSelectionChanging) OnSelectionChanging(this);
                    dragging = true;
                } else if (FDrag.Shape == 1 || FDrag.Shape == 5) {
                    // A selection of fixed size travels with the mouse, while other rectangles
                    // stretch from the clamped press position. The zoom rectangle ignores the
                    // fixed size.
                    if (FSelAspect == 0 && FDrag.Shape == 1)
                        SelRectCore(x, y, x, y, FDrag.Mode, mods, true);
                    else
                        SelRectCore(FDownClamped.x(), FDownClamped.y(), x, y, FDrag.Mode, mods, true);
                    if (OnSelectionChanging) OnSelectionChanging(this);
                    dragging = true;
                } else if (FDrag.Shape == 2) {
                    SelEllipseCore(
                        FDownPos.x(), FDownPos.y(), x - FDownPos.x(), y - FDownPos.y(), FDrag.Mode, mods, true);
                    if (OnSelectionChanging) OnSelectionChanging(this);
                    dragging = true;
                } else if (FDrag.Shape == 4) {
                    AddPolyPointWindow(x, y, Qt::NoModifier);
                    if (OnSelectionChanging) OnSelectionChanging(this);
                    dragging = true;
                } else if (FLayerDrag.Kind != 0) {
                    LayerGestureMove(x, y, mods);
                    dragging = true;
                }
                // a drag that leaves the image area scrolls the view
                const QRect area(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight);
                // Drags that scroll the view themselves leave dragging false, so they do not start
                // the timer. Coming back into the area stops it.
                SetAutoScroll(dragging && !area.contains(p) && (FSelectionOptions & RSSelectionBit(rssoCanScroll)));
            } else {
                if ((g & Bit(miMovingScroll)) && ClientWidth() > 0 && ClientHeight() > 0) {
                    // a client of no size has no place to map the mouse to
                    const double cx = std::clamp(x, 0, ClientWidth()), cy = std::clamp(y, 0, ClientHeight());
                    int32_t mx, my;
                    G.MaxScroll(mx, my);
                    // The margins let the mouse reach both ends before the client's edge. With a
                    // width of 1000 and mx 200, x = 20 gives 0, x = 500 gives 100 and x = 1000
                    // gives 205, slightly past the end.
                    SmoothScrollTo(RSTruncSat((cx / ClientWidth() - 0.02) * 1.05 * mx),
                        RSTruncSat((cy / ClientHeight() - 0.02) * 1.05 * my));
                }
                const int32_t li = LayerAtPos(x, y, false);
                if (li >= 0 && (!FLayers[size_t(li)]->URL().empty() || !FLayers[size_t(li)]->Hint().empty())) {
                    const TRSLayer& l = *FLayers[size_t(li)];
                    // A layer's hint has precedence over its address in the tool tip.
                    const std::string& tip = l.Hint().empty() ? l.URL() : l.Hint();
                    setToolTip(QString::fromStdString(tip));
                } else if (!toolTip().isEmpty()) {
                    setToolTip(QString());
                }
                if (FMouseInteractLayers & MoveResizeRotate) {
                    const TRSGrip grip = GripAtPos(x, y);
                    if (grip != rsgNone && OnMouseInResizingGrip) OnMouseInResizingGrip(this, grip);
                }
                UpdateCursor(x, y, mods);
            }
            if (DrawingPolygon()) update(); // the rubber line follows the mouse
            if (FSelPresent && OnMouseInSel && IsPointInsideSelection(ScreenToBitmapX(x), ScreenToBitmapY(y)))
                OnMouseInSel(this);
        }
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled()) t->AfterMouseMove(mods, x, y, down);
    });
}

void TRastrumView::SetAutoScroll(bool on)
{
    // The timer exists just while it is needed, so repeated calls with the same value change
    // nothing and do not restart the interval.
    if (on && !FAutoScrollTimer) {
        FAutoScrollTimer = new QTimer(this);
        FAutoScrollTimer->setInterval(200);
        connect(
            FAutoScrollTimer, &QTimer::timeout, this, [this] { MouseEvent("auto scroll", [&] { AutoScrollTick(); }); });
        FAutoScrollTimer->start();
    } else if (!on && FAutoScrollTimer) {
        FAutoScrollTimer->stop();
        // AutoScrollTick switches the timer off from within its own timeout, so it is deleted
        // later instead of at once.
        FAutoScrollTimer->deleteLater();
        FAutoScrollTimer = nullptr;
    }
}

void TRastrumView::AutoScrollTick()
{
    // The tick ends the scrolling itself when no button is held or, further down, when the mouse
    // is back in the area.
    if (FButtons == Qt::NoButton) return SetAutoScroll(false);
    const QRect area(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight);
    const QPoint m = FLastMouse;
    int32_t dx = 0, dy = 0;
    // The step is the distance from the area, so scrolling speeds up further out: with the left
    // edge at 20 and the mouse at 5, a tick scrolls by -15.
    if (m.x() < area.left()) dx = m.x() - area.left();
    if (m.x() > area.right()) dx = m.x() - area.right();
    if (m.y() < area.top()) dy = m.y() - area.top();
    if (m.y() > area.bottom()) dy = m.y() - area.bottom();
    if (dx == 0 && dy == 0) return SetAutoScroll(false);
    // The sum is formed as a double and brought back by RSTruncSat, as adding two int32_t values
    // could overflow.
    SetScroll(RSTruncSat(double(G.ScrollX) + dx), RSTruncSat(double(G.ScrollY) + dy));
    // the gesture follows the mouse over the moved picture
    QMouseEvent move(QEvent::MouseMove, QPointF(m + ClientOrigin()), mapToGlobal(QPointF(m + ClientOrigin())),
        Qt::NoButton, FButtons, QGuiApplication::keyboardModifiers());
    // The event carries the held buttons and takes the path of a real move, so the selection or
    // layer under the drag is updated, and whether to go on scrolling is decided there.
    mouseMoveEvent(&move);
}

// ---------------------------------------------------------------- mouse up

void TRastrumView::mouseReleaseEvent(QMouseEvent* e)
{
    MouseEvent("mouse up", [&] {
        TRSView::mouseReleaseEvent(e);
        if (NavigatorMouse(e, 2) || RulerMouse(e, 2)) return;
        const Qt::MouseButton button = e->button();
        if (!(FButtons & button)) return; // a release of a press that was ignored
        FButtons &= ~button;
        SetAutoScroll(false);
        const QPoint p = ClientPos(e->position());
        const int32_t x = p.x(), y = p.y();
        const Qt::KeyboardModifiers mods = e->modifiers();
        ClearInteractionHint();
        bool consumed = false;
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled() && t->MouseUp(button, mods, x, y)) {
                consumed = true;
                break;
            }
        const bool left = button == Qt::LeftButton;
        // Looked up once, before the gesture is finished, so a click is attributed to the layer
        // that was under the mouse when the button came up.
        const int32_t under = LayerAtPos(x, y, false);
        if (!consumed) {
            if ((OnLayerNotify || OnLayerNotifyEx) && under >= 0)
                NotifyLayer(under, left ? rslLeftClicked : rslRightClicked);
            const TRSMouseInteract g = FMouseInteractGeneral;
            const bool moved = FDrag.Moved;
            const bool gesture = FDrag.Grip > 0 || FDrag.MovingSel;
            // A click on a link takes the place of zooming and selecting for this release. A drag
            // that happens to end on a link does not follow it.
            if (under >= 0 && !FLayers[size_t(under)]->URL().empty() && !moved) {
                if (OnClickLink) OnClickLink(this, x, y, under, FLayers[size_t(under)]->URL());
            } else {
                if ((g & ZoomItems) && !moved) {
                    // The right button zooms out unless the widget uses a custom context menu,
                    // which would want the same click.
                    if (left)
                        ZoomIn(false, x, y);
                    else if (button == Qt::RightButton && contextMenuPolicy() != Qt::CustomContextMenu)
                        ZoomOut(false, x, y);
                    if (DrawingPolygon() && FDrag.Shape == 3) EndSelect(false);
                }
                // Repeats the calculation of the drag for the final position, which the last move
                // event may not have reached.
                if (left && (g & Bit(miScroll)))
                    SetScroll(RSTruncSat(FDownScrollX - std::trunc((x - FDownPos.x()) * FScrollRate)),
                        RSTruncSat(FDownScrollY - std::trunc((y - FDownPos.y()) * FScrollRate)));
                if (left && (g & Bit(miSelectZoom)) && FDrag.Shape == 5) {
                    TRSRect r{0, 0, 0, 0};
                    if (FDrag.Started && FDrag.PolyStart + 2 < FSelPoints.size()) {
                        // The drag drew its rectangle into FSelPoints, where the points at
                        // PolyStart and PolyStart + 2 are opposite corners.
                        const TRSPoint a = FSelPoints[FDrag.PolyStart], c = FSelPoints[FDrag.PolyStart + 2];
                        r = TRSRect{a.X, a.Y, c.X, c.Y};
                    }
                    // The rectangle was a drawing aid and not a selection. Its points are removed,
                    // and FSelPresent is taken from the mask again, before the view zooms. A
                    // rectangle under 2 pixels in either direction counts as a click and does not
                    // zoom.
                    FDrag = TDrag{};
                    FSelPoints.clear();
                    FSelValues.clear();
                    FSelWritten = 0;
                    FSelPresent = FSelMask.HasBits() && !FSelMask.IsEmpty();
                    if (r.Width() >= 2 && r.Height() >= 2) SelectZoom(r);
                    UpdateViewTimer();
                    update();
                } else if (left &&
                    (g & (Bit(miSelect) | Bit(miSelectCircle) | Bit(miSelectLasso)) ||
                        ((g & Bit(miPdfSelectRgn)) && FDrag.Shape == 1))) {
                    if (moved || gesture) {
                        if (FDrag.Shape >= 1 && FDrag.Shape <= 4 && FDrag.Started) {
                            // In replace mode the old mask is emptied here, at the release, before
                            // the new shape is written. In the add and remove modes the shape is
                            // combined with the mask that is there.
                            if (FDrag.Mode == rssmReplace) {
                                EnsureSelMask();
                                FSelMask.Clear();
                                FSelWritten = 0;
                            }
                            WritePending();
                        }
                        FDrag = TDrag{};
                        FUpdateReason = 3;
                        UpdateViewTimer();
                        Invalidate();
                        if (OnSelectionChange) OnSelectionChange(this);
                    } else if ((g & Bit(miSelectCircle)) && FSelAspect >= 0 && FDrag.Shape == 2 && FDrag.Started) {
                        WritePending();
                        FDrag = TDrag{};
                        if (OnSelectionChange) OnSelectionChange(this);
                    } else {
                        const bool lasso = FDrag.Shape == 4;
                        FDrag = TDrag{};
                        if (lasso) CutSelPolygon(FSelPoints.size());
                        // A click without movement clears the selection unless the option forbids
                        // it.
                        if (FSelPresent && !(FSelectionOptions & RSSelectionBit(rssoDisableOneClickDeselect))) {
                            Deselect();
                            if (OnSelectionChange) OnSelectionChange(this);
                        } else {
                            SelectionDrawn(false);
                        }
                    }
                } else if (left && (g & Bit(miSelectPolygon))) {
                    // Corners were added at the press, so the release has work to do just for a
                    // selection that was dragged. The polygon itself is finished further down.
                    if (gesture) {
                        FDrag = TDrag{};
                        FUpdateReason = 3;
                        Invalidate();
                        if (OnSelectionChange) OnSelectionChange(this);
                    }
                } else if (left && (g & (Bit(miSelectMagicWand) | Bit(miSelectChromaKey)))) {
                    if (!gesture && !((FSelectionOptions & RSSelectionBit(rssoDisableNewSelection)) && FSelPresent)) {
                        const TRSSelectMode mode = ModeOf(mods);
                        const TRSSelectionBase keep = FSelectionBase;
                        // x and y are client positions, so the selection base is switched for the
                        // call and then put back; left in place it would change how later
                        // selections read their coordinates.
                        FSelectionBase = rssbClientArea;
                        if (g & Bit(miSelectChromaKey))
                            ChromaKeySelect(x, y, mode);
                        else
                            MagicWandSelect(x, y, mode);
                        FSelectionBase = keep;
                        if (OnSelectionChange) OnSelectionChange(this);
                    } else if (gesture) {
                        if (OnSelectionChange) OnSelectionChange(this);
                    }
                    FDrag = TDrag{};
                }
            }
            if (FLayerDrag.Kind != 0) EndLayerGesture(x, y);
            // finishing a polygon
            if (DrawingPolygon() && FDrag.Shape == 3) {
                if (button == Qt::RightButton &&
                    (FSelectionOptions & RSSelectionBit(rssoRightButtonTerminatePolySelect)))
                    EndSelect(mods & Qt::ShiftModifier);
                else if (left && (FSelectionOptions & RSSelectionBit(rssoAutoTerminatePolySelect))) {
                    // FSelPoints may also hold points from before this polygon; counting starts at
                    // PolyStart. The press has already added its own point, so a lone first click
                    // gives 1 and cannot close the polygon.
                    const size_t n = FSelPoints.size() - FDrag.PolyStart;
                    if (n > 1) {
                        const TRSPoint first = FSelPoints[FDrag.PolyStart];
                        const int32_t tol = RSGlobalSettings().ClickTolerance();
                        // The comparison is made in screen pixels, so the tolerance feels the same
                        // at each zoom.
                        if (std::abs(BitmapToScreenX(first.X) - x) <= tol &&
                            std::abs(BitmapToScreenY(first.Y) - y) <= tol) {
                            FSelPoints.pop_back(); // the closing click is the first point
                            EndSelect(mods & Qt::ShiftModifier);
                        }
                    }
                }
            }
        }
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled()) t->AfterMouseUp(button, mods, x, y);
        // With a second button still down, the filter state of the drag is kept.
        if (FButtons == Qt::NoButton) ButtonFilterOff();
        UpdateCursor(x, y, mods);
        PlaceHoverToolbar();
    });
}

void TRastrumView::mouseDoubleClickEvent(QMouseEvent* e)
{
    MouseEvent("double click", [&] {
        const QPoint p = ClientPos(e->position());
        // Qt sends a double click in place of the second press. For the other buttons it is passed
        // on as a press, or quick clicks would lose one.
        if (e->button() != Qt::LeftButton) return mousePressEvent(e);
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled() && t->DoubleClick(p.x(), p.y())) return;
        // A double click finishes the polygon and goes no further, so it does not also zoom or
        // notify a layer.
        if (DrawingPolygon() && FDrag.Shape == 3) {
            EndSelect(e->modifiers() & Qt::ShiftModifier);
            return;
        }
        const int32_t under = LayerAtPos(p.x(), p.y(), false);
        if ((LayerCount() > 1 || OnLayerNotify || OnLayerNotifyEx) && under >= 0) {
            DoubleClickLayer(under);
            NotifyLayer(under, rslDblClicked);
        }
        if (FMouseInteractGeneral & Bit(miDblClickZoom)) {
            if (e->modifiers() & Qt::ShiftModifier)
                ZoomOut(false, p.x(), p.y());
            else
                ZoomIn(false, p.x(), p.y());
        }
    });
}

void TRastrumView::leaveEvent(QEvent* e)
{
    FMouseInside = false;
    if (FZoneCursor != rscsDefault) update();
    for (TRSUserInteraction* t : ToolList())
        if (t->Enabled()) t->MouseLeave();
    TRSView::leaveEvent(e);
}

// ---------------------------------------------------------------- layer gestures

void TRastrumView::StartLayerGesture(int32_t x, int32_t y, Qt::KeyboardModifiers mods, bool right)
{
    (void)right;
    // Kind says what the gesture does: 1 move, 2 resize, 3 rotate, 4 shift the rotation centre, 5
    // rubber band; 0 means none. LayerGestureMove and EndLayerGesture branch on it.
    FLayerDrag = TLayerDrag{};
    const TRSGrip grip = GripAtPos(x, y);
    auto capture = [&] {
        FLayerDrag.Start.clear();
        for (int32_t i = 0; i < LayerCount(); ++i) {
            const TRSLayer& l = *FLayers[size_t(i)];
            // The order is x, y, width, height, angle, and LayerGestureMove reads it by position.
            // All layers are stored, selected or not, so that an index here equals the index in
            // FLayers.
            FLayerDrag.Start.push_back({l.PosX(), l.PosY(), l.Width(), l.Height(), l.Rotate()});
        }
    };
    if (grip != rsgNone) {
        capture();
        FLayerDrag.Grip = grip;
        if (grip == rsgRotate) {
            const TRSRect& r = FLayers[size_t(FCurrent)]->DrawnRect();
            const TRSLayer& l = *FLayers[size_t(FCurrent)];
            const double cx = r.Left + r.Width() * l.RotateCenterX(), cy = r.Top + r.Height() * l.RotateCenterY();
            FLayerDrag.Kind = 3;
            // The angle at which the mouse took the grip is kept, so the layer does not jump to
            // the mouse but turns by the difference.
            FLayerDrag.StartAngle = AngleDeg(x - cx, y - cy);
            NotifyLayer(FCurrent, rslBeginRotating);
        } else if (grip == rsgRotateCenter) {
            FLayerDrag.Kind = 4;
        } else {
            FLayerDrag.Kind = 2;
            NotifyLayer(FCurrent, rslBeginResizing);
        }
        return;
    }
    const int32_t li = LayerAtPos(x, y);
    // Layer 0 can be picked here when it is the only layer. With others above it, a press on it
    // counts as empty space and continues below.
    if (li > 0 || (li == 0 && LayerCount() == 1)) {
        if (mods & Qt::ControlModifier) {
            if ((FLayerOptions & RSLayerOptionBit(loCtrlClickToCopy)) && li > 0 &&
                (FMouseInteractLayers & LBit(mlMoveLayers))) {
                // a copy of the layer is what moves
                const int32_t n = AddLayer(FLayers[size_t(li)]->Kind(), true, false);
                // The new layer at n takes over the contents and becomes the current one, so the
                // code below moves the copy and the original stays put.
                RSCopyLayer(*FLayers[size_t(li)], *FLayers[size_t(n)]);
                SetCurrentLayer(n, true, true, true);
            } else if (FLayerOptions & RSLayerOptionBit(loAllowMultiSelect)) {
                SelectLayer(li, true);
                return;
            }
        } else if (!IsLayerSelected(li) || li != FCurrent) {
            if (!IsLayerSelected(li) || !(FLayerOptions & RSLayerOptionBit(loAllowMultiSelect)))
                SetCurrentLayer(li, true, true, true);
            else
                SetCurrentLayer(li, true, true, false);
        }
        // Layer 0 and locked layers can be picked but start no move. The test uses FCurrent
        // because the current layer may have changed above.
        if ((FMouseInteractLayers & LBit(mlMoveLayers)) && !FLayers[size_t(FCurrent)]->Locked() && FCurrent > 0) {
            capture();
            FLayerDrag.Kind = 1;
            NotifyLayer(FCurrent, rslBeginMoving);
        }
        return;
    }
    // empty space: deselect, and a rubber band picks several layers
    if (!(FLayerOptions & RSLayerOptionBit(loPreventDeselection)) && SelectedLayerCount() > 0) {
        DeselectAllLayers();
        SetCurrentLayer(0, true, true, false);
    }
    if (FLayerOptions & RSLayerOptionBit(loAllowMultiSelect)) FLayerDrag.Kind = 5;
}

void TRastrumView::LayerGestureMove(int32_t x, int32_t y, Qt::KeyboardModifiers mods)
{
    const double bx0 = G.ScreenToBitmapXF(FDownPos.x()), by0 = G.ScreenToBitmapYF(FDownPos.y());
    // Whole bitmap pixels from the press: at double size, 15 view pixels are 7.5 and give 7. A
    // layer therefore moves in full pixels of the image.
    const double dx = std::trunc(G.ScreenToBitmapXF(x) - bx0), dy = std::trunc(G.ScreenToBitmapYF(y) - by0);
    if (FLayerDrag.Kind == 5) {
        SetLayerRubberBand(QRect(FDownPos, QPoint(x, y)).normalized());
        return;
    }
    if (FCurrent < 0 || FCurrent >= LayerCount()) return;
    FLayerDrag.Moved = true;
    LockUpdate();
    struct Unlock {
        TRastrumView* v;
        // Lowers the lock however the method is left, including the early return for a size that
        // is not finite and an exception from a handler.
        ~Unlock() { --v->FUpdateLock; }
    } unlock{this};
    if (FLayerDrag.Kind == 1) {
        int32_t hx = 0, hy = 0;
        // The size of Start is tested because a layer added after the press has no starting
        // values.
        for (int32_t i = 1; i < LayerCount() && size_t(i) < FLayerDrag.Start.size(); ++i) {
            TRSLayer& l = *FLayers[size_t(i)];
            if (!IsLayerSelected(i) || l.Locked()) continue;
            // The new position is the one at the press plus the whole distance, so rounding does
            // not build up and several selected layers keep their spacing.
            double nx = FLayerDrag.Start[size_t(i)][0] + dx, ny = FLayerDrag.Start[size_t(i)][1] + dy;
            double w = l.Width(), h = l.Height();
            if (OnLayerMoveSize) OnLayerMoveSize(this, i, h, w, ny, nx, 0);
            l.SetPosX(nx);
            l.SetPosY(ny);
            // The hint shows the current layer, not the last one moved.
            if (i == FCurrent) hx = RSRoundSat(nx), hy = RSRoundSat(ny);
            NotifyLayer(i, rslMoving);
        }
        SetInteractionHint("X:" + std::to_string(hx) + "  Y:" + std::to_string(hy), "X:000  Y:000", 119, x, y, false);
    } else if (FLayerDrag.Kind == 2) {
        TRSLayer& l = *FLayers[size_t(FCurrent)];
        const auto& s = FLayerDrag.Start[size_t(FCurrent)];
        // The box is handled as four edges, and a grip moves just its own one or two; the opposite
        // edge stays where it was at the press.
        double x1 = s[0], y1 = s[1], x2 = s[0] + s[2], y2 = s[1] + s[3];
        const TRSGrip gr = FLayerDrag.Grip;
        if (gr == rsgTopLeft || gr == rsgBottomLeft || gr == rsgLeft) x1 += dx;
        if (gr == rsgTopRight || gr == rsgBottomRight || gr == rsgRight) x2 += dx;
        if (gr == rsgTopLeft || gr == rsgTopRight || gr == rsgTop) y1 += dy;
        if (gr == rsgBottomLeft || gr == rsgBottomRight || gr == rsgBottom) y2 += dy;
        const bool corner = gr == rsgTopLeft || gr == rsgTopRight || gr == rsgBottomRight || gr == rsgBottomLeft;
        // Alt keeps the proportions with each grip, the layer's own lock just at the corners. The
        // size at the press must not be empty, as it is divided by.
        if (((mods & Qt::AltModifier) || (corner && l.AspectRatioLocked())) && s[2] > 0 && s[3] > 0) {
            const double r = s[2] / s[3];
            const double w = std::abs(x2 - x1), h = std::abs(y2 - y1);
            // The side that asks for the larger box decides. A layer of 200 by 100 has r = 2;
            // dragged to 300 by 120, 300 / 2 = 150 is more than 120, so the height becomes 150.
            // The edge on the grip's side is adjusted.
            if (w / r > h) {
                const double nh = w / r;
                if (gr == rsgTopLeft || gr == rsgTopRight || gr == rsgTop)
                    y1 = y2 - nh;
                else
                    y2 = y1 + nh;
            } else {
                const double nw = h * r;
                if (gr == rsgTopLeft || gr == rsgBottomLeft || gr == rsgLeft)
                    x1 = x2 - nw;
                else
                    x2 = x1 + nw;
            }
        }
        // Dragging an edge past the opposite one swaps them, so the smaller value is the position.
        // The size stays at 1 or more.
        double nx = std::min(x1, x2), ny = std::min(y1, y2);
        double w = std::max(1.0, std::abs(x2 - x1)), h = std::max(1.0, std::abs(y2 - y1));
        if (OnLayerMoveSize) OnLayerMoveSize(this, FCurrent, h, w, ny, nx, int32_t(gr));
        // std::clamp passes a value that is not a number straight through, so such a size has to
        // be turned away before the limits are applied.
        if (!std::isfinite(w) || !std::isfinite(h)) return;
        w = std::clamp(w, 1.0, 1e8), h = std::clamp(h, 1.0, 1e8);
        l.SetPosX(nx);
        l.SetPosY(ny);
        l.SetWidth(w);
        l.SetHeight(h);
        NotifyLayer(FCurrent, rslResizing);
        SetInteractionHint(
            std::to_string(RSRoundSat(w)) + " x " + std::to_string(RSRoundSat(h)), "0000 x 0000", 120, x, y, false);
    } else if (FLayerDrag.Kind == 3) {
        TRSLayer& l = *FLayers[size_t(FCurrent)];
        const TRSRect& r = l.DrawnRect();
        const double cx = r.Left + r.Width() * l.RotateCenterX(), cy = r.Top + r.Height() * l.RotateCenterY();
        // A layer that stood at 10 degrees, gripped at 30 and now with the mouse at 75, gets 10 +
        // 75 - 30 = 55. Shift rounds this to the nearest multiple of 45, here 45.
        double a = FLayerDrag.Start[size_t(FCurrent)][4] + AngleDeg(x - cx, y - cy) - FLayerDrag.StartAngle;
        if (mods & Qt::ShiftModifier) a = std::nearbyint(a / 45.0) * 45.0;
        l.SetRotate(a);
        NotifyLayer(FCurrent, rslRotating);
        const int dp = RSGlobalSettings().MeasureDecimalPlaces();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f\xC2\xB0", std::clamp(dp, 0, 9), l.Rotate());
        SetInteractionHint(buf, "0000\xC2\xB0", 121, x, y, false);
    } else if (FLayerDrag.Kind == 4) {
        TRSLayer& l = *FLayers[size_t(FCurrent)];
        const TRSRect& r = l.DrawnRect();
        if (r.Width() > 0 && r.Height() > 0) {
            // The centre is stored as a fraction of the drawn rectangle: with Left 100 and a width
            // of 200, x = 150 gives 0.25. Positions outside are held at the edge, and the test
            // above avoids dividing by an empty size.
            l.SetRotateCenterX(std::clamp(double(x - r.Left) / r.Width(), 0.0, 1.0));
            l.SetRotateCenterY(std::clamp(double(y - r.Top) / r.Height(), 0.0, 1.0));
        }
    }
    if (FLayersFastDrawing == rsfDelayed) StartFastDrawing();
    Invalidate();
}

void TRastrumView::EndLayerGesture(int32_t x, int32_t y)
{
    // The gesture is closed before any handler runs, working from a copy, so a notification that
    // comes back into the view finds no drag in progress.
    const TLayerDrag d = FLayerDrag;
    FLayerDrag = TLayerDrag{};
    if (d.Kind == 5) {
        // The band is copied first because ClearLayerRubberBand takes it away.
        const QRect r = FRubberBand;
        ClearLayerRubberBand();
        // In a QRect, right() is the last column inside, left + width - 1. Adding 1 gives the
        // exclusive edge that TRSRect uses.
        if (!r.isNull()) SelectLayersInRect(TRSRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
        return;
    }
    if (d.Moved) {
        if (d.Kind == 1) {
            for (int32_t i = 1; i < LayerCount(); ++i)
                if (IsLayerSelected(i)) NotifyLayer(i, rslMoved);
        } else if (d.Kind == 2) {
            NotifyLayer(FCurrent, rslResized);
        } else if (d.Kind == 3) {
            NotifyLayer(FCurrent, rslRotated);
        }
    } else if (d.Kind == 3 || (FMouseInteractLayers & LBit(mlRotateLayers))) {
        const int32_t li = LayerAtPos(x, y);
        // With rotation on, a press and release without movement picks the layer under the mouse,
        // so a click on a grip that covers another layer still reaches that layer.
        if (li >= 0 && li != FCurrent) SetCurrentLayer(li, true, true, true);
    }
    Update();
}

// ---------------------------------------------------------------- keys

void TRastrumView::keyPressEvent(QKeyEvent* e)
{
    MouseEvent("key down", [&] {
        const int key = e->key();
        const Qt::KeyboardModifiers mods = e->modifiers();
        // a tool in the middle of a gesture keeps the key to itself (Escape
        // or Delete that ends a drawing does not reach the layer shortcuts)
        const bool busy = ToolBusy();
        // The tools get the key whether or not one is busy. ToolBusy was asked before this loop
        // because the key may end the gesture, after which the answer would be no.
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled()) t->Key(key, mods, true);
        if (OnVirtualKey) OnVirtualKey(this, RSVirtualKeyFromQtKey(key), KeyDataOf(*e, true), true);
        if (busy) return;
        const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
        // Arrows with Alt are not handled here and run on to LayerKeyShortcuts.
        if (arrow && !(mods & Qt::AltModifier)) {
            ArrowKey(key, mods);
        } else if ((key == Qt::Key_Shift || key == Qt::Key_Control) && HasSelectionItem() && !FDrag.MovingSel) {
            // The cursor changes with the key alone, without waiting for the mouse to move.
            ShowCursorNumber(key == Qt::Key_Shift ? RSCursorAdd : RSCursorRemove);
        } else if (key == Qt::Key_Alt && (FMouseInteractLayers & LBit(mlRotateLayers)) && LayerCount() > 1) {
            if (TRSLayer* l = CurrentLayerObject()) {
                // rotation about the layer's centre, or back to where it was
                const bool centred = l->RotateCenterX() == 0.5 && l->RotateCenterY() == 0.5;
                l->SetRotateCenterX(centred ? 0 : 0.5);
                l->SetRotateCenterY(centred ? 0 : 0.5);
                Update();
            }
        } else if (key == Qt::Key_Escape && DrawingPolygon()) {
            CancelPolygon();
        } else {
            LayerKeyShortcuts(e);
        }
    });
}

void TRastrumView::keyReleaseEvent(QKeyEvent* e)
{
    MouseEvent("key up", [&] {
        const int key = e->key();
        for (TRSUserInteraction* t : ToolList())
            if (t->Enabled()) t->Key(key, e->modifiers(), false);
        if (OnVirtualKey) OnVirtualKey(this, RSVirtualKeyFromQtKey(key), KeyDataOf(*e, false), false);
        if ((key == Qt::Key_Shift || key == Qt::Key_Control) && HasSelectionItem() && !FDrag.MovingSel) {
            // A key event carries no mouse position, so it is taken from the global cursor and
            // brought into client coordinates.
            const QPoint m = mapFromGlobal(QCursor::pos()) - ClientOrigin();
            UpdateCursor(m.x(), m.y(), e->modifiers());
            // If UpdateCursor still ends on the add or remove cursor, the view's normal one is
            // shown instead.
            if (FShownCursor == RSCursorAdd || FShownCursor == RSCursorRemove) ShowCursorNumber(FCursor);
        }
    });
}

void TRastrumView::ArrowKey(int key, Qt::KeyboardModifiers mods)
{
    const uint16_t vk = RSVirtualKeyFromQtKey(key);
    bool handled = false;
    if (OnSpecialKey) OnSpecialKey(this, vk, mods, handled);
    // An arrow key goes to the first that wants it: the OnSpecialKey handler, the guides, the
    // selection, the selected layers, and last the scrolling.
    if (handled || GuideKey(key, mods)) return;
    const int32_t step = (mods & Qt::ShiftModifier) ? 10 : 1;
    const int32_t dx = key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0;
    const int32_t dy = key == Qt::Key_Up ? -step : key == Qt::Key_Down ? step : 0;
    const bool ctrl = mods & Qt::ControlModifier;
    if (FSelPresent && (FSelectionOptions & RSSelectionBit(rssoAllowMoveByKeyboard))) {
        if (!ctrl) {
            MoveSelection(dx, dy);
        } else if (FSelKind == 1 && FSelPoints.size() >= 4 && FSelValues.size() == 1) {
            // the bottom-right corner moves: the rectangle is resized
            const TRSPoint a = FSelPoints[0], c = FSelPoints[2];
            const TRSSelectionBase keep = FSelectionBase;
            // The stored corners are bitmap coordinates, so the base is switched while SelectRect
            // reads them and put back afterwards.
            FSelectionBase = rssbBitmap;
            // The rectangle keeps at least one pixel: with a.X 10 and c.X 11, the left arrow gives
            // max(10, 11) = 11.
            const int32_t x2 = std::max(c.X + dx, a.X + 1), y2 = std::max(c.Y + dy, a.Y + 1);
            SelectRect(a.X, a.Y, x2, y2, rssmReplace);
            FSelectionBase = keep;
        }
        if (OnSelectionChange) OnSelectionChange(this);
        return;
    }
    if (FCurrent > 0 && (FLayerOptions & RSLayerOptionBit(loKeyboardShortcuts))) {
        for (int32_t i = 1; i < LayerCount(); ++i) {
            TRSLayer& l = *FLayers[size_t(i)];
            if (!IsLayerSelected(i) || l.Locked()) continue;
            if (ctrl) {
                // With Control the arrows change the size, which stays at 1 or more however long
                // the key is held.
                l.SetWidth(std::max(1.0, l.Width() + dx));
                l.SetHeight(std::max(1.0, l.Height() + dy));
                NotifyLayer(i, rslResized);
            } else {
                l.SetPosX(l.PosX() + dx);
                l.SetPosY(l.PosY() + dy);
                NotifyLayer(i, rslMoved);
            }
        }
        Update();
        return;
    }
    // One press scrolls by a whole picture pixel when enlarged and by one view pixel otherwise: a
    // factor of 4 gives 4, or 40 with Shift, and a factor of 0.5 gives 1. The option that lets
    // keys move the selection also governs this.
    if (FSelectionOptions & RSSelectionBit(rssoAllowMoveByKeyboard))
        SetScroll(RSTruncSat(double(G.ScrollX) + dx * std::max(1.0, G.FactorH)),
            RSTruncSat(double(G.ScrollY) + dy * std::max(1.0, G.FactorV)));
}
