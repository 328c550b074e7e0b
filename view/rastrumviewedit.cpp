// TRastrumView: in-place editing of a text layer's text, the layer dialogs
// (properties, font, fill colour), copy, cut and paste of pixels and layers,
// and the hover toolbar.
#include "view/rastrumview.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "layers/rscanvas.h"
#include "layers/rsguisettings.h"
#include "view/rslayerpointtool.h"
#include "view/rslayerpropsdialog.h"
#include "view/rspixeltools.h"

namespace {

// In the editor Escape closes it without keeping the text, Ctrl+Enter keeps it.
class TEditorKeys : public QObject {
public:
    // The parent is the editor, so the filter is deleted along with it.
    TEditorKeys(TRastrumView* view, QObject* parent) : QObject(parent), V(view) { }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Escape) {
                // Returning true keeps the key from the editor. The editor object still exists at
                // this point, because EndTextEditing schedules its deletion and does not delete it
                // while it is handling this event.
                V->EndTextEditing(false);
                return true;
            }
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (k->modifiers() & Qt::ControlModifier)) {
                V->EndTextEditing(true);
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    TRastrumView* V;
};

// Layer text keeps its line breaks as CR LF; the editor has LF.
std::string ToEditor(const std::string& s)
{
    std::string r;
    // Drops a CR just where an LF follows; a lone CR stays. FromEditor puts a CR before each LF
    // again, so text with CR LF breaks that was not edited compares equal in EndTextEditing.
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) r += s[i];
    return r;
}

std::string FromEditor(const std::string& s)
{
    std::string r;
    for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

// The view's selection (canvas pixels) as a mask over the pixels of an
// image layer's picture: a picture pixel is selected when the canvas pixel
// under its centre is.
TRSMask PictureSelection(TRastrumView& v, const TRSImageLayer& l)
{
    // The layer must have a bitmap; callers check it first. An empty mask of the picture's size
    // comes back when nothing is selected or the layer has no area.
    const TRSBitmap& pic = *l.Bitmap();
    TRSMask& sel = v.SelectionMask();
    TRSMask m;
    m.Allocate(pic.Width(), pic.Height());
    if (sel.IsEmpty() || l.Width() <= 0 || l.Height() <= 0) return m;
    // only the picture pixels under the selection's box
    const TRSLayerFrame frame(l);
    // A turned layer turns the selection's box as well, so all four corners are mapped and their
    // extent is taken. X2 and Y2 are the last selected pixels, so the far edges are one further.
    double x1 = 1e300, y1 = 1e300, x2 = -1e300, y2 = -1e300;
    for (const auto& [cx, cy] : {std::pair{sel.X1(), sel.Y1()}, {sel.X2() + 1, sel.Y1()}, {sel.X1(), sel.Y2() + 1},
             {sel.X2() + 1, sel.Y2() + 1}}) {
        const TRSDPoint p = frame.ToPicture(TRSDPoint{double(cx), double(cy)});
        x1 = std::min(x1, p.X), y1 = std::min(y1, p.Y), x2 = std::max(x2, p.X), y2 = std::max(y2, p.Y);
    }
    // One pixel of margin on each side covers rounding; the exact test per pixel is made in the
    // loop.
    const int32_t px1 = std::max(0, RSTruncSat(std::floor(x1) - 1));
    const int32_t px2 = std::min(pic.Width() - 1, RSTruncSat(std::ceil(x2) + 1));
    const int32_t py1 = std::max(0, RSTruncSat(std::floor(y1) - 1));
    const int32_t py2 = std::min(pic.Height() - 1, RSTruncSat(std::ceil(y2) + 1));
    for (int32_t y = py1; y <= py2; ++y)
        for (int32_t x = px1; x <= px2; ++x) {
            const TRSDPoint c = frame.ToCanvas(TRSDPoint{x + 0.5, y + 0.5});
            if (sel.IsPointInside(RSTruncSat(std::floor(c.X)), RSTruncSat(std::floor(c.Y)))) m.SetPixel(x, y, 1);
        }
    // Callers read the mask's box and IsEmpty, so the box is brought up to date after the
    // single-pixel writes.
    m.SyncBoundingBox();
    return m;
}

// A layer's rectangle on the window, from its place and size (it need not
// have been painted yet).
QRect WindowRect(const TRastrumView& v, const TRSLayer& l)
{
    // QRect takes its last pixel, not the edge beyond it: edges at 10 and 60 give columns 10 to
    // 59, width 50. The layer's rotation is not considered.
    const double x1 = v.BitmapToScreenX(l.PosX()), y1 = v.BitmapToScreenY(l.PosY());
    const double x2 = v.BitmapToScreenX(l.PosX() + l.Width()), y2 = v.BitmapToScreenY(l.PosY() + l.Height());
    return QRect(QPoint(RSRoundSat(x1), RSRoundSat(y1)), QPoint(RSRoundSat(x2) - 1, RSRoundSat(y2) - 1));
}

} // namespace

TRSImageLayer* TRastrumView::WorkingLayer() const
{
    TRSLayer* l = CurrentLayerObject();
    // Pixel operations fall back to layer 0 when the current layer is no image. The result is null
    // when layer 0 is no image either.
    if (!l || l->Kind() != rslkImage) l = FLayers.empty() ? nullptr : FLayers[0].get();
    return l && l->Kind() == rslkImage ? static_cast<TRSImageLayer*>(l) : nullptr;
}

// ---------------------------------------------------------------- in-place text editing

bool TRastrumView::TextEditing() const
{
    return !FTextEditor.isNull();
}

QPlainTextEdit* TRastrumView::TextEditor() const
{
    return static_cast<QPlainTextEdit*>(FTextEditor.data());
}

bool TRastrumView::StartTextEditing(int32_t index)
{
    if (index < 0) index = FCurrent;
    if (index < 0 || index >= LayerCount()) return false;
    TRSLayer& l = *FLayers[size_t(index)];
    if (l.Kind() != rslkText || static_cast<TRSTextLayer&>(l).ReadOnly()) return false;
    // An edit already under way is finished and kept first, because there is one editor and one
    // set of fields describing it.
    if (TextEditing()) EndTextEditing(true);
    auto& t = static_cast<TRSTextLayer&>(l);
    auto* ed = new QPlainTextEdit(this);
    ed->setPlainText(QString::fromStdString(ToEditor(t.Text())));
    ed->setWordWrapMode(t.WordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    // Without a font of its own the layer is edited in the default one. At a zoom of 150 a pixel
    // size of 20 becomes 30.
    QFont f = RSQFont(t.HasFont() ? *t.Font() : TRSFont{});
    // the text at the size it is shown, unless the layer keeps it unscaled
    if (!(t.SizingFlags() & rslsfFixedFont) && f.pixelSize() > 0)
        f.setPixelSize(std::max(1, RSRoundSat(f.pixelSize() * ZoomVert() / 100)));
    ed->setFont(f);
    ed->installEventFilter(new TEditorKeys(this, ed));
    FTextEditor = ed;
    FTextLayer = index;
    // The object is remembered next to its index, because adding, removing or moving layers can
    // put another layer at that index. FollowView and EndTextEditing compare both.
    FTextLayerObject = &l;
    FTextBefore = t.Text();
    // Connected after the text is filled in, so that filling it sends no change notice.
    connect(ed, &QPlainTextEdit::textChanged, this, [this] {
        if (FTextLayer >= 0 && FTextLayer < LayerCount()) NotifyLayer(FTextLayer, rslTextEditorChange);
    });
    // Needs the editor and layer fields set above; it gives the editor its place before it is
    // shown.
    FollowView();
    Invalidate();
    ed->show();
    ed->setFocus();
    ed->moveCursor(QTextCursor::End);
    return true;
}

void TRastrumView::EndTextEditing(bool keep)
{
    if (!TextEditing()) return;
    QPlainTextEdit* ed = TextEditor();
    const std::string text = FromEditor(ed->toPlainText().toStdString());
    // Cleared before the editor is hidden, so that TextEditing is already false for anything this
    // sets off, and a nested call returns at once.
    FTextEditor = nullptr;
    ed->hide();
    ed->deleteLater();
    const int32_t i = FTextLayer;
    FTextLayer = -1;
    const TRSLayer* was = FTextLayerObject;
    FTextLayerObject = nullptr;
    Invalidate();
    if (ed->hasFocus()) setFocus();
    // the layer may have gone while it was edited
    if (!keep || i < 0 || i >= LayerCount() || FLayers[size_t(i)].get() != was) return;
    auto& t = static_cast<TRSTextLayer&>(*FLayers[size_t(i)]);
    // Unchanged text sends no edit notice.
    if (text == t.Text()) return;
    t.SetText(text);
    NotifyLayer(i, rslEdited);
    Update();
}

void TRastrumView::FollowView()
{
    if (TextEditing()) {
        // When the edited layer has gone or moved to another index, the edit ends and its text is
        // dropped.
        if (FTextLayer < 0 || FTextLayer >= LayerCount() || FLayers[size_t(FTextLayer)].get() != FTextLayerObject) {
            EndTextEditing(false);
        } else {
            const QRect r = WindowRect(*this, *FLayers[size_t(FTextLayer)]);
            FTextEditor->setGeometry(
                QRect(r.topLeft() + ClientOrigin(), QSize(std::max(r.width(), 40), std::max(r.height(), 20))));
        }
    }
    PlaceHoverToolbar();
}

// ---------------------------------------------------------------- layer dialogs

bool TRastrumView::DoubleClickLayer(int32_t index)
{
    if (index < 0 || index >= LayerCount()) return false;
    const TRSLayer& l = *FLayers[size_t(index)];
    // Text editing comes first. If it is switched off or StartTextEditing refuses, as for a
    // read-only text, the properties dialog gets its turn.
    if (l.Kind() == rslkText && !(FLayerOptions & RSLayerOptionBit(loDisableTextEditOnDblClick))) {
        if (index != FCurrent) SetCurrentLayer(index, true, true, true);
        if (StartTextEditing(index)) return true;
    }
    if ((FLayerOptions & RSLayerOptionBit(loPropsOnDblClick)) &&
        (index > 0 || !(FLayerOptions & RSLayerOptionBit(loProtectBackground)))) {
        if (index != FCurrent) SetCurrentLayer(index, true, true, true);
        ShowLayerPropertiesDialog();
        return true;
    }
    return false;
}

bool TRastrumView::ShowLayerPropertiesDialog()
{
    TRSLayer* cur = CurrentLayerObject();
    if (!cur) return false;
    TRSLayerPropertiesDialog dialog(*cur, QStringLiteral("Layer Properties"), this);
    if (dialog.exec() != QDialog::Accepted) return false;
    std::vector<std::string> lines;
    for (const auto& [key, value] : dialog.Changes()) lines.push_back(key + "=" + value);
    // The dialog runs its own event loop, in which the layers can change, so the current index is
    // checked again.
    if (lines.empty() || FCurrent < 0 || FCurrent >= LayerCount()) return false;
    // the values go to every selected layer, the current one among them
    const bool selected = IsLayerSelected(FCurrent);
    SetLayerProperties(selected ? RSLayerSelected : FCurrent, lines);
    for (int32_t i = 0; i < LayerCount(); ++i)
        if (selected ? IsLayerSelected(i) : i == FCurrent) NotifyLayer(i, rslEditedProps);
    Update();
    return true;
}

bool TRastrumView::ShowLayerFontDialog()
{
    TRSLayer* l = CurrentLayerObject();
    if (!l || !l->HasFont()) return false;
    const TRSFont before = *l->Font();
    // the dialog speaks points (at the library's 96 pixels per inch)
    QFont initial = RSQFont(before);
    // A height of -16 pixels shows as 16 * 72 / 96 = 12 points, and 12 points come back below as
    // -16.
    initial.setPointSizeF(std::max(1.0, std::abs(double(before.Height)) * 72.0 / 96.0));
    QFontDialog dialog(initial, this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QFont q = dialog.selectedFont();
    TRSFont f = before;
    f.Name = q.family().toStdString();
    if (q.pointSizeF() > 0)
        f.Height = -std::max(1, RSRoundSat(q.pointSizeF() * 96.0 / 72.0));
    else if (q.pixelSize() > 0)
        f.Height = -q.pixelSize();
    // Replaces the four style bits the dialog can set and keeps the rest of the byte.
    f.Style = uint8_t((before.Style & ~(fsBold | fsItalic | fsUnderline | fsStrikeOut)) | (q.bold() ? fsBold : 0) |
        (q.italic() ? fsItalic : 0) | (q.underline() ? fsUnderline : 0) | (q.strikeOut() ? fsStrikeOut : 0));
    // The layer pointer was taken before the dialog ran, so it is compared with the current layer
    // before it is used.
    if (f == before || FCurrent < 0 || FCurrent >= LayerCount() || CurrentLayerObject() != l) return false;
    l->SetFont(f);
    NotifyLayer(FCurrent, rslEdited);
    Update();
    return true;
}

bool TRastrumView::ShowLayerColorDialog()
{
    TRSLayer* l = CurrentLayerObject();
    if (!l) return false;
    const TColor before = l->FillColor();
    // A layer without a fill opens at white. The result is built from red, green and blue, so no
    // transparency is taken over.
    QColorDialog dialog(before == clNone ? QColor(Qt::white) : RSToQColor(before), this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QColor c = dialog.selectedColor();
    const TColor now = RSRGBToColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    if (now == before || CurrentLayerObject() != l) return false;
    l->SetFillColor(now);
    Update();
    return true;
}

// ---------------------------------------------------------------- clipboard

namespace {

bool UpperLayersSelected(const TRastrumView& v)
{
    for (int32_t i = 1; i < v.LayerCount(); ++i)
        if (v.IsLayerSelected(i)) return true;
    return false;
}

} // namespace

bool TRastrumView::RemoveSelectedByUser()
{
    if (FLayerOptions & RSLayerOptionBit(loPreventLayerDelete)) return false;
    const bool bgInvolved = IsLayerSelected(0) || FCurrent == 0;
    const bool editingPoint = FPointsTool && FPointsTool->Enabled() && FPointsTool->EditingPoint();
    if ((FLayerOptions & RSLayerOptionBit(loProtectBackground)) && bgInvolved) return false;
    // The last layer stays, and while a point is being edited the layer is kept.
    if (FCurrent < 0 || LayerCount() <= 1 || editingPoint) return false;
    RemoveLayer(RSLayerSelected, true, true, FLayerOptions & RSLayerOptionBit(loSwapBackgroundProps), true);
    return true;
}

void TRastrumView::CopyToClipboard()
{
    TRSImageLayer* l = WorkingLayer();
    TRSBitmap* pic = l ? l->Bitmap() : nullptr;
    // Three cases in order: the selected pixels, then the selected upper layers, then the whole
    // picture. With a selection that misses the picture the call ends here and the clipboard keeps
    // its content.
    if (FSelPresent && pic && !pic->IsEmpty()) {
        TRSMask m = PictureSelection(*this, *l);
        if (m.IsEmpty()) return;
        TRSBitmap part;
        RSCopySelection(*pic, part, m);
        // what the selection leaves out of its box is transparent
        TRSBitmap* a = part.AlphaChannel();
        // The part covers the mask's box, so its pixel (x, y) is mask pixel (X1 + x, Y1 + y).
        for (int32_t y = 0; y < part.Height(); ++y) {
            uint8_t* row = a->ScanLine(y);
            for (int32_t x = 0; x < part.Width(); ++x)
                if (!m.GetPixel(m.X1() + x, m.Y1() + y)) row[x] = 0;
        }
        a->SetFull(false);
        RSCopyBitmapToClipboard(part, true);
        return;
    }
    if (UpperLayersSelected(*this)) {
        CopyLayersToClipboard();
        return;
    }
    if (pic && !pic->IsEmpty()) RSCopyBitmapToClipboard(*pic);
}

void TRastrumView::CutToClipboard()
{
    TRSImageLayer* l = WorkingLayer();
    TRSBitmap* pic = l ? l->Bitmap() : nullptr;
    // Follows the choice made in CopyToClipboard, so that what is removed is what was copied. The
    // copy has to come first, while the pixels still exist.
    const bool pixels = FSelPresent || !UpperLayersSelected(*this);
    CopyToClipboard();
    if (!pixels) {
        RemoveSelectedByUser();
        return;
    }
    if (!pic || pic->IsEmpty()) return;
    // the cut pixels: transparent where the picture has alpha (an upper
    // layer gets a plane for it), else the background colour
    TRSMask m;
    if (FSelPresent) {
        m = PictureSelection(*this, *l);
    } else {
        m.Allocate(pic->Width(), pic->Height());
        m.Fill(1);
    }
    if (m.IsEmpty()) return;
    TRSBitmap* a = pic->ExistingAlphaChannel();
    if (!a && l != FLayers[0].get()) a = pic->AlphaChannel();
    const TRGB bg = RSColorToTRGB(RSColorToRGB(Background()));
    for (int32_t y = m.Y1(); y <= m.Y2(); ++y)
        for (int32_t x = m.X1(); x <= m.X2(); ++x) {
            if (!m.GetPixel(x, y)) continue;
            if (a)
                a->ScanLine(y)[x] = 0;
            else
                pic->SetPixels(x, y, bg);
        }
    if (a) a->SetFull(false);
    l->Invalidate();
    ImageChange(2);
    Invalidate();
}

bool TRastrumView::PasteFromClipboard()
{
    // Copied layers win over a picture when the clipboard holds them.
    if (RSClipboardHasLayers()) return PasteLayersFromClipboard() >= 0;
    TRSBitmap picture;
    if (!RSPasteBitmapFromClipboard(picture) || picture.IsEmpty()) return false;
    // a view without a picture takes it as its picture
    TRSImageLayer* l0 = FLayers[0]->Kind() == rslkImage ? static_cast<TRSImageLayer*>(FLayers[0].get()) : nullptr;
    // Needs a single, empty image layer. Otherwise the picture becomes a new layer at the top.
    if (LayerCount() == 1 && l0 && l0->Bitmap() && l0->Bitmap()->IsEmpty()) {
        picture.MoveTo(*l0->Bitmap());
        l0->Invalidate();
        Update();
        ImageChange(3);
        return true;
    }
    // Without a selection both stay -1; with one the new layer is given the top-left corner of its
    // box.
    int32_t x = -1, y = -1;
    if (FSelPresent && !FSelMask.IsEmpty()) x = FSelMask.X1(), y = FSelMask.Y1();
    const int32_t i = InsertLayer(LayerCount(), rslkImage, true, true, false, true, &picture, 0, 0, x, y);
    FireNewLayer(i, rslkImage);
    Update();
    ImageChange(3);
    return true;
}

// ---------------------------------------------------------------- hover toolbar

QWidget* TRastrumView::HoverToolbar() const
{
    return FHoverToolbar.data();
}

void TRastrumView::SetHoverToolbar(QWidget* toolbar)
{
    if (FHoverToolbar == toolbar) return;
    // The old toolbar is hidden and not deleted; it remains a child of the view. The new one
    // becomes a child too, so Qt deletes it with the view.
    if (FHoverToolbar) FHoverToolbar->hide();
    FHoverToolbar = toolbar;
    if (toolbar) {
        toolbar->setParent(this);
        toolbar->hide();
    }
    PlaceHoverToolbar();
}

void TRastrumView::PlaceHoverToolbar()
{
    QWidget* bar = FHoverToolbar.data();
    if (!bar) return;
    // the selection's box, else the current (selected) upper layer's
    QRect box;
    if (FSelPresent && !FSelMask.IsEmpty())
        box = QRect(QPoint(BitmapToScreenX(FSelMask.X1()), BitmapToScreenY(FSelMask.Y1())),
            QPoint(BitmapToScreenX(FSelMask.X2() + 1) - 1, BitmapToScreenY(FSelMask.Y2() + 1) - 1));
    else if (FCurrent > 0 && FCurrent < LayerCount() && IsLayerSelected(FCurrent))
        box = WindowRect(*this, *FLayers[size_t(FCurrent)]);
    const QRect client(0, 0, ClientWidth(), ClientHeight());
    // No selection and no selected upper layer leaves the box empty, which hides the bar.
    if (box.isEmpty() || !box.intersects(client)) {
        bar->hide();
        return;
    }
    const QSize s = bar->sizeHint().isValid() ? bar->sizeHint().expandedTo(bar->minimumSize()) : bar->size();
    const int gap = 4;
    // Above the box if there is room, else below. With a box from 20 to 119 and a bar 30 high, y =
    // 20 - 4 - 30 = -14, so it becomes 119 + 1 + 4 = 124.
    int y = box.top() - gap - s.height();
    if (y < 0) y = box.bottom() + 1 + gap;
    // std::clamp needs its upper limit not below the lower one, hence the max with 0 for a bar
    // larger than the client area.
    const int x = std::clamp(box.left(), 0, std::max(0, client.width() - s.width()));
    y = std::clamp(y, 0, std::max(0, client.height() - s.height()));
    // Up to here positions are relative to the client area; as a child of the view the bar needs
    // its origin added.
    bar->setGeometry(QRect(QPoint(x, y) + ClientOrigin(), s));
    bar->show();
    bar->raise();
}
