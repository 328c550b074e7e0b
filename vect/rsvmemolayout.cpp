/*
 * Lays out a text in a box at zoom 1, then scales the finished positions, so line breaks do not
 * depend on the zoom. Draw clears its results, paints the box, measures and breaks the text into
 * lines, places the characters and the caret, and finally paints the glyphs. Without a canvas it
 * stops after the layout. The per-character arrays are working storage first and results
 * afterwards: Left and Top end up scaled and relative to the box, while Width, Height and the
 * glyph list stay at zoom 1.
 */
#include "vect/rsvmemolayout.h"

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/base/rsnumeric.h"
#include "layers/rscanvas.h"

namespace {

struct TFontInfo {
    QFont Font;
    // Optional because QFontMetrics has no default constructor; Measure fills it before use.
    std::optional<QFontMetrics> Metrics;
    int32_t Ascent = 0, Descent = 0, Height = 0, Leading = 0;
};

QFont MakeFont(const TRSFont& f, bool antialias)
{
    return RSQFont(f, antialias);
}

TFontInfo Measure(const QFont& font)
{
    TFontInfo fi;
    fi.Font = font;
    fi.Metrics.emplace(font);
    const QFontMetrics& fm = *fi.Metrics;
    fi.Ascent = fm.ascent();
    fi.Descent = fm.descent();
    fi.Height = fi.Ascent + fi.Descent;
    fi.Leading = std::max(0, fi.Height - font.pixelSize());
    return fi;
}

// The font of a character at a height factor: the stored height times the
// factor, truncated; 0 becomes -1.
TRSFont Scaled(TRSFont f, double z)
{
    int32_t h = RSTruncSat(double(f.Height) * z);
    f.Height = h == 0 ? -1 : h;
    return f;
}

bool IsSpace(char16_t c)
{
    return c == u' ';
}

} // namespace

TRSVMemoStyle RSVMemoStyleOf(const TRSVObjectRecord& r, const TRSLogFontW& font, bool antialias)
{
    TRSVMemoStyle st;
    // A font stored in the record takes precedence over the one passed in.
    st.Font = r.Font ? *r.Font : font;
    st.TextColor = r.PenColor;
    st.Alignment = r.TextAlignment;
    st.PlainText = r.PlainText;
    st.MarginLeft = r.MarginLeft, st.MarginTop = r.MarginTop;
    st.MarginRight = r.MarginRight, st.MarginBottom = r.MarginBottom;
    st.LineSpacing = r.LineSpacing;
    st.FixedLineHeight = r.FixedLineHeight;
    st.BorderColor = r.BorderColor;
    st.BorderStyle = r.BorderStyle;
    st.BrushColor = r.BrushColor;
    st.BrushStyle = r.BrushStyle;
    st.TextBackStyle = r.TextBackStyle;
    st.Antialias = antialias;
    return st;
}

// CaretIndex, SelStart, SelEnd and ScrollY are read from the object, so they must be set before
// the call. Indexes refer to UTF-16 units of the text.
void TRSVMemoLayout::Draw(TRSCanvas* canvas, int32_t x0, int32_t y0, int32_t w, int32_t h, double zoom,
    const std::u16string& text, const std::vector<int32_t>& indexes, const std::vector<TRSVCharFormat>& formats,
    const TRSVMemoStyle& st)
{
    const size_t n = text.size();
    // -1 marks a character that has no position. The reset comes before the size test so that a
    // box too small for text does not keep the results of an earlier call.
    Left.assign(n, -1);
    Top.assign(n, -1);
    Width.assign(n, 0);
    Height.assign(n, 0);
    Leading.assign(n, 0);
    Descent.assign(n, 0);
    FGlyphs.clear();
    Box = TRSRect{};
    Truncated = false;
    TextBottom = 0;
    CaretX = CaretY = CaretHeight = 0;
    if (w <= 1 || h <= 1) return;
    const double z = std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
    const int32_t zw = RSRoundSat(w * z), zh = RSRoundSat(h * z);
    Box = TRSRect{x0, y0, x0 + zw, y0 + zh};

    // The box behind the text with its frame.
    const int32_t pw = int32_t(std::ceil(z));
    const bool outline = st.BorderStyle != psClear && st.BorderColor != clNone;
    if (canvas && (st.BrushStyle != bsClear || outline)) {
        // The rectangle is inset by half the pen width to keep the frame within the box: at zoom 4
        // the pen is 4 wide and the inset is 2.
        const int32_t d = RSRoundSat(pw / 2.0);
        TRSPen& pen = canvas->Pen();
        pen.SetColor(st.BorderColor);
        pen.SetStyle(outline ? TPenStyle(std::min<uint8_t>(st.BorderStyle, psInsideFrame)) : psClear);
        pen.SetWidth(float(pw));
        pen.SetTransparency(255);
        pen.SetMode(pmCopy);
        TRSBrush& brush = canvas->Brush();
        brush.ClearGradient();
        brush.SetColor(st.BrushColor);
        brush.SetStyle(TBrushStyle(std::min<uint8_t>(st.BrushStyle, bsDiagCross)));
        brush.SetTransparency(255);
        canvas->Rectangle(TRSRect{x0 + d, y0 + d, x0 + zw - d - 1, y0 + zh - d - 1});
    }

    // The text box inside the margins.
    const double ml = st.MarginLeft, mt = st.MarginTop, mr = st.MarginRight, mb = st.MarginBottom;
    // Margins are percentages of the box, with one more pixel kept free on each side. With w =
    // 200, left 5 and right 10, W = 200 - 20 - 10 - 2 = 168 and ox = 11.
    const int32_t W = RSTruncSat(w - w * mr / 100 - w * ml / 100) - 2;
    // H only limits the clip when painting. Lines below it are still laid out, so TextBottom can
    // exceed the box.
    const int32_t H = RSTruncSat(h - h * mb / 100 - h * mt / 100) - 2;
    const int32_t ox = RSTruncSat(w * ml / 100) + 1, oy = RSTruncSat(h * mt / 100) + 1;

    // Fonts at zoom 1, one per format (the control font at the end).
    const bool plain = st.PlainText || formats.empty();
    // Sized once and never grown, since fontOf returns references into it. Fonts are made on first
    // use.
    std::vector<TFontInfo> fonts(formats.size() + 1);
    std::vector<bool> have(formats.size() + 1, false);
    const int32_t control = int32_t(formats.size());
    auto fontOf = [&](int32_t fmt) -> const TFontInfo& {
        const size_t k = size_t(fmt < 0 ? control : fmt);
        if (!have[k]) {
            const TRSFont f = fmt < 0 ? RSVCanvasFont(st.Font, st.TextColor) : RSVCanvasFont(formats[k]);
            fonts[k] = Measure(MakeFont(f, st.Antialias));
            have[k] = true;
        }
        return fonts[k];
    };
    // A missing or out-of-range index gives -1, the control font, so the index array may be
    // shorter than the text.
    auto formatOf = [&](size_t i) -> int32_t {
        if (plain || i >= indexes.size()) return -1;
        const int32_t k = indexes[i];
        return k >= 0 && k < control ? k : -1;
    };
    auto measure = [&](size_t i) {
        // A measured character has a height of at least 1, so even one of zero width is not
        // measured twice.
        if (Width[i] != 0 || Height[i] != 0) return;
        const TFontInfo& fi = fontOf(formatOf(i));
        char16_t c = text[i];
        // Control characters take the width of a space, although the painting loop draws no glyph
        // for them.
        if (c < 31 || c == 127) c = u' ';
        const QFontMetrics& fm = *fi.Metrics;
        int32_t cw;
        // The first half of a surrogate pair carries the width of both. The second is 0 wide, so
        // it fits wherever the first did and wrapping does not part them.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n)
            cw = fm.horizontalAdvance(QString(reinterpret_cast<const QChar*>(text.data() + i), 2));
        else if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)
            cw = 0; // the second half of a pair is measured with the first
        else
            cw = fm.horizontalAdvance(QChar(c));
        Width[i] = uint16_t(std::clamp(cw, 0, 65535));
        // With a fixed height Descent stays 0, which puts the baseline at the bottom of the line.
        if (st.FixedLineHeight > 0) {
            Height[i] = uint16_t(std::min(st.FixedLineHeight, 65535));
        } else {
            Height[i] = uint16_t(std::clamp(fi.Height, 1, 65535));
            Leading[i] = uint8_t(std::clamp(fi.Leading, 0, 255));
            Descent[i] = uint8_t(std::clamp(fi.Descent, 0, 255));
        }
    };

    // A laid-out line at zoom 1: Top counts from the top of the text, D is the height and S the
    // largest descent. Shift moves the whole line for alignment, and Factor stretches the offsets
    // when justified.
    struct TLine {
        size_t First = 0, End = 0; // drawn characters [First, End)
        int32_t Top = 0, D = 0, S = 0, Shift = 0;
        double Factor = 1;
    };
    std::vector<TLine> lines;
    size_t i = 0;
    int32_t top = 0;
    ptrdiff_t prevEnder = -1;
    bool stopped = false;
    while (i < n && !stopped) {
        const size_t first = i;
        int32_t x = 0;
        size_t j = i, end = n, next = n;
        ptrdiff_t ender = -1;
        bool paragraphEnd = true;
        for (; j < n; ++j) {
            measure(j);
            if (text[j] == u'\n') {
                ender = ptrdiff_t(j);
                end = j;
                next = j + 1;
                break;
            }
            // Two pixels stay in reserve. With W = 50 and characters 10 wide, the one at x = 40 no
            // longer fits (40 + 10 + 2 >= 50). For "ab cdef" that is the d, so the line goes back
            // to the space and the next begins with c.
            if (x + Width[j] + 2 >= W) {
                ender = ptrdiff_t(j);
                // Not even one character fits, so another line would make no progress; the layout
                // ends and is marked truncated.
                if (j == first) {
                    stopped = true;
                    break;
                }
                size_t k = j;
                while (k > first && !IsSpace(text[k])) --k;
                if (k > first) {
                    end = k + 1;
                    next = k + 1;
                } else {
                    end = j;
                    next = IsSpace(text[j]) ? j + 1 : j;
                }
                // A wrapped line directly followed by a line feed counts as the end of its
                // paragraph and is not justified.
                paragraphEnd = next < n ? text[next] == u'\n' : true;
                break;
            }
            Left[j] = x;
            x += Width[j];
        }
        if (stopped) {
            Truncated = true;
            break;
        }
        // Line metrics: the characters drawn, the one that ended the line and
        // the one that ended the previous line.
        int32_t D = 0, S = 0;
        auto take = [&](size_t k) {
            measure(k);
            D = std::max<int32_t>(D, Height[k]);
            S = std::max<int32_t>(S, Descent[k]);
        };
        for (size_t k = first; k < end; ++k) take(k);
        // This also gives an empty line its height, taken from its line feed.
        if (ender >= 0) take(size_t(ender));
        if (prevEnder >= 0) take(size_t(prevEnder));
        if (D == 0) {
            const TFontInfo& fi = fontOf(-1);
            D = st.FixedLineHeight > 0 ? st.FixedLineHeight : fi.Height;
            S = st.FixedLineHeight > 0 ? 0 : fi.Descent;
        }

        TLine line;
        line.First = first;
        line.End = end;
        line.Top = top;
        line.D = D;
        line.S = S;
        if (end > first) {
            size_t last = end - 1;
            // One trailing space is left out of the measured width, so it does not affect the
            // alignment.
            if (IsSpace(text[last]) && last > first) --last;
            // The format of the last drawn character decides the alignment of the whole line.
            const int32_t fmt = formatOf(end - 1);
            const uint8_t align = fmt < 0 ? st.Alignment : formats[size_t(fmt)].Alignment;
            const int32_t e = ox + Left[last] + Width[last];
            if (align == 1)
                line.Shift = W - e - 1;
            else if (align == 2)
                line.Shift = (W - e) / 2;
            else if (align == 3 && !paragraphEnd)
                line.Factor = double(W) / double(e + 1);
        }
        lines.push_back(line);
        top += D + st.LineSpacing;
        prevEnder = ender;
        if (next <= first) break; // no progress (cannot happen; guards the loop)
        i = next;
    }
    // Stays at zoom 1, counted from the top of the box, and includes the spacing after the last
    // line.
    TextBottom = oy + top;

    // Placement at zoom 1, then everything scaled by z.
    auto zx = [&](int32_t v) { return x0 + RSTruncSat(double(v) * z); };
    auto zy = [&](int32_t v) { return y0 + RSTruncSat(double(v) * z); };
    for (const TLine& ln : lines) {
        for (size_t k = ln.First; k < ln.End; ++k) {
            const int32_t off = ln.Factor != 1 ? RSTruncSat(Left[k] * ln.Factor) : Left[k];
            TGlyph g;
            g.X = ox + ln.Shift + off;
            // Characters of mixed sizes share one baseline, raised from the bottom of the line by
            // the largest descent.
            g.Baseline = oy + ln.Top + ln.D - ln.S;
            g.LineTop = oy + ln.Top;
            g.LineHeight = ln.D;
            g.Width = Width[k];
            g.Char = text[k];
            g.Format = formatOf(k);
            g.Selected = int32_t(k) >= SelStart && int32_t(k) < SelEnd;
            Left[k] = g.X;
            Top[k] = ln.Top + oy;
            FGlyphs.push_back(g);
        }
        // A line feed or the character that went to the next line stands after the line.
        if (ln.End < n && Left[ln.End] < 0) {
            Left[ln.End] = ln.End > ln.First ? Left[ln.End - 1] + Width[ln.End - 1] : ox + ln.Shift;
            Top[ln.End] = ln.Top + oy;
        }
    }

    // The caret, at zoom 1 first.
    int32_t cx = ox, cy = oy, ch = fontOf(-1).Height;
    const size_t ci = size_t(std::clamp<int32_t>(CaretIndex, 0, int32_t(n)));
    auto lineOf = [&](size_t k) -> const TLine* {
        for (const TLine& ln : lines)
            if (k >= ln.First && k <= ln.End) return &ln;
        return nullptr;
    };
    if (n > 0) {
        // After a line feed the caret position comes from the line above, because a text ending in
        // a line feed has no line entry for the blank line below it. With Top 0, D 16 and spacing
        // 2 the caret stands at oy + 18.
        if (ci > 0 && text[ci - 1] == u'\n') {
            const TLine* prev = lineOf(ci - 1);
            cx = ox;
            cy = prev ? oy + prev->Top + prev->D + st.LineSpacing : oy;
            ch = prev ? prev->D : ch;
        } else if (ci < n && Left[ci] >= 0) {
            cx = Left[ci];
            cy = Top[ci];
            if (const TLine* ln = lineOf(ci)) ch = ln->D;
        } else if (ci == n && Left[n - 1] >= 0) {
            cx = Left[n - 1] + Width[n - 1];
            cy = Top[n - 1];
            if (const TLine* ln = lineOf(n - 1)) ch = ln->D;
        }
    }
    CaretX = zx(cx) - x0;
    CaretY = zy(cy) - y0;
    CaretHeight = RSTruncSat(ch * z);
    for (size_t k = 0; k < n; ++k) {
        // Unplaced characters keep their -1. The glyph list is not touched, so the painting below
        // scales its own zoom 1 values.
        if (Left[k] >= 0) Left[k] = zx(Left[k]) - x0;
        if (Top[k] >= 0) Top[k] = zy(Top[k]) - y0;
    }

    if (!canvas || FGlyphs.empty()) return;
    QPainter& p = *canvas->Painter();
    p.save();
    // The positions already contain the zoom and the box origin, so a transform left on the
    // painter would apply on top of them.
    p.setTransform(QTransform());
    p.setClipRect(QRect(zx(ox), zy(oy), RSTruncSat(W * z), RSTruncSat(H * z)), Qt::IntersectClip);
    if (ScrollY != 0) p.translate(0, -ScrollY); // the clip stays where it was set
    p.setRenderHint(QPainter::TextAntialiasing, st.Antialias);
    p.setRenderHint(QPainter::Antialiasing, false);
    std::vector<QFont> zoomed(formats.size() + 1);
    std::vector<bool> haveZoomed(formats.size() + 1, false);
    auto zoomedFont = [&](int32_t fmt) -> const QFont& {
        const size_t k = size_t(fmt < 0 ? control : fmt);
        if (!haveZoomed[k]) {
            const TRSFont f = fmt < 0 ? RSVCanvasFont(st.Font, st.TextColor) : RSVCanvasFont(formats[k]);
            // Only the glyph shapes come from the zoomed font. Its advances may differ from the
            // scaled zoom 1 widths, which is why each glyph is placed explicitly.
            zoomed[k] = MakeFont(Scaled(f, z), st.Antialias);
            haveZoomed[k] = true;
        }
        return zoomed[k];
    };
    // Glyphs go out in runs of one font, colour and line with their own
    // positions; a character the font file lacks is drawn alone, so that
    // the platform finds it in another font.
    std::vector<std::optional<QRawFont>> raws(formats.size() + 1);
    auto rawFont = [&](int32_t fmt) -> const QRawFont& {
        std::optional<QRawFont>& r = raws[size_t(fmt < 0 ? control : fmt)];
        if (!r) r = QRawFont::fromFont(zoomedFont(fmt));
        return *r;
    };
    struct TRun {
        // -2 matches no glyph format, as formatOf returns -1 or more, so the first glyph starts a
        // new run.
        int32_t Format = -2, Baseline = 0, X = 0;
        QRgb Colour = 0;
        QString Text;
        QList<QPointF> Positions;
    } run;
    auto flush = [&] {
        if (run.Text.isEmpty()) return;
        const QRawFont& raw = rawFont(run.Format);
        QList<quint32> glyphs = raw.glyphIndexesForString(run.Text);
        if (glyphs.size() == run.Positions.size()) {
            QGlyphRun gr;
            gr.setRawFont(raw);
            gr.setGlyphIndexes(glyphs);
            gr.setPositions(run.Positions);
            const QFont& f = zoomedFont(run.Format);
            // Underline and strike-out are not part of the glyph shapes, so they are passed on
            // from the font.
            gr.setUnderline(f.underline());
            gr.setStrikeOut(f.strikeOut());
            p.setPen(QColor::fromRgb(run.Colour));
            p.drawGlyphRun(QPointF(run.X, run.Baseline), gr);
        }
        run.Text.clear();
        run.Positions.clear();
    };
    for (size_t g = 0; g < FGlyphs.size(); ++g) {
        const TGlyph& gl = FGlyphs[g];
        const int32_t gx = zx(gl.X);
        // The background reaches the next glyph of the line (justified gaps included).
        int32_t gr = zx(gl.X + gl.Width);
        // A glyph at 10 with width 8 and a next glyph at 22 gets a background from 10 to 22.
        if (g + 1 < FGlyphs.size() && FGlyphs[g + 1].LineTop == gl.LineTop) gr = std::max(gr, zx(FGlyphs[g + 1].X));
        TColor fore, back;
        uint8_t backStyle;
        if (gl.Format < 0) {
            fore = st.TextColor;
            back = st.BrushColor;
            backStyle = st.TextBackStyle;
        } else {
            const TRSVCharFormat& f = formats[size_t(gl.Format)];
            fore = f.Color;
            back = f.BackColor;
            backStyle = f.BackStyle;
        }
        QColor fc = RSQColor(fore, 255), bc = RSQColor(back, 255);
        // Selection inverts both colours, black on white turning into white on black, and makes a
        // clear background solid so that it shows, unless the colour is clNone.
        if (gl.Selected) {
            fc = QColor::fromRgb(~fc.rgb() & 0xFFFFFF);
            bc = QColor::fromRgb(~bc.rgb() & 0xFFFFFF);
            backStyle = bsSolid;
        }
        // The height is the difference of two truncated edges, so the bands of lines without
        // spacing meet. At zoom 1.5 a line from 11 to 26 covers 16 to 39, and the next starts at
        // 39.
        if (backStyle != bsClear && back != clNone)
            p.fillRect(QRect(gx, zy(gl.LineTop), std::max(0, gr - gx),
                           RSTruncSat((gl.LineTop + gl.LineHeight) * z) - RSTruncSat(gl.LineTop * z)),
                bc);
        // Skipped only after the background is filled, so these characters still show as part of a
        // selection. The second half of a pair is drawn with the first.
        if (gl.Char < 32 || gl.Char == 127 || (gl.Char >= 0xDC00 && gl.Char <= 0xDFFF)) continue;
        QString s(QChar(gl.Char));
        if (gl.Char >= 0xD800 && gl.Char <= 0xDBFF && g + 1 < FGlyphs.size()) s.append(QChar(FGlyphs[g + 1].Char));
        const int32_t baseline = zy(gl.Baseline);
        const QRgb colour = fc.rgb();
        const bool inFont = s.size() == 1 ? rawFont(gl.Format).supportsCharacter(s[0])
                                          : rawFont(gl.Format).supportsCharacter(QChar::surrogateToUcs4(s[0], s[1]));
        if (!inFont) {
            // Pending glyphs go out first to keep the painting order. The run keeps its X, so
            // later glyphs of the same run are still placed relative to it.
            flush();
            p.setFont(zoomedFont(gl.Format));
            p.setPen(fc);
            p.drawText(QPoint(gx, baseline), s);
            continue;
        }
        if (gl.Format != run.Format || baseline != run.Baseline || colour != run.Colour) {
            flush();
            run.Format = gl.Format;
            run.Baseline = baseline;
            run.Colour = colour;
            run.X = gx;
        }
        run.Text += s;
        run.Positions.append(QPointF(gx - run.X, 0));
    }
    // The last run has no following change to send it out.
    flush();
    p.restore();
}
