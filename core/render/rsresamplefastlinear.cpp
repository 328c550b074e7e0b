// The fast linear filter: a separable linear interpolation with its own
// rounding, in one pass over the destination.
#include "core/render/rsresample_internal.h"
#include "core/render/rsresample_simd.h"

#include "core/base/rsnumeric.h"

using namespace RSResampling;

// ---------------------------------------------------------------------------
// fast linear

namespace {

// Division of a sum of cnt 8-bit samples by cnt: one multiply and shift,
// exact for cnt < 4096 (sum * (m cnt - 2^32) < 255 cnt^2 < 2^32), a plain
// division above.
struct TRSExactDiv8 {
    TRSExactDiv8() = default;
    explicit TRSExactDiv8(int32_t cnt) : FCnt(uint32_t(std::max(cnt, 1)))
    {
        if (FCnt < 4096) FM = ((uint64_t(1) << 32) + FCnt - 1) / FCnt;
    }
    uint32_t Div(uint32_t sum) const { return FM ? uint32_t((uint64_t(sum) * FM) >> 32) : sum / FCnt; }
    uint32_t FCnt = 1;
    uint64_t FM = 0;
};

template <class T, int C, bool LAB>
T FLRound(double v)
{
    if constexpr (Sample<T>::kInt) {
        v = RoundHalfEven(v);
        if (!(v > 0)) return T(0);
        if (v >= Sample<T>::kMax) return T(Sample<T>::kMax);
        return T(v);
    } else {
        return T(v);
    }
}

template <class T>
double FLLoad(T v, int c, bool lab)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (lab && c != 0) return double(uint8_t(v ^ 0x80));
    }
    return double(v);
}

template <class T, int C, bool LAB>
bool FastLinearTyped(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    const double ex = double(W) / w, ey = double(H) / h;
    int32_t cx0 = 0, cx1 = W, cy0 = 0, cy1 = H;
    if (!options.Clip.IsEmpty()) {
        cx0 = std::clamp(options.Clip.Left, 0, W);
        cx1 = std::clamp(options.Clip.Right, cx0, W);
        cy0 = std::clamp(options.Clip.Top, 0, H);
        cy1 = std::clamp(options.Clip.Bottom, cy0, H);
    }
    // Column plan.
    std::vector<int32_t> left(static_cast<size_t>(W)), end(static_cast<size_t>(W));
    std::vector<double> frac(static_cast<size_t>(W));
    for (int32_t i = 0; i < W; ++i) {
        const double p = i / ex;
        if (ex > 1.0) {
            // floor, not round: with a rounded left column the fraction turns
            // negative and extrapolates on the wrong segment.
            left[size_t(i)] = std::min(RSTruncSat(std::floor(p)), w - 1);
        } else {
            left[size_t(i)] = std::min(RSRoundSat(p), w - 1);
        }
        frac[size_t(i)] = p - left[size_t(i)];
        end[size_t(i)] =
            std::clamp(RSRoundSat(std::min(double(i + 1), double(W - 1)) / ex + 1e-10), left[size_t(i)], w - 1);
    }
    std::vector<TRSExactDiv8> colDiv(ex < 1.0 ? size_t(W) : 0);
    for (size_t i = 0; i < colDiv.size(); ++i) colDiv[i] = TRSExactDiv8(end[i] - left[i] + 1);
    // Rows of the intermediate needed by the clipped destination rows.
    std::vector<int32_t> rlo(static_cast<size_t>(H)), rhi(static_cast<size_t>(H));
    std::vector<double> rfrac(static_cast<size_t>(H), 0.0);
    for (int32_t y = 0; y < H; ++y) {
        if (ey > 1.0) {
            const double t = y / ey;
            const int32_t u = std::min(int32_t(t), h - 1);
            rlo[size_t(y)] = u;
            rhi[size_t(y)] = std::min(u + 1, h - 1);
            rfrac[size_t(y)] = t - u;
        } else if (ey == 1.0) {
            rlo[size_t(y)] = rhi[size_t(y)] = y;
        } else {
            const int32_t a = std::min(RSRoundSat(y / ey), h - 1);
            const int32_t b = std::clamp(RSRoundSat(std::min(double(y + 1), double(H - 1)) / ey), a, h - 1);
            rlo[size_t(y)] = a;
            rhi[size_t(y)] = b;
        }
    }
    int32_t need0 = h, need1 = -1;
    for (int32_t y = cy0; y < cy1; ++y) {
        need0 = std::min(need0, rlo[size_t(y)]);
        need1 = std::max(need1, rhi[size_t(y)]);
    }
    if (need1 < need0) return true;
    const int32_t nrows = need1 - need0 + 1;
    const int64_t elements = int64_t(W) * C;

    // Horizontal pass: the intermediate holds samples in their own type; every
    // value lies within the range of its source values.
    const int32_t nh = RSResampleExecutorCount(int64_t(w) * h, src.Direct(), options);
    // Row need0 + r of the source into o.
    auto horzRow = [&](int32_t r, T* o) {
        const T* s = reinterpret_cast<const T*>(src.Row(need0 + r));
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (ex < 1.0) {
                // box sums of all channels in one walk over the columns (the
                // plans in locals: the byte stores could alias the vectors)
                const int32_t* lefts = left.data();
                const int32_t* ends = end.data();
                const TRSExactDiv8* divs = colDiv.data();
                for (int32_t i = cx0; i < cx1; ++i) {
                    uint32_t acc[C] = {};
                    const T* p = s + int64_t(lefts[i]) * C;
                    const T* pe = s + int64_t(ends[i]) * C;
                    for (; p <= pe; p += C) {
#pragma GCC unroll 4
                        for (int c = 0; c < C; ++c) acc[c] += LabIn<T, LAB>(p[c], c);
                    }
                    const TRSExactDiv8 div = divs[i];
#pragma GCC unroll 4
                    for (int c = 0; c < C; ++c) o[int64_t(i) * C + c] = T(div.Div(acc[c]));
                }
                return;
            }
            if (ex > 1.0) {
                // interpolation between two neighbour columns, all channels at once
                for (int32_t i = cx0; i < cx1; ++i) {
                    const int32_t l = left[size_t(i)];
                    const T* pa = s + int64_t(l) * C;
                    const T* pb = s + int64_t(std::min(l + 1, w - 1)) * C;
                    const double f = frac[size_t(i)];
#pragma GCC unroll 4
                    for (int c = 0; c < C; ++c) {
                        const double a = FLLoad(pa[c], c, LAB), b = FLLoad(pb[c], c, LAB);
                        o[int64_t(i) * C + c] = FLRound<T, C, LAB>(f * (b - a) + a);
                    }
                }
                return;
            }
        }
        for (int32_t i = cx0; i < cx1; ++i) {
            const int32_t l = left[size_t(i)];
            for (int c = 0; c < C; ++c) {
                const double a = FLLoad(s[int64_t(l) * C + c], c, LAB);
                double v;
                if (ex > 1.0) {
                    const double b = FLLoad(s[int64_t(std::min(l + 1, w - 1)) * C + c], c, LAB);
                    v = frac[size_t(i)] * (b - a) + a;
                    o[int64_t(i) * C + c] = FLRound<T, C, LAB>(v);
                } else if (ex == 1.0) {
                    o[int64_t(i) * C + c] = T(a); // an axis that keeps its size is copied
                } else {
                    const int32_t cnt = end[size_t(i)] - l + 1;
                    if constexpr (std::is_same_v<T, uint8_t>) {
                        uint32_t sum = 0; // integer sums: the same value the double sum holds exactly
                        for (int32_t j = l; j <= end[size_t(i)]; ++j) sum += LabIn<T, LAB>(s[int64_t(j) * C + c], c);
                        o[int64_t(i) * C + c] = T(colDiv[size_t(i)].Div(sum));
                    } else if constexpr (Sample<T>::kInt) {
                        int64_t sum = 0; // integer sums: the same value the double sum holds exactly
                        for (int32_t j = l; j <= end[size_t(i)]; ++j) sum += LabIn<T, LAB>(s[int64_t(j) * C + c], c);
                        o[int64_t(i) * C + c] = T(sum / cnt);
                    } else {
                        double sum = 0;
                        for (int32_t j = l; j <= end[size_t(i)]; ++j) sum += double(s[int64_t(j) * C + c]);
                        o[int64_t(i) * C + c] = T(sum / cnt);
                    }
                }
            }
        }
    };
    // Vertical pass.
    const int32_t nv = RSResampleExecutorCount(int64_t(W) * H, dst.Direct(), options);
    constexpr bool kSimd8 = std::is_same_v<T, uint8_t> && !LAB;
    const bool simd = kSimd8 && options.Vector && RSSimdAvailable();
    // Destination row y from the intermediate rows rowAt(j) (j relative to need0).
    auto vertRow = [&](int32_t y, const auto& rowAt, std::vector<int64_t>& sums) {
        T* o = reinterpret_cast<T*>(dst.Row(y));
        const int32_t a = rlo[size_t(y)] - need0, b = rhi[size_t(y)] - need0;
        const T* ra = reinterpret_cast<const T*>(rowAt(a));
        const T* rb = reinterpret_cast<const T*>(rowAt(b));
        int64_t e = int64_t(cx0) * C;
        const int64_t e1 = int64_t(cx1) * C;
        if constexpr (kSimd8) {
            if (simd && ey > 1.0) {
                RSSimdLerpRow8(reinterpret_cast<const uint8_t*>(ra), reinterpret_cast<const uint8_t*>(rb),
                    rfrac[size_t(y)], reinterpret_cast<uint8_t*>(o), e, e1);
                e = e1;
            }
        }
        if constexpr (Sample<T>::kInt) {
            if (ey < 1.0) {
                // box average of rows a .. b, in integers, row by row over the elements
                std::vector<int64_t>& acc = sums;
                acc.assign(size_t(e1 - e), 0);
                for (int32_t j = a; j <= b; ++j) {
                    const T* rj = reinterpret_cast<const T*>(rowAt(j));
                    for (int64_t k = e; k < e1; ++k) acc[size_t(k - e)] += rj[k];
                }
                const int64_t cnt = b - a + 1;
                const TRSExactDiv8 div{int32_t(cnt)};
                for (int64_t k = e; k < e1; ++k) {
                    T t;
                    if constexpr (std::is_same_v<T, uint8_t>)
                        t = T(div.Div(uint32_t(acc[size_t(k - e)])));
                    else
                        t = RSClampTo<T>(acc[size_t(k - e)] / cnt);
                    if constexpr (LAB) {
                        if (k % 3 != 0) t = T(t ^ 0x80);
                    }
                    o[k] = t;
                }
                e = e1;
            }
        }
        for (; e < e1; ++e) {
            double v;
            if (ey > 1.0) {
                v = rfrac[size_t(y)] * (double(rb[e]) - double(ra[e])) + double(ra[e]);
                v = double(FLRound<T, C, LAB>(v));
            } else if (ey == 1.0) {
                v = double(ra[e]);
            } else {
                double sum = 0;
                for (int32_t j = a; j <= b; ++j) sum += double(reinterpret_cast<const T*>(rowAt(j))[e]);
                if constexpr (Sample<T>::kInt)
                    v = double(int64_t(sum) / (b - a + 1));
                else
                    v = sum / (b - a + 1);
            }
            T t;
            if constexpr (Sample<T>::kInt)
                t = RSTruncSat<T>(v);
            else
                t = T(v);
            if constexpr (LAB) {
                if (e % 3 != 0) t = T(t ^ 0x80);
            }
            o[e] = t;
        }
    };

    // Fused passes on rows in memory: every executor takes a band of
    // destination rows and keeps in a small ring only the intermediate rows
    // its current row uses (rows shared by two bands are computed by both,
    // the same bytes). No work bitmap of all the rows, and the ring stays in
    // the cache.
    if (src.Direct() && dst.Direct()) {
        int32_t ring = 1;
        for (int32_t y = cy0; y < cy1; ++y) ring = std::max(ring, rhi[size_t(y)] - rlo[size_t(y)] + 1);
        const int32_t n = std::max(RSResampleExecutorCount(int64_t(w) * h, true, options),
            RSResampleExecutorCount(int64_t(W) * H, true, options));
        Progress progress(options.OnProgress, cy1 - cy0);
        std::function<void(int32_t, int32_t, int32_t)> band = [&](int32_t index, int32_t first, int32_t count) {
            WorkRows work;
            work.Allocate(ring, elements * int64_t(sizeof(T)));
            std::vector<int32_t> tag(size_t(ring), -1);
            std::vector<int64_t> sums;
            auto rowAt = [&](int32_t j) { return work.Row(j % ring); };
            for (int32_t y = cy0 + first; y < cy0 + first + count; ++y) {
                for (int32_t k = rlo[size_t(y)] - need0; k <= rhi[size_t(y)] - need0; ++k)
                    if (tag[size_t(k % ring)] != k) {
                        tag[size_t(k % ring)] = k;
                        horzRow(k, reinterpret_cast<T*>(work.Row(k % ring)));
                    }
                vertRow(y, rowAt, sums);
                if (index == 0) progress.Report(int64_t(double(y - cy0 - first + 1) * (cy1 - cy0) / count));
            }
        };
        RunSplit(cy1 - cy0, n, band, true);
        return true;
    }

    // Rows fetched one at a time: the two passes one after the other, through
    // a work bitmap of the needed rows.
    WorkRows work;
    work.Allocate(nrows, elements * int64_t(sizeof(T)));
    Progress progress(options.OnProgress, int64_t(nrows) + (cy1 - cy0));
    std::function<void(int32_t, int32_t, int32_t)> horz = [&](int32_t index, int32_t first, int32_t count) {
        for (int32_t r = first; r < first + count; ++r) {
            horzRow(r, reinterpret_cast<T*>(work.Row(r)));
            if (index == 0) progress.Report(int64_t(double(r - first + 1) * nrows / count));
        }
    };
    RunSplit(nrows, nh, horz);
    std::function<void(int32_t, int32_t, int32_t)> vert = [&](int32_t index, int32_t first, int32_t count) {
        std::vector<int64_t> sums;
        auto rowAt = [&](int32_t j) { return work.Row(j); };
        for (int32_t y = cy0 + first; y < cy0 + first + count; ++y) {
            vertRow(y, rowAt, sums);
            if (index == 0) progress.Report(nrows + int64_t(double(y - cy0 - first + 1) * (cy1 - cy0) / count));
        }
    };
    RunSplit(cy1 - cy0, nv, vert);
    return true;
}

} // namespace

bool RSResampleFastLinear(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    FormatInfo fi;
    if (src.Format != dst.Format || !GetFormatInfo(src.Format, fi)) return false;
    if (src.Empty() || dst.Empty()) return true;
    switch (fi.kind) {
    case kU8:
        if (fi.lab) return FastLinearTyped<uint8_t, 3, true>(src, dst, options);
        if (fi.channels == 1) return FastLinearTyped<uint8_t, 1, false>(src, dst, options);
        if (fi.channels == 3) return FastLinearTyped<uint8_t, 3, false>(src, dst, options);
        return FastLinearTyped<uint8_t, 4, false>(src, dst, options);
    case kU16:
        if (fi.channels == 1) return FastLinearTyped<uint16_t, 1, false>(src, dst, options);
        return FastLinearTyped<uint16_t, 3, false>(src, dst, options);
    case kF32:
        return FastLinearTyped<float, 1, false>(src, dst, options);
    }
    return false;
}
