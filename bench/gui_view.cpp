// One full repaint of a 1600 x 1000 image view showing a 12000 x 8000 picture
// with two more image layers (one at 70 % opacity), at zoom 33 %, 100 % and
// 300 %, and one scroll step of 40 window pixels at each of those zooms; at
// 100 % the second layer covers the window (the picture under it is not
// drawn), so "zoom100uncovered" repaints at the top left corner, where all
// three layers show;
// against QPainter::drawImage of the same regions into a 1600 x 1000 32-bit
// image (nearest, the same opacity), in the same run.
//   gui_view [repeats]
// prints "view <case> rastrum_ms=<median> qpainter_ms=<median> ratio=<r>" per
// case. The view is timed through a synchronous repaint of the widget
// (compose, copy to the window and the overlays); a "parts" line per zoom
// gives the composition and the copy of the back buffer separately.
#include "benchtime.h"
#include "view/rastrumview.h"
#include "view/rsbitmapqimage.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

void FillPattern(TRSBitmap& b, uint8_t seed)
{
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            r[3 * x] = uint8_t(x + seed);
            r[3 * x + 1] = uint8_t(y ^ seed);
            r[3 * x + 2] = uint8_t((x >> 4) + (y >> 4));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    TRastrumView view;
    view.SetBorderStyle(bsNone);
    view.SetScrollBars(ssNone);
    view.resize(1600, 1000);
    view.show();
    QApplication::processEvents();
    TRSBitmap pic;
    if (!pic.Allocate(12000, 8000, rs24RGB)) return 1;
    FillPattern(pic, 0);
    TRSBitmap* l0 = view.Bitmap();
    pic.MoveTo(*l0);
    view.LayerAt(0).Invalidate();
    TRSBitmap a, b;
    a.Allocate(4000, 3000, rs24RGB);
    FillPattern(a, 77);
    b.Allocate(3000, 2000, rs24RGB);
    FillPattern(b, 151);
    const int i1 = view.AddLayer(rslkImage, false, false, false, true, &a, 0, 0, 500, 400);
    const int i2 = view.AddLayer(rslkImage, false, false, false, true, &b, 0, 0, 2000, 1500);
    view.LayerAt(i2).SetOpacity(0.7);
    view.SetCurrentLayer(0);
    view.Update();

    // The peer: the same three pictures as platform images.
    const QImage q0 = RSBitmapToQImage(*view.Bitmap()).convertToFormat(QImage::Format_RGB32);
    const QImage q1 =
        RSBitmapToQImage(*static_cast<TRSImageLayer&>(view.LayerAt(i1)).Bitmap()).convertToFormat(QImage::Format_RGB32);
    const QImage q2 =
        RSBitmapToQImage(*static_cast<TRSImageLayer&>(view.LayerAt(i2)).Bitmap()).convertToFormat(QImage::Format_RGB32);
    QImage target(1600, 1000, QImage::Format_RGB32);

    auto peer = [&](double zoom, int scrollX, int scrollY) {
        // canvas region shown, in canvas pixels
        const double f = zoom / 100.0;
        const QRectF src(scrollX / f, scrollY / f, 1600 / f, 1000 / f);
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.fillRect(target.rect(), Qt::gray);
        auto layer = [&](const QImage& img, double x, double y, double opacity) {
            const QRectF r = QRectF(x, y, img.width(), img.height()).intersected(src);
            if (r.isEmpty()) return;
            const QRectF d((r.x() - src.x()) * f, (r.y() - src.y()) * f, r.width() * f, r.height() * f);
            p.setOpacity(opacity);
            p.drawImage(d, img, r.translated(-x, -y));
        };
        layer(q0, 0, 0, 1);
        layer(q1, 500, 400, 1);
        layer(q2, 2000, 1500, 0.7);
    };

    struct Case {
        const char* name;
        double zoom;
        int dx; // scroll step in window pixels (0: a full repaint)
        int x, y; // scroll position
    } cases[] = {{"zoom33", 33, 0, 1200, 900}, {"zoom100", 100, 0, 1200, 900}, {"zoom100uncovered", 100, 0, 0, 0},
        {"zoom300", 300, 0, 1200, 900}, {"scroll33", 33, 40, 1200, 900}, {"scroll100", 100, 40, 1200, 900},
        {"scroll300", 300, 40, 1200, 900}};
    for (const Case& c : cases) {
        view.SetZoom(c.zoom);
        view.SetScroll(c.x, c.y);
        view.repaint();
        std::vector<double> ours, theirs;
        for (int r = 0; r < repeats + 2; ++r) {
            int sx = view.ScrollX();
            const int sy = view.ScrollY();
            double t;
            if (c.dx) {
                // back and forth by one step, each step timed from a composed buffer
                sx = r % 2 ? c.x : c.x + c.dx;
                t = TimeMs([&] {
                    view.SetScroll(sx, sy);
                    view.repaint();
                });
            } else {
                t = TimeMs([&] {
                    view.Invalidate();
                    view.repaint();
                });
            }
            const double p = TimeMs([&] { peer(c.zoom, sx, sy); });
            if (r < 2) continue; // warming up
            ours.push_back(t);
            theirs.push_back(p);
        }
        const double o = Median(ours), q = Median(theirs);
        std::printf("view %s rastrum_ms=%.2f qpainter_ms=%.2f ratio=%.2f\n", c.name, o, q, o / q);
        if (!c.dx) {
            // Where the view's time goes: composing the back buffer, and
            // copying it to a 32-bit device.
            std::vector<double> compose, copy;
            QImage device(1600, 1000, QImage::Format_RGB32);
            for (int r = 0; r < repeats; ++r) {
                compose.push_back(TimeMs([&] {
                    view.Invalidate();
                    view.ComposeNow();
                }));
                copy.push_back(TimeMs([&] {
                    QPainter p(&device);
                    p.drawImage(0, 0, view.BackImage());
                }));
            }
            std::printf("parts %s compose_ms=%.2f copy_ms=%.2f\n", c.name, Median(compose), Median(copy));
        }
        std::fflush(stdout);
    }
    return 0;
}
