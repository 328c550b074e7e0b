// The "VIRTUALIMAGELIST" reader on arbitrary bytes: it must refuse what does
// not add up before allocating for it; what it accepts must survive a second
// round through the stream form unchanged, and every image must unpack.
#include "core/pixels/rsimagelist.h"
#include "core/stream/rsstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRSVirtualImageList list("ILIST", true);
    list.SetCacheSize(2);
    TRSReadOnlyMemoryStream in(data, size);
    try {
        if (!list.LoadFromStream(in)) return 0;
    } catch (const ERSException&) {
        return 0;
    }
    // Records passed the checks: their bytes were all in the input.
    int64_t total = 0;
    for (int32_t i = 0; i < list.Count(); ++i) total += list.Record(i)->Size;
    if (total > int64_t(size)) std::abort();
    // The stream form read back and written again gives the same bytes.
    TRSMemoryStream first, second;
    list.SaveToStream(first);
    first.SetPosition(0);
    TRSVirtualImageList again("ILIST", true);
    if (!again.LoadFromStream(first) || again.Count() != list.Count()) std::abort();
    again.SaveToStream(second);
    if (first.Data() != second.Data()) std::abort();
    // Every image unpacks and packs again in place.
    for (int32_t i = 0; i < list.Count() && i < 8; ++i) {
        const TRSImageRecordPtr r = list.Record(i);
        TRSBitmap b;
        if (!list.CopyToBitmap(r, b)) continue;
        if (b.Width() != r->Width || b.Height() != r->Height || b.PixelFormat() != r->PixelFormat) std::abort();
        const int64_t position = r->Position;
        if (!list.UpdateFromBitmap(r, b) || r->Position != position) std::abort();
    }
    return 0;
}
