// TGA reading: the footer and extension area, the header, image-ID field and
// colour map, then the pixels, raw or in run-length packets, row by row.
#include "codecs/tga/tga.h"

#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "codecs/rsplainparams.h"
#include "codecs/rspeek.h"
#include "codecs/tga/tgalayout.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace tga;

// What the header says.
struct THeader {
    uint8_t idLength = 0, mapType = 0, imageType = 0, mapEntryBits = 0, depth = 0, descriptor = 0;
    uint16_t mapFirst = 0, mapLength = 0, width = 0, height = 0;
    // The origin only goes into the parameters; it does not shift the decoded pixels.
    uint16_t x = 0, y = 0;
    // Types 9, 10 and 11 are the run-length coded forms of 1, 2 and 3, so masking with 7 gives the
    // base type (10 & 7 = 2).
    bool Compressed() const { return imageType >= 9; }
    int32_t BaseType() const { return imageType & 7; } // 1 mapped, 2 true colour, 3 gray
};

// A colour of the map with its alpha.
struct TEntry {
    TRGB color{};
    // Stays 255 for maps whose entries carry no alpha sample.
    uint8_t alpha = 255;
};

// Decodes one picture per object. Run() sets the data bounds, fills the parameters from the
// extension area, header, ID field and map, and stops there for a parameters-only read; otherwise
// it sizes the rows, allocates the target and decodes. The steps share the stream position and the
// fields they set, so their order matters: the map settles FGray, and FGray settles whether the
// map's alpha counts and how rows are converted. Bad data ends in FProgress.Abort().
class TTGAReader {
public:
    TTGAReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    void Run();

private:
    void SetDefaults();
    void ReadExtension();
    bool ReadHeader();
    bool ReadIdAndMap();
    bool ReadMap(const uint8_t* raw);
    void StoreParams();
    bool Decodable() const;
    bool EnoughData() const;
    bool PrepareTarget();
    bool FillUnits(uint8_t* dst, int64_t units);
    void RepeatPixel(uint8_t* dst, int32_t n) const;
    void Mirror(uint8_t* raw) const;
    void ConvertRow(const uint8_t* raw, uint8_t* row, uint8_t* alpha);
    void DecodeRows();
    void HandOverAlpha();

    TRSStream& FStream;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;

    // Bounds of the data in the stream, FEnd exclusive. The footer's offset counts from FStart,
    // since the picture need not begin at stream position 0.
    int64_t FStart = 0, FEnd = 0;
    THeader FHeader;
    std::vector<TEntry> FMap; // indexed by pixel value (entries before the first are black)
    bool FMapUsable = false, FMapAlpha = false;
    bool FGray = false; // 8-bit values are gray levels
    int32_t FUnitBytes = 0; // bytes of one file pixel (depth 1: of eight)
    int64_t FRowUnits = 0; // file pixels (depth 1: bytes) per row
    std::unique_ptr<TRSChunkReader> FData;
    std::unique_ptr<TRSBitmap> FAlpha;
    // Cleared by the first alpha sample below 255; while it holds, HandOverAlpha() drops the
    // plane.
    bool FAlphaOpaque = true;
    // The run-length packet in progress.
    int32_t FPacketLeft = 0;
    bool FPacketRepeats = false;
    // Four bytes fit the largest file pixel, that of depth 32.
    uint8_t FPacketPixel[4] = {};
};

// Must run before ReadExtension(), which overwrites just the values the file supplies; the rest
// would otherwise keep what an earlier read left.
void TTGAReader::SetDefaults()
{
    FParams.TGA_Date = Today();
    FParams.TGA_Background = TRGB{0, 0, 0};
    FParams.TGA_AspectRatio = 1.0;
    FParams.TGA_Gamma = 2.2;
    FParams.TGA_Author.clear();
    FParams.TGA_ImageName.clear();
}

// The version 2 footer at the end of the data and the extension area it points to.
void TTGAReader::ReadExtension()
{
    // ReadHeader() reads from the current position, so peeking at the end of the data must not
    // move it.
    TRSPositionKeeper keep(FStream);
    if (FEnd - FStart < kHeaderSize + kFooterSize) return;
    const auto footer = RSPeek<kFooterSize>(FStream, FEnd - kFooterSize);
    // Without the signature there is no version 2 footer, and the defaults stay.
    if (std::memcmp(footer.data() + 8, kSignature, kSignatureLength) != 0) return;
    const int64_t offset = RSGetLE32(footer.data());
    // The whole area has to lie between the header and the footer. An offset of 0, meaning no
    // extension area, fails the first test.
    if (offset < kHeaderSize || FStart + offset + kExtensionSize > FEnd - kFooterSize) return;
    const auto e = RSPeek<kExtensionSize>(FStream, FStart + offset);
    if (RSGetLE16(e.data() + kExtSize) < kExtensionSize) return;
    auto text = [&](int at) { return RSCp1252ToUtf8(RSPeekText(e.data() + at, kExtTextLength + 1)); };
    FParams.TGA_Author = text(kExtAuthor);
    FParams.TGA_ImageName = text(kExtJobName);
    const uint8_t* d = e.data() + kExtDate;
    // The file order is month, day, year, hour, minute, second, two bytes each.
    const TStamp stamp{.Year = RSGetLE16(d + 4),
        .Month = RSGetLE16(d),
        .Day = RSGetLE16(d + 2),
        .Hour = RSGetLE16(d + 6),
        .Minute = RSGetLE16(d + 8),
        .Second = RSGetLE16(d + 10)};
    double days = 0;
    // An all-zero or impossible stamp leaves today's date in place.
    if (StampToDays(stamp, days)) FParams.TGA_Date = days;
    // The key colour as this codec writes it: 0, red, green, blue.
    const uint8_t* k = e.data() + kExtKeyColor;
    // TRGB lists blue first, so the bytes are taken from the back.
    FParams.TGA_Background = TRGB{k[3], k[2], k[1]};
    auto ratio = [&](int at, double& out) {
        const uint16_t num = RSGetLE16(e.data() + at), den = RSGetLE16(e.data() + at + 2);
        // A zero on either side keeps the default and avoids a division by zero.
        if (num != 0 && den != 0) out = double(num) / double(den);
    };
    ratio(kExtAspect, FParams.TGA_AspectRatio);
    ratio(kExtGamma, FParams.TGA_Gamma);
}

// Consumes the 18 header bytes and fails on a short read or unknown type, depth or map flag. Zero
// sides pass here; Run() refuses them when pixels are wanted.
bool TTGAReader::ReadHeader()
{
    uint8_t h[kHeaderSize];
    if (FStream.Read(h, kHeaderSize) != kHeaderSize) return false;
    THeader& r = FHeader;
    r.idLength = h[kIdLength];
    r.mapType = h[kMapType];
    r.imageType = h[kImageType];
    r.mapFirst = RSGetLE16(h + kMapFirst);
    r.mapLength = RSGetLE16(h + kMapLength);
    r.mapEntryBits = h[kMapEntryBits];
    r.x = RSGetLE16(h + kXOrigin);
    r.y = RSGetLE16(h + kYOrigin);
    r.width = RSGetLE16(h + kWidth);
    r.height = RSGetLE16(h + kHeight);
    r.depth = h[kDepth];
    r.descriptor = h[kDescriptor];
    FParams.TGA_XPos = r.x;
    FParams.TGA_YPos = r.y;
    const uint8_t t = r.imageType, d = r.depth;
    const bool typeOk = t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11;
    const bool depthOk = d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32;
    return typeOk && depthOk && r.mapType < 2;
}

// The map entries as stored: 15/16-bit 5-5-5, 24-bit BGR, 32-bit BGRA.
bool TTGAReader::ReadMap(const uint8_t* raw)
{
    const int32_t bits = FHeader.mapEntryBits;
    const bool known = bits == 15 || bits == 16 || bits == 24 || bits == 32;
    // The caller has already read the map's bytes, so the stream stands at the pixels even when
    // the entries are not understood.
    if (!known) return false;
    // 15-bit entries take whole bytes too: (15 + 7) / 8 = 2.
    const int32_t size = (bits + 7) / 8;
    // Pixel values index this vector directly. With mapFirst 16 and mapLength 240 it gets 256
    // entries, and the first stored colour lands at 16.
    FMap.assign(size_t(FHeader.mapFirst) + FHeader.mapLength, TEntry{});
    // The parameters receive the stored entries alone, without the black ones in front.
    std::vector<TRGB> stored(FHeader.mapLength);
    for (int32_t i = 0; i < FHeader.mapLength; ++i) {
        const uint8_t* p = raw + size_t(i) * size_t(size);
        TEntry e;
        if (size == 2) {
            const uint32_t v = RSGetLE16(p);
            // Blue sits in the lowest five bits; bit 15 is ignored.
            e.color = TRGB{Widen5(v), Widen5(v >> 5), Widen5(v >> 10)};
        } else {
            e.color = TRGB{p[0], p[1], p[2]};
            if (size == 4) e.alpha = p[3];
        }
        FMap[size_t(FHeader.mapFirst) + size_t(i)] = e;
        stored[size_t(i)] = e.color;
    }
    FMapAlpha = size == 4;
    FParams.SetColorMap(int32_t(stored.size()), stored.data());
    return true;
}

bool TTGAReader::ReadIdAndMap()
{
    std::string id(FHeader.idLength, '\0');
    if (FStream.Read(id.data(), int64_t(id.size())) != int64_t(id.size())) return false;
    // The writer ends the field with a zero byte that counts in its length but is not part of the
    // text.
    if (!id.empty() && id.back() == '\0') id.pop_back();
    FParams.TGA_Descriptor = RSCp1252ToUtf8(id);
    // A picture without a map would not replace the one from an earlier read.
    FParams.FreeColorMap();
    FParams.TGA_GrayLevel = false;
    if (FHeader.mapType == 1) {
        const int64_t bytes = int64_t(FHeader.mapLength) * ((FHeader.mapEntryBits + 7) / 8);
        // Checked before the buffer is allocated, so a map longer than the remaining data fails at
        // once.
        if (bytes > FEnd - FStream.Position()) return false;
        std::vector<uint8_t> raw(static_cast<size_t>(bytes));
        if (FStream.Read(raw.data(), bytes) != bytes) return false;
        // A map of an unknown entry size is skipped; only a mapped picture needs it.
        FMapUsable = ReadMap(raw.data());
    }
    // Needs FMapUsable settled first. Type 3 is gray even when a map is present, and other 8-bit
    // pixels fall back to gray when there is no usable map.
    FGray = FHeader.depth == 8 && (FHeader.BaseType() == 3 || !FMapUsable);
    FParams.TGA_GrayLevel = FGray;
    return true;
}

// Runs before the pixel checks, so a parameters-only read can also describe pictures that cannot
// be decoded, such as 4-bit ones.
void TTGAReader::StoreParams()
{
    FParams.TGA_Compressed = FHeader.Compressed();
    int32_t bits = 8, samples = 3;
    switch (FHeader.depth) {
    case 1:
        bits = samples = 1;
        break;
    case 4:
        bits = 4;
        samples = 1;
        break;
    case 8:
        samples = 1;
        break;
    case 16:
        // Gray with alpha, colour-map indices, or 5-5-5 colour.
        if (FHeader.BaseType() == 3)
            samples = 2;
        else if (FHeader.BaseType() == 1)
            samples = 1;
        else
            bits = 5;
        break;
    case 32:
        samples = 4;
        break;
    // 24-bit pixels keep the starting values, 8 bits and 3 samples.
    default:
        break;
    }
    RSSetPlainPictureParams(FParams, FHeader.width, FHeader.height, bits, samples);
}

// Whether the pixels can be decoded: 4-bit pixels never are, and mapped
// pictures need a map of a known entry size.
bool TTGAReader::Decodable() const
{
    if (FHeader.depth == 4) return false;
    const bool mapped = FHeader.BaseType() == 1 && (FHeader.depth == 8 || FHeader.depth == 16);
    // An 8-bit mapped picture with no map at all (mapType 0) passes, because its values are then
    // taken as gray levels.
    if (mapped && FHeader.mapType == 1 && !FMapUsable) return false;
    // 16-bit indices have no gray fallback, so they need a usable map even when the header
    // announces none.
    if (FHeader.depth == 16 && FHeader.BaseType() == 1 && !FMapUsable) return false;
    return true;
}

// Whether what is left of the data can hold the picture: the raw bytes, or
// the fewest bytes run-length packets could code it in.
bool TTGAReader::EnoughData() const
{
    const int64_t left = FEnd - FStream.Position();
    const int64_t units = FRowUnits * FHeader.height;
    if (!FHeader.Compressed()) return units * FUnitBytes <= left;
    // A run packet codes up to 128 units in 1 + FUnitBytes bytes. For 300 pixels of 3 bytes that
    // is (300 + 127) / 128 = 3 packets, at least 12 bytes. Rows are not rounded one by one, as
    // packets may cross them.
    return (units + 127) / 128 * (1 + FUnitBytes) <= left;
}

bool TTGAReader::PrepareTarget()
{
    const int32_t w = FHeader.width, h = FHeader.height;
    if (RSCheckedImageBytes(w, h, 1, FRequest.Limits.MaxDecodePixels) < 0) return false;
    if (!FTarget.Allocate(w, h, FHeader.depth == 1 ? rs1g : rs24RGB)) return false;
    // Alpha comes from 32-bit pixels, 16-bit gray, or a 32-bit map. 8-bit gray pixels do not look
    // at the map, hence the test of FGray.
    const bool alpha = FHeader.depth == 32 || (FHeader.depth == 16 && FHeader.BaseType() == 3) ||
        (FMapAlpha && (FHeader.depth == 8 || FHeader.depth == 16) && !FGray);
    if (alpha && !FRequest.IgnoreAlpha) {
        FAlpha = std::make_unique<TRSBitmap>();
        if (!FAlpha->Allocate(w, h, rs8g)) return false;
        // Pixels that get no sample stay opaque. A 16-bit true-colour picture with a 32-bit map
        // gets none, so its plane is dropped at the end.
        FAlpha->Fill(255);
    }
    return true;
}

// n copies of the pixel of the run packet in progress.
void TTGAReader::RepeatPixel(uint8_t* dst, int32_t n) const
{
    const uint8_t* p = FPacketPixel;
    switch (FUnitBytes) {
    case 1:
        std::memset(dst, p[0], size_t(n));
        break;
    case 3:
        for (int32_t i = 0; i < n; ++i, dst += 3) {
            dst[0] = p[0];
            dst[1] = p[1];
            dst[2] = p[2];
        }
        break;
    // Two- and four-byte pixels.
    default:
        for (int32_t i = 0; i < n; ++i, dst += FUnitBytes) std::memcpy(dst, p, size_t(FUnitBytes));
        break;
    }
}

// units file pixels into dst, raw or from run-length packets (a packet may
// continue into the next row); false when the data ends first.
bool TTGAReader::FillUnits(uint8_t* dst, int64_t units)
{
    TRSChunkReader& in = *FData;
    const size_t size = size_t(FUnitBytes);
    if (!FHeader.Compressed()) return in.Read(dst, size_t(units) * size) == size_t(units) * size;
    while (units > 0) {
        if (FPacketLeft == 0) {
            uint8_t h;
            if (!in.Get(h)) return false;
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 is one
            // pixel repeated four times, 0x03 is four pixels stored one after another.
            FPacketLeft = (h & 127) + 1;
            FPacketRepeats = (h & 128) != 0;
            if (FPacketRepeats && in.Read(FPacketPixel, size) != size) return false;
        }
        // Stops at the end of the request; the rest of the packet waits for the next call. A run
        // of 100 with 60 units wanted gives 60 now and 40 for the next row.
        const int32_t n = int32_t(std::min<int64_t>(FPacketLeft, units));
        if (FPacketRepeats) {
            RepeatPixel(dst, n);
        } else if (in.Read(dst, size_t(n) * size) != size_t(n) * size) {
            return false;
        }
        dst += size_t(n) * size;
        units -= n;
        FPacketLeft -= n;
    }
    return true;
}

// Right-to-left rows: the file pixels in reverse order.
void TTGAReader::Mirror(uint8_t* raw) const
{
    const int32_t w = FHeader.width;
    if (FHeader.depth == 1) {
        // A second buffer is needed because source bits would be overwritten before they are read.
        // Only the w used bits are turned, so the padding stays at the end: with w = 10, pixel 0
        // comes from bit 9, mask 0x40 of byte 1.
        std::vector<uint8_t> bits(size_t(FRowUnits), 0);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t from = w - 1 - x;
            if (raw[from >> 3] & (0x80 >> (from & 7))) bits[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        std::memcpy(raw, bits.data(), bits.size());
        return;
    }
    const size_t size = size_t(FUnitBytes);
    uint8_t tmp[4];
    // Swaps inwards from both ends; the middle pixel of an odd width stays put.
    for (int32_t a = 0, b = w - 1; a < b; ++a, --b) {
        std::memcpy(tmp, raw + size_t(a) * size, size);
        std::memcpy(raw + size_t(a) * size, raw + size_t(b) * size, size);
        std::memcpy(raw + size_t(b) * size, tmp, size);
    }
}

// One row of file pixels into the target row (and the alpha row).
void TTGAReader::ConvertRow(const uint8_t* raw, uint8_t* row, uint8_t* alpha)
{
    const int32_t w = FHeader.width;
    auto put = [&](int32_t x, TRGB c) {
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
    };
    auto entry = [&](uint32_t index) {
        // An index past the end of the map gives opaque black instead of a read beyond the vector.
        const TEntry e = index < FMap.size() ? FMap[index] : TEntry{TRGB{0, 0, 0}, 255};
        return e;
    };
    auto putAlpha = [&](int32_t x, uint8_t a) {
        // There is no alpha row when the picture has no alpha or the caller ignores it.
        if (!alpha) return;
        alpha[x] = a;
        FAlphaOpaque = FAlphaOpaque && a == 255;
    };
    switch (FHeader.depth) {
    case 1: {
        const size_t n = size_t(FRowUnits);
        std::memcpy(row, raw, n);
        // Clears the padding after the last pixel. With w = 11, three bits are used: 0xFF00 >> 3
        // is 0x1FE0, whose low byte 0xE0 keeps the top three.
        if (w & 7) row[n - 1] &= uint8_t(0xFF00 >> (w & 7));
        break;
    }
    case 8:
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = raw[x];
            if (FGray) {
                put(x, TRGB{v, v, v});
            } else {
                const TEntry e = entry(v);
                put(x, e.color);
                putAlpha(x, e.alpha);
            }
        }
        break;
    case 16:
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = raw + 2 * x;
            if (FHeader.BaseType() == 3) {
                // The low byte is the gray level, the high byte its alpha.
                put(x, TRGB{p[0], p[0], p[0]});
                putAlpha(x, p[1]);
            } else if (FHeader.BaseType() == 1) {
                const TEntry e = entry(RSGetLE16(p));
                put(x, e.color);
                putAlpha(x, e.alpha);
            } else {
                const uint32_t v = RSGetLE16(p);
                put(x, TRGB{Widen5(v), Widen5(v >> 5), Widen5(v >> 10)});
            }
        }
        break;
    case 24:
        // Reached just for mirrored rows, as others are read straight into the target. File and
        // target both store blue, green, red.
        std::memcpy(row, raw, size_t(w) * 3);
        break;
    case 32:
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = raw + 4 * x;
            row[3 * x] = p[0];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[2];
            putAlpha(x, p[3]);
        }
        break;
    default:
        break;
    }
}

void TTGAReader::DecodeRows()
{
    const int32_t h = FHeader.height;
    const bool topDown = (FHeader.descriptor & kTopDown) != 0;
    const bool mirror = (FHeader.descriptor & kRightToLeft) != 0;
    // 24-bit rows in reading order go straight into the target.
    const bool direct = FHeader.depth == 24 && !mirror;
    std::vector<uint8_t> raw(direct ? 0 : size_t(FRowUnits) * size_t(FUnitBytes));
    FData = std::make_unique<TRSChunkReader>(FStream, FEnd);
    FProgress.Start(h);
    for (int32_t k = 0; k < h; ++k) {
        // Without the top-down bit the file starts with the bottom row, so its first row goes to h
        // - 1.
        const int32_t y = topDown ? k : h - 1 - k;
        uint8_t* row = FTarget.ScanLine(y);
        if (!FillUnits(direct ? row : raw.data(), FRowUnits)) {
            // The data ends early: the rows not read stay black, and the load fails.
            std::memset(row, 0, size_t(FTarget.RowLen()));
            FProgress.Abort();
            break;
        }
        if (!direct) {
            // Turning the file pixels before conversion keeps colour and alpha in step.
            if (mirror) Mirror(raw.data());
            ConvertRow(raw.data(), FTarget.ScanLine(y), FAlpha ? FAlpha->ScanLine(y) : nullptr);
        }
        // False means an abort was requested, perhaps from another thread; Run() then hands over
        // no alpha.
        if (!FProgress.Step()) break;
    }
    // Also reached when the loop ended early.
    FData->Sync();
}

// The alpha goes to the caller's mask or the target's plane, unless it is all opaque.
void TTGAReader::HandOverAlpha()
{
    if (!FAlpha || FAlphaOpaque) return;
    if (FRequest.AlphaMask) {
        FAlpha->MoveTo(*FRequest.AlphaMask);
    } else {
        FTarget.ReplaceAlphaChannel(std::move(FAlpha));
        FTarget.AlphaChannel()->SetFull(false);
    }
}

void TTGAReader::Run()
{
    FStart = FStream.Position();
    const int64_t size = FStream.Size();
    // DataSize may reach past the end of the stream; the nearer end wins.
    FEnd = FRequest.DataSize > 0 ? std::min(size, FStart + FRequest.DataSize) : size;
    SetDefaults();
    ReadExtension();
    if (!ReadHeader() || !ReadIdAndMap()) {
        FProgress.Abort();
        return;
    }
    StoreParams();
    if (FRequest.ParamsOnly) return;
    // At depth 1 a unit is a byte of eight pixels, so 11 pixels make (11 + 7) / 8 = 2 units. Depth
    // 4 gives 0 here, but Decodable() refuses it before the value is used.
    FUnitBytes = FHeader.depth == 1 ? 1 : FHeader.depth / 8;
    FRowUnits = FHeader.depth == 1 ? (int64_t(FHeader.width) + 7) / 8 : FHeader.width;
    // The order matters: allocation comes last, so a header promising more pixels than the data
    // can hold takes no picture memory.
    if (!Decodable() || FHeader.width == 0 || FHeader.height == 0 || !EnoughData() || !PrepareTarget()) {
        FProgress.Abort();
        return;
    }
    DecodeRows();
    if (FProgress.Aborted()) return;
    HandOverAlpha();
}

} // namespace

void TGARead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TTGAReader(stream, target, params, request).Run();
}
