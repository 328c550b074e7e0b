/*
 * Draws shapes, text and gradients with QPainter from a pen, a brush and a font, onto a caller's
 * painter, a QImage, raw pixel rows or a TRSBitmap. Each constructor prepares its target and saves
 * the painter's state before Init settles engine mode and antialiasing; the destructor restores
 * that state and, for a bitmap drawn through a copy, writes the pixels back. Shape methods build a
 * path and pass it to DrawPath, which sets transform and raster operation and then fills and
 * strokes. Text takes its own transform from ApplyText. The target has to outlive the canvas, and
 * a copied bitmap shows the drawing only once the canvas is destroyed.
 */
#include "layers/rscanvas.h"
#include "core/base/rstext.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QString>

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/base/rssettings.h"
#include "layers/rsguisettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Guards LiveCanvases, which counts only the canvases that run in engine mode.
std::mutex LiveMutex;
int LiveCanvases = 0;

QString QS(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Callers may pass corners in any order; the drawing code relies on Left <= Right and Top <=
// Bottom.
TRSRect Normalized(const TRSRect& r)
{
    return TRSRect{
        std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right), std::max(r.Top, r.Bottom)};
}

// Translates a pen mode into Qt's raster operation. For pmNop it sets skip, and the caller must
// then draw nothing and ignore the returned mode; pmCopy and unknown modes paint normally.
QPainter::CompositionMode RasterOp(TPenMode m, bool& skip)
{
    skip = false;
    switch (m) {
    case pmBlack:
        return QPainter::RasterOp_ClearDestination;
    case pmWhite:
        return QPainter::RasterOp_SetDestination;
    case pmNop:
        skip = true;
        return QPainter::CompositionMode_SourceOver;
    case pmNot:
        return QPainter::RasterOp_NotDestination;
    case pmNotCopy:
        return QPainter::RasterOp_NotSource;
    case pmMergePenNot:
        return QPainter::RasterOp_SourceOrNotDestination;
    case pmMaskPenNot:
        return QPainter::RasterOp_SourceAndNotDestination;
    case pmMergeNotPen:
        return QPainter::RasterOp_NotSourceOrDestination;
    case pmMaskNotPen:
        return QPainter::RasterOp_NotSourceAndDestination;
    case pmMerge:
        return QPainter::RasterOp_SourceOrDestination;
    case pmNotMerge:
        // NOT (pen OR destination), written the way Qt names it: both inverted, then combined with
        // AND.
        return QPainter::RasterOp_NotSourceAndNotDestination;
    case pmMask:
        return QPainter::RasterOp_SourceAndDestination;
    case pmNotMask:
        // NOT (pen AND destination) equals the OR of both inverted. Pen bits 1100 over 1010 give
        // 0111 either way.
        return QPainter::RasterOp_NotSourceOrNotDestination;
    case pmXor:
        return QPainter::RasterOp_SourceXorDestination;
    case pmNotXor:
        // Inverting one operand of an XOR inverts the result, so this is NOT (pen XOR
        // destination).
        return QPainter::RasterOp_NotSourceXorDestination;
    case pmCopy:
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

} // namespace

TColor RSResolveColor(TColor c)
{
    // These two are markers and not colours. Masking them below would turn them into ordinary
    // colours, so they pass through and callers have to test for them.
    if (c == clNone || c == clDefault) return c;
    if (RSIsSystemColor(c)) return RSColorToRGB(c);
    return TColor(uint32_t(c) & 0xFFFFFF);
}

// Gives 0xAARRGGBB, so red with alpha 128 is 0x80FF0000. clNone is fully transparent whatever
// alpha says, and clDefault counts as black.
uint32_t RSColorToARGB(TColor c, uint8_t alpha)
{
    if (c == clNone) return 0x00FFFFFFu;
    const TColor r = RSResolveColor(c);
    if (r == clDefault) return uint32_t(alpha) << 24;
    return (uint32_t(alpha) << 24) | (uint32_t(RSColorRed(r)) << 16) | (uint32_t(RSColorGreen(r)) << 8) |
        uint32_t(RSColorBlue(r));
}

bool RSCanvasEngineAllowed()
{
    return RSGlobalSettings().UseGDIPlus();
}

QColor RSQColor(TColor c, uint8_t alpha)
{
    return QColor::fromRgba(QRgb(RSColorToARGB(c, alpha)));
}

QFont RSQFont(const TRSFont& f, bool antialias)
{
    QFont font(QS(f.Name));
    int64_t h = f.Height;
    // A height of 0 becomes 1. The 64-bit type keeps the negation of the lowest 32-bit value from
    // overflowing.
    h = std::clamp<int64_t>(h < 0 ? -h : h, 1, 10000);
    if (f.Height > 0) {
        // A positive height is the cell height: ascent plus descent.
        QFont probe(font);
        // Measures the family at 100 pixels and scales from there. If ascent plus descent come to
        // 125 at that size, a cell height of 20 needs a pixel size of 20 * 100 / 125 = 16.
        // Negative heights skip this and are used directly as the pixel size.
        probe.setPixelSize(100);
        QFontMetricsF m(probe);
        const double cell = m.ascent() + m.descent();
        if (cell > 0) h = std::max<int64_t>(1, int64_t(std::nearbyint(double(h) * 100.0 / cell)));
    }
    font.setPixelSize(int(h));
    font.setBold(f.Style & fsBold);
    font.setItalic(f.Style & fsItalic);
    font.setUnderline(f.Style & fsUnderline);
    font.setStrikeOut(f.Style & fsStrikeOut);
    if (!antialias) font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Gives the points at which the first and the second colour are reached. The centred directions
// run only from the middle to an edge or corner and count on the brush's reflecting spread for the
// other half: for x = 0 and w = 100, gpgHorzCenter runs from 50 to 100, and the reflection brings
// the second colour back at 0.
void RSGradientPoints(TRSGDIPlusGradient d, double x, double y, double w, double h, QPointF& s, QPointF& e)
{
    const double r = x + w, b = y + h, cx = x + w / 2, cy = y + h / 2;
    switch (d) {
    case gpgHorizontal:
    case gpgLeft:
        s = {x, cy}, e = {r, cy};
        break;
    case gpgRight:
        s = {r, cy}, e = {x, cy};
        break;
    case gpgVertical:
    case gpgTop:
        s = {cx, y}, e = {cx, b};
        break;
    case gpgBottom:
        s = {cx, b}, e = {cx, y};
        break;
    case gpgDiagonal:
    case gpgTopLeft:
        s = {x, y}, e = {r, b};
        break;
    case gpgDiagonal2:
    case gpgTopRight:
        s = {r, y}, e = {x, b};
        break;
    case gpgBottomLeft:
        s = {x, b}, e = {r, y};
        break;
    case gpgBottomRight:
        s = {r, b}, e = {x, y};
        break;
    case gpgHorzCenter:
        s = {cx, cy}, e = {r, cy};
        break;
    case gpgVertCenter:
        s = {cx, cy}, e = {cx, b};
        break;
    case gpgDiagCenter:
        s = {cx, cy}, e = {r, b};
        break;
    case gpgDiagCenter2:
        s = {cx, cy}, e = {x, b};
        break;
    case gpgNone:
    default:
        s = {}, e = {};
        break;
    }
    // A degenerate rectangle still gives two distinct points, so that a set
    // gradient never turns into a plain brush by accident.
    if (d != gpgNone && s == e) e = s + QPointF(1, 0);
}

// ---------------------------------------------------------------- TRSPen

void TRSPen::Changed()
{
    if (OnChange) OnChange(this);
}

// Defines a setter that reports a change only when the value really differs, so setting the same
// value again does not call OnChange.
#define RS_SETTER(Class, Name, Type, Field)                                                                            \
    void Class::Set##Name(Type v)                                                                                      \
    {                                                                                                                  \
        if (Field == v) return;                                                                                        \
        Field = v;                                                                                                     \
        Changed();                                                                                                     \
    }

RS_SETTER(TRSPen, Color, TColor, FColor)
RS_SETTER(TRSPen, Transparency, uint8_t, FTransparency)
RS_SETTER(TRSPen, Width, float, FWidth)
RS_SETTER(TRSPen, Style, TPenStyle, FStyle)
RS_SETTER(TRSPen, Mode, TPenMode, FMode)
RS_SETTER(TRSPen, LineJoin, uint8_t, FLineJoin)
RS_SETTER(TRSPen, StartCap, uint8_t, FStartCap)
RS_SETTER(TRSPen, EndCap, uint8_t, FEndCap)

void TRSPen::Assign(const TRSPen& p)
{
    // Copies the drawing properties but not the OnChange handler, and notifies once for all of
    // them, even when nothing differed.
    FColor = p.FColor, FTransparency = p.FTransparency, FWidth = p.FWidth, FStyle = p.FStyle;
    FMode = p.FMode, FLineJoin = p.FLineJoin, FStartCap = p.FStartCap, FEndCap = p.FEndCap;
    Changed();
}

bool TRSPen::IsClear() const
{
    return FStyle == psClear || FColor == clNone || FTransparency == 0 || FMode == pmNop;
}

QPen TRSPen::QtPen() const
{
    // StrokeWithPen also tests IsClear before it gets here; this covers other callers of QtPen.
    if (IsClear()) return QPen(Qt::NoPen);
    QPen pen(RSQColor(FColor, FTransparency));
    // Qt ignores widths from 2^15 on and would keep a one-pixel pen.
    pen.setWidthF(FWidth > 0 ? std::min(double(FWidth), 32767.0) : 1.0);
    // Qt measures dash patterns in pen widths: psDash with a width of 2 gives dashes and gaps of
    // 10 pixels. Setting a pattern also changes the pen's style from SolidLine, which keeps dashed
    // pens out of the one-pixel shortcut in StrokeWithPen.
    switch (FStyle) {
    case psDash:
        pen.setDashPattern({5, 5});
        break;
    case psDot:
        pen.setDashPattern({1, 1});
        break;
    case psDashDot:
        pen.setDashPattern({3, 1, 1, 1});
        break;
    case psDashDotDot:
        pen.setDashPattern({3, 1, 1, 1, 1, 1});
        break;
    default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    switch (FLineJoin) {
    case rsljBevel:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    case rsljRound:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    default:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    }
    // Qt has one cap for both ends: the start cap here, and the stroking adds
    // the end cap (and triangles) as shapes when they differ; anchor caps are
    // drawn by the callers as shapes of their own.
    switch (FStartCap) {
    case rslcSquare:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case rslcRound:
    // Qt has no triangle cap. On an open path StrokeWithPen swaps this for a flat cap and adds the
    // triangle itself; on a closed path the round cap shows only at the ends of dashes.
    case rslcTriangle:
        pen.setCapStyle(Qt::RoundCap);
        break;
    default:
        pen.setCapStyle(Qt::FlatCap);
        break;
    }
    return pen;
}

// ---------------------------------------------------------------- TRSBrush

void TRSBrush::Changed()
{
    if (OnChange) OnChange(this);
}

RS_SETTER(TRSBrush, Color, TColor, FColor)
RS_SETTER(TRSBrush, Transparency, uint8_t, FTransparency)
RS_SETTER(TRSBrush, Style, TBrushStyle, FStyle)
RS_SETTER(TRSBrush, Color2, TColor, FColor2)
RS_SETTER(TRSBrush, Transparency2, uint8_t, FTransparency2)

void TRSBrush::SetGradientPoints(QPointF start, QPointF end)
{
    if (start == FStart && end == FEnd) return;
    FStart = start;
    FEnd = end;
    Changed();
}

// The points are fixed in canvas coordinates here. A shape drawn elsewhere with the same brush
// shows another part of the gradient, so set it again for each new rectangle.
void TRSBrush::SetGradient(TRSGDIPlusGradient d, const TRSRect& rect)
{
    const TRSRect r = Normalized(rect);
    QPointF s, e;
    RSGradientPoints(d, r.Left, r.Top, r.Width(), r.Height(), s, e);
    SetGradientPoints(s, e);
}

void TRSBrush::SetGradient(TRSGDIPlusGradient d, int32_t width, int32_t height)
{
    SetGradient(d, TRSRect{0, 0, width, height});
}

void TRSBrush::Assign(const TRSBrush& b)
{
    FColor = b.FColor, FTransparency = b.FTransparency, FStyle = b.FStyle;
    FColor2 = b.FColor2, FTransparency2 = b.FTransparency2, FStart = b.FStart, FEnd = b.FEnd;
    Changed();
}

bool TRSBrush::IsClear() const
{
    // Tested first because a gradient paints whatever the style says, even bsClear.
    if (HasGradient()) return false;
    if (FStyle == bsClear) return true;
    const bool first = FColor == clNone || FTransparency == 0;
    // A hatch also paints Color2 between its lines, so it is invisible only when both colours are.
    if (IsHatch()) return first && (FColor2 == clNone || FTransparency2 == 0);
    return first;
}

QBrush TRSBrush::QtBrush() const
{
    if (HasGradient()) {
        QLinearGradient g(FStart, FEnd);
        g.setColorAt(0, RSQColor(FColor, FTransparency));
        g.setColorAt(1, RSQColor(FColor2, FTransparency2));
        // Beyond its end points the gradient runs back instead of stopping; the centred directions
        // of RSGradientPoints depend on this.
        g.setSpread(QGradient::ReflectSpread);
        return QBrush(g);
    }
    if (FStyle == bsClear) return QBrush(Qt::NoBrush);
    // Indexed by the distance from bsHorizontal, so the order must match the hatch styles of
    // TBrushStyle.
    static const Qt::BrushStyle hatch[6] = {
        Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern, Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    // Carries only the lines. FillWithBrush paints the colour between them in a pass of its own.
    if (IsHatch()) return QBrush(RSQColor(FColor, FTransparency), hatch[FStyle - bsHorizontal]);
    return QBrush(RSQColor(FColor, FTransparency));
}

// ---------------------------------------------------------------- TRSCanvas

TRSCanvas::TRSCanvas(QPainter& painter, bool useGDIPlus, bool antialias)
{
    FPainter = &painter;
    // Paired with the restore in the destructor, so the caller gets the painter back as it was.
    FPainter->save();
    // The caller's transform becomes the base, so canvas coordinates are relative to it and
    // ResetTransform returns to it.
    FBase = FPainter->transform();
    Init(useGDIPlus, antialias);
}

TRSCanvas::TRSCanvas(QImage& image, bool useGDIPlus, bool antialias)
{
    // Palette and one-bit images are refused before a painter is opened on them.
    if (image.isNull() || image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
        image.format() == QImage::Format_MonoLSB)
        throw ERSException("Cannot create TRSCanvas. Ensure GDI+ is installed on system.");
    FOwnPainter = std::make_unique<QPainter>(&image);
    FPainter = FOwnPainter.get();
    if (!FPainter->isActive()) throw ERSException("Cannot create TRSCanvas. Ensure GDI+ is installed on system.");
    FPainter->save();
    Init(useGDIPlus, antialias);
}

TRSCanvas::TRSCanvas(const TRSCanvasSurface& s, bool useGDIPlus, bool antialias)
{
    InitSurface(s);
    Init(useGDIPlus, antialias);
}

TRSCanvas::TRSCanvas(TRSBitmap& bitmap, bool useGDIPlus, bool antialias)
{
    const TRSPixelFormat f = bitmap.PixelFormat();
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0 || f == rsNull) throw ERSException("Bitmap is not valid");
    uint8_t* first = nullptr;
    int64_t stride = 0;
    // Drawing straight into the bitmap needs a format that InitSurface accepts and rows at one
    // constant distance. The second row is compared with the reported stride as a check; a bitmap
    // of height 1 has no second row to ask for.
    const bool direct = (f == rs24RGB || f == rs32RGB || f == rs8g) && bitmap.ContiguousRows(&first, &stride) &&
        (h == 1 || bitmap.ScanLine(1) - bitmap.ScanLine(0) == stride);
    if (direct) {
        TRSCanvasSurface s;
        s.FirstRow = first;
        s.Stride = ptrdiff_t(stride);
        s.Width = w, s.Height = h, s.Format = f;
        InitSurface(s);
    } else {
        // Other formats and storages: a 32-bit copy, written back at the end.
        FOwnImage = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
        std::vector<TRGB> row(static_cast<size_t>(w));
        for (int32_t y = 0; y < h; ++y) {
            RSRowToRGB(bitmap, bitmap.ScanLine(y), 0, w, row.data());
            QRgb* d = reinterpret_cast<QRgb*>(FOwnImage->scanLine(y));
            for (int32_t x = 0; x < w; ++x) d[x] = qRgb(row[size_t(x)].r, row[size_t(x)].g, row[size_t(x)].b);
        }
        FOwnPainter = std::make_unique<QPainter>(FOwnImage.get());
        FPainter = FOwnPainter.get();
        FPainter->save();
        // Only the pointer is kept, and the destructor converts the copy back through it. Until
        // then the bitmap keeps its old pixels.
        FWriteBack = &bitmap;
    }
    Init(useGDIPlus, antialias);
}

void TRSCanvas::InitSurface(const TRSCanvasSurface& s)
{
    QImage::Format fmt;
    switch (s.Format) {
    case rs24RGB:
        // Qt names this format by byte order in memory: blue, green, red.
        fmt = QImage::Format_BGR888;
        break;
    case rs32RGB:
        fmt = QImage::Format_RGB32;
        break;
    case rs8g:
        fmt = QImage::Format_Grayscale8;
        break;
    default:
        throw ERSException("Cannot create TRSCanvas. Ensure GDI+ is installed on system.");
    }
    // Checked before the row address is computed and the memory is wrapped. A stride of 0 would
    // put every row at the same place.
    if (!s.FirstRow || s.Width <= 0 || s.Height <= 0 || s.Stride == 0)
        throw ERSException("Cannot create TRSCanvas. Ensure GDI+ is installed on system.");
    if (s.Stride > 0) {
        // Wraps the caller's memory without copying it, so painting changes those pixels at once
        // and the memory must stay valid as long as the canvas.
        FOwnImage = std::make_unique<QImage>(s.FirstRow, s.Width, s.Height, s.Stride, fmt);
    } else {
        // Bottom-up rows: the image starts at the lowest address, the last row,
        // and the base transform turns the canvas upside down onto it.
        uint8_t* lowest = s.FirstRow + ptrdiff_t(s.Height - 1) * s.Stride;
        FOwnImage = std::make_unique<QImage>(lowest, s.Width, s.Height, -s.Stride, fmt);
        // Maps y to Height - y. With 10 rows, the centre of canvas row 0 is at 0.5 and lands on
        // 9.5, in the image's row 9, which is the surface's FirstRow.
        FBase = QTransform(1, 0, 0, -1, 0, s.Height);
    }
    FOwnPainter = std::make_unique<QPainter>(FOwnImage.get());
    FPainter = FOwnPainter.get();
    if (!FPainter->isActive()) throw ERSException("Cannot create TRSCanvas. Ensure GDI+ is installed on system.");
    FPainter->save();
}

void TRSCanvas::Init(bool useGDIPlus, bool antialias)
{
    // Engine mode needs both the caller's wish and the global setting. Without it there is no
    // antialiasing either, whatever was asked for.
    FUseEngine = useGDIPlus && RSCanvasEngineAllowed();
    FAntialias = FUseEngine && antialias;
    // Stored as the mode plus 1, leaving 0 to mean that none is set: with antialiasing this is
    // mode 4, without it mode 1.
    FSmoothing = FUseEngine ? (antialias ? 4 + 1 : 1 + 1) : 0;
    FTextAntialias = true;
    FTextHint = FUseEngine && antialias ? 4 : 0;
    if (FUseEngine) {
        std::lock_guard<std::mutex> lock(LiveMutex);
        ++LiveCanvases;
        // Remembers that this canvas was counted, so the destructor subtracts it even if the
        // global setting has changed since. Each constructor calls Init as its last step, so one
        // that throws earlier leaves the count untouched.
        FCounted = true;
    }
}

TRSCanvas::~TRSCanvas()
{
    // Runs first, while the painter is still usable, so a handler can still draw.
    if (OnDestroy) OnDestroy(this);
    // A painter that belongs to the caller may have been ended already; restoring its state is
    // then skipped.
    if (FPainter && FPainter->isActive()) FPainter->restore();
    // Painting has to end before the image is read below, and before the image itself goes away.
    FOwnPainter.reset();
    if (FWriteBack && FOwnImage) {
        const int32_t w = FWriteBack->Width(), h = FWriteBack->Height();
        std::vector<TRGB> row(static_cast<size_t>(w));
        for (int32_t y = 0; y < h && y < FOwnImage->height(); ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(FOwnImage->constScanLine(y));
            for (int32_t x = 0; x < w; ++x)
                row[size_t(x)] = TRGB{uint8_t(qBlue(src[x])), uint8_t(qGreen(src[x])), uint8_t(qRed(src[x]))};
            // Converts back into the bitmap's own format row by row, so what was drawn is limited
            // to the colours that format can hold.
            RSRGBToRow(*FWriteBack, row.data(), FWriteBack->ScanLine(y), 0, w);
        }
    }
    if (FCounted) {
        std::lock_guard<std::mutex> lock(LiveMutex);
        --LiveCanvases;
    }
}

int TRSCanvas::LiveCount()
{
    std::lock_guard<std::mutex> lock(LiveMutex);
    return LiveCanvases;
}

void TRSCanvas::SetSmoothingMode(uint8_t mode)
{
    // Kept as mode + 1, with 0 for unset; a mode of 255 wraps round to that unset state.
    FSmoothing = uint8_t(mode + 1);
    // Modes 2 and 4 are the antialiased ones. Outside engine mode FAntialias stays false, as Init
    // left it.
    if (FUseEngine) FAntialias = mode == 2 || mode == 4;
}

void TRSCanvas::SetInterpolationMode(uint8_t mode)
{
    FInterpolation = uint8_t(mode + 1);
}

void TRSCanvas::SetTextRenderingHint(uint8_t hint)
{
    FTextHint = hint;
    // Hints 1 and 2 ask for text without antialiasing; any other value turns it on.
    FTextAntialias = !(hint == 1 || hint == 2);
}

void TRSCanvas::SetCompositingMode(uint8_t mode)
{
    // Goes straight to the painter and stays in force, because DrawPath puts back the mode it
    // found. Mode 1 replaces pixels, alpha included, where the others blend.
    FPainter->setCompositionMode(mode == 1 ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
}

void TRSCanvas::SetCompositingQuality(uint8_t) { }

// Builds the whole transform anew for each shape, so changes to FWorld take effect with the next
// drawing. The half pixel is added after the world transform, so a rotation does not turn the
// offset as well.
void TRSCanvas::ApplyGeometry()
{
    // Pixel centres sit on integer canvas coordinates; Qt's sit at +0.5.
    FPainter->setTransform(FWorld * QTransform::fromTranslate(0.5, 0.5) * FBase);
    FPainter->setRenderHint(QPainter::Antialiasing, FAntialias);
    // Interpolation modes 5 (nearest neighbour) and below 3 are the fast ones.
    FPainter->setRenderHint(QPainter::SmoothPixmapTransform, FInterpolation == 0 || FInterpolation - 1 >= 3);
}

// Unlike shapes, text gets no half-pixel shift. With withRotation false only the summed
// translations apply, so TextOut and TextRect stay upright on a rotated canvas.
void TRSCanvas::ApplyText(bool withRotation)
{
    const QTransform world = withRotation ? FWorld : QTransform::fromTranslate(FTransX, FTransY);
    FPainter->setTransform(world * FBase);
    FPainter->setRenderHint(QPainter::TextAntialiasing, FTextAntialias);
    FPainter->setRenderHint(QPainter::Antialiasing, FAntialias);
}

QFont TRSCanvas::QtFont() const
{
    return RSQFont(FFont, FTextAntialias);
}

void TRSCanvas::FillWithBrush(const QPainterPath& path)
{
    if (FBrush.IsClear()) return;
    // Two passes for a hatch: first Color2 as the ground, then the lines in Color over it. Either
    // is left out when its colour is invisible, and a gradient takes precedence over the hatch.
    if (FBrush.IsHatch() && !FBrush.HasGradient()) {
        if (FBrush.Color2() != clNone && FBrush.Transparency2() > 0)
            FPainter->fillPath(path, RSQColor(FBrush.Color2(), FBrush.Transparency2()));
        if (FBrush.Color() != clNone && FBrush.Transparency() > 0) FPainter->fillPath(path, FBrush.QtBrush());
        return;
    }
    FPainter->fillPath(path, FBrush.QtBrush());
}

void TRSCanvas::StrokeWithPen(const QPainterPath& path)
{
    if (FPen.IsClear()) return;
    QPen pen = FPen.QtPen();
    // Without antialiasing a pen of one pixel is drawn as a one-pixel line
    // from end point to end point, as the platform's plain lines are.
    if (!FAntialias && pen.widthF() <= 1.0 && pen.style() == Qt::SolidLine) {
        // Width 0 makes a cosmetic pen in Qt, which stays one pixel wide under any transform.
        pen.setWidth(0);
        FPainter->strokePath(path, pen);
        return;
    }
    // The outline as a filled shape: Qt's own stroking leaves the corners of
    // closed paths a quarter uncovered with antialiasing.
    const uint8_t startCap = FPen.StartCap(), endCap = FPen.EndCap();
    // Qt's single cap will do only when both ends agree and the shape is one it has.
    const bool ownCaps = startCap != endCap || startCap == rslcTriangle;
    // A path that ends where it began has no free ends, so it gets no caps.
    const bool open = path.elementCount() >= 2 && path.pointAtPercent(0) != path.pointAtPercent(1);
    // Flat, so that the stroker adds nothing beyond the ends where AddCap will put its shapes.
    if (ownCaps && open) pen.setCapStyle(Qt::FlatCap);
    QPainterPathStroker stroker(pen);
    QPainterPath outline = stroker.createStroke(path);
    // Parts of the outline can overlap where the path bends or crosses itself. Winding fill keeps
    // them solid, where odd-even filling would leave holes.
    outline.setFillRule(Qt::WindingFill);
    FPainter->fillPath(outline, pen.brush());
    if (ownCaps && open) {
        // Qt has one cap for both ends: each end gets its own cap shape
        QPainterPath caps;
        caps.setFillRule(Qt::WindingFill);
        AddCap(caps, path, true, startCap, pen.widthF() / 2);
        AddCap(caps, path, false, endCap, pen.widthF() / 2);
        if (!caps.isEmpty()) FPainter->fillPath(caps, pen.brush());
    }
}

// The cap of one end of an open path (h half the pen width): square, round
// and triangle caps reach h beyond the end; flat and anchor caps add nothing
// (the callers draw anchors as shapes of their own).
void TRSCanvas::AddCap(QPainterPath& outline, const QPainterPath& path, bool start, uint8_t cap, double h)
{
    if (h <= 0 || (cap != rslcSquare && cap != rslcRound && cap != rslcTriangle)) return;
    const QPointF end = path.pointAtPercent(start ? 0 : 1);
    // the direction in which the path leaves through this end
    const double angle = path.angleAtPercent(start ? 0 : 1) * 3.14159265358979323846 / 180;
    // Qt's angles run counter-clockwise with y upwards, hence the minus for screen coordinates.
    QPointF d(std::cos(angle), -std::sin(angle));
    // At the start the path runs inwards, so the direction is reversed to point away from the
    // line.
    if (start) d = -d;
    const QPointF n(-d.y(), d.x());
    QPainterPath shape;
    if (cap == rslcRound) {
        // A full circle; its inner half lies over the line and only the outer half extends it.
        shape.addEllipse(end, h, h);
    } else if (cap == rslcSquare) {
        // For a line from (0,0) to the right and h = 3, the start cap has the corners (0,-3),
        // (-3,-3), (-3,3) and (0,3). The triangle below keeps the first and last of these and has
        // its tip at (-3,0).
        shape.addPolygon(QPolygonF({end + n * h, end + n * h + d * h, end - n * h + d * h, end - n * h}));
    } else {
        shape.addPolygon(QPolygonF({end + n * h, end + d * h, end - n * h}));
    }
    shape.closeSubpath();
    outline.addPath(shape);
}

// All shapes end here. The fill is drawn before the outline, so that the outline lies on top.
void TRSCanvas::DrawPath(const QPainterPath& path, bool fill, bool outline)
{
    ApplyGeometry();
    bool skip = false;
    const QPainter::CompositionMode saved = FPainter->compositionMode();
    // The pen's mode governs fills as well as outlines, but only without antialiasing; an
    // antialiased canvas ignores it.
    if (!FAntialias && FPen.Mode() != pmCopy) {
        const QPainter::CompositionMode op = RasterOp(FPen.Mode(), skip);
        // pmNop suppresses the fill too. The painter's mode has not been touched yet, so nothing
        // needs restoring.
        if (skip) return;
        FPainter->setCompositionMode(op);
    }
    if (fill) FillWithBrush(path);
    if (outline) StrokeWithPen(path);
    FPainter->setCompositionMode(saved);
}

void TRSCanvas::MoveTo(int32_t x, int32_t y)
{
    FPenPos = {x, y};
}

void TRSCanvas::LineTo(int32_t x, int32_t y)
{
    QPainterPath p;
    p.moveTo(FPenPos.X, FPenPos.Y);
    p.lineTo(x, y);
    DrawPath(p, false, true);
    // The position moves on even when the pen is clear and no line appeared.
    FPenPos = {x, y};
}

void TRSCanvas::Line(double x1, double y1, double x2, double y2)
{
    // Without antialiasing the ends snap to whole canvas coordinates, which are pixel centres.
    if (!FAntialias) {
        x1 = std::nearbyint(x1), y1 = std::nearbyint(y1), x2 = std::nearbyint(x2), y2 = std::nearbyint(y2);
    }
    QPainterPath p;
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
    DrawPath(p, false, true);
}

void TRSCanvas::FillRect(const TRSRect& rect)
{
    const TRSRect r = Normalized(rect);
    if (r.Width() < 2 || r.Height() < 2) return;
    QPainterPath p;
    // The -0.5 cancels the half pixel of ApplyGeometry, so the edges fall between pixels. The last
    // column and row are left out: a rectangle from 10 to 20 fills pixels 10 to 18, and one
    // narrower than 2 has nothing left to fill.
    p.addRect(QRectF(r.Left - 0.5, r.Top - 0.5, r.Width() - 1, r.Height() - 1));
    DrawPath(p, true, false);
}

void TRSCanvas::Rectangle(const TRSRect& rect)
{
    const TRSRect r = Normalized(rect);
    QPainterPath fill;
    if (r.Width() >= 2 && r.Height() >= 2)
        fill.addRect(QRectF(r.Left - 0.5, r.Top - 0.5, r.Width() - 1, r.Height() - 1));
    DrawPath(fill, true, false);
    if (FPen.IsClear()) return;
    // The outline runs along the pixel centres from Left to Right - 1, so a one-pixel pen covers
    // the last column inside the rectangle.
    const double w = std::max(0, r.Width() - 1), h = std::max(0, r.Height() - 1);
    if (FPen.Style() == psSolid || FPen.Style() == psInsideFrame) {
        // A solid outline is the ring between two rectangles: exact corners
        // on both paths, where a stroked path leaves a dent at the first corner.
        const double pw = FPen.Width() > 0 ? double(FPen.Width()) : 1.0, half = pw / 2;
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRect(QRectF(r.Left - half, r.Top - half, w + pw, h + pw));
        // With w = 10 and a pen of 1, the ring lies between -0.5..10.5 and 0.5..9.5, exactly one
        // pixel on each side. When the pen is too thick to leave an inside, the hole is omitted
        // and the ring becomes a solid block.
        if (w > pw && h > pw) ring.addRect(QRectF(r.Left + half, r.Top + half, w - pw, h - pw));
        // The ring is a fill, so the brush takes on the pen's colour for one call and is put back
        // afterwards. These changes and the final Assign go through the brush's own OnChange.
        TRSBrush saved;
        saved.Assign(FBrush);
        FBrush.SetStyle(bsSolid);
        FBrush.ClearGradient();
        FBrush.SetColor(FPen.Color());
        FBrush.SetTransparency(FPen.Transparency());
        DrawPath(ring, true, false);
        FBrush.Assign(saved);
        return;
    }
    QPainterPath outline;
    outline.addRect(QRectF(r.Left, r.Top, w, h));
    DrawPath(outline, false, true);
}

void TRSCanvas::Ellipse(const TRSRect& rect)
{
    const TRSRect r = Normalized(rect);
    double x = r.Left, y = r.Top, w = std::max(0, r.Width() - 1), h = std::max(0, r.Height() - 1);
    const double pw = FPen.Width();
    // A thick pen would reach half its width outside the box, so the ellipse shrinks by that much.
    // For a box 21 wide and a pen of 4, it spans 2 to 18 and the outline 0 to 20.
    if (pw > 1) {
        x += pw / 2, y += pw / 2, w -= pw, h -= pw;
        // When the pen is wider than the box, a one-pixel ellipse centred in it remains, since a
        // negative size would turn the shape inside out.
        if (w < 1) x = r.Left + (r.Width() - 1) / 2.0 - 0.5, w = 1;
        if (h < 1) y = r.Top + (r.Height() - 1) / 2.0 - 0.5, h = 1;
    }
    QPainterPath p;
    p.addEllipse(QRectF(x, y, w, h));
    DrawPath(p, true, true);
}

void TRSCanvas::RoundRect(const TRSRect& rect, int32_t cw, int32_t ch)
{
    const TRSRect r = Normalized(rect);
    const double w = std::max(0, r.Width() - 1), h = std::max(0, r.Height() - 1);
    // cw and ch are whole corner diameters, halved when the path is built. Their sign is ignored,
    // and they are limited to the sides.
    double cx = std::min<double>(std::abs(cw), w), cy = std::min<double>(std::abs(ch), h);
    if (cx == 20) cx = 21;
    if (cy == 20) cy = 21;
    QPainterPath p;
    p.addRoundedRect(QRectF(r.Left, r.Top, w, h), cx / 2, cy / 2, Qt::AbsoluteSize);
    DrawPath(p, true, true);
}

void TRSCanvas::Polygon(const std::vector<TRSPoint>& pts)
{
    std::vector<TRSDPoint> d;
    d.reserve(pts.size());
    for (const TRSPoint& p : pts) d.push_back({double(p.X), double(p.Y)});
    Polygon(d);
}

void TRSCanvas::Polygon(const std::vector<TRSDPoint>& pts)
{
    if (pts.size() < 2) return;
    QPainterPath p;
    // Where a polygon crosses itself, areas covered twice stay empty.
    p.setFillRule(Qt::OddEvenFill);
    p.moveTo(pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i) p.lineTo(pts[i].X, pts[i].Y);
    p.closeSubpath();
    DrawPath(p, true, true);
}

void TRSCanvas::Polyline(const std::vector<TRSPoint>& pts)
{
    std::vector<TRSDPoint> d;
    d.reserve(pts.size());
    for (const TRSPoint& p : pts) d.push_back({double(p.X), double(p.Y)});
    Polyline(d);
}

void TRSCanvas::Polyline(const std::vector<TRSDPoint>& pts)
{
    if (pts.size() < 2) return;
    QPainterPath p;
    p.moveTo(pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i) p.lineTo(pts[i].X, pts[i].Y);
    DrawPath(p, false, true);
}

void TRSCanvas::Curve(const std::vector<TRSPoint>& pts)
{
    const size_t n = pts.size();
    if (n < 2) return;
    // Cardinal spline of tension 0.5 as cubic Bezier segments: the control
    // points lie along the chord of the neighbours, a sixth of its length away.
    constexpr double k = 0.5 / 3.0;
    auto P = [&](ptrdiff_t i) {
        // Beyond either end the end point itself serves as its neighbour, so the first and last
        // segments need no case of their own.
        i = std::clamp<ptrdiff_t>(i, 0, ptrdiff_t(n) - 1);
        return QPointF(pts[size_t(i)].X, pts[size_t(i)].Y);
    };
    QPainterPath p;
    p.moveTo(P(0));
    for (ptrdiff_t i = 0; i + 1 < ptrdiff_t(n); ++i) {
        // For points at x = 0, 6 and 12, the first segment has its control points at 0 + 6/6 = 1
        // and 6 - 12/6 = 4. The curve passes through every given point.
        const QPointF c1 = P(i) + k * (P(i + 1) - P(i - 1));
        const QPointF c2 = P(i + 1) - k * (P(i + 2) - P(i));
        p.cubicTo(c1, c2, P(i + 1));
    }
    DrawPath(p, false, true);
}

void TRSCanvas::Arc(const TRSRect& box, TRSPoint start, TRSPoint end)
{
    const TRSRect r = Normalized(box);
    const double w = std::max(0, r.Width() - 1), h = std::max(0, r.Height() - 1);
    // A box without width or height would make the divisions by rx and ry below fail.
    if (w <= 0 || h <= 0) return;
    const double cx = r.Left + w / 2, cy = r.Top + h / 2, rx = w / 2, ry = h / 2;
    // Angles of the rays through the points, counter-clockwise on screen, in
    // the ellipse's own parameter so that the arc ends on the rays.
    auto angle = [&](TRSPoint p) {
        // Dividing by the radii turns the ellipse into a circle. In a box with rx = 20 and ry =
        // 10, a point 20 right of and 10 above the centre counts as 45 degrees, and the arc at
        // that parameter lies on the ray through the point.
        const double dx = (p.X - cx) / rx, dy = -(p.Y - cy) / ry;
        if (dx == 0 && dy == 0) return 0.0;
        return std::atan2(dy, dx) * 180.0 / M_PI;
    };
    const double a0 = angle(start), a1 = angle(end);
    double sweep = std::fmod(a1 - a0, 360.0);
    // The arc always runs counter-clockwise from start to end: from 90 to 0 degrees it sweeps 270.
    if (sweep < 0) sweep += 360.0;
    if (sweep <= 0.001 || sweep >= 360.0 - 1e-9) sweep = 360.0; // the same ray twice: the whole ellipse
    QPainterPath p;
    const QRectF rf(r.Left, r.Top, w, h);
    p.arcMoveTo(rf, a0);
    p.arcTo(rf, a0, sweep);
    DrawPath(p, false, true);
}

void TRSCanvas::TextOut(int32_t x, int32_t y, const std::string& text)
{
    const QFont font = QtFont();
    const QFontMetricsF fm(font);
    const QString s = QS(text);
    const double w = fm.horizontalAdvance(s);
    ApplyText(false);
    // The style is tested separately because a brush with a gradient is not clear even when its
    // style is bsClear. The background takes the plain brush colour, without hatch or gradient.
    if (!FBrush.IsClear() && FBrush.Style() != bsClear)
        FPainter->fillRect(QRectF(x, y, w, fm.height()), RSQColor(FBrush.Color(), FBrush.Transparency()));
    if (FFont.Color != clNone) {
        FPainter->setFont(font);
        FPainter->setPen(RSQColor(FFont.Color, 255));
        // Qt places text by its baseline, while y is the top of the line, so the ascent is added.
        FPainter->drawText(QPointF(x, y + fm.ascent()), s);
    }
    // Leaves the pen position at the end of the text, so a following TextOut or LineTo can
    // continue from there.
    FPenPos = {x + int32_t(std::nearbyint(w)), y};
}

void TRSCanvas::TextRect(const TRSRect& rect, int32_t x, int32_t y, const std::string& text)
{
    const TRSRect r = Normalized(rect);
    const QFont font = QtFont();
    const QFontMetricsF fm(font);
    ApplyText(false);
    // The restore below removes the clip again. TextRect does not move the pen position.
    FPainter->save();
    // Intersects with a clip that is already set, so text cannot get outside it.
    FPainter->setClipRect(QRectF(r.Left, r.Top, r.Width(), r.Height()), Qt::IntersectClip);
    if (!FBrush.IsClear() && FBrush.Style() != bsClear)
        FPainter->fillRect(
            QRectF(r.Left, r.Top, r.Width(), r.Height()), RSQColor(FBrush.Color(), FBrush.Transparency()));
    if (FFont.Color != clNone) {
        FPainter->setFont(font);
        FPainter->setPen(RSQColor(FFont.Color, 255));
        FPainter->drawText(QPointF(x, y + fm.ascent()), QS(text));
    }
    FPainter->restore();
}

TRSDPoint TRSCanvas::TextExtent(const std::string& text)
{
    const QFontMetricsF fm(QtFont());
    // A lone space is measured as wide as a hyphen.
    const QString s = text == " " ? QStringLiteral("-") : QS(text);
    double w = fm.horizontalAdvance(s), h = fm.height();
    if (FUseEngine) {
        // The border is centred on the glyph edges, so half its width is added on each side: one
        // whole width in each direction.
        const double outline = std::max(0, FTextStyling.BorderWidth());
        w += outline, h += outline;
    }
    return {w, h};
}

TRSPoint TRSCanvas::TextExtentInt(const std::string& text)
{
    const TRSDPoint e = TextExtent(text);
    // Rounds up, but the small allowance keeps a sum such as 12.0000001 at 12 instead of 13.
    return {int32_t(std::ceil(e.X - 1e-6)), int32_t(std::ceil(e.Y - 1e-6))};
}

void TRSCanvas::PaintTextPath(const std::string& text, double x, double y, double angle, double boxW, double boxH)
{
    const QFont font = QtFont();
    const QFontMetricsF fm(font);
    const std::vector<std::string> lines = RSSplitLines(text);
    double textW = 0;
    for (const std::string& l : lines) textW = std::max(textW, fm.horizontalAdvance(QS(l)));
    // Line spacing counts only between lines: three lines with a spacing of 20 and a height of 18
    // are 58 high.
    const double textH = fm.lineSpacing() * double(lines.size() - 1) + fm.height();
    // The box serves only to find the centre of rotation; the text always starts at x, y. A size
    // of 0 or less falls back to the measured text.
    const double cx = x + (boxW > 0 ? boxW : textW) / 2, cy = y + (boxH > 0 ? boxH : textH) / 2;

    QTransform local;
    // Turns about the centre. Qt's positive angles are clockwise on screen, so the sign is changed
    // to make positive angles counter-clockwise.
    if (angle != 0)
        local = QTransform::fromTranslate(-cx, -cy) * QTransform().rotate(-angle) * QTransform::fromTranslate(cx, cy);
    ApplyText(true);
    // The turn comes before the world transform, so the text rotates in place on a canvas that is
    // itself moved or rotated.
    FPainter->setTransform(local * FPainter->transform());

    const TRSCanvasTextStyling& st = FTextStyling;
    // Border and gradient need engine mode. Otherwise the text is drawn directly and the styling
    // has no effect.
    const bool outline = FUseEngine && st.BorderWidth() >= 1 && st.BorderColor() != clNone;
    const bool gradient = FUseEngine && st.FillGradient() != gpgNone;
    if (!outline && !gradient) {
        if (FFont.Color == clNone) return;
        FPainter->setFont(font);
        FPainter->setPen(RSQColor(FFont.Color, 255));
        for (size_t i = 0; i < lines.size(); ++i)
            FPainter->drawText(QPointF(x, y + fm.ascent() + fm.lineSpacing() * double(i)), QS(lines[i]));
        return;
    }
    // Glyphs become a path here because drawText can neither outline them nor stretch one gradient
    // across all lines.
    QPainterPath path;
    for (size_t i = 0; i < lines.size(); ++i)
        path.addText(QPointF(x, y + fm.ascent() + fm.lineSpacing() * double(i)), font, QS(lines[i]));
    if (outline) {
        QPen pen(RSQColor(st.BorderColor(), 255));
        pen.setWidthF(std::min(st.BorderWidth(), 32767));
        pen.setJoinStyle(st.BorderLineJoin() == rsljBevel ? Qt::BevelJoin
                : st.BorderLineJoin() == rsljRound        ? Qt::RoundJoin
                                                          : Qt::MiterJoin);
        // Stroked before the fill, which then covers the inner half of the border and keeps the
        // letters at their full weight.
        FPainter->strokePath(path, pen);
    }
    // Without a gradient, a FillTransparency1 of 0 means no fill, which leaves only the border.
    if ((gradient || st.FillTransparency1() > 0) && FFont.Color != clNone) {
        const uint8_t a1 = uint8_t(std::clamp(st.FillTransparency1(), 0, 255));
        if (gradient) {
            // The gradient spans the glyphs as drawn, not the box passed in.
            const QRectF b = path.boundingRect();
            QPointF s, e;
            RSGradientPoints(TRSGDIPlusGradient(std::min<int>(st.FillGradient(), gpgBottomRight)), b.x(), b.y(),
                b.width(), b.height(), s, e);
            QLinearGradient g(s, e);
            g.setColorAt(0, RSQColor(FFont.Color, a1));
            g.setColorAt(1, RSQColor(st.FillColor2(), uint8_t(std::clamp(st.FillTransparency2(), 0, 255))));
            g.setSpread(QGradient::ReflectSpread);
            FPainter->fillPath(path, QBrush(g));
        } else
            FPainter->fillPath(path, RSQColor(FFont.Color, a1));
    }
}

void TRSCanvas::DrawText(const std::string& text, double x, double y, double angle, double boxW, double boxH)
{
    // PaintTextPath changes transform, font and pen and can return early, so the state is saved
    // and restored around it.
    FPainter->save();
    PaintTextPath(text, x, y, angle, boxW, boxH);
    FPainter->restore();
}

void TRSCanvas::Rotate(double degrees)
{
    // Multiplied from the left, so the newest step acts first on the coordinates: after
    // Rotate(90), a Translate(10, 0) moves the origin to (0, 10).
    FWorld = QTransform().rotate(degrees) * FWorld;
}

void TRSCanvas::Translate(double dx, double dy)
{
    FWorld = QTransform::fromTranslate(dx, dy) * FWorld;
    // The plain sums are kept beside FWorld for the text calls that ignore rotation.
    FTransX += dx;
    FTransY += dy;
}

void TRSCanvas::ResetTransform()
{
    // FBase is left alone, so the caller's transform or the flip for bottom-up rows survives.
    FWorld = QTransform();
    FTransX = FTransY = 0;
}

void TRSCanvas::DrawMetafile(const TRSMetafile&, int32_t, int32_t, int32_t, int32_t)
{
    // No metafile player on this platform.
}

void TRSCanvas::GradientFillRect(const TRSRect& rect, TColor color, TRSGDIPlusGradient direction, TColor color2)
{
    const TRSRect r = Normalized(rect);
    if (r.IsEmpty()) return;
    // The brush is borrowed for one fill and then restored, and its OnChange can fire for the
    // changes on both sides.
    TRSBrush saved;
    saved.Assign(FBrush);
    FBrush.SetColor(color);
    FBrush.SetTransparency(255);
    FBrush.SetColor2(color2);
    FBrush.SetTransparency2(255);
    FBrush.SetStyle(bsSolid);
    if (direction == gpgNone)
        FBrush.ClearGradient();
    else
        FBrush.SetGradient(direction, TRSRect{r.Left, r.Top, r.Right - 1, r.Bottom - 1});
    QPainterPath p;
    // Covers the whole rectangle, unlike FillRect: from 10 to 20 it fills pixels 10 to 19. The
    // gradient runs between the centres of the first and last pixels, so those carry the pure
    // colours.
    p.addRect(QRectF(r.Left - 0.5, r.Top - 0.5, r.Width(), r.Height()));
    DrawPath(p, true, false);
    FBrush.Assign(saved);
}

// ---------------------------------------------------------------- TRSEmptyCanvas

TRSEmptyCanvas::TRSEmptyCanvas() : TRSEmptyCanvasImage(), TRSCanvas(FImage, true, true) { }
