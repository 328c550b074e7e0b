/*
 * Paints vector objects onto a 24-bit or 32-bit picture, at its own scale or through the view's
 * zoom and layers, and works out the area they cover. Draw picks the handles and passes them to
 * DrawOne, which builds a TCtx of mapped coordinates, skips what lies outside the target and
 * chooses a route: straight onto the target, or into a transparent work picture that Shadow and
 * Merge then compose onto it. The per-kind methods serve both drawing and measuring, because with
 * a null canvas the TCtx helpers just widen the bounds. Drawing also writes results back into the
 * object records, so the polyline vertices in DrawGrips need an earlier Draw to the view.
 */
#include "vect/rsvpaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/render/rsrender.h"
#include "layers/rscanvas.h"
#include "vect/rsvect.h"
#include "view/rsbitmapqimage.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
// Target coordinates are kept within this range: far beyond any picture, and
// safe from overflow in every sum below.
constexpr int64_t CoordLimit = int64_t(1) << 24;

// Rounds to the nearest whole pixel and then limits the result, so the cast to int32_t is defined
// even for infinities. With the default rounding mode halves go to the even neighbour: 2.5 gives
// 2, 3.5 gives 4.
int32_t ClampCoord(double v)
{
    // NaN is the one value unequal to itself; it has to be caught here, since clamp would let it
    // through to the cast.
    if (!(v == v)) return 0;
    return int32_t(std::clamp<double>(std::nearbyint(v), -double(CoordLimit), double(CoordLimit)));
}

// Saturates instead of wrapping. Callers map x2 + 1 in 64 bits, and for x2 = INT32_MAX that sum
// must become INT32_MAX again, not a large negative coordinate.
int32_t ClampInt(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Copies the text. The length comes from the view, so no terminating zero is needed.
QString QS(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

// For the measuring texts, which come as UTF-8 and may hold signs such as a degree mark.
QString QS(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The picture with its alpha plane as a 32-bit image.
QImage PictureImage(TRSBitmap& pic)
{
    QImage img = RSBitmapToQImage(pic).convertToFormat(QImage::Format_ARGB32);
    // The alpha plane is skipped when it is marked full or its width differs from the picture's;
    // the image then keeps the alpha the conversion gave it. A plane with fewer rows leaves the
    // remaining rows as they were.
    if (TRSBitmap* a = pic.ExistingAlphaChannel(); a && !a->Full() && a->Width() == pic.Width()) {
        for (int y = 0; y < img.height() && y < a->Height(); ++y) {
            QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
            const uint8_t* s = a->ScanLine(y);
            // Keeps the three colour bytes and puts the plane's byte on top as alpha: 0xFF102030
            // with plane value 0x80 becomes 0x80102030.
            for (int x = 0; x < img.width(); ++x) d[x] = (d[x] & 0x00FFFFFFu) | (QRgb(s[x]) << 24);
        }
    }
    return img;
}

// Bytes per pixel of a target: rs24RGB, or the 32-bit rows of the view.
int32_t TargetBytes(const TRSBitmap& t)
{
    // Whatever is not rs32RGB counts as three bytes, so this holds just for targets that passed
    // the format check at the start of Draw.
    return t.PixelFormat() == rs32RGB ? 4 : 3;
}

// Runs a drawing that needs an rs24RGB picture on the part q of the target:
// on the target itself when it is one, otherwise on a copy of that part,
// which is then put back (the fourth byte of 32-bit rows kept). draw gets the
// picture and the target position of its origin.
template <class F>
void OnRGB24Part(TRSBitmap& target, const TRSRect& q, F draw)
{
    // Here q is not applied at all: draw may touch the whole target and does its own clipping.
    if (target.PixelFormat() == rs24RGB) {
        draw(target, 0, 0);
        return;
    }
    // The part is cut to the target, so its origin can differ from q's. With q.Left = -5 the part
    // starts at 0, and draw places its picture at q.Left - 0 = -5 inside it. When nothing is left
    // after the cut, draw is not called.
    const int32_t l = std::max(q.Left, 0), t = std::max(q.Top, 0);
    const int32_t r = std::min(q.Right, target.Width()), b = std::min(q.Bottom, target.Height());
    if (l >= r || t >= b) return;
    TRSBitmap part(r - l, b - t, rs24RGB);
    if (part.IsEmpty()) return;
    // The existing pixels are copied in first because draw may blend with them, and because pixels
    // it leaves alone are copied back as well.
    for (int32_t y = t; y < b; ++y) {
        const uint8_t* s = target.ScanLine(y) + 4 * l;
        uint8_t* d = part.ScanLine(y - t);
        for (int32_t x = 0; x < r - l; ++x)
            d[3 * x] = s[4 * x], d[3 * x + 1] = s[4 * x + 1], d[3 * x + 2] = s[4 * x + 2];
    }
    // draw must subtract (l, t) from its target coordinates; passing them on unchanged would shift
    // the drawing by the part's position.
    draw(part, l, t);
    for (int32_t y = t; y < b; ++y) {
        const uint8_t* s = part.ScanLine(y - t);
        uint8_t* d = target.ScanLine(y) + 4 * l;
        for (int32_t x = 0; x < r - l; ++x)
            d[4 * x] = s[3 * x], d[4 * x + 1] = s[3 * x + 1], d[4 * x + 2] = s[3 * x + 2];
    }
}

// Scales the font height by the vertical zoom. A height of 0 asks for a default size in log fonts,
// so a result truncated to 0 becomes -1, the smallest em: -12 at a zoom of 0.05 gives -0.6, then
// 0, then -1.
TRSFont ZoomedFont(const TRSLogFontW& lf, TColor color, double zy)
{
    TRSFont f = RSVCanvasFont(lf, color);
    const int32_t h = RSTruncSat(double(lf.Height) * zy);
    f.Height = h == 0 ? -1 : h;
    return f;
}

QFont QtFontOf(const TRSFont& f, uint8_t textQuality, bool antialias)
{
    // Non-antialiased quality (the platform's 3) or no antialiasing at all.
    return RSQFont(f, antialias && RSVFontQuality(textQuality) != 3);
}

// A font of a face at a pixel height (the em), with the record's style.
QFont SizedFont(const TRSLogFontW& lf, int32_t pixels, uint8_t quality, bool antialias)
{
    // The colour is a filler, as a QFont carries none; TCtx::Text gets its colour separately. The
    // negative height selects the em height instead of the cell height, and at least one pixel is
    // kept.
    TRSFont f = RSVCanvasFont(lf, clBlack);
    f.Height = -std::max(1, pixels);
    return QtFontOf(f, quality, antialias);
}

// Screen y grows downwards, so dy is negated to make angles counter-clockwise as seen by the user:
// (0, -1), straight up, gives 90. The result lies between -180 and 180.
double AngleDeg(double dx, double dy)
{
    return std::atan2(-dy, dx) * 180.0 / Pi;
}

// fmod keeps the sign of its first operand, so a negative remainder is moved up by one turn: -90
// gives 270, 450 gives 90.
double Norm360(double a)
{
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    return a;
}

} // namespace

// ---------------------------------------------------------------- mapping

int32_t TRSVPainter::TMap::X(int64_t v) const
{
    // With a view set, its own mapping decides and OX and SX are ignored. The qualified name calls
    // the base class directly, past any override in a derived view.
    if (View) return ClampCoord(View->TRastrumView::BitmapToScreenX(ClampInt(v), false));
    return ClampCoord(OX + double(v) * SX);
}

int32_t TRSVPainter::TMap::Y(int64_t v) const
{
    if (View) return ClampCoord(View->TRastrumView::BitmapToScreenY(ClampInt(v), false));
    return ClampCoord(OY + double(v) * SY);
}

// Turns a target coordinate back into an object coordinate; DrawLabel uses it to store the label
// box. A scale of 0 has no inverse and yields 0 instead of a division by zero.
double TRSVPainter::TMap::InvX(double t) const
{
    if (View) return View->TRastrumView::ScreenToBitmapX(t);
    return SX != 0 ? (t - OX) / SX : 0;
}

double TRSVPainter::TMap::InvY(double t) const
{
    if (View) return View->TRastrumView::ScreenToBitmapY(t);
    return SY != 0 ? (t - OY) / SY : 0;
}

// Chooses among three mappings: the default one when not drawing to the view, the view's own for
// layer 0, and a linear one for objects on another layer. ZX and ZY are the factors for sizes such
// as pens and fonts, while X and Y map positions.
TRSVPainter::TMap TRSVPainter::MapFor(const TRSVObjectRecord& r, bool toView) const
{
    TMap m;
    if (!toView) return m;
    // When objects are not kept on layers, all of them map like layer 0, whatever layer the record
    // names.
    const int32_t li = FView.FObjectsOnLayers ? FView.EffectiveLayer(r) : 0;
    m.ZX = FView.ZoomHorz() / 100.0;
    m.ZY = FView.ZoomVert() / 100.0;
    if (li == 0) {
        m.View = &FView;
        return m;
    }
    const TRSLayer& l = FView.LayerAt(li);
    // Object coordinates on an image layer count in the pixels of its bitmap, which can be shown
    // at another size. A 100 pixel wide bitmap on a layer 200 wide gives kx = 2, and at 150
    // percent zoom SX = 3.
    double pw = l.Width(), ph = l.Height();
    if (l.Kind() == rslkImage) {
        if (const TRSBitmap* b = static_cast<const TRSImageLayer&>(l).Bitmap(); b && !b->IsEmpty())
            pw = b->Width(), ph = b->Height();
    }
    const double kx = pw > 0 ? l.Width() / pw : 1, ky = ph > 0 ? l.Height() / ph : 1;
    // The layer's top-left corner on the screen is the origin, so objects move along with their
    // layer.
    m.OX = FView.TRastrumView::BitmapToScreenX(l.PosX());
    m.OY = FView.TRastrumView::BitmapToScreenY(l.PosY());
    m.SX = m.ZX * kx;
    m.SY = m.ZY * ky;
    // Sizes must follow the layer's stretch too; with the plain zoom, pens and texts would not fit
    // the stretched geometry.
    m.ZX = m.SX;
    m.ZY = m.SY;
    return m;
}

// ---------------------------------------------------------------- one object's drawing context

struct TRSVPainter::TCtx {
    // A negative handle means no object in the heap; DrawRuler then takes its length from the
    // template.
    int32_t H = -1;
    TRSVObjectRecord* R = nullptr;
    const TPass* Pass = nullptr;
    TMap Map;
    TRSBitmap* Target = nullptr; // the picture drawn on when not through a work picture
    TRSCanvas* Canvas = nullptr; // null: only measuring
    QImage* Image = nullptr;
    // Zero when drawing straight onto the target, and the top-left of the covered area on the work
    // route. Bounds, Rect, P1 and P2 stay in target pixels on both routes, and the helpers
    // subtract the origin just before they draw.
    int32_t OX = 0, OY = 0; // the surface's origin in target pixels
    bool Work = false;
    bool AA = true, Fast = false;
    // Opacity given to pen, brush and text. DrawOne sets it to 255 on the work route, where Merge
    // applies the object's opacity once for the whole drawing.
    uint8_t Alpha = 255;
    // Pen width in target pixels. It also stands in for the canvas pen while measuring.
    int32_t W = 1;
    TRSRect Rect; // mapped rectangle, exclusive corners
    // Kept in the record's order, unlike Rect, whose corners are sorted: the ends of a line carry
    // different shapes, and labels attach to one of them.
    TRSDPoint P1, P2; // mapped first and second point
    // Exclusive right and bottom; meaningless until HasBounds is set.
    TRSRect Bounds;
    bool HasBounds = false;
    // What texts and label boxes cover (part of the object's bounds).
    TRSRect TextBounds;
    bool HasTextBounds = false;

    bool Drawing() const { return Canvas != nullptr; }

    // The first rectangle is taken as it is. Joining it with the zero rectangle would stretch the
    // result to the origin.
    void WidenText(const TRSRect& q)
    {
        if (!HasTextBounds) {
            TextBounds = q;
            HasTextBounds = true;
            return;
        }
        TextBounds = TRSRect{std::min(TextBounds.Left, q.Left), std::min(TextBounds.Top, q.Top),
            std::max(TextBounds.Right, q.Right), std::max(TextBounds.Bottom, q.Bottom)};
    }

    // Adds the pixels touched by a point. The right and bottom edges are exclusive, hence the + 1:
    // x = 2.3 gives the range 2 to 4, that is pixels 2 and 3, and x = 5 gives 5 to 6.
    void Widen(double x, double y)
    {
        const int32_t l = ClampCoord(std::floor(x)), t = ClampCoord(std::floor(y));
        const int32_t r = ClampCoord(std::ceil(x)) + 1, b = ClampCoord(std::ceil(y)) + 1;
        if (!HasBounds) {
            Bounds = TRSRect{l, t, r, b};
            HasBounds = true;
            return;
        }
        Bounds.Left = std::min(Bounds.Left, l), Bounds.Top = std::min(Bounds.Top, t);
        Bounds.Right = std::max(Bounds.Right, r), Bounds.Bottom = std::max(Bounds.Bottom, b);
    }
    // The exclusive edges are moved back by one because Widen adds one again; a rectangle from 10
    // to 20 stays 10 to 20.
    void WidenRect(const TRSRect& q)
    {
        Widen(q.Left, q.Top);
        Widen(q.Right - 1, q.Bottom - 1);
    }
    void WidenPath(const QPainterPath& p)
    {
        const QRectF b = p.boundingRect();
        Widen(b.left(), b.top());
        Widen(b.right(), b.bottom());
    }

    // Sets the pen attributes that drawing here relies on, so nothing remains from the previous
    // object on the shared canvas. Styles past psInsideFrame are cut to it before the cast to the
    // enumeration.
    void SetPen(TColor color, uint8_t style, double width, bool round = false)
    {
        if (!Canvas) return;
        TRSPen& p = Canvas->Pen();
        p.SetColor(color);
        p.SetStyle(TPenStyle(std::min<uint8_t>(style, psInsideFrame)));
        p.SetWidth(float(std::clamp(width, 0.0, 32767.0)));
        p.SetMode(pmCopy);
        p.SetTransparency(Alpha);
        p.SetLineJoin(round ? rsljRound : rsljMiter);
        p.SetStartCap(round ? rslcRound : rslcFlat);
        p.SetEndCap(round ? rslcRound : rslcFlat);
    }
    void SetBrush(TColor color, uint8_t style)
    {
        if (!Canvas) return;
        TRSBrush& b = Canvas->Brush();
        // A gradient left on the shared canvas brush would otherwise show instead of the plain
        // colour.
        b.ClearGradient();
        b.SetColor(color);
        b.SetStyle(TBrushStyle(std::min<uint8_t>(style, bsDiagCross)));
        b.SetTransparency(Alpha);
    }
    // While measuring there is no pen to ask, so W is used; this keeps measured and drawn bounds
    // alike wherever the pen has width W.
    double PenWidth() const { return Canvas ? Canvas->Pen().Width() : W; }
    // False while measuring, so DrawText measures its box even when neither frame nor fill will be
    // drawn.
    bool PenClear() const { return Canvas && Canvas->Pen().IsClear(); }

    TRSRect Local(const TRSRect& q) const { return TRSRect{q.Left - OX, q.Top - OY, q.Right - OX, q.Bottom - OY}; }

    // Antialiased pens up to a pixel wide are drawn by Qt's thin-line
    // stroker through the canvas's painter: the canvas turns every outline
    // into a filled shape, which costs ten times more for thin outlines and
    // differs from them only at the corners of wide pens.
    bool ThinStroke() const { return Canvas && AA && Canvas->Antialias() && Canvas->Pen().Width() <= 1; }
    // Wider solid pens go the same way on shapes without corners (lines,
    // curves, open polylines): the filled outline shape the canvas makes is
    // needed only where a closed path has corners, and costs far more.
    bool CornerlessStroke() const
    {
        if (ThinStroke()) return true;
        if (!Canvas || !AA || !Canvas->Antialias()) return false;
        const TRSPen& p = Canvas->Pen();
        // A QPen has a single cap style for both ends and knows no triangle, so differing or
        // triangular caps stay with the canvas.
        return (p.Style() == psSolid || p.Style() == psInsideFrame) && p.Mode() == pmCopy &&
            p.StartCap() == p.EndCap() && p.StartCap() != rslcTriangle;
    }
    // Takes a path in surface coordinates and needs a canvas, so callers check for measuring
    // first.
    void Stroke(const QPainterPath& local)
    {
        if (Canvas->Pen().IsClear()) return;
        // Only the transform and the hint change: a whole save and restore of
        // the painter's state costs more than a short line.
        QPainter& p = *Canvas->Painter();
        const QTransform saved = p.transform();
        const bool aa = p.testRenderHint(QPainter::Antialiasing);
        // Replaces the painter's transform by a shift of half a pixel, which puts whole
        // coordinates on pixel centres. A one pixel line at y = 10 then fills row 10 instead of
        // spreading half over rows 9 and 10.
        p.setTransform(QTransform::fromTranslate(0.5, 0.5));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.strokePath(local, Canvas->Pen().QtPen());
        p.setTransform(saved);
        p.setRenderHint(QPainter::Antialiasing, aa);
    }
    // Fill (with the brush) and outline of a local path.
    void Draw(QPainterPath local, bool fill, bool cornerless = false)
    {
        // On the slow route the canvas does fill and outline together. On the fast one it just
        // fills, and the outline is stroked afterwards so that it lies on top.
        if (!(cornerless ? CornerlessStroke() : ThinStroke())) {
            Canvas->DrawPath(local, fill, true);
            return;
        }
        if (fill) Canvas->DrawPath(local, true, false);
        Stroke(local);
    }
    // The bounds grow by half the pen width before the check for a canvas, so measuring and
    // drawing record the same area.
    void Line(TRSDPoint a, TRSDPoint b)
    {
        const double m = PenWidth() / 2;
        Widen(std::min(a.X, b.X) - m, std::min(a.Y, b.Y) - m);
        Widen(std::max(a.X, b.X) + m, std::max(a.Y, b.Y) + m);
        if (!Canvas) return;
        if (!CornerlessStroke()) {
            Canvas->Line(a.X - OX, a.Y - OY, b.X - OX, b.Y - OY);
            return;
        }
        QPainterPath p;
        p.moveTo(a.X - OX, a.Y - OY);
        p.lineTo(b.X - OX, b.Y - OY);
        Stroke(p);
    }
    void Rectangle(const TRSRect& q)
    {
        WidenRect(q);
        if (Canvas) Canvas->Rectangle(Local(q));
    }
    // A filled rectangle covering q's pixels: the canvas leaves the last row
    // and column to the outline, so without one the fill reaches one further.
    void Box(const TRSRect& q) { Rectangle(PenClear() ? TRSRect{q.Left, q.Top, q.Right + 1, q.Bottom + 1} : q); }
    void Ellipse(const TRSRect& q)
    {
        WidenRect(q);
        if (!Canvas) return;
        if (!CornerlessStroke()) {
            Canvas->Ellipse(Local(q));
            return;
        }
        // A wide pen stays inside the rectangle, as the canvas keeps it.
        double x = q.Left - OX, y = q.Top - OY, w = std::max(0, q.Width() - 1), h = std::max(0, q.Height() - 1);
        const double pw = Canvas->Pen().IsClear() ? 0 : Canvas->Pen().Width();
        // The path runs along the middle of the pen, so it moves in by half the width on each
        // side. For a rectangle 21 wide and a pen of 4, the path runs from 2 to 18 and its outline
        // from 0 to 20.
        if (pw > 1) {
            x += pw / 2, y += pw / 2, w -= pw, h -= pw;
            // When the pen is wider than the shape, an ellipse one pixel wide is kept at the
            // centre, as a negative size would turn it inside out. Width 5 and pen 6 give w = -2,
            // replaced by x = 1.5 and w = 1.
            if (w < 1) x = q.Left - OX + (q.Width() - 1) / 2.0 - 0.5, w = 1;
            if (h < 1) y = q.Top - OY + (q.Height() - 1) / 2.0 - 0.5, h = 1;
        }
        QPainterPath p;
        p.addEllipse(QRectF(x, y, w, h));
        Draw(p, true, true);
    }
    void RoundRect(const TRSRect& q, int32_t cw, int32_t ch)
    {
        WidenRect(q);
        if (Canvas) Canvas->RoundRect(Local(q), cw, ch);
    }
    // Points come in target pixels. A single point still widens the bounds, but drawing needs at
    // least two.
    void Polygon(const std::vector<TRSDPoint>& pts, bool closed)
    {
        const double m = PenWidth() / 2;
        for (const TRSDPoint& p : pts) Widen(p.X - m, p.Y - m), Widen(p.X + m, p.Y + m);
        if (!Canvas || pts.size() < 2) return;
        std::vector<TRSDPoint> local(pts);
        for (TRSDPoint& p : local) p.X -= OX, p.Y -= OY;
        // A closed polygon has corners that need the canvas's outline, so it takes the fast route
        // just with a thin pen; an open one may use it with wider pens too.
        if (!(closed ? ThinStroke() : CornerlessStroke())) {
            if (closed)
                Canvas->Polygon(local);
            else
                Canvas->Polyline(local);
            return;
        }
        QPainterPath p;
        // Where the outline crosses itself, areas covered twice stay unfilled.
        p.setFillRule(Qt::OddEvenFill);
        p.moveTo(local[0].X, local[0].Y);
        for (size_t i = 1; i < local.size(); ++i) p.lineTo(local[i].X, local[i].Y);
        if (closed) p.closeSubpath();
        Draw(p, closed, !closed);
    }
    // A path in target pixels, stroked (and filled) with pen and brush;
    // cornerless when it has no corners (curves).
    void Path(const QPainterPath& path, bool fill, bool cornerless = false)
    {
        // The path's bounding box knows nothing of the pen, so half its width is added on each
        // side.
        const double m = PenWidth() / 2;
        const QRectF b = path.boundingRect();
        Widen(b.left() - m, b.top() - m);
        Widen(b.right() + m, b.bottom() + m);
        if (Canvas) Draw(path.translated(-OX, -OY), fill, cornerless);
    }
    // A text with its cell's top-left at (x, y) turned by deg (counter-clockwise)
    // about that point, optionally clipped to a rectangle.
    // advance: the text's width when the caller has measured it already.
    void Text(double x, double y, double deg, const QFont& font, TColor color, const QString& s,
        const TRSRect* clip = nullptr, uint8_t alpha = 255, double advance = -1)
    {
        // An empty text adds nothing to the bounds, and a zero-width cell would do so.
        if (s.isEmpty()) return;
        const QFontMetricsF fm(font);
        const double w = advance >= 0 ? advance : fm.horizontalAdvance(s), h = fm.height();
        // The four corners of the turned cell give its bounds. At 90 degrees ca = 0 and sa = 1:
        // the text runs from (x, y) up to (x, y - w) and its height extends to x + h.
        const double a = deg * Pi / 180, ca = std::cos(a), sa = std::sin(a);
        // The cell's corners: along (cos a, -sin a), down (sin a, cos a).
        const TRSDPoint corners[4] = {
            {x, y}, {x + w * ca, y - w * sa}, {x + h * sa, y + h * ca}, {x + w * ca + h * sa, y - w * sa + h * ca}};
        TRSRect box;
        bool first = true;
        for (const TRSDPoint& p : corners) {
            const TRSRect q{ClampCoord(std::floor(p.X)), ClampCoord(std::floor(p.Y)), ClampCoord(std::ceil(p.X)) + 1,
                ClampCoord(std::ceil(p.Y)) + 1};
            if (first)
                box = q, first = false;
            else
                box = TRSRect{std::min(box.Left, q.Left), std::min(box.Top, q.Top), std::max(box.Right, q.Right),
                    std::max(box.Bottom, q.Bottom)};
        }
        // A text wholly outside the clip is dropped before it reaches the bounds, and one partly
        // outside counts with its visible part alone.
        if (clip) {
            box = TRSRect{std::max(box.Left, clip->Left), std::max(box.Top, clip->Top),
                std::min(box.Right, clip->Right), std::min(box.Bottom, clip->Bottom)};
            if (box.IsEmpty()) return;
        }
        WidenRect(box);
        WidenText(box);
        // A text in clNone is still measured, so it counts in the object's bounds although it is
        // not painted.
        if (!Canvas || color == clNone) return;
        QPainter& p = *Canvas->Painter();
        p.save();
        // Coordinates are already those of the surface, so any transform on the canvas's painter
        // must not act on them again.
        p.setTransform(QTransform());
        // Set before the translation and rotation, so the clip stays an upright rectangle while
        // the text turns beneath it.
        if (clip)
            p.setClipRect(QRect(clip->Left - OX, clip->Top - OY, clip->Width(), clip->Height()), Qt::IntersectClip);
        p.translate(x - OX, y - OY);
        // Qt turns clockwise for positive angles when y points down, hence the sign.
        if (deg != 0) p.rotate(-deg);
        p.setRenderHint(QPainter::TextAntialiasing, AA);
        p.setRenderHint(QPainter::Antialiasing, AA);
        p.setFont(font);
        p.setPen(RSQColor(color, alpha));
        // drawText expects the baseline; the ascent moves it down so that the top of the cell lies
        // at the origin.
        p.drawText(QPointF(0, fm.ascent()), s);
        p.restore();
    }
};

// ---------------------------------------------------------------- passes

TRSVPainter::TRSVPainter(TRastrumVect& view) : FView(view) { }
TRSVPainter::~TRSVPainter() = default;

// Tells whether an object must go through the work picture. The fast pass never does, so shadows,
// blend operations and the target's alpha plane are left out there.
bool TRSVPainter::NeedsAlphaPath(const TRSVObjectRecord& r, const TRSBitmap& target, const TPass& pass) const
{
    if (pass.Fast) return false;
    const TRSVObjectKind k = RSVEffectiveKind(r);
    if (pass.PerObjectAlpha || r.Shadow.Enabled || r.BlendOperation != 0) return true;
    // The highlight combines the brush colour with what already lies on the target, and its frame
    // comes on top of that result.
    if (k == okBox && r.Highlighted) return true;
    // Opacity then acts once on the finished text together with its background, not separately on
    // each layer of it.
    if ((k == okText || k == okMemo) && r.Transparency < 255) return true;
    // Merge is what keeps the target's alpha plane up to date, so with such a plane even a plain
    // opaque object takes this route.
    return target.ExistingAlphaChannel() != nullptr;
}

// Draws the objects named by the pass: all, the selected, the unselected or a single handle.
// Targets of another pixel format, and empty ones, are left untouched.
void TRSVPainter::Draw(TRSBitmap& target, const TPass& pass)
{
    if (target.IsEmpty() || (target.PixelFormat() != rs24RGB && target.PixelFormat() != rs32RGB)) return;
    QImage image = RSWrapBitmap(target, nullptr, false);
    if (image.isNull()) return;
    // One canvas on the target serves every object drawn straight onto it.
    TRSCanvas direct(image, true, pass.Antialias && !pass.Fast);
    // A copy of the handles, so an event handler that changes the drawing order does not disturb
    // the loop. The order of FZOrder is kept: later objects cover earlier ones.
    std::vector<int32_t> handles;
    if (pass.Handle == RSVAll)
        handles = FView.FZOrder;
    else if (pass.Handle == RSVSelected || pass.Handle == Unselected) {
        const bool want = pass.Handle == RSVSelected;
        for (int32_t h : FView.FZOrder)
            if (FView.IsObjectSelected(h) == want) handles.push_back(h);
    } else
        handles.push_back(pass.Handle);
    for (int32_t h : handles) {
        // Checked for each handle just before its use, as a single handle comes unchecked from the
        // caller and an event handler may have deleted an object meanwhile.
        if (!FView.IsObject(h)) continue;
        TRSVObjectRecord& r = *FView.FHeap[size_t(h)];
        // A negative layer number in the pass means objects of all layers.
        if (pass.Layer >= 0 && FView.EffectiveLayer(r) != pass.Layer) continue;
        DrawOne(h, r, target, image, direct, pass);
    }
}

// Runs the normal drawing code without a canvas, which leaves the covered area in c.Bounds and the
// text area in c.TextBounds. HasBounds stays false when the object covers nothing. The canvas is
// put back, so it can be called at any point before drawing.
void TRSVPainter::Measure(TCtx& c)
{
    TRSCanvas* saved = c.Canvas;
    c.Canvas = nullptr;
    c.HasBounds = false;
    DrawKind(c);
    c.Canvas = saved;
}

// Prepares the context, drops objects outside the target, chooses the direct or the work route,
// calls the event handlers around the drawing and composes the work picture at the end. The record
// gets its DrawnBounds and DrawnMargin on the way.
void TRSVPainter::DrawOne(
    int32_t h, TRSVObjectRecord& r, TRSBitmap& target, QImage& targetImage, TRSCanvas& direct, const TPass& pass)
{
    const TRSVObjectKind kind = RSVEffectiveKind(r);
    if (kind == okNone || !r.Visible()) return;
    // While a memo is being edited nothing of it is drawn to the view, and of a text just a frame.
    // Drawing to other targets is not affected.
    const bool edited = h == FView.FEditedObject && pass.ToView;
    if (edited && kind == okMemo) return;

    TCtx c;
    c.H = h;
    c.R = &r;
    c.Pass = &pass;
    c.Map = MapFor(r, pass.ToView);
    c.AA = pass.Antialias && !pass.Fast;
    c.Fast = pass.Fast;
    c.Alpha = uint8_t(std::clamp(r.Transparency, 0, 255));
    const double zmin = std::min(c.Map.ZX, c.Map.ZY);
    const double pw = std::clamp<double>(r.PenWidth, 0, 1e6);
    // With zoomed widths the pen follows the smaller zoom factor, rounded up and at least 1: width
    // 3 gives 2 at 50 percent (1.5 rounded up) and 1 at 10 percent. Otherwise the record's width
    // is taken as pixels, and 0 stays 0.
    c.W = FView.FZoomObjectsWidth ? int32_t(std::min(std::ceil(std::max(zmin * pw, 1.0)), 1e6)) : int32_t(pw);
    if (kind == okBox && r.Highlighted) c.W = 1;
    // The corners may be stored in any order. In 64 bits the x2 + 1 below cannot overflow.
    const int64_t x1 = std::min(r.X1, r.X2), x2 = std::max(r.X1, r.X2);
    const int64_t y1 = std::min(r.Y1, r.Y2), y2 = std::max(r.Y1, r.Y2);
    // The far edge is the mapped start of the following pixel, so the last object pixel is covered
    // at full zoom. With origin 0 and scale 2, columns 10 to 19 become 20 to 40.
    c.Rect = TRSRect{c.Map.X(x1), c.Map.Y(y1), c.Map.X(x2 + 1), c.Map.Y(y2 + 1)};
    c.P1 = TRSDPoint{double(c.Map.X(r.X1)), double(c.Map.Y(r.Y1))};
    c.P2 = TRSDPoint{double(c.Map.X(r.X2)), double(c.Map.Y(r.Y2))};

    // Wholly outside the target: nothing to draw (texts beside the rectangle
    // of labels, rulers and angles are measured first).
    const TRSRect whole{0, 0, target.Width(), target.Height()};
    auto outside = [&](const TRSRect& q, int32_t m) {
        return q.Right + m <= whole.Left || q.Left - m >= whole.Right || q.Bottom + m <= whole.Top ||
            q.Top - m >= whole.Bottom;
    };
    TRSRect extent = c.Rect;
    // An angle lives in its own three points, not in X1 to Y2, so its extent is collected from
    // those already set.
    if (kind == okAngle) {
        bool first = true;
        for (const TRSVIntPoint& p : r.AnglePoints) {
            if (p.X == RSVUnsetPoint || p.Y == RSVUnsetPoint) continue;
            const int32_t px = c.Map.X(p.X), py = c.Map.Y(p.Y);
            extent = first ? TRSRect{px, py, px + 1, py + 1}
                           : TRSRect{std::min(extent.Left, px), std::min(extent.Top, py),
                                 std::max(extent.Right, px + 1), std::max(extent.Bottom, py + 1)};
            first = false;
        }
    }
    // These kinds can draw beyond their rectangle; testing that alone would make a label vanish
    // while it is still in view.
    const bool textOutside = kind == okLineLabel || kind == okRuler || kind == okAngle || kind == okExtended ||
        (kind == okText && (r.AutoSize || !r.CurvePoints.empty()));
    if (textOutside) {
        Measure(c);
        if (c.HasBounds) extent = c.Bounds;
    }
    // Room for the pen and the end shapes. Width 3, shape length 10, shape width 6 and zoom 2 give
    // 3 + 20 + 2 = 25 pixels.
    const int32_t margin =
        c.W + int32_t(std::min<double>(std::max(r.ShapeLength, r.ShapeWidth) * std::max(c.Map.ZX, c.Map.ZY), 1e6)) + 2;
    if (outside(extent, margin)) return;

    const bool alphaPath = NeedsAlphaPath(r, target, pass);
    QImage work;
    std::unique_ptr<TRSCanvas> workCanvas;
    TRSRect area = whole;
    c.Target = &target;
    if (!alphaPath) {
        c.Image = &targetImage;
        c.Canvas = &direct;
    } else {
        // Only the part the object covers is worked on.
        Measure(c);
        // Nothing would be drawn, so no work picture is needed.
        if (!c.HasBounds) return;
        int32_t grow = c.W + 2;
        // The shadow must fit as well. Its three blurs reach about one and a half times the
        // radius, so twice the radius plus the larger offset covers it: radius 8 blurs over 3 * 4
        // = 12 pixels, below the 16 added here.
        if (r.Shadow.Enabled)
            grow += int32_t(std::min(
                std::fabs(r.Shadow.Radius) * 2 + std::max(std::fabs(r.Shadow.OffsetX), std::fabs(r.Shadow.OffsetY)),
                4096.0));
        area = TRSRect{std::max(whole.Left, c.Bounds.Left - grow), std::max(whole.Top, c.Bounds.Top - grow),
            std::min(whole.Right, c.Bounds.Right + grow), std::min(whole.Bottom, c.Bounds.Bottom + grow)};
        if (area.IsEmpty()) return;
        const int32_t aw = area.Width(), ah = area.Height();
        // The buffer grows and never shrinks, so drawing many objects does not allocate for each.
        // Each side is kept at its largest so far, and the old contents are not needed.
        if (FWorkBuffer.width() < aw || FWorkBuffer.height() < ah) {
            FWorkBuffer =
                QImage(std::max(aw, FWorkBuffer.width()), std::max(ah, FWorkBuffer.height()), QImage::Format_ARGB32);
            if (FWorkBuffer.isNull()) return;
        }
        // A window onto the top-left of the buffer that uses the buffer's line length. It does not
        // own its pixels, so FWorkBuffer must stay in place while it is in use.
        work = QImage(FWorkBuffer.bits(), aw, ah, FWorkBuffer.bytesPerLine(), QImage::Format_ARGB32);
        // Cleared to fully transparent, because the buffer still holds the previous object.
        for (int y = 0; y < ah; ++y) std::fill_n(reinterpret_cast<QRgb*>(work.scanLine(y)), aw, QRgb(0));
        workCanvas = std::make_unique<TRSCanvas>(work, true, c.AA);
        c.Work = true;
        c.OX = area.Left;
        c.OY = area.Top;
        // Merge applies the transparency later; using it here too would apply it twice.
        c.Alpha = 255;
        c.Image = &work;
        c.Canvas = workCanvas.get();
    }
    // Starts afresh, so DrawnBounds holds what this drawing covers and nothing left from
    // measuring.
    c.HasBounds = false;
    r.DrawnMargin = c.W;

    // The work picture as a bitmap for the handlers and extensions.
    std::optional<TRSBitmap> workBitmap;
    TRSBitmap* dest = &target;
    if (c.Work && RSAttachQImage(workBitmap.emplace(), work)) dest = &*workBitmap;
    // On the surface's own coordinates, matching the canvas the handlers receive.
    const TRSRect destRect = c.Local(c.Rect);
    bool handled = false;
    // A handler that sets handled replaces the built-in drawing. The handler called afterwards
    // runs in either case and is told which it was.
    if (FView.OnBeforeDrawObject) FView.OnBeforeDrawObject(&FView, h, *dest, *c.Canvas, destRect, false, handled);
    if (!handled) {
        if (edited && kind == okText) {
            c.SetPen(r.PenColor == clNone ? clBlack : r.PenColor, psSolid, 1);
            c.SetBrush(clWhite, bsClear);
            c.Rectangle(TRSRect{c.Rect.Left - 1, c.Rect.Top - 1, c.Rect.Right + 1, c.Rect.Bottom + 1});
        } else
            DrawKind(c);
    }
    if (FView.OnAfterDrawObject) FView.OnAfterDrawObject(&FView, h, *dest, *c.Canvas, destRect, false, handled);
    // Stays an empty rectangle when a handler took over, since the bounds come from the helpers of
    // TCtx.
    r.DrawnBounds = c.HasBounds ? c.Bounds : TRSRect{};
    if (c.Work) {
        // The canvas and its painter must be finished before the pixels of the work picture are
        // read and changed directly.
        workCanvas.reset();
        // The shadow is made from the finished drawing and placed beneath it, so it comes before
        // Merge, which gives both the same opacity and blend operation.
        if (r.Shadow.Enabled) Shadow(r, work);
        Merge(c, work, area, target);
    }
}

// ---------------------------------------------------------------- kinds

void TRSVPainter::DrawKind(TCtx& c)
{
    // Both measuring and drawing pass through here, so the measured area matches what is painted.
    // Pen and brush are set from the record first, and the kinds below change them as they need.
    TRSVObjectRecord& r = *c.R;
    c.SetPen(r.PenColor, r.PenStyle, c.W);
    c.SetBrush(r.BrushColor, r.BrushStyle);
    // Collected anew on each run, as texts measured earlier could have lain elsewhere.
    c.HasTextBounds = false;
    switch (RSVEffectiveKind(r)) {
    case okLine:
    case okLineLabel:
        DrawLine(c);
        break;
    case okBox:
        // The tinted area comes first, and the clear brush then lets the box add its frame without
        // covering it.
        if (r.Highlighted) {
            DrawHighlight(c, c.Rect);
            c.SetBrush(r.BrushColor, bsClear);
        }
        c.Box(c.Rect);
        break;
    case okEllipse:
        c.Ellipse(c.Rect);
        break;
    case okArc: {
        // Clockwise on the screen from ArcStart to ArcEnd (the point at angle
        // a is centre + (rx cos a, ry sin a)); a sweep of 0 is the whole ellipse.
        const double w = std::max(0, c.Rect.Width() - 1), hh = std::max(0, c.Rect.Height() - 1);
        // Brings the sweep into one positive turn: from 3π/2 to π/2 the difference is -π, which
        // becomes π. Infinite or NaN angles count as 0 and so give the whole ellipse.
        double sweep = std::fmod(r.ArcEnd - r.ArcStart, RSVTwoPi);
        if (!std::isfinite(sweep)) sweep = 0;
        if (sweep < 0) sweep += RSVTwoPi;
        if (sweep < 1e-9) sweep = RSVTwoPi;
        const double a0 = std::isfinite(r.ArcStart) ? std::fmod(r.ArcStart, RSVTwoPi) : 0;
        QPainterPath p;
        const QRectF box(c.Rect.Left, c.Rect.Top, w, hh);
        // Qt measures arcs counter-clockwise in degrees, while the record runs clockwise in
        // radians, hence the negated angles.
        p.arcMoveTo(box, -a0 * 180 / Pi);
        p.arcTo(box, -a0 * 180 / Pi, -sweep * 180 / Pi);
        c.Path(p, false, true);
        break;
    }
    case okBitmap:
        DrawPicture(c, FView.FBitmaps.Bitmap(r.BitmapIndex), c.Rect);
        break;
    case okText:
        DrawText(c);
        break;
    case okMemo:
        DrawMemo(c);
        break;
    case okRuler:
        DrawRuler(c);
        break;
    case okPolyline:
        DrawPolyline(c);
        break;
    case okAngle:
        DrawAngle(c);
        break;
    case okExtended:
        DrawExtended(c);
        break;
    default:
        break;
    }
}

void TRSVPainter::DrawHighlight(TCtx& c, const TRSRect& q)
{
    // The area keeps only the bits of the brush colour, channel by channel.
    c.WidenRect(q);
    if (!c.Drawing()) return;
    const TColor rgb = RSResolveColor(c.R->BrushColor);
    // A channel at 255 in the brush colour keeps the target's value and one at 0 removes it:
    // yellow (255, 255, 0) over (200, 100, 50) gives (200, 100, 0).
    const uint8_t mb = RSColorBlue(rgb), mg = RSColorGreen(rgb), mr = RSColorRed(rgb);
    TRSBitmap& t = *c.Target;
    const int32_t n = TargetBytes(t);
    const int32_t l = std::max(q.Left, 0), r = std::min(q.Right, t.Width());
    const int32_t top = std::max(q.Top, 0), b = std::min(q.Bottom, t.Height());
    for (int32_t y = top; y < b; ++y) {
        uint8_t* s = t.ScanLine(y);
        // The source is still the target, but the result goes as opaque pixels into the work
        // picture, where Merge blends it. Rows and columns outside the work picture are skipped.
        if (c.Work) {
            if (y - c.OY < 0 || y - c.OY >= c.Image->height()) continue;
            QRgb* d = reinterpret_cast<QRgb*>(c.Image->scanLine(y - c.OY));
            for (int32_t x = std::max(l, c.OX); x < r && x - c.OX < c.Image->width(); ++x)
                d[x - c.OX] = qRgba(s[n * x + 2] & mr, s[n * x + 1] & mg, s[n * x] & mb, 255);
        } else {
            // Changes the target in place, so running it twice over the same area would combine
            // the colour twice. The bytes lie in the order blue, green, red.
            for (int32_t x = l; x < r; ++x) s[n * x] &= mb, s[n * x + 1] &= mg, s[n * x + 2] &= mr;
        }
    }
}

void TRSVPainter::DrawLine(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    // Lines wider than one pixel are drawn solid with round ends whatever the record's style; pen
    // styles show on thin lines.
    if (c.W > 1) c.SetPen(r.PenColor, psSolid, c.W, true);
    c.Line(c.P1, c.P2);
    // The outlines of the end shapes are solid even when the line itself is dashed.
    c.SetPen(r.PenColor, psSolid, c.W > 1 ? c.W : 1, c.W > 1);
    c.SetBrush(r.BrushColor, r.BrushStyle);
    // The end being decorated is passed first and the opposite one second, so each shape lies
    // along the line.
    DrawEndShape(c, r.StartShape, c.P1, c.P2);
    DrawEndShape(c, r.EndShape, c.P2, c.P1);
    if (RSVEffectiveKind(r) == okLineLabel) DrawLabel(c);
}

// Draws a triangle at end e of the line whose other end is o. Other shape codes draw nothing.
void TRSVPainter::DrawEndShape(TCtx& c, uint8_t shape, TRSDPoint e, TRSDPoint o)
{
    if (shape != rsvesReversedArrow && shape != rsvesArrow) return;
    const double len = std::min(std::max(0, c.R->ShapeLength) * c.Map.ZY, 1e6);
    const double half = std::min(std::max(0, c.R->ShapeWidth) * c.Map.ZX, 1e6) / 2;
    double ang = std::atan2(o.Y - e.Y, o.X - e.X);
    // Also settles a line whose ends fall together: its shape points downwards.
    if (o.X == e.X) ang = o.Y >= e.Y ? Pi / 2 : -Pi / 2; // vertical lines: +-90 degrees
    const double ux = std::cos(ang), uy = std::sin(ang), nx = -uy, ny = ux;
    // The point on the line at the shape's length from the end, towards the other end. For e =
    // (100, 50), o = (0, 50) and length 10 it is (90, 50).
    const TRSDPoint p{e.X + len * ux, e.Y + len * uy};
    std::vector<TRSDPoint> tri;
    // The reversed arrow has its base at the end and its tip at p; the normal one has its tip at
    // the end and its base at p. With the values above and half = 4, the normal arrow has the
    // corners (90, 46), (90, 54) and (100, 50).
    if (shape == rsvesReversedArrow)
        tri = {{e.X + half * nx, e.Y + half * ny}, {e.X - half * nx, e.Y - half * ny}, p};
    else
        tri = {{p.X + half * nx, p.Y + half * ny}, {p.X - half * nx, p.Y - half * ny}, e};
    c.Polygon(tri, true);
}

void TRSVPainter::DrawLabel(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    // An object without its own font takes the template's.
    const TRSLogFontW lf = r.Font ? *r.Font : FView.ObjFont(RSVTemplate);
    const QFont font = QtFontOf(ZoomedFont(lf, r.PenColor, c.Map.ZY), r.TextQuality, c.AA);
    const QFontMetricsF fm(font);
    const QString text = QS(r.Text);
    const double W = std::ceil(fm.horizontalAdvance(text)), H = std::ceil(fm.height());
    // a is the end the label belongs to and o the other; their relation tells which way is away
    // from the line.
    const TRSDPoint a = r.LabelAtEnd ? c.P2 : c.P1, o = r.LabelAtEnd ? c.P1 : c.P2;
    // The label extends away from the line. For a.X = 100, o.X = 300 and a width of 40 it starts
    // at 60 and ends at the line's end.
    const double left = a.X < o.X ? a.X - W : a.X;
    double top;
    // Shape 1 stands wholly above or below the end, away from the line; the others are centred on
    // its height.
    if (r.LabelShape == 1)
        top = a.Y < o.Y ? a.Y - H : a.Y;
    else
        top = a.Y - H / 2;
    const TRSRect box{ClampCoord(left), ClampCoord(top), ClampCoord(left + W), ClampCoord(top + H)};
    // Reported as text area even if the text is empty or clNone, so the object's bounds include
    // the label box.
    c.WidenText(box);
    c.SetBrush(r.LabelBrushColor, r.LabelBrushStyle);
    c.SetPen(r.PenColor, r.LabelShape == 0 ? psClear : psSolid, 1);
    switch (r.LabelShape) {
    case 2:
        c.RoundRect(box, 10, 10);
        break;
    case 3: {
        const int32_t hh = ClampCoord(H);
        // The ellipse gets one text height more above and below, so that the corners of the text
        // lie inside it: a text 20 high gets an ellipse about 60 high.
        c.Ellipse(TRSRect{box.Left, box.Top - hh, box.Right, box.Bottom + hh});
        break;
    }
    default:
        c.Box(box);
        break;
    }
    double tx = box.Left;
    const double tw = fm.horizontalAdvance(text);
    // 1 aligns right, 2 and above centre, and the rest stays left.
    if (r.TextAlignment == 1)
        tx = box.Right - tw;
    else if (r.TextAlignment >= 2)
        tx = box.Left + (box.Width() - tw) / 2;
    // Escapement is given in tenths of a degree.
    c.Text(tx, box.Top, lf.Escapement / 10.0, font, r.PenColor, text, nullptr, c.Alpha, tw);
    // Stored in object coordinates and rounded outwards, so the box stays valid when the view is
    // zoomed or scrolled. This is also written while measuring.
    r.LabelRect = TRSRect{RSTruncSat(std::floor(c.Map.InvX(box.Left))), RSTruncSat(std::floor(c.Map.InvY(box.Top))),
        RSTruncSat(std::ceil(c.Map.InvX(box.Right))), RSTruncSat(std::ceil(c.Map.InvY(box.Bottom)))};
}

void TRSVPainter::DrawPicture(TCtx& c, TRSBitmap* pic, const TRSRect& q)
{
    TRSVObjectRecord& r = *c.R;
    // The rectangle counts as covered even when there is no picture to draw.
    c.WidenRect(q);
    if (c.Drawing() && pic && !pic->IsEmpty() && !q.IsEmpty()) {
        // The fast pass gives up smoothing for speed.
        const TResampleFilter filter = c.Fast ? rfNone : FView.FBitmapResampleFilter;
        if (!c.Work) {
            // The rendering needs a 24-bit target, so 32-bit rows go through a copy; its origin is
            // taken off the position.
            OnRGB24Part(*c.Target, q, [&](TRSBitmap& dest, int32_t ox, int32_t oy) {
                RSRenderToBitmap(*pic, dest, q.Left - ox, q.Top - oy, q.Width(), q.Height(), 0, 0, pic->Width(),
                    pic->Height(), c.Alpha, 1.0, true, rsopNormal, filter);
            });
        } else {
            // In the work picture the result needs its own coverage, which the 24-bit rendering
            // cannot give, so Qt draws the picture with its alpha plane. The object's transparency
            // follows in Merge.
            const QImage img = PictureImage(*pic);
            QPainter& p = *c.Canvas->Painter();
            p.save();
            p.setTransform(QTransform());
            p.setRenderHint(QPainter::SmoothPixmapTransform, filter != rfNone);
            p.drawImage(QRect(q.Left - c.OX, q.Top - c.OY, q.Width(), q.Height()), img);
            p.restore();
        }
    }
    if (r.BitmapBorder && r.PenColor != clNone) {
        // A frame of the pen width inside the rectangle.
        const int32_t w = std::min(c.W, std::max(q.Width(), q.Height()));
        c.SetBrush(r.PenColor, bsSolid);
        c.SetPen(r.PenColor, psClear, 1);
        const TRSRect bands[4] = {{q.Left, q.Top, q.Right, q.Top + w}, {q.Left, q.Bottom - w, q.Right, q.Bottom},
            {q.Left, q.Top, q.Left + w, q.Bottom}, {q.Right - w, q.Top, q.Right, q.Bottom}};
        for (const TRSRect& b : bands) {
            c.WidenRect(b);
            if (c.Drawing())
                c.Canvas->FillRect(TRSRect{b.Left - c.OX, b.Top - c.OY, b.Right - c.OX + 1, b.Bottom - c.OY + 1});
        }
    }
}

void TRSVPainter::DrawText(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    const TRSLogFontW lf = r.Font ? *r.Font : FView.ObjFont(RSVTemplate);
    // From here on R and B are inclusive, unlike the edges in c.Rect.
    int32_t L = c.Rect.Left, T = c.Rect.Top, R = c.Rect.Right - 1, B = c.Rect.Bottom - 1;
    TRSFont f = RSVCanvasFont(lf, r.PenColor);
    // A height of 0 fits the text to the box: the positive value is the cell height, equal to the
    // rows from T to B.
    if (lf.Height == 0)
        f.Height = std::max(1, B - T + 1);
    else {
        const int32_t hz = RSTruncSat(double(lf.Height) * c.Map.ZY);
        f.Height = hz == 0 ? -1 : hz;
    }
    const QFont font = QtFontOf(f, r.TextQuality, c.AA);
    const QFontMetricsF fm(font);
    const QString text = QS(r.Text);
    const double W = fm.horizontalAdvance(text), H = fm.height();
    const double a = Norm360(lf.Escapement / 10.0) * Pi / 180;
    const double ca = std::cos(a), sa = std::sin(a);
    // The box becomes the bounds of the turned text, with its top-left fixed. A text of 100 by 20
    // at 90 degrees gets a box 20 wide and 100 high.
    if (r.AutoSize) {
        R = ClampCoord(L + std::fabs(ca) * W + std::fabs(sa) * H);
        B = ClampCoord(T + std::fabs(sa) * W + std::fabs(ca) * H);
    }
    const TRSRect box{L, T, R + 1, B + 1};
    // Skipped just when frame and fill are both clear.
    if (!c.PenClear() || r.BrushStyle != bsClear) c.Box(box);
    if (!r.CurvePoints.empty()) {
        DrawCurveText(c, font, box);
        return;
    }
    const double w = R - L, h = B - T;
    // Centres the turned text vertically. Its cell reaches from W * sa above the start point to H
    // * ca below it; unturned, with h = 50 and H = 20, the start lies at 15.
    const int32_t dy = RSTruncSat(W * sa + h - H * ca) / 2;
    int32_t dx = 0;
    // Which corner of the turned cell is leftmost or rightmost depends on the quarter turn, so the
    // tables below hold one offset for each.
    const int quadrant = a < Pi / 2 ? 0 : a < Pi ? 1 : a < 3 * Pi / 2 ? 2 : 3;
    if (r.TextAlignment == 0) {
        // Moves the leftmost corner to the left edge. At 180 degrees the text runs left from its
        // start, so the start moves right by W.
        const double v[4] = {0, -W * ca, -W * ca - H * sa, -H * sa};
        dx = RSTruncSat(v[quadrant]);
        if (r.FlipPlacement && (lf.Escapement % 3600 + 3600) % 3600 == 1800) dx = RSTruncSat(w - dx);
    } else if (r.TextAlignment == 1) {
        // The mirror case: the rightmost corner goes to the right edge. Unturned this is w - W.
        const double v[4] = {w - W * ca - H * sa, w - H * sa, w, w - W * ca};
        dx = RSTruncSat(v[quadrant]);
    } else
        dx = RSTruncSat(w - W * ca - H * sa) / 2;
    if (r.PenStyle != psClear && r.PenColor != clNone && FView.FZoomObjectsWidth) {
        // Keeps aligned text clear of the frame. With pen width 2 at 200 percent the inset is (2 +
        // 1) * 2 = 6 pixels.
        const int32_t inset = RSRoundSat((std::clamp(r.PenWidth, 0, 1000000) + 1) * c.Map.ZX);
        if (r.TextAlignment == 0) dx += inset;
        if (r.TextAlignment == 1) dx -= inset;
    }
    // Clipped to the box, so a text larger than its box is cut off.
    c.Text(L + dx, T + dy, a * 180 / Pi, font, r.PenColor, text, &box, c.Alpha, W);
}

void TRSVPainter::DrawCurveText(TCtx& c, const QFont& font, const TRSRect& box)
{
    TRSVObjectRecord& r = *c.R;
    std::vector<TRSDPoint> pts;
    // Curve points are fractions of the box, with 0 at its first pixel and 1 at its last, so the
    // curve scales with the object.
    for (const TRSDPoint& p : r.CurvePoints)
        pts.push_back({box.Left + p.X * (box.Width() - 1), box.Top + p.Y * (box.Height() - 1)});
    if (pts.size() < 2 || r.Text.empty()) return;
    // at[i] is the length along the curve up to point i, and its last entry is the whole length.
    std::vector<double> at(pts.size(), 0.0);
    for (size_t i = 1; i < pts.size(); ++i)
        at[i] = at[i - 1] + std::hypot(pts[i].X - pts[i - 1].X, pts[i].Y - pts[i - 1].Y);
    const double total = at.back();
    const QFontMetricsF fm(font);
    const QString text = QS(r.Text);
    const int n = int(text.size());
    const double natural = fm.horizontalAdvance(text) + r.CurveCharSpacing / 10.0 * c.Map.ZX * n;
    // All characters get the same step, either spread over the whole curve or the average natural
    // width plus the spacing. Stretching 6 characters over 300 pixels gives steps of 50 and
    // centres at 25, 75 and so on.
    const double step = (r.CurveStretch ? total : std::max(0.0, natural)) / n;
    // Each character is centred on its place along the curve, the baseline
    // on the curve, turned to the segment it falls on.
    for (int i = 0; i < n; ++i) {
        const double d = step * (i + 0.5);
        // Characters whose centre lies past the end of the curve are left out.
        if (d > total) break;
        // s is the end point of the segment that holds d. The search stops at the last segment, so
        // rounding cannot carry it past the end.
        size_t s = 1;
        while (s + 1 < pts.size() && at[s] < d) ++s;
        const double seg = at[s] - at[s - 1];
        // Repeated points make a segment of length 0; its start is then used instead of a division
        // by zero.
        const double t = seg > 0 ? (d - at[s - 1]) / seg : 0;
        const double px = pts[s - 1].X + t * (pts[s].X - pts[s - 1].X);
        const double py = pts[s - 1].Y + t * (pts[s].Y - pts[s - 1].Y);
        const double deg = AngleDeg(pts[s].X - pts[s - 1].X, pts[s].Y - pts[s - 1].Y);
        const QString ch = text.mid(i, 1);
        const double cw = fm.horizontalAdvance(ch), up = fm.ascent();
        const double rad = deg * Pi / 180;
        // From the place on the baseline back by half the width and up by the ascent.
        const double ox = px - cw / 2 * std::cos(rad) - up * std::sin(rad);
        const double oy = py + cw / 2 * std::sin(rad) - up * std::cos(rad);
        c.Text(ox, oy, deg, font, r.PenColor, ch, nullptr, c.Alpha);
    }
}

void TRSVPainter::DrawMemo(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    if (r.HasBackgroundBitmap) DrawPicture(c, FView.FBitmaps.Bitmap(r.BitmapIndex), c.Rect);
    // In 64 bits, as the difference of two 32-bit coordinates can overflow. Both edges are
    // inclusive, so 10 to 19 is 10 wide.
    const int64_t w = std::abs(int64_t(r.X2) - r.X1) + 1, h = std::abs(int64_t(r.Y2) - r.Y1) + 1;
    if (w <= 1 || h <= 1) return;
    const TRSVMemoStyle st = RSVMemoStyleOf(r, FView.ObjFont(RSVTemplate), c.AA);
    // Laid out at the object's own size, drawn scaled by the vertical factor.
    const int32_t lw = int32_t(std::min<int64_t>(w, 1 << 20)), lh = int32_t(std::min<int64_t>(h, 1 << 20));
    // One factor serves both directions: line breaks stay the same at every zoom, and letters are
    // not distorted when the two zooms differ.
    const double z = c.Map.ZY;
    const TRSRect box{c.Rect.Left, c.Rect.Top, c.Rect.Left + RSRoundSat(lw * z), c.Rect.Top + RSRoundSat(lh * z)};
    c.WidenRect(box);
    if (!c.Drawing()) return;
    // Matters on the direct route alone, which a transparent memo takes in the fast pass; on the
    // work route Alpha is 255.
    if (c.Alpha < 255) {
        c.Canvas->Pen().SetTransparency(c.Alpha);
        c.Canvas->Brush().SetTransparency(c.Alpha);
    }
    FMemo.Draw(
        c.Canvas, c.Rect.Left - c.OX, c.Rect.Top - c.OY, lw, lh, z, r.Text, r.CharFormatIndexes, r.CharFormats, st);
}

void TRSVPainter::DrawRuler(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    const double len = FView.RulerLength(c.H >= 0 ? c.H : RSVTemplate);
    // Type 0 is the scale with ticks; the other types show the measured length as a text.
    const std::string text = r.RulerType == 0 ? std::string() : FView.MeasureText(len, r.RulerUnit, rsvtLength);
    const TRSDPoint a = c.P1, b = c.P2;
    const double dx = b.X - a.X, dy = b.Y - a.Y, lineLen = std::hypot(dx, dy);
    // A ruler of length 0 counts as pointing right, which avoids dividing by zero.
    const double ux = lineLen > 0 ? dx / lineLen : 1, uy = lineLen > 0 ? dy / lineLen : 0;
    // For a line running right the direction is (1, 0) and the normal (0, -1), upwards on the
    // screen.
    const double nx = uy, ny = -ux; // perpendicular, to the left of the direction
    const TRSLogFontW lf = r.Font ? *r.Font : FView.ObjFont(RSVTemplate);

    c.SetPen(r.PenColor, psSolid, std::max(1, r.PenWidth));
    c.Line(a, b);
    const double z = std::min(c.Map.ZX, c.Map.ZY);
    if (r.RulerType == 0) {
        // Ticks every tenth of a unit (6 pixels), every fifth 8, every tenth 12
        // with the unit count 20 pixels beyond; levels closer than two pixels
        // are left out.
        if (!(len > 0) || !(lineLen > 0)) return;
        const double perUnit = lineLen / len; // view pixels per unit
        const double tenth = perUnit / 10;
        int stepTicks = 1;
        // The step counts tenths: 1, 5 or 10, or 0 for no ticks. At 50 pixels a unit a tenth takes
        // 5 pixels and all are drawn; at 12 pixels it takes 1.2, so every fifth one is, 6 pixels
        // apart.
        if (tenth < 2) stepTicks = perUnit / 2 >= 2 ? 5 : perUnit >= 2 ? 10 : 0;
        if (stepTicks == 0) return;
        const QFont font =
            SizedFont(lf, std::max(8, RSTruncSat(std::abs(double(lf.Height)) * c.Map.ZY)), r.TextQuality, c.AA);
        const QFontMetricsF fm(font);
        // The small addition keeps the last tick when rounding leaves the length a hair below a
        // full tenth.
        const int64_t count = int64_t(std::floor(len * 10 + 1e-9));
        // Unit numbers every 1, 2, 5, 10, 20, ... units, so that they never overlap.
        const double numberWidth = fm.horizontalAdvance(QString::number(int64_t(len))) + 4;
        // Tries 1, 2, 5, 10, 20 and so on. At 10 pixels a unit and a number width of 34, steps of
        // 1 and 2 give 10 and 20 pixels, too few, so 5 with its 50 is taken. The upper limit makes
        // sure the loop ends.
        int64_t every = 1;
        for (int64_t m = 1; every * perUnit < numberWidth && every < (int64_t(1) << 40); m *= 10)
            for (int64_t f : {1, 2, 5})
                if (every * perUnit < numberWidth) every = f * m;
        const double th = fm.height(), reach = 12 + 20 + th;
        // Walking along all ticks just to measure could take very long on a far zoomed ruler.
        if (!c.Drawing()) {
            // Measuring: the band the ticks and numbers can take.
            for (const TRSDPoint& e : {a, b})
                c.WidenText(TRSRect{ClampCoord(e.X + nx * reach - th), ClampCoord(e.Y + ny * reach - th),
                    ClampCoord(e.X + nx * reach + th) + 1, ClampCoord(e.Y + ny * reach + th) + 1});
            return;
        }
        // Only the ticks along the part of the line on the surface.
        double d0 = 0, d1 = lineLen;
        const double margin = reach + 2 * th;
        const double lo[2] = {c.OX - margin, c.OY - margin};
        const double hi[2] = {c.OX + c.Image->width() + margin, c.OY + c.Image->height() + margin};
        const double p0[2] = {a.X, a.Y}, u[2] = {ux, uy};
        // Cuts the line to the surface, one axis at a time: t0 and t1 are the distances along it
        // where it enters and leaves the range of this axis, and d0 to d1 is what remains after
        // both.
        for (int axis = 0; axis < 2; ++axis) {
            // The line does not move along this axis, so it is either inside for its whole length
            // or not visible at all.
            if (u[axis] == 0) {
                if (p0[axis] < lo[axis] || p0[axis] > hi[axis]) return;
                continue;
            }
            double t0 = (lo[axis] - p0[axis]) / u[axis], t1 = (hi[axis] - p0[axis]) / u[axis];
            if (t0 > t1) std::swap(t0, t1);
            d0 = std::max(d0, t0), d1 = std::min(d1, t1);
        }
        if (d0 > d1) return;
        // Rounded down to a multiple of the step, so ticks keep their places while the view
        // scrolls: a first tenth of 23 with step 5 starts at 20.
        const int64_t first = int64_t(std::floor(d0 / tenth)) / stepTicks * stepTicks;
        const int64_t last = std::min(count, int64_t(std::ceil(d1 / tenth)));
        for (int64_t k = std::max<int64_t>(0, first); k <= last; k += stepTicks) {
            const double d = k * tenth;
            const double px = a.X + ux * d, py = a.Y + uy * d;
            const double tl = k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 6;
            c.Line({px, py}, {px + nx * tl, py + ny * tl});
            // k counts tenths, so a number stands at every 10 * every ticks.
            if (k % (10 * every) == 0) {
                const QString num = QString::number(k / 10);
                const double tw = fm.horizontalAdvance(num);
                const double cx = px + nx * (tl + 20), cy = py + ny * (tl + 20);
                c.Text(cx - tw / 2, cy - th / 2, 0, font, r.PenColor, num, nullptr, c.Alpha);
            }
        }
        return;
    }
    // End bars across the line.
    const double bar = 9 * z / 2;
    c.Line({a.X - nx * bar, a.Y - ny * bar}, {a.X + nx * bar, a.Y + ny * bar});
    c.Line({b.X - nx * bar, b.Y - ny * bar}, {b.X + nx * bar, b.Y + ny * bar});
    QString s = QS(text);
    // The space keeps the text off the bar at the start for type 1, and off the one at the end for
    // type 3.
    if (r.RulerType == 1) s = QStringLiteral(" ") + s;
    if (r.RulerType == 3) s += QStringLiteral(" ");
    int32_t size = RSTruncSat(std::abs(double(lf.Height)) * c.Map.ZY);
    QFont font = SizedFont(lf, std::max(size, 1), r.TextQuality, c.AA);
    // Text that zooming makes smaller than 8 pixels is shown at 8 to stay readable, then reduced
    // until it fits the line. At 1 pixel the loop stops whether it fits or not.
    if (size < 8) {
        size = 8;
        for (;;) {
            font = SizedFont(lf, size, r.TextQuality, c.AA);
            if (size <= 1 || QFontMetricsF(font).horizontalAdvance(s) <= lineLen) break;
            --size;
        }
    }
    const QFontMetricsF fm(font);
    const double tw = fm.horizontalAdvance(s), th = fm.height();
    double deg = AngleDeg(dx, dy);
    TRSDPoint start = a, end = b;
    double vx = ux, vy = uy;
    // Text on a line that points left would stand on its head, so it is turned by half a turn and
    // the ends change roles. A line running straight left has 180 degrees, which becomes 360.
    if (FView.FUprightRulerText && Norm360(deg) > 90 && Norm360(deg) < 270) {
        deg += 180;
        std::swap(start, end);
        vx = -vx, vy = -vy;
    }
    TRSDPoint o = start;
    // Type 2 centres the text on the line, type 3 lets it finish at the end, and the others begin
    // at the start.
    if (r.RulerType == 2)
        o = {(a.X + b.X) / 2 - vx * tw / 2, (a.Y + b.Y) / 2 - vy * tw / 2};
    else if (r.RulerType == 3)
        o = {end.X - vx * tw, end.Y - vy * tw};
    // The text stands on the line: its cell's top-left one text height "up".
    const double upx = vy, upy = -vx;
    c.Text(o.X + upx * th, o.Y + upy * th, deg, font, r.PenColor, s, nullptr, c.Alpha);
}

void TRSVPainter::DrawPolyline(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    if (r.PolyPoints.empty()) return;
    const double spanX = double(r.PolyMaxX) - r.PolyMinX, spanY = double(r.PolyMaxY) - r.PolyMinY;
    // Vertices are stored in their own range and stretched to the object's rectangle. With a range
    // of 0 to 100, X1 = 10 and X2 = 210, sx is 2 and a vertex at 50 lands on 110. X1 and X2 are
    // not sorted, so swapped corners mirror the shape.
    const double sx = spanX != 0 ? (double(r.X2) - r.X1) / spanX : 1;
    const double sy = spanY != 0 ? (double(r.Y2) - r.Y1) / spanY : 1;
    std::vector<TRSDPoint> pts;
    pts.reserve(r.PolyPoints.size());
    // DrawGrips reads these points for vertex editing. They are emptied on every run but filled
    // while drawing alone, so measuring beforehand does not enter the vertices twice.
    if (c.Pass->ToView) r.PolyScreenPoints.clear();
    for (const TRSVIntPoint& v : r.PolyPoints) {
        const int64_t x = r.X1 + int64_t(RSRoundSat<int64_t>((double(v.X) - r.PolyMinX) * sx));
        const int64_t y = r.Y1 + int64_t(RSRoundSat<int64_t>((double(v.Y) - r.PolyMinY) * sy));
        const int32_t mx = c.Map.X(x), my = c.Map.Y(y);
        pts.push_back({double(mx), double(my)});
        if (c.Pass->ToView && c.Drawing()) r.PolyScreenPoints.push_back({mx, my});
    }
    if (r.PolyClosed)
        c.Polygon(pts, true);
    else {
        // An open polyline is never filled, whatever brush the record has.
        c.SetBrush(r.BrushColor, bsClear);
        c.Polygon(pts, false);
    }
}

void TRSVPainter::DrawAngle(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    c.SetPen(r.PenColor, psSolid, c.W);
    c.SetBrush(r.BrushColor, bsClear);
    std::vector<TRSDPoint> pts;
    bool all = true;
    for (const TRSVIntPoint& p : r.AnglePoints) {
        // While the angle is still being placed, the points set so far are joined by lines; arc
        // and value wait until all are there.
        if (p.X == RSVUnsetPoint || p.Y == RSVUnsetPoint) {
            all = false;
            continue;
        }
        pts.push_back({double(c.Map.X(p.X)), double(c.Map.Y(p.Y))});
    }
    if (pts.size() >= 2) c.Polygon(pts, false);
    if (!all) return;
    bool reflex = false;
    const double value = FView.AngleValue(c.H, &reflex);
    if (std::isnan(value)) return;
    // The arc between the arms at a quarter of the shorter arm.
    const TRSDPoint va = pts[1];
    const double la = std::hypot(pts[0].X - va.X, pts[0].Y - va.Y), lb = std::hypot(pts[2].X - va.X, pts[2].Y - va.Y);
    // With an arm of length 0 the radius is 0 and the arc is skipped, but the text still appears.
    const double rad = std::min(la, lb) / 4;
    const double m1 = AngleDeg(pts[0].X - va.X, pts[0].Y - va.Y);
    if (rad > 0) {
        QPainterPath arc;
        const QRectF box(va.X - rad, va.Y - rad, 2 * rad, 2 * rad);
        arc.arcMoveTo(box, m1);
        // Positive sweeps run counter-clockwise from the first arm; the reflex flag reverses the
        // direction.
        arc.arcTo(box, m1, reflex ? -value : value);
        c.Path(arc, false, true);
    }
    const std::string txt = FView.AngleText(c.H);
    const TRSLogFontW lf = r.Font ? *r.Font : FView.ObjFont(RSVTemplate);
    const QFont font =
        SizedFont(lf, std::max(3, RSTruncSat(std::abs(double(lf.Height)) * c.Map.ZY)), r.TextQuality, c.AA);
    const QFontMetricsF fm(font);
    const QString s = QS(txt);
    // At the vertex, pushed into the angle along its bisector.
    const double mid = (m1 + (reflex ? -value : value) / 2) * Pi / 180;
    // Past the arc by 4 pixels and half the text height, so the text does not lie on the arc.
    const double dist = rad + 4 + fm.height() / 2;
    const double cx = va.X + std::cos(mid) * dist, cy = va.Y - std::sin(mid) * dist;
    c.Text(cx - fm.horizontalAdvance(s) / 2, cy - fm.height() / 2, 0, font, r.PenColor, s, nullptr, c.Alpha);
}

void TRSVPainter::DrawExtended(TCtx& c)
{
    TRSVObjectRecord& r = *c.R;
    c.WidenRect(c.Rect);
    if (!c.Drawing() || !r.Extension) return;
    const TRSRect local = c.Local(c.Rect);
    if (!c.Work) {
        // The extension gets some room around its rectangle, so that outlines reaching slightly
        // over it are not cut off in the copy.
        const int32_t m = c.W + 2;
        const TRSRect part{local.Left - m, local.Top - m, local.Right + m, local.Bottom + m};
        OnRGB24Part(*c.Target, part, [&](TRSBitmap& dest, int32_t ox, int32_t oy) {
            const TRSRect at{local.Left - ox, local.Top - oy, local.Right - ox, local.Bottom - oy};
            r.Extension->Draw(dest, at, c.Map.ZX, c.Map.ZY, false);
        });
        return;
    }
    // Through the work picture: the colours, then the coverage in grey.
    const int32_t w = c.Image->width(), h = c.Image->height();
    TRSBitmap colour(w, h, rs24RGB), alpha(w, h, rs24RGB);
    if (colour.IsEmpty() || alpha.IsEmpty()) return;
    // Both pictures start black, so pixels the extension leaves alone have coverage 0.
    for (int32_t y = 0; y < h; ++y) {
        std::fill_n(colour.ScanLine(y), size_t(3) * w, uint8_t(0));
        std::fill_n(alpha.ScanLine(y), size_t(3) * w, uint8_t(0));
    }
    // Drawn twice at the same place; the last argument asks for coverage instead of colours.
    r.Extension->Draw(colour, local, c.Map.ZX, c.Map.ZY, false);
    r.Extension->Draw(alpha, local, c.Map.ZX, c.Map.ZY, true);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = colour.ScanLine(y);
        const uint8_t* a = alpha.ScanLine(y);
        QRgb* d = reinterpret_cast<QRgb*>(c.Image->scanLine(y));
        // The red byte of the grey picture serves as alpha, and pixels with coverage 0 stay
        // transparent.
        for (int32_t x = 0; x < w; ++x)
            if (a[3 * x + 2]) d[x] = qRgba(s[3 * x + 2], s[3 * x + 1], s[3 * x], a[3 * x + 2]);
    }
}

// ---------------------------------------------------------------- alpha path

void TRSVPainter::Shadow(const TRSVObjectRecord& r, QImage& work)
{
    // Works in the object's work picture: takes its alpha as a mask, blurs and shifts that, and
    // puts the shadow colour beneath the drawing. Radius and offsets are limited so that odd
    // record values cannot make it run on.
    const int w = work.width(), h = work.height();
    const int radius = std::clamp(int(std::lround(std::fabs(r.Shadow.Radius))), 0, 1024);
    const int ox = int(std::clamp(std::lround(r.Shadow.OffsetX), -4096L, 4096L));
    const int oy = int(std::clamp(std::lround(r.Shadow.OffsetY), -4096L, 4096L));
    // Two planes, as each blur direction reads one and writes the other. The size is computed in
    // size_t to avoid an overflow in int.
    std::vector<float> a(size_t(w) * h), tmp(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(work.constScanLine(y));
        for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = float(qAlpha(s[x]));
    }
    // Three box blurs of half the radius come close to a gaussian of the radius.
    const int k = std::max(1, radius / 2);
    // A radius of 0 skips the blur and gives a shadow with sharp edges.
    for (int pass = 0; pass < 3 && radius > 0; ++pass) {
        for (int y = 0; y < h; ++y) {
            double sum = 0;
            const float* row = &a[size_t(y) * w];
            float* out = &tmp[size_t(y) * w];
            // A sliding sum over 2k + 1 pixels: the one entering at x + k is added and the one
            // leaving at x - k - 1 taken off, so the cost does not grow with the radius. Starting
            // at -k fills the window before the first output, and pixels outside count as 0.
            for (int x = -k; x < w + k; ++x) {
                if (x + k < w) sum += row[std::min(x + k, w - 1)];
                if (x - k - 1 >= 0) sum -= row[x - k - 1];
                if (x >= 0 && x < w) out[x] = float(sum / (2 * k + 1));
            }
        }
        // The same down the columns, from tmp back into a, where the next pass starts.
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int y = -k; y < h + k; ++y) {
                if (y + k < h) sum += tmp[size_t(y + k) * w + x];
                if (y - k - 1 >= 0) sum -= tmp[size_t(y - k - 1) * w + x];
                if (y >= 0 && y < h) a[size_t(y) * w + x] = float(sum / (2 * k + 1));
            }
        }
    }
    const TColor sc = RSResolveColor(r.Shadow.ShadowColor);
    // Given in percent: 100 keeps the mask's strength, while higher values darken the soft edge,
    // with the result limited to full opacity below.
    const double intensity = std::clamp(r.Shadow.Intensity, 0, 1000) / 100.0;
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The shadow at x comes from the mask at x - ox, so positive offsets move it right and
            // down. The mask is a copy, so overwriting the picture does not disturb later pixels.
            const int sx = x - ox, sy = y - oy;
            double as = sx >= 0 && sy >= 0 && sx < w && sy < h ? a[size_t(sy) * w + sx] * intensity / 255 : 0;
            as = std::min(as, 1.0);
            const double ao = qAlpha(d[x]) / 255.0;
            // The object lies over the shadow: coverages of 0.5 each give 0.5 + 0.5 * 0.5 = 0.75.
            const double out = ao + as * (1 - ao);
            if (out <= 0) continue;
            // Colours are stored without being multiplied by alpha, hence the division by out.
            // With the coverages above, an object value of 200 over a black shadow gives 100 /
            // 0.75 = 133.
            auto mix = [&](int co, int cs) { return int(std::lround((co * ao + cs * as * (1 - ao)) / out)); };
            d[x] = qRgba(mix(qRed(d[x]), RSColorRed(sc)), mix(qGreen(d[x]), RSColorGreen(sc)),
                mix(qBlue(d[x]), RSColorBlue(sc)), int(std::lround(out * 255)));
        }
    }
}

// Blends the work picture into the target at area, applying the object's opacity and blend
// operation. area must lie inside the target and match the work picture in size, since no pixel is
// checked here.
void TRSVPainter::Merge(TCtx& c, QImage& work, const TRSRect& area, TRSBitmap& target)
{
    const TRSVObjectRecord& r = *c.R;
    // Extensions deliver their own coverage, so the record's transparency is not applied to them.
    const int t = RSVEffectiveKind(r) == okExtended ? 255 : std::clamp(r.Transparency, 0, 255);
    // An operation number past the known ones falls back to plain blending.
    const TRSRenderOperation op =
        r.BlendOperation < RSRenderOperationCount ? TRSRenderOperation(r.BlendOperation) : rsopNormal;
    TRSBitmap* alphaPlane = target.ExistingAlphaChannel();
    const int32_t n = TargetBytes(target);
    for (int32_t y = area.Top; y < area.Bottom; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(work.constScanLine(y - area.Top));
        uint8_t* d = target.ScanLine(y);
        uint8_t* ap = alphaPlane ? alphaPlane->ScanLine(y) : nullptr;
        for (int32_t x = area.Left; x < area.Right; ++x) {
            const QRgb px = s[x - area.Left];
            // The 127 rounds the division to nearest. Pixels with a result of 7 or less are
            // skipped and leave colour and alpha of the target unchanged.
            const int a = (qAlpha(px) * t + 127) / 255;
            if (a <= 7) continue;
            const TRGB src{uint8_t(qBlue(px)), uint8_t(qGreen(px)), uint8_t(qRed(px))};
            uint8_t* q = d + n * x;
            const TRGB dst{q[0], q[1], q[2]};
            const TRGB b = op == rsopNormal ? src : RSBlendPixel(op, src, dst, y);
            // A mix weighted by a: target 100, source 200 and a = 128 give (12700 + 25600 + 127) /
            // 255 = 150. The fourth byte of 32-bit rows is not touched.
            q[0] = uint8_t((dst.b * (255 - a) + b.b * a + 127) / 255);
            q[1] = uint8_t((dst.g * (255 - a) + b.g * a + 127) / 255);
            q[2] = uint8_t((dst.r * (255 - a) + b.r * a + 127) / 255);
            // Coverage adds up as in the shadow: an empty pixel takes a, and an opaque one stays
            // 255.
            if (ap) ap[x] = uint8_t(a + (ap[x] * (255 - a) + 127) / 255);
        }
    }
    // The plane may now hold partly covered pixels; while marked full it would be ignored, as
    // PictureImage does.
    if (alphaPlane) alphaPlane->SetFull(false);
}

// ---------------------------------------------------------------- grips and bounds

std::vector<TRSPoint> TRSVPainter::GripPoints(int32_t h)
{
    // The order is fixed: the two defining points first, then the other two corners, then the
    // middles of the left, right, top and bottom sides. An empty list means the object shows no
    // grips.
    std::vector<TRSPoint> out;
    if (!FView.IsObject(h)) return out;
    const TRSVObjectRecord& r = *FView.FHeap[size_t(h)];
    if (!(r.Flags & rsvfSelectable) || (r.Flags & rsvfGripsHidden)) return out;
    const TMap m = MapFor(r, true);
    const TRSVObjectKind k = RSVEffectiveKind(r);
    if (k == okAngle) {
        for (const TRSVIntPoint& p : r.AnglePoints) out.push_back({m.X(p.X), m.Y(p.Y)});
        return out;
    }
    const int32_t x1 = m.X(r.X1), y1 = m.Y(r.Y1), x2 = m.X(r.X2), y2 = m.Y(r.Y2);
    out.push_back({x1, y1});
    out.push_back({x2, y2});
    if (k == okLine || k == okRuler || k == okLineLabel) return out;
    // Added in 64 bits so that the sum of two far coordinates cannot overflow.
    const int32_t mx = int32_t((int64_t(x1) + x2) / 2), my = int32_t((int64_t(y1) + y2) / 2);
    out.insert(out.end(), {{x2, y1}, {x1, y2}, {x1, my}, {x2, my}, {mx, y1}, {mx, y2}});
    return out;
}

void TRSVPainter::DrawGrips(TRSBitmap& target)
{
    if (target.IsEmpty() || (target.PixelFormat() != rs24RGB && target.PixelFormat() != rs32RGB)) return;
    // Vertices are marked when polyline editing is on and the selection is exactly one polyline.
    const bool editPoly = (FView.FMouseInteractVt & RSVtBit(miEditPolyline)) && FView.SelectedCount() == 1 &&
        FView.IsObject(FView.SelectedAt(0)) && FView.ObjKind(FView.SelectedAt(0)) == okPolyline;
    if (FView.FSelection.empty()) return;
    QImage image = RSWrapBitmap(target, nullptr, false);
    if (image.isNull()) return;
    TRSCanvas canvas(image, true, FView.FObjAntialias);
    const TRSRect visible{0, 0, target.Width(), target.Height()};
    const int32_t g = FView.GripSize();
    for (int32_t h : FView.FSelection) {
        if (!FView.IsObject(h)) continue;
        const std::vector<TRSPoint> pts = GripPoints(h);
        if (pts.empty()) continue;
        // Only objects in the visible area.
        int32_t l = pts[0].X, t = pts[0].Y, rr = l, b = t;
        for (const TRSPoint& p : pts)
            l = std::min(l, p.X), t = std::min(t, p.Y), rr = std::max(rr, p.X), b = std::max(b, p.Y);
        if (rr + g < visible.Left || l - g >= visible.Right || b + g < visible.Top || t - g >= visible.Bottom) continue;
        std::vector<TRSPoint> all = pts;
        // Appended last, which is how the loop below recognises it. It lies in the middle of the
        // grips' bounds.
        if (FView.FShowCenterGrip) all.push_back({int32_t((int64_t(l) + rr) / 2), int32_t((int64_t(t) + b) / 2)});
        for (size_t i = 0; i < all.size(); ++i) {
            const TRSPoint p = all[i];
            const bool centre = FView.FShowCenterGrip && i + 1 == all.size();
            // The centre grip is a diamond and keeps that form even when a grip image is set.
            if (centre) {
                canvas.Pen().Assign(FView.FGripPen);
                canvas.Pen().SetWidth(1);
                canvas.Pen().SetTransparency(FView.FGripTransparency);
                canvas.Brush().Assign(FView.FGripBrush);
                canvas.Brush().SetTransparency(FView.FGripTransparency);
                canvas.Polygon(std::vector<TRSPoint>{{p.X, p.Y - g}, {p.X + g, p.Y}, {p.X, p.Y + g}, {p.X - g, p.Y}});
                continue;
            }
            if (!FView.FGripImage.isNull()) {
                QPainter& qp = *canvas.Painter();
                qp.save();
                qp.setTransform(QTransform());
                qp.drawImage(
                    QPoint(p.X - FView.FGripImage.width() / 2, p.Y - FView.FGripImage.height() / 2), FView.FGripImage);
                qp.restore();
                continue;
            }
            canvas.Pen().Assign(FView.FGripPen);
            canvas.Pen().SetTransparency(FView.FGripTransparency);
            canvas.Brush().Assign(FView.FGripBrush);
            canvas.Brush().SetTransparency(FView.FGripTransparency);
            // Symmetric about the point: g = 3 gives a square of 7 pixels.
            const TRSRect q{p.X - g, p.Y - g, p.X + g + 1, p.Y + g + 1};
            if (FView.FGripShape == 0)
                canvas.Rectangle(q);
            else
                canvas.Ellipse(q);
        }
    }
    if (editPoly) {
        const TRSVObjectRecord& r = *FView.FHeap[size_t(FView.SelectedAt(0))];
        canvas.Pen().SetColor(clBlack);
        canvas.Pen().SetStyle(psSolid);
        canvas.Pen().SetWidth(1);
        canvas.Pen().SetTransparency(255);
        canvas.Brush().SetColor(RSRGBToColor(255, 0, 0));
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetTransparency(255);
        // These positions come from the latest drawing of the polyline to the view, so the objects
        // have to be drawn before the grips. Each mark is 7 pixels wide.
        for (const TRSVIntPoint& p : r.PolyScreenPoints) canvas.Ellipse(TRSRect{p.X - 3, p.Y - 3, p.X + 4, p.Y + 4});
    }
}

// Gives the object's bounds in its own coordinates with inclusive right and bottom edges. The
// handle must name an existing object, as it is not checked here.
TRSRect TRSVPainter::Bounds(int32_t h)
{
    TRSVObjectRecord& r = *FView.FHeap[size_t(h)];
    TPass pass;
    // Besides choosing the unzoomed mapping, this keeps DrawPolyline from clearing the stored
    // screen points.
    pass.ToView = false;
    TCtx c;
    c.H = h;
    c.R = &r;
    c.Pass = &pass;
    c.Map = MapFor(r, false);
    c.Alpha = 255;
    c.W = std::max(0, r.PenWidth);
    const int64_t x1 = std::min(r.X1, r.X2), x2 = std::max(r.X1, r.X2);
    const int64_t y1 = std::min(r.Y1, r.Y2), y2 = std::max(r.Y1, r.Y2);
    c.Rect = TRSRect{c.Map.X(x1), c.Map.Y(y1), c.Map.X(x2 + 1), c.Map.Y(y2 + 1)};
    c.P1 = TRSDPoint{double(r.X1), double(r.Y1)};
    c.P2 = TRSDPoint{double(r.X2), double(r.Y2)};
    const TRSRect savedBounds = r.DrawnBounds;
    Measure(c);
    r.DrawnBounds = savedBounds;
    TRSRect b{int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2)};
    if (RSVEffectiveKind(r) == okAngle) {
        b = TRSRect{r.AnglePoints[0].X, r.AnglePoints[0].Y, r.AnglePoints[0].X, r.AnglePoints[0].Y};
        for (const TRSVIntPoint& p : r.AnglePoints) {
            if (p.X == RSVUnsetPoint || p.Y == RSVUnsetPoint) continue;
            b = TRSRect{std::min(b.Left, p.X), std::min(b.Top, p.Y), std::max(b.Right, p.X), std::max(b.Bottom, p.Y)};
        }
    }
    // Texts, labels and rulers add what they cover.
    if (c.HasTextBounds) {
        const TRSRect& q = c.TextBounds;
        b.Left = std::min(b.Left, q.Left), b.Top = std::min(b.Top, q.Top);
        b.Right = std::max(b.Right, q.Right - 1), b.Bottom = std::max(b.Bottom, q.Bottom - 1);
    }
    return b;
}
