// Contributor lists: which source samples make each destination sample, and
// with which integer weights.
#include "core/render/rsresample_internal.h"

#include "core/base/rsnumeric.h"

using namespace RSResampling;

// ---------------------------------------------------------------------------
// contributor lists

namespace {

// Cubic convolution kernel with parameter -1. It is 1 at 0 and 0 at distances 1, 2 and beyond, so
// a position exactly on a source sample takes that sample alone. Halfway between samples the near
// taps get 0.625 and the far ones -0.125, which add up to 1.
double CubicA1(double x)
{
    x = std::fabs(x);
    if (x <= 1.0) return x * x * x - 2.0 * x * x + 1.0;
    if (x <= 2.0) return -x * x * x + 5.0 * x * x - 8.0 * x + 4.0;
    return 0.0;
}

// The taps of one list: (source index, weight) pairs, merged by index.
class Taps {
public:
    void clear() { FV.clear(); }
    void add(int32_t j, int64_t w) { FV.emplace_back(j, w); }
    // Sorted by index with equal indices summed.
    const std::vector<std::pair<int32_t, int64_t>>& merged()
    {
        auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(FV.begin(), FV.end(), byIndex)) std::sort(FV.begin(), FV.end(), byIndex);
        size_t n = 0;
        for (size_t i = 0; i < FV.size(); ++i) {
            if (n > 0 && FV[n - 1].first == FV[i].first)
                FV[n - 1].second += FV[i].second;
            else
                FV[n++] = FV[i];
        }
        FV.resize(n);
        return FV;
    }

private:
    std::vector<std::pair<int32_t, int64_t>> FV;
};

// Adds one list from its taps.
void AppendList(TRSContributors& c, Taps& tapList, int32_t bias, int32_t forcedDivisor)
{
    const auto& taps = tapList.merged();
    int32_t start = 0, count = 0;
    int64_t sum = 0, abssum = 0;
    int32_t first = -1, last = -1;
    for (const auto& [j, w] : taps) {
        // Weights that cancelled to 0 in the merge must not widen the list. Indices are 0 or more,
        // so -1 in first means that no tap has been kept yet.
        if (w == 0) continue;
        if (first < 0) first = j;
        last = j;
        sum += w;
        abssum += w < 0 ? -w : w;
    }
    if (first >= 0) {
        start = first;
        count = last - first + 1;
    }
    c.Start.push_back(start);
    c.Count.push_back(count);
    c.Offset.push_back(int32_t(c.Weights.size()));
    const size_t base = c.Weights.size();
    c.Weights.resize(base + size_t(count), 0); // zero inside gaps
    for (const auto& [j, w] : taps)
        if (j >= start && j < start + count) c.Weights[base + size_t(j - start)] = int32_t(w);
    // A forcedDivisor of 0 asks for the sum of the weights, which keeps a flat area at its level.
    // A list that is empty or cancels out has sum 0 and takes 256 instead, so the later division
    // does not meet 0.
    int64_t divisor = forcedDivisor ? forcedDivisor : sum;
    if (divisor == 0) divisor = 256;
    c.Divisor.push_back(RSClampTo<int32_t>(divisor));
    c.Bias.push_back(bias);
    c.MaxAbsSum = std::max(c.MaxAbsSum, abssum);
}

// Reflects an index at the start without repeating the first sample and at the end with the last
// one repeated: for n = 5, -1 gives 1, 5 gives 4 and 6 gives 3. The final clamp catches kernels
// wider than the source: n = 1 and j = -4 reflect to -3, then clamp to 0.
int32_t MirrorClamp(int64_t j, int32_t n)
{
    if (j < 0) j = -j;
    if (j >= n) j = 2 * int64_t(n) - 1 - j;
    return int32_t(std::clamp<int64_t>(j, 0, n - 1));
}

} // namespace

TRSContributors RSKernelContributors(int32_t srcSize, int32_t dstSize, TResampleFilter filter)
{
    TRSContributors c;
    const TRSResampleKernel* k = RSResampleKernel(filter);
    if (!k || srcSize <= 0 || dstSize <= 0) return c;
    // With more than one sample on both sides the end samples map onto each other: 5 to 9 samples
    // gives s = 2, and destination 8 is centred on source 4. A side of one sample would give a
    // scale of 0 or a division by 0, hence the plain ratio.
    const double s =
        (srcSize > 1 && dstSize > 1) ? double(dstSize - 1) / double(srcSize - 1) : double(dstSize) / double(srcSize);
    // A reduction stretches the kernel over the source: from 5 to 3 samples s is 0.5, so a support
    // of 1 reaches 2 samples each way. KTriangle then gives destination 1 the weights 128, 256,
    // 128 on sources 1 to 3, with divisor 512.
    const double sc = s >= 1.0 ? 1.0 : s;
    const double r = k->Support / sc;
    c.Reserve(dstSize, int64_t(dstSize) * (2 * int64_t(std::ceil(r)) + 2));
    Taps taps;
    for (int32_t i = 0; i < dstSize; ++i) {
        const double centre = i / s;
        taps.clear();
        const int64_t lo = int64_t(std::floor(centre - r)), hi = int64_t(std::ceil(centre + r));
        for (int64_t j = lo; j <= hi; ++j) {
            // Reducing, the weight is not multiplied by s as well: that factor
            // cancels in the division by the sum and only made the weights round
            // to 0 (a black picture) for large reductions.
            const int64_t w = int64_t(std::nearbyint(256.0 * k->Fn((centre - double(j)) * sc)));
            if (w == 0) continue;
            taps.add(MirrorClamp(j, srcSize), w);
        }
        AppendList(c, taps, 0, 0);
    }
    return c;
}

TRSContributors RSInterpolatorContributors(int32_t srcSize, int32_t dstSize, bool bicubic)
{
    TRSContributors c;
    if (srcSize <= 0 || dstSize <= 0) return c;
    const int n = bicubic ? 4 : 2;
    c.Start.resize(size_t(dstSize));
    c.Count.resize(size_t(dstSize));
    c.Offset.resize(size_t(dstSize));
    // The weights of a list add up to 4096 here, and half of that as bias turns the truncating
    // division into rounding.
    c.Divisor.assign(size_t(dstSize), 4096);
    c.Bias.assign(size_t(dstSize), 2048);
    c.Weights.assign(size_t(dstSize) * size_t(n), 0);
    int32_t* weights = c.Weights.data();
    int32_t used = 0;
    auto roundInt = [](double x) { return int64_t(RoundHalfEven(x)); };
    for (int32_t i = 0; i < dstSize; ++i) {
        const double centre = dstSize > 1 ? double(i) * double(srcSize - 1) / double(dstSize - 1) : 0.0;
        const int64_t base = int64_t(centre); // centre >= 0: truncation is the floor
        const double f = centre - double(base);
        int64_t q[4];
        if (!bicubic) {
            q[0] = roundInt(4096.0 * (1.0 - f));
            q[1] = 4096 - q[0];
        } else {
            int64_t sum = 0, best = 0;
            for (int t = 0; t < 4; ++t) {
                q[t] = roundInt(4096.0 * CubicA1(f - double(t - 1)));
                sum += q[t];
                if (q[t] > q[best]) best = t;
            }
            // The rounding error goes to the largest weight, where it matters least, so the four
            // add up to exactly 4096. f = 0.5 gives -512, 2560, 2560, -512 with nothing left over.
            q[best] += 4096 - sum;
        }
        // The taps in index order (clamping keeps the order), equal indices summed.
        int32_t js[4];
        int64_t ws[4];
        int m = 0;
        for (int t = 0; t < n; ++t) {
            if (q[t] == 0) continue;
            const int32_t j = int32_t(std::clamp<int64_t>(bicubic ? base - 1 + t : base + t, 0, srcSize - 1));
            // Taps beyond an edge land on the edge sample and are merged there: at base 0 with f =
            // 0.5 the bicubic weights -512 and 2560 both fall on index 0 and become 2048.
            if (m > 0 && js[m - 1] == j) {
                ws[m - 1] += q[t];
            } else {
                js[m] = j;
                ws[m] = q[t];
                ++m;
            }
        }
        int lo = 0, hi = m - 1;
        while (lo <= hi && ws[lo] == 0) ++lo;
        while (hi >= lo && ws[hi] == 0) --hi;
        const int32_t start = lo <= hi ? js[lo] : 0, count = lo <= hi ? js[hi] - js[lo] + 1 : 0;
        c.Start[size_t(i)] = start;
        c.Count[size_t(i)] = count;
        c.Offset[size_t(i)] = used;
        int64_t abssum = 0;
        for (int k = lo; k <= hi; ++k) {
            // A list spans at most n indices, so it fits the space allocated above, and the
            // pointer stays valid because the vector is resized only after the loop.
            weights[used + js[k] - start] = int32_t(ws[k]); // zero inside gaps
            abssum += ws[k] < 0 ? -ws[k] : ws[k];
        }
        used += count;
        c.MaxAbsSum = std::max(c.MaxAbsSum, abssum);
    }
    c.Weights.resize(size_t(used));
    return c;
}
