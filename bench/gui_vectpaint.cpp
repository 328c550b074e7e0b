// A repaint of a 1600 x 1000 vector view with 1,000 mixed objects (filled
// boxes, ellipses, lines with an arrowhead, polylines, texts, arcs) over a
// 6000 x 4000 (24-megapixel) picture, at the zoom that fits the picture and
// at 100 %, antialiased; against QPainter drawing the same primitives at the
// same places straight onto the composed picture.
//   gui_vectpaint [repeats]
// prints per case "paint <case> objects_ms=<median> qpainter_ms=<median>
// ratio=<objects/qpainter> repaint_ms=<median>": objects_ms from the start of
// the first object's drawing to the end of the last one's (the events around
// each object), repaint_ms the whole composition with the picture.
#include "gui_vectbench.h"
#include "view/rsbitmapqimage.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

QColor Colour(TColor c)
{
    return QColor(RSColorRed(c), RSColorGreen(c), RSColorBlue(c));
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int count = 1000;

    TRastrumVect view;
    SetUpView(view, 6000, 4000);

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> px(0, 5700), py(0, 3700), size(40, 300), colour(0, 0xFFFFFF);
    const TRSVObjectKind kinds[] = {okBox, okEllipse, okLine, okPolyline, okText, okArc};
    for (int i = 0; i < count; ++i) {
        const int32_t h = view.CreateObject();
        const TRSVObjectKind k = kinds[i % 6];
        const int x = px(rng), y = py(rng);
        view.SetObjKind(h, k);
        view.SetObjRect(h, x, y, x + size(rng), y + size(rng) / 2);
        view.SetObjPenColor(h, colour(rng));
        view.SetObjPenWidth(h, 3);
        view.SetObjBrushColor(h, colour(rng));
        view.SetObjBrushStyle(h, k == okBox || k == okEllipse ? bsSolid : bsClear);
        if (k == okLine) {
            view.SetObjEndShape(h, 2);
            view.SetObjShapeWidth(h, 20);
            view.SetObjShapeLength(h, 30);
        }
        if (k == okPolyline)
            for (int v = 0; v < 6; ++v) view.AddObjPolyPoint(h, v * 10, (v * 37) % 50);
        if (k == okText) {
            view.SetObjTextUtf8(h, "Label " + std::to_string(i));
            view.SetObjFontHeight(h, -40);
            view.SetObjPenStyle(h, psClear);
        }
    }

    // The same primitives at the places the objects take, with QPainter.
    auto peer = [&](QImage& img) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(0.5, 0.5);
        const double z = view.Zoom() / 100;
        const QRectF bounds(-50, -50, img.width() + 100, img.height() + 100);
        for (int i = 0; i < view.ObjectCount(); ++i) {
            const int32_t h = view.ObjectAt(i);
            const TRSVObjectRecord& r = view.ObjectRecord(h);
            const double l = view.BitmapToScreenX(r.X1), t = view.BitmapToScreenY(r.Y1);
            const double rr = view.BitmapToScreenX(r.X2 + 1), b = view.BitmapToScreenY(r.Y2 + 1);
            if (!QRectF(QPointF(l, t), QPointF(rr, b)).intersects(bounds)) continue;
            const double w = std::ceil(std::max(3 * z, 1.0));
            QPen pen(Colour(r.PenColor), w);
            p.setPen(pen);
            p.setBrush(r.BrushStyle == bsSolid ? QBrush(Colour(r.BrushColor)) : QBrush(Qt::NoBrush));
            switch (r.Kind) {
            case okBox:
                p.drawRect(QRectF(l, t, rr - l - 1, b - t - 1));
                break;
            case okEllipse:
                p.drawEllipse(QRectF(l, t, rr - l - 1, b - t - 1));
                break;
            case okLine: {
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                const double x2 = view.BitmapToScreenX(r.X2), y2 = view.BitmapToScreenY(r.Y2);
                p.drawLine(QPointF(l, t), QPointF(x2, y2));
                const double a = std::atan2(t - y2, l - x2), ux = std::cos(a), uy = std::sin(a);
                const QPointF base(x2 + 30 * z * ux, y2 + 30 * z * uy), n(-uy * 10 * z, ux * 10 * z);
                const QPointF tri[3] = {base + n, base - n, QPointF(x2, y2)};
                p.drawPolygon(tri, 3);
                break;
            }
            case okPolyline: {
                QPolygonF poly;
                for (int v = 0; v < r.PolyPointCount(); ++v) {
                    const TRSVIntPoint q = view.ObjPolyPoint(h, v);
                    poly << QPointF(view.BitmapToScreenX(q.X), view.BitmapToScreenY(q.Y));
                }
                p.drawPolyline(poly);
                break;
            }
            case okText: {
                QFont f("Arial");
                f.setPixelSize(std::max(1, int(40 * z)));
                p.setFont(f);
                p.save();
                p.setClipRect(QRectF(l, t, rr - l, b - t));
                p.drawText(QPointF(l, t + QFontMetricsF(f).ascent()), QString::fromStdString(view.ObjTextUtf8(h)));
                p.restore();
                break;
            }
            case okArc:
                p.drawArc(QRectF(l, t, rr - l - 1, b - t - 1), 0, -360 * 16);
                break;
            default:
                break;
            }
        }
    };

    for (const TZoomCase& c : RSVBenchZooms) {
        ApplyZoom(view, c);
        // The object pass is timed from the first object's drawing to the
        // end of the last one's (the events bracket each object).
        using TClock = std::chrono::steady_clock;
        TClock::time_point first, last;
        bool started = false;
        view.OnBeforeDrawObject = [&](QObject*, int32_t, TRSBitmap&, TRSCanvas&, const TRSRect&, bool, bool&) {
            if (!started) first = TClock::now(), started = true;
        };
        view.OnAfterDrawObject = [&](QObject*, int32_t, TRSBitmap&, TRSCanvas&, const TRSRect&, bool, bool&) {
            last = TClock::now();
        };
        std::vector<double> ours, compose, theirs;
        for (int r = 0; r < repeats; ++r) {
            started = false;
            compose.push_back(TimeMs([&] {
                view.Invalidate();
                view.ComposeNow();
            }));
            ours.push_back(started ? std::chrono::duration<double, std::milli>(last - first).count() : 0);
            // The peer draws on the picture as composed without the objects.
            view.SetObjectsOnLayers(false);
            for (int i = 0; i < count; ++i) view.SetObjFlags(view.ObjectAt(i), 0);
            view.Invalidate();
            view.ComposeNow();
            QImage copy = view.BackImage().copy();
            theirs.push_back(TimeMs([&] { peer(copy); }));
            for (int i = 0; i < count; ++i) view.SetObjFlags(view.ObjectAt(i), RSVDefaultFlags);
            view.SetObjectsOnLayers(true);
        }
        std::printf("paint %s objects_ms=%.2f qpainter_ms=%.2f ratio=%.2f repaint_ms=%.2f\n", c.Name, Median(ours),
            Median(theirs), Median(ours) / Median(theirs), Median(compose));
    }
    return 0;
}
