// The drawing canvas against plain QPainter calls: 1000 mixed antialiased
// primitives (lines, rectangles, ellipses, polygons, styled text) on a
// 1920 x 1080 rs24RGB bitmap through TRSCanvas, and the same geometry drawn
// with QPainter straight on a QImage over the same rows. Prints the best of N
// in milliseconds and the ratio (the canvas's wrapper overhead); also times
// painting one shape layer with a soft shadow at 100 %, first and unchanged.
//   gui_canvas [repeats]
#include "core/pixels/rsbitmap.h"
#include "layers/rscanvas.h"
#include "layers/rslayers.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Best keeps the shortest of n runs, since other work on the machine can only lengthen a run. main
// builds one list of primitives up front and has TRSCanvas and QPainter draw it in the same order,
// so the ratio compares equal work. The shape layer is then painted onto the bitmap the canvas
// drew on, first rendered anew in each run and then unchanged.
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

// One primitive, with its left top corner and size; kind 0 to 4 selects the branch in both drawing
// loops.
struct Prim {
    int kind;
    int x, y, w, h;
    TColor c;
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QGuiApplication, which chooses its platform plugin when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int W = 1920, H = 1080;
    std::vector<Prim> prims;
    uint32_t seed = 12345;
    auto rnd = [&](int n) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same scene in every
        // run.
        seed = seed * 1103515245u + 12345u;
        // The shift drops the low bits, which repeat after a short period in such a generator. The
        // result lies in 0 to n - 1; the first call, rnd(1720), gives 598.
        return int((seed >> 8) % uint32_t(n));
    };
    // The ranges keep kinds 0 to 3 inside the bitmap: x + w is at most 1719 + 199 = 1918 and y + h
    // at most 979 + 99 = 1078. Braces evaluate their values from left to right, which fixes the
    // order of the rnd calls.
    for (int i = 0; i < 1000; ++i)
        prims.push_back({i % 5, rnd(W - 200), rnd(H - 100), 20 + rnd(180), 10 + rnd(90), TColor(rnd(0xFFFFFF))});

    TRSBitmap bmp(W, H, rs24RGB);
    TRSFont font;
    font.Name = "DejaVu Sans";
    font.Height = -18;
    const double canvasMs = Best(repeats, [&] {
        // Built inside the timed work, as the QPainter is below, so both figures include setting
        // up and finishing.
        TRSCanvas c(bmp, true, true);
        c.Font() = font;
        for (const Prim& p : prims) {
            // The outline takes the complement of the fill: 0x102030 gives 0xEFDFCF.
            c.Pen().SetColor(p.c ^ 0xFFFFFF);
            c.Pen().SetWidth(2);
            c.Brush().SetColor(p.c);
            switch (p.kind) {
            case 0:
                c.Line(p.x, p.y, p.x + p.w, p.y + p.h);
                break;
            case 1:
                c.Rectangle(p.x, p.y, p.x + p.w, p.y + p.h);
                break;
            case 2:
                c.Ellipse(p.x, p.y, p.x + p.w, p.y + p.h);
                break;
            case 3:
                c.Polygon(std::vector<TRSPoint>{{p.x, p.y + p.h}, {p.x + p.w / 2, p.y}, {p.x + p.w, p.y + p.h}});
                break;
            default:
                c.DrawText("Rastrum", p.x, p.y);
                break;
            }
        }
    });
    QImage img(W, H, QImage::Format_BGR888);
    const double rawMs = Best(repeats, [&] {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        // Moves whole coordinates from pixel corners to pixel centres, so 10 is drawn at 10.5.
        q.setTransform(QTransform::fromTranslate(0.5, 0.5));
        q.setFont(RSQFont(font));
        for (const Prim& p : prims) {
            q.setPen(QPen(RSQColor(p.c ^ 0xFFFFFF, 255), 2));
            q.setBrush(RSQColor(p.c, 255));
            switch (p.kind) {
            case 0:
                q.drawLine(QPointF(p.x, p.y), QPointF(p.x + p.w, p.y + p.h));
                break;
            case 1:
                q.drawRect(QRectF(p.x, p.y, p.w - 1, p.h - 1));
                break;
            case 2:
                // For x = 10 and w = 20 this spans 11 to 28, one pixel inside the 10 to 29 of
                // drawRect on either side.
                q.drawEllipse(QRectF(p.x + 1, p.y + 1, p.w - 3, p.h - 3));
                break;
            case 3: {
                const QPointF t[3] = {{double(p.x), double(p.y + p.h)}, {p.x + p.w / 2.0, double(p.y)},
                    {double(p.x + p.w), double(p.y + p.h)}};
                q.drawPolygon(t, 3, Qt::OddEvenFill);
                break;
            }
            default:
                q.setPen(Qt::black);
                // drawText takes the baseline here, not the top, hence the 17 added to y.
                q.drawText(QPointF(p.x, p.y + 17), "Rastrum");
                break;
            }
        }
    });
    std::printf("canvas_1000_primitives_ms %.2f\nqpainter_1000_primitives_ms %.2f\nratio %.2f\n", canvasMs, rawMs,
        canvasMs / rawMs);

    TRSShapeLayer layer;
    layer.SetPosX(100), layer.SetPosY(100), layer.SetWidth(600), layer.SetHeight(400);
    TRSVSoftShadow s;
    s.Enabled = true;
    s.Radius = 8;
    s.OffsetX = s.OffsetY = 10;
    layer.SetSoftShadow(s);
    const double layerMs = Best(repeats, [&] {
        // Without this only the first run would render the shadow, and Best would report a repaint
        // instead.
        layer.Invalidate();
        layer.PaintTo(bmp, 100, 100);
    });
    // Relies on the runs above having left the layer rendered.
    const double cachedMs = Best(repeats, [&] { layer.PaintTo(bmp, 100, 100); });
    std::printf("shape_layer_600x400_soft_shadow_ms %.2f\nshape_layer_repaint_unchanged_ms %.2f\n", layerMs, cachedMs);
    return 0;
}
