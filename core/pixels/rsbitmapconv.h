// Row-level pixel conversions of TRSBitmap (used by the container itself and
// by whoever needs a bitmap's rows as colours).
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cfenv>

// Masks floating-point traps for its lifetime and restores the caller's
// floating-point environment afterwards, so that conversions of NaN, infinite
// or huge samples never stop a program that has turned traps on.
class TRSFPExceptionsDisabler {
public:
    TRSFPExceptionsDisabler() { feholdexcept(&FEnv); }
    ~TRSFPExceptionsDisabler() { fesetenv(&FEnv); }
    TRSFPExceptionsDisabler(const TRSFPExceptionsDisabler&) = delete;
    TRSFPExceptionsDisabler& operator=(const TRSFPExceptionsDisabler&) = delete;

private:
    std::fenv_t FEnv;
};

// count pixels of row (an address from bitmap.ScanLine) from column x0 as colours,
// by the rules of TRSBitmap::Pixels.
void RSRowToRGB(const TRSBitmap& bitmap, const uint8_t* row, int32_t x0, int32_t count, TRGB* out);
// Stores count colours into row from column x0, converted to the bitmap's format.
void RSRGBToRow(const TRSBitmap& bitmap, const TRGB* in, uint8_t* row, int32_t x0, int32_t count);
// True when from -> to has a rule of its own (otherwise it goes through rs24RGB).
bool RSIsDirectConversion(TRSPixelFormat from, TRSPixelFormat to, uint8_t blackWhiteMethod);
// Converts the pixels of source into destination (already allocated at the
// same size in the target format). The window of source is reset when used.
void RSConvertBitmapPixels(TRSBitmap& source, TRSBitmap& destination);
// The 1-bit conversion of source into destination by method (0 dither, 1 mean threshold).
void RSConvertToBlackWhite(TRSBitmap& source, TRSBitmap& destination, uint8_t method);
