// Strokes of the paint tools and the flood fills of the fill tool.
#include "view/rspaintcore.h"

#include <algorithm>
#include <cmath>

#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsmask.h"
#include "view/rsregionselect.h"

namespace {

// The picture as 24-bit colour, converted in place when it is not.
bool Make24(TRSBitmap& picture)
{
    if (picture.IsEmpty()) return false;
    // A 24-bit picture is taken as it is; the rest of the code relies on three bytes per pixel in
    // b, g, r order.
    return picture.PixelFormat() == rs24RGB || picture.ConvertTo(rs24RGB);
}

// Distance of p from the segment a-b.
double SegmentDistance(double px, double py, TRSDPoint a, TRSDPoint b)
{
    const double vx = b.X - a.X, vy = b.Y - a.Y, len2 = vx * vx + vy * vy;
    // t is the place along a-b nearest to p, and clamping it gives the line its round ends. When a
    // equals b, t is 0 and the result is the distance from that point, which makes a round dab.
    double t = len2 > 0 ? ((px - a.X) * vx + (py - a.Y) * vy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.X + t * vx), py - (a.Y + t * vy));
}

uint8_t Byte(double v)
{
    // The clamp comes before the cast, since a double outside the range of uint8_t has no defined
    // conversion.
    return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

} // namespace

// A touched row: its pixels before the stroke and the coverage given so far.
struct TRSStroke::TRow {
    std::vector<uint8_t> Color, Alpha, Cover;
};

TRSStroke::TRSStroke() = default;
TRSStroke::~TRSStroke() = default;

bool TRSStroke::Begin(TRSBitmap& picture, TRSStrokeKind kind, const TRSPaintBrush& brush, TRSPixelFilter allowed)
{
    End();
    if (!Make24(picture)) return false;
    // The stroke only borrows the picture and its alpha plane: both must stay alive until End, or
    // until Cancel has copied the rows back.
    FPicture = &picture;
    FAlpha = picture.ExistingAlphaChannel();
    FKind = kind;
    FBrush = brush;
    // std::clamp lets NaN through, so values that are not finite are replaced first.
    if (!std::isfinite(FBrush.Width)) FBrush.Width = 1;
    FBrush.Width = std::clamp(FBrush.Width, 1.0, 10000.0);
    FBrush.Opacity = std::isfinite(FBrush.Opacity) ? std::clamp(FBrush.Opacity, 0.0, 1.0) : 1.0;
    FBrush.SoftenRadius = std::clamp(FBrush.SoftenRadius, 1, 50);
    FAllowed = std::move(allowed);
    FRows.clear();
    // One empty slot per picture row; Touch fills a slot when the stroke first changes that row.
    FRows.resize(size_t(picture.Height()));
    FChanged = TRSRect{0, 0, 0, 0};
    return true;
}

TRSStroke::TRow& TRSStroke::Touch(int32_t y)
{
    // Must run before the first write to row y. A copy taken later would hold paint, and both
    // Original and Cancel would take that for the old picture.
    std::unique_ptr<TRow>& r = FRows[size_t(y)];
    if (!r) {
        r = std::make_unique<TRow>();
        const size_t w = size_t(FPicture->Width());
        const uint8_t* row = FPicture->ScanLine(y);
        r->Color.assign(row, row + 3 * w);
        if (FAlpha) {
            const uint8_t* a = FAlpha->ScanLine(y);
            r->Alpha.assign(a, a + w);
        }
        r->Cover.assign(w, 0);
    }
    return *r;
}

void TRSStroke::Original(int32_t x, int32_t y, TRGB& c, uint8_t& a) const
{
    const TRow* r = FRows[size_t(y)].get();
    // A row without a copy has not been changed yet, so the picture itself still holds the old
    // pixels.
    const uint8_t* p = r ? r->Color.data() + 3 * size_t(x) : FPicture->ScanLine(y) + 3 * size_t(x);
    c = TRGB{p[0], p[1], p[2]};
    // Without an alpha plane a pixel counts as opaque.
    a = FAlpha ? (r ? r->Alpha[size_t(x)] : FAlpha->ScanLine(y)[x]) : 255;
}

// What the brush lays over the pixel: false where it has nothing (a clone
// source outside the picture).
bool TRSStroke::Source(int32_t x, int32_t y, TRGB& c, uint8_t& a) const
{
    const int32_t w = FPicture->Width(), h = FPicture->Height();
    switch (FKind) {
    case rsskPaint:
        c = RSColorToTRGB(FBrush.Color);
        a = 255;
        return true;
    case rsskClone: {
        // 64-bit sums, so that a large offset cannot overflow before the range check.
        const int64_t sx = int64_t(x) + FBrush.CloneDX, sy = int64_t(y) + FBrush.CloneDY;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return false;
        Original(int32_t(sx), int32_t(sy), c, a);
        return true;
    }
    case rsskSoften: {
        const int32_t r = FBrush.SoftenRadius;
        double sb = 0, sg = 0, sr = 0, sa = 0;
        int32_t n = 0;
        // At the picture's edge the square is cut off, and n counts only the pixels that are
        // really inside.
        for (int32_t yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
            for (int32_t xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                TRGB o;
                uint8_t oa;
                Original(xx, yy, o, oa);
                sb += double(o.b) * oa, sg += double(o.g) * oa, sr += double(o.r) * oa, sa += oa;
                ++n;
            }
        // Where all the pixels around are fully transparent there is no colour to average, and the
        // pixel is left alone.
        if (n == 0 || sa <= 0) return false;
        // Colours are weighted by alpha, so transparent pixels do not tint the mean. An opaque
        // pixel of red 200 beside a transparent one of red 0 gives red 200 with alpha 128, not red
        // 100.
        c = TRGB{Byte(sb / sa), Byte(sg / sa), Byte(sr / sa)};
        a = Byte(sa / n);
        return true;
    }
    }
    return false;
}

TRSRect TRSStroke::Segment(TRSDPoint a, TRSDPoint b)
{
    if (!FPicture) return TRSRect{};
    if (!std::isfinite(a.X) || !std::isfinite(a.Y) || !std::isfinite(b.X) || !std::isfinite(b.Y)) return TRSRect{};
    const int32_t w = FPicture->Width(), h = FPicture->Height();
    const double r = FBrush.Width / 2;
    // pixels whose centre can lie within r + 0.5 of the centre line
    const double reach = r + 1;
    // RSTruncSat keeps far-off points within int32_t, and the clamps keep the loops on the
    // picture. A segment wholly outside leaves an empty range, so nothing is painted.
    const int32_t x1 = std::max(0, RSTruncSat(std::floor(std::min(a.X, b.X) - reach)));
    const int32_t y1 = std::max(0, RSTruncSat(std::floor(std::min(a.Y, b.Y) - reach)));
    const int32_t x2 = std::min(w - 1, RSTruncSat(std::ceil(std::max(a.X, b.X) + reach)));
    const int32_t y2 = std::min(h - 1, RSTruncSat(std::ceil(std::max(a.Y, b.Y) + reach)));
    TRSRect changed{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = y1; y <= y2; ++y) {
        uint8_t* row = nullptr;
        uint8_t* alpha = nullptr;
        TRow* saved = nullptr;
        for (int32_t x = x1; x <= x2; ++x) {
            const double d = SegmentDistance(x + 0.5, y + 0.5, a, b);
            // With Width 10 (r = 5) a pixel at distance 4.5 or less is fully covered, one at 5
            // half, one at 5.5 not at all.
            const double cover = std::clamp(r + 0.5 - d, 0.0, 1.0);
            const uint8_t c8 = Byte(cover * 255);
            if (c8 == 0) continue;
            // Only a larger coverage than before repaints the pixel. Without this test, a later
            // segment that merely grazes the pixel would lower the paint it already has.
            if (saved && saved->Cover[size_t(x)] >= c8) continue;
            // The same test against a row saved by an earlier segment, before the filter and the
            // source are worked out.
            if (!saved && FRows[size_t(y)] && FRows[size_t(y)]->Cover[size_t(x)] >= c8) continue;
            if (FAllowed && !FAllowed(x, y)) continue;
            TRGB s;
            uint8_t sa;
            if (!Source(x, y, s, sa)) continue;
            // The row is saved only once a pixel is sure to change, so rows that are merely
            // scanned cost no memory.
            if (!saved) {
                saved = &Touch(y);
                row = FPicture->ScanLine(y);
                alpha = FAlpha ? FAlpha->ScanLine(y) : nullptr;
            }
            saved->Cover[size_t(x)] = c8;
            TRGB o;
            uint8_t oa;
            Original(x, y, o, oa);
            // the brush's share of the pixel, laid over what was there
            const double e = c8 / 255.0 * FBrush.Opacity * sa / 255.0;
            // e is the brush's share, ob what remains of the old pixel. Black at opacity 0.5 and
            // full coverage over opaque white gives e = ob = 0.5 and grey 128. Over a fully
            // transparent pixel ob is 0, so the colour is pure black and the alpha 128.
            const double ob = oa / 255.0 * (1 - e), out = e + ob;
            uint8_t* p = row + 3 * size_t(x);
            // When both shares are 0 the result has no colour, and dividing by out would fail.
            if (out > 0) {
                p[0] = Byte((s.b * e + o.b * ob) / out);
                p[1] = Byte((s.g * e + o.g * ob) / out);
                p[2] = Byte((s.r * e + o.r * ob) / out);
            }
            if (alpha) alpha[x] = Byte(out * 255);
            // Right and Bottom lie one past the last changed pixel.
            changed.Left = std::min(changed.Left, x), changed.Right = std::max(changed.Right, x + 1);
            changed.Top = std::min(changed.Top, y), changed.Bottom = std::max(changed.Bottom, y + 1);
        }
    }
    // Left still holds its start value when no pixel changed.
    if (changed.Left > changed.Right) return TRSRect{};
    if (FAlpha && !changed.IsEmpty()) FAlpha->SetFull(false);
    if (FChanged.IsEmpty())
        FChanged = changed;
    else
        FChanged = TRSRect{std::min(FChanged.Left, changed.Left), std::min(FChanged.Top, changed.Top),
            std::max(FChanged.Right, changed.Right), std::max(FChanged.Bottom, changed.Bottom)};
    return changed;
}

void TRSStroke::End()
{
    // Writes nothing to the picture, so it can also be called after the picture has gone.
    FPicture = nullptr;
    FAlpha = nullptr;
    FRows.clear();
    FAllowed = nullptr;
}

void TRSStroke::Cancel()
{
    if (!FPicture) return;
    for (int32_t y = 0; y < int32_t(FRows.size()); ++y) {
        const TRow* r = FRows[size_t(y)].get();
        if (!r) continue;
        // Whole rows go back, including pixels in them that something else changed since they were
        // saved.
        std::copy(r->Color.begin(), r->Color.end(), FPicture->ScanLine(y));
        if (FAlpha) std::copy(r->Alpha.begin(), r->Alpha.end(), FAlpha->ScanLine(y));
    }
    End();
}

// ---------------------------------------------------------------- flood fills

namespace {

// The wand's region at (x, y), or false outside the picture.
bool FillRegion(TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, TRSMask& region)
{
    return !picture.IsEmpty() && RSMagicWandRegion(picture, x, y, tolerance, 1, false, region) && !region.IsEmpty();
}

// Calls f for each region pixel that allowed lets through and returns how many there were. X2 and
// Y2 belong to the region.
template <typename F>
int64_t EachInRegion(const TRSMask& region, const TRSPixelFilter& allowed, F&& f)
{
    int64_t n = 0;
    for (int32_t y = region.Y1(); y <= region.Y2(); ++y)
        for (int32_t x = region.X1(); x <= region.X2(); ++x)
            if (region.GetPixel(x, y) && (!allowed || allowed(x, y))) {
                f(x, y);
                ++n;
            }
    return n;
}

} // namespace

int64_t RSFloodFill(
    TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, TColor color, const TRSPixelFilter& allowed)
{
    TRSMask region;
    // The region is found on the pixels in their own format, before the conversion to 24 bits. A
    // point outside the picture therefore leaves the format as it was.
    if (!FillRegion(picture, x, y, tolerance, region) || !Make24(picture)) return 0;
    const TRGB c = RSColorToTRGB(color);
    TRSBitmap* a = picture.ExistingAlphaChannel();
    return EachInRegion(region, allowed, [&](int32_t px, int32_t py) {
        uint8_t* p = picture.ScanLine(py) + 3 * size_t(px);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        if (a) a->ScanLine(py)[px] = 255;
    });
}

int64_t RSFloodFillAlpha(
    TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, uint8_t alpha, const TRSPixelFilter& allowed)
{
    TRSMask region;
    if (!FillRegion(picture, x, y, tolerance, region)) return 0;
    // Asked for only after the region is known, so a miss does not give the picture an alpha
    // plane.
    TRSBitmap* a = picture.AlphaChannel();
    if (!a) return 0;
    const int64_t n = EachInRegion(region, allowed, [&](int32_t px, int32_t py) { a->ScanLine(py)[px] = alpha; });
    // A plane that took a value below 255 can no longer count as full; filling with 255 leaves the
    // mark as it is.
    if (n > 0 && alpha != 255) a->SetFull(false);
    return n;
}
