// The JPEG codec's recogniser and registration, and the parts of the binding
// that the reader and the writer share.
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpegbinding.h"

#include "core/stream/rsstream.h"
#include "core/base/rssettings.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>

// Recognises a JPEG by its start-of-image bytes, hands the codec's entry points to the registry
// and holds the helpers both directions call. A libjpeg error reaches ErrorExit, which records it
// and jumps to the latest setjmp on the same manager, so InitErrorMgr has to run before the
// library is used. The segment tests work on raw marker payloads and check the length before they
// compare.
const char* const RSJpegXMPSignature = "http://ns.adobe.com/xap/1.0/";
const char* const RSJpegAnnotSignature = "RastrumAnnot";

namespace rsjpeg {

namespace {

// libjpeg requires that this handler does not return. The cast is valid because pub is the first
// member of TErrorMgr.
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
    // Negative levels are corrupt-data warnings; decoding goes on after them.
    if (level >= 0) return; // trace messages
    ++e->warnings;
    e->lastCode = e->pub.msg_code;
    if (e->pub.msg_code == JWRN_HIT_MARKER) e->hitMarker = true;
    e->pub.num_warnings++;
}

void OutputMessage(j_common_ptr) { }

bool StartsWith(const uint8_t* data, size_t size, const char* sig, size_t sigLen)
{
    return size >= sigLen && std::memcmp(data, sig, sigLen) == 0;
}

} // namespace

void InitErrorMgr(TErrorMgr& e, std::atomic<uint8_t>* aborting)
{
    jpeg_std_error(&e.pub);
    e.pub.error_exit = ErrorExit;
    e.pub.emit_message = EmitMessage;
    e.pub.output_message = OutputMessage;
    e.aborting = aborting;
}

void CheckEngine()
{
    if (RSGlobalSettings().EffectiveJPEGEngine() == rsenDLL) {
        char msg[256];
        std::snprintf(msg, sizeof msg,
            "A required library file (rsvision.dll, rsvision32.dll, rslib.dll or rslib32.dll) was not found, "
            "or is outdated (Version expected: %s)",
            "6.0.4.0");
        throw ERSJpegException(msg);
    }
}

bool WrittenResolution(const TIOParams& params, int32_t& dpiX, int32_t& dpiY)
{
    const TRSGlobalSettings& g = RSGlobalSettings();
    // The cap matches the 16-bit density fields of a JFIF header: 70000 becomes 65535, and 0 takes
    // the global default.
    dpiX = std::min(params.DpiX() > 0 ? params.DpiX() : g.DefaultDpiX(), 65535);
    dpiY = std::min(params.DpiY() > 0 ? params.DpiY() : g.DefaultDpiY(), 65535);
    return dpiX >= 2 && dpiY >= 2;
}

bool HasJFIFHeader(uint8_t colorSpace)
{
    // Codes 1 to 3 pass; 0, 4 and anything above 4 do not.
    return colorSpace != 0 && colorSpace != 4 && colorSpace <= 4;
}

bool IsEXIFSegment(const uint8_t* d, size_t n)
{
    return n >= 6 && StartsWith(d, n, kEXIFSig, 4) && d[4] == 0;
}
bool IsXMPSegment(const uint8_t* d, size_t n)
{
    // The +1 makes the terminating zero byte part of the match.
    return StartsWith(d, n, RSJpegXMPSignature, std::strlen(RSJpegXMPSignature) + 1);
}
bool IsAnnotSegment(const uint8_t* d, size_t n)
{
    return StartsWith(d, n, RSJpegAnnotSignature, std::strlen(RSJpegAnnotSignature) + 1);
}

} // namespace rsjpeg

int64_t RSJpegScan(TRSStream& s)
{
    const int64_t p = s.Position();
    // Two bytes more than the 150 start offsets, so the test at i = 149 can read b[151]. The zero
    // fill keeps a short read from matching.
    uint8_t b[152] = {};
    try {
        int64_t got = 0;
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

bool JPEGRecognise(TRSStream& stream)
{
    return RSJpegScan(stream) >= 0;
}

void JPEGWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    // Has to come first, since the writer takes the marker list as it stands.
    PrepareJPEGMarkers(params);
    JPEGWriteImage(stream, source, params, request);
}

void RSRegisterJPEGCodec()
{
    RSRegisterCodec(ioJPEG, {.Read = JPEGRead, .Write = JPEGWrite, .Recognise = JPEGRecognise, .FrameCount = {}});
}
