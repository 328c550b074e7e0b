// The layer-point tool driven through the view: lines, polylines and angles
// made by clicks (and drags), freehand polylines, Backspace and Escape while
// making one, measuring lengths, paths and angles with temporary layers, and
// editing the points of the current layer.
#include "view/rslayerpointtool.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>

#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "toolview.h"

namespace {

void Click(TToolView& t, int x, int y)
{
    t.D.Press(x, y);
    t.D.Release(x, y);
}

// The kind check is EXPECT, not ASSERT, because a fatal assertion cannot stand in a function that
// returns a value. The test therefore runs on after a mismatch, and the cast is only valid for an
// index that really holds a line. The layer stays the view's; the reference must not outlive it.
TRSLineLayer& Line(TToolView& t, int32_t i)
{
    EXPECT_EQ(t.v.LayerAt(i).Kind(), rslkLine);
    return static_cast<TRSLineLayer&>(t.v.LayerAt(i));
}

TRSPolylineLayer& Polyline(TToolView& t, int32_t i)
{
    EXPECT_EQ(t.v.LayerAt(i).Kind(), rslkPolyline);
    return static_cast<TRSPolylineLayer&>(t.v.LayerAt(i));
}

} // namespace

TEST(PointTool, LinesByTwoClicksOrADrag)
{
    TToolView t;
    std::string log;
    // Both handlers write to one string, so the final "NC" proves the order, new layer first and
    // finished line second, and that neither came twice.
    t.v.OnNewLayer = [&](QObject*, int32_t, TRSLayerKind k) { log += k == rslkLine ? "N" : "?"; };
    t.v.OnLayerNotifyEx = [&](QObject*, int32_t, TRSLayerEvent e) { log += e == rslCreated ? "C" : ""; };
    t.v.SetMouseInteractLayers(LB(mlClickCreateLineLayers));
    ASSERT_TRUE(t.v.LayerPointsTool().Enabled());
    Click(t, 20, 30);
    // Layer 0 is the picture. The line exists from the first click on, before it has its second
    // point.
    ASSERT_EQ(t.v.LayerCount(), 2);
    t.D.Move(80, 60);
    EXPECT_EQ(Line(t, 1).EndPoint(), (TRSDPoint{80, 60})); // it follows the mouse
    Click(t, 120, 80);
    EXPECT_EQ(Line(t, 1).StartPoint(), (TRSDPoint{20, 30}));
    EXPECT_EQ(Line(t, 1).EndPoint(), (TRSDPoint{120, 80}));
    EXPECT_FALSE(t.v.LayerPointsTool().Creating());
    EXPECT_EQ(log, "NC");
    EXPECT_EQ(t.Events.front(), rsiLayerPointsStart);
    EXPECT_EQ(t.Events.back(), rsiLayerPointsCreated);
    EXPECT_EQ(t.Infos.back(), 1);

    // One press, move and release gives both ends, with no second click.
    t.D.Drag(20, 100, 90, 140);
    ASSERT_EQ(t.v.LayerCount(), 3);
    EXPECT_EQ(Line(t, 2).EndPoint(), (TRSDPoint{90, 140}));
    // two clicks on one spot make no line
    t.Clear();
    // The first click starts a line and the second would give it no length, so it is cancelled and
    // the count stays at 3.
    Click(t, 150, 20);
    Click(t, 150, 20);
    EXPECT_EQ(t.v.LayerCount(), 3);
    EXPECT_EQ(t.CountOf(rsiLayerPointsCanceled), 1);
}

TEST(PointTool, PolylinesByClicksEndedOrClosedAndFreehand)
{
    TToolView t;
    t.v.SetMouseInteractLayers(LB(mlClickCreatePolylineLayers));
    Click(t, 20, 20);
    Click(t, 100, 20);
    Click(t, 100, 80);
    // The double click sets the fourth point and ends the line, leaving it open.
    t.D.DoubleClick(60, 100);
    ASSERT_EQ(t.v.LayerCount(), 2);
    TRSPolylineLayer& a = Polyline(t, 1);
    ASSERT_EQ(a.PointCount(), 4);
    EXPECT_NEAR(a.BitmapPoint(3).X, 60, 1e-6);
    EXPECT_NEAR(a.BitmapPoint(3).Y, 100, 1e-6);
    EXPECT_FALSE(a.PolylineClosed());
    // One less than the four points.
    EXPECT_EQ(t.CountOf(rsiLayerPointAdded), 3);

    // a click on the first point closes it; Backspace takes a point back
    Click(t, 150, 20);
    Click(t, 190, 20);
    // This third point is the one Backspace removes; the click at (190, 60) then takes its place
    // as index 2.
    Click(t, 170, 90);
    t.D.Key(Qt::Key_Backspace);
    Click(t, 190, 60);
    // Two pixels off the first point in x and y is near enough to close the line. The click adds
    // no point of its own, so three remain.
    Click(t, 152, 22);
    ASSERT_EQ(t.v.LayerCount(), 3);
    TRSPolylineLayer& b = Polyline(t, 2);
    EXPECT_TRUE(b.PolylineClosed());
    ASSERT_EQ(b.PointCount(), 3);
    EXPECT_NEAR(b.BitmapPoint(2).Y, 60, 1e-6);
    // Escape takes the whole layer back
    Click(t, 20, 120);
    Click(t, 60, 120);
    // The unfinished polyline already counts as a layer, which is why Escape has something to
    // remove.
    EXPECT_EQ(t.v.LayerCount(), 4);
    t.D.Key(Qt::Key_Escape);
    EXPECT_EQ(t.v.LayerCount(), 3);
    EXPECT_EQ(t.CountOf(rsiLayerPointsCanceled), 1);

    t.v.SetMouseInteractLayers(LB(mlDrawCreatePolylineLayers));
    t.D.Drag(20, 20, 120, 70, Qt::NoModifier, 10);
    ASSERT_EQ(t.v.LayerCount(), 4);
    TRSPolylineLayer& c = Polyline(t, 3);
    // The drag goes in 10 steps, and freehand drawing must keep at least that many points.
    EXPECT_GE(c.PointCount(), 10);
    EXPECT_NEAR(c.BitmapPoint(0).X, 20, 1e-6);
    EXPECT_NEAR(c.BitmapPoint(c.PointCount() - 1).X, 120, 1e-6);
}

TEST(PointTool, AnglesByThreeClicks)
{
    TToolView t;
    t.v.SetMouseInteractLayers(LB(mlClickCreateAngleLayers));
    Click(t, 100, 20);
    // The second click is the vertex: one arm runs right to (100, 20), the other down to (20,
    // 100), hence 90 degrees.
    Click(t, 20, 20);
    EXPECT_EQ(t.v.LayerCount(), 2);
    Click(t, 20, 100);
    ASSERT_EQ(t.v.LayerCount(), 2);
    ASSERT_EQ(t.v.LayerAt(1).Kind(), rslkAngle);
    auto& a = static_cast<TRSAngleLayer&>(t.v.LayerAt(1));
    EXPECT_EQ(a.AnglePoints()[0], (TRSPoint{100, 20}));
    EXPECT_EQ(a.AnglePoints()[1], (TRSPoint{20, 20}));
    EXPECT_EQ(a.AnglePoints()[2], (TRSPoint{20, 100}));
    EXPECT_NEAR(a.AngleValue(), 90, 1e-9);
    EXPECT_EQ(t.CountOf(rsiLayerPointsCreated), 1);
}

// Measurements show on a temporary layer while they are made and leave no
// layer behind; the handler of OnMeasure chooses the units of the text.
TEST(PointTool, MeasuresLengthPathAndAngle)
{
    TToolView t;
    // A layer of the user's own, made current so the test can see that measuring gives the current
    // layer back.
    const int32_t mine = t.v.AddNewLayer(rslkShape, 20, 20, 150, 100);
    t.v.SetCurrentLayer(mine);
    // 254 dpi is 10 pixels to the millimetre, so lengths in pixels divide by 10 in the texts
    // below.
    t.v.IO().Params().SetDpiX(254);
    t.v.IO().Params().SetDpiY(254);
    std::vector<std::pair<TRSMeasureType, double>> seen;
    // The unit comes by reference, and what the handler stores there decides the text. The value
    // it is given is still in pixels: 100 for the text "10.00 mm".
    t.v.OnMeasure = [&](QObject*, TRSMeasureType m, TRSUnits& u, double v, int32_t) {
        seen.emplace_back(m, v);
        u = rsuMillimeters;
    };
    TRSLayerPointsInteraction& p = t.v.LayerPointsTool();
    t.v.SetMouseInteractGeneral(B(miMeasureLength));
    t.D.Press(20, 50);
    t.D.Move(80, 50);
    // Picture, shape and the temporary line, which is gone again after the release.
    ASSERT_EQ(t.v.LayerCount(), 3);
    EXPECT_EQ(Line(t, 2).LabelText(), "6.00 mm"); // 60 pixels at 254 dpi
    t.D.Move(120, 50);
    t.D.Release(120, 50);
    EXPECT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(t.v.CurrentLayer(), mine);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, rsmLength);
    EXPECT_DOUBLE_EQ(seen.back().second, 100);
    EXPECT_EQ(p.MeasuredText(), "10.00 mm");
    EXPECT_GT(t.CountOf(rsiMeasuringLength), 0);
    // The temporary line must not be reported as a created layer.
    EXPECT_EQ(t.CountOf(rsiLayerPointsCreated), 0);

    t.v.SetMouseInteractGeneral(B(miMeasurePath));
    Click(t, 20, 20);
    Click(t, 80, 20);
    t.D.DoubleClick(80, 100);
    EXPECT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(seen.back().first, rsmPath);
    // 60 across plus 80 down.
    EXPECT_DOUBLE_EQ(seen.back().second, 140);
    EXPECT_EQ(p.MeasuredText(), "14.00 mm");

    t.v.SetMouseInteractGeneral(B(miMeasureAngle));
    Click(t, 100, 20);
    Click(t, 20, 20);
    Click(t, 20, 100);
    EXPECT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(seen.back().first, rsmAngle);
    EXPECT_NEAR(p.MeasuredValue(), 90, 1e-9);
    // An angle reads in degrees even though the handler asks for millimetres.
    EXPECT_EQ(p.MeasuredText(), "90.00\xC2\xB0");
}

TEST(PointTool, EditsThePointsOfTheCurrentLayer)
{
    TToolView t;
    const int32_t i = t.v.AddNewLayer(rslkPolyline, 10, 10, 20, 20);
    auto& pl = static_cast<TRSPolylineLayer&>(t.v.LayerAt(i));
    pl.SetBitmapPoints({{20, 20}, {100, 20}, {100, 100}});
    t.v.Update();
    std::string log;
    t.v.OnLayerNotifyEx = [&](QObject*, int32_t, TRSLayerEvent e) {
        if (e == rslMovedPoint) log += "m";
        if (e == rslEditedPoints) log += "E";
        if (e == rslAddedPoint) log += "A";
    };
    t.v.SetMouseInteractLayers(LB(mlEditLayerPoints));
    TRSLayerPointsInteraction& p = t.v.LayerPointsTool();
    ASSERT_TRUE(p.Enabled());
    ASSERT_TRUE(p.EditPoints());
    // The press lands exactly on point 1 and picks it up. Each of the 4 steps logs one "m", and
    // the release logs the single "E".
    t.D.Drag(100, 20, 140, 30, Qt::NoModifier, 4);
    EXPECT_NEAR(pl.BitmapPoint(1).X, 140, 1e-6);
    EXPECT_NEAR(pl.BitmapPoint(1).Y, 30, 1e-6);
    EXPECT_EQ(log, "mmmmE");
    EXPECT_EQ(t.Events.back(), rsiLayerPointsEdited);
    // a double click on a segment adds a point there
    t.D.DoubleClick(80, 25);
    // The segment now runs from (20, 20) to (140, 30), so at x = 80 it passes y = 20 + 10 x 60 /
    // 120 = 25, right under the double click. The new point goes between its two ends, as index 1,
    // and is selected for the Delete below.
    ASSERT_EQ(pl.PointCount(), 4);
    EXPECT_NEAR(pl.BitmapPoint(1).X, 80, 1e-6);
    EXPECT_EQ(p.SelectedPoint(), 1);
    // Delete takes the selected point away, never the layer while a point is selected
    t.D.Key(Qt::Key_Delete);
    EXPECT_EQ(pl.PointCount(), 3);
    t.D.Key(Qt::Key_Delete);
    EXPECT_EQ(pl.PointCount(), 2);
    // Two points are the least a polyline keeps. This third Delete changes nothing: neither a
    // point nor the layer goes, and only two removals are reported.
    t.D.Key(Qt::Key_Delete);
    EXPECT_EQ(pl.PointCount(), 2);
    EXPECT_EQ(t.v.LayerCount(), 2);
    EXPECT_EQ(t.CountOf(rsiLayerPointRemoved), 2);
    // with no point selected Delete removes the layer as usual
    Click(t, 300, 250);
    // The click far from every point dropped the selection.
    EXPECT_FALSE(p.EditingPoint());
    // Delete acts on the current layer, so the polyline is made current explicitly.
    t.v.SetCurrentLayer(i);
    t.D.Key(Qt::Key_Delete);
    EXPECT_EQ(t.v.LayerCount(), 1);
}
