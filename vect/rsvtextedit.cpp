// TRastrumVect: opening a text or memo in its in-place editor and handing
// the text back when the edit ends.
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "layers/rscanvas.h"
#include "vect/rstextc.h"
#include "vect/rsvect.h"
#include "vect/rsvpaint.h"

namespace {

// Builds the QString from the raw UTF-16 units. The constructor copies them, so the result does
// not depend on the lifetime of s.
QString ToQString(const std::u16string& s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

// The length is passed explicitly, so a null character inside the text does not cut it short.
std::u16string FromQString(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

} // namespace

// Opens only editable texts and memos. Calling it for the object already being edited returns
// early, so what has been typed so far is not reset.
void TRastrumVect::StartTextEdit(int32_t hobj)
{
    if (!IsObject(hobj)) return;
    const TRSVObjectRecord& r = *FHeap[size_t(hobj)];
    const TRSVObjectKind k = RSVEffectiveKind(r);
    if (!r.Editable || (k != okText && k != okMemo)) return;
    if (FEditedObject == hobj) return;
    // There is one editor of each sort and one FEditedObject, so the running edit must hand its
    // text back before they are used again.
    LeaveEditing();
    if (k == okMemo)
        StartMemoEdit(hobj);
    else
        StartLineEdit(hobj);
    if (OnActivateTextEdit) OnActivateTextEdit(this);
    if (OnTextEdit) OnTextEdit(this, hobj, k == okMemo ? static_cast<QWidget*>(FTextControl) : FTextEdit);
}

// Unlike a memo, the object keeps its own Text during the edit; LeaveEditing overwrites it from
// the editor.
void TRastrumVect::StartLineEdit(int32_t h)
{
    const TRSVObjectRecord& r = *FHeap[size_t(h)];
    const TRSLogFontW& lf = r.Font ? *r.Font : *FTemplate.Font;
    // The editor is a child widget of the view, so the mapped rectangle is moved by the client
    // origin to reach widget coordinates.
    const QRect rect = MappedRect(r).translated(ClientOrigin());
    TRSFont f = RSVCanvasFont(lf, r.PenColor);
    const double zy = FPainter->MapFor(r, true).ZY;
    // A font height of 0 takes the height of the object's rectangle instead. Otherwise the height
    // follows the zoom: -13 at ZY 2 gives -26.
    f.Height = lf.Height == 0 ? -std::max(1, rect.height()) : RSTruncSat(lf.Height * zy);
    // At a small zoom the truncation can reach 0 (-13 * 0.05), which would no longer stand for a
    // tiny font.
    if (f.Height == 0) f.Height = -1;
    FTextEdit->setFont(RSQFont(f, FObjAntialias));
    QPalette pal = FTextEdit->palette();
    const TColor back = r.BrushStyle == bsClear ? Background() : r.BrushColor;
    pal.setColor(QPalette::Base, RSQColor(back, 255));
    pal.setColor(QPalette::Text, RSQColor(r.PenColor, 255));
    FTextEdit->setPalette(pal);
    // Kept for Escape, which puts this text back before the edit ends.
    FEditOriginal = r.Text;
    FTextEdit->setText(ToQString(r.Text));
    FTextEdit->setGeometry(rect);
    SetEditedObject(h);
    FTextEdit->show();
    FTextEdit->raise();
    FTextEdit->setFocus(Qt::OtherFocusReason);
}

// Moves the memo's text and formats into the control, so the record stays empty until LeaveEditing
// takes them back.
void TRastrumVect::StartMemoEdit(int32_t h)
{
    TRSVObjectRecord& r = *FHeap[size_t(h)];
    const QRect rect = MappedRect(r);
    // The view without the memo is what shows around and through the editor.
    SetEditedObject(h);
    ComposeNow();
    const QImage& back = BackImage();
    // The snapshot is cut in the coordinates of the composed image; only the widget's geometry
    // further down adds the client origin.
    FTextControl->SetSnapshot(back.copy(rect));
    const TRSVMemoStyle st = RSVMemoStyleOf(r, *FTemplate.Font, FObjAntialias);
    FTextControl->SetStyle(st);
    // The format typed with when the memo has none: its font and colours.
    TRSVCharFormat cur;
    cur.SetFontName(st.Font.FaceUtf8());
    // A memo font without a height falls back to -13 here, not to the rectangle's height as the
    // line editor does.
    cur.Height = st.Font.Height != 0 ? st.Font.Height : -13;
    cur.Style = RSVCanvasFont(st.Font, r.PenColor).Style;
    cur.Color = r.PenColor;
    cur.BackColor = r.BrushColor;
    cur.BackStyle = r.TextBackStyle == 0 ? uint8_t(bsClear) : r.TextBackStyle;
    cur.Alignment = r.TextAlignment;
    FTextControl->CurrentFormat() = cur;
    FTextControl->SetZoom(FPainter->MapFor(r, true).ZY);
    FTextControl->SetAutoHeight(r.AutoSize);
    // The object gives its text up while it is edited.
    FTextControl->SetContent(std::move(r.Text), std::move(r.CharFormatIndexes), std::move(r.CharFormats));
    // A moved-from string or vector has unspecified contents; clearing makes the record definitely
    // empty.
    r.Text.clear();
    r.CharFormatIndexes.clear();
    r.CharFormats.clear();
    FTextControl->SetCaret(int32_t(FTextControl->Text().size()));
    // LeaveEditing reads this flag to know which of the two editors holds the text.
    FEditingMemo = true;
    FTextControl->setGeometry(rect.translated(ClientOrigin()));
    FTextControl->show();
    FTextControl->raise();
    FTextControl->setFocus(Qt::OtherFocusReason);
}

// Ends the edit, whichever editor is open, and writes the text and the auto-sized edge into the
// record. Does nothing when no object is edited.
void TRastrumVect::LeaveEditing()
{
    const int32_t h = FEditedObject;
    if (h < 0) return;
    // Reset before anything else, so a nested call made while the editor hides or a handler runs
    // returns at once.
    FEditedObject = -1;
    // The object was deleted during the edit: there is no record to write to, so the editors are
    // only hidden.
    if (!IsObject(h)) {
        FEditingMemo = false;
        FTextControl->hide();
        FTextEdit->hide();
        return;
    }
    TRSVObjectRecord& r = *FHeap[size_t(h)];
    const TRSVPainter::TMap m = FPainter->MapFor(r, true);
    if (FEditingMemo) {
        FEditingMemo = false;
        std::u16string text;
        std::vector<int32_t> indexes;
        std::vector<TRSVCharFormat> formats;
        // Used for the new Y2 below: with Y1 10, a height of 40 and ZY 2 it becomes 10 + 20 - 1 =
        // 29.
        const int32_t clientH = FTextControl->height();
        FTextControl->TakeContent(text, indexes, formats);
        FTextControl->hide();
        r.Text = std::move(text);
        r.CharFormatIndexes = std::move(indexes);
        r.CharFormats = std::move(formats);
        // The editor covered the memo's pixels Y1 to Y2 inclusive: its height
        // in bitmap pixels less one is the new Y2 (a plain open and close
        // leaves the memo as it was).
        if (r.AutoSize && m.ZY > 0) r.Y2 = RSClampTo<int32_t>(int64_t(r.Y1) + RSRoundSat(clientH / m.ZY) - 1);
    } else {
        r.Text = FromQString(FTextEdit->text());
        r.Text.erase(std::remove(r.Text.begin(), r.Text.end(), u'\r'), r.Text.end());
        if (r.AutoSize && m.ZX > 0) {
            const QFontMetrics fm(FTextEdit->font());
            // With X1 5, a text 90 pixels wide and ZX 1.5, X2 becomes 65. The extra "M" added
            // while typing is left out here.
            r.X2 = RSClampTo<int32_t>(int64_t(r.X1) + RSTruncSat(fm.horizontalAdvance(FTextEdit->text()) / m.ZX));
        }
        FTextEdit->hide();
    }
    // A view being destroyed tells nobody: its handlers' owners may be gone.
    if (FDestroying) return;
    // The handlers run last, when the record has its text back and FEditedObject is already -1.
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
    setFocus(Qt::OtherFocusReason);
    ObjectsChanged();
    if (OnVectorialChanged) OnVectorialChanged(this);
}

// Must run before the first edit, because starting and leaving an edit use both controls
// unchecked. The view is their Qt parent and deletes them.
void TRastrumVect::SetupEditors()
{
    FTextControl = new TRSTextControl(this);
    // Escape in a memo keeps what was typed; only the line editor has an original to restore.
    FTextControl->OnEscape = [this] { LeaveEditing(); };
    FTextControl->OnKeyDown = [this](int& key, Qt::KeyboardModifiers mods) {
        if (OnTextKeyDown) OnTextKeyDown(this, key, mods);
    };
    FTextControl->OnCursorMoved = [this] {
        if (OnTextEditCursorMoved) OnTextEditCursorMoved(this);
    };
    FTextEdit = new TRSEdit(this);
    FTextEdit->OnKeyDown = [this](int& key, Qt::KeyboardModifiers mods) {
        if (OnTextKeyDown) OnTextKeyDown(this, key, mods);
    };
    FTextEdit->OnEnter = [this] { LeaveEditing(); };
    FTextEdit->OnEscape = [this] {
        // LeaveEditing stores whatever the editor shows, so the original has to be back in it
        // first.
        FTextEdit->setText(ToQString(FEditOriginal));
        LeaveEditing();
    };
    // Qt emits textEdited for the user's changes only, not for setText, so filling the editor or
    // restoring it does not resize the object here.
    connect(FTextEdit, &QLineEdit::textEdited, this, [this] {
        try {
            if (FEditedObject < 0 || !IsObject(FEditedObject)) return;
            TRSVObjectRecord& r = *FHeap[size_t(FEditedObject)];
            if (!r.AutoSize) return;
            // The editor and the object widen with the text (plus an "M" of room).
            const QFontMetrics fm(FTextEdit->font());
            const int w = fm.horizontalAdvance(FTextEdit->text()) + fm.horizontalAdvance(QStringLiteral("M"));
            FTextEdit->resize(std::max(w, 1), FTextEdit->height());
            const double zx = FPainter->MapFor(r, true).ZX;
            if (zx > 0) r.X2 = RSClampTo<int32_t>(int64_t(r.X1) + RSTruncSat(w / zx));
        } catch (...) {
            ReportError("text edit");
        }
    });
}
