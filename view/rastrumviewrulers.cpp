// TRastrumView: the rulers along the top and the left of the image area,
// the guides dragged out of them, the ruler guides grid, and the navigator
// link (a second view that shows the whole canvas with a frame around the
// visible part, and scrolls this view when the frame is dragged).
#include "view/rastrumview.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "view/rsbitmapqimage.h"

// ---------------------------------------------------------------- rulers

void TRastrumView::SetShowRulers(bool v)
{
    // Setting the value it already has returns here, so the layout is left alone and no update is
    // requested.
    if (FShowRulers == v) return;
    FShowRulers = v;
    // The margins at the top and left are what the other methods take as the start of the image
    // area, so they have to change together with FShowRulers, before Update.
    G.RulerLeft = G.RulerTop = v ? FRulerSize : 0;
    G.RulerRight = G.RulerBottom = 0;
    FUpdateReason = 4;
    Update();
}

// Gives the distance between labelled ticks in bitmap pixels, as a power of two. With a factor of
// 0.5 and a minimum spacing of 50, 64 gives 32 window pixels and is too tight, so the result is
// 128.
int32_t TRastrumView::RulerTickStep(bool horizontal) const
{
    const double f = horizontal ? G.FactorH : G.FactorV;
    // Written as a negated test so that NaN is caught along with zero and negative factors; with
    // these the loop below would double up to its limit of 2^30.
    if (!(f > 0)) return 1;
    // doubled until two major ticks are at least the minimum spacing apart
    int64_t s = 1;
    while (s * f < FRulerMinSpacing && s < (int64_t(1) << 30)) s *= 2;
    // The loop stops at 2^30 at the latest, so the narrowing cannot overflow.
    return int32_t(s);
}

// Paints in layers that rely on their order: faces, ticks and labels, guide grips, mouse marks,
// and at the end the corner square, which covers whatever strayed into it.
void TRastrumView::DrawRulers(QPainter& p)
{
    if (!FShowRulers) return;
    const int32_t rs = FRulerSize, cw = ClientWidth(), ch = ClientHeight();
    // Without room beyond the ruler itself there is nothing to measure, so neither ruler is drawn.
    if (cw <= rs || ch <= rs) return;
    p.save();
    QFont f = font();
    f.setPixelSize(std::max(7, rs / 2 - 1));
    p.setFont(f);
    const QColor face(0xF0, 0xF0, 0xF0), ink(0x30, 0x30, 0x30);
    p.fillRect(QRect(0, 0, cw, rs), face);
    p.fillRect(QRect(0, 0, rs, ch), face);
    p.setPen(ink);
    p.drawLine(rs, rs - 1, cw - 1, rs - 1);
    p.drawLine(rs - 1, rs, rs - 1, ch - 1);
    for (int axis = 0; axis < 2; ++axis) {
        const bool horz = axis == 0;
        const int32_t step = RulerTickStep(horz);
        const int32_t a0 = horz ? ScreenToBitmapX(rs) : ScreenToBitmapY(rs);
        const int32_t a1 = horz ? ScreenToBitmapX(cw - 1) : ScreenToBitmapY(ch - 1);
        // Three minor ticks stand between two major ones once the step is 4 or more. A step of 1
        // or 2 gives 1, since a zero increment would never end the loop.
        const int32_t minor = std::max(1, step / 4);
        // Rounded down with floor, because integer division would round a negative start towards
        // zero: from -5 with minor 4 this begins at -8, not at -4.
        int64_t first = int64_t(std::floor(double(a0) / minor)) * minor;
        // Counted in 64 bits so that adding minor cannot overflow near the end of the int32 range;
        // the second condition bounds the span that is walked.
        for (int64_t b = first; b <= a1 && b - first < int64_t(1) << 24; b += minor) {
            const int32_t w = horz ? BitmapToScreenX(int32_t(b)) : BitmapToScreenY(int32_t(b));
            // The first tick may lie before the visible start, because it was rounded down, and
            // would fall on the other ruler.
            if (w < rs) continue;
            const bool major = b % step == 0;
            const int32_t len = major ? rs / 2 : rs / 5;
            if (horz)
                p.drawLine(w, rs - 1 - len, w, rs - 1);
            else
                p.drawLine(rs - 1 - len, w, rs - 1, w);
            if (!major) continue;
            const QString t = QString::number(b);
            if (horz) {
                p.drawText(QPoint(w + 2, rs / 2), t);
            } else {
                // The translation and rotation belong to one label; without this inner save and
                // restore they would add up from label to label.
                p.save();
                p.translate(rs / 2, w + 2);
                p.rotate(90);
                p.drawText(QPoint(0, 0), t);
                p.restore();
            }
        }
    }
    // the guides' grips: a horizontal guide's on the left ruler, a vertical
    // guide's on the top one; the selected grip is filled
    for (int axis = 0; axis < 2; ++axis) {
        // Here axis 0 means the horizontal guides, whose grips sit on the left ruler, whereas in
        // the tick loop above axis 0 was the top ruler.
        const std::vector<int32_t>& guides = axis == 0 ? FHGuides : FVGuides;
        for (size_t k = 0; k < guides.size(); ++k) {
            const int32_t w = axis == 0 ? BitmapToScreenY(guides[k]) : BitmapToScreenX(guides[k]);
            if (w < rs) continue;
            // FGuideSelKind is 1 for an index into FHGuides and 2 for one into FVGuides, hence
            // axis + 1.
            const bool sel = FGuideSelKind == axis + 1 && int32_t(k) == FGuideSelIndex;
            const int32_t t = rs / 3;
            QPolygon tri;
            if (axis == 0)
                tri << QPoint(rs - 1, w) << QPoint(rs - 1 - t, w - t) << QPoint(rs - 1 - t, w + t);
            else
                tri << QPoint(w, rs - 1) << QPoint(w - t, rs - 1 - t) << QPoint(w + t, rs - 1 - t);
            p.setPen(ink);
            p.setBrush(sel ? QColor(0xFF, 0x30, 0x30) : face);
            p.drawPolygon(tri);
        }
    }
    p.setBrush(Qt::NoBrush);
    // the mouse position on both rulers
    if (FMouseInside) {
        p.setPen(Qt::red);
        p.drawLine(FMousePos.x(), 0, FMousePos.x(), rs - 1);
        p.drawLine(0, FMousePos.y(), rs - 1, FMousePos.y());
    }
    // Filled last, since the mouse lines and the triangles of guides close to the corner can reach
    // into this square.
    p.fillRect(QRect(0, 0, rs, rs), face);
    p.restore();
}

// Draws inside the image area only, in three layers: the dotted grid, the placed guides, and the
// line of a new guide that is still being dragged.
void TRastrumView::DrawRulerGuides(QPainter& p)
{
    const QRect area(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight);
    p.save();
    p.setClipRect(area);
    const TRSGridKind kind = EffectiveGridKind();
    if (kind == rsdgRulerGuides && FShowRulers) {
        p.setPen(QPen(QColor(0x80, 0x80, 0xFF), 1, Qt::DotLine));
        for (int axis = 0; axis < 2; ++axis) {
            const bool horz = axis == 0;
            const int32_t step = RulerTickStep(horz);
            const int32_t a0 = horz ? ScreenToBitmapX(area.left()) : ScreenToBitmapY(area.top());
            const int32_t a1 = horz ? ScreenToBitmapX(area.right()) : ScreenToBitmapY(area.bottom());
            // Starts at the first multiple of the step inside the area. The step is the one
            // DrawRulers uses, so the dotted lines meet the major ticks: with step 64 and a left
            // edge at 70 the first line is at 128.
            for (int64_t b = int64_t(std::ceil(double(a0) / step)) * step; b <= a1; b += step) {
                const int32_t w = horz ? BitmapToScreenX(int32_t(b)) : BitmapToScreenY(int32_t(b));
                if (horz)
                    p.drawLine(w, area.top(), w, area.bottom());
                else
                    p.drawLine(area.left(), w, area.right(), w);
            }
        }
    }
    // guides dragged out of the rulers, and the one being dragged
    const QPen guide(QColor(0x00, 0xA0, 0xFF), 1), selected(QColor(0xFF, 0x30, 0x30), 1);
    // Guides are stored in bitmap pixels and converted at each paint, so they stay on their
    // picture row or column when the view is scrolled or zoomed.
    for (size_t k = 0; k < FHGuides.size(); ++k) {
        p.setPen(FGuideSelKind == 1 && int32_t(k) == FGuideSelIndex ? selected : guide);
        p.drawLine(area.left(), BitmapToScreenY(FHGuides[k]), area.right(), BitmapToScreenY(FHGuides[k]));
    }
    for (size_t k = 0; k < FVGuides.size(); ++k) {
        p.setPen(FGuideSelKind == 2 && int32_t(k) == FGuideSelIndex ? selected : guide);
        p.drawLine(BitmapToScreenX(FVGuides[k]), area.top(), BitmapToScreenX(FVGuides[k]), area.bottom());
    }
    p.setPen(guide);
    // FGuidePos is a window coordinate and needs no conversion. Drags 3 and 4 draw nothing here,
    // because the guide they move is already in the lists above.
    if (FGuideDrag == 1) p.drawLine(area.left(), FGuidePos, area.right(), FGuidePos);
    if (FGuideDrag == 2) p.drawLine(FGuidePos, area.top(), FGuidePos, area.bottom());
    p.restore();
}

namespace {

// The guide whose grip lies under a point of a ruler: a horizontal guide's
// grip sits on the left ruler at its height, a vertical guide's on the top
// ruler at its column. Kind 1 or 2 and the index; kind 0 for none.
std::pair<int32_t, int32_t> GripOnRuler(
    const TRastrumView& v, const std::vector<int32_t>& horz, const std::vector<int32_t>& vert, QPoint p)
{
    const int32_t rs = v.RulerSize(), reach = 3;
    // Both tests leave out the corner square, so a point there hits no grip. The search runs
    // backwards because later guides are painted over earlier ones, and the topmost grip should
    // win.
    if (p.x() < rs && p.y() >= rs)
        for (size_t k = horz.size(); k-- > 0;)
            if (std::abs(v.BitmapToScreenY(horz[k]) - p.y()) <= reach) return {1, int32_t(k)};
    if (p.y() < rs && p.x() >= rs)
        for (size_t k = vert.size(); k-- > 0;)
            if (std::abs(v.BitmapToScreenX(vert[k]) - p.x()) <= reach) return {2, int32_t(k)};
    return {0, -1};
}

} // namespace

// Any pair that names no existing guide is turned into kind 0 and index -1, so the two fields
// always leave here in agreement.
void TRastrumView::SelectGuide(int32_t kind, int32_t index)
{
    // A kind other than 1 or 2 gets a count of 0, which makes the range test below fail for
    // whatever index came with it.
    const size_t n = kind == 1 ? FHGuides.size() : kind == 2 ? FVGuides.size() : 0;
    if (index < 0 || size_t(index) >= n) kind = 0, index = -1;
    if (FGuideSelKind == kind && FGuideSelIndex == index) return;
    FGuideSelKind = kind;
    FGuideSelIndex = index;
    update();
}

// Moves the selected guide across its own direction by 1 bitmap pixel, or by 10 with Shift. The
// result is false when the key was not used, for example Left with a horizontal guide selected.
bool TRastrumView::GuideKey(int key, Qt::KeyboardModifiers mods)
{
    if (!FShowRulers || FGuideSelKind == 0) return false;
    const int32_t step = (mods & Qt::ShiftModifier) ? 10 : 1;
    std::vector<int32_t>& guides = FGuideSelKind == 1 ? FHGuides : FVGuides;
    if (FGuideSelIndex < 0 || size_t(FGuideSelIndex) >= guides.size()) return false;
    int32_t d = 0;
    if (FGuideSelKind == 1 && (key == Qt::Key_Up || key == Qt::Key_Down)) d = key == Qt::Key_Up ? -step : step;
    if (FGuideSelKind == 2 && (key == Qt::Key_Left || key == Qt::Key_Right)) d = key == Qt::Key_Left ? -step : step;
    if (d == 0) return false;
    int32_t& g = guides[size_t(FGuideSelIndex)];
    // Added in 64 bits and held to half the int32 range, which leaves headroom for later
    // arithmetic on the position.
    g = int32_t(std::clamp<int64_t>(int64_t(g) + d, INT32_MIN / 2, INT32_MAX / 2));
    update();
    return true;
}

// A press on a ruler drags a guide into the image area, or, on a guide's
// grip, selects that guide and drags it along (out of the image area it
// goes); kind 0 press, 1 move, 2 release.
bool TRastrumView::RulerMouse(QMouseEvent* e, int kind)
{
    if (!FShowRulers) return false;
    const QPoint p = ClientPos(e->position());
    if (kind == 0) {
        if (e->button() != Qt::LeftButton) return false;
        const auto [gripKind, gripIndex] = GripOnRuler(*this, FHGuides, FVGuides, p);
        if (gripKind != 0) {
            SelectGuide(gripKind, gripIndex);
            // FGuideDrag is 1 or 2 while a new horizontal or vertical guide is pulled out, and 3
            // or 4 while an existing one is moved. Odd values therefore mean horizontal, which the
            // % 2 tests below depend on.
            FGuideDrag = gripKind + 2;
            // The press position and the guide's place at that moment are kept, so that each move
            // can be worked out from the start of the drag.
            FGuidePress = gripKind == 1 ? p.y() : p.x();
            FGuideStart = (gripKind == 1 ? FHGuides : FVGuides)[size_t(gripIndex)];
        } else if (p.y() < G.RulerTop && p.x() >= G.RulerLeft) {
            FGuideDrag = 1;
        } else if (p.x() < G.RulerLeft && p.y() >= G.RulerTop) {
            FGuideDrag = 2;
        } else {
            // A press in the image area or in the corner drops the guide selection, but returns
            // false as it is not a ruler press.
            SelectGuide(0, -1);
            return false;
        }
        if (FGuideDrag <= 2) SelectGuide(0, -1);
        FGuidePos = FGuideDrag % 2 == 1 ? p.y() : p.x();
        update();
        return true;
    }
    // Moves and releases count only after a press that this method accepted.
    if (FGuideDrag == 0) return false;
    FGuidePos = FGuideDrag % 2 == 1 ? p.y() : p.x();
    const QRect area(G.RulerLeft, G.RulerTop, G.ImageAreaWidth, G.ImageAreaHeight);
    if (FGuideDrag >= 3) {
        // the selected guide follows the mouse
        std::vector<int32_t>& guides = FGuideDrag == 3 ? FHGuides : FVGuides;
        // The index is checked again at each event, since the list might have changed since the
        // press.
        if (FGuideSelIndex >= 0 && size_t(FGuideSelIndex) < guides.size()) {
            // dropped beyond the image area across its own axis (onto the
            // ruler it was dragged from), the guide goes; along its ruler it stays
            const bool beyond = FGuideDrag == 3 ? p.y() < area.top() || p.y() > area.bottom()
                                                : p.x() < area.left() || p.x() > area.right();
            if (kind == 2 && beyond) {
                // The selection has to go together with the guide; its index would otherwise point
                // at the next guide or past the end of the list.
                guides.erase(guides.begin() + FGuideSelIndex);
                SelectGuide(0, -1);
            } else {
                // moved by the mouse's way since the press
                const int64_t d = FGuideDrag == 3 ? int64_t(ScreenToBitmapY(p.y())) - ScreenToBitmapY(FGuidePress)
                                                  : int64_t(ScreenToBitmapX(p.x())) - ScreenToBitmapX(FGuidePress);
                // Start plus total distance, not the last position plus a small step, so rounding
                // does not build up. Pressed at bitmap row 52 on a guide at 50 and moved to row
                // 80, the guide goes to 78.
                guides[size_t(FGuideSelIndex)] =
                    int32_t(std::clamp<int64_t>(FGuideStart + d, INT32_MIN / 2, INT32_MAX / 2));
            }
        }
    } else if (kind == 2 && area.contains(p)) {
        // A new guide enters its list only on a release inside the image area; released elsewhere
        // it is dropped without a trace.
        if (FGuideDrag == 1)
            FHGuides.push_back(ScreenToBitmapY(p.y()));
        else
            FVGuides.push_back(ScreenToBitmapX(p.x()));
    }
    if (kind == 2) FGuideDrag = 0;
    update();
    return true;
}

// ---------------------------------------------------------------- navigator

void TRastrumView::SetNavigatorView(TRastrumView* v)
{
    // A view cannot be its own navigator, and linking the same one again changes nothing.
    if (v == FNavigator || v == this) return;
    // The link is held from both ends, so the old navigator's back pointer is cleared before
    // FNavigator is replaced.
    if (FNavigator) FNavigator->FNavigated = nullptr;
    FNavigator = v;
    if (v) {
        v->FNavigated = this;
        v->SetAutoShrink(true);
        v->SetAutoStretch(true);
        SyncNavigator();
    }
}

// Runs on the main view and refreshes the picture in layer 0 of the navigator. Scaling is costly,
// so it is done only when the reduced size has changed or FNavStale is set.
void TRastrumView::SyncNavigator()
{
    TRastrumView* n = FNavigator;
    if (!n) return;
    // the navigator's picture: the canvas reduced to fit the navigator
    RecalcCanvas();
    const int32_t W = G.CanvasWidth, H = G.CanvasHeight;
    TRSBitmap* pic = n->FLayers[0]->GetBitmap();
    if (W > 0 && H > 0 && pic && FLayers[0]->Kind() == rslkImage) {
        // One scale for both directions keeps the proportions, and the limit of 1.0 prevents
        // enlarging. A canvas of 4000 x 3000 in a 200 x 200 navigator gives 0.05 and a picture of
        // 200 x 150.
        const double s =
            std::min({1.0, std::max(1, n->ClientWidth()) / double(W), std::max(1, n->ClientHeight()) / double(H)});
        const int32_t w = std::max(1, RSRoundSat(W * s)), h = std::max(1, RSRoundSat(H * s));
        TRSBitmap* src = static_cast<TRSImageLayer&>(*FLayers[0]).Bitmap();
        if (src && !src->IsEmpty() && (pic->Width() != w || pic->Height() != h || FNavStale)) {
            const QImage img = RSBitmapToQImage(*src);
            if (!img.isNull()) {
                RSAssignQImage(*pic,
                    img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_BGR888));
                n->FLayers[0]->Invalidate();
                n->Update();
                // Cleared only once the picture has been replaced, so a failed conversion is tried
                // again at the next call.
                FNavStale = false;
            }
        }
    }
    // Repainted even when the picture was kept, because scrolling the main view moves the frame.
    n->update();
}

// Runs on the navigator: takes the visible part of the main view, scales it to the small canvas
// and converts that to window pixels. With canvases 4000 and 200 wide, a SourceX of 1000 becomes
// column 50.
QRect TRastrumView::NavigatorFrame() const
{
    const TRastrumView* v = FNavigated;
    if (!v || v->G.CanvasWidth <= 0 || v->G.CanvasHeight <= 0 || G.CanvasWidth <= 0) return QRect();
    // Each axis has its own scale, since the reduced width and height were rounded separately.
    const double s = double(G.CanvasWidth) / v->G.CanvasWidth, t = double(G.CanvasHeight) / v->G.CanvasHeight;
    const int32_t x1 = BitmapToScreenX(RSRoundSat(v->G.SourceX * s)),
                  y1 = BitmapToScreenY(RSRoundSat(v->G.SourceY * t));
    const int32_t x2 = BitmapToScreenX(RSRoundSat((v->G.SourceX + v->G.SourceWidth) * s));
    const int32_t y2 = BitmapToScreenY(RSRoundSat((v->G.SourceY + v->G.SourceHeight) * t));
    // QRect takes its second corner as inclusive, hence the -1 on the exclusive right and bottom
    // edges.
    return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
}

// The navigator's mouse: the frame's centre follows it. Kind 0 press, 1 move, 2 release.
bool TRastrumView::NavigatorMouse(QMouseEvent* e, int kind)
{
    TRastrumView* v = FNavigated;
    if (!v) return false;
    if (kind == 0 && e->button() == Qt::LeftButton) FNavDragging = true;
    // Mouse events without a drag are still reported as handled while the view serves as a
    // navigator.
    if (!FNavDragging) return true;
    // The flag falls before the scrolling below, so the release position still counts as the last
    // step of the drag.
    if (kind == 2) FNavDragging = false;
    const QPoint p = ClientPos(e->position());
    if (G.CanvasWidth <= 0 || G.CanvasHeight <= 0) return true;
    const double s = double(v->G.CanvasWidth) / G.CanvasWidth, t = double(v->G.CanvasHeight) / G.CanvasHeight;
    const double bx = G.ScreenToBitmapXF(p.x()) * s, by = G.ScreenToBitmapYF(p.y()) * t;
    // Scroll positions are in zoomed pixels. With column 2000 under the mouse, a factor of 0.5 and
    // an area 800 wide, the scroll is 1000 - 400 = 600, which puts that column in the middle.
    v->SetScroll(RSTruncSat(bx * v->G.FactorH - v->G.ImageAreaWidth / 2.0),
        RSTruncSat(by * v->G.FactorV - v->G.ImageAreaHeight / 2.0));
    update();
    return true;
}
