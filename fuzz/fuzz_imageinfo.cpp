// One image's information as a snapshot holds it, on arbitrary bytes: the
// first byte picks the version (8 or 9) and whether a second store is named;
// the reader must raise or fill the entry, never read past the data.
#include "io/rsmultibitmap.h"
#include "core/stream/rsstream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    TRSMultiBitmap mb;
    mb.SetInMemory(true);
    TRSBitmap small(3, 2, rs24RGB);
    mb.AppendImage(small);
    mb.AppendImage(small);
    TRSVirtualImageList view("ILIST", true);
    view.AddBitmap(small);
    const int32_t version = 8 + (data[0] & 1);
    const bool withView = (data[0] & 2) != 0;
    TRSReadOnlyMemoryStream in(data + 1, size - 1);
    try {
        mb.LoadImageInfo(data[0] & 4 ? 0 : 2, in, version, withView ? &view : nullptr);
        // Whatever was read saves again.
        TRSMemoryStream out;
        mb.SaveImageInfo(0, out, withView ? &view : nullptr);
    } catch (const ERSException&) {
    }
    return 0;
}
