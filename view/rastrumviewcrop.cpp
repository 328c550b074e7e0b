// TRastrumView: the picture operations of the crop tool — rotate-and-crop of
// a rectangle and the perspective crop of a quadrilateral — on the current
// image layer.
#include "view/rastrumview.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/base/rsnumeric.h"

namespace {

// The current image layer's picture, when it has pixels.
TRSBitmap* Picture(TRastrumView& v)
{
    TRSLayer* l = v.CurrentLayerObject();
    if (!l || l->Kind() != rslkImage) return nullptr;
    TRSBitmap* b = static_cast<TRSImageLayer*>(l)->Bitmap();
    return b && !b->IsEmpty() ? b : nullptr;
}

// Bilinear sample of colour and alpha at a picture point; outside: transparent.
void Sample(TRSBitmap& b, TRSBitmap* alpha, double x, double y, TRGB& c, uint8_t& a)
{
    // Pixel centres lie at half coordinates, so the shift by 0.5 makes the point (0.5, 0.5) land
    // exactly on pixel (0, 0) with all the weight on it.
    const double fx = x - 0.5, fy = y - 0.5;
    const int32_t x0 = int32_t(std::floor(fx)), y0 = int32_t(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    double sb = 0, sg = 0, sr = 0, sa = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t xx = x0 + (k & 1), yy = y0 + (k >> 1);
        const double w = ((k & 1) ? tx : 1 - tx) * ((k >> 1) ? ty : 1 - ty);
        if (xx < 0 || yy < 0 || xx >= b.Width() || yy >= b.Height() || w == 0) continue;
        const TRGB p = b.Pixels(xx, yy);
        const double pa = alpha ? alpha->ScanLine(yy)[xx] : 255.0;
        // Colours are weighted by alpha so that the hidden colour of transparent pixels does not
        // bleed in. A point halfway between opaque red and a transparent pixel gives sa = 127.5
        // and sr / sa = 255: pure red at alpha 128.
        sb += w * p.b * pa, sg += w * p.g * pa, sr += w * p.r * pa, sa += w * pa;
    }
    if (sa <= 0) {
        c = TRGB{255, 255, 255};
        a = 0;
        return;
    }
    c = TRGB{uint8_t(std::clamp(std::nearbyint(sb / sa), 0.0, 255.0)),
        uint8_t(std::clamp(std::nearbyint(sg / sa), 0.0, 255.0)),
        uint8_t(std::clamp(std::nearbyint(sr / sa), 0.0, 255.0))};
    a = uint8_t(std::clamp(std::nearbyint(sa), 0.0, 255.0));
}

} // namespace

// The result (with its alpha plane) becomes the current layer's picture.
bool TRastrumView::ReplacePicture(TRSBitmap& picture, TRSBitmap& result)
{
    // The alpha rows were written through ScanLine, so the plane's full mark is cleared by hand,
    // on the source and again on the copy.
    if (TRSBitmap* a = result.ExistingAlphaChannel()) a->SetFull(false);
    if (!picture.Assign(result)) return false;
    if (TRSBitmap* a = picture.ExistingAlphaChannel()) a->SetFull(false);
    if (TRSLayer* l = CurrentLayerObject()) l->Invalidate();
    ImageChange(2);
    Update();
    return true;
}

bool TRastrumView::RotateAndCrop(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double angle, uint8_t quality)
{
    TRSBitmap* b = Picture(*this);
    if (!b || !std::isfinite(angle) || x2 < x1 || y2 < y1) return false;
    // Both corners belong to the rectangle, hence the + 1. The 64-bit sum keeps far-apart corners
    // from overflowing before the size limit is tested.
    const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
    if (w > (1 << 24) || h > (1 << 24)) return false;
    TRSBitmap out;
    {
        // each output pixel's centre, turned with the rectangle onto the
        // picture (at angle 0 the pixels themselves); outside is transparent
        const double cx = (x1 + x2 + 1) / 2.0, cy = (y1 + y2 + 1) / 2.0;
        const double a = -angle * std::numbers::pi / 180;
        const double ca = std::cos(a), sa = std::sin(a);
        if (!out.Allocate(int32_t(w), int32_t(h), rs24RGB)) return false;
        TRSBitmap* oa = out.AlphaChannel();
        TRSBitmap* ba = b->ExistingAlphaChannel();
        (void)quality; // bilinear sampling at every quality but the nearest
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // the output pixel's centre in the unturned rectangle, turned
                // with the rectangle onto the picture
                const double ux = x1 + x + 0.5 - cx, uy = y1 + y + 0.5 - cy;
                // At angle 0 this gives px = x1 + x + 0.5, a pixel centre, so an unturned crop
                // copies pixels without blurring.
                const double px = cx + ca * ux - sa * uy, py = cy + sa * ux + ca * uy;
                TRGB c;
                uint8_t al;
                if (quality == 0) {
                    const int32_t ix = int32_t(std::floor(px)), iy = int32_t(std::floor(py));
                    const bool in = ix >= 0 && iy >= 0 && ix < b->Width() && iy < b->Height();
                    c = in ? b->Pixels(ix, iy) : TRGB{255, 255, 255};
                    al = in ? (ba ? ba->ScanLine(iy)[ix] : 255) : 0;
                } else {
                    Sample(*b, ba, px, py, c, al);
                }
                out.SetPixels(x, y, c);
                oa->ScanLine(y)[x] = al;
            }
    }
    // The result is built in a bitmap of its own, because the output pixels are read from the old
    // picture. That picture is replaced once all are done, and the earlier failures leave it
    // untouched.
    return ReplacePicture(*b, out);
}

bool TRastrumView::PerspectiveCrop(const std::array<TRSDPoint, 4>& q)
{
    TRSBitmap* b = Picture(*this);
    if (!b) return false;
    for (const TRSDPoint& p : q)
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
    auto dist = [](TRSDPoint a, TRSDPoint c) { return std::hypot(a.X - c.X, a.Y - c.Y); };
    // The corners run round the quadrilateral: q[0] to q[1] becomes the top edge of the result and
    // q[0] to q[3] its left edge. The longer of two opposite edges sets the size, so a top of 300
    // and a bottom of 200 give a width of 300.
    const double fw = std::max(dist(q[0], q[1]), dist(q[3], q[2]));
    const double fh = std::max(dist(q[0], q[3]), dist(q[1], q[2]));
    const int32_t W = std::max(1, RSRoundSat(fw)), H = std::max(1, RSRoundSat(fh));
    if (int64_t(W) * H > (int64_t(1) << 28)) return false;
    // the projective map of the unit square onto the quadrilateral
    double a, bb, c, d, e, f, g, h;
    const double sx = q[0].X - q[1].X + q[2].X - q[3].X, sy = q[0].Y - q[1].Y + q[2].Y - q[3].Y;
    // The sums vanish for a parallelogram. Its map needs no perspective, so g and h are 0 and z
    // stays 1 for every pixel.
    if (std::abs(sx) < 1e-12 && std::abs(sy) < 1e-12) {
        a = q[1].X - q[0].X, bb = q[3].X - q[0].X, c = q[0].X;
        d = q[1].Y - q[0].Y, e = q[3].Y - q[0].Y, f = q[0].Y;
        g = h = 0;
    } else {
        const double dx1 = q[1].X - q[2].X, dx2 = q[3].X - q[2].X, dy1 = q[1].Y - q[2].Y, dy2 = q[3].Y - q[2].Y;
        const double den = dx1 * dy2 - dx2 * dy1;
        // Zero means q[1], q[2] and q[3] lie on one line, and no such map exists.
        if (std::abs(den) < 1e-12) return false;
        // For corners (0, 0), (100, 0), (80, 100), (20, 100) this gives g = 0 and h = 2/3. The
        // middle of the result, u = v = 0.5, then has z = 4/3 and reads the picture at (50, 62.5),
        // nearer the short edge.
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
        a = q[1].X - q[0].X + g * q[1].X, bb = q[3].X - q[0].X + h * q[3].X, c = q[0].X;
        d = q[1].Y - q[0].Y + g * q[1].Y, e = q[3].Y - q[0].Y + h * q[3].Y, f = q[0].Y;
    }
    TRSBitmap out;
    if (!out.Allocate(W, H, rs24RGB)) return false;
    TRSBitmap* oa = out.AlphaChannel();
    TRSBitmap* ba = b->ExistingAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const double u = (x + 0.5) / W, v = (y + 0.5) / H;
            const double z = g * u + h * v + 1;
            TRGB col;
            uint8_t al;
            Sample(*b, ba, (a * u + bb * v + c) / z, (d * u + e * v + f) / z, col, al);
            out.SetPixels(x, y, col);
            oa->ScanLine(y)[x] = al;
        }
    return ReplacePicture(*b, out);
}
