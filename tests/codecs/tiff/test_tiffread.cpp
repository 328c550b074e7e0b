// The TIFF reader against Pillow, tiff2rgba and hand-built files: every
// compression, layout and sample kind, the tag rules, pages and damaged data.
#include "tiffhelpers.h"

#include "codecs/tiff/tiff.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Sources made with Pillow and numpy: an RGB picture with gradients and
// noise, gray, bilevel, RGBA with an alpha ramp, float gray; hand-made
// YCbCr files of several subsamplings with the RGB they stand for; two
// old-style JPEG files (the whole JPEG in the interchange stream, and tables
// there with the scan in the strip).
const char* kSources = R"PY(
import sys, io, struct, zlib, numpy as np
from PIL import Image
d = sys.argv[1]
h, w = 61, 97
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(7)
noise = rng.integers(0, 40, (h, w))
r = (x * 255 // (w - 1)).astype(np.uint8)
g = ((y * 255 // (h - 1) + noise) % 256).astype(np.uint8)
b = (((x + y) * 3) % 256).astype(np.uint8)
rgb = np.dstack([r, g, b])
Image.fromarray(rgb, 'RGB').save(d + '/src_rgb.tif')
Image.fromarray(((x * y + noise) % 256).astype(np.uint8), 'L').save(d + '/src_gray.tif')
Image.fromarray(((x // 3 + y // 5) % 2 * 255).astype(np.uint8), 'L').convert('1').save(d + '/src_bw.tif')
a = ((x * 255 // (w - 1) + y) % 256).astype(np.uint8)
Image.fromarray(np.dstack([rgb, a]), 'RGBA').save(d + '/src_rgba.tif')
Image.fromarray(((x / w) + (y / h) * 0.5 - 0.2).astype(np.float32), 'F').save(d + '/src_float.tif')
smooth = np.dstack([r, (y * 255 // (h - 1)).astype(np.uint8), ((x + y) * 255 // (w + h)).astype(np.uint8)])
Image.fromarray(smooth, 'RGB').save(d + '/src_smooth.png')

def tiff(name, entries, data):
    # entries: (tag, type, values); SHORT 3, LONG 4
    entries = sorted(entries)
    pad = lambda s: s + (b'\0' if len(s) % 2 else b'')
    ifd = 8 + len(pad(data))
    base = ifd + 2 + 12 * len(entries) + 4
    body, extra = struct.pack('<H', len(entries)), b''
    for tag, typ, vals in entries:
        fmt = {3: 'H', 4: 'I'}[typ]
        raw = struct.pack('<%d%s' % (len(vals), fmt), *vals)
        if len(raw) <= 4:
            body += struct.pack('<HHI', tag, typ, len(vals)) + raw.ljust(4, b'\0')
        else:
            body += struct.pack('<HHII', tag, typ, len(vals), base + len(extra))
            extra += pad(raw)
    open(d + '/' + name, 'wb').write(b'II*\0' + struct.pack('<I', ifd) + pad(data) + body + struct.pack('<I', 0) + extra)

# YCbCr blocks of h x v luma samples and one Cb, Cr pair, and the RGB the
# TIFF 6.0 rules give for them.
f = smooth.astype(float)
Y = 0.299 * f[..., 0] + 0.587 * f[..., 1] + 0.114 * f[..., 2]
Cb = (f[..., 2] - Y) / 1.772 + 128
Cr = (f[..., 0] - Y) / 1.402 + 128
for hs, vs in [(1, 1), (2, 1), (2, 2), (4, 2), (4, 4), (1, 2)]:
    bw, bh = (w + hs - 1) // hs, (h + vs - 1) // vs
    out = bytearray()
    exp = np.zeros((h, w, 3))
    q = lambda v: int(min(max(round(v), 0), 255))
    for by in range(bh):
        for bx in range(bw):
            ys = [(min(by * vs + j, h - 1), min(bx * hs + i, w - 1)) for j in range(vs) for i in range(hs)]
            luma = [q(Y[p]) for p in ys]
            cb = q(np.mean([Cb[p] for p in ys])); cr = q(np.mean([Cr[p] for p in ys]))
            out += bytes(luma) + bytes([cb, cr])
            for k, (j, i) in enumerate([(j, i) for j in range(vs) for i in range(hs)]):
                yy, xx = by * vs + j, bx * hs + i
                if yy < h and xx < w:
                    L = luma[k]
                    R = L + 1.402 * (cr - 128); B = L + 1.772 * (cb - 128)
                    G = (L - 0.114 * B - 0.299 * R) / 0.587
                    exp[yy, xx] = [R, G, B]
    name = 'ycc_%d%d' % (hs, vs)
    for suffix, comp, data in [('', 1, bytes(out)), ('_zip', 8, zlib.compress(bytes(out)))]:
        tiff(name + suffix + '.tif', [(256, 4, [w]), (257, 4, [h]), (258, 3, [8, 8, 8]), (259, 3, [comp]),
             (262, 3, [6]), (273, 4, [8]), (277, 3, [3]), (278, 4, [h]), (279, 4, [len(data)]), (530, 3, [hs, vs])],
             data)
    Image.fromarray(np.clip(np.round(exp), 0, 255).astype(np.uint8), 'RGB').save(d + '/' + name + '.png')

jb = io.BytesIO(); Image.fromarray(smooth, 'RGB').save(jb, 'JPEG', quality=92); jpg = jb.getvalue()
open(d + '/oj.jpg', 'wb').write(jpg)
common = [(256, 4, [w]), (257, 4, [h]), (258, 3, [8, 8, 8]), (259, 3, [6]), (262, 3, [6]), (277, 3, [3]),
          (278, 4, [h]), (512, 3, [1]), (530, 3, [2, 2])]
off = 8 + len(jpg) + len(jpg) % 2
tiff('oj_whole.tif', common + [(273, 4, [8]), (279, 4, [len(jpg)]), (513, 4, [8]), (514, 4, [len(jpg)])], jpg)
sos = jpg.find(b'\xff\xda')
tables, scan = jpg[:sos], jpg[sos:]
data = tables + (b'\0' if len(tables) % 2 else b'')
tiff('oj_split.tif', common + [(273, 4, [8 + len(data)]), (279, 4, [len(scan)]), (513, 4, [8]), (514, 4, [len(tables)])],
     data + scan)
)PY";

// Variants made by tiffcp, tiffset and ImageMagick from the sources.
const char* kVariants[] = {
    "tiffcp -c none src_rgb.tif c_none.tif",
    "tiffcp -c lzw src_rgb.tif c_lzw.tif",
    "tiffcp -c lzw:2 src_rgb.tif c_lzw2.tif",
    "tiffcp -c zip src_rgb.tif c_zip.tif",
    "tiffcp -c zip:2 src_rgb.tif c_zip2.tif",
    "tiffcp -c packbits src_rgb.tif c_packbits.tif",
    "tiffcp -c jpeg -r 16 src_rgb.tif c_jpeg.tif",
    "tiffcp -c jpeg:r -r 16 src_rgb.tif c_jpegr.tif",
    "tiffcp -p separate src_rgb.tif p_sep.tif",
    "tiffcp -p separate -c lzw:2 src_rgb.tif p_seplzw.tif",
    "tiffcp -t -w 32 -l 16 src_rgb.tif t_tile.tif",
    "tiffcp -t -w 32 -l 16 -c zip:2 src_rgb.tif t_tilezip.tif",
    "tiffcp -r 1 -c packbits src_rgb.tif r1_packbits.tif",
    "tiffcp -8 -c lzw src_rgb.tif big_lzw.tif",
    "tiffcp -B -c lzw src_rgb.tif be_lzw.tif",
    "tiffcp -c none src_bw.tif bw_none.tif",
    "tiffcp -c g3 src_bw.tif bw_g3.tif",
    "tiffcp -c g3:2d src_bw.tif bw_g32d.tif",
    "tiffcp -c g4 src_bw.tif bw_g4.tif",
    "tiffcp -c g3 -f lsb2msb src_bw.tif bw_g3lsb.tif",
    "tiffcp -c lzw src_bw.tif bw_lzw.tif",
    "tiffcp -c packbits src_bw.tif bw_packbits.tif",
    "tiffcp -t -w 32 -l 32 -c g4 src_bw.tif bw_tileg4.tif",
    "tiffcp -c jpeg -r 16 src_gray.tif g_jpeg.tif",
    "tiffcp -c lzw:2 src_gray.tif g_lzw2.tif",
    "/usr/bin/convert src_rgb.tif -depth 16 d16.tif",
    "tiffcp -B d16.tif d16be.tif",
    "tiffcp -c lzw:2 d16.tif d16p.tif",
    "tiffcp -B -c zip:2 d16.tif d16bep.tif",
    "/usr/bin/convert src_gray.tif -depth 16 g16.tif",
    "tiffcp -B g16.tif g16be.tif",
    "/usr/bin/convert src_gray.tif -depth 1 g1.tif",
    "/usr/bin/convert src_gray.tif -depth 2 g2.tif",
    "/usr/bin/convert src_gray.tif -depth 4 g4.tif",
    "/usr/bin/convert src_rgb.tif -colors 50 -type Palette pal8.tif",
    "/usr/bin/convert src_rgb.tif -colors 12 -type Palette -depth 4 pal4.tif",
    "/usr/bin/convert src_rgb.tif -colorspace CMYK cmyk.tif",
    "tiffcp -c lzw cmyk.tif cmyk_lzw.tif",
    "/usr/bin/convert src_rgb.tif -colorspace Lab lab.tif",
    "tiffcp -c lzw:2 src_rgba.tif rgba_lzw2.tif",
    "cp src_rgba.tif rgba_assoc.tif && tiffset -s 338 1 1 rgba_assoc.tif",
    "/usr/bin/convert src_rgba.tif -depth 16 rgba16.tif",
    "tiffcp -c lzw:2 rgba16.tif rgba16p.tif",
    "tiffcp -c zip:3 src_float.tif float_p3.tif",
    "tiffcp -c lzw:3 src_float.tif float_lzw3.tif",
    "tiffcp src_rgb.tif src_gray.tif src_bw.tif multi.tif",
};

const std::string& Fixtures()
{
    static const std::string dir = [] {
        const std::string d = Work("fixtures");
        fs::create_directories(d);
        const TRunResult py = RunPython(kSources, {d});
        if (!py.Ok()) ADD_FAILURE() << "fixture script failed\n" << py.Out;
        for (const char* v : kVariants) Sh("cd " + ShellQuote(d) + " && " + v);
        for (int o = 1; o <= 8; ++o)
            Sh("cd " + ShellQuote(d) + " && cp src_rgba.tif o" + std::to_string(o) + ".tif && tiffset -s 274 " +
                std::to_string(o) + " o" + std::to_string(o) + ".tif");
        return d;
    }();
    return dir;
}

std::string F(const std::string& name)
{
    return Fixtures() + "/" + name;
}

// The picture tiff2rgba makes of a file, decoded by Pillow.
TOracleImage Tiff2Rgba(const std::string& file)
{
    const std::string out = file + ".rgba.tif";
    if (!Sh("tiff2rgba -c none " + ShellQuote(file) + " " + ShellQuote(out))) return {};
    return PillowDecodeOne(out);
}

// Native formats, floats as stored.
TReadOptions RawFloats()
{
    TReadOptions o;
    o.native = true;
    o.setup = [](TIOParams& p) { p.TIFF_NormalizeFloat = false; };
    return o;
}

} // namespace

// Every compression and layout of the matrix decodes to Pillow's pixels and
// to tiff2rgba's. Pillow clips 16-bit gray instead of taking its high bytes,
// tiff2rgba premultiplies alpha and writes fill order 2 Pillow cannot read:
// those cases ask only the other.
TEST(TIFFRead, MatrixMatchesPillowAndTiff2rgba)
{
    struct Case {
        const char* file;
        TRSPixelFormat format = rs24RGB;
        bool alpha = false;
        bool pillow = true;
        bool rgba = true;
    };
    const Case cases[] = {{"c_none.tif"}, {"c_lzw.tif"}, {"c_lzw2.tif"}, {"c_zip.tif"}, {"c_zip2.tif"},
        {"c_packbits.tif"}, {"c_jpeg.tif"}, {"c_jpegr.tif"}, {"p_sep.tif"}, {"p_seplzw.tif"}, {"t_tile.tif"},
        {"t_tilezip.tif"}, {"r1_packbits.tif"}, {"big_lzw.tif"}, {"be_lzw.tif"}, {"bw_none.tif", rs1g},
        {"bw_g3.tif", rs1g}, {"bw_g32d.tif", rs1g}, {"bw_g4.tif", rs1g}, {"bw_g3lsb.tif", rs1g, false, true, false},
        {"bw_lzw.tif", rs1g}, {"bw_packbits.tif", rs1g}, {"bw_tileg4.tif", rs1g}, {"g_jpeg.tif"}, {"g_lzw2.tif"},
        {"d16.tif"}, {"d16be.tif"}, {"d16p.tif"}, {"d16bep.tif"}, {"g16.tif", rs24RGB, false, false},
        {"g16be.tif", rs24RGB, false, false}, {"g1.tif", rs1g}, {"g2.tif"}, {"g4.tif"}, {"pal8.tif"}, {"pal4.tif"},
        {"src_rgba.tif", rs24RGB, true, true, false}, {"rgba_lzw2.tif", rs24RGB, true, true, false},
        {"rgba16.tif", rs24RGB, true, true, false}, {"rgba16p.tif", rs24RGB, true, true, false}, {"oj_split.tif"},
        {"multi.tif"}};
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(F(c.file));
    const auto pillow = PillowDecode(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TTIFFRead r = ReadTIFFFile(F(c.file));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
        EXPECT_EQ(r.bitmap.ExistingAlphaChannel() != nullptr, c.alpha);
        if (c.pillow) {
            EXPECT_EQ(CompareToOracle(r.bitmap, pillow.at(F(c.file)), c.alpha), "");
        }
        if (c.rgba) {
            EXPECT_EQ(CompareToOracle(r.bitmap, Tiff2Rgba(F(c.file)), false), "");
        }
    }
}

// Associated alpha (ExtraSamples 1) is taken as stored: the colours and alpha
// of the same samples declared unassociated.
TEST(TIFFRead, AssociatedAlphaKeepsTheStoredSamples)
{
    TTIFFRead r = ReadTIFFFile(F("rgba_assoc.tif"));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(F("src_rgba.tif")), true), "");
}

// CMYK goes through the global CMYK handler (here the plain rule, which is
// also tiff2rgba's); Lab through the global Lab conversion of the stored samples.
TEST(TIFFRead, CMYKAndLabUseTheGlobalConversions)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    s.SetCMYKToRGBHandler(RSPlainCMYKToRGBRow);
    for (const char* f : {"cmyk.tif", "cmyk_lzw.tif"}) {
        SCOPED_TRACE(f);
        TTIFFRead r = ReadTIFFFile(F(f));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), rs24RGB);
        EXPECT_EQ(CompareToOracleWithin(r.bitmap, Tiff2Rgba(F(f)), false, 1), "");
    }
    s.SetCMYKToRGBHandler(nullptr);
    // Pillow gives the stored samples (a and b signed bytes).
    const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "print(im.mode, im.size[0], im.size[1], im.tobytes().hex())\n";
    std::istringstream in(RunPythonScript(script, {F("lab.tif")}));
    std::string mode, hex;
    int w = 0, h = 0;
    in >> mode >> w >> h >> hex;
    ASSERT_EQ(mode, "LAB");
    TTIFFRead r = ReadTIFFFile(F("lab.tif"));
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap.Width(), w);
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> lab(size_t(w) * 3);
        for (size_t i = 0; i < lab.size(); ++i)
            lab[i] = uint8_t(std::stoi(hex.substr((size_t(y) * w * 3 + i) * 2, 2), nullptr, 16));
        std::vector<TRGB> want(static_cast<size_t>(w));
        RSLabRowToRGB(lab.data(), want.data(), w);
        ASSERT_EQ(std::memcmp(want.data(), r.bitmap.ScanLine(y), size_t(w) * 3), 0) << "row " << y;
    }
}

// YCbCr stored in blocks of any of the subsamplings, uncompressed or deflated,
// is turned into RGB by the TIFF rules (the reference picture is computed
// from the same samples).
TEST(TIFFRead, YCbCrOfEverySubsampling)
{
    for (const char* n : {"ycc_11", "ycc_21", "ycc_22", "ycc_42", "ycc_44", "ycc_12"}) {
        SCOPED_TRACE(n);
        for (const std::string& file : {F(std::string(n) + ".tif"), F(std::string(n) + "_zip.tif")}) {
            TTIFFRead r = ReadTIFFFile(file);
            ASSERT_FALSE(r.aborted);
            EXPECT_EQ(CompareToOracleWithin(r.bitmap, PillowDecodeOne(F(std::string(n) + ".png")), false, 1), "");
        }
    }
}

// Old-style JPEG: a whole JPEG in the interchange stream reads like that JPEG;
// tables there and the scan in the strip go through libtiff as Pillow does.
TEST(TIFFRead, OldStyleJPEG)
{
    TTIFFRead whole = ReadTIFFFile(F("oj_whole.tif"));
    ASSERT_FALSE(whole.aborted);
    EXPECT_EQ(CompareToOracleWithin(whole.bitmap, PillowDecodeOne(F("oj.jpg")), false, 1), "");
    TTIFFRead split = ReadTIFFFile(F("oj_split.tif"));
    ASSERT_FALSE(split.aborted);
    EXPECT_EQ(CompareToOracle(split.bitmap, PillowDecodeOne(F("oj_split.tif")), false), "");
    EXPECT_EQ(whole.params.TIFF_Compression, 6);
}

// With NativePixelFormat the samples keep their kind: bits, indices and
// palette, bytes, words, inks, floats.
TEST(TIFFRead, NativeFormatsKeepTheSamples)
{
    TReadOptions native;
    native.native = true;
    struct Case {
        const char* file;
        TRSPixelFormat format;
    };
    for (const Case& c : {Case{"bw_g4.tif", rs1g}, Case{"pal8.tif", rs8p}, Case{"c_lzw.tif", rs24RGB},
             Case{"g_lzw2.tif", rs8g}, Case{"g16be.tif", rs16g}, Case{"d16bep.tif", rsRGB48},
             Case{"cmyk_lzw.tif", rsCMYK}, Case{"float_p3.tif", rs32f}, Case{"g4.tif", rs24RGB}}) {
        SCOPED_TRACE(c.file);
        TTIFFRead r = ReadTIFFFile(F(c.file), native);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
    }
    // Words and floats against the values Pillow reads.
    const std::string script = "import sys, numpy as np\nfrom PIL import Image\n"
                               "for f in sys.argv[1:]:\n"
                               "    a = np.asarray(Image.open(f))\n"
                               "    print(' '.join(repr(float(v)) for v in a.reshape(-1)[::97][:40]))\n";
    std::istringstream in(RunPythonScript(script, {F("g16be.tif"), F("float_p3.tif")}));
    for (const char* file : {"g16be.tif", "float_p3.tif"}) {
        std::string line;
        std::getline(in, line);
        std::istringstream values(line);
        TTIFFRead r = ReadTIFFFile(F(file), RawFloats());
        ASSERT_FALSE(r.aborted);
        const int32_t w = r.bitmap.Width();
        double v;
        for (int i = 0; values >> v; ++i) {
            const int32_t x = (i * 97) % w, y = (i * 97) / w;
            const double got = r.bitmap.PixelFormat() == rs16g ? r.bitmap.PixelsWord(x, y) : r.bitmap.PixelsFloat(x, y);
            // Predicted floats are clamped to 0..1.
            EXPECT_EQ(got, r.bitmap.PixelFormat() == rs32f ? std::clamp(v, 0.0, 1.0) : v) << file << " sample " << i;
        }
    }
    // CMYK: 255 minus the inks of the file.
    TTIFFRead cmyk = ReadTIFFFile(F("cmyk.tif"), native);
    const std::vector<uint8_t> raw = ReadFileBytes(F("cmyk.tif"));
    const std::map<int, std::string> tags = DumpTags(F("cmyk.tif"));
    const size_t off = std::stoul(tags.at(273));
    EXPECT_EQ(cmyk.bitmap.ScanLine(0)[0], 255 - raw[off]);
    EXPECT_EQ(cmyk.bitmap.ScanLine(0)[7], 255 - raw[off + 7]);
}

// Float gray is stretched to 0..1 unless it already lies inside, or the
// parameters say not to; without NativePixelFormat it ends as rs24RGB.
TEST(TIFFRead, FloatGrayIsNormalized)
{
    TTIFFRead raw = ReadTIFFFile(F("src_float.tif"), RawFloats());
    TReadOptions native;
    native.native = true;
    TTIFFRead norm = ReadTIFFFile(F("src_float.tif"), native);
    TTIFFRead rgb = ReadTIFFFile(F("src_float.tif"));
    ASSERT_FALSE(raw.aborted || norm.aborted || rgb.aborted);
    float lo = 1e9f, hi = -1e9f;
    for (int32_t y = 0; y < raw.bitmap.Height(); ++y)
        for (int32_t x = 0; x < raw.bitmap.Width(); ++x) {
            lo = std::min(lo, raw.bitmap.PixelsFloat(x, y));
            hi = std::max(hi, raw.bitmap.PixelsFloat(x, y));
        }
    ASSERT_LT(lo, 0.0f);
    ASSERT_GT(hi, 1.0f);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{50, 30}, std::pair{96, 60}}) {
        const double want = (double(raw.bitmap.PixelsFloat(x, y)) - lo) / (double(hi) - lo);
        EXPECT_NEAR(norm.bitmap.PixelsFloat(x, y), want, 1e-6);
        EXPECT_EQ(rgb.bitmap.Pixels(x, y).g, uint8_t(std::trunc(norm.bitmap.PixelsFloat(x, y) * 255.0)));
    }
}
