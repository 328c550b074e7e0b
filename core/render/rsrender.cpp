// RSRenderToBitmap: clipping, then one of two paths. Nearest neighbour (and
// 1 : 1) maps destination columns and rows to source ones; a filter resamples
// the clipped source rectangle to the destination size first and draws that
// 1 : 1. Both end in the row renderers (rsrenderrows.cpp).
#include "core/render/rsrender_internal.h"

#include "core/render/rsbitmapresample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace RSRendering;

namespace {

// The destination and source rectangles after clipping, and the scale of the
// rectangles the caller gave (source units per destination pixel).
struct Placement {
    int32_t dx, dy, dw, dh;
    int32_t sx, sy, sw, sh;
    double kx, ky;
    bool Empty() const { return dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0; }
};

// Clips one axis: the destination span (d0, dn) to 0..dLimit and the source
// span (s0, sn) to 0..sLimit, each cut carried over to the other at scale k.
void ClipAxis(int32_t& d0, int32_t& dn, int32_t& s0, int32_t& sn, int32_t dLimit, int32_t sLimit, double k)
{
    if (d0 < 0) {
        const int64_t cut = -int64_t(d0);
        const int64_t scut = int64_t(std::nearbyint(cut * k));
        s0 = int32_t(s0 + scut);
        sn = int32_t(sn - scut); // the source shrinks with the destination
        dn = int32_t(dn - cut);
        d0 = 0;
    }
    if (int64_t(d0) + dn > dLimit) {
        const int64_t over = int64_t(d0) + dn - dLimit;
        dn = int32_t(dn - over);
        sn = int32_t(sn - int64_t(over * k));
    }
    if (s0 < 0) {
        const int64_t cut = -int64_t(s0);
        const int64_t dcut = int64_t(std::nearbyint(cut / k));
        d0 = int32_t(d0 + dcut);
        dn = int32_t(dn - dcut);
        sn = int32_t(sn - cut);
        s0 = 0;
    }
    if (int64_t(s0) + sn > sLimit) {
        const int64_t over = int64_t(s0) + sn - sLimit;
        sn = int32_t(sn - over);
        dn = int32_t(dn - int64_t(over / k));
    }
    d0 = std::clamp(d0, 0, dLimit);
    dn = std::clamp(dn, 0, dLimit - d0);
    s0 = std::clamp(s0, 0, sLimit);
    sn = std::clamp(sn, 0, sLimit - s0);
}

bool ValidMap(const std::vector<int32_t>* m, int32_t n, int32_t limit)
{
    if (!m || int32_t(m->size()) != n) return false;
    for (int32_t v : *m)
        if (v < 0 || v >= limit) return false;
    return true;
}

// The column or row map of one axis: the caller's cache when it fits,
// otherwise built here (and handed back when keep is set, cleared otherwise).
std::vector<int32_t> AxisMap(std::vector<int32_t>* cache, bool keep, int32_t n, int32_t s0, double k, int32_t limit)
{
    if (ValidMap(cache, n, limit)) return *cache;
    std::vector<int32_t> map(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) map[size_t(i)] = std::min(limit - 1, int32_t(i * k + s0));
    if (cache) {
        if (keep)
            *cache = map;
        else
            cache->clear();
    }
    return map;
}

// Draws the job's rectangle (dx, dy, dw, dh) through the maps; what was drawn
// before a failure stays.
void DrawRows(RenderJob& job, TRSBitmap& destination, int32_t dx, int32_t dy, const std::vector<int32_t>& cols,
    const std::vector<int32_t>& rows, const TRSResampleOptions& o)
{
    job.dx = dx;
    job.dy = dy;
    job.dw = int32_t(cols.size());
    job.dh = int32_t(rows.size());
    job.cols = cols.data();
    job.rows = rows.data();
    job.opaque = job.opacity > 254 && job.factor >= 1 && !job.useAlpha;
    try {
        RenderRows(job, o);
    } catch (const std::exception&) {
        // what was drawn so far stays
    }
    destination.Changed();
}

bool HasMask([[maybe_unused]] TRSBitmap& b)
{
#if RS_HAVE_MASK
    return b.Mask() && !b.Mask()->IsEmpty();
#else
    return false;
#endif
}

// Nearest neighbour, or 1 : 1: destination pixels read the mapped source ones.
void RenderMapped(RenderJob& job, TRSBitmap& source, TRSBitmap& destination, const Placement& p, TRSBitmap* alphaPlane,
    std::vector<int32_t>* columnMap, std::vector<int32_t>* rowMap, bool keepMaps)
{
    job.useAlpha = alphaPlane != nullptr;
    job.src.px = RSPixelsOf(source);
    if (job.useAlpha) job.src.alpha = RSPixelsOf(*alphaPlane);
    FillSource(job.src, source, job.op);
#if RS_HAVE_MASK
    job.src.mask = source.Mask();
#endif
    const bool copyRows = p.sw == p.dw && p.sh == p.dh && source.PixelFormat() == rs24RGB && !source.IsVirtual() &&
        job.opacity == 255 && job.factor >= 1 && !job.useAlpha && !job.src.adjust && !job.src.window &&
        !job.src.colorMap && job.op == rsopNormal && !HasMask(source);
    if (copyRows) {
        // 1 : 1 without anything to apply: straight row copies
        for (int32_t r = 0; r < p.dh; ++r)
            std::memcpy(job.dst.Row(p.dy + r) + 3 * int64_t(p.dx), job.src.px.Row(p.sy + r) + 3 * int64_t(p.sx),
                size_t(p.dw) * 3);
        destination.Changed();
        return;
    }
    const std::vector<int32_t> cols = AxisMap(columnMap, keepMaps, p.dw, p.sx, p.kx, source.Width());
    const std::vector<int32_t> rows = AxisMap(rowMap, keepMaps, p.dh, p.sy, p.ky, source.Height());
    DrawRows(job, destination, p.dx, p.dy, cols, rows, RSResampleOptionsFor(nullptr));
}

// A filter: the clipped source rectangle resampled to the destination size
// (with its alpha plane beside it), then drawn 1 : 1.
void RenderResampled(RenderJob& job, TRSBitmap& source, TRSBitmap& destination, const Placement& p,
    TResampleFilter filter, TRSBitmap* alphaPlane, const TRSRect* clip)
{
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    const int32_t dx = p.dx, dy = p.dy, dw = p.dw, dh = p.dh, sx = p.sx, sy = p.sy, sw = p.sw, sh = p.sh;
    // The resampled rectangle and its alpha: kept per thread, so that repaints
    // of the same size do not allocate again.
    thread_local TRSBitmap temp, tempAlpha;
    TRSBitmap part;
    TRSPixels sub = SubView(RSPixelsOf(source), sx, sy, sw, sh);
    if (sub.Empty()) {
        TRSBitmap copy(source, sx, sy, sx + sw - 1, sy + sh - 1);
        part.Assign(copy);
        sub = RSPixelsOf(part);
    }
    TRSResampleOptions o = RSResampleOptionsFor(nullptr);
    if (clip) o.Clip = TRSRect{clip->Left - dx, clip->Top - dy, clip->Right - dx, clip->Bottom - dy};
    TRSPixelFormat tf = source.PixelFormat();
    TResampleFilter f = filter;
    TRSBitmap converted;
    if (tf == rs1g) {
        tf = project ? rs1g : rs24RGB;
    } else if (tf == rs8p || (project && tf != rs24RGB)) {
        // no channels to filter: through an rs24RGB copy of the rectangle
        TRSBitmap copy(source, sx, sy, sx + sw - 1, sy + sh - 1);
        converted.Assign(copy);
        converted.RemoveAlphaChannel();
        converted.ConvertTo(rs24RGB);
        sub = RSPixelsOf(converted);
        tf = project ? rs1g : rs24RGB;
        if (!project && (f == rfBilinear || f == rfBicubic)) f = o.DefaultFilter;
    } else if (project) {
        tf = rs1g;
    }
    const bool direct = tf == rs24RGB && source.PixelFormat() == rs24RGB && job.opacity > 254 && job.factor >= 1 &&
        !alphaPlane && job.op == rsopNormal && source.ColorMap().empty() && source.Contrast() == 0 &&
        !source.EnableChannelOffset() && source.ValueRangeMin() == source.ValueRangeMax() && job.dst.Direct() &&
        !HasMask(source);
    if (direct) {
        // nothing to apply afterwards: resample straight into the destination rectangle
        RSResamplePixels(sub, SubView(job.dst, dx, dy, dw, dh), f, o);
        destination.Changed();
        return;
    }
    if (!temp.Allocate(dw, dh, tf)) return;
    job.useAlpha = alphaPlane != nullptr;
    if (job.useAlpha) {
        if (!tempAlpha.Allocate(dw, dh, rs8g)) return;
        // the picture and its alpha plane are resampled side by side
        const TRSPixels asub = SubView(RSPixelsOf(*alphaPlane), sx, sy, sw, sh);
        const TResampleFilter af = (project || f == rfNone) ? rfNone : f;
        const TRSPixels tp = RSPixelsOf(temp), ta = RSPixelsOf(tempAlpha);
        bool ok[2] = {false, false};
        const bool parallel = sub.Direct() && asub.Direct();
        std::function<void(int32_t, int32_t, int32_t)> both = [&](int32_t, int32_t first, int32_t count) {
            for (int32_t k = first; k < first + count; ++k)
                ok[k] = k == 0 ? RSResamplePixels(sub, tp, f, o) : RSResamplePixels(asub, ta, af, o);
        };
        RSRunSplit(2, parallel ? 2 : 1, both);
        if (!ok[0] || !ok[1]) return;
        job.src.alpha = ta;
    } else if (!RSResamplePixels(sub, RSPixelsOf(temp), f, o)) {
        return;
    }
    job.src.px = RSPixelsOf(temp);
    FillSource(job.src, source, job.op);
    // adjustments of formats that were converted apply no more
    if (tf == rs24RGB && source.PixelFormat() != rs24RGB && source.PixelFormat() != rs32RGB &&
        source.PixelFormat() != rsRGB48) {
        job.src.adjust = false;
        job.src.window = false;
    }
    if (source.PixelFormat() == rs8g || source.PixelFormat() == rs16g || source.PixelFormat() == rs32f) {
        // the window was applied by nobody yet: apply it on the gray result
        job.src.window = source.ValueRangeMin() != source.ValueRangeMax() && tf == source.PixelFormat();
    }
#if RS_HAVE_MASK
    job.src.mask = source.Mask();
    job.src.maskX = sx;
    job.src.maskY = sy;
    job.src.maskKx = p.kx;
    job.src.maskKy = p.ky;
#endif
    // With a clip only its part of the rectangle was computed, and only that is drawn.
    int32_t x0 = 0, x1 = dw, y0 = 0, y1 = dh;
    if (clip && !clip->IsEmpty()) {
        x0 = std::clamp(clip->Left - dx, 0, dw);
        x1 = std::clamp(clip->Right - dx, x0, dw);
        y0 = std::clamp(clip->Top - dy, 0, dh);
        y1 = std::clamp(clip->Bottom - dy, y0, dh);
        if (x1 <= x0 || y1 <= y0) return;
    }
    std::vector<int32_t> cols(size_t(x1 - x0)), rows(size_t(y1 - y0));
    for (int32_t x = x0; x < x1; ++x) cols[size_t(x - x0)] = x;
    for (int32_t y = y0; y < y1; ++y) rows[size_t(y - y0)] = y;
    DrawRows(job, destination, dx + x0, dy + y0, cols, rows, o);
}

} // namespace

void RSRenderToBitmap(TRSBitmap& source, TRSBitmap& destination, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
    int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t opacity, double opacityFactor, bool useAlpha,
    TRSRenderOperation op, TResampleFilter filter, bool rowReuse, const TRSRect* clip, std::vector<int32_t>* columnMap,
    std::vector<int32_t>* rowMap, bool keepMaps)
{
    if (destination.PixelFormat() != rs24RGB) throw ERSException("Dest bitmap must be rs24RGB");
    if (source.IsEmpty() || destination.IsEmpty()) return;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    if (dx >= destination.Width() || dy >= destination.Height()) return;
    if (!std::isfinite(opacityFactor) || opacityFactor < 0) opacityFactor = 0;
    opacity = std::clamp(opacity, 0, 255);

    // Clipping; the scale stays that of the rectangles given.
    Placement p{dx, dy, dw, dh, sx, sy, sw, sh, double(sw) / dw, double(sh) / dh};
    ClipAxis(p.dx, p.dw, p.sx, p.sw, destination.Width(), source.Width(), p.kx);
    ClipAxis(p.dy, p.dh, p.sy, p.sh, destination.Height(), source.Height(), p.ky);
    if (p.Empty()) return;

    const TRSAccessMode oldAccess = source.Access();
    source.SetAccess(rsaRead);
    struct Restore {
        TRSBitmap& b;
        TRSAccessMode a;
        ~Restore() { b.SetAccess(a); }
    } restore{source, oldAccess};

    RenderJob job;
    job.dst = RSPixelsOf(destination);
    job.opacity = opacity;
    job.factor = opacityFactor;
    job.rowWeight = std::min(255, RSTruncSat(opacity * opacityFactor));
    job.op = op;
    job.rowReuse = rowReuse;
    TRSBitmap* alphaPlane = source.ExistingAlphaChannel();
    if (!useAlpha || (alphaPlane && alphaPlane->Full())) alphaPlane = nullptr; // nothing to lay over

    filter = RSPlatformFilterSubstitute(filter);
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    if (filter == rfNone || (p.sw == p.dw && p.sh == p.dh && !project))
        RenderMapped(job, source, destination, p, alphaPlane, columnMap, rowMap, keepMaps);
    else
        RenderResampled(job, source, destination, p, filter, alphaPlane, clip);
}
