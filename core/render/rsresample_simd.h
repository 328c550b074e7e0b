// Vector kernels of the resampler (AVX2, chosen at run time). They give the
// same bytes as the scalar code: all sums are exact integers.
#pragma once

#include "core/render/rsresample.h"

#include <cstdint>
#include <vector>

// True when the processor has AVX2 and FMA.
bool RSSimdAvailable();

// Weights of a horizontal pass packed for the vector kernel.
struct TRSSimdHorzPlan {
    int Channels = 0;
    std::vector<int16_t> Packed; // per list: ceil(count / 4) groups of 16 words
    std::vector<int32_t> Offset; // first word of each list in Packed
    std::vector<uint8_t> Safe; // the list's 16-byte reads stay inside the source row
    std::vector<uint8_t> Shift; // the divisor is 4096
    std::vector<float> BiasF, DivF, InvF;
    bool Pairs = false; // every list: at most 2 taps, divisor 4096
    std::vector<int32_t> PairWeights; // (w1 << 16) | w0 per list; w1 alone for one channel
    int32_t PairsSafeEnd = 0; // one channel: lists before it may read 4 bytes
    // 3 or 4 channels, every pair's weights summing to 4096: per two outputs
    // eight words, 8 w1 for each channel of the first output, then of the
    // second (zero-filled); lists below PairsVecEnd read 8 bytes safely.
    std::vector<int16_t> PairWords;
    int32_t PairsVecEnd = 0;
};
TRSSimdHorzPlan RSSimdPlanHorz(const TRSContributors& hz, int channels, int32_t srcWidth);

// One row of 8-bit single-channel samples (8 taps per group in the plan of
// channels 1).
void RSSimdHorzRow8Gray(const uint8_t* s, uint8_t* o, const TRSContributors& hz, const TRSSimdHorzPlan& plan);

// One or two (s1 not null) source rows of 8-bit samples with 3 or 4 channels
// through the horizontal lists.
// prefetch (may be null): the source row read next, fetched meanwhile.
void RSSimdHorzRow8(const uint8_t* s0, uint8_t* o0, const uint8_t* s1, uint8_t* o1, const TRSContributors& hz,
    const TRSSimdHorzPlan& plan, const uint8_t* prefetch = nullptr);
// One output row: sum of w[k] * rows[k][e] over k (null rows skipped), then
// clamp(Trunc((sum + bias) / divisor)). Rows may be read up to 32 bytes past
// elements. stream: the output bypasses the caches (large destinations).
void RSSimdVertRow8(const uint8_t* const* rows, const int32_t* w, int32_t n, float bias, float divisor, uint8_t* o,
    int64_t elements, bool stream = false);

// Nearest-neighbour row of 3-byte pixels: d[3x .. 3x + 2] = s[off[x] .. off[x] + 2]
// for x < n. Bytes of s up to srcBytes may be read; d gets exactly 3n bytes.
// next (may be null): the source row read next, fetched meanwhile.
void RSSimdNearestRow24(
    const uint8_t* s, uint8_t* d, const int32_t* off, int32_t n, int64_t srcBytes, const uint8_t* next = nullptr);

// d[3x + c] += (w[x] * (s[3x + c] - d[3x + c])) >> 8 (arithmetic shift) for n pixels.
void RSBlendRow24(uint8_t* d, const uint8_t* s, const uint8_t* w, int32_t n);

// Elements [from, to): o[e] = round(frac (b[e] - a[e]) + a[e]) in double
// arithmetic (a product, then a sum; ties to even), as the fast-linear filter
// computes it.
void RSSimdLerpRow8(const uint8_t* a, const uint8_t* b, double frac, uint8_t* o, int64_t from, int64_t to);
