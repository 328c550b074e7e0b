// Measuring on the view: lengths, paths and areas given in bitmap pixels
// turned into the units of a measuring layer, and the texts the measuring
// tools show ("12.70 mm", "161.29 mm²", "45.0°").
//
// Pixels become inches through the picture's resolution of each axis (dots
// per inch; a resolution below 1 counts as the global default), inches the
// other units by their fixed factors. rsuPixels keeps pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/rsdefs.h"
#include "core/base/rssettings.h"

// The length of the path through the points (closed: back to the first).
double RSMeasureLength(
    const std::vector<TRSDPoint>& points, TRSUnits units, double dpiX, double dpiY, bool closed = false);
// An area of pixels in square units.
double RSMeasureArea(double pixels, TRSUnits units, double dpiX, double dpiY);
// The value with the global number of decimal places and the unit's name;
// areas add "²" to it.
std::string RSMeasureText(double value, TRSUnits units, bool area);
// An angle in degrees with the global number of decimal places and "°".
std::string RSAngleText(double degrees);
