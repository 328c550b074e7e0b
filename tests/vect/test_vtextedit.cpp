// The in-place text editors on a real view: typing, keys, selection by mouse
// and keys, character formats, the clipboard in both forms, input methods,
// auto-size, how an edit starts and ends and what the object gets back.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/rstext.h"
#include "helper_events.h"
#include "helper_vect.h"
#include "vect/rstextc.h"

namespace {

// A shown view with one memo open in the editor.
struct TMemoEdit : TVectView {
    int32_t H = -1;
    std::vector<std::string> Log;
    TMemoEdit(int x1 = 10, int y1 = 10, int x2 = 150, int y2 = 80, bool plain = false) : TVectView(200, 150, 100)
    {
        v.show();
        H = AddObject(v, okMemo, x1, y1, x2, y2);
        v.SetObjPlainText(H, plain);
        v.OnActivateTextEdit = [this](QObject*) { Log.push_back("activate"); };
        v.OnTextEdit = [this](QObject*, int32_t h, QWidget*) { Log.push_back("edit " + std::to_string(h)); };
        v.OnDeactivateTextEdit = [this](QObject*) { Log.push_back("deactivate"); };
        v.OnVectorialChanged = [this](QObject*) { Log.push_back("changed"); };
        v.StartTextEdit(H);
    }
    TRSTextControl& C() { return *v.TextControl(); }
    void Type(const char* s) { TypeText(&C(), QString::fromUtf8(s)); }
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { KeyClick(&C(), key, m); }
    std::string Text() { return RSUtf16ToUtf8(C().Text()); }
    std::string Events() const
    {
        std::string s;
        for (const std::string& e : Log) s += (s.empty() ? "" : "; ") + e;
        return s;
    }
};

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

// Typing a, b, Enter and c gives a, b, a line feed and c; copying it all
// puts a carriage return before the line feed in the plain text and the
// characters with their formats in the private form.
TEST(VectTextEdit, TypingAndCopying)
{
    TMemoEdit t;
    EXPECT_EQ(t.Events(), "activate; edit 0");
    t.Type("ab\nc");
    EXPECT_EQ(t.Text(), "ab\nc");
    EXPECT_EQ(t.C().CaretIndex(), 4);
    KeyClick(&t.C(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t.C().SelEnd() - t.C().SelStart(), 4);
    KeyClick(&t.C(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(Utf8(md->text()), "ab\r\nc");
    const QByteArray raw = md->data(RSVTextMemoFormat);
    ASSERT_EQ(raw.size(), 2 * 5 + 280 * 4);
    std::u16string text;
    std::vector<TRSVCharFormat> formats;
    ASSERT_TRUE(
        RSVParseTextMemoBytes(reinterpret_cast<const uint8_t*>(raw.constData()), size_t(raw.size()), text, formats));
    EXPECT_EQ(RSUtf16ToUtf8(text), "ab\nc");
    EXPECT_EQ(formats.size(), 4u);
    // The edit ends with the text in the object.
    t.v.EndTextEdit();
    EXPECT_EQ(t.v.ObjTextUtf8(t.H), "ab\nc");
    EXPECT_EQ(t.v.ObjCharFormatIndexes(t.H).size(), 4u);
    EXPECT_EQ(t.Events(), "activate; edit 0; deactivate; changed");
    EXPECT_FALSE(t.v.TextControl()->isVisible());
    EXPECT_EQ(t.v.EditedObject(), -1);
}

// Bold on the letter b alone: two formats; deleting the bold letter and
// ending the edit leaves one.
TEST(VectTextEdit, CharacterFormats)
{
    TMemoEdit t;
    t.Type("abc");
    t.C().SetSelection(1, 2);
    KeyClick(&t.C(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_EQ(t.C().Formats().size(), 2u);
    EXPECT_FALSE(t.C().FormatAt(0).Style & fsBold);
    EXPECT_TRUE(t.C().FormatAt(1).Style & fsBold);
    EXPECT_FALSE(t.C().FormatAt(2).Style & fsBold);
    // Typing after the bold letter types bold.
    t.C().SetCaret(2);
    t.Type("X");
    EXPECT_TRUE(t.C().FormatAt(2).Style & fsBold);
    t.C().SetSelection(1, 3);
    t.Key(Qt::Key_Delete);
    EXPECT_EQ(t.Text(), "ac");
    t.v.EndTextEdit();
    EXPECT_EQ(t.v.ObjCharFormats(t.H).size(), 1u);
    EXPECT_EQ(t.v.ObjCharFormats(t.H)[0].RefCount, 2);
}

// The alignment shortcuts set the caret's paragraph and the current format
// only; a style toggle on a selection follows its first character; Ctrl+X
// cuts into the clipboard.
TEST(VectTextEdit, ShortcutCommands)
{
    TMemoEdit t;
    t.Type("ab\ncd\nef");
    struct TCase {
        int key;
        uint8_t alignment;
    };
    for (const TCase& c : {TCase{Qt::Key_E, 2}, TCase{Qt::Key_R, 1}, TCase{Qt::Key_J, 3}, TCase{Qt::Key_L, 0}}) {
        t.C().SetCaret(4); // inside "cd"
        t.Key(c.key, Qt::ControlModifier);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(t.C().FormatAt(i).Alignment, i >= 3 && i <= 5 ? c.alignment : 0) << c.key << " at " << i;
        EXPECT_EQ(t.C().CurrentFormat().Alignment, c.alignment) << c.key;
    }
    // "b", the line feed and "c" italic, as the first of them was plain;
    // underline on "ab" and then on "ab" and the line feed: plain again.
    t.C().SetSelection(1, 4);
    t.Key(Qt::Key_I, Qt::ControlModifier);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bool(t.C().FormatAt(i).Style & fsItalic), i >= 1 && i <= 3) << i; // the line feed too
    t.C().SetSelection(0, 2);
    t.Key(Qt::Key_U, Qt::ControlModifier);
    t.C().SetSelection(0, 3);
    t.Key(Qt::Key_U, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(t.C().FormatAt(i).Style & fsUnderline) << i;
    t.C().SetSelection(3, 5);
    t.Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(t.Text(), "ab\n\nef");
    EXPECT_EQ(Utf8(QApplication::clipboard()->text()), "cd");
}

// Shift+F1 and Shift+F2 step the font height, never to 0.
TEST(VectTextEdit, FontHeightSteps)
{
    struct TCase {
        int32_t height;
        int key;
        int32_t expect;
    };
    for (const TCase& c : {TCase{-12, Qt::Key_F1, -11}, TCase{-1, Qt::Key_F1, 1}, TCase{-12, Qt::Key_F2, -13},
             TCase{1, Qt::Key_F1, -1}, TCase{12, Qt::Key_F2, 13}}) {
        TMemoEdit t;
        t.C().CurrentFormat().Height = c.height;
        t.Type("a");
        t.C().SelectAll();
        t.Key(c.key, Qt::ShiftModifier);
        EXPECT_EQ(t.C().FormatAt(0).Height, c.expect) << c.height;
        EXPECT_EQ(t.C().CurrentFormat().Height, c.expect) << c.height;
    }
}

// Caret keys: characters, words, lines, the ends of the text, Shift extends.
TEST(VectTextEdit, CaretKeys)
{
    TMemoEdit t;
    t.Type("one two\nthree");
    t.Key(Qt::Key_Home);
    EXPECT_EQ(t.C().CaretIndex(), 8);
    t.Key(Qt::Key_Up);
    EXPECT_EQ(t.C().CaretIndex(), 0);
    t.Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(t.C().CaretIndex(), 4);
    t.Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(t.C().SelStart(), 4);
    EXPECT_EQ(t.C().SelEnd(), 7);
    t.Key(Qt::Key_Down);
    EXPECT_GE(t.C().CaretIndex(), 12);
    t.Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(t.C().CaretIndex(), 13);
    t.Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(t.C().CaretIndex(), 8);
    t.Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(t.C().CaretIndex(), 0);
    t.Key(Qt::Key_Backspace);
    t.Key(Qt::Key_Delete);
    EXPECT_EQ(t.Text(), "ne two\nthree");
    // Overwrite replaces the character at the caret.
    t.Key(Qt::Key_Insert);
    t.Type("N");
    EXPECT_EQ(t.Text(), "Ne two\nthree");
}

// Surrogate pairs move and delete as one character.
TEST(VectTextEdit, SurrogatePairs)
{
    TMemoEdit t;
    t.Type("a");
    t.C().InsertText(u"\U0001F600");
    t.Type("b");
    ASSERT_EQ(t.C().Text().size(), 4u);
    t.Key(Qt::Key_Left);
    t.Key(Qt::Key_Left);
    EXPECT_EQ(t.C().CaretIndex(), 1);
    t.Key(Qt::Key_Delete);
    EXPECT_EQ(t.Text(), "ab");
}

// The mouse: a press puts the caret at the nearest character, Shift extends,
// a drag selects, a double click selects the word.
TEST(VectTextEdit, MouseSelection)
{
    TMemoEdit t;
    t.Type("hello world");
    const TRSVMemoLayout& L = t.C().Layout();
    const int y = L.Top[0] + 2;
    MousePress(&t.C(), QPoint(L.Left[6] + 1, y));
    MouseRelease(&t.C(), QPoint(L.Left[6] + 1, y));
    EXPECT_EQ(t.C().CaretIndex(), 6);
    MouseClick(&t.C(), QPoint(L.Left[9] + 1, y), Qt::ShiftModifier);
    EXPECT_EQ(t.C().SelStart(), 6);
    EXPECT_EQ(t.C().SelEnd(), 9);
    MousePress(&t.C(), QPoint(L.Left[1] + 1, y));
    MouseMove(&t.C(), QPoint(L.Left[4] + 1, y));
    MouseRelease(&t.C(), QPoint(L.Left[4] + 1, y));
    EXPECT_EQ(t.C().SelStart(), 1);
    EXPECT_EQ(t.C().SelEnd(), 4);
    SendMouse(&t.C(), QEvent::MouseButtonDblClick, QPoint(L.Left[8] + 1, y), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(t.C().SelStart(), 6);
    EXPECT_EQ(t.C().SelEnd(), 11);
}

// Text wraps at the box's width, and a memo with AutoSize grows while it
// is typed into; its Y2 follows when the edit ends. Opening and closing it
// without typing leaves it as it was.
TEST(VectTextEdit, WrapAndAutoSize)
{
    TMemoEdit t(10, 10, 80, 30);
    t.v.EndTextEdit();
    t.v.SetObjAutoSize(t.H, true);
    for (int i = 0; i < 3; ++i) {
        t.v.StartTextEdit(t.H);
        t.v.EndTextEdit();
        EXPECT_EQ(t.v.ObjY2(t.H), 30) << i;
    }
    t.v.StartTextEdit(t.H);
    const int before = t.C().height();
    t.Type("one two three four five six seven eight");
    const TRSVMemoLayout& L = t.C().Layout();
    EXPECT_GT(L.Top.back(), L.Top.front());
    EXPECT_GT(t.C().height(), before);
    const int grown = t.C().height();
    t.v.EndTextEdit();
    EXPECT_EQ(t.v.ObjY2(t.H), 10 + grown - 1);
}

// A box that does not grow scrolls its text to keep the caret's line
// inside: the typed last line shows, Ctrl+Home goes back to the top, and a
// click finds the character drawn under it.
TEST(VectTextEdit, ScrollsToTheCaret)
{
    TMemoEdit t(10, 10, 110, 50);
    // Lines of one to six letters: the last one is the longest.
    t.Type("x\nxx\nxxx\nxxxx\nxxxxx\nxxxxxx");
    const int h = t.C().height();
    // Painting scrolls; the last line is drawn where the caret stands.
    const QImage shown = t.C().grab().toImage();
    ASSERT_GT(t.C().ScrollY(), 0);
    const QRect caret = t.C().CaretRect();
    EXPECT_GE(caret.top(), 0);
    EXPECT_LE(caret.bottom(), h - 1);
    int right = -1;
    for (int y = caret.top(); y <= caret.bottom(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, y)) < 100) right = std::max(right, x);
    const TRSVMemoLayout& L = t.C().Layout();
    EXPECT_GT(right, L.Left[24]) << "the line beside the caret is not the last one";
    EXPECT_EQ(t.C().IndexAt(QPoint(L.Left[20] + 1, caret.center().y())), 20);
    t.Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(t.C().CaretIndex(), 0);
    EXPECT_EQ(t.C().ScrollY(), 0);
    t.Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_GT(t.C().ScrollY(), 0);
    // A text that fits again is not left scrolled.
    t.C().SelectAll();
    t.Type("y");
    EXPECT_EQ(t.C().ScrollY(), 0);
    EXPECT_EQ(t.C().height(), h);
}

// Margins that take the whole height leave nothing to grow into: the
// control keeps its height instead of growing without end.
TEST(VectTextEdit, AutoSizeWithFullMargins)
{
    TMemoEdit t(10, 10, 80, 30);
    t.v.EndTextEdit();
    t.v.SetObjAutoSize(t.H, true);
    t.v.SetObjMarginTop(t.H, 60);
    t.v.SetObjMarginBottom(t.H, 40);
    t.v.StartTextEdit(t.H);
    const int before = t.C().height();
    t.Type("one two three four five");
    QApplication::processEvents();
    EXPECT_EQ(t.C().height(), before);
}

// Pasting the private form keeps each character's format; plain text loses
// its carriage returns; private bytes of the wrong size fall back to the text.
TEST(VectTextEdit, Paste)
{
    TMemoEdit t;
    t.Type("xy");
    t.C().SetSelection(0, 1);
    KeyClick(&t.C(), Qt::Key_B, Qt::ControlModifier);
    t.C().SelectAll();
    t.C().Copy();
    t.C().SetCaret(2);
    t.C().Paste();
    EXPECT_EQ(t.Text(), "xyxy");
    EXPECT_TRUE(t.C().FormatAt(2).Style & fsBold);
    EXPECT_FALSE(t.C().FormatAt(3).Style & fsBold);

    auto* md = new QMimeData;
    md->setText(QStringLiteral("p\r\nq"));
    md->setData(RSVTextMemoFormat, QByteArray("\x41\x00\x00", 3));
    QGuiApplication::clipboard()->setMimeData(md);
    t.C().SetCaret(0);
    KeyClick(&t.C(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(t.Text(), "p\nqxyxy");
}

// The private clipboard bytes are checked before they are used.
TEST(VectTextEdit, PrivateClipboardBytesAreChecked)
{
    TRSVCharFormat f;
    f.SetFontName("Arial");
    const std::vector<uint8_t> good = RSVTextMemoBytes(u"ab", {f, f});
    std::u16string text;
    std::vector<TRSVCharFormat> formats;
    EXPECT_TRUE(RSVParseTextMemoBytes(good.data(), good.size(), text, formats));
    EXPECT_EQ(formats[1].FontName(), "Arial");
    struct TCase {
        const char* what;
        size_t offset;
        uint8_t value;
        size_t size;
    };
    for (const TCase& c : {TCase{"short", 0, 0, good.size() - 1}, TCase{"no terminator", 4, 1, good.size()},
             TCase{"zero character", 0, 0, good.size()}, TCase{"height 0", 6 + 260, 0, good.size()},
             TCase{"alignment 4", 6 + 280 + 277, 4, good.size()}}) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        if (c.offset == 6 + 260) std::fill(bad.begin() + 6 + 260, bad.begin() + 6 + 264, uint8_t(0));
        if (c.offset == 0) bad[1] = 0;
        EXPECT_FALSE(RSVParseTextMemoBytes(bad.data(), c.size, text, formats)) << c.what;
    }
}

// Typing beyond the maximum length is ignored.
TEST(VectTextEdit, MaximumLength)
{
    TMemoEdit t;
    t.C().SetMaxLength(3);
    t.Type("abcd");
    EXPECT_EQ(t.Text(), "abc");
}

// An input method's committed text is typed; its queries see the caret.
TEST(VectTextEdit, InputMethod)
{
    TMemoEdit t;
    t.Type("a");
    QInputMethodEvent pre(QStringLiteral("ni"), {});
    QApplication::sendEvent(&t.C(), &pre);
    EXPECT_EQ(t.Text(), "a");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD")); // two Chinese characters
    QApplication::sendEvent(&t.C(), &commit);
    EXPECT_EQ(t.Text(), "a\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(t.C().inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    EXPECT_EQ(Utf8(t.C().inputMethodQuery(Qt::ImSurroundingText).toString()), "a\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_TRUE(t.C().inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_EQ(t.C().inputMethodQuery(Qt::ImCursorRectangle).toRectF().toRect(), t.C().CaretRect());
    // The characters the font lacks are still drawn (from a font that has them).
    t.C().SetCaret(1);
    const QRect caret = t.C().CaretRect();
    const QImage shot = t.C().grab().toImage();
    int ink = 0;
    for (int y = caret.top(); y <= caret.bottom(); ++y)
        for (int x = caret.left() + 2; x < std::min(shot.width(), caret.left() + 3 * caret.height()); ++x)
            if (qGray(shot.pixel(x, y)) < 128) ++ink;
    EXPECT_GT(ink, 10);
}

// The editor draws its own caret, inverting the pixels under it.
TEST(VectTextEdit, CaretIsDrawn)
{
    TMemoEdit t;
    QApplication::setActiveWindow(&t.v);
    t.C().setFocus();
    t.Type("ab");
    const QRect caret = t.C().CaretRect();
    ASSERT_TRUE(t.C().CaretVisible());
    if (!t.C().hasFocus()) GTEST_SKIP() << "no focus on this platform";
    const QImage shot = t.C().grab().toImage();
    const QRgb at = shot.pixel(caret.left(), caret.top() + caret.height() / 2);
    EXPECT_LT(qGray(at), 64); // white box inverted to black
}

// While a memo is edited its text lives in the editor; reading the objects
// in bulk ends the edit first, so nothing typed is lost.
TEST(VectTextEdit, BulkReadsEndTheEdit)
{
    TMemoEdit t;
    t.Type("kept");
    TRastrumVect other;
    t.v.CopyObjectTo(t.H, other);
    EXPECT_EQ(t.v.EditedObject(), -1);
    ASSERT_EQ(other.ObjectCount(), 1);
    EXPECT_EQ(other.ObjTextUtf8(other.ObjectAt(0)), "kept");
    t.v.StartTextEdit(t.H);
    t.Type("!");
    TRastrumVect copy;
    copy.AssignFrom(t.v);
    EXPECT_EQ(copy.ObjTextUtf8(copy.ObjectAt(0)), "kept!");
}

// The single-line editor: Esc restores the text it had, Enter keeps the typing.
TEST(VectTextEdit, SingleLineEditor)
{
    TVectView tv(200, 150, 100);
    tv.v.show();
    const int32_t h = AddObject(tv.v, okText, 10, 10, 120, 30);
    tv.v.SetObjTextUtf8(h, "start");
    int changed = 0;
    tv.v.OnVectorialChanged = [&](QObject*) { ++changed; };
    tv.v.StartTextEdit(h);
    TRSEdit* e = tv.v.TextEditor();
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(e->text(), QStringLiteral("start"));
    e->setCursorPosition(5);
    TypeText(e, QStringLiteral("ed"));
    KeyClick(e, Qt::Key_Escape);
    EXPECT_EQ(tv.v.ObjTextUtf8(h), "start");
    EXPECT_FALSE(e->isVisible());
    tv.v.StartTextEdit(h);
    e->setCursorPosition(5);
    TypeText(e, QStringLiteral("ed"));
    KeyClick(e, Qt::Key_Return);
    EXPECT_EQ(tv.v.ObjTextUtf8(h), "started");
    EXPECT_EQ(changed, 2);
    // With AutoSize the object widens with what is typed.
    tv.v.SetObjAutoSize(h, true);
    tv.v.StartTextEdit(h);
    const int32_t x2 = tv.v.ObjX2(h);
    e->setCursorPosition(7);
    TypeText(e, QStringLiteral(" and going on"));
    EXPECT_GT(tv.v.ObjX2(h), x2);
    EXPECT_GT(e->width(), QFontMetrics(e->font()).horizontalAdvance(e->text()));
    KeyClick(e, Qt::Key_Return);
    EXPECT_EQ(tv.v.ObjX2(h),
        tv.v.ObjX1(h) + QFontMetrics(e->font()).horizontalAdvance(QStringLiteral("started and going on")));
    // An object that may not be edited stays closed.
    tv.v.SetObjEditable(h, false);
    tv.v.StartTextEdit(h);
    EXPECT_EQ(tv.v.EditedObject(), -1);
}

// OnTextKeyDown sees every key first and may drop it.
TEST(VectTextEdit, KeyHandlerFirst)
{
    TMemoEdit t;
    std::vector<int> keys;
    t.v.OnTextKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers) {
        keys.push_back(key);
        if (key == Qt::Key_Q) key = 0;
    };
    int moved = 0;
    t.v.OnTextEditCursorMoved = [&](QObject*) { ++moved; };
    t.Type("aqb");
    EXPECT_EQ(t.Text(), "ab");
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(moved, 2);
}

// At 200 % the editor covers the memo's mapped rectangle, Esc keeps what was
// typed, and an AutoSize memo opened and closed keeps its height.
TEST(VectTextEdit, ZoomedEditor)
{
    TVectView tv(200, 150, 200);
    tv.v.show();
    const int32_t h = AddObject(tv.v, okMemo, 10, 10, 60, 40);
    tv.v.SetObjAutoSize(h, true);
    tv.v.StartTextEdit(h);
    TRSTextControl& c = *tv.v.TextControl();
    EXPECT_EQ(c.geometry(), QRect(tv.SX(10), tv.SY(10), tv.SX(61) - tv.SX(10), tv.SY(41) - tv.SY(10)));
    EXPECT_DOUBLE_EQ(c.Zoom(), 2.0);
    TypeText(&c, QStringLiteral("zoomed"));
    KeyClick(&c, Qt::Key_Escape);
    EXPECT_EQ(tv.v.EditedObject(), -1);
    EXPECT_EQ(tv.v.ObjTextUtf8(h), "zoomed");
    for (int i = 0; i < 3; ++i) {
        tv.v.StartTextEdit(h);
        tv.v.EndTextEdit();
    }
    EXPECT_EQ(tv.v.ObjY2(h), 40);
}
