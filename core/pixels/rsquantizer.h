// Colour reduction to a palette of at most N colours, and the two-colour
// conversion of the 1-bit writers.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

// Builds a palette of at most colorCount colours for an image and maps colours
// to palette indices.
// - an rs8p source keeps its own palette (indices are its bytes);
// - a gray source (rs1g, rs8g, rs16g, rs32f, or any image whose pixels are all
//   gray) gets the gray ramp: entry i = trunc(256 / count * i);
// - an image with at most colorCount distinct colours gets exactly those;
// - otherwise median cut, with nearest-colour mapping.
class TRSQuantizer {
public:
    TRSQuantizer(TRSBitmap& source, int32_t colorCount);

    int32_t ColorCount() const { return int32_t(FPalette.size()); }
    const TRSArrayOfTRGB& Palette() const { return FPalette; }
    // True when the palette is a gray ramp.
    bool IsGray() const { return FGray; }
    // True when the palette holds exactly the image's colours.
    bool IsExact() const { return FExact; }
    // Index of the palette colour nearest to c.
    int32_t ColorIndex(TRGB c) const;
    // The index of the pixel (x, y) of the source the quantizer was built on.
    int32_t PixelIndex(TRSBitmap& source, int32_t x, int32_t y) const;
    // Maps a whole rs24RGB (or any) source into an rs8p destination with this palette.
    void MapImage(TRSBitmap& source, TRSBitmap& destination) const;
    // Gives destination this palette, padded with black to 256 entries.
    void SetPaletteOf(TRSBitmap& destination) const;
    // The palette indices of count colours.
    void MapRow(const TRGB* colors, uint8_t* indices, int32_t count) const;

private:
    int32_t Nearest(TRGB c) const;
    void MedianCut(const std::unordered_map<uint32_t, uint32_t>& histogram, int32_t count);

    TRSArrayOfTRGB FPalette;
    bool FGray = false;
    bool FRamp = false;
    bool FExact = false;
    bool FKeepsIndices = false;
    std::unordered_map<uint32_t, int32_t> FExactIndex;
    mutable std::unordered_map<uint32_t, int32_t> FCache;
    // Large images: index + 1 per colour (0 = not looked up yet), 16 M entries.
    mutable std::unique_ptr<uint16_t[], void (*)(void*)> FDense{nullptr, &std::free};
    // Palette indices sorted by red, for the nearest-colour search.
    std::vector<int32_t> FByRed;
};

// When source holds exactly two distinct colours, destination becomes a 1-bit
// image of the same size where the darker one (weighted gray, rounded) is 0;
// dark and light receive the two colours. False (destination untouched) otherwise.
bool RSConvertTwoColors(TRSBitmap& source, TRSBitmap& destination, TRGB* dark = nullptr, TRGB* light = nullptr);
