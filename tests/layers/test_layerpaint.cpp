// Painting of every layer kind into back buffers at 50 %, 100 % and 300 %,
// against expectations computed from the geometry: exact rectangles, shape
// coverage, nearest-pixel pictures, text placed where the font metrics say;
// and the picture effects.
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

#include "core/pixels/rsbitmap.h"
#include "layers/rscanvas.h"
#include "layers/rslayers.h"
#include "layers/rsguisettings.h"

#include <set>

namespace {

constexpr double Zooms[] = {50, 100, 300};

struct TestOwner : TRSLayerOwner {
    TRSLayer* Background = nullptr;
    double Zoom = 100;
    void LayerChanged(TRSLayer&, bool) override { }
    TRSLayer* BackgroundLayer() override { return Background; }
    double ZoomX() const override { return Zoom; }
    double ZoomY() const override { return Zoom; }
};

std::unique_ptr<TRSBitmap> WhiteBuffer(int w, int h, TRSPixelFormat f = rs24RGB)
{
    auto b = std::make_unique<TRSBitmap>(w, h, f);
    for (int y = 0; y < h; ++y) std::memset(b->ScanLine(y), 255, size_t(b->RowLen()));
    return b;
}

TRGB At(TRSBitmap& b, int x, int y)
{
    return b.Pixels(x, y);
}
bool IsWhite(const TRGB& c)
{
    return c.r == 255 && c.g == 255 && c.b == 255;
}

int R(double v)
{
    return int(std::nearbyint(v));
}

// Drawn rectangle of a layer at a zoom, from the geometry alone.
TRSRect Expected(double x, double y, double w, double h, double z)
{
    return TRSRect{R(x * z / 100), R(y * z / 100), R((x + w) * z / 100), R((y + h) * z / 100)};
}

} // namespace

TEST(LayerPaint, RectangleShapeCoversExactlyItsDrawnRectangle)
{
    for (double z : Zooms)
        for (bool aa : {true, false}) {
            SCOPED_TRACE(testing::Message() << "zoom " << z << " aa " << aa);
            TRSShapeLayer l;
            l.SetShape(rssRectangle);
            l.SetBorderColor(clNone);
            l.SetFillColor(0x0000FF);
            l.SetAntiAlias(aa);
            l.SetPosX(10), l.SetPosY(20), l.SetWidth(40), l.SetHeight(30);
            auto buf = WhiteBuffer(200, 200);
            l.PaintTo(*buf, z, z);
            const TRSRect e = Expected(10, 20, 40, 30, z);
            EXPECT_EQ(l.DrawnRect(), e);
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 200; ++x) {
                    const TRGB c = At(*buf, x, y);
                    const bool in = x >= e.Left && x < e.Right && y >= e.Top && y < e.Bottom;
                    ASSERT_EQ(c, in ? (TRGB{0, 0, 255}) : (TRGB{255, 255, 255})) << x << "," << y;
                }
        }
}

TEST(LayerPaint, EllipseAndPolygonCoverage)
{
    for (double z : Zooms) {
        SCOPED_TRACE(z);
        // Ellipse: pi a b of the drawn rectangle.
        TRSShapeLayer e;
        e.SetBorderColor(clNone);
        e.SetFillColor(0x000000);
        e.SetPosX(6), e.SetPosY(8), e.SetWidth(60), e.SetHeight(40);
        auto buf = WhiteBuffer(220, 160);
        e.PaintTo(*buf, z, z);
        const TRSRect r = Expected(6, 8, 60, 40, z);
        double cover = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 220; ++x) cover += (255 - At(*buf, x, y).g) / 255.0;
        const double want = M_PI * r.Width() / 2.0 * r.Height() / 2.0;
        EXPECT_NEAR(cover, want, want * 0.02);

        // Closed polyline (triangle) without a border: half its box.
        TRSPolylineLayer p;
        p.AddPoint(10, 10, rsspBitmap);
        p.AddPoint(70, 10, rsspBitmap);
        p.AddPoint(40, 50, rsspBitmap);
        p.SetPolylineClosed(true);
        p.SetBorderColor(clNone);
        p.SetFillColor(0x000000);
        auto pb = WhiteBuffer(240, 180);
        p.PaintTo(*pb, z, z);
        const TRSRect pr = Expected(10, 10, 60, 40, z);
        double pc = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 240; ++x) pc += (255 - At(*pb, x, y).g) / 255.0;
        const double pw = pr.Width() * pr.Height() / 2.0;
        EXPECT_NEAR(pc, pw, pw * 0.03 + 2);
    }
}

// An image layer stretched by nearest pixel: every back-buffer pixel of the
// drawn rectangle shows the picture pixel under it.
TEST(LayerPaint, ImageLayerAtZooms)
{
    const TRGB colours[3][4] = {{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}},
        {{130, 140, 150}, {160, 170, 180}, {190, 200, 210}, {220, 230, 240}},
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {250, 0, 250}}};
    for (double z : Zooms) {
        SCOPED_TRACE(z);
        auto pic = new TRSBitmap(4, 3, rs24RGB);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) pic->SetPixels(x, y, colours[y][x]);
        TRSImageLayer l(nullptr, pic, true);
        l.SetPosX(8), l.SetPosY(4), l.SetWidth(40), l.SetHeight(30);
        auto buf = WhiteBuffer(160, 120);
        l.PaintTo(*buf, z, z);
        const TRSRect e = Expected(8, 4, 40, 30, z);
        EXPECT_EQ(l.DrawnRect(), e);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool in = x >= e.Left && x < e.Right && y >= e.Top && y < e.Bottom;
                if (!in) {
                    ASSERT_TRUE(IsWhite(At(*buf, x, y))) << x << "," << y;
                    continue;
                }
                const int sx = (x - e.Left) * 4 / e.Width(), sy = (y - e.Top) * 3 / e.Height();
                ASSERT_EQ(At(*buf, x, y), colours[sy][sx]) << x << "," << y;
            }
    }
}

// Text: the ink of an "H" sits on the baseline the metrics of the zoomed font
// give, reaches their cap height and starts at the left margin.
TEST(LayerPaint, TextLayerPlacedWhereTheMetricsSay)
{
    for (double z : Zooms)
        for (uint8_t align : {uint8_t(0), uint8_t(2)}) {
            SCOPED_TRACE(testing::Message() << z << " align " << int(align));
            TRSTextLayer t;
            TRSFont f;
            f.Name = "DejaVu Sans";
            f.Height = -20;
            t.SetFont(f);
            t.SetText("HHH");
            t.SetAntiAlias(false);
            t.SetHorzMargin(4);
            t.SetTextAlignment(align);
            t.SetPosX(10), t.SetPosY(10), t.SetWidth(120), t.SetHeight(40);
            auto buf = WhiteBuffer(450, 170);
            t.PaintTo(*buf, z, z);
            const TRSRect e = Expected(10, 10, 120, 40, z);
            const double sy = e.Height() / 40.0, sx = e.Width() / 120.0;
            TRSFont zf = f;
            zf.Height = -int(std::nearbyint(20 * sy));
            const QFontMetricsF fm(RSQFont(zf));
            int minX = 9999, maxX = -1, minY = 9999, maxY = -1;
            for (int y = 0; y < 170; ++y)
                for (int x = 0; x < 450; ++x)
                    if (At(*buf, x, y).g < 128) {
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        minY = std::min(minY, y), maxY = std::max(maxY, y);
                    }
            ASSERT_GE(maxX, 0);
            const double baseline = e.Top + fm.ascent();
            EXPECT_NEAR(maxY + 1, baseline, 1.5);
            EXPECT_NEAR(minY, baseline - fm.capHeight(), 1.5);
            const double advance = fm.horizontalAdvance("HHH");
            const double textLeft = align == 0 ? e.Left + 4 * sx : e.Left + 4 * sx + (e.Width() - 8 * sx - advance) / 2;
            EXPECT_GE(minX, std::floor(textLeft) - 1);
            EXPECT_LE(maxX, std::ceil(textLeft + advance) + 1);
            EXPECT_LT(minX - textLeft, fm.height() * 0.3); // the H's stem starts near the left
        }
}

TEST(LayerPaint, LineAndAngleLayers)
{
    for (double z : Zooms) {
        SCOPED_TRACE(z);
        TRSLineLayer l;
        l.SetPoints({20, 50}, {120, 50});
        l.SetLineWidth(2);
        auto buf = WhiteBuffer(400, 200);
        l.PaintTo(*buf, z, z);
        const int y = R(50.5 * z / 100);
        for (int x = R(25 * z / 100); x < R(115 * z / 100); ++x) {
            bool dark = false;
            for (int dy = -1; dy <= 1; ++dy) dark |= At(*buf, x, y + dy).g < 100;
            ASSERT_TRUE(dark) << x;
        }
        // Nothing far from the line.
        for (int x = 0; x < 400; ++x) ASSERT_TRUE(IsWhite(At(*buf, x, R(50 * z / 100) + 8)));

        TRSAngleLayer a;
        a.SetAnglePoints({TRSPoint{100, 60}, TRSPoint{20, 60}, TRSPoint{20, 10}});
        auto ab = WhiteBuffer(400, 250);
        a.PaintTo(*ab, z, z);
        auto darkNear = [&](double bx, double by) {
            const int x = R(bx * z / 100), yy = R(by * z / 100);
            bool d = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) d |= At(*ab, x + dx, yy + dy).g < 200;
            return d;
        };
        EXPECT_TRUE(darkNear(90, 60)); // along the horizontal arm
        EXPECT_TRUE(darkNear(20, 15)); // along the vertical arm
        EXPECT_FALSE(darkNear(90, 15)); // far from both
    }
}

TEST(LayerPaint, TransparencyOpacityAndFlip)
{
    TRSShapeLayer l;
    l.SetShape(rssRectangle);
    l.SetBorderColor(clNone);
    l.SetFillColor(0x0000FF);
    l.SetWidth(10), l.SetHeight(10);
    l.SetTransparency(128);
    auto buf = WhiteBuffer(20, 20);
    l.PaintTo(*buf, 100, 100);
    TRGB c = At(*buf, 5, 5);
    EXPECT_EQ(c.r, 255);
    EXPECT_NEAR(c.g, 127, 1);
    l.SetTransparency(255);
    l.SetOpacity(0.5);
    buf = WhiteBuffer(20, 20);
    l.PaintTo(*buf, 100, 100);
    EXPECT_NEAR(At(*buf, 5, 5).g, 127, 1);

    auto pic = new TRSBitmap(2, 1, rs24RGB);
    pic->SetPixels(0, 0, TRGB{0, 0, 255});
    pic->SetPixels(1, 0, TRGB{255, 0, 0});
    TRSImageLayer img(nullptr, pic, true);
    img.SetWidth(20), img.SetHeight(10);
    auto ib = WhiteBuffer(20, 10);
    img.PaintTo(*ib, 100, 100);
    EXPECT_EQ(At(*ib, 2, 5), (TRGB{0, 0, 255}));
    img.SetFlip(0);
    ib = WhiteBuffer(20, 10);
    img.PaintTo(*ib, 100, 100);
    EXPECT_EQ(At(*ib, 2, 5), (TRGB{255, 0, 0}));
    EXPECT_EQ(At(*ib, 17, 5), (TRGB{0, 0, 255}));
}

TEST(LayerPaint, SoftShadowFallsBesideTheShape)
{
    TRSShapeLayer l;
    l.SetShape(rssRectangle);
    l.SetBorderColor(clNone);
    l.SetFillColor(0x0000FF);
    l.SetPosX(20), l.SetPosY(20), l.SetWidth(30), l.SetHeight(30);
    TRSVSoftShadow s;
    s.Enabled = true;
    s.Radius = 6;
    s.OffsetX = 10;
    s.OffsetY = 10;
    l.SetSoftShadow(s);
    auto buf = WhiteBuffer(100, 100);
    l.PaintTo(*buf, 100, 100);
    EXPECT_EQ(At(*buf, 35, 35), (TRGB{0, 0, 255})); // the shape stays in place
    EXPECT_EQ(At(*buf, 20, 20), (TRGB{0, 0, 255}));
    const TRGB sh = At(*buf, 55, 55); // beside it, down right: shadow
    EXPECT_LT(sh.g, 200);
    EXPECT_EQ(sh.r, sh.g);
    EXPECT_TRUE(IsWhite(At(*buf, 12, 12))); // up left: nothing
}

TEST(LayerPaint, RotationKeepsTheCentre)
{
    auto pic = new TRSBitmap(40, 20, rs24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) pic->SetPixels(x, y, TRGB{255, 0, 0});
    TRSImageLayer l(nullptr, pic, true);
    l.SetPosX(50), l.SetPosY(50);
    l.SetRotate(90);
    auto buf = WhiteBuffer(160, 160);
    l.PaintTo(*buf, 100, 100);
    int minX = 999, maxX = -1, minY = 999, maxY = -1;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            if (At(*buf, x, y).b > 128 && At(*buf, x, y).g < 128) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    EXPECT_NEAR(maxX - minX + 1, 20, 1);
    EXPECT_NEAR(maxY - minY + 1, 40, 1);
    EXPECT_NEAR((minX + maxX + 1) / 2.0, 70, 1);
    EXPECT_NEAR((minY + maxY + 1) / 2.0, 60, 1);
    // The corners of the turned box are reported in view pixels.
    const auto& c = l.RotatedCorners();
    EXPECT_NEAR(c[0].X, 60, 1);
    EXPECT_NEAR(c[0].Y, 80, 1);
}

TEST(LayerPaint, ImageFrameAndCropping)
{
    for (double z : {100.0, 300.0}) {
        SCOPED_TRACE(z);
        auto pic = new TRSBitmap(10, 10, rs24RGB);
        for (int y = 0; y < 10; ++y) std::memset(pic->ScanLine(y), 200, 30);
        TRSImageLayer l(nullptr, pic, true);
        l.SetPosX(5), l.SetPosY(5);
        l.SetBorderColor(0x000000);
        l.SetBorderWidth(1);
        auto buf = WhiteBuffer(60, 60);
        l.PaintTo(*buf, z, z);
        const TRSRect e = Expected(5, 5, 10, 10, z);
        const int d = R(z / 100);
        for (int y = e.Top; y < e.Bottom; ++y)
            for (int x = e.Left; x < e.Right; ++x) {
                const bool ring = x < e.Left + d || y < e.Top + d || x >= e.Right - d || y >= e.Bottom - d;
                ASSERT_EQ(At(*buf, x, y).g, ring ? 0 : 200) << x << "," << y;
            }
    }
    // A cropped layer stops at layer 0's edges.
    TestOwner o;
    TRSImageLayer bg(&o, new TRSBitmap(30, 30, rs24RGB), true);
    o.Background = &bg;
    TRSShapeLayer s(&o);
    s.SetShape(rssRectangle);
    s.SetBorderColor(clNone);
    s.SetFillColor(0x0000FF);
    s.SetPosX(20), s.SetPosY(5), s.SetWidth(20), s.SetHeight(10);
    s.SetCropped(true);
    auto buf = WhiteBuffer(60, 60);
    s.PaintTo(*buf, 100, 100);
    EXPECT_EQ(At(*buf, 29, 8), (TRGB{0, 0, 255}));
    EXPECT_TRUE(IsWhite(At(*buf, 30, 8)));
}

TEST(LayerPaint, MaskLayerBitmapIsGrey)
{
    TRSShapeLayer m;
    m.SetShape(rssRectangle);
    m.SetBorderColor(clNone);
    m.SetFillColor(clWhite);
    m.SetWidth(20), m.SetHeight(10);
    m.SetIsMask(true);
    TRSBitmap* g = m.GetBitmap();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->PixelFormat(), rs8g);
    EXPECT_EQ(g->Width(), 20);
    EXPECT_EQ(g->PixelsByte(5, 5), 255);
    m.SetMaskInverted(true);
    g = m.GetBitmap();
    EXPECT_EQ(g->PixelsByte(5, 5), 0);
    // A mask layer itself is not painted.
    auto buf = WhiteBuffer(30, 30);
    m.SetFillColor(0);
    m.PaintTo(*buf, 100, 100);
    EXPECT_TRUE(IsWhite(At(*buf, 5, 5)));
    // A plain vector layer's bitmap is its rendering at its size, cached.
    TRSShapeLayer s;
    s.SetWidth(30), s.SetHeight(20);
    TRSBitmap* b1 = s.GetBitmap();
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(b1->Width(), 30);
    EXPECT_EQ(b1->Height(), 20);
    EXPECT_EQ(s.GetBitmap(), b1);
    ASSERT_TRUE(b1->ExistingAlphaChannel());
    EXPECT_EQ(b1->ExistingAlphaChannel()->PixelsByte(0, 0), 0); // outside the ellipse
    EXPECT_EQ(b1->ExistingAlphaChannel()->PixelsByte(15, 10), 255);
}

// The back buffer may be 32-bit; the canvas draws straight on bitmaps too.
TEST(LayerPaint, OtherBufferFormatsAndBitmapCanvas)
{
    TRSShapeLayer l;
    l.SetShape(rssRectangle);
    l.SetBorderColor(clNone);
    l.SetFillColor(0x00FF00);
    l.SetWidth(10), l.SetHeight(10);
    auto b32 = WhiteBuffer(20, 20, rs32RGB);
    l.PaintTo(*b32, 100, 100);
    EXPECT_EQ(At(*b32, 5, 5), (TRGB{0, 255, 0}));
    EXPECT_TRUE(IsWhite(At(*b32, 15, 15)));
    auto b8 = WhiteBuffer(20, 20, rs8g);
    l.PaintTo(*b8, 100, 100);
    EXPECT_LT(b8->PixelsByte(5, 5), 255);
    EXPECT_EQ(b8->PixelsByte(15, 15), 255);

    for (TRSPixelFormat f : {rs24RGB, rs32RGB, rs8g, rsRGB48}) {
        SCOPED_TRACE(int(f));
        TRSBitmap bmp(30, 20, f);
        bmp.Fill(0);
        {
            TRSCanvas c(bmp, true, false);
            c.Brush().SetColor(clWhite);
            c.FillRect(TRSRect{0, 0, 6, 4}); // 5 x 3 from the top-left
        }
        EXPECT_EQ(bmp.Pixels(0, 0), (TRGB{255, 255, 255}));
        EXPECT_EQ(bmp.Pixels(4, 2), (TRGB{255, 255, 255}));
        EXPECT_EQ(bmp.Pixels(5, 2), (TRGB{0, 0, 0}));
        EXPECT_EQ(bmp.Pixels(4, 3), (TRGB{0, 0, 0}));
        EXPECT_EQ(bmp.Pixels(0, 19), (TRGB{0, 0, 0}));
    }
    // Rows in a temporary file and flipped rows: the top-left stays the top-left.
    for (int storage = 0; storage < 2; ++storage) {
        SCOPED_TRACE(storage);
        TRSBitmap bmp(30, 20, rs24RGB);
        bmp.Fill(0);
        if (storage == 0) {
            if (!bmp.SetLocation(rsFile)) continue;
        } else
            bmp.SetFlipRows(true);
        {
            TRSCanvas c(bmp, true, false);
            c.Brush().SetColor(clWhite);
            c.FillRect(TRSRect{0, 0, 6, 4});
        }
        EXPECT_EQ(bmp.Pixels(4, 2), (TRGB{255, 255, 255}));
        EXPECT_EQ(bmp.Pixels(4, 3), (TRGB{0, 0, 0}));
        EXPECT_EQ(bmp.Pixels(0, 19), (TRGB{0, 0, 0}));
    }
}

// Composing goes through the shared rendering: blend operations, the
// layer's own filter, and cropping that moves the source with the cut.
TEST(LayerPaint, OperationFilterAndCroppedSource)
{
    // Multiply of red over a grey back buffer.
    TRSShapeLayer l;
    l.SetShape(rssRectangle);
    l.SetBorderColor(clNone);
    l.SetFillColor(0x0000FF);
    l.SetWidth(10), l.SetHeight(10);
    l.SetOperation(4); // multiply
    TRSBitmap grey(20, 20, rs24RGB);
    for (int y = 0; y < 20; ++y) std::memset(grey.ScanLine(y), 128, size_t(grey.RowLen()));
    l.PaintTo(grey, 100, 100);
    const TRGB m = At(grey, 5, 5);
    EXPECT_NEAR(m.r, 128, 1);
    EXPECT_EQ(m.g, 0);
    EXPECT_EQ(m.b, 0);

    // Nearest by default, the layer's own filter when it asks for it.
    auto pic = new TRSBitmap(2, 1, rs24RGB);
    pic->SetPixels(0, 0, TRGB{0, 0, 0});
    pic->SetPixels(1, 0, TRGB{255, 255, 255});
    TRSImageLayer img(nullptr, pic, true);
    img.SetWidth(40), img.SetHeight(4);
    auto count = [&]() {
        auto buf = WhiteBuffer(40, 4);
        img.PaintTo(*buf, 100, 100);
        std::set<int> values;
        for (int x = 0; x < 40; ++x) values.insert(At(*buf, x, 1).g);
        return values.size();
    };
    EXPECT_EQ(count(), 2u);
    img.SetImageUseResampleFilter(true);
    img.SetImageResampleFilter(rfBilinear);
    EXPECT_GT(count(), 5u);

    // A cropped picture starting left of layer 0: the destination starts at
    // layer 0 and the source moves by the share cut away.
    TestOwner o;
    TRSImageLayer bg(&o, new TRSBitmap(40, 10, rs24RGB), true);
    bg.SetPosX(10);
    o.Background = &bg;
    auto stripes = new TRSBitmap(4, 1, rs24RGB);
    for (int x = 0; x < 4; ++x) stripes->SetPixels(x, 0, TRGB{uint8_t(60 * x), uint8_t(60 * x), uint8_t(60 * x)});
    TRSImageLayer c(&o, stripes, true);
    c.SetWidth(20), c.SetHeight(10);
    c.SetCropped(true);
    auto buf = WhiteBuffer(60, 10);
    c.PaintTo(*buf, 100, 100);
    EXPECT_TRUE(IsWhite(At(*buf, 9, 5)));
    EXPECT_EQ(At(*buf, 10, 5).g, 120); // source column trunc(10 * 4 / 20) = 2
    EXPECT_EQ(At(*buf, 19, 5).g, 180);
    EXPECT_TRUE(IsWhite(At(*buf, 20, 5)));
}

TEST(LayerPaint, NewShapesTakeTheDefaultShape)
{
    const TRSShape old = RSGuiSettings().DefaultLayerShape();
    RSGuiSettings().SetDefaultLayerShape(rssStar5);
    TRSShapeLayer s;
    EXPECT_EQ(s.Shape(), rssStar5);
    RSGuiSettings().SetDefaultLayerShape(old);
}

// Repainting an unchanged vector layer reuses its picture; any change of its
// look is seen at the next paint.
TEST(LayerPaint, RepaintFollowsChanges)
{
    TRSShapeLayer l;
    l.SetShape(rssRectangle);
    l.SetBorderColor(clNone);
    l.SetFillColor(0x0000FF);
    l.SetPosX(5), l.SetPosY(5), l.SetWidth(10), l.SetHeight(10);
    for (int pass = 0; pass < 2; ++pass) {
        auto buf = WhiteBuffer(30, 30);
        l.PaintTo(*buf, 100, 100, pass, 0); // scrolled by one pixel on the second pass
        EXPECT_EQ(At(*buf, 6 - pass, 6), (TRGB{0, 0, 255}));
        EXPECT_TRUE(IsWhite(At(*buf, 15 - pass, 6)));
    }
    l.SetFillColor(0x00FF00);
    auto buf = WhiteBuffer(30, 30);
    l.PaintTo(*buf, 100, 100);
    EXPECT_EQ(At(*buf, 6, 6), (TRGB{0, 255, 0}));
    l.SetPosX(10);
    buf = WhiteBuffer(30, 30);
    l.PaintTo(*buf, 100, 100);
    EXPECT_TRUE(IsWhite(At(*buf, 6, 6)));
    EXPECT_EQ(At(*buf, 12, 6), (TRGB{0, 255, 0}));
    buf = WhiteBuffer(60, 60);
    l.PaintTo(*buf, 200, 200);
    EXPECT_EQ(At(*buf, 38, 12), (TRGB{0, 255, 0}));
    EXPECT_EQ(l.DrawnRect(), (TRSRect{20, 10, 40, 30}));
}

// A one-pixel border sits on the edge pixels of the drawn rectangle, crisp,
// with and without supersampling.
TEST(LayerPaint, OutlinesDoNotBlur)
{
    for (bool aa : {true, false}) {
        SCOPED_TRACE(aa);
        TRSShapeLayer l;
        l.SetShape(rssRectangle);
        l.SetBorderColor(clBlack);
        l.SetBorderWidth(1);
        l.SetFillColor(0x0000FF);
        l.SetAntiAlias(aa);
        l.SetPosX(4), l.SetPosY(4), l.SetWidth(20), l.SetHeight(12);
        auto buf = WhiteBuffer(30, 20);
        l.PaintTo(*buf, 100, 100);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                const bool in = x >= 4 && x < 24 && y >= 4 && y < 16;
                const bool edge = in && (x == 4 || x == 23 || y == 4 || y == 15);
                const TRGB want = !in ? TRGB{255, 255, 255} : edge ? TRGB{0, 0, 0} : TRGB{0, 0, 255};
                ASSERT_EQ(At(*buf, x, y), want) << x << "," << y;
            }
    }
}

// Geometry from outside (streams, properties) may be huge: painting such a
// layer draws nothing it cannot hold and does not fail.
TEST(LayerPaint, HugeGeometryIsHarmless)
{
    TRSShapeLayer s;
    ASSERT_TRUE(s.SetProperty("RSLP_Width", "1e300"));
    ASSERT_TRUE(s.SetProperty("RSLP_Height", "1e12"));
    ASSERT_TRUE(s.SetProperty("RSLP_PosX", "-1e200"));
    auto buf = WhiteBuffer(20, 20);
    s.PaintTo(*buf, 300, 300);
    EXPECT_EQ(s.GetBitmap(), nullptr);
    TRSImageLayer img(nullptr, new TRSBitmap(4, 4, rs24RGB), true);
    img.SetWidth(1e18);
    img.SetPosX(-5e17);
    img.PaintTo(*buf, 100, 100);
    EXPECT_EQ(img.WidthInt(), 2147483647);
}

// Line labels: above, below or on the line; at its start, end or middle;
// always inside the layer's rectangle.
TEST(LayerPaint, LineLabelPlacement)
{
    struct Case {
        uint8_t position, alignment;
        int vertical; // -1 above the line, 1 below, 0 across it
        int horizontal; // -1 left of the middle, 1 right, 0 about the middle
    } cases[] = {{0, 2, -1, 0}, {1, 2, 1, 0}, {2, 2, 0, 0}, {0, 0, -1, -1}, {1, 1, 1, 1}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << int(cs.position) << "/" << int(cs.alignment));
        TRSLineLayer l;
        TRSFont f;
        f.Name = "DejaVu Sans";
        f.Height = -14;
        l.SetFont(f);
        l.SetLineColor(clNone);
        l.SetLabelColor(clNone);
        l.SetFillColor(clNone);
        l.SetPoints({20, 60}, {220, 60});
        l.SetLabelPosition(cs.position);
        l.SetLabelAlignment(cs.alignment);
        l.SetLabelText("Label");
        auto buf = WhiteBuffer(260, 120);
        l.PaintTo(*buf, 100, 100);
        int minX = 999, maxX = -1, minY = 999, maxY = -1;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 260; ++x)
                if (At(*buf, x, y).g < 128) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
        ASSERT_GE(maxX, 0);
        if (cs.vertical < 0)
            EXPECT_LT(maxY, 60);
        else if (cs.vertical > 0)
            EXPECT_GT(minY, 60);
        else {
            EXPECT_LT(minY, 60);
            EXPECT_GT(maxY, 60);
        }
        const double cx = (minX + maxX) / 2.0;
        if (cs.horizontal < 0)
            EXPECT_LT(cx, 60);
        else if (cs.horizontal > 0)
            EXPECT_GT(cx, 180);
        else
            EXPECT_NEAR(cx, 120, 5);
        const TRSRect& r = l.DrawnRect();
        EXPECT_GE(minX, r.Left);
        EXPECT_LT(maxX, r.Right);
        EXPECT_GE(minY, r.Top);
        EXPECT_LT(maxY, r.Bottom);
    }
}

// A magnifier shows what lies below it enlarged by its rate, in a rectangle
// or an ellipse, instead of its own picture.
TEST(LayerPaint, MagnifierEnlargesWhatIsBelow)
{
    for (uint8_t shape : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(shape));
        auto pic = new TRSBitmap(4, 4, rs24RGB);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) pic->SetPixels(x, y, TRGB{0, 0, 255});
        TRSImageLayer l(nullptr, pic, true);
        l.SetPosX(30), l.SetPosY(30), l.SetWidth(40), l.SetHeight(40);
        TRSLayerMagnifier m;
        m.Enabled = true;
        m.Rate = 2;
        m.Shape = shape;
        m.Source = 1;
        l.SetMagnifier(m);
        // Below: black left of x = 45, white from x = 45.
        auto buf = WhiteBuffer(100, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 45; ++x) buf->SetPixels(x, y, TRGB{0, 0, 0});
        l.PaintTo(*buf, 100, 100);
        // The 20 x 20 area about (50, 50) fills the 40 x 40 layer, so the
        // edge at 45 (5 pixels into the area) shows at 30 + 10 = 40.
        EXPECT_EQ(At(*buf, 38, 50), (TRGB{0, 0, 0}));
        // (254 in the ellipse: the shared rendering blends alpha 255 as 255/256)
        EXPECT_GE(At(*buf, 42, 50).g, 254);
        EXPECT_EQ(At(*buf, 25, 50), (TRGB{0, 0, 0})); // outside the layer: unchanged
        EXPECT_EQ(At(*buf, 44, 20), (TRGB{0, 0, 0}));
        if (shape == 1) { // outside the ellipse the picture below stays
            EXPECT_EQ(At(*buf, 31, 31), (TRGB{0, 0, 0}));
        }
        // Nothing of the layer's own (red) picture shows.
        for (int y = 30; y < 70; ++y)
            for (int x = 30; x < 70; ++x)
                ASSERT_FALSE(At(*buf, x, y).r > 200 && At(*buf, x, y).g < 50) << x << "," << y;
    }
}

// The text outline grows with the zoom like the glyphs: its ink area at 300 %
// is about nine times that at 100 % (an unscaled outline gives about three).
TEST(LayerPaint, TextOutlineFollowsTheZoom)
{
    double ink[2] = {0, 0};
    const double zooms[2] = {100, 300};
    for (int i = 0; i < 2; ++i) {
        TRSTextLayer t;
        t.SetPosX(0), t.SetPosY(0), t.SetWidth(200), t.SetHeight(100);
        t.SetText("I");
        TRSFont f = *t.Font();
        f.Name = "DejaVu Sans";
        f.Color = clNone;
        f.SetSize(40);
        t.SetFont(f);
        TRSCanvasTextStyling st;
        st.SetBorderWidth(2);
        st.SetBorderColor(0x0000FF);
        t.SetTextStyling(st);
        auto buf = WhiteBuffer(640, 320);
        t.PaintTo(*buf, zooms[i], zooms[i]);
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 640; ++x) ink[i] += (255 - At(*buf, x, y).g) / 255.0;
    }
    ASSERT_GT(ink[0], 10);
    EXPECT_NEAR(ink[1] / ink[0], 9, 1.5);
}

TEST(LayerPaint, LayerBeyondTheRenderBudgetStillShowsWhereItBelongs)
{
    // A 4000 x 3000 rectangle at 300 % is 108 million pixels: it is drawn at a
    // reduced scale and stretched, not skipped. Seen through a 400 x 300 back
    // buffer scrolled into its lower right part and across its edge.
    TRSShapeLayer l;
    l.SetShape(rssRectangle);
    l.SetBorderColor(clNone);
    l.SetFillColor(0x0000FF);
    l.SetPosX(0), l.SetPosY(0), l.SetWidth(4000), l.SetHeight(3000);
    const int ox = 12000 - 200, oy = 9000 - 150;
    auto buf = WhiteBuffer(400, 300);
    l.PaintTo(*buf, 300, 300, ox, oy);
    EXPECT_EQ(l.DrawnRect(), (TRSRect{0, 0, 12000, 9000}));
    // Well inside: the fill; well outside: untouched. The stretched edge may
    // blend over a few pixels.
    EXPECT_EQ(At(*buf, 100, 75), (TRGB{0, 0, 255}));
    EXPECT_EQ(At(*buf, 190, 140), (TRGB{0, 0, 255}));
    EXPECT_TRUE(IsWhite(At(*buf, 210, 160)));
    EXPECT_TRUE(IsWhite(At(*buf, 399, 299)));
    // A second paint reuses the stretched picture and gives the same bytes.
    auto again = WhiteBuffer(400, 300);
    l.PaintTo(*again, 300, 300, ox, oy);
    for (int y = 0; y < 300; ++y) ASSERT_EQ(std::memcmp(buf->ScanLine(y), again->ScanLine(y), 400 * 3), 0) << y;
}
