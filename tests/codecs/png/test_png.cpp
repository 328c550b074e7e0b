#include "codecs/png/png.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path Scratch()
{
    const fs::path d = fs::temp_directory_path() / ("rs_png_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

struct TLoad {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
};

void LoadBytes(const std::vector<uint8_t>& bytes, TLoad& r, bool native = false, bool paramsOnly = false)
{
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    request.ParamsOnly = paramsOnly;
    PNGRead(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
}

std::vector<uint8_t> FileBytes(const std::string& f)
{
    std::ifstream in(f, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void LoadFile(const std::string& f, TLoad& r, bool native = false)
{
    LoadBytes(FileBytes(f), r, native);
}

std::vector<uint8_t> Save(TRSBitmap& b, TIOParams& p, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    PNGWrite(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

void WriteFile(const std::string& f, const std::vector<uint8_t>& bytes)
{
    std::ofstream(f, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Fixtures of every colour type, depth and interlace, made by Pillow and
// ImageMagick; for 16-bit gray (which Pillow clips when converting) an 8-bit
// file of the high bytes is written beside it as the reference.
const char* kMakeFixtures = R"PY(
import sys, subprocess, numpy as np
from PIL import Image
d = sys.argv[1]
W, H = 37, 23
rgba = np.zeros((H, W, 4), np.uint8)
for y in range(H):
    for x in range(W):
        rgba[y, x] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256, (x * 13 + y * 3) % 256)
base = Image.fromarray(rgba, 'RGBA')
rgb = base.convert('RGB')
gray = rgb.convert('L')
out = []
def save(im, name, **kw):
    im.save(d + '/' + name, **kw); out.append(name)
def magick(src, name, *args):
    tmp = d + '/src_' + name
    src.save(tmp)
    subprocess.run(['/usr/bin/convert', tmp] + list(args) + [d + '/' + name], check=True)
    out.append(name)
save(rgb, 'rgb8.png')
save(base, 'rgba8.png')
save(gray, 'gray8.png')
save(gray.convert('1'), 'gray1.png')
save(base.convert('LA'), 'la8.png')
save(rgb, 'rgb8trns.png', transparency=(rgba[0, 0, 0], rgba[0, 0, 1], rgba[0, 0, 2]))
save(gray, 'gray8trns.png', transparency=int(np.array(gray)[0, 0]))
pal = rgb.quantize(200)
save(pal, 'pal8.png')
tr = bytes([(i * 37) % 256 for i in range(120)])
save(pal, 'pal8trns.png', transparency=tr)
for bits in (1, 2, 4):
    p = rgb.quantize(1 << bits)
    save(p, 'pal%d.png' % bits, bits=bits)
    save(p, 'pal%dtrns.png' % bits, bits=bits, transparency=0)
import zlib, struct
def raw_png(name, rows, width, height, depth, ctype, after=b''):
    def chunk(t, b):
        return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
    data = b''.join(b'\0' + r for r in rows)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, ctype, 0, 0, 0))
    png += chunk(b'tEXt', b'Before\0one') + chunk(b'IDAT', zlib.compress(data))
    if after:
        png += chunk(b'tEXt', after) + chunk(b'iTXt', b'Late\0\0\0\0\0' + 'caf\u00e9'.encode())
    png += chunk(b'IEND', b'')
    open(d + '/' + name, 'wb').write(png); out.append(name)
g = np.array(gray)
for bits in (2, 4):
    rows = []
    for y in range(H):
        levels = [int(v) >> (8 - bits) for v in g[y]]
        bitstr = ''.join(format(v, '0%db' % bits) for v in levels)
        bitstr += '0' * (-len(bitstr) % 8)
        rows.append(bytes(int(bitstr[i:i + 8], 2) for i in range(0, len(bitstr), 8)))
    raw_png('gray%d.png' % bits, rows, W, H, bits, 0)
magick(base, 'rgba8i.png', '-interlace', 'PNG', '-define', 'png:color-type=6')
magick(gray.convert('1'), 'gray1i.png', '-interlace', 'PNG', '-define', 'png:bit-depth=1', '-define', 'png:color-type=0')
magick(pal.convert('RGB'), 'pal8i.png', '-interlace', 'PNG', '-define', 'png:color-type=3')
save(pal.quantize(2).convert('RGB').quantize(2), 'pal1b.png', bits=1)
g16 = np.zeros((H, W), np.uint16)
for y in range(H):
    for x in range(W):
        g16[y, x] = (x * 1777 + y * 2333) % 65536
raw_png('gray16.png', [g16[y].astype('>u2').tobytes() for y in range(H)], W, H, 16, 0, b'After\0tw\xf6')
Image.fromarray((g16 >> 8).astype(np.uint8), 'L').save(d + '/ref_gray16.png')
w16 = np.zeros((H, W, 4), np.uint16)
for y in range(H):
    for x in range(W):
        w16[y, x] = ((x * 1777 + y * 31) % 65536, (y * 2333 + x) % 65536, (x * y * 97) % 65536, (x * 3001 + y * 1009) % 65536)
raw_png('rgb16.png', [w16[y, :, :3].astype('>u2').tobytes() for y in range(H)], W, H, 16, 2)
raw_png('rgba16.png', [w16[y].astype('>u2').tobytes() for y in range(H)], W, H, 16, 6)
raw_png('la16.png', [w16[y, :, 2:4].astype('>u2').tobytes() for y in range(H)], W, H, 16, 4)
subprocess.run(['/usr/bin/convert', d + '/rgba16.png', '-interlace', 'PNG', d + '/rgba16i.png'], check=True)
out.append('rgba16i.png')
print(' '.join(out))
)PY";

struct TFixtures {
    fs::path dir;
    std::vector<std::string> names;
    std::map<std::string, TOracleImage> ref;
};

const TFixtures& Fixtures()
{
    static TFixtures f = [] {
        TFixtures t;
        t.dir = Scratch() / "fixtures";
        fs::create_directories(t.dir);
        std::istringstream in(RunPythonScript(kMakeFixtures, {t.dir.string()}));
        std::string n;
        while (in >> n) t.names.push_back(n);
        std::vector<std::string> files;
        for (const auto& name : t.names) files.push_back((t.dir / name).string());
        files.push_back((t.dir / "ref_gray16.png").string());
        t.ref = PillowDecode(files);
        return t;
    }();
    return f;
}

std::string Ref(const std::string& name)
{
    const auto& f = Fixtures();
    return ((f.dir / (name == "gray16.png" ? "ref_gray16.png" : name))).string();
}

} // namespace

// Every colour type, depth and interlace decodes to the reference pixels, alpha included.
TEST(PNGRead, EveryColourTypeAndDepthMatchesPillow)
{
    const auto& f = Fixtures();
    ASSERT_GE(f.names.size(), 20u) << "fixtures were not made";
    for (const auto& name : f.names) {
        SCOPED_TRACE(name);
        const auto& ref = f.ref.at(Ref(name));
        ASSERT_TRUE(ref.ok);
        TLoad r;
        LoadFile((f.dir / name).string(), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(CompareToOracle(r.bitmap, ref, true), "");
        EXPECT_EQ(r.params.Width(), 37);
        EXPECT_EQ(r.params.PNG_Interlaced, name.size() > 5 && name.compare(name.size() - 5, 5, "i.png") == 0);
    }
}

// The pixel formats chosen, natively and not.
TEST(PNGRead, PixelFormats)
{
    const auto& f = Fixtures();
    struct Case {
        const char* name;
        bool native;
        TRSPixelFormat format;
        bool alpha;
        int32_t bps;
        int32_t spp;
    };
    const Case cases[] = {
        {"pal8trns.png", true, rs8p, true, 8, 1},
        {"pal8trns.png", false, rs24RGB, true, 8, 1},
        {"pal8.png", true, rs8p, false, 8, 1},
        {"rgb16.png", false, rs24RGB, false, 16, 3},
        {"gray1.png", false, rs1g, false, 1, 1},
        {"gray1i.png", false, rs1g, false, 1, 1},
        {"gray8.png", true, rs8g, false, 8, 1},
        {"gray16.png", true, rs16g, false, 16, 1},
        {"gray16.png", false, rs24RGB, false, 16, 1},
        {"rgba8i.png", false, rs24RGB, true, 8, 4},
        {"la8.png", false, rs24RGB, true, 8, 2},
        {"pal1trns.png", false, rs24RGB, true, 8, 1},
        {"pal4.png", true, rs24RGB, false, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.native ? " native" : ""));
        TLoad r;
        LoadFile((f.dir / c.name).string(), r, c.native);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
        EXPECT_EQ(r.bitmap.ExistingAlphaChannel() != nullptr, c.alpha);
        EXPECT_EQ(r.params.BitsPerSample, c.bps);
        EXPECT_EQ(r.params.SamplesPerPixel, c.spp);
        if (c.native && c.format == rs8p) {
            EXPECT_EQ(r.params.ColorMapCount(), 200);
        }
    }
    // Natively kept 16-bit gray holds every bit; the palette's alpha comes from tRNS (255 beyond it).
    TLoad g;
    LoadFile((f.dir / "gray16.png").string(), g, true);
    for (int32_t y = 0; y < 23; y += 5)
        for (int32_t x = 0; x < 37; x += 3) EXPECT_EQ(g.bitmap.PixelsWord(x, y), (x * 1777 + y * 2333) % 65536);
    // Text chunks before and after the image data, Latin-1 and UTF-8 alike.
    EXPECT_EQ(g.params.PNG_TextKeys, (std::vector<std::string>{"Before", "After", "Late"}));
    EXPECT_EQ(g.params.PNG_TextValues, (std::vector<std::string>{"one", "tw\xc3\xb6", "caf\xc3\xa9"}));
    TLoad p;
    LoadFile((f.dir / "pal8trns.png").string(), p, true);
    for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            const int idx = p.bitmap.PixelsByte(x, y);
            ASSERT_EQ(p.bitmap.ExistingAlphaChannel()->PixelsByte(x, y), idx < 120 ? (idx * 37) % 256 : 255);
        }
}

// Truncated and corrupt files end with Aborting; damage after the image data
// leaves the picture loaded.
TEST(PNGRead, LibpngErrorsAbortTheLoad)
{
    const auto bytes = FileBytes((Fixtures().dir / "rgba16.png").string());
    ASSERT_GT(bytes.size(), 200u);
    {
        TLoad r;
        LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)), r);
        EXPECT_TRUE(r.aborted);
    }
    {
        auto bad = bytes;
        bad[bytes.size() / 2] ^= 0x55; // CRC of the image data no longer matches
        TLoad r;
        LoadBytes(bad, r);
        EXPECT_TRUE(r.aborted);
    }
    {
        auto bad = bytes;
        bad[1] = 'Q';
        TLoad r;
        LoadBytes(bad, r);
        EXPECT_TRUE(r.aborted);
    }
    {
        TLoad r; // IEND cut off
        LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.end() - 12), r);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Width(), 37);
    }
    {
        // A text chunk after the image data claiming 800 MB: refused without
        // allocating it, and the picture stays loaded.
        std::vector<uint8_t> big(bytes.begin(), bytes.end() - 12);
        const uint8_t head[8] = {0x30, 0x00, 0x00, 0x25, 't', 'E', 'X', 't'};
        big.insert(big.end(), head, head + 8);
        big.insert(big.end(), 40, 'x');
        TLoad r;
        LoadBytes(big, r);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Width(), 37);
    }
    {
        TLoad r; // a header of absurd size fails without allocating it
        auto big = bytes;
        big[16] = 0x7F;
        big[20] = 0x7F;
        LoadBytes(big, r);
        EXPECT_TRUE(r.aborted);
    }
}

// What we write decodes in Pillow to our pixels, for every row kind.
TEST(PNGWrite, PillowReadsOurPixels)
{
    const fs::path dir = Scratch() / "written";
    fs::create_directories(dir);
    auto picture = [](TRSPixelFormat f, int colors) {
        TRSBitmap b(41, 19, rs24RGB);
        for (int32_t y = 0; y < 19; ++y)
            for (int32_t x = 0; x < 41; ++x) {
                const int k = colors ? (x / 3 + y * 5) % colors : x * 6 + y;
                b.SetPixels(x, y, TRGB{uint8_t(k * 37), uint8_t(k * 11 + (colors ? 0 : y)), uint8_t(255 - k * 3)});
            }
        if (f != rs24RGB) {
            EXPECT_TRUE(b.ConvertTo(f));
        }
        return b;
    };
    auto withAlpha = [](TRSBitmap b) {
        TRSBitmap* a = b.AlphaChannel();
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.Width(); ++x) a->SetPixelsByte(x, y, uint8_t((x * 29 + y * 7) % 256));
        a->SetFull(false);
        return b;
    };
    struct Case {
        std::string name;
        TRSBitmap bitmap;
        int32_t bps, spp;
        bool interlaced;
        bool paletteAlpha; // expected alpha: 0 below 225, else 255
    };
    std::vector<Case> cases;
    cases.push_back({"rgb", picture(rs24RGB, 0), 8, 3, false, false});
    cases.push_back({"rgba", withAlpha(picture(rs24RGB, 0)), 8, 3, false, false});
    cases.push_back({"rgba_i", withAlpha(picture(rs24RGB, 0)), 8, 3, true, false});
    cases.push_back({"pal", picture(rs24RGB, 100), 8, 1, false, false});
    cases.push_back({"pal_i", picture(rs24RGB, 100), 8, 1, true, false});
    cases.push_back({"pal_alpha", withAlpha(picture(rs24RGB, 100)), 8, 1, false, true});
    cases.push_back({"gray8", picture(rs8g, 0), 8, 1, false, false});
    cases.push_back({"gray8_alpha", withAlpha(picture(rs8g, 0)), 8, 1, false, true});
    cases.push_back({"gray16", picture(rs16g, 0), 16, 1, false, false});
    cases.push_back({"gray1", picture(rs1g, 0), 1, 1, false, false});
    // Sources whose rows are not rs24RGB on the colour path: written converted, never read past a row.
    cases.push_back({"from_gray_rgb", picture(rs8g, 0), 8, 3, false, false});
    cases.push_back({"from_1bit_rgb", picture(rs1g, 0), 1, 3, false, false});
    cases.push_back({"from_rgb48", picture(rsRGB48, 0), 8, 3, false, false});
    cases.push_back({"from_cmyk", picture(rsCMYK, 0), 8, 3, false, false});
    cases.push_back({"from_8p", picture(rs8p, 60), 8, 3, false, false});
    cases.push_back({"pal_from_8p", picture(rs8p, 60), 8, 1, false, false});
    cases.push_back({"pal_alpha_from_8p", withAlpha(picture(rs8p, 60)), 8, 1, false, true});
    // Two colours at one bit keep their colours (a two-entry palette), whatever the samples per pixel.
    cases.push_back({"two_colors_1bit", picture(rs24RGB, 2), 1, 1, false, false});
    cases.push_back({"two_colors_1bit_rgb", picture(rs24RGB, 2), 1, 3, true, false});
    std::vector<std::string> files;
    for (auto& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bps;
        p.SamplesPerPixel = c.spp;
        p.PNG_Interlaced = c.interlaced;
        p.PNG_Filter = 5;
        bool aborted = true;
        const auto bytes = Save(c.bitmap, p, &aborted);
        ASSERT_FALSE(aborted) << c.name;
        files.push_back((dir / (c.name + ".png")).string());
        WriteFile(files.back(), bytes);
    }
    const auto ref = PillowDecode(files, "im.info.get('interlace', 0)");
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& o = ref.at(files[i]);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.info == "1", c.interlaced);
        TRSBitmap expect(c.bitmap);
        if (c.paletteAlpha) {
            TRSBitmap* a = expect.ExistingAlphaChannel();
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x) {
                    const bool opaque = a->PixelsByte(x, y) >= 225;
                    a->SetPixelsByte(x, y, opaque ? 255 : 0);
                }
            // Transparent pixels carry the background colour (black).
            if (expect.PixelFormat() == rs8p) {
                // Opaque pixels of index 0 (which becomes the transparent entry) take the nearest other colour.
                const TRGB c0 = expect.Palette()[0];
                int best = 1, bestD = INT32_MAX;
                for (int k = 1; k < 256; ++k) {
                    const TRGB e = expect.Palette()[size_t(k)];
                    const int dd =
                        (e.r - c0.r) * (e.r - c0.r) + (e.g - c0.g) * (e.g - c0.g) + (e.b - c0.b) * (e.b - c0.b);
                    if (dd < bestD) {
                        bestD = dd;
                        best = k;
                    }
                }
                for (int32_t y = 0; y < expect.Height(); ++y)
                    for (int32_t x = 0; x < expect.Width(); ++x)
                        if (expect.PixelsByte(x, y) == 0) expect.SetPixelsByte(x, y, uint8_t(best));
            }
            if (expect.PixelFormat() != rs24RGB) expect.ConvertTo(rs24RGB);
            TOracleImage masked = o;
            for (size_t k = 0; k < masked.rgba.size(); k += 4)
                if (masked.rgba[k + 3] == 0) masked.rgba[k] = masked.rgba[k + 1] = masked.rgba[k + 2] = 0;
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x)
                    if (a->PixelsByte(x, y) == 0) expect.SetPixels(x, y, TRGB{});
            EXPECT_EQ(CompareToOracle(expect, masked, true), "");
            continue;
        }
        if (c.name == "gray16") {
            TRSBitmap high(expect.Width(), expect.Height(), rs8g);
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x)
                    high.SetPixelsByte(x, y, uint8_t(expect.PixelsWord(x, y) >> 8));
            // Pillow clips 16-bit gray when converting; read it back ourselves, every bit kept.
            TLoad r;
            LoadFile(files[i], r, true);
            ASSERT_EQ(r.bitmap.PixelFormat(), rs16g);
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x)
                    ASSERT_EQ(r.bitmap.PixelsWord(x, y), expect.PixelsWord(x, y));
            continue;
        }
        if (c.bps == 1 && expect.PixelFormat() != rs1g && c.name.rfind("two_colors", 0) != 0) expect.ConvertTo(rs1g);
        EXPECT_EQ(CompareToOracle(expect, o, true), "");
    }
}

// Physical size, text chunks and background reach Pillow and come back.
TEST(PNGWrite, ChunksRoundTrip)
{
    TRSBitmap b(8, 8, TColor(0x0000FF), 255);
    TIOParams p;
    p.SetDpiX(300);
    p.SetDpiY(150);
    p.PNG_TextKeys = {"Title", "Author", "Extra"};
    p.PNG_TextValues = {"a", "b \xc3\xa9t\xc3\xa9"}; // a third key without a value is dropped
    p.PNG_Background = TRGB{30, 20, 10};
    p.PNG_Compression = 9;
    const auto bytes = Save(b, p);
    const std::string file = (Scratch() / "chunks.png").string();
    WriteFile(file, bytes);
    // (Pillow does not read bKGD; the background is checked by reading it back.)
    const auto ref =
        PillowDecode({file}, "(round(im.info['dpi'][0]), round(im.info['dpi'][1]), sorted(im.text.items()))");
    ASSERT_TRUE(ref.at(file).ok);
    EXPECT_EQ(ref.at(file).info, "(300,150,[('Author','b\xc3\xa9t\xc3\xa9'),('Title','a')])");
    TLoad r;
    LoadBytes(bytes, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.DpiX(), 300);
    EXPECT_EQ(r.params.DpiY(), 150);
    EXPECT_EQ(r.params.PNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(r.params.PNG_TextValues, (std::vector<std::string>{"a", "b \xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(r.params.PNG_Background, (TRGB{30, 20, 10}));
}

// Palette saves with transparency: alpha 224 is transparent, 225 opaque; index 0 is the background.
TEST(PNGWrite, PaletteTransparencyThreshold)
{
    TRSBitmap b(2, 1, rs24RGB);
    b.SetPixels(0, 0, TRGB{0, 0, 200});
    b.SetPixels(1, 0, TRGB{0, 200, 0});
    b.AlphaChannel()->SetPixelsByte(0, 0, 224);
    b.AlphaChannel()->SetPixelsByte(1, 0, 225);
    TIOParams p;
    p.SamplesPerPixel = 1;
    p.PNG_Background = TRGB{1, 2, 3};
    const auto bytes = Save(b, p);
    TLoad r;
    LoadBytes(bytes, r, true);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap.PixelFormat(), rs8p);
    EXPECT_EQ(r.bitmap.PixelsByte(0, 0), 0);
    EXPECT_EQ(r.bitmap.Palette()[0], (TRGB{1, 2, 3}));
    EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(0, 0), 0);
    EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(1, 0), 255);
    EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{0, 200, 0}));
}

// The source's alpha plane is written unless the request says to ignore it.
TEST(PNGWrite, AlphaOfTheSourceUnlessIgnored)
{
    TRSBitmap b(3, 2, TColor(0x3060A0), 255);
    b.AlphaChannel()->SetPixelsByte(1, 1, 40);
    for (bool ignore : {false, true}) {
        TRSMemoryStream ms;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.IgnoreAlpha = ignore;
        TIOParams p;
        PNGWrite(ms, b, p, request);
        ASSERT_FALSE(progress.Aborted());
        TLoad r;
        LoadBytes(ms.Data(), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.SamplesPerPixel, ignore ? 3 : 4);
        ASSERT_EQ(r.bitmap.ExistingAlphaChannel() == nullptr, ignore);
        if (!ignore) {
            EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(1, 1), 40);
        }
        EXPECT_EQ(r.bitmap.Pixels(1, 1), b.Pixels(1, 1)); // never blended
    }
}

// A stream that refuses writes ends the save with Aborting, nothing raised.
TEST(PNGWrite, WriteErrorsAbort)
{
    struct TFull : TRSMemoryStream {
        int64_t Write(const void* buffer, int64_t count) override
        {
            if (Size() > 60) return 0;
            return TRSMemoryStream::Write(buffer, count);
        }
    } s;
    TRSBitmap b(300, 300, TColor(0xFF0000), 255);
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.IgnoreAlpha = true;
    EXPECT_NO_THROW(PNGWrite(s, b, p, request));
    EXPECT_TRUE(progress.Aborted());
}
