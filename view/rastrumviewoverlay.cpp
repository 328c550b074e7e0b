// TRastrumView: the pixel grid and the layer boxes with their grips (in the
// back buffer), and the overlays over the copy: guide lines, snap points,
// the zone cursor and the version line.
#include "view/rastrumview.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "view/rsguiversion.h"

namespace {

// One pixel of the back buffer (rs32RGB or rs24RGB rows) under a pen mode.
void PlotMode(TRSBitmap& b, int x, int y, TPenMode mode, TRGB pen)
{
    // Callers walk lines that may run past the buffer, so points outside it are dropped before a
    // row address is formed.
    if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) return;
    // Both formats keep blue, green and red in the first three bytes. The fourth byte of a 32-bit
    // pixel is not written and keeps its value.
    uint8_t* d = b.ScanLine(y) + (b.PixelFormat() == rs32RGB ? 4 : 3) * x;
    TRGB c{d[0], d[1], d[2]};
    switch (mode) {
    case pmNot:
        // The pen plays no part here, and a second pass over the same pixel brings the old colour
        // back: 0x30 becomes 0xCF and then 0x30 again.
        c = TRGB{uint8_t(~c.b), uint8_t(~c.g), uint8_t(~c.r)};
        break;
    case pmNotCopy:
        c = TRGB{uint8_t(~pen.b), uint8_t(~pen.g), uint8_t(~pen.r)};
        break;
    case pmBlack:
        c = TRGB{0, 0, 0};
        break;
    case pmWhite:
        c = TRGB{255, 255, 255};
        break;
    case pmNop:
        return;
    case pmXor:
        c = TRGB{uint8_t(c.b ^ pen.b), uint8_t(c.g ^ pen.g), uint8_t(c.r ^ pen.r)};
        break;
    // Modes without a case of their own, pmCopy among them, write the pen colour.
    default:
        c = pen;
        break;
    }
    d[0] = c.b, d[1] = c.g, d[2] = c.r;
}

// Inverts every other pixel along a line (the dotted, inverting box pen).
void InvertDotted(TRSBitmap& b, QPoint a, QPoint e, int& phase)
{
    // An integer line walk: dy is held negative and err sums both axes. From (0,0) to (3,1) err
    // starts at 2 and the walk visits (0,0), (1,0) and (2,1), then stops at (3,1). With phase 0
    // the first and third of these are inverted.
    int x = a.x(), y = a.y();
    const int dx = std::abs(e.x() - x), dy = -std::abs(e.y() - y);
    const int sx = x < e.x() ? 1 : -1, sy = y < e.y() ? 1 : -1;
    int err = dx + dy;
    // The guard ends the walk after about four million steps, however far away the end point lies.
    for (int guard = 0; guard < 1 << 22; ++guard) {
        // If this side drew the corner too, the two inversions could cancel each other. A side of
        // zero length stops here at once and leaves the phase as it is.
        if (x == e.x() && y == e.y()) break; // the next side draws the corner
        // The phase counts the pixels that PlotMode clips as well, so the dots do not shift when
        // part of a box lies outside the buffer.
        if ((phase++ & 1) == 0) PlotMode(b, x, y, pmNot, TRGB{});
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

} // namespace

// ---------------------------------------------------------------- settings

void TRastrumView::AddPaintHook(TRSViewPaintHook* hook)
{
    // A hook listed twice would be called twice in a paint. The list keeps the pointer and
    // painting calls through it, so a hook must be removed before it is destroyed.
    if (hook && std::find(FHooks.begin(), FHooks.end(), hook) == FHooks.end()) FHooks.push_back(hook);
    Invalidate();
}

void TRastrumView::RemovePaintHook(TRSViewPaintHook* hook)
{
    // Painting iterates over this list, so a hook must not be removed from inside one of its own
    // paint calls. Removing a hook that is not listed changes nothing but still recomposes.
    FHooks.erase(std::remove(FHooks.begin(), FHooks.end(), hook), FHooks.end());
    Invalidate();
}

void TRastrumView::SetLayerRubberBand(const QRect& r)
{
    // The rubber band is blended into the back buffer by ComposeNow, so a change needs a full
    // recompose and not just a new copy to the window.
    if (FRubberBand == r) return;
    FRubberBand = r;
    Invalidate();
}

void TRastrumView::SetDisplayGridKind(TRSGridKind v)
{
    if (FGridKind == v) return;
    FGridKind = v;
    Invalidate();
}

void TRastrumView::SetPixelGridThreshold(double v)
{
    // Written as !(v > 0), the test turns away NaN as well as zero and negative values.
    if (FGridThreshold == v || !(v > 0)) return;
    FGridThreshold = v;
    Invalidate();
}

void TRastrumView::SetSnapSpacing(int32_t v)
{
    // The snap points are painted over the copy, so a window update is enough and the back buffer
    // stays valid.
    if (FSnapSpacing == v) return;
    FSnapSpacing = v;
    update();
}

TRSGridKind TRastrumView::EffectiveGridKind() const
{
    // A kind set explicitly wins at any zoom. Only rsdgAuto looks at the zoom, where one axis at
    // the threshold is enough, and then at the rulers.
    if (FGridKind != rsdgAuto) return FGridKind;
    if (G.ZoomHorz >= FGridThreshold || G.ZoomVert >= FGridThreshold) return rsdgPixelGrid;
    return FShowRulers ? rsdgRulerGuides : rsdgGuideLines;
}

void TRastrumView::SetHighlightedPixel(int32_t x, int32_t y)
{
    // The frame is part of the back buffer. It shows only together with the pixel grid, and a
    // negative coordinate switches it off.
    if (FHighlightX == x && FHighlightY == y) return;
    FHighlightX = x;
    FHighlightY = y;
    Invalidate();
}

void TRastrumView::SetShowAllLayerBoxes(bool v)
{
    if (FShowAllBoxes == v) return;
    FShowAllBoxes = v;
    Invalidate();
}

void TRastrumView::SetZoneCursor(TRSCursorShape v)
{
    if (FZoneCursor == v) return;
    FZoneCursor = v;
    if (v != rscsDefault) setMouseTracking(true);
    update();
}

void TRastrumView::SetZoneCursorSize(int32_t v)
{
    if (FZoneCursorSize == v) return;
    FZoneCursorSize = v;
    update();
}

void TRastrumView::SetDrawVersion(bool v)
{
    if (FDrawVersion == v) return;
    FDrawVersion = v;
    update();
}

// ---------------------------------------------------------------- in the back buffer

void TRastrumView::DrawPixelGrid()
{
    if (EffectiveGridKind() != rsdgPixelGrid) return;
    // When rsdgPixelGrid was set explicitly, EffectiveGridKind has not looked at the zoom, so the
    // threshold is tested again here.
    if (!(G.ZoomHorz >= FGridThreshold || G.ZoomVert >= FGridThreshold)) return;
    if (G.CanvasWidth <= 1 && G.CanvasHeight <= 1) return;
    // The loops below take front() and back() of both maps, which must not be done on empty ones.
    if (G.ColumnMap.empty() || G.RowMap.empty()) return;
    const TRSPen pen = TRSGuiSettings().GridPen();
    const int32_t major = TRSGuiSettings().GridMajorStep();
    const TPenMode normal = pen.Mode();
    // Major lines have to differ from the others: a pmCopy pen draws them in its inverted colour,
    // a pen of another mode in its plain colour.
    const TPenMode swapped = normal == pmCopy ? pmNotCopy : pmCopy;
    const TRGB pc = RSColorToTRGB(RSColorToRGB(pen.Color()));
    const int32_t sx = G.SnapX(G.ScrollX), sy = G.SnapY(G.ScrollY);
    const int32_t top = G.ImageOffsetY, bottom = G.ImageOffsetY + std::min(G.DestHeight, G.VisibleHeight);
    const int32_t left = G.ImageOffsetX, right = G.ImageOffsetX + std::min(G.DestWidth, G.VisibleWidth);
    // lines at the pixel boundaries the painting uses
    for (int32_t b = G.ColumnMap.front(); b <= G.ColumnMap.back() + 1; ++b) {
        const int64_t x = G.BitmapToZoomedX(b) - sx + G.ImageOffsetX;
        // A line exactly at the right end is let through as the closing edge. If it falls outside
        // the buffer, PlotMode drops it.
        if (x < left || x > right) continue;
        // A step of 0 or 1 means no major lines, and the test also keeps the modulo from dividing
        // by zero. With step 10 the boundaries 0, 10 and 20 are swapped.
        const TPenMode m = major > 1 && b % major == 0 ? swapped : normal;
        for (int32_t y = top; y < bottom; ++y) PlotMode(Back32(), int(x), y, m, pc);
    }
    for (int32_t b = G.RowMap.front(); b <= G.RowMap.back() + 1; ++b) {
        const int64_t y = G.BitmapToZoomedY(b) - sy + G.ImageOffsetY;
        if (y < top || y > bottom) continue;
        const TPenMode m = major > 1 && b % major == 0 ? swapped : normal;
        for (int32_t x = left; x < right; ++x) PlotMode(Back32(), x, int(y), m, pc);
    }
    if (FHighlightX >= 0 && FHighlightY >= 0) {
        // The far edges are taken from the next pixel's position instead of adding the zoom, so
        // the frame meets the grid lines whatever the rounding.
        const int x0 = BitmapToScreenX(FHighlightX), y0 = BitmapToScreenY(FHighlightY);
        const int x1 = BitmapToScreenX(FHighlightX + 1), y1 = BitmapToScreenY(FHighlightY + 1);
        QPainter p(&Face32());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::red, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(x0, y0, x1 - x0, y1 - y0), 5, 5);
    }
}

QRect TRastrumView::LayerGripRect(int32_t index, TRSGrip grip) const
{
    // The grips follow the layer's drawn rectangle, which for image layers is set while composing,
    // so they match the last composed picture. A bad index, rsgNone or an unknown grip gives a
    // null rectangle.
    if (index < 0 || index >= LayerCount() || grip == rsgNone) return QRect();
    const TRSLayer& l = *FLayers[size_t(index)];
    const TRSRect& r = l.DrawnRect();
    const int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    QPoint c;
    switch (grip) {
    case rsgTopLeft:
        c = QPoint(r.Left, r.Top);
        break;
    case rsgTopRight:
        c = QPoint(r.Right, r.Top);
        break;
    case rsgBottomRight:
        c = QPoint(r.Right, r.Bottom);
        break;
    case rsgBottomLeft:
        c = QPoint(r.Left, r.Bottom);
        break;
    case rsgLeft:
        c = QPoint(r.Left, cy);
        break;
    case rsgTop:
        c = QPoint(cx, r.Top);
        break;
    case rsgRight:
        c = QPoint(r.Right, cy);
        break;
    case rsgBottom:
        c = QPoint(cx, r.Bottom);
        break;
    case rsgRotate:
        c = QPoint(cx, r.Top - 16);
        break;
    case rsgRotateCenter:
        // The rotation centre is a fraction of the drawn size: with Left 100, Right 300 and 0.25
        // the grip is centred at x = 150.
        c = QPoint(r.Left + int(std::lround((r.Right - r.Left) * l.RotateCenterX())),
            r.Top + int(std::lround((r.Bottom - r.Top) * l.RotateCenterY())));
        break;
    default:
        return QRect();
    }
    return QRect(c.x() - 2, c.y() - 2, 5, 5);
}

void TRastrumView::DrawLayerBoxes()
{
    const bool boxesForSelected = FMouseInteractLayers &
        (RSLayerInteractBit(mlMoveLayers) | RSLayerInteractBit(mlResizeLayers) | RSLayerInteractBit(mlRotateLayers));
    const bool rotate = FMouseInteractLayers & RSLayerInteractBit(mlRotateLayers);
    const bool resize = FMouseInteractLayers & RSLayerInteractBit(mlResizeLayers);
    const bool move = FMouseInteractLayers & RSLayerInteractBit(mlMoveLayers);
    for (int32_t i = 0; i < LayerCount(); ++i) {
        TRSLayer& l = *FLayers[size_t(i)];
        if (!l.VisibleBox()) continue;
        const bool selected = IsLayerSelected(i);
        bool hookWants = false;
        // The hooks are asked only until one says yes.
        for (TRSViewPaintHook* h : FHooks) hookWants = hookWants || h->WantsLayerBox(i);
        // A hook's wish counts for selected layers only; an unselected layer shows its box only
        // through FShowAllBoxes.
        if (!(selected ? boxesForSelected || FShowAllBoxes || hookWants : FShowAllBoxes)) continue;
        // a mask over the same rectangle as its selected layer gets no box of its own
        if (l.IsMask() && i > 0 && IsLayerSelected(i - 1) && FLayers[size_t(i - 1)]->DrawnRect() == l.DrawnRect())
            continue;
        // The handler replaces the outline alone; the grips below are still drawn.
        if (OnDrawLayerBox) {
            QPainter p(&Face32());
            OnDrawLayerBox(this, p, i);
        } else {
            std::vector<QPoint> poly;
            if (l.Rotate() != 0 && l.Kind() != rslkLine && l.Kind() != rslkAngle) {
                for (const TRSPoint& c : l.RotatedCorners()) poly.emplace_back(c.X, c.Y);
            } else {
                const TRSRect& r = l.DrawnRect();
                poly = {
                    QPoint(r.Left, r.Top), QPoint(r.Right, r.Top), QPoint(r.Right, r.Bottom), QPoint(r.Left, r.Bottom)};
            }
            // One phase runs through all sides, and the modulo closes the polygon from its last
            // corner back to the first.
            int phase = 0;
            for (size_t k = 0; k < poly.size(); ++k)
                InvertDotted(Back32(), poly[k], poly[(k + 1) % poly.size()], phase);
        }
        if (!selected || l.Locked()) continue;
        std::vector<TRSGrip> grips;
        if (rotate) grips.push_back(rsgRotate);
        if (resize)
            for (TRSGrip g :
                {rsgTopLeft, rsgTopRight, rsgBottomRight, rsgBottomLeft, rsgLeft, rsgTop, rsgRight, rsgBottom})
                grips.push_back(g);
        // The centre grip appears only when layers can be rotated but not moved.
        if (rotate && !move && l.Kind() != rslkLine && l.Kind() != rslkAngle) grips.push_back(rsgRotateCenter);
        for (TRSGrip g : grips) {
            const QRect r = LayerGripRect(i, g);
            if (OnDrawLayerGrip) {
                OnDrawLayerGrip(this, Face32(), i, g, r);
                continue;
            }
            QPainter p(&Face32());
            p.setPen(Qt::black);
            p.setBrush(QColor(0xFF, 0xF5, 0x9D));
            if (g == rsgRotate || g == rsgRotateCenter) {
                p.setRenderHint(QPainter::Antialiasing);
                p.drawEllipse(r);
            } else {
                // A one pixel pen draws on the right and bottom edge beyond the given size, so the
                // rectangle is shrunk by one to stay within the 5 x 5 grip.
                p.drawRect(r.adjusted(0, 0, -1, -1));
            }
        }
    }
}

// ---------------------------------------------------------------- on the window

void TRastrumView::DrawWindowGrid(QPainter& p)
{
    const TRSGridKind kind = EffectiveGridKind();
    // The pixel grid is already in the back buffer, and the other kinds have nothing to draw here.
    if (kind != rsdgGuideLines && kind != rsdgSnapPoints) return;
    const int cw = ClientWidth(), ch = ClientHeight();
    const int vw = std::min(G.VisibleWidth, G.DestWidth), vh = std::min(G.VisibleHeight, G.DestHeight);
    // These sizes are divisors further down.
    if (cw <= 0 || ch <= 0 || vw <= 0 || vh <= 0) return;
    const TRSPen pen = TRSGuiSettings().GridPen();
    p.save();
    p.setClipRect(QRect(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight));
    if (pen.Mode() == pmNot) {
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.setPen(QPen(Qt::black, 1));
    } else {
        p.setPen(QPen(RSToQColor(pen.Color()), std::max(1.0f, pen.Width())));
    }
    if (kind == rsdgGuideLines) {
        const int count = TRSGuiSettings().GuidelineCount();
        // The set count is scaled by the share of the window that the picture takes. Count 3, a
        // window of 800 x 600 and a picture of 400 x 600 give n = 3, which the next step turns
        // into 3 * 400 / 600 = 2 vertical lines; m is 3. The spacings, 133 and 150, come out close
        // to square.
        int n = std::max(RSRoundSat(double(count) * vw / cw), RSRoundSat(double(count) * vh / ch));
        n = std::max(n, 1);
        if (cw >= ch) n = std::max(1, RSRoundSat(double(n) * vw / vh));
        const int m = std::max(1, RSRoundSat(double(count) * vh / ch));
        for (int i = 1; i <= n; ++i) {
            // n lines cut the picture into n + 1 parts, so no line falls on its edges.
            const int x = G.ImageOffsetX + RSRoundSat(double(vw) / (n + 1) * i);
            p.drawLine(x, G.ImageOffsetY, x, G.ImageOffsetY + vh - 1);
        }
        for (int i = 1; i <= m; ++i) {
            const int y = G.ImageOffsetY + RSRoundSat(double(vh) / (m + 1) * i);
            p.drawLine(G.ImageOffsetX, y, G.ImageOffsetX + vw - 1, y);
        }
    } else if (FSnapSpacing >= 5) {
        const int32_t b0 = ScreenToBitmapX(G.ImageOffsetX), b1 = ScreenToBitmapX(G.ImageOffsetX + vw - 1);
        const int32_t r0 = ScreenToBitmapY(G.ImageOffsetY), r1 = ScreenToBitmapY(G.ImageOffsetY + vh - 1);
        QPolygon dots;
        // The start is rounded up to a multiple of the spacing in picture pixels, so the dots stay
        // with the picture when it scrolls: from row 13 with spacing 10 the first is (13 + 9) / 10
        // * 10 = 20.
        for (int32_t by = (r0 + FSnapSpacing - 1) / FSnapSpacing * FSnapSpacing; by <= r1; by += FSnapSpacing)
            for (int32_t bx = (b0 + FSnapSpacing - 1) / FSnapSpacing * FSnapSpacing; bx <= b1; bx += FSnapSpacing)
                dots << QPoint(BitmapToScreenX(bx), BitmapToScreenY(by));
        p.drawPoints(dots);
    }
    p.restore();
}

void TRastrumView::DrawZoneCursor(QPainter& p)
{
    if (FZoneCursor == rscsDefault || !FMouseInside) return;
    if (!QRect(0, 0, ClientWidth(), ClientHeight()).contains(FMousePos)) return;
    // The size is given in picture pixels and grows with the zoom; at 5 window pixels or less no
    // cursor is drawn.
    const int w = RSTruncSat(FZoneCursorSize * G.FactorH), h = RSTruncSat(FZoneCursorSize * G.FactorV);
    if (w <= 5 || h <= 5) return;
    const QRect r(FMousePos.x() - w / 2, FMousePos.y() - h / 2, w, h);
    p.save();
    p.setClipRect(QRect(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight));
    if (FZoneCursor == rscsCustom) {
        if (!FZoneCursorImage.isNull()) p.drawImage(r, FZoneCursorImage);
    } else {
        // With a black pen this operation leaves the inverted destination, so the outline
        // contrasts with light and dark pictures alike.
        p.setCompositionMode(QPainter::RasterOp_SourceOrNotDestination);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        if (FZoneCursor == rscsCircle)
            p.drawEllipse(r);
        else if (FZoneCursor == rscsRectangle)
            p.drawRect(r);
        else
            p.drawRoundedRect(r, w / 4.0, h / 4.0);
    }
    p.restore();
}

void TRastrumView::DrawVersionLine(QPainter& p)
{
    if (!FDrawVersion) return;
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    p.save();
    p.setFont(f);
    const QString text =
        QStringLiteral("Rastrum %1 (%2)").arg(QString::fromLatin1(RSGuiVersion()), QStringLiteral(__DATE__));
    const QFontMetrics fm(f);
    const QRect area(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight);
    // QRect::right() is the last column inside, hence the + 1. In an area 800 wide starting at 0,
    // a text of 100 pixels gets a box from 698 to 799.
    const QRect box(area.right() + 1 - fm.horizontalAdvance(text) - 2, area.bottom() + 1 - fm.height(),
        fm.horizontalAdvance(text) + 2, fm.height());
    p.fillRect(box, Qt::white);
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
}
