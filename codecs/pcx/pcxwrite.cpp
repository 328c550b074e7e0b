// PCX writing: 1 bit (two colours), 4 and 8 bits (quantised palettes) and 24
// bits (three planes), lines plain or run-length encoded.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Encodes a bitmap as one PCX picture and writes it front to back. PCXWrite turns the parameters
// into a depth of 1, 4, 8 or 24 bits and hands the picture to TPCXWriter::Run. PrepareSource picks
// the bitmap and palette first, because WriteHeader stores that palette and the rows are read from
// that bitmap. Each row then goes through MakeLines and PutLine into FOut, which Flush sends to
// the stream in large blocks. An 8-bit picture ends with its 256-entry palette.
constexpr int32_t kHeaderSize = 128;
// A side of 65536 is still accepted because the header stores the side less one, 65535.
constexpr int32_t kMaxSide = 65536; // xmax and ymax are 16-bit words
// Encoded rows are collected up to about this many bytes before a write.
constexpr size_t kWriteBlock = size_t(1) << 18;

// Holds references to the stream, the parameters and the progress record, so these must outlive
// it; PCXWrite makes a temporary one for a single picture.
class TPCXWriter {
public:
    TPCXWriter(TRSStream& stream, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FParams(params), FProgress(request.Progress())
    {
    }
    void Run(TRSBitmap& source, int32_t depth);

private:
    bool PrepareSource(TRSBitmap& source);
    void WriteHeader();
    void PutLine(const uint8_t* in, int32_t count, int32_t stride);
    void MakeLines(int32_t y);
    void Flush();

    TRSStream& FStream;
    TIOParams& FParams;
    TRSProgressRec& FProgress;
    int32_t FDepth = 24;
    int32_t FWidth = 0, FHeight = 0;
    int32_t FBytesPerLine = 0; // per plane, even
    TRSBitmap* FSource = nullptr;
    // FSource points into this copy when there is one, so it has to live until the last row is
    // read. It stays null when the caller's bitmap is used directly.
    std::unique_ptr<TRSBitmap> FOwned; // a converted copy of the source
    // Set for 4 and 8 bits only; MakeLines maps rows through it, and Run takes the trailing
    // palette from it.
    std::unique_ptr<TRSQuantizer> FQuantizer;
    std::array<TRGB, 16> FHeaderPalette{};
    std::vector<TRGB> FColors; // one row as colours
    std::vector<uint8_t> FLine; // one plane's line before encoding
    std::vector<uint8_t> FOut; // encoded rows not yet written
};

// The picture in the form the depth needs: rs1g for 1 bit (two colours keep
// theirs, others go through the bitmap's own conversion), rs24RGB otherwise.
bool TPCXWriter::PrepareSource(TRSBitmap& source)
{
    FSource = &source;
    // A bitmap that is already rs1g returns early below, so its set bits get white here.
    FHeaderPalette[1] = TRGB{255, 255, 255};
    if (FDepth == 1) {
        if (source.PixelFormat() == rs1g) return true;
        FOwned = std::make_unique<TRSBitmap>();
        TRGB dark, light;
        if (RSConvertTwoColors(source, *FOwned, &dark, &light)) {
            FHeaderPalette[0] = dark;
            FHeaderPalette[1] = light;
        } else {
            // ConvertTo works in place, so it runs on a fresh copy and the caller's picture stays
            // unchanged.
            FOwned = std::make_unique<TRSBitmap>(source);
            if (!FOwned->ConvertTo(rs1g)) return false;
        }
        FSource = FOwned.get();
        return true;
    }
    if (source.PixelFormat() != rs24RGB) {
        FOwned = std::make_unique<TRSBitmap>(source);
        if (!FOwned->ConvertTo(rs24RGB)) return false;
        FSource = FOwned.get();
    }
    if (FDepth == 4 || FDepth == 8) {
        // Built from FSource after the conversion to rs24RGB, so the palette comes from the same
        // pixels that MakeLines maps later.
        FQuantizer = std::make_unique<TRSQuantizer>(*FSource, FDepth == 4 ? 16 : 256);
        if (FDepth == 4) {
            const TRSArrayOfTRGB& q = FQuantizer->Palette();
            // Removes the white put into entry 1 above; a palette of fewer than 16 colours then
            // leaves only default entries behind it.
            std::fill(FHeaderPalette.begin(), FHeaderPalette.end(), TRGB{});
            std::copy_n(q.begin(), std::min<size_t>(q.size(), 16), FHeaderPalette.begin());
        }
    }
    return true;
}

void TPCXWriter::WriteHeader()
{
    // Fields not set below stay zero. That includes the left and top coordinates in bytes 4 to 7,
    // so a width of 100 is stored as a right edge of 99.
    uint8_t h[kHeaderSize] = {};
    h[0] = 10;
    // Clamped before the cast, which would otherwise wrap: 300 becomes 255, not 44.
    h[1] = uint8_t(std::clamp(FParams.PCX_Version, 0, 255));
    h[2] = FParams.PCX_Compression ? 1 : 0;
    h[3] = uint8_t(FDepth == 24 ? 8 : FDepth);
    RSPutLE16(h + 8, uint16_t(FWidth - 1));
    RSPutLE16(h + 10, uint16_t(FHeight - 1));
    RSPutLE16(h + 12, uint16_t(std::clamp(FParams.DpiX(), 0, 65535)));
    RSPutLE16(h + 14, uint16_t(std::clamp(FParams.DpiY(), 0, 65535)));
    // At 8 bits the colours follow the data instead, and at 24 bits there is no palette, so these
    // 48 bytes stay zero.
    if (FDepth == 1 || FDepth == 4)
        for (int i = 0; i < 16; ++i) {
            h[16 + 3 * i] = FHeaderPalette[size_t(i)].r;
            h[17 + 3 * i] = FHeaderPalette[size_t(i)].g;
            h[18 + 3 * i] = FHeaderPalette[size_t(i)].b;
        }
    h[65] = FDepth == 24 ? 3 : 1;
    RSPutLE16(h + 66, uint16_t(FBytesPerLine));
    h[68] = FDepth == 24 ? 0 : 1;
    FStream.WriteBuffer(h, kHeaderSize);
}

// One plane's line: encoded, or the bytes-per-line bytes as they are.
void TPCXWriter::PutLine(const uint8_t* in, int32_t count, int32_t stride)
{
    // Both branches must give an even number of bytes per plane. PCXEncodeLine adds its own
    // padding byte for an odd count; the plain branch gets it from the zero-filled resize, so 5
    // bytes take up 6.
    if (FParams.PCX_Compression) {
        PCXEncodeLine(FOut, in, count, stride);
        return;
    }
    const size_t at = FOut.size();
    FOut.resize(at + size_t(FBytesPerLine), 0);
    uint8_t* o = FOut.data() + at;
    for (int32_t i = 0; i < count; ++i) o[i] = in[size_t(i) * size_t(stride)];
}

void TPCXWriter::MakeLines(int32_t y)
{
    const uint8_t* row = FSource->ScanLine(y);
    const int32_t w = FWidth;
    switch (FDepth) {
    case 1: {
        const int32_t n = (w + 7) / 8;
        std::memcpy(FLine.data(), row, size_t(n));
        // Clears the bits after the last pixel. For a width of 10, 0xFF00 >> 2 is 0x3FC0, whose
        // low byte 0xC0 keeps the top two bits.
        if (w & 7) FLine[size_t(n - 1)] &= uint8_t(0xFF00 >> (w & 7));
        PutLine(FLine.data(), n, 1);
        break;
    }
    case 4:
    case 8: {
        RSRowToRGB(*FSource, row, 0, w, FColors.data());
        // FLine now holds one palette index per pixel, which is already the finished line at 8
        // bits.
        FQuantizer->MapRow(FColors.data(), FLine.data(), w);
        if (FDepth == 8) {
            PutLine(FLine.data(), w, 1);
            break;
        }
        // Packs two indexes into a byte, the left pixel in the high half. This can be done in
        // place because byte i is written after indexes 2i and 2i + 1 are read. With an odd width
        // the last low half is zero.
        const int32_t n = (w + 1) / 2;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t lo = 2 * i + 1 < w ? FLine[size_t(2 * i + 1)] & 15 : 0;
            FLine[size_t(i)] = uint8_t((FLine[size_t(2 * i)] & 15) << 4 | lo);
        }
        PutLine(FLine.data(), n, 1);
        break;
    }
    default: // 24: the red, the green and the blue line
        // Pixels lie in memory as blue, green, red, so red starts at offset 2, and a stride of 3
        // picks one colour out of the row.
        PutLine(row + 2, w, 3);
        PutLine(row + 1, w, 3);
        PutLine(row, w, 3);
        break;
    }
}

void TPCXWriter::Flush()
{
    FStream.WriteBuffer(FOut.data(), int64_t(FOut.size()));
    FOut.clear();
}

void TPCXWriter::Run(TRSBitmap& source, int32_t depth)
{
    FDepth = depth;
    FWidth = source.Width();
    FHeight = source.Height();
    // PrepareSource comes last in the test, so an oversized picture is refused before any
    // conversion. FDepth must be set by then, since the preparation depends on it.
    if (FWidth > kMaxSide || FHeight > kMaxSide || !PrepareSource(source)) {
        FProgress.Abort();
        return;
    }
    // Packed bytes in a plane, then rounded up to even: a width of 10 needs 2 bytes at 1 bit, 5
    // and so 6 at 4 bits, and 10 at 8 or 24 bits.
    const int32_t bytes = FDepth == 1 ? (FWidth + 7) / 8 : FDepth == 4 ? (FWidth + 1) / 2 : FWidth;
    FBytesPerLine = bytes + (bytes & 1);
    FColors.resize(size_t(FWidth));
    // Sized by pixels, not packed bytes, because MapRow stores an index per pixel before the 4-bit
    // packing.
    FLine.assign(size_t(FWidth) + 8, 0);
    // Three planes at two output bytes for each input byte come to about six lines, so a row added
    // just below the limit does not make FOut reallocate.
    FOut.reserve(kWriteBlock + size_t(FBytesPerLine) * 8);
    WriteHeader();
    FProgress.Start(FHeight);
    for (int32_t y = 0; y < FHeight; ++y) {
        MakeLines(y);
        if (FOut.size() >= kWriteBlock) Flush();
        // A stop requested here drops the rows still in FOut and leaves out the trailing palette.
        if (!FProgress.Step()) return;
    }
    Flush();
    if (FDepth != 8) return;
    // The marker byte 12 comes first, and entries the quantiser did not fill stay black. The
    // reader looks for this block exactly 769 bytes before the end, so nothing may be written
    // after it.
    uint8_t palette[769] = {12};
    const TRSArrayOfTRGB& q = FQuantizer->Palette();
    for (size_t i = 0; i < std::min<size_t>(q.size(), 256); ++i) {
        palette[1 + 3 * i] = q[i].r;
        palette[2 + 3 * i] = q[i].g;
        palette[3 + 3 * i] = q[i].b;
    }
    FStream.WriteBuffer(palette, sizeof palette);
}

} // namespace

// Appends one line to out, taking count bytes that lie stride apart. Runs do not cross calls, so
// each plane's line is encoded by itself. A count of zero leaves out as it was.
void PCXEncodeLine(std::vector<uint8_t>& out, const uint8_t* in, int32_t count, int32_t stride)
{
    // At most two bytes a byte, and the padding byte.
    const size_t at = out.size();
    out.resize(at + 2 * size_t(std::max(count, 0)) + 1);
    uint8_t* o = out.data() + at;
    const uint8_t* end = in + ptrdiff_t(count) * stride;
    while (in < end) {
        const uint8_t v = *in;
        const uint8_t* p = in + stride;
        int32_t run = 1;
        // A run stops at 63, the largest count that fits in the low six bits of the count byte.
        while (run < 63 && p < end && *p == v) {
            ++run;
            p += stride;
        }
        // Bytes from 0xC0 up look like counts to the reader, so even a single one needs a count of
        // 1. The input 5, 5, 5, 0xC8 becomes 0xC3, 5, 0xC1, 0xC8.
        if (run > 1 || v >= 0xC0) *o++ = uint8_t(0xC0 + run);
        *o++ = v;
        in = p;
    }
    if (count & 1) *o++ = 0;
    out.resize(size_t(o - out.data()));
}

void PCXWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    // A fourth sample is ignored, so 8 bits with 4 samples is written as 24 bits. Two samples of 8
    // bits give 16, which is refused below.
    const int32_t samples = std::min(params.SamplesPerPixel, 3);
    const int32_t depth = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * samples;
    if (source.IsEmpty() || (depth != 1 && depth != 4 && depth != 8 && depth != 24)) {
        request.Abort();
        return;
    }
    TPCXWriter(stream, params, request).Run(source, depth);
}
