// Undo steps of the object view: the steps the mouse tools store with
// ObjAutoUndo, dropping the step of an edit that changed nothing, the
// limit, putting a step back, and the shared undo list.
#include <QApplication>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/rstext.h"
#include "core/stream/rsstream.h"
#include "helper_events.h"
#include "helper_vect.h"
#include "vect/rstextc.h"

namespace {

// A shown view with automatic undo, a box (handle 0) and the selection tool.
struct TUndoView : TVectView {
    int32_t Box = -1;
    std::vector<std::string> Log;
    TUndoView(int32_t limit = 1)
    {
        v.show();
        Box = AddObject(v, okBox, 20, 20, 60, 50, clBlack, RSRGBToColor(255, 0, 0), 0);
        v.SetObjAutoUndo(true);
        v.SetObjUndoLimit(limit);
        v.SetMouseInteractVt(RSVtBit(miObjectSelect));
        v.OnSaveUndo = [this](QObject*, TRSUndoSource s) { Log.push_back("save " + std::to_string(int(s))); };
    }
    QPoint P(int bx, int by) { return QPoint(SX(bx), SY(by)); }
    void Drag(QPoint a, QPoint b)
    {
        MousePress(&v, a);
        MouseMove(&v, (a + b) / 2);
        MouseMove(&v, b);
        MouseRelease(&v, b);
    }
    // A picture object of one colour.
    int32_t AddPicture(int w, int h, TColor colour)
    {
        TRSBitmap pic;
        pic.AllocateAndFill(w, h, colour, 255);
        const int32_t b = v.CreateObject();
        v.SetObjKind(b, okBitmap);
        v.SetObjBitmap(b, &pic);
        return b;
    }
    std::string Rect(int32_t h)
    {
        return std::to_string(v.ObjX1(h)) + "," + std::to_string(v.ObjY1(h)) + "," + std::to_string(v.ObjX2(h)) + "," +
            std::to_string(v.ObjY2(h));
    }
};

// Records what a shared undo list is told.
struct TSharedLog : TRSVSharedUndo {
    std::vector<std::string> Log;
    std::vector<std::vector<uint8_t>> Steps;
    void SaveUndo(TRSUndoSource source, std::vector<uint8_t> block) override
    {
        Log.push_back("save " + std::to_string(int(source)));
        Steps.push_back(std::move(block));
    }
    void DiscardLastUndo(TRSUndoSource source) override
    {
        Log.push_back("discard " + std::to_string(int(source)));
        Steps.pop_back();
    }
};

} // namespace

// A click that changes nothing leaves the list as it was, also when it is
// full; a move stores exactly one step, and putting it back restores the
// rectangle.
TEST(VectUndo, MouseEditsStoreOneStepEach)
{
    TUndoView t;
    MouseClick(&t.v, t.P(150, 120)); // empty space
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
    t.v.AddToSelection(t.Box);
    t.Drag(t.P(40, 35), t.P(50, 45));
    EXPECT_EQ(t.Rect(t.Box), "30,30,70,60");
    EXPECT_EQ(t.v.ObjUndoCount(), 1);
    // The full list keeps its step through clicks that change nothing.
    MouseClick(&t.v, t.P(40, 40));
    MouseClick(&t.v, t.P(150, 120));
    EXPECT_EQ(t.v.ObjUndoCount(), 1);
    EXPECT_TRUE(t.v.ObjUndo());
    ASSERT_EQ(t.v.ObjectCount(), 1);
    EXPECT_EQ(t.Rect(t.v.ObjectAt(0)), "20,20,60,50");
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
    EXPECT_FALSE(t.v.ObjUndo());
    // Every stored step was announced with the objects source.
    EXPECT_EQ(t.Log.front(), "save " + std::to_string(int(rsuObject)));
}

// The list keeps the newest ObjUndoLimit steps; they come back newest first;
// a lower limit drops the oldest; no step without ObjAutoUndo or with limit 0.
TEST(VectUndo, LimitAndOrder)
{
    TUndoView t(3);
    t.v.AddToSelection(t.Box);
    for (int i = 0; i < 5; ++i) KeyClick(&t.v, Qt::Key_Right);
    EXPECT_EQ(t.v.ObjX1(t.Box), 25);
    EXPECT_EQ(t.v.ObjUndoCount(), 3);
    EXPECT_TRUE(t.v.ObjUndo());
    EXPECT_EQ(t.v.ObjX1(t.v.ObjectAt(0)), 24);
    EXPECT_TRUE(t.v.ObjUndo());
    EXPECT_EQ(t.v.ObjX1(t.v.ObjectAt(0)), 23);
    t.v.SetObjUndoLimit(0);
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
    t.v.AddToSelection(t.v.ObjectAt(0));
    KeyClick(&t.v, Qt::Key_Right);
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
    t.v.SetObjUndoLimit(2);
    t.v.SetObjAutoUndo(false);
    KeyClick(&t.v, Qt::Key_Right);
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
    t.v.ObjSaveUndo();
    EXPECT_EQ(t.v.ObjUndoCount(), 1);
    t.v.ObjClearUndo();
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
}

// Creating by dragging and by clicks is undone whole: the box, and the
// polyline whose later clicks store no step of their own.
TEST(VectUndo, CreationIsUndone)
{
    TUndoView t(10);
    t.v.SetMouseInteractVt(RSVtBit(miPutEllipse));
    t.Drag(t.P(100, 20), t.P(140, 60));
    ASSERT_EQ(t.v.ObjectCount(), 2);
    EXPECT_EQ(t.v.ObjUndoCount(), 1);
    t.v.SetMouseInteractVt(RSVtBit(miPutPolyLine));
    MouseClick(&t.v, t.P(10, 100));
    MouseClick(&t.v, t.P(50, 100));
    MouseDoubleClick(&t.v, t.P(50, 130));
    ASSERT_EQ(t.v.ObjectCount(), 3);
    EXPECT_EQ(t.v.ObjUndoCount(), 2);
    EXPECT_TRUE(t.v.ObjUndo());
    EXPECT_EQ(t.v.ObjectCount(), 2);
    EXPECT_EQ(t.v.ObjKind(t.v.ObjectAt(1)), okEllipse);
    EXPECT_TRUE(t.v.ObjUndo());
    ASSERT_EQ(t.v.ObjectCount(), 1);
    EXPECT_EQ(t.v.ObjKind(t.v.ObjectAt(0)), okBox);
}

// The double click that opens a memo keeps its step while the editor is
// open, so the typed text can be undone once the edit has ended.
TEST(VectUndo, TypedTextIsUndone)
{
    TUndoView t;
    const int32_t m = AddObject(t.v, okMemo, 100, 20, 180, 60);
    t.v.SetObjTextUtf8(m, "old");
    MouseDoubleClick(&t.v, t.P(140, 40));
    ASSERT_EQ(t.v.EditedObject(), m);
    EXPECT_EQ(t.v.ObjUndoCount(), 1);
    TypeText(t.v.TextControl(), QStringLiteral(" new"));
    MouseClick(&t.v, t.P(150, 120));
    EXPECT_EQ(t.v.ObjTextUtf8(m), "old new");
    EXPECT_EQ(t.v.ObjUndoCount(), 1);
    EXPECT_TRUE(t.v.ObjUndo());
    EXPECT_EQ(t.v.ObjTextUtf8(t.v.ObjectAt(1)), "old");
}

// A step leaves the picture store as it is and puts the pictures back.
TEST(VectUndo, PicturesComeBack)
{
    TUndoView t;
    // An emptied slot below the picture's: a compacting step would renumber it.
    const int32_t gone = t.AddPicture(3, 3, clBlack);
    const int32_t b = t.AddPicture(6, 4, RSRGBToColor(10, 200, 30));
    t.v.DiscardObject(gone);
    const int32_t slot = t.v.ObjBitmapIndex(b);
    t.v.ObjSaveUndo();
    EXPECT_EQ(t.v.ObjBitmapIndex(b), slot);
    t.v.DiscardObject(b);
    EXPECT_TRUE(t.v.ObjUndo());
    ASSERT_EQ(t.v.ObjectCount(), 2);
    const TRSBitmap* back = t.v.ObjBitmap(t.v.ObjectAt(1));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->Width(), 6);
    EXPECT_TRUE(Same(back->Pixels(5, 3), Rgb(10, 200, 30)));
}

// A step writes a picture whose pixels changed since the last step anew,
// not as the last step had it.
TEST(VectUndo, ChangedPicturesAreWrittenAgain)
{
    TUndoView t;
    const int32_t b = t.AddPicture(6, 4, RSRGBToColor(10, 200, 30));
    t.v.ObjSaveUndo();
    TRSBitmap* own = t.v.ObjBitmap(b);
    own->SetPixels(2, 1, Rgb(1, 2, 3));
    t.v.ObjSaveUndo();
    own->SetPixels(2, 1, Rgb(200, 100, 50));
    EXPECT_TRUE(t.v.ObjUndo());
    const TRSBitmap* back = t.v.ObjBitmap(t.v.ObjectAt(1));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(Same(back->Pixels(2, 1), Rgb(1, 2, 3))) << Str(back->Pixels(2, 1));
    EXPECT_TRUE(Same(back->Pixels(3, 1), Rgb(10, 200, 30)));
}

// With the shared mode the steps go to the shared list, and the step of an
// edit that changed nothing is taken back from it; the own list stays empty.
TEST(VectUndo, SharedList)
{
    TUndoView t;
    TSharedLog shared;
    t.v.SetObjUndoMode(rsumShared);
    MouseClick(&t.v, t.P(150, 120));
    EXPECT_TRUE(shared.Log.empty()); // no shared list set: nothing stored
    t.v.SetSharedUndo(&shared);
    MouseClick(&t.v, t.P(150, 120));
    t.v.AddToSelection(t.Box);
    t.Drag(t.P(40, 35), t.P(50, 45));
    const std::string obj = std::to_string(int(rsuObject));
    EXPECT_EQ(shared.Log, (std::vector<std::string>{"save " + obj, "discard " + obj, "save " + obj}));
    EXPECT_EQ(t.v.ObjUndoCount(), 0);
    EXPECT_TRUE(t.Log.empty());
    // The step is an object block the view reads back.
    ASSERT_EQ(shared.Steps.size(), 1u);
    TRSMemoryStream s(shared.Steps[0].data(), shared.Steps[0].size());
    EXPECT_TRUE(t.v.LoadObjectsFromStream(s));
    EXPECT_EQ(t.Rect(t.v.ObjectAt(0)), "20,20,60,50");
}
