// TRastrumVect and the layers: objects copied into other views (as objects
// or as layers), layers turned into objects, and assigning a whole view.
#include "vect/rsvect.h"

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "vect/rsvgeometry.h"

namespace {

// End shape codes of objects and the line layer's shapes for them.
uint8_t LayerEndShape(uint8_t objectShape)
{
    // Only the two arrow shapes have a counterpart here; every other code becomes no shape.
    return objectShape == rsvesReversedArrow ? rsesDiamond : objectShape == rsvesArrow ? rsesArrow : rsesNone;
}

// Inverse of LayerEndShape for the arrow and the diamond. Other layer shapes are lost.
uint8_t ObjectEndShape(uint8_t layerShape)
{
    return layerShape == rsesDiamond ? rsvesReversedArrow : layerShape == rsesArrow ? rsvesArrow : rsvesNone;
}

TColor PenColorOf(const TRSVObjectRecord& r)
{
    // Layers have no pen style, so a clear pen is expressed as clNone and its stored colour is
    // dropped. LayersToObjects turns clNone back into a clear style with a stand-by colour.
    return r.PenStyle == psClear ? clNone : r.PenColor;
}

TColor BrushColorOf(const TRSVObjectRecord& r)
{
    return r.BrushStyle == bsClear ? clNone : r.BrushColor;
}

TRSFont LayerFont(const TRSLogFontW& lf, TColor color)
{
    TRSFont f = RSVCanvasFont(lf, color);
    // A height of 0 names no size of its own, so the layer gets a fixed one.
    if (f.Height == 0) f.Height = -16;
    return f;
}

TRSLogFontW ObjectFont(const TRSFont& f)
{
    TRSLogFontW lf;
    lf.SetFaceUtf8(f.Name);
    lf.Height = f.Height;
    // Only bold or normal survives, because the layer font holds bold as a style bit and not as a
    // weight.
    lf.Weight = f.Style & fsBold ? 700 : 400;
    lf.Italic = (f.Style & fsItalic) ? 1 : 0;
    lf.Underline = (f.Style & fsUnderline) ? 1 : 0;
    lf.StrikeOut = (f.Style & fsStrikeOut) ? 1 : 0;
    lf.CharSet = f.Charset;
    return lf;
}

// Takes UTF-16 and returns UTF-8, the form the layer texts are set in.
std::string Utf16(const std::u16string& s)
{
    return RSUtf16ToUtf8(s);
}

} // namespace

// Another object view receives a real object; any other view receives a layer that comes as close
// as its kind allows. An index that does not resolve throws before the target is touched.
void TRastrumVect::CopyObjectTo(int32_t hobj, TRastrumView& target)
{
    LeaveEditing();
    const int32_t h = Resolve(hobj);
    if (h < 0) throw ERSException("Invalid object index");
    const TRSVObjectRecord& r = *FHeap[size_t(h)];
    if (auto* vect = dynamic_cast<TRastrumVect*>(&target)) {
        // The picture is passed along because BitmapIndex only means something in this view's own
        // store.
        vect->CreateObjectFrom(r, FBitmaps.Bitmap(r.BitmapIndex));
        return;
    }
    const TRSVObjectKind k = RSVEffectiveKind(r);
    TRSLayerKind lk;
    switch (k) {
    case okLine:
    case okLineLabel:
    case okRuler:
        lk = rslkLine;
        break;
    case okBox:
    case okEllipse:
        lk = rslkShape;
        break;
    case okArc:
    case okPolyline:
        lk = rslkPolyline;
        break;
    case okBitmap:
        lk = rslkImage;
        break;
    case okText:
    case okMemo:
        lk = rslkText;
        break;
    case okAngle:
        lk = rslkAngle;
        break;
    default:
        return; // extended objects and empty records have no layer form
    }
    const TRSRect bounds = ObjectBounds(h);
    const double x1 = std::min(r.X1, r.X2), y1 = std::min(r.Y1, r.Y2);
    // Both corners are part of the object, hence the 1: X1 = 4 and X2 = 10 give a width of 7. The
    // subtraction is done in double so that distant corners cannot overflow.
    const double w = std::abs(double(r.X2) - r.X1) + 1, hh = std::abs(double(r.Y2) - r.Y1) + 1;
    TRSBitmap* picture = k == okBitmap ? FBitmaps.Bitmap(r.BitmapIndex) : nullptr;
    const int32_t index = target.AddLayer(lk, true, false, false, true, picture);
    TRSLayer& l = target.LayerAt(index);
    l.SetVisible(r.Flags & rsvfVisible);
    l.SetSelectable(r.Flags & rsvfSelectable);
    l.SetTransparency(std::clamp(r.Transparency, 0, 255));
    // A layer has one lock for two object flags, so it stays unlocked only when the object can be
    // both moved and resized. A movable object that cannot be resized becomes locked, and would
    // come back through LayersToObjects with neither flag.
    l.SetLocked(!((r.Flags & rsvfMovable) && (r.Flags & rsvfResizable)));
    l.SetOperation(r.BlendOperation);
    l.SetUserData(r.UserData);
    // Object names are held in code page 1252 and layer names in UTF-8. LayersToObjects converts
    // the other way.
    l.SetName(RSCp1252ToUtf8(r.Name));
    l.SetGroupIndex(r.GroupIndex);
    l.SetAspectRatioLocked(r.KeepAspectRatio);
    l.SetTag(r.Tag);
    TRSVSoftShadow shadow = r.Shadow;
    l.SetSoftShadow(shadow);
    // A line layer has its own line colour, width and fill. Its general fill colour serves the
    // label's background, set further down, so the object's brush must not go there.
    if (lk != rslkLine) {
        l.SetBorderColor(PenColorOf(r));
        l.SetBorderWidth(std::max(0, r.PenWidth));
        l.SetFillColor(BrushColorOf(r));
    }
    // Position and size: the full bounds, except for kinds whose points place them.
    auto place = [&](double x, double y, double ww, double hhh) {
        l.SetPosX(x);
        l.SetPosY(y);
        l.SetWidth(ww);
        l.SetHeight(hhh);
    };
    const TRSLogFontW& lf = ObjFont(h);
    switch (lk) {
    case rslkLine: {
        auto& line = static_cast<TRSLineLayer&>(l);
        // The points keep their direction instead of being sorted, so the start and end shapes
        // stay at their own ends.
        line.SetPoints({double(r.X1), double(r.Y1)}, {double(r.X2), double(r.Y2)});
        line.SetLineColor(PenColorOf(r));
        line.SetLineWidth(std::max(0, r.PenWidth));
        line.SetLineFillColor(BrushColorOf(r));
        // A ruler stops here: it takes no end shapes and no label.
        if (k == okRuler) {
            line.SetRulerMode(1);
            line.SetRulerUnits(r.RulerUnit);
            break;
        }
        line.SetLineStartShape(LayerEndShape(r.StartShape));
        line.SetLineEndShape(LayerEndShape(r.EndShape));
        // The layer has a single size for both measures, so the larger one is used.
        line.SetLineShapeSize(std::max(r.ShapeWidth, r.ShapeLength));
        if (k == okLineLabel) {
            line.SetLabelText(Utf16(r.Text));
            line.SetFont(LayerFont(lf, r.PenColor));
            line.SetLabelColor(r.LabelShape == 0 ? clNone : r.PenColor);
            line.SetFillColor(r.LabelBrushStyle == bsClear ? clNone : r.LabelBrushColor);
            static constexpr uint8_t Shapes[4] = {rslbNone, rslbRectangle, rslbRoundRect, rslbEllipse};
            // The limit keeps the index inside the four entries: a LabelShape above 3 is treated
            // as 3, the ellipse.
            line.SetBorderShape(Shapes[std::min<uint8_t>(r.LabelShape, 3)]);
            line.SetLabelAlignment(r.LabelAtEnd ? 1 : 0);
        }
        break;
    }
    case rslkShape:
        static_cast<TRSShapeLayer&>(l).SetShape(k == okEllipse ? rssEllipse : rssRectangle);
        // Right and Bottom of the bounds are counted as inclusive, so Left = 4 and Right = 10 give
        // a width of 7.
        place(bounds.Left, bounds.Top, double(bounds.Right) - bounds.Left + 1, double(bounds.Bottom) - bounds.Top + 1);
        break;
    case rslkPolyline: {
        auto& poly = static_cast<TRSPolylineLayer&>(l);
        poly.SetAutoSize(false);
        // Uses the plain rectangle and not the full bounds, because the points below are expressed
        // relative to x1, y1, w and hh.
        place(x1, y1, w, hh);
        std::vector<TRSDPoint> pts;
        if (k == okArc) {
            // Layer points are thousandths of the rectangle, measured between its first and last
            // pixel. With x1 = 20 and w = 101, a point at 70 becomes 50 / 100 * 1000 = 500. The
            // lower limit of 1 avoids a division by zero for an arc one pixel wide or high.
            for (const TRSDPoint& p : RSVArcPoints(x1, y1, x1 + w - 1, y1 + hh - 1, r.ArcStart, r.ArcEnd))
                pts.push_back({(p.X - x1) / std::max(1.0, w - 1) * 1000, (p.Y - y1) / std::max(1.0, hh - 1) * 1000});
        } else {
            for (int32_t i = 0; i < r.PolyPointCount(); ++i) {
                const TRSVIntPoint p = ObjPolyPoint(h, i);
                // The same thousandths as for the arc. The polyline also carries its closed flag
                // over, while an arc leaves the layer's own setting alone.
                pts.push_back({(p.X - x1) / std::max(1.0, w - 1) * 1000, (p.Y - y1) / std::max(1.0, hh - 1) * 1000});
            }
            poly.SetPolylineClosed(r.PolyClosed);
        }
        poly.SetPoints(pts);
        break;
    }
    case rslkImage:
        place(x1, y1, w, hh);
        break;
    case rslkText: {
        auto& text = static_cast<TRSTextLayer&>(l);
        text.SetText(Utf16(r.Text));
        text.SetFont(LayerFont(lf, r.PenColor));
        // Alignment codes above 2 are reduced to 2.
        text.SetTextAlignment(std::min<uint8_t>(r.TextAlignment, 2));
        place(bounds.Left, bounds.Top, double(bounds.Right) - bounds.Left + 1, double(bounds.Bottom) - bounds.Top + 1);
        break;
    }
    case rslkAngle: {
        auto& angle = static_cast<TRSAngleLayer&>(l);
        std::array<TRSPoint, 3> p;
        // The points place the angle by themselves, so neither the bounds nor the rectangle is
        // applied.
        for (size_t i = 0; i < 3; ++i) p[i] = {r.AnglePoints[i].X, r.AnglePoints[i].Y};
        angle.SetAnglePoints(p);
        angle.SetFont(LayerFont(lf, r.PenColor));
        break;
    }
    default:
        break;
    }
}

// Builds one record per convertible layer and hands it to CreateObjectFrom, going from layer 0
// upwards. Layers without an object form are skipped and not counted in the result.
int32_t TRastrumVect::LayersToObjects(TRastrumView& source, bool includeLayer0, bool includeImageLayers)
{
    LeaveEditing();
    int32_t made = 0;
    for (int32_t i = 0; i < source.LayerCount(); ++i) {
        TRSLayer& l = source.LayerAt(i);
        if (i == 0 && !includeLayer0) continue;
        if (l.Kind() == rslkImage && !includeImageLayers) continue;
        // Starting from the template gives every property the layer does not supply a default. The
        // template's own text, picture, extension and points are then cleared so that they do not
        // leak into the new object.
        TRSVObjectRecord r = FTemplate;
        r.Text.clear();
        r.BitmapIndex = -1;
        r.Extension.reset();
        r.PolyPoints.clear();
        // All new objects go to layer 0, whichever layer they came from.
        r.LayerIndex = 0;
        const int32_t x1 = RSRoundSat(l.PosX()), y1 = RSRoundSat(l.PosY());
        r.X1 = x1, r.Y1 = y1;
        // X2 names the last pixel, so position 4 with width 7 gives 10. A width below 1 counts as
        // 1, and the 64-bit sum is clamped so that a far position cannot wrap round.
        r.X2 = RSClampTo<int32_t>(int64_t(x1) + std::max(1, l.WidthInt()) - 1);
        r.Y2 = RSClampTo<int32_t>(int64_t(y1) + std::max(1, l.HeightInt()) - 1);
        TRSBitmap* picture = nullptr;
        switch (l.Kind()) {
        case rslkImage:
            r.Kind = okBitmap;
            picture = static_cast<TRSImageLayer&>(l).Bitmap();
            // This continue leaves the switch and moves on to the next layer, so an image without
            // pixels makes no object.
            if (!picture || picture->IsEmpty()) continue;
            break;
        case rslkShape: {
            const TRSShape s = static_cast<TRSShapeLayer&>(l).Shape();
            // Only these three shapes have an object kind. A rounded rectangle becomes a plain
            // box.
            if (s != rssRectangle && s != rssRoundRect && s != rssEllipse) continue;
            r.Kind = s == rssEllipse ? okEllipse : okBox;
            break;
        }
        case rslkLine: {
            auto& line = static_cast<TRSLineLayer&>(l);
            // Ruler mode takes precedence: a ruler layer that also has a label text becomes a
            // ruler, and the text is not copied.
            r.Kind = line.RulerMode() != 0 ? okRuler : !line.LabelText().empty() ? okLineLabel : okLine;
            // The end points replace the rectangle computed above and are not sorted, which keeps
            // the line's direction.
            r.X1 = RSRoundSat(line.StartPoint().X), r.Y1 = RSRoundSat(line.StartPoint().Y);
            r.X2 = RSRoundSat(line.EndPoint().X), r.Y2 = RSRoundSat(line.EndPoint().Y);
            // With clNone the record still gets a real colour, while the clear style keeps it from
            // showing. Fill and border colours follow the same pattern below.
            r.PenColor = line.LineColor() == clNone ? clBlack : line.LineColor();
            r.PenStyle = line.LineColor() == clNone ? psClear : psSolid;
            r.PenWidth = line.LineWidth();
            r.BrushColor = line.LineFillColor() == clNone ? clWhite : line.LineFillColor();
            r.BrushStyle = line.LineFillColor() == clNone ? bsClear : bsSolid;
            r.StartShape = ObjectEndShape(line.LineStartShape());
            r.EndShape = ObjectEndShape(line.LineEndShape());
            r.RulerUnit = line.RulerUnits();
            if (r.Kind == okLineLabel) {
                r.Text = RSUtf8ToUtf16(line.LabelText());
                // Without a font on the layer, the template's font stays in place.
                if (line.Font()) r.Font.reset(std::make_unique<TRSLogFontW>(ObjectFont(*line.Font())));
                r.LabelBrushColor = line.FillColor() == clNone ? clWhite : line.FillColor();
                r.LabelBrushStyle = line.FillColor() == clNone ? bsClear : bsSolid;
                r.LabelAtEnd = line.LabelAlignment() == 1;
                // Border shapes not named here become 1, the rectangle.
                r.LabelShape = line.BorderShape() == rslbNone ? 0
                    : line.BorderShape() == rslbRoundRect     ? 2
                    : line.BorderShape() == rslbEllipse       ? 3
                                                              : 1;
            }
            break;
        }
        case rslkPolyline: {
            auto& poly = static_cast<TRSPolylineLayer&>(l);
            r.Kind = okPolyline;
            r.PolyClosed = poly.PolylineClosed();
            for (int k = 0; k < poly.PointCount(); ++k) {
                const TRSDPoint p = poly.BitmapPoint(k);
                const TRSVIntPoint v{RSRoundSat(p.X), RSRoundSat(p.Y)};
                // Rounding can put neighbouring points on the same pixel, so repeats in a row are
                // dropped. A last point equal to the first is kept, since only neighbours are
                // compared.
                if (!r.PolyPoints.empty() && r.PolyPoints.back() == v) continue;
                // The first vertex sets all four limits; otherwise the template's values would
                // take part in the minimum and maximum.
                if (r.PolyPoints.empty()) r.PolyMinX = r.PolyMaxX = v.X, r.PolyMinY = r.PolyMaxY = v.Y;
                r.PolyMinX = std::min(r.PolyMinX, v.X), r.PolyMaxX = std::max(r.PolyMaxX, v.X);
                r.PolyMinY = std::min(r.PolyMinY, v.Y), r.PolyMaxY = std::max(r.PolyMaxY, v.Y);
                r.PolyPoints.push_back(v);
            }
            // The rectangle is the vertices' own box, so they map onto themselves.
            r.X1 = r.PolyMinX, r.Y1 = r.PolyMinY, r.X2 = r.PolyMaxX, r.Y2 = r.PolyMaxY;
            break;
        }
        case rslkText: {
            auto& text = static_cast<TRSTextLayer&>(l);
            r.Kind = okMemo;
            r.PlainText = true;
            r.Text = RSUtf8ToUtf16(text.Text());
            // Carriage returns are removed, so a CR LF pair becomes a single LF.
            r.Text.erase(std::remove(r.Text.begin(), r.Text.end(), u'\r'), r.Text.end());
            r.TextAlignment = text.TextAlignment();
            if (text.Font()) {
                r.Font.reset(std::make_unique<TRSLogFontW>(ObjectFont(*text.Font())));
                r.PenColor = text.Font()->Color;
            }
            break;
        }
        case rslkAngle: {
            auto& angle = static_cast<TRSAngleLayer&>(l);
            r.Kind = okAngle;
            for (size_t k = 0; k < 3; ++k) r.AnglePoints[k] = {angle.AnglePoints()[k].X, angle.AnglePoints()[k].Y};
            if (angle.Font()) r.Font.reset(std::make_unique<TRSLogFontW>(ObjectFont(*angle.Font())));
            break;
        }
        }
        // What every kind takes back from the layer.
        uint8_t flags = 0;
        if (l.Visible()) flags |= rsvfVisible;
        if (l.Selectable()) flags |= rsvfSelectable;
        if (!l.Locked()) flags |= rsvfMovable | rsvfResizable;
        r.Flags = flags;
        r.Transparency = l.Transparency();
        r.BlendOperation = l.Operation();
        r.UserData = l.UserData();
        r.Name = RSUtf8ToCp1252(l.Name());
        r.GroupIndex = l.GroupIndex();
        r.KeepAspectRatio = l.AspectRatioLocked();
        r.Tag = l.Tag();
        r.Shadow = l.SoftShadow();
        if (r.Kind == okMemo) {
            // A text's frame is the memo's border; its pen is the text colour.
            r.BorderColor = l.BorderColor() == clNone ? clWhite : l.BorderColor();
            r.BorderStyle = l.BorderColor() == clNone ? psClear : psSolid;
        } else if (l.Kind() != rslkLine) {
            r.PenColor = l.BorderColor() == clNone ? clBlack : l.BorderColor();
            r.PenStyle = l.BorderColor() == clNone ? psClear : psSolid;
            r.PenWidth = l.BorderWidth();
        }
        // Lines took their brush from the line's own fill colour above. Their general fill colour
        // belongs to the label and would overwrite it.
        if (l.Kind() != rslkLine) {
            r.BrushColor = l.FillColor() == clNone ? clWhite : l.FillColor();
            r.BrushStyle = l.FillColor() == clNone ? bsClear : bsSolid;
        }
        // The picture is null for every kind but a bitmap, matching the BitmapIndex of -1.
        CreateObjectFrom(r, picture);
        ++made;
    }
    return made;
}

// Replaces this view's layers and objects with those of the source. The base class goes first,
// then the objects are discarded and created again one by one.
void TRastrumVect::AssignFrom(TRastrumVect& source)
{
    TRastrumView::AssignFrom(static_cast<TRastrumView&>(source));
    // Must come before the discard: assigning a view to itself would otherwise delete the very
    // objects that are to be copied.
    if (&source == this) return;
    DiscardAllObjects();
    // Following the source's z-order hands the objects over from bottom to top.
    for (int32_t h : source.FZOrder) {
        const TRSVObjectRecord& r = *source.FHeap[size_t(h)];
        // Each record's picture is looked up in the source's store, because its index does not
        // refer to this one.
        CreateObjectFrom(r, source.FBitmaps.Bitmap(r.BitmapIndex));
    }
    FMeasureScale = source.FMeasureScale;
    Invalidate();
}
