// TGA data from arbitrary bytes: the footer, extension area, image ID, colour
// map and run-length packets must never lead outside the data, the map or
// the picture.
#include "codecs/tga/tga.h"
#include "fuzzcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool mask = size > 0 && (data[size - 1] & 1);
    RunFuzzRound({.Read = TGARead, .Write = TGAWrite, .WithMask = mask}, data, size);
    return 0;
}
