// TRastrumVect: the object heap and its handles, the template, the object
// properties, the picture store, the selection, the settings and the
// drawing entry points.
#include "vect/rsvect.h"

#include "io/rsiodialogs.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "io/rastrumio.h"
#include "layers/rsguisettings.h"
#include "meta/rsioparams.h"
#include "vect/rstextc.h"
#include "vect/rsvmouse.h"
#include "vect/rsvpaint.h"
#include "view/rsbitmapqimage.h"

namespace {

// Room added to the heap and the drawing order whenever either is full.
constexpr int32_t HeapChunk = 522;

[[noreturn]] void InvalidIndex()
{
    throw ERSException("Invalid object index");
}

} // namespace

// ---------------------------------------------------------------- life

TRastrumVect::TRastrumVect(QWidget* parent) : TRastrumView(parent)
{
    // Save dialogs offer the object formats once an object view exists.
    RSSetVectorViewCreated(true);
    RSRegisterVectCodecs();
    FPainter = std::make_unique<TRSVPainter>(*this);
    FGripPen.SetColor(clBlack);
    FGripPen.SetWidth(1);
    FGripBrush.SetColor(RSRGBToColor(255, 245, 157));
    FGripBrush.SetStyle(bsSolid);
    FPreviewPen.SetColor(clBlack);
    FPreviewPen.SetMode(pmNot);
    FPreviewPen.SetWidth(1);
    FHintFont.Color = clBlack;
    FHintFont.Style = fsBold;
    FHintBrush.SetColor(TRSGuiSettings().HintStyle().FillColor);
    FHintBrush.SetStyle(bsSolid);
    // No picture to keep yet: the template gets its own a few lines below. The reset replaces the
    // whole record, so the pen colour and the picture have to be set after it.
    ResetTemplateRecord(false);
    // After construction the pen takes the colour of the view's font.
    FTemplate.PenColor = clWindowText;
    // Not shared, so the template starts as the only holder of this slot, with count 1.
    FTemplate.BitmapIndex = FBitmaps.Add(ErrorIconPicture(), false);
    // Arrow keys and characters reach the view; the mouse is followed for the cursors.
    setFocusPolicy(Qt::StrongFocus);
    FOverlay = std::make_unique<TRSVOverlay>(*this);
    AddPaintHook(FOverlay.get());
    SetupEditors();
    FFastTimer = new QTimer(this);
    FFastTimer->setInterval(50);
    connect(FFastTimer, &QTimer::timeout, this, [this] {
        // An exception must not leave a slot called by Qt's event loop, so it ends here and is
        // reported.
        try {
            FastTimerTick();
        } catch (...) {
            ReportError("timer");
        }
    });
}

TRastrumVect::~TRastrumVect()
{
    // Set before the edit is ended, so that whatever LeaveEditing calls can tell that the view is
    // going away.
    FDestroying = true;
    LeaveEditing();
    // The overlay is taken off the paint hooks while it still exists; the member that owns it is
    // destroyed only after this body.
    RemovePaintHook(FOverlay.get());
}

// Puts the template back to the defaults of a record, with a font, the view's measuring unit and,
// with keepPicture, the slot it had. The slot's reference count is not touched: the template goes
// on holding the same reference. The font set here is also what ObjFont and SizeToText fall back
// on, so the template must never be without one.
void TRastrumVect::ResetTemplateRecord(bool keepPicture)
{
    const int32_t picture = FTemplate.BitmapIndex;
    FTemplate = TRSVObjectRecord{};
    // The view's font with the face "Arial", in the platform's height convention.
    TRSLogFontW lf;
    const QFont vf = font();
    // A QFont set in points reports a pixel size of -1, so its size is converted: 9 points at 96
    // pixels per inch would give 12.
    const int32_t px = vf.pixelSize() > 0 ? vf.pixelSize() : RSRoundSat(vf.pointSizeF() * RSFontPixelsPerInch / 72.0);
    // Negative, which in a LOGFONT means the height of the characters and not of the line cell; at
    // least 1, as 0 would mean a default size.
    lf.Height = -std::max(1, px);
    lf.Weight = 400;
    lf.SetFaceUtf8("Arial");
    FTemplate.Font.reset(std::make_unique<TRSLogFontW>(lf));
    FTemplate.RulerUnit = FMUnit;
    if (keepPicture) FTemplate.BitmapIndex = picture;
}

void TRastrumVect::ResetTemplate()
{
    ResetTemplateRecord(true);
}

std::unique_ptr<TRSBitmap> TRastrumVect::ErrorIconPicture() const
{
    QImage img(64, 64, QImage::Format_BGR888);
    img.fill(Qt::white);
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    if (!icon.isNull()) {
        QPainter p(&img);
        icon.paint(&p, QRect(0, 0, 64, 64));
    }
    auto b = std::make_unique<TRSBitmap>();
    RSAssignQImage(*b, img);
    return b;
}

// ---------------------------------------------------------------- handles

int32_t TRastrumVect::Resolve(int32_t h) const
{
    // Turns a handle or one of the special values into the index of a live heap entry. The
    // template is passed through unchanged, even before the heap exists, so callers that index
    // FHeap with the result have to refuse it first. All else that names no live object throws.
    if (h == RSVTemplate) return h;
    if (!FHeapAllocated) {
        if (h == RSVAll || h == RSVNone) InvalidIndex();
        throw ERSException("Invalid Object Heap");
    }
    if (h == RSVNewest) {
        // The newest live object has the highest live handle: a new object
        // always takes the heap count, above every live handle.
        for (size_t i = FHeap.size(); i-- > 0;)
            if (FHeap[i]) return int32_t(i);
        InvalidIndex();
    }
    if (h < 0 || size_t(h) >= FHeap.size() || !FHeap[size_t(h)]) InvalidIndex();
    return h;
}

// The reference stays valid while other objects are created, since each record has its own
// allocation and only the pointers in FHeap move. It ends when the object is discarded.
TRSVObjectRecord& TRastrumVect::Rec(int32_t h)
{
    const int32_t i = Resolve(h);
    return i == RSVTemplate ? FTemplate : *FHeap[size_t(i)];
}

const TRSVObjectRecord& TRastrumVect::ObjectRecord(int32_t h) const
{
    // Casting const away is sound here, as Rec only looks the record up.
    return const_cast<TRastrumVect*>(this)->Rec(h);
}

bool TRastrumVect::IsObject(int32_t h) const
{
    return h >= 0 && size_t(h) < FHeap.size() && FHeap[size_t(h)];
}

int32_t TRastrumVect::ObjectAt(int32_t index) const
{
    // The index is a position in the drawing order, not a handle; positions shift when an object
    // is discarded, handles do not.
    if (index < 0 || index >= ObjectCount()) InvalidIndex();
    return FZOrder[size_t(index)];
}

// The template is not part of the drawing, so a change to it neither marks the view as modified
// nor repaints it.
void TRastrumVect::Changed(int32_t h)
{
    if (h == RSVTemplate) return;
    ++FObjectsVersion;
    SetModified(true);
    Invalidate();
}

void TRastrumVect::ObjectsChanged()
{
    ++FObjectsVersion;
    SetModified(true);
    Invalidate();
}

int32_t TRastrumVect::EffectiveLayer(const TRSVObjectRecord& r) const
{
    // An object whose layer does not exist counts as lying on layer 0: with two layers, index 5
    // and index -1 both give 0.
    return r.LayerIndex >= 0 && r.LayerIndex < LayerCount() ? r.LayerIndex : 0;
}

// ---------------------------------------------------------------- store

int32_t TRastrumVect::NewHeapEntry()
{
    // Both lists get their room here, before the entry is added. The callers' later push_back to
    // FZOrder then needs no memory and cannot fail with the object half made.
    if (FHeap.size() == FHeap.capacity()) FHeap.reserve(FHeap.size() + HeapChunk);
    if (FZOrder.size() == FZOrder.capacity()) FZOrder.reserve(FZOrder.size() + HeapChunk);
    FHeap.push_back(std::make_unique<TRSVObjectRecord>());
    FHeapAllocated = true;
    return int32_t(FHeap.size() - 1);
}

// Fills r with a copy of src that owns its parts. The picture is passed as a pointer, not taken
// from the index in src, so it can also come from outside this view's store.
void TRastrumVect::CopyOwned(TRSVObjectRecord& r, const TRSVObjectRecord& src, const TRSBitmap* picture)
{
    r = src;
    // The copy's own references: its picture through the store rules, its
    // own extension instance.
    r.BitmapIndex = -1;
    // The index copied from src stood for a reference held by src. Keeping it would let two
    // records release one reference, so the copy gets its own or none.
    if (picture && RSVUsesPicture(r)) r.BitmapIndex = FBitmaps.Add(*picture, FShareBitmaps);
    if (RSVEffectiveKind(r) == okExtended && src.Extension)
        r.Extension.reset(src.Extension->Clone(this));
    else
        r.Extension.reset();
}

// Brings a record into the state the rest of the view expects once it sits at its final place on
// the heap: corners in order, point data only for polylines, extension only for extended objects.
void TRastrumVect::SettleRecord(TRSVObjectRecord& r, int32_t h)
{
    const TRSVObjectKind k = RSVEffectiveKind(r);
    if (!RSVKindKeepsDirection(k)) {
        // Corners X1 = 50 and X2 = 10 become 10 and 50. Kinds that keep a direction are left
        // alone, since for them the order of the ends matters.
        if (r.X1 > r.X2) std::swap(r.X1, r.X2);
        if (r.Y1 > r.Y2) std::swap(r.Y1, r.Y2);
    }
    if (k == okPolyline) {
        r.PolyCapacity = r.PolyPointCount();
    } else {
        r.PolyPoints.clear();
        r.PolyCapacity = 0;
    }
    // Screen points are derived data and may come from another view or zoom, so they are never
    // carried over.
    r.PolyScreenPoints.clear();
    if (k != okExtended) r.Extension.reset();
    if (r.Extension) {
        // The extension keeps the address of its record and its handle, which differ from those of
        // the source; it has to be bound again after every copy or move.
        r.Extension->SetOwner(this);
        r.Extension->Bind(&r);
        r.Extension->SetHandle(h);
    }
}

int32_t TRastrumVect::CreateObjectFrom(const TRSVObjectRecord& record, const TRSBitmap* picture)
{
    const int32_t h = NewHeapEntry();
    try {
        TRSVObjectRecord& r = *FHeap[size_t(h)];
        CopyOwned(r, record, picture);
        SettleRecord(r, h);
    } catch (...) {
        FHeap.pop_back();
        throw;
    }
    // The handle enters the drawing order only once the record is complete, so painting never
    // meets an unfinished object.
    FZOrder.push_back(h);
    ObjectsChanged();
    return h;
}

// Takes a finished record over by moving it. Its picture slot is kept as it stands and no
// reference is added, so the record must already hold one. The version, the modified flag and the
// repaint are left to the caller, which suits adding many objects in a row.
int32_t TRastrumVect::AdoptObject(TRSVObjectRecord&& record)
{
    const int32_t h = NewHeapEntry();
    TRSVObjectRecord& r = *FHeap[size_t(h)];
    r = std::move(record);
    SettleRecord(r, h);
    FZOrder.push_back(h);
    return h;
}

int32_t TRastrumVect::CreateObject(bool resetTemplate)
{
    LeaveEditing();
    // The template keeps its own reference to its picture; the new object gets another one, or a
    // copy, depending on FShareBitmaps.
    const int32_t h = CreateObjectFrom(FTemplate, FBitmaps.Bitmap(FTemplate.BitmapIndex));
    if (resetTemplate) ResetTemplate();
    return h;
}

// Gives back the picture reference and empties the owned parts; the heap entry itself is left to
// the caller. The index is set to -1 so that a second call would not release the slot again.
void TRastrumVect::FreeOwned(TRSVObjectRecord& r)
{
    if (r.BitmapIndex >= 0) FBitmaps.Release(r.BitmapIndex);
    r.BitmapIndex = -1;
    r.Extension.reset();
    r.Font.reset();
    r.Text.clear();
    r.CharFormats.clear();
    r.CharFormatIndexes.clear();
    r.CurvePoints.clear();
    r.PolyPoints.clear();
    r.UserData.clear();
    r.Name.clear();
}

// Frees one object, or the whole selection one by one. The entry is emptied, not removed from the
// middle of the heap, so the handles of other objects stay valid.
void TRastrumVect::DiscardObject(int32_t hobj)
{
    LeaveEditing();
    if (hobj == RSVSelected) {
        while (!FSelection.empty()) DiscardObject(FSelection.front());
        return;
    }
    if (hobj == RSVTemplate) InvalidIndex();
    if (!FHeapAllocated) throw ERSException("Invalid Object Heap");
    if (hobj == RSVNewest) hobj = Resolve(RSVNewest);
    if (hobj < 0 || size_t(hobj) >= FHeap.size()) InvalidIndex();
    // A discarded handle has nothing left to free.
    if (!FHeap[size_t(hobj)]) return;
    // An object under construction by clicks is gone with it.
    if (hobj == FMs.Poly) FMs.Poly = -1;
    if (hobj == FMs.Angle) FMs.Angle = -1, FMs.AngleStep = 0;
    if (hobj == FMs.Hover) FMs.Hover = -1; // a later object with the handle was never entered
    FDragCache.clear();
    // Has to come while the record is still there, as RemoveFromSelection resolves the handle and
    // a dead one throws. Taking the handle out also ends the loop over the selection above.
    RemoveFromSelection(hobj, false);
    FreeOwned(*FHeap[size_t(hobj)]);
    FZOrder.erase(std::remove(FZOrder.begin(), FZOrder.end(), hobj), FZOrder.end());
    FHeap[size_t(hobj)].reset();
    // Only the last entry is cut off. With handles 0 to 4, discarding 4 lets the next object take
    // 4 again, while discarding 2 leaves a gap and the next object gets 5.
    if (size_t(hobj) + 1 == FHeap.size()) FHeap.pop_back();
    ObjectsChanged();
}

void TRastrumVect::DiscardAllObjects()
{
    LeaveEditing();
    // The template outlives the objects, so its picture is taken out before the store is cleared
    // and put back afterwards, usually under a new slot number and with count 1.
    std::unique_ptr<TRSBitmap> templatePicture = FBitmaps.Take(FTemplate.BitmapIndex);
    const bool hadSelection = !FSelection.empty();
    FMs = TMouseState{};
    FDragCache.clear();
    FSelection.clear();
    FZOrder.clear();
    FHeap.clear();
    // From here until the next object is created, Resolve reports a missing heap rather than a
    // wrong index. New handles start again at 0.
    FHeapAllocated = false;
    FBitmaps.Clear();
    FTemplate.BitmapIndex = templatePicture ? FBitmaps.Add(std::move(templatePicture), false) : -1;
    // Raised after everything is emptied, so a handler sees a view without objects.
    if (hadSelection) FireSelectObject();
    ObjectsChanged();
}

// ---------------------------------------------------------------- particular properties

void TRastrumVect::SetObjRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    TRSVObjectRecord& r = Rec(hobj);
    // Equal values return early, so setting the same rectangle does not mark the view as modified.
    // The corners are stored as given and may be in any order; SelectInRect sorts them for itself.
    if (r.X1 == x1 && r.Y1 == y1 && r.X2 == x2 && r.Y2 == y2) return;
    r.X1 = x1, r.Y1 = y1, r.X2 = x2, r.Y2 = y2;
    Changed(hobj);
}

void TRastrumVect::EnsureFontAndText(TRSVObjectRecord& r)
{
    // An object that becomes a kind with text needs a font; it takes the template's unless it has
    // one. The template is left out because it is the source.
    if (!r.Font && RSVKindHasFont(RSVEffectiveKind(r)) && &r != &FTemplate) r.Font = FTemplate.Font;
}

void TRastrumVect::SetObjKind(int32_t hobj, TRSVObjectKind kind)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (r.Kind == kind) return;
    r.Kind = kind;
    EnsureFontAndText(r);
    Changed(hobj);
}

// Carriage returns are dropped before the comparison, so "a\r\nb" is stored as a, line feed, b,
// and setting it a second time changes nothing.
void TRastrumVect::SetObjText(int32_t hobj, std::u16string_view text)
{
    TRSVObjectRecord& r = Rec(hobj);
    std::u16string t;
    t.reserve(text.size());
    for (char16_t c : text)
        if (c != u'\r') t.push_back(c);
    if (t == r.Text) return;
    r.Text = std::move(t);
    if (r.AutoSize) SizeToText(r);
    Changed(hobj);
}

std::string TRastrumVect::ObjTextUtf8(int32_t hobj) const
{
    return RSUtf16ToUtf8(ObjText(hobj));
}

void TRastrumVect::SetObjTextUtf8(int32_t hobj, std::string_view text)
{
    SetObjText(hobj, RSUtf8ToUtf16(text));
}

void TRastrumVect::SetObjAutoSize(int32_t hobj, bool v)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (r.AutoSize == v) return;
    r.AutoSize = v;
    // Only switching on changes the rectangle; switching off leaves the last computed size.
    if (v) SizeToText(r);
    Changed(hobj);
}

// Fits the lower right corner to the text and keeps the upper left one. The turned text's bounding
// box is used: with X1 = Y1 = 0, a text 100 wide and 20 high at an escapement of 300 (30 degrees)
// gives 86.6 + 10 = 96.6 across and 50 + 17.3 = 67.3 down, before the conversion to whole pixels.
void TRastrumVect::SizeToText(TRSVObjectRecord& r)
{
    // A single-line text takes the size of its turned text at zoom 1.
    if (RSVEffectiveKind(r) != okText) return;
    const TRSLogFontW& lf = r.Font ? *r.Font : *FTemplate.Font;
    if (lf.Height == 0) return; // the font follows the rectangle instead
    const QFont f = RSQFont(RSVCanvasFont(lf, r.PenColor));
    const QFontMetricsF fm(f);
    const QString s(reinterpret_cast<const QChar*>(r.Text.data()), qsizetype(r.Text.size()));
    const double W = fm.horizontalAdvance(s), H = fm.height();
    const double a = lf.Escapement / 10.0 * 3.14159265358979323846 / 180;
    r.X2 = RSTruncSat(double(r.X1) + std::fabs(std::cos(a)) * W + std::fabs(std::sin(a)) * H);
    r.Y2 = RSTruncSat(double(r.Y1) + std::fabs(std::sin(a)) * W + std::fabs(std::cos(a)) * H);
}

const TRSLogFontW& TRastrumVect::ObjFont(int32_t hobj) const
{
    const TRSVObjectRecord& r = ObjectRecord(hobj);
    // An object without its own font shows the template's, so a change of the template's font
    // shows in it too.
    return r.Font ? *r.Font : *FTemplate.Font;
}

void TRastrumVect::SetObjFont(int32_t hobj, const TRSLogFontW& font)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (r.Font && *r.Font == font) return;
    r.Font.reset(std::make_unique<TRSLogFontW>(font));
    Changed(hobj);
}

void TRastrumVect::SetObjFont(int32_t hobj, const QFont& font, TColor color)
{
    // Starts from the present font, so that what a QFont does not carry over here, such as the
    // escapement, is kept.
    TRSLogFontW lf = ObjFont(hobj);
    const int32_t px =
        font.pixelSize() > 0 ? font.pixelSize() : RSRoundSat(font.pointSizeF() * RSFontPixelsPerInch / 72.0);
    lf.Height = -std::max(1, px);
    lf.Weight = std::clamp(int32_t(font.weight()), 1, 1000);
    lf.Italic = font.italic();
    lf.Underline = font.underline();
    lf.StrikeOut = font.strikeOut();
    lf.SetFaceUtf8(font.family().toStdString());
    TRSVObjectRecord& r = Rec(hobj);
    const bool same = r.Font && *r.Font == lf && r.PenColor == color;
    if (same) return;
    r.Font.reset(std::make_unique<TRSLogFontW>(lf));
    r.PenColor = color;
    Changed(hobj);
}

void TRastrumVect::SetObjFontName(int32_t hobj, const std::string& face)
{
    TRSLogFontW lf = ObjFont(hobj);
    lf.SetFaceUtf8(face);
    SetObjFont(hobj, lf);
}

void TRastrumVect::SetObjFontHeight(int32_t hobj, int32_t height)
{
    TRSLogFontW lf = ObjFont(hobj);
    // The smallest int32 has no positive counterpart, so negating it would overflow; it is moved
    // up by one.
    lf.Height = height == INT32_MIN ? INT32_MIN + 1 : height;
    SetObjFont(hobj, lf);
}

void TRastrumVect::SetObjFontStyle(int32_t hobj, uint8_t style)
{
    TRSLogFontW lf = ObjFont(hobj);
    // The style knows only bold or not, so other weights are lost: a font of weight 300 becomes
    // 400 even when only italic was asked for.
    lf.Weight = style & fsBold ? 700 : 400;
    lf.Italic = (style & fsItalic) ? 1 : 0;
    lf.Underline = (style & fsUnderline) ? 1 : 0;
    lf.StrikeOut = (style & fsStrikeOut) ? 1 : 0;
    SetObjFont(hobj, lf);
}

uint8_t TRastrumVect::ObjFontStyle(int32_t hobj) const
{
    return RSVCanvasFont(ObjFont(hobj), clBlack).Style;
}

// ---------------------------------------------------------------- pictures

TRSBitmap* TRastrumVect::ObjBitmap(int32_t hobj) const
{
    // Null when the object has no picture, as an index of -1 is out of the store's range.
    return FBitmaps.Bitmap(ObjectRecord(hobj).BitmapIndex);
}

void TRastrumVect::SetObjBitmap(int32_t hobj, const TRSBitmap* picture)
{
    TRSVObjectRecord& r = Rec(hobj);
    // The new reference first: the picture may be the one the old slot holds.
    const int32_t slot = picture && !picture->IsEmpty() ? FBitmaps.Add(*picture, FShareBitmaps) : -1;
    // With sharing and the same picture, the count goes from 1 to 2 and back to 1, so the slot
    // never empties. A null or empty picture only releases the old slot and leaves -1.
    if (r.BitmapIndex >= 0) FBitmaps.Release(r.BitmapIndex);
    r.BitmapIndex = slot;
    Changed(hobj);
}

void TRastrumVect::SetObjBitmapIndex(int32_t hobj, int32_t slot)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (slot == r.BitmapIndex) return;
    // The new slot is referenced before the old one is released, and a bad slot throws before the
    // record has changed. A value of -1 takes the picture away without any new reference.
    if (slot != -1 && !FBitmaps.AddRef(slot)) throw ERSException("Invalid bitmap index");
    if (r.BitmapIndex >= 0) FBitmaps.Release(r.BitmapIndex);
    r.BitmapIndex = slot;
    Changed(hobj);
}

void TRastrumVect::SetObjectBitmapFromIcon(int32_t hobj, int32_t icon, int32_t width, int32_t height)
{
    QStyle::StandardPixmap sp = QStyle::SP_MessageBoxInformation;
    switch (icon) {
    case RSVIconError:
        sp = QStyle::SP_MessageBoxCritical;
        break;
    case RSVIconQuestion:
        sp = QStyle::SP_MessageBoxQuestion;
        break;
    case RSVIconWarning:
        sp = QStyle::SP_MessageBoxWarning;
        break;
    case RSVIconApplication:
    case RSVIconWinLogo:
        sp = QStyle::SP_DesktopIcon;
        break;
    case RSVIconShield:
        sp = QStyle::SP_VistaShield;
        break;
    // Any other value keeps the information icon set above.
    default:
        break;
    }
    width = std::clamp(width, 1, 1024);
    height = std::clamp(height, 1, 1024);
    // The icon is painted on opaque white, so its transparent parts end up white in the object's
    // picture.
    QImage img(width, height, QImage::Format_BGR888);
    img.fill(Qt::white);
    const QIcon ic = QApplication::style()->standardIcon(sp);
    if (!ic.isNull()) {
        QPainter p(&img);
        ic.paint(&p, QRect(0, 0, width, height));
    }
    TRSBitmap b;
    RSAssignQImage(b, img);
    SetObjBitmap(hobj, &b);
}

// Closes the gaps in the store and renumbers the template and every live object in the same call.
// Slot numbers held elsewhere are out of date afterwards.
void TRastrumVect::CompactBitmaps()
{
    const std::vector<int32_t> map = FBitmaps.Compact();
    auto renumber = [&](TRSVObjectRecord& r) {
        if (r.BitmapIndex >= 0) r.BitmapIndex = size_t(r.BitmapIndex) < map.size() ? map[size_t(r.BitmapIndex)] : -1;
    };
    renumber(FTemplate);
    for (auto& r : FHeap)
        if (r) renumber(*r);
}

// ---------------------------------------------------------------- angle, polyline, formats, extension

void TRastrumVect::SetObjAnglePoints(int32_t hobj, const std::vector<TRSVIntPoint>& points)
{
    // The points are first arm, vertex, second arm; AngleValue reads them in that order.
    if (points.size() != 3) throw ERSException("Invalid Points array size");
    TRSVObjectRecord& r = Rec(hobj);
    r.AnglePoints = {points[0], points[1], points[2]};
    // The square about the vertex that holds both arms.
    const TRSVIntPoint v = points[1];
    if (v.X != RSVUnsetPoint && v.Y != RSVUnsetPoint) {
        int64_t half = 0;
        for (size_t i : {size_t(0), size_t(2)}) {
            const TRSVIntPoint p = points[i];
            if (p.X == RSVUnsetPoint || p.Y == RSVUnsetPoint) continue;
            // Vertex (100, 100) with arms at (160, 90) and (100, 70) gives half = 60, so the
            // rectangle runs from 40 to 160 both ways. The sums are in 64 bits, as distances
            // between extreme coordinates do not fit in 32.
            half = std::max({half, std::abs(int64_t(p.X) - v.X), std::abs(int64_t(p.Y) - v.Y)});
        }
        r.X1 = RSClampTo<int32_t>(v.X - half), r.Y1 = RSClampTo<int32_t>(v.Y - half);
        r.X2 = RSClampTo<int32_t>(v.X + half), r.Y2 = RSClampTo<int32_t>(v.Y + half);
    }
    Changed(hobj);
}

// Appends a point and widens the box of the stored points, which ObjPolyPoint needs for its
// scaling. A point equal to the last one is ignored; the same point later in the line is allowed.
void TRastrumVect::AddObjPolyPoint(int32_t hobj, int32_t x, int32_t y)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (!r.PolyPoints.empty() && r.PolyPoints.back() == TRSVIntPoint{x, y}) return;
    if (r.PolyPointCount() >= r.PolyCapacity) {
        if (r.PolyCapacity >= INT32_MAX / 2) throw ERSException("Out of memory");
        // Capacity goes 4, 8, 16 and so on, so points added one by one by the mouse seldom move
        // the list. After SettleRecord it equals the count, so a line of 5 points grows to 10.
        r.PolyCapacity = std::max(4, r.PolyCapacity * 2);
        r.PolyPoints.reserve(size_t(r.PolyCapacity));
    }
    if (r.PolyPoints.empty()) {
        // The first point starts the box; the zeros of an empty line must not take part in the
        // minimum and maximum.
        r.PolyMinX = r.PolyMaxX = x;
        r.PolyMinY = r.PolyMaxY = y;
    } else {
        r.PolyMinX = std::min(r.PolyMinX, x), r.PolyMaxX = std::max(r.PolyMaxX, x);
        r.PolyMinY = std::min(r.PolyMinY, y), r.PolyMaxY = std::max(r.PolyMaxY, y);
    }
    r.PolyPoints.push_back({x, y});
    Changed(hobj);
}

void TRastrumVect::ClearObjPolyPoints(int32_t hobj)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (r.PolyPoints.empty()) return;
    r.PolyPoints.clear();
    r.PolyScreenPoints.clear();
    r.PolyCapacity = 0;
    r.PolyMinX = r.PolyMinY = r.PolyMaxX = r.PolyMaxY = 0;
    Changed(hobj);
}

// Gives a point where the object's rectangle puts it. The stored points keep their own
// coordinates; moving or resizing the object changes the rectangle alone, and the points are
// scaled from their box into it here.
TRSVIntPoint TRastrumVect::ObjPolyPoint(int32_t hobj, int32_t index) const
{
    const TRSVObjectRecord& r = ObjectRecord(hobj);
    if (index < 0 || index >= r.PolyPointCount()) throw ERSException("Invalid point index");
    const TRSVIntPoint v = r.PolyPoints[size_t(index)];
    const double spanX = double(r.PolyMaxX) - r.PolyMinX, spanY = double(r.PolyMaxY) - r.PolyMinY;
    // Stored X from 0 to 100 in a rectangle from 10 to 210 gives the scale 2, so X = 25 comes out
    // at 60. A level or upright line has no span one way; scale 1 avoids dividing by zero.
    const double sx = spanX != 0 ? (double(r.X2) - r.X1) / spanX : 1;
    const double sy = spanY != 0 ? (double(r.Y2) - r.Y1) / spanY : 1;
    return {RSTruncSat(r.X1 + std::nearbyint((double(v.X) - r.PolyMinX) * sx)),
        RSTruncSat(r.Y1 + std::nearbyint((double(v.Y) - r.PolyMinY) * sy))};
}

void TRastrumVect::SetObjCharFormats(
    int32_t hobj, const std::vector<int32_t>& indexes, const std::vector<TRSVCharFormat>& formats)
{
    // All indexes are checked before anything is built, so a bad one leaves the object as it was.
    for (int32_t i : indexes)
        if (i < 0 || size_t(i) >= formats.size()) throw ERSException("Invalid format index");
    // One entry per distinct format in use, in the order of first use, with
    // its count recomputed from the characters.
    std::vector<TRSVCharFormat> list;
    std::vector<int32_t> remap(formats.size(), -1), out(indexes.size());
    // Indexes 2, 0, 2 with different formats give the list format 2, format 0, the indexes 0, 1, 0
    // and the counts 2 and 1. Equal formats under different numbers are merged into one entry.
    for (size_t k = 0; k < indexes.size(); ++k) {
        const size_t i = size_t(indexes[k]);
        if (remap[i] < 0) {
            for (size_t j = 0; j < list.size() && remap[i] < 0; ++j)
                if (list[j].SameFormat(formats[i])) remap[i] = int32_t(j);
            if (remap[i] < 0) {
                list.push_back(formats[i]);
                list.back().RefCount = 0;
                remap[i] = int32_t(list.size() - 1);
            }
        }
        out[k] = remap[i];
        ++list[size_t(remap[i])].RefCount;
    }
    TRSVObjectRecord& r = Rec(hobj);
    r.CharFormatIndexes = std::move(out);
    r.CharFormats = std::move(list);
    Changed(hobj);
}

// Replaces the extension; null just removes it. Binding by address works because a record stays at
// one place in memory for as long as its object lives.
void TRastrumVect::SetObjExtension(int32_t hobj, std::unique_ptr<TRSVExtendedObject> extension)
{
    TRSVObjectRecord& r = Rec(hobj);
    if (extension) {
        extension->SetOwner(this);
        extension->Bind(&r);
        extension->SetHandle(Resolve(hobj));
    }
    r.Extension.reset(std::move(extension));
    Changed(hobj);
}

bool TRastrumVect::SetObjExtensionClass(int32_t hobj, const std::string& className)
{
    std::unique_ptr<TRSVExtendedObject> e = CreateExtendedObject(className, this);
    // A name that yields no extension leaves the object and its present extension untouched.
    if (!e) return false;
    SetObjExtension(hobj, std::move(e));
    return true;
}

// ---------------------------------------------------------------- selection

void TRastrumVect::SelectOne(int32_t hobj, bool add)
{
    const int32_t h = Resolve(hobj);
    if (h < 0) InvalidIndex();
    const TRSVObjectRecord& r = *FHeap[size_t(h)];
    // Objects that cannot be selected are skipped only when adding; removing works for any object,
    // also one that lost the property while selected.
    if (add && !r.Selectable()) return;
    const bool selected = IsObjectSelected(h);
    if (add && !selected) FSelection.push_back(h);
    if (!add && selected) FSelection.erase(std::find(FSelection.begin(), FSelection.end(), h));
}

// Comparing sizes is enough, since each caller either only adds or only removes. A whole group or
// rectangle thus raises a single event, and none when nothing changed.
void TRastrumVect::SelectionChangedFrom(size_t before)
{
    if (FSelection.size() == before) return;
    Invalidate();
    FireSelectObject();
}

void TRastrumVect::AddToSelection(int32_t hobj, bool withGroup)
{
    const int32_t h = Resolve(hobj);
    if (h < 0) InvalidIndex();
    const size_t before = FSelection.size();
    SelectOne(h, true);
    // Group 0 means no group. When an object that cannot be selected is named, the rest of its
    // group is not selected either.
    const int32_t group = FHeap[size_t(h)]->GroupIndex;
    if (withGroup && group != 0 && FHeap[size_t(h)]->Selectable())
        for (int32_t o : FZOrder)
            if (FHeap[size_t(o)]->GroupIndex == group) SelectOne(o, true);
    SelectionChangedFrom(before);
}

void TRastrumVect::RemoveFromSelection(int32_t hobj, bool withGroup)
{
    const int32_t h = Resolve(hobj);
    if (h < 0) InvalidIndex();
    const size_t before = FSelection.size();
    SelectOne(h, false);
    const int32_t group = FHeap[size_t(h)]->GroupIndex;
    // Unlike when adding, Selectable is not asked here, so a group can be cleared through any of
    // its members.
    if (withGroup && group != 0)
        for (int32_t o : FZOrder)
            if (FHeap[size_t(o)]->GroupIndex == group) SelectOne(o, false);
    SelectionChangedFrom(before);
}

void TRastrumVect::ClearSelection()
{
    if (FSelection.empty()) return;
    FSelection.clear();
    Invalidate();
    FireSelectObject();
}

bool TRastrumVect::IsObjectSelected(int32_t hobj) const
{
    // Compares plain handles: the list holds resolved ones only, so a special value such as
    // RSVNewest is not found.
    return std::find(FSelection.begin(), FSelection.end(), hobj) != FSelection.end();
}

int32_t TRastrumVect::SelectedAt(int32_t index) const
{
    return index >= 0 && index < SelectedCount() ? FSelection[size_t(index)] : -1;
}

void TRastrumVect::SelectInRect(const TRSRect& rect)
{
    // The corners may come in any order, as from a mouse drag upwards. Only objects lying wholly
    // inside count, edges included: 10 to 50 is inside 10 to 50 but not inside 11 to 50. What was
    // selected before stays, and groups are not completed.
    const int32_t l = std::min(rect.Left, rect.Right), r = std::max(rect.Left, rect.Right);
    const int32_t t = std::min(rect.Top, rect.Bottom), b = std::max(rect.Top, rect.Bottom);
    const size_t before = FSelection.size();
    for (int32_t h : FZOrder) {
        const TRSVObjectRecord& o = *FHeap[size_t(h)];
        if (std::min(o.X1, o.X2) >= l && std::max(o.X1, o.X2) <= r && std::min(o.Y1, o.Y2) >= t &&
            std::max(o.Y1, o.Y2) <= b)
            SelectOne(h, true);
    }
    SelectionChangedFrom(before);
}

// ---------------------------------------------------------------- settings

void TRastrumVect::SetMUnit(TRSUnits v)
{
    // Done before the early return, because the template's unit can have been changed on its own.
    // Existing objects keep the unit in their records.
    FTemplate.RulerUnit = v;
    if (FMUnit == v) return;
    FMUnit = v;
    Invalidate();
}

// Makes a setter that repaints when the value really changes. These are settings of the view and
// not of the drawing, so neither the modified flag nor the objects version is touched.
#define RSV_VIEW_SETTER(Name, Type, Field)                                                                             \
    void TRastrumVect::Set##Name(Type v)                                                                               \
    {                                                                                                                  \
        if (Field == v) return;                                                                                        \
        Field = v;                                                                                                     \
        Invalidate();                                                                                                  \
    }
RSV_VIEW_SETTER(FloatDigits, int32_t, FFloatDigits)
RSV_VIEW_SETTER(FloatPrecision, int32_t, FFloatPrecision)
RSV_VIEW_SETTER(MeasureScale, double, FMeasureScale)
RSV_VIEW_SETTER(ZoomObjectsWidth, bool, FZoomObjectsWidth)
RSV_VIEW_SETTER(BitmapResampleFilter, TResampleFilter, FBitmapResampleFilter)
RSV_VIEW_SETTER(ObjAntialias, bool, FObjAntialias)
RSV_VIEW_SETTER(ObjectsOnLayers, bool, FObjectsOnLayers)
RSV_VIEW_SETTER(GripSize, int32_t, FGripSize)
RSV_VIEW_SETTER(GripShape, uint8_t, FGripShape)
RSV_VIEW_SETTER(GripTransparency, uint8_t, FGripTransparency)
RSV_VIEW_SETTER(PerObjectAlpha, bool, FPerObjectAlpha)
RSV_VIEW_SETTER(ShowCenterGrip, bool, FShowCenterGrip)
RSV_VIEW_SETTER(AngleBelow180, bool, FAngleBelow180)
RSV_VIEW_SETTER(UprightRulerText, bool, FUprightRulerText)
RSV_VIEW_SETTER(EditedObject, int32_t, FEditedObject)
#undef RSV_VIEW_SETTER

void TRastrumVect::SetObjGripImage(const QImage& v)
{
    FGripImage = v;
    Invalidate();
}

// ---------------------------------------------------------------- measures

std::string TRastrumVect::FormatMeasure(double value) const
{
    // Fixed-point: FloatDigits decimals of the value rounded to FloatPrecision
    // significant digits; scientific when the whole part has more digits.
    if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    // The clamps keep the buffer large enough and the digit count passed on from going below 0.
    const int digits = std::clamp(FFloatDigits, 0, 18);
    const int precision = std::clamp(FFloatPrecision, 1, 18);
    char buf[400];
    const double mag = std::fabs(value);
    // Digits before the decimal point: 999 gives 3, 1000 gives 4, and all below 1 gives 1, which
    // also keeps zero away from the logarithm.
    const int whole = mag >= 1 ? int(std::floor(std::log10(mag))) + 1 : 1;
    if (whole > precision) {
        // One digit stands before the point, hence precision - 1: with 3 significant digits 1234.5
        // has four whole digits and becomes 1.23e+03.
        const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
        return std::string(buf, res.ptr);
    }
    // Rounded to the significant digits first, then to the decimals shown.
    const auto sig = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
    double rounded = value;
    // With 3 significant digits and 2 decimals, 123.456 goes through 1.23e+02 and comes out as
    // 123.00.
    std::from_chars(buf, sig.ptr, rounded);
    const auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, digits);
    std::string s(buf, res.ptr);
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1); // no "-0.00"
    return s;
}

std::string TRastrumVect::MeasureText(double value, TRSUnits unit, TRSVMeasureType type)
{
    std::string text = FormatMeasure(value) + " " + RSGlobalSettings().UnitName(unit);
    // The handler gets the text by reference and can replace it; the changed text is what is
    // returned.
    if (OnPresentMeasure) OnPresentMeasure(this, text, value, type);
    return text;
}

// Asks the input/output parameters of the view first and those of the picture otherwise. A result
// of 0 means that no resolution is known, which UnitPerPixel has to handle.
void TRastrumVect::PictureResolution(int32_t& dpiX, int32_t& dpiY) const
{
    dpiX = dpiY = 0;
    if (HasIO()) {
        TIOParams& p = const_cast<TRastrumVect*>(this)->IO().Params();
        dpiX = p.DpiX(), dpiY = p.DpiY();
        return;
    }
    if (TRSBitmap* b = Bitmap(); b && b->IOParams()) dpiX = b->IOParams()->DpiX(), dpiY = b->IOParams()->DpiY();
}

void TRastrumVect::UnitPerPixel(TRSUnits unit, double& ux, double& uy) const
{
    // Amount of each unit per inch.
    static constexpr double PerInch[RSUnitCount] = {
        1, 1, 0.0000254, 0.0254, 2.54, 25.4, 25400, 25400000, 1.0 / 12, 1.0 / 36, 1.0 / 63360};
    // The axes are worked out apart, as their resolutions can differ. An entry of 25.4 per inch at
    // 300 dots per inch gives about 0.0847 per pixel; FMeasureScale then applies to every unit,
    // pixels included.
    ux = uy = 1;
    if (unit != rsuPixels && unit < RSUnitCount) {
        int32_t dx = 0, dy = 0;
        PictureResolution(dx, dy);
        // Without a resolution the length stays in pixels.
        ux = dx > 0 ? PerInch[unit] / dx : 1;
        uy = dy > 0 ? PerInch[unit] / dy : 1;
    }
    ux *= FMeasureScale;
    uy *= FMeasureScale;
}

double TRastrumVect::RulerLength(int32_t hobj)
{
    const TRSVObjectRecord& r = ObjectRecord(hobj);
    double ux = 1, uy = 1;
    UnitPerPixel(r.RulerUnit, ux, uy);
    // Scaled before the lengths are combined, since the axes can have different resolutions. At
    // 100 dots per inch, 300 by 400 pixels in inches are 3 and 4, so the length is 5. The object's
    // own unit counts, not the view's.
    const double lx = std::fabs(double(r.X2) - r.X1) * ux, ly = std::fabs(double(r.Y2) - r.Y1) * uy;
    return std::sqrt(lx * lx + ly * ly);
}

// The angle in degrees from 0 up to 360, or up to 180 with FAngleBelow180, when reflex tells that
// the other side was measured. NaN while a point is unset or an arm ends on the vertex, where no
// direction exists.
double TRastrumVect::AngleValue(int32_t hobj, bool* reflex)
{
    const TRSVObjectRecord& r = ObjectRecord(hobj);
    if (reflex) *reflex = false;
    for (const TRSVIntPoint& p : r.AnglePoints)
        if (p.X == RSVUnsetPoint || p.Y == RSVUnsetPoint) return std::nan("");
    const TRSVIntPoint a = r.AnglePoints[0], v = r.AnglePoints[1], b = r.AnglePoints[2];
    if (a == v || b == v) return std::nan("");
    // Counter-clockwise on the screen from the first arm to the second.
    const double a1 = std::atan2(-(double(a.Y) - v.Y), double(a.X) - v.X);
    const double a2 = std::atan2(-(double(b.Y) - v.Y), double(b.X) - v.X);
    double deg = std::fmod((a2 - a1) * 180 / 3.14159265358979323846, 360.0);
    if (deg < 0) deg += 360;
    if (FAngleBelow180 && deg >= 180) {
        // 270 becomes 90 with reflex set. Exactly 180 also passes here: the value stays 180 but
        // reflex is set.
        deg = 360 - deg;
        if (reflex) *reflex = true;
    }
    return deg;
}

std::string TRastrumVect::AngleText(int32_t hobj)
{
    const double v = AngleValue(hobj);
    // An angle still being clicked has no value and gives an empty text.
    return std::isnan(v) ? std::string() : FormatMeasure(v) + "\xC2\xB0";
}

// ---------------------------------------------------------------- drawing

bool TRastrumVect::LeftButtonDown() const
{
    return QGuiApplication::mouseButtons() & Qt::LeftButton;
}

void TRastrumVect::CheckFastDrawing()
{
    // Painting with the left button down is fast (no antialiasing, filters
    // or alpha path) until the button is let go.
    if (!LeftButtonDown()) return;
    FFastDrawing = true;
    // Without the timer the last coarse picture would stay on the screen, as letting the button go
    // need not cause a repaint.
    if (!FFastTimer->isActive()) FFastTimer->start();
}

void TRastrumVect::FastTimerTick()
{
    // The button is polled at each tick, so a release outside the window is noticed as well.
    if (LeftButtonDown()) return;
    FFastTimer->stop();
    FFastDrawing = false;
    Invalidate();
}

void TRastrumVect::DrawObjects(TRSBitmap& dest, int32_t layer)
{
    CheckFastDrawing();
    TRSVPainter::TPass pass;
    pass.Layer = layer;
    pass.Antialias = FObjAntialias;
    pass.Fast = FFastDrawing;
    pass.PerObjectAlpha = FPerObjectAlpha;
    // While the selection is dragged the other objects stay where they are:
    // the picture with them is kept once and the selection drawn over it.
    if (FMs.Pressed && FMs.Grip != 0 && !FSelection.empty()) {
        // The cached rows hold for one state of the view only. The key knows nothing of the
        // objects themselves, so code that changes an unselected object during a drag must clear
        // FDragCache, as DiscardObject does.
        const std::array<int64_t, 8> key{int64_t(ZoomHorz() * 1e6), int64_t(ZoomVert() * 1e6), ScrollX(), ScrollY(),
            dest.Width(), dest.Height(), ImageOffsetX() * 65536LL + ImageOffsetY(), FFastDrawing ? 1 : 0};
        TDragCache& c = FDragCache[layer];
        // Rows are taken as 4 bytes per pixel for rs32RGB and 3 otherwise; a buffer 100 wide and
        // 50 high in 24 bits needs 300 * 50 = 15000 bytes.
        const size_t row = size_t(dest.Width()) * (dest.PixelFormat() == rs32RGB ? 4 : 3);
        if (c.Key != key || c.Rows.size() != row * size_t(dest.Height())) {
            pass.Handle = TRSVPainter::Unselected;
            FPainter->Draw(dest, pass);
            c.Key = key;
            c.Rows.resize(row * size_t(dest.Height()));
            // The rows are saved after drawing, so they hold the background together with the
            // unselected objects, and copying them back replaces all that dest held.
            for (int32_t y = 0; y < dest.Height(); ++y) std::copy_n(dest.ScanLine(y), row, c.Rows.data() + row * y);
        } else {
            for (int32_t y = 0; y < dest.Height(); ++y) std::copy_n(c.Rows.data() + row * y, row, dest.ScanLine(y));
        }
        // Drawn anew at every step and on top of the cached rows; during a drag the selection thus
        // covers objects that normally lie above it.
        pass.Handle = RSVSelected;
        FPainter->Draw(dest, pass);
        return;
    }
    // Any painting outside a drag drops the caches of all layers, so the next drag starts from
    // fresh rows.
    FDragCache.clear();
    FPainter->Draw(dest, pass);
}

void TRastrumVect::DrawAfterLayer(TRSBitmap& dest, int32_t layerIndex)
{
    if (!FObjectsOnLayers || FZOrder.empty()) return;
    DrawObjects(dest, layerIndex);
}

void TRastrumVect::DrawAfterBackBuffer(TRSBitmap& dest)
{
    // Nothing shows on a view without a picture (the layers are not drawn either).
    if (LayerCount() == 1 && (Geometry().CanvasWidth <= 0 || Geometry().CanvasHeight <= 0)) return;
    if (!FObjectsOnLayers && !FZOrder.empty()) DrawObjects(dest, -1);
    // Grips come last, so that no object covers them.
    FPainter->DrawGrips(dest);
}

// Must answer true wherever DrawAfterLayer has something to draw, or the objects of that layer
// would be missing. It uses EffectiveLayer, so objects with an invalid layer are announced for
// layer 0.
bool TRastrumVect::DrawsAfterLayer(int32_t layerIndex) const
{
    // Only layers with objects: the others are composed with their
    // neighbours without handing the buffer over.
    if (!FObjectsOnLayers) return false;
    for (int32_t h : FZOrder)
        if (EffectiveLayer(*FHeap[size_t(h)]) == layerIndex) return true;
    return false;
}

bool TRastrumVect::DrawsAfterBackBuffer() const
{
    // The same conditions as in DrawAfterBackBuffer; change both together. The selection counts by
    // itself, as its grips are drawn here even when the objects lie on the layers.
    if (LayerCount() == 1 && (Geometry().CanvasWidth <= 0 || Geometry().CanvasHeight <= 0)) return false;
    return (!FObjectsOnLayers && !FZOrder.empty()) || !FSelection.empty();
}

TRSRect TRastrumVect::ObjectBounds(int32_t hobj)
{
    LeaveEditing();
    const int32_t h = Resolve(hobj);
    if (h < 0) InvalidIndex();
    return FPainter->Bounds(h);
}

std::vector<TRSPoint> TRastrumVect::ObjectGripPoints(int32_t hobj)
{
    const int32_t h = Resolve(hobj);
    // An unselected object has no grips and gives an empty list, while a dead handle still throws
    // in Resolve.
    if (h < 0 || !IsObjectSelected(h)) return {};
    return FPainter->GripPoints(h);
}

namespace {

// Draws on a picture of any format through an rs24RGB working form.
template <class F>
void OnRGBPicture(TRSBitmap& bitmap, F draw)
{
    const TRSPixelFormat f = bitmap.PixelFormat();
    if (f == rs24RGB && !RSWrapBitmap(bitmap, nullptr, false).isNull()) {
        draw(bitmap);
        return;
    }
    // From here on the drawing goes to a working copy, and the picture receives it only by Assign
    // at the end; an exception on the way leaves the picture as it was.
    TRSBitmap work(bitmap);
    if (f == rs32RGB)
        work.SyncAlphaFrom32(true, true);
    else if (!work.ConvertTo(rs24RGB))
        throw ERSException("Bitmap is not valid");
    if (RSWrapBitmap(work, nullptr, false).isNull()) {
        // When the converted copy still cannot be wrapped, its pixels move to a newly made rs24RGB
        // bitmap row by row, 3 bytes per pixel, and the alpha channel is carried over apart.
        TRSBitmap plain(work.Width(), work.Height(), rs24RGB);
        for (int32_t y = 0; y < work.Height(); ++y)
            std::copy_n(work.ScanLine(y), size_t(3) * work.Width(), plain.ScanLine(y));
        if (TRSBitmap* a = work.ExistingAlphaChannel()) plain.ReplaceAlphaChannel(std::make_unique<TRSBitmap>(*a));
        work = std::move(plain);
    }
    draw(work);
    if (f == rs32RGB)
        work.SyncAlphaFrom32(false, true);
    else
        work.ConvertTo(f);
    bitmap.Assign(work);
}

} // namespace

void TRastrumVect::DrawObjectsToBitmap(TRSBitmap& bitmap, bool antialias, bool ensure24, int32_t layer, int32_t hobj)
{
    LeaveEditing();
    std::vector<int32_t> handles;
    if (hobj == RSVAll)
        handles = FZOrder;
    else
        handles.push_back(Resolve(hobj));
    if (bitmap.IsEmpty()) {
        // An empty bitmap is sized to reach from (0, 0) to the far edges of the objects concerned.
        // Bounds include their last pixel, hence the + 1: a right edge at 99 needs a width of 100.
        // Parts at negative coordinates are cut off.
        int64_t right = 0, bottom = 0;
        for (int32_t h : handles) {
            if (h < 0 || (layer >= 0 && EffectiveLayer(*FHeap[size_t(h)]) != layer)) continue;
            const TRSRect b = FPainter->Bounds(h);
            right = std::max<int64_t>(right, int64_t(b.Right) + 1);
            bottom = std::max<int64_t>(bottom, int64_t(b.Bottom) + 1);
        }
        // Nothing to draw, a side above 1000000 or too many bytes leaves the bitmap empty without
        // an error. Without a configured limit the bound is 2 to the power 32 bytes.
        const int64_t limit = RSGlobalSettings().MemoryBitmapLimit();
        if (right <= 0 || bottom <= 0 || right > 1000000 || bottom > 1000000 ||
            RSCheckedImageBytes(right, bottom, 3, limit > 0 ? limit : (int64_t(1) << 32)) < 0)
            return;
        if (!bitmap.AllocateAndFill(int32_t(right), int32_t(bottom), clWhite, 255)) throw ERSException("Out of memory");
    }
    // This conversion is lasting, unlike the one inside OnRGBPicture, which returns the picture to
    // its own format.
    if (ensure24 && bitmap.PixelFormat() != rs24RGB) bitmap.ConvertTo(rs24RGB);
    OnRGBPicture(bitmap, [&](TRSBitmap& target) {
        TRSVPainter::TPass pass;
        // Draws in picture coordinates, without the view's zoom and scroll.
        pass.ToView = false;
        pass.Layer = layer;
        pass.Handle = hobj == RSVAll ? RSVAll : handles.front();
        pass.Antialias = antialias;
        pass.PerObjectAlpha = FPerObjectAlpha;
        FPainter->Draw(target, pass);
    });
}

void TRastrumVect::FlattenObjects(int32_t hobj, bool antialias, bool withAlpha)
{
    LeaveEditing();
    // Collected first in drawing order, so lower objects are drawn first and overlaps look as
    // before. The list is needed as a copy because DiscardObject changes both FZOrder and the
    // selection.
    std::vector<int32_t> handles;
    for (int32_t h : FZOrder)
        if (hobj == RSVAll || (hobj == RSVSelected && IsObjectSelected(h))) handles.push_back(h);
    if (hobj != RSVAll && hobj != RSVSelected) handles.push_back(Resolve(hobj));
    // The setting is switched for the time of the drawing and put back on both ways out, also when
    // drawing throws.
    const bool saved = FPerObjectAlpha;
    FPerObjectAlpha = withAlpha;
    try {
        for (int32_t h : handles) {
            const TRSVObjectRecord& r = *FHeap[size_t(h)];
            TRSLayer* layer = &LayerAt(0);
            const int32_t li = EffectiveLayer(r);
            // With objects on layers each one goes into its own layer if that is an image layer;
            // in all other cases layer 0 receives it.
            if (FObjectsOnLayers && LayerAt(li).Kind() == rslkImage) layer = &LayerAt(li);
            TRSBitmap* pic = static_cast<TRSImageLayer*>(layer)->Bitmap();
            if (!pic || pic->IsEmpty()) continue;
            OnRGBPicture(*pic, [&](TRSBitmap& target) {
                TRSVPainter::TPass pass;
                pass.ToView = false;
                pass.Handle = h;
                pass.Antialias = antialias;
                pass.PerObjectAlpha = withAlpha;
                FPainter->Draw(target, pass);
            });
            layer->Invalidate();
        }
    } catch (...) {
        FPerObjectAlpha = saved;
        throw;
    }
    FPerObjectAlpha = saved;
    // The objects go only after all of them have been drawn, so an exception while drawing leaves
    // every object in place.
    for (int32_t h : handles) DiscardObject(h);
    ImageChange(2);
    Invalidate();
}
