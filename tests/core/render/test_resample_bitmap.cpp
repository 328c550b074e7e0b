// Resample, scaling and the dispatcher on TRSBitmap: target sizes, formats
// kept, the alpha plane, progress, and 1-bit sources.
#include "core/render/rsbitmapresample.h"

#include <gtest/gtest.h>

namespace {
// The braces fill TRGB in blue, green, red order, so the arguments are turned round here.
TRGB RGB(int r, int g, int b)
{
    return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}
} // namespace

TEST(ResampleBitmap, TargetSizes)
{
    struct Case {
        int w, h, W, H;
        bool fit;
        int wantW, wantH;
    };
    // A -1 side follows the other one: height 100 from 400x200 gives width 400 * 100 / 200 = 200.
    // Two zeros keep the size, and two negative sides count by their magnitude. With fit the
    // smaller ratio wins: for 1000x100 that is min(2.5, 0.5), giving 200x100. A side never rounds
    // to nothing: 3 * 1 / 1000 still gives 1.
    const Case cases[] = {
        {400, 200, -1, 100, false, 200, 100},
        {400, 200, 0, 0, false, 400, 200},
        {400, 200, 100, -1, false, 100, 50},
        {400, 200, -30, -20, false, 30, 20},
        {400, 200, 100, 100, true, 100, 50},
        {400, 200, 1000, 100, true, 200, 100},
        {400, 200, -1, 100, true, 200, 100},
        {3, 1000, -1, 1, false, 1, 1},
    };
    for (const Case& c : cases) {
        // Copies, because the call overwrites both sides in place.
        int W = c.W, H = c.H;
        RSResampleTargetSize(c.w, c.h, W, H, c.fit);
        EXPECT_EQ(W, c.wantW) << c.W << "," << c.H;
        EXPECT_EQ(H, c.wantH) << c.W << "," << c.H;
    }
}

TEST(ResampleBitmap, ResampleChangesSizeKeepsFormatAndAlpha)
{
    const TRSPixelFormat formats[] = {rs8g, rs16g, rs24RGB, rs32RGB, rsCMYK, rsRGB48, rsCIELab, rs32f};
    for (TRSPixelFormat f : formats) {
        TRSBitmap b(40, 20, rs24RGB);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) b.SetPixels(x, y, RGB(120, 80, 200));
        ASSERT_TRUE(b.ConvertTo(f));
        // Read after the conversion, so colour lost by converting to f is not blamed on the
        // resample.
        const TRGB before = b.Pixels(0, 0);
        // One lowered alpha value in the corner. At 40 to 17 columns Lanczos3 reaches about 3 *
        // 2.35 = 7 source columns, so the value pulls down the first result pixel but cannot touch
        // the last one, at (16, 8).
        b.AlphaChannel()->SetPixelsByte(0, 0, 10);
        b.AlphaChannel()->SetFull(false);
        std::vector<int> progress;
        b.OnProgress = [&](TRSBitmap&, int32_t p) { progress.push_back(p); };
        ASSERT_TRUE(RSResample(b, 17, 9, rfLanczos3));
        EXPECT_EQ(b.Width(), 17);
        EXPECT_EQ(b.Height(), 9);
        EXPECT_EQ(b.PixelFormat(), f);
        ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
        EXPECT_EQ(b.ExistingAlphaChannel()->Width(), 17);
        EXPECT_LT(b.ExistingAlphaChannel()->PixelsByte(0, 0), 255);
        EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(16, 8), 255);
        const TRGB after = b.Pixels(8, 4);
        // A flat picture must keep its colour whatever the filter weights; one level is left for
        // rounding.
        EXPECT_LE(std::abs(after.r - before.r), 1) << int(f);
        EXPECT_LE(std::abs(after.b - before.b), 1) << int(f);
        EXPECT_FALSE(progress.empty());
    }
}

TEST(ResampleBitmap, NoOpsAndOnlyShrink)
{
    TRSBitmap b(30, 20, rs24RGB);
    EXPECT_TRUE(RSResample(b, 0, 0, rfTriangle));
    EXPECT_EQ(b.Width(), 30);
    EXPECT_TRUE(RSResample(b, 60, 10, rfTriangle, true)); // wider: not a shrink
    EXPECT_EQ(b.Width(), 30);
    EXPECT_TRUE(RSResample(b, 15, 10, rfTriangle, true));
    EXPECT_EQ(b.Width(), 15);
    TRSBitmap empty;
    EXPECT_TRUE(RSResample(empty, -1, -1, rfTriangle)); // no division by zero
    EXPECT_TRUE(empty.IsEmpty());
    TRSBitmap s(10, 4, rs8g);
    // 10 * 2.5 = 25 and 4 * 2.5 = 10.
    EXPECT_TRUE(RSScale(s, 2.5, rfNone));
    EXPECT_EQ(s.Width(), 25);
    EXPECT_EQ(s.Height(), 10);
}

TEST(ResampleBitmap, PaletteImagesFallBackToTheDefaultFilterIn24Bit)
{
    TRSBitmap b(20, 20, rs24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) b.SetPixels(x, y, x < 10 ? RGB(255, 0, 0) : RGB(0, 0, 255));
    ASSERT_TRUE(b.ConvertTo(rs8p));
    TRSBitmap d(10, 10, rs24RGB);
    ASSERT_TRUE(RSResampleBitmap(b, d, rfBilinear));
    EXPECT_EQ(d.PixelFormat(), rs24RGB);
    // Both corners lie well away from the colour edge at source column 10, so no blend of red and
    // blue is expected there.
    EXPECT_EQ(d.Pixels(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(d.Pixels(9, 9), RGB(0, 0, 255));
    // nearest keeps the palette format
    TRSBitmap n(5, 5, rs8p);
    _RSBmpStretchEx(b, n);
    EXPECT_EQ(n.PixelFormat(), rs8p);
    // 20 to 5 is a step of 4, so column 4 reads source column 16, in the blue half.
    EXPECT_EQ(n.Pixels(4, 0), RGB(0, 0, 255));
}

TEST(ResampleBitmap, OneBitSourcesGiveGrayOrProjections)
{
    TRSBitmap b(100, 100, rs1g);
    b.Fill(1);
    // At 10 to 1, black column 95 falls in the block 90 to 99, which becomes result column 9.
    for (int y = 0; y < 100; ++y) b.SetPixelsBit(95, y, false);
    TRSBitmap p(10, 10, rs1g);
    ASSERT_TRUE(RSResampleBitmap(b, p, rfProjectBW));
    EXPECT_EQ(p.PixelFormat(), rs1g);
    // A projection lets one black column in ten turn the whole result bit black; column 8 has none
    // and stays white.
    EXPECT_FALSE(p.PixelsBit(9, 5));
    EXPECT_TRUE(p.PixelsBit(8, 5));
    TRSBitmap g(10, 10, rs24RGB);
    ASSERT_TRUE(RSResampleBitmap(b, g, rfFastLinear));
    EXPECT_EQ(g.PixelFormat(), rs24RGB);
    EXPECT_EQ(g.Pixels(0, 0).r, 255);
    // 255 * 9 / 10 = 229.5, rounded up.
    EXPECT_EQ(g.Pixels(9, 0).r, 230); // 9 of 10 columns white
    TRSBitmap k(10, 10, rs24RGB);
    ASSERT_TRUE(RSResampleBitmap(b, k, rfWICCubic)); // a platform filter still gives pixels
    EXPECT_EQ(k.Pixels(0, 0).r, 255);
}
