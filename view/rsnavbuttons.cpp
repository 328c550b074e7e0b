// The navigation buttons.
#include "view/rsnavbuttons.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

#include "io/rastrumio.h"
#include "meta/rsioparams.h"

void TRSButtonsInteraction::SetButtonSize(int32_t v)
{
    v = std::clamp(v, 16, 64);
    if (FSize == v) return;
    FSize = v;
    FView.update();
}

void TRSButtonsInteraction::SetEnabled(bool v)
{
    TRSUserInteraction::SetEnabled(v);
    FView.update();
}

int32_t TRSButtonsInteraction::FrameCount() const
{
    // Without an I/O object the count is 0, which hides the buttons unless OnButtonClick is
    // assigned.
    return FView.HasIO() ? FView.IO().Params().ImageCount() : 0;
}

int32_t TRSButtonsInteraction::FrameIndex() const
{
    return FView.HasIO() ? FView.IO().Params().ImageIndex() : 0;
}

bool TRSButtonsInteraction::ButtonsShown() const
{
    return FEnabled && (FrameCount() > 1 || OnButtonClick);
}

QRect TRSButtonsInteraction::ButtonRect(TRSNavButton button) const
{
    // The empty rectangle also switches off hit testing, since ButtonAt finds no point inside it.
    if (!ButtonsShown() || int(button) >= RSNavButtonCount) return QRect();
    const TRSViewGeometry& g = FView.Geometry();
    // With FSize 28 the gap is 7 and the row is 4 * 28 + 3 * 7 = 133 wide. In an image area of 800
    // x 600 the row starts 333 pixels right of RulerLeft, the third button 70 further on, and the
    // top lies 565 below RulerTop.
    const int32_t gap = FSize / 4, row = RSNavButtonCount * FSize + (RSNavButtonCount - 1) * gap;
    const int32_t left = g.RulerLeft + (g.ImageAreaWidth - row) / 2;
    const int32_t top = g.RulerTop + g.ImageAreaHeight - FSize - gap;
    return QRect(left + int(button) * (FSize + gap), top, FSize, FSize);
}

bool TRSButtonsInteraction::ButtonEnabled(TRSNavButton button) const
{
    if (OnButtonClick) return true;
    const int32_t i = FrameIndex(), n = FrameCount();
    // Frame indexes count from 0: with 3 frames, index 2 disables next and last, index 0 first and
    // prior. With no frames all four are disabled, since 0 < -1 fails.
    return button == rsnbFirst || button == rsnbPrior ? i > 0 : i < n - 1;
}

int32_t TRSButtonsInteraction::ButtonAt(int32_t x, int32_t y) const
{
    for (int b = 0; b < RSNavButtonCount; ++b)
        if (ButtonRect(TRSNavButton(b)).contains(x, y)) return b;
    return -1;
}

void TRSButtonsInteraction::Click(TRSNavButton button)
{
    bool handled = false;
    if (OnButtonClick) OnButtonClick(this, button, handled);
    // With OnButtonClick assigned ButtonEnabled is true, so an unhandled click on the first or
    // last frame still reaches Seek.
    if (handled || !FView.HasIO() || !ButtonEnabled(button)) return;
    // Indexed by TRSNavButton, so the order must match the enum.
    static const TRSIOSeekDestination seek[] = {rsioSeekFirst, rsioSeekPrior, rsioSeekNext, rsioSeekLast};
    FView.IO().Seek(seek[button]);
    FView.update();
}

bool TRSButtonsInteraction::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t x, int32_t y)
{
    const int32_t b = ButtonAt(x, y);
    if (b < 0) return false;
    // Other mouse buttons are swallowed over a button but arm no click.
    if (button == Qt::LeftButton) FPressed = b;
    return true;
}

bool TRSButtonsInteraction::MouseMove(Qt::KeyboardModifiers, int32_t x, int32_t y, bool)
{
    const int32_t b = ButtonAt(x, y);
    if (b != FHover) {
        FHover = b;
        FView.update();
    }
    return FPressed >= 0 || b >= 0;
}

bool TRSButtonsInteraction::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int32_t x, int32_t y)
{
    const int32_t pressed = FPressed;
    FPressed = -1;
    if (button != Qt::LeftButton || pressed < 0) return ButtonAt(x, y) >= 0;
    // a click is a press and a release on the same button
    if (ButtonAt(x, y) == pressed) Click(TRSNavButton(pressed));
    return true;
}

bool TRSButtonsInteraction::DoubleClick(int32_t x, int32_t y)
{
    // a quick second click steps again
    const int32_t b = ButtonAt(x, y);
    if (b < 0) return false;
    // FPressed is not set here, so the release that follows the double click does not step once
    // more.
    Click(TRSNavButton(b));
    return true;
}

void TRSButtonsInteraction::MouseLeave()
{
    if (FHover < 0) return;
    FHover = -1;
    FView.update();
}

void TRSButtonsInteraction::DrawWindow(QPainter& p)
{
    if (!ButtonsShown()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int b = 0; b < RSNavButtonCount; ++b) {
        const QRectF r = ButtonRect(TRSNavButton(b));
        const bool on = ButtonEnabled(TRSNavButton(b));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, b == FHover && on ? 170 : 110));
        p.drawRoundedRect(r, 4, 4);
        p.setBrush(QColor(255, 255, 255, on ? 230 : 90));
        // a triangle pointing the way, with a bar for first and last
        const double s = r.width() / 4, cx = r.center().x(), cy = r.center().y();
        // The tip lies s from the centre on the side of dir, the base s on the other side; a
        // 28-pixel button has s = 7. The bar runs outward from the tip, so for first its width is
        // negative and normalized() turns it round.
        const double dir = b <= rsnbPrior ? -1 : 1;
        p.drawPolygon(
            QPolygonF({QPointF(cx + dir * s, cy), QPointF(cx - dir * s, cy - s), QPointF(cx - dir * s, cy + s)}));
        if (b == rsnbFirst || b == rsnbLast) p.drawRect(QRectF(cx + dir * s, cy - s, dir * s / 2, 2 * s).normalized());
    }
    p.restore();
}
