// JPEG binding on libjpeg-turbo.
//
// Error handling: the error manager records the error, sets Aborting and
// longjmps to the setjmp of the phase function that made the libjpeg call.
// Phase functions hold no object with a destructor and keep their state in
// the context record, so the jump skips no C++ cleanup. The stream callbacks
// catch exceptions into a flag and raise the libjpeg error after their catch
// block has ended.
#include "codecs/jpeg/jpeg.h"

#include "meta/rstiffifd.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "core/pixels/rsicc.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "meta/rsfileformats.h"
#include "codecs/rsprogress.h"

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Decodes and encodes JPEG through libjpeg and carries the metadata across in both directions. A
// read finds the start of image, gathers the ICC chunks in a pass of its own, then runs the
// create, header, start, rows and finish phases in that order on one TReadCtx, with colour, scale
// and target chosen between header and start. A write builds a TWriteSetup and a sorted segment
// list, then runs its phases on a TWriteCtx. Failures reach the caller through the progress
// record, and the row count tells how far a read came.
int64_t RSJpegMaxMemory = int64_t(2) << 30;
// Copied into each read context by PhaseCreate. With 1000, the monitor raises an error once scan
// 1001 has begun.
int32_t RSJpegMaxScans = 1000;

const char* const RSJpegXMPSignature = "http://ns.adobe.com/xap/1.0/";
const char* const RSJpegAnnotSignature = "RastrumAnnot";

namespace {

constexpr size_t kIOBuffer = 65536;
constexpr uint8_t kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP13 = 0xED, kAPP14 = 0xEE, kCOM = 0xFE;
constexpr int32_t kICCChunk = 32000;
const char kICCSig[] = "ICC_PROFILE"; // 11 characters and the zero byte
const char kEXIFSig[] = "Exif"; // 4 characters, then two zero bytes

// ------------------------------------------------------------ error manager

struct TErrorMgr {
    // Must stay the first member: the handlers get a jpeg_error_mgr pointer and cast it to the
    // whole record.
    jpeg_error_mgr pub;
    // Holds the latest phase's setjmp. Once that phase function has returned, the target is stale,
    // so each phase sets it anew before its first library call.
    jmp_buf jump;
    std::atomic<uint8_t>* aborting = nullptr;
    bool failed = false;
    int32_t warnings = 0;
    int32_t lastCode = 0;
    // Kept apart from the count because it alone, among the warnings, makes ReadCore treat a
    // picture with all its rows as incomplete.
    bool hitMarker = false; // entropy data ran short
};

// Does not return, as libjpeg demands of this handler. The state goes into the record before the
// jump, because nothing after longjmp runs.
void ErrorExit(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<TErrorMgr*>(cinfo->err);
    e->failed = true;
    e->lastCode = e->pub.msg_code;
    if (e->aborting) e->aborting->store(1, std::memory_order_relaxed);
    longjmp(e->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    auto* e = reinterpret_cast<TErrorMgr*>(cinfo->err);
    // Level -1 marks corrupt data, 0 and above are trace output. Only the former counts towards
    // JPEG_WarningCount.
    if (level >= 0) return; // trace messages
    ++e->warnings;
    e->lastCode = e->pub.msg_code;
    if (e->pub.msg_code == JWRN_HIT_MARKER) e->hitMarker = true;
    e->pub.num_warnings++;
}

// Empty on purpose of the handler table: the library's default would print to stderr.
void OutputMessage(j_common_ptr) { }

void InitErrorMgr(TErrorMgr& e, std::atomic<uint8_t>* aborting)
{
    // Fills the whole pub table with defaults, so the three handlers have to be set after it.
    jpeg_std_error(&e.pub);
    e.pub.error_exit = ErrorExit;
    e.pub.emit_message = EmitMessage;
    e.pub.output_message = OutputMessage;
    e.aborting = aborting;
}

// ----------------------------------------------------------- stream source

struct TSourceMgr {
    // First member, so that cinfo->src can be cast back to this record in the callbacks.
    jpeg_source_mgr pub;
    TRSStream* stream = nullptr;
    JOCTET* buffer = nullptr;
    bool eof = false;
    bool inImage = false; // the header is read: scans follow
    bool cutInScan = false; // the data ended before the last MCU row of a scan
};

void InitSource(j_decompress_ptr) { }

// Refills the buffer from the stream when libjpeg has used it up. A read exception becomes a flag,
// and the library error is raised only after the handler is left. It returns TRUE in every case
// that returns at all, so the decoder is never suspended.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* s = reinterpret_cast<TSourceMgr*>(cinfo->src);
    int64_t got = 0;
    bool readError = false;
    try {
        got = s->stream->Read(s->buffer, int64_t(kIOBuffer));
    } catch (...) {
        readError = true;
    }
    if (readError) ERREXIT(cinfo, JERR_FILE_READ);
    if (got <= 0) {
        // A fake end of image lets the decoder finish what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // These two bytes come from here and not from the stream, which is why eof is set: TRewind
        // must not seek back over them.
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        got = 2;
        s->eof = true;
        // Row indexes start at 0. With 10 MCU rows, an end at index 4 gives 5 < 10 and marks a
        // cut; at index 9 it gives 10 < 10 and does not, and a shortfall there shows through
        // hitMarker instead.
        if (s->inImage && cinfo->input_iMCU_row + 1 < cinfo->total_iMCU_rows) s->cutInScan = true;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

// Moves past count bytes, refilling as often as needed. Skipping 70000 with 10000 buffered leaves
// 60000 to go; a full refill of 65536 then ends with 5536 bytes in the buffer. Zero or negative
// counts do nothing.
void SkipInputData(j_decompress_ptr cinfo, long count)
{
    auto* s = reinterpret_cast<TSourceMgr*>(cinfo->src);
    if (count <= 0) return;
    while (count > long(s->pub.bytes_in_buffer)) {
        count -= long(s->pub.bytes_in_buffer);
        // Called directly, so a failed read inside a skip raises the same library error as in
        // normal reading.
        FillInputBuffer(cinfo);
    }
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) { }

// ------------------------------------------------------ stream destination

struct TDestMgr {
    // First member, for the cast from cinfo->dest.
    jpeg_destination_mgr pub;
    TRSStream* stream = nullptr;
    JOCTET* buffer = nullptr;
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kIOBuffer;
}

// Counts a short write as a failure just like an exception. It only reports, so that the callers
// raise the library error with no catch block active.
bool WriteOut(TDestMgr* d, size_t count)
{
    bool ok = true;
    try {
        ok = d->stream->Write(d->buffer, int64_t(count)) == int64_t(count);
    } catch (...) {
        ok = false;
    }
    return ok;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // libjpeg expects the whole buffer to go out here, whatever free_in_buffer says at that
    // moment, so the full size is written.
    if (!WriteOut(d, kIOBuffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kIOBuffer;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // Bytes in use are the size less the free part: with 65000 of 65536 free, 536 are written.
    // This runs from jpeg_finish_compress, so a write that stops early does not flush its last
    // buffer.
    const size_t count = kIOBuffer - d->pub.free_in_buffer;
    if (count > 0 && !WriteOut(d, count)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Bounds the scans of progressive files (each scan re-reads the whole picture).
struct TScanLimit {
    jpeg_progress_mgr pub;
    int32_t maxScans = 1000;
};

// Called by the library while it works through the data. Raising the error here ends a file with
// too many scans even inside jpeg_start_decompress, which takes in all scans of a progressive file
// before the first row comes out.
void ScanLimitMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* m = reinterpret_cast<TScanLimit*>(cinfo->progress);
    if (d->inputctl && d->input_scan_number > m->maxScans) ERREXIT(cinfo, JERR_NOT_COMPILED);
}

// ------------------------------------------------------------ read context

struct TReadCtx {
    // The record has to outlive the phases, as the library keeps pointers into it for the error
    // manager, the source and the progress monitor. That is also why copying is deleted.
    jpeg_decompress_struct cinfo;
    TErrorMgr err;
    TSourceMgr src;
    TScanLimit scans;
    // Set once jpeg_create_decompress has returned, so the destructor does not destroy a structure
    // that was never set up.
    bool created = false;
    std::vector<JOCTET> buffer;
    // rows
    TRSBitmap* target = nullptr;
    TRSProgressRec* progress = nullptr;
    int32_t maxRows = -1;
    // Kept here and not in a local of PhaseRows, so the count of finished rows is still known
    // after a longjmp.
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
    TReadCtx(const TReadCtx&) = delete;
    TReadCtx& operator=(const TReadCtx&) = delete;
};

// Points the source at a stream with an empty buffer, so the first request for data reads from the
// stream's present position. Used twice when a separate table stream is given; bytes left over
// from the tables are dropped here.
void SetSource(TReadCtx& c, TRSStream& stream)
{
    c.src.stream = &stream;
    c.src.pub.next_input_byte = nullptr;
    c.src.pub.bytes_in_buffer = 0;
    c.src.eof = false;
    c.src.inImage = false;
    c.src.cutInScan = false;
}

// Creates the decompressor and connects its callbacks. cinfo.err must be set beforehand, since
// creation can already report an error, and c.buffer must have its final size, since its address
// is taken here.
bool PhaseCreate(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    jpeg_create_decompress(&c.cinfo);
    c.created = true;
    // max_memory_to_use is a long. Where long has 32 bits, 2 << 30 is one more than it can hold
    // and is cut to 2147483647.
    c.cinfo.mem->max_memory_to_use = long(std::min<int64_t>(RSJpegMaxMemory, std::numeric_limits<long>::max()));
    c.scans.pub.progress_monitor = ScanLimitMonitor;
    c.scans.maxScans = RSJpegMaxScans;
    // Has to follow creation, which clears every field of the structure but the error manager and
    // the client data. The same goes for cinfo.src.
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
    // FALSE accepts a stream that holds tables and no picture. The tables stay in the decompressor
    // for the header read from the main stream that follows.
    jpeg_read_header(&c.cinfo, FALSE);
    return true;
}

bool PhaseHeader(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    // Saving must be requested before the header is read, because the segments are passed over
    // otherwise. 0xFFFF as the limit keeps each segment whole.
    jpeg_save_markers(&c.cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&c.cinfo, JPEG_APP0 + m, 0xFFFF);
    // TRUE makes a stream without a picture an error, in contrast to the table read.
    jpeg_read_header(&c.cinfo, TRUE);
    return true;
}

bool PhaseStart(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    jpeg_start_decompress(&c.cinfo);
    return true;
}

// Delivers rows until the limit, a stop request or a library error. True means only that no
// library error came up; ReadCore compares c.rows with the expected count to learn whether the
// picture is complete.
bool PhaseRows(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    j_decompress_ptr ci = &c.cinfo;
    TRSBitmap& t = *c.target;
    const int32_t h = int32_t(ci->output_height), w = int32_t(ci->output_width);
    // A negative maxRows means all rows. With h = 600, maxRows 100 gives 100 and maxRows 1000
    // gives 600.
    const int32_t limit = c.maxRows < 0 ? h : std::min(h, c.maxRows);
    uint8_t* first = nullptr;
    int64_t stride = 0;
    // Only unconverted rows can go to the bitmap in groups; the other modes need the row buffer
    // between decoder and bitmap.
    const bool contiguous = c.mode == 0 && t.ContiguousRows(&first, &stride);
    JSAMPROW rows[16];
    while (c.rows < limit) {
        if (c.mode == 0) {
            int32_t n = 1;
            if (contiguous) {
                // Bounded by the 16 pointers of rows, by twice the height the library suggests,
                // and by what is left: a suggested height of 2 asks for 4 rows, and for 3 when
                // only 3 remain.
                n = std::min<int32_t>(std::min<int32_t>(16, int32_t(ci->rec_outbuf_height) * 2), limit - c.rows);
                // Each row address is computed from the first row and the stride, in 64 bits.
                for (int32_t i = 0; i < n; ++i) rows[i] = first + (c.rows + i) * stride;
            } else {
                rows[0] = t.ScanLine(c.rows);
            }
            const JDIMENSION got = jpeg_read_scanlines(ci, rows, JDIMENSION(n));
            if (got == 0) break;
            for (JDIMENSION i = 0; i < got; ++i) {
                ++c.rows;
                // A stop request is noted but the loop runs on, so rows already decoded in this
                // group are still counted.
                if (!c.progress->Step()) c.userStop = true;
            }
        } else {
            rows[0] = c.rowBuffer.data();
            if (jpeg_read_scanlines(ci, rows, 1) != 1) break;
            uint8_t* dst = t.ScanLine(c.rows);
            uint8_t* src = c.rowBuffer.data();
            if (c.mode == 1 || (c.mode == 2 && ci->out_color_space == JCS_CMYK)) {
                // The flip happens in the row buffer before conversion, so handler and transform
                // both see the flipped samples. All four channels are flipped.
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

// Only for a picture read to its last row: the library raises an error when finishing with rows
// outstanding. ReadCore aborts the decompressor instead in that case.
bool PhaseFinish(TReadCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    jpeg_finish_decompress(&c.cinfo);
    return true;
}

// ------------------------------------------------------------ write context

struct TWriteCtx {
    jpeg_compress_struct cinfo;
    TErrorMgr err;
    TDestMgr dest;
    bool created = false;
    std::vector<JOCTET> buffer;

    TWriteCtx() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~TWriteCtx()
    {
        // Also the way out after a failed or stopped write: memory is released without anything
        // more being written to the stream.
        if (created) jpeg_destroy_compress(&cinfo);
    }
    TWriteCtx(const TWriteCtx&) = delete;
    TWriteCtx& operator=(const TWriteCtx&) = delete;
};

// Plain values worked out by WriteJPEGStream before any library call, so PhaseCompressStart needs
// neither the parameters nor the bitmap.
struct TWriteSetup {
    int32_t width = 0, height = 0;
    int components = 3;
    J_COLOR_SPACE input = JCS_EXT_BGR, file = JCS_YCbCr;
    int dpiX = 300, dpiY = 300;
    J_DCT_METHOD dct = JDCT_ISLOW;
    bool optimize = false;
    int smoothing = 0;
    int quality = 80;
    int lumaH = 2, lumaV = 2;
    bool jfif = false;
    bool progressive = false;
};

// Sets up the compressor and writes the start of the file. The order counts: the defaults depend
// on the input colour space and reset density and quality, and setting the file colour space
// resets the sampling factors, so each override comes after the call that would undo it.
bool PhaseCompressStart(TWriteCtx& c, const TWriteSetup& s)
{
    if (setjmp(c.err.jump)) return false;
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    c.cinfo.mem->max_memory_to_use = long(std::min<int64_t>(RSJpegMaxMemory, std::numeric_limits<long>::max()));
    c.dest.buffer = c.buffer.data();
    c.dest.pub.init_destination = InitDestination;
    c.dest.pub.empty_output_buffer = EmptyOutputBuffer;
    c.dest.pub.term_destination = TermDestination;
    c.cinfo.dest = &c.dest.pub;
    j_compress_ptr ci = &c.cinfo;
    ci->image_width = JDIMENSION(s.width);
    ci->image_height = JDIMENSION(s.height);
    ci->input_components = s.components;
    ci->in_color_space = s.input;
    // Needs input_components and in_color_space to be set already.
    jpeg_set_defaults(ci);
    jpeg_set_colorspace(ci, s.file);
    // Unit 1 is dots per inch. The values show up in the file only when a JFIF header is written.
    ci->density_unit = 1;
    ci->X_density = UINT16(s.dpiX);
    ci->Y_density = UINT16(s.dpiY);
    ci->dct_method = s.dct;
    ci->optimize_coding = s.optimize ? TRUE : FALSE;
    ci->smoothing_factor = s.smoothing;
    // TRUE holds the quantisation values to 255, as baseline files need.
    jpeg_set_quality(ci, s.quality, TRUE);
    // Chroma stays at 1 by 1, so the luma factors are the subsampling ratio: 2 by 2 stores one
    // chroma sample for four pixels. Other file spaces keep the library's factors.
    if (s.file == JCS_YCbCr) {
        ci->comp_info[0].h_samp_factor = s.lumaH;
        ci->comp_info[0].v_samp_factor = s.lumaV;
        ci->comp_info[1].h_samp_factor = ci->comp_info[1].v_samp_factor = 1;
        ci->comp_info[2].h_samp_factor = ci->comp_info[2].v_samp_factor = 1;
    }
    // The library turns this header on by itself for gray and YCbCr but not for CMYK, for which
    // the caller asks here.
    if (s.jfif) ci->write_JFIF_header = TRUE;
    // Builds the scan script from the component count and file colour space, so both must be
    // final.
    if (s.progressive) jpeg_simple_progression(ci);
    jpeg_start_compress(ci, TRUE);
    return true;
}

// Borrows the payload. The vector behind data must stay alive and unmoved until PhaseMarkers has
// run.
struct TOutMarker {
    uint8_t code;
    const std::vector<uint8_t>* data;
};

// Must run between jpeg_start_compress and the first row, the only stretch in which the library
// accepts extra segments. Sizes are expected to be at most 65533, which the caller ensures by
// filtering.
bool PhaseMarkers(TWriteCtx& c, const TOutMarker* markers, size_t count)
{
    if (setjmp(c.err.jump)) return false;
    for (size_t i = 0; i < count; ++i)
        jpeg_write_marker(&c.cinfo, markers[i].code, markers[i].data->data(), unsigned(markers[i].data->size()));
    return true;
}

struct TWriteRows {
    TRSBitmap* source = nullptr;
    TRSBitmap* alpha = nullptr; // blended over white when set
    bool cmyk = false;
    std::vector<uint8_t> rgb, cmykRow;
    TRSProgressRec* progress = nullptr;
    bool userStop = false;
};

// Writes the rows top to bottom, through up to two row buffers: blending over white first, then
// conversion to CMYK. The source bitmap's rows are only read. A stop request also returns true, so
// the caller has to look at userStop too.
bool PhaseWriteRows(TWriteCtx& c, TWriteRows& r)
{
    if (setjmp(c.err.jump)) return false;
    const int32_t w = r.source->Width(), h = r.source->Height();
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = r.source->ScanLine(y);
        if (r.alpha) {
            const uint8_t* a = r.alpha->ScanLine(y);
            uint8_t* out = r.rgb.data();
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t al = a[x];
                // Adding 127 rounds to nearest. A sample of 100 at alpha 128 gives (12800 + 32385
                // + 127) / 255 = 177; alpha 0 gives 255 and alpha 255 gives the sample itself.
                for (int k = 0; k < 3; ++k)
                    out[3 * x + k] = uint8_t((row[3 * x + k] * al + 255 * (255 - al) + 127) / 255);
            }
            row = out;
        }
        if (r.cmyk) {
            RSRGBRowToCMYK(reinterpret_cast<const TRGB*>(row), r.cmykRow.data(), w);
            row = r.cmykRow.data();
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&c.cinfo, rows, 1);
        if (!r.progress->Step()) {
            r.userStop = true;
            break;
        }
    }
    return true;
}

// Flushes what is buffered through TermDestination, so a write error can still come up at this
// point.
bool PhaseCompressFinish(TWriteCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    jpeg_finish_compress(&c.cinfo);
    return true;
}

// ---------------------------------------------------------------- helpers

void CheckEngine()
{
    // Tested before any stream access in reading, and before any output in writing, so the
    // exception leaves the stream untouched.
    if (RSGlobalSettings().EffectiveJPEGEngine() == rsenDLL) {
        char msg[256];
        std::snprintf(msg, sizeof msg,
            "A required library file (rsvision.dll, rsvision32.dll, rslib.dll or rslib32.dll) was not found, "
            "or is outdated (Version expected: %s)",
            "6.0.4.0");
        throw ERSJpegException(msg);
    }
}

bool StartsWith(const uint8_t* data, size_t size, const char* sig, size_t sigLen)
{
    // The length test comes first so that a short segment is never read past its end.
    return size >= sigLen && std::memcmp(data, sig, sigLen) == 0;
}

bool IsEXIFSegment(const uint8_t* d, size_t n)
{
    // Six bytes are required though only five are compared: the sixth is the second padding byte,
    // whose value is left open.
    return n >= 6 && StartsWith(d, n, kEXIFSig, 4) && d[4] == 0;
}
bool IsXMPSegment(const uint8_t* d, size_t n)
{
    return StartsWith(d, n, RSJpegXMPSignature, std::strlen(RSJpegXMPSignature) + 1);
}
bool IsAnnotSegment(const uint8_t* d, size_t n)
{
    return StartsWith(d, n, RSJpegAnnotSignature, std::strlen(RSJpegAnnotSignature) + 1);
}

bool IsFrameMarker(uint8_t m)
{
    // C4, C8 and CC lie in the same range but are no frame headers, hence the four separate spans.
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// The ICC profile of the APP2 "ICC_PROFILE" segments before the frame header.
// Chunks with a bad sequence, a changing count, duplicates or gaps drop the profile.
std::vector<uint8_t> ScanICCProfile(TRSStream& stream)
{
    std::vector<std::vector<uint8_t>> chunks;
    int32_t total = 0, found = 0;
    bool bad = false;
    try {
        TRSBufferedReadStream in(stream, false, 65536);
        uint8_t soi[2];
        // Steps over the start-of-image marker. The caller must have placed the stream exactly on
        // it.
        if (in.Read(soi, 2) != 2) return {};
        for (;;) {
            uint8_t b = 0;
            if (in.Read(&b, 1) != 1) break;
            if (b != 0xFF) break;
            uint8_t m = 0xFF;
            // A marker may be preceded by any number of FF fill bytes; the loop ends on the first
            // other byte.
            while (m == 0xFF)
                if (in.Read(&m, 1) != 1) return {};
            // These markers stand alone, with no length field after them.
            if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
            if (IsFrameMarker(m) || m == 0xD9 || m == 0xDA) break;
            uint8_t lb[2];
            if (in.Read(lb, 2) != 2) break;
            const int32_t len = (lb[0] << 8) | lb[1];
            if (len < 2) break;
            // The length counts itself: 2 bytes, then 12 of signature and 2 for sequence and count
            // make 16. A length of 32016 thus carries 32000 profile bytes.
            if (m == kAPP2 && len >= 16) {
                uint8_t head[14];
                if (in.Read(head, 14) != 14) break;
                if (std::memcmp(head, kICCSig, 12) == 0) {
                    const int32_t seq = head[12], count = head[13];
                    // Sequence numbers start at 1, and the first chunk fixes the count that the
                    // others must repeat. With a count of 3, a sequence of 0 or 4 fails.
                    if (count == 0 || seq == 0 || seq > count || (total && count != total)) {
                        bad = true;
                        break;
                    }
                    if (!total) {
                        total = count;
                        chunks.assign(size_t(count), {});
                    }
                    std::vector<uint8_t>& chunk = chunks[size_t(seq - 1)];
                    // A filled slot means the sequence number has been seen before. This test
                    // relies on stored chunks not being empty, which is why an empty one is
                    // refused further down.
                    if (!chunk.empty()) {
                        bad = true;
                        break;
                    }
                    chunk.resize(size_t(len - 16));
                    if (in.Read(chunk.data(), int64_t(chunk.size())) != int64_t(chunk.size())) break;
                    if (chunk.empty()) {
                        bad = true;
                        break;
                    }
                    // Leaves as soon as the set is complete, without walking the remaining
                    // segments.
                    if (++found == total) break;
                    continue;
                }
                // Of this segment the length field and 14 bytes have been read, so len - 16
                // remain.
                in.Seek(len - 16, TRSSeekOrigin::Current);
            } else {
                in.Seek(len - 2, TRSSeekOrigin::Current);
            }
        }
    } catch (...) {
        return {};
    }
    // Catches the loop exits on short reads too: the set is then incomplete and found differs from
    // total.
    if (bad || !total || found != total) return {};
    std::vector<uint8_t> out;
    // Joined by sequence number, so the chunks may stand in the file in a different order.
    for (auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Gives the divisor for the library's reduced decoding. An unlisted scale value means full size.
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
        // The factor that fits the picture into the requested box with its proportions kept.
        const double f = std::min(double(rw) / fullW, double(rh) / fullH);
        const double fw = fullW * f, fh = fullH * f;
        // Tries the strongest reduction first and takes the first that is not smaller than the
        // fitted size. For 4000 x 3000 in a box of 800 x 600, 8 gives 500 x 375, too small, and 4
        // gives 1000 x 750, so the result is 4.
        for (int32_t d : {8, 4, 2})
            if (double(fullW) / d >= fw && double(fullH) / d >= fh) return d;
        return 1;
    }
    }
    return 1;
}

int32_t Trunc(double v)
{
    // Written as a negation so that NaN ends up here with zero and the negatives.
    if (!(v > 0)) return 0;
    return v >= 2147483647.0 ? 2147483647 : int32_t(v);
}

// The 8BIM resolution record (0x03ED) of a Photoshop APP13 segment gets the
// given resolution; nothing happens when there is none.
void PatchPhotoshopResolution(std::vector<uint8_t>& d, int32_t dpiX, int32_t dpiY)
{
    const char head[] = "Photoshop 3.0";
    // 14 is the 13 characters of the text and its zero byte.
    if (d.size() < 14 || std::memcmp(d.data(), head, 14) != 0) return;
    size_t p = 14;
    // Twelve bytes are the least a record can take: type 4, id 2, empty name 2, size 4. The test
    // keeps the fixed reads below inside the data.
    while (p + 12 <= d.size() && std::memcmp(&d[p], "8BIM", 4) == 0) {
        const uint16_t id = uint16_t((d[p + 4] << 8) | d[p + 5]);
        size_t q = p + 6;
        const size_t nameLen = d[q];
        // The name is a length byte and its characters, padded to an even total: length 0 takes 2
        // bytes, length 3 takes 4 and length 4 takes 6.
        q += (nameLen + 2) & ~size_t(1);
        if (q + 4 > d.size()) return;
        const uint32_t size =
            (uint32_t(d[q]) << 24) | (uint32_t(d[q + 1]) << 16) | (uint32_t(d[q + 2]) << 8) | d[q + 3];
        q += 4;
        // Compared with the bytes left and not as q + size, so a huge size cannot wrap round.
        if (size > d.size() - q) return;
        if (id == 0x03ED && size >= 16) {
            auto put32 = [&](size_t at, uint32_t v) {
                d[at] = uint8_t(v >> 24);
                d[at + 1] = uint8_t(v >> 16);
                d[at + 2] = uint8_t(v >> 8);
                d[at + 3] = uint8_t(v);
            };
            auto put16 = [&](size_t at, uint16_t v) {
                d[at] = uint8_t(v >> 8);
                d[at + 1] = uint8_t(v);
            };
            // Stored as 16.16 fixed point, big-endian: 300 becomes 01 2C 00 00. The clamp keeps
            // the whole part within a signed 16-bit value.
            put32(q, uint32_t(std::clamp(dpiX, 0, 32767)) << 16);
            // Unit 1 is pixels per inch. The display units at q + 6 and q + 14 are left as they
            // were.
            put16(q + 4, 1);
            put32(q + 8, uint32_t(std::clamp(dpiY, 0, 32767)) << 16);
            put16(q + 12, 1);
            return;
        }
        // Record data is padded to an even length, so a size of 15 moves on by 16.
        p = q + ((size + 1) & ~uint32_t(1));
    }
}

// The code alone is not enough, since EXIF, XMP and annotations all travel as APP1; the test
// function tells them apart. Gives the first match or -1.
int32_t IndexOfSegment(const TRSMarkerList& list, uint8_t code, bool (*is)(const uint8_t*, size_t))
{
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.MarkerCode(i) == code && is(list.MarkerData(i).data(), list.MarkerData(i).size())) return i;
    return -1;
}

void DeleteSegments(TRSMarkerList& list, uint8_t code, bool (*is)(const uint8_t*, size_t))
{
    // Runs backwards because deleting a marker shifts the ones after it down by one.
    for (int32_t i = list.Count() - 1; i >= 0; --i)
        if (list.MarkerCode(i) == code && is(list.MarkerData(i).data(), list.MarkerData(i).size()))
            list.DeleteMarker(i);
}

std::vector<uint8_t> WithSignature(const char* sig, const void* data, size_t size)
{
    // The +1 takes the terminating zero along, which the segment tests compare as part of the
    // signature.
    std::vector<uint8_t> out(sig, sig + std::strlen(sig) + 1);
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
    return out;
}

// Decodes an EXIF thumbnail into an rs24RGB bitmap; null when it does not decode.
std::unique_ptr<TRSBitmap> DecodeThumbnail(const std::vector<uint8_t>& jpeg)
{
    TRSReadOnlyMemoryStream ms(jpeg.data(), jpeg.size());
    // Fresh parameters and progress, so reading the thumbnail does not overwrite those of the
    // picture being read.
    TIOParams p;
    auto bmp = std::make_unique<TRSBitmap>();
    TRSProgressRec progress;
    // Metadata reading is off, which also ends the recursion: ReadCore decodes thumbnails only
    // from its metadata pass.
    ReadJPEGStream(ms, nullptr, *bmp, false, -1, false, false, false, false, false, false, progress, p);
    if (progress.Aborted() || bmp->IsEmpty()) return nullptr;
    return bmp;
}

// The whole read, from finding the picture to turning it upright. Returns the rows decoded, -1
// when no start of image is near, and 0 for failures before the rows and for a parameter read.
// Failures are marked by progress.Abort, so the result alone does not separate a parameter read
// from an error.
int32_t ReadCore(TRSStream& stream, TRSStream* tables, TRSBitmap& target, bool native, int32_t maxRows,
    bool readColorProfile, bool applyColorProfile, bool invertCMYK, bool readMetadata, bool keepYCbCr, bool paramsOnly,
    TRSProgressRec& progress, TIOParams& params)
{
    params.JPEG_WarningCount = 0;
    params.JPEG_WarningCode = 0;
    const int64_t soi = RSJpegScan(stream);
    if (soi < 0) {
        progress.Abort();
        return -1;
    }
    stream.SetPosition(soi);
    std::vector<uint8_t> icc;
    if (readColorProfile) {
        icc = ScanICCProfile(stream);
        // The profile pass has moved the stream ahead, and the decoder needs to begin at the same
        // marker.
        stream.SetPosition(soi);
    }

    auto ctx = std::make_unique<TReadCtx>();
    TReadCtx& c = *ctx;
    c.buffer.resize(kIOBuffer);
    // Must come before PhaseCreate: the create call already reports through this manager.
    InitErrorMgr(c.err, progress.Aborting);
    c.cinfo.err = &c.err.pub;
    if (!PhaseCreate(c)) {
        progress.Abort();
        return 0;
    }
    // Tables first, picture second, on the same decompressor, which is how the tables come to
    // apply to the picture.
    if (tables && tables != &stream) {
        SetSource(c, *tables);
        if (!PhaseTables(c)) {
            progress.Abort();
            return 0;
        }
    }
    SetSource(c, stream);
    // The error manager's counters go into the parameters however the read ends.
    struct TReport {
        TReadCtx& c;
        TIOParams& p;
        ~TReport()
        {
            if (c.err.warnings || c.err.failed) {
                p.JPEG_WarningCount = c.err.warnings + (c.err.failed ? 1 : 0);
                p.JPEG_WarningCode = c.err.lastCode;
            }
        }
    } report{c, params};
    // Leaves the stream after the bytes the decoder used.
    struct TRewind {
        TReadCtx& c;
        TRSStream& s;
        ~TRewind()
        {
            try {
                // The decoder reads in blocks of up to 65536 bytes. If it stops with 60000 unused,
                // the stream is moved back by 60000, so whatever follows the picture can be read
                // next. After the fake end marker the buffer holds no stream bytes, hence the eof
                // test.
                if (c.src.stream == &s && !c.src.eof && c.src.pub.bytes_in_buffer > 0)
                    s.Seek(-int64_t(c.src.pub.bytes_in_buffer), TRSSeekOrigin::Current);
            } catch (...) {
            }
        }
    } rewind{c, stream};
    if (!PhaseHeader(c)) {
        progress.Abort();
        return 0;
    }
    j_decompress_ptr ci = &c.cinfo;
    // Set only now because the MCU row counters that FillInputBuffer compares mean nothing before
    // the header is known.
    c.src.inImage = true;

    // Density.
    if (ci->density_unit == 2) {
        // Unit 2 is dots per centimetre. 118 * 2.54 is 299.72, and the fraction is dropped, giving
        // 299.
        params.SetDpiX(Trunc(ci->X_density * 2.54));
        params.SetDpiY(Trunc(ci->Y_density * 2.54));
    } else {
        params.SetDpiX(ci->X_density);
        params.SetDpiY(ci->Y_density);
    }
    // A density of 1 x 1 is also what the library reports for a file without a JFIF header, so it
    // is taken as no resolution and EXIF may supply one.
    const bool unitDensity = ci->X_density == 1 && ci->Y_density == 1;

    // Kept segments.
    params.JPEG_MarkerList.Clear();
    bool firstAPP0 = true;
    for (jpeg_saved_marker_ptr m = ci->marker_list; m; m = m->next) {
        // The first APP0 is left out of the kept list, as the library writes a JFIF header of its
        // own on saving. Later APP0 segments are kept.
        if (m->marker == kAPP0 && firstAPP0) {
            firstAPP0 = false;
            continue;
        }
        params.JPEG_MarkerList.AddMarker(uint8_t(m->marker), m->data, m->data_length);
    }

    int32_t pendingOrientation = 0;
    if (readMetadata && params.ReadMetadata) {
        // Each kind is taken from the first segment that qualifies. For IPTC and EXIF the flag is
        // set only when loading worked, so a later segment gets its chance after a bad one.
        bool iptc = false, exif = false, xmp = false, annot = false;
        for (jpeg_saved_marker_ptr m = ci->marker_list; m; m = m->next) {
            const uint8_t* d = m->data;
            const size_t n = m->data_length;
            if (m->marker == kAPP13 && !iptc) {
                iptc = params.IPTC_Info.LoadFromPhotoshopBlock(d, n);
            } else if (m->marker == kAPP1) {
                if (!exif && IsEXIFSegment(d, n) && RSReadEXIFBlock(d, n, params)) {
                    exif = true;
                    if (unitDensity) {
                        // Unit 3 means per centimetre, as with the JFIF density above.
                        const double f = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
                        const double rx = params.EXIF_XResolution(), ry = params.EXIF_YResolution();
                        params.SetDpiX(Trunc(rx * f));
                        params.SetDpiY(Trunc(ry * f));
                        params.StoreEXIFResolution(rx, ry);
                    }
                    const std::vector<uint8_t> thumb = RSEXIFThumbnailData(d, n);
                    if (!thumb.empty())
                        if (auto bmp = DecodeThumbnail(thumb)) params.EXIF_Bitmap.reset(std::move(bmp));
                    // Turning needs the complete picture, so it is put off until after decoding,
                    // and not asked for when only parameters or a limited number of rows are read.
                    if (params.JPEG_EnableAdjustOrientation && !paramsOnly && maxRows < 0)
                        pendingOrientation = params.EXIF_Orientation();
                } else if (!xmp && IsXMPSegment(d, n)) {
                    // The text begins after the signature and its zero byte; its length comes from
                    // the segment, not from a terminator.
                    const size_t skip = std::strlen(RSJpegXMPSignature) + 1;
                    params.SetXMP_Info(std::string(reinterpret_cast<const char*>(d + skip), n - skip));
                    xmp = true;
                } else if (!annot && IsAnnotSegment(d, n)) {
                    const size_t skip = std::strlen(RSJpegAnnotSignature) + 1;
                    params.RastrumAnnot.Data.assign(d + skip, d + n);
                    annot = true;
                }
            }
        }
    }

    const TRSGlobalSettings& settings = RSGlobalSettings();
    if (!icc.empty()) params.InputICCProfile().LoadFromBuffer(icc.data(), int64_t(icc.size()));
    // R03 is the EXIF way of naming the colour space without embedding a profile. An embedded
    // profile takes precedence.
    if (readColorProfile && params.EXIF_InteropIndex == "R03" &&
        (!params.HasInputICCProfile() || params.InputICCProfile().IsEmpty()) && settings.EnableCMS())
        params.InputICCProfile().AssignAdobeRGBProfile();
    const bool cms = params.HasInputICCProfile() && !params.InputICCProfile().IsEmpty() && settings.EnableCMS();

    // Colour space.
    params.SetImageCount(1);
    params.BitsPerSample = 8;
    const J_COLOR_SPACE fileSpace = ci->jpeg_color_space;
    // The output space starts as the file's and is changed below where the bitmap needs another
    // layout. Colour bitmaps hold blue, green, red, hence JCS_EXT_BGR.
    J_COLOR_SPACE out = fileSpace;
    switch (fileSpace) {
    case JCS_GRAYSCALE:
        params.JPEG_ColorSpace = 1;
        params.SamplesPerPixel = 1;
        break;
    case JCS_RGB:
        params.JPEG_ColorSpace = 0;
        params.SamplesPerPixel = 3;
        out = JCS_EXT_BGR;
        break;
    case JCS_YCbCr:
        params.JPEG_ColorSpace = 2;
        params.SamplesPerPixel = 3;
        out = keepYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
        break;
    case JCS_CMYK:
        params.JPEG_ColorSpace = 3;
        params.SamplesPerPixel = 4;
        out = JCS_CMYK;
        break;
    case JCS_YCCK:
        params.JPEG_ColorSpace = 4;
        params.SamplesPerPixel = 4;
        // The library turns YCCK into CMYK but not into RGB, so the rest of the way is left to the
        // row conversion.
        out = JCS_CMYK;
        break;
    default:
        // Components in a colour space this binding does not know.
        progress.Abort();
        return 0;
    }
    switch (params.JPEG_DCTMethod) {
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
    params.FreeColorMap();
    params.JPEG_Progressive = ci->progressive_mode != 0;
    const int32_t fullW = int32_t(ci->image_width), fullH = int32_t(ci->image_height);
    params.OriginalWidth = fullW;
    params.OriginalHeight = fullH;
    const int32_t d = ScaleDenominator(params, fullW, fullH);
    // Scale, DCT method and output space must be set before PhaseStart, which fixes the output
    // size and the conversion from them.
    ci->scale_num = 1;
    ci->scale_denom = unsigned(d);
    params.JPEG_ScaleUsed = d;
    if (paramsOnly) {
        // A parameter read reports the size in the file, even when a reduction is set.
        params.SetWidth(fullW);
        params.SetHeight(fullH);
        return 0;
    }

    // The target.
    const bool gray = fileSpace == JCS_GRAYSCALE;
    const bool cmykOut = out == JCS_CMYK;
    TRSPixelFormat format = rs24RGB;
    // A native format applies only to gray and CMYK; everything else becomes 24-bit.
    if (native && gray)
        format = rs8g;
    else if (native && cmykOut)
        format = rsCMYK;
    if (gray && format == rs24RGB) out = JCS_EXT_BGR; // the library copies gray into the three channels
    ci->out_color_space = out;

    std::unique_ptr<TRSICCTransform> transform;
    bool applied = false;
    if (cms && applyColorProfile && format == rs24RGB) {
        const uint32_t space = params.InputICCProfile().ColorSpace();
        // Gray and kept YCbCr samples are excluded here: the transform reads its input as the
        // profile's own RGB or CMYK channels.
        const bool rgbIn = out == JCS_EXT_BGR && !gray && space == 0x52474220; // 'RGB '
        const bool cmykIn = cmykOut && space == 0x434D594B; // 'CMYK'
        if (rgbIn || cmykIn) {
            transform = std::make_unique<TRSICCTransform>(params.InputICCProfile(),
                rgbIn ? TRSICCPixel::BGR8 : TRSICCPixel::CMYK8Inverted, params.OutputICCProfile(), TRSICCPixel::BGR8);
            // A transform that could not be built is no error. The read goes on with the plain
            // conversion, and applied stays false.
            if (transform->IsValid())
                applied = true;
            else
                transform.reset();
        }
    }

    if (!PhaseStart(c)) {
        progress.Abort();
        return 0;
    }
    // Valid only after the start, and rounded up by the library: a width of 1001 at a quarter
    // gives 251.
    const int32_t w = int32_t(ci->output_width), h = int32_t(ci->output_height);
    params.SetWidth(w);
    params.SetHeight(h);
    if (w <= 0 || h <= 0 || !target.Allocate(w, h, format)) {
        progress.Abort();
        return 0;
    }
    c.target = &target;
    c.progress = &progress;
    c.maxRows = maxRows;
    c.invertCMYK = invertCMYK;
    if (applied) {
        c.mode = 2;
        c.transform = transform.get();
        if (!cmykOut) ci->out_color_space = out;
    } else if (cmykOut && format == rs24RGB) {
        c.mode = 1;
        c.cmykToRGB = settings.CMYKToRGBHandler();
        // The built-in conversion stands in when no handler has been set, so mode 1 always has a
        // function to call.
        if (!c.cmykToRGB) c.cmykToRGB = RSPlainCMYKToRGBRow;
    }
    // One decoded row: four bytes a pixel for CMYK input and three for colour input.
    if (c.mode != 0) c.rowBuffer.assign(size_t(w) * size_t(ci->output_components), 0);
    progress.Start(maxRows < 0 ? h : std::min(h, maxRows));
    const bool rowsOk = PhaseRows(c);
    const int32_t expected = maxRows < 0 ? h : std::min(h, maxRows);
    // A full row count is not enough. The decoder fills rows for which data is missing, so the two
    // flags are needed to notice a picture that was cut short.
    if (!rowsOk || c.rows < expected || c.err.hitMarker || c.src.cutInScan) {
        // An error, a stop request or data that ran out before the picture was complete.
        progress.Abort();
    }

    if (applied) {
        // The kept profile chunks describe the colours before the transform, so they go as well.
        params.JPEG_MarkerList.DeleteMarkerCode(kAPP2);
        // The pixels are now in the output profile's colours; a later save
        // must not describe them with the file's profile.
        params.InputICCProfile().Assign(params.OutputICCProfile());
    } else if (params.HasInputICCProfile() && !params.InputICCProfile().IsEmpty()) {
        target.InputICCProfile().Assign(params.InputICCProfile());
    }

    if (!progress.Aborted()) {
        // Stopping at a row limit is no failure. Finishing would be an error with rows
        // outstanding, so the decompressor is reset instead.
        if (c.rows < h)
            jpeg_abort_decompress(ci);
        else if (!PhaseFinish(c))
            progress.Abort();
    }
    if (pendingOrientation > 1 && pendingOrientation <= 8 && !progress.Aborted()) {
        if (RSApplyEXIFOrientation(target, pendingOrientation)) {
            // The pixels are upright now; leaving the old value would make a reader of a saved
            // copy turn them again. Values 5 to 8 also swap width and height.
            params.SetEXIF_Orientation(1);
            params.SetWidth(target.Width());
            params.SetHeight(target.Height());
        }
    }
    return c.rows;
}

// ---------------------------------------------------------------- orientation

template <int N>
void CopyPixel(uint8_t* d, const uint8_t* s)
{
    for (int i = 0; i < N; ++i) d[i] = s[i];
}

// Turns one plane, whole bytes per pixel only. Values 2 to 4 work in place; 5 to 8 build a second
// bitmap and replace the first. A refused depth or a failed allocation returns false with the
// plane unchanged.
bool OrientPlane(TRSBitmap& b, int32_t o)
{
    const int32_t bits = b.BitCount();
    if (bits % 8 != 0 || bits == 0) return false;
    const int32_t bpp = bits / 8;
    const int32_t w = b.Width(), h = b.Height();
    std::vector<uint8_t> tmp(size_t(w) * size_t(bpp));
    auto mirrorRow = [&](uint8_t* row) {
        // Stops at the middle; for an odd width the centre pixel stays where it is.
        for (int32_t x = 0; x < w / 2; ++x)
            std::swap_ranges(row + size_t(x) * bpp, row + size_t(x + 1) * bpp, row + size_t(w - 1 - x) * bpp);
    };
    // Value 3, half a turn, is done as a mirror of each row followed by a reversal of the rows, so
    // it passes through both blocks.
    if (o == 2 || o == 3) {
        for (int32_t y = 0; y < h; ++y) mirrorRow(b.ScanLine(y));
    }
    if (o == 3 || o == 4) {
        for (int32_t y = 0; y < h / 2; ++y) {
            std::memcpy(tmp.data(), b.ScanLine(y), tmp.size());
            std::memcpy(b.ScanLine(y), b.ScanLine(h - 1 - y), tmp.size());
            std::memcpy(b.ScanLine(h - 1 - y), tmp.data(), tmp.size());
        }
    }
    if (o <= 4) return true;
    // 5..8: the picture turns on its side.
    TRSBitmap r;
    // Carried over so that the turned copy is bound by the same limit as the original.
    r.SetMemoryLimit(b.MemoryLimit());
    // Height and width change places. In a 3 x 2 picture turned by value 6, the pixel at (0, 0)
    // goes to column 2 - 1 - 0 = 1 of row 0, the top right of the 2 x 3 result.
    if (!r.Allocate(h, w, b.PixelFormat())) return false;
    r.SetPalette(b.Palette());
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(tmp.data(), b.ScanLine(y), tmp.size());
        for (int32_t x = 0; x < w; ++x) {
            int32_t nx = 0, ny = 0;
            switch (o) {
            case 5:
                nx = y;
                ny = x;
                break; // transpose
            case 6:
                nx = h - 1 - y;
                ny = x;
                break; // turn clockwise
            case 7:
                nx = h - 1 - y;
                ny = w - 1 - x;
                break; // transverse
            default:
                nx = y;
                ny = w - 1 - x;
                break; // turn anticlockwise
            }
            uint8_t* dst = r.ScanLine(ny) + size_t(nx) * bpp;
            const uint8_t* src = tmp.data() + size_t(x) * bpp;
            switch (bpp) {
            case 1:
                *dst = *src;
                break;
            case 3:
                CopyPixel<3>(dst, src);
                break;
            case 4:
                CopyPixel<4>(dst, src);
                break;
            default:
                std::memcpy(dst, src, size_t(bpp));
                break;
            }
        }
    }
    b.FreeImage();
    r.MoveTo(b);
    return true;
}

} // namespace

bool RSApplyEXIFOrientation(TRSBitmap& bitmap, int32_t orientation)
{
    // Nothing to turn counts as success.
    if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return true;
    // Alpha is a plane of its own and has to be turned separately. It is taken off first, because
    // values 5 to 8 free and replace the bitmap's contents.
    std::unique_ptr<TRSBitmap> alpha = bitmap.DetachAlphaChannel(false);
    TRSICC profile = bitmap.InputICCProfile();
    bool ok = OrientPlane(bitmap, orientation);
    if (alpha) {
        if (ok) ok = OrientPlane(*alpha, orientation);
        bitmap.ReplaceAlphaChannel(std::move(alpha));
    }
    // Put back for the same reason: the profile copy was taken before the contents were replaced.
    bitmap.InputICCProfile() = profile;
    return ok;
}

// ---------------------------------------------------------------- reading

int32_t ReadJPEGStream(TRSStream& stream, TRSStream* tables, TRSBitmap& target, bool nativePixelFormat, int32_t maxRows,
    bool readColorProfile, bool applyColorProfile, bool invertCMYK, bool readMetadata, bool keepYCbCr, bool paramsOnly,
    TRSProgressRec& progress, TIOParams& params)
{
    CheckEngine();
    if (!params.JPEG_GetExifThumbnail || paramsOnly)
        return ReadCore(stream, tables, target, nativePixelFormat, maxRows, readColorProfile, applyColorProfile,
            invertCMYK, readMetadata, keepYCbCr, paramsOnly, progress, params);

    // The EXIF thumbnail instead of the picture.
    struct TFlag {
        TIOParams& p;
        // The flag is cleared for the passes below and set again on every way out, exceptions
        // included.
        ~TFlag() { p.JPEG_GetExifThumbnail = true; }
    } restore{params};
    params.JPEG_GetExifThumbnail = false;
    const int64_t start = stream.Position();
    // Drops a thumbnail of an earlier file, which would pass for this one's.
    params.EXIF_Bitmap.reset();
    {
        TRSProgressRec quiet;
        TRSBitmap none;
        // Parameters only, with metadata forced on: that pass fills EXIF_Bitmap without decoding
        // the picture.
        ReadCore(stream, tables, none, nativePixelFormat, -1, false, false, invertCMYK, true, keepYCbCr, true, quiet,
            params);
        if (quiet.Aborted()) {
            progress.Abort();
            return -1;
        }
    }
    // The full size, as the parameter read found it.
    const int32_t w = params.Width(), h = params.Height();
    // Back to where the caller had the stream, since the fallback below reads the file again.
    stream.SetPosition(start);
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
        if (!target.Assign(*params.EXIF_Bitmap)) {
            progress.Abort();
            return 0;
        }
        return target.Height();
    }
    // No thumbnail: a reduced picture takes its place. For 3000 x 2000 the fit in 300 x 300 is 300
    // x 200, and an eighth, 375 x 250, still covers it, so 8 is used.
    if (params.JPEG_Scale == ioJPEG_FULLSIZE) {
        params.RequestedWidth = 300;
        params.RequestedHeight = 300;
        params.JPEG_Scale = ioJPEG_AUTOCALC;
        const int32_t rows = ReadCore(stream, tables, target, nativePixelFormat, maxRows, false, false, invertCMYK,
            readMetadata, keepYCbCr, false, progress, params);
        params.JPEG_Scale = ioJPEG_FULLSIZE;
        // The parameters keep reporting the full size, though the target holds the reduced
        // picture.
        params.SetWidth(w);
        params.SetHeight(h);
        return rows;
    }
    params.SetWidth(w);
    params.SetHeight(h);
    params.OriginalWidth = w;
    params.OriginalHeight = h;
    return ReadCore(stream, tables, target, nativePixelFormat, maxRows, readColorProfile, applyColorProfile, invertCMYK,
        readMetadata, keepYCbCr, false, progress, params);
}

// ---------------------------------------------------------------- writing

void PrepareJPEGMarkers(TIOParams& params)
{
    TRSMarkerList& list = params.JPEG_MarkerList;
    // Photoshop resolution record.
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.MarkerCode(i) == kAPP13) PatchPhotoshopResolution(list.MarkerData(i), params.DpiX(), params.DpiY());
    // IPTC.
    if (params.IPTC_Info.UserChanged || (params.IPTC_Info.Count() > 0 && list.Count() == 0)) {
        std::vector<uint8_t> block = params.IPTC_Info.SaveToPhotoshopBlock();
        const int32_t at = list.IndexOf(kAPP13);
        if (block.empty()) {
            // All records were removed, so the old segment must not be saved again.
            if (at >= 0) list.DeleteMarker(at);
        } else if (at >= 0) {
            list.MarkerData(at) = std::move(block);
        } else {
            list.AddMarker(kAPP13, std::move(block));
        }
    }
    // EXIF, with the thumbnail when there is one and the segment stays in bounds.
    if (params.EXIF_HasEXIFData) {
        std::vector<uint8_t> thumb;
        if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
            TRSMemoryStream ms;
            TIOParams tp;
            // Fresh parameters keep the thumbnail free of the picture's own segments. Calling
            // WriteJPEGStream directly, without this function, avoids recursion.
            tp.JPEG_Quality = 80;
            TRSProgressRec pr;
            // A copy, because the conversion to 24 bits would otherwise change the stored
            // thumbnail.
            TRSBitmap copy(*params.EXIF_Bitmap);
            if (copy.PixelFormat() == rs24RGB || copy.ConvertTo(rs24RGB)) {
                WriteJPEGStream(ms, copy, tp, pr);
                if (!pr.Aborted()) thumb = ms.Data();
            }
        }
        std::vector<uint8_t> block = RSBuildEXIFBlock(params, true, thumb);
        // 65533 is what a 16-bit length leaves after its own two bytes. The thumbnail is given up
        // first; if the block is still too long, the list keeps whatever EXIF segment it had.
        if (block.size() > 65533 && !thumb.empty()) block = RSBuildEXIFBlock(params, true, {});
        if (block.size() <= 65533) {
            const int32_t at = IndexOfSegment(list, kAPP1, IsEXIFSegment);
            if (at >= 0)
                list.MarkerData(at) = std::move(block);
            else
                list.AddMarker(kAPP1, std::move(block));
        }
    }
    // XMP.
    DeleteSegments(list, kAPP1, IsXMPSegment);
    if (!params.XMP_Info().empty())
        list.AddMarker(kAPP1, WithSignature(RSJpegXMPSignature, params.XMP_Info().data(), params.XMP_Info().size()));
    // Annotations.
    DeleteSegments(list, kAPP1, IsAnnotSegment);
    if (!params.RastrumAnnot.IsEmpty())
        list.AddMarker(kAPP1,
            WithSignature(RSJpegAnnotSignature, params.RastrumAnnot.Data.data(), params.RastrumAnnot.Data.size()));
}

// Encodes the bitmap with the options of params. Existing segments are written as they stand; the
// one change made to the list is that a valid input profile replaces the APP2 entries.
void WriteJPEGStream(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSProgressRec& progress)
{
    if (source.IsEmpty()) {
        progress.Abort();
        return;
    }
    CheckEngine();
    TRSBitmap* src = &source;
    std::unique_ptr<TRSBitmap> converted;
    if (source.PixelFormat() != rs24RGB) {
        // Conversion works on a copy, so the caller's bitmap keeps its format.
        converted = std::make_unique<TRSBitmap>(source);
        if (converted->IsEmpty() || !converted->ConvertTo(rs24RGB)) {
            progress.Abort();
            return;
        }
        src = converted.get();
    }
    TRSBitmap* alpha = source.ExistingAlphaChannel();
    // A fully opaque alpha plane would change nothing, and one of another size cannot be matched
    // by row, so both are ignored.
    if (alpha && (alpha->Full() || alpha->Width() != src->Width() || alpha->Height() != src->Height())) alpha = nullptr;

    TWriteSetup s;
    s.width = src->Width();
    s.height = src->Height();
    // For codes 3 and 4 the rows are turned into CMYK before they reach the library, hence four
    // components. Unlisted codes write RGB.
    switch (params.JPEG_ColorSpace) {
    case 1:
        s.file = JCS_GRAYSCALE;
        break;
    case 2:
        s.file = JCS_YCbCr;
        break;
    case 3:
        s.input = JCS_CMYK;
        s.components = 4;
        s.file = JCS_CMYK;
        s.jfif = true;
        break;
    case 4:
        s.input = JCS_CMYK;
        s.components = 4;
        s.file = JCS_YCCK;
        break;
    default:
        s.file = JCS_RGB;
        break;
    }
    const TRSGlobalSettings& g = RSGlobalSettings();
    s.dpiX = std::clamp(params.DpiX() > 0 ? params.DpiX() : g.DefaultDpiX(), 1, 65535);
    s.dpiY = std::clamp(params.DpiY() > 0 ? params.DpiY() : g.DefaultDpiY(), 1, 65535);
    s.dct = params.JPEG_DCTMethod == ioJPEG_IFAST ? JDCT_IFAST
        : params.JPEG_DCTMethod == ioJPEG_FLOAT   ? JDCT_FLOAT
                                                  : JDCT_ISLOW;
    s.optimize = params.JPEG_OptimalHuffman;
    s.smoothing = std::clamp(params.JPEG_Smooth, 0, 100);
    s.quality = std::clamp(params.JPEG_Quality, 1, 100);
    // 0 halves the chroma horizontally, 2 keeps it full, anything else halves it both ways. Only
    // YCbCr files use the factors.
    switch (params.JPEG_ChromaSubsampling) {
    case 0:
        s.lumaH = 2;
        s.lumaV = 1;
        break;
    case 2:
        s.lumaH = 1;
        s.lumaV = 1;
        break;
    default:
        s.lumaH = 2;
        s.lumaV = 2;
        break;
    }
    s.progressive = params.JPEG_Progressive;

    // The segments to write: the kept ones, a valid input profile as APP2
    // chunks, in ascending code order with the EXIF segment first among the APP1s.
    std::vector<std::vector<uint8_t>> iccChunks;
    const bool hasProfile =
        params.HasInputICCProfile() && !params.InputICCProfile().IsEmpty() && params.InputICCProfile().IsValid();
    if (hasProfile) {
        const std::vector<uint8_t>& p = params.InputICCProfile().Bytes();
        // Rounds up: 70000 bytes make 3 chunks of 32000, 32000 and 6000.
        const size_t count = (p.size() + kICCChunk - 1) / kICCChunk;
        if (count <= 255) { // the chunk count is one byte
            // The kept chunks go only when new ones replace them. A profile beyond 255 chunks
            // leaves the list as it was.
            params.JPEG_MarkerList.DeleteMarkerCode(kAPP2);
            for (size_t i = 0; i < count; ++i) {
                std::vector<uint8_t> seg(kICCSig, kICCSig + 12);
                seg.push_back(uint8_t(i + 1));
                seg.push_back(uint8_t(count));
                const size_t from = i * kICCChunk, to = std::min(p.size(), from + kICCChunk);
                seg.insert(seg.end(), p.begin() + int64_t(from), p.begin() + int64_t(to));
                iccChunks.push_back(std::move(seg));
            }
        }
    }
    std::vector<TOutMarker> markers;
    const TRSMarkerList& list = params.JPEG_MarkerList;
    // From here on the entries point into the list and iccChunks, so neither may change before
    // PhaseMarkers is done.
    for (int32_t i = 0; i < list.Count(); ++i) markers.push_back({list.MarkerCode(i), &list.MarkerData(i)});
    for (const auto& seg : iccChunks) markers.push_back({kAPP2, &seg});
    // The sort must be stable: profile chunks share one code and have to stay in sequence.
    std::stable_sort(
        markers.begin(), markers.end(), [](const TOutMarker& a, const TOutMarker& b) { return a.code < b.code; });
    auto firstAPP1 = std::find_if(markers.begin(), markers.end(), [](const TOutMarker& m) { return m.code == kAPP1; });
    auto exif = std::find_if(firstAPP1, markers.end(),
        [](const TOutMarker& m) { return m.code == kAPP1 && IsEXIFSegment(m.data->data(), m.data->size()); });
    // Moves the EXIF segment to the front of the APP1 group and shifts those before it back by
    // one, keeping their order.
    if (exif != markers.end() && exif != firstAPP1) std::rotate(firstAPP1, exif, exif + 1);
    // APP14 tells how the colours were transformed. The library writes its own where needed, and a
    // kept one could contradict it. Longer segments do not fit the length field and would end the
    // write with a library error.
    markers.erase(std::remove_if(markers.begin(), markers.end(),
                      [](const TOutMarker& m) { return m.code == kAPP14 || m.data->size() > 65533; }),
        markers.end());

    auto ctx = std::make_unique<TWriteCtx>();
    TWriteCtx& c = *ctx;
    c.buffer.resize(kIOBuffer);
    InitErrorMgr(c.err, progress.Aborting);
    c.cinfo.err = &c.err.pub;
    c.dest.stream = &stream;
    // Joined by ||, so no segments are written if the start failed.
    if (!PhaseCompressStart(c, s) || !PhaseMarkers(c, markers.data(), markers.size())) {
        progress.Abort();
        return;
    }
    TWriteRows r;
    r.source = src;
    r.alpha = alpha;
    // The conversion follows the input space, so it covers both CMYK and YCCK files.
    r.cmyk = s.input == JCS_CMYK;
    r.progress = &progress;
    if (alpha) r.rgb.resize(size_t(s.width) * 3);
    if (r.cmyk) r.cmykRow.resize(size_t(s.width) * 4);
    progress.Start(s.height);
    // A stop leaves without finishing; the part already written stays in the stream without an end
    // marker.
    if (!PhaseWriteRows(c, r) || r.userStop) {
        progress.Abort();
        return;
    }
    if (!PhaseCompressFinish(c)) progress.Abort();
}

// ---------------------------------------------------------------- registration

namespace {

// Adapts the reader to the registry: profile read and applied, metadata on, no row limit. Running
// out of memory and general library exceptions become an abort.
void ReadContract(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSProgressRec& progress, bool paramsOnly,
    TRSCodecReadSwitches&)
{
    try {
        ReadJPEGStream(stream, nullptr, target, params.IsNativePixelFormat, -1, true, true, false, true, false,
            paramsOnly, progress, params);
    } catch (const std::bad_alloc&) {
        progress.Abort();
    } catch (const ERSJpegException&) {
        throw;
    } catch (const ERSException&) {
        progress.Abort();
    }
}

void WriteContract(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSProgressRec& progress)
{
    try {
        // Markers first, as the writer only reads the EXIF, XMP and IPTC data in list form. Both
        // steps share one set of handlers, so a failure while preparing also ends as an abort.
        PrepareJPEGMarkers(params);
        WriteJPEGStream(stream, source, params, progress);
    } catch (const std::bad_alloc&) {
        progress.Abort();
    } catch (const ERSJpegException&) {
        throw;
    } catch (const ERSException&) {
        progress.Abort();
    }
}

} // namespace

void RSRegisterJPEGCodec()
{
    RSRegisterCodec(ioJPEG, {.Read = ReadContract, .Write = WriteContract, .Recognise = {}, .FrameCount = {}});
}

// Looks for FF D8 FF at the stream position and the 149 offsets after it, and gives the absolute
// position: 20 leading bytes at position 1000 yield 1020.
int64_t RSJpegScan(TRSStream& s)
{
    const int64_t p = s.Position();
    // 152 bytes cover the last test, which begins at 149 and ends at 151. Zeroes in the unread
    // part cannot match, so a short or failed read needs no special case.
    uint8_t b[152] = {};
    try {
        int64_t got = 0;
        // A stream may deliver less than asked for, so reading goes on until the buffer is full or
        // nothing more comes.
        while (got < int64_t(sizeof b)) {
            const int64_t r = s.Read(b + got, int64_t(sizeof b) - got);
            if (r <= 0) break;
            got += r;
        }
    } catch (...) {
    }
    try {
        s.SetPosition(p);
    } catch (...) {
    }
    for (int i = 0; i < 150; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return p + i;
    return -1;
}
