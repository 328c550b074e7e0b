#include "core/pixels/rsmask.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Rows of '#' (selected) and '.' for a mask, top row first.
std::string Picture(const TRSMask& m)
{
    std::string s;
    for (int y = 0; y < m.Height(); ++y) {
        for (int x = 0; x < m.Width(); ++x) {
            s += m.GetPixel(x, y) ? '#' : '.';
        }
        s += '\n';
    }
    return s;
}

// A mask from rows of '#' and '.'.
TRSMask FromPicture(const std::vector<std::string>& rows, int bpp, int value = 255)
{
    TRSMask m;
    m.Allocate(int32_t(rows[0].size()), int32_t(rows.size()), true, bpp);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] == '#') {
                m.SetPixel(int32_t(x), int32_t(y), bpp == 1 ? 1 : value);
            }
        }
    }
    return m;
}

int Count(const TRSMask& m)
{
    int n = 0;
    for (int y = 0; y < m.Height(); ++y) {
        for (int x = 0; x < m.Width(); ++x) {
            n += m.GetPixel(x, y) != 0;
        }
    }
    return n;
}

std::string Box(const TRSMask& m)
{
    if (m.IsEmpty()) {
        return "empty";
    }
    return std::to_string(m.X1()) + "," + std::to_string(m.Y1()) + "-" + std::to_string(m.X2()) + "," +
        std::to_string(m.Y2());
}

std::string TempName(const std::string& suffix)
{
    return std::string(RASTRUM_BINARY_DIR) + "/tests/mask_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// What a Pillow script printed; the script must succeed.
std::string PillowSays(const std::string& script)
{
    const TRunResult r = RunPython(script);
    EXPECT_TRUE(r.Ok()) << r.Out;
    return r.Out;
}

constexpr TColor kColorA = RSRGBToColor(255, 0, 0);
constexpr TColor kColorB = RSRGBToColor(0, 0, 255);

class MaskDepth : public ::testing::TestWithParam<int> { };

} // namespace

TEST(Mask, RowLengthsAndStorageBottomUp)
{
    struct Case {
        int w, bpp;
        int64_t rowLen;
    } cases[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {1, 8, 4}, {5, 8, 8}, {0, 1, 0}};
    for (auto c : cases) {
        TRSMask m;
        m.Allocate(c.w, 3, true, c.bpp);
        EXPECT_EQ(m.RowLen(), c.rowLen) << c.w << " " << c.bpp;
    }
    TRSMask m;
    m.Allocate(9, 3, true, 1);
    EXPECT_FALSE(m.HasBits()); // allocated at first use
    m.SetPixel(0, 0, 1);
    m.SetPixel(8, 2, 1);
    EXPECT_EQ(m.Bits()[2 * 4], 0x80); // row 0 is stored last; leftmost pixel in the high bit
    EXPECT_EQ(m.Bits()[1], 0x80); // row 2, pixel 8: second byte of the first stored row
    EXPECT_EQ(m.ScanLine(0), m.Bits() + 8);
    EXPECT_THROW(m.ScanLine(3), ERSException);
    EXPECT_EQ(m.GetPixel(0, 0), 0x80); // the masked byte, not 1
    EXPECT_EQ(m.GetPixel(-1, 0), 0);
    EXPECT_EQ(m.GetPixel(9, 0), 0);
}

TEST_P(MaskDepth, PixelsBoxAndFull)
{
    const int bpp = GetParam();
    TRSMask m;
    m.Allocate(10, 10, true, bpp);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.X1(), 2147483647);
    m.SetPixel(5, 5, 1);
    EXPECT_EQ(Box(m), "5,5-5,5");
    m.SetPixel(5, 5, 0);
    EXPECT_EQ(Box(m), "5,5-5,5"); // writes never narrow the box
    m.SyncBoundingBox();
    EXPECT_TRUE(m.IsEmpty());
    m.SetPixel(-1, 3, 1);
    m.SetPixel(3, 10, 1);
    EXPECT_TRUE(m.IsEmpty()); // outside: ignored

    m.Fill(255);
    EXPECT_TRUE(m.Full());
    EXPECT_TRUE(m.IsEmpty()); // Fill leaves the box alone
    m.SetPixel(2, 2, 255);
    EXPECT_TRUE(m.Full());
    m.SetPixel(3, 3, 0);
    EXPECT_FALSE(m.Full());
    EXPECT_FALSE(m.CheckFull());
    m.SetPixel(3, 3, 255);
    EXPECT_TRUE(m.CheckFull());
    if (bpp == 8) {
        m.SetPixel(4, 4, 128); // partly selected
        EXPECT_FALSE(m.Full());
        EXPECT_EQ(m.GetPixel(4, 4), 128);
    }
    m.Clear();
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(Count(m), 0);
    EXPECT_FALSE(m.IsPointInside(4, 4));
}

TEST(Mask, CheckFullLooksAtTheTailBitsOfOneBitRows)
{
    TRSMask m;
    m.Allocate(13, 2, true, 1);
    for (int y = 0; y < 2; ++y) {
        m.FillRow(1, 0, y, 12);
    }
    EXPECT_TRUE(m.CheckFull());
    m.SetPixel(12, 1, 0); // the last pixel, inside the second byte
    EXPECT_FALSE(m.CheckFull());
    m.SetPixel(12, 1, 1);
    EXPECT_TRUE(m.CheckFull());
    // Padding bits set by Fill do not count as pixels.
    TRSMask f;
    f.Allocate(13, 2, true, 1);
    f.Fill(255);
    f.SyncBoundingBox();
    EXPECT_EQ(Box(f), "0,0-12,1");
}

TEST(Mask, FillRowValuesAndClamping)
{
    TRSMask m;
    m.Allocate(20, 3, true, 1);
    EXPECT_EQ(m.FillRow(1, -5, 1, 25), 20);
    EXPECT_EQ(Count(m), 20);
    EXPECT_EQ(m.FillRow(255, 3, 1, 10), 8); // only 1 sets bits in a 1-bit mask
    EXPECT_EQ(Count(m), 12);
    EXPECT_EQ(m.FillRow(1, 7, 1, 6), 0); // empty span
    EXPECT_EQ(m.FillRow(1, 2, 9, 4), 3); // row clamped to the last
    EXPECT_EQ(Picture(m), "....................\n###........#########\n..###...............\n");
    EXPECT_TRUE(m.IsEmpty()); // the box is not changed
    TRSMask b;
    b.Allocate(20, 1, true, 8);
    EXPECT_EQ(b.FillRow(200, 18, 0, 30), 2);
    EXPECT_EQ(b.GetPixel(19, 0), 200);
    EXPECT_EQ(b.GetPixel(17, 0), 0);
    TRSMask none;
    EXPECT_EQ(none.FillRow(1, 0, 0, 5), 0);
}

TEST_P(MaskDepth, PolygonsFollowTheEdgeRule)
{
    const int bpp = GetParam();
    TRSMask m;
    m.Allocate(12, 12, true, bpp);
    // Triangle: row 0 columns 0..9, row 9 column 0 only, row 10 empty.
    const std::vector<TRSPoint> tri = {{0, 0}, {10, 0}, {0, 10}};
    EXPECT_EQ(m.FillPolygon(1, tri.data(), 3), 55);
    EXPECT_EQ(Count(m), 55);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(m.GetPixel(x, 0) != 0, x <= 9) << x;
        EXPECT_EQ(m.GetPixel(x, 9) != 0, x == 0) << x;
        EXPECT_EQ(m.GetPixel(x, 10), 0) << x;
    }
    EXPECT_EQ(Box(m), "0,0-9,9");

    TRSMask r;
    r.Allocate(10, 10, true, bpp);
    EXPECT_EQ(r.FillRect(1, 2, 3, 7, 8), 25);
    EXPECT_EQ(Box(r), "2,3-6,7");
    EXPECT_EQ(Picture(r),
        "..........\n..........\n..........\n"
        "..#####...\n..#####...\n..#####...\n..#####...\n..#####...\n"
        "..........\n..........\n");
}

TEST_P(MaskDepth, SeveralPolygonsWithValuesAndDegenerateOnes)
{
    const int bpp = GetParam();
    TRSMask m;
    m.Allocate(10, 10, true, bpp);
    const int32_t S = RSPolygonSeparator;
    // A square, then a smaller one removed from it, then a flat polygon.
    const std::vector<TRSPoint> pts = {
        {1, 1}, {9, 1}, {9, 9}, {1, 9}, {S, 0}, {3, 3}, {6, 3}, {6, 6}, {3, 6}, {S, 0}, {0, 5}, {8, 5}, {4, 5}};
    const std::vector<int32_t> values = {1, 0}; // the third polygon falls back to the default
    EXPECT_FALSE(m.FillPolygons(1, &values, pts));
    EXPECT_EQ(Count(m), 64 - 9);
    EXPECT_EQ(m.GetPixel(4, 4), 0);
    EXPECT_NE(m.GetPixel(2, 2), 0);
    // The flat polygon wrote nothing; the box of the earlier ones stays.
    EXPECT_EQ(Box(m), "1,1-8,8");

    // A flat polygon alone leaves an empty mask with an empty box.
    TRSMask f;
    f.Allocate(10, 10, true, bpp);
    const std::vector<TRSPoint> flat = {{0, 5}, {8, 5}, {4, 5}};
    EXPECT_EQ(f.FillPolygon(1, flat.data(), 3), 0);
    EXPECT_TRUE(f.IsEmpty());
    // A tiny lasso added to an existing selection keeps that selection's box.
    f.SetPixel(2, 2, 1);
    const std::vector<TRSPoint> dot = {{7, 7}, {7, 7}, {7, 8}};
    f.FillPolygon(1, dot.data(), 3);
    EXPECT_EQ(Box(f), "2,2-2,2");
    EXPECT_FALSE(f.IsEmpty());

    // A whole-mask polygon makes the mask full.
    TRSMask all;
    all.Allocate(10, 10, true, bpp);
    const std::vector<TRSPoint> cover = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(all.FillPolygons(bpp == 1 ? 1 : 255, nullptr, cover));
    EXPECT_EQ(Box(all), "0,0-9,9");
}

TEST_P(MaskDepth, PolygonsOutsideTheMaskStayOutside)
{
    const int bpp = GetParam();
    TRSMask m;
    m.Allocate(20, 10, true, bpp);
    // An ellipse centred above the mask: only its lower part lies inside.
    m.FillEllipse(1, 10, -4, 8, 6);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(m.GetPixel(x, 2), 0) << "row 2 lies below the ellipse: " << x;
    }
    EXPECT_NE(m.GetPixel(10, 0), 0);
    EXPECT_EQ(m.GetPixel(1, 0), 0);
    // Far away and huge coordinates neither select anything nor take long.
    TRSMask far;
    far.Allocate(20, 10, true, bpp);
    const std::vector<TRSPoint> big = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, -1000}};
    EXPECT_EQ(far.FillPolygon(1, big.data(), 3), 0);
    EXPECT_EQ(Count(far), 0);
    const std::vector<TRSPoint> huge = {
        {-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}, {-2000000000, 2000000000}};
    EXPECT_EQ(far.FillPolygon(1, huge.data(), 4), 200);
    EXPECT_EQ(Box(far), "0,0-19,9");
    // A long, almost diagonal edge: its error term needs more than 64 bits.
    // On row y it lies at x = y - 1, so the row fills columns 0 .. y - 2.
    TRSMask diag;
    diag.Allocate(20, 10, true, bpp);
    const std::vector<TRSPoint> tri = {{-2000000000, -2000000000}, {1999999999, 2000000000}, {-2000000000, 2000000000}};
    EXPECT_EQ(diag.FillPolygon(1, tri.data(), 3), 36);
    EXPECT_NE(diag.GetPixel(7, 9), 0);
    EXPECT_EQ(diag.GetPixel(8, 9), 0);
}

TEST(Mask, EllipsePolygonPoints)
{
    EXPECT_EQ(RSEllipsePolygon(0, 0, 5, 5).size(), 50u);
    EXPECT_EQ(RSEllipsePolygon(0, 0, 20, 30).size(), 125u);
    const auto p = RSEllipsePolygon(10, 20, 20, 20);
    EXPECT_EQ(p[0], (TRSPoint{30, 20}));
    const TRSRect clip{0, 0, 25, 25};
    for (const TRSPoint& q : RSEllipsePolygon(10, 20, 20, 20, &clip)) {
        EXPECT_TRUE(q.X >= 0 && q.X <= 25 && q.Y >= 0 && q.Y <= 25);
    }
    // Points beyond the int32 range stop at its ends instead of wrapping to
    // the other side (which made a stripe across the whole mask).
    for (const TRSPoint& q : RSEllipsePolygon(2147483600, -2147483600, 100, 100)) {
        EXPECT_GE(q.X, 2147483500);
        EXPECT_LE(q.Y, -2147483500);
    }
}

// Resizing through an empty width or height keeps nothing and leaves a
// working mask.
TEST_P(MaskDepth, ResizeThroughAZeroSide)
{
    TRSMask m;
    m.Allocate(6, 4, true, GetParam());
    m.FillRect(255, 0, 0, 6, 4);
    m.Resize(0, 4);
    EXPECT_TRUE(m.IsEmpty());
    m.Resize(6, 4);
    m.SyncBoundingBox();
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetPixel(0, 0), 0);
    m.SetPixel(5, 3, 255);
    EXPECT_NE(m.GetPixel(5, 3), 0);
}

TEST(Mask, PolygonsAgreeWithPillowUpToEdgePixels)
{
    struct Poly {
        std::vector<TRSPoint> pts;
    };
    const std::vector<Poly> polys = {
        {{{3, 2}, {40, 5}, {35, 38}, {6, 30}}}, // convex
        {{{2, 2}, {44, 2}, {44, 44}, {24, 12}, {2, 44}}}, // concave
        {{{24, 1}, {30, 44}, {2, 15}, {46, 15}, {18, 44}}}, // self-intersecting star
        {{{5, 40}, {45, 3}, {45, 40}, {5, 3}}}, // bow tie
        {RSEllipsePolygon(24, 24, 20, 13)},
        {RSEllipsePolygon(20, 26, 7, 18)},
        {{{0, 0}, {47, 1}, {1, 47}}},
    };
    const int W = 48, H = 48;
    std::string script = "from PIL import Image, ImageDraw\n";
    for (const auto& p : polys) {
        script += "im = Image.new('1', (48, 48), 0)\nImageDraw.Draw(im).polygon([";
        for (const auto& q : p.pts) {
            script += "(" + std::to_string(q.X) + "," + std::to_string(q.Y) + "),";
        }
        script +=
            "], fill=1)\nprint(''.join('#' if im.getpixel((x, y)) else '.' for y in range(48) for x in range(48)))\n";
    }
    std::istringstream out(PillowSays(script));
    for (size_t k = 0; k < polys.size(); ++k) {
        std::string pillow;
        std::getline(out, pillow);
        ASSERT_EQ(pillow.size(), size_t(W * H));
        TRSMask m;
        m.Allocate(W, H, true, 1);
        m.FillPolygon(1, polys[k].pts.data(), int32_t(polys[k].pts.size()));
        const auto& pts = polys[k].pts;
        int differ = 0, same = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const bool ours = m.GetPixel(x, y) != 0;
                const bool theirs = pillow[size_t(y * W + x)] == '#';
                if (ours == theirs) {
                    same += ours;
                    continue;
                }
                ++differ;
                // Only pixels within one pixel of an edge may differ.
                double best = 1e9;
                for (size_t i = 0; i < pts.size(); ++i) {
                    const TRSPoint a = pts[i], b = pts[(i + 1) % pts.size()];
                    const double vx = b.X - a.X, vy = b.Y - a.Y;
                    const double len2 = vx * vx + vy * vy;
                    double t = len2 > 0 ? ((x - a.X) * vx + (y - a.Y) * vy) / len2 : 0;
                    t = std::min(1.0, std::max(0.0, t));
                    best = std::min(best, std::hypot(a.X + t * vx - x, a.Y + t * vy - y));
                }
                EXPECT_LE(best, 1.5) << "polygon " << k << " pixel " << x << "," << y << " ours " << ours;
            }
        }
        EXPECT_GT(same, 100) << k;
        EXPECT_LT(differ, same / 3) << k;
    }
}

TEST(Mask, RectangleIsPillowsWithoutItsRightColumnAndBottomRow)
{
    const std::string out =
        PillowSays("from PIL import Image, ImageDraw\n"
                   "im = Image.new('1', (16, 12), 0)\n"
                   "ImageDraw.Draw(im).polygon([(3,2),(12,2),(12,9),(3,9)], fill=1)\n"
                   "print(''.join('#' if im.getpixel((x, y)) else '.' for y in range(12) for x in range(16)))\n");
    TRSMask m;
    m.Allocate(16, 12, true, 8);
    m.FillRect(255, 3, 2, 12, 9);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool pillow = out[size_t(y * 16 + x)] == '#';
            EXPECT_EQ(m.GetPixel(x, y) != 0, pillow && x != 12 && y != 9) << x << "," << y;
        }
    }
}

TEST_P(MaskDepth, InvertSelectsTheRest)
{
    const int bpp = GetParam();
    TRSMask m;
    m.Allocate(10, 10, true, bpp);
    m.Invert(1);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(Count(m), 0);
    m.SetPixel(0, 0, 1);
    m.Invert(bpp == 1 ? 1 : 77);
    EXPECT_EQ(Count(m), 99);
    EXPECT_EQ(m.GetPixel(0, 0), 0);
    if (bpp == 8) {
        EXPECT_EQ(m.GetPixel(9, 9), 77);
    }
    EXPECT_EQ(Box(m), "0,0-9,9");
    EXPECT_FALSE(m.Full());
}

TEST_P(MaskDepth, TranslateMovesInsideTheMask)
{
    const int bpp = GetParam();
    const std::vector<std::string> start = {
        "..........",
        "..##......",
        "..###.....",
        "..........",
    };
    TRSMask m = FromPicture(start, bpp);
    EXPECT_EQ(Box(m), "2,1-4,2");
    m.Translate(-5, 0, false); // only as far as the box can go
    EXPECT_EQ(Picture(m), "..........\n##........\n###.......\n..........\n");
    EXPECT_EQ(Box(m), "0,1-2,2");
    m.Translate(3, 1, false);
    EXPECT_EQ(Picture(m), "..........\n..........\n...##.....\n...###....\n");
    m.Translate(0, 5, false); // already at the bottom
    EXPECT_EQ(Box(m), "3,2-5,3");
    m.Translate(6, -1, true); // clipped: the right part is cut away
    EXPECT_EQ(Picture(m), "..........\n.........#\n.........#\n..........\n");
    EXPECT_EQ(Box(m), "9,1-9,2");
    m.Translate(20, 0, true); // everything leaves
    EXPECT_EQ(Count(m), 0);
    EXPECT_TRUE(m.IsEmpty());
    // A mask with pixels but an empty box finds its box first.
    TRSMask f = FromPicture({"....", ".#..", "...."}, bpp);
    f.EmptyBoundingBox();
    f.Translate(1, 1, false);
    EXPECT_EQ(Picture(f), "....\n....\n..#.\n");
}

TEST_P(MaskDepth, ResizeAllocateAssignAndScaledCopy)
{
    const int bpp = GetParam();
    TRSMask m = FromPicture({"#.......#.", "..........", ".........#"}, bpp);
    // Shrinking cuts the last column away, and the box with it.
    TRSMask a = m;
    a.Resize(9, 2);
    EXPECT_EQ(Picture(a), "#.......#\n.........\n");
    EXPECT_EQ(Box(a), "0,0-8,1");
    a.Resize(12, 4);
    EXPECT_EQ(Picture(a), "#.......#...\n............\n............\n............\n");
    // A one-column box wholly outside the new size becomes empty.
    TRSMask c = FromPicture({"........#.", "........#."}, bpp);
    c.Resize(5, 2);
    EXPECT_TRUE(c.IsEmpty());
    c.Resize(10, 2);
    EXPECT_EQ(Count(c), 0); // no pixels come back from the cut part

    // Allocate without resetting keeps the box (clamped) but never Full.
    TRSMask f;
    f.Allocate(4, 4, true, bpp);
    f.Fill(255);
    f.SetBoundingBox(0, 0, 3, 3);
    f.Allocate(2, 2, false, bpp);
    EXPECT_FALSE(f.Full());
    EXPECT_EQ(Box(f), "0,0-1,1");
    EXPECT_EQ(Count(f), 0);

    TRSMask s = FromPicture({"##..", "##..", "...."}, bpp);
    auto big = s.ScaledCopy(8, 6);
    EXPECT_EQ(Picture(*big), "####....\n####....\n####....\n####....\n........\n........\n");
    EXPECT_EQ(Box(*big), "0,0-3,3"); // covers the whole scaled selection
    auto small = s.ScaledCopy(2, 2);
    EXPECT_EQ(Picture(*small), "#.\n#.\n"); // rows 0 and 1, columns 0 and 2
    EXPECT_EQ(s.ScaledCopy(0, 5)->Width(), 0);
    TRSMask copy;
    copy.Assign(s);
    EXPECT_EQ(Picture(copy), Picture(s));
    EXPECT_EQ(Box(copy), Box(s));
    copy.Free();
    EXPECT_EQ(copy.Width(), 0);
    EXPECT_TRUE(copy.IsEmpty());
}

TEST_P(MaskDepth, IntersectWithAPlane)
{
    const int bpp = GetParam();
    TRSMask m = FromPicture({"####", "####", "####"}, bpp, 200);
    const uint8_t plane[2 * 3] = {0, 100, 255, 0, 50, 255}; // 3 wide, 2 high
    m.IntersectWithPlane(plane, 3, 2, 3, 1, 1, true);
    EXPECT_EQ(Picture(m), "####\n#.##\n#.##\n");
    if (bpp == 8) {
        EXPECT_EQ(m.GetPixel(2, 1), 100);
        EXPECT_EQ(m.GetPixel(3, 1), 200);
        EXPECT_EQ(m.GetPixel(2, 2), 50);
    }
    EXPECT_FALSE(m.Full());
}

INSTANTIATE_TEST_SUITE_P(Depths, MaskDepth, ::testing::Values(1, 8));

TEST(Mask, OutlineOfABlockAtFullSize)
{
    TRSMask m;
    m.Allocate(10, 10, true, 1);
    m.FillRect(1, 2, 2, 5, 5); // 3 x 3 block
    std::vector<std::tuple<int, int, TColor>> drawn;
    const TRSRect region = m.DrawOutline(
        [&](int x, int y, TColor c) { drawn.emplace_back(x, y, c); }, 0, 0, 10, 10, 0, 0, 10, 10, kColorA, kColorB, 0);
    EXPECT_EQ(drawn.size(), 8u);
    for (auto [x, y, c] : drawn) {
        EXPECT_FALSE(x == 3 && y == 3);
        EXPECT_EQ(c, ((x + y) & 4) ? kColorA : kColorB);
    }
    EXPECT_EQ(region, (TRSRect{3, 3, 5, 5}));
    // The phase shifts the colour bands.
    drawn.clear();
    m.DrawOutline([&](int x, int y, TColor c) { drawn.emplace_back(x, y, c); }, 100, 50, 10, 10, 0, 0, 10, 10, kColorA,
        kColorB, 3);
    for (auto [x, y, c] : drawn) {
        EXPECT_EQ(c, ((x + y + 3) & 4) ? kColorA : kColorB);
        EXPECT_GE(x, 100);
    }
    TRSMask empty;
    empty.Allocate(10, 10);
    EXPECT_TRUE(empty.DrawOutline([](int, int, TColor) { FAIL(); }, 0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 0).IsEmpty());
}

TEST(Mask, OutlineMatchesImageMagickInnerEdges)
{
    const std::vector<std::string> rows = {
        "........................",
        "..########..............",
        "..########.....######...",
        "..###..###.....######...",
        "..###..###.....######...",
        "..########..............",
        "......##################",
        "......##################",
        "..........#.............",
        "..........##............",
        "...........##########...",
        "........................",
    };
    TRSMask m = FromPicture(rows, 1);
    const int W = int(rows[0].size()), H = int(rows.size());
    std::vector<std::string> ours(size_t(H), std::string(size_t(W), '.'));
    m.DrawOutline([&](int x, int y, TColor) { ours[size_t(y)][size_t(x)] = '#'; }, 0, 0, W, H, 0, 0, W, H, 0, 1, 0);
    // Inner edge: selected pixels with an unselected pixel among their 8 neighbours.
    const std::string pbm = TempName(".pbm"), out = TempName("_edge.pbm");
    {
        std::ofstream f(pbm);
        f << "P1\n" << W << " " << H << "\n";
        for (const auto& r : rows) {
            for (char c : r) {
                f << (c == '#' ? "1 " : "0 ");
            }
            f << "\n";
        }
    }
    // In PBM 1 is black; negate so the selection is the white foreground.
    const std::string cmd =
        "convert " + pbm + " -negate -virtual-pixel black -morphology EdgeIn Square:1 -negate -compress none " + out;
    ASSERT_TRUE(RunCommand(cmd).Ok());
    std::ifstream e(out);
    std::string magic;
    int w = 0, h = 0;
    e >> magic >> w >> h;
    ASSERT_EQ(w, W);
    for (int y = 0; y < H; ++y) {
        std::string line;
        for (int x = 0; x < W; ++x) {
            int v;
            e >> v;
            line += v ? '#' : '.';
        }
        EXPECT_EQ(ours[size_t(y)], line) << "row " << y;
    }
}

TEST(Mask, OutlineAtAnotherZoomUsesTheScaledCache)
{
    TRSMask m;
    m.Allocate(10, 10, true, 1);
    m.FillRect(1, 2, 2, 6, 6); // 4 x 4 block shown at 2x: 8 x 8 on screen
    int count = 0, minX = 99, maxX = -1;
    m.DrawOutline(
        [&](int x, int, TColor) {
            ++count;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        },
        0, 0, 20, 20, 0, 0, 10, 10, 0, 1, 0);
    EXPECT_EQ(count, 28); // the ring of an 8 x 8 square
    EXPECT_EQ(minX, 4);
    EXPECT_EQ(maxX, 11);
    ASSERT_NE(m.DisplayCache(), nullptr);
    EXPECT_EQ(m.DisplayCache()->Width(), 20);
    // Extreme zoom does not divide by zero.
    m.DrawOutline([](int, int, TColor) {}, 0, 0, 2000000, 1, 3, 3, 1, 1, 0, 1, 0);
}

TEST(Mask, ShadeOutsideCheckerboardAndBlend)
{
    TRSMask m;
    m.Allocate(4, 4, true, 8);
    m.FillRect(255, 1, 1, 3, 3);
    std::vector<uint8_t> pic(6 * 4 * 3, 10); // 6 x 4 picture, mask shown at x = 2
    auto row = [&](int32_t y) { return pic.data() + y * 18; };
    m.ShadeOutside(row, 6, 4, 2, 0, 0, -1, 0, 0, 4, 4, 4, 4);
    auto px = [&](int x, int y) { return pic[size_t(y * 18 + x * 3)]; };
    EXPECT_EQ(px(2, 0), 97); // cache (0,0): both even
    EXPECT_EQ(px(3, 0), 10); // (1,0): mixed
    EXPECT_EQ(px(3, 1), 10); // selected
    EXPECT_EQ(px(5, 3), 97); // (3,3): both odd
    EXPECT_EQ(px(0, 0), 10); // left of the mask
    std::fill(pic.begin(), pic.end(), 10);
    m.ShadeOutside(row, 6, 4, 2, 0, RSRGBToColor(255, 0, 0), 255, 0, 0, 4, 4, 4, 4);
    EXPECT_EQ(pic[size_t(0 * 18 + 2 * 3 + 2)], 255); // red byte
    EXPECT_EQ(pic[size_t(0 * 18 + 2 * 3 + 0)], 0); // blue byte
    EXPECT_EQ(pic[size_t(1 * 18 + 3 * 3 + 2)], 10); // selected pixel untouched
    std::fill(pic.begin(), pic.end(), 100);
    m.ShadeOutside(row, 6, 4, 2, 0, RSRGBToColor(255, 255, 255), 128, 0, 0, 4, 4, 4, 4);
    EXPECT_EQ(px(2, 0), uint8_t(std::trunc(128 / 255.0 * 255 + (1 - 128 / 255.0) * 100)));
    // A negative origin moves the source with it: nothing outside the picture is touched.
    std::fill(pic.begin(), pic.end(), 10);
    m.ShadeOutside(row, 6, 4, -2, 0, 0, -1, 0, 0, 4, 4, 4, 4);
    EXPECT_EQ(px(0, 0), 97); // mask column 2 at cache column 0
    EXPECT_EQ(px(0, 1), 10); // mask (2,1) is selected
    EXPECT_EQ(px(2, 0), 10); // beyond the shown part
}
