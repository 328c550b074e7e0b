// PNG files through libpng: the reader (pngfilt.cpp) and the writer
// (pngfiltw.cpp).
#pragma once

#include "core/base/rsdefs.h"

#include <cstdint>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSProgressRec;

// Reads a PNG from the stream position into target and params. paramsOnly:
// the header only. Failure (libpng errors included): progress.Abort(); an
// error after the image data was read leaves the picture loaded.
void ReadPNGStream(TRSStream& stream, TRSBitmap& target, TIOParams& params, bool paramsOnly, TRSProgressRec& progress);

// Writes source (left unchanged) as PNG. alphaMask: the transparency to write
// (rs8g, the source's size) or null. Failure: progress.Abort(); a writer that
// cannot be created raises "Error on creating PNG".
void WritePNGStream(
    TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSBitmap* alphaMask, TRSProgressRec& progress);

// True when the 8 bytes begin with the PNG signature (the first 4 compared).
bool IsPNGSignature(const uint8_t* bytes, int32_t count);

// Latin-1 (the text of tEXt and zTXt chunks) <-> UTF-8.
std::string RSLatin1ToUtf8(const std::string& s);
// False when s has characters outside Latin-1 (out is then undefined).
bool RSUtf8ToLatin1(const std::string& s, std::string& out);
