// PCX reading: the 128-byte header, the 16-entry header palette and the
// 256-entry palette after the data, and scan lines stored plane by plane,
// plain or run-length encoded, with runs carried across lines and planes.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kHeaderSize = 128;
// The marker byte 12 and 256 red, green, blue entries.
constexpr int32_t kTrailingPaletteSize = 769;
constexpr uint8_t kTrailingPaletteMarker = 12;

struct THeader {
    uint8_t Manufacturer = 0, Version = 0, Encoding = 0, Bits = 0, Planes = 0;
    int32_t Width = 0, Height = 0;
    int32_t DpiX = 0, DpiY = 0;
    int32_t BytesPerLine = 0;
    std::array<TRGB, 16> Palette{};
};

THeader ParseHeader(const uint8_t* h)
{
    THeader r;
    r.Manufacturer = h[0];
    r.Version = h[1];
    r.Encoding = h[2];
    r.Bits = h[3];
    r.Width = int32_t(RSGetLE16(h + 8)) - int32_t(RSGetLE16(h + 4)) + 1;
    r.Height = int32_t(RSGetLE16(h + 10)) - int32_t(RSGetLE16(h + 6)) + 1;
    r.DpiX = RSGetLE16(h + 12);
    r.DpiY = RSGetLE16(h + 14);
    for (int i = 0; i < 16; ++i) r.Palette[size_t(i)] = TRGB{h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]};
    r.Planes = h[65];
    r.BytesPerLine = RSGetLE16(h + 66);
    return r;
}

// The decoded bytes of the scan lines. The data is read in blocks and ends at
// a given length; a run may go on into the next line or plane.
class TLineDecoder {
public:
    TLineDecoder(TRSStream& stream, int64_t length, bool encoded)
        : FStream(stream), FLeft(length), FEncoded(encoded), FBuffer(size_t(1) << 16)
    {
    }
    // The next n bytes into out; false (the rest of out zero) when the data
    // ends first.
    bool Fill(uint8_t* out, size_t n);

private:
    bool Refill();

    TRSStream& FStream;
    int64_t FLeft;
    bool FEncoded;
    std::vector<uint8_t> FBuffer;
    size_t FPos = 0, FEnd = 0;
    size_t FRun = 0; // bytes of the current run still to give
    uint8_t FValue = 0;
};

bool TLineDecoder::Refill()
{
    if (FLeft <= 0) return false;
    const int64_t want = std::min<int64_t>(FLeft, int64_t(FBuffer.size()));
    const int64_t got = FStream.Read(FBuffer.data(), want);
    if (got <= 0) {
        FLeft = 0;
        return false;
    }
    FLeft -= got;
    FPos = 0;
    FEnd = size_t(got);
    return true;
}

bool TLineDecoder::Fill(uint8_t* out, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (FRun > 0) {
            const size_t k = std::min(FRun, n - i);
            std::memset(out + i, FValue, k);
            i += k;
            FRun -= k;
            continue;
        }
        if (FPos == FEnd && !Refill()) break;
        if (!FEncoded) {
            const size_t k = std::min(FEnd - FPos, n - i);
            std::memcpy(out + i, FBuffer.data() + FPos, k);
            FPos += k;
            i += k;
            continue;
        }
        // Literal bytes straight from the block; a run needs its value byte.
        const uint8_t* b = FBuffer.data();
        while (i < n && FPos < FEnd && b[FPos] < 0xC0) out[i++] = b[FPos++];
        if (i == n || FPos == FEnd) continue;
        const size_t count = b[FPos++] & 0x3F;
        if (FPos == FEnd && !Refill()) break;
        FValue = FBuffer[FPos++];
        FRun = count;
    }
    if (i == n) return true;
    std::memset(out + i, 0, n - i);
    return false;
}

// Which of the layouts this reader decodes.
enum TLayout {
    plUnsupported,
    plBilevel, // 1 bit, 1 plane
    plNibbles, // 4 bits, 1 plane
    plIndexed, // 8 bits, 1 plane
    plRGB, // 8 bits, 3 planes
    plPlanar16, // 1 bit, 4 planes
};

TLayout LayoutOf(const THeader& h)
{
    if (h.Planes == 1 && h.Bits == 1) return plBilevel;
    if (h.Planes == 1 && h.Bits == 4) return plNibbles;
    if (h.Planes == 1 && h.Bits == 8) return plIndexed;
    if (h.Planes == 3 && h.Bits == 8) return plRGB;
    if (h.Planes == 4 && h.Bits == 1) return plPlanar16;
    return plUnsupported;
}

class TPCXReader {
public:
    TPCXReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    void Run();

private:
    bool ReadHeader();
    void ReadTrailingPalette();
    void StoreParams();
    bool PrepareTarget();
    void DecodeRows();
    void PutRow(int32_t y, const uint8_t* line);

    TRSStream& FStream;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;

    int64_t FStart = 0, FDataSize = 0, FPixelEnd = 0;
    THeader FHeader;
    TLayout FLayout = plUnsupported;
    std::vector<TRGB> FPalette256; // the trailing palette, or the gray ramp
};

bool TPCXReader::ReadHeader()
{
    FStart = FStream.Position();
    const int64_t left = std::max<int64_t>(0, FStream.Size() - FStart);
    FDataSize = FRequest.DataSize > 0 ? std::min(FRequest.DataSize, left) : left;
    uint8_t h[kHeaderSize];
    if (FDataSize < kHeaderSize || FStream.Read(h, kHeaderSize) != kHeaderSize) return false;
    FHeader = ParseHeader(h);
    const THeader& r = FHeader;
    if (r.Manufacturer != 10 || r.Bits > 8 || r.Encoding > 1) return false;
    if (r.Width <= 0 || r.Height <= 0 || r.Planes == 0) return false;
    // Lines shorter than a row of pixels contradict the size.
    if (int64_t(r.BytesPerLine) * 8 < int64_t(r.Width) * r.Bits) return false;
    FLayout = LayoutOf(r);
    FPixelEnd = FStart + FDataSize;
    return true;
}

// A one-plane picture of more than 4 bits keeps its palette in the last 769
// bytes of the data, behind the marker 12. Without the marker the picture is
// gray (and the data runs to the end).
void TPCXReader::ReadTrailingPalette()
{
    FPalette256.resize(256);
    for (int i = 0; i < 256; ++i) FPalette256[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    if (FHeader.Planes != 1 || FHeader.Bits <= 4 || FDataSize < kHeaderSize + kTrailingPaletteSize) return;
    const int64_t at = FStart + FDataSize - kTrailingPaletteSize;
    uint8_t p[kTrailingPaletteSize];
    FStream.SetPosition(at);
    const bool got = FStream.Read(p, kTrailingPaletteSize) == kTrailingPaletteSize;
    FStream.SetPosition(FStart + kHeaderSize);
    if (!got || p[0] != kTrailingPaletteMarker) return;
    for (int i = 0; i < 256; ++i) FPalette256[size_t(i)] = TRGB{p[3 + 3 * i], p[2 + 3 * i], p[1 + 3 * i]};
    FPixelEnd = at;
}

void TPCXReader::StoreParams()
{
    const THeader& r = FHeader;
    const TRSGlobalSettings& settings = RSGlobalSettings();
    FParams.SetImageCount(1);
    // Screen sizes stored as the resolution (and no resolution) give the defaults.
    const bool screen = r.DpiX == 0 || r.DpiY == 0 || r.DpiX == r.Width || r.DpiX == r.Height;
    FParams.SetDpiX(screen ? settings.DefaultDpiX() : r.DpiX);
    FParams.SetDpiY(screen ? settings.DefaultDpiY() : r.DpiY);
    FParams.BitsPerSample = r.Bits;
    FParams.SamplesPerPixel = r.Planes;
    FParams.SetWidth(r.Width);
    FParams.SetHeight(r.Height);
    FParams.OriginalWidth = r.Width;
    FParams.OriginalHeight = r.Height;
    FParams.PCX_Version = r.Version;
    FParams.PCX_Compression = r.Encoding == 1;
    FParams.FreeColorMap();
    if (r.Bits == 8 && r.Planes == 1) {
        FParams.SetColorMap(256, FPalette256.data());
    } else if (FLayout == plPlanar16) {
        FParams.SetColorMap(16, r.Palette.data());
        FParams.BitsPerSample = 4;
        FParams.SamplesPerPixel = 1;
    } else if (r.Bits < 8) {
        FParams.SetColorMap(1 << std::min<int32_t>(r.Bits, 4), r.Palette.data());
    }
}

bool TPCXReader::PrepareTarget()
{
    const THeader& r = FHeader;
    if (RSCheckedImageBytes(r.Width, r.Height, 1, FRequest.Limits.MaxDecodePixels) < 0) return false;
    return FTarget.Allocate(r.Width, r.Height, FLayout == plBilevel ? rs1g : rs24RGB);
}

void TPCXReader::PutRow(int32_t y, const uint8_t* line)
{
    const int32_t w = FHeader.Width, bpl = FHeader.BytesPerLine;
    uint8_t* row = FTarget.ScanLine(y);
    const TRGB* pal16 = FHeader.Palette.data();
    auto put = [row](int32_t x, const TRGB& c) {
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
    };
    switch (FLayout) {
    case plBilevel: {
        const size_t n = size_t((w + 7) / 8);
        std::memcpy(row, line, n);
        if (w & 7) row[n - 1] &= uint8_t(0xFF00 >> (w & 7));
        break;
    }
    case plNibbles:
        for (int32_t x = 0; x < w; ++x) put(x, pal16[(x & 1) ? (line[x >> 1] & 15) : (line[x >> 1] >> 4)]);
        break;
    case plIndexed:
        for (int32_t x = 0; x < w; ++x) put(x, FPalette256[line[x]]);
        break;
    case plRGB: {
        const uint8_t *r = line, *g = line + bpl, *b = line + 2 * bpl;
        for (int32_t x = 0; x < w; ++x) {
            row[3 * x] = b[x];
            row[3 * x + 1] = g[x];
            row[3 * x + 2] = r[x];
        }
        break;
    }
    case plPlanar16:
        for (int32_t x = 0; x < w; ++x) {
            const int32_t byte = x >> 3, shift = 7 - (x & 7);
            int32_t index = 0;
            for (int32_t p = 0; p < 4; ++p) index |= ((line[p * bpl + byte] >> shift) & 1) << p;
            put(x, pal16[index]);
        }
        break;
    case plUnsupported:
        break;
    }
}

void TPCXReader::DecodeRows()
{
    const THeader& r = FHeader;
    const int32_t planes = r.Planes;
    const int32_t bpl = r.BytesPerLine;
    std::vector<uint8_t> line(size_t(bpl) * size_t(planes), 0);
    TLineDecoder decoder(FStream, FPixelEnd - (FStart + kHeaderSize), r.Encoding == 1);
    FProgress.Start(r.Height);
    for (int32_t y = 0; y < r.Height; ++y) {
        for (int32_t p = 0; p < planes; ++p) {
            if (!decoder.Fill(line.data() + p * bpl, size_t(bpl))) {
                FProgress.Abort(); // the data ends before the picture does
                return;
            }
        }
        PutRow(y, line.data());
        if (!FProgress.Step()) return;
    }
}

void TPCXReader::Run()
{
    if (!ReadHeader()) {
        FProgress.Abort();
        return;
    }
    ReadTrailingPalette();
    StoreParams();
    if (FRequest.ParamsOnly) return;
    // A layout this reader does not decode is a failed load, never a picture
    // of whatever the memory held.
    if (FLayout == plUnsupported || !PrepareTarget()) {
        FProgress.Abort();
        return;
    }
    FStream.SetPosition(FStart + kHeaderSize);
    DecodeRows();
    FStream.SetPosition(FStart + FDataSize);
}

} // namespace

void PCXRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TPCXReader(stream, target, params, request).Run();
}
