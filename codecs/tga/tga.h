// Truevision TGA files: colour-mapped, true-colour and gray pictures, raw or
// run-length coded, with the version 2 extension area.
#pragma once

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads a TGA picture from the stream position into an rs1g (1-bit files) or
// rs24RGB target. The image-ID field and the extension area (author, date,
// job name, key colour, aspect ratio, gamma) go into the TGA_ parameters.
// Alpha (32-bit pixels and maps, 16-bit gray with alpha) goes to AlphaMask
// when given, else into the target's alpha plane, unless IgnoreAlpha; an
// all-opaque alpha is dropped. DataSize > 0 bounds the file's bytes.
void TGARead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes an rs24RGB or rs1g source (left unchanged) as TGA. SamplesPerPixel 1
// with BitsPerSample 1, 4 or 8 writes 1-bit gray, or 8-bit colour-mapped (16
// or 256 colours) or gray (TGA_GrayLevel) pixels; otherwise 24-bit pixels, or
// 32-bit ones with the source's alpha plane (unless IgnoreAlpha). 8- and
// 24-bit pixels are run-length coded with TGA_Compressed. The extension area
// and the version 2 footer follow the pixels.
void TGAWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// A known image type and depth, a colour-map flag below 2 and non-zero sides.
bool RSIsTGAStream(TRSStream& stream);
