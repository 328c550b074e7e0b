// TRSView: the scrollable base control of the image views. It owns the
// border, the two scrollbars with their parameters, the mouse-wheel
// parameters and the background settings; TRastrumView builds on it.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "view/rsbackground.h"

class QScrollBar;

enum TScrollStyle : uint8_t {
    ssNone = 0,
    ssHorizontal = 1,
    ssVertical = 2,
    ssBoth = 3
};
enum TRSBorderStyle : uint8_t {
    bsNone = 0,
    bsSingle = 1
};

struct TRSScrollBarParams {
    int32_t LineStep = -1;
    int32_t PageStep = -1;
    bool Tracking = true;
};

enum TRSMouseWheelParamsAction : uint8_t {
    rsmwNone = 0,
    rsmwVScroll,
    rsmwZoom,
    rsmwNavigate,
    rsmwZoomView
};
enum TRSMouseWheelParamsVariation : uint8_t {
    rsmwAbsolute = 0,
    rsmwPercentage
};
enum TRSMouseWheelParamsZoomPosition : uint8_t {
    rsmwCenter = 0,
    rsmwMouse
};

class TRSMouseWheelParams {
public:
    explicit TRSMouseWheelParams(TRSMouseWheelParamsAction created = rsmwZoom)
        : Action(created), FCreatedAction(created)
    {
    }
    TRSMouseWheelParams(const TRSMouseWheelParams&) = default;
    // Copies every field, the remembered action too.
    TRSMouseWheelParams& operator=(const TRSMouseWheelParams&) = default;
    void Assign(const TRSMouseWheelParams& other) { *this = other; }

    bool InvertDirection = false;
    TRSMouseWheelParamsAction Action;
    TRSMouseWheelParamsVariation Variation = rsmwPercentage;
    int32_t Value = 8;
    TRSMouseWheelParamsZoomPosition ZoomPosition = rsmwCenter;
    // The action the object was created with (stored only when Action differs).
    TRSMouseWheelParamsAction CreatedAction() const { return FCreatedAction; }
    bool ActionStored() const { return Action != FCreatedAction; }

private:
    TRSMouseWheelParamsAction FCreatedAction;
};

class TRSView : public QWidget {
    Q_OBJECT
public:
    explicit TRSView(QWidget* parent = nullptr);
    ~TRSView() override;

    // ---- background
    TColor Background() const { return FBack.Background; }
    void SetBackground(TColor v);
    TRSBackgroundStyle BackgroundStyle() const { return FBack.Style; }
    void SetBackgroundStyle(TRSBackgroundStyle v);
    TColor BackgroundColor2() const { return FBack.BackgroundColor2; }
    void SetBackgroundColor2(TColor v);
    TRSGDIPlusGradient GradientDir() const { return FBack.GradientDir; }
    void SetGradientDir(TRSGDIPlusGradient v);
    TColor GradientEndColor() const { return FBack.GradientEndColor; }
    void SetGradientEndColor(TColor v);
    const QImage& Wallpaper() const { return FBack.Wallpaper; }
    void SetWallpaper(const QImage& v);
    TRSWallpaperStyle WallpaperStyle() const { return FBack.WallpaperStyle; }
    void SetWallpaperStyle(TRSWallpaperStyle v);
    TRSBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TRSBorderStyle v);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool v);
    const TRSBackgroundParams& BackgroundParams() const { return FBack; }

    // ---- scrollbars
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle v);
    TRSScrollBarParams& HorizScrollBarParams() { return FHParams; }
    TRSScrollBarParams& VertScrollBarParams() { return FVParams; }
    QScrollBar* HorzScrollBar() const { return FHBar; }
    QScrollBar* VertScrollBar() const { return FVBar; }

    // ---- mouse wheel
    TRSMouseWheelParams& MouseWheelParams() { return FWheel; }
    TRSMouseWheelParams& MouseWheelParamsAlt() { return FWheelAlt; }
    void SetMouseWheelParams(const TRSMouseWheelParams& v) { FWheel = v; }
    void SetMouseWheelParamsAlt(const TRSMouseWheelParams& v) { FWheelAlt = v; }

    // Platform wheel events first: a handler that sets handled stops the
    // view's own action. (sender, delta in 1/120 notches, x, y, handled)
    std::function<void(QObject*, int, int, int, bool&)> OnMouseWheel;
    std::function<void(QObject*, int, int, bool&)> OnMouseWheelUp;
    std::function<void(QObject*, int, int, bool&)> OnMouseWheelDown;

    // ---- client geometry (the area inside the border and the scrollbars)
    int32_t BorderWidth() const;
    int32_t ClientWidth() const;
    int32_t ClientHeight() const;
    // The area inside the border only.
    int32_t InnerWidth() const;
    int32_t InnerHeight() const;
    QPoint ClientOrigin() const { return QPoint(BorderWidth(), BorderWidth()); }

    // The layout refresh.
    virtual void Update() { }

protected:
    // Background settings changed (UpdateReason 4 in the view).
    virtual void BackgroundChanged() { Update(); }
    // A scrollbar action (QAbstractSlider::SliderAction) on one axis.
    virtual void ScrollBarAction(bool horizontal, int action, int sliderPosition) = 0;
    // The view's wheel action for one notch direction (-1 forward, +1 backward).
    virtual void WheelAction(int direction, int x, int y, Qt::KeyboardModifiers mods) = 0;
    // An error caught at the edge of a wheel or scrollbar handler (never thrown on).
    virtual void HandlerError(const char* /*where*/) { }
    // Shows or hides one bar (true when visibility changed) and places both.
    bool ShowScrollBar(bool horizontal, bool show);
    void PlaceScrollBars();
    void DrawBorder(class QPainter& p);

    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

    TRSBackgroundParams FBack;
    TRSBorderStyle FBorderStyle = bsSingle;
    bool FCtl3D = true;
    TScrollStyle FScrollBars = ssBoth;
    TRSScrollBarParams FHParams, FVParams;
    TRSMouseWheelParams FWheel{rsmwZoom}, FWheelAlt{rsmwNone};
    QScrollBar* FHBar = nullptr;
    QScrollBar* FVBar = nullptr;
    bool FHShown = false, FVShown = false;
    int FWheelAccumY = 0, FWheelAccumX = 0;
};
