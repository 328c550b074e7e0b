// The TIFF reader's pixel conversion: which target format a page gets, and
// how its decoded samples become the target's pixels and the alpha mask.
#include "codecs/tiff/tiffpage.h"

#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace {

// RGB bytes to BGR, four pixels a step with one byte shuffle; count pixels.
// Loads and stores reach 16 bytes, so the last six pixels are left to the caller.
__attribute__((target("ssse3"))) int32_t SwapRB16(uint8_t* d, const uint8_t* s, int32_t count)
{
    // Swaps bytes 0 and 2 of four pixels and passes bytes 12 to 15 through unswapped. Those four
    // bytes belong to the following pixels, which the next step or the caller's loop writes again
    // in the right order.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    int32_t i = 0;
    // Sixteen bytes span five pixels and a third, hence the test for six. With count 10 the loop
    // runs at 0 and 4 and returns 8; with count below 6 it returns 0.
    for (; i + 6 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(i) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(i) * 3), _mm_shuffle_epi8(v, order));
    }
    return i;
}

bool HasSSSE3()
{
    // The processor is asked once, on the first call; later calls only read the stored answer.
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return ok;
}

// Gray and colour samples of fewer than 8 bits to bytes: 4-bit values times
// 17, 2-bit times 85, 7-bit times 2, the others to the nearest of 0..255.
uint8_t ScaleSample(uint32_t v, uint32_t bits)
{
    switch (bits) {
    case 2:
        return uint8_t(v * 85);
    case 4:
        return uint8_t(v * 17);
    case 7:
        return uint8_t(v * 2);
    case 8:
        return uint8_t(v);
    default:
        // For example, a 3-bit 5 gives 5 * 255 / 7 = 182.1, so 182.
        return RSRoundSat<uint8_t>(double(v) * 255.0 / double((1u << bits) - 1));
    }
}

// Copied with memcpy because a sample may start at an odd address. The bytes are taken in the
// machine's own order, so rows must reach PutRow already swapped if the file's order differs.
uint16_t Word(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

float Float(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// A float RGB sample through a 1 / 2.2 gamma to 0..max.
template <class T>
T GammaSample(float v, double max)
{
    // Negative samples become 0 before the power, and results above max are cut to it. With max
    // 255, a sample of 0.5 gives 0.73 * 255, so 186.
    const double g = std::pow(std::max(double(v), 0.0), 0.4547) * max;
    return RSRoundSat<T>(std::min(g, max));
}

// The clamp after floating-point prediction: infinite and NaN values become
// 1, values above 1 become 1 and values not at least 0 become 0.
float ClampPredicted(float v)
{
    // This test comes first, so negative infinity also becomes 1 and not 0.
    if (!std::isfinite(v) || v > 1.0f) return 1.0f;
    return v >= 0.0f ? v : 0.0f;
}

} // namespace

// Turns the page's tags into one conversion rule, a target format and the position of the alpha
// sample; false means the page has no rule. The order of the tests matters, since the first match
// wins. Later code indexes samples and colours without checks and relies on the conditions tested
// here.
bool TTIFFPixels::ChooseRule(const TTIFFPage& page, bool native)
{
    const uint32_t bits = page.Bits, spp = page.Samples;
    // YCbCr counts as RGB from here on, so the decoder has to hand PutRow rows that are already
    // converted.
    const int64_t ph = page.HasYCbCrBlocks() || page.Photometric == tpYCbCr ? tpRGB : page.Photometric;
    const bool fl = page.IsFloat();
    const bool gray = ph == tpWhiteIsZero || ph == tpBlackIsZero;
    FSamples = page.Photometric == tpYCbCr ? 3 : int32_t(spp);
    FInvert = ph == tpWhiteIsZero;
    if (bits == 1 && spp == 1 && !fl) {
        // Bilevel: 1 is white unless white is zero; a palette gives its two colours.
        FRule = ph == tpPalette ? ruPalette1 : ruBilevel;
        FFormat = ph == tpPalette ? rs24RGB : rs1g;
        FInvert = ph == tpWhiteIsZero;
        return ph == tpPalette ? page.ColorMap.size() >= 2 : (gray || ph == tpRGB || ph == tpMask);
    }
    // Packed bits come one sample a pixel only; floats only as 32 bits.
    if (bits == 1 || (fl && bits != 32)) return false;
    // A palette page with three or more 8-bit samples is taken as RGB, so this test must stand
    // before the palette one.
    if ((ph == tpRGB || ph == tpPalette) && spp >= 3 && bits == 8) {
        FRule = ruRGB8;
        FFormat = rs24RGB;
        FAlphaIndex = 3;
    } else if (ph == tpRGB && spp >= 3 && bits == 16 && !fl) {
        FRule = ruRGB16;
        // rsRGB48 has no room for a fourth sample, so a native request with extra samples still
        // gets rs24RGB.
        FFormat = native && spp == 3 ? rsRGB48 : rs24RGB;
        FAlphaIndex = 3;
    } else if (ph == tpRGB && spp >= 3 && bits == 32 && fl) {
        FRule = ruRGBFloat;
        FFormat = native && spp == 3 ? rsRGB48 : rs24RGB;
        FAlphaIndex = 3;
    } else if (ph == tpRGB && spp == 1 && bits == 16 && !fl) {
        // A single 16-bit sample tagged RGB is read as three packed 5-bit fields.
        FRule = ruRGB555;
        FFormat = rs24RGB;
    } else if (ph == tpPalette && bits <= 8 && !fl) {
        // PutRow uses a sample as an index without a check, so the map must cover every value: 16
        // entries for 4 bits, 256 for 8.
        if (page.ColorMap.size() < (size_t(1) << bits)) return false;
        FRule = ruPalette;
        FFormat = native && bits == 8 ? rs8p : rs24RGB;
        FAlphaIndex = 1;
    } else if (gray && bits <= 8 && !fl) {
        FRule = ruGray8;
        FFormat = native && bits == 8 ? rs8g : rs24RGB;
        FAlphaIndex = 1;
    } else if (gray && bits == 16 && !fl) {
        FRule = ruGray16;
        FFormat = native ? rs16g : rs24RGB;
        FAlphaIndex = 1;
    } else if (gray && bits == 12 && spp == 1) {
        FRule = ruGray12;
        FFormat = native ? rs16g : rs24RGB;
    } else if (gray && bits == 32 && fl) {
        FRule = ruGrayFloat;
        FFormat = native ? rs32f : rs24RGB;
        FAlphaIndex = 1;
    } else if (ph == tpSeparated && spp >= 4 && (bits == 8 || bits == 16) && !fl) {
        FRule = bits == 8 ? ruCMYK8 : ruCMYK16;
        FFormat = native && ((bits == 8) || spp == 4) ? rsCMYK : rs24RGB;
        // A fifth sample is alpha only when the file says it is extra.
        FAlphaIndex = !page.ExtraSamples.empty() && page.ExtraSamples[0] >= 1 ? 4 : -1;
    } else if (ph == tpCIELab && spp >= 3 && bits == 8) {
        FRule = ruLab8;
        FFormat = rs24RGB;
        FAlphaIndex = 3;
    } else {
        return false;
    }
    return true;
}

// Has to succeed before PutRow or Finish is called. It keeps pointers to target and alpha without
// owning them, so both must outlive this object's use.
bool TTIFFPixels::Setup(const TTIFFPage& page, TRSBitmap& target, TRSBitmap* alpha, bool native)
{
    if (!ChooseRule(page, native)) return false;
    const uint32_t bits = page.Bits;
    FRowSamples = FSamples;
    // Bytes a sample takes in the rows given to PutRow. Samples of 2 to 7 bits arrive unpacked,
    // one to a byte, and 12-bit ones in 16-bit words; 0 marks one-bit rows, which stay packed.
    FSampleBytes = bits == 1 ? 0 : bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    // The rule names where alpha would be; a page without that sample has none. Plain RGB has
    // index 3 but only samples 0 to 2, so the index becomes -1 and the mask keeps what it held.
    if (FAlphaIndex >= FSamples) FAlphaIndex = -1;
    FAlpha = FAlphaIndex >= 0 ? alpha : nullptr;
    // Pages with this Software prefix are shifted by 4 and not 8 when 16-bit gray goes to bytes,
    // so 4095 already gives 255.
    FShift16 = page.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
    // Flipping the top bit moves signed samples to the unsigned range and keeps their order: for 8
    // bits, -128 becomes 0, -1 becomes 127 and 127 becomes 255.
    FXor = page.SampleFormat == 2 ? (bits == 16 ? 0x8000 : 0x80) : 0;
    FClamp = page.Predictor == 3 && page.IsFloat() &&
        (page.Compression == 5 || page.Compression == 8 || page.Compression == 32946);
    if (bits < 8) {
        const uint32_t max = (1u << bits) - 1;
        // Inversion is done in the sample's own range, before scaling: an inverted 4-bit 3 becomes
        // 12 and then 204. Only entries up to max are filled, so a sample must not exceed its bit
        // depth.
        for (uint32_t v = 0; v <= max; ++v) {
            const uint32_t s = FInvert ? max - v : v;
            FScale[v] = FRule == ruPalette ? uint8_t(v) : ScaleSample(s, bits);
        }
    } else if (bits == 8) {
        for (uint32_t v = 0; v < 256; ++v) FScale[v] = uint8_t((FInvert ? 255 - v : v) ^ FXor);
    }
    FMap = page.ColorMap;
    FTarget = &target;
    FOut = &target;
    // Gray floats bound for rs24RGB are first collected in FFloat, because Finish can find their
    // range only when all rows are in. The target stays unallocated until then.
    const bool viaFloat = FRule == ruGrayFloat && FFormat != rs32f;
    if (viaFloat) {
        if (!FFloat.Allocate(int32_t(page.Width), int32_t(page.Height), rs32f)) return false;
        FOut = &FFloat;
    } else if (!target.Allocate(int32_t(page.Width), int32_t(page.Height), FFormat)) {
        return false;
    }
    if (FFormat == rs8p) {
        TRSArrayOfTRGB pal(256);
        std::copy(FMap.begin(), FMap.begin() + std::min<size_t>(FMap.size(), 256), pal.begin());
        target.SetPalette(pal);
    }
    return true;
}

// Tells whether the bitmaps PutRow writes to are held neither in a file nor virtually. It asks
// FOut, which may be FFloat and not the target, so it is meaningful only after Setup. A missing
// mask does not count against sharing.
bool TTIFFPixels::RowsShareable() const
{
    auto shareable = [](const TRSBitmap* b) { return !b || (b->Location() != rsFile && !b->IsVirtual()); };
    return shareable(FOut) && shareable(FAlpha);
}

// Takes sample number index of each pixel as the mask's byte. PutRow has already clipped count to
// FOut, so the mask must be at least as large as that bitmap.
void TTIFFPixels::PutAlpha(int32_t y, int32_t x, int32_t count, const uint8_t* s, int32_t index, int32_t shift)
{
    uint8_t* a = FAlpha->ScanLine(y) + x;
    const int32_t step = FSamples;
    if (FSampleBytes == 1) {
        for (int32_t i = 0; i < count; ++i) a[i] = s[size_t(i) * step + index];
    } else if (FSampleBytes == 2) {
        for (int32_t i = 0; i < count; ++i) a[i] = uint8_t(Word(s + (size_t(i) * step + index) * 2) >> shift);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            const float v = Float(s + (size_t(i) * step + index) * 4);
            // Float alpha is linear, without the gamma of the colour samples: 0.2 gives 51.
            a[i] = RSRoundSat<uint8_t>(std::clamp(double(v), 0.0, 1.0) * 255.0);
        }
    }
}

void TTIFFPixels::PutGray8(uint8_t* row, int32_t x, int32_t count, const uint8_t* s)
{
    const int32_t step = FSamples;
    if (FFormat == rs8g) {
        uint8_t* d = row + x;
        // FScale already holds inversion, the signed shift and scaling, so one lookup does it all.
        // Samples after the first in a pixel are stepped over.
        for (int32_t i = 0; i < count; ++i) d[i] = FScale[s[size_t(i) * step]];
        return;
    }
    uint8_t* d = row + size_t(x) * 3;
    for (int32_t i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = FScale[s[size_t(i) * step]];
}

void TTIFFPixels::PutRGB8(uint8_t* d, int32_t count, const uint8_t* s)
{
    const int32_t step = FSamples;
    if (step == 3) {
        // The shuffle may do nothing or stop short; the plain loop finishes from done. Of 10
        // pixels it does 8, and both pointers move on 24 bytes.
        const int32_t done = HasSSSE3() ? SwapRB16(d, s, count) : 0;
        d += size_t(done) * 3, s += size_t(done) * 3;
        for (int32_t i = done; i < count; ++i, d += 3, s += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, d += 3, s += step) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
}

// 16-bit and float RGB, to rs24RGB or rsRGB48.
void TTIFFPixels::PutRGBWide(uint8_t* d, int32_t count, const uint8_t* s)
{
    const size_t step = size_t(FSamples);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = s + size_t(i) * step * size_t(FSampleBytes);
        if (FRule == ruRGB16) {
            const uint16_t r = Word(p) ^ FXor, g = Word(p + 2) ^ FXor, b = Word(p + 4) ^ FXor;
            if (FFormat == rsRGB48) {
                uint16_t* w = reinterpret_cast<uint16_t*>(d) + size_t(i) * 3;
                // rsRGB48 holds red first, unlike the blue-first bytes of rs24RGB below.
                w[0] = r, w[1] = g, w[2] = b;
            } else {
                d[size_t(i) * 3] = uint8_t(b >> 8), d[size_t(i) * 3 + 1] = uint8_t(g >> 8),
                              d[size_t(i) * 3 + 2] = uint8_t(r >> 8);
            }
            continue;
        }
        float v[3] = {Float(p), Float(p + 4), Float(p + 8)};
        if (FClamp)
            for (float& c : v) c = ClampPredicted(c);
        if (FFormat == rsRGB48) {
            uint16_t* w = reinterpret_cast<uint16_t*>(d) + size_t(i) * 3;
            for (int c = 0; c < 3; ++c) w[c] = GammaSample<uint16_t>(v[c], 65535.0);
        } else {
            // The index 2 - c puts red last, as rs24RGB needs.
            for (int c = 0; c < 3; ++c) d[size_t(i) * 3 + size_t(2 - c)] = GammaSample<uint8_t>(v[c], 255.0);
        }
    }
}

// CMYK samples hold ink amounts; rsCMYK holds 255 minus them.
void TTIFFPixels::PutCMYK(uint8_t* row, int32_t count, const uint8_t* s, std::vector<uint8_t>& scratch)
{
    const size_t step = size_t(FSamples);
    // Without a CMYK target the inverted samples are built in scratch and converted in one call.
    // The buffer belongs to the caller, so calls running at the same time need one each.
    if (FFormat != rsCMYK) scratch.resize(size_t(count) * 4);
    uint8_t* c = FFormat == rsCMYK ? row : scratch.data();
    for (int32_t i = 0; i < count; ++i) {
        for (size_t k = 0; k < 4; ++k) {
            const uint8_t v =
                FRule == ruCMYK8 ? s[size_t(i) * step + k] : uint8_t(Word(s + (size_t(i) * step + k) * 2) >> 8);
            c[size_t(i) * 4 + k] = uint8_t(255 - v);
        }
    }
    if (FFormat != rsCMYK) RSGlobalSettings().CMYKToRGBHandler()(c, row, count);
}

// Writes count pixels from s at column x of row y, in the form the rule chosen by Setup expects,
// then the same pixels' alpha.
void TTIFFPixels::PutRow(int32_t y, int32_t x, int32_t count, const uint8_t* s, std::vector<uint8_t>& scratch)
{
    // Tiles may reach past the picture's edge. Rows below it are dropped and the right side is
    // cut: 128 pixels at x 256 in a picture 300 wide leave 44.
    if (y < 0 || y >= FOut->Height() || x < 0 || x >= FOut->Width()) return;
    count = std::min(count, FOut->Width() - x);
    uint8_t* row = FOut->ScanLine(y);
    const size_t px = size_t(RSPixelFormatBitCount(FOut->PixelFormat()) / 8);
    switch (FRule) {
    case ruBilevel: {
        // From a byte boundary whole bytes are written, 2 for 10 pixels, including the unused bits
        // of the last one. Any other start goes bit by bit, to keep the neighbouring pixels in a
        // shared byte.
        if (x % 8 == 0) {
            uint8_t* d = row + x / 8;
            const int32_t n = (count + 7) / 8;
            if (FInvert)
                for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(~s[i]);
            else
                std::memcpy(d, s, size_t(n));
        } else {
            for (int32_t i = 0; i < count; ++i) {
                // The first pixel is the highest bit. Comparing with FInvert flips the bit when
                // white is zero.
                const bool bit = ((s[i / 8] >> (7 - i % 8)) & 1) != FInvert;
                const int32_t c = x + i;
                row[c / 8] = uint8_t(bit ? row[c / 8] | (0x80 >> (c % 8)) : row[c / 8] & ~(0x80 >> (c % 8)));
            }
        }
        break;
    }
    case ruPalette1: {
        uint8_t* d = row + size_t(x) * 3;
        for (int32_t i = 0; i < count; ++i, d += 3) {
            const TRGB c = FMap[(s[i / 8] >> (7 - i % 8)) & 1];
            d[0] = c.b, d[1] = c.g, d[2] = c.r;
        }
        break;
    }
    case ruPalette: {
        if (FFormat == rs8p) {
            for (int32_t i = 0; i < count; ++i) row[x + i] = s[size_t(i) * FSamples];
        } else {
            uint8_t* d = row + size_t(x) * 3;
            for (int32_t i = 0; i < count; ++i, d += 3) {
                const TRGB c = FMap[s[size_t(i) * FSamples]];
                d[0] = c.b, d[1] = c.g, d[2] = c.r;
            }
        }
        break;
    }
    case ruRGB8:
        PutRGB8(row + size_t(x) * 3, count, s);
        break;
    case ruRGB16:
    case ruRGBFloat:
        PutRGBWide(row + size_t(x) * px, count, s);
        break;
    case ruRGB555: {
        uint8_t* d = row + size_t(x) * 3;
        for (int32_t i = 0; i < count; ++i, d += 3) {
            const uint16_t w = Word(s + size_t(i) * 2);
            // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. Times 8, the largest
            // value 31 gives 248.
            d[2] = uint8_t(((w >> 10) & 31) * 8), d[1] = uint8_t(((w >> 5) & 31) * 8), d[0] = uint8_t((w & 31) * 8);
        }
        break;
    }
    case ruGray8:
        PutGray8(row, x, count, s);
        break;
    case ruGray16:
    case ruGray12: {
        const uint16_t max = FRule == ruGray12 ? 4095 : 65535;
        const int32_t shift = FRule == ruGray12 ? 4 : FShift16;
        for (int32_t i = 0; i < count; ++i) {
            uint16_t v = uint16_t(Word(s + size_t(i) * FSamples * 2) ^ (FRule == ruGray16 ? FXor : 0));
            // The cut to max comes before the inversion, as a 12-bit sample above 4095 would
            // otherwise wrap around in max - v.
            v = std::min<uint16_t>(v, max);
            if (FInvert) v = uint16_t(max - v);
            if (FFormat == rs16g) {
                reinterpret_cast<uint16_t*>(row)[x + i] = v;
            } else {
                // The limit matters when 16-bit samples are shifted by 4: 5000 gives 312, which
                // becomes 255 and does not wrap.
                const uint8_t g = uint8_t(std::min(v >> shift, 255));
                uint8_t* d = row + size_t(x + i) * 3;
                d[0] = d[1] = d[2] = g;
            }
        }
        break;
    }
    case ruGrayFloat: {
        float* d = reinterpret_cast<float*>(row) + x;
        for (int32_t i = 0; i < count; ++i) {
            float v = Float(s + size_t(i) * FSamples * 4);
            if (FClamp) v = ClampPredicted(v);
            // Inversion takes 1 as full scale; values outside 0..1 stay outside it.
            d[i] = FInvert ? 1.0f - v : v;
        }
        break;
    }
    case ruCMYK8:
    case ruCMYK16:
        PutCMYK(row + size_t(x) * px, count, s, scratch);
        break;
    case ruLab8: {
        const uint8_t* lab = s;
        // The Lab conversion takes packed triples, so any extra samples are removed first.
        if (FSamples != 3) {
            scratch.resize(size_t(count) * 3);
            for (int32_t i = 0; i < count; ++i) std::memcpy(&scratch[size_t(i) * 3], s + size_t(i) * FSamples, 3);
            lab = scratch.data();
        }
        RSLabRowToRGB(lab, reinterpret_cast<TRGB*>(row + size_t(x) * 3), count);
        break;
    }
    }
    // Alpha is read from the untouched source row, with the count already clipped. Its shift is 8
    // even where FShift16 is 4.
    if (FAlpha) PutAlpha(y, x, count, s, FAlphaIndex, 8);
}

// Call once, after the last row. Only gray floats need it: they may be stretched to 0..1, and
// FFloat is turned into the target when that is not rs32f.
bool TTIFFPixels::Finish(bool normalizeFloat)
{
    if (FRule != ruGrayFloat) return true;
    TRSBitmap& f = *FOut;
    if (normalizeFloat) {
        // The limits start reversed, so a picture without a finite value keeps hi below lo and is
        // not stretched.
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        for (int32_t y = 0; y < f.Height(); ++y) {
            const float* r = reinterpret_cast<const float*>(f.ScanLine(y));
            for (int32_t x = 0; x < f.Width(); ++x)
                if (std::isfinite(r[x])) lo = std::min(lo, r[x]), hi = std::max(hi, r[x]);
        }
        // Only a real range that leaves 0..1 is stretched.
        if (hi > lo && (lo < 0.0f || hi > 1.0f)) {
            // A range of -1 to 3 gives a scale of 0.25, so 0 becomes 0.25. The difference is taken
            // in double because that of two large floats could overflow.
            const double scale = 1.0 / (double(hi) - double(lo));
            for (int32_t y = 0; y < f.Height(); ++y) {
                float* r = reinterpret_cast<float*>(f.ScanLine(y));
                for (int32_t x = 0; x < f.Width(); ++x) r[x] = float((double(r[x]) - lo) * scale);
            }
        }
    }
    if (FOut != FTarget) {
        // Conversion happens in FFloat, so a failure leaves the target as it was.
        if (!FFloat.ConvertTo(rs24RGB)) return false;
        FFloat.MoveTo(*FTarget);
    }
    return true;
}
