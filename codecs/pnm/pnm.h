// Portable bitmaps, graymaps and pixmaps: "P1" to "P6", plain (text) and raw
// samples of 1 to 16 bits.
#pragma once

#include <cstdint>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;
class TRSChunkReader;

// Reads a portable map from the stream position. Bitmaps ("P1", "P4") give
// rs1g; graymaps and pixmaps rs24RGB with samples scaled from the maximum
// value to 0..255, or with NativePixelFormat 16-bit files rs16g / rsRGB48
// scaled to 0..65535. The header's comments go into PXM_Comments.
void PXMRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as "P4" (1 bit), "P5" (8 or 16-bit gray) or
// "P6" (8 or 16-bit colour), chosen from BitsPerSample, SamplesPerPixel and
// the source's pixel format; PXM_Comments go into the header.
void PXMWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// The next header token: a run of letters and digits, or a comment ("#" and
// its line, trimmed). Bytes that are neither are skipped; the byte after a
// run is left unread. Empty at the end of the data.
std::string PXMNextToken(TRSChunkReader& reader);

// "P1".."P6" followed by a positive width and height (comments skipped).
bool RSIsPXMStream(TRSStream& stream);
