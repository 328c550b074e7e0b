// GIF data from arbitrary bytes: block lengths, tables, frame rectangles, code
// sizes and code data must never lead outside the data, a table, a frame or
// the screen, whether frames are read raw, composed, one by one or all at once.
#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 20;

bool Read(const uint8_t* data, size_t size, TRSBitmap& b, TIOParams& params, bool paramsOnly, bool native)
{
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.ParamsOnly = paramsOnly;
    request.NativePixelFormat = native;
    RSRunCodecReader(GIFRead, ms, b, params, request);
    return !progress.Aborted();
}

// Whether every frame and the screen are small enough for a fuzzing run.
bool SmallEnough(const uint8_t* data, size_t size)
{
    TRSBitmap none;
    TIOParams screen;
    if (!Read(data, size, none, screen, true, false)) return false;
    if (int64_t(screen.Width()) * screen.Height() > kMaxPixels) return false;
    for (int32_t k = 0; k < screen.ImageCount() && k < 16; ++k) {
        TIOParams p;
        p.GIF_RawLoad = true;
        p.SetImageIndex(k);
        if (!Read(data, size, none, p, true, false) || int64_t(p.Width()) * p.Height() > kMaxPixels) return false;
    }
    return screen.ImageCount() <= 16;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!SmallEnough(data, size)) return 0;
    const bool native = size > 0 && (data[size - 1] & 1);
    const int32_t index = size > 1 ? data[size - 2] % 4 : 0;
    // One frame composed and one raw.
    TRSBitmap composed, raw;
    TIOParams cp, rp;
    cp.SetImageIndex(index);
    rp.SetImageIndex(index);
    rp.GIF_RawLoad = true;
    const bool haveComposed = Read(data, size, composed, cp, false, native);
    Read(data, size, raw, rp, false, native);
    // Every frame in one pass, written again as an animation.
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSMemoryStream out;
    TIOParams settings;
    TRSProgressRec rprog, wprog;
    TRSCodecRequest read(rprog), write(wprog);
    read.NativePixelFormat = native;
    TRSGIFWriter writer(out, write);
    GIFReadFrames(ms, settings, read, (size & 2) != 0, [&](TRSBitmap& frame, TIOParams& p) {
        writer.Add(frame, p);
        return true;
    });
    writer.Finish();
    // The composed frame inserted into the input.
    if (haveComposed && !composed.IsEmpty()) {
        TRSReadOnlyMemoryStream in(data, int64_t(size));
        TRSMemoryStream dest;
        TRSProgressRec ip;
        TRSCodecRequest insert(ip);
        GIFInsertFrame(in, dest, index, composed, cp, insert);
    }
    return 0;
}
