// The view's tools on a real X server: the test starts itself again under
// Xvfb, where a window with the view is driven by xdotool (real pointer and
// key events through the window system): a rectangle is selected, the
// picture cropped, a text layer drawn with the creation tool and two layers
// aligned. Each step leaves a screenshot in build/tests/viewxvfb/.
#include "view/rastrumview.h"
#include "view/rsuserinteractions.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

#include "processuntil.h"
#include "support/oracle.h"

namespace {

const char* const ScenarioVar = "RASTRUM_VIEW_SCENARIO";

// Runs xdotool with the arguments and lets the events arrive.
bool XDo(const QStringList& args)
{
    QProcess p;
    p.start("xdotool", args);
    if (!ProcessUntil([&] { return p.state() == QProcess::NotRunning; }, 10000)) return false;
    // the events the tool sent reach the window through the event loop
    ProcessUntil([] { return false; }, 300);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A left-button drag in screen pixels with intermediate moves.
bool XDrag(QPoint a, QPoint b)
{
    QStringList args{"mousemove", QString::number(a.x()), QString::number(a.y()), "sleep", "0.1", "mousedown", "1"};
    for (int k = 1; k <= 8; ++k)
        args << "mousemove" << QString::number(a.x() + (b.x() - a.x()) * k / 8)
             << QString::number(a.y() + (b.y() - a.y()) * k / 8) << "sleep"
             << "0.03";
    args << "mouseup"
         << "1";
    return XDo(args);
}

void Shot(const QString& dir, const QString& name)
{
    ProcessUntil([] { return false; }, 300);
    QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->grabWindow(0).save(dir + "/" + name, "PNG"));
}

} // namespace

// The scenario itself (runs only inside the X server started below).
TEST(ViewXvfb, Scenario)
{
    const QString dir = qEnvironmentVariable(ScenarioVar);
    if (dir.isEmpty()) GTEST_SKIP() << "runs under Xvfb only";
    TRastrumView v;
    v.setWindowFlags(Qt::FramelessWindowHint);
    v.SetBorderStyle(bsNone);
    v.SetCenter(false);
    v.SetBackground(RSRGBToColor(60, 60, 60));
    TRSBitmap* b = v.Bitmap();
    b->Allocate(400, 300, rs24RGB);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) b->SetPixels(x, y, TRGB{uint8_t(80 + y / 3), uint8_t(x * 255 / 400), 200});
    v.LayerAt(0).Invalidate();
    v.setGeometry(0, 0, 500, 400);
    v.show();
    ASSERT_TRUE(ProcessUntil([&] { return v.isVisible() && v.windowHandle() && v.windowHandle()->isExposed(); }));
    v.activateWindow();
    v.setFocus();
    ProcessUntil([] { return false; }, 300);
    auto at = [&](int x, int y) { return v.mapToGlobal(QPoint(x, y)); };

    // 1: a rectangle selection
    v.SetMouseInteractGeneral(RSInteractBit(miSelect));
    ASSERT_TRUE(XDrag(at(50, 50), at(200, 150)));
    EXPECT_TRUE(v.Selected());
    EXPECT_EQ(v.SelectionMask().X1(), 50);
    EXPECT_EQ(v.SelectionMask().X2(), 199);
    Shot(dir, "1-selection.png");

    // 2: the crop tool, applied with Enter
    v.SetMouseInteractGeneral(RSInteractBit(miCropTool));
    EXPECT_FALSE(v.Selected());
    ASSERT_TRUE(XDrag(at(60, 60), at(260, 200)));
    EXPECT_EQ(v.CropTool().State(), 2);
    Shot(dir, "2-crop-rectangle.png");
    ASSERT_TRUE(XDo({"key", "Return"}));
    EXPECT_EQ(v.Bitmap()->Width(), 201);
    EXPECT_EQ(v.Bitmap()->Height(), 141);
    Shot(dir, "3-cropped.png");

    // 3: a text layer drawn with the creation tool
    v.SetMouseInteractGeneral(0);
    v.SetMouseInteractLayers(RSLayerInteractBit(mlCreateTextLayers));
    ASSERT_TRUE(XDrag(at(20, 20), at(150, 70)));
    ASSERT_EQ(v.LayerCount(), 2);
    ASSERT_EQ(v.LayerAt(1).Kind(), rslkText);
    auto& text = static_cast<TRSTextLayer&>(v.LayerAt(1));
    text.SetText("Rastrum");
    text.SetFillColor(clWhite);
    EXPECT_NEAR(text.Width(), 130, 1);
    v.Update();
    Shot(dir, "4-text-layer.png");

    // 4: two layers picked with a rubber band and aligned at their left edges
    const int32_t shape = v.AddNewLayer(rslkShape, 60, 40, 120, 100);
    v.LayerAt(shape).SetFillColor(RSRGBToColor(255, 200, 0));
    v.SetMouseInteractLayers(RSLayerInteractBit(mlMoveLayers) | RSLayerInteractBit(mlResizeLayers));
    v.ComposeNow();
    ASSERT_TRUE(XDrag(at(10, 10), at(300, 220)));
    EXPECT_TRUE(v.IsLayerSelected(1));
    EXPECT_TRUE(v.IsLayerSelected(shape));
    v.AlignLayers(6, RSLayerSelected);
    EXPECT_EQ(v.LayerAt(shape).PosX(), v.LayerAt(1).PosX());
    Shot(dir, "5-aligned.png");
}

// Starts the scenario under Xvfb and checks that it passed and left its screenshots.
TEST(ViewXvfb, ToolsUnderARealXServer)
{
    if (!qEnvironmentVariable(ScenarioVar).isEmpty()) GTEST_SKIP();
    if (!HaveProgram("xvfb-run") || !HaveProgram("xdotool")) GTEST_SKIP() << "needs xvfb-run and xdotool";
    const QString dir = QDir::current().absoluteFilePath("viewxvfb");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string cmd = "cd " + ShellQuote(dir.toStdString()) + " && env " + ScenarioVar + "=" +
        ShellQuote(dir.toStdString()) + " QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=" + ShellQuote(dir.toStdString()) +
        " xvfb-run -a -s '-screen 0 800x600x24' " + ShellQuote(self) +
        " --gtest_filter=ViewXvfb.Scenario > scenario.log 2>&1";
    const TRunResult r = RunCommand(cmd);
    EXPECT_EQ(r.Status, 0) << Shell("cat " + ShellQuote(dir.toStdString() + "/scenario.log"));
    for (const char* f :
        {"1-selection.png", "2-crop-rectangle.png", "3-cropped.png", "4-text-layer.png", "5-aligned.png"})
        EXPECT_TRUE(QFile::exists(dir + "/" + f)) << f;
}
