#include "codecs/bmpfilt.h"
#include "core/rsbitmap.h"
#include "core/rsioparams.h"
#include "core/rssettings.h"
#include "core/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsformats.h"
#include "io/rsioprogress.h"
#include "test_bmp_oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path SuiteDir() { return fs::path(RASTRUM_CORPUS_DIR) / "bmpsuite"; }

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
    r.params.BMP_HandleTransparency = handleTransparency;
    r.params.IsNativePixelFormat = native;
    BMPReadStream(s, r.bitmap, 0, !handleTransparency, nullptr, false, paramsOnly, progress, r.params);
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
    BMPWriteStream(ms, b, p, handleTransparency, progress);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// A hand-built file: 14-byte header, info header of headerSize bytes (fields of
// the 40-byte layout, masks at 40..55), extra bytes, then pixels.
std::vector<uint8_t> MakeBMP(int32_t headerSize, int32_t w, int32_t h, int bpp, uint32_t compression,
                             const std::vector<uint8_t>& between, const std::vector<uint8_t>& pixels,
                             const uint32_t* masks = nullptr)
{
    TRSMemoryStream ms;
    const uint32_t offset = uint32_t(14 + headerSize + between.size());
    ms.WriteU16(0x4D42);
    ms.WriteU32(uint32_t(offset + pixels.size()));
    ms.WriteU32(0);
    ms.WriteU32(offset);
    std::vector<uint8_t> ih(size_t(headerSize), 0);
    auto put32 = [&](size_t o, uint32_t v) { for (int i = 0; i < 4; ++i) ih[o + i] = uint8_t(v >> (8 * i)); };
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

}  // namespace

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

// ImageMagick's decode (RGB, alpha 255) of a file, for the run-length files
// where Pillow's decoder is wrong (it misreads RLE4 runs and delta moves).
TOracleImage MagickDecode(const std::string& file)
{
    TOracleImage im;
    const std::string size = RunPythonScript(
        "import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)\n", {file});
    std::istringstream(size) >> im.width >> im.height;
    const std::string cmd = "/usr/bin/convert '" + file + "' -alpha off -depth 8 -type truecolor rgb:- 2>/dev/null";
    std::string rgb;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) rgb.append(buf, n);
        pclose(f);
    }
    if (im.width <= 0 || rgb.size() != size_t(im.width) * size_t(im.height) * 3) return im;
    im.rgba.resize(size_t(im.width) * size_t(im.height) * 4);
    for (size_t i = 0; i * 3 < rgb.size(); ++i) {
        im.rgba[4 * i] = uint8_t(rgb[3 * i]);
        im.rgba[4 * i + 1] = uint8_t(rgb[3 * i + 1]);
        im.rgba[4 * i + 2] = uint8_t(rgb[3 * i + 2]);
        im.rgba[4 * i + 3] = 255;
    }
    im.ok = true;
    return im;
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
        if (IsRunLength(f)) oracle = MagickDecode(f);
        else if (ref.count(f)) oracle = ref.at(f);
        if (!oracle.ok) continue;   // the reference refuses it; ours may read it
        const bool alpha = oracle.mode.find('A') != std::string::npos;
        EXPECT_EQ(CompareToOracle(r.bitmap, oracle, alpha), "");
    }
}
