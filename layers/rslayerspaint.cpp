// Drawing of the layer kinds through the canvas, the picture effects
// (mirroring, feathering, inner glow, soft shadow, rotation, magnifier) and
// composing onto a back buffer.
#include <QBuffer>
#include "core/base/rstext.h"
#include <QByteArray>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QFontInfo>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/render/rsrender.h"
#include "layers/rscanvas.h"
#include "layers/rslayers.h"
#include "layers/rslayerimpl.h"
#include "layers/rsguisettings.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

QString QS(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Rounded to an int32 within a range where sums and differences stay safe;
// layer geometry may hold any finite double.
int32_t Pix(double v)
{
    return std::clamp(RSRoundSat(v), -1073741824, 1073741823);
}

// The largest picture the layers render; beyond it the rendering is skipped
// rather than allocating without bound.
constexpr int64_t MaxRenderPixels = 64000000;
// The size a layer beyond that is drawn at before it is stretched to its place.
constexpr int64_t ScaledRenderPixels = 16000000;

QImage NewImage(int w, int h)
{
    if (w <= 0 || h <= 0 || int64_t(w) * h > MaxRenderPixels) return QImage();
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A premultiplied image into a bitmap: rs24RGB colours and an alpha plane.
void ImageToBitmap(const QImage& img, TRSBitmap& dest)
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

// Pixels of any bitmap with its alpha plane as a premultiplied image.
QImage BitmapToImage(TRSBitmap& src)
{
    const int w = src.Width(), h = src.Height();
    QImage img = NewImage(w, h);
    if (img.isNull()) return img;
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

// Nearest-pixel stretch of the source rectangle of a bitmap to dw x dh.
// This is the layers' own path until the shared rendering is used for it.
QImage StretchNearest(TRSBitmap& src, int sx, int sy, int sw, int sh, int dw, int dh)
{
    QImage img = NewImage(dw, dh);
    if (img.isNull() || sw <= 0 || sh <= 0 || src.Width() <= 0 || src.Height() <= 0) return img;
    TRSBitmap* alpha = src.ExistingAlphaChannel();
    const int W = src.Width();
    std::vector<TRGB> row(static_cast<size_t>(W));
    std::vector<int> xs(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) xs[size_t(x)] = std::clamp(sx + int((int64_t(x) * sw) / dw), 0, W - 1);
    int lastY = -1;
    for (int y = 0; y < dh; ++y) {
        const int yy = std::clamp(sy + int((int64_t(y) * sh) / dh), 0, src.Height() - 1);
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

// Halves an image by averaging 2 x 2 blocks (premultiplied, so edges stay right).
QImage Halve(const QImage& big, int w, int h)
{
    QImage img = NewImage(w, h);
    if (img.isNull()) return img;
    for (int y = 0; y < h; ++y) {
        const QRgb* r0 = reinterpret_cast<const QRgb*>(big.constScanLine(2 * y));
        const QRgb* r1 = reinterpret_cast<const QRgb*>(big.constScanLine(2 * y + 1));
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p[4] = {r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]};
            int s[4] = {0, 0, 0, 0};
            for (QRgb q : p) s[0] += qRed(q), s[1] += qGreen(q), s[2] += qBlue(q), s[3] += qAlpha(q);
            d[x] = qRgba((s[0] + 2) / 4, (s[1] + 2) / 4, (s[2] + 2) / 4, (s[3] + 2) / 4);
        }
    }
    return img;
}

// Composes a premultiplied image onto a back buffer at (x, y) with an
// overall opacity, limited to the clip rectangle.
void ComposeOnto(TRSBitmap& dest, const QImage& src, int x0, int y0, double opacity, TRSRect clip)
{
    if (src.isNull() || opacity <= 0) return;
    const TRSPixelFormat f = dest.PixelFormat();
    const int bpp = f == rs24RGB ? 3 : f == rs32RGB ? 4 : 0;
    clip.Left = std::max({clip.Left, 0, x0});
    clip.Top = std::max({clip.Top, 0, y0});
    clip.Right = std::min({clip.Right, dest.Width(), x0 + src.width()});
    clip.Bottom = std::min({clip.Bottom, dest.Height(), y0 + src.height()});
    if (clip.IsEmpty()) return;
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
                q[0] = uint8_t((qBlue(p) * op >> 8) + (q[0] * inv + 127) / 255);
                q[1] = uint8_t((qGreen(p) * op >> 8) + (q[1] * inv + 127) / 255);
                q[2] = uint8_t((qRed(p) * op >> 8) + (q[2] * inv + 127) / 255);
            }
        } else {
            // Other formats through colour rows.
            const int n = clip.Right - clip.Left;
            row.resize(size_t(n));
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

// Cuts the destination rectangle to the crop rectangle and the source with
// it: a cut on the left or top moves the source by the same share, a cut on
// the right or bottom keeps the share of the source that stays.
void CropRects(TRSRect& d, TRSRect& src, const TRSRect& crop)
{
    int32_t dw = d.Width(), sw = src.Width(), dh = d.Height(), sh = src.Height();
    if (dw <= 0 || dh <= 0) return;
    if (d.Left < crop.Left) {
        const int32_t cut = crop.Left - d.Left;
        const int32_t s = int32_t(std::trunc(double(cut) * sw / dw));
        src.Left += s, sw -= s, dw -= cut, d.Left = crop.Left;
    }
    if (dw > 0 && d.Left + dw > crop.Right) {
        const int32_t kept = std::max(0, crop.Right - d.Left);
        sw = int32_t(std::trunc(double(sw) * kept / dw));
        dw = kept;
    }
    if (d.Top < crop.Top) {
        const int32_t cut = crop.Top - d.Top;
        const int32_t s = int32_t(std::trunc(double(cut) * sh / dh));
        src.Top += s, sh -= s, dh -= cut, d.Top = crop.Top;
    }
    if (dh > 0 && d.Top + dh > crop.Bottom) {
        const int32_t kept = std::max(0, crop.Bottom - d.Top);
        sh = int32_t(std::trunc(double(sh) * kept / dh));
        dh = kept;
    }
    d.Right = d.Left + std::max(0, dw), d.Bottom = d.Top + std::max(0, dh);
    src.Right = src.Left + std::max(0, sw), src.Bottom = src.Top + std::max(0, sh);
}

// Renders a picture's source rectangle into the destination rectangle of the
// back buffer: through the shared rendering (opacity, alpha, blend operation,
// filter) into rs24RGB buffers, otherwise by plain composing.
void RenderPicture(TRSBitmap& pic, TRSBitmap& dest, TRSRect d, TRSRect src, const TRSRect* crop, int32_t transparency,
    double opacity, bool useAlpha, uint8_t operation, TResampleFilter filter)
{
    if (crop) CropRects(d, src, *crop);
    if (d.IsEmpty() || src.IsEmpty()) return;
    if (dest.PixelFormat() == rs24RGB) {
        const TRSRenderOperation op = operation < RSRenderOperationCount ? TRSRenderOperation(operation) : rsopNormal;
        RSRenderToBitmap(pic, dest, d.Left, d.Top, d.Width(), d.Height(), src.Left, src.Top, src.Width(), src.Height(),
            transparency, opacity, useAlpha, op, filter);
        return;
    }
    QImage img = StretchNearest(pic, src.Left, src.Top, src.Width(), src.Height(), d.Width(), d.Height());
    if (!useAlpha)
        for (int y = 0; y < img.height(); ++y) {
            QRgb* r = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) r[x] = qUnpremultiply(r[x]) | 0xFF000000u;
        }
    ComposeOnto(dest, img, d.Left, d.Top, std::clamp(transparency, 0, 255) / 255.0 * std::clamp(opacity, 0.0, 1.0),
        TRSRect{0, 0, dest.Width(), dest.Height()});
}

// Three box passes approximate a Gaussian of about the given radius.
void BlurPlane(std::vector<float>& v, int w, int h, int radius)
{
    if (radius < 1 || w <= 0 || h <= 0) return;
    const int k = std::max(1, radius / 3);
    std::vector<float> tmp(v.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            float acc = 0;
            const float* s = &v[size_t(y) * size_t(w)];
            float* d = &tmp[size_t(y) * size_t(w)];
            for (int x = -k; x <= k; ++x) acc += (x >= 0 && x < w) ? s[x] : 0.f;
            for (int x = 0; x < w; ++x) {
                d[x] = acc / float(2 * k + 1);
                const int out = x - k, in = x + k + 1;
                if (out >= 0) acc -= s[out];
                if (in < w) acc += s[in];
            }
        }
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

// Soft shadow: the picture over a blurred, shifted and coloured copy of its
// alpha. The picture grows by the blur radius on every side and by the offsets;
// shift tells where the original picture now starts.
QImage ApplySoftShadow(const QImage& src, int radius, int ox, int oy, int intensity, TColor color, QPoint& shift)
{
    radius = std::clamp(radius, 0, 500);
    ox = std::clamp(ox, -5000, 5000), oy = std::clamp(oy, -5000, 5000);
    const int w = src.width() + 2 * radius + std::abs(ox), h = src.height() + 2 * radius + std::abs(oy);
    QImage out = NewImage(w, h);
    if (out.isNull()) return src;
    std::vector<float> a(size_t(w) * size_t(h), 0.f);
    const int sx = radius + std::max(ox, 0), sy = radius + std::max(oy, 0);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) a[size_t(y + sy) * size_t(w) + size_t(x + sx)] = qAlpha(s[x]) / 255.f;
    }
    BlurPlane(a, w, h, radius);
    const TColor c = RSResolveColor(color);
    const float k = std::clamp(intensity, 0, 1000) / 100.f;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int al = int(std::lround(std::clamp(a[size_t(y) * size_t(w) + size_t(x)] * k, 0.f, 1.f) * 255));
            d[x] = qPremultiply(qRgba(RSColorRed(c), RSColorGreen(c), RSColorBlue(c), al));
        }
    }
    shift = QPoint(radius + std::max(-ox, 0), radius + std::max(-oy, 0));
    QPainter p(&out);
    p.drawImage(shift, src);
    return out;
}

// Inner glow: the colour laid inside the picture's edges, fading inwards.
void ApplyInnerGlow(QImage& img, int radius, int ox, int oy, int intensity, TColor color)
{
    const int w = img.width(), h = img.height();
    if (radius < 1 || intensity <= 0 || w <= 0 || h <= 0) return;
    std::vector<float> a(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const int xx = x - ox, yy = y - oy;
            a[size_t(y) * size_t(w) + size_t(x)] = (xx >= 0 && yy >= 0 && xx < w && yy < h)
                ? qAlpha(reinterpret_cast<const QRgb*>(img.constScanLine(yy))[xx]) / 255.f
                : 0.f;
            (void)s;
        }
    }
    BlurPlane(a, w, h, radius);
    const TColor c = RSResolveColor(color);
    const float k = std::min(intensity, 1000) / 100.f;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = qUnpremultiply(d[x]);
            const float g = std::clamp((1.f - a[size_t(y) * size_t(w) + size_t(x)]) * k, 0.f, 1.f);
            if (g <= 0 || qAlpha(p) == 0) continue;
            const int r = int(qRed(p) + (RSColorRed(c) - qRed(p)) * g);
            const int gg = int(qGreen(p) + (RSColorGreen(c) - qGreen(p)) * g);
            const int b = int(qBlue(p) + (RSColorBlue(c) - qBlue(p)) * g);
            d[x] = qPremultiply(qRgba(r, gg, b, qAlpha(p)));
        }
    }
}

// Softens the alpha within n pixels of the picture's edges.
void Feather(QImage& img, int n)
{
    const int w = img.width(), h = img.height();
    if (n < 1) return;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int dist = std::min({x, y, w - 1 - x, h - 1 - y});
            if (dist >= n) continue;
            const double f = double(dist + 1) / (n + 1);
            const QRgb p = d[x];
            d[x] = qRgba(int(qRed(p) * f), int(qGreen(p) * f), int(qBlue(p) * f), int(qAlpha(p) * f));
        }
    }
}

// A frame of width d lying inside the picture's edges.
void FrameInside(QImage& img, int d, TColor color)
{
    const int w = img.width(), h = img.height();
    if (d < 1) return;
    const TColor c = RSResolveColor(color);
    const QRgb px = qRgba(RSColorRed(c), RSColorGreen(c), RSColorBlue(c), 255);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            if (x < d || y < d || x >= w - d || y >= h - d) row[x] = px;
    }
}

void FrameOnto(TRSBitmap& dest, const TRSRect& r, int d, TColor color, const TRSRect& clip)
{
    if (d < 1 || r.IsEmpty()) return;
    QImage ring = NewImage(r.Width(), r.Height());
    if (ring.isNull()) return;
    FrameInside(ring, d, color);
    ComposeOnto(dest, ring, r.Left, r.Top, 1.0, clip);
}

TRSFont Scaled(const TRSFont& f, double s)
{
    TRSFont g = f;
    const double h = std::fabs(double(f.Height)) * s;
    const int32_t hh = std::max(1, int32_t(std::nearbyint(std::min(h, 10000.0))));
    g.Height = f.Height < 0 ? -hh : hh;
    return g;
}

// Text lines broken to fit a width (at spaces; long words stay whole).
std::vector<std::string> WrapLines(const std::string& text, const QFontMetricsF& fm, double width, bool wrap)
{
    std::vector<std::string> out;
    for (const std::string& line : RSSplitLines(text)) {
        if (!wrap || width <= 0 || fm.horizontalAdvance(QS(line)) <= width) {
            out.push_back(line);
            continue;
        }
        std::string cur;
        size_t i = 0;
        while (i <= line.size()) {
            size_t sp = line.find(' ', i);
            if (sp == std::string::npos) sp = line.size();
            const std::string word = line.substr(i, sp - i);
            const std::string trial = cur.empty() ? word : cur + " " + word;
            if (!cur.empty() && fm.horizontalAdvance(QS(trial)) > width) {
                out.push_back(cur);
                cur = word;
            } else
                cur = trial;
            i = sp + 1;
        }
        out.push_back(cur);
    }
    return out;
}

} // namespace

TRSDPoint RSLayerTextSize(const TRSFont& font, const std::string& text)
{
    const QFontMetricsF fm(RSQFont(font));
    double w = 0;
    const std::vector<std::string> lines = RSSplitLines(text);
    for (const std::string& l : lines) w = std::max(w, fm.horizontalAdvance(QS(l)));
    return {w, fm.lineSpacing() * double(lines.size() - 1) + fm.height()};
}

// Drawing of the kinds into premultiplied images, shared by the layer
// operations below.
struct TRSLayerPainter {
    // The vector content at w x h.
    static void Draw(TRSLayer& l, QImage& img);
    static QImage Render(TRSLayer& l, int w, int h, bool supersample);
    static double BorderScale(const TRSLayer& l, double s) { return l.SizingFlags() & rslsfFixedBorder ? 1.0 : s; }
    static void SetupFill(TRSLayer& l, TRSCanvas& c, double x, double y, double w, double h);
    static void SetupBorder(TRSLayer& l, TRSCanvas& c, double width, uint8_t join = rsljMiter);
    static void DrawShape(TRSShapeLayer& l, TRSCanvas& c, int w, int h);
    static void DrawLine(TRSLineLayer& l, TRSCanvas& c, int w, int h);
    static void DrawPolyline(TRSPolylineLayer& l, TRSCanvas& c, int w, int h);
    static void DrawTextLayer(TRSTextLayer& l, TRSCanvas& c, int w, int h);
    static void DrawAngle(TRSAngleLayer& l, TRSCanvas& c, int w, int h);
    static void DrawFrame(TRSCanvas& c, uint8_t shape, double x, double y, double w, double h);
    static void SetupTextStyling(const TRSLayer& l, TRSCanvas& c, double s);
};

// The text outline follows the zoom like the layer's border, so that a layer
// painted at 300 % looks like its 100 % picture enlarged.
void TRSLayerPainter::SetupTextStyling(const TRSLayer& l, TRSCanvas& c, double s)
{
    c.TextStyling().Assign(l.TextStyling());
    const int32_t bw = l.TextStyling().BorderWidth();
    if (bw >= 1)
        c.TextStyling().SetBorderWidth(
            std::max<int32_t>(1, int32_t(std::lround(std::min(bw * BorderScale(l, s), 1e6)))));
}

void TRSLayerPainter::SetupFill(TRSLayer& l, TRSCanvas& c, double x, double y, double w, double h)
{
    TRSBrush& b = c.Brush();
    const uint8_t alpha = uint8_t(std::lround(255 * std::clamp(l.FillOpacity(), 0.0, 1.0)));
    b.SetStyle(l.FillColor() == clNone ? bsClear : bsSolid);
    b.SetColor(l.FillColor());
    b.SetTransparency(alpha);
    if (l.FillColor2() != clNone && l.FillGradient() != gpgNone && l.FillGradient() < RSGradientDirectionCount &&
        l.FillColor() != clNone) {
        b.SetColor2(l.FillColor2());
        b.SetTransparency2(alpha);
        QPointF s, e;
        RSGradientPoints(TRSGDIPlusGradient(l.FillGradient()), x, y, w, h, s, e);
        b.SetGradientPoints(s, e);
    } else
        b.ClearGradient();
}

void TRSLayerPainter::SetupBorder(TRSLayer& l, TRSCanvas& c, double width, uint8_t join)
{
    TRSPen& p = c.Pen();
    p.SetColor(l.BorderColor());
    p.SetWidth(float(width));
    p.SetStyle(l.BorderColor() == clNone || width <= 0 ? psClear : psSolid);
    p.SetTransparency(255);
    p.SetLineJoin(join);
}

void TRSLayerPainter::DrawFrame(TRSCanvas& c, uint8_t shape, double x, double y, double w, double h)
{
    QPainterPath path;
    switch (shape) {
    case rslbNone:
        return;
    case rslbEllipse:
        path.addEllipse(QRectF(x, y, w, h));
        break;
    case rslbRoundRect:
        path.addRoundedRect(QRectF(x, y, w, h), std::min(w, h) / 5, std::min(w, h) / 5);
        break;
    case rslbBevelRect: {
        const double k = std::min(w, h) / 6;
        path.moveTo(x + k, y);
        path.lineTo(x + w - k, y);
        path.lineTo(x + w, y + k);
        path.lineTo(x + w, y + h - k);
        path.lineTo(x + w - k, y + h);
        path.lineTo(x + k, y + h);
        path.lineTo(x, y + h - k);
        path.lineTo(x, y + k);
        path.closeSubpath();
        break;
    }
    default:
        path.addRect(QRectF(x, y, w, h));
        break;
    }
    c.DrawPath(path);
}

void TRSLayerPainter::DrawShape(TRSShapeLayer& l, TRSCanvas& c, int w, int h)
{
    const double sx = w / std::max(l.Width(), 1.0), sy = h / std::max(l.Height(), 1.0);
    const double bw = l.BorderColor() == clNone ? 0 : std::max(0, l.BorderWidth()) * BorderScale(l, (sx + sy) / 2);
    // The outline stays inside the picture: pixel centres run from 0 to w - 1,
    // pixel edges from -0.5 to w - 0.5.
    const double x = -0.5 + bw / 2, y = -0.5 + bw / 2, ww = std::max(w - bw, 0.0), hh = std::max(h - bw, 0.0);
    SetupFill(l, c, x, y, ww, hh);
    SetupBorder(l, c, bw);
    QPainterPath path;
    if (l.Shape() == rssEllipse)
        path.addEllipse(QRectF(x, y, ww, hh));
    else if (l.Shape() == rssRectangle)
        path.addRect(QRectF(x, y, ww, hh));
    else {
        const std::vector<TRSDPoint> p = RSShapePolygon(l.Shape(), l.ShapeModifier(), x, y, ww, hh);
        if (p.empty()) return;
        path.moveTo(p[0].X, p[0].Y);
        for (size_t i = 1; i < p.size(); ++i) path.lineTo(p[i].X, p[i].Y);
        path.closeSubpath();
    }
    c.DrawPath(path);
}

void TRSLayerPainter::DrawLine(TRSLineLayer& l, TRSCanvas& c, int w, int h)
{
    const double sx = w / std::max(l.Width(), 1.0), sy = h / std::max(l.Height(), 1.0), s = (sx + sy) / 2;
    auto local = [&](TRSDPoint p) {
        return QPointF((p.X - l.PosX()) * sx - 0.5 + sx / 2, (p.Y - l.PosY()) * sy - 0.5 + sy / 2);
    };
    const QPointF a = local(l.StartPoint()), b = local(l.EndPoint());
    const double lw = std::max(0, l.LineWidth()) * BorderScale(l, s);
    TRSPen& pen = c.Pen();
    pen.SetColor(l.LineColor());
    pen.SetWidth(float(lw));
    pen.SetStyle(l.LineColor() == clNone || lw <= 0 ? psClear : psSolid);
    pen.SetStartCap(rslcRound);
    QPainterPath path;
    path.moveTo(a);
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    if (l.LineCurve() != 0 && len > 0) {
        const QPointF n(-d.y() / len, d.x() / len);
        path.quadTo((a + b) / 2 + n * (l.LineCurve() * len), b);
    } else
        path.lineTo(b);
    c.Brush().SetStyle(bsClear);
    c.DrawPath(path, false, true);

    // End shapes, filled with the line's fill colour and outlined in its colour.
    const double size = std::max(0, l.LineShapeSize()) * s;
    auto endShape = [&](uint8_t shape, QPointF tip, QPointF from) {
        if (shape == rsesNone || size <= 0) return;
        QPointF dir = tip - from;
        const double dl = std::hypot(dir.x(), dir.y());
        dir = dl > 0 ? dir / dl : QPointF(1, 0);
        const QPointF n(-dir.y(), dir.x());
        QPainterPath p;
        switch (shape) {
        case rsesArrow:
        case rsesOpenArrow:
            p.moveTo(tip);
            p.lineTo(tip - dir * size + n * (size / 2));
            if (shape == rsesArrow)
                p.lineTo(tip - dir * size - n * (size / 2));
            else {
                p.moveTo(tip);
                p.lineTo(tip - dir * size - n * (size / 2));
            }
            break;
        case rsesCircle:
            p.addEllipse(tip, size / 2, size / 2);
            break;
        case rsesSquare:
            p.addRect(QRectF(tip.x() - size / 2, tip.y() - size / 2, size, size));
            break;
        case rsesDiamond:
            p.moveTo(tip + dir * (size / 2));
            p.lineTo(tip + n * (size / 2));
            p.lineTo(tip - dir * (size / 2));
            p.lineTo(tip - n * (size / 2));
            break;
        default:
            return;
        }
        if (shape != rsesOpenArrow) p.closeSubpath();
        c.Brush().SetStyle(l.LineFillColor() == clNone || shape == rsesOpenArrow ? bsClear : bsSolid);
        c.Brush().SetColor(l.LineFillColor());
        c.Brush().SetTransparency(255);
        c.Brush().ClearGradient();
        c.DrawPath(p, shape != rsesOpenArrow, true);
    };
    endShape(l.LineStartShape(), a, b);
    endShape(l.LineEndShape(), b, a);

    // The label in its frame, placed along and across the line.
    if (!l.LabelText().empty() && l.Font()) {
        const TRSFont font = Scaled(*l.Font(), sy);
        const TRSDPoint sz = RSLayerTextSize(font, l.LabelText());
        const double mw = sz.X + 2 * l.HorzMargin() * sx, mh = sz.Y + 2 * l.VertMargin() * sy;
        const TRSDPoint bsz = RSLayerTextSize(*l.Font(), l.LabelText());
        const QPointF m = local(l.LabelCenter(bsz.X + 2 * l.HorzMargin(), bsz.Y + 2 * l.VertMargin()));
        SetupFill(l, c, m.x() - mw / 2, m.y() - mh / 2, mw, mh);
        TRSPen& p = c.Pen();
        const double fw = std::max(0, l.LabelWidth()) * BorderScale(l, s);
        p.SetColor(l.LabelColor());
        p.SetWidth(float(fw));
        p.SetStyle(l.LabelColor() == clNone || fw <= 0 ? psClear : psSolid);
        DrawFrame(c, l.BorderShape(), m.x() - mw / 2, m.y() - mh / 2, mw, mh);
        c.Font() = font;
        SetupTextStyling(l, c, s);
        c.DrawText(l.LabelText(), m.x() - sz.X / 2 + 0.5, m.y() - sz.Y / 2 + 0.5);
    }
}

void TRSLayerPainter::DrawPolyline(TRSPolylineLayer& l, TRSCanvas& c, int w, int h)
{
    if (l.PointCount() < 2) return;
    const double sx = w / std::max(l.Width(), 1.0), sy = h / std::max(l.Height(), 1.0);
    const double bw = l.BorderColor() == clNone ? 0 : std::max(0, l.BorderWidth()) * BorderScale(l, (sx + sy) / 2);
    // Thousandths map onto the picture from edge to edge (-0.5 .. w - 0.5 in
    // pixel-centre coordinates, which scales exactly when supersampled),
    // pulled in by half the border so that the outline stays inside.
    const double inset = bw / 2;
    std::vector<TRSDPoint> pts;
    for (const TRSDPoint& p : l.Points())
        pts.push_back({-0.5 + inset + p.X / 1000.0 * std::max(w - 2 * inset, 0.0),
            -0.5 + inset + p.Y / 1000.0 * std::max(h - 2 * inset, 0.0)});
    SetupBorder(l, c, bw, rsljRound);
    if (l.PolylineClosed()) {
        SetupFill(l, c, -0.5, -0.5, w, h);
        c.Polygon(pts);
    } else
        c.Polyline(pts);
}

void TRSLayerPainter::DrawTextLayer(TRSTextLayer& l, TRSCanvas& c, int w, int h)
{
    const double sx = w / std::max(l.Width(), 1.0), sy = h / std::max(l.Height(), 1.0), s = (sx + sy) / 2;
    const double bw = l.BorderColor() == clNone ? 0 : std::max(0, l.BorderWidth()) * BorderScale(l, s);
    const double fx = -0.5 + bw / 2, fy = -0.5 + bw / 2, fw = std::max(w - bw, 0.0), fh = std::max(h - bw, 0.0);
    SetupFill(l, c, fx, fy, fw, fh);
    SetupBorder(l, c, bw);
    if (l.BorderShape() != rslbNone && (l.FillColor() != clNone || bw > 0)) {
        if (l.BorderRotate() != 0) {
            c.Translate(w / 2.0, h / 2.0);
            c.Rotate(-l.BorderRotate());
            c.Translate(-w / 2.0, -h / 2.0);
        }
        DrawFrame(c, l.BorderShape(), fx, fy, fw, fh);
        c.ResetTransform();
    }
    if (!l.Font() || l.Text().empty()) return;
    const TRSFont font = Scaled(*l.Font(), sy);
    const QFontMetricsF fm(RSQFont(font));
    const double mx = l.HorzMargin() * sx + bw, my = l.VertMargin() * sy + bw;
    const double areaW = w - 2 * mx, areaH = h - 2 * my;
    const std::vector<std::string> lines = WrapLines(l.Text(), fm, areaW, l.WordWrap());
    const double textH = fm.lineSpacing() * double(lines.size() - 1) + fm.height();
    double y = my + l.TextOffsetY() * sy;
    if (l.TextLayout() == 1)
        y += (areaH - textH) / 2;
    else if (l.TextLayout() == 2)
        y += areaH - textH;
    c.Font() = font;
    SetupTextStyling(l, c, s);
    for (const std::string& line : lines) {
        const double lw = fm.horizontalAdvance(QS(line));
        double x = mx + l.TextOffsetX() * sx;
        if (l.TextAlignment() == 1)
            x += areaW - lw;
        else if (l.TextAlignment() == 2)
            x += (areaW - lw) / 2;
        c.DrawText(line, x, y);
        y += fm.lineSpacing();
    }
}

void TRSLayerPainter::DrawAngle(TRSAngleLayer& l, TRSCanvas& c, int w, int h)
{
    const double sx = w / std::max(l.Width(), 1.0), sy = h / std::max(l.Height(), 1.0), s = (sx + sy) / 2;
    auto local = [&](TRSPoint p) {
        return QPointF((p.X - l.PosX()) * sx - 0.5 + sx / 2, (p.Y - l.PosY()) * sy - 0.5 + sy / 2);
    };
    const QPointF a = local(l.AnglePoints()[0]), v = local(l.AnglePoints()[1]), b = local(l.AnglePoints()[2]);
    const double bw = std::max(1, l.BorderWidth()) * BorderScale(l, s);
    SetupBorder(l, c, bw, rsljRound);
    c.Pen().SetStartCap(rslcRound);
    QPainterPath arms;
    arms.moveTo(a);
    arms.lineTo(v);
    arms.lineTo(b);
    c.DrawPath(arms, false, true);
    // The arc between the arms at a third of the shorter arm.
    const double la = std::hypot(a.x() - v.x(), a.y() - v.y()), lb = std::hypot(b.x() - v.x(), b.y() - v.y());
    const double r = std::clamp(std::min(la, lb) / 3, 2.0, 60.0 * s);
    const double a1 = std::atan2(-(a.y() - v.y()), a.x() - v.x()) * 180 / Pi;
    const double a2 = std::atan2(-(b.y() - v.y()), b.x() - v.x()) * 180 / Pi;
    double sweep = std::fmod(a2 - a1, 360.0);
    if (sweep < 0) sweep += 360;
    if (l.AngleMode() != 1 && sweep > 180) sweep -= 360;
    QPainterPath arc;
    const QRectF box(v.x() - r, v.y() - r, 2 * r, 2 * r);
    arc.arcMoveTo(box, a1);
    arc.arcTo(box, a1, sweep);
    c.DrawPath(arc, false, true);
    if (l.Font()) {
        const TRSFont font = Scaled(*l.Font(), sy);
        const std::string caption = l.LabelCaption();
        const TRSDPoint sz = RSLayerTextSize(font, caption);
        const double mid = (a1 + sweep / 2) * Pi / 180;
        const double dist = r + std::hypot(sz.X, sz.Y) / 2 + 2;
        const QPointF centre = v + QPointF(std::cos(mid) * dist, -std::sin(mid) * dist);
        c.Font() = font;
        SetupTextStyling(l, c, s);
        c.DrawText(caption, centre.x() - sz.X / 2 + 0.5, centre.y() - sz.Y / 2 + 0.5);
    }
}

void TRSLayerPainter::Draw(TRSLayer& l, QImage& img)
{
    TRSCanvas c(img, true, true);
    const int w = img.width(), h = img.height();
    switch (l.Kind()) {
    case rslkShape:
        DrawShape(static_cast<TRSShapeLayer&>(l), c, w, h);
        break;
    case rslkLine:
        DrawLine(static_cast<TRSLineLayer&>(l), c, w, h);
        break;
    case rslkPolyline:
        DrawPolyline(static_cast<TRSPolylineLayer&>(l), c, w, h);
        break;
    case rslkText:
        DrawTextLayer(static_cast<TRSTextLayer&>(l), c, w, h);
        break;
    case rslkAngle:
        DrawAngle(static_cast<TRSAngleLayer&>(l), c, w, h);
        break;
    case rslkImage:
        break;
    }
}

QImage TRSLayerPainter::Render(TRSLayer& l, int w, int h, bool supersample)
{
    if (l.Kind() == rslkImage) {
        TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
        if (!b || b->Width() <= 0 || b->Height() <= 0) return QImage();
        return StretchNearest(*b, 0, 0, b->Width(), b->Height(), w, h);
    }
    if (supersample && int64_t(w) * h <= 999999) {
        QImage big = NewImage(2 * w, 2 * h);
        if (!big.isNull()) {
            Draw(l, big);
            return Halve(big, w, h);
        }
    }
    QImage img = NewImage(w, h);
    if (!img.isNull()) Draw(l, img);
    return img;
}

// ---------------------------------------------------------------- layer operations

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
        ImageToBitmap(img, dest);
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
        QImage img = BitmapToImage(*FCache);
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

#define RS_DRAW_VECTOR(Class)                                                                                          \
    void Class::DrawToBitmap(TRSBitmap& dest, int32_t width, int32_t height)                                           \
    {                                                                                                                  \
        const QImage img = TRSLayerPainter::Render(*this, width, height, false);                                       \
        if (img.isNull())                                                                                              \
            dest.FreeImage();                                                                                          \
        else                                                                                                           \
            ImageToBitmap(img, dest);                                                                                  \
    }
RS_DRAW_VECTOR(TRSShapeLayer)
RS_DRAW_VECTOR(TRSLineLayer)
RS_DRAW_VECTOR(TRSPolylineLayer)
RS_DRAW_VECTOR(TRSTextLayer)
RS_DRAW_VECTOR(TRSAngleLayer)

void TRSImageLayer::DrawToBitmap(TRSBitmap& dest, int32_t width, int32_t height)
{
    const QImage img = TRSLayerPainter::Render(*this, width, height, false);
    if (img.isNull())
        dest.FreeImage();
    else
        ImageToBitmap(img, dest);
}

namespace {

struct PaintPlan {
    TRSRect Dest; // drawn rectangle in back-buffer pixels
    TRSRect Clip;
    double Opacity = 1;
};

} // namespace

// Shared composing of every kind: drawn rectangle, working copy with the
// effects, rotation, cropping, composing.
void TRSLayer::PaintTo(TRSBitmap& dest, double zx, double zy, int32_t ox, int32_t oy)
{
    if (!FVisible || FIsMask || dest.IsEmpty() || !(zx > 0) || !(zy > 0)) return;
    // Drawn rectangle in view pixels.
    auto mapX = [&](double x) { return FOwner ? FOwner->BitmapToScreenX(x) : x * zx / 100.0; };
    auto mapY = [&](double y) { return FOwner ? FOwner->BitmapToScreenY(y) : y * zy / 100.0; };
    const int32_t left = Pix(mapX(PosX())), top = Pix(mapY(PosY()));
    int32_t w, h;
    if (FSizingFlags & rslsfViewSize)
        w = WidthInt(), h = HeightInt();
    else {
        w = int32_t(std::clamp<int64_t>(int64_t(Pix(mapX(PosX() + Width()))) - left, 0, 1 << 30));
        h = int32_t(std::clamp<int64_t>(int64_t(Pix(mapY(PosY() + Height()))) - top, 0, 1 << 30));
    }
    FDrawnRect = TRSRect{left, top, left + w, top + h};
    if (w <= 0 || h <= 0) return;

    const bool background = FOwner && FOwner->BackgroundLayer() == this;
    const TRSLayerFastDrawingEffects fast =
        FOwner && FOwner->LayerInteraction() ? RSGlobalSettings().LayerFastDrawingEffects() : 0;
    const bool shadow = FSoftShadow.Enabled && !background && !(fast & RSFastDrawingBit(rsfeNoSoftShadows));
    const bool glow = FInnerGlow.Enabled && !(fast & RSFastDrawingBit(rsfeNoSoftShadows));
    const bool feather = FAlphaEdgeFeathering >= 1 && !(fast & RSFastDrawingBit(rsfeNoFeathering));
    const bool rotates = FRotate != 0 && FKind != rslkLine && FKind != rslkAngle;
    TRSImageLayer* image = FKind == rslkImage ? static_cast<TRSImageLayer*>(this) : nullptr;
    const bool magnify = image && image->Magnifier().Enabled && image->Magnifier().Rate >= 1 && !background;
    const bool copy = FFlip != 2 || feather || shadow || glow || rotates || magnify || IsVector();

    TRSRect clip{0, 0, dest.Width(), dest.Height()};
    bool cropped = false;
    if ((FCropped || (FOwner && FOwner->CropAllLayers())) && FOwner && FOwner->BackgroundLayer() && !background) {
        const TRSLayer* bg = FOwner->BackgroundLayer();
        const int32_t bl = Pix(mapX(bg->PosX())) - ox;
        const int32_t bt = Pix(mapY(bg->PosY())) - oy;
        const int32_t br = Pix(mapX(bg->PosX() + bg->Width())) - ox;
        const int32_t bb = Pix(mapY(bg->PosY() + bg->Height())) - oy;
        clip = TRSRect{
            std::max(clip.Left, bl), std::max(clip.Top, bt), std::min(clip.Right, br), std::min(clip.Bottom, bb)};
        cropped = true;
    }
    const double f = FSizingFlags & rslsfViewSize ? 1.0 : (zx + zy) / 200.0;
    const bool frame = image && FBorderWidth >= 1 && FBorderColor != clNone;
    const int32_t frameWidth =
        frame ? (FSizingFlags & rslsfFixedBorder ? FBorderWidth : Pix(FBorderWidth * zx / 100.0)) : 0;
    const int32_t x0 = left - ox, y0 = top - oy;

    const bool useAlpha = !FOwner || FOwner->LayerUseAlpha();
    const TRSRect* crop = cropped ? &clip : nullptr;
    if (!copy) {
        // Straight from the picture into the back buffer.
        TRSBitmap* b = image ? image->Bitmap() : nullptr;
        if (!b || b->IsEmpty()) return;
        TResampleFilter filter = FOwner ? FOwner->LayerResampleFilter(*this) : TRSLayerOwner::DefaultFilter(*this);
        if (fast & RSFastDrawingBit(rsfeNoImageFilters)) filter = rfNone;
        RenderPicture(*b, dest, TRSRect{x0, y0, x0 + w, y0 + h}, TRSRect{0, 0, b->Width(), b->Height()}, crop,
            FTransparency, FOpacity, useAlpha, FOperation, filter);
        if (frame) FrameOnto(dest, TRSRect{x0, y0, x0 + w, y0 + h}, frameWidth, FBorderColor, clip);
        FRotatedCorners = {
            TRSPoint{left, top}, TRSPoint{left + w, top}, TRSPoint{left + w, top + h}, TRSPoint{left, top + h}};
        return;
    }

    // A vector layer whose look, size and effect set are unchanged reuses its
    // last composed picture.
    if (IsVector() && FPaintCache && !FPaintStale && FPaintW == w && FPaintH == h && FPaintFast == fast &&
        FPaintZoom == zx + zy) {
        const bool stretched = FPaintDW != FPaintCache->Width() || FPaintDH != FPaintCache->Height();
        RenderPicture(*FPaintCache, dest,
            TRSRect{x0 + FPaintDX, y0 + FPaintDY, x0 + FPaintDX + FPaintDW, y0 + FPaintDY + FPaintDH},
            TRSRect{0, 0, FPaintCache->Width(), FPaintCache->Height()}, crop, FTransparency, FOpacity, useAlpha,
            FOperation, stretched ? rfFastLinear : rfNone);
        return;
    }

    // A working copy larger than the render budget (a big layer at a high
    // zoom) is made at a reduced scale s and stretched back when composed, so
    // the layer still shows instead of being skipped.
    double s = 1;
    if (int64_t(w) * h > MaxRenderPixels) s = std::sqrt(double(ScaledRenderPixels) / (double(w) * double(h)));
    const int32_t rw = std::max(1, int32_t(w * s)), rh = std::max(1, int32_t(h * s));

    // The working copy at the destination size.
    QImage pic;
    if (magnify) {
        const TRSLayerMagnifier& m = image->Magnifier();
        const double aw = w / m.Rate, ah = h / m.Rate;
        const double cx = x0 + w / 2.0, cy = y0 + h / 2.0;
        if (m.Source == 1) {
            // What is already drawn below the layer.
            TRSBitmap area;
            const int ax = int(std::floor(cx - aw / 2)), ay = int(std::floor(cy - ah / 2));
            const int aww = std::max(1, int(std::lround(aw))), ahh = std::max(1, int(std::lround(ah)));
            pic = NewImage(rw, rh);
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
        } else if (FOwner && FOwner->BackgroundLayer() && FOwner->BackgroundLayer()->Kind() == rslkImage) {
            // Layer 0's picture under the layer's centre.
            TRSImageLayer* bg = static_cast<TRSImageLayer*>(FOwner->BackgroundLayer());
            TRSBitmap* bb = bg->Bitmap();
            const double bcx = PosX() + Width() / 2, bcy = PosY() + Height() / 2;
            const double bw = Width() / m.Rate, bh = Height() / m.Rate;
            const double px = (bcx - bw / 2 - bg->PosX()) * bb->Width() / std::max(bg->Width(), 1.0);
            const double py = (bcy - bh / 2 - bg->PosY()) * bb->Height() / std::max(bg->Height(), 1.0);
            const double pw = bw * bb->Width() / std::max(bg->Width(), 1.0),
                         ph = bh * bb->Height() / std::max(bg->Height(), 1.0);
            if (px >= 0 && py >= 0 && px + pw <= bb->Width() && py + ph <= bb->Height())
                pic = StretchNearest(*bb, int(px), int(py), std::max(1, int(pw)), std::max(1, int(ph)), rw, rh);
        }
        if (pic.isNull())
            pic = TRSLayerPainter::Render(*this, rw, rh, false);
        else if (m.Shape == 1) {
            QImage mask = NewImage(rw, rh);
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(0, 0, rw, rh));
            p.end();
            QPainter q(&pic);
            q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            q.drawImage(0, 0, mask);
        }
    } else {
        const bool supersample = FAntiAlias && !(fast & RSFastDrawingBit(rsfeNoAntialias));
        pic = TRSLayerPainter::Render(*this, rw, rh, supersample);
    }
    if (pic.isNull()) return;
    if (frame) FrameInside(pic, s < 1 ? std::max(1, int32_t(frameWidth * s)) : frameWidth, FBorderColor);
    if (FFlip == 0)
        pic = pic.mirrored(true, false);
    else if (FFlip == 1)
        pic = pic.mirrored(false, true);
    if (feather) Feather(pic, s < 1 ? std::max(1, int(FAlphaEdgeFeathering * s)) : FAlphaEdgeFeathering);
    const double fs = f * s;
    if (glow)
        ApplyInnerGlow(pic, int(FInnerGlow.Radius * fs), int(FInnerGlow.OffsetX * fs), int(FInnerGlow.OffsetY * fs),
            FInnerGlow.Intensity, FInnerGlow.ShadowColor);

    // Rotation about the rotation centre (the middle for vector kinds), which
    // stays where it was; positive angles turn counter-clockwise on screen.
    // rel is the working copy's top-left relative to (x0, y0), in its own pixels.
    QPointF rel(0, 0);
    if (rotates) {
        const double rcx = image ? std::trunc(rw * FRotateCenterX) : rw / 2.0;
        const double rcy = image ? std::trunc(rh * FRotateCenterY) : rh / 2.0;
        const QTransform t = QTransform().rotate(-FRotate);
        const QTransform tm = QImage::trueMatrix(t, rw, rh);
        const bool smooth = !(fast & RSFastDrawingBit(rsfeNoRotationFilter));
        QImage rotated = pic.transformed(t, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
        if (rotated.format() != QImage::Format_ARGB32_Premultiplied)
            rotated = rotated.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QPointF c(rcx, rcy), mc = tm.map(c);
        rel = QPointF(c.x() - mc.x(), c.y() - mc.y());
        const QPointF corners[4] = {{0, 0}, {double(rw), 0}, {double(rw), double(rh)}, {0, double(rh)}};
        for (int i = 0; i < 4; ++i) {
            const QPointF p = rel + tm.map(corners[i]);
            FRotatedCorners[size_t(i)] = {Pix(x0 + p.x() / s) + ox, Pix(y0 + p.y() / s) + oy};
        }
        pic = rotated;
    } else
        FRotatedCorners = {
            TRSPoint{left, top}, TRSPoint{left + w, top}, TRSPoint{left + w, top + h}, TRSPoint{left, top + h}};

    if (shadow) {
        QPoint shift;
        pic = ApplySoftShadow(pic, int(FSoftShadow.Radius * fs), int(FSoftShadow.OffsetX * fs),
            int(FSoftShadow.OffsetY * fs), FSoftShadow.Intensity, FSoftShadow.ShadowColor, shift);
        rel -= QPointF(shift);
    }
    auto work = std::make_unique<TRSBitmap>();
    ImageToBitmap(pic, *work);
    const int32_t px = x0 + int32_t(std::lround(rel.x() / s)), py = y0 + int32_t(std::lround(rel.y() / s));
    const int32_t dw = s < 1 ? int32_t(std::lround(pic.width() / s)) : pic.width();
    const int32_t dh = s < 1 ? int32_t(std::lround(pic.height() / s)) : pic.height();
    RenderPicture(*work, dest, TRSRect{px, py, px + dw, py + dh}, TRSRect{0, 0, pic.width(), pic.height()}, crop,
        FTransparency, FOpacity, useAlpha, FOperation, s < 1 ? rfFastLinear : rfNone);
    if (IsVector()) {
        FPaintCache = std::move(work);
        FPaintStale = false;
        FPaintW = w, FPaintH = h, FPaintFast = fast, FPaintZoom = zx + zy;
        FPaintDX = px - x0, FPaintDY = py - y0, FPaintDW = dw, FPaintDH = dh;
    }
}

void TRSImageLayer::PaintTo(TRSBitmap& dest, double zx, double zy, int32_t ox, int32_t oy)
{
    TRSLayer::PaintTo(dest, zx, zy, ox, oy);
}

// ---------------------------------------------------------------- SVG

namespace {

std::string XmlEscape(const std::string& t)
{
    std::string o;
    for (char c : t) {
        switch (c) {
        case '&':
            o += "&amp;";
            break;
        case '<':
            o += "&lt;";
            break;
        case '>':
            o += "&gt;";
            break;
        case '"':
            o += "&quot;";
            break;
        case '\'':
            o += "&apos;";
            break;
        default:
            if ((unsigned char)c >= 0x20 || c == '\t') o += c;
        }
    }
    return o;
}

std::string Num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", std::isfinite(v) ? v : 0.0);
    return b;
}

std::string SvgColor(TColor c)
{
    if (c == clNone) return "none";
    const TColor r = RSResolveColor(c);
    char b[8];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", RSColorRed(r), RSColorGreen(r), RSColorBlue(r));
    return b;
}

} // namespace

std::string TRSLayer::SVGElement()
{
    const double x = PosX(), y = PosY(), w = Width(), h = Height();
    // Attributes at their SVG defaults are left out.
    const double alpha = std::clamp(FTransparency, 0, 255) / 255.0 * std::clamp(FOpacity, 0.0, 1.0);
    std::string common = alpha < 1 ? " opacity=\"" + Num(alpha) + "\"" : std::string();
    if (!FVisible) common += " visibility=\"hidden\"";
    const bool turned = FRotate != 0 && FKind != rslkLine && FKind != rslkAngle;
    if (turned) {
        const double cx = x + w * (FKind == rslkImage ? FRotateCenterX : 0.5);
        const double cy = y + h * (FKind == rslkImage ? FRotateCenterY : 0.5);
        common += " transform=\"rotate(" + Num(-FRotate) + " " + Num(cx) + " " + Num(cy) + ")\"";
    }
    auto stroke = [&](TColor c, double width) {
        if (width <= 0 || c == clNone) return std::string(" stroke=\"none\"");
        return " stroke=\"" + SvgColor(c) + "\" stroke-width=\"" + Num(width) + "\"";
    };
    auto fill = [&]() {
        const double fo = std::clamp(FFillOpacity, 0.0, 1.0);
        return " fill=\"" + SvgColor(FFillColor) + "\"" +
            (fo < 1 ? " fill-opacity=\"" + Num(fo) + "\"" : std::string());
    };
    auto text = [&](const TRSFont& f, const std::string& t, double tx, double ty, const char* anchor) {
        const QFontMetricsF fm(RSQFont(f));
        std::string e = "<text x=\"" + Num(tx) + "\" y=\"" + Num(ty + fm.ascent()) + "\" font-family=\"" +
            XmlEscape(f.Name) + "\" font-size=\"" + Num(QFontInfo(RSQFont(f)).pixelSize()) + "px\" fill=\"" +
            SvgColor(f.Color) + "\" text-anchor=\"" + anchor + "\"";
        if (f.Style & fsBold) e += " font-weight=\"bold\"";
        if (f.Style & fsItalic) e += " font-style=\"italic\"";
        e += ">";
        const std::vector<std::string> lines = RSSplitLines(t);
        for (size_t i = 0; i < lines.size(); ++i)
            e += "<tspan x=\"" + Num(tx) + "\" dy=\"" + Num(i ? fm.lineSpacing() : 0) + "\">" + XmlEscape(lines[i]) +
                "</tspan>";
        return e + "</text>";
    };
    std::string el;
    switch (FKind) {
    case rslkImage: {
        TRSBitmap* b = static_cast<TRSImageLayer*>(this)->Bitmap();
        QByteArray png;
        if (b && !b->IsEmpty()) {
            QImage img = BitmapToImage(*b);
            if (!img.isNull()) {
                QBuffer buf(&png);
                buf.open(QIODevice::WriteOnly);
                img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
            }
        }
        el = "<image x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) +
            "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64," + png.toBase64().toStdString() + "\"" +
            common + "/>";
        break;
    }
    case rslkShape: {
        auto& l = static_cast<TRSShapeLayer&>(*this);
        const double bw = FBorderColor == clNone ? 0 : FBorderWidth;
        const double ix = x + bw / 2, iy = y + bw / 2, iw = std::max(w - bw, 0.0), ih = std::max(h - bw, 0.0);
        if (l.Shape() == rssRectangle)
            el = "<rect x=\"" + Num(ix) + "\" y=\"" + Num(iy) + "\" width=\"" + Num(iw) + "\" height=\"" + Num(ih) +
                "\"";
        else if (l.Shape() == rssEllipse)
            el = "<ellipse cx=\"" + Num(ix + iw / 2) + "\" cy=\"" + Num(iy + ih / 2) + "\" rx=\"" + Num(iw / 2) +
                "\" ry=\"" + Num(ih / 2) + "\"";
        else {
            el = "<polygon points=\"";
            for (const TRSDPoint& p : RSShapePolygon(l.Shape(), l.ShapeModifier(), ix, iy, iw, ih))
                el += Num(p.X) + "," + Num(p.Y) + " ";
            el += "\"";
        }
        el += fill() + stroke(FBorderColor, bw) + common + "/>";
        break;
    }
    case rslkLine: {
        auto& l = static_cast<TRSLineLayer&>(*this);
        const TRSDPoint a = l.StartPoint(), b = l.EndPoint();
        el = "<g" + common + "><path d=\"M " + Num(a.X) + " " + Num(a.Y);
        const double len = l.LineLength();
        if (l.LineCurve() != 0 && len > 0) {
            const double nx = -(b.Y - a.Y) / len, ny = (b.X - a.X) / len;
            el += " Q " + Num((a.X + b.X) / 2 + nx * l.LineCurve() * len) + " " +
                Num((a.Y + b.Y) / 2 + ny * l.LineCurve() * len);
        } else
            el += " L";
        el += " " + Num(b.X) + " " + Num(b.Y) + "\" fill=\"none\"" + stroke(l.LineColor(), l.LineWidth()) +
            " stroke-linecap=\"round\"/>";
        if (!l.LabelText().empty() && l.Font()) {
            const TRSDPoint sz = RSLayerTextSize(*l.Font(), l.LabelText());
            el += text(*l.Font(), l.LabelText(), (a.X + b.X) / 2, (a.Y + b.Y) / 2 - sz.Y / 2, "middle");
        }
        el += "</g>";
        break;
    }
    case rslkPolyline: {
        auto& l = static_cast<TRSPolylineLayer&>(*this);
        el = std::string(l.PolylineClosed() ? "<polygon" : "<polyline") + " points=\"";
        for (int i = 0; i < l.PointCount(); ++i) {
            const TRSDPoint p = l.BitmapPoint(i);
            el += Num(p.X) + "," + Num(p.Y) + " ";
        }
        el += "\"" + (l.PolylineClosed() ? fill() : std::string(" fill=\"none\"")) +
            stroke(FBorderColor, FBorderColor == clNone ? 0 : FBorderWidth) + " stroke-linejoin=\"round\"" + common +
            "/>";
        break;
    }
    case rslkText: {
        auto& l = static_cast<TRSTextLayer&>(*this);
        el = "<g" + common + ">";
        if (l.BorderShape() != rslbNone && (FFillColor != clNone || FBorderColor != clNone))
            el += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) + "\"" +
                fill() + stroke(FBorderColor, FBorderColor == clNone ? 0 : FBorderWidth) + "/>";
        if (l.Font()) {
            const char* anchor = l.TextAlignment() == 1 ? "end" : l.TextAlignment() == 2 ? "middle" : "start";
            const double m = l.HorzMargin();
            const double tx = l.TextAlignment() == 1 ? x + w - m : l.TextAlignment() == 2 ? x + w / 2 : x + m;
            el += text(*l.Font(), l.Text(), tx + l.TextOffsetX(), y + l.VertMargin() + l.TextOffsetY(), anchor);
        }
        el += "</g>";
        break;
    }
    case rslkAngle: {
        auto& l = static_cast<TRSAngleLayer&>(*this);
        const auto& p = l.AnglePoints();
        el = "<g" + common + "><polyline points=\"" + Num(p[0].X) + "," + Num(p[0].Y) + " " + Num(p[1].X) + "," +
            Num(p[1].Y) + " " + Num(p[2].X) + "," + Num(p[2].Y) + "\" fill=\"none\"" +
            stroke(FBorderColor, std::max(1, FBorderWidth)) + "/>";
        if (l.Font()) el += text(*l.Font(), l.LabelCaption(), p[1].X + 4, p[1].Y + 4, "start");
        el += "</g>";
        break;
    }
    }
    if (!FURL.empty()) el = "<a href=\"" + XmlEscape(FURL) + "\">" + el + "</a>";
    return el;
}
