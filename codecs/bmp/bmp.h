// Windows bitmap files (BMP, DIB, RLE) and bare device-independent bitmaps
// without the file header.
#pragma once

#include <cstdint>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads a bitmap from the stream position. DataSize < 1: as long as the file
// header says. IgnoreAlpha (or BMP_HandleTransparency off): 32-bit files give
// no alpha. AlphaMask: receives the alpha of a 32-bit file (rs8g, left empty
// when the file has none); null puts it into the target's alpha plane.
// NoFileHeader (or BMP_NoFileHeader): the data begins at the information header.
void BMPRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as a bitmap file with the version, depth and
// compression chosen by params. With BMP_HandleTransparency on (and
// IgnoreAlpha off) an alpha plane is written as 32-bit alpha; otherwise the
// picture is blended over white.
void BMPWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// The file header's "BM".
bool BMPRecognise(TRSStream& stream);
