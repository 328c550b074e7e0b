// RenderToBitmap: every blend operation on a table worked out by hand from
// the formulas, opacity and alpha, clipping, formats, colour map, mask and
// the mended faults (opacity applied twice, row reuse while blending).
#include "core/render/rsrender.h"

#include "core/pixels/rsbitmap.h"
#include "core/render/rsresample.h"

#include <gtest/gtest.h>

#if __has_include("core/pixels/rsmask.h")
#include "core/pixels/rsmask.h"
// The mask test at the end of the file is compiled when this macro is set, so the other tests
// still build where rsmask.h is absent.
#define HAVE_MASK 1
#endif

namespace {

// Arguments run red, green, blue while TRGB is initialised blue first. The casts keep the low 8
// bits, so callers must stay within 0..255.
TRGB RGB(int r, int g, int b)
{
    return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// s drawn over d (1 x 1 each) with the operation and opacity.
TRGB Draw(TRGB s, TRGB d, TRSRenderOperation op, int opacity = 255, double factor = 1.0)
{
    // One pixel at scale 1 leaves nothing to clip or resample, and src gets no alpha plane, so the
    // result depends on the operation, the opacity and the factor alone.
    TRSBitmap src(1, 1, rs24RGB), dst(1, 1, rs24RGB);
    src.SetPixels(0, 0, s);
    dst.SetPixels(0, 0, d);
    RSRenderToBitmap(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, opacity, factor, true, op);
    return dst.Pixels(0, 0);
}

} // namespace

// Each case is drawn three times: at full opacity, at opacity 128, and with an alpha sample of 100
// under opacity 200. The last two derive their expected value from want, so a new case needs just
// the unmixed result.
TEST(Render, EveryBlendOperationFollowsItsFormula)
{
    struct Case {
        TRSRenderOperation op;
        int s, d, want; // one gray channel value for s, d and the result
    };
    // Both operand orders appear where an operation is asymmetric, and zero divisors have their
    // own cases. Some worked values: rsopMultiply (255 x 255) >> 8 = 254; rsopNegation 255 - |255
    // - 300| = 210; rsopExclusion 300 - ((2 x 200 x 100) >> 8) = 144; rsopReflect 100 x 100 / 55 =
    // 181, and rsopGlow gives the same with s and d exchanged. rsopDivide by s = 0 keeps d.
    const Case cases[] = {
        {rsopNormal, 10, 200, 10},
        {rsopAdd, 200, 100, 255},
        {rsopDifference, 50, 200, 150},
        {rsopDivide, 2, 200, 100},
        {rsopDivide, 0, 7, 7},
        {rsopMultiply, 255, 255, 254},
        {rsopMultiply, 128, 100, 50},
        {rsopOr, 0x0F, 0xF0, 0xFF},
        {rsopAnd, 0x3C, 0x0F, 0x0C},
        {rsopXor, 0xFF, 0x0F, 0xF0},
        {rsopLighten, 10, 20, 20},
        {rsopDarken, 10, 20, 10},
        {rsopAverage, 3, 6, 4},
        {rsopScreen, 128, 128, 191},
        {rsopNegation, 200, 100, 210},
        {rsopExclusion, 255, 255, 2},
        {rsopExclusion, 200, 100, 144},
        {rsopOverlay, 200, 100, 156},
        {rsopOverlay, 200, 200, 232},
        {rsopHardLight, 100, 200, 156},
        {rsopHardLight, 200, 100, 189},
        {rsopSoftLight, 255, 64, 127},
        {rsopSoftLight, 0, 128, 64},
        {rsopSoftLightAlt, 128, 128, 128},
        {rsopColorDodge, 255, 3, 255},
        {rsopColorDodge, 128, 100, 201},
        {rsopColorBurn, 0, 200, 0},
        {rsopColorBurn, 128, 200, 145},
        {rsopInverseColorDodge, 3, 255, 255},
        {rsopInverseColorDodge, 100, 128, 201},
        {rsopInverseColorBurn, 200, 0, 0},
        {rsopInverseColorBurn, 200, 128, 145},
        {rsopSoftDodge, 200, 100, 185},
        {rsopSoftDodge, 100, 100, 82},
        {rsopSoftBurn, 200, 100, 156},
        {rsopSoftBurn, 100, 100, 82},
        {rsopReflect, 255, 9, 255},
        {rsopReflect, 200, 100, 181},
        {rsopGlow, 9, 255, 255},
        {rsopGlow, 100, 200, 181},
        {rsopFreeze, 0, 100, 0},
        {rsopFreeze, 200, 100, 135},
        {rsopHeat, 100, 0, 0},
        {rsopHeat, 100, 200, 135},
        {rsopLinearBurn, 200, 200, 144},
        {rsopLinearBurn, 100, 100, 0},
        {rsopCosineInterpolation, 255, 0, 128},
        {rsopCosineInterpolation, 255, 255, 255},
        {rsopStamp, 200, 100, 244},
        {rsopCopy, 77, 1, 77},
    };
    for (const Case& c : cases) {
        // At opacity 255 without alpha the result must be stored unmixed. Weighting by 255 would
        // turn the 255 of rsopAdd into 100 + ((255 x 155) >> 8) = 254.
        const TRGB r = Draw(RGB(c.s, c.s, c.s), RGB(c.d, c.d, c.d), c.op);
        EXPECT_EQ(r, RGB(c.want, c.want, c.want))
            << "op " << int(c.op) << " s=" << c.s << " d=" << c.d << " got " << int(r.r);
        // the blended result is then mixed into d: opacity 128 without alpha, and an
        // alpha sample 100 under opacity 200 (weight min(200, 100))
        const int mixed = c.d + ((128 * (c.want - c.d)) >> 8);
        // The shift rounds toward minus infinity, also for darkening results: rsopMultiply with
        // 255, 255 gives 254, and 255 + ((128 x -1) >> 8) is 254, where a division truncating
        // toward zero would leave 255.
        EXPECT_EQ(Draw(RGB(c.s, c.s, c.s), RGB(c.d, c.d, c.d), c.op, 128).r, mixed) << "op " << int(c.op);
        // The source is two pixels wide although one is drawn; the second column only makes room
        // for an alpha sample that is not under test.
        TRSBitmap src(2, 1, rs24RGB), dst(1, 1, rs24RGB);
        src.SetPixels(0, 0, RGB(c.s, c.s, c.s));
        dst.SetPixels(0, 0, RGB(c.d, c.d, c.d));
        src.AlphaChannel()->SetPixelsByte(0, 0, 100);
        // The flag is cleared by hand after the sample is written, because the 100 has to count in
        // the mix below.
        src.ExistingAlphaChannel()->SetFull(false);
        RSRenderToBitmap(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, 200, 1.0, true, c.op);
        // For rsopNormal with s = 10 and d = 200 the weight is min(200, 100) = 100, so 200 + ((100
        // x -190) >> 8) = 200 - 75 = 125.
        EXPECT_EQ(dst.Pixels(0, 0).r, c.d + ((100 * (c.want - c.d)) >> 8)) << "op " << int(c.op) << " with alpha";
    }
    // These operations treat the channels differently or work on the whole colour, which one gray
    // value per pixel cannot show.
    struct PixelCase {
        TRSRenderOperation op;
        TRGB s, d, want;
    };
    // The channel operations take one channel from s and keep the other two of d. A gray d has no
    // saturation, so rsopHue leaves it gray. rsopSaturation gives it full saturation at hue 0,
    // which is red: lightness 128/255 = 0.502 allows a spread of 0.996, hence 255 down to 1.
    const PixelCase pixels[] = {
        {rsopRedChannel, RGB(10, 20, 30), RGB(40, 50, 60), RGB(10, 50, 60)},
        {rsopGreenChannel, RGB(10, 20, 30), RGB(40, 50, 60), RGB(40, 20, 60)},
        {rsopBlueChannel, RGB(10, 20, 30), RGB(40, 50, 60), RGB(40, 50, 30)},
        // HSL: red over mid gray
        {rsopHue, RGB(255, 0, 0), RGB(128, 128, 128), RGB(128, 128, 128)},
        {rsopSaturation, RGB(255, 0, 0), RGB(128, 128, 128), RGB(255, 1, 1)},
        {rsopColor, RGB(255, 0, 0), RGB(128, 128, 128), RGB(255, 1, 1)},
        {rsopLuminosity, RGB(255, 0, 0), RGB(128, 128, 128), RGB(128, 128, 128)},
        {rsopGrayAnaglyph, RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 255, 255)},
        {rsopDuboisAnaglyph, RGB(0, 0, 0), RGB(100, 100, 100), RGB(113, 0, 0)},
        {rsopLuma, RGB(0, 0, 0), RGB(255, 0, 0), RGB(178, 0, 0)},
        {rsopLuma, RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255)},
    };
    for (const PixelCase& c : pixels) {
        const TRGB r = Draw(c.s, c.d, c.op);
        EXPECT_EQ(r, c.want) << "op " << int(c.op) << " got " << int(r.r) << "," << int(r.g) << "," << int(r.b);
    }
}

// Row 0 counts as even. Rows that an operation does not select must keep the destination's 9.
TEST(Render, EvenAndOddRowsFollowTheDestinationRows)
{
    TRSBitmap src(1, 4, rs24RGB), dst(1, 4, rs24RGB);
    for (int y = 0; y < 4; ++y) {
        src.SetPixels(0, y, RGB(200, 200, 200));
        dst.SetPixels(0, y, RGB(9, 9, 9));
    }
    // The copy has to be taken before the first call, since that call already changes dst.
    TRSBitmap dst2(dst);
    RSRenderToBitmap(src, dst, 0, 0, 1, 4, 0, 0, 1, 4, 255, 1, true, rsopEvenRows);
    RSRenderToBitmap(src, dst2, 0, 0, 1, 4, 0, 0, 1, 4, 255, 1, true, rsopOddRows);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(dst.Pixels(0, y).r, y % 2 == 0 ? 200 : 9);
        EXPECT_EQ(dst2.Pixels(0, y).r, y % 2 == 1 ? 200 : 9);
    }
}

// The weight is Trunc(factor x min(opacity, alpha)), and the result d + ((weight x (s - d)) >> 8).
// The factor must enter once, whether or not there is an alpha plane.
TEST(Render, OpacityAndAlphaMixAsSpecified)
{
    struct Case {
        int s, d, opacity;
        double factor;
        int alpha; // -1: no alpha plane
        int want;
    };
    // The case with both limits in play: min(200, 100) = 100, halved to 50, and (50 x 255) >> 8 =
    // 49. With factor 0.5 at opacity 255 the weight is 127 and the result 126; applying the factor
    // a second time would bring it down to about 62.
    const Case cases[] = {
        {255, 0, 128, 1.0, -1, 127}, // d + ((128 (s - d)) shr 8)
        {255, 0, 255, 1.0, 128, 127}, // the alpha sample
        {255, 0, 100, 1.0, 200, 99}, // min(opacity, alpha)
        {0, 200, 128, 1.0, -1, 100}, // arithmetic shift of a negative difference
        {255, 0, 255, 0.5, -1, 126}, // the factor once: Trunc(255 x 0.5) = 127
        {255, 0, 255, 0.5, 255, 126}, // the same with an opaque alpha sample
        {255, 0, 200, 0.5, 100, 49}, // Trunc(0.5 x min(200, 100)) = 50
        {255, 0, 0, 1.0, -1, 0},
    };
    for (const Case& c : cases) {
        TRSBitmap src(2, 1, rs24RGB), dst(2, 1, rs24RGB);
        src.SetPixels(0, 0, RGB(c.s, c.s, c.s));
        src.SetPixels(1, 0, RGB(c.s, c.s, c.s));
        dst.SetPixels(0, 0, RGB(c.d, c.d, c.d));
        // The plane comes into being through the AlphaChannel() call, so cases with alpha -1 must
        // not make it.
        if (c.alpha >= 0) {
            // The pointer refers to a plane that belongs to src; it is used for writing and not
            // released here.
            TRSBitmap* a = src.AlphaChannel();
            a->SetPixelsByte(0, 0, uint8_t(c.alpha));
            a->SetPixelsByte(1, 0, 0); // keeps the plane from being Full
            a->SetFull(false);
        }
        RSRenderToBitmap(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, c.opacity, c.factor, true, rsopNormal);
        EXPECT_EQ(dst.Pixels(0, 0).r, c.want)
            << c.s << " " << c.d << " " << c.opacity << " " << c.factor << " " << c.alpha;
    }
    // a blend operation mixed by the opacity
    EXPECT_EQ(Draw(RGB(100, 100, 100), RGB(100, 100, 100), rsopAdd, 128).r, 150);
}

TEST(Render, DestinationMustBe24Bit)
{
    TRSBitmap src(2, 2, rs24RGB), dst(2, 2, rs8g);
    // The call has to throw. If it returns, FAIL() on the next line reports that, so the test
    // cannot pass by doing nothing.
    try {
        RSRenderToBitmap(src, dst, 0, 0, 2, 2, 0, 0, 2, 2);
        FAIL() << "no exception";
    } catch (const ERSException& e) {
        // The whole text is compared, so rewording the message in the renderer means changing it
        // here too.
        EXPECT_STREQ(e.what(), "Dest bitmap must be rs24RGB");
    }
}

TEST(Render, ClippingANegativeDestinationSkipsScaledSourceColumns)
{
    // The red value of each source pixel is its column number, so the red read back from a
    // destination tells which source column was drawn there.
    TRSBitmap src(40, 1, rs24RGB), dst(20, 1, rs24RGB);
    for (int x = 0; x < 40; ++x) src.SetPixels(x, 0, RGB(x, 0, 0));
    for (int x = 0; x < 20; ++x) dst.SetPixels(x, 0, RGB(255, 255, 255));
    // 2 : 1, destination x -10: source columns 20, 22, ... land on 0, 1, ...
    RSRenderToBitmap(src, dst, -10, 0, 20, 1, 0, 0, 40, 1);
    // Destination x lies x + 10 columns into the rectangle, and each of those covers two source
    // columns: x = 3 reads column 26. Clipping must move the source start by 20, not by 10.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.Pixels(x, 0).r, 20 + 2 * x) << x;
    EXPECT_EQ(dst.Pixels(10, 0).r, 255); // beyond the shortened rectangle
    // a source rectangle starting left of the source
    TRSBitmap dst2(20, 1, rs24RGB);
    // Destination x reads source column x - 5, so columns 0 to 4 have no source and column 5
    // starts with source column 0. The scale stays 1 : 1 after the clipping.
    RSRenderToBitmap(src, dst2, 0, 0, 10, 1, -5, 0, 10, 1);
    EXPECT_EQ(dst2.Pixels(5, 0).r, 0);
    EXPECT_EQ(dst2.Pixels(9, 0).r, 4);
    // rectangles that clip away draw nothing
    RSRenderToBitmap(src, dst2, 25, 0, 10, 1, 0, 0, 10, 1);
    // Column 50 is past the 40 columns of the source. The call after this one has a destination
    // width of 0, from which no scale can be formed.
    RSRenderToBitmap(src, dst2, 0, 0, 10, 1, 50, 0, 10, 1);
    RSRenderToBitmap(src, dst2, 0, 0, 0, 1, 0, 0, 10, 1);
}

TEST(Render, EveryFormatRendersItsPixelsColour)
{
    const TRSPixelFormat formats[] = {rs1g, rs8p, rs8g, rs16g, rs24RGB, rs32f, rsCMYK, rsRGB48, rsCIELab, rs32RGB};
    // A new source is built for each format because ConvertTo changes the bitmap in place.
    for (TRSPixelFormat f : formats) {
        TRSBitmap src(5, 3, rs24RGB);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) src.SetPixels(x, y, RGB(x * 60, y * 100, 255 - x * 50));
        // A failed conversion would leave nothing worth comparing in this format, so the test
        // stops here.
        ASSERT_TRUE(src.ConvertTo(f)) << int(f);
        TRSBitmap dst(5, 3, rs24RGB);
        RSRenderToBitmap(src, dst, 0, 0, 5, 3, 0, 0, 5, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // The reference is the converted bitmap, not the colours written above, so what
                // the conversion itself loses (to one bit or a palette, for example) does not
                // count against the renderer.
                const TRGB a = src.Pixels(x, y), b = dst.Pixels(x, y);
                // One step per channel is allowed, since the renderer and Pixels() may round a
                // colour conversion differently.
                EXPECT_TRUE(std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1)
                    << "format " << int(f) << " at " << x << "," << y;
            }
    }
}

TEST(Render, ColorMapReplacesTheWrittenPixelsAfterBlending)
{
    // One entry for each of the 256 channel values; this one inverts.
    TRSArrayOfTRGB inv(256);
    for (int i = 0; i < 256; ++i) inv[i] = RGB(255 - i, 255 - i, 255 - i);
    TRSBitmap src(1, 1, rs24RGB), dst(1, 1, rs24RGB);
    src.SetPixels(0, 0, RGB(100, 100, 100));
    dst.SetPixels(0, 0, RGB(50, 50, 50));
    // The map is set on the source, yet it acts on the blended value: 100 + 50 = 150, mapped to
    // 105. Mapping the source first would give 155 + 50 = 205.
    src.SetColorMap(inv);
    RSRenderToBitmap(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, 255, 1, true, rsopAdd);
    EXPECT_EQ(dst.Pixels(0, 0), RGB(105, 105, 105)); // 255 - (100 + 50)
}

TEST(Render, ContrastAndOffsetsAdjustThe24BitPixels)
{
    TRSBitmap src(1, 1, rs24RGB), dst(1, 1, rs24RGB);
    src.SetPixels(0, 0, RGB(150, 100, 128));
    src.SetContrast(10); // A = 2 x 65536: 2 (c - 128) + 128
    src.SetEnableChannelOffset(true);
    // The offset comes before the contrast: red 150 + 10 = 160, then 2 x 32 + 128 = 192. The other
    // order would give 172 + 10 = 182. Green has no offset and becomes 2 x -28 + 128 = 72.
    src.SetChannelOffset(0, 10); // red
    RSRenderToBitmap(src, dst, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst.Pixels(0, 0), RGB(192, 72, 128));
    // The offset of 10 is still set, but a factor of 0 wipes it out together with the pixel value.
    src.SetContrast(-100); // A = 0: every channel 128
    RSRenderToBitmap(src, dst, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst.Pixels(0, 0), RGB(128, 128, 128));
}

TEST(Render, RowReuseNeverCopiesBlendedRows)
{
    // A half-transparent layer at 400 % over a destination whose rows differ.
    TRSBitmap src(2, 2, rs24RGB);
    // A single colour keeps the source rows alike, so differences between output rows can come
    // from the destination only.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) src.SetPixels(x, y, RGB(200, 100, 50));
    // In the checkerboard each row is the inverse of the one above. At weight 128 the red of 200
    // becomes 100 over black and 227 over white, so a blended row copied downward is visible at
    // every pixel.
    TRSBitmap a(8, 8, rs24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) a.SetPixels(x, y, ((x + y) % 2) ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // b must be copied before a is drawn on, so that both calls start from the same checkerboard.
    TRSBitmap b(a);
    // The last argument permits row reuse; the call after this one forbids it and serves as the
    // reference.
    RSRenderToBitmap(src, a, 0, 0, 8, 8, 0, 0, 2, 2, 128, 1, true, rsopNormal, rfNone, true);
    RSRenderToBitmap(src, b, 0, 0, 8, 8, 0, 0, 2, 2, 128, 1, true, rsopNormal, rfNone, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(a.Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
    // and on the opaque path it copies exactly what would have been drawn
    TRSBitmap c(8, 8, rs24RGB), d(8, 8, rs24RGB);
    // Now the two source rows differ, so a row carried past the change at destination row 4 would
    // show.
    src.SetPixels(1, 1, RGB(1, 2, 3));
    RSRenderToBitmap(src, c, 0, 0, 8, 8, 0, 0, 2, 2, 255, 1, true, rsopNormal, rfNone, true);
    RSRenderToBitmap(src, d, 0, 0, 8, 8, 0, 0, 2, 2, 255, 1, true, rsopNormal, rfNone, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(c.Pixels(x, y), d.Pixels(x, y));
    // At 400 % destination columns and rows 4 to 7 come from source pixel (1, 1).
    EXPECT_EQ(c.Pixels(7, 7), RGB(1, 2, 3));
}

TEST(Render, MapsAreHandedBackAndReused)
{
    TRSBitmap src(10, 10, rs24RGB), dst(5, 5, rs24RGB);
    // Row 0 alone is filled, which is enough: the checks below read destination row 0, and that
    // maps to source row 0.
    for (int x = 0; x < 10; ++x) src.SetPixels(x, 0, RGB(x, 0, 0));
    std::vector<int32_t> cols, rows;
    RSRenderToBitmap(
        src, dst, 0, 0, 5, 5, 0, 0, 10, 10, 255, 1, true, rsopNormal, rfNone, false, nullptr, &cols, &rows, true);
    // At 2 : 1 the map holds for destination column i the source column 2 i.
    EXPECT_EQ(cols, (std::vector<int32_t>{0, 2, 4, 6, 8}));
    EXPECT_EQ(rows.size(), 5u);
    // a map that does not fit this call is not used
    std::vector<int32_t> bad = {0, 99, 0, 0, 0};
    // The map has the right length of 5, but 99 lies outside the 10 source columns, so a check of
    // the length alone would let it through. The correct column for destination 1 is 2, whereas
    // the map's other entries would all read column 0.
    RSRenderToBitmap(
        src, dst, 0, 0, 5, 5, 0, 0, 10, 10, 255, 1, true, rsopNormal, rfNone, false, nullptr, &bad, &rows, true);
    EXPECT_EQ(dst.Pixels(1, 0).r, 2);
}

TEST(Render, FilteredRenderingEqualsResamplingFirst)
{
    TRSBitmap src(40, 30, rs24RGB);
    // The pattern has steep jumps where the modulo wraps, so a shift of the sampling position or a
    // different filter would change many pixels.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            src.SetPixels(x, y, RGB((x * 37 + y * 11) % 256, (x * y) % 256, (x + 3 * y) % 256));
    TRSBitmap viaRender(16, 12, rs24RGB);
    RSRenderToBitmap(src, viaRender, 0, 0, 16, 12, 0, 0, 40, 30, 255, 1, true, rsopNormal, rfTriangle);
    TRSBitmap small(16, 12, rs24RGB);
    TRSBitmap copy(src);
    // Each stride is taken as the distance between two scan lines, so row padding and row
    // direction come from the bitmap itself. This needs at least two rows.
    ASSERT_TRUE(RSResamplePixels(
        TRSPixels::FromBuffer(copy.ScanLine(0), 40, 30, rs24RGB, copy.ScanLine(1) - copy.ScanLine(0)),
        TRSPixels::FromBuffer(small.ScanLine(0), 16, 12, rs24RGB, small.ScanLine(1) - small.ScanLine(0)), rfTriangle));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(viaRender.Pixels(x, y), small.Pixels(x, y));
}

TEST(Render, AClipLimitsTheFilteredPathToItsRectangle)
{
    TRSBitmap src(40, 40, rs24RGB), dst(20, 20, rs24RGB), full(20, 20, rs24RGB);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) src.SetPixels(x, y, RGB(x * 6, y * 6, 100));
    src.AlphaChannel()->SetPixelsByte(0, 0, 0); // an alpha plane that is used: the temporary path
    src.ExistingAlphaChannel()->SetFull(false);
    // Red sits in the low byte of the value given to Fill, as the RGB(255, 0, 0) expected below
    // shows.
    dst.Fill(0x0000FF);
    full.Fill(0x0000FF);
    const TRSRect clip{5, 6, 12, 15};
    RSRenderToBitmap(src, dst, 0, 0, 20, 20, 0, 0, 40, 40, 255, 1, true, rsopNormal, rfFastLinear, false, &clip);
    // The same drawing without the clip is the reference. Inside the rectangle the pixels must be
    // identical, so the clip may not shift the sampling positions or change the filter at its
    // borders.
    RSRenderToBitmap(src, full, 0, 0, 20, 20, 0, 0, 40, 40, 255, 1, true, rsopNormal, rfFastLinear);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The right and bottom edges of the rectangle are exclusive: columns 5 to 11 and rows
            // 6 to 14 are drawn.
            const bool inside = x >= 5 && x < 12 && y >= 6 && y < 15;
            ASSERT_EQ(dst.Pixels(x, y), inside ? full.Pixels(x, y) : RGB(255, 0, 0)) << x << "," << y;
        }
}

#ifdef HAVE_MASK
// The mask covers pixels 0 and 1 of four. Contrast is applied inside it, while pixels outside are
// still drawn, with the colour they have in the source.
TEST(Render, PixelsOutsideTheMaskAreCopiedRaw)
{
    TRSBitmap src(4, 1, rs24RGB), dst(4, 1, rs24RGB);
    for (int x = 0; x < 4; ++x) src.SetPixels(x, 0, RGB(150, 150, 150));
    src.SetContrast(10);
    auto mask = std::make_unique<TRSMask>();
    mask->Allocate(4, 1);
    mask->SetPixel(0, 0, 1);
    mask->SetPixel(1, 0, 1);
    // The bounding box is brought up to date after the pixels are set and before the mask is
    // handed over.
    mask->SyncBoundingBox();
    // Ownership passes to src here, so mask is empty afterwards and must not be used again.
    src.SetMask(std::move(mask));
    RSRenderToBitmap(src, dst, 0, 0, 4, 1, 0, 0, 4, 1);
    EXPECT_EQ(dst.Pixels(0, 0).r, 172); // adjusted: 2 (150 - 128) + 128
    EXPECT_EQ(dst.Pixels(3, 0).r, 150); // outside: raw
}
#endif
