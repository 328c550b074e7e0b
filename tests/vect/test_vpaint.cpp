// Drawing of the objects on real views at 50, 100 and 300 %: where each kind
// lands against the geometry and the font metrics, pens under zoom,
// transparency, the alpha path, grips, the place of objects between layers,
// and drawing into pictures.
#include "helper_vect.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>

#include "core/render/rsrender.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const TRGB White{255, 255, 255};
const TRGB Black{0, 0, 0};

} // namespace

// A box without antialiasing covers exactly the pixels X1..X2 and Y1..Y2
// at every zoom: fill inside, outline on the first and last pixel rows and
// columns.
TEST(VectPaint, BoxCoversItsPixelsAtEveryZoom)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        TVectView t(120, 90, z);
        t.v.SetObjAntialias(false);
        t.v.SetZoomObjectsWidth(false);
        AddObject(t.v, okBox, 10, 12, 40, 30, clBlack, RSRGBToColor(255, 0, 0), bsSolid);
        TRSBitmap& b = t.Buffer();
        const int l = t.SX(10), top = t.SY(12), r = t.SX(41) - 1, bot = t.SY(31) - 1;
        int il, it, ir, ib;
        ASSERT_TRUE(InkBox(
            b, [](TRGB c) { return !Same(c, White) && !IsBackground(c); }, il, it, ir, ib));
        EXPECT_EQ(il, l);
        EXPECT_EQ(it, top);
        EXPECT_EQ(ir, r);
        EXPECT_EQ(ib, bot);
        EXPECT_TRUE(Same(b.Pixels(l, (top + bot) / 2), Black)) << Str(b.Pixels(l, (top + bot) / 2));
        EXPECT_TRUE(Same(b.Pixels(r, (top + bot) / 2), Black));
        EXPECT_TRUE(Same(b.Pixels((l + r) / 2, (top + bot) / 2), Rgb(255, 0, 0)));
    }
}

namespace {

// Rows of dark pixels crossing a column.
int DarkRun(TRSBitmap& b, int x, int y0, int y1)
{
    return CountPixels(b, x, y0, x + 1, y1, IsDark);
}

} // namespace

// Pen widths grow with the zoom as ceil(max(zoom x width, 1)) unless
// ZoomObjectsWidth is off.
TEST(VectPaint, PenWidthFollowsTheZoom)
{
    struct Case {
        double zoom;
        bool zoomWidth;
        int expected;
    } cases[] = {{50, true, 2}, {10, true, 1}, {100, true, 3}, {300, true, 9}, {50, false, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.zoom << " " << k.zoomWidth);
        TVectView t(400, 200, k.zoom);
        t.v.SetObjAntialias(false);
        t.v.SetZoomObjectsWidth(k.zoomWidth);
        AddObject(t.v, okLine, 20, 100, 380, 100, clBlack, clWhite, bsClear, 3);
        TRSBitmap& b = t.Buffer();
        EXPECT_EQ(DarkRun(b, t.SX(200), 0, b.Height()), k.expected);
    }
}

// An ellipse fills the rectangle's inscribed ellipse: its box is the
// rectangle, its area pi a b.
TEST(VectPaint, EllipseIsInscribedInItsRectangle)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        TVectView t(160, 120, z);
        t.v.SetObjAntialias(false);
        AddObject(t.v, okEllipse, 20, 10, 119, 69, RSRGBToColor(0, 0, 255), RSRGBToColor(0, 0, 255), bsSolid);
        TRSBitmap& b = t.Buffer();
        auto blue = [](TRGB c) { return Same(c, Rgb(0, 0, 255)); };
        int l, top, r, bot;
        ASSERT_TRUE(InkBox(b, blue, l, top, r, bot));
        EXPECT_NEAR(l, t.SX(20), 1);
        EXPECT_NEAR(top, t.SY(10), 1);
        EXPECT_NEAR(r, t.SX(120) - 1, 1);
        EXPECT_NEAR(bot, t.SY(70) - 1, 1);
        const double a = (r - l + 1) / 2.0, bb = (bot - top + 1) / 2.0;
        const int area = CountPixels(b, 0, 0, b.Width(), b.Height(), blue);
        EXPECT_NEAR(area, 3.14159265 * a * bb, 0.04 * 3.14159265 * a * bb);
    }
}

// End shapes: 2 an arrowhead with its tip on the end point, 1 the reversed
// head with its base there, sized ShapeWidth x ShapeLength times the zoom.
TEST(VectPaint, LineEndShapesSitOnTheEndPoint)
{
    for (double z : {100.0, 300.0}) {
        for (uint8_t shape : {uint8_t(1), uint8_t(2)}) {
            SCOPED_TRACE(testing::Message() << z << " shape " << int(shape));
            TVectView t(200, 100, z);
            t.v.SetObjAntialias(false);
            const int32_t h = AddObject(t.v, okLine, 20, 50, 150, 50, clBlack, clBlack, bsSolid);
            t.v.SetObjEndShape(h, shape);
            t.v.SetObjShapeWidth(h, 20);
            t.v.SetObjShapeLength(h, 30);
            TRSBitmap& b = t.Buffer();
            const double k = z / 100;
            const int ex = t.SX(150), ey = t.SY(50);
            // Near the end point and near the other end of the head, 7 pixels off the line.
            const int off = int(7 * k);
            const bool atEnd = IsDark(b.Pixels(ex - int(2 * k), ey - off));
            const bool atBack = IsDark(b.Pixels(ex - int(28 * k), ey - off));
            EXPECT_EQ(atEnd, shape == 1);
            EXPECT_EQ(atBack, shape == 2);
            // Nothing beyond the head's half width.
            EXPECT_FALSE(IsDark(b.Pixels(ex - int(15 * k), ey - int(12 * k))));
        }
    }
}

// Polyline vertices are mapped from their own box onto the rectangle; a box
// without extent on an axis keeps the scale 1 there.
TEST(VectPaint, PolylineVerticesMapIntoTheRectangle)
{
    TVectView t(120, 120, 100);
    t.v.SetObjAntialias(false);
    const int32_t h = AddObject(t.v, okPolyline, 20, 20, 60, 80, clBlack);
    t.v.AddObjPolyPoint(h, 0, 0);
    t.v.AddObjPolyPoint(h, 0, 0); // the same point again is ignored
    t.v.AddObjPolyPoint(h, 10, 0);
    t.v.AddObjPolyPoint(h, 10, 10);
    EXPECT_EQ(t.v.ObjPolyPointCount(h), 3);
    EXPECT_EQ(t.v.ObjPolyPoint(h, 1), (TRSVIntPoint{60, 20}));
    EXPECT_EQ(t.v.ObjPolyPoint(h, 2), (TRSVIntPoint{60, 80}));
    TRSBitmap& b = t.Buffer();
    EXPECT_TRUE(IsDark(t.AtBitmap(40, 20)));
    EXPECT_TRUE(IsDark(t.AtBitmap(60, 50)));
    EXPECT_FALSE(IsDark(t.AtBitmap(40, 50))); // open: no closing side, no fill
    (void)b;
    // The screen vertices are cached for vertex editing.
    const auto& cache = t.v.ObjectRecord(h).PolyScreenPoints;
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache[2].X, t.SX(60));
    EXPECT_EQ(cache[2].Y, t.SY(80));

    const int32_t line = AddObject(t.v, okPolyline, 90, 10, 110, 100, clBlack);
    t.v.AddObjPolyPoint(line, 5, 5);
    t.v.AddObjPolyPoint(line, 5, 15);
    EXPECT_EQ(t.v.ObjPolyPoint(line, 1), (TRSVIntPoint{90, 100}));

    // Closed and filled.
    const int32_t tri = AddObject(t.v, okPolyline, 70, 10, 110, 50, clBlack, RSRGBToColor(0, 255, 0), bsSolid);
    t.v.SetObjPolyClosed(tri, true);
    for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {4, 4}}) t.v.AddObjPolyPoint(tri, x, y);
    EXPECT_TRUE(Same(t.AtBitmap(100, 25), Rgb(0, 255, 0)));
}

// An arc runs clockwise on the screen from ArcStart to ArcEnd; equal angles
// (the default 0 to 2 pi) draw the whole ellipse.
TEST(VectPaint, ArcCoversItsSweep)
{
    TVectView t(120, 120, 100);
    const int32_t h = AddObject(t.v, okArc, 10, 10, 109, 109, clBlack, clWhite, bsClear, 3);
    auto quadrants = [&]() {
        TRSBitmap& b = t.Buffer();
        const int cx = t.SX(60), cy = t.SY(60);
        std::array<int, 4> q{}; // top-right, bottom-right, bottom-left, top-left
        q[0] = CountPixels(b, cx + 2, 0, b.Width(), cy - 2, IsDark);
        q[1] = CountPixels(b, cx + 2, cy + 2, b.Width(), b.Height(), IsDark);
        q[2] = CountPixels(b, 0, cy + 2, cx - 2, b.Height(), IsDark);
        q[3] = CountPixels(b, 0, 0, cx - 2, cy - 2, IsDark);
        return q;
    };
    for (int n : quadrants()) EXPECT_GT(n, 50);
    t.v.SetObjArcEnd(h, 3 * 3.14159265358979 / 2);
    const auto q = quadrants();
    EXPECT_EQ(q[0], 0);
    EXPECT_GT(q[1], 50);
    EXPECT_GT(q[2], 50);
    EXPECT_GT(q[3], 50);
}

namespace {

int32_t AddText(TRastrumVect& v, const char* text, int x1, int y1, int x2, int y2, int height, uint8_t align = 0)
{
    const int32_t h = AddObject(v, okText, x1, y1, x2, y2, clBlack, clWhite, bsClear);
    v.SetObjPenStyle(h, psClear); // no frame, no inset
    v.SetObjPenColor(h, clBlack);
    v.SetObjTextUtf8(h, text);
    v.SetObjFontHeight(h, height);
    v.SetObjTextAlignment(h, align);
    return h;
}

} // namespace

// A text whose font height is 0 takes the height of its mapped rectangle at
// every zoom: the font's cell is as tall as the rectangle and the ink stays in it.
TEST(VectPaint, TextOfHeightZeroFillsItsRectangle)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        TVectView t(200, 100, z);
        AddText(t.v, "Hg", 10, 20, 180, 59, 0);
        TRSBitmap& b = t.Buffer();
        const int top = t.SY(20), bottom = t.SY(60) - 1;
        int l, it, r, ib;
        ASSERT_TRUE(InkBox(b, IsDark, l, it, r, ib));
        EXPECT_GE(it, top);
        EXPECT_LE(ib, bottom);
        // Cap height plus descender of a font whose cell is the rectangle.
        TRSFont f;
        f.Name = "Arial";
        f.Height = bottom - top + 1;
        const QFontMetricsF fm(RSQFont(f));
        EXPECT_NEAR(fm.height(), bottom - top + 1, 1.0);
        EXPECT_GT(ib - it + 1, 0.6 * (bottom - top + 1));
    }
}

// Left, right and centred texts: the text's extent W measured with the same
// font decides where the ink lands in the rectangle.
TEST(VectPaint, TextAlignmentPlacesTheText)
{
    for (double z : {50.0, 100.0, 300.0}) {
        for (uint8_t align : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
            SCOPED_TRACE(testing::Message() << z << " align " << int(align));
            TVectView t(300, 80, z);
            AddText(t.v, "Wide text", 10, 10, 289, 49, -20, align);
            TRSBitmap& b = t.Buffer();
            const int L = t.SX(10), R = t.SX(290) - 1;
            TRSFont f;
            f.Name = "Arial";
            f.Height = int(-20 * z / 100);
            const double W = QFontMetricsF(RSQFont(f)).horizontalAdvance("Wide text");
            int l, it, r, ib;
            ASSERT_TRUE(InkBox(b, IsDark, l, it, r, ib));
            const double slack = 3 + W * 0.03;
            if (align == 0) {
                EXPECT_NEAR(l, L, slack);
            } else if (align == 1) {
                EXPECT_NEAR(r, R, slack);
            } else {
                EXPECT_NEAR((l + r) / 2.0, (L + R) / 2.0, slack);
            }
            EXPECT_NEAR(r - l + 1, W, slack + 2);
        }
    }
}

// A text turned by 90 degrees runs upwards: its ink is taller than wide and
// stays in the rectangle.
TEST(VectPaint, TurnedTextRunsAlongItsAngle)
{
    TVectView t(120, 300, 100);
    const int32_t h = AddText(t.v, "Turned text", 20, 20, 80, 279, -24);
    TRSLogFontW lf = t.v.ObjFont(h);
    lf.Escapement = 900;
    t.v.SetObjFont(h, lf);
    TRSBitmap& b = t.Buffer();
    int l, it, r, ib;
    ASSERT_TRUE(InkBox(b, IsDark, l, it, r, ib));
    EXPECT_GT(ib - it, 3 * (r - l));
    EXPECT_GE(l, t.SX(20));
    EXPECT_LE(r, t.SX(81));
    // Vertically centred in the rectangle.
    EXPECT_NEAR((it + ib) / 2.0, (t.SY(20) + t.SY(280)) / 2.0, 6);
}

// Rulers: the length in the unit through the picture's resolution, as fixed
// point with two decimals and the unit's name; OnPresentMeasure sees it first.
TEST(VectPaint, RulerShowsItsLengthInItsUnit)
{
    TVectView t(400, 100, 100);
    t.v.IO().Params().SetDpiX(300);
    t.v.IO().Params().SetDpiY(300);
    const int32_t h = AddObject(t.v, okRuler, 50, 50, 350, 50);
    t.v.SetObjRulerUnit(h, rsuInches);
    EXPECT_DOUBLE_EQ(t.v.RulerLength(h), 1.0);
    std::vector<std::string> seen;
    t.v.OnPresentMeasure = [&](QObject*, std::string& text, double value, TRSVMeasureType type) {
        seen.push_back(text);
        EXPECT_DOUBLE_EQ(value, 1.0);
        EXPECT_EQ(type, rsvtLength);
    };
    TRSBitmap& b = t.Buffer();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "1.00 inches");
    // The text stands above the line, between the end bars.
    int l, it, r, ib;
    ASSERT_TRUE(InkBox(b, IsDark, l, it, r, ib, 0, 0, b.Width(), t.SY(50) - 6));
    EXPECT_GT(l, t.SX(50));
    EXPECT_LT(r, t.SX(350));
    EXPECT_NEAR((l + r) / 2.0, t.SX(200), 4);

    // Pixels need no resolution; a measure scale multiplies.
    t.v.OnPresentMeasure = nullptr;
    t.v.SetObjRulerUnit(h, rsuPixels);
    t.v.SetMeasureScale(0.5);
    EXPECT_DOUBLE_EQ(t.v.RulerLength(h), 150.0);
    EXPECT_EQ(t.v.MeasureText(150, rsuPixels, rsvtLength), "150.00 pixels");
}

// A tick ruler in a unit of 10^-7 inches would need millions of ticks per
// pixel: levels closer than two pixels are left out and the paint stays quick.
TEST(VectPaint, TickRulerInTinyUnitsStaysBounded)
{
    TVectView t(400, 100, 100);
    t.v.IO().Params().SetDpiX(300);
    t.v.IO().Params().SetDpiY(300);
    const int32_t h = AddObject(t.v, okRuler, 50, 50, 350, 50);
    t.v.SetObjRulerType(h, 0);
    t.v.SetObjRulerUnit(h, rsuNanometers);
    EXPECT_NEAR(t.v.RulerLength(h), 25400000.0, 1);
    TRSBitmap& b = t.Buffer();
    EXPECT_GT(CountPixels(b, 0, 0, b.Width(), b.Height(), IsDark), 200); // the line itself
    // Inches: a tick every tenth of an inch (30 pixels), 12 pixels long at whole inches.
    t.v.SetObjRulerUnit(h, rsuInches);
    TRSBitmap& c = t.Buffer();
    const int y = t.SY(50);
    EXPECT_TRUE(IsDark(c.Pixels(t.SX(80), y - 5)));
    EXPECT_FALSE(IsDark(c.Pixels(t.SX(95), y - 5)));
    EXPECT_TRUE(IsDark(c.Pixels(t.SX(50), y - 11)));
}

// The angle at the vertex in degrees with the default two decimals; with
// AngleBelow180 a reflex angle shows as 360 minus it.
TEST(VectPaint, AngleShowsItsValueInDegrees)
{
    TVectView t(200, 200, 100);
    const int32_t h = AddObject(t.v, okAngle, 0, 0, 10, 10);
    t.v.SetObjAnglePoints(h, {{40, 40}, {100, 40}, {100, 100}});
    EXPECT_EQ(t.v.AngleText(h), "90.00\xC2\xB0");
    t.v.SetObjAnglePoints(h, {{100, 100}, {100, 40}, {40, 40}});
    EXPECT_EQ(t.v.AngleText(h), "270.00\xC2\xB0");
    t.v.SetAngleBelow180(true);
    EXPECT_EQ(t.v.AngleText(h), "90.00\xC2\xB0");
    t.v.SetObjAnglePoints(h, {{100, 40}, {100, 40}, {40, 40}});
    EXPECT_EQ(t.v.AngleText(h), ""); // an arm without length has no angle
    t.v.SetObjAnglePoints(h, {{RSVUnsetPoint, RSVUnsetPoint}, {100, 40}, {40, 40}});
    EXPECT_EQ(t.v.AngleText(h), "");
    // The arms are drawn; the text sits inside the angle.
    t.v.SetObjAnglePoints(h, {{40, 40}, {100, 40}, {100, 100}});
    TRSBitmap& b = t.Buffer();
    EXPECT_TRUE(IsDark(t.AtBitmap(70, 40)));
    EXPECT_TRUE(IsDark(t.AtBitmap(100, 70)));
    EXPECT_GT(CountPixels(b, t.SX(60), t.SY(42), t.SX(99), t.SY(80), IsDark), 10);
    EXPECT_EQ(CountPixels(b, t.SX(102), t.SY(42), b.Width(), b.Height(), IsDark), 0);
}

// Grips of selected objects: two for a line, eight for a box, none with
// Flags bit 4 or for objects that cannot be selected.
TEST(VectPaint, SelectedObjectsShowTheirGrips)
{
    TVectView t(200, 150, 100);
    const int32_t line = AddObject(t.v, okLine, 20, 20, 100, 60);
    const int32_t box = AddObject(t.v, okBox, 110, 30, 180, 120);
    t.v.AddToSelection(line);
    t.v.AddToSelection(box);
    EXPECT_EQ(t.v.ObjectGripPoints(line).size(), 2u);
    const std::vector<TRSPoint> boxGrips = t.v.ObjectGripPoints(box);
    ASSERT_EQ(boxGrips.size(), 8u);
    // Each grip is a circle in the grip colour (255, 245, 157) at 180 over the picture.
    TRSBitmap& b = t.Buffer();
    const TRGB grip = Rgb(255, (245 * 180 + 255 * 75) / 255, (157 * 180 + 255 * 75) / 255);
    for (const TRSPoint& p : boxGrips)
        EXPECT_TRUE(Same(b.Pixels(p.X + 1, p.Y + 1), grip, 3)) << Str(b.Pixels(p.X + 1, p.Y + 1));
    EXPECT_EQ(boxGrips[2].X, t.SX(180));
    EXPECT_EQ(boxGrips[2].Y, t.SY(30));
    EXPECT_EQ(boxGrips[6].X, (t.SX(110) + t.SX(180)) / 2);

    t.v.SetObjFlags(box, RSVDefaultFlags | rsvfGripsHidden);
    EXPECT_TRUE(t.v.ObjectGripPoints(box).empty());
    TRSBitmap& c = t.Buffer();
    EXPECT_FALSE(Same(c.Pixels(boxGrips[2].X + 1, boxGrips[2].Y + 1), grip, 3));
}

// Transparency 128 over white gives an even blend; over a picture with an
// alpha channel the covered pixels get alpha 128 as well.
TEST(VectPaint, TransparencyBlendsEvenly)
{
    TVectView t(100, 100, 100);
    const int32_t h = AddObject(t.v, okBox, 10, 10, 60, 60, clNone, RSRGBToColor(255, 0, 0), bsSolid);
    t.v.SetObjPenStyle(h, psClear);
    t.v.SetObjTransparency(h, 128);
    const TRGB c = t.AtBitmap(30, 30);
    EXPECT_EQ(c.r, 255);
    EXPECT_NEAR(c.g, 127.5, 1);
    EXPECT_NEAR(c.b, 127.5, 1);

    TRSBitmap pic;
    pic.AllocateAndFill(100, 100, clWhite, 255);
    TRSBitmap* a = pic.AlphaChannel();
    for (int y = 0; y < 100; ++y) std::fill_n(a->ScanLine(y), 100, uint8_t(0));
    a->SetFull(false);
    t.v.DrawObjectsToBitmap(pic);
    EXPECT_NEAR(pic.AlphaChannel()->ScanLine(30)[30], 128, 1);
    EXPECT_EQ(pic.AlphaChannel()->ScanLine(80)[80], 0);
    EXPECT_EQ(pic.Pixels(30, 30).r, 255);
}

// A highlighted box keeps only the bits of its brush colour: yellow over
// white is yellow, over black stays black; its outline is one pixel wide.
TEST(VectPaint, HighlightedBoxAndsWithItsBrush)
{
    TRastrumVect v;
    const int32_t h = AddObject(v, okBox, 5, 5, 40, 40, clNone, RSRGBToColor(255, 255, 0), bsSolid, 6);
    v.SetObjPenStyle(h, psClear);
    v.SetObjHighlighted(h, true);
    for (TColor under : {clWhite, clBlack, RSRGBToColor(200, 100, 50)}) {
        TRSBitmap pic;
        pic.AllocateAndFill(50, 50, under, 255);
        v.DrawObjectsToBitmap(pic, false);
        const TRGB u = RSColorToTRGB(under);
        EXPECT_TRUE(Same(pic.Pixels(20, 20), Rgb(u.r, u.g, 0))) << Str(pic.Pixels(20, 20));
        EXPECT_TRUE(Same(pic.Pixels(45, 45), u));
    }
}

// Objects on a layer are drawn right after it: above it and below the next
// layer. With ObjectsOnLayers off they are drawn over every layer.
TEST(VectPaint, ObjectsSitBetweenTheirLayerAndTheNext)
{
    TVectView t(200, 150, 100);
    TRSBitmap redPicture;
    redPicture.AllocateAndFill(80, 80, RSRGBToColor(255, 0, 0), 255);
    const int32_t li = t.v.AddLayer(rslkImage, false, false, false, true, &redPicture, 0, 0, 100, 40);
    ASSERT_EQ(li, 1);
    const int32_t under = AddObject(t.v, okBox, 90, 50, 120, 70, clNone, RSRGBToColor(0, 0, 255), bsSolid);
    t.v.SetObjPenStyle(under, psClear);
    const TRGB blue = Rgb(0, 0, 255), red = Rgb(255, 0, 0);
    // Layer 0's object is hidden where layer 1 covers it.
    EXPECT_TRUE(Same(t.AtBitmap(95, 60), blue));
    EXPECT_TRUE(Same(t.AtBitmap(110, 60), red));
    // Bound to layer 1 it shows above the red picture, in layer 1's pixels.
    t.v.SetObjLayerIndex(under, 1);
    t.v.SetObjRect(under, 10, 10, 30, 30);
    EXPECT_TRUE(Same(t.AtBitmap(120, 60), blue)) << Str(t.AtBitmap(120, 60));
    EXPECT_TRUE(Same(t.AtBitmap(95, 60), White));
    // A layer index that names no layer falls back to layer 0.
    t.v.SetObjLayerIndex(under, 7);
    t.v.SetObjRect(under, 20, 20, 40, 40);
    EXPECT_TRUE(Same(t.AtBitmap(30, 30), blue));
    // Over every layer when objects are not bound to layers.
    t.v.SetObjRect(under, 110, 50, 130, 70);
    t.v.SetObjLayerIndex(under, 0);
    EXPECT_TRUE(Same(t.AtBitmap(115, 60), red));
    t.v.SetObjectsOnLayers(false);
    EXPECT_TRUE(Same(t.AtBitmap(115, 60), blue));
}

// Drawing into an empty picture first sizes it to the bottom-right corner of
// the objects' joint bounds plus one; objects keep their bitmap pixels.
TEST(VectPaint, DrawObjectsToBitmapSizesAnEmptyPicture)
{
    TRastrumVect v;
    v.SetObjAntialias(false);
    AddObject(v, okBox, 10, 10, 50, 40, clBlack, clBlack, bsSolid);
    AddObject(v, okEllipse, 60, 5, 70, 80, clBlack);
    TRSBitmap pic;
    v.DrawObjectsToBitmap(pic, false);
    EXPECT_EQ(pic.Width(), 71);
    EXPECT_EQ(pic.Height(), 81);
    EXPECT_TRUE(IsDark(pic.Pixels(30, 25)));
    EXPECT_TRUE(Same(pic.Pixels(5, 5), White));
    // A grey picture keeps its format and gets the objects' grey.
    TRSBitmap grey(80, 90, rs8g);
    for (int y = 0; y < 90; ++y) std::fill_n(grey.ScanLine(y), 80, uint8_t(200));
    v.DrawObjectsToBitmap(grey, false);
    EXPECT_EQ(grey.PixelFormat(), rs8g);
    EXPECT_EQ(grey.ScanLine(25)[30], 0);
    EXPECT_EQ(grey.ScanLine(85)[5], 200);
}

// Flattening draws every object into the picture of its layer and discards it.
TEST(VectPaint, FlattenObjectsPaintsThemIntoThePicture)
{
    TVectView t(100, 100, 100);
    AddObject(t.v, okBox, 10, 10, 30, 30, clBlack, RSRGBToColor(0, 128, 0), bsSolid);
    const int32_t h = AddObject(t.v, okBox, 50, 50, 90, 90, clNone, RSRGBToColor(255, 0, 0), bsSolid);
    t.v.SetObjPenStyle(h, psClear);
    t.v.SetObjTransparency(h, 128);
    // The selected ones first (-9), then the rest.
    t.v.AddToSelection(h);
    t.v.FlattenObjects(RSVSelected, false, false);
    ASSERT_EQ(t.v.ObjectCount(), 1);
    EXPECT_NEAR(t.v.Bitmap()->Pixels(70, 70).g, 127.5, 1);
    EXPECT_TRUE(Same(t.v.Bitmap()->Pixels(20, 20), White));
    t.v.FlattenObjects(RSVAll, false, false);
    EXPECT_EQ(t.v.ObjectCount(), 0);
    EXPECT_TRUE(Same(t.v.Bitmap()->Pixels(20, 20), Rgb(0, 128, 0)));
    EXPECT_NEAR(t.v.Bitmap()->Pixels(70, 70).g, 127.5, 1);
    EXPECT_TRUE(Same(t.AtBitmap(20, 20), Rgb(0, 128, 0)));

    // With alpha into a transparent picture: the picture takes the objects' alpha.
    TRSBitmap* a = t.v.Bitmap()->AlphaChannel();
    for (int y = 0; y < 100; ++y) std::fill_n(a->ScanLine(y), 100, uint8_t(0));
    a->SetFull(false);
    const int32_t g = AddObject(t.v, okEllipse, 40, 40, 80, 80, clNone, RSRGBToColor(0, 0, 255), bsSolid);
    t.v.SetObjPenStyle(g, psClear);
    t.v.SetObjTransparency(g, 200);
    t.v.FlattenObjects(g, true, true);
    EXPECT_NEAR(a->ScanLine(60)[60], 200, 1);
    EXPECT_EQ(a->ScanLine(95)[95], 0);
    const uint8_t edge = a->ScanLine(60)[40];
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 200);
}

// A soft shadow falls behind the object, offset and blurred, in its colour.
TEST(VectPaint, SoftShadowFallsBehindTheObject)
{
    TVectView t(120, 120, 100);
    const int32_t h = AddObject(t.v, okBox, 20, 20, 60, 60, clNone, RSRGBToColor(0, 200, 0), bsSolid);
    t.v.SetObjPenStyle(h, psClear);
    const TRGB plain = t.AtBitmap(66, 66);
    EXPECT_TRUE(Same(plain, White));
    TRSVSoftShadow s = t.v.ObjShadow(h);
    s.Enabled = true;
    s.Radius = 4;
    s.OffsetX = 8;
    s.OffsetY = 8;
    t.v.SetObjShadow(h, s);
    const TRGB shaded = t.AtBitmap(64, 64);
    EXPECT_LT(shaded.r, 200);
    EXPECT_TRUE(Same(shaded, Rgb(shaded.r, shaded.r, shaded.r), 2)); // black shadow: grey
    EXPECT_TRUE(Same(t.AtBitmap(40, 40), Rgb(0, 200, 0), 1)); // the object stays on top
    EXPECT_TRUE(Same(t.AtBitmap(12, 12), White, 1)); // nothing on the other side
}

// Blend operations merge the object's pixels with the picture's.
TEST(VectPaint, BlendOperationMergesWithThePicture)
{
    TVectView t(100, 100, 100, RSRGBToColor(200, 100, 50));
    const int32_t h = AddObject(t.v, okBox, 10, 10, 50, 50, clNone, RSRGBToColor(128, 255, 0), bsSolid);
    t.v.SetObjPenStyle(h, psClear);
    t.v.SetObjBlendOperation(h, rsopMultiply);
    const TRGB expect = RSBlendPixel(rsopMultiply, Rgb(128, 255, 0), Rgb(200, 100, 50));
    EXPECT_TRUE(Same(t.AtBitmap(30, 30), expect, 1)) << Str(t.AtBitmap(30, 30)) << " " << Str(expect);
    EXPECT_TRUE(Same(t.AtBitmap(70, 70), Rgb(200, 100, 50)));
}

// A picture object is stretched over its rectangle (nearest pixel without a
// filter) and shows the picture under its transparent pixels.
TEST(VectPaint, PictureObjectsStretchWithAlpha)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        TVectView t(120, 120, z);
        TRSBitmap pic(2, 2, rs24RGB);
        pic.SetPixels(0, 0, Rgb(255, 0, 0));
        pic.SetPixels(1, 0, Rgb(0, 255, 0));
        pic.SetPixels(0, 1, Rgb(0, 0, 255));
        pic.SetPixels(1, 1, Rgb(0, 0, 0));
        TRSBitmap* a = pic.AlphaChannel();
        a->ScanLine(0)[0] = a->ScanLine(0)[1] = a->ScanLine(1)[0] = 255;
        a->ScanLine(1)[1] = 0;
        a->SetFull(false);
        const int32_t h = AddObject(t.v, okBitmap, 20, 20, 59, 59);
        t.v.SetObjBitmap(h, &pic);
        EXPECT_TRUE(Same(t.AtBitmap(25, 25), Rgb(255, 0, 0)));
        EXPECT_TRUE(Same(t.AtBitmap(55, 25), Rgb(0, 255, 0)));
        EXPECT_TRUE(Same(t.AtBitmap(25, 55), Rgb(0, 0, 255)));
        EXPECT_TRUE(Same(t.AtBitmap(55, 55), White));
        // A frame of the pen width in the pen colour inside the rectangle.
        t.v.SetObjBitmapBorder(h, true);
        t.v.SetObjPenColor(h, RSRGBToColor(255, 0, 255));
        EXPECT_TRUE(Same(t.AtBitmap(59, 59), Rgb(255, 0, 255)));
        if (t.SX(58) < t.SX(59)) {
            EXPECT_TRUE(Same(t.AtBitmap(58, 58), White));
        }
    }
}

namespace {

// An application class that fills its rectangle (grey in the alpha pass).
class TFillObject : public TRSVExtendedObject {
public:
    using TRSVExtendedObject::TRSVExtendedObject;
    void AssignFrom(const TRSVExtendedObject& s) override { Colour = static_cast<const TFillObject&>(s).Colour; }
    void Draw(TRSBitmap& target, const TRSRect& r, double, double, bool alphaPass) override
    {
        ++Draws;
        for (int y = std::max(0, r.Top); y < std::min(r.Bottom, target.Height()); ++y)
            for (int x = std::max(0, r.Left); x < std::min(r.Right, target.Width()); ++x)
                target.SetPixels(x, y, alphaPass ? Rgb(255, 255, 255) : Colour);
    }
    TRGB Colour = Rgb(0, 0, 0);
    int Draws = 0;
};

} // namespace

// Extended objects draw themselves into the mapped rectangle, straight or
// through the alpha path (their alpha pass gives the coverage).
TEST(VectPaint, ExtendedObjectsDrawThemselves)
{
    RegisterExtendedObjectClass("TFillObject", [](TRastrumVect* o) { return std::make_unique<TFillObject>(o); });
    TVectView t(100, 100, 300);
    const int32_t h = AddObject(t.v, okExtended, 10, 10, 29, 29);
    ASSERT_TRUE(t.v.SetObjExtensionClass(h, "TFillObject"));
    auto* e = static_cast<TFillObject*>(t.v.ObjExtension(h));
    e->Colour = Rgb(10, 200, 30);
    EXPECT_TRUE(Same(t.AtBitmap(20, 20), Rgb(10, 200, 30)));
    EXPECT_TRUE(Same(t.At(t.SX(30), t.SY(20)), White));
    EXPECT_TRUE(Same(t.At(t.SX(30) - 1, t.SY(20)), Rgb(10, 200, 30)));
    // With a shadow it goes through the work picture.
    TRSVSoftShadow s;
    s.Enabled = true;
    s.OffsetX = s.OffsetY = 6;
    t.v.SetObjShadow(h, s);
    EXPECT_TRUE(Same(t.AtBitmap(20, 20), Rgb(10, 200, 30)));
    EXPECT_LT(t.At(t.SX(30) + 2, t.SY(30) + 2).r, 250);
    UnregisterExtendedObjectClass("TFillObject");
}

// A label line records its label box in bitmap pixels, and the object's
// bounds take it in.
TEST(VectPaint, LabelBoxIsKeptAndBounded)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        TVectView t(300, 200, z);
        const int32_t h = AddObject(t.v, okLineLabel, 20, 20, 150, 100, clBlack, clWhite, bsSolid);
        t.v.SetObjTextUtf8(h, "Label");
        t.v.SetObjFontHeight(h, -20);
        t.v.SetObjLabelBrushColor(h, RSRGBToColor(255, 255, 0));
        t.Buffer();
        const TRSRect lr = t.v.ObjectRecord(h).LabelRect;
        // Left edge at the end point (which lies right of the start), top edge at it.
        EXPECT_NEAR(lr.Left, 150, 1);
        EXPECT_NEAR(lr.Top, 100, 1);
        TRSFont f;
        f.Name = "Arial";
        f.Height = -20;
        const QFontMetricsF fm(RSQFont(f));
        EXPECT_NEAR(lr.Width(), fm.horizontalAdvance("Label"), 2 + 2 * 100 / z);
        EXPECT_NEAR(lr.Height(), fm.height(), 2 + 2 * 100 / z);
        TRSBitmap& view = t.Buffer();
        const int boxArea = (t.SX(lr.Right) - t.SX(lr.Left)) * (t.SY(lr.Bottom) - t.SY(lr.Top));
        EXPECT_GT(CountPixels(view, t.SX(lr.Left), t.SY(lr.Top), t.SX(lr.Right), t.SY(lr.Bottom),
                      [](TRGB c) { return Same(c, Rgb(255, 255, 0), 2); }),
            boxArea / 3);
        const TRSRect b = t.v.ObjectBounds(h);
        EXPECT_EQ(b.Left, 20);
        EXPECT_EQ(b.Top, 20);
        EXPECT_NEAR(b.Right, 150 + fm.horizontalAdvance("Label"), 2);
        EXPECT_NEAR(b.Bottom, 100 + fm.height(), 2);
    }
}

// Text along a curve follows the curve's points (fractions of the rectangle).
TEST(VectPaint, TextFollowsItsCurve)
{
    TVectView t(300, 200, 100);
    const int32_t h = AddText(t.v, "along the curve", 20, 20, 280, 180, -20);
    t.v.SetObjCurvePoints(h, {{0, 1}, {0.5, 0}, {1, 1}});
    TRSBitmap& b = t.Buffer();
    // Ink near the middle top of the rectangle and near both bottom corners' diagonals.
    EXPECT_GT(CountPixels(b, t.SX(130), t.SY(0), t.SX(170), t.SY(45), IsDark), 5);
    EXPECT_GT(CountPixels(b, t.SX(30), t.SY(120), t.SX(90), t.SY(185), IsDark), 5);
    EXPECT_EQ(CountPixels(b, t.SX(120), t.SY(120), t.SX(180), t.SY(200), IsDark), 0);
}

// The object open in the in-place editor is not drawn: a memo leaves its
// place empty, a text shows a frame one pixel outside its rectangle.
TEST(VectPaint, EditedObjectsAreNotDrawn)
{
    TVectView t(200, 100, 100);
    const int32_t memo = AddObject(t.v, okMemo, 10, 10, 90, 90, clBlack, RSRGBToColor(255, 0, 0), bsSolid);
    const int32_t text = AddText(t.v, "Text", 110, 30, 180, 60, -20);
    t.v.SetObjBrushStyle(text, bsSolid);
    t.v.SetObjBrushColor(text, RSRGBToColor(0, 255, 0));
    EXPECT_TRUE(Same(t.AtBitmap(50, 80), Rgb(255, 0, 0)));
    t.v.SetEditedObject(memo);
    EXPECT_TRUE(Same(t.AtBitmap(50, 80), White));
    t.v.SetEditedObject(text);
    EXPECT_TRUE(Same(t.AtBitmap(50, 80), Rgb(255, 0, 0)));
    EXPECT_TRUE(Same(t.AtBitmap(150, 58), White));
    EXPECT_TRUE(IsDark(t.AtBitmap(109, 45)));
    EXPECT_TRUE(IsDark(t.AtBitmap(181, 45)));
}

// A memo is laid out at its size in bitmap pixels and drawn scaled: at 300 %
// its ink spans three times as much as at 100 %.
TEST(VectPaint, MemosScaleWithTheZoom)
{
    int width[2] = {0, 0};
    int i = 0;
    for (double z : {100.0, 300.0}) {
        TVectView t(200, 120, z);
        const int32_t h = AddObject(t.v, okMemo, 10, 10, 150, 100, clBlack, clWhite, bsClear);
        t.v.SetObjBorderStyle(h, psClear);
        t.v.SetObjTextUtf8(h, "A few words\nin a memo");
        t.v.SetObjFontHeight(h, -16);
        int l, it, r, ib;
        ASSERT_TRUE(InkBox(t.Buffer(), IsDark, l, it, r, ib));
        EXPECT_NEAR(l, t.SX(11), 2 * z / 100);
        EXPECT_NEAR(it, t.SY(11), 6 * z / 100);
        width[i++] = r - l + 1;
    }
    EXPECT_NEAR(width[1], 3 * width[0], 0.05 * 3 * width[0]);
}

namespace {

// A view whose left mouse button is a flag.
class TButtonView : public TRastrumVect {
public:
    bool Down = false;

protected:
    bool LeftButtonDown() const override { return Down; }
};

// Pixels of an ellipse's colour between pure blue and white: the
// antialiased edge.
int EdgePixels(TRSBitmap& b)
{
    return CountPixels(
        b, 0, 0, b.Width(), b.Height(), [](TRGB c) { return c.b == 255 && c.r > 20 && c.r < 235 && c.r == c.g; });
}

} // namespace

// Painting with the left button down is fast (no antialiasing); once the
// button is up the 50 ms timer switches the mode off and repaints smoothly.
TEST(VectPaint, FastDrawingWhileTheButtonIsDown)
{
    TButtonView v;
    v.SetBorderStyle(bsNone);
    v.SetScrollBars(ssNone);
    v.resize(200, 200);
    v.Bitmap()->AllocateAndFill(180, 180, clWhite, 255);
    v.LayerAt(0).Invalidate();
    v.Update();
    AddObject(v, okEllipse, 20, 20, 150, 120, RSRGBToColor(0, 0, 255), RSRGBToColor(0, 0, 255), bsSolid);
    v.ComposeNow();
    EXPECT_GT(EdgePixels(v.BackBuffer()), 20);
    v.Down = true;
    v.Invalidate();
    v.ComposeNow();
    EXPECT_TRUE(v.FastDrawing());
    EXPECT_EQ(EdgePixels(v.BackBuffer()), 0);
    v.Down = false;
    QElapsedTimer t;
    t.start();
    while (v.FastDrawing() && t.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(v.FastDrawing());
    EXPECT_TRUE(v.BackBufferDirty());
    v.ComposeNow();
    EXPECT_GT(EdgePixels(v.BackBuffer()), 20);
}

// Handlers around each object: the one before may draw the object itself.
TEST(VectPaint, DrawEventsFrameEveryObject)
{
    TVectView t(100, 100, 100);
    const int32_t a = AddObject(t.v, okBox, 10, 10, 30, 30, clBlack, RSRGBToColor(255, 0, 0), bsSolid);
    const int32_t b = AddObject(t.v, okBox, 50, 50, 70, 70, clBlack, RSRGBToColor(255, 0, 0), bsSolid);
    std::vector<std::pair<char, int32_t>> seen;
    t.v.OnBeforeDrawObject = [&](QObject*, int32_t h, TRSBitmap& dest, TRSCanvas&, const TRSRect& r, bool,
                                 bool& handled) {
        seen.push_back({'b', h});
        EXPECT_EQ(dest.ScanLine(0), t.v.BackImage().constBits()); // the rows the view shows
        EXPECT_EQ(r.Left, t.SX(t.v.ObjX1(h)));
        handled = h == b;
    };
    t.v.OnAfterDrawObject = [&](QObject*, int32_t h, TRSBitmap&, TRSCanvas&, const TRSRect&, bool, bool& handled) {
        seen.push_back({'a', h});
        EXPECT_EQ(handled, h == b);
    };
    t.Buffer();
    EXPECT_EQ(seen, (std::vector<std::pair<char, int32_t>>{{'b', a}, {'a', a}, {'b', b}, {'a', b}}));
    EXPECT_TRUE(Same(t.AtBitmap(20, 20), Rgb(255, 0, 0)));
    EXPECT_TRUE(Same(t.AtBitmap(60, 60), White));
    // What was drawn is remembered in view pixels, with the pen as margin.
    const TRSRect d = t.v.ObjectRecord(a).DrawnBounds;
    EXPECT_EQ(d.Left, t.SX(10));
    EXPECT_EQ(d.Right, t.SX(31));
    EXPECT_EQ(t.v.ObjectRecord(a).DrawnMargin, 1);
}

// The grip picture replaces the circles; square grips and a centre diamond
// on request; a lone selected polyline shows its vertices while they are edited.
TEST(VectPaint, GripVariantsAndVertexHandles)
{
    TVectView t(200, 200, 100);
    const int32_t box = AddObject(t.v, okBox, 40, 40, 120, 120);
    t.v.AddToSelection(box);
    QImage grip(7, 7, QImage::Format_RGB32);
    grip.fill(QColor(0, 255, 0));
    t.v.SetObjGripImage(grip);
    EXPECT_EQ(t.v.GripSize(), 3);
    EXPECT_TRUE(Same(t.At(t.SX(40) + 3, t.SY(40) + 3), Rgb(0, 255, 0)));
    EXPECT_FALSE(Same(t.At(t.SX(40) + 4, t.SY(40) + 4), Rgb(0, 255, 0)));
    t.v.SetObjGripImage(QImage());
    t.v.SetGripShape(0);
    t.v.SetGripTransparency(255);
    t.v.SetShowCenterGrip(true);
    const TRGB fill = Rgb(255, 245, 157);
    EXPECT_TRUE(Same(t.At(t.SX(40) + 4, t.SY(40) + 4), fill)); // a square's corner
    EXPECT_TRUE(Same(t.At(t.SX(80) + 1, t.SY(80) + 1), fill)); // the diamond at the centre
    EXPECT_FALSE(Same(t.At(t.SX(80) + 4, t.SY(80) + 4), fill));

    t.v.ClearSelection();
    t.v.SetShowCenterGrip(false);
    const int32_t poly = AddObject(t.v, okPolyline, 10, 150, 190, 190);
    for (auto [x, y] : {std::pair{0, 0}, {9, 4}, {18, 0}}) t.v.AddObjPolyPoint(poly, x, y);
    t.v.AddToSelection(poly);
    const TRGB red = Rgb(255, 0, 0);
    t.v.SetObjFlags(poly, RSVDefaultFlags | rsvfGripsHidden);
    EXPECT_FALSE(Same(t.AtBitmap(100, 190), red));
    t.v.SetMouseInteractVt(RSVtBit(miEditPolyline));
    EXPECT_TRUE(Same(t.AtBitmap(100, 190), red));
    EXPECT_TRUE(Same(t.AtBitmap(190, 150), red));
    t.v.AddToSelection(box);
    EXPECT_FALSE(Same(t.AtBitmap(100, 190), red)); // only with one polyline selected
}

// A text turned by 180 degrees reads from its rectangle's left edge: its
// origin (the right end of the turned text) lies W to the right of it. With
// FlipPlacement that origin is measured from the right edge instead (w - dx).
TEST(VectPaint, UpsideDownTextAndFlipPlacement)
{
    TVectView t(300, 80, 100);
    const int32_t h = AddText(t.v, "Upside", 10, 10, 289, 59, -24);
    TRSLogFontW lf = t.v.ObjFont(h);
    lf.Escapement = -1800;
    t.v.SetObjFont(h, lf);
    TRSFont f;
    f.Name = "Arial";
    f.Height = -24;
    const double W = QFontMetricsF(RSQFont(f)).horizontalAdvance("Upside");
    const int L = t.SX(10), w = t.SX(289) - L;
    int l, it, r, ib;
    ASSERT_TRUE(InkBox(t.Buffer(), IsDark, l, it, r, ib));
    EXPECT_NEAR(l, L, 4);
    EXPECT_NEAR(r, L + W, 4);
    t.v.SetObjFlipPlacement(h, true);
    ASSERT_TRUE(InkBox(t.Buffer(), IsDark, l, it, r, ib));
    EXPECT_NEAR(r, L + w - W, 4);
    EXPECT_NEAR(l, L + w - 2 * W, 4);
}

// Coordinates at the ends of the int32 range, huge pens and shapes: drawn
// and hit-tested without overflow, what is on the picture still shows.
TEST(VectPaint, ExtremeGeometryStaysBounded)
{
    TVectView t(100, 100, 300);
    const int32_t line = AddObject(t.v, okLine, INT32_MIN, 50, INT32_MAX, 50, clBlack, clBlack, bsSolid, 2);
    t.v.SetObjEndShape(line, 2);
    t.v.SetObjShapeLength(line, INT32_MAX);
    t.v.SetObjShapeWidth(line, INT32_MAX);
    const int32_t box = AddObject(t.v, okBox, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, clBlack, clWhite, bsClear);
    t.v.SetObjPenWidth(box, INT32_MAX);
    const int32_t text = AddObject(t.v, okText, 0, 0, INT32_MAX, 10);
    t.v.SetObjTextUtf8(text, "far");
    t.v.SetObjFontHeight(text, INT32_MIN);
    TRSBitmap& b = t.Buffer();
    EXPECT_GT(CountPixels(b, 0, 0, b.Width(), b.Height(), IsDark), 0);
    EXPECT_NE(t.v.HitTestObject(t.SX(50), t.SY(50)), RSVAll);
    const TRSRect bounds = t.v.ObjectBounds(line);
    EXPECT_EQ(bounds.Left, INT32_MIN);
    EXPECT_EQ(bounds.Right, INT32_MAX);
    TRSBitmap empty;
    t.v.DrawObjectsToBitmap(empty);
    EXPECT_TRUE(empty.IsEmpty()); // no picture of that size is made
}

namespace {

// Whether any pixel the view shows of bitmap pixel (bx, by) is dark.
bool DarkAt(TVectView& t, TRSBitmap& b, int bx, int by)
{
    const int x0 = t.SX(bx), y0 = t.SY(by);
    const int x1 = std::max(x0 + 1, t.SX(bx + 1)), y1 = std::max(y0 + 1, t.SY(by + 1));
    return CountPixels(b, x0, y0, x1, y1, IsDark) > 0;
}

} // namespace

// At 50, 100 and 300 % the kinds drawn from points land where their points
// map: the polyline's vertices, the arrowhead's tip on the line's end, the
// ruler's end bars (9 pixels times the zoom) about its centred length text,
// the angle's arms with its value between them; the grips sit on the mapped
// corners and keep their size in view pixels.
TEST(VectPaint, PointKindsAndGripsFollowTheZoom)
{
    for (double z : {50.0, 100.0, 300.0}) {
        SCOPED_TRACE(z);
        const double k = z / 100;
        TVectView t(400, 300, z);
        t.v.SetObjAntialias(false);
        const int32_t poly = AddObject(t.v, okPolyline, 20, 20, 120, 120);
        for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}}) t.v.AddObjPolyPoint(poly, x, y);
        const int32_t line = AddObject(t.v, okLine, 20, 250, 130, 250, clBlack, clBlack, bsSolid);
        t.v.SetObjEndShape(line, rsvesArrow);
        t.v.SetObjShapeWidth(line, 20);
        t.v.SetObjShapeLength(line, 30);
        const int32_t ruler = AddObject(t.v, okRuler, 50, 200, 350, 200);
        const int32_t angle = AddObject(t.v, okAngle, 0, 0, 1, 1);
        t.v.SetObjAnglePoints(angle, {{250, 40}, {350, 40}, {350, 140}});
        const int32_t box = AddObject(t.v, okBox, 160, 230, 250, 290);
        t.v.AddToSelection(box);
        TRSBitmap& b = t.Buffer();

        // Polyline: the top and the right side, no closing side.
        const auto& cache = t.v.ObjectRecord(poly).PolyScreenPoints;
        ASSERT_EQ(cache.size(), 3u);
        EXPECT_EQ(cache[1].X, t.SX(120));
        EXPECT_EQ(cache[1].Y, t.SY(20));
        EXPECT_TRUE(DarkAt(t, b, 70, 20));
        EXPECT_TRUE(DarkAt(t, b, 120, 70));
        EXPECT_FALSE(DarkAt(t, b, 70, 70));

        // Arrowhead: 20 x 30 bitmap pixels, its tip on the end point.
        const int ex = t.SX(130), ey = t.SY(250);
        EXPECT_TRUE(IsDark(b.Pixels(ex - int(28 * k), ey - int(7 * k))));
        EXPECT_FALSE(IsDark(b.Pixels(ex - int(2 * k) - 1, ey - int(7 * k) - 1)));
        EXPECT_FALSE(IsDark(b.Pixels(ex - int(15 * k), ey - int(12 * k) - 1)));

        // Ruler: a bar across each end, 9 view pixels times the zoom long.
        const int ry = t.SY(200), reach = int(9 * k) + 4;
        for (int x : {t.SX(50), t.SX(350)}) {
            int bl, bt, br, bb;
            ASSERT_TRUE(InkBox(b, IsDark, bl, bt, br, bb, x, ry - reach, x + 1, ry + reach));
            EXPECT_NEAR(bb - bt + 1, 9 * k, 1.5) << x;
            EXPECT_NEAR((bt + bb + 1) / 2.0, ry + 0.5, 1.5) << x;
        }
        int l, it, r, ib;
        ASSERT_TRUE(InkBox(b, IsDark, l, it, r, ib, t.SX(55), t.SY(150), t.SX(345), ry - 1));
        EXPECT_NEAR((l + r) / 2.0, (t.SX(50) + t.SX(350)) / 2.0, 4);
        EXPECT_EQ(t.v.MeasureText(t.v.RulerLength(ruler), rsuPixels, rsvtLength), "300.00 pixels");

        // Angle: both arms, the value inside the right angle.
        EXPECT_TRUE(DarkAt(t, b, 300, 40));
        EXPECT_TRUE(DarkAt(t, b, 350, 90));
        EXPECT_GT(CountPixels(b, t.SX(300), t.SY(42), t.SX(349), t.SY(100), IsDark), 5);
        EXPECT_EQ(CountPixels(b, t.SX(352), t.SY(30), t.SX(400), t.SY(150), IsDark), 0);

        // Grips: on the mapped corners, circles of radius 5 view pixels at any zoom.
        const std::vector<TRSPoint> grips = t.v.ObjectGripPoints(box);
        ASSERT_EQ(grips.size(), 8u);
        EXPECT_EQ(grips[0].X, t.SX(160));
        EXPECT_EQ(grips[0].Y, t.SY(230));
        const TRGB grip = Rgb(255, (245 * 180 + 255 * 75) / 255, (157 * 180 + 255 * 75) / 255);
        const TRSPoint p = grips[0];
        EXPECT_TRUE(Same(b.Pixels(p.X - 3, p.Y - 2), grip, 3)) << Str(b.Pixels(p.X - 3, p.Y - 2));
        EXPECT_TRUE(Same(b.Pixels(p.X - 8, p.Y - 1), White)) << Str(b.Pixels(p.X - 8, p.Y - 1));
        EXPECT_TRUE(Same(b.Pixels(p.X - 1, p.Y - 8), White)) << Str(b.Pixels(p.X - 1, p.Y - 8));
    }
}

// A line wider than a pixel has round ends at both of its points (half the
// width beyond each), antialiased or not.
TEST(VectPaint, WideLinesHaveRoundEndsAtBothPoints)
{
    for (bool aa : {false, true}) {
        SCOPED_TRACE(aa);
        TVectView t(160, 100, 100);
        t.v.SetObjAntialias(aa);
        AddObject(t.v, okLine, 30, 50, 120, 50, clBlack, clWhite, bsClear, 11);
        TRSBitmap& b = t.Buffer();
        const int y = t.SY(50);
        for (int dir : {-1, 1}) {
            const int end = dir < 0 ? t.SX(30) : t.SX(120);
            SCOPED_TRACE(dir);
            EXPECT_TRUE(IsDark(b.Pixels(end + dir * 3, y)));
            EXPECT_FALSE(IsDark(b.Pixels(end + dir * 8, y)));
            // Round, not square: the corner of a square cap stays light.
            EXPECT_FALSE(IsDark(b.Pixels(end + dir * 4, y - 4)));
            EXPECT_TRUE(IsDark(b.Pixels(end + dir * 2, y - 2)));
        }
    }
}

// A memo with character formats on the view at 50, 100 and 300 %: each run
// in its format's colour, in text order, inside the mapped rectangle, and its
// extent following the zoom.
TEST(VectPaint, MemoFormatsFollowTheZoom)
{
    TRSVCharFormat red;
    red.SetFontName("Arial");
    red.Height = -16;
    red.Color = RSRGBToColor(255, 0, 0);
    TRSVCharFormat blue = red;
    blue.Color = RSRGBToColor(0, 0, 255);
    blue.Style = 1; // bold
    double width[3] = {0, 0, 0};
    const double zooms[3] = {50, 100, 300};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(zooms[i]);
        TVectView t(200, 80, zooms[i]);
        const int32_t h = AddObject(t.v, okMemo, 10, 10, 190, 70, clBlack, clWhite, bsClear);
        t.v.SetObjBorderStyle(h, psClear);
        t.v.SetObjTextUtf8(h, "ab CD");
        t.v.SetObjCharFormats(h, {0, 0, 0, 1, 1}, {red, blue});
        t.v.SetObjPlainText(h, false);
        TRSBitmap& b = t.Buffer();
        int rl, rt, rr, rb, bl, bt, br, bb;
        ASSERT_TRUE(InkBox(
            b, [](TRGB c) { return c.r > 160 && c.g < 110 && c.b < 110; }, rl, rt, rr, rb));
        ASSERT_TRUE(InkBox(
            b, [](TRGB c) { return c.b > 160 && c.r < 110 && c.g < 110; }, bl, bt, br, bb));
        EXPECT_LT(rr, bl);
        EXPECT_GE(rl, t.SX(10));
        EXPECT_LE(br, t.SX(191));
        EXPECT_GE(std::min(rt, bt), t.SY(10));
        EXPECT_LE(std::max(rb, bb), t.SY(71));
        width[i] = br - rl + 1;
    }
    EXPECT_NEAR(width[0], width[1] / 2, 0.1 * width[1] / 2 + 2);
    EXPECT_NEAR(width[2], width[1] * 3, 0.06 * width[1] * 3);
}

namespace {

// A view that tells which layers it draws objects after.
class TLayerProbe : public TRastrumVect {
public:
    using TRastrumVect::DrawsAfterLayer;
};

} // namespace

// The view hands its buffer over after a layer only when objects are drawn
// with that layer (an object whose layer is gone is drawn with layer 0).
TEST(VectPaint, OnlyLayersWithObjectsAreHandedOver)
{
    TLayerProbe v;
    v.Bitmap()->AllocateAndFill(100, 100, clWhite, 255);
    TRSBitmap pic;
    pic.AllocateAndFill(20, 20, RSRGBToColor(255, 0, 0), 255);
    v.AddLayer(rslkImage, false, false, false, true, &pic, 0, 0, 10, 10);
    v.AddLayer(rslkImage, false, false, false, true, &pic, 0, 0, 50, 50);
    auto after = [&] {
        std::string s;
        for (int32_t i = 0; i < v.LayerCount(); ++i) s += v.DrawsAfterLayer(i) ? '1' : '0';
        return s;
    };
    EXPECT_EQ(after(), "000");
    const int32_t h = AddObject(v, okBox, 1, 1, 5, 5);
    EXPECT_EQ(after(), "100");
    v.SetObjLayerIndex(h, 2);
    EXPECT_EQ(after(), "001");
    v.SetObjLayerIndex(h, 7);
    EXPECT_EQ(after(), "100");
    v.SetObjectsOnLayers(false);
    EXPECT_EQ(after(), "000");
}

// An object whose layer is removed is still drawn, now in layer 0's pixels.
TEST(VectPaint, ObjectsOfARemovedLayerAreDrawnOnLayerZero)
{
    TVectView t(200, 150, 100);
    TRSBitmap pic;
    pic.AllocateAndFill(40, 40, RSRGBToColor(255, 0, 0), 255);
    t.v.AddLayer(rslkImage, false, false, false, true, &pic, 0, 0, 100, 60);
    const int32_t h = AddObject(t.v, okBox, 10, 10, 30, 30, clNone, RSRGBToColor(0, 0, 255), bsSolid);
    t.v.SetObjPenStyle(h, psClear);
    t.v.SetObjLayerIndex(h, 1);
    const TRGB blue = Rgb(0, 0, 255);
    EXPECT_TRUE(Same(t.AtBitmap(120, 80), blue)); // in layer 1's pixels
    EXPECT_TRUE(Same(t.AtBitmap(20, 20), White));
    t.v.RemoveLayer(1);
    EXPECT_TRUE(Same(t.AtBitmap(20, 20), blue));
    EXPECT_TRUE(Same(t.AtBitmap(120, 80), White));
}
