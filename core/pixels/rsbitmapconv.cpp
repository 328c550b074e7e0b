#include "core/pixels/rsbitmapconv.h"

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

uint8_t RSFloatToByte(float v)
{
    double d = double(v) * 255.0;
    if (!(d > 0)) return 0; // also NaN
    if (d >= 255) return 255;
    return uint8_t(d);
}

uint16_t RSFloatToWord(float v)
{
    double d = double(v) * 65535.0;
    if (!(d > 0)) return 0;
    if (d >= 65535) return 65535;
    return uint16_t(d);
}

uint8_t RSWindowValue(double v, double vmin, double vmax)
{
    double w = vmax - vmin, c = (vmax + vmin) / 2;
    if (!(v > c - w / 2)) return 0; // also NaN
    if (v > c + w / 2) return 255;
    double r = std::floor(((v - c) / w + 0.5) * 255 + 0.5);
    return uint8_t(std::clamp(r, 0.0, 255.0));
}

TRGB RSCMYKToRGBPlain(const uint8_t* p)
{
    // Stored bytes are 255 minus the inks: C', M', Y', K'.
    return TRGB{uint8_t(p[2] * p[3] / 255), uint8_t(p[1] * p[3] / 255), uint8_t(p[0] * p[3] / 255)};
}

void RSRGBToCMYKPlain(TRGB c, uint8_t* p)
{
    int k = std::max({c.r, c.g, c.b});
    if (k == 0) {
        p[0] = p[1] = p[2] = 255;
        p[3] = 0;
        return;
    }
    p[0] = uint8_t(c.r * 255 / k);
    p[1] = uint8_t(c.g * 255 / k);
    p[2] = uint8_t(c.b * 255 / k);
    p[3] = uint8_t(k);
}

namespace {

bool ManagedCMYK()
{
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
            in[3 * i] = uint16_t(c.r * 257);
            in[3 * i + 1] = uint16_t(c.g * 257);
            in[3 * i + 2] = uint16_t(c.b * 257);
        }
        t->Apply(in, out, n);
        uint8_t* d = cmyk + 4 * int64_t(done);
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
    RSCMYKRowToRGB(cmyk, reinterpret_cast<TRGB*>(bgr), count);
}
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
            t[size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

double LabF(double t)
{
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

int8_t ClampSigned(double v)
{
    if (!(v == v)) return 0;
    return int8_t(std::clamp(std::trunc(v), -128.0, 127.0));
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
    lab[0] = uint8_t(std::clamp(std::trunc(L * 255.0 / 100.0 + 1e-9), 0.0, 255.0));
    lab[1] = uint8_t(ClampSigned(a));
    lab[2] = uint8_t(ClampSigned(bb));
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
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        o[i] = uint8_t(std::clamp(std::nearbyint(v * 255), 0.0, 255.0));
    }
    return TRGB{o[2], o[1], o[0]};
}

// ---------------------------------------------------------------------------
// rows as colours

namespace {

inline uint16_t Word(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline void PutWord(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline float Float(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void PutFloat(uint8_t* p, float v)
{
    std::memcpy(p, &v, 4);
}
inline bool Bit(const uint8_t* row, int32_t x)
{
    return row[x >> 3] & (0x80 >> (x & 7));
}
inline void PutBit(uint8_t* row, int32_t x, bool v)
{
    if (v)
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}
inline TRGB Gray3(uint8_t v)
{
    return TRGB{v, v, v};
}

inline uint16_t Gray16(int r, int g, int b)
{
    return uint16_t((54484 * r + 183241 * g + 19275 * b) / 1000);
}
inline float GrayF(int r, int g, int b)
{
    return float((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

int32_t NearestPaletteIndex(const TRSArrayOfTRGB& pal, TRGB c)
{
    int32_t best = 0;
    int64_t bestD = INT64_MAX;
    for (size_t i = 0; i < pal.size(); ++i) {
        int dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
        int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (d < bestD) {
            bestD = d;
            best = int32_t(i);
            if (d == 0) break;
        }
    }
    return best;
}

} // namespace

void RSRowToRGB(const TRSBitmap& bm, const uint8_t* row, int32_t x0, int32_t count, TRGB* out)
{
    // One loop per format: the format is decided once per row.
    const auto& pal = bm.Palette();
    switch (bm.PixelFormat()) {
    case rs1g:
        for (int32_t i = 0; i < count; ++i) out[i] = Gray3(Bit(row, x0 + i) ? 255 : 0);
        break;
    case rs8p:
        for (int32_t i = 0; i < count; ++i) {
            uint8_t v = row[x0 + i];
            out[i] = v < pal.size() ? pal[v] : TRGB{};
        }
        break;
    case rs8g:
        for (int32_t i = 0; i < count; ++i) out[i] = Gray3(row[x0 + i]);
        break;
    case rs16g:
        for (int32_t i = 0; i < count; ++i) out[i] = Gray3(row[2 * int64_t(x0 + i) + 1]);
        break;
    case rs24RGB:
        std::memcpy(out, row + 3 * int64_t(x0), size_t(count) * 3);
        break;
    case rs32f:
        for (int32_t i = 0; i < count; ++i) out[i] = Gray3(RSFloatToByte(Float(row + 4 * int64_t(x0 + i))));
        break;
    case rsCMYK:
        RSCMYKRowToRGB(row + 4 * int64_t(x0), out, count);
        break;
    case rsRGB48:
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* p = row + 6 * int64_t(x0 + i);
            out[i] = TRGB{p[5], p[3], p[1]};
        }
        break;
    case rsCIELab:
        for (int32_t i = 0; i < count; ++i) out[i] = RSLabToRGB(row + 3 * int64_t(x0 + i));
        break;
    case rs32RGB:
        for (int32_t i = 0; i < count; ++i) std::memcpy(&out[i], row + 4 * int64_t(x0 + i), 3);
        break;
    default:
        for (int32_t i = 0; i < count; ++i) out[i] = TRGB{};
        break;
    }
}

void RSRGBToRow(const TRSBitmap& bm, const TRGB* in, uint8_t* row, int32_t x0, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        int32_t x = x0 + i;
        const TRGB c = in[i];
        switch (bm.PixelFormat()) {
        case rs1g:
            PutBit(row, x, RSGray(c) >= 128);
            break;
        case rs8p:
            row[x] = uint8_t(NearestPaletteIndex(bm.Palette(), c));
            break;
        case rs8g:
            row[x] = RSGray(c);
            break;
        case rs16g:
            PutWord(row + 2 * int64_t(x), Gray16(c.r, c.g, c.b));
            break;
        case rs24RGB:
            std::memcpy(row + 3 * int64_t(x), &c, 3);
            break;
        case rs32f:
            PutFloat(row + 4 * int64_t(x), GrayF(c.r, c.g, c.b));
            break;
        case rsCMYK:
            RSRGBToCMYK(c, row + 4 * int64_t(x));
            break;
        case rsRGB48: {
            uint8_t* p = row + 6 * int64_t(x);
            PutWord(p, uint16_t(c.r * 257));
            PutWord(p + 2, uint16_t(c.g * 257));
            PutWord(p + 4, uint16_t(c.b * 257));
            break;
        }
        case rsCIELab:
            RSRGBToLab(c, row + 3 * int64_t(x));
            break;
        case rs32RGB: {
            uint8_t* p = row + 4 * int64_t(x);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
            break;
        }
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// whole-image conversions

bool RSIsDirectConversion(TRSPixelFormat from, TRSPixelFormat to, uint8_t /*blackWhiteMethod*/)
{
    if (from == to || to == rs1g) return true;
    switch (from) {
    case rs1g:
        return to == rs8p || to == rs8g || to == rs16g || to == rs32f || to == rsRGB48 || to == rs32RGB ||
            to == rs24RGB;
    case rs8p:
    case rs8g:
    case rs16g:
    case rs32f:
        return to == rs8p || to == rs8g || to == rs16g || to == rs24RGB || to == rsRGB48 || to == rs32RGB ||
            to == rs32f;
    case rs24RGB:
        return true;
    case rsCMYK:
    case rsCIELab:
    case rs32RGB:
        return to == rs24RGB || to == rs32RGB;
    case rsRGB48:
        return to == rs8g || to == rs16g || to == rs24RGB || to == rs32RGB || to == rs32f;
    default:
        return false;
    }
}

namespace {

class RowAccess {
public:
    // Reads come from the source only, whole destination rows are written.
    RowAccess(TRSBitmap& s, TRSBitmap& d) : FS(s), FD(d), FSa(s.Access()), FDa(d.Access())
    {
        FS.SetAccess(rsaRead);
        FD.SetAccess(rsaWrite);
    }
    ~RowAccess()
    {
        FS.SetAccess(FSa);
        FD.SetAccess(FDa);
    }

private:
    TRSBitmap& FS;
    TRSBitmap& FD;
    TRSAccessMode FSa, FDa;
};

void GrayRamp(TRSBitmap& d)
{
    d.SetGrayPalette();
}

// The gray weights read once per conversion, as tables of weighted channels.
class GrayTable {
public:
    GrayTable()
    {
        const TRSGrayWeights w = RSGlobalSettings().GrayWeights();
        for (int v = 0; v < 256; ++v) FR[v] = w.Red * v, FG[v] = w.Green * v, FB[v] = w.Blue * v;
    }
    uint8_t operator()(uint8_t r, uint8_t g, uint8_t b) const
    {
        int v = (FR[r] + FG[g] + FB[b]) / 100;
        return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    uint8_t operator()(TRGB c) const { return (*this)(c.r, c.g, c.b); }

private:
    int32_t FR[256], FG[256], FB[256];
};

} // namespace

void RSConvertToBlackWhite(TRSBitmap& src, TRSBitmap& dst, uint8_t method)
{
    const int32_t w = src.Width(), h = src.Height();
    const TRSPixelFormat sf = src.PixelFormat();
    std::vector<TRGB> rgb(static_cast<size_t>(std::max(1, w)));
    std::vector<uint8_t> gray(static_cast<size_t>(std::max(1, w)));
    RowAccess access(src, dst);
    const GrayTable G; // gray by the global weights

    auto grayRow = [&](int32_t y) {
        const uint8_t* row = src.ScanLine(y);
        RSRowToRGB(src, row, 0, w, rgb.data());
        for (int32_t x = 0; x < w; ++x) gray[size_t(x)] = G(rgb[size_t(x)]);
        return row;
    };

    if (method == 0) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = grayRow(y);
            uint8_t* d = dst.ScanLine(y);
            std::memset(d, 0, size_t(dst.RowLen()));
            for (int32_t x = 0; x < w; ++x) {
                // Levels 0..64, so that white sets every bit and black none.
                int level;
                if (sf == rs16g)
                    level = (Word(row + 2 * int64_t(x)) * 64 + 32767) / 65535;
                else
                    level = (gray[size_t(x)] * 64 + 127) / 255;
                if (RSBayer8[x & 7][y & 7] < level) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
        return;
    }

    // Mean threshold: the gray of the mean red, green and blue.
    uint64_t sr = 0, sg = 0, sb = 0;
    bool uniform = true;
    TRGB first{};
    for (int32_t y = 0; y < h; ++y) {
        RSRowToRGB(src, src.ScanLine(y), 0, w, rgb.data());
        if (y == 0 && w > 0) first = rgb[0];
        for (int32_t x = 0; x < w; ++x) {
            const TRGB& c = rgb[size_t(x)];
            sr += c.r;
            sg += c.g;
            sb += c.b;
            if (uniform && !(c == first)) uniform = false;
        }
    }
    uint64_t n = uint64_t(w) * uint64_t(h);
    int threshold = n ? G(uint8_t(sr / n), uint8_t(sg / n), uint8_t(sb / n)) : 128;
    // A uniform image would otherwise always become white, black included.
    if (uniform) threshold = 128;
    for (int32_t y = 0; y < h; ++y) {
        grayRow(y);
        uint8_t* d = dst.ScanLine(y);
        std::memset(d, 0, size_t(dst.RowLen()));
        for (int32_t x = 0; x < w; ++x)
            if (gray[size_t(x)] >= threshold) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

void RSConvertBitmapPixels(TRSBitmap& src, TRSBitmap& dst)
{
    const TRSPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
    const int32_t w = src.Width(), h = src.Height();
    if (w == 0 || h == 0) return;

    if (df == rs1g) {
        RSConvertToBlackWhite(src, dst, src.BlackWhiteMethod());
        return;
    }
    if (sf == rs24RGB && df == rs8p) {
        TRSQuantizer q(src, std::clamp(dst.PaletteUsed(), 1, 256));
        q.MapImage(src, dst);
        return;
    }

    const bool window = src.ValueRangeMax() != src.ValueRangeMin();
    const double wmin = src.ValueRangeMin(), wmax = src.ValueRangeMax();
    if (df == rs8p) {
        if (sf == rs1g) {
            auto& p = dst.Palette();
            std::fill(p.begin(), p.end(), TRGB{});
            p[0] = TRGB{0, 0, 0};
            p[1] = TRGB{255, 255, 255};
        } else if (sf == rs8p) {
            dst.Palette() = src.Palette();
            dst.Palette().resize(256);
        } else {
            GrayRamp(dst);
        }
    }

    RowAccess access(src, dst);
    const GrayTable G; // gray by the global weights
    const auto& pal = src.Palette();
    auto palAt = [&](uint8_t i) { return i < pal.size() ? pal[i] : TRGB{}; };
    std::vector<TRGB> rgb(static_cast<size_t>(w));

    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.ScanLine(y);
        uint8_t* d = dst.ScanLine(y);
        switch (sf) {
        case rs1g:
            for (int32_t x = 0; x < w; ++x) {
                bool b = Bit(s, x);
                switch (df) {
                case rs8p:
                    d[x] = b ? 1 : 0;
                    break;
                case rs8g:
                    d[x] = b ? 255 : 0;
                    break;
                case rs16g:
                    PutWord(d + 2 * x, b ? 65535 : 0);
                    break;
                case rs32f:
                    PutFloat(d + 4 * x, b ? 1.0f : 0.0f);
                    break;
                case rsRGB48:
                    std::memset(d + 6 * int64_t(x), b ? 255 : 0, 6);
                    break;
                case rs32RGB:
                    std::memset(d + 4 * int64_t(x), b ? 255 : 0, 3);
                    d[4 * x + 3] = 255;
                    break;
                case rs24RGB:
                    std::memset(d + 3 * int64_t(x), b ? 255 : 0, 3);
                    break;
                default:
                    break;
                }
            }
            break;
        case rs8p:
            for (int32_t x = 0; x < w; ++x) {
                TRGB c = palAt(s[x]);
                switch (df) {
                case rs8g:
                    d[x] = G(c);
                    break;
                case rs16g:
                    PutWord(d + 2 * x, Gray16(c.r, c.g, c.b));
                    break;
                case rs24RGB:
                    std::memcpy(d + 3 * int64_t(x), &c, 3);
                    break;
                case rsRGB48:
                    PutWord(d + 6 * x, uint16_t(c.r * 257));
                    PutWord(d + 6 * x + 2, uint16_t(c.g * 257));
                    PutWord(d + 6 * x + 4, uint16_t(c.b * 257));
                    break;
                case rs32RGB:
                    d[4 * x] = c.b;
                    d[4 * x + 1] = c.g;
                    d[4 * x + 2] = c.r;
                    d[4 * x + 3] = 255;
                    break;
                case rs32f:
                    PutFloat(d + 4 * x, GrayF(c.r, c.g, c.b));
                    break;
                default:
                    break;
                }
            }
            break;
        case rs8g:
            for (int32_t x = 0; x < w; ++x) {
                uint8_t v = s[x];
                switch (df) {
                case rs8p:
                    d[x] = v;
                    break;
                case rs16g:
                    PutWord(d + 2 * x, uint16_t(v * 257));
                    break;
                case rsRGB48:
                    for (int k = 0; k < 3; ++k) PutWord(d + 6 * x + 2 * k, uint16_t(v * 257));
                    break;
                case rs24RGB:
                    std::memset(d + 3 * int64_t(x), window ? RSWindowValue(v, wmin, wmax) : v, 3);
                    break;
                case rs32f:
                    PutFloat(d + 4 * x, float(v / 255.0));
                    break;
                case rs32RGB:
                    std::memset(d + 4 * int64_t(x), v, 3);
                    d[4 * x + 3] = 255;
                    break;
                default:
                    break;
                }
            }
            break;
        case rs16g:
            for (int32_t x = 0; x < w; ++x) {
                uint16_t v = Word(s + 2 * x);
                switch (df) {
                case rs8p:
                case rs8g:
                    d[x] = uint8_t(v >> 8);
                    break;
                case rs24RGB:
                    std::memset(d + 3 * int64_t(x), window ? RSWindowValue(v, wmin, wmax) : v >> 8, 3);
                    break;
                case rs32f:
                    PutFloat(d + 4 * x, float(v / 65535.0));
                    break;
                case rsRGB48:
                    for (int k = 0; k < 3; ++k) PutWord(d + 6 * x + 2 * k, v);
                    break;
                case rs32RGB:
                    std::memset(d + 4 * int64_t(x), v >> 8, 3);
                    d[4 * x + 3] = 255;
                    break;
                default:
                    break;
                }
            }
            break;
        case rs24RGB:
            switch (df) {
            case rsCMYK:
                RSRGBRowToCMYK(reinterpret_cast<const TRGB*>(s), d, w);
                break;
            case rsCIELab:
                for (int32_t x = 0; x < w; ++x) {
                    TRGB c;
                    std::memcpy(&c, s + 3 * int64_t(x), 3);
                    RSRGBToLab(c, d + 3 * int64_t(x));
                }
                break;
            case rs8g:
                for (int32_t x = 0; x < w; ++x) d[x] = G(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
                break;
            default:
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
                    switch (df) {
                    case rs8g:
                        d[x] = G(r, g, b);
                        break;
                    case rs16g:
                        PutWord(d + 2 * x, Gray16(r, g, b));
                        break;
                    case rs32f:
                        PutFloat(d + 4 * x, GrayF(r, g, b));
                        break;
                    case rsRGB48:
                        PutWord(d + 6 * x, uint16_t(r * 257));
                        PutWord(d + 6 * x + 2, uint16_t(g * 257));
                        PutWord(d + 6 * x + 4, uint16_t(b * 257));
                        break;
                    case rs32RGB:
                        d[4 * x] = b;
                        d[4 * x + 1] = g;
                        d[4 * x + 2] = r;
                        d[4 * x + 3] = 255;
                        break;
                    default:
                        break;
                    }
                }
            }
            break;
        case rs32f:
            for (int32_t x = 0; x < w; ++x) {
                float v = Float(s + 4 * x);
                switch (df) {
                case rs8p:
                case rs8g:
                    d[x] = RSFloatToByte(v);
                    break;
                case rs24RGB:
                    std::memset(d + 3 * int64_t(x), RSFloatToByte(v), 3);
                    break;
                case rs32RGB:
                    std::memset(d + 4 * int64_t(x), RSFloatToByte(v), 3);
                    d[4 * x + 3] = 255;
                    break;
                case rs16g:
                    PutWord(d + 2 * x, RSFloatToWord(v));
                    break;
                case rsRGB48:
                    for (int k = 0; k < 3; ++k) PutWord(d + 6 * x + 2 * k, RSFloatToWord(v));
                    break;
                default:
                    break;
                }
            }
            break;
        case rsCMYK:
            RSCMYKRowToRGB(s, rgb.data(), w);
            if (df == rs24RGB)
                std::memcpy(d, rgb.data(), size_t(w) * 3);
            else
                for (int32_t x = 0; x < w; ++x) {
                    std::memcpy(d + 4 * int64_t(x), &rgb[size_t(x)], 3);
                    d[4 * x + 3] = 255;
                }
            break;
        case rsCIELab:
            for (int32_t x = 0; x < w; ++x) {
                TRGB c = RSLabToRGB(s + 3 * int64_t(x));
                if (df == rs24RGB)
                    std::memcpy(d + 3 * int64_t(x), &c, 3);
                else {
                    std::memcpy(d + 4 * int64_t(x), &c, 3);
                    d[4 * x + 3] = 255;
                }
            }
            break;
        case rsRGB48:
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = s + 6 * int64_t(x);
                uint16_t R16 = Word(p), G16 = Word(p + 2), B16 = Word(p + 4);
                switch (df) {
                case rs8g:
                    d[x] = G(uint8_t(R16 >> 8), uint8_t(G16 >> 8), uint8_t(B16 >> 8));
                    break;
                case rs16g:
                    PutWord(d + 2 * x, uint16_t((212 * R16 + 713 * G16 + 75 * B16) / 1000));
                    break;
                case rs24RGB:
                    d[3 * x] = uint8_t(B16 >> 8);
                    d[3 * x + 1] = uint8_t(G16 >> 8);
                    d[3 * x + 2] = uint8_t(R16 >> 8);
                    break;
                case rs32RGB:
                    d[4 * x] = uint8_t(B16 >> 8);
                    d[4 * x + 1] = uint8_t(G16 >> 8);
                    d[4 * x + 2] = uint8_t(R16 >> 8);
                    d[4 * x + 3] = 255;
                    break;
                // Divided by 65535 so that white is exactly 1.0.
                case rs32f:
                    PutFloat(d + 4 * x, float((0.2126 * R16 + 0.7152 * G16 + 0.0722 * B16) / 65535.0));
                    break;
                default:
                    break;
                }
            }
            break;
        case rs32RGB:
            for (int32_t x = 0; x < w; ++x) {
                if (df == rs24RGB)
                    std::memcpy(d + 3 * int64_t(x), s + 4 * int64_t(x), 3);
                else
                    std::memcpy(d + 4 * int64_t(x), s + 4 * int64_t(x), 4);
            }
            break;
        default:
            break;
        }
    }
    if (window && (sf == rs8g || sf == rs16g) && df == rs24RGB) {
        src.SetValueRangeMin(0);
        src.SetValueRangeMax(0);
        dst.SetValueRangeMin(0);
        dst.SetValueRangeMax(0);
    }
}
