// TRastrumView: merging layers into one image layer, and the layers of
// layered files (PSD) handed over by the I/O object.
#include "view/rastrumview.h"

#include "codecs/rsfilelayers.h"
#include "layers/rslayermerge.h"

#include <algorithm>
#include <cmath>

namespace {

// A layer's picture and its place, as the merge takes it.
struct TPlaced {
    TRSBitmap Picture;
    int32_t X = 0, Y = 0;
    // Stays false when no picture could be made, and for a mask that does not exist. ComposeOnto
    // then skips the layer or paints it unmasked, and RectOf falls back on the layer's box.
    bool Ok = false;
};

void PlaceLayer(TRSLayer& l, TResampleFilter filter, TPlaced& p)
{
    p.Ok = RSLayerPicture(l, filter, p.Picture, p.X, p.Y);
}

void PlaceMask(TRSLayer* m, TResampleFilter filter, TPlaced& p)
{
    p.Ok = m && RSMaskPicture(*m, filter, p.Picture, p.X, p.Y);
}

TRSRenderOperation OperationOf(const TRSLayer& l)
{
    // An operation number at or above RSRenderOperationCount is painted as rsopNormal instead of
    // being cast to an enumerator that does not exist.
    return l.Operation() < RSRenderOperationCount ? TRSRenderOperation(l.Operation()) : rsopNormal;
}

// Lays a placed layer (through its mask) over the canvas whose top-left is
// (ox, oy) in pixels of layer 0, as the view paints it.
void ComposeOnto(TRSBitmap& canvas, int32_t ox, int32_t oy, const TRSLayer& l, TPlaced& pic, TPlaced* mask)
{
    if (!l.Visible() || !pic.Ok) return;
    TRSComposeSource s;
    s.Picture = &pic.Picture;
    // Positions count from layer 0, the canvas from its own corner: a picture at X 30 on a canvas
    // that starts at -20 lands in column 50. The mask below is shifted the same way, so both stay
    // aligned.
    s.X = pic.X - ox;
    s.Y = pic.Y - oy;
    s.Transparency = l.Transparency();
    s.Opacity = l.Opacity();
    s.Operation = OperationOf(l);
    if (mask && mask->Ok) {
        s.Mask = &mask->Picture;
        s.MaskX = mask->X - ox;
        s.MaskY = mask->Y - oy;
    }
    if (!RSComposeOver(canvas, s)) throw ERSException("Out of memory");
}

// The rectangle of a placed layer, or of the layer's own box when it has no picture.
TRSRect RectOf(const TRSLayer& l, const TPlaced& p)
{
    // Right and Bottom are exclusive: X 10 with a width of 5 gives 10 to 15, so Right - Left is
    // the width in ComposeLayers.
    if (p.Ok) return TRSRect{p.X, p.Y, p.X + p.Picture.Width(), p.Y + p.Picture.Height()};
    return TRSRect{l.PosXInt(), l.PosYInt(), l.PosXInt() + l.WidthInt(), l.PosYInt() + l.HeightInt()};
}

// The view hides a layer beyond its mask's rectangle; a file mask whose value
// there is not 0 is widened over its layer's rectangle with that value.
void WidenMask(TRSFileLayer& mask, const TRSFileLayer& layer)
{
    if (mask.MaskDefault == 0 || mask.Bitmap.IsEmpty()) return;
    const int64_t mw = mask.Bitmap.Width(), mh = mask.Bitmap.Height();
    // The union is taken in 64 bits because a position plus a size may pass the int32_t range. A
    // mask at 10, 20 wide, over a layer at 0, 50 wide, gives l = 0 and r = 50; the old mask then
    // goes to column 10.
    const int64_t l = std::min<int64_t>(mask.PosX, layer.PosX), t = std::min<int64_t>(mask.PosY, layer.PosY);
    const int64_t r = std::max<int64_t>(mask.PosX + mw, int64_t(layer.PosX) + layer.Bitmap.Width());
    const int64_t b = std::max<int64_t>(mask.PosY + mh, int64_t(layer.PosY) + layer.Bitmap.Height());
    // A mask that already covers its layer needs no copy.
    if (l == mask.PosX && t == mask.PosY && r - l == mw && b - t == mh) return;
    TRSBitmap wide;
    if (r - l > INT32_MAX || b - t > INT32_MAX || !wide.Allocate(int32_t(r - l), int32_t(b - t), rs8g))
        throw ERSException("Out of memory");
    // The fill has to precede the copy, which puts the old values back over it; the other way
    // round the mask would be wiped.
    wide.Fill(mask.MaskDefault);
    TRSBitmap::CopyRect(
        mask.Bitmap, wide, 0, 0, int32_t(mw), int32_t(mh), int32_t(mask.PosX - l), int32_t(mask.PosY - t));
    mask.Bitmap = std::move(wide);
    mask.PosX = int32_t(l);
    mask.PosY = int32_t(t);
}

// Lowers the view's layout lock when it goes.
struct TUpdateLock {
    // The destructor also runs when an ERSException leaves the scope, so a failed merge or file
    // load does not keep the view locked.
    explicit TUpdateLock(TRastrumView& v) : V(v) { V.LockUpdate(); }
    ~TUpdateLock() { V.UnlockUpdate(); }
    TRastrumView& V;
};

} // namespace

// The picture of upper (through mask) over lower's, or lower's alone through
// mask when upper is null. It covers both rectangles, or only lower's when
// lower is layer 0 and upper is cropped; where neither has pixels it holds
// the background with alpha 0.
std::unique_ptr<TRSImageLayer> TRastrumView::ComposeLayers(
    int32_t lowerIndex, TRSLayer& lower, TRSLayer* upper, TRSLayer* mask)
{
    const TResampleFilter filter = FLayerResampleFilter;
    TPlaced low, up, m;
    PlaceLayer(lower, filter, low);
    if (upper) PlaceLayer(*upper, filter, up);
    PlaceMask(mask, filter, m);
    TRSRect r = RectOf(lower, low);
    // A cropped layer merged into layer 0 leaves the rectangle as it is, so the image keeps its
    // size and what hangs over the edge is lost. Otherwise the result grows to the union: 0..100
    // and 80..150 give 0..150.
    if (upper && !(lowerIndex == 0 && upper->Cropped())) {
        const TRSRect u = RectOf(*upper, up);
        r = TRSRect{
            std::min(r.Left, u.Left), std::min(r.Top, u.Top), std::max(r.Right, u.Right), std::max(r.Bottom, u.Bottom)};
    }
    auto merged = std::make_unique<TRSImageLayer>(this);
    TRSBitmap& canvas = *merged->Bitmap();
    // An empty rectangle still gets a canvas of 1 by 1, so the merged layer has a bitmap to hold.
    if (!canvas.AllocateAndFill(std::max(1, r.Right - r.Left), std::max(1, r.Bottom - r.Top), Background(), 0))
        throw ERSException("Out of memory");
    // The mask belongs to the upper layer when there is one, and lower is then painted unmasked;
    // without an upper layer the mask is applied to lower itself.
    ComposeOnto(canvas, r.Left, r.Top, lower, low, upper ? nullptr : &m);
    if (upper) ComposeOnto(canvas, r.Left, r.Top, *upper, up, &m);
    // Opacity, transparency and operation are already painted into the canvas. Copying them from
    // lower as well would apply them a second time, so just the place and the handling flags are
    // set.
    merged->BeginUpdate();
    merged->SetPosX(r.Left);
    merged->SetPosY(r.Top);
    merged->SetLocked(lower.Locked());
    merged->SetVisibleBox(lower.VisibleBox());
    merged->SetSelectable(lower.Selectable());
    merged->EndUpdate();
    return merged;
}

int32_t TRastrumView::ReplaceMerged(
    std::unique_ptr<TRSImageLayer> merged, TRSLayer* lower, TRSLayer* upper, TRSLayer* mask)
{
    // The plain pointer is kept because merged is empty once it has moved into the list, and the
    // new layer has to be found again below.
    TRSLayer* n = merged.get();
    for (auto& l : FLayers)
        if (l.get() == lower) {
            // FSelectedSeen is keyed by layer address. The entry goes before the assignment
            // destroys the layer, as a later layer could be given the same address.
            FSelectedSeen.erase(lower);
            l = std::move(merged);
            break;
        }
    FSelectedSeen[n] = n->Selected();
    // The layers are looked up by pointer because each erase shifts the indexes behind it. For the
    // same reason the result is searched last: lower at 3 with an unmasked upper at 1 ends up at
    // 2.
    for (TRSLayer* gone : {mask, upper}) {
        if (!gone) continue;
        const auto it = std::find_if(
            FLayers.begin(), FLayers.end(), [gone](const std::unique_ptr<TRSLayer>& l) { return l.get() == gone; });
        if (it == FLayers.end()) continue;
        FSelectedSeen.erase(gone);
        FLayers.erase(it);
    }
    const auto at =
        std::find_if(FLayers.begin(), FLayers.end(), [n](const std::unique_ptr<TRSLayer>& l) { return l.get() == n; });
    return int32_t(at - FLayers.begin());
}

// A layer seen through its mask (upper is the mask of lower).
void TRastrumView::MergePair(int32_t lower, int32_t upper)
{
    WaitIO();
    TRSLayer* a = FLayers[size_t(lower)].get();
    TRSLayer* mask = FLayers[size_t(upper)].get();
    // No layer is current while the list changes; SetCurrentLayer below sets the new index.
    FCurrent = -1;
    // The argument is evaluated first, so both layers are fully read before ReplaceMerged destroys
    // them.
    const int32_t at = ReplaceMerged(ComposeLayers(lower, *a, nullptr, mask), a, nullptr, mask);
    SetCurrentLayer(at, false, true, true);
    ImageChange(2);
}

void TRastrumView::MergeLayers(const std::vector<int32_t>& indexes)
{
    if (indexes.size() == 1) return;
    const int32_t count = LayerCount();
    const auto valid = [count](int32_t i) { return i >= 0 && i < count; };
    // A layer followed directly by its own mask, such as {2, 3}, is not a merge of two pictures:
    // the mask is worked into the layer.
    if (indexes.size() == 2 && valid(indexes[0]) && indexes[1] == indexes[0] + 1 && valid(indexes[1]) &&
        FLayers[size_t(indexes[1])]->IsMask()) {
        MergePair(indexes[0], indexes[1]);
        return;
    }
    if (indexes.empty() && count == 2 && FLayers[1]->IsMask()) {
        MergePair(0, 1);
        return;
    }
    // The layers taken, in the given order, without masks.
    std::vector<TRSLayer*> taken;
    if (indexes.empty()) {
        for (const auto& l : FLayers)
            if (!l->IsMask() || &l == &FLayers.front()) taken.push_back(l.get());
    } else {
        for (int32_t i : indexes) {
            // Indexes outside the list and masks are passed over silently. Index 0 is taken even
            // when flagged as a mask, since it is the image itself.
            if (!valid(i) || (i > 0 && FLayers[size_t(i)]->IsMask())) continue;
            // A repeated index counts once; a layer merged with itself would be destroyed while
            // still in use.
            if (std::find(taken.begin(), taken.end(), FLayers[size_t(i)].get()) == taken.end())
                taken.push_back(FLayers[size_t(i)].get());
        }
    }
    if (taken.size() < 2) return;
    WaitIO();
    ViewChange(0);
    FCurrent = -1;
    int32_t at = 0;
    {
        // The lock ends with this block, before ImageChange reports the new picture.
        TUpdateLock lock(*this);
        const auto indexOf = [this](const TRSLayer* l) {
            for (size_t i = 0; i < FLayers.size(); ++i)
                if (FLayers[i].get() == l) return int32_t(i);
            return int32_t(-1);
        };
        const int32_t base = indexes.empty() ? 0 : indexOf(taken[0]);
        TRSLayer* b = taken[0];
        for (size_t k = 1; k < taken.size(); ++k) {
            // Four layers report 25, 50 and 75; the finish is told by OnFinishWork.
            if (indexes.empty() && OnProgress)
                OnProgress(this, int32_t(std::nearbyint(double(k) * 100.0 / double(taken.size()))));
            TRSLayer* u = taken[k];
            const int32_t ui = indexOf(u);
            // The index is looked up afresh for each layer because the previous round removed
            // entries. A mask stands right after its layer and is merged and removed with it.
            TRSLayer* mask = HasMask(ui) ? FLayers[size_t(ui + 1)].get() : nullptr;
            at = ReplaceMerged(ComposeLayers(base, *b, u, mask), b, u, mask);
            // The old b no longer exists after ReplaceMerged; the next round builds on the merged
            // layer.
            b = FLayers[size_t(at)].get();
        }
        if (indexes.empty() && OnFinishWork) OnFinishWork(this);
        SetCurrentLayer(at, false, true, true);
    }
    ImageChange(2);
}

void TRastrumView::MergeSelectedLayers(bool includeBackground)
{
    if (SelectedLayerCount(true) < 1) return;
    const bool multi = (FLayerOptions & RSLayerOptionBit(loAllowMultiSelect)) != 0;
    if (includeBackground && !multi) {
        // With layer 0 current this is {0, 0}, which MergeLayers reduces to one layer and leaves
        // alone.
        MergeLayers({0, FCurrent});
        return;
    }
    if (includeBackground) SetSelectedByView(*FLayers[0], true);
    std::vector<int32_t> list;
    for (int32_t i = 0; i < LayerCount(); ++i)
        if (IsLayerSelected(i)) list.push_back(i);
    MergeLayers(list);
}

// ---------------------------------------------------------------- layered files

void TRastrumView::TakeFileLayers(TRSFileLayers& layers, bool replace, int32_t width, int32_t height)
{
    if (layers.empty()) return;
    // This has to come before the bitmaps are moved out below, because WidenMask reads the size of
    // the layer in front of the mask.
    for (size_t i = 1; i < layers.size(); ++i)
        if (layers[i].IsMask && !layers[i - 1].IsMask) WidenMask(layers[i], layers[i - 1]);
    const auto takeProps = [](TRSLayer& l, const TRSFileLayer& f) {
        l.SetName(f.Name);
        l.SetOpacity(f.Opacity);
        l.SetOperation(f.Operation);
        l.SetVisible(f.Visible && !f.IsMask);
        l.SetCropped(f.Cropped);
    };
    TUpdateLock lock(*this);
    size_t next = 0;
    if (replace) {
        while (FLayers.size() > 1) {
            FSelectedSeen.erase(FLayers.back().get());
            FLayers.pop_back();
        }
        FCurrent = -1;
        auto& l0 = static_cast<TRSImageLayer&>(*FLayers[0]);
        TRSBitmap* b0 = l0.Bitmap();
        const TRSFileLayer& first = layers.front();
        l0.BeginUpdate();
        l0.SetStoredGeometry(0, 0, 0, 0);
        // A first layer that covers the canvas becomes layer 0; otherwise
        // layer 0 is an empty canvas under the layers.
        if (!first.IsMask && first.PosX == 0 && first.PosY == 0 && first.Bitmap.Width() == width &&
            first.Bitmap.Height() == height) {
            // Moving the bitmap leaves the other fields of first intact, so takeProps can still
            // read them.
            layers.front().Bitmap.MoveTo(*b0);
            takeProps(l0, first);
            next = 1;
        } else if (!b0->AllocateAndFill(width, height, Background(), 0)) {
            l0.EndUpdate();
            throw ERSException("Out of memory");
        }
        l0.EndUpdate();
        l0.Invalidate();
    }
    for (size_t i = next; i < layers.size(); ++i) {
        TRSFileLayer& f = layers[i];
        auto il = std::make_unique<TRSImageLayer>(this);
        f.Bitmap.MoveTo(*il->Bitmap());
        il->BeginUpdate();
        il->SetPosX(f.PosX);
        il->SetPosY(f.PosY);
        takeProps(*il, f);
        il->SetIsMask(f.IsMask);
        il->EndUpdate();
        // The selection state is recorded while il still holds the layer; after push_back the
        // pointer is empty.
        FSelectedSeen[il.get()] = il->Selected();
        FLayers.push_back(std::move(il));
    }
    if (replace) SetCurrentLayer(0, false, true, true);
    Invalidate();
}

bool TRastrumView::GiveFileLayers(TRSFileLayers& layers, TRSBitmap& merged)
{
    WaitIO();
    const TResampleFilter filter = FLayerResampleFilter;
    auto& l0 = static_cast<TRSImageLayer&>(*FLayers[0]);
    const int32_t ox = l0.PosXInt(), oy = l0.PosYInt();
    bool skipMask = false;
    for (size_t i = 0; i < FLayers.size(); ++i) {
        TRSLayer& l = *FLayers[i];
        TRSFileLayer f;
        int32_t x = 0, y = 0;
        if (i > 0 && l.IsMask()) {
            // A mask in the list belongs to the entry before it. When its layer gave no picture
            // the mask is dropped too, or it would attach itself to the wrong layer.
            if (skipMask || !RSMaskPicture(l, filter, f.Bitmap, x, y)) continue;
            f.IsMask = true;
            f.Visible = false;
        } else {
            // An image layer resamples with its own filter when it has one.
            TResampleFilter own = filter;
            if (l.Kind() == rslkImage && static_cast<TRSImageLayer&>(l).ImageUseResampleFilter())
                own = static_cast<TRSImageLayer&>(l).ImageResampleFilter();
            skipMask = !RSLayerPicture(l, own, f.Bitmap, x, y);
            if (skipMask) continue;
            // The overall opacity is kept in the alpha: painting takes min(Transparency, alpha).
            if (l.Transparency() < 255) {
                TRSBitmap* a = f.Bitmap.AlphaChannel();
                for (int32_t r = 0; r < a->Height(); ++r) {
                    uint8_t* p = a->ScanLine(r);
                    // With a transparency of 128 an alpha of 200 becomes 128 and one of 90 stays
                    // 90.
                    for (int32_t c = 0; c < a->Width(); ++c) p[c] = uint8_t(std::min<int32_t>(p[c], l.Transparency()));
                }
                a->SetFull(false);
            }
            f.Opacity = std::clamp(l.Opacity(), 0.0, 1.0);
            f.Operation = l.Operation();
            f.Visible = l.Visible();
            f.Cropped = l.Cropped();
        }
        f.Name = l.Name();
        f.PosX = x - ox;
        f.PosY = y - oy;
        layers.push_back(std::move(f));
    }
    TRSBitmap* b0 = l0.Bitmap();
    if (!b0 || b0->IsEmpty()) return false;
    if (!RSMergeFileLayers(layers, l0.WidthInt(), l0.HeightInt(), Background(), merged)) return false;
    merged.RemoveAlphaChannel(true, Background());
    TRSPixelFormat f = b0->PixelFormat();
    // These formats are handed over as rs24RGB; another format of layer 0, rs8g for instance, is
    // kept for the merged picture.
    if (f == rs1g || f == rs8p || f == rs32f || f == rs32RGB || f == rsNull) f = rs24RGB;
    return merged.PixelFormat() == f || merged.ConvertTo(f);
}
