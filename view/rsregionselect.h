// Region finding of the selection tools, without a window: the magic wand's
// region of similar colour and the chroma key's matching pixels, both as a
// 1-bit mask the size of the picture.
//
// Colour metric (both tools): the Euclidean distance of two colours in 8-bit
// RGB, sqrt(dr^2 + dg^2 + db^2), 0 ... 441.7; a colour matches when its
// distance to the reference is at most the tolerance. Pictures of any pixel
// format are read as RGB (TRSBitmap::Pixels); the alpha plane is ignored.
//
// Magic wand: the reference is the mean colour of the sampleSize x
// sampleSize square centred on the point (clipped to the picture; size 1 is
// the pixel itself). The region is the 4-connected set of matching pixels
// reached from the point (or, with global, every matching pixel). The fill
// runs span by span with an explicit stack, so its memory is bounded by the
// picture and not by the call stack.
#pragma once

#include <cstdint>

#include "core/base/rsdefs.h"

class TRSBitmap;
class TRSMask;

// Fills region (allocated to the picture's size, 1 bit) with the magic wand's
// region at (x, y). False (and an empty region) for a point outside the
// picture or an empty picture.
bool RSMagicWandRegion(const TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, int32_t sampleSize,
    bool global, TRSMask& region);
// The mean colour of the sample square.
TRGB RSSampleColor(const TRSBitmap& picture, int32_t x, int32_t y, int32_t sampleSize);
// Fills region with every pixel within tolerance of key.
bool RSChromaKeyRegion(const TRSBitmap& picture, TRGB key, int32_t tolerance, TRSMask& region);
