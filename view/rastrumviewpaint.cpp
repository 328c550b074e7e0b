// TRastrumView: the back buffer, the background pass, the layers with their
// masks, the overlays painted over the copy (selection outline, hint box),
// the view timer and the fast-drawing countdowns.
#include "view/rastrumview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/render/rsrender.h"
#include "view/rsbitmapqimage.h"
#include "view/rsuserinteractions.h"

namespace {

bool AlphaInUse(TRSBitmap* b)
{
    TRSBitmap* a = b ? b->ExistingAlphaChannel() : nullptr;
    return a && !a->Full();
}

uint8_t MaskSample(TRSBitmap& m, int32_t x, int32_t y)
{
    if (m.PixelFormat() == rs8g) return m.ScanLine(y)[x];
    return RSGray(m.Pixels(x, y));
}

} // namespace

// ---------------------------------------------------------------- fast drawing

TResampleFilter TRastrumView::EffectiveZoomFilter() const
{
    if (FFastCountdown > 0 || FButtonFilter) return rfNone;
    return FZoomFilter;
}

void TRastrumView::SetZoomFilter(TResampleFilter v)
{
    if (FZoomFilter == v) return;
    FZoomFilter = v;
    Invalidate();
}

void TRastrumView::SetEnableAlphaChannel(bool v)
{
    if (FEnableAlphaChannel == v) return;
    FEnableAlphaChannel = v;
    Invalidate();
}

void TRastrumView::SetBackgroundOuter(TColor v)
{
    if (FBackgroundOuter == v) return;
    FBackgroundOuter = v;
    Invalidate();
}

void TRastrumView::StartFastDrawing()
{
    if (FDelayZoomFilter && FZoomFilter != rfNone && (G.ZoomHorz != 100 || G.ZoomVert != 100)) FFastCountdown = 4;
    FLayersFastCountdown = 2;
    UpdateViewTimer();
}

void TRastrumView::EndFastDrawing()
{
    const bool was = FFastCountdown > 0;
    FFastCountdown = 0;
    FLayersFastCountdown = 0;
    UpdateViewTimer();
    if (was) Update();
}

bool TRastrumView::ViewTimerActive() const
{
    return FViewTimer->isActive();
}
int32_t TRastrumView::ViewTimerInterval() const
{
    return FViewTimer->interval();
}

void TRastrumView::UpdateViewTimer()
{
    const bool animated = HasSelection() && (FSelectionOptions & RSSelectionBit(rssoAnimated));
    const bool want = FFastCountdown > 0 || FLayersFastCountdown > 0 || animated;
    // a mask outline that is slow to draw ticks less often
    const int32_t interval = FSelMaskOutline ? FMaskOutlineInterval : 210;
    if (FViewTimer->interval() != interval) FViewTimer->setInterval(interval);
    if (want && !FViewTimer->isActive())
        FViewTimer->start();
    else if (!want && FViewTimer->isActive())
        FViewTimer->stop();
}

void TRastrumView::ViewTimerTick()
{
    if (HasSelection() && (FSelectionOptions & RSSelectionBit(rssoAnimated)) && FPaintLock == 0 && FDrag.Shape == 0) {
        // The pattern has a period of 8 pixels: so has the phase.
        FAnimPhase = (FAnimPhase + 1) % 8;
        update();
    }
    if (FLayersFastCountdown > 0) --FLayersFastCountdown;
    if (FFastCountdown > 0 && --FFastCountdown == 0) Update();
    UpdateViewTimer();
}

// ---------------------------------------------------------------- outline and hint

void TRastrumView::SetSelectionOptions(TRSSelectionOptions v)
{
    FSelectionOptions = v;
    UpdateViewTimer();
    update();
}

void TRastrumView::SetInteractionHint(
    const std::string& text, const std::string& reference, int32_t operation, int32_t x, int32_t y, bool centred)
{
    std::string t = text;
    std::string ref = reference;
    int32_t hx = x, hy = y;
    if (OnInteractionHint) {
        OnInteractionHint(this, operation, t, hx, hy);
        if (t != text && t.size() > ref.size()) ref = t;
    }
    FHint = THint{t, ref, operation, hx, hy, centred};
    update();
}

void TRastrumView::ClearInteractionHint()
{
    FHint = THint{};
    update();
}

QRect TRastrumView::InteractionHintRect() const
{
    if (FHint.Text.empty()) return QRect();
    const QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(QString::fromStdString(FHint.Text));
    const int rw = fm.horizontalAdvance(QString::fromStdString(FHint.Reference));
    const int w = std::max(tw + 16, rw + 16), h = fm.height() + 6;
    int x = FHint.X, y = FHint.Y;
    if (FHint.Centred) x -= w / 2 + 6;
    x = std::max(x, 0);
    y = std::max(y, 0);
    return QRect(QPoint(x + 6, y + 6), QPoint(x + w + 6, y + h + 6));
}

void TRastrumView::DrawHint(QPainter& p)
{
    if (FHint.Text.empty() || !FEnableHints) return;
    const QRect r = InteractionHintRect();
    const TRSHintStyle hs = TRSGuiSettings().HintStyle();
    QColor fill = RSToQColor(hs.FillColor);
    if (hs.Transparency < 255) fill.setAlpha(std::clamp(hs.Transparency, 0, 255));
    p.fillRect(r, fill);
    p.setPen(RSToQColor(hs.BorderColor));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    const QFontMetrics fm(font());
    p.drawText(QRect(r.left(), r.top() + 3, r.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
        QString::fromStdString(FHint.Text));
}

// ---------------------------------------------------------------- image change

void TRastrumView::ImageChange(int32_t source)
{
    FModified = true;
    if (source == 0) FUserZoomed = false;
    FBlurredStale = true;
    FNavStale = true;
    if (OnImageChange) OnImageChange(this);
    if (OnImageChangeEx) OnImageChangeEx(this, source);
    for (auto& t : FTools)
        if (t->Enabled()) t->PictureChanged();
    NotifyListeners(2);
}

// ---------------------------------------------------------------- painting

void TRastrumView::Invalidate()
{
    FBufferDirty = true;
    update();
}

void TRastrumView::ComposeNow()
{
    const int cw = std::max(1, ClientWidth()), ch = std::max(1, ClientHeight());
    if (FBackImage.width() != cw || FBackImage.height() != ch) {
        FBackImage = QImage(cw, ch, QImage::Format_BGR888);
        RSAttachQImage(FBackBuffer, FBackImage);
        FBufferDirty = true;
    }
    for (TRSViewPaintHook* h : FHooks)
        if (h->WantsRecompose()) FBufferDirty = true;
    if (FDrag.Started && FDrag.Shape != 0 &&
        (FSelectionOptions & (RSSelectionBit(rssoFilled) | RSSelectionBit(rssoMarkOuter))))
        FBufferDirty = true;
    if (FBufferDirty) {
        Compose(QRect(0, 0, cw, ch));
        DrawAfterBackBuffer(FBackBuffer);
        if (OnDrawBackBuffer) OnDrawBackBuffer(this);
        if (!FRubberBand.isNull()) {
            // the rubber band of a multi-layer selection, blended in
            QPainter p(&FBackImage);
            const QColor c(0x4F, 0x66, 0x85);
            const QRect r = FRubberBand.normalized();
            p.fillRect(r, QColor(c.red(), c.green(), c.blue(), 128));
            p.setPen(c);
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        FBufferDirty = false;
    }
    for (TRSViewPaintHook* h : FHooks) h->DrawBackBuffer(FBackBuffer, FBackImage);
}

void TRastrumView::paintEvent(QPaintEvent* e)
{
    try {
        QPainter p(this);
        DrawBorder(p);
        const bool offscreen = FDisplayOptions & RSDisplayBit(rsdoPaintWhenOffScreen);
        if ((ClientWidth() <= 0 || ClientHeight() <= 0) && !offscreen) return;
        const QPoint o = ClientOrigin();
        const QRect client(0, 0, ClientWidth(), ClientHeight());
        try {
            if (FPaintLock == 0) {
                QRect upd = FFullRepaint ? client : e->rect().translated(-o).intersected(client);
                if (upd.isEmpty()) upd = client;
                ComposeNow();
                upd = upd.intersected(QRect(0, 0, FBackImage.width(), FBackImage.height()));
                bool copied = false;
                p.save();
                p.translate(o);
                for (TRSViewPaintHook* h : FHooks) copied = h->CopyToWindow(p, FBackImage, upd) || copied;
                p.restore();
                if (!copied) p.drawImage(upd.topLeft() + o, FBackImage, upd);
                p.save();
                p.translate(o);
                for (TRSViewPaintHook* h : FHooks) h->DrawWindow(p);
                p.setClipRect(client);
                DrawWindowGrid(p);
                DrawRulerGuides(p);
                DrawZoneCursor(p);
                if (OnDrawCanvas) OnDrawCanvas(this, p, client);
                p.restore();
            }
            FFullRepaint = false;
            p.save();
            p.translate(o);
            p.setClipRect(client);
            DrawOutline(p);
            if (FNavigated) {
                p.setPen(QPen(Qt::red, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRect(NavigatorFrame());
            }
            p.restore();
            if (FPaintLock == 0) {
                p.save();
                p.translate(o);
                DrawRulers(p);
                p.restore();
            }
            if (OnPaint) OnPaint(this);
        } catch (...) {
            ReportError("paint");
        }
        p.translate(o);
        try {
            DrawVersionLine(p);
        } catch (...) {
        }
        DrawHint(p);
    } catch (...) {
        ReportError("paint");
    }
}

bool TRastrumView::Layer0CoversBuffer() const
{
    if (FLayers.empty() || FLayers[0]->Kind() != rslkImage) return false;
    auto& l = static_cast<TRSImageLayer&>(*FLayers[0]);
    TRSBitmap* b = l.Bitmap();
    if (!b || b->IsEmpty()) return false;
    return l.PosX() == 0 && l.PosY() == 0 && l.Rotate() == 0 && G.ImageOffsetX <= 0 && G.ImageOffsetY <= 0 &&
        G.DestWidth >= FBackBuffer.Width() && G.DestHeight >= FBackBuffer.Height() &&
        !(FEnableAlphaChannel && AlphaInUse(b)) && l.Transparency() == 255 && l.Opacity() == 1 &&
        b->Width() == G.CanvasWidth && b->Height() == G.CanvasHeight && l.Operation() == 0;
}

void TRastrumView::RebuildBlurred()
{
    FBlurredStale = false;
    FBlurred = QImage();
    try {
        const int cw = std::max(1, ClientWidth()), ch = std::max(1, ClientHeight());
        QImage img(cw, ch, QImage::Format_RGB32);
        img.fill(RSToQColor(FBack.Background));
        if (!FLayers.empty() && FLayers[0]->Kind() == rslkImage) {
            TRSBitmap* b = static_cast<TRSImageLayer&>(*FLayers[0]).Bitmap();
            if (b && !b->IsEmpty()) {
                QImage pic = RSBitmapToQImage(*b);
                if (!pic.isNull()) {
                    pic = pic.scaled(cw, ch, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    QPainter p(&img);
                    p.drawImage((cw - pic.width()) / 2, (ch - pic.height()) / 2, pic);
                }
            }
        }
        FBlurred = RSBlurImage(img, 8);
    } catch (...) {
        FBlurred = QImage();
    }
}

void TRastrumView::DrawBufferBackground(const QRect& region, TColor colour, bool wholeBuffer)
{
    if (wholeBuffer && Layer0CoversBuffer()) return;
    const QRect r = region.intersected(FBackImage.rect());
    if (r.isEmpty()) return;
    bool handled = false;
    if (OnDrawBackground) {
        QPainter p(&FBackImage);
        p.setClipRect(r);
        OnDrawBackground(this, p, r, handled);
    }
    if (handled) return;
    if (FBack.Style == rsbsBlurredImage && FBlurredStale && colour == clNone) RebuildBlurred();
    TRSBackgroundParams bp = FBack;
    bp.Blurred = &FBlurred;
    if (colour != clNone) {
        bp.Background = colour;
        bp.Style = rsbsSolid;
        bp.Wallpaper = QImage();
    }
    const QRect imageRect(G.ImageOffsetX, G.ImageOffsetY, G.DestWidth, G.DestHeight);
    RSDrawBackgroundStyle(FBackImage, r, bp, imageRect);
}

void TRastrumView::Compose(const QRect& update)
{
    (void)update;
    RecalcCanvas();
    RecalcArea();
    G.PlaceImage();
    G.ComputeSourceRect();
    FLayerDrawing = true;
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{FLayerDrawing};
    const QRect whole(0, 0, FBackBuffer.Width(), FBackBuffer.Height());
    const bool noImage = FLayers.size() == 1 && (G.CanvasWidth <= 0 || G.CanvasHeight <= 0);
    bool drawn = false;
    const int32_t n = LayerCount();
    for (int32_t i = 0; i < n && !noImage; ++i) {
        TRSLayer& l = *FLayers[size_t(i)];
        if (!l.Visible() || l.IsMask()) continue;
        if (l.Kind() == rslkImage) {
            TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
            // A 1 x 1 picture is the empty placeholder; thin pictures still show.
            if (!b || b->IsEmpty() || (b->Width() < 2 && b->Height() < 2)) continue;
        }
        TRSLayer* mask = nullptr;
        if (i + 1 < n && FLayers[size_t(i + 1)]->IsMask() && l.Rotate() == 0) mask = FLayers[size_t(i + 1)].get();
        if (!drawn) DrawBufferBackground(whole, FBackgroundOuter, true);
        TResampleFilter filter = EffectiveZoomFilter();
        if (l.Kind() == rslkImage) {
            auto& il = static_cast<TRSImageLayer&>(l);
            TRSBitmap* b = il.Bitmap();
            if (G.ZoomHorz == 100 && G.ZoomVert == 100 && il.Width() == b->Width() && il.Height() == b->Height())
                filter = rfNone;
            if (il.ImageUseResampleFilter()) filter = il.ImageResampleFilter();
            if (i == 0 && FBackgroundOuter != clNone && (AlphaInUse(b) || l.Transparency() < 255 || l.Opacity() < 1))
                DrawBufferBackground(QRect(G.ImageOffsetX, G.ImageOffsetY, G.DestWidth, G.DestHeight), clNone, false);
        }
        if (OnBeforeDrawLayer) OnBeforeDrawLayer(this, FBackBuffer, i);
        PaintLayer(i, l, mask, filter);
        DrawAfterLayer(FBackBuffer, i);
        if (i == FCurrent && l.DrawOuter() && i > 0) {
            // the current layer marks its surroundings: every second pixel grey 97
            const TRSRect& r = l.DrawnRect();
            for (int32_t y = 0; y < FBackBuffer.Height(); ++y) {
                uint8_t* d = FBackBuffer.ScanLine(y);
                for (int32_t x = (y & 1); x < FBackBuffer.Width(); x += 2)
                    if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom)
                        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = 97;
            }
        }
        if (OnDrawLayer) OnDrawLayer(this, FBackBuffer, i);
        drawn = true;
    }
    if (!drawn) DrawBufferBackground(whole, FBackgroundOuter, true);
    DrawLayerBoxes();
    DrawSelectionFill();
    DrawPixelGrid();
}

void TRastrumView::PaintLayer(int32_t index, TRSLayer& layer, TRSLayer* mask, TResampleFilter filter)
{
    TRSBitmap before;
    if (mask) before.Assign(FBackBuffer);
    bool done = false;
    if (layer.Kind() == rslkImage) done = PaintImageLayerDirect(index, static_cast<TRSImageLayer&>(layer), filter);
    if (!done) layer.PaintTo(FBackBuffer, G.ZoomHorz, G.ZoomVert, 0, 0);
    if (mask && !before.IsEmpty()) ApplyMask(*mask, QRect(0, 0, FBackBuffer.Width(), FBackBuffer.Height()), before);
}

// An image layer without effects goes straight through the renderer, with
// the view's own pixel maps so that every window pixel shows the picture
// pixel that ScreenToBitmapX/Y name for it.
bool TRastrumView::PaintImageLayerDirect(int32_t index, TRSImageLayer& l, TResampleFilter filter)
{
    TRSBitmap* b = l.Bitmap();
    if (!b || b->IsEmpty()) return true;
    if (l.Rotate() != 0 || l.Flip() != 2 || l.SoftShadow().Enabled || l.InnerGlow().Enabled ||
        l.AlphaEdgeFeathering() >= 1 || l.Magnifier().Enabled || (l.BorderWidth() >= 1 && l.BorderColor() != clNone) ||
        (l.SizingFlags() & rslsfViewSize))
        return false;
    const int32_t BW = FBackBuffer.Width(), BH = FBackBuffer.Height();
    const double px = std::nearbyint(l.PosX()), py = std::nearbyint(l.PosY());
    const double W = std::max(1.0, std::nearbyint(l.Width())), H = std::max(1.0, std::nearbyint(l.Height()));
    const int32_t bw = b->Width(), bh = b->Height();
    const int32_t X0 = BitmapToScreenX(int32_t(px)), Y0 = BitmapToScreenY(int32_t(py));
    const int32_t X1 = BitmapToScreenX(int32_t(px + W)), Y1 = BitmapToScreenY(int32_t(py + H));
    l.SetDrawnRect(TRSRect{X0, Y0, X1, Y1});
    // Window range: the layer, the buffer, and for layer 0 (or cropped
    // layers) the shown part of the canvas.
    int32_t L = std::max(X0, 0), T = std::max(Y0, 0);
    int32_t R = std::min(X1, BW), Bt = std::min(Y1, BH);
    if (index == 0 || l.Cropped()) {
        L = std::max(L, G.ImageOffsetX);
        T = std::max(T, G.ImageOffsetY);
        R = std::min(R, G.ImageOffsetX + G.DestWidth);
        Bt = std::min(Bt, G.ImageOffsetY + G.DestHeight);
    }
    if (R <= L || Bt <= T) return true;
    std::vector<int32_t> cols, rows;
    int32_t cx0 = L, cy0 = T;
    for (int32_t x = L; x < R; ++x) {
        const int64_t c = int64_t(std::floor((ScreenToBitmapX(x) - px) * bw / W));
        if (c < 0) {
            cx0 = x + 1;
            continue;
        }
        if (c >= bw) break;
        cols.push_back(int32_t(c));
    }
    for (int32_t y = T; y < Bt; ++y) {
        const int64_t r = int64_t(std::floor((ScreenToBitmapY(y) - py) * bh / H));
        if (r < 0) {
            cy0 = y + 1;
            continue;
        }
        if (r >= bh) break;
        rows.push_back(int32_t(r));
    }
    if (cols.empty() || rows.empty()) return true;
    const TRSRenderOperation op =
        l.Operation() < RSRenderOperationCount ? TRSRenderOperation(l.Operation()) : rsopNormal;
    if (filter == rfNone) {
        const int32_t sx = cols.front(), sy = rows.front();
        RSRenderToBitmap(*b, FBackBuffer, cx0, cy0, int32_t(cols.size()), int32_t(rows.size()), sx, sy,
            cols.back() - sx + 1, rows.back() - sy + 1, l.Transparency(), l.Opacity(), FEnableAlphaChannel, op, rfNone,
            false, nullptr, &cols, &rows, false);
    } else {
        // The filter resamples the picture part under the drawn window part.
        const int32_t sx = cols.front(), sy = rows.front();
        const TRSRect clip{0, 0, BW, BH};
        RSRenderToBitmap(*b, FBackBuffer, cx0, cy0, int32_t(cols.size()), int32_t(rows.size()), sx, sy,
            cols.back() - sx + 1, rows.back() - sy + 1, l.Transparency(), l.Opacity(), FEnableAlphaChannel, op, filter,
            false, &clip, nullptr, nullptr, false);
    }
    return true;
}

// The layer drawn since `before` shows through its mask: mask grey 255 keeps
// the new pixel, 0 the old one; outside the mask the layer is hidden.
void TRastrumView::ApplyMask(TRSLayer& mask, const QRect& region, const TRSBitmap& before)
{
    TRSBitmap* mb = mask.GetBitmap();
    const bool invert = mask.Kind() == rslkImage && mask.MaskInverted();
    const double mpx = mask.PosX(), mpy = mask.PosY();
    const double mW = std::max(1.0, mask.Width()), mH = std::max(1.0, mask.Height());
    const int32_t mbw = mb ? mb->Width() : 0, mbh = mb ? mb->Height() : 0;
    std::vector<int32_t> mcols(size_t(region.width())), mrows(size_t(region.height()));
    for (int x = 0; x < region.width(); ++x) {
        const double c = ScreenToBitmapX(region.left() + x);
        const int64_t v = mbw > 0 ? int64_t(std::floor((c - mpx) * mbw / mW)) : -1;
        mcols[size_t(x)] = v >= 0 && v < mbw ? int32_t(v) : -1;
    }
    for (int y = 0; y < region.height(); ++y) {
        const double r = ScreenToBitmapY(region.top() + y);
        const int64_t v = mbh > 0 ? int64_t(std::floor((r - mpy) * mbh / mH)) : -1;
        mrows[size_t(y)] = v >= 0 && v < mbh ? int32_t(v) : -1;
    }
    for (int y = 0; y < region.height(); ++y) {
        uint8_t* d = FBackBuffer.ScanLine(region.top() + y) + 3 * region.left();
        const uint8_t* s = const_cast<TRSBitmap&>(before).ScanLine(region.top() + y) + 3 * region.left();
        const int32_t my = mrows[size_t(y)];
        for (int x = 0; x < region.width(); ++x, d += 3, s += 3) {
            if (d[0] == s[0] && d[1] == s[1] && d[2] == s[2]) continue;
            const int32_t mx = mcols[size_t(x)];
            int m = mx >= 0 && my >= 0 ? MaskSample(*mb, mx, my) : 0;
            if (invert && mx >= 0 && my >= 0) m = 255 - m;
            for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * (255 - m) + d[k] * m + 127) / 255);
        }
    }
}
