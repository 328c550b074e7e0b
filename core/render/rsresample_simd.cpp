/*
 * Vector versions of the 8-bit row operations of the resampler: the horizontal and vertical
 * weighted passes, a linear blend of two rows, a nearest-neighbour column pick and a per-pixel
 * blend of 3-byte pixels. RSSimdPlanHorz first repacks a set of contributor lists into the layouts
 * the horizontal loops load and marks the outputs whose wide reads stay inside the source row; the
 * horizontal entry points then need that plan together with the same lists. Unmarked outputs and
 * row ends go through scalar code that applies the same weights, bias, divisor and clamp. The
 * loops are compiled for AVX2 and FMA whatever the build targets, so a caller asks RSSimdAvailable
 * before using them; RSBlendRow24 is the exception and asks by itself. The entry points keep no
 * state between calls, so different rows can be worked on in parallel with one shared plan.
 */
#include "core/render/rsresample_simd.h"

#include "core/base/rsnumeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

bool RSSimdAvailable()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // the processor is queried a single time. Both features are required because the vector
    // functions below are compiled for the pair, and the compiler may use either in them.
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return ok;
}

// Builds one of three layouts: single-channel lists, colour lists of at most two taps, and general
// colour lists in groups of four taps. The plan is bound to this channel count and source width,
// since Safe is worked out from both; another width needs a new plan even if the lists were equal.
TRSSimdHorzPlan RSSimdPlanHorz(const TRSContributors& hz, int channels, int32_t srcWidth)
{
    TRSSimdHorzPlan p;
    p.Channels = channels;
    // Length of a source row in bytes, one byte per sample. The Safe tests below compare the end
    // of the widest vector read with it.
    const int64_t rowBytes = int64_t(srcWidth) * channels;
    if (channels == 1) {
        // groups of 8 taps, the weights as words in tap order
        for (int32_t i = 0; i < hz.Size(); ++i) {
            const int32_t n = hz.Count[i];
            // Rounded up, with zero weights filling the last group: 10 taps give 2 groups, 16
            // words, of which the last 6 are zero. GraySum derives the same group count from
            // Count, so the two formulas must change together.
            const int32_t groups = (n + 7) / 8;
            p.Offset.push_back(int32_t(p.Packed.size()));
            const int32_t* w = hz.Weights.data() + hz.Offset[i];
            bool safe = n > 0;
            for (int32_t k = 0; k < groups * 8; ++k) {
                const int32_t v = k < n ? w[k] : 0;
                // The cast to a word would change such a weight. Clearing Safe sends this output
                // to the scalar code, which reads the full 32-bit weights from the lists and not
                // Packed.
                if (v < INT16_MIN || v > INT16_MAX) safe = false;
                p.Packed.push_back(int16_t(v));
            }
            // The padded taps are read too, so the end of the last group counts and not the last
            // real tap: 10 taps starting at 90 in a row of 100 bytes end at 100, but the 16 bytes
            // read would end at 106.
            if (int64_t(hz.Start[i]) + 8 * int64_t(groups) > rowBytes) safe = false;
            p.Safe.push_back(safe ? 1 : 0);
            p.Shift.push_back(hz.Divisor[i] == 4096 ? 1 : 0);
            p.BiasF.push_back(float(hz.Bias[i]));
            p.DivF.push_back(float(hz.Divisor[i]));
            p.InvF.push_back(1.0f / float(hz.Divisor[i]));
        }
        // the bilinear interpolator: a + ((b - a) w1 + 2048) >> 12 per output
        p.Pairs = hz.Size() > 0;
        // The short formula uses the second weight alone, so it holds just when both weights add
        // up to 4096, and one deviating list turns it off for the whole row. With a = 10, b = 20
        // and w1 = 1024 it gives 10 + ((10240 + 2048) >> 12) = 13, the exact 12.5 rounded up.
        for (int32_t i = 0; i < hz.Size() && p.Pairs; ++i)
            p.Pairs = hz.Count[i] <= 2 && hz.Count[i] > 0 && hz.Divisor[i] == 4096 && hz.Bias[i] == 2048 &&
                hz.Weights[size_t(hz.Offset[i])] + (hz.Count[i] > 1 ? hz.Weights[size_t(hz.Offset[i]) + 1] : 0) == 4096;
        if (p.Pairs) {
            // PairsSafeEnd counts the leading outputs whose 4-byte read stays in the row. Once one
            // output fails, inside remains false, so the result is a prefix that the vector loop
            // can run through without testing each output.
            p.PairsSafeEnd = 0;
            bool inside = true;
            for (int32_t i = 0; i < hz.Size(); ++i) {
                // For one channel the entry is the plain second weight; the colour branch below
                // stores both weights packed into the same field. A list with one tap gets 0,
                // which makes the value of the neighbouring byte irrelevant.
                p.PairWeights.push_back(hz.Count[i] > 1 ? hz.Weights[size_t(hz.Offset[i]) + 1] : 0);
                inside = inside && int64_t(hz.Start[i]) + 4 <= rowBytes;
                if (inside) p.PairsSafeEnd = i + 1;
            }
        }
        return p;
    }
    // The bilinear interpolator (at most two taps, divisor 4096, bias 2048)
    // needs only its weight pairs; any other list its packed tap groups.
    p.Pairs = hz.Size() > 0;
    // The sum of the weights is not tested here, because PairStep multiplies by both of them. The
    // stricter condition for the eight-output step is gathered separately in unit.
    for (int32_t i = 0; i < hz.Size() && p.Pairs; ++i)
        p.Pairs = hz.Count[i] <= 2 && hz.Divisor[i] == 4096 && hz.Bias[i] == 2048;
    p.Safe.resize(size_t(hz.Size()));
    if (p.Pairs) {
        p.PairWeights.resize(size_t(hz.Size()));
        bool unit = true; // a + ((b - a) w1 + 2048) >> 12 needs w0 + w1 = 4096
        for (int32_t i = 0; i < hz.Size(); ++i) {
            const int32_t* w = hz.Weights.data() + hz.Offset[i];
            const int32_t w0 = hz.Count[i] > 0 ? w[0] : 0, w1 = hz.Count[i] > 1 ? w[1] : 0;
            // The first weight goes into the low word and the second into the high word, the order
            // in which the shuffle in PairStep places the two pixels' bytes. Weights 3072 and 1024
            // become 0x04000C00. The casts through unsigned types keep a negative first weight
            // from spilling its sign into the upper half.
            p.PairWeights[size_t(i)] = int32_t((uint32_t(uint16_t(int16_t(w1))) << 16) | uint16_t(int16_t(w0)));
            // the 8-byte read of a pair must stay inside the row
            // (and the weights must be words)
            const bool words = w0 >= INT16_MIN && w0 <= INT16_MAX && w1 >= INT16_MIN && w1 <= INT16_MAX;
            // With 3 channels and 10 pixels the row has 30 bytes: a pair starting at pixel 7 reads
            // bytes 21 to 28 and passes, one starting at pixel 8 would end at byte 32 and is left
            // to the scalar code, although its 6 useful bytes are inside.
            p.Safe[size_t(i)] = words && hz.Count[i] > 0 && int64_t(hz.Start[i]) * channels + 8 <= rowBytes ? 1 : 0;
            // The limits on w1 are strict because 8 * 4096 = 32768 is one more than a word holds.
            // A single output that puts its full weight on the second pixel therefore leaves
            // PairWords empty, and the row is done two outputs at a time.
            unit = unit && hz.Count[i] > 0 && w0 + w1 == 4096 && w1 > -4096 && w1 < 4096; // 8 w1 is a word
        }
        // PairWords being non-empty is the signal HorzAvx2 tests for the eight-output step.
        // PairsVecEnd is then the length of the leading run of Safe outputs, within which that
        // step may read without further tests.
        if (unit) {
            // Eight words for two outputs, the size rounded up for an odd count. Output i starts
            // at word (i / 2) * 8, plus channels when i is odd: with 3 channels, output 5 has
            // words 19 to 21. The two words left over per block stay zero, matching the zeroed
            // bytes in PairStep8's shuffles.
            p.PairWords.assign(size_t(hz.Size() + 1) / 2 * 8, 0);
            for (int32_t i = 0; i < hz.Size(); ++i) {
                const int32_t w1 = hz.Count[i] > 1 ? hz.Weights[size_t(hz.Offset[i]) + 1] : 0;
                for (int c = 0; c < channels; ++c)
                    p.PairWords[size_t(i / 2) * 8 + size_t((i % 2) * channels + c)] = int16_t(w1 * 8);
            }
            while (p.PairsVecEnd < hz.Size() && p.Safe[size_t(p.PairsVecEnd)]) ++p.PairsVecEnd;
        }
        return p;
    }
    int64_t groupsTotal = 0;
    // A group of four taps becomes 16 words, so this total gives the exact size of Packed and the
    // loop below appends without reallocating.
    for (int32_t i = 0; i < hz.Size(); ++i) groupsTotal += (hz.Count[i] + 3) / 4;
    p.Packed.reserve(size_t(groupsTotal) * 16);
    p.Offset.reserve(size_t(hz.Size()));
    p.Shift.reserve(size_t(hz.Size()));
    p.BiasF.reserve(size_t(hz.Size()));
    p.DivF.reserve(size_t(hz.Size()));
    p.InvF.reserve(size_t(hz.Size()));
    for (int32_t i = 0; i < hz.Size(); ++i) {
        const int32_t n = hz.Count[i];
        const int32_t groups = (n + 3) / 4;
        p.Offset.push_back(int32_t(p.Packed.size()));
        const int32_t* w = hz.Weights.data() + hz.Offset[i];
        bool safe = n > 0;
        for (int32_t g = 0; g < groups; ++g) {
            int16_t q[4];
            // Taps beyond the end of the list get weight zero, so the pixels read with them add
            // nothing: 5 taps make two groups, the second holding one real weight and three zeros.
            for (int t = 0; t < 4; ++t) {
                const int32_t k = 4 * g + t;
                const int32_t v = k < n ? w[k] : 0;
                if (v < INT16_MIN || v > INT16_MAX) safe = false;
                q[t] = int16_t(v);
            }
            // lane 0: taps 0 and 1, lane 1: taps 2 and 3, each pair repeated 4 times
            for (int rep = 0; rep < 4; ++rep) {
                // The repetition gives one weight pair to each of up to four channels. One
                // multiply-add then yields, per channel, the sum of two taps in a 32-bit slot;
                // HorzAvx2 adds the two lanes at the end.
                p.Packed.push_back(q[0]);
                p.Packed.push_back(q[1]);
            }
            for (int rep = 0; rep < 4; ++rep) {
                p.Packed.push_back(q[2]);
                p.Packed.push_back(q[3]);
            }
            // A group is loaded as 16 bytes even with 3 channels, where 12 are used. The test is
            // therefore made on the load: with 3 channels, a group starting at pixel 6 of a
            // 10-pixel row would read bytes 18 to 33 of 30 and clears Safe.
            if ((int64_t(hz.Start[i]) + 4 * g) * channels + 16 > rowBytes) safe = false;
        }
        p.Safe[size_t(i)] = safe ? 1 : 0;
        p.Shift.push_back(hz.Divisor[i] == 4096 ? 1 : 0);
        p.BiasF.push_back(float(hz.Bias[i]));
        p.DivF.push_back(float(hz.Divisor[i]));
        // The reciprocal is rounded and gives just an estimate of the quotient; TruncDivInv
        // corrects it with DivF, which is why both are kept.
        p.InvF.push_back(1.0f / float(hz.Divisor[i]));
    }
    return p;
}

namespace {

// Computes output i of one row for 3 or 4 channels straight from the contributor lists. It reads
// exactly Count pixels and writes exactly C bytes, so it can serve outputs at the right edge and
// weights too large for a word. The float sums of integer products are exact as long as they stay
// below 2^24.
inline void StoreScalar3or4(const uint8_t* s, uint8_t* o, const TRSContributors& hz, int32_t i, int C)
{
    float acc[4] = {0, 0, 0, 0};
    const int32_t* w = hz.Weights.data() + hz.Offset[i];
    const uint8_t* p = s + int64_t(hz.Start[i]) * C;
    for (int32_t k = 0; k < hz.Count[i]; ++k)
        for (int c = 0; c < C; ++c) acc[c] += float(w[k]) * float(p[k * C + c]);
    const float bias = float(hz.Bias[i]), div = float(hz.Divisor[i]);
    for (int c = 0; c < C; ++c) {
        const float q = std::trunc((acc[c] + bias) / div);
        o[int64_t(i) * C + c] = q > 0.0f ? (q >= 255.0f ? 255 : uint8_t(q)) : 0;
    }
}

// Trunc(x / d) for integer-valued x (|x| < 2^24) and 0 < d < 2^16, exactly,
// without a division, given inv = 1 / d: the reciprocal gives the quotient
// within 1, the exact remainder (one rounding of a representable value)
// corrects it.
__attribute__((target("avx2,fma"))) inline __m256i TruncDivInv(__m256 x, __m256 d, __m256 inv)
{
    // For x = 7 and d = 3 the estimate is 2 and the remainder 1, so nothing changes. Had the
    // estimate been 3, the remainder would be -2 and one is taken off; had it been 1, the
    // remainder 4 is not below d and one is added.
    __m256 q = _mm256_round_ps(_mm256_mul_ps(x, inv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_fnmadd_ps(q, d, x);
    const __m256 one = _mm256_set1_ps(1.0f);
    // Both corrections test the remainder of the first estimate, so at most one of them applies.
    // The comparison yields an all-ones or all-zero mask, and the AND turns it into 1.0 or 0.0.
    q = _mm256_sub_ps(q, _mm256_and_ps(_mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_LT_OQ), one));
    q = _mm256_add_ps(q, _mm256_and_ps(_mm256_cmp_ps(r, d, _CMP_GE_OQ), one));
    // floor equals Trunc for x >= 0; negative results clamp to 0 afterwards anyway
    return _mm256_cvttps_epi32(q);
}

// Turns two sets of up to four channel sums into bytes and stores them. A null o1 selects the
// meaning of the lanes: outputs i and i + 1 of the row o0. With o1 set, both lanes are output i,
// of two different rows, and share one bias and divisor.
template <int C>
__attribute__((target("avx2,fma"))) inline void Finish2(
    __m256i sum, const TRSSimdHorzPlan& plan, int32_t i, uint8_t* o0, uint8_t* o1)
{
    // sum: lane 0 output i, lane 1 output i + 1 (of one row), or i of two rows
    __m256i q;
    // The shift replaces the division when both outputs have the divisor 4096. It rounds down
    // where the division would cut towards zero, which differs for negative sums alone, and those
    // are clamped to 0 either way.
    if (plan.Shift[size_t(i)] && plan.Shift[size_t(i) + (o1 == nullptr ? 1 : 0)]) {
        q = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(2048)), 12);
    } else {
        // Index of the parameters for the upper lane: the next output when one row is written, the
        // same output when two rows are.
        const size_t j = size_t(i) + (o1 == nullptr ? 1 : 0);
        const __m256 b = _mm256_set_m128(_mm_set1_ps(plan.BiasF[j]), _mm_set1_ps(plan.BiasF[size_t(i)]));
        const __m256 d = _mm256_set_m128(_mm_set1_ps(plan.DivF[j]), _mm_set1_ps(plan.DivF[size_t(i)]));
        const __m256 inv = _mm256_set_m128(_mm_set1_ps(plan.InvF[j]), _mm_set1_ps(plan.InvF[size_t(i)]));
        q = TruncDivInv(_mm256_add_ps(_mm256_cvtepi32_ps(sum), b), d, inv);
    }
    // The two saturating packs do the clamping: 300 ends as 255 and -5 as 0. They work within each
    // 128-bit lane, so each lane's first four bytes are its own finished output.
    q = _mm256_packs_epi32(q, q);
    q = _mm256_packus_epi16(q, q);
    const int32_t w0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(q));
    const int32_t w1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(q, 1));
    // 4-byte stores: the work rows have spare bytes at their end
    if (o1) {
        std::memcpy(o0 + int64_t(i) * C, &w0, 4);
        std::memcpy(o1 + int64_t(i) * C, &w1, 4);
    } else {
        // The order of the two stores matters with 3 channels: the fourth byte of the first store
        // falls on the first byte of output i + 1 and is replaced by the second store. For the
        // same reason the callers go through a row from left to right.
        std::memcpy(o0 + int64_t(i) * C, &w0, 4);
        std::memcpy(o0 + int64_t(i + 1) * C, &w1, 4);
    }
}

// Outputs i and i + 1 of one row from their pixel pairs (the bilinear lists).
template <int C>
__attribute__((target("avx2,fma"))) inline void PairStep(
    const uint8_t* sr, uint8_t* o, int32_t i, const int32_t* start, const int32_t* wp, __m256i pshuf)
{
    // Both reads take 8 bytes, enough for two pixels of 3 or 4 channels, so the caller must have
    // found Safe set for i and i + 1. Each lane then holds one output's pixel pair and is
    // multiplied by that output's own weight pair.
    const __m256i px = _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sr + int64_t(start[i]) * C)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sr + int64_t(start[i + 1]) * C)));
    const __m256i w = _mm256_setr_m128i(_mm_set1_epi32(wp[i]), _mm_set1_epi32(wp[i + 1]));
    __m256i q = _mm256_madd_epi16(_mm256_shuffle_epi8(px, pshuf), w);
    q = _mm256_srai_epi32(_mm256_add_epi32(q, _mm256_set1_epi32(2048)), 12);
    q = _mm256_packs_epi32(q, q);
    q = _mm256_packus_epi16(q, q);
    const int32_t b0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(q));
    const int32_t b1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(q, 1));
    std::memcpy(o + int64_t(i) * C, &b0, 4); // 4-byte stores: the work rows have spare bytes
    std::memcpy(o + int64_t(i + 1) * C, &b1, 4);
}

// Outputs i .. i + 7 of one row of the bilinear lists whose weights sum to
// 4096: each output's two source pixels read as 8 bytes, the first and the
// second pixel's channels spread to words, a + ((b - a) 8 w1 + 2^14) >> 15
// by pmulhrsw (= a + ((b - a) w1 + 2048) >> 12), packed back to bytes. The
// stores reach 4 bytes past the 8 outputs (3 channels): work rows have room.
template <int C>
__attribute__((target("avx2,fma"))) inline void PairStep8(
    const uint8_t* sr, uint8_t* o, int32_t i, const int32_t* start, const int16_t* words)
{
    // per lane two 8-byte reads: first pixel's a at byte 0, b at C; the second's at 8 and 8 + C
    const __m256i shA = C == 3 ? _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 8, -1, 9, -1, 10, -1, -1, -1, -1, -1, 0, -1, 1,
                                     -1, 2, -1, 8, -1, 9, -1, 10, -1, -1, -1, -1, -1)
                               : _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 0, -1, 1,
                                     -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
    // Same arrangement as shA, moved on by one pixel: it picks b where shA picks a, so that the
    // word-wise difference b - a lines up channel by channel. An index of -1 writes zero, which
    // widens the bytes to words.
    const __m256i shB = C == 3 ? _mm256_setr_epi8(3, -1, 4, -1, 5, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1, 3, -1, 4,
                                     -1, 5, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1)
                               : _mm256_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1, 4, -1, 5,
                                     -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
    // Loads the pixel pairs of outputs a and a + 1 into the lower and upper 8 bytes of one
    // register. The double types are there for the load instruction; no floating-point arithmetic
    // is done on the bytes.
    auto two = [&](int32_t a) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sr + int64_t(start[a]) * C));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double*>(sr + int64_t(start[a + 1]) * C)));
    };
    // x0: outputs (i, i+1 | i+4, i+5), x1: (i+2, i+3 | i+6, i+7), so that the
    // pack below puts i .. i+3 into the low lane and i+4 .. i+7 into the high one
    const __m256i x0 = _mm256_setr_m128i(two(i), two(i + 4));
    const __m256i x1 = _mm256_setr_m128i(two(i + 2), two(i + 6));
    // Equals (i / 2) * 8, the start of output i's block in PairWords, which is right for even i
    // only. HorzAvx2 starts at 0 and advances by 8, so this holds.
    const int16_t* wq = words + int64_t(i) * 4;
    // The weights follow the interleaved order of x0: the block at wq belongs to outputs i and i +
    // 1, the one at wq + 16 to i + 4 and i + 5. The blocks at 8 and 24 in w1 go with x1 in the
    // same way.
    const __m256i w0 = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wq)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(wq + 16)));
    const __m256i w1 = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wq + 8)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(wq + 24)));
    const __m256i a0 = _mm256_shuffle_epi8(x0, shA), b0 = _mm256_shuffle_epi8(x0, shB);
    const __m256i a1 = _mm256_shuffle_epi8(x1, shA), b1 = _mm256_shuffle_epi8(x1, shB);
    // Example for a = 100, b = 50, w1 = 1024: the stored word is 8192, the product -409600, and
    // (-409600 + 16384) >> 15 = -12, giving 88. The difference fits a word because both inputs are
    // bytes.
    const __m256i r0 = _mm256_add_epi16(a0, _mm256_mulhrs_epi16(_mm256_sub_epi16(b0, a0), w0));
    const __m256i r1 = _mm256_add_epi16(a1, _mm256_mulhrs_epi16(_mm256_sub_epi16(b1, a1), w1));
    const __m256i packed = _mm256_packus_epi16(r0, r1);
    if constexpr (C == 3) {
        // After the pack each lane has 6 result bytes, 2 zeros, 6 result bytes, 2 zeros. The
        // shuffle closes the gap to 12 bytes, and the second store, made 12 bytes further on,
        // overwrites the 4 zero bytes at the end of the first.
        const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4,
            5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        const __m256i p = _mm256_shuffle_epi8(packed, squeeze);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + int64_t(i) * 3), _mm256_castsi256_si128(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + int64_t(i) * 3 + 12), _mm256_extracti128_si256(p, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + int64_t(i) * 4), packed);
    }
}

// Resamples one row, or two rows at once when s1 and o1 are given, with C channels. The plan
// decides the route: two-tap lists take the pair steps, other lists add up groups of four taps.
// prefetch may be null; it points to a source row wanted soon and is used on the two-tap route
// alone.
template <int C>
__attribute__((target("avx2,fma"))) void HorzAvx2(const uint8_t* s0, uint8_t* o0, const uint8_t* s1, uint8_t* o1,
    const TRSContributors& hz, const TRSSimdHorzPlan& plan, const uint8_t* prefetch)
{
    // For the general lists a 16-byte load is copied into both lanes. Lane 0 takes pixels 0 and 1
    // of it and lane 1 pixels 2 and 3, with equal channels side by side, which is the order of the
    // weight pairs in Packed.
    const __m256i shuf = C == 3 ? _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 6, -1, 9,
                                      -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1)
                                : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 8, -1, 12,
                                      -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    const int32_t W = hz.Size();
    const int32_t* start = hz.Start.data();
    const int32_t* count = hz.Count.data();
    // For a two-tap plan Offset and Packed were left empty, so these two pointers may be used only
    // after the Pairs branch has returned.
    const int32_t* offset = plan.Offset.data();
    const uint8_t* safe = plan.Safe.data();
    const int16_t* packed = plan.Packed.data();
    if (plan.Pairs) {
        // Every list has at most two taps and the divisor 4096 (the bilinear
        // interpolator): one multiply-add per pixel, two pixels per step.
        const int32_t* wp = plan.PairWeights.data();
        // both lanes pair the bytes of their own two pixels
        const __m256i pshuf = C == 3 ? _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1,
                                           3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
                                     : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1,
                                           4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
        // Both rows advance together: two streams of source reads in flight.
        int32_t i = 0;
        if (!plan.PairWords.empty()) {
            const int16_t* words = plan.PairWords.data();
            // PairsVecEnd guarantees that the reads of all eight outputs stay in the row. The
            // outputs left over, including those beyond the prefix, are taken up by the two-output
            // loop from the same i.
            for (; i + 8 <= plan.PairsVecEnd; i += 8) {
                if (prefetch) {
                    _mm_prefetch(reinterpret_cast<const char*>(prefetch + int64_t(start[i]) * C + 128), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(prefetch + int64_t(start[i]) * C + 192), _MM_HINT_T0);
                }
                PairStep8<C>(s0, o0, i, start, words);
                if (s1) PairStep8<C>(s1, o1, i, start, words);
            }
        }
        for (; i + 1 < W; i += 2) {
            if (prefetch)
                _mm_prefetch(reinterpret_cast<const char*>(prefetch + int64_t(start[i]) * C + 192), _MM_HINT_T0);
            // One unmarked output sends both to the scalar code, which keeps the step at two
            // outputs. The loop goes on afterwards, since the test is made anew for the next pair.
            if (!safe[i] || !safe[i + 1]) {
                StoreScalar3or4(s0, o0, hz, i, C);
                StoreScalar3or4(s0, o0, hz, i + 1, C);
                if (s1) {
                    StoreScalar3or4(s1, o1, hz, i, C);
                    StoreScalar3or4(s1, o1, hz, i + 1, C);
                }
                continue;
            }
            PairStep<C>(s0, o0, i, start, wp, pshuf);
            if (s1) PairStep<C>(s1, o1, i, start, wp, pshuf);
        }
        // An odd width leaves one output, which has no partner for PairStep.
        for (; i < W; ++i) {
            StoreScalar3or4(s0, o0, hz, i, C);
            if (s1) StoreScalar3or4(s1, o1, hz, i, C);
        }
        return;
    }
    // Sharing the weights saves loading them twice: the inner loop reads a weight group once and
    // applies it to both rows.
    if (s1) {
        // two rows share the weights of each output
        for (int32_t i = 0; i < W; ++i) {
            if (!safe[i]) {
                StoreScalar3or4(s0, o0, hz, i, C);
                StoreScalar3or4(s1, o1, hz, i, C);
                continue;
            }
            const int64_t off = int64_t(start[i]) * C;
            const uint8_t* p0 = s0 + off;
            const uint8_t* p1 = s1 + off;
            const __m256i* wp = reinterpret_cast<const __m256i*>(packed + offset[i]);
            // Must give the group count that RSSimdPlanHorz packed; a larger one would run into
            // the weights of the next output.
            const int32_t groups = (count[i] + 3) >> 2;
            __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
            for (int32_t g = 0; g < groups; ++g) {
                const __m256i wv = _mm256_loadu_si256(wp + g);
                const __m256i x0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0)));
                const __m256i x1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)));
                acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(x0, shuf), wv));
                acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(x1, shuf), wv));
                p0 += 4 * C;
                p1 += 4 * C;
            }
            // fold the lanes: row 0 into lane 0, row 1 into lane 1
            const __m256i lo = _mm256_permute2x128_si256(acc0, acc1, 0x20);
            // Lane 0 of an accumulator holds the sums of taps 0 and 1 of its groups, lane 1 those
            // of taps 2 and 3. lo and hi put the halves of both rows opposite each other, so that
            // one addition completes the two sums.
            const __m256i hi = _mm256_permute2x128_si256(acc0, acc1, 0x31);
            Finish2<C>(_mm256_add_epi32(lo, hi), plan, i, o0, o1);
        }
        return;
    }
    int32_t i = 0;
    for (; i + 1 < W; i += 2) {
        if (!safe[i] || !safe[i + 1]) {
            StoreScalar3or4(s0, o0, hz, i, C);
            StoreScalar3or4(s0, o0, hz, i + 1, C);
            continue;
        }
        __m256i acc[2];
        // The two outputs are summed one after the other because their lists can differ in length;
        // they are joined for the final division, where the null o1 tells Finish2 that both belong
        // to o0.
        for (int t = 0; t < 2; ++t) {
            const uint8_t* p = s0 + int64_t(start[i + t]) * C;
            const __m256i* wp = reinterpret_cast<const __m256i*>(packed + offset[i + t]);
            const int32_t groups = (count[i + t] + 3) >> 2;
            __m256i a = _mm256_setzero_si256();
            for (int32_t g = 0; g < groups; ++g) {
                const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
                a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_shuffle_epi8(x, shuf), _mm256_loadu_si256(wp + g)));
                p += 4 * C;
            }
            acc[t] = a;
        }
        const __m256i lo = _mm256_permute2x128_si256(acc[0], acc[1], 0x20);
        const __m256i hi = _mm256_permute2x128_si256(acc[0], acc[1], 0x31);
        Finish2<C>(_mm256_add_epi32(lo, hi), plan, i, o0, nullptr);
    }
    for (; i < W; ++i) StoreScalar3or4(s0, o0, hz, i, C);
}

__attribute__((target("avx2,fma"))) inline __m256i Pack32(__m256i q0, __m256i q1, __m256i q2, __m256i q3)
{
    // packs work per 128-bit lane: restore the order afterwards
    const __m256i p01 = _mm256_packs_epi32(q0, q1);
    const __m256i p23 = _mm256_packs_epi32(q2, q3);
    const __m256i b = _mm256_packus_epi16(p01, p23);
    // Before this step the eight 4-byte blocks stand in the order 0-3, 8-11, 16-19, 24-27, 4-7,
    // 12-15, 20-23, 28-31 of the elements; the index list 0, 4, 1, 5, ... brings them into
    // sequence.
    return _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Computes the bytes from .. to - 1 of a vertical sum; VertAvx2 uses it for the unaligned start
// and for the end of a row. A null row counts as zeros and is skipped, in agreement with the
// vector loop.
inline void VertScalar(const uint8_t* const* rows, const int32_t* w, int32_t n, float bias, float divisor, uint8_t* o,
    int64_t from, int64_t to)
{
    for (int64_t x = from; x < to; ++x) {
        float acc = 0;
        for (int32_t k = 0; k < n; ++k)
            if (rows[k]) acc += float(w[k]) * float(rows[k][x]);
        const float q = std::trunc((acc + bias) / divisor);
        o[x] = q > 0.0f ? (q >= 255.0f ? 255 : uint8_t(q)) : 0;
    }
}

// With stream set, p must be 32-byte aligned, and the data goes to memory past the caches, which
// pays when the row is not read again soon.
__attribute__((target("avx2,fma"))) inline void Store32(uint8_t* p, __m256i v, bool stream)
{
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Weighted sum of n source rows into one output row of bytes. Pixels play no part, as a byte
// depends on the bytes at the same position in the other rows, so elements counts samples. In the
// general branch the weights are cut to 16 bits, so the caller must pass weights that fit a signed
// word.
__attribute__((target("avx2,fma"))) void VertAvx2(const uint8_t* const* rows, const int32_t* w, int32_t n, float bias,
    float divisor, uint8_t* o, int64_t elements, bool stream)
{
    int64_t x = 0;
    // An output address 5 bytes past a 32-byte boundary gives x = 27, an aligned one gives 0. The
    // minimum covers a row that ends before the boundary is reached.
    if (stream) {
        // streaming stores need 32-byte aligned addresses: the first bytes go the scalar way
        x = std::min<int64_t>(elements, int64_t((32 - (reinterpret_cast<uintptr_t>(o) & 31)) & 31));
        VertScalar(rows, w, n, bias, divisor, o, 0, x);
    }
    // w1 must stay below 4096 since 8 * 4095 = 32760 still fits a word and 8 * 4096 does not. A
    // weight of 0 or 4096, or a missing row, takes the general branch.
    if (n == 2 && rows[0] && rows[1] && divisor == 4096.0f && bias == 2048.0f && w[0] + w[1] == 4096 && w[1] > 0 &&
        w[1] < 4096) {
        // Two taps summing to 4096: a + ((b - a) w1 + 2048) >> 12, which is what
        // pmulhrsw computes with w1 * 8; the result lies between a and b.
        const __m256i wv = _mm256_set1_epi16(int16_t(w[1] * 8));
        for (; x + 32 <= elements; x += 32) {
            const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + x));
            const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + x));
            const __m256i a0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(ra));
            const __m256i a1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(ra, 1));
            const __m256i b0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(rb));
            const __m256i b1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(rb, 1));
            const __m256i r0 = _mm256_add_epi16(a0, _mm256_mulhrs_epi16(_mm256_sub_epi16(b0, a0), wv));
            const __m256i r1 = _mm256_add_epi16(a1, _mm256_mulhrs_epi16(_mm256_sub_epi16(b1, a1), wv));
            // The pack leaves the 8-byte blocks in the order 0, 2, 1, 3; 0xD8 swaps the middle two
            // back.
            const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
            Store32(o + x, p, stream);
        }
    } else {
        // Taps in pairs: the bytes of two rows interleaved, widened to words and
        // multiplied-added with the weight pair (pmaddwd); exact int32 sums.
        const uint8_t* any = nullptr;
        // Finds a row that can be read in place of a null one. Its weight is set to 0, so the
        // bytes do not count, and the loop needs no branch per element. If no row exists, n
        // becomes 0 and the sums stay zero.
        for (int32_t k = 0; k < n && !any; ++k) any = rows[k];
        if (!any) n = 0;
        const __m256 vb = _mm256_set1_ps(bias), vd = _mm256_set1_ps(divisor);
        const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), vd);
        const bool shift = divisor == 4096.0f;
        const __m256i ib = _mm256_set1_epi32(int32_t(bias));
        for (; x + 32 <= elements; x += 32) {
            __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
            // With an odd n the last row is paired with the substitute row at weight 0: for n = 3
            // the steps take rows 0 and 1, then row 2 alone.
            for (int32_t k = 0; k < n; k += 2) {
                const uint8_t* r0 = rows[k] ? rows[k] : any;
                const int32_t w0 = rows[k] ? w[k] : 0;
                const bool second = k + 1 < n && rows[k + 1];
                const uint8_t* r1 = second ? rows[k + 1] : any;
                const int32_t w1 = second ? w[k + 1] : 0;
                const __m256i wp = _mm256_set1_epi32(int32_t((uint32_t(uint16_t(w1)) << 16) | uint16_t(w0)));
                const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + x));
                const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + x));
                // Interleaving works per lane: the lower lane of lo holds elements 0 to 7, that of
                // hi 8 to 15, the upper lanes 16 to 23 and 24 to 31. Hence the order a0 to a3
                // below, which hands Pack32 its inputs in sequence.
                const __m256i lo = _mm256_unpacklo_epi8(ra, rb), hi = _mm256_unpackhi_epi8(ra, rb);
                a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(lo)), wp));
                a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(hi)), wp));
                a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(lo, 1)), wp));
                a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(hi, 1)), wp));
            }
            __m256i q0, q1, q2, q3;
            if (shift) {
                q0 = _mm256_srai_epi32(_mm256_add_epi32(a0, ib), 12);
                q1 = _mm256_srai_epi32(_mm256_add_epi32(a1, ib), 12);
                q2 = _mm256_srai_epi32(_mm256_add_epi32(a2, ib), 12);
                q3 = _mm256_srai_epi32(_mm256_add_epi32(a3, ib), 12);
            } else {
                // The conversion to float is exact for sums below 2^24, which is also the range
                // TruncDivInv needs to give the same quotient as the scalar code.
                q0 = TruncDivInv(_mm256_add_ps(_mm256_cvtepi32_ps(a0), vb), vd, inv);
                q1 = TruncDivInv(_mm256_add_ps(_mm256_cvtepi32_ps(a1), vb), vd, inv);
                q2 = TruncDivInv(_mm256_add_ps(_mm256_cvtepi32_ps(a2), vb), vd, inv);
                q3 = TruncDivInv(_mm256_add_ps(_mm256_cvtepi32_ps(a3), vb), vd, inv);
            }
            Store32(o + x, Pack32(q0, q1, q2, q3), stream);
        }
    }
    VertScalar(rows, w, n, bias, divisor, o, x, elements);
    // Streaming stores are weakly ordered. The fence makes them visible before later stores, such
    // as a flag that tells another thread the row is finished.
    if (stream) _mm_sfence();
}

} // namespace

// The plan must have been made from these lists with 3 or 4 channels. A single-channel plan has a
// different packing and belongs to RSSimdHorzRow8Gray. The output row needs spare bytes at its
// end, as the stores can reach past the last pixel.
void RSSimdHorzRow8(const uint8_t* s0, uint8_t* o0, const uint8_t* s1, uint8_t* o1, const TRSContributors& hz,
    const TRSSimdHorzPlan& plan, const uint8_t* prefetch)
{
    if (plan.Channels == 3)
        HorzAvx2<3>(s0, o0, s1, o1, hz, plan, prefetch);
    else
        HorzAvx2<4>(s0, o0, s1, o1, hz, plan, prefetch);
}

void RSSimdVertRow8(const uint8_t* const* rows, const int32_t* w, int32_t n, float bias, float divisor, uint8_t* o,
    int64_t elements, bool stream)
{
    VertAvx2(rows, w, n, bias, divisor, o, elements, stream);
}

namespace {

// Computes d + ((s - d) * w >> 8) for 16 bytes. The product can reach 65025 in size and does not
// fit a word, so its low and high halves are formed separately and bits 8 to 23 joined. That
// rounds down for negative differences too: s = 0, d = 255, w = 255 gives -65025 >> 8 = -255 and
// the result 0.
__attribute__((target("avx2,fma"))) inline __m128i Blend16(__m128i s, __m128i d, __m128i w)
{
    const __m128i z = _mm_setzero_si128();
    auto half = [&](__m128i sv, __m128i dv, __m128i wv) {
        const __m128i diff = _mm_sub_epi16(sv, dv);
        const __m128i lo = _mm_mullo_epi16(diff, wv), hi = _mm_mulhi_epi16(diff, wv);
        return _mm_add_epi16(dv, _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8)));
    };
    const __m128i rl = half(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(w, z));
    const __m128i rh = half(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(w, z));
    return _mm_packus_epi16(rl, rh);
}

__attribute__((target("avx2,fma"))) void BlendRow24Avx2(uint8_t* d, const uint8_t* s, const uint8_t* w, int32_t n)
{
    // The three masks spread 16 weights over 48 bytes, three times each. Pixels cross the 16-byte
    // blocks, so weight 5 is used once at the end of m0 and twice at the start of m1.
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + x));
        const __m128i e[3] = {_mm_shuffle_epi8(wv, m0), _mm_shuffle_epi8(wv, m1), _mm_shuffle_epi8(wv, m2)};
        for (int k = 0; k < 3; ++k) {
            uint8_t* dp = d + 3 * int64_t(x) + 16 * k;
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * int64_t(x) + 16 * k));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), Blend16(sv, dv, e[k]));
        }
    }
    // The remaining pixels use the same formula; the shift of a negative product rounds down just
    // as in Blend16, so a pixel's result does not depend on which loop handled it.
    for (; x < n; ++x)
        for (int c = 0; c < 3; ++c) {
            const int32_t dv = d[3 * x + c];
            d[3 * x + c] = uint8_t(dv + ((int32_t(w[x]) * (int32_t(s[3 * x + c]) - dv)) >> 8));
        }
}

} // namespace

namespace {

// Copies n pixels of 3 bytes from the byte offsets in off. The offsets must not decrease, because
// the loop tests just the last of each eight against srcBytes. next may be null.
__attribute__((target("avx2,fma"))) void NearestRow24Avx2(
    const uint8_t* s, uint8_t* d, const int32_t* off, int32_t n, int64_t srcBytes, const uint8_t* next)
{
    // Eight pixels a step: each read as 4 bytes into a lane of its own, the
    // fourth bytes squeezed out, 24 bytes stored as two 16-byte writes of which
    // the second one's last 4 bytes are rewritten by the next step. The
    // processor's gather instruction is slower than these single loads.
    const __m256i squeeze = _mm256_setr_epi8(
        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    auto at = [s](int32_t o) {
        int32_t v;
        std::memcpy(&v, s + o, 4);
        return v;
    };
    // The second write of a step covers bytes 3x + 12 to 3x + 27, so 3n must be at least 3x + 28,
    // which means n >= x + 10. The other pixels are copied with exactly 3 bytes read and written.
    int32_t x = 0;
    // the last 4-byte read ends inside the source, the last write inside 3n bytes
    for (; x + 10 <= n && int64_t(off[x + 7]) + 4 <= srcBytes; x += 8) {
        if (next) {
            // the same columns of the next row, whose lines the sampling touches
            // (a reduction jumps over rows, which the hardware does not foresee)
            _mm_prefetch(reinterpret_cast<const char*>(next + off[x]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(next + off[x] + 64), _MM_HINT_T0);
        }
        __m128i a = _mm_cvtsi32_si128(at(off[x]));
        a = _mm_insert_epi32(a, at(off[x + 1]), 1);
        a = _mm_insert_epi32(a, at(off[x + 2]), 2);
        a = _mm_insert_epi32(a, at(off[x + 3]), 3);
        __m128i b = _mm_cvtsi32_si128(at(off[x + 4]));
        b = _mm_insert_epi32(b, at(off[x + 5]), 1);
        b = _mm_insert_epi32(b, at(off[x + 6]), 2);
        b = _mm_insert_epi32(b, at(off[x + 7]), 3);
        const __m256i v = _mm256_shuffle_epi8(_mm256_setr_m128i(a, b), squeeze);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * int64_t(x)), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * int64_t(x) + 12), _mm256_extracti128_si256(v, 1));
    }
    for (; x < n; ++x) std::memcpy(d + 3 * int64_t(x), s + off[x], 3);
}

} // namespace

void RSSimdNearestRow24(
    const uint8_t* s, uint8_t* d, const int32_t* off, int32_t n, int64_t srcBytes, const uint8_t* next)
{
    NearestRow24Avx2(s, d, off, n, srcBytes, next);
}

// Blends s into d in place, with one weight per pixel for its three channels; weight 0 leaves the
// pixel as it is. Both routes give the same bytes, so the result does not depend on the processor.
void RSBlendRow24(uint8_t* d, const uint8_t* s, const uint8_t* w, int32_t n)
{
    if (RSSimdAvailable()) {
        BlendRow24Avx2(d, s, w, n);
        return;
    }
    for (int32_t x = 0; x < n; ++x)
        for (int c = 0; c < 3; ++c) {
            const int32_t dv = d[3 * x + c];
            d[3 * x + c] = uint8_t(dv + ((int32_t(w[x]) * (int32_t(s[3 * x + c]) - dv)) >> 8));
        }
}

namespace {

// Weighted sum of one single-channel output, without bias or division. It reads whole groups of 8
// bytes, so the caller must have checked Safe for k, and the plan must be one with Packed filled.
__attribute__((target("avx2,fma"))) inline int32_t GraySum(
    const uint8_t* s, const TRSContributors& hz, const TRSSimdHorzPlan& plan, int32_t k)
{
    const uint8_t* p = s + hz.Start[k];
    const int16_t* w = plan.Packed.data() + plan.Offset[size_t(k)];
    const int32_t groups = (hz.Count[k] + 7) >> 3;
    __m128i acc = _mm_setzero_si128();
    for (int32_t g = 0; g < groups; ++g) {
        const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * g))));
    }
    // Two horizontal additions fold the four partial sums into the lowest slot.
    acc = _mm_hadd_epi32(acc, acc);
    acc = _mm_hadd_epi32(acc, acc);
    return _mm_cvtsi128_si32(acc);
}

__attribute__((target("avx2,fma"))) void HorzGrayPairsAvx2(
    const uint8_t* s, uint8_t* o, const TRSContributors& hz, const TRSSimdHorzPlan& plan)
{
    const int32_t W = hz.Size();
    const int32_t* start = hz.Start.data();
    const int32_t* w1 = plan.PairWeights.data();
    int32_t i = 0;
    const __m256i mask = _mm256_set1_epi32(0xFF), round = _mm256_set1_epi32(2048);
    for (; i + 8 <= plan.PairsSafeEnd; i += 8) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + i));
        // Each gathered 4-byte value has a in its lowest byte and b in the next one; the upper two
        // are masked away. That width is the reason PairsSafeEnd asks for 4 bytes where two are
        // used.
        const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), idx, 1);
        const __m256i a = _mm256_and_si256(v, mask), b = _mm256_and_si256(_mm256_srli_epi32(v, 8), mask);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w1 + i));
        const __m256i r = _mm256_add_epi32(
            a, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(b, a), w), round), 12));
        const __m128i r16 = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(r16, r16));
    }
    for (; i < W; ++i) {
        const int32_t a = s[start[i]];
        // A one-tap list may stand on the last pixel of the row, so the neighbour is not read; its
        // weight is 0 and a serves as well.
        const int32_t b = hz.Count[i] > 1 ? s[start[i] + 1] : a;
        o[i] = uint8_t(a + (((b - a) * w1[i] + 2048) >> 12));
    }
}

__attribute__((target("avx2,fma"))) void HorzGrayAvx2(
    const uint8_t* s, uint8_t* o, const TRSContributors& hz, const TRSSimdHorzPlan& plan)
{
    if (plan.Pairs) {
        HorzGrayPairsAvx2(s, o, hz, plan);
        return;
    }
    const int32_t W = hz.Size();
    int32_t i = 0;
    auto sumOf = [&](int32_t k) { return GraySum(s, hz, plan, k); };
    // Exact-length fallback for output k, used for groups with an unmarked output and for the last
    // W mod 8 outputs.
    auto scalar = [&](int32_t k) {
        const int32_t* w = hz.Weights.data() + hz.Offset[k];
        float acc = 0;
        for (int32_t t = 0; t < hz.Count[k]; ++t) acc += float(w[t]) * float(s[hz.Start[k] + t]);
        const float q = std::trunc((acc + float(hz.Bias[k])) / float(hz.Divisor[k]));
        o[k] = q > 0.0f ? (q >= 255.0f ? 255 : uint8_t(q)) : 0;
    };
    for (; i + 8 <= W; i += 8) {
        bool safe = true;
        for (int t = 0; t < 8; ++t) safe = safe && plan.Safe[size_t(i + t)];
        if (!safe) {
            for (int t = 0; t < 8; ++t) scalar(i + t);
            continue;
        }
        // The lists start at unrelated positions and differ in length, so the sums are made one by
        // one; the bias, division and clamp are then done for all eight together.
        alignas(32) int32_t sums[8];
        for (int t = 0; t < 8; ++t) sums[t] = sumOf(i + t);
        const __m256i sv = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums));
        const __m256 b = _mm256_loadu_ps(plan.BiasF.data() + i);
        const __m256 d = _mm256_loadu_ps(plan.DivF.data() + i);
        const __m256 inv = _mm256_loadu_ps(plan.InvF.data() + i);
        __m256i q = TruncDivInv(_mm256_add_ps(_mm256_cvtepi32_ps(sv), b), d, inv);
        const __m128i q16 = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(q16, q16));
    }
    for (; i < W; ++i) scalar(i);
}

} // namespace

void RSSimdHorzRow8Gray(const uint8_t* s, uint8_t* o, const TRSContributors& hz, const TRSSimdHorzPlan& plan)
{
    HorzGrayAvx2(s, o, hz, plan);
}

namespace {

// Computes a + frac * (b - a) for the bytes from .. to - 1, in double precision. Halves round to
// even: with frac = 0.5, 10 and 13 give 11.5 and then 12, while 10 and 11 give 10.5 and then 10.
__attribute__((target("avx2,fma"))) void LerpAvx2(
    const uint8_t* a, const uint8_t* b, double frac, uint8_t* o, int64_t from, int64_t to)
{
    const __m256d f = _mm256_set1_pd(frac);
    int64_t e = from;
    for (; e + 8 <= to; e += 8) {
        const __m256i ai = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + e)));
        const __m256i bi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + e)));
        __m128i q[2];
        // Four doubles fill a register, so the eight elements are done in two halves and joined
        // again by the packs.
        for (int h = 0; h < 2; ++h) {
            const __m128i a4 = h ? _mm256_extracti128_si256(ai, 1) : _mm256_castsi256_si128(ai);
            const __m128i b4 = h ? _mm256_extracti128_si256(bi, 1) : _mm256_castsi256_si128(bi);
            const __m256d ad = _mm256_cvtepi32_pd(a4), bd = _mm256_cvtepi32_pd(b4);
            // a product, then a sum: the same two roundings as the scalar code (the
            // build turns off contraction into a fused multiply-add)
            __m256d v = _mm256_mul_pd(f, _mm256_sub_pd(bd, ad));
            v = _mm256_add_pd(v, ad);
            v = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            q[h] = _mm256_cvtpd_epi32(v);
        }
        const __m128i w16 = _mm_packs_epi32(q[0], q[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + e), _mm_packus_epi16(w16, w16));
    }
    // nearbyint follows the current rounding mode, so it agrees with the fixed round-to-nearest of
    // the vector loop as long as the default mode is set.
    for (; e < to; ++e) {
        const double v = std::nearbyint(frac * (double(b[e]) - double(a[e])) + double(a[e]));
        o[e] = RSTruncSat<uint8_t>(v);
    }
}

} // namespace

void RSSimdLerpRow8(const uint8_t* a, const uint8_t* b, double frac, uint8_t* o, int64_t from, int64_t to)
{
    LerpAvx2(a, b, frac, o, from, to);
}
