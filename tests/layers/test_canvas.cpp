// The drawing canvas: pixel checks of its geometry rules on both paths, the
// colour rule, pens, brushes, gradients, arcs, text and the metafile header.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <cmath>
#include <vector>

#include "core/stream/rsstream.h"
#include "core/base/rssettings.h"
#include "layers/rscanvas.h"
#include "layers/rsguisettings.h"
#include "support/oracle.h"

namespace {

// TColor keeps red in the low byte and blue in the third, the reverse of QRgb. A shape drawn with
// Red is therefore compared with 0xFF0000 when its pixels are read back, and Blue with 0x0000FF.
constexpr TColor Red = 0x0000FF, Blue = 0xFF0000, Black = 0x000000;

QImage White(int w, int h)
{
    // The 32-bit format without alpha stays opaque, so translucent or antialiased drawing blends
    // with the white and can be read back as a plain shade.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

QRgb Px(const QImage& img, int x, int y)
{
    // pixel() reports alpha 0xFF for this format. Masking it off lets the tests compare with plain
    // values: black is 0 and white 0xFFFFFF.
    return img.pixel(x, y) & 0xFFFFFF;
}

// Engine permission restored after each test.
struct CanvasTest : ::testing::Test {
    // The setting is global and one test switches it off. Restoring it here works even when a
    // failed ASSERT leaves the test early, so later tests still get the engine they expect.
    void TearDown() override { RSGlobalSettings().SetUseGDIPlus(true); }
};

TRSFont TestFont(int height = -20)
{
    TRSFont f;
    f.Name = "DejaVu Sans";
    f.Height = height;
    f.Color = Black;
    return f;
}

} // namespace

TEST_F(CanvasTest, ColourRule)
{
    // Alpha goes into the top byte and red and blue change places: 0x0000FF with 128 gives
    // 0x80FF0000. clNone is the exception, because it yields alpha 0 even when 255 is asked for.
    EXPECT_EQ(RSColorToARGB(Red, 128), 0x80FF0000u);
    EXPECT_EQ(RSColorToARGB(clNone, 255), 0x00FFFFFFu);
    EXPECT_EQ(RSColorToARGB(0x123456, 255), 0xFF563412u);
    // Resolving a plain colour drops its top byte, so 0x01ABCDEF becomes 0xABCDEF.
    EXPECT_EQ(RSResolveColor(TColor(0x01ABCDEF)), TColor(0xABCDEF));
    TColor c = 0;
    ASSERT_TRUE(RSStringToColor("clRed", c));
    EXPECT_EQ(c, Red);
    ASSERT_TRUE(RSStringToColor("$00FF0000", c));
    EXPECT_EQ(c, Blue);
    // Text without a dollar sign is read as decimal: 255 is 0x0000FF, which is red in TColor
    // order. An unknown word makes the function return false.
    ASSERT_TRUE(RSStringToColor("255", c));
    EXPECT_EQ(c, Red);
    EXPECT_FALSE(RSStringToColor("reddish", c));
    EXPECT_EQ(RSColorToString(clNone), "clNone");
    EXPECT_EQ(RSColorToString(clBtnFace), "clBtnFace");
    // Names are matched without regard to case. A colour that has no name is written as a dollar
    // sign and eight hex digits, a form the parser also accepts.
    ASSERT_TRUE(RSStringToColor("clbtnface", c));
    EXPECT_EQ(c, clBtnFace);
    EXPECT_EQ(RSColorToString(0x123456), "$00123456");
}

// Rectangle (10,10)-(20,20): fill 9 x 9 at (10,10), outline on rows and
// columns 10 and 19, on both paths and on every surface kind.
TEST_F(CanvasTest, RectangleGeometryOnBothPaths)
{
    for (bool aa : {true, false})
        for (int surface = 0; surface < 3; ++surface) {
            SCOPED_TRACE(testing::Message() << "aa=" << aa << " surface=" << surface);
            // 0: a QImage, 1: top-down rs24RGB rows, 2: bottom-up rs24RGB rows
            const int W = 32, H = 32, stride = 96;
            // The stride is exactly 32 pixels of 3 bytes, so rows have no padding. The value 255
            // makes the buffer white, matching the image used for surface 0.
            std::vector<uint8_t> rows(size_t(stride) * H, 255);
            QImage img = White(W, H);
            // The canvas lives only inside this lambda. It is destroyed before any pixel is read,
            // so the checks see the finished drawing.
            auto draw = [&](auto fn) {
                if (surface == 0) {
                    TRSCanvas c(img, true, aa);
                    fn(c);
                } else {
                    TRSCanvasSurface s;
                    s.Width = W, s.Height = H, s.Format = rs24RGB;
                    s.Stride = surface == 1 ? stride : -stride;
                    // FirstRow is the top row of the picture, wherever that lies in memory. For
                    // the bottom-up case it points to the last stored row, at byte 96 * 31 = 2976,
                    // and the negative stride walks back towards the start of the buffer.
                    s.FirstRow = surface == 1 ? rows.data() : rows.data() + size_t(stride) * (H - 1);
                    TRSCanvas c(s, true, aa);
                    fn(c);
                }
            };
            auto pixel = [&](int x, int y) -> QRgb {
                if (surface == 0) return Px(img, x, y);
                // This undoes the bottom-up layout by hand instead of asking the canvas: picture
                // row 10 is memory row 31 - 10 = 21. The bytes lie blue, green, red, hence the
                // reversed indices.
                const int memRow = surface == 1 ? y : H - 1 - y;
                const uint8_t* p = rows.data() + size_t(memRow) * stride + size_t(x) * 3;
                return qRgb(p[2], p[1], p[0]) & 0xFFFFFF;
            };
            draw([](TRSCanvas& c) {
                c.Pen().SetColor(Black);
                c.Brush().SetColor(Red);
                c.Rectangle(10, 10, 20, 20);
            });
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    QRgb want = 0xFFFFFF;
                    const bool inside = x >= 10 && x <= 19 && y >= 10 && y <= 19;
                    // The right and bottom coordinates are exclusive, so the corner at 20 puts the
                    // outline on 19. The outline covers the outermost fill pixels and red remains
                    // on 11 to 18.
                    if (inside) want = (x == 10 || x == 19 || y == 10 || y == 19) ? 0x000000 : 0xFF0000;
                    ASSERT_EQ(pixel(x, y), want) << x << "," << y;
                }
            // FillRect alone: exactly 9 x 9 at (10,10).
            std::fill(rows.begin(), rows.end(), 255);
            // Both buffers are cleared whichever surface is in use; otherwise the outline of the
            // first drawing would fail the check of the second.
            img.fill(Qt::white);
            draw([](TRSCanvas& c) {
                c.Brush().SetColor(Red);
                c.FillRect(TRSRect{20, 20, 10, 10}); // unnormalised on purpose
            });
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // FillRect leaves out one more column and row than the exclusive corner
                    // suggests: 10 to 20 paints 10 to 18. Other tests pass rectangles one larger
                    // than the area they want covered for this reason.
                    const bool in = x >= 10 && x <= 18 && y >= 10 && y <= 18;
                    ASSERT_EQ(pixel(x, y), in ? 0xFF0000u : 0xFFFFFFu) << x << "," << y;
                }
        }
}

TEST_F(CanvasTest, ByteOrderOf24BitRows)
{
    std::vector<uint8_t> row(12 * 4, 0);
    // A 4 x 4 surface with a stride of 12 bytes, top row first. It starts black, so the bytes
    // checked below can only come from the fill.
    TRSCanvasSurface s{row.data(), 12, 4, 4, rs24RGB};
    {
        TRSCanvas c(s);
        c.Brush().SetColor(0x336699); // red 0x99, green 0x66, blue 0x33
        // With the last row and column left out, a 5 x 5 rectangle covers the 4 x 4 surface
        // exactly.
        c.FillRect(TRSRect{0, 0, 5, 5});
    }
    EXPECT_EQ(row[0], 0x33);
    EXPECT_EQ(row[1], 0x66);
    EXPECT_EQ(row[2], 0x99);
}

TEST_F(CanvasTest, ClearPenDrawsNothingButKeepsWidth)
{
    QImage img = White(40, 40);
    {
        TRSCanvas c(img);
        // The width is set before the style turns clear, so the check below proves that psClear
        // does not reset it. The brush must be clear as well, or Rectangle and Ellipse would still
        // fill their insides.
        c.Pen().SetWidth(5);
        c.Pen().SetColor(Black);
        c.Pen().SetStyle(psClear);
        c.Brush().SetStyle(bsClear);
        c.Rectangle(5, 5, 30, 30);
        c.Line(0, 0, 39, 39);
        c.Ellipse(2, 2, 38, 38);
        EXPECT_FLOAT_EQ(c.Pen().Width(), 5.0f);
        EXPECT_TRUE(c.Pen().IsClear());
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(Px(img, x, y), 0xFFFFFFu);
}

// Widths beyond what Qt takes (2^15) still draw a wide line, not a thin one.
TEST_F(CanvasTest, HugePenWidthStaysWide)
{
    for (bool aa : {true, false}) {
        SCOPED_TRACE(aa);
        QImage img = White(40, 40);
        {
            TRSCanvas c(img, true, aa);
            c.Pen().SetWidth(40000);
            c.Pen().SetColor(Black);
            // A line this wide centred on row 20 must cover the whole image, so the first and last
            // rows are enough to tell it from a thin line.
            c.Line(0, 20, 39, 20);
        }
        EXPECT_EQ(Px(img, 20, 0), 0u);
        EXPECT_EQ(Px(img, 20, 39), 0u);
    }
}

TEST_F(CanvasTest, GradientWithZeroPointsIsSolid)
{
    TRSBrush b;
    b.SetColor(Red);
    b.SetColor2(Blue);
    b.SetTransparency2(255);
    // Coinciding points give the gradient no direction, so the brush must fall back to colour 1.
    // The second colour is made opaque to show that it still has no effect.
    b.SetGradientPoints(QPointF(0, 0), QPointF(0, 0));
    EXPECT_FALSE(b.HasGradient());
    EXPECT_EQ(b.QtBrush().style(), Qt::SolidPattern);
    QImage img = White(30, 30);
    {
        TRSCanvas c(img);
        c.Brush().Assign(b);
        c.FillRect(TRSRect{0, 0, 30, 30});
    }
    EXPECT_EQ(Px(img, 0, 0), 0xFF0000u);
    // Pixel 28 is the last one that a fill from 0 to 30 reaches; 29 stays white.
    EXPECT_EQ(Px(img, 28, 28), 0xFF0000u);
    // Choosing gpgNone also leaves the brush without a gradient, and a real direction over the
    // same rectangle switches it on.
    b.SetGradient(gpgNone, TRSRect{0, 0, 30, 30});
    EXPECT_FALSE(b.HasGradient());
    b.SetGradient(gpgHorizontal, TRSRect{0, 0, 30, 30});
    EXPECT_TRUE(b.HasGradient());
}

// Every direction: the gradient's start point shows colour 1 and its end
// point colour 2; centred variants show colour 1 on the centre and colour 2
// at the edges; GradientFillRect restores the brush.
TEST_F(CanvasTest, GradientDirections)
{
    // Odd sizes put the centre on a whole pixel, (50, 30), which the centred variants are sampled
    // at.
    const int W = 101, H = 61;
    // The loop steps through the enumeration as integers, so a direction is covered only if its
    // value lies between these two.
    for (int d = gpgHorizontal; d <= gpgBottomRight; ++d) {
        SCOPED_TRACE(d);
        QImage img = White(W, H);
        QPointF s, e;
        RSGradientPoints(TRSGDIPlusGradient(d), 0, 0, W - 1, H - 1, s, e);
        {
            TRSCanvas c(img);
            // A green brush that is neither gradient colour shows whether GradientFillRect puts
            // back what it found.
            c.Brush().SetColor(0x00FF00);
            c.GradientFillRect(TRSRect{0, 0, W, H}, Red, TRSGDIPlusGradient(d), Blue);
            EXPECT_EQ(c.Brush().Color(), 0x00FF00);
            EXPECT_FALSE(c.Brush().HasGradient());
        }
        auto near = [&](QPointF p, QRgb want) {
            // Rounding and clamping keep the sample inside the image, since a point may fall on
            // its edge or between pixels.
            const int x = std::clamp(int(std::lround(p.x())), 0, W - 1),
                      y = std::clamp(int(std::lround(p.y())), 0, H - 1);
            const QRgb got = img.pixel(x, y);
            // Over 100 columns a channel changes by about 2.55 a pixel, so a tolerance of 12
            // allows an offset of about four columns, or nearly three rows in the 60-row
            // direction.
            EXPECT_NEAR(qRed(got), qRed(want), 12) << x << "," << y;
            EXPECT_NEAR(qBlue(got), qBlue(want), 12) << x << "," << y;
        };
        near(s, qRgb(255, 0, 0));
        near(e, qRgb(0, 0, 255));
        if (d == gpgHorzCenter || d == gpgVertCenter || d == gpgDiagCenter || d == gpgDiagCenter2) {
            near(QPointF(W / 2, H / 2), qRgb(255, 0, 0));
            // Reflecting the end point through the start gives the opposite edge: a start at x 50
            // with an end at x 100 gives x 0. Colour 2 has to appear there too.
            near(QPointF(2 * s.x() - e.x(), 2 * s.y() - e.y()), qRgb(0, 0, 255)); // mirrored end
        }
    }
    // gpgHorizontal over (0,0,100,10): left column colour 1, right column colour 2.
    QImage img = White(100, 10);
    {
        TRSCanvas c(img);
        c.GradientFillRect(TRSRect{0, 0, 100, 10}, Red, gpgHorizontal, Blue);
    }
    EXPECT_EQ(Px(img, 0, 5), 0xFF0000u);
    // GradientFillRect reaches column 99 of a rectangle that ends at 100, where FillRect would
    // stop at 98.
    EXPECT_EQ(Px(img, 99, 5), 0x0000FFu);
}

// Hatches: the pattern colour on lines, the background untouched where the
// second colour is transparent, filled where it is opaque.
TEST_F(CanvasTest, HatchBrushes)
{
    for (int style = bsHorizontal; style <= bsDiagCross; ++style)
        for (int bg : {0, 255}) {
            SCOPED_TRACE(testing::Message() << style << " bg=" << bg);
            QImage img = White(40, 40);
            {
                // Antialiasing is off so that a pixel is either exactly the pattern colour or
                // exactly the background; the test for p == 0 depends on that.
                TRSCanvas c(img, true, false);
                c.Brush().SetStyle(TBrushStyle(style));
                c.Brush().SetColor(Black);
                c.Brush().SetColor2(Red);
                // The value works as opacity: 0 lets the white image show between the lines and
                // 255 paints the gaps red.
                c.Brush().SetTransparency2(uint8_t(bg));
                c.FillRect(TRSRect{0, 0, 41, 41});
            }
            int black = 0, other = 0, rowsWithBlack = 0, colsWithBlack = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    const QRgb p = Px(img, x, y);
                    if (p == 0)
                        ++black;
                    else {
                        ++other;
                        EXPECT_EQ(p, bg ? 0xFF0000u : 0xFFFFFFu);
                    }
                }
            // Counting the rows and columns that contain pattern pixels tells the directions
            // apart. Horizontal lines touch few rows and vertical ones few columns, while crosses
            // and diagonals leave some black in every row.
            for (int y = 0; y < 40; ++y) {
                bool any = false;
                for (int x = 0; x < 40; ++x) any |= Px(img, x, y) == 0;
                rowsWithBlack += any;
            }
            for (int x = 0; x < 40; ++x) {
                bool any = false;
                for (int y = 0; y < 40; ++y) any |= Px(img, x, y) == 0;
                colsWithBlack += any;
            }
            EXPECT_GT(black, 0);
            EXPECT_GT(other, black);
            if (style == bsHorizontal)
                EXPECT_LT(rowsWithBlack, 10);
            else if (style == bsVertical)
                EXPECT_LT(colsWithBlack, 10);
            else
                EXPECT_EQ(rowsWithBlack, 40);
        }
    // Forward diagonal runs from top-left to bottom-right: neighbours along
    // (+1,+1) share the pattern colour.
    QImage img = White(32, 32);
    {
        TRSCanvas c(img, true, false);
        c.Brush().SetStyle(bsFDiagonal);
        c.Brush().SetColor(Black);
        c.FillRect(TRSRect{0, 0, 33, 33});
    }
    int along = 0, across = 0;
    // The range leaves a margin so that the neighbours at x - 1, x + 1 and y + 1 stay inside the
    // image.
    for (int y = 1; y < 30; ++y)
        for (int x = 1; x < 30; ++x)
            if (Px(img, x, y) == 0) {
                along += Px(img, x + 1, y + 1) == 0;
                across += Px(img, x - 1, y + 1) == 0;
            }
    // Lines running the other way would swap the two counts. The factor of four leaves room for
    // chance contacts between neighbouring pixels.
    EXPECT_GT(along, across * 4);
}

TEST_F(CanvasTest, DashPatterns)
{
    // Width-1 horizontal line on the non-antialiased path: the run lengths of
    // the pattern in pen-width units.
    struct Case {
        TPenStyle style;
        std::vector<int> runs; // on, off, on, off, ...
    } cases[] = {
        {psSolid, {59}},
        {psDash, {5, 5}},
        {psDot, {1, 1}},
        {psDashDot, {3, 1, 1, 1}},
        {psDashDotDot, {3, 1, 1, 1, 1, 1}},
        {psInsideFrame, {59}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(int(cs.style));
        QImage img = White(80, 5);
        {
            TRSCanvas c(img, true, false);
            c.Pen().SetColor(Black);
            c.Pen().SetStyle(cs.style);
            c.Line(0, 2, 60, 2);
        }
        std::vector<int> runs;
        bool cur = true;
        int len = 0;
        int first = 0;
        while (first < 60 && Px(img, first, 2) != 0) ++first;
        // The line may start on column 0 or 1. Anything later means that the pattern does not
        // begin with a dash, and the run lengths below would be counted from the wrong place.
        ASSERT_LE(first, 1);
        // The row is turned into alternating run lengths, beginning with an inked one. For
        // psDashDot it should read 3, 1, 1, 1 and then repeat.
        for (int x = first; x < 60; ++x) {
            const bool on = Px(img, x, 2) == 0;
            if (on == cur)
                ++len;
            else {
                runs.push_back(len);
                cur = on;
                len = 1;
            }
        }
        runs.push_back(len);
        // The last run is not compared because the end of the line may cut it short. At most two
        // periods are checked, for example eight runs of psDashDot, with the modulo wrapping into
        // the second period.
        for (size_t i = 0; i + 1 < runs.size() && i < 2 * cs.runs.size(); ++i)
            EXPECT_EQ(runs[i], cs.runs[i % cs.runs.size()]) << "run " << i;
    }
}

TEST_F(CanvasTest, PenTransparencyOverWhite)
{
    QImage img = White(20, 20);
    {
        TRSCanvas c(img);
        c.Pen().SetColor(Black);
        c.Pen().SetTransparency(128);
        c.Line(0, 10, 19, 10);
    }
    // Black at an opacity of 128/255 leaves 255 - 128 = 127 of the white. The clean rows above and
    // below show that an antialiased line of width 1 sits on one row and does not spread over two.
    EXPECT_NEAR(qRed(img.pixel(10, 10)), 127, 1);
    EXPECT_EQ(Px(img, 10, 9), 0xFFFFFFu);
    EXPECT_EQ(Px(img, 10, 11), 0xFFFFFFu);
}

// Antialiased ellipse: the summed coverage matches pi a b.
TEST_F(CanvasTest, EllipseCoverage)
{
    QImage img = White(120, 80);
    {
        TRSCanvas c(img);
        c.Pen().SetStyle(psClear);
        c.Brush().SetColor(Black);
        c.Ellipse(10, 10, 111, 71); // box (10,10) of 100 x 60
    }
    double cover = 0;
    // Each pixel adds its darkness as a fraction, so half-covered edge pixels count as half.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) cover += (255 - qRed(img.pixel(x, y))) / 255.0;
    // The 100 x 60 box has half-axes 50 and 30, giving an area of about 4712 pixels; one per cent
    // allows an error of about 47.
    const double want = M_PI * 50 * 30;
    EXPECT_NEAR(cover, want, want * 0.01);
}

// The arc with coinciding start and end rays is the whole ellipse; from 0 to
// 3 pi / 2 counter-clockwise it is three quarters, leaving out the
// bottom-right quadrant.
TEST_F(CanvasTest, ArcSweeps)
{
    auto quadrants = [](TRSPoint start, TRSPoint end) {
        QImage img = White(61, 61);
        {
            TRSCanvas c(img, true, false);
            c.Pen().SetColor(Black);
            // The points only give directions from the centre (30, 30). They lie outside the
            // ellipse, whose radius is 20.
            c.Arc(TRSRect{10, 10, 51, 51}, start, end);
        }
        int q[4] = {0, 0, 0, 0}; // top-right, top-left, bottom-left, bottom-right
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 61; ++x)
                if (Px(img, x, y) == 0) {
                    // Pixels on the centre lines belong to no single quadrant. Counting them would
                    // let the end of an arc spill into a quadrant that should be empty.
                    if (x == 30 || y == 30) continue;
                    const int i = y < 30 ? (x > 30 ? 0 : 1) : (x < 30 ? 2 : 3);
                    ++q[i];
                }
        return std::vector<int>(q, q + 4);
    };
    // Screen y grows downwards, so south has the larger y. Counter-clockwise from east runs
    // through north and west to south.
    const TRSPoint east{60, 30}, south{30, 60}, north{30, 0};
    // A quarter circle of radius 20 is about 31 pixels long, so more than 20 inked pixels means
    // the quadrant's arc is substantially there.
    for (int n : quadrants(east, east)) EXPECT_GT(n, 20);
    const std::vector<int> three = quadrants(east, south);
    EXPECT_GT(three[0], 20);
    EXPECT_GT(three[1], 20);
    EXPECT_GT(three[2], 20);
    EXPECT_EQ(three[3], 0);
    const std::vector<int> quarter = quadrants(east, north);
    EXPECT_GT(quarter[0], 20);
    EXPECT_EQ(quarter[1] + quarter[2] + quarter[3], 0);
}

TEST_F(CanvasTest, CurvePassesThroughItsPoints)
{
    QImage img = White(100, 60);
    const std::vector<TRSPoint> pts{{10, 50}, {30, 10}, {60, 40}, {90, 15}};
    {
        TRSCanvas c(img, true, false);
        c.Pen().SetColor(Black);
        c.Curve(pts);
    }
    for (const TRSPoint& p : pts) {
        bool hit = false;
        // A hit within one pixel of the point is enough, because rounding may move the curve to a
        // neighbouring pixel.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                hit |= Px(img, std::clamp(p.X + dx, 0, 99), std::clamp(p.Y + dy, 0, 59)) == 0;
        EXPECT_TRUE(hit) << p.X << "," << p.Y;
    }
}

TEST_F(CanvasTest, TextExtentRules)
{
    // The empty canvas measures text without any image to draw on.
    TRSEmptyCanvas c;
    c.Font() = TestFont();
    // A lone space is measured as if it were a dash, so it has the dash's width and height.
    const TRSDPoint space = c.TextExtent(" "), dash = c.TextExtent("-");
    EXPECT_DOUBLE_EQ(space.X, dash.X);
    EXPECT_DOUBLE_EQ(space.Y, dash.Y);
    const QFontMetricsF fm(RSQFont(c.Font()));
    EXPECT_NEAR(c.TextExtent("Hello").X, fm.horizontalAdvance("Hello"), 1e-9);
    c.TextStyling().SetBorderWidth(3);
    // The border width is added once to each dimension, not once for each side: 3 widens the text
    // by 3 in total.
    EXPECT_NEAR(c.TextExtent("Hello").X, fm.horizontalAdvance("Hello") + 3, 1e-9);
    EXPECT_NEAR(c.TextExtent("Hello").Y, fm.height() + 3, 1e-9);
}

// TextOut puts the ink inside the cell at (x, y) that the metrics give, on
// the brush colour unless the brush is clear, and moves the pen position.
TEST_F(CanvasTest, TextOutPlacement)
{
    for (bool opaque : {false, true}) {
        QImage img = White(200, 60);
        const TRSFont font = TestFont(-24);
        const QFontMetricsF fm(RSQFont(font));
        const int x = 20, y = 10;
        int32_t endX = 0;
        {
            TRSCanvas c(img);
            c.Font() = font;
            // In TColor order 0x00FFFF is yellow, which reads back as 0xFFFF00. Its red channel is
            // 255, like that of white, so the ink test below can look at red alone on either
            // background.
            c.Brush().SetColor(0x00FFFF);
            c.Brush().SetStyle(opaque ? bsSolid : bsClear);
            c.TextOut(x, y, "HHH");
            endX = c.PenPos().X;
        }
        const double adv = fm.horizontalAdvance("HHH");
        // The pen moves by the unrounded advance brought to the nearest integer, not by a sum of
        // rounded letter widths.
        EXPECT_EQ(endX, x + int32_t(std::nearbyint(adv)));
        int minX = 999, maxX = -1, minY = 999, maxY = -1;
        for (int yy = 0; yy < 60; ++yy)
            for (int xx = 0; xx < 200; ++xx)
                if (qRed(img.pixel(xx, yy)) < 128) {
                    minX = std::min(minX, xx), maxX = std::max(maxX, xx);
                    minY = std::min(minY, yy), maxY = std::max(maxY, yy);
                }
        // 'H' sits on the baseline and reaches the cap height.
        const double baseline = y + fm.ascent();
        // maxY is the last inked row, so its lower edge, maxY + 1, is what should meet the
        // baseline.
        EXPECT_NEAR(maxY + 1, baseline, 1.0);
        EXPECT_NEAR(minY, baseline - fm.capHeight(), 1.5);
        EXPECT_GE(minX, x);
        EXPECT_LE(maxX, x + adv);
        // This pixel lies just inside the corner of the text cell, above and left of the letters,
        // so it shows the background alone. The one two columns left of x must stay untouched in
        // both cases.
        const QRgb bg = Px(img, x + 1, y + 1);
        EXPECT_EQ(bg, opaque ? 0xFFFF00u : 0xFFFFFFu);
        EXPECT_EQ(Px(img, x - 2, y + 1), 0xFFFFFFu);
    }
}

TEST_F(CanvasTest, TextRectClips)
{
    QImage img = White(200, 60);
    {
        TRSCanvas c(img);
        c.Font() = TestFont(-30);
        c.Brush().SetColor(0x00FFFF);
        c.TextRect(TRSRect{10, 10, 40, 40}, 10, 10, "WWWWWW");
    }
    // The clip keeps columns and rows 10 to 39. The text is far wider than 30 pixels and would
    // cross the right edge without it.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (x < 10 || x >= 40 || y < 10 || y >= 40) {
                ASSERT_EQ(Px(img, x, y), 0xFFFFFFu) << x << "," << y;
            }
    // Inside the rectangle the brush colour shows in the corner, so the clean outside is not due
    // to nothing being drawn.
    EXPECT_EQ(Px(img, 11, 11), 0xFFFF00u);
}

// Styled text: an outline of the outline colour around a fill graded from the
// font colour to the second colour; rotation about the centre.
TEST_F(CanvasTest, StyledDrawText)
{
    QImage img = White(300, 100);
    {
        TRSCanvas c(img);
        c.Font() = TestFont(-60);
        c.Font().Color = Red;
        c.Font().Style = fsBold;
        c.TextStyling().SetBorderWidth(2);
        c.TextStyling().SetBorderColor(0x00FF00);
        c.TextStyling().SetFillColor2(Blue);
        c.TextStyling().SetFillGradient(gpgHorizontal);
        c.DrawText("MMMM", 10, 10);
    }
    int green = 0, reddish = 0, bluish = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) {
            const QRgb p = img.pixel(x, y);
            if (qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60) ++green;
            // Position counts as well as colour: red is accepted only left of column 80 and blue
            // only right of 150, so a gradient running backwards would fail.
            if (qRed(p) > 200 && qBlue(p) < 80 && qGreen(p) < 60) reddish += x < 80;
            if (qBlue(p) > 200 && qRed(p) < 80 && qGreen(p) < 60) bluish += x > 150;
        }
    EXPECT_GT(green, 50);
    EXPECT_GT(reddish, 50);
    EXPECT_GT(bluish, 50);

    // Rotated by 90 degrees about the box centre: the ink of a wide word
    // becomes tall and stays centred.
    QImage rot = White(200, 200);
    {
        TRSCanvas c(rot);
        c.Font() = TestFont(-20);
        const TRSDPoint e = c.TextExtent("WWWWWW");
        // Offsetting by half the extent puts the centre of the text box on (100, 100). Turning
        // about that point must leave the ink centred there.
        c.DrawText("WWWWWW", 100 - e.X / 2, 100 - e.Y / 2, 90, e.X, e.Y);
    }
    int minX = 999, maxX = -1, minY = 999, maxY = -1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(rot.pixel(x, y)) < 128) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    EXPECT_GT(maxY - minY, 2 * (maxX - minX));
    EXPECT_NEAR((minX + maxX) / 2.0, 100, 6);
    EXPECT_NEAR((minY + maxY) / 2.0, 100, 6);

    // Counter-clockwise: the start of the line ends up at the bottom.
    QImage ccw = White(200, 200);
    {
        TRSCanvas c(ccw);
        c.Font() = TestFont(-20);
        // The trailing spaces make the box long while the only ink sits at its start. That puts
        // the H far from the centre, where the direction of the turn shows.
        const std::string t = "H          ";
        const TRSDPoint e = c.TextExtent(t);
        c.DrawText(t, 100 - e.X / 2, 100 - e.Y / 2, 90, e.X, e.Y);
    }
    double sumY = 0, n = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(ccw.pixel(x, y)) < 128) sumY += y, n += 1;
    ASSERT_GT(n, 0);
    // A clockwise turn would carry the H to the top, with a mean row below 100.
    EXPECT_GT(sumY / n, 120);
}

TEST_F(CanvasTest, TransformsMoveGeometryAndText)
{
    QImage img = White(60, 60);
    {
        TRSCanvas c(img, true, false);
        c.Brush().SetColor(Red);
        c.Translate(20, 30);
        c.FillRect(TRSRect{0, 0, 5, 5});
        // Transforms accumulate. Without the reset the next translation would add to the first and
        // move the line to (50, 60).
        c.ResetTransform();
        c.Translate(30, 30);
        // Rotating after translating turns the line about (30, 30), so its end goes from (40, 30)
        // to (30, 40). Rotate is clockwise here, whereas the angle given to DrawText runs
        // counter-clockwise.
        c.Rotate(90); // clockwise on screen
        c.Pen().SetColor(Black);
        c.Line(0, 0, 10, 0);
    }
    EXPECT_EQ(Px(img, 20, 30), 0xFF0000u);
    EXPECT_EQ(Px(img, 23, 33), 0xFF0000u);
    EXPECT_EQ(Px(img, 24, 30), 0xFFFFFFu);
    EXPECT_EQ(Px(img, 30, 35), 0u); // the line now runs downwards
    EXPECT_EQ(Px(img, 35, 30), 0xFFFFFFu);
}

TEST_F(CanvasTest, EngineSettingAndLiveCount)
{
    // The count is shared, so the test compares with its value at the start and not with zero.
    const int before = TRSCanvas::LiveCount();
    {
        QImage img = White(10, 10);
        TRSCanvas a(img);
        TRSEmptyCanvas b;
        EXPECT_TRUE(a.UsesGDIPlus());
        EXPECT_TRUE(a.Antialias());
        EXPECT_EQ(TRSCanvas::LiveCount(), before + 2);
    }
    EXPECT_EQ(TRSCanvas::LiveCount(), before);
    RSGlobalSettings().SetUseGDIPlus(false);
    QImage img = White(40, 40);
    {
        TRSCanvas c(img, true, true);
        // The setting wins over the constructor's request for antialiasing. Such a canvas is also
        // left out of the live count.
        EXPECT_FALSE(c.UsesGDIPlus());
        EXPECT_FALSE(c.Antialias());
        EXPECT_EQ(TRSCanvas::LiveCount(), before);
        c.Pen().SetColor(Black);
        c.Brush().SetColor(Black);
        c.Ellipse(3, 3, 37, 33);
    }
    // Without antialiasing only the two colours appear.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb p = Px(img, x, y);
            ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << x << "," << y;
        }
}

TEST_F(CanvasTest, RasterOpPenModeInverts)
{
    QImage img = White(20, 20);
    {
        TRSCanvas c(img, true, false);
        // No pen colour is set because pmNot takes its result from the target: white inverts to
        // black.
        c.Pen().SetMode(pmNot);
        c.Line(0, 5, 19, 5);
    }
    EXPECT_EQ(Px(img, 10, 5), 0u);
    EXPECT_EQ(Px(img, 10, 6), 0xFFFFFFu);
}

// Metafile headers: placeable WMF, EMF, plain WMF, garbage.
TEST_F(CanvasTest, MetafileHeaders)
{
    // The headers are assembled byte by byte, low byte first, so the test does not depend on the
    // byte order or struct padding of the machine.
    auto le16 = [](std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
    auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) { le16(v, uint16_t(x)), le16(v, uint16_t(x >> 16)); };
    std::vector<uint8_t> wmf;
    le32(wmf, 0x9AC6CDD7u);
    le16(wmf, 0);
    le16(wmf, 0), le16(wmf, 0), le16(wmf, 1440), le16(wmf, 720); // bounds
    le16(wmf, 1440); // units per inch
    le32(wmf, 0);
    uint16_t sum = 0;
    // The checksum is the exclusive or of the ten 16-bit words written so far, so it must be
    // computed before it is appended itself.
    for (size_t i = 0; i < wmf.size(); i += 2) sum ^= uint16_t(wmf[i] | (wmf[i + 1] << 8));
    le16(wmf, sum);
    le16(wmf, 1), le16(wmf, 9), le16(wmf, 0x300);
    // The three words above and these 12 zero bytes make up the 18 bytes of the plain header,
    // which are the nine words it declares.
    wmf.resize(wmf.size() + 12, 0);
    TRSReadOnlyMemoryStream s1(wmf.data(), int64_t(wmf.size()));
    TRSMetafile m1(s1);
    EXPECT_TRUE(m1.Valid());
    EXPECT_TRUE(m1.IsWMF());
    // The size is converted to pixels at 96 to the inch: 1440 units at 1440 per inch is one inch,
    // or 96 pixels, and 720 units make 48.
    EXPECT_EQ(m1.Width(), 96);
    EXPECT_EQ(m1.Height(), 48);
    // Reading the header puts the stream back where it was, so a caller can still read or copy the
    // whole file.
    EXPECT_EQ(s1.Position(), 0);
    EXPECT_FALSE(TRSMetafile::PlaybackAvailable());

    std::vector<uint8_t> emf;
    le32(emf, 1), le32(emf, 108);
    le32(emf, 0), le32(emf, 0), le32(emf, 199), le32(emf, 99); // bounds
    le32(emf, 0), le32(emf, 0), le32(emf, 5000), le32(emf, 2500);
    le32(emf, 0x464D4520u), le32(emf, 0x10000);
    emf.resize(108, 0);
    TRSReadOnlyMemoryStream s2(emf.data(), int64_t(emf.size()));
    TRSMetafile m2(s2);
    EXPECT_TRUE(m2.Valid());
    EXPECT_FALSE(m2.IsWMF());
    // The bounds are inclusive, so 0 to 199 is 200 pixels. The second rectangle, 5000 by 2500,
    // does not set the size.
    EXPECT_EQ(m2.Width(), 200);
    EXPECT_EQ(m2.Height(), 100);

    std::vector<uint8_t> junk(64, 0xAB);
    TRSReadOnlyMemoryStream s3(junk.data(), int64_t(junk.size()));
    EXPECT_FALSE(TRSMetafile(s3).Valid());
    // Three bytes cannot hold even the leading signature; a short stream has to give an invalid
    // metafile, not an error.
    TRSReadOnlyMemoryStream s4(junk.data(), 3);
    EXPECT_FALSE(TRSMetafile(s4).Valid());

    // Drawing a metafile leaves the target unchanged.
    QImage img = White(10, 10);
    {
        TRSCanvas c(img);
        c.DrawMetafile(m2, 0, 0, 10, 10);
    }
    EXPECT_EQ(Px(img, 5, 5), 0xFFFFFFu);
}

TEST_F(CanvasTest, RoundRectAndPolygon)
{
    QImage img = White(60, 60);
    {
        TRSCanvas c(img, true, false);
        c.Pen().SetColor(Black);
        c.Brush().SetColor(Red);
        c.RoundRect(TRSRect{5, 5, 55, 55}, 20, 20);
    }
    EXPECT_EQ(Px(img, 5, 5), 0xFFFFFFu); // corner cut away
    // The outline follows the exclusive-corner rule of Rectangle, so its top edge lies on row 5
    // itself.
    EXPECT_EQ(Px(img, 30, 5), 0u); // straight edge on row 5
    EXPECT_EQ(Px(img, 30, 30), 0xFF0000u);
    QImage poly = White(40, 40);
    {
        TRSCanvas c(poly, true, false);
        c.Pen().SetStyle(psClear);
        c.Brush().SetColor(Red);
        // A self-overlapping star: alternate fill leaves the centre empty.
        c.Polygon(std::vector<TRSPoint>{{20, 2}, {31, 37}, {2, 14}, {38, 14}, {9, 37}});
    }
    // The edges wind twice around the centre, which the alternate rule counts as outside. The tip
    // at (20, 8) is enclosed once and is filled.
    EXPECT_EQ(Px(poly, 20, 20), 0xFFFFFFu);
    EXPECT_EQ(Px(poly, 20, 8), 0xFF0000u);
}

// The non-antialiased path against ImageMagick drawing the same primitives
// without antialiasing: the rectangle agrees exactly, polygon and line edges
// may differ by a pixel here and there (the two rasterisers round edge
// pixels differently).
TEST_F(CanvasTest, PlainShapesAgreeWithImageMagick)
{
    const int W = 64, H = 48;
    // ImageMagick's rectangle takes inclusive corners, so 10,10 19,19 here matches Rectangle(10,
    // 10, 20, 20) below. The plus sign in +antialias turns smoothing off.
    const std::string cmd = "convert -size 64x48 xc:white +antialias -fill red -stroke black -strokewidth 1 "
                            "-draw 'rectangle 10,10 19,19' -fill blue -stroke none -draw 'polygon 30,5 60,20 40,40' "
                            "-stroke black -fill none -draw 'line 2,45 60,30' -depth 8 ppm:- 2>/dev/null";
    if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not available";
    const TRunResult drawn = RunCommand(cmd);
    const TOracleImage ref = ParsePNM(std::vector<uint8_t>(drawn.Out.begin(), drawn.Out.end()));
    if (!drawn.Ok() || !ref.ok) GTEST_SKIP() << "ImageMagick gave no picture";
    // The sizes must match before any pixel is compared, because the lookup below indexes the
    // reference with our own width.
    ASSERT_EQ(ref.width, W);
    ASSERT_EQ(ref.height, H);

    QImage img = White(W, H);
    {
        TRSCanvas c(img, true, false);
        c.Pen().SetColor(Black);
        c.Brush().SetColor(Red);
        c.Rectangle(10, 10, 20, 20);
        c.Pen().SetStyle(psClear);
        c.Brush().SetColor(Blue);
        c.Polygon(std::vector<TRSPoint>{{30, 5}, {60, 20}, {40, 40}});
        // The clear style kept the polygon without an outline, as -stroke none does. Only the
        // style has to be restored; the pen is still black.
        c.Pen().SetStyle(psSolid);
        c.Line(2, 45, 60, 30);
    }
    auto im = [&](int x, int y) {
        const uint8_t* q = &ref.rgba[(size_t(y) * W + size_t(x)) * 4];
        return qRgb(q[0], q[1], q[2]) & 0xFFFFFF;
    };
    auto nearby = [&](auto colourAt, int x, int y, QRgb c) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx >= 0 && yy >= 0 && xx < W && yy < H && colourAt(xx, yy) == c) return true;
            }
        return false;
    };
    int differ = 0, rectDiffer = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb ours = Px(img, x, y), theirs = im(x, y);
            if (ours == theirs) continue;
            ++differ;
            // The area counted for the rectangle reaches two pixels beyond its outline, so a stray
            // pixel beside it also counts.
            rectDiffer += x >= 8 && x <= 21 && y >= 8 && y <= 21;
            // Only edge pixels differ: each side's colour is next door on the other side.
            EXPECT_TRUE(nearby(im, x, y, ours)) << x << "," << y;
            EXPECT_TRUE(nearby([&](int xx, int yy) { return Px(img, xx, yy); }, x, y, theirs)) << x << "," << y;
        }
    EXPECT_EQ(rectDiffer, 0);
    // The neighbour test alone would accept a whole shape shifted by a pixel. Limiting the total
    // to 60 catches that kind of drift.
    EXPECT_LE(differ, 60);
}
