// The blend operations: one pixel (RSBlendPixel) and whole rows.
#include "core/render/rsrender_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace RSRendering;

namespace {

// Callers round or truncate v themselves before the call, so each formula decides how its fraction
// is treated and this step only brings the result into a byte.
inline uint8_t ClampD(double v)
{
    return RSTruncSat<uint8_t>(v);
}

// Built once, on the first call; the language makes that initialisation safe when several
// rendering threads arrive together. Entries rise from 0 at index 0 through 64 near the middle to
// 128 at index 255, so the sum of two entries can reach 256 and the caller has to cap it.
const std::array<uint8_t, 256>& CosineTable()
{
    static const std::array<uint8_t, 256> t = [] {
        std::array<uint8_t, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[i] = Clamp255(int64_t(std::nearbyint(64.0 - 64.0 * std::cos(i * M_PI / 255.0))));
        return a;
    }();
    return t;
}

// Channel blends; s and d are 0..255, integer divisions truncate.
inline uint8_t BlendChannel(TRSRenderOperation op, int s, int d)
{
    // Cases whose result cannot leave 0..255 use a plain cast; the others clamp. Where a divisor
    // can be zero, the case tests for it first or raises it to 1, so that order must stay.
    switch (op) {
    case rsopNormal:
        return uint8_t(s);
    case rsopAdd:
        return uint8_t(std::min(255, s + d));
    case rsopDifference:
        return uint8_t(std::abs(d - s));
    case rsopDivide:
        // The quotient is not scaled back to 0..255: d = 200 over s = 3 gives 66, and s = 0 counts
        // as 1 and returns d.
        return uint8_t(std::min(255, d / std::max(s, 1)));
    case rsopMultiply:
        // The shift divides by 256, not 255, so 255 times 255 gives 254.
        return uint8_t((s * d) >> 8);
    case rsopOr:
        return uint8_t(d | s);
    case rsopAnd:
        return uint8_t(d & s);
    case rsopXor:
        return uint8_t(d ^ s);
    case rsopLighten:
        return uint8_t(std::max(d, s));
    case rsopDarken:
        return uint8_t(std::min(d, s));
    case rsopAverage:
        return uint8_t((s + d) >> 1);
    case rsopScreen:
        return ClampD(std::trunc(255.0 - double(255 - d) * double(255 - s) / 255.0));
    case rsopNegation:
        // The inner difference lies in -255..255, so the cast is exact: s = 200 and d = 100 give
        // 255 - 45 = 210.
        return uint8_t(255 - std::abs(255 - s - d));
    case rsopExclusion:
        return Clamp255(d + s - (s * d) / 128);
    case rsopOverlay:
        // The destination picks the half here, while hard light below uses the same two formulas
        // with the source picking. For s = 200, d = 100 the dark half gives 20000 >> 7 = 156; for
        // s = 100, d = 200 the light half gives 255 - 66 = 189.
        return d < 128 ? Clamp255((s * d) >> 7) : Clamp255(255 - (((255 - s) * (255 - d)) >> 7));
    case rsopHardLight:
        return s < 128 ? Clamp255((s * d) >> 7) : Clamp255(255 - (((255 - s) * (255 - d)) >> 7));
    case rsopSoftLight: {
        const double a = s / 255.0, c = d / 255.0;
        // At a = 0.5 both formulas reduce to c, so the result does not jump where the branch
        // changes.
        const double r = a >= 0.5 ? std::sqrt(c) * (2 * a - 1) + 2 * c * (1 - a) : c * c * (1 - 2 * a) + 2 * a * c;
        return ClampD(std::trunc(r * 255.0));
    }
    case rsopSoftLightAlt: {
        // Moves from the multiplied value m towards the screened value scr by d / 256. With s =
        // 100 and d = 200, m is 78, scr is 222 and the result is 78 + 112 = 190.
        const int m = d * s / 256;
        const int scr = 255 - (255 - d) * (255 - s) / 256;
        return Clamp255(m + (((scr - m) * d) >> 8));
    }
    case rsopColorDodge:
        // The test for 255 keeps the divisor above zero. With s = 128 and d = 100 the result is
        // 25600 / 127 = 201. The inverse dodge and burn below are this pair with s and d
        // exchanged.
        return s == 255 ? 255 : Clamp255(std::min(255, d * 256 / (255 - s)));
    case rsopColorBurn:
        return s == 0 ? 0 : Clamp255(std::max(0, 255 - 256 * (255 - d) / s));
    case rsopInverseColorDodge:
        return d == 255 ? 255 : Clamp255(std::min(255, s * 256 / (255 - d)));
    case rsopInverseColorBurn:
        return d == 0 ? 0 : Clamp255(std::max(0, 255 - 256 * (255 - s) / d));
    case rsopSoftDodge:
        // A sum above 255 implies d is at least 1, so this division needs no test. The next line
        // still does, because s = 255 with d = 0 gets there. Soft burn is the same with s and d
        // exchanged.
        if (s + d > 255) return Clamp255(std::max(0, 255 - 128 * (255 - s) / d));
        return s == 255 ? 255 : Clamp255(std::min(255, 128 * d / (255 - s)));
    case rsopSoftBurn:
        if (s + d > 255) return Clamp255(std::max(0, 255 - 128 * (255 - d) / s));
        return d == 255 ? 255 : Clamp255(std::min(255, 128 * s / (255 - d)));
    case rsopReflect:
        // Glow is this formula with s and d exchanged, and heat relates to freeze in the same way;
        // each guards the channel it divides by.
        return s == 255 ? 255 : Clamp255(std::min(255, d * d / (255 - s)));
    case rsopGlow:
        return d == 255 ? 255 : Clamp255(std::min(255, s * s / (255 - d)));
    case rsopFreeze:
        return s == 0 ? 0 : Clamp255(std::max(0, 255 - (255 - d) * (255 - d) / s));
    case rsopHeat:
        return d == 0 ? 0 : Clamp255(std::max(0, 255 - (255 - s) * (255 - s) / d));
    case rsopLinearBurn:
        return Clamp255(s + d - 256);
    case rsopCosineInterpolation:
        return uint8_t(std::min(255, CosineTable()[s] + CosineTable()[d]));
    case rsopStamp:
        // s = 128 leaves d as it is; each step of s away from that moves the result by two.
        return Clamp255(d + 2 * s - 256);
    default:
        return uint8_t(s);
    }
}

// Components run from 0 to 1; h is a fraction of a full turn, not degrees.
struct HSL {
    double h, s, l;
};

HSL ToHSL(TRGB c)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    HSL o{0, 0, (mx + mn) / 2};
    const double d = mx - mn;
    // Gray has no hue, so h and s stay 0. Leaving here also keeps d and both saturation
    // denominators below from being zero.
    if (d <= 0) return o;
    o.s = o.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // The largest channel selects the part of the colour circle, and adding 6 keeps the hue from
    // going negative: r = 1, g = 0, b = 0.2 gives 5.8, then 0.967 after the division by 6.
    if (mx == r)
        o.h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
        o.h = (b - r) / d + 2;
    else
        o.h = (r - g) / d + 4;
    o.h /= 6;
    return o;
}

double HueToRGB(double p, double q, double t)
{
    // One wrap is enough because FromHSL passes a hue in 0..1 shifted by at most a third.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

TRGB FromHSL(HSL c)
{
    double r, g, b;
    if (c.s <= 0) {
        r = g = b = c.l;
    } else {
        const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
        const double p = 2 * c.l - q;
        r = HueToRGB(p, q, c.h + 1.0 / 3);
        g = HueToRGB(p, q, c.h);
        b = HueToRGB(p, q, c.h - 1.0 / 3);
    }
    // TRGB is initialised in the order blue, green, red, here and throughout the file.
    return TRGB{ClampD(std::nearbyint(b * 255)), ClampD(std::nearbyint(g * 255)), ClampD(std::nearbyint(r * 255))};
}

inline double TruncClamp(double v)
{
    return v <= 0 ? 0 : v >= 255 ? 255 : std::trunc(v);
}

} // namespace

// Operations that need the whole pixel or its row are handled here; the default case sends the
// rest through BlendChannel, channel by channel. Only the even and odd row operations use y.
TRGB RSBlendPixel(TRSRenderOperation op, TRGB s, TRGB d, int32_t y)
{
    switch (op) {
    case rsopRedChannel:
        return TRGB{d.b, d.g, s.r};
    case rsopGreenChannel:
        return TRGB{d.b, s.g, d.r};
    case rsopBlueChannel:
        return TRGB{s.b, d.g, d.r};
    // This and the next three cases start from the destination's HSL and replace parts of it with
    // the source's. A gray source brings hue 0, which turns a coloured destination red here.
    case rsopHue: {
        HSL a = ToHSL(s), b = ToHSL(d);
        b.h = a.h;
        return FromHSL(b);
    }
    case rsopSaturation: {
        HSL a = ToHSL(s), b = ToHSL(d);
        b.s = a.s;
        return FromHSL(b);
    }
    case rsopColor: {
        HSL a = ToHSL(s), b = ToHSL(d);
        b.h = a.h;
        b.s = a.s;
        return FromHSL(b);
    }
    case rsopLuminosity: {
        HSL a = ToHSL(s), b = ToHSL(d);
        b.l = a.l;
        return FromHSL(b);
    }
    case rsopGrayAnaglyph: {
        const uint8_t gs = RSGray(s), gd = RSGray(d);
        return TRGB{gs, gs, gd};
    }
    case rsopCopy:
        return s;
    case rsopDuboisAnaglyph: {
        // The six weights of each output channel add up to about 1, so equal grays in s and d come
        // through unchanged. Some weights are negative, so sums can leave 0..255 and are clamped
        // at the end.
        const double r =
            0.4561 * d.r + 0.500484 * d.g + 0.176381 * d.b - 0.0434706 * s.r - 0.0879388 * s.g - 0.00155529 * s.b;
        const double g =
            -0.0400822 * d.r - 0.0378246 * d.g - 0.0157589 * d.b + 0.378476 * s.r + 0.73364 * s.g - 0.0184503 * s.b;
        const double b =
            -0.0152161 * d.r - 0.0205971 * d.g - 0.00546856 * d.b - 0.0721527 * s.r - 0.112961 * s.g + 1.2264 * s.b;
        return TRGB{ClampD(std::nearbyint(b)), ClampD(std::nearbyint(g)), ClampD(std::nearbyint(r))};
    }
    case rsopEvenRows:
        return (y % 2 == 0) ? s : d;
    case rsopOddRows:
        return (y % 2 != 0) ? s : d;
    case rsopLuma: {
        // Brightness comes from the source and both colour differences from the destination. All
        // three are cut to whole numbers in 0..255 before the conversion back, so fractions do not
        // carry over.
        const double ys = TruncClamp(0.299 * s.r + 0.587 * s.g + 0.114 * s.b);
        const double cb = TruncClamp(-0.16874 * d.r - 0.33126 * d.g + 0.5 * d.b + 128);
        const double cr = TruncClamp(0.5 * d.r - 0.41869 * d.g - 0.08131 * d.b + 128);
        const double r = ys + 1.402 * (cr - 128);
        const double g = ys - 0.344136 * (cb - 128) - 0.714136 * (cr - 128);
        const double b = ys + 1.772 * (cb - 128);
        return TRGB{uint8_t(TruncClamp(b)), uint8_t(TruncClamp(g)), uint8_t(TruncClamp(r))};
    }
    default:
        if (int(op) >= RSRenderOperationCount) return s;
        return TRGB{BlendChannel(op, s.b, d.b), BlendChannel(op, s.g, d.g), BlendChannel(op, s.r, d.r)};
    }
}

namespace {

// The operation is a template argument, so the switch in BlendChannel can be settled at compile
// time instead of for each channel of each pixel.
template <TRSRenderOperation OP>
void BlendChannels(TRGB* s, const TRGB* d, int32_t n)
{
    for (int32_t x = 0; x < n; ++x) {
        s[x].b = BlendChannel(OP, s[x].b, d[x].b);
        s[x].g = BlendChannel(OP, s[x].g, d[x].g);
        s[x].r = BlendChannel(OP, s[x].r, d[x].r);
    }
}

} // namespace

void RSRendering::BlendRow(TRSRenderOperation op, TRGB* s, const TRGB* d, int32_t n, int32_t y)
{
// The macro ends in a bare return that takes its semicolon from the place of use, so no case runs
// into the next.
#define RS_CH(o)                                                                                                       \
    case o:                                                                                                            \
        BlendChannels<o>(s, d, n);                                                                                     \
        return
    switch (op) {
    case rsopNormal:
        return;
        RS_CH(rsopAdd);
        RS_CH(rsopDifference);
        RS_CH(rsopDivide);
        RS_CH(rsopMultiply);
        RS_CH(rsopOr);
        RS_CH(rsopAnd);
        RS_CH(rsopXor);
        RS_CH(rsopLighten);
        RS_CH(rsopDarken);
        RS_CH(rsopAverage);
        RS_CH(rsopScreen);
        RS_CH(rsopNegation);
        RS_CH(rsopExclusion);
        RS_CH(rsopOverlay);
        RS_CH(rsopHardLight);
        RS_CH(rsopSoftLight);
        RS_CH(rsopSoftLightAlt);
        RS_CH(rsopColorDodge);
        RS_CH(rsopColorBurn);
        RS_CH(rsopInverseColorDodge);
        RS_CH(rsopInverseColorBurn);
        RS_CH(rsopSoftDodge);
        RS_CH(rsopSoftBurn);
        RS_CH(rsopReflect);
        RS_CH(rsopGlow);
        RS_CH(rsopFreeze);
        RS_CH(rsopHeat);
        RS_CH(rsopLinearBurn);
        RS_CH(rsopCosineInterpolation);
        RS_CH(rsopStamp);
    case rsopEvenRows:
        // s already holds the source, so only the rows that keep the destination need copying. The
        // length relies on TRGB being three packed bytes.
        if (y % 2 != 0) std::memcpy(s, d, size_t(n) * 3);
        return;
    case rsopOddRows:
        if (y % 2 == 0) std::memcpy(s, d, size_t(n) * 3);
        return;
    default:
        // Takes the whole-pixel operations. A channel operation added to BlendChannel but not
        // listed above would also work through here, with a switch per pixel.
        for (int32_t x = 0; x < n; ++x) s[x] = RSBlendPixel(op, s[x], d[x], y);
        return;
    }
#undef RS_CH
}
