// Every source x destination pair of pixel formats, on pictures with varied
// content (random samples, floats out of range and NaN, palette indices past
// the palette) under several option sets (gray weights, value window,
// black-and-white method, palette size, managed CMYK). The expected bytes of
// each pair are pinned as a checksum of the destination's pixels, palette and
// window; a second test checks that the low-level entry point agrees with
// ConvertTo for the pairs ConvertTo routes through rs24RGB or never converts.
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr TRSPixelFormat kFormats[] = {rs1g, rs8p, rs8g, rs16g, rs24RGB, rs32f, rsCMYK, rsRGB48, rsCIELab, rs32RGB};
constexpr int kWidth = 301, kHeight = 4; // odd width, longer than one CMYK chunk

struct Options {
    TRSGrayWeights weights;
    double windowMin, windowMax; // of 8-bit sources; 16-bit ones use 256 times these
    uint8_t blackWhite;
    int32_t paletteUsed;
    bool managedCMYK;
};
const Options kOptions[] = {
    {{21, 71, 8}, 0, 0, 1, 256, false},
    {{30, 59, 11}, 20, 200, 0, 16, false},
    {{0, 0, 100}, 200, 40, 1, 3, true},
};

struct Random {
    uint32_t s;
    uint32_t operator()()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// The source picture: every byte of every row random (padding included),
// then floats and palettes made to hit the edge cases.
void MakeSource(TRSBitmap& b, TRSPixelFormat f, const Options& o, uint32_t seed)
{
    ASSERT_TRUE(b.Allocate(kWidth, kHeight, f));
    Random r{seed};
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(r() >> 7);
        if (f == rs32f) {
            const float special[] = {0.0f, 1.0f, -0.5f, 2.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e-40f, 0.99999994f,
                1.0f / 255, 254.5f / 255};
            for (int32_t x = 0; x < kWidth; ++x) {
                float v = x % 3 == 0 ? special[(x / 3 + y) % std::size(special)] : float(r() % 100001) / 100000.0f;
                std::memcpy(row + 4 * x, &v, 4);
            }
        }
    }
    if (f == rs8p) {
        b.Palette().resize(200); // indices 200..255 fall past it
        for (auto& c : b.Palette()) c = TRGB{uint8_t(r()), uint8_t(r()), uint8_t(r())};
    }
    const double scale = f == rs16g ? 256 : 1;
    b.SetValueRangeMin(o.windowMin * scale);
    b.SetValueRangeMax(o.windowMax * scale);
    b.SetBlackWhiteMethod(o.blackWhite);
    b.SetPaletteUsed(o.paletteUsed);
}

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n)
    {
        auto* c = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    }
};

// The bytes a conversion produced: pixels of every row (not the padding),
// the palette of an rs8p picture, and the window left on both pictures; with
// no source, the colours an rs8p picture shows instead of its palette.
void AddResult(Hash& h, TRSBitmap& b, TRSBitmap* source = nullptr)
{
    ASSERT_EQ(b.Width(), kWidth);
    const int64_t n = b.PixelFormat() == rs1g ? (kWidth + 7) / 8 : int64_t(kWidth) * b.BitCount() / 8;
    for (int32_t y = 0; y < kHeight; ++y) h.Add(b.ScanLine(y), size_t(n));
    if (b.PixelFormat() == rs8p && source)
        h.Add(b.Palette().data(), b.Palette().size() * sizeof(TRGB));
    else if (b.PixelFormat() == rs8p) // the colours shown, whatever the palette's length
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const TRGB c = b.PaletteEntry(b.ScanLine(y)[x]);
                h.Add(&c, sizeof c);
            }
    if (!source) return;
    const double range[] = {b.ValueRangeMin(), b.ValueRangeMax(), source->ValueRangeMin(), source->ValueRangeMax()};
    h.Add(range, sizeof range);
}

class ConvertPairs : public ::testing::Test {
protected:
    void SetUp() override { FSaved = {RSGlobalSettings().GrayWeights(), RSGlobalSettings().UseCMYKProfiles()}; }
    void TearDown() override
    {
        RSGlobalSettings().SetGrayWeights(FSaved.first);
        RSGlobalSettings().SetUseCMYKProfiles(FSaved.second);
    }
    static void Apply(const Options& o)
    {
        RSGlobalSettings().SetGrayWeights(o.weights);
        RSGlobalSettings().SetUseCMYKProfiles(o.managedCMYK);
    }
    std::pair<TRSGrayWeights, bool> FSaved;
};

// The checksum of each pair (rows: source, columns: destination, both in the
// order of kFormats) over all option sets.
const uint64_t kExpected[10][10] = {
    {0x48067065f6e1a31eull, 0x8e8ccba15399356bull, 0x0bea36043ee55f02ull, 0x51104f1af25176e1ull, 0x84292b457c501b80ull,
        0xc1f610b90a6e8beaull, 0x892353cc248a746eull, 0xb6f8ec30a1c0b56dull, 0x40f6ce52d4525c52ull,
        0x5fcef38af20fc206ull},
    {0x14502f855050576full, 0xbebd91f6ee2d0131ull, 0xdd10945dded01381ull, 0x37b2508af19bfbbfull, 0xc09f0b4f0e254202ull,
        0xef88f37f797f9e5aull, 0xb4f803533e2cc643ull, 0x37e6fd2670bc3025ull, 0xe2f225de7b3d42e1ull,
        0x43ece02708f65588ull},
    {0x882281f62a7b2ff3ull, 0x3870ffeb72742354ull, 0xb5e1b9c49f000d54ull, 0x205d87847171f60dull, 0xd29623680a9c25c1ull,
        0x324e14a875653ca8ull, 0x9ef1c3f4a96627eaull, 0xb19a7b06b5709cf9ull, 0x0e3c864a9bd46432ull,
        0xe07dcd290dcff110ull},
    {0xde684de9eda610e1ull, 0xfe101b69bc6ecce4ull, 0x086fae6f8eea94e4ull, 0x15187177c173b1adull, 0xf9cf956de5cb05c3ull,
        0x87b537f1894c4596ull, 0x01f828a0a3ca0cb8ull, 0x5047d6c00c08b3ddull, 0x8b7ede6756fccf69ull,
        0x189e69faa83e0b8aull},
    {0xc0d3343612e689dcull, 0x6d374623a5a05d19ull, 0x18bee1e52fb9febbull, 0x061da1ca73d27a66ull, 0x6ab04357a654f639ull,
        0xd644dd15710eba2full, 0x3b03f7c4316ad371ull, 0xbe15a2703b856fd7ull, 0xcd31a71feddd7cffull,
        0x440c7078f4e51a55ull},
    {0xe8e355ce52620110ull, 0x831be21378761685ull, 0x1d726e9f4e5ead85ull, 0x9037dc31a5d66418ull, 0x23784b9942ca2c11ull,
        0xbf2cb70ddc336255ull, 0x2fc1e5413004aec0ull, 0xef3443ca62f64d98ull, 0xd69685f488a5a5adull,
        0x36ba46336cba0dd7ull},
    {0x70be71035b4c4414ull, 0x94e4c039061d15a1ull, 0x4481045847c6ef55ull, 0x41e40af5cbf82747ull, 0x4d09f8708629eaf9ull,
        0x93c2c1654e691d90ull, 0xa426fbbdc4be9323ull, 0x9d4369c2b289f1cfull, 0x7b98a94a85c19b78ull,
        0xe429f60d06faa60bull},
    {0x8407229540720f99ull, 0x5e07371619d7e80dull, 0x5e7930559e410143ull, 0xf558082389cd87beull, 0x2eb43469c07e6357ull,
        0xa8f70a0bf17b608eull, 0x8befa177d39daea9ull, 0x6c8643d1b8019194ull, 0x65025c75ea60b5dbull,
        0x9d756cb35a7de7fdull},
    {0x367c3b32ed43b9eaull, 0x8618fcbea7ad98f5ull, 0xe3dbca0785476c49ull, 0xfdba2b42e8819477ull, 0x8a00c112355c0ae9ull,
        0x6fe0b47b12fa6d11ull, 0xb381edd69ac16937ull, 0x7bf3039bbcb97437ull, 0x5e78cda36e72c827ull,
        0x920a6a7b5efd031bull},
    {0x0eaf13abecfe9165ull, 0x103303f47e0c0543ull, 0xc56f361637cdfd98ull, 0xed711feffd59a8ebull, 0x6c3dc592f7b91ec6ull,
        0x1ab65d97fff39d4dull, 0xe2d0d8cbe7905686ull, 0xa679aa68970fc345ull, 0x82fb22d2067acfd7ull,
        0x4424211dcc8ac0f8ull},
};

} // namespace

TEST_F(ConvertPairs, EveryPairGivesItsPinnedBytes)
{
    std::string table;
    int wrong = 0;
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        table += "    {";
        for (size_t j = 0; j < std::size(kFormats); ++j) {
            Hash h;
            uint32_t seed = 0x9E3779B9u * uint32_t(i + 1);
            for (const Options& o : kOptions) {
                Apply(o);
                TRSBitmap b;
                MakeSource(b, kFormats[i], o, seed++);
                TRSBitmap before;
                before.Assign(b);
                ASSERT_TRUE(b.ConvertTo(kFormats[j]));
                ASSERT_EQ(b.PixelFormat(), kFormats[j]);
                AddResult(h, b, &before);
            }
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016" PRIx64 "ull, ", h.h);
            table += hex;
            if (h.h != kExpected[i][j]) {
                ++wrong;
                ADD_FAILURE() << RSPixelFormatName(kFormats[i]) << " -> " << RSPixelFormatName(kFormats[j]);
            }
        }
        table += "},\n";
    }
    if (wrong) ADD_FAILURE() << "checksums now:\n" << table;
}

TEST_F(ConvertPairs, LowLevelEntryAgreesWithConvertToForEveryPair)
{
    // ConvertTo keeps a picture of the same format as it is and routes the
    // pairs without a rule of their own through rs24RGB; the entry point
    // itself must give the same pixels for them, and never write past a row.
    for (const Options& o : kOptions) {
        Apply(o);
        for (TRSPixelFormat from : kFormats)
            for (TRSPixelFormat to : kFormats) {
                SCOPED_TRACE(std::string(RSPixelFormatName(from)) + " -> " + RSPixelFormatName(to));
                TRSBitmap src, viaConvertTo;
                MakeSource(src, from, o, 77);
                MakeSource(viaConvertTo, from, o, 77);
                ASSERT_TRUE(viaConvertTo.ConvertTo(to));
                TRSBitmap dst;
                ASSERT_TRUE(dst.Allocate(kWidth, kHeight, to));
                if (to == rs8p) dst.Palette().resize(256);
                dst.SetPaletteUsed(o.paletteUsed);
                RSConvertBitmapPixels(src, dst);
                Hash a, b;
                AddResult(a, dst);
                AddResult(b, viaConvertTo);
                EXPECT_EQ(a.h, b.h);
            }
    }
}

TEST(ConvertPairsNull, APictureWithoutPixelFormatIsLeftAlone)
{
    // Neither side has a format to go through: nothing to convert, and no
    // detour through rs24RGB that would come back to the same pair.
    TRSBitmap gray(4, 3, rs8g), none;
    none.Allocate(4, 3, rsNull);
    ASSERT_EQ(none.Width(), 4);
    for (TRSBitmap* from : {&gray, &none})
        for (TRSBitmap* to : {&gray, &none}) RSConvertBitmapPixels(*from, *to);
    EXPECT_EQ(gray.PixelFormat(), rs8g);
}
