// TRastrumView: the layer list — current layer, selection, groups and masks,
// inserting, removing, clearing, arranging, property changes, events and
// assignment.
#include "view/rastrumview.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "meta/rsioparams.h"
#include "io/rastrumio.h"
#include "view/rsbitmapqimage.h"

namespace {

// Splits at the first '=', so a value may itself hold one: "A=b=c" sets property "A" to "b=c". A
// line without '=' returns false and leaves the layer untouched; the callers below ignore the
// result, so such a line is skipped silently.
bool ApplyLine(TRSLayer& l, const std::string& line)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    return l.SetProperty(line.substr(0, eq), line.substr(eq + 1));
}

} // namespace

// Copies by way of the text property lines, so the two layers need not be of the same kind. The
// picture is not part of that route and is assigned separately, when both are image layers and
// both have a bitmap.
void RSCopyLayer(TRSLayer& from, TRSLayer& to)
{
    std::vector<std::string> lines;
    from.GetProperties(lines);
    to.BeginUpdate();
    for (const std::string& s : lines) ApplyLine(to, s);
    // Comes after the lines so that the stored geometry has the last word over any position or
    // size they set.
    to.SetStoredGeometry(from.StoredPosX(), from.StoredPosY(), from.StoredWidth(), from.StoredHeight());
    to.EndUpdate();
    if (from.Kind() == rslkImage && to.Kind() == rslkImage) {
        TRSBitmap* s = static_cast<TRSImageLayer&>(from).Bitmap();
        TRSBitmap* d = static_cast<TRSImageLayer&>(to).Bitmap();
        if (s && d) d->Assign(*s);
    }
    to.Invalidate();
}

// ---------------------------------------------------------------- layer owner

void TRastrumView::LayerChanged(TRSLayer& layer, bool repaint)
{
    FModified = true;
    // A layer's selection flag set on the layer itself: the layer tells.
    const auto seen = FSelectedSeen.find(&layer);
    // FSelectedSeen holds the selection flag last seen for each layer, and a layer without an
    // entry counts as unselected. The new flag is recorded before the event goes out, so a handler
    // that changes the same layer again is not told twice about one switch. A nonzero
    // FOwnSelecting means SetSelectedByView is at work, and its caller reports the change.
    if (layer.Selected() != (seen != FSelectedSeen.end() && seen->second)) {
        FSelectedSeen[&layer] = layer.Selected();
        if (FOwnSelecting == 0) SelectionChanged(&layer);
    }
    // Changes made to a layer while layers are being drawn must not ask for another repaint. The
    // modified flag and the selection event above are handled in either case.
    if (!repaint || FLayerDrawing) return;
    // A change to layer 0 goes through Update, one to a higher layer through Invalidate. While
    // FInsideUpdate is set, layer 0 is invalidated too, which keeps Update from being entered
    // again from here.
    if (!FLayers.empty() && &layer == FLayers[0].get() && !FInsideUpdate)
        Update();
    else
        Invalidate();
}

TRSLayer* TRastrumView::BackgroundLayer()
{
    return FLayers.empty() ? nullptr : FLayers[0].get();
}

// An image layer's own filter wins when it is switched on; otherwise the filter of the view
// applies.
TResampleFilter TRastrumView::LayerResampleFilter(const TRSLayer& layer) const
{
    if (layer.Kind() == rslkImage) {
        const auto& image = static_cast<const TRSImageLayer&>(layer);
        if (image.ImageUseResampleFilter()) return image.ImageResampleFilter();
    }
    return FLayerResampleFilter;
}

void TRastrumView::SetLayerResampleFilter(TResampleFilter v)
{
    if (FLayerResampleFilter == v) return;
    FLayerResampleFilter = v;
    Invalidate();
}

// ---------------------------------------------------------------- access

TRSLayer& TRastrumView::LayerAt(int32_t index) const
{
    // Throws for a bad index, where CurrentLayerObject returns null instead.
    if (index < 0 || index >= LayerCount()) throw ERSException("Invalid layer index: " + std::to_string(index));
    return *FLayers[size_t(index)];
}

// FCurrent is -1 when no layer is current, so callers must be ready for null.
TRSLayer* TRastrumView::CurrentLayerObject() const
{
    return FCurrent >= 0 && FCurrent < LayerCount() ? FLayers[size_t(FCurrent)].get() : nullptr;
}

bool TRastrumView::CurrentIsImage() const
{
    TRSLayer* l = CurrentLayerObject();
    return l && l->Kind() == rslkImage;
}

TRSBitmap* TRastrumView::Bitmap() const
{
    // Derived on every call, so it can never name a layer that is gone.
    TRSLayer* l = CurrentLayerObject();
    // With a text layer current, this falls back to the bitmap of layer 0. Code that must touch
    // the current layer's own picture therefore checks CurrentIsImage first.
    if (!l || l->Kind() != rslkImage) l = FLayers.empty() ? nullptr : FLayers[0].get();
    return l && l->Kind() == rslkImage ? static_cast<TRSImageLayer*>(l)->Bitmap() : nullptr;
}

// A mask belongs to the non-mask layer directly below it. In the stack image, mask, mask, index 0
// has a mask but index 1 has none, so the upper mask stands by itself.
bool TRastrumView::HasMask(int32_t index) const
{
    return index >= 0 && index + 1 < LayerCount() && !FLayers[size_t(index)]->IsMask() &&
        FLayers[size_t(index + 1)]->IsMask();
}

// Without loAllowMultiSelect the flags on the layers are ignored, and the current layer is the
// selection.
bool TRastrumView::IsLayerSelected(int32_t index) const
{
    if (index < 0 || index >= LayerCount()) return false;
    if (FLayerOptions & RSLayerOptionBit(loAllowMultiSelect)) return FLayers[size_t(index)]->Selected();
    return index == FCurrent;
}

void TRastrumView::SelectionChanged(void* sender)
{
    if (OnLayerSelectionChange) OnLayerSelectionChange(sender);
}

// Changes a selection flag without LayerChanged reporting it. Callers that alter many layers can
// then fire SelectionChanged once, when they are done.
void TRastrumView::SetSelectedByView(TRSLayer& layer, bool selected)
{
    ++FOwnSelecting;
    // The destructor lowers the count even when SetSelected throws; a count left above zero would
    // silence LayerChanged for good. A counter rather than a flag lets such calls nest.
    struct Done {
        int32_t& n;
        ~Done() { --n; }
    } done{FOwnSelecting};
    layer.SetSelected(selected);
    // Reads the flag back instead of storing the argument, so the map holds what the layer really
    // took on.
    FSelectedSeen[&layer] = layer.Selected();
}

// Handles an index past the end after layers have gone; the choice of a new current layer is left
// to the caller.
void TRastrumView::FixCurrent()
{
    if (FCurrent >= LayerCount()) FCurrent = -1;
}

// ---------------------------------------------------------------- current layer

void TRastrumView::SetCurrentLayerIndex(int32_t index)
{
    SetCurrentLayer(index, false, true, true);
}

// Returns true when the current layer or any selection flag changed. With notify, each deselected
// layer and each group or mask member picked up gets an event, but the new current layer does not:
// the caller sends its rslSelected, as SelectLayer does.
bool TRastrumView::SetCurrentLayer(int32_t index, bool notify, bool refresh, bool deselectOthers)
{
    WaitIO();
    const bool multi = FLayerOptions & RSLayerOptionBit(loAllowMultiSelect);
    bool changed = false;
    const int32_t before = FCurrent;
    if (multi && deselectOthers) {
        // an index that names no layer leaves the current layer as it is
        const int32_t keep = index >= 0 && index < LayerCount() ? index : FCurrent;
        for (int32_t j = 0; j < LayerCount(); ++j) {
            if (j == keep || !FLayers[size_t(j)]->Selected()) continue;
            SetSelectedByView(*FLayers[size_t(j)], false);
            changed = true;
            if (notify) NotifyLayer(j, rslDeselected);
        }
    }
    if (index >= 0 && index < LayerCount() && index != FCurrent) {
        int32_t j = index;
        // A layer that can't be selected passes the choice down: with 3 and 2 not selectable, a
        // request for 3 ends at 1. The walk stops at 0 whatever that layer's flag says. While
        // layers are being read the index is taken as it is.
        if (!FReadingLayers)
            while (j > 0 && !FLayers[size_t(j)]->Selectable()) --j;
        // The walk down may end on the layer that is already current, which is then no change.
        if (j != FCurrent) {
            FCurrent = j;
            changed = true;
        }
    }
    // Runs even when the current layer did not move, so asking for the current layer again selects
    // it if its flag had been cleared. Its group and mask follow it.
    if (multi && FCurrent >= 0 && FCurrent < LayerCount()) {
        TRSLayer& cur = *FLayers[size_t(FCurrent)];
        if (!cur.Selected() && cur.Selectable()) {
            SetSelectedByView(cur, true);
            SelectGroup(cur.GroupIndex(), true, notify);
            if (FLayerOptions & RSLayerOptionBit(loAutoSelectMask)) SelectMaskOf(FCurrent, true, notify);
            changed = true;
        }
    }
    if (changed && refresh) {
        // a user's pick in a view of several layers is drawn fast first
        if (notify && FLayersFastDrawing == rsfDelayed && LayerCount() > 1) {
            StartFastDrawing();
            Invalidate();
        } else {
            Update();
        }
    }
    // Listeners hear about a new current index, while the selection event below also covers a mere
    // change of flags.
    if (FCurrent != before) NotifyListeners(0);
    if (changed && FCurrent >= 0) SelectionChanged(this);
    return changed;
}

// Gives every layer of a group the same flag. Group 0 means the layer has no group, so it must not
// pull in all the other ungrouped layers.
void TRastrumView::SelectGroup(int32_t group, bool selected, bool notify)
{
    if (group == 0) return;
    bool any = false;
    for (int32_t j = 0; j < LayerCount(); ++j) {
        TRSLayer& l = *FLayers[size_t(j)];
        if (l.GroupIndex() != group) continue;
        any = true;
        if (l.Selected() != selected) {
            SetSelectedByView(l, selected);
            if (notify) NotifyLayer(j, selected ? rslSelected : rslDeselected);
        }
        // Stands outside the test above, so a mask is brought into line even when its layer
        // already had the wanted flag.
        if (FLayerOptions & RSLayerOptionBit(loAutoSelectMask)) SelectMaskOf(j, selected, notify);
    }
    if (any) SelectionChanged(this);
}

void TRastrumView::SelectMaskOf(int32_t index, bool selected, bool notify)
{
    if (!(FLayerOptions & RSLayerOptionBit(loAutoSelectMask)) || !HasMask(index)) return;
    TRSLayer& m = *FLayers[size_t(index + 1)];
    // A mask may already have been switched as a member of the group; stopping here avoids a
    // second event for it.
    if (m.Selected() == selected) return;
    SetSelectedByView(m, selected);
    if (notify) NotifyLayer(index + 1, selected ? rslSelected : rslDeselected);
    SelectionChanged(this);
}

// ---------------------------------------------------------------- selection

void TRastrumView::SelectLayer(int32_t index, bool toggle)
{
    const int32_t n = LayerCount();
    if (index == RSSelectNext || index == RSSelectPrevious) {
        // Turns a next or previous request into a real index. The search takes at most n steps, so
        // it wraps round once and tries the current layer last.
        int32_t i = FCurrent, found = -1;
        for (int32_t k = 0; k < n; ++k) {
            // Adding n before the second remainder is needed because % keeps the sign in C++. With
            // n = 4 and layer 0 current, previous gives -1 % 4 = -1, then -1 + 4 = 3, the top
            // layer.
            i = ((index == RSSelectNext ? i + 1 : i - 1) % n + n) % n;
            if (FLayers[size_t(i)]->Visible() && FLayers[size_t(i)]->Selectable()) {
                found = i;
                break;
            }
        }
        // With no layer both visible and selectable, the selection stays as it was.
        if (found < 0) return;
        index = found;
    }
    if (index < 0 || index >= n) return;
    const bool multi = FLayerOptions & RSLayerOptionBit(loAllowMultiSelect);
    TRSLayer& l = *FLayers[size_t(index)];
    // Toggling a selected layer off takes its group and mask along. FCurrent is not touched, so
    // the current layer can be one that is not selected.
    if (multi && l.Selected() && toggle) {
        SetSelectedByView(l, false);
        NotifyLayer(index, rslDeselected);
        SelectGroup(l.GroupIndex(), false, true);
        SelectMaskOf(index, false, true);
        Update();
        SelectionChanged(this);
        return;
    }
    // Must be read before SetCurrentLayer changes the flags. Picking a layer that is already
    // selected keeps the other selected layers; picking an unselected one without toggle drops
    // them.
    const bool already = IsLayerSelected(index);
    // Reports FCurrent and not index, because SetCurrentLayer may have moved down to a selectable
    // layer. It is called without refresh, so the Update below is the one repaint.
    if (SetCurrentLayer(index, true, false, !(toggle || already))) NotifyLayer(FCurrent, rslSelected);
    Update();
    SelectionChanged(this);
}

void TRastrumView::SelectAllLayers(bool includeLocked)
{
    if (!(FLayerOptions & RSLayerOptionBit(loAllowMultiSelect))) return;
    LockUpdate();
    // Unlocks in the destructor, so an event handler that throws can't leave the view locked.
    struct Unlock {
        TRastrumView* v;
        ~Unlock() { v->UnlockUpdate(); }
    } unlock{this};
    // The background is left out of "all layers", even if it was selected before.
    SetSelectedByView(*FLayers[0], false);
    for (int32_t j = 1; j < LayerCount(); ++j) {
        TRSLayer& l = *FLayers[size_t(j)];
        // A skipped locked layer keeps whatever flag it had; it is not deselected here.
        if (l.Locked() && !includeLocked) continue;
        SetSelectedByView(l, true);
        NotifyLayer(j, rslSelected);
    }
    SelectionChanged(this);
}

void TRastrumView::DeselectAllLayers()
{
    {
        // The inner block ends the lock before SelectionChanged below, so handlers of that event
        // run with the view unlocked again.
        LockUpdate();
        struct Unlock {
            TRastrumView* v;
            ~Unlock() { v->UnlockUpdate(); }
        } unlock{this};
        for (int32_t j = 0; j < LayerCount(); ++j) {
            TRSLayer& l = *FLayers[size_t(j)];
            if (!l.Selected()) continue;
            SetSelectedByView(l, false);
            NotifyLayer(j, rslDeselected);
        }
    }
    SelectionChanged(this);
}

void TRastrumView::SelectLayersInRect(const TRSRect& windowRect)
{
    // The rectangle may have been dragged in any direction, so the corners are put in order first.
    const TRSRect r{std::min(windowRect.Left, windowRect.Right), std::min(windowRect.Top, windowRect.Bottom),
        std::max(windowRect.Left, windowRect.Right), std::max(windowRect.Top, windowRect.Bottom)};
    // Ignored when both sides are under 20: 19 by 19 does nothing, while 5 by 40 still selects.
    if (r.Right - r.Left < 20 && r.Bottom - r.Top < 20) return;
    int32_t top = -1;
    for (int32_t j = 0; j < LayerCount(); ++j) {
        TRSLayer& l = *FLayers[size_t(j)];
        const TRSRect& d = l.DrawnRect();
        // Strict comparisons, so a layer that merely touches the edge of the rectangle is not hit.
        const bool hits = d.Left < r.Right && r.Left < d.Right && d.Top < r.Bottom && r.Top < d.Bottom;
        const bool belongs = l.Selectable() && l.Visible() && hits;
        // The loop runs upwards, so this ends as the topmost layer hit.
        if (belongs) top = j;
        // The rectangle replaces the selection: layers outside it lose their flag, and so do
        // hidden or unselectable ones.
        if (belongs != l.Selected()) {
            SetSelectedByView(l, belongs);
            NotifyLayer(j, belongs ? rslSelected : rslDeselected);
        }
    }
    if (top >= 0 && !IsLayerSelected(FCurrent)) {
        // The other layers must not be deselected here, or the selection just made by the loop
        // would be lost.
        SetCurrentLayer(top, true, false, false);
        NotifyLayer(top, rslSelected);
    }
    Update();
}

// Without multiple selection the count is 0 or 1 and follows the current layer. With layer 0
// current it is 1 when countLayer0 is set and 0 when it is not.
int32_t TRastrumView::SelectedLayerCount(bool countLayer0) const
{
    if (FLayerOptions & RSLayerOptionBit(loAllowMultiSelect)) {
        int32_t n = 0;
        for (int32_t j = countLayer0 ? 0 : 1; j < LayerCount(); ++j)
            if (FLayers[size_t(j)]->Selected()) ++n;
        return n;
    }
    if (FCurrent >= 0 && countLayer0) return 1;
    return FCurrent > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- events

void TRastrumView::NotifyLayer(int32_t index, TRSLayerEvent event)
{
    // Mouse events over no layer are dropped altogether. The test relies on these events lying
    // next to each other in the enum, from rslLeftClicked to rslMouseOver.
    if (event >= rslLeftClicked && event <= rslMouseOver && index < 0) return;
    // The begin and remove events go to OnLayerNotifyEx alone. That handler also gets indices that
    // name no single layer, such as the RSLayerSelected that RemoveLayer passes on, so it must
    // check before using one.
    const bool excluded = event == rslBeginResizing || event == rslBeginRotating || event == rslBeginMoving ||
        event == rslBeginCreating || event == rslBeforeRemove || event == rslRemoved;
    if (OnLayerNotify && !excluded && index >= 0 && index < LayerCount()) OnLayerNotify(this, index, event);
    if (OnLayerNotifyEx) OnLayerNotifyEx(this, index, event);
    // Events that alter a layer or the list count as a change of the image; a change of selection
    // just informs the listeners.
    switch (event) {
    case rslMoved:
    case rslResized:
    case rslRotated:
    case rslEdited:
    case rslCreated:
    case rslAction:
    case rslArranged:
    case rslRemoved:
    case rslEditedProps:
        ImageChange(3);
        break;
    case rslSelected:
    case rslDeselected:
        NotifyListeners(3);
        break;
    default:
        break;
    }
}

// Kept apart from InsertLayer so that callers can finish the shape, text or mask first; the
// handler then sees the completed layer.
void TRastrumView::FireNewLayer(int32_t index, TRSLayerKind kind)
{
    if (OnNewLayer) OnNewLayer(this, index, kind);
    ImageChange(3);
}

// ---------------------------------------------------------------- inserting

std::unique_ptr<TRSLayer> TRastrumView::NewLayerOfKind(TRSLayerKind kind)
{
    if (kind > rslkAngle) throw ERSException("Layer insertion error - Invalid Type: " + std::to_string(int(kind)));
    return TRSLayer::Create(kind, this);
}

// Puts one layer into the list, sizes and places it, applies the defaults and settles the current
// layer. The returned index can differ from position, so callers must use the result to reach the
// new layer. No new-layer event is fired here.
int32_t TRastrumView::InsertLayer(int32_t position, TRSLayerKind kind, bool makeCurrent, bool applyDefaults,
    bool /*storeUndo*/, bool copyPicture, TRSBitmap* picture, int32_t width, int32_t height, int32_t x, int32_t y)
{
    WaitIO();
    if (int(kind) > int(rslkAngle))
        throw ERSException("Layer insertion error - Invalid Type: " + std::to_string(int(kind)));
    const int32_t count = LayerCount();
    int32_t q = std::clamp(position, 0, count);
    // Never between a layer and its mask (a mask flag on layer 0 means nothing).
    if (q > 0 && q < count && FLayers[size_t(q)]->IsMask()) q = q - 1;
    // Layer 0 has to be an image layer, because ClearLayers and RemoveLayer cast it to
    // TRSImageLayer.
    if (q == 0 && kind != rslkImage) q = 1;

    std::unique_ptr<TRSLayer> layer;
    if (kind == rslkImage) {
        if (picture && copyPicture) {
            auto il = std::make_unique<TRSImageLayer>(this);
            il->Bitmap()->Assign(*picture);
            layer = std::move(il);
        } else if (picture) {
            // The caller's bitmap itself is handed to the layer here, where the branch above
            // copies the pixels and leaves the caller's bitmap alone.
            layer = std::make_unique<TRSImageLayer>(this, picture, true);
        } else {
            auto il = std::make_unique<TRSImageLayer>(this);
            int32_t w = width, h = height;
            if (w < 1 || h < 1) {
                // A missing size is taken from the current image layer, else from the canvas.
                // CurrentIsImage is needed because Bitmap would otherwise quietly fall back to
                // layer 0.
                if (CurrentIsImage() && Bitmap()) {
                    w = Bitmap()->Width();
                    h = Bitmap()->Height();
                } else {
                    w = G.CanvasWidth;
                    h = G.CanvasHeight;
                }
            }
            if (w >= 1 && h >= 1) {
                if (!il->Bitmap()->Allocate(w, h, rs24RGB)) throw ERSException("Out of memory");
                il->Bitmap()->Fill(double(RSColorToRGB(Background())));
            }
            layer = std::move(il);
        }
    } else {
        layer = NewLayerOfKind(kind);
    }
    // Taken before the move below, which leaves the unique_ptr empty.
    TRSLayer* l = layer.get();
    l->SetOwner(this);
    FLayers.insert(FLayers.begin() + q, std::move(layer));
    // Gives LayerChanged a starting point, so it doesn't take the layer's initial flag for a
    // change.
    FSelectedSeen[l] = l->Selected();
    if (FCurrent >= q) ++FCurrent; // the same layer stays current while placing

    l->BeginUpdate();
    if (width > 0) l->SetWidth(width);
    if (height > 0) l->SetHeight(height);
    // A -1 in either coordinate asks for automatic placing, and the other coordinate is then
    // ignored.
    if (x == -1 || y == -1) {
        const double W = std::max(1.0, l->Width()), H = std::max(1.0, l->Height());
        // Dividing by the zoom factors turns the window size into the layer's units.
        const double VW = ClientWidth() / G.FactorH, VH = ClientHeight() / G.FactorV;
        // A layer that would leave less than this margin in either direction is not cascaded and
        // keeps its own position.
        if (W + 90 < VW && H + 90 < VH) {
            FCascade += 40;
            // Each new layer lands 40 further along until it would come too near the edge. With VW
            // = 400 and W = 300, offset 40 fits (390), but 80 would give 430, so the next layer
            // starts at 40 again.
            if (W + FCascade + 50 > VW || H + FCascade + 50 > VH) FCascade = 40;
            l->SetPosX(FCascade);
            l->SetPosY(FCascade);
        }
    } else {
        l->SetPosX(x);
        l->SetPosY(y);
    }
    // Applied after size and position, so a default line may override either of them.
    if (applyDefaults)
        for (const std::string& line : FLayerDefaults) ApplyLine(*l, line);
    l->EndUpdate();
    l->Invalidate();

    const int32_t m = makeCurrent ? q : FCurrent;
    // Resetting first makes SetCurrentLayer see a change even if the index is the same, and thus
    // refresh the view. If no layer was current and the new one shall not be, m is -1 and it stays
    // that way.
    FCurrent = -1;
    SetCurrentLayer(m, false, true, true);
    return q;
}

int32_t TRastrumView::AddLayer(TRSLayerKind kind, bool makeCurrent, bool applyDefaults, bool storeUndo,
    bool copyPicture, TRSBitmap* picture, int32_t width, int32_t height, int32_t x, int32_t y)
{
    const int32_t i = InsertLayer(
        LayerCount(), kind, makeCurrent, applyDefaults, storeUndo, copyPicture, picture, width, height, x, y);
    if (i >= LayerCount()) throw ERSException("Failed to add layer #" + std::to_string(i));
    return i;
}

int32_t TRastrumView::InsertNewLayer(
    int32_t position, TRSLayerKind kind, int32_t width, int32_t height, int32_t x, int32_t y)
{
    const int32_t i = InsertLayer(position, kind, true, true, false, true, nullptr, width, height, x, y);
    FireNewLayer(i, kind);
    return i;
}

int32_t TRastrumView::AddNewLayer(TRSLayerKind kind, int32_t width, int32_t height, int32_t x, int32_t y)
{
    return InsertNewLayer(LayerCount(), kind, width, height, x, y);
}

int32_t TRastrumView::InsertImageLayerFromFile(int32_t position, const std::string& fileName, int32_t x, int32_t y)
{
    // The layer goes in as the current one with a 1 by 1 bitmap, ahead of the load. Automatic
    // placing therefore works with that size and not with the size of the picture in the file.
    const int32_t i = InsertLayer(position, rslkImage, true, true, false, true, nullptr, 1, 1, x, y);
    IO().LoadFromFile(fileName, true);
    if (TRSLayer* l = CurrentLayerObject()) l->Invalidate();
    FireNewLayer(i, rslkImage);
    return i;
}

int32_t TRastrumView::AddImageLayerFromFile(const std::string& fileName, int32_t x, int32_t y)
{
    return InsertImageLayerFromFile(LayerCount(), fileName, x, y);
}

int32_t TRastrumView::InsertShapeLayer(
    int32_t position, TRSShape shape, int32_t width, int32_t height, int32_t x, int32_t y)
{
    const int32_t i = InsertLayer(position, rslkShape, true, true, false, true, nullptr, width, height, x, y);
    // Uses the returned index, since the layer may not have gone in at position. The cast holds
    // because InsertLayer was asked for rslkShape.
    static_cast<TRSShapeLayer&>(*FLayers[size_t(i)]).SetShape(shape);
    FireNewLayer(i, rslkShape);
    return i;
}

int32_t TRastrumView::InsertTextLayer(int32_t position, const std::string& text, int32_t x, int32_t y,
    const std::string& fontName, int32_t fontSize, TColor fontColor, const std::string& fontStyle)
{
    const int32_t i = InsertLayer(position, rslkText, true, true, false, true, nullptr, 0, 0, x, y);
    auto& l = static_cast<TRSTextLayer&>(*FLayers[size_t(i)]);
    l.SetText(text);
    // Starts from the font the layer already has, which the layer defaults may have set, and
    // replaces just the parts the caller gave. An empty name, a size below 1 and clNone each mean
    // "keep".
    TRSFont f = l.Font() ? *l.Font() : TRSFont{};
    if (!fontName.empty()) f.Name = fontName;
    if (fontSize > 0) f.SetSize(fontSize);
    if (fontColor != clNone) f.Color = fontColor;
    // Any nonempty string replaces the whole style: "bi" gives 1 | 2 = 3, and a string without a
    // known letter gives 0, which clears the style.
    if (!fontStyle.empty()) {
        uint8_t s = 0;
        for (char c : fontStyle) {
            // The cast is needed because toupper is undefined for negative values, which a plain
            // char can have.
            switch (std::toupper(static_cast<unsigned char>(c))) {
            case 'B':
                s |= 1;
                break;
            case 'I':
                s |= 2;
                break;
            case 'U':
                s |= 4;
                break;
            case 'S':
                s |= 8;
                break;
            default:
                break;
            }
        }
        f.Style = s;
    }
    l.SetFont(f);
    // Has to follow SetText and SetFont, as the fitted size depends on both.
    l.SizeToFit();
    FireNewLayer(i, rslkText);
    return i;
}

int32_t TRastrumView::InsertMaskLayer(int32_t position, TRSShape shape, TRSGDIPlusGradient fillGradient, uint8_t level1,
    uint8_t level2, bool inverted, int32_t width, int32_t height, int32_t x, int32_t y)
{
    const int32_t p = std::clamp(position, 0, LayerCount());
    // A size or position left out is taken from the layer below, so that by default the mask
    // covers exactly the layer it belongs to.
    if (p > 0) {
        const TRSLayer& below = *FLayers[size_t(p - 1)];
        if (width < 1) width = below.WidthInt();
        if (height < 1) height = below.HeightInt();
        if (x == -1) x = below.PosXInt();
        if (y == -1) y = below.PosYInt();
    }
    // The mask goes directly above its layer even when that layer has one.
    const int32_t i = InsertLayer(p, rslkShape, true, true, false, true, nullptr, width, height, x, y);
    auto& l = static_cast<TRSShapeLayer&>(*FLayers[size_t(i)]);
    l.BeginUpdate();
    l.SetShape(shape);
    l.SetFillGradient(fillGradient);
    // Inverting swaps the two gray levels: level1 = 0 and level2 = 255 give a = 255 and b = 0.
    const uint8_t a = inverted ? level2 : level1, b = inverted ? level1 : level2;
    l.SetFillColor(RSRGBToColor(a, a, a));
    l.SetFillColor2(RSRGBToColor(b, b, b));
    l.SetBorderWidth(0);
    l.SetMaskInverted(inverted);
    // Set after the insertion, so InsertLayer handled this as an ordinary shape. From here on
    // HasMask is true for the layer below, unless that is a mask itself.
    l.SetIsMask(true);
    // Being hidden, the mask is also passed over by next and previous in SelectLayer and by
    // SelectLayersInRect.
    l.SetVisible(false);
    l.EndUpdate();
    l.Invalidate();
    FireNewLayer(i, rslkShape);
    return i;
}

// ---------------------------------------------------------------- removing

void TRastrumView::RemoveLayer(int32_t index, bool keepBackgroundProps)
{
    RemoveLayer(index, false, true, keepBackgroundProps, false);
}

void TRastrumView::RemoveLayer(int32_t index, bool /*storeUndo*/, bool refresh, bool keepBackgroundProps, bool notify)
{
    WaitIO();
    if (index == RSLayerAll) {
        ClearLayers(true);
        return;
    }
    if (index != RSLayerSelected && (index < 0 || index >= LayerCount())) return;
    // Sent before RSLayerSelected is resolved, so the handler may get that code instead of a real
    // index.
    if (notify) NotifyLayer(index, rslBeforeRemove);
    const bool multi = FLayerOptions & RSLayerOptionBit(loAllowMultiSelect);
    // Without multiple selection the selected layer is the current one, so its index takes over
    // and the rest runs as a single removal.
    if (index == RSLayerSelected && !multi) {
        index = FCurrent;
        if (index < 0) return;
    }
    const int32_t c0 = FCurrent;
    int32_t lastRemoved = -1;
    // Keeps FCurrent on the same layer: with 4 current, erasing 2 makes it 3, and erasing 4 makes
    // it -1. The FSelectedSeen entry goes first, while the pointer can still be read; a stale
    // entry could be taken for that of a later layer at the same address.
    auto erase = [this](int32_t e) {
        FSelectedSeen.erase(FLayers[size_t(e)].get());
        FLayers.erase(FLayers.begin() + e);
        if (FCurrent == e)
            FCurrent = -1;
        else if (e < FCurrent)
            --FCurrent;
        FixCurrent();
    };
    // Runs from the top down, so that a removal doesn't shift the indices still to be visited.
    for (int32_t e = LayerCount() - 1; e >= 0; --e) {
        // loProtectBackground guards layer 0 when the selection is removed. A call that names
        // index 0 outright is still carried out.
        const bool hit = index == e ||
            (index == RSLayerSelected && FLayers[size_t(e)]->Selected() &&
                !(e == 0 && (FLayerOptions & RSLayerOptionBit(loProtectBackground))));
        if (!hit) continue;
        // A mask goes with its layer. It lies above, so erasing it first leaves e valid.
        if (HasMask(e)) erase(e + 1);
        // Layer 0 may go when an image layer can take its place. Otherwise it stays and is emptied
        // to a single white pixel, so the list keeps an image layer at the bottom.
        if (e == 0 && (LayerCount() == 1 || FLayers[1]->Kind() != rslkImage)) {
            auto& l0 = static_cast<TRSImageLayer&>(*FLayers[0]);
            l0.BeginUpdate();
            l0.Bitmap()->AllocateAndFill(1, 1, clWhite, 255);
            l0.Bitmap()->RemoveAlphaChannel();
            l0.SetWidth(0);
            l0.SetHeight(0);
            l0.EndUpdate();
            l0.Invalidate();
        } else {
            // Layer 1 is about to become the background and takes over the lock and selectable
            // flags of the old one.
            if (keepBackgroundProps && e == 0 && LayerCount() > 1) {
                FLayers[1]->SetLocked(FLayers[0]->Locked());
                FLayers[1]->SetSelectable(FLayers[0]->Selectable());
            }
            erase(e);
        }
        lastRemoved = e;
        if (index >= 0) break;
    }
    // Without refresh the caller must choose a current layer and report the change itself;
    // FCurrent may be -1 here.
    if (!refresh) return;
    // Picks the layer now at the old index, or the new top: with five layers and the top one (4)
    // removed, min(4, 3) gives 3.
    if (FCurrent == -1) SetCurrentLayer(std::min(c0, LayerCount() - 1), false, true, false);
    Update();
    // NotifyLayer calls ImageChange for rslRemoved, so the other branch makes up for the event not
    // being sent.
    if (notify && lastRemoved >= 0)
        NotifyLayer(lastRemoved, rslRemoved);
    else
        ImageChange(3);
}

// Leaves layer 0 alone in the list and makes it current. With resetLayer0 it gets a fresh layer
// object, and its picture keeps its size but is filled with the background color.
void TRastrumView::ClearLayers(bool resetLayer0)
{
    WaitIO();
    while (FLayers.size() > 1) {
        FSelectedSeen.erase(FLayers.back().get());
        FLayers.pop_back();
    }
    FCurrent = -1;
    if (resetLayer0) {
        // Fresh common properties over the same picture.
        auto fresh = std::make_unique<TRSImageLayer>(this);
        auto& old = static_cast<TRSImageLayer&>(*FLayers[0]);
        if (old.Bitmap()) old.Bitmap()->MoveTo(*fresh->Bitmap());
        fresh->BeginUpdate();
        fresh->SetVisibleBox(false);
        fresh->SetLocked(true);
        fresh->EndUpdate();
        // The map is keyed by address, so the entry must go before the old layer is destroyed by
        // the assignment below.
        FSelectedSeen.erase(FLayers[0].get());
        FLayers[0] = std::move(fresh);
    }
    // FCurrent was set to -1 above, so this counts as a change and refreshes the view.
    SetCurrentLayer(0, false, true, true);
    if (resetLayer0) {
        if (CurrentIsImage() && Bitmap() && !Bitmap()->IsEmpty()) Bitmap()->Fill(double(RSColorToRGB(Background())));
        FLayers[0]->Invalidate();
        Update();
        ImageChange(2);
    }
}

// ---------------------------------------------------------------- arranging

namespace {

// The index a target names: an index, or one of the RSArrange codes with the
// indices one step down and up.
int32_t ArrangeTarget(int32_t target, int32_t down, int32_t up, int32_t n)
{
    // Anything that isn't one of the codes passes through as a plain index. The result may lie
    // outside the list, and ArrangeLayer checks for that.
    switch (target) {
    case RSArrangeBottom:
        return 0;
    case RSArrangeDown:
        return down;
    case RSArrangeUp:
        return up;
    case RSArrangeTop:
        return n - 1;
    default:
        return target;
    }
}

bool Contains(const std::vector<int32_t>& v, int32_t x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

// Splits the list into first and last index pairs, from the bottom up: image, mask, text gives
// (0,1) and (2,2). Each layer falls into exactly one unit, so UnitOf finds a unit for every valid
// index.
std::vector<std::pair<int32_t, int32_t>> TRastrumView::LayerUnits() const
{
    std::vector<std::pair<int32_t, int32_t>> units;
    for (int32_t j = 0; j < LayerCount(); ++j) {
        if (HasMask(j)) {
            units.emplace_back(j, j + 1);
            ++j;
        } else {
            units.emplace_back(j, j);
        }
    }
    return units;
}

int32_t TRastrumView::UnitOf(const std::vector<std::pair<int32_t, int32_t>>& units, int32_t index)
{
    for (size_t u = 0; u < units.size(); ++u)
        if (index >= units[u].first && index <= units[u].second) return int32_t(u);
    return -1;
}

bool TRastrumView::ArrangeSelection(int32_t target, std::vector<int32_t>& moving, int32_t& t) const
{
    const int32_t n = LayerCount();
    for (int32_t j = 0; j < n; ++j) {
        const bool sel = FLayers[size_t(j)]->Selected();
        const bool maskOfSel =
            FLayers[size_t(j)]->IsMask() && j > 0 && HasMask(j - 1) && FLayers[size_t(j - 1)]->Selected();
        // Collected in ascending order, which the code below keeps; front and back are thus the
        // lowest and highest moving layers.
        if (sel || maskOfSel) moving.push_back(j);
    }
    // A selected layer's mask travels with it.
    for (size_t k = 0; k < moving.size(); ++k) {
        const int32_t j = moving[k];
        if (HasMask(j) && !Contains(moving, j + 1)) moving.insert(moving.begin() + long(k) + 1, j + 1);
    }
    if (moving.empty()) return false;
    // One step is counted from the ends of the whole block. With 1 and 2 moving among five layers,
    // down aims at 0 and up at 3.
    t = ArrangeTarget(target, std::max(0, moving.front() - 1), std::min(n - 1, moving.back() + 1), n);
    return true;
}

bool TRastrumView::ArrangeOne(int32_t index, int32_t target, const std::vector<std::pair<int32_t, int32_t>>& units,
    std::vector<int32_t>& moving, int32_t& t) const
{
    // A layer moves with its mask; a mask moves alone.
    const auto& unit = units[size_t(UnitOf(units, index))];
    const bool ownUnit = unit.first == index;
    for (int32_t j = ownUnit ? unit.first : index; j <= (ownUnit ? unit.second : index); ++j) moving.push_back(j);
    t = ArrangeTarget(target, index - 1, index + 1, LayerCount());
    if (t == index) return false;
    // One step up would land on the layer's own mask, so the target becomes the layer beyond it:
    // layer 1 with mask 2 aims at 3.
    if (HasMask(index) && t == index + 1) t = index + 2;
    // At the top of the list this can point back into the moving unit, which ArrangeLayer then
    // treats as nothing to do.
    t = std::min(t, LayerCount() - 1);
    return true;
}

std::vector<TRSLayer*> TRastrumView::ArrangedOrder(const std::vector<int32_t>& moving, int32_t t,
    const std::vector<std::pair<int32_t, int32_t>>& units, bool nonImage) const
{
    // The moving block goes before the unit holding t (moving down) or after
    // it (moving up).
    const bool down = t < moving.front();
    // Splits the layers into those that stay and those that move, both in their old order, and
    // then puts the block back in one piece. With A, B, C, D and B going up to 2, the rest is A,
    // C, D, the anchor is C, and the result is A, C, B, D.
    std::vector<TRSLayer*> rest, block;
    for (int32_t j = 0; j < LayerCount(); ++j) (Contains(moving, j) ? block : rest).push_back(FLayers[size_t(j)].get());
    const auto& unit = units[size_t(UnitOf(units, t))];
    TRSLayer* anchor = FLayers[size_t(down ? unit.first : unit.second)].get();
    // the anchor may be a moving mask of another unit: step to a layer that stays
    if (std::find(block.begin(), block.end(), anchor) != block.end()) anchor = FLayers[size_t(t)].get();
    size_t pos = size_t(std::find(rest.begin(), rest.end(), anchor) - rest.begin());
    if (!down) ++pos;
    // layer 0 stays an image layer
    if (pos == 0 && nonImage) {
        // Moves the block above the lowest remaining layer, and above that layer's mask too, so
        // the pair isn't split.
        pos = 1;
        if (rest.size() > 1 && rest[1]->IsMask() && !rest[0]->IsMask()) pos = 2;
    }
    pos = std::min(pos, rest.size());
    std::vector<TRSLayer*> order(rest.begin(), rest.begin() + long(pos));
    order.insert(order.end(), block.begin(), block.end());
    order.insert(order.end(), rest.begin() + long(pos), rest.end());
    return order;
}

// The order must name each layer exactly once: a layer left out would be destroyed when the list
// is replaced. The raw pointers stay valid because the layers change owner without moving in
// memory.
void TRastrumView::ApplyLayerOrder(const std::vector<TRSLayer*>& order, bool swapBackgroundProps)
{
    TRSLayer* old0 = FLayers[0].get();
    std::vector<std::unique_ptr<TRSLayer>> next;
    next.reserve(FLayers.size());
    for (TRSLayer* p : order)
        for (auto& up : FLayers)
            if (up.get() == p) {
                next.push_back(std::move(up));
                break;
            }
    FLayers = std::move(next);
    TRSLayer* new0 = FLayers[0].get();
    // Lock and selectable flags belong to the background place rather than to the layer, so the
    // old and new layer 0 trade them.
    if (swapBackgroundProps && new0 != old0) {
        const bool lk = old0->Locked(), sl = old0->Selectable();
        old0->SetLocked(new0->Locked());
        old0->SetSelectable(new0->Selectable());
        new0->SetLocked(lk);
        new0->SetSelectable(sl);
    }
}

// Layers move as units: a layer with the mask directly above it. A unit is
// never put between another layer and its mask.
void TRastrumView::ArrangeLayer(
    int32_t index, int32_t target, bool swapBackgroundProps, bool notify, bool /*storeUndo*/)
{
    WaitIO();
    if (index != RSLayerSelected && (index < 0 || index >= LayerCount())) return;
    const bool multi = FLayerOptions & RSLayerOptionBit(loAllowMultiSelect);
    if (index == RSLayerSelected && !multi) index = FCurrent;
    // Checked again because FCurrent, put in just above, is -1 when no layer is current.
    if (index != RSLayerSelected && (index < 0 || index >= LayerCount())) return;
    TRSLayer* L = CurrentLayerObject();
    // The index means nothing while the list is rearranged, so the layer is remembered by pointer
    // and found again by Restore.
    FCurrent = -1;
    // The layer that was current stays current wherever it went.
    struct Restore {
        TRastrumView* v;
        TRSLayer* L;
        bool notify;
        // Runs on every way out from here, also when the move is refused. The current layer is
        // then restored just the same, and with notify rslArranged is still sent.
        ~Restore()
        {
            if (!L) return;
            for (int32_t j = 0; j < v->LayerCount(); ++j)
                if (v->FLayers[size_t(j)].get() == L) {
                    v->FCurrent = -1;
                    // An exception leaving a destructor would end the program, so whatever the
                    // refresh or a handler throws stops here.
                    try {
                        v->SetCurrentLayer(j, false, true, false);
                        if (notify) v->NotifyLayer(v->FCurrent, rslArranged);
                    } catch (...) {
                    }
                    break;
                }
        }
    } restore{this, L, notify};

    const int32_t n = LayerCount();
    const std::vector<std::pair<int32_t, int32_t>> units = LayerUnits();
    std::vector<int32_t> moving;
    int32_t t = 0;
    if (index == RSLayerSelected ? !ArrangeSelection(target, moving, t) : !ArrangeOne(index, target, units, moving, t))
        return;
    bool nonImage = false;
    for (int32_t j : moving) nonImage |= FLayers[size_t(j)]->Kind() != rslkImage;
    // Layers that include a non-image one can go no lower than just above the background.
    if (t == 0 && nonImage) t = 1;
    // Covers a step beyond either end of the list and a target inside the moving block; the order
    // stays as it is.
    if (t < 0 || t >= n || Contains(moving, t)) return;
    const std::vector<TRSLayer*> order = ArrangedOrder(moving, t, units, nonImage);
    // Layer 0 stays an image layer: an arrangement that would end otherwise is refused.
    if (order.empty() || order[0]->Kind() != rslkImage) return;
    ApplyLayerOrder(order, swapBackgroundProps);
}

// ---------------------------------------------------------------- properties

void TRastrumView::SetLayerProperties(
    int32_t index, const std::vector<std::string>& lines, bool /*storeUndo*/, const std::string& /*undoCaption*/)
{
    const bool multi = FLayerOptions & RSLayerOptionBit(loAllowMultiSelect);
    if (index == RSLayerSelected && !multi) index = FCurrent;
    if (index != RSLayerSelected && index != RSLayerAll && (index < 0 || index >= LayerCount())) return;
    // Holds back repaints until all lines are set on all the layers concerned, then releases them
    // together.
    LockUpdate();
    struct Unlock {
        TRastrumView* v;
        ~Unlock() { v->UnlockUpdate(); }
    } unlock{this};
    for (int32_t e = LayerCount() - 1; e >= 0; --e) {
        const bool hit = index == RSLayerAll || index == e || (index == RSLayerSelected && IsLayerSelected(e));
        if (!hit) continue;
        for (const std::string& s : lines) ApplyLine(*FLayers[size_t(e)], s);
        if (index >= 0) break;
    }
}

void TRastrumView::SetLayerProperties(
    int32_t index, const std::string& key, const std::string& value, bool storeUndo, const std::string& undoCaption)
{
    // The joined line is split again at its first '=', so a value may contain one but a key may
    // not.
    SetLayerProperties(index, std::vector<std::string>{key + "=" + value}, storeUndo, undoCaption);
}

// ---------------------------------------------------------------- assigning

void TRastrumView::AssignFrom(std::nullptr_t)
{
    WaitIO();
    // Without the CurrentIsImage test, Bitmap would fall back to layer 0 and the background would
    // be wiped while another kind of layer is current.
    if (CurrentIsImage() && Bitmap() && !Bitmap()->IsEmpty()) Bitmap()->Fill(double(RSColorToRGB(Background())));
    if (TRSLayer* l = CurrentLayerObject()) l->Invalidate();
    Update();
    ImageChange(2);
}

void TRastrumView::AssignFrom(TRastrumView& source)
{
    WaitIO();
    // Assigning a view to itself would clear the very layers that are to be copied.
    if (&source == this) return;
    {
        LockUpdate();
        struct Unlock {
            TRastrumView* v;
            ~Unlock() { v->UnlockUpdate(); }
        } unlock{this};
        // Goes before ClearLayers, which fills the bitmap with this color.
        SetBackground(source.Background());
        if (source.HasIO()) IO().Params().Assign(source.IO().Params());
        ClearLayers(true);
        RSCopyLayer(*source.FLayers[0], *FLayers[0]);
        // These layers are appended directly and not through InsertLayer, so no defaults or
        // cascading alter them, and masks stay right above their layers. Layer 0 remains the
        // current one, as ClearLayers left it.
        for (int32_t j = 1; j < source.LayerCount(); ++j) {
            auto l = NewLayerOfKind(source.FLayers[size_t(j)]->Kind());
            RSCopyLayer(*source.FLayers[size_t(j)], *l);
            FSelectedSeen[l.get()] = l->Selected();
            FLayers.push_back(std::move(l));
        }
    }
    // Stands outside the block, so the change is reported after the view is unlocked.
    ImageChange(2);
}

void TRastrumView::AssignFrom(const TRSBitmap& source)
{
    WaitIO();
    // The picture needs an image layer. Making layer 0 current first ensures that the bitmap
    // assigned and the layer invalidated below belong together.
    if (!CurrentIsImage()) SetCurrentLayer(0, false, false, true);
    if (TRSBitmap* b = Bitmap()) b->Assign(source);
    if (TRSLayer* l = CurrentLayerObject()) l->Invalidate();
    Update();
    ImageChange(2);
}

void TRastrumView::AssignFrom(const QImage& source)
{
    WaitIO();
    // As for a TRSBitmap source, layer 0 becomes current when the current layer can't hold a
    // picture; RSAssignQImage then does the conversion.
    if (!CurrentIsImage()) SetCurrentLayer(0, false, false, true);
    if (TRSBitmap* b = Bitmap()) RSAssignQImage(*b, source);
    if (TRSLayer* l = CurrentLayerObject()) l->Invalidate();
    Update();
    ImageChange(2);
}
