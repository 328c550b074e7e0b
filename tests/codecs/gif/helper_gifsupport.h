// Shared pieces of the GIF tests: fixtures made at test time by Pillow,
// ImageMagick, giflib's gifbuild and a byte-exact Python builder, the frames
// the outside tools compose from a file, and loads through the codec.
#pragma once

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

} // namespace giftest

namespace giftest {

// One image of a file as giflib's gifbuild dumps it.
struct TGiflibImage {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    int32_t Disposal = 0, Delay = 0, Transparent = -1;
    std::vector<TRGB> Map; // the local map, empty for none
    std::vector<uint8_t> Indices; // rows in picture order
};
// `gifbuild -d` of each file: its images in order (none for a file giflib refuses).
std::vector<std::vector<TGiflibImage>> GiflibImages(const std::vector<std::string>& files);

} // namespace giftest
