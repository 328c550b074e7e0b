// TIFF files: the reader (tiffread.cpp, with its strips and tiles in
// tiffstrips.cpp and its pixel conversion in tiffpixels.cpp), the writer
// (tiffwrite.cpp), libtiff's coders beneath both (tiffbinding.*), and the
// recognisers of the formats built on TIFF directories (tiff.cpp).
//
// Offsets inside a TIFF count from the stream position at entry: a TIFF after
// a stream header or inside a larger stream reads as the same file alone.
#pragma once

#include <cstdint>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// A classic or big TIFF header whose first directory holds the width and
// height tags (more than 20 bytes).
bool RSIsTIFFStream(TRSStream& stream);
// A little-endian TIFF-style header whose first directory holds the HD Photo tags.
bool RSIsHDPhotoStream(TRSStream& stream);
// A TIFF whose first directory marks it as camera raw (DNG version, a CFA or
// linear-raw photometric, or a small preview beside raw data).
bool RSIsTIFFRawStream(TRSStream& stream);
// The header of a camera raw file of one of the makes that use their own
// signature (Olympus, Panasonic, Fujifilm, Minolta, Canon).
bool RSIsRawHeaderStream(TRSStream& stream);

// Reads page TIFF_ImageIndex (or entry TIFF_SubIndex of its SubIFDs, or only
// tile TIFF_GetTile) from the stream position: the tags into params, the
// pixels into target, the alpha into request.AlphaMask (or the target's own
// plane). Of the request: ParamsOnly, DataSize (the bytes of the file, 0 up to
// the end), NativePixelFormat, IgnoreAlpha, ReadMetadata. FrameCount: the
// pages. Damaged data aborts and keeps the rows decoded.
void TIFFRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (never changed) as a new single-page little-endian TIFF file
// at the stream position, with the options in params.
void TIFFWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);
// Adds source as a page to the little-endian TIFF file the stream holds from
// its position: it becomes page TIFF_ImageIndex (the last page when the
// index is past the end). Returns the pages in the file afterwards, 0 when
// the stream holds no such file or the page could not be written (Aborting).
int32_t TIFFInsertPage(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);
