// TRastrumView: the selection — a 1-bit mask of the canvas with a vector
// outline (polygons in bitmap pixels, each with the mask value it paints) —
// and its operations: rectangle, ellipse, polygon and lasso, magic wand,
// chroma key, select zoom, move and deselect; the outline, its sizing grips,
// the fill and the outside marking on the window.
#include "view/rastrumview.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "view/rsregionselect.h"

namespace {

// Converts only when callers give their coordinates in window pixels; with any other selection
// base the value is a bitmap coordinate already.
int32_t ToBitmapX(const TRastrumView& v, int32_t x)
{
    return v.SelectionBase() == rssbClientArea ? v.ScreenToBitmapX(x) : x;
}
int32_t ToBitmapY(const TRastrumView& v, int32_t y)
{
    return v.SelectionBase() == rssbClientArea ? v.ScreenToBitmapY(y) : y;
}

} // namespace

// ---------------------------------------------------------------- outline state

void TRastrumView::EnsureSelMask()
{
    const int32_t w = std::max(0, G.CanvasWidth), h = std::max(0, G.CanvasHeight);
    if (FSelMask.Width() != w || FSelMask.Height() != h) {
        if (FSelMask.Width() == 0 && FSelMask.Height() == 0)
            FSelMask.Allocate(w, h);
        else
            FSelMask.Resize(w, h);
    }
}

// Opens a polygon at the end of FSelPoints and adds its entry to FSelValues. The two lists run in
// parallel: the n-th run of points between separators is painted with the n-th value.
void TRastrumView::BeginSelPolygon(TRSSelectMode mode)
{
    FSelPresent = true;
    // Replace throws the earlier selection away at once, mask included, so cancelling the new
    // polygon later does not bring the old one back.
    if (mode == rssmReplace) {
        FSelPoints.clear();
        FSelValues.clear();
        FSelWritten = 0;
        FSelMaskOutline = false;
        EnsureSelMask();
        FSelMask.Clear();
    }
    // The separator has to go in before PolyStart is taken, as PolyStart must be the index of the
    // new polygon's first own point.
    if (!FSelPoints.empty()) FSelPoints.push_back(TRSPoint{RSPolygonSeparator, 0});
    // A polygon with value 0 erases from the mask when it is filled, one with value 1 adds to it.
    FSelValues.push_back(mode == rssmRemove ? 0 : 1);
    FDrag.PolyStart = FSelPoints.size();
    FDrag.Started = true;
}

// The polygon of the gesture: a new one at its start, then the same one
// emptied for each recomputation (a drag replaces its polygon, it never
// appends one per move).
void TRastrumView::GesturePolygon(TRSSelectMode mode)
{
    if (!FDrag.Started) {
        BeginSelPolygon(mode);
        return;
    }
    // The cut also takes the separator, so it is put back below. With 4 earlier points the
    // separator is at 4 and PolyStart is 5; the cut leaves 4 points, and PolyStart comes out as 5
    // again. FSelValues keeps its entry throughout.
    CutSelPolygon(FDrag.PolyStart);
    if (!FSelPoints.empty()) FSelPoints.push_back(TRSPoint{RSPolygonSeparator, 0});
    FDrag.PolyStart = FSelPoints.size();
}

// Drops the points of the polygon that starts at start (and its separator).
void TRastrumView::CutSelPolygon(size_t start)
{
    if (start > FSelPoints.size()) return;
    FSelPoints.resize(start);
    // A list must not end in a separator, because WritePending would count an extra empty polygon
    // after it.
    if (!FSelPoints.empty() && FSelPoints.back().X == RSPolygonSeparator) FSelPoints.pop_back();
}

// Fills the polygons not yet in the mask. The mask holds the result of the
// earlier ones, and refilling them would give the same pixels again.
void TRastrumView::WritePending()
{
    EnsureSelMask();
    size_t poly = 0, start = 0;
    // Runs one step past the last point, so that the final polygon, which has no separator behind
    // it, is closed as well.
    for (size_t i = 0; i <= FSelPoints.size(); ++i) {
        if (i < FSelPoints.size() && FSelPoints[i].X != RSPolygonSeparator) continue;
        // Polygons before FSelWritten are skipped but still counted, which keeps poly in step with
        // FSelValues. The second test passes over empty runs.
        if (poly >= FSelWritten && i > start) {
            const int32_t v = poly < FSelValues.size() ? FSelValues[poly] : 1;
            FSelMask.FillPolygon(v, FSelPoints.data() + start, int32_t(i - start));
        }
        ++poly;
        start = i + 1;
    }
    FSelWritten = std::max(FSelWritten, poly);
    FSelMask.SyncBoundingBox();
    // Nothing is left, for example after removing a shape that covered the whole selection, so the
    // outline state is reset too; otherwise an outline would remain around no pixels.
    if (FSelMask.IsEmpty()) {
        FSelPresent = false;
        FSelPoints.clear();
        FSelValues.clear();
        FSelWritten = 0;
        FSelMaskOutline = false;
        FSelKind = 0;
    }
    // The outside marking follows the mask, so a changed mask needs the back buffer redrawn, not
    // just the outline on top of it.
    if (FSelectionOptions & RSSelectionBit(rssoMarkOuter)) Invalidate();
    UpdateViewTimer();
    update();
}

// The fill and the outside marking live in the back buffer and need Invalidate; the bare outline
// is painted over it, so the cheaper update is enough.
void TRastrumView::SelectionDrawn(bool changing)
{
    UpdateViewTimer();
    if (FSelectionOptions & (RSSelectionBit(rssoFilled) | RSSelectionBit(rssoMarkOuter)))
        Invalidate();
    else
        update();
    if (changing && OnSelectionChanging) OnSelectionChanging(this);
}

void TRastrumView::Deselect()
{
    // Noted before the fields are cleared, so that an update is requested only when there was
    // something to remove.
    const bool had = FSelPresent || !FSelPoints.empty();
    FSelPoints.clear();
    FSelValues.clear();
    FSelWritten = 0;
    FSelPresent = false;
    FSelMaskOutline = false;
    FSelKind = 0;
    FDrag = TDrag{};
    if (FSelMask.HasBits()) FSelMask.Clear();
    if (FShownCursor == 1782) ShowCursorNumber(FCursor);
    if (had) {
        FUpdateReason = 3;
        Update();
    }
    UpdateViewTimer();
}

void TRastrumView::CancelPolygon()
{
    if (!DrawingPolygon()) return;
    if (FDrag.Started) {
        // The cut needs PolyStart, so it comes before FDrag is reset. The value is dropped with
        // the points to keep both lists the same length.
        CutSelPolygon(FDrag.PolyStart);
        if (!FSelValues.empty()) FSelValues.pop_back();
    }
    FDrag = TDrag{};
    // Earlier polygons or mask pixels survive a cancelled addition, and the selection stays
    // present if either is left.
    FSelPresent = (FSelMask.HasBits() && !FSelMask.IsEmpty()) || !FSelPoints.empty();
    UpdateViewTimer();
    update();
}

// Answers from the mask, so a polygon that is still being drawn does not count until WritePending
// has filled it.
bool TRastrumView::IsPointInsideSelection(int32_t x, int32_t y) const
{
    return FSelPresent && FSelMask.IsPointInside(x, y);
}

// ---------------------------------------------------------------- the old outline calls

void TRastrumView::SetOutlineRect(const TRSRect& r)
{
    // The rectangle is in bitmap pixels whatever the current base is, so the base is switched for
    // the call and then put back.
    const TRSSelectionBase keep = FSelectionBase;
    FSelectionBase = rssbBitmap;
    SelectRect(r.Left, r.Top, r.Right, r.Bottom, rssmReplace);
    FSelectionBase = keep;
}

void TRastrumView::SetOutlinePolygons(const std::vector<std::vector<TRSPoint>>& polygons, bool lastOpen)
{
    Deselect();
    for (size_t i = 0; i < polygons.size(); ++i) {
        if (polygons[i].empty()) continue;
        // Opened with rssmAdd because replace would wipe out the polygons of the earlier rounds;
        // the old selection is already gone through Deselect.
        BeginSelPolygon(rssmAdd);
        FSelPoints.insert(FSelPoints.end(), polygons[i].begin(), polygons[i].end());
    }
    // BeginSelPolygon leaves Started set, which would look like a gesture in progress.
    FDrag = TDrag{};
    if (lastOpen && !polygons.empty()) {
        // the last polygon is still being drawn
        FDrag.Shape = 3;
        FDrag.Started = true;
        FDrag.PolyStart = FSelPoints.size() - polygons.back().size();
        FSelWritten = FSelValues.size() - 1;
    }
    FSelKind = 0;
    if (!lastOpen) WritePending();
    // Read from the points again, since WritePending empties them when the polygons covered no
    // pixel.
    FSelPresent = !FSelPoints.empty();
    UpdateViewTimer();
    update();
}

void TRastrumView::ClearOutline()
{
    Deselect();
    update();
}

// ---------------------------------------------------------------- rectangle and ellipse

void TRastrumView::SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRSSelectMode mode)
{
    FDrag = TDrag{};
    SelRectCore(x1, y1, x2, y2, mode, Qt::NoModifier, false);
    // Started is set only when the core got as far as opening a polygon. A rejected rectangle,
    // such as one of zero width, leaves the earlier selection as it was.
    if (FDrag.Started) WritePending();
    FDrag = TDrag{};
}

// Shared by SelectRect and by dragging. The corners are fitted to aspect, size and canvas in 64
// bits first, and the outline is touched only afterwards, so an early return keeps the previous
// shape. The mask is not written here.
void TRastrumView::SelRectCore(
    double wx1, double wy1, double wx2, double wy2, TRSSelectMode mode, Qt::KeyboardModifiers mods, bool dragging)
{
    RecalcCanvas();
    const int32_t W = G.CanvasWidth, H = G.CanvasHeight;
    if (W <= 0 || H <= 0) return;
    // A drag delivers window coordinates whatever FSelectionBase says.
    const bool client = dragging || FSelectionBase == rssbClientArea;
    int64_t x1, y1, x2, y2;
    // FSelAspect chooses between three ways of sizing: 0 is a fixed size, a positive value is
    // height divided by width, and a negative one leaves the shape free.
    if (FSelAspect == 0 && dragging) {
        // the fixed size centred on the mouse
        const int64_t cx = ScreenToBitmapX(int32_t(wx2)), cy = ScreenToBitmapY(int32_t(wy2));
        x1 = cx - FSelFixedW / 2, y1 = cy - FSelFixedH / 2;
        x2 = x1 + FSelFixedW, y2 = y1 + FSelFixedH;
    } else {
        if (wx1 == wx2 || wy1 == wy2) return;
        x1 = client ? ScreenToBitmapX(int32_t(wx1)) : int64_t(wx1);
        y1 = client ? ScreenToBitmapY(int32_t(wy1)) : int64_t(wy1);
        x2 = client ? ScreenToBitmapX(int32_t(wx2)) : int64_t(wx2);
        y2 = client ? ScreenToBitmapY(int32_t(wy2)) : int64_t(wy2);
        if ((mods & Qt::AltModifier) && FSelAspect < 0) {
            // Height is set equal to the signed width, so the square grows downwards when dragged
            // to the right and upwards when dragged to the left.
            y2 = y1 + (x2 - x1);
        } else if (FSelAspect > 0) {
            const double r = FSelAspect;
            y2 = int64_t(std::nearbyint(r * double(x2 - x1))) + y1;
            // If the height runs past the bottom, the width is solved for the last row instead.
            // With r = 0.5, corner (10, 20), x2 = 110 and H = 60, y2 would be 70; x2 becomes (60 -
            // 20 - 1 + 5) / 0.5 = 88, and y2 is clamped to 60.
            if (y2 >= H) x2 = int64_t(std::nearbyint((H - y1 - 1 + x1 * r) / r));
            if (y2 < 0) x2 = int64_t(std::nearbyint((x1 * r - y1) / r));
            y2 = std::clamp<int64_t>(y2, 0, H);
        }
    }
    if (!(FSelectionOptions & RSSelectionBit(rssoSizeable)) || (FSelAspect == 0 && dragging)) {
        // the rectangle is moved back inside, keeping its size
        const int64_t w = std::abs(x2 - x1), h = std::abs(y2 - y1);
        int64_t l = std::min(x1, x2), t = std::min(y1, y2);
        // On a canvas 100 wide, a rectangle of width 40 starting at 80 moves to 60. One wider than
        // the canvas starts at 0 and is cut by the clamps further down.
        l = std::clamp<int64_t>(l, 0, std::max<int64_t>(0, W - w));
        t = std::clamp<int64_t>(t, 0, std::max<int64_t>(0, H - h));
        x1 = l, y1 = t, x2 = l + w, y2 = t + h;
    }
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // The near edges stop at the last pixel, while the far edges may reach W and H, one past it.
    x1 = std::clamp<int64_t>(x1, 0, W - 1), y1 = std::clamp<int64_t>(y1, 0, H - 1);
    x2 = std::clamp<int64_t>(x2, 0, W), y2 = std::clamp<int64_t>(y2, 0, H);
    GesturePolygon(mode);
    const int32_t a = int32_t(x1), b = int32_t(y1), c = int32_t(x2), d = int32_t(y2);
    // The corner order matters to SelGripPoints, which reads points 0 and 2 as opposite corners.
    FSelPoints.push_back({a, b});
    FSelPoints.push_back({c, b});
    FSelPoints.push_back({c, d});
    FSelPoints.push_back({a, d});
    // Kind 1 promises that the outline is a single rectangle. As soon as it joins other polygons
    // it counts as a general one, since the rectangle grips look at the first four points only.
    FSelKind = FSelValues.size() == 1 ? 1 : 0;
    SelectionDrawn(false);
}

void TRastrumView::SelectEllipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry, TRSSelectMode mode)
{
    FDrag = TDrag{};
    const bool client = FSelectionBase == rssbClientArea;
    // radii of window pixels become bitmap pixels
    const int32_t brx = client ? RSTruncSat(rx * G.InvH) : rx, bry = client ? RSTruncSat(ry * G.InvV) : ry;
    const int32_t bcx = ToBitmapX(*this, cx), bcy = ToBitmapY(*this, cy);
    const TRSSelectionBase keep = FSelectionBase;
    FSelectionBase = rssbBitmap;
    SelEllipseCore(bcx, bcy, brx, bry, mode, Qt::NoModifier, false);
    FSelectionBase = keep;
    if (FDrag.Started) WritePending();
    FDrag = TDrag{};
}

// When dragging, cx and cy are the press point and dx and dy the way to the mouse, all in window
// pixels; otherwise the four values are bitmap pixels and used as they are.
void TRastrumView::SelEllipseCore(
    int32_t cx, int32_t cy, int32_t dx, int32_t dy, TRSSelectMode mode, Qt::KeyboardModifiers mods, bool dragging)
{
    RecalcCanvas();
    const int32_t W = G.CanvasWidth, H = G.CanvasHeight;
    if (W <= 0 || H <= 0) return;
    int32_t rx = std::abs(dx), ry = std::abs(dy);
    int32_t bcx = cx, bcy = cy;
    if (dragging) {
        if (FSelAspect == 0) {
            // the fixed size centred on the mouse
            bcx = ScreenToBitmapX(cx + dx);
            bcy = ScreenToBitmapY(cy + dy);
            rx = FSelFixedW / 2;
            ry = FSelFixedH / 2;
        } else {
            // The circle and the aspect are settled in window pixels, before conversion, so with
            // different horizontal and vertical zooms the shape is right as seen in the window.
            if ((mods & Qt::AltModifier) && FSelAspect < 0) rx = ry = std::max(rx, ry);
            if (FSelAspect > 0) {
                rx = std::max(rx, ry);
                // The larger of the two drag distances leads: 30 across and 80 down with an aspect
                // of 0.5 give radii of 80 and 40.
                ry = RSRoundSat(rx * FSelAspect);
            }
            bcx = ScreenToBitmapX(cx);
            bcy = ScreenToBitmapY(cy);
            rx = RSTruncSat(rx * G.InvH);
            ry = RSTruncSat(ry * G.InvV);
        }
    }
    GesturePolygon(mode);
    const TRSRect clip{0, 0, W - 1, H - 1};
    const std::vector<TRSPoint> pts = RSEllipsePolygon(bcx, bcy, rx, ry, &clip);
    FSelPoints.insert(FSelPoints.end(), pts.begin(), pts.end());
    FSelKind = 2;
    // Passes true, so OnSelectionChanging is raised from here, unlike for the rectangle.
    SelectionDrawn(true);
}

// ---------------------------------------------------------------- polygon and lasso

void TRastrumView::AddSelectionPoint(int32_t x, int32_t y, TRSSelectMode mode)
{
    if (!DrawingPolygon()) {
        FDrag = TDrag{};
        FDrag.Shape = 3;
        FDrag.Mode = mode;
    }
    if (FSelectionBase == rssbClientArea) {
        AddPolyPointWindow(x, y, Qt::NoModifier);
        return;
    }
    if (!FDrag.Started) BeginSelPolygon(FDrag.Mode);
    RecalcCanvas();
    // Points outside the canvas are pulled to its nearest edge pixel, and an empty canvas gives 0.
    FSelPoints.push_back(
        {std::clamp(x, 0, std::max(0, G.CanvasWidth - 1)), std::clamp(y, 0, std::max(0, G.CanvasHeight - 1))});
    FSelKind = 0;
    SelectionDrawn(false);
}

void TRastrumView::AddPolyPointWindow(int32_t x, int32_t y, Qt::KeyboardModifiers mods)
{
    RecalcCanvas();
    if (G.CanvasWidth <= 0 || G.CanvasHeight <= 0) return;
    if (!FDrag.Started) BeginSelPolygon(FDrag.Mode);
    int32_t wx = x, wy = y;
    if ((mods & Qt::AltModifier) && FSelPoints.size() > FDrag.PolyStart) {
        // the new edge is kept vertical, horizontal or on a diagonal
        const TRSPoint prev = FSelPoints.back();
        // The previous point is brought back to window pixels, so that the angle is judged as it
        // looks on the screen.
        const int32_t px = BitmapToScreenX(prev.X), py = BitmapToScreenY(prev.Y);
        const int32_t dx = std::abs(px - x), dy = std::abs(py - y);
        // Within 30 pixels of each other the two distances mean a diagonal, otherwise the shorter
        // one is dropped. From (100, 100) to (150, 160) they are 50 and 60, so the point becomes
        // (150, 150); to (105, 160) it becomes (100, 160).
        if (dx + 30 < dy)
            wx = px;
        else if (dy < dx - 30)
            wy = py;
        else if (dx < dy)
            wy = y > py ? py + dx : py - dx; // |dx - dy| off the longer axis
        else
            wx = x > px ? px + dy : px - dy;
    }
    const TRSPoint p{
        std::clamp(ScreenToBitmapX(wx), 0, G.CanvasWidth - 1), std::clamp(ScreenToBitmapY(wy), 0, G.CanvasHeight - 1)};
    // A second click on the same bitmap pixel adds no point. The size test keeps the comparison
    // inside this polygon, away from the separator in front of it.
    if (FSelPoints.size() > FDrag.PolyStart && FSelPoints.back() == p) return;
    FSelPoints.push_back(p);
    FSelKind = 0;
    SelectionDrawn(false);
}

void TRastrumView::EndSelect(bool add)
{
    if (!DrawingPolygon()) return;
    (void)add; // the mode was fixed when the polygon began
    // Counted before FDrag is reset, as PolyStart is lost with it.
    const size_t n = FDrag.Started ? FSelPoints.size() - FDrag.PolyStart : 0;
    // Fewer than three points enclose no area, so the polygon is cancelled and the earlier outline
    // stays.
    if (n < 3) {
        CancelPolygon();
    } else {
        FDrag = TDrag{};
        WritePending();
        FUpdateReason = 3;
        Invalidate();
    }
    FDrag = TDrag{};
    // Raised last, when the mask and the gesture state have settled, and also after a cancelled
    // polygon.
    if (OnSelectionChange) OnSelectionChange(this);
}

// ---------------------------------------------------------------- wand and chroma key

void TRastrumView::ApplyRegion(const TRSMask& region, TRSSelectMode mode)
{
    // An empty region has nothing to add or remove, but with replace it must go on and clear the
    // old selection.
    if (region.IsEmpty() && mode != rssmReplace) return;
    EnsureSelMask();
    if (mode == rssmReplace) {
        FSelPoints.clear();
        FSelValues.clear();
        FSelWritten = 0;
        FSelMask.Clear();
    }
    FSelPresent = true;
    // From now on the outline is traced from the mask, because the polygons, if any are left, no
    // longer describe the selected pixels.
    FSelMaskOutline = true;
    FSelKind = 0;
    if (!region.IsEmpty()) {
        // The region and the mask may differ in size, so only the part they share is copied.
        const int32_t w = std::min(region.Width(), FSelMask.Width()), h = std::min(region.Height(), FSelMask.Height());
        for (int32_t y = std::max(region.Y1(), 0); y <= std::min(region.Y2(), h - 1); ++y) {
            const uint8_t* r = region.ScanLine(y);
            int32_t x = std::max(region.X1(), 0);
            const int32_t xe = std::min(region.X2(), w - 1);
            // Copies whole runs of set bits, highest bit first in each byte. For a byte 00111000
            // the first inner loop stops at 2, the second at 5, and FillRow gets columns 2 to 4,
            // both included.
            while (x <= xe) {
                while (x <= xe && !(r[x >> 3] & (0x80 >> (x & 7)))) ++x;
                const int32_t s = x;
                while (x <= xe && (r[x >> 3] & (0x80 >> (x & 7)))) ++x;
                if (x > s) FSelMask.FillRow(mode == rssmRemove ? 0 : 1, s, y, x - 1);
            }
        }
    }
    FSelMask.SyncBoundingBox();
    if (FSelMask.IsEmpty()) {
        FSelPresent = false;
        FSelMaskOutline = false;
        FSelPoints.clear();
        FSelValues.clear();
        FSelWritten = 0;
    }
    FUpdateReason = 3;
    UpdateViewTimer();
    Invalidate();
}

void TRastrumView::MagicWandSelect(int32_t x, int32_t y, TRSSelectMode mode)
{
    RecalcCanvas();
    const int32_t bx = ToBitmapX(*this, x) - G.CanvasLeft, by = ToBitmapY(*this, y) - G.CanvasTop;
    TRSBitmap* b = Bitmap();
    // A click beside the bitmap leaves the selection untouched, even in replace mode.
    if (!b || b->IsEmpty() || bx < 0 || by < 0 || bx >= b->Width() || by >= b->Height()) return;
    TRSMask region;
    if (!RSMagicWandRegion(*b, bx, by, FWandTolerance, FWandSample, FWandGlobal, region)) return;
    ApplyRegion(region, mode);
}

void TRastrumView::ChromaKeySelect(int32_t x, int32_t y, TRSSelectMode mode)
{
    TRSBitmap* b = Bitmap();
    if (!b || b->IsEmpty()) return;
    // The pair -1, -1 is a command, not a position: it forgets the key colour and keeps the
    // selection.
    if (x == -1 && y == -1) {
        FChromaColor = clNone;
        return;
    }
    RecalcCanvas();
    const int32_t bx = ToBitmapX(*this, x) - G.CanvasLeft, by = ToBitmapY(*this, y) - G.CanvasTop;
    if (bx < 0 || by < 0 || bx >= b->Width() || by >= b->Height()) return;
    const TRGB key = b->Pixels(bx, by);
    // Stored before the region is searched, so the picked colour stays even when the search
    // returns false.
    FChromaColor = RSTRGBToColor(key);
    TRSMask region;
    if (!RSChromaKeyRegion(*b, key, FChromaTolerance, region)) return;
    ApplyRegion(region, mode);
}

// ---------------------------------------------------------------- move

void TRastrumView::MoveSelection(int32_t dx, int32_t dy)
{
    if (!FSelPresent || (dx == 0 && dy == 0)) return;
    EnsureSelMask();
    const bool cut = FSelectionOptions & RSSelectionBit(rssoCutBorders);
    int32_t mx = dx, my = dy;
    if (!cut && !FSelMask.IsEmpty()) {
        // the whole selection stays inside the picture
        mx = std::clamp(dx, -FSelMask.X1(), FSelMask.Width() - 1 - FSelMask.X2());
        my = std::clamp(dy, -FSelMask.Y1(), FSelMask.Height() - 1 - FSelMask.Y2());
    }
    if (mx == 0 && my == 0) return;
    FSelMask.Translate(mx, my, true);
    for (TRSPoint& p : FSelPoints) {
        // The X of a separator is a marker, and shifting it would join two polygons into one.
        if (p.X == RSPolygonSeparator) continue;
        p.X = std::clamp(p.X + mx, -(1 << 24), 1 << 24);
        p.Y = std::clamp(p.Y + my, -(1 << 24), 1 << 24);
    }
    FSelMask.SyncBoundingBox();
    // Possible when the borders may cut the selection: once it has been pushed out completely,
    // nothing remains to show.
    if (FSelMask.IsEmpty()) {
        Deselect();
        return;
    }
    SelectionDrawn(false);
}

// ---------------------------------------------------------------- select zoom

void TRastrumView::SelectZoom(const TRSRect& r)
{
    const int32_t w = r.Width(), h = r.Height();
    if (w < 2 || h < 2) return;
    const double ch = height(), cw = width();
    // Zoom is in percent. A rectangle of 200 x 200 in a view of 800 x 600 allows 400 and 300, and
    // the smaller one keeps it visible in both directions.
    double z = std::min(ch / (h / 100.0), cw / (w / 100.0));
    if (OnZoomIn) OnZoomIn(this, z);
    // Zoom and scroll change in several steps; the lock keeps the states between them from being
    // painted.
    LockPaint();
    if (FDisplayOptions & RSDisplayBit(rsdoMaintainAROnZoomSelect)) {
        SetZoom(z);
    } else {
        SetZoomHorz(cw / (w / 100.0));
        SetZoomVert(ch / (h / 100.0));
    }
    // Must follow the zoom, since it uses the new factors. With factor 3, left edge 100, width 200
    // and an area of 800, the scroll is 300 - (800 - 600) / 2 = 200.
    SetScroll(RSTruncSat(r.Left * G.FactorH) - (G.ImageAreaWidth - RSTruncSat(w * G.FactorH)) / 2,
        RSTruncSat(r.Top * G.FactorV) - (G.ImageAreaHeight - RSTruncSat(h * G.FactorV)) / 2);
    UnlockPaint(true);
}

// ---------------------------------------------------------------- sizing grips

std::vector<QPoint> TRastrumView::SelGripPoints() const
{
    std::vector<QPoint> pts;
    // An unfinished polygon has no final points, and an outline traced from the mask has none that
    // could be dragged.
    if (!FSelPresent || DrawingPolygon() || FSelMaskOutline) return pts;
    if (FSelKind == 1 && FSelPoints.size() >= 4 && (FSelectionOptions & RSSelectionBit(rssoSizeable))) {
        const int x1 = BitmapToScreenX(FSelPoints[0].X), y1 = BitmapToScreenY(FSelPoints[0].Y);
        const int x2 = BitmapToScreenX(FSelPoints[2].X), y2 = BitmapToScreenY(FSelPoints[2].Y);
        // corners, then the middles of the sides
        pts = {QPoint(x1, y1), QPoint(x2, y1), QPoint(x2, y2), QPoint(x1, y2), QPoint((x1 + x2) / 2, y1),
            QPoint(x2, (y1 + y2) / 2), QPoint((x1 + x2) / 2, y2), QPoint(x1, (y1 + y2) / 2)};
    } else if (FSelKind == 2 && (FSelectionOptions & RSSelectionBit(rssoCircleSizeable)) && !FSelPoints.empty()) {
        // An ellipse is stored as a polygon, so its grips come from the bounding box of the
        // points.
        int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
        for (const TRSPoint& p : FSelPoints) {
            if (p.X == RSPolygonSeparator) continue;
            l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
        }
        const int x1 = BitmapToScreenX(l), y1 = BitmapToScreenY(t), x2 = BitmapToScreenX(r), y2 = BitmapToScreenY(b);
        pts = {QPoint(x1, y1), QPoint(x2, y1), QPoint(x2, y2), QPoint(x1, y2), QPoint((x1 + x2) / 2, y1),
            QPoint(x2, (y1 + y2) / 2), QPoint((x1 + x2) / 2, y2), QPoint(x1, (y1 + y2) / 2)};
    } else if (FSelKind == 0 && (FSelectionOptions & RSSelectionBit(rssoPolygonSizeable))) {
        for (const TRSPoint& p : FSelPoints)
            if (p.X != RSPolygonSeparator) pts.emplace_back(BitmapToScreenX(p.X), BitmapToScreenY(p.Y));
    }
    return pts;
}

int32_t TRastrumView::SelGripAt(int32_t x, int32_t y) const
{
    // grips only work while a selection tool is active
    if (!HasSelectionItem()) return 0;
    const std::vector<QPoint> pts = SelGripPoints();
    // Numbers start at 1 because 0 means no grip. Where grips overlap, the first in the list wins,
    // so corners come before the middles of the sides.
    for (size_t i = 0; i < pts.size(); ++i)
        if (std::abs(pts[i].x() - x) <= 3 && std::abs(pts[i].y() - y) <= 3) return int32_t(i + 1);
    return 0;
}

// Reshapes the outline from the grip picked up earlier. A general polygon has one point moved; a
// rectangle or ellipse is rebuilt from the bounding box of GripBase, which stays unchanged here,
// so successive moves do not add up.
void TRastrumView::DragSelGrip(int32_t x, int32_t y, Qt::KeyboardModifiers mods)
{
    const std::vector<TRSPoint>& base = FDrag.GripBase;
    if (base.empty()) return;
    const int32_t g = FDrag.Grip;
    const int32_t bx = ScreenToBitmapX(x), by = ScreenToBitmapY(y);
    RecalcCanvas();
    const int32_t W = G.CanvasWidth, H = G.CanvasHeight;
    if (FSelKind == 0) {
        // a polygon point follows the mouse
        int32_t k = 0;
        for (TRSPoint& p : FSelPoints) {
            if (p.X == RSPolygonSeparator) continue;
            // Counts points without the separators, exactly as SelGripPoints listed them, so grip
            // g is the g-th real point.
            if (++k == g) p = TRSPoint{std::clamp(bx, 0, W - 1), std::clamp(by, 0, H - 1)};
        }
    } else {
        int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
        for (const TRSPoint& p : base) {
            if (p.X == RSPolygonSeparator) continue;
            l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
        }
        // Height divided by width, like FSelAspect; a box without width falls back to 1 to avoid
        // dividing by zero.
        const double ratio = r > l ? double(b - t) / (r - l) : 1;
        int32_t nl = l, nt = t, nr = r, nb = b;
        // Grips 1 to 4 are the corners clockwise from the top left, 5 to 8 the middles of top,
        // right, bottom and left. A corner thus matches two of these tests and a side one.
        if (g == 1 || g == 4 || g == 8) nl = bx;
        if (g == 2 || g == 3 || g == 6) nr = bx;
        if (g == 1 || g == 2 || g == 5) nt = by;
        if (g == 3 || g == 4 || g == 7) nb = by;
        if ((mods & Qt::AltModifier) || FSelAspect > 0) {
            const double rr = FSelAspect > 0 ? FSelAspect : ratio;
            // The height follows from the new width: 200 wide at a ratio of 0.5 gives 100. The
            // edge opposite the grip stays in place.
            const int32_t h = RSRoundSat(std::abs(nr - nl) * rr);
            if (g == 1 || g == 2 || g == 5)
                nt = nb - h;
            else
                nb = nt + h;
        }
        // Dragging a grip past the opposite edge turns the box over, and the edges are put back in
        // order.
        if (nl > nr) std::swap(nl, nr);
        if (nt > nb) std::swap(nt, nb);
        nl = std::clamp(nl, 0, W - 1), nt = std::clamp(nt, 0, H - 1);
        nr = std::clamp(nr, 0, W), nb = std::clamp(nb, 0, H);
        // A box without area is ignored and the shape of the last move stays.
        if (nr <= nl || nb <= nt) return;
        const size_t keepValues = FSelValues.size();
        if (FSelKind == 1) {
            FSelPoints = {{nl, nt}, {nr, nt}, {nr, nb}, {nl, nb}};
        } else {
            const TRSRect clip{0, 0, W - 1, H - 1};
            FSelPoints = RSEllipsePolygon((nl + nr) / 2, (nt + nb) / 2, (nr - nl) / 2, (nb - nt) / 2, &clip);
        }
        FSelValues.resize(std::max<size_t>(keepValues, 1));
    }
    // the shape is written again from scratch on the release
    FSelWritten = 0;
    FDrag.Started = true;
    FDrag.Mode = rssmReplace;
    FDrag.PolyStart = 0;
    // Shape 0 makes DrawSelectionFill show the mask as it stands instead of building a preview
    // from the points.
    FDrag.Shape = 0;
    if (OnSelectionChanging) OnSelectionChanging(this);
    SelectionDrawn(false);
}

// ---------------------------------------------------------------- drawing

void TRastrumView::DrawOutline(QPainter& p)
{
    if (!FSelPresent || FPaintLock > 0) return;
    if (FSelMaskOutline && FSelMask.HasBits()) {
        DrawMaskOutline(p);
    } else {
        std::vector<std::vector<QPoint>> polys(1);
        for (const TRSPoint& pt : FSelPoints) {
            if (pt.X == RSPolygonSeparator) {
                polys.emplace_back();
                continue;
            }
            polys.back().emplace_back(BitmapToScreenX(pt.X), BitmapToScreenY(pt.Y));
        }
        QPolygon black, white;
        for (size_t pi = 0; pi < polys.size(); ++pi) {
            const auto& q = polys[pi];
            if (q.empty()) continue;
            // The polygon being drawn is the last one and stays open; the others get an edge from
            // their last point back to the first.
            const bool closed = !(DrawingPolygon() && pi + 1 == polys.size());
            // The dash pattern starts at the animation phase and runs on across the corners of a
            // polygon, so a new phase shifts the whole dash along the outline.
            int counter = FAnimPhase;
            const size_t edges = closed ? q.size() : q.size() - 1;
            for (size_t e = 0; e < edges; ++e) {
                QPoint a = q[e], b = q[(e + 1) % q.size()];
                if (OnDrawPolygon) OnDrawPolygon(this, int32_t(pi), int32_t(e), p, a.x(), a.y());
                // Bresenham, one pixel at a time: 4 black, 4 white.
                int x = a.x(), y = a.y();
                const int dx = std::abs(b.x() - x), dy = -std::abs(b.y() - y);
                const int sx = x < b.x() ? 1 : -1, sy = y < b.y() ? 1 : -1;
                int err = dx + dy;
                // each corner is drawn once, by the side that starts there
                const bool lastOfOpen = !closed && e + 1 == edges;
                // The guard caps the pixels of one edge, so that a far-off corner at high zoom
                // cannot hold up painting without end.
                for (int guard = 0; guard < 1 << 22; ++guard) {
                    const bool end = x == b.x() && y == b.y();
                    // The end pixel is left to the next side. It is drawn here when no side
                    // follows, or when both ends fall on one pixel, as otherwise a polygon shrunk
                    // to a dot would vanish.
                    if (end && !lastOfOpen && !(a == b)) break;
                    (counter < 4 ? black : white) << QPoint(x, y);
                    counter = (counter + 1) % 8;
                    if (end) break;
                    const int e2 = 2 * err;
                    if (e2 >= dy) err += dy, x += sx;
                    if (e2 <= dx) err += dx, y += sy;
                }
            }
        }
        p.setPen(QPen(Qt::black, 1));
        p.drawPoints(black);
        p.setPen(QPen(Qt::white, 1));
        p.drawPoints(white);
        // the rubber line from the last point of a polygon to the mouse
        if (FDrag.Shape == 3 && !polys.back().empty() && FMouseInside) {
            p.save();
            // Inverts the pixels below, so the line shows on dark and light pictures alike.
            p.setCompositionMode(QPainter::RasterOp_NotDestination);
            p.setPen(QPen(Qt::black, 1));
            p.drawLine(polys.back().back(), FMousePos);
            p.restore();
        }
    }
    if (HasSelectionItem()) DrawSelectionGrips(p);
}

void TRastrumView::DrawMaskOutline(QPainter& p)
{
    QElapsedTimer t;
    t.start();
    QPolygon black, white;
    // Points are collected by colour and drawn in two calls, which avoids changing the pen for
    // each pixel.
    const TRSOutlinePlotter plot = [&](int32_t x, int32_t y, TColor c) {
        (c == clBlack ? black : white) << QPoint(x, y);
    };
    // The source rectangle has to be current before its fields are passed on in the next call.
    G.ComputeSourceRect();
    FSelMask.DrawOutline(plot, G.ImageOffsetX, G.ImageOffsetY, G.DestWidth, G.DestHeight, G.SourceX - G.CanvasLeft,
        G.SourceY - G.CanvasTop, G.SourceWidth, G.SourceHeight, clBlack, clWhite, FAnimPhase);
    p.setPen(QPen(Qt::black, 1));
    p.drawPoints(black);
    p.setPen(QPen(Qt::white, 1));
    p.drawPoints(white);
    // a complex outline slows the animation down to a fifth of its cost
    const int32_t interval = std::max<int32_t>(210, int32_t(std::min<int64_t>(t.elapsed() * 5, 60000)));
    // Tracing that took 100 ms gives an interval of 500, and 20 ms gives the minimum of 210. The
    // timer is touched only when the value differs, since this runs at each paint.
    if (interval != FMaskOutlineInterval) {
        FMaskOutlineInterval = interval;
        UpdateViewTimer();
    }
}

void TRastrumView::DrawSelectionGrips(QPainter& p)
{
    const std::vector<QPoint> pts = SelGripPoints();
    if (pts.empty()) return;
    p.save();
    p.setPen(Qt::black);
    p.setBrush(QColor(0xFF, 0xF5, 0x9D));
    // With the one-pixel pen the square covers 5 x 5 pixels around the point; SelGripAt accepts
    // one pixel more on each side.
    for (const QPoint& c : pts) p.drawRect(QRect(c.x() - 2, c.y() - 2, 4, 4));
    p.restore();
}

// The fill of the selection and the marking of what lies outside it, in the
// back buffer.
void TRastrumView::DrawSelectionFill()
{
    const bool filled = FSelectionOptions & RSSelectionBit(rssoFilled);
    const bool outer = FSelectionOptions & RSSelectionBit(rssoMarkOuter);
    if (!(filled || outer) || !FSelPresent) return;
    // a selection being drawn shows its shape before the release writes it
    TRSMask shown;
    TRSMask* m = &FSelMask;
    // Polygons not yet written are missing from the mask, so a preview is built in a copy.
    if (FDrag.Started && FDrag.Shape != 0) {
        shown.Assign(FSelMask);
        // Replace starts the preview from an empty mask, so just the new shape is shown.
        if (FDrag.Mode == rssmReplace) shown.Clear();
        const size_t keep = FSelWritten;
        // The copy takes the place of FSelMask while the pending polygons are filled in, and the
        // second swap puts the real mask back. FSelWritten is not advanced, so WritePending still
        // fills them later.
        std::swap(shown, FSelMask);
        {
            size_t poly = 0, start = 0;
            for (size_t i = 0; i <= FSelPoints.size(); ++i) {
                if (i < FSelPoints.size() && FSelPoints[i].X != RSPolygonSeparator) continue;
                if (poly >= keep && i > start)
                    FSelMask.FillPolygon(
                        poly < FSelValues.size() ? FSelValues[poly] : 1, FSelPoints.data() + start, int32_t(i - start));
                ++poly;
                start = i + 1;
            }
        }
        std::swap(shown, FSelMask);
        shown.SyncBoundingBox();
        m = &shown;
    }
    if (!m->HasBits()) return;
    G.ComputeSourceRect();
    // The mask is addressed relative to the canvas origin, so the canvas offset is taken off the
    // source position.
    const int32_t sx = G.SourceX - G.CanvasLeft, sy = G.SourceY - G.CanvasTop;
    if (outer)
        m->ShadeOutside(Face24(), G.ImageOffsetX, G.ImageOffsetY, clNone, -1, sx, sy, G.SourceWidth, G.SourceHeight,
            G.DestWidth, G.DestHeight);
    if (filled) {
        // the selected pixels are tinted: the outside shading of the inverse
        TRSMask inv(*m);
        // ShadeOutside works on unselected pixels, so in the inverted copy those are exactly the
        // selected ones. The copy keeps the selection itself unchanged.
        inv.Invert(1);
        inv.ShadeOutside(Face24(), G.ImageOffsetX, G.ImageOffsetY, RSRGBToColor(0x33, 0x66, 0xCC), 96, sx, sy,
            G.SourceWidth, G.SourceHeight, G.DestWidth, G.DestHeight);
    }
}
