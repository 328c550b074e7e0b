// Composition of pictures with alpha, opacity, blend operation and mask.
#include "codecs/rsfilelayers.h"

#include "core/base/rssettings.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// The picture as rs24RGB rows: itself, or a converted copy in holder.
TRSBitmap* ColourRows(TRSBitmap& picture, TRSBitmap& holder)
{
    // A picture already in rs24RGB is used in place and holder stays unused. Otherwise the result
    // points into holder, so holder must live as long as the rows are read; the picture itself is
    // never converted.
    if (picture.PixelFormat() == rs24RGB) return &picture;
    if (!holder.Assign(picture) || !holder.ConvertTo(rs24RGB)) return nullptr;
    return &holder;
}

// The mask as rs8g rows: itself, or a converted copy in holder.
TRSBitmap* GrayRows(TRSBitmap& mask, TRSBitmap& holder)
{
    if (mask.PixelFormat() == rs8g) return &mask;
    if (!holder.Assign(mask) || !holder.ConvertTo(rs8g)) return nullptr;
    return &holder;
}

// Its alpha plane when it has one that is not marked fully opaque.
TRSBitmap* AlphaRows(TRSBitmap& picture)
{
    // Rows reads this plane with the picture's own row and column numbers, so a plane of another
    // size is refused. Null makes the weight depend on the opacity alone.
    TRSBitmap* a = picture.ExistingAlphaChannel();
    if (!a || a->Full() || a->Width() != picture.Width() || a->Height() != picture.Height()) return nullptr;
    return a;
}

inline uint8_t Mix(int s, int d, int w)
{
    // Rounded average: w 255 gives s, w 0 gives d. With s 200, d 100 and w 128 it is (25600 +
    // 12700 + 127) / 255 = 150.
    return uint8_t((s * w + d * (255 - w) + 127) / 255);
}

// One destination pixel d (alpha *da) under source colour u of weight w (1..255).
inline void ComposePixel(uint8_t* d, uint8_t* da, TRGB u, int w, TRSRenderOperation op, int32_t y)
{
    const int al = *da;
    // A fully transparent destination has no colour to blend with, so the source colour is then
    // used as it is.
    if (op != rsopNormal && al > 0) {
        const TRGB b = RSBlendPixel(op, u, TRGB{d[0], d[1], d[2]}, y);
        // Where the destination is partly transparent the plain colour shows through.
        u = al == 255 ? b : TRGB{Mix(b.b, u.b, al), Mix(b.g, u.g, al), Mix(b.r, u.r, al)};
    }
    // An opaque destination stays opaque, so its alpha needs no write.
    if (al == 255) {
        d[0] = Mix(u.b, d[0], w);
        d[1] = Mix(u.g, d[1], w);
        d[2] = Mix(u.r, d[2], w);
        return;
    }
    // Either the source hides the pixel or nothing lies under it: the colour is copied and the
    // weight becomes the new alpha.
    if (w == 255 || al == 0) {
        d[0] = u.b;
        d[1] = u.g;
        d[2] = u.r;
        *da = uint8_t(w);
        return;
    }
    // Both partly transparent: weights in units of 1/65025.
    const int wu = w * 255, wl = al * (255 - w), total = wu + wl;
    // Dividing by total keeps the colour independent of the resulting alpha. With w 128 and alpha
    // 128, wu is 32640, wl 16256 and total 48896, which gives a new alpha of 192.
    d[0] = uint8_t((u.b * wu + d[0] * wl + total / 2) / total);
    d[1] = uint8_t((u.g * wu + d[1] * wl + total / 2) / total);
    d[2] = uint8_t((u.r * wu + d[2] * wl + total / 2) / total);
    *da = uint8_t((total + 127) / 255);
}

} // namespace

namespace {

// Row addresses of a bitmap: direct when its rows lie in one block (any
// thread may then use them), else through ScanLine (one thread only).
struct TRows {
    explicit TRows(TRSBitmap* b) : Bitmap(b)
    {
        // A null bitmap is allowed and stands for a missing alpha plane or mask; Rows tests Bitmap
        // before it asks for such a row.
        if (b) Direct = b->ContiguousRows(&First, &Stride);
    }
    uint8_t* Row(int64_t y) const { return Direct ? First + y * Stride : Bitmap->ScanLine(int32_t(y)); }
    TRSBitmap* Bitmap;
    uint8_t* First = nullptr;
    int64_t Stride = 0;
    bool Direct = false;
};

// One composition: the rows of the pictures and the rectangle of the destination.
struct TComposeJob {
    TRows Src, Alpha, Mask, Dst, DstAlpha;
    const TRSComposeSource* S = nullptr;
    int64_t X0 = 0, X1 = 0;
    int32_t Transparency = 255;
    double Opacity = 1.0;

    // Composes destination rows y0 up to but not including y1. It changes no member and has its
    // own weight buffer, so calls for separate bands can run at the same time.
    void Rows(int64_t y0, int64_t y1) const
    {
        const TRSComposeSource& s = *S;
        const int32_t n = int32_t(X1 - X0);
        std::vector<uint8_t> weights(static_cast<size_t>(n));
        const bool scaled = Opacity < 1.0;
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t sy = y - s.Y;
            const uint8_t* sp = Src.Row(sy) + 3 * (X0 - s.X);
            const uint8_t* ap = Alpha.Bitmap ? Alpha.Row(sy) + (X0 - s.X) : nullptr;
            // The render path's weight: min(opacity, alpha), scaled by the factor (truncated).
            for (int32_t i = 0; i < n; ++i) {
                const int w = ap ? std::min<int>(Transparency, ap[i]) : Transparency;
                // With opacity 0.5 and a minimum of 255 the weight is 127, as 127.5 is cut off.
                weights[size_t(i)] = uint8_t(scaled ? int(Opacity * w) : w);
            }
            if (Mask.Bitmap) {
                const int64_t my = y - s.MaskY;
                const bool rowInside = my >= 0 && my < Mask.Bitmap->Height();
                const uint8_t* mrow = rowInside ? Mask.Row(my) : nullptr;
                const int64_t mw = Mask.Bitmap->Width();
                for (int32_t i = 0; i < n; ++i) {
                    const int64_t mx = X0 + i - s.MaskX;
                    int m = s.MaskOutside;
                    // Columns or rows beyond the mask keep MaskOutside as given; inversion applies
                    // to samples inside the mask only.
                    if (mrow && mx >= 0 && mx < mw) m = s.MaskInverted ? 255 - mrow[mx] : mrow[mx];
                    weights[size_t(i)] = uint8_t((weights[size_t(i)] * m + 127) / 255);
                }
            }
            uint8_t* dp = Dst.Row(y) + 3 * X0;
            uint8_t* dap = DstAlpha.Row(y) + X0;
            for (int32_t i = 0; i < n; ++i) {
                const int w = weights[size_t(i)];
                // Skipping is more than a shortcut: ComposePixel expects a weight of at least 1
                // and would copy the source colour into a fully transparent pixel.
                if (w == 0) continue;
                const uint8_t* p = sp + 3 * int64_t(i);
                uint8_t* d = dp + 3 * int64_t(i);
                // Gives what ComposePixel would for this case, without the call.
                if (s.Operation == rsopNormal && dap[i] == 255) {
                    d[0] = Mix(p[0], d[0], w);
                    d[1] = Mix(p[1], d[1], w);
                    d[2] = Mix(p[2], d[2], w);
                } else {
                    ComposePixel(d, dap + i, TRGB{p[0], p[1], p[2]}, w, s.Operation, int32_t(y));
                }
            }
        }
    }
};

} // namespace

bool RSComposeOver(TRSBitmap& destination, const TRSComposeSource& s)
{
    if (destination.PixelFormat() != rs24RGB) return false;
    // Nothing to draw counts as success; false is kept for a wrong destination format or a failed
    // preparation.
    if (!s.Picture || s.Picture->IsEmpty() || destination.IsEmpty()) return true;
    TRSBitmap colourHolder, maskHolder;
    TRSBitmap* src = ColourRows(*s.Picture, colourHolder);
    if (!src) return false;
    TRSBitmap* mask = s.Mask && !s.Mask->IsEmpty() ? GrayRows(*s.Mask, maskHolder) : nullptr;
    if (s.Mask && !s.Mask->IsEmpty() && !mask) return false;
    TRSBitmap* da = destination.AlphaChannel();
    if (!da) return false;

    TComposeJob job{
        TRows(src), TRows(s.UseAlpha ? AlphaRows(*s.Picture) : nullptr), TRows(mask), TRows(&destination), TRows(da)};
    job.S = &s;
    // Clips the picture to the destination. With s.X -20, a picture 100 wide and a destination 50
    // wide, X0 is 0 and X1 is 50, and reading starts at source column 20. The 64-bit sums cannot
    // overflow.
    job.X0 = std::max<int64_t>(0, s.X);
    job.X1 = std::min<int64_t>(destination.Width(), int64_t(s.X) + src->Width());
    const int64_t y0 = std::max<int64_t>(0, s.Y);
    const int64_t y1 = std::min<int64_t>(destination.Height(), int64_t(s.Y) + src->Height());
    if (job.X1 <= job.X0 || y1 <= y0) return true;
    job.Transparency = std::clamp(s.Transparency, 0, 255);
    job.Opacity = std::clamp(s.Opacity, 0.0, 1.0);

    // Bands of rows on several threads when every picture's rows can be
    // reached directly and the area is large enough.
    const TRSGlobalSettings& settings = RSGlobalSettings();
    const int64_t area = (job.X1 - job.X0) * (y1 - y0);
    const bool direct = job.Src.Direct && job.Dst.Direct && job.DstAlpha.Direct &&
        (!job.Alpha.Bitmap || job.Alpha.Direct) && (!job.Mask.Bitmap || job.Mask.Direct);
    // hardware_concurrency may return 0; the lower bound of 1 covers that, and the upper bound
    // avoids more threads than rows.
    const int64_t threads = direct && area >= settings.MinPixelsForThreads()
        ? std::clamp<int64_t>(std::min<int64_t>(settings.MaxThreads(), std::thread::hardware_concurrency()), 1, y1 - y0)
        : 1;
    if (threads <= 1) {
        job.Rows(y0, y1);
    } else {
        std::vector<std::thread> workers;
        // Rounded up so that the bands cover every row. Five rows on four threads give bands of 2,
        // 2 and 1 rows, and the last thread finds a >= b and does nothing.
        const int64_t band = (y1 - y0 + threads - 1) / threads;
        try {
            for (int64_t t = 1; t < threads; ++t)
                workers.emplace_back([&job, a = y0 + t * band, b = std::min(y1, y0 + (t + 1) * band)] {
                    if (a < b) job.Rows(a, b);
                });
        } catch (const std::system_error&) {
            // Fewer threads than asked: the calling thread does the rest.
            for (auto& w : workers) w.join();
            // The started workers covered the bands after the first, so the remainder begins at
            // band size() + 1. The first band is still done below, and clearing the list keeps the
            // joined threads from being joined again.
            job.Rows(y0 + int64_t(workers.size() + 1) * band, y1);
            workers.clear();
        }
        job.Rows(y0, std::min(y1, y0 + band));
        for (auto& w : workers) w.join();
    }
    // Clears the mark that AlphaRows tests, so the new alpha is read when this bitmap later serves
    // as a source.
    da->SetFull(false);
    destination.Changed();
    return true;
}

namespace {

// A layer as a composition source whose top-left is (ox, oy), with its mask.
TRSComposeSource SourceOf(TRSFileLayer& l, TRSFileLayer* mask, int32_t ox, int32_t oy)
{
    TRSComposeSource s;
    s.Picture = &l.Bitmap;
    s.X = l.PosX - ox;
    s.Y = l.PosY - oy;
    s.Opacity = l.Opacity;
    // An operation number outside the known range is drawn as normal.
    s.Operation = l.Operation < RSRenderOperationCount ? TRSRenderOperation(l.Operation) : rsopNormal;
    if (mask) {
        s.Mask = &mask->Bitmap;
        s.MaskX = mask->PosX - ox;
        s.MaskY = mask->PosY - oy;
        s.MaskOutside = mask->MaskDefault;
    }
    return s;
}

} // namespace

bool TRSFileLayerMerger::Start(int32_t width, int32_t height, TColor background, TRSBitmap& out)
{
    // Only the address is kept: out must outlive the merger's work up to Finish.
    FOut = &out;
    return width >= 1 && height >= 1 && out.AllocateAndFill(width, height, background, 0);
}

// A base layer is not drawn at once but held until the next base or Finish, because the clipping
// layers that follow must first be composed onto it. Without own, the layer and mask are referred
// to by address and must stay in place until then; with own, their contents are moved out.
bool TRSFileLayerMerger::Add(TRSFileLayer& layer, TRSFileLayer* mask, bool own)
{
    if (layer.Clipping && FBased) {
        // Over the base's own pixels, inside its alpha; nothing under a hidden base.
        if (!FBase || !FBase->Visible || !layer.Visible) return true;
        // The first clipping layer creates the working picture. A borrowed base is copied to leave
        // the caller's layer unchanged; an owned one is moved, and FBase still supplies position,
        // opacity and operation.
        if (!FHasComposed) {
            if (FOwn)
                FBase->Bitmap.MoveTo(FComposed);
            else if (!FComposed.Assign(FBase->Bitmap))
                return false;
            if (FComposed.PixelFormat() != rs24RGB && !FComposed.ConvertTo(rs24RGB)) return false;
            // Composing raises the alpha of FComposed wherever a clipping layer paints, even
            // outside the base's shape. This copy lets Flush restore the shape: a pixel of alpha 0
            // painted at weight 255 goes back to 0.
            FBaseAlpha = std::make_unique<TRSBitmap>(*FComposed.AlphaChannel());
            if (FBaseAlpha->IsEmpty()) return false;
            FHasComposed = true;
        }
        // FComposed starts at the base's top-left corner, so positions are made relative to it: a
        // base at 30,40 and a layer at 50,45 give 20,5.
        return RSComposeOver(FComposed, SourceOf(layer, mask, FBase->PosX, FBase->PosY));
    }
    // Draws the previous base before it is replaced, which keeps the stacking order.
    if (!Flush()) return false;
    if (layer.Clipping) return !layer.Visible || RSComposeOver(*FOut, SourceOf(layer, mask, 0, 0)); // no base
    FBased = true;
    FOwn = own;
    if (own) {
        FOwnBase = std::move(layer);
        FBase = &FOwnBase;
        if (mask) FOwnMask = std::move(*mask);
        FBaseMask = mask ? &FOwnMask : nullptr;
    } else {
        FBase = &layer;
        FBaseMask = mask;
    }
    return true;
}

bool TRSFileLayerMerger::Flush()
{
    if (!FBase) return true;
    bool ok = true;
    if (FBase->Visible) {
        TRSComposeSource s = SourceOf(*FBase, FBaseMask, 0, 0);
        if (FHasComposed) {
            // Must come before the final composition, which takes its weights from this alpha
            // plane.
            FComposed.ReplaceAlphaChannel(std::move(FBaseAlpha));
            s.Picture = &FComposed;
        }
        ok = RSComposeOver(*FOut, s);
    }
    // Reset even after a failure or for a hidden base, so no state passes to the next base and the
    // bitmaps are freed.
    FBase = FBaseMask = nullptr;
    FOwnBase = TRSFileLayer();
    FOwnMask = TRSFileLayer();
    FComposed = TRSBitmap();
    FBaseAlpha.reset();
    FHasComposed = false;
    return ok;
}

bool TRSFileLayerMerger::Finish()
{
    // The last base and its clipping layers are still waiting here; without this call they would
    // be missing from the output.
    return Flush();
}

bool RSMergeFileLayers(TRSFileLayers& layers, int32_t width, int32_t height, TColor background, TRSBitmap& out)
{
    TRSFileLayerMerger merger;
    if (!merger.Start(width, height, background, out)) return false;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].IsMask) continue;
        // A mask belongs to the layer directly before it in the list; layers are drawn in list
        // order, the first one lowest.
        TRSFileLayer* mask = i + 1 < layers.size() && layers[i + 1].IsMask ? &layers[i + 1] : nullptr;
        if (!merger.Add(layers[i], mask, false)) return false;
    }
    return merger.Finish();
}
