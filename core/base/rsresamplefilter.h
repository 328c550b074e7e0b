// Resampling filters. One byte; the values are stored in settings and streams.
#pragma once

#include <cstdint>

enum TResampleFilter : uint8_t {
    rfNone = 0, // nearest neighbour stretch
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9, // dedicated two-pass linear / box
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12, // 1-bit projection, black wins
    rfProjectWB = 13, // 1-bit projection, white wins
    rfWICNearestNeighbor = 14, // platform imaging scaler
    rfWICLinear = 15,
    rfWICCubic = 16,
    rfWICFant = 17,
    rfWICCubicHQ = 18,
};

constexpr int RSResampleFilterCount = 19;

constexpr bool RSIsValidResampleFilter(int value)
{
    return value >= 0 && value < RSResampleFilterCount;
}
