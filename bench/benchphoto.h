// Pieces of the benches that time a picture's stream against zlib: a picture
// that compresses as a photograph does, and zlib's own deflate and inflate of
// the same raw bytes at the default level, each into a buffer it gets for
// that run.
#pragma once

#include "benchtime.h"
#include "core/pixels/rsbitmap.h"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>

// Smooth ramps with noise in the low bits.
inline void FillPhotoLike(TRSBitmap& b)
{
    std::mt19937 gen(7);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            const uint32_t noise = gen();
            r[3 * x] = uint8_t((x / 24 + y / 40) + (noise & 7));
            r[3 * x + 1] = uint8_t((x / 31) + ((noise >> 3) & 7));
            r[3 * x + 2] = uint8_t((y / 17) + ((noise >> 6) & 7));
        }
    }
}

// zlib on `size` bytes at `data` (kept by the caller): the milliseconds of a
// deflate, and of an inflate of what the last deflate made.
class TZlibPeer {
public:
    TZlibPeer(const uint8_t* data, uLong size) : FData(data), FSize(size) { }
    double DeflateMs()
    {
        return TimeMs([&] {
            FPackedSize = compressBound(FSize);
            FPacked.reset(new uint8_t[FPackedSize]);
            compress2(FPacked.get(), &FPackedSize, FData, FSize, Z_DEFAULT_COMPRESSION);
        });
    }
    double InflateMs()
    {
        return TimeMs([&] {
            uLongf n = FSize;
            std::unique_ptr<uint8_t[]> unpacked(new uint8_t[FSize]);
            uncompress(unpacked.get(), &n, FPacked.get(), FPackedSize);
        });
    }

private:
    const uint8_t* FData;
    uLong FSize;
    std::unique_ptr<uint8_t[]> FPacked;
    uLongf FPackedSize = 0;
};
