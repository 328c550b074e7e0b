/*
 * Implements a selection mask of 1 or 8 bits a pixel: it is painted with pixels, rows and
 * polygons, moved, scaled and inverted, then used to limit copies between bitmaps and to draw the
 * selection on a zoomed view. The buffer is allocated zeroed on first use, so a mask may have a
 * size and a box but no bytes. Drawing, copying and inverting trust the bounding box and return at
 * once when it is empty, so code that writes raw rows must call SyncBoundingBox afterwards. The
 * full flag is dropped by edits that may unselect a pixel and is proved again by CheckFull.
 * Display goes through a scaled copy that BuildCache redraws on each call.
 */
#include "core/pixels/rsmask.h"

#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Equals 1 << 14. The mapping back to mask pixels shifts right by 14 in BuildCache, DrawOutline
// and ShadeOutside, so this value and those shifts can only change together.
constexpr int64_t kFixedOne = 16384; // 14-bit fixed point of the display cache

// Sets (on) or clears bits x1 .. x2 of a most-significant-bit-first row.
void SpanBits(uint8_t* row, int32_t x1, int32_t x2, bool on)
{
    // Works in three parts: single bits up to a byte boundary, whole bytes by memset, then the
    // remaining bits. For x1 = 3, x2 = 20 the first loop does bits 3 to 7, memset covers (21 - 8)
    // / 8 = 1 byte (bits 8 to 15), and the last loop does 16 to 20. Both ends are inclusive, and
    // x2 < x1 writes nothing.
    int32_t x = x1;
    while (x <= x2 && (x & 7) != 0) {
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = on ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
        ++x;
    }
    if (x + 7 <= x2) {
        const int32_t bytes = (x2 + 1 - x) / 8;
        std::memset(row + (x >> 3), on ? 0xFF : 0x00, size_t(bytes));
        x += bytes * 8;
    }
    while (x <= x2) {
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = on ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
        ++x;
    }
}

// Takes 64-bit input so that sums of 32-bit coordinates are bounded before they are narrowed; the
// cast loses nothing as long as lo and hi are themselves 32-bit values.
int32_t Clamp32(int64_t v, int64_t lo, int64_t hi)
{
    return int32_t(std::min(std::max(v, lo), hi));
}

// Intersects columns xs .. xe - 1 of mask row r (8 or 1 bits a pixel) with the
// 8-bit row p that starts at column x: the smaller value, or off where p is 0.
void IntersectRow(uint8_t* r, int bpp, const uint8_t* p, int64_t x, int64_t xs, int64_t xe)
{
    // The row p is indexed from its own start: with x = -2 and xs = 0 the first value read is
    // p[2]. In an 8-bit mask 200 meeting 90 becomes 90. A 1-bit mask can only lose pixels here,
    // since a nonzero v leaves the bit as it was.
    for (int64_t mx = xs; mx < xe; ++mx) {
        const uint8_t v = p[mx - x];
        if (bpp == 8) {
            r[mx] = std::min(r[mx], v);
        } else if (v == 0) {
            r[mx >> 3] &= uint8_t(~(0x80 >> (mx & 7)));
        }
    }
}

} // namespace

// ---- storage and geometry

void TRSMask::EnsureBits()
{
    if (!FBits.empty() || FWidth <= 0 || FHeight <= 0) {
        return;
    }
    const int64_t size = FRowLen * int64_t(FHeight);
    if (FRowLen <= 0 || size / FHeight != FRowLen ||
        uint64_t(size) > uint64_t(std::numeric_limits<std::ptrdiff_t>::max())) {
        throw ERSException("Out of memory");
    }
    try {
        FBits.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        throw ERSException("Out of memory");
    }
}

// EmptyBox is the marker for "nothing selected" as well as a start value: as a very large left and
// top it loses against the first real coordinate in a minimum, just as the 0 in FX2 and FY2 loses
// in a maximum. WidenBox can therefore grow an empty box without a special case.
void TRSMask::EmptyBoundingBox()
{
    FX1 = FY1 = EmptyBox;
    FX2 = FY2 = 0;
}

// Cuts the box to the mask after a size change. A box that lies wholly outside comes out reversed,
// for example 12 .. 15 in a mask 10 wide becomes 12 .. 9, and is turned into the empty box. The
// test for empty comes first, because the marker values are not coordinates to be clamped.
void TRSMask::ClampBox()
{
    if (IsEmpty()) {
        return;
    }
    FX1 = std::max(FX1, 0);
    FY1 = std::max(FY1, 0);
    FX2 = std::min(FX2, FWidth - 1);
    FY2 = std::min(FY2, FHeight - 1);
    if (FX1 > FX2 || FY1 > FY2) {
        EmptyBoundingBox();
    }
}

// Coordinates are inclusive on both ends. Reversed ones, or the marker in x1, give the empty box,
// so a box read from an empty mask can be passed back in. The pixels are not looked at.
void TRSMask::SetBoundingBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (x1 > x2 || y1 > y2 || x1 == EmptyBox) {
        EmptyBoundingBox();
        return;
    }
    FX1 = x1;
    FY1 = y1;
    FX2 = x2;
    FY2 = y2;
    ClampBox();
}

// Grows the box to take in one point and never shrinks it. From the empty box the point (5, 7)
// gives 5, 7, 5, 7. Points outside the mask are pulled to its last column or row on the right and
// bottom, and to 0 on the left and top.
void TRSMask::WidenBox(int64_t x, int64_t y)
{
    FX1 = Clamp32(std::min<int64_t>(FX1, x), 0, EmptyBox);
    FY1 = Clamp32(std::min<int64_t>(FY1, y), 0, EmptyBox);
    FX2 = Clamp32(std::max<int64_t>(FX2, x), 0, std::max(FWidth - 1, 0));
    FY2 = Clamp32(std::max<int64_t>(FY2, y), 0, std::max(FHeight - 1, 0));
}

// Sets the size and depth and drops the old pixels; the new buffer comes only with the next
// EnsureBits. Negative sizes become 0, and a depth other than 8 becomes 1. With resetBox false the
// earlier box is kept, cut to the new size, though no pixel is selected yet.
void TRSMask::Allocate(int32_t width, int32_t height, bool resetBox, int32_t bitsPerPixel)
{
    FBits.clear();
    FBits.shrink_to_fit();
    FCache.reset();
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    FBpp = bitsPerPixel == 8 ? 8 : 1;
    // Rows are padded to whole 32-bit words: 33 pixels at 1 bit take (33 + 31) / 32 * 4 = 8 bytes,
    // and 5 pixels at 8 bits take (40 + 31) / 32 * 4 = 8. The product is made in 64 bits, as a
    // wide 8-bit row would overflow 32.
    FRowLen = ((int64_t(FWidth) * FBpp + 31) / 32) * 4;
    // A fresh buffer selects nothing, whatever the box says.
    FFull = false;
    if (resetBox) {
        EmptyBoundingBox();
    } else {
        ClampBox();
    }
}

// Keeps the pixels of the common upper left part and leaves new ones unselected. The old buffer is
// swapped out first, so that EnsureBits finds FBits empty and allocates for the new size.
void TRSMask::Resize(int32_t width, int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) {
        return;
    }
    const int64_t newRowLen = ((int64_t(width) * FBpp + 31) / 32) * 4;
    std::vector<uint8_t> old;
    old.swap(FBits);
    const int32_t oldW = FWidth, oldH = FHeight;
    const int64_t oldRowLen = FRowLen;
    FWidth = width;
    FHeight = height;
    FRowLen = newRowLen;
    FCache.reset();
    // A size of 0 in either direction keeps no bytes.
    if (!old.empty() && newRowLen > 0 && height > 0) {
        EnsureBits();
        const int32_t rows = std::min(oldH, height);
        const int32_t keepW = std::min(oldW, width);
        const size_t bytes = size_t(std::min(oldRowLen, newRowLen));
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* d = RowPtr(y);
            // Rows are stored bottom up, so row y of the old buffer is found from its old height.
            // Copying the buffer in one piece would shift the picture whenever the height changes.
            std::memcpy(d, old.data() + (int64_t(oldH) - 1 - y) * oldRowLen, bytes);
            // Pixels past the kept width do not survive into the new row.
            if (FBpp == 1) {
                // Without this, old padding, or old pixels beyond a narrower width, would sit in
                // the new row and could turn into selected pixels at a later widening. With 10
                // kept pixels in a 4-byte row, bits 10 to 31 are cleared.
                if (keepW < int32_t(newRowLen * 8)) {
                    SpanBits(d, keepW, int32_t(newRowLen * 8) - 1, false);
                }
            } else if (keepW < newRowLen) {
                std::memset(d + keepW, 0, size_t(newRowLen - keepW));
            }
        }
    }
    // A smaller mask cut from a full one is still full, so only growth drops the flag: the added
    // pixels are unselected.
    if (width > oldW || height > oldH) {
        FFull = false;
    }
    ClampBox();
}

// Takes over size, depth, pixels, box and flag together, since the box and the flag only hold for
// these pixels. The display cache is dropped rather than copied; the next draw builds one.
void TRSMask::Assign(const TRSMask& other)
{
    if (&other == this) {
        return;
    }
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    FBpp = other.FBpp;
    FRowLen = other.FRowLen;
    FBits = other.FBits;
    FX1 = other.FX1;
    FY1 = other.FY1;
    FX2 = other.FX2;
    FY2 = other.FY2;
    FFull = other.FFull;
    FCache.reset();
}

// Makes a nearest-neighbour copy of the same depth: target column x reads source column x * FWidth
// / width, rounded down. From 4 to 8 columns the sources are 0, 0, 1, 1, 2, 2, 3, 3. A size of 0
// on either side gives a mask with nothing selected.
std::unique_ptr<TRSMask> TRSMask::ScaledCopy(int32_t width, int32_t height) const
{
    auto m = std::make_unique<TRSMask>();
    m->Allocate(width, height, true, FBpp);
    if (m->FWidth == 0 || m->FHeight == 0 || FWidth == 0 || FHeight == 0) {
        return m;
    }
    if (HasBits()) {
        m->EnsureBits();
        for (int32_t y = 0; y < m->FHeight; ++y) {
            const int32_t sy = int32_t(int64_t(y) * FHeight / m->FHeight);
            const uint8_t* s = RowPtr(sy);
            uint8_t* d = m->RowPtr(y);
            for (int32_t x = 0; x < m->FWidth; ++x) {
                const int32_t sx = int32_t(int64_t(x) * FWidth / m->FWidth);
                if (FBpp == 8) {
                    d[x] = s[sx];
                } else if (s[sx >> 3] & (0x80 >> (sx & 7))) {
                    d[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            }
        }
    }
    if (!IsEmpty()) {
        // The box of the copy covers every pixel that samples the box: when
        // enlarging, the last column of the box spreads over several columns.
        const int64_t w = m->FWidth, h = m->FHeight;
        // For a box 1 .. 2 enlarged from 4 to 8 columns, nx1 = 1 * 8 / 4 = 2 and nx2 = (3 * 8 + 3)
        // / 4 - 1 = 5, and columns 2 to 5 are those that read source 1 or 2. Plain scaling of the
        // last column would give 4 and lose one.
        const int64_t nx1 = int64_t(FX1) * w / FWidth;
        const int64_t ny1 = int64_t(FY1) * h / FHeight;
        const int64_t nx2 = std::max(int64_t(FX2) * w / FWidth, (int64_t(FX2 + 1) * w + FWidth - 1) / FWidth - 1);
        const int64_t ny2 = std::max(int64_t(FY2) * h / FHeight, (int64_t(FY2 + 1) * h + FHeight - 1) / FHeight - 1);
        m->SetBoundingBox(int32_t(nx1), int32_t(ny1), int32_t(std::min(nx2, w - 1)), int32_t(std::min(ny2, h - 1)));
    }
    m->FFull = FFull;
    return m;
}

// Unselects everything but keeps size, depth and buffer, unlike Free, which also gives up the
// memory and sets the size to 0.
void TRSMask::Clear()
{
    if (!FBits.empty()) {
        std::fill(FBits.begin(), FBits.end(), 0);
    }
    EmptyBoundingBox();
    FFull = false;
}

void TRSMask::Free()
{
    FBits.clear();
    FBits.shrink_to_fit();
    FCache.reset();
    FWidth = FHeight = 0;
    FRowLen = 0;
    EmptyBoundingBox();
    FFull = false;
}

// Hands out a writable row and allocates the buffer if needed. Writes through the pointer change
// neither the box nor the full flag, so the caller has to bring them up to date with
// SyncBoundingBox and CheckFull. The pointer ends with the buffer: Allocate, Resize and Free
// replace it.
uint8_t* TRSMask::ScanLine(int32_t y)
{
    if (y < 0 || y >= FHeight) {
        throw ERSException("Row index out of range");
    }
    EnsureBits();
    return RowPtr(y);
}

// Reading a row this way can allocate the zeroed buffer even through a const reference. Callers
// that only want to know whether there are pixels ask HasBits first, as RSMaskToBitmap does.
const uint8_t* TRSMask::ScanLine(int32_t y) const
{
    return const_cast<TRSMask*>(this)->ScanLine(y);
}

uint8_t* TRSMask::Bits()
{
    EnsureBits();
    return FBits.data();
}

// ---- pixels

bool TRSMask::Selected(int32_t x, int32_t y) const
{
    const uint8_t* r = RowPtr(y);
    return FBpp == 8 ? r[x] != 0 : (r[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Points outside are ignored. A nonzero value widens the box, while clearing a pixel leaves the
// box as it is, so after erasing it may be wider than the selection until SyncBoundingBox is
// called.
void TRSMask::SetPixel(int32_t x, int32_t y, int32_t value)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) {
        return;
    }
    EnsureBits();
    if (value != 0) {
        WidenBox(x, y);
    }
    uint8_t* r = RowPtr(y);
    if (FBpp == 8) {
        r[x] = uint8_t(value);
        // Writing 255 does not set the flag even when it completes the mask; finding that out
        // takes a scan of all pixels, which is left to CheckFull.
        if (uint8_t(value) != 255) {
            FFull = false;
        }
    } else {
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        if (value != 0) {
            r[x >> 3] |= m;
        } else {
            r[x >> 3] &= uint8_t(~m);
            FFull = false;
        }
    }
}

int32_t TRSMask::GetPixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || FBits.empty()) {
        return 0;
    }
    const uint8_t* r = RowPtr(y);
    // In a 1-bit mask the result is the bit in its place, not 1: a selected pixel gives 128 at x =
    // 0 and 1 at x = 7. Compare it with 0 only.
    return FBpp == 8 ? r[x] : (r[x >> 3] & (0x80 >> (x & 7)));
}

// Fills x1 .. x2, both inclusive, and returns how many pixels were written: -3 .. 4 gives 5.
// Columns are cut to the mask, but a row outside is moved to the nearest one, so a caller that
// wants such rows dropped must do it itself, as FillPolygon does. The box is left alone.
int32_t TRSMask::FillRow(int32_t value, int32_t x1, int32_t y, int32_t x2)
{
    if (FWidth <= 0 || FHeight <= 0) {
        return 0;
    }
    x1 = std::max(x1, 0);
    x2 = std::min(x2, FWidth - 1);
    y = std::min(std::max(y, 0), FHeight - 1);
    if (x2 < x1) {
        return 0;
    }
    EnsureBits();
    uint8_t* r = RowPtr(y);
    if (FBpp == 8) {
        std::memset(r + x1, uint8_t(value), size_t(x2 - x1 + 1));
        if (uint8_t(value) != 255) {
            FFull = false;
        }
    } else {
        // In a 1-bit mask only the value 1 selects; other values clear the span. SetPixel differs
        // here, as it selects for any nonzero value.
        SpanBits(r, x1, x2, value == 1);
        if (value != 1) {
            FFull = false;
        }
    }
    return x2 - x1 + 1;
}

// Writes the byte over the whole buffer, row padding included, so 255 selects all pixels in either
// depth. The box is not changed. Scans made after this have to mask out the padding, as
// SyncBoundingBox and CheckFull do.
void TRSMask::Fill(int32_t value)
{
    EnsureBits();
    std::fill(FBits.begin(), FBits.end(), uint8_t(value));
    FFull = value == 255;
}

// ---- whole-mask operations

void TRSMask::SyncBoundingBox()
{
    EmptyBoundingBox();
    if (FBits.empty()) {
        return;
    }
    int32_t minX = FWidth, maxX = -1, minY = -1, maxY = -1;
    const int32_t fullBytes = FWidth / 8;
    const int32_t tail = FWidth % 8;
    // Keeps the pixels of the last, partly used byte. For a width of 10 the tail is 2 and 0xFF00
    // >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two leftmost bits. For a tail of 0 the mask is
    // 0, so that case must not use it: no extra byte is visited then.
    const uint8_t tailMask = uint8_t(0xFF00 >> tail);
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* r = RowPtr(y);
        int32_t first = -1, last = -1;
        if (FBpp == 8) {
            for (int32_t x = 0; x < FWidth; ++x) {
                if (r[x]) {
                    first = x;
                    break;
                }
            }
            if (first >= 0) {
                for (int32_t x = FWidth - 1; x >= first; --x) {
                    if (r[x]) {
                        last = x;
                        break;
                    }
                }
            }
        } else {
            const int32_t nbytes = fullBytes + (tail ? 1 : 0);
            auto byteAt = [&](int32_t i) { return i < fullBytes ? r[i] : uint8_t(r[i] & tailMask); };
            for (int32_t i = 0; i < nbytes && first < 0; ++i) {
                const uint8_t b = byteAt(i);
                if (b) {
                    int32_t bit = 0;
                    while (!(b & (0x80 >> bit))) {
                        ++bit;
                    }
                    first = i * 8 + bit;
                }
            }
            // Entered only when the row has a selected pixel, so the search from the right is sure
            // to end with last set, at the latest in the byte that gave first.
            for (int32_t i = nbytes - 1; i >= 0 && first >= 0 && last < 0; --i) {
                const uint8_t b = byteAt(i);
                if (b) {
                    int32_t bit = 7;
                    while (!(b & (0x80 >> bit))) {
                        --bit;
                    }
                    last = i * 8 + bit;
                }
            }
        }
        if (first >= 0) {
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
            if (minY < 0) {
                minY = y;
            }
            maxY = y;
        }
    }
    if (minY >= 0) {
        FX1 = minX;
        FX2 = maxX;
        FY1 = minY;
        FY2 = maxY;
    }
}

// Proves the full flag from the pixels and stores it. Full means 255 in each pixel of an 8-bit
// mask, so a single soft pixel makes it false. Padding is left out of the test. The cost is one
// pass over the mask, cut short at the first pixel that is not full.
bool TRSMask::CheckFull()
{
    FFull = false;
    if (FBits.empty() || FWidth <= 0 || FHeight <= 0) {
        return false;
    }
    const int32_t fullBytes = FWidth / 8;
    const int32_t tail = FWidth % 8;
    const uint8_t tailMask = uint8_t(0xFF00 >> tail);
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* r = RowPtr(y);
        if (FBpp == 8) {
            for (int32_t x = 0; x < FWidth; ++x) {
                if (r[x] != 255) {
                    return false;
                }
            }
        } else {
            for (int32_t i = 0; i < fullBytes; ++i) {
                if (r[i] != 0xFF) {
                    return false;
                }
            }
            if (tail && (r[fullBytes] & tailMask) != tailMask) {
                return false;
            }
        }
    }
    FFull = true;
    return true;
}

// Swaps selected and unselected pixels, except that an empty selection stays empty instead of
// becoming everything. In an 8-bit mask soft values are not mirrored: 100 becomes 0, and 0 becomes
// value. With value 0 the result is an empty mask.
void TRSMask::Invert(int32_t value)
{
    if (IsEmpty()) {
        return;
    }
    EnsureBits();
    FFull = false;
    EmptyBoundingBox();
    for (int32_t y = 0; y < FHeight; ++y) {
        uint8_t* r = RowPtr(y);
        if (FBpp == 8) {
            for (int32_t x = 0; x < FWidth; ++x) {
                r[x] = r[x] ? 0 : uint8_t(value);
            }
        } else if (value != 0) {
            const int32_t nbytes = (FWidth + 7) / 8;
            for (int32_t i = 0; i < nbytes; ++i) {
                r[i] = uint8_t(~r[i]);
            }
            // Flipping whole bytes also turned the padding on; this clears it again. For a width
            // of 10 the second byte is masked with 0xC0.
            if (FWidth % 8) {
                r[nbytes - 1] &= uint8_t(0xFF00 >> (FWidth % 8));
            }
        } else {
            std::memset(r, 0, size_t(FRowLen));
        }
    }
    // The box grows by every pixel that received the value.
    if (value != 0) {
        SyncBoundingBox();
    }
}

// Moves the selected pixels within the mask. With clip, the part pushed over an edge is lost;
// without it, the shift is shortened so that the whole box stays inside. Pixels outside the box
// are not carried along.
void TRSMask::Translate(int32_t dx, int32_t dy, bool clip)
{
    if (IsEmpty()) {
        // An empty box may only mean that pixels were written without updating it, so the pixels
        // are asked before giving up.
        SyncBoundingBox();
        if (IsEmpty()) {
            return;
        }
    }
    int64_t bx1 = FX1, by1 = FY1, bx2 = FX2, by2 = FY2;
    int64_t ox = dx, oy = dy;
    if (clip) {
        // The source box is cut to the part that lands inside. With dx = -3 and a box starting at
        // column 1, copying starts at column 3, which lands on column 0.
        bx1 = std::max(bx1, -ox);
        by1 = std::max(by1, -oy);
        bx2 = std::min(bx2, int64_t(FWidth) - 1 - ox);
        by2 = std::min(by2, int64_t(FHeight) - 1 - oy);
    } else {
        // With a width of 10, a box 2 .. 4 and dx = 8, the end would be 12, so the shift is cut to
        // 9 - 4 = 5 and the box becomes 7 .. 9.
        if (bx1 + ox < 0) {
            ox = -bx1;
        }
        if (bx2 + ox > FWidth - 1) {
            ox = int64_t(FWidth) - 1 - bx2;
        }
        if (by1 + oy < 0) {
            oy = -by1;
        }
        if (by2 + oy > FHeight - 1) {
            oy = int64_t(FHeight) - 1 - by2;
        }
    }
    if (ox == 0 && oy == 0) {
        return;
    }
    if (bx2 < bx1 || by2 < by1) {
        // Everything would leave the mask.
        Clear();
        return;
    }
    EnsureBits();
    // Source and target areas may overlap, so pixels are read from a copy. The buffer itself is
    // zeroed first, because the 1-bit branch below only sets bits and never clears them.
    const std::vector<uint8_t> old = FBits;
    std::fill(FBits.begin(), FBits.end(), 0);
    FFull = false;
    for (int64_t y = by1; y <= by2; ++y) {
        const uint8_t* s = old.data() + (int64_t(FHeight) - 1 - y) * FRowLen;
        const int64_t ty = y + oy;
        if (ty < 0 || ty >= FHeight) {
            continue;
        }
        uint8_t* d = RowPtr(int32_t(ty));
        for (int64_t x = bx1; x <= bx2; ++x) {
            const int64_t tx = x + ox;
            if (tx < 0 || tx >= FWidth) {
                continue;
            }
            if (FBpp == 8) {
                d[tx] = s[x];
            } else if (s[x >> 3] & (0x80 >> (x & 7))) {
                d[tx >> 3] |= uint8_t(0x80 >> (tx & 7));
            }
        }
    }
    FX1 = Clamp32(bx1 + ox, 0, FWidth - 1);
    FX2 = Clamp32(bx2 + ox, 0, FWidth - 1);
    FY1 = Clamp32(by1 + oy, 0, FHeight - 1);
    FY2 = Clamp32(by2 + oy, 0, FHeight - 1);
}

// ---- polygons

namespace {

struct TEdge {
    int64_t y0, y1; // active on rows y0 <= y < y1
    int64_t x0; // x at the lower end
    int64_t dx, dy; // dy > 0
    int64_t q, r; // dx = q * dy + r, truncating
    int64_t x; // x on the current row
};

// x of the edge on row y, as the incremental error-term walk from the lower
// end gives it: after k rows, x0 + k q plus one step toward the sign of dx for
// every time the doubled error 2 k |r| passed an odd multiple of dy.
int64_t EdgeX(const TEdge& e, int64_t y)
{
    // Rounds the exact crossing to the nearest column, with halves staying at the value nearer x0.
    // For dx = 5, dy = 3 we have q = 1, r = 2: row 1 gives num = 4 - 3 = 1, c = 1, x = 2 (exact
    // 1.67); row 2 gives num = 5, c = 1, x = 3 (exact 3.33). A negative dx mirrors this. Computing
    // it directly lets a row be entered without walking those above.
    const int64_t k = y - e.y0;
    int64_t x = e.x0 + k * e.q;
    if (e.r != 0) {
        // Products of coordinates of 32 bits each need more than 64 bits.
        const __int128 ar = e.r < 0 ? -e.r : e.r;
        const __int128 num = 2 * __int128(k) * ar - e.dy;
        if (num > 0) {
            const int64_t c = int64_t((num + 2 * __int128(e.dy) - 1) / (2 * __int128(e.dy)));
            x += e.r < 0 ? -c : c;
        }
    }
    return x;
}

} // namespace

// Scan-converts the closed outline by the even-odd rule and returns the number of pixels written
// inside the mask. Each row takes the edges that cross it, sorts the crossings and fills between
// pairs. The rectangle (2, 1) to (6, 4) fills columns 2 to 5 on rows 1 to 3 and returns 12. The
// last point is joined to the first, so it need not be repeated.
int64_t TRSMask::FillPolygon(int32_t value, const TRSPoint* pts, int32_t n)
{
    if (n <= 0 || !pts) {
        return 0;
    }
    // Kept because the box is widened from the vertices before it is known whether a pixel will be
    // written; a polygon wholly outside the mask would otherwise leave a box with nothing in it.
    const int32_t bx1 = FX1, by1 = FY1, bx2 = FX2, by2 = FY2;
    // Filling with 0 cannot add pixels, so the box stays. For other values the vertices alone
    // bound the shape, which is cheap but may give more than the pixels really written, for
    // example where an even-odd hole or a clipped part lies.
    if (value != 0) {
        for (int32_t i = 0; i < n; ++i) {
            const int64_t x = pts[i].X, y = pts[i].Y;
            // Right and bottom vertices are exclusive.
            int64_t nx1 = std::min<int64_t>(FX1, x), ny1 = std::min<int64_t>(FY1, y);
            int64_t nx2 = FX2, ny2 = FY2;
            if (nx2 < x) {
                nx2 = x - 1;
            }
            if (ny2 < y) {
                ny2 = y - 1;
            }
            FX1 = Clamp32(nx1, 0, EmptyBox);
            FY1 = Clamp32(ny1, 0, EmptyBox);
            FX2 = Clamp32(nx2, 0, std::max(FWidth - 1, 0));
            FY2 = Clamp32(ny2, 0, std::max(FHeight - 1, 0));
        }
    }
    std::vector<TEdge> edges;
    edges.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const TRSPoint& a = pts[i];
        const TRSPoint& b = pts[(i + 1) % n];
        // Horizontal edges cross no row and are left out. Since the other edges are active on y0
        // <= y < y1, a vertex where one edge ends and the next begins counts once, which keeps the
        // number of crossings even.
        if (a.Y == b.Y) {
            continue;
        }
        const TRSPoint& lo = a.Y < b.Y ? a : b;
        const TRSPoint& hi = a.Y < b.Y ? b : a;
        TEdge e{};
        e.y0 = lo.Y;
        e.y1 = hi.Y;
        e.x0 = lo.X;
        e.dx = int64_t(hi.X) - lo.X;
        e.dy = int64_t(hi.Y) - lo.Y;
        e.q = e.dx / e.dy;
        e.r = e.dx - e.q * e.dy;
        edges.push_back(e);
    }
    int64_t total = 0;
    if (!edges.empty() && FWidth > 0 && FHeight > 0) {
        std::sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.y0 < b.y0; });
        int64_t ymin = edges.front().y0, ymax = ymin;
        for (const TEdge& e : edges) {
            ymax = std::max(ymax, e.y1);
        }
        // Only rows inside the mask are visited; edges that began above the
        // first row join with their x on that row.
        const int64_t yStart = std::max<int64_t>(ymin, 0);
        const int64_t yEnd = std::min<int64_t>(ymax - 1, FHeight - 1);
        std::vector<TEdge*> active;
        size_t next = 0;
        for (int64_t y = yStart; y <= yEnd; ++y) {
            active.erase(
                std::remove_if(active.begin(), active.end(), [y](const TEdge* e) { return e->y1 <= y; }), active.end());
            // Edges are sorted by their upper end, so one index walks through them once. Those
            // that ended above the first visited row are passed over without becoming active.
            while (next < edges.size() && edges[next].y0 <= y) {
                if (edges[next].y1 > y) {
                    active.push_back(&edges[next]);
                }
                ++next;
            }
            for (TEdge* e : active) {
                e->x = EdgeX(*e, y);
            }
            // Sorted by x, equal x by the smaller slope dx / dy, on every row,
            // so that crossing edges of a self-intersecting outline pair up.
            std::sort(active.begin(), active.end(), [](const TEdge* a, const TEdge* b) {
                if (a->x != b->x) {
                    return a->x < b->x;
                }
                return __int128(a->dx) * b->dy < __int128(b->dx) * a->dy;
            });
            for (size_t i = 0; i + 1 < active.size(); i += 2) {
                const int64_t a = active[i]->x;
                const int64_t b = active[i + 1]->x - 1;
                // Tested and clamped in 64 bits before narrowing. Spans that lie wholly left or
                // right of the mask are dropped here, and a span of zero width, with b = a - 1,
                // writes nothing.
                if (b >= a && b >= 0 && a < FWidth) {
                    total += FillRow(value, Clamp32(a, 0, FWidth), int32_t(y), Clamp32(b, -1, FWidth - 1));
                }
            }
            if (next >= edges.size() && active.empty()) {
                break;
            }
        }
    }
    if (total == 0) {
        // A polygon that wrote nothing leaves the box as it was.
        FX1 = bx1;
        FY1 = by1;
        FX2 = bx2;
        FY2 = by2;
    }
    return total;
}

bool TRSMask::FillPolygons(
    int32_t defaultValue, const int32_t* values, int32_t valueCount, int32_t count, const TRSPoint* points)
{
    // A point whose X is RSPolygonSeparator ends one polygon; the end of the list ends the last,
    // and i == count is tested first so that points[count] is not read. k also advances over an
    // empty polygon, which keeps values in step: in A, separator, separator, B, the shape B takes
    // values[2]. Missing values fall back to defaultValue. Polygons are filled in order, so a
    // later one with value 0 cuts a hole.
    int32_t start = 0;
    int32_t k = 0;
    for (int32_t i = 0; i <= count; ++i) {
        if (i == count || points[i].X == RSPolygonSeparator) {
            const int32_t v = (values && k < valueCount) ? values[k] : defaultValue;
            if (i > start) {
                FillPolygon(v, points + start, i - start);
            }
            ++k;
            start = i + 1;
        }
    }
    return CheckFull();
}

bool TRSMask::FillPolygons(
    int32_t defaultValue, const std::vector<int32_t>* values, const std::vector<TRSPoint>& points)
{
    return FillPolygons(defaultValue, values ? values->data() : nullptr, values ? int32_t(values->size()) : 0,
        int32_t(points.size()), points.data());
}

int64_t TRSMask::FillRect(int32_t value, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // Goes through FillPolygon, so x2 and y2 are exclusive, corners may be given in either order,
    // and a rectangle without width or height writes nothing and leaves the box alone.
    const TRSPoint p[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    return FillPolygon(value, p, 4);
}

int64_t TRSMask::FillEllipse(int32_t value, int32_t cx, int32_t cy, int32_t rx, int32_t ry)
{
    const std::vector<TRSPoint> p = RSEllipsePolygon(cx, cy, rx, ry);
    return FillPolygon(value, p.data(), int32_t(p.size()));
}

std::vector<TRSPoint> RSEllipsePolygon(int32_t cx, int32_t cy, int32_t rx, int32_t ry, const TRSRect* clip)
{
    const double twoPi = 2 * M_PI;
    // About one point per pixel along a circle of the smaller radius, but at least 50: a radius of
    // 10 gives 62 points, and a radius of 5 would give 31 and is raised to 50.
    const int64_t n = std::max<int64_t>(int64_t(std::trunc(std::min(rx, ry) * twoPi)), 50);
    std::vector<TRSPoint> pts;
    pts.reserve(size_t(n));
    for (int64_t k = 0; k < n; ++k) {
        const double a = twoPi * double(k) / double(n);
        double x = std::nearbyint(std::cos(a) * rx + cx);
        double y = std::nearbyint(std::sin(a) * ry + cy);
        // Points are pulled onto the clip rectangle instead of being removed, so the outline keeps
        // its number of points and stays closed.
        if (clip) {
            x = std::min(std::max(x, double(clip->Left)), double(clip->Right));
            y = std::min(std::max(y, double(clip->Top)), double(clip->Bottom));
        }
        // Centres near the ends of the int32 range put points beyond it.
        pts.push_back(TRSPoint{RSTruncSat(x), RSTruncSat(y)});
    }
    return pts;
}

void TRSMask::IntersectWithPlane(
    const uint8_t* plane, int32_t pw, int32_t ph, int64_t stride, int32_t x, int32_t y, bool syncBox)
{
    // Only mask pixels covered by the plane are changed; those outside it keep their value. With x
    // = -2 and a plane 5 wide, columns 0 to 2 are treated. The offset is computed with a signed
    // stride, so plane must point at its row 0 whichever way the rows run.
    if (plane && pw > 0 && ph > 0 && FWidth > 0 && FHeight > 0) {
        EnsureBits();
        const int64_t ys = std::max<int64_t>(y, 0), ye = std::min<int64_t>(int64_t(y) + ph, FHeight);
        const int64_t xs = std::max<int64_t>(x, 0), xe = std::min<int64_t>(int64_t(x) + pw, FWidth);
        for (int64_t my = ys; my < ye; ++my) {
            const uint8_t* p = plane + (my - y) * stride;
            uint8_t* r = RowPtr(int32_t(my));
            IntersectRow(r, FBpp, p, x, xs, xe);
        }
    }
    if (syncBox) {
        // Removing pixels leaves the old box valid but possibly too wide. A caller that makes
        // several cuts can pass false for all but the last and save the scans.
        SyncBoundingBox();
    }
    CheckFull();
}

// ---- display

bool TRSMask::BuildCache(
    int64_t srcX, int64_t srcY, int64_t srcW, int64_t srcH, int32_t dstW, int32_t dstH, int64_t& stepX, int64_t& stepY)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || FWidth <= 0 || FHeight <= 0) {
        return false;
    }
    // Only the buffer is reused between calls, when size and depth match. The contents are cleared
    // and drawn again each time, so edits to the mask need not invalidate the cache.
    if (!FCache || FCache->FWidth != dstW || FCache->FHeight != dstH || FCache->FBpp != FBpp) {
        FCache = std::make_unique<TRSMask>();
        FCache->Allocate(dstW, dstH, true, FBpp);
    }
    FCache->EnsureBits();
    std::fill(FCache->FBits.begin(), FCache->FBits.end(), 0);
    // At least one step, so that extreme zooms cannot divide by zero.
    stepX = std::max<int64_t>(int64_t(double(srcW) / dstW * kFixedOne), 1);
    stepY = std::max<int64_t>(int64_t(double(srcH) / dstH * kFixedOne), 1);
    if (FBits.empty() || IsEmpty()) {
        return true;
    }
    // Limits the work to the display area of the box. At 200 / 100 a box 10 .. 19 gives columns 20
    // to 40: one more than needed, to make up for rounding down, and harmless because column 40
    // reads mask column 20, which is not selected.
    const int64_t cx1 = std::max<int64_t>(int64_t(double(FX1 - srcX) * dstW / srcW), 0);
    const int64_t cx2 = std::min<int64_t>(int64_t(double(dstW) / srcW * double(FX2 - srcX + 1)), dstW - 1);
    const int64_t cy1 = std::max<int64_t>(int64_t(double(FY1 - srcY) * dstH / srcH), 0);
    const int64_t cy2 = std::min<int64_t>(int64_t(double(dstH) / srcH * double(FY2 - srcY + 1)), dstH - 1);
    for (int64_t y = cy1; y <= cy2; ++y) {
        const int32_t sy = Clamp32(srcY + ((stepY * y) >> 14), 0, FHeight - 1);
        const uint8_t* s = RowPtr(sy);
        uint8_t* d = FCache->RowPtr(int32_t(y));
        for (int64_t x = cx1; x <= cx2; ++x) {
            const int32_t sx = Clamp32(srcX + ((stepX * x) >> 14), 0, FWidth - 1);
            if (FBpp == 8) {
                d[x] = s[sx];
            } else if (s[sx >> 3] & (0x80 >> (sx & 7))) {
                d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    return true;
}

// Plots the border pixels of the selection on the zoomed view, in two alternating colours. It
// builds the cache, walks only the display area of the box, and calls plot for selected pixels at
// the rim of that area or with an unselected neighbour. The rectangle returned lies one pixel
// inside the walked area on each side, and a default TRSRect comes back when nothing is drawn.
TRSRect TRSMask::DrawOutline(const TRSOutlinePlotter& plot, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH,
    int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, TColor colorA, TColor colorB, int32_t phase)
{
    if (dstW < 1 || dstH < 1 || IsEmpty()) {
        return TRSRect{};
    }
    int64_t stepX = 0, stepY = 0;
    if (!BuildCache(srcX, srcY, srcW, srcH, dstW, dstH, stepX, stepY)) {
        return TRSRect{};
    }
    const int64_t r1 = std::max<int64_t>((int64_t(FY1) - srcY) * kFixedOne / stepY, 0);
    const int64_t r2 = std::min<int64_t>((int64_t(FY2) - srcY + 1) * kFixedOne / stepY + 1, dstH - 1);
    const int64_t c1 = std::max<int64_t>((int64_t(FX1) - srcX) * kFixedOne / stepX, 0);
    const int64_t c2 = std::min<int64_t>((int64_t(FX2) - srcX + 1) * kFixedOne / stepX + 1, dstW - 1);
    if (r1 > r2 || c1 > c2) {
        return TRSRect{};
    }
    const TRSMask& c = *FCache;
    for (int64_t y = r1; y <= r2; ++y) {
        const int64_t srcRow = srcY + ((y * stepY) >> 14);
        for (int64_t x = c1; x <= c2; ++x) {
            if (!c.Selected(int32_t(x), int32_t(y))) {
                continue;
            }
            const int64_t srcCol = srcX + ((x * stepX) >> 14);
            // At the rim of the walked area there may be no neighbour to ask, so the mask position
            // decides: if the selection goes on beyond the visible part, the rim is only the edge
            // of the view and no line is drawn there. Inside, one unselected pixel among the eight
            // neighbours is enough.
            bool outline;
            if (x == c1) {
                outline = !(srcCol > FX1); // unless the selection continues left of the view
            } else if (x == c2) {
                outline = !(srcCol < FX2 && srcW != FWidth);
            } else if (y == r1) {
                outline = !(srcRow > FY1);
            } else if (y == r2) {
                outline = !(srcRow < FY2 && srcH != FHeight);
            } else {
                outline = false;
                for (int64_t ny = std::max<int64_t>(y - 1, 0); ny <= std::min<int64_t>(y + 1, dstH - 1) && !outline;
                     ++ny) {
                    for (int64_t nx = std::max<int64_t>(x - 1, 0); nx <= std::min<int64_t>(x + 1, dstW - 1); ++nx) {
                        if (!c.Selected(int32_t(nx), int32_t(ny))) {
                            outline = true;
                            break;
                        }
                    }
                }
            }
            if (outline) {
                const int64_t px = dstX + x, py = dstY + y;
                // The sum runs along both axes, so the colour changes every four pixels: sums 0 to
                // 3 give colorB, 4 to 7 colorA. Raising phase between calls makes the pattern
                // travel, and it repeats after 8.
                plot(int32_t(px), int32_t(py), ((px + py + phase) & 4) ? colorA : colorB);
            }
        }
    }
    return TRSRect{int32_t(c1 + dstX + 1), int32_t(r1 + dstY + 1), int32_t(c2 + dstX - 1), int32_t(r2 + dstY - 1)};
}

void TRSMask::ShadeOutside(const TRSRowAccess& row, int32_t bitmapWidth, int32_t bitmapHeight, int32_t dstX,
    int32_t dstY, TColor color, int32_t opacity, int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, int32_t dstW,
    int32_t dstH)
{
    if (dstW < 1 || dstH < 1 || IsEmpty() || srcW <= 0 || srcH <= 0) {
        return;
    }
    int64_t sx0 = srcX, sy0 = srcY, sw = srcW, sh = srcH, dx0 = dstX, dy0 = dstY, dw = dstW, dh = dstH;
    // A start left of the bitmap is cut off together with its share of the source. With dstX =
    // -50, dstW = 200 and srcW = 100, moved is 25: the source becomes 75 wide from 25 further on,
    // and the target 150 wide from 0. moved must be computed from the old widths, and dw reduced
    // before dx0 is reset. The block below does the same for rows.
    if (dx0 < 0) {
        const int64_t moved = int64_t(std::nearbyint(double(-dx0) * double(sw) / double(dw)));
        sx0 += moved;
        sw -= moved;
        dw += dx0;
        dx0 = 0;
    }
    if (dy0 < 0) {
        const int64_t moved = int64_t(std::nearbyint(double(-dy0) * double(sh) / double(dh)));
        sy0 += moved;
        sh -= moved;
        dh += dy0;
        dy0 = 0;
    }
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || dw > INT32_MAX || dh > INT32_MAX) {
        return;
    }
    int64_t stepX = 0, stepY = 0;
    if (!BuildCache(sx0, sy0, sw, sh, int32_t(dw), int32_t(dh), stepX, stepY)) {
        return;
    }
    // An opacity of 255 gives the plain colour and 0 leaves the pixel as it was. The value -1 is a
    // mode of its own, handled in the loop, where alpha is not used.
    const double alpha = std::min(std::max(opacity, 0), 255) / 255.0;
    const double cr = RSColorRed(color), cg = RSColorGreen(color), cb = RSColorBlue(color);
    const TRSMask& c = *FCache;
    for (int64_t y = 0; y < dh; ++y) {
        const int64_t by = dy0 + y;
        const int64_t my = sy0 + ((stepY * y) >> 14);
        // The right and bottom ends are not trimmed beforehand but tested here. Pixels whose
        // source lies outside the mask are left unshaded, because BuildCache clamps its samples to
        // the last row or column and the cache says nothing reliable about them.
        if (by >= bitmapHeight || my < 0 || my >= FHeight) {
            continue;
        }
        uint8_t* r = row(int32_t(by));
        if (!r) {
            continue;
        }
        for (int64_t x = 0; x < dw; ++x) {
            const int64_t bx = dx0 + x;
            const int64_t mx = sx0 + ((stepX * x) >> 14);
            if (bx >= bitmapWidth || mx < 0 || mx >= FWidth) {
                continue;
            }
            if (c.Selected(int32_t(x), int32_t(y))) {
                continue;
            }
            uint8_t* p = r + bx * 3;
            if (opacity == -1) {
                // Paints one dot in two, as a checkerboard, and leaves the pixels between
                // untouched. The parity counts from the start of the trimmed area, not from the
                // bitmap's corner.
                if ((x & 1) == (y & 1)) {
                    p[0] = p[1] = p[2] = 97;
                }
            } else {
                p[0] = uint8_t(std::trunc(alpha * cb + (1 - alpha) * p[0]));
                p[1] = uint8_t(std::trunc(alpha * cg + (1 - alpha) * p[1]));
                p[2] = uint8_t(std::trunc(alpha * cr + (1 - alpha) * p[2]));
            }
        }
    }
}

// ---- bitmaps

void TRSMask::IntersectWith(TRSBitmap& bitmap, int32_t x, int32_t y, bool syncBox)
{
    // The comparison takes one byte per pixel, so other formats leave the mask as it is, box and
    // flag included. Rows are asked for one at a time, and a row that cannot be had leaves its
    // mask row unchanged.
    if (bitmap.PixelFormat() != rs8g && bitmap.PixelFormat() != rs8p) {
        return;
    }
    if (FWidth > 0 && FHeight > 0) {
        EnsureBits();
        const int64_t ys = std::max<int64_t>(y, 0), ye = std::min<int64_t>(int64_t(y) + bitmap.Height(), FHeight);
        const int64_t xs = std::max<int64_t>(x, 0), xe = std::min<int64_t>(int64_t(x) + bitmap.Width(), FWidth);
        for (int64_t my = ys; my < ye; ++my) {
            const uint8_t* p = bitmap.ScanLine(int32_t(my - y));
            if (!p) {
                continue;
            }
            uint8_t* r = RowPtr(int32_t(my));
            IntersectRow(r, FBpp, p, x, xs, xe);
        }
    }
    if (syncBox) {
        SyncBoundingBox();
    }
    CheckFull();
}

namespace {

// The area of a copy through the mask, in mask coordinates, limited to both
// bitmaps (each placed at the box's corner when box-sized, else at 0).
struct TCopyArea {
    int64_t x1, y1, x2, y2;
    int64_t sox, soy, dox, doy; // bitmap position of mask point = mask point - offset
    bool Empty() const { return x1 > x2 || y1 > y2; }
};

// Starts from the mask's box and cuts it so that each position left is valid in the mask and in
// both bitmaps. With a box 10 .. 19 and a box-sized source, sox = 10 and mask column 12 reads
// source column 2; if that source is only 5 wide, the area ends at 14.
TCopyArea CopyAreaOf(const TRSMask& m, const TRSBitmap& dst, const TRSBitmap& src, bool srcBox, bool dstBox)
{
    TCopyArea a{m.X1(), m.Y1(), m.X2(), m.Y2(), 0, 0, 0, 0};
    a.sox = srcBox ? m.X1() : 0;
    a.soy = srcBox ? m.Y1() : 0;
    a.dox = dstBox ? m.X1() : 0;
    a.doy = dstBox ? m.Y1() : 0;
    a.x1 = std::max({a.x1, a.sox, a.dox, int64_t(0)});
    a.y1 = std::max({a.y1, a.soy, a.doy, int64_t(0)});
    a.x2 = std::min({a.x2, a.sox + src.Width() - 1, a.dox + dst.Width() - 1, int64_t(m.Width()) - 1});
    a.y2 = std::min({a.y2, a.soy + src.Height() - 1, a.doy + dst.Height() - 1, int64_t(m.Height()) - 1});
    return a;
}

// d moved toward s by m / 256; m = 255 gives s.
inline int32_t Toward(int32_t d, int32_t s, int32_t m)
{
    // The shift rounds down for negative differences too: from 200 toward 100 with m = 128 gives
    // 200 - 50 = 150. Because 255 / 256 falls just short, 255 is handled apart; from 0 toward 255
    // the formula alone would end at 254.
    return m >= 255 ? s : d + (((s - d) * m) >> 8);
}

inline uint8_t MaskValue(const uint8_t* row, int64_t x, int32_t bpp)
{
    // A set bit counts as 255, so the copying code can treat both depths alike.
    return bpp == 8 ? row[x] : ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
}

// One pixel of a same-format pair moved toward the source by m.
void BlendSameFormat(TRSPixelFormat f, uint8_t* d, const uint8_t* s, int32_t m)
{
    switch (f) {
    case rs16g:
    case rsRGB48: {
        const int n = f == rs16g ? 1 : 3;
        for (int i = 0; i < n; ++i) {
            // Values are moved through memcpy because d and s are byte pointers into packed rows
            // and need not be aligned for the wider type.
            uint16_t dv, sv;
            std::memcpy(&dv, d + 2 * i, 2);
            std::memcpy(&sv, s + 2 * i, 2);
            const uint16_t r = uint16_t(m >= 255 ? sv : dv + ((int64_t(sv) - dv) * m >> 8));
            std::memcpy(d + 2 * i, &r, 2);
        }
        break;
    }
    case rs32f: {
        float dv, sv;
        std::memcpy(&dv, d, 4);
        std::memcpy(&sv, s, 4);
        const float r = m >= 255 ? sv : float(dv + (double(sv) - dv) * m / 256.0);
        std::memcpy(d, &r, 4);
        break;
    }
    case rsCIELab:
        d[0] = uint8_t(Toward(d[0], s[0], m));
        // These two components are signed. Between -10 (stored as 246) and 10 with m = 128 the
        // result is 0, while blending the raw bytes would give 128.
        d[1] = uint8_t(int8_t(Toward(int8_t(d[1]), int8_t(s[1]), m)));
        d[2] = uint8_t(int8_t(Toward(int8_t(d[2]), int8_t(s[2]), m)));
        break;
    case rsCMYK:
        for (int i = 0; i < 4; ++i) {
            d[i] = uint8_t(Toward(d[i], s[i], m));
        }
        break;
    default:
        break;
    }
}

} // namespace

// Copies source pixels to the destination in proportion to the mask: 0 keeps the destination, 255
// takes the source, values between blend. srcBox and dstBox tell that the bitmap is only as big as
// the box and starts at its corner; otherwise its origin is that of the mask. A mask with a box
// but no buffer copies nothing.
void TRSMask::CopyThrough(TRSBitmap& dst, TRSBitmap& src, bool alphaToo, bool srcBox, bool dstBox)
{
    if (IsEmpty() || !HasBits() || dst.IsEmpty() || src.IsEmpty()) {
        return;
    }
    const TCopyArea a = CopyAreaOf(*this, dst, src, srcBox, dstBox);
    if (!a.Empty()) {
        const TRSPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
        const bool same = sf == df;
        // Indexed pixels are copied as they are, so the destination needs the source's palette
        // first, or the same numbers would show other colours. Destination pixels outside the
        // selection are then shown through the new palette too.
        if (sf == rs8p && df == rs8p) {
            src.CopyPaletteTo(dst);
        }
        const int32_t bytes = src.BitCount() / 8;
        for (int64_t y = a.y1; y <= a.y2; ++y) {
            const uint8_t* mr = RowPtr(int32_t(y));
            const int32_t sy = int32_t(y - a.soy), dy = int32_t(y - a.doy);
            if (same && src.BitCount() >= 8 && !src.IsVirtual() && !dst.IsVirtual()) {
                // Raw rows; the source row is copied first because file storage
                // keeps one fetched row per bitmap.
                const uint8_t* sp = src.ScanLine(sy);
                uint8_t* dp = dst.ScanLine(dy);
                if (!sp || !dp) {
                    continue;
                }
                for (int64_t x = a.x1; x <= a.x2; ++x) {
                    const int32_t m = MaskValue(mr, x, FBpp);
                    if (m == 0) {
                        continue;
                    }
                    const uint8_t* s = sp + (x - a.sox) * bytes;
                    uint8_t* d = dp + (x - a.dox) * bytes;
                    if (FBpp == 1 || m == 255) {
                        std::memcpy(d, s, size_t(bytes));
                    } else if (sf == rs24RGB || sf == rs32RGB) {
                        // Only the three colour bytes are blended, so a 32-bit destination pixel
                        // keeps its fourth byte here, whereas a full copy above takes over all
                        // four.
                        for (int i = 0; i < 3; ++i) {
                            d[i] = uint8_t(Toward(d[i], s[i], m));
                        }
                    } else if (sf == rs8g || sf == rs8p) {
                        d[0] = uint8_t(Toward(d[0], s[0], m));
                    } else {
                        BlendSameFormat(sf, d, s, m);
                    }
                }
                dst.Changed();
                continue;
            }
            for (int64_t x = a.x1; x <= a.x2; ++x) {
                const int32_t m = MaskValue(mr, x, FBpp);
                if (m == 0) {
                    continue;
                }
                const int32_t sx = int32_t(x - a.sox), dx = int32_t(x - a.dox);
                if (same && sf == rs1g) {
                    dst.SetPixelsBit(dx, dy, src.PixelsBit(sx, sy));
                } else if (sf == rs24RGB && df == rs32RGB && !dst.IsVirtual()) {
                    const TRGB c = src.Pixels(sx, sy);
                    uint8_t* d = dst.PixelPtr(dy, dx);
                    // Written byte by byte so that the fourth byte of the destination pixel, which
                    // a 24-bit source cannot supply, stays as it was.
                    d[0] = uint8_t(Toward(d[0], c.b, m));
                    d[1] = uint8_t(Toward(d[1], c.g, m));
                    d[2] = uint8_t(Toward(d[2], c.r, m));
                } else if (FBpp == 1 || m == 255) {
                    dst.SetPixels(dx, dy, src.Pixels(sx, sy));
                } else {
                    // Pairs of different formats blend through the colour access.
                    const TRGB s = src.Pixels(sx, sy), d = dst.Pixels(dx, dy);
                    dst.SetPixels(dx, dy,
                        TRGB{uint8_t(Toward(d.b, s.b, m)), uint8_t(Toward(d.g, s.g, m)), uint8_t(Toward(d.r, s.r, m))});
                }
            }
        }
    }
    if (alphaToo && (src.ExistingAlphaChannel() || dst.ExistingAlphaChannel())) {
        CopyToAlpha(dst, src, srcBox, dstBox);
    }
}

// Writes the selection into the destination's alpha plane: the source alpha limited by the mask,
// so 200 under a mask value of 90 becomes 90. A source without alpha counts as 255. Unlike
// CopyThrough, unselected pixels within the area are not kept but set to 0.
void TRSMask::CopyToAlpha(TRSBitmap& dst, TRSBitmap& src, bool srcBox, bool dstBox)
{
    if (IsEmpty() || !HasBits() || dst.IsEmpty()) {
        return;
    }
    const TCopyArea a = CopyAreaOf(*this, dst, src, srcBox, dstBox);
    TRSBitmap* da = dst.AlphaChannel();
    if (a.Empty() || !da) {
        return;
    }
    TRSBitmap* sa = src.ExistingAlphaChannel();
    std::vector<uint8_t> srcRow(size_t(a.x2 - a.x1 + 1));
    for (int64_t y = a.y1; y <= a.y2; ++y) {
        const uint8_t* mr = RowPtr(int32_t(y));
        const uint8_t* sp = sa ? sa->ScanLine(int32_t(y - a.soy)) : nullptr;
        for (int64_t x = a.x1; x <= a.x2; ++x) {
            // The source values are gathered before the destination row is fetched and written, so
            // a write cannot change a value still to be read when both bitmaps are the same.
            srcRow[size_t(x - a.x1)] = sp ? sp[x - a.sox] : 255;
        }
        uint8_t* dp = da->ScanLine(int32_t(y - a.doy));
        if (!dp) {
            continue;
        }
        for (int64_t x = a.x1; x <= a.x2; ++x) {
            const uint8_t m = MaskValue(mr, x, FBpp);
            const uint8_t s = srcRow[size_t(x - a.x1)];
            dp[x - a.dox] = m == 0 ? 0 : (FBpp == 1 ? s : std::min(s, m));
        }
    }
    da->SetFull(false);
    da->Changed();
}

void TRSMask::ShadeOutside(TRSBitmap& bitmap, int32_t dstX, int32_t dstY, TColor color, int32_t opacity, int32_t srcX,
    int32_t srcY, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
{
    // The general form writes three bytes per pixel at r + bx * 3, so only this format fits its
    // rows.
    if (bitmap.PixelFormat() != rs24RGB) {
        return;
    }
    ShadeOutside([&](int32_t y) { return bitmap.ScanLine(y); }, bitmap.Width(), bitmap.Height(), dstX, dstY, color,
        opacity, srcX, srcY, srcW, srcH, dstW, dstH);
}

void RSCopySelection(TRSBitmap& source, TRSBitmap& destination, TRSMask& mask)
{
    if (mask.IsEmpty()) {
        return;
    }
    // The box is inclusive on both ends, hence the + 1. The destination is made exactly this size,
    // which is why CopyThrough is called below with dstBox true.
    const int32_t w = mask.X2() - mask.X1() + 1, h = mask.Y2() - mask.Y1() + 1;
    if (!destination.Allocate(w, h, source.PixelFormat())) {
        throw ERSException("Out of memory");
    }
    if (source.PixelFormat() == rs8p || source.PixelFormat() == rs1g) {
        source.CopyPaletteTo(destination);
    }
    // Takes the whole rectangle, unselected corners included, so each pixel of the new bitmap is
    // defined before CopyThrough goes over it with the mask and handles alpha.
    TRSBitmap::CopyRect(source, destination, mask.X1(), mask.Y1(), w, h, 0, 0, false);
    mask.CopyThrough(destination, source, true, false, true);
}

void RSPasteThrough(TRSBitmap& source, TRSBitmap& destination, TRSMask& mask)
{
    if (mask.IsEmpty()) {
        return;
    }
    // The source is laid with its corner on the box's corner, while the destination shares the
    // mask's origin. Alpha is not left to CopyThrough, because CopyToAlpha would write 0 into the
    // destination's alpha at unselected pixels in the box. Blending the two planes like ordinary
    // images keeps those values. Without source alpha the destination's plane is not touched.
    mask.CopyThrough(destination, source, false, true, false);
    if (TRSBitmap* sa = source.ExistingAlphaChannel()) {
        if (TRSBitmap* da = destination.AlphaChannel()) {
            mask.CopyThrough(*da, *sa, false, true, false);
            da->SetFull(false);
        }
    }
}

void RSMaskToBitmap(TRSBitmap& bitmap, const TRSMask* mask)
{
    // No mask means no restriction: the bitmap keeps its size and is filled with 255.
    if (!mask) {
        bitmap.Fill(255);
        return;
    }
    const bool asGray = mask->BitsPerPixel() == 8 || bitmap.IsAlpha();
    if (!bitmap.Allocate(mask->Width(), mask->Height(), asGray ? rs8g : rs1g)) {
        throw ERSException("Out of memory");
    }
    for (int32_t y = 0; y < mask->Height(); ++y) {
        uint8_t* d = bitmap.ScanLine(y);
        if (!d) {
            continue;
        }
        // A mask without a buffer selects nothing, so the row is cleared here. Asking the mask for
        // a row instead would make it allocate the whole buffer just to read zeros.
        if (!mask->HasBits()) {
            std::memset(d, 0, size_t(bitmap.RowLen()));
            continue;
        }
        const uint8_t* s = mask->ScanLine(y);
        // A bitmap that serves as alpha gets 8 bits even from a 1-bit mask, with set bits spread
        // to 255. In the other cases both sides have the same depth and the rows are copied as
        // bytes, limited to the shorter row.
        if (asGray && mask->BitsPerPixel() == 1) {
            for (int32_t x = 0; x < mask->Width(); ++x) {
                d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
        } else {
            std::memcpy(d, s, size_t(std::min(bitmap.RowLen(), mask->RowLen())));
        }
    }
    bitmap.SetFull(mask->Full());
    bitmap.Changed();
}

void RSBitmapToMask(TRSBitmap& bitmap, TRSMask& mask)
{
    const TRSPixelFormat f = bitmap.PixelFormat();
    // Other formats return before Allocate, so the mask keeps its earlier size and selection.
    if (f != rs1g && f != rs8g && f != rs24RGB) {
        return;
    }
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    mask.Allocate(w, h, true, f == rs1g ? 1 : 8);
    if (w > 0 && h > 0) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            uint8_t* d = mask.ScanLine(y);
            // A source row that cannot be had leaves its mask row unselected, since the buffer
            // came zeroed from ScanLine.
            if (!s) {
                continue;
            }
            if (f == rs24RGB) {
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = s + int64_t(x) * 3;
                    d[x] = uint8_t(RSGray(p[2], p[1], p[0]) >> 2);
                }
            } else {
                std::memcpy(d, s, size_t(std::min(bitmap.RowLen(), mask.RowLen())));
            }
        }
    }
    // Found from the pixels, so that the new mask is not taken for empty.
    mask.SyncBoundingBox();
    // The bitmap's flag is only a hint that the scan is worth its cost; the pixels decide. In the
    // other cases the mask's flag stays false, as Allocate left it.
    if (f == rs8g && bitmap.Full()) {
        mask.CheckFull();
    }
}
