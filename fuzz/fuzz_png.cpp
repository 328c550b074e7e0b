// PNG data from arbitrary bytes through the libpng binding: libpng errors must
// end the load cleanly (Aborting), never escape or crash.
#include "codecs/png/png.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rsprogress.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TIOParams params;
    params.IsNativePixelFormat = size > 0 && (data[size - 1] & 1);
    {
        // Header first: pictures too large for a fuzzing run are skipped.
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b;
        TRSProgressRec progress;
        ReadPNGStream(ms, b, params, true, progress);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) return 0;
    }
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSBitmap b;
    TRSProgressRec progress;
    ReadPNGStream(ms, b, params, false, progress);
    if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return 0;
    // The picture read is written again with its own parameters.
    TRSMemoryStream out;
    TRSProgressRec wp;
    WritePNGStream(out, b, params, b.ExistingAlphaChannel(), wp);
    return 0;
}
