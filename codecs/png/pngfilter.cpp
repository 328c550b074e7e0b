// PNG row filters. Forward filters read only unfiltered bytes, so they run
// sixteen bytes at a time; undoing sub, average and Paeth depends on the pixel
// just restored, so those run a pixel at a time with the pixel's bytes side by
// side in one register.
#include "codecs/png/pngfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace rspng {

namespace {

// ------------------------------------------------------------------ scalar

int PaethPredictor(int a, int b, int c)
{
    // The distances of a, b and c from the estimate a + b - c, with the common terms cancelled.
    // For a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is the prediction.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    // Ties go to a, then b, then c. Paeth16 has to keep the same order, or rows would be restored
    // wrongly.
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

uint8_t Predict(uint8_t type, const uint8_t* raw, const uint8_t* prior, size_t i, int bpp)
{
    // Reads bpp bytes in front of both rows when i is small, whatever the type, so the buffers
    // need that room. It must hold zeros to agree with the word versions, which start from a zero
    // left pixel. The cast keeps i - bpp negative instead of wrapping.
    const int a = raw[std::ptrdiff_t(i) - bpp], b = prior[i], c = prior[std::ptrdiff_t(i) - bpp];
    switch (type) {
    case pfSub:
        return uint8_t(a);
    case pfUp:
        return uint8_t(b);
    case pfAverage:
        // The sum is an int, so the ninth bit is kept: 255 and 255 average to 255.
        return uint8_t((a + b) >> 1);
    case pfPaeth:
        return uint8_t(PaethPredictor(a, b, c));
    default:
        return 0;
    }
}

// The sum the filter choice compares: bytes read as signed, absolute values added.
uint64_t SignedSumScalar(const uint8_t* p, size_t len)
{
    uint64_t sum = 0;
    // A byte of 200 stands for -56 and adds 56, so small differences on either side of zero count
    // as small.
    for (size_t i = 0; i < len; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
    return sum;
}

void ApplyScalar(uint8_t type, const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint8_t* out)
{
    // The difference wraps modulo 256, 3 - 5 giving 254, and undoing the filter wraps back. Since
    // raw is read again for later bytes, out must not overlap it.
    for (size_t i = 0; i < len; ++i) out[i] = uint8_t(raw[i] - Predict(type, raw, prior, i, bpp));
}

// --------------------------------------------------------- bytes in a word

// Byte-wise sum and floor average of two words, without carries between bytes.
inline uint64_t AddBytes(uint64_t x, uint64_t y)
{
    // The low seven bits are added with room for their carry, then the top bits are added by
    // exclusive or. For 0xFF + 0x02 this is 0x7F + 0x02 = 0x81, and flipping the top bit gives
    // 0x01, with no carry into the next byte.
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    return ((x & low7) + (y & low7)) ^ ((x ^ y) & high);
}
inline uint64_t AverageBytes(uint64_t x, uint64_t y)
{
    // Common bits plus half the differing ones. The mask drops each byte's lowest bit so the shift
    // cannot push it into the byte below. For 5 and 8 that is 0 + (12 >> 1) = 6.
    return (x & y) + (((x ^ y) & 0xFEFEFEFEFEFEFEFEull) >> 1);
}

// A pixel of B bytes is read as W bytes, the next power of two, in one load;
// the bytes past the pixel (the next pixel's, or the padding after the row)
// are masked off.
template <int B>
constexpr int kWide = B <= 1 ? 1
    : B <= 2                 ? 2
    : B <= 4                 ? 4
                             : 8;
// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined.
template <int B>
constexpr uint64_t kPixelMask = B >= 8 ? ~0ull : (1ull << (8 * B)) - 1;

// For B of 3 or 6 this reads one or two bytes more than the pixel, so even the last pixel of a row
// needs padding after it. memcpy allows any alignment.
template <int B>
inline uint64_t LoadWide(const uint8_t* p)
{
    if constexpr (kWide<B> == 1) return *p;
    if constexpr (kWide<B> == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if constexpr (kWide<B> == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Stores the pixel's own B bytes (one or two stores), so that the next
// pixel's load does not overlap a store still in flight.
template <int B>
inline void StorePixel(uint8_t* p, uint64_t v)
{
    if constexpr (B == 1) *p = uint8_t(v);
    if constexpr (B == 2 || B == 3) {
        // The shifts expect the pixel's first byte in the lowest bits, as a little-endian load
        // puts it. Only B bytes may be written, because the next pixel in the row is still
        // filtered.
        const uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
        if constexpr (B == 3) p[2] = uint8_t(v >> 16);
    }
    if constexpr (B == 4 || B == 6) {
        const uint32_t w = uint32_t(v);
        std::memcpy(p, &w, 4);
        if constexpr (B == 6) {
            const uint16_t h = uint16_t(v >> 32);
            std::memcpy(p + 4, &h, 2);
        }
    }
    if constexpr (B == 8) std::memcpy(p, &v, 8);
}

template <int B>
void UnSub(uint8_t* row, size_t len)
{
    uint64_t a = 0; // the pixel to the left, restored
    // Steps by whole pixels, so len must be a multiple of B; otherwise the last store would run
    // past the row.
    for (size_t i = 0; i < len; i += B) {
        a = AddBytes(LoadWide<B>(row + i) & kPixelMask<B>, a);
        StorePixel<B>(row + i, a);
    }
}

template <int B>
void UnAverage(uint8_t* row, const uint8_t* prior, size_t len)
{
    // With nothing to the left, the first pixel is predicted as half the byte above: a filtered 10
    // under a 6 becomes 13.
    uint64_t a = 0;
    for (size_t i = 0; i < len; i += B) {
        const uint64_t b = LoadWide<B>(prior + i) & kPixelMask<B>;
        a = AddBytes(LoadWide<B>(row + i) & kPixelMask<B>, AverageBytes(a, b));
        StorePixel<B>(row + i, a);
    }
}

void UnUp(uint8_t* row, const uint8_t* prior, size_t len)
{
    // Each byte depends only on the one above it, so the pixel size does not matter and sixteen
    // bytes can be restored together.
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < len; ++i) row[i] = uint8_t(row[i] + prior[i]);
}

#if defined(__SSE2__)

inline __m128i Abs16(__m128i v)
{
    // SSE2 has no absolute value for 16-bit lanes, so the larger of v and -v is taken.
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The Paeth prediction of 16-bit lanes holding bytes.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    // (b - c) + (a - c) equals a + b - 2c, so pc needs no further subtraction from the inputs.
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    // The strict comparisons leave a chosen on a tie, and b ahead of c below, as in
    // PaethPredictor.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    // Each comparison gives lanes of all ones or all zeros, so and with andnot picks one of two
    // values without a branch.
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

template <int B>
inline __m128i LoadWide16(const uint8_t* p)
{
    // Bytes are widened to 16-bit lanes because the Paeth differences can be negative or exceed
    // 255.
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(LoadWide<B>(p))), _mm_setzero_si128());
}

template <int B>
void UnPaeth(uint8_t* row, const uint8_t* prior, size_t len)
{
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    // With a and c zero, the Paeth prediction of the first pixel is the byte above it.
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i < len; i += B) {
        const __m128i b = LoadWide16<B>(prior + i), x = LoadWide16<B>(row + i);
        // The sum can reach 510 and must wrap. Without the mask, the packing below would clamp it
        // to 255 instead.
        a = _mm_and_si128(_mm_add_epi16(x, Paeth16(a, b, c)), lowByte);
        StorePixel<B>(row + i, uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(a, a))));
        // The pixel above becomes the pixel above left for the next step.
        c = b;
    }
}

#else

template <int B>
void UnPaeth(uint8_t* row, const uint8_t* prior, size_t len)
{
    // Runs left to right because the byte B places back must already be restored. Both rows need B
    // zero bytes in front.
    for (size_t i = 0; i < len; ++i)
        row[i] = uint8_t(row[i] + PaethPredictor(row[std::ptrdiff_t(i) - B], prior[i], prior[std::ptrdiff_t(i) - B]));
}

#endif

template <int B>
bool UnfilterFixed(uint8_t type, uint8_t* row, const uint8_t* prior, size_t len)
{
    switch (type) {
    case pfNone:
        return true;
    case pfSub:
        UnSub<B>(row, len);
        return true;
    case pfUp:
        UnUp(row, prior, len);
        return true;
    case pfAverage:
        UnAverage<B>(row, prior, len);
        return true;
    case pfPaeth:
        UnPaeth<B>(row, prior, len);
        return true;
    default:
        // An unknown type is reported with the row untouched.
        return false;
    }
}

// ---------------------------------------------------------- forward, vector

#if defined(__SSE2__)

inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Absolute values of the bytes as signed, summed into the two 64-bit lanes.
inline __m128i SignedSum(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    // As unsigned bytes, the smaller of v and -v is the absolute value: 200 and 56 give 56. The
    // difference against zero then adds up eight bytes into each 64-bit lane, so the sums cannot
    // overflow a byte.
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline uint64_t Lanes(__m128i s)
{
    return uint64_t(_mm_cvtsi128_si64(s)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

inline __m128i PredictVector(uint8_t type, const uint8_t* raw, const uint8_t* prior, size_t i, int bpp)
{
    // Both loads happen for every type, so the bpp bytes in front of raw must be readable even for
    // the up filter.
    const __m128i a = Load(raw + i - bpp), b = Load(prior + i);
    switch (type) {
    case pfSub:
        return a;
    case pfUp:
        return b;
    case pfAverage:
        // The averaging instruction rounds up, while PNG rounds down, so one is taken off where
        // the lowest bits differ: 5 and 8 give 7, then 6.
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    // Paeth is the only type left, as Choose does not pass pfNone to a filter. The predictions are
    // bytes again, so packing the two halves loses nothing.
    default: {
        const __m128i c = Load(prior + i - bpp), zero = _mm_setzero_si128();
        const __m128i lo = Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        return _mm_packus_epi16(lo, hi);
    }
    }
}

// Applies one filter to out and returns the sum of its output.
uint64_t ApplyVector(uint8_t type, const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint8_t* out)
{
    size_t i = 0;
    __m128i sum = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16) {
        const __m128i f = _mm_sub_epi8(Load(raw + i), PredictVector(type, raw, prior, i, bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), f);
        sum = _mm_add_epi64(sum, SignedSum(f));
    }
    for (; i < len; ++i) out[i] = uint8_t(raw[i] - Predict(type, raw, prior, i, bpp));
    // The tail was filtered byte by byte and is added here. For a length of 35 the vectors cover
    // 32 bytes, and the last 3 are summed from out + 32.
    return Lanes(sum) + SignedSumScalar(out + (len & ~size_t(15)), len & 15);
}

uint64_t SignedSumVector(const uint8_t* p, size_t len)
{
    size_t i = 0;
    __m128i sum = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16) sum = _mm_add_epi64(sum, SignedSum(Load(p + i)));
    return Lanes(sum) + SignedSumScalar(p + i, len - i);
}

#endif

// Tries each filter the mask allows and keeps the one with the smallest sum. The scalar and vector
// versions share this code, so they settle ties alike. With several filters allowed, apply must
// return the sum of the bytes it wrote.
template <class Apply, class Sum>
void Choose(const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint32_t mask, uint8_t* out,
    uint8_t* scratch, Apply apply, Sum sum)
{
    mask &= kAllFilters;
    if (mask == 0) mask = 1u << pfNone;
    // One filter: no sums to compare.
    if ((mask & (mask - 1)) == 0) {
        // With a single bit set, its position is the filter type: a mask of 8 gives 3.
        const uint8_t type = uint8_t(__builtin_ctz(mask));
        out[0] = type;
        if (type == pfNone)
            std::memcpy(out + 1, raw, len);
        else
            apply(type, raw, prior, len, bpp, out + 1);
        return;
    }
    uint8_t best = pfNone;
    uint64_t bestSum = UINT64_MAX;
    const uint8_t* bestRow = raw;
    // The unfiltered row is measured where it lies and copied only if it wins.
    if (mask & (1u << pfNone)) {
        bestSum = sum(raw, len);
        bestRow = raw;
    }
    const size_t stride = len + kRowPad;
    for (uint8_t type = pfSub; type <= pfPaeth; ++type) {
        if (!(mask & (1u << type))) continue;
        // Types 1 to 4 each get their own slot, so the best row so far is still intact when it is
        // copied at the end. FilterScratchSize must match this layout.
        uint8_t* row = scratch + size_t(type - 1) * stride;
        const uint64_t s = apply(type, raw, prior, len, bpp, row);
        // On equal sums the lower type stays, with no filter ahead of the rest when it is allowed.
        if (s < bestSum) {
            bestSum = s;
            best = type;
            bestRow = row;
        }
    }
    // The type byte goes in front of the row, so out needs len + 1 bytes.
    out[0] = best;
    std::memcpy(out + 1, bestRow, len);
}

// ------------------------------------------------------------ byte order

#if defined(__SSE2__)

bool HasSsse3()
{
    // The build may assume no more than SSE2, so the processor is asked at run time, once, and the
    // answer is kept.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3");
    }();
    return has;
}

// Four pixels per step; each 16-byte store ends within the pixels' bytes.
__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    // Twelve bytes are reordered and the last four are only copied; the next step or the byte loop
    // writes them again in the right order.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t x = 0;
    // Six pixels are 18 bytes, so one step is taken and two pixels are left to the caller; five
    // are 15 bytes, too few for a step.
    for (; 3 * x + 16 <= 3 * pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

#endif

} // namespace

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    size_t x = 0;
#if defined(__SSE2__)
    if (HasSsse3()) x = SwapRedBlueSsse3(src, dst, pixels);
#endif
    for (; x < pixels; ++x) {
        // The first byte is written before src[3 * x] is read, so src and dst must not be the same
        // row.
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

size_t FilterScratchSize(size_t len)
{
    // One slot each for sub, up, average and Paeth, at the same stride Choose uses.
    return 4 * (len + kRowPad);
}

bool UnfilterRowScalar(uint8_t type, uint8_t* row, const uint8_t* prior, size_t len, int bpp)
{
    if (type > pfPaeth) return false;
    // The row is its own raw input, so the left neighbours Predict reads are already restored.
    // Type none predicts zero and changes nothing.
    for (size_t i = 0; i < len; ++i) row[i] = uint8_t(row[i] + Predict(type, row, prior, i, bpp));
    return true;
}

bool UnfilterRow(uint8_t type, uint8_t* row, const uint8_t* prior, size_t len, int bpp)
{
    // These pixel sizes have versions with B fixed at compile time; other sizes take the slower
    // byte loop with the same result.
    switch (bpp) {
    case 1:
        return UnfilterFixed<1>(type, row, prior, len);
    case 2:
        return UnfilterFixed<2>(type, row, prior, len);
    case 3:
        return UnfilterFixed<3>(type, row, prior, len);
    case 4:
        return UnfilterFixed<4>(type, row, prior, len);
    case 6:
        return UnfilterFixed<6>(type, row, prior, len);
    case 8:
        return UnfilterFixed<8>(type, row, prior, len);
    default:
        return UnfilterRowScalar(type, row, prior, len, bpp);
    }
}

void FilterRowScalar(
    const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint32_t mask, uint8_t* out, uint8_t* scratch)
{
    Choose(
        raw, prior, len, bpp, mask, out, scratch,
        [](uint8_t type, const uint8_t* r, const uint8_t* p, size_t n, int b, uint8_t* o) {
            ApplyScalar(type, r, p, n, b, o);
            return SignedSumScalar(o, n);
        },
        SignedSumScalar);
}

void FilterRow(
    const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint32_t mask, uint8_t* out, uint8_t* scratch)
{
#if defined(__SSE2__)
    // ApplyVector sums its output while filtering, which saves the second pass the scalar version
    // makes.
    Choose(raw, prior, len, bpp, mask, out, scratch, ApplyVector, SignedSumVector);
#else
    FilterRowScalar(raw, prior, len, bpp, mask, out, scratch);
#endif
}

} // namespace rspng
