// Image layers: a picture of their own (owned unless handed over), its size
// as the default layer size, the resample filter and the magnifier.
#include "layers/rslayerimpl.h"

#include "core/pixels/rsbitmap.h"

// The layer starts with an empty picture instead of a null pointer, and it owns that picture.
TRSImageLayer::TRSImageLayer(TRSLayerOwner* owner) : TRSLayer(rslkImage, owner)
{
    FBitmap = new TRSBitmap();
    FOwnsBitmap = true;
}

TRSImageLayer::TRSImageLayer(TRSLayerOwner* owner, TRSBitmap* bitmap, bool takeOwnership) : TRSLayer(rslkImage, owner)
{
    // A null bitmap is replaced by an empty one, which the layer owns whatever takeOwnership says,
    // as nobody else could free it.
    FBitmap = bitmap ? bitmap : new TRSBitmap();
    FOwnsBitmap = bitmap ? takeOwnership : true;
    // Both sides must be positive: a height of 0 would divide by zero. An empty picture leaves the
    // ratio untouched.
    if (FBitmap->Width() > 0 && FBitmap->Height() > 0)
        FPreferredAspectRatio = double(FBitmap->Width()) / FBitmap->Height();
}

TRSImageLayer::~TRSImageLayer()
{
    if (FOwnsBitmap) delete FBitmap;
}

void TRSImageLayer::SetBitmap(std::unique_ptr<TRSBitmap> bitmap)
{
    // Null means "no picture" and becomes an empty bitmap, so the code below can use FBitmap
    // unchecked.
    if (!bitmap) bitmap = std::make_unique<TRSBitmap>();
    // A picture the layer merely borrowed is left to its owner; the new one always belongs to the
    // layer.
    if (FOwnsBitmap) delete FBitmap;
    FBitmap = bitmap.release();
    FOwnsBitmap = true;
    if (FBitmap->Width() > 0 && FBitmap->Height() > 0)
        FPreferredAspectRatio = double(FBitmap->Width()) / FBitmap->Height();
    Changed();
}

double TRSImageLayer::Width() const
{
    // A stored width of 0 stands for "as wide as the picture", so such a layer follows each bitmap
    // it is given.
    return FWidth == 0 && FBitmap ? FBitmap->Width() : FWidth;
}
double TRSImageLayer::Height() const
{
    return FHeight == 0 && FBitmap ? FBitmap->Height() : FHeight;
}

RS_LAYER_SETTER(TRSImageLayer, TResampleFilter, ImageResampleFilter)
RS_LAYER_SETTER(TRSImageLayer, bool, ImageUseResampleFilter)
RS_LAYER_SETTER(TRSImageLayer, TRSLayerMagnifier, Magnifier)

void TRSImageLayer::RestoreSize()
{
    if (!FBitmap) return;
    // Returning here avoids a change notification when nothing would change.
    if (FWidth == FBitmap->Width() && FHeight == FBitmap->Height()) return;
    // The size is stored explicitly, so after this a non-empty picture's size stays even if a
    // bitmap of another size is set.
    FWidth = FBitmap->Width();
    FHeight = FBitmap->Height();
    Changed();
}
