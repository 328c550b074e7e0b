// Plane geometry of the object hit test: distances from a point to segments,
// rectangles, ellipses and polygons, in doubles.
#pragma once

#include <vector>

#include "core/base/rsdefs.h"

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double RSVDistanceToSegment(double px, double py, double ax, double ay, double bx, double by);
// Distance to the filled rectangle with inclusive corners (0 inside).
double RSVDistanceToRect(double px, double py, double x1, double y1, double x2, double y2);
// Distance to the rectangle's outline (inside as well as outside).
double RSVDistanceToRectOutline(double px, double py, double x1, double y1, double x2, double y2);
// Distance to the outline of the ellipse inscribed in the rectangle, measured
// along the ray from its centre; inside reports the distance to the outline.
double RSVDistanceToEllipse(double px, double py, double x1, double y1, double x2, double y2, bool* inside = nullptr);
// Distance to the open path through the points (closed: back to the first).
double RSVDistanceToPath(double px, double py, const std::vector<TRSDPoint>& points, bool closed);
// Whether the point lies inside the polygon (even-odd rule).
bool RSVInsidePolygon(double px, double py, const std::vector<TRSDPoint>& points);
// Points along the arc of the ellipse inscribed in the rectangle from angle a0
// to a1 (radians; the point at angle a is centre + (rx cos a, ry sin a)),
// sweeping in the direction of increasing angle; equal angles give the whole ellipse.
std::vector<TRSDPoint> RSVArcPoints(double x1, double y1, double x2, double y2, double a0, double a1, int steps = 64);
