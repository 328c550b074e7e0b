// Icons and cursors: every entry of the outside tools' files decodes to
// their pixels and transparency, icons we write open in them with the same
// entries in the same order, and damaged or hostile files fail cleanly.
#include "codecs/ico/ico.h"
#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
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

using TReader = void (*)(TRSStream&, TRSBitmap&, TIOParams&, TRSCodecRequest&);

struct TLoad {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

struct TReadOptions {
    int32_t index = 0;
    bool native = false;
    bool ignoreAlpha = false;
    bool paramsOnly = false;
    bool noFileHeader = false;
    TRSBitmap* alphaMask = nullptr;
};

void Read(TReader read, TRSStream& s, TLoad& r, const TReadOptions& o = {})
{
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = o.native;
    request.IgnoreAlpha = o.ignoreAlpha;
    request.ParamsOnly = o.paramsOnly;
    request.NoFileHeader = o.noFileHeader;
    request.AlphaMask = o.alphaMask;
    r.params.SetImageIndex(o.index);
    read(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
}

void ReadBytes(TReader read, const std::vector<uint8_t>& bytes, TLoad& r, const TReadOptions& o = {})
{
    TRSMemoryStream ms(bytes);
    Read(read, ms, r, o);
}

void ReadFile(TReader read, const std::string& file, TLoad& r, const TReadOptions& o = {})
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    Read(read, f, r, o);
}

std::vector<uint8_t> Write(TRSBitmap& b, TIOParams& p, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    ICOWrite(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// The first pixel where the picture differs from the oracle in its alpha,
// or in its colour where the oracle is not fully transparent (the colour
// under a transparent pixel is the writer's or reader's own choice).
std::string CompareVisible(TRSBitmap& b, TOracleImage ref)
{
    if (ref.ok && ref.width == b.Width() && ref.height == b.Height())
        for (int32_t y = 0; y < ref.height; ++y)
            for (int32_t x = 0; x < ref.width; ++x) {
                uint8_t* p = &ref.rgba[(size_t(y) * size_t(ref.width) + size_t(x)) * 4];
                if (p[3] != 0) continue;
                const TRGB c = b.Pixels(x, y);
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    return CompareToOracle(b, ref, true);
}

// A small hand-built entry: bits, the palette, rows of indices or colours.
struct TDib {
    int32_t width = 2, height = 2, bits = 8;
    std::vector<TRGB> palette;
    std::vector<uint8_t> rows; // bottom-up, padded, as stored
    std::vector<uint8_t> mask; // bottom-up, padded
    uint32_t colorsUsed = 0;
    int32_t headerBits = -1; // -1: bits
    int32_t headerHeight = 0; // 0: twice the height
    uint32_t compression = 0;
};

std::vector<uint8_t> DibBytes(const TDib& d)
{
    std::vector<uint8_t> b(40, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(d.width));
    put32(8, uint32_t(d.headerHeight ? d.headerHeight : 2 * d.height));
    b[12] = 1;
    b[14] = uint8_t(d.headerBits < 0 ? d.bits : d.headerBits);
    put32(16, d.compression);
    put32(32, d.colorsUsed);
    for (const TRGB& c : d.palette) b.insert(b.end(), {c.b, c.g, c.r, 0});
    b.insert(b.end(), d.rows.begin(), d.rows.end());
    b.insert(b.end(), d.mask.begin(), d.mask.end());
    return b;
}

// A directory over entries (width, height, colours, planes, bits, data);
// type 1 icons, 2 cursors (planes and bits then hold the hot spot).
struct TEntry {
    int32_t width, height, colors, planes, bits;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> IconFile(const std::vector<TEntry>& entries, int type = 1)
{
    std::vector<uint8_t> b = {0, 0, uint8_t(type), 0, uint8_t(entries.size()), 0};
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (const TEntry& e : entries) {
        const uint32_t size = uint32_t(e.data.size());
        const uint8_t head[16] = {uint8_t(e.width), uint8_t(e.height), uint8_t(e.colors), 0, uint8_t(e.planes),
            uint8_t(e.planes >> 8), uint8_t(e.bits), uint8_t(e.bits >> 8), uint8_t(size), uint8_t(size >> 8),
            uint8_t(size >> 16), uint8_t(size >> 24), uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16),
            uint8_t(offset >> 24)};
        b.insert(b.end(), head, head + 16);
        offset += size;
    }
    for (const TEntry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

// A 2 x 2 entry of 1 bit (black, white palette): colour bits 0 1 / 0 1,
// the top row transparent.
TDib OneBit2x2()
{
    TDib d;
    d.bits = 1;
    d.palette = {{0, 0, 0}, {255, 255, 255}};
    d.rows = {0x40, 0, 0, 0, 0x40, 0, 0, 0}; // bottom row first
    d.mask = {0, 0, 0, 0, 0xC0, 0, 0, 0};
    return d;
}

} // namespace

// ---------------------------------------------------------------- reading

// Every entry of the corpus icons equals Pillow's decode, transparency
// included; the cursors equal ImageMagick's (Pillow reads the AND mask of no
// 1-bit cursor).
TEST(ICOCorpus, EveryEntryMatchesTheOutsideDecoders)
{
    const std::vector<std::string> icons = {
        "black_and_white.ico", "hopper.ico", "hopper_256x256.ico", "pillow.ico", "python.ico"};
    if (CorpusPath("misc/hopper.ico").empty()) GTEST_SKIP() << "corpus not found";
    for (const std::string& name : icons) {
        const std::string f = CorpusPath("misc/" + name);
        const std::vector<TOracleImage> ref = PillowIconEntries(f);
        ASSERT_FALSE(ref.empty()) << name;
        for (int32_t k = 0; k < int32_t(ref.size()); ++k) {
            SCOPED_TRACE(name + " entry " + std::to_string(k));
            for (bool native : {false, true}) {
                TLoad r;
                ReadFile(ICORead, f, r, {.index = k, .native = native});
                ASSERT_FALSE(r.aborted);
                EXPECT_EQ(r.params.ImageCount(), int32_t(ref.size()));
                EXPECT_EQ(r.params.ICO_Sizes[size_t(k)], (TRSIcoSize{ref[size_t(k)].width, ref[size_t(k)].height}));
                EXPECT_EQ(CompareVisible(r.bitmap, ref[size_t(k)]), "");
            }
        }
    }
    TLoad png;
    ReadFile(ICORead, CorpusPath("misc/pillow.ico"), png);
    EXPECT_TRUE(png.params.ICO_PNGCompressed);
    EXPECT_EQ(png.bitmap.Width(), 256);
    for (const std::string name : {"deerstalker.cur", "mask_1.cur"}) {
        SCOPED_TRACE(name);
        const std::string f = CorpusPath("misc/" + name);
        TLoad r;
        ReadFile(CURRead, f, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.ImageCount(), 1);
        EXPECT_EQ(CompareVisible(r.bitmap, MagickDecode(f)), "");
    }
}

// Icons of ImageMagick (BMP entries and a PNG one at 256), of Pillow (BMP and
// PNG entries) and built here in every depth and kind of palette, with AND
// masks, decode to Pillow's pixels in both target formats.
TEST(ICORead, IconsOfOutsideToolsMatchPillow)
{
    const std::string dir = TestDir("ico_matrix");
    const std::string made = RunPythonScript(R"(
import sys, struct
from PIL import Image
d = sys.argv[1]
def picture(w, h):
    im = Image.new('RGBA', (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 40) % 256, (y * 25) % 256, ((x + y) * 13) % 256, 0 if (x + 2 * y) % 7 == 0 else 255 if x % 3 else 128)
    return im
def dib(w, h, bits, px, mask, palette=(), used=0):
    row, mrow = (w * bits + 31) // 32 * 4, (w + 31) // 32 * 4
    out = bytearray(struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, bits, 0, 0, 3780, 3780, used, 0))
    for (r, g, b) in palette: out += bytes([b, g, r, 0])
    for y in reversed(range(h)):
        line = bytearray(row)
        for x in range(w):
            v = px[y][x]
            if bits == 32: line[4 * x:4 * x + 4] = bytes([v[2], v[1], v[0], v[3]])
            elif bits == 24: line[3 * x:3 * x + 3] = bytes([v[2], v[1], v[0]])
            else: line[x * bits // 8] |= v << (8 - bits * (x % (8 // bits) + 1))
        out += line
    for y in reversed(range(h)):
        line = bytearray(mrow)
        for x in range(w):
            if mask[y][x]: line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)
def icon(name, entries):
    out = bytearray(struct.pack('<HHH', 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for (w, h, cc, bits, data) in entries:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, cc, 0, 1, bits, len(data), offset)
        offset += len(data)
    for e in entries: out += e[4]
    open(d + '/' + name, 'wb').write(out)
src = picture(48, 48)
src.save(d + '/src.png')
src.save(d + '/pil_bmp.ico', sizes=[(16, 16), (24, 24), (32, 32)], bitmap_format='bmp')
src.save(d + '/pil_png.ico', sizes=[(16, 16), (48, 48)])
entries = []
for (w, h) in ((13, 7), (16, 16), (33, 5)):
    mask = [[(x * 3 + y) % 5 == 0 for x in range(w)] for y in range(h)]
    rgba = [[((x * 40) % 256, (y * 60) % 256, (x * y * 7) % 256, (x * 20 + y * 9) % 256) for x in range(w)] for y in range(h)]
    for bits, ncol, used in ((1, 2, 0), (4, 16, 0), (4, 5, 5), (8, 256, 0), (8, 20, 20)):
        pal = [((i * 71) % 256, (i * 29 + 50) % 256, (255 - i * 11) % 256) for i in range(ncol)]
        if bits == 1 and w == 16: pal = [(0, 0, 0), (255, 255, 255)]
        if bits == 1 and w == 33: pal = [(255, 255, 255), (0, 0, 0)]
        idx = [[(x + 2 * y) % ncol for x in range(w)] for y in range(h)]
        entries.append((w, h, ncol if ncol < 256 else 0, bits, dib(w, h, bits, idx, mask, pal, used)))
    entries.append((w, h, 0, 24, dib(w, h, 24, rgba, mask)))
    entries.append((w, h, 0, 32, dib(w, h, 32, rgba, mask)))
big = [[(x, y, (x + y) % 256, 255) for x in range(256)] for y in range(256)]
entries.append((256, 256, 0, 24, dib(256, 256, 24, big, [[x < y for x in range(256)] for y in range(256)])))
icon('made.ico', entries)
print(len(entries))
)",
        {dir});
    ASSERT_EQ(made, "22\n");
    ASSERT_TRUE(
        RunCommand("convert " + dir + "/src.png -define icon:auto-resize=16,32,48,256 " + dir + "/magick.ico").Ok());
    const struct {
        const char* name;
        int32_t entries;
    } files[] = {{"magick.ico", 4}, {"pil_bmp.ico", 3}, {"pil_png.ico", 2}, {"made.ico", 22}};
    for (const auto& file : files) {
        const std::string f = dir + "/" + file.name;
        const std::vector<TOracleImage> ref = PillowIconEntries(f);
        ASSERT_EQ(int32_t(ref.size()), file.entries) << file.name;
        for (int32_t k = 0; k < file.entries; ++k) {
            SCOPED_TRACE(std::string(file.name) + " entry " + std::to_string(k));
            for (bool native : {false, true}) {
                TLoad r;
                ReadFile(ICORead, f, r, {.index = k, .native = native});
                ASSERT_FALSE(r.aborted);
                EXPECT_EQ(r.params.ImageCount(), file.entries);
                EXPECT_EQ(CompareVisible(r.bitmap, ref[size_t(k)]), "");
            }
        }
    }
    // ImageMagick's 256 entry is a PNG stream; the others are bitmaps.
    TLoad r;
    ReadFile(ICORead, dir + "/magick.ico", r, {.index = 3});
    EXPECT_TRUE(r.params.ICO_PNGCompressed);
    EXPECT_EQ(r.params.ICO_Sizes[3], (TRSIcoSize{256, 256}));
    EXPECT_EQ(r.params.ICO_Sizes[0], (TRSIcoSize{16, 16}));
    EXPECT_EQ(r.params.ICO_Sizes[4], (TRSIcoSize{0, 0}));
    TLoad b;
    ReadFile(ICORead, dir + "/magick.ico", b, {.index = 1});
    EXPECT_FALSE(b.params.ICO_PNGCompressed);
    EXPECT_EQ(b.params.ICO_BitCount[1], 32);
    EXPECT_EQ(b.params.SamplesPerPixel, 4);
}

// The pixel formats and parameters of each depth, with and without the
// native formats; the transparency rules of the AND mask.
TEST(ICORead, DepthsFormatsAndTransparency)
{
    // 1 bit over a white background: a transparent pixel whose colour bit is
    // 0 shows white, one whose bit is 1 (it inverts the screen) black; over
    // another background the bits stay.
    for (bool white : {true, false}) {
        TLoad r;
        r.params.ICO_Background = white ? TRGB{255, 255, 255} : TRGB{0, 0, 255};
        ReadBytes(ICORead, IconFile({{2, 2, 2, 1, 1, DibBytes(OneBit2x2())}}), r);
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.bitmap.PixelFormat(), rs1g);
        EXPECT_EQ(r.bitmap.PixelsBit(0, 0), white);
        EXPECT_EQ(r.bitmap.PixelsBit(1, 0), !white);
        EXPECT_FALSE(r.bitmap.PixelsBit(0, 1));
        EXPECT_TRUE(r.bitmap.PixelsBit(1, 1));
        TRSBitmap* a = r.bitmap.ExistingAlphaChannel();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->PixelsByte(0, 0), 0);
        EXPECT_EQ(a->PixelsByte(1, 0), 0);
        EXPECT_EQ(a->PixelsByte(0, 1), 255);
    }
    // 8 bits: transparent pixels take the background; native targets keep
    // the indices. A cursor takes its own background.
    TDib eight;
    eight.palette = std::vector<TRGB>(256, TRGB{10, 20, 30});
    eight.palette[7] = {1, 2, 3};
    eight.rows = {7, 7, 0, 0, 7, 7, 0, 0};
    eight.mask = {0x40, 0, 0, 0, 0, 0, 0, 0}; // bottom row, right pixel
    for (int type : {1, 2}) {
        for (bool native : {false, true}) {
            TLoad r;
            r.params.ICO_Background = {0, 255, 0};
            r.params.CUR_Background = {255, 0, 0};
            ReadBytes(type == 1 ? ICORead : CURRead, IconFile({{2, 2, 0, 1, 8, DibBytes(eight)}}, type), r,
                {.native = native});
            ASSERT_FALSE(r.aborted);
            EXPECT_EQ(r.bitmap.PixelFormat(), native ? rs8p : rs24RGB);
            EXPECT_EQ(r.bitmap.Pixels(0, 1), (TRGB{1, 2, 3}));
            if (native) {
                EXPECT_EQ(r.bitmap.PixelsByte(1, 1), 7);
            } else {
                EXPECT_EQ(r.bitmap.Pixels(1, 1), (type == 1 ? TRGB{0, 255, 0} : TRGB{255, 0, 0}));
            }
            ASSERT_NE(r.bitmap.ExistingAlphaChannel(), nullptr);
            EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(1, 1), 0);
            EXPECT_EQ(r.params.BitsPerSample, 8);
            EXPECT_EQ(r.params.SamplesPerPixel, 1);
            EXPECT_EQ(r.params.ColorMapCount(), 256);
        }
    }
    // 32 bits: alpha bytes, or the AND mask when they are all 0, or opaque
    // when there is no mask either.
    TDib rgba;
    rgba.bits = 32;
    rgba.rows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    rgba.mask = {0x80, 0, 0, 0, 0, 0, 0, 0};
    TLoad fromMask;
    ReadBytes(ICORead, IconFile({{2, 2, 0, 1, 32, DibBytes(rgba)}}), fromMask);
    ASSERT_NE(fromMask.bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(fromMask.bitmap.ExistingAlphaChannel()->PixelsByte(0, 1), 0);
    EXPECT_EQ(fromMask.bitmap.ExistingAlphaChannel()->PixelsByte(1, 1), 255);
    EXPECT_EQ(fromMask.bitmap.Pixels(1, 0), (TRGB{10, 11, 12}));
    EXPECT_EQ(fromMask.params.SamplesPerPixel, 4);
    rgba.mask.clear();
    TLoad noMask;
    ReadBytes(ICORead, IconFile({{2, 2, 0, 1, 32, DibBytes(rgba)}}), noMask);
    ASSERT_FALSE(noMask.aborted);
    EXPECT_EQ(noMask.bitmap.ExistingAlphaChannel(), nullptr);
    rgba.rows[3] = 77;
    TLoad levels;
    ReadBytes(ICORead, IconFile({{2, 2, 0, 1, 32, DibBytes(rgba)}}), levels);
    ASSERT_NE(levels.bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(levels.bitmap.ExistingAlphaChannel()->PixelsByte(0, 1), 77);
    EXPECT_EQ(levels.bitmap.ExistingAlphaChannel()->PixelsByte(1, 1), 0);

    // An opaque mask leaves no alpha; the transparency can go to the
    // caller's mask instead, or nowhere.
    TDib opaque = OneBit2x2();
    opaque.mask.assign(8, 0);
    TLoad o;
    ReadBytes(ICORead, IconFile({{2, 2, 2, 1, 1, DibBytes(opaque)}}), o);
    EXPECT_EQ(o.bitmap.ExistingAlphaChannel(), nullptr);
    TRSBitmap mask;
    TLoad m;
    ReadBytes(ICORead, IconFile({{2, 2, 2, 1, 1, DibBytes(OneBit2x2())}}), m, {.alphaMask = &mask});
    EXPECT_EQ(m.bitmap.ExistingAlphaChannel(), nullptr);
    ASSERT_EQ(mask.Width(), 2);
    EXPECT_EQ(mask.PixelsByte(0, 0), 0);
    EXPECT_EQ(mask.PixelsByte(0, 1), 255);
    TLoad ignored;
    ReadBytes(ICORead, IconFile({{2, 2, 2, 1, 1, DibBytes(OneBit2x2())}}), ignored, {.ignoreAlpha = true});
    EXPECT_EQ(ignored.bitmap.ExistingAlphaChannel(), nullptr);

    // A coloured 1-bit palette keeps its colours; white-black bits are turned.
    TDib coloured = OneBit2x2();
    coloured.palette = {{200, 0, 0}, {0, 0, 150}};
    TLoad c;
    ReadBytes(ICORead, IconFile({{2, 2, 2, 1, 1, DibBytes(coloured)}}), c);
    EXPECT_EQ(c.bitmap.PixelFormat(), rs24RGB);
    EXPECT_EQ(c.bitmap.Pixels(1, 1), (TRGB{0, 0, 150}));
    TDib inverted = OneBit2x2();
    inverted.palette = {{255, 255, 255}, {0, 0, 0}};
    TLoad i;
    ReadBytes(ICORead, IconFile({{2, 2, 2, 1, 1, DibBytes(inverted)}}), i);
    EXPECT_EQ(i.bitmap.PixelFormat(), rs1g);
    EXPECT_TRUE(i.bitmap.PixelsBit(0, 1));
    EXPECT_FALSE(i.bitmap.PixelsBit(1, 1));
}

// The directory: sizes (0 is 256), depths, the chosen entry and its hot spot;
// the size of an entry comes from its bitmap header, whose rows it describes.
TEST(ICORead, DirectoryEntriesAndHotSpots)
{
    TDib big;
    big.width = 256;
    big.height = 256;
    big.bits = 1;
    big.palette = {{0, 0, 0}, {255, 255, 255}};
    big.rows.assign(256 * 32, 0xAA);
    big.mask.assign(256 * 32, 0);
    TDib small = OneBit2x2();
    small.width = 3; // the directory says 2
    small.rows = {0x40, 0, 0, 0, 0x40, 0, 0, 0};
    const std::vector<uint8_t> file =
        IconFile({{2, 2, 2, 1, 1, DibBytes(small)}, {0, 0, 0, 1, 0, DibBytes(big)}, {2, 2, 16, 0, 0, DibBytes(small)}});
    TLoad r;
    ReadBytes(ICORead, file, r, {.index = 1});
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 256);
    EXPECT_EQ(r.bitmap.Height(), 256);
    EXPECT_EQ(r.params.ImageIndex(), 1);
    EXPECT_EQ(r.params.ImageCount(), 3);
    EXPECT_EQ(r.params.ICO_Sizes[1], (TRSIcoSize{256, 256}));
    EXPECT_EQ(r.params.ICO_BitCount[0], 1);
    EXPECT_EQ(r.params.ICO_BitCount[1], 24); // neither bits nor colours
    EXPECT_EQ(r.params.ICO_BitCount[2], 4); // from 16 colours
    EXPECT_EQ(r.params.ICO_Sizes[3], (TRSIcoSize{0, 0}));
    TLoad first;
    ReadBytes(ICORead, file, first);
    EXPECT_EQ(first.bitmap.Width(), 3);
    EXPECT_EQ(first.params.Width(), 3);

    // Cursors: the hot spot of the chosen entry; a header without bits takes
    // them from the colour count (255 meaning 256).
    TDib eight;
    eight.headerBits = 0;
    eight.palette = std::vector<TRGB>(256, TRGB{9, 9, 9});
    eight.rows.assign(8, 0);
    eight.mask.assign(8, 0);
    const std::vector<uint8_t> cursor =
        IconFile({{2, 2, 2, 3, 4, DibBytes(OneBit2x2())}, {2, 2, 255, 17, 1, DibBytes(eight)}}, 2);
    for (int32_t k : {0, 1}) {
        TLoad c;
        ReadBytes(CURRead, cursor, c, {.index = k});
        ASSERT_FALSE(c.aborted) << k;
        EXPECT_EQ(c.params.CUR_XHotSpot, k ? 17 : 3);
        EXPECT_EQ(c.params.CUR_YHotSpot, k ? 1 : 4);
        EXPECT_EQ(c.params.BitsPerSample, k ? 8 : 1);
        EXPECT_EQ(c.bitmap.Pixels(0, 0), (k ? TRGB{9, 9, 9} : TRGB{255, 255, 255}));
    }
}

// One entry's data without a directory (a cursor's begins with its hot
// spot), and a bitmap file where the directory was expected.
TEST(ICORead, BareEntriesAndBitmapFiles)
{
    TLoad icon;
    ReadBytes(ICORead, DibBytes(OneBit2x2()), icon, {.noFileHeader = true});
    ASSERT_FALSE(icon.aborted);
    EXPECT_EQ(icon.bitmap.Width(), 2);
    EXPECT_NE(icon.bitmap.ExistingAlphaChannel(), nullptr);
    std::vector<uint8_t> bare = {5, 0, 6, 0};
    const std::vector<uint8_t> dib = DibBytes(OneBit2x2());
    bare.insert(bare.end(), dib.begin(), dib.end());
    TLoad cursor;
    cursor.params.BMP_NoFileHeader = true;
    ReadBytes(CURRead, bare, cursor);
    ASSERT_FALSE(cursor.aborted);
    EXPECT_EQ(cursor.params.CUR_XHotSpot, 5);
    EXPECT_EQ(cursor.params.CUR_YHotSpot, 6);
    EXPECT_EQ(cursor.params.ImageCount(), 1);

    const std::string bmp = CorpusPath("misc/hopper.bmp");
    if (bmp.empty()) GTEST_SKIP() << "corpus not found";
    TLoad r;
    ReadFile(ICORead, bmp, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(CompareToOracle(r.bitmap, PillowDecodeOne(bmp), false), "");
}

// Indexes outside the directory, entries outside the stream, depths and
// compressions this reader does not decode, sizes above the pixel limit and
// storage that cannot be had fail without a picture, never with one of
// whatever the memory held. A missing AND mask leaves the entry opaque.
TEST(ICORead, HostileFilesFailCleanly)
{
    const std::vector<uint8_t> good = IconFile({{2, 2, 2, 1, 1, DibBytes(OneBit2x2())}});
    auto withDib = [](TDib d) { return IconFile({{2, 2, 0, 1, d.bits, DibBytes(d)}}); };
    TDib two = OneBit2x2();
    two.bits = 2;
    two.palette.resize(4);
    TDib sixteen;
    sixteen.bits = 16;
    sixteen.rows.assign(8, 0x11);
    TDib huge = OneBit2x2();
    huge.width = 1 << 20;
    huge.headerHeight = 1 << 21;
    TDib cut = OneBit2x2();
    cut.rows.resize(5);
    cut.mask.clear();
    TDib compressed = OneBit2x2();
    compressed.compression = 1;
    TDib noHeight = OneBit2x2();
    noHeight.headerHeight = 1;
    std::vector<uint8_t> far = good;
    far[18] = 0xF0; // the entry's offset past the end
    std::vector<uint8_t> many = good;
    many[4] = 9; // nine entries in a directory of one
    std::vector<uint8_t> png = {0, 0, 1, 0, 1, 0, 64, 0, 0, 0, 1, 0, 32, 0, 60, 0, 0, 0, 22, 0, 0, 0};
    const uint8_t ihdr[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0x40, 0, 0, 0, 0x40,
        0, 0, 0, 8, 6, 0, 0, 0};
    png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
    png.resize(png.size() + 40, 0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t index;
    } cases[] = {
        {"index past the entries", good, 1},
        {"negative index", good, -1},
        {"no entries", {0, 0, 1, 0, 0, 0}, 0},
        {"directory past the end", many, 0},
        {"entry past the end", far, 0},
        {"2 bits", withDib(two), 0},
        {"16 bits", withDib(sixteen), 0},
        {"a compressed bitmap", withDib(compressed), 0},
        {"no rows", withDib(noHeight), 0},
        {"colour rows cut short", withDib(cut), 0},
        {"2^20 x 2^20 pixels", withDib(huge), 0},
        {"a PNG of 2^30 x 2^30 pixels", png, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        for (bool native : {false, true}) {
            TLoad r;
            ReadBytes(ICORead, c.bytes, r, {.index = c.index, .native = native});
            EXPECT_TRUE(r.aborted) << c.what;
            EXPECT_TRUE(r.bitmap.IsEmpty()) << c.what;
        }
    }
    // Depths it does not decode are still described.
    TLoad info;
    ReadBytes(ICORead, withDib(sixteen), info, {.paramsOnly = true});
    EXPECT_FALSE(info.aborted);
    EXPECT_EQ(info.params.BitsPerSample, 8);
    EXPECT_EQ(info.params.SamplesPerPixel, 3);

    TRSGlobalSettings& g = RSGlobalSettings();
    g.SetMaxDecodePixels(3);
    TLoad capped;
    ReadBytes(ICORead, good, capped);
    g.SetMaxDecodePixels(int64_t(1) << 30);
    EXPECT_TRUE(capped.aborted);
    TRSBitmap::FailNextAllocations(1000);
    TLoad noMemory;
    ReadBytes(ICORead, good, noMemory);
    TRSBitmap::FailNextAllocations(0);
    EXPECT_TRUE(noMemory.aborted);

    TDib maskless = OneBit2x2();
    maskless.mask.clear();
    TLoad opaque;
    ReadBytes(ICORead, withDib(maskless), opaque);
    ASSERT_FALSE(opaque.aborted);
    EXPECT_EQ(opaque.bitmap.ExistingAlphaChannel(), nullptr);
}

// ---------------------------------------------------------------- writing

namespace {

// A picture of few colours (so that 15 of them hold it exactly) with
// transparent and half-transparent pixels.
TRSBitmap IconPicture(int32_t w, int32_t h, bool alphaLevels = true)
{
    TRSBitmap b(w, h, rs24RGB);
    TRSBitmap* a = b.AlphaChannel();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int k = (x / 3 + y / 2) % 9;
            b.SetPixels(x, y, TRGB{uint8_t(k * 28), uint8_t(255 - k * 20), uint8_t(k * 7 + 40)});
            a->SetPixelsByte(x, y, (x + y) % 5 == 0 ? 0 : (alphaLevels && x % 4 == 1) ? 128 : 255);
        }
    return b;
}

std::vector<uint8_t> DirectoryEntry(const std::vector<uint8_t>& file, int k)
{
    return std::vector<uint8_t>(file.begin() + 6 + 16 * k, file.begin() + 6 + 16 * k + 8);
}

} // namespace

TEST(ICOWrite, DirectoryOfTwoSizes)
{
    TRSBitmap b = IconPicture(32, 32);
    TIOParams p;
    p.ICO_Sizes[0] = {16, 16};
    p.ICO_Sizes[1] = {32, 32};
    p.ICO_BitCount[0] = 8;
    p.ICO_BitCount[1] = 32;
    bool aborted = true;
    const std::vector<uint8_t> file = Write(b, p, &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 6), (std::vector<uint8_t>{0, 0, 1, 0, 2, 0}));
    EXPECT_EQ(DirectoryEntry(file, 0), (std::vector<uint8_t>{16, 16, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DirectoryEntry(file, 1), (std::vector<uint8_t>{32, 32, 0, 0, 1, 0, 32, 0}));
    TRSMemoryStream ms(file);
    EXPECT_EQ(RSIconCount(ms), 2);
}

// Every depth, as bitmaps and as PNG streams, several sizes in one file:
// Pillow and ImageMagick see the entries in the order written with the
// pixels and transparency the depth holds, and so does our reader.
TEST(ICOWrite, EveryDepthOpensInOutsideToolsWithTheSameEntries)
{
    const std::string dir = TestDir("ico_write");
    const int32_t depths[] = {1, 4, 8, 24, 32};
    for (bool png : {false, true}) {
        TRSBitmap source = IconPicture(48, 48);
        TIOParams p;
        const TRSIcoSize sizes[] = {{48, 48}, {16, 16}, {32, 24}, {48, 48}, {48, 48}};
        for (int i = 0; i < 5; ++i) {
            p.ICO_Sizes[size_t(i)] = sizes[i];
            p.ICO_BitCount[size_t(i)] = depths[i];
        }
        p.ICO_Sizes[0] = {48, 48};
        std::swap(p.ICO_BitCount[0], p.ICO_BitCount[4]); // 32 bits first, 1 bit last
        p.ICO_PNGCompressed = png;
        bool aborted = true;
        const std::vector<uint8_t> bytes = Write(source, p, &aborted);
        ASSERT_FALSE(aborted);
        const std::string f = dir + (png ? "/png.ico" : "/bmp.ico");
        WriteFileBytes(f, bytes);
        const std::vector<TOracleImage> pillow = PillowIconEntries(f);
        ASSERT_EQ(pillow.size(), 5u);
        for (int32_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(std::string(png ? "png" : "bmp") + " entry " + std::to_string(k));
            const int32_t depth = p.ICO_BitCount[size_t(k)];
            EXPECT_EQ(pillow[size_t(k)].width, sizes[k].Width);
            EXPECT_EQ(pillow[size_t(k)].height, sizes[k].Height);
            TLoad r;
            ReadBytes(ICORead, bytes, r, {.index = k});
            ASSERT_FALSE(r.aborted);
            EXPECT_EQ(r.params.ICO_PNGCompressed, png);
            EXPECT_EQ(CompareVisible(r.bitmap, pillow[size_t(k)]), "");
            EXPECT_EQ(CompareVisible(r.bitmap, MagickDecode(f, k)), "");
            if (sizes[k].Width != 48 || (png && depth < 24)) continue;
            // At the source's own size: its colours (black and white at 1 bit),
            // and its alpha where the depth keeps levels (32 bits, PNG
            // streams); elsewhere what is not opaque is transparent. Palette
            // PNGs keep levels of their own.
            TRSBitmap expected(source);
            if (depth == 1) expected.ConvertTo(rs1g);
            TRSBitmap* a = expected.ExistingAlphaChannel();
            ASSERT_NE(a, nullptr);
            for (int32_t y = 0; y < 48; ++y)
                for (int32_t x = 0; x < 48; ++x)
                    if (depth != 32 && !png && a->PixelsByte(x, y) != 255) a->SetPixelsByte(x, y, 0);
            EXPECT_EQ(CompareVisible(expected, pillow[size_t(k)]), "");
        }
    }
}

// Without any size the picture is written once at its own size (reduced to
// fit 256 x 256); sizes above 256 are written as 256; depths an icon cannot
// hold fail before anything is written.
TEST(ICOWrite, DefaultsLimitsAndFailures)
{
    const struct {
        int32_t w, h, ew, eh;
    } sizes[] = {{20, 10, 20, 10}, {600, 300, 256, 128}, {100, 1000, 26, 256}};
    for (const auto& s : sizes) {
        TRSBitmap b = IconPicture(s.w, s.h);
        TIOParams p;
        bool aborted = true;
        const std::vector<uint8_t> file = Write(b, p, &aborted);
        ASSERT_FALSE(aborted) << s.w;
        TLoad r;
        ReadBytes(ICORead, file, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.ImageCount(), 1);
        EXPECT_EQ(r.bitmap.Width(), s.ew);
        EXPECT_EQ(r.bitmap.Height(), s.eh);
        EXPECT_EQ(r.params.BitsPerSample, 8); // ICO_BitCount[0] defaults to 8
        EXPECT_EQ(r.params.SamplesPerPixel, 1);
    }
    TRSBitmap b = IconPicture(8, 8);
    TIOParams p;
    p.ICO_Sizes[0] = {300, 1000};
    p.ICO_BitCount[0] = 24;
    const std::vector<uint8_t> file = Write(b, p);
    ASSERT_GE(file.size(), 22u);
    EXPECT_EQ(file[6], 0);
    EXPECT_EQ(file[7], 0);
    TLoad r;
    ReadBytes(ICORead, file, r);
    EXPECT_EQ(r.bitmap.Width(), 256);

    for (int32_t bits : {2, 16, 64}) {
        TIOParams q;
        q.ICO_Sizes[0] = {8, 8};
        q.ICO_Sizes[1] = {4, 4};
        q.ICO_BitCount[1] = bits;
        bool aborted = false;
        EXPECT_TRUE(Write(b, q, &aborted).empty()) << bits;
        EXPECT_TRUE(aborted) << bits;
    }
    // Bit count 0 follows the samples, 15 means 24; an rs1g picture gives 1.
    TRSBitmap bilevel(8, 8, rs1g);
    bilevel.SetPixelsBit(3, 3, true);
    const struct {
        TRSBitmap* source;
        int32_t bitCount, bits, samples, depth;
    } counts[] = {{&b, 0, 8, 3, 24}, {&b, 0, 8, 4, 32}, {&b, 0, 4, 1, 4}, {&b, 15, 8, 1, 24}, {&bilevel, 0, 8, 3, 1}};
    for (const auto& c : counts) {
        TIOParams q;
        q.ICO_Sizes[0] = {8, 8};
        q.ICO_BitCount[0] = c.bitCount;
        q.BitsPerSample = c.bits;
        q.SamplesPerPixel = c.samples;
        const std::vector<uint8_t> f = Write(*c.source, q);
        TLoad back;
        ReadBytes(ICORead, f, back);
        ASSERT_FALSE(back.aborted);
        EXPECT_EQ(back.params.ICO_BitCount[0], c.depth < 24 ? (c.depth == 1 ? 1 : c.depth) : c.depth)
            << c.bitCount << " " << c.bits << "x" << c.samples;
        if (c.source == &bilevel) {
            EXPECT_TRUE(back.bitmap.PixelsBit(3, 3));
            EXPECT_FALSE(back.bitmap.PixelsBit(2, 3));
        }
    }
}

// A save through the I/O object: a palette picture is converted on the way,
// and every entry of the file opens in Pillow.
TEST(ICOWrite, SaveThroughTheLoaderKeepsTheEntriesOfTheLoadedIcon)
{
    const std::string dir = TestDir("ico_save");
    const std::string src = CorpusPath("misc/python.ico");
    if (src.empty()) GTEST_SKIP() << "corpus not found";
    TRSBitmap b;
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    io.Params().SetImageIndex(2);
    ASSERT_TRUE(io.LoadFromFile(src));
    EXPECT_EQ(b.Width(), 48);
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    const std::string out = dir + "/again.ico";
    io.SaveToFile(out);
    ASSERT_FALSE(io.Aborting());
    const std::vector<TOracleImage> entries = PillowIconEntries(out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].width, 16);
    EXPECT_EQ(entries[1].width, 32);
    EXPECT_EQ(entries[2].width, 48);
    EXPECT_EQ(CompareVisible(b, entries[2]), "");
}

// ---------------------------------------------------------------- command line

std::vector<uint8_t> WriteEntries(const std::vector<TRSIconEntry>& entries, bool* aborted)
{
    TRSMemoryStream ms;
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    ICOWriteEntries(ms, entries, p, request);
    *aborted = progress.Aborted();
    return ms.TakeData();
}

// An icon of entries with pictures of their own: each at its size, depth and
// form, in order, as Pillow sees them; no entry, an empty picture or a depth
// an icon cannot hold write nothing.
TEST(ICOWrite, EntriesOfTheirOwnPictures)
{
    TRSBitmap large = IconPicture(20, 12), png = IconPicture(64, 64), few = IconPicture(33, 17, false);
    TRSBitmap bilevel(21, 7, rs1g);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 21; ++x) bilevel.SetPixels(x, y, (x * y) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    const std::vector<TRSIconEntry> entries = {
        {&large, 32, false}, {&png, 32, true}, {&few, 8, false}, {&bilevel, 1, false}};
    bool aborted = true;
    const std::vector<uint8_t> file = WriteEntries(entries, &aborted);
    ASSERT_FALSE(aborted);
    const std::string path = TestDir("ico_entries") + "/entries.ico";
    WriteFileBytes(path, file);
    ASSERT_EQ(RSGetLE16(&file[4]), 4);
    const std::vector<TOracleImage> seen = PillowIconEntries(path);
    ASSERT_EQ(seen.size(), entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].width, entries[k].Picture->Width());
        EXPECT_EQ(CompareVisible(*entries[k].Picture, seen[k]), "");
        const uint32_t at = RSGetLE32(&file[6 + 16 * k + 12]);
        ASSERT_LT(at + 8, file.size());
        EXPECT_EQ(file[at + 1] == 'P' && file[at + 2] == 'N' && file[at + 3] == 'G', entries[k].PNG);
    }
    EXPECT_EQ(DirectoryEntry(file, 2), (std::vector<uint8_t>{33, 17, 255, 0, 0, 0, 0, 0}));
    TRSBitmap empty;
    const std::vector<std::vector<TRSIconEntry>> bad = {
        {}, {{&large, 7, false}}, {{&large, 32, false}, {&empty, 32, false}}, {{nullptr, 32, false}}};
    for (const auto& list : bad) {
        EXPECT_TRUE(WriteEntries(list, &aborted).empty()) << list.size();
        EXPECT_TRUE(aborted) << list.size();
    }
}

// Converted to an icon, an icon of several entries keeps every entry with
// its own pixels, in order and in its form (bitmap or PNG), without a note
// about lost frames.
TEST(ICOCommandLine, ConvertKeepsEveryEntry)
{
    if (CorpusPath("misc/pillow.ico").empty()) GTEST_SKIP() << "corpus not found";
    const std::string dir = TestDir("ico_cli_entries");
    for (const char* name : {"python.ico", "pillow.ico"}) {
        SCOPED_TRACE(name);
        const std::string in = CorpusPath(std::string("misc/") + name), out = dir + "/" + name;
        const TRunResult r = RunCommand(RastrumProgram() + " convert " + in + " " + out + " 2>&1");
        ASSERT_TRUE(r.Ok()) << r.Out;
        EXPECT_EQ(r.Out.find("frame"), std::string::npos) << r.Out;
        const std::vector<TOracleImage> a = PillowIconEntries(in), b = PillowIconEntries(out);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(b[k].width, a[k].width) << k;
            EXPECT_EQ(b[k].rgba, a[k].rgba) << k;
        }
        const std::vector<uint8_t> src = ReadFileBytes(in), dst = ReadFileBytes(out);
        for (size_t k = 0; k < a.size(); ++k) {
            const uint32_t s = RSGetLE32(&src[6 + 16 * k + 12]), d = RSGetLE32(&dst[6 + 16 * k + 12]);
            EXPECT_EQ(src[s + 1] == 'P', dst[d + 1] == 'P') << k;
        }
    }
}

// One entry asked for, or a resized icon, is written as one entry at the
// picture's size, not at the sizes of the entries the icon was read with.
TEST(ICOCommandLine, OneEntryOrAResizedIconIsWrittenAtItsOwnSize)
{
    if (CorpusPath("misc/python.ico").empty()) GTEST_SKIP() << "corpus not found";
    const std::string dir = TestDir("ico_cli_one"), python = CorpusPath("misc/python.ico");
    const std::vector<TOracleImage> entries = PillowIconEntries(python);
    ASSERT_EQ(entries.size(), 3u);
    const std::string one = dir + "/one.ico", big = dir + "/big.ico";
    ASSERT_TRUE(RunCommand(RastrumProgram() + " convert --quiet --index 2 " + python + " " + one).Ok());
    const std::vector<TOracleImage> a = PillowIconEntries(one);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].width, entries[2].width);
    EXPECT_EQ(a[0].rgba, entries[2].rgba);
    ASSERT_TRUE(RunCommand(RastrumProgram() + " resize --quiet --size 200% " + python + " " + big).Ok());
    const std::vector<TOracleImage> b = PillowIconEntries(big);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].width, 2 * entries[0].width);
}

// info tells each file's type, size, pixel format and entries; convert takes
// an entry by its index and writes icons that keep the transparency.
TEST(ICOCommandLine, InfoAndConvert)
{
    if (CorpusPath("misc/pillow.ico").empty()) GTEST_SKIP() << "corpus not found";
    const struct {
        std::string file;
        std::string expect;
    } infos[] = {
        {"black_and_white.ico",
            "\"type\": 6, \"format\": \"Windows Icon\", \"width\": 16, \"height\": 16, "
            "\"pixel_format\": \"rs1g\""},
        {"hopper.ico",
            "\"type\": 6, \"format\": \"Windows Icon\", \"width\": 16, \"height\": 16, \"pixel_format\": "
            "\"rs8p\""},
        {"pillow.ico",
            "\"width\": 256, \"height\": 256, \"pixel_format\": \"rs24RGB\", \"bits_per_sample\": 8, "
            "\"samples_per_pixel\": 4, \"alpha\": true"},
        {"python.ico", "\"frames\": 3"},
        {"deerstalker.cur",
            "\"type\": 7, \"format\": \"Windows Cursor\", \"width\": 32, \"height\": 32, "
            "\"pixel_format\": \"rs24RGB\", \"bits_per_sample\": 8, \"samples_per_pixel\": 4"},
        {"mask_1.cur",
            "\"type\": 7, \"format\": \"Windows Cursor\", \"width\": 1, \"height\": 4, \"pixel_format\": "
            "\"rs1g\""},
    };
    for (const auto& i : infos) {
        const std::string out = Shell(RastrumProgram() + " info --json " + CorpusPath("misc/" + i.file));
        EXPECT_NE(out.find(i.expect), std::string::npos) << out;
    }
    const std::string dir = TestDir("ico_cli");
    const std::string python = CorpusPath("misc/python.ico");
    const std::vector<TOracleImage> entries = PillowIconEntries(python);
    for (int k = 0; k < 3; ++k) {
        const std::string out = dir + "/entry" + std::to_string(k) + ".png";
        ASSERT_TRUE(
            RunCommand(RastrumProgram() + " convert --quiet --index " + std::to_string(k) + " " + python + " " + out)
                .Ok());
        const TOracleImage png = PillowDecodeOne(out);
        EXPECT_EQ(png.width, entries[size_t(k)].width);
        EXPECT_EQ(png.rgba, entries[size_t(k)].rgba) << k;
    }
    // A picture with levels of alpha becomes a 32-bit icon of its own size.
    const std::string png = dir + "/entry2.png", ico = dir + "/back.ico";
    ASSERT_TRUE(RunCommand(RastrumProgram() + " convert --quiet " + png + " " + ico).Ok());
    const std::vector<TOracleImage> back = PillowIconEntries(ico);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].rgba, entries[2].rgba);
    const std::vector<uint8_t> bytes = ReadFileBytes(ico);
    EXPECT_EQ(DirectoryEntry(bytes, 0), (std::vector<uint8_t>{48, 48, 0, 0, 1, 0, 32, 0}));
}
