// The view's pixel tools: the brush, the clone stamp and the retouch
// (softening) brush, which paint strokes on the working picture; the rotate
// tool, which turns it by a drag or flips it by a double click; the fill
// tool, which floods a region with a colour or an alpha value or picks a
// colour. They work on the picture of the current image layer, or of layer 0
// when the current layer is not an image layer, and only inside the selection
// when there is one. Positions are window pixels, as for every tool.
#pragma once

#include <QPoint>

#include "view/rspaintcore.h"
#include "view/rsuserinteractions.h"

// Where an image layer's picture lies on the canvas (bitmap pixels of the
// view): stretched to the layer's shown size, mirrored by its Flip and
// turned by its Rotate about its rotation centre, as the layer is drawn.
class TRSLayerFrame {
public:
    explicit TRSLayerFrame(const TRSImageLayer& layer);
    TRSDPoint ToPicture(TRSDPoint canvas) const;
    TRSDPoint ToCanvas(TRSDPoint picture) const;

private:
    double FX, FY, FSx, FSy, FCx, FCy, FCos, FSin;
    int32_t FW, FH;
    uint8_t FFlip;
};
TRSDPoint RSCanvasToPicture(const TRSImageLayer& layer, TRSDPoint canvas);
TRSDPoint RSPictureToCanvas(const TRSImageLayer& layer, TRSDPoint picture);

// A tool that paints strokes with a round brush: press and drag paints,
// release ends the stroke, Escape during a stroke takes it back.
class TRSPaintToolInteraction : public TRSUserInteraction {
public:
    TRSPaintToolInteraction(TRastrumView& view, TRSStrokeKind kind, TRSUserInteractionEvent firstEvent);

    // Diameter in picture pixels (1 to 10000).
    double BrushWidth() const { return FBrush.Width; }
    void SetBrushWidth(double v);
    // 0 .. 1.
    double BrushOpacity() const { return FBrush.Opacity; }
    void SetBrushOpacity(double v);
    bool Painting() const { return FStroke.Active(); }
    bool Busy() const override { return Painting(); }

    // Switched off during a stroke, the tool ends it (the paint stays).
    void SetEnabled(bool v) override;
    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;
    bool MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    void MouseLeave() override;
    void Key(int qtKey, Qt::KeyboardModifiers mods, bool down) override;
    bool Apply() override;
    void Cancel() override;
    void Reset() override;
    void DrawWindow(QPainter& p) override;

protected:
    // Readies the brush for a stroke starting at the picture point; false
    // refuses the press (the view handles it then).
    virtual bool PrepareStroke(Qt::KeyboardModifiers /*mods*/, TRSDPoint /*start*/) { return true; }
    virtual void DrawMarks(QPainter& /*p*/) { }
    // The layer the stroke paints on, when its picture is the one the stroke holds.
    TRSImageLayer* StrokeLayer() const;
    void Paint(TRSDPoint to);
    void Finish();

    TRSPaintBrush FBrush;
    TRSStroke FStroke;
    TRSStrokeKind FKind;
    TRSUserInteractionEvent FFirstEvent; // start, during, end, cancelled follow in this order
    TRSImageLayer* FLayer = nullptr;
    TRSBitmap* FPicture = nullptr;
    TRSDPoint FLast{};
    QPoint FMouse{-1, -1};
};

// Paints the brush colour.
class TRSBrushToolInteraction : public TRSPaintToolInteraction {
public:
    explicit TRSBrushToolInteraction(TRastrumView& view) : TRSPaintToolInteraction(view, rsskPaint, rsiPaintStart) { }
    TColor BrushColor() const { return FBrush.Color; }
    void SetBrushColor(TColor v) { FBrush.Color = v; }
};

// Copies the picture's own pixels: a press with Ctrl (or Alt) sets the
// source; the first stroke after that fixes the offset between source and
// brush, which later strokes keep (aligned cloning) until a new source is set.
class TRSCloneToolInteraction : public TRSPaintToolInteraction {
public:
    explicit TRSCloneToolInteraction(TRastrumView& view) : TRSPaintToolInteraction(view, rsskClone, rsiCloneStart) { }
    bool HasSource() const { return FHasSource; }
    // The source point in picture pixels.
    TRSDPoint Source() const { return FSource; }
    void SetSource(TRSDPoint picturePoint);
    // The offset from the brush to the source, once a stroke fixed it.
    bool HasOffset() const { return FHasOffset; }
    TRSPoint Offset() const { return TRSPoint{FBrush.CloneDX, FBrush.CloneDY}; }

protected:
    bool PrepareStroke(Qt::KeyboardModifiers mods, TRSDPoint start) override;
    void DrawMarks(QPainter& p) override;

private:
    bool FHasSource = false, FHasOffset = false;
    TRSDPoint FSource{};
};

// Softens what it is drawn over: each pixel takes the mean of the square of
// (2 x RetouchRadius + 1) pixels around it.
class TRSRetouchToolInteraction : public TRSPaintToolInteraction {
public:
    explicit TRSRetouchToolInteraction(TRastrumView& view) : TRSPaintToolInteraction(view, rsskSoften, rsiRetouchStart)
    {
    }
    int32_t RetouchRadius() const { return FBrush.SoftenRadius; }
    void SetRetouchRadius(int32_t v) { FBrush.SoftenRadius = std::clamp(v, 1, 50); }
};

// Turns the working picture: a drag turns it about its centre by the angle
// the mouse swept (with Shift in steps of 15 degrees), shown as the turned
// outline; the release turns the pixels. Escape during the drag takes it
// back. A double click flips the picture left to right, with Shift top to
// bottom.
class TRSRotateToolInteraction : public TRSUserInteraction {
public:
    explicit TRSRotateToolInteraction(TRastrumView& view) : TRSUserInteraction(view) { }

    // Degrees, counter-clockwise on the screen, of the drag in progress.
    double Angle() const { return FAngle; }
    bool Rotating() const { return FPressed; }
    bool Busy() const override { return FPressed; }
    // The TRSBitmap::Rotate quality (0 nearest, 1 and 2 bilinear, 3 bicubic).
    uint8_t RotateQuality() const { return FQuality; }
    void SetRotateQuality(uint8_t v) { FQuality = std::min<uint8_t>(v, 3); }
    // What the corners the turn uncovers are filled with (clNone: transparent).
    TColor RotateBackground() const { return FBackground; }
    void SetRotateBackground(TColor v) { FBackground = v; }
    // Turns the working picture by degrees counter-clockwise; an upper layer
    // keeps its centre and its scale.
    bool RotatePicture(double degrees);
    void Flip(bool horizontal);

    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;
    bool MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    void Key(int qtKey, Qt::KeyboardModifiers mods, bool down) override;
    bool DoubleClick(int32_t x, int32_t y) override;
    void Cancel() override;
    void Reset() override;
    void DrawWindow(QPainter& p) override;

private:
    double SweptAngle(int32_t x, int32_t y, Qt::KeyboardModifiers mods) const;

    bool FPressed = false, FStarted = false;
    double FAngle = 0;
    QPointF FCentre, FPress;
    QPoint FMouse;
    Qt::KeyboardModifiers FPressMods;
    uint8_t FQuality = 2;
    TColor FBackground = clNone;
};

// Fill modes of the fill tool.
enum TRSFillMode : uint8_t {
    rsfmColor = 0, // a click floods the region of similar colour with FillColor
    rsfmAlpha = 1, // the region takes FillAlpha
    rsfmPicker = 2, // the colour under the mouse is reported; a click picks it
};

class TRSFillToolInteraction : public TRSUserInteraction {
public:
    explicit TRSFillToolInteraction(TRastrumView& view) : TRSUserInteraction(view) { }

    TRSFillMode FillMode() const { return FMode; }
    void SetFillMode(TRSFillMode v) { FMode = v; }
    TColor FillColor() const { return FColor; }
    void SetFillColor(TColor v) { FColor = v; }
    uint8_t FillAlpha() const { return FAlpha; }
    void SetFillAlpha(uint8_t v) { FAlpha = v; }
    // The largest distance of two colours (in 8-bit RGB) that still belong
    // to one region, as for the magic wand.
    int32_t FillTolerance() const { return FTolerance; }
    void SetFillTolerance(int32_t v) { FTolerance = std::clamp(v, 0, 442); }
    // The colour the picker saw last (clNone before it saw one).
    TColor PickedColor() const { return FPicked; }

    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;

private:
    // The working picture's colour under a window point; false outside it.
    bool ColorAt(int32_t x, int32_t y, TColor& color) const;

    TRSFillMode FMode = rsfmColor;
    TColor FColor = clBlack;
    uint8_t FAlpha = 0;
    int32_t FTolerance = 15;
    TColor FPicked = clNone;
};
