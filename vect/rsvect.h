// TRastrumVect: the vector-object view. An image view that keeps, on top of
// its layers, a list of vector objects (lines, boxes, ellipses, arcs,
// pictures, texts, memos, rulers, polylines, angles, labelled lines and
// application-defined objects), addressed by handles: an object's handle is
// its index in the object heap. The z-order lists the live handles from the
// bottom up; the default template (handle -1) is the record new objects are
// copied from; pictures live in a reference-counted store.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layers/rscanvas.h"
#include "view/rastrumview.h"
#include "vect/rsvbitmapstore.h"
#include "vect/rsvextended.h"
#include "vect/rsvrecord.h"
#include "vect/rsvundo.h"

class QTimer;
class QFont;
class QMouseEvent;
class QKeyEvent;
class TRSVPainter;
class TRSTextControl;
class TRSEdit;
class TRSVOverlay;
class TRSStream;
struct TRSVObjectBlock;

// Object tools of the view (the mouse editing acts on them).
enum TRSMouseInteractVtItems : uint8_t {
    miArea = 0,
    miLineLen,
    miPutLine,
    miPutBox,
    miPutEllipse,
    miPutBitmap,
    miPutText,
    miObjectSelect,
    miDragLen,
    miPutRuler,
    miPutPolyLine,
    miPutAngle,
    miPutMemo,
    miPutLineLabel,
    miEditPolyline,
    miUnStampMode,
    miPutExtendedObject,
};
using TRSMouseInteractVt = uint32_t;
constexpr TRSMouseInteractVt RSVtBit(TRSMouseInteractVtItems i)
{
    return TRSMouseInteractVt(1u) << i;
}

enum TRSVUndoMode : uint8_t {
    rsumSeparated = 0,
    rsumShared = 1
};

// What a measure is when it is turned into text.
enum TRSVMeasureType : uint8_t {
    rsvtArea = 0,
    rsvtLength = 1
};

// System icons for SetObjectBitmapFromIcon (the platform's identifiers).
enum : int32_t {
    RSVIconApplication = 32512,
    RSVIconError = 32513,
    RSVIconQuestion = 32514,
    RSVIconWarning = 32515,
    RSVIconInformation = 32516,
    RSVIconWinLogo = 32517,
    RSVIconShield = 32518,
};

// Registers the object file and the combined file with the codec table
// (done when the gui library loads; a view makes sure of it again).
void RSRegisterVectCodecs();

class TRastrumVect : public TRastrumView {
    Q_OBJECT
public:
    explicit TRastrumVect(QWidget* parent = nullptr);
    ~TRastrumVect() override;

    // ================================================================ store
    // A new object copied from the template, on top of the z-order; with
    // resetTemplate the template returns to its defaults afterwards.
    int32_t CreateObject(bool resetTemplate = false);
    // A new object copied from a record (a stream's, another view's). Its
    // picture, for bitmaps and memo backgrounds, is given apart (null: none).
    int32_t CreateObjectFrom(const TRSVObjectRecord& record, const TRSBitmap* picture = nullptr);
    // Frees the object's data and takes it out of the z-order and the
    // selection; -9 discards the selected objects. Discarding a discarded
    // handle does nothing.
    void DiscardObject(int32_t hobj);
    void DiscardAllObjects();
    int32_t ObjectCount() const { return int32_t(FZOrder.size()); }
    // The handle at a z-order position (0 the bottom).
    int32_t ObjectAt(int32_t index) const;
    // Whether a handle names a live object (the special handles do not).
    bool IsObject(int32_t hobj) const;
    // The record of a handle (-1 the template, -2 the newest object).
    const TRSVObjectRecord& ObjectRecord(int32_t hobj) const;
    // The template back to the defaults of a new view (white pen, its picture kept).
    void ResetTemplate();

    // ================================================================ object properties
    // Every setter takes -1 for the template (no repaint) and raises "Invalid
    // object index" for a handle that names no object.
#define RSV_OBJ_PROP(Type, Field)                                                                                      \
    Type Obj##Field(int32_t hobj) const                                                                                \
    {                                                                                                                  \
        return ObjectRecord(hobj).Field;                                                                               \
    }                                                                                                                  \
    void SetObj##Field(int32_t hobj, Type v)                                                                           \
    {                                                                                                                  \
        SetField(hobj, &TRSVObjectRecord::Field, v);                                                                   \
    }
#define RSV_OBJ_PROP_REF(Type, Field)                                                                                  \
    const Type& Obj##Field(int32_t hobj) const                                                                         \
    {                                                                                                                  \
        return ObjectRecord(hobj).Field;                                                                               \
    }                                                                                                                  \
    void SetObj##Field(int32_t hobj, const Type& v)                                                                    \
    {                                                                                                                  \
        SetField(hobj, &TRSVObjectRecord::Field, v);                                                                   \
    }
    RSV_OBJ_PROP(int32_t, X1)
    RSV_OBJ_PROP(int32_t, Y1)
    RSV_OBJ_PROP(int32_t, X2)
    RSV_OBJ_PROP(int32_t, Y2)
    RSV_OBJ_PROP(int32_t, Transparency)
    RSV_OBJ_PROP_REF(std::vector<uint8_t>, UserData)
    RSV_OBJ_PROP(bool, KeepAspectRatio)
    RSV_OBJ_PROP(uint8_t, BlendOperation)
    RSV_OBJ_PROP(int32_t, LayerIndex)
    RSV_OBJ_PROP(uint8_t, StartShape)
    RSV_OBJ_PROP(uint8_t, EndShape)
    RSV_OBJ_PROP(int32_t, ShapeWidth)
    RSV_OBJ_PROP(int32_t, ShapeLength)
    RSV_OBJ_PROP(TColor, LabelBrushColor)
    RSV_OBJ_PROP(uint8_t, LabelBrushStyle)
    RSV_OBJ_PROP(bool, LabelAtEnd)
    RSV_OBJ_PROP(uint8_t, LabelShape)
    RSV_OBJ_PROP(TColor, PenColor)
    RSV_OBJ_PROP(uint8_t, PenStyle)
    RSV_OBJ_PROP(int32_t, PenWidth)
    RSV_OBJ_PROP(TColor, BrushColor)
    RSV_OBJ_PROP(uint8_t, BrushStyle)
    RSV_OBJ_PROP(bool, Highlighted)
    RSV_OBJ_PROP(double, ArcStart)
    RSV_OBJ_PROP(double, ArcEnd)
    RSV_OBJ_PROP(bool, BitmapBorder)
    RSV_OBJ_PROP(uint8_t, TextQuality)
    RSV_OBJ_PROP(uint8_t, TextAlignment)
    RSV_OBJ_PROP(bool, PlainText)
    RSV_OBJ_PROP_REF(std::vector<TRSDPoint>, CurvePoints)
    RSV_OBJ_PROP(int32_t, CurveCharSpacing)
    RSV_OBJ_PROP(bool, CurveStretch)
    RSV_OBJ_PROP(bool, Editable)
    RSV_OBJ_PROP(bool, FlipPlacement)
    RSV_OBJ_PROP(int32_t, LineSpacing)
    RSV_OBJ_PROP(TColor, BorderColor)
    RSV_OBJ_PROP(uint8_t, BorderStyle)
    RSV_OBJ_PROP(int32_t, FixedLineHeight)
    RSV_OBJ_PROP(bool, HasBackgroundBitmap)
    RSV_OBJ_PROP(double, MarginLeft)
    RSV_OBJ_PROP(double, MarginTop)
    RSV_OBJ_PROP(double, MarginRight)
    RSV_OBJ_PROP(double, MarginBottom)
    RSV_OBJ_PROP(uint8_t, TextBackStyle)
    RSV_OBJ_PROP_REF(std::string, Name)
    RSV_OBJ_PROP(int32_t, Tag)
    RSV_OBJ_PROP(uint8_t, Flags)
    RSV_OBJ_PROP(TRSUnits, RulerUnit)
    RSV_OBJ_PROP(uint8_t, RulerType)
    RSV_OBJ_PROP(bool, PolyClosed)
    // The vertex box that is mapped onto X1..Y2 (AddObjPolyPoint widens it).
    RSV_OBJ_PROP(int32_t, PolyMinX)
    RSV_OBJ_PROP(int32_t, PolyMinY)
    RSV_OBJ_PROP(int32_t, PolyMaxX)
    RSV_OBJ_PROP(int32_t, PolyMaxY)
    RSV_OBJ_PROP_REF(TRSRect, DragStartRect)
    RSV_OBJ_PROP_REF(TRSVSoftShadow, Shadow)
    RSV_OBJ_PROP(int32_t, GroupIndex)
#undef RSV_OBJ_PROP
#undef RSV_OBJ_PROP_REF

    // The four corners at once (one repaint).
    void SetObjRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    TRSVObjectKind ObjKind(int32_t hobj) const
    {
        return ObjectRecord(hobj).Kind;
    }
    // A text, label or extended object gets a copy of the template's font
    // when it has none (and an empty text); rulers, angles and memos a font.
    void SetObjKind(int32_t hobj, TRSVObjectKind kind);
    const std::u16string& ObjText(int32_t hobj) const
    {
        return ObjectRecord(hobj).Text;
    }
    // Carriage returns are dropped; with AutoSize the object is sized to the text.
    void SetObjText(int32_t hobj, std::u16string_view text);
    std::string ObjTextUtf8(int32_t hobj) const;
    void SetObjTextUtf8(int32_t hobj, std::string_view text);
    bool ObjAutoSize(int32_t hobj) const
    {
        return ObjectRecord(hobj).AutoSize;
    }
    void SetObjAutoSize(int32_t hobj, bool v);

    // ---- font
    bool ObjHasFont(int32_t hobj) const
    {
        return bool(ObjectRecord(hobj).Font);
    }
    // The font record; the template's when the object has none.
    const TRSLogFontW& ObjFont(int32_t hobj) const;
    void SetObjFont(int32_t hobj, const TRSLogFontW& font);
    // From a Qt font: its record, and PenColor becomes the colour given.
    void SetObjFont(int32_t hobj, const QFont& font, TColor color);
    void SetObjFontName(int32_t hobj, const std::string& face);
    void SetObjFontHeight(int32_t hobj, int32_t height);
    // Style bits (fsBold, fsItalic, fsUnderline, fsStrikeOut): bold gives weight 700, otherwise 400.
    void SetObjFontStyle(int32_t hobj, uint8_t style);
    uint8_t ObjFontStyle(int32_t hobj) const;

    // ---- pictures
    // The object's picture (null when it has none).
    TRSBitmap* ObjBitmap(int32_t hobj) const;
    // Releases the old picture, then keeps the new one (null: none) in the
    // store, in an identical picture's slot when ShareBitmaps is on.
    void SetObjBitmap(int32_t hobj, const TRSBitmap* picture);
    int32_t ObjBitmapIndex(int32_t hobj) const
    {
        return ObjectRecord(hobj).BitmapIndex;
    }
    // Points the object at a filled slot (or -1 for none); raises
    // "Invalid bitmap index" for a slot without a picture.
    void SetObjBitmapIndex(int32_t hobj, int32_t slot);
    // A system icon of the size drawn on a 24-bit picture (white behind it).
    void SetObjectBitmapFromIcon(int32_t hobj, int32_t icon, int32_t width, int32_t height);
    TRSVBitmapStore& Bitmaps()
    {
        return FBitmaps;
    }
    const TRSVBitmapStore& Bitmaps() const
    {
        return FBitmaps;
    }
    // Removes empty slots and renumbers every reference (the template's too).
    void CompactBitmaps();

    // ---- angle, polyline, memo formats, extension
    std::array<TRSVIntPoint, 3> ObjAnglePoints(int32_t hobj) const
    {
        return ObjectRecord(hobj).AnglePoints;
    }
    // Exactly three points, else "Invalid Points array size"; the rectangle
    // becomes the square about the vertex that holds both arms.
    void SetObjAnglePoints(int32_t hobj, const std::vector<TRSVIntPoint>& points);
    // Appends a vertex (one equal to the last is ignored) and widens the vertex box.
    void AddObjPolyPoint(int32_t hobj, int32_t x, int32_t y);
    void ClearObjPolyPoints(int32_t hobj);
    int32_t ObjPolyPointCount(int32_t hobj) const
    {
        return ObjectRecord(hobj).PolyPointCount();
    }
    // A vertex mapped into the object's current rectangle.
    TRSVIntPoint ObjPolyPoint(int32_t hobj, int32_t index) const;
    // Text formats of a memo: one index per character into the list of formats.
    void SetObjCharFormats(
        int32_t hobj, const std::vector<int32_t>& indexes, const std::vector<TRSVCharFormat>& formats);
    const std::vector<int32_t>& ObjCharFormatIndexes(int32_t hobj) const
    {
        return ObjectRecord(hobj).CharFormatIndexes;
    }
    const std::vector<TRSVCharFormat>& ObjCharFormats(int32_t hobj) const
    {
        return ObjectRecord(hobj).CharFormats;
    }
    TRSVExtendedObject* ObjExtension(int32_t hobj) const
    {
        return ObjectRecord(hobj).Extension.get();
    }
    // Gives the object an instance (taken over; null removes it).
    void SetObjExtension(int32_t hobj, std::unique_ptr<TRSVExtendedObject> extension);
    // An instance of a registered class; false when the name is not registered.
    bool SetObjExtensionClass(int32_t hobj, const std::string& className);

    // ================================================================ selection
    // Only selectable objects (Flags bit 0); withGroup adds every selectable
    // object of the same non-zero GroupIndex.
    void AddToSelection(int32_t hobj, bool withGroup = true);
    void RemoveFromSelection(int32_t hobj, bool withGroup = true);
    void ClearSelection();
    bool IsObjectSelected(int32_t hobj) const;
    int32_t SelectedCount() const
    {
        return int32_t(FSelection.size());
    }
    // The selected handle at a position, -1 outside the range.
    int32_t SelectedAt(int32_t index) const;
    // Adds every object whose normalised rectangle lies wholly inside the
    // rectangle (bitmap pixels, inclusive corners).
    void SelectInRect(const TRSRect& rect);

    // ================================================================ hit test
    // The object nearest to a view pixel, or -3 when none is near enough:
    // distances are taken in bitmap pixels of the layer under the point and
    // the nearest object counts when its distance is at most MaxHitDistance
    // view pixels (the grip half-size when MaxHitDistance is negative).
    int32_t HitTestObject(int32_t x, int32_t y, bool selectableOnly = false);
    // The distance the hit test gives one object for a view pixel (bitmap
    // pixels of its layer); 2147483647 when it is not considered there.
    double ObjectDistance(int32_t hobj, int32_t x, int32_t y);
    double MaxHitDistance() const
    {
        return FMaxHitDistance;
    }
    void SetMaxHitDistance(double v)
    {
        FMaxHitDistance = v;
    }

    // ================================================================ layers
    // Copies an object into another view: into a vector view as an object
    // (with its picture), into a plain view as a new layer of the matching kind.
    void CopyObjectTo(int32_t hobj, TRastrumView& target);
    // Turns the layers of a view into objects of this view (layer 0 and image
    // layers only when asked; shape layers only rectangles, rounded rectangles
    // and ellipses). Returns the number of objects made.
    int32_t LayersToObjects(TRastrumView& source, bool includeLayer0 = false, bool includeImageLayers = true);
    // The layers (as the image view copies them), then every object with its
    // picture and the measure scale.
    void AssignFrom(TRastrumVect& source);
    using TRastrumView::AssignFrom;
    // The layer an object is drawn and hit with: its LayerIndex when that
    // names a layer, otherwise layer 0.
    int32_t EffectiveLayer(const TRSVObjectRecord& r) const;

    // ================================================================ streams (rsvectstream.cpp)
    // Writes one object block ("RSV") at the stream position: one object, or
    // every object (RSVAll) in z-order, with the pictures they use. The
    // picture store is compacted first; an edit in progress ends.
    void SaveObjectsToStream(TRSStream& stream, int32_t hobj = RSVAll);
    // Reads one object block; without merge the objects read replace every
    // object. False, with nothing changed and the position restored, for
    // another magic or version. The block is read whole before the objects
    // change: damaged content raises "File is corrupt" (and marks the I/O
    // object aborting) with the objects as they were. The stream is left
    // after the block.
    bool LoadObjectsFromStream(TRSStream& stream, bool merge = false);
    // The block with every object into a newly created file; an empty name does nothing.
    void SaveObjectsToFile(const std::string& fileName);
    // The combined stream: the position of the object block (an int32), the
    // layer block of every layer (pictures under compression), the object
    // block of every object.
    void SaveToStreamAll(TRSStream& stream, int32_t compression = -1);
    // Reads a combined stream, replacing the layers and the objects. False,
    // with nothing changed, when the stream does not hold one (an empty
    // stream among them); a damaged one raises with the view as it was.
    bool LoadFromStreamAll(TRSStream& stream);
    void SaveToFileAll(const std::string& fileName, int32_t compression = -1);

    // ================================================================ drawing
    // Draws objects into a picture at its own pixels: those of a layer (or
    // all, -1) and one handle or all (-3). An empty picture is first sized to
    // the bottom-right of the objects' joint bounds plus one.
    void DrawObjectsToBitmap(
        TRSBitmap& bitmap, bool antialias = true, bool ensure24 = false, int32_t layer = -1, int32_t hobj = RSVAll);
    // Draws objects (one, -3 all, -9 the selected) into the picture of their
    // layer (or of layer 0), then discards them.
    void FlattenObjects(int32_t hobj = RSVAll, bool antialias = true, bool withAlpha = false);
    // The object's rectangle joined with what its texts cover, bitmap pixels
    // with inclusive corners.
    TRSRect ObjectBounds(int32_t hobj);
    // Where the grips of a selected object are drawn (view pixels); empty when it shows none.
    std::vector<TRSPoint> ObjectGripPoints(int32_t hobj);
    // The text a length gets in rulers: fixed-point with FloatDigits decimals, a
    // space and the unit name, or what OnPresentMeasure makes of it.
    std::string MeasureText(double value, TRSUnits unit, TRSVMeasureType type);
    // A measure as fixed-point text: FloatDigits decimals of the value rounded
    // to FloatPrecision significant digits.
    std::string FormatMeasure(double value) const;
    // The length of a ruler in its unit.
    double RulerLength(int32_t hobj);
    // The angle an angle object shows, in degrees (360 minus it with
    // AngleBelow180 for 180 or more); NaN while a point is unset or an arm has
    // no length. reflex tells whether the other side was taken.
    double AngleValue(int32_t hobj, bool* reflex = nullptr);
    // Its text: the value in fixed point and the degree sign ("" without a value).
    std::string AngleText(int32_t hobj);

    // ================================================================ settings
    TRSMouseInteractVt MouseInteractVt() const
    {
        return FMouseInteractVt;
    }
    void SetMouseInteractVt(TRSMouseInteractVt v);
    TRSUnits MUnit() const
    {
        return FMUnit;
    }
    void SetMUnit(TRSUnits v);
    int32_t FloatDigits() const
    {
        return FFloatDigits;
    }
    void SetFloatDigits(int32_t v);
    int32_t FloatPrecision() const
    {
        return FFloatPrecision;
    }
    void SetFloatPrecision(int32_t v);
    double MeasureScale() const
    {
        return FMeasureScale;
    }
    void SetMeasureScale(double v);
    bool ShareBitmaps() const
    {
        return FShareBitmaps;
    }
    void SetShareBitmaps(bool v)
    {
        FShareBitmaps = v;
    }
    bool ZoomObjectsWidth() const
    {
        return FZoomObjectsWidth;
    }
    void SetZoomObjectsWidth(bool v);
    TResampleFilter BitmapResampleFilter() const
    {
        return FBitmapResampleFilter;
    }
    void SetBitmapResampleFilter(TResampleFilter v);
    bool ObjAntialias() const
    {
        return FObjAntialias;
    }
    void SetObjAntialias(bool v);
    bool SelectOnMouseDown() const
    {
        return FSelectOnMouseDown;
    }
    void SetSelectOnMouseDown(bool v)
    {
        FSelectOnMouseDown = v;
    }
    const QImage& ObjGripImage() const
    {
        return FGripImage;
    }
    void SetObjGripImage(const QImage& v);
    int32_t ObjUndoLimit() const
    {
        return FObjUndoLimit;
    }
    // A lower limit drops the oldest steps of the view's own list.
    void SetObjUndoLimit(int32_t v);
    bool ObjAutoUndo() const
    {
        return FObjAutoUndo;
    }
    void SetObjAutoUndo(bool v)
    {
        FObjAutoUndo = v;
    }
    TRSVUndoMode ObjUndoMode() const
    {
        return FObjUndoMode;
    }
    void SetObjUndoMode(TRSVUndoMode v)
    {
        FObjUndoMode = v;
    }
    bool ObjectsOnLayers() const
    {
        return FObjectsOnLayers;
    }
    void SetObjectsOnLayers(bool v);
    bool ShowLegacyWarning() const
    {
        return FShowLegacyWarning;
    }
    void SetShowLegacyWarning(bool v)
    {
        FShowLegacyWarning = v;
    }

    // ---- drawing state
    // Half the side of a grip square or the radius of a grip circle (view pixels).
    int32_t GripSize() const
    {
        return FGripImage.isNull() ? FGripSize : std::max(FGripImage.width(), FGripImage.height()) / 2;
    }
    void SetGripSize(int32_t v);
    uint8_t GripShape() const
    {
        return FGripShape;
    } // 0 square, 1 circle
    void SetGripShape(uint8_t v);
    TRSPen& GripPen()
    {
        return FGripPen;
    }
    TRSBrush& GripBrush()
    {
        return FGripBrush;
    }
    uint8_t GripTransparency() const
    {
        return FGripTransparency;
    }
    void SetGripTransparency(uint8_t v);
    TRSPen& PreviewPen()
    {
        return FPreviewPen;
    }
    TRSFont& HintFont()
    {
        return FHintFont;
    }
    TRSBrush& HintBrush()
    {
        return FHintBrush;
    }
    bool PerObjectAlpha() const
    {
        return FPerObjectAlpha;
    }
    void SetPerObjectAlpha(bool v);
    bool FastDrawing() const
    {
        return FFastDrawing;
    }
    bool BitmapAlphaHitTest() const
    {
        return FBitmapAlphaHitTest;
    }
    void SetBitmapAlphaHitTest(bool v)
    {
        FBitmapAlphaHitTest = v;
    }
    bool ShowCenterGrip() const
    {
        return FShowCenterGrip;
    }
    void SetShowCenterGrip(bool v);
    bool AngleBelow180() const
    {
        return FAngleBelow180;
    }
    void SetAngleBelow180(bool v);
    bool UprightRulerText() const
    {
        return FUprightRulerText;
    }
    void SetUprightRulerText(bool v);
    // The object open in the in-place editor (-1 none): it is not drawn.
    int32_t EditedObject() const
    {
        return FEditedObject;
    }
    void SetEditedObject(int32_t hobj);

    // ================================================================ mouse editing options
    // 0 a double click ends a polyline, 1 only the application ends it
    // (FinishPolyline), 2 points follow the dragging mouse and the release ends it.
    int32_t PolylineEndMode() const
    {
        return FPolylineEndMode;
    }
    void SetPolylineEndMode(int32_t v)
    {
        FPolylineEndMode = v;
    }
    // 0 never close, 1 close when the last point is near the first, 2 always close.
    int32_t PolylineAutoClose() const
    {
        return FPolylineAutoClose;
    }
    void SetPolylineAutoClose(int32_t v)
    {
        FPolylineAutoClose = v;
    }
    // How near (bitmap pixels, in both directions) the last point must be to close.
    int32_t PolylineClosingDistance() const
    {
        return FPolylineClosingDistance;
    }
    void SetPolylineClosingDistance(int32_t v)
    {
        FPolylineClosingDistance = v;
    }
    // Most points a freehand polyline takes before further moves are ignored.
    int32_t MaxFreehandPoints() const
    {
        return FMaxFreehandPoints;
    }
    void SetMaxFreehandPoints(int32_t v)
    {
        FMaxFreehandPoints = v;
    }
    bool AllowOutsidePoints() const
    {
        return FAllowOutsidePoints;
    }
    void SetAllowOutsidePoints(bool v)
    {
        FAllowOutsidePoints = v;
    }
    bool CenterNewObjects() const
    {
        return FCenterNewObjects;
    }
    void SetCenterNewObjects(bool v)
    {
        FCenterNewObjects = v;
    }
    bool AllowMoveOutside() const
    {
        return FAllowMoveOutside;
    }
    void SetAllowMoveOutside(bool v)
    {
        FAllowMoveOutside = v;
    }
    bool RubberBandSelect() const
    {
        return FRubberBandSelect;
    }
    void SetRubberBandSelect(bool v)
    {
        FRubberBandSelect = v;
    }
    bool EditAfterCreate() const
    {
        return FEditAfterCreate;
    }
    void SetEditAfterCreate(bool v)
    {
        FEditAfterCreate = v;
    }
    bool CenterGrip() const
    {
        return FCenterGrip;
    }
    void SetCenterGrip(bool v)
    {
        FCenterGrip = v;
    }
    double MoveTolerance() const
    {
        return FMoveTolerance;
    }
    void SetMoveTolerance(double v)
    {
        FMoveTolerance = v;
    }
    // Constrains as Alt or Ctrl would: squares, 45-degree lines, kept aspect ratios.
    bool Constrain() const
    {
        return FConstrain;
    }
    void SetConstrain(bool v)
    {
        FConstrain = v;
    }

    // ---- interaction state
    // The grip held by the current drag (0 none; 1..12 as OnObjectMoveResize gets them).
    int32_t GrabbedGrip() const
    {
        return FMs.Grip;
    }
    // The grip of the selected objects under a client pixel (0 none).
    int32_t GripAt(int32_t x, int32_t y);
    // Ends the polyline under construction as a double click would.
    void FinishPolyline();
    // Handle of the polyline or angle being built by clicks (-1 none).
    int32_t ObjectUnderConstruction() const
    {
        return FMs.Poly >= 0 ? FMs.Poly : FMs.Angle;
    }
    // The measuring hint's text ("" when none is shown) and its box in client pixels.
    const std::string& MeasureHintText() const
    {
        return FHintText;
    }
    QRect MeasureHintRect() const;
    // The rubber band or preview being drawn (client pixels, empty when none).
    QRect PreviewRect() const;

    // ================================================================ in-place text editing
    // Opens a text or memo in its editor (nothing when it is not Editable).
    void StartTextEdit(int32_t hobj);
    // Closes the editor, handing the text back to the object.
    void EndTextEdit()
    {
        LeaveEditing();
    }
    // The memo editor and the single-line editor (created hidden with the view).
    TRSTextControl* TextControl() const
    {
        return FTextControl;
    }
    TRSEdit* TextEditor() const
    {
        return FTextEdit;
    }

    // ================================================================ undo (rsvundo.cpp)
    // Stores every object as an undo step (an edit in progress ends first):
    // with rsumSeparated in the view's own list, which keeps the newest
    // ObjUndoLimit steps, then OnSaveUndo; with rsumShared in the shared
    // undo list, when one is set. With ObjAutoUndo the mouse tools store a
    // step at each mouse-down and drop it at mouse-up when nothing changed.
    void ObjSaveUndo();
    // Puts back the objects of the newest step of the own list and drops the
    // step; false when there is none. The objects take new handles in their
    // z-order and none is selected.
    bool ObjUndo();
    void ObjClearUndo();
    int32_t ObjUndoCount() const
    {
        return int32_t(FUndoSteps.size());
    }
    TRSVSharedUndo* SharedUndo() const
    {
        return FSharedUndo;
    }
    void SetSharedUndo(TRSVSharedUndo* v)
    {
        FSharedUndo = v;
    }

    // ================================================================ events
    // A step went into the view's own undo list.
    std::function<void(QObject*, TRSUndoSource source)> OnSaveUndo;
    std::function<void(QObject*)> OnSelectObject;
    std::function<void(QObject*, int32_t hobj)> OnUserSelectObject;
    std::function<void(QObject*, int32_t hobj)> OnUserDeselectObject;
    std::function<void(QObject*, int32_t hobj)> OnNewObject;
    std::function<void(QObject*, int32_t hobj, int32_t grip, int32_t& offsetX, int32_t& offsetY)> OnObjectMoveResize;
    std::function<void(QObject*, int32_t hobj)> OnObjectClick;
    std::function<void(QObject*, int32_t hobj)> OnObjectDblClick;
    std::function<void(QObject*, int32_t hobj)> OnObjectOver;
    std::function<void(QObject*)> OnVectorialChanged;
    std::function<void(QObject*)> OnBeforeVectorialChanged;
    std::function<void(QObject*, std::string& text, double value)> OnMeasureHint;
    std::function<void(QObject*, std::string& text, double value, TRSVMeasureType type)> OnPresentMeasure;
    std::function<void(QObject*, double value)> OnDragLenEnd;
    std::function<void(QObject*, int& key, Qt::KeyboardModifiers shift)> OnTextKeyDown;
    std::function<void(QObject*)> OnActivateTextEdit;
    std::function<void(QObject*)> OnDeactivateTextEdit;
    std::function<void(QObject*, int32_t hobj, QWidget* visualObject)> OnTextEdit;
    std::function<void(QObject*)> OnTextEditCursorMoved;
    // Around the drawing of each object: destination picture, its canvas, the
    // object's rectangle there and whether the alpha pass is drawn; a handler
    // that sets handled draws the object itself.
    std::function<void(QObject*, int32_t hobj, TRSBitmap& dest, TRSCanvas& canvas, const TRSRect& rect,
        bool drawingAlpha, bool& handled)>
        OnBeforeDrawObject;
    std::function<void(QObject*, int32_t hobj, TRSBitmap& dest, TRSCanvas& canvas, const TRSRect& rect,
        bool drawingAlpha, bool& handled)>
        OnAfterDrawObject;

protected:
    void DrawAfterLayer(TRSBitmap& dest, int32_t layerIndex) override;
    void DrawAfterBackBuffer(TRSBitmap& dest) override;
    bool DrawsAfterLayer(int32_t layerIndex) const override;
    // Objects go onto the 32-bit rows: QPainter fills them several times
    // faster than rs24RGB rows.
    bool HooksDrawOnRows32() const override
    {
        return true;
    }
    bool DrawsAfterBackBuffer() const override;
    void MouseInteractGeneralChanged() override;
    // Ends an in-place edit before the objects change or are read in bulk.
    virtual void LeaveEditing();
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    // Whether the left mouse button is down (painting is then fast).
    virtual bool LeftButtonDown() const;
    // The objects changed: modified, repainted.
    void ObjectsChanged();
    void FireSelectObject()
    {
        if (OnSelectObject) OnSelectObject(this);
    }

private:
    friend class TRSVPainter;
    friend class TRSVOverlay;

    // What the mouse is doing (client pixels unless said otherwise).
    struct TMouseState {
        bool Pressed = false, Moved = false, Double = false;
        int32_t Creating = 0; // the kind being dragged out; 0 none
        bool DragLen = false;
        QPoint Start, Current;
        Qt::KeyboardModifiers Mods;
        int32_t Grip = 0, GripObject = -1;
        int32_t AccX = 0, AccY = 0; // bitmap pixels already applied
        bool BeforeFired = false, Changed = false;
        int32_t Poly = -1, Angle = -1, AngleStep = 0;
        bool Freehand = false;
        int32_t Vertex = -1, Segment = -1;
        bool Deferred = false;
        bool Rubber = false;
        int32_t Hover = -1, Clicked = -1;
        QPoint RubberEnd; // rubber line from the last polyline point
        bool RubberLine = false;
    };
    void MouseDown(QMouseEvent* e, bool dbl);
    void MoveDrag(const QPoint& p, Qt::KeyboardModifiers mods);
    void MoveHover(const QPoint& p, Qt::KeyboardModifiers mods);
    void MouseUp(QMouseEvent* e);
    bool ObjectToolActive() const;
    QPoint ClampToLayer(const QPoint& p, bool outsideAllowed) const;
    TRSPoint ToBitmap(const QPoint& p, int32_t layer) const;
    QPoint Snap(const QPoint& from, const QPoint& to) const;
    bool Constrained(Qt::KeyboardModifiers mods) const;
    void ClickSelect(const QPoint& p, bool shift, bool mouseDown);
    void SaveDragStart();
    void ApplyGripOffset(int32_t dx, int32_t dy, Qt::KeyboardModifiers mods);
    void ResizeOne(TRSVObjectRecord& r, int32_t grip, int32_t dx, int32_t dy, bool keepAspect);
    void MoveOne(TRSVObjectRecord& r, int32_t dx, int32_t dy);
    void NormaliseMoved();
    void CreateDragged(const QPoint& end, Qt::KeyboardModifiers mods);
    void ClosePolyline(int32_t h);
    void FinishAngleOrPoly(int32_t h);
    void BeforeChange();
    void ArrowMove(int32_t dx, int32_t dy);
    void UpdateCursor(const QPoint& p, Qt::KeyboardModifiers mods);
    // The extension instance of a live extended object (null otherwise).
    TRSVExtendedObject* ExtensionOf(int32_t hobj) const;
    bool HasExtensionObjects() const;
    // The extension object the mouse hovers (-1 none): the one left and the one entered hear it.
    void HoverExtension(int32_t hobj);
    void ShowMeasureHint(const std::string& text, double value, const QPoint& at);
    void ClearMeasureHint();
    void ShowSelectionMeasure();
    void FindVertex(const QPoint& p);
    void AbortConstruction();
    void RepaintOverlay()
    {
        update();
    }
    void StartMemoEdit(int32_t h);
    void StartLineEdit(int32_t h);
    QRect MappedRect(const TRSVObjectRecord& r) const;
    void SetupEditors();
    // Draws the objects of a layer (-1 all) onto the composed picture.
    void DrawObjects(TRSBitmap& dest, int32_t layer);
    // The back buffer's 32-bit rows as a bitmap, current for drawing on.
    struct TDragCache {
        std::array<int64_t, 8> Key{};
        std::vector<uint8_t> Rows; // the picture with the unselected objects
    };
    // Units per bitmap pixel of the picture (the resolution and the measure scale).
    void UnitPerPixel(TRSUnits unit, double& ux, double& uy) const;

    TRSVObjectRecord& Rec(int32_t hobj);
    int32_t Resolve(int32_t hobj) const;
    template <class T>
    void SetField(int32_t hobj, T TRSVObjectRecord::*field, const T& v)
    {
        TRSVObjectRecord& r = Rec(hobj);
        if (r.*field == v) return;
        r.*field = v;
        Changed(hobj);
    }
    void Changed(int32_t hobj);
    int32_t NewHeapEntry();
    void CopyOwned(TRSVObjectRecord& r, const TRSVObjectRecord& src, const TRSBitmap* picture);
    // The rules every new object's record follows: a rectangle normalised
    // for the kinds without direction, vertices only for polylines, its
    // extension bound to it.
    void SettleRecord(TRSVObjectRecord& r, int32_t h);
    // A new object on top that takes the record over (its picture reference
    // is already counted); no notification.
    int32_t AdoptObject(TRSVObjectRecord&& record);
    // Replaces (or with merge adds to) the objects with a block read aside.
    void AdoptObjectBlock(TRSVObjectBlock&& block, bool merge);
    void FreeOwned(TRSVObjectRecord& r);
    void EnsureFontAndText(TRSVObjectRecord& r);
    void SizeToText(TRSVObjectRecord& r);
    void ResetTemplateRecord(bool keepPicture);
    std::unique_ptr<TRSBitmap> ErrorIconPicture() const;
    void SelectOne(int32_t hobj, bool add);
    // Repaints and tells OnSelectObject when the selection's size changed.
    void SelectionChangedFrom(size_t before);
    void CheckFastDrawing();
    void FastTimerTick();
    int32_t LayerUnderPoint(int32_t x, int32_t y) const;
    double Distance(const TRSVObjectRecord& r, double bx, double by) const;
    // Resolution of the picture for the unit conversion (0 when unknown).
    void PictureResolution(int32_t& dpiX, int32_t& dpiY) const;

    std::vector<std::unique_ptr<TRSVObjectRecord>> FHeap; // null: a discarded handle
    bool FHeapAllocated = false;
    std::vector<int32_t> FZOrder;
    std::vector<int32_t> FSelection;
    TRSVObjectRecord FTemplate;
    TRSVBitmapStore FBitmaps;
    std::unique_ptr<TRSVPainter> FPainter;

    TRSMouseInteractVt FMouseInteractVt = 0;
    TRSUnits FMUnit = rsuPixels;
    int32_t FFloatDigits = 2, FFloatPrecision = 15;
    double FMeasureScale = 1.0;
    bool FShareBitmaps = true, FZoomObjectsWidth = true;
    TResampleFilter FBitmapResampleFilter = rfNone;
    bool FObjAntialias = true, FSelectOnMouseDown = true;
    QImage FGripImage;
    int32_t FObjUndoLimit = 1;
    bool FObjAutoUndo = false;
    TRSVUndoMode FObjUndoMode = rsumSeparated;
    bool FObjectsOnLayers = true, FShowLegacyWarning = true;
    double FMaxHitDistance = -1;

    int32_t FGripSize = 5;
    uint8_t FGripShape = 1;
    TRSPen FGripPen, FPreviewPen;
    TRSBrush FGripBrush, FHintBrush;
    uint8_t FGripTransparency = 180;
    TRSFont FHintFont;
    bool FPerObjectAlpha = false, FFastDrawing = false, FBitmapAlphaHitTest = true;
    bool FShowCenterGrip = false, FAngleBelow180 = false, FUprightRulerText = true;
    int32_t FEditedObject = -1;
    QTimer* FFastTimer = nullptr;

    int32_t FPolylineEndMode = 0, FPolylineAutoClose = 0, FPolylineClosingDistance = 8;
    int32_t FMaxFreehandPoints = 100000;
    bool FAllowOutsidePoints = false, FCenterNewObjects = false, FAllowMoveOutside = true;
    bool FRubberBandSelect = true, FEditAfterCreate = true, FCenterGrip = false, FConstrain = false;
    double FMoveTolerance = 1;
    TMouseState FMs;
    std::string FHintText;
    QPoint FHintAt;
    double FLastMeasure = 0;
    std::unique_ptr<TRSVOverlay> FOverlay;
    TRSTextControl* FTextControl = nullptr;
    TRSEdit* FTextEdit = nullptr;
    std::u16string FEditOriginal; // the single-line text when editing began
    bool FEditingMemo = false;
    std::map<int32_t, TDragCache> FDragCache;
    bool FDestroying = false;
    // Undo: the own steps (object blocks), a count that every change of the
    // objects advances, and the step the current mouse edit stored.
    std::deque<std::vector<uint8_t>> FUndoSteps;
    TRSVSharedUndo* FSharedUndo = nullptr;
    uint64_t FObjectsVersion = 0;
    bool FUndoPending = false;
    uint64_t FUndoVersion = 0;
    // The oldest steps the pending one pushed out, put back should it be dropped.
    std::deque<std::vector<uint8_t>> FUndoDropped;
    TRSVUndoPictureCache FUndoPictures;
    // Stores a step; true when one was stored.
    bool StoreUndoStep();
    // Mouse edits: a step at the start, dropped at the end when nothing changed.
    void BeginUndoStep();
    void EndUndoStep();
};
