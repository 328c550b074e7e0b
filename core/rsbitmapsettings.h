// The global settings the bitmap layer reads, gathered in one place.
#pragma once

#include <cstdint>
#include <string>

struct TRSBitmapSettings {
    int64_t memoryBitmapLimit = -1;  // -1: automatic (physical memory / 1.1)
    bool allowSegmentedMemory = true;
    bool fileStorageFallback = true;
    std::string tempPath;  // empty: the system temporary folder
    int32_t grayWeightRed = 21, grayWeightGreen = 71, grayWeightBlue = 8;
    bool useCMYKProfiles = true;
};

// The process-wide values (defaults as above).
TRSBitmapSettings& RSBitmapSettings();
// Total physical memory in bytes, 0 when it cannot be determined.
int64_t RSPhysicalMemory();
