// Shared definitions of the library: the exception class, pixel formats,
// colour records and the small helpers every part uses.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Every error the library raises carries a fixed English message.
class ERSException : public std::runtime_error {
public:
    explicit ERSException(const std::string& message) : std::runtime_error(message) { }
};

// Pixel formats; the numeric codes are stored in streams.
enum TRSPixelFormat : uint8_t {
    rsNull = 0,
    rs1g = 1,
    rs8p = 2,
    rs8g = 3,
    rs16g = 4,
    rs24RGB = 5,
    rs32f = 6,
    rsCMYK = 7,
    rsRGB48 = 8,
    rsCIELab = 9,
    rs32RGB = 10,
};

// Three bytes: blue, green, red.
#pragma pack(push, 1)
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const TRGB&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3);

using TRSArrayOfTRGB = std::vector<TRGB>;

// Colours passed as integers use the platform layout: red in the low byte.
using TColor = int32_t;
constexpr TColor clNone = 536870911; // no colour: transparent
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor RSRGBToColor(uint8_t r, uint8_t g, uint8_t b)
{
    return TColor(uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16));
}
constexpr uint8_t RSColorRed(TColor c)
{
    return uint8_t(uint32_t(c) & 0xFF);
}
constexpr uint8_t RSColorGreen(TColor c)
{
    return uint8_t((uint32_t(c) >> 8) & 0xFF);
}
constexpr uint8_t RSColorBlue(TColor c)
{
    return uint8_t((uint32_t(c) >> 16) & 0xFF);
}
constexpr TRGB RSColorToTRGB(TColor c)
{
    return TRGB{RSColorBlue(c), RSColorGreen(c), RSColorRed(c)};
}
constexpr TColor RSTRGBToColor(TRGB c)
{
    return RSRGBToColor(c.r, c.g, c.b);
}

// Integer rectangle and point as the platform has them: Right and Bottom exclusive.
struct TRSRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRSRect&) const = default;
};
struct TRSPoint {
    int32_t X = 0, Y = 0;
    bool operator==(const TRSPoint&) const = default;
};
struct TRSDPoint {
    double X = 0, Y = 0;
    bool operator==(const TRSDPoint&) const = default;
};
