// Drawing-state records shared by the canvas, the layers and the vector
// objects: pen, brush and gradient codes, the plain font record and the text
// styling. No Qt here, so the layer model and the stream readers can use them
// without the gui toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/rsdefs.h"

// Pen styles; the codes are stored in streams.
enum TPenStyle : uint8_t {
    psSolid = 0,
    psDash = 1,
    psDot = 2,
    psDashDot = 3,
    psDashDotDot = 4,
    psClear = 5,
    psInsideFrame = 6,
};

// Pen mixing modes (the raster operations of the non-antialiased path).
enum TPenMode : uint8_t {
    pmBlack = 0,
    pmWhite,
    pmNop,
    pmNot,
    pmCopy,
    pmNotCopy,
    pmMergePenNot,
    pmMaskPenNot,
    pmMergeNotPen,
    pmMaskNotPen,
    pmMerge,
    pmNotMerge,
    pmMask,
    pmNotMask,
    pmXor,
    pmNotXor,
};

// Brush styles; the codes are stored in streams.
enum TBrushStyle : uint8_t {
    bsSolid = 0,
    bsClear = 1,
    bsHorizontal = 2,
    bsVertical = 3,
    bsFDiagonal = 4,
    bsBDiagonal = 5,
    bsCross = 6,
    bsDiagCross = 7,
};

// Directions of linear gradients.
enum TRSGDIPlusGradient : uint8_t {
    gpgNone = 0,
    gpgHorizontal,
    gpgVertical,
    gpgHorzCenter,
    gpgVertCenter,
    gpgDiagonal,
    gpgDiagonal2,
    gpgDiagCenter,
    gpgDiagCenter2,
    gpgLeft,
    gpgRight,
    gpgTop,
    gpgBottom,
    gpgTopLeft,
    gpgTopRight,
    gpgBottomLeft,
    gpgBottomRight,
};
constexpr int RSGradientDirectionCount = 17;

// Line joins and caps use the codes of the antialiased drawing engine.
enum TRSLineJoin : uint8_t {
    rsljMiter = 0,
    rsljBevel = 1,
    rsljRound = 2,
    rsljMiterClipped = 3
};
enum TRSLineCap : uint8_t {
    rslcFlat = 0,
    rslcSquare = 1,
    rslcRound = 2,
    rslcTriangle = 3,
    rslcNoAnchor = 0x10,
    rslcSquareAnchor = 0x11,
    rslcRoundAnchor = 0x12,
    rslcDiamondAnchor = 0x13,
    rslcArrowAnchor = 0x14,
};

// Font style bits, as stored in streams.
enum : uint8_t {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8
};

// Logical pixels per inch used to turn point sizes into font heights. Fixed,
// so that a layer looks the same on every machine.
constexpr int RSFontPixelsPerInch = 96;

// A font as layers and objects keep it: face name, character set (carried
// only), colour, height in the platform convention (negative: the em height
// in pixels; positive: the cell height including the internal leading) and
// the style bits.
struct TRSFont {
    std::string Name = "Arial";
    uint8_t Charset = 1; // the default character set
    TColor Color = clBlack;
    int32_t Height = -16; // 12 points at 96 pixels per inch
    uint8_t Style = 0;

    // Size in points, rounded; setting it makes the height negative.
    int32_t Size() const;
    void SetSize(int32_t points);
    bool operator==(const TRSFont&) const = default;
};

// Outline and gradient settings for styled text.
class TRSCanvasTextStyling {
public:
    int32_t BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int32_t v);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor v) { FBorderColor = v; }
    uint8_t BorderLineJoin() const { return FBorderLineJoin; }
    void SetBorderLineJoin(uint8_t v) { FBorderLineJoin = v; }
    int32_t FillTransparency1() const { return FFillTransparency1; }
    void SetFillTransparency1(int32_t v) { FFillTransparency1 = v; }
    int32_t FillTransparency2() const { return FFillTransparency2; }
    void SetFillTransparency2(int32_t v) { FFillTransparency2 = v; }
    TColor FillColor2() const { return FFillColor2; }
    void SetFillColor2(TColor v) { FFillColor2 = v; }
    uint8_t FillGradient() const { return FFillGradient; }
    void SetFillGradient(uint8_t v) { FFillGradient = v; }

    void Assign(const TRSCanvasTextStyling& s);
    bool SameAs(const TRSCanvasTextStyling& s) const;

    // Fired when the outline width changes.
    std::function<void(TRSCanvasTextStyling*)> OnChange;

private:
    int32_t FBorderWidth = 0;
    TColor FBorderColor = 0;
    uint8_t FBorderLineJoin = 0;
    int32_t FFillTransparency1 = 255;
    int32_t FFillTransparency2 = 255;
    TColor FFillColor2 = 255;
    uint8_t FFillGradient = 0;
};

// clDefault: the colour the drawing target chooses. System colours (high
// byte 0xFF, low byte the platform index) are declared with the Qt-side
// settings (view/rsguisettings.h), which resolve them.
constexpr TColor clDefault = 0x20000000;

// A system colour or plain colour as plain red/green/blue (red in the low
// byte); clNone and clDefault come back unchanged.
TColor RSResolveColor(TColor c);

// The colour with an alpha as one 32-bit value: alpha << 24 | red << 16 |
// green << 8 | blue. clNone is fully transparent white.
uint32_t RSColorToARGB(TColor c, uint8_t alpha);

// The colour's name ("clRed", "clBtnFace") or "$00BBGGRR" when it has none.
std::string RSColorToString(TColor c);
// Parses a colour name or a decimal or "$"-hexadecimal number; false when the
// text is none of these.
bool RSStringToColor(const std::string& text, TColor& c);
