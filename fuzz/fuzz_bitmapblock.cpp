// The bitmap stream block on arbitrary bytes, plain (-2) or through zlib (-1,
// chosen by the first byte): what it refuses leaves the bitmap as it was;
// what it accepts reads back from its own output to the same bytes.
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int32_t code = data[0] & 1 ? -1 : -2;
    TRSBitmap b(2, 2, rs24RGB);
    b.AlphaChannel();
    TRSReadOnlyMemoryStream in(data + 1, size - 1);
    bool ok = false;
    try {
        ok = b.LoadRawStored(in, code, int64_t(size - 1));
    } catch (const ERSException&) {
        ok = false;
    }
    if (!ok) {
        // The bitmap is untouched.
        if (b.Width() != 2 || b.PixelFormat() != rs24RGB || !b.ExistingAlphaChannel()) std::abort();
        return 0;
    }
    TRSMemoryStream first;
    b.SaveRawStored(first, -2);
    if (first.Size() != b.RawBlockSize()) std::abort();
    TRSBitmap again;
    first.SetPosition(0);
    if (!again.LoadRawStored(first, -2, first.Size())) std::abort();
    TRSMemoryStream second;
    again.SaveRawStored(second, -2);
    if (second.Data() != first.Data()) std::abort();
    return 0;
}
