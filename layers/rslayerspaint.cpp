// Rendering the layers into pictures and composing them onto a view's back
// buffer: the drawn rectangle, the working copy with its effects (mirroring,
// feathering, inner glow, rotation, soft shadow), cropping to layer 0 and the
// paint cache of the vector kinds. The stages every kind shares are in
// TRSLayerPainter; image layers paint through their own PaintTo, the vector
// kinds through TRSLayer::PaintTo with their own DrawContent
// (rslayerdraw.cpp).
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "layers/rscanvas.h"
#include "layers/rsguisettings.h"
#include "layers/rslayerimpl.h"
#include "layers/rslayerpicture.h"

namespace {

// Rounded to an int32 within a range where sums and differences stay safe;
// layer geometry may hold any finite double.
int32_t Pix(double v)
{
    return std::clamp(RSRoundSat(v), -1073741824, 1073741823);
}

} // namespace

// What one paint of a layer works with.
struct TRSLayerPaint {
    TRSBitmap* Dest = nullptr;
    double ZoomX = 100, ZoomY = 100;
    int32_t OriginX = 0, OriginY = 0; // the view pixel at the buffer's (0, 0)
    int32_t Left = 0, Top = 0, W = 0, H = 0; // the drawn rectangle in view pixels
    int32_t X0 = 0, Y0 = 0; // its top-left in the buffer
    bool Background = false; // the layer is layer 0
    TRSLayerFastDrawingEffects Fast = 0; // effects left out while the layer is moved
    bool Shadow = false, Glow = false, Feather = false;
    TRSRect Clip; // the buffer, cut to layer 0 when cropped
    bool Cropped = false;
    double EffectScale = 1; // effect sizes follow the mean zoom, except in view-size layers
    bool UseAlpha = true;
    // The working copy's scale (below 1 for layers beyond the render budget)
    // and size.
    double Scale = 1;
    int32_t RW = 1, RH = 1;

    const TRSRect* Crop() const { return Cropped ? &Clip : nullptr; }
    TRSRect Drawn() const { return TRSRect{X0, Y0, X0 + W, Y0 + H}; }
    std::array<TRSPoint, 4> Corners() const
    {
        return {TRSPoint{Left, Top}, TRSPoint{Left + W, Top}, TRSPoint{Left + W, Top + H}, TRSPoint{Left, Top + H}};
    }
};

// The stages every kind's painting shares.
struct TRSLayerPainter {
    // The content at w x h: an image layer's picture stretched, the vector
    // kinds drawn (at twice the size and halved when supersampled).
    static QImage Render(TRSLayer& l, int w, int h, bool supersample);
    // The drawn rectangle and what the paint works with; false when nothing
    // is to be drawn.
    static bool Begin(TRSLayer& l, TRSBitmap& dest, double zx, double zy, int32_t ox, int32_t oy, TRSLayerPaint& p);
    // The vector kinds: the cached composed picture when it still fits,
    // otherwise the content rendered, turned about its middle when the
    // picture turns, and composed.
    static void PaintVector(TRSLayer& l, TRSLayerPaint& p);
    // Mirroring, feathering, inner glow, rotation about centre (when given),
    // soft shadow, then the working copy rendered into the buffer; a vector
    // layer keeps it as its paint cache.
    static void Compose(TRSLayer& l, const TRSLayerPaint& p, QImage pic, std::optional<QPointF> centre);
};

QImage TRSLayerPainter::Render(TRSLayer& l, int w, int h, bool supersample)
{
    if (!l.IsVector()) {
        TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
        if (!b || b->Width() <= 0 || b->Height() <= 0) return QImage();
        return RSStretchNearest(*b, 0, 0, b->Width(), b->Height(), w, h);
    }
    auto draw = [&l](QImage& img) {
        TRSCanvas c(img, true, true);
        l.DrawContent(c, img.width(), img.height());
    };
    if (supersample && int64_t(w) * h <= 999999) {
        QImage big = RSNewLayerImage(2 * w, 2 * h);
        if (!big.isNull()) {
            draw(big);
            return RSHalveImage(big, w, h);
        }
    }
    QImage img = RSNewLayerImage(w, h);
    if (!img.isNull()) draw(img);
    return img;
}

bool TRSLayerPainter::Begin(
    TRSLayer& l, TRSBitmap& dest, double zx, double zy, int32_t ox, int32_t oy, TRSLayerPaint& p)
{
    if (!l.FVisible || l.FIsMask || dest.IsEmpty() || !(zx > 0) || !(zy > 0)) return false;
    TRSLayerOwner* owner = l.FOwner;
    auto mapX = [&](double x) { return owner ? owner->BitmapToScreenX(x) : x * zx / 100.0; };
    auto mapY = [&](double y) { return owner ? owner->BitmapToScreenY(y) : y * zy / 100.0; };
    p.Dest = &dest;
    p.ZoomX = zx, p.ZoomY = zy, p.OriginX = ox, p.OriginY = oy;
    p.Left = Pix(mapX(l.PosX())), p.Top = Pix(mapY(l.PosY()));
    if (l.FSizingFlags & rslsfViewSize)
        p.W = l.WidthInt(), p.H = l.HeightInt();
    else {
        p.W = int32_t(std::clamp<int64_t>(int64_t(Pix(mapX(l.PosX() + l.Width()))) - p.Left, 0, 1 << 30));
        p.H = int32_t(std::clamp<int64_t>(int64_t(Pix(mapY(l.PosY() + l.Height()))) - p.Top, 0, 1 << 30));
    }
    l.FDrawnRect = TRSRect{p.Left, p.Top, p.Left + p.W, p.Top + p.H};
    if (p.W <= 0 || p.H <= 0) return false;
    p.X0 = p.Left - ox, p.Y0 = p.Top - oy;

    TRSLayer* bg = owner ? owner->BackgroundLayer() : nullptr;
    p.Background = bg == &l;
    p.Fast = owner && owner->LayerInteraction() ? RSGlobalSettings().LayerFastDrawingEffects() : 0;
    const bool effects = !(p.Fast & RSFastDrawingBit(rsfeNoSoftShadows));
    p.Shadow = l.FSoftShadow.Enabled && !p.Background && effects;
    p.Glow = l.FInnerGlow.Enabled && effects;
    p.Feather = l.FAlphaEdgeFeathering >= 1 && !(p.Fast & RSFastDrawingBit(rsfeNoFeathering));

    p.Clip = TRSRect{0, 0, dest.Width(), dest.Height()};
    if ((l.FCropped || (owner && owner->CropAllLayers())) && bg && !p.Background) {
        const int32_t bl = Pix(mapX(bg->PosX())) - ox, bt = Pix(mapY(bg->PosY())) - oy;
        const int32_t br = Pix(mapX(bg->PosX() + bg->Width())) - ox, bb = Pix(mapY(bg->PosY() + bg->Height())) - oy;
        p.Clip = TRSRect{std::max(p.Clip.Left, bl), std::max(p.Clip.Top, bt), std::min(p.Clip.Right, br),
            std::min(p.Clip.Bottom, bb)};
        p.Cropped = true;
    }
    p.EffectScale = l.FSizingFlags & rslsfViewSize ? 1.0 : (zx + zy) / 200.0;
    p.UseAlpha = !owner || owner->LayerUseAlpha();

    // A working copy larger than the render budget (a big layer at a high
    // zoom) is made at a reduced scale and stretched back when composed, so
    // the layer still shows instead of being skipped.
    if (int64_t(p.W) * p.H > RSLayerMaxRenderPixels)
        p.Scale = std::sqrt(double(RSLayerScaledRenderPixels) / (double(p.W) * double(p.H)));
    p.RW = std::max(1, int32_t(p.W * p.Scale)), p.RH = std::max(1, int32_t(p.H * p.Scale));
    return true;
}

void TRSLayerPainter::PaintVector(TRSLayer& l, TRSLayerPaint& p)
{
    // A layer whose look, size and effect set are unchanged reuses its last
    // composed picture.
    if (l.FPaintCache && !l.FPaintStale && l.FPaintW == p.W && l.FPaintH == p.H && l.FPaintFast == p.Fast &&
        l.FPaintZoom == p.ZoomX + p.ZoomY) {
        TRSBitmap& cache = *l.FPaintCache;
        const bool stretched = l.FPaintDW != cache.Width() || l.FPaintDH != cache.Height();
        const int32_t x = p.X0 + l.FPaintDX, y = p.Y0 + l.FPaintDY;
        RSRenderLayerPicture(cache, *p.Dest, TRSRect{x, y, x + l.FPaintDW, y + l.FPaintDH},
            TRSRect{0, 0, cache.Width(), cache.Height()}, p.Crop(), l.FTransparency, l.FOpacity, p.UseAlpha,
            l.FOperation, stretched ? rfFastLinear : rfNone);
        return;
    }
    const bool supersample = l.FAntiAlias && !(p.Fast & RSFastDrawingBit(rsfeNoAntialias));
    QImage pic = Render(l, p.RW, p.RH, supersample);
    if (pic.isNull()) return;
    std::optional<QPointF> centre;
    if (l.TurnsPicture() && l.FRotate != 0) centre = QPointF(p.RW / 2.0, p.RH / 2.0);
    Compose(l, p, std::move(pic), centre);
}

void TRSLayerPainter::Compose(TRSLayer& l, const TRSLayerPaint& p, QImage pic, std::optional<QPointF> centre)
{
    const double s = p.Scale;
    if (l.FFlip == 0)
        pic = pic.mirrored(true, false);
    else if (l.FFlip == 1)
        pic = pic.mirrored(false, true);
    if (p.Feather) RSFeatherImage(pic, s < 1 ? std::max(1, int(l.FAlphaEdgeFeathering * s)) : l.FAlphaEdgeFeathering);
    const double fs = p.EffectScale * s;
    const TRSVSoftShadow& glow = l.FInnerGlow;
    if (p.Glow)
        RSApplyInnerGlow(pic, int(glow.Radius * fs), int(glow.OffsetX * fs), int(glow.OffsetY * fs), glow.Intensity,
            glow.ShadowColor);

    // Rotation about the centre, which stays where it was; positive angles
    // turn counter-clockwise on screen. rel is the working copy's top-left
    // relative to (X0, Y0), in its own pixels.
    QPointF rel(0, 0);
    if (centre) {
        const QTransform t = QTransform().rotate(-l.FRotate);
        const QTransform tm = QImage::trueMatrix(t, p.RW, p.RH);
        const bool smooth = !(p.Fast & RSFastDrawingBit(rsfeNoRotationFilter));
        QImage rotated = pic.transformed(t, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
        if (rotated.format() != QImage::Format_ARGB32_Premultiplied)
            rotated = rotated.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QPointF mc = tm.map(*centre);
        rel = QPointF(centre->x() - mc.x(), centre->y() - mc.y());
        const QPointF corners[4] = {{0, 0}, {double(p.RW), 0}, {double(p.RW), double(p.RH)}, {0, double(p.RH)}};
        for (size_t i = 0; i < 4; ++i) {
            const QPointF q = rel + tm.map(corners[i]);
            l.FRotatedCorners[i] = {Pix(p.X0 + q.x() / s) + p.OriginX, Pix(p.Y0 + q.y() / s) + p.OriginY};
        }
        pic = rotated;
    } else
        l.FRotatedCorners = p.Corners();

    if (p.Shadow) {
        const TRSVSoftShadow& shadow = l.FSoftShadow;
        QPoint shift;
        pic = RSApplySoftShadow(pic, int(shadow.Radius * fs), int(shadow.OffsetX * fs), int(shadow.OffsetY * fs),
            shadow.Intensity, shadow.ShadowColor, shift);
        rel -= QPointF(shift);
    }
    auto work = std::make_unique<TRSBitmap>();
    RSPremultipliedToBitmap(pic, *work);
    const int32_t px = p.X0 + int32_t(std::lround(rel.x() / s)), py = p.Y0 + int32_t(std::lround(rel.y() / s));
    const int32_t dw = s < 1 ? int32_t(std::lround(pic.width() / s)) : pic.width();
    const int32_t dh = s < 1 ? int32_t(std::lround(pic.height() / s)) : pic.height();
    RSRenderLayerPicture(*work, *p.Dest, TRSRect{px, py, px + dw, py + dh}, TRSRect{0, 0, pic.width(), pic.height()},
        p.Crop(), l.FTransparency, l.FOpacity, p.UseAlpha, l.FOperation, s < 1 ? rfFastLinear : rfNone);
    if (l.IsVector()) {
        l.FPaintCache = std::move(work);
        l.FPaintStale = false;
        l.FPaintW = p.W, l.FPaintH = p.H, l.FPaintFast = p.Fast, l.FPaintZoom = p.ZoomX + p.ZoomY;
        l.FPaintDX = px - p.X0, l.FPaintDY = py - p.Y0, l.FPaintDW = dw, l.FPaintDH = dh;
    }
}

// ---------------------------------------------------------------- rendering

void TRSLayer::DrawToBitmap(TRSBitmap& dest, int32_t width, int32_t height)
{
    const QImage img = TRSLayerPainter::Render(*this, width, height, false);
    if (img.isNull())
        dest.FreeImage();
    else
        RSPremultipliedToBitmap(img, dest);
}

void TRSLayer::RenderToBitmap(TRSBitmap& dest, int32_t width, int32_t height)
{
    if (!IsVector() || !FAntiAlias) {
        DrawToBitmap(dest, width, height);
        return;
    }
    const QImage img = TRSLayerPainter::Render(*this, width, height, true);
    if (img.isNull())
        dest.FreeImage();
    else
        RSPremultipliedToBitmap(img, dest);
}

TRSBitmap* TRSLayer::GetBitmap()
{
    if (FKind == rslkImage) return static_cast<TRSImageLayer*>(this)->Bitmap();
    const int32_t w = WidthInt(), h = HeightInt();
    if (FCache && !FCacheStale && FCache->Width() == w && FCache->Height() == h)
        return FCache->IsEmpty() ? nullptr : FCache.get();
    if (!FCache) FCache = std::make_unique<TRSBitmap>();
    RenderToBitmap(*FCache, w, h);
    if (FIsMask && !FCache->IsEmpty()) {
        // A mask is the grey of the rendering (over black), inverted first
        // when asked.
        QImage img = RSBitmapToPremultiplied(*FCache);
        QImage grey(img.width(), img.height(), QImage::Format_Grayscale8);
        for (int y = 0; y < img.height(); ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            uchar* d = grey.scanLine(y);
            for (int x = 0; x < img.width(); ++x) {
                int r = qRed(s[x]), g = qGreen(s[x]), b = qBlue(s[x]);
                if (FMaskInverted) r = 255 - r, g = 255 - g, b = 255 - b;
                d[x] = uchar((r * 21 + g * 71 + b * 8 + 50) / 100);
            }
        }
        FCache->Allocate(img.width(), img.height(), rs8g);
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(FCache->ScanLine(y), grey.constScanLine(y), size_t(img.width()));
    }
    FCacheStale = false;
    return FCache->IsEmpty() ? nullptr : FCache.get();
}

// ---------------------------------------------------------------- painting per kind

namespace {

// What an enabled magnifier shows at w x h: layer 0's picture under the
// layer's centre (source 0) or what is already drawn below it (source 1),
// enlarged by the rate; null when there is nothing to show.
QImage Magnified(TRSImageLayer& l, const TRSLayerPaint& p)
{
    const TRSLayerMagnifier& m = l.Magnifier();
    const int32_t rw = p.RW, rh = p.RH;
    TRSBitmap& dest = *p.Dest;
    QImage pic;
    if (m.Source == 1) {
        const double aw = p.W / m.Rate, ah = p.H / m.Rate;
        const double cx = p.X0 + p.W / 2.0, cy = p.Y0 + p.H / 2.0;
        const int ax = int(std::floor(cx - aw / 2)), ay = int(std::floor(cy - ah / 2));
        const int aww = std::max(1, int(std::lround(aw))), ahh = std::max(1, int(std::lround(ah)));
        pic = RSNewLayerImage(rw, rh);
        if (!pic.isNull()) {
            for (int y = 0; y < rh; ++y) {
                const int sy = std::clamp(ay + int(int64_t(y) * ahh / rh), 0, dest.Height() - 1);
                std::vector<TRGB> row(static_cast<size_t>(dest.Width()));
                RSRowToRGB(dest, dest.ScanLine(sy), 0, dest.Width(), row.data());
                QRgb* d = reinterpret_cast<QRgb*>(pic.scanLine(y));
                for (int x = 0; x < rw; ++x) {
                    const int sx = std::clamp(ax + int(int64_t(x) * aww / rw), 0, dest.Width() - 1);
                    d[x] = qRgb(row[size_t(sx)].r, row[size_t(sx)].g, row[size_t(sx)].b);
                }
            }
        }
    } else if (TRSLayerOwner* owner = l.Owner();
               owner && owner->BackgroundLayer() && owner->BackgroundLayer()->Kind() == rslkImage) {
        TRSImageLayer* bg = static_cast<TRSImageLayer*>(owner->BackgroundLayer());
        TRSBitmap* bb = bg->Bitmap();
        const double bcx = l.PosX() + l.Width() / 2, bcy = l.PosY() + l.Height() / 2;
        const double bw = l.Width() / m.Rate, bh = l.Height() / m.Rate;
        const double px = (bcx - bw / 2 - bg->PosX()) * bb->Width() / std::max(bg->Width(), 1.0);
        const double py = (bcy - bh / 2 - bg->PosY()) * bb->Height() / std::max(bg->Height(), 1.0);
        const double pw = bw * bb->Width() / std::max(bg->Width(), 1.0),
                     ph = bh * bb->Height() / std::max(bg->Height(), 1.0);
        if (px >= 0 && py >= 0 && px + pw <= bb->Width() && py + ph <= bb->Height())
            pic = RSStretchNearest(*bb, int(px), int(py), std::max(1, int(pw)), std::max(1, int(ph)), rw, rh);
    }
    if (!pic.isNull() && m.Shape == 1) {
        QImage mask = RSNewLayerImage(rw, rh);
        QPainter e(&mask);
        e.setRenderHint(QPainter::Antialiasing);
        e.setPen(Qt::NoPen);
        e.setBrush(Qt::black);
        e.drawEllipse(QRectF(0, 0, rw, rh));
        e.end();
        QPainter q(&pic);
        q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        q.drawImage(0, 0, mask);
    }
    return pic;
}

} // namespace

// A picture without effects is stretched straight into the buffer with the
// owner's filter; otherwise a working copy at the drawn size (or what the
// magnifier shows) takes the frame and the effects and turns about the
// rotation centre.
void TRSImageLayer::PaintTo(TRSBitmap& dest, double zx, double zy, int32_t ox, int32_t oy)
{
    TRSLayerPaint p;
    if (!TRSLayerPainter::Begin(*this, dest, zx, zy, ox, oy, p)) return;
    const bool magnify = FMagnifier.Enabled && FMagnifier.Rate >= 1 && !p.Background;
    const bool frame = FBorderWidth >= 1 && FBorderColor != clNone;
    const int32_t frameWidth =
        frame ? (FSizingFlags & rslsfFixedBorder ? FBorderWidth : Pix(FBorderWidth * zx / 100.0)) : 0;
    if (FFlip == 2 && !p.Feather && !p.Shadow && !p.Glow && FRotate == 0 && !magnify) {
        if (!FBitmap || FBitmap->IsEmpty()) return;
        TResampleFilter filter = FOwner ? FOwner->LayerResampleFilter(*this) : TRSLayerOwner::DefaultFilter(*this);
        if (p.Fast & RSFastDrawingBit(rsfeNoImageFilters)) filter = rfNone;
        RSRenderLayerPicture(*FBitmap, dest, p.Drawn(), TRSRect{0, 0, FBitmap->Width(), FBitmap->Height()}, p.Crop(),
            FTransparency, FOpacity, p.UseAlpha, FOperation, filter);
        if (frame) RSFrameOnto(dest, p.Drawn(), frameWidth, FBorderColor, p.Clip);
        FRotatedCorners = p.Corners();
        return;
    }
    QImage pic = magnify ? Magnified(*this, p) : QImage();
    if (pic.isNull()) pic = TRSLayerPainter::Render(*this, p.RW, p.RH, false);
    if (pic.isNull()) return;
    if (frame) RSFrameInside(pic, p.Scale < 1 ? std::max(1, int32_t(frameWidth * p.Scale)) : frameWidth, FBorderColor);
    std::optional<QPointF> centre;
    if (FRotate != 0) centre = QPointF(std::trunc(p.RW * FRotateCenterX), std::trunc(p.RH * FRotateCenterY));
    TRSLayerPainter::Compose(*this, p, std::move(pic), centre);
}

// The vector kinds: their content, turned about its middle when the picture
// turns.
void TRSLayer::PaintTo(TRSBitmap& dest, double zx, double zy, int32_t ox, int32_t oy)
{
    TRSLayerPaint p;
    if (TRSLayerPainter::Begin(*this, dest, zx, zy, ox, oy, p)) TRSLayerPainter::PaintVector(*this, p);
}
