/*
 * Edits text in which every UTF-16 unit has its own format, drawn in a box that can grow and
 * scroll, and adds a small single-line editor at the end. The text runs parallel to a list of
 * indexes into a table of shared formats, whose reference counts each edit must keep in step.
 * Keys, mouse and input methods end in a few primitives that move the caret, insert, erase or
 * reformat. These mark the layout stale, and the next question about positions, or the next paint,
 * lays the text out again. Caret positions from the layout are in unscrolled client pixels, so the
 * scroll offset is applied separately wherever they meet the screen.
 */
#include "vect/rstextc.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "layers/rscanvas.h"

namespace {

// Characters past U+FFFF take two units, a high one and then a low one; the caret code tests for
// both so that it does not stop between them.
bool IsHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
// Spaces, tabs, line feeds and other control characters part words; punctuation does not.
bool Separates(char16_t c)
{
    return c <= 32;
}

// A format as it must be kept: the bytes past the name and the spare bytes
// zero, so that equal formats compare equal.
TRSVCharFormat Clean(TRSVCharFormat f)
{
    // A count belongs to the table a format sits in, so a copy starts without one.
    f.RefCount = 0;
    std::fill(f.Name.begin() + f.NameLength, f.Name.end(), uint8_t(0));
    f.Padding.fill(0);
    f.Reserved.fill(0);
    return f;
}

// The short-cut code of a key press: the platform's virtual-key code in the
// low byte (letters and digits are their ASCII codes) and the modifier bits.
uint16_t ShortcutCode(const QKeyEvent& e)
{
    // Shift turns a comma into a less-than sign on some layouts, so both Qt keys lead to one code;
    // the same goes for the period and the brackets.
    const int k = e.key();
    uint16_t vk = 0;
    if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9))
        vk = uint16_t(k);
    else if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        vk = uint16_t(0x70 + (k - Qt::Key_F1));
    else if (k == Qt::Key_Delete)
        vk = 0x2E;
    else if (k == Qt::Key_Insert)
        vk = 0x2D;
    else if (k == Qt::Key_Comma || k == Qt::Key_Less)
        vk = 0xBC;
    else if (k == Qt::Key_Period || k == Qt::Key_Greater)
        vk = 0xBE;
    else if (k == Qt::Key_BracketLeft || k == Qt::Key_BraceLeft)
        vk = 0xDB;
    else if (k == Qt::Key_BracketRight || k == Qt::Key_BraceRight)
        vk = 0xDD;
    // A key without a code gives 0 whatever its modifiers, which RunShortcut takes as no
    // short-cut.
    if (vk == 0) return 0;
    const Qt::KeyboardModifiers m = e.modifiers();
    uint16_t code = vk;
    if (m & Qt::ShiftModifier) code |= RSShortcutShift;
    if (m & Qt::ControlModifier) code |= RSShortcutCtrl;
    if (m & Qt::AltModifier) code |= RSShortcutAlt;
    return code;
}

QString ToQString(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

std::u16string FromQString(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

} // namespace

// ---------------------------------------------------------------- clipboard bytes

std::vector<uint8_t> RSVTextMemoBytes(std::u16string_view text, const std::vector<TRSVCharFormat>& formats)
{
    // The block holds n text units, a zero unit, then n format records. For three characters the
    // text part takes 2 * 4 = 8 bytes, so the first record starts at byte 8; the zero unit comes
    // from the vector's initial fill.
    const size_t n = text.size();
    std::vector<uint8_t> out(2 * (n + 1) + TRSVCharFormat::Size * n, 0);
    for (size_t i = 0; i < n; ++i) RSPutLE16(out.data() + 2 * i, uint16_t(text[i]));
    uint8_t* f = out.data() + 2 * (n + 1);
    for (size_t i = 0; i < n; ++i) {
        // A format list shorter than the text is filled up with default formats, so the record
        // count still matches the text.
        TRSVCharFormat c = i < formats.size() ? formats[i] : TRSVCharFormat{};
        c.RefCount = 0;
        c.ToBytes(f + TRSVCharFormat::Size * i);
    }
    return out;
}

bool RSVParseTextMemoBytes(const uint8_t* data, size_t size, std::u16string& text, std::vector<TRSVCharFormat>& formats)
{
    constexpr size_t per = 2 + TRSVCharFormat::Size;
    // The size alone gives the length: two bytes for the ending zero and a fixed amount per
    // character. A remainder means another layout; a size of exactly 2 is an empty text.
    if (!data || size < 2 || (size - 2) % per != 0) return false;
    const size_t n = (size - 2) / per;
    if (RSGetLE16(data + 2 * n) != 0) return false;
    std::u16string t(n, u'\0');
    for (size_t i = 0; i < n; ++i) {
        t[i] = char16_t(RSGetLE16(data + 2 * i));
        // A zero may stand only at the end, so one inside the text marks the block as malformed.
        if (t[i] == 0) return false;
    }
    std::vector<TRSVCharFormat> f;
    f.reserve(n);
    const uint8_t* p = data + 2 * (n + 1);
    for (size_t i = 0; i < n; ++i) {
        TRSVCharFormat c = TRSVCharFormat::FromBytes(p + TRSVCharFormat::Size * i);
        // Height 0 is no height, INT32_MIN has no positive counterpart, and the alignments run
        // from 0 to 3; one bad record refuses the whole block.
        if (c.Height == 0 || c.Height == INT32_MIN || c.Alignment > 3) return false;
        f.push_back(Clean(c));
    }
    // The results are handed over only after every check has passed, so a refused block leaves the
    // caller's text and formats as they were.
    text = std::move(t);
    formats = std::move(f);
    return true;
}

// ---------------------------------------------------------------- life

TRSTextControl::TRSTextControl(QWidget* parent) : QWidget(parent)
{
    // Each paint covers the whole widget from FBuffer, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    FBlink = new QTimer(this);
    // Qt gives the time of a full on and off cycle, so the caret toggles at half of it: 1000 ms
    // gives 500. A value of zero or below falls back to 500.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    FBlink->setInterval(flash > 0 ? flash / 2 : 500);
    connect(FBlink, &QTimer::timeout, this, [this] {
        FCaretOn = !FCaretOn;
        update();
    });
    hide();
}

TRSTextControl::~TRSTextControl() = default;

void TRSTextControl::SetContent(std::u16string text, std::vector<int32_t> indexes, std::vector<TRSVCharFormat> formats)
{
    FText = std::move(text);
    FIndexes = std::move(indexes);
    FFormats.clear();
    // The table keeps its order and its duplicates here, because the incoming indexes refer to
    // these positions.
    for (TRSVCharFormat& f : formats) FFormats.push_back(Clean(f));
    // Missing indexes become 0, the first format, and surplus ones are cut; from here on there is
    // one index per unit.
    FIndexes.resize(FText.size(), 0);
    // Characters pointing at no format take the current one.
    int32_t fallback = -1;
    for (int32_t& k : FIndexes) {
        if (k >= 0 && size_t(k) < FFormats.size()) continue;
        // The current format is looked up once and only if needed, as the lookup may add an entry
        // to the table.
        if (fallback < 0) fallback = FormatIndexFor(FCurrent);
        k = fallback;
    }
    // Counts are rebuilt from the indexes, whatever the caller's formats held; the fallback above
    // is counted here too.
    for (TRSVCharFormat& f : FFormats) f.RefCount = 0;
    for (int32_t k : FIndexes) ++FFormats[size_t(k)].RefCount;
    FCaret = FAnchor = 0;
    // CaretMoved leaves the current format alone at position 0, so the first character's is taken
    // here. An empty text keeps the format that was current.
    if (!FText.empty()) FCurrent = FFormats[size_t(FIndexes[0])];
    FCurrent.RefCount = 0;
    Changed();
    CaretMoved();
}

void TRSTextControl::TakeContent(
    std::u16string& text, std::vector<int32_t>& indexes, std::vector<TRSVCharFormat>& formats)
{
    // Unused formats must go while the indexes are still here to be renumbered; the caller then
    // receives a table of formats in use only.
    PurgeFormats();
    text = std::move(FText);
    indexes = std::move(FIndexes);
    formats = std::move(FFormats);
    // A moved-from container has no promised content, so all three are emptied explicitly and the
    // control stays usable.
    FText.clear();
    FIndexes.clear();
    FFormats.clear();
    FCaret = FAnchor = 0;
    FLaidOut = false;
}

// An index outside the text yields the current format, which lets callers ask for FCaret - 1 at
// the very start. The result is a reference into the table or to FCurrent and must not be kept
// across a change to either.
const TRSVCharFormat& TRSTextControl::FormatAt(int32_t index) const
{
    if (index < 0 || size_t(index) >= FIndexes.size()) return FCurrent;
    return FFormats[size_t(FIndexes[size_t(index)])];
}

void TRSTextControl::PurgeFormats()
{
    // Maps old positions to new ones: counts of 2, 0 and 1 give 0, -1 and 1.
    std::vector<int32_t> map(FFormats.size(), -1);
    std::vector<TRSVCharFormat> kept;
    for (size_t i = 0; i < FFormats.size(); ++i) {
        if (FFormats[i].RefCount <= 0) continue;
        map[i] = int32_t(kept.size());
        kept.push_back(FFormats[i]);
    }
    // This relies on exact counts: a format still in use but counted as 0 would have been dropped
    // and leave -1 as an index.
    for (int32_t& k : FIndexes) k = map[size_t(k)];
    FFormats = std::move(kept);
}

// Finds an equal format or appends one, and returns its position. The count is left to the caller.
// Entries are only appended, so indexes already handed out stay valid until PurgeFormats.
int32_t TRSTextControl::FormatIndexFor(const TRSVCharFormat& f)
{
    const TRSVCharFormat c = Clean(f);
    for (size_t i = 0; i < FFormats.size(); ++i)
        if (FFormats[i].SameFormat(c)) return int32_t(i);
    FFormats.push_back(c);
    return int32_t(FFormats.size() - 1);
}

void TRSTextControl::SetStyle(const TRSVMemoStyle& st)
{
    FStyle = st;
    Changed();
}

void TRSTextControl::SetZoom(double z)
{
    // The zoom is a divisor in the layout, so zero, negative and non-finite values become 1.
    if (!std::isfinite(z) || z <= 0) z = 1;
    if (z == FZoom) return;
    FZoom = z;
    Changed();
}

// ---------------------------------------------------------------- caret

void TRSTextControl::SetCaret(int32_t index, bool extend)
{
    index = std::clamp(index, 0, int32_t(FText.size()));
    // An index between the halves of a pair moves back to its start.
    if (index > 0 && index < int32_t(FText.size()) && IsLow(FText[size_t(index)]) && IsHigh(FText[size_t(index - 1)]))
        --index;
    // Without extend the anchor follows the caret and the selection collapses.
    if (!extend) FAnchor = index;
    FCaret = index;
    CaretMoved();
}

void TRSTextControl::SetSelection(int32_t start, int32_t end)
{
    // The first call sets the anchor, the second moves only the caret, so start may be greater
    // than end. OnCursorMoved, if set, runs twice.
    SetCaret(start);
    SetCaret(end, true);
}

void TRSTextControl::CaretMoved()
{
    // The next typed character takes the format of the one before the caret.
    if (FCaret > 0) {
        FCurrent = FormatAt(FCaret - 1);
        FCurrent.RefCount = 0;
    }
    // The layout also works out the caret's place, so moving the caret makes it stale even though
    // the text is the same.
    FLaidOut = false;
    BlinkRestart();
    update();
    if (OnCursorMoved) OnCursorMoved();
}

void TRSTextControl::BlinkRestart()
{
    // The caret shows at once after each move, and starting a running timer begins its interval
    // afresh, so it does not vanish while one types.
    FCaretOn = true;
    if (hasFocus())
        FBlink->start();
    else
        FBlink->stop();
}

void TRSTextControl::Changed()
{
    FLaidOut = false;
    update();
}

QRect TRSTextControl::CaretRect()
{
    // The order matters: the scroll offset is derived from the caret position that Relayout brings
    // up to date.
    Relayout();
    KeepCaretShown();
    // The caret widens with the zoom and rounds up: 1.5 gives 2 pixels, 0.4 still gives 1.
    const int w = std::max(1, int(std::ceil(FZoom)));
    return QRect(FLayout.CaretX, FLayout.CaretY - FScrollY, w, std::max(1, FLayout.CaretHeight));
}

// ---------------------------------------------------------------- layout

void TRSTextControl::LayoutFor(int32_t w, int32_t h)
{
    FLayout.CaretIndex = FCaret;
    FLayout.SelStart = SelStart();
    FLayout.SelEnd = SelEnd();
    // Without a canvas, Draw only fills FLayout. It takes the size in unzoomed units along with
    // the zoom.
    FLayout.Draw(nullptr, 0, 0, w, h, FZoom, FText, FIndexes, FFormats, FStyle);
}

void TRSTextControl::Relayout()
{
    if (FLaidOut) return;
    // Client pixels are turned into layout units: 300 pixels at zoom 1.5 are 200 units.
    const int32_t w = RSTruncSat(width() / FZoom), h = RSTruncSat(height() / FZoom);
    LayoutFor(w, h);
    // Set before GrowToFit, which clears it again when it resizes the widget, so that the next
    // caller lays out for the new height.
    FLaidOut = true;
    GrowToFit();
}

void TRSTextControl::GrowToFit()
{
    if (!FAutoHeight || !isVisible() || !parentWidget()) return;
    const int32_t h = RSTruncSat(height() / FZoom);
    // Margins are percentages of the height, so a taller widget also gets taller margins; boxH and
    // boxTop give the text box for a height, less a unit at each edge.
    const double mt = FStyle.MarginTop, mb = FStyle.MarginBottom;
    auto boxH = [&](int32_t hh) { return RSTruncSat(hh - hh * mb / 100 - hh * mt / 100) - 2; };
    auto boxTop = [&](int32_t hh) { return RSTruncSat(hh * mt / 100) + 1; };
    // What the text needs below the top of the text box: its lines, and the caret's line.
    const int32_t caretBottom = RSTruncSat((FLayout.CaretY + FLayout.CaretHeight) / FZoom);
    // TextBottom is in layout units while the caret is in pixels, hence the division by the zoom
    // above.
    const int32_t need = std::max(FLayout.TextBottom, caretBottom) - boxTop(h);
    if (need <= boxH(h)) return;
    // Margins that take the whole height leave the text box no room to
    // grow: growing would never end.
    const double share = 1 - (mt + mb) / 100;
    if (share <= 0.01) return;
    // Solves the box height backwards. With margins of 10 and 10 and a need of 78, share is 0.8
    // and (78 + 2) / 0.8 gives 100, whose box is 100 - 10 - 10 - 2 = 78.
    int32_t nh = std::max<int32_t>(h + 1, RSTruncSat(std::ceil((need + 2) / share)));
    // Truncation in boxH can leave the result slightly short; a few single steps make up for it.
    for (int i = 0; i < 4 && boxH(nh) < need; ++i) ++nh;
    if (boxH(nh) <= boxH(h)) return;
    // Growth stops at 32768 pixels, and the next test keeps the widget from ever shrinking here.
    const int32_t px = std::min<int32_t>(RSTruncSat(std::ceil(nh * FZoom)), 1 << 15);
    if (px <= height()) return;
    resize(width(), px);
    // Cleared before the callback, so a handler that asks for positions gets them for the new
    // height.
    FLaidOut = false;
    if (OnHeightChanged) OnHeightChanged();
}

int32_t TRSTextControl::ScrollY()
{
    Relayout();
    KeepCaretShown();
    return FScrollY;
}

bool TRSTextControl::KeepCaretShown()
{
    // The text box in client pixels, as the layout places it.
    const int32_t h = RSTruncSat(height() / FZoom);
    const double mt = FStyle.MarginTop, mb = FStyle.MarginBottom;
    const int32_t top = RSTruncSat((RSTruncSat(h * mt / 100) + 1) * FZoom);
    const int32_t bottom = top + RSTruncSat((RSTruncSat(h - h * mb / 100 - h * mt / 100) - 2) * FZoom);
    const int32_t caretTop = FLayout.CaretY, caretBottom = FLayout.CaretY + FLayout.CaretHeight;
    int32_t s = FScrollY;
    // With a box from 10 to 110 and a caret from 150 to 170, the offset becomes 170 - 110 = 60.
    // The top is tested afterwards and wins, so a caret taller than the box shows its upper end.
    if (caretBottom - s > bottom) s = caretBottom - bottom;
    if (caretTop - s < top) s = caretTop - top;
    // Never further than the text (or the caret below it) reaches.
    const int32_t reach = std::max(RSTruncSat(FLayout.TextBottom * FZoom), caretBottom);
    // Text that fits gives an upper limit of 0 and returns to the unscrolled place, as does a box
    // without height.
    s = bottom > top ? std::clamp(s, 0, std::max(0, reach - bottom)) : 0;
    // The result tells whether the offset changed, which paintEvent uses to decide on a second
    // drawing.
    if (s == FScrollY) return false;
    FScrollY = s;
    return true;
}

int32_t TRSTextControl::IndexAt(const QPoint& client)
{
    Relayout();
    // The layout's positions are those of the text not scrolled.
    const QPoint pt(client.x(), client.y() + FScrollY);
    const int32_t n = int32_t(FText.size());
    if (n == 0) return 0;
    // The line: the last laid-out line whose top is at or above the point.
    int32_t lineTop = INT32_MIN, firstTop = INT32_MAX;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t t = FLayout.Top[size_t(k)];
        // Characters with a negative top take no part in the search for a line.
        if (t < 0) continue;
        firstTop = std::min(firstTop, t);
        if (t <= pt.y()) lineTop = std::max(lineTop, t);
    }
    if (firstTop == INT32_MAX) return 0;
    // A point above the text counts as being on the first line.
    if (lineTop == INT32_MIN) lineTop = firstTop;
    // The text ends with a line feed and the point lies below its last line.
    if (FText.back() == u'\n' && FLayout.CaretHeight > 0) {
        int32_t lastTop = -1;
        for (int32_t k = 0; k < n; ++k) lastTop = std::max(lastTop, FLayout.Top[size_t(k)]);
        const int32_t lastH = FLayout.Height[size_t(n - 1)];
        // Below the last line's bottom the caret goes to the empty line that follows the final
        // line feed, which has no character to hit.
        if (pt.y() >= lastTop + RSTruncSat(lastH * FZoom)) return n;
    }
    int32_t best = -1, last = -1;
    for (int32_t k = 0; k < n; ++k) {
        if (FLayout.Top[size_t(k)] != lineTop) continue;
        if (IsLow(FText[size_t(k)]) && k > 0 && IsHigh(FText[size_t(k - 1)])) continue;
        last = k;
        const double left = FLayout.Left[size_t(k)];
        const double w = FLayout.Width[size_t(k)] * FZoom;
        // The middle of a character divides it: with left at 40 and a width of 10, x = 44 gives
        // the place before it and x = 46 the next one.
        if (best < 0 && pt.x() < left + w / 2) best = k;
    }
    if (best >= 0) return best;
    if (last < 0) return 0;
    // Past the line's end: before its line feed, else after its last character.
    if (FText[size_t(last)] == u'\n') return last;
    // When the last character is a pair at 4 and 5, last is 4 and PairSafe carries 5 on to 6.
    return PairSafe(last + 1, 1);
}

// Moves an index out of the middle of a pair in the direction of travel: for a pair at 3 and 4,
// index 4 becomes 5 going forward and 3 going back. It also clamps, so callers may pass -1 or one
// past the end.
int32_t TRSTextControl::PairSafe(int32_t index, int direction) const
{
    if (index > 0 && index < int32_t(FText.size()) && IsLow(FText[size_t(index)]) && IsHigh(FText[size_t(index - 1)]))
        index += direction > 0 ? 1 : -1;
    return std::clamp(index, 0, int32_t(FText.size()));
}

int32_t TRSTextControl::LineStart(int32_t index)
{
    Relayout();
    const int32_t n = int32_t(FText.size());
    if (index >= n) {
        // On the empty line after a final line feed, or after the last character.
        if (n > 0 && FText.back() == u'\n') return n;
        index = n - 1;
    }
    if (index < 0) return 0;
    // Characters share a line when their tops are equal; the walk also stops at a line feed.
    const int32_t top = FLayout.Top[size_t(index)];
    int32_t k = index;
    while (k > 0 && FLayout.Top[size_t(k - 1)] == top && FText[size_t(k - 1)] != u'\n') --k;
    return k;
}

int32_t TRSTextControl::LineEnd(int32_t index)
{
    Relayout();
    const int32_t n = int32_t(FText.size());
    if (index >= n) return n;
    // On a wrapped line the result is the index of the next line's first character; otherwise it
    // is the line feed or the end of the text.
    const int32_t top = FLayout.Top[size_t(index)];
    int32_t k = index;
    while (k < n && FText[size_t(k)] != u'\n' && FLayout.Top[size_t(k)] == top) ++k;
    if (k < n && FText[size_t(k)] != u'\n' && k > index) return k; // a wrapped line: before the next one's start
    return k;
}

int32_t TRSTextControl::VerticalTarget(int32_t direction)
{
    Relayout();
    const int32_t n = int32_t(FText.size());
    if (n == 0) return 0;
    // The lines by their tops, each with the caret positions it offers.
    std::vector<int32_t> tops;
    for (int32_t k = 0; k < n; ++k)
        if (FLayout.Top[size_t(k)] >= 0) tops.push_back(FLayout.Top[size_t(k)]);
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    const bool trailingLine = FText.back() == u'\n';
    // A final line feed opens one more line that has no characters and thus no entry in tops.
    const int32_t lines = int32_t(tops.size()) + (trailingLine ? 1 : 0);
    int32_t cur = int32_t(std::lower_bound(tops.begin(), tops.end(), FLayout.CaretY) - tops.begin());
    // A caret top that matches no line lies on the empty last line or between two lines. With tops
    // 1 and 17, a final line feed and the caret at 33, lines is 3 and cur becomes 2, so going up
    // leads to the line at 17.
    if (cur >= int32_t(tops.size()) || tops[size_t(cur)] != FLayout.CaretY)
        cur = FLayout.CaretY > (tops.empty() ? 0 : tops.back()) ? lines - 1 : std::max(0, cur - 1);
    const int32_t target = cur + direction;
    // Going up from the first line leads to the start of the text, going down from the last one to
    // its end.
    if (target < 0) return 0;
    if (target >= lines) return n;
    if (target >= int32_t(tops.size())) return n; // the empty last line
    const int32_t x = FLayout.CaretX;
    int32_t best = -1, bestPos = 0;
    auto consider = [&](int32_t index, int32_t pos) {
        // With the caret at 50 and candidates at 45 and 55, going up picks 45 and going down 55.
        const int32_t d = std::abs(pos - x), bd = std::abs(bestPos - x);
        // Ties: the left side going up, the right side going down.
        if (best < 0 || d < bd || (d == bd && (direction < 0 ? pos < bestPos : pos > bestPos))) {
            best = index;
            bestPos = pos;
        }
    };
    for (int32_t k = 0; k < n; ++k) {
        if (FLayout.Top[size_t(k)] != tops[size_t(target)]) continue;
        if (IsLow(FText[size_t(k)]) && k > 0 && IsHigh(FText[size_t(k - 1)])) continue;
        consider(k, FLayout.Left[size_t(k)]);
        // The last character also offers the place behind it. A line that ends in a line feed
        // needs no such extra, since the left edge of the line feed is its end.
        if (k == n - 1 && FText[size_t(k)] != u'\n')
            consider(n, FLayout.Left[size_t(k)] + RSTruncSat(FLayout.Width[size_t(k)] * FZoom));
    }
    return best < 0 ? FCaret : best;
}

// Both directions stop at the start of a word, because going back skips separators first and going
// forward skips them last. In "ab  cd", 0 leads forward to 4 and 6 leads back to 4. Surrogates are
// never separators, so a pair is not split.
int32_t TRSTextControl::WordStep(int32_t index, int direction) const
{
    const int32_t n = int32_t(FText.size());
    int32_t k = index;
    if (direction < 0) {
        while (k > 0 && Separates(FText[size_t(k - 1)])) --k;
        while (k > 0 && !Separates(FText[size_t(k - 1)])) --k;
    } else {
        while (k < n && !Separates(FText[size_t(k)])) ++k;
        while (k < n && Separates(FText[size_t(k)])) ++k;
    }
    return k;
}

// ---------------------------------------------------------------- editing

void TRSTextControl::EraseRange(int32_t from, int32_t to)
{
    from = std::clamp(from, 0, int32_t(FText.size()));
    to = std::clamp(to, from, int32_t(FText.size()));
    if (from == to) return;
    // The counts must fall while the indexes still name the formats. A format that reaches 0 stays
    // in the table until PurgeFormats, so other indexes need no change. The caret is left to the
    // caller.
    for (int32_t k = from; k < to; ++k) --FFormats[size_t(FIndexes[size_t(k)])].RefCount;
    FText.erase(size_t(from), size_t(to - from));
    FIndexes.erase(FIndexes.begin() + from, FIndexes.begin() + to);
}

void TRSTextControl::DeleteSelection()
{
    if (!HasSelection()) return;
    const int32_t s = SelStart();
    EraseRange(s, SelEnd());
    // Both ends are set before CaretMoved, which reads the character before the caret.
    FAnchor = FCaret = s;
    Changed();
    CaretMoved();
}

bool TRSTextControl::InsertText(std::u16string_view text, const std::vector<TRSVCharFormat>* formats)
{
    // An empty text succeeds without touching the selection.
    if (text.empty()) return true;
    const size_t selected = size_t(SelEnd() - SelStart());
    size_t count = text.size();
    if (FMaxLength > 0) {
        // The selection counts as already gone: with a limit of 10, a text of 10 and 3 selected,
        // room is 3. Comparing before subtracting keeps the unsigned difference from wrapping.
        const size_t room =
            size_t(FMaxLength) > FText.size() - selected ? size_t(FMaxLength) - (FText.size() - selected) : 0;
        // A refusal comes before anything is erased, so the selection survives it.
        if (room == 0) {
            QApplication::beep();
            return false;
        }
        count = std::min(count, room);
        // Never keep half of a surrogate pair.
        if (count < text.size() && count > 0 && IsHigh(text[count - 1])) --count;
        if (count == 0) {
            QApplication::beep();
            return false;
        }
    }
    const int32_t at = SelStart();
    // The start is taken before the erasure; afterwards SelStart would still go by the old caret
    // and anchor.
    EraseRange(at, SelEnd());
    // One bulk insertion: the characters, then their format references.
    std::vector<int32_t> refs(count);
    int32_t current = -1;
    for (size_t i = 0; i < count; ++i) {
        // Units beyond the given formats take the current one, looked up once for the whole
        // insertion.
        if (formats && i < formats->size()) {
            refs[i] = FormatIndexFor((*formats)[i]);
        } else {
            if (current < 0) current = FormatIndexFor(FCurrent);
            refs[i] = current;
        }
    }
    for (int32_t k : refs) ++FFormats[size_t(k)].RefCount;
    FText.insert(size_t(at), text.substr(0, count));
    FIndexes.insert(FIndexes.begin() + at, refs.begin(), refs.end());
    FAnchor = FCaret = at + int32_t(count);
    Changed();
    CaretMoved();
    // True also when the text was cut to the limit; only an insertion of nothing gives false.
    return true;
}

void TRSTextControl::Copy()
{
    if (!HasSelection()) return;
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return;
    const int32_t s = SelStart(), e = SelEnd();
    const std::u16string_view sel(FText.data() + s, size_t(e - s));
    std::u16string plain;
    for (char16_t c : sel) {
        // Other programs receive CR LF line ends, while the tool's own format keeps the bare line
        // feed, so its records stay one per unit.
        if (c == u'\n') plain.push_back(u'\r');
        plain.push_back(c);
    }
    std::vector<TRSVCharFormat> f;
    for (int32_t k = s; k < e; ++k) f.push_back(FormatAt(k));
    const std::vector<uint8_t> bytes = RSVTextMemoBytes(sel, f);
    auto* md = new QMimeData;
    md->setText(ToQString(plain));
    md->setData(RSVTextMemoFormat, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    // The clipboard takes ownership of md, so it is not deleted here.
    cb->setMimeData(md);
}

void TRSTextControl::Cut()
{
    if (!HasSelection()) return;
    Copy();
    DeleteSelection();
}

void TRSTextControl::Paste()
{
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* md = cb ? cb->mimeData() : nullptr;
    if (!md) return;
    // The own format comes first because it carries the character formats; if it cannot be parsed,
    // the plain text is used instead.
    if (md->hasFormat(RSVTextMemoFormat)) {
        const QByteArray b = md->data(RSVTextMemoFormat);
        std::u16string t;
        std::vector<TRSVCharFormat> f;
        if (RSVParseTextMemoBytes(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), t, f)) {
            InsertText(t, &f);
            return;
        }
    }
    if (!md->hasText()) return;
    std::u16string t = FromQString(md->text());
    // CR LF becomes the single line feed that the editor stores as its line end.
    t.erase(std::remove(t.begin(), t.end(), u'\r'), t.end());
    // RSVParseTextMemoBytes refuses a zero inside the text, so one kept here would make a later
    // copy unreadable in that format.
    t.erase(std::remove(t.begin(), t.end(), u'\0'), t.end());
    InsertText(t);
}

// Applies the change to the current format, so the next typed character has it too, and then to
// each selected unit. The function runs once per unit and should depend only on the format it is
// given.
void TRSTextControl::SelectionFormats(const std::function<void(TRSVCharFormat&)>& change)
{
    change(FCurrent);
    FCurrent.RefCount = 0;
    for (int32_t k = SelStart(); k < SelEnd(); ++k) {
        // Works on a copy, since the table's entry may be shared with characters outside the
        // selection and FormatIndexFor may move the table in memory.
        TRSVCharFormat f = FormatAt(k);
        change(f);
        --FFormats[size_t(FIndexes[size_t(k)])].RefCount;
        const int32_t i = FormatIndexFor(f);
        ++FFormats[size_t(i)].RefCount;
        FIndexes[size_t(k)] = i;
    }
    Changed();
}

void TRSTextControl::ToggleStyle(uint8_t bit)
{
    if (!HasSelection()) {
        // With nothing selected only the format for the next typed character changes, so there is
        // nothing to redraw.
        FCurrent.Style ^= bit;
        return;
    }
    // The first selected character decides for all: bold, plain, bold loses the bold everywhere,
    // while plain, bold gains it everywhere.
    const bool set = !(FormatAt(SelStart()).Style & bit);
    SelectionFormats([&](TRSVCharFormat& f) { f.Style = set ? (f.Style | bit) : (f.Style & ~bit); });
}

void TRSTextControl::AlignParagraph(uint8_t alignment)
{
    const int32_t n = int32_t(FText.size());
    // The paragraph is the one holding the caret; a selection that reaches into others does not
    // widen it.
    int32_t s = std::min(FCaret, n), e = s;
    while (s > 0 && FText[size_t(s - 1)] != u'\n') --s;
    while (e < n && FText[size_t(e)] != u'\n') ++e;
    if (e < n) ++e; // the line feed belongs to its paragraph
    const int32_t a = FAnchor, c = FCaret;
    // SelectionFormats works on the selection, so the paragraph is selected for the moment and the
    // user's selection put back. CaretMoved is not called, so no cursor event is raised.
    FAnchor = s, FCaret = e;
    SelectionFormats([&](TRSVCharFormat& f) { f.Alignment = alignment; });
    FAnchor = a, FCaret = c;
    FStyle.Alignment = alignment;
}

void TRSTextControl::StepFontHeight(int step)
{
    SelectionFormats([&](TRSVCharFormat& f) {
        const int32_t h = f.Height;
        // Heights carry a sign and the size is their distance from 0: a step down turns -12 into
        // -11 and 12 into 11. From -1 it reaches 0, which becomes 1.
        const int32_t towardsZero = h < 0 ? 1 : -1;
        int32_t nh = step < 0 ? h + towardsZero : h - towardsZero;
        if (nh == 0) nh = -h; // 0 is never a height: the step passes over it
        if (nh == INT32_MIN) nh = h;
        f.Height = nh;
    });
}

void TRSTextControl::ApplyFont(const std::string& face, int32_t height, uint8_t style, TColor colour)
{
    SelectionFormats([&](TRSVCharFormat& f) {
        f.SetFontName(face);
        // A height of 0 or INT32_MIN leaves each character its own; the other values apply to all.
        if (height != 0 && height != INT32_MIN) f.Height = height;
        f.Style = style;
        f.Color = colour;
    });
}

void TRSTextControl::ApplyBackground(TColor colour, uint8_t style)
{
    SelectionFormats([&](TRSVCharFormat& f) {
        f.BackColor = colour;
        f.BackStyle = style;
    });
}

bool TRSTextControl::RunShortcut(uint16_t code)
{
    // Without this test a key that has no code would match a short-cut stored as 0.
    if (code == 0) return false;
    const TRSGlobalSettings& gs = RSGlobalSettings();
    int found = -1;
    // The first match wins, so of two commands with the same code the earlier one runs.
    for (int i = rsscAlignLeft; i <= rsscColorDialog && found < 0; ++i)
        if (gs.Shortcuts(i) == code) found = i;
    if (found < 0 && gs.Shortcuts(rsscSelectAll) == code) found = rsscSelectAll;
    switch (found) {
    case rsscAlignLeft:
        AlignParagraph(0);
        break;
    case rsscAlignCenter:
        // Centre is stored as 2 and right as 1, unlike the order of the commands.
        AlignParagraph(2);
        break;
    case rsscAlignRight:
        AlignParagraph(1);
        break;
    case rsscJustify:
        AlignParagraph(3);
        break;
    case rsscCopy:
        Copy();
        break;
    case rsscCut:
        Cut();
        break;
    case rsscPaste:
        Paste();
        break;
    case rsscBold:
        ToggleStyle(fsBold);
        break;
    case rsscItalic:
        ToggleStyle(fsItalic);
        break;
    case rsscUnderline:
        ToggleStyle(fsUnderline);
        break;
    case rsscSelectAll:
        SelectAll();
        break;
    case rsscFontDialog: {
        // In plain text no dialog opens, yet the key counts as used.
        if (FStyle.PlainText) return true;
        const TRSVCharFormat& f = FormatAt(HasSelection() ? SelStart() : FCaret - 1);
        bool ok = false;
        const QFont start = RSQFont(RSVCanvasFont(f));
        const QFont chosen = QFontDialog::getFont(&ok, start, this);
        if (ok) {
            uint8_t style = 0;
            if (chosen.bold()) style |= fsBold;
            if (chosen.italic()) style |= fsItalic;
            if (chosen.underline()) style |= fsUnderline;
            if (chosen.strikeOut()) style |= fsStrikeOut;
            // Qt reports no pixel size for a font set in points; a point is 1/72 inch, so 72
            // points give RSFontPixelsPerInch pixels.
            const int px = chosen.pixelSize() > 0 ? chosen.pixelSize()
                                                  : RSRoundSat(chosen.pointSizeF() * RSFontPixelsPerInch / 72.0);
            // The height is stored negative and is at least one pixel, so it cannot become 0.
            ApplyFont(chosen.family().toStdString(), -std::max(1, px), style, f.Color);
        }
        break;
    }
    case rsscColorDialog: {
        if (FStyle.PlainText) return true;
        const TRSVCharFormat& f = FormatAt(HasSelection() ? SelStart() : FCaret - 1);
        const QColor c = QColorDialog::getColor(RSQColor(f.BackColor, 255), this);
        // A cancelled dialog gives an invalid colour and changes nothing.
        if (c.isValid()) ApplyBackground(RSRGBToColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())), 0);
        break;
    }
    default:
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- keys, mouse, input methods

bool TRSTextControl::event(QEvent* e)
{
    // Tab and the arrows are the editor's keys, not focus moves.
    if (e->type() == QEvent::KeyPress) {
        // QWidget::event would move the focus on Tab before keyPressEvent saw it, so the key is
        // passed on directly.
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the editor uses are not taken by window short-cuts.
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void TRSTextControl::keyPressEvent(QKeyEvent* e)
{
    int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (OnKeyDown) {
        // The handler may replace the key, or set it to 0 to swallow the press.
        OnKeyDown(key, mods);
        if (key == 0) return;
    }
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    const int32_t n = int32_t(FText.size());
    if (key == Qt::Key_Escape) {
        if (OnEscape) OnEscape();
        return;
    }
    if (e->matches(QKeySequence::Copy)) return Copy();
    if (e->matches(QKeySequence::Cut)) return Cut();
    if (e->matches(QKeySequence::Paste)) return Paste();
    // ShortcutCode reads the event itself, so it is asked only when the handler left the key as it
    // was. An unknown code falls through to the keys below.
    if (key == e->key() && RunShortcut(ShortcutCode(*e))) return;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        InsertText(u"\n");
        return;
    case Qt::Key_Backspace:
        if (HasSelection())
            DeleteSelection();
        else if (FCaret > 0) {
            // Stepping back over a pair removes both of its halves.
            const int32_t from = PairSafe(FCaret - 1, -1);
            EraseRange(from, FCaret);
            FAnchor = FCaret = from;
            Changed();
            CaretMoved();
        }
        return;
    case Qt::Key_Delete:
        if (HasSelection())
            DeleteSelection();
        else if (FCaret < n) {
            EraseRange(FCaret, PairSafe(FCaret + 1, 1));
            // The caret's index stays the same, but the text behind it has moved up and the layout
            // must follow.
            Changed();
            CaretMoved();
        }
        return;
    case Qt::Key_Left:
        SetCaret(ctrl ? WordStep(FCaret, -1) : PairSafe(FCaret - 1, -1), shift);
        return;
    case Qt::Key_Right:
        SetCaret(ctrl ? WordStep(FCaret, 1) : PairSafe(FCaret + 1, 1), shift);
        return;
    case Qt::Key_Up:
        SetCaret(VerticalTarget(-1), shift);
        return;
    case Qt::Key_Down:
        SetCaret(VerticalTarget(1), shift);
        return;
    case Qt::Key_Home:
        SetCaret(ctrl ? 0 : LineStart(FCaret), shift);
        return;
    case Qt::Key_End:
        SetCaret(ctrl ? n : LineEnd(FCaret), shift);
        return;
    case Qt::Key_Insert:
        if (!shift && !ctrl) FInsert = !FInsert;
        return;
    case Qt::Key_F1:
    case Qt::Key_F2:
        if (shift) StepFontHeight(key == Qt::Key_F1 ? -1 : 1);
        return;
    default:
        break;
    }
    const QString t = e->text();
    // Ctrl alone types nothing, but Ctrl with Alt is how AltGr arrives on some keyboards, and that
    // does produce characters.
    if (t.isEmpty() || (ctrl && !(mods & Qt::AltModifier))) return;
    std::u16string s = FromQString(t);
    s.erase(std::remove_if(s.begin(), s.end(), [](char16_t c) { return c < 32 || c == 127; }), s.end());
    if (s.empty()) return;
    // Overwriting replaces one character, never a line feed, and a selection is replaced instead.
    // Erasing before InsertText also frees the room that a full text needs.
    if (!FInsert && !HasSelection() && FCaret < n && FText[size_t(FCaret)] != u'\n') {
        EraseRange(FCaret, PairSafe(FCaret + 1, 1));
    }
    InsertText(s);
}

void TRSTextControl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const int32_t at = IndexAt(e->position().toPoint());
    if (e->modifiers() & Qt::ShiftModifier) {
        FAnchor = FPressIndex;
        SetCaret(at, true);
    } else {
        FPressIndex = at;
        SetCaret(at);
    }
    FPressPoint = e->position().toPoint();
}

void TRSTextControl::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton)) return;
    const int32_t at = IndexAt(e->position().toPoint());
    // Moves within the same character change nothing and cause no redraw or callback.
    if (at != FCaret) SetCaret(at, true);
}

void TRSTextControl::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const int32_t n = int32_t(FText.size());
    // Widens to separators on both sides: in "ab cd", index 2 selects "ab", while a place between
    // two spaces gives an empty selection.
    int32_t s = std::min(IndexAt(e->position().toPoint()), n), en = s;
    while (s > 0 && !Separates(FText[size_t(s - 1)])) --s;
    while (en < n && !Separates(FText[size_t(en)])) ++en;
    SetSelection(s, en);
}

void TRSTextControl::inputMethodEvent(QInputMethodEvent* e)
{
    // The range is given relative to the caret. Selecting it lets InsertText replace it; an
    // existing selection takes precedence.
    if (e->replacementLength() > 0 && !HasSelection()) {
        const int32_t from = std::clamp(FCaret + e->replacementStart(), 0, int32_t(FText.size()));
        SetSelection(from, std::min(from + e->replacementLength(), int32_t(FText.size())));
    }
    const std::u16string commit = FromQString(e->commitString());
    if (!commit.empty()) InsertText(commit);
    // Text still being composed is not part of FText; paintEvent draws it over the caret's place.
    FPreedit = e->preeditString();
    update();
    e->accept();
}

QVariant TRSTextControl::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Asking for the caret rectangle may lay out, scroll or grow the control, hence the cast in a
    // const method.
    auto* self = const_cast<TRSTextControl*>(this);
    const int32_t n = int32_t(FText.size());
    // The caret's paragraph serves as the surrounding text, and positions count from its start: in
    // "ab\ncde" the caret at 5 is reported as 2. An anchor in another paragraph is clamped to the
    // nearer end.
    int32_t ps = std::min(FCaret, n), pe = ps;
    while (ps > 0 && FText[size_t(ps - 1)] != u'\n') --ps;
    while (pe < n && FText[size_t(pe)] != u'\n') ++pe;
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return QRectF(self->CaretRect());
    case Qt::ImFont:
        return RSQFont(RSVCanvasFont(FCurrent));
    case Qt::ImCursorPosition:
        return FCaret - ps;
    case Qt::ImAnchorPosition:
        return std::clamp(FAnchor, ps, pe) - ps;
    case Qt::ImSurroundingText:
        return ToQString(std::u16string_view(FText).substr(size_t(ps), size_t(pe - ps)));
    case Qt::ImCurrentSelection:
        return ToQString(std::u16string_view(FText).substr(size_t(SelStart()), size_t(SelEnd() - SelStart())));
    case Qt::ImMaximumTextLength:
        return FMaxLength > 0 ? QVariant(FMaxLength) : QVariant();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TRSTextControl::focusInEvent(QFocusEvent* e)
{
    BlinkRestart();
    update();
    QWidget::focusInEvent(e);
}

void TRSTextControl::focusOutEvent(QFocusEvent* e)
{
    FBlink->stop();
    FCaretOn = false;
    update();
    QWidget::focusOutEvent(e);
}

void TRSTextControl::resizeEvent(QResizeEvent* e)
{
    FLaidOut = false;
    QWidget::resizeEvent(e);
}

// ---------------------------------------------------------------- painting

void TRSTextControl::paintEvent(QPaintEvent*)
{
    const QSize sz = size();
    if (sz.isEmpty()) return;
    // The buffer is kept between paints and made anew only when the size changes.
    if (FBuffer.size() != sz) FBuffer = QImage(sz, QImage::Format_RGB32); // 24-bit colour, as QPainter draws fastest
    auto draw = [&] {
        // The view shows through a box whose brush is not solid.
        if (FStyle.BrushStyle != bsSolid && !FSnapshot.isNull()) {
            QPainter bp(&FBuffer);
            bp.drawImage(0, 0, FSnapshot);
        } else if (FSnapshot.isNull()) {
            // With a snapshot and a solid brush nothing is drawn beforehand, because the fill
            // below covers everything.
            FBuffer.fill(Qt::white);
        }
        TRSCanvas canvas(FBuffer, true, false);
        if (FStyle.BrushStyle != bsClear) {
            canvas.Brush().SetColor(FStyle.BrushColor);
            canvas.Brush().SetStyle(TBrushStyle(std::min<uint8_t>(FStyle.BrushStyle, bsDiagCross)));
            canvas.FillRect(TRSRect{0, 0, sz.width(), sz.height()});
        }
        FLayout.CaretIndex = FCaret;
        FLayout.SelStart = SelStart();
        FLayout.SelEnd = SelEnd();
        FLayout.ScrollY = FScrollY;
        FLayout.Draw(&canvas, 0, 0, RSTruncSat(sz.width() / FZoom), RSTruncSat(sz.height() / FZoom), FZoom, FText,
            FIndexes, FFormats, FStyle);
    };
    draw();
    // Drawing laid the text out as well.
    FLaidOut = true;
    // If this resizes the widget, FLaidOut is false and the second drawing is skipped: the layout
    // is for the old height.
    GrowToFit();
    // A caret that left the box scrolls the text: drawn again at once.
    if (FLaidOut && KeepCaretShown()) draw();
    QPainter p(this);
    p.drawImage(0, 0, FBuffer);
    // The same rectangle as CaretRect gives, worked out here because that method could lay out and
    // resize again in the middle of a paint.
    const QRect caret(FLayout.CaretX, FLayout.CaretY - FScrollY, std::max(1, int(std::ceil(FZoom))),
        std::max(1, FLayout.CaretHeight));
    if (!FPreedit.isEmpty()) {
        QFont f = RSQFont(RSVCanvasFont(FCurrent));
        f.setPixelSize(std::max(1, RSTruncSat(std::abs(FCurrent.Height) * FZoom)));
        f.setUnderline(true);
        p.setFont(f);
        p.setPen(RSQColor(FCurrent.Color, 255));
        // The text is placed by its baseline, so the descent is taken off the caret's bottom.
        p.drawText(QPoint(caret.left(), caret.bottom() - QFontMetrics(f).descent()), FPreedit);
    }
    if (FCaretOn && hasFocus()) {
        // Inverting the pixels keeps the caret visible on light and dark backgrounds alike.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.fillRect(caret, Qt::black);
    }
}

// ---------------------------------------------------------------- single-line editor

TRSEdit::TRSEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    hide();
}

void TRSEdit::keyPressEvent(QKeyEvent* e)
{
    int key = e->key();
    if (OnKeyDown) {
        // As in the text control, a handler that sets the key to 0 ends the matter here.
        OnKeyDown(key, e->modifiers());
        if (key == 0) return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (OnEnter) OnEnter();
        // Enter does not reach QLineEdit, so its returnPressed signal is not sent; OnEnter takes
        // its place.
        return;
    }
    if (key == Qt::Key_Escape) {
        if (OnEscape) OnEscape();
        return;
    }
    // The base class receives the original event, so a key replaced by the handler counts only for
    // the tests above.
    QLineEdit::keyPressEvent(e);
}
