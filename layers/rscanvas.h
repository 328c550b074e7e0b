// The drawing canvas of layers, vector objects and the text editor: lines,
// shapes, arcs, curves, gradients and styled text on a QPainter, antialiased
// when the global settings allow it and the creator asks for it, and the same
// calls without antialiasing otherwise.
//
// Geometry follows the pixel-centre convention: the integer coordinate c is
// the centre of pixel c, so a one-pixel outline at integer coordinates covers
// exactly one row or column of pixels instead of blurring over two.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QTransform>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/rsdefs.h"
#include "layers/rscanvasdefs.h"
#include "codecs/metafile/metafile.h"

class TRSBitmap;

// Whether the antialiased engine may be used at all (the global `UseGDIPlus`).
bool RSCanvasEngineAllowed();

// The colour with its alpha as Qt wants it (the library's colour rule).
QColor RSQColor(TColor c, uint8_t alpha);
// The plain font record as a Qt font; heights are clamped to 1..10000 pixels.
QFont RSQFont(const TRSFont& font, bool antialias = true);

class TRSPen {
public:
    TRSPen() = default;

    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    uint8_t Transparency() const { return FTransparency; }
    void SetTransparency(uint8_t v);
    float Width() const { return FWidth; }
    void SetWidth(float v);
    TPenStyle Style() const { return FStyle; }
    void SetStyle(TPenStyle v);
    TPenMode Mode() const { return FMode; }
    void SetMode(TPenMode v);
    uint8_t LineJoin() const { return FLineJoin; }
    void SetLineJoin(uint8_t v);
    uint8_t StartCap() const { return FStartCap; }
    void SetStartCap(uint8_t v);
    uint8_t EndCap() const { return FEndCap; }
    void SetEndCap(uint8_t v);

    void Assign(const TRSPen& p);
    // True when the pen leaves no mark (clear style or fully transparent).
    bool IsClear() const;
    // The pen as Qt draws it; a clear pen is Qt::NoPen.
    QPen QtPen() const;

    std::function<void(TRSPen*)> OnChange;

private:
    void Changed();
    TColor FColor = clWhite;
    uint8_t FTransparency = 255;
    float FWidth = 1.0f;
    TPenStyle FStyle = psSolid;
    TPenMode FMode = pmCopy;
    uint8_t FLineJoin = 0, FStartCap = 0, FEndCap = 0;
};

class TRSBrush {
public:
    TRSBrush() = default;

    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    uint8_t Transparency() const { return FTransparency; }
    void SetTransparency(uint8_t v);
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle v);
    TColor Color2() const { return FColor2; }
    void SetColor2(TColor v);
    uint8_t Transparency2() const { return FTransparency2; }
    void SetTransparency2(uint8_t v);

    // A linear gradient from Color to Color2 laid over the rectangle in the
    // given direction; gpgNone removes the gradient.
    void SetGradient(TRSGDIPlusGradient direction, const TRSRect& rect);
    void SetGradient(TRSGDIPlusGradient direction, int32_t width, int32_t height);
    void SetGradientPoints(QPointF start, QPointF end);
    void ClearGradient() { SetGradientPoints({}, {}); }
    QPointF GradientStart() const { return FStart; }
    QPointF GradientEnd() const { return FEnd; }
    // Both gradient points zero means a plain brush.
    bool HasGradient() const { return !(FStart.isNull() && FEnd.isNull()); }

    void Assign(const TRSBrush& b);
    bool IsClear() const;
    bool IsHatch() const { return FStyle >= bsHorizontal && FStyle <= bsDiagCross; }
    // The brush as Qt fills with it; a hatch gives the pattern in Color only
    // (the canvas lays the Color2 background under it).
    QBrush QtBrush() const;

    std::function<void(TRSBrush*)> OnChange;

private:
    void Changed();
    TColor FColor = clWhite;
    uint8_t FTransparency = 255;
    TBrushStyle FStyle = bsSolid;
    TColor FColor2 = 0;
    uint8_t FTransparency2 = 0;
    QPointF FStart, FEnd;
};

// Start and end points of the linear gradient of a direction over a
// rectangle (x, y, w, h):
//   gpgHorizontal, gpgLeft: colour 1 at the left edge, colour 2 at the right;
//   gpgRight: the reverse; gpgVertical, gpgTop: top to bottom; gpgBottom: the reverse;
//   gpgDiagonal, gpgTopLeft: top-left corner to bottom-right corner;
//   gpgDiagonal2, gpgTopRight: top-right to bottom-left; gpgBottomLeft,
//   gpgBottomRight: from those corners to the opposite ones;
//   gpgHorzCenter, gpgVertCenter, gpgDiagCenter, gpgDiagCenter2: colour 1 on the
//   centre line, colour 2 at both edges (the gradient is mirrored at the centre).
// gpgNone gives two zero points.
void RSGradientPoints(
    TRSGDIPlusGradient direction, double x, double y, double w, double h, QPointF& start, QPointF& end);

// Surface of a canvas over raw rows: first row address, distance in bytes
// from one row to the next (negative for bottom-up rows), size and format.
struct TRSCanvasSurface {
    uint8_t* FirstRow = nullptr;
    ptrdiff_t Stride = 0;
    int32_t Width = 0, Height = 0;
    TRSPixelFormat Format = rsNull;
};

class TRSCanvas {
public:
    // Draws on any Qt paint target through the given painter (not owned). The
    // painter's state is saved here and restored at destruction.
    TRSCanvas(QPainter& painter, bool useGDIPlus = true, bool antialias = true);
    // Draws on a QImage (not owned).
    TRSCanvas(QImage& image, bool useGDIPlus = true, bool antialias = true);
    // Draws on raw rows: rs24RGB (blue, green, red bytes), rs32RGB (the fourth
    // byte is left opaque) and rs8g (grey). Other formats raise.
    TRSCanvas(const TRSCanvasSurface& surface, bool useGDIPlus = true, bool antialias = true);
    // Draws on a bitmap: straight on its rows for rs24RGB, rs32RGB and rs8g
    // in memory, otherwise on a 32-bit copy that is written back (converted to
    // the bitmap's format) when the canvas goes.
    TRSCanvas(TRSBitmap& bitmap, bool useGDIPlus = true, bool antialias = true);
    virtual ~TRSCanvas();
    TRSCanvas(const TRSCanvas&) = delete;
    TRSCanvas& operator=(const TRSCanvas&) = delete;

    // Number of canvases alive in the process that use the antialiased engine.
    static int LiveCount();

    bool UsesGDIPlus() const { return FUseEngine; }
    bool Antialias() const { return FAntialias; }

    TRSPen& Pen() { return FPen; }
    TRSBrush& Brush() { return FBrush; }
    TRSFont& Font() { return FFont; }
    TRSCanvasTextStyling& TextStyling() { return FTextStyling; }
    bool TypographicFormat() const { return FTypographic; }
    void SetTypographicFormat(bool v) { FTypographic = v; }
    QPainter* Painter() { return FPainter; }

    // Engine modes; the codes are those of the antialiased engine. Smoothing
    // 4 (antialias) or 2 (high quality) switches antialiasing on, 1 or 3 off.
    void SetSmoothingMode(uint8_t mode);
    void SetInterpolationMode(uint8_t mode);
    void SetTextRenderingHint(uint8_t hint);
    void SetCompositingMode(uint8_t mode);
    void SetCompositingQuality(uint8_t quality);

    TRSPoint PenPos() const { return FPenPos; }
    void MoveTo(int32_t x, int32_t y);
    void LineTo(int32_t x, int32_t y);
    void Line(double x1, double y1, double x2, double y2);
    void FillRect(const TRSRect& r);
    void Rectangle(const TRSRect& r);
    void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { Rectangle(TRSRect{x1, y1, x2, y2}); }
    void Ellipse(const TRSRect& r);
    void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { Ellipse(TRSRect{x1, y1, x2, y2}); }
    void RoundRect(const TRSRect& r, int32_t cornerWidth, int32_t cornerHeight);
    void Polygon(const std::vector<TRSPoint>& points);
    void Polygon(const std::vector<TRSDPoint>& points);
    void Polyline(const std::vector<TRSPoint>& points);
    void Polyline(const std::vector<TRSDPoint>& points);
    // A cardinal spline (tension 0.5) through the points.
    void Curve(const std::vector<TRSPoint>& points);
    // The arc of the ellipse inscribed in the box, counter-clockwise on screen
    // from the ray through the start point to the ray through the end point; a
    // start ray equal to the end ray draws the whole ellipse.
    void Arc(const TRSRect& box, TRSPoint start, TRSPoint end);
    // Text with its cell's top-left corner at (x, y), on the brush colour
    // unless the brush is clear; moves the pen position to the text's end.
    void TextOut(int32_t x, int32_t y, const std::string& text);
    // Text at (x, y) clipped to the rectangle, which is filled with the brush
    // first unless the brush is clear.
    void TextRect(const TRSRect& r, int32_t x, int32_t y, const std::string& text);
    // Width and height of the text in pixels (cx, cy as X, Y); a single space
    // measures as "-"; the outline width of the text styling is added.
    TRSDPoint TextExtent(const std::string& text);
    TRSPoint TextExtentInt(const std::string& text);
    // Styled text with the layout box's top-left at (x, y), lines split at line
    // breaks. With an outline or a gradient the glyphs become a path that is
    // filled and outlined. A non-zero angle (degrees, counter-clockwise)
    // turns the text about the centre of the box (of the text when the box is 0).
    void DrawText(
        const std::string& text, double x, double y, double angle = 0, double boxWidth = 0, double boxHeight = 0);
    // World transform: rotation in degrees (clockwise on screen, as the
    // engine turns) and translation; TextOut and TextRect follow translations only.
    void Rotate(double degrees);
    void Translate(double dx, double dy);
    void ResetTransform();
    // Metafiles cannot be played here: draws nothing.
    void DrawMetafile(const TRSMetafile& metafile, int32_t x, int32_t y, int32_t width, int32_t height);
    // Fills the whole rectangle with a linear gradient; the brush is unchanged.
    void GradientFillRect(const TRSRect& r, TColor color, TRSGDIPlusGradient direction, TColor color2);

    // Fills and outlines a Qt path given in canvas coordinates with the
    // current brush and pen.
    void DrawPath(const QPainterPath& path, bool fill = true, bool outline = true);

    std::function<void(TRSCanvas*)> OnDestroy;

protected:
    void Init(bool useGDIPlus, bool antialias);
    void ApplyGeometry();
    void ApplyText(bool withRotation);
    void FillWithBrush(const QPainterPath& path);
    static void AddCap(QPainterPath& outline, const QPainterPath& path, bool start, uint8_t cap, double h);
    void StrokeWithPen(const QPainterPath& path);
    void PaintTextPath(const std::string& text, double x, double y, double angle, double boxW, double boxH);
    QFont QtFont() const;

    void InitSurface(const TRSCanvasSurface& surface);
    std::unique_ptr<QImage> FOwnImage; // wraps the rows of a surface
    TRSBitmap* FWriteBack = nullptr; // bitmap drawn through a copy
    std::unique_ptr<QPainter> FOwnPainter;
    QPainter* FPainter = nullptr;
    QTransform FBase; // canvas pixels to the target
    QTransform FWorld; // Rotate/Translate
    double FTransX = 0, FTransY = 0; // the translations alone
    bool FUseEngine = false;
    bool FAntialias = false;
    bool FTextAntialias = false;
    bool FCounted = false;
    bool FTypographic = false;
    TRSPen FPen;
    TRSBrush FBrush;
    TRSFont FFont;
    TRSCanvasTextStyling FTextStyling;
    TRSPoint FPenPos;
    uint8_t FSmoothing = 0, FInterpolation = 0, FTextHint = 0;
};

struct TRSEmptyCanvasImage {
    QImage FImage{16, 16, QImage::Format_BGR888};
};

// A canvas for measuring only: antialiased, on a private 24-bit bitmap.
class TRSEmptyCanvas : private TRSEmptyCanvasImage, public TRSCanvas {
public:
    TRSEmptyCanvas();
};
