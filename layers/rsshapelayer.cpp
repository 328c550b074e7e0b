// Shape layers and the outlines of their shapes.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A shape's box and where its outline goes.
struct TOutline {
    double X, Y, W, H;
    std::vector<TRSDPoint> Points;
    // A point given in the unit box.
    void Unit(double u, double v) { Points.push_back({X + u * W, Y + v * H}); }
    // A point on the ellipse of the box scaled by f, at a degrees
    // counter-clockwise from east.
    void Round(double degrees, double f = 1)
    {
        const double a = degrees * std::numbers::pi / 180.0;
        Points.push_back({X + W / 2 + std::cos(a) * W / 2 * f, Y + H / 2 - std::sin(a) * H / 2 * f});
    }
};

// A shape's modifier, or its default, within [lo, hi].
double Modifier(int32_t modifier, int32_t fallback, int32_t lo, int32_t hi)
{
    return std::clamp(modifier > 0 ? modifier : fallback, lo, hi) / 100.0;
}

void Regular(TOutline& o, int n, double startDegrees)
{
    for (int i = 0; i < n; ++i) o.Round(startDegrees + 360.0 * i / n);
}

// Points alternate between the outer ellipse and the inner one (the modifier
// in percent of the outer, default 40).
void Star(TOutline& o, int n, int32_t modifier)
{
    const double inner = Modifier(modifier, 40, 1, 100);
    for (int i = 0; i < 2 * n; ++i) o.Round(90.0 + 180.0 * i / n, i % 2 ? inner : 1.0);
}

// Quarter circles in the corners, the modifier their size in percent of the
// shorter side (default 20).
void RoundRect(TOutline& o, int32_t modifier)
{
    const double c = std::min(o.W, o.H) * std::clamp(modifier > 0 ? modifier : 20, 1, 50) / 100.0;
    const double r = o.X + o.W, b = o.Y + o.H;
    auto corner = [&](double ccx, double ccy, double a0) {
        for (int i = 0; i <= 8; ++i) {
            const double a = (a0 + 90.0 * i / 8) * std::numbers::pi / 180.0;
            o.Points.push_back({ccx + std::cos(a) * c, ccy - std::sin(a) * c});
        }
    };
    corner(r - c, o.Y + c, 0);
    corner(o.X + c, o.Y + c, 90);
    corner(o.X + c, b - c, 180);
    corner(r - c, b - c, 270);
}

// Built pointing right in the unit box, then turned; the modifier is the
// shaft's thickness in percent of the height (default 50).
void Arrow(TOutline& o, TRSShape shape, int32_t modifier)
{
    const double t = Modifier(modifier, 50, 1, 100) / 2, head = 0.5;
    const TRSDPoint u[] = {
        {0, 0.5 - t}, {1 - head, 0.5 - t}, {1 - head, 0}, {1, 0.5}, {1 - head, 1}, {1 - head, 0.5 + t}, {0, 0.5 + t}};
    for (TRSDPoint q : u) {
        TRSDPoint v = q;
        if (shape == rssArrowLeft)
            v = {1 - q.X, q.Y};
        else if (shape == rssArrowUp)
            v = {q.Y, 1 - q.X};
        else if (shape == rssArrowDown)
            v = {q.Y, q.X};
        o.Unit(v.X, v.Y);
    }
}

// Bars of the modifier's thickness in percent (default 33).
void Cross(TOutline& o, int32_t modifier)
{
    const double t = Modifier(modifier, 33, 1, 100) / 2;
    const double a = 0.5 - t, c = 0.5 + t;
    const TRSDPoint u[] = {
        {a, 0}, {c, 0}, {c, a}, {1, a}, {1, c}, {c, c}, {c, 1}, {a, 1}, {a, c}, {0, c}, {0, a}, {a, a}};
    for (TRSDPoint q : u) o.Unit(q.X, q.Y);
}

void Heart(TOutline& o)
{
    for (int i = 0; i < 120; ++i) {
        const double t = 2 * std::numbers::pi * i / 120;
        const double hx = 16 * std::pow(std::sin(t), 3);
        const double hy = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
        o.Points.push_back({o.X + o.W / 2 + hx / 32.0 * o.W, o.Y + (12.0 - hy) / 29.0 * o.H});
    }
}

} // namespace

std::vector<TRSDPoint> RSShapePolygon(TRSShape shape, int32_t modifier, double x, double y, double w, double h)
{
    TOutline o{x, y, w, h, {}};
    switch (shape) {
    case rssRoundRect:
        RoundRect(o, modifier);
        break;
    case rssEllipse:
        Regular(o, 180, 0);
        break;
    case rssTriangle:
        o.Points = {{x + w / 2, y}, {x + w, y + h}, {x, y + h}};
        break;
    case rssRightTriangle:
        o.Points = {{x, y}, {x + w, y + h}, {x, y + h}};
        break;
    case rssDiamond:
        o.Points = {{x + w / 2, y}, {x + w, y + h / 2}, {x + w / 2, y + h}, {x, y + h / 2}};
        break;
    case rssPentagon:
        Regular(o, 5, 90);
        break;
    case rssHexagon:
        Regular(o, 6, 0);
        break;
    case rssOctagon:
        Regular(o, 8, 22.5);
        break;
    case rssStar4:
    case rssStar5:
    case rssStar6:
        Star(o, shape - rssStar4 + 4, modifier);
        break;
    case rssArrowRight:
    case rssArrowLeft:
    case rssArrowUp:
    case rssArrowDown:
        Arrow(o, shape, modifier);
        break;
    case rssCross:
        Cross(o, modifier);
        break;
    case rssHeart:
        Heart(o);
        break;
    default: // the rectangle
        o.Points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
        break;
    }
    return o.Points;
}

TRSShapeLayer::TRSShapeLayer(TRSLayerOwner* owner) : TRSLayer(rslkShape, owner), FShape(RSDefaultLayerShape())
{
    FWidth = FHeight = 100;
    FBorderColor = clBlack;
    FFillColor = 0x0000FF;
    FFillColor2 = clNone;
    FFillGradient = 2;
}

RS_LAYER_SETTER(TRSShapeLayer, TRSShape, Shape)
RS_LAYER_SETTER(TRSShapeLayer, int32_t, ShapeModifier)
