// The object store of the vector view: handles and the special handles, the
// z-order, discarding (once), the template and its defaults, the particular
// setters, the picture store with sharing, selection with groups and its
// events, and application-defined classes.
#include "helper_vect.h"

#include <gtest/gtest.h>

#include "core/base/rstext.h"

namespace {

#define EXPECT_RS_ERROR(statement, message)                                                                            \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no exception: " #statement;                                                              \
        } catch (const ERSException& e) {                                                                              \
            EXPECT_STREQ(e.what(), message);                                                                           \
        }                                                                                                              \
    } while (0)

TRSBitmap Picture(int w, int h, TColor c)
{
    TRSBitmap b;
    b.AllocateAndFill(w, h, c, 255);
    return b;
}

} // namespace

// Handles are heap indexes: removing the newest object gives its handle to
// the next one; removing an older one leaves a hole and every other handle
// as it was.
TEST(VectStore, HandlesAreReusedOnlyAtTheTop)
{
    TRastrumVect v;
    EXPECT_EQ(v.CreateObject(), 0);
    EXPECT_EQ(v.CreateObject(), 1);
    EXPECT_EQ(v.CreateObject(), 2);
    v.SetObjTag(0, 100);
    v.SetObjTag(2, 102);
    v.DiscardObject(2);
    EXPECT_EQ(v.CreateObject(), 2);
    v.SetObjTag(2, 202);
    v.DiscardObject(1);
    EXPECT_EQ(v.CreateObject(), 3);
    EXPECT_EQ(v.ObjTag(0), 100);
    EXPECT_EQ(v.ObjTag(2), 202);
    ASSERT_EQ(v.ObjectCount(), 3);
    EXPECT_EQ(v.ObjectAt(0), 0);
    EXPECT_EQ(v.ObjectAt(1), 2);
    EXPECT_EQ(v.ObjectAt(2), 3); // new objects go on top
}

// Every failing address raises its message: a fresh view has no heap, a
// handle beyond the heap or a discarded one names no object, and -2 needs a
// live object.
TEST(VectStore, InvalidHandlesRaise)
{
    TRastrumVect v;
    EXPECT_RS_ERROR(v.ObjKind(0), "Invalid Object Heap");
    EXPECT_RS_ERROR(v.SetObjTag(RSVNewest, 1), "Invalid Object Heap");
    EXPECT_RS_ERROR(v.ObjKind(RSVAll), "Invalid object index");
    EXPECT_NO_THROW(v.SetObjTag(RSVTemplate, 7));
    EXPECT_EQ(v.ObjTag(RSVTemplate), 7);
    const int32_t h = v.CreateObject();
    EXPECT_EQ(v.ObjTag(h), 7); // copied from the template
    EXPECT_RS_ERROR(v.ObjKind(1), "Invalid object index");
    EXPECT_RS_ERROR(v.ObjKind(-5), "Invalid object index");
    v.DiscardObject(h);
    EXPECT_RS_ERROR(v.ObjKind(RSVNewest), "Invalid object index");
    EXPECT_RS_ERROR(v.DiscardObject(4), "Invalid object index");
    // A discarded handle in the middle of the heap is dead for getters and setters.
    v.CreateObject();
    v.CreateObject();
    v.CreateObject();
    v.DiscardObject(1);
    EXPECT_RS_ERROR(v.ObjKind(1), "Invalid object index");
    EXPECT_RS_ERROR(v.SetObjPenColor(1, clBlack), "Invalid object index");
    EXPECT_RS_ERROR(v.AddToSelection(1), "Invalid object index");
    v.DiscardAllObjects();
    EXPECT_RS_ERROR(v.ObjKind(0), "Invalid Object Heap");
}

// -2 names the newest live object, also after the newest ones were removed.
TEST(VectStore, NewestHandleSkipsDiscardedObjects)
{
    TRastrumVect v;
    for (int i = 0; i < 6; ++i) v.SetObjTag(v.CreateObject(), i);
    EXPECT_EQ(v.ObjTag(RSVNewest), 5);
    v.DiscardObject(4);
    v.DiscardObject(5); // the heap shrinks by one; slot 4 stays a hole at its end
    EXPECT_EQ(v.ObjTag(RSVNewest), 3);
    v.SetObjTag(RSVNewest, 33);
    EXPECT_EQ(v.ObjTag(3), 33);
    EXPECT_EQ(v.CreateObject(), 5);
    v.SetObjTag(5, 55);
    EXPECT_EQ(v.ObjTag(RSVNewest), 55);
    v.DiscardObject(RSVNewest);
    EXPECT_EQ(v.ObjTag(RSVNewest), 33);
}

// Discarding twice frees nothing twice: a shared picture keeps its other
// reference, and the selection event fires once.
TEST(VectStore, RepeatedDiscardIsHarmless)
{
    TRastrumVect v;
    const TRSBitmap pic = Picture(8, 8, RSRGBToColor(1, 2, 3));
    const int32_t a = v.CreateObject(), b = v.CreateObject(), c = v.CreateObject();
    for (int32_t h : {a, b}) {
        v.SetObjKind(h, okBitmap);
        v.SetObjBitmap(h, &pic);
    }
    ASSERT_EQ(v.ObjBitmapIndex(a), v.ObjBitmapIndex(b));
    const int32_t slot = v.ObjBitmapIndex(a);
    EXPECT_EQ(v.Bitmaps().RefCount(slot), 2);
    int selections = 0;
    v.OnSelectObject = [&](QObject*) { ++selections; };
    v.AddToSelection(a);
    EXPECT_EQ(selections, 1);
    v.DiscardObject(a);
    EXPECT_EQ(selections, 2);
    v.DiscardObject(a);
    v.DiscardObject(a);
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(v.Bitmaps().RefCount(slot), 1);
    ASSERT_NE(v.ObjBitmap(b), nullptr);
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(b), pic));
    EXPECT_EQ(v.ObjectCount(), 2);
    EXPECT_EQ(v.ObjKind(c), okNone);
}

// -9 discards the selected objects; DiscardAllObjects empties everything
// but the template's picture.
TEST(VectStore, DiscardSelectedAndAll)
{
    TRastrumVect v;
    for (int i = 0; i < 5; ++i) v.CreateObject();
    v.AddToSelection(1);
    v.AddToSelection(3);
    v.DiscardObject(RSVSelected);
    EXPECT_EQ(v.ObjectCount(), 3);
    EXPECT_EQ(v.SelectedCount(), 0);
    EXPECT_FALSE(v.IsObject(1));
    EXPECT_FALSE(v.IsObject(3));
    ASSERT_NE(v.ObjBitmap(RSVTemplate), nullptr);
    const TRSBitmap before = *v.ObjBitmap(RSVTemplate);
    v.SetObjKind(0, okBitmap);
    const TRSBitmap other = Picture(3, 3, clBlack);
    v.SetObjBitmap(0, &other);
    v.DiscardAllObjects();
    EXPECT_EQ(v.ObjectCount(), 0);
    ASSERT_NE(v.ObjBitmap(RSVTemplate), nullptr);
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(RSVTemplate), before));
    EXPECT_EQ(v.Bitmaps().Count(), 1);
}

// The template's defaults, the view font with the face "Arial", the error
// icon as picture, and CreateObject's reset.
TEST(VectStore, TemplateDefaults)
{
    TRastrumVect v;
    const TRSVObjectRecord& t = v.ObjectRecord(RSVTemplate);
    EXPECT_EQ(t.X1, 0);
    EXPECT_EQ(t.X2, 63);
    EXPECT_EQ(t.Y2, 63);
    EXPECT_EQ(t.Kind, okNone);
    EXPECT_EQ(t.Transparency, 255);
    EXPECT_EQ(t.ShapeWidth, 10);
    EXPECT_EQ(t.ShapeLength, 20);
    EXPECT_TRUE(t.LabelAtEnd);
    EXPECT_EQ(t.LabelShape, 1);
    EXPECT_EQ(t.PenColor, clWindowText);
    EXPECT_EQ(t.PenWidth, 1);
    EXPECT_EQ(t.BrushColor, clWhite);
    EXPECT_EQ(t.BrushStyle, bsClear);
    EXPECT_DOUBLE_EQ(t.ArcEnd, 6.283185307179586);
    EXPECT_EQ(t.Flags, 15);
    EXPECT_EQ(t.RulerType, 2);
    EXPECT_EQ(t.CurveCharSpacing, -10);
    EXPECT_TRUE(t.CurveStretch);
    EXPECT_TRUE(t.PlainText);
    EXPECT_TRUE(t.Editable);
    EXPECT_EQ(t.AnglePoints[1], (TRSVIntPoint{50, 0}));
    EXPECT_FALSE(t.Shadow.Enabled);
    EXPECT_DOUBLE_EQ(t.Shadow.Radius, 3.0);
    EXPECT_EQ(t.Shadow.OffsetX, 3);
    EXPECT_EQ(t.Shadow.Intensity, 100);
    ASSERT_TRUE(t.Font);
    EXPECT_EQ(t.Font->FaceUtf8(), "Arial");
    EXPECT_LT(t.Font->Height, 0);
    ASSERT_NE(v.ObjBitmap(RSVTemplate), nullptr);
    EXPECT_EQ(v.ObjBitmap(RSVTemplate)->Width(), 64);
    EXPECT_EQ(v.ObjBitmap(RSVTemplate)->PixelFormat(), rs24RGB);

    v.SetObjPenColor(RSVTemplate, RSRGBToColor(9, 9, 9));
    v.SetObjKind(RSVTemplate, okBox);
    const int32_t h = v.CreateObject(true);
    EXPECT_EQ(v.ObjKind(h), okBox);
    EXPECT_EQ(v.ObjPenColor(h), RSRGBToColor(9, 9, 9));
    EXPECT_EQ(v.ObjKind(RSVTemplate), okNone);
    EXPECT_EQ(v.ObjPenColor(RSVTemplate), clWhite); // a reset template has a white pen
    EXPECT_NE(v.ObjBitmap(RSVTemplate), nullptr);
    // MUnit also sets the template's ruler unit.
    v.SetMUnit(rsuCentimeters);
    EXPECT_EQ(v.ObjRulerUnit(RSVTemplate), rsuCentimeters);
}

// Setters on the template change it without repainting; on an object they
// mark the view modified and do nothing when the value is the same.
TEST(VectStore, SettersRepaintObjectsOnly)
{
    TRastrumVect v;
    v.resize(100, 100);
    const int32_t h = v.CreateObject();
    v.ComposeNow();
    v.SetModified(false);
    v.SetObjPenWidth(RSVTemplate, 4);
    EXPECT_FALSE(v.BackBufferDirty());
    EXPECT_FALSE(v.Modified());
    v.SetObjPenWidth(h, v.ObjPenWidth(h));
    EXPECT_FALSE(v.Modified());
    v.SetObjPenWidth(h, 9);
    EXPECT_TRUE(v.Modified());
    EXPECT_TRUE(v.BackBufferDirty());
}

// The particular setters: rectangles are normalised for kinds without a
// direction, texts lose their carriage returns, kinds with text get a font.
TEST(VectStore, ParticularSetters)
{
    TRastrumVect v;
    v.SetObjRect(RSVTemplate, 50, 40, 10, 5);
    v.SetObjKind(RSVTemplate, okBox);
    const int32_t box = v.CreateObject();
    EXPECT_EQ(v.ObjX1(box), 10);
    EXPECT_EQ(v.ObjY2(box), 40);
    v.SetObjKind(RSVTemplate, okLine);
    const int32_t line = v.CreateObject();
    EXPECT_EQ(v.ObjX1(line), 50); // direction kept
    v.SetObjTextUtf8(line, "a\r\nb\rc");
    EXPECT_EQ(v.ObjTextUtf8(line), "a\nbc");

    TRSVObjectRecord bare;
    bare.Kind = okBox;
    const int32_t h = v.CreateObjectFrom(bare);
    EXPECT_FALSE(v.ObjHasFont(h));
    v.SetObjKind(h, okText);
    ASSERT_TRUE(v.ObjHasFont(h));
    EXPECT_EQ(v.ObjFont(h), v.ObjFont(RSVTemplate));
    v.SetObjFontStyle(h, fsBold | fsItalic);
    EXPECT_EQ(v.ObjFont(h).Weight, 700);
    EXPECT_EQ(v.ObjFont(h).Italic, 1);
    EXPECT_EQ(v.ObjFontStyle(h), fsBold | fsItalic);
    v.SetObjFontName(h, "A face name longer than thirty-one characters");
    EXPECT_EQ(v.ObjFont(h).Face().size(), 31u);
    QFont qf("Liberation Serif");
    qf.setPixelSize(30);
    qf.setUnderline(true);
    v.SetObjFont(h, qf, RSRGBToColor(1, 2, 3));
    EXPECT_EQ(v.ObjFont(h).Height, -30);
    EXPECT_EQ(v.ObjFont(h).Underline, 1);
    EXPECT_EQ(v.ObjPenColor(h), RSRGBToColor(1, 2, 3));

    // With AutoSize a text takes the size of its text.
    v.SetObjFontHeight(h, -20);
    v.SetObjRect(h, 10, 10, 11, 11);
    v.SetObjAutoSize(h, true);
    v.SetObjTextUtf8(h, "Sized");
    TRSFont f = RSVCanvasFont(v.ObjFont(h), clBlack);
    const QFontMetricsF fm(RSQFont(f));
    EXPECT_NEAR(v.ObjX2(h) - 10, fm.horizontalAdvance("Sized"), 1);
    EXPECT_NEAR(v.ObjY2(h) - 10, fm.height(), 1);

    // Angle points: exactly three, and the rectangle is the square about the vertex.
    const int32_t angle = v.CreateObject();
    EXPECT_RS_ERROR(v.SetObjAnglePoints(angle, {{0, 0}, {1, 1}}), "Invalid Points array size");
    v.SetObjAnglePoints(angle, {{10, 50}, {40, 50}, {40, 30}});
    EXPECT_EQ(v.ObjX1(angle), 10);
    EXPECT_EQ(v.ObjY1(angle), 20);
    EXPECT_EQ(v.ObjX2(angle), 70);
    EXPECT_EQ(v.ObjY2(angle), 80);
}

// Polyline vertices: equal neighbours are dropped, the capacity doubles,
// the vertex box follows.
TEST(VectStore, PolylinePoints)
{
    TRastrumVect v;
    const int32_t h = v.CreateObject();
    v.SetObjKind(h, okPolyline);
    v.SetObjRect(h, 0, 0, 100, 100);
    int32_t caps[10];
    for (int i = 0; i < 10; ++i) {
        v.AddObjPolyPoint(h, i * 10 - 20, 5 - i);
        v.AddObjPolyPoint(h, i * 10 - 20, 5 - i);
        caps[i] = v.ObjectRecord(h).PolyCapacity;
    }
    EXPECT_EQ(v.ObjPolyPointCount(h), 10);
    EXPECT_EQ(caps[0], 4);
    EXPECT_EQ(caps[4], 8);
    EXPECT_EQ(caps[9], 16);
    const TRSVObjectRecord& r = v.ObjectRecord(h);
    EXPECT_EQ(r.PolyMinX, -20);
    EXPECT_EQ(r.PolyMaxX, 70);
    EXPECT_EQ(r.PolyMinY, -4);
    EXPECT_EQ(r.PolyMaxY, 5);
    EXPECT_EQ(v.ObjPolyMinX(h), -20);
    EXPECT_EQ(v.ObjPolyMaxY(h), 5);
    EXPECT_EQ(v.ObjPolyPoint(h, 9), (TRSVIntPoint{100, 0}));
    // A wider vertex box maps the same vertex nearer the start of the rectangle.
    v.SetObjPolyMaxX(h, 160);
    v.SetObjPolyMinY(h, -15);
    EXPECT_EQ(v.ObjPolyPoint(h, 9), (TRSVIntPoint{50, 55}));
    v.SetObjPolyMaxX(h, 70);
    v.SetObjPolyMinY(h, -4);
    // Created from it, the copy keeps the vertices with the capacity of its count;
    // other kinds get no vertices.
    const int32_t copy = v.CreateObjectFrom(r);
    EXPECT_EQ(v.ObjectRecord(copy).PolyCapacity, 10);
    TRSVObjectRecord box = r;
    box.Kind = okBox;
    EXPECT_EQ(v.ObjPolyPointCount(v.CreateObjectFrom(box)), 0);
}

// Character formats of a memo: equal formats are one entry, unused ones go,
// counts come from the characters.
TEST(VectStore, MemoFormatsStayDistinctAndCounted)
{
    TRastrumVect v;
    const int32_t h = v.CreateObject();
    v.SetObjKind(h, okMemo);
    TRSVCharFormat a, b, c;
    a.SetFontName("Arial");
    b = a;
    b.Style = fsBold;
    c = a; // equal to a
    c.RefCount = 77;
    TRSVCharFormat unused = a;
    unused.Height = -30;
    v.SetObjCharFormats(h, {2, 0, 1, 1, 0}, {a, b, c, unused});
    const auto& f = v.ObjCharFormats(h);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(f[0].SameFormat(a));
    EXPECT_EQ(f[0].RefCount, 3);
    EXPECT_EQ(f[1].Style, fsBold);
    EXPECT_EQ(f[1].RefCount, 2);
    EXPECT_EQ(v.ObjCharFormatIndexes(h), (std::vector<int32_t>{0, 0, 1, 1, 0}));
    EXPECT_RS_ERROR(v.SetObjCharFormats(h, {0, 2}, {a, b}), "Invalid format index");
}

// Pictures: identical ones share a slot (the hash finds them, the pixels
// decide), different or unshared ones take their own; the last reference
// empties the slot; compacting renumbers every reference.
TEST(VectStore, PicturesShareSlots)
{
    TRastrumVect v;
    const TRSBitmap red = Picture(10, 10, RSRGBToColor(255, 0, 0));
    TRSBitmap nearlyRed = red;
    nearlyRed.SetPixels(9, 9, Rgb(255, 0, 1));
    const int32_t a = v.CreateObject(), b = v.CreateObject(), c = v.CreateObject(), d = v.CreateObject();
    for (int32_t h : {a, b, c, d}) v.SetObjKind(h, okBitmap);
    v.SetObjBitmap(a, &red);
    v.SetObjBitmap(b, &red);
    v.SetObjBitmap(c, &nearlyRed);
    EXPECT_EQ(v.ObjBitmapIndex(a), v.ObjBitmapIndex(b));
    EXPECT_NE(v.ObjBitmapIndex(a), v.ObjBitmapIndex(c));
    const int32_t shared = v.ObjBitmapIndex(a);
    EXPECT_EQ(v.Bitmaps().RefCount(shared), 2);
    v.DiscardObject(a);
    EXPECT_TRUE(v.Bitmaps().IsFilled(shared));
    v.DiscardObject(b);
    EXPECT_FALSE(v.Bitmaps().IsFilled(shared));
    // A picture set to an object whose slot already holds it stays valid.
    v.SetObjBitmap(c, v.ObjBitmap(c));
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(c), nearlyRed));
    v.SetShareBitmaps(false);
    v.SetObjBitmap(d, &nearlyRed);
    EXPECT_NE(v.ObjBitmapIndex(d), v.ObjBitmapIndex(c));
    // A free slot is taken before the store grows.
    EXPECT_EQ(v.ObjBitmapIndex(d), shared);
    EXPECT_RS_ERROR(v.SetObjBitmapIndex(d, 40), "Invalid bitmap index");
    v.SetObjBitmapIndex(d, v.ObjBitmapIndex(c));
    EXPECT_EQ(v.Bitmaps().RefCount(v.ObjBitmapIndex(c)), 2);
    EXPECT_FALSE(v.Bitmaps().IsFilled(shared));
    // Compacting drops the empty slot and renumbers the objects and the template.
    const TRSBitmap templatePicture = *v.ObjBitmap(RSVTemplate);
    v.CompactBitmaps();
    EXPECT_EQ(v.Bitmaps().Count(), 2);
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(c), nearlyRed));
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(d), nearlyRed));
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(RSVTemplate), templatePicture));
    v.SetObjBitmap(d, nullptr);
    EXPECT_EQ(v.ObjBitmapIndex(d), -1);
}

// The hash sees every pixel byte, the alpha plane and the palette; equal
// pictures hash alike whatever their row padding.
TEST(VectStore, PictureHashSeesEveryPart)
{
    const TRSBitmap a = Picture(33, 7, RSRGBToColor(5, 6, 7));
    TRSBitmap b = a;
    EXPECT_EQ(TRSVBitmapStore::PictureHash(a), TRSVBitmapStore::PictureHash(b));
    b.SetPixels(32, 6, Rgb(5, 6, 8));
    EXPECT_NE(TRSVBitmapStore::PictureHash(a), TRSVBitmapStore::PictureHash(b));
    TRSBitmap c = a;
    c.AlphaChannel()->ScanLine(3)[3] = 9;
    EXPECT_NE(TRSVBitmapStore::PictureHash(a), TRSVBitmapStore::PictureHash(c));
    EXPECT_FALSE(TRSVBitmapStore::SamePicture(a, c));
    TRSBitmap g1(4, 4, rs8p), g2(4, 4, rs8p);
    g1.SetGrayPalette();
    g2.SetGrayPalette();
    g2.SetPaletteEntry(200, Rgb(1, 2, 3));
    EXPECT_FALSE(TRSVBitmapStore::SamePicture(g1, g2));
    const TRSBitmap wider = Picture(34, 7, RSRGBToColor(5, 6, 7));
    EXPECT_FALSE(TRSVBitmapStore::SamePicture(a, wider));
}

// Selection: only selectable objects; a group is selected and unselected
// together; each change fires one OnSelectObject.
TEST(VectStore, SelectionWithGroups)
{
    TRastrumVect v;
    for (int i = 0; i < 5; ++i) v.CreateObject();
    for (int32_t h : {1, 2, 4}) v.SetObjGroupIndex(h, 5);
    v.SetObjFlags(4, RSVDefaultFlags & ~rsvfSelectable);
    int events = 0;
    v.OnSelectObject = [&](QObject*) { ++events; };
    v.AddToSelection(2);
    EXPECT_EQ(v.SelectedCount(), 2);
    EXPECT_EQ(v.SelectedAt(0), 2);
    EXPECT_EQ(v.SelectedAt(1), 1);
    EXPECT_EQ(v.SelectedAt(2), -1);
    EXPECT_FALSE(v.IsObjectSelected(4));
    EXPECT_EQ(events, 1);
    v.AddToSelection(1);
    EXPECT_EQ(events, 1); // nothing changed
    v.AddToSelection(4);
    EXPECT_EQ(v.SelectedCount(), 2);
    v.AddToSelection(0, false);
    v.RemoveFromSelection(1);
    EXPECT_EQ(v.SelectedCount(), 1);
    EXPECT_EQ(v.SelectedAt(0), 0);
    EXPECT_EQ(events, 3);
    v.AddToSelection(1, false);
    EXPECT_EQ(v.SelectedCount(), 2);
    v.ClearSelection();
    EXPECT_EQ(v.SelectedCount(), 0);
    v.ClearSelection();
    EXPECT_EQ(events, 5);
}

// SelectInRect adds the selectable objects wholly inside the rectangle.
TEST(VectStore, SelectInRect)
{
    TRastrumVect v;
    auto add = [&](int x1, int y1, int x2, int y2) { return AddObject(v, okBox, x1, y1, x2, y2); };
    const int32_t in = add(10, 10, 20, 20), edge = add(30, 30, 40, 40), out = add(35, 35, 60, 60);
    const int32_t locked = add(12, 12, 14, 14);
    v.SetObjFlags(locked, rsvfVisible);
    v.SelectInRect(TRSRect{40, 40, 5, 5});
    EXPECT_TRUE(v.IsObjectSelected(in));
    EXPECT_TRUE(v.IsObjectSelected(edge));
    EXPECT_FALSE(v.IsObjectSelected(out));
    EXPECT_FALSE(v.IsObjectSelected(locked));
}

namespace {

class TCounter : public TRSVExtendedObject {
public:
    using TRSVExtendedObject::TRSVExtendedObject;
    void Initialize() override { Initialised = true; }
    void AssignFrom(const TRSVExtendedObject& s) override { Value = static_cast<const TCounter&>(s).Value; }
    bool Initialised = false;
    int Value = 0;
};

} // namespace

// Application classes are made by name; copying a record clones its
// instance, bound to the new record and handle.
TEST(VectStore, ExtendedClassesAreMadeByName)
{
    RegisterExtendedObjectClass("TCounter", [](TRastrumVect* o) { return std::make_unique<TCounter>(o); });
    EXPECT_TRUE(ExtendedObjectClassRegistered("TCounter"));
    TRastrumVect v;
    const int32_t h = v.CreateObject();
    v.SetObjKind(h, okExtended);
    EXPECT_FALSE(v.SetObjExtensionClass(h, "TUnknown"));
    ASSERT_TRUE(v.SetObjExtensionClass(h, "TCounter"));
    auto* e = static_cast<TCounter*>(v.ObjExtension(h));
    EXPECT_TRUE(e->Initialised);
    EXPECT_EQ(e->Owner(), &v);
    EXPECT_EQ(e->Handle(), h);
    EXPECT_EQ(e->Record(), &v.ObjectRecord(h));
    EXPECT_EQ(e->ClassName(), "TCounter");
    e->Value = 42;
    TRastrumVect other;
    v.CopyObjectTo(h, other);
    ASSERT_EQ(other.ObjectCount(), 1);
    auto* copy = static_cast<TCounter*>(other.ObjExtension(other.ObjectAt(0)));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, e);
    EXPECT_EQ(copy->Value, 42);
    EXPECT_EQ(copy->Owner(), &other);
    EXPECT_EQ(copy->Record(), &other.ObjectRecord(other.ObjectAt(0)));
    UnregisterExtendedObjectClass("TCounter");
    EXPECT_EQ(CreateExtendedObject("TCounter", &v), nullptr);
}

// Assigning another vector view copies its layers, its objects with their
// pictures and its measure scale.
TEST(VectStore, AssignCopiesObjectsAndPictures)
{
    TRastrumVect a, b;
    a.Bitmap()->AllocateAndFill(50, 40, clWhite, 255);
    a.SetMeasureScale(2.5);
    const TRSBitmap pic = Picture(5, 5, RSRGBToColor(0, 9, 0));
    const int32_t p = AddObject(a, okBitmap, 1, 1, 10, 10);
    a.SetObjBitmap(p, &pic);
    const int32_t t = AddObject(a, okText, 1, 1, 10, 10);
    a.SetObjTextUtf8(t, "copied");
    AddObject(b, okBox, 0, 0, 5, 5);
    b.AssignFrom(a);
    EXPECT_EQ(b.Bitmap()->Width(), 50);
    ASSERT_EQ(b.ObjectCount(), 2);
    EXPECT_EQ(b.ObjKind(b.ObjectAt(0)), okBitmap);
    EXPECT_TRUE(TRSVBitmapStore::SamePicture(*b.ObjBitmap(b.ObjectAt(0)), pic));
    EXPECT_EQ(b.ObjTextUtf8(b.ObjectAt(1)), "copied");
    EXPECT_DOUBLE_EQ(b.MeasureScale(), 2.5);
}

// A general mouse tool of the image view leaves only the measuring tools.
TEST(VectStore, GeneralToolsClearObjectTools)
{
    TRastrumVect v;
    v.SetMouseInteractVt(RSVtBit(miObjectSelect) | RSVtBit(miUnStampMode));
    v.SetMouseInteractGeneral(0);
    EXPECT_EQ(v.MouseInteractVt(), RSVtBit(miObjectSelect) | RSVtBit(miUnStampMode));
    v.SetMouseInteractGeneral(RSInteractBit(miZoom));
    EXPECT_EQ(v.MouseInteractVt(), RSVtBit(miUnStampMode));
    // A measuring tool stays beside a general tool, both ways.
    v.SetMouseInteractVt(RSVtBit(miArea) | RSVtBit(miUnStampMode));
    EXPECT_EQ(v.MouseInteractGeneral(), RSInteractBit(miZoom));
    v.SetMouseInteractGeneral(RSInteractBit(miScroll));
    EXPECT_EQ(v.MouseInteractVt(), RSVtBit(miArea) | RSVtBit(miUnStampMode));
}

// A system icon of the asked size becomes the object's picture.
TEST(VectStore, PictureFromASystemIcon)
{
    TRastrumVect v;
    const int32_t h = AddObject(v, okBitmap, 0, 0, 31, 31);
    v.SetObjectBitmapFromIcon(h, RSVIconWarning, 32, 24);
    ASSERT_NE(v.ObjBitmap(h), nullptr);
    EXPECT_EQ(v.ObjBitmap(h)->Width(), 32);
    EXPECT_EQ(v.ObjBitmap(h)->Height(), 24);
    EXPECT_EQ(v.ObjBitmap(h)->PixelFormat(), rs24RGB);
    EXPECT_FALSE(TRSVBitmapStore::SamePicture(*v.ObjBitmap(h), *v.ObjBitmap(RSVTemplate)));
}
