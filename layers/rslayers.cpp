// The layer model and its owner: identifiers, creation, the common fields
// with their defaults and setter rules, and the geometry every kind shares.
// Each kind has its own source (rsimagelayer.cpp, ...); the property texts
// are in rslayerprops.cpp, point spaces in rslayerpoints.cpp, drawing in
// rslayerspaint.cpp.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

#include "core/base/rsbytes.h"
#include "core/pixels/rsbitmap.h"

namespace {

// Guards the one shared engine, because std::mt19937_64 is not thread-safe. Both callers of
// Random() take this lock first, and any new caller has to do the same.
std::mutex RandomMutex;
std::mt19937_64& Random()
{
    // Seeded once, on the first call, and then reused, so later numbers continue a single
    // sequence.
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

} // namespace

uint64_t RSLayerRandomBits()
{
    std::lock_guard<std::mutex> lock(RandomMutex);
    return Random()();
}

int RSLayerRandomIn(int lo, int hi)
{
    std::lock_guard<std::mutex> lock(RandomMutex);
    // Both ends are included, so (1, 6) can give 1 or 6. The standard requires lo <= hi; nothing
    // here checks it. The lock covers the whole draw because the distribution may step the engine
    // more than once.
    return std::uniform_int_distribution<int>(lo, hi)(Random());
}

TRSGUID RSNewGUID()
{
    TRSGUID g;
    for (size_t i = 0; i < 16; i += 8) RSPutLE64(g.data() + i, RSLayerRandomBits());
    g[7] = uint8_t((g[7] & 0x0F) | 0x40); // version 4 (the third group is stored little-endian)
    // Sets the top two bits to binary 10, the RFC 4122 variant: 0xFF becomes 0xBF and 0x00 becomes
    // 0x80.
    g[8] = uint8_t((g[8] & 0x3F) | 0x80);
    return g;
}

double RSNowDateTime()
{
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    // 25569 is the day number of 1970-01-01 counted from 1899-12-30, and the fraction is the time
    // of day: noon on 1970-01-02 gives 25570.5. No time zone offset is applied, so the result is
    // UTC.
    return 25569.0 + seconds / 86400.0;
}

// ---------------------------------------------------------------- TRSLayer

TResampleFilter TRSLayerOwner::DefaultFilter(const TRSLayer& layer)
{
    // The kind has to be tested before the static_cast, which does no check of its own.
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
    // An unlisted kind value ends here, so callers get an exception and never a null pointer.
    throw ERSException("Layer insertion error");
}

TRSLayer::TRSLayer(TRSLayerKind kind, TRSLayerOwner* owner) : FKind(kind), FOwner(owner)
{
    FIdentifier = RSNewGUID();
    FModificationTime = RSNowDateTime();
    // The fields are written directly, not through the setters, so the owner gets no LayerChanged
    // call for a layer still under construction.
    FInnerGlow.Intensity = 0;
    FInnerGlow.ShadowColor = clWhite;
    FRulerUnits = RSGlobalSettings().DefaultMeasureUnit();
}

TRSLayer::~TRSLayer() = default;

void TRSLayer::Changed(bool look)
{
    // While the counter is above zero the whole notification is dropped: no modified flag, no new
    // time, no stale caches, no call to the owner. Nothing is remembered for later.
    if (FUpdating > 0) return;
    FModified = true;
    FModificationTime = RSNowDateTime();
    // With look false the cached images stay valid, but the layer still counts as modified and the
    // owner is still told.
    if (look) {
        FCacheStale = true;
        FPaintStale = true;
    }
    // Comes last so that the owner sees the flags and time already updated.
    if (FOwner) FOwner->LayerChanged(*this, look);
}

void TRSLayer::SetFont(const TRSFont& font)
{
    // A layer without a font object ignores the call.
    if (!FFont || *FFont == font) return;
    *FFont = font;
    Changed();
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
    // Clamping before the comparison means that 300 on a layer already at 255 changes nothing and
    // notifies nobody.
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
    // Stores the values as given, with no range checks and no Changed(), so neither the owner nor
    // the cache flags learn of it.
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
    // Never less than 1, even though SetWidth accepts 0.
    return std::max(1, RSRoundSat(Width()));
}
int32_t TRSLayer::HeightInt() const
{
    return std::max(1, RSRoundSat(Height()));
}

bool TRSLayer::BackgroundRect(double& x, double& y, double& w, double& h) const
{
    TRSLayer* bg = FOwner ? FOwner->BackgroundLayer() : nullptr;
    // On false the four outputs are left unset, so callers must test the result before reading
    // them.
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
    // These three values are alignment requests, not coordinates. With a background at x 10, 200
    // wide, and a layer 50 wide, they give 10, 85 and 160. Without a background the request is
    // dropped.
    if (v == RSLayerPosLeft || v == RSLayerPosCenter || v == RSLayerPosRight) {
        double bx, by, bw, bh;
        if (!BackgroundRect(bx, by, bw, bh)) return;
        v = v == RSLayerPosLeft ? bx : v == RSLayerPosCenter ? bx + (bw - Width()) / 2 : bx + bw - Width();
    }
    // MoveBy takes an offset, not a target, and does not notify; hence the Changed() after it.
    const double d = v - PosX();
    if (d == 0) return;
    MoveBy(d, 0);
    Changed();
}

void TRSLayer::SetPosY(double v)
{
    if (!std::isfinite(v)) return;
    // The same constants serve vertically: left means top and right means bottom.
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
    // Negative and non-finite sizes are refused rather than clamped, leaving the old width in
    // place.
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
    // The comparison uses the reduced angle, so setting 725 on a layer at 5 degrees does nothing.
    if (v == FRotate) return;
    const double old = FRotate;
    FRotate = v;
    // Runs after FRotate holds the new angle, so the previous one has to be passed in.
    RotateChanged(old);
    Changed();
}

RS_LAYER_FSETTER(TRSLayer, RotateCenterX)
RS_LAYER_FSETTER(TRSLayer, RotateCenterY)

double TRSLayer::ZoomFactor() const
{
    // Zoom values are percentages and the two axes are averaged: 100 and 200 give 1.5.
    if (FSizingFlags & rslsfViewSize || !FOwner) return 1.0;
    return (FOwner->ZoomX() + FOwner->ZoomY()) / 200.0;
}

void TRSLayer::RestoreAspectRatio()
{
    double ratio = FPreferredAspectRatio;
    if (FKind == rslkImage) {
        const TRSBitmap* b = static_cast<const TRSImageLayer*>(this)->Bitmap();
        // A non-empty bitmap overrides the preferred ratio. The cast avoids integer division: 3 by
        // 2 gives 1.5, not 1.
        if (b && b->Width() > 0 && b->Height() > 0) ratio = double(b->Width()) / b->Height();
    }
    // Width is kept and height follows: ratio 2 at width 300 gives height 150. A zero, negative or
    // non-finite ratio leaves the size alone.
    if (ratio > 0 && std::isfinite(ratio)) SetHeight(Width() / ratio);
}

void TRSLayer::RestorePreferredAspectRatio()
{
    // Unlike RestoreAspectRatio, this ignores the bitmap even on image layers.
    if (FPreferredAspectRatio > 0 && std::isfinite(FPreferredAspectRatio)) SetHeight(Width() / FPreferredAspectRatio);
}

void TRSLayer::ClearCache()
{
    FCache.reset();
    FPaintCache.reset();
    // The flags are set along with the release, but Changed() is not called, so the layer does not
    // become modified.
    FCacheStale = true;
    FPaintStale = true;
}
