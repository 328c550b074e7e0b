/*
 * Builds bitmaps from a seeded generator and compares two of them byte by byte. The same arguments
 * give the same bitmap again, so a failing case can be repeated.
 */
#include "support/randombitmap.h"

#include <cstring>
#include <random>

TRSBitmap RandomBitmap(int32_t w, int32_t h, TRSPixelFormat format, bool alpha, uint32_t seed)
{
    // The draws come in a fixed order: rows, palette, alpha. Changing it changes the picture each
    // seed stands for.
    std::mt19937 gen(seed);
    auto fillRows = [&](TRSBitmap& b) {
        for (int32_t y = 0; y < b.Height(); ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(gen());
        }
    };
    TRSBitmap b(w, h, format);
    fillRows(b);
    // Braces evaluate their values left to right, so red, green and blue are drawn in that order.
    if (format == rs8p)
        for (auto& c : b.Palette()) c = TRGB{uint8_t(gen()), uint8_t(gen()), uint8_t(gen())};
    if (alpha) {
        TRSBitmap* a = b.AlphaChannel();
        fillRows(*a);
        a->SetFull(seed % 2 == 0);
    }
    return b;
}

std::string SameBitmapBytes(TRSBitmap& a, TRSBitmap& b)
{
    // Must come first: the loops below use the height and row length of a for both bitmaps.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return "geometry or format differs";
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.RowLen())) != 0) return "row " + std::to_string(y);
    if (a.PixelFormat() == rs8p) {
        for (int32_t i = 0; i < 256; ++i) {
            const TRGB p = a.PaletteEntry(i), q = b.PaletteEntry(i);
            if (p.r != q.r || p.g != q.g || p.b != q.b) return "palette entry " + std::to_string(i);
        }
    }
    TRSBitmap *pa = a.ExistingAlphaChannel(), *pb = b.ExistingAlphaChannel();
    // The negations turn the pointers into booleans, so this asks whether just one bitmap has
    // alpha.
    if (!pa != !pb) return "alpha presence differs";
    if (pa) {
        if (pa->Full() != pb->Full()) return "alpha Full differs";
        for (int32_t y = 0; y < a.Height(); ++y)
            if (std::memcmp(pa->ScanLine(y), pb->ScanLine(y), size_t(pa->RowLen())) != 0)
                return "alpha row " + std::to_string(y);
    }
    return "";
}
