// What the PSD reader and writer share: colour modes, the run-length row
// coder, the blend keys and the placement of a channel's samples in a
// bitmap's pixels.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <vector>

namespace RSPSD {

enum TMode : uint16_t {
    mBitmap = 0,
    mGray = 1,
    mIndexed = 2,
    mRGB = 3,
    mCMYK = 4,
    mMultichannel = 7,
    mDuotone = 8,
    mLab = 9,
};

// Largest sides of a document and of its layers.
constexpr int64_t MaxSidePSD = 30000, MaxSidePSB = 300000;
// Channels a layer may have.
constexpr int32_t MaxLayerChannels = 56;

// Bytes of one row of one channel.
inline int64_t RowBytes(int64_t width, int32_t depth)
{
    return (width * depth + 7) / 8;
}
// The fewest bytes a run-length row of rowBytes can take.
inline int64_t MinPackedRow(int64_t rowBytes)
{
    return rowBytes <= 0 ? 0 : (rowBytes + 127) / 128 * 2;
}

// Decodes one run-length row from [src, end) into out (rowBytes long; what
// the data does not cover stays 0). A byte n below 128 is followed by n + 1
// literal bytes, a byte n of 128 or more by one byte repeated 257 - n times.
void UnpackRow(const uint8_t* src, const uint8_t* end, uint8_t* out, int64_t rowBytes);
// Appends the run-length form of a row: runs of 4 to 128 equal bytes as
// (1 - length, byte), everything else as literals of at most 128 bytes.
void PackRow(const uint8_t* row, int64_t count, std::vector<uint8_t>& out);

// Inflates zlib data into exactly outBytes bytes; false when the data is
// broken or gives fewer bytes (out is then zero-filled past what it gave).
bool InflateExact(const uint8_t* src, int64_t srcBytes, uint8_t* out, int64_t outBytes);
// Undoes the row prediction of ZIP-with-prediction channels in place: byte or
// word differences along each row, and for 32-bit floats byte differences
// over the row's four byte planes.
void UndoPrediction(uint8_t* data, int64_t width, int64_t height, int32_t depth);

// Blend key of a layer operation ("norm" for operations without one) and the
// operation of a key (0 for keys without one).
void KeyOfOperation(uint8_t operation, uint8_t key[4]);
uint8_t OperationOfKey(const uint8_t key[4]);

// How a document of a depth and mode is held: the pixel format (rsNull when
// this reader does not take the combination) and the colour channels.
struct TLayout {
    TRSPixelFormat Format = rsNull;
    int32_t Depth = 8;
    uint16_t Mode = mRGB;
    int32_t ColourChannels = 1;
};
TLayout LayoutOf(int32_t depth, uint16_t mode, int32_t channels);

// One row of w samples of a depth as 8-bit values: 8 bits as they are, 16
// bits their high byte, 32-bit floats trunc(f^(1/2.2) x 255) (clamped).
void SampleRow8(int32_t depth, const uint8_t* row, int32_t w, uint8_t* out);

// Puts row y of channel c (file bytes, RowBytes(width, depth) long) into the
// bitmap: colour channels 0 .. ColourChannels - 1 into the pixels, the
// transparency (-1, or ColourChannels for a merged picture) into the alpha
// plane; any other channel is dropped.
void PlaceRow(const TLayout& l, TRSBitmap& bitmap, int32_t c, int32_t y, const uint8_t* row, bool toAlpha);

// The file bytes of row y of channel c of the bitmap (in the layout's format):
// colour channels, the fourth byte of rs32RGB as channel 3, and -1 the alpha
// plane (the 8-bit value x 257 at 16 bits).
void TakeRow(const TLayout& l, TRSBitmap& bitmap, int32_t c, int32_t y, uint8_t* out);

} // namespace RSPSD
