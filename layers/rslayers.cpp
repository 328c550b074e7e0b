// The layer model: fields, defaults, setter rules, geometry and point spaces.
// The "RSLP_" property texts live in rslayerprops.cpp, drawing in
// rslayerspaint.cpp.
#include "layers/rslayers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"
#include "layers/rslayerimpl.h"
#include "layers/rslayerspaint.h"

namespace {

std::mutex RandomMutex;
std::mt19937_64& Random()
{
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

constexpr double Pi = 3.14159265358979323846;

// Rotation about a centre, counter-clockwise on screen (y grows downwards).
TRSDPoint Turn(TRSDPoint p, TRSDPoint c, double degrees)
{
    const double a = degrees * Pi / 180.0, cs = std::cos(a), sn = std::sin(a);
    const double dx = p.X - c.X, dy = p.Y - c.Y;
    return {c.X + dx * cs + dy * sn, c.Y - dx * sn + dy * cs};
}

// Angle points stay within a billion pixels, so that their differences and
// moves never overflow.
int32_t ClampCoord(double v)
{
    return std::clamp(RSRoundSat(v), -1000000000, 1000000000);
}

} // namespace

// ---------------------------------------------------------------- helpers

uint64_t RSLayerRandomBits()
{
    std::lock_guard<std::mutex> lock(RandomMutex);
    return Random()();
}

int RSLayerRandomIn(int lo, int hi)
{
    std::lock_guard<std::mutex> lock(RandomMutex);
    return std::uniform_int_distribution<int>(lo, hi)(Random());
}

TRSGUID RSNewGUID()
{
    TRSGUID g;
    for (size_t i = 0; i < 16; i += 8) RSPutLE64(g.data() + i, RSLayerRandomBits());
    g[7] = uint8_t((g[7] & 0x0F) | 0x40); // version 4 (the third group is stored little-endian)
    g[8] = uint8_t((g[8] & 0x3F) | 0x80);
    return g;
}

double RSNowDateTime()
{
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return 25569.0 + seconds / 86400.0;
}

// ---------------------------------------------------------------- shapes

std::vector<TRSDPoint> RSShapePolygon(TRSShape shape, int32_t modifier, double x, double y, double w, double h)
{
    std::vector<TRSDPoint> p;
    const double cx = x + w / 2, cy = y + h / 2, r = x + w, b = y + h;
    auto regular = [&](int n, double startDeg) {
        for (int i = 0; i < n; ++i) {
            const double a = (startDeg + 360.0 * i / n) * Pi / 180.0;
            p.push_back({cx + std::cos(a) * w / 2, cy - std::sin(a) * h / 2});
        }
    };
    auto star = [&](int n) {
        const double inner = std::clamp(modifier > 0 ? modifier : 40, 1, 100) / 100.0;
        for (int i = 0; i < 2 * n; ++i) {
            const double a = (90.0 + 180.0 * i / n) * Pi / 180.0, f = i % 2 ? inner : 1.0;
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
                const double a = (a0 + 90.0 * i / 8) * Pi / 180.0;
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
            const double t = 2 * Pi * i / 120;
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

// ---------------------------------------------------------------- TRSLayer

TResampleFilter TRSLayerOwner::DefaultFilter(const TRSLayer& layer)
{
    if (layer.Kind() != rslkImage) return rfNone;
    const auto& image = static_cast<const TRSImageLayer&>(layer);
    return image.ImageUseResampleFilter() ? image.ImageResampleFilter() : rfNone;
}

std::unique_ptr<TRSLayer> TRSLayer::Create(TRSLayerKind kind, TRSLayerOwner* owner)
{
    switch (kind) {
    case rslkImage:
        return std::make_unique<TRSImageLayer>(owner);
    case rslkShape:
        return std::make_unique<TRSShapeLayer>(owner);
    case rslkLine:
        return std::make_unique<TRSLineLayer>(owner);
    case rslkPolyline:
        return std::make_unique<TRSPolylineLayer>(owner);
    case rslkText:
        return std::make_unique<TRSTextLayer>(owner);
    case rslkAngle:
        return std::make_unique<TRSAngleLayer>(owner);
    }
    throw ERSException("Layer insertion error");
}

TRSLayer::TRSLayer(TRSLayerKind kind, TRSLayerOwner* owner) : FKind(kind), FOwner(owner)
{
    FIdentifier = RSNewGUID();
    FModificationTime = RSNowDateTime();
    FInnerGlow.Intensity = 0;
    FInnerGlow.ShadowColor = clWhite;
    FRulerUnits = RSGlobalSettings().DefaultMeasureUnit();
}

TRSLayer::~TRSLayer() = default;

void TRSLayer::Changed(bool look)
{
    if (FUpdating > 0) return;
    FModified = true;
    FModificationTime = RSNowDateTime();
    if (look) {
        FCacheStale = true;
        FPaintStale = true;
    }
    if (FOwner) FOwner->LayerChanged(*this, look);
}

void TRSLayer::SetFont(const TRSFont& font)
{
    if (!FFont || *FFont == font) return;
    *FFont = font;
    Changed();
}

#define RS_LAYER_SETTER(Class, Type, Name)                                                                             \
    void Class::Set##Name(Type v)                                                                                      \
    {                                                                                                                  \
        if (F##Name == v) return;                                                                                      \
        F##Name = v;                                                                                                   \
        Changed();                                                                                                     \
    }
#define RS_LAYER_FSETTER(Class, Name)                                                                                  \
    void Class::Set##Name(double v)                                                                                    \
    {                                                                                                                  \
        if (!std::isfinite(v) || F##Name == v) return;                                                                 \
        F##Name = v;                                                                                                   \
        Changed();                                                                                                     \
    }

RS_LAYER_SETTER(TRSLayer, bool, Visible)
RS_LAYER_SETTER(TRSLayer, bool, VisibleBox)
RS_LAYER_SETTER(TRSLayer, bool, Selectable)
RS_LAYER_FSETTER(TRSLayer, Opacity)
RS_LAYER_FSETTER(TRSLayer, FillOpacity)
RS_LAYER_SETTER(TRSLayer, bool, Cropped)
RS_LAYER_SETTER(TRSLayer, bool, Locked)
RS_LAYER_SETTER(TRSLayer, uint8_t, Operation)
RS_LAYER_SETTER(TRSLayer, bool, IsMask)
RS_LAYER_SETTER(TRSLayer, bool, MaskInverted)
RS_LAYER_SETTER(TRSLayer, bool, DrawOuter)
RS_LAYER_SETTER(TRSLayer, int32_t, AlphaEdgeFeathering)
RS_LAYER_SETTER(TRSLayer, bool, Selected)
RS_LAYER_SETTER(TRSLayer, int32_t, GroupIndex)
RS_LAYER_SETTER(TRSLayer, bool, AspectRatioLocked)
RS_LAYER_SETTER(TRSLayer, bool, AntiAlias)
RS_LAYER_FSETTER(TRSLayer, PreferredAspectRatio)
RS_LAYER_SETTER(TRSLayer, int32_t, Tag)
RS_LAYER_SETTER(TRSLayer, TColor, BorderColor)
RS_LAYER_SETTER(TRSLayer, int32_t, BorderWidth)
RS_LAYER_SETTER(TRSLayer, TColor, FillColor)
RS_LAYER_SETTER(TRSLayer, TColor, FillColor2)
RS_LAYER_SETTER(TRSLayer, uint8_t, FillGradient)
RS_LAYER_SETTER(TRSLayer, uint8_t, RulerMode)
RS_LAYER_SETTER(TRSLayer, TRSUnits, RulerUnits)
RS_LAYER_SETTER(TRSLayer, uint8_t, SizingFlags)
RS_LAYER_SETTER(TRSLayer, std::string, Name)
RS_LAYER_SETTER(TRSLayer, std::string, Hint)
RS_LAYER_SETTER(TRSLayer, std::string, URL)
RS_LAYER_SETTER(TRSLayer, std::vector<uint8_t>, UserData)
RS_LAYER_SETTER(TRSLayer, TRSVSoftShadow, SoftShadow)
RS_LAYER_SETTER(TRSLayer, TRSVSoftShadow, InnerGlow)

void TRSLayer::SetTransparency(int32_t v)
{
    v = std::clamp(v, 0, 255);
    if (v == FTransparency) return;
    FTransparency = v;
    Changed();
}

void TRSLayer::SetFlip(uint8_t v)
{
    if (v > 2) v = 2;
    if (v == FFlip) return;
    FFlip = v;
    Changed();
}

void TRSLayer::SetTextStyling(const TRSCanvasTextStyling& v)
{
    if (FTextStyling.SameAs(v)) return;
    FTextStyling.Assign(v);
    Changed();
}

void TRSLayer::SetStoredGeometry(double x, double y, double w, double h)
{
    FPosX = x, FPosY = y, FWidth = w, FHeight = h;
}

int32_t TRSLayer::PosXInt() const
{
    return RSRoundSat(PosX());
}
int32_t TRSLayer::PosYInt() const
{
    return RSRoundSat(PosY());
}
int32_t TRSLayer::WidthInt() const
{
    return std::max(1, RSRoundSat(Width()));
}
int32_t TRSLayer::HeightInt() const
{
    return std::max(1, RSRoundSat(Height()));
}

bool TRSLayer::BackgroundRect(double& x, double& y, double& w, double& h) const
{
    TRSLayer* bg = FOwner ? FOwner->BackgroundLayer() : nullptr;
    if (!bg) return false;
    x = bg->PosX(), y = bg->PosY(), w = bg->Width(), h = bg->Height();
    return true;
}

void TRSLayer::MoveBy(double dx, double dy)
{
    FPosX += dx;
    FPosY += dy;
}

void TRSLayer::ResizeTo(double w, double h)
{
    FWidth = w;
    FHeight = h;
}

void TRSLayer::SetPosX(double v)
{
    if (!std::isfinite(v)) return;
    if (v == RSLayerPosLeft || v == RSLayerPosCenter || v == RSLayerPosRight) {
        double bx, by, bw, bh;
        if (!BackgroundRect(bx, by, bw, bh)) return;
        v = v == RSLayerPosLeft ? bx : v == RSLayerPosCenter ? bx + (bw - Width()) / 2 : bx + bw - Width();
    }
    const double d = v - PosX();
    if (d == 0) return;
    MoveBy(d, 0);
    Changed();
}

void TRSLayer::SetPosY(double v)
{
    if (!std::isfinite(v)) return;
    if (v == RSLayerPosLeft || v == RSLayerPosCenter || v == RSLayerPosRight) {
        double bx, by, bw, bh;
        if (!BackgroundRect(bx, by, bw, bh)) return;
        v = v == RSLayerPosLeft ? by : v == RSLayerPosCenter ? by + (bh - Height()) / 2 : by + bh - Height();
    }
    const double d = v - PosY();
    if (d == 0) return;
    MoveBy(0, d);
    Changed();
}

void TRSLayer::SetWidth(double v)
{
    if (!std::isfinite(v) || v < 0 || v == Width()) return;
    ResizeTo(v, FHeight);
    Changed();
}

void TRSLayer::SetHeight(double v)
{
    if (!std::isfinite(v) || v < 0 || v == Height()) return;
    ResizeTo(FWidth, v);
    Changed();
}

void TRSLayer::SetRotate(double degrees)
{
    if (!std::isfinite(degrees)) return;
    // Reduced in one step: whole turns become 0, the sign is kept.
    double v = std::fmod(degrees, 360.0);
    if (v == 0) v = 0; // also turns -0 into 0
    if (v == FRotate) return;
    const double old = FRotate;
    FRotate = v;
    RotateChanged(old);
    Changed();
}

RS_LAYER_FSETTER(TRSLayer, RotateCenterX)
RS_LAYER_FSETTER(TRSLayer, RotateCenterY)

double TRSLayer::ZoomFactor() const
{
    if (FSizingFlags & rslsfViewSize || !FOwner) return 1.0;
    return (FOwner->ZoomX() + FOwner->ZoomY()) / 200.0;
}

void TRSLayer::RestoreAspectRatio()
{
    double ratio = FPreferredAspectRatio;
    if (FKind == rslkImage) {
        const TRSBitmap* b = static_cast<const TRSImageLayer*>(this)->Bitmap();
        if (b && b->Width() > 0 && b->Height() > 0) ratio = double(b->Width()) / b->Height();
    }
    if (ratio > 0 && std::isfinite(ratio)) SetHeight(Width() / ratio);
}

void TRSLayer::RestorePreferredAspectRatio()
{
    if (FPreferredAspectRatio > 0 && std::isfinite(FPreferredAspectRatio)) SetHeight(Width() / FPreferredAspectRatio);
}

TRSDPoint TRSLayer::ConvertPoint(TRSDPoint p, int from, int to) const
{
    if (from < 0 || from > 2 || to < 0 || to > 2) throw ERSException("Base Conversin Error");
    TRSDPoint b = p;
    const double w = std::max(Width(), 1.0), h = std::max(Height(), 1.0);
    if (from == rsspLayer)
        b = {PosX() + p.X * w / 1000.0, PosY() + p.Y * h / 1000.0};
    else if (from == rsspView)
        b = FOwner ? TRSDPoint{FOwner->ScreenToBitmapX(p.X), FOwner->ScreenToBitmapY(p.Y)} : p;
    if (to == rsspLayer) return {(b.X - PosX()) / w * 1000.0, (b.Y - PosY()) / h * 1000.0};
    if (to == rsspView) return FOwner ? TRSDPoint{FOwner->BitmapToScreenX(b.X), FOwner->BitmapToScreenY(b.Y)} : b;
    return b;
}

namespace {
double PictureWidth(const TRSLayer& l)
{
    if (l.Kind() == rslkImage) {
        const TRSBitmap* b = static_cast<const TRSImageLayer&>(l).Bitmap();
        return b ? b->Width() : 0;
    }
    return l.WidthInt();
}
double PictureHeight(const TRSLayer& l)
{
    if (l.Kind() == rslkImage) {
        const TRSBitmap* b = static_cast<const TRSImageLayer&>(l).Bitmap();
        return b ? b->Height() : 0;
    }
    return l.HeightInt();
}
} // namespace

int32_t TRSLayer::ScreenToLayerX(double x) const
{
    if (!FOwner || Width() == 0) return 0;
    const double zx = FOwner->ZoomX();
    return RSTruncSat(FOwner->ScreenToBitmapX(x - std::trunc(PosX() * zx / 100)) * PictureWidth(*this) / Width());
}

int32_t TRSLayer::ScreenToLayerY(double y) const
{
    if (!FOwner || Height() == 0) return 0;
    const double zy = FOwner->ZoomY();
    return RSTruncSat(FOwner->ScreenToBitmapY(y - std::trunc(PosY() * zy / 100)) * PictureHeight(*this) / Height());
}

int32_t TRSLayer::LayerToScreenX(double x) const
{
    const double p = PictureWidth(*this);
    if (!FOwner || p <= 0) return 0;
    return RSTruncSat(
        FOwner->BitmapToScreenX(std::trunc(Width() * x / p)) + std::trunc(PosX() * FOwner->ZoomX() / 100));
}

int32_t TRSLayer::LayerToScreenY(double y) const
{
    const double q = PictureHeight(*this);
    if (!FOwner || q <= 0) return 0;
    return RSTruncSat(
        FOwner->BitmapToScreenY(std::trunc(Height() * y / q)) + std::trunc(PosY() * FOwner->ZoomY() / 100));
}

void TRSLayer::ClearCache()
{
    FCache.reset();
    FPaintCache.reset();
    FCacheStale = true;
    FPaintStale = true;
}

// ---------------------------------------------------------------- TRSImageLayer

TRSImageLayer::TRSImageLayer(TRSLayerOwner* owner) : TRSLayer(rslkImage, owner)
{
    FBitmap = new TRSBitmap();
    FOwnsBitmap = true;
}

TRSImageLayer::TRSImageLayer(TRSLayerOwner* owner, TRSBitmap* bitmap, bool takeOwnership) : TRSLayer(rslkImage, owner)
{
    FBitmap = bitmap ? bitmap : new TRSBitmap();
    FOwnsBitmap = bitmap ? takeOwnership : true;
    if (FBitmap->Width() > 0 && FBitmap->Height() > 0)
        FPreferredAspectRatio = double(FBitmap->Width()) / FBitmap->Height();
}

TRSImageLayer::~TRSImageLayer()
{
    if (FOwnsBitmap) delete FBitmap;
}

void TRSImageLayer::SetBitmap(std::unique_ptr<TRSBitmap> bitmap)
{
    if (!bitmap) bitmap = std::make_unique<TRSBitmap>();
    if (FOwnsBitmap) delete FBitmap;
    FBitmap = bitmap.release();
    FOwnsBitmap = true;
    if (FBitmap->Width() > 0 && FBitmap->Height() > 0)
        FPreferredAspectRatio = double(FBitmap->Width()) / FBitmap->Height();
    Changed();
}

double TRSImageLayer::Width() const
{
    return FWidth == 0 && FBitmap ? FBitmap->Width() : FWidth;
}
double TRSImageLayer::Height() const
{
    return FHeight == 0 && FBitmap ? FBitmap->Height() : FHeight;
}

RS_LAYER_SETTER(TRSImageLayer, TResampleFilter, ImageResampleFilter)
RS_LAYER_SETTER(TRSImageLayer, bool, ImageUseResampleFilter)
RS_LAYER_SETTER(TRSImageLayer, TRSLayerMagnifier, Magnifier)

void TRSImageLayer::RestoreSize()
{
    if (!FBitmap) return;
    if (FWidth == FBitmap->Width() && FHeight == FBitmap->Height()) return;
    FWidth = FBitmap->Width();
    FHeight = FBitmap->Height();
    Changed();
}

// ---------------------------------------------------------------- TRSShapeLayer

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

// ---------------------------------------------------------------- TRSLineLayer

TRSLineLayer::TRSLineLayer(TRSLayerOwner* owner) : TRSLayer(rslkLine, owner)
{
    FBorderColor = clBlack;
    FFillColor = clWhite;
    FFillColor2 = clNone;
    FFillGradient = 2;
    FFont = std::make_unique<TRSFont>();
    FFont->SetSize(12);
    UpdateBounds();
}

double TRSLineLayer::PosX() const
{
    return std::min(FP1.X, FP2.X) - FExtents[0];
}
double TRSLineLayer::PosY() const
{
    return std::min(FP1.Y, FP2.Y) - FExtents[1];
}
double TRSLineLayer::Width() const
{
    return std::fabs(FP2.X - FP1.X) + FExtents[0] + FExtents[2];
}
double TRSLineLayer::Height() const
{
    return std::fabs(FP2.Y - FP1.Y) + FExtents[1] + FExtents[3];
}

void TRSLineLayer::SetPoints(TRSDPoint p1, TRSDPoint p2)
{
    if (!std::isfinite(p1.X) || !std::isfinite(p1.Y) || !std::isfinite(p2.X) || !std::isfinite(p2.Y)) return;
    if (p1 == FP1 && p2 == FP2) return;
    FP1 = p1, FP2 = p2;
    UpdateBounds();
    Changed();
}

double TRSLineLayer::LineLength() const
{
    return std::hypot(FP2.X - FP1.X, FP2.Y - FP1.Y);
}

void TRSLineLayer::SetLineLength(double length)
{
    if (!std::isfinite(length) || length < 0) return;
    const double cur = LineLength();
    TRSDPoint dir{1, 0};
    if (cur > 0) dir = {(FP2.X - FP1.X) / cur, (FP2.Y - FP1.Y) / cur};
    SetPoints(FP1, {FP1.X + dir.X * length, FP1.Y + dir.Y * length});
}

void TRSLineLayer::UpdateBounds()
{
    // Room for half the line and the end shapes on every side; the label sits
    // centred on the middle of the line.
    double e = std::ceil(FLineWidth / 2.0) + 1;
    if (FLineStartShape != rsesNone || FLineEndShape != rsesNone) e = std::max(e, std::ceil(FLineShapeSize / 2.0) + 1);
    double ex[4] = {e, e, e, e};
    if (!FLabelText.empty() && FFont) {
        const TRSDPoint sz = RSLayerTextSize(*FFont, FLabelText);
        const double lw = sz.X / 2 + FHorzMargin + 2, lh = sz.Y / 2 + FVertMargin + 2;
        const TRSDPoint m = LabelCenter(sz.X + 2 * FHorzMargin, sz.Y + 2 * FVertMargin);
        const double mx = m.X, my = m.Y;
        const double l = std::min(FP1.X, FP2.X), t = std::min(FP1.Y, FP2.Y);
        const double r = std::max(FP1.X, FP2.X), b = std::max(FP1.Y, FP2.Y);
        ex[0] = std::max(ex[0], l - (mx - lw));
        ex[1] = std::max(ex[1], t - (my - lh));
        ex[2] = std::max(ex[2], (mx + lw) - r);
        ex[3] = std::max(ex[3], (my + lh) - b);
    }
    for (int i = 0; i < 4; ++i) FExtents[size_t(i)] = int32_t(std::ceil(std::clamp(ex[i], 0.0, 1e6)));
    FPosX = PosX(), FPosY = PosY(), FWidth = Width(), FHeight = Height();
}

TRSDPoint TRSLineLayer::LabelCenter(double bw, double bh) const
{
    const double dx = FP2.X - FP1.X, dy = FP2.Y - FP1.Y, len = std::hypot(dx, dy);
    const TRSDPoint dir = len > 0 ? TRSDPoint{dx / len, dy / len} : TRSDPoint{1, 0};
    // Half the box's extent along the line, so that a label at an end stays
    // beside the line instead of past its end.
    const double along = std::fabs(dir.X) * bw / 2 + std::fabs(dir.Y) * bh / 2;
    TRSDPoint c{(FP1.X + FP2.X) / 2, (FP1.Y + FP2.Y) / 2};
    if (FLabelAlignment == 0)
        c = {FP1.X + dir.X * std::min(along, len / 2), FP1.Y + dir.Y * std::min(along, len / 2)};
    else if (FLabelAlignment == 1)
        c = {FP2.X - dir.X * std::min(along, len / 2), FP2.Y - dir.Y * std::min(along, len / 2)};
    if (FLabelPosition == 0 || FLabelPosition == 1) {
        // The normal that points up on screen (or left for a vertical line).
        TRSDPoint n{dir.Y, -dir.X};
        if (n.Y > 0 || (n.Y == 0 && n.X > 0)) n = {-n.X, -n.Y};
        const double across = std::fabs(n.X) * bw / 2 + std::fabs(n.Y) * bh / 2 + FLineWidth / 2.0 + 2;
        const double side = FLabelPosition == 0 ? 1 : -1;
        c = {c.X + n.X * across * side, c.Y + n.Y * across * side};
    }
    return c;
}

void TRSLineLayer::MoveBy(double dx, double dy)
{
    const double rx = std::nearbyint(dx), ry = std::nearbyint(dy);
    FP1.X += rx, FP1.Y += ry, FP2.X += rx, FP2.Y += ry;
    UpdateBounds();
}

void TRSLineLayer::ResizeTo(double w, double h)
{
    const double minW = FExtents[0] + FExtents[2] + FLineWidth, minH = FExtents[1] + FExtents[3] + FLineWidth;
    w = std::max(w, minW);
    h = std::max(h, minH);
    const double l = std::min(FP1.X, FP2.X), t = std::min(FP1.Y, FP2.Y);
    const double spanW = std::fabs(FP2.X - FP1.X), spanH = std::fabs(FP2.Y - FP1.Y);
    const double nw = w - FExtents[0] - FExtents[2], nh = h - FExtents[1] - FExtents[3];
    auto sx = [&](double x) { return spanW > 0 ? l + (x - l) * nw / spanW : x; };
    auto sy = [&](double y) { return spanH > 0 ? t + (y - t) * nh / spanH : y; };
    FP1 = {sx(FP1.X), sy(FP1.Y)};
    FP2 = {sx(FP2.X), sy(FP2.Y)};
    UpdateBounds();
}

void TRSLineLayer::RotateChanged(double oldDegrees)
{
    const TRSDPoint c{(FP1.X + FP2.X) / 2, (FP1.Y + FP2.Y) / 2};
    FP1 = Turn(FP1, c, FRotate - oldDegrees);
    FP2 = Turn(FP2, c, FRotate - oldDegrees);
    UpdateBounds();
}

RS_LAYER_SETTER(TRSLineLayer, TColor, LineColor)
RS_LAYER_SETTER(TRSLineLayer, TColor, LineFillColor)
RS_LAYER_SETTER(TRSLineLayer, TColor, LabelColor)
RS_LAYER_SETTER(TRSLineLayer, int32_t, LabelWidth)
RS_LAYER_SETTER(TRSLineLayer, bool, ReadOnly)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, TextOverflow)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, LabelAlignment)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, LabelPosition)
RS_LAYER_SETTER(TRSLineLayer, uint8_t, BorderShape)
RS_LAYER_FSETTER(TRSLineLayer, LineCurve)

#define RS_LINE_BOUNDS_SETTER(Type, Name)                                                                              \
    void TRSLineLayer::Set##Name(Type v)                                                                               \
    {                                                                                                                  \
        if (F##Name == v) return;                                                                                      \
        F##Name = v;                                                                                                   \
        UpdateBounds();                                                                                                \
        Changed();                                                                                                     \
    }
RS_LINE_BOUNDS_SETTER(int32_t, LineWidth)
RS_LINE_BOUNDS_SETTER(uint8_t, LineStartShape)
RS_LINE_BOUNDS_SETTER(uint8_t, LineEndShape)
RS_LINE_BOUNDS_SETTER(int32_t, LineShapeSize)
RS_LINE_BOUNDS_SETTER(std::string, LabelText)
RS_LINE_BOUNDS_SETTER(double, HorzMargin)
RS_LINE_BOUNDS_SETTER(double, VertMargin)

// ---------------------------------------------------------------- TRSPolylineLayer

TRSPolylineLayer::TRSPolylineLayer(TRSLayerOwner* owner) : TRSLayer(rslkPolyline, owner)
{
    FWidth = FHeight = 100;
    FBorderColor = clBlack;
    FFillColor = clWhite;
    FFillColor2 = clNone;
    FFillGradient = 2;
}

RS_LAYER_SETTER(TRSPolylineLayer, bool, PolylineClosed)

void TRSPolylineLayer::SetAutoSize(bool v)
{
    if (v == FAutoSize) return;
    FAutoSize = v;
    if (v) UpdateBounds();
    Changed();
}

void TRSPolylineLayer::SetPoints(const std::vector<TRSDPoint>& t)
{
    for (const TRSDPoint& p : t)
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
    if (t == FPoints) return;
    FPoints = t;
    Changed();
}

void TRSPolylineLayer::SetBitmapPoints(const std::vector<TRSDPoint>& bitmapPoints)
{
    if (FAutoSize && !bitmapPoints.empty())
        FitTo(bitmapPoints);
    else {
        FPoints.clear();
        for (const TRSDPoint& b : bitmapPoints)
            FPoints.push_back(
                {(b.X - FPosX) / std::max(FWidth, 1.0) * 1000.0, (b.Y - FPosY) / std::max(FHeight, 1.0) * 1000.0});
    }
    Changed();
}

TRSDPoint TRSPolylineLayer::BitmapPoint(int index) const
{
    const TRSDPoint& p = FPoints.at(size_t(index));
    return {FPosX + p.X * std::max(FWidth, 1.0) / 1000.0, FPosY + p.Y * std::max(FHeight, 1.0) / 1000.0};
}

void TRSPolylineLayer::FitTo(const std::vector<TRSDPoint>& bp)
{
    if (bp.empty()) return;
    double l = bp[0].X, t = bp[0].Y, r = l, b = t;
    for (const TRSDPoint& p : bp)
        l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
    FPosX = l, FPosY = t;
    FWidth = std::max(r - l, 1.0), FHeight = std::max(b - t, 1.0);
    FPoints.clear();
    for (const TRSDPoint& p : bp) FPoints.push_back({(p.X - l) / FWidth * 1000.0, (p.Y - t) / FHeight * 1000.0});
}

void TRSPolylineLayer::UpdateBounds()
{
    if (!FAutoSize || FPoints.empty()) return;
    std::vector<TRSDPoint> bp;
    for (int i = 0; i < PointCount(); ++i) bp.push_back(BitmapPoint(i));
    FitTo(bp);
}

bool TRSPolylineLayer::AddPoint(double x, double y, int space)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const TRSDPoint b = ConvertPoint({x, y}, space, rsspBitmap);
    if (FPoints.empty() && space != rsspLayer) {
        FPosX = b.X, FPosY = b.Y;
    }
    if (!FPoints.empty()) {
        const TRSDPoint last = BitmapPoint(PointCount() - 1);
        if (std::fabs(last.X - b.X) < 1e-9 && std::fabs(last.Y - b.Y) < 1e-9) return false;
    }
    if (FAutoSize) {
        std::vector<TRSDPoint> bp;
        for (int i = 0; i < PointCount(); ++i) bp.push_back(BitmapPoint(i));
        bp.push_back(b);
        FitTo(bp);
    } else
        FPoints.push_back(
            {(b.X - FPosX) / std::max(FWidth, 1.0) * 1000.0, (b.Y - FPosY) / std::max(FHeight, 1.0) * 1000.0});
    Changed();
    return true;
}

void TRSPolylineLayer::AddArc(double x, double y, double w, double h, double startAngle, double sweep, double step)
{
    if (!(step > 0) || !std::isfinite(sweep) || !std::isfinite(startAngle)) return;
    const int n = int(std::min(std::ceil(std::fabs(sweep) / step), 100000.0));
    for (int i = 0; i <= n; ++i) {
        const double a = (startAngle + (sweep >= 0 ? 1 : -1) * std::min(i * step, std::fabs(sweep))) * Pi / 180.0;
        AddPoint(x + w / 2 + std::cos(a) * w / 2, y + h / 2 - std::sin(a) * h / 2, rsspBitmap);
    }
}

void TRSPolylineLayer::ClearPoints()
{
    if (FPoints.empty()) return;
    FPoints.clear();
    Changed();
}

void TRSPolylineLayer::ResizeTo(double w, double h)
{
    const double minSize = std::max(1, FBorderWidth);
    FWidth = std::max(w, minSize);
    FHeight = std::max(h, minSize);
}

// ---------------------------------------------------------------- TRSTextLayer

TRSTextLayer::TRSTextLayer(TRSLayerOwner* owner) : TRSLayer(rslkText, owner)
{
    FWidth = FHeight = 100;
    FBorderColor = clNone;
    FFillColor = clNone;
    FFillColor2 = clNone;
    FFillGradient = 2;
    FFont = std::make_unique<TRSFont>();
    FFont->SetSize(14);
    FText = RSGlobalSettings().DefaultLayerText();
    FEnableFormatting = RSGlobalSettings().DefaultLayerEnableFormatting();
}

RS_LAYER_SETTER(TRSTextLayer, std::string, RichText)
RS_LAYER_SETTER(TRSTextLayer, bool, EnableFormatting)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, BorderShape)
RS_LAYER_SETTER(TRSTextLayer, bool, ReadOnly)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, TextAlignment)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, TextLayout)
RS_LAYER_SETTER(TRSTextLayer, bool, WordWrap)
RS_LAYER_FSETTER(TRSTextLayer, HorzMargin)
RS_LAYER_FSETTER(TRSTextLayer, VertMargin)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, TextOverflow)
RS_LAYER_FSETTER(TRSTextLayer, BorderRotate)
RS_LAYER_FSETTER(TRSTextLayer, TextOffsetX)
RS_LAYER_FSETTER(TRSTextLayer, TextOffsetY)

void TRSTextLayer::SetText(std::string v)
{
    if (v == FText) return;
    FText = std::move(v);
    if (FAutoSize) SizeToFit();
    Changed();
}

void TRSTextLayer::SetAutoSize(bool v)
{
    if (v == FAutoSize) return;
    FAutoSize = v;
    if (v) SizeToFit();
    Changed();
}

void TRSTextLayer::SizeToFit()
{
    const TRSDPoint sz = RSLayerTextSize(*FFont, FText.empty() ? std::string("-") : FText);
    const double w = std::ceil(sz.X + 2 * FHorzMargin + std::max(0, FBorderWidth) * 2 + 2);
    const double h = std::ceil(sz.Y + 2 * FVertMargin + std::max(0, FBorderWidth) * 2 + 2);
    if (w == FWidth && h == FHeight) return;
    FWidth = w, FHeight = h;
    Changed();
}

void TRSTextLayer::RotateChanged(double)
{
    if (FAutoSize) SizeToFit();
}

// ---------------------------------------------------------------- TRSAngleLayer

TRSAngleLayer::TRSAngleLayer(TRSLayerOwner* owner) : TRSLayer(rslkAngle, owner)
{
    FWidth = FHeight = 100;
    FBorderColor = clBlack;
    FFont = std::make_unique<TRSFont>();
    FFont->SetSize(12);
    FLabelText = "%s\xC2\xB0"; // "%s" and the degree sign
    FAspectRatioLocked = true;
    UpdateBounds();
}

double TRSAngleLayer::PosX() const
{
    return FBX - FExtents[0];
}
double TRSAngleLayer::PosY() const
{
    return FBY - FExtents[1];
}
double TRSAngleLayer::Width() const
{
    return FBW + FExtents[0] + FExtents[2];
}
double TRSAngleLayer::Height() const
{
    return FBH + FExtents[1] + FExtents[3];
}

void TRSAngleLayer::SetAnglePoints(const std::array<TRSPoint, 3>& points)
{
    std::array<TRSPoint, 3> p = points;
    for (TRSPoint& q : p) q = {ClampCoord(q.X), ClampCoord(q.Y)};
    if (p == FPoints) return;
    FPoints = p;
    UpdateBounds();
    Changed();
}

double TRSAngleLayer::AngleValue() const
{
    const TRSPoint &a = FPoints[0], &v = FPoints[1], &b = FPoints[2];
    const double a1 = std::atan2(-(double(a.Y) - v.Y), double(a.X) - v.X) * 180.0 / Pi;
    const double a2 = std::atan2(-(double(b.Y) - v.Y), double(b.X) - v.X) * 180.0 / Pi;
    double d = std::fmod(a2 - a1, 360.0);
    if (d < 0) d += 360.0;
    if (FAngleMode == 1) return d;
    return d > 180.0 ? 360.0 - d : d;
}

std::string TRSAngleLayer::LabelCaption() const
{
    const int places = std::clamp(RSGlobalSettings().MeasureDecimalPlaces(), 0, 10);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, AngleValue());
    std::string out = FLabelText;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, buf);
    return out;
}

void TRSAngleLayer::UpdateBounds()
{
    int32_t l = FPoints[0].X, t = FPoints[0].Y, r = l, b = t;
    for (const TRSPoint& p : FPoints)
        l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
    FBX = l, FBY = t, FBW = std::max(r - l, 1), FBH = std::max(b - t, 1);
    // Room for the label beside the vertex and half the line on every side.
    const double e = std::ceil(std::max(1, FBorderWidth) / 2.0) + 2;
    double ex[4] = {e, e, e, e};
    if (FFont) {
        const TRSDPoint sz = RSLayerTextSize(*FFont, LabelCaption());
        const double lx = FPoints[1].X, ly = FPoints[1].Y;
        const double boxL = lx - sz.X - 4, boxR = lx + sz.X + 4, boxT = ly - sz.Y - 4, boxB = ly + sz.Y + 4;
        ex[0] = std::max(ex[0], FBX - boxL);
        ex[1] = std::max(ex[1], FBY - boxT);
        ex[2] = std::max(ex[2], boxR - (FBX + FBW));
        ex[3] = std::max(ex[3], boxB - (FBY + FBH));
    }
    for (int i = 0; i < 4; ++i) FExtents[size_t(i)] = int32_t(std::ceil(std::clamp(ex[i], 0.0, 1e6)));
    FCachedAngle = AngleValue();
    FPosX = PosX(), FPosY = PosY(), FWidth = Width(), FHeight = Height();
}

void TRSAngleLayer::MoveBy(double dx, double dy)
{
    for (TRSPoint& p : FPoints) p = {ClampCoord(p.X + std::nearbyint(dx)), ClampCoord(p.Y + std::nearbyint(dy))};
    UpdateBounds();
}

void TRSAngleLayer::ResizeTo(double w, double h)
{
    // Scales the points in the bounding box; each arm stays at least
    // MinArm pixels long.
    constexpr double MinArm = 8;
    const double nw = std::max(w - FExtents[0] - FExtents[2], 1.0), nh = std::max(h - FExtents[1] - FExtents[3], 1.0);
    std::array<TRSPoint, 3> p = FPoints;
    for (TRSPoint& q : p) {
        q.X = ClampCoord(FBX + (q.X - FBX) * nw / FBW);
        q.Y = ClampCoord(FBY + (q.Y - FBY) * nh / FBH);
    }
    for (int arm : {0, 2}) {
        const double dx = p[size_t(arm)].X - p[1].X, dy = p[size_t(arm)].Y - p[1].Y, len = std::hypot(dx, dy);
        if (len < MinArm) {
            const double ox = FPoints[size_t(arm)].X - FPoints[1].X, oy = FPoints[size_t(arm)].Y - FPoints[1].Y;
            const double ol = std::max(std::hypot(ox, oy), 1e-9);
            p[size_t(arm)] = {ClampCoord(p[1].X + ox / ol * MinArm), ClampCoord(p[1].Y + oy / ol * MinArm)};
        }
    }
    FPoints = p;
    UpdateBounds();
}

void TRSAngleLayer::RotateChanged(double)
{
    const double delta = FRotate - FAppliedRotation;
    const TRSDPoint c{double(FPoints[1].X), double(FPoints[1].Y)};
    for (int arm : {0, 2}) {
        const TRSDPoint t = Turn({double(FPoints[size_t(arm)].X), double(FPoints[size_t(arm)].Y)}, c, delta);
        FPoints[size_t(arm)] = {ClampCoord(t.X), ClampCoord(t.Y)};
    }
    FAppliedRotation = FRotate;
    UpdateBounds();
}

void TRSAngleLayer::SetStartAngle(double degrees)
{
    if (!std::isfinite(degrees)) return;
    const TRSPoint v = FPoints[1];
    const double len = std::hypot(FPoints[0].X - v.X, FPoints[0].Y - v.Y);
    const double a = degrees * Pi / 180.0;
    std::array<TRSPoint, 3> p = FPoints;
    p[0] = {ClampCoord(v.X + std::cos(a) * len), ClampCoord(v.Y - std::sin(a) * len)};
    SetAnglePoints(p);
}

void TRSAngleLayer::SetEndAngle(double degrees)
{
    if (!std::isfinite(degrees)) return;
    const TRSPoint v = FPoints[1];
    const double len = std::hypot(FPoints[2].X - v.X, FPoints[2].Y - v.Y);
    const double a = degrees * Pi / 180.0;
    std::array<TRSPoint, 3> p = FPoints;
    p[2] = {ClampCoord(v.X + std::cos(a) * len), ClampCoord(v.Y - std::sin(a) * len)};
    SetAnglePoints(p);
}

void TRSAngleLayer::InvertAngle()
{
    std::array<TRSPoint, 3> p = FPoints;
    std::swap(p[0], p[2]);
    SetAnglePoints(p);
}

void TRSAngleLayer::ChangeAngle(double degrees)
{
    if (!std::isfinite(degrees)) return;
    const TRSPoint v = FPoints[1];
    const double cur = std::atan2(-(double(FPoints[2].Y) - v.Y), double(FPoints[2].X) - v.X) * 180.0 / Pi;
    SetEndAngle(cur + degrees);
}

RS_LAYER_SETTER(TRSAngleLayer, uint8_t, AngleMode)

void TRSAngleLayer::SetLabelText(std::string v)
{
    if (v == FLabelText) return;
    FLabelText = std::move(v);
    UpdateBounds();
    Changed();
}
