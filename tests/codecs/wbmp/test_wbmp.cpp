#include "codecs/rscodec.h"
#include "codecs/wbmp/wbmp.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "support/codeclimits.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

namespace {

struct TRead {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

TRead Read(const std::vector<uint8_t>& bytes, bool paramsOnly = false)
{
    TRead r;
    TRSReadOnlyMemoryStream s(bytes.data(), bytes.size());
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.ParamsOnly = paramsOnly;
    WBMPRead(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
    return r;
}

std::vector<uint8_t> Write(TRSBitmap& b, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    TIOParams p;
    WBMPWrite(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// A bitmap with a pattern that shows row order, bit order and the last,
// partly used byte of each row.
TRSBitmap Pattern(int32_t w, int32_t h)
{
    TRSBitmap b(w, h, rs1g);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixelsBit(x, y, (x * 3 + y * 5) % 7 < 3);
    return b;
}

} // namespace

// netpbm's pbmtowbmp output reads with the pixels of its PBM source, and
// our files read back in wbmptopbm and ImageMagick with ours.
TEST(WBMPFiles, OtherToolsAgree)
{
    const std::string dir = TestDir("wbmp_tools");
    for (int32_t w : {1, 8, 13, 200}) {
        SCOPED_TRACE(w);
        TRSBitmap b = Pattern(w, 9);
        const std::vector<uint8_t> ours = Write(b);
        const std::string f = dir + "/ours" + std::to_string(w) + ".wbmp";
        WriteFileBytes(f, ours);
        const std::string pbm = dir + "/theirs" + std::to_string(w) + ".pbm";
        ASSERT_TRUE(RunCommand("wbmptopbm " + ShellQuote(f) + " > " + ShellQuote(pbm)).Ok());
        EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(pbm), false), "");
        EXPECT_EQ(CompareToOracle(b, MagickDecode("wbmp:" + f), false), "");
        const std::string back = dir + "/back" + std::to_string(w) + ".wbmp";
        ASSERT_TRUE(RunCommand("pbmtowbmp " + ShellQuote(pbm) + " > " + ShellQuote(back)).Ok());
        EXPECT_EQ(ReadFileBytes(back), ours);
        TRead r = Read(ReadFileBytes(back));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), rs1g);
        EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(pbm), false), "");
        EXPECT_EQ(r.params.Width(), w);
        EXPECT_EQ(r.params.BitsPerSample, 1);
        EXPECT_EQ(r.params.ImageCount(), 1);
    }
}

// Sides above 127 take two bytes of seven bits each; up to four bytes are read.
TEST(WBMPRead, MultiByteSides)
{
    std::vector<uint8_t> b = {0, 0, 0x81, 0x00, 0x82, 0x01};
    b.resize(b.size() + 16 * 257, 0xFF);
    TRead r = Read(b, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.Width(), 128);
    EXPECT_EQ(r.params.Height(), 257);
    EXPECT_TRUE(r.bitmap.IsEmpty());
    TRead full = Read(b);
    ASSERT_FALSE(full.aborted);
    EXPECT_TRUE(full.bitmap.PixelsBit(127, 256));
    const std::vector<uint8_t> fourBytes = {0, 0, 0x81, 0x80, 0x80, 0x00, 1};
    EXPECT_EQ(Read(fourBytes, true).params.Width(), 1 << 21);
}

// Headers that are not type 0, sides of 0, above 10,000,000 or longer than
// four bytes, rows the data does not hold and sides beyond the pixel limit
// all fail.
TEST(WBMPRead, BrokenFilesFail)
{
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"type 1", {1, 0, 8, 1, 0xFF}},
        {"fixed header 1", {0, 1, 8, 1, 0xFF}},
        {"width 0", {0, 0, 0, 1, 0xFF}},
        {"height 0", {0, 0, 8, 0, 0xFF}},
        {"width 10,000,001", {0, 0, 0x84, 0xE2, 0xAD, 0x01, 1, 0xFF}},
        {"integer of five bytes", {0, 0, 0x80, 0x80, 0x80, 0x80, 0x01, 1, 0xFF}},
        {"header cut short", {0, 0, 8}},
        {"rows cut short", {0, 0, 9, 2, 0xFF, 0xFF, 0xFF}},
        {"5,000,000 square, few bytes", {0, 0, 0x82, 0xB1, 0x96, 0x40, 0x82, 0xB1, 0x96, 0x40, 1, 2, 3}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Read(bytes).aborted);
    }
    std::vector<uint8_t> b = {0, 0, 100, 100};
    b.resize(b.size() + 13 * 100, 0);
    {
        TMaxDecodePixelsScope limit(9999);
        EXPECT_TRUE(Read(b).aborted);
    }
    EXPECT_FALSE(Read(b).aborted);
}

// A picture with a side above 255 is scaled so that its larger side is 255
// and the other keeps the proportion; other formats are made 1-bit first.
TEST(WBMPWrite, LargePicturesAreScaledTo255)
{
    const std::string dir = TestDir("wbmp_scale");
    struct TCase {
        int32_t w, h, ew, eh;
    };
    for (const TCase& c :
        {TCase{300, 150, 255, 127}, TCase{150, 300, 127, 255}, TCase{1000, 2, 255, 1}, TCase{255, 255, 255, 255}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Left half black, right half white: the scaled picture keeps the halves.
        TRSBitmap b(c.w, c.h, rs24RGB);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = c.w / 2; x < c.w; ++x) b.SetPixels(x, y, TRGB{255, 255, 255});
        bool aborted = true;
        const std::vector<uint8_t> bytes = Write(b, &aborted);
        ASSERT_FALSE(aborted);
        EXPECT_EQ(b.Width(), c.w); // the source stays as it was
        EXPECT_EQ(b.PixelFormat(), rs24RGB);
        const std::string f = dir + "/s.wbmp";
        WriteFileBytes(f, bytes);
        EXPECT_EQ(Shell("wbmptopbm " + ShellQuote(f) + " | pnmfile"),
            "stdin:\tPBM raw, " + std::to_string(c.ew) + " by " + std::to_string(c.eh) + "\n");
        TRead r = Read(bytes);
        ASSERT_FALSE(r.aborted);
        EXPECT_FALSE(r.bitmap.PixelsBit(1, c.eh / 2));
        EXPECT_TRUE(r.bitmap.PixelsBit(c.ew - 2, c.eh / 2));
    }
    TRSBitmap empty;
    bool aborted = false;
    Write(empty, &aborted);
    EXPECT_TRUE(aborted);
}

// WBMP has no signature: the extension finds it, content detection does not
// claim it, and the dispatch loads and saves it.
TEST(WBMPFiles, FoundByExtensionThroughTheDispatch)
{
    TRSBitmap b = Pattern(20, 6);
    const std::string f = TestDir("wbmp_io") + "/p.wbmp";
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    io.SaveToFile(f);
    ASSERT_FALSE(io.Aborting());
    TRastrumIO back;
    ASSERT_TRUE(back.LoadFromFile(f));
    EXPECT_EQ(back.Params().FileType, ioWBMP);
    EXPECT_EQ(CompareToOracle(*back.Bitmap(), MagickDecode("wbmp:" + f), false), "");
    const std::vector<uint8_t> bytes = ReadFileBytes(f);
    TRSReadOnlyMemoryStream s(bytes.data(), bytes.size());
    EXPECT_NE(FindStreamFormat(s), ioWBMP);
}

// The command line tells a WBMP file by its extension and converts it both ways.
TEST(WBMPFiles, CommandLineInfoAndConvert)
{
    const std::string tool = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
    const std::string dir = TestDir("wbmp_cli");
    TRSBitmap b = Pattern(21, 4);
    WriteFileBytes(dir + "/p.wbmp", Write(b));
    const TRunResult info = RunCommand(ShellQuote(tool) + " info --json " + ShellQuote(dir + "/p.wbmp"));
    ASSERT_TRUE(info.Ok());
    for (const char* part : {"\"type\": 16", "\"width\": 21", "\"height\": 4", "\"pixel_format\": \"rs1g\""})
        EXPECT_NE(info.Out.find(part), std::string::npos) << part << " in " << info.Out;
    ASSERT_TRUE(
        RunCommand(ShellQuote(tool) + " convert " + ShellQuote(dir + "/p.wbmp") + " " + ShellQuote(dir + "/p.png"))
            .Ok());
    EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(dir + "/p.png"), false), "");
    ASSERT_TRUE(
        RunCommand(ShellQuote(tool) + " convert " + ShellQuote(dir + "/p.png") + " " + ShellQuote(dir + "/q.wbmp"))
            .Ok());
    EXPECT_EQ(ReadFileBytes(dir + "/q.wbmp"), ReadFileBytes(dir + "/p.wbmp"));
}
