/*
 * Builds a packed DIB from a rectangle of a bitmap, gamma-corrects such a block and works out how
 * many rows a print strip may hold. The copy writes header, colour table and rows into one buffer,
 * and the accessors read everything back from those header bytes, so no separate size or format is
 * stored. Row length and table size are computed both by the copy and by the accessors, and the
 * two must agree or Bits() points to the wrong place. Gamma correction relies on those accessors
 * to find the rows.
 */
#include "core/render/rsrenderdib.h"

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rslog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

int32_t TRSPackedDIB::Width() const
{
    return IsEmpty() ? 0 : int32_t(RSGetLE32(Data.data() + 4));
}
int32_t TRSPackedDIB::Height() const
{
    return IsEmpty() ? 0 : int32_t(RSGetLE32(Data.data() + 8));
}
int32_t TRSPackedDIB::BitCount() const
{
    return IsEmpty() ? 0 : int32_t(RSGetLE16(Data.data() + 14));
}
int32_t TRSPackedDIB::Compression() const
{
    return IsEmpty() ? 0 : int32_t(RSGetLE32(Data.data() + 16));
}
int32_t TRSPackedDIB::ColorCount() const
{
    const int32_t b = BitCount();
    return b == 1 ? 2 : b == 8 ? 256 : 0;
}

TRSPackedDIB _CopyBitmaptoDIBEx(
    TRSBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t dpiX, int32_t dpiY)
{
    DebugLog("_CopyBitmaptoDIBEx: begin");
    TRSPackedDIB dib;
    if (bitmap.IsEmpty()) return dib;
    // Zero is replaced before clamping, so it means the full extent, while a negative right or
    // bottom is clamped up to left or top and gives an empty result.
    if (right == 0) right = bitmap.Width();
    if (bottom == 0) bottom = bitmap.Height();
    left = std::clamp(left, 0, bitmap.Width());
    top = std::clamp(top, 0, bitmap.Height());
    right = std::clamp(right, left, bitmap.Width());
    bottom = std::clamp(bottom, top, bitmap.Height());
    const int32_t w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return dib;
    const TRSPixelFormat f = bitmap.PixelFormat();
    if (f != rs1g && f != rs8p && f != rs8g && f != rs24RGB) {
        DebugLog("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
        // The constructor is given the last column and row, hence the - 1. The copy holds just the
        // rectangle, so the second call takes all of it with zeros, and being rs24RGB it does not
        // come back here.
        TRSBitmap copy(bitmap, left, top, right - 1, bottom - 1);
        copy.RemoveAlphaChannel();
        if (!copy.ConvertTo(rs24RGB)) return dib;
        return _CopyBitmaptoDIBEx(copy, 0, 0, 0, 0, dpiX, dpiY);
    }
    const int32_t bits = f == rs1g ? 1 : f == rs24RGB ? 24 : 8;
    const int32_t colors = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    // Rounds the bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which gives 16
    // bytes.
    const int64_t rowLen = (int64_t(w) * bits + 31) / 32 * 4;
    const int64_t size = 40 + 4 * int64_t(colors) + rowLen * h + 4;
    DebugLog("_CopyBitmaptoDIBEx: allocate " + std::to_string(size));
    try {
        // The zero fill matters later: row padding stays 0, and the bit-by-bit copy of rs1g only
        // sets bits.
        dib.Data.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        dib.Data.clear();
        return dib;
    }
    uint8_t* p = dib.Data.data();
    RSPutLE32(p, 40);
    RSPutLE32(p + 4, uint32_t(w));
    RSPutLE32(p + 8, uint32_t(h));
    RSPutLE16(p + 12, 1);
    RSPutLE16(p + 14, uint16_t(bits));
    RSPutLE32(p + 16, 0);
    RSPutLE32(p + 20, uint32_t(rowLen * h));
    // Resolution is stored in pixels per metre; 300 dpi becomes 11811.
    RSPutLE32(p + 24, uint32_t(RSTruncSat(dpiX * 39.3700787)));
    RSPutLE32(p + 28, uint32_t(RSTruncSat(dpiY * 39.3700787)));
    RSPutLE32(p + 32, 0);
    RSPutLE32(p + 36, 0);
    uint8_t* table = p + 40;
    if (bits == 1) {
        DebugLog("_CopyBitmaptoDIBEx: rs1g");
        const uint8_t e[8] = {0, 0, 0, 255, 255, 255, 255, 255};
        std::memcpy(table, e, 8);
    } else if (bits == 8) {
        DebugLog("_CopyBitmaptoDIBEx: rs8g or rs8p");
        for (int i = 0; i < 256; ++i) {
            TRGB c = f == rs8p ? bitmap.PaletteEntry(i) : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            table[4 * i] = c.b;
            table[4 * i + 1] = c.g;
            table[4 * i + 2] = c.r;
            table[4 * i + 3] = 0;
        }
    } else {
        DebugLog("_CopyBitmaptoDIBEx: rs24RGB");
    }
    uint8_t* rows = p + 40 + 4 * colors;
    // The access mode is changed for the reads and put back after the loop, so the caller finds
    // the bitmap in the mode it had.
    const TRSAccessMode access = bitmap.Access();
    bitmap.SetAccess(rsaRead);
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* s = bitmap.ScanLine(top + h - 1 - i); // last source row first
        uint8_t* d = rows + rowLen * i;
        if (bits == 24) {
            std::memcpy(d, s + 3 * int64_t(left), size_t(w) * 3);
        } else if (bits == 8) {
            std::memcpy(d, s + left, size_t(w));
        } else if (left % 8 == 0) {
            std::memcpy(d, s + left / 8, size_t((w + 7) / 8));
            // The last byte may carry source pixels from beyond the rectangle. For w = 10 the mask
            // is 0xC0, which keeps two bits of the second byte.
            if (w % 8) d[w / 8] &= uint8_t(0xFF << (8 - w % 8));
        } else {
            for (int32_t x = 0; x < w; ++x) {
                const int32_t sx = left + x;
                // With left not on a byte boundary, each bit moves to a new position; the leftmost
                // pixel is the highest bit.
                if ((s[sx >> 3] >> (7 - (sx & 7))) & 1) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    bitmap.SetAccess(access);
    return dib;
}

std::vector<uint8_t> RSGammaTable(double gamma)
{
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i) {
        const double v = std::nearbyint(255.0 * std::pow(i / 255.0, 1.0 / gamma));
        // A negative gamma makes entry 0 infinite; such values are stored as 0.
        t[size_t(i)] = std::isfinite(v) ? RSTruncSat<uint8_t>(v) : uint8_t(0);
    }
    return t;
}

void RSGammaCorrectDIB(TRSPackedDIB& dib, double gamma)
{
    // Written as a negation so that a NaN gamma is refused too.
    if (dib.IsEmpty() || dib.BitCount() != 24 || dib.Compression() != 0 || !(gamma > 0)) return;
    const std::vector<uint8_t> t = RSGammaTable(gamma);
    const int64_t rowLen = dib.RowLen();
    for (int32_t y = 0; y < dib.Height(); ++y) {
        uint8_t* r = dib.Bits() + rowLen * y;
        // One table serves all channels, so bytes are mapped without regard to colour; the count
        // stops before the row padding.
        for (int64_t x = 0; x < int64_t(dib.Width()) * 3; ++x) r[x] = t[r[x]];
    }
}

int32_t RSPrintStripHeight(int32_t width, int32_t height, int64_t memoryLimit)
{
    // A width of 1000 takes 3000 bytes a row, so a limit of 12000000 allows 3000000 / 3000 = 1000
    // rows. A limit of zero or less starts from the full height.
    const int64_t rowBytes = std::max<int64_t>(1, int64_t(width) * 3);
    int64_t s = memoryLimit > 0 ? (memoryLimit / 4) / rowBytes : height;
    s = std::clamp<int64_t>(s, 1, std::max(height, 1));
    // one strip stays below 40 MB: the largest s with s rows < 41943041 bytes
    if (s >= 2 && s * rowBytes >= 41943041) s = std::max<int64_t>(1, 41943040 / rowBytes);
    return int32_t(s);
}
