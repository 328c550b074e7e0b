// Portable maps from arbitrary bytes: header tokens and comments, maximum
// values and plain or raw samples must never lead outside the data or the
// picture.
#include "codecs/pnm/pnm.h"
#include "fuzzcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool native = size > 0 && (data[size - 1] & 1);
    RunFuzzRound({.Read = PXMRead, .Write = PXMWrite, .Native = native}, data, size);
    return 0;
}
