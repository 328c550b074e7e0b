// Editing objects by hand, timed against the 16 ms of one frame at 60 Hz.
//   gui_vectedit [moves]
// 1. A drag over 1,000 mixed objects on a 1920 x 1080 view of a 1920 x 1080
//    picture at 100 %: each mouse move (the event, the moved box, the
//    recomposed back buffer with every object and the copy to the window)
//    in the fast drawing of a held button and antialiased.
// 2. Typing one character into a 10,000-character memo with 20 formats open
//    in the editor: the key and the repaint of the editor.
// 3. The undo step of a mouse-down with ObjAutoUndo (a click on empty space:
//    the objects written as a block, then dropped at the mouse-up), over the
//    1,000 objects and over 20 pictures of 2 megapixels each.
// Prints "drag <mode> median_ms=<m> max_ms=<m>" and "type median_ms=<m>
// max_ms=<m>"; each must stay below 16. "undo click <case> median_ms=<m>
// max_ms=<m>" gives the cost of the undo step per click.
#include "gui_vectbench.h"
#include "vect/rstextc.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// The held button of a real drag, which synthetic events do not set.
struct TDragView : TRastrumVect {
    bool Down = false;
    bool LeftButtonDown() const override { return Down; }
};

void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(p), QPointF(p), b, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Report(const char* what, std::vector<double> t)
{
    const double mx = *std::max_element(t.begin(), t.end());
    std::printf("%s median_ms=%.2f max_ms=%.2f\n", what, Median(t), mx);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int moves = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;

    TDragView view;
    view.SetBorderStyle(bsNone);
    view.SetScrollBars(ssNone);
    view.resize(1920, 1080);
    TRSBitmap* pic = view.Bitmap();
    pic->Allocate(1920, 1080, rs24RGB);
    FillPattern(*pic);
    view.LayerAt(0).Invalidate();
    view.Update();
    view.SetZoom(100);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> px(0, 1700), py(0, 900), size(20, 200), colour(0, 0xFFFFFF);
    const TRSVObjectKind kinds[] = {okBox, okEllipse, okLine, okPolyline, okText, okArc};
    for (int i = 0; i < 1000; ++i) {
        const int32_t h = view.CreateObject();
        const TRSVObjectKind k = kinds[i % 6];
        const int x = px(rng), y = py(rng);
        view.SetObjKind(h, k);
        view.SetObjRect(h, x, y, x + size(rng), y + size(rng) / 2);
        view.SetObjPenColor(h, colour(rng));
        view.SetObjPenWidth(h, 2);
        view.SetObjBrushColor(h, colour(rng));
        view.SetObjBrushStyle(h, k == okBox || k == okEllipse ? bsSolid : bsClear);
        if (k == okPolyline)
            for (int j = 0; j < 6; ++j) view.AddObjPolyPoint(h, x + size(rng), y + size(rng));
        if (k == okText) view.SetObjTextUtf8(h, "Some text");
    }
    const int32_t box = view.CreateObject();
    view.SetObjKind(box, okBox);
    view.SetObjRect(box, 300, 300, 500, 450);
    view.SetObjBrushStyle(box, bsSolid);
    view.SetMouseInteractVt(RSVtBit(miObjectSelect));
    QImage window(view.size(), QImage::Format_RGB32);

    for (bool fast : {true, false}) {
        view.ComposeNow();
        view.ClearSelection();
        view.Down = fast;
        Mouse(&view, QEvent::MouseButtonPress, QPoint(400, 380), Qt::LeftButton, Qt::LeftButton);
        std::vector<double> t;
        for (int i = 1; i <= moves; ++i) {
            const QPoint p(400 + 3 * i, 380 + (i % 7));
            t.push_back(TimeMs([&] {
                Mouse(&view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
                view.ComposeNow();
                QPainter wp(&window);
                wp.drawImage(0, 0, view.BackImage());
            }));
        }
        Mouse(&view, QEvent::MouseButtonRelease, QPoint(400 + 3 * moves, 380), Qt::LeftButton, Qt::NoButton);
        view.Down = false;
        Report(fast ? "drag fast" : "drag antialiased", t);
    }

    // The undo step of a click that changes nothing.
    auto undoClicks = [&](const char* what) {
        view.SetObjAutoUndo(true);
        view.ClearSelection();
        std::vector<double> t;
        for (int i = 0; i < std::max(5, moves / 6); ++i)
            t.push_back(TimeMs([&] {
                Mouse(&view, QEvent::MouseButtonPress, QPoint(1910, 1070), Qt::LeftButton, Qt::LeftButton);
                Mouse(&view, QEvent::MouseButtonRelease, QPoint(1910, 1070), Qt::LeftButton, Qt::NoButton);
            }));
        view.SetObjAutoUndo(false);
        Report(what, t);
    };
    undoClicks("undo click 1000 objects");
    {
        view.DiscardAllObjects();
        TRSBitmap photo;
        photo.Allocate(1632, 1224, rs24RGB);
        for (int i = 0; i < 20; ++i) {
            FillPattern(photo);
            photo.ScanLine(0)[0] = uint8_t(i); // no two alike, so that no slot is shared
            const int32_t h = view.CreateObject();
            view.SetObjKind(h, okBitmap);
            view.SetObjRect(h, 40 * i, 40 * i, 40 * i + 300, 40 * i + 200);
            view.SetObjBitmap(h, &photo);
        }
        undoClicks("undo click 20 pictures of 2 MP");
    }

    // A memo of 10,000 characters in words, with 20 formats.
    view.DiscardAllObjects();
    const int32_t memo = view.CreateObject();
    view.SetObjKind(memo, okMemo);
    view.SetObjRect(memo, 20, 20, 1400, 1000);
    view.SetObjPlainText(memo, false);
    std::u16string text;
    std::vector<int32_t> indexes;
    std::vector<TRSVCharFormat> formats(20);
    for (int f = 0; f < 20; ++f) {
        formats[size_t(f)].SetFontName(f % 2 ? "DejaVu Sans" : "DejaVu Serif");
        formats[size_t(f)].Height = -(11 + f % 5);
        formats[size_t(f)].Style = uint8_t(f % 4);
        formats[size_t(f)].Alignment = uint8_t(f % 4);
    }
    const char16_t* words[] = {u"lorem ", u"ipsum ", u"dolor ", u"sit ", u"amet, ", u"consectetur ", u"adipiscing "};
    for (int i = 0; text.size() < 10000; ++i) {
        text += words[i % 7];
        if (i % 40 == 39) text += u"\n";
    }
    text.resize(10000);
    for (size_t i = 0; i < text.size(); ++i) indexes.push_back(int32_t((i / 97) % 20));
    view.SetObjText(memo, text);
    view.SetObjCharFormats(memo, indexes, formats);
    view.StartTextEdit(memo);
    TRSTextControl& c = *view.TextControl();
    c.SetCaret(5000);
    QImage editor(c.size(), QImage::Format_RGB32);
    std::vector<double> t, keys;
    for (int i = 0; i < moves; ++i) {
        t.push_back(TimeMs([&] {
            keys.push_back(TimeMs([&] {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                QApplication::sendEvent(&c, &press);
            }));
            c.render(&editor);
        }));
    }
    Report("type", t);
    Report("type key-only", keys);
    return 0;
}
