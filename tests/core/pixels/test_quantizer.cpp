// Colour reduction and the two-colour conversion.
#include "core/pixels/rsquantizer.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Squared distance, at most 3 * 255 * 255 = 195075. The root is not needed, since squares sort in
// the same order.
int64_t Dist(TRGB a, TRGB b)
{
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
}

} // namespace

TEST(Quantizer, PaletteSourceKeepsItsPalette)
{
    TRSBitmap b(4, 2, rs8p);
    for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(255 - i), 7});
    for (int x = 0; x < 4; ++x) b.SetPixelsByte(x, 1, uint8_t(200 + x));
    // The limit of 16 has no effect on a palette source: all 256 entries stay, and a pixel's index
    // is its stored byte.
    TRSQuantizer q(b, 16);
    EXPECT_EQ(q.ColorCount(), 256);
    EXPECT_EQ(q.Palette()[201], (TRGB{201, 54, 7}));
    EXPECT_EQ(q.PixelIndex(b, 3, 1), 203);
    EXPECT_FALSE(q.IsGray());
}

TEST(Quantizer, GraySourceGetsTheRamp)
{
    TRSBitmap g(3, 1, rs8g);
    g.SetPixelsByte(0, 0, 100);
    TRSQuantizer q(g, 16);
    ASSERT_EQ(q.ColorCount(), 16);
    EXPECT_TRUE(q.IsGray());
    // The step is 256 / 16 = 16, so the ramp ends at 240 and not at 255.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(q.Palette()[size_t(i)], (TRGB{uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i)}));
    EXPECT_EQ(q.PixelIndex(g, 0, 0), 6); // 100 is nearest to 96
    TRSQuantizer q3(g, 3); // trunc(256 / 3 * i): 0, 85, 170
    EXPECT_EQ(q3.Palette()[2].r, 170);
    // A 24-bit image of many grays gets the ramp as well.
    TRSBitmap rgb(256, 1, rs24RGB);
    // With 256 entries the step is 1, so each gray maps to the index equal to its value.
    for (int x = 0; x < 256; ++x) rgb.SetPixelsRGB(x, 0, TRGB{uint8_t(x), uint8_t(x), uint8_t(x)});
    TRSQuantizer r(rgb, 256);
    EXPECT_TRUE(r.IsGray());
    EXPECT_EQ(r.PixelIndex(rgb, 77, 0), 77);
}

TEST(Quantizer, FewColoursAreKeptExactly)
{
    const TRGB colours[] = {{1, 2, 3}, {200, 10, 10}, {0, 0, 0}, {255, 255, 255}, {9, 99, 199}};
    TRSBitmap b(10, 3, rs24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) b.SetPixelsRGB(x, y, colours[(x + y) % 5]);
    // The limit equals the number of distinct colours, the tightest case that can still be exact.
    TRSQuantizer q(b, 5);
    EXPECT_TRUE(q.IsExact());
    ASSERT_EQ(q.ColorCount(), 5);
    // Compared as a set, because the order of the palette is not part of what is promised here.
    std::set<uint32_t> have;
    for (auto c : q.Palette()) have.insert(uint32_t(c.r) << 16 | c.g << 8 | c.b);
    for (auto c : colours) EXPECT_TRUE(have.count(uint32_t(c.r) << 16 | c.g << 8 | c.b));
    for (auto c : colours) EXPECT_EQ(q.Palette()[size_t(q.ColorIndex(c))], c);

    // Through the bitmap's own conversion.
    TRSBitmap p(b);
    ASSERT_TRUE(p.ConvertTo(rs8p));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(p.Pixels(x, y), b.Pixels(x, y));
}

TEST(Quantizer, ManyColoursReduceToAtMostNWithNearestMapping)
{
    TRSBitmap b(64, 64, rs24RGB);
    // Each (x, y) gives its own pair of first two channels, so the image has 4096 distinct
    // colours, far above every limit tried below.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) b.SetPixelsRGB(x, y, TRGB{uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2)});
    for (int n : {2, 16, 255}) {
        TRSQuantizer q(b, n);
        EXPECT_LE(q.ColorCount(), n);
        EXPECT_GE(q.ColorCount(), n / 2);
        EXPECT_FALSE(q.IsExact());
        int64_t total = 0;
        for (int y = 0; y < 64; y += 7)
            for (int x = 0; x < 64; x += 5) {
                TRGB c = b.Pixels(x, y);
                int32_t i = q.ColorIndex(c);
                ASSERT_GE(i, 0);
                ASSERT_LT(i, q.ColorCount());
                // Checks the mapping against a search of the whole palette. Comparing distances
                // rather than indices lets either of two equally near entries pass.
                for (auto e : q.Palette()) EXPECT_LE(Dist(q.Palette()[size_t(i)], c), Dist(e, c));
                total += Dist(q.Palette()[size_t(i)], c);
            }
        if (n == 255) {
            // The steps of 7 and 5 sample 10 rows and 13 columns, so this is the mean squared
            // distance over 130 pixels.
            EXPECT_LT(total / (10 * 13), 100); // within about 6 per channel
        }
    }
    TRSBitmap p(b);
    // Must come before ConvertTo, which then uses at most 4 entries although the palette still has
    // 256.
    p.SetPaletteUsed(4);
    ASSERT_TRUE(p.ConvertTo(rs8p));
    std::set<int> used;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) used.insert(p.PixelsByte(x, y));
    EXPECT_LE(used.size(), 4u);
    EXPECT_EQ(p.PaletteLength(), 256);
}

TEST(Quantizer, TwoColourConversion)
{
    TRSBitmap b(5, 2, rs24RGB);
    const TRGB red{0, 0, 255}, blue{255, 0, 0}; // gray 54 and 20: blue is darker
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) b.SetPixelsRGB(x, y, (x + y) % 2 ? red : blue);
    TRSBitmap one;
    TRGB dark, light;
    ASSERT_TRUE(RSConvertTwoColors(b, one, &dark, &light));
    EXPECT_EQ(one.PixelFormat(), rs1g);
    EXPECT_EQ(dark, blue);
    EXPECT_EQ(light, red);
    // A set bit means the lighter colour, here red, which sits where x + y is odd.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(one.PixelsBit(x, y), (x + y) % 2 == 1);
    // (0,0) was one of several blue pixels, so this adds a third colour and the conversion must
    // refuse.
    b.SetPixelsRGB(0, 0, TRGB{1, 1, 1});
    // Starts as rs8g, so a refused conversion that still wrote its output would show as a changed
    // format.
    TRSBitmap untouched(1, 1, rs8g);
    EXPECT_FALSE(RSConvertTwoColors(b, untouched));
    EXPECT_EQ(untouched.PixelFormat(), rs8g);
    TRSBitmap flat(3, 3, rs24RGB);
    flat.Fill(clWhite);
    // A single colour is refused too: exactly two are needed.
    EXPECT_FALSE(RSConvertTwoColors(flat, untouched));
}
