// Icons and cursors from arbitrary bytes: directories, bitmap headers,
// palettes, AND masks and PNG entries must never lead outside the data or
// the picture.
#include "codecs/ico/ico.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    for (TRSCodecReader read : {TRSCodecReader(ICORead), TRSCodecReader(CURRead)}) {
        TIOParams params;
        params.SetImageIndex(last % 3);
        params.BMP_NoFileHeader = (last & 8) != 0;
        const bool native = (last & 16) != 0;
        {
            // Header first: pictures too large for a fuzzing run are skipped.
            TRSReadOnlyMemoryStream ms(data, int64_t(size));
            TRSBitmap b;
            TRSProgressRec progress;
            TRSCodecRequest request(progress);
            request.ParamsOnly = true;
            request.NativePixelFormat = native;
            RSRunCodecReader(read, ms, b, params, request);
            if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) continue;
        }
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b, alpha;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.NativePixelFormat = native;
        request.AlphaMask = (last & 32) ? &alpha : nullptr;
        RSRunCodecReader(read, ms, b, params, request);
        if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) continue;
        // What was read can be written again as an icon of every depth.
        TIOParams w;
        const int32_t depths[] = {1, 4, 8, 24, 32};
        for (int i = 0; i < 5; ++i) {
            w.ICO_Sizes[size_t(i)] = {1 + (b.Width() + i) % 64, 1 + (b.Height() + 2 * i) % 64};
            w.ICO_BitCount[size_t(i)] = depths[i];
        }
        w.ICO_PNGCompressed = (last & 64) != 0;
        TRSMemoryStream out;
        TRSProgressRec wp;
        TRSCodecRequest write(wp);
        RSRunCodecWriter(ICOWrite, out, b, w, write);
    }
    return 0;
}
