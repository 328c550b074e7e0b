// PNG files through libpng: the reader (pngread.cpp), the writer
// (pngwrite.cpp), the recogniser and the registration (png.cpp).
#pragma once

#include <cstdint>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads a PNG from the stream position into target and params (ParamsOnly:
// the header only; NativePixelFormat: 8/16-bit gray and palette files keep
// their format). libpng errors abort; an error after the image data was read
// leaves the picture loaded.
void PNGRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as PNG, with its alpha plane unless
// IgnoreAlpha. A libpng writer that cannot be created raises ERSCodecError
// "Error on creating PNG".
void PNGWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// The keyword of the iTXt chunk that holds XMP (read into and written from XMP_Info).
extern const char* const RSPngXMPKeyword;

// The signature: the first 4 of 8 bytes are 0x89 "PNG".
bool PNGRecognise(TRSStream& stream);
// The same test on bytes already read.
bool IsPNGSignature(const uint8_t* bytes, int32_t count);

// Latin-1 (the text of tEXt and zTXt chunks) <-> UTF-8.
std::string RSLatin1ToUtf8(const std::string& s);
// False when s has characters outside Latin-1 (out is then undefined).
bool RSUtf8ToLatin1(const std::string& s, std::string& out);
