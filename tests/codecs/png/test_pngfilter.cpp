// The PNG row filters: the vector code against plain byte loops, for every
// filter, pixel size and a spread of row lengths around the vector widths.
#include "codecs/png/pngfilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace rspng;

namespace {

// A row with the zero bytes before it and room after it that the filters expect.
struct TRow {
    explicit TRow(size_t len) : Bytes(len + 2 * kRowPad, 0) { }
    uint8_t* Row() { return Bytes.data() + kRowPad; }
    std::vector<uint8_t> Bytes;
};

const int kPixelSizes[] = {1, 2, 3, 4, 6, 8};

std::vector<size_t> Lengths(int bpp)
{
    std::vector<size_t> out;
    for (size_t pixels = 1; pixels <= 40; ++pixels) out.push_back(pixels * size_t(bpp));
    out.push_back(size_t(1000 / bpp) * size_t(bpp));
    return out;
}

void Randomise(uint8_t* p, size_t n, std::mt19937& rng, bool smooth)
{
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(smooth ? 100 + rng() % 9 : rng());
}

} // namespace

// Undoing each filter gives what byte loops give; an unknown type is refused.
TEST(PngFilters, UnfilterMatchesByteLoops)
{
    std::mt19937 rng(7);
    for (int bpp : kPixelSizes)
        for (size_t len : Lengths(bpp))
            for (uint8_t type = 0; type <= 4; ++type) {
                SCOPED_TRACE(
                    "bpp " + std::to_string(bpp) + " len " + std::to_string(len) + " type " + std::to_string(type));
                TRow prior(len), a(len), b(len);
                Randomise(prior.Row(), len, rng, false);
                Randomise(a.Row(), len, rng, false);
                std::memcpy(b.Row(), a.Row(), len);
                // The bytes after the row are another row's: they must stay as they are.
                Randomise(a.Row() + len, kRowPad, rng, false);
                std::memcpy(b.Row() + len, a.Row() + len, kRowPad);
                ASSERT_TRUE(UnfilterRow(type, a.Row(), prior.Row(), len, bpp));
                ASSERT_TRUE(UnfilterRowScalar(type, b.Row(), prior.Row(), len, bpp));
                ASSERT_EQ(a.Bytes, b.Bytes);
            }
    TRow row(8), prior(8);
    EXPECT_FALSE(UnfilterRow(5, row.Row(), prior.Row(), 8, 1));
    EXPECT_FALSE(UnfilterRowScalar(255, row.Row(), prior.Row(), 8, 1));
}

// Every set of allowed filters picks the same filter as byte loops, with the
// same output, and undoing it gives the row back.
TEST(PngFilters, ChoiceMatchesByteLoopsAndUndoes)
{
    std::mt19937 rng(11);
    const uint32_t masks[] = {1, 2, 4, 8, 16, 0x1F, 0x1E, 0x05, 0x18, 0x0A};
    for (int bpp : kPixelSizes)
        for (size_t len : Lengths(bpp))
            for (uint32_t mask : masks)
                for (bool smooth : {false, true}) {
                    SCOPED_TRACE(
                        "bpp " + std::to_string(bpp) + " len " + std::to_string(len) + " mask " + std::to_string(mask));
                    TRow raw(len), prior(len);
                    Randomise(raw.Row(), len, rng, smooth);
                    Randomise(prior.Row(), len, rng, smooth);
                    std::vector<uint8_t> out(len + 1), ref(len + 1), scratch(FilterScratchSize(len));
                    FilterRow(raw.Row(), prior.Row(), len, bpp, mask, out.data(), scratch.data());
                    FilterRowScalar(raw.Row(), prior.Row(), len, bpp, mask, ref.data(), scratch.data());
                    ASSERT_EQ(out, ref);
                    ASSERT_TRUE(mask & (1u << out[0]));
                    TRow back(len);
                    std::memcpy(back.Row(), out.data() + 1, len);
                    ASSERT_TRUE(UnfilterRow(out[0], back.Row(), prior.Row(), len, bpp));
                    ASSERT_EQ(0, std::memcmp(back.Row(), raw.Row(), len));
                }
}

// The choice: smallest sum of the bytes read as signed, the earlier filter of equals.
TEST(PngFilters, ChoosesTheSmallestSignedSum)
{
    std::vector<uint8_t> scratch(FilterScratchSize(4)), out(5);
    TRow raw(4), prior(4);
    // A row equal to the one above: up gives zeros; none, sub and average do not.
    const uint8_t r[4] = {10, 200, 30, 40};
    std::memcpy(raw.Row(), r, 4);
    std::memcpy(prior.Row(), r, 4);
    FilterRow(raw.Row(), prior.Row(), 4, 1, kAllFilters, out.data(), scratch.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{pfUp, 0, 0, 0, 0}));
    // All zero with a zero row above: every filter gives zeros, and none comes first.
    std::memset(raw.Row(), 0, 4);
    std::memset(prior.Row(), 0, 4);
    FilterRow(raw.Row(), prior.Row(), 4, 1, kAllFilters & ~1u, out.data(), scratch.data());
    EXPECT_EQ(out[0], pfSub);
    FilterRow(raw.Row(), prior.Row(), 4, 1, kAllFilters, out.data(), scratch.data());
    EXPECT_EQ(out[0], pfNone);
    // 0xFF counts as -1: a row of 0xFF left as it is sums to 4, less than up's
    // 0x10 x 4 (read as unsigned it would be 1020, and up would win).
    std::memset(raw.Row(), 0xFF, 4);
    std::memset(prior.Row(), 0xEF, 4);
    FilterRow(raw.Row(), prior.Row(), 4, 4, (1u << pfNone) | (1u << pfUp), out.data(), scratch.data());
    EXPECT_EQ(out[0], pfNone);
}

// Red and blue change places, pixel by pixel, for every count around the vector width.
TEST(PngFilters, SwapRedBlue)
{
    std::mt19937 rng(3);
    for (size_t pixels = 0; pixels <= 40; ++pixels) {
        std::vector<uint8_t> src(3 * pixels + 16), dst(3 * pixels + 16, 0xAA);
        Randomise(src.data(), src.size(), rng, false);
        SwapRedBlue(src.data(), dst.data(), pixels);
        for (size_t x = 0; x < pixels; ++x) {
            ASSERT_EQ(dst[3 * x], src[3 * x + 2]);
            ASSERT_EQ(dst[3 * x + 1], src[3 * x + 1]);
            ASSERT_EQ(dst[3 * x + 2], src[3 * x]);
        }
        // Nothing past the pixels is written.
        for (size_t i = 3 * pixels; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xAA) << pixels;
    }
}
