// The TIFF reader's strips and tiles: the raw bytes of each are read and
// checked here, decompressed by libtiff (uncompressed data by this code),
// brought into the row form of the pixel converter (bit and byte order,
// samples unpacked, planes interleaved, YCbCr turned into RGB) and handed over.
#include "codecs/tiff/tiffbinding.h"
#include "codecs/tiff/tiffpage.h"

#include "codecs/rscodec.h"
#include "core/base/rsnumeric.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Compressed strips whose raw bytes are larger than this many times their
// decoded size (plus a margin for tables) are read only that far.
constexpr int64_t kMaxRawFactor = 16;
constexpr int64_t kRawMargin = 65536;
// A decoded strip or tile larger than this is taken only when its raw bytes
// could plausibly give it (no coder of ours expands more than kMaxExpansion times).
constexpr int64_t kLargeUnit = int64_t(64) << 20;
constexpr int64_t kMaxExpansion = 4096;

bool SupportedCompression(int64_t c)
{
    switch (c) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
        return TIFFIsCODECConfigured(uint16_t(c)) != 0;
    default:
        return false;
    }
}

// YCbCr to RGB by the TIFF 6.0 rules: reference black and white scale the
// codes, the luma coefficients give the colour.
class TYCbCrToRGB {
public:
    explicit TYCbCrToRGB(const TTIFFPage& p)
    {
        const double lr = p.YCbCrCoefficients[0], lg = p.YCbCrCoefficients[1], lb = p.YCbCrCoefficients[2];
        const double* rb = p.ReferenceBlackWhite;
        auto code = [](int c, double black, double white, double range) {
            const double d = white - black != 0 ? white - black : 1;
            return (c - black) * range / d;
        };
        const double g = lg != 0 ? lg : 1;
        for (int c = 0; c < 256; ++c) {
            FY[c] = code(c, rb[0], rb[1], 255);
            const double cb = code(c, rb[2], rb[3], 127), cr = code(c, rb[4], rb[5], 127);
            FCrR[c] = cr * (2 - 2 * lr);
            FCbB[c] = cb * (2 - 2 * lb);
            FCbG[c] = lb * (2 - 2 * lb) / g * cb;
            FCrG[c] = lr * (2 - 2 * lr) / g * cr;
        }
    }
    void Put(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) const
    {
        const double l = FY[y];
        rgb[0] = RSRoundSat<uint8_t>(std::clamp(l + FCrR[cr], 0.0, 255.0));
        rgb[1] = RSRoundSat<uint8_t>(std::clamp(l - FCbG[cb] - FCrG[cr], 0.0, 255.0));
        rgb[2] = RSRoundSat<uint8_t>(std::clamp(l + FCbB[cb], 0.0, 255.0));
    }

private:
    double FY[256], FCrR[256], FCbB[256], FCbG[256], FCrG[256];
};

class TPageDecoder {
public:
    TPageDecoder(TRSStream& s, const TTIFFPage& p, TTIFFPixels& px, TRSCodecRequest& r, std::string& error)
        : FStream(s), FPage(p), FPixels(px), FRequest(r), FError(error), FSize(s.Size())
    {
    }
    bool Run();

private:
    bool Fail(const std::string& why)
    {
        if (FError.empty()) FError = why;
        return false;
    }
    bool Prepare();
    int64_t RowBytes(uint32_t width) const;
    int64_t UnitBytes(uint32_t width, uint32_t rows) const;
    bool ReadRaw(size_t index, int64_t decoded, std::vector<uint8_t>& raw);
    bool DecodeUnit(size_t index, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, uint32_t& goodRows);
    void FixByteOrder(uint8_t* data, int64_t size) const;
    const uint8_t* NormalizeRow(const uint8_t* src, uint32_t count, uint32_t samples, uint8_t* dst) const;
    bool Deliver(const std::vector<std::vector<uint8_t>>& planes, uint32_t y0, uint32_t rows, uint32_t x0,
        uint32_t width, uint32_t unitWidth);
    void YCbCrToRows(const uint8_t* blocks, uint32_t width, uint32_t rows, std::vector<uint8_t>& rgb) const;
    bool RunStrips();
    bool RunTiles();

    TRSStream& FStream;
    const TTIFFPage& FPage;
    TTIFFPixels& FPixels;
    TRSCodecRequest& FRequest;
    std::string& FError;
    int64_t FSize;
    std::unique_ptr<TRSTIFFDecoder> FLib; // null for uncompressed pages
    std::unique_ptr<TYCbCrToRGB> FYCbCr;
    std::vector<uint64_t> FSortedOffsets;
    std::vector<uint8_t> FRaw, FRow, FRowPlanes, FRGB;
};

bool TPageDecoder::Prepare()
{
    const TTIFFPage& p = FPage;
    if (p.HasYCbCrBlocks()) {
        const uint32_t h = p.YCbCrSub[0], v = p.YCbCrSub[1];
        auto ok = [](uint32_t f) { return f == 1 || f == 2 || f == 4; };
        if (p.Bits != 8 || p.Planar == 2 || p.Samples != 3 || !ok(h) || !ok(v)) return Fail("unsupported YCbCr layout");
        FYCbCr = std::make_unique<TYCbCrToRGB>(p);
    }
    FSortedOffsets = p.Offsets;
    std::sort(FSortedOffsets.begin(), FSortedOffsets.end());
    if (p.Compression == COMPRESSION_NONE) return true;
    if (!SupportedCompression(p.Compression))
        return Fail("compression " + std::to_string(p.Compression) + " is not supported");
    std::string why;
    FLib = TRSTIFFDecoder::Open(FStream, p.IFDOffset, why);
    if (!FLib) return Fail(why);
    if (p.Compression == COMPRESSION_JPEG && p.Photometric == tpYCbCr && !FLib->SetJPEGToRGB())
        return Fail("the JPEG decoder cannot give RGB");
    // libtiff must see the page as the reader does, or the sizes below would lie.
    if (FLib->Width() != p.ImageWidth || FLib->Height() != p.ImageHeight || FLib->SamplesPerPixel() != p.Samples ||
        FLib->BitsPerSample() != p.Bits || FLib->Compression() != p.Compression || FLib->IsTiled() != p.Tiled ||
        (!p.Tiled && FLib->RowsPerStrip() != p.RowsPerStrip))
        return Fail("libtiff reads the directory differently");
    return true;
}

// Bytes of one decoded row of one plane (all samples when contiguous).
int64_t TPageDecoder::RowBytes(uint32_t width) const
{
    const int64_t samples = FPage.Planar == 2 ? 1 : FPage.Samples;
    return (int64_t(width) * samples * FPage.Bits + 7) / 8;
}

// Decoded bytes of a strip or tile of width x rows, in the file's layout.
int64_t TPageDecoder::UnitBytes(uint32_t width, uint32_t rows) const
{
    if (FPage.HasYCbCrBlocks()) {
        const int64_t h = FPage.YCbCrSub[0], v = FPage.YCbCrSub[1];
        const int64_t blocks = (int64_t(width) + h - 1) / h, blockRows = (int64_t(rows) + v - 1) / v;
        return blocks * blockRows * (h * v + 2);
    }
    return RowBytes(width) * rows;
}

// The raw bytes of strip or tile `index`: from its offset, its byte count (or,
// without one, up to the next strip or the end of the stream). Uncompressed
// data is read for as long as the rows need.
bool TPageDecoder::ReadRaw(size_t index, int64_t decoded, std::vector<uint8_t>& raw)
{
    if (index >= FPage.Offsets.size()) return Fail("strip or tile " + std::to_string(index) + " is missing");
    const uint64_t off = FPage.Offsets[index];
    if (off >= uint64_t(FSize)) return Fail("strip or tile " + std::to_string(index) + " lies beyond the data");
    uint64_t count = index < FPage.ByteCounts.size() ? FPage.ByteCounts[index] : 0;
    const int64_t avail = FSize - int64_t(off);
    int64_t len;
    if (FPage.Compression == COMPRESSION_NONE) {
        len = std::min<int64_t>(decoded, avail);
    } else {
        if (count == 0) {
            const auto next = std::upper_bound(FSortedOffsets.begin(), FSortedOffsets.end(), off);
            count = next != FSortedOffsets.end() ? *next - off : uint64_t(avail);
        }
        int64_t cap = 0;
        if (!RSCheckedMul(decoded, kMaxRawFactor, cap)) cap = avail;
        len = int64_t(std::min<uint64_t>({count, uint64_t(avail), uint64_t(cap) + kRawMargin}));
    }
    raw.resize(size_t(len));
    if (FStream.Seek(int64_t(off), TRSSeekOrigin::Beginning) != int64_t(off)) return Fail("cannot seek to the data");
    const int64_t got = FStream.Read(raw.data(), len);
    raw.resize(size_t(std::max<int64_t>(got, 0)));
    return true;
}

// 16- and 32-bit samples of a big-endian file in the machine's order; 8-bit
// and smaller samples of fill order 2 with their bits reversed.
void TPageDecoder::FixByteOrder(uint8_t* data, int64_t size) const
{
    if (FPage.Bits <= 8) {
        if (FPage.FillOrder == 2) TIFFReverseBits(data, tmsize_t(size));
        return;
    }
    if (FPage.LittleEndian) return;
    if (FPage.Bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(data), tmsize_t(size / 2));
    if (FPage.Bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(data), tmsize_t(size / 4));
}

// Decodes one strip or tile (one plane of it when planar) into out; goodRows
// tells how many rows are whole when the data ends early or is damaged.
bool TPageDecoder::DecodeUnit(
    size_t index, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, uint32_t& goodRows)
{
    goodRows = 0;
    const int64_t size = UnitBytes(width, rows);
    if (size <= 0) return Fail("bad strip size");
    if (FPage.Compression == COMPRESSION_OJPEG) {
        out.assign(size_t(size), 0);
        // Old-style JPEG keeps its tables elsewhere in the file: libtiff reads them itself.
        const int64_t want = FPage.Tiled ? FLib->TileSize() : FLib->StripSize(rows);
        if (want != size) return Fail("libtiff sizes the strips differently");
        if (!FLib->ReadAndDecode(uint32_t(index), out.data(), size)) return Fail(FLib->Error());
        goodRows = rows;
        return true;
    }
    if (!FLib) {
        // Uncompressed: the bytes themselves, as far as the stream has them.
        if (!ReadRaw(index, size, out)) return false;
        const int64_t n = int64_t(out.size());
        FixByteOrder(out.data(), n);
        // Whole rows (whole rows of YCbCr blocks) that arrived.
        const int64_t v = FPage.HasYCbCrBlocks() ? FPage.YCbCrSub[1] : 1;
        const int64_t rb = UnitBytes(width, uint32_t(v));
        goodRows = uint32_t(std::min<int64_t>(n / rb * v, rows));
        return n == size || Fail("the data ends inside strip or tile " + std::to_string(index));
    }
    if (!ReadRaw(index, size, FRaw)) return false;
    const int64_t want = FPage.Tiled ? FLib->TileSize() : FLib->StripSize(rows);
    if (want != size) return Fail("libtiff sizes the strips differently");
    int64_t plausible = 0;
    if (size > kLargeUnit && RSCheckedMul(int64_t(FRaw.size()), kMaxExpansion, plausible) && size > plausible)
        return Fail("strip or tile " + std::to_string(index) + " is too large for its data");
    out.resize(size_t(size));
    if (!FLib->Decode(uint32_t(index), FRaw, out.data(), size)) {
        // Damaged data: decoded again into a cleared buffer, what libtiff gives
        // before the error stays and the rest is black.
        std::fill(out.begin(), out.end(), uint8_t(0));
        ReadRaw(index, size, FRaw);
        FLib->Decode(uint32_t(index), FRaw, out.data(), size);
        goodRows = rows;
        return Fail(FLib->Error().empty() ? "damaged data in strip or tile " + std::to_string(index) : FLib->Error());
    }
    goodRows = rows;
    return true;
}

// Samples of fewer than 8 bits one byte each, 12-bit samples one word each;
// other rows are used as they are.
const uint8_t* TPageDecoder::NormalizeRow(const uint8_t* src, uint32_t count, uint32_t samples, uint8_t* dst) const
{
    const uint32_t bits = FPage.Bits;
    const size_t n = size_t(count) * samples;
    if (bits == 1 || bits == 8 || bits == 16 || bits == 32) return src;
    if (bits == 12) {
        uint16_t* w = reinterpret_cast<uint16_t*>(dst);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + (i / 2) * 3;
            w[i] = i % 2 == 0 ? uint16_t((p[0] << 4) | (p[1] >> 4)) : uint16_t(((p[1] & 15) << 8) | p[2]);
        }
        return dst;
    }
    const uint32_t mask = (1u << bits) - 1;
    size_t bit = 0;
    for (size_t i = 0; i < n; ++i, bit += bits) {
        // Up to 7 bits may straddle two bytes.
        const size_t b = bit / 8;
        const uint32_t word = (uint32_t(src[b]) << 8) | (b + 1 < (n * bits + 7) / 8 ? src[b + 1] : 0);
        dst[i] = uint8_t((word >> (16 - bits - bit % 8)) & mask);
    }
    return dst;
}

void TPageDecoder::YCbCrToRows(const uint8_t* blocks, uint32_t width, uint32_t rows, std::vector<uint8_t>& rgb) const
{
    const TYCbCrToRGB& c = *FYCbCr;
    const uint32_t h = FPage.YCbCrSub[0], v = FPage.YCbCrSub[1];
    const uint32_t across = (width + h - 1) / h;
    rgb.assign(size_t(width) * rows * 3, 0);
    const uint8_t* b = blocks;
    for (uint32_t by = 0; by < rows; by += v) {
        for (uint32_t bx = 0; bx < across; ++bx, b += h * v + 2) {
            const uint8_t cb = b[h * v], cr = b[h * v + 1];
            for (uint32_t j = 0; j < v && by + j < rows; ++j)
                for (uint32_t i = 0; i < h && bx * h + i < width; ++i)
                    c.Put(b[j * h + i], cb, cr, &rgb[(size_t(by + j) * width + bx * h + i) * 3]);
        }
    }
}

// Hands rows of a decoded unit (one buffer, or one per plane) to the converter.
bool TPageDecoder::Deliver(const std::vector<std::vector<uint8_t>>& planes, uint32_t y0, uint32_t rows, uint32_t x0,
    uint32_t width, uint32_t unitWidth)
{
    const uint32_t nplanes = uint32_t(planes.size());
    const int64_t rb = RowBytes(unitWidth);
    const uint8_t* rgb = nullptr;
    if (FPage.HasYCbCrBlocks()) {
        YCbCrToRows(planes[0].data(), unitWidth, rows, FRGB);
        rgb = FRGB.data();
    }
    const size_t sampleBytes = size_t(std::max(FPixels.SampleBytes(), 1));
    FRow.resize(size_t(unitWidth) * FPage.Samples * std::max<size_t>(sampleBytes, 2) + 16);
    FRowPlanes.resize(FRow.size());
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row;
        if (rgb) {
            row = rgb + size_t(r) * unitWidth * 3;
        } else if (nplanes == 1) {
            row = NormalizeRow(planes[0].data() + int64_t(r) * rb, width, FPage.Samples, FRow.data());
        } else {
            // One sample of each plane per pixel, in plane order.
            for (uint32_t k = 0; k < nplanes; ++k) {
                const uint8_t* s = NormalizeRow(planes[k].data() + int64_t(r) * rb, width, 1, FRowPlanes.data());
                for (uint32_t i = 0; i < width; ++i)
                    std::memcpy(
                        &FRow[(size_t(i) * nplanes + k) * sampleBytes], s + size_t(i) * sampleBytes, sampleBytes);
            }
            row = FRow.data();
        }
        FPixels.PutRow(int32_t(y0 + r), int32_t(x0), int32_t(width), row);
    }
    return true;
}

bool TPageDecoder::RunStrips()
{
    const TTIFFPage& p = FPage;
    const uint32_t rps = p.RowsPerStrip;
    const uint32_t perPlane = (p.Height + rps - 1) / rps;
    const uint32_t nplanes = p.PlaneCount();
    std::vector<std::vector<uint8_t>> planes(nplanes);
    TRSProgressRec& progress = FRequest.Progress();
    progress.Start(int32_t(p.Height));
    for (uint32_t s = 0; s < perPlane; ++s) {
        const uint32_t y0 = s * rps, rows = std::min(rps, p.Height - y0);
        // Rows are whole only as far as every plane has them.
        uint32_t good = rows;
        bool ok = true;
        for (uint32_t k = 0; k < nplanes; ++k) {
            uint32_t g = 0;
            if (ok) ok = DecodeUnit(size_t(s) + size_t(k) * perPlane, p.Width, rows, planes[k], g);
            good = std::min(good, g);
        }
        if (!ok && good == 0) return false;
        Deliver(planes, y0, good, 0, p.Width, p.Width);
        if (!ok) return false;
        if (!progress.Step(int32_t(rows))) return Fail("aborted");
    }
    return true;
}

bool TPageDecoder::RunTiles()
{
    const TTIFFPage& p = FPage;
    if (p.Planar == 2) return Fail("planar tiles are not supported");
    const uint32_t tw = p.TileWidth, th = p.TileHeight;
    const uint32_t across = (p.ImageWidth + tw - 1) / tw, down = (p.ImageHeight + th - 1) / th;
    std::vector<std::vector<uint8_t>> planes(1);
    TRSProgressRec& progress = FRequest.Progress();
    const uint64_t tiles = uint64_t(across) * down;
    const uint64_t first = p.OnlyTile >= 0 ? uint64_t(p.OnlyTile) : 0;
    const uint64_t last = p.OnlyTile >= 0 ? first + 1 : tiles;
    if (first >= tiles) return Fail("no such tile");
    progress.Start(int32_t(std::min<uint64_t>(last - first, INT32_MAX)));
    for (uint64_t t = first; t < last; ++t) {
        const uint32_t x0 = uint32_t(t % across) * tw, y0 = uint32_t(t / across) * th;
        uint32_t good = 0;
        const bool ok = DecodeUnit(size_t(t), tw, th, planes[0], good);
        // Only one tile: it is the picture.
        const uint32_t dx = p.OnlyTile >= 0 ? 0 : x0, dy = p.OnlyTile >= 0 ? 0 : y0;
        const uint32_t w = std::min(tw, p.Width - dx), rows = std::min({good, th, p.Height - dy});
        if (good > 0) Deliver(planes, dy, rows, dx, w, tw);
        if (!ok) return false;
        if (!progress.Step()) return Fail("aborted");
    }
    return true;
}

bool TPageDecoder::Run()
{
    if (!Prepare()) return false;
    return FPage.Tiled ? RunTiles() : RunStrips();
}

} // namespace

bool TIFFDecodePage(
    TRSStream& stream, const TTIFFPage& page, TTIFFPixels& pixels, TRSCodecRequest& request, std::string& error)
{
    TPageDecoder d(stream, page, pixels, request, error);
    return d.Run();
}
