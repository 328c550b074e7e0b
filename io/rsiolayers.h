// What the I/O object needs of an attached view that holds layers: taking the
// layers of a layered file (PSD) it loaded, and giving its layers for saving.
// The view's I/O link implements it beside TRSIOView; the I/O object finds it
// there. Tests may implement it too.
#pragma once

#include "codecs/rsfilelayers.h"
#include "io/rastrumio.h"

#include <cstdint>

class TRSBitmap;

class TRSIOLayerView {
public:
    virtual ~TRSIOLayerView() = default;
    virtual int32_t IOLayerCount() = 0;
    // Called on the GUI thread after the file's merged picture went into the
    // current layer. With replace the layers take the place of the view's
    // layers on a canvas of width x height; otherwise they are added on top.
    virtual void TakeFileLayers(TRSFileLayers& layers, bool replace, int32_t width, int32_t height) = 0;
    // Every layer as a file layer at its shown size and place in pixels of
    // layer 0, and their merge on layer 0's canvas without alpha in layer 0's
    // pixel format (rs24RGB when that format cannot hold layers). False when
    // they could not be had.
    virtual bool GiveFileLayers(TRSFileLayers& layers, TRSBitmap& merged) = 0;
};

// The layer side of an attached view, or null.
inline TRSIOLayerView* RSIOLayerViewOf(TRSIOView* view)
{
    return dynamic_cast<TRSIOLayerView*>(view);
}
