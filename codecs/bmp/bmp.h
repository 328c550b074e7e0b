// Windows bitmap files (BMP, DIB, RLE) and bare device-independent bitmaps
// without the file header.
#pragma once

#include <cstdint>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSProgressRec;

// Reads a bitmap from the stream position.
// dataSize: bytes of the picture from the position (< 1: from the file header).
// ignoreAlpha: 32-bit files give no alpha. alphaMask: receives the alpha of a
// 32-bit file (rs8g, empty when the file has none); null puts it into the
// target's alpha plane. noFileHeader: the data begins at the information header.
// paramsOnly: fills params only. Failure: progress.Abort(), nothing is raised.
void BMPReadStream(TRSStream& stream, TRSBitmap& target, int64_t dataSize, bool ignoreAlpha, TRSBitmap* alphaMask,
    bool noFileHeader, bool paramsOnly, TRSProgressRec& progress, TIOParams& params);

// Writes source (left unchanged) as a bitmap file with the version, depth and
// compression chosen by params. handleTransparency: an alpha plane is written
// as 32-bit alpha, otherwise the picture is blended over white.
void BMPWriteStream(
    TRSStream& stream, TRSBitmap& source, TIOParams& params, bool handleTransparency, TRSProgressRec& progress);
