// GIF pictures and animations (GIF87a and GIF89a): the reader and writer of
// the codec table, a frame-by-frame reader and writer for whole animations,
// frame insertion into an existing file, and the frame count.
//
// Reading follows the parameters (TIOParams, GIF group): frame GIF_ImageIndex
// (= ImageIndex) is read. With GIF_RawLoad the frame comes alone, at its own
// size, with its position in GIF_XPos / GIF_YPos. Otherwise frames 0 .. index
// of an animation are composed on the logical screen as their disposal
// methods say, and the picture is the screen as it looks after that frame
// (transparent where nothing was drawn); a file of one frame gives that frame
// as it is. Transparency arrives in the request's AlphaMask (or the target's
// alpha plane); rs1g for black-and-white tables, rs8p with NativePixelFormat,
// otherwise rs24RGB.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// "GIF" in the first three bytes.
bool GIFRecognise(TRSStream& stream);
// The number of image descriptors from the stream position (0 when the
// stream holds no GIF); a frame cut short by the end of the stream counts
// when its code-size byte is there.
int32_t GIFFrameCount(TRSStream& stream);

// The delay of every frame (hundredths of a second, as stored) and the loop
// count (GIF_LoopCount's meaning) from the stream position, which is left as
// found; false when the stream holds no GIF.
bool GIFFrameTimes(TRSStream& stream, std::vector<int32_t>& delays, int32_t& loopCount);

void GIFRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);
// A file of one frame: the picture with the graphic control, position and
// interlacing of params, its palette reduced to 2^BitsPerSample colours (one
// of them kept for the transparent pixels when the source has any).
void GIFWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// Every frame of the stream in one pass, in order: raw frames (as GIF_RawLoad
// reads them) or composed ones (as reading each index in turn gives them).
// onFrame receives the frame (its alpha plane holds the transparency unless
// the request ignores alpha) and its parameters; it may keep copies and
// return false to stop. Returns the frames delivered; -1 when the stream is
// no readable GIF (the request is then aborted).
using TRSGIFFrameSink = std::function<bool(TRSBitmap& frame, TIOParams& params)>;
int32_t GIFReadFrames(
    TRSStream& stream, TIOParams& settings, TRSCodecRequest& request, bool composed, const TRSGIFFrameSink& onFrame);

// Writes an animation frame by frame, each with its own palette (a local
// table when it differs from the first frame's, which becomes the global one),
// position, delay, disposal, transparency and interlacing from its parameters.
// The first frame's parameters also give the logical screen (GIF_ScreenWidth
// and GIF_ScreenHeight, widened to hold every frame), the background colour,
// the loop count (GIF_LoopCount; none is written when it is negative) and the
// comments. Failures abort the request; Add and Finish then return false.
class TRSGIFWriter {
public:
    TRSGIFWriter(TRSStream& stream, TRSCodecRequest& request);
    ~TRSGIFWriter();
    TRSGIFWriter(const TRSGIFWriter&) = delete;
    TRSGIFWriter& operator=(const TRSGIFWriter&) = delete;

    bool Add(TRSBitmap& frame, TIOParams& params);
    // The comments and the trailer; the header's screen size is corrected
    // when a frame reached past it.
    bool Finish();
    int32_t FrameCount() const { return FFrames; }

private:
    struct TState;
    TRSStream& FStream;
    TRSCodecRequest& FRequest;
    TState* FState;
    int32_t FFrames = 0;
};

// Copies the GIF in source to dest with frame (and its parameters, as the
// writer takes them) inserted before frame index, or appended when index is
// at least the frame count. The logical screen grows when the frame reaches
// past it. Returns the frames dest holds; -1 when source is no GIF or a write
// failed (the request is then aborted).
int32_t GIFInsertFrame(
    TRSStream& source, TRSStream& dest, int32_t index, TRSBitmap& frame, TIOParams& params, TRSCodecRequest& request);
