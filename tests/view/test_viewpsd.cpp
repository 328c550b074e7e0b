// Layered PSD files through the view's I/O object: loading them as layers
// (in place of the view's layers or on top, in the foreground and the
// background), and saving the view's layers so that psd-tools sees them.
#include "view/rastrumview.h"

#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "codecs/rsfilelayers.h"
#include "core/base/rsbytes.h"
#include "core/render/rsbitmapresample.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "processuntil.h"
#include "support/oracle.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

const std::string& Dir()
{
    static const std::string d = TestDir("viewpsd");
    return d;
}

TRSBitmap Solid(int w, int h, TColor c, int alpha = 255)
{
    TRSBitmap b;
    b.AllocateAndFill(w, h, c, alpha);
    if (alpha == 255) b.RemoveAlphaChannel();
    return b;
}

// The file of a merged picture and its layers.
std::string Write(const std::string& name, TRSBitmap& merged, TRSFileLayers& layers)
{
    TIOParams p;
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.Layers = &layers;
    PSDWrite(ms, merged, p, request);
    const std::string path = Dir() + "/" + name;
    WriteFileBytes(path, ms.Data());
    return path;
}

// A document of 60 x 40: with cover a full background layer first, then a
// half-opaque multiplied layer with a mask, and a hidden one.
std::string Document(const std::string& name, bool cover)
{
    TRSFileLayers layers;
    if (cover) {
        layers.emplace_back();
        layers.back().Bitmap = Solid(60, 40, RSRGBToColor(0, 0, 200));
        layers.back().Name = "Back";
    }
    layers.emplace_back();
    layers.back().Bitmap = Solid(20, 10, RSRGBToColor(200, 100, 0), 128);
    layers.back().PosX = 5;
    layers.back().PosY = 6;
    layers.back().Opacity = 0.5;
    layers.back().Operation = 4;
    layers.back().Name = "Half";
    layers.emplace_back();
    layers.back().Bitmap.AllocateAndFill(8, 4, clWhite, 255);
    layers.back().Bitmap.ConvertTo(rs8g);
    layers.back().PosX = 6;
    layers.back().PosY = 7;
    layers.back().IsMask = true;
    layers.emplace_back();
    layers.back().Bitmap = Solid(10, 10, clBlack);
    layers.back().PosX = 40;
    layers.back().PosY = 25;
    layers.back().Visible = false;
    layers.back().Name = "Hidden";
    TRSBitmap merged = Solid(60, 40, RSRGBToColor(9, 9, 9));
    return Write(name, merged, layers);
}

struct Fixture {
    Fixture()
    {
        v.SetBorderStyle(bsNone);
        v.resize(200, 150);
        v.Bitmap()->AllocateAndFill(30, 20, clWhite, 255);
        v.Update();
    }
    std::string Names()
    {
        std::string s;
        for (int i = 0; i < v.LayerCount(); ++i) s += (i ? "|" : "") + v.LayerAt(i).Name();
        return s;
    }
    TRastrumView v;
};

} // namespace

// With PSD_LoadLayers the file's layers take the place of the view's: a first
// layer covering the document is layer 0, masks stay masks, and the names,
// places, opacities, operations and visibility come along.
TEST(ViewPSD, LoadsLayersInPlaceOfTheViewsLayers)
{
    Fixture f;
    f.v.AddLayer(rslkShape);
    f.v.IO().Params().PSD_LoadLayers = true;
    ASSERT_TRUE(f.v.IO().LoadFromFile(Document("cover.psd", true), true));
    ASSERT_EQ(f.v.LayerCount(), 4);
    EXPECT_EQ(f.Names(), "Back|Half|Half|Hidden");
    EXPECT_EQ(f.v.CurrentLayer(), 0);
    const TRSLayer& half = f.v.LayerAt(1);
    EXPECT_EQ((std::array{half.PosX(), half.PosY(), half.Width(), half.Height()}), (std::array{5.0, 6.0, 20.0, 10.0}));
    EXPECT_NEAR(half.Opacity(), 127 / 255.0, 1e-9);
    EXPECT_EQ(half.Operation(), 4);
    EXPECT_TRUE(half.Cropped());
    EXPECT_TRUE(f.v.LayerAt(2).IsMask());
    EXPECT_FALSE(f.v.LayerAt(2).Visible());
    EXPECT_FALSE(f.v.LayerAt(3).Visible());
    EXPECT_EQ(f.v.Bitmap()->Width(), 60);
    EXPECT_TRUE(f.v.Bitmap()->Pixels(0, 0) == (TRGB{200, 0, 0}));

    // A first layer that does not cover the document leaves layer 0 an empty canvas.
    Fixture g;
    g.v.IO().Params().PSD_LoadLayers = true;
    ASSERT_TRUE(g.v.IO().LoadFromFile(Document("nocover.psd", false), true));
    ASSERT_EQ(g.v.LayerCount(), 4);
    EXPECT_EQ(g.Names(), "|Half|Half|Hidden");
    TRSBitmap* canvas = static_cast<TRSImageLayer&>(g.v.LayerAt(0)).Bitmap();
    EXPECT_EQ(canvas->Width(), 60);
    EXPECT_EQ(canvas->ExistingAlphaChannel()->ScanLine(20)[30], 0);
}

// Without PSD_ReplaceLayers the layers go on top of the merged picture; a
// background load hands them over as well; without PSD_LoadLayers only the
// merged picture is loaded.
TEST(ViewPSD, AddsLayersOnTopAndLoadsInTheBackground)
{
    const std::string path = Document("ontop.psd", true);
    Fixture f;
    f.v.IO().Params().PSD_LoadLayers = true;
    f.v.IO().Params().PSD_ReplaceLayers = false;
    f.v.AddLayer(rslkShape);
    f.v.LayerAt(1).SetName("shape");
    f.v.SetCurrentLayer(0);
    ASSERT_TRUE(f.v.IO().LoadFromFile(path, true));
    EXPECT_EQ(f.Names(), "|shape|Back|Half|Half|Hidden");
    EXPECT_TRUE(f.v.Bitmap()->Pixels(0, 0) == (TRGB{9, 9, 9})) << "layer 0 holds the merged picture";

    Fixture g;
    g.v.SetAsyncLoading(true);
    g.v.IO().Params().PSD_LoadLayers = true;
    ASSERT_TRUE(g.v.IO().LoadFromFile(path, true));
    ASSERT_TRUE(ProcessUntil([&] { return g.v.IO().IOState() == 0 && g.v.LayerCount() == 4; }));
    EXPECT_EQ(g.Names(), "Back|Half|Half|Hidden");

    Fixture h;
    ASSERT_TRUE(h.v.IO().LoadFromFile(path, true));
    EXPECT_EQ(h.v.LayerCount(), 1);
    EXPECT_TRUE(h.v.Bitmap()->Pixels(0, 0) == (TRGB{9, 9, 9}));
}

// Saving a view of several layers writes them as the file's layers with
// their merge as the picture, leaves the view's layers as they were, and a
// ".psb" name makes a large document.
TEST(ViewPSD, SavesTheViewsLayers)
{
    Fixture f;
    TRSBitmap* b0 = f.v.Bitmap();
    b0->AllocateAndFill(50, 30, RSRGBToColor(128, 128, 128), 255);
    ASSERT_TRUE(b0->ConvertTo(rs8g));
    f.v.LayerAt(0).SetName("gray back");
    TRSBitmap red = Solid(20, 10, RSRGBToColor(255, 0, 0));
    const int r = f.v.AddLayer(rslkImage, true, false, false, true, &red, 40, 10, 4, 5);
    f.v.LayerAt(r).SetName("red stretched");
    f.v.LayerAt(r).SetTransparency(128);
    const int s = f.v.AddLayer(rslkShape, true, false, false, true, nullptr, 12, 8, 30, 18);
    f.v.LayerAt(s).SetName("shape");
    f.v.LayerAt(s).SetVisible(false);
    for (const char* name : {"view.psd", "view.psb"}) {
        SCOPED_TRACE(name);
        const std::string path = Dir() + "/" + name;
        f.v.IO().SaveToFile(path);
        ASSERT_FALSE(f.v.IO().Aborting());
        const TRunResult t = RunPython(
            "import sys\nfrom psd_tools import PSDImage\np = PSDImage.open(sys.argv[1])\n"
            "print(p.version, p.width, p.height, int(p.color_mode))\n"
            "for l in p: print(l.name, *l.bbox, l.opacity, int(l.visible), round(l.numpy()[2, 2, -1] * 255))\n"
            "print(*(round(c * 255) for c in p.numpy()[7, 10]))",
            {path});
        ASSERT_TRUE(t.Ok()) << t.Out;
        std::istringstream out(t.Out);
        std::string line;
        std::getline(out, line);
        EXPECT_EQ(line, std::string(name == std::string("view.psb") ? "2" : "1") + " 50 30 1");
        std::getline(out, line);
        EXPECT_EQ(line, "gray back 0 0 50 30 255 1 255");
        std::getline(out, line);
        EXPECT_EQ(line, "red stretched 4 5 44 15 255 1 128");
        std::getline(out, line);
        EXPECT_EQ(line.substr(0, 18), "shape 30 18 42 26 ");
        EXPECT_EQ(line.substr(line.size() - 6, 3), " 0 ") << line;
        std::getline(out, line);
        // Half red over gray, as the view shows it, in layer 0's gray.
        TRSBitmap expect = Solid(1, 1, RSRGBToColor(192, 64, 64));
        ASSERT_TRUE(expect.ConvertTo(rs8g));
        EXPECT_NEAR(std::stoi(line), expect.ScanLine(0)[0], 2);
    }
    EXPECT_EQ(f.v.Bitmap()->PixelFormat(), rs8g);
    TRSBitmap* kept = static_cast<TRSImageLayer&>(f.v.LayerAt(r)).Bitmap();
    EXPECT_EQ(kept->PixelFormat(), rs24RGB);
    EXPECT_EQ(kept->Width(), 20);
    EXPECT_FALSE(kept->ExistingAlphaChannel());
}

// A stretched image layer is written at its shown size, resampled with its
// own filter when it has one and otherwise with the view's.
TEST(ViewPSD, SavedLayersResampleWithTheirOwnFilter)
{
    TRSBitmap stripes;
    stripes.Allocate(4, 2, rs24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) stripes.SetPixels(x, y, x % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own filter" : "view's filter");
        Fixture f;
        f.v.SetLayerResampleFilter(rfLanczos3);
        const int i = f.v.AddLayer(rslkImage, true, false, false, true, &stripes, 13, 3, 2, 2);
        auto& layer = static_cast<TRSImageLayer&>(f.v.LayerAt(i));
        layer.SetImageResampleFilter(rfNone);
        layer.SetImageUseResampleFilter(own);
        const std::string path = Dir() + "/stretched.psd";
        f.v.IO().SaveToFile(path);
        ASSERT_FALSE(f.v.IO().Aborting());
        TRSBitmap expect(stripes);
        ASSERT_TRUE(RSResample(expect, 13, 3, own ? rfNone : rfLanczos3));
        Fixture g;
        g.v.IO().Params().PSD_LoadLayers = true;
        ASSERT_TRUE(g.v.IO().LoadFromFile(path, true));
        ASSERT_EQ(g.v.LayerCount(), 2);
        TRSBitmap* got = static_cast<TRSImageLayer&>(g.v.LayerAt(1)).Bitmap();
        ASSERT_EQ(got->Width(), 13);
        ASSERT_EQ(got->Height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_TRUE(got->Pixels(x, y) == expect.Pixels(x, y)) << x << "," << y;
    }
}

// A mask that shows its layer beyond its rectangle (as Photoshop stores a
// mask painted in one place) is widened over the layer in the view, so the
// layer still shows there; inside, its values stay.
TEST(ViewPSD, MaskShowingBeyondItsRectangleCoversItsLayer)
{
    TRSFileLayers layers(2);
    layers[0].Bitmap = Solid(20, 10, RSRGBToColor(200, 0, 0));
    layers[0].PosX = 5;
    layers[0].PosY = 6;
    layers[0].Name = "Red";
    layers[1].Bitmap.Allocate(4, 2, rs8g);
    layers[1].Bitmap.Fill(0);
    layers[1].PosX = 8;
    layers[1].PosY = 7;
    layers[1].IsMask = true;
    layers[1].MaskDefault = 255;
    TRSBitmap merged = Solid(40, 30, clWhite);
    const std::string path = Write("maskdefault.psd", merged, layers);

    Fixture f;
    f.v.IO().Params().PSD_LoadLayers = true;
    ASSERT_TRUE(f.v.IO().LoadFromFile(path, true));
    ASSERT_EQ(f.v.LayerCount(), 3);
    const TRSLayer& mask = f.v.LayerAt(2);
    ASSERT_TRUE(mask.IsMask());
    EXPECT_EQ((std::array{mask.PosX(), mask.PosY(), mask.Width(), mask.Height()}), (std::array{5.0, 6.0, 20.0, 10.0}));
    TRSBitmap* m = static_cast<const TRSImageLayer&>(mask).Bitmap();
    EXPECT_EQ(m->ScanLine(0)[0], 255) << "beyond the file's rectangle";
    EXPECT_EQ(m->ScanLine(1)[3], 0) << "inside it";
    EXPECT_EQ(m->ScanLine(2)[6], 0);
    EXPECT_EQ(m->ScanLine(3)[7], 255);
}
