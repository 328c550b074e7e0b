// Windows icons (ICO) and cursors (CUR): the readers (icoread.cpp), the icon
// writer (icowrite.cpp), the recognisers, entry counts and registrations
// (ico.cpp).
#pragma once

#include <cstdint>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads directory entry ICO_ImageIndex of an icon at the stream position
// (ImageCount: the entries; ICO_Sizes / ICO_BitCount: the first 32 of them).
// An entry is a bitmap of 1, 4, 8, 24 or 32 bits with its AND mask, or a PNG
// stream (read by the PNG codec; ICO_PNGCompressed is then set). The target is
// rs1g for black-and-white entries; rs8p for 4 and 8 bits (and coloured 1-bit
// ones) with NativePixelFormat; rs24RGB otherwise, where pixels of palette
// entries that the mask makes transparent get ICO_Background. Unless
// IgnoreAlpha, the transparency goes to AlphaMask (or the target's own plane
// when that is null); an opaque picture has none. A stream that begins with
// "BM" is read as a bitmap file. NoFileHeader (or BMP_NoFileHeader): the
// stream holds one entry's data without a directory. An index outside the
// directory, an entry outside the stream, another depth or a picture above
// Limits.MaxDecodePixels abort.
void ICORead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// The same for cursors: entry CUR_ImageIndex, CUR_Background, and the hot spot
// into CUR_XHotSpot / CUR_YHotSpot (from the directory entry, or from the two
// 16-bit words that begin the stream with NoFileHeader).
void CURRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as an icon with one entry per ICO_Sizes pair
// up to the first width of 0 (sides clamped to 1..256), at the depth of
// ICO_BitCount (0: BitsPerSample x SamplesPerPixel, 1 for an rs1g source; 15:
// 24), as bitmaps with an AND mask from the alpha plane, or as PNG streams
// with ICO_PNGCompressed. Without any size the source is written once at its
// own size, reduced to fit 256 x 256. A depth other than 1, 4, 8, 24 and 32
// aborts before anything is written.
void ICOWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// One entry of an icon written from pictures of its own: the picture (rs24RGB
// or rs1g, with its alpha plane), its depth (1, 4, 8, 24 or 32; 15: 24; an
// rs1g picture is written at 1 bit) and whether it is stored as a PNG stream.
struct TRSIconEntry {
    TRSBitmap* Picture = nullptr;
    int32_t Depth = 32;
    bool PNG = false;
};

// Writes an icon of one entry per picture, in order, each at its own size
// (reduced to fit 256 x 256); the resolution comes from params. No entry, an
// empty picture or another depth aborts before the entries are written.
void ICOWriteEntries(
    TRSStream& stream, const std::vector<TRSIconEntry>& entries, TIOParams& params, TRSCodecRequest& request);

// Directory entry counts of an icon / cursor file; -1 when not one. Each
// entry must have a zero fourth byte, a non-zero size and an image offset
// not inside the directory read so far.
int32_t RSIconCount(TRSStream& stream);
int32_t RSCursorCount(TRSStream& stream);
