// The layer block "RASTRUMLAYERS": a header (magic, block version, picture
// compression code, record count; from version 7000 the union size, the
// description, the background flag and an optional JPEG thumbnail), then one
// record per layer. Records carry their own length and version (6400 and
// later); blocks below 6400 hold image layers in the legacy layout.
//
// A block is read aside into a list of new layers; the caller takes them over
// only when the whole block was read, so a damaged block changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layers/rslayers.h"

class TRSStream;
class TRSBitmap;

constexpr int32_t RSLayerBlockVersion = 11450;
constexpr const char* RSLayerBlockMagic = "RASTRUMLAYERS";

// One direction of a layer record: every field goes through the same calls
// whether it is written or read, so the order is written down once.
class TRSLayerStreamIO {
public:
    virtual ~TRSLayerStreamIO() = default;
    virtual bool Reading() const = 0;
    // Record version (11450 when writing).
    int32_t Version = RSLayerBlockVersion;
    // The picture: code to store it with, whether to leave the pixels out.
    int32_t PictureCode = -1;
    bool OmitPixels = false;
    // Reading: where the record ends, and whether its picture held pixels.
    int64_t RecordEnd = 0;
    bool PixelsRead = false;

    virtual TRSStream& Stream() = 0;
    virtual void I32(int32_t& v) = 0;
    virtual void U8(uint8_t& v) = 0;
    virtual void F64(double& v) = 0;
    virtual void Raw(uint8_t* data, int64_t n) = 0;
    // int32 length and that many bytes.
    virtual void Bytes(std::vector<uint8_t>& v) = 0;
    // int32 count and UTF-16 code units, UTF-8 in memory.
    virtual void WideText(std::string& utf8) = 0;

    void Flag(bool& v);
    template <class T>
    void Byte(T& v)
    {
        uint8_t b = uint8_t(v);
        U8(b);
        v = T(b);
    }
    void Color(TColor& c);
    // Three bytes blue, green, red.
    void Color3(TColor& c);
    void Font(TRSFont& f);
    // Soft shadow and inner glow: offsets as doubles from 10101 on.
    void Shadow(TRSVSoftShadow& s);
    // Point pairs.
    void DPoint(TRSDPoint& p);
    void Extents(std::array<int32_t, 4>& e);
    // Reserved bytes: zeros written, skipped when read.
    void Skip(int n);
};

// What a block says about itself.
struct TRSLayerBlockHeader {
    int32_t Version = RSLayerBlockVersion;
    int32_t Compression = -1;
    int32_t LayerCount = 0;
    // From version 7000 on.
    int32_t Width = 0, Height = 0;
    std::u16string Description;
    bool Background = true;
    bool HasThumbnail = false;
};

// Writing: which layers, and with what.
struct TRSLayerBlockOptions {
    int32_t Compression = -1;
    // The layers that pass the filters, in order; layer 0 only when it is
    // written as the background.
    std::vector<TRSLayer*> Layers;
    bool Background = true;
    // Union of the layer rectangles (right and bottom edges).
    int32_t Width = 0, Height = 0;
    std::u16string Description;
    // A thumbnail to store as JPEG, or null.
    TRSBitmap* Thumbnail = nullptr;
    std::function<void(int32_t percent)> OnProgress;
};

// A block read aside.
struct TRSLayerBlock {
    TRSLayerBlockHeader Header;
    std::vector<std::unique_ptr<TRSLayer>> Layers;
    // Per layer: whether its record held a picture (image layers).
    std::vector<bool> HadPixels;
};

// The picture code an image layer is stored with for a block code (1 and
// 10001 give -1; 9998 and above give JPEG for an opaque picture, code - 10000
// otherwise; 8 and 10008 give -1 when the platform imaging codec serves PNG).
int32_t RSLayerPictureCode(int32_t blockCode, TRSBitmap* picture);
// The block code as written in the header (the PNG rule above).
int32_t RSLayerBlockCode(int32_t blockCode);

void RSWriteLayerBlock(TRSStream& stream, const TRSLayerBlockOptions& options);
// Reads a block at the stream position into block. False, with the position
// restored and block untouched, for another magic or a block version that is
// not positive. Damaged content raises ERSException (the record texts for
// record versions, "RSN File has been corrupted" for impossible counts).
// The new layers get owner; legacy records need one ("Owner not assigned").
bool RSReadLayerBlock(TRSStream& stream, TRSLayerBlock& block, TRSLayerOwner* owner,
    const std::function<void(int32_t percent)>& onProgress = {});
// Whether the stream holds a block at its position: the magic and a positive
// layer count. The position is restored.
bool RSIsLayerBlock(TRSStream& stream);
