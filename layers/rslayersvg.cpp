// The layers as SVG elements in bitmap pixels of layer 0: one element per
// kind, with the opacity, visibility and rotation every kind shares, inside a
// link when the layer has a URL.
#include <QBuffer>
#include <QByteArray>
#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "layers/rscanvas.h"
#include "layers/rslayerimpl.h"
#include "layers/rslayerpicture.h"

namespace {

// Turns one layer at a time into SVG text by joining strings. SVGElement works out the attributes
// that all kinds share and hands them as one string to SVGContent, which puts them on the
// outermost element it writes; a link, if there is one, goes around the result. Attribute
// fragments start with a space, so they can be appended straight after a tag name or another
// attribute. Nothing checks the finished markup, so free text such as font names, labels and URLs
// has to pass through XmlEscape first.
std::string XmlEscape(const std::string& t)
{
    std::string o;
    for (char c : t) {
        switch (c) {
        case '&':
            o += "&amp;";
            break;
        case '<':
            o += "&lt;";
            break;
        case '>':
            o += "&gt;";
            break;
        case '"':
            o += "&quot;";
            break;
        case '\'':
            o += "&apos;";
            break;
        default:
            // Control characters other than tab are dropped, line breaks included, so text must be
            // split into lines beforehand. The cast matters where char is signed: bytes of
            // multi-byte UTF-8 characters would be negative there and get lost.
            if ((unsigned char)c >= 0x20 || c == '\t') o += c;
        }
    }
    return o;
}

// Six significant digits, so 1234.5678 becomes 1234.57. Infinity and NaN become 0, because their
// printed forms are not SVG numbers.
std::string Num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", std::isfinite(v) ? v : 0.0);
    return b;
}

std::string SvgColor(TColor c)
{
    // Tested before resolving, since clNone stands for no paint rather than a colour. Fill relies
    // on this to get fill="none".
    if (c == clNone) return "none";
    const TColor r = RSResolveColor(c);
    char b[8];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", RSColorRed(r), RSColorGreen(r), RSColorBlue(r));
    return b;
}

std::string Stroke(TColor c, double width)
{
    // The missing stroke is spelled out, so that an element never inherits one from a surrounding
    // group.
    if (width <= 0 || c == clNone) return " stroke=\"none\"";
    return " stroke=\"" + SvgColor(c) + "\" stroke-width=\"" + Num(width) + "\"";
}

// The border as a stroke: none without a colour.
std::string BorderStroke(const TRSLayer& l)
{
    return Stroke(l.BorderColor(), l.BorderColor() == clNone ? 0 : l.BorderWidth());
}

std::string Fill(const TRSLayer& l)
{
    // The opacity is clamped first and written only below 1, so 0.5 gives fill-opacity="0.5" and
    // 1.7 gives no attribute.
    const double fo = std::clamp(l.FillOpacity(), 0.0, 1.0);
    return " fill=\"" + SvgColor(l.FillColor()) + "\"" + (fo < 1 ? " fill-opacity=\"" + Num(fo) + "\"" : std::string());
}

// Lines of text in the font, the first line's top at ty.
std::string SvgText(const TRSFont& f, const std::string& t, double tx, double ty, const char* anchor)
{
    // SVG places text by its baseline, so the ascent is added to the wanted top: a top of 10 with
    // an ascent of 12 gives y 22. The size comes from QFontInfo, which reports pixels for the font
    // really matched, also when the font was set in points.
    const QFontMetricsF fm(RSQFont(f));
    std::string e = "<text x=\"" + Num(tx) + "\" y=\"" + Num(ty + fm.ascent()) + "\" font-family=\"" +
        XmlEscape(f.Name) + "\" font-size=\"" + Num(QFontInfo(RSQFont(f)).pixelSize()) + "px\" fill=\"" +
        SvgColor(f.Color) + "\" text-anchor=\"" + anchor + "\"";
    if (f.Style & fsBold) e += " font-weight=\"bold\"";
    if (f.Style & fsItalic) e += " font-style=\"italic\"";
    e += ">";
    // One tspan per line. Repeating x brings each line back to the anchor position, and dy counts
    // from the line before, so the first line gets 0 because y is already on the text element.
    const std::vector<std::string> lines = RSSplitLines(t);
    for (size_t i = 0; i < lines.size(); ++i)
        e += "<tspan x=\"" + Num(tx) + "\" dy=\"" + Num(i ? fm.lineSpacing() : 0) + "\">" + XmlEscape(lines[i]) +
            "</tspan>";
    return e + "</text>";
}

} // namespace

std::string TRSLayer::SVGElement()
{
    // Attributes at their SVG defaults are left out.
    const double alpha = std::clamp(FTransparency, 0, 255) / 255.0 * std::clamp(FOpacity, 0.0, 1.0);
    // Both opacities multiply: a transparency of 128 with an opacity of 0.5 gives 128 / 255 * 0.5,
    // written as 0.25098.
    std::string common = alpha < 1 ? " opacity=\"" + Num(alpha) + "\"" : std::string();
    if (!FVisible) common += " visibility=\"hidden\"";
    // Kinds for which TurnsPicture is false get no transform. SVG turns clockwise for positive
    // angles, so the negated angle makes a positive FRotate turn counter-clockwise. Images turn
    // about their own centre fractions, other kinds about the middle: at position 10 and width
    // 100, a fraction of 0.5 gives 60.
    if (FRotate != 0 && TurnsPicture()) {
        const double cx = PosX() + Width() * (FKind == rslkImage ? FRotateCenterX : 0.5);
        const double cy = PosY() + Height() * (FKind == rslkImage ? FRotateCenterY : 0.5);
        common += " transform=\"rotate(" + Num(-FRotate) + " " + Num(cx) + " " + Num(cy) + ")\"";
    }
    std::string el = SVGContent(common);
    // The link goes outermost, so opacity, visibility and rotation stay on the element inside it.
    if (!FURL.empty()) el = "<a href=\"" + XmlEscape(FURL) + "\">" + el + "</a>";
    return el;
}

// The picture embedded as PNG.
std::string TRSImageLayer::SVGContent(const std::string& common) const
{
    TRSBitmap* b = Bitmap();
    QByteArray png;
    // Without a usable picture png stays empty, and the image element is still written with its
    // place and size.
    if (b && !b->IsEmpty()) {
        QImage img = RSBitmapToPremultiplied(*b);
        if (!img.isNull()) {
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            // PNG stores colours that are not multiplied by alpha, so the premultiplied picture is
            // converted before saving.
            img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
        }
    }
    // Turning off the aspect ratio stretches the picture to the layer's rectangle, whatever its
    // own proportions.
    return "<image x=\"" + Num(PosX()) + "\" y=\"" + Num(PosY()) + "\" width=\"" + Num(Width()) + "\" height=\"" +
        Num(Height()) + "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64," + png.toBase64().toStdString() +
        "\"" + common + "/>";
}

// The outline inside the layer's rectangle, as the layer draws it.
std::string TRSShapeLayer::SVGContent(const std::string& common) const
{
    // SVG centres a stroke on the outline, so the outline moves in by half the border to keep the
    // stroke inside the rectangle. At x 10, width 100 and border 4 it runs from 12 to 108, and the
    // stroke covers 10 to 110. A border wider than the layer leaves size 0, not a negative one.
    const double bw = BorderColor() == clNone ? 0 : BorderWidth();
    const double ix = PosX() + bw / 2, iy = PosY() + bw / 2;
    const double iw = std::max(Width() - bw, 0.0), ih = std::max(Height() - bw, 0.0);
    std::string el;
    if (Shape() == rssRectangle)
        el = "<rect x=\"" + Num(ix) + "\" y=\"" + Num(iy) + "\" width=\"" + Num(iw) + "\" height=\"" + Num(ih) + "\"";
    else if (Shape() == rssEllipse)
        el = "<ellipse cx=\"" + Num(ix + iw / 2) + "\" cy=\"" + Num(iy + ih / 2) + "\" rx=\"" + Num(iw / 2) +
            "\" ry=\"" + Num(ih / 2) + "\"";
    else {
        el = "<polygon points=\"";
        for (const TRSDPoint& p : RSShapePolygon(Shape(), ShapeModifier(), ix, iy, iw, ih))
            el += Num(p.X) + "," + Num(p.Y) + " ";
        el += "\"";
    }
    return el + Fill(*this) + BorderStroke(*this) + common + "/>";
}

std::string TRSLineLayer::SVGContent(const std::string& common) const
{
    // The shared attributes sit on the group, so line and label fade, hide and turn together.
    const TRSDPoint a = StartPoint(), b = EndPoint();
    std::string el = "<g" + common + "><path d=\"M " + Num(a.X) + " " + Num(a.Y);
    const double len = LineLength();
    // The control point lies off the midpoint along the normal, by LineCurve times the length.
    // From (0,0) to (100,0) with 0.2 it is (50,20), and the curve itself reaches half as far, y
    // 10. A line without length has no normal and would divide by zero.
    if (LineCurve() != 0 && len > 0) {
        const double nx = -(b.Y - a.Y) / len, ny = (b.X - a.X) / len;
        el +=
            " Q " + Num((a.X + b.X) / 2 + nx * LineCurve() * len) + " " + Num((a.Y + b.Y) / 2 + ny * LineCurve() * len);
    } else
        el += " L";
    el += " " + Num(b.X) + " " + Num(b.Y) + "\" fill=\"none\"" + Stroke(LineColor(), LineWidth()) +
        " stroke-linecap=\"round\"/>";
    if (!LabelText().empty() && Font()) {
        // SvgText wants the top of the text, so half the text height is taken off to centre the
        // label on the midpoint.
        const TRSDPoint sz = RSLayerTextSize(*Font(), LabelText());
        el += SvgText(*Font(), LabelText(), (a.X + b.X) / 2, (a.Y + b.Y) / 2 - sz.Y / 2, "middle");
    }
    return el + "</g>";
}

std::string TRSPolylineLayer::SVGContent(const std::string& common) const
{
    // A polygon closes itself. The open form needs an explicit fill of none, because SVG would
    // otherwise fill it black.
    std::string el = std::string(PolylineClosed() ? "<polygon" : "<polyline") + " points=\"";
    for (int i = 0; i < PointCount(); ++i) {
        const TRSDPoint p = BitmapPoint(i);
        el += Num(p.X) + "," + Num(p.Y) + " ";
    }
    return el + "\"" + (PolylineClosed() ? Fill(*this) : std::string(" fill=\"none\"")) + BorderStroke(*this) +
        " stroke-linejoin=\"round\"" + common + "/>";
}

std::string TRSTextLayer::SVGContent(const std::string& common) const
{
    const double x = PosX(), y = PosY(), w = Width(), h = Height();
    std::string el = "<g" + common + ">";
    // The box is left out when neither its fill nor its border would show.
    if (BorderShape() != rslbNone && (FillColor() != clNone || BorderColor() != clNone))
        el += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) + "\"" +
            Fill(*this) + BorderStroke(*this) + "/>";
    if (Font()) {
        // Anchor and x must be chosen alike. With x 10, width 100 and margin 5, alignment 1 ends
        // the text at 105, 2 centres it on 60 and other values start it at 15.
        const char* anchor = TextAlignment() == 1 ? "end" : TextAlignment() == 2 ? "middle" : "start";
        const double m = HorzMargin();
        const double tx = TextAlignment() == 1 ? x + w - m : TextAlignment() == 2 ? x + w / 2 : x + m;
        el += SvgText(*Font(), Text(), tx + TextOffsetX(), y + VertMargin() + TextOffsetY(), anchor);
    }
    return el + "</g>";
}

std::string TRSAngleLayer::SVGContent(const std::string& common) const
{
    // The middle point is the corner where the two arms meet; the label starts 4 pixels right of
    // it and below it. The arms are at least 1 wide, even with a border width of 0.
    const auto& p = AnglePoints();
    std::string el = "<g" + common + "><polyline points=\"" + Num(p[0].X) + "," + Num(p[0].Y) + " " + Num(p[1].X) +
        "," + Num(p[1].Y) + " " + Num(p[2].X) + "," + Num(p[2].Y) + "\" fill=\"none\"" +
        Stroke(BorderColor(), std::max(1, BorderWidth())) + "/>";
    if (Font()) el += SvgText(*Font(), LabelCaption(), p[1].X + 4, p[1].Y + 4, "start");
    return el + "</g>";
}
