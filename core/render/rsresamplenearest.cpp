// Nearest-neighbour stretching.
#include "core/render/rsresample_internal.h"
#include "core/render/rsresample_simd.h"

using namespace RSResampling;

// ---------------------------------------------------------------------------
// nearest neighbour

void RSStretchNearest(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return;
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    // The bits per pixel choose the copy loop below; a format not named here is handled as 8 bits.
    const int32_t bits = src.Format == rs1g
        ? 1
        : (src.Format == rs16g                                                             ? 16
                  : src.Format == rsRGB48                                                  ? 48
                  : (src.Format == rs24RGB || src.Format == rsCIELab)                      ? 24
                  : (src.Format == rs32f || src.Format == rsCMYK || src.Format == rs32RGB) ? 32
                                                                                           : 8);
    const double kx = double(w) / W, ky = double(h) / H;
    std::vector<int32_t> col(static_cast<size_t>(W));
    // Truncation picks the source column; the minimum keeps a product that rounds up to w inside
    // the row. From 3 to 2 columns kx is 1.5, and columns 0 and 1 are taken.
    for (int32_t x = 0; x < W; ++x) col[size_t(x)] = std::min(w - 1, int32_t(x * kx));
    // 0 for 1-bit pixels, which are addressed through col instead of off.
    const int32_t bpp = bits / 8;
    std::vector<int64_t> off(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) off[size_t(x)] = int64_t(col[size_t(x)]) * bpp;
    const int64_t srcBytes = int64_t(w) * bpp;

    auto rowOf = [&](int32_t y) { return std::min(h - 1, int32_t(y * ky)); };
    auto copyRow = [&](const uint8_t* s, uint8_t* d) {
        switch (bits) {
        case 1:
            for (int32_t x = 0; x < W; ++x) {
                const int32_t sx = col[size_t(x)];
                // The leftmost pixel is the highest bit of its byte: sx = 10 reads bit 5 of byte
                // 1.
                const bool bit = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
                uint8_t& b = d[x >> 3];
                const uint8_t m = uint8_t(0x80 >> (x & 7));
                b = bit ? uint8_t(b | m) : uint8_t(b & ~m);
            }
            break;
        case 8:
            for (int32_t x = 0; x < W; ++x) d[x] = s[off[size_t(x)]];
            break;
        case 16:
            for (int32_t x = 0; x < W; ++x) std::memcpy(d + 2 * int64_t(x), s + off[size_t(x)], 2);
            break;
        case 24: {
            int32_t x = 0;
            // A four-byte move touches one byte more than the pixel. The loop stops before a read
            // would leave the source row (offset 6 of 9 bytes) or a write would pass the last
            // destination pixel. Offsets never fall from left to right, so the loop after it can
            // finish the row with exact copies.
            for (; x < W; ++x) {
                if (off[size_t(x)] + 4 > srcBytes || x == W - 1) break;
                std::memcpy(d + 3 * int64_t(x), s + off[size_t(x)], 4); // the 4th byte is overwritten next
            }
            for (; x < W; ++x) std::memcpy(d + 3 * int64_t(x), s + off[size_t(x)], 3);
            break;
        }
        case 32:
            for (int32_t x = 0; x < W; ++x) std::memcpy(d + 4 * int64_t(x), s + off[size_t(x)], 4);
            break;
        case 48:
            for (int32_t x = 0; x < W; ++x) std::memcpy(d + 6 * int64_t(x), s + off[size_t(x)], 6);
            break;
        }
    };
    const int64_t dstBytes = (int64_t(W) * bits + 7) / 8;
    // 3-byte pixels, eight at a time in vector registers
    const bool vector24 = bits == 24 && options.Vector && RSSimdAvailable() && srcBytes < INT32_MAX;
    // The vector code takes 32-bit offsets; vector24 requires srcBytes below INT32_MAX, so none of
    // them is cut short.
    std::vector<int32_t> off32;
    if (vector24) off32.assign(off.begin(), off.end());
    Progress progress(options.OnProgress, H);
    const int32_t n = RSResampleExecutorCount(int64_t(W) * H, src.Direct() && dst.Direct(), options);
    std::function<void(int32_t, int32_t, int32_t)> body = [&](int32_t index, int32_t first, int32_t count) {
        // Each band starts without a previous row, so it never copies a row that another executor
        // may still be writing.
        int32_t prev = -1;
        const uint8_t* prevRow = nullptr;
        for (int32_t y = first; y < first + count; ++y) {
            const int32_t sy = rowOf(y);
            uint8_t* d = dst.Row(y);
            if (sy == prev && dst.Direct()) {
                std::memcpy(d, prevRow, size_t(dstBytes)); // a repeated source row: copy the row made before
            } else if (vector24) {
                // The next row is handed over only if it belongs to this band and differs from the
                // current one, which is being read anyway.
                const bool ahead = src.Direct() && y + 1 < first + count && rowOf(y + 1) != sy;
                RSSimdNearestRow24(src.Row(sy), d, off32.data(), W, srcBytes, ahead ? src.Row(rowOf(y + 1)) : nullptr);
            } else {
                if (src.Direct() && y + 1 < first + count && rowOf(y + 1) != sy && kx > 2.0) {
                    // a reduction reads scattered bytes of many rows: ask for the next row's lines early
                    const uint8_t* next = src.Row(rowOf(y + 1));
                    for (int64_t b = 0; b < srcBytes; b += 64) __builtin_prefetch(next + b);
                }
                copyRow(src.Row(sy), d);
            }
            prev = sy;
            prevRow = d;
            // Executor 0 speaks for all: the finished share of its own band is scaled to H, so 10
            // of 25 rows in a picture of 100 rows report 40.
            if (index == 0) progress.Report(int64_t(double(y - first + 1) * double(H) / double(count)));
        }
    };
    RunSplit(H, n, body, true);
}
