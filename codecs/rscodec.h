// The contract between the load/save dispatch and the format codecs, and the
// table through which a codec makes itself known.
//
// A codec file defines a registration function listed in io/rscodecs.inc and
// calls RSRegisterCodec from it. The definition starts a line with
// "void RSRegister...Codec()": the build finds it there and lists it in the
// registry's table of built codecs.
//
//     void RSRegisterBMPCodec()
//     {
//         RSRegisterCodec(ioBMP, {.Read = BMPReadContract, .Write = BMPWriteContract});
//     }
//
// The dispatch (TRastrumIO) opens files, handles the 12-byte stream headers,
// decodes into a scratch bitmap, copies a returned alpha mask into the
// target's alpha plane, applies the default resolution and AutoAdjustDPI, and
// converts a copy of the source before saving when the format needs it.
#pragma once

#include "codecs/rsprogress.h"

#include <cstdint>
#include <functional>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;

// Format-specific switches of a read. The dispatch fills the inputs; a codec
// reads the ones that concern it and may fill the outputs.
struct TRSCodecReadSwitches {
    // Bytes of this picture counted from the stream position at entry;
    // 0 = up to the end of the stream, or as the file's own header says.
    int64_t DataSize = 0;
    // Ignore the file's alpha / transparency (BMP, GIF, ICO, CUR, TGA).
    bool IgnoreAlpha = false;
    // BMP data begins at the information header.
    bool NoFileHeader = false;
    // Out: a separate transparency mask (rs8g, 0 = transparent, 255 = opaque,
    // or rs1g, 0 = transparent) the size of the picture. Set by codecs that keep
    // transparency apart from the pixels; the dispatch makes it the target's
    // alpha plane. Null when the caller does not want one.
    TRSBitmap* AlphaMask = nullptr;
    // Out: frames or pages in the file, when the codec counts them (TIFF pages,
    // GIF frames, icon entries); -1 = not counted.
    int32_t FrameCount = -1;
};

// Reader: fills target and params from the stream at its current position.
// paramsOnly: read the header into params, leave target alone. Never raises
// for bad data: calls progress.Abort() and returns.
using TRSCodecReader = std::function<void(TRSStream& stream, TRSBitmap& target, TIOParams& params,
    TRSProgressRec& progress, bool paramsOnly, TRSCodecReadSwitches& switches)>;
// Writer: writes source (never changed) with the options in params at the
// stream position. Failure: progress.Abort().
using TRSCodecWriter =
    std::function<void(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSProgressRec& progress)>;
// Content recogniser for formats whose detection belongs to the codec (the
// layer block, the object streams). Must leave the stream position as found.
using TRSCodecRecogniser = std::function<bool(TRSStream& stream)>;
// Number of frames or pages in a stream (FileFrameCount); -1 when unreadable.
using TRSCodecFrameCounter = std::function<int32_t(TRSStream& stream)>;

struct TRSCodecEntry {
    TRSCodecReader Read = {}; // empty: the format cannot be read here
    TRSCodecWriter Write = {}; // empty: the format cannot be written here
    TRSCodecRecogniser Recognise = {}; // optional, see above
    TRSCodecFrameCounter FrameCount = {}; // optional; without it a file counts 1 frame
};

// Installs (or replaces) the codec of a file-type id. Called from the codecs'
// registration functions while the registry is built, or later by plug-ins
// before loads run.
void RSRegisterCodec(int32_t fileType, TRSCodecEntry entry);
// The codec of a file-type id, or null when none is built. Builds the registry
// on first use.
const TRSCodecEntry* RSGetCodec(int32_t fileType);
