// The TIFF reader's strips and tiles: the raw bytes of each are read and
// checked here, decompressed by libtiff (uncompressed data by this code),
// brought into the row form of the pixel converter (bit and byte order,
// samples unpacked, planes interleaved, YCbCr turned into RGB) and handed over.
#include "codecs/tiff/tiffbinding.h"
#include "codecs/tiff/tiffpage.h"

#include "codecs/rscodec.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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

// What one decoding thread owns: its libtiff handle (none for uncompressed
// pages), its buffers and the first error it met.
struct TWorker {
    std::unique_ptr<TRSTIFFDecoder> Lib;
    std::vector<uint8_t> Raw, Row, RowPlanes, RGB, Scratch;
    std::vector<std::vector<uint8_t>> Planes;
    std::string Error;
};

// Decodes a page as jobs: a job is one strip (of every plane) or one tile.
// Large compressed pages share their jobs out to several threads; the stream
// is read by one at a time, each decodes into rows no other writes.
class TPageDecoder {
public:
    TPageDecoder(TRSStream& s, const TTIFFPage& p, TTIFFPixels& px, TRSCodecRequest& r, std::string& error)
        : FStream(s), FPage(p), FPixels(px), FRequest(r), FError(error), FSize(s.Size())
    {
    }
    bool Run();

private:
    static bool Fail(TWorker& w, const std::string& why)
    {
        if (w.Error.empty()) w.Error = why;
        return false;
    }
    bool Prepare();
    int32_t ThreadCount() const;
    uint32_t JobCount() const;
    bool RunJob(uint32_t job, TWorker& w, uint32_t& units);
    bool RunStrip(uint32_t strip, TWorker& w);
    bool RunTile(uint64_t tile, TWorker& w);
    bool RunSerial();
    bool RunParallel(int32_t threads);
    int64_t RowBytes(uint32_t width) const;
    int64_t UnitBytes(uint32_t width, uint32_t rows) const;
    bool ReadRaw(size_t index, int64_t decoded, std::vector<uint8_t>& raw, TWorker& w);
    bool DecodeUnit(
        size_t index, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, uint32_t& goodRows, TWorker& w);
    void FixByteOrder(uint8_t* data, int64_t size) const;
    const uint8_t* NormalizeRow(const uint8_t* src, uint32_t count, uint32_t samples, uint8_t* dst) const;
    void Deliver(const std::vector<std::vector<uint8_t>>& planes, uint32_t y0, uint32_t rows, uint32_t x0,
        uint32_t width, uint32_t unitWidth, TWorker& w);
    void YCbCrToRows(const uint8_t* blocks, uint32_t width, uint32_t rows, std::vector<uint8_t>& rgb) const;

    TRSStream& FStream;
    const TTIFFPage& FPage;
    TTIFFPixels& FPixels;
    TRSCodecRequest& FRequest;
    std::string& FError;
    int64_t FSize;
    std::mutex FStreamLock;
    std::vector<std::unique_ptr<TWorker>> FWorkers; // the first is the calling thread's
    std::unique_ptr<TYCbCrToRGB> FYCbCr;
    std::vector<uint64_t> FSortedOffsets;
};

bool TPageDecoder::Prepare()
{
    const TTIFFPage& p = FPage;
    FWorkers.push_back(std::make_unique<TWorker>());
    TWorker& w = *FWorkers[0];
    if (p.HasYCbCrBlocks()) {
        const uint32_t h = p.YCbCrSub[0], v = p.YCbCrSub[1];
        auto ok = [](uint32_t f) { return f == 1 || f == 2 || f == 4; };
        if (p.Bits != 8 || p.Planar == 2 || p.Samples != 3 || !ok(h) || !ok(v))
            return Fail(w, "unsupported YCbCr layout");
        FYCbCr = std::make_unique<TYCbCrToRGB>(p);
    }
    FSortedOffsets = p.Offsets;
    std::sort(FSortedOffsets.begin(), FSortedOffsets.end());
    if (p.Compression == COMPRESSION_NONE) return true;
    if (!SupportedCompression(p.Compression))
        return Fail(w, "compression " + std::to_string(p.Compression) + " is not supported");
    // Every thread decodes with a handle of its own, opened here where the stream is ours alone.
    for (int32_t k = 0, n = ThreadCount(); k < n; ++k) {
        if (k > 0) FWorkers.push_back(std::make_unique<TWorker>());
        TWorker& t = *FWorkers.back();
        t.Lib = TRSTIFFDecoder::Open(FStream, p.IFDOffset, t.Error);
        if (!t.Lib) return Fail(w, t.Error);
        if (p.Compression == COMPRESSION_JPEG && p.Photometric == tpYCbCr && !t.Lib->SetJPEGToRGB())
            return Fail(w, "the JPEG decoder cannot give RGB");
    }
    auto& lib = w.Lib;
    // libtiff must see the page as the reader does, or the sizes below would lie.
    if (lib->Width() != p.ImageWidth || lib->Height() != p.ImageHeight || lib->SamplesPerPixel() != p.Samples ||
        lib->BitsPerSample() != p.Bits || lib->Compression() != p.Compression || lib->IsTiled() != p.Tiled ||
        (!p.Tiled && lib->RowsPerStrip() != p.RowsPerStrip))
        return Fail(w, "libtiff reads the directory differently");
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
bool TPageDecoder::ReadRaw(size_t index, int64_t decoded, std::vector<uint8_t>& raw, TWorker& w)
{
    if (index >= FPage.Offsets.size()) return Fail(w, "strip or tile " + std::to_string(index) + " is missing");
    const uint64_t off = FPage.Offsets[index];
    if (off >= uint64_t(FSize)) return Fail(w, "strip or tile " + std::to_string(index) + " lies beyond the data");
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
    std::lock_guard<std::mutex> lock(FStreamLock);
    if (FStream.Seek(int64_t(off), TRSSeekOrigin::Beginning) != int64_t(off)) return Fail(w, "cannot seek to the data");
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
    size_t index, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, uint32_t& goodRows, TWorker& w)
{
    TRSTIFFDecoder* lib = w.Lib.get();
    goodRows = 0;
    const int64_t size = UnitBytes(width, rows);
    if (size <= 0) return Fail(w, "bad strip size");
    if (FPage.Compression == COMPRESSION_OJPEG) {
        out.assign(size_t(size), 0);
        // Old-style JPEG keeps its tables elsewhere in the file: libtiff reads them itself.
        const int64_t want = FPage.Tiled ? lib->TileSize() : lib->StripSize(rows);
        if (want != size) return Fail(w, "libtiff sizes the strips differently");
        std::lock_guard<std::mutex> lock(FStreamLock); // libtiff reads the stream itself
        if (!lib->ReadAndDecode(uint32_t(index), out.data(), size)) return Fail(w, lib->Error());
        goodRows = rows;
        return true;
    }
    if (!lib) {
        // Uncompressed: the bytes themselves, as far as the stream has them.
        if (!ReadRaw(index, size, out, w)) return false;
        const int64_t n = int64_t(out.size());
        FixByteOrder(out.data(), n);
        // Whole rows (whole rows of YCbCr blocks) that arrived.
        const int64_t v = FPage.HasYCbCrBlocks() ? FPage.YCbCrSub[1] : 1;
        const int64_t rb = UnitBytes(width, uint32_t(v));
        goodRows = uint32_t(std::min<int64_t>(n / rb * v, rows));
        return n == size || Fail(w, "the data ends inside strip or tile " + std::to_string(index));
    }
    if (!ReadRaw(index, size, w.Raw, w)) return false;
    const int64_t want = FPage.Tiled ? lib->TileSize() : lib->StripSize(rows);
    if (want != size) return Fail(w, "libtiff sizes the strips differently");
    int64_t plausible = 0;
    if (size > kLargeUnit && RSCheckedMul(int64_t(w.Raw.size()), kMaxExpansion, plausible) && size > plausible)
        return Fail(w, "strip or tile " + std::to_string(index) + " is too large for its data");
    out.resize(size_t(size));
    if (!lib->Decode(uint32_t(index), w.Raw, out.data(), size)) {
        // Damaged data: decoded again into a cleared buffer, what libtiff gives
        // before the error stays and the rest is black.
        std::fill(out.begin(), out.end(), uint8_t(0));
        ReadRaw(index, size, w.Raw, w);
        lib->Decode(uint32_t(index), w.Raw, out.data(), size);
        goodRows = rows;
        return Fail(w, lib->Error().empty() ? "damaged data in strip or tile " + std::to_string(index) : lib->Error());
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
void TPageDecoder::Deliver(const std::vector<std::vector<uint8_t>>& planes, uint32_t y0, uint32_t rows, uint32_t x0,
    uint32_t width, uint32_t unitWidth, TWorker& w)
{
    const uint32_t nplanes = uint32_t(planes.size());
    const int64_t rb = RowBytes(unitWidth);
    const uint8_t* rgb = nullptr;
    if (FPage.HasYCbCrBlocks()) {
        YCbCrToRows(planes[0].data(), unitWidth, rows, w.RGB);
        rgb = w.RGB.data();
    }
    const size_t sampleBytes = size_t(std::max(FPixels.SampleBytes(), 1));
    w.Row.resize(size_t(unitWidth) * FPage.Samples * std::max<size_t>(sampleBytes, 2) + 16);
    w.RowPlanes.resize(w.Row.size());
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row;
        if (rgb) {
            row = rgb + size_t(r) * unitWidth * 3;
        } else if (nplanes == 1) {
            row = NormalizeRow(planes[0].data() + int64_t(r) * rb, width, FPage.Samples, w.Row.data());
        } else {
            // One sample of each plane per pixel, in plane order.
            for (uint32_t k = 0; k < nplanes; ++k) {
                const uint8_t* s = NormalizeRow(planes[k].data() + int64_t(r) * rb, width, 1, w.RowPlanes.data());
                for (uint32_t i = 0; i < width; ++i)
                    std::memcpy(
                        &w.Row[(size_t(i) * nplanes + k) * sampleBytes], s + size_t(i) * sampleBytes, sampleBytes);
            }
            row = w.Row.data();
        }
        FPixels.PutRow(int32_t(y0 + r), int32_t(x0), int32_t(width), row, w.Scratch);
    }
}

// Threads for the page: one, unless it is large and its coding costs more
// than reading it (uncompressed and PackBits data only wait for the stream, which
// one thread reads at a time) and the target's rows can be written from any thread.
int32_t TPageDecoder::ThreadCount() const
{
    const TTIFFPage& p = FPage;
    const TRSGlobalSettings& s = RSGlobalSettings();
    if (p.Compression == COMPRESSION_NONE || p.Compression == COMPRESSION_PACKBITS ||
        p.Compression == COMPRESSION_OJPEG || !FPixels.RowsShareable())
        return 1;
    // Tiles of bilevel pages share bytes of a row unless they start on whole bytes.
    if (p.Tiled && (p.OnlyTile >= 0 || p.TileWidth % 8 != 0)) return 1;
    if (int64_t(p.Width) * p.Height < s.MinPixelsForThreads()) return 1;
    const int64_t n = std::min<int64_t>({s.MaxThreads(), s.ProcessorCoreCount(), JobCount()});
    return int32_t(std::max<int64_t>(n, 1));
}

uint32_t TPageDecoder::JobCount() const
{
    const TTIFFPage& p = FPage;
    if (!p.Tiled) return (p.Height + p.RowsPerStrip - 1) / p.RowsPerStrip;
    if (p.OnlyTile >= 0) return 1;
    const uint64_t across = (p.ImageWidth + p.TileWidth - 1) / p.TileWidth;
    const uint64_t down = (p.ImageHeight + p.TileHeight - 1) / p.TileHeight;
    return uint32_t(std::min<uint64_t>(across * down, UINT32_MAX));
}

// Strip s of every plane: rows are whole only as far as every plane has them.
bool TPageDecoder::RunStrip(uint32_t strip, TWorker& w)
{
    const TTIFFPage& p = FPage;
    const uint32_t rps = p.RowsPerStrip, perPlane = JobCount(), nplanes = p.PlaneCount();
    const uint32_t y0 = strip * rps, rows = std::min(rps, p.Height - y0);
    w.Planes.resize(nplanes);
    uint32_t good = rows;
    bool ok = true;
    for (uint32_t k = 0; k < nplanes; ++k) {
        uint32_t g = 0;
        if (ok) ok = DecodeUnit(size_t(strip) + size_t(k) * perPlane, p.Width, rows, w.Planes[k], g, w);
        good = std::min(good, g);
    }
    if (good > 0) Deliver(w.Planes, y0, good, 0, p.Width, p.Width, w);
    return ok;
}

bool TPageDecoder::RunTile(uint64_t tile, TWorker& w)
{
    const TTIFFPage& p = FPage;
    if (p.Planar == 2) return Fail(w, "planar tiles are not supported");
    const uint32_t tw = p.TileWidth, th = p.TileHeight;
    const uint64_t across = (p.ImageWidth + tw - 1) / tw;
    if (tile >= across * ((p.ImageHeight + th - 1) / th)) return Fail(w, "no such tile");
    const uint32_t x0 = uint32_t(tile % across) * tw, y0 = uint32_t(tile / across) * th;
    w.Planes.resize(1);
    uint32_t good = 0;
    const bool ok = DecodeUnit(size_t(tile), tw, th, w.Planes[0], good, w);
    // Only one tile: it is the picture.
    const uint32_t dx = p.OnlyTile >= 0 ? 0 : x0, dy = p.OnlyTile >= 0 ? 0 : y0;
    const uint32_t width = std::min(tw, p.Width - dx), rows = std::min({good, th, p.Height - dy});
    if (rows > 0) Deliver(w.Planes, dy, rows, dx, width, tw, w);
    return ok;
}

// One job; units: what it adds to the progress (rows of a strip, one tile).
bool TPageDecoder::RunJob(uint32_t job, TWorker& w, uint32_t& units)
{
    const TTIFFPage& p = FPage;
    if (p.Tiled) {
        units = 1;
        return RunTile(p.OnlyTile >= 0 ? uint64_t(p.OnlyTile) : job, w);
    }
    units = std::min(p.RowsPerStrip, p.Height - job * p.RowsPerStrip);
    return RunStrip(job, w);
}

bool TPageDecoder::RunSerial()
{
    TWorker& w = *FWorkers[0];
    TRSProgressRec& progress = FRequest.Progress();
    progress.Start(int32_t(FPage.Tiled ? std::min<uint32_t>(JobCount(), INT32_MAX) : FPage.Height));
    for (uint32_t job = 0, jobs = JobCount(); job < jobs; ++job) {
        uint32_t units = 0;
        if (!RunJob(job, w, units)) return false;
        if (!progress.Step(int32_t(units))) return Fail(w, "aborted");
    }
    return true;
}

// Jobs are taken in order by whichever thread is free; the calling thread
// takes part and alone reports progress. A failure stops the others after
// their current job.
bool TPageDecoder::RunParallel(int32_t threads)
{
    const uint32_t jobs = JobCount();
    std::atomic<uint32_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> stop{false};
    TRSProgressRec& progress = FRequest.Progress();
    progress.Start(int32_t(FPage.Tiled ? std::min<uint32_t>(jobs, INT32_MAX) : FPage.Height));
    int64_t reported = 0;
    auto work = [&](TWorker& w, bool caller) {
        while (!stop.load() && !FRequest.Aborted()) {
            const uint32_t job = next.fetch_add(1);
            if (job >= jobs) return;
            uint32_t units = 0;
            bool ok = false;
            try {
                ok = RunJob(job, w, units);
            } catch (const std::exception&) {
                Fail(w, "not enough memory");
            }
            if (!ok) stop.store(true);
            done.fetch_add(units);
            if (caller) {
                const int64_t now = done.load();
                progress.Step(int32_t(now - reported));
                reported = now;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int32_t k = 1; k < threads; ++k) pool.emplace_back(work, std::ref(*FWorkers[size_t(k)]), false);
    work(*FWorkers[0], true);
    for (std::thread& t : pool) t.join();
    for (const auto& w : FWorkers)
        if (!w->Error.empty()) return Fail(*FWorkers[0], w->Error);
    return !FRequest.Aborted() || Fail(*FWorkers[0], "aborted");
}

bool TPageDecoder::Run()
{
    const bool ok = Prepare() && (FWorkers.size() > 1 ? RunParallel(int32_t(FWorkers.size())) : RunSerial());
    if (!ok && FError.empty() && !FWorkers.empty()) FError = FWorkers[0]->Error;
    return ok;
}

} // namespace

bool TIFFDecodePage(
    TRSStream& stream, const TTIFFPage& page, TTIFFPixels& pixels, TRSCodecRequest& request, std::string& error)
{
    TPageDecoder d(stream, page, pixels, request, error);
    return d.Run();
}
