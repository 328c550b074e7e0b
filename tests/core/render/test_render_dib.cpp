// The packed DIB export, checked by Pillow reading it as a BMP file (a
// 14-byte file header put before it), the gamma table and the strip height.
#include "core/render/rsrenderdib.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TRGB RGB(int r, int g, int b)
{
    return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// The last four bytes of Data stay out of the file. They are subtracted from the size field and
// from the write, so the two places must change together. Data must hold at least four bytes, or
// the unsigned subtraction wraps.
void WriteBmp(const TRSPackedDIB& dib, const std::string& path)
{
    std::ofstream f(path, std::ios::binary);
    const uint32_t size = uint32_t(14 + dib.Data.size() - 4), off = uint32_t(14 + dib.BitsOffset());
    // The fields are built byte by byte, low byte first as BMP requires, which avoids struct
    // padding and any dependence on the byte order of the machine. The four zeros are the reserved
    // fields.
    const uint8_t h[14] = {'B', 'M', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24), 0, 0,
        0, 0, uint8_t(off), uint8_t(off >> 8), uint8_t(off >> 16), uint8_t(off >> 24)};
    f.write(reinterpret_cast<const char*>(h), 14);
    f.write(reinterpret_cast<const char*>(dib.Data.data()), std::streamsize(dib.Data.size() - 4));
}

} // namespace

TEST(RenderDIB, PillowReadsEveryExportedFormat)
{
    // 13 x 7 picture, exported from the rectangle (3, 2)-(12, 7): 9 x 5 pixels
    const TRSPixelFormat formats[] = {rs1g, rs8p, rs8g, rs24RGB, rsRGB48};
    const char* names[] = {"1g", "8p", "8g", "24", "48"};
    // One script collects the checks for all formats, so Python is started once.
    std::string script = "import sys\nfrom PIL import Image\n";
    std::vector<std::vector<TRGB>> expected;
    // The index k ties together formats, names, expected and modes; a further format needs an
    // entry in each array and a higher limit in both loops.
    for (int k = 0; k < 5; ++k) {
        TRSBitmap b(13, 7, rs24RGB);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) b.SetPixels(x, y, RGB(x * 19, y * 36, (x * y * 7) % 256));
        if (formats[k] == rs1g) {
            b.ConvertTo(rs1g);
        } else {
            ASSERT_TRUE(b.ConvertTo(formats[k]));
        }
        // The expected pixels are read after the conversion, so its losses do not count, and are
        // stored row by row from the top, the order in which the script prints them.
        std::vector<TRGB> want;
        for (int y = 2; y < 7; ++y)
            for (int x = 3; x < 12; ++x) want.push_back(b.Pixels(x, y));
        expected.push_back(want);
        // The bottom edge of 0 stands for the bottom of the bitmap: 7 - 2 gives the 5 rows checked
        // below.
        TRSPackedDIB dib = _CopyBitmaptoDIBEx(b, 3, 2, 12, 0, 200, 200);
        ASSERT_FALSE(dib.IsEmpty());
        EXPECT_EQ(dib.Width(), 9);
        EXPECT_EQ(dib.Height(), 5);
        // rsRGB48 is exported with 24 bits per pixel.
        EXPECT_EQ(dib.BitCount(), formats[k] == rs1g ? 1 : (formats[k] == rs8p || formats[k] == rs8g) ? 8 : 24);
        const std::string path = std::string(RASTRUM_BINARY_DIR) + "/tests/dib_" + names[k] + ".bmp";
        WriteBmp(dib, path);
        // Each picture gives one line: mode, resolution, then 45 pixels. A pixel holds no blanks,
        // so operator>> can take the line apart again. The resolution is rounded because BMP
        // stores whole pixels per metre: 200 dpi becomes 7874, which reads back as 199.9996.
        script += "im=Image.open('" + path +
            "')\nprint(im.mode, round(im.info['dpi'][0]), ' '.join("
            "'%d,%d,%d' % im.convert('RGB').getpixel((x,y)) for y in range(5) for x in range(9)))\n";
    }
    const TRunResult pillow = RunPython(script);
    ASSERT_TRUE(pillow.Ok()) << pillow.Out;
    std::istringstream lines(pillow.Out);
    const char* modes[] = {"1", "P", "L", "RGB", "RGB"}; // Pillow reads a gray-ramp table as L
    for (int k = 0; k < 5; ++k) {
        std::string mode, px;
        int dpi = 0;
        lines >> mode >> dpi;
        EXPECT_EQ(mode, modes[k]) << names[k];
        EXPECT_EQ(dpi, 200) << names[k];
        for (const TRGB& c : expected[k]) {
            lines >> px;
            EXPECT_EQ(px, std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b)) << names[k];
        }
    }
}

TEST(RenderDIB, RectangleIsClampedAndEmptyGivesNothing)
{
    TRSBitmap b(10, 10, rs24RGB);
    EXPECT_EQ(_CopyBitmaptoDIBEx(b, 5, 5, 50, 50, 96, 96).Width(), 5);
    // Left and right are both 5, so the rectangle has no columns.
    EXPECT_TRUE(_CopyBitmaptoDIBEx(b, 5, 5, 5, 9, 96, 96).IsEmpty());
    TRSBitmap empty;
    EXPECT_TRUE(_CopyBitmaptoDIBEx(empty, 0, 0, 0, 0, 96, 96).IsEmpty());
}

TEST(RenderDIB, GammaTableAndCorrection)
{
    const auto t = RSGammaTable(2.2);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    // For 128 this is 255 x 0.502^(1/2.2) = 186.4, so 186.
    EXPECT_EQ(t[128], uint8_t(std::nearbyint(255 * std::pow(128 / 255.0, 1 / 2.2))));
    TRSBitmap b(2, 1, rs24RGB);
    b.SetPixels(0, 0, RGB(128, 64, 0));
    TRSPackedDIB dib = _CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 200, 200);
    RSGammaCorrectDIB(dib, 2.2);
    // Pixels are stored blue, green, red, so index 2 is the red of the first pixel.
    EXPECT_EQ(dib.Bits()[2], t[128]);
    EXPECT_EQ(dib.Bits()[1], t[64]);
    TRSPackedDIB same = _CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 200, 200);
    // A gamma of -1 must leave the bits alone: 128 stays 128 instead of 186.
    RSGammaCorrectDIB(same, -1); // no gamma
    EXPECT_EQ(same.Bits()[2], 128);
}

TEST(RenderDIB, StripHeights)
{
    // A row takes 4960 x 3 = 14880 bytes, and 41943040 / 14880 = 2818.75 is cut to 2818.
    EXPECT_EQ(RSPrintStripHeight(4960, 7016, int64_t(16) << 30), 2818); // A4 at 600 dpi: 40 MB strips
    // The 40 MB would hold far more rows, so the page height of 50 is the limit.
    EXPECT_EQ(RSPrintStripHeight(100, 50, int64_t(16) << 30), 50);
    EXPECT_EQ(RSPrintStripHeight(20000000, 10, int64_t(16) << 30), 1); // one row above 40 MB: still 1
    // A quarter of 12000 is 3000 bytes, which is 10 rows of 300 bytes.
    EXPECT_EQ(RSPrintStripHeight(100, 1000, 4 * 300 * 10), 10); // a quarter of the memory limit
}
