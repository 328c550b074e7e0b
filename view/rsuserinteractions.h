// The view's interaction tools: the common tool interface that receives the
// mouse, the keys and the painting hooks before the view's own handling, the
// crop tool and the layer creation tool.
#pragma once

#include <QCursor>
#include <QRect>

#include <array>
#include <cstdint>

#include "view/rastrumview.h"

enum TRSUserInteractionEvent : uint8_t {
    rsiCropCreating = 0,
    rsiCropSizing,
    rsiCropMoving,
    rsiCropRotating,
    rsiCropEnacted,
    rsiCropCanceled,
    rsiPaintStart,
    rsiPainting,
    rsiPaintEnd,
    rsiPaintCanceled,
    rsiCloneStart,
    rsiCloning,
    rsiCloneEnd,
    rsiCloneCanceled,
    rsiRetouchStart,
    rsiRetouching,
    rsiRetouchEnd,
    rsiRetouchCanceled,
    rsiRotateStart,
    rsiRotating,
    rsiRotateEnd,
    rsiFlipped,
    rsiRotateCanceled,
    rsiLayerCreateStart,
    rsiLayerCreating,
    rsiLayerCreateEnacted,
    rsiLayerCreateCanceled,
    rsiLayerPointsStart,
    rsiLayerPointAdded,
    rsiLayerPointMoving,
    rsiLayerPointRemoved,
    rsiLayerPointsCreated,
    rsiLayerPointsEdited,
    rsiLayerPointsCanceled,
    rsiMeasuringLength,
    rsiMeasuringArea,
    rsiColorFill,
    rsiAlphaFill,
    rsiColorPickerHover,
    rsiColorPickerClick,
};

// The base of all tools. Every operation of the base does nothing and
// answers false. Positions are window (client) pixels.
class TRSUserInteraction : public TRSViewPaintHook {
public:
    explicit TRSUserInteraction(TRastrumView& view) : FView(view) { }
    ~TRSUserInteraction() override = default;

    TRastrumView& View() const { return FView; }
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);
    // Set while the tool itself changes the picture, so that the change
    // notice does not reset it.
    bool KeepOnChange() const { return FKeepOnChange; }
    // The tool is cancelled when a layer is appended through the view.
    bool CancelOnInsert() const { return FCancelOnInsert; }

    virtual bool MouseDown(Qt::MouseButton /*button*/, Qt::KeyboardModifiers /*mods*/, int32_t /*x*/, int32_t /*y*/)
    {
        return false;
    }
    virtual void AfterMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int32_t, int32_t) { }
    virtual bool MouseMove(Qt::KeyboardModifiers /*mods*/, int32_t /*x*/, int32_t /*y*/, bool /*buttonDown*/)
    {
        return false;
    }
    virtual void AfterMouseMove(Qt::KeyboardModifiers, int32_t, int32_t, bool) { }
    virtual bool MouseUp(Qt::MouseButton /*button*/, Qt::KeyboardModifiers /*mods*/, int32_t /*x*/, int32_t /*y*/)
    {
        return false;
    }
    virtual void AfterMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int32_t, int32_t) { }
    virtual void MouseLeave() { }
    virtual void Key(int /*qtKey*/, Qt::KeyboardModifiers /*mods*/, bool /*down*/) { }
    virtual bool DoubleClick(int32_t /*x*/, int32_t /*y*/) { return false; }
    // A gesture is in progress (a drag, a layer being made): the view leaves
    // the keys to the tool until it ends.
    virtual bool Busy() const { return false; }
    // The picture changed: unless keep-on-change is set, reset.
    virtual void PictureChanged()
    {
        if (!FKeepOnChange) Reset();
    }
    // Applies the pending work (true when something was applied).
    virtual bool Apply() { return false; }
    virtual void Cancel() { }
    virtual void Reset() { }

protected:
    // Keep-on-change held while the tool itself changes the picture.
    class TKeepOnChange {
    public:
        explicit TKeepOnChange(TRSUserInteraction& tool) : T(tool), Was(tool.FKeepOnChange) { T.FKeepOnChange = true; }
        ~TKeepOnChange() { T.FKeepOnChange = Was; }
        TKeepOnChange(const TKeepOnChange&) = delete;
        TKeepOnChange& operator=(const TKeepOnChange&) = delete;

    private:
        TRSUserInteraction& T;
        bool Was;
    };
    void Fire(TRSUserInteractionEvent event, int32_t info) { FView.FireUserInteraction(event, info); }
    void SetCursor(int32_t number) { FView.ShowCursorNumber(number); }
    void RestoreCursor() { FView.ShowCursorNumber(FView.CursorNumber()); }
    void Repaint() { FView.Invalidate(); }

    TRastrumView& FView;
    bool FEnabled = false;
    bool FKeepOnChange = false;
    bool FCancelOnInsert = false;
};

// What the crop tool lets the user do.
enum TRSCropOption : uint8_t {
    cropResize = 0,
    cropRotate,
    cropMove,
    cropRatioOnSides,
    cropLimitIsMinimum,
    cropInsideImage,
    cropKeepDrawnCorners,
    cropRotateByGrip,
};
using TRSCropOptions = uint8_t;
constexpr TRSCropOptions RSCropBit(TRSCropOption o)
{
    return TRSCropOptions(1u << o);
}

// An interactive crop rectangle on the current image layer: drawn, sized by
// eight grips, moved, turned, kept to a ratio or a size, or drawn as a free
// quadrilateral (perspective mode), then applied to the picture.
class TRSCropToolInteraction : public TRSUserInteraction {
public:
    explicit TRSCropToolInteraction(TRastrumView& view);

    double CropAngle() const { return FAngle; }
    void SetCropAngle(double v);
    // 0 no rectangle, 1 being drawn, 2 idle, 3 .. 10 a grip dragged, 11 turning, 12 moving.
    uint8_t State() const { return FState; }
    TRSCropOptions CropOptions() const { return FOptions; }
    void SetCropOptions(TRSCropOptions v) { FOptions = v; }
    uint8_t CropMode() const { return FMode; } // 0 rectangle, 1 perspective
    void SetCropMode(uint8_t v) { FMode = v > 1 ? 1 : v; }
    double CropAspectRatio() const { return FAspect; } // width / height, <= 0 free
    void SetCropAspectRatio(double v) { FAspect = std::isfinite(v) ? v : -1; }
    uint8_t CropQuality() const { return FQuality; }
    void SetCropQuality(uint8_t v) { FQuality = v; }
    bool CropShowThirds() const { return FThirds; }
    void SetCropShowThirds(bool v) { FThirds = v; }
    int32_t CropGripSize() const { return FGripSize; }
    void SetCropGripSize(int32_t v) { FGripSize = std::clamp(v, -1, 200); }
    int32_t CropLimitWidth() const { return FLimitW; }
    int32_t CropLimitHeight() const { return FLimitH; }
    void SetCropLimitWidth(int32_t v) { FLimitW = std::clamp(v, 0, 1 << 24); }
    void SetCropLimitHeight(int32_t v) { FLimitH = std::clamp(v, 0, 1 << 24); }

    // Corners: top-left, top-right, bottom-right, bottom-left.
    const std::array<TRSDPoint, 4>& WindowCorners() const { return FWin; }
    const std::array<TRSDPoint, 4>& PictureCorners() const { return FPic; }
    const std::array<TRSDPoint, 4>& TurnedCorners() const { return FTurned; }
    // Sets the rectangle in picture pixels (state 2).
    void SetPictureRect(double x1, double y1, double x2, double y2);
    // 0 nothing, 3 .. 10 grips, 11 turning, 12 inside.
    int32_t HitTest(double x, double y);
    QRect GripSquare(int32_t code) const { return code >= 3 && code <= 10 ? FGrips[size_t(code - 3)] : QRect(); }
    QRect RotationGripSquare() const { return FRotGrip; }

    void ApplyCrop() { Apply(); }
    void CancelCrop() { Cancel(); }

    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;
    bool MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    void Key(int qtKey, Qt::KeyboardModifiers mods, bool down) override;
    bool Apply() override;
    void Cancel() override;
    void Reset() override;
    bool Busy() const override { return FState != 0 && FState != 2; }
    bool WantsRecompose() override { return FState != 0; }
    void DrawBackBuffer(TRSBitmap& buffer, QImage& image) override;

private:
    bool PictureGeometry(
        double& L, double& T, double& Sx, double& Sy, double& Wp, double& Hp, double& Ws, double& Hs) const;
    TRSDPoint ToPicture(TRSDPoint w) const;
    TRSDPoint ToWindow(TRSDPoint p) const;
    void PictureFromWindow();
    void WindowFromPicture();
    void Turn();
    void Grips();
    double HalfGrip() const;
    QRectF PictureWindowRect() const;
    TRSDPoint ClampToPicture(TRSDPoint w) const;
    void ApplyLimits(bool leftFixed, bool topFixed);
    void KeepRatioCorner(int32_t corner, TRSDPoint mouse);
    void DragGrip(int32_t code, TRSDPoint mouse, bool keep);
    void ClampInside();
    void SizingCursor(int32_t code);
    bool KeepsProportions(Qt::KeyboardModifiers mods) const;

    std::array<TRSDPoint, 4> FWin{}, FPic{}, FTurned{};
    std::array<TRSDPoint, 4> FPressWin{}, FPressPic{}, FPressTurned{};
    double FAngle = 0, FPressAngle = 0;
    uint8_t FState = 0;
    bool FDrawn = false;
    TRSDPoint FPress{};
    TRSCropOptions FOptions = RSCropBit(cropResize) | RSCropBit(cropRotate) | RSCropBit(cropMove);
    uint8_t FMode = 0;
    double FAspect = -1, FRatio = 1;
    uint8_t FQuality = 1;
    bool FThirds = true;
    int32_t FGripSize = -1;
    int32_t FLimitW = 0, FLimitH = 0;
    std::array<QRect, 8> FGrips{};
    QRect FRotGrip;
    double FCursorAngle = 1e9;
};

// Creates a layer by dragging a rectangle (image, shape, line, polyline,
// angle or text layers), or measures a rectangle or an ellipse with a
// temporary text layer.
class TRSLayerCreateInteraction : public TRSUserInteraction {
public:
    explicit TRSLayerCreateInteraction(TRastrumView& view) : TRSUserInteraction(view) { }

    TRSLayerKind CreateKind() const { return FKind; }
    void SetCreateKind(TRSLayerKind v) { FKind = v; }
    bool Measuring() const { return FMeasuring; }
    void SetMeasuring(bool v, bool ellipse)
    {
        FMeasuring = v;
        FEllipse = ellipse;
    }
    bool Drawing() const { return FDrawing; }
    int32_t NewLayer() const { return FNewLayer; }
    double CreateAspectRatio() const { return FAspect; }
    void SetCreateAspectRatio(double v) { FAspect = std::isfinite(v) ? v : -1; }
    int32_t CreateFixedWidth() const { return FFixedW; }
    int32_t CreateFixedHeight() const { return FFixedH; }
    void SetCreateFixedWidth(int32_t v) { FFixedW = std::clamp(v, 0, 1 << 24); }
    void SetCreateFixedHeight(int32_t v) { FFixedH = std::clamp(v, 0, 1 << 24); }
    TRSDPoint StartPoint() const { return FStart; }
    TRSDPoint EndPoint() const { return FEnd; }
    // The file an image layer is loaded from when no open dialog is to be
    // shown (set by the application or a test; empty asks the dialog).
    std::function<bool(std::string& fileName)> OnChooseImage;

    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;
    bool MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    void Key(int qtKey, Qt::KeyboardModifiers mods, bool down) override;
    bool Apply() override;
    void Cancel() override;
    void Reset() override;
    bool Busy() const override { return FDrawing; }
    bool WantsRecompose() override { return FDrawing && FNewLayer >= 0; }
    bool WantsLayerBox(int32_t layerIndex) override { return !FMeasuring && layerIndex == FNewLayer; }

private:
    void Step(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool stamping);
    void CreateLayer(Qt::KeyboardModifiers mods);
    void Geometry(Qt::KeyboardModifiers mods, double& x, double& y, double& w, double& h) const;
    double Snap(double v) const;
    bool LargeEnough() const;
    void RestoreReturnLayer();

    TRSLayerKind FKind = rslkShape;
    bool FMeasuring = false, FEllipse = false;
    bool FDrawing = false;
    bool FStamping = false;
    int32_t FNewLayer = -1, FReturnLayer = 0;
    TRSDPoint FStart{}, FEnd{};
    TRSDPoint FLast{-1, -1};
    double FAspect = -1;
    int32_t FFixedW = 0, FFixedH = 0;
    double FW = 0, FH = 0;
};
