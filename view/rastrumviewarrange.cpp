// TRastrumView: operations over several layers — grouping, aligning and
// distributing, the repairs of resized and rotated image layers (sizes,
// transparent borders, baked rotation) — and the layer keyboard shortcuts.
#include "view/rastrumview.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/render/rsbitmapresample.h"
#include "layers/rsguisettings.h"
#include "view/rsuserinteractions.h"

namespace {

// The indexes an index argument names: -2 the selected layers, -3 all, else
// one layer (none when it names no layer).
std::vector<int32_t> Matching(const TRastrumView& v, int32_t index)
{
    std::vector<int32_t> r;
    // The list is a snapshot in ascending layer order, so callers can change layers while they
    // walk it. An index that names no layer gives an empty list.
    for (int32_t i = 0; i < v.LayerCount(); ++i)
        if (index == RSLayerAll || (index == RSLayerSelected && v.IsLayerSelected(i)) || index == i) r.push_back(i);
    return r;
}

} // namespace

// ---------------------------------------------------------------- groups

void TRastrumView::GroupLayers(bool selectedOnly)
{
    int32_t g = 0;
    // The search covers layers outside the selection too, so the new number cannot join an
    // existing group by accident. With no groups yet the result is max(1000, 0 + 1) = 1000; the
    // next call gives 1001.
    for (const auto& l : FLayers) g = std::max(g, l->GroupIndex());
    g = std::max(1000, g + 1);
    for (int32_t i = 0; i < LayerCount(); ++i)
        if (!selectedOnly || IsLayerSelected(i)) FLayers[size_t(i)]->SetGroupIndex(g);
}

void TRastrumView::UngroupLayers(bool selectedOnly)
{
    for (int32_t i = 0; i < LayerCount(); ++i)
        if (!selectedOnly || IsLayerSelected(i)) FLayers[size_t(i)]->SetGroupIndex(0);
}

// ---------------------------------------------------------------- aligning

void TRastrumView::AlignLayers(int32_t code, int32_t index)
{
    // Codes 0 to 5 align to layer 0, codes 6 to 11 apply the same edges and centres to the
    // affected layers among themselves, and 12 and 13 give them the largest width or height found.
    // Other codes change nothing.
    if (code < 0 || code > 13 || LayerCount() == 0) return;
    const TRSLayer& l0 = *FLayers[0];
    // A layer 0 smaller than 2 in both directions is no frame to align to, so the layers align
    // among themselves: code 1, the right edge of layer 0, becomes 7, the rightmost edge of the
    // affected layers.
    if (l0.Width() < 2 && l0.Height() < 2 && code <= 5) code += 6;
    if (index == RSLayerSelected && !(FLayerOptions & RSLayerOptionBit(loAllowMultiSelect))) index = FCurrent;
    std::vector<TRSLayer*> affected;
    // The loop starts at 1 because layer 0 is the reference and is neither moved nor resized.
    for (int32_t i = 1; i < LayerCount(); ++i)
        if (index == RSLayerAll || (index == RSLayerSelected && IsLayerSelected(i)) || index == i)
            affected.push_back(FLayers[size_t(i)].get());
    int32_t n = 0;
    if (index == RSLayerAll)
        n = LayerCount() - 1;
    else if (index == RSLayerSelected)
        n = SelectedLayerCount(true);
    else
        n = index > 0 && index < LayerCount() ? 1 : 0;
    // The relative codes need two layers. The list must not be empty past this point, because
    // codes 10 and 11 read its front and codes 6 to 9 would leave r at 1e300 or -1e300.
    if (n == 0 || affected.empty() || (code >= 6 && code <= 11 && n < 2)) return;
    // Sizes are truncated to whole numbers, so halving them below is integer division: with layer
    // 0 at 0 and 101 high, code 4 gives r = 50, and a layer 25 high lands at 50 - 12 = 38.
    auto W = [](const TRSLayer* l) { return RSTruncSat(l->Width()); };
    auto H = [](const TRSLayer* l) { return RSTruncSat(l->Height()); };
    double r = 0;
    switch (code) {
    case 0:
        r = l0.PosX();
        break;
    case 1:
        r = l0.PosX() + W(&l0);
        break;
    case 2:
        r = l0.PosY();
        break;
    case 3:
        r = l0.PosY() + H(&l0);
        break;
    case 4:
        r = l0.PosY() + H(&l0) / 2;
        break;
    case 5:
        r = l0.PosX() + W(&l0) / 2;
        break;
    case 6:
        r = 1e300;
        for (auto* l : affected) r = std::min(r, l->PosX());
        break;
    case 7:
        r = -1e300;
        for (auto* l : affected) r = std::max(r, l->PosX() + W(l));
        break;
    case 8:
        r = 1e300;
        for (auto* l : affected) r = std::min(r, l->PosY());
        break;
    case 9:
        r = -1e300;
        for (auto* l : affected) r = std::max(r, l->PosY() + H(l));
        break;
    case 10:
        // The centre comes from the first affected layer in layer order, whatever the order of
        // selection, so that layer stays and the others move to it.
        r = affected.front()->PosY() + H(affected.front()) / 2;
        break;
    case 11:
        r = affected.front()->PosX() + W(affected.front()) / 2;
        break;
    case 12:
        for (auto* l : affected) r = std::max(r, l->Width());
        break;
    case 13:
        for (auto* l : affected) r = std::max(r, l->Height());
        break;
    }
    for (TRSLayer* l : affected) {
        // Folds 6 to 11 onto 0 to 5, because r already holds the chosen reference and the move is
        // the same: 9 becomes 3, bottom edges on r. Codes 12 and 13 pass unchanged.
        switch (code % 6 == code ? code : (code <= 11 ? code - 6 : code)) {
        case 0:
            l->SetPosX(r);
            break;
        case 1:
            l->SetPosX(r - W(l));
            break;
        case 2:
            l->SetPosY(r);
            break;
        case 3:
            l->SetPosY(r - H(l));
            break;
        case 4:
            l->SetPosY(r - H(l) / 2);
            break;
        case 5:
            l->SetPosX(r - W(l) / 2);
            break;
        case 12:
            l->SetWidth(r);
            break;
        case 13:
            l->SetHeight(r);
            break;
        }
    }
    Update();
}

// Spaces left or top edges evenly between the first and last layer in position order, which both
// stay put. Layer sizes and the gaps between layers play no part. Layer 0 is left out, and fewer
// than three layers leave nothing to place.
void TRastrumView::DistributeLayers(bool horizontal, int32_t index)
{
    std::vector<TRSLayer*> ls;
    for (int32_t i = 1; i < LayerCount(); ++i)
        if (index == RSLayerAll || (index == RSLayerSelected && IsLayerSelected(i)) || index == i)
            ls.push_back(FLayers[size_t(i)].get());
    if (ls.size() < 3) return;
    auto pos = [&](TRSLayer* l) { return horizontal ? l->PosX() : l->PosY(); };
    std::stable_sort(ls.begin(), ls.end(), [&](TRSLayer* a, TRSLayer* b) { return pos(a) < pos(b); });
    const double first = pos(ls.front()), last = pos(ls.back());
    const double step = (last - first) / double(ls.size() - 1);
    for (size_t k = 1; k + 1 < ls.size(); ++k) {
        // Each position is worked out from the first one, so rounding errors do not add up: four
        // layers from 0 to 100 have a step of 33.33 and the inner two land at 33 and 67.
        const double v = std::nearbyint(first + step * double(k));
        if (horizontal)
            ls[k]->SetPosX(v);
        else
            ls[k]->SetPosY(v);
    }
    Update();
}

// ---------------------------------------------------------------- repairs

void TRastrumView::FixLayerSizes(int32_t index)
{
    const int32_t keep = FCurrent;
    for (int32_t i : Matching(*this, index)) {
        TRSLayer& l = *FLayers[size_t(i)];
        // A stored size of 0 in both directions means the layer is shown at its picture's own
        // size, so there is nothing to bake.
        if (l.Kind() != rslkImage || (l.StoredWidth() == 0 && l.StoredHeight() == 0)) continue;
        TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
        if (!b || b->IsEmpty()) continue;
        // The shown size has to be read before the stored size is cleared below. A 40 x 30 picture
        // shown at 79.6 x 60.2 is resampled to 80 x 60; the lower limit of 1 keeps a tiny layer
        // from losing its picture.
        const int32_t w = std::max(1, RSRoundSat(l.Width())), h = std::max(1, RSRoundSat(l.Height()));
        auto& il = static_cast<TRSImageLayer&>(l);
        const TResampleFilter f = il.ImageUseResampleFilter() ? il.ImageResampleFilter() : FLayerResampleFilter;
        if (w != b->Width() || h != b->Height()) RSResample(*b, w, h, f);
        l.SetWidth(0);
        l.SetHeight(0);
        l.Invalidate();
    }
    FCurrent = std::clamp(keep, 0, LayerCount() - 1);
}

// Crops an image layer's picture to its pixels of non-zero alpha. The layer
// keeps showing its pixels where they were: the position moves by the cropped
// margin (in shown pixels) and an explicit shown size shrinks with the
// picture. Layer 0 is left alone, since its picture is the canvas.
void TRastrumView::CropLayerBorders(int32_t index)
{
    for (int32_t i : Matching(*this, index)) {
        if (i == 0) continue;
        TRSLayer& l = *FLayers[size_t(i)];
        if (l.Kind() != rslkImage) continue;
        TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
        TRSBitmap* a = b ? b->ExistingAlphaChannel() : nullptr;
        if (!a || b->IsEmpty()) continue;
        // The box starts inside out, so the first visible pixel sets all four edges, and x2 stays
        // -1 when the picture has none.
        int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
        for (int32_t y = 0; y < a->Height(); ++y) {
            const uint8_t* r = a->ScanLine(y);
            for (int32_t x = 0; x < a->Width(); ++x)
                if (r[x]) x1 = std::min(x1, x), x2 = std::max(x2, x), y1 = std::min(y1, y), y2 = std::max(y2, y);
        }
        if (x2 < 0) continue; // nothing visible
        if (x1 == 0 && y1 == 0 && x2 == b->Width() - 1 && y2 == b->Height() - 1) continue;
        // Scales and the new place are taken before Crop, since it changes the picture's size. A
        // picture 100 wide shown at 200 has sx = 2; with visible columns 10 to 59 the layer moves
        // right by 20 and its shown width becomes 50 * 2 = 100.
        const double sx = l.Width() / b->Width(), sy = l.Height() / b->Height();
        const bool ownSize = l.StoredWidth() == 0 && l.StoredHeight() == 0;
        const double nx = l.PosX() + x1 * sx, ny = l.PosY() + y1 * sy;
        const double nw = (x2 - x1 + 1) * sx, nh = (y2 - y1 + 1) * sy;
        if (!b->Crop(x1, y1, x2, y2)) continue;
        l.SetPosX(nx);
        l.SetPosY(ny);
        if (!ownSize) {
            l.SetWidth(nw);
            l.SetHeight(nh);
        }
        l.Invalidate();
    }
    Update();
}

// Turns the rotation angle into real geometry and resets it to 0. Polylines get turned points and
// images a turned picture; other kinds keep their angle.
void TRastrumView::FixLayerRotation(int32_t index)
{
    const int32_t keep = FCurrent;
    bool any = false;
    for (int32_t i : Matching(*this, index)) {
        TRSLayer& l = *FLayers[size_t(i)];
        if (l.Rotate() == 0) continue;
        any = true;
        if (l.Kind() == rslkPolyline) {
            auto& pl = static_cast<TRSPolylineLayer&>(l);
            std::vector<TRSDPoint> pts;
            for (int k = 0; k < pl.PointCount(); ++k) pts.push_back(pl.BitmapPoint(k));
            // The angle is negated because y grows downwards: at 90 degrees a point 10 to the
            // right of the centre goes to 10 above it, a counter-clockwise turn on screen.
            const double a = -l.Rotate() * std::numbers::pi / 180;
            const double cx = l.PosX() + l.Width() * l.RotateCenterX(), cy = l.PosY() + l.Height() * l.RotateCenterY();
            for (TRSDPoint& p : pts) {
                const double dx = p.X - cx, dy = p.Y - cy;
                p = TRSDPoint{cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a)};
            }
            l.SetRotate(0);
            pl.SetBitmapPoints(pts);
            continue;
        }
        if (l.Kind() != rslkImage) continue;
        // Bakes the shown size first, so that one picture pixel equals one shown pixel. Turning a
        // picture that is still stretched unevenly would skew what is shown.
        FixLayerSizes(i);
        TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
        if (!b || b->IsEmpty()) continue;
        const double w = b->Width(), h = b->Height(), angle = l.Rotate();
        l.SetBorderWidth(0);
        if (!b->Rotate(angle, 2, clNone)) continue;
        // the old corners turned about the rotation centre give the new origin
        const double cx = std::trunc(w * l.RotateCenterX()), cy = std::trunc(h * l.RotateCenterY());
        // The turned picture fills the bounding box of its turned corners, so that box's top-left
        // corner is the offset. A 100 x 50 picture turned 90 degrees about its middle (50, 25) has
        // mx = 25 and my = -25: the new 50 x 100 picture sits 25 further right and 25 higher.
        const double a = -angle * std::numbers::pi / 180;
        double mx = 1e300, my = 1e300;
        for (const auto& [px, py] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) {
            const double dx = px - cx, dy = py - cy;
            mx = std::min(mx, cx + dx * std::cos(a) - dy * std::sin(a));
            my = std::min(my, cy + dx * std::sin(a) + dy * std::cos(a));
        }
        l.SetPosX(l.PosX() + mx);
        l.SetPosY(l.PosY() + my);
        l.SetWidth(0);
        l.SetHeight(0);
        l.SetRotate(0);
        l.Invalidate();
        // A turn leaves transparent corners, which are trimmed for upper layers.
        if (i > 0) CropLayerBorders(i);
    }
    FCurrent = std::clamp(keep, 0, LayerCount() - 1);
    if (any) Update();
}

void TRastrumView::RotateLayers(double angle, bool selectedOnly, bool bake)
{
    // Stops NaN and infinity before they are added to the stored angles, where no later turn could
    // bring them back to a number.
    if (!std::isfinite(angle)) return;
    for (int32_t i = 0; i < LayerCount(); ++i) {
        TRSLayer& l = *FLayers[size_t(i)];
        if (l.Locked() || (selectedOnly && !IsLayerSelected(i))) continue;
        l.SetRotate(l.Rotate() + angle);
    }
    if (bake)
        FixLayerRotation(selectedOnly ? RSLayerSelected : RSLayerAll);
    else
        Update();
}

// ---------------------------------------------------------------- shortcuts

void TRastrumView::LayerKeyShortcuts(QKeyEvent* e)
{
    // A shortcut that is handled returns at once, so when two actions share a key the earlier test
    // here wins. An action whose extra condition fails, such as a font key on an image layer, lets
    // the later tests run.
    if (!(FLayerOptions & RSLayerOptionBit(loKeyboardShortcuts)) || FCurrent < 0 || FCurrent >= LayerCount()) return;
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    TRSLayer& cur = *FLayers[size_t(FCurrent)];
    const TRSLayerKind kind = cur.Kind();
    const bool fontLayer = kind == rslkText || kind == rslkAngle ||
        (kind == rslkLine && !static_cast<TRSLineLayer&>(cur).LabelText().empty());
    const bool editableText = kind == rslkText && !static_cast<TRSTextLayer&>(cur).ReadOnly();
    const uint16_t code = RSShortcutCode(*e);
    const uint16_t unshifted = uint16_t(code & ~RSShortcutShift);
    // A key without a code gives 0, which must not match, or it would trigger an action whose
    // shortcut is stored as 0.
    auto is = [&](int index) { return code != 0 && RSGlobalSettings().Shortcuts(index) == code; };
    auto isAnyShift = [&](int index) { return code != 0 && RSGlobalSettings().Shortcuts(index) == unshifted; };
    auto edited = [&] {
        NotifyLayer(FCurrent, rslEdited);
        Update();
    };
    if (is(rsscDelete)) {
        RemoveSelectedByUser();
        return;
    }
    if (is(rsscEditLayerText) && editableText) {
        StartTextEditing(FCurrent);
        return;
    }
    if (is(rsscProperties) && (FCurrent > 0 || !(FLayerOptions & RSLayerOptionBit(loProtectBackground)))) {
        ShowLayerPropertiesDialog();
        return;
    }
    if (is(rsscInvertAngle) && kind == rslkAngle) {
        static_cast<TRSAngleLayer&>(cur).InvertAngle();
        Update();
        return;
    }
    if ((is(rsscCurveUp) || is(rsscCurveDown)) && kind == rslkLine) {
        auto& line = static_cast<TRSLineLayer&>(cur);
        double c = line.LineCurve();
        const bool up = is(rsscCurveUp);
        // Scaling cannot leave 0, so a curve of 0 starts at 8 or -8. After that, up from 8 gives
        // 7.2, while down from 8 gives 8.8, which passes the limit and falls back to 0.
        if (c == 0)
            c = up ? 8 : -8;
        else if (up)
            c *= c >= 0 ? 0.9 : 1.1;
        else
            c *= c > 0 ? 1.1 : 0.9;
        if (c < -8 || c > 8) c = 0;
        line.SetLineCurve(c);
        Update();
        return;
    }
    if (is(rsscSelectAll)) {
        SelectAllLayers(true);
        return;
    }
    if (is(rsscCopy)) return CopyToClipboard();
    if (is(rsscCut)) return CutToClipboard();
    if (is(rsscPaste)) {
        PasteFromClipboard();
        return;
    }
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        if (mods & Qt::ControlModifier) {
            SelectLayer(shift || e->key() == Qt::Key_Backtab ? RSSelectPrevious : RSSelectNext, false);
            return;
        }
    }
    auto fontStep = [&](int delta) {
        // A layer without a font starts from the default one. The size stops at 1, and a size of 0
        // counts as 1, so making it larger gives 2.
        TRSFont f = cur.HasFont() ? *cur.Font() : TRSFont{};
        int32_t s = f.Size();
        if (s == 0) s = 1;
        f.SetSize(std::max(1, s + delta));
        cur.SetFont(f);
        edited();
    };
    if (is(rsscFontDialog) && fontLayer) {
        ShowLayerFontDialog();
        return;
    }
    if (is(rsscFontLarger) && fontLayer) return fontStep(1);
    if (is(rsscFontSmaller) && fontLayer) return fontStep(-1);
    for (const auto& [index, bit] : {std::pair{int(rsscBold), 1}, {int(rsscItalic), 2}, {int(rsscUnderline), 4}})
        if (is(index) && fontLayer) {
            TRSFont f = cur.HasFont() ? *cur.Font() : TRSFont{};
            f.Style ^= uint8_t(bit);
            cur.SetFont(f);
            return edited();
        }
    if (is(rsscFormattingOff) && kind == rslkText) {
        static_cast<TRSTextLayer&>(cur).SetEnableFormatting(false);
        return edited();
    }
    if (is(rsscBorderWider)) {
        cur.SetBorderWidth(cur.BorderWidth() + 1);
        return edited();
    }
    if (is(rsscBorderNarrower)) {
        cur.SetBorderWidth(std::max(0, cur.BorderWidth() - 1));
        return edited();
    }
    if (editableText) {
        auto& t = static_cast<TRSTextLayer&>(cur);
        // left, centre, right (the layer stores 0 left, 1 right, 2 centre)
        static const uint8_t horz[] = {0, 2, 1};
        // The three shortcut numbers follow each other, so k picks the side. With Shift the same
        // keys set the text layout in plain order 0, 1, 2, while the alignment goes through the
        // table: centre is k = 1 and stores 2.
        for (int k = 0; k < 3; ++k)
            if (isAnyShift(rsscAlignLeft + k)) {
                if (shift)
                    t.SetTextLayout(uint8_t(k == 0 ? 0 : k == 1 ? 1 : 2));
                else
                    t.SetTextAlignment(horz[k]);
                return edited();
            }
        if (is(rsscJustify)) {
            t.SetTextAlignment(3);
            return edited();
        }
    }
    const bool protect = FLayerOptions & RSLayerOptionBit(loProtectBackground);
    const bool swap = FLayerOptions & RSLayerOptionBit(loSwapBackgroundProps);
    if (isAnyShift(rsscLayerDown)) {
        // With a protected background neither layer 0 nor layer 1 may take part, because layer 1
        // moving down would change places with the background. The key is used up even when
        // nothing moves.
        if (!protect ||
            (LayerCount() > 1 && !IsLayerSelected(0) && !(LayerCount() > 1 && IsLayerSelected(1)) && FCurrent > 1))
            ArrangeLayer(RSLayerSelected, shift ? RSArrangeBottom : RSArrangeDown, swap, true, false);
        return;
    }
    if (isAnyShift(rsscLayerUp)) {
        if (!protect || (!IsLayerSelected(0) && FCurrent != 0))
            ArrangeLayer(RSLayerSelected, shift ? RSArrangeTop : RSArrangeUp, swap, true, false);
        return;
    }
    // a layer with a fill: shapes, lines, polylines and texts
    if (is(rsscColorDialog) && kind != rslkImage && kind != rslkAngle) ShowLayerColorDialog();
}
