// TRastrumView: the image view. A stack of layers (layer 0 holds the picture)
// shown at any zoom and scroll position, painted through a back buffer, with
// the layer list and its events, and the I/O object that loads into the
// current layer.
#pragma once

#include <QEvent>
#include <QImage>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsmask.h"
#include "core/base/rsresamplefilter.h"
#include "codecs/rsfilelayers.h"
#include "layers/rslayers.h"
#include "view/rsioevents.h"
#include "view/rsview.h"
#include "view/rsviewgeometry.h"

class QTimer;
class QPainter;
class TRSPlainBatch;
class TRastrumIO;
class TRSViewIOLink;
class TRSIOView;

// ---- option sets
enum TRSDisplayOption : uint8_t {
    rsdoDisableAutoFitWhenZoom = 0,
    rsdoMaintainAROnZoomSelect = 1,
    rsdoPaintWhenOffScreen = 2,
};
using TRSDisplayOptions = uint8_t;
constexpr TRSDisplayOptions RSDisplayBit(TRSDisplayOption o)
{
    return TRSDisplayOptions(1u << o);
}

enum TRSSmoothTask : uint8_t {
    rsstScroll = 0,
    rsstZoom = 1
};
enum TRSFastDrawing : uint8_t {
    rsfFast = 0,
    rsfDelayed = 1,
    rsfNormal = 2
};

enum TRSMouseInteractItems : uint8_t {
    miZoom = 0,
    miScroll,
    miMovingScroll,
    miSelect,
    miSelectPolygon,
    miSelectCircle,
    miSelectZoom,
    miSelectMagicWand,
    miSelectLasso,
    miSelectChromaKey,
    miCropTool,
    miBrushTool,
    miCloneTool,
    miRotateTool,
    miColorFill,
    miAlphaFill,
    miMeasureLength,
    miMeasureRect,
    miMeasureEllipse,
    miMeasurePath,
    miMeasureAngle,
    miColorPicker,
    miRetouchTool,
    miSmoothZoom,
    miAdjustBlackWhite,
    miPdfSelectText,
    miPdfSelectRgn,
    miDblClickZoom,
};
using TRSMouseInteract = uint32_t;
constexpr TRSMouseInteract RSInteractBit(TRSMouseInteractItems i)
{
    return TRSMouseInteract(1u) << i;
}

enum TRSMouseInteractLayerItems : uint8_t {
    mlMoveLayers = 0,
    mlResizeLayers,
    mlRotateLayers,
    mlCreateImageLayers,
    mlCreateShapeLayers,
    mlCreateLineLayers,
    mlCreatePolylineLayers,
    mlCreateAngleLayers,
    mlCreateTextLayers,
    mlClickCreateLineLayers,
    mlClickCreatePolylineLayers,
    mlDrawCreatePolylineLayers,
    mlClickCreateAngleLayers,
    mlEditLayerPoints,
};
using TRSMouseInteractLayers = uint16_t;
constexpr TRSMouseInteractLayers RSLayerInteractBit(TRSMouseInteractLayerItems i)
{
    return TRSMouseInteractLayers(1u << i);
}

enum TRSGridKind : uint8_t {
    rsdgNone = 0,
    rsdgPixelGrid,
    rsdgGuideLines,
    rsdgRulerGuides,
    rsdgSnapPoints,
    rsdgAuto
};
enum TRSCursorShape : uint8_t {
    rscsDefault = 0,
    rscsCircle,
    rscsRectangle,
    rscsRoundRect,
    rscsCustom
};

// Grips of a layer box, in this order.
enum TRSGrip : uint8_t {
    rsgNone = 0,
    rsgTopLeft,
    rsgTopRight,
    rsgBottomRight,
    rsgBottomLeft,
    rsgLeft,
    rsgTop,
    rsgRight,
    rsgBottom,
    rsgRotate,
    rsgRotateCenter,
};

enum TRSLayerOption : uint8_t {
    loAllowMultiSelect = 0,
    loAutoSelectMask,
    loAutoUndoChangesByUser,
    loAutoUndoChangesByCode,
    loAutoPromptForImage,
    loAutoFixBorders,
    loAutoFixRotation,
    loDynamicCanvas,
    loKeyboardShortcuts,
    loDisableTextEditOnDblClick,
    loPreventOutOfBounds,
    loPropsOnDblClick,
    loResizeOnRotate,
    loDragSelection,
    loProtectBackground,
    loSwapBackgroundProps,
    loAutoTextEditing,
    loStampMode,
    loShowRichTextToolbar,
    loAllowReturnsInRichText,
    loShowRotationGrip,
    loCtrlClickToCopy,
    loPreventLayerDelete,
    loSnapToPos,
    loEdgeSmoothing,
    loPreventDeselection,
};
using TRSLayerOptions = uint32_t;
constexpr TRSLayerOptions RSLayerOptionBit(TRSLayerOption o)
{
    return TRSLayerOptions(1u) << o;
}
constexpr TRSLayerOptions RSDefaultLayerOptions = RSLayerOptionBit(loAllowMultiSelect) |
    RSLayerOptionBit(loAutoUndoChangesByUser) | RSLayerOptionBit(loAutoPromptForImage) |
    RSLayerOptionBit(loAutoFixBorders) | RSLayerOptionBit(loKeyboardShortcuts) | RSLayerOptionBit(loResizeOnRotate) |
    RSLayerOptionBit(loDragSelection) | RSLayerOptionBit(loSwapBackgroundProps) |
    RSLayerOptionBit(loShowRichTextToolbar) | RSLayerOptionBit(loAllowReturnsInRichText) |
    RSLayerOptionBit(loShowRotationGrip) | RSLayerOptionBit(loCtrlClickToCopy) | RSLayerOptionBit(loEdgeSmoothing);

enum TRSSelectionOption : uint8_t {
    rssoAnimated = 0,
    rssoSizeable,
    rssoMoveable,
    rssoCanScroll,
    rssoAllowMoveByKeyboard,
    rssoCircleSizeable,
    rssoFilled,
    rssoMarkOuter,
    rssoPolygonSizeable,
    rssoDisableNewSelection,
    rssoDisableOneClickDeselect,
    rssoRightButtonSelectLayers,
    rssoRightButtonTerminatePolySelect,
    rssoAutoTerminatePolySelect,
    rssoCutBorders,
    rssoSelectTranspLayers,
    rssoSelectOnlyImageLayers,
};
using TRSSelectionOptions = uint32_t;
constexpr TRSSelectionOptions RSSelectionBit(TRSSelectionOption o)
{
    return TRSSelectionOptions(1u) << o;
}

enum TRSLayerEvent : uint8_t {
    rslSelected = 0,
    rslMoved,
    rslResized,
    rslMoving,
    rslResizing,
    rslRotating,
    rslRotated,
    rslBeginResizing,
    rslBeginRotating,
    rslBeginMoving,
    rslDeselected,
    rslEdited,
    rslBeginCreating,
    rslCreating,
    rslCreated,
    rslAction,
    rslLeftClicked,
    rslRightClicked,
    rslDblClicked,
    rslMouseOver,
    rslEditedPoints,
    rslAddedPoint,
    rslMovedPoint,
    rslArranged,
    rslBeforeRemove,
    rslRemoved,
    rslEditedProps,
    rslTextEditorClick,
    rslTextEditorChange,
    rslNewLayer,
};

// Index arguments of the layer operations.
constexpr int32_t RSLayerSelected = -2; // the selected layers
constexpr int32_t RSLayerAll = -3; // every layer
constexpr int32_t RSArrangeBottom = -9, RSArrangeDown = -8, RSArrangeUp = -7, RSArrangeTop = -6;
constexpr int32_t RSSelectNext = -9998, RSSelectPrevious = -9997;

// Painting hooks of the interaction tools: each may ask for recomposition,
// draw into the composed back buffer (its 32-bit rows, as an rs32RGB bitmap
// and as the image), take over the copy to the window and draw on the window
// afterwards.
class TRSViewPaintHook {
public:
    virtual ~TRSViewPaintHook() = default;
    virtual bool WantsRecompose() { return false; }
    virtual void DrawBackBuffer(TRSBitmap& /*buffer*/, QImage& /*image*/) { }
    // True when the hook copied the update rectangle itself.
    virtual bool CopyToWindow(QPainter& /*p*/, const QImage& /*buffer*/, const QRect& /*update*/) { return false; }
    virtual void DrawWindow(QPainter& /*p*/) { }
    // Asks for the box of a layer even when the interaction sets would not draw it.
    virtual bool WantsLayerBox(int32_t /*layerIndex*/) { return false; }
};

// Registers the codecs the view side serves (the layered file type); every
// view calls it when it is made.
void RSRegisterViewCodecs();

// A picture on the clipboard: the raw bitmap block under "RASTRUM RAW FORMAT"
// and the platform image, as the global clipboard formats ask; a PNG copy
// beside them when the picture has transparency or hasSelection.
void RSCopyBitmapToClipboard(TRSBitmap& bitmap, bool hasSelection = false);
// The picture on the clipboard: the raw block when present, else the image;
// false (the bitmap unchanged) when there is neither or it does not read.
bool RSPasteBitmapFromClipboard(TRSBitmap& bitmap);
// Whether the clipboard holds layers ("RASTRUM LAYER FORMAT").
bool RSClipboardHasLayers();
enum TRSSelectionBase : uint8_t {
    rssbClientArea = 0, // selection operations take window coordinates
    rssbBitmap = 1 // selection operations take bitmap coordinates
};
// How a selection operation combines with the selection there is.
enum TRSSelectMode : uint8_t {
    rssmReplace = 0,
    rssmAdd = 1,
    rssmRemove = 2
};

// The exclusivity rules of the two interaction sets: given the old sets and
// the proposed ones (general and/or layer set assigned), leaves in general
// and layers the sets that may be active together, and adds
// loShowRotationGrip to options when a selection item runs with layer
// rotation. Returns true when an exclusive item won (it pushed the others out).
bool RSResolveMouseInteract(TRSMouseInteract oldGeneral, TRSMouseInteractLayers oldLayers, bool generalAssigned,
    bool layersAssigned, TRSMouseInteract& general, TRSMouseInteractLayers& layers, TRSLayerOptions& options);

// Copies one layer's properties (and an image layer's picture) onto another.
void RSCopyLayer(TRSLayer& from, TRSLayer& to);

class TRSUserInteraction;
class TRSCropToolInteraction;
class TRSLayerCreateInteraction;
class TRSLayerPointsInteraction;
class TRSBrushToolInteraction;
class TRSCloneToolInteraction;
class TRSRetouchToolInteraction;
class TRSRotateToolInteraction;
class TRSFillToolInteraction;
class TRSButtonsInteraction;
class QPlainTextEdit;
enum TRSUserInteractionEvent : uint8_t;
enum TRSMeasureType : uint8_t {
    rsmLength = 0,
    rsmRectArea,
    rsmEllipseArea,
    rsmAngle,
    rsmPath
};

class TRastrumView : public TRSView, public TRSLayerOwner {
    Q_OBJECT
public:
    explicit TRastrumView(QWidget* parent = nullptr);
    ~TRastrumView() override;

    // ================================================================ geometry
    double Zoom() const { return G.ZoomHorz; }
    void SetZoom(double z);
    double ZoomHorz() const { return G.ZoomHorz; }
    void SetZoomHorz(double z);
    double ZoomVert() const { return G.ZoomVert; }
    void SetZoomVert(double z);
    int32_t ScrollX() const { return G.ScrollX; }
    int32_t ScrollY() const { return G.ScrollY; }
    void SetScrollX(int32_t v);
    void SetScrollY(int32_t v);
    void SetScroll(int32_t x, int32_t y);
    void ZoomAt(int32_t x, int32_t y, bool centre, double zoom);
    void Fit(bool allowEnlarging = false, double fillRatio = 0);
    void FitToWidth();
    // The zoom that fits the canvas (fill 0 inside, 1 fills).
    double FitZoom(double fillRatio = 0);
    void ZoomIn(bool toFit = false, int32_t x = -1, int32_t y = -1);
    void ZoomOut(bool toFit = false, int32_t x = -1, int32_t y = -1);
    // Next step values (the zoom steps with the fit zoom as a stop).
    double NextZoomIn();
    double NextZoomOut();

    bool Center() const { return G.Center; }
    void SetCenter(bool v);
    bool AutoShrink() const { return FAutoShrink; }
    void SetAutoShrink(bool v);
    bool AutoStretch() const { return FAutoStretch; }
    void SetAutoStretch(bool v);
    uint8_t AutoFitKind() const { return FAutoFitKind; }
    void SetAutoFitKind(uint8_t v) { FAutoFitKind = v; }
    double FillRatio() const { return FFillRatio; }
    void SetFillRatio(double v) { FFillRatio = v; }
    TRSDisplayOptions DisplayOptions() const { return FDisplayOptions; }
    void SetDisplayOptions(TRSDisplayOptions v);
    bool UserZoomed() const { return FUserZoomed; }
    uint8_t UpdateReason() const { return FUpdateReason; }
    void SetUpdateReason(uint8_t v) { FUpdateReason = v; }
    TRSMouseInteract MouseInteractGeneral() const { return FMouseInteractGeneral; }
    // Both setters run SetMouseInteract, which keeps the two sets compatible.
    void SetMouseInteractGeneral(TRSMouseInteract v) { SetMouseInteract(v, FMouseInteractLayers, true, false); }
    TRSMouseInteractLayers MouseInteractLayers() const { return FMouseInteractLayers; }
    void SetMouseInteractLayers(TRSMouseInteractLayers v) { SetMouseInteract(FMouseInteractGeneral, v, false, true); }
    // Assigns the interaction sets through the exclusivity rules
    // (RSResolveMouseInteract), then enables the tools, repairs rotated layers
    // as the layer options ask and refreshes the layout.
    void SetMouseInteract(
        TRSMouseInteract general, TRSMouseInteractLayers layers, bool generalAssigned, bool layersAssigned);
    // The legacy form property: names "mi" + X (general items, or layer items
    // for the layer names); general set first, then the layer set.
    void SetMouseInteractNames(const std::vector<std::string>& names);

    // Smoothing divisor of smooth scrolling and zooming (0 applies at once).
    int32_t SmoothDivisor() const { return FSmoothDivisor; }
    void SetSmoothDivisor(int32_t v) { FSmoothDivisor = std::max(0, v); }
    void SmoothZoomTo(double zoom, int32_t x = -1, int32_t y = -1);
    void SmoothScrollTo(int32_t x, int32_t y);
    bool SmoothTaskRunning(TRSSmoothTask task) const;
    void StopSmoothTask(TRSSmoothTask task);

    const TRSViewGeometry& Geometry() const { return G; }
    TRSRect CanvasRect() const
    {
        return TRSRect{G.CanvasLeft, G.CanvasTop, G.CanvasLeft + G.CanvasWidth, G.CanvasTop + G.CanvasHeight};
    }
    int32_t ImageAreaWidth() const { return G.ImageAreaWidth; }
    int32_t ImageAreaHeight() const { return G.ImageAreaHeight; }
    int32_t ImageOffsetX() const { return G.ImageOffsetX; }
    int32_t ImageOffsetY() const { return G.ImageOffsetY; }
    int32_t ZoomedWidth() const { return G.ZoomedWidth; }
    int32_t ZoomedHeight() const { return G.ZoomedHeight; }
    int32_t VisibleWidth() const { return G.VisibleWidth; }
    int32_t VisibleHeight() const { return G.VisibleHeight; }
    TRSRect SourceRect() const
    {
        return TRSRect{G.SourceX, G.SourceY, G.SourceX + G.SourceWidth, G.SourceY + G.SourceHeight};
    }
    int32_t DestWidth() const { return G.DestWidth; }
    int32_t DestHeight() const { return G.DestHeight; }
    void MaxScroll(int32_t& x, int32_t& y) const { G.MaxScroll(x, y); }

    // Window (client) pixel <-> canvas pixel; with layer set, the current
    // layer's own picture pixels.
    int32_t ScreenToBitmapX(int32_t x, bool layer = false) const;
    int32_t ScreenToBitmapY(int32_t y, bool layer = false) const;
    int32_t BitmapToScreenX(int32_t x, bool layer = false) const;
    int32_t BitmapToScreenY(int32_t y, bool layer = false) const;

    void LockUpdate() { ++FUpdateLock; }
    void UnlockUpdate();
    int32_t UpdateLockCount() const { return FUpdateLock; }
    void LockPaint() { ++FPaintLock; }
    // With refresh, runs the layout refresh when the counter reaches 0.
    void UnlockPaint(bool refresh = false);
    int32_t PaintLockCount() const { return FPaintLock; }

    void Update() override;

    // ================================================================ painting
    TResampleFilter ZoomFilter() const { return FZoomFilter; }
    void SetZoomFilter(TResampleFilter v);
    bool DelayZoomFilter() const { return FDelayZoomFilter; }
    void SetDelayZoomFilter(bool v) { FDelayZoomFilter = v; }
    TRSFastDrawing LayersFastDrawing() const { return FLayersFastDrawing; }
    void SetLayersFastDrawing(TRSFastDrawing v) { FLayersFastDrawing = v; }
    bool EnableAlphaChannel() const { return FEnableAlphaChannel; }
    void SetEnableAlphaChannel(bool v);
    TColor BackgroundOuter() const { return FBackgroundOuter; }
    void SetBackgroundOuter(TColor v);
    int32_t FastDrawingCountdown() const { return FFastCountdown; }
    int32_t LayersFastDrawingCountdown() const { return FLayersFastCountdown; }
    // The fast phase after a scroll or zoom change, and its explicit end.
    void StartFastDrawing();
    void EndFastDrawing();
    // The filter a layer is drawn with right now.
    TResampleFilter EffectiveZoomFilter() const;

    // The back buffer: client size, 32-bit rows (QImage::Format_RGB32, the
    // fourth byte 255) that the window copy reads as they are. BackBuffer() is
    // its rs24RGB face, made from the 32-bit rows when asked for and carried
    // back into them before they are next used, so what is drawn into it shows.
    TRSBitmap& BackBuffer() { return Face24(); }
    const QImage& BackImage() { return Face32(); }
    // Composes the back buffer now if it is dirty (what the next paint shows).
    void ComposeNow();
    bool BackBufferDirty() const { return FBufferDirty; }
    void Invalidate();

    // ---- selection outline (the selection tools fill it, bitmap pixels)
    TRSSelectionOptions SelectionOptions() const { return FSelectionOptions; }
    void SetSelectionOptions(TRSSelectionOptions v);
    void SetOutlineRect(const TRSRect& r);
    // Polygons of canvas points; the last joins the first unless open.
    void SetOutlinePolygons(const std::vector<std::vector<TRSPoint>>& polygons, bool lastOpen = false);
    void ClearOutline();
    bool HasSelection() const { return FSelPresent; }
    int32_t AnimationPhase() const { return FAnimPhase; }
    // One tick of the view timer (210 ms).
    void ViewTimerTick();
    bool ViewTimerActive() const;
    int32_t ViewTimerInterval() const;

    // ---- grids, layer boxes, zone cursor, version line
    TRSGridKind DisplayGridKind() const { return FGridKind; }
    void SetDisplayGridKind(TRSGridKind v);
    // The zoom from which rsdgAuto shows the pixel grid (percent).
    double PixelGridThreshold() const { return FGridThreshold; }
    void SetPixelGridThreshold(double v);
    // Spacing of the snap points in bitmap pixels (nothing below 5).
    int32_t SnapSpacing() const { return FSnapSpacing; }
    void SetSnapSpacing(int32_t v);
    TRSGridKind EffectiveGridKind() const;
    // Bitmap pixel framed over the pixel grid; (-1, -1) none.
    void SetHighlightedPixel(int32_t x, int32_t y);
    bool ShowAllLayerBoxes() const { return FShowAllBoxes; }
    void SetShowAllLayerBoxes(bool v);
    // The window rectangle of a grip of a layer (empty when it has none).
    QRect LayerGripRect(int32_t layerIndex, TRSGrip grip) const;
    TRSCursorShape ZoneCursor() const { return FZoneCursor; }
    void SetZoneCursor(TRSCursorShape v);
    int32_t ZoneCursorSize() const { return FZoneCursorSize; }
    void SetZoneCursorSize(int32_t v);
    void SetZoneCursorBitmap(const QImage& v)
    {
        FZoneCursorImage = v;
        update();
    }
    bool DrawVersion() const { return FDrawVersion; }
    void SetDrawVersion(bool v);

    // ---- tool hooks and the multi-layer rubber band (window pixels)
    void AddPaintHook(TRSViewPaintHook* hook);
    void RemovePaintHook(TRSViewPaintHook* hook);
    void SetLayerRubberBand(const QRect& r);
    void ClearLayerRubberBand() { SetLayerRubberBand(QRect()); }
    QRect LayerRubberBand() const { return FRubberBand; }

    // ---- interaction hint box
    bool EnableInteractionHints() const { return FEnableHints; }
    void SetEnableInteractionHints(bool v)
    {
        FEnableHints = v;
        update();
    }
    void SetInteractionHint(
        const std::string& text, const std::string& reference, int32_t operation, int32_t x, int32_t y, bool centred);
    void ClearInteractionHint();
    const std::string& InteractionHintText() const { return FHint.Text; }
    // The box in client pixels (empty without a hint).
    QRect InteractionHintRect() const;

    // ---- image change
    void ImageChange(int32_t source);
    bool Modified() const { return FModified; }
    void SetModified(bool v) { FModified = v; }

    // ================================================================ layers
    int32_t LayerCount() const { return int32_t(FLayers.size()); }
    TRSLayer& LayerAt(int32_t index) const;
    TRSLayer* CurrentLayerObject() const;
    int32_t CurrentLayer() const { return FCurrent; }
    void SetCurrentLayerIndex(int32_t index);
    bool SetCurrentLayer(int32_t index, bool notify = false, bool refresh = true, bool deselectOthers = true);
    // The working picture: the current image layer's, else layer 0's.
    TRSBitmap* Bitmap() const;
    bool CurrentIsImage() const;
    TRSLayerOptions LayerOptions() const { return FLayerOptions; }
    void SetLayerOptions(TRSLayerOptions v) { FLayerOptions = v; }
    // The filter image layers are stretched with when they do not ask for their own.
    TResampleFilter LayerResampleFilter() const { return FLayerResampleFilter; }
    void SetLayerResampleFilter(TResampleFilter v);
    std::vector<std::string>& LayerDefaults() { return FLayerDefaults; }

    int32_t InsertLayer(int32_t position, TRSLayerKind kind, bool makeCurrent = true, bool applyDefaults = true,
        bool storeUndo = false, bool copyPicture = true, TRSBitmap* picture = nullptr, int32_t width = 0,
        int32_t height = 0, int32_t x = -1, int32_t y = -1);
    int32_t AddLayer(TRSLayerKind kind, bool makeCurrent = true, bool applyDefaults = true, bool storeUndo = false,
        bool copyPicture = true, TRSBitmap* picture = nullptr, int32_t width = 0, int32_t height = 0, int32_t x = -1,
        int32_t y = -1);
    // Convenience insertions: current, defaults, OnNewLayer and image change 3.
    int32_t InsertNewLayer(
        int32_t position, TRSLayerKind kind, int32_t width = 0, int32_t height = 0, int32_t x = -1, int32_t y = -1);
    int32_t AddNewLayer(TRSLayerKind kind, int32_t width = 0, int32_t height = 0, int32_t x = -1, int32_t y = -1);
    int32_t InsertImageLayerFromFile(int32_t position, const std::string& fileName, int32_t x = -1, int32_t y = -1);
    int32_t AddImageLayerFromFile(const std::string& fileName, int32_t x = -1, int32_t y = -1);
    int32_t InsertShapeLayer(
        int32_t position, TRSShape shape, int32_t width = 0, int32_t height = 0, int32_t x = -1, int32_t y = -1);
    int32_t InsertTextLayer(int32_t position, const std::string& text, int32_t x = -1, int32_t y = -1,
        const std::string& fontName = "", int32_t fontSize = 0, TColor fontColor = clNone,
        const std::string& fontStyle = "");
    int32_t InsertMaskLayer(int32_t position, TRSShape shape, TRSGDIPlusGradient fillGradient, uint8_t level1,
        uint8_t level2, bool inverted, int32_t width = 0, int32_t height = 0, int32_t x = -1, int32_t y = -1);

    void RemoveLayer(int32_t index, bool storeUndo, bool refresh, bool keepBackgroundProps, bool notify);
    // The code form: undo by the code rule, refresh, no notification.
    void RemoveLayer(int32_t index, bool keepBackgroundProps = true);
    void ClearLayers(bool resetLayer0 = true);
    void ArrangeLayer(
        int32_t index, int32_t target, bool swapBackgroundProps = true, bool notify = true, bool storeUndo = false);
    void SetLayerProperties(int32_t index, const std::vector<std::string>& lines, bool storeUndo = false,
        const std::string& undoCaption = "");
    void SetLayerProperties(int32_t index, const std::string& key, const std::string& value, bool storeUndo = false,
        const std::string& undoCaption = "");
    void SelectLayer(int32_t index, bool toggle = false);
    void SelectAllLayers(bool includeLocked = false);
    void DeselectAllLayers();
    void SelectLayersInRect(const TRSRect& windowRect);
    int32_t SelectedLayerCount(bool countLayer0 = false) const;
    bool IsLayerSelected(int32_t index) const;
    void NotifyLayer(int32_t index, TRSLayerEvent event);
    void AssignFrom(std::nullptr_t);
    void AssignFrom(TRastrumView& source);
    void AssignFrom(const TRSBitmap& source);
    void AssignFrom(const QImage& source);

    // ================================================================ I/O
    // Created on first use and attached to this view.
    TRastrumIO& IO();
    bool HasIO() const { return FIO != nullptr; }
    // The view that an I/O object is attached to, or null.
    static TRastrumView* FromIOView(TRSIOView* link);

    // ---- the layer block (rastrumviewstream.cpp)
    // Writes the layers as one "RASTRUMLAYERS" block: every layer or the
    // selected ones, without layer 0 or image layers when asked, image layers'
    // pixels stored under compression (-1 zlib, -2 plain, or a file type), a
    // JPEG thumbnail of the merged picture when asked. The current layer
    // stays current, also on failure.
    void SaveLayersToStream(TRSStream& stream, int32_t compression = -1, bool selectedOnly = false,
        bool skipBackground = false, bool skipImageLayers = false, bool withThumbnail = false,
        const std::function<void(int32_t percent)>& onProgress = {});
    // Reads a block: replaces every layer (layer 0 from the block's background
    // record, or kept when the block has none), or with merge adds every
    // record as a new layer, the last one current. The block is read whole
    // before the layers change: false for another magic or version, and a
    // damaged block raises with the layers as they were.
    bool LoadLayersFromStream(
        TRSStream& stream, bool merge = false, const std::function<void(int32_t percent)>& onProgress = {});
    // Copies the selected layers to the clipboard ("RASTRUM LAYER FORMAT",
    // plain pixels, no thumbnail) with the current layer's picture beside them.
    void CopyLayersToClipboard();
    // Pastes layers from the clipboard as new layers (or a picture there as a
    // new image layer); the index of the current layer, -1 when nothing came.
    int32_t PasteLayersFromClipboard();
    // Loads run on background threads (their results come back as events).
    bool AsyncLoading() const { return FAsyncLoading; }
    void SetAsyncLoading(bool v) { FAsyncLoading = v; }

    // ================================================================ events
    std::function<void(QObject*, int32_t change, double value)> OnViewChanging;
    std::function<void(QObject*, int32_t change)> OnViewChange;
    std::function<void(QObject*, double& newZoom)> OnZoomIn;
    std::function<void(QObject*, double& newZoom)> OnZoomOut;
    std::function<void(QObject*, TRSSmoothTask)> OnFinishSmoothTask;
    std::function<void(QObject*, QPainter&, const QRect&, bool& handled)> OnDrawBackground;
    std::function<void(QObject*, TRSBitmap&, int32_t)> OnBeforeDrawLayer;
    std::function<void(QObject*, TRSBitmap&, int32_t)> OnDrawLayer;
    std::function<void(QObject*)> OnDrawBackBuffer;
    // Replace the built-in box and grips of a layer.
    std::function<void(QObject*, QPainter&, int32_t layer)> OnDrawLayerBox;
    std::function<void(QObject*, QImage&, int32_t layer, TRSGrip grip, const QRect&)> OnDrawLayerGrip;
    std::function<void(QObject*, int32_t polygon, int32_t point, QPainter&, int32_t x, int32_t y)> OnDrawPolygon;
    std::function<void(QObject*, QPainter&, const QRect&)> OnDrawCanvas;
    std::function<void(QObject*)> OnPaint;
    std::function<void(QObject*)> OnImageChange;
    std::function<void(QObject*, int32_t source)> OnImageChangeEx;
    std::function<void(QObject*, int32_t operation, std::string& text, int32_t& x, int32_t& y)> OnInteractionHint;
    std::function<void(QObject*, int32_t layer, TRSLayerEvent)> OnLayerNotify;
    std::function<void(QObject*, int32_t layer, TRSLayerEvent)> OnLayerNotifyEx;
    std::function<void(QObject*, int32_t layer, TRSLayerKind)> OnNewLayer;
    // Sender is the view, or the layer whose Selected flag was set on it.
    std::function<void(void* sender)> OnLayerSelectionChange;
    std::function<void(QObject*)> OnImageLoaded;
    std::function<void(QObject*, int32_t percent)> OnProgress;
    std::function<void(QObject*)> OnFinishWork;
    // Errors caught at an event handler's edge (no exception leaves one).
    std::function<void(QObject*, const std::string& message)> OnError;

    // ================================================================ mouse and selection
    // Coordinates given to the selection operations are window pixels
    // (rssbClientArea) or bitmap pixels (rssbBitmap).
    TRSSelectionBase SelectionBase() const { return FSelectionBase; }
    void SetSelectionBase(TRSSelectionBase v) { FSelectionBase = v; }
    // -1 free, 0 fixed size (SelectionFixedWidth x SelectionFixedHeight bitmap
    // pixels), above 0 fixed height / width.
    double SelectionAspectRatio() const { return FSelAspect; }
    void SetSelectionAspectRatio(double v) { FSelAspect = std::isfinite(v) ? v : -1; }
    int32_t SelectionFixedWidth() const { return FSelFixedW; }
    int32_t SelectionFixedHeight() const { return FSelFixedH; }
    void SetSelectionFixedSize(int32_t w, int32_t h)
    {
        FSelFixedW = std::max(1, w);
        FSelFixedH = std::max(1, h);
    }
    // Factor of a miScroll drag.
    double MouseScrollRate() const { return FScrollRate; }
    void SetMouseScrollRate(double v) { FScrollRate = std::isfinite(v) ? v : 1; }

    void SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRSSelectMode mode = rssmReplace);
    void SelectEllipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry, TRSSelectMode mode = rssmReplace);
    // A point of the polygon being drawn (a new polygon starts in the mode).
    void AddSelectionPoint(int32_t x, int32_t y, TRSSelectMode mode = rssmReplace);
    // Closes the polygon being drawn and writes it into the mask.
    void EndSelect(bool add = false);
    void MagicWandSelect(int32_t x, int32_t y, TRSSelectMode mode = rssmReplace);
    void ChromaKeySelect(int32_t x, int32_t y, TRSSelectMode mode = rssmReplace);
    // Moves mask and outline by bitmap pixels.
    void MoveSelection(int32_t dx, int32_t dy);
    void Deselect();
    // Mask test in bitmap coordinates.
    bool IsPointInsideSelection(int32_t x, int32_t y) const;
    bool Selected() const { return FSelPresent; }
    TRSMask& SelectionMask() { return FSelMask; }
    // The outline in bitmap pixels: points with RSPolygonSeparator between
    // polygons, and the mask value of each polygon.
    const std::vector<TRSPoint>& SelectionPoints() const { return FSelPoints; }
    const std::vector<int32_t>& SelectionPolygonValues() const { return FSelValues; }
    // 0 free polygon, 1 rectangle, 2 ellipse.
    uint8_t SelectionKind() const { return FSelKind; }
    bool DrawingPolygon() const { return FDrag.Shape == 3 || FDrag.Shape == 4; }
    // The magic wand: the connected region whose colours lie within the
    // tolerance of the colour sampled at the point (MagicWandMaxFilter off),
    // or every such pixel of the picture (on). See RSMagicWandRegion.
    int32_t MagicWandTolerance() const { return FWandTolerance; }
    void SetMagicWandTolerance(int32_t v) { FWandTolerance = std::clamp(v, 0, 442); }
    int32_t MagicWandSampleSize() const { return FWandSample; }
    void SetMagicWandSampleSize(int32_t v) { FWandSample = std::max(1, v); }
    bool MagicWandMaxFilter() const { return FWandGlobal; }
    void SetMagicWandMaxFilter(bool v) { FWandGlobal = v; }
    // Chroma key: the key colour (clNone: none) and how far a colour may lie
    // from it (see RSChromaKeyRegion).
    TColor ChromaKeyColor() const { return FChromaColor; }
    void SetChromaKeyColor(TColor v) { FChromaColor = v; }
    int32_t ChromaKeyTolerance() const { return FChromaTolerance; }
    void SetChromaKeyTolerance(int32_t v) { FChromaTolerance = std::clamp(v, 0, 442); }

    // ---- cursors
    // The cursor number shown over the image (1785 by default; the numbers
    // are those of view/rscursors.h).
    int32_t CursorNumber() const { return FCursor; }
    void SetCursorNumber(int32_t v);
    // The number the view shows right now.
    int32_t ShownCursor() const { return FShownCursor; }
    bool AutoCursors() const { return FAutoCursors; }
    void SetAutoCursors(bool v) { FAutoCursors = v; }
    // Shows a cursor by number (through OnSetCursor, unless AutoCursors is off).
    void ShowCursorNumber(int32_t number);

    // ---- tools (created on first use, kept in creation order)
    TRSCropToolInteraction& CropTool();
    TRSLayerCreateInteraction& LayerCreateTool();
    const std::vector<std::unique_ptr<TRSUserInteraction>>& Tools() const { return FTools; }
    void FireUserInteraction(TRSUserInteractionEvent event, int32_t info);
    // The index of the layer the creation tool is making (-1 none).
    int32_t CreatingLayer() const;
    // Rotates the current image layer's picture by angle degrees about the
    // centre of the rectangle and keeps that rectangle (picture pixels,
    // inclusive right and bottom) with an alpha channel.
    bool RotateAndCrop(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double angle, uint8_t quality);
    // Maps the quadrilateral (picture pixels) of the current image layer's
    // picture onto a rectangle that replaces the picture.
    bool PerspectiveCrop(const std::array<TRSDPoint, 4>& corners);
    TRSLayerPointsInteraction& LayerPointsTool();
    TRSBrushToolInteraction& BrushTool();
    TRSCloneToolInteraction& CloneTool();
    TRSRetouchToolInteraction& RetouchTool();
    TRSRotateToolInteraction& RotateTool();
    TRSFillToolInteraction& FillTool();
    TRSButtonsInteraction& ButtonsTool();
    // Some enabled tool is in the middle of a gesture (the view's own keys wait).
    bool ToolBusy() const;
    // The colour picker is done: the interaction sets that were on before it
    // come back.
    void EndColorPicker();

    // ---- in-place text editing, layer dialogs, clipboard, hover toolbar
    // (rastrumviewedit.cpp)
    // The image layer whose picture is the working picture (see Bitmap()).
    TRSImageLayer* WorkingLayer() const;
    // Opens a plain multi-line editor over a text layer (-1 the current
    // layer); false when the layer has no editable text.
    bool StartTextEditing(int32_t index = -1);
    // Closes the editor; with keep the text goes into the layer.
    void EndTextEditing(bool keep = true);
    bool TextEditing() const;
    // The editor while one is open, else null.
    QPlainTextEdit* TextEditor() const;
    // The index of the layer being edited (-1 none).
    int32_t TextEditingLayer() const { return TextEditing() ? FTextLayer : -1; }
    // The properties dialog for the selected layers (the current one's
    // values shown); true when they were changed.
    bool ShowLayerPropertiesDialog();
    // The font dialog for the current layer's font, the colour dialog for its
    // FillColor; true when the value was changed.
    bool ShowLayerFontDialog();
    bool ShowLayerColorDialog();
    // Copy, cut and paste: with a pixel selection, its pixels of the working
    // picture; else with layers above layer 0 selected, those layers; else
    // the working picture. Cutting pixels clears them (transparent where the
    // picture has alpha, else Background); cutting layers removes them as
    // Delete does. A paste of layers adds them; a picture comes in as a new
    // image layer, at the selection when there is one, or into an empty
    // layer 0. True when something was pasted.
    void CopyToClipboard();
    void CutToClipboard();
    bool PasteFromClipboard();
    // A widget of the application shown beside the selection or the current
    // layer (above it, or below when there is no room), hidden when there is
    // neither; the view becomes its parent.
    QWidget* HoverToolbar() const;
    void SetHoverToolbar(QWidget* toolbar);
    void PlaceHoverToolbar();
    // The guide whose grip on a ruler was clicked: 1 a horizontal guide
    // (index in HorzGuides), 2 a vertical one; 0 none. The arrow keys along
    // its ruler move it.
    int32_t SelectedGuideKind() const { return FGuideSelKind; }
    int32_t SelectedGuideIndex() const { return FGuideSelIndex; }
    void SelectGuide(int32_t kind, int32_t index);

    // ---- layer hit tests (window pixels)
    // The topmost layer under the point (-1 none) that picking may choose.
    int32_t LayerAtPos(int32_t x, int32_t y, bool forPicking = true) const;
    // The grip of the current layer under the point.
    TRSGrip GripAtPos(int32_t x, int32_t y) const;

    // ---- grouping, aligning, repairs
    void GroupLayers(bool selectedOnly = true);
    void UngroupLayers(bool selectedOnly = true);
    // Codes 0 .. 13 (edges and centres to layer 0 or together, same width
    // and height); index -2 the selected layers, -3 all, or one layer.
    void AlignLayers(int32_t code, int32_t index = RSLayerSelected);
    // Spreads the selected (or all) layers evenly between the outermost
    // ones: horizontal by their left edges, else vertical by their tops.
    void DistributeLayers(bool horizontal, int32_t index = RSLayerSelected);
    void FixLayerSizes(int32_t index);
    void CropLayerBorders(int32_t index);
    void FixLayerRotation(int32_t index);
    void RotateLayers(double angle, bool selectedOnly, bool bake);

    // ---- rulers and the navigator
    // Rulers along the top and the left of the image area (bitmap pixels).
    bool ShowRulers() const { return FShowRulers; }
    void SetShowRulers(bool v);
    int32_t RulerSize() const { return FRulerSize; }
    // Guides dragged out of the rulers (bitmap coordinates).
    std::vector<int32_t>& HorzGuides() { return FHGuides; }
    std::vector<int32_t>& VertGuides() { return FVGuides; }
    // The smallest distance between two major ticks (window pixels).
    int32_t RulerMinSpacing() const { return FRulerMinSpacing; }
    // The major tick spacing of the rulers in bitmap pixels for an axis.
    int32_t RulerTickStep(bool horizontal) const;
    // A navigator shows the whole canvas of this view and a frame around
    // its visible part; dragging the frame scrolls this view.
    TRastrumView* NavigatorView() const { return FNavigator; }
    void SetNavigatorView(TRastrumView* v);
    // The frame of the visible part of the linked view, in this view's window.
    QRect NavigatorFrame() const;

    // ---- change listeners: codes 0 the working picture changes, 2 the
    // image changed, 3 the layer selection changed.
    int32_t AddChangeListener(std::function<void(int32_t code)> listener);
    void RemoveChangeListener(int32_t id);

    // ---- events of the mouse and the keys
    std::function<void(QObject*)> OnBeforeSelectionChange;
    std::function<void(QObject*)> OnSelectionChanging;
    std::function<void(QObject*)> OnSelectionChange;
    std::function<void(QObject*)> OnMouseInSel;
    std::function<void(QObject*, TRSGrip)> OnMouseInResizingGrip;
    std::function<void(QObject*, uint16_t charCode, Qt::KeyboardModifiers, bool& handled)> OnSpecialKey;
    std::function<void(QObject*, uint32_t virtualKey, uint32_t keyData, bool keyDown)> OnVirtualKey;
    std::function<void(QObject*, int32_t x, int32_t y, int32_t index, const std::string& url)> OnClickLink;
    std::function<void(QObject*, int32_t& cursor)> OnSetCursor;
    std::function<void(QObject*, TRSUserInteractionEvent, int32_t info)> OnUserInteraction;
    // (sender, layer, height, width, y, x, grip): the handler may change the rectangle.
    std::function<void(void*, int32_t layer, double& h, double& w, double& y, double& x, int32_t grip)> OnLayerMoveSize;
    std::function<void(QObject*, TRSMeasureType, TRSUnits& units, double value, int32_t layer)> OnMeasure;

    // ---- layer owner
    void LayerChanged(TRSLayer& layer, bool repaint) override;
    TRSLayer* BackgroundLayer() override;
    TResampleFilter LayerResampleFilter(const TRSLayer& layer) const override;
    double ZoomX() const override { return G.ZoomHorz; }
    double ZoomY() const override { return G.ZoomVert; }
    double BitmapToScreenX(double x) const override { return G.BitmapToScreenXF(x - G.CanvasLeft); }
    double BitmapToScreenY(double y) const override { return G.BitmapToScreenYF(y - G.CanvasTop); }
    double ScreenToBitmapX(double x) const override { return G.ScreenToBitmapXF(x) + G.CanvasLeft; }
    double ScreenToBitmapY(double y) const override { return G.ScreenToBitmapYF(y) + G.CanvasTop; }

protected:
    // Hook after each layer is drawn (the object view draws its objects).
    virtual void DrawAfterLayer(TRSBitmap& /*dest*/, int32_t /*layerIndex*/) { }
    // Hook after the back buffer is composed, before OnDrawBackBuffer (the
    // object view draws the objects not bound to layers, and the grips).
    virtual void DrawAfterBackBuffer(TRSBitmap& /*dest*/) { }
    // Whether the hooks above would draw now: unless HooksDrawOnRows32, they
    // get the rs24RGB face of the back buffer, which costs a conversion of the
    // buffer each way, so a view whose hooks have nothing to draw says so. A derived view that does
    // not answer is asked every time.
    virtual bool DrawsAfterLayer(int32_t /*layerIndex*/) const;
    virtual bool DrawsAfterBackBuffer() const;
    // Whether the two drawing hooks take the 32-bit rows of the back buffer
    // (an rs32 bitmap over them) instead of its rs24RGB face; the rows need no
    // conversion either way.
    virtual bool HooksDrawOnRows32() const { return false; }
    // Hook after the general mouse tools were set.
    virtual void MouseInteractGeneralChanged() { }

    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    void BackgroundChanged() override;
    void ScrollBarAction(bool horizontal, int action, int sliderPosition) override;
    void WheelAction(int direction, int x, int y, Qt::KeyboardModifiers mods) override;
    void ReportError(const char* where);
    void HandlerError(const char* where) override { ReportError(where); }

private:
    friend class TRSViewIOLink;
    struct THint {
        std::string Text, Reference;
        int32_t Operation = 0, X = 0, Y = 0;
        bool Centred = false;
    };

    // geometry
    void RecalcCanvas();
    void RecalcArea();
    double AutoZoom();
    void ApplyZoom(double horz, double vert, bool horzAxis, bool vertAxis);
    void SyncScrollBars();
    void ViewChanging(int32_t change, double value)
    {
        if (OnViewChanging) OnViewChanging(this, change, value);
    }
    void ViewChange(int32_t change);
    void SmoothZoomTick();
    void SmoothScrollTick();
    bool PrimaryButtonDown() const;
    void UpdateViewTimer();

    // painting
    void Compose();
    // Canvas, area, placement and source rectangle, as a composition needs them.
    void PlaceForComposing();
    // The faces of the back buffer, each current when returned and taken to
    // be drawn on: the 32-bit rows (and FBack32 over them), the rs24RGB copy.
    QImage& Face32();
    TRSBitmap& Back32();
    TRSBitmap& Face24();
    // The face the drawing hooks are handed (HooksDrawOnRows32).
    TRSBitmap& HookFace() { return HooksDrawOnRows32() ? Back32() : Face24(); }
    void ResizeBackBuffer(int w, int h);
    // Marks the buffer dirty after a scroll step (Invalidate for anything else).
    void InvalidateScrolled();
    // A scroll step: the buffer moves by the change of the snapped scroll
    // position and only the uncovered strips are composed. False when the
    // last composition cannot be moved so (the caller composes it all).
    bool ComposeScrolled();
    bool Shiftable();
    void MarkOutside(const TRSRect& r);
    void DrawBufferBackground(const QRect& region, TColor colour, bool wholeBuffer);
    bool Layer0CoversBuffer() const;
    void PaintLayer(int32_t index, TRSLayer& layer, TRSLayer* mask, TResampleFilter filter, TRSPlainBatch& batch);
    bool PaintImageLayerDirect(int32_t index, TRSImageLayer& layer, TResampleFilter filter, const QRect& clip,
        bool onFace24, TRSPlainBatch& batch);
    TResampleFilter LayerFilter(int32_t index, TRSLayer& layer) const;
    struct TLayerMaps {
        int32_t X = 0, Y = 0;
        std::vector<int32_t> Cols, Rows;
    };
    void LayerMaps(int32_t index, TRSImageLayer& layer, const QRect& clip, TLayerMaps& maps);
    // The highest layer that covers the whole buffer opaquely when the layers
    // under it may go undrawn (nothing looks at them); 0 when there is none.
    int32_t CoveringLayer();
    void ApplyMask(TRSLayer& mask, const QRect& region, const TRSBitmap& before);
    void DrawOutline(QPainter& p);
    void DrawHint(QPainter& p);
    void DrawPixelGrid();
    void DrawWindowGrid(QPainter& p);
    void DrawLayerBoxes();
    void DrawZoneCursor(QPainter& p);
    void DrawVersionLine(QPainter& p);
    void RebuildBlurred();

    // layers
    void WaitIO();
    void FixCurrent();
    void SelectGroup(int32_t group, bool selected, bool notify);
    void SelectMaskOf(int32_t index, bool selected, bool notify);
    void MoveLayerEntry(int32_t from, int32_t to, bool swapBackgroundProps);
    bool HasMask(int32_t index) const;
    // Arranging: the units of the list (a layer with the mask directly above
    // it) as index ranges; what moves and where to for the selection or one
    // layer (false when nothing moves); the list in its new order.
    std::vector<std::pair<int32_t, int32_t>> LayerUnits() const;
    static int32_t UnitOf(const std::vector<std::pair<int32_t, int32_t>>& units, int32_t index);
    bool ArrangeSelection(int32_t target, std::vector<int32_t>& moving, int32_t& t) const;
    bool ArrangeOne(int32_t index, int32_t target, const std::vector<std::pair<int32_t, int32_t>>& units,
        std::vector<int32_t>& moving, int32_t& t) const;
    std::vector<TRSLayer*> ArrangedOrder(const std::vector<int32_t>& moving, int32_t t,
        const std::vector<std::pair<int32_t, int32_t>>& units, bool nonImage) const;
    void ApplyLayerOrder(const std::vector<TRSLayer*>& order, bool swapBackgroundProps);
    std::unique_ptr<TRSLayer> NewLayerOfKind(TRSLayerKind kind);
    void FireNewLayer(int32_t index, TRSLayerKind kind);
    void SelectionChanged(void* sender);
    void SetSelectedByView(TRSLayer& layer, bool selected);

    TRSViewGeometry G;
    bool FAutoShrink = false, FAutoStretch = false, FUserZoomed = false;
    uint8_t FAutoFitKind = 0;
    double FFillRatio = 0;
    TRSDisplayOptions FDisplayOptions = RSDisplayBit(rsdoMaintainAROnZoomSelect);
    uint8_t FUpdateReason = 0;
    int32_t FUpdateLock = 0, FPaintLock = 0;
    bool FInsideUpdate = false, FUpdateAgain = false;
    QSize FLastSize;
    TRSMouseInteract FMouseInteractGeneral = 0;
    TRSMouseInteractLayers FMouseInteractLayers = 0;
    TRSGridKind FGridKind = rsdgNone;
    double FGridThreshold = 400;
    int32_t FSnapSpacing = 10;
    int32_t FHighlightX = -1, FHighlightY = -1;
    bool FShowAllBoxes = false;
    TRSCursorShape FZoneCursor = rscsDefault;
    int32_t FZoneCursorSize = 50;
    QImage FZoneCursorImage;
    QPoint FMousePos{-1, -1};
    bool FMouseInside = false;
    bool FDrawVersion = false;
    std::vector<TRSViewPaintHook*> FHooks;
    QRect FRubberBand;
    double FHScale = 1, FVScale = 1;

    int32_t FSmoothDivisor = 8;
    QTimer* FSmoothZoomTimer = nullptr;
    QTimer* FSmoothScrollTimer = nullptr;
    double FSmoothZoomTarget = 100;
    int32_t FSmoothZoomX = -1, FSmoothZoomY = -1;
    int32_t FSmoothScrollX = 0, FSmoothScrollY = 0;

    // The 32-bit rows (with the spare rows a scroll step moves them into),
    // FBack32 over them, and the rs24RGB face FBackBuffer over FFace24Image.
    QImage FBackImage, FSpareImage, FFace24Image;
    TRSBitmap FBack32, FBackBuffer;
    // Which face holds the latest pixels.
    enum class TFace : uint8_t {
        Image,
        Bitmap
    };
    TFace FFace = TFace::Image;
    bool FBufferDirty = true, FFullRepaint = true;
    // Only scroll steps since the last composition, and what that
    // composition needs to stay the same for the buffer to be moved.
    bool FScrollOnly = false;
    struct TShiftBase {
        bool Valid = false;
        int32_t SnapX = 0, SnapY = 0, Width = 0, Height = 0;
        double ZoomHorz = 0, ZoomVert = 0;
        int32_t CanvasLeft = 0, CanvasTop = 0, CanvasWidth = 0, CanvasHeight = 0, Layers = 0;
    } FShift;
    TResampleFilter FZoomFilter = rfNone;
    bool FDelayZoomFilter = false;
    TRSFastDrawing FLayersFastDrawing = rsfDelayed;
    bool FEnableAlphaChannel = true;
    TColor FBackgroundOuter = clNone;
    int32_t FFastCountdown = 0, FLayersFastCountdown = 0;
    QTimer* FViewTimer = nullptr;
    int32_t FAnimPhase = 0;
    TRSSelectionOptions FSelectionOptions = RSSelectionBit(rssoAnimated) | RSSelectionBit(rssoSizeable) |
        RSSelectionBit(rssoMoveable) | RSSelectionBit(rssoCanScroll) | RSSelectionBit(rssoAllowMoveByKeyboard) |
        RSSelectionBit(rssoCircleSizeable);
    THint FHint;
    bool FEnableHints = false;
    QImage FBlurred;
    bool FBlurredStale = true;
    bool FModified = false;
    bool FLayerDrawing = false;

    std::vector<std::unique_ptr<TRSLayer>> FLayers;
    int32_t FCurrent = 0;
    int32_t FCascade = 0;
    TRSLayerOptions FLayerOptions = RSDefaultLayerOptions;
    TResampleFilter FLayerResampleFilter = rfLanczos3;
    std::vector<std::string> FLayerDefaults;
    bool FReadingLayers = false;
    // Each layer's selection flag as last seen, to tell a change made on the
    // layer itself (reported with the layer as sender) from the view's own.
    std::unordered_map<const TRSLayer*, bool> FSelectedSeen;
    int32_t FOwnSelecting = 0;

    std::unique_ptr<TRSViewIOLink> FIOLink;
    std::unique_ptr<TRastrumIO> FIO;
    bool FAsyncLoading = false;
    uint8_t FIOState = 0;

    // ======================================== merging and layered files (rastrumviewmerge.cpp)
public:
    // Merges the listed layers (all layers for an empty list) into one image
    // layer at the first one's index; masks go with their layers. One index
    // does nothing.
    void MergeLayers(const std::vector<int32_t>& indexes);
    // The selected layers (with layer 0 when includeBackground).
    void MergeSelectedLayers(bool includeBackground);
    // Every layer into layer 0.
    void MergeAllLayers() { MergeLayers({}); }
    // The layers of a loaded layered file: with replace they become the
    // view's layers on a canvas of width x height (the first one is layer 0
    // when it covers that canvas), otherwise they are added on top.
    void TakeFileLayers(TRSFileLayers& layers, bool replace, int32_t width, int32_t height);
    // Every layer for a layered file, and their merge on layer 0's canvas in
    // layer 0's pixel format (rs24RGB when it cannot hold layers).
    bool GiveFileLayers(TRSFileLayers& layers, TRSBitmap& merged);

private:
    // The picture of upper (with its mask) composed over lower's on the
    // rectangle the merge rules give; lowerIndex is lower's index.
    std::unique_ptr<TRSImageLayer> ComposeLayers(int32_t lowerIndex, TRSLayer& lower, TRSLayer* upper, TRSLayer* mask);
    void MergePair(int32_t lower, int32_t upper);
    // Puts merged in the place of lower and removes upper and its mask; the index of merged.
    int32_t ReplaceMerged(std::unique_ptr<TRSImageLayer> merged, TRSLayer* lower, TRSLayer* upper, TRSLayer* mask);
    // ---- mouse and selection (rastrumviewmouse.cpp, rastrumviewselect.cpp)
    friend class TRSUserInteraction;
    friend class TRSCropToolInteraction;
    friend class TRSLayerCreateInteraction;
    friend class TRSLayerPointsInteraction;
    struct TDrag {
        uint8_t Shape = 0; // 0 none, 1 rectangle, 2 ellipse, 3 polygon, 4 lasso, 5 zoom rectangle
        TRSSelectMode Mode = rssmReplace;
        bool Started = false; // the polygon of the gesture exists
        size_t PolyStart = 0; // where its points begin in FSelPoints
        int32_t Grip = 0; // a sizing grip of the selection is dragged (1 ..)
        bool MovingSel = false;
        int32_t MovedX = 0, MovedY = 0; // applied by a selection move so far
        std::vector<TRSPoint> GripBase; // the points at the press of a grip
        bool Moved = false; // the mouse moved since the press
    };
    struct TLayerDrag {
        uint8_t Kind = 0; // 0 none, 1 move, 2 resize, 3 rotate, 4 rotate centre, 5 rubber band
        TRSGrip Grip = rsgNone;
        std::vector<std::array<double, 5>> Start; // x, y, w, h, rotate of each selected layer
        double StartAngle = 0;
        bool Moved = false;
    };
    QPoint ClientPos(const QPointF& widgetPos) const;
    TRSSelectMode ModeOf(Qt::KeyboardModifiers mods) const;
    bool HasSelectionItem() const;
    bool LayerItemsOnlyMoveResizeRotate() const;
    void BeginSelPolygon(TRSSelectMode mode);
    void GesturePolygon(TRSSelectMode mode);
    bool ReplacePicture(TRSBitmap& picture, TRSBitmap& result);
    void CutSelPolygon(size_t start);
    void WritePending();
    void SelectionDrawn(bool changing);
    void SelRectCore(
        double x1, double y1, double x2, double y2, TRSSelectMode mode, Qt::KeyboardModifiers mods, bool dragging);
    void SelEllipseCore(
        int32_t cx, int32_t cy, int32_t rx, int32_t ry, TRSSelectMode mode, Qt::KeyboardModifiers mods, bool dragging);
    void AddPolyPointWindow(int32_t x, int32_t y, Qt::KeyboardModifiers mods);
    void CancelPolygon();
    void SelectZoom(const TRSRect& bitmapRect);
    int32_t SelGripAt(int32_t x, int32_t y) const;
    std::vector<QPoint> SelGripPoints() const;
    void DragSelGrip(int32_t x, int32_t y, Qt::KeyboardModifiers mods);
    void ApplyRegion(const TRSMask& region, TRSSelectMode mode);
    void EnsureSelMask();
    void ArrowKey(int key, Qt::KeyboardModifiers mods);
    void LayerKeyShortcuts(QKeyEvent* e);
    void UpdateCursor(int32_t x, int32_t y, Qt::KeyboardModifiers mods);
    void StartLayerGesture(int32_t x, int32_t y, Qt::KeyboardModifiers mods, bool right);
    void LayerGestureMove(int32_t x, int32_t y, Qt::KeyboardModifiers mods);
    void EndLayerGesture(int32_t x, int32_t y);
    void AutoScrollTick();
    void SetAutoScroll(bool on);
    void ToolsSetEnabled();
    void NotifyListeners(int32_t code);
    void DrawMaskOutline(QPainter& p);
    void DrawSelectionGrips(QPainter& p);
    void DrawSelectionFill();
    void DrawRulers(QPainter& p);
    void DrawRulerGuides(QPainter& p);
    bool NavigatorMouse(QMouseEvent* e, int kind);
    bool RulerMouse(QMouseEvent* e, int kind);
    int32_t FGuideDrag = 0; // 1 a horizontal guide from the top ruler, 2 a vertical one
    int32_t FGuidePos = 0;
    void SyncNavigator();
    void ButtonFilterOn();
    void ButtonFilterOff();
    bool MouseEvent(const char* where, const std::function<void()>& body);

    TRSSelectionBase FSelectionBase = rssbClientArea;
    double FSelAspect = -1;
    int32_t FSelFixedW = 100, FSelFixedH = 100;
    double FScrollRate = 1;
    TRSMask FSelMask;
    std::vector<TRSPoint> FSelPoints;
    std::vector<int32_t> FSelValues;
    size_t FSelWritten = 0; // polygons already in the mask
    bool FSelPresent = false;
    bool FSelMaskOutline = false; // the outline is the mask's own (wand, chroma key)
    uint8_t FSelKind = 0;
    TDrag FDrag;
    TLayerDrag FLayerDrag;
    int32_t FWandTolerance = 15, FWandSample = 1;
    bool FWandGlobal = false;
    TColor FChromaColor = clNone;
    int32_t FChromaTolerance = 30;
    QPoint FDownPos{-1, -1}, FDownClamped{-1, -1};
    int32_t FDownScrollX = 0, FDownScrollY = 0;
    Qt::MouseButtons FButtons = Qt::NoButton;
    bool FButtonFilter = false; // rfNone while a button is held with DelayZoomFilter
    int32_t FCursor = 1785, FShownCursor = 1785;
    bool FAutoCursors = true;
    QTimer* FAutoScrollTimer = nullptr;
    QPoint FLastMouse{-1, -1};
    int32_t FMaskOutlineInterval = 210;
    TRSMouseInteract FPickerGeneral = 0;
    TRSMouseInteractLayers FPickerLayers = 0;
    std::vector<std::unique_ptr<TRSUserInteraction>> FTools;
    TRSLayerCreateInteraction* FCreateTool = nullptr;
    TRSLayerPointsInteraction* FPointsTool = nullptr;
    TRSBrushToolInteraction* FBrushTool = nullptr;
    TRSCloneToolInteraction* FCloneTool = nullptr;
    TRSRetouchToolInteraction* FRetouchTool = nullptr;
    TRSRotateToolInteraction* FRotateTool = nullptr;
    TRSFillToolInteraction* FFillTool = nullptr;
    TRSButtonsInteraction* FButtonsTool = nullptr;
    template <class T>
    T& MakeTool(T*& slot);
    std::vector<TRSUserInteraction*> ToolList() const;
    // in-place text editing, layer dialogs, clipboard and hover toolbar
    // Moves an open text editor over its layer and places the hover toolbar.
    void FollowView();
    bool GuideKey(int key, Qt::KeyboardModifiers mods);
    bool RemoveSelectedByUser();
    bool DoubleClickLayer(int32_t index);
    QPointer<QWidget> FTextEditor; // a QPlainTextEdit
    int32_t FTextLayer = -1;
    const TRSLayer* FTextLayerObject = nullptr;
    std::string FTextBefore;
    QPointer<QWidget> FHoverToolbar;
    int32_t FGuideSelKind = 0, FGuideSelIndex = -1;
    int32_t FGuidePress = 0, FGuideStart = 0; // window position of the press on a grip, the guide's value then
    TRSCropToolInteraction* FCropTool = nullptr;
    bool FShowRulers = false;
    int32_t FRulerSize = 20, FRulerMinSpacing = 40;
    std::vector<int32_t> FHGuides, FVGuides;
    TRastrumView* FNavigator = nullptr;
    TRastrumView* FNavigated = nullptr; // the view this one navigates for
    bool FNavDragging = false;
    bool FNavStale = true;
    std::vector<std::pair<int32_t, std::function<void(int32_t)>>> FListeners;
    int32_t FNextListener = 1;
};
