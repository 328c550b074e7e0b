// Decompression of arbitrary bytes: must raise or return, never overrun.
#include "core/stream/rszstream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the header kind and the read piece size.
    const int windowBits = (data[0] & 1) ? RSZWindowRaw : RSZWindowZlib;
    const int64_t piece = 1 + (data[0] >> 1) * 97;
    TRSReadOnlyMemoryStream src(data + 1, size - 1);
    try {
        TRSZDecompressionStream z(src, windowBits, 1 << 24);
        uint8_t buf[16384];
        for (;;) {
            const int64_t n = z.Read(buf, piece < int64_t(sizeof buf) ? piece : int64_t(sizeof buf));
            if (n <= 0) {
                break;
            }
        }
    } catch (const ERSException&) {
    }
    return 0;
}
