// The filter kernels of the resampler and the substitutes of the platform filters.
#include "core/render/rsresample_internal.h"

using namespace RSResampling;

// ---------------------------------------------------------------------------
// kernels

namespace {

constexpr double kPi = 3.14159265358979323846;

double KTriangle(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}
double KHermite(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}
double KBell(double x)
{
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}
// Does not pass through the samples: the weight is 2/3 at distance 0 and 1/6 at distance 1, so
// even a picture that keeps its size is blurred (1/6 + 2/3 + 1/6 = 1).
double KBSpline(double x)
{
    x = std::fabs(x);
    if (x < 1.0) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
    if (x < 2.0) {
        const double t = 2.0 - x;
        return t * t * t / 6.0;
    }
    return 0.0;
}
double Sinc(double t)
{
    // sin(t) / t would be 0 / 0 here; its limit is 1.
    if (t == 0.0) return 1.0;
    t *= kPi;
    return std::sin(t) / t;
}
double KLanczos3(double x)
{
    if (std::fabs(x) < 3.0) return Sinc(x) * Sinc(x / 3.0);
    return 0.0;
}
double KMitchell(double x)
{
    x = std::fabs(x);
    if (x < 1.0) return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    if (x < 2.0) return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}
double KNearest(double x)
{
    return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
}
double KLinear(double x)
{
    return (x >= -1.0 && x < 1.0) ? 1.0 - std::fabs(x) : 0.0;
}

// Indexed by the filter value; entry 0 is unused.
const TRSResampleKernel kKernels[9] = {
    {nullptr, 0.0},
    {KTriangle, 1.0},
    {KHermite, 1.0},
    {KBell, 1.5},
    {KBSpline, 2.0},
    {KLanczos3, 3.0},
    {KMitchell, 2.0},
    {KNearest, 1.0},
    {KLinear, 1.0},
};

} // namespace

// The result points into the static table and must not be freed. Filters outside the kernel range
// give null, which RSKernelContributors answers with empty lists.
const TRSResampleKernel* RSResampleKernel(TResampleFilter filter)
{
    if (filter >= rfTriangle && filter <= rfLinear) return &kKernels[filter];
    return nullptr;
}

// Filters that need no substitute come back unchanged, so a caller need not test for the platform
// ones first.
TResampleFilter RSPlatformFilterSubstitute(TResampleFilter filter)
{
    switch (filter) {
    case rfWICNearestNeighbor:
        return rfNone;
    case rfWICLinear:
        return rfBilinear;
    case rfWICCubic:
        return rfBicubic;
    case rfWICFant:
        return rfFastLinear;
    case rfWICCubicHQ:
        return rfLanczos3;
    default:
        return filter;
    }
}
