// The layers of a view: layer 0 holds the picture, further layers are
// pictures or vector items (shapes, lines, polylines, texts, angles) with a
// position, a size, a rotation and drawing options of their own. This header
// is free of Qt so that views, streams and tools can use the model directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/rsdefs.h"
#include "core/base/rsresamplefilter.h"
#include "core/base/rssettings.h"
#include "layers/rscanvasdefs.h"

class TRSBitmap;
class TRSCanvas;
class TRSLayer;
class TRSLayerStreamIO;
class TRSStream;

enum TRSLayerKind : uint8_t {
    rslkImage = 0,
    rslkShape = 1,
    rslkLine = 2,
    rslkPolyline = 3,
    rslkText = 4,
    rslkAngle = 5,
};

// Shapes of shape layers; the codes are stored in streams.
enum TRSShape : uint8_t {
    rssRectangle = 0,
    rssRoundRect, // modifier: corner size in percent of the shorter side (default 20)
    rssEllipse,
    rssTriangle, // apex at the top centre
    rssRightTriangle,
    rssDiamond,
    rssPentagon,
    rssHexagon,
    rssOctagon,
    rssStar4, // modifier: inner radius in percent of the outer (default 40)
    rssStar5,
    rssStar6,
    rssArrowLeft, // modifier: shaft thickness in percent of the height (default 50)
    rssArrowRight,
    rssArrowUp,
    rssArrowDown,
    rssCross, // modifier: bar thickness in percent (default 33)
    rssHeart,
};
constexpr int RSShapeCount = 18;

// The outline of a shape in the box (x, y, w, h) as a polygon; the ellipse
// and the heart come as fine polygons too.
std::vector<TRSDPoint> RSShapePolygon(TRSShape shape, int32_t modifier, double x, double y, double w, double h);

// Shapes of a line's ends.
enum TRSLineEndShape : uint8_t {
    rsesNone = 0,
    rsesArrow = 1, // filled arrow head
    rsesOpenArrow = 2,
    rsesCircle = 3,
    rsesSquare = 4,
    rsesDiamond = 5,
};

// Frames around text layers and line labels.
enum TRSLayerBorderShape : uint8_t {
    rslbNone = 0,
    rslbEllipse = 1,
    rslbRoundRect = 2,
    rslbBevelRect = 3,
    rslbRectangle = 4,
};

// Soft shadow (and inner glow) settings shared by objects and layers.
struct TRSVSoftShadow {
    bool Enabled = false;
    double Radius = 3.0;
    double OffsetX = 0, OffsetY = 0;
    int32_t Intensity = 100; // percent
    TColor ShadowColor = clBlack;
    bool operator==(const TRSVSoftShadow&) const = default;
};

// Magnifier of an image layer; the padding bytes travel through streams.
struct TRSLayerMagnifier {
    bool Enabled = false;
    double Rate = 2.0;
    uint8_t Shape = 0; // 0 rectangle, 1 ellipse
    uint8_t Source = 1; // 0 layer 0's picture, 1 what is drawn below the layer
    std::array<uint8_t, 7> Padding1{};
    std::array<uint8_t, 6> Padding2{};
    bool operator==(const TRSLayerMagnifier&) const = default;
};

using TRSGUID = std::array<uint8_t, 16>;
TRSGUID RSNewGUID();
// The date-time of now: days since 1899-12-30 with the time as the fraction.
double RSNowDateTime();

// Special PosX/PosY values: left (top) edge, centre, right (bottom) edge of layer 0.
constexpr int32_t RSLayerPosLeft = 2147483636;
constexpr int32_t RSLayerPosCenter = 2147483637;
constexpr int32_t RSLayerPosRight = 2147483638;

// Sizing flag bits.
enum : uint8_t {
    rslsfFixedBorder = 1, // the border width does not follow the zoom
    rslsfFixedFont = 2, // the in-place editor keeps the font height unscaled
    rslsfViewSize = 4, // the layer keeps its size in view pixels
};

// What layers need from the view that holds them. The view implements it;
// a detached layer has none.
class TRSLayerOwner {
public:
    virtual ~TRSLayerOwner() = default;
    // The layer changed: mark the view modified; repaint when its look changed.
    virtual void LayerChanged(TRSLayer& layer, bool repaint) = 0;
    // Layer 0 (the picture), or null.
    virtual TRSLayer* BackgroundLayer() = 0;
    // Zoom percentages of the view.
    virtual double ZoomX() const { return 100.0; }
    virtual double ZoomY() const { return 100.0; }
    // The view's mapping between view pixels and bitmap pixels of layer 0.
    virtual double BitmapToScreenX(double x) const { return x * ZoomX() / 100.0; }
    virtual double BitmapToScreenY(double y) const { return y * ZoomY() / 100.0; }
    virtual double ScreenToBitmapX(double x) const { return x * 100.0 / ZoomX(); }
    virtual double ScreenToBitmapY(double y) const { return y * 100.0 / ZoomY(); }
    // The view crops every layer to layer 0.
    virtual bool CropAllLayers() const { return false; }
    // A layer is being moved or resized (the fast-drawing effects apply).
    virtual bool LayerInteraction() const { return false; }
    // Whether pictures are composed with their alpha planes.
    virtual bool LayerUseAlpha() const { return true; }
    // The filter an image layer is stretched with; by default the layer's
    // own when it asks for it, nearest pixel otherwise.
    virtual TResampleFilter LayerResampleFilter(const TRSLayer& layer) const { return DefaultFilter(layer); }
    static TResampleFilter DefaultFilter(const TRSLayer& layer);
};

// The shape of new shape layers (the global default layer shape).
TRSShape RSDefaultLayerShape();

// Point spaces of layer points.
enum : int {
    rsspLayer = 0,
    rsspView = 1,
    rsspBitmap = 2
};

class TRSLayer {
public:
    virtual ~TRSLayer();
    TRSLayer(const TRSLayer&) = delete;
    TRSLayer& operator=(const TRSLayer&) = delete;

    // A new layer of a kind (owner may be null).
    static std::unique_ptr<TRSLayer> Create(TRSLayerKind kind, TRSLayerOwner* owner = nullptr);

    TRSLayerKind Kind() const { return FKind; }
    const TRSGUID& Identifier() const { return FIdentifier; }
    void SetIdentifier(const TRSGUID& id) { FIdentifier = id; }
    TRSLayerOwner* Owner() const { return FOwner; }
    void SetOwner(TRSLayerOwner* owner) { FOwner = owner; }
    bool HasFont() const { return FFont != nullptr; }
    // The layer's font (text, line and angle layers); null otherwise.
    TRSFont* Font() { return FFont.get(); }
    const TRSFont* Font() const { return FFont.get(); }
    void SetFont(const TRSFont& font);

    // ---- geometry (bitmap pixels of layer 0)
    virtual double PosX() const { return FPosX; }
    virtual double PosY() const { return FPosY; }
    virtual double Width() const { return FWidth; }
    virtual double Height() const { return FHeight; }
    void SetPosX(double v);
    void SetPosY(double v);
    void SetWidth(double v);
    void SetHeight(double v);
    // Rounded, at least 1 for sizes.
    int32_t PosXInt() const;
    int32_t PosYInt() const;
    int32_t WidthInt() const;
    int32_t HeightInt() const;
    // The stored values, as streams read and write them.
    double StoredPosX() const { return FPosX; }
    double StoredPosY() const { return FPosY; }
    double StoredWidth() const { return FWidth; }
    double StoredHeight() const { return FHeight; }
    void SetStoredGeometry(double x, double y, double w, double h);

    double Rotate() const { return FRotate; }
    void SetRotate(double degrees);
    double RotateCenterX() const { return FRotateCenterX; }
    void SetRotateCenterX(double v);
    double RotateCenterY() const { return FRotateCenterY; }
    void SetRotateCenterY(double v);

    // ---- common fields
#define RS_LAYER_PROP(Type, Name)                                                                                      \
    Type Name() const                                                                                                  \
    {                                                                                                                  \
        return F##Name;                                                                                                \
    }                                                                                                                  \
    void Set##Name(Type v);
    RS_LAYER_PROP(bool, Visible)
    RS_LAYER_PROP(bool, VisibleBox)
    RS_LAYER_PROP(bool, Selectable)
    RS_LAYER_PROP(int32_t, Transparency)
    RS_LAYER_PROP(double, Opacity)
    RS_LAYER_PROP(double, FillOpacity)
    RS_LAYER_PROP(bool, Cropped)
    RS_LAYER_PROP(bool, Locked)
    RS_LAYER_PROP(uint8_t, Operation)
    RS_LAYER_PROP(bool, IsMask)
    RS_LAYER_PROP(bool, MaskInverted)
    RS_LAYER_PROP(bool, DrawOuter)
    RS_LAYER_PROP(uint8_t, Flip)
    RS_LAYER_PROP(int32_t, AlphaEdgeFeathering)
    RS_LAYER_PROP(bool, Selected)
    RS_LAYER_PROP(int32_t, GroupIndex)
    RS_LAYER_PROP(bool, AspectRatioLocked)
    RS_LAYER_PROP(bool, AntiAlias)
    RS_LAYER_PROP(double, PreferredAspectRatio)
    RS_LAYER_PROP(int32_t, Tag)
    RS_LAYER_PROP(TColor, BorderColor)
    RS_LAYER_PROP(int32_t, BorderWidth)
    RS_LAYER_PROP(TColor, FillColor)
    RS_LAYER_PROP(TColor, FillColor2)
    RS_LAYER_PROP(uint8_t, FillGradient)
    RS_LAYER_PROP(uint8_t, RulerMode)
    RS_LAYER_PROP(TRSUnits, RulerUnits)
    RS_LAYER_PROP(uint8_t, SizingFlags)
    RS_LAYER_PROP(std::string, Name)
    RS_LAYER_PROP(std::string, Hint)
    RS_LAYER_PROP(std::string, URL)
    const std::vector<uint8_t>& UserData() const
    {
        return FUserData;
    }
    void SetUserData(std::vector<uint8_t> v);
    const TRSVSoftShadow& SoftShadow() const
    {
        return FSoftShadow;
    }
    void SetSoftShadow(TRSVSoftShadow v);
    const TRSVSoftShadow& InnerGlow() const
    {
        return FInnerGlow;
    }
    void SetInnerGlow(TRSVSoftShadow v);
    TRSCanvasTextStyling& TextStyling()
    {
        return FTextStyling;
    }
    const TRSCanvasTextStyling& TextStyling() const
    {
        return FTextStyling;
    }
    void SetTextStyling(const TRSCanvasTextStyling& v);

    bool Modified() const
    {
        return FModified;
    }
    void SetModified(bool v)
    {
        FModified = v;
    }
    double ModificationTime() const
    {
        return FModificationTime;
    }
    void SetModificationTime(double v)
    {
        FModificationTime = v;
    }
    // Last rectangle drawn in view pixels (hit tests and streams).
    const TRSRect& DrawnRect() const
    {
        return FDrawnRect;
    }
    void SetDrawnRect(const TRSRect& r)
    {
        FDrawnRect = r;
    }
    // Corners of the unrotated layer after rotation, in view pixels.
    const std::array<TRSPoint, 4>& RotatedCorners() const
    {
        return FRotatedCorners;
    }

    // Suppresses change notifications (while reading from a stream).
    void BeginUpdate()
    {
        ++FUpdating;
    }
    void EndUpdate()
    {
        --FUpdating;
    }

    // ---- the textual property interface
    // One "RSLP_key=value" line per key of the layer's kind, in the fixed order.
    void GetProperties(std::vector<std::string>& lines) const;
    // Sets one property; false when the key is unknown or the value does not
    // convert (the layer is then unchanged).
    bool SetProperty(const std::string& key, const std::string& value);
    // The value text of one key; false for an unknown key.
    bool GetProperty(const std::string& key, std::string& value) const;

    // ---- point spaces (0 thousandths of the layer, 1 view pixels, 2 bitmap pixels)
    TRSDPoint ConvertPoint(TRSDPoint p, int fromSpace, int toSpace) const;
    // Picture pixels of the layer from view pixels and back.
    int32_t ScreenToLayerX(double x) const;
    int32_t ScreenToLayerY(double y) const;
    int32_t LayerToScreenX(double x) const;
    int32_t LayerToScreenY(double y) const;

    // ---- aspect ratio and size
    void RestoreAspectRatio();
    void RestorePreferredAspectRatio();

    // ---- drawing
    // The layer's picture: an image layer's own bitmap; for the other kinds a
    // cached rendering at the current size (8-bit grey when the layer is a
    // mask, inverted with MaskInverted). Null when there is nothing to show.
    TRSBitmap* GetBitmap();
    // Draws the content into dest at width x height (rs24RGB with alpha plane).
    virtual void DrawToBitmap(TRSBitmap& dest, int32_t width, int32_t height);
    // As DrawToBitmap, supersampled twice for vector kinds with AntiAlias
    // when width x height <= 999999.
    void RenderToBitmap(TRSBitmap& dest, int32_t width, int32_t height);
    // Composes the layer onto a back buffer (rs24RGB or rs32RGB) whose pixel
    // (0,0) shows view pixel (originX, originY), at the given zoom (percent).
    // The drawn rectangle is remembered.
    virtual void PaintTo(TRSBitmap& dest, double zoomX, double zoomY, int32_t originX = 0, int32_t originY = 0);
    // The layer as one SVG element in bitmap pixels of layer 0, inside a link
    // when URL is set; image layers embed their picture as PNG.
    std::string SVGElement();
    // Drops the rendering cache.
    void ClearCache();
    // Marks the rendering cache stale.
    void Invalidate()
    {
        FCacheStale = FPaintStale = true;
    }

    // Recomputes derived bounds after a point change (line, polyline, angle).
    virtual void UpdateBounds() { }

    // ---- the layer's record of the layer block (rslayerstream.cpp)
    // Writes the record (length, version 11450, common and kind fields); an
    // image layer stores its picture under the block code (see
    // RSLayerPictureCode), without pixels when omitPixels.
    void SaveToStream(TRSStream& stream, bool omitPixels, int32_t code);
    // Reads a record of this kind that ends at end (the fields must fit in
    // it; the stream is left at end). Raises for a damaged record. pixelsRead
    // tells whether an image record held a picture.
    void LoadFromStream(TRSStream& stream, int64_t end, bool* pixelsRead = nullptr);

protected:
    TRSLayer(TRSLayerKind kind, TRSLayerOwner* owner);
    // The fields of the record in their order, through a reader or a writer.
    void StreamCommonFields(TRSLayerStreamIO& io);
    virtual void StreamKindFields(TRSLayerStreamIO& /*io*/) { }
    // A change: modified, stamped, cache stale, owner told.
    void Changed(bool look = true);
    virtual void MoveBy(double dx, double dy);
    virtual void ResizeTo(double w, double h);
    virtual void RotateChanged(double /*oldDegrees*/) { }
    virtual bool IsVector() const
    {
        return true;
    }
    // Draws the vector content into a canvas of width x height pixels.
    virtual void DrawContent(TRSCanvas& /*canvas*/, int32_t /*width*/, int32_t /*height*/) const { }
    // Whether Rotate turns the layer's picture; lines and angles turn their
    // points instead.
    virtual bool TurnsPicture() const
    {
        return true;
    }
    // The kind's SVG element with the shared attributes.
    virtual std::string SVGContent(const std::string& attributes) const = 0;
    // Layer 0's geometry for the special position values; false without a view.
    bool BackgroundRect(double& x, double& y, double& w, double& h) const;
    double ZoomFactor() const;

    TRSLayerKind FKind;
    TRSGUID FIdentifier{};
    TRSLayerOwner* FOwner = nullptr;
    double FPosX = 0, FPosY = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true, FVisibleBox = true, FSelectable = true;
    int32_t FTransparency = 255;
    double FOpacity = 1.0, FFillOpacity = 1.0;
    bool FCropped = false, FLocked = false;
    uint8_t FOperation = 0;
    std::vector<uint8_t> FUserData;
    std::string FName, FHint, FURL;
    bool FIsMask = false, FMaskInverted = false, FDrawOuter = false;
    double FRotate = 0, FRotateCenterX = 0.5, FRotateCenterY = 0.5;
    uint8_t FFlip = 2;
    int32_t FAlphaEdgeFeathering = 0;
    bool FSelected = false;
    int32_t FGroupIndex = 0;
    bool FAspectRatioLocked = false, FAntiAlias = true;
    double FPreferredAspectRatio = 1.0;
    int32_t FTag = 0;
    TColor FBorderColor = clNone;
    int32_t FBorderWidth = 1;
    TColor FFillColor = 0, FFillColor2 = 0;
    uint8_t FFillGradient = 0;
    TRSVSoftShadow FSoftShadow, FInnerGlow;
    TRSCanvasTextStyling FTextStyling;
    uint8_t FRulerMode = 0;
    TRSUnits FRulerUnits = rsuPixels;
    uint8_t FSizingFlags = 0;
    bool FModified = false;
    double FModificationTime = 0;
    std::unique_ptr<TRSFont> FFont;
    std::unique_ptr<TRSBitmap> FCache;
    bool FCacheStale = true;
    // The last composed picture of a vector layer and what it was made for.
    std::unique_ptr<TRSBitmap> FPaintCache;
    bool FPaintStale = true;
    int32_t FPaintW = 0, FPaintH = 0, FPaintDX = 0, FPaintDY = 0, FPaintDW = 0, FPaintDH = 0;
    uint32_t FPaintFast = 0;
    double FPaintZoom = 0;
    TRSRect FDrawnRect;
    std::array<TRSPoint, 4> FRotatedCorners{};
    int FUpdating = 0;

    friend struct TRSLayerPainter;
};

class TRSImageLayer : public TRSLayer {
public:
    // A layer with an empty picture of its own.
    explicit TRSImageLayer(TRSLayerOwner* owner = nullptr);
    // A layer over a picture; owned unless takeOwnership is false.
    TRSImageLayer(TRSLayerOwner* owner, TRSBitmap* bitmap, bool takeOwnership);
    ~TRSImageLayer() override;

    TRSBitmap* Bitmap() const { return FBitmap; }
    // Replaces the picture (owned).
    void SetBitmap(std::unique_ptr<TRSBitmap> bitmap);

    double Width() const override;
    double Height() const override;

    RS_LAYER_PROP(TResampleFilter, ImageResampleFilter)
    RS_LAYER_PROP(bool, ImageUseResampleFilter)
    const TRSLayerMagnifier& Magnifier() const { return FMagnifier; }
    void SetMagnifier(TRSLayerMagnifier m);
    // Width and height back to the picture's own size.
    void RestoreSize();

    void PaintTo(TRSBitmap& dest, double zoomX, double zoomY, int32_t originX = 0, int32_t originY = 0) override;

    // Reads a record of a block older than 6400 (block version, block code);
    // its picture lies where the record's last two int32 point. Returns where
    // the picture ends; the stream is left after the record.
    int64_t LoadLegacyFromStream(TRSStream& stream, int32_t blockVersion, int32_t blockCode);
    // Hands the picture objects of two layers over to each other.
    void ExchangeBitmap(TRSImageLayer& other);

protected:
    std::string SVGContent(const std::string& attributes) const override;
    bool IsVector() const override { return false; }
    void StreamKindFields(TRSLayerStreamIO& io) override;

private:
    TRSBitmap* FBitmap = nullptr;
    bool FOwnsBitmap = true;
    TResampleFilter FImageResampleFilter = rfFastLinear;
    bool FImageUseResampleFilter = false;
    TRSLayerMagnifier FMagnifier;
};

class TRSShapeLayer : public TRSLayer {
public:
    explicit TRSShapeLayer(TRSLayerOwner* owner = nullptr);
    RS_LAYER_PROP(TRSShape, Shape)
    RS_LAYER_PROP(int32_t, ShapeModifier)

protected:
    std::string SVGContent(const std::string& attributes) const override;
    void DrawContent(TRSCanvas& canvas, int32_t width, int32_t height) const override;
    void StreamKindFields(TRSLayerStreamIO& io) override;

private:
    TRSShape FShape;
    int32_t FShapeModifier = 0;
};

// Common label settings of line layers.
class TRSLineLayer : public TRSLayer {
public:
    explicit TRSLineLayer(TRSLayerOwner* owner = nullptr);

    double PosX() const override;
    double PosY() const override;
    double Width() const override;
    double Height() const override;

    // End points in bitmap pixels of layer 0.
    TRSDPoint StartPoint() const { return FP1; }
    TRSDPoint EndPoint() const { return FP2; }
    void SetPoints(TRSDPoint p1, TRSDPoint p2);
    double LineLength() const;
    // Keeps the start point and the direction.
    void SetLineLength(double length);
    // Extents beyond the points (left, top, right, bottom) that hold the end
    // shapes and the label.
    const std::array<int32_t, 4>& Extents() const { return FExtents; }
    void SetExtents(const std::array<int32_t, 4>& e) { FExtents = e; }

    RS_LAYER_PROP(TColor, LineColor)
    RS_LAYER_PROP(int32_t, LineWidth)
    RS_LAYER_PROP(TColor, LineFillColor)
    RS_LAYER_PROP(uint8_t, LineStartShape)
    RS_LAYER_PROP(uint8_t, LineEndShape)
    RS_LAYER_PROP(int32_t, LineShapeSize)
    RS_LAYER_PROP(double, LineCurve)
    RS_LAYER_PROP(std::string, LabelText)
    // Where the label sits along the line: 0 at the start, 1 at the end, 2 in the middle.
    RS_LAYER_PROP(uint8_t, LabelAlignment)
    // Across the line: 0 above it, 1 below it, 2 on it.
    RS_LAYER_PROP(uint8_t, LabelPosition)
    // Centre of the label's box (of the given size, bitmap pixels) in bitmap pixels.
    TRSDPoint LabelCenter(double boxWidth, double boxHeight) const;
    RS_LAYER_PROP(uint8_t, BorderShape)
    RS_LAYER_PROP(TColor, LabelColor)
    RS_LAYER_PROP(int32_t, LabelWidth)
    RS_LAYER_PROP(bool, ReadOnly)
    RS_LAYER_PROP(uint8_t, TextOverflow)
    RS_LAYER_PROP(double, HorzMargin)
    RS_LAYER_PROP(double, VertMargin)

    void UpdateBounds() override;

protected:
    std::string SVGContent(const std::string& attributes) const override;
    bool TurnsPicture() const override { return false; }
    void DrawContent(TRSCanvas& canvas, int32_t width, int32_t height) const override;
    void MoveBy(double dx, double dy) override;
    void ResizeTo(double w, double h) override;
    void RotateChanged(double oldDegrees) override;
    void StreamKindFields(TRSLayerStreamIO& io) override;

private:
    TRSDPoint FP1{0, 0}, FP2{100, 0};
    std::array<int32_t, 4> FExtents{};
    TColor FLineColor = clBlack;
    int32_t FLineWidth = 1;
    TColor FLineFillColor = clWhite;
    uint8_t FLineStartShape = 0, FLineEndShape = 0;
    int32_t FLineShapeSize = 20;
    double FLineCurve = 0;
    std::string FLabelText;
    uint8_t FLabelAlignment = 2, FLabelPosition = 2, FBorderShape = 4;
    TColor FLabelColor = clBlack;
    int32_t FLabelWidth = 1;
    bool FReadOnly = false;
    uint8_t FTextOverflow = 0;
    double FHorzMargin = 0, FVertMargin = 0;
};

class TRSPolylineLayer : public TRSLayer {
public:
    explicit TRSPolylineLayer(TRSLayerOwner* owner = nullptr);

    // Points in thousandths of the layer's width and height.
    const std::vector<TRSDPoint>& Points() const { return FPoints; }
    void SetPoints(const std::vector<TRSDPoint>& thousandths);
    // Replaces the points with points in bitmap pixels; with AutoSize the
    // layer's rectangle fits them.
    void SetBitmapPoints(const std::vector<TRSDPoint>& bitmapPoints);
    int PointCount() const { return int(FPoints.size()); }
    // Adds a point given in a point space; a point equal to the last one is
    // not added; the first point of an empty polyline given in view or bitmap
    // space also places the layer there. With AutoSize the layer's rectangle
    // follows the points. Returns false when the point was not added.
    bool AddPoint(double x, double y, int space);
    // A run of points along the ellipse in the box (bitmap pixels), one per
    // angle step (degrees) from startAngle over sweep (counter-clockwise).
    void AddArc(double x, double y, double w, double h, double startAngle, double sweep, double step = 5);
    void ClearPoints();
    // The point in bitmap pixels.
    TRSDPoint BitmapPoint(int index) const;

    RS_LAYER_PROP(bool, PolylineClosed)
    RS_LAYER_PROP(bool, AutoSize)

    void UpdateBounds() override;

protected:
    std::string SVGContent(const std::string& attributes) const override;
    void DrawContent(TRSCanvas& canvas, int32_t width, int32_t height) const override;
    void ResizeTo(double w, double h) override;
    void StreamKindFields(TRSLayerStreamIO& io) override;

private:
    // Refits the rectangle to the points given in bitmap pixels.
    void FitTo(const std::vector<TRSDPoint>& bitmapPoints);
    std::vector<TRSDPoint> FPoints;
    bool FPolylineClosed = false, FAutoSize = true;
};

class TRSTextLayer : public TRSLayer {
public:
    explicit TRSTextLayer(TRSLayerOwner* owner = nullptr);

    RS_LAYER_PROP(std::string, Text)
    RS_LAYER_PROP(std::string, RichText)
    RS_LAYER_PROP(bool, EnableFormatting)
    RS_LAYER_PROP(uint8_t, BorderShape)
    RS_LAYER_PROP(bool, AutoSize)
    RS_LAYER_PROP(bool, ReadOnly)
    RS_LAYER_PROP(uint8_t, TextAlignment) // 0 left, 1 right, 2 centre
    RS_LAYER_PROP(uint8_t, TextLayout) // 0 top, 1 centre, 2 bottom
    RS_LAYER_PROP(bool, WordWrap)
    RS_LAYER_PROP(double, HorzMargin)
    RS_LAYER_PROP(double, VertMargin)
    RS_LAYER_PROP(uint8_t, TextOverflow) // 0 clip, 1 show all
    RS_LAYER_PROP(double, BorderRotate)
    RS_LAYER_PROP(double, TextOffsetX)
    RS_LAYER_PROP(double, TextOffsetY)

    // Resizes the layer to hold its text (width and height in bitmap pixels).
    void SizeToFit();

protected:
    std::string SVGContent(const std::string& attributes) const override;
    void DrawContent(TRSCanvas& canvas, int32_t width, int32_t height) const override;
    void RotateChanged(double oldDegrees) override;
    void StreamKindFields(TRSLayerStreamIO& io) override;

private:
    std::string FText, FRichText;
    bool FEnableFormatting = false;
    uint8_t FBorderShape = 4;
    bool FAutoSize = false, FReadOnly = false;
    uint8_t FTextAlignment = 0, FTextLayout = 0;
    bool FWordWrap = true;
    double FHorzMargin = 0, FVertMargin = 0;
    uint8_t FTextOverflow = 0;
    double FBorderRotate = 0, FTextOffsetX = 0, FTextOffsetY = 0;
};

class TRSAngleLayer : public TRSLayer {
public:
    explicit TRSAngleLayer(TRSLayerOwner* owner = nullptr);

    double PosX() const override;
    double PosY() const override;
    double Width() const override;
    double Height() const override;

    // Arm end, vertex, arm end in bitmap pixels.
    const std::array<TRSPoint, 3>& AnglePoints() const { return FPoints; }
    void SetAnglePoints(const std::array<TRSPoint, 3>& p);
    // The angle between the arms in degrees (0..180; mode 1: counter-clockwise
    // from the first arm to the second, 0..360).
    double AngleValue() const;
    // The label with "%s" replaced by the angle value.
    std::string LabelCaption() const;
    const std::array<int32_t, 4>& Extents() const { return FExtents; }
    void SetExtents(const std::array<int32_t, 4>& e) { FExtents = e; }
    double BoundsX() const { return FBX; }
    double BoundsY() const { return FBY; }
    double BoundsWidth() const { return FBW; }
    double BoundsHeight() const { return FBH; }
    void SetBounds(double x, double y, double w, double h) { FBX = x, FBY = y, FBW = w, FBH = h; }
    double AppliedRotation() const { return FAppliedRotation; }
    void SetAppliedRotation(double v) { FAppliedRotation = v; }
    double CachedAngle() const { return FCachedAngle; }
    void SetCachedAngle(double v) { FCachedAngle = v; }
    int32_t LabelSetting() const { return FLabelSetting; }
    void SetLabelSetting(int32_t v) { FLabelSetting = v; }

    RS_LAYER_PROP(std::string, LabelText)
    RS_LAYER_PROP(uint8_t, AngleMode)

    // Turns one arm to an absolute direction (degrees, counter-clockwise from
    // east) or both arms' angle by an amount.
    void SetStartAngle(double degrees);
    void SetEndAngle(double degrees);
    void InvertAngle();
    void ChangeAngle(double degrees);

    void UpdateBounds() override;

protected:
    std::string SVGContent(const std::string& attributes) const override;
    bool TurnsPicture() const override { return false; }
    void DrawContent(TRSCanvas& canvas, int32_t width, int32_t height) const override;
    void MoveBy(double dx, double dy) override;
    void ResizeTo(double w, double h) override;
    void RotateChanged(double oldDegrees) override;
    void StreamKindFields(TRSLayerStreamIO& io) override;

private:
    // Turns the arm ending in point 0 or 2 to a direction, keeping its length.
    void TurnArmTo(size_t arm, double degrees);
    std::array<TRSPoint, 3> FPoints{TRSPoint{100, 0}, TRSPoint{0, 100}, TRSPoint{100, 100}};
    std::string FLabelText;
    int32_t FLabelSetting = 1;
    uint8_t FAngleMode = 0;
    double FBX = 0, FBY = 0, FBW = 100, FBH = 100;
    double FAppliedRotation = 0;
    std::array<int32_t, 4> FExtents{};
    double FCachedAngle = -999.0;
};

#undef RS_LAYER_PROP

// ---- value texts of the property interface (shared with streams and tools)
// Booleans: "1", "TRUE", "T" true; anything else false.
bool RSLayerStrToBool(const std::string& s);
// Whole decimal integers; false for anything else.
bool RSLayerStrToInt(const std::string& s, int64_t& v);
// Plain decimal numbers (no NaN or infinity); false for anything else.
bool RSLayerStrToFloat(const std::string& s, double& v);
// Colours: names, decimal or "$" hexadecimal numbers; "-1" a random colour,
// "-2" a random light colour.
bool RSLayerStrToColor(const std::string& s, TColor& c);
std::string RSLayerFloatToStr(double v);
// Comma-separated integers; false when any item is not one.
bool RSLayerStrToInts(const std::string& s, std::vector<int64_t>& values, size_t maxCount = 1u << 20);
// Line breaks travel as "/**/" in property texts.
std::string RSLayerEncodeLines(const std::string& text);
std::string RSLayerDecodeLines(const std::string& text);
