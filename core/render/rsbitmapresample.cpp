/*
 * Connects whole bitmaps to the resampling engine, which works on plain pixel views. RSScale and
 * RSResample work out a target size and build the new picture in a separate bitmap;
 * RSResampleBitmap then picks plain assignment, nearest neighbour or a filter. The stretch and
 * filter functions settle the destination format before they take views of the rows, because a new
 * allocation would leave a view pointing at old memory. Alpha planes are resampled in a separate
 * pass after the colours.
 */
#include "core/render/rsbitmapresample.h"

#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"

#include <cmath>
#include <cstring>

TRSResampleOptions RSResampleOptionsFor(TRSBitmap* progressOf)
{
    TRSResampleOptions o;
    TRSGlobalSettings& s = RSGlobalSettings();
    o.MaxThreads = s.MaxThreads();
    o.MinPixelsForThreads = s.MinPixelsForThreads();
    o.DefaultFilter = s.DefaultResampleFilter();
    o.Cores = s.ProcessorCoreCount();
    if (progressOf && progressOf->OnProgress) {
        TRSBitmap* b = progressOf;
        // The options keep a pointer to the bitmap, so it must outlive them. The handler is tested
        // again at each call because it may have been cleared in the meantime.
        o.OnProgress = [b](int32_t p) {
            if (b->OnProgress) b->OnProgress(*b, p);
        };
    }
    return o;
}

TRSPixels RSPixelsOf(TRSBitmap& bitmap)
{
    TRSPixels p;
    p.Width = bitmap.Width();
    p.Height = bitmap.Height();
    p.Format = bitmap.PixelFormat();
    // The view borrows the palette, and only one with at least 256 entries, so any 8-bit index
    // stays inside it.
    p.Palette = bitmap.Palette().size() >= 256 ? bitmap.Palette().data() : nullptr;
    if (bitmap.IsEmpty()) return p;
    if (!bitmap.IsVirtual() && bitmap.Location() != rsFile && !bitmap.IsSegmented()) {
        uint8_t* r0 = bitmap.ScanLine(0);
        // The stride is negative when rows are stored bottom-up. A single row has no neighbour to
        // measure from, so its row length is used.
        const int64_t stride = p.Height > 1 ? bitmap.ScanLine(1) - r0 : bitmap.RowLen();
        // The last row must lie where the stride predicts; otherwise rows are fetched one by one
        // below.
        if (r0 && bitmap.ScanLine(p.Height - 1) == r0 + stride * (p.Height - 1)) {
            p.Base = r0;
            p.Stride = stride;
            return p;
        }
    }
    TRSBitmap* b = &bitmap;
    p.RowAt = [b](int32_t y) { return b->ScanLine(y); };
    return p;
}

void RSResampleTargetSize(int32_t w, int32_t h, int32_t& W, int32_t& H, bool fit)
{
    // Tested before negative sizes are turned positive below, which would hide that they were
    // special values.
    if (W <= 0 || H <= 0) fit = false;
    // A 400 x 300 source with W = -1 and H = 150 gives W = 400 * 150 / 300 = 200. The caller must
    // rule out w or h of 0.
    if (W == -1)
        W = int32_t(int64_t(w) * H / h);
    else if (W == 0)
        W = w;
    else if (W < 0)
        W = W == INT32_MIN ? INT32_MAX : -W;
    W = std::max(W, 1);
    if (H == -1)
        H = int32_t(int64_t(h) * W / w);
    else if (H == 0)
        H = h;
    else if (H < 0)
        H = H == INT32_MIN ? INT32_MAX : -H;
    H = std::max(H, 1);
    if (fit) {
        // The smaller ratio wins: 400 x 300 into 100 x 100 gives k = 0.25 and so 100 x 75.
        const double k = std::min(double(W) / w, double(H) / h);
        W = std::max(1, RSRoundSat(w * k));
        H = std::max(1, RSRoundSat(h * k));
    }
}

namespace {

// Read-only source, write-only destination while rows are copied (file storage).
class AccessScope {
public:
    // The old modes are read in the initializer list, before the body changes them, and the
    // destructor restores them on every way out.
    AccessScope(TRSBitmap& s, TRSBitmap& d) : FS(s), FD(d), FSa(s.Access()), FDa(d.Access())
    {
        s.SetAccess(rsaRead);
        d.SetAccess(rsaWrite);
    }
    ~AccessScope()
    {
        FS.SetAccess(FSa);
        FD.SetAccess(FDa);
    }

private:
    TRSBitmap &FS, &FD;
    TRSAccessMode FSa, FDa;
};

TRSResampleOptions OptionsWith(const TRSProgressFn& progress)
{
    TRSResampleOptions o = RSResampleOptionsFor(nullptr);
    o.OnProgress = progress;
    return o;
}

// The filter an alpha plane (rs8g) is resampled with.
TResampleFilter AlphaFilter(TResampleFilter f)
{
    f = RSPlatformFilterSubstitute(f);
    // Projections and filters beyond rfWICCubicHQ in the enum fall back to nearest neighbour for
    // the plane.
    if (f == rfProjectBW || f == rfProjectWB || f > rfWICCubicHQ) return rfNone;
    return f;
}

// Gives destination a plane that matches the source's, or removes its plane when the source has
// none, which counts as success. The new plane is built aside and attached only when complete, so
// a failure leaves the destination's old plane in place.
bool ResampleAlpha(TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter)
{
    TRSBitmap* sa = source.ExistingAlphaChannel();
    if (!sa) {
        destination.RemoveAlphaChannel();
        return true;
    }
    auto plane = std::make_unique<TRSBitmap>();
    if (!plane->Allocate(destination.Width(), destination.Height(), rs8g)) return false;
    TRSResampleOptions o = OptionsWith({});
    const TResampleFilter f = AlphaFilter(filter);
    bool ok;
    {
        // The inner block ends this scope before the plane is handed over, so the plane gets its
        // own access mode back first.
        AccessScope scope(*sa, *plane);
        if (sa->Width() == plane->Width() && sa->Height() == plane->Height()) {
            plane->Assign(*sa);
            ok = true;
        } else {
            ok = RSResamplePixels(RSPixelsOf(*sa), RSPixelsOf(*plane), f, o);
        }
    }
    if (!ok) return false;
    const bool full = sa->Full();
    destination.ReplaceAlphaChannel(std::move(plane));
    if (TRSBitmap* da = destination.ExistingAlphaChannel()) da->SetFull(full);
    return true;
}

} // namespace

void _RSBmpStretchEx(TRSBitmap& source, TRSBitmap& destination, const TRSProgressFn& progress)
{
    if (source.IsEmpty() || destination.IsEmpty()) return;
    // A failed allocation ends the call without a report, as there is no return value.
    if (destination.PixelFormat() != source.PixelFormat() &&
        !destination.Allocate(destination.Width(), destination.Height(), source.PixelFormat()))
        return;
    if (source.PixelFormat() == rs8p) source.CopyPaletteTo(destination);
    AccessScope scope(source, destination);
    RSStretchNearest(RSPixelsOf(source), RSPixelsOf(destination), OptionsWith(progress));
    destination.SetFull(false);
}

bool _Resample1BitEx(TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter, const TRSProgressFn& progress)
{
    if (source.PixelFormat() != rs1g) return false;
    if (source.IsEmpty() || destination.IsEmpty()) return true;
    filter = RSPlatformFilterSubstitute(filter); // the platform filters would do nothing: use the closest
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    // Projections and nearest neighbour yield only two levels, so 1 bit is enough; the other
    // filters produce grays in between and need rs24RGB.
    const TRSPixelFormat f = (project || filter == rfNone) ? rs1g : rs24RGB;
    if (destination.PixelFormat() != f && !destination.Allocate(destination.Width(), destination.Height(), f))
        return false;
    AccessScope scope(source, destination);
    return RSResamplePixels(RSPixelsOf(source), RSPixelsOf(destination), filter, OptionsWith(progress));
}

bool _ResampleEx(TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter, const TRSRect* clip,
    const TRSProgressFn& progress, bool withAlpha)
{
    if (source.IsEmpty() || destination.IsEmpty()) return true;
    filter = RSPlatformFilterSubstitute(filter);
    if (source.PixelFormat() == rs1g) {
        if (!_Resample1BitEx(source, destination, filter, progress)) return false;
        return !withAlpha || ResampleAlpha(source, destination, filter);
    }
    TRSResampleOptions o = OptionsWith(progress);
    if (clip) o.Clip = *clip;
    const int32_t W = destination.Width(), H = destination.Height();
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    // rs8p has no channels to filter; the projections work on rs24RGB.
    TRSBitmap converted;
    TRSBitmap* src = &source;
    if (source.PixelFormat() == rs8p || (project && source.PixelFormat() != rs24RGB)) {
        // The conversion works on a copy, so the source stays as it is. The copy's alpha plane is
        // dropped because ResampleAlpha reads the one in source.
        converted.Assign(source);
        converted.RemoveAlphaChannel();
        if (!converted.ConvertTo(rs24RGB)) return false;
        src = &converted;
        if (!project && (filter == rfBilinear || filter == rfBicubic)) filter = o.DefaultFilter;
    }
    const TRSPixelFormat f = project ? rs1g : (filter == rfNone ? source.PixelFormat() : src->PixelFormat());
    // Nearest neighbour mixes no values, so palette indices can be taken from the source directly,
    // and the destination stays rs8p with the same palette.
    if (filter == rfNone) src = &source;
    if (destination.PixelFormat() != f && !destination.Allocate(W, H, f)) return false;
    if (f == rs8p) source.CopyPaletteTo(destination);
    bool ok;
    {
        AccessScope scope(*src, destination);
        ok = RSResamplePixels(RSPixelsOf(*src), RSPixelsOf(destination), filter, o);
    }
    destination.SetFull(false);
    if (!ok) return false;
    return !withAlpha || ResampleAlpha(source, destination, filter);
}

bool RSResampleBitmap(TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter, const TRSProgressFn& progress)
{
    if (source.IsEmpty() || destination.IsEmpty()) return true;
    // Equal sizes copy the source whatever the filter, so even a projection keeps the source's
    // pixel format here.
    if (source.Width() == destination.Width() && source.Height() == destination.Height()) {
        destination.Assign(source);
        return true;
    }
    filter = RSPlatformFilterSubstitute(filter);
    if (filter == rfNone) {
        _RSBmpStretchEx(source, destination, progress);
        return ResampleAlpha(source, destination, filter);
    }
    return _ResampleEx(source, destination, filter, nullptr, progress, true);
}

bool RSResample(
    TRSBitmap& bitmap, int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool onlyShrink, bool fit)
{
    // The emptiness test comes first: -1 on an empty bitmap would divide by zero.
    if (bitmap.IsEmpty()) return true;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    int32_t W = newWidth, H = newHeight;
    RSResampleTargetSize(w, h, W, H, fit);
    if (W == w && H == h) return true;
    // Both sides must get smaller: 100 x 80 to 50 x 80 is left alone.
    if (onlyShrink && (W >= w || H >= h)) return true;
    TRSBitmap result;
    if (!result.Allocate(W, H, bitmap.PixelFormat())) return false;
    TRSBitmap* b = &bitmap;
    const TRSProgressFn progress =
        bitmap.OnProgress ? TRSProgressFn([b](int32_t p) { b->OnProgress(*b, p); }) : TRSProgressFn();
    if (!RSResampleBitmap(bitmap, result, filter, progress)) return false;
    // display adjustments, colour map and profile stay with the picture
    result.SetValueRangeMin(bitmap.ValueRangeMin());
    result.SetValueRangeMax(bitmap.ValueRangeMax());
    for (int i = 0; i < 4; ++i) result.SetChannelOffset(i, bitmap.ChannelOffset(i));
    result.SetEnableChannelOffset(bitmap.EnableChannelOffset());
    result.SetContrast(bitmap.Contrast());
    result.SetColorMap(bitmap.ColorMap());
    result.InputICCProfile() = bitmap.InputICCProfile();
    // The bitmap is replaced only here, once everything has succeeded; each earlier return leaves
    // its pixels untouched.
    result.MoveTo(bitmap);
    bitmap.Changed();
    return true;
}

bool RSScale(TRSBitmap& bitmap, double factor, TResampleFilter filter)
{
    if (factor == 0 || !std::isfinite(factor) || bitmap.IsEmpty()) return true;
    const double W = std::nearbyint(factor * bitmap.Width()), H = std::nearbyint(factor * bitmap.Height());
    // A negative factor counts by its size. At least 1 is passed on, so a tiny factor never
    // reaches the special meanings of 0 and -1 in RSResampleTargetSize: 0.01 of 20 columns rounds
    // to 0 and becomes 1.
    const int32_t iw = std::max(1, RSTruncSat(std::fabs(W)));
    const int32_t ih = std::max(1, RSTruncSat(std::fabs(H)));
    return RSResample(bitmap, iw, ih, filter);
}
