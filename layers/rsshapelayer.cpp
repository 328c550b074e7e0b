// Shape layers and the outlines of their shapes.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::vector<TRSDPoint> RSShapePolygon(TRSShape shape, int32_t modifier, double x, double y, double w, double h)
{
    std::vector<TRSDPoint> p;
    const double cx = x + w / 2, cy = y + h / 2, r = x + w, b = y + h;
    auto regular = [&](int n, double startDeg) {
        for (int i = 0; i < n; ++i) {
            const double a = (startDeg + 360.0 * i / n) * std::numbers::pi / 180.0;
            p.push_back({cx + std::cos(a) * w / 2, cy - std::sin(a) * h / 2});
        }
    };
    auto star = [&](int n) {
        const double inner = std::clamp(modifier > 0 ? modifier : 40, 1, 100) / 100.0;
        for (int i = 0; i < 2 * n; ++i) {
            const double a = (90.0 + 180.0 * i / n) * std::numbers::pi / 180.0, f = i % 2 ? inner : 1.0;
            p.push_back({cx + std::cos(a) * w / 2 * f, cy - std::sin(a) * h / 2 * f});
        }
    };
    const double m = std::clamp(modifier > 0 ? modifier : 50, 1, 100) / 100.0;
    switch (shape) {
    case rssRectangle:
        p = {{x, y}, {r, y}, {r, b}, {x, b}};
        break;
    case rssRoundRect: {
        const double c = std::min(w, h) * std::clamp(modifier > 0 ? modifier : 20, 1, 50) / 100.0;
        auto corner = [&](double ccx, double ccy, double a0) {
            for (int i = 0; i <= 8; ++i) {
                const double a = (a0 + 90.0 * i / 8) * std::numbers::pi / 180.0;
                p.push_back({ccx + std::cos(a) * c, ccy - std::sin(a) * c});
            }
        };
        corner(r - c, y + c, 0);
        corner(x + c, y + c, 90);
        corner(x + c, b - c, 180);
        corner(r - c, b - c, 270);
        break;
    }
    case rssEllipse:
        regular(180, 0);
        break;
    case rssTriangle:
        p = {{cx, y}, {r, b}, {x, b}};
        break;
    case rssRightTriangle:
        p = {{x, y}, {r, b}, {x, b}};
        break;
    case rssDiamond:
        p = {{cx, y}, {r, cy}, {cx, b}, {x, cy}};
        break;
    case rssPentagon:
        regular(5, 90);
        break;
    case rssHexagon:
        regular(6, 0);
        break;
    case rssOctagon:
        regular(8, 22.5);
        break;
    case rssStar4:
        star(4);
        break;
    case rssStar5:
        star(5);
        break;
    case rssStar6:
        star(6);
        break;
    case rssArrowRight:
    case rssArrowLeft:
    case rssArrowUp:
    case rssArrowDown: {
        // Built pointing right in a unit box, then turned.
        const double t = m / 2, head = 0.5;
        std::vector<TRSDPoint> u = {{0, 0.5 - t}, {1 - head, 0.5 - t}, {1 - head, 0}, {1, 0.5}, {1 - head, 1},
            {1 - head, 0.5 + t}, {0, 0.5 + t}};
        for (TRSDPoint q : u) {
            TRSDPoint v = q;
            if (shape == rssArrowLeft)
                v = {1 - q.X, q.Y};
            else if (shape == rssArrowUp)
                v = {q.Y, 1 - q.X};
            else if (shape == rssArrowDown)
                v = {q.Y, q.X};
            p.push_back({x + v.X * w, y + v.Y * h});
        }
        break;
    }
    case rssCross: {
        const double t = std::clamp(modifier > 0 ? modifier : 33, 1, 100) / 100.0 / 2;
        const double a = 0.5 - t, c = 0.5 + t;
        const std::vector<TRSDPoint> u = {
            {a, 0}, {c, 0}, {c, a}, {1, a}, {1, c}, {c, c}, {c, 1}, {a, 1}, {a, c}, {0, c}, {0, a}, {a, a}};
        for (TRSDPoint q : u) p.push_back({x + q.X * w, y + q.Y * h});
        break;
    }
    case rssHeart: {
        for (int i = 0; i < 120; ++i) {
            const double t = 2 * std::numbers::pi * i / 120;
            const double hx = 16 * std::pow(std::sin(t), 3);
            const double hy = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
            p.push_back({cx + hx / 32.0 * w, y + (12.0 - hy) / 29.0 * h});
        }
        break;
    }
    default:
        p = {{x, y}, {r, y}, {r, b}, {x, b}};
        break;
    }
    return p;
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
