// A person's session on a bare X server: a small window shows an object view
// over a picture with the tools "Put text" and "Select"; xdotool drags a text
// box, types two lines, clicks elsewhere, moves the box 50 pixels and resizes
// it by its corner grip; a screenshot must show the text where the box ended.
// The same program is the window: run with RASTRUM_XVFB_HELPER set, its one
// disabled test shows it.
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vect/rsvect.h"

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The value after "key=" on its own line.
std::string Field(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

} // namespace

// The window the session drives. It writes where its parts are on the
// screen, and at the end what its objects are.
TEST(VectXvfb, DISABLED_HelperWindow)
{
    const std::string dir = Env("RASTRUM_XVFB_HELPER");
    if (dir.empty()) GTEST_SKIP();
    QWidget window;
    window.setWindowTitle("Rastrum objects");
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QHBoxLayout;
    auto* putText = new QPushButton("Put text");
    auto* select = new QPushButton("Select");
    bar->addWidget(putText);
    bar->addWidget(select);
    bar->addStretch();
    layout->addLayout(bar);
    auto* view = new TRastrumVect;
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    layout->addWidget(view);
    window.resize(520, 420);
    // A light picture with a blue band, so that the picture shows.
    QImage pic(400, 300, QImage::Format_RGB888);
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            pic.setPixelColor(x, y, y > 260 ? QColor(60, 90, 200) : QColor(235, 240, 255 - x / 8));
    view->AssignFrom(pic);
    view->SetZoom(100);
    QObject::connect(putText, &QPushButton::clicked, view, [view] { view->SetMouseInteractVt(RSVtBit(miPutMemo)); });
    QObject::connect(
        select, &QPushButton::clicked, view, [view] { view->SetMouseInteractVt(RSVtBit(miObjectSelect)); });
    window.show();

    QTimer ready;
    ready.setSingleShot(true);
    QObject::connect(&ready, &QTimer::timeout, [&] {
        auto centre = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
        const QPoint pt = centre(putText), sel = centre(select);
        const QPoint origin = view->mapToGlobal(QPoint(view->BitmapToScreenX(0), view->BitmapToScreenY(0)));
        std::ofstream f(dir + "/layout.txt");
        f << "puttext=" << pt.x() << " " << pt.y() << "\nselect=" << sel.x() << " " << sel.y()
          << "\npicture=" << origin.x() << " " << origin.y() << "\n";
    });
    ready.start(700);
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, [&] {
        if (!QFile::exists(QString::fromStdString(dir + "/quit"))) return;
        std::ofstream f(dir + "/objects.txt");
        f << "count=" << view->ObjectCount() << "\n";
        for (int i = 0; i < view->ObjectCount(); ++i) {
            const int32_t h = view->ObjectAt(i);
            std::string text = view->ObjTextUtf8(h);
            for (char& c : text)
                if (c == '\n') c = '|';
            f << "kind" << i << "=" << int(view->ObjKind(h)) << "\nrect" << i << "=" << view->ObjX1(h) << " "
              << view->ObjY1(h) << " " << view->ObjX2(h) << " " << view->ObjY2(h) << "\ntext" << i << "=" << text
              << "\n";
        }
        QApplication::quit();
    });
    quit.start(100);
    QTimer::singleShot(60000, [] { QApplication::quit(); });
    QApplication::exec();
}

// The session itself.
TEST(VectXvfb, TypedTextShowsWhereItWasPut)
{
    if (!HaveTool("xvfb-run") || !HaveTool("xdotool") || !HaveTool("import"))
        GTEST_SKIP() << "needs xvfb-run, xdotool and ImageMagick's import";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string dir = std::string(RASTRUM_BINARY_DIR) + "/tests/xvfb-vect";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    const std::string script = dir + "/session.sh";
    {
        std::ofstream f(script);
        f << R"SH(#!/bin/sh
dir=$1
self=$2
RASTRUM_XVFB_HELPER=$dir QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$dir "$self" \
  --gtest_also_run_disabled_tests --gtest_filter=VectXvfb.DISABLED_HelperWindow > "$dir/helper.log" 2>&1 &
pid=$!
i=0
while [ ! -s "$dir/layout.txt" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$dir/layout.txt" ] || { echo "no window"; cat "$dir/helper.log"; kill $pid; exit 1; }
get() { sed -n "s/^$1=//p" "$dir/layout.txt"; }
set -- $(get puttext); ptx=$1; pty=$2
set -- $(get select); slx=$1; sly=$2
set -- $(get picture); ox=$1; oy=$2
win=$(xdotool search --name "Rastrum objects" | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null || true
drag() { # x1 y1 x2 y2
  xdotool mousemove "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.1
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 )); sleep 0.1
  xdotool mousemove "$3" "$4"; sleep 0.1; xdotool mouseup 1; sleep 0.3
}
click() { xdotool mousemove "$1" "$2"; sleep 0.2; xdotool click 1; sleep 0.4; }
click $ptx $pty
drag $((ox + 40)) $((oy + 40)) $((ox + 240)) $((oy + 120))
xdotool type --delay 30 "Hello, world"
xdotool key Return
xdotool type --delay 30 "second line"
sleep 0.3
click $((ox + 300)) $((oy + 250))
click $slx $sly
drag $((ox + 60)) $((oy + 60)) $((ox + 110)) $((oy + 60))
drag $((ox + 290)) $((oy + 120)) $((ox + 330)) $((oy + 160))
sleep 0.5
import -window root "$dir/shot.png"
touch "$dir/quit"
wait $pid
echo "session done"
)SH";
    }
    const int rc = std::system(("cd '" + dir + "' && xvfb-run -a -s '-screen 0 800x600x24' /bin/sh '" + script + "' '" +
        dir + "' '" + self + "' > '" + dir + "/session.log' 2>&1")
                                   .c_str());
    ASSERT_EQ(rc, 0) << ReadFile(dir + "/session.log") << ReadFile(dir + "/helper.log");
    const std::string objects = ReadFile(dir + "/objects.txt");
    ASSERT_EQ(Field(objects, "count"), "1") << objects;
    EXPECT_EQ(Field(objects, "kind0"), "10");
    EXPECT_EQ(Field(objects, "text0"), "Hello, world|second line");
    // Put at 40,40 - 240,120, moved 50 to the right, its corner dragged 40 x 40.
    EXPECT_EQ(Field(objects, "rect0"), "90 40 330 160");

    // The screenshot: the text's dark pixels lie in the box where it ended,
    // none are left where it was put.
    QImage shot(QString::fromStdString(dir + "/shot.png"));
    ASSERT_FALSE(shot.isNull());
    const std::string layout = ReadFile(dir + "/layout.txt");
    int ox = 0, oy = 0;
    std::sscanf(Field(layout, "picture").c_str(), "%d %d", &ox, &oy);
    auto dark = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = oy + y0; y < oy + y1; ++y)
            for (int x = ox + x0; x < ox + x1; ++x)
                if (qGray(shot.pixel(x, y)) < 100) ++n;
        return n;
    };
    EXPECT_GT(dark(92, 42, 328, 158), 100);
    EXPECT_EQ(dark(40, 40, 80, 120), 0); // left of the moved box and its grips
}
