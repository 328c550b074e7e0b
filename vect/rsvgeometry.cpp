/*
 * Computes distances and containment for points against simple shapes, and samples elliptical
 * arcs. Rectangle corners are put in order first, so callers may pass them either way round. Paths
 * are reduced to segments, and a flat ellipse falls back to the diagonal of its box.
 */
#include "vect/rsvgeometry.h"

#include <algorithm>
#include <cmath>

double RSVDistanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // t is the position of the nearest point along the line, and a zero-length segment uses its
    // start. For (0, 0)-(10, 0) and the point (13, 4), t = 1.3 is clamped to 1 and the distance is
    // 5.
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

double RSVDistanceToRect(double px, double py, double x1, double y1, double x2, double y2)
{
    const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    const double dx = px < l ? l - px : px > r ? px - r : 0;
    const double dy = py < t ? t - py : py > b ? py - b : 0;
    return std::sqrt(dx * dx + dy * dy);
}

double RSVDistanceToRectOutline(double px, double py, double x1, double y1, double x2, double y2)
{
    const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    if (px < l || px > r || py < t || py > b) return RSVDistanceToRect(px, py, l, t, r, b);
    return std::min(std::min(px - l, r - px), std::min(py - t, b - py));
}

double RSVDistanceToEllipse(double px, double py, double x1, double y1, double x2, double y2, bool* inside)
{
    const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    const double dx = px - cx, dy = py - cy;
    if (rx <= 0 || ry <= 0) {
        if (inside) *inside = false;
        return RSVDistanceToSegment(px, py, l, t, r, b);
    }
    // n is the centre distance relative to the outline on the same ray. With rx = 10, ry = 5 and
    // an offset of (20, 0), n = 2 and the result is 0.5 * 20 = 10. The centre itself has no ray,
    // so it takes the smaller radius.
    const double n = std::hypot(dx / rx, dy / ry);
    if (inside) *inside = n <= 1;
    if (n == 0) return std::min(rx, ry);
    return std::fabs(1 - 1 / n) * std::hypot(dx, dy);
}

double RSVDistanceToPath(double px, double py, const std::vector<TRSDPoint>& p, bool closed)
{
    if (p.empty()) return 2147483647.0;
    if (p.size() == 1) return std::hypot(px - p[0].X, py - p[0].Y);
    double best = 2147483647.0;
    for (size_t i = 0; i + 1 < p.size(); ++i)
        best = std::min(best, RSVDistanceToSegment(px, py, p[i].X, p[i].Y, p[i + 1].X, p[i + 1].Y));
    if (closed) best = std::min(best, RSVDistanceToSegment(px, py, p.back().X, p.back().Y, p[0].X, p[0].Y));
    return best;
}

bool RSVInsidePolygon(double px, double py, const std::vector<TRSDPoint>& p)
{
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        // An edge counts only when its ends lie on different sides of py, which also keeps
        // horizontal edges out of the division.
        if ((p[i].Y > py) != (p[j].Y > py) && px < (p[j].X - p[i].X) * (py - p[i].Y) / (p[j].Y - p[i].Y) + p[i].X)
            in = !in;
    }
    return in;
}

std::vector<TRSDPoint> RSVArcPoints(double x1, double y1, double x2, double y2, double a0, double a1, int steps)
{
    const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    constexpr double TwoPi = 6.283185307179586;
    double sweep = std::fmod(a1 - a0, TwoPi);
    if (!std::isfinite(sweep)) sweep = 0;
    // A negative sweep gains one turn: from 3π/2 to π/2 the difference -π becomes π.
    if (sweep < 0) sweep += TwoPi;
    if (sweep < 1e-9) sweep = TwoPi;
    std::vector<TRSDPoint> out;
    steps = std::max(2, steps);
    // Both ends are included, hence steps + 1 points.
    out.reserve(size_t(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        const double a = a0 + sweep * i / steps;
        out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return out;
}
