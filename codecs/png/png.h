// PNG files through libpng: the reader (pngread.cpp), the writer
// (pngwrite.cpp), the recogniser and the registration (png.cpp).
#pragma once

#include <cstdint>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads a PNG from the stream position into target and params, and leaves
// the stream right after its IEND chunk. ParamsOnly: the header only (a tRNS
// chunk counts as an alpha sample in SamplesPerPixel). NativePixelFormat:
// 8/16-bit gray and palette files and 16-bit colour keep their format (rs8g,
// rs16g, rs8p, rsRGB48); otherwise rs24RGB, or rs1g for 1-bit gray. Alpha
// and transparency go to the alpha plane (8 bits). The colour profile, EXIF
// and XMP go to params (not applied). A damaged file, an image data stream
// that does not end with its check value, or more pixels than
// Limits.MaxDecodePixels abort; damage after the image data leaves the
// picture loaded.
void PNGRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as PNG, with its alpha plane unless
// IgnoreAlpha; BitsPerSample 16 writes 16-bit samples. Large pictures are
// deflated on up to MaxThreads threads (see codecs/rsdeflate.h); one thread
// writes a single stream. The colour profile, EXIF and XMP of params are
// written; text keys libpng would refuse are repaired or left out and named in
// request.Warnings. A libpng writer that cannot be created raises
// ERSCodecError "Error on creating PNG".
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
