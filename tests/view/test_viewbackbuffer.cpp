// The 32-bit back buffer and its rs24RGB face: the row conversions, the
// 32-bit drawing of plain image layers against the general renderer's, a
// scroll step that moves what stays against a full composition, layers under
// an opaque covering layer, and what events and the window see.
#include "view/rastrumview.h"
#include "view/rsbitmapqimage.h"

#include "core/render/rsrender.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TRGB PicColor(int x, int y)
{
    return TRGB{uint8_t(x * 7 + y), uint8_t(y * 5 + x), uint8_t(x * 3 ^ y)};
}

TRSBitmap Picture(int w, int h, TRSPixelFormat f, int seed = 0)
{
    TRSBitmap b;
    b.Allocate(w, h, rs24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixels(x, y, PicColor(x + seed, y + 2 * seed));
    if (f != rs24RGB) b.ConvertTo(f);
    return b;
}

void AlphaRamp(TRSBitmap& b)
{
    TRSBitmap* a = b.AlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) a->ScanLine(y)[x] = uint8_t(x * 5 + y * 3);
    a->SetFull(false);
}

struct View {
    View(int w, int h, int vw = 320, int vh = 240)
    {
        v.SetBorderStyle(bsNone);
        v.SetScrollBars(ssNone);
        v.SetBackground(RSRGBToColor(10, 20, 30));
        v.resize(vw, vh);
        TRSBitmap pic = Picture(w, h, rs24RGB);
        pic.MoveTo(*v.Bitmap());
        v.LayerAt(0).Invalidate();
        v.Update();
    }
    int Add(TRSBitmap pic, int x, int y) { return v.AddLayer(rslkImage, false, false, false, true, &pic, 0, 0, x, y); }
    QImage Composed()
    {
        v.ComposeNow();
        return v.BackImage().copy();
    }
    QImage Recomposed()
    {
        v.Invalidate();
        return Composed();
    }
    TRastrumView v;
};

// The first differing pixel of two images, for the failure message.
std::string FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) return "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y)) +
                    " vs " + std::to_string(b.pixel(x, y));
    return "";
}

bool Opaque(const QImage& im)
{
    for (int y = 0; y < im.height(); ++y) {
        const uchar* r = im.constScanLine(y);
        for (int x = 0; x < im.width(); ++x)
            if (r[4 * x + 3] != 255) return false;
    }
    return true;
}

} // namespace

// Every length, so that the wide steps and the tails meet everywhere; nothing
// is written past the last pixel.
TEST(ViewBackBuffer, RowConversionsRoundTripEveryLength)
{
    for (int n = 0; n <= 40; ++n) {
        std::vector<uint8_t> bgr(size_t(3 * n) + 16), argb(size_t(4 * n) + 16, 0xAB), back(size_t(3 * n) + 16, 0xCD);
        for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t(i * 37 + n);
        RSRowBGRToRGB32(bgr.data(), argb.data(), n);
        RSRowRGB32ToBGR(argb.data(), back.data(), n);
        for (int x = 0; x < n; ++x) {
            ASSERT_EQ(argb[size_t(4 * x)], bgr[size_t(3 * x)]) << n;
            ASSERT_EQ(argb[size_t(4 * x + 1)], bgr[size_t(3 * x + 1)]) << n;
            ASSERT_EQ(argb[size_t(4 * x + 2)], bgr[size_t(3 * x + 2)]) << n;
            ASSERT_EQ(argb[size_t(4 * x + 3)], 255) << n;
        }
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 3 * n, bgr.begin())) << n;
        EXPECT_EQ(argb[size_t(4 * n)], 0xAB) << n;
        EXPECT_EQ(back[size_t(3 * n)], 0xCD) << n;
    }
}

// A mask that lets everything through sends the layer through the general
// renderer on the rs24RGB face; without it the layer goes into the 32-bit
// rows. Both give the same bytes for every format, opacity, transparency and
// alpha plane, at zooms that skip and repeat pixels.
TEST(ViewBackBuffer, PlainLayersPaintAsTheGeneralRenderer)
{
    struct Case {
        TRSPixelFormat format;
        double opacity;
        int transparency;
        bool alpha;
    } cases[] = {{rs24RGB, 1, 255, false}, {rs24RGB, 0.55, 255, false}, {rs24RGB, 1, 130, true},
        {rs24RGB, 0.4, 200, true}, {rs32RGB, 1, 255, false}, {rs32RGB, 0.7, 90, true}, {rs8p, 1, 255, false},
        {rs8p, 0.3, 255, true}, {rs8g, 1, 180, false}, {rs1g, 0.8, 255, false}};
    for (double zoom : {37.0, 100.0, 250.0})
        for (bool enableAlpha : {true, false})
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                    << "zoom " << zoom << " format " << int(c.format) << " opacity " << c.opacity << " transparency "
                    << c.transparency << " alpha " << c.alpha << " enabled " << enableAlpha);
                View t(300, 200);
                t.v.SetEnableAlphaChannel(enableAlpha);
                t.v.SetZoom(zoom);
                TRSBitmap pic = Picture(97, 61, c.format, 11);
                if (c.alpha) AlphaRamp(pic);
                const int i = t.Add(std::move(pic), 23, 17);
                t.v.LayerAt(i).SetOpacity(c.opacity);
                t.v.LayerAt(i).SetTransparency(c.transparency);
                const QImage plain = t.Recomposed();
                TRSBitmap all;
                all.AllocateAndFill(160, 120, RSRGBToColor(255, 255, 255), 255);
                all.RemoveAlphaChannel();
                all.ConvertTo(rs8g);
                const int m = t.Add(std::move(all), 10, 5);
                t.v.LayerAt(m).SetIsMask(true);
                const QImage general = t.Recomposed();
                ASSERT_EQ(plain, general) << FirstDifference(plain, general);
            }
}

// A scroll step moves what stays and composes the uncovered strips: the
// result is the full composition at the new place, at zooms that skip and
// repeat pixels, for steps in every direction, with translucent layers,
// alpha planes and palette pictures over the picture.
TEST(ViewBackBuffer, ScrollStepGivesTheFullComposition)
{
    struct Step {
        int dx, dy;
    } steps[] = {{40, 0}, {-7, 0}, {0, 13}, {0, -1}, {25, -9}, {-31, 22}, {1, 1}, {300, 0}};
    for (double zoom : {33.0, 66.6667, 100.0, 150.0, 300.0}) {
        View t(900, 700);
        t.v.SetZoom(zoom);
        t.Add(Picture(400, 300, rs24RGB, 5), 100, 80);
        const int a = t.Add(Picture(300, 250, rs32RGB, 9), 250, 150);
        t.v.LayerAt(a).SetOpacity(0.6);
        TRSBitmap alpha = Picture(200, 180, rs24RGB, 3);
        AlphaRamp(alpha);
        t.Add(std::move(alpha), 60, 300);
        t.Add(Picture(150, 150, rs8p, 1), 500, 40);
        t.v.SetScroll(120, 90);
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << " from " << t.v.ScrollX() << "," << t.v.ScrollY()
                                            << " by " << s.dx << "," << s.dy);
            t.Composed();
            t.v.SetScroll(t.v.ScrollX() + s.dx, t.v.ScrollY() + s.dy);
            const QImage moved = t.Composed();
            const QImage full = t.Recomposed();
            ASSERT_EQ(moved, full) << FirstDifference(moved, full);
            EXPECT_TRUE(Opaque(moved));
        }
    }
}

// What stays is moved, not drawn again: a change of the picture that nobody
// announced shows only in the uncovered strip; the next announced change
// composes it all.
TEST(ViewBackBuffer, ScrollStepDrawsOnlyTheUncoveredStrip)
{
    View t(900, 700);
    t.v.SetScroll(100, 100);
    t.Composed();
    TRSBitmap* b = t.v.Bitmap();
    for (int y = 0; y < b->Height(); ++y) std::memset(b->ScanLine(y), 0, size_t(b->Width()) * 3);
    t.v.SetScroll(120, 100);
    const QImage moved = t.Composed();
    EXPECT_EQ(moved.pixel(10, 10), qRgb(PicColor(130, 110).r, PicColor(130, 110).g, PicColor(130, 110).b));
    EXPECT_EQ(moved.pixel(319, 10), qRgb(0, 0, 0));
    EXPECT_EQ(moved.pixel(300, 239), qRgb(0, 0, 0));
    EXPECT_EQ(moved.pixel(299, 239), qRgb(PicColor(419, 339).r, PicColor(419, 339).g, PicColor(419, 339).b));
    const QImage full = t.Recomposed();
    EXPECT_EQ(full.pixel(10, 10), qRgb(0, 0, 0));

    // With anything drawn into the buffer by others the step composes it all.
    for (int y = 0; y < b->Height(); ++y) std::memset(b->ScanLine(y), 255, size_t(b->Width()) * 3);
    t.v.OnDrawLayer = [](QObject*, TRSBitmap&, int32_t) {};
    t.v.SetScroll(140, 100);
    EXPECT_EQ(t.Composed().pixel(10, 10), qRgb(255, 255, 255));
}

// Layers hidden under an opaque layer that covers the window are not drawn,
// yet the picture and where each layer lies are those of drawing them all
// (an event handler makes the view draw every layer).
TEST(ViewBackBuffer, LayersUnderACoveringLayerStayInPlace)
{
    for (double zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(zoom);
        View t(900, 700);
        t.v.SetZoom(zoom);
        const int hidden = t.Add(Picture(120, 90, rs24RGB, 4), 150, 120);
        t.Add(Picture(900, 700, rs24RGB, 21), 0, 0);
        const int top = t.Add(Picture(100, 100, rs24RGB, 8), 200, 160);
        t.v.LayerAt(top).SetOpacity(0.5);
        t.v.SetScroll(60, 40);
        const QImage culled = t.Recomposed();
        const TRSRect r0 = t.v.LayerAt(0).DrawnRect(), r1 = t.v.LayerAt(hidden).DrawnRect();
        t.v.OnDrawLayer = [](QObject*, TRSBitmap&, int32_t) {};
        const QImage all = t.Recomposed();
        EXPECT_EQ(culled, all) << FirstDifference(culled, all);
        EXPECT_EQ(t.v.LayerAt(0).DrawnRect(), r0);
        EXPECT_EQ(t.v.LayerAt(hidden).DrawnRect(), r1);
    }
}

// Events get the rs24RGB face: the very bitmap BackBuffer() returns, with the
// pixels composed so far, usable with the renderer, and what they draw shows
// in the window. The 32-bit rows stay opaque whatever drew into them.
TEST(ViewBackBuffer, EventsDrawOnTheRs24FaceAndTheWindowShowsIt)
{
    View t(200, 150);
    t.v.SetBackgroundStyle(rsbsDiagonals);
    const int shape = t.v.AddLayer(rslkShape, false, true, false, true, nullptr, 60, 40, 30, 30);
    t.v.LayerAt(shape).SetFillColor(RSRGBToColor(0, 0, 255));
    t.v.LayerAt(shape).SetOpacity(0.5);
    t.v.SetZoomFilter(rfLanczos3);
    t.v.SetZoom(150);
    TRSBitmap stamp = Picture(20, 20, rs24RGB, 40);
    int calls = 0;
    t.v.OnDrawLayer = [&](QObject*, TRSBitmap& dest, int32_t layer) {
        ++calls;
        EXPECT_EQ(dest.PixelFormat(), rs24RGB);
        EXPECT_EQ(&dest, &t.v.BackBuffer());
        if (layer != 0) return;
        // what layer 0 left: the picture's first pixel where it starts
        const int x0 = t.v.BitmapToScreenX(0), y0 = t.v.BitmapToScreenY(0);
        EXPECT_EQ(dest.Pixels(x0, y0), PicColor(0, 0));
        EXPECT_NO_THROW(RSRenderToBitmap(stamp, dest, 5, 5, 20, 20, 0, 0, 20, 20));
    };
    t.v.OnDrawBackBuffer = [&](QObject*) {
        TRSBitmap& b = t.v.BackBuffer();
        for (int x = 0; x < 50; ++x) b.SetPixels(x, 2, TRGB{0, 255, 0});
    };
    t.v.show();
    QApplication::processEvents();
    const QImage window = t.v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(window.pixel(10, 10), qRgb(PicColor(45, 85).r, PicColor(45, 85).g, PicColor(45, 85).b));
    EXPECT_EQ(window.pixel(30, 2), qRgb(0, 255, 0));
    EXPECT_EQ(t.v.BackImage().format(), QImage::Format_RGB32);
    EXPECT_TRUE(Opaque(t.v.BackImage()));
}
