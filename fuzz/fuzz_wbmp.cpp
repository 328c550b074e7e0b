// WBMP data from arbitrary bytes: the multi-byte header integers and the
// rows must never lead outside the data or the picture; large pictures are
// scaled down when written again.
#include "codecs/wbmp/wbmp.h"
#include "fuzzcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunFuzzRound({.Read = WBMPRead, .Write = WBMPWrite, .MaxHeaderPixels = int64_t(1) << 22}, data, size);
    return 0;
}
