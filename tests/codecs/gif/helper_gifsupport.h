// Shared pieces of the GIF tests: fixtures made at test time by Pillow,
// ImageMagick, giflib's gifbuild and a byte-exact Python builder, the frames
// the outside tools compose from a file, and loads through the codec.
#pragma once

#include "codecs/rslzw.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

// The folder the fixtures are made in (once per test program).
std::string FixtureDir();
// The fixtures of the reading matrix, made on first use: full paths.
const std::vector<std::string>& MatrixFiles();

// Python source of `gif(...)`: builds GIF bytes from frames given exactly
// (tables, graphic control, positions, interlacing, code size, LZW that never
// clears). Prefix a script with it.
const char* BuilderPython();
// Runs builder code that writes its files into dir (given as sys.argv[1]).
void Build(const std::string& body);

// One composed frame as an outside tool gives it: RGBA rows.
struct TToolFrame {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};
struct TToolFrames {
    std::vector<TToolFrame> Pillow, Magick;
    std::vector<int32_t> PillowDurations; // ms
    int32_t PillowLoop = -1; // -1: no loop entry
};
// Pillow's ImageSequence (RGBA of every frame) and `convert -coalesce` of each file.
std::vector<TToolFrames> ToolFrames(const std::vector<std::string>& files);

// Our frame as RGBA rows (alpha 255 without an alpha plane).
std::vector<uint8_t> Rgba(TRSBitmap& bitmap);

// Which pixels of a width x height screen frames 0 .. last of a GIF cover.
// The tools paint pixels no frame has covered in colours of their own.
std::vector<bool> Covered(const std::vector<uint8_t>& bytes, size_t last, int32_t width, int32_t height);

// The first pixel where ours and the tool's composed frames disagree, "" when
// they agree: an opaque pixel of ours must be the tool's; with
// checkTransparent a transparent one must be transparent there too. Pixels
// outside covered (when given) are not compared.
std::string CompareFrame(
    TRSBitmap& ours, const TToolFrame& tool, bool checkTransparent, const std::vector<bool>* covered = nullptr);

// Frame `index` of a file through TRastrumIO (composed unless raw).
bool LoadFrame(const std::string& file, int32_t index, TRSBitmap& bitmap, TIOParams& params, bool raw = false,
    bool native = false, uint8_t cacheMode = 0);

std::vector<uint8_t> ReadAll(const std::string& file);

// One image of a file as giflib's gifbuild dumps it.
struct TGiflibImage {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    int32_t Disposal = 0, Delay = 0, Transparent = -1;
    std::vector<TRGB> Map; // the local map, empty for none
    std::vector<uint8_t> Indices; // rows in picture order
};
// `gifbuild -d` of each file: its images in order (none for a file giflib refuses).
std::vector<std::vector<TGiflibImage>> GiflibImages(const std::vector<std::string>& files);

// GIF bytes written by hand, field by field.
struct TBytes {
    std::vector<uint8_t> b;
    TBytes& U8(std::initializer_list<uint8_t> v)
    {
        b.insert(b.end(), v);
        return *this;
    }
    TBytes& U16(uint16_t v) { return U8({uint8_t(v), uint8_t(v >> 8)}); }
    TBytes& Text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Header and logical screen; bits 0: no global table, else a table of
    // 2^bits entries (entry i = i * 10, 255 - i, 7).
    TBytes& Header(uint16_t w, uint16_t h, int bits, uint8_t background = 0, const char* version = "GIF89a")
    {
        Text(version).U16(w).U16(h).U8({uint8_t(bits ? 0x80 | (bits - 1) : 0), background, 0});
        for (int i = 0; i < (bits ? 1 << bits : 0); ++i) U8({uint8_t(i * 10), uint8_t(255 - i), 7});
        return *this;
    }
    TBytes& Control(uint8_t packed, uint16_t delay, uint8_t transparent)
    {
        return U8({0x21, 0xF9, 4, packed}).U16(delay).U8({transparent, 0});
    }
    TBytes& Image(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t flags = 0)
    {
        return U8({0x2C}).U16(x).U16(y).U16(w).U16(h).U8({flags});
    }
    // Code data in sub-blocks of up to 255 bytes, and the terminator.
    TBytes& Data(uint8_t codeSize, const std::vector<uint8_t>& codes)
    {
        U8({codeSize});
        for (size_t i = 0; i < codes.size(); i += 255) {
            const size_t n = std::min<size_t>(255, codes.size() - i);
            b.push_back(uint8_t(n));
            b.insert(b.end(), codes.begin() + int64_t(i), codes.begin() + int64_t(i + n));
        }
        return U8({0});
    }
    // Pixels LZW-coded by the library's encoder.
    TBytes& Pixels(uint8_t codeSize, const std::vector<uint8_t>& px)
    {
        TRSLZWEncoder e({.RootBits = codeSize});
        std::vector<uint8_t> codes;
        e.Encode(px.data(), px.size(), codes);
        e.Finish(codes);
        return Data(codeSize, codes);
    }
    TBytes& End() { return U8({0x3B}); }
};

// Codes packed least significant bit first: (code, width) pairs.
inline std::vector<uint8_t> Codes(std::initializer_list<std::pair<uint32_t, int>> codes)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        acc |= uint64_t(code) << n;
        n += width;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n) out.push_back(uint8_t(acc));
    return out;
}

} // namespace giftest
