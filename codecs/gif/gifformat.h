// The GIF codec's own pieces: a block reader over a stream, the map of a
// file's blocks (header, tables, frames, extensions), the decoding of one
// frame's indices, and the composition state shared by the readers.
#pragma once

#include "core/base/rsdefs.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSProgressRec;
struct TRSCodecRequest;

namespace rsgif {

// Reads a stream through a buffer of its own and knows its position; the
// stream is left at that position when the reader goes.
class TInput {
public:
    explicit TInput(TRSStream& stream);
    ~TInput();
    TInput(const TInput&) = delete;
    TInput& operator=(const TInput&) = delete;

    int64_t Position() const { return FBufStart + FAt; }
    int64_t Size() const { return FSize; }
    int64_t Remaining() const { return FSize > Position() ? FSize - Position() : 0; }
    void Seek(int64_t position);
    // False at the end of the stream.
    bool Byte(uint8_t& value);
    // Exactly count bytes, or false (the position is then at the end).
    bool Read(void* buffer, int64_t count);
    // The sub-blocks from the position to the terminator; false when they run
    // past the end. bytes, when given, receives the data bytes they hold.
    bool SkipSubBlocks(int64_t* bytes = nullptr);
    // The data of the next sub-block: length byte first, 0 at the terminator;
    // false when it is not all there (the part that is, is in data).
    bool SubBlock(std::vector<uint8_t>& data);
    // Up to the next count buffered bytes from the position (at least one
    // unless at the end); the caller consumes them with Advance.
    const uint8_t* Peek(int64_t& count);
    void Advance(int64_t count) { FAt += count; }

private:
    bool Fill();

    TRSStream& FStream;
    int64_t FSize = 0;
    std::vector<uint8_t> FBuf;
    int64_t FBufStart = 0; // stream position of FBuf[0]
    int64_t FBufLen = 0;
    int64_t FAt = 0; // read position inside FBuf
};

// One image descriptor and what belongs to it.
struct TFrame {
    int64_t Start = 0; // where its blocks begin: after the previous frame's data
    int64_t Descriptor = 0; // the ',' byte
    int64_t Data = 0; // the code-size byte
    int64_t End = 0; // after its terminator (the end of the stream when cut short)
    int64_t DataBytes = 0; // code bytes in its sub-blocks
    bool Truncated = false; // the data runs past the end of the stream
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    // Its own table, null for none; frames that repeat the table of the frame
    // before share it.
    std::shared_ptr<const std::vector<TRGB>> Local;
    int32_t LocalBits = 0; // bits of the local table's size (1..8)
    // The graphic-control bytes before it (packed, delay low and high,
    // transparent index); zero without a graphic control extension.
    std::array<uint8_t, 4> Control{};

    int32_t Disposal() const { return (Control[0] >> 2) & 7; }
    bool HasTransparency() const { return (Control[0] & 1) != 0; }
    int32_t TransparentIndex() const { return Control[3]; }
    int32_t Delay() const { return Control[1] | (Control[2] << 8); }
};

// The map of a whole file: no pixel is decoded to make it.
struct TFile {
    std::string Version; // the six characters of the header
    int32_t ScreenWidth = 0, ScreenHeight = 0;
    uint8_t Packed = 0; // of the logical screen descriptor
    uint8_t BackgroundIndex = 0;
    uint8_t Aspect = 0;
    std::vector<TRGB> Global; // empty when the file has none
    int32_t GlobalBits = 0; // size bits + 1 of the global table (also without one)
    int64_t AfterHeader = 0; // position after the global table
    std::vector<TFrame> Frames;
    std::vector<std::string> Comments;
    int32_t LoopCount = -1;
    int64_t Trailer = -1; // the ';' byte, -1 when the stream ends without one
    int64_t Size = 0; // of the stream

    TRGB Background() const { return BackgroundIndex < Global.size() ? Global[BackgroundIndex] : TRGB{}; }
};

// Reads the header and, with frames, maps every block to the end of the
// stream. False (and nothing else read) when the stream does not start with
// "GIF" or the header or global table is cut short.
bool ScanFile(TInput& in, TFile& file, bool frames = true);

// The table a frame's indices refer to as the file holds it, the same padded
// to 256 entries with black, and the bits of its size as the file states it.
const std::vector<TRGB>& StoredTable(const TFile& file, const TFrame& frame);
std::vector<TRGB> FrameTable(const TFile& file, const TFrame& frame);
int32_t FrameBits(const TFile& file, const TFrame& frame);

// The most pixels the code data of a frame can give: 4096 per code.
int64_t MaxDecodablePixels(const TFrame& frame);

enum class TDecodeResult {
    Done, // every row came (a short code stream gives rows of index 0 for the rest)
    Invalid, // a code size outside 2..8, or corrupt codes
    Aborted,
};

// The picture rows of a frame in the order its code data holds them: an
// interlaced frame in four passes, from rows 0, 4, 2 and 1 in steps of 8, 8,
// 4 and 2.
class TRowOrder {
public:
    TRowOrder(int32_t height, bool interlaced) : FHeight(height), FInterlaced(interlaced) { }
    // The picture row of the next row of code data.
    int32_t Next();

private:
    int32_t FHeight;
    bool FInterlaced;
    int32_t FPass = 0, FY = 0;
};

// For each picture row of a frame, its row in the code data.
std::vector<int32_t> StreamRows(int32_t height, bool interlaced);

// Receives a row of a frame's indices (Width bytes) and its picture row.
using TFrameRowSink = std::function<void(int32_t y, const uint8_t* indices)>;

// Decodes the frame's indices, handing each row to onRow as it completes (in
// the order of the code data); only one row is held at a time.
TDecodeResult DecodeFrame(TInput& in, const TFrame& frame, const TFrameRowSink& onRow, TRSProgressRec& progress);

// Fills the GIF parameters that describe frame index of file (size, position,
// graphic control, table, comments, counts).
void DescribeFrame(const TFile& file, int32_t index, TIOParams& params);

// The pixel format a frame reads into on its own: rs1g for a black-and-white
// table, rs8p with native, else rs24RGB.
TRSPixelFormat FrameFormat(const TFile& file, const TFrame& frame, bool native);

// Decodes a frame alone into target (rs1g, rs8p or rs24RGB as the reader
// rules say) and, unless the request ignores alpha, mask (rs8g, 0 for the
// transparent index; left empty when no pixel has it). False when its data
// cannot give it, it is larger than the request allows, or without memory.
bool ReadFrame(
    TInput& in, const TFile& file, const TFrame& frame, TRSCodecRequest& request, TRSBitmap& target, TRSBitmap& mask);

// Makes a non-empty mask the target's alpha plane (the mask is left empty).
void MaskToAlpha(TRSBitmap& target, TRSBitmap& mask);

} // namespace rsgif
