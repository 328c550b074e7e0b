/*
 * Holds the rows of a temporary bitmap, in one memory block when possible and otherwise in several
 * segments of equal row count. Allocate chooses the layout and Row hides it from callers, who must
 * not step from one row to the next by a fixed distance.
 */
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapsettings.h"

#include <cstdlib>
#include <new>

namespace {
bool gForceSegments = false;
}

void TRSWorkBitmap::ForceSegmentsForTesting(bool on)
{
    gForceSegments = on;
}

void TRSWorkBitmap::Free()
{
    std::free(FBlock);
    FBlock = nullptr;
    for (auto* s : FSegments) std::free(s);
    FSegments.clear();
    FRowsPerSegment = 0;
    FWidth = FHeight = FBpp = 0;
    FRowLen = 0;
}

void TRSWorkBitmap::Allocate(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    Free();
    if (width < 0 || height < 0 || bitsPerPixel <= 0) throw std::bad_alloc();
    int64_t rowLen = RSRowLen(width, bitsPerPixel, 32);
    // Dividing the limit by the height tests the total size without overflowing the product.
    if (rowLen < 0 || (height > 0 && rowLen > (int64_t(1) << 44) / height)) throw std::bad_alloc();
    FWidth = width;
    FHeight = height;
    FBpp = bitsPerPixel;
    FRowLen = rowLen;
    int64_t size = rowLen * height;
    if (size == 0) return;
    if (!gForceSegments) FBlock = static_cast<uint8_t*>(std::malloc(size_t(size) + 128));
    if (FBlock) return;
    if (RSGlobalSettings().AllowSegmentedMemory() && height > 1) {
        // Each round asks for smaller segments. With height 10, n = 4 gives 3 rows per segment and
        // 4 segments, the last one only partly used; n = 8 gives 2 rows and 5 segments.
        for (int64_t n = 4; n < height * 2; n *= 2) {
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
                FSegments = std::move(segs);
                FRowsPerSegment = int32_t(rps);
                return;
            }
            // Release the partial set first, so that the next round can use that memory.
            for (auto* s : segs) std::free(s);
        }
    }
    Free();
    throw std::bad_alloc();
}

uint8_t* TRSWorkBitmap::Row(int32_t y) const
{
    if (y < 0 || y >= FHeight) return nullptr;
    if (FBlock) return FBlock + int64_t(FHeight - 1 - y) * FRowLen; // bottom-up
    if (FSegments.empty()) return nullptr;
    // Segments run top-down: with 3 rows each, y = 7 is row 1 of segment 2.
    return FSegments[size_t(y / FRowsPerSegment)] + int64_t(y % FRowsPerSegment) * FRowLen;
}
