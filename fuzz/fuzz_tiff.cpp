// TIFF data from arbitrary bytes through the reader (directories, strips and
// tiles, libtiff's coders, the pixel rules) and back through the writer and
// its insert mode: nothing may read outside the data, the strips or the
// picture, and libtiff's errors must end the load cleanly. The last byte picks
// the switches (native format, orientation, page, sub-directory, one tile,
// the compression written).
#include "codecs/tiff/tiff.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t sw = size > 0 ? data[size - 1] : 0;
    TIOParams params;
    params.TIFF_EnableAdjustOrientation = (sw & 2) != 0;
    params.SetImageIndex((sw >> 2) & 1);
    params.TIFF_SubIndex = (sw & 8) ? 0 : -1;
    params.TIFF_GetTile = (sw & 16) ? 1 : -1;
    {
        // Header first: pictures too large for a fuzzing run are skipped.
        TRSReadOnlyMemoryStream ms(data, size);
        TRSBitmap b;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.ParamsOnly = true;
        request.IgnoreAlpha = true;
        RSRunCodecReader(TIFFRead, ms, b, params, request);
        if (progress.Aborted() || int64_t(params.Width()) * params.Height() > (int64_t(1) << 20)) return 0;
    }
    TRSReadOnlyMemoryStream ms(data, size);
    TRSBitmap b, alpha;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = (sw & 1) != 0;
    request.AlphaMask = &alpha;
    RSRunCodecReader(TIFFRead, ms, b, params, request);
    if (b.IsEmpty() || int64_t(b.Width()) * b.Height() > 65536) return 0;
    if (!alpha.IsEmpty() && alpha.Width() == b.Width() && alpha.Height() == b.Height()) {
        auto plane = std::make_unique<TRSBitmap>();
        alpha.MoveTo(*plane);
        b.ReplaceAlphaChannel(std::move(plane));
    }
    // What was read is written again with its own parameters, then added to
    // that file as a second page.
    static const uint8_t compressions[] = {0, 4, 5, 7, 8, 9};
    params.TIFF_Compression = compressions[(sw >> 5) % 6];
    TRSMemoryStream out;
    TRSProgressRec wp;
    TRSCodecRequest write(wp);
    RSRunCodecWriter(TIFFWrite, out, b, params, write);
    if (wp.Aborted()) return 0;
    out.SetPosition(0);
    params.SetImageIndex(1);
    TRSProgressRec ip;
    TRSCodecRequest insert(ip);
    RSRunCodecWriter(
        [](TRSStream& s, TRSBitmap& src, TIOParams& p, TRSCodecRequest& r) { TIFFInsertPage(s, src, p, r); }, out, b,
        params, insert);
    return 0;
}
