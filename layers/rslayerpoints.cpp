// Point spaces of the layers (thousandths of the layer, view pixels, bitmap
// pixels), the mapping between view pixels and a layer's picture, and turning
// points about a centre.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/pixels/rsbitmap.h"

TRSDPoint RSLayerTurn(TRSDPoint p, TRSDPoint c, double degrees)
{
    // The signs follow from y growing downwards: (10, 0) turned by 90 degrees about (0, 0) becomes
    // (0, -10), from the right to the top.
    const double a = degrees * std::numbers::pi / 180.0, cs = std::cos(a), sn = std::sin(a);
    const double dx = p.X - c.X, dy = p.Y - c.Y;
    return {c.X + dx * cs + dy * sn, c.Y - dx * sn + dy * cs};
}

TRSDPoint TRSLayer::ConvertPoint(TRSDPoint p, int from, int to) const
{
    if (from < 0 || from > 2 || to < 0 || to > 2) throw ERSException("Base Conversin Error");
    // Bitmap pixels are the middle step: from is first turned into b, then b into to. With PosX
    // 100 and width 200, a layer value of 500 is bitmap pixel 200.
    TRSDPoint b = p;
    // At least 1, so that a layer without extent does not cause a division by zero.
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

// The picture size the view mapping works with: an image layer's bitmap, the
// rounded size of the other kinds.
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
    // The layer's place on screen is taken off first, and the rest is scaled from shown to picture
    // pixels. At 200 percent zoom and PosX 10, 20 screen pixels go; a picture 400 wide shown at
    // 200 then doubles the result.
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
    // A missing or empty bitmap gives 0, which must not become a divisor.
    const double p = PictureWidth(*this);
    if (!FOwner || p <= 0) return 0;
    // The reverse of ScreenToLayerX, with the same truncated offset. The scaled value is cut to
    // whole bitmap pixels before zooming, so a round trip need not return the exact start.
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
