// Metafile headers (placeable WMF, plain WMF, EMF) from arbitrary bytes: the
// reader never reads past the data, restores the position and reports sizes
// within its bounds.
#include "codecs/metafile/metafile.h"
#include "core/stream/rsstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRSReadOnlyMemoryStream s(data, size);
    TRSMetafile m(s);
    if (s.Position() != 0) std::abort();
    if (m.Valid() && (m.Width() < 0 || m.Height() < 0 || m.Width() > (1 << 21) || m.Height() > (1 << 21))) std::abort();
    if (!m.Valid() && (m.Width() != 0 || m.Height() != 0)) std::abort();
    return 0;
}
