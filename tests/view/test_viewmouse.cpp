// The view's mouse and keys driven with synthetic events: the interaction
// sets and their exclusivity, rectangle, ellipse, polygon and lasso
// selections with Shift and Ctrl, select zoom, arrow moves, the cursors, the
// magic wand against ImageMagick's flood fill and lasso fills against
// Pillow's polygon.
#include "view/rastrumview.h"
#include "view/rscursors.h"
#include "view/rsregionselect.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mousedriver.h"
#include "support/oracle.h"

namespace {

// The general and the layer interactions are two separate bit sets, so B and LB each turn an item
// of their own enum into a bit. The results can be joined with |, and 0 stands for an empty set.
constexpr TRSMouseInteract B(TRSMouseInteractItems i)
{
    return RSInteractBit(i);
}
constexpr TRSMouseInteractLayers LB(TRSMouseInteractLayerItems i)
{
    return RSLayerInteractBit(i);
}

// A view of w x h at zoom 100 without border or centring: window pixel =
// bitmap pixel.
struct TView {
    // D is built from v and members are initialised in declaration order, so v has to stay
    // declared before D. The defaults leave a strip of the 400 x 300 view outside the 300 x 200
    // picture, which lets tests drag or click past the picture's edges.
    explicit TView(int w = 300, int h = 200, int vw = 400, int vh = 300) : D{v}
    {
        v.SetBorderStyle(bsNone);
        v.SetCenter(false);
        v.resize(vw, vh);
        TRSBitmap* b = v.Bitmap();
        b->Allocate(w, h, rs24RGB);
        b->Fill(double(clWhite));
        // The pixels were written straight through the bitmap pointer, so the layer is told of the
        // change before the view is updated.
        v.LayerAt(0).Invalidate();
        v.Update();
    }
    // Counts the mask pixels that are not zero, whatever their value. It walks the mask's own
    // height and width, so the result is an area in bitmap pixels that can be compared with the
    // dragged rectangle's width times height.
    int64_t Count()
    {
        TRSMask& m = v.SelectionMask();
        int64_t n = 0;
        for (int y = 0; y < m.Height(); ++y)
            for (int x = 0; x < m.Width(); ++x) n += m.GetPixel(x, y) != 0;
        return n;
    }
    TRastrumView v;
    TMouseDriver D;
};

} // namespace

// ---------------------------------------------------------------- the sets

TEST(ViewInteract, ExclusivityRulesTable)
{
    // oldG and oldL are the sets before the assignment, g and l the sets asked for, and wantG and
    // wantL what the rules must leave. generalAssigned tells which of the two sets the caller has
    // just assigned, and that decides which side gives way in a conflict between them.
    struct TCase {
        const char* name;
        TRSMouseInteract oldG;
        TRSMouseInteractLayers oldL;
        bool generalAssigned;
        TRSMouseInteract g;
        TRSMouseInteractLayers l;
        TRSMouseInteract wantG;
        TRSMouseInteractLayers wantL;
    };
    // The first and last rows belong together: selection alone lets mlMoveLayers stay, but with
    // miZoom beside it the layer set is emptied. In the third row miSelect was already in the old
    // set, so miSelectCircle is the one new bit and wins, whereas the second row starts from
    // nothing and miSelect comes first.
    const TCase cases[] = {
        {"zoom is not exclusive", 0, LB(mlMoveLayers), true, B(miZoom) | B(miSelect), LB(mlMoveLayers),
            B(miZoom) | B(miSelect), 0},
        {"the first new item wins", 0, 0, true, B(miSelect) | B(miSelectCircle), 0, B(miSelect), 0},
        {"a newly added item beats an older one", B(miSelect), 0, true, B(miSelect) | B(miSelectCircle), 0,
            B(miSelectCircle), 0},
        {"smooth zoom pushes zoom out", 0, 0, true, B(miSmoothZoom) | B(miZoom), 0, B(miSmoothZoom), 0},
        {"zoom pushes the double-click zoom out", 0, 0, true, B(miZoom) | B(miDblClickZoom), 0, B(miZoom), 0},
        {"a creation item removes the selection", B(miSelect), 0, false, B(miSelect), LB(mlCreateTextLayers), 0,
            LB(mlCreateTextLayers)},
        {"one creation item wins, moving stays", 0, 0, false, 0,
            LB(mlCreateShapeLayers) | LB(mlCreateTextLayers) | LB(mlMoveLayers), 0,
            LB(mlCreateShapeLayers) | LB(mlMoveLayers) | LB(mlRotateLayers) * 0},
        {"a pixel tool drops the layer tools", 0, LB(mlMoveLayers) | LB(mlResizeLayers), true, B(miCropTool),
            LB(mlMoveLayers) | LB(mlResizeLayers), B(miCropTool), 0},
        {"polygon selection drops zoom", 0, 0, true, B(miSelectPolygon) | B(miZoom), 0, B(miSelectPolygon), 0},
        {"moving layers drops scroll", 0, 0, false, B(miScroll), LB(mlMoveLayers), 0, LB(mlMoveLayers)},
        {"selection with layer moving keeps both", 0, 0, true, B(miSelect), LB(mlMoveLayers) | LB(mlEditLayerPoints),
            B(miSelect), LB(mlMoveLayers)},
    };
    for (const TCase& c : cases) {
        // The resolver gives its answer through g and l, so each case works on copies and the
        // table stays constant. Exactly one of the two assigned flags is true in a call.
        TRSMouseInteract g = c.g;
        TRSMouseInteractLayers l = c.l;
        TRSLayerOptions o = RSDefaultLayerOptions;
        RSResolveMouseInteract(c.oldG, c.oldL, c.generalAssigned, !c.generalAssigned, g, l, o);
        EXPECT_EQ(g, c.wantG) << c.name;
        EXPECT_EQ(l, c.wantL) << c.name;
    }
}

TEST(ViewInteract, SettersGoThroughTheRulesAndLegacyNames)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miSelect));
    // Assigning the layer set also changes the general one: a creation item takes miSelect away,
    // as in the table above.
    t.v.SetMouseInteractLayers(LB(mlCreateTextLayers));
    EXPECT_EQ(t.v.MouseInteractGeneral(), 0u);
    EXPECT_EQ(t.v.MouseInteractLayers(), LB(mlCreateTextLayers));
    // One list of names feeds both sets, and the layer item is spelled with the mi prefix here
    // too. miNothing leaves no bit in either set.
    t.v.SetMouseInteractNames({"miZoom", "miSelect", "miMoveLayers", "miNothing"});
    // the layer set is assigned second: moving layers takes the zoom away
    EXPECT_EQ(t.v.MouseInteractGeneral(), B(miSelect));
    EXPECT_EQ(t.v.MouseInteractLayers(), LB(mlMoveLayers));
}

// ---------------------------------------------------------------- rectangle

TEST(ViewSelect, DragMakesAFiveThousandPixelMaskWithTheEventsInOrder)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miSelect));
    std::string events;
    t.v.OnBeforeSelectionChange = [&](QObject*) { events += 'B'; };
    t.v.OnSelectionChanging = [&](QObject*) { events += 'c'; };
    t.v.OnSelectionChange = [&](QObject*) { events += 'E'; };
    // The end of a drag is exclusive: from 10 to 110 covers columns 10 to 109 and from 10 to 60
    // covers rows 10 to 59, which makes 100 x 50 = 5000 pixels. X2 and Y2 are the last selected
    // column and row, not one past them.
    t.D.Drag(10, 10, 110, 60);
    TRSMask& m = t.v.SelectionMask();
    EXPECT_EQ(t.Count(), 5000);
    EXPECT_EQ(m.X1(), 10);
    EXPECT_EQ(m.Y1(), 10);
    EXPECT_EQ(m.X2(), 109);
    EXPECT_EQ(m.Y2(), 59);
    // At least three events means one B, one or more c and one E. The search from index 1 for
    // something other than c must stop at the last character, so nothing else comes between the
    // first and the last event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), 'B');
    EXPECT_EQ(events.back(), 'E');
    EXPECT_EQ(events.find_first_not_of('c', 1), events.size() - 1) << events;
    // each move recomputed the one polygon of the gesture
    EXPECT_EQ(t.v.SelectionPoints().size(), 4u);
    EXPECT_EQ(t.v.SelectionKind(), 1);
}

TEST(ViewSelect, ShiftAddsCtrlRemovesAndAClickDeselects)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miSelect));
    t.D.Drag(10, 10, 60, 60);
    EXPECT_EQ(t.Count(), 2500);
    // The second rectangle is 20 x 10 and does not touch the first, so its 200 pixels are simply
    // added. The selection now holds two polygons, with one value for each.
    t.D.Drag(100, 10, 120, 20, Qt::ShiftModifier);
    EXPECT_EQ(t.Count(), 2500 + 200);
    EXPECT_EQ(t.v.SelectionPolygonValues(), (std::vector<int32_t>{1, 1}));
    // This rectangle lies wholly inside the first one and cuts a hole of 10 x 10 pixels, so (25,
    // 25) is out while (15, 15) stays in.
    t.D.Drag(20, 20, 30, 30, Qt::ControlModifier);
    EXPECT_EQ(t.Count(), 2700 - 100);
    EXPECT_FALSE(t.v.IsPointInsideSelection(25, 25));
    EXPECT_TRUE(t.v.IsPointInsideSelection(15, 15));
    // A press and release at one point outside the selection, with no modifier, clears it.
    t.D.Press(200, 150);
    t.D.Release(200, 150);
    EXPECT_FALSE(t.v.Selected());
    EXPECT_EQ(t.Count(), 0);
}

TEST(ViewSelect, RectangleRulesAltSquareRatioFixedSizeClamp)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miSelect));
    // The drag is 50 wide and 20 high; Alt stretches the height to the width.
    t.D.Drag(10, 10, 60, 30, Qt::AltModifier);
    EXPECT_EQ(t.Count(), 50 * 50); // square
    t.v.Deselect(); // a press inside the selection would move it
    // The ratio is height over width, and the width of the drag decides: 100 wide gives 50 high
    // although the mouse went down by 70.
    t.v.SetSelectionAspectRatio(0.5);
    t.D.Drag(10, 10, 110, 80);
    EXPECT_EQ(t.Count(), 100 * 50); // height = 0.5 x width
    t.v.Deselect();
    // A ratio of 0 switches to a rectangle of fixed size that the press alone places, so the
    // points are checked before the release.
    t.v.SetSelectionAspectRatio(0);
    t.D.Press(150, 100);
    // a 100 x 100 rectangle centred on the press appears at once
    const auto& p = t.v.SelectionPoints();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].X, 100);
    EXPECT_EQ(p[0].Y, 50);
    EXPECT_EQ(p[2].X, 200);
    EXPECT_EQ(p[2].Y, 150);
    t.D.Release(150, 100);
    // A negative ratio brings back free rectangles, which the next drag relies on. It covers 140 x
    // 140 pixels from (250, 150), of which 50 x 50 lie in the 300 x 200 picture.
    t.v.SetSelectionAspectRatio(-1);
    t.v.Deselect();
    // a rectangle past the picture is cut at its edges; zero width is ignored
    t.D.Drag(250, 150, 390, 290);
    EXPECT_EQ(t.Count(), 50 * 50);
    t.v.Deselect();
    // Both x values are 30, so the rectangle has no width. The Deselect before it ensures that a
    // selection found afterwards could only come from this call.
    t.v.SelectRect(30, 30, 30, 90);
    EXPECT_FALSE(t.v.Selected());
}

// ---------------------------------------------------------------- ellipse and polygon

TEST(ViewSelect, EllipsePointCounts)
{
    // The counts agree with the circumference cut to a whole number, but not below 50: radius 20
    // gives 125.66 and so 125 points, while radius 5 would give only 31.
    TView t;
    t.v.SelectEllipse(100, 100, 5, 5);
    EXPECT_EQ(t.v.SelectionPoints().size(), 50u);
    t.v.SelectEllipse(100, 100, 20, 20);
    EXPECT_EQ(t.v.SelectionPoints().size(), 125u);
    // at zoom 200 the window radius 40 is 20 bitmap pixels
    t.v.SetZoom(200);
    // SelectEllipse takes window pixels, so the same bitmap ellipse needs twice the radius at this
    // zoom.
    t.v.SelectEllipse(100, 100, 40, 40);
    EXPECT_EQ(t.v.SelectionPoints().size(), 125u);
    EXPECT_EQ(t.v.SelectionKind(), 2);
}

TEST(ViewSelect, PolygonByClicksWithAltConstraintAndDoubleClick)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miSelectPolygon));
    t.D.Press(20, 20);
    t.D.Release(20, 20);
    t.D.Press(120, 30, Qt::AltModifier); // 100 right, 10 down: a horizontal edge
    t.D.Release(120, 30, Qt::AltModifier);
    // The polygon stays open between clicks although the button is up. The stored corner is the
    // constrained one, with the y of the first corner, not the place where the mouse was.
    EXPECT_TRUE(t.v.DrawingPolygon());
    ASSERT_EQ(t.v.SelectionPoints().size(), 2u);
    EXPECT_EQ(t.v.SelectionPoints()[1].X, 120);
    EXPECT_EQ(t.v.SelectionPoints()[1].Y, 20);
    t.D.Press(120, 120);
    t.D.Release(120, 120);
    t.D.DoubleClick(20, 120);
    EXPECT_FALSE(t.v.DrawingPolygon());
    EXPECT_TRUE(t.v.Selected());
    // the square 20..120 x 20..120 from four clicks (the double click's
    // press added the last corner)
    EXPECT_EQ(t.Count(), 100 * 100);
}

// The lasso fill equals Pillow's polygon fill inside its edges.
TEST(ViewSelect, LassoFillMatchesPillowInsideTheEdges)
{
    // The star's radius runs from 35 to 85 around (100, 100), so the outline keeps at least 15
    // pixels from the picture's edges and no clipping takes part in the comparison.
    TView t(200, 200, 300, 300);
    t.v.SetMouseInteractGeneral(B(miSelectLasso));
    std::vector<std::pair<int, int>> pts;
    for (int k = 0; k < 60; ++k) {
        const double a = 2 * 3.14159265358979 * k / 60;
        const double r = 60 + 25 * std::sin(5 * a);
        pts.emplace_back(int(100 + r * std::cos(a)), int(100 + r * std::sin(a)));
    }
    t.D.Press(pts[0].first, pts[0].second);
    for (size_t k = 1; k < pts.size(); ++k) t.D.Move(pts[k].first, pts[k].second);
    t.D.Release(pts.back().first, pts.back().second);
    ASSERT_TRUE(t.v.Selected());
    std::string coords;
    // Pillow gets the points the view recorded, not the ones sent to the mouse, so the test
    // compares the two fills and not how the path was sampled.
    for (const TRSPoint& p : t.v.SelectionPoints()) coords += std::to_string(p.X) + "," + std::to_string(p.Y) + ";";
    const std::string script = R"(
import sys
from PIL import Image, ImageDraw
pts = [tuple(map(int, p.split(','))) for p in sys.argv[1].split(';') if p]
im = Image.new('1', (200, 200), 0)
ImageDraw.Draw(im).polygon(pts, fill=1, outline=1)
sys.stdout.write(''.join('1' if im.getpixel((x, y)) else '0' for y in range(200) for x in range(200)))
)";
    const std::string ref = RunPythonScript(script, {coords});
    // The script prints one character per pixel, row by row, so pixel (x, y) is at y * 200 + x.
    // The length must be right before the loops index into it, as a failed script would give a
    // shorter text.
    ASSERT_EQ(ref.size(), 200u * 200u);
    TRSMask& m = t.v.SelectionMask();
    int differ = 0, inside = 0;
    // The outermost rows and columns are left out so that the 3 x 3 neighbourhood stays inside the
    // reference.
    for (int y = 1; y < 199; ++y)
        for (int x = 1; x < 199; ++x) {
            // pixels whose neighbourhood is uniform in Pillow's fill are interior
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (ref[size_t((y + dy) * 200 + x + dx)] != ref[size_t(y * 200 + x)]) uniform = false;
            // Two fill rules may disagree about pixels on the outline, so pixels there are not
            // compared.
            if (!uniform) continue;
            inside += ref[size_t(y * 200 + x)] == '1';
            differ += (m.GetPixel(x, y) != 0) != (ref[size_t(y * 200 + x)] == '1');
        }
    // Without a minimum of inside pixels, two empty fills would pass as equal.
    EXPECT_GT(inside, 8000);
    EXPECT_EQ(differ, 0);
}

// ---------------------------------------------------------------- magic wand

// Regions of clearly different colours (with a little noise inside them):
// the wand's region equals ImageMagick's -fuzz flood fill away from the edges.
TEST(ViewSelect, MagicWandMatchesImageMagickFloodFill)
{
    if (!HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
    TView t(160, 120, 300, 200);
    TRSBitmap* b = t.v.Bitmap();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // The ring lies between 20 and 45 pixels from (60, 60). The press at (60, 25) is 35
            // pixels from that centre and so lands in it.
            const bool ring = std::hypot(x - 60, y - 60) < 45 && std::hypot(x - 60, y - 60) > 20;
            const bool bar = x > 120 && y > 10 && y < 110;
            // The noise runs from -4 to 4, so two pixels of one region differ by at most 8 in a
            // channel, below the tolerance of 15. Ring and background are 190 apart in their first
            // channel.
            const int n = (x * 7 + y * 13) % 9 - 4; // noise within the tolerance
            TRGB c = ring ? TRGB{uint8_t(40 + n), uint8_t(160 + n), uint8_t(200 + n)}
                          : TRGB{uint8_t(230 + n), uint8_t(230 + n), uint8_t(230 + n)};
            if (bar) c = TRGB{uint8_t(40 + n), uint8_t(160 + n), uint8_t(200 + n)}; // same colour, not connected
            b->SetPixels(x, y, c);
        }
    t.v.LayerAt(0).Invalidate();
    t.v.SetMouseInteractGeneral(B(miSelectMagicWand));
    t.D.Press(60, 25);
    t.D.Release(60, 25);
    ASSERT_TRUE(t.v.Selected());
    const std::string dir = TestDir("viewmouse-wand");
    const std::string in = dir + "/in.ppm", out = dir + "/out.pbm";
    std::string ppm = "P6\n160 120\n255\n";
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const TRGB c = b->Pixels(x, y);
            // The PPM wants red, green, blue in that order, so the channels are written by name
            // rather than by copying the pixel's bytes.
            ppm += char(c.r), ppm += char(c.g), ppm += char(c.b);
        }
    WriteFileText(in, ppm);
    // fill the region black, everything else white: the region as a bitmap
    // the wand's tolerance 15 of 255 as ImageMagick's percentage
    const std::string cmd = "convert " + in + " -fuzz 5.88% -fill '#000000' -draw 'color 60,25 floodfill' " +
        "-fill white +opaque '#000000' -compress none " + out;
    ASSERT_EQ(RunCommand(cmd).Status, 0) << cmd;
    const TOracleImage ref = MagickDecode(out);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.width, 160);
    // The decoded image has four bytes per pixel, and the first one is enough to tell black from
    // white.
    auto dark = [&](int x, int y) { return ref.rgba[size_t(y * 160 + x) * 4] < 128; };
    TRSMask& m = t.v.SelectionMask();
    int differ = 0, selected = 0;
    for (int y = 1; y < 119; ++y)
        for (int x = 1; x < 159; ++x) {
            const bool r = dark(x, y);
            bool edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) edge = edge || (dark(x + dx, y + dy) != r);
            // Pixels with a neighbour on the other side of the boundary are skipped, as in the
            // lasso test, and the count of selected pixels again rules out a match of two empty
            // regions.
            if (edge) continue;
            selected += r;
            differ += (m.GetPixel(x, y) != 0) != r;
        }
    EXPECT_GT(selected, 3000);
    EXPECT_EQ(differ, 0);
    EXPECT_FALSE(t.v.IsPointInsideSelection(140, 60)); // the bar of the same colour is not connected
    // Shift adds the bar; a click outside the picture changes nothing
    t.D.Press(140, 60, Qt::ShiftModifier);
    t.D.Release(140, 60, Qt::ShiftModifier);
    EXPECT_TRUE(t.v.IsPointInsideSelection(140, 60));
    const int64_t before = t.Count();
    // (250, 150) is inside the 300 x 200 view but beyond the 160 x 120 picture.
    t.D.Press(250, 150);
    t.D.Release(250, 150);
    EXPECT_EQ(t.Count(), before);
}

TEST(ViewSelect, ChromaKeySelectsEveryMatchingPixel)
{
    TView t(100, 100);
    TRSBitmap* b = t.v.Bitmap();
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) b->SetPixels(x, y, (x / 10 + y / 10) % 2 ? TRGB{0, 255, 0} : TRGB{200, 30, 30});
    // The picture is a chessboard of 10 x 10 squares, half of it green. Equal squares touch only
    // at their corners, so a fill through shared sides would stop after 100 pixels; 5000 shows
    // that colour alone decides.
    t.v.ChromaKeySelect(15, 5); // a green square
    EXPECT_EQ(t.Count(), 5000);
    EXPECT_EQ(t.v.ChromaKeyColor(), RSRGBToColor(0, 255, 0));
    // A point outside the picture has no colour to take, and the earlier selection stays.
    t.v.ChromaKeySelect(500, 500);
    EXPECT_EQ(t.Count(), 5000);
}

TEST(ViewSelect, WandFillIsIterativeOnALargeSerpentine)
{
    // a one-pixel path that winds through the whole picture: a recursive
    // fill would need a stack frame per pixel
    TRSBitmap b;
    b.Allocate(2001, 2001, rs24RGB);
    b.Fill(double(clBlack));
    for (int y = 0; y < 2001; y += 2) {
        for (int x = 0; x < 2001; ++x) b.SetPixels(x, y, TRGB{255, 255, 255});
        // The joining pixel alternates between the right end and the left end, so each white row
        // is entered at one end and left at the other. The last row, 2000, has no row below it and
        // gets no joining pixel.
        if (y + 1 < 2001) b.SetPixels((y / 2) % 2 ? 0 : 2000, y + 1, TRGB{255, 255, 255});
    }
    TRSMask m;
    ASSERT_TRUE(RSMagicWandRegion(b, 0, 0, 15, 1, false, m));
    int64_t n = 0;
    for (int y = 0; y < 2001; ++y)
        for (int x = 0; x < 2001; ++x) n += m.GetPixel(x, y) != 0;
    // 1001 full rows of 2001 pixels and the 1000 joints between them.
    EXPECT_EQ(n, 1001 * 2001 + 1000);
}

// ---------------------------------------------------------------- zoom, move, keys, cursors

TEST(ViewSelect, SelectZoomFactorAndCentring)
{
    TView t(1000, 800, 800, 600);
    t.v.SetMouseInteractGeneral(B(miSelectZoom));
    // The view allows 800 / 200 = 4 across and 600 / 100 = 6 down. The smaller factor is used so
    // that the whole rectangle fits, which gives zoom 400.
    t.D.Drag(100, 100, 300, 200); // 200 x 100 bitmap pixels
    EXPECT_DOUBLE_EQ(t.v.Zoom(), 400);
    EXPECT_FALSE(t.v.Selected());
    // the rectangle's centre (200, 150) sits in the middle of the area
    EXPECT_NEAR(t.v.ScreenToBitmapX(400), 200, 1);
    EXPECT_NEAR(t.v.ScreenToBitmapY(300), 150, 1);
}

TEST(ViewSelect, ZoomClicksAndArrowMoves)
{
    TView t(600, 400, 300, 200);
    t.v.SetMouseInteractGeneral(B(miZoom));
    // The bitmap column under the pointer is noted before the click, because zooming must keep
    // that column in place, give or take a pixel of rounding. The picture is larger than the view,
    // which leaves room to scroll.
    const int32_t bx = t.v.ScreenToBitmapX(100);
    t.D.Press(100, 80);
    t.D.Release(100, 80);
    EXPECT_DOUBLE_EQ(t.v.Zoom(), 150);
    EXPECT_NEAR(t.v.ScreenToBitmapX(100), bx, 1);
    t.D.Press(100, 80, Qt::NoModifier, Qt::RightButton);
    t.D.Release(100, 80, Qt::NoModifier, Qt::RightButton);
    EXPECT_DOUBLE_EQ(t.v.Zoom(), 100);

    TView s;
    s.v.SetMouseInteractGeneral(B(miSelect));
    s.D.Drag(10, 10, 30, 30);
    // A plain arrow moves the selection by one pixel and Shift makes it ten, so Y1 goes from 10 to
    // 20 and the area stays 20 x 20.
    s.D.Key(Qt::Key_Right);
    EXPECT_EQ(s.v.SelectionMask().X1(), 11);
    s.D.Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(s.v.SelectionMask().Y1(), 20);
    EXPECT_EQ(s.Count(), 400);
    // Ctrl moves the bottom-right corner: the rectangle grows
    s.D.Key(Qt::Key_Right, Qt::ControlModifier);
    // One more column on a selection 20 high: 21 x 20.
    EXPECT_EQ(s.Count(), 420);
    // a handled special key does nothing else
    s.v.OnSpecialKey = [](QObject*, uint16_t, Qt::KeyboardModifiers, bool& handled) { handled = true; };
    s.D.Key(Qt::Key_Left);
    EXPECT_EQ(s.v.SelectionMask().X1(), 11);
}

TEST(ViewSelect, MovingTheSelectionByDragStaysInside)
{
    TView t(200, 100);
    t.v.SetMouseInteractGeneral(B(miSelect));
    t.D.Drag(10, 10, 30, 30);
    // The press falls inside the selection, so the drag moves it instead of starting a new
    // rectangle.
    t.D.Drag(20, 20, 60, 25); // inside: moves by (40, 5)
    EXPECT_EQ(t.v.SelectionMask().X1(), 50);
    EXPECT_EQ(t.v.SelectionMask().Y1(), 15);
    t.D.Drag(55, 20, 390, 20); // past the right edge: stops there
    // The move asks for 335 to the right but only 130 are left. The unchanged count of 400 shows
    // that the selection was stopped, not cut off at the edge.
    EXPECT_EQ(t.v.SelectionMask().X2(), 199);
    EXPECT_EQ(t.Count(), 400);
}

TEST(ViewCursors, TableAndModifiers)
{
    // The cursors are registered first, and then each number from 1778 to 1817 must have a
    // picture.
    RSRegisterViewCursors();
    for (int n = 1778; n <= 1817; ++n) EXPECT_FALSE(RSCursorPixmap(n).isNull()) << n;
    TView t;
    EXPECT_EQ(t.v.CursorNumber(), 1785);
    t.v.SetMouseInteractGeneral(B(miSelect));
    t.D.Key(Qt::Key_Shift, Qt::ShiftModifier, false);
    EXPECT_EQ(t.v.ShownCursor(), 1791);
    t.D.Key(Qt::Key_Control, Qt::ControlModifier, false);
    EXPECT_EQ(t.v.ShownCursor(), 1792);
    // A move without modifiers puts the plain cursor back after the Shift and Ctrl ones.
    t.D.Move(50, 50);
    EXPECT_EQ(t.v.ShownCursor(), 1785);
    t.D.Drag(10, 10, 100, 100);
    t.D.Move(50, 50);
    EXPECT_EQ(t.v.ShownCursor(), 1790); // inside a moveable selection
    t.D.Move(100, 100);
    EXPECT_EQ(t.v.ShownCursor(), 1786); // the bottom-right grip
    int asked = 0;
    // The handler gets the cursor number by reference, and what it writes there is what the view
    // shows.
    t.v.OnSetCursor = [&](QObject*, int32_t& c) {
        ++asked;
        c = 1800;
    };
    t.D.Move(200, 150);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(t.v.ShownCursor(), 1800);
    t.v.OnSetCursor = nullptr;
    // With automatic cursors off, the pointer over the selection no longer brings 1790; the last
    // cursor stays, even though the handler is gone.
    t.v.SetAutoCursors(false);
    t.D.Move(50, 50);
    EXPECT_EQ(t.v.ShownCursor(), 1800);
}

// A moving scroll on a view that has no width maps nothing (no division by 0).
TEST(ViewInteract, MovingScrollOnAZeroWidthClient)
{
    TView t(2000, 2000, 0, 0);
    t.v.SetMouseInteractGeneral(B(miMovingScroll));
    t.D.Move(0, 0);
    EXPECT_EQ(t.v.ScrollX(), 0);
    EXPECT_EQ(t.v.ScrollY(), 0);
    TView w(2000, 2000, 200, 200);
    // With a divisor of 0 this single move must already carry the view close to the end. The
    // pointer is at 199 of 200, and the picture can scroll by 2000 - 200 = 1800.
    w.v.SetSmoothDivisor(0);
    w.v.SetMouseInteractGeneral(B(miMovingScroll));
    w.D.Move(199, 199);
    EXPECT_GT(w.v.ScrollX(), 1500);
}

TEST(ViewInteract, RightPressWhileLeftIsHeldIsIgnored)
{
    TView t;
    t.v.SetMouseInteractGeneral(B(miSelect));
    t.D.Press(10, 10);
    t.D.Move(50, 50);
    // The right button must neither end nor restart the left drag. Had the selection stopped at
    // (50, 50) it would count 1600 pixels; going on to (60, 60) gives 50 x 50.
    t.D.Press(50, 50, Qt::NoModifier, Qt::RightButton);
    t.D.Release(50, 50, Qt::NoModifier, Qt::RightButton);
    t.D.Move(60, 60);
    t.D.Release(60, 60);
    EXPECT_EQ(t.Count(), 2500);
}
