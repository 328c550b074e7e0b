// Drawing of the vector layer kinds through the canvas: shapes, lines with
// their end shapes and labels, polylines, texts and angles, each into a
// picture of a given size; and the text measuring the model uses.
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/base/rstext.h"
#include "layers/rscanvas.h"
#include "layers/rslayerimpl.h"

namespace {

// The length is passed along, so the text need not end at the first zero byte.
QString QS(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Scales the magnitude of Height and puts its sign back, so a font given with a negative height
// stays negative: -12 at 1.5 becomes -18. The cap of 10000 keeps the conversion to int32_t in
// range, and the floor of 1 keeps tiny zooms from producing a height of 0.
TRSFont Scaled(const TRSFont& f, double s)
{
    TRSFont g = f;
    const double h = std::fabs(double(f.Height)) * s;
    const int32_t hh = std::max(1, int32_t(std::nearbyint(std::min(h, 10000.0))));
    g.Height = f.Height < 0 ? -hh : hh;
    return g;
}

// Text lines broken to fit a width (at spaces; long words stay whole).
std::vector<std::string> WrapLines(const std::string& text, const QFontMetricsF& fm, double width, bool wrap)
{
    std::vector<std::string> out;
    for (const std::string& line : RSSplitLines(text)) {
        // A line that fits is kept as it stands, including its leading spaces. A width of 0 or
        // less turns wrapping off, since no word could fit.
        if (!wrap || width <= 0 || fm.horizontalAdvance(QS(line)) <= width) {
            out.push_back(line);
            continue;
        }
        std::string cur;
        size_t i = 0;
        // The bound includes line.size() so that a trailing space still yields a last, empty word
        // and is kept. The loop ends because i becomes sp + 1, which passes the end after the last
        // word.
        while (i <= line.size()) {
            size_t sp = line.find(' ', i);
            if (sp == std::string::npos) sp = line.size();
            const std::string word = line.substr(i, sp - i);
            const std::string trial = cur.empty() ? word : cur + " " + word;
            // The test for an empty cur lets a word wider than the area start a line of its own
            // without an empty line before it.
            if (!cur.empty() && fm.horizontalAdvance(QS(trial)) > width) {
                out.push_back(cur);
                cur = word;
            } else
                cur = trial;
            i = sp + 1;
        }
        // The words gathered since the last break have not been stored yet.
        out.push_back(cur);
    }
    return out;
}

// The border follows the zoom unless the layer keeps it fixed.
double BorderScale(const TRSLayer& l, double s)
{
    return l.SizingFlags() & rslsfFixedBorder ? 1.0 : s;
}

// The text outline follows the zoom like the layer's border, so that a layer
// painted at 300 % looks like its 100 % picture enlarged.
void SetupTextStyling(const TRSLayer& l, TRSCanvas& c, double s)
{
    c.TextStyling().Assign(l.TextStyling());
    const int32_t bw = l.TextStyling().BorderWidth();
    // A width of 0 means no outline and is left alone. Any other width stays at least 1, so an
    // outline of 1 at 25 % does not round away; the cap keeps the rounded value within int32_t.
    if (bw >= 1)
        c.TextStyling().SetBorderWidth(
            std::max<int32_t>(1, int32_t(std::lround(std::min(bw * BorderScale(l, s), 1e6)))));
}

// Sets every brush property it depends on, because the canvas keeps its brush between calls and
// one layer may fill several things. The box x, y, w, h only places the gradient; it does not
// limit what is filled.
void SetupFill(const TRSLayer& l, TRSCanvas& c, double x, double y, double w, double h)
{
    TRSBrush& b = c.Brush();
    // Opacity is clamped before it is scaled to a byte, so values outside 0 to 1 cannot wrap
    // around: 0.5 gives 128 and 1.7 gives 255.
    const uint8_t alpha = uint8_t(std::lround(255 * std::clamp(l.FillOpacity(), 0.0, 1.0)));
    b.SetStyle(l.FillColor() == clNone ? bsClear : bsSolid);
    b.SetColor(l.FillColor());
    b.SetTransparency(alpha);
    // A gradient needs both colours and a valid direction. The upper bound keeps the cast below
    // within the known directions; anything else falls back to the plain first colour.
    if (l.FillColor2() != clNone && l.FillGradient() != gpgNone && l.FillGradient() < RSGradientDirectionCount &&
        l.FillColor() != clNone) {
        b.SetColor2(l.FillColor2());
        b.SetTransparency2(alpha);
        QPointF s, e;
        RSGradientPoints(TRSGDIPlusGradient(l.FillGradient()), x, y, w, h, s, e);
        b.SetGradientPoints(s, e);
    } else
        b.ClearGradient();
}

// An invisible border is switched off through the style and not left to a width of 0, which Qt
// pens treat as a one-pixel line.
void SetupBorder(const TRSLayer& l, TRSCanvas& c, double width, uint8_t join = rsljMiter)
{
    TRSPen& p = c.Pen();
    p.SetColor(l.BorderColor());
    p.SetWidth(float(width));
    p.SetStyle(l.BorderColor() == clNone || width <= 0 ? psClear : psSolid);
    p.SetTransparency(255);
    p.SetLineJoin(join);
}

// Draws with the brush and pen already on the canvas, so SetupFill and the pen settings have to
// come first. Shapes without a case of their own are drawn as rectangles.
void DrawFrame(TRSCanvas& c, uint8_t shape, double x, double y, double w, double h)
{
    QPainterPath path;
    switch (shape) {
    case rslbNone:
        return;
    case rslbEllipse:
        path.addEllipse(QRectF(x, y, w, h));
        break;
    case rslbRoundRect:
        // The radius follows the shorter side, so the corners stay circular in a stretched frame:
        // 100 by 50 gives a radius of 10.
        path.addRoundedRect(QRectF(x, y, w, h), std::min(w, h) / 5, std::min(w, h) / 5);
        break;
    case rslbBevelRect: {
        const double k = std::min(w, h) / 6;
        path.moveTo(x + k, y);
        path.lineTo(x + w - k, y);
        path.lineTo(x + w, y + k);
        path.lineTo(x + w, y + h - k);
        path.lineTo(x + w - k, y + h);
        path.lineTo(x + k, y + h);
        path.lineTo(x, y + h - k);
        path.lineTo(x, y + k);
        path.closeSubpath();
        break;
    }
    default:
        path.addRect(QRectF(x, y, w, h));
        break;
    }
    c.DrawPath(path);
}

// An end shape of a line at tip, pointing away from from, filled with fill
// and outlined with the canvas's pen.
void DrawEndShape(TRSCanvas& c, uint8_t shape, QPointF tip, QPointF from, double size, TColor fill)
{
    if (shape == rsesNone || size <= 0) return;
    QPointF dir = tip - from;
    const double dl = std::hypot(dir.x(), dir.y());
    // A line of zero length has no direction, so its end shapes point to the right and the
    // division by zero is avoided.
    dir = dl > 0 ? dir / dl : QPointF(1, 0);
    // The unit vector across the line. With tip (10, 0), from (0, 0) and size 4, dir is (1, 0) and
    // n is (0, 1), so the arrow's rear corners fall on (6, 2) and (6, -2).
    const QPointF n(-dir.y(), dir.x());
    QPainterPath p;
    switch (shape) {
    case rsesArrow:
    case rsesOpenArrow:
        p.moveTo(tip);
        p.lineTo(tip - dir * size + n * (size / 2));
        if (shape == rsesArrow)
            p.lineTo(tip - dir * size - n * (size / 2));
        else {
            // The second stroke starts again at the tip, which leaves the back of the arrow open.
            p.moveTo(tip);
            p.lineTo(tip - dir * size - n * (size / 2));
        }
        break;
    case rsesCircle:
        // Circle, square and diamond are centred on the tip and reach half their size beyond the
        // line's end, while the arrows lie wholly behind it.
        p.addEllipse(tip, size / 2, size / 2);
        break;
    case rsesSquare:
        p.addRect(QRectF(tip.x() - size / 2, tip.y() - size / 2, size, size));
        break;
    case rsesDiamond:
        p.moveTo(tip + dir * (size / 2));
        p.lineTo(tip + n * (size / 2));
        p.lineTo(tip - dir * (size / 2));
        p.lineTo(tip - n * (size / 2));
        break;
    default:
        return;
    }
    if (shape != rsesOpenArrow) p.closeSubpath();
    // The brush still holds the settings of the previous drawing, so style, colour, opacity and
    // gradient are all replaced.
    c.Brush().SetStyle(fill == clNone || shape == rsesOpenArrow ? bsClear : bsSolid);
    c.Brush().SetColor(fill);
    c.Brush().SetTransparency(255);
    c.Brush().ClearGradient();
    c.DrawPath(p, shape != rsesOpenArrow, true);
}

} // namespace

// The width is that of the widest line. Line spacing counts only between lines: three lines with a
// spacing of 15 and a height of 14 measure 44. DrawContent of the line and angle layers centres
// its labels with this size.
TRSDPoint RSLayerTextSize(const TRSFont& font, const std::string& text)
{
    const QFontMetricsF fm(RSQFont(font));
    double w = 0;
    const std::vector<std::string> lines = RSSplitLines(text);
    for (const std::string& l : lines) w = std::max(w, fm.horizontalAdvance(QS(l)));
    return {w, fm.lineSpacing() * double(lines.size() - 1) + fm.height()};
}

void TRSShapeLayer::DrawContent(TRSCanvas& c, int32_t w, int32_t h) const
{
    // Factors from layer units to picture pixels. Treating sizes below 1 as 1 avoids a division by
    // zero.
    const double sx = w / std::max(Width(), 1.0), sy = h / std::max(Height(), 1.0);
    const double bw = BorderColor() == clNone ? 0 : std::max(0, BorderWidth()) * BorderScale(*this, (sx + sy) / 2);
    // The outline stays inside the picture: pixel centres run from 0 to w - 1,
    // pixel edges from -0.5 to w - 0.5.
    const double x = -0.5 + bw / 2, y = -0.5 + bw / 2, ww = std::max(w - bw, 0.0), hh = std::max(h - bw, 0.0);
    // For w = 10 and bw = 2 the path runs from 0.5 to 8.5, and the pen's outer edge from -0.5 to
    // 9.5, exactly the picture.
    SetupFill(*this, c, x, y, ww, hh);
    SetupBorder(*this, c, bw);
    QPainterPath path;
    if (Shape() == rssEllipse)
        path.addEllipse(QRectF(x, y, ww, hh));
    else if (Shape() == rssRectangle)
        path.addRect(QRectF(x, y, ww, hh));
    else {
        const std::vector<TRSDPoint> p = RSShapePolygon(Shape(), ShapeModifier(), x, y, ww, hh);
        if (p.empty()) return;
        path.moveTo(p[0].X, p[0].Y);
        for (size_t i = 1; i < p.size(); ++i) path.lineTo(p[i].X, p[i].Y);
        path.closeSubpath();
    }
    c.DrawPath(path);
}

void TRSLineLayer::DrawContent(TRSCanvas& c, int32_t w, int32_t h) const
{
    const double sx = w / std::max(Width(), 1.0), sy = h / std::max(Height(), 1.0), s = (sx + sy) / 2;
    // Maps a layer point to the middle of the block of pixels it covers when enlarged. At sx = 3 a
    // point one unit from PosX gives 3 - 0.5 + 1.5 = 4, the centre of pixels 3 to 5; at sx = 1 it
    // stays at 1.
    auto local = [&](TRSDPoint p) {
        return QPointF((p.X - PosX()) * sx - 0.5 + sx / 2, (p.Y - PosY()) * sy - 0.5 + sy / 2);
    };
    const QPointF a = local(StartPoint()), b = local(EndPoint());
    const double lw = std::max(0, LineWidth()) * BorderScale(*this, s);
    TRSPen& pen = c.Pen();
    pen.SetColor(LineColor());
    pen.SetWidth(float(lw));
    pen.SetStyle(LineColor() == clNone || lw <= 0 ? psClear : psSolid);
    pen.SetStartCap(rslcRound);
    QPainterPath path;
    path.moveTo(a);
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    if (LineCurve() != 0 && len > 0) {
        // The control point lies LineCurve times the length beside the midpoint, and the curve
        // bulges half as far. From (0, 0) to (100, 0) with a curve of 1 the control point is (50,
        // 100) and the line passes through (50, 50).
        const QPointF n(-d.y() / len, d.x() / len);
        path.quadTo((a + b) / 2 + n * (LineCurve() * len), b);
    } else
        path.lineTo(b);
    c.Brush().SetStyle(bsClear);
    c.DrawPath(path, false, true);

    // End shapes, filled with the line's fill colour and outlined in its colour.
    const double size = std::max(0, LineShapeSize()) * s;
    // Drawn after the line so that they cover its ends, and before the label, which changes the
    // pen they share. Swapping a and b makes each shape point away from the other end.
    DrawEndShape(c, LineStartShape(), a, b, size, LineFillColor());
    DrawEndShape(c, LineEndShape(), b, a, size, LineFillColor());

    // The label in its frame, placed along and across the line.
    if (!LabelText().empty() && Font()) {
        const TRSFont font = Scaled(*Font(), sy);
        const TRSDPoint sz = RSLayerTextSize(font, LabelText());
        const double mw = sz.X + 2 * HorzMargin() * sx, mh = sz.Y + 2 * VertMargin() * sy;
        // LabelCenter works in layer units, so it gets the size of the unscaled font and the plain
        // margins; local then scales the result. The scaled size mw by mh is used just for drawing
        // around that centre.
        const TRSDPoint bsz = RSLayerTextSize(*Font(), LabelText());
        const QPointF m = local(LabelCenter(bsz.X + 2 * HorzMargin(), bsz.Y + 2 * VertMargin()));
        SetupFill(*this, c, m.x() - mw / 2, m.y() - mh / 2, mw, mh);
        TRSPen& p = c.Pen();
        const double fw = std::max(0, LabelWidth()) * BorderScale(*this, s);
        p.SetColor(LabelColor());
        p.SetWidth(float(fw));
        p.SetStyle(LabelColor() == clNone || fw <= 0 ? psClear : psSolid);
        DrawFrame(c, BorderShape(), m.x() - mw / 2, m.y() - mh / 2, mw, mh);
        c.Font() = font;
        SetupTextStyling(*this, c, s);
        // Path coordinates put the picture's edge at -0.5, text positions put it at 0 as in the
        // text layer, hence the added 0.5.
        c.DrawText(LabelText(), m.x() - sz.X / 2 + 0.5, m.y() - sz.Y / 2 + 0.5);
    }
}

void TRSPolylineLayer::DrawContent(TRSCanvas& c, int32_t w, int32_t h) const
{
    if (PointCount() < 2) return;
    const double sx = w / std::max(Width(), 1.0), sy = h / std::max(Height(), 1.0);
    const double bw = BorderColor() == clNone ? 0 : std::max(0, BorderWidth()) * BorderScale(*this, (sx + sy) / 2);
    // Thousandths map onto the picture from edge to edge (-0.5 .. w - 0.5 in
    // pixel-centre coordinates, which scales exactly when supersampled),
    // pulled in by half the border so that the outline stays inside.
    const double inset = bw / 2;
    std::vector<TRSDPoint> pts;
    // For w = 100 and a border of 2, thousandth 0 lands on 0.5 and 1000 on 98.5. The max keeps a
    // border thicker than the picture from mirroring the points.
    for (const TRSDPoint& p : Points())
        pts.push_back({-0.5 + inset + p.X / 1000.0 * std::max(w - 2 * inset, 0.0),
            -0.5 + inset + p.Y / 1000.0 * std::max(h - 2 * inset, 0.0)});
    // Round joins keep within half the border of each point; a mitre at a sharp corner could reach
    // beyond the inset.
    SetupBorder(*this, c, bw, rsljRound);
    if (PolylineClosed()) {
        // The fill is needed for a closed outline only. Its gradient spans the whole picture, not
        // the inset area.
        SetupFill(*this, c, -0.5, -0.5, w, h);
        c.Polygon(pts);
    } else
        c.Polyline(pts);
}

void TRSTextLayer::DrawContent(TRSCanvas& c, int32_t w, int32_t h) const
{
    const double sx = w / std::max(Width(), 1.0), sy = h / std::max(Height(), 1.0), s = (sx + sy) / 2;
    const double bw = BorderColor() == clNone ? 0 : std::max(0, BorderWidth()) * BorderScale(*this, s);
    const double fx = -0.5 + bw / 2, fy = -0.5 + bw / 2, fw = std::max(w - bw, 0.0), fh = std::max(h - bw, 0.0);
    SetupFill(*this, c, fx, fy, fw, fh);
    SetupBorder(*this, c, bw);
    if (BorderShape() != rslbNone && (FillColor() != clNone || bw > 0)) {
        if (BorderRotate() != 0) {
            // Turns the frame about the picture's centre instead of its top left corner.
            c.Translate(w / 2.0, h / 2.0);
            c.Rotate(-BorderRotate());
            c.Translate(-w / 2.0, -h / 2.0);
        }
        DrawFrame(c, BorderShape(), fx, fy, fw, fh);
        // Only the frame is rotated; the text below is laid out and drawn upright.
        c.ResetTransform();
    }
    if (!Font() || Text().empty()) return;
    const TRSFont font = Scaled(*Font(), sy);
    const QFontMetricsF fm(RSQFont(font));
    // The border is added to the margins on both sides, so text does not start underneath it.
    const double mx = HorzMargin() * sx + bw, my = VertMargin() * sy + bw;
    const double areaW = w - 2 * mx, areaH = h - 2 * my;
    // Breaks are found with the scaled font in the scaled area, the same measures the drawing
    // below uses.
    const std::vector<std::string> lines = WrapLines(Text(), fm, areaW, WordWrap());
    const double textH = fm.lineSpacing() * double(lines.size() - 1) + fm.height();
    double y = my + TextOffsetY() * sy;
    // Layout 1 centres, 2 aligns to the bottom and other values stay at the top. With areaH 100
    // and textH 40 the shifts are 30 and 60. Text taller than the area gives a negative shift and
    // runs out at both ends, or at the top for layout 2.
    if (TextLayout() == 1)
        y += (areaH - textH) / 2;
    else if (TextLayout() == 2)
        y += areaH - textH;
    c.Font() = font;
    SetupTextStyling(*this, c, s);
    for (const std::string& line : lines) {
        const double lw = fm.horizontalAdvance(QS(line));
        double x = mx + TextOffsetX() * sx;
        // Alignment 1 is right and 2 is centred, unlike the order of TextLayout; other values stay
        // left. Each line is placed by its own width.
        if (TextAlignment() == 1)
            x += areaW - lw;
        else if (TextAlignment() == 2)
            x += (areaW - lw) / 2;
        c.DrawText(line, x, y);
        y += fm.lineSpacing();
    }
}

void TRSAngleLayer::DrawContent(TRSCanvas& c, int32_t w, int32_t h) const
{
    const double sx = w / std::max(Width(), 1.0), sy = h / std::max(Height(), 1.0), s = (sx + sy) / 2;
    auto local = [&](TRSPoint p) {
        return QPointF((p.X - PosX()) * sx - 0.5 + sx / 2, (p.Y - PosY()) * sy - 0.5 + sy / 2);
    };
    // The middle point is the vertex; the first and last are the ends of the arms.
    const QPointF a = local(AnglePoints()[0]), v = local(AnglePoints()[1]), b = local(AnglePoints()[2]);
    const double bw = std::max(1, BorderWidth()) * BorderScale(*this, s);
    SetupBorder(*this, c, bw, rsljRound);
    c.Pen().SetStartCap(rslcRound);
    QPainterPath arms;
    arms.moveTo(a);
    arms.lineTo(v);
    arms.lineTo(b);
    c.DrawPath(arms, false, true);
    // The arc between the arms at a third of the shorter arm.
    const double la = std::hypot(a.x() - v.x(), a.y() - v.y()), lb = std::hypot(b.x() - v.x(), b.y() - v.y());
    // Arms of 90 and 150 pixels give a radius of 30. The limits keep the arc visible on short arms
    // and stop it growing past 60 layer units on long ones.
    const double r = std::clamp(std::min(la, lb) / 3, 2.0, 60.0 * s);
    // The y difference is negated because pixels count downwards while Qt measures arc angles
    // counter-clockwise from the right.
    const double a1 = std::atan2(-(a.y() - v.y()), a.x() - v.x()) * 180 / std::numbers::pi;
    const double a2 = std::atan2(-(b.y() - v.y()), b.x() - v.x()) * 180 / std::numbers::pi;
    double sweep = std::fmod(a2 - a1, 360.0);
    // fmod keeps the sign of its first operand, so a negative result is brought into 0 to 360.
    if (sweep < 0) sweep += 360;
    // Except in mode 1 the arc takes the shorter way round: from 10 to 300 degrees the sweep is
    // 290 and becomes -70. Mode 1 keeps the 290.
    if (AngleMode() != 1 && sweep > 180) sweep -= 360;
    QPainterPath arc;
    const QRectF box(v.x() - r, v.y() - r, 2 * r, 2 * r);
    // Moving to the start of the arc first prevents a connecting line from the path's origin.
    arc.arcMoveTo(box, a1);
    arc.arcTo(box, a1, sweep);
    c.DrawPath(arc, false, true);
    if (Font()) {
        const TRSFont font = Scaled(*Font(), sy);
        const std::string caption = LabelCaption();
        const TRSDPoint sz = RSLayerTextSize(font, caption);
        // The caption sits on the bisector of the drawn arc, so it follows the choice of sweep
        // above.
        const double mid = (a1 + sweep / 2) * std::numbers::pi / 180;
        // Half the text's diagonal clears the arc in whatever direction the bisector points: text
        // of 30 by 40 at radius 30 is centred 30 + 25 + 2 = 57 pixels from the vertex.
        const double dist = r + std::hypot(sz.X, sz.Y) / 2 + 2;
        const QPointF centre = v + QPointF(std::cos(mid) * dist, -std::sin(mid) * dist);
        c.Font() = font;
        SetupTextStyling(*this, c, s);
        c.DrawText(caption, centre.x() - sz.X / 2 + 0.5, centre.y() - sz.Y / 2 + 0.5);
    }
}
