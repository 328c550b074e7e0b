// Photoshop documents (PSD) and large documents (PSB): the merged picture,
// the layers, the image resources.
#pragma once

#include <cstdint>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// "8BPS", version 1 or 2, 1..24 channels, a depth of 1..16 or 32, mode 0..9.
bool RSIsPSDStream(TRSStream& stream);

// The blend key of a layer operation without its trailing blanks ("mul",
// "norm" for operations without a key of their own).
std::string PSDBlendKey(uint8_t operation);

// Reads the document at the stream position into target: the merged picture
// (rs24RGB unless NativePixelFormat), or the merge of the layers when the file
// has no real merged picture, or with PSD_Text the layer of that name, or with
// GetThumbnail the thumbnail resource. With PSD_LoadLayers and
// request.Layers the layers (masks as IsMask layers after their layer) are
// appended to request.Layers as well.
void PSDRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source as the merged picture and request.Layers (or, when there are
// none, source itself) as the layers, as a PSB with PSD_LargeDocument.
// source and the layers are left unchanged.
void PSDWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);
