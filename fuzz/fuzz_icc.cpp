// Colour profiles from outside bytes (embedded in TIFF, JPEG, PNG, PSD files).
#include "core/pixels/rsicc.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRSICC p(data, int64_t(size));
    if (!p.IsValid()) return 0;
    (void)p.Description();
    (void)p.ColorSpace();
    TRSICCTransform t(p, TRSICCPixel::RGB8, TRSICC::BuiltInSRGB(), TRSICCPixel::RGB8);
    if (t.IsValid()) {
        // Four RGB8 pixels at three bytes each fill the 12 input bytes, and the output takes as
        // many because both sides are RGB8.
        uint8_t in[12] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 12, 200, 99}, out[12];
        t.Apply(in, out, 4);
    }
    TRSICCTransform c(p, TRSICCPixel::CMYK8, TRSICC::BuiltInSRGB(), TRSICCPixel::BGR8);
    if (c.IsValid()) {
        // Two pixels: CMYK8 takes four bytes each, 8 in all, while BGR8 gives three each, hence 6
        // bytes out.
        uint8_t in[8] = {0, 0, 0, 0, 255, 128, 3, 90}, out[6];
        c.Apply(in, out, 2);
    }
    return 0;
}
