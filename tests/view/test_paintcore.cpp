// The pixel work of the paint and fill tools without a window: brush strokes
// against Pillow's line of the same width, the stroke rules (no build-up of
// opacity, cancel, clone offset, softening, painting over transparency, the
// pixel filter), flood fills against ImageMagick's -fuzz flood fill, and the
// units and texts of the measuring tools.
#include "view/rsmeasure.h"
#include "view/rspaintcore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/pixels/rsbitmap.h"
#include "support/oracle.h"

namespace {

TRSBitmap White(int w, int h)
{
    TRSBitmap b;
    b.Allocate(w, h, rs24RGB);
    b.Fill(double(clWhite));
    return b;
}

double Distance(double px, double py, TRSDPoint a, TRSDPoint b)
{
    const double vx = b.X - a.X, vy = b.Y - a.Y;
    const double t = std::clamp(((px - a.X) * vx + (py - a.Y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(px - a.X - t * vx, py - a.Y - t * vy);
}

} // namespace

// ---------------------------------------------------------------- strokes

// A stroke of width 9 covers what Pillow's line of width 9 with round ends
// covers, everywhere but in the one-pixel antialiased band of its edge.
TEST(PaintStroke, MatchesPillowLineOutsideTheAntialiasedEdge)
{
    const int w = 120, h = 80;
    TRSBitmap b = White(w, h);
    TRSStroke s;
    TRSPaintBrush brush;
    brush.Width = 9;
    brush.Color = clBlack;
    ASSERT_TRUE(s.Begin(b, rsskPaint, brush));
    // our pixel centres lie at x + 0.5, Pillow's at x
    const TRSDPoint a{20.5, 30.5}, c{100.5, 60.5};
    EXPECT_FALSE(s.Segment(a, c).IsEmpty());
    s.End();
    const TRunResult r = RunPython(R"(
from PIL import Image, ImageDraw
im = Image.new('L', (120, 80), 255)
d = ImageDraw.Draw(im)
d.line([(20, 30), (100, 60)], fill=0, width=9)
for x, y in ((20, 30), (100, 60)):
    d.ellipse([x - 4.5, y - 4.5, x + 4.5, y + 4.5], fill=0)
print(''.join('1' if v < 128 else '0' for v in im.getdata()))
)");
    ASSERT_TRUE(r.Ok()) << "no Pillow";
    ASSERT_GE(r.Out.size(), size_t(w * h));
    int inside = 0, differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = Distance(x + 0.5, y + 0.5, a, c);
            if (std::abs(d - 4.5) <= 1) continue; // the edge band
            const bool pillow = r.Out[size_t(y * w + x)] == '1';
            const TRGB p = b.Pixels(x, y);
            const bool ours = p.r == 0 && p.g == 0 && p.b == 0;
            const bool untouched = p.r == 255 && p.g == 255 && p.b == 255;
            inside += pillow;
            if (pillow ? !ours : !untouched) ++differ;
        }
    EXPECT_GT(inside, 500);
    EXPECT_EQ(differ, 0);
}

// Dabs of one stroke that overlap do not darken each other; Cancel puts back
// every pixel, alpha included.
TEST(PaintStroke, OpacityDoesNotBuildUpAndCancelRestores)
{
    TRSBitmap b = White(60, 40);
    b.AlphaChannel()->Fill(201);
    const TRSBitmap before(b);
    TRSStroke s;
    TRSPaintBrush brush;
    brush.Width = 7;
    brush.Opacity = 0.5;
    ASSERT_TRUE(s.Begin(b, rsskPaint, brush));
    // back and forth over the same pixels, in many short steps
    TRSDPoint p{10.5, 20.5};
    for (int k = 0; k < 40; ++k) {
        const TRSDPoint q{k % 2 ? 10.5 : 50.5, 20.5 + (k % 3)};
        s.Segment(p, q);
        p = q;
    }
    // fully covered: white at alpha 201 under black at 0.5: alpha 127.5 +
    // 100.5 = 228, colour 255 x 100.5 / 228 = 112
    const TRGB c = b.Pixels(30, 21);
    EXPECT_EQ(c.r, 112);
    EXPECT_EQ(b.ExistingAlphaChannel()->ScanLine(21)[30], 228);
    EXPECT_FALSE(b.ExistingAlphaChannel()->Full());
    const TRSRect changed = s.Changed();
    EXPECT_LE(changed.Left, 7);
    EXPECT_GE(changed.Right, 54);
    s.Cancel();
    EXPECT_FALSE(s.Active());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            ASSERT_EQ(b.Pixels(x, y), before.Pixels(x, y)) << x << "," << y;
            ASSERT_EQ(b.ExistingAlphaChannel()->ScanLine(y)[x], 201);
        }
}

TEST(PaintStroke, CloneSoftenTransparencyAndFilter)
{
    TRSBitmap b;
    b.Allocate(80, 40, rs24RGB);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            b.SetPixels(x, y, TRGB{uint8_t(x * 3), uint8_t(y * 6), uint8_t((x + y) % 2 * 255)});
    const TRSBitmap orig(b);

    // cloning copies the pixels 30 to the right, read as they were: the
    // stroke runs into its own source and still copies the old pixels
    TRSStroke s;
    TRSPaintBrush brush;
    brush.Width = 11;
    brush.CloneDX = 30;
    ASSERT_TRUE(s.Begin(b, rsskClone, brush));
    s.Segment({25.5, 20.5}, {40.5, 20.5});
    s.Segment({10.5, 20.5}, {25.5, 20.5}); // its sources were painted by the first segment
    s.End();
    for (int x = 10; x <= 40; ++x) EXPECT_EQ(b.Pixels(x, 20), orig.Pixels(x + 30, 20)) << x;
    // beyond the picture there is no source: pixels there stay
    b.Assign(orig);
    brush.CloneDX = 100;
    ASSERT_TRUE(s.Begin(b, rsskClone, brush));
    EXPECT_TRUE(s.Segment({20.5, 20.5}, {20.5, 20.5}).IsEmpty());
    s.End();

    // softening: a fully covered pixel is the mean of the 3 x 3 square
    b.Assign(orig);
    brush.SoftenRadius = 1;
    ASSERT_TRUE(s.Begin(b, rsskSoften, brush));
    s.Segment({40.5, 20.5}, {40.5, 20.5});
    s.End();
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += orig.Pixels(40 + dx, 20 + dy).b;
    EXPECT_EQ(b.Pixels(40, 20).b, uint8_t(std::nearbyint(sum / 9.0)));

    // paint over a transparent pixel keeps its own colour, at its opacity
    TRSBitmap t = White(20, 20);
    t.AlphaChannel()->Fill(0);
    brush.Color = RSRGBToColor(255, 0, 0);
    brush.Opacity = 0.5;
    // only the left half may change
    ASSERT_TRUE(s.Begin(t, rsskPaint, brush, [](int32_t x, int32_t) { return x < 10; }));
    s.Segment({3.5, 10.5}, {16.5, 10.5});
    s.End();
    EXPECT_EQ(t.Pixels(5, 10), (TRGB{0, 0, 255}));
    EXPECT_EQ(t.ExistingAlphaChannel()->ScanLine(10)[5], 128);
    EXPECT_EQ(t.ExistingAlphaChannel()->ScanLine(10)[14], 0);

    // a picture of another format is painted as 24-bit colour
    brush = TRSPaintBrush{};
    brush.Color = RSRGBToColor(255, 0, 0);
    TRSBitmap g;
    g.Allocate(10, 10, rs8g);
    g.Fill(0);
    ASSERT_TRUE(s.Begin(g, rsskPaint, brush));
    s.Segment({5, 5}, {5, 5});
    s.End();
    EXPECT_EQ(g.PixelFormat(), rs24RGB);
    EXPECT_EQ(g.Pixels(5, 5), (TRGB{0, 0, 255}));
    TRSBitmap empty;
    EXPECT_FALSE(s.Begin(empty, rsskPaint, brush));
}

// ---------------------------------------------------------------- flood fills

// A noisy ring, a bar of the ring's colour that does not touch it and two
// squares meeting at a corner: the fill equals ImageMagick's -fuzz flood
// fill of the same point (4-connected, the seed's colour as reference).
TEST(FloodFill, MatchesImageMagick)
{
    if (!HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
    const int w = 160, h = 120;
    TRSBitmap b;
    b.Allocate(w, h, rs24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - 60, y - 60);
            const bool ring = r < 45 && r > 20;
            const bool bar = x > 120 && y > 10 && y < 110;
            const bool corner = (x < 10 && y >= 110) || (x >= 10 && x < 20 && y >= 100 && y < 110);
            // noise: colour distances up to 8 x sqrt(3) = 13.9, within 15
            const int n = (x * 7 + y * 13) % 9 - 4;
            TRGB c = ring || bar || corner ? TRGB{uint8_t(200 + n), uint8_t(160 + n), uint8_t(40 + n)}
                                           : TRGB{uint8_t(230 + n), uint8_t(230 + n), uint8_t(230 + n)};
            b.SetPixels(x, y, c);
        }
    const std::string dir = TestDir("paintcore-fill");
    ASSERT_TRUE(b.SaveToFile(dir + "/in.ppm"));
    ASSERT_EQ(RSFloodFill(b, 60, 25, 15, RSRGBToColor(255, 0, 255)), [&] {
        int64_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double r = std::hypot(x - 60, y - 60);
                n += r < 45 && r > 20;
            }
        return n;
    }());
    const std::string cmd =
        "convert " + dir + "/in.ppm -fuzz 5.9% -fill '#FF00FF' -draw 'color 60,25 floodfill' " + dir + "/out.ppm";
    ASSERT_EQ(RunCommand(cmd).Status, 0) << cmd;
    const TOracleImage ref = MagickDecode(dir + "/out.ppm");
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(CompareToOracle(b, ref, false), "");
    // the square reached only through a corner stays; so does the bar
    TRSBitmap c = b;
    EXPECT_EQ(RSFloodFill(c, 5, 115, 15, clBlack), 100);
    EXPECT_EQ(c.Pixels(15, 105), b.Pixels(15, 105));
    EXPECT_EQ(c.Pixels(130, 50), b.Pixels(130, 50));
}

TEST(FloodFill, AlphaFillLimitsAndOutside)
{
    TRSBitmap b = White(30, 20);
    for (int y = 0; y < 20; ++y) b.SetPixels(15, y, TRGB{0, 0, 0}); // a wall
    EXPECT_EQ(RSFloodFillAlpha(b, 2, 2, 15, 0), 15 * 20);
    TRSBitmap* a = b.ExistingAlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ScanLine(5)[14], 0);
    EXPECT_EQ(a->ScanLine(5)[15], 255);
    EXPECT_EQ(a->ScanLine(5)[16], 255);
    EXPECT_FALSE(a->Full());
    // a colour fill makes what it fills opaque, within the filter only
    EXPECT_EQ(RSFloodFill(b, 2, 2, 15, clBlack, [](int32_t x, int32_t y) { return x < 5 && y < 5; }), 25);
    EXPECT_EQ(a->ScanLine(2)[2], 255);
    EXPECT_EQ(a->ScanLine(2)[7], 0);
    EXPECT_EQ(RSFloodFill(b, -1, 2, 15, clBlack), 0);
    EXPECT_EQ(RSFloodFill(b, 30, 2, 15, clBlack), 0);
}

// ---------------------------------------------------------------- measuring

TEST(Measure, UnitsAndTexts)
{
    const std::vector<TRSDPoint> path{{0, 0}, {300, 0}, {300, 400}};
    EXPECT_DOUBLE_EQ(RSMeasureLength(path, rsuPixels, 0, 0), 700);
    EXPECT_DOUBLE_EQ(RSMeasureLength(path, rsuPixels, 0, 0, true), 1200);
    // 300 dpi across, 100 down: 1 inch and 4 inches
    EXPECT_DOUBLE_EQ(RSMeasureLength(path, rsuInches, 300, 100), 5);
    EXPECT_NEAR(RSMeasureLength({{0, 0}, {300, 0}}, rsuMillimeters, 300, 300), 25.4, 1e-12);
    EXPECT_NEAR(RSMeasureArea(300 * 300, rsuCentimeters, 300, 300), 2.54 * 2.54, 1e-12);
    EXPECT_DOUBLE_EQ(RSMeasureArea(1234, rsuPixels, 72, 72), 1234);
    // a resolution below 1 is the global default (300)
    EXPECT_DOUBLE_EQ(RSMeasureLength({{0, 0}, {600, 0}}, rsuInches, 0, -5), 2);
    EXPECT_EQ(RSMeasureText(25.4, rsuMillimeters, false), "25.40 mm");
    EXPECT_EQ(RSMeasureText(6.4516, rsuCentimeters, true), "6.45 cm\xC2\xB2");
    EXPECT_EQ(RSAngleText(45), "45.00\xC2\xB0");
}
