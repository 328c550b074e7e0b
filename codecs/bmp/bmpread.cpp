// BMP reading: the file and information headers, the colour table, the
// uncompressed pixel kinds (1, 4, 8, 16, 24 and 32 bits, bit fields) and the
// RLE4 / RLE8 compressed ones.
#include "codecs/bmp/bmp.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The bytes 'B' (0x42) and 'M' (0x4D) that open a BMP file, read as a little-endian 16-bit number.
constexpr uint16_t kBM = 0x4D42;

// A short read counts as failure. A count of zero or less succeeds without touching the stream, so
// an empty colour table is not an error.
bool ReadExact(TRSStream& s, void* buf, int64_t n)
{
    return n <= 0 || s.Read(buf, n) == n;
}

// Pixels per metre -> dots per inch, rounded; 0 means unknown.
int32_t DpiFromPpm(int32_t ppm)
{
    if (ppm <= 0) return 0;
    // For example 2835 pixels per metre gives 28.35 * 2.54 = 72.009, stored as 72.
    const double d = std::nearbyint(double(ppm) / 100.0 * 2.54);
    // A density above a million dpi is treated as unknown, so the caller falls back to the
    // default.
    return d > 1e6 ? 0 : int32_t(d);
}

// One channel of a bit-field pixel: the run of one bits from the mask's lowest
// one bit is scaled to 8 bits (shifted down when longer, up when shorter).
struct TChannel {
    uint32_t mask = 0;
    int32_t shift = 0;
    int32_t down = 0; // right shift after extraction
    int32_t up = 0; // left shift after extraction
    int32_t run = 0;
    explicit TChannel(uint32_t m = 0) : mask(m)
    {
        // An empty mask must leave here: countr_zero(0) is 32, and shifting a 32-bit value by 32
        // is undefined.
        if (!m) return;
        shift = std::countr_zero(m);
        // Mask 0x7C00 gives shift 10 and run 5, hence up 3 and down 0. A 10-bit run gives down 2
        // and up 0.
        run = std::countr_one(m >> shift);
        down = std::max(0, run - 8);
        up = std::max(0, 8 - run);
    }
    uint8_t Get(uint32_t v) const
    {
        if (!mask) return 0;
        // With mask 0x7C00 a full channel extracts as 31 and becomes 31 << 3 = 248.
        const uint32_t c = (((v & mask) >> shift) >> down) << up;
        // A mask with gaps can exceed a byte: 0x5 has a run of 1, so up is 7 and the value 5
        // becomes 640, capped here at 255.
        return uint8_t(std::min<uint32_t>(c, 255));
    }
};

// What the headers say.
struct TInfo {
    // Held in 64 bits so that a height of -2147483648 can be negated. Run rejects sizes that do
    // not fit int32_t before narrowing them.
    int64_t width = 0, height = 0;
    int32_t depth = 0;
    // 0 is uncompressed, 1 is RLE8, 2 is RLE4 and 3 is bit fields.
    uint32_t compression = 0;
    int32_t xppm = 0, yppm = 0;
    uint32_t colorsUsed = 0;
    // Red, green, blue, alpha. Alpha stays 0 when the header is too short to carry it.
    uint32_t masks[4] = {0, 0, 0, 0};
    bool hasMasks = false;
    bool topDown = false;
};

// One read: the headers first, then (unless only the parameters are wanted)
// the pixels row by row into the target.
class TBMPReader {
public:
    TBMPReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    void Run();

private:
    bool ReadFileHeader();
    bool ReadInfoHeader();
    bool ReadCoreHeader();
    bool ReadWindowsHeader(uint32_t headerSize);
    bool ReadTable(int64_t count, int32_t entrySize);
    void StoreHeaderParams();
    bool DescribeDepth();
    void ChooseMasks();
    bool PrepareTarget();
    void PutIndices(int32_t y, const uint8_t* idx);
    // Rows are stored bottom-up unless the header height was negative: with 10 rows, file row 0 is
    // image row 9, or image row 0 when top-down.
    int32_t ImageRow(int64_t k) const { return int32_t(FInfo.topDown ? k : FHeight - 1 - k); }
    void DecodeRLE();
    void DecodeRows();
    void DecodeRow(int32_t y, const uint8_t* s);
    void Decode16(uint8_t* row, const uint8_t* s) const;
    void Decode32(int32_t y, uint8_t* row, const uint8_t* s);
    void HandOverAlpha();

    TRSStream& FStream;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;

    // FStart is where the BMP begins in the stream. The header's pixel offset counts from there,
    // not from the start of the stream.
    int64_t FStart = 0, FStreamSize = 0;
    // 0 means no offset is known, and the pixels are taken to follow directly after the headers
    // and table.
    uint32_t FPixelOffset = 0;
    // Length of the whole BMP counted from FStart, headers included; below 1 it sets no limit.
    int64_t FDataSize = 0;
    TInfo FInfo;
    std::vector<TRGB> FTable; // the file's colour table
    int64_t FPixelStart = 0, FCompressedLength = 0;

    int32_t FWidth = 0, FHeight = 0;
    // Bytes per row in the file, padding to a multiple of four included.
    int64_t FFileRowLen = 0;
    std::vector<TRGB> FPal; // FTable padded to 256 entries
    uint32_t FMasks[4] = {0, 0, 0, 0};
    TChannel FChannels[4];
    // Set when a 16-bit file has an all-ones colour mask; each pixel is then a single 16-bit gray
    // sample.
    bool FGrayVariant = false;
    // Set when the colour masks match the blue, green, red byte order of the target row, so bytes
    // can be copied without extraction.
    bool FPlain32 = false;
    TRSPixelFormat FFormat = rs24RGB;
    bool FInvertBits = false;
    // Exists just for 32-bit files with an alpha mask whose alpha the caller wants; Decode32 tests
    // it for null.
    std::unique_ptr<TRSBitmap> FAlpha;
    // Both start true and are cleared by Decode32 as it meets values other than 255 or 0.
    // HandOverAlpha reads them after the last row.
    bool FAlphaAllOpaque = true, FAlphaAllZero = true;
    // One row of palette indices, shared by the row decoders and the RLE decoder and sized in Run
    // before either starts.
    std::vector<uint8_t> FIdx;
};

// Fixes the origin and the data size for everything that follows. Without a file header the type
// keeps its preset value and passes the final check, and the pixel offset stays 0.
bool TBMPReader::ReadFileHeader()
{
    FStart = FStream.Position();
    FStreamSize = FStream.Size();
    uint32_t fileSize = 0;
    uint16_t type = kBM;
    if (FRequest.NoFileHeader || FParams.BMP_NoFileHeader) {
        // No size field exists here, so the rest of the stream stands in for it, clamped to what
        // 32 bits can hold.
        fileSize = uint32_t(std::clamp<int64_t>(FStreamSize - FStart, 0, std::numeric_limits<uint32_t>::max()));
    } else {
        uint8_t fh[14];
        if (!ReadExact(FStream, fh, 14)) return false;
        type = RSGetLE16(fh);
        fileSize = RSGetLE32(fh + 2);
        FPixelOffset = RSGetLE32(fh + 10);
    }
    // A size given by the request wins over the one in the file; a file size of 0 is ignored.
    FDataSize = FRequest.DataSize;
    if (FDataSize < 1 && fileSize != 0) FDataSize = fileSize;
    return type == kBM;
}

bool TBMPReader::ReadTable(int64_t count, int32_t entrySize)
{
    std::vector<uint8_t> raw(size_t(count * entrySize));
    if (!ReadExact(FStream, raw.data(), int64_t(raw.size()))) return false;
    FTable.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + i * entrySize;
        // The first three bytes are the colour; the fourth byte of a Windows entry is dropped.
        FTable[size_t(i)] = TRGB{e[0], e[1], e[2]};
    }
    return true;
}

// The OS/2 1.x header: 16-bit sizes and a table of 3-byte entries.
bool TBMPReader::ReadCoreHeader()
{
    uint8_t h[12];
    if (!ReadExact(FStream, h, 12)) return false;
    FParams.BMP_Version = 2;
    FInfo.width = RSGetLE16(h + 4);
    FInfo.height = RSGetLE16(h + 6);
    FInfo.depth = RSGetLE16(h + 10);
    // Depths above 8 bits have no table in this header, so the stream is left right behind it.
    if (FInfo.depth > 8) return true;
    int64_t count = int64_t(1) << FInfo.depth;
    // A table shorter than the depth allows ends where the pixels begin.
    if (FPixelOffset > 26) count = std::min<int64_t>(count, (int64_t(FPixelOffset) - 26) / 3);
    return ReadTable(count, 3);
}

// The Windows headers (40 bytes and the longer versions) with their masks and
// a table of 4-byte entries.
bool TBMPReader::ReadWindowsHeader(uint32_t headerSize)
{
    // Zeroed first, so fields beyond the end of a short header read as 0: a 16-byte header yields
    // no compression, density or colour count.
    uint8_t h[124] = {};
    const int32_t want =
        headerSize == 108 || headerSize == 124 ? int32_t(headerSize) : std::min<int32_t>(int32_t(headerSize), 64);
    if (!ReadExact(FStream, h, want)) return false;
    // Skips the unread part of an unusual long header, so the table is read from the right place.
    if (int64_t(headerSize) > want) FStream.Seek(int64_t(headerSize) - want, TRSSeekOrigin::Current);
    FParams.BMP_Version = headerSize == 124 ? 5
        : headerSize == 108                 ? 4
        : headerSize == 64                  ? 3
        : headerSize == 40                  ? 1
                                            : 0;
    FInfo.width = int32_t(RSGetLE32(h + 4));
    const int32_t hgt = int32_t(RSGetLE32(h + 8));
    FInfo.topDown = hgt < 0;
    // Widened before negating, since -2147483648 has no positive counterpart in 32 bits.
    FInfo.height = hgt < 0 ? -int64_t(hgt) : int64_t(hgt);
    FInfo.depth = RSGetLE16(h + 14);
    FInfo.compression = RSGetLE32(h + 16);
    FInfo.xppm = int32_t(RSGetLE32(h + 24));
    FInfo.yppm = int32_t(RSGetLE32(h + 28));
    FInfo.colorsUsed = RSGetLE32(h + 32);
    if (FInfo.compression == 3 && (FInfo.depth == 16 || FInfo.depth == 32)) {
        if (headerSize >= 52) {
            // V2 and later headers carry the masks themselves (alpha from 56 bytes on).
            for (int i = 0; i < 3; ++i) FInfo.masks[i] = RSGetLE32(h + 40 + 4 * i);
            if (headerSize >= 56) FInfo.masks[3] = RSGetLE32(h + 52);
        } else {
            uint8_t m[12];
            // With a 40-byte header the three masks follow it as separate data. Reading them also
            // moves the stream on to what comes next.
            if (!ReadExact(FStream, m, 12)) return false;
            for (int i = 0; i < 3; ++i) FInfo.masks[i] = RSGetLE32(m + 4 * i);
        }
        FInfo.hasMasks = true;
    }
    // A count above 256 is not believed. It becomes 0, and the next line replaces it with the full
    // table for the depth, such as 16 entries for 4 bits.
    uint32_t count = FInfo.colorsUsed > 256 ? 0 : FInfo.colorsUsed;
    if (count == 0 && FInfo.depth <= 8) count = 1u << FInfo.depth;
    if (FInfo.depth <= 8) {
        // Never read the table into the pixels.
        const int64_t here = FStream.Position();
        if (FPixelOffset != 0 && FStart + int64_t(FPixelOffset) >= here)
            count = uint32_t(std::min<int64_t>(count, (FStart + int64_t(FPixelOffset) - here) / 4));
        return ReadTable(count, 4);
    }
    if (FPixelOffset == 0 && FInfo.colorsUsed > 0 && FInfo.colorsUsed <= 256) {
        // A bare DIB keeps its (unused) table before the pixels.
        FStream.Seek(int64_t(FInfo.colorsUsed) * 4, TRSSeekOrigin::Current);
    }
    return true;
}

bool TBMPReader::ReadInfoHeader()
{
    uint8_t hs[4];
    if (!ReadExact(FStream, hs, 4)) return false;
    const uint32_t headerSize = RSGetLE32(hs);
    // Sizes 13 to 15 are refused because the depth field occupies bytes 14 and 15 of the header.
    if (int64_t(headerSize) > FStreamSize || headerSize < 12 || (headerSize > 12 && headerSize < 16)) return false;
    // Both header readers index their fields from the size field, so the four bytes just read are
    // given back.
    FStream.Seek(-4, TRSSeekOrigin::Current);
    // StoreHeaderParams sets a colour map only when the file has a table, so an old map must be
    // dropped here or it would survive a 24-bit read.
    FParams.FreeColorMap();
    return headerSize == 12 ? ReadCoreHeader() : ReadWindowsHeader(headerSize);
}

// Runs before the size and depth checks in Run, so the parameters are filled even for a picture
// that is then refused. Sizes are clamped to fit int32_t.
void TBMPReader::StoreHeaderParams()
{
    const TRSGlobalSettings& settings = RSGlobalSettings();
    FParams.SetWidth(int32_t(std::min<int64_t>(FInfo.width, std::numeric_limits<int32_t>::max())));
    FParams.SetHeight(int32_t(std::min<int64_t>(FInfo.height, std::numeric_limits<int32_t>::max())));
    FParams.OriginalWidth = FParams.Width();
    FParams.OriginalHeight = FParams.Height();
    const int32_t dx = DpiFromPpm(FInfo.xppm), dy = DpiFromPpm(FInfo.yppm);
    FParams.SetDpiX(dx ? dx : settings.DefaultDpiX());
    FParams.SetDpiY(dy ? dy : settings.DefaultDpiY());
    if (!FTable.empty()) FParams.SetColorMap(int32_t(FTable.size()), FTable.data());
}

// The depth's samples into the parameters; true when this reader decodes the
// depth with its compression.
bool TBMPReader::DescribeDepth()
{
    const uint32_t c = FInfo.compression;
    // Records the samples even when the compression does not suit the depth, so a parameters-only
    // read still learns them.
    auto describe = [&](int32_t bits, int32_t samples, bool decodable) {
        FParams.BitsPerSample = bits;
        FParams.SamplesPerPixel = samples;
        return decodable;
    };
    switch (FInfo.depth) {
    case 1:
        return describe(1, 1, c == 0);
    case 4:
        return describe(4, 1, c == 0 || c == 2);
    case 8:
        return describe(8, 1, c == 0 || c == 1);
    case 16:
        return describe(5, 3, c == 0 || c == 3);
    case 24:
        return describe(8, 3, c == 0);
    case 32:
        return describe(8, 4, c == 0 || c == 3);
    default:
        return false;
    }
}

// The masks of the 16/32-bit variants: the file's bit fields or the defaults.
void TBMPReader::ChooseMasks()
{
    const int32_t depth = FInfo.depth;
    if (depth == 16) {
        if (FInfo.hasMasks)
            std::copy_n(FInfo.masks, 3, FMasks);
        else {
            // The default 16-bit layout is 5-5-5, with the top bit unused.
            FMasks[0] = 0x7C00;
            FMasks[1] = 0x03E0;
            FMasks[2] = 0x001F;
        }
        // 16-bit pixels get no alpha, even if the header carried an alpha mask.
        FMasks[3] = 0;
    } else if (depth == 32) {
        if (FInfo.hasMasks)
            std::copy_n(FInfo.masks, 4, FMasks);
        else {
            FMasks[0] = 0x00FF0000;
            FMasks[1] = 0x0000FF00;
            FMasks[2] = 0x000000FF;
            FMasks[3] = 0xFF000000;
        }
    }
    // Must follow the mask choice: the decoders use these prepared shifts rather than the raw
    // masks.
    for (int i = 0; i < 4; ++i) FChannels[i] = TChannel(FMasks[i]);
    FGrayVariant = depth == 16 && (FMasks[0] == 0xFFFFFFFF || FMasks[1] == 0xFFFFFFFF || FMasks[2] == 0xFFFFFFFF);
    FPlain32 = FMasks[0] == 0xFF0000 && FMasks[1] == 0xFF00 && FMasks[2] == 0xFF;
}

// The target's pixel format and storage, and the alpha plane of 32-bit files.
bool TBMPReader::PrepareTarget()
{
    // Leaves FFormat at 24-bit colour unless a case below applies. A 4- or 8-bit file is therefore
    // expanded through the palette unless the native format is requested.
    const int32_t depth = FInfo.depth;
    if (depth == 1) {
        const TRGB black{0, 0, 0}, white{255, 255, 255};
        const bool two = FTable.size() == 2;
        if (two && FTable[0] == white && FTable[1] == black) {
            FFormat = rs1g;
            // Here index 0 is white, while a 0 bit in the target stands for black, so DecodeRow
            // flips the bits.
            FInvertBits = true;
        } else if (two && FTable[0] == black && FTable[1] == white)
            FFormat = rs1g;
        else if (FRequest.NativePixelFormat)
            FFormat = rs8p; // rs1g has no colours: other tables keep theirs as a palette
    } else if ((depth == 4 || depth == 8) && FRequest.NativePixelFormat) {
        FFormat = rs8p;
    } else if (depth == 16 && FGrayVariant && FRequest.NativePixelFormat) {
        FFormat = rs16g;
    }
    if (!FTarget.Allocate(FWidth, FHeight, FFormat)) return false;
    // The padded palette is used, so an index beyond the file's own table still has a colour.
    if (FFormat == rs8p) FTarget.Palette() = FPal;
    const bool ignoreAlpha = FRequest.IgnoreAlpha || !FParams.BMP_HandleTransparency;
    // An alpha mask of 0, as with a 40-byte header and bit fields, means no alpha plane at all.
    if (depth == 32 && !ignoreAlpha && FMasks[3] != 0) {
        FAlpha = std::make_unique<TRSBitmap>();
        if (!FAlpha->Allocate(FWidth, FHeight, rs8g)) return false;
        FAlpha->Fill(255);
    }
    return true;
}

// Stores a row of palette indices.
void TBMPReader::PutIndices(int32_t y, const uint8_t* idx)
{
    uint8_t* row = FTarget.ScanLine(y);
    const int32_t w = FWidth;
    if (FFormat == rs8p) {
        std::memcpy(row, idx, size_t(w));
    } else if (FFormat == rs1g) {
        // The row is cleared first because the loop only sets bits.
        std::memset(row, 0, size_t((w + 7) / 8));
        for (int32_t x = 0; x < w; ++x)
            if (idx[x]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else {
        for (int32_t x = 0; x < w; ++x) {
            // FPal has 256 entries, so no byte value can index outside it.
            const TRGB c = FPal[idx[x]];
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
}

// RLE4 / RLE8: runs, literal groups, end of line, end of bitmap and deltas.
// Rows the data leaves out stay at index 0.
void TBMPReader::DecodeRLE()
{
    std::vector<uint8_t> data(static_cast<size_t>(FCompressedLength));
    // Shrinks the buffer to what was really read, with a negative result taken as 0. A short
    // stream is decoded as far as it goes.
    data.resize(size_t(std::max<int64_t>(0, FStream.Read(data.data(), FCompressedLength))));
    const bool rle4 = FInfo.depth == 4;
    const int32_t w = FWidth, h = FHeight;
    std::vector<uint8_t>& idx = FIdx;
    const size_t end = data.size();
    size_t p = 0;
    int64_t k = 0;
    int64_t x = 0;
    std::fill(idx.begin(), idx.end(), 0);
    bool stop = false;
    // Stores the current row, then clears the buffer so that pixels the next row skips come out as
    // index 0. It leaves x alone, because a delta keeps its column while an end of line resets it.
    auto nextRow = [&] {
        PutIndices(ImageRow(k), idx.data());
        ++k;
        std::fill(idx.begin(), idx.end(), 0);
        if (!FProgress.Step()) stop = true;
    };
    // Every code takes at least two bytes, so a lone last byte ends the loop.
    while (!stop && k < h && p + 1 < end) {
        const uint8_t c = data[p++];
        const uint8_t v = data[p++];
        if (c) {
            // In RLE4 the two nibbles alternate: count 5 with value 0x3A gives 3, 10, 3, 10, 3.
            // Past the right edge x still advances but nothing is stored.
            for (int32_t i = 0; i < c; ++i, ++x)
                if (x < w) idx[size_t(x)] = rle4 ? ((i & 1) ? (v & 15) : (v >> 4)) : v;
        } else if (v == 0) {
            nextRow();
            x = 0;
        } else if (v == 1) {
            // Rows not yet written, the current one included, are flushed by the loop at the end
            // of the method.
            break;
        } else if (v == 2) {
            if (p + 2 > end) break;
            const uint8_t ddx = data[p++], ddy = data[p++];
            // The column moves first and survives the row flushes below. The flushed rows keep
            // what was decoded so far, and the skipped pixels stay 0.
            x += ddx;
            for (int32_t i = 0; i < ddy && !stop && k < h; ++i) nextRow();
        } else {
            // In a literal group v counts pixels, not bytes: 5 pixels of RLE4 take 3 bytes.
            const size_t bytes = rle4 ? (size_t(v) + 1) / 2 : size_t(v);
            const size_t have = std::min(bytes, end - p);
            // When the data ends inside the group, the pixels that did arrive are still decoded
            // before the loop is left.
            const int32_t n = rle4 ? int32_t(std::min<size_t>(v, have * 2)) : int32_t(have);
            for (int32_t i = 0; i < n; ++i, ++x) {
                const uint8_t b = data[p + size_t(rle4 ? i / 2 : i)];
                if (x < w) idx[size_t(x)] = rle4 ? ((i & 1) ? (b & 15) : (b >> 4)) : b;
            }
            p += have;
            if (have < bytes) break;
            // Groups are padded to an even length, so 3 data bytes are followed by one filler
            // byte. If that passes the end, the loop condition stops the decoding.
            if (bytes & 1) ++p;
        }
    }
    while (!stop && k < h) nextRow();
}

void TBMPReader::Decode16(uint8_t* row, const uint8_t* s) const
{
    const TChannel &cr = FChannels[0], &cg = FChannels[1], &cb = FChannels[2];
    for (int32_t x = 0; x < FWidth; ++x) {
        const uint32_t v = RSGetLE16(s + 2 * x);
        if (FGrayVariant) {
            if (FFormat == rs16g)
                reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v);
            else
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(v >> 8);
        } else {
            row[3 * x] = cb.Get(v);
            row[3 * x + 1] = cg.Get(v);
            row[3 * x + 2] = cr.Get(v);
        }
    }
}

// Writes the colours to the target row and, when an alpha plane exists, alpha to the same row of
// that plane, noting on the way whether the alpha varies.
void TBMPReader::Decode32(int32_t y, uint8_t* row, const uint8_t* s)
{
    const TChannel &cr = FChannels[0], &cg = FChannels[1], &cb = FChannels[2], &ca = FChannels[3];
    uint8_t* a = FAlpha ? FAlpha->ScanLine(y) : nullptr;
    for (int32_t x = 0; x < FWidth; ++x) {
        const uint8_t* q = s + 4 * x;
        if (FPlain32) {
            row[3 * x] = q[0];
            row[3 * x + 1] = q[1];
            row[3 * x + 2] = q[2];
        } else {
            const uint32_t v = RSGetLE32(q);
            row[3 * x] = cb.Get(v);
            row[3 * x + 1] = cg.Get(v);
            row[3 * x + 2] = cr.Get(v);
        }
        if (a) {
            // Alpha goes through its channel even when the colours were copied directly, because
            // FPlain32 does not cover the alpha mask.
            const uint8_t av = ca.Get(RSGetLE32(q));
            a[x] = av;
            if (av != 255) FAlphaAllOpaque = false;
            if (av != 0) FAlphaAllZero = false;
        }
    }
}

// One uncompressed file row s into image row y.
void TBMPReader::DecodeRow(int32_t y, const uint8_t* s)
{
    const int32_t w = FWidth;
    uint8_t* row = FTarget.ScanLine(y);
    std::vector<uint8_t>& idx = FIdx;
    switch (FInfo.depth) {
    case 1:
        if (FFormat == rs1g) {
            const size_t n = size_t((w + 7) / 8);
            if (FInvertBits)
                for (size_t i = 0; i < n; ++i) row[i] = uint8_t(~s[i]);
            else
                std::memcpy(row, s, n);
            // Clears the unused low bits of the last byte, which inverting may have set. With 3
            // pixels left, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 keeps the top three bits.
            if (w & 7) row[n - 1] &= uint8_t(0xFF00 >> (w & 7));
        } else {
            // The leftmost pixel is the highest bit of a byte.
            for (int32_t x = 0; x < w; ++x) idx[size_t(x)] = (s[x >> 3] >> (7 - (x & 7))) & 1;
            PutIndices(y, idx.data());
        }
        break;
    case 4:
        for (int32_t x = 0; x < w; ++x) idx[size_t(x)] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
        PutIndices(y, idx.data());
        break;
    case 8:
        // An 8-bit file row already holds one index per byte, so it needs no unpacking into FIdx.
        PutIndices(y, s);
        break;
    case 16:
        Decode16(row, s);
        break;
    case 24:
        // The file already has the blue, green, red order of the target; the row padding is not
        // copied.
        std::memcpy(row, s, size_t(w) * 3);
        break;
    case 32:
        Decode32(y, row, s);
        break;
    default:
        break;
    }
}

void TBMPReader::DecodeRows()
{
    std::vector<uint8_t> buf(size_t(FFileRowLen) + 4);
    for (int64_t k = 0; k < FHeight; ++k) {
        // A row that cannot be read in full aborts the load, and Run then skips the alpha
        // hand-over.
        if (!ReadExact(FStream, buf.data(), FFileRowLen)) {
            FProgress.Abort();
            return;
        }
        DecodeRow(ImageRow(k), buf.data());
        if (!FProgress.Step()) return;
    }
}

// An alpha plane that is neither all opaque nor all transparent goes to the
// caller's mask or the target's own plane.
void TBMPReader::HandOverAlpha()
{
    // Alpha that is 0 throughout would hide the whole picture, so it is dropped like alpha that is
    // 255 throughout.
    if (!FAlpha || FAlphaAllOpaque || FAlphaAllZero) return;
    FAlpha->SetFull(false); // written row by row after the fill
    if (FRequest.AlphaMask) {
        FAlpha->MoveTo(*FRequest.AlphaMask);
    } else {
        FTarget.ReplaceAlphaChannel(std::move(FAlpha));
        FTarget.AlphaChannel()->SetFull(false);
    }
}

// The order matters: the headers give the pixel offset, the sizes and the table; the checks
// follow; then masks, target and row buffer are prepared before decoding. Failures are reported
// through FProgress.Abort(), as there is no return value.
void TBMPReader::Run()
{
    if (!ReadFileHeader() || !ReadInfoHeader()) {
        FProgress.Abort();
        return;
    }
    StoreHeaderParams();
    if (FInfo.depth > 32) {
        FProgress.Abort();
        return;
    }
    FParams.SetImageCount(1);
    const bool rle = FInfo.compression == 1 || FInfo.compression == 2;
    FParams.BMP_Compression = rle ? 1 : 0;

    // An offset from the file header overrides the position reached by reading, which skips any
    // gap between the table and the pixels.
    if (FPixelOffset != 0) FStream.SetPosition(FStart + int64_t(FPixelOffset));
    FPixelStart = FStream.Position();
    FCompressedLength = FStreamSize - FPixelStart;
    // FDataSize includes the headers, so they are taken off: a size of 1000 with pixels at 118
    // leaves 882 bytes. The end of the stream limits it too.
    if (FDataSize >= 1) FCompressedLength = std::min(FCompressedLength, FDataSize - (FPixelStart - FStart));
    FCompressedLength = std::max<int64_t>(0, FCompressedLength);

    // Called before the parameters-only return because it also fills in the sample counts.
    const bool decodable = DescribeDepth();
    if (FRequest.ParamsOnly) return;
    // A picture this reader cannot decode is a failed load, not an empty success.
    const int64_t maxSide = std::numeric_limits<int32_t>::max();
    if (!decodable || FInfo.width <= 0 || FInfo.height <= 0 || FInfo.width > maxSide || FInfo.height > maxSide) {
        FProgress.Abort();
        return;
    }
    FWidth = int32_t(FInfo.width);
    FHeight = int32_t(FInfo.height);
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    FFileRowLen = ((int64_t(FWidth) * FInfo.depth + 31) / 32) * 4;
    // Checked before the target is allocated. RLE is exempt because its length does not follow
    // from the picture size, and rows it lacks are filled with index 0.
    if (!rle && FFileRowLen * FHeight > FStreamSize - FPixelStart) {
        FProgress.Abort(); // truncated pixel data
        return;
    }
    // Colour table padded to 256 entries: indices outside the file's table
    // give the gray of the index (as Pillow does).
    FPal.resize(256);
    for (int i = 0; i < 256; ++i) FPal[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    std::copy_n(FTable.begin(), std::min<size_t>(FTable.size(), 256), FPal.begin());
    // Must come before PrepareTarget, which uses the gray flag to pick the format and the alpha
    // mask to decide on an alpha plane.
    ChooseMasks();
    if (!PrepareTarget()) {
        FProgress.Abort();
        return;
    }
    FProgress.Start(FHeight);
    FIdx.assign(size_t(FWidth) + 8, 0);
    if (rle)
        DecodeRLE();
    else
        DecodeRows();
    // A partly decoded picture keeps its alpha to itself, since the all-opaque and all-zero flags
    // would cover just some of the rows.
    if (FProgress.Aborted()) return;
    HandOverAlpha();
}

} // namespace

// Builds a new reader for each call, so no header or row state carries over between pictures.
void BMPRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TBMPReader(stream, target, params, request).Run();
}
