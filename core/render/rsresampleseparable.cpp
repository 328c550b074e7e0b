// The resampling engine on row views. Weights are small integers applied with
// exact arithmetic: 8-bit data accumulates in float while every partial sum
// stays below 2^24 (then the float sums are exact integers and a correctly
// rounded division truncates exactly), in double otherwise. So the SIMD and
// the scalar code, and any thread split, give the same bytes.
#include "core/render/rsresample_internal.h"
#include "core/render/rsresample_simd.h"

using namespace RSResampling;

// ---------------------------------------------------------------------------
// the two-pass separable resampler

namespace {

// Filters columns first to last of one row, all channels together. The result is stored as T
// again, so for integer types the vertical pass starts from whole samples and not from fractions.
// A column with an empty list is made from its bias and divisor alone.
template <class T, int C, class A, bool LAB>
void HorzRowScalar(const T* s, T* o, const TRSContributors& hz, int32_t first, int32_t last)
{
    for (int32_t i = first; i < last; ++i) {
        A acc[C] = {};
        const int32_t* w = hz.Weights.data() + hz.Offset[i];
        const T* p = s + int64_t(hz.Start[i]) * C;
        const int32_t n = hz.Count[i];
        for (int32_t k = 0; k < n; ++k) {
            const A wk = A(w[k]);
            // For Lab, LabIn converts the channels on the way in, and the work rows keep that form
            // until VertRowScalar flips the top bit back.
            for (int c = 0; c < C; ++c) acc[c] += wk * A(LabIn<T, LAB>(p[k * C + c], c));
        }
        const A bias = A(hz.Bias[i]), div = A(hz.Divisor[i]);
        for (int c = 0; c < C; ++c) o[int64_t(i) * C + c] = Store<T, A>(acc[c], bias, div);
    }
}

// Combines n work rows into one destination row. Summing row by row over chunks of 512 elements
// keeps acc small and the memory access sequential; the chunk size has no effect on the result.
template <class T, int C, class A, bool LAB>
void VertRowScalar(const T* const* rows, const int32_t* w, int32_t n, A bias, A div, T* o, int64_t elements)
{
    constexpr int64_t kChunk = 512;
    A acc[kChunk];
    for (int64_t x0 = 0; x0 < elements; x0 += kChunk) {
        const int64_t m = std::min(kChunk, elements - x0);
        std::fill(acc, acc + m, A(0));
        for (int32_t k = 0; k < n; ++k) {
            const A wk = A(w[k]);
            // Rows with weight 0 need not have been computed, so the callers leave their pointers
            // null.
            if (!rows[k]) continue;
            const T* r = rows[k] + x0;
            for (int64_t e = 0; e < m; ++e) acc[e] += wk * A(r[e]);
        }
        for (int64_t e = 0; e < m; ++e) {
            T v = Store<T, A>(acc[e], bias, div);
            if constexpr (LAB) {
                // The channel follows from the position in the row, not in the chunk: 512 is not a
                // multiple of 3, so the second chunk begins with channel 2.
                if ((x0 + e) % 3 != 0) v = T(v ^ 0x80);
            }
            o[x0 + e] = v;
        }
    }
}

// Finds the source rows in use, then either fuses both passes band by band or, if rows are not
// directly in memory or the bands would overlap too much, filters all needed rows horizontally
// before the vertical pass. Both passes accumulate in A.
template <class T, int C, class A, bool LAB>
bool SeparableTyped(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& hz, const TRSContributors& vt,
    const TRSResampleOptions& options)
{
    const int32_t W = dst.Width, H = dst.Height, h = src.Height;
    const int64_t elements = int64_t(W) * C;

    // The source rows the vertical lists use with a weight other than 0.
    std::vector<int32_t> workIndex(static_cast<size_t>(h), -1);
    // needed lists the used source rows in ascending order and workIndex is its inverse: with rows
    // 0, 2 and 5 of 6 in use, workIndex becomes 0, -1, 1, -1, -1, 2. Unused rows are not filtered
    // at all.
    std::vector<int32_t> needed;
    for (int32_t y = 0; y < vt.Size(); ++y) {
        const int32_t* w = vt.Weights.data() + vt.Offset[y];
        for (int32_t k = 0; k < vt.Count[y]; ++k)
            if (w[k] != 0) workIndex[size_t(vt.Start[y] + k)] = 0;
    }
    for (int32_t y = 0; y < h; ++y)
        if (workIndex[size_t(y)] == 0) {
            workIndex[size_t(y)] = int32_t(needed.size());
            needed.push_back(y);
        }

    constexpr bool kSimd8 = std::is_same_v<T, uint8_t> && std::is_same_v<A, float> && !LAB;
    const bool simd = kSimd8 && options.Vector && RSSimdAvailable();
    const bool simdHorz = simd && (C >= 3 || C == 1);
    TRSSimdHorzPlan plan;
    if (simdHorz) plan = RSSimdPlanHorz(hz, C, src.Width);
    auto byWork = [&options](int32_t n, double work) {
        // One executor for each MinWorkPerThread of work, at least 1 and at most n: 5 million
        // units at 2 million per thread give 2. The cap of 1e9 keeps the conversion to int32_t in
        // range, and the inner maximum avoids a division by 0.
        return std::max(1, std::min(n, int32_t(std::min(1.0e9, work / std::max(1.0, options.MinWorkPerThread)))));
    };
    double tapsH = 0, tapsV = 0;
    for (int32_t i = 0; i < hz.Size(); ++i) tapsH += hz.Count[i];
    for (int32_t i = 0; i < vt.Size(); ++i) tapsV += vt.Count[i];
    // A destination far larger than the caches is written around them.
    const bool stream = double(elements) * H > 32.0e6;

    // One horizontal row of needed source row r into o (two rows at once when
    // o1 is given: they share the weights).
    auto horzRow = [&](int32_t r, T* o, T* o1, int32_t next) {
        // r counts needed rows, not source rows. With o1 given, needed must have an entry r + 1 as
        // well.
        const T* s = reinterpret_cast<const T*>(src.Row(needed[size_t(r)]));
        if constexpr (kSimd8) {
            if (simdHorz && C == 1) {
                RSSimdHorzRow8Gray(s, o, hz, plan);
                if (o1) RSSimdHorzRow8Gray(reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1])), o1, hz, plan);
                return;
            }
            if (simdHorz) {
                const uint8_t* pre = next >= 0 ? src.Row(needed[size_t(next)]) : nullptr;
                if (o1)
                    RSSimdHorzRow8(s, o, reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1])), o1, hz, plan, pre);
                else
                    RSSimdHorzRow8(s, o, nullptr, nullptr, hz, plan, pre);
                return;
            }
        }
        HorzRowScalar<T, C, A, LAB>(s, o, hz, 0, W);
        if (o1) HorzRowScalar<T, C, A, LAB>(reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1])), o1, hz, 0, W);
    };
    auto vertRow = [&](int32_t y, const T* const* rows) {
        const int32_t* w = vt.Weights.data() + vt.Offset[y];
        T* o = reinterpret_cast<T*>(dst.Row(y));
        if constexpr (kSimd8) {
            if (simd) {
                RSSimdVertRow8(reinterpret_cast<const uint8_t* const*>(rows), w, vt.Count[y], float(vt.Bias[y]),
                    float(vt.Divisor[y]), reinterpret_cast<uint8_t*>(o), elements, stream);
                return;
            }
        }
        VertRowScalar<T, C, A, LAB>(rows, w, vt.Count[y], A(vt.Bias[y]), A(vt.Divisor[y]), o, elements);
    };

    // Fused passes: every executor takes a band of destination rows and keeps
    // only the work rows one destination row uses in a small ring (they stay
    // in the cache, and one dispatch serves both passes). Work rows shared by
    // two bands are computed by both (same bytes); the split is chosen only
    // when that repeats little work.
    if (src.Direct() && dst.Direct()) {
        // The range of work rows used by each destination row. A row without weights keeps 0 and
        // -1, an empty range that the loops below pass over.
        std::vector<int32_t> lo(size_t(H), 0), hi(size_t(H), -1);
        int32_t ring = 1;
        for (int32_t y = 0; y < H; ++y) {
            const int32_t* w = vt.Weights.data() + vt.Offset[y];
            int32_t a = INT32_MAX, b = -1;
            for (int32_t k = 0; k < vt.Count[y]; ++k)
                if (w[k] != 0) {
                    const int32_t wi = workIndex[size_t(vt.Start[y] + k)];
                    a = std::min(a, wi);
                    b = std::max(b, wi);
                }
            if (b >= 0) {
                lo[size_t(y)] = a;
                hi[size_t(y)] = b;
                // The ring is as long as the widest range, so the work rows of one destination row
                // never share a slot: with ring 3, work rows 4, 5 and 6 go to slots 1, 2 and 0.
                ring = std::max(ring, b - a + 1);
            }
        }
        const int64_t neededRows = int64_t(needed.size());
        const int32_t avail = std::max(1,
            std::min(H,
                byWork(
                    RSResampleExecutorCount(std::max(int64_t(src.Width) * src.Height, int64_t(W) * H), true, options),
                    tapsH * C * double(neededRows) + tapsV * double(elements))));
        int32_t n = avail;
        // rows computed twice at the band borders of RunSplit
        auto repeated = [&](int32_t parts) {
            int64_t extra = 0;
            for (int32_t e = 1; e < parts; ++e) {
                const int32_t yb = int32_t(int64_t(e) * H / parts); // the even split's borders
                int32_t prevHi = -1;
                // Looks at up to four rows above the border for the last work row the upper band
                // has reached, since the row just above may have an empty list or a lower end.
                for (int32_t y = yb - 1; y >= 0 && y >= yb - 4; --y) prevHi = std::max(prevHi, hi[size_t(y)]);
                // Work rows on both sides of a border are made twice: with prevHi 7 and a lower
                // band starting at 6, that is rows 6 and 7.
                if (hi[size_t(yb)] >= 0 && prevHi >= lo[size_t(yb)]) extra += prevHi - lo[size_t(yb)] + 1;
            }
            return extra;
        };
        // The split may repeat up to 6 % of all the work; it saves the
        // memory of a whole work bitmap (and its traffic).
        const double rowWork = tapsH * C, allWork = rowWork * double(neededRows) + tapsV * double(elements);
        while (n > 1 && double(repeated(n)) * rowWork > 0.06 * allWork) --n;
        // A split that repeats too much work keeps the two separate passes.
        if (2 * n >= avail) {
            // Reached if at least half of the available executors are left: 5 of 8 fuse the
            // passes, 3 of 8 do not. A single executor repeats nothing and is fused too.
            Progress progress(options.OnProgress, H);
            std::function<void(int32_t, int32_t, int32_t)> band = [&](int32_t index, int32_t first, int32_t count) {
                // Each band has its own ring and tags, so no executor has to wait for the rows of
                // another.
                WorkRows work;
                work.Allocate(ring, elements * int64_t(sizeof(T)));
                std::vector<int32_t> tag(size_t(ring), -1);
                std::vector<const T*> rows;
                for (int32_t y = first; y < first + count; ++y) {
                    // Work rows left from the previous destination row are reused, and missing
                    // ones are computed. The tag holds the full row number, so a row that was
                    // overwritten and is needed again is made again.
                    for (int32_t k = lo[size_t(y)]; k <= hi[size_t(y)]; ++k) {
                        if (tag[size_t(k % ring)] == k) continue;
                        T* o = reinterpret_cast<T*>(work.Row(k % ring));
                        tag[size_t(k % ring)] = k;
                        // Two missing neighbours are filtered in one call. k + 1 <= hi implies a
                        // ring of at least 2, so o and o1 are different slots.
                        const bool pair = k + 1 <= hi[size_t(y)] && tag[size_t((k + 1) % ring)] != k + 1;
                        T* o1 = pair ? reinterpret_cast<T*>(work.Row((k + 1) % ring)) : nullptr;
                        const int32_t next = k + (pair ? 2 : 1) < neededRows ? k + (pair ? 2 : 1) : -1;
                        horzRow(k, o, o1, next);
                        if (pair) {
                            ++k;
                            tag[size_t(k % ring)] = k;
                        }
                    }
                    const int32_t cnt = vt.Count[y];
                    // The pointers run parallel to the weights of this list; entries with weight 0
                    // stay null because their rows may not be in the ring.
                    rows.assign(size_t(cnt), nullptr);
                    const int32_t* w = vt.Weights.data() + vt.Offset[y];
                    for (int32_t k = 0; k < cnt; ++k)
                        if (w[k] != 0)
                            rows[size_t(k)] =
                                reinterpret_cast<const T*>(work.Row(workIndex[size_t(vt.Start[y] + k)] % ring));
                    vertRow(y, rows.data());
                    if (index == 0) progress.Report(int64_t(double(y - first + 1) * double(H) / double(count)));
                }
            };
            RunSplit(H, n, band, true);
            return true;
        }
    }

    // From here the passes run one after the other through a bitmap of all needed rows, in which
    // work row r comes from source row needed[r].
    WorkRows work;
    work.Allocate(int32_t(needed.size()), elements * int64_t(sizeof(T)));

    const int64_t totalUnits = int64_t(needed.size()) + H;
    Progress progress(options.OnProgress, totalUnits);

    // Horizontal pass into the work rows.
    const int32_t nh = byWork(RSResampleExecutorCount(int64_t(src.Width) * src.Height, src.Direct(), options),
        tapsH * C * double(needed.size()));
    std::function<void(int32_t, int32_t, int32_t)> horz = [&](int32_t index, int32_t first, int32_t count) {
        const int64_t share = count;
        for (int32_t r = first; r < first + count; ++r) {
            const T* s = reinterpret_cast<const T*>(src.Row(needed[size_t(r)]));
            T* o = reinterpret_cast<T*>(work.Row(r));
            bool doneSimd = false;
            if constexpr (kSimd8) {
                if (simdHorz && C == 1) {
                    RSSimdHorzRow8Gray(s, o, hz, plan);
                    doneSimd = true;
                } else if (simdHorz) {
                    // A pair needs two source rows in memory at once, so rows fetched one at a
                    // time are filtered singly. The second row must also lie in this band, or two
                    // executors would write the same work row.
                    if (r + 1 < first + count && src.Direct()) {
                        const T* s1 = reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1]));
                        T* o1 = reinterpret_cast<T*>(work.Row(r + 1));
                        const uint8_t* next = r + 2 < first + count ? src.Row(needed[size_t(r) + 2]) : nullptr;
                        RSSimdHorzRow8(s, o, s1, o1, hz, plan, next);
                        ++r;
                    } else {
                        RSSimdHorzRow8(s, o, nullptr, nullptr, hz, plan);
                    }
                    doneSimd = true;
                }
            }
            if (!doneSimd) HorzRowScalar<T, C, A, LAB>(s, o, hz, 0, W);
            if (index == 0) progress.Report(int64_t(double(r - first + 1) * double(needed.size()) / double(share)));
        }
    };
    // The horizontal pass has to be complete before the vertical one starts: a destination row may
    // use work rows from several bands.
    RunSplit(int32_t(needed.size()), nh, horz);

    // Vertical pass into the destination rows.
    const int32_t nv = byWork(RSResampleExecutorCount(int64_t(W) * H, dst.Direct(), options), tapsV * double(elements));
    const int64_t base = int64_t(needed.size());
    std::function<void(int32_t, int32_t, int32_t)> vert = [&](int32_t index, int32_t first, int32_t count) {
        std::vector<const T*> rows;
        for (int32_t y = first; y < first + count; ++y) {
            const int32_t n = vt.Count[y];
            rows.assign(size_t(n), nullptr);
            const int32_t* w = vt.Weights.data() + vt.Offset[y];
            for (int32_t k = 0; k < n; ++k)
                if (w[k] != 0)
                    rows[size_t(k)] = reinterpret_cast<const T*>(work.Row(workIndex[size_t(vt.Start[y] + k)]));
            T* o = reinterpret_cast<T*>(dst.Row(y));
            bool doneSimd = false;
            if constexpr (kSimd8) {
                if (simd) {
                    RSSimdVertRow8(reinterpret_cast<const uint8_t* const*>(rows.data()), w, n, float(vt.Bias[y]),
                        float(vt.Divisor[y]), reinterpret_cast<uint8_t*>(o), elements, stream);
                    doneSimd = true;
                }
            }
            if (!doneSimd) VertRowScalar<T, C, A, LAB>(rows.data(), w, n, A(vt.Bias[y]), A(vt.Divisor[y]), o, elements);
            if (index == 0) progress.Report(base + int64_t(double(y - first + 1) * double(H) / double(count)));
        }
    };
    RunSplit(H, nv, vert, true);
    return true;
}

template <class T, int C, bool LAB>
bool SeparableChoose(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& hz, const TRSContributors& vt,
    const TRSResampleOptions& options)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        // float sums stay exact below 2^24 and its division truncates exactly
        // for divisors below 2^16.
        const int64_t limit = (int64_t(1) << 24) / 256;
        if (hz.MaxAbsSum < limit && vt.MaxAbsSum < limit)
            return SeparableTyped<T, C, float, LAB>(src, dst, hz, vt, options);
    }
    // Double holds integers exactly up to 2^53, which leaves room for 16-bit samples and for
    // larger weights.
    return SeparableTyped<T, C, double, LAB>(src, dst, hz, vt, options);
}

} // namespace

bool RSResampleSeparable(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& horz,
    const TRSContributors& vert, const TRSResampleOptions& options)
{
    FormatInfo fi;
    // False means the formats cannot be handled; an empty picture is a success, as there is
    // nothing to draw.
    if (src.Format != dst.Format || !GetFormatInfo(src.Format, fi)) return false;
    if (src.Empty() || dst.Empty()) return true;
    // The passes index the lists by destination column and row without further checks, so the
    // sizes must agree. The lists must also have been built for the width and height of this
    // source, since their source indices are used as they stand.
    if (horz.Size() != dst.Width || vert.Size() != dst.Height) return false;
    switch (fi.kind) {
    case kU8:
        if (fi.lab) return SeparableChoose<uint8_t, 3, true>(src, dst, horz, vert, options);
        if (fi.channels == 1) return SeparableChoose<uint8_t, 1, false>(src, dst, horz, vert, options);
        if (fi.channels == 3) return SeparableChoose<uint8_t, 3, false>(src, dst, horz, vert, options);
        return SeparableChoose<uint8_t, 4, false>(src, dst, horz, vert, options);
    case kU16:
        if (fi.channels == 1) return SeparableChoose<uint16_t, 1, false>(src, dst, horz, vert, options);
        return SeparableChoose<uint16_t, 3, false>(src, dst, horz, vert, options);
    case kF32:
        return SeparableChoose<float, 1, false>(src, dst, horz, vert, options);
    }
    return false;
}
