// The byte layout shared by the TGA reader and writer: header, extension area
// and footer offsets, and the date stamp as a day count.
#pragma once

#include <cstdint>

namespace tga {

constexpr int64_t kHeaderSize = 18;
constexpr int64_t kFooterSize = 26;
constexpr int64_t kExtensionSize = 495;
// The footer: extension offset (32), developer directory offset (32), the
// signature and a zero byte.
constexpr char kSignature[] = "TRUEVISION-XFILE.";
constexpr int64_t kSignatureLength = 17;

// Header fields.
constexpr int kIdLength = 0, kMapType = 1, kImageType = 2, kMapFirst = 3, kMapLength = 5, kMapEntryBits = 7,
              kXOrigin = 8, kYOrigin = 10, kWidth = 12, kHeight = 14, kDepth = 16, kDescriptor = 17;
// Descriptor bits.
constexpr uint8_t kRightToLeft = 0x10, kTopDown = 0x20;

// Extension area fields.
constexpr int kExtSize = 0, kExtAuthor = 2, kExtComments = 43, kExtDate = 367, kExtJobName = 379, kExtJobTime = 420,
              kExtSoftware = 426, kExtVersion = 467, kExtKeyColor = 470, kExtAspect = 474, kExtGamma = 478,
              kExtColorCorrection = 482, kExtStamp = 486, kExtScanLines = 490, kExtAttributes = 494;
// Text fields hold this many bytes and a terminating zero.
constexpr int kExtTextLength = 40;

// A date stamp as the extension area holds it.
struct TStamp {
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// Days since 30 December 1899 (time of day as the fraction) of a stamp; false
// when the stamp is not a real date and time (month 1-12, day within the
// month, year 1-2499, hour < 24, minute and second < 60).
bool StampToDays(const TStamp& stamp, double& days);
// The stamp of a day count, to the nearest second; false outside years 1-2499.
bool DaysToStamp(double days, TStamp& stamp);
// Today (local time) as a day count at midnight.
double Today();

// A 5-bit sample widened to 0..255 (31 is white).
inline uint8_t Widen5(uint32_t v)
{
    return uint8_t((v & 31) * 255 / 31);
}

} // namespace tga
