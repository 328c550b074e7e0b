// PCX and DCX: files of outside tools decode to their pixels, files we write
// open in them with the same pixels and pages, and damaged or hostile files
// fail cleanly instead of showing memory or losing pages.
#include "codecs/pcx/pcx.h"
#include "codecs/rscodec.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"
#include "support/oracleframes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using TCodecFn = void (*)(TRSStream&, TRSBitmap&, TIOParams&, TRSCodecRequest&);

struct TLoad {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

void Read(TCodecFn read, TRSStream& s, TLoad& r, bool paramsOnly = false, int64_t dataSize = 0)
{
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.ParamsOnly = paramsOnly;
    request.DataSize = dataSize;
    read(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
}

void ReadBytes(TCodecFn read, const std::vector<uint8_t>& bytes, TLoad& r, bool paramsOnly = false)
{
    TRSMemoryStream ms(bytes);
    Read(read, ms, r, paramsOnly);
}

void ReadFile(TCodecFn read, const std::string& file, TLoad& r)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    Read(read, f, r);
}

// Writes through a codec writer; aborted tells whether it failed.
std::vector<uint8_t> Write(TCodecFn write, TRSBitmap& b, TIOParams& p, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    write(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// A 128-byte header; the data follows.
std::vector<uint8_t> Header(int bits, int planes, int w, int h, int bytesPerLine, int encoding = 1, int dpi = 72)
{
    std::vector<uint8_t> b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = uint8_t(encoding);
    b[3] = uint8_t(bits);
    auto put16 = [&](size_t at, int v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    put16(8, w - 1);
    put16(10, h - 1);
    put16(12, dpi);
    put16(14, dpi);
    for (int i = 0; i < 48; ++i) b[size_t(16 + i)] = uint8_t(i * 5);
    b[65] = uint8_t(planes);
    put16(66, bytesPerLine);
    b[68] = 1;
    return b;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 769 bytes that end an 8-bit picture: marker 12 and 256 colours.
std::vector<uint8_t> TrailingPalette()
{
    std::vector<uint8_t> p{12};
    for (int i = 0; i < 256; ++i) {
        p.push_back(uint8_t(255 - i));
        p.push_back(uint8_t(i / 2));
        p.push_back(uint8_t(i * 7));
    }
    return p;
}

// ImageMagick 6 reads the bits of 1-bit PCX pictures inverted (a set bit is
// black); Pillow, like the format's own convention and this reader, takes a
// set bit as white. Its decode of such a picture, turned back.
TOracleImage Inverted(TOracleImage im)
{
    for (size_t i = 0; i < im.rgba.size(); ++i)
        if (i % 4 != 3) im.rgba[i] = uint8_t(255 - im.rgba[i]);
    return im;
}

// A picture of long runs on the left and changing bytes on the right, with
// colours (k % colors) so that a palette of that many holds it exactly.
TRSBitmap Picture(int32_t w, int32_t h, int colors)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int k = (x < w / 2 ? y / 2 : x * 7 + y * 3) % colors;
            b.SetPixels(x, y, TRGB{uint8_t(k * 37), uint8_t(250 - k * 3), uint8_t(k * 11 + 200)});
        }
    return b;
}

} // namespace

// ---------------------------------------------------------------- reading

// Every PCX and DCX file of the corpus decodes to Pillow's pixels, or to
// ImageMagick's where Pillow misreads it (Pillow 9.4 takes the lines of
// 4-plane pictures as ceil(width / 8) bytes, ignoring their padding). A file
// neither reads (01r_00.pcx: 12 bytes per line for 88 8-bit pixels) fails.
TEST(PCXCorpus, FilesDecodeToPillowsPixels)
{
    const std::vector<std::string> names = {"01r_00.pcx", "odd_stride.pcx", "p_4_planes.pcx", "pil184.pcx"};
    std::vector<std::string> files;
    for (const std::string& n : names)
        if (!CorpusPath("misc/" + n).empty()) files.push_back(CorpusPath("misc/" + n));
    if (files.empty()) GTEST_SKIP() << "corpus not found";
    const auto pillow = PillowDecode(files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const bool magick = f.find("p_4_planes") != std::string::npos || !pillow.at(f).ok;
        const TOracleImage ref = magick ? MagickDecode(f) : pillow.at(f);
        TLoad r;
        ReadFile(PCXRead, f, r);
        if (!ref.ok) {
            EXPECT_TRUE(r.aborted);
            continue;
        }
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(CompareToOracle(r.bitmap, ref, false), "");
    }
    const std::string dcx = CorpusPath("misc/hopper.dcx");
    ASSERT_FALSE(dcx.empty());
    const auto pages = PillowPages(dcx);
    ASSERT_FALSE(pages.empty());
    for (int32_t k = 0; k < int32_t(pages.size()); ++k) {
        TLoad r;
        r.params.SetImageIndex(k);
        ReadFile(DCXRead, dcx, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.ImageCount(), int32_t(pages.size()));
        EXPECT_EQ(CompareToOracle(r.bitmap, pages[size_t(k)], false), "") << "page " << k;
    }
}

// Pictures written by Pillow (1, L, P, RGB) and ImageMagick (1 bit, 8 bits,
// 24 bits, plain and encoded, odd and even line lengths), and the kinds
// neither writes, made here: 16 colours in four 1-bit planes (checked with
// Pillow) and 4 bits in one plane (ImageMagick), each also with runs that
// cross the ends of lines and planes, as some writers emit them.
TEST(PCXRead, PicturesOfOutsideToolsMatchTheirDecoders)
{
    const std::string dir = TestDir("pcx_matrix");
    const std::string made = RunPythonScript(R"(
import sys, struct
from PIL import Image
d = sys.argv[1]
def picture(w, h):
    im = Image.new('RGB', (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            k = (y // 2) if x < w // 2 else (x * 7 + y * 3)
            px[x, y] = ((k * 37) % 256, (250 - k * 3) % 256, (k * 11 + 200) % 256)
    return im
def encode(data):
    out, i = bytearray(), 0
    while i < len(data):
        n = 1
        while n < 63 and i + n < len(data) and data[i + n] == data[i]: n += 1
        if n > 1 or data[i] >= 0xC0: out.append(0xC0 + n)
        out.append(data[i]); i += n
    return out
def handmade(name, w, h, bits, planes, lines, palette, across):
    bpl = len(lines[0][0])
    hdr = bytearray(128)
    hdr[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into('<HHHHHH', hdr, 4, 0, 0, w - 1, h - 1, 96, 96)
    for i, c in enumerate(palette): hdr[16 + 3 * i:19 + 3 * i] = bytes(c)
    hdr[65] = planes
    struct.pack_into('<HH', hdr, 66, bpl, 1)
    body = bytearray()
    if across: body = encode(b''.join(b''.join(row) for row in lines))
    else:
        for row in lines:
            for line in row: body += encode(line)
    open(d + '/' + name, 'wb').write(bytes(hdr + body))
palette = [((i * 53) % 256, (i * 91 + 7) % 256, (255 - i * 16) % 256) for i in range(16)]
for w in (1, 3, 16, 17, 75):
    im = picture(w, 9)
    im.save('%s/src_%d.png' % (d, w))
    im.save('%s/pil_rgb_%d.pcx' % (d, w))
    im.convert('L').save('%s/pil_l_%d.pcx' % (d, w))
    im.quantize(100).save('%s/pil_p_%d.pcx' % (d, w))
    im.convert('1').save('%s/pil_1_%d.pcx' % (d, w))
    h = 5
    idx = [[0 if x < w // 2 else (x * 5 + y) % 16 for x in range(w)] for y in range(h)]
    ega, nib = [], []
    for y in range(h):
        planes = []
        for p in range(4):
            line = bytearray((w + 15) // 16 * 2)
            for x in range(w):
                if idx[y][x] >> p & 1: line[x // 8] |= 0x80 >> (x % 8)
            planes.append(bytes(line))
        ega.append(planes)
        line = bytearray((w + 3) // 4 * 2)
        for x in range(w): line[x // 2] |= idx[y][x] << (4 if x % 2 == 0 else 0)
        nib.append([bytes(line)])
    for across in (0, 1):
        handmade('ega_%d_%d.pcx' % (w, across), w, h, 1, 4, ega, palette, across)
        handmade('nib_%d_%d.pcx' % (w, across), w, h, 4, 1, nib, palette, across)
print('ok')
)",
        {dir});
    ASSERT_EQ(made, "ok\n");
    // Each file with the file whose decode it must equal: its own, or for
    // runs across lines the same picture encoded line by line.
    std::vector<std::pair<std::string, std::string>> files;
    for (int w : {1, 3, 16, 17, 75}) {
        const std::string ws = std::to_string(w);
        for (const char* kind : {"rgb", "l", "p", "1"}) {
            const std::string f = dir + "/pil_" + kind + "_" + ws + ".pcx";
            files.push_back({f, f});
        }
        const std::vector<std::pair<std::string, std::string>> magick = {
            {"im1", "-colors 2 -depth 1"}, {"im16", "-colors 16"}, {"im256", "-colors 256"}, {"im24", ""}};
        for (const auto& [name, options] : magick)
            for (const char* compress : {"", " -compress none"}) {
                const std::string out = dir + "/" + name + "_" + ws + (*compress ? "_plain" : "") + ".pcx";
                ASSERT_TRUE(
                    RunCommand("convert " + dir + "/src_" + ws + ".png " + options + compress + " " + out).Ok());
                files.push_back({out, out});
            }
        for (const char* kind : {"ega", "nib"})
            for (const char* across : {"_0", "_1"})
                files.push_back(
                    {dir + "/" + kind + "_" + ws + across + ".pcx", dir + "/" + kind + "_" + ws + "_0.pcx"});
    }
    std::vector<std::string> all;
    for (const auto& f : files) all.push_back(f.second);
    const auto pillow = PillowDecode(all);
    for (const auto& [f, same] : files) {
        SCOPED_TRACE(f);
        // Pillow 9.4 reads no plain lines and no 4-bit lines, and takes the
        // planes of padded multi-plane lines (RGB of odd width, 16 colours)
        // as unpadded; ImageMagick reads those.
        const bool oddRGB = f.find("/pil_rgb_") != std::string::npos && (f.find("_16.") == std::string::npos);
        const bool magick = oddRGB || f.find("_plain") != std::string::npos || f.find("/nib_") != std::string::npos ||
            f.find("/ega_") != std::string::npos;
        TOracleImage ref = magick ? MagickDecode(same) : pillow.at(same);
        if (magick && f.find("/im1_") != std::string::npos) ref = Inverted(ref);
        TLoad r;
        ReadFile(PCXRead, f, r);
        if (!ref.ok) {
            // A file its own writer cannot read back (Pillow's RGB lines of 1 pixel).
            EXPECT_TRUE(r.aborted) << "the oracle could not read it";
            continue;
        }
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(CompareToOracle(r.bitmap, ref, false), "");
    }
}

// What the header says reaches the parameters; a parameters-only read leaves
// the target alone.
TEST(PCXRead, HeaderFieldsAndPalettes)
{
    TRSGlobalSettings& g = RSGlobalSettings();
    const struct {
        int dpiX, dpiY, w, h;
        bool defaults;
    } resolutions[] = {{640, 480, 640, 480, true}, {480, 640, 640, 480, true}, {0, 72, 16, 8, true},
        {72, 0, 16, 8, true}, {300, 150, 640, 480, false}, {96, 96, 96, 200, true}};
    for (const auto& c : resolutions) {
        std::vector<uint8_t> h = Header(8, 3, c.w, c.h, c.w);
        h[12] = uint8_t(c.dpiX);
        h[13] = uint8_t(c.dpiX >> 8);
        h[14] = uint8_t(c.dpiY);
        h[15] = uint8_t(c.dpiY >> 8);
        TLoad r;
        ReadBytes(PCXRead, h, r, true);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.DpiX(), c.defaults ? g.DefaultDpiX() : c.dpiX) << c.dpiX << "x" << c.dpiY;
        EXPECT_EQ(r.params.DpiY(), c.defaults ? g.DefaultDpiY() : c.dpiY) << c.dpiX << "x" << c.dpiY;
        EXPECT_EQ(r.params.Width(), c.w);
        EXPECT_EQ(r.params.Height(), c.h);
        EXPECT_TRUE(r.bitmap.IsEmpty());
    }
    // A 16-colour picture of four 1-bit planes is described as 4 bits in one
    // sample; 8-bit pictures carry their trailing palette.
    const struct {
        int bits, planes, colours, bitsPerSample, samples;
        bool trailing;
    } kinds[] = {{1, 4, 16, 4, 1, false}, {4, 1, 16, 4, 1, false}, {1, 1, 2, 1, 1, false}, {2, 1, 4, 2, 1, false},
        {8, 1, 256, 8, 1, true}, {8, 3, 0, 8, 3, false}};
    for (const auto& k : kinds) {
        std::vector<uint8_t> file = Header(k.bits, k.planes, 4, 1, 4);
        file[1] = 3;
        file.resize(file.size() + 8, 0);
        if (k.trailing) file = Cat(file, TrailingPalette());
        TLoad r;
        ReadBytes(PCXRead, file, r, true);
        ASSERT_FALSE(r.aborted) << k.bits << "x" << k.planes;
        EXPECT_EQ(r.params.ColorMapCount(), k.colours) << k.bits << "x" << k.planes;
        EXPECT_EQ(r.params.BitsPerSample, k.bitsPerSample);
        EXPECT_EQ(r.params.SamplesPerPixel, k.samples);
        EXPECT_EQ(r.params.PCX_Version, 3);
        EXPECT_EQ(r.params.ImageCount(), 1);
        if (k.colours == 16) {
            EXPECT_EQ(r.params.ColorMap()[1], (TRGB{25, 20, 15}));
        }
        if (k.trailing) {
            EXPECT_EQ(r.params.ColorMap()[2], (TRGB{14, 1, 253}));
        }
    }
}

// A run goes on into the next plane and the next line, and the carried
// remainder is used up before the next code is read.
TEST(PCXRead, RunsCarryAcrossPlanesAndLines)
{
    // 3 x 2 pixels, 3 planes of 4 bytes per line (one byte of padding each):
    // a run of 6 covers red and half of green of row 0, a run of 14 the rest
    // of row 0 and red and green of row 1, and the last plane is literal.
    const std::vector<uint8_t> data = {0xC6, 10, 0xCE, 20, 1, 2, 3, 4};
    TLoad r;
    ReadBytes(PCXRead, Cat(Header(8, 3, 3, 2, 4), data), r);
    ASSERT_FALSE(r.aborted);
    const TRGB row0[3] = {{20, 10, 10}, {20, 10, 10}, {20, 20, 10}};
    const TRGB row1[3] = {{1, 20, 20}, {2, 20, 20}, {3, 20, 20}};
    for (int32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(r.bitmap.Pixels(x, 0), row0[x]) << x;
        EXPECT_EQ(r.bitmap.Pixels(x, 1), row1[x]) << x;
    }
}

// An 8-bit picture inside a stream finds its palette at the end of its own
// data, whether the stream runs on behind it or it starts past position 0
// (as with the older 4-byte stream header); without the marker byte the
// picture is gray, as Pillow reads it.
TEST(PCXRead, TrailingPaletteIsFoundWhereThePictureEnds)
{
    const std::vector<uint8_t> pixels = {0xC4, 2, 5, 0xC3, 7}; // 4 x 2: 2 2 2 2 / 5 7 7 7
    const std::vector<uint8_t> pcx = Cat(Cat(Header(8, 1, 4, 2, 4), pixels), TrailingPalette());
    const std::vector<uint8_t> junk(300, 0xAB);
    const TRGB p2{14, 1, 253}, p5{35, 2, 250}, p7{49, 3, 248};
    auto check = [&](TRSBitmap& b, const std::string& where) {
        SCOPED_TRACE(where);
        ASSERT_EQ(b.Width(), 4);
        EXPECT_EQ(b.Pixels(0, 0), p2);
        EXPECT_EQ(b.Pixels(0, 1), p5);
        EXPECT_EQ(b.Pixels(3, 1), p7);
    };
    {
        // At a position past 0, running to the end of the stream.
        TRSMemoryStream ms(Cat(junk, pcx));
        ms.SetPosition(int64_t(junk.size()));
        TLoad r;
        Read(PCXRead, ms, r);
        ASSERT_FALSE(r.aborted);
        check(r.bitmap, "after other bytes");
        EXPECT_EQ(ms.Position(), ms.Size());
    }
    {
        // With its size given and other bytes behind it.
        TRSMemoryStream ms(Cat(Cat(junk, pcx), junk));
        ms.SetPosition(int64_t(junk.size()));
        TLoad r;
        Read(PCXRead, ms, r, false, int64_t(pcx.size()));
        ASSERT_FALSE(r.aborted);
        check(r.bitmap, "between other bytes");
        EXPECT_EQ(ms.Position(), int64_t(junk.size() + pcx.size()));
    }
    {
        // Through the stream load, at a position past 0.
        TRSMemoryStream ms(Cat(junk, pcx));
        ms.SetPosition(int64_t(junk.size()));
        TRSBitmap b;
        TRastrumIO io;
        io.SetAttachedBitmap(&b);
        ASSERT_TRUE(io.LoadFromStream(ms, ioPCX));
        check(b, "stream load");
    }
    // Without the marker: gray, index for index, as Pillow reads it.
    std::vector<uint8_t> gray = Cat(Cat(Header(8, 1, 4, 2, 4), pixels), std::vector<uint8_t>(769, 0x21));
    const std::string file = TestDir("pcx_gray") + "/gray.pcx";
    WriteFileBytes(file, gray);
    TLoad r;
    ReadFile(PCXRead, file, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Pixels(0, 1), (TRGB{5, 5, 5}));
    EXPECT_EQ(r.params.ColorMap()[200], (TRGB{200, 200, 200}));
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(file), false), "");
}

// Layouts this reader does not decode fail without a picture, never showing
// whatever the memory held; their header is still described.
TEST(PCXRead, UnsupportedLayoutsFailWithoutAPicture)
{
    const struct {
        int bits, planes;
    } layouts[] = {{2, 1}, {1, 2}, {1, 3}, {8, 4}, {8, 2}, {4, 4}, {2, 4}, {1, 0}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(std::to_string(l.bits) + " x " + std::to_string(l.planes));
        const std::vector<uint8_t> file = Cat(Header(l.bits, l.planes, 8, 4, 8), std::vector<uint8_t>(300, 0x11));
        TLoad r;
        ReadBytes(PCXRead, file, r);
        EXPECT_TRUE(r.aborted);
        EXPECT_TRUE(r.bitmap.IsEmpty());
        if (l.planes == 0) continue;
        TLoad info;
        ReadBytes(PCXRead, file, info, true);
        EXPECT_FALSE(info.aborted);
        EXPECT_EQ(info.params.BitsPerSample, l.bits);
        EXPECT_EQ(info.params.SamplesPerPixel, l.planes);
    }
}

// Bad headers (lines too short for a row among them), sizes above the pixel
// limit, storage that cannot be had and data that ends early fail cleanly.
TEST(PCXRead, HostileFilesFailCleanly)
{
    const std::vector<uint8_t> rows(64, 0x44);
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = Cat(Header(8, 3, 4, 4, 4), rows);
        f[at] = v;
        return f;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } bad[] = {
        {"manufacturer", with(0, 9)},
        {"depth above 8", with(3, 16)},
        {"encoding", with(2, 2)},
        {"xmax below xmin", with(4, 9)},
        {"ymax below ymin", with(6, 9)},
        {"header only", Header(8, 3, 4, 4, 4)},
        {"short header", std::vector<uint8_t>(rows.begin(), rows.begin() + 60)},
        {"lines shorter than a row", Cat(Header(8, 3, 4, 4, 2), rows)},
        {"data ends in a row", Cat(Header(8, 3, 4, 4, 4), std::vector<uint8_t>(40, 0x44))},
        {"data ends after a run code", Cat(Header(8, 3, 4, 4, 4), std::vector<uint8_t>{0xC8, 1, 0xC8, 2, 0xFF})},
        {"plain data ends", Cat(Header(8, 3, 4, 4, 4, 0), std::vector<uint8_t>(47, 0x44))},
    };
    for (const auto& c : bad) {
        TLoad r;
        ReadBytes(PCXRead, c.file, r);
        EXPECT_TRUE(r.aborted) << c.what;
    }

    // 65536 x 65536 from the header: refused before anything is allocated.
    std::vector<uint8_t> huge = Cat(Header(1, 1, 4, 4, 8192), rows);
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
    TLoad r;
    ReadBytes(PCXRead, huge, r);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.bitmap.IsEmpty());
    TLoad info;
    ReadBytes(PCXRead, huge, info, true);
    EXPECT_FALSE(info.aborted);
    EXPECT_EQ(info.params.Width(), 65536);

    // The limit comes from the settings.
    TRSGlobalSettings& g = RSGlobalSettings();
    EXPECT_EQ(g.MaxDecodePixels(), int64_t(1) << 30);
    const std::vector<uint8_t> small = Cat(Header(8, 3, 4, 4, 4), rows);
    g.SetMaxDecodePixels(15);
    TLoad capped;
    ReadBytes(PCXRead, small, capped);
    g.SetMaxDecodePixels(16);
    TLoad fits;
    ReadBytes(PCXRead, small, fits);
    g.SetMaxDecodePixels(int64_t(1) << 30);
    EXPECT_TRUE(capped.aborted);
    EXPECT_FALSE(fits.aborted);

    TRSBitmap::FailNextAllocations(1000);
    TLoad noMemory;
    ReadBytes(PCXRead, small, noMemory);
    TRSBitmap::FailNextAllocations(0);
    EXPECT_TRUE(noMemory.aborted);
}

// ---------------------------------------------------------------- writing

TEST(PCXWrite, RunLengthLines)
{
    const std::vector<uint8_t> rgb = {1, 2, 9, 1, 2, 9, 1, 2, 200};
    const struct {
        const char* what;
        std::vector<uint8_t> in;
        int32_t stride;
        std::vector<uint8_t> out;
    } cases[] = {
        {"200 equal bytes", std::vector<uint8_t>(200, 0x41), 1, {0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xCB, 0x41}},
        {"a single high byte", {0xC5}, 1, {0xC1, 0xC5, 0}},
        {"an odd line", {3, 4, 4}, 1, {3, 0xC2, 4, 0}},
        {"an even line", {0xC0, 0xBF}, 1, {0xC1, 0xC0, 0xBF}},
        {"every third byte", rgb, 3, {0xC2, 9, 0xC1, 0xC8, 0}},
        {"nothing", {}, 1, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        PCXEncodeLine(out, c.in.data() + (c.stride == 3 ? 2 : 0), int32_t(c.in.size()) / c.stride, c.stride);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

// Every depth, plain and encoded, at odd and even widths: Pillow (where it
// reads the kind) and ImageMagick see the source's pixels, and so do we.
TEST(PCXWrite, EveryDepthOpensInOutsideToolsWithTheSamePixels)
{
    const std::string dir = TestDir("pcx_write");
    const struct {
        const char* name;
        int32_t bits, samples, colors;
    } depths[] = {{"d1", 1, 1, 2}, {"d4", 4, 1, 16}, {"d8", 8, 1, 256}, {"d24", 8, 3, 100000}};
    std::vector<std::string> files;
    std::vector<TRSBitmap> sources;
    for (const auto& d : depths)
        for (int32_t w : {1, 3, 16, 17, 75})
            for (bool compress : {true, false}) {
                TRSBitmap src = Picture(w, 7, d.colors);
                TIOParams p;
                p.BitsPerSample = d.bits;
                p.SamplesPerPixel = d.samples;
                p.PCX_Compression = compress;
                p.SetDpiX(150);
                p.SetDpiY(75);
                bool aborted = true;
                const std::vector<uint8_t> bytes = Write(PCXWrite, src, p, &aborted);
                ASSERT_FALSE(aborted) << d.name << " " << w;
                ASSERT_GE(bytes.size(), 128u);
                // Header: manufacturer, version, encoding, even lines, resolution.
                EXPECT_EQ(bytes[0], 10);
                EXPECT_EQ(bytes[1], 5);
                EXPECT_EQ(bytes[2], compress ? 1 : 0);
                EXPECT_EQ((bytes[66] | bytes[67] << 8) % 2, 0);
                EXPECT_EQ(bytes[12] | bytes[13] << 8, 150);
                EXPECT_EQ(bytes[14] | bytes[15] << 8, 75);
                EXPECT_EQ(bytes[65], d.samples);
                if (d.bits == 8 && d.samples == 1) {
                    EXPECT_EQ(bytes[bytes.size() - 769], 12);
                }
                const std::string f =
                    dir + "/" + d.name + "_" + std::to_string(w) + (compress ? "_rle" : "_plain") + ".pcx";
                WriteFileBytes(f, bytes);
                files.push_back(f);
                sources.push_back(std::move(src));
                TLoad back;
                ReadBytes(PCXRead, bytes, back);
                ASSERT_FALSE(back.aborted);
                EXPECT_EQ(back.params.PCX_Compression, compress);
            }
    const auto pillow = PillowDecode(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        // A 1-bit picture is black where the darker colour was; the other
        // depths hold the colours exactly.
        TRSBitmap expected;
        const bool bilevel = files[i].find("/d1_") != std::string::npos;
        if (bilevel) {
            ASSERT_TRUE(RSConvertTwoColors(sources[i], expected));
        } else {
            expected = sources[i];
        }
        TOracleImage magick = MagickDecode(files[i]);
        if (bilevel) magick = Inverted(magick);
        EXPECT_EQ(CompareToOracle(expected, magick, false), "");
        // Pillow reads neither 4-bit nor plain lines, and misplaces the planes
        // of padded RGB lines.
        const bool paddedRGB = files[i].find("/d24_") != std::string::npos && sources[i].Width() % 2;
        if (files[i].find("/d4_") == std::string::npos && files[i].find("_plain") == std::string::npos && !paddedRGB) {
            EXPECT_EQ(CompareToOracle(expected, pillow.at(files[i]), false), "");
        }
        TLoad back;
        ReadFile(PCXRead, files[i], back);
        EXPECT_EQ(CompareToOracle(back.bitmap, magick, false), "");
    }
}

// A two-colour picture keeps its colours in the header palette, the darker
// first; a 1-bit picture gets black and white.
TEST(PCXWrite, OneBitPalettes)
{
    const TRGB navy{128, 0, 0}, yellow{0, 255, 255};
    TRSBitmap two(10, 3, rs24RGB);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 10; ++x) two.SetPixels(x, y, (x + y) % 3 ? yellow : navy);
    TIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    const std::vector<uint8_t> bytes = Write(PCXWrite, two, p);
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 22),
        (std::vector<uint8_t>{navy.r, navy.g, navy.b, yellow.r, yellow.g, yellow.b}));
    TLoad r;
    ReadBytes(PCXRead, bytes, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_FALSE(r.bitmap.PixelsBit(0, 0)); // navy is 0
    EXPECT_TRUE(r.bitmap.PixelsBit(1, 0));

    TRSBitmap bilevel(9, 2, rs1g);
    bilevel.SetPixelsBit(4, 1, true);
    const std::vector<uint8_t> bw = Write(PCXWrite, bilevel, p);
    EXPECT_EQ(std::vector<uint8_t>(bw.begin() + 16, bw.begin() + 22), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    TLoad r2;
    ReadBytes(PCXRead, bw, r2);
    ASSERT_FALSE(r2.aborted);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(r2.bitmap.PixelsBit(x, y), x == 4 && y == 1) << x << "," << y;
}

// What the writer cannot produce fails before anything is written.
TEST(PCXWrite, DepthsAndSizesItCannotWriteFailUntouched)
{
    const struct {
        int32_t bits, samples, width;
    } cases[] = {{2, 1, 8}, {16, 1, 8}, {8, 2, 8}, {4, 3, 8}, {8, 3, 65537}};
    for (const auto& c : cases) {
        TRSBitmap b(c.width, 2, rs24RGB);
        TIOParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        bool aborted = false;
        const std::vector<uint8_t> bytes = Write(PCXWrite, b, p, &aborted);
        EXPECT_TRUE(aborted) << c.bits << "x" << c.samples << " " << c.width;
        EXPECT_TRUE(bytes.empty());
    }
    // Four samples and more are written as three.
    TRSBitmap b(8, 2, rs24RGB);
    TIOParams p;
    p.SamplesPerPixel = 4;
    bool aborted = true;
    const std::vector<uint8_t> bytes = Write(PCXWrite, b, p, &aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(bytes[65], 3);
}

// ---------------------------------------------------------------- DCX

namespace {

// A DCX of the given pages, written by ImageMagick (8-bit pages with their
// own palettes, or 24-bit ones with options "-type truecolor").
std::string MagickDCX(const std::string& dir, const std::vector<std::string>& pngs, const std::string& name,
    const std::string& options = "")
{
    std::string cmd = "convert";
    for (const std::string& p : pngs) cmd += " " + p;
    const std::string out = dir + "/" + name;
    EXPECT_TRUE(RunCommand(cmd + " " + options + " " + out).Ok());
    return out;
}

// Three pictures of different sizes and colours as PNG files.
std::vector<std::string> PagePictures(const std::string& dir)
{
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        const std::string f = dir + "/page" + std::to_string(k) + ".png";
        const char* colours[3] = {"red-blue", "yellow-green", "white-black"};
        const std::string size = std::to_string(20 + 6 * k) + "x" + std::to_string(11 + k);
        EXPECT_TRUE(RunCommand("convert -size " + size + " gradient:" + colours[k] + " -depth 8 " + f).Ok());
        files.push_back(f);
    }
    return files;
}

std::vector<uint8_t> InsertPage(std::vector<uint8_t> dcx, TRSBitmap& page, int32_t index, bool* aborted)
{
    TRSMemoryStream ms(std::move(dcx));
    ms.SetPosition(ms.Size());
    TIOParams p;
    p.DCX_ImageIndex = index;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    DCXWrite(ms, page, p, request);
    *aborted = progress.Aborted();
    return ms.TakeData();
}

} // namespace

// ImageMagick's pages in order, each with its own palette; an index beyond
// the pages reads the last one and says so, one below 0 the first. Pillow
// reads the palettes of all pages from the end of the file, so its pages
// are the reference only for 24-bit pages.
TEST(DCX, PagesOfImageMagickInOrder)
{
    const std::string dir = TestDir("dcx_read");
    const std::vector<std::string> pngs = PagePictures(dir);
    const std::string dcx = MagickDCX(dir, pngs, "three.dcx");
    const std::string dcx24 = MagickDCX(dir, pngs, "three24.dcx", "-type truecolor");
    const std::vector<TOracleImage> pillow = PillowPages(dcx24);
    ASSERT_EQ(pillow.size(), 3u);
    const struct {
        int32_t asked, page;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}, {-4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        TLoad r, r24;
        r.params.SetImageIndex(c.asked);
        r24.params.SetImageIndex(c.asked);
        ReadFile(DCXRead, dcx, r);
        ReadFile(DCXRead, dcx24, r24);
        ASSERT_FALSE(r.aborted || r24.aborted);
        EXPECT_EQ(r.params.ImageCount(), 3);
        EXPECT_EQ(r.params.DCX_ImageIndex, c.page);
        EXPECT_EQ(r.params.ImageIndex(), c.page);
        EXPECT_EQ(r.params.BitsPerSample * r.params.SamplesPerPixel, 8);
        EXPECT_EQ(CompareToOracle(r.bitmap, MagickDecode(dcx, c.page), false), "");
        EXPECT_EQ(CompareToOracle(r24.bitmap, pillow[size_t(c.page)], false), "");
    }
    TRSFileStream f(dcx, TRSFileMode::OpenRead);
    EXPECT_EQ(RSDCXPageCount(f), 3);
    TLoad info;
    Read(DCXRead, f, info, true);
    EXPECT_FALSE(info.aborted);
    EXPECT_EQ(info.params.Width(), 20);
    EXPECT_TRUE(info.bitmap.IsEmpty());
}

// A table without pages, or with an offset into the table or past the end,
// fails through the codec and through the load.
TEST(DCX, TablesWithoutUsablePagesFail)
{
    const std::vector<uint8_t> page = Cat(Header(8, 3, 2, 1, 2), {1, 2, 3, 4, 5, 6});
    auto dcx = [&](std::vector<uint32_t> offsets) {
        std::vector<uint8_t> b = {0xB1, 0x68, 0xDE, 0x3A};
        for (uint32_t o : offsets)
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(o >> (8 * i)));
        return Cat(b, page);
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic alone", {0xB1, 0x68, 0xDE, 0x3A}},
        {"no pages", dcx({0})},
        {"an offset inside the table", dcx({4, 0})},
        {"an offset past the end", dcx({12, 5000, 0})},
        {"no magic", Cat({1, 2, 3, 4, 12, 0, 0, 0, 0, 0, 0, 0}, page)},
    };
    for (const auto& c : cases) {
        TLoad r;
        ReadBytes(DCXRead, c.bytes, r);
        EXPECT_TRUE(r.aborted) << c.what;
        TRSMemoryStream ms(c.bytes);
        TRSBitmap b;
        TRastrumIO io;
        io.SetAttachedBitmap(&b);
        EXPECT_FALSE(io.LoadFromStream(ms, ioDCX)) << c.what;
    }
    TLoad good;
    ReadBytes(DCXRead, dcx({12, 0}), good);
    EXPECT_FALSE(good.aborted);
    EXPECT_EQ(good.bitmap.Pixels(1, 0), (TRGB{6, 4, 2}));
}

// Inserting keeps every page: at an index among the pages, beyond them
// (appended) and below 0 (first); Pillow and our reader see the pages in
// that order. A stream that holds something else is left as it was.
TEST(DCX, InsertingAPageKeepsEveryPage)
{
    const std::string dir = TestDir("dcx_write");
    const std::vector<std::string> pngs = PagePictures(dir);
    const std::string threeFile = MagickDCX(dir, pngs, "three.dcx", "-type truecolor");
    const std::vector<uint8_t> three = ReadFileBytes(threeFile);
    TRSBitmap fresh = Picture(10, 5, 100000);
    const std::vector<TOracleImage> old = PillowPages(threeFile);
    ASSERT_EQ(old.size(), 3u);
    const struct {
        int32_t index;
        int32_t at;
    } cases[] = {{1, 1}, {0, 0}, {3, 3}, {9, 3}, {-2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        bool aborted = true;
        const std::vector<uint8_t> four = InsertPage(three, fresh, c.index, &aborted);
        ASSERT_FALSE(aborted);
        const std::string f = dir + "/insert" + std::to_string(c.index) + ".dcx";
        WriteFileBytes(f, four);
        const std::vector<TOracleImage> pages = PillowPages(f);
        ASSERT_EQ(pages.size(), 4u);
        for (int32_t k = 0, o = 0; k < 4; ++k) {
            TLoad r;
            r.params.SetImageIndex(k);
            ReadBytes(DCXRead, four, r);
            ASSERT_FALSE(r.aborted);
            EXPECT_EQ(r.params.ImageCount(), 4);
            if (k == c.at) {
                EXPECT_EQ(r.bitmap.Width(), 10) << "page " << k;
                EXPECT_EQ(CompareToOracle(fresh, pages[size_t(k)], false), "") << "page " << k;
            } else {
                EXPECT_EQ(CompareToOracle(r.bitmap, old[size_t(o)], false), "") << "page " << k;
                EXPECT_EQ(CompareToOracle(r.bitmap, pages[size_t(k)], false), "") << "page " << k;
                ++o;
            }
        }
    }
    // An empty stream gets a DCX of one page, whatever the index.
    bool aborted = true;
    const std::vector<uint8_t> one = InsertPage({}, fresh, 4, &aborted);
    ASSERT_FALSE(aborted);
    TRSMemoryStream ms(one);
    EXPECT_EQ(RSDCXPageCount(ms), 1);
    // Something else than a DCX stays as it was, and so does a DCX whose
    // table has no room for another page.
    const std::vector<uint8_t> png = ReadFileBytes(pngs[0]);
    EXPECT_EQ(InsertPage(png, fresh, 0, &aborted), png);
    EXPECT_TRUE(aborted);
    std::vector<uint8_t> full = {0xB1, 0x68, 0xDE, 0x3A};
    for (int k = 0; k < 1023; ++k) full.insert(full.end(), {0x04, 0x10, 0, 0}); // every page at 4100
    full.resize(4100, 0); // and the closing 0
    full = Cat(full, Cat(Header(8, 3, 2, 1, 2), {1, 2, 3, 4, 5, 6}));
    TRSMemoryStream fullStream(full);
    EXPECT_EQ(RSDCXPageCount(fullStream), 1023);
    EXPECT_EQ(InsertPage(full, fresh, 0, &aborted), full);
    EXPECT_TRUE(aborted);
}

// A file save writes a DCX of one page even after a load of a later page
// (whose index would otherwise name no position of a new file).
TEST(DCX, FileSaveAfterLoadingALaterPageWritesThatPage)
{
    const std::string dir = TestDir("dcx_save");
    const std::vector<std::string> pngs = PagePictures(dir);
    const std::string three = MagickDCX(dir, pngs, "three.dcx", "-type truecolor");
    TRSBitmap b;
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    io.Params().SetImageIndex(2);
    ASSERT_TRUE(io.LoadFromFile(three));
    EXPECT_EQ(io.Params().DCX_ImageIndex, 2);
    const std::string out = dir + "/saved.dcx";
    io.SaveToFile(out);
    ASSERT_FALSE(io.Aborting());
    const std::vector<TOracleImage> pages = PillowPages(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(CompareToOracle(b, pages[0], false), "");
    EXPECT_EQ(CompareToOracle(b, MagickDecode(out), false), "");
    EXPECT_EQ(Shell("identify " + out + " | wc -l"), "1\n");
}

// ---------------------------------------------------------------- command line

// info tells each kind's type, size and pixel format; convert reads and
// writes PCX and takes a DCX page by its index.
TEST(PCXCommandLine, InfoAndConvert)
{
    const std::string dir = TestDir("pcx_cli");
    const std::vector<std::string> pngs = PagePictures(dir);
    const std::string dcx = MagickDCX(dir, pngs, "three.dcx");
    const std::string p24 = dir + "/p24.pcx", p8 = dir + "/p8.pcx", p1 = dir + "/p1.pcx";
    ASSERT_TRUE(RunCommand("convert " + pngs[0] + " -type truecolor " + p24).Ok());
    ASSERT_TRUE(RunCommand("convert " + pngs[0] + " -colors 100 " + p8).Ok());
    ASSERT_TRUE(RunCommand("convert " + pngs[0] + " -colors 2 -depth 1 " + p1).Ok());
    const struct {
        std::string file;
        std::string expect;
    } infos[] = {
        {p24, "\"type\": 4, \"format\": \"PaintBrush\", \"width\": 20, \"height\": 11, \"pixel_format\": \"rs24RGB\""},
        {p8, "\"type\": 4, \"format\": \"PaintBrush\", \"width\": 20, \"height\": 11, \"pixel_format\": \"rs8p\""},
        {p1, "\"type\": 4, \"format\": \"PaintBrush\", \"width\": 20, \"height\": 11, \"pixel_format\": \"rs1g\""},
        {dcx,
            "\"type\": 19, \"format\": \"Multipage PCX\", \"width\": 20, \"height\": 11, \"pixel_format\": "
            "\"rs8p\""},
    };
    for (const auto& i : infos) {
        const std::string out = Shell(RastrumProgram() + " info --json " + i.file);
        EXPECT_NE(out.find(i.expect), std::string::npos) << out;
    }
    EXPECT_NE(Shell(RastrumProgram() + " info --json " + dcx).find("\"frames\": 3"), std::string::npos);

    const std::string page1 = dir + "/page1_out.png", back = dir + "/back.pcx", back2 = dir + "/back.png";
    ASSERT_TRUE(RunCommand(RastrumProgram() + " convert --quiet --index 1 " + dcx + " " + page1).Ok());
    EXPECT_EQ(PillowDecodeOne(page1).rgba, MagickDecode(dcx, 1).rgba);
    ASSERT_TRUE(RunCommand(RastrumProgram() + " convert --quiet " + pngs[2] + " " + back).Ok());
    EXPECT_EQ(PillowDecodeOne(back).rgba, PillowDecodeOne(pngs[2]).rgba);
    ASSERT_TRUE(RunCommand(RastrumProgram() + " convert --quiet " + p8 + " " + back2).Ok());
    EXPECT_EQ(PillowDecodeOne(back2).rgba, PillowDecodeOne(p8).rgba);
    EXPECT_FALSE(
        RunCommand(RastrumProgram() + " convert --quiet --index 3 " + dcx + " " + page1 + " 2>/dev/null").Ok());
    // 16-bit samples are written with 8 bits.
    const std::string deep = dir + "/deep.png", deepPcx = dir + "/deep.pcx";
    ASSERT_TRUE(RunCommand("convert -size 40x8 gradient:white-black -depth 16 " + deep).Ok());
    ASSERT_TRUE(RunCommand(RastrumProgram() + " convert --quiet " + deep + " " + deepPcx).Ok());
    TLoad r;
    ReadFile(PCXRead, deepPcx, r);
    EXPECT_EQ(CompareToOracleWithin(r.bitmap, MagickDecode(deep), false, 1), "");
}
