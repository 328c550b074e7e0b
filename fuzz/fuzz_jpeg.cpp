// JPEG data from arbitrary bytes through the libjpeg-turbo binding: library
// errors must end the load cleanly (Aborting), never escape, exit or crash.
// The last byte picks the switches (native format, orientation, scale, DCT).
#include "codecs/jpeg/jpeg.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rsprogress.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The decoder's own buffers stay well inside a fuzzing run's memory.
    RSJpegMaxMemory = int64_t(256) << 20;
    RSJpegMaxScans = 100;
    const uint8_t sw = size > 0 ? data[size - 1] : 0;
    TIOParams params;
    params.JPEG_EnableAdjustOrientation = (sw & 2) != 0;
    params.JPEG_Scale = TIOJPEGScale((sw >> 2) % 5);
    params.RequestedWidth = params.RequestedHeight = 64;
    params.JPEG_DCTMethod = TIOJPEGDctMethod((sw >> 5) % 3);
    {
        // Header first: pictures too large for a fuzzing run are skipped.
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b;
        TRSProgressRec progress;
        ReadJPEGStream(ms, nullptr, b, false, -1, true, true, false, true, false, true, progress, params);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 22)) return 0;
    }
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSBitmap b;
    TRSProgressRec progress;
    params.JPEG_GetExifThumbnail = (sw & 0x80) != 0;
    ReadJPEGStream(ms, nullptr, b, (sw & 1) != 0, -1, true, true, false, true, false, false, progress, params);
    if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return 0;
    // The picture read is written again with its own parameters and segments.
    params.JPEG_GetExifThumbnail = false;
    TRSMemoryStream out;
    TRSProgressRec wp;
    PrepareJPEGMarkers(params);
    WriteJPEGStream(out, b, params, wp);
    return 0;
}
