/*
 * Holds a bitmap's pixel rows either in one malloc block or, when that fails and the global
 * settings allow it, in a list of equal-sized segments. Allocate picks the form, Row hides it by
 * turning a row number into a pointer, and Free returns the object to its empty state. Row tells
 * the two forms apart by whether block_ is set.
 */
#include "core/rsbitmap.h"
#include "core/rsbitmapsettings.h"

#include <cstdlib>
#include <new>

namespace {
bool gForceSegments = false;
}

void TRSWorkBitmap::ForceSegmentsForTesting(bool on) { gForceSegments = on; }

void TRSWorkBitmap::Free()
{
    std::free(block_);
    block_ = nullptr;
    for (auto* s : segments_) std::free(s);
    segments_.clear();
    rowsPerSegment_ = 0;
    width_ = height_ = bpp_ = 0;
    rowLen_ = 0;
}

void TRSWorkBitmap::Allocate(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    Free();
    if (width < 0 || height < 0 || bitsPerPixel <= 0) throw std::bad_alloc();
    int64_t rowLen = RSRowLen(width, bitsPerPixel, 32);
    // Dividing the limit by height, instead of multiplying first, keeps the check itself from
    // overflowing, so rowLen * height below fits in int64_t.
    if (rowLen < 0 || (height > 0 && rowLen > (int64_t(1) << 44) / height)) throw std::bad_alloc();
    width_ = width;
    height_ = height;
    bpp_ = bitsPerPixel;
    rowLen_ = rowLen;
    int64_t size = rowLen * height;
    if (size == 0) return;
    if (!gForceSegments) block_ = static_cast<uint8_t*>(std::malloc(size_t(size) + 128));
    if (block_) return;
    if (RSGlobalSettings().AllowSegmentedMemory() && height > 1) {
        for (int64_t n = 4; n < height * 2; n *= 2) {
            // With height 10, n = 4 gives 3 rows in each of 4 segments; if that fails, n = 8 gives
            // 2 rows in each of 5.
            int64_t rps = (height + n - 1) / n;
            int64_t count = (height + rps - 1) / rps;
            std::vector<uint8_t*> segs;
            bool ok = true;
            for (int64_t i = 0; i < count; ++i) {
                void* p = std::malloc(size_t(rps * rowLen) + 128);
                if (!p) {
                    ok = false;
                    break;
                }
                segs.push_back(static_cast<uint8_t*>(p));
            }
            if (ok) {
                segments_ = std::move(segs);
                rowsPerSegment_ = int32_t(rps);
                return;
            }
            for (auto* s : segs) std::free(s);
        }
    }
    Free();
    throw std::bad_alloc();
}

uint8_t* TRSWorkBitmap::Row(int32_t y) const
{
    if (y < 0 || y >= height_) return nullptr;
    if (block_) return block_ + int64_t(height_ - 1 - y) * rowLen_;  // bottom-up
    if (segments_.empty()) return nullptr;
    // Segments run top-down, unlike the block. With 3 rows per segment, row 7 is row 1 of segment
    // 2.
    return segments_[size_t(y / rowsPerSegment_)] + int64_t(y % rowsPerSegment_) * rowLen_;
}
