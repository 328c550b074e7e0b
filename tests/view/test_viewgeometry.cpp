// View geometry: zoom steps, placement, scroll limits, the window <-> canvas
// mapping (headless), and the same geometry driven through real views:
// fitting, centring, the wheel, scrollbars and smooth tasks.
#include "view/rastrumview.h"
#include "view/rsviewgeometry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a geometry ready to be queried. The scroll position is clamped between two PlaceImage
// calls, so the placement the tests read belongs to the clamped position and not to the requested
// one. ComputeSourceRect comes last because it works from the final placement.
TRSViewGeometry Geometry(int cw, int ch, int aw, int ah, double zoom, int sx = 0, int sy = 0)
{
    TRSViewGeometry g;
    g.CanvasWidth = cw;
    g.CanvasHeight = ch;
    // The full area equals the image area, as if no scrollbar took up room. A test that needs the
    // two to differ overwrites FullAreaWidth and FullAreaHeight afterwards.
    g.ImageAreaWidth = g.FullAreaWidth = aw;
    g.ImageAreaHeight = g.FullAreaHeight = ah;
    g.SetZoomValues(zoom, zoom);
    g.PlaceImage();
    g.ScrollX = g.ClampScrollX(sx);
    g.ScrollY = g.ClampScrollY(sy);
    g.PlaceImage();
    g.ComputeSourceRect();
    return g;
}

// A view of a fixed client size without border, over a picture of w x h.
struct ViewFixture {
    // The border is set before the size, and the picture is filled before the single Update at the
    // end, so a test starts from a settled view. With w of 0 the view keeps the bitmap it was
    // created with.
    ViewFixture(int w, int h, int vw = 400, int vh = 300, TRSBorderStyle border = bsNone)
    {
        view.SetBorderStyle(border);
        view.resize(vw, vh);
        if (w > 0) {
            TRSBitmap* b = view.Bitmap();
            b->Allocate(w, h, rs24RGB);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) b->SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
            view.LayerAt(0).Invalidate();
        }
        view.Update();
    }
    TRastrumView view;
};

} // namespace

TEST(ViewZoomSteps, StepsUpAndDownFollowTheTable)
{
    std::vector<double> up;
    // Each result is fed back as the next start value. The loop counts results instead of watching
    // the zoom, so it ends even when a step returns its own input.
    for (double z = 100; up.size() < 7;) up.push_back(z = TRSViewGeometry::NextZoomUp(z, 0));
    EXPECT_EQ(up, (std::vector<double>{150, 200, 300, 400, 500, 750, 1000}));
    std::vector<double> down;
    for (double z = 100; down.size() < 8;) down.push_back(z = TRSViewGeometry::NextZoomDown(z, 0));
    // The repeated 1 at the end shows that a step down from the smallest table entry returns that
    // entry.
    EXPECT_EQ(down, (std::vector<double>{75, 50, 33, 25, 10, 5, 1, 1}));
    // A step goes to the nearest entry strictly below: 201 gives 200, while 200 itself gives 150.
    EXPECT_EQ(TRSViewGeometry::NextZoomDown(201, 0), 200);
    EXPECT_EQ(TRSViewGeometry::NextZoomDown(200, 0), 150);
    EXPECT_EQ(TRSViewGeometry::NextZoomDown(750, 0), 500);
    EXPECT_EQ(TRSViewGeometry::NextZoomUp(0.5, 0), 1);
    // the fit zoom stops a step that would cross it
    EXPECT_EQ(TRSViewGeometry::NextZoomUp(50, 62), 62);
    EXPECT_EQ(TRSViewGeometry::NextZoomDown(75, 62), 62);
    // Starting exactly on the fit zoom does not hold the step there: 62 goes on to the table entry
    // 75.
    EXPECT_EQ(TRSViewGeometry::NextZoomUp(62, 62), 75);
    // below the smallest step a step down stays put instead of zooming in
    EXPECT_EQ(TRSViewGeometry::NextZoomDown(0.5, 0), 0.5);
}

TEST(ViewGeometry, PlacementCentresOrKeepsTopLeft)
{
    TRSViewGeometry g = Geometry(100, 50, 400, 300, 100);
    // Half the free room goes before the picture: (400 - 100) / 2 = 150 across and (300 - 50) / 2
    // = 125 down.
    EXPECT_EQ(g.ImageOffsetX, 150);
    EXPECT_EQ(g.ImageOffsetY, 125);
    int mx, my;
    g.MaxScroll(mx, my);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
    g.Center = false;
    // Changing Center alone moves nothing in the plain geometry; the offsets follow at the next
    // PlaceImage.
    g.PlaceImage();
    EXPECT_EQ(g.ImageOffsetX, 0);
    EXPECT_EQ(g.ImageOffsetY, 0);
}

TEST(ViewGeometry, MaxScrollWidensOnlyWhenBothAxesScroll)
{
    // 100000 x 100 in 500 x 300: the height fits, no widening
    TRSViewGeometry g = Geometry(100000, 100, 500, 300, 100);
    int mx, my;
    g.MaxScroll(mx, my);
    // At 100 % the range is the zoomed width less the area: 100000 - 500 = 99500.
    EXPECT_EQ(mx, 99500);
    EXPECT_EQ(my, 0);
    // both axes scroll: one more canvas pixel of room
    g = Geometry(1000, 1000, 500, 300, 200);
    g.MaxScroll(mx, my);
    // At 200 % the picture is 2000 wide and one canvas pixel covers 2 window pixels, so the extent
    // counts as 2002 and the range is 1502 across and 1702 down.
    EXPECT_EQ(mx, 2002 - 500);
    EXPECT_EQ(my, 2002 - 300);
    // fits once the scrollbars are gone
    g = Geometry(396, 296, 384, 284, 100);
    // 396 x 296 overflows the 384 x 284 left beside the bars but fits the full 400 x 300, so
    // nothing needs to scroll and both limits are 0.
    g.FullAreaWidth = 400;
    g.FullAreaHeight = 300;
    g.MaxScroll(mx, my);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
}

TEST(ViewGeometry, ZoomIsCappedSoSizesStayInRange)
{
    TRSViewGeometry g = Geometry(20000, 15000, 800, 600, 100);
    // A zoom beyond the limit is accepted and reduced to MaxZoom, so the call still returns true.
    // Contrast this with the refused values at the end of the test.
    EXPECT_TRUE(g.SetZoomValues(1e12, 1e12));
    EXPECT_LE(g.ZoomHorz, g.MaxZoom());
    g.PlaceImage();
    EXPECT_GT(g.ZoomedWidth, 0);
    EXPECT_LE(int64_t(g.ZoomedWidth), RSMaxZoomedExtent);
    // 2^40 does not fit a 32-bit scroll position. The clamp takes the wide value and brings it
    // down to the end of the range, so the last canvas column comes into view.
    g.ScrollX = g.ClampScrollX(int64_t(1) << 40);
    g.ComputeSourceRect();
    ASSERT_FALSE(g.ColumnMap.empty());
    // The map has one entry for each window column, not for each zoomed column. Besides the 800
    // columns of the area it may hold one more and the width of one canvas pixel, which is
    // ZoomHorz / 100 window pixels.
    EXPECT_LE(g.ColumnMap.size(), size_t(800 + 1 + g.ZoomHorz / 100));
    // The precomputed map and the direct conversion must name the same canvas column, even at the
    // far end of the largest zoom.
    EXPECT_EQ(g.ColumnMap.back(), g.ScreenToBitmapX(g.ImageOffsetX + int32_t(g.ColumnMap.size()) - 1));
    EXPECT_EQ(g.ColumnMap.back(), 19999);
    EXPECT_FALSE(g.SetZoomValues(0, 0));
    // One bad axis is enough to refuse the pair, although 100 would be valid for the other.
    EXPECT_FALSE(g.SetZoomValues(-5, 100));
    // NaN compares false with everything, so it needs a test that does not rely on a plain "less
    // than or equal to zero".
    EXPECT_FALSE(g.SetZoomValues(std::nan(""), 100));
}

// Every shown window pixel names one canvas pixel; BitmapToScreen gives the
// first window pixel that shows it, at every zoom and scroll position.
TEST(ViewGeometry, MappingRoundTripsAtEveryZoomAndScroll)
{
    // The list mixes zooms that divide evenly with fractional ones, where canvas pixels get uneven
    // widths in the window and rounding matters most.
    const double zooms[] = {5, 33, 50, 66, 66.6667, 75, 99.5, 100, 125, 150, 250, 300, 333.3, 400, 4900};
    const int scrolls[] = {0, 1, 2, 101, 517, 1999};
    for (double z : zooms)
        for (int s : scrolls) {
            // The vertical position is half the horizontal one, so that mixed-up axes would show.
            // Positions beyond the range are clamped: at 5 % the picture is 50 pixels wide and
            // each requested scroll ends at 0, which is why the trace prints g.ScrollX and not s.
            TRSViewGeometry g = Geometry(1000, 700, 400, 300, z, s, s / 2);
            SCOPED_TRACE(testing::Message() << "zoom " << z << " scroll " << g.ScrollX);
            int prev = -1;
            // The walk covers just the window columns that show the picture: it starts at the
            // image offset and stops at the shorter of the visible and the drawn width.
            for (int x = g.ImageOffsetX; x < g.ImageOffsetX + std::min(g.VisibleWidth, g.DestWidth); ++x) {
                const int b = g.ScreenToBitmapX(x);
                ASSERT_GE(b, 0);
                ASSERT_LT(b, 1000);
                // Moving right in the window may repeat a canvas column or skip some, but must not
                // go back.
                ASSERT_GE(b, prev);
                const int first = g.BitmapToScreenX(b);
                ASSERT_LE(first, x);
                // A canvas pixel may begin left of the picture's visible edge. The way back is
                // checked only when its first column lies inside.
                if (first >= g.ImageOffsetX) {
                    ASSERT_EQ(g.ScreenToBitmapX(first), b);
                    if (first > g.ImageOffsetX) {
                        // Together with the equality above, this proves that first is the leftmost
                        // window column showing b, and not merely one of them.
                        ASSERT_LT(g.ScreenToBitmapX(first - 1), b);
                    }
                }
                // Where the canvas column changes, x itself must be the first column of b. The
                // leftmost visible column is left out because its canvas pixel may have begun
                // before the edge.
                if (b != prev && x > g.ImageOffsetX) {
                    ASSERT_EQ(first, x);
                }
                // the continuous form (used by vector layers) stays within a pixel
                ASSERT_NEAR(g.BitmapToScreenXF(b), first, 1.0) << x;
                prev = b;
            }
            for (int y = g.ImageOffsetY; y < g.ImageOffsetY + std::min(g.VisibleHeight, g.DestHeight); ++y) {
                const int b = g.ScreenToBitmapY(y);
                ASSERT_LE(g.BitmapToScreenY(b), y);
                // When row b begins above the visible edge, y stands in for its first row, and
                // that case then only repeats the conversion from above.
                ASSERT_EQ(g.ScreenToBitmapY(g.BitmapToScreenY(b) < g.ImageOffsetY ? y : g.BitmapToScreenY(b)), b);
            }
        }
}

TEST(ViewGeometry, ZoomedPixelsRepeatOrSkipInTheTablePattern)
{
    TRSViewGeometry g = Geometry(1000, 1000, 300, 300, 300);
    // At 300 % each canvas column fills three window columns: 0, 1 and 2 show column 0, and 3
    // shows column 1.
    for (int x = 0; x < 30; ++x) EXPECT_EQ(g.ScreenToBitmapX(x), x / 3);
    g = Geometry(1000, 1000, 300, 300, 33);
    // At 33 % one window pixel advances 100 / 33 = 3.03 canvas pixels. The exact positions 3.03,
    // 6.06 and 9.09 land on 4, 7 and 10, so a fraction goes to the next canvas pixel.
    const int expect[] = {0, 4, 7, 10};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.ScreenToBitmapX(i), expect[i]) << i;
    // integer zooms above 100 against plain integer arithmetic
    for (int k : {2, 3, 7}) {
        g = Geometry(500, 500, 256, 256, 100.0 * k, 37, 11);
        // With k = 7 the scroll 37 becomes 35, so window column 0 shows canvas column 5. With k =
        // 2 and k = 3 it becomes 36.
        const int sx = g.ScrollX / k * k; // scroll positions snap to whole canvas pixels
        for (int x = 0; x < 256; ++x) ASSERT_EQ(g.ScreenToBitmapX(x), (x + sx) / k) << k << " " << x;
    }
}

TEST(ViewGeometry, InternalZoomKeepsTheCentrePoint)
{
    TRSViewGeometry g = Geometry(2000, 2000, 400, 300, 100, 500, 400);
    // (200, 150) is the middle of the 400 x 300 area. With the scroll at (500, 400) and a zoom of
    // 100 % it shows canvas point (700, 550).
    const int bx = g.ScreenToBitmapX(200), by = g.ScreenToBitmapY(150);
    g.InternalZoom(250, 250);
    // The source mapping is rebuilt for the new zoom and scroll before it is queried again. One
    // pixel of tolerance allows for the scroll position being a whole number at 250 %.
    g.ComputeSourceRect();
    EXPECT_NEAR(g.ScreenToBitmapX(200), bx, 1);
    EXPECT_NEAR(g.ScreenToBitmapY(150), by, 1);
}

// ---------------------------------------------------------------- real views

TEST(ViewFitting, FitAndAutoShrinkOnSeveralAspectRatios)
{
    struct Case {
        int w, h;
    } cases[] = {{800, 600}, {1600, 200}, {150, 1200}, {3000, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // The edge takes 2 pixels on each side, which leaves 398 x 298 of the 402 x 302 for the
        // picture.
        ViewFixture f(c.w, c.h, 402, 302, bsSingle); // a 2-pixel sunken edge
        TRastrumView& v = f.view;
        v.Fit(false, 0);
        // The tighter axis decides. For 1600 x 200 the width allows 398 / 16 = 24.875 and the
        // height 149, so the zoom is 24.875; for 150 x 1200 the height wins with 298 / 12 = 24.83.
        const double expect = std::min(398.0 / (c.w / 100.0), 298.0 / (c.h / 100.0));
        EXPECT_NEAR(v.Zoom(), expect, 1e-9);
        // isHidden reports the bar's own state, so it can be checked although the view is never
        // shown here. isVisible would be false in either case.
        EXPECT_TRUE(v.HorzScrollBar()->isHidden());
        EXPECT_TRUE(v.VertScrollBar()->isHidden());
        // Rounding the zoomed size must not push it past the area, since a single extra pixel
        // would bring the scrollbars back.
        EXPECT_LE(v.ZoomedWidth(), v.ImageAreaWidth());
        EXPECT_LE(v.ZoomedHeight(), v.ImageAreaHeight());
        // centred on both axes
        EXPECT_EQ(v.ImageOffsetX(), (v.ImageAreaWidth() - v.ZoomedWidth()) / 2);
        EXPECT_EQ(v.ImageOffsetY(), (v.ImageAreaHeight() - v.ZoomedHeight()) / 2);

        // automatic fitting of a new picture reaches the same zoom
        ViewFixture g(c.w, c.h, 402, 302, bsSingle);
        g.view.SetAutoShrink(true);
        g.view.ImageChange(0);
        g.view.Update();
        EXPECT_NEAR(g.view.Zoom(), expect, 1e-9);
        // a user zoom survives a resize; the next new picture fits again
        g.view.SetZoom(100);
        g.view.resize(500, 400);
        // SetZoom counts as a choice of the user, so the automatic fitting leaves it alone when
        // the view changes size.
        EXPECT_EQ(g.view.Zoom(), 100);
        g.view.resize(402, 302);
        g.view.ImageChange(0);
        g.view.Update();
        EXPECT_NEAR(g.view.Zoom(), expect, 1e-9);
    }
}

TEST(ViewFitting, SmallPictureCentredOrTopLeftWithoutScrollbars)
{
    ViewFixture f(100, 50, 400, 300);
    EXPECT_EQ(f.view.ImageOffsetX(), 150);
    EXPECT_EQ(f.view.ImageOffsetY(), 125);
    EXPECT_TRUE(f.view.HorzScrollBar()->isHidden());
    // On a real view the setter places the picture again by itself; no separate call is needed as
    // with the plain geometry.
    f.view.SetCenter(false);
    EXPECT_EQ(f.view.ImageOffsetX(), 0);
    EXPECT_EQ(f.view.ImageOffsetY(), 0);
    // The whole picture is visible, so the range is 0 on both axes and the request is clamped to
    // it.
    f.view.SetScroll(30, 30);
    EXPECT_EQ(f.view.ScrollX(), 0);
    EXPECT_EQ(f.view.ScrollY(), 0);
}

TEST(ViewScrolling, ScrollbarsScaleToTheFixedRange)
{
    ViewFixture f(100000, 100, 500, 300);
    TRastrumView& v = f.view;
    ASSERT_FALSE(v.HorzScrollBar()->isHidden());
    EXPECT_TRUE(v.VertScrollBar()->isHidden());
    int mx, my;
    v.MaxScroll(mx, my);
    EXPECT_EQ(mx, 100000 - v.ImageAreaWidth());
    // One bar unit stands for this many zoomed pixels. With an area 500 wide it is (500 + 99500) /
    // 65535 = 1.526, so a page is int(500 / 1.526) = 327 units.
    const double scale = (v.ImageAreaWidth() + mx) / 65535.0;
    EXPECT_EQ(v.HorzScrollBar()->pageStep(), int(v.ImageAreaWidth() / scale));
    // line and page actions in zoomed pixels; the thumb scales back
    v.HorzScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The step is one zoomed pixel although a bar unit is about 1.5 of them. The view has to keep
    // its own position, because one read back from the bar would be too coarse.
    EXPECT_EQ(v.ScrollX(), 1);
    v.HorzScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(v.ScrollX(), 1 + v.ImageAreaWidth());
    v.HorzScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(v.ScrollX(), mx);
    // At the end of the range the thumb stands at int(99500 / 1.526) = 65207, the maximum less one
    // page.
    EXPECT_EQ(v.HorzScrollBar()->value(), int(mx / scale));
    v.SetScroll(-50, 0);
    EXPECT_EQ(v.ScrollX(), 0);
}

TEST(ViewZooming, SettingTheSameZoomOnlyAnnouncesIt)
{
    ViewFixture f(800, 600);
    std::vector<std::pair<int, double>> changing;
    int changes = 0;
    f.view.OnViewChanging = [&](QObject*, int c, double v) { changing.emplace_back(c, v); };
    f.view.OnViewChange = [&](QObject*, int) { ++changes; };
    f.view.SetZoom(100);
    // The zoom already is 100, so the request is announced once with its value, but no
    // OnViewChange follows.
    EXPECT_EQ(changing, (std::vector<std::pair<int, double>>{{2, 100.0}}));
    EXPECT_EQ(changes, 0);
    // Zero and negative zooms are ignored without an exception, and the previous zoom stays.
    f.view.SetZoom(0);
    f.view.SetZoom(-10);
    EXPECT_EQ(f.view.Zoom(), 100);
    EXPECT_EQ(changes, 0);
    f.view.SetZoom(200);
    EXPECT_EQ(f.view.Zoom(), 200);
    EXPECT_TRUE(f.view.UserZoomed());
    // One zoom change may report more than one view change, so the count is only required to be
    // above zero.
    EXPECT_GT(changes, 0);
}

TEST(ViewZooming, ZoomOutAtTheBottomNeverZoomsIn)
{
    ViewFixture f(800, 600);
    int outs = 0;
    f.view.OnZoomOut = [&](QObject*, double&) { ++outs; };
    f.view.SetZoom(0.5);
    f.view.ZoomOut();
    EXPECT_EQ(f.view.Zoom(), 0.5);
    // A step that leads nowhere does not reach the handler either, so OnZoomOut is not told about
    // a zoom that stays the same.
    EXPECT_EQ(outs, 0);
    f.view.SetZoom(5);
    f.view.ZoomOut();
    EXPECT_EQ(f.view.Zoom(), 1);
    f.view.ZoomIn();
    EXPECT_EQ(f.view.Zoom(), 5);
}

TEST(ViewZooming, OnZoomInMayChangeTheNewZoom)
{
    ViewFixture f(800, 600);
    // The handler gets the proposed zoom by reference, and what it leaves there is used as it
    // stands. 333 is not a table step, and from 100 the step would have given 150.
    f.view.OnZoomIn = [](QObject*, double& z) { z = 333; };
    f.view.ZoomIn();
    EXPECT_EQ(f.view.Zoom(), 333);
}

namespace {

// Sends one wheel event to w, with pos in the coordinates of that widget. Qt counts 120 units of
// angle delta as one notch. The pixel delta stays empty, so the view has to work from the angle.
// sendEvent delivers the event before it returns, so the caller can check the result at once.
void Wheel(QWidget& w, QPoint pos, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(pos), QPointF(w.mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

} // namespace

TEST(ViewWheel, DefaultNotchesZoomByEightPercent)
{
    ViewFixture f(2000, 2000);
    std::vector<double> outs;
    f.view.OnZoomOut = [&](QObject*, double& z) { outs.push_back(z); };
    Wheel(f.view, {100, 100}, 120); // forward: zoom out
    EXPECT_EQ(f.view.Zoom(), 92);
    EXPECT_EQ(outs, std::vector<double>{92});
    Wheel(f.view, {100, 100}, -120);
    EXPECT_NEAR(f.view.Zoom(), 92 + 7, 1e-9); // 8 % of 92, rounded
    // fine wheels: two half notches make one step
    f.view.SetZoom(100);
    Wheel(f.view, {100, 100}, -60);
    EXPECT_EQ(f.view.Zoom(), 100);
    Wheel(f.view, {100, 100}, -60);
    // The first half notch is kept until the second completes it, and the full step then is 8 % of
    // 100.
    EXPECT_EQ(f.view.Zoom(), 108);
    // the step is never below 1
    f.view.SetZoom(5);
    Wheel(f.view, {100, 100}, -120);
    // 8 % of 5 is 0.4, so the minimum of 1 applies, and it applies again on the way back from 6 to
    // 5.
    EXPECT_EQ(f.view.Zoom(), 6);
    Wheel(f.view, {100, 100}, 120);
    EXPECT_EQ(f.view.Zoom(), 5);
}

TEST(ViewWheel, TurnsOverTheScrollbarsActLikeTurnsOverThePicture)
{
    // The bars are part of the view: a notch over one zooms as over the
    // picture instead of moving the bar by a fraction of a pixel.
    ViewFixture f(2000, 2000);
    // The bars report isVisible only once their parent view is shown, so this test really shows
    // it.
    f.view.show();
    ASSERT_TRUE(f.view.HorzScrollBar()->isVisible());
    ASSERT_TRUE(f.view.VertScrollBar()->isVisible());
    Wheel(*f.view.VertScrollBar(), {5, 50}, -120);
    EXPECT_EQ(f.view.Zoom(), 108);
    Wheel(*f.view.HorzScrollBar(), {50, 5}, 120);
    // 8 % of 108 is 8.64, rounded to a step of 9, which gives 99.
    EXPECT_NEAR(f.view.Zoom(), 108 - 9, 1e-9);
    // with the scroll action the position follows the view's own step
    f.view.MouseWheelParams().Action = rsmwVScroll;
    // The two zoom steps before may have moved the picture, so the scroll is measured from here
    // and not from 0.
    const int y0 = f.view.ScrollY();
    Wheel(*f.view.VertScrollBar(), {5, 50}, -120);
    EXPECT_EQ(f.view.ScrollY(), y0 + int(std::nearbyint(f.view.ImageAreaHeight() * 0.08)));
}

TEST(ViewWheel, ZoomAtTheMouseKeepsThePointUnderTheCursor)
{
    // Two points away from the middle and the middle of the 400 x 300 view itself. Each gets a
    // fresh fixture, so no scroll position carries over.
    for (QPoint pos : {QPoint(50, 40), QPoint(333, 250), QPoint(200, 150)}) {
        ViewFixture f(3000, 2500);
        f.view.MouseWheelParams().ZoomPosition = rsmwMouse;
        f.view.SetScroll(700, 900);
        for (int notch = 0; notch < 12; ++notch) {
            // The reference point is read again before each notch. The tolerance of one canvas
            // pixel thus applies to a single step, six in and then six out, and not to the whole
            // series.
            const int bx = f.view.ScreenToBitmapX(pos.x()), by = f.view.ScreenToBitmapY(pos.y());
            Wheel(f.view, pos, notch < 6 ? -120 : 120);
            SCOPED_TRACE(testing::Message() << "zoom " << f.view.Zoom());
            EXPECT_NEAR(f.view.ScreenToBitmapX(pos.x()), bx, 1);
            EXPECT_NEAR(f.view.ScreenToBitmapY(pos.y()), by, 1);
        }
    }
}

TEST(ViewWheel, ScrollActionAndHandledPlatformEvents)
{
    ViewFixture f(2000, 2000);
    f.view.MouseWheelParams().Action = rsmwVScroll;
    Wheel(f.view, {10, 10}, -120); // backward scrolls down by 8 % of the area height
    EXPECT_EQ(f.view.ScrollY(), int(std::nearbyint(f.view.ImageAreaHeight() * 0.08)));
    // Setting handled tells the view that the event is dealt with, so its own scroll step does not
    // run.
    f.view.OnMouseWheel = [](QObject*, int, int, int, bool& handled) { handled = true; };
    const int y = f.view.ScrollY();
    Wheel(f.view, {10, 10}, -120);
    EXPECT_EQ(f.view.ScrollY(), y);
}

TEST(ViewSmooth, SmoothZoomAndScrollEndExactlyOnTarget)
{
    ViewFixture f(3000, 3000);
    std::vector<TRSSmoothTask> finished;
    f.view.OnFinishSmoothTask = [&](QObject*, TRSSmoothTask t) { finished.push_back(t); };
    f.view.SmoothZoomTo(250);
    QElapsedTimer t;
    t.start();
    // The tasks advance while events are processed, so the loop has to keep the event queue
    // running. The limit of 5 seconds turns a task that never ends into a failed expectation
    // instead of a hang.
    while (f.view.SmoothTaskRunning(rsstZoom) && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 30);
    EXPECT_EQ(f.view.Zoom(), 250);
    f.view.SmoothScrollTo(1003, 777);
    t.restart();
    while (f.view.SmoothTaskRunning(rsstScroll) && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 30);
    // At 250 % a canvas pixel is 2.5 window pixels wide, and 1003 is no multiple of that. The
    // scroll position must still be the exact target and not a snapped one.
    EXPECT_EQ(f.view.ScrollX(), 1003);
    EXPECT_EQ(f.view.ScrollY(), 777);
    EXPECT_EQ(finished, (std::vector<TRSSmoothTask>{rsstZoom, rsstScroll}));
}

TEST(ViewLocks, UpdateAndPaintCounters)
{
    ViewFixture f(800, 600);
    int changes = 0;
    f.view.OnViewChange = [&](QObject*, int) { ++changes; };
    f.view.LockUpdate();
    f.view.SetAutoShrink(true);
    // 800 x 600 does not fit the 400 x 300 view, so this call would shrink the picture at once if
    // updates were not locked. UnlockUpdate makes up for it.
    f.view.Update();
    EXPECT_EQ(f.view.Zoom(), 100); // the refresh waits for the lock
    f.view.UnlockUpdate();
    EXPECT_LT(f.view.Zoom(), 100);
    f.view.LockPaint();
    EXPECT_EQ(f.view.PaintLockCount(), 1);
    f.view.UnlockPaint(true);
    EXPECT_EQ(f.view.PaintLockCount(), 0);
}

TEST(ViewFitting, FitToWidthFillsTheAreaWidth)
{
    ViewFixture f(1000, 3000, 400, 300);
    f.view.FitToWidth();
    // The area width is read after fitting, when the vertical bar has already taken its share. The
    // picture is 1000 wide, hence the division by 10.
    EXPECT_NEAR(f.view.Zoom(), f.view.ImageAreaWidth() / 10.0, 1e-9);
    EXPECT_LE(f.view.ZoomedWidth(), f.view.ImageAreaWidth());
    // At a zoom that fits the width the picture is three times as tall as it is wide, far more
    // than the 300 pixels of the view.
    EXPECT_FALSE(f.view.VertScrollBar()->isHidden());
}

TEST(ViewWheel, NavigateMovesTheCurrentLayerWithWrapAround)
{
    ViewFixture f(200, 200);
    f.view.AddLayer(rslkShape, true, false, false, true, nullptr, 20, 20, 5, 5);
    f.view.AddLayer(rslkShape, true, false, false, true, nullptr, 20, 20, 50, 50);
    f.view.LayerAt(1).SetVisible(false);
    f.view.MouseWheelParams().Action = rsmwNavigate;
    // AddLayer made the layer added last the current one. Layer 1 is hidden, so just 0 and 2 are
    // left for the wheel to visit.
    EXPECT_EQ(f.view.CurrentLayer(), 2);
    Wheel(f.view, {10, 10}, -120); // backward: next, wrapping to 0
    EXPECT_EQ(f.view.CurrentLayer(), 0);
    Wheel(f.view, {10, 10}, 120); // forward: previous, skipping the hidden layer
    EXPECT_EQ(f.view.CurrentLayer(), 2);
}
