// The in-place text editors of the object view: TRSTextControl edits a memo
// (characters with a format each, word wrap, margins, alignment, zoom) drawn
// over a snapshot of the view with its own caret; TRSEdit is the borderless
// single-line editor of text objects. Both take Qt's input methods, so text
// of any script can be typed.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vect/rsvmemolayout.h"
#include "vect/rsvrecord.h"

class QTimer;
class QMimeData;

// The clipboard format of memo text with its formats.
inline constexpr const char* RSVTextMemoFormat = "RASTRUM TEXTMEMO";

// The private clipboard bytes: the characters as UTF-16 (little-endian), two
// zero bytes, then one 280-byte format per character.
std::vector<uint8_t> RSVTextMemoBytes(std::u16string_view text, const std::vector<TRSVCharFormat>& formats);
// Reads them back; false (and nothing filled) unless the size is exactly
// that of n characters, the terminator is in place, no character is zero
// and every format is sound (height not 0, alignment 0 to 3). The reference
// counts read are set to 0.
bool RSVParseTextMemoBytes(
    const uint8_t* data, size_t size, std::u16string& text, std::vector<TRSVCharFormat>& formats);

class TRSTextControl : public QWidget {
    Q_OBJECT
public:
    explicit TRSTextControl(QWidget* parent = nullptr);
    ~TRSTextControl() override;

    // ---- content: handed over at the start of an edit and taken back at its end
    void SetContent(std::u16string text, std::vector<int32_t> indexes, std::vector<TRSVCharFormat> formats);
    // Moves the content out (the control then holds no text); unused formats are removed first.
    void TakeContent(std::u16string& text, std::vector<int32_t>& indexes, std::vector<TRSVCharFormat>& formats);
    const std::u16string& Text() const { return FText; }
    const std::vector<int32_t>& FormatIndexes() const { return FIndexes; }
    const std::vector<TRSVCharFormat>& Formats() const { return FFormats; }
    // The format of a character (the current format past the end).
    const TRSVCharFormat& FormatAt(int32_t index) const;
    // Drops formats no character uses and renumbers the indexes.
    void PurgeFormats();

    // ---- style of the box
    TRSVMemoStyle& Style() { return FStyle; }
    void SetStyle(const TRSVMemoStyle& st);
    TRSVCharFormat& CurrentFormat() { return FCurrent; }
    bool PlainText() const { return FStyle.PlainText; }
    double Zoom() const { return FZoom; }
    void SetZoom(double z);
    bool AutoHeight() const { return FAutoHeight; }
    void SetAutoHeight(bool v) { FAutoHeight = v; }
    int32_t MaxLength() const { return FMaxLength; }
    void SetMaxLength(int32_t v) { FMaxLength = std::max(0, v); }
    bool InsertMode() const { return FInsert; }
    void SetInsertMode(bool v) { FInsert = v; }
    // The picture painted behind the box where its brush lets it show.
    void SetSnapshot(const QImage& image) { FSnapshot = image; }

    // ---- caret and selection
    int32_t CaretIndex() const { return FCaret; }
    // Moves the caret; with extend the selection runs from the anchor to it.
    void SetCaret(int32_t index, bool extend = false);
    int32_t SelStart() const { return std::min(FAnchor, FCaret); }
    int32_t SelEnd() const { return std::max(FAnchor, FCaret); }
    bool HasSelection() const { return FAnchor != FCaret; }
    void SetSelection(int32_t start, int32_t end);
    void SelectAll() { SetSelection(0, int32_t(FText.size())); }
    // Where the caret is drawn (client pixels) and how tall.
    QRect CaretRect();
    // How far the text is scrolled up (client pixels): a box too small for
    // its text, which does not grow, follows the caret.
    int32_t ScrollY();
    bool CaretVisible() const { return FCaretOn; }

    // ---- editing
    // Replaces the selection with the text in the current format (or, when
    // formats is given, one format per character). false when the maximum
    // length leaves no room (the control beeps).
    bool InsertText(std::u16string_view text, const std::vector<TRSVCharFormat>* formats = nullptr);
    void DeleteSelection();
    void Copy();
    void Cut();
    void Paste();
    // Sets or clears a style bit on the selection (by its first character),
    // or toggles it in the current format.
    void ToggleStyle(uint8_t bit);
    // Aligns the caret's paragraph (0 left, 1 right, 2 centre, 3 justified).
    void AlignParagraph(uint8_t alignment);
    // One font height step of the selection and current format: -1 smaller, +1 larger.
    void StepFontHeight(int step);
    // Sets the font or the background of the selection (the current format without one).
    void ApplyFont(const std::string& face, int32_t height, uint8_t style, TColor colour);
    void ApplyBackground(TColor colour, uint8_t style);

    // Lays the text out for the client size (the caret and auto-height follow).
    void Relayout();
    // The layout of the current text (laid out first when it changed).
    const TRSVMemoLayout& Layout()
    {
        Relayout();
        return FLayout;
    }
    // The character nearest to a client pixel (line by y, then character by x).
    int32_t IndexAt(const QPoint& p);

    // A key before the control handles it (the key may be changed, 0 drops it).
    std::function<void(int& key, Qt::KeyboardModifiers mods)> OnKeyDown;
    // Esc: the view ends the edit.
    std::function<void()> OnEscape;
    std::function<void()> OnCursorMoved;
    // The height grew to fit the text.
    std::function<void()> OnHeightChanged;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;

private:
    int32_t FormatIndexFor(const TRSVCharFormat& f);
    void EraseRange(int32_t from, int32_t to);
    void CaretMoved();
    void Changed();
    void LayoutFor(int32_t w, int32_t h);
    void GrowToFit();
    // Scrolls so that the caret's line lies inside the text box; true when the scroll changed.
    bool KeepCaretShown();
    int32_t LineStart(int32_t index);
    int32_t LineEnd(int32_t index);
    int32_t VerticalTarget(int32_t direction);
    int32_t WordStep(int32_t index, int direction) const;
    int32_t PairSafe(int32_t index, int direction) const;
    bool RunShortcut(uint16_t code);
    void SelectionFormats(const std::function<void(TRSVCharFormat&)>& change);
    void BlinkRestart();

    std::u16string FText;
    std::vector<int32_t> FIndexes;
    std::vector<TRSVCharFormat> FFormats;
    TRSVCharFormat FCurrent;
    TRSVMemoStyle FStyle;
    TRSVMemoLayout FLayout;
    double FZoom = 1.0;
    bool FAutoHeight = false, FInsert = true;
    int32_t FMaxLength = 0;
    int32_t FCaret = 0, FAnchor = 0;
    QPoint FPressPoint;
    int32_t FPressIndex = 0;
    QImage FSnapshot, FBuffer;
    QTimer* FBlink = nullptr;
    bool FCaretOn = false;
    bool FLaidOut = false;
    int32_t FScrollY = 0;
    QString FPreedit; // composition text of the input method, shown at the caret
};

// The single-line editor of text objects: a frameless line edit.
class TRSEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TRSEdit(QWidget* parent = nullptr);
    std::function<void(int& key, Qt::KeyboardModifiers mods)> OnKeyDown;
    std::function<void()> OnEnter;
    std::function<void()> OnEscape;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};
