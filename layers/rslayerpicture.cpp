/*
 * Turns layer pictures from bitmaps into premultiplied images and back, and crops, composes and
 * decorates them. RSRenderLayerPicture is the path onto a back buffer: it crops first, then hands
 * rs24RGB buffers to the shared rendering and sends other formats through RSStretchNearest and
 * RSComposeImage. The images made here come from RSNewLayerImage, whose null result has to be
 * tested before pixels are touched. The soft shadow and the inner glow both blur a separate plane
 * of alpha values with BlurPlane. Nothing is kept between calls, so all state lies in the
 * arguments.
 */
#include "layers/rslayerpicture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/render/rsrender.h"
#include "layers/rscanvasdefs.h"

namespace {

// Three box passes approximate a Gaussian of about the given radius.
void BlurPlane(std::vector<float>& v, int w, int h, int radius)
{
    if (radius < 1 || w <= 0 || h <= 0) return;
    // Each pass averages 2k + 1 values, so three passes reach 3k pixels. Radius 10 gives k = 3, a
    // window of 7 and a reach of 9, which stays inside the radius; only radius 1 and 2 reach
    // further, namely 3.
    const int k = std::max(1, radius / 3);
    std::vector<float> tmp(v.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            float acc = 0;
            const float* s = &v[size_t(y) * size_t(w)];
            float* d = &tmp[size_t(y) * size_t(w)];
            // The first sum is the window around position 0. Positions outside the plane count as
            // 0, so values fade towards its borders.
            for (int x = -k; x <= k; ++x) acc += (x >= 0 && x < w) ? s[x] : 0.f;
            for (int x = 0; x < w; ++x) {
                d[x] = acc / float(2 * k + 1);
                // The window slides by one: the value leaving on the left is taken off and the one
                // entering on the right is added. The cost per pixel therefore does not grow with
                // the radius.
                const int out = x - k, in = x + k + 1;
                if (out >= 0) acc -= s[out];
                if (in < w) acc += s[in];
            }
        }
        // The columns read tmp and write back to v, so each pass starts and ends in v.
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int y = -k; y <= k; ++y) acc += (y >= 0 && y < h) ? tmp[size_t(y) * size_t(w) + size_t(x)] : 0.f;
            for (int y = 0; y < h; ++y) {
                v[size_t(y) * size_t(w) + size_t(x)] = acc / float(2 * k + 1);
                const int out = y - k, in = y + k + 1;
                if (out >= 0) acc -= tmp[size_t(out) * size_t(w) + size_t(x)];
                if (in < h) acc += tmp[size_t(in) * size_t(w) + size_t(x)];
            }
        }
    }
}

// One axis of RSCropLayerRects: the destination span (d, dl) cut to
// [lo, hi), the source span (s, sl) with it.
void CropSpan(int32_t& d, int32_t& dl, int32_t& s, int32_t& sl, int32_t lo, int32_t hi)
{
    // With d = -10, dl = 100, s = 0, sl = 50 and lo = 0, the cut is 10 and k is 5, which leaves d
    // = 0, dl = 90, s = 5 and sl = 45.
    if (d < lo) {
        const int32_t cut = lo - d;
        // The product is taken in double because two large int32 values could overflow. dl must
        // not be 0 here, which RSCropLayerRects checks beforehand.
        const int32_t k = int32_t(std::trunc(double(cut) * sl / dl));
        s += k, sl -= k, dl -= cut, d = lo;
    }
    // A span wholly before lo has dl at 0 or below after the first cut, and the test keeps it out
    // of the division. Continuing the example with hi = 50, kept is 50 and sl becomes 25.
    if (dl > 0 && d + dl > hi) {
        const int32_t kept = std::max(0, hi - d);
        sl = int32_t(std::trunc(double(sl) * kept / dl));
        dl = kept;
    }
}

} // namespace

QImage RSNewLayerImage(int w, int h)
{
    // Multiplied in 64 bits, since 70000 x 70000 would already overflow an int and could slip
    // under the limit.
    if (w <= 0 || h <= 0 || int64_t(w) * h > RSLayerMaxRenderPixels) return QImage();
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void RSPremultipliedToBitmap(const QImage& img, TRSBitmap& dest)
{
    const int w = img.width(), h = img.height();
    if (!dest.Allocate(w, h, rs24RGB)) throw ERSException("Out of memory");
    TRSBitmap* alpha = dest.AlphaChannel();
    bool opaque = true;
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* d = dest.ScanLine(y);
        uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Bitmap rows hold colours that are not multiplied by alpha, in the order blue, green,
            // red, so the premultiplication is undone first.
            const QRgb p = qUnpremultiply(s[x]);
            d[3 * x] = uint8_t(qBlue(p));
            d[3 * x + 1] = uint8_t(qGreen(p));
            d[3 * x + 2] = uint8_t(qRed(p));
            a[x] = uint8_t(qAlpha(p));
            opaque &= a[x] == 255;
        }
    }
    // A fully opaque plane is marked so, which lets the rendering copy.
    alpha->SetFull(opaque);
}

QImage RSBitmapToPremultiplied(TRSBitmap& src)
{
    const int w = src.Width(), h = src.Height();
    QImage img = RSNewLayerImage(w, h);
    if (img.isNull()) return img;
    // Without an alpha plane the pixels count as opaque (255). The existing plane is asked for, so
    // that reading does not add one to the source.
    TRSBitmap* alpha = src.ExistingAlphaChannel();
    std::vector<TRGB> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        RSRowToRGB(src, src.ScanLine(y), 0, w, row.data());
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            d[x] = qPremultiply(qRgba(row[size_t(x)].r, row[size_t(x)].g, row[size_t(x)].b, a ? a[x] : 255));
    }
    return img;
}

QImage RSStretchNearest(TRSBitmap& src, int sx, int sy, int sw, int sh, int dw, int dh)
{
    QImage img = RSNewLayerImage(dw, dh);
    // An empty source gives a transparent image of the requested size, whereas a null image means
    // that the target size was refused.
    if (img.isNull() || sw <= 0 || sh <= 0 || src.Width() <= 0 || src.Height() <= 0) return img;
    TRSBitmap* alpha = src.ExistingAlphaChannel();
    const int W = src.Width();
    std::vector<TRGB> row(static_cast<size_t>(W));
    std::vector<int> xs(static_cast<size_t>(dw));
    // The source column of each target column is worked out once for all rows. A width of 3
    // stretched to 6 gives 0, 0, 1, 1, 2, 2. Clamping repeats the edge pixels where the rectangle
    // reaches outside the bitmap.
    for (int x = 0; x < dw; ++x) xs[size_t(x)] = std::clamp(sx + int((int64_t(x) * sw) / dw), 0, W - 1);
    int lastY = -1;
    for (int y = 0; y < dh; ++y) {
        const int yy = std::clamp(sy + int((int64_t(y) * sh) / dh), 0, src.Height() - 1);
        // When enlarging, neighbouring target rows often share a source row, so it is converted
        // only when it changes.
        if (yy != lastY) {
            RSRowToRGB(src, src.ScanLine(yy), 0, W, row.data());
            lastY = yy;
        }
        const uint8_t* a = alpha ? alpha->ScanLine(yy) : nullptr;
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < dw; ++x) {
            const TRGB& c = row[size_t(xs[size_t(x)])];
            d[x] = qPremultiply(qRgba(c.r, c.g, c.b, a ? a[xs[size_t(x)]] : 255));
        }
    }
    return img;
}

QImage RSHalveImage(const QImage& big, int w, int h)
{
    QImage img = RSNewLayerImage(w, h);
    if (img.isNull()) return img;
    for (int y = 0; y < h; ++y) {
        // Precondition: big has at least 2w x 2h pixels, because the second row and column of each
        // block are read without a test.
        const QRgb* r0 = reinterpret_cast<const QRgb*>(big.constScanLine(2 * y));
        const QRgb* r1 = reinterpret_cast<const QRgb*>(big.constScanLine(2 * y + 1));
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p[4] = {r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]};
            int s[4] = {0, 0, 0, 0};
            for (QRgb q : p) s[0] += qRed(q), s[1] += qGreen(q), s[2] += qBlue(q), s[3] += qAlpha(q);
            // Adding 2 rounds the quarter to the nearest value: 255, 255, 0, 0 sum to 510 and give
            // 128 instead of 127.
            d[x] = qRgba((s[0] + 2) / 4, (s[1] + 2) / 4, (s[2] + 2) / 4, (s[3] + 2) / 4);
        }
    }
    return img;
}

void RSComposeImage(TRSBitmap& dest, const QImage& src, int x0, int y0, double opacity, TRSRect clip)
{
    if (src.isNull() || opacity <= 0) return;
    const TRSPixelFormat f = dest.PixelFormat();
    // Bytes per pixel for the two formats blended in place; 0 sends the others through converted
    // rows.
    const int bpp = f == rs24RGB ? 3 : f == rs32RGB ? 4 : 0;
    // The clip becomes the overlap of the caller's clip, the buffer and the placed image. The
    // loops rely on this for their indices, as they test no bounds themselves.
    clip.Left = std::max({clip.Left, 0, x0});
    clip.Top = std::max({clip.Top, 0, y0});
    clip.Right = std::min({clip.Right, dest.Width(), x0 + src.width()});
    clip.Bottom = std::min({clip.Bottom, dest.Height(), y0 + src.height()});
    if (clip.IsEmpty()) return;
    // Opacity runs from 0 to 256, so that full opacity followed by a shift of 8 leaves values
    // unchanged. 0.5 gives 128, which turns alpha 200 into 100.
    const int op = int(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    std::vector<TRGB> row;
    for (int y = clip.Top; y < clip.Bottom; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(y - y0));
        uint8_t* d = dest.ScanLine(y);
        if (bpp) {
            for (int x = clip.Left; x < clip.Right; ++x) {
                const QRgb p = s[x - x0];
                const int a = (qAlpha(p) * op) >> 8;
                if (a == 0) continue;
                uint8_t* q = d + size_t(x) * size_t(bpp);
                const int inv = 255 - a;
                // The source colour already contains its alpha, so only the old value is weighted.
                // Blue 128 with alpha 128 over 200 gives 128 + (200 * 127 + 127) / 255 = 228. As a
                // premultiplied colour does not exceed its alpha, the sum stays within 255.
                q[0] = uint8_t((qBlue(p) * op >> 8) + (q[0] * inv + 127) / 255);
                q[1] = uint8_t((qGreen(p) * op >> 8) + (q[1] * inv + 127) / 255);
                q[2] = uint8_t((qRed(p) * op >> 8) + (q[2] * inv + 127) / 255);
            }
        } else {
            // Other formats through colour rows.
            const int n = clip.Right - clip.Left;
            row.resize(size_t(n));
            // Only the clipped stretch of the row is converted, so row[0] belongs to column
            // clip.Left.
            RSRowToRGB(dest, d, clip.Left, n, row.data());
            for (int i = 0; i < n; ++i) {
                const QRgb p = s[clip.Left + i - x0];
                const int a = (qAlpha(p) * op) >> 8, inv = 255 - a;
                TRGB& c = row[size_t(i)];
                c.b = uint8_t((qBlue(p) * op >> 8) + (c.b * inv + 127) / 255);
                c.g = uint8_t((qGreen(p) * op >> 8) + (c.g * inv + 127) / 255);
                c.r = uint8_t((qRed(p) * op >> 8) + (c.r * inv + 127) / 255);
            }
            RSRGBToRow(dest, row.data(), d, clip.Left, n);
        }
    }
}

void RSCropLayerRects(TRSRect& d, TRSRect& src, const TRSRect& crop)
{
    int32_t dw = d.Width(), sw = src.Width(), dh = d.Height(), sh = src.Height();
    if (dw <= 0 || dh <= 0) return;
    CropSpan(d.Left, dw, src.Left, sw, crop.Left, crop.Right);
    CropSpan(d.Top, dh, src.Top, sh, crop.Top, crop.Bottom);
    // Lengths that fell below 0 become 0, so rectangles without overlap come out empty and the
    // caller can test for that.
    d.Right = d.Left + std::max(0, dw), d.Bottom = d.Top + std::max(0, dh);
    src.Right = src.Left + std::max(0, sw), src.Bottom = src.Top + std::max(0, sh);
}

void RSRenderLayerPicture(TRSBitmap& pic, TRSBitmap& dest, TRSRect d, TRSRect src, const TRSRect* crop,
    int32_t transparency, double opacity, bool useAlpha, uint8_t operation, TResampleFilter filter)
{
    if (crop) RSCropLayerRects(d, src, *crop);
    if (d.IsEmpty() || src.IsEmpty()) return;
    if (dest.PixelFormat() == rs24RGB) {
        // An operation number beyond the known ones is drawn as rsopNormal.
        const TRSRenderOperation op = operation < RSRenderOperationCount ? TRSRenderOperation(operation) : rsopNormal;
        RSRenderToBitmap(pic, dest, d.Left, d.Top, d.Width(), d.Height(), src.Left, src.Top, src.Width(), src.Height(),
            transparency, opacity, useAlpha, op, filter);
        return;
    }
    // On this path neither filter nor operation is used.
    QImage img = RSStretchNearest(pic, src.Left, src.Top, src.Width(), src.Height(), d.Width(), d.Height());
    // The colours are divided by their alpha before it is forced to 255; otherwise
    // half-transparent pixels would turn out too dark.
    if (!useAlpha)
        for (int y = 0; y < img.height(); ++y) {
            QRgb* r = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) r[x] = qUnpremultiply(r[x]) | 0xFF000000u;
        }
    RSComposeImage(dest, img, d.Left, d.Top, std::clamp(transparency, 0, 255) / 255.0 * std::clamp(opacity, 0.0, 1.0),
        TRSRect{0, 0, dest.Width(), dest.Height()});
}

QImage RSApplySoftShadow(const QImage& src, int radius, int ox, int oy, int intensity, TColor color, QPoint& shift)
{
    radius = std::clamp(radius, 0, 500);
    ox = std::clamp(ox, -5000, 5000), oy = std::clamp(oy, -5000, 5000);
    const int w = src.width() + 2 * radius + std::abs(ox), h = src.height() + 2 * radius + std::abs(oy);
    QImage out = RSNewLayerImage(w, h);
    // If the enlarged picture is refused, the source comes back as it was and shift keeps the
    // caller's value.
    if (out.isNull()) return src;
    std::vector<float> a(size_t(w) * size_t(h), 0.f);
    // The shadow starts at radius + max(ox, 0) and the picture at radius + max(-ox, 0), so they
    // lie ox apart and neither start is negative. With radius 10, ox = 5 gives 15 and 10, and ox =
    // -5 gives 10 and 15.
    const int sx = radius + std::max(ox, 0), sy = radius + std::max(oy, 0);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) a[size_t(y + sy) * size_t(w) + size_t(x + sx)] = qAlpha(s[x]) / 255.f;
    }
    BlurPlane(a, w, h, radius);
    const TColor c = RSResolveColor(color);
    // Intensity is a percentage: 100 keeps the blurred alpha, 200 doubles it, and the clamp below
    // limits the result to opaque.
    const float k = std::clamp(intensity, 0, 1000) / 100.f;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int al = int(std::lround(std::clamp(a[size_t(y) * size_t(w) + size_t(x)] * k, 0.f, 1.f) * 255));
            d[x] = qPremultiply(qRgba(RSColorRed(c), RSColorGreen(c), RSColorBlue(c), al));
        }
    }
    shift = QPoint(radius + std::max(-ox, 0), radius + std::max(-oy, 0));
    // Drawn last, so the shadow shows only where the picture lets it through.
    QPainter p(&out);
    p.drawImage(shift, src);
    return out;
}

void RSApplyInnerGlow(QImage& img, int radius, int ox, int oy, int intensity, TColor color)
{
    const int w = img.width(), h = img.height();
    if (radius < 1 || intensity <= 0 || w <= 0 || h <= 0) return;
    std::vector<float> a(size_t(w) * size_t(h));
    // The shifted alpha goes into its own plane before any pixel changes. Places outside the
    // picture count as transparent, so its borders glow like any other edge.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int xx = x - ox, yy = y - oy;
            a[size_t(y) * size_t(w) + size_t(x)] = (xx >= 0 && yy >= 0 && xx < w && yy < h)
                ? qAlpha(reinterpret_cast<const QRgb*>(img.constScanLine(yy))[xx]) / 255.f
                : 0.f;
        }
    }
    BlurPlane(a, w, h, radius);
    const TColor c = RSResolveColor(color);
    const float k = std::min(intensity, 1000) / 100.f;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = qUnpremultiply(d[x]);
            // The glow is strong where the blurred alpha is low. Deep inside a solid area the
            // alpha is 1 and the glow 0; an alpha of 0.5 at intensity 100 gives an even mix with
            // the colour.
            const float g = std::clamp((1.f - a[size_t(y) * size_t(w) + size_t(x)]) * k, 0.f, 1.f);
            if (g <= 0 || qAlpha(p) == 0) continue;
            const int r = int(qRed(p) + (RSColorRed(c) - qRed(p)) * g);
            const int gg = int(qGreen(p) + (RSColorGreen(c) - qGreen(p)) * g);
            const int b = int(qBlue(p) + (RSColorBlue(c) - qBlue(p)) * g);
            // The pixel keeps its own alpha, so the glow does not change the outline.
            d[x] = qPremultiply(qRgba(r, gg, b, qAlpha(p)));
        }
    }
}

void RSFeatherImage(QImage& img, int n)
{
    const int w = img.width(), h = img.height();
    if (n < 1) return;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int dist = std::min({x, y, w - 1 - x, h - 1 - y});
            if (dist >= n) continue;
            // The factor rises in equal steps from the border: n = 3 gives 0.25, 0.5 and 0.75, and
            // pixels further in stay as they are. Colours and alpha are scaled alike, which keeps
            // the pixel premultiplied.
            const double f = double(dist + 1) / (n + 1);
            const QRgb p = d[x];
            d[x] = qRgba(int(qRed(p) * f), int(qGreen(p) * f), int(qBlue(p) * f), int(qAlpha(p) * f));
        }
    }
}

void RSFrameInside(QImage& img, int d, TColor color)
{
    const int w = img.width(), h = img.height();
    if (d < 1) return;
    const TColor c = RSResolveColor(color);
    const QRgb px = qRgba(RSColorRed(c), RSColorGreen(c), RSColorBlue(c), 255);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        // A picture no wider or no higher than 2d is filled completely.
        for (int x = 0; x < w; ++x)
            if (x < d || y < d || x >= w - d || y >= h - d) row[x] = px;
    }
}

void RSFrameOnto(TRSBitmap& dest, const TRSRect& r, int d, TColor color, const TRSRect& clip)
{
    if (d < 1 || r.IsEmpty()) return;
    // The inside of the ring stays transparent, so composing it leaves the buffer there unchanged.
    QImage ring = RSNewLayerImage(r.Width(), r.Height());
    if (ring.isNull()) return;
    RSFrameInside(ring, d, color);
    RSComposeImage(dest, ring, r.Left, r.Top, 1.0, clip);
}
