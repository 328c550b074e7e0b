#include "codecs/bmp/bmp.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"
#include "core/render/rsrender.h"
#include "codecs/rscodec.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path SuiteDir()
{
    return fs::path(RASTRUM_CORPUS_DIR) / "bmpsuite";
}

std::vector<std::string> SuiteFiles(const char* sub)
{
    std::vector<std::string> files;
    const fs::path dir = SuiteDir() / sub;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bmp") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

struct TLoad {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

// Reads a stream through the codec the way the file loader does.
void Load(TRSStream& s, TLoad& r, bool handleTransparency = false, bool native = false, bool paramsOnly = false)
{
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    r.params.BMP_HandleTransparency = handleTransparency;
    request.NativePixelFormat = native;
    request.ParamsOnly = paramsOnly;
    BMPRead(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
}

void LoadFile(const std::string& file, TLoad& r, bool handleTransparency = false, bool native = false)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    Load(f, r, handleTransparency, native);
}

std::vector<uint8_t> Save(TRSBitmap& b, TIOParams& p, bool handleTransparency, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    const bool saved = p.BMP_HandleTransparency;
    p.BMP_HandleTransparency = handleTransparency;
    BMPWrite(ms, b, p, request);
    p.BMP_HandleTransparency = saved;
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// A hand-built file: 14-byte header, info header of headerSize bytes (fields of
// the 40-byte layout, masks at 40..55), extra bytes, then pixels.
std::vector<uint8_t> MakeBMP(int32_t headerSize, int32_t w, int32_t h, int bpp, uint32_t compression,
    const std::vector<uint8_t>& between, const std::vector<uint8_t>& pixels, const uint32_t* masks = nullptr)
{
    TRSMemoryStream ms;
    const uint32_t offset = uint32_t(14 + headerSize + between.size());
    ms.WriteU16(0x4D42);
    ms.WriteU32(uint32_t(offset + pixels.size()));
    ms.WriteU32(0);
    ms.WriteU32(offset);
    std::vector<uint8_t> ih(size_t(headerSize), 0);
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) ih[o + i] = uint8_t(v >> (8 * i));
    };
    put32(0, uint32_t(headerSize));
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    ih[12] = 1;
    ih[14] = uint8_t(bpp);
    put32(16, compression);
    if (masks)
        for (int i = 0; i < 4 && 40 + 4 * i + 4 <= headerSize; ++i) put32(size_t(40 + 4 * i), masks[i]);
    ms.WriteBuffer(ih.data(), int64_t(ih.size()));
    if (!between.empty()) ms.WriteBuffer(between.data(), int64_t(between.size()));
    if (!pixels.empty()) ms.WriteBuffer(pixels.data(), int64_t(pixels.size()));
    return ms.TakeData();
}

} // namespace

// Every well-formed file of the suite decodes to Pillow's pixels. Two known
// differences: 16-bit channels are widened by shifting (5 bits end at 0xF8),
// where Pillow repeats the high bits, so only the file's bits are compared;
// and Pillow's RLE4 decoder garbles pal4rle.bmp, which is checked against
// Pillow's decode of the same picture uncompressed (pal4.bmp); Pillow refuses
// the bit-field layout of rgb32bf.bmp, checked against rgb24.bmp.
TEST(BMPCorpus, GoodFilesMatchPillow)
{
    auto files = SuiteFiles("g");
    if (files.empty()) GTEST_SKIP() << "bmpsuite corpus not found under " << SuiteDir();
    const auto ref = PillowDecode(files);
    const std::map<std::string, std::string> sameAs = {{"pal4rle.bmp", "pal4.bmp"}, {"rgb32bf.bmp", "rgb24.bmp"}};
    const uint8_t bits555[3] = {0xF8, 0xF8, 0xF8}, bits565[3] = {0xF8, 0xFC, 0xF8};
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        const std::string name = fs::path(f).filename().string();
        std::string rf = f;
        if (sameAs.count(name)) rf = (fs::path(f).parent_path() / sameAs.at(name)).string();
        ASSERT_TRUE(ref.count(rf) && ref.at(rf).ok) << "Pillow could not read it";
        const uint8_t* bits = name == "rgb16.bmp" ? bits555 : name.rfind("rgb16-565", 0) == 0 ? bits565 : nullptr;
        for (bool transparency : {false, true}) {
            TLoad r;
            LoadFile(f, r, transparency);
            ASSERT_FALSE(r.aborted);
            const bool pillowAlpha = ref.at(rf).mode.find('A') != std::string::npos;
            EXPECT_EQ(CompareToOracle(r.bitmap, ref.at(rf), pillowAlpha && transparency, bits), "");
        }
    }
}

bool IsRunLength(const std::string& file)
{
    std::ifstream f(file, std::ios::binary);
    uint8_t h[34] = {};
    f.read(reinterpret_cast<char*>(h), 34);
    return h[30] == 1 || h[30] == 2;
}

// Malformed and questionable files decode like the reference or fail cleanly;
// the loader never crashes, hangs or reports a failure as success. The
// reference is Pillow, and ImageMagick for run-length files. badrle.bmp has
// runs that overrun their rows: the excess is discarded here, where both
// references wrap it into the next row, so only a clean load is required.
TEST(BMPCorpus, BadAndQuestionableFilesDecodeLikeReferenceOrFail)
{
    auto files = SuiteFiles("b");
    const auto q = SuiteFiles("q");
    files.insert(files.end(), q.begin(), q.end());
    if (files.empty()) GTEST_SKIP() << "bmpsuite corpus not found under " << SuiteDir();
    const auto ref = PillowDecode(files);
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        TLoad r;
        LoadFile(f, r, true);
        if (r.aborted) continue;
        ASSERT_FALSE(r.bitmap.IsEmpty()) << "success without a picture";
        if (fs::path(f).filename() == "badrle.bmp") continue;
        TOracleImage oracle;
        if (IsRunLength(f))
            oracle = MagickDecode(f);
        else if (ref.count(f))
            oracle = ref.at(f);
        if (!oracle.ok) continue; // the reference refuses it; ours may read it
        const bool alpha = oracle.mode.find('A') != std::string::npos;
        EXPECT_EQ(CompareToOracle(r.bitmap, oracle, alpha), "");
    }
}

namespace {

TRSBitmap ColourPicture(int32_t w, int32_t h, int colors)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Long runs on the left, changing pixels on the right: both RLE paths.
            const int k = x < w / 2 ? (y / 3) % colors : (x * 7 + y) % colors;
            b.SetPixels(x, y, TRGB{uint8_t(k * 53), uint8_t(k * 17 + 3), uint8_t(250 - k * 9)});
        }
    return b;
}

fs::path Scratch()
{
    const fs::path d = fs::temp_directory_path() / ("rs_bmp_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

void WriteFile(const std::string& f, const std::vector<uint8_t>& bytes)
{
    std::ofstream(f, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

// Every version, depth and compression the writer makes opens in the
// reference decoders with the same pixels, and in our reader.
TEST(BMPWrite, EveryVariantOpensWithTheSamePixels)
{
    struct Case {
        std::string name;
        TRSBitmap bitmap;
        int32_t bps, spp;
        uint8_t version, compression;
        bool transparency;
    };
    std::vector<Case> cases;
    for (uint8_t version : {1, 2, 3}) {
        const std::string v = "v" + std::to_string(version);
        cases.push_back({v + "_24", ColourPicture(600, 9, 1000), 8, 3, version, 0, false});
        cases.push_back({v + "_8", ColourPicture(600, 9, 200), 8, 1, version, 0, false});
        cases.push_back({v + "_8rle", ColourPicture(600, 9, 200), 8, 1, version, 1, false});
        cases.push_back({v + "_4", ColourPicture(600, 9, 16), 4, 1, version, 0, false});
        cases.push_back({v + "_4rle", ColourPicture(600, 9, 16), 4, 1, version, 1, false});
        cases.push_back({v + "_1", ColourPicture(600, 9, 2), 1, 1, version, 0, false});
    }
    // 32-bit with alpha (the core header cannot hold it: written with the 40-byte one).
    for (uint8_t version : {1, 2}) {
        TRSBitmap a = ColourPicture(33, 7, 1000);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 33; ++x) a.AlphaChannel()->SetPixelsByte(x, y, uint8_t(x * 7 + y));
        cases.push_back({"v" + std::to_string(version) + "_32", std::move(a), 8, 3, version, 0, true});
    }
    {
        // Gray values to 4-bit RLE map through the 16-level ramp, not raw bytes.
        TRSBitmap g(300, 5, rs8g);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 300; ++x) g.SetPixelsByte(x, y, uint8_t(16 * ((x / 20 + y) % 16)));
        cases.push_back({"gray_4rle", std::move(g), 4, 1, 1, 1, false});
        // Indices above 15 of a palette picture are requantised for 4 bits.
        TRSBitmap p(40, 4, rs8p);
        p.Palette().assign(256, TRGB{});
        for (int i = 0; i < 10; ++i) p.Palette()[size_t(100 + i)] = TRGB{uint8_t(i * 20), uint8_t(200 - i * 7), 9};
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 40; ++x) p.SetPixelsByte(x, y, uint8_t(100 + (x + y) % 10));
        cases.push_back({"pal_4", std::move(p), 4, 1, 1, 0, false});
        // A 1-bit source writes its bits; a gray source with many levels becomes 1-bit.
        TRSBitmap one(70, 3, rs1g);
        for (int32_t x = 0; x < 70; ++x) one.SetPixelsBit(x, 1, x % 3 == 0);
        cases.push_back({"rs1g_1", std::move(one), 1, 1, 1, 0, false});
        cases.push_back({"rs1g_8",
            [] {
                TRSBitmap b(9, 2, rs1g);
                b.SetPixelsBit(3, 1, true);
                return b;
            }(),
            8, 1, 1, 0, false});
    }
    const fs::path dir = Scratch();
    std::vector<std::string> files;
    for (auto& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bps;
        p.SamplesPerPixel = c.spp;
        p.BMP_Version = c.version;
        p.BMP_Compression = c.compression;
        bool aborted = true;
        const auto bytes = Save(c.bitmap, p, c.transparency, &aborted);
        ASSERT_FALSE(aborted) << c.name;
        files.push_back((dir / (c.name + ".bmp")).string());
        WriteFile(files.back(), bytes);
    }
    const auto ref = PillowDecode(files, "im.info.get('compression', 0)");
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& f = files[i];
        // Pillow, except for RLE4 (its decoder garbles runs): ImageMagick, which in
        // turn misreads 64-byte headers; those are checked against Pillow's decode
        // of the uncompressed file of the same picture.
        TOracleImage oracle = ref.at(f);
        if (c.bps == 4 && c.compression == 1) oracle = c.version == 3 ? ref.at(files[i - 1]) : MagickDecode(f);
        ASSERT_TRUE(oracle.ok);
        TRSBitmap expect(c.bitmap);
        if (c.bps == 1 && expect.PixelFormat() != rs1g && c.name != "v1_1" && c.name != "v2_1" && c.name != "v3_1")
            expect.ConvertTo(rs1g);
        const bool alpha = oracle.mode.find('A') != std::string::npos;
        EXPECT_EQ(CompareToOracle(expect, oracle, alpha), "");
        TLoad r;
        LoadFile(f, r, c.transparency);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(CompareToOracle(r.bitmap, oracle, alpha), "");
        if (c.transparency) {
            // Pillow ignores the fourth byte of 32-bit files; our reader keeps it.
            ASSERT_NE(r.bitmap.ExistingAlphaChannel(), nullptr);
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x)
                    ASSERT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(x, y),
                        expect.ExistingAlphaChannel()->PixelsByte(x, y));
        }
        EXPECT_EQ(r.params.BMP_Version, c.version == 2 && c.transparency ? 1 : c.version);
        EXPECT_EQ(r.params.BMP_Compression, c.version == 2 ? 0 : c.compression);
    }
}

// Header fields of the writer: the 256-entry table, the end-of-bitmap pair,
// the resolution, and alpha kept apart from the source.
TEST(BMPWrite, HeaderFieldsAndAlpha)
{
    TRSBitmap b = ColourPicture(20, 4, 300);
    TIOParams p;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BMP_Compression = 1;
    p.SetDpiX(300);
    p.SetDpiY(72);
    const auto bytes = Save(b, p, false);
    auto le32 = [&](size_t o) {
        return uint32_t(bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | uint32_t(bytes[o + 3]) << 24);
    };
    EXPECT_EQ(le32(2), bytes.size()); // file size
    EXPECT_EQ(le32(10), 14u + 40u + 256u * 4u); // pixels after a 256-entry table
    EXPECT_EQ(le32(30), 1u); // RLE8
    EXPECT_EQ(le32(34), bytes.size() - le32(10)); // image size
    EXPECT_EQ(le32(38), 11811u);
    EXPECT_EQ(le32(42), 2835u);
    EXPECT_EQ(le32(46), 256u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    EXPECT_EQ(bytes[bytes.size() - 1], 1);
    EXPECT_EQ(p.ColorMapCount(), 256);
    TLoad r;
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    Load(s, r);
    EXPECT_EQ(r.params.DpiX(), 300);
    EXPECT_EQ(r.params.DpiY(), 72);

    // Alpha: with the switch 32-bit alpha; without, 24-bit over white and the source keeps its plane.
    TRSBitmap a(3, 1, rs24RGB);
    a.SetPixels(0, 0, TRGB{0, 0, 0});
    a.SetPixels(1, 0, TRGB{0, 0, 200});
    a.SetPixels(2, 0, TRGB{10, 20, 30});
    a.AlphaChannel()->SetPixelsByte(0, 0, 0);
    a.AlphaChannel()->SetPixelsByte(1, 0, 128);
    TIOParams q;
    const auto over = Save(a, q, false);
    EXPECT_EQ(over[28], 24);
    ASSERT_NE(a.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(a.ExistingAlphaChannel()->PixelsByte(1, 0), 128);
    EXPECT_EQ(a.Pixels(1, 0), (TRGB{0, 0, 200}));
    TLoad o;
    TRSReadOnlyMemoryStream os(over.data(), int64_t(over.size()));
    Load(os, o, true);
    EXPECT_EQ(o.bitmap.Pixels(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(o.bitmap.ExistingAlphaChannel(), nullptr);
    const auto kept = Save(a, q, true);
    EXPECT_EQ(kept[28], 32);
    TLoad k;
    TRSReadOnlyMemoryStream ks(kept.data(), int64_t(kept.size()));
    Load(ks, k, true);
    ASSERT_NE(k.bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(k.bitmap.ExistingAlphaChannel()->PixelsByte(0, 0), 0);
    EXPECT_EQ(k.bitmap.ExistingAlphaChannel()->PixelsByte(1, 0), 128);
    EXPECT_EQ(k.bitmap.ExistingAlphaChannel()->PixelsByte(2, 0), 255);
    EXPECT_EQ(k.bitmap.Pixels(1, 0), (TRGB{0, 0, 200}));
    // The request's IgnoreAlpha wins over the switch, writing and reading.
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.IgnoreAlpha = true;
    q.BMP_HandleTransparency = true;
    TRSMemoryStream ms;
    BMPWrite(ms, a, q, request);
    ASSERT_FALSE(progress.Aborted());
    EXPECT_EQ(ms.Data()[28], 24);
    TRSReadOnlyMemoryStream again(kept.data(), int64_t(kept.size()));
    TLoad i;
    i.params.BMP_HandleTransparency = true;
    BMPRead(again, i.bitmap, i.params, request);
    ASSERT_FALSE(progress.Aborted());
    EXPECT_EQ(i.bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(i.bitmap.Pixels(1, 0), (TRGB{0, 0, 200}));
}

// A transparent 32-bit file loaded through the dispatch paints the background
// where its alpha is 0, as the same picture does from any other format.
TEST(BMPRead, TransparentPixelsLoadedThroughTheDispatchShowTheBackground)
{
    // Bottom-up 2 x 1, bytes blue, green, red, alpha: red at alpha 0, green opaque.
    const std::vector<uint8_t> pixels = {0, 0, 255, 0, 0, 255, 0, 255};
    const std::string file = (fs::path(TestDir("bmp_alpha")) / "clear.bmp").string();
    WriteFileBytes(file, MakeBMP(40, 2, 1, 32, 0, {}, pixels));
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    io.Params().BMP_HandleTransparency = true;
    ASSERT_TRUE(io.LoadFromFile(file));
    TRSBitmap* alpha = bitmap.ExistingAlphaChannel();
    ASSERT_NE(alpha, nullptr);
    EXPECT_FALSE(alpha->Full());
    EXPECT_EQ(alpha->PixelsByte(0, 0), 0);
    TRSBitmap view(2, 1, rs24RGB);
    view.Fill(RSRGBToColor(0, 0, 255)); // a blue background
    RSRenderToBitmap(bitmap, view, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(view.Pixels(0, 0), (TRGB{255, 0, 0})); // the background, not the raw red
    EXPECT_GE(view.Pixels(1, 0).g, 254); // the blend rounds an opaque sample down by at most 1
    EXPECT_EQ(view.Pixels(1, 0).b, 0);
}

// Bit fields: masks of the 52- and 56-byte headers come from the header, the
// 5-6-5 maxima, masks in another order, and 32-bit alpha rules.
TEST(BMPRead, BitFields)
{
    // 16-bit, 52-byte header, blue-green-red 5-6-5 (blue in the high bits).
    const uint32_t bgr565[4] = {0x001F, 0x07E0, 0xF800, 0};
    const std::vector<uint8_t> px16 = {0xFF, 0xFF, 0x1F, 0x00}; // white, then pure red (low 5 bits)
    TLoad a;
    auto f52 = MakeBMP(52, 2, 1, 16, 3, {}, px16, bgr565);
    TRSReadOnlyMemoryStream s52(f52.data(), int64_t(f52.size()));
    Load(s52, a);
    ASSERT_FALSE(a.aborted);
    EXPECT_EQ(a.params.BMP_Version, 0);
    EXPECT_EQ(a.bitmap.Pixels(0, 0), (TRGB{0xF8, 0xFC, 0xF8}));
    EXPECT_EQ(a.bitmap.Pixels(1, 0), (TRGB{0, 0, 0xF8}));
    // 32-bit, 56-byte header with an alpha mask.
    const uint32_t argb[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::vector<uint8_t> px32 = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
    auto f56 = MakeBMP(56, 2, 1, 32, 3, {}, px32, argb);
    TLoad b;
    TRSReadOnlyMemoryStream s56(f56.data(), int64_t(f56.size()));
    Load(s56, b, true);
    ASSERT_FALSE(b.aborted);
    EXPECT_EQ(b.bitmap.Pixels(0, 0), (TRGB{1, 2, 3}));
    ASSERT_NE(b.bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(b.bitmap.ExistingAlphaChannel()->PixelsByte(0, 0), 0x80);
    // Without the transparency switch alpha is not read.
    TLoad c;
    TRSReadOnlyMemoryStream s56b(f56.data(), int64_t(f56.size()));
    Load(s56b, c, false);
    EXPECT_EQ(c.bitmap.ExistingAlphaChannel(), nullptr);
    // A plain 32-bit file whose fourth bytes are all 0 has no alpha plane.
    auto f0 = MakeBMP(40, 2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    TLoad d;
    TRSReadOnlyMemoryStream s0(f0.data(), int64_t(f0.size()));
    Load(s0, d, true);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(d.bitmap.Pixels(1, 0), (TRGB{4, 5, 6}));
    // Bit fields of a 40-byte header follow it; 5-5-5 by default.
    const std::vector<uint8_t> m565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    auto f40 = MakeBMP(40, 1, 1, 16, 3, m565, {0xFF, 0xFF, 0, 0});
    TLoad e;
    TRSReadOnlyMemoryStream s40(f40.data(), int64_t(f40.size()));
    Load(s40, e);
    EXPECT_EQ(e.bitmap.Pixels(0, 0), (TRGB{0xF8, 0xFC, 0xF8}));
}

// Variants that cannot be decoded fail; they are not blank pictures reported as success.
TEST(BMPRead, UndecodableVariantsFail)
{
    const std::vector<uint8_t> pal2 = {0, 0, 0, 0, 255, 255, 255, 0};
    const std::vector<uint8_t> pixels(64, 0x11);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"1-bit run-length", MakeBMP(40, 8, 2, 1, 1, pal2, pixels)},
        {"JPEG inside", MakeBMP(40, 8, 2, 24, 4, {}, pixels)},
        {"PNG inside", MakeBMP(40, 8, 2, 24, 5, {}, pixels)},
        {"alpha bit fields", MakeBMP(40, 2, 2, 32, 6, std::vector<uint8_t>(16, 0xFF), pixels)},
        {"2-bit", MakeBMP(40, 8, 2, 2, 0, std::vector<uint8_t>(16, 0), pixels)},
        {"depth 0", MakeBMP(40, 8, 2, 0, 0, {}, pixels)},
        {"depth 64", MakeBMP(40, 8, 2, 64, 0, {}, pixels)},
        {"zero width", MakeBMP(40, 0, 2, 24, 0, {}, pixels)},
        {"negative width", MakeBMP(40, -8, 2, 24, 0, {}, pixels)},
        {"truncated pixels", MakeBMP(40, 100, 100, 24, 0, {}, pixels)},
        {"not BM",
            [] {
                auto f = MakeBMP(40, 2, 2, 24, 0, {}, std::vector<uint8_t>(16));
                f[0] = 'X';
                return f;
            }()},
        {"header larger than the file",
            [] {
                auto f = MakeBMP(40, 2, 2, 24, 0, {}, std::vector<uint8_t>(16));
                f[15] = 0x10;
                return f;
            }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoad r;
        TRSReadOnlyMemoryStream s(c.file.data(), int64_t(c.file.size()));
        Load(s, r);
        EXPECT_TRUE(r.aborted);
    }
    // Parameter-only reads of an undecodable variant still give the header.
    TLoad p;
    const auto f = MakeBMP(40, 8, 2, 24, 4, {}, pixels);
    TRSReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    Load(s, p, false, false, true);
    EXPECT_FALSE(p.aborted);
    EXPECT_EQ(p.params.Width(), 8);
    EXPECT_EQ(p.params.BitsPerSample, 8);
}

// Corpus files with properties of their own: the white-black table is kept
// as inverted bits, core headers get the default resolution, and the bare DIB.
TEST(BMPRead, TablesResolutionAndBareDib)
{
    const fs::path g = SuiteDir() / "g";
    if (!fs::is_directory(g)) GTEST_SKIP() << "bmpsuite corpus not found";
    TLoad wb, bw;
    LoadFile((g / "pal1wb.bmp").string(), wb);
    LoadFile((g / "pal1.bmp").string(), bw);
    ASSERT_EQ(wb.bitmap.PixelFormat(), rs1g);
    ASSERT_EQ(bw.bitmap.PixelFormat(), rs1g);
    const auto file = [&] {
        std::ifstream in((g / "pal1wb.bmp").string(), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const uint32_t offset = file[10] | file[11] << 8;
    // The last stored row is the top one; memory holds its bits inverted.
    const size_t rowLen = ((127 + 31) / 32) * 4;
    EXPECT_EQ(wb.bitmap.ScanLine(0)[0], uint8_t(~file[offset + rowLen * 63]));

    // A table of two other colours (or of one) keeps them with the native
    // format too: as a palette, the pixels Pillow shows.
    for (const char* name : {"pal1bg.bmp", "../q/pal1p1.bmp"}) {
        SCOPED_TRACE(name);
        const std::string f = (g / name).string();
        if (!fs::exists(f)) continue;
        TLoad native, plain;
        LoadFile(f, native, false, true);
        LoadFile(f, plain);
        ASSERT_FALSE(native.aborted);
        EXPECT_EQ(native.bitmap.PixelFormat(), rs8p);
        EXPECT_EQ(plain.bitmap.PixelFormat(), rs24RGB);
        EXPECT_EQ(CompareToOracle(native.bitmap, PillowDecodeOne(f), false), "");
        EXPECT_EQ(CompareToOracle(plain.bitmap, PillowDecodeOne(f), false), "");
    }

    TLoad os2;
    LoadFile((g / "pal8os2.bmp").string(), os2);
    EXPECT_EQ(os2.params.BMP_Version, 2);
    EXPECT_EQ(os2.params.DpiX(), RSGlobalSettings().DefaultDpiX());

    TLoad tdn;
    LoadFile((g / "pal8topdown.bmp").string(), tdn, false, true);
    TLoad bup;
    LoadFile((g / "pal8.bmp").string(), bup, false, true);
    ASSERT_EQ(tdn.bitmap.PixelFormat(), rs8p);
    for (int32_t y = 0; y < 64; y += 9) EXPECT_EQ(std::memcmp(tdn.bitmap.ScanLine(y), bup.bitmap.ScanLine(y), 127), 0);

    // The same data without the file header, read from the information header.
    std::ifstream in((g / "rgb24.bmp").string(), std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> dib(all.begin() + 14, all.end());
    TRSReadOnlyMemoryStream s(dib.data(), int64_t(dib.size()));
    TLoad bare;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.IgnoreAlpha = true;
    request.NoFileHeader = true;
    BMPRead(s, bare.bitmap, bare.params, request);
    ASSERT_FALSE(progress.Aborted());
    TLoad full;
    LoadFile((g / "rgb24.bmp").string(), full);
    for (int32_t y = 0; y < 64; y += 7)
        EXPECT_EQ(std::memcmp(bare.bitmap.ScanLine(y), full.bitmap.ScanLine(y), 127 * 3), 0);
}

// Round trips through the rastrum command: BMP -> PNG -> BMP keeps the pixels.
TEST(BMPConvert, RoundTripThroughTheCommand)
{
    const fs::path g = SuiteDir() / "g";
    if (!fs::is_directory(g)) GTEST_SKIP() << "bmpsuite corpus not found";
    const std::string tool = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
    const fs::path dir = Scratch();
    std::vector<std::string> outs;
    for (const char* name : {"rgb24.bmp", "pal8.bmp", "pal4rle.bmp", "rgb32bf.bmp"}) {
        const std::string png = (dir / (std::string(name) + ".png")).string();
        const std::string back = (dir / (std::string(name) + ".back.bmp")).string();
        ASSERT_TRUE(
            RunCommand(ShellQuote(tool) + " convert " + ShellQuote((g / name).string()) + " " + ShellQuote(png)).Ok());
        ASSERT_TRUE(RunCommand(ShellQuote(tool) + " convert " + ShellQuote(png) + " " + ShellQuote(back)).Ok());
        TLoad orig, png1, bmp2;
        LoadFile((g / name).string(), orig);
        LoadFile(back, bmp2);
        ASSERT_FALSE(bmp2.aborted) << name;
        for (int32_t y = 0; y < orig.bitmap.Height(); ++y)
            for (int32_t x = 0; x < orig.bitmap.Width(); ++x)
                ASSERT_EQ(orig.bitmap.Pixels(x, y), bmp2.bitmap.Pixels(x, y)) << name << " " << x << "," << y;
        outs.push_back(png);
    }
    // The PNGs are what Pillow reads too.
    const auto ref = PillowDecode(outs);
    for (const auto& png : outs) EXPECT_TRUE(ref.at(png).ok) << png;
}
