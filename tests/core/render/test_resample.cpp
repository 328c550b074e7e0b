// The resampling engine: kernel filters against a direct evaluation of their
// formulas, the dedicated interpolators and Lanczos 3 against Pillow, thread
// determinism, and the mended faults (black large reductions, fast-linear
// blur and overshoot, projections losing the last columns, MaxThreads 0).
#include "core/render/rsresample.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Samples are interleaved and rows are packed without padding, so two pictures of the same shape
// can be compared by comparing data as a whole.
struct Img {
    int w = 0, h = 0, c = 0, bytes = 1; // bytes per sample
    std::vector<uint8_t> data;
    Img() = default;
    Img(int FW, int FH, int FC, int FBytes = 1)
        : w(FW), h(FH), c(FC), bytes(FBytes), data(size_t(FW) * FH * FC * FBytes)
    {
    }
    int64_t stride() const { return int64_t(w) * c * bytes; }
    // The view works on data directly, so the Img must outlive it and data must not be resized
    // meanwhile. Results written through the view appear in data.
    TRSPixels view(TRSPixelFormat f) { return TRSPixels::FromBuffer(data.data(), w, h, f, stride()); }
    int get(int x, int y, int ch) const
    {
        // The index counts samples, not bytes; 16-bit pictures double it.
        const size_t i = (size_t(y) * w + x) * c + ch;
        if (bytes == 1) return data[i];
        return data[2 * i] | (data[2 * i + 1] << 8);
    }
    void set(int x, int y, int ch, int v)
    {
        // Values are not clamped here. Bits above the sample size are cut off, so callers pass
        // values already in range.
        const size_t i = (size_t(y) * w + x) * c + ch;
        if (bytes == 1)
            data[i] = uint8_t(v);
        else {
            // The low byte comes first, matching get().
            data[2 * i] = uint8_t(v & 255);
            data[2 * i + 1] = uint8_t(v >> 8);
        }
    }
};

// The seed fixes the picture, and std::mt19937 yields the same sequence on every platform, so a
// failure can be reproduced.
Img Noise(int w, int h, int c, int bytes, unsigned seed)
{
    Img im(w, h, c, bytes);
    std::mt19937 rng(seed);
    const int max = bytes == 1 ? 255 : 65535;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < c; ++ch) {
                // smooth part plus noise, with some hard edges
                const double v = 0.5 + 0.3 * std::sin(x * 0.4 + ch) * std::cos(y * 0.3) + ((x / 5 + y / 4) % 2) * 0.15;
                const int n = int(rng() % 41) - 20;
                // The noise is up to 20 steps of an 8-bit sample, scaled by 257 for 16 bits. The
                // smooth part can reach 0.95 x 255 = 242, and 20 more would pass 255, hence the
                // clamp.
                const int q = int(v * max) + n * (max / 255);
                im.set(x, y, ch, std::clamp(q, 0, max));
            }
    return im;
}

// Direct evaluation of the kernel formulas, one output sample at a time.
double Kernel(TResampleFilter f, double x)
{
    // Most branches use the distance alone because those kernels are symmetric; the nearest and
    // linear ones test the sign as well.
    const double a = std::fabs(x);
    switch (f) {
    case rfTriangle:
        return a < 1 ? 1 - a : 0;
    case rfHermite:
        return a < 1 ? 2 * a * a * a - 3 * a * a + 1 : 0;
    case rfBell:
        return a < 0.5 ? 0.75 - a * a : a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0;
    case rfBSpline:
        return a < 1 ? 0.5 * a * a * a - a * a + 2.0 / 3 : a < 2 ? (2 - a) * (2 - a) * (2 - a) / 6 : 0;
    case rfLanczos3: {
        // At t = 0 the quotient would be 0 / 0; its limit is 1.
        auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
        return a < 3 ? sinc(x) * sinc(x / 3) : 0;
    }
    case rfMitchell:
        return a < 1 ? (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6
            : a < 2  ? (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6
                     : 0;
    case rfNearest:
        // The interval is open on one side so that a position halfway between two samples takes
        // one of them. With x = c - j and c = 1.5, sample 1 gives 0.5 and counts, sample 2 gives
        // -0.5 and does not.
        return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case rfLinear:
        return (x >= -1 && x < 1) ? 1 - a : 0;
    default:
        return 0;
    }
}
// This is the distance from which Kernel is zero, before widening for reductions. Too small a
// value would cut off taps; a larger one merely visits zero weights, as for rfNearest, whose
// kernel ends at 0.5.
double Support(TResampleFilter f)
{
    switch (f) {
    case rfBell:
        return 1.5;
    case rfBSpline:
    case rfMitchell:
        return 2;
    case rfLanczos3:
        return 3;
    default:
        return 1;
    }
}

// One axis: out[i] = clamp(Trunc(sum_j w_j in[mirror(j)] / sum_j w_j)).
std::vector<int64_t> Axis(const std::vector<int64_t>& in, int W, TResampleFilter f, int max)
{
    const int w = int(in.size());
    // First and last samples of both sizes coincide: from 13 to 29 the scale is 28 / 12, so output
    // 28 lies at 12. With one sample on either side that quotient would divide by zero or become
    // zero, which the division i / s below cannot take, so the plain size ratio is used.
    const double s = (w > 1 && W > 1) ? double(W - 1) / (w - 1) : double(W) / w;
    // When reducing, the kernel is widened by 1 / s to cover the skipped samples. From 40 to 7, s
    // = 6 / 39 and the triangle reaches 6.5 samples to each side.
    const double sc = s >= 1 ? 1 : s, r = Support(f) / sc;
    std::vector<int64_t> out(W);
    for (int i = 0; i < W; ++i) {
        const double c = i / s;
        int64_t sum = 0, wsum = 0;
        for (long j = long(std::floor(c - r)); j <= long(std::ceil(c + r)); ++j) {
            // Weights are whole numbers with 256 standing for 1. The rounding is part of the
            // expected result, since the comparison with the engine is exact.
            const int64_t wt = int64_t(std::nearbyint(256 * Kernel(f, (c - j) * sc)));
            if (!wt) continue;
            // The two ends mirror differently: on the left -1 becomes 1, so the edge sample is not
            // repeated, while on the right w becomes w - 1, so it is.
            long m = j < 0 ? -j : j;
            if (m >= w) m = 2L * w - 1 - m;
            // Wide kernels on short lines can still be outside after mirroring: with w = 1, j = -3
            // becomes 3 and then -2.
            m = std::clamp(m, 0L, long(w - 1));
            sum += wt * in[m];
            // Dividing by the sum of the rounded weights instead of by 256 keeps a constant line
            // constant, whatever the rounding did to the weights.
            wsum += wt;
        }
        // If all weights round to zero, sum is zero too; the substitute just prevents a division
        // by zero and the output is 0.
        if (wsum == 0) wsum = 256;
        int64_t q = sum / wsum; // truncates toward zero
        // Kernels with negative lobes (Lanczos 3, Mitchell) can leave the sample range on both
        // sides.
        out[i] = std::clamp<int64_t>(q, 0, max);
    }
    return out;
}

// The horizontal pass runs first, and its result is truncated and clamped to whole samples before
// the vertical pass reads it. Swapping the passes or keeping fractions between them would change
// single steps and break the exact comparison.
Img Reference(const Img& src, int W, int H, TResampleFilter f)
{
    const int max = src.bytes == 1 ? 255 : 65535;
    Img work(W, src.h, src.c, src.bytes), out(W, H, src.c, src.bytes);
    for (int ch = 0; ch < src.c; ++ch) {
        for (int y = 0; y < src.h; ++y) {
            std::vector<int64_t> row(src.w);
            for (int x = 0; x < src.w; ++x) row[x] = src.get(x, y, ch);
            auto r = Axis(row, W, f, max);
            for (int x = 0; x < W; ++x) work.set(x, y, ch, int(r[x]));
        }
        for (int x = 0; x < W; ++x) {
            std::vector<int64_t> col(src.h);
            for (int y = 0; y < src.h; ++y) col[y] = work.get(x, y, ch);
            auto r = Axis(col, H, f, max);
            for (int y = 0; y < H; ++y) out.set(x, y, ch, int(r[y]));
        }
    }
    return out;
}

// Two-byte pictures may have one or three channels; any other count would be described as rsRGB48
// with a wrong pixel size.
TRSPixelFormat FormatOf(int c, int bytes)
{
    if (bytes == 2) return c == 1 ? rs16g : rsRGB48;
    return c == 1 ? rs8g : c == 3 ? rs24RGB : rs32RGB;
}

// src is not const because view() hands out a writable pointer. EXPECT_TRUE is used since the
// ASSERT macros return without a value, which a function returning Img cannot do.
Img Resize(Img& src, int W, int H, TResampleFilter f, TRSResampleOptions o = {})
{
    Img out(W, H, src.c, src.bytes);
    const TRSPixelFormat fmt = FormatOf(src.c, src.bytes);
    EXPECT_TRUE(RSResamplePixels(src.view(fmt), out.view(fmt), f, o));
    return out;
}

} // namespace

TEST(Resample, KernelFiltersMatchTheirFormulasExactly)
{
    const TResampleFilter filters[] = {
        rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear};
    struct Case {
        int w, h, W, H, c, bytes;
    };
    // The sizes mix enlarging on one axis with reducing on the other, and include an unchanged
    // width (37) and sources one pixel wide or high, where the scale takes its fallback.
    const Case cases[] = {
        {13, 9, 29, 5, 3, 1}, {40, 30, 7, 11, 3, 1}, {37, 21, 37, 50, 1, 1}, {23, 17, 61, 8, 4, 1}, {1, 12, 9, 5, 3, 1},
        {50, 1, 13, 3, 3, 1}, {19, 14, 6, 33, 1, 2}, {11, 10, 27, 4, 3, 2},
        {300, 7, 11, 7, 3, 1}, // wide reduction: exercises the vector horizontal pass
    };
    for (const Case& k : cases) {
        Img src = Noise(k.w, k.h, k.c, k.bytes, unsigned(k.w * 31 + k.h));
        for (TResampleFilter f : filters) {
            Img got = Resize(src, k.W, k.H, f);
            Img want = Reference(src, k.W, k.H, f);
            ASSERT_EQ(got.data, want.data) << "filter " << int(f) << " " << k.w << "x" << k.h << "->" << k.W << "x"
                                           << k.H << " c=" << k.c << " bytes=" << k.bytes;
        }
    }
}

// A weighted mean of equal samples must return that sample for any weights, provided the divisor
// is their true sum. This also covers filters for which Kernel above has no formula.
TEST(Resample, ConstantImagesStayExactForEveryFilter)
{
    // Includes the large reduction whose weights used to round to zero (black).
    const TResampleFilter filters[] = {rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell,
        rfNearest, rfLinear, rfFastLinear, rfBilinear, rfBicubic, rfWICFant, rfWICCubicHQ};
    // Each row is source width, source height, target width, target height.
    const int sizes[][4] = {{10000, 3, 10, 3}, {3, 4000, 2, 3}, {7, 5, 70, 23}, {1, 9, 5, 1}, {64, 1, 3, 7}};
    for (auto& sz : sizes) {
        Img src(sz[0], sz[1], 3);
        for (size_t i = 0; i < src.data.size(); i += 3) {
            // Three different values, so that an exchange of channels would be noticed as well as
            // a wrong sum.
            src.data[i] = 250;
            src.data[i + 1] = 120;
            src.data[i + 2] = 37;
        }
        for (TResampleFilter f : filters) {
            Img out = Resize(src, sz[2], sz[3], f);
            for (size_t i = 0; i < out.data.size(); i += 3)
                ASSERT_TRUE(out.data[i] == 250 && out.data[i + 1] == 120 && out.data[i + 2] == 37)
                    << "filter " << int(f) << " " << sz[0] << "x" << sz[1] << "->" << sz[2] << "x" << sz[3];
        }
    }
}

TEST(Resample, ThreadedAndSingleThreadedGiveTheSameBytes)
{
    // This test covers kernel filters, the dedicated interpolators and nearest sampling.
    const TResampleFilter filters[] = {rfNone, rfTriangle, rfLanczos3, rfMitchell, rfFastLinear, rfBilinear, rfBicubic};
    const int shapes[][2] = {{1, 1}, {3, 1}, {4, 1}, {1, 2}}; // channels, bytes
    for (auto& sh : shapes) {
        Img src = Noise(203, 187, sh[0], sh[1], 7);
        for (TResampleFilter f : filters)
            // (29 x 11 with 8 executors: bands would repeat too many work rows,
            // the two passes run one after the other)
            for (auto dims : {std::pair{97, 61}, std::pair{411, 377}, std::pair{29, 11}}) {
                TRSResampleOptions one, many;
                one.MaxThreads = 1;
                many.MaxThreads = many.Cores = dims.first == 29 ? 8 : 4;
                // Both minimums go down to 1 so that pictures this small still qualify for several
                // threads.
                many.MinPixelsForThreads = 1;
                many.MinWorkPerThread = 1;
                std::vector<int> seen;
                // The callback appends to a plain vector without a lock, so the engine must not
                // run two callbacks at once. The values are checked below for a strict rise:
                // neither a step back nor a repeated value is accepted.
                many.OnProgress = [&](int p) { seen.push_back(p); };
                Img a = Resize(src, dims.first, dims.second, f, one);
                Img b = Resize(src, dims.first, dims.second, f, many);
                ASSERT_EQ(a.data, b.data) << "filter " << int(f) << " channels " << sh[0];
                for (size_t i = 1; i < seen.size(); ++i) ASSERT_GT(seen[i], seen[i - 1]);
            }
    }
}

TEST(Resample, VectorAndScalarCodeGiveTheSameBytes)
{
    const TResampleFilter filters[] = {rfTriangle, rfBell, rfLanczos3, rfMitchell, rfBilinear, rfBicubic, rfFastLinear};
    for (int c : {1, 3, 4}) {
        Img src = Noise(301, 97, c, 1, 11);
        for (TResampleFilter f : filters)
            for (auto dims : {std::pair{97, 41}, std::pair{613, 211}, std::pair{301, 30}, std::pair{12, 97}}) {
                // The reference turns vector code off; the other call runs with default options.
                TRSResampleOptions scalar;
                scalar.Vector = false;
                // The sizes 301 x 30 and 12 x 97 leave one axis unchanged, so a difference there
                // points to the pass of the other axis.
                ASSERT_EQ(
                    Resize(src, dims.first, dims.second, f).data, Resize(src, dims.first, dims.second, f, scalar).data)
                    << "filter " << int(f) << " channels " << c << " " << dims.first << "x" << dims.second;
            }
    }
}

TEST(Resample, FastLinearRowBlendsRoundTiesAlikeInVectorAndScalarCode)
{
    // Every (upper, lower) sample pair, blended at fractions that put some
    // products exactly on a half: a fused multiply-add would round those once
    // instead of twice and move them to the other neighbour.
    Img src(65536, 2, 1);
    // The upper row holds the low byte of x and the lower row the high byte, so the 65536 columns
    // run through all 256 x 256 pairs. The width stays the same, which leaves the vertical blend
    // as the only arithmetic.
    for (int x = 0; x < 65536; ++x) {
        src.set(x, 0, 0, x & 255);
        src.set(x, 1, 0, x >> 8);
    }
    TRSResampleOptions scalar;
    scalar.Vector = false;
    // With 12 rows the position is i / 6, so row 3 blends at exactly 0.5 and every pair with an
    // odd difference lands on a tie.
    for (int h : {12, 20, 37}) {
        Img a = Resize(src, 65536, h, rfFastLinear), b = Resize(src, 65536, h, rfFastLinear, scalar);
        ASSERT_TRUE(a.data == b.data) << h;
    }
}

TEST(Resample, LargeDestinationsWrittenPastTheCachesGiveTheSameBytes)
{
    // above 32 million samples the vertical pass streams its stores
    Img src = Noise(61, 23, 3, 1, 5);
    TRSResampleOptions scalar;
    scalar.Vector = false;
    for (TResampleFilter f : {rfBilinear, rfLanczos3}) {
        // 5003 x 2201 x 3 is 33034809 samples, not far above the threshold; a smaller target would
        // no longer reach the streaming path.
        Img a = Resize(src, 5003, 2201, f), b = Resize(src, 5003, 2201, f, scalar);
        ASSERT_TRUE(a.data == b.data) << int(f);
    }
}

TEST(Resample, MaxThreadsZeroMeansOneThread)
{
    Img src = Noise(300, 300, 3, 1, 3);
    TRSResampleOptions zero, one;
    zero.MaxThreads = 0;
    // With the pixel minimum at 1 the picture is large enough for threads, so the single executor
    // is due to MaxThreads = 0.
    zero.MinPixelsForThreads = 1;
    one.MaxThreads = 1;
    EXPECT_EQ(RSResampleExecutorCount(90000, true, zero), 1);
    EXPECT_EQ(Resize(src, 123, 77, rfLanczos3, zero).data, Resize(src, 123, 77, rfLanczos3, one).data);
}

TEST(Resample, TriangleEnlargementKeepsTheEndColumns)
{
    Img src(2, 1, 3);
    const uint8_t px[6] = {10, 20, 30, 200, 100, 0};
    std::copy(px, px + 6, src.data.begin());
    // The scale is (9 - 1) / (2 - 1) = 8, so outputs 0 and 8 fall exactly on the two source pixels
    // and the other pixel's weight there is zero.
    Img out = Resize(src, 9, 1, rfTriangle);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out.get(0, 0, c), px[c]);
        EXPECT_EQ(out.get(8, 0, c), px[3 + c]);
    }
}

TEST(Resample, NearestPicksTheSpecifiedColumns)
{
    Img src(3, 2, 1);
    src.data = {10, 20, 30, 40, 50, 60};
    // Column x reads source column floor(x x 3 / 2), so 0 and 1, and both rows are kept. Nothing
    // is centred: 30 and 60 are not picked.
    Img two = Resize(src, 2, 2, rfNone);
    EXPECT_EQ(two.data, (std::vector<uint8_t>{10, 20, 40, 50}));
    Img src2(2, 1, 1);
    src2.data = {1, 2};
    // The positions are 0, 0.67 and 1.33; rounding down gives columns 0, 0 and 1.
    Img three = Resize(src2, 3, 1, rfNone);
    EXPECT_EQ(three.data, (std::vector<uint8_t>{1, 1, 2}));
    // rs1g keeps bits, rsRGB48 six bytes per pixel
    uint8_t bits[2] = {0xA0, 0x40}; // rows: 1 0 1 / 0 1 0
    uint8_t outBits[2] = {0, 0};
    // Bits are stored with the leftmost pixel highest. Columns 0 and 1 of the two rows are 1 0 and
    // 0 1, hence 0x80 and 0x40.
    RSStretchNearest(TRSPixels::FromBuffer(bits, 3, 2, rs1g, 1), TRSPixels::FromBuffer(outBits, 2, 2, rs1g, 1));
    EXPECT_EQ(outBits[0], 0x80);
    EXPECT_EQ(outBits[1], 0x40);
    uint16_t rgb48[6] = {1, 2, 3, 4, 5, 6}, out48[9] = {};
    // The strides are in bytes: two pixels of six bytes make 12, three make 18.
    RSStretchNearest(TRSPixels::FromBuffer(reinterpret_cast<uint8_t*>(rgb48), 2, 1, rsRGB48, 12),
        TRSPixels::FromBuffer(reinterpret_cast<uint8_t*>(out48), 3, 1, rsRGB48, 18));
    EXPECT_EQ(std::vector<uint16_t>(out48, out48 + 9), (std::vector<uint16_t>{1, 2, 3, 1, 2, 3, 4, 5, 6}));
}

TEST(Resample, NearestReductionReadsTheMappedPixels)
{
    for (int c : {1, 3, 4}) {
        Img src = Noise(300, 200, c, 1, 9);
        for (auto dims : {std::pair{31, 17}, std::pair{100, 199}, std::pair{7, 1}}) {
            TRSResampleOptions many;
            many.MinPixelsForThreads = 1;
            many.MinWorkPerThread = 1;
            Img out = Resize(src, dims.first, dims.second, rfNone, many);
            for (int y = 0; y < dims.second; ++y)
                for (int x = 0; x < dims.first; ++x) {
                    // The ratio is computed first and then multiplied, and the product is cut off,
                    // not rounded: at width 31, column 30 reads int(30 x 9.677) = 290. The cap
                    // guards against a product that reaches the source width.
                    const int sx = std::min(299, int(x * (300.0 / dims.first)));
                    const int sy = std::min(199, int(y * (200.0 / dims.second)));
                    for (int ch = 0; ch < c; ++ch) ASSERT_EQ(out.get(x, y, ch), src.get(sx, sy, ch)) << x << "," << y;
                }
        }
    }
}

TEST(Resample, FastLinearCopiesAnAxisThatKeepsItsSize)
{
    // Alternating black and white rows, width changed only: the rows stay exact.
    Img src(40, 16, 3);
    // Black next to white means that any mixing of neighbouring rows would give a gray, which the
    // exact comparison below catches.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) src.set(x, y, c, (y % 2) ? 255 : 0);
    for (int W : {17, 40, 93}) {
        Img out = Resize(src, W, 16, rfFastLinear);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(out.get(x, y, 0), (y % 2) ? 255 : 0) << W << " " << x << "," << y;
    }
}

TEST(Resample, FastLinearEnlargementInterpolatesWithoutOvershoot)
{
    Img src(4, 1, 1);
    src.data = {0, 100, 200, 0};
    // The last output lies at 3.5, beyond the last sample. It repeats that sample, so the value is
    // 0 and not a continuation of the slope.
    Img out = Resize(src, 8, 1, rfFastLinear);
    // p = i / 2: 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5
    EXPECT_EQ(out.data, (std::vector<uint8_t>{0, 50, 100, 150, 200, 100, 0, 0}));
    // With a single source row there is no second row to blend with, so every output row must
    // equal that one.
    Img tall = Resize(src, 8, 3, rfFastLinear); // height enlarged as well: the same rows
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(tall.get(x, y, 0), out.data[x]);
}

// Fast linear along one axis, written out directly: enlarging interpolates
// between floor(p) and the next sample (rounded half to even), reducing
// averages the box round(p) .. round(min(i + 1, n - 1) / e) (truncated), the
// same size copies.
static std::vector<int> FastLinearLine(const std::vector<int>& v, int n, int max)
{
    const int m = int(v.size());
    // The scale is the plain size ratio, not the corner mapping used in Axis above.
    const double e = double(n) / m;
    std::vector<int> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double p = i / e;
        if (e > 1.0) {
            const int l = std::min(int(std::floor(p)), m - 1);
            // Past the last sample the right neighbour is the last sample itself, which keeps the
            // end flat.
            const double a = v[size_t(l)], b = v[size_t(std::min(l + 1, m - 1))];
            out[size_t(i)] = std::clamp(int(std::nearbyint((p - l) * (b - a) + a)), 0, max);
        } else if (e == 1.0) {
            out[size_t(i)] = v[size_t(i)];
        } else {
            // From 97 to 23, output 1 starts at round(4.22) = 4 and ends at round(8.43) = 8, so
            // five samples are averaged; output 2 starts at 8 again, sharing the border sample.
            // For the last output the end is held at n - 1, so its box shrinks to one sample.
            const int l = std::min(int(std::nearbyint(p)), m - 1);
            const int end =
                std::clamp(int(std::nearbyint(std::min(double(i + 1), double(n - 1)) / e + 1e-10)), l, m - 1);
            // The sum is 64 bits wide so that long boxes of 16-bit samples cannot overflow it.
            int64_t sum = 0;
            for (int j = l; j <= end; ++j) sum += v[size_t(j)];
            out[size_t(i)] = int(sum / (end - l + 1));
        }
    }
    return out;
}

TEST(Resample, FastLinearMatchesItsFormulasExactly)
{
    struct Case {
        int w, h, W, H, c, bytes;
    } cases[] = {{97, 61, 23, 17, 3, 1}, {97, 61, 23, 17, 1, 1}, {97, 61, 23, 17, 4, 1}, {31, 19, 101, 67, 3, 1},
        {31, 19, 101, 67, 4, 1}, {60, 40, 13, 95, 3, 1}, {60, 40, 131, 9, 1, 1}, {97, 61, 23, 130, 1, 2},
        {40, 30, 7, 30, 3, 1}};
    for (const Case& k : cases) {
        Img src = Noise(k.w, k.h, k.c, k.bytes, 5);
        const int max = k.bytes == 1 ? 255 : 65535;
        // The same expected values serve both runs, so threading may not change a single sample.
        for (bool threaded : {false, true}) {
            TRSResampleOptions o;
            if (threaded) {
                o.MaxThreads = 4;
                o.MinPixelsForThreads = 1;
                o.MinWorkPerThread = 1;
            }
            Img out = Resize(src, k.W, k.H, rfFastLinear, o);
            for (int ch = 0; ch < k.c; ++ch) {
                std::vector<std::vector<int>> rows(static_cast<size_t>(k.h)); // horizontal pass first
                for (int y = 0; y < k.h; ++y) {
                    std::vector<int> line(static_cast<size_t>(k.w));
                    for (int x = 0; x < k.w; ++x) line[size_t(x)] = src.get(x, y, ch);
                    // The line is rounded or truncated to whole samples here, before the columns
                    // are formed; the engine has to do the same between its passes for an exact
                    // match.
                    rows[size_t(y)] = FastLinearLine(line, k.W, max);
                }
                for (int x = 0; x < k.W; ++x) {
                    std::vector<int> col(static_cast<size_t>(k.h));
                    for (int y = 0; y < k.h; ++y) col[size_t(y)] = rows[size_t(y)][size_t(x)];
                    const std::vector<int> want = FastLinearLine(col, k.H, max);
                    for (int y = 0; y < k.H; ++y)
                        ASSERT_EQ(out.get(x, y, ch), want[size_t(y)])
                            << k.w << "x" << k.h << "->" << k.W << "x" << k.H << " c" << k.c << " b" << k.bytes
                            << " at " << x << "," << y << " ch " << ch << (threaded ? " threaded" : "");
                }
            }
        }
    }
}

TEST(Resample, ProjectionsKeepThinLinesEverywhere)
{
    // 100 x 100 white with one-pixel black lines at column 50 and at column 95.
    const int w = 100, h = 100, stride = 13;
    // 100 pixels need 13 bytes per row, which leaves 4 unused bits. They are set like white
    // pixels, so they cannot add black to the last column.
    std::vector<uint8_t> src(stride * h, 0xFF);
    // A set bit is white and the leftmost pixel is the highest bit, so black is drawn by clearing
    // bits.
    auto setBlack = [&](int x, int y) { src[y * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8))); };
    for (int y = 0; y < h; ++y) {
        setBlack(50, y);
        setBlack(95, y);
    }
    setBlack(3, 99); // a single black pixel in the last row
    std::vector<uint8_t> dst(2 * 10, 0);
    // With true, one black pixel makes its whole 10 x 10 block black. Columns 50 and 95 belong to
    // blocks 5 and 9, and the pixel (3, 99) to block (0, 9).
    RSProject1Bit(TRSPixels::FromBuffer(src.data(), w, h, rs1g, stride),
        TRSPixels::FromBuffer(dst.data(), 10, 10, rs1g, 2), true, {});
    auto white = [&](int x, int y) { return (dst[y * 2 + x / 8] >> (7 - x % 8)) & 1; };
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(white(5, y), 0) << y;
        EXPECT_EQ(white(9, y), 0) << y;
        EXPECT_EQ(white(4, y), 1) << y;
    }
    EXPECT_EQ(white(0, 9), 0);
    // The block above must stay white: the single pixel may not spread beyond its own block.
    EXPECT_EQ(white(0, 8), 1);
    // white wins: the mirror image
    for (auto& b : src) b = uint8_t(~b);
    // dst still holds the first result. The pixels checked below had the opposite value there, so
    // they prove that the second run both sets and clears bits.
    RSProject1Bit(TRSPixels::FromBuffer(src.data(), w, h, rs1g, stride),
        TRSPixels::FromBuffer(dst.data(), 10, 10, rs1g, 2), false, {});
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(white(9, y), 1) << y;
        EXPECT_EQ(white(4, y), 0) << y;
    }
}

TEST(Resample, OneBitToGrayCountsTheWhiteFraction)
{
    // 4 x 4, left half white: reduced to 2 x 2 gives 255 and 0; to 1 x 1 gives 128.
    uint8_t bits[4] = {0xC0, 0xC0, 0xC0, 0xC0};
    uint8_t out[12];
    // Each target pixel covers 2 x 2 source pixels that are either all white or all black. out[3]
    // is the first byte of the second pixel.
    RS1BitToGray(TRSPixels::FromBuffer(bits, 4, 4, rs1g, 1), TRSPixels::FromBuffer(out, 2, 2, rs24RGB, 6), {});
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[3], 0);
    // 8 of 16 pixels are white, and 127.5 is rounded up to 128.
    RS1BitToGray(TRSPixels::FromBuffer(bits, 4, 4, rs1g, 1), TRSPixels::FromBuffer(out, 1, 1, rs24RGB, 3), {});
    EXPECT_EQ(out[0], 128);
}

TEST(Resample, ContributorListsMergeMirroredIndices)
{
    const TRSContributors c = RSKernelContributors(10, 10, rfLanczos3);
    ASSERT_EQ(c.Size(), 10);
    // Indices beyond either end are folded back and merged with the tap already there, so each
    // list is one run inside the 10 source samples and callers can read it without bounds checks.
    for (int i = 0; i < 10; ++i) {
        EXPECT_GE(c.Start[i], 0);
        EXPECT_LE(c.Start[i] + c.Count[i], 10);
    }
    // equal sizes: the centre tap alone, weight 256
    EXPECT_EQ(c.Divisor[4], 256);
    // The triangle here reaches 9999 / 9 = 1111 samples to each side, so the weights add up to far
    // more than 256. That is why each output carries its own divisor.
    const TRSContributors r = RSKernelContributors(10000, 10, rfTriangle);
    for (int i = 0; i < r.Size(); ++i) EXPECT_GT(r.Divisor[i], 256);
}

// Pillow maps pixel centres ((i + 0.5) w / W - 0.5), this library maps corners
// (i (w - 1) / (W - 1)), truncates its divisions and keeps 8-bit weights. Both
// are compared on a natural picture: Pillow as called by default, and Pillow
// with a source box that makes its mapping the corner mapping, on a copy
// padded the way this library mirrors indices (then only the precision of the
// weights and the truncating divisions differ).
TEST(Resample, InterpolatorsAndLanczosAgreeWithPillowOnANaturalPicture)
{
    const std::string file = std::string(RASTRUM_CORPUS_DIR) + "/misc/hopper.ppm";
    // Without the picture the test is reported as skipped, not as failed.
    if (!std::ifstream(file)) GTEST_SKIP() << "corpus file missing: " << file;
    const std::string out = std::string(RASTRUM_BINARY_DIR) + "/tests/resample_pillow.bin";
    struct Case {
        const char* pil;
        TResampleFilter f;
        int W, H;
        bool aligned; // Pillow given the box of the corner mapping
        // An upper limit only; closer agreement than expected also passes.
        double meanTol; // mean |difference| per sample allowed
    };
    // Measured mean |difference| per sample (default call / aligned box):
    // bilinear up 2.65 / 0.00, bicubic (a = -1 here, -0.5 in Pillow) up
    // 3.51 / 1.74, Lanczos 3 up 3.42 / 0.97, Lanczos 3 down 6.07 / 0.99 (the
    // aligned Lanczos difference is the truncation of two passes, about -1).
    const Case cases[] = {{"BILINEAR", rfBilinear, 301, 257, false, 3.2}, {"BILINEAR", rfBilinear, 301, 257, true, 0.2},
        {"BICUBIC", rfBicubic, 301, 257, false, 4.2}, {"BICUBIC", rfBicubic, 301, 257, true, 2.2},
        {"LANCZOS", rfLanczos3, 301, 257, false, 4.2}, {"LANCZOS", rfLanczos3, 301, 257, true, 1.3},
        {"LANCZOS", rfLanczos3, 53, 47, false, 7.0}, {"LANCZOS", rfLanczos3, 53, 47, true, 1.3}};
    // The script writes the unscaled picture first and then one block per case without headers, so
    // the reader depends on the order and the sizes alone. The box places output i at source
    // position i x 127 / (W - 1), shifted by the padding P. 16 mirrored samples are enough, as the
    // widest kernel, Lanczos 3 down to 47 rows, reaches 3 x 127 / 46 = 8.3.
    std::string script = "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
                         "f=open(sys.argv[2],'wb')\nf.write(im.tobytes())\n"
                         "import numpy as np\nP=16\n"
                         "def m(j,n):\n  j=-j if j<0 else j\n  j=2*n-1-j if j>=n else j\n  return min(max(j,0),n-1)\n"
                         "a=np.asarray(im)\nix=[m(j,128) for j in range(-P,128+P)]\n"
                         "pad=Image.fromarray(np.ascontiguousarray(a[ix][:,ix]))\n"
                         "def box(W,H):\n"
                         "  bw=W*127.0/(W-1); bh=H*127.0/(H-1); x0=0.5-0.5*bw/W+P; y0=0.5-0.5*bh/H+P\n"
                         "  return (x0,y0,x0+bw,y0+bh)\n";
    // The loop must run through cases in the same order as the comparison loop below.
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.W) + "," + std::to_string(c.H);
        script += std::string("f.write(") + (c.aligned ? "pad" : "im") + ".resize((" + size + "),Image." + c.pil +
            (c.aligned ? ",box=box(" + size + ")" : std::string()) + ").tobytes())\n";
    }
    const TRunResult pillow = RunPython(script, {file, out});
    ASSERT_TRUE(pillow.Ok()) << pillow.Out;
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(all.size(), size_t(128 * 128 * 3));
    Img src(128, 128, 3);
    // The source is taken from Pillow's own output, so both libraries start from the same pixels
    // and the decoding of the file plays no part.
    for (size_t i = 0; i < all.size() && i < src.data.size(); i += 3) { // RGB -> BGR
        src.data[i] = all[i + 2];
        src.data[i + 1] = all[i + 1];
        src.data[i + 2] = all[i];
    }
    // The results begin right behind the unscaled picture.
    size_t pos = src.data.size();
    for (const Case& c : cases) {
        Img got = Resize(src, c.W, c.H, c.f);
        double sum = 0;
        const size_t n = size_t(c.W) * c.H * 3;
        // This stops the test before the inner loop could read past the end if the script wrote
        // less than expected.
        ASSERT_LE(pos + n, all.size());
        for (size_t i = 0; i < n; i += 3)
            for (int ch = 0; ch < 3; ++ch) sum += std::abs(int(got.data[i + ch]) - int(all[pos + i + 2 - ch]));
        // The position must advance by the full block, or each later case would be compared with
        // the wrong picture.
        pos += n;
        const double mean = sum / double(n);
        // The measured means are printed even on success, so the limits in the table can be
        // compared with current values.
        std::printf("%s %dx%d%s: mean |difference| %.2f\n", c.pil, c.W, c.H, c.aligned ? " aligned" : "", mean);
        EXPECT_LE(mean, c.meanTol) << c.pil << " " << c.W << "x" << c.H;
    }
}
