// 1-bit sources: projections into 1 bit and the fraction of white as gray.
#include "core/render/rsresample_internal.h"

using namespace RSResampling;

// ---------------------------------------------------------------------------
// 1-bit sources

namespace {

// Source span [lo, hi) covered by destination index i of n over a source of m.
inline void Span(int32_t i, int32_t n, int32_t m, int32_t& lo, int32_t& hi)
{
    lo = int32_t(int64_t(i) * m / n);
    hi = int32_t(int64_t(i + 1) * m / n);
    if (hi <= lo) hi = lo + 1;
    hi = std::min(hi, m);
    lo = std::min(lo, m - 1);
}

inline bool WhiteAt(const uint8_t* row, TRSPixelFormat f, int32_t x)
{
    if (f == rs1g) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    const uint8_t* p = row + 3 * int64_t(x);
    return p[0] > 128 && p[1] > 128 && p[2] > 128;
}

} // namespace

void RSProject1Bit(const TRSPixels& src, const TRSPixels& dst, bool blackWins, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return;
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    // Every destination pixel covers the source pixels [map[x], map[x + 1]) with
    // map[W] = w, so no column or row of the source is left out.
    std::vector<int32_t> clo(static_cast<size_t>(W)), chi(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) Span(x, W, w, clo[size_t(x)], chi[size_t(x)]);
    std::vector<uint8_t> hit(static_cast<size_t>(w)); // the winning colour occurs in this column
    Progress progress(options.OnProgress, H);
    const int64_t dstBytes = (int64_t(W) + 7) / 8;
    std::vector<uint8_t> out(static_cast<size_t>(dstBytes));
    for (int32_t y = 0; y < H; ++y) {
        int32_t lo, hi;
        Span(y, H, h, lo, hi);
        std::fill(hit.begin(), hit.end(), 0);
        for (int32_t sy = lo; sy < hi; ++sy) {
            const uint8_t* row = src.Row(sy);
            for (int32_t x = 0; x < w; ++x)
                if (WhiteAt(row, src.Format, x) != blackWins) hit[size_t(x)] = 1;
        }
        std::fill(out.begin(), out.end(), uint8_t(0));
        for (int32_t x = 0; x < W; ++x) {
            bool any = false;
            for (int32_t sx = clo[size_t(x)]; sx < chi[size_t(x)] && !any; ++sx) any = hit[size_t(sx)] != 0;
            // black wins: white unless a black pixel is covered; white wins: the mirror
            const bool white = blackWins ? !any : any;
            if (white) out[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        std::memcpy(dst.Row(y), out.data(), size_t(dstBytes));
        progress.Report(y + 1);
    }
}

void RS1BitToGray(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return;
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    std::vector<int32_t> clo(static_cast<size_t>(W)), chi(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) Span(x, W, w, clo[size_t(x)], chi[size_t(x)]);
    std::vector<int32_t> whites(static_cast<size_t>(w) + 1);
    Progress progress(options.OnProgress, H);
    for (int32_t y = 0; y < H; ++y) {
        int32_t lo, hi;
        Span(y, H, h, lo, hi);
        std::fill(whites.begin(), whites.end(), 0);
        for (int32_t sy = lo; sy < hi; ++sy) {
            const uint8_t* row = src.Row(sy);
            for (int32_t x = 0; x < w; ++x) whites[size_t(x) + 1] += (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
        for (int32_t x = 0; x < w; ++x) whites[size_t(x) + 1] += whites[size_t(x)]; // prefix sums
        uint8_t* d = dst.Row(y);
        const int32_t rows = hi - lo;
        for (int32_t x = 0; x < W; ++x) {
            const int64_t white = whites[size_t(chi[size_t(x)])] - whites[size_t(clo[size_t(x)])];
            const int64_t total = int64_t(chi[size_t(x)] - clo[size_t(x)]) * rows;
            const uint8_t g = uint8_t((white * 255 * 2 + total) / (2 * total));
            d[3 * int64_t(x)] = d[3 * int64_t(x) + 1] = d[3 * int64_t(x) + 2] = g;
        }
        progress.Report(y + 1);
    }
}
