// Bitmaps of random bytes and a byte-for-byte comparison, for tests of code
// that moves pixels around (packing, streams, flips and turns).
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <string>

// A w x h bitmap whose every row byte (padding and the spare bits of rs1g
// included), palette entry and alpha byte is drawn from seed, so that any byte
// lost or moved shows. The alpha plane's Full flag is set for even seeds.
TRSBitmap RandomBitmap(int32_t w, int32_t h, TRSPixelFormat format, bool alpha, uint32_t seed);

// "" when a and b hold the same bytes: size, format, whole rows, the rs8p
// palette, the alpha plane with its Full flag; otherwise what differs first.
std::string SameBitmapBytes(TRSBitmap& a, TRSBitmap& b);
