// Units and texts of the measuring tools.
#include "view/rsmeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One inch in each unit (pixels are never converted).
double PerInch(TRSUnits u)
{
    switch (u) {
    case rsuInches:
        return 1;
    case rsuKM:
        return 0.0000254;
    case rsuMeters:
        return 0.0254;
    case rsuCentimeters:
        return 2.54;
    case rsuMillimeters:
        return 25.4;
    case rsuMicrons:
        return 25400;
    case rsuNanometers:
        return 25400000;
    case rsuFeet:
        return 1.0 / 12;
    case rsuYards:
        return 1.0 / 36;
    case rsuMiles:
        return 1.0 / 63360;
    default:
        // Pixels and unknown units give 0, which the callers take as "do not convert".
        return 0;
    }
}

// Zero, values below 1 and values that are not finite are replaced by the default of the axis, so
// no caller divides by zero.
double Dpi(double d, bool horizontal)
{
    if (std::isfinite(d) && d >= 1) return d;
    return horizontal ? RSGlobalSettings().DefaultDpiX() : RSGlobalSettings().DefaultDpiY();
}

int Places()
{
    return std::clamp(RSGlobalSettings().MeasureDecimalPlaces(), 0, 9);
}

std::string Format(double v, const char* suffix)
{
    char buf[96];
    // A value that is not finite is shown as 0, and a text too long for the buffer is cut.
    std::snprintf(buf, sizeof buf, "%.*f%s", Places(), std::isfinite(v) ? v : 0.0, suffix);
    return buf;
}

} // namespace

// Scales each axis before taking the distance, since the two resolutions may differ. From (0,0) to
// (300,400) at 100 dpi gives 3 and 4 inches, so 5; in pixels it is 500. The closing segment is
// added only from three points on, as with two it would count the same segment twice. Fewer than
// two points give 0.
double RSMeasureLength(const std::vector<TRSDPoint>& points, TRSUnits units, double dpiX, double dpiY, bool closed)
{
    const double f = PerInch(units);
    // each axis in the unit (or in pixels)
    const double sx = f > 0 ? f / Dpi(dpiX, true) : 1, sy = f > 0 ? f / Dpi(dpiY, false) : 1;
    double sum = 0;
    const size_t n = points.size();
    for (size_t k = 1; k < n + (closed && n > 2 ? 1 : 0); ++k) {
        const TRSDPoint a = points[k - 1], b = points[k % n];
        sum += std::hypot((b.X - a.X) * sx, (b.Y - a.Y) * sy);
    }
    return sum;
}

double RSMeasureArea(double pixels, TRSUnits units, double dpiX, double dpiY)
{
    const double f = PerInch(units);
    if (f <= 0) return pixels;
    // The factor applies once for each axis: 10000 pixels at 100 dpi are 1 square inch, or 6.4516
    // square centimeters.
    return pixels * f / Dpi(dpiX, true) * f / Dpi(dpiY, false);
}

std::string RSMeasureText(double value, TRSUnits units, bool area)
{
    std::string suffix = " " + RSGlobalSettings().UnitName(units);
    if (area) suffix += "\xC2\xB2";
    return Format(value, suffix.c_str());
}

std::string RSAngleText(double degrees)
{
    return Format(degrees, "\xC2\xB0");
}
