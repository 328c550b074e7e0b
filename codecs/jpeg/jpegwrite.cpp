// JPEG writing through libjpeg-turbo.
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpegbinding.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace rsjpeg;

namespace {

// ------------------------------------------------------ stream destination

struct TDestMgr {
    // Must stay the first member: the callbacks get a pointer to pub from cinfo->dest and cast it
    // back to the whole TDestMgr.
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

// Turns a short write and a thrown exception alike into false, so no C++ exception unwinds through
// libjpeg's C frames. The callbacks raise the libjpeg error themselves, after the catch block has
// been left.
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
    // Writes the full kIOBuffer bytes without looking at free_in_buffer, which libjpeg does not
    // keep current when it makes this call.
    if (!WriteOut(d, kIOBuffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kIOBuffer;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // What is pending is the part of the buffer no longer free: with 100 bytes free, kIOBuffer -
    // 100 are written. Only jpeg_finish_compress leads here, so an abandoned write never flushes
    // this tail, though buffers emptied earlier are already in the stream.
    const size_t count = kIOBuffer - d->pub.free_in_buffer;
    if (count > 0 && !WriteOut(d, count)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// ------------------------------------------------------------ write context

struct TWriteCtx {
    jpeg_compress_struct cinfo;
    TErrorMgr err;
    TDestMgr dest;
    // Set once jpeg_create_compress has returned; until then the destructor has no libjpeg state
    // to release.
    bool created = false;
    int64_t maxMemory = 0;
    std::vector<JOCTET> buffer;

    TWriteCtx() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~TWriteCtx()
    {
        if (created) jpeg_destroy_compress(&cinfo);
    }
    // A copy would hold cinfo pointers into the other object and destroy the same libjpeg memory
    // twice.
    TWriteCtx(const TWriteCtx&) = delete;
    TWriteCtx& operator=(const TWriteCtx&) = delete;
};

struct TWriteSetup {
    int32_t width = 0, height = 0;
    int components = 3;
    // Rows go in as blue, green, red bytes unless a CMYK input is chosen.
    J_COLOR_SPACE input = JCS_EXT_BGR, file = JCS_YCbCr;
    int32_t dpiX = 300, dpiY = 300;
    bool knownDpi = true;
    J_DCT_METHOD dct = JDCT_ISLOW;
    bool optimize = false;
    int smoothing = 0;
    int quality = 80;
    int lumaH = 2, lumaV = 2;
    bool jfif = false;
    bool progressive = false;
};

// Creates the compressor, applies the settings and starts the file. Like each phase it calls
// setjmp itself, because a jump target is valid only while the function that set it is still
// running; a libjpeg error lands there and becomes false.
bool PhaseCompressStart(TWriteCtx& c, const TWriteSetup& s)
{
    if (setjmp(c.err.jump)) return false;
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    // The memory manager exists only after jpeg_create_compress. The clamp matters where long has
    // 32 bits: a limit of 3000000000 becomes 2147483647 instead of wrapping to a negative number.
    c.cinfo.mem->max_memory_to_use = long(std::min<int64_t>(c.maxMemory, std::numeric_limits<long>::max()));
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
    // Needs in_color_space, and resets the other parameters, so each setting below has to come
    // after it. jpeg_set_colorspace then replaces the file colour space the defaults picked.
    jpeg_set_defaults(ci);
    jpeg_set_colorspace(ci, s.file);
    // An unknown resolution is written as the aspect ratio alone (unit 0).
    ci->density_unit = s.knownDpi ? 1 : 0;
    ci->X_density = UINT16(s.knownDpi ? s.dpiX : 1);
    ci->Y_density = UINT16(s.knownDpi ? s.dpiY : 1);
    ci->dct_method = s.dct;
    ci->optimize_coding = s.optimize ? TRUE : FALSE;
    ci->smoothing_factor = s.smoothing;
    // TRUE caps the quantiser steps at 255, as baseline JPEG requires: at quality 1 a base step of
    // 16 scales by 50 to 800 and is stored as 255.
    jpeg_set_quality(ci, s.quality, TRUE);
    if (s.file == JCS_YCbCr) {
        // Chroma stays at 1x1, so the luma factors set the subsampling: 2x2 luma makes one chroma
        // sample cover a block of 2 by 2 pixels. Other file colour spaces keep the factors
        // jpeg_set_colorspace gave them.
        ci->comp_info[0].h_samp_factor = s.lumaH;
        ci->comp_info[0].v_samp_factor = s.lumaV;
        ci->comp_info[1].h_samp_factor = ci->comp_info[1].v_samp_factor = 1;
        ci->comp_info[2].h_samp_factor = ci->comp_info[2].v_samp_factor = 1;
    }
    // Has to follow jpeg_set_colorspace, which clears this flag for CMYK.
    if (s.jfif) ci->write_JFIF_header = TRUE;
    if (s.progressive) jpeg_simple_progression(ci);
    // Writes the start of the file, so the settings above must be final by now.
    jpeg_start_compress(ci, TRUE);
    return true;
}

// Borrows the bytes: the marker list in the parameters and the ICC chunks must stay alive and
// unchanged until PhaseMarkers is done.
struct TOutMarker {
    uint8_t code;
    const std::vector<uint8_t>* data;
};

// Has to run between PhaseCompressStart and the first scanline, the only stretch in which libjpeg
// accepts extra markers.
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
    // The row buffers live here and not in PhaseWriteRows, since a longjmp out of libjpeg would
    // skip the destructors of its locals.
    std::vector<uint8_t> rgb, cmykRow;
    TRSProgressRec* progress = nullptr;
    bool userStop = false;
};

// Returns true after a user stop as well, so the caller has to check userStop besides the result.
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
                // Blends over white with rounding: value 100 at alpha 128 gives (12800 + 32385 +
                // 127) / 255 = 177. Alpha 0 gives 255 and alpha 255 keeps the value. The result
                // goes to r.rgb, so the source row is not changed.
                const uint32_t al = a[x];
                for (int k = 0; k < 3; ++k)
                    out[3 * x + k] = uint8_t((row[3 * x + k] * al + 255 * (255 - al) + 127) / 255);
            }
            row = out;
        }
        // Comes after the blend, which works on three-byte pixels.
        if (r.cmyk) {
            RSRGBRowToCMYK(reinterpret_cast<const TRGB*>(row), r.cmykRow.data(), w);
            row = r.cmykRow.data();
        }
        JSAMPROW rows[1] = {row};
        // The row is always taken: EmptyOutputBuffer never returns FALSE, so libjpeg does not
        // suspend.
        jpeg_write_scanlines(&c.cinfo, rows, 1);
        if (!r.progress->Step()) {
            r.userStop = true;
            break;
        }
    }
    return true;
}

bool PhaseCompressFinish(TWriteCtx& c)
{
    if (setjmp(c.err.jump)) return false;
    // Fails if fewer than image_height rows were written, which is why a stopped write must not
    // come here. With optimised Huffman tables or progressive scans the coding passes run in this
    // call, so much of the output may appear only now.
    jpeg_finish_compress(&c.cinfo);
    return true;
}

// The compressor's settings from the parameters.
TWriteSetup SetupFromParams(const TIOParams& params, int32_t width, int32_t height)
{
    TWriteSetup s;
    s.width = width;
    s.height = height;
    // Cases 3 and 4 take four-component input, which also makes JPEGWriteImage have its rows
    // converted to CMYK. Any value outside 1 to 4 stores plain RGB.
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
    s.knownDpi = WrittenResolution(params, s.dpiX, s.dpiY);
    s.dct = params.JPEG_DCTMethod == ioJPEG_IFAST ? JDCT_IFAST
        : params.JPEG_DCTMethod == ioJPEG_FLOAT   ? JDCT_FLOAT
                                                  : JDCT_ISLOW;
    s.optimize = params.JPEG_OptimalHuffman;
    s.smoothing = std::clamp(params.JPEG_Smooth, 0, 100);
    // A quality of 0 becomes 1 and 150 becomes 100.
    s.quality = std::clamp(params.JPEG_Quality, 1, 100);
    // 0 halves chroma horizontally, 2 keeps it at full resolution, and any other value halves it
    // both ways. Only YCbCr files use the result.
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
    return s;
}

// A valid input profile as APP2 chunks (none when it needs more than 255);
// the kept APP2 segments make way for them.
std::vector<std::vector<uint8_t>> ProfileChunks(TIOParams& params)
{
    std::vector<std::vector<uint8_t>> chunks;
    if (!params.HasInputICCProfile() || params.InputICCProfile().IsEmpty() || !params.InputICCProfile().IsValid())
        return chunks;
    const std::vector<uint8_t>& p = params.InputICCProfile().Bytes();
    // Rounds up: a profile one byte longer than kICCChunk needs two chunks, the second holding a
    // single byte.
    const size_t count = (p.size() + kICCChunk - 1) / kICCChunk;
    if (count > 255) return chunks; // the chunk count is one byte
    // Done only after the checks, so the kept APP2 segments survive when no chunks are made. It
    // changes the caller's parameters, and CollectMarkers must therefore run afterwards.
    params.JPEG_MarkerList.DeleteMarkerCode(kAPP2);
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> seg(kICCSig, kICCSig + 12);
        // Chunk numbers start at 1, so three chunks are marked 1 of 3 to 3 of 3.
        seg.push_back(uint8_t(i + 1));
        seg.push_back(uint8_t(count));
        const size_t from = i * kICCChunk, to = std::min(p.size(), from + kICCChunk);
        seg.insert(seg.end(), p.begin() + int64_t(from), p.begin() + int64_t(to));
        chunks.push_back(std::move(seg));
    }
    return chunks;
}

// The segments to write: the kept ones and the profile chunks, in ascending
// code order with the EXIF segment first among the APP1s; no APP14 (the
// library writes its own) and none too long for a segment.
std::vector<TOutMarker> CollectMarkers(const TRSMarkerList& list, const std::vector<std::vector<uint8_t>>& iccChunks)
{
    std::vector<TOutMarker> markers;
    for (int32_t i = 0; i < list.Count(); ++i) markers.push_back({list.MarkerCode(i), &list.MarkerData(i)});
    for (const auto& seg : iccChunks) markers.push_back({kAPP2, &seg});
    // Stability keeps the profile chunks in sequence and kept segments of equal code in their list
    // order.
    std::stable_sort(
        markers.begin(), markers.end(), [](const TOutMarker& a, const TOutMarker& b) { return a.code < b.code; });
    auto firstAPP1 = std::find_if(markers.begin(), markers.end(), [](const TOutMarker& m) { return m.code == kAPP1; });
    // Without an APP1, firstAPP1 is already the end, so this search is empty and no rotation
    // follows.
    auto exif = std::find_if(firstAPP1, markers.end(),
        [](const TOutMarker& m) { return m.code == kAPP1 && IsEXIFSegment(m.data->data(), m.data->size()); });
    // Moves only the EXIF segment: APP1s in the order A, B, EXIF become EXIF, A, B.
    if (exif != markers.end() && exif != firstAPP1) std::rotate(firstAPP1, exif, exif + 1);
    // The 16-bit segment length counts its own two bytes, leaving 65535 - 2 = 65533 for data.
    markers.erase(std::remove_if(markers.begin(), markers.end(),
                      [](const TOutMarker& m) { return m.code == kAPP14 || m.data->size() > 65533; }),
        markers.end());
    return markers;
}

} // namespace

void JPEGWriteImage(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    if (source.IsEmpty()) {
        progress.Abort();
        return;
    }
    CheckEngine();
    TRSBitmap* src = &source;
    std::unique_ptr<TRSBitmap> converted;
    if (source.PixelFormat() != rs24RGB) {
        // The conversion works on a copy, so the caller's bitmap keeps its format.
        converted = std::make_unique<TRSBitmap>(source);
        if (converted->IsEmpty() || !converted->ConvertTo(rs24RGB)) {
            progress.Abort();
            return;
        }
        src = converted.get();
    }
    TRSBitmap* alpha = source.ExistingAlphaChannel();
    // PhaseWriteRows reads alpha with the row and column numbers of src, so a channel of another
    // size cannot be used.
    if (alpha && (alpha->Full() || alpha->Width() != src->Width() || alpha->Height() != src->Height())) alpha = nullptr;

    const TWriteSetup s = SetupFromParams(params, src->Width(), src->Height());
    const std::vector<std::vector<uint8_t>> iccChunks = ProfileChunks(params);
    const std::vector<TOutMarker> markers = CollectMarkers(params.JPEG_MarkerList, iccChunks);

    auto ctx = std::make_unique<TWriteCtx>();
    TWriteCtx& c = *ctx;
    // Sized before PhaseCompressStart takes its address; a later resize could leave dest.buffer
    // dangling.
    c.buffer.resize(kIOBuffer);
    c.maxMemory = request.Limits.JPEGMaxMemory;
    InitErrorMgr(c.err, progress.Aborting);
    // jpeg_create_compress reports its own errors through this pointer, so it must be set first.
    c.cinfo.err = &c.err.pub;
    c.dest.stream = &stream;
    if (!PhaseCompressStart(c, s) || !PhaseMarkers(c, markers.data(), markers.size())) {
        progress.Abort();
        return;
    }
    TWriteRows r;
    r.source = src;
    r.alpha = alpha;
    r.cmyk = s.input == JCS_CMYK;
    r.progress = &progress;
    if (alpha) r.rgb.resize(size_t(s.width) * 3);
    if (r.cmyk) r.cmykRow.resize(size_t(s.width) * 4);
    progress.Start(s.height);
    if (!PhaseWriteRows(c, r) || r.userStop) {
        progress.Abort();
        return;
    }
    if (!PhaseCompressFinish(c)) progress.Abort();
}
