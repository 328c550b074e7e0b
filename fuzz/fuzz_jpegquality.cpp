// The JPEG quality estimate from arbitrary bytes: it reads the segments up to
// the first start of scan, never past the data, and leaves the position as found.
#include "codecs/jpeg/jpegquality.h"
#include "core/stream/rsstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRSReadOnlyMemoryStream ms(data, int64_t(size));
    const TRSJpegQuality q = RSJpegEstimateQuality(ms);
    if (ms.Position() != 0) std::abort();
    if (q.Quality != -1 && (q.Quality < 1 || q.Quality > 100)) std::abort();
    return 0;
}
