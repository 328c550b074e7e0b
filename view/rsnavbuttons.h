// The navigation buttons: four buttons over the view that step through the
// frames (pages) of the file its I/O object loaded — first, previous, next,
// last — in a row centred at the bottom of the image area. They show while
// the file has more than one frame, or always when OnButtonClick is
// assigned (the application then navigates as it likes). Positions are
// window pixels.
#pragma once

#include <QRect>

#include <functional>

#include "view/rsuserinteractions.h"

enum TRSNavButton : uint8_t {
    rsnbFirst = 0,
    rsnbPrior,
    rsnbNext,
    rsnbLast,
};
constexpr int RSNavButtonCount = 4;

class TRSButtonsInteraction : public TRSUserInteraction {
public:
    explicit TRSButtonsInteraction(TRastrumView& view) : TRSUserInteraction(view) { }

    // Side of a button in window pixels (16 to 64).
    int32_t ButtonSize() const { return FSize; }
    void SetButtonSize(int32_t v);
    bool ButtonsShown() const;
    // The window rectangle of a button (empty while the buttons are hidden).
    QRect ButtonRect(TRSNavButton button) const;
    // False for a button that would not move (first and previous on the first
    // frame, next and last on the last one) unless OnButtonClick is assigned.
    bool ButtonEnabled(TRSNavButton button) const;
    // What a click on the button does: OnButtonClick first; unless it
    // handles it, the I/O object seeks that frame.
    void Click(TRSNavButton button);
    std::function<void(TRSButtonsInteraction*, TRSNavButton, bool& handled)> OnButtonClick;

    void SetEnabled(bool v) override;
    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;
    bool MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool DoubleClick(int32_t x, int32_t y) override;
    void MouseLeave() override;
    void Reset() override { FPressed = -1; }
    void DrawWindow(QPainter& p) override;

private:
    int32_t ButtonAt(int32_t x, int32_t y) const;
    int32_t FrameCount() const;
    int32_t FrameIndex() const;

    int32_t FSize = 28;
    int32_t FPressed = -1, FHover = -1;
};
