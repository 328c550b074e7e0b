// RenderToBitmap against QPainter::drawImage: a 1600 x 1000 rs24RGB
// destination painted from a 12000 x 8000 picture at zoom 33 %, 100 % and
// 300 %, with and without an alpha plane, by nearest neighbour (QPainter
// without SmoothPixmapTransform) and by the bilinear filter (QPainter with
// it). QPainter paints into a QImage of the same output format (RGB888) from
// its fastest source formats (RGB32, or ARGB32 premultiplied with alpha); the
// source images are made and the destinations filled beforehand; only the
// painting is timed (best of N). Qt's raster engine spreads drawImage over
// all cores, so MaxThreads is set to the number of cores here as well (the
// library's default is 4).
//   gui_render [repeats]
#include "core/pixels/rsbitmap.h"
#include "core/render/rsrender.h"
#include "core/base/rssettings.h"

#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double Best(int n, const std::function<void()>& fn)
{
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    RSGlobalSettings().SetMaxThreads(int32_t(std::max(1u, std::thread::hardware_concurrency())));
    const int SW = 12000, SH = 8000, DW = 1600, DH = 1000;

    TRSBitmap src(SW, SH, rs24RGB);
    QImage qsrc(SW, SH, QImage::Format_RGB32), qsrcA(SW, SH, QImage::Format_ARGB32_Premultiplied);
    TRSBitmap* alpha = nullptr;
    for (int y = 0; y < SH; ++y) {
        uint8_t* p = src.ScanLine(y);
        QRgb* q = reinterpret_cast<QRgb*>(qsrc.scanLine(y));
        for (int x = 0; x < SW; ++x) {
            const uint8_t r = uint8_t((x * 7 + y / 3) & 255), g = uint8_t((x ^ y) & 255), b = uint8_t((x + 2 * y) / 97);
            p[3 * x] = b;
            p[3 * x + 1] = g;
            p[3 * x + 2] = r;
            q[x] = qRgb(r, g, b);
        }
    }
    TRSBitmap srcA(src);
    alpha = srcA.AlphaChannel();
    for (int y = 0; y < SH; ++y) {
        uint8_t* a = alpha->ScanLine(y);
        const QRgb* q = reinterpret_cast<const QRgb*>(qsrc.constScanLine(y));
        QRgb* qa = reinterpret_cast<QRgb*>(qsrcA.scanLine(y));
        for (int x = 0; x < SW; ++x) {
            a[x] = uint8_t((x / 50 + y / 50) % 2 ? 255 : (x * 255 / SW));
            qa[x] = qPremultiply(qRgba(qRed(q[x]), qGreen(q[x]), qBlue(q[x]), a[x]));
        }
    }
    alpha->SetFull(false);

    TRSBitmap dst(DW, DH, rs24RGB);
    QImage qdst(DW, DH, QImage::Format_RGB888);
    const struct {
        const char* name;
        double zoom;
    } zooms[] = {{"zoom33", 1.0 / 3.0}, {"zoom100", 1.0}, {"zoom300", 3.0}};
    for (const auto& z : zooms) {
        const int sw = int(DW / z.zoom), sh = int(DH / z.zoom);
        const int sx = (SW - sw) / 2, sy = (SH - sh) / 2;
        for (bool withAlpha : {false, true})
            for (bool smooth : {false, true}) {
                TRSBitmap& s = withAlpha ? srcA : src;
                const QImage& qs = withAlpha ? qsrcA : qsrc;
                const TResampleFilter f = smooth ? rfBilinear : rfNone;
                std::vector<int32_t> cols, rows; // the caches a view keeps between repaints
                dst.Fill(0x808080);
                qdst.fill(Qt::gray);
                const double r = Best(repeats, [&] {
                    RSRenderToBitmap(s, dst, 0, 0, DW, DH, sx, sy, sw, sh, 255, 1.0, true, rsopNormal, f, true, nullptr,
                        &cols, &rows, true);
                });
                const double q = Best(repeats, [&] {
                    QPainter p(&qdst);
                    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
                    p.drawImage(QRectF(0, 0, DW, DH), qs, QRectF(sx, sy, sw, sh));
                });
                std::printf("render %s_%s_%s rastrum_ms=%.2f qpainter_ms=%.2f\n", z.name,
                    withAlpha ? "alpha" : "opaque", smooth ? "smooth" : "nearest", r, q);
                std::fflush(stdout);
            }
    }
    return 0;
}
