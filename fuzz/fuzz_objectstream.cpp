// The object block on arbitrary bytes: every version, slot pictures as PNG
// and BMP files with alpha rows, records of every kind with nested records
// and extension data.
#include "fuzzvect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunVectRound(
        data, size, [](TRastrumVect& v, TRSStream& s) { return v.LoadObjectsFromStream(s, false); },
        [](TRastrumVect& v, TRSStream& s) { v.SaveObjectsToStream(s, RSVAll); },
        [](const std::vector<uint8_t>& d) { return d; });
    return 0;
}
