/*
 * Converts pixels between RGB and grey, windowed grey, CMYK and Lab. CMYK rows go through ICC
 * transforms when the settings ask for them and both directions are available, otherwise through
 * plain integer arithmetic. The single-colour CMYK functions call the row functions with a count
 * of one, while the Lab row functions loop over the single-colour ones. CMYK bytes are stored as
 * 255 minus the ink, and Lab keeps its second and third bytes signed. The grey weights and the
 * CMYK path are read from global settings on each call, so results follow the current settings.
 */
#include "core/pixels/rsbitmapconv.h"

#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmapsettings.h"
#include "core/pixels/rsquantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// colour rules

const uint8_t RSBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
};

uint8_t RSGray(uint8_t r, uint8_t g, uint8_t b)
{
    return RSGrayBy(RSGlobalSettings().GrayWeights(), r, g, b);
}

uint8_t RSWindowValue(double v, double vmin, double vmax)
{
    // For the window 0 to 100, w is 100 and c is 50, so v = 50 gives floor(0.5 * 255 + 0.5) = 128.
    // The two tests below also keep a zero-width window away from the division: with w = 0 a value
    // is either not above c (0) or above it (255).
    double w = vmax - vmin, c = (vmax + vmin) / 2;
    if (!(v > c - w / 2)) return 0; // also NaN
    if (v > c + w / 2) return 255;
    return RSTruncSat<uint8_t>(std::floor(((v - c) / w + 0.5) * 255 + 0.5));
}

TRGB RSCMYKToRGBPlain(const uint8_t* p)
{
    // Stored bytes are 255 minus the inks: C', M', Y', K'.
    return TRGB{uint8_t(p[2] * p[3] / 255), uint8_t(p[1] * p[3] / 255), uint8_t(p[0] * p[3] / 255)};
}

void RSRGBToCMYKPlain(TRGB c, uint8_t* p)
{
    int k = std::max({c.r, c.g, c.b});
    // Black has no largest channel to divide by, so it is written directly as no colour inks and
    // full K.
    if (k == 0) {
        p[0] = p[1] = p[2] = 255;
        p[3] = 0;
        return;
    }
    // For red 200, green 100, blue 50, k is 200 and the bytes become 255, 127, 63, 200. Integer
    // division drops fractions, so the way back gives 200, 99, 49.
    p[0] = uint8_t(c.r * 255 / k);
    p[1] = uint8_t(c.g * 255 / k);
    p[2] = uint8_t(c.b * 255 / k);
    p[3] = uint8_t(k);
}

namespace {

bool ManagedCMYK()
{
    // Both transforms are required even though a row needs just one, so the two directions switch
    // between managed and plain together.
    return RSGlobalSettings().UseCMYKProfiles() && RSCMYKFromRGBTransform() && RSRGBFromCMYKTransform();
}

constexpr int kChunk = 256;

} // namespace

void RSRGBRowToCMYK(const TRGB* rgb, uint8_t* cmyk, int32_t count)
{
    if (!ManagedCMYK()) {
        for (int32_t i = 0; i < count; ++i) RSRGBToCMYKPlain(rgb[i], cmyk + 4 * i);
        return;
    }
    const TRSICCTransform* t = RSCMYKFromRGBTransform();
    uint16_t in[kChunk * 3], out[kChunk * 4];
    for (int32_t done = 0; done < count; done += kChunk) {
        int32_t n = std::min(kChunk, count - done);
        for (int32_t i = 0; i < n; ++i) {
            const TRGB& c = rgb[done + i];
            // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0 and 255
            // becomes 65535.
            in[3 * i] = uint16_t(c.r * 257);
            in[3 * i + 1] = uint16_t(c.g * 257);
            in[3 * i + 2] = uint16_t(c.b * 257);
        }
        t->Apply(in, out, n);
        uint8_t* d = cmyk + 4 * int64_t(done);
        // The high byte of each 16-bit ink is kept and inverted for storage, so full ink (65535)
        // is stored as 0.
        for (int32_t i = 0; i < 4 * n; ++i) d[i] = uint8_t(255 - (out[i] >> 8));
    }
}

void RSCMYKRowToRGB(const uint8_t* cmyk, TRGB* rgb, int32_t count)
{
    if (!ManagedCMYK()) {
        for (int32_t i = 0; i < count; ++i) rgb[i] = RSCMYKToRGBPlain(cmyk + 4 * i);
        return;
    }
    const TRSICCTransform* t = RSRGBFromCMYKTransform();
    uint16_t in[kChunk * 4], out[kChunk * 3];
    for (int32_t done = 0; done < count; done += kChunk) {
        int32_t n = std::min(kChunk, count - done);
        const uint8_t* s = cmyk + 4 * int64_t(done);
        for (int32_t i = 0; i < 4 * n; ++i) in[i] = uint16_t((255 - s[i]) * 257);
        t->Apply(in, out, n);
        for (int32_t i = 0; i < n; ++i)
            rgb[done + i] = TRGB{uint8_t(out[3 * i + 2] >> 8), uint8_t(out[3 * i + 1] >> 8), uint8_t(out[3 * i] >> 8)};
    }
}

namespace {
// The row converter the TIFF and JPEG readers reach through the settings.
void CMYKRowHandler(const uint8_t* cmyk, uint8_t* bgr, int32_t count)
{
    // The cast relies on TRGB being three bytes in blue, green, red order without padding.
    RSCMYKRowToRGB(cmyk, reinterpret_cast<TRGB*>(bgr), count);
}
// The comma expression registers the handler as a side effect of initialising this constant.
const bool kHandlerRegistered = (TRSGlobalSettings::SetBuiltinCMYKToRGBHandler(&CMYKRowHandler), true);
} // namespace

TRGB RSCMYKToRGB(const uint8_t* cmyk)
{
    TRGB c;
    RSCMYKRowToRGB(cmyk, &c, 1);
    return c;
}

void RSRGBToCMYK(TRGB c, uint8_t* cmyk)
{
    RSRGBRowToCMYK(&c, cmyk, 1);
}

namespace {

const std::array<double, 256>& LinearTable()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            // The sRGB decoding curve, computed once for the 256 byte values on first use.
            t[size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

double LabF(double t)
{
    // The straight piece meets the cube root at about 0.2069 and avoids its infinite slope at
    // zero.
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

} // namespace

void RSRGBToLab(TRGB c, uint8_t* lab)
{
    const auto& lin = LinearTable();
    double r = lin[c.r], g = lin[c.g], b = lin[c.b];
    // D65 white 0.95047, 1.0, 1.08883.
    double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883;
    double fx = LabF(x), fy = LabF(y), fz = LabF(z);
    double L = y > 0.008856 ? 116 * fy - 16 : 903.3 * y;
    double a = 500 * (fx - fy), bb = 200 * (fy - fz);
    // L * 255 / 100 rather than L * 2.55, so that L = 100 is stored as 255.
    lab[0] = RSTruncSat<uint8_t>(L * 255.0 / 100.0 + 1e-9);
    // Negative values are kept as two's complement, so -20 is stored as 236 and has to be read
    // back through int8_t.
    lab[1] = uint8_t(RSTruncSat<int8_t>(a));
    lab[2] = uint8_t(RSTruncSat<int8_t>(bb));
}

void RSRGBRowToLab(const TRGB* rgb, uint8_t* lab, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) RSRGBToLab(rgb[i], lab + 3 * int64_t(i));
}

TRGB RSLabToRGB(const uint8_t* lab)
{
    double fy = (lab[0] * 100.0 / 255.0 + 16) / 116;
    double fx = fy + int8_t(lab[1]) / 500.0;
    double fz = fy - int8_t(lab[2]) / 200.0;
    auto inv = [](double f) {
        double f3 = f * f * f;
        return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
    };
    double X = 0.95047 * inv(fx), Y = inv(fy), Z = 1.08883 * inv(fz);
    double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
        0.0557 * X - 0.204 * Y + 1.057 * Z};
    uint8_t o[3];
    for (int i = 0; i < 3; ++i) {
        double v = rgb[i];
        // Colours outside the sRGB range can give negative v; these take the linear branch, so pow
        // never gets a negative base, and the store saturates them to 0.
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        o[i] = RSRoundSat<uint8_t>(v * 255);
    }
    return TRGB{o[2], o[1], o[0]};
}

void RSLabRowToRGB(const uint8_t* lab, TRGB* rgb, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) rgb[i] = RSLabToRGB(lab + 3 * int64_t(i));
}
