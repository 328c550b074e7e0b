#include "core/render/rsrender.h"

#include "core/base/rsnumeric.h"
#include "core/render/rsresample.h"
#include "core/render/rsbitmapresample.h"
#include "core/render/rsresample_simd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if __has_include("core/pixels/rsmask.h")
#include "core/pixels/rsmask.h"
#define RS_HAVE_MASK 1
#else
#define RS_HAVE_MASK 0
#endif

namespace {

inline uint8_t Clamp255(int64_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
inline uint8_t ClampD(double v)
{
    return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
}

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
    switch (op) {
    case rsopNormal:
        return uint8_t(s);
    case rsopAdd:
        return uint8_t(std::min(255, s + d));
    case rsopDifference:
        return uint8_t(std::abs(d - s));
    case rsopDivide:
        return uint8_t(std::min(255, d / std::max(s, 1)));
    case rsopMultiply:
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
        return uint8_t(255 - std::abs(255 - s - d));
    case rsopExclusion:
        return Clamp255(d + s - (s * d) / 128);
    case rsopOverlay:
        return d < 128 ? Clamp255((s * d) >> 7) : Clamp255(255 - (((255 - s) * (255 - d)) >> 7));
    case rsopHardLight:
        return s < 128 ? Clamp255((s * d) >> 7) : Clamp255(255 - (((255 - s) * (255 - d)) >> 7));
    case rsopSoftLight: {
        const double a = s / 255.0, c = d / 255.0;
        const double r = a >= 0.5 ? std::sqrt(c) * (2 * a - 1) + 2 * c * (1 - a) : c * c * (1 - 2 * a) + 2 * a * c;
        return ClampD(std::trunc(r * 255.0));
    }
    case rsopSoftLightAlt: {
        const int m = d * s / 256;
        const int scr = 255 - (255 - d) * (255 - s) / 256;
        return Clamp255(m + (((scr - m) * d) >> 8));
    }
    case rsopColorDodge:
        return s == 255 ? 255 : Clamp255(std::min(255, d * 256 / (255 - s)));
    case rsopColorBurn:
        return s == 0 ? 0 : Clamp255(std::max(0, 255 - 256 * (255 - d) / s));
    case rsopInverseColorDodge:
        return d == 255 ? 255 : Clamp255(std::min(255, s * 256 / (255 - d)));
    case rsopInverseColorBurn:
        return d == 0 ? 0 : Clamp255(std::max(0, 255 - 256 * (255 - s) / d));
    case rsopSoftDodge:
        if (s + d > 255) return Clamp255(std::max(0, 255 - 128 * (255 - s) / d));
        return s == 255 ? 255 : Clamp255(std::min(255, 128 * d / (255 - s)));
    case rsopSoftBurn:
        if (s + d > 255) return Clamp255(std::max(0, 255 - 128 * (255 - d) / s));
        return d == 255 ? 255 : Clamp255(std::min(255, 128 * s / (255 - d)));
    case rsopReflect:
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
        return Clamp255(d + 2 * s - 256);
    default:
        return uint8_t(s);
    }
}

struct HSL {
    double h, s, l;
};

HSL ToHSL(TRGB c)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    HSL o{0, 0, (mx + mn) / 2};
    const double d = mx - mn;
    if (d <= 0) return o;
    o.s = o.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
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
    return TRGB{ClampD(std::nearbyint(b * 255)), ClampD(std::nearbyint(g * 255)), ClampD(std::nearbyint(r * 255))};
}

inline double TruncClamp(double v)
{
    return v <= 0 ? 0 : v >= 255 ? 255 : std::trunc(v);
}

} // namespace

TRGB RSBlendPixel(TRSRenderOperation op, TRGB s, TRGB d, int32_t y)
{
    switch (op) {
    case rsopRedChannel:
        return TRGB{d.b, d.g, s.r};
    case rsopGreenChannel:
        return TRGB{d.b, s.g, d.r};
    case rsopBlueChannel:
        return TRGB{s.b, d.g, d.r};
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

// ---------------------------------------------------------------------------

namespace {

// What the row renderers read from a source.
struct RenderSource {
    TRSPixels px;
    TRSPixels alpha; // empty when no alpha is used
    const TRGB* palette = nullptr; // 256 entries (paletteCopy when the bitmap has fewer)
    std::array<TRGB, 256> paletteCopy{};
    // display adjustments
    bool adjust = false; // contrast and offsets
    int64_t contrastA = 65536;
    int32_t offset[3] = {0, 0, 0}; // red, green, blue
    bool window = false;
    double vmin = 0, vmax = 0;
    const TRSArrayOfTRGB* colorMap = nullptr;
#if RS_HAVE_MASK
    const TRSMask* mask = nullptr;
#endif
    // renderer source coordinates -> mask coordinates: m = base + Trunc(v * k)
    double maskKx = 1, maskKy = 1;
    int32_t maskX = 0, maskY = 0;
};

int64_t ContrastFactor(int32_t contrast)
{
    if (contrast < 0) return int64_t((1.0 - std::sqrt(double(-int64_t(contrast))) / 10.0) * 65536.0);
    return int64_t((double(contrast) / 10.0 + 1.0) * 65536.0);
}

inline uint8_t Contrast8(int64_t A, int c, int off)
{
    return Clamp255(A * (int64_t(c) + off - 128) / 65536 + 128);
}

// Fetches the colours of count pixels of source row y at the mapped columns.
void FetchRow(
    const RenderSource& rs, int32_t y, const int32_t* cols, int32_t count, TRGB* out, std::vector<uint8_t>& scratch)
{
    const uint8_t* row = rs.px.Row(y);
    const bool win = rs.window;
    switch (rs.px.Format) {
    case rs24RGB:
        for (int32_t x = 0; x < count; ++x) std::memcpy(&out[x], row + 3 * int64_t(cols[x]), 3);
        break;
    case rs32RGB:
        for (int32_t x = 0; x < count; ++x) std::memcpy(&out[x], row + 4 * int64_t(cols[x]), 3);
        break;
    case rs1g:
        for (int32_t x = 0; x < count; ++x) {
            const int32_t c = cols[x];
            const uint8_t v = ((row[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0;
            out[x] = TRGB{v, v, v};
        }
        break;
    case rs8g:
        for (int32_t x = 0; x < count; ++x) {
            uint8_t v = row[cols[x]];
            if (win) v = RSWindowValue(v, rs.vmin, rs.vmax);
            out[x] = TRGB{v, v, v};
        }
        break;
    case rs8p:
        for (int32_t x = 0; x < count; ++x) out[x] = rs.palette[row[cols[x]]];
        break;
    case rs16g:
        for (int32_t x = 0; x < count; ++x) {
            uint16_t w;
            std::memcpy(&w, row + 2 * int64_t(cols[x]), 2);
            const uint8_t v = win ? RSWindowValue(w, rs.vmin, rs.vmax) : uint8_t(w >> 8);
            out[x] = TRGB{v, v, v};
        }
        break;
    case rs32f:
        for (int32_t x = 0; x < count; ++x) {
            float f;
            std::memcpy(&f, row + 4 * int64_t(cols[x]), 4);
            const uint8_t v = win ? RSWindowValue(f, rs.vmin, rs.vmax) : RSFloatToByte(f);
            out[x] = TRGB{v, v, v};
        }
        break;
    case rsCMYK:
        scratch.resize(size_t(count) * 4);
        for (int32_t x = 0; x < count; ++x) std::memcpy(&scratch[size_t(x) * 4], row + 4 * int64_t(cols[x]), 4);
        RSCMYKRowToRGB(scratch.data(), out, count);
        break;
    case rsCIELab:
        for (int32_t x = 0; x < count; ++x) out[x] = RSLabToRGB(row + 3 * int64_t(cols[x]));
        break;
    case rsRGB48:
        for (int32_t x = 0; x < count; ++x) {
            uint16_t c[3];
            std::memcpy(c, row + 6 * int64_t(cols[x]), 6);
            if (rs.adjust) {
                // contrast and offsets on 16-bit values around 32768, then the high byte
                for (int k = 0; k < 3; ++k) {
                    const int64_t v =
                        rs.contrastA * (int64_t(c[k]) + int64_t(rs.offset[k]) * 257 - 32768) / 65536 + 32768;
                    c[k] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
                }
            }
            if (win)
                out[x] = TRGB{RSWindowValue(c[2], rs.vmin, rs.vmax), RSWindowValue(c[1], rs.vmin, rs.vmax),
                    RSWindowValue(c[0], rs.vmin, rs.vmax)};
            else
                out[x] = TRGB{uint8_t(c[2] >> 8), uint8_t(c[1] >> 8), uint8_t(c[0] >> 8)};
        }
        break;
    default:
        std::fill(out, out + count, TRGB{});
        break;
    }
}

// Contrast, offsets and window of the 24-bit renderers.
void AdjustRow(const RenderSource& rs, TRGB* p, int32_t count)
{
    if (rs.adjust && rs.px.Format != rsRGB48) {
        const int64_t A = rs.contrastA;
        for (int32_t x = 0; x < count; ++x) {
            p[x].r = Contrast8(A, p[x].r, rs.offset[0]);
            p[x].g = Contrast8(A, p[x].g, rs.offset[1]);
            p[x].b = Contrast8(A, p[x].b, rs.offset[2]);
        }
    }
    if (rs.window && (rs.px.Format == rs24RGB || rs.px.Format == rs32RGB)) {
        for (int32_t x = 0; x < count; ++x) {
            p[x].r = RSWindowValue(p[x].r, rs.vmin, rs.vmax);
            p[x].g = RSWindowValue(p[x].g, rs.vmin, rs.vmax);
            p[x].b = RSWindowValue(p[x].b, rs.vmin, rs.vmax);
        }
    }
}

template <TRSRenderOperation OP>
void BlendChannels(TRGB* s, const TRGB* d, int32_t n)
{
    for (int32_t x = 0; x < n; ++x) {
        s[x].b = BlendChannel(OP, s[x].b, d[x].b);
        s[x].g = BlendChannel(OP, s[x].g, d[x].g);
        s[x].r = BlendChannel(OP, s[x].r, d[x].r);
    }
}

// s[x] = blend(s[x], d[x]) for the whole row, one loop per operation.
void BlendRow(TRSRenderOperation op, TRGB* s, const TRGB* d, int32_t n, int32_t y)
{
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
        if (y % 2 != 0) std::memcpy(s, d, size_t(n) * 3);
        return;
    case rsopOddRows:
        if (y % 2 == 0) std::memcpy(s, d, size_t(n) * 3);
        return;
    default:
        for (int32_t x = 0; x < n; ++x) s[x] = RSBlendPixel(op, s[x], d[x], y);
        return;
    }
#undef RS_CH
}

struct RenderJob {
    RenderSource src;
    TRSPixels dst;
    int32_t dx = 0, dy = 0, dw = 0, dh = 0;
    const int32_t* cols = nullptr;
    const int32_t* rows = nullptr;
    bool opaque = true;
    bool useAlpha = false;
    int32_t opacity = 255;
    double factor = 1.0;
    int32_t rowWeight = 255; // Trunc(opacity x factor) without alpha
    TRSRenderOperation op = rsopNormal;
    bool rowReuse = false;
};

void RenderRowRange(const RenderJob& j, int32_t firstRow, int32_t rowCount)
{
    const RenderSource& rs = j.src;
    const int32_t n = j.dw;
    std::vector<TRGB> sbuf(static_cast<size_t>(n) + 2), raw, dbuf(static_cast<size_t>(n));
    std::vector<uint8_t> scratch, wts(static_cast<size_t>(n) + 16);
    bool anyMask = false;
#if RS_HAVE_MASK
    anyMask = rs.mask && !rs.mask->IsEmpty();
    std::vector<int32_t> maskCols;
    if (anyMask) {
        maskCols.resize(size_t(n));
        for (int32_t x = 0; x < n; ++x) maskCols[size_t(x)] = rs.maskX + int32_t(j.cols[x] * rs.maskKx);
    }
#endif
    // 24-bit pixels with nothing to apply but the opacity and the alpha
    const bool plain24 = !rs.adjust && !rs.window && j.op == rsopNormal && !anyMask && rs.px.Format == rs24RGB;
    bool identity = true; // consecutive source columns: the source row is used in place
    for (int32_t x = 1; x < n && identity; ++x) identity = j.cols[x] == j.cols[0] + x;
    const bool reuseOk = j.rowReuse && j.opaque && j.op == rsopNormal && !anyMask && j.dst.Direct() &&
        !(rs.window && (rs.px.Format == rs24RGB || rs.px.Format == rs32RGB));
    const bool needD = j.op != rsopNormal;
    if (!j.opaque && !j.useAlpha) std::fill(wts.begin(), wts.end(), uint8_t(std::clamp(j.rowWeight, 0, 255)));
    const int64_t srcBytes = 3 * int64_t(rs.px.Width);

    auto gather24 = [&](const uint8_t* srow, uint8_t* out) {
        int32_t x = 0;
        for (; x + 1 < n; ++x) {
            const int64_t o = 3 * int64_t(j.cols[x]);
            if (o + 4 > srcBytes) break;
            uint32_t v;
            std::memcpy(&v, srow + o, 4);
            std::memcpy(out + 3 * int64_t(x), &v, 4); // the 4th byte is overwritten by the next pixel
        }
        for (; x < n; ++x) std::memcpy(out + 3 * int64_t(x), srow + 3 * int64_t(j.cols[x]), 3);
    };
    auto weights = [&](int32_t srcY) {
        if (!j.useAlpha) return;
        const uint8_t* arow = rs.alpha.Row(srcY);
        const int32_t op = j.opacity;
        uint8_t* w = wts.data();
        if (j.factor >= 1.0) {
            if (identity) {
                const uint8_t* a = arow + j.cols[0];
                for (int32_t x = 0; x < n; ++x) w[x] = uint8_t(std::min<int32_t>(op, a[x]));
            } else {
                for (int32_t x = 0; x < n; ++x) w[x] = uint8_t(std::min<int32_t>(op, arow[j.cols[x]]));
            }
        } else {
            for (int32_t x = 0; x < n; ++x) w[x] = uint8_t(j.factor * std::min<int32_t>(op, arow[j.cols[x]]));
        }
    };

    int32_t prevSrc = -1;
    const uint8_t* prevRow = nullptr;
    for (int32_t r = firstRow; r < firstRow + rowCount; ++r) {
        const int32_t y = j.dy + r;
        const int32_t srcY = j.rows[r];
        uint8_t* drow = j.dst.Row(y) + 3 * int64_t(j.dx);
        if (reuseOk && srcY == prevSrc && prevRow) {
            std::memcpy(drow, prevRow, size_t(n) * 3);
            continue;
        }
        TRGB* d = reinterpret_cast<TRGB*>(drow);
        if (plain24) {
            const uint8_t* srow = rs.px.Row(srcY);
            if (j.opaque) {
                if (identity)
                    std::memcpy(drow, srow + 3 * int64_t(j.cols[0]), size_t(n) * 3);
                else
                    gather24(srow, drow);
            } else {
                const uint8_t* sp;
                if (identity) {
                    sp = srow + 3 * int64_t(j.cols[0]);
                } else {
                    gather24(srow, reinterpret_cast<uint8_t*>(sbuf.data()));
                    sp = reinterpret_cast<const uint8_t*>(sbuf.data());
                }
                weights(srcY);
                RSBlendRow24(drow, sp, wts.data(), n);
            }
        } else {
            TRGB* s = sbuf.data();
            FetchRow(rs, srcY, j.cols, n, s, scratch);
            if (anyMask) raw.assign(sbuf.begin(), sbuf.begin() + n);
            AdjustRow(rs, s, n);
            if (needD) std::memcpy(dbuf.data(), d, size_t(n) * 3);
            if (j.op != rsopNormal) BlendRow(j.op, s, dbuf.data(), n, y);
#if RS_HAVE_MASK
            if (anyMask) {
                const int32_t my = rs.maskY + int32_t(srcY * rs.maskKy);
                for (int32_t x = 0; x < n; ++x)
                    if (rs.mask->GetPixel(maskCols[size_t(x)], my) == 0) s[x] = raw[size_t(x)]; // outside: raw source
            }
#endif
            if (j.opaque) {
                std::memcpy(d, s, size_t(n) * 3);
            } else {
                weights(srcY);
                RSBlendRow24(drow, reinterpret_cast<const uint8_t*>(s), wts.data(), n);
            }
        }
        if (rs.colorMap) {
            const TRSArrayOfTRGB& cm = *rs.colorMap;
            for (int32_t x = 0; x < n; ++x) d[x] = cm[RSGray(d[x])];
        }
        prevSrc = srcY;
        prevRow = drow;
    }
}

// The rows of a job, split among executors when both bitmaps allow it (rows
// addressable from several threads) and the rectangle is large enough.
void RenderRows(const RenderJob& j, const TRSResampleOptions& o)
{
    const int32_t n = (j.src.px.Direct() && (j.src.alpha.Empty() || j.src.alpha.Direct()))
        ? RSResampleExecutorCount(int64_t(j.dw) * j.dh, j.dst.Direct(), o)
        : 1;
    std::function<void(int32_t, int32_t, int32_t)> body = [&j](int32_t, int32_t first, int32_t count) {
        RenderRowRange(j, first, count);
    };
    RSRunSplit(j.dh, n, body);
}

// A view on the rectangle (x, y, w, h) of p; empty when it cannot be addressed
// that way (rs1g columns that do not start on a byte).
TRSPixels SubView(const TRSPixels& p, int32_t x, int32_t y, int32_t w, int32_t h)
{
    TRSPixels v = p;
    v.Width = w;
    v.Height = h;
    int64_t offset;
    switch (p.Format) {
    case rs1g:
        if (x % 8) return TRSPixels{};
        offset = x / 8;
        break;
    case rs8p:
    case rs8g:
        offset = x;
        break;
    case rs16g:
        offset = 2 * int64_t(x);
        break;
    case rs24RGB:
    case rsCIELab:
        offset = 3 * int64_t(x);
        break;
    case rsRGB48:
        offset = 6 * int64_t(x);
        break;
    default:
        offset = 4 * int64_t(x);
        break;
    }
    if (p.Base) {
        v.Base = p.Base + int64_t(y) * p.Stride + offset;
    } else {
        auto f = p.RowAt;
        v.RowAt = [f, y, offset](int32_t r) { return f(r + y) + offset; };
    }
    return v;
}

void FillSource(RenderSource& rs, TRSBitmap& b, int32_t op)
{
    if (b.Palette().size() >= 256) {
        rs.palette = b.Palette().data();
    } else {
        // a short palette: the missing entries are black
        std::copy(b.Palette().begin(), b.Palette().end(), rs.paletteCopy.begin());
        rs.palette = rs.paletteCopy.data();
    }
    const int32_t c = b.Contrast();
    const bool offsets =
        b.EnableChannelOffset() && (b.ChannelOffset(0) != 0 || b.ChannelOffset(1) != 0 || b.ChannelOffset(2) != 0);
    const bool adjFormat = b.PixelFormat() == rs24RGB || b.PixelFormat() == rs32RGB || b.PixelFormat() == rsRGB48;
    rs.adjust = adjFormat && (c != 0 || offsets);
    rs.contrastA = ContrastFactor(c);
    if (b.EnableChannelOffset())
        for (int k = 0; k < 3; ++k) rs.offset[k] = b.ChannelOffset(k);
    rs.window = b.ValueRangeMin() != b.ValueRangeMax();
    rs.vmin = b.ValueRangeMin();
    rs.vmax = b.ValueRangeMax();
    rs.colorMap = b.ColorMap().size() == 256 ? &b.ColorMap() : nullptr;
    (void)op;
}

bool ValidMap(const std::vector<int32_t>* m, int32_t n, int32_t limit)
{
    if (!m || int32_t(m->size()) != n) return false;
    for (int32_t v : *m)
        if (v < 0 || v >= limit) return false;
    return true;
}

} // namespace

void RSRenderToBitmap(TRSBitmap& source, TRSBitmap& destination, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
    int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t opacity, double opacityFactor, bool useAlpha,
    TRSRenderOperation op, TResampleFilter filter, bool rowReuse, const TRSRect* clip, std::vector<int32_t>* columnMap,
    std::vector<int32_t>* rowMap, bool keepMaps)
{
    if (destination.PixelFormat() != rs24RGB) throw ERSException("Dest bitmap must be rs24RGB");
    if (source.IsEmpty() || destination.IsEmpty()) return;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    const int32_t DW = destination.Width(), DH = destination.Height();
    const int32_t SW = source.Width(), SH = source.Height();
    if (dx >= DW || dy >= DH) return;
    if (!std::isfinite(opacityFactor) || opacityFactor < 0) opacityFactor = 0;
    opacity = std::clamp(opacity, 0, 255);

    // Clipping; the scale stays that of the rectangles given.
    const double kx = double(sw) / dw, ky = double(sh) / dh;
    auto clipAxis = [](int32_t& d0, int32_t& dn, int32_t& s0, int32_t& sn, int32_t dLimit, int32_t sLimit, double k) {
        if (d0 < 0) {
            const int64_t cut = -int64_t(d0);
            const int64_t scut = int64_t(std::nearbyint(cut * k));
            s0 = int32_t(s0 + scut);
            sn = int32_t(sn - scut); // the source shrinks with the destination
            dn = int32_t(dn - cut);
            d0 = 0;
        }
        if (int64_t(d0) + dn > dLimit) {
            const int64_t over = int64_t(d0) + dn - dLimit;
            dn = int32_t(dn - over);
            sn = int32_t(sn - int64_t(over * k));
        }
        if (s0 < 0) {
            const int64_t cut = -int64_t(s0);
            const int64_t dcut = int64_t(std::nearbyint(cut / k));
            d0 = int32_t(d0 + dcut);
            dn = int32_t(dn - dcut);
            sn = int32_t(sn - cut);
            s0 = 0;
        }
        if (int64_t(s0) + sn > sLimit) {
            const int64_t over = int64_t(s0) + sn - sLimit;
            sn = int32_t(sn - over);
            dn = int32_t(dn - int64_t(over / k));
        }
        d0 = std::clamp(d0, 0, dLimit);
        dn = std::clamp(dn, 0, dLimit - d0);
        s0 = std::clamp(s0, 0, sLimit);
        sn = std::clamp(sn, 0, sLimit - s0);
    };
    clipAxis(dx, dw, sx, sw, DW, SW, kx);
    clipAxis(dy, dh, sy, sh, DH, SH, ky);
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;

    const TRSAccessMode oldAccess = source.Access();
    source.SetAccess(rsaRead);
    struct Restore {
        TRSBitmap& b;
        TRSAccessMode a;
        ~Restore() { b.SetAccess(a); }
    } restore{source, oldAccess};

    TRSBitmap* alphaPlane = source.ExistingAlphaChannel();
    filter = RSPlatformFilterSubstitute(filter);
    const bool sameSize = sw == dw && sh == dh;
    const bool project = filter == rfProjectBW || filter == rfProjectWB;

    RenderJob job;
    job.dst = RSPixelsOf(destination);
    job.opacity = opacity;
    job.factor = opacityFactor;
    job.rowWeight = std::min(255, RSTruncSat(opacity * opacityFactor));
    job.op = op;
    job.rowReuse = rowReuse;

    std::vector<int32_t> cols, rows;
    // The filter path's resampled rectangle and its alpha: kept per thread, so
    // that repaints of the same size do not allocate again.
    thread_local TRSBitmap temp, tempAlpha;
    if (filter == rfNone || (sameSize && !project)) {
        job.useAlpha = useAlpha && alphaPlane && !alphaPlane->Full();
        job.src.px = RSPixelsOf(source);
        if (job.useAlpha) job.src.alpha = RSPixelsOf(*alphaPlane);
        FillSource(job.src, source, op);
#if RS_HAVE_MASK
        job.src.mask = source.Mask();
#endif
        const bool shortcut = sw == dw && sh == dh && source.PixelFormat() == rs24RGB && !source.IsVirtual() &&
            opacity == 255 && opacityFactor >= 1 && !job.useAlpha && !job.src.adjust && !job.src.window &&
            !job.src.colorMap && op == rsopNormal
#if RS_HAVE_MASK
            && !(job.src.mask && !job.src.mask->IsEmpty())
#endif
            ;
        if (shortcut) {
            // 1 : 1 without anything to apply: straight row copies
            for (int32_t r = 0; r < dh; ++r)
                std::memcpy(
                    job.dst.Row(dy + r) + 3 * int64_t(dx), job.src.px.Row(sy + r) + 3 * int64_t(sx), size_t(dw) * 3);
            destination.Changed();
            return;
        }
        // maps: the caller's when they fit, otherwise built here
        const bool colsOk = ValidMap(columnMap, dw, SW), rowsOk = ValidMap(rowMap, dh, SH);
        if (colsOk)
            cols = *columnMap;
        else {
            cols.resize(size_t(dw));
            for (int32_t x = 0; x < dw; ++x) cols[size_t(x)] = std::min(SW - 1, int32_t(x * kx + sx));
        }
        if (rowsOk)
            rows = *rowMap;
        else {
            rows.resize(size_t(dh));
            for (int32_t y = 0; y < dh; ++y) rows[size_t(y)] = std::min(SH - 1, int32_t(y * ky + sy));
        }
        if (columnMap && !colsOk) {
            if (keepMaps)
                *columnMap = cols;
            else
                columnMap->clear();
        }
        if (rowMap && !rowsOk) {
            if (keepMaps)
                *rowMap = rows;
            else
                rowMap->clear();
        }
    } else {
        // Resample the clipped source rectangle to the destination size, then draw it 1 : 1.
        TRSBitmap part;
        TRSPixels whole = RSPixelsOf(source);
        TRSPixels sub = SubView(whole, sx, sy, sw, sh);
        if (sub.Empty()) {
            TRSBitmap copy(source, sx, sy, sx + sw - 1, sy + sh - 1);
            part.Assign(copy);
            sub = RSPixelsOf(part);
        }
        TRSResampleOptions o = RSResampleOptionsFor(nullptr);
        if (clip) o.Clip = TRSRect{clip->Left - dx, clip->Top - dy, clip->Right - dx, clip->Bottom - dy};
        TRSPixelFormat tf = source.PixelFormat();
        TResampleFilter f = filter;
        TRSBitmap converted;
        if (tf == rs1g) {
            tf = project ? rs1g : rs24RGB;
        } else if (tf == rs8p || (project && tf != rs24RGB)) {
            // no channels to filter: through an rs24RGB copy of the rectangle
            TRSBitmap copy(source, sx, sy, sx + sw - 1, sy + sh - 1);
            converted.Assign(copy);
            converted.RemoveAlphaChannel();
            converted.ConvertTo(rs24RGB);
            sub = RSPixelsOf(converted);
            tf = project ? rs1g : rs24RGB;
            if (!project && (f == rfBilinear || f == rfBicubic)) f = o.DefaultFilter;
        } else if (project) {
            tf = rs1g;
        }
        const bool direct = tf == rs24RGB && source.PixelFormat() == rs24RGB && opacity > 254 && opacityFactor >= 1 &&
            !(useAlpha && alphaPlane && !alphaPlane->Full()) && op == rsopNormal && source.ColorMap().empty() &&
            source.Contrast() == 0 && !source.EnableChannelOffset() &&
            source.ValueRangeMin() == source.ValueRangeMax() && job.dst.Direct()
#if RS_HAVE_MASK
            && !(source.Mask() && !source.Mask()->IsEmpty())
#endif
            ;
        if (direct) {
            // nothing to apply afterwards: resample straight into the destination rectangle
            RSResamplePixels(sub, SubView(job.dst, dx, dy, dw, dh), f, o);
            destination.Changed();
            return;
        }
        if (!temp.Allocate(dw, dh, tf)) return;
        job.useAlpha = useAlpha && alphaPlane && !alphaPlane->Full();
        if (job.useAlpha) {
            if (!tempAlpha.Allocate(dw, dh, rs8g)) return;
            // the picture and its alpha plane are resampled side by side
            const TRSPixels asub = SubView(RSPixelsOf(*alphaPlane), sx, sy, sw, sh);
            const TResampleFilter af = (project || f == rfNone) ? rfNone : f;
            const TRSPixels tp = RSPixelsOf(temp), ta = RSPixelsOf(tempAlpha);
            bool ok[2] = {false, false};
            const bool parallel = sub.Direct() && asub.Direct();
            std::function<void(int32_t, int32_t, int32_t)> both = [&](int32_t, int32_t first, int32_t count) {
                for (int32_t k = first; k < first + count; ++k)
                    ok[k] = k == 0 ? RSResamplePixels(sub, tp, f, o) : RSResamplePixels(asub, ta, af, o);
            };
            RSRunSplit(2, parallel ? 2 : 1, both);
            if (!ok[0] || !ok[1]) return;
            job.src.alpha = ta;
        } else if (!RSResamplePixels(sub, RSPixelsOf(temp), f, o)) {
            return;
        }
        job.src.px = RSPixelsOf(temp);
        FillSource(job.src, source, op);
        // adjustments of formats that were converted apply no more
        if (tf == rs24RGB && source.PixelFormat() != rs24RGB && source.PixelFormat() != rs32RGB &&
            source.PixelFormat() != rsRGB48) {
            job.src.adjust = false;
            job.src.window = false;
        }
        if (source.PixelFormat() == rs8g || source.PixelFormat() == rs16g || source.PixelFormat() == rs32f) {
            // the window was applied by nobody yet: apply it on the gray result
            job.src.window = source.ValueRangeMin() != source.ValueRangeMax() && tf == source.PixelFormat();
        }
#if RS_HAVE_MASK
        job.src.mask = source.Mask();
        job.src.maskX = sx;
        job.src.maskY = sy;
        job.src.maskKx = kx;
        job.src.maskKy = ky;
#endif
        // With a clip only its part of the rectangle was computed, and only that is drawn.
        int32_t x0 = 0, x1 = dw, y0 = 0, y1 = dh;
        if (clip && !clip->IsEmpty()) {
            x0 = std::clamp(clip->Left - dx, 0, dw);
            x1 = std::clamp(clip->Right - dx, x0, dw);
            y0 = std::clamp(clip->Top - dy, 0, dh);
            y1 = std::clamp(clip->Bottom - dy, y0, dh);
            if (x1 <= x0 || y1 <= y0) return;
        }
        cols.resize(size_t(x1 - x0));
        rows.resize(size_t(y1 - y0));
        for (int32_t x = x0; x < x1; ++x) cols[size_t(x - x0)] = x;
        for (int32_t y = y0; y < y1; ++y) rows[size_t(y - y0)] = y;
        job.dx = dx + x0;
        job.dy = dy + y0;
        job.dw = x1 - x0;
        job.dh = y1 - y0;
        job.cols = cols.data();
        job.rows = rows.data();
        job.opaque = opacity > 254 && opacityFactor >= 1 && !job.useAlpha;
        try {
            RenderRows(job, o);
        } catch (const std::exception&) {
            // what was drawn so far stays
        }
        destination.Changed();
        return;
    }
    job.dx = dx;
    job.dy = dy;
    job.dw = dw;
    job.dh = dh;
    job.cols = cols.data();
    job.rows = rows.data();
    job.opaque = opacity > 254 && opacityFactor >= 1 && !job.useAlpha;
    try {
        RenderRows(job, RSResampleOptionsFor(nullptr));
    } catch (const std::exception&) {
        // what was drawn so far stays
    }
    destination.Changed();
}
