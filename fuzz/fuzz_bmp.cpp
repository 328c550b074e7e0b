// BMP and bare DIB data from arbitrary bytes: headers, tables, bit fields and
// run-length data must never lead outside the data, the table or the picture.
#include "codecs/bmp/bmp.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool noFileHeader : {false, true}) {
        TIOParams params;
        params.BMP_HandleTransparency = true;
        const bool native = size > 0 && (data[size - 1] & 1);
        {
            // Header first: pictures too large for a fuzzing run are skipped.
            TRSReadOnlyMemoryStream ms(data, int64_t(size));
            TRSBitmap b;
            TRSProgressRec progress;
            TRSCodecRequest request(progress);
            request.ParamsOnly = true;
            request.DataSize = int64_t(size);
            request.IgnoreAlpha = true;
            request.NoFileHeader = noFileHeader;
            request.NativePixelFormat = native;
            RSRunCodecReader(BMPRead, ms, b, params, request);
            if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) continue;
        }
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b, alpha;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.NoFileHeader = noFileHeader;
        request.NativePixelFormat = native;
        request.AlphaMask = &alpha;
        RSRunCodecReader(BMPRead, ms, b, params, request);
        if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) continue;
        // What was read can be written again in the run-length forms.
        for (int bits : {4, 8}) {
            TIOParams w;
            w.BitsPerSample = bits;
            w.SamplesPerPixel = 1;
            w.BMP_Compression = 1;
            TRSMemoryStream out;
            TRSProgressRec wp;
            TRSCodecRequest write(wp);
            write.IgnoreAlpha = true;
            RSRunCodecWriter(BMPWrite, out, b, w, write);
        }
    }
    return 0;
}
