// What the bitmap layer needs beside the global settings.
#pragma once

#include "core/base/rssettings.h"

#include <cstdint>

// Total physical memory in bytes, 0 when it cannot be determined.
int64_t RSPhysicalMemory();

// Gray by explicit weights (percent): (wr*R + wg*G + wb*B) div 100, clamped to a byte.
inline uint8_t RSGrayBy(const TRSGrayWeights& w, uint8_t r, uint8_t g, uint8_t b)
{
    int64_t v = (int64_t(w.Red) * r + int64_t(w.Green) * g + int64_t(w.Blue) * b) / 100;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
