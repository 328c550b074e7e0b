// The layer list of the view: inserting, removing, clearing, arranging,
// selecting, the current layer and masks, and the events in their order.
#include "view/rastrumview.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// A view with a 600 x 500 black picture in layer 0 and a log of its events. The handlers are
// installed after the first Update, so the setup leaves no entries. Event and kind codes are
// logged as plain numbers, which is how the tests compare them.
struct Fixture {
    Fixture(int vw = 1000, int vh = 800)
    {
        v.SetBorderStyle(bsNone);
        v.SetBackground(clWhite);
        v.resize(vw, vh);
        v.Bitmap()->Allocate(600, 500, rs24RGB);
        v.Bitmap()->Fill(0);
        v.Update();
        v.OnLayerNotify = [this](QObject*, int i, TRSLayerEvent e) {
            log.push_back("notify " + std::to_string(i) + " " + std::to_string(e));
        };
        v.OnLayerNotifyEx = [this](QObject*, int i, TRSLayerEvent e) {
            log.push_back("ex " + std::to_string(i) + " " + std::to_string(e));
        };
        v.OnNewLayer = [this](QObject*, int i, TRSLayerKind k) {
            log.push_back("new " + std::to_string(i) + " " + std::to_string(k));
        };
        v.OnImageChangeEx = [this](QObject*, int s) { log.push_back("change " + std::to_string(s)); };
    }
    // Adds an image layer of w x h at (x, y) and names it.
    int Add(const std::string& name, int w = 100, int h = 100, int x = 0, int y = 0)
    {
        // Adding makes the new layer current, so after several calls the last one is current. A
        // test that needs another layer has to select it.
        const int i = v.AddLayer(rslkImage, true, false, false, true, nullptr, w, h, x, y);
        v.LayerAt(i).SetName(name);
        return i;
    }
    // Lists the names from bottom to top. A layer without a name appears as L0, which normally is
    // the first picture; the label stays with that layer when it moves to another index.
    std::string Names()
    {
        std::string s;
        for (int i = 0; i < v.LayerCount(); ++i)
            s += (i ? " " : "") + (v.LayerAt(i).Name().empty() ? "L0" : v.LayerAt(i).Name());
        return s;
    }
    TRastrumView v;
    std::vector<std::string> log;
};

} // namespace

TEST(ViewLayers, StartsWithALockedImageLayer)
{
    TRastrumView v;
    ASSERT_EQ(v.LayerCount(), 1);
    EXPECT_EQ(v.LayerAt(0).Kind(), rslkImage);
    EXPECT_TRUE(v.LayerAt(0).Locked());
    EXPECT_FALSE(v.LayerAt(0).VisibleBox());
    EXPECT_EQ(v.CurrentLayer(), 0);
    EXPECT_EQ(v.LayerResampleFilter(), rfLanczos3);
    try {
        v.LayerAt(5);
        // FAIL returns from the test without throwing, so a missing exception cannot be taken for
        // the expected one.
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Invalid layer index: 5");
    }
    try {
        // The cast makes a kind outside the valid ones. It is refused before the list changes, as
        // the layer count at the end confirms.
        v.InsertLayer(1, TRSLayerKind(9));
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Layer insertion error - Invalid Type: 9");
    }
    EXPECT_EQ(v.LayerCount(), 1);
}

TEST(ViewLayers, InsertPositionsRespectLayer0AndMasks)
{
    Fixture f;
    // a text layer never goes to index 0
    EXPECT_EQ(f.v.InsertLayer(0, rslkText), 1);
    EXPECT_EQ(f.v.LayerAt(0).Kind(), rslkImage);
    // inserting at a mask's index puts the layer below the masked layer
    f.v.LayerAt(1).SetName("T");
    const int b = f.Add("B");
    f.Add("M");
    f.v.LayerAt(3).SetIsMask(true);
    // The list is L0 T B M with M masking B. Index 3 would put the new layer between the two, so
    // it goes to 2, below B.
    EXPECT_EQ(f.v.InsertLayer(3, rslkShape), 2);
    // InsertLayer makes the new layer current unless told otherwise, so it can be named this way.
    f.v.CurrentLayerObject()->SetName("S");
    EXPECT_EQ(f.Names(), "L0 T S B M");
    (void)b;
    // a mask flag on layer 0 means nothing
    f.v.LayerAt(0).SetIsMask(true);
    // Layer 0 has nothing below it to mask, so an image layer really goes to index 0.
    EXPECT_EQ(f.v.InsertLayer(0, rslkImage), 0);
}

TEST(ViewLayers, InsertWithoutMakeCurrentKeepsTheCurrentLayer)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.v.SetCurrentLayer(2);
    TRSLayer* current = f.v.CurrentLayerObject();
    f.v.InsertLayer(1, rslkShape, false);
    // The object stays current, not the index: inserting below it moves its index from 2 to 3.
    EXPECT_EQ(f.v.CurrentLayerObject(), current);
    EXPECT_EQ(f.v.CurrentLayer(), 3);
    f.v.InsertLayer(1, rslkImage, true);
    EXPECT_EQ(f.v.CurrentLayer(), 1);
}

TEST(ViewLayers, AutomaticPlacementCascades)
{
    Fixture f(1000, 800);
    for (int k = 1; k <= 3; ++k) {
        // A position of -1, -1 asks for automatic placement. Each placed layer moves 40 pixels
        // further: 40, 80, 120.
        const int i = f.v.AddLayer(rslkImage, true, false, false, true, nullptr, 100, 100, -1, -1);
        EXPECT_EQ(f.v.LayerAt(i).PosX(), 40 * k);
        EXPECT_EQ(f.v.LayerAt(i).PosY(), 40 * k);
    }
    // too wide for the view: keeps its place and the cascade
    const int w = f.v.AddLayer(rslkImage, true, false, false, true, nullptr, 950, 100, -1, -1);
    // 950 pixels leave just 50 free in a view 1000 wide, less than the next offset of 160. The
    // layer stays at 0 and uses up no step, so the following one still gets 160.
    EXPECT_EQ(f.v.LayerAt(w).PosX(), 0);
    const int n = f.v.AddLayer(rslkImage, true, false, false, true, nullptr, 100, 100, -1, -1);
    EXPECT_EQ(f.v.LayerAt(n).PosX(), 160);
}

TEST(ViewLayers, NewImageLayersTakeTheBackgroundAndLayerDefaults)
{
    Fixture f;
    f.v.SetBackground(RSRGBToColor(1, 2, 3));
    // Defaults are given as name=value strings and are applied to new layers.
    f.v.LayerDefaults() = {"RSLP_Transparency=100", "RSLP_Name=defaulted"};
    const int i = f.v.AddLayer(rslkImage);
    auto& l = static_cast<TRSImageLayer&>(f.v.LayerAt(i));
    // No size was given, so the new layer takes the 600 x 500 of the picture already there.
    EXPECT_EQ(l.Bitmap()->Width(), 600);
    EXPECT_EQ(l.Bitmap()->Height(), 500);
    // TRGB lists its parts as blue, green, red, so the background colour 1, 2, 3 reads 3, 2, 1
    // here.
    EXPECT_TRUE((l.Bitmap()->Pixels(10, 10) == TRGB{3, 2, 1}));
    EXPECT_EQ(l.Bitmap()->ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(l.Transparency(), 100);
    EXPECT_EQ(l.Name(), "defaulted");
    // With false as the third argument the defaults are not applied, so the transparency is 255
    // and not 100.
    const int j = f.v.AddLayer(rslkImage, true, false);
    EXPECT_EQ(f.v.LayerAt(j).Transparency(), 255);
    // the working picture follows the current image layer, else layer 0's
    EXPECT_EQ(f.v.Bitmap(), static_cast<TRSImageLayer&>(f.v.LayerAt(j)).Bitmap());
    f.v.AddLayer(rslkShape);
    EXPECT_EQ(f.v.Bitmap(), static_cast<TRSImageLayer&>(f.v.LayerAt(0)).Bitmap());
    EXPECT_FALSE(f.v.CurrentIsImage());
}

TEST(ViewLayers, ConvenienceInsertionFiresNewLayerThenImageChange)
{
    Fixture f;
    // Index 5 lies beyond the end of a list with one layer, so the new layer is appended at 1.
    const int i = f.v.InsertShapeLayer(5, rssEllipse, 50, 40, 10, 10);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(static_cast<TRSShapeLayer&>(f.v.LayerAt(i)).Shape(), rssEllipse);
    EXPECT_EQ(f.log, (std::vector<std::string>{"new 1 1", "change 3"}));
    // The mask takes size and position from the layer below it, the ellipse 50 wide at x = 10. The
    // two grey values 255 and 0 come back as FillColor black and FillColor2 white.
    const int m = f.v.InsertMaskLayer(2, rssRectangle, gpgHorizontal, 255, 0, true);
    auto& ml = f.v.LayerAt(m);
    EXPECT_TRUE(ml.IsMask());
    EXPECT_FALSE(ml.Visible());
    EXPECT_TRUE(ml.MaskInverted());
    EXPECT_EQ(ml.FillColor(), RSRGBToColor(0, 0, 0));
    EXPECT_EQ(ml.FillColor2(), RSRGBToColor(255, 255, 255));
    EXPECT_EQ(ml.WidthInt(), 50);
    EXPECT_EQ(ml.PosXInt(), 10);
    const int t = f.v.InsertTextLayer(3, "Hello", 5, 6, "", 20, RSRGBToColor(9, 9, 9), "B");
    EXPECT_EQ(static_cast<TRSTextLayer&>(f.v.LayerAt(t)).Text(), "Hello");
    EXPECT_EQ(f.v.LayerAt(t).Font()->Size(), 20);
    EXPECT_EQ(f.v.LayerAt(t).Font()->Style, 1);
}

TEST(ViewLayers, RemovingLayersAndTheirMasks)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.Add("MB");
    f.v.LayerAt(3).SetIsMask(true);
    f.Add("C");
    f.log.clear();
    f.v.RemoveLayer(2, false, true, true, true); // B takes its mask along
    EXPECT_EQ(f.Names(), "L0 A C");
    // Two layers leave the list, but the events come once, before and after, with the index of the
    // layer named in the call. OnLayerNotify is not called for a removal.
    EXPECT_EQ(f.log, (std::vector<std::string>{"ex 2 24", "ex 2 25", "change 3"}));
    ASSERT_NE(f.v.CurrentLayerObject(), nullptr);
    // the code form does not notify
    f.log.clear();
    f.v.RemoveLayer(1);
    EXPECT_EQ(f.Names(), "L0 C");
    EXPECT_EQ(f.log, (std::vector<std::string>{"change 3"}));
    // without refresh the working picture still names a live layer
    f.v.SetCurrentLayer(1);
    f.v.RemoveLayer(1, false, false, true, false);
    // Without the refresh no new current layer is chosen, so the index is -1. Bitmap must then
    // fall back to layer 0 and not keep pointing into the layer just destroyed.
    EXPECT_EQ(f.v.CurrentLayer(), -1);
    EXPECT_EQ(f.v.Bitmap(), static_cast<TRSImageLayer&>(f.v.LayerAt(0)).Bitmap());
    // a lone layer 0 becomes a 1 x 1 white picture
    f.v.RemoveLayer(0);
    // The list does not become empty: removing the last layer replaces its content instead.
    ASSERT_EQ(f.v.LayerCount(), 1);
    EXPECT_EQ(f.v.Bitmap()->Width(), 1);
    EXPECT_EQ(f.v.Bitmap()->Height(), 1);
    EXPECT_TRUE((f.v.Bitmap()->Pixels(0, 0) == TRGB{255, 255, 255}));
    EXPECT_EQ(f.v.Bitmap()->PixelFormat(), rs24RGB);
}

TEST(ViewLayers, RemoveSelectedKeepsAProtectedBackground)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.v.SetLayerOptions(f.v.LayerOptions() | RSLayerOptionBit(loProtectBackground));
    f.v.SelectAllLayers(true);
    // Layer 0 is selected explicitly, so it is the option that keeps it here and not a missing
    // selection.
    f.v.LayerAt(0).SetSelected(true);
    f.v.RemoveLayer(RSLayerSelected, false, true, true, true);
    EXPECT_EQ(f.v.LayerCount(), 1);
    EXPECT_EQ(f.v.Bitmap()->Width(), 600);
    // removing layer 0 lets the image layer above take its place and locks
    f.Add("A");
    f.v.LayerAt(1).SetLocked(false);
    // The option is still set, but with false as the last argument this call removes layer 0 all
    // the same.
    f.v.RemoveLayer(0, false, true, true, false);
    EXPECT_EQ(f.Names(), "A");
    // The layer was unlocked just before, so the lock can only come from its new place at index 0.
    EXPECT_TRUE(f.v.LayerAt(0).Locked());
}

TEST(ViewLayers, ClearLayersResetsLayer0)
{
    Fixture f;
    f.Add("A");
    f.v.LayerAt(0).SetTransparency(10);
    f.log.clear();
    // The list shrinks to layer 0, which keeps its 600 x 500 size but turns white and gets its
    // default properties back.
    f.v.ClearLayers(true);
    EXPECT_EQ(f.v.LayerCount(), 1);
    EXPECT_EQ(f.v.CurrentLayer(), 0);
    EXPECT_EQ(f.v.LayerAt(0).Transparency(), 255);
    EXPECT_TRUE(f.v.LayerAt(0).Locked());
    EXPECT_EQ(f.v.Bitmap()->Width(), 600);
    EXPECT_TRUE((f.v.Bitmap()->Pixels(3, 3) == TRGB{255, 255, 255}));
    // Clearing reports a single change for the whole operation, not one for each layer.
    EXPECT_EQ(f.log, (std::vector<std::string>{"change 2"}));
    f.v.RemoveLayer(RSLayerAll, false, true, true, true);
    EXPECT_EQ(f.v.LayerCount(), 1);
}

TEST(ViewLayers, ArrangingMovesMasksAlongAndNeverSplitsAPair)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.Add("MB");
    f.v.LayerAt(3).SetIsMask(true);
    f.Add("X");
    // one down over B and its mask: X goes below the pair
    f.v.ArrangeLayer(4, RSArrangeDown);
    EXPECT_EQ(f.Names(), "L0 A X B MB");
    // one up brings it back above the pair, not between
    f.v.ArrangeLayer(2, RSArrangeUp);
    EXPECT_EQ(f.Names(), "L0 A B MB X");
    // a layer with a mask moves with it
    f.v.ArrangeLayer(2, RSArrangeTop);
    EXPECT_EQ(f.Names(), "L0 A X B MB");
    f.v.ArrangeLayer(3, RSArrangeBottom);
    EXPECT_EQ(f.Names(), "B MB L0 A X");
    EXPECT_TRUE(f.v.LayerAt(0).Locked()); // the background properties swapped
    EXPECT_FALSE(f.v.LayerAt(2).Locked());
    // an explicit target inside a pair lands beside it (below, moving down)
    f.v.ArrangeLayer(4, 1);
    EXPECT_EQ(f.Names(), "X B MB L0 A");
    // Index 1 belongs to B, whose mask is at 2. Moving up, X therefore passes the whole pair and
    // ends at 2.
    f.v.ArrangeLayer(0, 1);
    EXPECT_EQ(f.Names(), "B MB X L0 A");
    // a text layer at the bottom goes to index 1
    const int t = f.v.InsertLayer(5, rslkText);
    f.v.LayerAt(t).SetName("T");
    f.log.clear();
    // The lowest place for a text layer is index 1, but here the mask of B holds it. T goes above
    // the pair and ends at 2.
    f.v.ArrangeLayer(t, RSArrangeBottom);
    EXPECT_EQ(f.Names(), "B MB T X L0 A");
    EXPECT_EQ(f.v.CurrentLayerObject()->Name(), "T");
    // The event carries the index after the move, not the one the layer came from.
    EXPECT_EQ(f.log.front(), "notify 2 23");
    // moving layer 0 away would leave the text layer at index 0: refused
    f.v.ArrangeLayer(0, 3);
    // B would take its mask along, so T would become the lowest layer. The call leaves the order
    // as it was.
    EXPECT_EQ(f.Names(), "B MB T X L0 A");
}

TEST(ViewLayers, ArrangingTheSelectionMovesItAsABlock)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.Add("C");
    f.Add("D");
    f.v.SelectLayer(1);
    // The second argument adds to the selection instead of replacing it, so A and C are both
    // selected.
    f.v.SelectLayer(3, true);
    ASSERT_EQ(f.v.SelectedLayerCount(), 2);
    f.v.ArrangeLayer(RSLayerSelected, RSArrangeTop);
    // A and C keep their order within the block, and so do the layers they pass.
    EXPECT_EQ(f.Names(), "L0 B D A C");
    f.v.ArrangeLayer(RSLayerSelected, RSArrangeBottom);
    // The selection belongs to the layers and not to their indexes, so the same two layers move
    // again.
    EXPECT_EQ(f.Names(), "A C L0 B D");
}

TEST(ViewLayers, CurrentLayerWalksDownToSelectable)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.v.LayerAt(2).SetSelectable(false);
    f.v.SetCurrentLayer(0);
    int changes = 0;
    f.v.OnLayerSelectionChange = [&](void*) { ++changes; };
    // The result tells whether the current layer changed. Layer 2 cannot be selected, so the
    // search goes down to 1, which still is a change from 0.
    EXPECT_TRUE(f.v.SetCurrentLayer(2));
    EXPECT_EQ(f.v.CurrentLayer(), 1);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(f.v.IsLayerSelected(1));
    EXPECT_FALSE(f.v.IsLayerSelected(2));
    // Layer 1 already is current, so nothing changes. The next call names an index that does not
    // exist and returns false as well.
    EXPECT_FALSE(f.v.SetCurrentLayer(1));
    EXPECT_FALSE(f.v.SetCurrentLayer(7));
}

TEST(ViewLayers, SelectingGroupsMasksAndNeighbours)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.Add("MB");
    f.v.LayerAt(3).SetIsMask(true);
    f.Add("C");
    f.v.LayerAt(1).SetGroupIndex(7);
    f.v.LayerAt(4).SetGroupIndex(7);
    f.v.SetLayerOptions(f.v.LayerOptions() | RSLayerOptionBit(loAutoSelectMask));
    f.v.DeselectAllLayers();
    f.log.clear();
    f.v.SelectLayer(1);
    EXPECT_TRUE(f.v.LayerAt(4).Selected()); // the group follows
    EXPECT_EQ(f.v.SelectedLayerCount(), 2);
    f.v.SelectLayer(2, true);
    EXPECT_TRUE(f.v.LayerAt(3).Selected()); // the mask follows its layer
    // A and C come from the group, B was added by the call, and its mask followed: four in all.
    EXPECT_EQ(f.v.SelectedLayerCount(), 4);
    f.v.SelectLayer(2, true); // toggling off
    EXPECT_FALSE(f.v.LayerAt(2).Selected());
    EXPECT_FALSE(f.v.LayerAt(3).Selected());
    // next and previous wrap over visible, selectable layers
    f.v.SetCurrentLayer(4);
    // The current layer is the last one, so the next one is layer 0, and the step back from 0
    // leads to the last again.
    f.v.SelectLayer(RSSelectNext);
    EXPECT_EQ(f.v.CurrentLayer(), 0);
    f.v.SelectLayer(RSSelectPrevious);
    EXPECT_EQ(f.v.CurrentLayer(), 4);
    // without multi-selection the current layer is the selection
    f.v.SetLayerOptions(0);
    EXPECT_EQ(f.v.SelectedLayerCount(), 1);
    EXPECT_EQ(f.v.SelectedLayerCount(true), 1);
    f.v.SetCurrentLayer(0);
    // Layer 0 as the current layer does not count as a selection.
    EXPECT_EQ(f.v.SelectedLayerCount(), 0);
}

TEST(ViewLayers, SelectionChangeNamesTheLayerWhenSetOnTheLayer)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    f.v.DeselectAllLayers();
    std::vector<void*> senders;
    f.v.OnLayerSelectionChange = [&](void* sender) { senders.push_back(sender); };
    // set on the layer itself: once, with the layer as sender
    f.v.LayerAt(1).SetSelected(true);
    EXPECT_EQ(senders, std::vector<void*>{&f.v.LayerAt(1)});
    f.v.LayerAt(1).SetSelected(true); // no change, no event
    EXPECT_EQ(senders.size(), 1u);
    f.v.LayerAt(1).SetSelected(false);
    EXPECT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders.back(), &f.v.LayerAt(1));
    // the view's own operations report with the view as sender only
    senders.clear();
    f.v.SelectLayer(2);
    ASSERT_FALSE(senders.empty());
    // All events of the operation must name the view, since a layer changed on the way could
    // otherwise report itself too.
    for (void* s : senders) EXPECT_EQ(s, static_cast<void*>(&f.v));
    senders.clear();
    f.v.DeselectAllLayers();
    for (void* s : senders) EXPECT_EQ(s, static_cast<void*>(&f.v));
    // after a removal and an insertion the flags still tell apart
    f.v.RemoveLayer(2, false);
    f.Add("C");
    senders.clear();
    // The flag is inverted, whatever it is after the removal and the insertion, so the call is a
    // real change and must raise exactly one event.
    f.v.LayerAt(2).SetSelected(!f.v.LayerAt(2).Selected());
    EXPECT_EQ(senders, std::vector<void*>{&f.v.LayerAt(2)});
}

TEST(ViewLayers, SelectLayersInRectNeedsTwentyPixels)
{
    Fixture f;
    // With centring off and a zoom of 100 % the picture starts at the window's corner, so layer
    // positions and window coordinates are the same numbers.
    f.v.SetCenter(false);
    f.Add("A", 100, 100, 200, 200);
    f.Add("B", 100, 100, 400, 400);
    f.v.ComposeNow(); // layers learn where they were drawn
    // Layer 0 lies under the rectangle as well. It is made unselectable so that it does not take
    // part in the count.
    f.v.LayerAt(0).SetSelectable(false);
    f.v.SetCurrentLayer(0);
    f.v.DeselectAllLayers();
    f.v.SelectLayersInRect(TRSRect{210, 210, 229, 229});
    EXPECT_EQ(f.v.SelectedLayerCount(), 0);
    // The first rectangle measures 19 x 19 and selects nothing; this one is 19 x 20, so reaching
    // 20 on one side is enough.
    f.v.SelectLayersInRect(TRSRect{210, 210, 229, 230});
    EXPECT_TRUE(f.v.LayerAt(1).Selected());
    EXPECT_FALSE(f.v.LayerAt(2).Selected());
    EXPECT_EQ(f.v.CurrentLayer(), 1);
}

TEST(ViewLayers, NotifyFiltersAndDispatches)
{
    Fixture f;
    f.Add("A");
    f.log.clear();
    // Index -1 is dropped altogether, while -2 below still reaches the extended event.
    f.v.NotifyLayer(-1, rslLeftClicked);
    EXPECT_TRUE(f.log.empty());
    f.v.NotifyLayer(-2, rslBeforeRemove);
    EXPECT_EQ(f.log, (std::vector<std::string>{"ex -2 24"}));
    f.log.clear();
    f.v.NotifyLayer(1, rslMoved);
    // A finished move raises both layer events and then the image change, in this order. The start
    // of a move, below, raises just the extended one.
    EXPECT_EQ(f.log, (std::vector<std::string>{"notify 1 1", "ex 1 1", "change 3"}));
    f.log.clear();
    f.v.NotifyLayer(1, rslBeginMoving);
    EXPECT_EQ(f.log, (std::vector<std::string>{"ex 1 9"}));
    f.log.clear();
    f.v.NotifyLayer(9, rslSelected); // no such layer: only the extended event
    EXPECT_EQ(f.log, (std::vector<std::string>{"ex 9 0"}));
}

TEST(ViewLayers, PropertiesAndAssignment)
{
    Fixture f;
    f.Add("A");
    f.Add("B");
    // RSLayerAll reaches layer 0 too, not only the layers above it.
    f.v.SetLayerProperties(RSLayerAll, "RSLP_Transparency", "77");
    for (int i = 0; i < f.v.LayerCount(); ++i) EXPECT_EQ(f.v.LayerAt(i).Transparency(), 77);
    f.v.SetLayerProperties(1, std::vector<std::string>{"RSLP_Transparency=5"});
    EXPECT_EQ(f.v.LayerAt(1).Transparency(), 5);
    EXPECT_EQ(f.v.LayerAt(2).Transparency(), 77);

    TRastrumView other;
    // The layers, their names, the picture and the background colour arrive in the other view.
    other.AssignFrom(f.v);
    ASSERT_EQ(other.LayerCount(), 3);
    EXPECT_EQ(other.LayerAt(2).Name(), "B");
    EXPECT_EQ(other.Bitmap()->Width(), 600);
    EXPECT_EQ(other.Background(), f.v.Background());

    TRSBitmap pic;
    pic.AllocateAndFill(30, 20, RSRGBToColor(1, 2, 3), 255);
    // The picture goes into the current layer, so layer 0 is made current first.
    other.SetCurrentLayer(0);
    other.AssignFrom(pic);
    EXPECT_EQ(other.Bitmap()->Width(), 30);
    other.AssignFrom(nullptr);
    // Assigning null leaves a valid bitmap whose first pixel has the view's background colour. The
    // colour is resolved to RGB before it is compared.
    EXPECT_TRUE((other.Bitmap()->Pixels(0, 0) == RSColorToTRGB(RSColorToRGB(other.Background()))));
}
