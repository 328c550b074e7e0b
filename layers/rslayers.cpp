// The layer model: fields, defaults, setter rules, geometry, point spaces and
// the "RSLP_" property texts. Drawing lives in rslayerspaint.cpp.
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
#include "layers/rslayerspaint.h"

namespace {

std::mutex RandomMutex;
std::mt19937_64& Random()
{
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

std::string IntStr(int64_t v)
{
    return std::to_string(v);
}
std::string BoolStr(bool v)
{
    return v ? "1" : "0";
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

TRSGUID RSNewGUID()
{
    TRSGUID g;
    std::lock_guard<std::mutex> lock(RandomMutex);
    for (size_t i = 0; i < 16; i += 8) RSPutLE64(g.data() + i, Random()());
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

bool RSLayerStrToBool(const std::string& s)
{
    const std::string t = Lower(Trim(s));
    return t == "1" || t == "true" || t == "t";
}

bool RSLayerStrToInt(const std::string& s, int64_t& v)
{
    const std::string t = Trim(s);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = b + t.size();
    if (*b == '+') ++b;
    const auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

bool RSLayerStrToFloat(const std::string& s, double& v)
{
    const std::string t = Trim(s);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = b + t.size();
    if (*b == '+') ++b;
    double d = 0;
    const auto r = std::from_chars(b, e, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return false;
    v = d;
    return true;
}

bool RSLayerStrToColor(const std::string& s, TColor& c)
{
    const std::string t = Trim(s);
    if (t == "-1" || t == "-2") {
        const int lo = t == "-1" ? 0 : 105;
        std::lock_guard<std::mutex> lock(RandomMutex);
        std::uniform_int_distribution<int> d(lo, 254);
        const uint8_t r = uint8_t(d(Random())), g = uint8_t(d(Random())), b = uint8_t(d(Random()));
        c = RSRGBToColor(r, g, b);
        return true;
    }
    return RSStringToColor(t, c);
}

std::string RSLayerFloatToStr(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool RSLayerStrToInts(const std::string& s, std::vector<int64_t>& values, size_t maxCount)
{
    values.clear();
    const std::string t = Trim(s);
    if (t.empty()) return true;
    size_t start = 0;
    while (start <= t.size()) {
        size_t comma = t.find(',', start);
        if (comma == std::string::npos) comma = t.size();
        int64_t v;
        if (!RSLayerStrToInt(t.substr(start, comma - start), v) || values.size() >= maxCount) return false;
        values.push_back(v);
        start = comma + 1;
    }
    return true;
}

std::string RSLayerEncodeLines(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "/**/";
            ++i;
        } else if (text[i] == '\n' || text[i] == '\r')
            out += "/**/";
        else
            out += text[i];
    }
    return out;
}

std::string RSLayerDecodeLines(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 4, "/**/") == 0) {
            out += "\r\n";
            i += 4;
        } else
            out += text[i++];
    }
    return out;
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

// ---------------------------------------------------------------- properties

void TRSLayer::GetProperties(std::vector<std::string>& lines) const
{
    lines.clear();
    static const char* const common[] = {
        "RSLP_Width",
        "RSLP_Height",
        "RSLP_PosX",
        "RSLP_PosY",
        "RSLP_Visible",
        "RSLP_VisibleBox",
        "RSLP_Selectable",
        "RSLP_Transparency",
        "RSLP_Opacity",
        "RSLP_FillOpacity",
        "RSLP_Cropped",
        "RSLP_Locked",
        "RSLP_Operation",
        "RSLP_Name",
        "RSLP_Hint",
        "RSLP_URL",
        "RSLP_IsMask",
        "RSLP_MaskInverted",
        "RSLP_DrawOuter",
        "RSLP_AlphaEdgeFeathering",
        "RSLP_GroupIndex",
        "RSLP_Selected",
        "RSLP_AspectRatioLocked",
        "RSLP_RulerMode",
        "RSLP_RulerUnits",
        "RSLP_BorderColor",
        "RSLP_BorderWidth",
        "RSLP_FillColor",
        "RSLP_FillColor2",
        "RSLP_FillGradient",
        "RSLP_AntiAlias",
        "RSLP_Rotate",
        "RSLP_RotateCenterX",
        "RSLP_RotateCenterY",
        "RSLP_Flip",
        "RSLP_SoftShadowEnabled",
        "RSLP_SoftShadowRadius",
        "RSLP_SoftShadowOffsetX",
        "RSLP_SoftShadowOffsetY",
        "RSLP_SoftShadowIntensity",
        "RSLP_SoftShadowColor",
        "RSLP_InnerGlowEnabled",
        "RSLP_InnerGlowRadius",
        "RSLP_InnerGlowOffsetX",
        "RSLP_InnerGlowOffsetY",
        "RSLP_InnerGlowColor",
        "RSLP_FontName",
        "RSLP_FontSize",
        "RSLP_FontColor",
        "RSLP_TextBorderWidth",
        "RSLP_TextBorderColor",
        "RSLP_TextBorderLineJoin",
        "RSLP_TextFillTransparency1",
        "RSLP_TextFillTransparency2",
        "RSLP_TextFillColor2",
        "RSLP_TextFillGradient",
    };
    for (const char* key : common) {
        std::string v;
        if (GetProperty(key, v)) lines.push_back(std::string(key) + "=" + v);
    }
    KindProperties(lines);
}

bool TRSLayer::GetProperty(const std::string& keyText, std::string& v) const
{
    const std::string k = Lower(Trim(keyText));
    const bool angle = FKind == rslkAngle;
    const TRSAngleLayer* al = angle ? static_cast<const TRSAngleLayer*>(this) : nullptr;
    if (k == "rslp_width")
        v = RSLayerFloatToStr(angle ? al->BoundsWidth() : Width());
    else if (k == "rslp_height")
        v = RSLayerFloatToStr(angle ? al->BoundsHeight() : Height());
    else if (k == "rslp_posx")
        v = RSLayerFloatToStr(angle ? al->BoundsX() : PosX());
    else if (k == "rslp_posy")
        v = RSLayerFloatToStr(angle ? al->BoundsY() : PosY());
    else if (k == "rslp_visible")
        v = BoolStr(FVisible);
    else if (k == "rslp_visiblebox")
        v = BoolStr(FVisibleBox);
    else if (k == "rslp_selectable")
        v = BoolStr(FSelectable);
    else if (k == "rslp_transparency")
        v = IntStr(FTransparency);
    else if (k == "rslp_opacity")
        v = RSLayerFloatToStr(FOpacity);
    else if (k == "rslp_fillopacity")
        v = RSLayerFloatToStr(FFillOpacity);
    else if (k == "rslp_cropped")
        v = BoolStr(FCropped);
    else if (k == "rslp_locked")
        v = BoolStr(FLocked);
    else if (k == "rslp_operation")
        v = IntStr(FOperation);
    else if (k == "rslp_name")
        v = FName;
    else if (k == "rslp_hint")
        v = FHint;
    else if (k == "rslp_url")
        v = FURL;
    else if (k == "rslp_ismask")
        v = BoolStr(FIsMask);
    else if (k == "rslp_maskinverted")
        v = BoolStr(FMaskInverted);
    else if (k == "rslp_drawouter")
        v = BoolStr(FDrawOuter);
    else if (k == "rslp_alphaedgefeathering")
        v = IntStr(FAlphaEdgeFeathering);
    else if (k == "rslp_groupindex")
        v = IntStr(FGroupIndex);
    else if (k == "rslp_selected")
        v = BoolStr(FSelected);
    else if (k == "rslp_aspectratiolocked")
        v = BoolStr(FAspectRatioLocked);
    else if (k == "rslp_rulermode")
        v = IntStr(FRulerMode);
    else if (k == "rslp_rulerunits")
        v = IntStr(FRulerUnits);
    else if (k == "rslp_bordercolor" && FKind != rslkLine)
        v = RSColorToString(FBorderColor);
    else if (k == "rslp_borderwidth" && FKind != rslkLine)
        v = IntStr(FBorderWidth);
    else if (k == "rslp_fillcolor")
        v = RSColorToString(FFillColor);
    else if (k == "rslp_fillcolor2")
        v = RSColorToString(FFillColor2);
    else if (k == "rslp_fillgradient")
        v = IntStr(FFillGradient);
    else if (k == "rslp_antialias")
        v = BoolStr(FAntiAlias);
    else if (k == "rslp_rotate")
        v = RSLayerFloatToStr(FRotate);
    else if (k == "rslp_rotatecenterx" && FKind == rslkImage)
        v = RSLayerFloatToStr(FRotateCenterX);
    else if (k == "rslp_rotatecentery" && FKind == rslkImage)
        v = RSLayerFloatToStr(FRotateCenterY);
    else if (k == "rslp_flip")
        v = IntStr(FFlip);
    else if (k == "rslp_softshadowenabled")
        v = BoolStr(FSoftShadow.Enabled);
    else if (k == "rslp_softshadowradius")
        v = RSLayerFloatToStr(FSoftShadow.Radius);
    else if (k == "rslp_softshadowoffsetx")
        v = RSLayerFloatToStr(FSoftShadow.OffsetX);
    else if (k == "rslp_softshadowoffsety")
        v = RSLayerFloatToStr(FSoftShadow.OffsetY);
    else if (k == "rslp_softshadowintensity")
        v = IntStr(FSoftShadow.Intensity);
    else if (k == "rslp_softshadowcolor")
        v = RSColorToString(FSoftShadow.ShadowColor);
    else if (k == "rslp_innerglowenabled")
        v = BoolStr(FInnerGlow.Enabled);
    else if (k == "rslp_innerglowradius")
        v = RSLayerFloatToStr(FInnerGlow.Radius);
    else if (k == "rslp_innerglowoffsetx")
        v = RSLayerFloatToStr(FInnerGlow.OffsetX);
    else if (k == "rslp_innerglowoffsety")
        v = RSLayerFloatToStr(FInnerGlow.OffsetY);
    else if (k == "rslp_innerglowcolor")
        v = RSColorToString(FInnerGlow.ShadowColor);
    else if (k == "rslp_fontname" && FFont)
        v = FFont->Name;
    else if (k == "rslp_fontsize" && FFont)
        v = IntStr(FFont->Size());
    else if (k == "rslp_fontcolor" && FFont)
        v = RSColorToString(FFont->Color);
    else if (k == "rslp_textborderwidth")
        v = IntStr(FTextStyling.BorderWidth());
    else if (k == "rslp_textbordercolor")
        v = RSColorToString(FTextStyling.BorderColor());
    else if (k == "rslp_textborderlinejoin")
        v = IntStr(FTextStyling.BorderLineJoin());
    else if (k == "rslp_textfilltransparency1")
        v = IntStr(FTextStyling.FillTransparency1());
    else if (k == "rslp_textfilltransparency2")
        v = IntStr(FTextStyling.FillTransparency2());
    else if (k == "rslp_textfillcolor2")
        v = RSColorToString(FTextStyling.FillColor2());
    else if (k == "rslp_textfillgradient")
        v = IntStr(FTextStyling.FillGradient());
    else {
        std::vector<std::string> kind;
        KindProperties(kind);
        for (const std::string& line : kind) {
            const size_t eq = line.find('=');
            if (Lower(line.substr(0, eq)) == k) {
                v = line.substr(eq + 1);
                return true;
            }
        }
        return false;
    }
    return true;
}

namespace {

// Typed parsing of one value; false on a conversion error.
template <typename T>
bool ParseIntIn(const std::string& s, T& out, int64_t lo, int64_t hi)
{
    int64_t v;
    if (!RSLayerStrToInt(s, v) || v < lo || v > hi) return false;
    out = T(v);
    return true;
}

} // namespace

bool TRSLayer::SetProperty(const std::string& keyText, const std::string& valueText)
{
    const std::string k = Lower(Trim(keyText));
    const std::string value = Trim(valueText);
    int64_t i = 0;
    double d = 0;
    TColor c = 0;
    auto I = [&](int64_t lo, int64_t hi) { return RSLayerStrToInt(value, i) && i >= lo && i <= hi; };
    auto D = [&]() { return RSLayerStrToFloat(value, d); };
    auto C = [&]() { return RSLayerStrToColor(value, c); };
    const bool b = RSLayerStrToBool(value);
    constexpr int64_t I32Min = -2147483647 - 1, I32Max = 2147483647;

    // An angle layer reports its bounding position and size under the
    // geometry keys, so setting them addresses the same values.
    const TRSAngleLayer* al = FKind == rslkAngle ? static_cast<const TRSAngleLayer*>(this) : nullptr;
    if (k == "rslp_width") {
        if (!D()) return false;
        SetWidth(al ? d + Width() - al->BoundsWidth() : d);
    } else if (k == "rslp_height") {
        if (!D()) return false;
        SetHeight(al ? d + Height() - al->BoundsHeight() : d);
    } else if (k == "rslp_posx") {
        if (!D()) return false;
        SetPosX(al && d < RSLayerPosLeft ? d + PosX() - al->BoundsX() : d);
    } else if (k == "rslp_posy") {
        if (!D()) return false;
        SetPosY(al && d < RSLayerPosLeft ? d + PosY() - al->BoundsY() : d);
    } else if (k == "rslp_visible")
        SetVisible(b);
    else if (k == "rslp_visiblebox")
        SetVisibleBox(b);
    else if (k == "rslp_selectable")
        SetSelectable(b);
    else if (k == "rslp_transparency") {
        if (!I(I32Min, I32Max)) return false;
        SetTransparency(int32_t(std::clamp<int64_t>(i, 0, 255)));
    } else if (k == "rslp_opacity") {
        if (!D()) return false;
        SetOpacity(d);
    } else if (k == "rslp_fillopacity") {
        if (!D()) return false;
        SetFillOpacity(d);
    } else if (k == "rslp_cropped")
        SetCropped(b);
    else if (k == "rslp_locked")
        SetLocked(b);
    else if (k == "rslp_operation") {
        if (!I(0, 255)) return false;
        SetOperation(uint8_t(i));
    } else if (k == "rslp_name")
        SetName(value);
    else if (k == "rslp_hint")
        SetHint(value);
    else if (k == "rslp_url")
        SetURL(value);
    else if (k == "rslp_ismask")
        SetIsMask(b);
    else if (k == "rslp_maskinverted")
        SetMaskInverted(b);
    else if (k == "rslp_drawouter")
        SetDrawOuter(b);
    else if (k == "rslp_alphaedgefeathering") {
        if (!I(0, 10000)) return false;
        SetAlphaEdgeFeathering(int32_t(i));
    } else if (k == "rslp_groupindex") {
        if (!I(I32Min, I32Max)) return false;
        SetGroupIndex(int32_t(i));
    } else if (k == "rslp_selected")
        SetSelected(b);
    else if (k == "rslp_aspectratiolocked")
        SetAspectRatioLocked(b);
    else if (k == "rslp_rulermode") {
        if (!I(0, 255)) return false;
        SetRulerMode(uint8_t(i));
    } else if (k == "rslp_rulerunits") {
        if (!I(0, RSUnitCount - 1)) return false;
        SetRulerUnits(TRSUnits(i));
    } else if (k == "rslp_bordercolor") {
        if (!C()) return false;
        if (FKind == rslkLine) {
            auto* l = static_cast<TRSLineLayer*>(this);
            l->SetLineColor(c);
            l->SetLabelColor(c);
        } else
            SetBorderColor(c);
    } else if (k == "rslp_borderwidth") {
        if (!I(0, 10000)) return false;
        if (FKind == rslkLine) {
            auto* l = static_cast<TRSLineLayer*>(this);
            l->SetLineWidth(int32_t(i));
            l->SetLabelWidth(int32_t(i));
        } else
            SetBorderWidth(int32_t(i));
    } else if (k == "rslp_fillcolor") {
        if (!C()) return false;
        SetFillColor(c);
    } else if (k == "rslp_fillcolor2") {
        if (!C()) return false;
        SetFillColor2(c);
    } else if (k == "rslp_fillgradient") {
        if (!I(0, 255)) return false;
        SetFillGradient(uint8_t(i));
    } else if (k == "rslp_antialias")
        SetAntiAlias(b);
    else if (k == "rslp_rotate") {
        if (!D()) return false;
        SetRotate(d);
    } else if (k == "rslp_rotatecenterx") {
        if (!D()) return false;
        SetRotateCenterX(d);
    } else if (k == "rslp_rotatecentery") {
        if (!D()) return false;
        SetRotateCenterY(d);
    } else if (k == "rslp_flip") {
        if (!I(0, 2)) return false;
        SetFlip(uint8_t(i));
    } else if (k.rfind("rslp_softshadow", 0) == 0 || k.rfind("rslp_innerglow", 0) == 0) {
        const bool shadow = k.rfind("rslp_softshadow", 0) == 0;
        TRSVSoftShadow s = shadow ? FSoftShadow : FInnerGlow;
        const std::string f = k.substr(shadow ? 15 : 14);
        if (f == "enabled")
            s.Enabled = b;
        else if (f == "radius") {
            if (!D() || d < 0 || d > 1000) return false;
            s.Radius = d;
        } else if (f == "offsetx") {
            if (!D() || std::fabs(d) > 100000) return false;
            s.OffsetX = d;
        } else if (f == "offsety") {
            if (!D() || std::fabs(d) > 100000) return false;
            s.OffsetY = d;
        } else if (f == "intensity") {
            if (!I(0, 1000)) return false;
            s.Intensity = int32_t(i);
        } else if (f == "color") {
            if (!C()) return false;
            s.ShadowColor = c;
        } else
            return false;
        if (shadow)
            SetSoftShadow(s);
        else
            SetInnerGlow(s);
    } else if (k == "rslp_fontname" || k == "rslp_fontsize" || k == "rslp_fontcolor") {
        if (!FFont) return false;
        TRSFont f = *FFont;
        if (k == "rslp_fontname") {
            if (value.empty()) return false;
            f.Name = value;
        } else if (k == "rslp_fontsize") {
            if (!I(1, 4000)) return false;
            f.SetSize(int32_t(i));
        } else {
            if (!C()) return false;
            f.Color = c;
        }
        SetFont(f);
    } else if (k.rfind("rslp_text", 0) == 0 &&
        (k == "rslp_textborderwidth" || k == "rslp_textbordercolor" || k == "rslp_textborderlinejoin" ||
            k == "rslp_textfilltransparency1" || k == "rslp_textfilltransparency2" || k == "rslp_textfillcolor2" ||
            k == "rslp_textfillgradient")) {
        TRSCanvasTextStyling s;
        s.Assign(FTextStyling);
        if (k == "rslp_textborderwidth") {
            if (!I(0, 10000)) return false;
            s.SetBorderWidth(int32_t(i));
        } else if (k == "rslp_textbordercolor") {
            if (!C()) return false;
            s.SetBorderColor(c);
        } else if (k == "rslp_textborderlinejoin") {
            if (!I(0, 255)) return false;
            s.SetBorderLineJoin(uint8_t(i));
        } else if (k == "rslp_textfilltransparency1") {
            if (!I(0, 255)) return false;
            s.SetFillTransparency1(int32_t(i));
        } else if (k == "rslp_textfilltransparency2") {
            if (!I(0, 255)) return false;
            s.SetFillTransparency2(int32_t(i));
        } else if (k == "rslp_textfillcolor2") {
            if (!C()) return false;
            s.SetFillColor2(c);
        } else {
            if (!I(0, RSGradientDirectionCount - 1)) return false;
            s.SetFillGradient(uint8_t(i));
        }
        SetTextStyling(s);
    } else if (k == "rslp_layer_cache_clear")
        ClearCache();
    else if (k == "rslp_restoreaspectratio")
        RestoreAspectRatio();
    else if (k == "rslp_restorepreferredaspectratio")
        RestorePreferredAspectRatio();
    else if (k == "rslp_isruler")
        SetRulerMode(b ? 2 : 0);
    else {
        const int r = SetKindProperty(k, value);
        return r > 0;
    }
    return true;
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

void TRSImageLayer::KindProperties(std::vector<std::string>& lines) const
{
    lines.push_back("RSLP_ImageResampleFilter=" + IntStr(FImageResampleFilter));
    lines.push_back("RSLP_ImageUseResampleFilter=" + BoolStr(FImageUseResampleFilter));
}

int TRSImageLayer::SetKindProperty(const std::string& k, const std::string& v)
{
    if (k == "rslp_imageresamplefilter") {
        TResampleFilter f;
        if (!ParseIntIn(v, f, 0, RSResampleFilterCount - 1)) return -1;
        SetImageResampleFilter(f);
    } else if (k == "rslp_imageuseresamplefilter")
        SetImageUseResampleFilter(RSLayerStrToBool(v));
    else if (k == "rslp_restoresize")
        RestoreSize();
    else
        return 0;
    return 1;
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

void TRSShapeLayer::KindProperties(std::vector<std::string>& lines) const
{
    lines.push_back("RSLP_Shape=" + IntStr(FShape));
    lines.push_back("RSLP_ShapeModifier=" + IntStr(FShapeModifier));
}

int TRSShapeLayer::SetKindProperty(const std::string& k, const std::string& v)
{
    if (k == "rslp_shape") {
        TRSShape s;
        if (!ParseIntIn(v, s, 0, RSShapeCount - 1)) return -1;
        SetShape(s);
    } else if (k == "rslp_shapemodifier") {
        int32_t m;
        if (!ParseIntIn(v, m, -2147483647 - 1, 2147483647)) return -1;
        SetShapeModifier(m);
    } else
        return 0;
    return 1;
}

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

void TRSLineLayer::KindProperties(std::vector<std::string>& lines) const
{
    lines.push_back("RSLP_LineColor=" + RSColorToString(FLineColor));
    lines.push_back("RSLP_LineWidth=" + IntStr(FLineWidth));
    lines.push_back("RSLP_LineFillColor=" + RSColorToString(FLineFillColor));
    lines.push_back("RSLP_LabelText=" + RSLayerEncodeLines(FLabelText));
    lines.push_back("RSLP_LabelAlignment=" + IntStr(FLabelAlignment));
    lines.push_back("RSLP_LabelPosition=" + IntStr(FLabelPosition));
    lines.push_back("RSLP_LabelColor=" + RSColorToString(FLabelColor));
    lines.push_back("RSLP_LabelWidth=" + IntStr(FLabelWidth));
    lines.push_back("RSLP_BorderShape=" + IntStr(FBorderShape));
    lines.push_back("RSLP_ReadOnly=" + BoolStr(FReadOnly));
    lines.push_back("RSLP_TextOverflow=" + IntStr(FTextOverflow));
    lines.push_back("RSLP_HorzMargin=" + RSLayerFloatToStr(FHorzMargin));
    lines.push_back("RSLP_VertMargin=" + RSLayerFloatToStr(FVertMargin));
    lines.push_back("RSLP_LineEndShape=" + IntStr(FLineEndShape));
    lines.push_back("RSLP_LineShapeSize=" + IntStr(FLineShapeSize));
    lines.push_back("RSLP_LineStartShape=" + IntStr(FLineStartShape));
    lines.push_back("RSLP_LineCurve=" + RSLayerFloatToStr(FLineCurve));
    lines.push_back("RSLP_LinePoints=" + IntStr(RSRoundSat(FP1.X)) + "," + IntStr(RSRoundSat(FP1.Y)) + "," +
        IntStr(RSRoundSat(FP2.X)) + "," + IntStr(RSRoundSat(FP2.Y)));
}

int TRSLineLayer::SetKindProperty(const std::string& k, const std::string& v)
{
    int64_t i = 0;
    double d = 0;
    TColor c = 0;
    constexpr int64_t Big = 1000000;
    if (k == "rslp_linecolor") {
        if (!RSLayerStrToColor(v, c)) return -1;
        SetLineColor(c);
    } else if (k == "rslp_linewidth") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 10000) return -1;
        SetLineWidth(int32_t(i));
    } else if (k == "rslp_linefillcolor") {
        if (!RSLayerStrToColor(v, c)) return -1;
        SetLineFillColor(c);
    } else if (k == "rslp_labeltext")
        SetLabelText(RSLayerDecodeLines(v));
    else if (k == "rslp_labelalignment") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetLabelAlignment(uint8_t(i));
    } else if (k == "rslp_labelposition") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetLabelPosition(uint8_t(i));
    } else if (k == "rslp_labelcolor") {
        if (!RSLayerStrToColor(v, c)) return -1;
        SetLabelColor(c);
    } else if (k == "rslp_labelwidth") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 10000) return -1;
        SetLabelWidth(int32_t(i));
    } else if (k == "rslp_bordershape") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetBorderShape(uint8_t(i));
    } else if (k == "rslp_readonly")
        SetReadOnly(RSLayerStrToBool(v));
    else if (k == "rslp_textoverflow") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetTextOverflow(uint8_t(i));
    } else if (k == "rslp_horzmargin") {
        if (!RSLayerStrToFloat(v, d) || std::fabs(d) > Big) return -1;
        SetHorzMargin(d);
    } else if (k == "rslp_vertmargin") {
        if (!RSLayerStrToFloat(v, d) || std::fabs(d) > Big) return -1;
        SetVertMargin(d);
    } else if (k == "rslp_lineendshape") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetLineEndShape(uint8_t(i));
    } else if (k == "rslp_lineshapesize") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 10000) return -1;
        SetLineShapeSize(int32_t(i));
    } else if (k == "rslp_linestartshape") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetLineStartShape(uint8_t(i));
    } else if (k == "rslp_linecurve") {
        if (!RSLayerStrToFloat(v, d)) return -1;
        SetLineCurve(d);
    } else if (k == "rslp_linepoints") {
        std::vector<int64_t> p;
        if (!RSLayerStrToInts(v, p, 4) || p.size() != 4) return -1;
        for (int64_t q : p)
            if (q < -Big * 1000 || q > Big * 1000) return -1;
        SetPoints({double(p[0]), double(p[1])}, {double(p[2]), double(p[3])});
    } else if (k == "rslp_linelength") {
        if (!RSLayerStrToFloat(v, d) || d < 0 || d > Big * 100) return -1;
        SetLineLength(d);
    } else
        return 0;
    return 1;
}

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

void TRSPolylineLayer::KindProperties(std::vector<std::string>& lines) const
{
    std::string pts;
    for (int i = 0; i < PointCount(); ++i) {
        const TRSDPoint b = BitmapPoint(i);
        if (i) pts += ",";
        pts += IntStr(RSRoundSat(b.X)) + "," + IntStr(RSRoundSat(b.Y));
    }
    lines.push_back("RSLP_PolylinePoints=" + pts);
    lines.push_back("RSLP_PolylineClosed=" + BoolStr(FPolylineClosed));
    lines.push_back("RSLP_AutoSize=" + BoolStr(FAutoSize));
}

int TRSPolylineLayer::SetKindProperty(const std::string& k, const std::string& v)
{
    if (k == "rslp_polylinepoints") {
        std::vector<int64_t> p;
        if (!RSLayerStrToInts(v, p) || p.size() % 2) return -1;
        std::vector<TRSDPoint> bp;
        for (size_t i = 0; i < p.size(); i += 2) {
            if (std::llabs(p[i]) > 1000000000 || std::llabs(p[i + 1]) > 1000000000) return -1;
            bp.push_back({double(p[i]), double(p[i + 1])});
        }
        if (FAutoSize && !bp.empty())
            FitTo(bp);
        else {
            FPoints.clear();
            for (const TRSDPoint& b : bp)
                FPoints.push_back(
                    {(b.X - FPosX) / std::max(FWidth, 1.0) * 1000.0, (b.Y - FPosY) / std::max(FHeight, 1.0) * 1000.0});
        }
        Changed();
    } else if (k == "rslp_polylineclosed")
        SetPolylineClosed(RSLayerStrToBool(v));
    else if (k == "rslp_autosize")
        SetAutoSize(RSLayerStrToBool(v));
    else
        return 0;
    return 1;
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

void TRSTextLayer::KindProperties(std::vector<std::string>& lines) const
{
    lines.push_back("RSLP_BorderShape=" + IntStr(FBorderShape));
    lines.push_back("RSLP_Text=" + RSLayerEncodeLines(FText));
    lines.push_back("RSLP_RichText=" + RSLayerEncodeLines(FRichText));
    lines.push_back("RSLP_EnableFormatting=" + BoolStr(FEnableFormatting));
    lines.push_back("RSLP_AutoSize=" + BoolStr(FAutoSize));
    lines.push_back("RSLP_ReadOnly=" + BoolStr(FReadOnly));
    lines.push_back("RSLP_TextOverflow=" + IntStr(FTextOverflow));
    lines.push_back("RSLP_TextAlignment=" + IntStr(FTextAlignment));
    lines.push_back("RSLP_TextLayout=" + IntStr(FTextLayout));
    lines.push_back("RSLP_WordWrap=" + BoolStr(FWordWrap));
    lines.push_back("RSLP_HorzMargin=" + RSLayerFloatToStr(FHorzMargin));
    lines.push_back("RSLP_VertMargin=" + RSLayerFloatToStr(FVertMargin));
    lines.push_back("RSLP_BorderRotate=" + RSLayerFloatToStr(FBorderRotate));
    lines.push_back("RSLP_TextOffsetX=" + RSLayerFloatToStr(FTextOffsetX));
    lines.push_back("RSLP_TextOffsetY=" + RSLayerFloatToStr(FTextOffsetY));
}

int TRSTextLayer::SetKindProperty(const std::string& k, const std::string& v)
{
    int64_t i = 0;
    double d = 0;
    auto byte = [&](auto setter) {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        (this->*setter)(uint8_t(i));
        return 1;
    };
    auto real = [&](auto setter) {
        if (!RSLayerStrToFloat(v, d) || std::fabs(d) > 1e7) return -1;
        (this->*setter)(d);
        return 1;
    };
    if (k == "rslp_bordershape") return byte(&TRSTextLayer::SetBorderShape);
    if (k == "rslp_text") {
        SetText(RSLayerDecodeLines(v));
        return 1;
    }
    if (k == "rslp_richtext") {
        SetRichText(RSLayerDecodeLines(v));
        return 1;
    }
    if (k == "rslp_enableformatting") {
        SetEnableFormatting(RSLayerStrToBool(v));
        return 1;
    }
    if (k == "rslp_autosize") {
        SetAutoSize(RSLayerStrToBool(v));
        return 1;
    }
    if (k == "rslp_readonly") {
        SetReadOnly(RSLayerStrToBool(v));
        return 1;
    }
    if (k == "rslp_textoverflow") return byte(&TRSTextLayer::SetTextOverflow);
    if (k == "rslp_textalignment") return byte(&TRSTextLayer::SetTextAlignment);
    if (k == "rslp_textlayout") return byte(&TRSTextLayer::SetTextLayout);
    if (k == "rslp_wordwrap") {
        SetWordWrap(RSLayerStrToBool(v));
        return 1;
    }
    if (k == "rslp_horzmargin") return real(&TRSTextLayer::SetHorzMargin);
    if (k == "rslp_vertmargin") return real(&TRSTextLayer::SetVertMargin);
    if (k == "rslp_borderrotate") return real(&TRSTextLayer::SetBorderRotate);
    if (k == "rslp_textoffsetx") return real(&TRSTextLayer::SetTextOffsetX);
    if (k == "rslp_textoffsety") return real(&TRSTextLayer::SetTextOffsetY);
    if (k == "rslp_sizetofit") {
        SizeToFit();
        return 1;
    }
    return 0;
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

void TRSAngleLayer::KindProperties(std::vector<std::string>& lines) const
{
    std::string pts;
    for (size_t i = 0; i < 3; ++i) {
        if (i) pts += ",";
        pts += IntStr(FPoints[i].X) + "," + IntStr(FPoints[i].Y);
    }
    lines.push_back("RSLP_AnglePoints=" + pts);
    lines.push_back("RSLP_LabelText=" + RSLayerEncodeLines(FLabelText));
    lines.push_back("RSLP_AngleMode=" + IntStr(FAngleMode));
}

int TRSAngleLayer::SetKindProperty(const std::string& k, const std::string& v)
{
    double d = 0;
    int64_t i = 0;
    if (k == "rslp_anglepoints") {
        std::vector<int64_t> p;
        if (!RSLayerStrToInts(v, p, 6) || p.size() != 6) return -1;
        std::array<TRSPoint, 3> q;
        for (size_t j = 0; j < 3; ++j) {
            if (std::llabs(p[2 * j]) > 1000000000 || std::llabs(p[2 * j + 1]) > 1000000000) return -1;
            q[j] = {int32_t(p[2 * j]), int32_t(p[2 * j + 1])};
        }
        SetAnglePoints(q);
    } else if (k == "rslp_labeltext")
        SetLabelText(RSLayerDecodeLines(v));
    else if (k == "rslp_anglemode") {
        if (!RSLayerStrToInt(v, i) || i < 0 || i > 255) return -1;
        SetAngleMode(uint8_t(i));
    } else if (k == "rslp_startangle" || k == "rslp_endangle" || k == "rslp_increaseangle" ||
        k == "rslp_decreaseangle") {
        if (!RSLayerStrToFloat(v, d)) return -1;
        if (k == "rslp_startangle")
            SetStartAngle(d);
        else if (k == "rslp_endangle")
            SetEndAngle(d);
        else
            ChangeAngle(k == "rslp_increaseangle" ? d : -d);
    } else if (k == "rslp_invertangle")
        InvertAngle();
    else
        return 0;
    return 1;
}
