// JPEG reading through libjpeg-turbo: the stream source, the phases of a
// decode, the colour profile and metadata segments, and the EXIF thumbnail
// read in place of the picture.
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpegbinding.h"

#include "meta/rstiffifd.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "core/pixels/rsicc.h"
#include "meta/rsioparams.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace rsjpeg;

namespace {

// ----------------------------------------------------------- stream source

struct TSourceMgr {
    // Must stay the first member: the library hands the callbacks a pointer to pub, and they cast
    // it back to TSourceMgr.
    jpeg_source_mgr pub;
    TRSStream* stream = nullptr;
    JOCTET* buffer = nullptr;
    bool eof = false;
    bool inImage = false; // the header is read: scans follow
    bool cutInScan = false; // the data ended before the last MCU row of a scan
};

// Nothing to prepare: SetSource leaves the buffer empty, so the library's first request for data
// goes to FillInputBuffer.
void InitSource(j_decompress_ptr) { }

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    // A C++ exception must not travel through the C frames of the library, so a failing stream is
    // caught here and turned into a libjpeg error.
    auto* s = reinterpret_cast<TSourceMgr*>(cinfo->src);
    int64_t got = 0;
    bool readError = false;
    try {
        got = s->stream->Read(s->buffer, int64_t(kIOBuffer));
    } catch (...) {
        readError = true;
    }
    // Raised after the catch block has ended, since ERREXIT does not return but jumps to the
    // setjmp of the running phase.
    if (readError) ERREXIT(cinfo, JERR_FILE_READ);
    if (got <= 0) {
        // A fake end of image lets the decoder finish what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        got = 2;
        s->eof = true;
        // Rows count from 0. With 10 iMCU rows, data that ends in row 8 sets the flag (9 < 10),
        // while an end in row 9 does not, so a file that lacks just its end marker still counts as
        // complete.
        if (s->inImage && cinfo->input_iMCU_row + 1 < cinfo->total_iMCU_rows) s->cutInScan = true;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    // A skip may reach past the buffer: with 100 bytes left and 300 to skip, 200 remain after one
    // refill. At the end of the data a refill still brings the two made-up bytes, so the loop ends
    // there too.
    auto* s = reinterpret_cast<TSourceMgr*>(cinfo->src);
    if (count <= 0) return;
    while (count > long(s->pub.bytes_in_buffer)) {
        count -= long(s->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= size_t(count);
}

// Unused bytes are not given back here; the destructor of TJPEGDecoder does that, which also
// covers decodes that fail.
void TermSource(j_decompress_ptr) { }

// Bounds the scans of progressive files (each scan re-reads the whole picture).
struct TScanLimit {
    // First member for the same reason as in TSourceMgr: cinfo->progress is cast back to
    // TScanLimit.
    jpeg_progress_mgr pub;
    int32_t maxScans = 1000;
};

// The library calls this while it works. With a limit of 1000, scan 1000 passes and scan 1001 ends
// the decode through the normal error path.
void ScanLimitMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* m = reinterpret_cast<TScanLimit*>(cinfo->progress);
    if (d->inputctl && d->input_scan_number > m->maxScans) ERREXIT(cinfo, JERR_NOT_COMPILED);
}

// ------------------------------------------------------------ read context

struct TReadCtx {
    jpeg_decompress_struct cinfo;
    TErrorMgr err;
    TSourceMgr src;
    TScanLimit scans;
    // Set once jpeg_create_decompress has returned; the destructor destroys the decompressor only
    // then.
    bool created = false;
    TRSCodecLimits limits;
    // The memory behind src.buffer. PhaseCreate stores its address, so it must have its size by
    // then and not be resized afterwards.
    std::vector<JOCTET> buffer;
    // rows
    TRSBitmap* target = nullptr;
    TRSProgressRec* progress = nullptr;
    int32_t maxRows = -1;
    // Kept here and not as a local of PhaseRows, so the number of finished rows is still known
    // after an error has jumped out of the loop.
    int32_t rows = 0;
    bool userStop = false;
    // Row conversion: 0 straight into the rows; 1 CMYK through the handler;
    // 2 through the colour transform.
    int mode = 0;
    bool invertCMYK = false;
    TRSCMYKToRGBProc cmykToRGB = nullptr;
    const TRSICCTransform* transform = nullptr;
    std::vector<uint8_t> rowBuffer;

    TReadCtx() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~TReadCtx()
    {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
    // cinfo points at the error manager, source and scan limit inside this same object; a copy
    // would keep pointing into the old one.
    TReadCtx(const TReadCtx&) = delete;
    TReadCtx& operator=(const TReadCtx&) = delete;
};

// Serves both the tables stream and the picture. Emptying the buffer drops what was read ahead
// from the earlier stream.
void SetSource(TReadCtx& c, TRSStream& stream)
{
    c.src.stream = &stream;
    c.src.pub.next_input_byte = nullptr;
    c.src.pub.bytes_in_buffer = 0;
    c.src.eof = false;
    c.src.inImage = false;
    c.src.cutInScan = false;
}

bool PhaseCreate(TReadCtx& c)
{
    // Each phase sets its own jump target, because one is valid only while the function that
    // called setjmp is still running. Between setjmp and the library calls no local with a
    // destructor may live: longjmp would skip it.
    if (setjmp(c.err.jump)) return false;
    jpeg_create_decompress(&c.cinfo);
    c.created = true;
    // Where long has 32 bits, a limit of 4 GiB does not fit and is held at 2147483647.
    c.cinfo.mem->max_memory_to_use = long(std::min<int64_t>(c.limits.JPEGMaxMemory, std::numeric_limits<long>::max()));
    c.scans.pub.progress_monitor = ScanLimitMonitor;
    c.scans.maxScans = c.limits.JPEGMaxScans;
    c.cinfo.progress = &c.scans.pub;
    c.src.buffer = c.buffer.data();
    c.src.pub.init_source = InitSource;
    c.src.pub.fill_input_buffer = FillInputBuffer;
    c.src.pub.skip_input_data = SkipInputData;
    c.src.pub.resync_to_restart = jpeg_resync_to_restart;
    c.src.pub.term_source = TermSource;
    c.cinfo.src = &c.src.pub;
    return true;
}

// Abbreviated table data (the JPEG tables of a TIFF file).
bool PhaseTables(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    // FALSE lets the library accept a stream that holds tables but no picture. The tables stay in
    // cinfo and serve the picture header read next.
    jpeg_read_header(&c.cinfo, FALSE);
    return true;
}

bool PhaseHeader(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    // Has to come before the header is read, or the segments are passed over. A segment length has
    // 16 bits, so 0xFFFF keeps even the longest one whole; KeepMarkers and ReadMetadataSegments
    // later walk the saved list.
    jpeg_save_markers(&c.cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&c.cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&c.cinfo, TRUE);
    return true;
}

bool PhaseStart(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    // The output size is final only after this call. For a file with several scans the library
    // reads them all here, so this is where the scan limit mainly acts.
    jpeg_start_decompress(&c.cinfo);
    return true;
}

bool PhaseRows(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    j_decompress_ptr ci = &c.cinfo;
    TRSBitmap& t = *c.target;
    const int32_t h = int32_t(ci->output_height), w = int32_t(ci->output_width);
    const int32_t limit = c.maxRows < 0 ? h : std::min(h, c.maxRows);
    uint8_t* first = nullptr;
    int64_t stride = 0;
    // Several rows per call need row addresses that follow from a first pointer and a stride;
    // otherwise ScanLine is asked for one row at a time.
    const bool contiguous = c.mode == 0 && t.ContiguousRows(&first, &stride);
    JSAMPROW rows[16];
    while (c.rows < limit) {
        if (c.mode == 0) {
            int32_t n = 1;
            if (contiguous) {
                // Twice the height the library recommends, but never more than the 16 pointers in
                // rows or the rows still wanted: a recommended height of 2 asks for 4 rows, or 3
                // when 3 are left.
                n = std::min<int32_t>(std::min<int32_t>(16, int32_t(ci->rec_outbuf_height) * 2), limit - c.rows);
                for (int32_t i = 0; i < n; ++i) rows[i] = first + (c.rows + i) * stride;
            } else {
                rows[0] = t.ScanLine(c.rows);
            }
            // The library may deliver fewer rows than asked for, so the count and the progress
            // follow got, not n.
            const JDIMENSION got = jpeg_read_scanlines(ci, rows, JDIMENSION(n));
            if (got == 0) break;
            for (JDIMENSION i = 0; i < got; ++i) {
                ++c.rows;
                if (!c.progress->Step()) c.userStop = true;
            }
        } else {
            rows[0] = c.rowBuffer.data();
            if (jpeg_read_scanlines(ci, rows, 1) != 1) break;
            uint8_t* dst = t.ScanLine(c.rows);
            uint8_t* src = c.rowBuffer.data();
            // Turns 0 into 255 and back in the four channels of each pixel before either
            // conversion. RGB rows on their way to the transform are left as they are.
            if (c.mode == 1 || (c.mode == 2 && ci->out_color_space == JCS_CMYK)) {
                if (c.invertCMYK)
                    for (int32_t i = 0; i < 4 * w; ++i) src[i] = uint8_t(255 - src[i]);
            }
            if (c.mode == 1)
                c.cmykToRGB(src, dst, w);
            else
                c.transform->Apply(src, dst, w);
            ++c.rows;
            if (!c.progress->Step()) c.userStop = true;
        }
        if (c.userStop) break;
    }
    return true;
}

bool PhaseFinish(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    // Allowed only once the last row has been read; the library reports an error otherwise.
    // FinishDecode chooses between this and an abort.
    jpeg_finish_decompress(&c.cinfo);
    return true;
}

bool IsFrameMarker(uint8_t m)
{
    // C4, C8 and CC are left out because they are no frame headers. C4 holds Huffman tables and
    // may stand before the profile segments, so the scan has to step over it and go on.
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// The ICC profile of the APP2 "ICC_PROFILE" segments before the frame header.
// Chunks with a bad sequence, a changing count, duplicates or gaps drop the profile.
std::vector<uint8_t> ScanICCProfile(TRSStream& stream)
{
    // One slot per chunk, indexed by its sequence number, so the chunks may stand in the file in
    // any order.
    std::vector<std::vector<uint8_t>> chunks;
    int32_t total = 0, found = 0;
    bool bad = false;
    try {
        TRSBufferedReadStream in(stream, false, 65536);
        uint8_t soi[2];
        if (in.Read(soi, 2) != 2) return {};
        for (;;) {
            uint8_t b = 0;
            if (in.Read(&b, 1) != 1) break;
            if (b != 0xFF) break;
            uint8_t m = 0xFF;
            while (m == 0xFF)
                if (in.Read(&m, 1) != 1) return {};
            // These markers have no length field, so the next marker follows at once.
            if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
            if (IsFrameMarker(m) || m == 0xD9 || m == 0xDA) break;
            uint8_t lb[2];
            if (in.Read(lb, 2) != 2) break;
            const int32_t len = RSGetBE16(lb);
            if (len < 2) break;
            // 16 is the smallest length that can hold a chunk header: 2 length bytes, 12 of
            // signature, 1 sequence number and 1 count.
            if (m == kAPP2 && len >= 16) {
                uint8_t head[14];
                if (in.Read(head, 14) != 14) break;
                if (std::memcmp(head, kICCSig, 12) == 0) {
                    const int32_t seq = head[12], count = head[13];
                    // Numbers start at 1 and the first count seen binds the later ones: chunk 4 of
                    // 3, or a count of 3 followed by a count of 5, drops the profile.
                    if (count == 0 || seq == 0 || seq > count || (total && count != total)) {
                        bad = true;
                        break;
                    }
                    if (!total) {
                        total = count;
                        chunks.assign(size_t(count), {});
                    }
                    std::vector<uint8_t>& chunk = chunks[size_t(seq - 1)];
                    // A filled slot means the number came twice. This test works because a chunk
                    // without data is refused below and so never leaves an empty slot behind as
                    // seen.
                    if (!chunk.empty()) {
                        bad = true;
                        break;
                    }
                    chunk.resize(size_t(len - 16));
                    // A short read leaves found unchanged, so the comparison after the loop
                    // rejects the incomplete profile.
                    if (in.Read(chunk.data(), int64_t(chunk.size())) != int64_t(chunk.size())) break;
                    if (chunk.empty()) {
                        bad = true;
                        break;
                    }
                    if (++found == total) break;
                    continue;
                }
                // Another kind of APP2 segment: the length includes its own 2 bytes, and 14 more
                // have been read, hence 16.
                in.Seek(len - 16, TRSSeekOrigin::Current);
            } else {
                in.Seek(len - 2, TRSSeekOrigin::Current);
            }
        }
    } catch (...) {
        return {};
    }
    if (bad || !total || found != total) return {};
    std::vector<uint8_t> out;
    for (auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

int32_t ScaleDenominator(const TIOParams& params, int32_t fullW, int32_t fullH)
{
    switch (params.JPEG_Scale) {
    case ioJPEG_FULLSIZE:
        return 1;
    case ioJPEG_HALF:
        return 2;
    case ioJPEG_QUARTER:
        return 4;
    case ioJPEG_EIGHTH:
        return 8;
    case ioJPEG_AUTOCALC: {
        const int32_t rw = params.RequestedWidth, rh = params.RequestedHeight;
        if (rw <= 0 || rh <= 0 || fullW <= 0 || fullH <= 0) return 1;
        // The picture is fitted into the requested box and the strongest reduction that still
        // covers the result wins. For 4000 x 3000 in 300 x 300, f is 0.075 and the goal 300 x 225;
        // an eighth gives 500 x 375, so 8 is returned. For 1000 x 800 the goal is 300 x 240: 8 and
        // 4 fall short and 2 fits.
        const double f = std::min(double(rw) / fullW, double(rh) / fullH);
        const double fw = fullW * f, fh = fullH * f;
        for (int32_t d : {8, 4, 2})
            if (double(fullW) / d >= fw && double(fullH) / d >= fh) return d;
        return 1;
    }
    }
    return 1;
}

// A resolution from a density or an EXIF value: truncated, 0 for anything not positive.
int32_t DpiOf(double v)
{
    return RSTruncSat(std::max(v, 0.0));
}

// One decode of the picture at the stream position.
class TJPEGDecoder {
public:
    TJPEGDecoder(TRSStream& stream, TRSBitmap& target, TIOParams& params, const TRSCodecRequest& request)
        : FStream(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    ~TJPEGDecoder();
    TJPEGDecoder(const TJPEGDecoder&) = delete;
    TJPEGDecoder& operator=(const TJPEGDecoder&) = delete;
    // The rows read; -1 when no start of image was found.
    int32_t Run();

private:
    bool Open();
    void StoreDensity();
    void KeepMarkers();
    void ReadEXIFSegment(const uint8_t* d, size_t n);
    void ReadMetadataSegments();
    bool ApplyColorSpace();
    void SetupDecoding();
    void SetupOutput();
    bool DecodeRows();
    void FinishDecode();
    // Marks the read as aborted and gives 0 rows, as distinct from the -1 for a stream without a
    // start of image.
    int32_t Fail()
    {
        FProgress.Abort();
        return 0;
    }

    TRSStream& FStream;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    const TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;
    std::unique_ptr<TReadCtx> FCtx = std::make_unique<TReadCtx>();
    bool FArmed = false; // the decoder runs: its counters and position count
    std::vector<uint8_t> FICC;
    bool FUnitDensity = false;
    int32_t FPendingOrientation = 0;
    bool FCMS = false;
    J_COLOR_SPACE FFileSpace = JCS_UNKNOWN, FOut = JCS_UNKNOWN;
    TRSPixelFormat FFormat = rs24RGB;
    std::unique_ptr<TRSICCTransform> FTransform;
    bool FApplied = false;
};

TJPEGDecoder::~TJPEGDecoder()
{
    // Without a start of image, or when Open fails, the decoder has taken nothing from the picture
    // stream, so there is nothing to put back.
    if (!FArmed) return;
    TReadCtx& c = *FCtx;
    // Leaves the stream after the bytes the decoder used.
    try {
        // The source reads in large blocks, so the stream stands beyond the data the library used;
        // the unread rest is stepped back over. After eof the buffer holds the made-up end marker,
        // which has no place in the stream.
        if (c.src.stream == &FStream && !c.src.eof && c.src.pub.bytes_in_buffer > 0)
            FStream.Seek(-int64_t(c.src.pub.bytes_in_buffer), TRSSeekOrigin::Current);
    } catch (...) {
    }
    // The error manager's counters go into the parameters however the read ends.
    if (c.err.warnings || c.err.failed) {
        // A fatal error counts as one more: 2 warnings and a failure give 3.
        FParams.JPEG_WarningCount = c.err.warnings + (c.err.failed ? 1 : 0);
        FParams.JPEG_WarningCode = c.err.lastCode;
    }
}

// The decompressor on the stream, after the abbreviated tables when there are any.
bool TJPEGDecoder::Open()
{
    TReadCtx& c = *FCtx;
    c.buffer.resize(kIOBuffer);
    c.limits = FRequest.Limits;
    InitErrorMgr(c.err, FProgress.Aborting);
    c.cinfo.err = &c.err.pub;
    if (!PhaseCreate(c)) return false;
    TRSStream* tables = FRequest.Tables;
    // Tables come first, since the picture's scans refer to them. The same decompressor then goes
    // on with the picture stream.
    if (tables && tables != &FStream) {
        SetSource(c, *tables);
        if (!PhaseTables(c)) return false;
    }
    SetSource(c, FStream);
    FArmed = true;
    return true;
}

void TJPEGDecoder::StoreDensity()
{
    const j_decompress_ptr ci = &FCtx->cinfo;
    // Unit 2 means dots per centimetre: 118 becomes 299.72 and is stored as 299.
    if (ci->density_unit == 2) {
        FParams.SetDpiX(DpiOf(ci->X_density * 2.54));
        FParams.SetDpiY(DpiOf(ci->Y_density * 2.54));
    } else {
        FParams.SetDpiX(ci->X_density);
        FParams.SetDpiY(ci->Y_density);
    }
    // 1 by 1 is also what the library reports for a file without a JFIF header. It tells no real
    // resolution, so ReadEXIFSegment may replace it.
    FUnitDensity = ci->X_density == 1 && ci->Y_density == 1;
}

// Every saved segment but the first APP0 (the JFIF header the writer makes anew).
void TJPEGDecoder::KeepMarkers()
{
    FParams.JPEG_MarkerList.Clear();
    bool firstAPP0 = true;
    for (jpeg_saved_marker_ptr m = FCtx->cinfo.marker_list; m; m = m->next) {
        if (m->marker == kAPP0 && firstAPP0) {
            firstAPP0 = false;
            continue;
        }
        FParams.JPEG_MarkerList.AddMarker(uint8_t(m->marker), m->data, m->data_length);
    }
}

// Decodes an EXIF thumbnail into an rs24RGB bitmap; null when it does not decode.
std::unique_ptr<TRSBitmap> DecodeThumbnail(const std::vector<uint8_t>& jpeg, const TRSCodecLimits& limits)
{
    TRSReadOnlyMemoryStream ms(jpeg.data(), jpeg.size());
    TIOParams p;
    auto bmp = std::make_unique<TRSBitmap>();
    // A progress record of its own keeps a damaged thumbnail from aborting the read of the picture
    // around it.
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.Limits = limits;
    request.ReadColorProfile = false;
    request.ApplyColorProfile = false;
    // Also ends the recursion: with metadata on, a thumbnail that carries EXIF data would have its
    // own thumbnail decoded in turn.
    request.ReadMetadata = false;
    TJPEGDecoder(ms, *bmp, p, request).Run();
    if (progress.Aborted() || bmp->IsEmpty()) return nullptr;
    return bmp;
}

// The EXIF block: its fields, the resolution when the density says nothing,
// the thumbnail and the orientation to apply after the decode.
void TJPEGDecoder::ReadEXIFSegment(const uint8_t* d, size_t n)
{
    if (FUnitDensity) {
        // EXIF unit 3 is the centimetre, so its values are turned into dots per inch; other units
        // are taken as they are. RSReadEXIFBlock must have filled the parameters before this.
        const double f = FParams.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
        const double rx = FParams.EXIF_XResolution(), ry = FParams.EXIF_YResolution();
        FParams.SetDpiX(DpiOf(rx * f));
        FParams.SetDpiY(DpiOf(ry * f));
        FParams.StoreEXIFResolution(rx, ry);
    }
    const std::vector<uint8_t> thumb = RSEXIFThumbnailData(d, n);
    if (!thumb.empty())
        if (auto bmp = DecodeThumbnail(thumb, FRequest.Limits)) FParams.EXIF_Bitmap.reset(std::move(bmp));
    // A turn needs the whole picture, so it is planned only when pixels are read without a row
    // limit. FinishDecode carries it out.
    if (FParams.JPEG_EnableAdjustOrientation && !FRequest.ParamsOnly && FRequest.MaxRows < 0)
        FPendingOrientation = FParams.EXIF_Orientation();
}

// IPTC, EXIF, XMP and annotations: the first segment of each kind.
void TJPEGDecoder::ReadMetadataSegments()
{
    if (!FRequest.ReadMetadata || !FParams.ReadMetadata) return;
    bool iptc = false, exif = false, xmp = false, annot = false;
    for (jpeg_saved_marker_ptr m = FCtx->cinfo.marker_list; m; m = m->next) {
        const uint8_t* d = m->data;
        const size_t n = m->data_length;
        if (m->marker == kAPP13 && !iptc) {
            // The flag takes the result of the load, so after a block that gives nothing a later
            // APP13 segment is still tried.
            iptc = FParams.IPTC_Info.LoadFromPhotoshopBlock(d, n);
        } else if (m->marker == kAPP1) {
            // Several kinds share APP1 and are told apart by signature. An EXIF block that cannot
            // be read leaves exif false, so a later one gets its chance.
            if (!exif && IsEXIFSegment(d, n) && RSReadEXIFBlock(d, n, FParams)) {
                exif = true;
                ReadEXIFSegment(d, n);
            } else if (!xmp && IsXMPSegment(d, n)) {
                // The signature is followed by a zero byte, which the + 1 skips too.
                const size_t skip = std::strlen(RSJpegXMPSignature) + 1;
                FParams.SetXMP_Info(std::string(reinterpret_cast<const char*>(d + skip), n - skip));
                xmp = true;
            } else if (!annot && IsAnnotSegment(d, n)) {
                const size_t skip = std::strlen(RSJpegAnnotSignature) + 1;
                FParams.RastrumAnnot.Data.assign(d + skip, d + n);
                annot = true;
            }
        }
    }
}

// The file's colour space into the parameters, and the space to decode into;
// false for components in a space this binding does not know.
bool TJPEGDecoder::ApplyColorSpace()
{
    FFileSpace = FCtx->cinfo.jpeg_color_space;
    FOut = FFileSpace;
    auto describe = [&](int32_t space, int32_t samples, J_COLOR_SPACE out) {
        FParams.JPEG_ColorSpace = space;
        FParams.SamplesPerPixel = samples;
        FOut = out;
        return true;
    };
    switch (FFileSpace) {
    case JCS_GRAYSCALE:
        return describe(1, 1, FOut);
    case JCS_RGB:
        return describe(0, 3, JCS_EXT_BGR);
    case JCS_YCbCr:
        return describe(2, 3, FRequest.KeepYCbCr ? JCS_YCbCr : JCS_EXT_BGR);
    case JCS_CMYK:
        return describe(3, 4, JCS_CMYK);
    case JCS_YCCK:
        // The library turns YCCK into CMYK itself, so from here on both four-channel spaces take
        // the same path.
        return describe(4, 4, JCS_CMYK);
    default:
        return false;
    }
}

// DCT method, progressive flag, full size and scale.
void TJPEGDecoder::SetupDecoding()
{
    // These settings count only between the header and jpeg_start_decompress, so this must run
    // after PhaseHeader and before DecodeRows.
    const j_decompress_ptr ci = &FCtx->cinfo;
    switch (FParams.JPEG_DCTMethod) {
    case ioJPEG_IFAST:
        ci->dct_method = JDCT_IFAST;
        break;
    case ioJPEG_FLOAT:
        ci->dct_method = JDCT_FLOAT;
        break;
    default:
        ci->dct_method = JDCT_ISLOW;
        break;
    }
    FParams.FreeColorMap();
    FParams.JPEG_Progressive = ci->progressive_mode != 0;
    const int32_t fullW = int32_t(ci->image_width), fullH = int32_t(ci->image_height);
    FParams.OriginalWidth = fullW;
    FParams.OriginalHeight = fullH;
    // The library rounds scaled sizes up: a width of 1001 at an eighth gives 126. DecodeRows
    // therefore takes the real size from the library and does not divide.
    const int32_t d = ScaleDenominator(FParams, fullW, fullH);
    ci->scale_num = 1;
    ci->scale_denom = unsigned(d);
    FParams.JPEG_ScaleUsed = d;
}

// The target's pixel format, the output colour space and, when the profile
// is applied, the colour transform.
void TJPEGDecoder::SetupOutput()
{
    const bool gray = FFileSpace == JCS_GRAYSCALE;
    const bool cmykOut = FOut == JCS_CMYK;
    const bool native = FRequest.NativePixelFormat;
    // Unless native pixels are asked for, the format stays rs24RGB, and CMYK rows are then
    // converted while they are read.
    if (native && gray)
        FFormat = rs8g;
    else if (native && cmykOut)
        FFormat = rsCMYK;
    if (gray && FFormat == rs24RGB) FOut = JCS_EXT_BGR; // the library copies gray into the three channels
    FCtx->cinfo.out_color_space = FOut;
    // The transform writes BGR, so it is built only for a 24-bit target.
    if (!FCMS || !FRequest.ApplyColorProfile || FFormat != rs24RGB) return;
    const uint32_t space = FParams.InputICCProfile().ColorSpace();
    // The profile has to describe the channels the library delivers. Gray spread over three
    // channels looks like BGR here but is excluded, and rows kept as YCbCr fail the test on FOut.
    const bool rgbIn = FOut == JCS_EXT_BGR && !gray && space == 0x52474220; // 'RGB '
    const bool cmykIn = cmykOut && space == 0x434D594B; // 'CMYK'
    if (!rgbIn && !cmykIn) return;
    FTransform = std::make_unique<TRSICCTransform>(FParams.InputICCProfile(),
        rgbIn ? TRSICCPixel::BGR8 : TRSICCPixel::CMYK8Inverted, FParams.OutputICCProfile(), TRSICCPixel::BGR8);
    // An unusable transform is dropped and FApplied stays false, so DecodeRows falls back to the
    // unmanaged path.
    if (FTransform->IsValid())
        FApplied = true;
    else
        FTransform.reset();
}

// Allocates the target and decodes the rows; false when nothing could be decoded.
bool TJPEGDecoder::DecodeRows()
{
    TReadCtx& c = *FCtx;
    const j_decompress_ptr ci = &c.cinfo;
    if (!PhaseStart(c)) return false;
    const int32_t w = int32_t(ci->output_width), h = int32_t(ci->output_height);
    FParams.SetWidth(w);
    FParams.SetHeight(h);
    if (w <= 0 || h <= 0 || !FTarget.Allocate(w, h, FFormat)) return false;
    const int32_t maxRows = FRequest.MaxRows;
    c.target = &FTarget;
    c.progress = &FProgress;
    c.maxRows = maxRows;
    c.invertCMYK = FRequest.InvertCMYK;
    // Mode 0 remains when the decoded rows already have the layout of the target: gray, BGR or
    // native CMYK. The other two modes need a row buffer in between.
    if (FApplied) {
        c.mode = 2;
        c.transform = FTransform.get();
        if (FOut != JCS_CMYK) ci->out_color_space = FOut;
    } else if (FOut == JCS_CMYK && FFormat == rs24RGB) {
        c.mode = 1;
        c.cmykToRGB = RSGlobalSettings().CMYKToRGBHandler();
        if (!c.cmykToRGB) c.cmykToRGB = RSPlainCMYKToRGBRow;
    }
    // One row as the library delivers it: 100 CMYK pixels take 400 bytes, 100 BGR pixels 300.
    if (c.mode != 0) c.rowBuffer.assign(size_t(w) * size_t(ci->output_components), 0);
    const int32_t expected = maxRows < 0 ? h : std::min(h, maxRows);
    FProgress.Start(expected);
    const bool rowsOk = PhaseRows(c);
    if (!rowsOk || c.rows < expected || c.err.hitMarker || c.src.cutInScan) {
        // An error, a stop request or data that ran out before the picture was complete.
        FProgress.Abort();
    }
    // True even after an abort: the target keeps the rows that arrived, and Run reports how many.
    return true;
}

// The profile the pixels now have, the end of the decode, the orientation.
void TJPEGDecoder::FinishDecode()
{
    TReadCtx& c = *FCtx;
    if (FApplied) {
        // The saved APP2 segments hold the file's profile in raw form; left in the list, they
        // would still describe the old colours.
        FParams.JPEG_MarkerList.DeleteMarkerCode(kAPP2);
        // The pixels are now in the output profile's colours; a later save
        // must not describe them with the file's profile.
        FParams.InputICCProfile().Assign(FParams.OutputICCProfile());
    } else if (FParams.HasInputICCProfile() && !FParams.InputICCProfile().IsEmpty()) {
        FTarget.InputICCProfile().Assign(FParams.InputICCProfile());
    }
    if (!FProgress.Aborted()) {
        // With a row limit the picture is left unfinished, and the library then has to be aborted
        // rather than finished.
        if (c.rows < int32_t(c.cinfo.output_height))
            jpeg_abort_decompress(&c.cinfo);
        else if (!PhaseFinish(c))
            FProgress.Abort();
    }
    if (FPendingOrientation > 1 && FPendingOrientation <= 8 && !FProgress.Aborted()) {
        if (RSApplyEXIFOrientation(FTarget, FPendingOrientation)) {
            // The pixels are upright now, so the tag becomes 1; otherwise a reader of the
            // parameters would turn the picture again. The size is taken anew because 5 to 8
            // exchange the sides: 4000 x 3000 becomes 3000 x 4000.
            FParams.SetEXIF_Orientation(1);
            FParams.SetWidth(FTarget.Width());
            FParams.SetHeight(FTarget.Height());
        }
    }
}

int32_t TJPEGDecoder::Run()
{
    FParams.JPEG_WarningCount = 0;
    FParams.JPEG_WarningCode = 0;
    const int64_t soi = RSJpegScan(FStream);
    if (soi < 0) {
        FProgress.Abort();
        return -1;
    }
    FStream.SetPosition(soi);
    if (FRequest.ReadColorProfile) {
        // The profile is gathered in a pass of its own before the decoder starts, so the stream
        // must go back to the start of image afterwards.
        FICC = ScanICCProfile(FStream);
        FStream.SetPosition(soi);
    }
    if (!Open() || !PhaseHeader(*FCtx)) return Fail();
    FCtx->src.inImage = true;
    StoreDensity();
    // KeepMarkers and ReadMetadataSegments both walk the marker list, which belongs to the
    // decompressor and is filled by PhaseHeader.
    KeepMarkers();
    ReadMetadataSegments();

    const TRSGlobalSettings& settings = RSGlobalSettings();
    if (!FICC.empty()) FParams.InputICCProfile().LoadFromBuffer(FICC.data(), int64_t(FICC.size()));
    // The interoperability index R03 stands for Adobe RGB in the EXIF world. It is a fallback: a
    // profile embedded in the file has been loaded just above and wins.
    if (FRequest.ReadColorProfile && FParams.EXIF_InteropIndex == "R03" &&
        (!FParams.HasInputICCProfile() || FParams.InputICCProfile().IsEmpty()) && settings.EnableCMS())
        FParams.InputICCProfile().AssignAdobeRGBProfile();
    FCMS = FParams.HasInputICCProfile() && !FParams.InputICCProfile().IsEmpty() && settings.EnableCMS();

    FParams.SetImageCount(1);
    FParams.BitsPerSample = 8;
    if (!ApplyColorSpace()) return Fail();
    SetupDecoding();
    // The header has given what a parameter read needs. No scaling takes place here, so width and
    // height are the full size.
    if (FRequest.ParamsOnly) {
        FParams.SetWidth(FParams.OriginalWidth);
        FParams.SetHeight(FParams.OriginalHeight);
        return 0;
    }
    SetupOutput();
    if (!DecodeRows()) return Fail();
    FinishDecode();
    return FCtx->rows;
}

// The EXIF thumbnail in place of the picture (JPEG_GetExifThumbnail): the
// stored one, or else the picture decoded at a reduced scale.
int32_t ReadThumbnailInstead(TRSStream& stream, TRSBitmap& target, TIOParams& params, const TRSCodecRequest& request)
{
    struct TFlag {
        TIOParams& p;
        // Sets the flag again on each way out, exceptions included. True is the right value
        // because JPEGRead calls this function only when the flag was set.
        ~TFlag() { p.JPEG_GetExifThumbnail = true; }
    } restore{params};
    params.JPEG_GetExifThumbnail = false;
    const int64_t start = stream.Position();
    params.EXIF_Bitmap.reset();
    {
        TRSProgressRec quiet;
        TRSCodecRequest header(request, quiet);
        // A parameter read on a copy of the request fetches the metadata and, with it, the
        // thumbnail into EXIF_Bitmap, whatever the caller asked for. The quiet progress keeps this
        // pass out of the caller's; a failure is passed on by hand below.
        header.MaxRows = -1;
        header.ReadColorProfile = false;
        header.ApplyColorProfile = false;
        header.ReadMetadata = true;
        header.ParamsOnly = true;
        TRSBitmap none;
        TJPEGDecoder(stream, none, params, header).Run();
        if (quiet.Aborted()) {
            request.Abort();
            return -1;
        }
    }
    // The full size, as the parameter read found it.
    const int32_t w = params.Width(), h = params.Height();
    // The parameter read has moved the stream, and a fallback decode must begin where the caller
    // stood.
    stream.SetPosition(start);
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
        if (!target.Assign(*params.EXIF_Bitmap)) {
            request.Abort();
            return 0;
        }
        return target.Height();
    }
    TRSCodecRequest picture(request);
    picture.ParamsOnly = false;
    // No thumbnail is stored, so a small picture is made by scaling towards 300 x 300; a scale the
    // caller chose is respected further down. The decode writes its reduced size into the
    // parameters, so the full size is put back after it.
    if (params.JPEG_Scale == ioJPEG_FULLSIZE) {
        params.RequestedWidth = 300;
        params.RequestedHeight = 300;
        params.JPEG_Scale = ioJPEG_AUTOCALC;
        picture.ReadColorProfile = false;
        picture.ApplyColorProfile = false;
        const int32_t rows = TJPEGDecoder(stream, target, params, picture).Run();
        params.JPEG_Scale = ioJPEG_FULLSIZE;
        params.SetWidth(w);
        params.SetHeight(h);
        return rows;
    }
    params.SetWidth(w);
    params.SetHeight(h);
    params.OriginalWidth = w;
    params.OriginalHeight = h;
    return TJPEGDecoder(stream, target, params, picture).Run();
}

} // namespace

void JPEGRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    CheckEngine();
    // A parameter read goes the normal way even with the flag set, since there are no pixels to
    // replace.
    if (!params.JPEG_GetExifThumbnail || request.ParamsOnly)
        request.RowsRead = TJPEGDecoder(stream, target, params, request).Run();
    else
        request.RowsRead = ReadThumbnailInstead(stream, target, params, request);
}
