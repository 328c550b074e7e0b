// The TIFF reader against Pillow, tiff2rgba and hand-built files: every
// compression, layout and sample kind, the tag rules, pages and damaged data.
#include "tiffhelpers.h"

#include "codecs/tiff/tiff.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <iterator>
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
# Uncompressed gray 40 x 20 whose data follows the directory and stops after 10.5 rows.
ifd = struct.pack('<H', 8)
for tag, typ, val in [(256, 4, 40), (257, 4, 20), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8 + 2 + 8 * 12 + 4),
                      (278, 4, 20), (279, 4, 800)]:
    ifd += struct.pack('<HHI', tag, typ, 1) + struct.pack('<I' if typ == 4 else '<H', val).ljust(4, b'\0')
rows = bytes((x * 6 + yy) % 256 for yy in range(20) for x in range(40))
open(d + '/cut_none.tif', 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + struct.pack('<I', 0) + rows[:420])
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
    // The static initialiser runs the lambda once per process; later calls just return the
    // directory. A failed script or tool is reported there as a non-fatal failure of whichever
    // test asked first.
    static const std::string dir = [] {
        const std::string d = Work("fixtures");
        fs::create_directories(d);
        const TRunResult py = RunPython(kSources, {d});
        if (!py.Ok()) ADD_FAILURE() << "fixture script failed\n" << py.Out;
        // The order of the list matters, because some commands read the output of earlier ones:
        // d16be.tif is copied from d16.tif and cmyk_lzw.tif from cmyk.tif. The Python sources have
        // to exist before any of them.
        for (const char* v : kVariants) Sh("cd " + ShellQuote(d) + " && " + v);
        // Eight copies of the RGBA picture that differ only in tag 274, the orientation. The
        // stored pixels are the same in all of them, which the orientation test relies on.
        for (int o = 1; o <= 8; ++o)
            Sh("cd " + ShellQuote(d) + " && cp src_rgba.tif o" + std::to_string(o) + ".tif && tiffset -s 274 " +
                std::to_string(o) + " o" + std::to_string(o) + ".tif");
        return d;
    }();
    return dir;
}

std::string F(const std::string& name)
{
    // Going through Fixtures makes the first use of a name build the whole set, so tests can run
    // alone and in any order.
    return Fixtures() + "/" + name;
}

// The picture tiff2rgba makes of a file, decoded by Pillow.
TOracleImage Tiff2Rgba(const std::string& file)
{
    const std::string out = file + ".rgba.tif";
    // The converted file lies beside its source with a longer name. If the tool fails, Sh has
    // already reported it and an empty image is returned.
    if (!Sh("tiff2rgba -c none " + ShellQuote(file) + " " + ShellQuote(out))) return {};
    return PillowDecodeOne(out);
}

// Native formats, floats as stored.
TReadOptions RawFloats()
{
    TReadOptions o;
    // Both settings are needed to see stored values: native keeps the float format, and switching
    // normalisation off keeps the reader from stretching the range to 0..1.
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
    // One file with the pixel format a non-native read must give, whether it must carry alpha, and
    // which of the two references can judge it. The defaults describe an opaque colour file that
    // both can read, so plain cases name only the file.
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
    // All files go through Pillow in a single call, and the results are looked up by full path
    // below.
    const auto pillow = PillowDecode(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TTIFFRead r = ReadTIFFFile(F(c.file));
        ASSERT_FALSE(r.aborted);
        // Format and alpha are checked apart from the pixels, since bilevel files are expected to
        // stay rs1g while deeper gray and palette files widen to rs24RGB.
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
        EXPECT_EQ(r.bitmap.ExistingAlphaChannel() != nullptr, c.alpha);
        if (c.pillow) {
            EXPECT_EQ(CompareToOracle(r.bitmap, pillow.at(F(c.file)), c.alpha), "");
        }
        if (c.rgba) {
            // The alpha argument is false here even for a file with alpha, as this reference is
            // used for the colours alone.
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
    // The file is a copy of src_rgba.tif in which only tag 338 was changed, so the samples are
    // identical. The source therefore serves as the reference, and any division or multiplication
    // by alpha in the reader would show as a difference.
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(F("src_rgba.tif")), true), "");
}

// CMYK goes through the global CMYK handler (here the plain rule, which is
// also tiff2rgba's); Lab through the global Lab conversion of the stored samples.
TEST(TIFFRead, CMYKAndLabUseTheGlobalConversions)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // The handler is process-wide state. It is set for the two CMYK files and cleared again before
    // the Lab part, so that other tests meet the default conversion.
    s.SetCMYKToRGBHandler(RSPlainCMYKToRGBRow);
    for (const char* f : {"cmyk.tif", "cmyk_lzw.tif"}) {
        SCOPED_TRACE(f);
        TTIFFRead r = ReadTIFFFile(F(f));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), rs24RGB);
        // A difference of one level per channel is allowed, because the two programs may round the
        // ink formula differently.
        EXPECT_EQ(CompareToOracleWithin(r.bitmap, Tiff2Rgba(F(f)), false, 1), "");
    }
    s.SetCMYKToRGBHandler(nullptr);
    // Pillow gives the stored samples (a and b signed bytes).
    const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "print(im.mode, im.size[0], im.size[1], im.tobytes().hex())\n";
    // The script prints four words: mode, width, height and the samples as one hexadecimal string.
    // None contains a blank, so plain stream extraction can split them.
    std::istringstream in(RunPythonScript(script, {F("lab.tif")}));
    std::string mode, hex;
    int w = 0, h = 0;
    in >> mode >> w >> h >> hex;
    ASSERT_EQ(mode, "LAB");
    TTIFFRead r = ReadTIFFFile(F("lab.tif"));
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap.Width(), w);
    // Each row is decoded from the hexadecimal text, converted with the library's own Lab routine
    // and compared with the reader's row. The text has two digits per byte, so with a width of 97,
    // row 1 begins at digit 97 * 3 * 2 = 582.
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> lab(size_t(w) * 3);
        for (size_t i = 0; i < lab.size(); ++i)
            lab[i] = uint8_t(std::stoi(hex.substr((size_t(y) * w * 3 + i) * 2, 2), nullptr, 16));
        std::vector<TRGB> want(static_cast<size_t>(w));
        RSLabRowToRGB(lab.data(), want.data(), w);
        // Only the three bytes per pixel are compared, which leaves out padding that may follow
        // them in the scan line.
        ASSERT_EQ(std::memcmp(want.data(), r.bitmap.ScanLine(y), size_t(w) * 3), 0) << "row " << y;
    }
}

// YCbCr stored in blocks of any of the subsamplings, uncompressed or deflated,
// is turned into RGB by the TIFF rules (the reference picture is computed
// from the same samples).
TEST(TIFFRead, YCbCrOfEverySubsampling)
{
    // The two digits are the horizontal and vertical subsampling: ycc_42 stores blocks of 4 x 2
    // luma samples followed by one Cb and one Cr. The picture is 97 x 61, so blocks wider or
    // higher than one sample run past the right or bottom edge and the surplus samples have to be
    // dropped.
    for (const char* n : {"ycc_11", "ycc_21", "ycc_22", "ycc_42", "ycc_44", "ycc_12"}) {
        SCOPED_TRACE(n);
        for (const std::string& file : {F(std::string(n) + ".tif"), F(std::string(n) + "_zip.tif")}) {
            TTIFFRead r = ReadTIFFFile(file);
            ASSERT_FALSE(r.aborted);
            // The plain and the deflated file hold the same samples and share one reference
            // picture. One level of tolerance covers rounding, as the reference was computed in
            // floating point.
            EXPECT_EQ(CompareToOracleWithin(r.bitmap, PillowDecodeOne(F(std::string(n) + ".png")), false, 1), "");
        }
    }
}

// Old-style JPEG: a whole JPEG in the interchange stream reads like that JPEG;
// tables there and the scan in the strip, or tables in their own tags, go
// through libtiff as Pillow does.
TEST(TIFFRead, OldStyleJPEG)
{
    TTIFFRead whole = ReadTIFFFile(F("oj_whole.tif"));
    ASSERT_FALSE(whole.aborted);
    // The reference is the JPEG itself, not the TIFF, which shows that the embedded stream was
    // decoded as it stands.
    EXPECT_EQ(CompareToOracleWithin(whole.bitmap, PillowDecodeOne(F("oj.jpg")), false, 1), "");
    TTIFFRead split = ReadTIFFFile(F("oj_split.tif"));
    ASSERT_FALSE(split.aborted);
    EXPECT_EQ(CompareToOracle(split.bitmap, PillowDecodeOne(F("oj_split.tif")), false), "");
    // Even when the embedded JPEG supplies the pixels, the parameters report the compression of
    // the TIFF directory, 6, and not the 7 of the newer JPEG scheme.
    EXPECT_EQ(whole.params.TIFF_Compression, 6);

    // Neither interchange stream nor byte counts: the quantisation and
    // Huffman tables lie apart (tags 519-521), the strip holds the bare scan.
    const char* script = R"PY(
import sys, io, struct, numpy as np
from PIL import Image
out = sys.argv[1]
h, w = 48, 64
y, x = np.mgrid[0:h, 0:w]
rgb = np.dstack([x * 4, y * 5, (x + y) * 2]).astype(np.uint8)
b = io.BytesIO(); Image.fromarray(rgb, 'RGB').save(b, 'JPEG', quality=90, subsampling=2); j = b.getvalue()
open(out + '.jpg', 'wb').write(j)
q, dc, ac, comps, scan = {}, {}, {}, [], b''
i = 2
while i < len(j):
    m = j[i + 1]; n = struct.unpack('>H', j[i + 2:i + 4])[0]; seg = j[i + 4:i + 2 + n]
    if m == 0xDB:
        k = 0
        while k < len(seg):
            q[seg[k] & 15] = seg[k + 1:k + 65]; k += 65
    elif m == 0xC4:
        k = 0
        while k < len(seg):
            tc, th = seg[k] >> 4, seg[k] & 15
            cnt = sum(seg[k + 1:k + 17]); t = seg[k + 1:k + 17 + cnt]
            (ac if tc else dc)[th] = t; k += 17 + cnt
    elif m == 0xC0:
        for c in range(seg[5]):
            comps.append([seg[6 + 3 * c + 2]])
    elif m == 0xDA:
        ns = seg[0]
        for c in range(ns):
            comps[c] += [seg[2 + 2 * c] >> 4, seg[2 + 2 * c] & 15]
        e = j.rfind(b'\xff\xd9'); scan = j[i + 2 + n:e]; break
    i += 2 + n
blobs = b''
base = 8
def put(data):
    global blobs
    off = base + len(blobs); blobs += data + (b'\0' if len(data) % 2 else b''); return off
strip = put(scan)
qo = [put(q[c[0]]) for c in comps]; do = [put(dc[c[1]]) for c in comps]; ao = [put(ac[c[2]]) for c in comps]
entries = [(256, 3, [w]), (257, 3, [h]), (258, 3, [8, 8, 8]), (259, 3, [6]), (262, 3, [6]), (273, 4, [strip]),
           (277, 3, [3]), (278, 3, [h]), (279, 4, [len(scan)]), (512, 3, [1]), (519, 4, qo), (520, 4, do),
           (521, 4, ao), (530, 3, [2, 2])]
ifd = base + len(blobs)
extra_base = ifd + 2 + 12 * len(entries) + 4
body, extra = struct.pack('<H', len(entries)), b''
for tag, typ, vals in entries:
    raw = struct.pack('<%d%s' % (len(vals), 'H' if typ == 3 else 'I'), *vals)
    if len(raw) <= 4:
        body += struct.pack('<HHI', tag, typ, len(vals)) + raw.ljust(4, b'\0')
    else:
        body += struct.pack('<HHII', tag, typ, len(vals), extra_base + len(extra)); extra += raw
open(out, 'wb').write(b'II*\0' + struct.pack('<I', ifd) + blobs + body + struct.pack('<I', 0) + extra)
)PY";
    // The script writes two files: the TIFF under this name and, with ".jpg" added, the JPEG whose
    // tables and scan it was cut from.
    const std::string tables = Work("oj_tables.tif");
    ASSERT_TRUE(RunPython(script, {tables}).Ok());
    TTIFFRead r = ReadTIFFFile(tables);
    ASSERT_FALSE(r.aborted);
    // The match with Pillow's reading of the TIFF has to be exact, while the comparison with the
    // source JPEG allows six levels. The second check catches tables assigned to the wrong
    // component, which would spoil the picture far beyond that.
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(tables), false), "");
    EXPECT_EQ(CompareToOracleWithin(r.bitmap, PillowDecodeOne(tables + ".jpg"), false, 6), "");
}

// With NativePixelFormat the samples keep their kind: bits, indices and
// palette, bytes, words, inks, floats.
TEST(TIFFRead, NativeFormatsKeepTheSamples)
{
    const TReadOptions native = NativeRead();
    // A file and the format a native read must give for it.
    struct Case {
        const char* file;
        TRSPixelFormat format;
    };
    // The cases cover one file per sample kind. The last one, 4-bit gray, still gives rs24RGB: it
    // is the case where asking for the native format does not change the result.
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
    // The script prints one line per file, in argument order, with at most 40 values taken at
    // every 97th sample. The loop below must name the files in the same order.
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
            // Turns the flat sample number back into a position. With a width of 97, sample i * 97
            // is always column 0 of row i, so the 40 values are the left edge of rows 0 to 39.
            const int32_t x = (i * 97) % w, y = (i * 97) / w;
            // Words and floats have separate accessors; the bitmap's format chooses the one that
            // returns the stored value unchanged.
            const double got = r.bitmap.PixelFormat() == rs16g ? r.bitmap.PixelsWord(x, y) : r.bitmap.PixelsFloat(x, y);
            // Predicted floats are clamped to 0..1.
            EXPECT_EQ(got, r.bitmap.PixelFormat() == rs32f ? std::clamp(v, 0.0, 1.0) : v) << file << " sample " << i;
        }
    }
    // CMYK: 255 minus the inks of the file.
    TTIFFRead cmyk = ReadTIFFFile(F("cmyk.tif"), native);
    const std::vector<uint8_t> raw = ReadFileBytes(F("cmyk.tif"));
    const std::map<int, std::string> tags = DumpTags(F("cmyk.tif"));
    // Tag 273 lists the strip offsets and stoul stops after the first number, which gives the
    // start of row 0. The bytes there are compared directly with the picture, so this check
    // depends on the file being uncompressed.
    const size_t off = std::stoul(tags.at(273));
    // Byte 0 is the first ink of pixel 0 and byte 7 the fourth ink of pixel 1, so a wrong sample
    // order or pixel stride would also be noticed.
    EXPECT_EQ(cmyk.bitmap.ScanLine(0)[0], 255 - raw[off]);
    EXPECT_EQ(cmyk.bitmap.ScanLine(0)[7], 255 - raw[off + 7]);
}

// Float gray is stretched to 0..1 unless it already lies inside, or the
// parameters say not to; without NativePixelFormat it ends as rs24RGB.
TEST(TIFFRead, FloatGrayIsNormalized)
{
    // The same file is read three ways: as stored, normalised in its native format, and as the
    // default colour picture. The first supplies the range from which the other two are predicted.
    TTIFFRead raw = ReadTIFFFile(F("src_float.tif"), RawFloats());
    const TReadOptions native = NativeRead();
    TTIFFRead norm = ReadTIFFFile(F("src_float.tif"), native);
    TTIFFRead rgb = ReadTIFFFile(F("src_float.tif"));
    ASSERT_FALSE(raw.aborted || norm.aborted || rgb.aborted);
    // The limits start beyond any value in the file, so the first pixel replaces both.
    float lo = 1e9f, hi = -1e9f;
    for (int32_t y = 0; y < raw.bitmap.Height(); ++y)
        for (int32_t x = 0; x < raw.bitmap.Width(); ++x) {
            lo = std::min(lo, raw.bitmap.PixelsFloat(x, y));
            hi = std::max(hi, raw.bitmap.PixelsFloat(x, y));
        }
    // The test means something only if the range leaves 0..1 on both sides, otherwise no
    // stretching would be due. The source formula x / 97 + y / 61 * 0.5 - 0.2 runs from -0.2 to
    // about 1.28.
    ASSERT_LT(lo, 0.0f);
    ASSERT_GT(hi, 1.0f);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{50, 30}, std::pair{96, 60}}) {
        // The rule is (value - lowest) / (highest - lowest). At (50, 30) the stored value is about
        // 0.561, which gives 0.761 / 1.481 = 0.514.
        const double want = (double(raw.bitmap.PixelsFloat(x, y)) - lo) / (double(hi) - lo);
        EXPECT_NEAR(norm.bitmap.PixelsFloat(x, y), want, 1e-6);
        // The byte is cut off, not rounded, after multiplying by 255: 0.5139 gives 131.05 and so
        // 131. The top left corner gives 0 and the bottom right one 255.
        EXPECT_EQ(rgb.bitmap.Pixels(x, y).g, uint8_t(std::trunc(norm.bitmap.PixelsFloat(x, y) * 255.0)));
    }
}

namespace {

// A gray page of one row of 1 sample of `bits` bits, packed from the most
// significant bit.
std::vector<uint8_t> GrayRow(
    uint32_t bits, const std::vector<uint32_t>& values, int64_t photometric, std::vector<TTag> extra = {})
{
    // The size is rounded up to whole bytes. Four 3-bit values take 12 bits and so 2 bytes: 0, 1,
    // 6, 7 are packed as 07 70, with the last four bits left zero.
    std::vector<uint8_t> data((values.size() * bits + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); ++i)
        for (uint32_t k = 0; k < bits; ++k)
            if ((values[i] >> (bits - 1 - k)) & 1) {
                // Bit numbers count from the most significant bit of the first byte. For the
                // second 3-bit value, 1, the set bit is 1 * 3 + 2 = 5, which is mask 0x80 >> 5 =
                // 0x04.
                const size_t bit = i * bits + k;
                data[bit / 8] |= uint8_t(0x80 >> (bit % 8));
            }
    // The width is the number of values. Compression and samples per pixel are left out, so the
    // reader has to assume the TIFF defaults of none and one; BuildTIFF adds the strip tags.
    std::vector<TTag> tags = {{256, rsttLONG, {values.size()}}, {257, rsttLONG, {1}}, {258, rsttSHORT, {bits}},
        {262, rsttSHORT, {uint64_t(photometric)}}};
    tags.insert(tags.end(), extra.begin(), extra.end());
    return BuildTIFF(tags, data);
}

std::vector<uint8_t> Words(const std::vector<uint16_t>& w)
{
    std::vector<uint8_t> b;
    // Low byte first, for use in little-endian files: 0x0FF0 becomes F0 0F.
    for (uint16_t v : w) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    return b;
}

} // namespace

// Samples of fewer than 8 bits: 4-bit times 17, 2-bit times 85, 7-bit times
// 2, 3-, 5- and 6-bit to the nearest byte; white-is-zero inverts first.
TEST(TIFFRead, SmallGraySamplesScaleToBytes)
{
    // Sample values of one depth and the gray bytes expected under both photometric readings.
    struct Case {
        uint32_t bits;
        std::vector<uint32_t> values;
        std::vector<uint8_t> black, white; // black-is-zero and white-is-zero results
    };
    // Each row has the two lowest and two highest values of its depth. For 3 bits, 6 * 255 / 7 =
    // 218.6 gives 219, and for 5 bits, 1 * 255 / 31 = 8.2 gives 8. Seven bits are only doubled, so
    // the brightest value is 127 * 2 = 254. White-is-zero gives 254 as well for a stored 0, since
    // it is inverted to 127 before scaling.
    const Case cases[] = {
        {2, {0, 1, 2, 3}, {0, 85, 170, 255}, {255, 170, 85, 0}},
        {3, {0, 1, 6, 7}, {0, 36, 219, 255}, {255, 219, 36, 0}},
        {4, {0, 1, 14, 15}, {0, 17, 238, 255}, {255, 238, 17, 0}},
        {5, {0, 1, 30, 31}, {0, 8, 247, 255}, {255, 247, 8, 0}},
        {6, {0, 1, 62, 63}, {0, 4, 251, 255}, {255, 251, 4, 0}},
        {7, {0, 1, 126, 127}, {0, 2, 252, 254}, {254, 252, 2, 0}},
    };
    for (const Case& c : cases) {
        // Photometric 1 is black-is-zero and 0 is white-is-zero. The packed data is the same for
        // both.
        for (int64_t ph : {1, 0}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, photometric " + std::to_string(ph));
            TTIFFRead r = ReadTIFFBytes(GrayRow(c.bits, c.values, ph));
            ASSERT_FALSE(r.aborted);
            const std::vector<uint8_t>& want = ph == 1 ? c.black : c.white;
            for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.bitmap.Pixels(int32_t(i), 0).g, want[i]) << i;
        }
    }
}

// 12-bit gray keeps its values in rs16g and gives its top 8 bits otherwise;
// 16-bit gray gives its high byte, or its value shifted by 4 (clamped) for
// the software that stores 12 bits in 16; signed samples are moved up by
// 0x8000; one 16-bit RGB sample is 5-5-5; a 1-bit palette gives its colours.
TEST(TIFFRead, WordAndPackedSampleRules)
{
    const TReadOptions native = NativeRead();
    // 0x123 and 0xFED in three bytes.
    const std::vector<uint8_t> twelve =
        BuildTIFF({{256, rsttLONG, {2}}, {257, rsttLONG, {1}}, {258, rsttSHORT, {12}}, {262, rsttSHORT, {1}}},
            {0x12, 0x3F, 0xED});
    // The same bytes are read in both modes. The native read keeps 0x123 and 0xFED, while the
    // ordinary one drops the low four bits and leaves 0x12 and 0xFE.
    TTIFFRead t16 = ReadTIFFBytes(twelve, native), t8 = ReadTIFFBytes(twelve);
    ASSERT_FALSE(t16.aborted || t8.aborted);
    EXPECT_EQ(t16.bitmap.PixelFormat(), rs16g);
    EXPECT_EQ(t16.bitmap.PixelsWord(0, 0), 0x123);
    EXPECT_EQ(t16.bitmap.PixelsWord(1, 0), 0xFED);
    EXPECT_EQ(t8.bitmap.Pixels(0, 0).g, 0x12);
    EXPECT_EQ(t8.bitmap.Pixels(1, 0).g, 0xFE);

    // The values are chosen to separate the rules: 0x0FF0 is still within 12 bits, 0x1000 is the
    // first value beyond them, and 0x8000 and 0 are the points at which the signed offset wraps.
    const std::vector<uint16_t> words = {0x0FF0, 0x1000, 0x8000, 0x0000};
    // Builds and reads a row of these words with a given sample format (tag 339: 1 unsigned, 2
    // signed) and, if the name is not empty, a software tag.
    auto gray16 = [&](const std::string& software, uint64_t format) {
        std::vector<TTag> tags = {{256, rsttLONG, {4}}, {257, rsttLONG, {1}}, {258, rsttSHORT, {16}},
            {262, rsttSHORT, {1}}, {339, rsttSHORT, {format}}};
        std::vector<uint8_t> file = BuildTIFF(tags, Words(words));
        if (!software.empty()) {
            // ASCII tags hold one byte per character and end with a zero byte that is part of the
            // count, hence the extra value.
            std::vector<uint64_t> text(software.begin(), software.end());
            text.push_back(0);
            file = EditTag(file, 305, rsttASCII, text);
        }
        return ReadTIFFBytes(file);
    };
    // The software name, the sample format and the gray bytes wanted for the four words.
    struct Case {
        const char* software;
        uint64_t format;
        std::vector<uint8_t> want;
    };
    // Unsigned words give their high bytes. With the named software, 0x0FF0 >> 4 is 0xFF, and
    // 0x1000 >> 4 = 0x100 is clamped to 0xFF. Signed words get 0x8000 added first: 0x0FF0 becomes
    // 0x8FF0 and gives 0x8F, while 0x8000 wraps round to 0.
    for (const Case& c : {Case{"", 1, {0x0F, 0x10, 0x80, 0x00}}, Case{"Look@Molli v1.1 scan", 1, {0xFF, 0xFF, 0xFF, 0}},
             Case{"", 2, {0x8F, 0x90, 0x00, 0x80}}}) {
        SCOPED_TRACE(std::string(c.software) + " format " + std::to_string(c.format));
        TTIFFRead r = gray16(c.software, c.format);
        ASSERT_FALSE(r.aborted);
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(r.bitmap.Pixels(x, 0).g, c.want[size_t(x)]) << x;
    }

    TTIFFRead rgb555 = ReadTIFFBytes(
        BuildTIFF({{256, rsttLONG, {3}}, {257, rsttLONG, {1}}, {258, rsttSHORT, {16}}, {262, rsttSHORT, {2}}},
            Words({0x7C00, 0x03E0, 0x001F})));
    ASSERT_FALSE(rgb555.aborted);
    // Each word sets all five bits of one colour. The five bits become the top bits of the byte,
    // so the maximum is 31 * 8 = 248 and not 255.
    EXPECT_EQ(rgb555.bitmap.Pixels(0, 0).r, 248);
    EXPECT_EQ(rgb555.bitmap.Pixels(1, 0).g, 248);
    EXPECT_EQ(rgb555.bitmap.Pixels(2, 0).b, 248);
    EXPECT_EQ(rgb555.bitmap.Pixels(0, 0).g, 0);

    // Colour map values below 256 are 8-bit values.
    TTIFFRead pal = ReadTIFFBytes(BuildTIFF({{256, rsttLONG, {2}}, {257, rsttLONG, {1}}, {258, rsttSHORT, {1}},
                                                {262, rsttSHORT, {3}}, {320, rsttSHORT, {10, 200, 20, 210, 30, 220}}},
        {0x40}));
    ASSERT_FALSE(pal.aborted);
    // The map holds all reds, then greens, then blues: entry 0 is (10, 20, 30) and entry 1 is
    // (200, 210, 220). The data byte 0x40 is 01 in its top two bits, so the pixels use entries 0
    // and 1. TRGB is written blue first.
    EXPECT_EQ(pal.bitmap.Pixels(0, 0), (TRGB{30, 20, 10}));
    EXPECT_EQ(pal.bitmap.Pixels(1, 0), (TRGB{220, 210, 200}));
}

// A 1-bit page without a photometric tag is white-is-zero when fax coded,
// black-is-zero otherwise; fill order 2 reverses the bits of uncompressed data.
TEST(TIFFRead, BilevelPhotometricAndFillOrder)
{
    const TOracleImage original = PillowDecodeOne(F("bw_none.tif"));
    // An empty value list makes EditTag drop tag 262, and the reader must then choose the polarity
    // from the compression. The coded data itself is not touched.
    TTIFFRead g4 = ReadTIFFBytes(EditTag(ReadFileBytes(F("bw_g4.tif")), 262, rsttSHORT, {}));
    TTIFFRead lzw = ReadTIFFBytes(EditTag(ReadFileBytes(F("bw_lzw.tif")), 262, rsttSHORT, {}));
    ASSERT_FALSE(g4.aborted || lzw.aborted);
    EXPECT_EQ(CompareToOracle(lzw.bitmap, original, false), "");
    EXPECT_EQ(g4.params.TIFF_Photometric, 0);
    // The fax file was written as black-is-zero, so reading it with the white-is-zero default
    // turns every pixel over. The expected picture is the original with its colours inverted; each
    // fourth byte is alpha and stays.
    TOracleImage inverted = original;
    for (size_t i = 0; i < inverted.rgba.size(); ++i)
        if (i % 4 != 3) inverted.rgba[i] = uint8_t(255 - inverted.rgba[i]);
    EXPECT_EQ(CompareToOracle(g4.bitmap, inverted, false), "");

    const std::string lsb = Work("bw_lsb.tif");
    // Only the tag changes and the data bytes keep their order, so the picture is no longer the
    // original. That is why the reference is Pillow's reading of the edited file.
    WriteFileBytes(lsb, EditTag(ReadFileBytes(F("bw_none.tif")), 266, rsttSHORT, {2}));
    TTIFFRead r = ReadTIFFFile(lsb);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(lsb), false), "");
}

// Resolution in centimetres becomes dots per inch (118.11 -> 300), the exact
// value is kept, and the position tags become pixels.
TEST(TIFFRead, ResolutionAndPosition)
{
    const std::string f = Work("cm.tif");
    // Works on a copy, because the fixtures are shared between tests. Unit 3 means centimetres;
    // the two resolutions differ so that swapped axes would be noticed.
    Sh("cp " + ShellQuote(F("c_none.tif")) + " " + ShellQuote(f) + " && tiffset -s 296 3 " + ShellQuote(f) +
        " && tiffset -s 282 118.11 " + ShellQuote(f) + " && tiffset -s 283 47.25 " + ShellQuote(f) +
        " && tiffset -s 286 2 " + ShellQuote(f));
    TTIFFRead r = ReadTIFFFile(f, ParamsOnlyRead());
    ASSERT_FALSE(r.aborted);
    // 118.11 * 2.54 = 299.9994 is rounded to 300, and 47.25 * 2.54 = 120.015 to 120. The unrounded
    // value is checked two lines below.
    EXPECT_EQ(r.params.DpiX(), 300);
    EXPECT_EQ(r.params.DpiY(), 120);
    EXPECT_NEAR(r.params.EXIF_XResolution(), 299.9994, 1e-3);
    // The position is given in the resolution unit, so 2 * 118.11 = 236.22 pixels, rounded to 236.
    EXPECT_EQ(r.params.TIFF_XPos, 236); // 2 cm at 118.11 pixels per centimetre
    // Without a horizontal resolution tag the global default applies.
    TTIFFRead none = ReadTIFFBytes(EditTag(ReadFileBytes(F("c_none.tif")), 282, rsttRATIONAL, {}), ParamsOnlyRead());
    EXPECT_EQ(none.params.DpiX(), RSGlobalSettings().DefaultDpiX());
}

// Every orientation turns the picture and its alpha upright as ImageMagick's
// -auto-orient does; without the switch the page stays as stored.
TEST(TIFFRead, OrientationTurnsPictureAndAlpha)
{
    std::vector<std::string> files, upright;
    // ImageMagick writes an upright version of each of the eight files, which become the expected
    // pictures.
    for (int o = 1; o <= 8; ++o) {
        files.push_back(F("o" + std::to_string(o) + ".tif"));
        upright.push_back(files.back() + ".upright.png");
        Sh("/usr/bin/convert " + ShellQuote(files.back()) + " -auto-orient " + ShellQuote(upright.back()));
    }
    const auto want = PillowDecode(upright);
    const TOracleImage stored = PillowDecodeOne(F("src_rgba.tif"));
    TReadOptions adjust;
    adjust.setup = [](TIOParams& p) { p.TIFF_EnableAdjustOrientation = true; };
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // Orientations count from 1 and the vector from 0.
        TTIFFRead r = ReadTIFFFile(files[size_t(o - 1)], adjust);
        ASSERT_FALSE(r.aborted);
        // After the turn the parameters must say 1. If the old number were kept, a later user of
        // the parameters would turn the picture a second time.
        EXPECT_EQ(r.params.TIFF_Orientation(), 1);
        EXPECT_EQ(CompareToOracle(r.bitmap, want.at(upright[size_t(o - 1)]), true), "");
        // Without the switch the tag value is passed on and the pixels match the unturned source,
        // which leaves the turning to the caller.
        TTIFFRead kept = ReadTIFFFile(files[size_t(o - 1)]);
        EXPECT_EQ(kept.params.TIFF_Orientation(), o);
        EXPECT_EQ(CompareToOracle(kept.bitmap, stored, true), "");
    }
}

// Pages are read by TIFF_ImageIndex and counted once each, also in a chain
// whose last directory points back to the first; a page past the end fails.
TEST(TIFFRead, PagesAndLoopedChain)
{
    const std::vector<uint8_t> multi = ReadFileBytes(F("multi.tif"));
    // The order is that of the tiffcp command that joined them. The pages differ in sample kind,
    // so the settings of one page must not carry over to the next.
    const char* sources[] = {"src_rgb.tif", "src_gray.tif", "src_bw.tif"};
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        TTIFFRead r = ReadTIFFBytes(multi, PageRead(page));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.frames, 3);
        EXPECT_EQ(r.params.ImageCount(), 3);
        EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(F(sources[page])), false), "");
    }
    // Indices are 0-based, so 3 is the first one past the three pages.
    EXPECT_TRUE(ReadTIFFBytes(multi, PageRead(3)).aborted);

    // The last directory's next link (after its entries) made to point at the first.
    TRSMemoryStream ms(multi);
    std::vector<uint64_t> ifds;
    std::vector<int64_t> links;
    // Returns the offset of each directory and the file position of each next-directory link, both
    // in chain order.
    ASSERT_TRUE(RSTIFFChainLinks(ms, ifds, links));
    ASSERT_EQ(ifds.size(), 3u);
    std::vector<uint8_t> looped = multi;
    // The link is 0 at the end of a chain. Here the last one gets the offset of the first
    // directory, written as four little-endian bytes as in a classic little-endian file.
    RSPutLE32(&looped[size_t(links.back())], uint32_t(ifds[0]));
    TRSMemoryStream loop(looped);
    // A count that merely followed the links would not end on this file; meeting a directory again
    // must stop it at 3. The last page has to remain readable too.
    EXPECT_EQ(TIFFPageCount(loop), 3);
    TTIFFRead r = ReadTIFFBytes(looped, PageRead(2));
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.frames, 3);
}

// A page that is an EXIF thumbnail directory (IFD1: compression 6, the
// interchange JPEG and the resolution, no size tags) takes its size and
// samples from the JPEG; the reader, rastrum info and rastrum convert
// --index give it as that JPEG.
TEST(TIFFRead, EXIFThumbnailPage)
{
    TRSBitmap picture = Gradient(30, 20);
    TIOParams p;
    bool aborted = true;
    // The written file becomes the stream that is extended below. Its single ordinary picture is
    // page 0, and the thumbnail directory will be page 1.
    TRSMemoryStream ms(WriteTIFF(picture, p, &aborted));
    ASSERT_FALSE(aborted);
    std::vector<uint64_t> ifds;
    std::vector<int64_t> links;
    ASSERT_TRUE(RSTIFFChainLinks(ms, ifds, links));
    const std::vector<uint8_t> jpeg = ReadFileBytes(F("oj.jpg"));
    // The JPEG goes after everything already in the file, and its start is remembered because tag
    // 513 needs the absolute offset.
    ms.Seek(0, TRSSeekOrigin::End);
    const int64_t at = ms.Position();
    ms.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
    TRSTIFFIFDWriter ifd1(ms);
    // Neither width, height, bits nor strips are given. Compression 6 and the JPEG's offset and
    // length are all the reader has to work with.
    ifd1.AddShort(259, 6);
    ifd1.AddRational(282, 72);
    ifd1.AddRational(283, 72);
    ifd1.AddShort(296, 2);
    ifd1.AddLong(513, uint32_t(at));
    ifd1.AddLong(514, uint32_t(jpeg.size()));
    // With only one page so far, the last link is the one of page 0. Replacing its 0 by the new
    // directory's offset makes the thumbnail the second page.
    ifd1.PatchLink(links.back(), ifd1.WriteIFD(0));
    const std::string file = Work("exif-thumbnail.tif");
    WriteFileBytes(file, ms.TakeData());

    // Combines a parameters-only read with the choice of page 1 in a lambda that is called on the
    // spot.
    TTIFFRead info = ReadTIFFFile(file, [] {
        TReadOptions o = ParamsOnlyRead();
        o.setup = [](TIOParams& x) { x.SetImageIndex(1); };
        return o;
    }());
    ASSERT_FALSE(info.aborted);
    // The size 97 x 61 is that of the embedded JPEG. It differs from the 30 x 20 of page 0, so
    // parameters taken from the wrong page would be noticed.
    EXPECT_EQ(info.params.Width(), 97);
    EXPECT_EQ(info.params.Height(), 61);
    EXPECT_EQ(info.params.SamplesPerPixel, 3);
    EXPECT_EQ(info.params.BitsPerSample, 8);
    EXPECT_EQ(info.params.TIFF_Compression, 6);
    TTIFFRead thumb = ReadTIFFFile(file, PageRead(1));
    ASSERT_FALSE(thumb.aborted);
    const TOracleImage want = PillowDecodeOne(F("oj.jpg"));
    EXPECT_EQ(CompareToOracleWithin(thumb.bitmap, want, false, 1), "");

    const std::string rastrum = ShellQuote(std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum");
    const TRunResult listed = RunCommand(rastrum + " info " + ShellQuote(file));
    ASSERT_TRUE(listed.Ok()) << listed.Out;
    EXPECT_NE(listed.Out.find("2 frames"), std::string::npos) << listed.Out;
    // The text is matched with its indentation and line end, so a change to the wording of the
    // info command has to be made here too.
    EXPECT_NE(listed.Out.find("  page 1: 97x61, rs24RGB, old-style JPEG\n"), std::string::npos) << listed.Out;
    const std::string png = Work("exif-thumbnail.png");
    ASSERT_TRUE(RunCommand(rastrum + " convert -q --index 1 " + ShellQuote(file) + " " + ShellQuote(png)).Ok());
    // No tolerance here: the command line tool must deliver the same pixels as the direct read,
    // and PNG stores them without loss.
    EXPECT_EQ(CompareToOracleWithin(thumb.bitmap, PillowDecodeOne(png), false, 0), "");
}

// TIFF_SubIndex reads an entry of the page's SubIFDs; an index without an
// entry leaves the page itself.
TEST(TIFFRead, SubIFDReplacesThePage)
{
    TRSMemoryStream ms;
    const int64_t link = RSWriteTIFFHeader(ms);
    // The header takes 8 bytes, so the six pixels of the main page lie at offset 8 and the three
    // of the sub-image at 14. These are the offsets given to the directories below.
    const uint8_t big[6] = {10, 20, 30, 40, 50, 60}, small[3] = {200, 100, 50};
    ms.WriteBuffer(big, 6);
    ms.WriteBuffer(small, 3);
    // Adds the tags of an 8-bit gray picture of one row, whose byte count therefore equals its
    // width.
    auto gray = [](TRSTIFFIFDWriter& w, uint32_t width, uint32_t offset) {
        w.AddLong(256, width);
        w.AddLong(257, 1);
        w.AddShort(258, 8);
        w.AddShort(262, 1);
        w.AddLong(273, offset);
        w.AddLong(279, width);
    };
    TRSTIFFIFDWriter sub(ms);
    gray(sub, 3, 14);
    // The sub-directory is written first because the main one must contain its offset. It is
    // reached only through that tag and is not linked into the page chain.
    const uint64_t subOffset = sub.WriteIFD(0);
    TRSTIFFIFDWriter main(ms);
    gray(main, 6, 8);
    main.AddIFDPointer(RSTIFFTag_SubIFDs, subOffset);
    main.PatchLink(link, main.WriteIFD(0));
    const std::vector<uint8_t> file = ms.TakeData();
    // Tries no sub-image (-1), the one that exists (0) and one past the list (1). Only 0 may give
    // the narrow picture starting with 200; the others give the main page starting with 10.
    for (int32_t index : {-1, 0, 1}) {
        SCOPED_TRACE(index);
        TReadOptions o;
        o.setup = [index](TIOParams& p) { p.TIFF_SubIndex = index; };
        TTIFFRead r = ReadTIFFBytes(file, o);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Width(), index == 0 ? 3 : 6);
        EXPECT_EQ(r.bitmap.Pixels(0, 0).g, index == 0 ? 200 : 10);
    }
}

// TIFF_GetTile reads one tile as the picture.
TEST(TIFFRead, OneTile)
{
    TReadOptions o;
    // Tiles are numbered from 0 along the rows. A width of 97 needs four tiles of 32, so tile 5 is
    // row 1, column 1.
    o.setup = [](TIOParams& p) { p.TIFF_GetTile = 5; };
    TTIFFRead r = ReadTIFFFile(F("t_tilezip.tif"), o);
    ASSERT_FALSE(r.aborted);
    // The result has the size of a tile, not of the page.
    ASSERT_EQ(r.bitmap.Width(), 32);
    ASSERT_EQ(r.bitmap.Height(), 16);
    TTIFFRead whole = ReadTIFFFile(F("t_tilezip.tif"));
    // Tile 5 is the second of the second row: from (32, 16).
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(r.bitmap.Pixels(x, y), whole.bitmap.Pixels(32 + x, 16 + y));
}

// A parameters-only read fills what the tags say and leaves the target alone.
TEST(TIFFRead, ParametersOnly)
{
    // What the parameters must hold for a file, with the number of pages, the BigTIFF flag and the
    // byte order, where true means little-endian.
    struct Case {
        const char* file;
        uint8_t compression, photometric;
        int32_t bits, samples, planar, pages;
        bool big, little;
    };
    // The compression numbers are the reader's and not always those of tag 259: uncompressed data
    // is reported as 0, one-dimensional Group 3 as 2 and two-dimensional Group 3 as 3.
    const Case cases[] = {{"c_jpeg.tif", 7, 6, 8, 3, 1, 1, false, true}, {"big_lzw.tif", 5, 2, 8, 3, 1, 1, true, true},
        {"be_lzw.tif", 5, 2, 8, 3, 1, 1, false, false}, {"p_sep.tif", 0, 2, 8, 3, 2, 1, false, true},
        {"bw_g32d.tif", 3, 1, 1, 1, 1, 1, false, true}, {"bw_g3.tif", 2, 1, 1, 1, 1, 1, false, true},
        {"d16be.tif", 0, 2, 16, 3, 1, 1, false, false}, {"multi.tif", 0, 2, 8, 3, 1, 3, false, true},
        {"pal4.tif", 0, 3, 4, 1, 1, 1, false, true}, {"rgba_lzw2.tif", 5, 2, 8, 4, 1, 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TTIFFRead r = ReadTIFFFile(F(c.file), ParamsOnlyRead());
        ASSERT_FALSE(r.aborted);
        // Nothing may be decoded into the target, although the size and sample layout below are
        // filled in.
        EXPECT_TRUE(r.bitmap.IsEmpty());
        EXPECT_EQ(r.params.Width(), 97);
        EXPECT_EQ(r.params.Height(), 61);
        EXPECT_EQ(r.params.TIFF_Compression, c.compression);
        EXPECT_EQ(r.params.TIFF_Photometric, c.photometric);
        EXPECT_EQ(r.params.BitsPerSample, c.bits);
        EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
        EXPECT_EQ(r.params.TIFF_PlanarConfig, c.planar);
        EXPECT_EQ(r.params.ImageCount(), c.pages);
        EXPECT_EQ(r.params.TIFF_BigTIFF, c.big);
        EXPECT_EQ(r.params.TIFF_ByteOrder, c.little);
    }
    TTIFFRead pal = ReadTIFFFile(F("pal4.tif"), ParamsOnlyRead());
    // The count is in colours, not in stored values: 4-bit indices allow 16 entries.
    EXPECT_EQ(pal.params.ColorMapCount(), 16);
}

// Damaged and hostile files fail cleanly; a strip that ends early keeps the
// rows decoded before it.
TEST(TIFFRead, DamagedFilesFailCleanly)
{
    // A valid gray page of 4 x 2 bytes, from which most of the damaged cases are derived.
    const std::vector<TTag> gray = {
        {256, rsttLONG, {4}}, {257, rsttLONG, {2}}, {258, rsttSHORT, {8}}, {262, rsttSHORT, {1}}};
    const std::vector<uint8_t> pixels(8, 7);
    // Makes a variant of that page: a given tag replaces the one of the same number, and one with
    // an empty value list is just removed.
    auto with = [&](std::vector<TTag> extra) {
        std::vector<TTag> t = gray;
        for (const TTag& e : extra) {
            std::erase_if(t, [&](const TTag& o) { return o.tag == e.tag; });
            if (!e.values.empty()) t.push_back(e);
        }
        return BuildTIFF(t, pixels);
    };
    // The unchanged page must read well, otherwise the failures below would say nothing about the
    // damage.
    ASSERT_FALSE(ReadTIFFBytes(with({})).aborted);
    std::vector<uint8_t> lzw = ReadFileBytes(F("c_lzw.tif"));
    // Still the plain 4-bit gray file at this point; the case that uses it adds the LZW
    // compression and predictor tags.
    std::vector<uint8_t> g4lzw = ReadFileBytes(F("g4.tif"));
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // Each case breaks one rule. With empty data BuildTIFF adds no strip tags, which gives the
    // page without strips. The short colour map has 300 values where 8-bit indices need 3 * 256 =
    // 768. The plane case declares three separate planes but lists only two strips.
    const Case cases[] = {
        {"not a TIFF", {'I', 'I', 42, 0, 0, 0, 0, 0}},
        {"first directory past the end", {'I', 'I', 42, 0, 200, 0, 0, 0}},
        {"zero width", with({{256, rsttLONG, {0}}})},
        {"depths differ", with({{258, rsttSHORT, {8, 8, 4}}, {277, rsttSHORT, {3}}, {262, rsttSHORT, {2}}})},
        {"no strips", BuildTIFF(gray, {})},
        {"strip past the end", with({{273, rsttLONG, {100000}}, {279, rsttLONG, {8}}})},
        {"unknown compression", with({{259, rsttSHORT, {34676}}})},
        {"no rule for 4-bit RGB", with({{258, rsttSHORT, {4, 4, 4}}, {277, rsttSHORT, {3}}, {262, rsttSHORT, {2}}})},
        {"palette without colour map", with({{262, rsttSHORT, {3}}})},
        {"short colour map", with({{262, rsttSHORT, {3}}, {320, rsttSHORT, std::vector<uint64_t>(300, 1)}})},
        {"photometric unknown", with({{262, rsttSHORT, {32844}}})},
        {"width without data", with({{256, rsttLONG, {2000000000}}})},
        {"planar tiles", EditTag(ReadFileBytes(F("t_tile.tif")), 284, rsttSHORT, {2})},
        {"predictor on 4-bit samples", EditTag(EditTag(g4lzw, 259, rsttSHORT, {5}), 317, rsttSHORT, {2})},
        {"samples beyond reason", with({{277, rsttSHORT, {60000}}})},
        {"packed bits of several samples",
            with({{258, rsttSHORT, {1}}, {277, rsttSHORT, {3}}, {262, rsttSHORT, {3}},
                {320, rsttSHORT, {0, 9, 0, 9, 0, 9}}})},
        {"a plane without strips",
            with({{258, rsttSHORT, {8, 8, 8}}, {277, rsttSHORT, {3}}, {262, rsttSHORT, {2}}, {284, rsttSHORT, {2}},
                {273, rsttLONG, {8, 8}}, {279, rsttLONG, {8, 8}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTIFFRead r = ReadTIFFBytes(c.file);
        EXPECT_TRUE(r.aborted);
        // The result is not checked, because some of these files have directories that are
        // readable by themselves and fail only when pixels are wanted.
        TTIFFRead p = ReadTIFFBytes(c.file, ParamsOnlyRead());
        (void)p; // must not crash either
    }
    // Data that ends early, or a damaged strip: the rows before stay.
    TTIFFRead cut = ReadTIFFFile(F("cut_none.tif"));
    // The file has 420 bytes of 40-byte rows, which is ten rows and a half. The read is marked as
    // aborted, yet the bitmap keeps its full height of 20.
    EXPECT_TRUE(cut.aborted);
    ASSERT_EQ(cut.bitmap.Height(), 20);
    // The last pixel of the last complete row, 39 * 6 + 9 = 243.
    EXPECT_EQ(cut.bitmap.Pixels(39, 9).g, (39 * 6 + 9) % 256);
    // This pixel's byte, 5 * 6 + 10 = 40, is still in the file, but its row is not complete and
    // therefore stays 0.
    EXPECT_EQ(cut.bitmap.Pixels(5, 10).g, 0);
    std::istringstream offsets(DumpTags(F("c_lzw.tif")).at(273));
    uint64_t first = 0, second = 0, third = 0;
    offsets >> first >> second >> third;
    // Overwrites everything from the second strip's offset up to the third's, which destroys the
    // second strip and leaves the first intact.
    std::fill(lzw.begin() + std::ptrdiff_t(second), lzw.begin() + std::ptrdiff_t(third), uint8_t(0xFF));
    TTIFFRead damaged = ReadTIFFBytes(lzw);
    EXPECT_TRUE(damaged.aborted);
    ASSERT_EQ(damaged.bitmap.Height(), 61);
    TTIFFRead whole = ReadTIFFFile(F("c_lzw.tif"));
    // Row 3 lies in the first strip, so it must equal the same row of an undamaged read.
    for (int32_t x = 0; x < 97; ++x) EXPECT_EQ(damaged.bitmap.Pixels(x, 3), whole.bitmap.Pixels(x, 3));
}

namespace {

// What the process writes to its standard error while a function runs.
std::string StderrOf(const std::function<void()>& run)
{
    // Descriptor 2 itself is redirected, so text written by C libraries is caught along with the
    // program's own. The function has to return normally, since the descriptor is put back after
    // it.
    const std::string file = Work("stderr.txt");
    // Text that is still buffered must leave before the switch, or it would end up in the file and
    // be blamed on the function.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    run();
    // Flushed again before the old descriptor returns, so that late output of the function still
    // reaches the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// libtiff's complaints about damaged files (coding errors, cut data, odd
// directory entries, unknown tags) stay inside the codec: nothing reaches
// standard error, the process goes on, and the coding errors fail the read.
TEST(TIFFRead, LibtiffMessagesStayInside)
{
    // A file and whether noise in its coded data must make the read fail. For the others only the
    // silence is checked.
    struct Case {
        const char* file;
        // The coder is sure to meet an error in random bytes (Group 3 finds
        // only rows of the wrong length, which libtiff warns of and shows).
        bool failsWhenScrambled;
    };
    const Case cases[] = {{"c_lzw.tif", true}, {"c_lzw2.tif", true}, {"c_zip.tif", true}, {"c_jpeg.tif", true},
        {"c_jpegr.tif", true}, {"c_packbits.tif", false}, {"bw_g3.tif", false}, {"bw_g32d.tif", false},
        {"bw_g4.tif", true}, {"bw_tileg4.tif", true}, {"t_tilezip.tif", true}, {"big_lzw.tif", true},
        {"float_p3.tif", true}, {"oj_split.tif", true}, {"g_jpeg.tif", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> good = ReadFileBytes(F(c.file));
        const std::map<int, std::string> tags = DumpTags(F(c.file));
        // Tiled files keep their offsets in tag 324 and striped ones in 273; the byte counts
        // follow the same split with 325 and 279.
        std::istringstream at(tags.count(324) ? tags.at(324) : tags.at(273));
        // The extra parentheses keep this from being parsed as a function declaration. Reading
        // stops at the first word that is not a number.
        std::vector<uint64_t> offsets((std::istream_iterator<uint64_t>(at)), std::istream_iterator<uint64_t>());
        ASSERT_FALSE(offsets.empty());
        // Every strip or tile filled with noise from its fourth byte on.
        const int countTag = tags.count(325) ? 325 : 279;
        std::istringstream in(tags.at(countTag));
        std::vector<uint64_t> counts((std::istream_iterator<uint64_t>(in)), std::istream_iterator<uint64_t>());
        std::vector<uint8_t> scrambled = good;
        // The fixed seed gives the same noise in each run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k)
            for (uint64_t i = 3; i < counts[k] && offsets[k] + i < scrambled.size(); ++i) {
                // A linear congruential step in 32-bit arithmetic that wraps by definition. The
                // byte is taken from bits 16 to 23, as the lowest bits of such a generator repeat
                // after few steps.
                seed = seed * 1103515245u + 12345u;
                scrambled[size_t(offsets[k] + i)] = uint8_t(seed >> 16);
            }
        // Cut inside the data (the header then points past the end), every
        // strip or tile declared half its length, an unknown tag, and a byte
        // count of the wrong type.
        std::vector<uint8_t> cut(
            good.begin(), good.begin() + std::ptrdiff_t(offsets[0] + (good.size() - offsets[0]) / 3));
        // With half the byte count, the coder runs out of input in the middle of a strip or tile.
        std::vector<uint64_t> halves = counts;
        for (uint64_t& n : halves) n /= 2;
        // The version number in the header is 42 for classic files and 43 for BigTIFF. EditTag
        // writes classic directories, so for a BigTIFF file the three variants below are plain
        // copies.
        const bool big = good[2] == 43; // directories are edited in classic files only
        std::vector<uint8_t> shortened = big ? good : EditTag(good, uint16_t(countTag), rsttLONG, halves);
        std::vector<uint8_t> unknown = big ? good : EditTag(good, 65000, rsttLONG, {1, 2, 3});
        std::vector<uint8_t> strange = big ? good : EditTag(good, 279, rsttASCII, {'x', 0});
        // Declared outside the lambda because its state is checked after the capture has ended.
        TTIFFRead r;
        const std::string said = StderrOf([&] {
            r = ReadTIFFBytes(scrambled);
            for (const auto& bytes : {cut, shortened, unknown, strange}) {
                ReadTIFFBytes(bytes);
                // The parameters-only path is run as well, since messages about odd directory
                // entries may arise without any decoding.
                ReadTIFFBytes(bytes, ParamsOnlyRead());
            }
        });
        EXPECT_EQ(said, "");
        if (c.failsWhenScrambled) {
            EXPECT_TRUE(r.aborted);
        }
        // An unknown tag is not damage: besides being silent, the read has to succeed.
        EXPECT_FALSE(ReadTIFFBytes(unknown).aborted);
    }
}

// Every TIFF of the outside corpus reads as Pillow reads it.
TEST(TIFFRead, CorpusFiles)
{
    std::vector<std::string> files;
    const std::string root = CorpusPath("");
    // The corpus is optional, so a machine without it skips the test instead of failing.
    if (root.empty() || !fs::is_directory(root)) GTEST_SKIP() << "corpus not found";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string ext = e.path().extension().string();
        // Only these three spellings are collected; a file ending otherwise is passed over.
        if (ext == ".tif" || ext == ".tiff" || ext == ".TIF") files.push_back(e.path().string());
    }
    // A corpus directory that holds no TIFF counts as an error, or the test would pass without
    // checking anything.
    ASSERT_FALSE(files.empty());
    const auto pillow = PillowDecode(files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        TTIFFRead r = ReadTIFFFile(f);
        ASSERT_FALSE(r.aborted);
        // Alpha is compared only where the reader produced an alpha plane; for the other files
        // just the colours count.
        EXPECT_EQ(CompareToOracle(r.bitmap, pillow.at(f), r.bitmap.ExistingAlphaChannel() != nullptr), "");
    }
}

// The old LZW of early writers (codes from the least significant bit, the
// width growing one code later) is told by its first bytes and decoded.
TEST(TIFFRead, OldStyleLZW)
{
    // The script is a small LZW encoder for the old layout. Codes are added above the bits already
    // waiting and bytes leave from the low end. The code width grows when the next free code
    // reaches 2^width + 1, which is 513 for 9-bit codes. It also saves the raw RGB bytes as the
    // reference.
    const char* script = R"PY(
import sys, struct
w, h = 20, 12
pixels = bytes(((x * 13) ^ (y * 7) ^ c) & 255 for y in range(h) for x in range(w) for c in range(3))
out, acc, nbits = bytearray(), 0, 0
def emit(code, width):
    global acc, nbits
    acc |= code << nbits
    nbits += width
    while nbits >= 8:
        out.append(acc & 255)
        acc >>= 8
        nbits -= 8
width, nxt, table = 9, 258, {bytes([i]): i for i in range(256)}
emit(256, width)
s = b''
for c in pixels:
    t = s + bytes([c])
    if t in table:
        s = t
        continue
    emit(table[s], width)
    table[t] = nxt
    nxt += 1
    if nxt == (1 << width) + 1:
        width += 1
    s = bytes([c])
emit(table[s], width)
emit(257, width)
if nbits:
    out.append(acc & 255)
data = bytes(out)
entries = [(256, 3, w), (257, 3, h), (259, 3, 5), (262, 3, 2), (273, 4, 8), (277, 3, 3), (278, 3, h), (279, 4, len(data))]
pad = b'\0' if len(data) % 2 else b''
ifd = 8 + len(data) + len(pad)
bps = ifd + 2 + 12 * (len(entries) + 1) + 4
body = struct.pack('<H', len(entries) + 1)
for tag, typ, v in sorted(entries + [(258, 3, None)]):
    if v is None:
        body += struct.pack('<HHII', 258, 3, 3, bps)
    else:
        body += struct.pack('<HHI', tag, typ, 1) + struct.pack('<I' if typ == 4 else '<H', v).ljust(4, b'\0')
open(sys.argv[1], 'wb').write(b'II*\0' + struct.pack('<I', ifd) + data + pad + body + struct.pack('<I', 0) + struct.pack('<HHH', 8, 8, 8))
open(sys.argv[1] + '.rgb', 'wb').write(pixels)
)PY";
    const std::string file = Work("oldlzw.tif");
    ASSERT_TRUE(RunPython(script, {file}).Ok());
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    // The strip starts at offset 8. The clear code 256 is 0x100 in nine bits, so with the low bits
    // first the first byte is 0 and the lowest bit of the second is 1. These are the bytes by
    // which the old form is told, so the test makes sure the script really wrote them.
    ASSERT_EQ(bytes[8], 0); // the first code, a clear, in the old bit order
    ASSERT_EQ(bytes[9] & 1, 1);
    const std::vector<uint8_t> rgb = ReadFileBytes(file + ".rgb");
    TTIFFRead r = ReadTIFFFile(file);
    ASSERT_FALSE(r.aborted);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            // The reference file is stored red first while TRGB is blue first, hence the reversed
            // indices.
            const uint8_t* p = &rgb[size_t(y * 20 + x) * 3];
            ASSERT_EQ(r.bitmap.Pixels(x, y), (TRGB{p[2], p[1], p[0]})) << x << "," << y;
        }
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(file), false), "");
}

// Alpha comes from the sample after the colour ones: gray and alpha, RGB with
// two extra samples, CMYK with a declared extra sample; CMYK's fifth sample
// without the declaration is no alpha.
TEST(TIFFRead, AlphaSamples)
{
    // A sample layout, the values for the ExtraSamples tag (338) and the position of the sample
    // that must become alpha.
    struct Case {
        const char* what;
        uint64_t photometric, samples;
        std::vector<uint64_t> extra;
        int alphaIndex; // -1: no alpha plane
    };
    // Extra value 1 means associated alpha, 2 unassociated alpha and 0 unspecified. An empty list
    // leaves the tag out, which is where RGB and CMYK part: the fourth sample of RGB is still
    // taken as alpha, the fifth of CMYK is not.
    const Case cases[] = {{"gray and alpha", 1, 2, {2}, 1}, {"gray and associated alpha", 1, 2, {1}, 1},
        {"RGB with two extra samples", 2, 5, {2, 0}, 3}, {"RGBA without the tag", 2, 4, {}, 3},
        {"CMYK and alpha", 5, 5, {2}, 4}, {"CMYK with a fifth sample", 5, 5, {}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data;
        // The bytes differ over all of the at most 15 samples, so a plane taken from the wrong
        // position cannot match by chance.
        for (uint64_t i = 0; i < 3 * c.samples; ++i) data.push_back(uint8_t(40 * i + 7));
        std::vector<TTag> tags = {{256, rsttLONG, {3}}, {257, rsttLONG, {1}},
            {258, rsttSHORT, std::vector<uint64_t>(c.samples, 8)}, {262, rsttSHORT, {c.photometric}},
            {277, rsttSHORT, {c.samples}}};
        if (!c.extra.empty()) tags.push_back({338, rsttSHORT, c.extra});
        TTIFFRead r = ReadTIFFBytes(BuildTIFF(tags, data));
        ASSERT_FALSE(r.aborted);
        TRSBitmap* a = r.bitmap.ExistingAlphaChannel();
        ASSERT_EQ(a != nullptr, c.alphaIndex >= 0);
        // The loop does not run when there is no plane. With five samples and alpha at index 3,
        // pixel 1 uses byte 1 * 5 + 3 = 8, whose value is 327 - 256 = 71.
        for (int32_t x = 0; a && x < 3; ++x) EXPECT_EQ(a->PixelsByte(x, 0), data[size_t(x) * c.samples + c.alphaIndex]);
        TTIFFRead ignored = ReadTIFFBytes(BuildTIFF(tags, data), [] {
            TReadOptions o;
            o.ignoreAlpha = true;
            return o;
        }());
        // Ignoring alpha must leave no plane at all, not an opaque one.
        EXPECT_EQ(ignored.bitmap.ExistingAlphaChannel(), nullptr);
    }
}

// Pages large enough for several decoding threads give the same pixels as
// one thread and as Pillow: strips, planes, tiles, JPEG and fax; a damaged
// strip among them still fails the read.
TEST(TIFFRead, LargePagesOnSeveralThreads)
{
    const std::string d = Work("threads");
    fs::create_directories(d);
    const char* script = "import sys, numpy as np\nfrom PIL import Image\n"
                         "y, x = np.mgrid[0:300, 0:420]\n"
                         "rgb = np.dstack([x % 256, (y * 3 + x) % 256, (x * y) % 256]).astype(np.uint8)\n"
                         "Image.fromarray(rgb, 'RGB').save(sys.argv[1] + '/big.tif')\n"
                         "Image.fromarray(((x // 7 + y // 5) % 2 * 255).astype(np.uint8), 'L').convert('1')"
                         ".save(sys.argv[1] + '/bigbw.tif')\n";
    ASSERT_TRUE(RunPython(script, {d}).Ok());
    // Small strips and tiles give the threads many pieces to share: 300 rows in strips of 8 make
    // 38 strips, and tiles of 64 x 32 make 7 * 10 = 70. Each output name must come last in its
    // command, as the loop below takes it from there.
    const char* variants[] = {"tiffcp -c lzw:2 -r 8 big.tif s_lzw.tif",
        "tiffcp -p separate -c zip -r 4 big.tif s_sep.tif", "tiffcp -t -w 64 -l 32 -c lzw big.tif s_tiles.tif",
        "tiffcp -c jpeg:r -r 16 big.tif s_jpeg.tif", "tiffcp -c g4 -r 10 bigbw.tif s_g4.tif",
        "tiffcp -t -w 48 -l 48 -c g3:2d bigbw.tif s_g3tiles.tif"};
    std::vector<std::string> files;
    for (const char* v : variants) {
        ASSERT_TRUE(Sh("cd " + ShellQuote(d) + " && " + v));
        std::istringstream in(v);
        std::string word, last;
        while (in >> word) last = word;
        files.push_back(d + "/" + last);
    }
    const auto pillow = PillowDecode(files);
    TRSGlobalSettings& s = RSGlobalSettings();
    // The thread limit is global, so the old value is kept and put back at the end of the test.
    const int32_t threads = s.MaxThreads();
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        s.SetMaxThreads(4);
        TTIFFRead many = ReadTIFFFile(f);
        s.SetMaxThreads(1);
        TTIFFRead one = ReadTIFFFile(f);
        ASSERT_FALSE(many.aborted || one.aborted);
        // The threaded result is compared with Pillow, and below byte by byte with the
        // single-threaded one. Pieces placed in the wrong rows would fail both.
        EXPECT_EQ(CompareToOracle(many.bitmap, pillow.at(f), false), "");
        for (int32_t y = 0; y < one.bitmap.Height(); ++y)
            ASSERT_EQ(std::memcmp(one.bitmap.ScanLine(y), many.bitmap.ScanLine(y), size_t(one.bitmap.RowLen())), 0);
    }
    s.SetMaxThreads(4);
    std::vector<uint8_t> damaged = ReadFileBytes(d + "/s_lzw.tif");
    std::istringstream offsets(DumpTags(d + "/s_lzw.tif").at(273));
    std::vector<uint64_t> at((std::istream_iterator<uint64_t>(offsets)), std::istream_iterator<uint64_t>());
    // Makes sure that strips 10 and 11 exist before their offsets are used.
    ASSERT_GT(at.size(), 20u);
    // Destroys strip 10 alone, which holds rows 80 to 87. Intact strips lie on both sides of it,
    // so the error has to be reported even though the other pieces decode well.
    std::fill(damaged.begin() + std::ptrdiff_t(at[10]), damaged.begin() + std::ptrdiff_t(at[11]), uint8_t(0xFF));
    TTIFFRead r = ReadTIFFBytes(damaged);
    EXPECT_TRUE(r.aborted);
    s.SetMaxThreads(threads);
}
