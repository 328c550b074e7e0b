// Merging the view's layers: the merged layer paints as the layers did, its
// rectangle and position follow the rules, masks go with their layers, and
// the events and special cases.
#include "view/rastrumview.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TRGB Pattern(int x, int y)
{
    return TRGB{uint8_t(x * 5 + y), uint8_t(y * 3), uint8_t(200 - x)};
}

struct Fixture {
    Fixture()
    {
        v.SetBorderStyle(bsNone);
        v.SetBackground(RSRGBToColor(30, 60, 90));
        v.resize(300, 200);
        TRSBitmap* b = v.Bitmap();
        b->Allocate(100, 80, rs24RGB);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) b->SetPixels(x, y, Pattern(x, y));
        v.LayerAt(0).Invalidate();
        v.SetZoom(100);
        v.Update();
    }
    // An image layer of one colour at (x, y), with a ramp of alpha across when asked.
    TRSImageLayer& Add(const std::string& name, int w, int h, int x, int y, TColor c, bool ramp = false)
    {
        TRSBitmap pic;
        pic.AllocateAndFill(w, h, c, 255);
        if (ramp) {
            for (int r = 0; r < h; ++r)
                for (int k = 0; k < w; ++k) pic.AlphaChannel()->ScanLine(r)[k] = uint8_t(k * 255 / (w - 1));
            pic.AlphaChannel()->SetFull(false);
        } else {
            pic.RemoveAlphaChannel();
        }
        const int i = v.AddLayer(rslkImage, true, false, false, true, &pic, 0, 0, x, y);
        v.LayerAt(i).SetName(name);
        return static_cast<TRSImageLayer&>(v.LayerAt(i));
    }
    // A mask over the last layer: gray rising down its rows.
    void AddMask(int w, int h, int x, int y)
    {
        TRSBitmap m;
        m.Allocate(w, h, rs8g);
        for (int r = 0; r < h; ++r) std::memset(m.ScanLine(r), r * 255 / (h - 1), size_t(w));
        const int i = v.AddLayer(rslkImage, true, false, false, true, &m, 0, 0, x, y);
        v.LayerAt(i).SetIsMask(true);
        v.LayerAt(i).SetVisible(false);
    }
    TRSBitmap Painted()
    {
        v.Invalidate();
        v.ComposeNow();
        return TRSBitmap(v.BackBuffer());
    }
    TRastrumView v;
};

// The largest channel difference between two pictures of the same size.
int MaxDifference(TRSBitmap& a, TRSBitmap& b)
{
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TRGB p = a.Pixels(x, y), q = b.Pixels(x, y);
            worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    return worst;
}

} // namespace

// Transparency, opacity, alpha, blend operations, a mask and a vector layer:
// the view shows the merged layer as it showed the layers.
TEST(ViewMerge, MergedLayerPaintsAsTheLayersDid)
{
    Fixture f;
    TRSImageLayer& ramp = f.Add("ramp", 40, 30, 10, 10, RSRGBToColor(250, 20, 20), true);
    ramp.SetOpacity(0.6);
    ramp.SetTransparency(200);
    f.AddMask(30, 20, 15, 12);
    f.Add("multiply", 30, 30, 60, 40, RSRGBToColor(120, 250, 60)).SetOperation(4);
    f.Add("screen", 25, 25, 5, 50, RSRGBToColor(10, 10, 200), true).SetOperation(11);
    const int shape = f.v.AddLayer(rslkShape, true, false, false, true, nullptr, 30, 20, 55, 5);
    f.v.LayerAt(shape).SetFillColor(RSRGBToColor(0, 0, 0));
    f.v.LayerAt(shape).SetOpacity(0.5);
    TRSBitmap before = f.Painted();
    int finished = 0;
    std::vector<int> progress;
    f.v.OnFinishWork = [&](QObject*) { ++finished; };
    f.v.OnProgress = [&](QObject*, int p) { progress.push_back(p); };
    f.v.MergeAllLayers();
    ASSERT_EQ(f.v.LayerCount(), 1);
    EXPECT_EQ(f.v.LayerAt(0).Kind(), rslkImage);
    EXPECT_TRUE(f.v.LayerAt(0).Locked()) << "layer 0's flags stay";
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(progress, (std::vector<int>{20, 40, 60, 80}));
    TRSBitmap after = f.Painted();
    EXPECT_LE(MaxDifference(before, after), 2);
}

// One index does nothing; neither does merging all layers of a view of one.
TEST(ViewMerge, NothingToMerge)
{
    Fixture f;
    int finished = 0;
    f.v.OnFinishWork = [&](QObject*) { ++finished; };
    TRSBitmap* picture = f.v.Bitmap();
    f.v.MergeAllLayers();
    EXPECT_EQ(f.v.LayerCount(), 1);
    EXPECT_EQ(f.v.Bitmap(), picture);
    EXPECT_EQ(finished, 0);
    f.Add("one", 10, 10, 1, 1, clBlack);
    f.v.MergeLayers({1});
    EXPECT_EQ(f.v.LayerCount(), 2);
    f.v.MergeLayers({1, 7});
    EXPECT_EQ(f.v.LayerCount(), 2) << "an index that names no layer is left out";
}

// Above layer 0 the merged layer covers both rectangles from their smallest
// corner and takes the lower layer's flags; over layer 0 a cropped upper
// layer is cut to layer 0, an uncropped one widens it.
TEST(ViewMerge, RectangleAndFlagsOfTheMergedLayer)
{
    Fixture f;
    TRSImageLayer& low = f.Add("low", 40, 30, 10, 10, RSRGBToColor(255, 0, 0));
    low.SetLocked(true);
    low.SetSelectable(false);
    low.SetVisibleBox(false);
    f.Add("high", 20, 20, 5, 50, RSRGBToColor(0, 0, 255));
    f.v.MergeLayers({1, 2});
    ASSERT_EQ(f.v.LayerCount(), 2);
    TRSLayer& n = f.v.LayerAt(1);
    EXPECT_EQ((std::array{n.PosX(), n.PosY(), n.Width(), n.Height()}), (std::array{5.0, 10.0, 45.0, 60.0}));
    EXPECT_TRUE(n.Locked());
    EXPECT_FALSE(n.Selectable());
    EXPECT_FALSE(n.VisibleBox());
    TRSBitmap* p = static_cast<TRSImageLayer&>(n).Bitmap();
    EXPECT_EQ(p->ExistingAlphaChannel()->ScanLine(0)[0], 0) << "no layer there";
    EXPECT_EQ(p->ExistingAlphaChannel()->ScanLine(45)[30], 0);
    EXPECT_TRUE(p->Pixels(10, 5) == (TRGB{0, 0, 255})) << "the lower layer (blue, green, red bytes)";
    EXPECT_TRUE(p->Pixels(5, 45) == (TRGB{255, 0, 0})) << "the upper layer";

    for (const bool cropped : {true, false}) {
        Fixture g;
        g.Add("out", 30, 30, 90, -10, RSRGBToColor(0, 255, 0)).SetCropped(cropped);
        g.v.MergeLayers({0, 1});
        ASSERT_EQ(g.v.LayerCount(), 1);
        const TRSLayer& l0 = g.v.LayerAt(0);
        if (cropped)
            EXPECT_EQ((std::array{l0.PosX(), l0.PosY(), l0.Width(), l0.Height()}), (std::array{0.0, 0.0, 100.0, 80.0}));
        else
            EXPECT_EQ(
                (std::array{l0.PosX(), l0.PosY(), l0.Width(), l0.Height()}), (std::array{0.0, -10.0, 120.0, 90.0}));
    }
}

// A layer and its mask merge into the layer seen through the mask; a mask
// goes with its layer when the layer is merged into another.
TEST(ViewMerge, MasksGoWithTheirLayers)
{
    Fixture f;
    f.Add("masked", 20, 10, 0, 0, RSRGBToColor(250, 250, 0));
    f.AddMask(20, 10, 0, 0);
    f.v.MergeLayers({1, 2});
    ASSERT_EQ(f.v.LayerCount(), 2);
    TRSBitmap* p = static_cast<TRSImageLayer&>(f.v.LayerAt(1)).Bitmap();
    EXPECT_EQ(p->ExistingAlphaChannel()->ScanLine(0)[5], 0);
    EXPECT_EQ(p->ExistingAlphaChannel()->ScanLine(9)[5], 255);

    Fixture g;
    g.Add("masked", 20, 10, 0, 0, RSRGBToColor(250, 250, 0));
    g.AddMask(20, 10, 0, 0);
    g.Add("top", 5, 5, 50, 50, clBlack);
    g.v.MergeLayers({0, 1, 3});
    ASSERT_EQ(g.v.LayerCount(), 1);
    const TRGB shown = static_cast<TRSImageLayer&>(g.v.LayerAt(0)).Bitmap()->Pixels(3, 0);
    EXPECT_TRUE(shown == Pattern(3, 0)) << "the masked layer is hidden in its first row";
}

// The selected layers merge; with the background, layer 0 joins them.
TEST(ViewMerge, SelectedLayers)
{
    Fixture f;
    f.Add("a", 10, 10, 0, 0, clBlack);
    f.Add("b", 10, 10, 20, 0, clBlack);
    f.Add("c", 10, 10, 40, 0, clBlack);
    f.v.SelectLayer(1);
    f.v.SelectLayer(3, true);
    f.v.MergeSelectedLayers(false);
    ASSERT_EQ(f.v.LayerCount(), 3);
    EXPECT_EQ(f.v.LayerAt(1).Width(), 50);
    EXPECT_EQ(f.v.LayerAt(2).Name(), "b");
    f.v.SelectLayer(2);
    f.v.MergeSelectedLayers(true);
    EXPECT_EQ(f.v.LayerCount(), 2);
    EXPECT_EQ(f.v.LayerAt(1).Width(), 50);
}
