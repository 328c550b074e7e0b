// Colour profiles: a holder of raw ICC profile bytes, the built-in profiles,
// and colour transforms between two profiles (LittleCMS 2).
#pragma once

#include "core/base/rsdefs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TRSStream;

// The raw bytes of one ICC profile. Empty means "no profile".
class TRSICC {
public:
    TRSICC() = default;
    TRSICC(const void* data, int64_t size) { LoadFromBuffer(data, size); }

    bool IsEmpty() const { return FData.empty(); }
    int64_t Size() const { return int64_t(FData.size()); }
    const uint8_t* Data() const { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }

    void Clear() { FData.clear(); }
    void Assign(const TRSICC& source) { FData = source.FData; }
    void LoadFromBuffer(const void* data, int64_t size);
    // Reads size bytes from the stream position.
    void LoadFromStream(TRSStream& stream, int64_t size);
    void SaveToStream(TRSStream& stream) const;
    bool LoadFromFile(const std::string& fileName);

    // True when the bytes form a profile LittleCMS can open.
    bool IsValid() const;
    // The profile's description ("" when absent or invalid).
    std::string Description() const;
    // The profile's data colour space signature (e.g. 'RGB ', 'CMYK', 'GRAY'), 0 when invalid.
    uint32_t ColorSpace() const;

    void AssignSRGBProfile();
    void AssignAdobeRGBProfile();
    void AssignCMYKProfile();

    // The built-in profiles (created once, shared).
    static const TRSICC& BuiltInSRGB();
    static const TRSICC& BuiltInAdobeRGB();
    static const TRSICC& BuiltInCMYK();

    bool operator==(const TRSICC& other) const { return FData == other.FData; }

private:
    std::vector<uint8_t> FData;
};

// Pixel layouts a transform converts between.
enum class TRSICCPixel : uint8_t {
    BGR8, // rs24RGB order
    RGB8,
    BGRA8, // rs32RGB order, the fourth byte is passed through untouched
    RGB16, // native-endian words
    Gray8,
    CMYK8, // ink amounts (0 = no ink)
    CMYK8Inverted, // 255 minus ink amounts, the rsCMYK layout
    CMYK16, // ink amounts
};

// A colour transform between two profiles. Invalid when either profile does
// not open or does not fit the pixel layouts.
class TRSICCTransform {
public:
    TRSICCTransform(
        const TRSICC& input, TRSICCPixel inputPixel, const TRSICC& output, TRSICCPixel outputPixel, int32_t intent = 0);
    ~TRSICCTransform();
    TRSICCTransform(const TRSICCTransform&) = delete;
    TRSICCTransform& operator=(const TRSICCTransform&) = delete;

    bool IsValid() const { return FHandle != nullptr; }
    // Converts count pixels.
    void Apply(const void* source, void* destination, int32_t count) const;

private:
    void* FHandle = nullptr;
};

// The shared sRGB <-> CMYK transforms of the bitmap conversions (16 bits per
// channel, built once on first use). Null when colour management is not to be
// had. Thread-safe.
const TRSICCTransform* RSCMYKFromRGBTransform();
const TRSICCTransform* RSRGBFromCMYKTransform();
