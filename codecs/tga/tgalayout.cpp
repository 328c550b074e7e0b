// Date stamps of the TGA extension area as day counts.
#include "codecs/tga/tgalayout.h"

#include <cmath>
#include <ctime>

namespace tga {

namespace {

// Days from 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // January and February count as months of the previous year, which puts the leap day at the
    // very end of the counting year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Months run from March (0) to February (11), and (153 * month + 2) / 5 is the number of days
    // before one: April gives 155 / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days; 719468 is the distance from 1 March of year 0 to 1 January 1970.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d)
{
    z += 719468;
    // Subtracting 146096 first makes the truncating division round down for negative day numbers.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int32_t(doy - (153 * mp + 2) / 5 + 1);
    m = int32_t(mp < 10 ? mp + 3 : mp - 9);
    y = int32_t(yoe + era * 400 + (m <= 2));
}

// This is -25569, the day number counted from 1970.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);

int32_t DaysInMonth(int32_t y, int32_t m)
{
    static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

} // namespace

bool StampToDays(const TStamp& s, double& days)
{
    // The month is tested before the day, because DaysInMonth() uses it as a table index.
    if (s.Month < 1 || s.Month > 12 || s.Year < 1 || s.Year > 2499 || s.Day < 1 ||
        s.Day > DaysInMonth(s.Year, s.Month) || s.Hour < 0 || s.Hour >= 24 || s.Minute < 0 || s.Minute >= 60 ||
        s.Second < 0 || s.Second >= 60)
        return false;
    const double date = double(DaysFromCivil(s.Year, s.Month, s.Day) - kEpoch);
    const double time = (s.Hour * 3600.0 + s.Minute * 60.0 + s.Second) / 86400.0;
    // Before the epoch the fraction still counts forward from midnight.
    days = date < 0 ? date - time : date + time;
    return true;
}

bool DaysToStamp(double days, TStamp& s)
{
    // The bound keeps the conversion to integers in range and still covers years 1 to 2499.
    if (!std::isfinite(days) || std::fabs(days) > 1e6) return false;
    double whole = std::trunc(days);
    // The fraction counts forward from midnight on both sides of the epoch: -1.25 is day -1 at
    // 06:00.
    int64_t seconds = int64_t(std::nearbyint(std::fabs(days - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += days < 0 ? -1 : 1;
    }
    CivilFromDays(int64_t(whole) + kEpoch, s.Year, s.Month, s.Day);
    if (s.Year < 1 || s.Year > 2499) return false;
    s.Hour = int32_t(seconds / 3600);
    s.Minute = int32_t(seconds / 60 % 60);
    s.Second = int32_t(seconds % 60);
    return true;
}

double Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return double(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - kEpoch);
}

} // namespace tga
