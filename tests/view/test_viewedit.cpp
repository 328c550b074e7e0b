// Editing through the view's keys and mouse: in-place text editing (F2, a
// double click, a new text layer with loAutoTextEditing), the properties,
// font and colour dialogs of the shortcuts driven as a user drives them,
// copy, cut and paste of pixels and of layers, Delete during a drawing, the
// ruler guides' grips and the arrow keys, the hover toolbar and the
// navigation buttons over a file of three frames.
#include "view/rastrumview.h"
#include "view/rslayerpropsdialog.h"
#include "view/rsnavbuttons.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFontDialog>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "processuntil.h"
#include "support/oracle.h"
#include "toolview.h"

namespace {

// Runs action; whenever a modal dialog is up meanwhile, act gets it when it
// is a D (act must close it), and any other dialog is closed. The number of
// D dialogs seen.
template <class D>
int OnModal(const std::function<void()>& action, const std::function<void(D&)>& act)
{
    int seen = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (D* d = dynamic_cast<D*>(w)) {
            ++seen;
            act(*d);
        } else if (auto* q = qobject_cast<QDialog*>(w)) {
            q->reject();
        }
    });
    timer.start();
    action();
    QApplication::processEvents();
    return seen;
}

void Type(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, key, m);
    QApplication::sendEvent(w, &e);
}

TRSTextLayer& Text(TToolView& t, int32_t i)
{
    return static_cast<TRSTextLayer&>(t.v.LayerAt(i));
}

} // namespace

// ---------------------------------------------------------------- text editing

TEST(TextEditing, F2OpensTheEditorCtrlEnterKeepsEscapeDrops)
{
    TToolView t;
    const int32_t i = t.v.AddNewLayer(rslkText, 120, 40, 20, 20);
    Text(t, i).SetText("one");
    t.v.ComposeNow();
    int edited = 0;
    t.v.OnLayerNotifyEx = [&](QObject*, int32_t, TRSLayerEvent e) { edited += e == rslEdited; };
    t.D.Key(Qt::Key_F2);
    ASSERT_TRUE(t.v.TextEditing());
    QPlainTextEdit* ed = t.v.TextEditor();
    EXPECT_EQ(t.v.TextEditingLayer(), i);
    EXPECT_EQ(ed->toPlainText(), "one");
    EXPECT_EQ(ed->geometry().topLeft(), QPoint(20, 20)); // over the layer
    ed->setPlainText("two\nlines");
    Type(ed, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(t.v.TextEditing());
    EXPECT_EQ(Text(t, i).Text(), "two\r\nlines");
    EXPECT_EQ(edited, 1);

    t.D.Key(Qt::Key_F2);
    t.v.TextEditor()->setPlainText("dropped");
    Type(t.v.TextEditor(), Qt::Key_Escape);
    EXPECT_FALSE(t.v.TextEditing());
    EXPECT_EQ(Text(t, i).Text(), "two\r\nlines");

    // a press on the view ends the editing and keeps the text
    t.D.Key(Qt::Key_F2);
    t.v.TextEditor()->setPlainText("kept");
    t.D.Press(300, 250);
    t.D.Release(300, 250);
    EXPECT_FALSE(t.v.TextEditing());
    EXPECT_EQ(Text(t, i).Text(), "kept");

    // a double click on a text layer edits it, unless the option says no
    t.D.DoubleClick(40, 30);
    EXPECT_TRUE(t.v.TextEditing());
    t.v.EndTextEditing(false);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loDisableTextEditOnDblClick));
    t.D.DoubleClick(40, 30);
    EXPECT_FALSE(t.v.TextEditing());
    // a read-only text is not edited
    Text(t, i).SetReadOnly(true);
    t.v.SetCurrentLayer(i);
    t.D.Key(Qt::Key_F2);
    EXPECT_FALSE(t.v.TextEditing());
}

// The layer that goes while it is edited takes its editor along; the text
// is not written into whatever layer has its index now.
TEST(TextEditing, RemovedLayerEndsItsEditor)
{
    TToolView t;
    const int32_t i = t.v.AddNewLayer(rslkText, 120, 40, 20, 20);
    const int32_t j = t.v.AddNewLayer(rslkText, 120, 40, 20, 80);
    Text(t, j).SetText("other");
    ASSERT_TRUE(t.v.StartTextEditing(i));
    t.v.TextEditor()->setPlainText("lost");
    t.v.RemoveLayer(i);
    t.v.EndTextEditing(true);
    EXPECT_EQ(Text(t, 1).Text(), "other");
}

// The automatic fit leaves the zoom alone while a text is typed, so the
// editor stays over its layer; it fits again once the editing ends.
TEST(TextEditing, AutoFitWaitsForTheEditor)
{
    TToolView t;
    const int32_t i = t.v.AddNewLayer(rslkText, 120, 40, 20, 20);
    t.v.SetAutoShrink(true);
    t.v.Update();
    EXPECT_EQ(t.v.Zoom(), 100); // the 200 x 150 picture fits the 400 x 300 view
    ASSERT_TRUE(t.v.StartTextEditing(i));
    t.v.resize(100, 75);
    t.v.Update();
    EXPECT_EQ(t.v.Zoom(), 100);
    EXPECT_EQ(t.v.TextEditor()->geometry().topLeft(), QPoint(20, 20));
    t.v.EndTextEditing(true);
    t.v.Update();
    EXPECT_LT(t.v.Zoom(), 100);
}

TEST(TextEditing, TheEditedLayerIsNotDrawnUnderItsEditor)
{
    TToolView t;
    t.v.ComposeNow();
    const QImage without = t.v.BackImage().copy();
    const int32_t i = t.v.AddNewLayer(rslkText, 120, 40, 20, 20);
    static_cast<TRSTextLayer&>(t.v.LayerAt(i)).SetText("WWWW");
    t.v.Update();
    t.v.ComposeNow();
    const QImage with = t.v.BackImage().copy();
    ASSERT_NE(with, without);
    ASSERT_TRUE(t.v.StartTextEditing(i));
    t.v.ComposeNow();
    EXPECT_EQ(t.v.BackImage(), without);
    t.v.EndTextEditing(true);
    t.v.ComposeNow();
    EXPECT_EQ(t.v.BackImage(), with);
}

TEST(TextEditing, NewTextLayerWithAutoTextEditing)
{
    TToolView t;
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loAutoTextEditing));
    t.v.SetMouseInteractLayers(LB(mlCreateTextLayers));
    t.D.Drag(20, 20, 120, 80);
    ASSERT_EQ(t.v.LayerCount(), 2);
    EXPECT_TRUE(ProcessUntil([&] { return t.v.TextEditing(); }, 2000));
    EXPECT_EQ(t.v.TextEditingLayer(), 1);
}

// ---------------------------------------------------------------- dialogs

TEST(LayerDialogs, PropertiesGoToTheSelectedLayers)
{
    TToolView t;
    const int32_t a = t.v.AddNewLayer(rslkShape, 20, 20, 10, 10);
    const int32_t b = t.v.AddNewLayer(rslkShape, 20, 20, 50, 10);
    t.v.SetCurrentLayer(a);
    t.v.SetCurrentLayer(b, false, true, false);
    ASSERT_TRUE(t.v.IsLayerSelected(a));
    int props = 0;
    t.v.OnLayerNotifyEx = [&](QObject*, int32_t, TRSLayerEvent e) { props += e == rslEditedProps; };
    auto set = [](const char* key, const char* value) {
        return [=](TRSLayerPropertiesDialog& d) {
            QTableWidget* tab = d.Table();
            for (int r = 0; r < tab->rowCount(); ++r)
                if (tab->item(r, 0)->text() == key) tab->item(r, 1)->setText(value);
            d.accept();
        };
    };
    EXPECT_EQ(OnModal<TRSLayerPropertiesDialog>(
                  [&] { t.D.Key(Qt::Key_Return, Qt::AltModifier); }, set("RSLP_Transparency", "100")),
        1);
    EXPECT_EQ(t.v.LayerAt(a).Transparency(), 100);
    EXPECT_EQ(t.v.LayerAt(b).Transparency(), 100);
    EXPECT_EQ(t.v.LayerAt(0).Transparency(), 255);
    EXPECT_EQ(props, 2);
    // Cancel changes nothing
    EXPECT_EQ(OnModal<TRSLayerPropertiesDialog>([&] { t.D.Key(Qt::Key_Return, Qt::AltModifier); },
                  [](TRSLayerPropertiesDialog& d) {
                      d.Table()->item(0, 1)->setText("5");
                      d.reject();
                  }),
        1);
    EXPECT_EQ(t.v.LayerAt(b).Width(), 20);
    // the background's properties are not offered while it is protected
    t.v.SetCurrentLayer(0);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loProtectBackground));
    EXPECT_EQ(OnModal<TRSLayerPropertiesDialog>(
                  [&] { t.D.Key(Qt::Key_Return, Qt::AltModifier); }, [](TRSLayerPropertiesDialog& d) { d.reject(); }),
        0);
    // with loPropsOnDblClick a double click opens them
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loPropsOnDblClick));
    t.v.ComposeNow(); // the layers' places on the window
    EXPECT_EQ(OnModal<TRSLayerPropertiesDialog>([&] { t.D.DoubleClick(15, 15); }, set("RSLP_Name", "picked")), 1);
    EXPECT_EQ(t.v.CurrentLayer(), a);
    EXPECT_EQ(t.v.LayerAt(a).Name(), "picked");
}

TEST(LayerDialogs, FontDialogAndFillColourDialog)
{
    TToolView t;
    const int32_t s = t.v.AddNewLayer(rslkShape, 20, 20, 10, 10);
    const int32_t x = t.v.AddNewLayer(rslkText, 80, 30, 60, 10);
    int edited = 0;
    t.v.OnLayerNotifyEx = [&](QObject*, int32_t, TRSLayerEvent e) { edited += e == rslEdited; };
    std::string family;
    EXPECT_EQ(OnModal<QFontDialog>([&] { t.D.Key(Qt::Key_D, Qt::ControlModifier); },
                  [&](QFontDialog& d) {
                      QFont f("DejaVu Serif", 20);
                      f.setBold(true);
                      d.setCurrentFont(f);
                      family = d.currentFont().family().toStdString();
                      d.accept();
                  }),
        1);
    const TRSFont* f = t.v.LayerAt(x).Font();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Name, family);
    EXPECT_EQ(f->Height, -27); // 20 points at 96 pixels per inch
    EXPECT_EQ(f->Style & fsBold, fsBold);
    EXPECT_EQ(edited, 1);

    t.v.SetCurrentLayer(s);
    EXPECT_EQ(OnModal<QColorDialog>([&] { t.D.Key(Qt::Key_G, Qt::ControlModifier); },
                  [](QColorDialog& d) {
                      d.setCurrentColor(QColor(10, 20, 30));
                      d.accept();
                  }),
        1);
    EXPECT_EQ(t.v.LayerAt(s).FillColor(), RSRGBToColor(10, 20, 30));
    // a shape has no font, an image no fill: no dialog
    auto none = [&](int key) {
        return OnModal<QDialog>([&] { t.D.Key(key, Qt::ControlModifier); }, [](QDialog& d) { d.reject(); });
    };
    EXPECT_EQ(none(Qt::Key_D), 0);
    t.v.SetCurrentLayer(0);
    EXPECT_EQ(none(Qt::Key_G), 0);
}

// ---------------------------------------------------------------- clipboard

TEST(Clipboard, SelectedPixelsCopyCutAndPaste)
{
    TToolView t;
    t.v.SetSelectionBase(rssbBitmap);
    t.v.SelectRect(10, 10, 40, 30);
    t.D.Key(Qt::Key_C, Qt::ControlModifier);
    TRSBitmap got;
    ASSERT_TRUE(RSPasteBitmapFromClipboard(got));
    ASSERT_EQ(got.Width(), 30);
    ASSERT_EQ(got.Height(), 20);
    EXPECT_EQ(got.Pixels(0, 0), PicColor(10, 10));
    EXPECT_EQ(got.Pixels(29, 19), PicColor(39, 29));

    t.D.Key(Qt::Key_X, Qt::ControlModifier);
    TRSBitmap* pic = t.v.Bitmap();
    EXPECT_EQ(pic->Pixels(20, 20), (TRGB{255, 255, 255})); // the background
    EXPECT_EQ(pic->Pixels(9, 20), PicColor(9, 20));
    t.D.Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(t.v.LayerCount(), 2);
    const TRSLayer& l = t.v.LayerAt(1);
    EXPECT_EQ(l.Kind(), rslkImage);
    EXPECT_EQ(l.PosX(), 10);
    EXPECT_EQ(l.PosY(), 10);
    EXPECT_EQ(static_cast<const TRSImageLayer&>(l).Bitmap()->Pixels(5, 5), PicColor(15, 15));

    // an ellipse: what lies outside it in its box is transparent
    t.v.SelectEllipse(100, 80, 20, 20);
    t.v.SetCurrentLayer(0);
    t.v.CopyToClipboard();
    ASSERT_TRUE(RSPasteBitmapFromClipboard(got));
    ASSERT_NE(got.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(got.ExistingAlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(got.ExistingAlphaChannel()->ScanLine(got.Height() / 2)[got.Width() / 2], 255);
}

// The selection seen over a turned layer picks the picture pixels shown
// under it: over the top half of a 40 x 20 layer turned by 90 degrees lies
// the right half of its picture.
TEST(Clipboard, SelectionOverATurnedLayer)
{
    TToolView t;
    TRSBitmap up;
    up.Allocate(40, 20, rs24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) up.SetPixels(x, y, PicColor(x, y));
    const int32_t i = t.v.InsertLayer(1, rslkImage, true, false, false, true, &up, 0, 0, 100, 60);
    t.v.LayerAt(i).SetRotate(90); // on the canvas 110 .. 130 x 50 .. 90
    t.v.Update();
    ASSERT_EQ(t.v.CurrentLayer(), i);
    t.v.SetSelectionBase(rssbBitmap);
    t.v.SelectRect(110, 50, 130, 70);
    t.v.CopyToClipboard();
    TRSBitmap got;
    ASSERT_TRUE(RSPasteBitmapFromClipboard(got));
    ASSERT_EQ(got.Width(), 20);
    ASSERT_EQ(got.Height(), 20);
    EXPECT_EQ(got.Pixels(0, 0), PicColor(20, 0));
    EXPECT_EQ(got.Pixels(19, 19), PicColor(39, 19));
}

TEST(Clipboard, LayersCopyCutAndPaste)
{
    TToolView t;
    const int32_t a = t.v.AddNewLayer(rslkShape, 20, 20, 10, 10);
    t.v.AddNewLayer(rslkShape, 30, 20, 60, 10);
    t.v.SetCurrentLayer(a);
    t.D.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(RSClipboardHasLayers());
    t.D.Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(t.v.LayerCount(), 4);
    EXPECT_EQ(t.v.LayerAt(3).Width(), 20);
    // cutting removes the selected layers; prevented, it only copies
    t.v.SetCurrentLayer(3);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loPreventLayerDelete));
    t.D.Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(t.v.LayerCount(), 4);
    t.v.SetLayerOptions(t.v.LayerOptions() & ~RSLayerOptionBit(loPreventLayerDelete));
    t.D.Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(t.v.LayerCount(), 3);
    t.D.Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(t.v.LayerCount(), 4);
}

TEST(Clipboard, PictureIntoAViewWithoutOne)
{
    TToolView a(60, 40);
    a.D.Key(Qt::Key_C, Qt::ControlModifier);
    TRastrumView b;
    b.SetBorderStyle(bsNone);
    ASSERT_TRUE(b.Bitmap()->IsEmpty());
    ASSERT_TRUE(b.PasteFromClipboard());
    EXPECT_EQ(b.LayerCount(), 1);
    ASSERT_EQ(b.Bitmap()->Width(), 60);
    EXPECT_EQ(b.Bitmap()->Pixels(7, 9), PicColor(7, 9));
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(b.PasteFromClipboard());
}

// ---------------------------------------------------------------- keys during a drawing

// Delete while a new layer is being drawn takes back the drawing only: it
// used to go on to the Delete shortcut and remove the selected layers too.
TEST(ViewKeys, DeleteDuringADrawingRemovesOnlyTheDrawing)
{
    TToolView t;
    const int32_t a = t.v.AddNewLayer(rslkShape, 20, 20, 150, 100);
    t.v.SetLayerOptions(t.v.LayerOptions() | RSLayerOptionBit(loPreventDeselection));
    t.v.SetCurrentLayer(a);
    t.v.SetMouseInteractLayers(LB(mlCreateShapeLayers));
    t.D.Press(20, 20);
    t.D.Move(60, 60);
    t.D.Move(80, 80);
    ASSERT_EQ(t.v.LayerCount(), 3);
    t.D.Key(Qt::Key_Delete);
    t.D.Release(80, 80);
    EXPECT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(t.v.CurrentLayer(), a);
    // with nothing being drawn, Delete removes the current layer
    t.D.Key(Qt::Key_Delete);
    EXPECT_EQ(t.v.LayerCount(), 1);
}

// ---------------------------------------------------------------- rulers

TEST(Rulers, GripsSelectGuidesThatArrowKeysMove)
{
    TToolView t(1000, 800, 400, 300);
    t.v.SetShowRulers(true);
    t.D.Drag(100, 5, 100, 120); // a horizontal guide at bitmap y 100
    ASSERT_EQ(t.v.HorzGuides().size(), 1u);
    EXPECT_EQ(t.v.SelectedGuideKind(), 0);
    // its grip on the left ruler: dragged along the ruler it moves the guide
    t.D.Drag(5, 121, 5, 151);
    EXPECT_EQ(t.v.SelectedGuideKind(), 1);
    EXPECT_EQ(t.v.HorzGuides()[0], 130);
    t.D.Key(Qt::Key_Down);
    EXPECT_EQ(t.v.HorzGuides()[0], 131);
    t.D.Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(t.v.HorzGuides()[0], 121);
    // the other axis scrolls the view as usual
    t.D.Key(Qt::Key_Right);
    EXPECT_EQ(t.v.HorzGuides()[0], 121);
    EXPECT_EQ(t.v.ScrollX(), 1);
    // a vertical guide, from the left ruler; its grip is on the top ruler
    t.v.SetScroll(0, 0);
    t.D.Drag(5, 100, 150, 100);
    ASSERT_EQ(t.v.VertGuides().size(), 1u);
    EXPECT_EQ(t.v.SelectedGuideKind(), 0);
    t.D.Press(150, 5);
    t.D.Release(150, 5);
    EXPECT_EQ(t.v.SelectedGuideKind(), 2);
    t.D.Key(Qt::Key_Right);
    EXPECT_EQ(t.v.VertGuides()[0], 131);
    // a press in the picture lets go of the grip; the arrows scroll again
    t.D.Press(200, 200);
    t.D.Release(200, 200);
    EXPECT_EQ(t.v.SelectedGuideKind(), 0);
    // dragged back onto the top ruler, the horizontal guide goes
    t.D.Drag(5, 141, 5, 8);
    EXPECT_TRUE(t.v.HorzGuides().empty());
    EXPECT_EQ(t.v.SelectedGuideKind(), 0);
}

// ---------------------------------------------------------------- hover toolbar

TEST(HoverToolbar, BesideTheSelectionOrTheCurrentLayer)
{
    TToolView t;
    auto* bar = new QWidget;
    bar->setFixedSize(60, 20);
    t.v.SetHoverToolbar(bar);
    EXPECT_EQ(bar->parentWidget(), &t.v);
    EXPECT_TRUE(bar->isHidden());
    t.v.SetMouseInteractGeneral(B(miSelect));
    t.D.Drag(100, 100, 150, 140);
    ASSERT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->geometry(), QRect(100, 76, 60, 20)); // above the selection
    t.D.Press(300, 200);
    t.D.Release(300, 200); // a click deselects
    EXPECT_TRUE(bar->isHidden());
    // a current layer at the top: the toolbar goes below it
    t.v.SetMouseInteractGeneral(0);
    t.v.AddNewLayer(rslkShape, 40, 30, 20, 10);
    t.v.PlaceHoverToolbar();
    ASSERT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->geometry(), QRect(20, 44, 60, 20));
    // it follows the layer when the view zooms
    t.v.SetZoom(200);
    EXPECT_TRUE(ProcessUntil([&] { return bar->geometry().top() == 84; }, 2000)) << bar->geometry().top();
}

// ---------------------------------------------------------------- navigation buttons

TEST(NavButtons, StepThroughTheFramesOfAFile)
{
    const std::string file = TestDir("viewedit-nav") + "/three.gif";
    const TRunResult r = RunPython(R"(
import sys
from PIL import Image
frames = [Image.new('RGB', (40, 30), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:])
)",
        {file});
    ASSERT_TRUE(r.Ok()) << "no Pillow";
    TToolView t;
    ASSERT_TRUE(t.v.IO().LoadFromFile(file));
    ASSERT_EQ(t.v.IO().Params().ImageCount(), 3);
    TRSButtonsInteraction& nav = t.v.ButtonsTool();
    EXPECT_FALSE(nav.ButtonsShown());
    nav.SetEnabled(true);
    ASSERT_TRUE(nav.ButtonsShown());
    EXPECT_FALSE(nav.ButtonEnabled(rsnbPrior));
    auto click = [&](TRSNavButton b) {
        const QPoint c = nav.ButtonRect(b).center();
        t.D.Press(c.x(), c.y());
        t.D.Release(c.x(), c.y());
    };
    click(rsnbNext);
    EXPECT_EQ(t.v.IO().Params().ImageIndex(), 1);
    EXPECT_EQ(t.v.Bitmap()->Pixels(5, 5).g, 255);
    click(rsnbLast);
    EXPECT_EQ(t.v.IO().Params().ImageIndex(), 2);
    EXPECT_FALSE(nav.ButtonEnabled(rsnbNext));
    click(rsnbNext); // nowhere to go
    EXPECT_EQ(t.v.IO().Params().ImageIndex(), 2);
    click(rsnbFirst);
    EXPECT_EQ(t.v.IO().Params().ImageIndex(), 0);
    EXPECT_EQ(t.v.Bitmap()->Pixels(5, 5).r, 255);
    // an application's handler takes the clicks over
    int asked = -1;
    nav.OnButtonClick = [&](TRSButtonsInteraction*, TRSNavButton b, bool& handled) {
        asked = b;
        handled = true;
    };
    click(rsnbNext);
    EXPECT_EQ(asked, rsnbNext);
    EXPECT_EQ(t.v.IO().Params().ImageIndex(), 0);
    // a press beside the buttons is the view's
    nav.SetEnabled(false);
    EXPECT_TRUE(nav.ButtonRect(rsnbNext).isEmpty());
}
