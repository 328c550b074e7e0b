#include "codecs/rscodec.h"
#include "codecs/tga/tga.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "support/codeclimits.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct TRead {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

struct TReadOptions {
    bool paramsOnly = false;
    bool ignoreAlpha = false;
    TRSBitmap* mask = nullptr;
};

TRead Read(const std::vector<uint8_t>& bytes, const TReadOptions& o = {})
{
    TRead r;
    TRSReadOnlyMemoryStream s(bytes.data(), bytes.size());
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.ParamsOnly = o.paramsOnly;
    request.IgnoreAlpha = o.ignoreAlpha;
    request.AlphaMask = o.mask;
    TGARead(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
    return r;
}

std::vector<uint8_t> Write(TRSBitmap& b, TIOParams& p, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    TGAWrite(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// A file built by hand: the 18-byte header, the image ID, the map and the
// pixel bytes as given.
struct TFile {
    uint8_t type = 2, depth = 24, descriptor = 0x20;
    uint16_t width = 1, height = 1;
    std::string id = {};
    uint8_t mapBits = 0;
    uint16_t mapFirst = 0, mapLength = 0;
    std::vector<uint8_t> map = {}, pixels = {};
};

std::vector<uint8_t> Build(const TFile& f)
{
    std::vector<uint8_t> b(18 + f.id.size() + f.map.size() + f.pixels.size(), 0);
    b[0] = uint8_t(f.id.size());
    b[1] = f.mapBits ? 1 : 0;
    b[2] = f.type;
    RSPutLE16(&b[3], f.mapFirst);
    RSPutLE16(&b[5], f.mapLength);
    b[7] = f.mapBits;
    RSPutLE16(&b[12], f.width);
    RSPutLE16(&b[14], f.height);
    b[16] = f.depth;
    b[17] = f.descriptor;
    auto at = std::copy(f.id.begin(), f.id.end(), b.begin() + 18);
    at = std::copy(f.map.begin(), f.map.end(), at);
    std::copy(f.pixels.begin(), f.pixels.end(), at);
    return b;
}

// A version 2 ending: an extension area of the given bytes (495 long) and the footer.
void AppendExtension(std::vector<uint8_t>& b, const std::vector<uint8_t>& area)
{
    const uint32_t offset = uint32_t(b.size());
    b.insert(b.end(), area.begin(), area.end());
    std::vector<uint8_t> footer(26, 0);
    RSPutLE32(footer.data(), offset);
    std::memcpy(&footer[8], "TRUEVISION-XFILE.", 17);
    b.insert(b.end(), footer.begin(), footer.end());
}

std::vector<std::string> TgaFiles(const std::string& folder)
{
    std::vector<std::string> files;
    const std::string dir = CorpusPath(folder);
    if (dir.empty()) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tga") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Files read here equal the oracle, alpha included where it has alpha; an
// opaque picture gets no alpha plane.
void ExpectSameAsOracle(const std::string& file, const TOracleImage& oracle)
{
    SCOPED_TRACE(file);
    ASSERT_TRUE(oracle.ok) << "the oracle could not read it";
    TRead r = Read(ReadFileBytes(file));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(CompareToOracle(r.bitmap, oracle, true), "");
    bool opaque = true;
    for (size_t i = 3; i < oracle.rgba.size(); i += 4) opaque = opaque && oracle.rgba[i] == 255;
    EXPECT_EQ(r.bitmap.ExistingAlphaChannel() != nullptr, !opaque);
}

// netpbm's reading of a TGA file (colours only, scaled to 0..255 by rounding).
TOracleImage NetpbmDecode(const std::string& file)
{
    const TRunResult r = RunCommand("tgatoppm " + ShellQuote(file) + " 2>/dev/null | pamdepth 255");
    return r.Ok() ? ParsePNM(std::vector<uint8_t>(r.Out.begin(), r.Out.end())) : TOracleImage();
}

} // namespace

// Every TGA file of the corpus (gray, gray with alpha, mapped, 16-bit mapped
// entries, RGB and RGBA, both origins, raw and run-length) decodes to
// Pillow's pixels and alpha.
TEST(TGACorpus, EveryFileMatchesPillow)
{
    std::vector<std::string> files = TgaFiles("tga/common");
    const std::vector<std::string> misc = TgaFiles("misc");
    files.insert(files.end(), misc.begin(), misc.end());
    if (files.empty()) GTEST_SKIP() << "corpus not found";
    const auto ref = PillowDecode(files);
    for (const std::string& f : files) ExpectSameAsOracle(f, ref.at(f));
}

// What Pillow, ImageMagick and netpbm write in every mode they have, raw and
// run-length coded, from both origins, reads back with their pixels.
TEST(TGAMatrix, FilesOfOtherWritersMatchThem)
{
    const std::string dir = TestDir("tga_matrix");
    const TRunResult made = RunPython(R"PY(
import sys, subprocess, numpy as np
from PIL import Image
d = sys.argv[1]
W, H = 37, 23
y, x = np.mgrid[0:H, 0:W]
rgba = np.dstack([(x * 7) % 256, (y * 11) % 256, (x * y) % 256, (x * 5 + y * 3) % 256]).astype(np.uint8)
im = Image.fromarray(rgba, 'RGBA')
im.save(d + '/src.png')
im.convert('RGB').quantize(60).convert('RGB').save(d + '/src60.png')
for mode in ['1', 'L', 'LA', 'P', 'RGB', 'RGBA']:
    src = im.convert('RGB').quantize(200) if mode == 'P' else im.convert(mode)
    for rle in [False, True]:
        if mode == '1' and rle:
            continue  # Pillow cannot read back its own run-length 1-bit files
        for o in [-1, 1]:
            src.save('%s/pil_%s_%d_%d.tga' % (d, mode, rle, o), compression='tga_rle' if rle else None, orientation=o)
for t in ['Palette', 'Grayscale', 'TrueColor', 'TrueColorAlpha']:
    for c in ['None', 'RLE']:
        s = d + ('/src60.png' if t == 'Palette' else '/src.png')
        subprocess.check_call(['convert', s, '-type', t, '-compress', c, '%s/im_%s_%s.tga' % (d, t, c)])
im.convert('RGB').save(d + '/src.ppm')
im.convert('RGB').quantize(60).convert('RGB').save(d + '/src60.ppm')
im.convert('L').save(d + '/src.pgm')
for opts, src in [('-rgb', 'src.ppm'), ('-cmap', 'src60.ppm'), ('-cmap16', 'src60.ppm'), ('-mono', 'src.pgm')]:
    for rle in ['', ' -norle']:
        out = 'nb%s%s.tga' % (opts, rle.replace(' ', ''))
        subprocess.check_call('ppmtotga %s%s %s > %s 2>/dev/null' % (opts, rle, src, out), shell=True, cwd=d)
)PY",
        {dir});
    ASSERT_TRUE(made.Ok());
    std::vector<std::string> files, netpbm;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".tga") continue;
        (e.path().filename().string().rfind("nb", 0) == 0 ? netpbm : files).push_back(e.path().string());
    }
    ASSERT_EQ(files.size(), 30u);
    const auto ref = PillowDecode(files);
    for (const std::string& f : files) ExpectSameAsOracle(f, ref.at(f));
    // netpbm's files against netpbm's reader; its 5-bit map entries are widened
    // by rounding, so those may differ by one.
    ASSERT_EQ(netpbm.size(), 8u);
    for (const std::string& f : netpbm) {
        SCOPED_TRACE(f);
        TRead r = Read(ReadFileBytes(f));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(
            CompareToOracleWithin(r.bitmap, NetpbmDecode(f), false, f.find("cmap16") == std::string::npos ? 0 : 1), "");
    }
}

// Variants the common writers do not make, against the reader that handles
// each: 5-5-5 pixels and map entries and right-to-left rows (Pillow, which
// widens 5 bits like this reader); maps with a first index and 15- or 32-bit
// entries (ImageMagick).
TEST(TGAMatrix, HandMadeVariantsMatchTheirReaders)
{
    const std::string dir = TestDir("tga_variants");
    std::vector<uint8_t> rgb(8 * 3 * 3), rgba(8 * 3 * 4), words(8 * 3 * 2), gray(8 * 3), upper(8 * 3);
    for (int i = 0; i < 24; ++i) {
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t(i * 37 + c * 91);
        for (int c = 0; c < 4; ++c) rgba[4 * i + c] = uint8_t(i * 29 + c * 67);
        RSPutLE16(&words[2 * i], uint16_t(i * 1361));
        gray[size_t(i)] = uint8_t(i % 5);
        upper[size_t(i)] = uint8_t(2 + i % 2);
    }
    std::vector<uint8_t> map555(5 * 2);
    for (int i = 0; i < 5; ++i) RSPutLE16(&map555[2 * i], uint16_t(0x7FFF - i * 2113));
    struct TCase {
        const char* name;
        TFile file;
        bool magick;
    };
    const std::vector<TCase> cases = {
        {"rgb555", {.type = 2, .depth = 16, .width = 8, .height = 3, .pixels = words}, false},
        {"rgb555_bottomup", {.type = 2, .depth = 16, .descriptor = 0, .width = 8, .height = 3, .pixels = words}, false},
        {"map555",
            {.type = 1,
                .depth = 8,
                .width = 8,
                .height = 3,
                .mapBits = 16,
                .mapLength = 5,
                .map = map555,
                .pixels = gray},
            false},
        {"rgb_rtl", {.type = 2, .depth = 24, .descriptor = 0x30, .width = 8, .height = 3, .pixels = rgb}, false},
        {"rgb_rtl_bottomup", {.type = 2, .depth = 24, .descriptor = 0x10, .width = 8, .height = 3, .pixels = rgb},
            false},
        {"rgba_rtl", {.type = 2, .depth = 32, .descriptor = 0x38, .width = 8, .height = 3, .pixels = rgba}, false},
        {"gray_rtl", {.type = 3, .depth = 8, .descriptor = 0x30, .width = 8, .height = 3, .pixels = gray}, false},
        {"map_first2",
            {.type = 1,
                .depth = 8,
                .width = 8,
                .height = 3,
                .mapBits = 24,
                .mapFirst = 2,
                .mapLength = 2,
                .map = {255, 0, 0, 0, 255, 0},
                .pixels = upper},
            true},
        {"map32",
            {.type = 1,
                .depth = 8,
                .width = 8,
                .height = 3,
                .mapBits = 32,
                .mapLength = 5,
                .map = {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 0, 9, 9, 9, 40, 200, 100, 50, 255},
                .pixels = gray},
            true},
        {"map15",
            {.type = 1,
                .depth = 8,
                .width = 8,
                .height = 3,
                .mapBits = 15,
                .mapLength = 5,
                .map = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x00},
                .pixels = gray},
            true},
    };
    for (const TCase& c : cases) {
        const std::string f = dir + "/" + c.name + ".tga";
        WriteFileBytes(f, Build(c.file));
        ExpectSameAsOracle(f, c.magick ? MagickDecode(f) : PillowDecodeOne(f));
    }
}

namespace {

// 8 x 2 picture with a run-length packet of 12 pixels: the last 4 of the
// first row and the first 8 of the second.
std::vector<uint8_t> SpanningPackets(uint8_t type, uint8_t descriptor)
{
    std::vector<uint8_t> data = {0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 0x8B, 9, 8, 7};
    return Build({.type = type, .depth = 24, .descriptor = descriptor, .width = 8, .height = 2, .pixels = data});
}

} // namespace

// A packet longer than the rest of its row goes on in the next row, in file
// order, whichever way up the rows are stored.
TEST(TGARead, RunLengthPacketSpansTwoRows)
{
    for (uint8_t descriptor : {uint8_t(0x20), uint8_t(0x00)}) {
        SCOPED_TRACE(int(descriptor));
        TRead r = Read(SpanningPackets(10, descriptor));
        ASSERT_FALSE(r.aborted);
        const int32_t first = descriptor ? 0 : 1, second = 1 - first;
        EXPECT_EQ(r.bitmap.Pixels(0, first), (TRGB{1, 1, 1}));
        EXPECT_EQ(r.bitmap.Pixels(3, first), (TRGB{4, 4, 4}));
        for (int32_t x = 4; x < 8; ++x) EXPECT_EQ(r.bitmap.Pixels(x, first), (TRGB{9, 8, 7}));
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(r.bitmap.Pixels(x, second), (TRGB{9, 8, 7}));
        EXPECT_TRUE(r.params.TGA_Compressed);
    }
}

// The header's fields land in the parameters, and a parameters-only read
// leaves the target alone.
TEST(TGARead, HeaderFieldsGoToTheParameters)
{
    TFile f{.type = 3, .depth = 16, .width = 5, .height = 4, .id = std::string("caf\xe9\0", 5)};
    f.pixels.assign(5 * 4 * 2, 200);
    std::vector<uint8_t> bytes = Build(f);
    RSPutLE16(&bytes[8], 12);
    RSPutLE16(&bytes[10], 65533);
    TRead r = Read(bytes, {.paramsOnly = true});
    ASSERT_FALSE(r.aborted);
    EXPECT_TRUE(r.bitmap.IsEmpty());
    EXPECT_EQ(r.params.Width(), 5);
    EXPECT_EQ(r.params.Height(), 4);
    EXPECT_EQ(r.params.OriginalWidth, 5);
    EXPECT_EQ(r.params.TGA_XPos, 12);
    EXPECT_EQ(r.params.TGA_YPos, 65533);
    EXPECT_EQ(r.params.TGA_Descriptor, "caf\xc3\xa9"); // the trailing zero dropped, Windows-1252 to UTF-8
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.SamplesPerPixel, 2);
    EXPECT_FALSE(r.params.TGA_Compressed);
    EXPECT_EQ(r.params.ImageCount(), 1);
    EXPECT_EQ(r.params.DpiX(), RSGlobalSettings().DefaultDpiX());
    // Depth by depth: bits and samples per pixel.
    struct TDepth {
        uint8_t type, depth;
        int32_t bits, samples;
        bool gray;
    };
    for (const TDepth& d : {TDepth{3, 1, 1, 1, false}, TDepth{3, 8, 8, 1, true}, TDepth{2, 16, 5, 3, false},
             TDepth{2, 24, 8, 3, false}, TDepth{10, 32, 8, 4, false}}) {
        SCOPED_TRACE(int(d.depth));
        TRead p = Read(Build({.type = d.type, .depth = d.depth}), {.paramsOnly = true});
        ASSERT_FALSE(p.aborted);
        EXPECT_EQ(p.params.BitsPerSample, d.bits);
        EXPECT_EQ(p.params.SamplesPerPixel, d.samples);
        EXPECT_EQ(p.params.TGA_GrayLevel, d.gray);
        EXPECT_EQ(p.params.TGA_Compressed, d.type >= 9);
    }
}

namespace {

std::vector<uint8_t> ExtensionArea(uint16_t month, uint16_t day, uint16_t year, uint16_t hour)
{
    std::vector<uint8_t> e(495, 0);
    RSPutLE16(&e[0], 495);
    std::memcpy(&e[2], "Ann \xc9", 5);
    std::memcpy(&e[379], "job 7", 5);
    const uint16_t stamp[6] = {month, day, year, hour, 30, 15};
    for (int i = 0; i < 6; ++i) RSPutLE16(&e[367 + 2 * i], stamp[i]);
    e[471] = 10; // key colour 0, red, green, blue
    e[472] = 20;
    e[473] = 30;
    RSPutLE16(&e[474], 3);
    RSPutLE16(&e[476], 2);
    RSPutLE16(&e[478], 18);
    RSPutLE16(&e[480], 10);
    return e;
}

double Days(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    // 1 January 2000 was day 36526 of the count from 30 December 1899.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    const std::time_t a = timegm(&t);
    t = {};
    t.tm_year = 100;
    t.tm_mday = 1;
    t.tm_hour = 12;
    const std::time_t b = timegm(&t);
    return 36526.0 + std::round(double(a - b) / 86400.0) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

double LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Days(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

} // namespace

// The extension area gives author, date, job name, key colour, aspect and
// gamma; without it (or with a date that is no date) the defaults stand.
TEST(TGARead, ExtensionAreaAndItsDefaults)
{
    const std::vector<uint8_t> plain = Build({.type = 2, .depth = 24, .pixels = {1, 2, 3}});
    {
        TRead r = Read(plain);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.TGA_Date, LocalToday());
        EXPECT_EQ(r.params.TGA_Gamma, 2.2);
        EXPECT_EQ(r.params.TGA_AspectRatio, 1.0);
        EXPECT_EQ(r.params.TGA_Author, "");
        EXPECT_EQ(r.params.TGA_Background, (TRGB{0, 0, 0}));
    }
    {
        std::vector<uint8_t> b = plain;
        AppendExtension(b, ExtensionArea(7, 14, 2023, 9));
        TRead r = Read(b);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.TGA_Author, "Ann \xc3\x89");
        EXPECT_EQ(r.params.TGA_ImageName, "job 7");
        EXPECT_NEAR(r.params.TGA_Date, Days(2023, 7, 14, 9, 30, 15), 1e-9);
        EXPECT_EQ(r.params.TGA_Background, (TRGB{30, 20, 10}));
        EXPECT_EQ(r.params.TGA_AspectRatio, 1.5);
        EXPECT_EQ(r.params.TGA_Gamma, 1.8);
        EXPECT_EQ(r.bitmap.Pixels(0, 0), (TRGB{1, 2, 3}));
    }
    // Month 13, day 31 of April, hour 24: the stamp is ignored, the rest read.
    for (const auto& stamp : {std::array<uint16_t, 4>{13, 1, 2020, 0}, std::array<uint16_t, 4>{4, 31, 2020, 0},
             std::array<uint16_t, 4>{1, 1, 2020, 24}, std::array<uint16_t, 4>{1, 1, 2500, 0}}) {
        std::vector<uint8_t> b = plain;
        AppendExtension(b, ExtensionArea(stamp[0], stamp[1], stamp[2], stamp[3]));
        TRead r = Read(b);
        EXPECT_EQ(r.params.TGA_Date, LocalToday());
        EXPECT_EQ(r.params.TGA_Author, "Ann \xc3\x89");
    }
    // An offset past the data or into the header, or a short size field: no extension.
    for (int broken = 0; broken < 3; ++broken) {
        std::vector<uint8_t> b = plain;
        AppendExtension(b, ExtensionArea(7, 14, 2023, 9));
        const size_t footer = b.size() - 26;
        if (broken == 0) RSPutLE32(&b[footer], uint32_t(b.size()));
        if (broken == 1) RSPutLE32(&b[footer], 4);
        if (broken == 2) RSPutLE16(&b[plain.size()], 494);
        TRead r = Read(b);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.params.TGA_Author, "") << broken;
    }
}

// Alpha of 32-bit pixels, of 32-bit map entries and of 16-bit gray goes to
// the given mask (else the target's plane); an all-opaque one is dropped and
// IgnoreAlpha reads none.
TEST(TGARead, AlphaPlaneAndMask)
{
    const std::vector<uint8_t> half =
        Build({.type = 2, .depth = 32, .width = 2, .pixels = {1, 2, 3, 128, 4, 5, 6, 255}});
    {
        TRSBitmap mask;
        TRead r = Read(half, {.mask = &mask});
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.ExistingAlphaChannel(), nullptr);
        ASSERT_EQ(mask.Width(), 2);
        EXPECT_EQ(mask.PixelsByte(0, 0), 128);
        EXPECT_EQ(mask.PixelsByte(1, 0), 255);
    }
    {
        TRead r = Read(half, {.ignoreAlpha = true});
        EXPECT_EQ(r.bitmap.ExistingAlphaChannel(), nullptr);
        EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{4, 5, 6}));
    }
    const std::vector<uint8_t> opaque =
        Build({.type = 2, .depth = 32, .width = 2, .pixels = {1, 2, 3, 255, 4, 5, 6, 255}});
    TRSBitmap mask;
    TRead r = Read(opaque, {.mask = &mask});
    ASSERT_FALSE(r.aborted);
    EXPECT_TRUE(mask.IsEmpty());
    EXPECT_EQ(r.bitmap.ExistingAlphaChannel(), nullptr);
    // Through the load dispatch the mask becomes the picture's alpha plane.
    const std::string f = TestDir("tga_alpha") + "/half.tga";
    WriteFileBytes(f, half);
    TRastrumIO io;
    ASSERT_TRUE(io.LoadFromFile(f));
    ASSERT_NE(io.Bitmap()->ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(io.Bitmap()->ExistingAlphaChannel()->PixelsByte(0, 0), 128);
    EXPECT_EQ(io.Params().FileType, ioTGA);
}

// Colour-map indices of 8 and 16 bits; indices past the map read as black.
TEST(TGARead, MapIndices)
{
    TRead small = Read(Build({.type = 1,
        .depth = 8,
        .width = 3,
        .mapBits = 24,
        .mapFirst = 1,
        .mapLength = 1,
        .map = {10, 20, 30},
        .pixels = {0, 1, 2}}));
    ASSERT_FALSE(small.aborted);
    EXPECT_EQ(small.bitmap.Pixels(0, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(small.bitmap.Pixels(1, 0), (TRGB{10, 20, 30}));
    EXPECT_EQ(small.bitmap.Pixels(2, 0), (TRGB{0, 0, 0}));
    std::vector<uint8_t> map(300 * 3, 0);
    map[299 * 3 + 2] = 250;
    TRead r = Read(Build({.type = 1,
        .depth = 16,
        .width = 3,
        .mapBits = 24,
        .mapLength = 300,
        .map = map,
        .pixels = {0x2B, 0x01, 0x2C, 0x01, 0xFF, 0xFF}}));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Pixels(0, 0), (TRGB{0, 0, 250}));
    EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.bitmap.Pixels(2, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.params.ColorMapCount(), 300);
    EXPECT_EQ(r.params.BitsPerSample, 8);
}

// Files that cannot be read fail, with no picture shown as success and
// nothing read past the data; whatever rows were decoded before the data
// ran out stay, the rest is black.
TEST(TGARead, BrokenFilesFail)
{
    const std::vector<uint8_t> rgb(4 * 4 * 3, 77);
    struct TCase {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<TCase> cases = {
        {"4-bit pixels",
            Build({.type = 1,
                .depth = 4,
                .width = 4,
                .height = 4,
                .mapBits = 24,
                .mapLength = 1,
                .map = {1, 2, 3},
                .pixels = std::vector<uint8_t>(8, 0x11)})},
        {"image type 0", Build({.type = 0, .depth = 24, .width = 4, .height = 4, .pixels = rgb})},
        {"depth 15", Build({.type = 2, .depth = 15, .width = 4, .height = 4, .pixels = rgb})},
        {"colour-map type 2",
            [&] {
                auto b = Build({.type = 2, .depth = 24, .width = 4, .height = 4, .pixels = rgb});
                b[1] = 2;
                return b;
            }()},
        {"short header", std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 24}},
        {"zero width", Build({.type = 2, .depth = 24, .width = 0, .height = 4, .pixels = rgb})},
        {"mapped, unknown entry size",
            Build({.type = 1,
                .depth = 8,
                .width = 4,
                .height = 4,
                .mapBits = 12,
                .mapLength = 2,
                .map = {1, 2, 3, 4},
                .pixels = rgb})},
        {"map longer than the file",
            Build({.type = 1, .depth = 8, .width = 4, .height = 4, .mapBits = 24, .mapLength = 60000, .pixels = rgb})},
        {"id longer than the file",
            [&] {
                auto b = Build({.type = 2, .depth = 24, .width = 1, .height = 1});
                b[0] = 200;
                return b;
            }()},
        {"raw pixels cut short",
            Build({.type = 2,
                .depth = 24,
                .width = 4,
                .height = 4,
                .pixels = std::vector<uint8_t>(rgb.begin(), rgb.end() - 1)})},
        {"run-length data cut short",
            Build({.type = 10,
                .depth = 24,
                .width = 4,
                .height = 4,
                .pixels = {0x83, 1, 2, 3, 0x83, 4, 5, 6, 0x03, 7, 7, 7}})},
        {"65535 x 65535 from 512 packets",
            Build({.type = 10,
                .depth = 24,
                .width = 65535,
                .height = 65535,
                .pixels = std::vector<uint8_t>(2048, 0xFF)})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRead r = Read(c.bytes);
        EXPECT_TRUE(r.aborted);
    }
    // The rows read before the data ran out are kept; the others are black.
    TRead r = Read(cases[10].bytes);
    if (!r.bitmap.IsEmpty()) {
        EXPECT_EQ(r.bitmap.Pixels(0, 0), (TRGB{1, 2, 3}));
        EXPECT_EQ(r.bitmap.Pixels(0, 2), (TRGB{0, 0, 0}));
    }
    // Packets that run past the last row end the picture cleanly.
    TRead over = Read(Build({.type = 10, .depth = 24, .width = 2, .height = 1, .pixels = {0xFF, 5, 6, 7}}));
    EXPECT_FALSE(over.aborted);
    EXPECT_EQ(over.bitmap.Pixels(1, 0), (TRGB{5, 6, 7}));
}

// The pixel limit of the settings bounds what a header may ask for.
TEST(TGARead, PixelLimitFromTheSettings)
{
    const std::vector<uint8_t> b =
        Build({.type = 3, .depth = 8, .width = 100, .height = 100, .pixels = std::vector<uint8_t>(10000, 9)});
    EXPECT_EQ(RSGlobalSettings().MaxDecodePixels(), int64_t(1) << 30);
    {
        TMaxDecodePixelsScope limit(9999);
        EXPECT_TRUE(Read(b).aborted);
    }
    TMaxDecodePixelsScope limit(10000);
    EXPECT_FALSE(Read(b).aborted);
}

namespace {

TRSBitmap Picture(int32_t w, int32_t h, int colors)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Runs on the left, changing pixels on the right: both packet kinds.
            const int k = x < w / 2 ? (y / 2) % colors : (x * 7 + y * 3) % colors;
            b.SetPixels(x, y, TRGB{uint8_t(k * 53), uint8_t(k * 17 + 3), uint8_t(250 - k * 9)});
        }
    return b;
}

} // namespace

// Each kind the writer makes opens in Pillow, ImageMagick and netpbm (which
// knows no 1-bit TGA) with the picture's pixels, and in our reader; the header
// says what was written.
TEST(TGAWrite, EveryKindOpensWithTheSamePixels)
{
    struct TCase {
        const char* name;
        TRSBitmap bitmap;
        int32_t bits, samples;
        bool compressed, grayLevel;
        uint8_t type, depth, descriptor, mapType;
    };
    TRSBitmap alpha = Picture(300, 7, 1000);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 300; ++x) alpha.AlphaChannel()->SetPixelsByte(x, y, uint8_t(x + y * 3));
    TRSBitmap gray = Picture(300, 7, 1000);
    TRSBitmap bits(300, 7, rs1g);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 300; ++x) bits.SetPixelsBit(x, y, (x / 3 + y) % 4 == 0);
    std::vector<TCase> cases;
    cases.push_back({"rgb", Picture(300, 7, 1000), 8, 3, false, false, 2, 24, 0x20, 0});
    cases.push_back({"rgb_rle", Picture(300, 7, 1000), 8, 3, true, false, 10, 24, 0x20, 0});
    cases.push_back({"rgba", std::move(alpha), 8, 3, true, false, 2, 32, 0x28, 0});
    cases.push_back({"mapped", Picture(300, 7, 200), 8, 1, false, false, 1, 8, 0x20, 1});
    cases.push_back({"mapped_rle", Picture(300, 7, 200), 8, 1, true, false, 9, 8, 0x20, 1});
    cases.push_back({"mapped16", Picture(300, 7, 16), 4, 1, true, false, 1, 8, 0x20, 1});
    cases.push_back({"gray", std::move(gray), 8, 1, true, true, 11, 8, 0x20, 0});
    cases.push_back({"bits", std::move(bits), 1, 1, true, false, 3, 1, 0x20, 0});
    cases.push_back({"two_colours", Picture(300, 7, 2), 1, 1, false, false, 3, 1, 0x20, 0});
    const std::string dir = TestDir("tga_write");
    std::vector<std::string> files;
    for (TCase& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.TGA_Compressed = c.compressed;
        p.TGA_GrayLevel = c.grayLevel;
        bool aborted = true;
        const std::vector<uint8_t> bytes = Write(c.bitmap, p, &aborted);
        ASSERT_FALSE(aborted) << c.name;
        EXPECT_EQ(bytes[2], c.type) << c.name;
        EXPECT_EQ(bytes[16], c.depth) << c.name;
        EXPECT_EQ(bytes[17], c.descriptor) << c.name;
        EXPECT_EQ(bytes[1], c.mapType) << c.name;
        EXPECT_EQ(RSGetLE16(&bytes[5]), c.mapType ? (c.bits == 4 ? 16 : 256) : 0) << c.name;
        files.push_back(dir + "/" + c.name + ".tga");
        WriteFileBytes(files.back(), bytes);
    }
    const auto ref = PillowDecode(files);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(files[i]);
        TCase& c = cases[i];
        TRSBitmap expect(c.bitmap);
        if (c.grayLevel) {
            // Gray: the weighted gray of each pixel.
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x) {
                    const uint8_t g = RSGray(expect.Pixels(x, y));
                    expect.SetPixels(x, y, TRGB{g, g, g});
                }
        }
        if (c.bits == 1 && expect.PixelFormat() != rs1g) {
            // Two colours become black (the darker) and white.
            TRSBitmap two(expect.Width(), expect.Height(), rs1g);
            const TRGB a = expect.Pixels(0, 0), b = expect.Pixels(expect.Width() - 1, 0);
            const TRGB dark = RSGray(a) < RSGray(b) ? a : b;
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x) two.SetPixelsBit(x, y, !(expect.Pixels(x, y) == dark));
            expect = two;
        }
        const bool hasAlpha = expect.ExistingAlphaChannel() != nullptr;
        EXPECT_EQ(CompareToOracle(expect, ref.at(files[i]), hasAlpha), "");
        if (c.depth != 1) {
            EXPECT_EQ(CompareToOracle(expect, MagickDecode(files[i]), hasAlpha), "");
            EXPECT_EQ(CompareToOracle(expect, NetpbmDecode(files[i]), false), "");
        }
        TRead back = Read(ReadFileBytes(files[i]));
        ASSERT_FALSE(back.aborted);
        EXPECT_EQ(CompareToOracle(back.bitmap, ref.at(files[i]), hasAlpha), "");
    }
}

// Saving with alpha writes 32-bit pixels uncompressed whatever TGA_Compressed
// says, and the attributes byte of the extension area says the alpha is real.
TEST(TGAWrite, AlphaIsWrittenUncompressed)
{
    TRSBitmap b = Picture(20, 3, 4);
    b.AlphaChannel()->Fill(90);
    TIOParams p;
    p.TGA_Compressed = true;
    const std::vector<uint8_t> bytes = Write(b, p);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[16], 32);
    EXPECT_EQ(bytes[17], 0x28);
    EXPECT_FALSE(p.TGA_Compressed);
    const size_t ext = RSGetLE32(&bytes[bytes.size() - 26]);
    EXPECT_EQ(bytes[ext + 494], 3);
    EXPECT_EQ(bytes.size(), 18 + 1 + 20 * 3 * 4 + 495 + 26u);
}

// What the parameters hold round-trips: origin, image ID, author, date, job
// name, key colour, aspect and gamma, with the fields in their places.
TEST(TGAWrite, ParametersRoundTripThroughTheFile)
{
    TRSBitmap b = Picture(9, 4, 5);
    TIOParams p;
    p.TGA_XPos = 7;
    p.TGA_YPos = 300;
    p.TGA_Descriptor = "id \xc3\xa9";
    p.TGA_Author = "author";
    p.TGA_ImageName = std::string(60, 'j');
    p.TGA_Date = Days(2021, 2, 28, 23, 59, 59);
    p.TGA_Background = TRGB{3, 2, 1};
    p.TGA_Gamma = 2.2;
    p.TGA_AspectRatio = 7.0;
    const std::vector<uint8_t> bytes = Write(b, p);
    EXPECT_EQ(bytes[0], 5); // "id " + e-acute in Windows-1252 + the zero
    EXPECT_EQ(RSGetLE16(&bytes[8]), 7);
    EXPECT_EQ(RSGetLE16(&bytes[10]), 300);
    const size_t footer = bytes.size() - 26;
    EXPECT_EQ(std::string(bytes.begin() + long(footer) + 8, bytes.end()), std::string("TRUEVISION-XFILE.\0", 18));
    EXPECT_EQ(RSGetLE32(&bytes[footer + 4]), 0u);
    const size_t ext = RSGetLE32(&bytes[footer]);
    ASSERT_EQ(ext + 495, footer);
    EXPECT_EQ(RSGetLE16(&bytes[ext]), 495);
    EXPECT_EQ(RSGetLE16(&bytes[ext + 478]), 22000); // gamma 2.2 as 22000 / 10000
    EXPECT_EQ(RSGetLE16(&bytes[ext + 480]), 10000);
    // Aspect 7 does not fit over 10000: a smaller denominator keeps it exact.
    EXPECT_EQ(double(RSGetLE16(&bytes[ext + 474])) / RSGetLE16(&bytes[ext + 476]), 7.0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(ext) + 470, bytes.begin() + long(ext) + 474),
        (std::vector<uint8_t>{0, 1, 2, 3}));
    const uint16_t stamp[6] = {2, 28, 2021, 23, 59, 59};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(RSGetLE16(&bytes[ext + 367 + 2 * size_t(i)]), stamp[i]);
    TRead r = Read(bytes);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.TGA_XPos, 7);
    EXPECT_EQ(r.params.TGA_YPos, 300);
    EXPECT_EQ(r.params.TGA_Descriptor, p.TGA_Descriptor);
    EXPECT_EQ(r.params.TGA_Author, "author");
    EXPECT_EQ(r.params.TGA_ImageName, std::string(40, 'j'));
    EXPECT_NEAR(r.params.TGA_Date, p.TGA_Date, 0.5 / 86400);
    EXPECT_EQ(r.params.TGA_Background, p.TGA_Background);
    EXPECT_EQ(r.params.TGA_Gamma, 2.2);
    EXPECT_EQ(r.params.TGA_AspectRatio, 7.0);
    // Pillow sees the image ID with its zero.
    const std::string f = TestDir("tga_params") + "/p.tga";
    WriteFileBytes(f, bytes);
    EXPECT_EQ(PillowDecodeOne(f, "im.info.get('id_section')").info, "b'id\\xe9\\x00'");
}

// An image ID of 300 characters is cut to 254 so that its length (with the
// zero) fits its byte; the file stays readable.
TEST(TGAWrite, LongImageIdIsCut)
{
    TRSBitmap b = Picture(4, 2, 3);
    TIOParams p;
    p.TGA_Descriptor = std::string(300, 'x');
    const std::vector<uint8_t> bytes = Write(b, p);
    EXPECT_EQ(bytes[0], 255);
    TRead r = Read(bytes);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.TGA_Descriptor, std::string(254, 'x'));
    EXPECT_EQ(r.bitmap.Pixels(3, 1), b.Pixels(3, 1));
    const std::string f = TestDir("tga_id") + "/id.tga";
    WriteFileBytes(f, bytes);
    EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(f), false), "");
}

// A source the writer does not take, a picture too large for 16-bit sizes and
// a stream that takes fewer bytes than written all fail instead of passing
// for success.
TEST(TGAWrite, FailuresAreReported)
{
    TIOParams p;
    for (TRSPixelFormat f : {rs8g, rs8p, rs32RGB, rsRGB48}) {
        TRSBitmap b(4, 4, f);
        bool aborted = false;
        EXPECT_TRUE(Write(b, p, &aborted).empty());
        EXPECT_TRUE(aborted) << f;
    }
    TRSBitmap wide(65536, 1, rs1g);
    bool aborted = false;
    Write(wide, p, &aborted);
    EXPECT_TRUE(aborted);
    TRSBitmap empty;
    aborted = false;
    Write(empty, p, &aborted);
    EXPECT_TRUE(aborted);
    TRSBitmap b = Picture(40, 40, 1000);
    const int64_t whole = int64_t(Write(b, p).size());
    for (int64_t limit : {int64_t(10), int64_t(500), whole - 1}) {
        TShortStream s(limit);
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        TGAWrite(s, b, p, request);
        EXPECT_TRUE(progress.Aborted()) << limit;
    }
}

// Saved through the dispatch, a picture of any pixel format reaches the
// writer as rs24RGB and comes back with its colours.
TEST(TGAWrite, DispatchConvertsOtherFormats)
{
    TRSBitmap g(30, 5, rs8g);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 30; ++x) g.SetPixelsByte(x, y, uint8_t(x * 8 + y));
    const std::string f = TestDir("tga_dispatch") + "/g.tga";
    TRastrumIO io;
    io.SetAttachedBitmap(&g);
    io.SaveToFile(f);
    ASSERT_FALSE(io.Aborting());
    TRastrumIO back;
    ASSERT_TRUE(back.LoadFromFile(f));
    EXPECT_EQ(CompareToOracle(*back.Bitmap(), PillowDecodeOne(f), false), "");
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(back.Bitmap()->Pixels(x, 4).g, uint8_t(x * 8 + 4));
}
