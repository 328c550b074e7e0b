/*
 * Frames an image view with a border and two child scrollbars, and turns user input into calls
 * that a derived class answers. Bar signals end in ScrollBarAction() and wheel movement in
 * WheelAction(), and exceptions from either stop at HandlerError(). The border width and the two
 * shown flags decide both the client size and where the bars sit, so code that changes them has to
 * run PlaceScrollBars() before the layout is refreshed. Property setters finish in the virtual
 * Update() or BackgroundChanged(), which is where a derived class recomputes and repaints.
 */
#include "view/rsview.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

TRSView::TRSView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the widget before painting, so the paint code has to cover all exposed
    // pixels or old content stays visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    FHBar = new QScrollBar(Qt::Horizontal, this);
    FVBar = new QScrollBar(Qt::Vertical, this);
    // Starts the bars hidden to match FHShown and FVShown, which begin as false. ShowScrollBar()
    // compares against those flags, not against the widgets.
    FHBar->hide();
    FVBar->hide();
    for (QScrollBar* bar : {FHBar, FVBar}) {
        const bool horizontal = bar == FHBar;
        bar->installEventFilter(this);
        // When this signal arrives the slider position has moved but the bar's value has not, so
        // sliderPosition() is the one to read. Exceptions are caught here because they must not
        // travel through Qt's signal dispatch.
        connect(bar, &QScrollBar::actionTriggered, this, [this, bar, horizontal](int action) {
            try {
                ScrollBarAction(horizontal, action, bar->sliderPosition());
            } catch (...) {
                HandlerError("scrollbar");
            }
        });
        // The end of a drag is passed on as action -1, which is no QAbstractSlider action, so
        // ScrollBarAction() can tell a release from a move.
        connect(bar, &QScrollBar::sliderReleased, this, [this, bar, horizontal]() {
            try {
                ScrollBarAction(horizontal, -1, bar->sliderPosition());
            } catch (...) {
                HandlerError("scrollbar");
            }
        });
    }
}

TRSView::~TRSView() = default;

bool TRSView::eventFilter(QObject* watched, QEvent* e)
{
    // The bars belong to the view: a wheel over them does what it does over
    // the picture (a bar by itself would move by a fraction of a pixel).
    if (e->type() == QEvent::Wheel && (watched == FHBar || watched == FVBar)) {
        auto* we = static_cast<QWheelEvent*>(e);
        // The handlers expect view coordinates, so the position is mapped from the bar to the
        // view; the global position stays valid as it is.
        const QPointF pos = static_cast<QWidget*>(watched)->mapTo(this, we->position());
        QWheelEvent forwarded(pos, we->globalPosition(), we->pixelDelta(), we->angleDelta(), we->buttons(),
            we->modifiers(), we->phase(), we->inverted(), we->source());
        wheelEvent(&forwarded);
        // Returning true keeps the event from the bar, which would otherwise scroll a second time.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

// Generates setters that do nothing for an equal value, so BackgroundChanged() runs only on a real
// change.
#define RS_BACK_SETTER(Name, Field, Type)                                                                              \
    void TRSView::Set##Name(Type v)                                                                                    \
    {                                                                                                                  \
        if (FBack.Field == v) return;                                                                                  \
        FBack.Field = v;                                                                                               \
        BackgroundChanged();                                                                                           \
    }
RS_BACK_SETTER(BackgroundStyle, Style, TRSBackgroundStyle)
RS_BACK_SETTER(BackgroundColor2, BackgroundColor2, TColor)
RS_BACK_SETTER(GradientDir, GradientDir, TRSGDIPlusGradient)
RS_BACK_SETTER(GradientEndColor, GradientEndColor, TColor)
RS_BACK_SETTER(WallpaperStyle, WallpaperStyle, TRSWallpaperStyle)
#undef RS_BACK_SETTER

void TRSView::SetBackground(TColor v)
{
    if (FBack.Background == v) return;
    FBack.Background = v;
    BackgroundChanged();
}

void TRSView::SetWallpaper(const QImage& v)
{
    // There is no comparison here: assigning the same image again still counts as a change.
    FBack.Wallpaper = v;
    BackgroundChanged();
}

void TRSView::SetBorderStyle(TRSBorderStyle v)
{
    if (FBorderStyle == v) return;
    FBorderStyle = v;
    // The border width moves the bars and changes their length, so they are placed before Update()
    // works with the new client size.
    PlaceScrollBars();
    Update();
}

void TRSView::SetCtl3D(bool v)
{
    if (FCtl3D == v) return;
    FCtl3D = v;
    PlaceScrollBars();
    Update();
}

void TRSView::SetScrollBars(TScrollStyle v)
{
    if (FScrollBars == v) return;
    FScrollBars = v;
    // Bars that are no longer allowed disappear at once. An allowed bar is not shown here, because
    // whether it is needed depends on the layout behind Update().
    if (!(v & ssHorizontal)) ShowScrollBar(true, false);
    if (!(v & ssVertical)) ShowScrollBar(false, false);
    Update();
}

int32_t TRSView::BorderWidth() const
{
    if (FBorderStyle == bsNone) return 0;
    return FCtl3D ? 2 : 1;
}

int32_t TRSView::InnerWidth() const
{
    // Clamped so that a widget narrower than its two borders yields 0, not a negative size.
    return std::max(0, width() - 2 * BorderWidth());
}
int32_t TRSView::InnerHeight() const
{
    return std::max(0, height() - 2 * BorderWidth());
}

int32_t TRSView::ClientWidth() const
{
    // Uses the shown flag because isVisible() is also false while the parent is hidden. With a
    // width of 200, a border of 2 and a bar of 16 the result is 200 - 4 - 16 = 180.
    return std::max(0, InnerWidth() - (FVShown ? FVBar->sizeHint().width() : 0));
}

int32_t TRSView::ClientHeight() const
{
    return std::max(0, InnerHeight() - (FHShown ? FHBar->sizeHint().height() : 0));
}

bool TRSView::ShowScrollBar(bool horizontal, bool show)
{
    bool& shown = horizontal ? FHShown : FVShown;
    if (shown == show) return false;
    shown = show;
    (horizontal ? FHBar : FVBar)->setVisible(show);
    // Both bars are placed again, since showing or hiding one changes the length of the other.
    PlaceScrollBars();
    return true;
}

void TRSView::PlaceScrollBars()
{
    const int b = BorderWidth();
    const int hh = FHBar->sizeHint().height(), vw = FVBar->sizeHint().width();
    // Each bar stops short of the other when both are shown, which leaves a square in the bottom
    // right corner that DrawBorder() fills.
    if (FHShown) FHBar->setGeometry(b, height() - b - hh, std::max(0, InnerWidth() - (FVShown ? vw : 0)), hh);
    if (FVShown) FVBar->setGeometry(width() - b - vw, b, vw, std::max(0, InnerHeight() - (FHShown ? hh : 0)));
}

void TRSView::DrawBorder(QPainter& p)
{
    const int b = BorderWidth();
    if (b == 0) return;
    const QPalette pal = palette();
    const QRect r = rect();
    if (b == 1) {
        p.setPen(pal.color(QPalette::Shadow));
        p.setBrush(Qt::NoBrush);
        // A one pixel outline reaches one pixel beyond the rectangle's size, so the right and
        // bottom edges are pulled in to stay inside the widget.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    } else {
        // sunken client edge
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        // Drawn after the dark edges, so the light colour wins in the two corners they share.
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        const QRect in = r.adjusted(1, 1, -1, -1);
        p.setPen(pal.color(QPalette::Shadow));
        p.drawLine(in.topLeft(), in.topRight());
        p.drawLine(in.topLeft(), in.bottomLeft());
        p.setPen(pal.color(QPalette::Midlight));
        p.drawLine(in.bottomLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomRight());
    }
    if (FHShown && FVShown) {
        const int hh = FHBar->sizeHint().height(), vw = FVBar->sizeHint().width();
        p.fillRect(QRect(width() - b - vw, height() - b - hh, vw, hh), pal.color(QPalette::Window));
    }
}

void TRSView::wheelEvent(QWheelEvent* e)
{
    try {
        e->accept();
        // Wheels with fine steps send fractions of a notch: a notch is 120.
        const QPoint d = e->angleDelta();
        // A purely horizontal movement is used when there is no vertical one.
        const int delta = d.y() != 0 ? d.y() : d.x();
        const QPoint pos = e->position().toPoint() - ClientOrigin();
        bool handled = false;
        // The general handler comes first, and the up or down handler runs only if it left handled
        // false. A handled event adds nothing to the accumulator.
        if (OnMouseWheel) OnMouseWheel(this, delta, pos.x(), pos.y(), handled);
        if (!handled && delta > 0 && OnMouseWheelUp) OnMouseWheelUp(this, pos.x(), pos.y(), handled);
        if (!handled && delta < 0 && OnMouseWheelDown) OnMouseWheelDown(this, pos.x(), pos.y(), handled);
        if (handled) return;
        FWheelAccumY += delta;
        // Steps below a notch add up across events, and one large event can give several actions.
        // Three events of 50 make 150: one action with direction -1, and 30 stays for the next
        // event.
        while (FWheelAccumY >= 120 || FWheelAccumY <= -120) {
            const int direction = FWheelAccumY > 0 ? -1 : 1; // forward (away from the user) is -1
            FWheelAccumY += direction * 120;
            WheelAction(direction, pos.x(), pos.y(), e->modifiers());
        }
    } catch (...) {
        HandlerError("wheel");
    }
}
