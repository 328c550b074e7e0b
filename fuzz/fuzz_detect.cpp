// Content detection over arbitrary bytes, from the start and from an offset.
#include "core/stream/rsstream.h"
#include "codecs/jpeg/jpeg.h"
#include "io/rsdetect.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRSReadOnlyMemoryStream s(data, size);
    FindStreamFormat(s);
    if (s.Position() != 0) std::abort();
    if (size > 4) {
        // The remainder keeps start inside the data: a first byte of 23 with size 10 gives 3. A
        // start other than 0 tells a restored position from a plain rewind.
        const int64_t start = data[0] % int64_t(size);
        s.SetPosition(start);
        FindStreamFormat(s);
        if (s.Position() != start) std::abort();
        RSIconCount(s);
        RSCursorCount(s);
        RSJpegScan(s);
    }
    return 0;
}
