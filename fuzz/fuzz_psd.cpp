// PSD and PSB documents from arbitrary bytes: the header, resources, layer
// records, channel data (raw, run-length, ZIP) and the merged picture must
// never lead outside the data or the pictures, with the layers read or merged
// as they are read; what was read is written again with its layers.
#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "codecs/rsfilelayers.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool native = size > 0 && (data[size - 1] & 1);
    // Without the layers wanted, a document without a real merged picture
    // merges each layer as it is read.
    const bool layered = size > 0 && !(data[size - 1] & 2);
    TIOParams params;
    {
        // Header first: pictures too large for a fuzzing run are skipped.
        TRSReadOnlyMemoryStream ms(data, int64_t(size));
        TRSBitmap b;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.ParamsOnly = true;
        RSRunCodecReader(PSDRead, ms, b, params, request);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) return 0;
    }
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    TRSBitmap b;
    TRSFileLayers layers;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    request.Layers = layered ? &layers : nullptr;
    params.PSD_LoadLayers = layered;
    RSRunCodecReader(PSDRead, ms, b, params, request);
    if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return 0;
    int64_t pixels = 0;
    for (const TRSFileLayer& l : layers) pixels += int64_t(l.Bitmap.Width()) * l.Bitmap.Height();
    if (pixels > 65536) layers.clear();
    TRSMemoryStream out;
    TRSProgressRec wp;
    TRSCodecRequest write(wp);
    write.Layers = &layers;
    RSRunCodecWriter(PSDWrite, out, b, params, write);
    return 0;
}
