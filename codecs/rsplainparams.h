// The parameters of a single picture from a file that holds no resolution:
// what the simple formats (TGA, portable maps, WBMP) fill in alike.
#pragma once

#include <cstdint>

class TIOParams;

// Width, Height and their original values, the default resolution of the
// global settings, ImageCount 1, BitsPerSample and SamplesPerPixel.
void RSSetPlainPictureParams(TIOParams& params, int32_t width, int32_t height, int32_t bits, int32_t samples);
