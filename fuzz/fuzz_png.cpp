// PNG data from arbitrary bytes through the libpng binding: libpng errors must
// end the load cleanly (Aborting), never escape or crash.
#include "codecs/png/png.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TIOParams params;
    const bool native = size > 0 && (data[size - 1] & 1);
    {
        // Header first: pictures too large for a fuzzing run are skipped.
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.ParamsOnly = true;
        request.NativePixelFormat = native;
        RSRunCodecReader(PNGRead, ms, b, params, request);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) return 0;
    }
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSBitmap b;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    RSRunCodecReader(PNGRead, ms, b, params, request);
    if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return 0;
    // The picture read is written again with its own parameters.
    TRSMemoryStream out;
    TRSProgressRec wp;
    TRSCodecRequest write(wp);
    RSRunCodecWriter(PNGWrite, out, b, params, write);
    return 0;
}
