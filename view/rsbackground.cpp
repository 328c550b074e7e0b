/*
 * Paints the backdrop of a view into a QImage: first the fill of the chosen style, then for two
 * styles a shadow beside the picture, then the wallpaper on top. RSDrawBackgroundStyle fixes that
 * order and first cuts the region to the image, which the pixel-level shadow code relies on.
 * FillStyle works through a QPainter, whereas the shadows change pixels directly once that painter
 * is gone. The soft shadow and RSBlurImage share one box blur on planes of floats.
 */
#include "view/rsbackground.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QApplication>

#include <algorithm>
#include <cmath>
#include <vector>

#include "layers/rscanvas.h"

namespace {

QColor Q(TColor c)
{
    return RSToQColor(c);
}

// Averages 2r + 1 samples along one axis at a cost per sample that does not grow with r, since
// each step adds one sample and drops another. Beyond an end the edge value repeats, so borders do
// not fade to zero.
void BoxPass(std::vector<float>& v, int w, int h, int r, bool horizontal)
{
    if (r < 1) return;
    std::vector<float> line(size_t(horizontal ? w : h));
    const int n = horizontal ? w : h, m = horizontal ? h : w;
    for (int j = 0; j < m; ++j) {
        auto at = [&](int i) -> float& { return horizontal ? v[size_t(j) * w + i] : v[size_t(i) * w + j]; };
        double sum = 0;
        // running window sum with clamped edges
        for (int i = -r; i <= r; ++i) sum += at(std::clamp(i, 0, n - 1));
        for (int i = 0; i < n; ++i) {
            // Results wait in line because the window still has to subtract original samples up to
            // r places back; writing into v at once would mix blurred values into the sum.
            line[size_t(i)] = float(sum / (2 * r + 1));
            sum += at(std::clamp(i + r + 1, 0, n - 1)) - at(std::clamp(i - r, 0, n - 1));
        }
        for (int i = 0; i < n; ++i) at(i) = line[size_t(i)];
    }
}

void BlurPlane(std::vector<float>& v, int w, int h, double radius)
{
    // Three box passes approximate a Gaussian of standard deviation radius / 2.
    const double sigma = std::max(radius / 2.0, 0.5);
    // The box width 2r + 1 is chosen so that three passes add up to the wanted variance. Radius 10
    // gives sigma 5, sqrt(101) / 2 = 5.02 and r = 5; radius 2.5 gives 1.35 and r = 1. Even a zero
    // radius blurs with r = 1.
    const int r = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
    for (int k = 0; k < 3; ++k) {
        BoxPass(v, w, h, r, true);
        BoxPass(v, w, h, r, false);
    }
}

void FillChessboard(QPainter& p, const QRect& r, int size, const QColor& first, const QColor& second)
{
    // A size of zero or less would keep the loops below from advancing.
    size = std::max(size, 1);
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
    for (int y = r.top(), row = 0; y <= r.bottom(); y += size, ++row)
        for (int x = r.left(), col = 0; x <= r.right(); x += size, ++col)
            p.fillRect(QRect(x, y, size, size), ((row + col) & 1) ? second : first);
    p.restore();
}

void DarkenPixel(QImage& img, int x, int y, double f, const QRect& clip)
{
    if (!clip.contains(x, y)) return;
    QRgb c = img.pixel(x, y);
    // The products are truncated and qRgb sets alpha to 255, so a touched pixel becomes opaque.
    img.setPixel(x, y, qRgb(int(qRed(c) * f), int(qGreen(c) * f), int(qBlue(c) * f)));
}

} // namespace

double RSCropShadowFactor(int k)
{
    // k = 0 gives t = 3 and exp(-1.6), about 0.20; k = 5 gives t = 0.5 and about 0.87, so the
    // shadow fades outwards.
    const double t = (6 - k) / 2.0;
    return std::exp(-0.1 - t * t / 6.0);
}

TColor RSBackgroundSecondColor(TColor c1, TColor color2)
{
    if (color2 != clNone) return RSColorToRGB(color2);
    // This has to come before the system colour test, or clBtnFace would get the grey meant for
    // the others.
    if (c1 == clBtnFace) return clWhite;
    if (RSIsSystemColor(c1)) return RSRGBToColor(0xEE, 0xEE, 0xEE);
    const TColor c = RSColorToRGB(c1);
    return RSRGBToColor(uint8_t(255 - RSColorRed(c)), uint8_t(255 - RSColorGreen(c)), uint8_t(255 - RSColorBlue(c)));
}

QImage RSBlurImage(const QImage& image, double radius)
{
    if (image.isNull()) return image;
    QImage src = image.convertToFormat(QImage::Format_ARGB32);
    const int w = src.width(), h = src.height();
    std::vector<float> ch[4];
    for (auto& c : ch) c.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            ch[0][i] = qRed(s[x]), ch[1][i] = qGreen(s[x]), ch[2][i] = qBlue(s[x]), ch[3][i] = qAlpha(s[x]);
        }
    }
    for (auto& c : ch) BlurPlane(c, w, h, radius);
    for (int y = 0; y < h; ++y) {
        // The non-const scanLine detaches src if it still shares pixels with the caller's image,
        // so the input stays unchanged.
        QRgb* d = reinterpret_cast<QRgb*>(src.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            auto b = [&](int k) { return std::clamp(int(std::lround(ch[k][i])), 0, 255); };
            d[x] = qRgba(b(0), b(1), b(2), b(3));
        }
    }
    return src.convertToFormat(image.format());
}

namespace {

void FillHatch(QPainter& p, const QRect& region, const TRSBackgroundParams& bp)
{
    static const Qt::BrushStyle kinds[] = {
        Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern, Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    // The table is indexed by the distance from rsbsHorizontal, so it must follow the enum's order
    // of hatch styles, and other styles must not get here.
    const Qt::BrushStyle s = kinds[bp.Style - rsbsHorizontal];
    // Background changes its role here: with a second colour it is the ground, without one it is
    // the colour of the hatch lines.
    if (bp.BackgroundColor2 != clNone) {
        p.fillRect(region, Q(bp.Background));
        p.fillRect(region, QBrush(Q(bp.BackgroundColor2), s));
    } else {
        // the device background under the hatch is white
        p.fillRect(region, Qt::white);
        p.fillRect(region, QBrush(Q(bp.Background), s));
    }
}

// A sunken frame two pixels outside the picture.
void DrawCroppedFrame(QPainter& p, const QRect& imageRect)
{
    const QRect e = imageRect.adjusted(-2, -2, 2, 2);
    const QPalette pal = QApplication::palette();
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(e.topLeft(), e.topRight());
    p.drawLine(e.topLeft(), e.bottomLeft());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(e.bottomLeft(), e.bottomRight());
    p.drawLine(e.topRight(), e.bottomRight());
    p.setPen(pal.color(QPalette::Shadow));
    const QRect in = e.adjusted(1, 1, -1, -1);
    p.drawLine(in.topLeft(), in.topRight());
    p.drawLine(in.topLeft(), in.bottomLeft());
}

void FillGradient(QPainter& p, const QRect& region, const TRSBackgroundParams& bp)
{
    QPointF a, b;
    RSGradientPoints(bp.GradientDir == gpgNone ? gpgVertical : bp.GradientDir, region.x(), region.y(), region.width(),
        region.height(), a, b);
    QLinearGradient g(a, b);
    g.setColorAt(0, Q(bp.Background));
    g.setColorAt(1, Q(bp.GradientEndColor));
    // With ReflectSpread the ramp runs back to the first colour beyond its end point instead of
    // holding the last one.
    if (bp.GradientDir == gpgHorzCenter || bp.GradientDir == gpgVertCenter || bp.GradientDir == gpgDiagCenter ||
        bp.GradientDir == gpgDiagCenter2)
        g.setSpread(QGradient::ReflectSpread);
    p.fillRect(region, g);
}

// A grey surround, the picture framed in black over a chessboard.
void FillPhotoLike(QPainter& p, const QRect& region, const TRSBackgroundParams& bp, const QRect& imageRect, bool shown)
{
    TColor c = bp.Background;
    // The replacement also feeds the chessboard: without a second colour its squares alternate
    // between B0B0B0 and the inverse, 4F4F4F (255 - 176 = 79).
    if (RSColorToRGB(c) == clBlack || c == clNone || c == clBtnFace) c = RSRGBToColor(0xB0, 0xB0, 0xB0);
    p.fillRect(region, Q(c));
    if (!shown) return;
    p.setPen(Qt::black);
    p.drawRect(imageRect.adjusted(-1, -1, 0, 0));
    const QColor pc1 = Q(c), pc2 = Q(RSBackgroundSecondColor(c, bp.BackgroundColor2));
    FillChessboard(p, imageRect, bp.ChessboardSize, pc2, pc1);
}

// What the style paints over the whole region; the shadows follow.
void FillStyle(QImage& image, const QRect& region, const TRSBackgroundParams& bp, const QRect& imageRect, bool shown)
{
    const QColor q1 = Q(bp.Background), q2 = Q(RSBackgroundSecondColor(bp.Background, bp.BackgroundColor2));
    QPainter p(&image);
    p.setClipRect(region);
    switch (bp.Style) {
    case rsbsSolid:
    case rsbsCropShadow:
    case rsbsSoftShadow:
        p.fillRect(region, q1);
        break;
    case rsbsHorizontal:
    case rsbsVertical:
    case rsbsFDiagonal:
    case rsbsBDiagonal:
    case rsbsCross:
    case rsbsDiagCross:
        FillHatch(p, region, bp);
        break;
    case rsbsChessboard:
        FillChessboard(p, region, bp.ChessboardSize, q2, q1);
        break;
    case rsbsDiagonals:
        p.fillRect(region, q1);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(q2, 1));
        // QRect's right and bottom are the last pixels inside, hence the + 1 to reach the outer
        // corners.
        p.drawLine(QPointF(region.left(), region.top()), QPointF(region.right() + 1, region.bottom() + 1));
        p.drawLine(QPointF(region.right() + 1, region.top()), QPointF(region.left(), region.bottom() + 1));
        break;
    case rsbsCropped:
        p.fillRect(region, Q(clBtnFace));
        if (shown) DrawCroppedFrame(p, imageRect);
        break;
    case rsbsGradient:
        FillGradient(p, region, bp);
        break;
    case rsbsPhotoLike:
        FillPhotoLike(p, region, bp, imageRect, shown);
        break;
    case rsbsBlurredImage:
        p.fillRect(region, q1);
        if (bp.Blurred && !bp.Blurred->isNull()) p.drawImage(0, 0, *bp.Blurred);
        break;
    }
}

// A 6-pixel strip right of and below the picture, darker near it, the outer
// corner rounded off.
void DrawCropShadow(QImage& image, const QRect& region, const QRect& imageRect)
{
    const int L = imageRect.left(), T = imageRect.top(), R = imageRect.right() + 1, B = imageRect.bottom() + 1;
    for (int k = 0; k < 6; ++k) {
        const double f = RSCropShadowFactor(k);
        // In the corner the column stops above the diagonal and the row stops left of it, so no
        // pixel is darkened twice.
        for (int y = T + 6; y < B + k; ++y) DarkenPixel(image, R + k, y, f, region);
        for (int x = L + 6; x < R + k; ++x) DarkenPixel(image, x, B + k, f, region);
    }
}

// A blurred shadow falling right of and below the picture.
void DrawSoftShadow(QImage& image, const QRect& region, const QRect& imageRect)
{
    const int mw = imageRect.width() + 11, mh = imageRect.height() + 11;
    std::vector<float> m(size_t(mw) * mh, 0.f);
    // The solid block runs from 2 pixels inside the picture's left edge to 4 beyond its right one,
    // and likewise vertically. The zero margin around it is wider than the 3 pixels this blur
    // spreads, so clamping at the mask's edge brings nothing in.
    for (int y = 5; y < std::min(mh, imageRect.height() + 7); ++y)
        for (int x = 5; x < std::min(mw, imageRect.width() + 7); ++x) m[size_t(y) * mw + x] = 255.f;
    BlurPlane(m, mw, mh, 2.5);
    // mask (0, 0) lies 3 pixels up-left of the picture: the shadow falls right and down
    const int ox = imageRect.left() - 3, oy = imageRect.top() - 3;
    const QRect near = imageRect.adjusted(-5, -5, 5, 5).intersected(region);
    for (int y = near.top(); y <= near.bottom(); ++y)
        for (int x = near.left(); x <= near.right(); ++x) {
            if (imageRect.contains(x, y)) continue;
            const int mx = x - ox, my = y - oy;
            if (mx < 0 || my < 0 || mx >= mw || my >= mh) continue;
            // A full mask value gives black, zero leaves the colour alone. Halfway down a large
            // picture's right side, the first pixel outside gets a factor of about 0 and the fifth
            // about 0.63.
            DarkenPixel(image, x, y, 1.0 - m[size_t(my) * mw + mx] / 255.0, region);
        }
}

void DrawWallpaper(QImage& image, const QRect& region, const TRSBackgroundParams& bp)
{
    QPainter p(&image);
    p.setClipRect(region);
    switch (bp.WallpaperStyle) {
    case rswoNormal:
        p.drawImage(0, 0, bp.Wallpaper);
        break;
    case rswoStretch:
        p.drawImage(QRect(0, 0, region.width(), region.height()), bp.Wallpaper);
        break;
    case rswoTile:
        // Tiling starts at the image's origin and reaches to the region's far corner, so the
        // pattern does not shift when the region starts elsewhere.
        p.drawTiledPixmap(QRect(0, 0, region.right() + 1, region.bottom() + 1), QPixmap::fromImage(bp.Wallpaper));
        break;
    }
}

} // namespace

void RSDrawBackgroundStyle(QImage& image, const QRect& regionIn, const TRSBackgroundParams& bp, const QRect& imageRect)
{
    const QRect region = regionIn.intersected(image.rect());
    if (region.isEmpty()) return;
    // Frames and shadows are left out for a picture under 2 pixels in either direction, which
    // includes an empty rectangle.
    const bool shown = imageRect.width() >= 2 && imageRect.height() >= 2;
    FillStyle(image, region, bp, imageRect, shown);
    if (bp.Style == rsbsCropShadow && shown)
        DrawCropShadow(image, region, imageRect);
    else if (bp.Style == rsbsSoftShadow && shown)
        DrawSoftShadow(image, region, imageRect);
    // The wallpaper does not depend on the style and covers both fill and shadow wherever it is
    // opaque.
    if (!bp.Wallpaper.isNull()) DrawWallpaper(image, region, bp);
}
