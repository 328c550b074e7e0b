// The raw stream block "TRSBITMAPRAW" of a bitmap, plain or through zlib.
//
// Layout (little-endian, version 0): magic, version, palette count N and N
// entries (blue, green, red), width, height, pixel format, Full, PaletteUsed,
// the value range, the four channel offsets, the display flag, Contrast,
// RowAlignment; the rows (RowLen bytes each, row 0 first); the alpha-present
// byte and, with alpha, the alpha rows (32-bit aligned rs8g rows of the width)
// and the plane's Full byte.
//
// A read decodes into a bitmap of its own and moves the result in only when
// the whole block was read, so a damaged block leaves the bitmap as it was.
#include "core/pixels/rsbitmap.h"

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/pixels/rsaccessscope.h"
#include "core/stream/rsstream.h"
#include "core/stream/rszstream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kMagic[12] = {'T', 'R', 'S', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int32_t kVersion = 0;
constexpr int32_t kMaxPalette = 256;
// Bytes of the fixed fields after the palette (width ... RowAlignment).
constexpr int kTailSize = 55;
// Bytes of the block apart from palette, rows and alpha rows.
constexpr int64_t kFixedSize = 76;
// deflate never shrinks data by more than about 1032 to 1: a zlib stream of
// L bytes inflates to at most this many.
constexpr int64_t kMaxZlibRatio = 1040;

[[noreturn]] void Corrupt(const std::string& what)
{
    throw ERSException("Corrupt bitmap block: " + what);
}

uint64_t DoubleBits(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
}

double BitsDouble(uint64_t u)
{
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// The alpha plane's rows as the block stores them: rs8g of the image width
// with 32-bit alignment.
int64_t AlphaRowLen(int32_t width)
{
    return RSRowLen(width, 8, 32);
}

// Reads from a window of another stream: reads stop at its end, so a damaged
// compressed block cannot run into what follows it.
class TWindowStream : public TRSStream {
public:
    TWindowStream(TRSStream& source, int64_t length) : FSource(source), FStart(source.Position()), FLength(length) { }
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t left = FLength - FPos;
        if (count > left) count = left;
        if (count <= 0) return 0;
        const int64_t n = FSource.Read(buffer, count);
        if (n > 0) FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override
    {
        int64_t to = origin == TRSSeekOrigin::Beginning ? offset
            : origin == TRSSeekOrigin::Current          ? FPos + offset
                                                        : FLength + offset;
        to = std::clamp<int64_t>(to, 0, FLength);
        if (to != FPos) FSource.Seek(FStart + to, TRSSeekOrigin::Beginning);
        FPos = to;
        return FPos;
    }
    int64_t Size() override { return FLength; }

private:
    TRSStream& FSource;
    int64_t FStart;
    int64_t FLength;
    int64_t FPos = 0;
};

} // namespace

int64_t TRSBitmap::RawBlockSize() const
{
    int64_t size = kFixedSize + 3 * int64_t(FPalette.size()) + int64_t(FHeight) * FRowLen;
    if (FAlpha) size += int64_t(FHeight) * AlphaRowLen(FWidth) + 1;
    return size;
}

void TRSBitmap::SaveRawToStream(TRSStream& stream, bool preallocate)
{
    const int32_t n = int32_t(std::min<size_t>(FPalette.size(), INT32_MAX / 3));
    std::vector<uint8_t> head(size_t(20 + 3 * n + kTailSize));
    uint8_t* p = head.data();
    std::memcpy(p, kMagic, 12);
    RSPutLE32(p + 12, uint32_t(kVersion));
    RSPutLE32(p + 16, uint32_t(n));
    p += 20;
    for (int32_t i = 0; i < n; ++i, p += 3) {
        p[0] = FPalette[size_t(i)].b;
        p[1] = FPalette[size_t(i)].g;
        p[2] = FPalette[size_t(i)].r;
    }
    RSPutLE32(p, uint32_t(FWidth));
    RSPutLE32(p + 4, uint32_t(FHeight));
    p[8] = uint8_t(FFormat);
    p[9] = FFull ? 1 : 0;
    RSPutLE32(p + 10, uint32_t(FPaletteUsed));
    RSPutLE64(p + 14, DoubleBits(FValueRangeMin));
    RSPutLE64(p + 22, DoubleBits(FValueRangeMax));
    for (int i = 0; i < 4; ++i) RSPutLE32(p + 30 + 4 * i, uint32_t(FChannelOffset[i]));
    p[46] = FEnableChannelOffset ? 1 : 0;
    RSPutLE32(p + 47, uint32_t(FContrast));
    RSPutLE32(p + 51, uint32_t(FRowAlignment));
    stream.WriteBuffer(head.data(), int64_t(head.size()));

    auto grow = [&](int64_t bytes) {
        if (!preallocate || bytes <= 0) return;
        try {
            const int64_t want = stream.Position() + bytes;
            if (stream.Size() < want) {
                const int64_t at = stream.Position();
                stream.SetSize(want);
                stream.SetPosition(at);
            }
        } catch (const std::exception&) {
            // A stream that cannot grow ahead is simply written as it comes.
        }
    };

    TRSAccessScope readOnly(*this, rsaRead);
    grow(int64_t(FHeight) * FRowLen);
    // Rows of no bytes (no width, or no pixel format) are not walked: a
    // height alone costs nothing.
    if (FRowLen > 0)
        for (int32_t y = 0; y < FHeight; ++y) stream.WriteBuffer(ScanLine(y), FRowLen);

    TRSBitmap* alpha = FAlpha.get();
    const uint8_t present = alpha ? 1 : 0;
    stream.WriteBuffer(&present, 1);
    if (!alpha) return;
    // The rows go out in the layout a reader makes for the plane, whatever
    // alignment or size the plane itself has.
    const int64_t a = AlphaRowLen(FWidth);
    grow(int64_t(FHeight) * a);
    TRSAccessScope alphaReadOnly(*alpha, rsaRead);
    const bool sameLayout =
        alpha->Width() == FWidth && alpha->Height() == FHeight && alpha->RowLen() == a && alpha->PixelFormat() == rs8g;
    const int32_t copy = std::min(FWidth, alpha->PixelFormat() == rs8g ? alpha->Width() : 0);
    std::vector<uint8_t> row;
    for (int32_t y = 0; a > 0 && y < FHeight; ++y) {
        if (sameLayout) {
            stream.WriteBuffer(alpha->ScanLine(y), a);
            continue;
        }
        row.assign(size_t(a), 0);
        std::fill(row.begin(), row.begin() + FWidth, uint8_t(255));
        if (y < alpha->Height() && copy > 0) std::memcpy(row.data(), alpha->ScanLine(y), size_t(copy));
        stream.WriteBuffer(row.data(), a);
    }
    const uint8_t full = alpha->Full() ? 1 : 0;
    stream.WriteBuffer(&full, 1);
}

bool TRSBitmap::SaveRawToMemory(void* data, int64_t size)
{
    if (!data || size < RawBlockSize()) return false;
    TRSMemoryStream out;
    out.SetSize(RawBlockSize());
    out.SetPosition(0);
    SaveRawToStream(out, false);
    std::memcpy(data, out.Memory(), size_t(out.Size()));
    return true;
}

bool TRSBitmap::LoadRawFromStream(TRSStream& stream, int64_t limit)
{
    if (limit < 0) limit = stream.Remaining();
    uint8_t head[20];
    if (limit < 12) Corrupt("the block is cut short");
    stream.ReadBuffer(head, 12);
    if (std::memcmp(head, kMagic, 12) != 0) return false;
    if (limit < 20) Corrupt("the block is cut short");
    stream.ReadBuffer(head + 12, 8);
    const int32_t version = int32_t(RSGetLE32(head + 12));
    if (version < 0) return false;
    const int32_t n = int32_t(RSGetLE32(head + 16));
    if (n < 0 || n > kMaxPalette) Corrupt("palette count " + std::to_string(n));
    int64_t left = limit - 20;
    if (left < 3 * int64_t(n) + kTailSize) Corrupt("the block is cut short");
    std::vector<uint8_t> fields(size_t(3 * n + kTailSize));
    stream.ReadBuffer(fields.data(), int64_t(fields.size()));
    left -= int64_t(fields.size());
    const uint8_t* p = fields.data() + 3 * n;
    const int32_t width = int32_t(RSGetLE32(p));
    const int32_t height = int32_t(RSGetLE32(p + 4));
    const uint8_t format = p[8];
    const int32_t alignment = int32_t(RSGetLE32(p + 51));
    if (width < 0 || height < 0) Corrupt("size " + std::to_string(width) + " x " + std::to_string(height));
    if (!RSIsValidPixelFormat(format)) Corrupt("pixel format " + std::to_string(format));
    if (alignment <= 0 || alignment % 8 != 0) Corrupt("row alignment " + std::to_string(alignment));
    const int64_t rowLen = RSRowLen(width, RSPixelFormatBitCount(TRSPixelFormat(format)), alignment);
    const int64_t alphaLen = AlphaRowLen(width);
    int64_t rowBytes = 0;
    if (rowLen < 0 || !RSCheckedMul(rowLen, height, rowBytes) || rowBytes + 1 > left)
        Corrupt("the rows of " + std::to_string(width) + " x " + std::to_string(height) + " do not fit the block");

    TRSBitmap fresh;
    fresh.SetMemoryLimit(FMemoryLimit);
    if (!fresh.SetRowAlignment(alignment) || !fresh.Allocate(width, height, TRSPixelFormat(format)) ||
        fresh.RowLen() != rowLen)
        throw ERSException("Not enough memory to read the bitmap block");
    {
        TRSAccessScope writeOnly(fresh, rsaWrite);
        if (rowLen > 0)
            for (int32_t y = 0; y < height; ++y) stream.ReadBuffer(fresh.ScanLine(y), rowLen);
    }
    left -= rowBytes;
    uint8_t present = 0;
    stream.ReadBuffer(&present, 1);
    left -= 1;
    if (present > 1) Corrupt("alpha-present byte " + std::to_string(present));
    uint8_t alphaFull = 0;
    if (present) {
        int64_t alphaBytes = 0;
        if (!RSCheckedMul(alphaLen, height, alphaBytes) || alphaBytes + 1 > left)
            Corrupt("the alpha rows do not fit the block");
        TRSBitmap* alpha = fresh.AlphaChannel();
        if (!alpha || alpha->RowLen() != alphaLen || alpha->Height() != height)
            throw ERSException("Not enough memory to read the bitmap block");
        TRSAccessScope writeOnly(*alpha, rsaWrite);
        if (alphaLen > 0)
            for (int32_t y = 0; y < height; ++y) stream.ReadBuffer(alpha->ScanLine(y), alphaLen);
        stream.ReadBuffer(&alphaFull, 1);
        alpha->SetFull(alphaFull != 0);
    }

    // The whole block is in: it becomes this bitmap.
    if (n > 0) {
        TRSArrayOfTRGB palette(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            palette[size_t(i)] = TRGB{fields[size_t(3 * i)], fields[size_t(3 * i + 1)], fields[size_t(3 * i + 2)]};
        // An indexed picture always has 256 entries to look its indexes up in.
        if (format == rs8p && palette.size() < 256) palette.resize(256);
        fresh.FPalette = std::move(palette);
    }
    fresh.FFull = p[9] != 0;
    // PaletteUsed counts palette entries: kept within what a palette can hold.
    fresh.FPaletteUsed = std::clamp<int32_t>(int32_t(RSGetLE32(p + 10)), 0, kMaxPalette);
    fresh.MoveTo(*this);
    FValueRangeMin = BitsDouble(RSGetLE64(p + 14));
    FValueRangeMax = BitsDouble(RSGetLE64(p + 22));
    for (int i = 0; i < 4; ++i) FChannelOffset[i] = int32_t(RSGetLE32(p + 30 + 4 * i));
    FEnableChannelOffset = p[46] != 0;
    FContrast = int32_t(RSGetLE32(p + 47));
    FModified = false;
    return true;
}

bool TRSBitmap::LoadRawFromMemory(const void* data, int64_t size)
{
    if (!data || size <= 0) return false;
    TRSReadOnlyMemoryStream in(data, size_t(size));
    return LoadRawFromStream(in, size);
}

void TRSBitmap::SaveRawStored(TRSStream& stream, int32_t code)
{
    if (code == -2) {
        SaveRawToStream(stream, true);
        return;
    }
    if (code != -1) throw ERSException("Storage code " + std::to_string(code) + " is not a raw block");
    TRSZCompressionStream z(stream, rszlDefault, RSZWindowZlib);
    SaveRawToStream(z, false);
    z.Finish();
}

bool TRSBitmap::LoadRawStored(TRSStream& stream, int32_t code, int64_t length)
{
    if (code != -1 && code != -2) throw ERSException("Storage code " + std::to_string(code) + " is not a raw block");
    if (length < 0 || length > stream.Remaining()) Corrupt("the stored length " + std::to_string(length));
    const int64_t end = stream.Position() + length;
    TWindowStream window(stream, length);
    bool ok;
    if (code == -2) {
        ok = LoadRawFromStream(window, length);
    } else {
        int64_t limit = 0;
        if (!RSCheckedMul(length, kMaxZlibRatio, limit)) limit = INT64_MAX;
        limit += 1024;
        TRSZDecompressionStream z(window, RSZWindowZlib, limit);
        ok = LoadRawFromStream(z, limit);
    }
    stream.SetPosition(end);
    return ok;
}
