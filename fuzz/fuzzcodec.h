// The round every codec fuzz target makes: the header alone first (pictures
// too large for a fuzzing run are skipped), then the whole picture, then a
// write of what was read with the parameters it came with.
#pragma once

#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"

#include <cstddef>
#include <cstdint>

struct TFuzzRound {
    TRSCodecReader Read = {};
    TRSCodecWriter Write = {};
    int64_t MaxHeaderPixels = int64_t(1) << 20; // larger headers are not decoded
    bool Native = false; // NativePixelFormat of the full read
    bool WithMask = false; // the full read gets an alpha mask of its own
};

inline void RunFuzzRound(const TFuzzRound& round, const uint8_t* data, size_t size)
{
    TIOParams params;
    {
        TRSReadOnlyMemoryStream ms(data, size);
        TRSBitmap b;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.ParamsOnly = true;
        RSRunCodecReader(round.Read, ms, b, params, request);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > round.MaxHeaderPixels) return;
    }
    TRSReadOnlyMemoryStream ms(data, size);
    TRSBitmap b, alpha;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = round.Native;
    request.AlphaMask = round.WithMask ? &alpha : nullptr;
    RSRunCodecReader(round.Read, ms, b, params, request);
    if (progress.Aborted() || b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return;
    TRSMemoryStream out;
    TRSProgressRec wp;
    TRSCodecRequest write(wp);
    RSRunCodecWriter(round.Write, out, b, params, write);
}
