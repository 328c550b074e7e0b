// The contract between the load/save dispatch and the format codecs, and the
// table through which a codec makes itself known.
//
// A codec is one folder, codecs/<format>, whose registration function is
// listed in codecs/rscodecs.inc and calls RSRegisterCodec. The definition
// starts a line with "void RSRegister...Codec()": the build finds it there and
// lists it in the registry's table of built codecs.
//
//     void RSRegisterBMPCodec()
//     {
//         RSRegisterCodec(ioBMP, {.Read = BMPRead, .Write = BMPWrite, .Recognise = BMPRecognise});
//     }
//
// The dispatch (TRastrumIO) opens files, handles the 12-byte stream headers,
// fills the request, runs the codec (turning a lack of memory and any library
// error the codec did not handle into a failed operation), copies a returned
// alpha mask into the target's alpha plane, applies the default resolution and
// AutoAdjustDPI, and converts a copy of the source before saving when the
// format needs it. See codecs/README.md.
#pragma once

#include "core/base/rsdefs.h"
#include "codecs/rsprogress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSFileLayer;

// Raised by a codec for a failure its caller must see rather than a failed
// operation: an engine that cannot be had, a writer that cannot be created.
// The dispatch passes it on; other library errors of a codec end as Aborting.
class ERSCodecError : public ERSException {
public:
    explicit ERSCodecError(const std::string& message) : ERSException(message) { }
};

// What a codec may spend on one picture; every request takes them from the
// global settings when it is made.
struct TRSCodecLimits {
    // Bytes the JPEG library may take for its own buffers.
    int64_t JPEGMaxMemory = int64_t(2) << 30;
    // Scans a progressive JPEG file may have.
    int32_t JPEGMaxScans = 1000;
    // Pixels a reader may allocate for one picture (width x height from its header).
    int64_t MaxDecodePixels = int64_t(1) << 30;

    static TRSCodecLimits FromSettings();
};

// State a codec keeps from one read to the next of one I/O object (the GIF
// codec's composed frames); the codec defines what it holds.
class TRSCodecCache {
public:
    virtual ~TRSCodecCache() = default;
};

// Where an I/O object keeps that state; a codec holds the lock while it uses it.
struct TRSCodecCacheSlot {
    std::mutex Lock;
    std::unique_ptr<TRSCodecCache> Cache;
};

// One read or write: the switches, the limits and the progress record. The
// caller fills the inputs; a reader may fill the outputs. Codecs never raise
// for bad data: they call Abort() and return.
struct TRSCodecRequest {
    explicit TRSCodecRequest(TRSProgressRec& progress)
        : Limits(TRSCodecLimits::FromSettings()), FProgress(&progress) { }
    // The same request reporting to another progress record.
    TRSCodecRequest(const TRSCodecRequest& other, TRSProgressRec& progress) : TRSCodecRequest(other)
    {
        FProgress = &progress;
    }

    TRSProgressRec& Progress() const { return *FProgress; }
    bool Aborted() const { return FProgress->Aborted(); }
    void Abort() const { FProgress->Abort(); }

    // ---- reading
    // Read the header into the parameters and leave the target alone.
    bool ParamsOnly = false;
    // Bytes of this picture from the stream position at entry; 0 = up to the
    // end of the stream, or as the file's own header says.
    int64_t DataSize = 0;
    // BMP data begins at the information header.
    bool NoFileHeader = false;
    // Gray, palette and CMYK files keep their own pixel format instead of rs24RGB.
    bool NativePixelFormat = false;
    // Rows to decode, -1 for all (JPEG).
    int32_t MaxRows = -1;
    // A stream of abbreviated JPEG table data read before the picture (the
    // JPEG tables of a TIFF file), or null.
    TRSStream* Tables = nullptr;
    // Embedded colour profile: read it, and convert the pixels with it (JPEG).
    bool ReadColorProfile = true;
    bool ApplyColorProfile = true;
    // CMYK samples are stored inverted (JPEG inside some TIFF files).
    bool InvertCMYK = false;
    // Read EXIF, IPTC, XMP and annotation segments (JPEG).
    bool ReadMetadata = true;
    // YCbCr pictures keep their samples unconverted (JPEG).
    bool KeepYCbCr = false;
    // State kept between the reads of one I/O object: its slot (null: nothing
    // is kept), what may be kept (0 nothing, and a kept state is dropped; 1
    // reuse while the I/O object seeks through the frames; 2 always reuse; 3
    // keep every frame of a file), whether a seek runs, and the file the
    // stream reads ("" for other streams: a state kept for a file is not used).
    TRSCodecCacheSlot* Cache = nullptr;
    uint8_t CacheMode = 0;
    bool Seeking = false;
    std::string SourceName;

    // ---- reading and writing
    // Readers: the file's alpha / transparency is ignored (BMP, GIF, ICO, CUR,
    // TGA). Writers: the source's alpha plane is not written.
    bool IgnoreAlpha = false;
    // The layers of a layered format (PSD), or null. Readers asked for layers
    // (PSD_LoadLayers) append them here; writers write these as the layers.
    std::vector<TRSFileLayer>* Layers = nullptr;

    // ---- outputs of a read
    // In: where a codec that keeps transparency apart from the pixels puts it
    // (rs8g, 0 = transparent, 255 = opaque, or rs1g, 0 = transparent, the size
    // of the picture); the dispatch makes it the target's alpha plane. Null:
    // the codec puts the alpha into the target's own plane.
    TRSBitmap* AlphaMask = nullptr;
    // Frames or pages in the file, when the codec counts them (TIFF pages, GIF
    // frames, icon entries); -1 = not counted.
    int32_t FrameCount = -1;
    // Rows the reader decoded, when it counts them (JPEG); -1 when no picture
    // was found at all.
    int32_t RowsRead = 0;

    // ---- outputs of a read or write
    // What the codec changed or left out so that the operation could succeed
    // (metadata a file format cannot hold as given), one English sentence each.
    std::vector<std::string> Warnings;

    TRSCodecLimits Limits;

private:
    TRSProgressRec* FProgress;
};

// Reader: fills target and params from the stream at its current position.
using TRSCodecReader =
    std::function<void(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)>;
// Writer: writes source (never changed) with the options in params at the
// stream position.
using TRSCodecWriter =
    std::function<void(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)>;
// Content recogniser: whether the stream holds this format, from its
// position; the one place that knows the format's signature. Leaves the
// position as found. A stream error may raise (detection then answers 0).
using TRSCodecRecogniser = std::function<bool(TRSStream& stream)>;
// Number of frames or pages in a stream (FileFrameCount); -1 when unreadable.
using TRSCodecFrameCounter = std::function<int32_t(TRSStream& stream)>;

struct TRSCodecEntry {
    TRSCodecReader Read = {}; // empty: the format cannot be read here
    TRSCodecWriter Write = {}; // empty: the format cannot be written here
    TRSCodecRecogniser Recognise = {}; // empty: detection does not know the format
    TRSCodecFrameCounter FrameCount = {}; // optional; without it a file counts 1 frame
};

// Installs (or replaces) the codec of a file-type id. Called from the codecs'
// registration functions while the registry is built, or later by plug-ins
// before loads run.
void RSRegisterCodec(int32_t fileType, TRSCodecEntry entry);
// The codec of a file-type id, or null when none is built. Builds the registry
// on first use.
const TRSCodecEntry* RSGetCodec(int32_t fileType);
// The recogniser of a file-type id applied to the stream; false when the
// codec has none. The stream position is left as found.
bool RSCodecRecognises(int32_t fileType, TRSStream& stream);
