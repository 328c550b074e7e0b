// The display path: RenderToBitmap paints a rectangle of a bitmap into an
// rs24RGB destination at any scale, with the bitmap's display adjustments,
// opacity, its alpha plane, its selection mask, one of the blend operations
// and its colour map. The row renderers per pixel format are in rsrenderrows.cpp.
#pragma once

#include "core/pixels/rsbitmap.h"
#include "core/base/rsresamplefilter.h"

#include <cstdint>
#include <vector>

// How a rendered source pixel s is combined with the destination pixel d.
enum TRSRenderOperation : uint8_t {
    rsopNormal = 0,
    rsopAdd = 1,
    rsopDifference = 2,
    rsopDivide = 3,
    rsopMultiply = 4,
    rsopOr = 5,
    rsopAnd = 6,
    rsopXor = 7,
    rsopLighten = 8,
    rsopDarken = 9,
    rsopAverage = 10,
    rsopScreen = 11,
    rsopNegation = 12,
    rsopExclusion = 13,
    rsopOverlay = 14,
    rsopHardLight = 15,
    rsopSoftLight = 16,
    rsopSoftLightAlt = 17,
    rsopColorDodge = 18,
    rsopColorBurn = 19,
    rsopInverseColorDodge = 20,
    rsopInverseColorBurn = 21,
    rsopSoftDodge = 22,
    rsopSoftBurn = 23,
    rsopReflect = 24,
    rsopGlow = 25,
    rsopFreeze = 26,
    rsopHeat = 27,
    rsopLinearBurn = 28,
    rsopCosineInterpolation = 29,
    rsopStamp = 30,
    rsopRedChannel = 31,
    rsopGreenChannel = 32,
    rsopBlueChannel = 33,
    rsopHue = 34,
    rsopSaturation = 35,
    rsopColor = 36,
    rsopLuminosity = 37,
    rsopGrayAnaglyph = 38,
    rsopCopy = 39,
    rsopDuboisAnaglyph = 40,
    rsopEvenRows = 41,
    rsopOddRows = 42,
    rsopLuma = 43,
};
constexpr int32_t RSRenderOperationCount = 44;

// The blend of one pixel (s over d) on destination row y (row parity matters
// for rsopEvenRows and rsopOddRows: absolute destination rows).
TRGB RSBlendPixel(TRSRenderOperation op, TRGB s, TRGB d, int32_t y = 0);

// Draws the source rectangle (sx, sy, sw, sh) of source onto the destination
// rectangle (dx, dy, dw, dh) of destination, which must be rs24RGB (otherwise
// ERSException "Dest bitmap must be rs24RGB").
// - opacity 0..255 and opacityFactor scale the source; with useAlpha the
//   source's alpha plane (when it has one that is not Full) is used as well;
// - filter rfNone maps pixels by nearest neighbour; any other filter resamples
//   the clipped source rectangle to the destination size first;
// - rowReuse copies a destination row whose source row equals the previous one
//   (only where the result does not depend on the destination);
// - clip (destination coordinates, may be null) limits what the fast-linear
//   filter computes;
// - columnMap and rowMap (may be null) are caches of the destination column ->
//   source column and row -> row maps: maps that fit the call are used, maps
//   built here are handed back when keepMaps is set, cleared otherwise.
void RSRenderToBitmap(TRSBitmap& source, TRSBitmap& destination, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
    int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t opacity = 255, double opacityFactor = 1.0,
    bool useAlpha = true, TRSRenderOperation op = rsopNormal, TResampleFilter filter = rfNone, bool rowReuse = false,
    const TRSRect* clip = nullptr, std::vector<int32_t>* columnMap = nullptr, std::vector<int32_t>* rowMap = nullptr,
    bool keepMaps = true);
