// The hit test: the distance rule of every kind, the upper object winning
// ties, the tolerance that lets a click far from every object hit nothing,
// the layer under the point, and objects whose layer is gone.
#include "helper_vect.h"

#include <gtest/gtest.h>

namespace {

// Where bitmap pixel (x, y) is on the view: its centre.
int VX(TVectView& t, int x)
{
    return (t.SX(x) + t.SX(x + 1)) / 2;
}
int VY(TVectView& t, int y)
{
    return (t.SY(y) + t.SY(y + 1)) / 2;
}

} // namespace

// Two overlapping filled boxes: the upper one; a line over a filled box,
// both at distance 0: the upper one again.
TEST(VectHitTest, UpperObjectWinsTies)
{
    TVectView t(200, 200, 100);
    const int32_t lower = AddObject(t.v, okBox, 20, 20, 100, 100, clBlack, clWhite, bsSolid);
    const int32_t upper = AddObject(t.v, okBox, 60, 60, 150, 150, clBlack, clWhite, bsSolid);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 80), VY(t, 80)), upper);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 40), VY(t, 40)), lower);
    const int32_t line = AddObject(t.v, okLine, 10, 80, 190, 80);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 70), VY(t, 80)), line);
    EXPECT_DOUBLE_EQ(t.v.ObjectDistance(line, VX(t, 70), VY(t, 80)), 0);
    EXPECT_DOUBLE_EQ(t.v.ObjectDistance(upper, VX(t, 70), VY(t, 80)), 0);
}

// A click far from every object hits nothing; within the grip half-size
// (view pixels, whatever the zoom) it hits the nearest.
TEST(VectHitTest, OnlyNearObjectsAreHit)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        TVectView t(300, 300, z);
        const int32_t h = AddObject(t.v, okLine, 50, 50, 100, 50);
        EXPECT_EQ(t.v.HitTestObject(t.SX(75), t.SY(50) + 3), h);
        EXPECT_EQ(t.v.HitTestObject(t.SX(75), t.SY(50) + 9), RSVAll);
        EXPECT_EQ(t.v.HitTestObject(t.SX(250), t.SY(250)), RSVAll);
        t.v.SetMaxHitDistance(20);
        EXPECT_EQ(t.v.HitTestObject(t.SX(75), t.SY(50) + 15), h);
        t.v.SetMaxHitDistance(0);
        EXPECT_EQ(t.v.HitTestObject(t.SX(75), t.SY(50) + 4), RSVAll);
        EXPECT_EQ(t.v.HitTestObject(t.SX(75), t.SY(50)), h);
    }
}

// The distance of each kind: outlines for clear boxes, ellipses and arcs,
// 0 inside filled shapes and texts, pen widths for lines, the label box.
TEST(VectHitTest, DistancePerKind)
{
    TVectView t(400, 300, 100);
    t.v.SetMaxHitDistance(1000);
    const int32_t box = AddObject(t.v, okBox, 10, 10, 109, 109);
    EXPECT_NEAR(t.v.ObjectDistance(box, VX(t, 60), VY(t, 60)), 50, 1);
    EXPECT_NEAR(t.v.ObjectDistance(box, VX(t, 60), VY(t, 130)), 20.5, 1);
    t.v.SetObjBrushStyle(box, bsSolid);
    EXPECT_EQ(t.v.ObjectDistance(box, VX(t, 60), VY(t, 60)), 0);

    const int32_t ellipse = AddObject(t.v, okEllipse, 200, 10, 299, 109);
    EXPECT_NEAR(t.v.ObjectDistance(ellipse, VX(t, 250), VY(t, 60)), 50, 1);
    EXPECT_NEAR(t.v.ObjectDistance(ellipse, VX(t, 250), VY(t, 130)), 20, 1.5);
    t.v.SetObjBrushStyle(ellipse, bsSolid);
    EXPECT_EQ(t.v.ObjectDistance(ellipse, VX(t, 250), VY(t, 60)), 0);

    const int32_t arc = AddObject(t.v, okArc, 200, 150, 299, 249, clBlack, clWhite, bsSolid);
    t.v.SetObjArcEnd(arc, 3.14159265358979 / 2); // the bottom-right quarter
    EXPECT_LT(t.v.ObjectDistance(arc, VX(t, 299), VY(t, 200)), 1.5);
    EXPECT_GT(t.v.ObjectDistance(arc, VX(t, 250), VY(t, 150)), 20);
    EXPECT_GT(t.v.ObjectDistance(arc, VX(t, 250), VY(t, 200)), 40); // filled brush does not count

    const int32_t thick = AddObject(t.v, okLine, 10, 200, 150, 200, clBlack, clWhite, bsClear, 10);
    EXPECT_NEAR(t.v.ObjectDistance(thick, VX(t, 80), VY(t, 212)), 7, 0.6);
    EXPECT_EQ(t.v.ObjectDistance(thick, VX(t, 80), VY(t, 204)), 0);

    const int32_t text = AddObject(t.v, okText, 10, 250, 60, 280);
    EXPECT_EQ(t.v.ObjectDistance(text, VX(t, 30), VY(t, 260)), 0);
    EXPECT_NEAR(t.v.ObjectDistance(text, VX(t, 90), VY(t, 260)), 29.5, 1);

    const int32_t angle = AddObject(t.v, okAngle, 0, 0, 1, 1);
    t.v.SetObjAnglePoints(angle, {{320, 20}, {320, 120}, {390, 120}});
    EXPECT_LT(t.v.ObjectDistance(angle, VX(t, 320), VY(t, 70)), 1);
    EXPECT_NEAR(t.v.ObjectDistance(angle, VX(t, 350), VY(t, 70)), 30, 1);

    const int32_t poly = AddObject(t.v, okPolyline, 120, 150, 180, 190, clBlack, clWhite, bsSolid);
    for (auto [x, y] : {std::pair{0, 0}, {6, 0}, {6, 4}, {0, 4}}) t.v.AddObjPolyPoint(poly, x, y);
    EXPECT_NEAR(t.v.ObjectDistance(poly, VX(t, 150), VY(t, 170)), 20, 1);
    t.v.SetObjPolyClosed(poly, true);
    EXPECT_EQ(t.v.ObjectDistance(poly, VX(t, 150), VY(t, 170)), 0);
}

// A picture with an alpha channel is hit only where its alpha is not 0: a
// transparent pixel reports 1000.
TEST(VectHitTest, TransparentPicturePixelsAreFar)
{
    TVectView t(200, 200, 300);
    TRSBitmap pic;
    pic.AllocateAndFill(2, 1, clBlack, 255);
    pic.AlphaChannel()->ScanLine(0)[1] = 0;
    pic.AlphaChannel()->SetFull(false);
    const int32_t h = AddObject(t.v, okBitmap, 10, 10, 49, 29);
    t.v.SetObjBitmap(h, &pic);
    EXPECT_EQ(t.v.ObjectDistance(h, VX(t, 20), VY(t, 20)), 0);
    EXPECT_EQ(t.v.ObjectDistance(h, VX(t, 40), VY(t, 20)), 1000);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 40), VY(t, 20)), RSVAll);
    t.v.SetBitmapAlphaHitTest(false);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 40), VY(t, 20)), h);
}

// Hidden objects are never hit; with selectableOnly neither are objects
// that cannot be selected.
TEST(VectHitTest, FlagsDecideWhatCanBeHit)
{
    TVectView t(200, 200, 100);
    const int32_t below = AddObject(t.v, okBox, 10, 10, 100, 100, clBlack, clWhite, bsSolid);
    const int32_t above = AddObject(t.v, okBox, 10, 10, 100, 100, clBlack, clWhite, bsSolid);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 50), VY(t, 50)), above);
    t.v.SetObjFlags(above, rsvfVisible);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 50), VY(t, 50)), above);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 50), VY(t, 50), true), below);
    t.v.SetObjFlags(above, rsvfSelectable);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 50), VY(t, 50)), below);
}

// Objects are tested in the bitmap pixels of the layer under the point;
// an object whose layer is gone is hit on layer 0.
TEST(VectHitTest, LayersDecideWhatCanBeHit)
{
    TVectView t(200, 200, 100);
    TRSBitmap pic;
    pic.AllocateAndFill(50, 50, RSRGBToColor(0, 0, 255), 255);
    t.v.AddLayer(rslkImage, false, false, false, true, &pic, 0, 0, 100, 100);
    const int32_t onZero = AddObject(t.v, okBox, 90, 90, 120, 120, clBlack, clWhite, bsSolid);
    const int32_t onOne = AddObject(t.v, okBox, 0, 0, 9, 9, clBlack, clWhite, bsSolid);
    t.v.SetObjLayerIndex(onOne, 1);
    t.Buffer(); // layers learn where they are drawn
    // Inside layer 1 only its objects count, in its pixels (offset 100).
    EXPECT_EQ(t.v.HitTestObject(VX(t, 105), VY(t, 105)), onOne);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 115), VY(t, 115)), RSVAll);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 95), VY(t, 95)), onZero);
    // Without ObjectsOnLayers every object is in the view's pixels.
    t.v.SetObjectsOnLayers(false);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 115), VY(t, 115)), onZero);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 5), VY(t, 5)), onOne);
    t.v.SetObjectsOnLayers(true);
    // Layer 1 removed: its object is on layer 0 now.
    t.v.RemoveLayer(1);
    t.Buffer();
    EXPECT_EQ(t.v.HitTestObject(VX(t, 5), VY(t, 5)), onOne);
    EXPECT_EQ(t.v.HitTestObject(VX(t, 115), VY(t, 115)), onZero);
}
