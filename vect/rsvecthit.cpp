// TRastrumVect: the hit test, the distance from a point to each kind.
#include "vect/rsvect.h"

#include <algorithm>
#include <cmath>

#include "core/pixels/rsbitmap.h"
#include "vect/rsvgeometry.h"
#include "vect/rsvpaint.h"

namespace {

// Kinds with nothing to measure return this value. HitTestObject also starts its best distance
// here and needs a strictly smaller one, so such an object is never picked.
constexpr double Far = 2147483647.0;

} // namespace

// Layer 0 is not tested but is the fallback, so the result is a valid layer index even where no
// layer covers the point.
int32_t TRastrumVect::LayerUnderPoint(int32_t x, int32_t y) const
{
    // The topmost visible layer whose drawn rectangle holds the point.
    for (int32_t i = LayerCount() - 1; i > 0; --i) {
        const TRSLayer& l = LayerAt(i);
        if (!l.Visible() || l.IsMask()) continue;
        const TRSRect& d = l.DrawnRect();
        // Left and Top belong to the rectangle, Right and Bottom do not, so two adjoining
        // rectangles never both claim the same pixel.
        if (x >= d.Left && x < d.Right && y >= d.Top && y < d.Bottom) return i;
    }
    return 0;
}

// Takes the point in bitmap pixels, not view pixels, and answers in the same unit. Callers first
// map the point through the painter's map. Zero means the point is on the object.
double TRastrumVect::Distance(const TRSVObjectRecord& r, double bx, double by) const
{
    // The corners may come in either order and name whole pixels, so the far edge is one past the
    // larger one: X1 = 10 and X2 = 4 give the range 4 to 11. Widening to double before adding 1
    // avoids integer overflow.
    const double x1 = std::min(r.X1, r.X2), x2 = double(std::max(r.X1, r.X2)) + 1;
    const double y1 = std::min(r.Y1, r.Y2), y2 = double(std::max(r.Y1, r.Y2)) + 1;
    auto inside = [&] { return bx >= x1 && bx < x2 && by >= y1 && by < y2; };
    auto area = [&] { return RSVDistanceToRect(bx, by, x1, y1, x2, y2); };
    // Lines run through the centres of their end pixels.
    const double ax = r.X1 + 0.5, ay = r.Y1 + 0.5, ex = r.X2 + 0.5, ey = r.Y2 + 0.5;
    switch (RSVEffectiveKind(r)) {
    case okLine:
    case okLineLabel: {
        // Half the pen is taken off so that the whole stroke counts as the line: 5 pixels from the
        // centre line with a pen of 6 gives 2.
        double d = std::max(0.0, RSVDistanceToSegment(bx, by, ax, ay, ex, ey) - std::max(0, r.PenWidth) / 2.0);
        if (RSVEffectiveKind(r) == okLineLabel && !r.LabelRect.IsEmpty())
            d = std::min(
                d, RSVDistanceToRect(bx, by, r.LabelRect.Left, r.LabelRect.Top, r.LabelRect.Right, r.LabelRect.Bottom));
        return d;
    }
    case okBox:
        // A filled box is hit anywhere inside. With a clear brush only the outline counts,
        // measured along the centres of the edge pixels.
        if (r.BrushStyle != bsClear && inside()) return 0;
        return RSVDistanceToRectOutline(bx, by, x1 + 0.5, y1 + 0.5, x2 - 0.5, y2 - 0.5);
    case okEllipse: {
        bool in = false;
        const double d = RSVDistanceToEllipse(bx, by, x1, y1, x2, y2, &in);
        return in && r.BrushStyle != bsClear ? 0 : d;
    }
    case okArc:
        return RSVDistanceToPath(bx, by, RSVArcPoints(x1, y1, x2, y2, r.ArcStart, r.ArcEnd), false);
    case okBitmap: {
        if (!inside()) return area();
        const TRSBitmap* pic = FBitmaps.Bitmap(r.BitmapIndex);
        const TRSBitmap* a = pic ? pic->ExistingAlphaChannel() : nullptr;
        if (FBitmapAlphaHitTest && a && !a->Full() && a->Width() > 0 && a->Height() > 0) {
            // Scales the point from the object's rectangle to the alpha channel. With x1 = 10, x2
            // = 30, an alpha width of 40 and bx = 15.5, px is 5.5 * 40 / 20 = 11. The clamp keeps
            // rounding from leaving the scan line.
            const int32_t px = std::clamp(int32_t((bx - x1) * a->Width() / (x2 - x1)), 0, a->Width() - 1);
            const int32_t py = std::clamp(int32_t((by - y1) * a->Height() / (y2 - y1)), 0, a->Height() - 1);
            // A fully transparent pixel reports a large distance instead of 0, so objects
            // underneath can win.
            if (a->ScanLine(py)[px] == 0) return 1000;
        }
        return 0;
    }
    case okText:
    case okMemo:
        return area();
    case okExtended:
        return r.Extension ? r.Extension->HitTest(bx, by) : area();
    case okRuler:
        return RSVDistanceToSegment(bx, by, ax, ay, ex, ey);
    case okPolyline: {
        if (r.PolyPoints.empty()) return Far;
        std::vector<TRSDPoint> pts;
        const double spanX = double(r.PolyMaxX) - r.PolyMinX, spanY = double(r.PolyMaxY) - r.PolyMinY;
        // Vertices are stored in their own PolyMin to PolyMax range and stretched onto the
        // rectangle. With a range of 0 to 100, X1 = 20 and X2 = 70, vertex 50 lands at 20 + 25 +
        // 0.5 = 45.5. X2 below X1 mirrors the shape, and a zero span uses scale 1 to avoid
        // dividing by zero.
        const double sx = spanX != 0 ? (double(r.X2) - r.X1) / spanX : 1;
        const double sy = spanY != 0 ? (double(r.Y2) - r.Y1) / spanY : 1;
        for (const TRSVIntPoint& v : r.PolyPoints)
            pts.push_back({r.X1 + std::nearbyint((double(v.X) - r.PolyMinX) * sx) + 0.5,
                r.Y1 + std::nearbyint((double(v.Y) - r.PolyMinY) * sy) + 0.5});
        if (r.PolyClosed && r.BrushStyle != bsClear && pts.size() > 2 && RSVInsidePolygon(bx, by, pts)) return 0;
        return RSVDistanceToPath(bx, by, pts, r.PolyClosed);
    }
    case okAngle: {
        // Point 1 is the vertex both legs share, so without it there is nothing to measure. A
        // missing outer point only drops its own leg.
        const TRSVIntPoint v = r.AnglePoints[1];
        if (v.X == RSVUnsetPoint || v.Y == RSVUnsetPoint) return Far;
        double d = Far;
        for (size_t i : {size_t(0), size_t(2)}) {
            const TRSVIntPoint p = r.AnglePoints[i];
            if (p.X == RSVUnsetPoint || p.Y == RSVUnsetPoint) continue;
            d = std::min(d, RSVDistanceToSegment(bx, by, p.X + 0.5, p.Y + 0.5, v.X + 0.5, v.Y + 0.5));
        }
        return d;
    }
    default:
        return Far;
    }
}

// Maps the view point through the object's own layer, so the result is in bitmap pixels and does
// not grow with the zoom.
double TRastrumVect::ObjectDistance(int32_t hobj, int32_t x, int32_t y)
{
    const TRSVObjectRecord& r = ObjectRecord(hobj);
    const TRSVPainter::TMap m = FPainter->MapFor(r, true);
    return Distance(r, m.InvX(x), m.InvY(y));
}

// Walks the z-order from its end, the top, and returns the nearest object within the tolerance, or
// RSVAll when there is none.
int32_t TRastrumVect::HitTestObject(int32_t x, int32_t y, bool selectableOnly)
{
    if (FZOrder.empty()) return RSVAll;
    const int32_t layer = FObjectsOnLayers ? LayerUnderPoint(x, y) : 0;
    // The point and the visible area in bitmap pixels of that layer.
    TRSVObjectRecord probe;
    // The probe only carries the layer index. One map then serves the whole loop, because with
    // objects on layers those of other layers are skipped.
    probe.LayerIndex = layer;
    const TRSVPainter::TMap m = FPainter->MapFor(probe, true);
    const double bx = m.InvX(x), by = m.InvY(y);
    const double vl = std::min(m.InvX(0), m.InvX(ClientWidth())), vr = std::max(m.InvX(0), m.InvX(ClientWidth()));
    const double vt = std::min(m.InvY(0), m.InvY(ClientHeight())), vb = std::max(m.InvY(0), m.InvY(ClientHeight()));
    const double zoom = std::min(m.ZX, m.ZY) > 0 ? std::min(m.ZX, m.ZY) : 1;
    // A hit counts within the tolerance: MaxHitDistance view pixels, or the
    // grip half-size when none is set.
    const double tolerance = (FMaxHitDistance >= 0 ? FMaxHitDistance : double(GripSize())) / zoom;
    double best = Far;
    int32_t hit = RSVAll;
    for (size_t i = FZOrder.size(); i-- > 0;) {
        const int32_t h = FZOrder[i];
        const TRSVObjectRecord& r = *FHeap[size_t(h)];
        if (FObjectsOnLayers && EffectiveLayer(r) != layer) continue;
        if (!r.Visible() || (selectableOnly && !r.Selectable())) continue;
        double l = std::min(r.X1, r.X2), t = std::min(r.Y1, r.Y2);
        double rr = double(std::max(r.X1, r.X2)) + 1, b = double(std::max(r.Y1, r.Y2)) + 1;
        if (RSVEffectiveKind(r) == okLineLabel && !r.LabelRect.IsEmpty()) {
            l = std::min<double>(l, r.LabelRect.Left), t = std::min<double>(t, r.LabelRect.Top);
            rr = std::max<double>(rr, r.LabelRect.Right), b = std::max<double>(b, r.LabelRect.Bottom);
        }
        if (RSVEffectiveKind(r) == okAngle) {
            // Starts from an inverted box that any set point replaces. If no point is set it stays
            // inverted, and the visibility test below drops the object.
            l = t = Far, rr = b = -Far;
            for (const TRSVIntPoint& p : r.AnglePoints)
                if (p.X != RSVUnsetPoint && p.Y != RSVUnsetPoint)
                    l = std::min<double>(l, p.X), t = std::min<double>(t, p.Y), rr = std::max<double>(rr, p.X + 1),
                    b = std::max<double>(b, p.Y + 1);
        }
        if (rr < vl || l > vr || b < vt || t > vb) continue;
        // No distance of a kind is below the distance to its box grown by
        // half the pen: objects farther than the best so far (or than the
        // tolerance) are passed over without the exact distance.
        if (RSVEffectiveKind(r) != okExtended) {
            const double m = std::max(0, r.PenWidth) / 2.0;
            if (RSVDistanceToRect(bx, by, l - m, t - m, rr + m, b + m) > std::min(best, tolerance)) continue;
        }
        const double d = Distance(r, bx, by);
        // The strict comparison lets the upper object win a tie, since it was visited first.
        if (d < best) {
            best = d;
            hit = h;
            if (d == 0) break; // nothing below can be nearer
        }
    }
    return best <= tolerance ? hit : RSVAll;
}
