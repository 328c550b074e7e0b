// Timings of the view's selection tools, printed as key=value lines for
// bench/viewtools-vs-peers.sh:
//   gui_viewtools lasso            a lasso of 10,000 points on a 16k x 16k
//                                  picture: one more mouse move with the
//                                  outline redrawn, and the fill on release
//   gui_viewtools wand FILE X Y    the magic wand on a binary PPM picture
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "view/rastrumview.h"

namespace {

void Send(TRastrumView& v, QEvent::Type t, QPointF p, Qt::MouseButtons held)
{
    QMouseEvent e(t, p, v.mapToGlobal(p), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&v, &e);
}

int Lasso()
{
    TRastrumView v;
    v.SetBorderStyle(bsNone);
    v.resize(820, 820);
    TRSBitmap* b = v.Bitmap();
    if (!b->Allocate(16000, 16000, rs1g)) return 1;
    b->Fill(1);
    v.LayerAt(0).Invalidate();
    v.SetZoom(5); // the whole picture in 800 x 800 window pixels
    v.SetMouseInteractGeneral(RSInteractBit(miSelectLasso));
    v.Update();
    const int n = 12000;
    auto point = [&](int k) {
        const double a = 2 * 3.14159265358979 * k / n, r = 380 + 30 * std::sin(13 * a);
        return QPointF(410 + r * std::cos(a), 410 + r * std::sin(a));
    };
    Send(v, QEvent::MouseButtonPress, point(0), Qt::LeftButton);
    // sub-pixel window steps still give new bitmap points at 5 %: jitter them
    for (int k = 1; k < n && v.SelectionPoints().size() < 10000; ++k)
        Send(v, QEvent::MouseMove, point(k) + QPointF(k % 3, 0), Qt::LeftButton);
    const size_t have = v.SelectionPoints().size();
    (void)v.grab();
    // one more move: the point and the outline of all points on the window
    QElapsedTimer t;
    const int reps = 20;
    t.start();
    for (int k = 0; k < reps; ++k) {
        Send(v, QEvent::MouseMove, point(k) + QPointF(1 + k % 2, 1), Qt::LeftButton);
        (void)v.grab();
    }
    const double moveMs = t.nsecsElapsed() / 1e6 / reps;
    t.start();
    Send(v, QEvent::MouseButtonRelease, point(n - 1), Qt::NoButton);
    const double fillMs = t.nsecsElapsed() / 1e6;
    std::printf("lasso_points=%zu mask=16000x16000 lasso_move_ms=%.3f lasso_fill_ms=%.3f selected=%d\n", have, moveMs,
        fillMs, v.Selected() ? 1 : 0);
    return 0;
}

bool ReadPPM(const std::string& file, TRSBitmap& b)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255 || !b.Allocate(w, h, rs24RGB)) return false;
    std::vector<char> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        if (!in.read(row.data(), std::streamsize(row.size()))) return false;
        uint8_t* d = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = uint8_t(row[size_t(3 * x + 2)]);
            d[3 * x + 1] = uint8_t(row[size_t(3 * x + 1)]);
            d[3 * x + 2] = uint8_t(row[size_t(3 * x)]);
        }
    }
    return true;
}

int Wand(const std::string& file, int x, int y)
{
    TRastrumView v;
    v.SetBorderStyle(bsNone);
    v.resize(400, 300);
    if (!ReadPPM(file, *v.Bitmap())) return 1;
    v.LayerAt(0).Invalidate();
    v.SetSelectionBase(rssbBitmap);
    v.Update();
    double best = 1e300;
    int64_t count = 0;
    for (int k = 0; k < 5; ++k) {
        QElapsedTimer t;
        t.start();
        v.MagicWandSelect(x, y);
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    TRSMask& m = v.SelectionMask();
    for (int yy = m.Y1(); yy <= m.Y2() && !m.IsEmpty(); ++yy)
        for (int xx = m.X1(); xx <= m.X2(); ++xx) count += m.GetPixel(xx, yy) != 0;
    std::printf("wand_ms=%.3f selected=%lld\n", best, (long long)count);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lasso") return Lasso();
    if (mode == "wand" && argc > 4) return Wand(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: gui_viewtools lasso | wand FILE X Y\n");
    return 2;
}
