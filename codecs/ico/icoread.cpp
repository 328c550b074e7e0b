// Icon and cursor reading: the directory, then the chosen entry, either a
// bitmap (colour rows of 1, 4, 8, 24 or 32 bits and a 1-bit AND mask, rows
// bottom-up, the height doubled) or a PNG stream read by the PNG codec.
#include "codecs/ico/ico.h"

#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kDirectoryEntrySize = 16;
constexpr int32_t kInfoHeaderSize = 40;
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One 16-byte directory entry. Cursors keep the hot spot where icons keep
// the planes and the bit count.
struct TEntry {
    int32_t Width = 0, Height = 0; // 0 stored means 256
    int32_t Colors = 0;
    int32_t PlanesOrHotX = 0, BitsOrHotY = 0;
    int64_t Size = 0, Offset = 0;
};

TEntry ParseEntry(const uint8_t* e)
{
    TEntry r;
    r.Width = e[0] ? e[0] : 256;
    r.Height = e[1] ? e[1] : 256;
    r.Colors = e[2];
    r.PlanesOrHotX = RSGetLE16(e + 4);
    r.BitsOrHotY = RSGetLE16(e + 6);
    r.Size = RSGetLE32(e + 8);
    r.Offset = RSGetLE32(e + 12);
    return r;
}

// Bits that index colors palette entries (0 for none).
int32_t BitsForColors(int32_t colors)
{
    if (colors <= 0) return 0;
    if (colors <= 2) return 1;
    if (colors <= 4) return 2;
    if (colors <= 16) return 4;
    return 8;
}

int32_t DpiFromPpm(int32_t ppm, int32_t fallback)
{
    if (ppm <= 0) return fallback;
    const int32_t d = RSRoundSat(double(ppm) * 2.54 / 100.0);
    return d > 0 ? d : fallback;
}

class TIconReader {
public:
    TIconReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request, bool cursor)
        : FStream(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress()),
          FCursor(cursor)
    {
    }
    void Run();

private:
    bool ReadDirectory(int32_t count);
    void ReadBitmapFile();
    void ReadPNG(const uint8_t* head);
    bool ReadInfoHeader(const uint8_t* h);
    bool ReadPalette();
    bool PrepareTarget();
    void DecodeRow(int32_t y, const uint8_t* colors, const uint8_t* mask);
    void DecodeIndexed(uint8_t* row, uint8_t* alpha, const uint8_t* colors, const uint8_t* mask);
    bool MeasureData();
    void DecodePixels();
    void HandOverAlpha();

    TRSStream& FStream;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;
    const bool FCursor;

    int64_t FStart = 0, FEnd = 0, FImageStart = 0;
    TEntry FEntry;
    int32_t FWidth = 0, FHeight = 0, FBits = 0;
    bool FTopDown = false;
    int32_t FColorsUsed = 0;
    std::vector<TRGB> FPalette; // 256 entries, black past the file's table
    TRSPixelFormat FFormat = rs24RGB;
    bool FBilevel = false, FInvertBits = false;
    bool FAlphaBytes = false; // the alpha of 32-bit rows is their fourth byte
    int64_t FColorRow = 0, FMaskRow = 0; // bytes per row
    int64_t FColorBytes = 0, FMaskBytes = 0; // FMaskBytes 0: no mask
    std::unique_ptr<TRSBitmap> FAlpha;
};

// The directory: sizes and depths of the first 32 entries into the
// parameters, then the chosen entry.
bool TIconReader::ReadDirectory(int32_t count)
{
    const int32_t index = FCursor ? FParams.CUR_ImageIndex : FParams.ICO_ImageIndex;
    if (index < 0 || index >= count) return false;
    std::vector<uint8_t> dir(static_cast<size_t>(count) * kDirectoryEntrySize);
    if (FStream.Read(dir.data(), int64_t(dir.size())) != int64_t(dir.size())) return false;
    FParams.SetImageCount(count);
    FRequest.FrameCount = count;
    for (int32_t i = 0; i < 32; ++i) {
        TEntry e;
        if (i < count) e = ParseEntry(dir.data() + i * kDirectoryEntrySize);
        FParams.ICO_Sizes[size_t(i)] = {i < count ? e.Width : 0, i < count ? e.Height : 0};
        // A cursor's bit-count field holds the hot spot.
        const int32_t bits = FCursor ? 0 : e.BitsOrHotY;
        FParams.ICO_BitCount[size_t(i)] = i >= count ? 0 : bits ? bits : e.Colors ? BitsForColors(e.Colors) : 24;
    }
    FEntry = ParseEntry(dir.data() + index * kDirectoryEntrySize);
    if (FCursor) {
        FParams.CUR_XHotSpot = FEntry.PlanesOrHotX;
        FParams.CUR_YHotSpot = FEntry.BitsOrHotY;
        if (FEntry.Colors == 255) FEntry.Colors = 256;
    }
    FImageStart = FStart + FEntry.Offset;
    return FImageStart + kInfoHeaderSize <= FEnd;
}

// A plain bitmap file where the directory was expected.
void TIconReader::ReadBitmapFile()
{
    const TRSCodecEntry* bmp = RSGetCodec(ioBMP);
    if (!bmp || !bmp->Read) {
        FProgress.Abort();
        return;
    }
    FStream.SetPosition(FStart);
    TRSCodecRequest request(FRequest);
    request.DataSize = FEnd - FStart;
    request.NoFileHeader = false;
    bmp->Read(FStream, FTarget, FParams, request);
}

// A PNG entry through the PNG codec; its alpha plane is the transparency.
void TIconReader::ReadPNG(const uint8_t* head)
{
    const TRSCodecEntry* png = RSGetCodec(ioPNG);
    const int64_t w = RSGetBE32(head + 16), h = RSGetBE32(head + 20);
    if (!png || !png->Read ||
        (!FRequest.ParamsOnly && RSCheckedImageBytes(w, h, 1, FRequest.Limits.MaxDecodePixels) < 0)) {
        FProgress.Abort();
        return;
    }
    const int32_t count = std::max(FParams.ImageCount(), 1);
    FStream.SetPosition(FImageStart);
    TRSCodecRequest request(FRequest);
    request.DataSize = std::min(FEntry.Size > 0 ? FEntry.Size : FEnd, FEnd - FImageStart);
    request.AlphaMask = nullptr;
    png->Read(FStream, FTarget, FParams, request);
    FParams.SetImageCount(count);
    FParams.ICO_PNGCompressed = true;
    if (FProgress.Aborted() || FRequest.ParamsOnly || !FTarget.HasAlphaChannel(true)) return;
    if (FRequest.IgnoreAlpha)
        FTarget.RemoveAlphaChannel();
    else if (FRequest.AlphaMask)
        FTarget.DetachAlphaChannel()->MoveTo(*FRequest.AlphaMask);
}

// The 40-byte information header: size, depth and resolution.
bool TIconReader::ReadInfoHeader(const uint8_t* h)
{
    const uint32_t headerSize = RSGetLE32(h);
    const int32_t width = int32_t(RSGetLE32(h + 4)), height = int32_t(RSGetLE32(h + 8));
    if (headerSize < uint32_t(kInfoHeaderSize) || FImageStart + int64_t(headerSize) > FEnd) return false;
    // Only plain rows: a compressed entry is not an icon bitmap.
    if (RSGetLE32(h + 16) != 0) return false;
    FBits = FCursor ? 0 : FEntry.BitsOrHotY;
    if (const int32_t own = RSGetLE16(h + 14)) FBits = own;
    if (FBits == 0) FBits = BitsForColors(FEntry.Colors);
    if (FBits == 0) return false;
    // The rows are laid out by the header: its width and half its height (the
    // AND mask is the other half) give the size, whatever the directory says.
    FWidth = width;
    FTopDown = height < 0;
    FHeight = int32_t(std::abs(int64_t(height)) / 2);
    if (FWidth <= 0 || FHeight <= 0) return false;
    const TRSGlobalSettings& settings = RSGlobalSettings();
    FParams.SetDpiX(DpiFromPpm(int32_t(RSGetLE32(h + 24)), settings.DefaultDpiX()));
    FParams.SetDpiY(DpiFromPpm(int32_t(RSGetLE32(h + 28)), settings.DefaultDpiY()));
    FParams.BitsPerSample = FBits > 8 ? 8 : FBits;
    FParams.SamplesPerPixel = FBits == 32 ? 4 : FBits > 8 ? 3 : 1;
    FParams.ICO_PNGCompressed = false;
    const uint32_t used = RSGetLE32(h + 32);
    FColorsUsed = FBits <= 8 ? int32_t(used > 0 && used < (1u << FBits) ? used : 1u << FBits) : 0;
    FStream.SetPosition(FImageStart + headerSize);
    return true;
}

// The colour table (as many entries as the header says are used).
bool TIconReader::ReadPalette()
{
    FPalette.assign(256, TRGB{});
    if (FColorsUsed == 0) return true;
    std::vector<uint8_t> raw(static_cast<size_t>(FColorsUsed) * 4);
    if (FStream.Read(raw.data(), int64_t(raw.size())) != int64_t(raw.size())) return false;
    for (int32_t i = 0; i < FColorsUsed; ++i) FPalette[size_t(i)] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    FParams.SetColorMap(1 << FBits, FPalette.data());
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    FBilevel = FBits == 1 &&
        ((FPalette[0] == black && FPalette[1] == white) || (FPalette[0] == white && FPalette[1] == black));
    FInvertBits = FBilevel && FPalette[0] == white;
    return true;
}

bool TIconReader::PrepareTarget()
{
    if (RSCheckedImageBytes(FWidth, FHeight, 1, FRequest.Limits.MaxDecodePixels) < 0) return false;
    if (FBilevel)
        FFormat = rs1g;
    else if (FBits <= 8 && FRequest.NativePixelFormat)
        FFormat = rs8p;
    else
        FFormat = rs24RGB;
    if (!FTarget.Allocate(FWidth, FHeight, FFormat)) return false;
    if (FFormat == rs8p) FTarget.Palette() = FPalette;
    if (FRequest.IgnoreAlpha) return true;
    FAlpha = std::make_unique<TRSBitmap>();
    if (!FAlpha->Allocate(FWidth, FHeight, rs8g)) return false;
    FAlpha->Fill(255);
    return true;
}

inline bool MaskBit(const uint8_t* mask, int32_t x)
{
    return mask && (mask[x >> 3] >> (7 - (x & 7))) & 1;
}

// 1, 4 and 8 bits through the palette: indices into a native target, colours
// otherwise, where a transparent pixel takes the background.
void TIconReader::DecodeIndexed(uint8_t* row, uint8_t* alpha, const uint8_t* colors, const uint8_t* mask)
{
    const TRGB background = FCursor ? FParams.CUR_Background : FParams.ICO_Background;
    const int32_t perByte = 8 / FBits, mask8 = (1 << FBits) - 1;
    for (int32_t x = 0; x < FWidth; ++x) {
        const int32_t shift = 8 - FBits * (x % perByte + 1);
        const uint8_t index = uint8_t((colors[x / perByte] >> shift) & mask8);
        const bool clear = MaskBit(mask, x);
        if (clear && alpha) alpha[x] = 0;
        if (FFormat == rs8p) {
            row[x] = index;
            continue;
        }
        const TRGB c = clear ? background : FPalette[index];
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
    }
}

// One file row into picture row y; mask is null when the file has none.
void TIconReader::DecodeRow(int32_t y, const uint8_t* colors, const uint8_t* mask)
{
    uint8_t* row = FTarget.ScanLine(y);
    uint8_t* alpha = FAlpha ? FAlpha->ScanLine(y) : nullptr;
    const int32_t w = FWidth;
    if (FFormat == rs1g) {
        // A transparent pixel shows the background, or its opposite where the
        // colour bit inverts the screen.
        const TRGB background = FCursor ? FParams.CUR_Background : FParams.ICO_Background;
        const uint8_t flip = background == TRGB{255, 255, 255} ? 0xFF : 0;
        const size_t n = size_t((w + 7) / 8);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t m = mask ? mask[i] : 0;
            row[i] = uint8_t((FInvertBits ? ~colors[i] : colors[i]) ^ (m & flip));
        }
        if (w & 7) row[n - 1] &= uint8_t(0xFF00 >> (w & 7));
        if (alpha)
            for (int32_t x = 0; x < w; ++x)
                if (MaskBit(mask, x)) alpha[x] = 0;
        return;
    }
    if (FBits <= 8) {
        DecodeIndexed(row, alpha, colors, mask);
        return;
    }
    const int32_t step = FBits / 8;
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = colors + size_t(x) * size_t(step);
        row[3 * x] = p[0];
        row[3 * x + 1] = p[1];
        row[3 * x + 2] = p[2];
        if (alpha) alpha[x] = FAlphaBytes ? p[3] : MaskBit(mask, x) ? 0 : 255;
    }
}

// The colour rows must all be there; a missing AND mask leaves the picture opaque.
bool TIconReader::MeasureData()
{
    FColorRow = (int64_t(FWidth) * FBits + 31) / 32 * 4;
    FMaskRow = (int64_t(FWidth) + 31) / 32 * 4;
    const int64_t left = FEnd - FStream.Position();
    int64_t maskBytes = 0;
    if (!RSCheckedMul(FColorRow, FHeight, FColorBytes) || !RSCheckedMul(FMaskRow, FHeight, maskBytes) ||
        FColorBytes > left)
        return false;
    FMaskBytes = maskBytes <= left - FColorBytes ? maskBytes : 0;
    return true;
}

void TIconReader::DecodePixels()
{
    std::vector<uint8_t> colors(static_cast<size_t>(FColorBytes)), mask(static_cast<size_t>(FMaskBytes));
    FStream.ReadBuffer(colors.data(), FColorBytes);
    FStream.ReadBuffer(mask.data(), FMaskBytes);
    // 32-bit entries carry their alpha; one whose alpha bytes are all 0 has
    // it in the AND mask instead (or is opaque without one).
    if (FBits == 32) {
        FAlphaBytes = false;
        for (size_t i = 3; i < colors.size() && !FAlphaBytes; i += 4) FAlphaBytes = colors[i] != 0;
        if (FAlphaBytes) mask.clear();
    }
    FProgress.Start(FHeight);
    for (int32_t k = 0; k < FHeight; ++k) {
        const int32_t y = FTopDown ? k : FHeight - 1 - k;
        DecodeRow(y, colors.data() + size_t(k) * size_t(FColorRow),
            mask.empty() ? nullptr : mask.data() + size_t(k) * size_t(FMaskRow));
        if (!FProgress.Step()) return;
    }
}

// A plane that is opaque everywhere is dropped; the rest goes to the caller's
// mask or the target's own plane.
void TIconReader::HandOverAlpha()
{
    if (!FAlpha) return;
    bool opaque = true;
    for (int32_t y = 0; y < FHeight && opaque; ++y) {
        const uint8_t* a = FAlpha->ScanLine(y);
        opaque = std::all_of(a, a + FWidth, [](uint8_t v) { return v == 255; });
    }
    if (opaque) return;
    if (FRequest.AlphaMask) {
        FAlpha->MoveTo(*FRequest.AlphaMask);
    } else {
        FTarget.ReplaceAlphaChannel(std::move(FAlpha));
        FTarget.AlphaChannel()->SetFull(false);
    }
}

void TIconReader::Run()
{
    FStart = FStream.Position();
    FEnd = FStream.Size();
    FImageStart = FStart;
    if (FRequest.NoFileHeader || FParams.BMP_NoFileHeader) {
        uint8_t hot[4];
        if (FCursor) {
            if (FStream.Read(hot, 4) != 4) return FProgress.Abort();
            FParams.CUR_XHotSpot = RSGetLE16(hot);
            FParams.CUR_YHotSpot = RSGetLE16(hot + 2);
            FImageStart += 4;
        }
        FParams.SetImageIndex(0);
        FParams.SetImageCount(1);
    } else {
        uint8_t h[6];
        if (FStream.Read(h, 6) != 6) return FProgress.Abort();
        if (h[0] == 'B' && h[1] == 'M') return ReadBitmapFile();
        const int32_t count = RSGetLE16(h + 4);
        if (RSGetLE16(h) != 0 || FStart + 6 + int64_t(count) * kDirectoryEntrySize > FEnd || !ReadDirectory(count))
            return FProgress.Abort();
    }
    uint8_t head[kInfoHeaderSize];
    FStream.SetPosition(FImageStart);
    if (FStream.Read(head, kInfoHeaderSize) != kInfoHeaderSize) return FProgress.Abort();
    if (std::equal(kPNGSignature, kPNGSignature + 8, head)) return ReadPNG(head);
    if (!ReadInfoHeader(head) || !ReadPalette()) return FProgress.Abort();
    FParams.SetWidth(FWidth);
    FParams.SetHeight(FHeight);
    FParams.OriginalWidth = FWidth;
    FParams.OriginalHeight = FHeight;
    if (FRequest.ParamsOnly) return;
    const bool decodable = FBits == 1 || FBits == 4 || FBits == 8 || FBits == 24 || FBits == 32;
    if (!decodable || !MeasureData() || !PrepareTarget()) return FProgress.Abort();
    DecodePixels();
    if (!FProgress.Aborted()) HandOverAlpha();
}

} // namespace

void ICORead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TIconReader(stream, target, params, request, false).Run();
}

void CURRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TIconReader(stream, target, params, request, true).Run();
}
