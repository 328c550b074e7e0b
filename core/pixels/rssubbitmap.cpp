/*
 * Gives drawing code a separate buffer for a rectangle of a parent bitmap and puts the result back
 * once. The constructor fills the buffer and registers it with the parent; WriteBack, which the
 * destructor also runs, either copies the pixels back or blends them by their own alpha. WriteBack
 * and Discard share the flag FDone, so whichever runs first settles what happens to the drawing.
 */
#include "core/pixels/rsbitmap.h"

#include <algorithm>
#include <cstring>

TRSSubBitmap::TRSSubBitmap(
    TRSBitmap& parent, int32_t left, int32_t top, int32_t right, int32_t bottom, bool alphaDrawing)
    : FParent(&parent), FLeft(left), FTop(top), FAlpha(alphaDrawing)
{
    // Both bounds are inclusive: left 2 and right 5 give 4 columns. The 64-bit sum cannot
    // overflow, and a reversed rectangle gives 0 instead of a negative size.
    const int32_t w = int32_t(std::clamp<int64_t>(int64_t(right) - left + 1, 0, INT32_MAX));
    const int32_t h = int32_t(std::clamp<int64_t>(int64_t(bottom) - top + 1, 0, INT32_MAX));
    if (alphaDrawing) {
        // Alpha 0 means "not drawn": WriteBack skips such pixels.
        if (FBitmap.Allocate(w, h, rs32RGB)) FBitmap.Fill(0);
    } else {
        FBitmap.SetRowAlignment(parent.RowAlignment());
        if (FBitmap.Allocate(w, h, parent.PixelFormat())) {
            FBitmap.Palette() = parent.Palette();
            FBitmap.SetPaletteUsed(parent.PaletteUsed());
            if (parent.ExistingAlphaChannel()) FBitmap.AlphaChannel()->Fill(255);
            TRSBitmap::CopyRect(parent, FBitmap, left, top, w, h, 0, 0, true);
        }
    }
    parent.FSubBitmaps.push_back(this);
}

TRSSubBitmap::~TRSSubBitmap()
{
    // An exception must not leave a destructor, and the removal from the parent's list below has
    // to happen even when the write-back fails.
    try {
        WriteBack();
    } catch (...) {
    }
    if (FParent) {
        auto& v = FParent->FSubBitmaps;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void TRSSubBitmap::Discard()
{
    FDone = true;
}

namespace {

// c over k with coverage a: k + (((c - k) * a * 1024) shr 18), exact at 0 and 255.
inline uint8_t Over(int c, int k, int a)
{
    if (a >= 255) return uint8_t(c);
    if (a <= 0) return uint8_t(k);
    // For example c = 200 over k = 100 with a = 128 gives 100 + 50 = 150.
    return uint8_t(k + (((c - k) * a * 1024) >> 18));
}

inline uint8_t Union(int a, int k)
{
    return uint8_t(a + k * (255 - a) / 255);
}

} // namespace

void TRSSubBitmap::WriteBack()
{
    if (FDone || !FParent) return;
    // Set before the work, so that a write-back that throws is not repeated by the destructor.
    FDone = true;
    TRSBitmap& p = *FParent;
    if (!FAlpha) {
        TRSBitmap::CopyRect(FBitmap, p, 0, 0, FBitmap.Width(), FBitmap.Height(), FLeft, FTop, true);
        return;
    }
    // Blend the drawn pixels over the parent.
    int32_t x0 = std::max(0, FLeft), y0 = std::max(0, FTop);
    int32_t x1 = std::min(p.Width(), FLeft + FBitmap.Width()), y1 = std::min(p.Height(), FTop + FBitmap.Height());
    TRSBitmap* pa = p.ExistingAlphaChannel();
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = FBitmap.ScanLine(y - FTop);
        uint8_t* d = p.ScanLineLock(y);
        uint8_t* da = pa ? pa->ScanLine(y) : nullptr;
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t* sp = s + 4 * int64_t(x - FLeft);
            int a = sp[3];
            if (a == 0) continue;
            switch (p.PixelFormat()) {
            case rs24RGB:
                for (int c = 0; c < 3; ++c) d[3 * x + c] = Over(sp[c], d[3 * x + c], a);
                break;
            case rs32RGB:
                for (int c = 0; c < 3; ++c) d[4 * x + c] = Over(sp[c], d[4 * x + c], a);
                d[4 * x + 3] = Union(a, d[4 * x + 3]);
                break;
            default: {
                // The row is unlocked around the access by coordinates, and d is fetched again
                // afterwards because the old pointer ended with its lock.
                p.ScanLineUnlock(y);
                TRGB k = p.Pixels(x, y);
                TRGB c{Over(sp[0], k.b, a), Over(sp[1], k.g, a), Over(sp[2], k.r, a)};
                p.SetPixels(x, y, c);
                d = p.ScanLineLock(y);
                break;
            }
            }
            if (da) da[x] = Union(a, da[x]);
        }
        p.ScanLineUnlock(y);
    }
    p.SetFull(false);
    if (pa) pa->SetFull(false);
    p.Changed();
}
