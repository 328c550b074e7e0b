// The packed device-independent bitmap of the print path: a 40-byte
// BITMAPINFOHEADER, the colour table and the rows (bottom-up, 32-bit aligned)
// in one block. The block is owned by the TRSPackedDIB that holds it.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <vector>

struct TRSPackedDIB {
    std::vector<uint8_t> Data;

    bool IsEmpty() const { return Data.size() < 40; }
    int32_t Width() const;
    int32_t Height() const; // positive: rows bottom-up
    int32_t BitCount() const;
    int32_t Compression() const;
    int32_t ColorCount() const; // entries of the colour table
    int64_t RowLen() const { return (int64_t(Width()) * BitCount() + 31) / 32 * 4; }
    int64_t BitsOffset() const { return 40 + 4 * int64_t(ColorCount()); }
    uint8_t* Bits() { return Data.data() + BitsOffset(); }
    const uint8_t* Bits() const { return Data.data() + BitsOffset(); }
};

// Copies the rectangle [left, right) x [top, bottom) of bitmap (0 for right or
// bottom: the bitmap's width or height; the rectangle is clamped into the
// bitmap) into a packed DIB at the given resolution. rs1g, rs8p, rs8g and
// rs24RGB are copied as 1, 8, 8 and 24 bits; other formats through an rs24RGB
// copy. Empty when the rectangle is empty or the block cannot be had.
TRSPackedDIB _CopyBitmaptoDIBEx(
    TRSBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t dpiX, int32_t dpiY);

// The gamma table: entry i = clamp(round(255 (i / 255)^(1 / gamma))).
std::vector<uint8_t> RSGammaTable(double gamma);
// Gamma-corrects an uncompressed 24-bit packed DIB in place (others unchanged).
void RSGammaCorrectDIB(TRSPackedDIB& dib, double gamma);

// The strip height of the print path: rows of width x 3 bytes that fit in a
// quarter of memoryLimit, at most height, at least 1, then lowered (by one row
// at a time) while s >= 2 and s rows take 41943041 bytes or more.
int32_t RSPrintStripHeight(int32_t width, int32_t height, int64_t memoryLimit);
