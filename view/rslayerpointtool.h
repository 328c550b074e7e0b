// The layer-point tool: lines, polylines and angles made by clicking their
// points, polylines drawn freehand, the measuring of lengths, paths and
// angles with temporary layers, and the editing of the points of the current
// line, polyline or angle layer. Positions are window pixels.
#pragma once

#include <QPoint>

#include <vector>

#include "view/rsuserinteractions.h"

// What the tool makes, as the view chooses from its interaction sets.
enum TRSPointToolMode : uint8_t {
    rsptNone = 0,
    rsptClickLine, // two clicks, or a drag, make a line layer
    rsptClickPolyline, // clicks add points; a double click or Enter ends, a click on the first point closes it
    rsptDrawPolyline, // a drag draws the points
    rsptClickAngle, // three clicks: arm end, vertex, arm end
    rsptMeasureLength, // as a line, measured and then taken away
    rsptMeasurePath, // as a clicked polyline, measured and then taken away
    rsptMeasureAngle, // as an angle, measured and then taken away
};

class TRSLayerPointsInteraction : public TRSUserInteraction {
public:
    explicit TRSLayerPointsInteraction(TRastrumView& view) : TRSUserInteraction(view) { }

    TRSPointToolMode Mode() const { return FMode; }
    void SetMode(TRSPointToolMode v);
    // The points of the current line, polyline or angle layer can be dragged;
    // a click selects one, Delete removes it (polylines keep two), a double
    // click on a polyline's segment adds one there.
    bool EditPoints() const { return FEdit; }
    void SetEditPoints(bool v);
    bool Measuring() const { return FMode >= rsptMeasureLength; }
    // A layer is being made or measured.
    bool Creating() const { return FNewLayer >= 0; }
    // The layer being made or measured (-1 none).
    int32_t NewLayer() const { return FNewLayer; }
    // The point of the current layer that is selected or dragged (-1 none).
    int32_t SelectedPoint() const { return FSelected; }
    bool EditingPoint() const { return FSelected >= 0; }
    bool Busy() const override { return Creating() || FDrag >= 0; }
    // The last measurement: pixels (length, path) or degrees, and its text.
    double MeasuredValue() const { return FValue; }
    const std::string& MeasuredText() const { return FText; }

    bool MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y, bool buttonDown) override;
    bool MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) override;
    bool DoubleClick(int32_t x, int32_t y) override;
    void Key(int qtKey, Qt::KeyboardModifiers mods, bool down) override;
    bool Apply() override;
    void Cancel() override;
    void Reset() override;
    void DrawWindow(QPainter& p) override;

private:
    TRSLayerKind KindOfMode() const;
    // The bitmap point of a window position.
    TRSDPoint Bitmap(int32_t x, int32_t y) const;
    void Begin(TRSDPoint p, int32_t x, int32_t y);
    // Writes the fixed points and the one following the mouse into the layer.
    void Place(int32_t x, int32_t y);
    void Measure(int32_t x, int32_t y);
    bool Finish();
    void RemoveNew();
    bool NearFirst(int32_t x, int32_t y) const;
    // Points of the current layer in bitmap pixels (empty when it has none to edit).
    std::vector<TRSDPoint> EditablePoints() const;
    void SetEditablePoint(int32_t index, TRSDPoint p);
    int32_t PointAt(int32_t x, int32_t y) const;

    TRSPointToolMode FMode = rsptNone;
    bool FEdit = false;
    int32_t FNewLayer = -1, FReturnLayer = 0;
    std::vector<TRSDPoint> FPoints; // the fixed points, bitmap pixels
    TRSDPoint FFloat{}; // the point that follows the mouse
    bool FPressed = false, FDragged = false;
    QPoint FPress;
    int32_t FDrag = -1, FSelected = -1;
    bool FPointMoved = false;
    double FValue = 0;
    std::string FText;
};
