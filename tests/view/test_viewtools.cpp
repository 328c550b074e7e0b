// The view's tools and layer operations driven with synthetic events: the
// crop tool, the layer creation tool, layer gestures, grouping, aligning and
// the layer shortcuts, and the view's dynamic canvas, rulers, navigator,
// change listeners and drawing phases.
#include "view/rastrumview.h"
#include "view/rsuserinteractions.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolview.h"

namespace {

using TView = TToolView;

} // namespace

// ---------------------------------------------------------------- crop tool

TEST(CropTool, DrawEnterCropsEscapeCancels)
{
    // The test walks the crop tool through its states: 0 is idle and 2 is a finished rectangle
    // waiting for Enter or Escape. The first drag is applied, the second is thrown away.
    TView t;
    t.v.SetMouseInteractGeneral(B(miCropTool));
    TRSCropToolInteraction& c = t.v.CropTool();
    EXPECT_TRUE(c.Enabled());
    t.D.Drag(20, 30, 120, 90);
    EXPECT_EQ(c.State(), 2);
    EXPECT_GT(t.CountOf(rsiCropCreating), 0);
    t.D.Key(Qt::Key_Return);
    EXPECT_EQ(t.CountOf(rsiCropEnacted), 1);
    EXPECT_EQ(c.State(), 0);
    // Fetched after the crop, and read again at the end to show that the cancelled second
    // rectangle left this picture alone.
    TRSBitmap* b = t.v.Bitmap();
    // (x2 - x1 + 1) x (y2 - y1 + 1) of the picture corners
    EXPECT_EQ(b->Width(), 101);
    EXPECT_EQ(b->Height(), 61);
    EXPECT_NE(b->ExistingAlphaChannel(), nullptr);
    // The crop's top-left corner was picture pixel (20, 30), so result pixel (x, y) must be
    // picture pixel (20 + x, 30 + y). The next check uses (50, 40), which gives (70, 70).
    EXPECT_EQ(b->Pixels(0, 0), PicColor(20, 30));
    EXPECT_EQ(b->Pixels(50, 40), PicColor(70, 70));
    t.D.Drag(10, 10, 40, 40);
    t.D.Key(Qt::Key_Escape);
    EXPECT_EQ(t.CountOf(rsiCropCanceled), 1);
    EXPECT_EQ(b->Width(), 101);
}

// A stray click leaves a zero-size rectangle; Enter then crops nothing
// (instead of leaving a 1 x 1 picture).
TEST(CropTool, ClickWithoutDragCropsNothing)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miCropTool));
    TRSCropToolInteraction& c = t.v.CropTool();
    t.D.Press(50, 50);
    // State 1 lasts while the button is down. The release moves on to state 2 even though the
    // pointer never moved, so Enter does reach a rectangle, only an empty one.
    EXPECT_EQ(c.State(), 1);
    t.D.Release(50, 50);
    EXPECT_EQ(c.State(), 2);
    // Corners 0 and 2 lie diagonally opposite, so equal X values mean a rectangle without width.
    EXPECT_EQ(c.PictureCorners()[0].X, c.PictureCorners()[2].X);
    t.D.Key(Qt::Key_Return);
    EXPECT_EQ(t.v.Bitmap()->Width(), 200);
    EXPECT_EQ(t.CountOf(rsiCropEnacted), 0);
}

TEST(CropTool, RatioLimitsAndTurning)
{
    TView t(400, 300, 600, 400);
    t.v.SetMouseInteractGeneral(B(miCropTool));
    TRSCropToolInteraction& c = t.v.CropTool();
    c.SetCropAspectRatio(1.5);
    // The drag spans 190 x 50, a ratio of 3.8, so the check passes only if the tool corrects the
    // rectangle itself.
    t.D.Drag(10, 10, 200, 60);
    // The later check reads w again after the grip has been dragged, so w has to refer to the
    // tool's live corners. With a copy it would only repeat the first check.
    const auto& w = c.WindowCorners();
    EXPECT_NEAR(std::abs(w[2].X - w[0].X) / std::abs(w[2].Y - w[0].Y), 1.5, 1e-9);
    // dragging the bottom-right grip keeps the ratio too
    t.D.Drag(int(w[2].X), int(w[2].Y), 300, 290);
    EXPECT_NEAR(std::abs(w[2].X - w[0].X) / std::abs(w[2].Y - w[0].Y), 1.5, 1e-9);
    c.CancelCrop();

    c.SetCropAspectRatio(-1);
    t.v.SetZoom(200);
    t.v.SetScroll(0, 0);
    // The limit counts picture pixels while the corners are in window pixels: at 200% zoom, 100
    // becomes 200.
    c.SetCropLimitWidth(100);
    // The drag is only 40 window pixels wide, yet the rectangle comes out 200 wide: without the
    // minimum option the limit acts as a fixed width.
    t.D.Drag(10, 10, 50, 100);
    EXPECT_NEAR(c.WindowCorners()[1].X - c.WindowCorners()[0].X, 200, 1e-9);
    c.CancelCrop();
    // As a minimum, the limit still widens the 40 pixel drag to 200, but the 290 pixel drag
    // further down keeps its own width.
    c.SetCropOptions(c.CropOptions() | RSCropBit(cropLimitIsMinimum));
    t.D.Drag(10, 10, 50, 100);
    EXPECT_NEAR(c.WindowCorners()[1].X - c.WindowCorners()[0].X, 200, 1e-9);
    c.CancelCrop();
    t.D.Drag(10, 10, 300, 100);
    EXPECT_NEAR(c.WindowCorners()[1].X - c.WindowCorners()[0].X, 290, 1e-9);
    // The width limit and the zoom are put back so that they don't shape the rectangle drawn for
    // the turning part.
    c.SetCropLimitWidth(0);
    c.CancelCrop();
    t.v.SetZoom(100);

    // turning (outside the rectangle) with Shift goes in steps of 15 degrees
    t.D.Drag(100, 100, 200, 160);
    // Emptied so that the rotation events and the last info value checked below can only come from
    // the turning gesture.
    t.Infos.clear();
    t.Events.clear();
    t.D.Press(300, 250, Qt::ShiftModifier);
    // The last step, k = 11, reaches (300 - 165, 250 + 44) = (135, 294), the very point where the
    // button is released, so the release adds no further turn.
    for (int k = 0; k < 12; ++k) t.D.Move(300 - k * 15, 250 + k * 4, Qt::ShiftModifier);
    t.D.Release(135, 294, Qt::ShiftModifier);
    ASSERT_GT(t.CountOf(rsiCropRotating), 0);
    // Needed beside the next check, because an angle of 0 is also a multiple of 15 and would pass
    // it without any turning.
    EXPECT_NE(c.CropAngle(), 0);
    EXPECT_DOUBLE_EQ(std::fmod(c.CropAngle(), 15), 0);
    // The event's info value is an integer, so it carries the angle rounded to whole degrees.
    EXPECT_EQ(t.Infos.back(), int(std::nearbyint(c.CropAngle())));
}

TEST(CropTool, IdleRectangleStaysOnItsPixelsAndInsideMoves)
{
    TView t(200, 150, 400, 300);
    t.v.SetMouseInteractGeneral(B(miCropTool));
    TRSCropToolInteraction& c = t.v.CropTool();
    t.D.Drag(20, 20, 60, 50);
    // A copy on purpose: the corners after zooming and repainting are compared with the picture
    // corners as the drag left them.
    const auto pic = c.PictureCorners();
    t.v.SetZoom(200);
    t.v.ComposeNow(); // painting recomputes the window corners
    EXPECT_NEAR(c.WindowCorners()[0].X, t.v.BitmapToScreenX(int32_t(pic[0].X)), 1);
    // At 200% the window width must be twice the picture width. With picture corners at 20 and 60
    // the right edge lies 80 window pixels from the left one, give or take a pixel of rounding.
    EXPECT_NEAR(c.WindowCorners()[2].X, 2 * pic[2].X - 2 * (pic[0].X) + c.WindowCorners()[0].X, 1);
    t.v.SetZoom(100);
    t.v.ComposeNow();
    c.SetCropOptions(c.CropOptions() | RSCropBit(cropInsideImage));
    // moving past the right edge stops with the right corners at width - 1
    t.D.Drag(40, 30, 390, 30);
    // The move of 350 pixels would carry the right edge from 60 to 410. In a picture 200 wide it
    // stops at column 199.
    EXPECT_NEAR(std::max(c.PictureCorners()[1].X, c.PictureCorners()[2].X), 199, 1e-6);
    EXPECT_GT(t.CountOf(rsiCropMoving), 0);
}

TEST(CropTool, NonImageLayerIsRefusedAndLayer0CropShiftsTheOthers)
{
    TView t;
    // The new text layer becomes the current one, and the crop tool works on the current layer, so
    // the first drag below is aimed at a layer it can't crop.
    const int32_t txt = t.v.AddNewLayer(rslkText, 50, 20, 100, 100);
    std::string error;
    t.v.OnError = [&](QObject*, const std::string& m) { error = m; };
    t.v.SetMouseInteractGeneral(B(miCropTool));
    ASSERT_EQ(t.v.CurrentLayer(), txt);
    t.D.Drag(10, 10, 50, 50);
    EXPECT_EQ(error, "Cropping only supported for image layers");
    // The refused drag must not leave a half-started rectangle behind, or the next drag on layer 0
    // would begin from the wrong state.
    EXPECT_EQ(t.v.CropTool().State(), 0);
    t.v.SetCurrentLayer(0);
    t.D.Drag(30, 40, 90, 80);
    t.D.Key(Qt::Key_Return);
    // Cropping layer 0 at (30, 40) moves the origin there, so the text layer goes from (100, 100)
    // to (70, 60) and stays over the same picture content. Layer 0 itself stays at 0.
    EXPECT_EQ(t.v.LayerAt(txt).PosX(), 70);
    EXPECT_EQ(t.v.LayerAt(txt).PosY(), 60);
    EXPECT_EQ(t.v.LayerAt(0).PosX(), 0);
}

// A cropped upper layer keeps showing the cropped pixels at their size: its
// shown size follows the picture that resulted, and an own size stays own.
TEST(CropTool, UpperLayerKeepsItsScale)
{
    TView t;
    TRSBitmap pic;
    pic.Allocate(100, 100, rs24RGB);
    pic.Fill(double(clWhite));
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &pic, 0, 0, 10, 10);
    TRSLayer& l = t.v.LayerAt(i);
    l.SetWidth(200); // shown twice as large
    l.SetHeight(200);
    t.v.Update();
    t.v.CropTool().SetPictureRect(10, 10, 59, 39);
    t.v.SetMouseInteractGeneral(B(miCropTool));
    // The rectangle is given in the layer's own bitmap pixels with both ends included: 10 to 59 is
    // 50 columns and 10 to 39 is 30 rows.
    t.v.CropTool().SetPictureRect(10, 10, 59, 39);
    EXPECT_TRUE(t.v.CropTool().Apply());
    TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
    EXPECT_EQ(b->Width(), 50);
    EXPECT_EQ(l.Width(), 100); // 2 x 50, not 2 x 49
    EXPECT_EQ(l.Height(), 60);
    // The left edge moves by the 10 cropped columns at the shown scale of 2: 10 + 2 * 10 = 30. The
    // remaining pixels therefore stay where they were on the view.
    EXPECT_EQ(l.PosX(), 30);
}

// ---------------------------------------------------------------- creation tool

TEST(CreateTool, MinimumSizesAndEventOrder)
{
    TView t;
    std::string log;
    // Both handlers write to one string, so the order between the two kinds of callback can be
    // checked as well as the order within each.
    t.v.OnLayerNotifyEx = [&](QObject*, int32_t, TRSLayerEvent e) {
        if (e == rslBeginCreating) log += "b";
        if (e == rslNewLayer) log += "n";
        if (e == rslCreated) log += "C";
    };
    t.v.OnNewLayer = [&](QObject*, int32_t, TRSLayerKind) { log += "N"; };
    t.v.SetMouseInteractLayers(LB(mlCreateShapeLayers));
    // This drag is 4 wide and 40 high and is refused for its width alone; the 5 x 5 drag below is
    // just large enough.
    t.D.Drag(20, 20, 24, 60, Qt::NoModifier, 1);
    EXPECT_EQ(t.v.LayerCount(), 1);
    EXPECT_EQ(t.CountOf(rsiLayerCreateCanceled), 1);
    EXPECT_EQ(t.v.CurrentLayer(), 0);
    // The refused attempt leaves its own entries, so the log and the events are emptied before the
    // attempt whose order is checked.
    log.clear();
    t.Events.clear();
    t.D.Drag(20, 20, 25, 25, Qt::NoModifier, 1);
    ASSERT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(t.v.LayerAt(1).Kind(), rslkShape);
    EXPECT_EQ(t.v.LayerAt(1).Width(), 5);
    // OnNewLayer runs after creation has begun but before the layer is reported as created, which
    // gives a handler the chance to set the layer up while the gesture is still going on.
    EXPECT_EQ(log, "bNnC");
    EXPECT_EQ(t.Events.front(), rsiLayerCreateStart);
    EXPECT_EQ(t.Events.back(), rsiLayerCreateEnacted);
    t.v.SetMouseInteractLayers(LB(mlCreateLineLayers));
    // The line is 5 wide and 0 high: unlike the shape above, a line is accepted when only one of
    // its sides has length.
    t.D.Drag(30, 100, 35, 100, Qt::NoModifier, 1);
    EXPECT_EQ(t.v.LayerCount(), 3);
    EXPECT_EQ(t.v.LayerAt(2).Kind(), rslkLine);
}

TEST(CreateTool, AltRatioFixedWidthAndStamp)
{
    TView t(300, 300, 400, 400);
    t.v.SetMouseInteractLayers(LB(mlCreateShapeLayers));
    // a shape whose natural ratio is 2
    t.v.OnNewLayer = [&](QObject*, int32_t i, TRSLayerKind) { t.v.LayerAt(i).SetPreferredAspectRatio(2); };
    // The drag covers 100 x 100. With Alt the layer's preferred ratio of 2 applies, so the width
    // of 100 is kept and the height becomes 50.
    t.D.Drag(10, 10, 110, 110, Qt::AltModifier, 10);
    ASSERT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(t.v.LayerAt(1).Width(), 100);
    EXPECT_EQ(t.v.LayerAt(1).Height(), 50);
    // Removed so that the layers made in the rest of the test don't get the ratio of 2.
    t.v.OnNewLayer = nullptr;

    t.v.SetZoom(50);
    t.v.SetScroll(0, 0);
    TRSLayerCreateInteraction& c = t.v.LayerCreateTool();
    // The fixed width is in picture pixels and the tool's points are in window pixels, so at 50%
    // zoom 64 becomes 32.
    c.SetCreateFixedWidth(64);
    t.D.Press(20, 20);
    t.D.Move(120, 60);
    EXPECT_EQ(std::abs(c.EndPoint().X - c.StartPoint().X), 32);
    // The first move was 100 pixels across and this one is only 10. Both must give 32, so the
    // width is held against wider and narrower drags alike.
    t.D.Move(30, 80);
    EXPECT_EQ(std::abs(c.EndPoint().X - c.StartPoint().X), 32);
    t.D.Release(30, 80);
    c.SetCreateFixedWidth(0);
    t.v.SetZoom(100);

    // New layers go on top, so the old count is also the index of the layer that the stamp is
    // about to add.
    const int32_t before = t.v.LayerCount();
    t.Events.clear();
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loStampMode));
    // In stamp mode the press alone creates the layer, centred on the pointer; the checks
    // therefore come before the release. The tolerance of 1 allows for halves lost to rounding.
    t.D.Press(200, 200);
    EXPECT_EQ(t.v.LayerCount(), before + 1);
    EXPECT_EQ(t.CountOf(rsiLayerCreateEnacted), 1);
    const TRSLayer& s = t.v.LayerAt(before);
    EXPECT_NEAR(s.PosX() + s.Width() / 2, 200, 1);
    EXPECT_NEAR(s.PosY() + s.Height() / 2, 200, 1);
    t.D.Release(200, 200);
}

// Measuring draws a temporary layer that goes on the release, and the layer
// that was current before is current again.
TEST(CreateTool, MeasuringLeavesNoLayerAndKeepsTheCurrentLayer)
{
    TView t;
    const int32_t a = t.v.AddNewLayer(rslkShape, 20, 20, 150, 100);
    t.v.AddNewLayer(rslkShape, 20, 20, 170, 120);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loPreventDeselection));
    // The lower of the two shapes is made current, so a tool that merely fell back to the topmost
    // layer after measuring would fail the last check.
    t.v.SetCurrentLayer(a);
    int measured = 0;
    t.v.OnMeasure = [&](QObject*, TRSMeasureType m, TRSUnits&, double v, int32_t) {
        EXPECT_EQ(m, rsmEllipseArea);
        EXPECT_GT(v, 0);
        // The checks inside the handler prove nothing if it is never called, so the calls are
        // counted and the count is tested after the drag.
        ++measured;
    };
    t.v.SetMouseInteractGeneral(B(miMeasureEllipse));
    t.D.Drag(10, 10, 80, 60);
    EXPECT_GT(t.CountOf(rsiMeasuringArea), 0);
    EXPECT_GT(measured, 0);
    EXPECT_EQ(t.v.LayerCount(), 3);
    EXPECT_EQ(t.v.CurrentLayer(), a);
}

TEST(CreateTool, CancelledImageChoiceRemovesTheLayer)
{
    TView t;
    t.v.SetMouseInteractLayers(LB(mlCreateImageLayers));
    // Returning false stands for a user who closes the image choice. The layer drawn by the drag
    // must then go again and layer 0 become current.
    t.v.LayerCreateTool().OnChooseImage = [](std::string&) { return false; };
    t.D.Drag(20, 20, 80, 80);
    EXPECT_EQ(t.v.LayerCount(), 1);
    EXPECT_EQ(t.CountOf(rsiLayerCreateCanceled), 1);
    EXPECT_EQ(t.v.CurrentLayer(), 0);
}

// ---------------------------------------------------------------- layer gestures

TEST(LayerGestures, PickMoveResizeAndRubberBand)
{
    TView t;
    const int32_t a = t.v.AddNewLayer(rslkShape, 40, 30, 20, 20);
    const int32_t b = t.v.AddNewLayer(rslkShape, 40, 30, 120, 80);
    t.v.SetMouseInteractLayers(LB(mlMoveLayers) | LB(mlResizeLayers));
    t.v.ComposeNow();
    // The press at (30, 30) hits the first shape, which covers 20 to 60 by 20 to 50. One gesture
    // both picks it and moves it by (30, 15), from (20, 20) to (50, 35).
    t.D.Drag(30, 30, 60, 45);
    EXPECT_EQ(t.v.CurrentLayer(), a);
    EXPECT_EQ(t.v.LayerAt(a).PosX(), 50);
    EXPECT_EQ(t.v.LayerAt(a).PosY(), 35);
    t.v.ComposeNow();
    // the bottom-right grip of the current layer resizes it
    const QRect g = t.v.LayerGripRect(a, rsgBottomRight);
    t.D.Drag(g.center().x(), g.center().y(), g.center().x() + 20, g.center().y() + 10);
    EXPECT_EQ(t.v.LayerAt(a).Width(), 60);
    EXPECT_EQ(t.v.LayerAt(a).Height(), 40);
    // a rubber band over empty space selects both
    t.v.ComposeNow();
    // The start point (5, 5) is clear of both shapes, otherwise the press would pick one. The band
    // up to (190, 140) encloses both.
    t.D.Drag(5, 5, 190, 140);
    EXPECT_TRUE(t.v.IsLayerSelected(a));
    EXPECT_TRUE(t.v.IsLayerSelected(b));
    // arrows move the selected layers (while one of them is current)
    t.v.SetCurrentLayer(b, false, true, false);
    t.D.Key(Qt::Key_Right, Qt::ShiftModifier);
    // With Shift an arrow key moves by 10 pixels: 50 becomes 60 and, for the other selected layer,
    // 120 becomes 130.
    EXPECT_EQ(t.v.LayerAt(a).PosX(), 60);
    EXPECT_EQ(t.v.LayerAt(b).PosX(), 130);
}

// ---------------------------------------------------------------- group, align, shortcuts

TEST(LayerOps, GroupIndexes)
{
    TView t;
    for (int k = 0; k < 3; ++k) t.v.AddNewLayer(rslkShape, 10, 10, 10 * k, 10);
    t.v.LayerAt(1).SetGroupIndex(5);
    t.v.LayerAt(2).SetGroupIndex(1200);
    t.v.GroupLayers(false);
    // A new group gets the highest index in use plus one, here 1200 + 1, so it can't run into an
    // existing group.
    EXPECT_EQ(t.v.LayerAt(3).GroupIndex(), 1201);
    t.v.UngroupLayers(false);
    t.v.GroupLayers(false);
    // Once ungrouping has cleared the old indexes, there is nothing to count on from and numbering
    // starts at 1000.
    EXPECT_EQ(t.v.LayerAt(1).GroupIndex(), 1000);
}

TEST(LayerOps, AlignAndDistribute)
{
    TView t;
    const int32_t a = t.v.AddNewLayer(rslkShape, 20, 10, 50, 40);
    t.v.SetCurrentLayer(a);
    t.v.AlignLayers(6, RSLayerSelected); // one layer: nothing to align together
    EXPECT_EQ(t.v.LayerAt(a).PosX(), 50);
    // Code 0 aligns to the picture's left edge, so unlike code 6 it has an effect on a single
    // layer.
    t.v.AlignLayers(0, RSLayerSelected);
    EXPECT_EQ(t.v.LayerAt(a).PosX(), 0);
    const int32_t b = t.v.AddNewLayer(rslkShape, 30, 10, 80, 90);
    const int32_t c = t.v.AddNewLayer(rslkShape, 10, 10, 20, 60);
    t.v.SelectAllLayers(true);
    t.v.AlignLayers(7, RSLayerSelected); // right edges together
    // The common edge is the rightmost one among the selected layers: the second shape ends at 80
    // + 30 = 110 and stays, and the others move to it.
    EXPECT_EQ(t.v.LayerAt(b).PosX() + 30, 110);
    EXPECT_EQ(t.v.LayerAt(c).PosX() + 10, 110);
    // This code makes the widths equal to the largest one: of 20, 30 and 10, that is 30.
    t.v.AlignLayers(12, RSLayerAll);
    EXPECT_EQ(t.v.LayerAt(a).Width(), 30);
    t.v.AlignLayers(14, RSLayerAll); // no such code
    t.v.LayerAt(a).SetPosY(0);
    t.v.LayerAt(b).SetPosY(10);
    t.v.LayerAt(c).SetPosY(100);
    // The outer two layers stay at 0 and 100 and the middle one is placed between them. All are 10
    // high, so 50 leaves a gap of 40 on each side.
    t.v.DistributeLayers(false, RSLayerAll);
    EXPECT_EQ(t.v.LayerAt(b).PosY(), 50);
}

TEST(LayerOps, Shortcuts)
{
    TView t;
    const int32_t l = t.v.AddNewLayer(rslkLine, 40, 40, 10, 10);
    auto& line = static_cast<TRSLineLayer&>(t.v.LayerAt(l));
    t.D.Key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(line.LineCurve(), 8);
    // Each further Alt+Up takes a tenth off the curve value: 8 * 0.9 = 7.2. Alt+Down raises it by
    // a tenth instead.
    t.D.Key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(line.LineCurve(), 7.2);
    line.SetLineCurve(8);
    t.D.Key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(line.LineCurve(), 0); // 8.8 is out of range
    // Ctrl+. grows the border of a shape and the font of a text layer
    const int32_t s = t.v.AddNewLayer(rslkShape, 20, 20, 60, 60);
    const int border = t.v.LayerAt(s).BorderWidth();
    t.D.Key(Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(t.v.LayerAt(s).BorderWidth(), border + 1);
    const int32_t x = t.v.AddNewLayer(rslkText, 40, 20, 100, 60);
    TRSLayer& tl = t.v.LayerAt(x);
    // A text layer may not have a font of its own yet. The default font's size is then the
    // starting point, and the shortcut has to give the layer a font.
    const int size = tl.HasFont() ? tl.Font()->Size() : TRSFont{}.Size();
    t.D.Key(Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(tl.HasFont());
    EXPECT_EQ(tl.Font()->Size(), size + 1);
    // Ctrl+Tab from the top wraps to the lowest visible, selectable layer
    t.D.Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(t.v.CurrentLayer(), 0);
    // Delete removes, unless deleting is prevented
    t.v.SetCurrentLayer(s);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loPreventLayerDelete));
    t.D.Key(Qt::Key_Delete);
    // Still the picture, the line, the shape and the text layer. The same key removes the shape
    // once the option is cleared.
    EXPECT_EQ(t.v.LayerCount(), 4);
    t.v.SetLayerOptions(t.v.LayerOptions() & ~RSLayerOptionBit(loPreventLayerDelete));
    t.D.Key(Qt::Key_Delete);
    EXPECT_EQ(t.v.LayerCount(), 3);
}

// Reassigning the sets while rotation stays on used to crop every image
// layer's transparent border and make its content jump: the content stays.
TEST(LayerOps, RotationSetsKeepLayerContentInPlace)
{
    TView t;
    TRSBitmap pic;
    pic.Allocate(40, 40, rs24RGB);
    pic.Fill(double(clBlack));
    TRSBitmap* a = pic.AlphaChannel();
    // The layer is made transparent except for a 20 x 20 square at columns 5 to 24 and rows 10 to
    // 29, which leaves a border that can be cropped.
    a->Fill(0);
    for (int y = 10; y < 30; ++y)
        for (int x = 5; x < 25; ++x) a->ScanLine(y)[x] = 255;
    a->SetFull(false);
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &pic, 0, 0, 100, 50);
    t.v.SetMouseInteractLayers(LB(mlRotateLayers) | LB(mlMoveLayers));
    t.v.SetMouseInteractLayers(LB(mlRotateLayers) | LB(mlMoveLayers)); // the same again: nothing changes
    TRSBitmap* b = static_cast<TRSImageLayer&>(t.v.LayerAt(i)).Bitmap();
    EXPECT_EQ(b->Width(), 40);
    // A set that really differs, with rotation still in it, does crop the border. The layer moves
    // by the cropped 5 columns and 10 rows, from (100, 50) to (105, 60), so the square stays in
    // place.
    t.v.SetMouseInteractLayers(LB(mlRotateLayers) | LB(mlResizeLayers));
    EXPECT_EQ(b->Width(), 20);
    EXPECT_EQ(b->Height(), 20);
    EXPECT_EQ(t.v.LayerAt(i).PosX(), 105); // the opaque part did not move
    EXPECT_EQ(t.v.LayerAt(i).PosY(), 60);
    // The inserted layer is the current one, so Bitmap() returns its picture. Layer 0 has to be
    // reached by index in the next check.
    EXPECT_EQ(t.v.Bitmap() == b, true);
    EXPECT_EQ(t.v.LayerAt(0).GetBitmap()->Width(), 200); // layer 0 is never cropped
}

TEST(LayerOps, FixLayerRotationBakesTheTurn)
{
    TView t;
    TRSBitmap pic;
    pic.Allocate(100, 50, rs24RGB);
    pic.Fill(double(clWhite));
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &pic, 0, 0, 40, 40);
    t.v.LayerAt(i).SetRotate(90);
    t.v.FixLayerRotation(i);
    TRSBitmap* b = static_cast<TRSImageLayer&>(t.v.LayerAt(i)).Bitmap();
    // A quarter turn swaps the sides, 100 x 50 to 50 x 100. The layer's angle must return to 0, or
    // the turned pixels would be turned again when drawn.
    EXPECT_EQ(b->Width(), 50);
    EXPECT_EQ(b->Height(), 100);
    EXPECT_EQ(t.v.LayerAt(i).Rotate(), 0);
}

// ---------------------------------------------------------------- canvas, rulers, navigator

TEST(ViewCanvas, DynamicCanvasReachesLayersOutsideThePicture)
{
    TView t(200, 150, 400, 300);
    // The shape lies partly outside the picture, reaching 60 columns to the left and 30 rows above
    // it. Until the option is set the canvas ignores that.
    t.v.AddNewLayer(rslkShape, 40, 40, -60, -30);
    EXPECT_EQ(t.v.CanvasRect().Left, 0);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loDynamicCanvas));
    t.v.Update();
    EXPECT_EQ(t.v.CanvasRect().Left, -60);
    EXPECT_EQ(t.v.CanvasRect().Top, -30);
    EXPECT_EQ(t.v.CanvasRect().Right, 200);
    // the window's first column now shows bitmap column -60
    EXPECT_EQ(t.v.ScreenToBitmapX(0), -60);
    EXPECT_EQ(t.v.BitmapToScreenX(0), 60);
    t.v.ComposeNow();
    // The canvas now starts at (-60, -30), so picture pixel (5, 5) is drawn at window pixel (65,
    // 35).
    EXPECT_EQ(t.v.BackBuffer().Pixels(60 + 5, 30 + 5), PicColor(5, 5));
    EXPECT_EQ(t.v.LayerAt(1).DrawnRect().Left, 0);
}

TEST(ViewCanvas, RulersGuidesAndNavigator)
{
    TView t(1000, 800, 400, 300);
    const int32_t w = t.v.ImageAreaWidth();
    t.v.SetShowRulers(true);
    EXPECT_EQ(t.v.ImageAreaWidth(), w - t.v.RulerSize());
    EXPECT_EQ(t.v.ScreenToBitmapX(t.v.RulerSize()), 0);
    // The step is in picture pixels, so it is scaled by the zoom before it is compared with the
    // smallest spacing in window pixels. At 400% the step of 16 below gives 64 window pixels.
    EXPECT_GE(t.v.RulerTickStep(true) * t.v.Zoom() / 100, t.v.RulerMinSpacing());
    t.v.SetZoom(400);
    EXPECT_EQ(t.v.RulerTickStep(true), 16);
    t.v.SetZoom(100);
    t.v.SetScroll(0, 0);
    // a guide dragged from the top ruler into the picture
    t.D.Drag(100, 5, 100, 120);
    ASSERT_EQ(t.v.HorzGuides().size(), 1u);
    // At 100% zoom without scrolling, a window row differs from its picture row only by the
    // ruler's height.
    EXPECT_EQ(t.v.HorzGuides()[0], 120 - t.v.RulerSize());
    t.v.SetShowRulers(false);

    // The navigator begins without a picture of its own; attaching it gives it a reduced one no
    // wider than its 200 pixel window.
    TView nav(0, 0, 200, 160);
    t.v.SetNavigatorView(&nav.v);
    EXPECT_EQ(t.v.NavigatorView(), &nav.v);
    EXPECT_GT(nav.v.Bitmap()->Width(), 0);
    EXPECT_LE(nav.v.Bitmap()->Width(), 200);
    const QRect f0 = nav.v.NavigatorFrame();
    EXPECT_FALSE(f0.isEmpty());
    // dragging in the navigator scrolls the view; the frame follows
    nav.D.Drag(100, 80, 150, 120);
    EXPECT_GT(t.v.ScrollX(), 0);
    EXPECT_GT(t.v.ScrollY(), 0);
    EXPECT_NE(nav.v.NavigatorFrame(), f0);
    // nav is declared after t and so is destroyed first. Detaching it here lets t give up its
    // pointer while both views still exist.
    t.v.SetNavigatorView(nullptr);
}

TEST(ViewCanvas, ChangeListenersAndFastDrawing)
{
    TView t;
    std::vector<int> codes;
    const int32_t id = t.v.AddChangeListener([&](int32_t c) { codes.push_back(c); });
    const int32_t a = t.v.AddNewLayer(rslkShape, 20, 20, 10, 10);
    // Adding the layer may have notified the listener too, so the list is emptied before each step
    // that is checked.
    codes.clear();
    t.v.SetCurrentLayer(0, true, true, true);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0), codes.end()); // the working picture moved
    EXPECT_NE(std::find(codes.begin(), codes.end(), 3), codes.end()); // the selection changed
    codes.clear();
    t.v.ImageChange(2);
    EXPECT_EQ(codes, std::vector<int>{2});
    // a user's pick of another layer starts the fast-drawing phase
    t.v.SetCurrentLayer(a, true, true, true);
    EXPECT_GT(t.v.LayersFastDrawingCountdown(), 0);
    // The listener holds a reference to codes, which is destroyed before t. Removing it also shows
    // that later changes no longer reach it.
    t.v.RemoveChangeListener(id);
    codes.clear();
    t.v.ImageChange(2);
    EXPECT_TRUE(codes.empty());
}

TEST(ViewCanvas, NoFilterWhileAButtonIsHeld)
{
    TView t(100, 100);
    t.v.SetZoomFilter(rfLanczos3);
    // With the delay on, the zoom filter is put aside while a button is down, so dragging redraws
    // cheaply, and it comes back on release.
    t.v.SetDelayZoomFilter(true);
    t.v.SetMouseInteractGeneral(B(miScroll));
    EXPECT_EQ(t.v.EffectiveZoomFilter(), rfLanczos3);
    t.D.Press(10, 10);
    EXPECT_EQ(t.v.EffectiveZoomFilter(), rfNone);
    t.D.Release(10, 10);
    EXPECT_EQ(t.v.EffectiveZoomFilter(), rfLanczos3);
}

TEST(ViewCanvas, FilledAndOuterMarking)
{
    TView t(100, 100, 200, 200);
    t.v.SetSelectionOptions(t.v.SelectionOptions() | RSSelectionBit(rssoMarkOuter));
    t.v.SetOutlineRect(TRSRect{20, 20, 60, 60});
    t.v.ComposeNow();
    // outside: the grey checkerboard; inside: the picture
    EXPECT_EQ(t.v.BackBuffer().Pixels(40, 40), PicColor(40, 40));
    const TRGB o1 = t.v.BackBuffer().Pixels(10, 10), o2 = t.v.BackBuffer().Pixels(11, 10);
    // The pattern alternates between neighbouring pixels, and the test doesn't depend on its
    // phase: it is enough that one of the two is the grey of 97.
    EXPECT_TRUE((o1.r == 97 && o1.g == 97) || (o2.r == 97 && o2.g == 97));
    // This replaces the whole option set, so the outer marking is gone as well: the inside now
    // differs from the picture and the outside shows it unchanged.
    t.v.SetSelectionOptions(RSSelectionBit(rssoFilled));
    t.v.Invalidate();
    t.v.ComposeNow();
    EXPECT_NE(t.v.BackBuffer().Pixels(40, 40), PicColor(40, 40));
    EXPECT_EQ(t.v.BackBuffer().Pixels(10, 10), PicColor(10, 10));
}

TEST(ViewCanvas, WandOutlineTimerSlowsWithItsCost)
{
    TView t(200, 150);
    t.v.MagicWandSelect(10, 10);
    ASSERT_TRUE(t.v.Selected());
    (void)t.v.grab(); // paints the mask's outline and measures it
    EXPECT_TRUE(t.v.ViewTimerActive());
    // Painting time differs between machines, so only a lower bound of the interval is checked.
    EXPECT_GE(t.v.ViewTimerInterval(), 210);
}
