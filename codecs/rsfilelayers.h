// Layers of layered files: the record a codec reads a layer into or writes one
// from, and the composition of pictures into one by the blend and opacity
// rules of the display path (RSRenderToBitmap, RSBlendPixel). The view's
// layer merging and the layered codecs share the composition.
#pragma once

#include "core/base/rsdefs.h"
#include "core/pixels/rsbitmap.h"
#include "core/render/rsrender.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One layer of a layered file, in pixels of the document.
struct TRSFileLayer {
    // The pixels; an alpha plane carries the layer's transparency. A mask is
    // 8-bit gray (255 shows the layer, 0 hides it).
    TRSBitmap Bitmap;
    int32_t PosX = 0, PosY = 0;
    double Opacity = 1.0; // 0..1
    uint8_t Operation = rsopNormal; // a TRSRenderOperation
    std::string Name;
    bool Visible = true;
    // Clipped to the document when shown.
    bool Cropped = false;
    // Shown only where the nearest layer before it that is not clipping
    // (its base) shows, over the base's own pixels.
    bool Clipping = false;
    // The mask of the layer directly before it in the list.
    bool IsMask = false;
    // The mask value outside the mask's rectangle.
    uint8_t MaskDefault = 0;
};
using TRSFileLayers = std::vector<TRSFileLayer>;

// A picture laid over another one.
struct TRSComposeSource {
    TRSBitmap* Picture = nullptr; // any pixel format; colour formats other than rs24RGB are converted on a copy
    int32_t X = 0, Y = 0; // its top-left on the destination
    int32_t Transparency = 255; // 0..255, taken as the render path takes its opacity
    double Opacity = 1.0; // factor 0..1
    TRSRenderOperation Operation = rsopNormal;
    bool UseAlpha = true; // the picture's alpha plane counts
    // A mask (any format, read as gray) at (MaskX, MaskY) on the destination;
    // MaskOutside is its value beyond its rectangle; MaskInverted inverts the
    // values inside it.
    TRSBitmap* Mask = nullptr;
    int32_t MaskX = 0, MaskY = 0;
    uint8_t MaskOutside = 0;
    bool MaskInverted = false;
};

// Lays source over destination (rs24RGB; its alpha plane is made when it has
// none). Per pixel the source's weight is the render path's, min(Transparency,
// alpha) x Opacity, scaled by the mask; a blend operation combines the source
// colour with the destination colour where the destination has any, and the
// result is the source over the destination with both alphas (un-premultiplied
// colour). Painting the result over an opaque background gives what painting
// both pictures over it gives. False when the destination is not rs24RGB or a
// copy could not be had.
bool RSComposeOver(TRSBitmap& destination, const TRSComposeSource& source);

// Composes layers one after another onto a picture, as RSMergeFileLayers
// does, holding besides the picture no more than the base of the clipping
// group the layers added last belong to (a reader can drop each layer once
// it is added).
class TRSFileLayerMerger {
public:
    // The picture of width x height (rs24RGB with an alpha plane, background
    // with alpha 0). False when it cannot be had.
    bool Start(int32_t width, int32_t height, TColor background, TRSBitmap& out);
    // Adds a layer that is not a mask, with its mask or null. With own the
    // merger may take the layer's pictures over; otherwise it leaves them as
    // they are. False when out of memory.
    bool Add(TRSFileLayer& layer, TRSFileLayer* mask, bool own);
    // Draws what is still held. False when out of memory.
    bool Finish();

private:
    bool Flush();

    TRSBitmap* FOut = nullptr;
    TRSFileLayer* FBase = nullptr; // the clipping base not yet drawn
    TRSFileLayer* FBaseMask = nullptr;
    TRSFileLayer FOwnBase, FOwnMask;
    bool FOwn = false;
    bool FBased = false; // a layer that is not clipping came
    // The base's picture with its clipping layers drawn on, and its own alpha.
    TRSBitmap FComposed;
    std::unique_ptr<TRSBitmap> FBaseAlpha;
    bool FHasComposed = false;
};

// The visible layers composed in order onto a picture of width x height
// (rs24RGB with an alpha plane, background where nothing covers it, alpha 0);
// a mask applies to the layer before it. Clipping layers are composed onto a
// copy of their base, which keeps the base's alpha and then goes onto the
// picture in the base's place; they go with a hidden base. False when the
// picture cannot be had.
bool RSMergeFileLayers(TRSFileLayers& layers, int32_t width, int32_t height, TColor background, TRSBitmap& out);
