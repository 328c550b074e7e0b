// The pixel tools driven through the view with synthetic events: the brush
// (where it paints, its events, Escape, the selection, an upper layer's
// scale), the clone stamp, the retouch brush, the rotate tool (drag, Shift
// steps, Escape, flips, an upper layer's centre), the colour and alpha fills
// and the colour picker.
#include "view/rspixeltools.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "processuntil.h"
#include "toolview.h"

namespace {

const TColor Red = RSRGBToColor(255, 0, 0);

} // namespace

// ---------------------------------------------------------------- brush

TEST(BrushTool, PaintsWhereDraggedAndEscapeTakesTheStrokeBack)
{
    TToolView t;
    int changes = 0;
    t.v.OnImageChangeEx = [&](QObject*, int32_t) { ++changes; };
    t.v.SetMouseInteractGeneral(B(miBrushTool));
    TRSBrushToolInteraction& b = t.v.BrushTool();
    ASSERT_TRUE(b.Enabled());
    b.SetBrushWidth(6);
    b.SetBrushColor(Red);
    t.D.Drag(20, 40, 120, 40);
    TRSBitmap* pic = t.v.Bitmap();
    EXPECT_EQ(pic->Pixels(70, 40), RSColorToTRGB(Red));
    EXPECT_EQ(pic->Pixels(20, 42), RSColorToTRGB(Red)); // the round end
    EXPECT_EQ(pic->Pixels(70, 50), PicColor(70, 50));
    EXPECT_EQ(pic->Pixels(130, 40), PicColor(130, 40));
    ASSERT_FALSE(t.Events.empty());
    EXPECT_EQ(t.Events.front(), rsiPaintStart);
    EXPECT_GT(t.CountOf(rsiPainting), 0);
    EXPECT_EQ(t.Events.back(), rsiPaintEnd);
    // the view heard of the new pixels once, and that did not reset the tool
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(b.Enabled());

    t.Clear();
    t.D.Press(20, 80);
    t.D.Move(100, 80);
    EXPECT_TRUE(b.Painting());
    EXPECT_EQ(pic->Pixels(60, 80), RSColorToTRGB(Red));
    t.D.Key(Qt::Key_Escape);
    EXPECT_FALSE(b.Painting());
    EXPECT_EQ(pic->Pixels(60, 80), PicColor(60, 80));
    t.D.Release(100, 80);
    EXPECT_EQ(t.CountOf(rsiPaintCanceled), 1);
    EXPECT_EQ(t.CountOf(rsiPaintEnd), 0);
    EXPECT_EQ(changes, 1);
    // the right button does not paint
    t.D.Press(30, 100, Qt::NoModifier, Qt::RightButton);
    t.D.Release(30, 100, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(pic->Pixels(30, 100), PicColor(30, 100));
}

TEST(BrushTool, StaysInTheSelectionAndFollowsAnUpperLayersScale)
{
    TToolView t;
    t.v.SetMouseInteractGeneral(B(miBrushTool));
    TRSBrushToolInteraction& b = t.v.BrushTool();
    b.SetBrushWidth(4);
    b.SetBrushColor(clBlack);
    t.v.SetSelectionBase(rssbBitmap);
    t.v.SelectRect(50, 0, 100, 150);
    t.D.Drag(20, 30, 150, 30, Qt::NoModifier, 10);
    TRSBitmap* pic = t.v.Bitmap();
    EXPECT_EQ(pic->Pixels(60, 30), (TRGB{0, 0, 0}));
    EXPECT_EQ(pic->Pixels(99, 30), (TRGB{0, 0, 0}));
    EXPECT_EQ(pic->Pixels(40, 30), PicColor(40, 30));
    EXPECT_EQ(pic->Pixels(100, 30), PicColor(100, 30));
    t.v.Deselect();

    // an upper picture of 40 x 40 shown at 80 x 80 from (100, 60): the brush
    // is 2 of its pixels wide, 4 window pixels
    TRSBitmap up;
    up.Allocate(40, 40, rs24RGB);
    up.Fill(double(clWhite));
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &up, 80, 80, 100, 60);
    t.v.Update();
    ASSERT_EQ(t.v.CurrentLayer(), i);
    b.SetBrushWidth(2);
    t.D.Drag(110, 100, 170, 100, Qt::NoModifier, 10);
    TRSBitmap* ub = static_cast<TRSImageLayer&>(t.v.LayerAt(i)).Bitmap();
    EXPECT_EQ(ub->Pixels(20, 20), (TRGB{0, 0, 0}));
    EXPECT_EQ(ub->Pixels(20, 22), (TRGB{255, 255, 255}));
    EXPECT_EQ(t.v.LayerAt(0).GetBitmap()->Pixels(130, 100), PicColor(130, 100));
}

// On a turned or mirrored upper layer the paint lands where the mouse is on
// the window, as the layer is drawn, and the selection is the one seen there.
TEST(BrushTool, PaintsWhereATurnedOrMirroredLayerShowsItsPixels)
{
    struct TCase {
        double Rotate;
        uint8_t Flip;
        QPoint Click;
        QPoint PicturePixel; // under the click
    } cases[] = {
        {90, 2, {115, 55}, {35, 5}}, // turned counter-clockwise about its centre: its right side is on top
        {0, 0, {105, 65}, {35, 5}}, // mirrored left to right
        {180, 1, {105, 65}, {35, 5}}, // turned half round and mirrored top to bottom
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Rotate);
        TToolView t;
        TRSBitmap up;
        up.Allocate(40, 20, rs24RGB);
        up.Fill(double(clWhite));
        const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &up, 0, 0, 100, 60);
        t.v.LayerAt(i).SetRotate(c.Rotate);
        t.v.LayerAt(i).SetFlip(c.Flip);
        t.v.Update();
        t.v.SetMouseInteractGeneral(B(miBrushTool));
        t.v.BrushTool().SetBrushWidth(3);
        t.v.BrushTool().SetBrushColor(clBlack);
        t.D.Press(c.Click.x(), c.Click.y());
        t.D.Release(c.Click.x(), c.Click.y());
        const TRSBitmap* ub = static_cast<TRSImageLayer&>(t.v.LayerAt(i)).Bitmap();
        EXPECT_EQ(ub->Pixels(c.PicturePixel.x(), c.PicturePixel.y()), (TRGB{0, 0, 0}));
        const QImage shown = t.v.grab().toImage();
        EXPECT_EQ(qGray(shown.pixel(c.Click)), 0);
    }

    // the turned layer covers 110 .. 130 x 50 .. 90 on the window; only its
    // part inside the selection (y below 70) takes the paint
    TToolView t;
    TRSBitmap up;
    up.Allocate(40, 20, rs24RGB);
    up.Fill(double(clWhite));
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &up, 0, 0, 100, 60);
    t.v.LayerAt(i).SetRotate(90);
    t.v.Update();
    t.v.SetMouseInteractGeneral(B(miBrushTool));
    t.v.SetSelectionBase(rssbBitmap);
    t.v.SelectRect(0, 0, 200, 70);
    ASSERT_EQ(t.v.CurrentLayer(), i);
    t.v.BrushTool().SetBrushWidth(3);
    t.v.BrushTool().SetBrushColor(clBlack);
    t.D.Drag(120, 52, 120, 88, Qt::NoModifier, 12);
    t.v.Deselect();
    const QImage shown = t.v.grab().toImage();
    EXPECT_EQ(qGray(shown.pixel(120, 60)), 0);
    EXPECT_EQ(qGray(shown.pixel(120, 80)), 255);
}

// ---------------------------------------------------------------- clone, retouch

TEST(CloneTool, CopiesFromItsSourceAndKeepsTheOffset)
{
    TToolView t;
    t.v.SetMouseInteractGeneral(B(miCloneTool));
    TRSCloneToolInteraction& c = t.v.CloneTool();
    c.SetBrushWidth(5);
    TRSBitmap* pic = t.v.Bitmap();
    // without a source nothing happens
    t.D.Drag(20, 100, 60, 100);
    EXPECT_EQ(pic->Pixels(40, 100), PicColor(40, 100));
    EXPECT_EQ(t.CountOf(rsiCloneStart), 0);
    t.D.Press(150, 20, Qt::ControlModifier);
    t.D.Release(150, 20, Qt::ControlModifier);
    ASSERT_TRUE(c.HasSource());
    EXPECT_FALSE(c.HasOffset());
    t.D.Drag(20, 100, 60, 100);
    EXPECT_EQ(c.Offset(), (TRSPoint{130, -80}));
    EXPECT_EQ(pic->Pixels(40, 100), PicColor(170, 20));
    EXPECT_EQ(pic->Pixels(60, 101), PicColor(190, 21));
    // the next stroke keeps the offset
    t.D.Drag(20, 120, 40, 120);
    EXPECT_EQ(pic->Pixels(30, 120), PicColor(160, 40));
    EXPECT_EQ(t.CountOf(rsiCloneStart), 2);
    EXPECT_EQ(t.CountOf(rsiCloneEnd), 2);
}

TEST(RetouchTool, SoftensWhatItIsDrawnOver)
{
    TToolView t(100, 60);
    TRSBitmap* pic = t.v.Bitmap();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) pic->SetPixels(x, y, (x + y) % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    t.v.LayerAt(0).Invalidate();
    t.v.SetMouseInteractGeneral(B(miRetouchTool));
    TRSRetouchToolInteraction& r = t.v.RetouchTool();
    r.SetBrushWidth(9);
    r.SetRetouchRadius(1);
    t.D.Drag(20, 20, 60, 20);
    // a 3 x 3 square of the board holds 4 or 5 white pixels
    const uint8_t v = pic->Pixels(40, 20).g;
    EXPECT_TRUE(v == 113 || v == 142) << int(v);
    EXPECT_EQ(pic->Pixels(40, 40).g, 0);
    EXPECT_EQ(t.CountOf(rsiRetouchStart), 1);
    EXPECT_EQ(t.CountOf(rsiRetouchEnd), 1);
}

// ---------------------------------------------------------------- rotate

TEST(RotateTool, DragTurnsThePictureAndDoubleClickFlips)
{
    TToolView t(200, 100, 400, 300);
    t.v.SetMouseInteractGeneral(B(miRotateTool));
    TRSRotateToolInteraction& r = t.v.RotateTool();
    ASSERT_TRUE(r.Enabled());
    // from east of the centre (100, 50) to south of it: a quarter turn clockwise
    t.D.Drag(180, 50, 100, 130, Qt::ShiftModifier, 8);
    EXPECT_EQ(t.CountOf(rsiRotateStart), 1);
    EXPECT_GT(t.CountOf(rsiRotating), 0);
    ASSERT_EQ(t.Events.back(), rsiRotateEnd);
    EXPECT_EQ(t.Infos.back(), -90);
    TRSBitmap* pic = t.v.Bitmap();
    ASSERT_EQ(pic->Width(), 100);
    ASSERT_EQ(pic->Height(), 200);
    EXPECT_EQ(pic->Pixels(99, 0), PicColor(0, 0));
    EXPECT_EQ(pic->Pixels(0, 199), PicColor(199, 99));
    // the angles on the way went in steps of 15 degrees
    for (size_t k = 0; k < t.Events.size(); ++k)
        if (t.Events[k] == rsiRotating) {
            EXPECT_EQ(t.Infos[k] % 15, 0);
        }

    // Escape during the drag: nothing turns
    t.Clear();
    t.v.SetScroll(0, 0);
    t.D.Press(90, 190);
    t.D.Move(150, 100);
    EXPECT_TRUE(r.Rotating());
    t.D.Key(Qt::Key_Escape);
    t.D.Release(150, 100);
    EXPECT_EQ(t.CountOf(rsiRotateCanceled), 1);
    EXPECT_EQ(t.CountOf(rsiRotateEnd), 0);
    EXPECT_EQ(pic->Width(), 100);

    // a double click flips left to right, with Shift top to bottom
    const TRGB corner = pic->Pixels(99, 0);
    t.Clear();
    t.D.DoubleClick(50, 50);
    EXPECT_EQ(pic->Pixels(0, 0), corner);
    t.D.DoubleClick(50, 50, Qt::ShiftModifier);
    EXPECT_EQ(pic->Pixels(0, 199), corner);
    ASSERT_EQ(t.CountOf(rsiFlipped), 2);
    EXPECT_EQ(t.Infos[0], 0);
    EXPECT_EQ(t.Infos[1], 1);
}

TEST(RotateTool, UpperLayerTurnsAboutItsCentreAtItsScale)
{
    TToolView t;
    TRSBitmap up;
    up.Allocate(40, 20, rs24RGB);
    up.Fill(double(clBlack));
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &up, 0, 0, 100, 60);
    t.v.SetMouseInteractGeneral(B(miRotateTool));
    TRSLayer& l = t.v.LayerAt(i);
    ASSERT_TRUE(t.v.RotateTool().RotatePicture(90));
    EXPECT_EQ(l.PosX(), 110);
    EXPECT_EQ(l.PosY(), 50);
    EXPECT_EQ(l.Width(), 20);
    EXPECT_EQ(l.Height(), 40);
    EXPECT_EQ(l.StoredWidth(), 0); // still its picture's own size
    // shown twice as large (centre (130, 90)): the turned picture is too
    l.SetWidth(40);
    l.SetHeight(80);
    ASSERT_TRUE(t.v.RotateTool().RotatePicture(-90));
    EXPECT_EQ(l.Width(), 80);
    EXPECT_EQ(l.Height(), 40);
    EXPECT_EQ(l.PosX(), 90);
    EXPECT_EQ(l.PosY(), 70);
    EXPECT_EQ(t.v.LayerAt(0).GetBitmap()->Width(), 200);
}

// ---------------------------------------------------------------- fill, picker

TEST(FillTool, ColourAndAlphaFillsInsideTheSelection)
{
    TToolView t(200, 150);
    TRSBitmap* pic = t.v.Bitmap();
    pic->Fill(double(clWhite));
    for (int y = 0; y < 150; ++y) pic->SetPixels(100, y, TRGB{0, 0, 0}); // a wall
    t.v.LayerAt(0).Invalidate();
    t.v.SetMouseInteractGeneral(B(miColorFill));
    TRSFillToolInteraction& f = t.v.FillTool();
    ASSERT_TRUE(f.Enabled());
    EXPECT_EQ(f.FillMode(), rsfmColor);
    f.SetFillColor(Red);
    t.D.Press(20, 20);
    t.D.Release(20, 20);
    EXPECT_EQ(pic->Pixels(50, 140), RSColorToTRGB(Red));
    EXPECT_EQ(pic->Pixels(150, 50), (TRGB{255, 255, 255}));
    ASSERT_EQ(t.CountOf(rsiColorFill), 1);
    EXPECT_EQ(t.Infos.back(), 100 * 150);

    t.v.SetMouseInteractGeneral(B(miAlphaFill));
    EXPECT_EQ(f.FillMode(), rsfmAlpha);
    t.D.Press(150, 50);
    t.D.Release(150, 50);
    TRSBitmap* a = pic->ExistingAlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ScanLine(50)[150], 0);
    EXPECT_EQ(a->ScanLine(50)[50], 255);
    EXPECT_EQ(t.Infos.back(), 99 * 150);

    // only inside the selection; a click outside the picture does nothing
    t.v.SetMouseInteractGeneral(B(miColorFill));
    t.v.SetSelectionBase(rssbBitmap);
    t.v.SelectRect(0, 0, 50, 150);
    f.SetFillColor(clBlack);
    t.D.Press(20, 20);
    t.D.Release(20, 20);
    EXPECT_EQ(pic->Pixels(20, 20), (TRGB{0, 0, 0}));
    EXPECT_EQ(pic->Pixels(70, 20), RSColorToTRGB(Red));
    t.Clear();
    t.D.Press(350, 250);
    t.D.Release(350, 250);
    EXPECT_EQ(t.CountOf(rsiColorFill), 0);
}

TEST(FillTool, ColorPickerReportsAndGivesTheToolsBack)
{
    TToolView t;
    t.v.SetMouseInteractGeneral(B(miBrushTool));
    t.v.SetMouseInteractGeneral(B(miColorPicker));
    EXPECT_FALSE(t.v.BrushTool().Enabled());
    TRSFillToolInteraction& f = t.v.FillTool();
    EXPECT_EQ(f.FillMode(), rsfmPicker);
    t.D.Move(30, 40);
    ASSERT_EQ(t.CountOf(rsiColorPickerHover), 1);
    EXPECT_EQ(t.Infos.back(), RSTRGBToColor(PicColor(30, 40)));
    t.D.Press(60, 70);
    t.D.Release(60, 70);
    ASSERT_EQ(t.CountOf(rsiColorPickerClick), 1);
    EXPECT_EQ(t.Infos.back(), RSTRGBToColor(PicColor(60, 70)));
    EXPECT_EQ(f.PickedColor(), RSTRGBToColor(PicColor(60, 70)));
    // the picture is unchanged, and the brush is back once the click is done
    EXPECT_EQ(t.v.Bitmap()->Pixels(60, 70), PicColor(60, 70));
    EXPECT_TRUE(ProcessUntil([&] { return t.v.MouseInteractGeneral() == B(miBrushTool); }, 2000));
    EXPECT_TRUE(t.v.BrushTool().Enabled());
    EXPECT_FALSE(f.Enabled());
}
