// A layer as merging and layered files take it: its picture at its shown size
// and place in pixels of layer 0, with its mirroring and rotation applied.
#pragma once

#include "core/base/rsresamplefilter.h"

#include <cstdint>

class TRSBitmap;
class TRSLayer;

// The layer's picture as rs24RGB with an alpha plane: an image layer's own
// picture resampled with filter to its shown size, any other kind rendered at
// its shown size; mirrored by Flip and turned by Rotate about its rotation
// centre. x and y receive the place of its top-left. The opacities, the blend
// operation and the effects are not applied. False when there is nothing to show.
bool RSLayerPicture(TRSLayer& layer, TResampleFilter filter, TRSBitmap& out, int32_t& x, int32_t& y);

// A mask layer's values as rs8g (255 shows the masked layer) at its shown
// size and place: an image mask's picture in gray, inverted with MaskInverted;
// other kinds their mask rendering.
bool RSMaskPicture(TRSLayer& mask, TResampleFilter filter, TRSBitmap& out, int32_t& x, int32_t& y);
