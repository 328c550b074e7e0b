// JPEG data from arbitrary bytes through the libjpeg-turbo binding: library
// errors must end the load cleanly (Aborting), never escape, exit or crash.
// The last byte picks the switches (native format, orientation, scale, DCT).
#include "codecs/jpeg/jpeg.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The decoder's own buffers stay well inside a fuzzing run's memory.
    RSGlobalSettings().SetJPEGMaxMemory(int64_t(256) << 20);
    RSGlobalSettings().SetJPEGMaxScans(100);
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
        TRSCodecRequest request(progress);
        request.ParamsOnly = true;
        RSRunCodecReader(JPEGRead, ms, b, params, request);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 22)) return 0;
    }
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSBitmap b;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = (sw & 1) != 0;
    params.JPEG_GetExifThumbnail = (sw & 0x80) != 0;
    RSRunCodecReader(JPEGRead, ms, b, params, request);
    if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return 0;
    // The picture read is written again with its own parameters and segments.
    params.JPEG_GetExifThumbnail = false;
    TRSMemoryStream out;
    TRSProgressRec wp;
    TRSCodecRequest write(wp);
    RSRunCodecWriter(JPEGWrite, out, b, params, write);
    return 0;
}
