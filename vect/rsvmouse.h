// What the object tools draw over the view while the mouse works: the
// inverted preview of an object being dragged out, the rubber band, the
// rubber line of a polyline and the measuring hint. Painted on the window
// after the back buffer, so a mouse move repaints only this layer.
#pragma once

#include <QPoint>
#include <QRect>

#include <cstdint>

#include "view/rastrumview.h"

class TRastrumVect;

class TRSVOverlay : public TRSViewPaintHook {
public:
    explicit TRSVOverlay(TRastrumVect& view) : FView(view) { }
    void DrawWindow(QPainter& p) override;

    enum TShape : uint8_t {
        None = 0,
        Line,
        Rect,
        Ellipse,
        Ruler
    };
    TShape Shape = None;
    QPoint A, B; // client pixels
    bool Band = false; // the rubber band of the selection
    QRect BandRect;
    bool RubberLine = false;
    QPoint LineFrom, LineTo;

    // The box of whatever is drawn (client pixels).
    QRect Bounds() const;

private:
    TRastrumVect& FView;
};

// The number of the cursor shown over a grip code (and over polyline
// vertices: 13 a vertex, 14 a segment, 15 a vertex with Ctrl held); 0 none.
int32_t RSVGripCursor(int32_t grip);
