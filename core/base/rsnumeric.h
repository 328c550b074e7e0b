// Numeric conversions that cannot overflow: doubles to integers saturated at
// the target's range, and checked products and sums for sizes read from files.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// Double to an integer type, toward zero, saturated at the type's range; NaN gives 0.
template <class T = int32_t>
constexpr T RSTruncSat(double v)
{
    static_assert(std::is_integral_v<T>);
    if (v != v) return 0;
    constexpr double lo = double(std::numeric_limits<T>::min());
    constexpr double hi = double(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return T(v);
}

// Double to an integer type, rounded half to even (the default rounding mode),
// saturated; NaN gives 0.
template <class T = int32_t>
inline T RSRoundSat(double v)
{
    if (v != v) return 0;
    return RSTruncSat<T>(std::nearbyint(v));
}

// An integer clamped into the range of a narrower integer type.
template <class T, class U>
constexpr T RSClampTo(U v)
{
    static_assert(std::is_integral_v<T> && std::is_integral_v<U>);
    if constexpr (std::is_signed_v<U> && !std::is_signed_v<T>) {
        if (v < 0) return 0;
    }
    using W = std::common_type_t<T, U>;
    if constexpr (std::is_signed_v<U> == std::is_signed_v<T>) {
        if (W(v) < W(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    }
    if (std::make_unsigned_t<W>(v) > std::make_unsigned_t<W>(std::numeric_limits<T>::max()) &&
        !(std::is_signed_v<U> && v < 0))
        return std::numeric_limits<T>::max();
    return T(v);
}

// a * b into out when it fits in int64 and neither is negative; false otherwise.
constexpr bool RSCheckedMul(int64_t a, int64_t b, int64_t& out)
{
    if (a < 0 || b < 0) return false;
    if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) return false;
    out = a * b;
    return true;
}

// a + b into out when it fits in int64 and neither is negative; false otherwise.
constexpr bool RSCheckedAdd(int64_t a, int64_t b, int64_t& out)
{
    if (a < 0 || b < 0) return false;
    if (b > std::numeric_limits<int64_t>::max() - a) return false;
    out = a + b;
    return true;
}

// The byte size of width x height x bytesPerPixel, or -1 when any factor is
// negative or the product does not fit, or exceeds limit (when limit > 0).
constexpr int64_t RSCheckedImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel, int64_t limit = 0)
{
    int64_t wh = 0, all = 0;
    if (!RSCheckedMul(width, height, wh) || !RSCheckedMul(wh, bytesPerPixel, all)) return -1;
    if (limit > 0 && all > limit) return -1;
    return all;
}
