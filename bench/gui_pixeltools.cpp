// Timings of the view's pixel tools, printed as key=value lines for
// bench/viewtools-vs-peers.sh:
//   gui_pixeltools fill FILE X Y   the colour flood fill (tolerance 15) of a
//                                  picture file at a point, best of three
//   gui_pixeltools stroke          a brush 40 pixels wide drawn over a
//                                  6000 x 4000 picture in 15-pixel moves: the
//                                  pixel work of one move, and one move through
//                                  the view with the repaint it causes
#include <QApplication>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "benchtime.h"
#include "view/rastrumview.h"
#include "view/rspaintcore.h"
#include "view/rspixeltools.h"

namespace {

int Fill(const std::string& file, int x, int y)
{
    TRSBitmap source;
    if (!source.LoadFromFile(file) || source.IsEmpty()) return 1;
    std::vector<double> runs;
    int64_t filled = 0;
    for (int k = 0; k < 3; ++k) {
        TRSBitmap b(source);
        runs.push_back(TimeMs([&] { filled = RSFloodFill(b, x, y, 15, clBlack); }));
    }
    std::printf("fill_ms=%.3f filled=%lld\n", *std::min_element(runs.begin(), runs.end()), (long long)filled);
    return 0;
}

QPointF Wave(int k)
{
    return QPointF(100 + 15 * k, 2000 + 800 * std::sin(k / 40.0));
}

int Stroke()
{
    const int moves = 380;
    TRSBitmap b;
    if (!b.Allocate(6000, 4000, rs24RGB)) return 1;
    b.Fill(double(clWhite));
    TRSStroke s;
    TRSPaintBrush brush;
    brush.Width = 40;
    brush.Opacity = 0.8;
    if (!s.Begin(b, rsskPaint, brush)) return 1;
    std::vector<double> segment;
    for (int k = 1; k < moves; ++k) {
        const QPointF a = Wave(k - 1), c = Wave(k);
        segment.push_back(TimeMs([&] { s.Segment({a.x(), a.y()}, {c.x(), c.y()}); }));
    }
    s.End();

    // the same moves through a view that shows the whole picture
    TRastrumView v;
    v.SetBorderStyle(bsNone);
    v.resize(1200, 800);
    v.Bitmap()->Assign(b);
    v.Bitmap()->Fill(double(clWhite));
    v.LayerAt(0).Invalidate();
    v.SetZoom(20);
    v.SetMouseInteractGeneral(RSInteractBit(miBrushTool));
    v.BrushTool().SetBrushWidth(40);
    v.Update();
    (void)v.grab();
    auto send = [&](QEvent::Type t, QPointF p) {
        const QPointF w = p * 0.2; // picture pixels on the window at zoom 20
        QMouseEvent e(t, w, v.mapToGlobal(w), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QApplication::sendEvent(&v, &e);
    };
    send(QEvent::MouseButtonPress, Wave(0));
    std::vector<double> viewMove;
    for (int k = 1; k < moves; k += 5)
        viewMove.push_back(TimeMs([&] {
            send(QEvent::MouseMove, Wave(k));
            (void)v.grab();
        }));
    send(QEvent::MouseButtonRelease, Wave(moves - 1));
    std::printf(
        "stroke_segment_ms=%.3f view_move_ms=%.3f picture=6000x4000 brush=40\n", Median(segment), Median(viewMove));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fill" && argc > 4) return Fill(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "stroke") return Stroke();
    std::fprintf(stderr, "usage: gui_pixeltools fill FILE X Y | stroke\n");
    return 2;
}
