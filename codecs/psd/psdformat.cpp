// The run-length coder, the blend keys and the sample placement of PSD files.
#include "codecs/psd/psdformat.h"

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <zlib.h>

namespace RSPSD {

// Turns PSD channel data into bitmap rows and back, one channel and row at a time. UnpackRow and
// InflateExact expand packed data, UndoPrediction turns stored differences into samples, and
// PlaceRow puts a row of big-endian samples where the TLayout made by LayoutOf says; TakeRow is
// the way back and PackRow compresses a row. Both decoders fill what short data leaves open with
// zeros, so the output buffer is fully written either way. Blend keys and operation numbers are
// matched through one constant table.
void UnpackRow(const uint8_t* src, const uint8_t* end, uint8_t* out, int64_t rowBytes)
{
    int64_t o = 0;
    while (src < end && o < rowBytes) {
        const int n = *src++;
        // A count byte below 128 precedes n + 1 literal bytes, a higher one a single byte to
        // repeat 257 - n times: 2 copies three bytes, 254 repeats the next one three times. Both
        // are cut at the end of the row.
        if (n < 128) {
            const int64_t avail = std::min<int64_t>(n + 1, end - src);
            const int64_t k = std::min<int64_t>(avail, rowBytes - o);
            std::memcpy(out + o, src, size_t(k));
            src += avail;
            o += k;
        } else {
            if (src >= end) break;
            const int64_t k = std::min<int64_t>(257 - n, rowBytes - o);
            std::memset(out + o, *src++, size_t(k));
            o += k;
        }
    }
    if (o < rowBytes) std::memset(out + o, 0, size_t(rowBytes - o));
}

// Appends the packed row to out, which is not cleared. Bytes from literal up to i wait until a run
// or a full block flushes them: 5 5 5 5 7 becomes 253 5 0 7.
void PackRow(const uint8_t* row, int64_t count, std::vector<uint8_t>& out)
{
    int64_t literal = 0; // start of the pending literals
    auto flush = [&](int64_t end) {
        if (end > literal) {
            out.push_back(uint8_t(end - literal - 1));
            out.insert(out.end(), row + literal, row + end);
        }
        literal = end;
    };
    int64_t i = 0;
    while (i < count) {
        int64_t r = 1;
        while (i + r < count && r < 128 && row[i + r] == row[i]) ++r;
        // Shorter runs stay among the literals: a run costs two bytes, and breaking a literal
        // block can cost another count byte.
        if (r >= 4) {
            flush(i);
            out.push_back(uint8_t(1 - r));
            out.push_back(row[i]);
            i += r;
            literal = i;
        } else {
            ++i;
            // A block ends at 128 literals, so its count byte is at most 127 and can't read as a
            // repeat.
            if (i - literal == 128) flush(i);
        }
    }
    flush(count);
}

// Success means exactly outBytes were produced, not that the stream reached its end; on failure
// the missing tail is zeroed and the bytes made so far are kept.
bool InflateExact(const uint8_t* src, int64_t srcBytes, uint8_t* out, int64_t outBytes)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    int64_t given = 0, made = 0;
    int r = Z_OK;
    // zlib counts in 32 bits: large channels go through in pieces.
    while (r == Z_OK && made < outBytes) {
        // inflate advances next_in and avail_in itself, so a new piece is handed over only when
        // the last one is used up.
        if (z.avail_in == 0 && given < srcBytes) {
            const int64_t k = std::min<int64_t>(srcBytes - given, 1 << 30);
            z.next_in = const_cast<uint8_t*>(src + given);
            z.avail_in = uInt(k);
            given += k;
        }
        const int64_t k = std::min<int64_t>(outBytes - made, 1 << 30);
        z.next_out = out + made;
        z.avail_out = uInt(k);
        r = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room inflate left over, so the difference is what this call produced.
        made += k - int64_t(z.avail_out);
        if (r == Z_BUF_ERROR && z.avail_in == 0 && given >= srcBytes) break;
    }
    inflateEnd(&z);
    if (made < outBytes) std::memset(out + made, 0, size_t(outBytes - made));
    return made == outBytes;
}

// Works in place, and each row starts afresh from its own first sample. Depths other than 8, 16
// and 32 are left as they are.
void UndoPrediction(uint8_t* data, int64_t width, int64_t height, int32_t depth)
{
    const int64_t rowBytes = RowBytes(width, depth);
    std::vector<uint8_t> planes(depth == 32 ? size_t(rowBytes) : 0);
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* r = data + y * rowBytes;
        if (depth == 8) {
            // The sums wrap modulo 256: 10, 5, 251 becomes 10, 15, 10.
            for (int64_t x = 1; x < width; ++x) r[x] = uint8_t(r[x] + r[x - 1]);
        } else if (depth == 16) {
            // The differences are between whole words, so a carry must pass from the low to the
            // high byte.
            for (int64_t x = 1; x < width; ++x)
                RSPutBE16(r + 2 * x, uint16_t(RSGetBE16(r + 2 * x) + RSGetBE16(r + 2 * x - 2)));
        } else if (depth == 32) {
            // The row holds the first bytes of all its floats, then all second bytes and so on.
            // The sum runs on across these planes, so it must be finished before the bytes are
            // regrouped.
            for (int64_t i = 1; i < rowBytes; ++i) r[i] = uint8_t(r[i] + r[i - 1]);
            // Regrouping needs a copy, as writing in place would overwrite plane bytes not yet
            // read.
            std::memcpy(planes.data(), r, size_t(rowBytes));
            for (int64_t x = 0; x < width; ++x)
                for (int64_t b = 0; b < 4; ++b) r[4 * x + b] = planes[size_t(b * width + x)];
        }
    }
}

namespace {

struct TKey {
    uint8_t Operation;
    // Four letters and the literal's terminator; only the four letters are copied or compared.
    char Key[5];
};
constexpr TKey Keys[] = {{2, "diff"}, {3, "fdiv"}, {4, "mul "}, {8, "lite"}, {9, "dark"}, {11, "scrn"}, {13, "smud"},
    {14, "over"}, {15, "hLit"}, {17, "sLit"}, {18, "div "}, {19, "idiv"}, {25, "vLit"}, {27, "pLit"}, {30, "lLit"},
    {34, "hue "}, {35, "sat "}, {36, "colr"}, {37, "lum "}};

// A 32-bit float sample as a linear value made perceptual: trunc(f^(1/2.2) x scale), clamped.
inline double Gamma(const uint8_t* p)
{
    const uint32_t bits = RSGetBE32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    if (!(f > 0.0f)) return 0.0; // negative, zero and NaN
    if (f >= 1.0f) return 1.0;
    return std::pow(double(f), 1.0 / 2.2);
}

// In PSD bitmap rows 1 is black; the bits past the width are cleared.
void InvertBits(const uint8_t* from, uint8_t* to, int32_t w)
{
    const int32_t n = (w + 7) / 8;
    for (int32_t i = 0; i < n; ++i) to[i] = uint8_t(~from[i]);
    // With w = 10 the last byte keeps its top two bits: 0xFF00 >> 2 ends in 0xC0.
    if (w & 7) to[n - 1] &= uint8_t(0xFF00 >> (w & 7));
}

// Bitmap words are in the machine's byte order, unlike the file's; memcpy also allows an unaligned
// address.
inline void PutWord(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}
inline uint16_t GetWord(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void PlaceAlpha(const TLayout& l, TRSBitmap& bitmap, int32_t y, const uint8_t* row)
{
    TRSBitmap* a = bitmap.AlphaChannel();
    if (!a) return;
    a->SetFull(false);
    SampleRow8(l.Depth, row, bitmap.Width(), a->ScanLine(y));
}

} // namespace

// 16-bit samples keep their high byte, so 0x80FF gives 0x80; a float of 0.5 gives 186 through
// Gamma. Other depths give zeros.
void SampleRow8(int32_t depth, const uint8_t* row, int32_t w, uint8_t* out)
{
    if (depth == 8)
        std::memcpy(out, row, size_t(w));
    else if (depth == 16)
        for (int32_t x = 0; x < w; ++x) out[x] = row[2 * x];
    else if (depth == 32)
        for (int32_t x = 0; x < w; ++x) out[x] = uint8_t(RSTruncSat<int32_t>(Gamma(row + 4 * x) * 255.0));
    else
        std::memset(out, 0, size_t(w));
}

void KeyOfOperation(uint8_t operation, uint8_t key[4])
{
    for (const TKey& k : Keys)
        if (k.Operation == operation) {
            std::memcpy(key, k.Key, 4);
            return;
        }
    std::memcpy(key, "norm", 4);
}

// "norm" is not in the table, so it gives 0 like an unknown key, and KeyOfOperation turns 0 back
// into "norm".
uint8_t OperationOfKey(const uint8_t key[4])
{
    for (const TKey& k : Keys)
        if (std::memcmp(key, k.Key, 4) == 0) return k.Operation;
    return 0;
}

// A combination matched by no branch keeps the Format and ColourChannels that TLayout starts with.
TLayout LayoutOf(int32_t depth, uint16_t mode, int32_t channels)
{
    TLayout l;
    l.Depth = depth;
    l.Mode = mode;
    const bool gray = mode == mGray || mode == mDuotone;
    if (depth == 1 && mode == mBitmap) {
        l.Format = rs1g;
    } else if (depth == 8 && (gray || mode == mMultichannel)) {
        l.Format = rs8g;
        // Every channel of a multichannel document is a colour channel; the first one is shown.
        if (mode == mMultichannel) l.ColourChannels = std::max(1, channels);
    } else if (depth == 8 && mode == mIndexed) {
        l.Format = rs8p;
    } else if ((depth == 8 || depth == 16) && mode == mCMYK) {
        l.Format = rsCMYK;
        l.ColourChannels = 4;
    } else if ((depth == 8 || depth == 16) && mode == mLab) {
        l.Format = rsCIELab;
        l.ColourChannels = 3;
    } else if (depth == 8 && mode == mRGB) {
        l.Format = rs24RGB;
        l.ColourChannels = 3;
    } else if (depth == 16 && gray) {
        l.Format = rs16g;
    } else if ((depth == 16 || depth == 32) && mode == mRGB) {
        l.Format = rsRGB48;
        l.ColourChannels = 3;
    }
    return l;
}

// Writes only channel c's share of each pixel, so a colour row is complete once all its channels
// have been placed.
void PlaceRow(const TLayout& l, TRSBitmap& bitmap, int32_t c, int32_t y, const uint8_t* row, bool toAlpha)
{
    if (toAlpha) {
        if (l.Depth > 1) PlaceAlpha(l, bitmap, y, row); // bitmap documents hold no transparency
        return;
    }
    // Channels beyond the layout's colours are dropped here, which also keeps the offsets below
    // inside the pixel.
    if (c < 0 || c >= l.ColourChannels) return;
    const int32_t w = bitmap.Width();
    uint8_t* d = bitmap.ScanLine(y);
    switch (l.Format) {
    case rs1g:
        InvertBits(row, d, w);
        break;
    case rs8g:
    case rs8p:
        if (c == 0) std::memcpy(d, row, size_t(w));
        break;
    case rs16g:
        if (c == 0)
            for (int32_t x = 0; x < w; ++x) PutWord(d + 2 * x, RSGetBE16(row + 2 * x));
        break;
    case rs24RGB:
        // Pixels are stored blue, green, red, so channel 0 (red) goes to byte 2.
        for (int32_t x = 0; x < w; ++x) d[3 * x + 2 - c] = row[x];
        break;
    case rsCMYK:
    case rsCIELab: {
        const int32_t n = l.Format == rsCMYK ? 4 : 3;
        const int32_t step = l.Depth == 16 ? 2 : 1;
        // The file stores a and b offset by 128, the bitmap as signed bytes: 128 becomes 0, and
        // 100 becomes 228, which is -28.
        const uint8_t shift = l.Format == rsCIELab && c > 0 ? 128 : 0;
        for (int32_t x = 0; x < w; ++x) d[n * x + c] = uint8_t(row[step * x] - shift);
        break;
    }
    case rsRGB48:
        if (l.Depth == 32)
            for (int32_t x = 0; x < w; ++x)
                PutWord(d + 6 * x + 2 * c, uint16_t(RSTruncSat<int32_t>(Gamma(row + 4 * x) * 65535.0)));
        else
            for (int32_t x = 0; x < w; ++x) PutWord(d + 6 * x + 2 * c, RSGetBE16(row + 2 * x));
        break;
    default:
        break;
    }
}

// A negative c asks for the alpha channel. Alpha samples are sized by l.Depth but colour samples
// by the bitmap's own format, so the two must agree.
void TakeRow(const TLayout& l, TRSBitmap& bitmap, int32_t c, int32_t y, uint8_t* out)
{
    const int32_t w = bitmap.Width();
    if (c < 0) {
        TRSBitmap* a = bitmap.AlphaChannel();
        const uint8_t* s = a ? a->ScanLine(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            // Without an alpha channel the row is opaque; times 257 widens a byte to the full
            // range, 255 to 65535.
            const uint8_t v = s ? s[x] : 255;
            if (l.Depth == 16)
                RSPutBE16(out + 2 * x, uint16_t(v * 257));
            else
                out[x] = v;
        }
        return;
    }
    const uint8_t* s = bitmap.ScanLine(y);
    switch (bitmap.PixelFormat()) {
    case rs1g:
        InvertBits(s, out, w);
        break;
    case rs8g:
    case rs8p:
        std::memcpy(out, s, size_t(w));
        break;
    case rs16g:
        for (int32_t x = 0; x < w; ++x) RSPutBE16(out + 2 * x, GetWord(s + 2 * x));
        break;
    case rs24RGB:
        for (int32_t x = 0; x < w; ++x) out[x] = s[3 * x + 2 - c];
        break;
    case rs32RGB:
        // Colours are mirrored as in rs24RGB; any channel from 3 on reads the fourth byte.
        for (int32_t x = 0; x < w; ++x) out[x] = s[4 * x + (c < 3 ? 2 - c : 3)];
        break;
    case rsRGB48:
        for (int32_t x = 0; x < w; ++x) RSPutBE16(out + 2 * x, GetWord(s + 6 * x + 2 * c));
        break;
    case rsCMYK:
        for (int32_t x = 0; x < w; ++x) out[x] = s[4 * x + c];
        break;
    case rsCIELab:
        // Reverses PlaceRow's shift, again modulo 256: 228 becomes 100.
        for (int32_t x = 0; x < w; ++x) out[x] = uint8_t(s[3 * x + c] + (c > 0 ? 128 : 0));
        break;
    default:
        std::memset(out, 0, size_t(RowBytes(w, l.Depth)));
        break;
    }
}

} // namespace RSPSD
