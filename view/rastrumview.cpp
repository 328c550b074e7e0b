// TRastrumView: construction, geometry (zoom, scroll, fitting, layout
// refresh, scrollbars, wheel, smooth tasks), private events and the I/O link.
#include "view/rastrumview.h"

#include <QApplication>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "io/rastrumio.h"
#include "io/rsiolayers.h"
#include "view/rsbitmapqimage.h"
#include "view/rscursors.h"
#include "view/rslayerpointtool.h"
#include "view/rsuserinteractions.h"

// What the I/O object sees of the view.
class TRSViewIOLink : public TRSIOView, public TRSIOLayerView {
public:
    // The view owns this link through FIOLink, so the plain pointer back to it does not outlive
    // the view.
    explicit TRSViewIOLink(TRastrumView* v) : V(v) { }
    // Null when there is no current layer or it is not an image layer; the cast relies on that
    // check of the kind.
    TRSBitmap* CurrentBitmap() override
    {
        TRSLayer* l = V->CurrentLayerObject();
        return l && l->Kind() == rslkImage ? static_cast<TRSImageLayer*>(l)->Bitmap() : nullptr;
    }
    void SelectLayer0() override { V->SetCurrentLayer(0, false, false, true); }
    bool AsyncLoading() override { return V->FAsyncLoading; }
    void SetIOState(uint8_t state) override { V->FIOState = state; }
    uint8_t IOState() override { return V->FIOState; }
    void Refresh() override
    {
        // A new picture in the current layer.
        if (TRSLayer* l = V->CurrentLayerObject()) l->Invalidate();
        // Update sets the reason back to 0 when it ends, so it is set again after ImageChange in
        // case that ran one. Reason 6 lets Update centre the scroll position when a fill ratio is
        // in use.
        V->FUpdateReason = 6;
        V->ImageChange(0);
        V->FUpdateReason = 6;
        V->Update();
    }
    void IOEnded() override { V->Invalidate(); }
    TColor Background() override { return V->Background(); }
    void SetBackground(TColor color) override { V->SetBackground(color); }
    // Queues the task as an event of the view. event() runs it, and the destructor removes those
    // still waiting.
    void Post(int32_t eventType, std::function<void()> task) override
    {
        RSPostViewEvent(V, eventType, std::move(task));
    }
    int32_t IOLayerCount() override { return V->LayerCount(); }
    void TakeFileLayers(TRSFileLayers& layers, bool replace, int32_t width, int32_t height) override
    {
        V->TakeFileLayers(layers, replace, width, height);
    }
    bool GiveFileLayers(TRSFileLayers& layers, TRSBitmap& merged) override { return V->GiveFileLayers(layers, merged); }
    TRastrumView* V;
};

// Null for a null pointer or for a link that is not this class, so callers can pass whatever
// TRSIOView they hold.
TRastrumView* TRastrumView::FromIOView(TRSIOView* link)
{
    auto* l = dynamic_cast<TRSViewIOLink*>(link);
    return l ? l->V : nullptr;
}

// Builds a view that already has one locked image layer as layer 0 and as the current layer,
// before the tools and the first geometry calculation need it.
TRastrumView::TRastrumView(QWidget* parent) : TRSView(parent), FIOLink(std::make_unique<TRSViewIOLink>(this))
{
    RSRegisterViewCodecs();
    auto layer0 = std::make_unique<TRSImageLayer>(this);
    layer0->BeginUpdate();
    layer0->SetVisibleBox(false);
    layer0->SetLocked(true);
    layer0->EndUpdate();
    FLayers.push_back(std::move(layer0));
    FCurrent = 0;
    FViewTimer = new QTimer(this);
    // Only the interval is set here; the timer is not started by the constructor.
    FViewTimer->setInterval(210);
    connect(FViewTimer, &QTimer::timeout, this, [this] {
        try {
            ViewTimerTick();
        } catch (...) {
            ReportError("timer");
        }
    });
    RSRegisterViewCursors();
    setCursor(RSCursor(FCursor));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    LayerCreateTool();
    LayerPointsTool();
    ResizeBackBuffer(1, 1);
    RecalcArea();
    G.PlaceImage();
}

TRastrumView::~TRastrumView()
{
    // The I/O threads have to finish while the view and its link are still whole, so this comes
    // before anything else is taken apart.
    if (FIO) {
        FIO->WaitThreads(true);
        FIO->SetAttachedRastrum(nullptr);
        FIO.reset();
    }
    // Posted events for this view die with it.
    QCoreApplication::removePostedEvents(this);
    // The layers are destroyed after this body, as members; without an owner they cannot call back
    // into a half-destroyed view.
    for (auto& l : FLayers) l->SetOwner(nullptr);
    // Navigator and navigated view point at each other, so both sides are cut to leave no dangling
    // pointer in the surviving one.
    if (FNavigator) FNavigator->FNavigated = nullptr;
    if (FNavigated) FNavigated->FNavigator = nullptr;
    FHooks.clear();
}

// Called from catch blocks, some of them in Qt slots and event handlers, so an exception thrown by
// OnError itself is swallowed. Without a handler the error is dropped.
void TRastrumView::ReportError(const char* where)
{
    if (OnError) {
        try {
            OnError(this, where);
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------- geometry

void TRastrumView::RecalcCanvas()
{
    // The canvas starts as layer 0's rounded size at the origin; with loDynamicCanvas and more
    // than one layer it grows to cover the visible layers, and its left and top may then be
    // negative.
    TRSLayer* l0 = FLayers.empty() ? nullptr : FLayers[0].get();
    G.CanvasLeft = G.CanvasTop = 0;
    G.CanvasWidth = l0 ? std::max(0, RSRoundSat(l0->Width())) : 0;
    G.CanvasHeight = l0 ? std::max(0, RSRoundSat(l0->Height())) : 0;
    // An image layer without pixels counts as no canvas, whatever size the layer reports.
    if (l0 && l0->Kind() == rslkImage) {
        TRSBitmap* b = static_cast<TRSImageLayer*>(l0)->Bitmap();
        if (!b || b->IsEmpty()) G.CanvasWidth = G.CanvasHeight = 0;
    }
    if ((FLayerOptions & RSLayerOptionBit(loDynamicCanvas)) && FLayers.size() > 1) {
        // the union of every layer's rectangle; a layer clipped to the
        // background counts only inside layer 0
        double L = 0, T = 0, R = G.CanvasWidth, B = G.CanvasHeight;
        const double w0 = G.CanvasWidth, h0 = G.CanvasHeight;
        // False while there is no area yet. The first layer then replaces the rectangle instead of
        // joining it to the origin: a lone layer from 50 to 150 gives left 50 and width 100, not 0
        // to 150.
        bool any = w0 > 0 && h0 > 0;
        for (size_t i = 1; i < FLayers.size(); ++i) {
            const TRSLayer& l = *FLayers[i];
            if (!l.Visible()) continue;
            double x1 = l.PosX(), y1 = l.PosY(), x2 = x1 + l.Width(), y2 = y1 + l.Height();
            // NaN and infinity would spoil the union and could not be converted to integers below.
            if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) continue;
            if (l.Cropped()) {
                x1 = std::max(x1, 0.0), y1 = std::max(y1, 0.0), x2 = std::min(x2, w0), y2 = std::min(y2, h0);
                if (x2 <= x1 || y2 <= y1) continue;
            }
            if (!any) {
                L = x1, T = y1, R = x2, B = y2;
                any = true;
            }
            L = std::min(L, x1), T = std::min(T, y1), R = std::max(R, x2), B = std::max(B, y2);
        }
        // kept well inside what the zoom arithmetic can hold
        const double lim = double(RSMaxZoomedExtent) / 4;
        L = std::clamp(std::floor(L), -lim, lim), T = std::clamp(std::floor(T), -lim, lim);
        // Edges are rounded outwards so that no partly covered pixel is lost: -2.5 to 100.2
        // becomes -3 to 101, a width of 104. Clamping against L and T also keeps the width and
        // height from going negative.
        R = std::clamp(std::ceil(R), L, L + lim), B = std::clamp(std::ceil(B), T, T + lim);
        G.CanvasLeft = int32_t(L);
        G.CanvasTop = int32_t(T);
        G.CanvasWidth = int32_t(R - L);
        G.CanvasHeight = int32_t(B - T);
    }
    G.MultiLayer = FLayers.size() > 1;
    // The zoom cap follows the canvas.
    const double cap = G.MaxZoom();
    // Only an axis above the cap is lowered; the other keeps its zoom.
    if (G.ZoomHorz > cap || G.ZoomVert > cap) G.SetZoomValues(std::min(G.ZoomHorz, cap), std::min(G.ZoomVert, cap));
}

// Works out the room left for the image inside the rulers. It depends on the client size, so it
// must run again whenever a scroll bar appears or goes. Narrow widgets give 0, never a negative
// size.
void TRastrumView::RecalcArea()
{
    if (FDisplayOptions & RSDisplayBit(rsdoPaintWhenOffScreen)) {
        G.ImageAreaWidth = width();
        G.ImageAreaHeight = height();
    } else {
        G.ImageAreaWidth = std::max(0, ClientWidth() - G.RulerLeft - G.RulerRight);
        G.ImageAreaHeight = std::max(0, ClientHeight() - G.RulerTop - G.RulerBottom);
    }
    G.FullAreaWidth = std::max(0, InnerWidth() - G.RulerLeft - G.RulerRight);
    G.FullAreaHeight = std::max(0, InnerHeight() - G.RulerTop - G.RulerBottom);
    G.ScrollBarsNone = FScrollBars == ssNone;
}

// The one place that announces a finished change: the view's followers first, then the handler,
// then the navigator.
void TRastrumView::ViewChange(int32_t change)
{
    FollowView();
    if (OnViewChange) OnViewChange(this, change);
    SyncNavigator();
}

// With layer set, the result is in the current layer's coordinates; without a current layer it
// falls back to the canvas. G counts from the canvas edge, so the canvas offset is added: 10 with
// CanvasLeft -3 is bitmap column 7.
int32_t TRastrumView::ScreenToBitmapX(int32_t x, bool layer) const
{
    if (layer) {
        if (TRSLayer* l = CurrentLayerObject()) return l->ScreenToLayerX(x);
    }
    return G.ScreenToBitmapX(x) + G.CanvasLeft;
}

int32_t TRastrumView::ScreenToBitmapY(int32_t y, bool layer) const
{
    if (layer) {
        if (TRSLayer* l = CurrentLayerObject()) return l->ScreenToLayerY(y);
    }
    return G.ScreenToBitmapY(y) + G.CanvasTop;
}

// The reverse of ScreenToBitmapX, so the offset comes off before the zoom is applied: column 7
// with CanvasLeft -3 goes to G as 10.
int32_t TRastrumView::BitmapToScreenX(int32_t x, bool layer) const
{
    if (layer) {
        if (TRSLayer* l = CurrentLayerObject()) return l->LayerToScreenX(x);
    }
    return G.BitmapToScreenX(x - G.CanvasLeft);
}

int32_t TRastrumView::BitmapToScreenY(int32_t y, bool layer) const
{
    if (layer) {
        if (TRSLayer* l = CurrentLayerObject()) return l->LayerToScreenY(y);
    }
    return G.BitmapToScreenY(y - G.CanvasTop);
}

// Update does nothing while the lock is held, so the last unlock runs it once to make up for calls
// that were dropped. An unlock too many is ignored.
void TRastrumView::UnlockUpdate()
{
    if (FUpdateLock > 0 && --FUpdateLock == 0) Update();
}

// Update is the view's full layout, update is Qt's plain repaint request. Without refresh, the
// caller must have done the layout already.
void TRastrumView::UnlockPaint(bool refresh)
{
    if (FPaintLock > 0 && --FPaintLock == 0) {
        if (refresh)
            Update();
        else
            update();
    }
}

void TRastrumView::SetCenter(bool v)
{
    if (G.Center == v) return;
    G.Center = v;
    FUpdateReason = 1;
    Update();
}

// Clearing FUserZoomed lets Update fit the image again after a zoom by hand. With
// rsdoDisableAutoFitWhenZoom the effect is immediate, and turning the option off brings a shrunken
// image back to 100.
void TRastrumView::SetAutoShrink(bool v)
{
    FAutoShrink = v;
    FUserZoomed = false;
    if (FDisplayOptions & RSDisplayBit(rsdoDisableAutoFitWhenZoom)) {
        if (v)
            Update();
        else if (Zoom() < 100)
            SetZoom(100);
    }
}

// The mirror of SetAutoShrink: turning it off brings an enlarged image back down to 100.
void TRastrumView::SetAutoStretch(bool v)
{
    FAutoStretch = v;
    FUserZoomed = false;
    if (FDisplayOptions & RSDisplayBit(rsdoDisableAutoFitWhenZoom)) {
        if (v)
            Update();
        else if (Zoom() > 100)
            SetZoom(100);
    }
}

void TRastrumView::SetDisplayOptions(TRSDisplayOptions v)
{
    if (FDisplayOptions == v) return;
    FDisplayOptions = v;
    Update();
}

void TRastrumView::SetZoom(double z)
{
    ApplyZoom(z, z, true, true);
}
void TRastrumView::SetZoomHorz(double z)
{
    ApplyZoom(z, G.ZoomVert, true, false);
}
void TRastrumView::SetZoomVert(double z)
{
    ApplyZoom(G.ZoomHorz, z, false, true);
}

// Every zoom set through the zoom properties passes here. It caps the value, marks it as chosen by
// hand, redoes the layout and then reports the change; an axis whose flag is false keeps its
// present zoom.
void TRastrumView::ApplyZoom(double horz, double vert, bool horzAxis, bool vertAxis)
{
    // Only the scroll task stops. A smooth zoom reaches this method on each of its own ticks and
    // must go on.
    StopSmoothTask(rsstScroll);
    const double z = horzAxis ? horz : vert;
    // Sent before the checks, so listeners also hear of a zoom that is then refused or turns out
    // to change nothing.
    ViewChanging(2, z);
    if (!std::isfinite(z) || z <= 0) return;
    // The cap depends on the canvas, which may have changed since the last layout.
    RecalcCanvas();
    const double cap = G.MaxZoom();
    const double h = horzAxis ? std::min(horz, cap) : G.ZoomHorz;
    const double v = vertAxis ? std::min(vert, cap) : G.ZoomVert;
    if (h == G.ZoomHorz && v == G.ZoomVert) return;
    // With the option set, a zoom by hand switches fitting off altogether. Otherwise FUserZoomed
    // only suspends it until SetAutoShrink or SetAutoStretch is called.
    if (FDisplayOptions & RSDisplayBit(rsdoDisableAutoFitWhenZoom)) {
        FAutoShrink = false;
        FAutoStretch = false;
    } else {
        FUserZoomed = true;
    }
    // The guard below releases the lock on every way out, an exception included. It asks for a
    // repaint only, since the layout is done by then.
    LockPaint();
    struct Unlock {
        TRastrumView* v;
        ~Unlock() { v->UnlockPaint(false); }
    } unlock{this};
    G.InternalZoom(h, v);
    StartFastDrawing();
    FUpdateReason = 2;
    Update();
    // The first Update has set the reason back to 0, so the second needs it again.
    FUpdateReason = 2;
    Update();
    G.ComputeSourceRect();
    Invalidate();
    ViewChange(1);
}

void TRastrumView::SetScrollX(int32_t v)
{
    SetScroll(v, G.ScrollY);
}
void TRastrumView::SetScrollY(int32_t v)
{
    SetScroll(G.ScrollX, v);
}

// Scrolls to the nearest allowed position. ViewChanging gets the position asked for, not the
// clamped one, and ViewChange follows only if the view really moved.
void TRastrumView::SetScroll(int32_t x, int32_t y)
{
    ViewChanging(0, x);
    ViewChanging(1, y);
    if (x == G.ScrollX && y == G.ScrollY) return;
    const int32_t nx = G.ClampScrollX(x), ny = G.ClampScrollY(y);
    if (nx == G.ScrollX && ny == G.ScrollY) return;
    G.ScrollX = nx;
    G.ScrollY = ny;
    G.PlaceImage();
    G.ComputeSourceRect();
    StartFastDrawing();
    InvalidateScrolled();
    // The scale is set by SyncScrollBars just before it shows a bar, so it is used only for a bar
    // on screen. Signals are blocked so that moving the slider does not report a scroll of its
    // own.
    if (FHShown) {
        const QSignalBlocker b(FHBar);
        FHBar->setValue(RSTruncSat(G.ScrollX / FHScale));
    }
    if (FVShown) {
        const QSignalBlocker b(FVBar);
        FVBar->setValue(RSTruncSat(G.ScrollY / FVScale));
    }
    ViewChange(0);
}

// Zooms while keeping the image point at x, y in place, or brings it to the middle with centre.
// The paint lock hides the step between the new zoom and the new scroll position.
void TRastrumView::ZoomAt(int32_t x, int32_t y, bool centre, double zoom)
{
    ViewChanging(0, x);
    ViewChanging(1, y);
    LockPaint();
    // Taken before the zoom changes, because the same screen point maps to another pixel
    // afterwards.
    const int32_t bx = G.ScreenToBitmapX(x), by = G.ScreenToBitmapY(y);
    SetZoom(zoom);
    // Read back after SetZoom, which may have capped the value. For column 100 at screen x 150,
    // zoom 200 and no ruler, the scroll becomes 200 - 150 + 2 = 52.
    const double f = G.ZoomHorz / 100.0;
    if (centre)
        SetScroll(RSTruncSat(bx * f - G.ImageAreaWidth / 2), RSTruncSat(by * f - G.ImageAreaHeight / 2));
    else
        SetScroll(RSTruncSat(G.RulerLeft + (bx * f - x) + f), RSTruncSat(G.RulerTop + (by * f - y) + f));
    UnlockPaint(true);
    G.ComputeSourceRect();
}

// Gives the zoom at which the whole canvas fits the widget, or 0 when the canvas is under two
// pixels either way; callers must check for that 0.
double TRastrumView::FitZoom(double fill)
{
    RecalcCanvas();
    const int32_t w = G.CanvasWidth, h = G.CanvasHeight;
    if (w < 2 || h < 2) return 0;
    int32_t m;
    // The margin on each side follows the background style; styles without one of their own use
    // the border width.
    switch (FBack.Style) {
    case rsbsCropped:
        m = 2;
        break;
    case rsbsCropShadow:
        m = 5;
        break;
    case rsbsSoftShadow:
        m = 9;
        break;
    default:
        m = BorderWidth();
        break;
    }
    int32_t aw = width() - 2 * m - G.RulerLeft - G.RulerRight;
    int32_t ah = height() - 2 * m - G.RulerTop - G.RulerBottom;
    if (fill != 0) {
        // A fill ratio can let the image run past the widget, so room for the permitted scroll
        // bars is set aside. The plain fit needs none.
        if (FScrollBars & ssHorizontal) ah -= FHBar->sizeHint().height();
        if (FScrollBars & ssVertical) aw -= FVBar->sizeHint().width();
    }
    const double z = TRSViewGeometry::FitZoomFor(aw, ah, w, h, 0);
    // A positive ratio can only enlarge the plain fit. A negative one gives the plain fit, but
    // still with the scroll bars' room taken off.
    if (fill > 0) return std::max(z, TRSViewGeometry::FitZoomFor(aw, ah, w, h, fill));
    return z;
}

// Chooses the zoom for Update when auto shrink or stretch is on. It stays at 100 unless the
// deciding axis is too large and shrinking is on, or fits and stretching is on. The canvas must be
// up to date.
double TRastrumView::AutoZoom()
{
    double z = 100;
    const int32_t w = G.CanvasWidth, h = G.CanvasHeight;
    int32_t m;
    switch (FBack.Style) {
    case rsbsCropped:
        m = 2;
        break;
    case rsbsCropShadow:
        m = 5;
        break;
    case rsbsSoftShadow:
        m = 9;
        break;
    default:
        // Half the difference between the outer and the client width, taken as the margin on each
        // side.
        m = (width() - ClientWidth()) / 2;
        break;
    }
    const int32_t aw = ClientWidth() - 2 * m - G.RulerLeft - G.RulerRight;
    const int32_t ah = ClientHeight() - 2 * m - G.RulerTop - G.RulerBottom;
    if (aw < 1 || ah < 1 || w < 2 || h < 2) return z;
    // In kind 0 the axis with the tighter fit decides: 2000 by 1000 in an area of 1000 by 800
    // gives 2 against 1.25, so the width. Kinds 1 and 2 fix the width or the height.
    const bool horizontal = FAutoFitKind == 1 || (FAutoFitKind == 0 && double(w) / aw > double(h) / ah);
    double r;
    if (horizontal) {
        r = FAutoFitKind == 1 ? aw / (w / 100.0) : FitZoom(FFillRatio);
        if ((w > aw && FAutoShrink) || (w <= aw && FAutoStretch)) z = r;
    } else {
        r = FAutoFitKind == 2 ? ah / (h / 100.0) : FitZoom(FFillRatio);
        if ((h > ah && FAutoShrink) || (h <= ah && FAutoStretch)) z = r;
    }
    // Also catches the 0 that FitZoom returns for a canvas too small to fit.
    return std::isfinite(z) && z > 0 ? z : 100;
}

void TRastrumView::Fit(bool allowEnlarging, double fill)
{
    RecalcCanvas();
    if (G.CanvasWidth < 2 || G.CanvasHeight < 2) return;
    // The bars are hidden first because the plain fit counts on the whole widget. The layout run
    // by SetZoom shows them again if they are still needed.
    ShowScrollBar(true, false);
    ShowScrollBar(false, false);
    double z = FitZoom(fill);
    if (!allowEnlarging) z = std::min(z, 100.0);
    if (z > 0) SetZoom(z);
}

// Zooms twice. The first zoom uses the full width and lets the layout decide on a vertical bar;
// the second uses the width that is left. For a canvas of 2000 in a borderless widget of 1000 with
// a bar of 16, that is 50, then 49.2.
void TRastrumView::FitToWidth()
{
    RecalcCanvas();
    const int32_t w = G.CanvasWidth;
    if (w < 1) return;
    LockPaint();
    const int32_t m = BorderWidth();
    SetZoom((width() - 2 * m) / (w / 100.0));
    SetZoom(G.ImageAreaWidth / (w / 100.0));
    UnlockPaint(true);
}

double TRastrumView::NextZoomIn()
{
    return TRSViewGeometry::NextZoomUp(Zoom(), FitZoom(0));
}
double TRastrumView::NextZoomOut()
{
    return TRSViewGeometry::NextZoomDown(Zoom(), FitZoom(0));
}

// Steps up, or with toFit moves to the next of two stops, the fit zoom and 100. A position of -1,
// -1 means there is no point to hold in place.
void TRastrumView::ZoomIn(bool toFit, int32_t x, int32_t y)
{
    double z;
    if (!toFit) {
        z = NextZoomIn();
    } else {
        // With a fit zoom of 60, calls starting at 40 go to 60, then to 100, and then do nothing.
        const double a = FitZoom(0);
        if (a > Zoom())
            z = a;
        else if (Zoom() < 100)
            z = 100;
        else
            return;
    }
    if (OnZoomIn) OnZoomIn(this, z);
    if (x == -1 && y == -1)
        SetZoom(z);
    else if (z != Zoom()) {
        if (FMouseInteractGeneral & RSInteractBit(miSmoothZoom))
            SmoothZoomTo(z, x, y);
        else
            ZoomAt(x, y, false, z);
    }
}

void TRastrumView::ZoomOut(bool toFit, int32_t x, int32_t y)
{
    double z;
    if (!toFit) {
        z = NextZoomOut();
        // Below the smallest step there is nowhere to go.
        if (!(z < Zoom())) return;
    } else {
        // The stops in reverse: with a fit zoom of 150, 300 goes to 150, then to 100. The test for
        // a > 0 skips the 0 FitZoom gives when it cannot fit.
        const double a = FitZoom(0);
        if (a > 0 && a < Zoom())
            z = a;
        else if (Zoom() > 100)
            z = 100;
        else
            return;
    }
    if (OnZoomOut) OnZoomOut(this, z);
    if (x == -1 && y == -1)
        SetZoom(z);
    else if (z != Zoom()) {
        if (FMouseInteractGeneral & RSInteractBit(miSmoothZoom))
            SmoothZoomTo(z, x, y);
        else
            ZoomAt(x, y, false, z);
    }
}

// ---------------------------------------------------------------- smooth tasks

bool TRastrumView::PrimaryButtonDown() const
{
    // The application's button state, not an event of this view; the smooth tasks poll it so that
    // a press stops them.
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

bool TRastrumView::SmoothTaskRunning(TRSSmoothTask task) const
{
    return task == rsstZoom ? FSmoothZoomTimer != nullptr : FSmoothScrollTimer != nullptr;
}

// A null timer means the task is not running, so a second call does nothing and the finish handler
// is called once per task.
void TRastrumView::StopSmoothTask(TRSSmoothTask task)
{
    QTimer*& t = task == rsstZoom ? FSmoothZoomTimer : FSmoothScrollTimer;
    if (!t) return;
    t->stop();
    // This can run inside the timer's own timeout, where deleting it directly would destroy the
    // sender. The pointer is cleared before the handler, which then sees the task as ended.
    t->deleteLater();
    t = nullptr;
    if (OnFinishSmoothTask) OnFinishSmoothTask(this, task);
}

// A call during a running zoom only changes the target and the point; the same timer carries on. A
// divisor of 0 turns the animation off and zooms in one go.
void TRastrumView::SmoothZoomTo(double zoom, int32_t x, int32_t y)
{
    FSmoothZoomTarget = zoom;
    FSmoothZoomX = x;
    FSmoothZoomY = y;
    if (FSmoothDivisor == 0) {
        if (x == -1 && y == -1)
            SetZoom(zoom);
        else
            ZoomAt(x, y, false, zoom);
        return;
    }
    if (!FSmoothZoomTimer) {
        FSmoothZoomTimer = new QTimer(this);
        FSmoothZoomTimer->setInterval(30);
        connect(FSmoothZoomTimer, &QTimer::timeout, this, [this] {
            try {
                SmoothZoomTick();
            } catch (...) {
                ReportError("smooth zoom");
            }
        });
        FSmoothZoomTimer->start();
    }
    SmoothZoomTick();
}

void TRastrumView::SmoothZoomTick()
{
    if (!FSmoothZoomTimer) return;
    // Each tick covers a fixed share of what remains: from 100 to 200 with divisor 4 it goes to
    // 125, then 143.75. Such steps only approach the target, so one of 1/8 or less jumps to it and
    // ends the task.
    const double step = (Zoom() - FSmoothZoomTarget) / std::max(FSmoothDivisor, 1);
    const bool last = std::abs(step) <= 1.0 / 8;
    const double z = last ? FSmoothZoomTarget : Zoom() - step;
    // Zooming resets running scroll tasks only; keep the zoom task's timer.
    QTimer* keep = FSmoothZoomTimer;
    if (FSmoothZoomX == -1 && FSmoothZoomY == -1)
        SetZoom(z);
    else
        ZoomAt(FSmoothZoomX, FSmoothZoomY, false, z);
    FSmoothZoomTimer = keep;
    if (last || PrimaryButtonDown()) StopSmoothTask(rsstZoom);
}

// Works like SmoothZoomTo: a new target redirects the running timer, and the first step is taken
// at once.
void TRastrumView::SmoothScrollTo(int32_t x, int32_t y)
{
    FSmoothScrollX = x;
    FSmoothScrollY = y;
    if (FSmoothDivisor == 0) {
        SetScroll(x, y);
        return;
    }
    if (!FSmoothScrollTimer) {
        FSmoothScrollTimer = new QTimer(this);
        FSmoothScrollTimer->setInterval(30);
        connect(FSmoothScrollTimer, &QTimer::timeout, this, [this] {
            try {
                SmoothScrollTick();
            } catch (...) {
                ReportError("smooth scroll");
            }
        });
        FSmoothScrollTimer->start();
    }
    SmoothScrollTick();
}

void TRastrumView::SmoothScrollTick()
{
    if (!FSmoothScrollTimer) return;
    const int32_t ox = G.ScrollX, oy = G.ScrollY;
    const double d = FSmoothDivisor;
    // From 0 to 100 with divisor 4, the ticks land on 25, then 44. Steps get smaller as the target
    // nears.
    SetScroll(RSRoundSat(ox - (ox - FSmoothScrollX) / d), RSRoundSat(oy - (oy - FSmoothScrollY) / d));
    // No movement also means the scroll limit was reached, so a target outside the range ends the
    // task too.
    if (G.ScrollX == ox && G.ScrollY == oy) {
        // The rounded steps stall a few pixels short: finish exactly.
        SetScroll(FSmoothScrollX, FSmoothScrollY);
        StopSmoothTask(rsstScroll);
    } else if (PrimaryButtonDown()) {
        StopSmoothTask(rsstScroll);
    }
}

// ---------------------------------------------------------------- layout refresh

void TRastrumView::Update()
{
    // Handlers and scroll bars can call back into Update while it runs; those nested calls are
    // dropped and the running layout covers them.
    if (FUpdateLock > 0 || FInsideUpdate) return;
    FInsideUpdate = true;
    struct Done {
        TRastrumView* v;
        ~Done()
        {
            v->FUpdateReason = 0;
            v->FInsideUpdate = false;
        }
    } done{this};
    try {
        // Showing or hiding a bar changes the client size, and with it the fit zoom and the scroll
        // limits, so a second pass may be needed. Stopping at two keeps a bar that appears and
        // vanishes in turn from looping forever.
        for (int pass = 0; pass < 2; ++pass) {
            RecalcCanvas();
            RecalcArea();
            G.PlaceImage();
            // the zoom stays while a text is typed over its layer
            if ((FAutoShrink || FAutoStretch) && !FUserZoomed && G.CanvasWidth > 0 && G.CanvasHeight > 0 &&
                !TextEditing()) {
                ViewChanging(2, Zoom());
                double z = AutoZoom();
                if (z < 0.01) z = 0.01;
                G.InternalZoom(z, z);
                G.ComputeSourceRect();
                ViewChange(0);
                // Only for a newly loaded picture with a fill ratio, where part of the image may
                // lie outside: 2000 at factor 0.5 in an area of 600 scrolls to 200.
                if (FUpdateReason == 6 && FFillRatio != 0 && G.Center)
                    SetScroll(RSTruncSat((G.CanvasWidth * G.FactorH - G.ImageAreaWidth) / 2),
                        RSTruncSat((G.CanvasHeight * G.FactorV - G.ImageAreaHeight) / 2));
            }
            const int cw = ClientWidth(), ch = ClientHeight();
            int32_t mx, my;
            G.MaxScroll(mx, my);
            bool changed = false;
            // A smaller zoom, canvas or area lowers the limit, so a position that was allowed
            // before may now lie beyond it.
            if (G.ScrollX > mx) {
                ViewChanging(0, mx);
                G.ScrollX = mx;
                changed = true;
            }
            if (G.ScrollY > my) {
                ViewChanging(1, my);
                G.ScrollY = my;
                changed = true;
            }
            if (changed) ViewChange(0);
            SyncScrollBars();
            // SyncScrollBars may have changed the client size, so the area and the image position
            // are worked out again before the comparison.
            RecalcArea();
            G.PlaceImage();
            if (cw == ClientWidth() && ch == ClientHeight()) break;
        }
        G.PlaceImage();
        G.ComputeSourceRect();
        FFullRepaint = true;
        Invalidate();
        // Posted instead of called, so that FollowView runs from event() once this layout has
        // completely finished.
        RSPostViewEvent(this, RSViewEventLayoutDone);
    } catch (...) {
        ReportError("layout");
    }
}

// Shows the bars that are permitted and needed, and hides the others. Bars work in a fixed range
// of 65535 units, so large zoomed images never exceed what a slider can hold.
void TRastrumView::SyncScrollBars()
{
    int32_t mx, my;
    G.MaxScroll(mx, my);
    auto bar = [&](bool horizontal, int32_t max, int32_t area, int32_t pos, double& scale) {
        QScrollBar* b = horizontal ? FHBar : FVBar;
        const bool allowed = FScrollBars & (horizontal ? ssHorizontal : ssVertical);
        if (!allowed || max < 1) {
            ShowScrollBar(horizontal, false);
            return;
        }
        // Pixels per bar unit. Area 500 with a maximum of 1500 gives a page of 16383 and a range
        // up to 49152; the full scroll of 1500 lands on 49151.
        scale = (double(area) + max) / 65535.0;
        const int page = std::clamp(RSTruncSat(area / scale), 1, 65535);
        const QSignalBlocker block(b);
        b->setRange(0, 65535 - page);
        b->setPageStep(page);
        b->setValue(RSTruncSat(pos / scale));
        b->setTracking(true);
        ShowScrollBar(horizontal, true);
    };
    bar(true, mx, G.ImageAreaWidth, G.ScrollX, FHScale);
    bar(false, my, G.ImageAreaHeight, G.ScrollY, FVScale);
}

// Turns a slider action into a scroll position, then sets the slider to where the view really
// ended up.
void TRastrumView::ScrollBarAction(bool horizontal, int action, int sliderPosition)
{
    const TRSScrollBarParams& p = horizontal ? FHParams : FVParams;
    const double f = horizontal ? G.FactorH : G.FactorV;
    const double scale = horizontal ? FHScale : FVScale;
    const int32_t area = horizontal ? G.ImageAreaWidth : G.ImageAreaHeight;
    const int32_t pos = horizontal ? G.ScrollX : G.ScrollY;
    // One image pixel on screen, at least 1 so that a step still moves when zoomed out. At factor
    // 4 a LineStep of 3 scrolls 12 pixels; a step of -1 means one image pixel per line and the
    // whole area per page.
    const int32_t unit = std::max(RSTruncSat(f), 1);
    const int32_t line = unit * (p.LineStep != -1 ? p.LineStep : 1);
    const int32_t page = p.PageStep == -1 ? area : unit * p.PageStep;
    int32_t mnx, mny, mxx, mxy;
    G.MinScroll(mnx, mny);
    G.MaxScroll(mxx, mxy);
    int64_t np = pos;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        np = int64_t(pos) - line;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        np = int64_t(pos) + line;
        break;
    case QAbstractSlider::SliderPageStepSub:
        np = int64_t(pos) - page;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        np = int64_t(pos) + page;
        break;
    case QAbstractSlider::SliderToMinimum:
        np = horizontal ? mnx : mny;
        break;
    case QAbstractSlider::SliderToMaximum:
        np = horizontal ? mxx : mxy;
        break;
    case QAbstractSlider::SliderMove:
        // Without tracking the view ignores the slider while it is being moved.
        if (!p.Tracking) return;
        np = RSRoundSat(sliderPosition * scale);
        break;
    // Not one of Qt's slider actions: it applies the slider's position whether tracking is on or
    // not.
    case -1:
        np = RSRoundSat(sliderPosition * scale);
        break;
    default:
        return;
    }
    // The sums above are 64-bit and are brought into range before narrowing. SetScroll then
    // applies the real limits.
    np = std::clamp<int64_t>(np, INT32_MIN, INT32_MAX);
    if (horizontal)
        SetScrollX(int32_t(np));
    else
        SetScrollY(int32_t(np));
    QScrollBar* b = horizontal ? FHBar : FVBar;
    // The view may have clamped the position, so the slider is put back in line with it.
    b->setSliderPosition(RSTruncSat((horizontal ? G.ScrollX : G.ScrollY) / scale));
}

void TRastrumView::WheelAction(int direction, int x, int y, Qt::KeyboardModifiers mods)
{
    const bool ctrl = mods & Qt::ControlModifier, alt = mods & Qt::AltModifier;
    // Ctrl selects the second set of wheel settings, unless that set has no action; then the first
    // applies with Ctrl as well.
    const TRSMouseWheelParams& p = ctrl && FWheelAlt.Action != rsmwNone ? FWheelAlt : FWheel;
    if (p.Action == rsmwNone) return;
    const int dir = p.InvertDirection ? -direction : direction;
    // When both sets scroll, Ctrl would make no difference, so it turns the wheel to horizontal
    // scrolling. Alt swaps the direction in either case.
    bool vertical = !(FWheel.Action == rsmwVScroll && FWheelAlt.Action == rsmwVScroll && ctrl);
    if (alt) vertical = !vertical;
    switch (p.Action) {
    case rsmwVScroll: {
        int32_t mx, my;
        G.MaxScroll(mx, my);
        // An image that overflows only sideways is scrolled sideways, even by a plain wheel turn.
        const bool horizontal = !vertical || (mx > 0 && my <= 0);
        const double f = horizontal ? G.FactorH : G.FactorV;
        const int32_t area = horizontal ? G.ImageAreaWidth : G.ImageAreaHeight;
        // An absolute value counts image pixels: 8 at factor 2 is 16 on screen. Otherwise it is a
        // percentage of the visible area, 10 of 600 being 60, and at least one pixel.
        const int64_t step = p.Variation == rsmwAbsolute
            ? int64_t(dir) * p.Value * std::max(RSTruncSat(f), 1)
            : int64_t(dir) * std::max(RSRoundSat(area * double(p.Value) / 100.0), 1);
        if (horizontal)
            SetScrollX(int32_t(std::clamp<int64_t>(G.ScrollX + step, INT32_MIN, INT32_MAX)));
        else
            SetScrollY(int32_t(std::clamp<int64_t>(G.ScrollY + step, INT32_MIN, INT32_MAX)));
        break;
    }
    case rsmwZoom:
    case rsmwZoomView: {
        // A relative step is a percentage of the present zoom: 15 at zoom 80 adds 12. At least 1
        // is used, so rounding cannot stall a small zoom. A result of 0 or less is refused later
        // by ApplyZoom.
        double z = p.Variation == rsmwAbsolute
            ? Zoom() + dir * double(p.Value)
            : Zoom() + dir * double(std::max(RSRoundSat(Zoom() * p.Value / 100.0), 1));
        if (z > Zoom() && OnZoomIn)
            OnZoomIn(this, z);
        else if (z < Zoom() && OnZoomOut)
            OnZoomOut(this, z);
        if (p.ZoomPosition == rsmwMouse)
            ZoomAt(x, y, false, z);
        else
            SetZoom(z);
        break;
    }
    case rsmwNavigate: {
        // forward goes back, backward goes forward
        if (FLayers.size() > 1) {
            const int n = LayerCount();
            int i = FCurrent;
            for (int k = 0; k < n; ++k) {
                // Adding n keeps the index from going negative: from layer 0 of 3, a step back
                // gives 2. At most n steps are tried, so the search ends even if no layer is
                // visible and selectable.
                i = (i + (dir < 0 ? -1 : 1) + n) % n;
                if (FLayers[size_t(i)]->Visible() && FLayers[size_t(i)]->Selectable()) {
                    SetCurrentLayer(i, true, true, true);
                    break;
                }
            }
        } else if (FIO) {
            // With a single layer the wheel moves through the I/O object's pictures instead,
            // provided I/O has been used before.
            FIO->Seek(dir < 0 ? rsioSeekPrior : rsioSeekNext);
        }
        break;
    }
    default:
        break;
    }
}

void TRastrumView::resizeEvent(QResizeEvent* e)
{
    try {
        TRSView::resizeEvent(e);
        // Done before the early return, so the bars are placed even when no new layout follows.
        PlaceScrollBars();
        // Qt also sends resize events that change nothing (grabs of hidden widgets)
        if (FInsideUpdate || e->size() == FLastSize) return;
        FLastSize = e->size();
        FBlurredStale = true;
        FUpdateReason = 4;
        Update();
    } catch (...) {
        ReportError("resize");
    }
}

void TRastrumView::BackgroundChanged()
{
    FBlurredStale = true;
    FUpdateReason = 4;
    Update();
}

// The view's own posted events run their task first and then the follow-up for their type.
// Exceptions stop here, as Qt's event loop does not expect them.
bool TRastrumView::event(QEvent* e)
{
    const int t = int(e->type());
    if (RSIsViewEventType(t)) {
        try {
            // The task comes first, so OnImageLoaded is told only after the work it announces has
            // been done.
            RSRunViewEventTask(e);
            if (t == RSViewEventRefresh)
                Update();
            else if (t == RSViewEventImageLoaded && OnImageLoaded)
                OnImageLoaded(this);
            else if (t == RSViewEventLayoutDone)
                FollowView();
        } catch (...) {
            ReportError("posted event");
        }
        return true;
    }
    try {
        return TRSView::event(e);
    } catch (...) {
        ReportError("event");
        return true;
    }
}

// ---------------------------------------------------------------- I/O

TRastrumIO& TRastrumView::IO()
{
    // Created on first use, so a view that never loads or saves has no I/O object. The callbacks
    // hold this, which works because the destructor waits for the threads and drops FIO first.
    if (!FIO) {
        FIO = std::make_unique<TRastrumIO>();
        FIO->SetAttachedRastrum(FIOLink.get());
        FIO->OnProgress = [this](void*, int32_t percent) {
            if (OnProgress) OnProgress(this, percent);
        };
        FIO->OnFinishWork = [this](void*) {
            if (OnFinishWork) OnFinishWork(this);
        };
    }
    return *FIO;
}

// From an I/O thread this returns at once, since a thread waiting for itself would never wake. It
// does not create the I/O object either.
void TRastrumView::WaitIO()
{
    if (FIO && !FIO->IsIOThread()) FIO->WaitThreads(false);
}
