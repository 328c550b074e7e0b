// The object tools driven by synthetic mouse and key events on a real view:
// the tool set rule, creating by dragging and clicking, selecting, moving and
// resizing through grips, polylines, angles, rubber band, keys and cursors,
// with the object fields and the events in their order.
#include <QApplication>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_events.h"
#include "helper_vect.h"
#include "vect/rstextc.h"
#include "vect/rsvmouse.h"
#include "view/rscursors.h"

namespace {

// A shown view over a 200 x 150 white picture with every event recorded.
struct TMouseView : TVectView {
    std::vector<std::string> Log;
    TMouseView(int w = 200, int h = 150, double zoom = 100) : TVectView(w, h, zoom)
    {
        v.show();
        v.OnNewObject = [this](QObject*, int32_t h) { Log.push_back("new " + std::to_string(h)); };
        v.OnUserSelectObject = [this](QObject*, int32_t h) { Log.push_back("select " + std::to_string(h)); };
        v.OnUserDeselectObject = [this](QObject*, int32_t h) { Log.push_back("deselect " + std::to_string(h)); };
        v.OnBeforeVectorialChanged = [this](QObject*) { Log.push_back("before"); };
        v.OnVectorialChanged = [this](QObject*) { Log.push_back("changed"); };
        v.OnObjectMoveResize = [this](QObject*, int32_t h, int32_t grip, int32_t& dx, int32_t& dy) {
            Log.push_back("move " + std::to_string(h) + " grip " + std::to_string(grip) + " " + std::to_string(dx) +
                "," + std::to_string(dy));
        };
        v.OnObjectClick = [this](QObject*, int32_t h) { Log.push_back("click " + std::to_string(h)); };
        v.OnObjectDblClick = [this](QObject*, int32_t h) { Log.push_back("dblclick " + std::to_string(h)); };
    }
    // Client pixel of a bitmap pixel.
    QPoint P(int bx, int by) { return QPoint(SX(bx), SY(by)); }
    void Press(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) { MousePress(&v, p, m); }
    void Release(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) { MouseRelease(&v, p, m); }
    void Move(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButtons b = Qt::LeftButton)
    {
        MouseMove(&v, p, m, b);
    }
    void Drag(QPoint a, QPoint b, Qt::KeyboardModifiers m = Qt::NoModifier, int steps = 4)
    {
        Press(a, m);
        for (int i = 1; i <= steps; ++i) Move(a + (b - a) * i / steps, m);
        Release(b, m);
    }
    void Click(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) { MouseClick(&v, p, m); }
    void DoubleClick(QPoint p) { MouseDoubleClick(&v, p); }
    std::string Events() const
    {
        std::string s;
        for (const std::string& e : Log) s += (s.empty() ? "" : "; ") + e;
        return s;
    }
    TRSRect Rect(int32_t h) { return TRSRect{v.ObjX1(h), v.ObjY1(h), v.ObjX2(h), v.ObjY2(h)}; }
};

std::string Str(const TRSRect& r)
{
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
        std::to_string(r.Bottom);
}

} // namespace

// The first newly added tool in the fixed order wins; every tool but the two
// measuring ones switches the view's general tools off, and all switch off
// the layer tools.
TEST(VectMouse, ToolSetRule)
{
    struct TCase {
        TRSMouseInteractVt from, to, expect;
        bool generalCleared;
    };
    const TCase cases[] = {
        {0, RSVtBit(miObjectSelect) | RSVtBit(miPutMemo), RSVtBit(miPutMemo), true},
        {0, RSVtBit(miPutBox) | RSVtBit(miPutLineLabel) | RSVtBit(miUnStampMode),
            RSVtBit(miPutLineLabel) | RSVtBit(miUnStampMode), true},
        {RSVtBit(miPutMemo), RSVtBit(miPutMemo) | RSVtBit(miObjectSelect), RSVtBit(miObjectSelect), true},
        {0, RSVtBit(miLineLen) | RSVtBit(miDragLen), RSVtBit(miLineLen), false},
        // Nothing new: taken as given.
        {RSVtBit(miPutBox) | RSVtBit(miPutText), RSVtBit(miPutText), RSVtBit(miPutText), false},
    };
    for (const TCase& c : cases) {
        TRastrumVect v;
        // A general tool would clear the object tools set before it.
        if (c.from == 0) v.SetMouseInteractGeneral(RSInteractBit(miZoom));
        v.SetMouseInteractVt(c.from);
        v.SetMouseInteractVt(c.to);
        EXPECT_EQ(v.MouseInteractVt(), c.expect) << c.to;
        if (c.from == 0) {
            EXPECT_EQ(v.MouseInteractGeneral() == 0, c.generalCleared) << c.to;
        }
    }
    TRastrumVect v;
    v.SetMouseInteractLayers(RSLayerInteractBit(mlMoveLayers));
    v.SetMouseInteractVt(RSVtBit(miArea));
    EXPECT_EQ(v.MouseInteractLayers(), 0);
}

// A memo dragged out at 100 % has the dragged corners, is selected, is
// announced and opens in the memo editor.
TEST(VectMouse, PutMemoByDragging)
{
    TMouseView t;
    t.v.SetMouseInteractVt(RSVtBit(miPutMemo));
    t.Drag(t.P(10, 10), t.P(110, 60));
    ASSERT_EQ(t.v.ObjectCount(), 1);
    const int32_t h = t.v.ObjectAt(0);
    EXPECT_EQ(t.v.ObjKind(h), okMemo);
    EXPECT_EQ(Str(t.Rect(h)), "10,10,110,60");
    EXPECT_TRUE(t.v.IsObjectSelected(h));
    EXPECT_EQ(t.v.EditedObject(), h);
    EXPECT_TRUE(t.v.TextControl()->isVisible());
    EXPECT_TRUE(t.v.TextControl()->hasFocus() || !QApplication::focusWidget());
    EXPECT_EQ(t.Events(), "before; new 0");
    // The preview is gone once the button is up.
    EXPECT_TRUE(t.v.PreviewRect().isEmpty());
}

// A click without movement makes an object of the template's size at the
// click (centred with CenterNewObjects); the stamp modifier makes none.
TEST(VectMouse, PutByClicking)
{
    struct TCase {
        bool centre, unstamp;
        const char* rect;
    };
    for (const TCase& c :
        {TCase{false, false, "50,40,113,103"}, TCase{true, false, "19,9,82,72"}, TCase{false, true, ""}}) {
        TMouseView t;
        t.v.SetCenterNewObjects(c.centre);
        t.v.SetMouseInteractVt(RSVtBit(miPutBox) | (c.unstamp ? RSVtBit(miUnStampMode) : 0));
        t.Click(t.P(50, 40));
        if (!*c.rect) {
            EXPECT_EQ(t.v.ObjectCount(), 0);
            EXPECT_EQ(t.Events(), "");
            continue;
        }
        ASSERT_EQ(t.v.ObjectCount(), 1);
        const int32_t h = t.v.ObjectAt(0);
        EXPECT_EQ(t.v.ObjKind(h), okBox);
        EXPECT_EQ(Str(t.Rect(h)), c.rect);
        EXPECT_EQ(t.Events(), "before; new 0; changed");
    }
}

// Alt or Ctrl makes a dragged box a square and snaps a dragged line to
// 0, 45 and 90 degrees.
TEST(VectMouse, ConstrainedDrags)
{
    {
        TMouseView t;
        t.v.SetMouseInteractVt(RSVtBit(miPutBox));
        t.Drag(t.P(10, 10), t.P(70, 30), Qt::ControlModifier);
        EXPECT_EQ(Str(t.Rect(t.v.ObjectAt(0))), "10,10,70,70");
    }
    struct TCase {
        int ex, ey;
        const char* rect;
    };
    for (const TCase& c : {TCase{80, 15, "10,10,80,10"}, TCase{52, 48, "10,10,52,52"}, TCase{14, 90, "10,10,10,90"},
             TCase{60, 35, "10,10,60,60"}}) {
        TMouseView t;
        t.v.SetMouseInteractVt(RSVtBit(miPutLine));
        t.Drag(t.P(10, 10), t.P(c.ex, c.ey), Qt::ControlModifier);
        EXPECT_EQ(Str(t.Rect(t.v.ObjectAt(0))), c.rect) << c.ex << "," << c.ey;
    }
}

// Shift-click unselects a selected object; a click on empty space clears
// the selection; a plain click selects one object alone.
TEST(VectMouse, ClickSelection)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 10, 10, 40, 40, clBlack, RSRGBToColor(255, 0, 0), 0);
    const int32_t b = AddObject(t.v, okBox, 100, 10, 130, 40, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.Click(t.P(20, 20));
    EXPECT_TRUE(t.v.IsObjectSelected(a));
    t.Click(t.P(110, 20), Qt::ShiftModifier);
    EXPECT_EQ(t.v.SelectedCount(), 2);
    t.Log.clear();
    t.Click(t.P(115, 25), Qt::ShiftModifier);
    EXPECT_FALSE(t.v.IsObjectSelected(b));
    EXPECT_TRUE(t.v.IsObjectSelected(a));
    EXPECT_EQ(t.Events(), "deselect 1; click 1");
    t.Click(t.P(180, 120));
    EXPECT_EQ(t.v.SelectedCount(), 0);
    // Both selected, a click without a drag on one keeps it alone.
    t.v.AddToSelection(a);
    t.v.AddToSelection(b);
    t.Log.clear();
    t.Click(t.P(20, 20));
    EXPECT_EQ(t.v.SelectedCount(), 1);
    EXPECT_TRUE(t.v.IsObjectSelected(a));
    EXPECT_EQ(t.Events(), "deselect 1; click 0");
}

// Dragging inside moves every selected movable object; the grips resize
// only resizable ones; events: before once, one move event per object and
// step, changed once at the end.
TEST(VectMouse, MoveAndResizeThroughGrips)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 10, 10, 40, 40, clBlack, RSRGBToColor(255, 0, 0), 0);
    const int32_t b = AddObject(t.v, okBox, 100, 10, 130, 40, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.v.AddToSelection(a);
    t.v.AddToSelection(b);
    t.Log.clear();
    t.Drag(t.P(20, 20), t.P(30, 25), Qt::NoModifier, 2);
    EXPECT_EQ(Str(t.Rect(a)), "20,15,50,45");
    EXPECT_EQ(Str(t.Rect(b)), "110,15,140,45");
    EXPECT_EQ(t.Events(),
        "before; move 0 grip 3 5,3; move 1 grip 3 5,3; move 0 grip 3 5,2; move 1 grip 3 5,2; "
        "changed; click 0");

    // Corner grip 1 of an object that may not be resized leaves it as it is.
    t.v.ClearSelection();
    t.v.AddToSelection(a);
    t.v.SetObjFlags(a, rsvfSelectable | rsvfMovable | rsvfVisible);
    EXPECT_EQ(t.v.GripAt(t.SX(20), t.SY(15)), 1);
    t.Drag(t.P(20, 15), t.P(5, 5));
    EXPECT_EQ(Str(t.Rect(a)), "20,15,50,45");
    t.v.SetObjFlags(a, RSVDefaultFlags);
    // The bottom-right grip resizes; dragged past the other corner the rectangle is normalised.
    t.Drag(t.P(50, 45), t.P(60, 65));
    EXPECT_EQ(Str(t.Rect(a)), "20,15,60,65");
    t.Drag(t.P(60, 65), t.P(10, 5));
    EXPECT_EQ(Str(t.Rect(a)), "10,5,20,15");
    // Edge grips move one side only.
    t.Drag(t.P(20, 10), t.P(35, 30));
    EXPECT_EQ(Str(t.Rect(a)), "10,5,35,15");
}

// A handler may change the offsets; KeepAspectRatio keeps the rectangle's
// starting ratio; a selection that may not leave the picture stops at its edge.
TEST(VectMouse, OffsetsAspectAndEdges)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 10, 10, 50, 30, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.v.AddToSelection(a);
    t.v.OnObjectMoveResize = [](QObject*, int32_t, int32_t, int32_t& dx, int32_t& dy) {
        dx *= 2;
        dy = 0;
    };
    t.Drag(t.P(20, 20), t.P(25, 40), Qt::NoModifier, 1);
    EXPECT_EQ(Str(t.Rect(a)), "20,10,60,30");
    t.v.OnObjectMoveResize = nullptr;
    t.v.SetObjKeepAspectRatio(a, true);
    t.Drag(t.P(60, 30), t.P(100, 30), Qt::NoModifier, 3); // 40 x 20 -> width 80 keeps height 40
    EXPECT_EQ(Str(t.Rect(a)), "20,10,100,50");
    t.v.SetObjKeepAspectRatio(a, false);
    t.v.SetAllowMoveOutside(false);
    t.Drag(t.P(50, 30), t.P(190, 5));
    EXPECT_EQ(Str(t.Rect(a)), "119,0,199,40");
}

// Dragging on empty space selects the objects wholly inside the band.
TEST(VectMouse, RubberBand)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 10, 10, 30, 30, clBlack, RSRGBToColor(255, 0, 0), 0);
    const int32_t b = AddObject(t.v, okBox, 40, 10, 60, 30, clBlack, RSRGBToColor(255, 0, 0), 0);
    const int32_t c = AddObject(t.v, okBox, 50, 50, 120, 90, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.Press(t.P(5, 5));
    t.Move(t.P(40, 40));
    t.Move(t.P(70, 70));
    EXPECT_FALSE(t.v.PreviewRect().isEmpty());
    t.Release(t.P(70, 70));
    EXPECT_TRUE(t.v.IsObjectSelected(a));
    EXPECT_TRUE(t.v.IsObjectSelected(b));
    EXPECT_FALSE(t.v.IsObjectSelected(c));
    EXPECT_TRUE(t.v.PreviewRect().isEmpty());
}

// Three clicks and a double click make a polyline of four points; Esc
// ends a polyline too.
TEST(VectMouse, PolylineByClicks)
{
    TMouseView t;
    t.v.SetMouseInteractVt(RSVtBit(miPutPolyLine));
    t.Click(t.P(10, 10));
    t.Click(t.P(50, 10));
    t.Click(t.P(50, 50));
    EXPECT_EQ(t.v.ObjectUnderConstruction(), 0);
    t.DoubleClick(t.P(10, 50));
    ASSERT_EQ(t.v.ObjectCount(), 1);
    const int32_t h = t.v.ObjectAt(0);
    EXPECT_EQ(t.v.ObjKind(h), okPolyline);
    EXPECT_EQ(t.v.ObjPolyPointCount(h), 4);
    EXPECT_EQ(t.v.ObjectUnderConstruction(), -1);
    EXPECT_TRUE(t.v.IsObjectSelected(h));
    EXPECT_EQ(t.Events(), "changed; new 0");

    t.v.SetPolylineAutoClose(1);
    t.Click(t.P(100, 10));
    t.Click(t.P(150, 10));
    t.Click(t.P(150, 60));
    t.Click(t.P(102, 12));
    KeyClick(&t.v, Qt::Key_Escape);
    const int32_t h2 = t.v.ObjectAt(1);
    EXPECT_EQ(t.v.ObjPolyPointCount(h2), 3);
    EXPECT_TRUE(t.v.ObjPolyClosed(h2));
}

// Three clicks make an angle: first point, vertex, last point.
TEST(VectMouse, AngleByThreeClicks)
{
    TMouseView t;
    t.v.SetMouseInteractVt(RSVtBit(miPutAngle));
    t.Click(t.P(100, 70));
    t.Move(t.P(60, 60), Qt::NoModifier, Qt::NoButton);
    t.Click(t.P(50, 70));
    t.Click(t.P(100, 20));
    ASSERT_EQ(t.v.ObjectCount(), 1);
    const int32_t h = t.v.ObjectAt(0);
    const auto pts = t.v.ObjAnglePoints(h);
    EXPECT_EQ(pts[0], (TRSVIntPoint{100, 70}));
    EXPECT_EQ(pts[1], (TRSVIntPoint{50, 70}));
    EXPECT_EQ(pts[2], (TRSVIntPoint{100, 20}));
    EXPECT_EQ(t.v.AngleText(h), "45.00\xC2\xB0");
    EXPECT_EQ(t.Events(), "changed; new 0");
    // Its grips are its points.
    EXPECT_EQ(t.v.GripAt(t.SX(50), t.SY(70)), 11);
}

// Vertex editing: drag a vertex, Ctrl-click deletes one, a click on a
// segment inserts one.
TEST(VectMouse, EditPolylineVertices)
{
    TMouseView t;
    const int32_t h = t.v.CreateObject();
    t.v.SetObjKind(h, okPolyline);
    for (TRSVIntPoint p : {TRSVIntPoint{10, 10}, TRSVIntPoint{100, 10}, TRSVIntPoint{100, 100}})
        t.v.AddObjPolyPoint(h, p.X, p.Y);
    t.v.SetObjRect(h, 10, 10, 100, 100);
    t.v.AddToSelection(h);
    t.v.SetMouseInteractVt(RSVtBit(miEditPolyline));
    t.Drag(t.P(100, 100), t.P(90, 120));
    EXPECT_EQ(t.v.ObjPolyPoint(h, 2), (TRSVIntPoint{90, 120}));
    t.Click(t.P(55, 10));
    ASSERT_EQ(t.v.ObjPolyPointCount(h), 4);
    EXPECT_EQ(t.v.ObjPolyPoint(h, 1), (TRSVIntPoint{55, 10}));
    t.Click(t.P(55, 10), Qt::ControlModifier);
    EXPECT_EQ(t.v.ObjPolyPointCount(h), 3);
    EXPECT_EQ(t.v.ObjPolyPoint(h, 1), (TRSVIntPoint{100, 10}));
}

// The cursor follows the grip under the mouse.
TEST(VectMouse, CursorsPerGrip)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 20, 20, 80, 60, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.v.AddToSelection(a);
    struct TCase {
        int bx, by;
        int32_t cursor;
    };
    for (const TCase& c :
        {TCase{20, 20, RSCursorSizeNWSE}, TCase{80, 20, RSCursorSizeNESW}, TCase{20, 40, RSCursorSizeWE},
            TCase{50, 60, RSCursorSizeNS}, TCase{50, 40, RSCursorMove}, TCase{150, 120, t.v.CursorNumber()}}) {
        t.Move(t.P(c.bx, c.by), Qt::NoModifier, Qt::NoButton);
        EXPECT_EQ(t.v.ShownCursor(), c.cursor) << c.bx << "," << c.by;
    }
    // Over a polyline's vertex, its segment, and the vertex with Ctrl.
    const int32_t h = t.v.CreateObject();
    t.v.SetObjKind(h, okPolyline);
    t.v.AddObjPolyPoint(h, 100, 100);
    t.v.AddObjPolyPoint(h, 180, 100);
    t.v.SetObjRect(h, 100, 100, 180, 100);
    t.v.ClearSelection();
    t.v.AddToSelection(h);
    t.v.SetMouseInteractVt(RSVtBit(miEditPolyline));
    t.Move(t.P(100, 100), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(t.v.ShownCursor(), RSCursorMove);
    t.Move(t.P(140, 100), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(t.v.ShownCursor(), RSCursorAdd);
    t.Move(t.P(180, 100), Qt::ControlModifier, Qt::NoButton);
    EXPECT_EQ(t.v.ShownCursor(), RSCursorRemove);
}

// A selected box (handle 0) beside a memo (1), the selection tool on.
struct TBoxAndMemo : TMouseView {
    int32_t Box, Memo;
    TBoxAndMemo()
    {
        Box = AddObject(v, okBox, 20, 20, 80, 60, clBlack, RSRGBToColor(255, 0, 0), 0);
        Memo = AddObject(v, okMemo, 100, 20, 180, 60);
        v.SetMouseInteractVt(RSVtBit(miObjectSelect));
        v.AddToSelection(Box);
        Log.clear();
    }
};

// Arrow keys move the selection one pixel (ten with Shift); Esc and F2.
TEST(VectMouse, Keys)
{
    TBoxAndMemo t;
    const int32_t a = t.Box, m = t.Memo;
    KeyClick(&t.v, Qt::Key_Right);
    KeyClick(&t.v, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Str(t.Rect(a)), "21,30,81,70");
    EXPECT_EQ(t.Events(), "before; move 0 grip 3 1,0; changed; before; move 0 grip 3 0,10; changed");
    t.v.ClearSelection();
    t.v.AddToSelection(m);
    KeyClick(&t.v, Qt::Key_F2);
    EXPECT_EQ(t.v.EditedObject(), m);
}

// A double click on a memo opens it, deselecting the others.
TEST(VectMouse, DoubleClickEdits)
{
    TBoxAndMemo t;
    const int32_t a = t.Box, m = t.Memo;
    t.DoubleClick(t.P(140, 40));
    EXPECT_EQ(t.v.EditedObject(), m);
    EXPECT_FALSE(t.v.IsObjectSelected(a));
    EXPECT_TRUE(t.v.IsObjectSelected(m));
    EXPECT_EQ(t.Events(), "select 1; click 1; dblclick 1");
    // A click elsewhere ends the edit.
    t.Click(t.P(50, 100));
    EXPECT_EQ(t.v.EditedObject(), -1);
}

// A measured drag is the same length both ways; a horizontal one measures
// its pixels and gains nothing from the axis it did not move on.
TEST(VectMouse, DragLengthIsSymmetric)
{
    TMouseView t;
    t.v.SetMouseInteractVt(RSVtBit(miDragLen));
    std::vector<double> got;
    t.v.OnDragLenEnd = [&](QObject*, double len) { got.push_back(len); };
    t.Drag(t.P(100, 50), t.P(199, 50));
    EXPECT_EQ(t.v.MeasureHintText().substr(0, 6), "100.00");
    t.Drag(t.P(100, 50), t.P(1, 50));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0], 100);
    EXPECT_DOUBLE_EQ(got[1], 100);
    EXPECT_EQ(t.v.ObjectCount(), 0);
}

// The area tool measures the view's selection when it is chosen.
TEST(VectMouse, AreaHint)
{
    TMouseView t;
    t.v.SetOutlineRect(TRSRect{10, 10, 30, 20});
    t.v.SetMouseInteractVt(RSVtBit(miArea));
    EXPECT_EQ(t.v.MeasureHintText(), "200.00 pixels\xC2\xB2");
    EXPECT_FALSE(t.v.MeasureHintRect().isEmpty());
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    EXPECT_EQ(t.v.MeasureHintText(), "");
}

// The click that closes an open editor makes no new object with a put-tool.
TEST(VectMouse, ClickClosingTheEditorCreatesNothing)
{
    TMouseView t;
    t.v.SetMouseInteractVt(RSVtBit(miPutMemo));
    t.Drag(t.P(10, 10), t.P(110, 60));
    ASSERT_EQ(t.v.EditedObject(), 0);
    t.Click(t.P(150, 120));
    EXPECT_EQ(t.v.EditedObject(), -1);
    EXPECT_EQ(t.v.ObjectCount(), 1);
    // The next click puts a memo again.
    t.Click(t.P(150, 20));
    EXPECT_EQ(t.v.ObjectCount(), 2);
}

// While a box is dragged the others stay drawn, and when it is let go the
// objects are in their z-order again: the box dragged under another shows
// beneath it.
TEST(VectMouse, DragShowsEveryObject)
{
    TMouseView t;
    const TColor red = RSRGBToColor(255, 0, 0), blue = RSRGBToColor(0, 0, 255);
    const int32_t a = AddObject(t.v, okBox, 10, 10, 40, 40, red, red, 0);
    AddObject(t.v, okBox, 100, 10, 140, 50, blue, blue, 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.v.SetShowCenterGrip(false);
    t.Press(t.P(25, 25));
    for (int i = 1; i <= 4; ++i) {
        t.Move(t.P(25 + 20 * i, 25));
        EXPECT_TRUE(Same(t.AtBitmap(132, 47), Rgb(0, 0, 255))) << i;
        EXPECT_TRUE(Same(t.AtBitmap(25 + 20 * i, 25), Rgb(255, 0, 0))) << i;
    }
    EXPECT_TRUE(Same(t.AtBitmap(20, 30), Rgb(255, 255, 255)));
    t.Release(t.P(105, 25));
    EXPECT_EQ(t.v.ObjX1(a), 90);
    // Back in order: the blue box, higher up, covers the red one where they meet.
    EXPECT_TRUE(Same(t.AtBitmap(110, 30), Rgb(0, 0, 255)));
    EXPECT_TRUE(Same(t.AtBitmap(95, 30), Rgb(255, 0, 0)));
}

// The mouse over objects without a button: OnObjectOver names the object
// under it, or none.
TEST(VectMouse, ObjectOver)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 10, 10, 40, 40, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    std::vector<int32_t> over;
    t.v.OnObjectOver = [&](QObject*, int32_t h) { over.push_back(h); };
    t.Move(t.P(20, 20), Qt::NoModifier, Qt::NoButton);
    t.Move(t.P(150, 120), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(over, (std::vector<int32_t>{a, RSVAll}));
}

// Freehand polylines take a point per move up to their limit, and the
// release ends them; a polyline being built goes when its objects are cleared.
TEST(VectMouse, FreehandPolyline)
{
    TMouseView t;
    t.v.SetPolylineEndMode(2);
    t.v.SetMaxFreehandPoints(5);
    t.v.SetMouseInteractVt(RSVtBit(miPutPolyLine));
    t.Press(t.P(10, 10));
    for (int i = 1; i <= 10; ++i) t.Move(t.P(10 + 5 * i, 10 + 3 * i));
    t.Release(t.P(60, 40));
    ASSERT_EQ(t.v.ObjectCount(), 1);
    EXPECT_EQ(t.v.ObjPolyPointCount(t.v.ObjectAt(0)), 5);
    EXPECT_EQ(t.v.ObjectUnderConstruction(), -1);
    EXPECT_EQ(t.Events(), "changed; new 0");

    t.v.SetPolylineEndMode(0);
    t.Click(t.P(100, 100));
    t.Click(t.P(120, 100));
    EXPECT_GE(t.v.ObjectUnderConstruction(), 0);
    t.v.DiscardAllObjects();
    EXPECT_EQ(t.v.ObjectUnderConstruction(), -1);
    t.v.CreateObject();
    t.Click(t.P(150, 100));
    // The object that took handle 0 is left alone; the click begins a new polyline.
    EXPECT_EQ(t.v.ObjectCount(), 2);
    EXPECT_EQ(t.v.ObjKind(t.v.ObjectAt(0)), okNone);
    EXPECT_EQ(t.v.ObjPolyPointCount(t.v.ObjectAt(0)), 0);
    EXPECT_EQ(t.v.ObjectUnderConstruction(), t.v.ObjectAt(1));
}

// The length tool measures the view's selection polyline.
TEST(VectMouse, LineLengthHint)
{
    TMouseView t;
    t.v.SetOutlinePolygons({{{0, 0}, {30, 40}, {30, 100}}}, true);
    t.v.SetMouseInteractVt(RSVtBit(miLineLen));
    EXPECT_EQ(t.v.MeasureHintText(), "110.00 pixels");
}

// Every drag tool makes its kind on the dragged rectangle, announced and
// selected; the length tool makes nothing.
TEST(VectMouse, EveryPutTool)
{
    struct TCase {
        TRSMouseInteractVtItems tool;
        TRSVObjectKind kind;
        const char* rect;
    };
    // Lines keep their direction; the other kinds are normalised.
    const TCase cases[] = {
        {miPutLine, okLine, "60,50,20,10"},
        {miPutBox, okBox, "20,10,60,50"},
        {miPutEllipse, okEllipse, "20,10,60,50"},
        {miPutBitmap, okBitmap, "20,10,60,50"},
        {miPutText, okText, "20,10,60,50"},
        {miPutMemo, okMemo, "20,10,60,50"},
        {miPutRuler, okRuler, "60,50,20,10"},
        {miPutLineLabel, okLineLabel, "60,50,20,10"},
        {miPutExtendedObject, okExtended, "20,10,60,50"},
    };
    for (const TCase& c : cases) {
        TMouseView t;
        t.v.SetEditAfterCreate(false);
        t.v.SetMouseInteractVt(RSVtBit(c.tool));
        t.Drag(t.P(60, 50), t.P(20, 10));
        ASSERT_EQ(t.v.ObjectCount(), 1) << int(c.tool);
        const int32_t h = t.v.ObjectAt(0);
        EXPECT_EQ(t.v.ObjKind(h), c.kind) << int(c.tool);
        EXPECT_EQ(Str(t.Rect(h)), c.rect) << int(c.tool);
        EXPECT_TRUE(t.v.IsObjectSelected(h)) << int(c.tool);
        EXPECT_EQ(t.Events(), "before; new 0; changed") << int(c.tool);
        EXPECT_EQ(t.v.EditedObject(), -1);
    }
    TMouseView t;
    t.v.SetMouseInteractVt(RSVtBit(miDragLen));
    t.Drag(t.P(60, 50), t.P(20, 10));
    EXPECT_EQ(t.v.ObjectCount(), 0);
}

namespace {

// An extension object that writes down what it hears; it takes the keys it is given.
class TListener : public TRSVExtendedObject {
public:
    using TRSVExtendedObject::TRSVExtendedObject;
    std::vector<std::string>* Log = nullptr;
    int TakeKey = 0;
    void Say(const std::string& s)
    {
        if (Log) Log->push_back(s);
    }
    bool MouseDown(int32_t x, int32_t y, uint32_t, uint32_t) override
    {
        Say("down " + std::to_string(x) + "," + std::to_string(y));
        return false;
    }
    bool MouseUp(int32_t x, int32_t y, uint32_t, uint32_t) override
    {
        Say("up " + std::to_string(x) + "," + std::to_string(y));
        return false;
    }
    void MouseEnter() override { Say("enter"); }
    void MouseMove(int32_t x, int32_t y, uint32_t) override
    {
        Say("over " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseLeave() override { Say("leave"); }
    bool KeyDown(int32_t key, uint32_t) override
    {
        Say("key " + std::to_string(key));
        return key == TakeKey;
    }
};

} // namespace

// An extension object hears the mouse come over it, move, leave (also when
// the mouse leaves the view), its clicks in bitmap pixels, and the keys
// while it is selected; a key it takes does not move the selection.
TEST(VectMouse, ExtensionObjectsHearMouseAndKeys)
{
    TMouseView t(200, 150, 200);
    std::vector<std::string> heard;
    const int32_t a = AddObject(t.v, okExtended, 10, 10, 40, 40);
    const int32_t b = AddObject(t.v, okExtended, 60, 10, 90, 40);
    auto make = [&](int32_t h) {
        auto x = std::make_unique<TListener>(&t.v);
        x->Log = &heard;
        x->TakeKey = Qt::Key_Left;
        TListener* p = x.get();
        t.v.SetObjExtension(h, std::move(x));
        return p;
    };
    make(a);
    make(b);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.Move(t.P(20, 20), Qt::NoModifier, Qt::NoButton);
    t.Move(t.P(21, 20), Qt::NoModifier, Qt::NoButton);
    t.Move(t.P(70, 20), Qt::NoModifier, Qt::NoButton);
    t.Move(t.P(150, 120), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(heard,
        (std::vector<std::string>{"enter", "over 20,20", "over 21,20", "leave", "enter", "over 70,20", "leave"}));
    heard.clear();
    t.Move(t.P(30, 30), Qt::NoModifier, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&t.v, &leave);
    EXPECT_EQ(heard, (std::vector<std::string>{"enter", "over 30,30", "leave"}));
    heard.clear();
    t.Click(t.P(25, 15));
    EXPECT_EQ(heard, (std::vector<std::string>{"down 25,15", "up 25,15"}));
    ASSERT_TRUE(t.v.IsObjectSelected(a));
    heard.clear();
    KeyClick(&t.v, Qt::Key_Left);
    EXPECT_EQ(t.v.ObjX1(a), 10);
    KeyClick(&t.v, Qt::Key_Right);
    EXPECT_EQ(t.v.ObjX1(a), 11);
    EXPECT_EQ(heard,
        (std::vector<std::string>{"key " + std::to_string(Qt::Key_Left), "key " + std::to_string(Qt::Key_Right)}));
}

// Ctrl keeps the starting ratio of a resized object as Alt does (Alt is
// often taken by the window manager), and a dragged-out picture keeps its
// picture's ratio with it.
TEST(VectMouse, CtrlKeepsTheAspectRatio)
{
    TMouseView t;
    const int32_t a = AddObject(t.v, okBox, 10, 10, 50, 30, clBlack, RSRGBToColor(255, 0, 0), 0);
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.v.AddToSelection(a);
    t.Drag(t.P(50, 30), t.P(90, 32), Qt::ControlModifier, 3); // 40 x 20 -> width 80 keeps height 40
    EXPECT_EQ(Str(t.Rect(a)), "10,10,90,50");
    t.Drag(t.P(90, 50), t.P(110, 52), Qt::NoModifier, 3);
    EXPECT_EQ(Str(t.Rect(a)), "10,10,110,52");

    TMouseView p;
    TRSBitmap pic;
    pic.AllocateAndFill(40, 10, clBlack, 255);
    p.v.SetObjBitmap(RSVTemplate, &pic);
    p.v.SetMouseInteractVt(RSVtBit(miPutBitmap));
    p.Drag(p.P(10, 10), p.P(90, 60), Qt::ControlModifier);
    ASSERT_EQ(p.v.ObjectCount(), 1);
    EXPECT_EQ(Str(p.Rect(p.v.ObjectAt(0))), "10,10,90,30");
}

// The hovered extension object discarded, a new one that takes its handle
// hears the mouse come, not leave.
TEST(VectMouse, DiscardedHoverIsForgotten)
{
    TMouseView t;
    std::vector<std::string> heard;
    auto add = [&] {
        const int32_t h = AddObject(t.v, okExtended, 10, 10, 40, 40);
        auto x = std::make_unique<TListener>(&t.v);
        x->Log = &heard;
        t.v.SetObjExtension(h, std::move(x));
        return h;
    };
    const int32_t a = add();
    t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
    t.Move(t.P(20, 20), Qt::NoModifier, Qt::NoButton);
    t.v.DiscardObject(a);
    ASSERT_EQ(add(), a);
    heard.clear();
    t.Move(t.P(21, 20), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(heard, (std::vector<std::string>{"enter", "over 21,20"}));
}

// The options that shape the editing: selecting on the release, no rubber
// band, the move tolerance, points outside the picture, and polylines only
// the application ends.
TEST(VectMouse, EditingOptions)
{
    {
        TMouseView t;
        const int32_t a = AddObject(t.v, okBox, 10, 10, 40, 40, clBlack, RSRGBToColor(255, 0, 0), 0);
        t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
        t.v.SetSelectOnMouseDown(false);
        t.Press(t.P(20, 20));
        EXPECT_FALSE(t.v.IsObjectSelected(a));
        t.Release(t.P(20, 20));
        EXPECT_TRUE(t.v.IsObjectSelected(a));
        t.v.SetRubberBandSelect(false);
        t.v.ClearSelection();
        t.Drag(t.P(5, 5), t.P(60, 60));
        EXPECT_EQ(t.v.SelectedCount(), 0);
        EXPECT_EQ(Str(t.Rect(a)), "10,10,40,40");
    }
    // A line grabbed 3 pixels beside it: moved only when that is within the tolerance.
    for (double tolerance : {1.0, 5.0}) {
        TMouseView t;
        const int32_t l = AddObject(t.v, okLine, 20, 50, 120, 50);
        t.v.SetMouseInteractVt(RSVtBit(miObjectSelect));
        t.v.SetRubberBandSelect(false);
        t.v.SetMoveTolerance(tolerance);
        t.v.AddToSelection(l);
        t.Drag(t.P(70, 53), t.P(80, 63));
        EXPECT_EQ(Str(t.Rect(l)), tolerance > 3 ? "30,60,130,60" : "20,50,120,50") << tolerance;
    }
    for (bool outside : {false, true}) {
        TMouseView t;
        t.v.resize(320, 200);
        t.v.Update();
        t.v.SetAllowOutsidePoints(outside);
        t.v.SetPolylineEndMode(1);
        t.v.SetMouseInteractVt(RSVtBit(miPutPolyLine));
        t.Click(t.P(150, 20));
        t.DoubleClick(t.P(230, 20));
        KeyClick(&t.v, Qt::Key_Escape);
        const int32_t h = t.v.ObjectUnderConstruction();
        ASSERT_GE(h, 0) << "neither a double click nor Esc ends it";
        t.v.FinishPolyline();
        EXPECT_EQ(t.v.ObjectUnderConstruction(), -1);
        EXPECT_EQ(t.v.ObjPolyPoint(h, 1).X, outside ? 230 : 199) << outside;
    }
}
