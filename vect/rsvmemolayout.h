// The layout and drawing of formatted text boxes (memos): margins, per
// character measuring, word wrap, line metrics, left, right, centred and
// justified lines, zoom, the caret. One plain class serves the display of
// memo objects and the in-place memo editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/rsdefs.h"
#include "vect/rsvrecord.h"

class TRSCanvas;

// Everything a memo box draws with besides its characters.
struct TRSVMemoStyle {
    TRSLogFontW Font; // the control font (plain-text mode, empty text)
    TColor TextColor = clBlack;
    uint8_t Alignment = 0; // plain-text mode
    bool PlainText = true;
    double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0; // percent
    int32_t LineSpacing = 0;
    int32_t FixedLineHeight = 0;
    TColor BorderColor = clWhite;
    uint8_t BorderStyle = 0; // pen style, 5 none
    TColor BrushColor = clWhite; // the box behind the text
    uint8_t BrushStyle = 1;
    uint8_t TextBackStyle = 0; // characters' background in plain-text mode (colour BrushColor)
    bool Antialias = true;
};

// The style a memo object draws with (font: its own, or the view's template font).
TRSVMemoStyle RSVMemoStyleOf(const TRSVObjectRecord& r, const TRSLogFontW& font, bool antialias);

class TRSVMemoLayout {
public:
    // Lays the text out in a box of w x h pixels at zoom 1 and draws it on
    // the canvas (when given) from (x0, y0) scaled by zoom. indexes and
    // formats give each character's format unless the style is plain. The
    // layout arrays, the caret and the glyphs drawn are kept.
    void Draw(TRSCanvas* canvas, int32_t x0, int32_t y0, int32_t w, int32_t h, double zoom, const std::u16string& text,
        const std::vector<int32_t>& indexes, const std::vector<TRSVCharFormat>& formats, const TRSVMemoStyle& style);

    // Selection drawn with complemented colours: start <= index < end.
    int32_t SelStart = 0, SelEnd = 0;
    int32_t CaretIndex = 0;
    // Zoomed pixels the text is drawn higher than laid out, inside the same
    // text box (an editor scrolled to its caret); the results do not move.
    int32_t ScrollY = 0;

    // ---- results, per character (zoomed): left x and line top y (-1 not
    // laid out), width and height (0 not measured), internal leading, descent
    std::vector<int32_t> Left, Top;
    std::vector<uint16_t> Width, Height;
    std::vector<uint8_t> Leading, Descent;
    int32_t CaretX = 0, CaretY = 0, CaretHeight = 0;
    // The outer box drawn (empty when nothing was drawn), exclusive corners.
    TRSRect Box;
    // Whether the layout stopped because a line's first character did not fit.
    bool Truncated = false;
    // Where the laid-out text ends (zoom 1, below the last line, from y0).
    int32_t TextBottom = 0;

    // One character as drawn: position at zoom 1 relative to (x0, y0), the
    // baseline, the line box and the format (-1 the control font).
    struct TGlyph {
        int32_t X = 0, Baseline = 0, LineTop = 0, LineHeight = 0, Width = 0;
        char16_t Char = 0;
        int32_t Format = -1;
        bool Selected = false;
    };
    const std::vector<TGlyph>& Glyphs() const { return FGlyphs; }

private:
    std::vector<TGlyph> FGlyphs;
};
