// The memo layout: margins and the text box, word wrap at spaces, line
// feeds, right, centred and justified lines, the rules for boxes too small to
// hold text, zoom, the caret, and per-character formats when drawn.
#include "vect/rsvmemolayout.h"

#include <QFontMetrics>
#include <QImage>

#include <gtest/gtest.h>

#include "core/base/rstext.h"
#include "layers/rscanvas.h"

namespace {

TRSVMemoStyle Style(uint8_t align = 0)
{
    TRSVMemoStyle st;
    st.Font.SetFaceUtf8("Arial");
    st.Font.Height = -16;
    st.Alignment = align;
    st.BrushStyle = bsClear;
    st.BorderStyle = psClear;
    return st;
}

int CharWidth(char16_t c)
{
    TRSFont f;
    f.Name = "Arial";
    f.Height = -16;
    return QFontMetrics(RSQFont(f)).horizontalAdvance(QChar(c));
}

struct TLines {
    std::vector<std::u16string> Text;
    std::vector<std::vector<const TRSVMemoLayout::TGlyph*>> Glyphs;
};

// The glyphs grouped by line.
TLines Lines(const TRSVMemoLayout& m)
{
    TLines out;
    int top = -1;
    for (const auto& g : m.Glyphs()) {
        if (g.LineTop != top) {
            out.Text.emplace_back();
            out.Glyphs.emplace_back();
            top = g.LineTop;
        }
        out.Text.back().push_back(g.Char);
        out.Glyphs.back().push_back(&g);
    }
    return out;
}

} // namespace

// Words wrap at spaces (the space stays at the end of its line) and a line
// feed ends the paragraph.
TEST(VectMemoLayout, WrapsAtSpacesAndLineFeeds)
{
    TRSVMemoLayout m;
    const std::u16string text = u"alpha beta gamma delta\nepsilon";
    const int w = 2 + 2 + CharWidth(u'a') * 12; // about two words a line
    m.Draw(nullptr, 0, 0, w, 200, 1.0, text, {}, {}, Style());
    const TLines lines = Lines(m);
    ASSERT_GE(lines.Text.size(), 3u);
    for (const std::u16string& l : lines.Text) {
        EXPECT_NE(l.front(), u' ');
        EXPECT_EQ(l.find(u'\n'), std::u16string::npos);
    }
    EXPECT_EQ(lines.Text.back(), u"epsilon");
    // Every line fits the text box.
    const int W = w - 2;
    for (const auto& gl : lines.Glyphs) {
        const auto* last = gl.back();
        if (last->Char == u' ') last = gl[gl.size() - 2];
        EXPECT_LT(last->X - 1 + last->Width + 2, W);
    }
    // Lines follow one another by the line height.
    TRSFont f;
    f.Name = "Arial";
    f.Height = -16;
    const QFontMetrics fm(RSQFont(f));
    EXPECT_EQ(lines.Glyphs[1][0]->LineTop - lines.Glyphs[0][0]->LineTop, fm.ascent() + fm.descent());
    EXPECT_EQ(m.Glyphs().front().X, 1); // ox = 1 without a left margin
    EXPECT_EQ(m.Glyphs().front().LineTop, 1);
}

// A right-aligned line's last character ends two pixels inside the text box
// (shift W - e - 1 with ox 1); centred lines split the room.
TEST(VectMemoLayout, RightAndCentredLines)
{
    const std::u16string text = u"short";
    const int w = 200, W = w - 2;
    TRSVMemoLayout m;
    m.Draw(nullptr, 0, 0, w, 50, 1.0, text, {}, {}, Style(1));
    const auto& last = m.Glyphs().back();
    EXPECT_EQ(last.X + last.Width, W - 1);
    EXPECT_EQ(1 + W - (last.X + last.Width), 2);

    TRSVMemoLayout c;
    c.Draw(nullptr, 0, 0, w, 50, 1.0, text, {}, {}, Style(2));
    const int e = 1 + (c.Glyphs().back().X - c.Glyphs().front().X) + c.Glyphs().back().Width;
    EXPECT_EQ(c.Glyphs().front().X, 1 + (W - e) / 2);
}

// A justified paragraph stretches every line but its last; a paragraph of
// one line stays left-aligned.
TEST(VectMemoLayout, JustifiedParagraphsStretchAllButTheLastLine)
{
    const std::u16string text = u"one two three four five six seven eight nine ten\nalone";
    const int w = 2 + 2 + CharWidth(u'o') * 16, W = w - 2;
    TRSVMemoLayout j, l;
    j.Draw(nullptr, 0, 0, w, 400, 1.0, text, {}, {}, Style(3));
    l.Draw(nullptr, 0, 0, w, 400, 1.0, text, {}, {}, Style(0));
    const TLines jl = Lines(j), ll = Lines(l);
    ASSERT_EQ(jl.Text, ll.Text);
    ASSERT_GE(jl.Text.size(), 3u);
    for (size_t i = 0; i < jl.Text.size(); ++i) {
        const bool lastOfParagraph = i + 1 == jl.Text.size() || i + 2 == jl.Text.size();
        const auto* jEnd = jl.Glyphs[i].back();
        const auto* lEnd = ll.Glyphs[i].back();
        if (lastOfParagraph)
            EXPECT_EQ(jEnd->X, lEnd->X) << i;
        else {
            EXPECT_GT(jEnd->X, lEnd->X) << i;
            EXPECT_LE(jEnd->X + jEnd->Width, W + jEnd->Width);
        }
    }
}

// Boxes too small for text: a width of one pixel draws nothing (not even the
// box); a box narrower than the first character shows no text; a later line
// whose first character does not fit ends the text there.
TEST(VectMemoLayout, TooSmallBoxesShowNothing)
{
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    TRSVMemoStyle st = Style();
    st.BrushStyle = bsSolid;
    st.BrushColor = RSRGBToColor(255, 0, 0);
    st.BorderStyle = psSolid;
    {
        TRSCanvas canvas(img, true, false);
        TRSVMemoLayout m;
        m.Draw(&canvas, 10, 10, 1, 50, 1.0, u"text", {}, {}, st);
        EXPECT_TRUE(m.Glyphs().empty());
        EXPECT_TRUE(m.Box.IsEmpty());
    }
    EXPECT_EQ(img.pixel(10, 20), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(11, 20), qRgb(255, 255, 255));

    TRSVMemoLayout narrow;
    narrow.Draw(nullptr, 0, 0, CharWidth(u'W'), 50, 1.0, u"Wide", {}, {}, Style());
    EXPECT_TRUE(narrow.Glyphs().empty());
    EXPECT_TRUE(narrow.Truncated);

    TRSVMemoLayout later;
    later.Draw(nullptr, 0, 0, 4 + CharWidth(u'i') * 3, 100, 1.0, u"ii\nWWW", {}, {}, Style());
    ASSERT_EQ(Lines(later).Text.size(), 1u);
    EXPECT_EQ(Lines(later).Text[0], u"ii");
    EXPECT_TRUE(later.Truncated);
}

// Margins move the text box in percent of the width and height.
TEST(VectMemoLayout, MarginsMoveTheTextBox)
{
    TRSVMemoStyle st = Style();
    st.MarginLeft = 10;
    st.MarginTop = 20;
    TRSVMemoLayout m;
    m.Draw(nullptr, 5, 7, 200, 100, 1.0, u"x", {}, {}, st);
    ASSERT_EQ(m.Glyphs().size(), 1u);
    EXPECT_EQ(m.Glyphs()[0].X, 21); // trunc(200 x 10 %) + 1
    EXPECT_EQ(m.Glyphs()[0].LineTop, 21); // trunc(100 x 20 %) + 1
    EXPECT_EQ(m.Left[0], 21);
    EXPECT_EQ(m.Top[0], 21);
}

// At another zoom the layout is that of zoom 1, scaled and truncated.
TEST(VectMemoLayout, ZoomScalesTheLayout)
{
    const std::u16string text = u"some words to lay out here";
    TRSVMemoLayout a, b;
    a.Draw(nullptr, 0, 0, 90, 200, 1.0, text, {}, {}, Style());
    b.Draw(nullptr, 0, 0, 90, 200, 3.0, text, {}, {}, Style());
    ASSERT_EQ(a.Glyphs().size(), b.Glyphs().size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (a.Left[i] < 0) continue;
        EXPECT_EQ(b.Left[i], a.Left[i] * 3);
        EXPECT_EQ(b.Top[i], a.Top[i] * 3);
    }
    EXPECT_EQ(b.Box.Right, 270);
}

// The caret stands before the character at its index, after the last one at
// the end, and at the start of the next line after a line feed.
TEST(VectMemoLayout, CaretPlacement)
{
    const std::u16string text = u"ab\ncd";
    TRSVMemoLayout m;
    m.CaretIndex = 1;
    m.Draw(nullptr, 0, 0, 200, 100, 1.0, text, {}, {}, Style());
    EXPECT_EQ(m.CaretX, 1 + CharWidth(u'a'));
    EXPECT_EQ(m.CaretY, 1);
    m.CaretIndex = 3;
    m.Draw(nullptr, 0, 0, 200, 100, 1.0, text, {}, {}, Style());
    EXPECT_EQ(m.CaretX, 1);
    EXPECT_EQ(m.CaretY, m.Top[3]);
    EXPECT_GT(m.CaretY, 1);
    m.CaretIndex = 5;
    m.Draw(nullptr, 0, 0, 200, 100, 1.0, text, {}, {}, Style());
    EXPECT_EQ(m.CaretX, 1 + CharWidth(u'c') + CharWidth(u'd'));
}

// Per-character formats: each character in its format's font, colour and
// background; in plain-text mode the control's font and colour instead.
TEST(VectMemoLayout, CharacterFormatsDecideFontAndColours)
{
    TRSVCharFormat red, big;
    red.SetFontName("Arial");
    red.Height = -16;
    red.Color = RSRGBToColor(255, 0, 0);
    big = red;
    big.Height = -40;
    big.Color = RSRGBToColor(0, 0, 255);
    big.BackStyle = bsSolid;
    big.BackColor = RSRGBToColor(0, 255, 0);
    QImage img(300, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    TRSVMemoStyle st = Style();
    st.PlainText = false;
    TRSVMemoLayout m;
    {
        TRSCanvas canvas(img, true, false);
        m.Draw(&canvas, 0, 0, 300, 100, 1.0, u"aaBB", {0, 0, 1, 1}, {red, big}, st);
    }
    int reds = 0, blues = 0, greens = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) {
            const QRgb p = img.pixel(x, y);
            reds += p == qRgb(255, 0, 0);
            blues += p == qRgb(0, 0, 255);
            greens += p == qRgb(0, 255, 0);
        }
    EXPECT_GT(reds, 10);
    EXPECT_GT(blues, 50);
    EXPECT_GT(greens, 200);
    // One baseline for the line: the small letters sit on the big letters' baseline.
    EXPECT_EQ(m.Glyphs()[0].Baseline, m.Glyphs()[2].Baseline);
    EXPECT_GT(m.Glyphs()[0].LineHeight, 40);
}
