#include "codecs/pnm/pnm.h"
#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "support/codeclimits.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct TRead {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

TRead Read(const std::string& bytes, bool native = false, bool paramsOnly = false)
{
    TRead r;
    TRSReadOnlyMemoryStream s(bytes.data(), bytes.size());
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    request.ParamsOnly = paramsOnly;
    PXMRead(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
    return r;
}

TRead ReadFile(const std::string& file, bool native = false)
{
    const std::vector<uint8_t> b = ReadFileBytes(file);
    return Read(std::string(b.begin(), b.end()), native);
}

std::string Write(TRSBitmap& b, TIOParams& p, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    PXMWrite(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    const std::vector<uint8_t> d = ms.TakeData();
    return std::string(d.begin(), d.end());
}

// An independent reading of P1-P6 with the scaling this codec promises:
// every sample v of maximum M as trunc(v * 255 / M) (clamped to M first) and
// as trunc(v * 65535 / M). Prints per file: name width height, the 8-bit RGB
// samples in hex and the 16-bit ones in hex.
const char* kTruncReader = R"PY(
import sys
def read(d):
    i = 0
    def skip():
        nonlocal i
        while i < len(d):
            if d[i:i+1] == b'#':
                while i < len(d) and d[i] not in b'\r\n': i += 1
            elif d[i:i+1].isalnum(): break
            else: i += 1
    def token():
        nonlocal i
        skip(); s = i
        while i < len(d) and d[i:i+1].isalnum(): i += 1
        return d[s:i]
    magic = token(); w = int(token()); h = int(token())
    m = 1 if magic in (b'P1', b'P4') else int(token())
    n = 3 if magic in (b'P3', b'P6') else 1
    vals = []
    if magic == b'P1':
        while len(vals) < w * h:
            skip(); vals.append(0 if d[i:i+1] == b'1' else 1); i += 1
    elif magic in (b'P2', b'P3'):
        vals = [int(token()) for _ in range(w * h * n)]
    else:
        i += 1
        if magic == b'P4':
            rb = (w + 7) // 8
            for y in range(h):
                for x in range(w):
                    vals.append(0 if d[i + y * rb + x // 8] & (0x80 >> (x % 8)) else 1)
        elif m < 256:
            vals = list(d[i:i + w * h * n])
        else:
            vals = [d[i + 2 * k] * 256 + d[i + 2 * k + 1] for k in range(w * h * n)]
    vals = [min(v, m) for v in vals]
    if n == 1: vals = [v for v in vals for _ in range(3)]
    return w, h, bytes(v * 255 // m for v in vals).hex(), ''.join('%04x' % (v * 65535 // m) for v in vals)
for f in sys.argv[1:]:
    w, h, a, b = read(open(f, 'rb').read())
    print(f, w, h, a, b)
)PY";

struct TExpected {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // 8-bit samples, red green blue
    std::vector<uint16_t> wide; // 16-bit samples
};

std::map<std::string, TExpected> TruncRead(const std::vector<std::string>& files)
{
    std::map<std::string, TExpected> out;
    std::istringstream in(RunPythonScript(kTruncReader, files));
    std::string name, a, b;
    TExpected e;
    while (in >> name >> e.width >> e.height >> a >> b) {
        e.rgb.clear();
        e.wide.clear();
        for (size_t i = 0; i + 1 < a.size(); i += 2) e.rgb.push_back(uint8_t(std::stoi(a.substr(i, 2), nullptr, 16)));
        for (size_t i = 0; i + 3 < b.size(); i += 4) e.wide.push_back(uint16_t(std::stoi(b.substr(i, 4), nullptr, 16)));
        out[name] = e;
    }
    return out;
}

// The first sample where an rs1g / rs24RGB picture differs from the 8-bit
// expectation, "" when none does.
std::string Differs8(TRSBitmap& b, const TExpected& e)
{
    if (b.Width() != e.width || b.Height() != e.height) return "size";
    for (int32_t y = 0; y < e.height; ++y)
        for (int32_t x = 0; x < e.width; ++x) {
            const TRGB c = b.Pixels(x, y);
            const uint8_t* p = &e.rgb[3 * (size_t(y) * size_t(e.width) + size_t(x))];
            if (c.r != p[0] || c.g != p[1] || c.b != p[2])
                return "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(c.r) + " vs " +
                    std::to_string(p[0]);
        }
    return "";
}

// The same for the words of an rs16g or rsRGB48 picture.
std::string Differs16(TRSBitmap& b, const TExpected& e)
{
    if (b.Width() != e.width || b.Height() != e.height) return "size";
    const bool rgb = b.PixelFormat() == rsRGB48;
    for (int32_t y = 0; y < e.height; ++y)
        for (int32_t x = 0; x < e.width; ++x)
            for (int32_t c = 0; c < (rgb ? 3 : 1); ++c) {
                const uint16_t v = RSGetLE16(b.ScanLine(y) + (rgb ? 6 * x + 2 * c : 2 * x));
                const uint16_t want = e.wide[3 * (size_t(y) * size_t(e.width) + size_t(x)) + size_t(c)];
                if (v != want)
                    return "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(v) + " vs " +
                        std::to_string(want);
            }
    return "";
}

std::vector<std::string> CorpusMaps()
{
    std::vector<std::string> files;
    const std::string dir = CorpusPath("misc");
    if (dir.empty()) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string x = e.path().extension().string();
        if (x == ".pbm" || x == ".pgm" || x == ".ppm") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Read as 8 bits: equal to the truncating reading, and within one step of
// Pillow (which rounds where the maximum is not 255). 16-bit files read with
// the native format: equal to the truncating reading.
void CheckFiles(const std::vector<std::string>& files)
{
    const auto trunc = TruncRead(files);
    const auto pillow = PillowDecode(files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(trunc.count(f));
        TRead r = ReadFile(f);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(Differs8(r.bitmap, trunc.at(f)), "");
        const TOracleImage& p = pillow.at(f);
        ASSERT_TRUE(p.ok);
        // Pillow's 16-bit gray ("I") cannot be converted to RGB without clipping.
        if (p.mode != "I") {
            EXPECT_EQ(CompareToOracleWithin(r.bitmap, p, false, 1), "");
        }
        if (r.params.BitsPerSample == 16) {
            TRead n = ReadFile(f, true);
            ASSERT_FALSE(n.aborted);
            EXPECT_EQ(n.bitmap.PixelFormat(), r.params.SamplesPerPixel == 1 ? rs16g : rsRGB48);
            EXPECT_EQ(Differs16(n.bitmap, trunc.at(f)), "");
        }
    }
}

} // namespace

// The PBM, PGM and PPM files of the corpus: raw and plain, 1, 8 and 16 bits.
TEST(PXMCorpus, EveryFileMatchesTheOracles)
{
    const std::vector<std::string> files = CorpusMaps();
    if (files.empty()) GTEST_SKIP() << "corpus not found";
    CheckFiles(files);
    // The 16-bit files hold maximum 65535, so Pillow's values are ours exactly.
    const std::string hopper = CorpusPath("misc/hopper_16bit.pgm");
    TRead n = ReadFile(hopper, true);
    const std::string words = RunPythonScript("import sys\nfrom PIL import Image\nimport numpy as np\n"
                                              "print(','.join(str(v) for v in np.array(Image.open(sys.argv[1])).flat))",
        {hopper});
    std::istringstream in(words);
    std::string v;
    for (int32_t i = 0; std::getline(in, v, ','); ++i) {
        ASSERT_EQ(n.bitmap.PixelsWord(i % 128, i / 128), std::stoi(v)) << i;
    }
}

// What netpbm, Pillow and ImageMagick write: raw and plain, maximum values
// 1, 15, 100, 255, 1023 and 65535, gray and colour.
TEST(PXMMatrix, FilesOfOtherWritersMatchTheOracles)
{
    const std::string dir = TestDir("pnm_matrix");
    const TRunResult made = RunPython(R"PY(
import sys, subprocess, numpy as np
from PIL import Image
d = sys.argv[1]
W, H = 37, 23
y, x = np.mgrid[0:H, 0:W]
rgb = np.dstack([(x * 7) % 256, (y * 11) % 256, (x * y) % 256]).astype(np.uint8)
im = Image.fromarray(rgb, 'RGB')
im.save(d + '/src.ppm')
def sh(cmd, out):
    with open(d + '/' + out, 'wb') as f:
        subprocess.check_call(cmd, shell=True, stdout=f, cwd=d)
sh('ppmtopgm src.ppm', 'gray.pgm')
sh('pamditherbw gray.pgm | pamtopnm', 'bits.pbm')
for m in [1, 15, 100, 1023, 65535]:
    sh('pamdepth %d src.ppm' % m, 'c%d.ppm' % m)
    sh('pamdepth %d gray.pgm' % m, 'g%d.pgm' % m)
for f in ['src.ppm', 'gray.pgm', 'bits.pbm', 'c15.ppm', 'g100.pgm', 'c1023.ppm', 'g65535.pgm']:
    sh('pnmtoplainpnm ' + f, 'plain_' + f)
im.convert('L').save(d + '/pil_L.pgm')
im.convert('1').save(d + '/pil_1.pbm')
Image.fromarray((np.array(im.convert('L')).astype(np.int32) * 200), 'I').save(d + '/pil_I.pgm')
for args, out in [('-compress none', 'im_plain.ppm'), ('-depth 16', 'im16.ppm'), ('-colorspace gray -depth 16', 'im16.pgm'),
                  ('-monochrome -compress none', 'im_plain.pbm')]:
    subprocess.check_call('convert src.ppm %s %s' % (args, out), shell=True, cwd=d)
)PY",
        {dir});
    ASSERT_TRUE(made.Ok());
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 27u);
    CheckFiles(files);
}

// The scaling rules, one file each.
TEST(PXMRead, SamplesScaleFromTheMaximum)
{
    {
        // Plain gray with maximum 15: 15 is white, 8 is 136.
        TRead r = Read("P2 3 1 15\n15 8 0\n");
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), rs24RGB);
        EXPECT_EQ(r.bitmap.Pixels(0, 0), (TRGB{255, 255, 255}));
        EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{136, 136, 136}));
        EXPECT_EQ(r.params.BitsPerSample, 8);
        EXPECT_EQ(r.params.SamplesPerPixel, 1);
    }
    {
        // Raw gray with maximum 1023: 16 bits; native rs16g with 1023 as 65535.
        const std::string f = std::string("P5 2 1 1023\n") + std::string("\x03\xff\x01\xff", 4);
        TRead n = Read(f, true);
        ASSERT_FALSE(n.aborted);
        EXPECT_EQ(n.params.BitsPerSample, 16);
        EXPECT_EQ(n.bitmap.PixelFormat(), rs16g);
        EXPECT_EQ(n.bitmap.PixelsWord(0, 0), 65535);
        EXPECT_EQ(n.bitmap.PixelsWord(1, 0), 511 * 65535 / 1023);
        TRead r = Read(f);
        EXPECT_EQ(r.bitmap.PixelFormat(), rs24RGB);
        EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{127, 127, 127}));
    }
    {
        // Raw colour with maximum 100 is scaled like every other variant.
        TRead r = Read(std::string("P6 2 1 100\n") + std::string("\x64\x32\x00\x01\x63\x0a", 6));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Pixels(0, 0), (TRGB{0, 127, 255})); // blue, green, red
        EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{25, 252, 2}));
    }
    {
        // 16-bit colour: native rsRGB48 scaled to 65535, else 8 bits scaled (not the high byte).
        const std::string f = std::string("P6 1 1 1023\n") + std::string("\x03\xff\x02\x00\x00\x10", 6);
        TRead n = Read(f, true);
        ASSERT_EQ(n.bitmap.PixelFormat(), rsRGB48);
        const uint8_t* p = n.bitmap.ScanLine(0);
        EXPECT_EQ(RSGetLE16(p), 65535);
        EXPECT_EQ(RSGetLE16(p + 2), 512 * 65535 / 1023);
        EXPECT_EQ(RSGetLE16(p + 4), 16 * 65535 / 1023);
        TRead r = Read(f);
        EXPECT_EQ(r.bitmap.Pixels(0, 0), (TRGB{3, 127, 255}));
    }
    {
        // Values above the maximum are clamped to it.
        TRead r = Read(std::string("P5 2 1 10\n") + std::string("\x14\x05", 2));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Pixels(0, 0).r, 255);
        EXPECT_EQ(r.bitmap.Pixels(1, 0).r, 127);
        EXPECT_EQ(Read("P3 1 1 15\n99 15 0\n").bitmap.Pixels(0, 0), (TRGB{0, 255, 255}));
    }
    {
        // Bitmaps: 1 is black, 0 white, plain digits need no spaces.
        TRead r = Read("P1\n5 2\n10110\n0 1 0 0 1");
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), rs1g);
        const bool row0[5] = {false, true, false, false, true};
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(r.bitmap.PixelsBit(x, 0), row0[x]);
        EXPECT_EQ(r.bitmap.PixelsBit(1, 1), false);
        TRead p4 = Read(std::string("P4 10 1\n") + std::string("\xA0\x40", 2));
        EXPECT_EQ(p4.bitmap.PixelsBit(0, 0), false);
        EXPECT_EQ(p4.bitmap.PixelsBit(1, 0), true);
        EXPECT_EQ(p4.bitmap.PixelsBit(9, 0), false);
    }
}

// Comments may stand between any header tokens and close to them; they are
// kept in order without their "#" and trimmed. One whitespace byte ends the
// header, so raw samples that look like whitespace are samples.
TEST(PXMRead, HeaderCommentsAndTheByteAfterIt)
{
    TRead r = Read(std::string("P5# first\n#second  \n3#third\n 1\n# fourth\n255\n") + std::string(" \n\t", 3));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.PXM_Comments, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(r.bitmap.Pixels(0, 0).r, 32);
    EXPECT_EQ(r.bitmap.Pixels(1, 0).r, 10);
    EXPECT_EQ(r.bitmap.Pixels(2, 0).r, 9);
    EXPECT_EQ(r.params.Width(), 3);
    EXPECT_EQ(r.params.Height(), 1);
    // Comments in a plain raster are skipped, not read as samples.
    TRead p = Read("P2 2 1 9\n3 # 7 7\n5\n");
    ASSERT_FALSE(p.aborted);
    EXPECT_EQ(p.bitmap.Pixels(1, 0).r, 5 * 255 / 9);
    TRead b = Read("P1 3 1\n1 # 0 0\n0 1\n");
    EXPECT_EQ(b.bitmap.PixelsBit(1, 0), true);
    // The header alone: the target is left as it is.
    TRead h = Read("P6 4 2 255\n", false, true);
    EXPECT_FALSE(h.aborted);
    EXPECT_TRUE(h.bitmap.IsEmpty());
    EXPECT_EQ(h.params.SamplesPerPixel, 3);
    EXPECT_EQ(h.params.ColorMapCount(), 0);
    EXPECT_EQ(h.params.ImageCount(), 1);
}

// Bad headers and short or broken rasters fail; what was read before the
// data ran out stays, the rest is black.
TEST(PXMRead, BrokenFilesFail)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"maximum 0", std::string("P5 2 1 0\n") + std::string(2, '\0')},
        {"maximum 65536", std::string("P5 2 1 65536\n") + std::string(4, '\0')},
        {"magic P7", "P7 2 1 255\n.."},
        {"magic P61", "P61 1 255\n..."},
        {"no width", "P5\n"},
        {"width 0", "P5 0 1 255\n"},
        {"width not a number", "P5 2x 1 255\n.."},
        {"width beyond 32 bits", "P5 4294967297 1 255\n.."},
        {"maximum not a number", "P2 1 1 abc\n1"},
        {"raw rows cut short", std::string("P6 2 2 255\n") + std::string(11, 'a')},
        {"16-bit rows cut short", std::string("P5 2 1 1000\n") + std::string(3, 'a')},
        {"plain raster ends early", "P2 2 2 255\n1 2 3"},
        {"plain sample not a number", "P3 1 1 255\n1 2x 3"},
        {"plain bits end early", "P1 3 2\n101 1"},
        {"huge sides, tiny data", "P5 2000000000 2000000000 255\nxx"},
        {"huge plain bitmap", "P1 100000 100000\n0101"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Read(bytes).aborted);
    }
    TRead r = Read("P2 2 3 255\n1 2 3 4 5");
    ASSERT_TRUE(r.aborted);
    ASSERT_FALSE(r.bitmap.IsEmpty());
    EXPECT_EQ(r.bitmap.Pixels(1, 1).r, 4);
    EXPECT_EQ(r.bitmap.Pixels(0, 2).r, 0);
}

// The pixel limit of the settings bounds what a header may ask for.
TEST(PXMRead, PixelLimitFromTheSettings)
{
    const std::string f = "P5 100 100 255\n" + std::string(10000, 'x');
    {
        TMaxDecodePixelsScope limit(9999);
        EXPECT_TRUE(Read(f).aborted);
    }
    EXPECT_FALSE(Read(f).aborted);
}

// The header's token reader: runs of letters and digits, and comments.
TEST(PXMRead, TokenReader)
{
    const std::string text = "P6\t#  a comment \r\n12abc,,#\n\n 7";
    TRSReadOnlyMemoryStream s(text.data(), text.size());
    TRSChunkReader in(s);
    std::vector<std::string> tokens;
    for (std::string t; !(t = PXMNextToken(in)).empty();) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"P6", "#a comment", "12abc", "#", "7"}));
}

namespace {

TRSBitmap Colours(int32_t w, int32_t h)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixels(x, y, TRGB{uint8_t(x * 9), uint8_t(y * 31 + x), uint8_t(x * y)});
    return b;
}

TRSBitmap Converted(const TRSBitmap& b, TRSPixelFormat f)
{
    TRSBitmap c(b);
    c.ConvertTo(f);
    return c;
}

// The samples of a portable map as netpbm reads them: "P3"/"P2"/"P1" text of
// pamtopnm -plain, as numbers after the header.
std::vector<uint32_t> NetpbmSamples(const std::string& file, std::string* header)
{
    std::istringstream in(Shell("pnmtoplainpnm " + ShellQuote(file) + " 2>/dev/null"));
    std::string magic;
    int64_t w = 0, h = 0, m = 1;
    in >> magic >> w >> h;
    if (magic != "P1") in >> m;
    *header = magic + " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(m);
    std::vector<uint32_t> v;
    if (magic == "P1") {
        for (char c; in >> c;) v.push_back(c == '1' ? 1 : 0);
    } else {
        for (uint32_t s; in >> s;) v.push_back(s);
    }
    return v;
}

} // namespace

// Each source kind meets its case: the magic and maximum written, and the
// samples netpbm reads from the file; Pillow and ImageMagick open it too.
TEST(PXMWrite, EveryCaseOpensInTheOtherTools)
{
    TRSBitmap colours = Colours(19, 5);
    TRSBitmap words(19, 5, rs16g);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 19; ++x) words.SetPixelsWord(x, y, uint16_t(x * 3000 + y * 7));
    TRSBitmap rgb48(19, 5, rsRGB48);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 19; ++x) {
            uint8_t* p = rgb48.ScanLine(y) + 6 * x;
            RSPutLE16(p, uint16_t(x * 3001));
            RSPutLE16(p + 2, uint16_t(y * 9000 + 1));
            RSPutLE16(p + 4, uint16_t(65535 - x));
        }
    TRSBitmap palette(19, 5, rs8p);
    palette.Palette().assign(256, TRGB{});
    for (int i = 0; i < 5; ++i) palette.Palette()[size_t(i)] = TRGB{uint8_t(i * 50), 7, uint8_t(200 - i)};
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 19; ++x) palette.SetPixelsByte(x, y, uint8_t((x + y) % 5));
    TRSBitmap withAlpha = Converted(colours, rs32RGB);
    struct TCase {
        const char* name;
        TRSBitmap* source;
        int32_t bits, samples;
        const char* header;
    };
    TRSBitmap bits = Converted(colours, rs1g);
    TRSBitmap gray = Converted(colours, rs8g);
    const std::vector<TCase> cases = {
        {"rs1g", &bits, 8, 3, "P1 19 5 1"},
        {"rgb_as_bits", &colours, 1, 1, "P1 19 5 1"},
        {"rgb_as_gray", &colours, 8, 1, "P2 19 5 255"},
        {"gray", &gray, 8, 1, "P2 19 5 255"},
        {"gray_as_colour", &gray, 8, 3, "P3 19 5 255"},
        {"rs16g", &words, 16, 1, "P2 19 5 65535"},
        {"rgb_as_16", &colours, 16, 3, "P3 19 5 65535"},
        {"rgb48", &rgb48, 8, 3, "P3 19 5 65535"},
        {"rgb", &colours, 8, 3, "P3 19 5 255"},
        {"rs32RGB", &withAlpha, 8, 4, "P3 19 5 255"},
        {"palette", &palette, 8, 3, "P3 19 5 255"},
    };
    const std::string dir = TestDir("pnm_write");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        bool aborted = true;
        const std::string bytes = Write(*c.source, p, &aborted);
        ASSERT_FALSE(aborted);
        const std::string f = dir + "/" + c.name + ".pnm";
        WriteFileText(f, bytes);
        std::string header;
        const std::vector<uint32_t> v = NetpbmSamples(f, &header);
        EXPECT_EQ(header, c.header);
        const bool one = header[1] != '3';
        const std::string kind = c.name;
        TRSBitmap& s = *c.source;
        ASSERT_EQ(v.size(), size_t(19 * 5 * (one ? 1 : 3)));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 19; ++x) {
                const size_t i = size_t(y * 19 + x) * (one ? 1 : 3);
                const TRGB colour = s.Pixels(x, y);
                if (header[1] == '1') {
                    ASSERT_EQ(v[i], bits.PixelsBit(x, y) ? 0u : 1u);
                } else if (kind == "rs16g") {
                    ASSERT_EQ(v[i], words.PixelsWord(x, y));
                } else if (kind == "rgb48") {
                    const uint8_t* q = rgb48.ScanLine(y) + 6 * x;
                    ASSERT_EQ(v[i], RSGetLE16(q));
                    ASSERT_EQ(v[i + 1], RSGetLE16(q + 2));
                    ASSERT_EQ(v[i + 2], RSGetLE16(q + 4));
                } else if (one) {
                    ASSERT_EQ(v[i], kind == "gray" ? gray.PixelsByte(x, y) : RSGray(colour));
                } else {
                    const uint32_t k = kind == "rgb_as_16" ? 257 : 1;
                    ASSERT_EQ(v[i], colour.r * k);
                    ASSERT_EQ(v[i + 1], colour.g * k);
                    ASSERT_EQ(v[i + 2], colour.b * k);
                }
            }
        if (std::string(c.header).find("65535") == std::string::npos) {
            TRead back = Read(bytes);
            EXPECT_EQ(CompareToOracle(back.bitmap, PillowDecodeOne(f), false), "");
            EXPECT_EQ(CompareToOracle(back.bitmap, MagickDecode(f), false), "");
        } else {
            // 16-bit files: the others read them at 8 bits, rounding each word.
            EXPECT_EQ(CompareToOracleWithin(s, MagickDecode(f), false, 1), "");
            if (!one) {
                EXPECT_EQ(CompareToOracleWithin(s, PillowDecodeOne(f), false, 1), "");
            }
        }
        EXPECT_TRUE(RunCommand("pamfile " + ShellQuote(f) + " >/dev/null 2>&1").Ok());
    }
}

// Comments follow the magic, one "# " line each; a comment holding line
// breaks becomes several lines, so the header stays intact.
TEST(PXMWrite, CommentsGoBackIntoTheHeader)
{
    TRSBitmap b = Colours(3, 2);
    TIOParams p;
    p.PXM_Comments = {"made here", "two\nlines", "cr\r\nlf", "caf\xc3\xa9"};
    const std::string bytes = Write(b, p);
    const std::string header = "P6 \n# made here\n\n# two\n\n# lines\n\n# cr\n\n# lf\n\n# caf\xe9\n3 2 255\n";
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    TRead r = Read(bytes);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(
        r.params.PXM_Comments, (std::vector<std::string>{"made here", "two", "lines", "cr", "lf", "caf\xc3\xa9"}));
    EXPECT_EQ(r.bitmap.Pixels(2, 1), b.Pixels(2, 1));
    const std::string f = TestDir("pnm_comments") + "/c.ppm";
    WriteFileText(f, bytes);
    EXPECT_TRUE(RunCommand("pamfile " + ShellQuote(f) + " >/dev/null 2>&1").Ok());
    EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(f), false), "");
}

// A raw bitmap of netpbm, read and written again, keeps every byte.
TEST(PXMWrite, RawBitmapRoundTripsByteForByte)
{
    const std::string f = TestDir("pnm_pbm") + "/b.pbm";
    ASSERT_TRUE(RunCommand("pbmmake -gray 21 6 > " + ShellQuote(f)).Ok());
    const std::vector<uint8_t> original = ReadFileBytes(f);
    TRead r = ReadFile(f);
    ASSERT_FALSE(r.aborted);
    const std::string again = Write(r.bitmap, r.params);
    // netpbm writes "P4\n21 6\n", this writer "P4 21 6\n": the rows are the same bytes.
    EXPECT_EQ(again.substr(0, 8), "P4 21 6\n");
    EXPECT_EQ(again.substr(8), std::string(original.begin() + 8, original.end()));
}

// A short write and an empty source fail; saving a 16-bit gray picture
// through the dispatch keeps its words.
TEST(PXMWrite, FailuresAndTheDispatch)
{
    TRSBitmap b = Colours(50, 50);
    TIOParams p;
    const int64_t whole = int64_t(Write(b, p).size());
    for (int64_t limit : {int64_t(3), whole - 1}) {
        TShortStream s(limit);
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        PXMWrite(s, b, p, request);
        EXPECT_TRUE(progress.Aborted()) << limit;
    }
    TRSBitmap empty;
    bool aborted = false;
    Write(empty, p, &aborted);
    EXPECT_TRUE(aborted);

    TRSBitmap words(30, 4, rs16g);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 30; ++x) words.SetPixelsWord(x, y, uint16_t(x * 2000 + y));
    const std::string f = TestDir("pnm_dispatch") + "/w.pgm";
    TRastrumIO io;
    io.SetAttachedBitmap(&words);
    io.SaveToFile(f);
    ASSERT_FALSE(io.Aborting());
    TRastrumIO back;
    back.SetNativePixelFormat(true);
    ASSERT_TRUE(back.LoadFromFile(f));
    ASSERT_EQ(back.Bitmap()->PixelFormat(), rs16g);
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(back.Bitmap()->PixelsWord(x, 3), x * 2000 + 3);
}
