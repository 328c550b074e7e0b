// The composition of GIF animations: the logical screen frame after frame,
// and the reads of the codec table that compose, with what the I/O object
// keeps of them between loads.
#pragma once

#include "codecs/gif/gif.h"
#include "codecs/gif/gifformat.h"

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct TRSCodecCacheSlot;

namespace rsgif {

// The logical screen of an animation as its frames are drawn on it.
class TComposer {
public:
    // An empty screen (the background colour, transparent). False when the
    // screen is implausibly large for the file's data, has more pixels than
    // maxPixels (0: no limit), or without memory.
    bool Begin(const TFile& file, bool native, bool transparency, int64_t maxPixels);
    // Disposes of the previous frame as it asked, then decodes frame Drawn()
    // onto the screen where it lies, row by row as its code data gives them.
    TDecodeResult Draw(TInput& in, const TFile& file, TRSProgressRec& progress);
    // Frames drawn so far: the next one to draw.
    int32_t Drawn() const { return FDrawn; }
    bool Native() const { return FNative; }
    bool Transparency() const { return FTransparency; }
    // The screen now, rs24RGB with its alpha plane (with transparency).
    TRSBitmap& Canvas() { return FCanvas; }
    // The screen now in the highest pixel format of the frames drawn: target
    // receives the pixels, mask (when given, else the target's alpha plane)
    // the transparency. False without memory.
    bool Result(const TFile& file, TRSBitmap& target, TRSBitmap* mask);
    // Whether Result hands out the canvas as it is (rs24RGB).
    bool ResultIsCanvas() const { return FHighest == rs24RGB; }

private:
    struct TRect {
        int32_t X = 0, Y = 0, W = 0, H = 0;
    };
    TRect Clip(const TFrame& frame) const;
    void Fill(const TRect& r, TRGB color);
    void Save(const TRect& r);
    void Restore();
    bool ToPalette(const TFile& file, TRSBitmap& target);
    void ToBilevel(TRSBitmap& target);

    TRSBitmap FCanvas;
    bool FNative = false, FTransparency = true;
    int32_t FDrawn = 0;
    TRSPixelFormat FHighest = rs1g;
    bool FGlobalOnly = true; // every frame drawn used the global table
    int32_t FPrevDisposal = 0;
    TRect FPrev;
    // The part of the screen a "restore to previous" frame covered, as it was before.
    TRect FSavedRect;
    bool FHasSaved = false;
    std::vector<uint8_t> FSaved, FSavedAlpha;
};

// One read of the codec table that may compose: the file's map, and what the
// I/O object keeps between loads of the same file (the map, the screen after
// the last frame composed, or every composed frame).
class TComposeRead {
public:
    TComposeRead(TInput& in, TIOParams& params, TRSCodecRequest& request);
    ~TComposeRead();
    TComposeRead(const TComposeRead&) = delete;
    TComposeRead& operator=(const TComposeRead&) = delete;

    // The map of the file; null when the stream holds no GIF.
    const TFile* Map();
    // Frame index of an animation of several frames, composed, into target.
    void Compose(int32_t index, TRSBitmap& target);

private:
    class TCache;
    bool ComposeOnce(int32_t index, TRSBitmap& target, TRSBitmap& mask);
    bool FromAllFrames(int32_t index, TRSBitmap& target, TRSBitmap& mask);

    TInput& FIn;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    std::unique_lock<std::mutex> FLock;
    TRSCodecCacheSlot* FSlot = nullptr;
    TCache* FCache = nullptr; // in the slot, when keeping is allowed
    bool FKeep = false;
    TFile FOwnMap;
    const TFile* FMap = nullptr;
};

// Every frame of an animation composed, handed to onFrame in turn.
int32_t ComposeFrames(
    TInput& in, const TFile& file, TIOParams& settings, TRSCodecRequest& request, const TRSGIFFrameSink& onFrame);

} // namespace rsgif
