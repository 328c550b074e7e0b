// libtiff handles over our streams: client procedures, error routing, the
// strip and tile decoder and the streaming strip encoder.
#include "codecs/tiff/tiffbinding.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace {

// libtiff may not allocate more than this in one piece for a handle of ours.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(1) << 30;

} // namespace

// ---------------------------------------------------------------- window

TRSTIFFWindowStream::TRSTIFFWindowStream(TRSStream& source, int64_t start, int64_t size)
    : FSource(source), FStart(start), FSize(0)
{
    const int64_t total = source.Size();
    const int64_t avail = start >= 0 && start <= total ? total - start : 0;
    FSize = size > 0 ? std::min(size, avail) : avail;
}

int64_t TRSTIFFWindowStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPos >= FSize) return 0;
    const int64_t n = std::min(count, FSize - FPos);
    if (FSource.Seek(FStart + FPos, TRSSeekOrigin::Beginning) != FStart + FPos) return 0;
    const int64_t got = FSource.Read(buffer, n);
    if (got > 0) FPos += got;
    return std::max<int64_t>(got, 0);
}

int64_t TRSTIFFWindowStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    int64_t p = origin == TRSSeekOrigin::Beginning ? offset
        : origin == TRSSeekOrigin::Current         ? FPos + offset
                                                   : FSize + offset;
    FPos = std::max<int64_t>(p, 0);
    return FPos;
}

// ---------------------------------------------------------------- handles

struct TRSTIFFHandleState {
    TRSStream* Stream = nullptr;
    std::string Error;
    // Writing: libtiff's idea of its file (position and size), and whether
    // what it writes now is strip data for our stream.
    uint64_t VirtualPos = 0;
    uint64_t VirtualSize = 0;
    bool Forward = false;
    bool WriteFailed = false;
    uint32_t Strip = 0;
    std::vector<int64_t> Offsets, Counts;
};

namespace {

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* s = static_cast<TRSTIFFHandleState*>(user);
    if (s && s->Error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->Error = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // warnings change nothing here
}

TRSTIFFHandleState* State(thandle_t h)
{
    return static_cast<TRSTIFFHandleState*>(h);
}

// Reading procedures: positions are those of the stream. No exception may
// cross into libtiff; a failing stream reads nothing.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size)
{
    try {
        const int64_t got = State(h)->Stream->Read(buf, int64_t(size));
        return tmsize_t(std::max<int64_t>(got, 0));
    } catch (...) {
        return 0;
    }
}

tmsize_t NoWriteProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence)
{
    try {
        TRSStream& s = *State(h)->Stream;
        if (off > toff_t(std::numeric_limits<int64_t>::max())) return toff_t(-1);
        const TRSSeekOrigin o = whence == SEEK_SET ? TRSSeekOrigin::Beginning
            : whence == SEEK_CUR                   ? TRSSeekOrigin::Current
                                                   : TRSSeekOrigin::End;
        const int64_t p = s.Seek(int64_t(off), o);
        return p < 0 ? toff_t(-1) : toff_t(p);
    } catch (...) {
        return toff_t(-1);
    }
}

toff_t SizeProc(thandle_t h)
{
    try {
        return toff_t(std::max<int64_t>(State(h)->Stream->Size(), 0));
    } catch (...) {
        return 0;
    }
}

int CloseProc(thandle_t)
{
    return 0;
}

int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) { }

// Writing procedures: libtiff sees a file of its own that only grows; what
// it writes while Forward is set is strip data and goes to our stream.
tmsize_t NoReadProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size)
{
    TRSTIFFHandleState& s = *State(h);
    if (s.Forward) {
        if (s.WriteFailed) return 0;
        try {
            if (s.Offsets.size() <= s.Strip) {
                s.Offsets.resize(s.Strip + 1, -1);
                s.Counts.resize(s.Strip + 1, 0);
            }
            if (s.Offsets[s.Strip] < 0) s.Offsets[s.Strip] = s.Stream->Position();
            s.Stream->WriteBuffer(buf, int64_t(size));
            s.Counts[s.Strip] += int64_t(size);
        } catch (...) {
            s.WriteFailed = true;
            return 0;
        }
    }
    s.VirtualPos += uint64_t(size);
    s.VirtualSize = std::max(s.VirtualSize, s.VirtualPos);
    return size;
}

toff_t VirtualSeekProc(thandle_t h, toff_t off, int whence)
{
    TRSTIFFHandleState& s = *State(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.VirtualPos : s.VirtualSize;
    s.VirtualPos = base + off;
    return s.VirtualPos;
}

toff_t VirtualSizeProc(thandle_t h)
{
    return State(h)->VirtualSize;
}

TIFF* OpenHandle(const char* mode, TRSTIFFHandleState& state, bool writing)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &state);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
    TIFF* tif = writing ? TIFFClientOpenExt("rastrum", mode, &state, NoReadProc, WriteProc, VirtualSeekProc, CloseProc,
                              VirtualSizeProc, MapProc, UnmapProc, opts)
                        : TIFFClientOpenExt("rastrum", mode, &state, ReadProc, NoWriteProc, SeekProc, CloseProc,
                              SizeProc, MapProc, UnmapProc, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

} // namespace

// ---------------------------------------------------------------- decoder

TRSTIFFDecoder::~TRSTIFFDecoder()
{
    if (FTif) TIFFCleanup(FTif);
}

std::unique_ptr<TRSTIFFDecoder> TRSTIFFDecoder::Open(TRSStream& stream, uint64_t ifdOffset, std::string& error)
{
    std::unique_ptr<TRSTIFFDecoder> d(new TRSTIFFDecoder);
    d->FState = std::make_unique<TRSTIFFHandleState>();
    d->FState->Stream = &stream;
    // libtiff reads the header from where the stream is.
    stream.SetPosition(0);
    // Header only (the directory is chosen below), no mapping, strips as stored.
    d->FTif = OpenHandle("rhmc", *d->FState, false);
    if (!d->FTif || !TIFFSetSubDirectory(d->FTif, ifdOffset)) {
        error = d->FState->Error.empty() ? "libtiff cannot read the directory" : d->FState->Error;
        return nullptr;
    }
    return d;
}

bool TRSTIFFDecoder::SetJPEGToRGB()
{
    return TIFFSetField(FTif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
}

namespace {

// A field of the directory libtiff holds, or its default.
template <class T>
T Field(tiff* tif, uint32_t tag)
{
    T v = 0;
    TIFFGetFieldDefaulted(tif, tag, &v);
    return v;
}

} // namespace

uint32_t TRSTIFFDecoder::Width() const
{
    return Field<uint32_t>(FTif, TIFFTAG_IMAGEWIDTH);
}

uint32_t TRSTIFFDecoder::Height() const
{
    return Field<uint32_t>(FTif, TIFFTAG_IMAGELENGTH);
}

uint16_t TRSTIFFDecoder::SamplesPerPixel() const
{
    return Field<uint16_t>(FTif, TIFFTAG_SAMPLESPERPIXEL);
}

uint16_t TRSTIFFDecoder::BitsPerSample() const
{
    return Field<uint16_t>(FTif, TIFFTAG_BITSPERSAMPLE);
}

uint16_t TRSTIFFDecoder::Compression() const
{
    return Field<uint16_t>(FTif, TIFFTAG_COMPRESSION);
}

bool TRSTIFFDecoder::IsTiled() const
{
    return TIFFIsTiled(FTif) != 0;
}

uint32_t TRSTIFFDecoder::StripCount() const
{
    return TIFFNumberOfStrips(FTif);
}

uint32_t TRSTIFFDecoder::RowsPerStrip() const
{
    return std::min(Field<uint32_t>(FTif, TIFFTAG_ROWSPERSTRIP), Height());
}

int64_t TRSTIFFDecoder::StripSize(uint32_t rows) const
{
    const uint64_t n = TIFFVStripSize64(FTif, rows);
    return n == 0 || n > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(n);
}

int64_t TRSTIFFDecoder::TileSize() const
{
    const uint64_t n = TIFFTileSize64(FTif);
    return n == 0 || n > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(n);
}

bool TRSTIFFDecoder::Decode(uint32_t index, std::vector<uint8_t>& raw, uint8_t* out, int64_t outSize)
{
    if (raw.empty()) return false;
    // Some coders (CCITT) report a damaged row and go on as if it were whole:
    // an error reported during the call fails it all the same.
    FState->Error.clear();
    const bool ok = TIFFReadFromUserBuffer(FTif, index, raw.data(), tmsize_t(raw.size()), out, tmsize_t(outSize)) == 1;
    return ok && FState->Error.empty();
}

bool TRSTIFFDecoder::ReadAndDecode(uint32_t index, uint8_t* out, int64_t outSize)
{
    FState->Error.clear();
    const tmsize_t n = TIFFIsTiled(FTif) ? TIFFReadEncodedTile(FTif, index, out, tmsize_t(outSize))
                                         : TIFFReadEncodedStrip(FTif, index, out, tmsize_t(outSize));
    return n > 0 && FState->Error.empty();
}

const std::string& TRSTIFFDecoder::Error() const
{
    return FState->Error;
}

// ---------------------------------------------------------------- encoder

TRSTIFFEncoder::~TRSTIFFEncoder()
{
    if (FTif) {
        FState->Forward = false; // the directory libtiff writes on the way out is not ours
        TIFFCleanup(FTif);
    }
}

std::unique_ptr<TRSTIFFEncoder> TRSTIFFEncoder::Open(TRSStream& out, const TRSTIFFEncoderLayout& l, std::string& error)
{
    std::unique_ptr<TRSTIFFEncoder> e(new TRSTIFFEncoder);
    e->FState = std::make_unique<TRSTIFFHandleState>();
    e->FState->Stream = &out;
    // Little-endian like the files we write, so samples go in as they are.
    e->FTif = OpenHandle("wl", *e->FState, true);
    TIFF* t = e->FTif;
    const uint32_t rps = l.RowsPerStrip == 0 || l.RowsPerStrip > l.Height ? l.Height : l.RowsPerStrip;
    bool ok = t && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.Width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.Height) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.BitsPerSample) &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.SamplesPerPixel) &&
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.SampleFormat) && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.Photometric) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps) &&
        TIFFSetField(t, TIFFTAG_FILLORDER, l.FillOrder) && TIFFSetField(t, TIFFTAG_COMPRESSION, l.Compression);
    if (ok && !l.ExtraSamples.empty())
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(l.ExtraSamples.size()), l.ExtraSamples.data());
    if (ok && l.Predictor != 1) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, l.Predictor);
    switch (l.Compression) {
    case COMPRESSION_CCITTFAX3:
        if (ok) ok = TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, l.T4Options);
        break;
    case COMPRESSION_CCITTFAX4:
        if (ok) ok = TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, uint32_t(0));
        break;
    case COMPRESSION_JPEG:
        // Every strip a whole JPEG stream with its own tables.
        if (ok) ok = TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0) && TIFFSetField(t, TIFFTAG_JPEGQUALITY, l.JPEGQuality);
        if (ok && l.JPEGFromRGB) ok = TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        if (ok) ok = TIFFSetField(t, TIFFTAG_ZIPQUALITY, l.ZipLevel);
        break;
    default:
        break;
    }
    const tmsize_t rowBytes = ok ? TIFFScanlineSize(t) : 0;
    if (!ok || rowBytes <= 0) {
        error = e->FState->Error.empty() ? "libtiff refuses the layout" : e->FState->Error;
        return nullptr;
    }
    e->FRowsPerStrip = rps;
    e->FRowBuffer.resize(size_t(rowBytes));
    e->FState->Forward = true;
    return e;
}

bool TRSTIFFEncoder::WriteRow(const uint8_t* row)
{
    TRSTIFFHandleState& s = *FState;
    s.Strip = FRowsPerStrip ? FRow / FRowsPerStrip : 0;
    // libtiff may change the row it is given (the predictor works in place).
    std::copy(row, row + FRowBuffer.size(), FRowBuffer.begin());
    if (TIFFWriteScanline(FTif, FRowBuffer.data(), FRow, 0) != 1 || s.WriteFailed) return false;
    ++FRow;
    // A strip is written out whole before the next begins, so its bytes lie together.
    if (FRowsPerStrip && FRow % FRowsPerStrip == 0) return TIFFFlushData(FTif) == 1 && !s.WriteFailed;
    return true;
}

bool TRSTIFFEncoder::Finish(std::vector<int64_t>& offsets, std::vector<int64_t>& byteCounts)
{
    TRSTIFFHandleState& s = *FState;
    if (TIFFFlushData(FTif) != 1 || s.WriteFailed) return false;
    s.Forward = false;
    const uint32_t strips = TIFFNumberOfStrips(FTif);
    if (s.Offsets.size() != strips) return false;
    offsets = s.Offsets;
    byteCounts = s.Counts;
    return std::find(offsets.begin(), offsets.end(), int64_t(-1)) == offsets.end();
}

const std::string& TRSTIFFEncoder::Error() const
{
    return FState->Error;
}
