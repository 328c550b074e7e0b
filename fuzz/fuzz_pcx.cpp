// PCX pictures and DCX page tables from arbitrary bytes: headers, runs that
// cross lines and planes, palettes at the end of the data and page offsets
// must never lead outside the data or the picture.
#include "codecs/pcx/pcx.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (TRSCodecReader read : {TRSCodecReader(PCXRead), TRSCodecReader(DCXRead)}) {
        TIOParams params;
        params.SetImageIndex(size > 0 ? data[size - 1] % 4 : 0);
        {
            // Header first: pictures too large for a fuzzing run are skipped.
            TRSReadOnlyMemoryStream ms(data, int64_t(size));
            TRSBitmap b;
            TRSProgressRec progress;
            TRSCodecRequest request(progress);
            request.ParamsOnly = true;
            RSRunCodecReader(read, ms, b, params, request);
            if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) continue;
        }
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        RSRunCodecReader(read, ms, b, params, request);
        if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) continue;
        // What was read can be written again at every depth, and inserted
        // into the DCX the input may be.
        for (int bits : {1, 4, 8, 24}) {
            TIOParams w;
            w.BitsPerSample = bits == 24 ? 8 : bits;
            w.SamplesPerPixel = bits == 24 ? 3 : 1;
            TRSMemoryStream out;
            TRSProgressRec wp;
            TRSCodecRequest write(wp);
            RSRunCodecWriter(PCXWrite, out, b, w, write);
        }
        TRSMemoryStream dcx(std::vector<uint8_t>(data, data + size));
        TIOParams w;
        w.DCX_ImageIndex = params.DCX_ImageIndex;
        TRSProgressRec wp;
        TRSCodecRequest write(wp);
        RSRunCodecWriter(DCXWrite, dcx, b, w, write);
    }
    return 0;
}
