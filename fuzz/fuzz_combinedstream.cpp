// The combined image + objects stream on arbitrary bytes: the offset word,
// the layer block and the object block, read whole before the view changes.
#include "fuzzvect.h"

#include "core/base/rsbytes.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunVectRound(
        data, size, [](TRastrumVect& v, TRSStream& s) { return v.LoadFromStreamAll(s); },
        [](TRastrumVect& v, TRSStream& s) { v.SaveToStreamAll(s, -1); },
        [](const std::vector<uint8_t>& d) {
            // The object block, where the offset word points.
            const size_t at = d.size() >= 4 ? RSGetLE32(d.data()) : 0;
            if (at < 4 || at + 4 > d.size() || std::memcmp(d.data() + at, "RSV", 3) != 0) std::abort();
            return std::vector<uint8_t>(d.begin() + ptrdiff_t(at), d.end());
        });
    return 0;
}
