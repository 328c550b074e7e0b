// Objects and layers: an object copied into an image view becomes a layer
// of the matching kind with its settings, into a vector view an object with
// its picture; layers turn back into objects.
#include "helper_vect.h"

#include <gtest/gtest.h>

#include "core/base/rstext.h"

namespace {

struct TTarget {
    TTarget()
    {
        v.Bitmap()->AllocateAndFill(300, 300, clWhite, 255);
        v.Update();
    }
    TRSLayer& Last() { return v.LayerAt(v.LayerCount() - 1); }
    TRastrumView v;
};

} // namespace

// A box with a clear brush becomes a rectangle shape layer without fill; its
// flags, transparency, names and colours come along.
TEST(VectLayers, BoxBecomesAShapeLayer)
{
    TRastrumVect v;
    const int32_t h = AddObject(v, okBox, 10, 20, 59, 69, RSRGBToColor(1, 2, 3), clWhite, bsClear, 4);
    v.SetObjTransparency(h, 99);
    v.SetObjFlags(h, rsvfVisible | rsvfSelectable | rsvfMovable);
    v.SetObjName(h, RSUtf8ToCp1252("Bo\u00eete"));
    v.SetObjTag(h, 17);
    v.SetObjGroupIndex(h, 3);
    v.SetObjKeepAspectRatio(h, true);
    v.SetObjBlendOperation(h, 4);
    v.SetObjUserData(h, {1, 2, 3});
    TRSVSoftShadow s;
    s.Enabled = true;
    v.SetObjShadow(h, s);
    TTarget t;
    v.CopyObjectTo(h, t.v);
    ASSERT_EQ(t.v.LayerCount(), 2);
    auto& l = dynamic_cast<TRSShapeLayer&>(t.Last());
    EXPECT_EQ(l.Shape(), rssRectangle);
    EXPECT_EQ(l.FillColor(), clNone);
    EXPECT_EQ(l.BorderColor(), RSRGBToColor(1, 2, 3));
    EXPECT_EQ(l.BorderWidth(), 4);
    EXPECT_EQ(l.Transparency(), 99);
    EXPECT_TRUE(l.Locked()); // movable but not resizable
    EXPECT_EQ(l.Name(), "Bo\u00eete");
    EXPECT_EQ(l.Tag(), 17);
    EXPECT_EQ(l.GroupIndex(), 3);
    EXPECT_TRUE(l.AspectRatioLocked());
    EXPECT_EQ(l.Operation(), 4);
    EXPECT_EQ(l.UserData(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(l.SoftShadow().Enabled);
    EXPECT_DOUBLE_EQ(l.PosX(), 10);
    EXPECT_DOUBLE_EQ(l.PosY(), 20);
    EXPECT_DOUBLE_EQ(l.Width(), 50);
    EXPECT_DOUBLE_EQ(l.Height(), 50);
    // A filled ellipse keeps its fill.
    const int32_t e = AddObject(v, okEllipse, 0, 0, 9, 9, clBlack, RSRGBToColor(0, 255, 0), bsSolid);
    v.CopyObjectTo(e, t.v);
    auto& el = dynamic_cast<TRSShapeLayer&>(t.Last());
    EXPECT_EQ(el.Shape(), rssEllipse);
    EXPECT_EQ(el.FillColor(), RSRGBToColor(0, 255, 0));
    EXPECT_FALSE(el.Locked());
}

// Lines become line layers: end shapes 1 and 2 become the layer's 5 and 1;
// a label line brings its text, font, box and colours; a ruler becomes a line
// in ruler mode.
TEST(VectLayers, LinesBecomeLineLayers)
{
    TRastrumVect v;
    const int32_t h =
        AddObject(v, okLineLabel, 10, 20, 200, 120, RSRGBToColor(9, 8, 7), RSRGBToColor(0, 0, 255), bsSolid, 3);
    v.SetObjStartShape(h, 1);
    v.SetObjEndShape(h, 2);
    v.SetObjShapeLength(h, 25);
    v.SetObjTextUtf8(h, "label");
    v.SetObjLabelBrushColor(h, RSRGBToColor(255, 255, 0));
    v.SetObjLabelShape(h, 2);
    TTarget t;
    v.CopyObjectTo(h, t.v);
    auto& l = dynamic_cast<TRSLineLayer&>(t.Last());
    EXPECT_EQ(l.StartPoint(), (TRSDPoint{10, 20}));
    EXPECT_EQ(l.EndPoint(), (TRSDPoint{200, 120}));
    EXPECT_EQ(l.LineStartShape(), 5);
    EXPECT_EQ(l.LineEndShape(), 1);
    EXPECT_EQ(l.LineShapeSize(), 25);
    EXPECT_EQ(l.LineColor(), RSRGBToColor(9, 8, 7));
    EXPECT_EQ(l.LineWidth(), 3);
    EXPECT_EQ(l.LineFillColor(), RSRGBToColor(0, 0, 255));
    EXPECT_EQ(l.LabelText(), "label");
    EXPECT_EQ(l.FillColor(), RSRGBToColor(255, 255, 0));
    EXPECT_EQ(l.BorderShape(), rslbRoundRect);
    EXPECT_EQ(l.LabelAlignment(), 1);
    ASSERT_NE(l.Font(), nullptr);
    EXPECT_EQ(l.Font()->Color, RSRGBToColor(9, 8, 7));

    const int32_t ruler = AddObject(v, okRuler, 0, 0, 100, 0);
    v.SetObjRulerUnit(ruler, rsuMillimeters);
    v.CopyObjectTo(ruler, t.v);
    auto& rl = dynamic_cast<TRSLineLayer&>(t.Last());
    EXPECT_NE(rl.RulerMode(), 0);
    EXPECT_EQ(rl.RulerUnits(), rsuMillimeters);
}

// Polylines keep their vertices in thousandths of the layer; an arc becomes
// its points; pictures, texts and angles find their layer kinds; extended
// objects are not copied.
TEST(VectLayers, OtherKindsFindTheirLayers)
{
    TRastrumVect v;
    const int32_t poly = AddObject(v, okPolyline, 100, 100, 200, 150);
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 5}}) v.AddObjPolyPoint(poly, x, y);
    v.SetObjPolyClosed(poly, true);
    TTarget t;
    v.CopyObjectTo(poly, t.v);
    auto& pl = dynamic_cast<TRSPolylineLayer&>(t.Last());
    ASSERT_EQ(pl.PointCount(), 3);
    EXPECT_TRUE(pl.PolylineClosed());
    EXPECT_NEAR(pl.BitmapPoint(1).X, 200, 1);
    EXPECT_NEAR(pl.BitmapPoint(2).Y, 150, 1);
    EXPECT_NEAR(pl.Points()[2].X, 1000, 1e-9);

    const int32_t arc = AddObject(v, okArc, 0, 0, 100, 100);
    v.SetObjArcEnd(arc, 3.14159265358979);
    v.CopyObjectTo(arc, t.v);
    auto& al = dynamic_cast<TRSPolylineLayer&>(t.Last());
    ASSERT_GT(al.PointCount(), 10);
    EXPECT_NEAR(al.BitmapPoint(0).X, 100, 1); // from 3 o'clock ...
    EXPECT_NEAR(al.BitmapPoint(al.PointCount() / 2).Y, 100, 1); // ... through 6 o'clock
    EXPECT_NEAR(al.BitmapPoint(al.PointCount() - 1).X, 0, 1); // ... to 9 o'clock

    TRSBitmap pic;
    pic.AllocateAndFill(4, 4, RSRGBToColor(7, 7, 7), 255);
    const int32_t bmp = AddObject(v, okBitmap, 5, 5, 44, 24);
    v.SetObjBitmap(bmp, &pic);
    v.CopyObjectTo(bmp, t.v);
    auto& il = dynamic_cast<TRSImageLayer&>(t.Last());
    ASSERT_NE(il.Bitmap(), nullptr);
    EXPECT_EQ(il.Bitmap()->Pixels(1, 1), Rgb(7, 7, 7));
    EXPECT_DOUBLE_EQ(il.Width(), 40);
    EXPECT_DOUBLE_EQ(il.Height(), 20);

    const int32_t memo = AddObject(v, okMemo, 0, 0, 80, 40);
    v.SetObjTextUtf8(memo, "two\nlines");
    v.SetObjTextAlignment(memo, 2);
    v.CopyObjectTo(memo, t.v);
    auto& tl = dynamic_cast<TRSTextLayer&>(t.Last());
    EXPECT_EQ(tl.Text(), "two\nlines");
    EXPECT_EQ(tl.TextAlignment(), 2);

    const int32_t angle = AddObject(v, okAngle, 0, 0, 1, 1);
    v.SetObjAnglePoints(angle, {{1, 2}, {3, 4}, {5, 6}});
    v.CopyObjectTo(angle, t.v);
    auto& gl = dynamic_cast<TRSAngleLayer&>(t.Last());
    EXPECT_EQ(gl.AnglePoints()[2], (TRSPoint{5, 6}));

    const int n = t.v.LayerCount();
    v.CopyObjectTo(AddObject(v, okExtended, 0, 0, 5, 5), t.v);
    EXPECT_EQ(t.v.LayerCount(), n);
}

// Into another vector view an object is copied as an object, its picture in
// the target's store.
TEST(VectLayers, IntoAVectorViewAsAnObject)
{
    TRastrumVect a, b;
    TRSBitmap pic;
    pic.AllocateAndFill(6, 6, RSRGBToColor(40, 50, 60), 255);
    const int32_t h = AddObject(a, okBitmap, 3, 4, 30, 40);
    a.SetObjBitmap(h, &pic);
    a.CopyObjectTo(h, b);
    a.CopyObjectTo(h, b);
    ASSERT_EQ(b.ObjectCount(), 2);
    const int32_t c = b.ObjectAt(1);
    EXPECT_EQ(b.ObjKind(c), okBitmap);
    EXPECT_EQ(b.ObjX2(c), 30);
    ASSERT_NE(b.ObjBitmap(c), nullptr);
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*b.ObjBitmap(c), pic));
    EXPECT_EQ(b.ObjBitmapIndex(b.ObjectAt(0)), b.ObjBitmapIndex(c)); // shared in the target
    EXPECT_EQ(b.Bitmaps().RefCount(b.ObjBitmapIndex(c)), 2);
}

// Layers turn into objects of the matching kind with their settings; shape
// layers only when they are rectangles, rounded rectangles or ellipses; layer
// 0 and image layers only when asked.
TEST(VectLayers, LayersBecomeObjects)
{
    TTarget t;
    TRSBitmap pic;
    pic.AllocateAndFill(10, 10, RSRGBToColor(1, 1, 1), 255);
    const int32_t img = t.v.AddLayer(rslkImage, false, false, false, true, &pic, 0, 0, 20, 30);
    (void)img;
    const int32_t shape = t.v.AddLayer(rslkShape, false, false);
    auto& sl = static_cast<TRSShapeLayer&>(t.v.LayerAt(shape));
    sl.SetShape(rssEllipse);
    sl.SetPosX(50), sl.SetPosY(60), sl.SetWidth(30), sl.SetHeight(20);
    sl.SetFillColor(RSRGBToColor(0, 0, 200));
    sl.SetBorderColor(clNone);
    sl.SetLocked(true);
    const int32_t star = t.v.AddLayer(rslkShape, false, false);
    static_cast<TRSShapeLayer&>(t.v.LayerAt(star)).SetShape(rssStar5);
    const int32_t line = t.v.AddLayer(rslkLine, false, false);
    auto& ll = static_cast<TRSLineLayer&>(t.v.LayerAt(line));
    ll.SetPoints({5, 6}, {70, 80});
    ll.SetLineEndShape(rsesArrow);
    const int32_t text = t.v.AddLayer(rslkText, false, false);
    static_cast<TRSTextLayer&>(t.v.LayerAt(text)).SetText("hello");

    TRastrumVect v;
    EXPECT_EQ(v.LayersToObjects(t.v, false, false), 3);
    ASSERT_EQ(v.ObjectCount(), 3);
    const int32_t e = v.ObjectAt(0);
    EXPECT_EQ(v.ObjKind(e), okEllipse);
    EXPECT_EQ(v.ObjX1(e), 50);
    EXPECT_EQ(v.ObjY2(e), 79);
    EXPECT_EQ(v.ObjBrushColor(e), RSRGBToColor(0, 0, 200));
    EXPECT_EQ(v.ObjBrushStyle(e), bsSolid);
    EXPECT_EQ(v.ObjPenStyle(e), psClear);
    EXPECT_EQ(v.ObjFlags(e), rsvfVisible | rsvfSelectable);
    const int32_t l = v.ObjectAt(1);
    EXPECT_EQ(v.ObjKind(l), okLine);
    EXPECT_EQ(v.ObjX1(l), 5);
    EXPECT_EQ(v.ObjY2(l), 80);
    EXPECT_EQ(v.ObjEndShape(l), 2);
    EXPECT_EQ(v.ObjKind(v.ObjectAt(2)), okMemo);
    EXPECT_EQ(v.ObjTextUtf8(v.ObjectAt(2)), "hello");

    TRastrumVect w;
    EXPECT_EQ(w.LayersToObjects(t.v, true, true), 5);
    EXPECT_EQ(w.ObjKind(w.ObjectAt(0)), okBitmap);
    EXPECT_EQ(w.ObjBitmap(w.ObjectAt(0))->Width(), 300);
    EXPECT_EQ(w.ObjKind(w.ObjectAt(1)), okBitmap);
    EXPECT_EQ(w.ObjX2(w.ObjectAt(1)), 29);
}
