// The load dispatch over arbitrary bytes: content detection, the 12-byte
// stream headers, the header-only read and whatever codec the bytes name.
#include "core/pixels/rsbitmap.h"
#include "core/base/rsdefs.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool headers = data[0] & 1;
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    io.SetStreamHeaders(headers);
    TRSReadOnlyMemoryStream s(data + 1, size - 1);
    try {
        io.ParamsFromStream(s, 0);
    } catch (const ERSException&) {
    }
    // A tiny header may rightly ask for a huge picture (readers fill missing
    // rows); such inputs only measure the memory, so they are skipped.
    if (int64_t(io.Params().Width()) * io.Params().Height() > (int64_t(1) << 22)) return 0;
    s.SetPosition(0);
    try {
        // Back-to-back pictures: keep reading while each load succeeds.
        for (int i = 0; i < 4 && io.LoadFromStream(s, 0); ++i)
            if (s.Position() >= s.Size()) break;
    } catch (const ERSException&) {
    }
    return 0;
}
