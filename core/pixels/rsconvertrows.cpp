// Rows between pixel formats. A conversion looks up one row converter in a
// [source][destination] table and runs it on every row: the formats are
// decided once per conversion, and each converter is a plain loop (a reader of
// the source's pixels feeding a writer of the destination's) that the compiler
// specialises per pair.
#include "core/base/rsbytes.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsbitmapsettings.h"
#include "core/pixels/rsquantizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

// The four bytes are copied through memcpy because a pixel's address in a row need not be aligned
// for a float.
inline float GetFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void PutFloat(uint8_t* p, float v)
{
    std::memcpy(p, &v, 4);
}
// The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 with the mask 0x80 >> 2 =
// 0x20.
inline bool Bit(const uint8_t* row, int32_t x)
{
    return row[x >> 3] & (0x80 >> (x & 7));
}
// Changes the one bit and keeps its seven neighbours, so a run of pixels can start and end in the
// middle of a byte.
inline void PutBit(uint8_t* row, int32_t x, bool v)
{
    if (v)
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// The weights add up to 257000, so after the division by 1000 a gray of v becomes v * 257 and
// white is exactly 65535. They are fixed: the global gray weights have no effect here. The largest
// sum, 65535000, fits an int.
inline uint16_t Gray16(int r, int g, int b)
{
    return uint16_t((54484 * r + 183241 * g + 19275 * b) / 1000);
}
// Fixed weights as well; they add up to 1.0, so bytes map onto 0.0..1.0.
inline float GrayF(int r, int g, int b)
{
    return float((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

// The gray weights read once per conversion, as tables of weighted channels.
class GrayTable {
public:
    // Multiplies each of the 256 channel values by each weight up front, which leaves three
    // lookups, two additions and a division for a pixel.
    GrayTable()
    {
        const TRSGrayWeights w = RSGlobalSettings().GrayWeights();
        for (int v = 0; v < 256; ++v) FR[v] = w.Red * v, FG[v] = w.Green * v, FB[v] = w.Blue * v;
    }
    uint8_t operator()(uint8_t r, uint8_t g, uint8_t b) const
    {
        // The sum is divided, not each term, so rounding down happens once. Weights that total 100
        // keep a gray as it is: 255 gives 25500 / 100 = 255. The clamp below is for weights that
        // total more than 100 or are negative.
        int v = (FR[r] + FG[g] + FB[b]) / 100;
        return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    uint8_t operator()(TRGB c) const { return (*this)(c.r, c.g, c.b); }

private:
    int32_t FR[256], FG[256], FB[256];
};

// The gray weights read once per call, for the short rows of single pixels.
struct GrayWeights {
    TRSGrayWeights W = RSGlobalSettings().GrayWeights();
    uint8_t operator()(TRGB c) const { return RSGrayBy(W, c.r, c.g, c.b); }
};

// A source palette; indices past its end read as black.
struct PaletteView {
    // Borrowed from the bitmap's palette: the view holds only as long as that palette is neither
    // resized nor destroyed. ConvertRows resizes the destination's palette, while its view is of
    // the source's.
    const TRGB* Colors = nullptr;
    size_t Size = 0;
    explicit PaletteView(const TRSArrayOfTRGB& p) : Colors(p.data()), Size(p.size()) { }
    TRGB operator[](uint8_t i) const { return i < Size ? Colors[i] : TRGB{}; }
};

// ---------------------------------------------------------------------------
// readers: a pixel of a source row as a colour ...

struct ReadPalette {
    // Every colour reader takes the palette, whether it needs it or not, so that ColorRow and
    // RSRowToRGB can call them all alike.
    static TRGB Get(const PaletteView& p, const uint8_t* s, int32_t x) { return p[s[x]]; }
};
struct Read24 {
    static TRGB Get(const PaletteView&, const uint8_t* s, int32_t x)
    {
        TRGB c;
        // Relies on a TRGB being laid out in memory as the three bytes of an rs24RGB pixel, as do
        // the casts of whole rows further down.
        std::memcpy(&c, s + 3 * int64_t(x), 3);
        return c;
    }
};
struct Read32RGB {
    static TRGB Get(const PaletteView&, const uint8_t* s, int32_t x)
    {
        TRGB c;
        // Takes the three colour bytes and skips the fourth.
        std::memcpy(&c, s + 4 * int64_t(x), 3);
        return c;
    }
};
// The high bytes of the three words.
struct Read48 {
    static TRGB Get(const PaletteView&, const uint8_t* s, int32_t x)
    {
        const uint8_t* p = s + 6 * int64_t(x);
        // The words lie red, green, blue, little-endian, while TRGB starts with blue, so the third
        // word comes first. Put48 stores v * 257, whose high byte is v again, so a byte survives
        // the round trip.
        return TRGB{p[5], p[3], p[1]};
    }
};

// ... or, for the gray formats, as a palette index, byte, word or float.

struct ReadBit {
    // Index 0 or 1, which fits the black and white entries that ConvertRows puts into the
    // destination palette for this source.
    static uint8_t Index(const uint8_t* s, int32_t x) { return Bit(s, x) ? 1 : 0; }
    static uint8_t Byte(const uint8_t* s, int32_t x) { return Bit(s, x) ? 255 : 0; }
    static uint16_t Word(const uint8_t* s, int32_t x) { return Bit(s, x) ? 65535 : 0; }
    static float Float(const uint8_t* s, int32_t x) { return Bit(s, x) ? 1.0f : 0.0f; }
};
struct ReadGray8 {
    static uint8_t Index(const uint8_t* s, int32_t x) { return s[x]; }
    static uint8_t Byte(const uint8_t* s, int32_t x) { return s[x]; }
    // 257 repeats the byte in both halves of the word: 128 becomes 0x8080 and 255 becomes 65535.
    static uint16_t Word(const uint8_t* s, int32_t x) { return uint16_t(s[x] * 257); }
    static float Float(const uint8_t* s, int32_t x) { return float(s[x] / 255.0); }
    // The unscaled value, for WindowedGrayRow, whose limits are in the source's own units.
    static double Value(const uint8_t* s, int32_t x) { return s[x]; }
};
struct ReadGray16 {
    static uint16_t Raw(const uint8_t* s, int32_t x) { return RSGetLE16(s + 2 * int64_t(x)); }
    // Keeps the high byte without rounding: 0x80FF gives 0x80, and words below 256 give 0. As an
    // index it needs the gray palette that ConvertRows sets.
    static uint8_t Index(const uint8_t* s, int32_t x) { return uint8_t(Raw(s, x) >> 8); }
    static uint8_t Byte(const uint8_t* s, int32_t x) { return uint8_t(Raw(s, x) >> 8); }
    static uint16_t Word(const uint8_t* s, int32_t x) { return Raw(s, x); }
    static float Float(const uint8_t* s, int32_t x) { return float(Raw(s, x) / 65535.0); }
    static double Value(const uint8_t* s, int32_t x) { return Raw(s, x); }
};
struct ReadFloat {
    static float Raw(const uint8_t* s, int32_t x) { return GetFloat(s + 4 * int64_t(x)); }
    static uint8_t Index(const uint8_t* s, int32_t x) { return RSFloatToByte(Raw(s, x)); }
    static uint8_t Byte(const uint8_t* s, int32_t x) { return RSFloatToByte(Raw(s, x)); }
    static uint16_t Word(const uint8_t* s, int32_t x) { return RSFloatToWord(Raw(s, x)); }
    static float Float(const uint8_t* s, int32_t x) { return Raw(s, x); }
};

// ---------------------------------------------------------------------------
// writers of a colour into a destination row

struct Put8g {
    template <class G>
    static void Put(const G& gray, uint8_t* d, int32_t x, TRGB c)
    {
        // The one colour writer that uses the gray functor: a GrayTable when whole bitmaps are
        // converted, a GrayWeights from RSRGBToRow.
        d[x] = gray(c);
    }
};
struct Put16g {
    template <class G>
    static void Put(const G&, uint8_t* d, int32_t x, TRGB c)
    {
        // Goes by the fixed weights of Gray16, so with other global weights the 8-bit and 16-bit
        // grays of one colour differ.
        RSPutLE16(d + 2 * int64_t(x), Gray16(c.r, c.g, c.b));
    }
};
struct Put24 {
    template <class G>
    static void Put(const G&, uint8_t* d, int32_t x, TRGB c)
    {
        std::memcpy(d + 3 * int64_t(x), &c, 3);
    }
};
struct Put48 {
    template <class G>
    static void Put(const G&, uint8_t* d, int32_t x, TRGB c)
    {
        uint8_t* p = d + 6 * int64_t(x);
        RSPutLE16(p, uint16_t(c.r * 257));
        RSPutLE16(p + 2, uint16_t(c.g * 257));
        RSPutLE16(p + 4, uint16_t(c.b * 257));
    }
};
struct Put32RGB {
    template <class G>
    static void Put(const G&, uint8_t* d, int32_t x, TRGB c)
    {
        uint8_t* p = d + 4 * int64_t(x);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 255;
    }
};
struct Put32f {
    template <class G>
    static void Put(const G&, uint8_t* d, int32_t x, TRGB c)
    {
        PutFloat(d + 4 * int64_t(x), GrayF(c.r, c.g, c.b));
    }
};
struct PutLab {
    template <class G>
    static void Put(const G&, uint8_t* d, int32_t x, TRGB c)
    {
        // Serves RSRGBToRow; whole rows of a conversion go through RGBToLab.
        RSRGBToLab(c, d + 3 * int64_t(x));
    }
};

// ... and of a gray source's value

struct GrayPut8p {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        d[x] = R::Index(s, x);
    }
};
struct GrayPut8g {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        d[x] = R::Byte(s, x);
    }
};
struct GrayPut16g {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        RSPutLE16(d + 2 * int64_t(x), R::Word(s, x));
    }
};
struct GrayPut24 {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        // Red, green and blue of a gray are the same byte, so one fill writes the pixel.
        std::memset(d + 3 * int64_t(x), R::Byte(s, x), 3);
    }
};
struct GrayPut48 {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        uint8_t* p = d + 6 * int64_t(x);
        if constexpr (std::is_same_v<R, ReadBit>) {
            // Both values a bit can give consist of equal bytes, so filling six bytes writes three
            // correct words in either byte order.
            std::memset(p, R::Byte(s, x), 6); // 0 or 65535
        } else {
            const uint16_t v = R::Word(s, x);
            for (int k = 0; k < 3; ++k) RSPutLE16(p + 2 * k, v);
        }
    }
};
struct GrayPut32RGB {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        uint8_t* p = d + 4 * int64_t(x);
        std::memset(p, R::Byte(s, x), 3);
        p[3] = 255;
    }
};
struct GrayPut32f {
    template <class R>
    static void Put(const uint8_t* s, uint8_t* d, int32_t x)
    {
        PutFloat(d + 4 * int64_t(x), R::Float(s, x));
    }
};

// ---------------------------------------------------------------------------
// one conversion

// What the row converters of one conversion share, prepared before the first row.
struct Job {
    // The gray table reads the global weights here, so changing them later does not affect a
    // conversion already under way. Both bitmaps are held by reference and must outlive the job.
    Job(TRSBitmap& s, TRSBitmap& d) : Src(s), Dst(d), Palette(s.Palette()) { }
    TRSBitmap& Src;
    TRSBitmap& Dst;
    GrayTable Gray; // by the global weights
    PaletteView Palette;
    bool Window = false;
    double WindowMin = 0, WindowMax = 0;
    uint8_t BlackWhiteMethod = 0;
    int Threshold = 128; // of the mean-threshold method
    // Filled by ConvertRows for rs24RGB to rs8p alone; RGBToPalette must not run without it.
    std::optional<TRSQuantizer> Quantizer;
    // Scratch for the source's width, shared by MeanThreshold, BlackWhiteRow and DecodedTo32RGB;
    // each row overwrites the last.
    std::vector<TRGB> Rgb; // a row of colours
};

using RowConverter = void (*)(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t y);

template <class R, class W>
void ColorRow(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    for (int32_t x = 0; x < w; ++x) W::Put(j.Gray, d, x, R::Get(j.Palette, s, x));
}

template <class R, class W>
void GrayRow(Job&, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    // W depends on the template argument, so the keyword is needed for Put<R> to be parsed as a
    // template.
    for (int32_t x = 0; x < w; ++x) W::template Put<R>(s, d, x);
}

// 8- and 16-bit gray to rs24RGB through the value window, when there is one.
template <class R>
void WindowedGrayRow(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t y)
{
    // Without a window the full range is used, exactly as the plain gray row does it.
    if (!j.Window) return GrayRow<R, GrayPut24>(j, s, d, w, y);
    for (int32_t x = 0; x < w; ++x)
        std::memset(d + 3 * int64_t(x), RSWindowValue(R::Value(s, x), j.WindowMin, j.WindowMax), 3);
}

// The same format: the pixels as they are.
void CopyRow(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    const int32_t bits = j.Src.BitCount();
    // Copies the pixels' bytes and no padding after them. Ten 1-bit pixels take (10 + 7) / 8 = 2
    // bytes, ten rs24RGB pixels 10 * 3 = 30.
    std::memcpy(d, s, size_t(bits == 1 ? (int64_t(w) + 7) / 8 : int64_t(w) * (bits / 8)));
}

// Sources decoded a row at a time (CMYK through its profiles, CIE Lab).
using RowDecoder = void (*)(const uint8_t* s, TRGB* rgb, int32_t count);
template <RowDecoder Decode>
void DecodedTo24(Job&, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    // An rs24RGB row is itself an array of TRGB, so the decoder writes straight into the
    // destination.
    Decode(s, reinterpret_cast<TRGB*>(d), w);
}
template <RowDecoder Decode>
void DecodedTo32RGB(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    // Four-byte pixels cannot take the decoder's three-byte output directly, so it goes through
    // the scratch row and is widened from there.
    Decode(s, j.Rgb.data(), w);
    for (int32_t x = 0; x < w; ++x) Put32RGB::Put(j.Gray, d, x, j.Rgb[size_t(x)]);
}
void RGBToCMYK(Job&, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    // The cast needs an rs24RGB source, which is the one format this converter, RGBToLab and
    // RGBToPalette are entered for in the table.
    RSRGBRowToCMYK(reinterpret_cast<const TRGB*>(s), d, w);
}
void RGBToLab(Job&, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    RSRGBRowToLab(reinterpret_cast<const TRGB*>(s), d, w);
}
void RGBToPalette(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    j.Quantizer->MapRow(reinterpret_cast<const TRGB*>(s), d, w);
}
void RGB48To16g(Job&, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = s + 6 * int64_t(x);
        const int r = RSGetLE16(p), g = RSGetLE16(p + 2), b = RSGetLE16(p + 4);
        // Works on the full words, where Read48 would drop the low bytes. The weights add up to
        // 1000, so white stays 65535, and the largest sum fits an int.
        RSPutLE16(d + 2 * int64_t(x), uint16_t((212 * r + 713 * g + 75 * b) / 1000));
    }
}
void RGB48To32f(Job&, const uint8_t* s, uint8_t* d, int32_t w, int32_t)
{
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = s + 6 * int64_t(x);
        const int r = RSGetLE16(p), g = RSGetLE16(p + 2), b = RSGetLE16(p + 4);
        // Divided by 65535 so that white is exactly 1.0.
        PutFloat(d + 4 * int64_t(x), float((0.2126 * r + 0.7152 * g + 0.0722 * b) / 65535.0));
    }
}

// Packs white(x, x mod 8) for x in 0..w-1 into a 1-bit row, eight pixels a
// byte; the rest of the row is cleared.
template <class F>
void PackBits(uint8_t* d, int32_t w, int64_t rowLen, F white)
{
    // The loop writes just the bytes that hold pixels, so padding up to rowLen has to be cleared
    // here.
    std::memset(d, 0, size_t(rowLen));
    for (int32_t x0 = 0; x0 < w; x0 += 8) {
        const int n = std::min(8, w - x0);
        uint8_t bits = 0;
        // x0 is a multiple of 8, so k is both the bit position and x mod 8. With w = 10 the second
        // byte has n = 2 and its low six bits stay 0.
        for (int k = 0; k < n; ++k)
            if (white(x0 + k, k)) bits |= uint8_t(0x80 >> k);
        d[x0 >> 3] = bits;
    }
}

// Any format to 1 bit, by the gray of the global weights: the 8 x 8 ordered
// dither (method 0) or the threshold worked out beforehand (otherwise).
void BlackWhiteRow(Job& j, const uint8_t* s, uint8_t* d, int32_t w, int32_t y)
{
    // An rs24RGB row is read in place; any other format is first decoded into the scratch row.
    const TRGB* c = j.Rgb.data();
    if (j.Src.PixelFormat() == rs24RGB)
        c = reinterpret_cast<const TRGB*>(s);
    else
        RSRowToRGB(j.Src, s, 0, w, j.Rgb.data());
    const int64_t rowLen = j.Dst.RowLen();
    if (j.BlackWhiteMethod != 0) {
        const int threshold = j.Threshold;
        // A gray equal to the threshold becomes white.
        return PackBits(d, w, rowLen, [&](int32_t x, int) { return j.Gray(c[x]) >= threshold; });
    }
    // Levels 0..64, so that white sets every bit and black none.
    const uint8_t* bayer = &RSBayer8[0][y & 7]; // [x mod 8][y mod 8] at bayer[8 * (x mod 8)]
    // 16-bit gray is dithered from its full word, without the global weights and without the loss
    // to a byte first.
    if (j.Src.PixelFormat() == rs16g)
        return PackBits(d, w, rowLen,
            [&](int32_t x, int k) { return bayer[8 * k] < (RSGetLE16(s + 2 * int64_t(x)) * 64 + 32767) / 65535; });
    // Adding 127 before dividing rounds to the nearest level: gray 128 gives (8192 + 127) / 255 =
    // 32, so the pixel is white where the matrix entry is below 32. Gray 255 gives 64 and gray 0
    // gives 0.
    PackBits(d, w, rowLen, [&](int32_t x, int k) { return bayer[8 * k] < (j.Gray(c[x]) * 64 + 127) / 255; });
}

// Side length of the table; Converter refuses format values that are not below it.
constexpr size_t kFormats = 11;
using ConverterTable = std::array<std::array<RowConverter, kFormats>, kFormats>;

constexpr ConverterTable MakeTable()
{
    // Starts with null entries, which mean that there is no direct converter. Later assignments
    // replace earlier ones, so the order of the blocks below matters.
    ConverterTable t{};
    for (size_t f = rs1g; f <= rs32RGB; ++f) {
        t[f][rs1g] = &BlackWhiteRow;
        // Comes after the line for rs1g, so that 1 bit to 1 bit is copied and not dithered again.
        t[f][f] = &CopyRow;
    }
    // 1-bit, 8- and 16-bit gray and float: a gray value in each format.
    auto gray = [&t]<class R>(TRSPixelFormat from, R*) {
        t[from][rs8p] = &GrayRow<R, GrayPut8p>;
        t[from][rs8g] = &GrayRow<R, GrayPut8g>;
        t[from][rs16g] = &GrayRow<R, GrayPut16g>;
        t[from][rs24RGB] = &GrayRow<R, GrayPut24>;
        t[from][rsRGB48] = &GrayRow<R, GrayPut48>;
        t[from][rs32RGB] = &GrayRow<R, GrayPut32RGB>;
        t[from][rs32f] = &GrayRow<R, GrayPut32f>;
        // One of the lines above has just put a GrayRow on the format's own entry; this makes it a
        // plain copy again.
        t[from][from] = &CopyRow;
    };
    // The null pointer only carries the reader's type into the lambda and is never dereferenced.
    gray(rs1g, static_cast<ReadBit*>(nullptr));
    gray(rs8g, static_cast<ReadGray8*>(nullptr));
    gray(rs16g, static_cast<ReadGray16*>(nullptr));
    gray(rs32f, static_cast<ReadFloat*>(nullptr));
    // Must follow the gray calls, which fill these two entries with the row that knows no window.
    t[rs8g][rs24RGB] = &WindowedGrayRow<ReadGray8>;
    t[rs16g][rs24RGB] = &WindowedGrayRow<ReadGray16>;

    // Palette and RGB sources: a colour in each format.
    auto color = [&t]<class R>(TRSPixelFormat from, R*) {
        // No rs8p entry here, since a palette needs preparing: rs24RGB gets its own below, and
        // rsRGB48 to rs8p goes through rs24RGB.
        t[from][rs8g] = &ColorRow<R, Put8g>;
        t[from][rs16g] = &ColorRow<R, Put16g>;
        t[from][rs24RGB] = &ColorRow<R, Put24>;
        t[from][rsRGB48] = &ColorRow<R, Put48>;
        t[from][rs32RGB] = &ColorRow<R, Put32RGB>;
        t[from][rs32f] = &ColorRow<R, Put32f>;
    };
    color(rs8p, static_cast<ReadPalette*>(nullptr));
    color(rs24RGB, static_cast<Read24*>(nullptr));
    // Replaces the pixel-by-pixel row that the color call has just entered.
    t[rs24RGB][rs24RGB] = &CopyRow;
    t[rs24RGB][rs8p] = &RGBToPalette;
    t[rs24RGB][rsCMYK] = &RGBToCMYK;
    t[rs24RGB][rsCIELab] = &RGBToLab;

    t[rsRGB48][rs8g] = &ColorRow<Read48, Put8g>;
    t[rsRGB48][rs16g] = &RGB48To16g;
    t[rsRGB48][rs24RGB] = &ColorRow<Read48, Put24>;
    t[rsRGB48][rs32RGB] = &ColorRow<Read48, Put32RGB>;
    t[rsRGB48][rs32f] = &RGB48To32f;

    // CMYK and Lab have direct ways to rs24RGB, rs32RGB, 1 bit and themselves;
    // RSConvertBitmapPixels takes them to other formats by way of rs24RGB.
    t[rsCMYK][rs24RGB] = &DecodedTo24<&RSCMYKRowToRGB>;
    t[rsCMYK][rs32RGB] = &DecodedTo32RGB<&RSCMYKRowToRGB>;
    t[rsCIELab][rs24RGB] = &DecodedTo24<&RSLabRowToRGB>;
    t[rsCIELab][rs32RGB] = &DecodedTo32RGB<&RSLabRowToRGB>;
    t[rs32RGB][rs24RGB] = &ColorRow<Read32RGB, Put24>;
    return t;
}

constexpr ConverterTable kConverters = MakeTable();

RowConverter Converter(TRSPixelFormat from, TRSPixelFormat to)
{
    return from < kFormats && to < kFormats ? kConverters[from][to] : nullptr;
}

// Sets the access modes for the length of a conversion and puts the old ones back on leaving the
// scope, also when a row converter or the quantizer throws.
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
    RowAccess(const RowAccess&) = delete;
    RowAccess& operator=(const RowAccess&) = delete;

private:
    TRSBitmap& FS;
    TRSBitmap& FD;
    TRSAccessMode FSa, FDa;
};

// Mean threshold: the gray of the mean red, green and blue. A uniform image
// gets 128, as it would otherwise always become white, black included.
int MeanThreshold(Job& j)
{
    const int32_t w = j.Src.Width(), h = j.Src.Height();
    // 64 bits, because a 32-bit sum would overflow beyond 16843009 pixels of value 255.
    uint64_t sr = 0, sg = 0, sb = 0;
    bool uniform = true;
    TRGB first{};
    for (int32_t y = 0; y < h; ++y) {
        // Uses the scratch row, so ConvertRows has to size it before calling this.
        RSRowToRGB(j.Src, j.Src.ScanLine(y), 0, w, j.Rgb.data());
        if (y == 0 && w > 0) first = j.Rgb[0];
        for (int32_t x = 0; x < w; ++x) {
            const TRGB& c = j.Rgb[size_t(x)];
            sr += c.r;
            sg += c.g;
            sb += c.b;
            if (uniform && !(c == first)) uniform = false;
        }
    }
    const uint64_t n = uint64_t(w) * uint64_t(h);
    // Also keeps the divisions below from dividing by zero. In a uniform image the mean would
    // equal every pixel, and equal counts as white.
    if (uniform || n == 0) return 128;
    // Half black and half white gives means of 127, and with weights totalling 100 a threshold of
    // 127: black stays below it, white is above.
    return j.Gray(uint8_t(sr / n), uint8_t(sg / n), uint8_t(sb / n));
}

// Runs the converter on every row; the scratch rows and whatever the pair
// needs beforehand (destination palette, quantizer, threshold) are set up first.
void ConvertRows(TRSBitmap& src, TRSBitmap& dst, RowConverter row, uint8_t blackWhiteMethod)
{
    const TRSPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
    const int32_t w = src.Width(), h = src.Height();
    // Comes before the first ScanLine call, and the modes last until this function returns.
    RowAccess access(src, dst);
    Job j(src, dst);
    // Equal limits stand for no window.
    j.Window = src.ValueRangeMax() != src.ValueRangeMin();
    j.WindowMin = src.ValueRangeMin();
    j.WindowMax = src.ValueRangeMax();
    j.Rgb.resize(size_t(std::max(1, w)));
    // Tested by converter, not by format: RSConvertToBlackWhite passes this row for any source,
    // while 1 bit to 1 bit from the table is a CopyRow and needs no threshold.
    if (row == &BlackWhiteRow) {
        j.BlackWhiteMethod = blackWhiteMethod;
        // An extra pass over the whole source, made only when the method is not the dither, which
        // has no use for a threshold.
        if (blackWhiteMethod != 0) j.Threshold = MeanThreshold(j);
    } else if (df == rs8p) {
        auto& p = dst.Palette();
        if (sf == rs1g) {
            // Entries 0 and 1 are the indices a 1-bit source produces, the rest become black. The
            // palette must already have at least two entries.
            std::fill(p.begin(), p.end(), TRGB{});
            p[0] = TRGB{0, 0, 0};
            p[1] = TRGB{255, 255, 255};
        } else if (sf == rs8p) {
            p = src.Palette();
            // Fills a short source palette up with black, which is also how PaletteView reads
            // indices past the end.
            p.resize(256);
        } else if (sf == rs24RGB) {
            // The number of colours comes from the destination, held to 1..256 because an index is
            // one byte. The quantizer must be built and its palette handed over before the first
            // MapRow.
            j.Quantizer.emplace(src, std::clamp(dst.PaletteUsed(), 1, 256));
            j.Quantizer->SetPaletteOf(dst);
        } else {
            // Left here are 8- and 16-bit gray and float, whose index is the gray level itself.
            dst.SetGrayPalette();
        }
    }
    for (int32_t y = 0; y < h; ++y) row(j, src.ScanLine(y), dst.ScanLine(y), w, y);
}

} // namespace

// x0 counts pixels in the row, while out is filled from its start. The value window is not
// applied: a gray source gives its plain byte in all three channels.
void RSRowToRGB(const TRSBitmap& bm, const uint8_t* row, int32_t x0, int32_t count, TRGB* out)
{
    const PaletteView pal(bm.Palette());
    auto color = [&]<class R>(R*) {
        for (int32_t i = 0; i < count; ++i) out[i] = R::Get(pal, row, x0 + i);
    };
    auto gray = [&]<class R>(R*) {
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t v = R::Byte(row, x0 + i);
            out[i] = TRGB{v, v, v};
        }
    };
    switch (bm.PixelFormat()) {
    case rs1g:
        return gray(static_cast<ReadBit*>(nullptr));
    case rs8p:
        return color(static_cast<ReadPalette*>(nullptr));
    case rs8g:
        return gray(static_cast<ReadGray8*>(nullptr));
    case rs16g:
        return gray(static_cast<ReadGray16*>(nullptr));
    case rs24RGB:
        std::memcpy(out, row + 3 * int64_t(x0), size_t(count) * 3);
        return;
    case rs32f:
        return gray(static_cast<ReadFloat*>(nullptr));
    case rsCMYK:
        return RSCMYKRowToRGB(row + 4 * int64_t(x0), out, count);
    case rsRGB48:
        return color(static_cast<Read48*>(nullptr));
    case rsCIELab:
        return RSLabRowToRGB(row + 3 * int64_t(x0), out, count);
    case rs32RGB:
        return color(static_cast<Read32RGB*>(nullptr));
    default:
        // An unknown format still fills the output, with black, so callers never read stale
        // colours.
        std::fill(out, out + count, TRGB{});
        return;
    }
}

namespace {

// Smallest squared distance in RGB. The comparison is strict, so of equally near entries the
// lowest index wins; an exact match ends the search, and an empty palette gives 0.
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

// The reverse of RSRowToRGB: in is read from its start and written from pixel x0 on, and pixels
// outside the run stay as they are.
void RSRGBToRow(const TRSBitmap& bm, const TRGB* in, uint8_t* row, int32_t x0, int32_t count)
{
    const GrayWeights gray;
    auto put = [&]<class W>(W*) {
        for (int32_t i = 0; i < count; ++i) W::Put(gray, row, x0 + i, in[i]);
    };
    switch (bm.PixelFormat()) {
    case rs1g:
        // A fixed threshold of 128, with neither the dither nor the mean threshold, since those
        // need the row number or the whole image.
        for (int32_t i = 0; i < count; ++i) PutBit(row, x0 + i, gray(in[i]) >= 128);
        return;
    case rs8p:
        // Searches the palette as it stands for each pixel and adds no colours to it.
        for (int32_t i = 0; i < count; ++i) row[x0 + i] = uint8_t(NearestPaletteIndex(bm.Palette(), in[i]));
        return;
    case rs8g:
        return put(static_cast<Put8g*>(nullptr));
    case rs16g:
        return put(static_cast<Put16g*>(nullptr));
    case rs24RGB:
        return put(static_cast<Put24*>(nullptr));
    case rs32f:
        return put(static_cast<Put32f*>(nullptr));
    case rsCMYK:
        return RSRGBRowToCMYK(in, row + 4 * int64_t(x0), count);
    case rsRGB48:
        return put(static_cast<Put48*>(nullptr));
    case rsCIELab:
        return put(static_cast<PutLab*>(nullptr));
    case rs32RGB:
        return put(static_cast<Put32RGB*>(nullptr));
    default:
        return;
    }
}

bool RSIsDirectConversion(TRSPixelFormat from, TRSPixelFormat to, uint8_t /*blackWhiteMethod*/)
{
    // Equal formats count as direct even when the table has no entry for them.
    return from == to || Converter(from, to) != nullptr;
}

void RSConvertToBlackWhite(TRSBitmap& src, TRSBitmap& dst, uint8_t method)
{
    if (src.Width() == 0 || src.Height() == 0) return;
    // Passes the row itself, not a table lookup, so the method is the caller's and not the
    // source's setting. The destination must be a 1-bit bitmap of the source's size, as the rows
    // are counted and measured by the source.
    ConvertRows(src, dst, &BlackWhiteRow, method);
}

// The destination must already have its format and the source's size; nothing is allocated for it
// here.
void RSConvertBitmapPixels(TRSBitmap& src, TRSBitmap& dst)
{
    const TRSPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
    const int32_t w = src.Width(), h = src.Height();
    if (w == 0 || h == 0) return;
    const RowConverter row = Converter(sf, df);
    if (!row) {
        // No pixels on one side (rsNull), or no rule of its own: then through
        // rs24RGB, as ConvertTo does.
        if (sf == df || !Converter(sf, rs24RGB) || !Converter(rs24RGB, df)) return;
        TRSBitmap via;
        via.SetMemoryLimit(src.MemoryLimit());
        // Thrown before any pixel of the destination is written.
        if (!via.Allocate(w, h, rs24RGB)) throw std::bad_alloc();
        RSConvertBitmapPixels(src, via);
        RSConvertBitmapPixels(via, dst);
        return;
    }
    const bool window = src.ValueRangeMax() != src.ValueRangeMin();
    ConvertRows(src, dst, row, src.BlackWhiteMethod());
    // The window is now part of the destination's pixels, so its limits are reset on both bitmaps
    // and cannot be applied twice. The source changes too: converting it again uses the full
    // range.
    if (window && (sf == rs8g || sf == rs16g) && df == rs24RGB) {
        src.SetValueRangeMin(0);
        src.SetValueRangeMax(0);
        dst.SetValueRangeMin(0);
        dst.SetValueRangeMax(0);
    }
}
