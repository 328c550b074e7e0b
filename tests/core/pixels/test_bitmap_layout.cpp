// Row layout of every pixel format, checked against Pillow's raw decoders:
// rows dumped through ScanLine (with their padding) decode to the same pixels.
#include "core/pixels/rsbitmap.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fills a small bitmap per pixel format and checks that Pillow reads the same pixels back from the
// raw rows. The add lambda allocates a bitmap, fills the padding with garbage, sets the pixels
// while collecting expected channel values, and writes the rows to a file described by a Dump.
// Decode then hands the dumps to a single Python run, and the results are matched to the dumps by
// index, so their order must not change in between.
struct Dump {
    std::string name, mode, rawmode;
    int32_t width, height;
    int64_t stride;
    std::string file;
    std::vector<std::vector<double>> expected; // per pixel, row-major
    bool palette = false;
};

// The static initialiser runs on the first call and creates the directory. The process id in its
// name keeps test processes running side by side apart.
std::string Folder()
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("rslayout-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// Writes Height * RowLen bytes, top row first and padding included, which is the layout the stride
// in the manifest describes.
void WriteRows(TRSBitmap& b, const std::string& file)
{
    std::ofstream out(file, std::ios::binary);
    for (int32_t y = 0; y < b.Height(); ++y)
        out.write(reinterpret_cast<const char*>(b.ScanLine(y)), std::streamsize(b.RowLen()));
}

// Decodes every dump with Pillow in one run; returns its pixel lines per dump.
std::vector<std::vector<std::vector<double>>> Decode(const std::vector<Dump>& dumps)
{
    // The script splits manifest lines on white space, so paths and mode names must not contain
    // spaces.
    std::string manifest = Folder() + "/manifest.txt";
    {
        // The inner block ends the stream's life, which flushes the manifest before Python opens
        // it.
        std::ofstream m(manifest);
        for (const auto& d : dumps) {
            m << d.file << ' ' << d.mode << ' ' << d.rawmode << ' ' << d.width << ' ' << d.height << ' ' << d.stride
              << ' ' << (d.palette ? d.file + ".pal" : "-") << '\n';
        }
    }
    // The final 1 passed to frombuffer means the first row is the top one. Palette pictures are
    // turned into RGB so that colours are compared and not indices.
    const std::string script = R"PY(
import sys
from PIL import Image
for line in open(sys.argv[1]):
    f, mode, raw, w, h, stride, pal = line.split()
    w, h, stride = int(w), int(h), int(stride)
    data = open(f, 'rb').read()
    im = Image.frombuffer(mode, (w, h), data, 'raw', raw, stride, 1)
    if pal != '-':
        im.putpalette(open(pal, 'rb').read())
        im = im.convert('RGB')
    out = []
    for y in range(h):
        for x in range(w):
            p = im.getpixel((x, y))
            if not isinstance(p, tuple):
                p = (p,)
            out.append(','.join(repr(float(v)) for v in p))
    print(' '.join(out))
)PY";
    const TRunResult pillow = RunPython(script, {manifest});
    std::vector<std::vector<std::vector<double>>> result;
    // A failed run gives an empty result, which the caller's size check turns into a test failure.
    if (!pillow.Ok()) return result;
    const std::string& text = pillow.Out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::vector<double>> pixels;
        std::istringstream px(line);
        std::string tok;
        // A token is one pixel: "12.0,7.0,3.0" becomes {12, 7, 3}.
        while (px >> tok) {
            std::vector<double> v;
            std::istringstream ch(tok);
            std::string c;
            while (std::getline(ch, c, ',')) v.push_back(std::stod(c));
            pixels.push_back(v);
        }
        result.push_back(pixels);
    }
    return result;
}

// Test pattern that wraps modulo 256: V(12, 2, 2) is 444 + 182 + 106 + 11 = 743, stored as 231.
// Channels at one pixel differ by multiples of 53, so swapped channels show up.
uint8_t V(int x, int y, int k)
{
    return uint8_t(37 * x + 91 * y + 53 * k + 11);
}

} // namespace

TEST(BitmapLayout, EveryFormatDecodesInPillow)
{
    std::vector<Dump> dumps;
    std::vector<std::unique_ptr<TRSBitmap>> keep;
    auto add = [&](TRSPixelFormat f, const char* mode, const char* raw, int32_t w, int32_t h, int32_t align,
                   bool fileStorage, auto&& fill) {
        auto b = std::make_unique<TRSBitmap>();
        // A limit of 0 must be set before Allocate, as it is what sends the rows to file storage.
        if (fileStorage) b->SetMemoryLimit(0);
        b->SetRowAlignment(align);
        EXPECT_TRUE(b->Allocate(w, h, f));
        EXPECT_EQ(b->Location(), fileStorage ? rsFile : rsMemory);
        // Padding gets garbage so that a decoder reading it would show.
        for (int32_t y = 0; y < h; ++y) std::memset(b->ScanLine(y), 0xA5, size_t(b->RowLen()));
        // The running dump count makes the file name unique, since rs24RGB is dumped four times.
        Dump d{std::string(RSPixelFormatName(f)) + (fileStorage ? "-file" : "") + "-a" + std::to_string(align), mode,
            raw, w, h, b->RowLen(), Folder() + "/" + RSPixelFormatName(f) + std::to_string(dumps.size()), {}};
        // Row-major order, the same as the script's loops. fill both sets the pixel and returns
        // what Pillow should report.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) d.expected.push_back(fill(*b, x, y));
        WriteRows(*b, d.file);
        // Written after the fill, because the fill sets the palette entries.
        if (f == rs8p) {
            d.palette = true;
            std::ofstream pal(d.file + ".pal", std::ios::binary);
            for (int i = 0; i < 256; ++i) {
                TRGB c = b->PaletteEntry(i);
                pal.put(char(c.r)).put(char(c.g)).put(char(c.b));
            }
        }
        dumps.push_back(d);
        keep.push_back(std::move(b));
    };
    using P = std::vector<double>;
    const int W = 13, H = 3; // 13: neither bytes nor words come out even

    add(rs1g, "1", "1", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        // The pattern repeats every five pixels, so it shifts against the byte boundaries.
        bool v = (x * 3 + y) % 5 < 2;
        b.SetPixelsBit(x, y, v);
        return P{v ? 255.0 : 0.0};
    });
    add(rs8p, "P", "P", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        // Indices run 0-12, 16-28 and 32-44, so no two pixels share a palette entry.
        uint8_t i = uint8_t(x + 16 * y);
        b.SetPaletteEntry(i, TRGB{V(x, y, 0), V(x, y, 1), V(x, y, 2)}); // blue, green, red
        b.SetPixelsByte(x, y, i);
        return P{double(V(x, y, 2)), double(V(x, y, 1)), double(V(x, y, 0))};
    });
    add(rs8g, "L", "L", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        b.SetPixelsByte(x, y, V(x, y, 0));
        return P{double(V(x, y, 0))};
    });
    add(rs16g, "I;16", "I;16", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        // At (0, 0) this is 11 * 256 + 64 = 2880; swapped bytes would read 16395.
        uint16_t v = uint16_t(V(x, y, 0) * 256 + V(x, y, 1));
        b.SetPixelsWord(x, y, v);
        return P{double(v)};
    });
    // A row holds 13 * 3 = 39 bytes: alignment 32 pads it to 40, alignment 8 leaves it at 39.
    for (int align : {32, 8}) {
        for (bool file : {false, true}) {
            add(rs24RGB, "RGB", "BGR", W, H, align, file, [](TRSBitmap& b, int x, int y) {
                b.SetPixelsRGB(x, y, TRGB{V(x, y, 0), V(x, y, 1), V(x, y, 2)});
                return P{double(V(x, y, 2)), double(V(x, y, 1)), double(V(x, y, 0))};
            });
        }
    }
    add(rs32f, "F", "F", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        float v = float(V(x, y, 0)) / 255.0f;
        b.SetPixelsFloat(x, y, v);
        return P{double(v)};
    });
    add(rsCMYK, "CMYK", "CMYK;I", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        // PixelPtr takes the row first, unlike the setters, which take x first.
        uint8_t* p = b.PixelPtr(y, x);
        P inks;
        for (int k = 0; k < 4; ++k) {
            p[k] = V(x, y, k);
            inks.push_back(255.0 - p[k]); // stored bytes are 255 minus the ink
        }
        return inks;
    });
    add(rsRGB48, "RGB", "RGB;16L", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        uint8_t* p = b.PixelPtr(y, x);
        P hi;
        for (int k = 0; k < 3; ++k) { // red, green, blue words, low byte first
            // The decoder keeps just the high byte, so this fixed low byte must not appear in the
            // result.
            p[2 * k] = 0x5A;
            p[2 * k + 1] = V(x, y, k);
            hi.push_back(V(x, y, k));
        }
        return hi;
    });
    add(rsCIELab, "LAB", "LAB", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        uint8_t* p = b.PixelPtr(y, x);
        p[0] = V(x, y, 0);
        p[1] = V(x, y, 1);
        p[2] = V(x, y, 2);
        // The second and third bytes are signed, and Pillow reports them shifted by 128: 64
        // becomes 192, and 200, which is -56, becomes 72.
        return P{double(p[0]), double(int8_t(p[1]) + 128), double(int8_t(p[2]) + 128)};
    });
    add(rs32RGB, "RGBA", "BGRA", W, H, 32, false, [](TRSBitmap& b, int x, int y) {
        uint8_t* p = b.PixelPtr(y, x);
        for (int k = 0; k < 4; ++k) p[k] = V(x, y, k);
        return P{double(p[2]), double(p[1]), double(p[0]), double(p[3])};
    });

    auto decoded = Decode(dumps);
    ASSERT_EQ(decoded.size(), dumps.size()) << "Pillow did not decode every dump";
    for (size_t i = 0; i < dumps.size(); ++i) {
        const auto& d = dumps[i];
        ASSERT_EQ(decoded[i].size(), d.expected.size()) << d.name;
        int bad = 0;
        // The limit is tested between pixels, so the last pixel reported may bring the count
        // slightly above five.
        for (size_t p = 0; p < d.expected.size() && bad < 5; ++p) {
            ASSERT_EQ(decoded[i][p].size(), d.expected[p].size()) << d.name;
            for (size_t k = 0; k < d.expected[p].size(); ++k) {
                if (std::fabs(decoded[i][p][k] - d.expected[p][k]) > 1e-6) {
                    ADD_FAILURE() << d.name << " pixel " << p << " channel " << k << ": Pillow " << decoded[i][p][k]
                                  << ", expected " << d.expected[p][k];
                    ++bad;
                }
            }
        }
    }
    // Reached only when no ASSERT has returned earlier; after such a failure the dumps stay on
    // disk.
    std::filesystem::remove_all(Folder());
}
