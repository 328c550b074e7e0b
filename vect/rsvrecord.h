// The vector object record and the byte records it carries: the 92-byte wide
// font record (LOGFONTW, with the 60-byte LOGFONTA for old streams) and the
// 280-byte character format of memos. Free of Qt, so that the object streams
// and tools can use the records directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/rsdefs.h"
#include "core/base/rssettings.h"
#include "core/base/rsvalueptr.h"
#include "layers/rslayers.h" // TRSVSoftShadow

class TRSVExtendedObject;

// Object kinds; stored as one byte. Codes 13 and above behave like okNone.
enum TRSVObjectKind : uint8_t {
    okNone = 0,
    okLine = 1,
    okBox = 2,
    okEllipse = 3,
    okArc = 4,
    okBitmap = 5,
    okText = 6,
    okRuler = 7,
    okPolyline = 8,
    okAngle = 9,
    okMemo = 10,
    okLineLabel = 11,
    okExtended = 12,
};
constexpr int RSVObjectKindCount = 13;

// Special handles.
constexpr int32_t RSVTemplate = -1; // the default template
constexpr int32_t RSVNewest = -2; // the newest live object
constexpr int32_t RSVAll = -3; // every object (and "no object" as a hit-test result)
constexpr int32_t RSVNone = -4;
constexpr int32_t RSVSelected = -9; // the selected objects

// Flags bits.
enum : uint8_t {
    rsvfSelectable = 1,
    rsvfMovable = 2,
    rsvfResizable = 4,
    rsvfVisible = 8,
    rsvfGripsHidden = 16,
};
constexpr uint8_t RSVDefaultFlags = rsvfSelectable | rsvfMovable | rsvfResizable | rsvfVisible;

// End shapes of lines: 1 a reversed arrowhead (base on the end point, tip
// pointing inwards), 2 an arrowhead with its tip on the end point.
enum : uint8_t {
    rsvesNone = 0,
    rsvesReversedArrow = 1,
    rsvesArrow = 2,
};

// The value of an angle point that is not set yet (while an angle is created).
constexpr int32_t RSVUnsetPoint = -1000000;

constexpr double RSVTwoPi = 6.283185307179586;

// The platform's wide font record, 92 bytes when stored: five int32 (height,
// width, escapement in tenths of a degree counter-clockwise, orientation,
// weight), eight bytes (italic, underline, strike-out, character set, output,
// clip precision, quality, pitch and family) and 32 UTF-16 units of face name.
struct TRSLogFontW {
    int32_t Height = 0;
    int32_t Width = 0;
    int32_t Escapement = 0;
    int32_t Orientation = 0;
    int32_t Weight = 400;
    uint8_t Italic = 0;
    uint8_t Underline = 0;
    uint8_t StrikeOut = 0;
    uint8_t CharSet = 1;
    uint8_t OutPrecision = 0;
    uint8_t ClipPrecision = 0;
    uint8_t Quality = 0;
    uint8_t PitchAndFamily = 0;
    std::array<char16_t, 32> FaceName{};

    static constexpr size_t Size = 92;
    static constexpr size_t SizeA = 60; // the 8-bit form
    static constexpr size_t MaxFaceLength = 31;

    // The face up to its terminating zero.
    std::u16string Face() const;
    std::string FaceUtf8() const;
    // At most 31 units are kept; the rest of the array is zero.
    void SetFace(std::u16string_view face);
    void SetFaceUtf8(std::string_view face);

    void ToBytes(uint8_t* out) const;
    // Reads 92 bytes. The face is terminated at its last unit whatever the
    // bytes say, and the height kept away from INT32_MIN (whose magnitude has
    // no int32).
    static TRSLogFontW FromBytes(const uint8_t* in);
    // Reads the 60-byte 8-bit form, widening the face from Windows-1252.
    static TRSLogFontW FromBytesA(const uint8_t* in);
    void ToBytesA(uint8_t* out) const;

    bool operator==(const TRSLogFontW&) const = default;
};

// The memo character format, 280 bytes as stored: reference count (int32, 0),
// face name as a length byte (4) and up to 255 single-byte characters (5),
// height (int32, 260; the platform's font height, never 0), style (264: bit 0
// bold, 1 italic, 2 underline, 3 strike-out), three padding bytes (265),
// font colour (int32, 268), background colour (int32, 272), background brush
// style (276), paragraph alignment (277: 0 left, 1 right, 2 centre,
// 3 justified) and two reserved bytes (278). Every byte is part of the value,
// so records are zero-filled when made and two formats are equal when the 276
// bytes after the reference count are.
struct TRSVCharFormat {
    int32_t RefCount = 0;
    uint8_t NameLength = 0;
    std::array<uint8_t, 255> Name{};
    int32_t Height = -13;
    uint8_t Style = 0;
    std::array<uint8_t, 3> Padding{};
    TColor Color = clBlack;
    TColor BackColor = clWhite;
    uint8_t BackStyle = 1; // clear
    uint8_t Alignment = 0;
    std::array<uint8_t, 2> Reserved{};

    static constexpr size_t Size = 280;

    // The face in UTF-8 (Windows-1252 in the record); a longer name is cut to 255 bytes.
    std::string FontName() const;
    void SetFontName(std::string_view utf8);

    void ToBytes(uint8_t* out) const;
    static TRSVCharFormat FromBytes(const uint8_t* in);
    // Equal apart from the reference count.
    bool SameFormat(const TRSVCharFormat& o) const;
    bool operator==(const TRSVCharFormat&) const = default;
};

// A font record as the drawing canvas takes it (height scaled and truncated
// by the caller); the style bits come from weight, italic, underline and
// strike-out, the colour is the given one.
TRSFont RSVCanvasFont(const TRSLogFontW& lf, TColor color);
// The character format's font as the canvas takes it.
TRSFont RSVCanvasFont(const TRSVCharFormat& f);
// The platform font quality of a text quality code (0 antialiased, 1 ClearType,
// 2 ClearType natural, 3 default, 4 draft, 5 non-antialiased, 6 proof).
uint8_t RSVFontQuality(uint8_t textQuality);

struct TRSVIntPoint {
    int32_t X = 0, Y = 0;
    bool operator==(const TRSVIntPoint&) const = default;
};

// One vector object. Coordinates are bitmap pixels of the layer the object is
// bound to. Fields in their order; the ones "filled while drawing" are
// caches of the renderer.
struct TRSVObjectRecord {
    int32_t X1 = 0, Y1 = 0, X2 = 63, Y2 = 63;
    TRSVObjectKind Kind = okNone;
    int32_t Transparency = 255; // 0 invisible ... 255 opaque
    std::vector<uint8_t> UserData; // UserDataLength is its size
    bool KeepAspectRatio = false;
    uint8_t BlendOperation = 0;
    int32_t LayerIndex = 0;
    uint8_t StartShape = 0, EndShape = 0;
    int32_t ShapeWidth = 10, ShapeLength = 20;
    TColor LabelBrushColor = clWhite;
    uint8_t LabelBrushStyle = 0;
    bool LabelAtEnd = true;
    uint8_t LabelShape = 1;
    TRSRect LabelRect; // filled while drawing, bitmap pixels
    TColor PenColor = clWhite;
    uint8_t PenStyle = 0;
    int32_t PenWidth = 1;
    TColor BrushColor = clWhite;
    uint8_t BrushStyle = 1;
    bool Highlighted = false;
    double ArcStart = 0, ArcEnd = RSVTwoPi;
    int32_t BitmapIndex = -1;
    bool BitmapBorder = false;
    std::u16string Text; // never holds carriage returns
    TRSValuePtr<TRSLogFontW> Font;
    uint8_t TextQuality = 0;
    uint8_t TextAlignment = 0;
    bool AutoSize = false;
    bool PlainText = true;
    std::vector<TRSDPoint> CurvePoints; // fractions of the rectangle
    int32_t CurveCharSpacing = -10;
    bool CurveStretch = true;
    bool Editable = true;
    bool FlipPlacement = false;
    std::vector<int32_t> CharFormatIndexes;
    std::vector<TRSVCharFormat> CharFormats;
    int32_t LineSpacing = 0;
    TColor BorderColor = clWhite;
    uint8_t BorderStyle = 0;
    int32_t FixedLineHeight = 0;
    bool HasBackgroundBitmap = false;
    double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    uint8_t TextBackStyle = 0;
    std::string Name; // Windows-1252 bytes
    int32_t Tag = 0;
    uint8_t Flags = RSVDefaultFlags;
    TRSUnits RulerUnit = rsuPixels;
    uint8_t RulerType = 2;
    std::vector<TRSVIntPoint> PolyPoints; // PolyPointCount is its size
    int32_t PolyCapacity = 0;
    int32_t PolyMinX = 0, PolyMinY = 0, PolyMaxX = 0, PolyMaxY = 0;
    bool PolyClosed = false;
    std::vector<TRSVIntPoint> PolyScreenPoints; // filled while drawing, view pixels
    std::array<TRSVIntPoint, 3> AnglePoints{TRSVIntPoint{0, 0}, TRSVIntPoint{50, 0}, TRSVIntPoint{50, 50}};
    TRSRect DragStartRect;
    TRSRect DrawnBounds; // filled while drawing, target pixels
    int32_t DrawnMargin = 0;
    TRSVSoftShadow Shadow{false, 3.0, 3, 3, 100, clBlack};
    TRSValuePtr<TRSVExtendedObject> Extension;
    int32_t GroupIndex = 0;

    int32_t UserDataLength() const { return int32_t(UserData.size()); }
    int32_t PolyPointCount() const { return int32_t(PolyPoints.size()); }
    int32_t CurvePointCount() const { return int32_t(CurvePoints.size()); }
    bool Visible() const { return Flags & rsvfVisible; }
    bool Selectable() const { return Flags & rsvfSelectable; }
};

// The kind as drawn and hit: codes beyond the table count as okNone.
inline TRSVObjectKind RSVEffectiveKind(const TRSVObjectRecord& r)
{
    return r.Kind < RSVObjectKindCount ? r.Kind : okNone;
}
// Kinds whose two points keep their direction (not normalised).
bool RSVKindKeepsDirection(TRSVObjectKind kind);
// Whether the record refers to a picture of the store: a bitmap object, or a
// memo that draws one behind its text.
inline bool RSVUsesPicture(const TRSVObjectRecord& r)
{
    const TRSVObjectKind k = RSVEffectiveKind(r);
    return k == okBitmap || (k == okMemo && r.HasBackgroundBitmap);
}
// Kinds that carry a text and a font, and kinds that carry only a font.
bool RSVKindHasText(TRSVObjectKind kind);
bool RSVKindHasFont(TRSVObjectKind kind);
