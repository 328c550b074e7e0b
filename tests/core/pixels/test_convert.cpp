// Pixel-format conversions: a table of cases with values worked out by hand
// from the conversion rules, the window rule, the black-and-white methods,
// colour-managed CMYK (checked against Pillow's ImageCms with the same
// profiles) and what a conversion keeps.
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/base/rssettings.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace {

using Vals = std::vector<double>;

// A pixel in natural units: rs1g {bit}; rs8p {index, r, g, b of its palette
// entry}; rs8g, rs16g, rs32f {value}; rs24RGB {r, g, b}; rsCMYK the four
// stored bytes; rsRGB48 {R, G, B} words; rsCIELab {L byte, a, b signed};
// rs32RGB {r, g, b, fourth byte}.
void Put(TRSBitmap& b, int x, int y, const Vals& v)
{
    // Formats with byte-sized samples are written straight into the row through p, so this code
    // fixes their byte layout as well as their values; bits, words and floats go through the
    // bitmap's own setters.
    uint8_t* p = b.ScanLine(y);
    switch (b.PixelFormat()) {
    case rs1g:
        b.SetPixelsBit(x, y, v[0] != 0);
        break;
    case rs8p:
        // TRGB is filled in the order blue, green, red, so the natural-order values are passed
        // backwards. The palette entry has to be set along with the index, or the pixel would have
        // no known colour to convert.
        b.SetPaletteEntry(int(v[0]), TRGB{uint8_t(v[3]), uint8_t(v[2]), uint8_t(v[1])});
        p[x] = uint8_t(v[0]);
        break;
    case rs8g:
        p[x] = uint8_t(v[0]);
        break;
    case rs16g:
        b.SetPixelsWord(x, y, uint16_t(v[0]));
        break;
    case rs32f:
        b.SetPixelsFloat(x, y, float(v[0]));
        break;
    case rs24RGB:
        b.SetPixelsRGB(x, y, TRGB{uint8_t(v[2]), uint8_t(v[1]), uint8_t(v[0])});
        break;
    case rsCMYK:
        for (int k = 0; k < 4; ++k) p[4 * x + k] = uint8_t(v[size_t(k)]);
        break;
    case rsRGB48:
        // For rsRGB48 the x argument counts words, not pixels: pixel 2 occupies words 6, 7 and 8.
        for (int k = 0; k < 3; ++k) b.SetPixelsWord(3 * x + k, y, uint16_t(v[size_t(k)]));
        break;
    case rsCIELab:
        p[3 * x] = uint8_t(v[0]);
        // The cast goes through int8_t first because converting a negative double directly to an
        // unsigned type is undefined. For example, b = -70 becomes the byte 186, and Get turns it
        // back into -70.
        p[3 * x + 1] = uint8_t(int8_t(v[1]));
        p[3 * x + 2] = uint8_t(int8_t(v[2]));
        break;
    case rs32RGB:
        // The colour bytes lie in memory as blue, green, red, followed by the fourth byte, which
        // is why v[2] goes first.
        p[4 * x] = uint8_t(v[2]);
        p[4 * x + 1] = uint8_t(v[1]);
        p[4 * x + 2] = uint8_t(v[0]);
        p[4 * x + 3] = uint8_t(v[3]);
        break;
    default:
        break;
    }
}

// Reads a pixel back in the same natural units that Put takes, so a table row can state input and
// output alike. An rs8p pixel yields its index and its palette colour, so a conversion must get
// both right. A format without a case yields an empty list, which the size check in TableOfRules
// reports as a failure.
Vals Get(TRSBitmap& b, int x, int y)
{
    const uint8_t* p = b.ScanLine(y);
    switch (b.PixelFormat()) {
    case rs1g:
        return {double(b.PixelsBit(x, y))};
    case rs8p: {
        TRGB c = b.PaletteEntry(p[x]);
        return {double(p[x]), double(c.r), double(c.g), double(c.b)};
    }
    case rs8g:
        return {double(p[x])};
    case rs16g:
        return {double(b.PixelsWord(x, y))};
    case rs32f:
        return {double(b.PixelsFloat(x, y))};
    case rs24RGB:
        return {double(p[3 * x + 2]), double(p[3 * x + 1]), double(p[3 * x])};
    case rsCMYK:
        return {double(p[4 * x]), double(p[4 * x + 1]), double(p[4 * x + 2]), double(p[4 * x + 3])};
    case rsRGB48:
        return {double(b.PixelsWord(3 * x, y)), double(b.PixelsWord(3 * x + 1, y)), double(b.PixelsWord(3 * x + 2, y))};
    case rsCIELab:
        return {double(p[3 * x]), double(int8_t(p[3 * x + 1])), double(int8_t(p[3 * x + 2]))};
    case rs32RGB:
        return {double(p[4 * x + 2]), double(p[4 * x + 1]), double(p[4 * x]), double(p[4 * x + 3])};
    default:
        return {};
    }
}

// Joins the values with spaces for failure messages.
std::string Str(const Vals& v)
{
    std::ostringstream s;
    for (double d : v) s << d << ' ';
    return s.str();
}

// Runs each test with colour management off, so that rsCMYK follows the plain arithmetic rule
// unless a test turns the profiles on itself. The setting is global to the program, so it must be
// put back for whatever runs next.
class Convert : public ::testing::Test {
protected:
    void SetUp() override { RSGlobalSettings().SetUseCMYKProfiles(false); }
    void TearDown() override { RSGlobalSettings().SetUseCMYKProfiles(FCmyk); }
    // The initialiser runs when the fixture object is built, before SetUp changes the setting, so
    // this holds the value to restore.
    bool FCmyk = RSGlobalSettings().UseCMYKProfiles();
};

const double NaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Fills a small picture with one value, converts it and compares a single pixel with the result
// worked out by hand. Most integer results are truncated, not rounded: 0.5 as a float gives 127
// from 127.5, and the 16-bit gray 4660 gives its high byte, 18. Widening from 8 to 16 bits
// multiplies by 257, so 100 becomes 25700 and 255 reaches exactly 65535.
TEST_F(Convert, TableOfRules)
{
    // Both value lists use the units of Put and Get. The plain CMYK rows can be traced by hand:
    // for R200 G100 B50 the largest channel, 200, becomes the last byte, and 100 * 255 div 200 =
    // 127 and 50 * 255 div 200 = 63 give the third and second ratios after 255. Going back, 127 *
    // 200 div 255 = 99, so this round trip loses a step. Black has a largest channel of 0 and
    // needs its own result, since the ratios would divide by zero.
    struct Case {
        TRSPixelFormat from;
        Vals in;
        TRSPixelFormat to;
        Vals out;
    } cases[] = {
        // rs24RGB, the colour R200 G100 B50
        {rs24RGB, {200, 100, 50}, rs8g, {117}}, // (21*200 + 71*100 + 8*50) div 100
        {rs24RGB, {200, 100, 50}, rs16g, {30184}}, // (54484 R + 183241 G + 19275 B) div 1000
        {rs24RGB, {200, 100, 50}, rs32f, {117.65 / 255}},
        {rs24RGB, {200, 100, 50}, rsCMYK, {255, 127, 63, 200}}, // K' = max; C' = R*255 div K' ...
        {rs24RGB, {0, 0, 0}, rsCMYK, {255, 255, 255, 0}},
        {rs24RGB, {200, 100, 50}, rsRGB48, {51400, 25700, 12850}},
        {rs24RGB, {200, 100, 50}, rsCIELab, {136, 36, 45}},
        {rs24RGB, {255, 0, 0}, rsCIELab, {135, 80, 67}},
        {rs24RGB, {0, 128, 255}, rsCIELab, {139, 18, -70}},
        {rs24RGB, {255, 255, 255}, rsCIELab, {255, 0, 0}}, // L = 100 is stored as 255
        {rs24RGB, {0, 0, 0}, rsCIELab, {0, 0, 0}},
        {rs24RGB, {200, 100, 50}, rs32RGB, {200, 100, 50, 255}},
        {rs24RGB, {255, 255, 255}, rs16g, {65535}},
        {rs24RGB, {200, 100, 50}, rs8p, {0, 200, 100, 50}}, // one colour: kept exactly
        // rs1g
        {rs1g, {1}, rs8g, {255}},
        {rs1g, {1}, rs16g, {65535}},
        {rs1g, {1}, rs32f, {1}},
        {rs1g, {1}, rsRGB48, {65535, 65535, 65535}},
        {rs1g, {1}, rs32RGB, {255, 255, 255, 255}},
        {rs1g, {0}, rs32RGB, {0, 0, 0, 255}},
        {rs1g, {1}, rs24RGB, {255, 255, 255}},
        {rs1g, {1}, rs8p, {1, 255, 255, 255}},
        {rs1g, {0}, rs8p, {0, 0, 0, 0}},
        {rs1g, {1}, rsCIELab, {255, 0, 0}}, // through rs24RGB
        {rs1g, {0}, rsCIELab, {0, 0, 0}},
        // rs8p, palette colour R200 G100 B50
        {rs8p, {7, 200, 100, 50}, rs8g, {117}},
        {rs8p, {7, 200, 100, 50}, rs16g, {30184}},
        {rs8p, {3, 255, 255, 255}, rs16g, {65535}},
        {rs8p, {7, 200, 100, 50}, rs24RGB, {200, 100, 50}},
        {rs8p, {7, 200, 100, 50}, rsRGB48, {51400, 25700, 12850}},
        {rs8p, {7, 200, 100, 50}, rs32RGB, {200, 100, 50, 255}},
        {rs8p, {7, 200, 100, 50}, rs32f, {117.65 / 255}},
        {rs8p, {7, 200, 100, 50}, rsCMYK, {255, 127, 63, 200}}, // through rs24RGB
        // rs8g
        {rs8g, {100}, rs8p, {100, 100, 100, 100}}, // gray ramp
        {rs8g, {100}, rs16g, {25700}},
        {rs8g, {100}, rsRGB48, {25700, 25700, 25700}},
        {rs8g, {100}, rs24RGB, {100, 100, 100}},
        {rs8g, {100}, rs32f, {100 / 255.0}},
        {rs8g, {100}, rs32RGB, {100, 100, 100, 255}},
        {rs8g, {100}, rsCMYK, {255, 255, 255, 100}},
        // rs16g
        {rs16g, {4660}, rs8p, {18, 18, 18, 18}},
        {rs16g, {4660}, rs8g, {18}},
        {rs16g, {4660}, rs24RGB, {18, 18, 18}},
        {rs16g, {4660}, rs32f, {4660 / 65535.0}},
        {rs16g, {4660}, rsRGB48, {4660, 4660, 4660}},
        {rs16g, {4660}, rs32RGB, {18, 18, 18, 255}},
        // rs32f: truncated, clamped
        {rs32f, {0.5}, rs8p, {127, 127, 127, 127}},
        {rs32f, {0.5}, rs8g, {127}},
        {rs32f, {0.5}, rs24RGB, {127, 127, 127}},
        {rs32f, {0.5}, rs32RGB, {127, 127, 127, 255}},
        {rs32f, {0.5}, rs16g, {32767}},
        {rs32f, {0.5}, rsRGB48, {32767, 32767, 32767}},
        {rs32f, {1.0}, rs8g, {255}},
        {rs32f, {1.5}, rs8g, {255}},
        {rs32f, {1.5}, rs16g, {65535}},
        {rs32f, {-0.25}, rs8g, {0}},
        {rs32f, {NaN}, rs8g, {0}},
        {rs32f, {7.0}, rsRGB48, {65535, 65535, 65535}},
        // rsCMYK (plain rule)
        {rsCMYK, {255, 127, 63, 200}, rs24RGB, {200, 99, 49}},
        {rsCMYK, {255, 127, 63, 200}, rs32RGB, {200, 99, 49, 255}},
        {rsCMYK, {255, 127, 63, 200}, rs8g, {116}}, // through rs24RGB
        // rsRGB48
        {rsRGB48, {51400, 25700, 12850}, rs8g, {117}},
        {rsRGB48, {51400, 25700, 12850}, rs16g, {30184}}, // (212 R + 713 G + 75 B) div 1000
        {rsRGB48, {51400, 25700, 12850}, rs24RGB, {200, 100, 50}},
        {rsRGB48, {51400, 25700, 12850}, rs32RGB, {200, 100, 50, 255}},
        {rsRGB48, {51400, 25700, 12850}, rs32f, {30236.05 / 65535}},
        {rsRGB48, {65535, 65535, 65535}, rs32f, {1.0}},
        {rsRGB48, {51400, 25700, 12850}, rsCIELab, {136, 36, 45}},
        // rsCIELab
        {rsCIELab, {136, 36, 45}, rs24RGB, {199, 100, 50}},
        {rsCIELab, {135, 80, 67}, rs24RGB, {254, 0, 0}},
        {rsCIELab, {128, 0, 0}, rs32RGB, {119, 119, 119, 255}},
        // rs32RGB
        {rs32RGB, {200, 100, 50, 7}, rs24RGB, {200, 100, 50}},
        {rs32RGB, {200, 100, 50, 7}, rs8g, {117}},
        {rs32RGB, {200, 100, 50, 7}, rsRGB48, {51400, 25700, 12850}},
    };
    for (const auto& c : cases) {
        // With three columns and two rows, the pixel read back at (2, 1) is neither in the first
        // column nor in the first row, so a wrong pixel step or row offset shows up.
        TRSBitmap b(3, 2, c.from);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) Put(b, x, y, c.in);
        ASSERT_TRUE(b.ConvertTo(c.to)) << RSPixelFormatName(c.from) << " -> " << RSPixelFormatName(c.to);
        ASSERT_EQ(b.PixelFormat(), c.to);
        Vals got = Get(b, 2, 1);
        // This must stop the test on a mismatch, because the loop below indexes c.out by the
        // length of got.
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], c.out[k], c.to == rs32f ? 1e-6 : 0)
                << RSPixelFormatName(c.from) << " " << Str(c.in) << "-> " << RSPixelFormatName(c.to) << ": got "
                << Str(got);
    }
}

TEST_F(Convert, FloatWhiteNeverWrapsToBlack)
{
    // White at 16 bits per channel goes through a float gray and must come out as 255; a sum a
    // little off 1 must not spill over the top of the byte range.
    TRSBitmap b(1, 1, rsRGB48);
    for (int k = 0; k < 3; ++k) b.SetPixelsWord(k, 0, 65535);
    ASSERT_TRUE(b.ConvertTo(rs32f));
    ASSERT_TRUE(b.ConvertTo(rs8g));
    EXPECT_EQ(b.PixelsByte(0, 0), 255);
    TRSBitmap f(1, 1, rs32f);
    // Without a clamp, 256 * 255 = 65280 would be cut to its low byte, which is 0, and a very
    // bright pixel would turn black. Pixels is checked here too, as it gives a colour from float
    // samples without a ConvertTo.
    f.SetPixelsFloat(0, 0, 256.0f);
    EXPECT_EQ(f.Pixels(0, 0), (TRGB{255, 255, 255}));
    // These values lie far outside any integer type used here, so the clamp has to come before the
    // cast: converting an out-of-range float to an integer is undefined in C++.
    EXPECT_EQ(RSFloatToByte(-1e30f), 0);
    EXPECT_EQ(RSFloatToWord(1e30f), 65535);
}

// A program that turns floating-point traps on still converts NaN, infinite
// and huge samples (clamped), and gets its traps back afterwards.
TEST_F(Convert, ConversionsDoNotTrapWhenTheProgramTurnsTrapsOn)
{
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    // Keeps the traps on just for the enclosing block. The destructor switches them off before the
    // expectations run, so the test framework's own arithmetic is not exposed to them.
    struct TrapsOn {
        int mask;
        explicit TrapsOn(int m) : mask(m) { feenableexcept(m); }
        ~TrapsOn() { fedisableexcept(mask); }
    };
    // The order matters: the rs8g checks below expect 0, 255, 0 and 255 for these four samples by
    // position.
    const float samples[4] = {
        std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, std::numeric_limits<float>::infinity()};
    for (TRSPixelFormat to : {rs1g, rs8p, rs8g, rs16g, rs24RGB, rsCMYK, rsRGB48, rsCIELab, rs32RGB}) {
        TRSBitmap b(4, 1, rs32f);
        for (int x = 0; x < 4; ++x) b.SetPixelsFloat(x, 0, samples[x]);
        bool ok;
        int after;
        {
            TrapsOn on(traps);
            // A trapped operation would raise SIGFPE and end the whole test program, so merely
            // returning from this call is part of what is tested.
            ok = b.ConvertTo(to);
            // Has to be read inside the block, since leaving it clears the traps and would hide
            // whether ConvertTo had restored them.
            after = fegetexcept();
        }
        EXPECT_TRUE(ok) << RSPixelFormatName(to);
        EXPECT_EQ(after & traps, traps) << RSPixelFormatName(to);
        if (to == rs8g) {
            EXPECT_EQ(b.PixelsByte(0, 0), 0);
            EXPECT_EQ(b.PixelsByte(1, 0), 255);
            EXPECT_EQ(b.PixelsByte(2, 0), 0);
            EXPECT_EQ(b.PixelsByte(3, 0), 255);
        }
    }
}

// Converts there and back between formats that lose nothing for 8-bit colours and compares with an
// untouched copy, then does the same for a flipped picture and one stored in a file.
TEST_F(Convert, RoundTripsAndWhatConversionsKeep)
{
    TRSBitmap b(7, 5, rs24RGB);
    // Each channel varies differently with x and y, and the largest values are 180, 200 and 24, so
    // nothing wraps and swapped channels or rows are noticed.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) b.SetPixelsRGB(x, y, TRGB{uint8_t(x * 30), uint8_t(y * 50), uint8_t(x * y)});
    // Copied before the alpha channel and profile are added, so it serves purely as the pixel
    // reference.
    TRSBitmap orig(b);
    b.AlphaChannel()->Fill(33);
    b.InputICCProfile().AssignSRGBProfile();
    ASSERT_TRUE(b.ConvertTo(rs32RGB));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(b.ScanLine(y)[4 * x + 3], 255);
    ASSERT_TRUE(b.ConvertTo(rs24RGB));
    // 21 bytes are 7 pixels of 3 bytes; any padding after them is left out of the comparison.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(b.ScanLine(y), orig.ScanLine(y), 21), 0);
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(6, 4), 33);
    EXPECT_FALSE(b.InputICCProfile().IsEmpty());

    // A flipped picture keeps its picture order.
    TRSBitmap f(orig);
    f.SetFlipRows(true);
    TRSBitmap g(orig);
    f.AssignImage(g);
    // The comparison below uses Pixels with picture coordinates instead of raw rows, so it holds
    // whichever way the rows are stored.
    ASSERT_TRUE(f.ConvertTo(rs32RGB));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(f.Pixels(x, y), orig.Pixels(x, y));

    // File storage.
    TRSBitmap file;
    // The limit must be set before Assign brings in the pixels, so that even this small picture
    // goes to a file.
    file.SetMemoryLimit(0);
    file.Assign(orig);
    ASSERT_EQ(file.Location(), rsFile);
    // Passing through 16 bits is exact, because each byte is multiplied by 257 on the way up and
    // recovered on the way down, for example 200 to 51400 to 200.
    ASSERT_TRUE(file.ConvertTo(rsRGB48));
    ASSERT_TRUE(file.ConvertTo(rs24RGB));
    EXPECT_EQ(file.Location(), rsFile);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(file.ScanLine(y), orig.ScanLine(y), 21), 0);

    // Empty bitmaps only record the format; unknown codes are ignored.
    TRSBitmap e;
    EXPECT_TRUE(e.ConvertTo(rs24RGB));
    EXPECT_EQ(e.PixelFormat(), rs24RGB);
    EXPECT_FALSE(e.ConvertTo(TRSPixelFormat(11)));
    EXPECT_EQ(e.PixelFormat(), rs24RGB);
}

// Checks the window first on single values and then through ConvertTo on 8-bit and 16-bit gray
// pictures. The expected numbers match (v - min) * 255 / (max - min) rounded to nearest and
// clamped: 101 gives 2.55, so 3, and 150 gives 127.5, so 128. This rounds, unlike the plain
// conversions in TableOfRules.
TEST_F(Convert, WindowRule)
{
    // min 100, max 200: w = 100, c = 150.
    const std::pair<int, int> table[] = {{99, 0}, {100, 0}, {101, 3}, {150, 128}, {199, 252}, {200, 255}, {201, 255}};
    for (auto [v, want] : table) EXPECT_EQ(RSWindowValue(v, 100, 200), want) << v;
    // NaN compares false with both ends of the window, so it needs a defined result of its own.
    EXPECT_EQ(RSWindowValue(NaN, 100, 200), 0);

    TRSBitmap g(7, 1, rs8g);
    for (int i = 0; i < 7; ++i) g.SetPixelsByte(i, 0, uint8_t(table[i].first));
    g.SetValueRangeMin(100);
    g.SetValueRangeMax(200);
    ASSERT_TRUE(g.ConvertTo(rs24RGB));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(
            g.PixelsRGB(i, 0), (TRGB{uint8_t(table[i].second), uint8_t(table[i].second), uint8_t(table[i].second)}));
    // The window has been worked into the pixels by now, so it is reset to 0, 0. If it stayed, it
    // would describe gray values the picture no longer holds.
    EXPECT_EQ(g.ValueRangeMin(), 0);
    EXPECT_EQ(g.ValueRangeMax(), 0);

    TRSBitmap w(3, 1, rs16g);
    w.SetPixelsWord(0, 0, 1000);
    w.SetPixelsWord(1, 0, 2000);
    // One step past the maximum, to test the clamp at 16 bits. The middle sample, 2000, lies
    // halfway and gives 127.5, rounded to 128.
    w.SetPixelsWord(2, 0, 3001);
    w.SetValueRangeMin(1000);
    w.SetValueRangeMax(3000);
    ASSERT_TRUE(w.ConvertTo(rs24RGB));
    EXPECT_EQ(w.PixelsRGB(0, 0).r, 0);
    EXPECT_EQ(w.PixelsRGB(1, 0).r, 128);
    EXPECT_EQ(w.PixelsRGB(2, 0).r, 255);
    EXPECT_EQ(w.ValueRangeMax(), 0);
}

// Converts uniform pictures with black-and-white method 0 and compares each bit with the Bayer
// matrix: a pixel is white where its matrix cell is below the gray level on a scale of 0 to 64.
TEST_F(Convert, OrderedDither)
{
    // Builds a 16 x 8 picture, two matrix tiles side by side, so that the pattern's repetition is
    // covered as well. The pixel writer is passed in because each format has its own setter.
    auto dither = [](TRSPixelFormat f, auto&& put) {
        TRSBitmap b(16, 8, f);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) put(b, x, y);
        b.SetBlackWhiteMethod(0);
        // EXPECT is needed instead of ASSERT, because the ASSERT macros contain a plain return and
        // this lambda returns a bitmap.
        EXPECT_TRUE(b.ConvertTo(rs1g));
        return b;
    };
    TRSBitmap half = dither(rs24RGB, [](TRSBitmap& b, int x, int y) { b.SetPixelsRGB(x, y, TRGB{128, 128, 128}); });
    int ones = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // The matrix is indexed by column first, then row; swapping the two would compare
            // against the transposed pattern.
            bool want = RSBayer8[x % 8][y % 8] < 32; // level = gray 128 on 0..64
            EXPECT_EQ(half.PixelsBit(x, y), want) << x << "," << y;
            ones += half.PixelsBit(x, y);
        }
    EXPECT_EQ(ones, 64); // 32 per 8 x 8 tile
    TRSBitmap white = dither(rs8g, [](TRSBitmap& b, int x, int y) { b.SetPixelsByte(x, y, 255); });
    EXPECT_TRUE(white.IsAllWhite()); // no black dot per tile
    TRSBitmap black = dither(rs8g, [](TRSBitmap& b, int x, int y) { b.SetPixelsByte(x, y, 0); });
    EXPECT_TRUE(black.IsAllBlack());
    // 0x8000 of 65535 and 0.5 of 1 both land on level 32, like gray 128, so all three sources must
    // give the same dot pattern.
    TRSBitmap word = dither(rs16g, [](TRSBitmap& b, int x, int y) { b.SetPixelsWord(x, y, 0x8000); });
    TRSBitmap fl = dither(rs32f, [](TRSBitmap& b, int x, int y) { b.SetPixelsFloat(x, y, 0.5f); });
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(word.PixelsBit(x, y), RSBayer8[x % 8][y % 8] < 32);
            EXPECT_EQ(fl.PixelsBit(x, y), RSBayer8[x % 8][y % 8] < 32);
        }
}

// Leaves the black-and-white method at its default, which splits the picture at its own average
// instead of at a fixed gray.
TEST_F(Convert, MeanThreshold)
{
    // Left half gray 50, right half 200: mean 125, pixels >= 125 are white.
    TRSBitmap b(10, 3, rs24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
            // Five columns of 50 and five of 200 average to (250 + 1000) / 10 = 125, well away
            // from both halves.
            uint8_t v = x < 5 ? 50 : 200;
            b.SetPixelsRGB(x, y, TRGB{v, v, v});
        }
    ASSERT_TRUE(b.ConvertTo(rs1g));
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b.PixelsBit(x, 2), x >= 5);

    // The threshold is the gray of the mean colour, reached as gray >= threshold.
    TRSBitmap c(2, 1, rs24RGB);
    // TRGB lists blue first, so the 255 in last place is red. With weights of 21 and 71 percent,
    // red gives 53 and green 181, on either side of the threshold.
    c.SetPixelsRGB(0, 0, TRGB{0, 0, 255}); // red: gray 53
    c.SetPixelsRGB(1, 0, TRGB{0, 255, 0}); // green: gray 181
    ASSERT_TRUE(c.ConvertTo(rs1g)); // mean (127, 127, 0): gray 117
    EXPECT_FALSE(c.PixelsBit(0, 0));
    EXPECT_TRUE(c.PixelsBit(1, 0));

    // Uniform images: decided against mid-gray, not always white.
    const std::pair<uint8_t, bool> uniform[] = {{0, false}, {127, false}, {128, true}, {255, true}};
    // In a uniform picture the mean equals every pixel, so gray >= threshold would hold throughout
    // and even black would turn white. The neighbours 127 and 128 pin down where the separate
    // mid-gray decision switches.
    for (auto [v, want] : uniform) {
        TRSBitmap u(4, 4, rs8g);
        u.Fill(v);
        ASSERT_TRUE(u.ConvertTo(rs1g));
        EXPECT_EQ(want ? u.IsAllWhite() : u.IsAllBlack(), true) << int(v);
    }
    // rsRGB48 goes the same way.
    TRSBitmap r(2, 1, rsRGB48);
    // Words 0 to 2 are the first pixel, set to black, and words 3 to 5 the second, set to white.
    for (int k = 0; k < 3; ++k) r.SetPixelsWord(k, 0, 0), r.SetPixelsWord(3 + k, 0, 65535);
    ASSERT_TRUE(r.ConvertTo(rs1g));
    EXPECT_FALSE(r.PixelsBit(0, 0));
    EXPECT_TRUE(r.PixelsBit(1, 0));
}

// Compares ConvertTo with the colour transform applied by hand to the same colours, then converts
// back and allows for the loss. This catches mistakes around the transform, such as channel order
// or ink polarity, but not errors inside it; the ImageCms test covers those from outside.
TEST_F(Convert, ManagedCMYKFollowsTheBuiltInProfiles)
{
    // TearDown puts the previous setting back, even when an ASSERT ends the test early.
    RSGlobalSettings().SetUseCMYKProfiles(true);
    const TRSICCTransform* fwd = RSCMYKFromRGBTransform();
    const TRSICCTransform* back = RSRGBFromCMYKTransform();
    ASSERT_NE(fwd, nullptr);
    ASSERT_NE(back, nullptr);
    // Written blue, green, red: the first entry is R200 G100 B50 and the second is pure red. White
    // must stay at index 2, because the paper check below addresses that pixel directly.
    const TRGB colours[] = {{50, 100, 200}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {20, 200, 90}};
    const int n = int(std::size(colours));
    TRSBitmap b(n, 1, rs24RGB);
    for (int i = 0; i < n; ++i) b.SetPixelsRGB(i, 0, colours[i]);
    // Conversion happens in place, so the colours are copied first for the comparison at the end.
    TRSBitmap orig(b);
    ASSERT_TRUE(b.ConvertTo(rsCMYK));
    for (int i = 0; i < n; ++i) {
        // Multiplying by 257 spreads a byte over the full 16-bit range the transform takes: 200
        // becomes 51400 and 255 becomes 65535.
        uint16_t in[3] = {uint16_t(colours[i].r * 257), uint16_t(colours[i].g * 257), uint16_t(colours[i].b * 257)};
        uint16_t ink[4];
        fwd->Apply(in, ink, 1);
        // The transform gives ink amounts, while the bitmap stores the reverse: no ink is 255 and
        // full ink is 0. The high byte of the 16-bit ink is kept, so 65535 >> 8 = 255 is stored as
        // 0.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(b.ScanLine(0)[4 * i + k], 255 - (ink[k] >> 8)) << i << " " << k;
    }
    // White paper needs no ink.
    for (int k = 0; k < 4; ++k) EXPECT_GE(b.ScanLine(0)[4 * 2 + k], 253);
    // Back again: close, saturated primaries at the edge of the press tables less so.
    ASSERT_TRUE(b.ConvertTo(rs24RGB));
    for (int i = 0; i < n; ++i) {
        TRGB got = b.PixelsRGB(i, 0), want = orig.PixelsRGB(i, 0);
        EXPECT_NEAR(got.r, want.r, 12) << i;
        EXPECT_NEAR(got.g, want.g, 12) << i;
        EXPECT_NEAR(got.b, want.b, 12) << i;
    }
}

// Writes the built-in profiles and 16 colours to a temporary folder, lets Pillow convert them in a
// Python process, and compares its ink bytes with those of ConvertTo.
TEST_F(Convert, ManagedCMYKAgreesWithPillowImageCms)
{
    RSGlobalSettings().SetUseCMYKProfiles(true);
    // The process id in the name keeps test programs running at the same time from overwriting
    // each other's files.
    std::string dir = std::filesystem::temp_directory_path() / ("rscms-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The stream is local to the lambda, so each profile is flushed and closed by the time the
    // call returns.
    auto save = [&](const TRSICC& p, const std::string& name) {
        std::ofstream o(dir + "/" + name, std::ios::binary);
        o.write(reinterpret_cast<const char*>(p.Data()), std::streamsize(p.Size()));
    };
    save(TRSICC::BuiltInSRGB(), "srgb.icc");
    save(TRSICC::BuiltInCMYK(), "cmyk.icc");
    TRSBitmap b(16, 1, rs24RGB);
    std::string rgb;
    for (int i = 0; i < 16; ++i) {
        // The three channels run up, down and scattered. The first two stay in range, reaching 255
        // and 60 at i = 15; the third wraps on purpose, for example 4 * 71 = 284 becomes 28.
        TRGB c{uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t((i * 71) % 256)};
        b.SetPixelsRGB(i, 0, c);
        // Packed in red, green, blue order, as Pillow's RGB mode reads raw bytes, unlike the order
        // inside TRGB.
        rgb += char(c.r), rgb += char(c.g), rgb += char(c.b);
    }
    {
        // The extra block closes the file before Python starts; otherwise the bytes could still be
        // sitting in the stream's buffer.
        std::ofstream o(dir + "/rgb.raw", std::ios::binary);
        o << rgb;
    }
    // The folder arrives as sys.argv[1]. Rendering intent 0 is perceptual, and the inks come back
    // as decimal numbers on standard output, four per pixel.
    const TRunResult pillow = RunPython("import sys\n"
                                        "from PIL import Image, ImageCms\n"
                                        "d=sys.argv[1]\n"
                                        "im=Image.frombytes('RGB',(16,1),open(d+'/rgb.raw','rb').read())\n"
                                        "out=ImageCms.profileToProfile(im,d+'/srgb.icc',d+'/cmyk.icc',"
                                        "renderingIntent=0,outputMode='CMYK')\n"
                                        "print(' '.join(str(v) for v in out.tobytes()))\n",
        {dir});
    std::vector<int> inks;
    std::istringstream printed(pillow.Out);
    // Reading stops at the first thing that is not a number, so a script that printed nothing
    // leaves the list empty.
    for (int v; printed >> v;) inks.push_back(v);
    // Removed before the size check, so a failed Python run does not leave the folder behind.
    std::filesystem::remove_all(dir);
    // 16 pixels with 4 inks make 64 values. A missing answer fails the test here, before the loop
    // below indexes the list.
    ASSERT_EQ(inks.size(), 64u) << "ImageCms gave no answer";
    ASSERT_TRUE(b.ConvertTo(rsCMYK));
    // Pillow's CMYK bytes count ink upwards from 0, so the stored value is inverted before
    // comparing. The tolerance of 2 leaves room for rounding differences between two independent
    // calculations.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(255 - b.ScanLine(0)[i], inks[size_t(i)], 2) << i;
}
