// TRastrumView: the back buffer, the background pass, the layers with their
// masks, the overlays painted over the copy (selection outline, hint box),
// the view timer and the fast-drawing countdowns.
//
// The back buffer is kept in 32-bit rows, the form the window copy takes as
// it is. Image layers with nothing but opacity and alpha to apply are drawn
// into those rows here; everything that works on rs24RGB rows (the other
// layer kinds, filters and blend operations, masks, the object view's hooks,
// the events that hand the buffer out) gets the rs24RGB face, converted from
// the 32-bit rows when it is asked for and back when the 32-bit rows are next
// used. A scroll step moves what stays and composes only the uncovered strips
// when the picture is drawn the same wherever it stands in the window.
#include "view/rastrumview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <typeinfo>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/base/rsnumeric.h"
#include "core/render/rsbitmapresample.h"
#include "core/render/rsrender.h"
#include "core/render/rsresample.h"
#include "view/rsbitmapqimage.h"
#include "view/rsuserinteractions.h"

namespace {

bool AlphaInUse(TRSBitmap* b)
{
    // A null picture, one without an alpha plane and one whose plane reports Full() all count as
    // not using alpha, which keeps the faster opaque paths open to them.
    TRSBitmap* a = b ? b->ExistingAlphaChannel() : nullptr;
    return a && !a->Full();
}

uint8_t MaskSample(TRSBitmap& m, int32_t x, int32_t y)
{
    // An rs8g byte is the grey level itself and is read directly; other formats go through their
    // colour. The caller keeps x and y inside the mask.
    if (m.PixelFormat() == rs8g) return m.ScanLine(y)[x];
    return RSGray(m.Pixels(x, y));
}

// Clears a flag when the scope ends, also by an exception.
struct TClearOnExit {
    bool& Flag;
    ~TClearOnExit() { Flag = false; }
};

// An image layer drawn without a working copy: no turn, mirror, effect or frame.
bool DirectImageLayer(const TRSImageLayer& l)
{
    // Flip value 2 is the one that counts as not mirrored, and a border counts only with both a
    // width and a colour. Layers refused here are drawn by their own PaintTo.
    return !(l.Rotate() != 0 || l.Flip() != 2 || l.SoftShadow().Enabled || l.InnerGlow().Enabled ||
        l.AlphaEdgeFeathering() >= 1 || l.Magnifier().Enabled || (l.BorderWidth() >= 1 && l.BorderColor() != clNone) ||
        (l.SizingFlags() & rslsfViewSize));
}

// Whether a visible layer is drawn at all: a 1 x 1 picture is the empty
// placeholder, thin pictures still show.
bool DrawnLayer(TRSLayer& l)
{
    // A mask is not drawn by itself; it acts on the layer before it through ApplyMask.
    if (!l.Visible() || l.IsMask()) return false;
    if (l.Kind() != rslkImage) return true;
    TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
    // For an image layer, true also means that Bitmap() is neither null nor empty. LayerFilter,
    // CoveringLayer and Shiftable rely on that when they use the picture.
    return b && !b->IsEmpty() && (b->Width() >= 2 || b->Height() >= 2);
}

// A picture the 32-bit rows take straight from: a format fetched here and
// nothing to apply but the opacity and the alpha plane. Anything else goes
// through the general renderer on the rs24RGB face.
bool Plain32(TRSBitmap& b)
{
    // This list must match the cases in FetchRow32, which leaves the output untouched for a format
    // it does not know. A format read through the table also needs its entries set in
    // TRSPlainBatch::Add.
    switch (b.PixelFormat()) {
    case rs24RGB:
    case rs32RGB:
    case rs8p:
    case rs8g:
    case rs1g:
        break;
    default:
        return false;
    }
    // An equal minimum and maximum stand for no value range, and a colour map counts only with its
    // full 256 entries.
    if (b.Contrast() != 0 || b.ValueRangeMin() != b.ValueRangeMax() || b.ColorMap().size() == 256) return false;
    if (b.EnableChannelOffset() && (b.ChannelOffset(0) != 0 || b.ChannelOffset(1) != 0 || b.ChannelOffset(2) != 0))
        return false;
    return !(b.Mask() && !b.Mask()->IsEmpty());
}

int32_t ExecutorsFor(int64_t pixels, bool direct)
{
    return RSResampleExecutorCount(pixels, direct, RSResampleOptionsFor(nullptr));
}

// Runs rows(first, count) over count rows, split among executors when the
// work is large enough.
void SplitRows(int32_t count, int64_t pixels, bool direct, const std::function<void(int32_t, int32_t)>& rows)
{
    // The rows function may run in several executors at the same time, so it must write only to
    // the rows it was given.
    const std::function<void(int32_t, int32_t, int32_t)> body = [&](int32_t, int32_t first, int32_t n) {
        rows(first, n);
    };
    RSRunSplit(count, ExecutorsFor(pixels, direct), body);
}

// One picture drawn into 32-bit rows through column and row maps, with the
// arithmetic of the general renderer: weight w per pixel, d + (w (s - d) >> 8).
struct TPlainJob {
    TRSPixels Src, Alpha;
    std::array<uint32_t, 256> Table{}; // rs8p, rs8g, rs1g: the 32-bit pixel of each value
    uint8_t* Dst = nullptr;
    int64_t DstStride = 0;
    int32_t Dx = 0, Dy = 0, N = 0;
    std::vector<int32_t> ColMap, RowMap;
    // These point into ColMap and RowMap of the same job. A copied job would still point into the
    // maps of the first one, so the batch keeps its jobs behind pointers.
    const int32_t* Cols = nullptr;
    const int32_t* Rows = nullptr;
    // The picture and the access mode it had before it joined the batch, kept so that Restore can
    // put the mode back.
    TRSBitmap* Picture = nullptr;
    TRSAccessMode Access = rsaRead;
    bool Opaque = true, UseAlpha = false, Identity = false;
    int32_t Opacity = 255;
    double Factor = 1;
    // The weight of every pixel when there is no alpha plane to vary it.
    uint8_t RowWeight = 255;
};

// The 32-bit pixels of a source row at the mapped columns from, count of them.
void FetchRow32(const TPlainJob& j, const uint8_t* row, int32_t from, int32_t n, uint32_t* out)
{
    // Element 0 of the output belongs to column from of the job, so callers pass an output pointer
    // already moved to the start of the span.
    const int32_t* c = j.Cols + from;
    switch (j.Src.Format) {
    case rs24RGB: {
        // When the source columns follow one another, the whole run is converted in one call from
        // its first column on.
        if (j.Identity) {
            RSRowBGRToRGB32(row + 3 * int64_t(c[0]), reinterpret_cast<uint8_t*>(out), n);
            break;
        }
        const int64_t bytes = 3 * int64_t(j.Src.Width);
        for (int32_t x = 0; x < n; ++x) {
            const int64_t o = 3 * int64_t(c[x]);
            uint32_t v;
            // Four bytes are read at once although the pixel has three, which must not run past
            // the row. With a width of 10 the row has 30 bytes: column 8 reads bytes 24 to 27, but
            // column 9 would end at 31 and is put together from single bytes.
            if (o + 4 <= bytes) {
                std::memcpy(&v, row + o, 4);
            } else {
                v = uint32_t(row[o]) | uint32_t(row[o + 1]) << 8 | uint32_t(row[o + 2]) << 16;
            }
            // The fourth byte read belongs to the next pixel; setting it to 255 covers it and
            // gives the form that QImage's RGB32 rows have.
            out[x] = v | 0xFF000000u;
        }
        break;
    }
    case rs32RGB:
        for (int32_t x = 0; x < n; ++x) {
            uint32_t v;
            std::memcpy(&v, row + 4 * int64_t(c[x]), 4);
            out[x] = v | 0xFF000000u;
        }
        break;
    case rs8p:
    case rs8g:
        for (int32_t x = 0; x < n; ++x) out[x] = j.Table[row[c[x]]];
        break;
    case rs1g:
        // The leftmost pixel is in the highest bit: column 10 is in byte 1, shifted right by 7 - 2
        // = 5.
        for (int32_t x = 0; x < n; ++x) out[x] = j.Table[(row[c[x] >> 3] >> (7 - (c[x] & 7))) & 1];
        break;
    default:
        break;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels per step in 16-bit lanes; the product w (s - d) needs 17 bits,
// so its high and low halves are joined again for the shift by 8.
__attribute__((target("avx2"))) int32_t BlendRow32Avx2(uint8_t* d, const uint32_t* s, const uint8_t* w, int32_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i spread = _mm256_set1_epi32(0x010101); // the weight on blue, green and red, 0 on the fourth byte
    int32_t x = 0;
    // Only whole groups of eight are taken. The number of finished pixels is returned, and
    // BlendRow32 does the rest one by one.
    for (; x + 8 <= n; x += 8) {
        uint8_t* dp = d + 4 * int64_t(x);
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
        const __m256i wv =
            _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + x))), spread);
        __m256i half[2];
        for (int k = 0; k < 2; ++k) {
            // Unpacking works within each 128-bit half, and so does the packing at the end, so the
            // pixels come back in their old order without a shuffle.
            const __m256i d16 = k ? _mm256_unpackhi_epi8(dv, zero) : _mm256_unpacklo_epi8(dv, zero);
            const __m256i s16 = k ? _mm256_unpackhi_epi8(sv, zero) : _mm256_unpacklo_epi8(sv, zero);
            const __m256i w16 = k ? _mm256_unpackhi_epi8(wv, zero) : _mm256_unpacklo_epi8(wv, zero);
            const __m256i diff = _mm256_sub_epi16(s16, d16);
            const __m256i lo = _mm256_mullo_epi16(diff, w16), hi = _mm256_mulhi_epi16(diff, w16);
            // The low half is shifted in without its sign, as the sign is in the high half. For d
            // = 200, s = 10 and w = 128 the product is -24320: the halves give 0xFF00 | 0x00A1 =
            // -95, and the result is 105.
            half[k] = _mm256_add_epi16(d16, _mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), _mm256_packus_epi16(half[0], half[1]));
    }
    return x;
}

bool HaveAvx2()
{
    // The processor is asked once. Initialising a local static is thread-safe in C++, which
    // matters as several executors may arrive here together.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

void BlendRow32(uint8_t* d, const uint32_t* s, const uint8_t* w, int32_t n)
{
    int32_t x0 = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx2()) x0 = BlendRow32Avx2(d, s, w, n);
#endif
    // Only d is moved forward, because the loop still indexes s and w from the start of the row.
    d += 4 * int64_t(x0);
    for (int32_t x = x0; x < n; ++x, d += 4) {
        const int32_t k = w[x];
        if (k == 0) continue;
        const uint32_t v = s[x];
        for (int c = 0; c < 3; ++c) {
            const int32_t dv = d[c];
            // The right shift rounds towards minus infinity, as the AVX2 path does, so both give
            // the same pixels. Weight 255 is not quite a copy: 255 over 0 gives 65025 >> 8 = 254,
            // which is why opaque jobs do not come through here.
            d[c] = uint8_t(dv + ((k * (int32_t((v >> (8 * c)) & 0xFF) - dv)) >> 8));
        }
    }
}

// Columns from..to of a job (its own numbering).
struct TSpan {
    // To is not included, so To - From is the number of columns.
    int32_t From, To;
    bool operator==(const TSpan&) const = default;
};

// The spans of a job's row y that no later opaque job covers: what an opaque
// picture puts there does not depend on what lay under it.
void VisibleSpans(const TPlainJob& j, int32_t y, const std::vector<const TPlainJob*>& over, std::vector<TSpan>& out,
    std::vector<TSpan>& scratch)
{
    // The row starts as one full span and every covering job that meets it cuts a piece out.
    // scratch is handed in so that its memory is used again from row to row.
    out.assign(1, TSpan{0, j.N});
    for (const TPlainJob* o : over) {
        if (y < o->Dy || y >= o->Dy + int32_t(o->RowMap.size())) continue;
        // The covering job is put into this job's column numbers. With this job at 10 and 100
        // wide, and one over it at 40 and 20 wide, a = 30 and b = 50, which leaves 0..30 and
        // 50..100.
        const int32_t a = o->Dx - j.Dx, b = a + o->N;
        scratch.clear();
        for (const TSpan& sp : out) {
            if (b <= sp.From || a >= sp.To) {
                scratch.push_back(sp);
                continue;
            }
            // A span may leave two parts, one or none, depending on where the cut lies.
            if (a > sp.From) scratch.push_back(TSpan{sp.From, a});
            if (b < sp.To) scratch.push_back(TSpan{b, sp.To});
        }
        out.swap(scratch);
        if (out.empty()) return;
    }
}

// Rows first..first + count of a job, where the jobs over it leave them shown.
void PlainRows(const TPlainJob& j, int32_t first, int32_t count, const std::vector<const TPlainJob*>& over)
{
    const int32_t n = j.N;
    // Opaque rows are fetched straight into the buffer; only blended ones need a row of their own
    // first.
    std::vector<uint32_t> temp(j.Opaque ? 0 : size_t(n));
    std::vector<uint8_t> w(size_t(n), j.RowWeight);
    std::vector<TSpan> spans, prevSpans, scratch;
    // The repeated-row shortcut starts afresh in every call, because a row above this band may
    // belong to another executor that has not drawn it yet.
    const uint8_t* prev = nullptr;
    int32_t prevSrc = -1;
    for (int32_t r = first; r < first + count; ++r) {
        VisibleSpans(j, j.Dy + r, over, spans, scratch);
        if (spans.empty()) continue;
        uint8_t* d = j.Dst + (j.Dy + int64_t(r)) * j.DstStride + 4 * int64_t(j.Dx);
        const int32_t sy = j.Rows[r];
        if (j.Opaque) {
            // an opaque row does not depend on what was under it: a repeated source row is copied
            if (prev && sy == prevSrc && spans == prevSpans) {
                // At 300 percent a source row shows three times and is fetched once and copied
                // twice. The spans must be equal as well, since the row above holds this picture
                // only inside its own spans.
                for (const TSpan& sp : spans)
                    std::memcpy(d + 4 * int64_t(sp.From), prev + 4 * int64_t(sp.From), size_t(sp.To - sp.From) * 4);
            } else {
                const uint8_t* row = j.Src.Row(sy);
                for (const TSpan& sp : spans)
                    FetchRow32(j, row, sp.From, sp.To - sp.From, reinterpret_cast<uint32_t*>(d) + sp.From);
            }
            prev = d;
            prevSrc = sy;
            prevSpans = spans;
            continue;
        }
        const uint8_t* row = j.Src.Row(sy);
        for (const TSpan& sp : spans) FetchRow32(j, row, sp.From, sp.To - sp.From, temp.data() + sp.From);
        if (j.UseAlpha) {
            const uint8_t* a = j.Alpha.Row(sy);
            for (const TSpan& sp : spans)
                for (int32_t x = sp.From; x < sp.To; ++x) {
                    // The alpha is limited by the layer's value, not multiplied with it: with 200,
                    // an alpha of 255 gives 200 and an alpha of 120 stays 120. Only the factor
                    // scales, so 0.5 turns the 120 into 60.
                    const int32_t m = std::min<int32_t>(j.Opacity, a[j.Cols[x]]);
                    w[size_t(x)] = j.Factor >= 1.0 ? uint8_t(m) : uint8_t(j.Factor * m);
                }
        }
        for (const TSpan& sp : spans)
            BlendRow32(d + 4 * int64_t(sp.From), temp.data() + sp.From, w.data() + sp.From, sp.To - sp.From);
    }
}

} // namespace

// Plain pictures (Plain32) drawn through their maps into 32-bit rows as
// RSRenderToBitmap draws them into rs24RGB rows. The layers added one after
// another are drawn together: each executor takes a band of the buffer's rows
// through every layer in turn, while the band is still in the cache.
class TRSPlainBatch {
public:
    explicit TRSPlainBatch(QImage& target) : FTarget(target) { }
    // If an exception skips Run, the jobs are dropped undrawn but the pictures still get their
    // access modes back.
    ~TRSPlainBatch() { Restore(); }
    TRSPlainBatch(const TRSPlainBatch&) = delete;
    TRSPlainBatch& operator=(const TRSPlainBatch&) = delete;
    void Add(TRSBitmap& src, int32_t dx, int32_t dy, std::vector<int32_t>&& cols, std::vector<int32_t>&& rows,
        int32_t transparency, double opacity, bool enableAlpha);
    // Draws what was added.
    void Run();

private:
    void Restore();
    QImage& FTarget;
    std::vector<std::unique_ptr<TPlainJob>> FJobs;
};

// Nothing is drawn here. The pictures and the target rows must stay as they are until Run, and
// whoever works on the buffer directly has to call Run first.
void TRSPlainBatch::Add(TRSBitmap& src, int32_t dx, int32_t dy, std::vector<int32_t>&& cols,
    std::vector<int32_t>&& rows, int32_t transparency, double opacity, bool enableAlpha)
{
    auto job = std::make_unique<TPlainJob>();
    TPlainJob& j = *job;
    j.Picture = &src;
    // The old mode must be read before it is changed; Restore needs it.
    j.Access = src.Access();
    src.SetAccess(rsaRead);
    // The job joins the list before the rest is filled in, so that Restore finds it if a later
    // step throws. The reference j stays valid because the list owns it through a pointer.
    FJobs.push_back(std::move(job));
    j.Src = RSPixelsOf(src);
    TRSBitmap* a = enableAlpha ? src.ExistingAlphaChannel() : nullptr;
    // A full plane would only cost time and would keep the job from counting as opaque.
    if (a && a->Full()) a = nullptr;
    j.UseAlpha = a != nullptr;
    if (a) j.Alpha = RSPixelsOf(*a);
    // NaN, an infinite value and a negative one all make the layer invisible.
    if (!std::isfinite(opacity) || opacity < 0) opacity = 0;
    j.Opacity = std::clamp(transparency, 0, 255);
    j.Factor = opacity;
    // The product is cut, not rounded: 255 with an opacity of 0.5 gives 127.
    j.RowWeight = uint8_t(std::clamp(RSTruncSat(j.Opacity * j.Factor), 0, 255));
    // Opaque rows are copied without blending and hide the jobs below them, so the full value, the
    // full factor and no alpha plane are all needed.
    j.Opaque = j.Opacity > 254 && j.Factor >= 1 && !j.UseAlpha;
    switch (src.PixelFormat()) {
    case rs8p: {
        // a short palette leaves the missing entries black
        const TRSArrayOfTRGB& pal = src.Palette();
        for (size_t i = 0; i < 256; ++i) {
            const TRGB c = i < pal.size() ? pal[i] : TRGB{};
            // Red is in bits 16 to 23 and blue in the lowest byte, the order in which FetchRow32
            // builds its other pixels.
            j.Table[i] = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
        break;
    }
    case rs8g:
        for (uint32_t i = 0; i < 256; ++i) j.Table[i] = 0xFF000000u | i << 16 | i << 8 | i;
        break;
    case rs1g:
        j.Table[0] = 0xFF000000u;
        j.Table[1] = 0xFFFFFFFFu;
        break;
    default:
        break;
    }
    j.ColMap = std::move(cols);
    j.RowMap = std::move(rows);
    j.N = int32_t(j.ColMap.size());
    j.Cols = j.ColMap.data();
    j.Rows = j.RowMap.data();
    j.Identity = true;
    // Columns 5, 6, 7 are an identity run; 5, 5, 6 of an enlarged picture are not. A map of one
    // column counts as one.
    for (int32_t x = 1; x < j.N && j.Identity; ++x) j.Identity = j.Cols[x] == j.Cols[0] + x;
    // The address is taken now and used in Run, so the target image must not be swapped, replaced
    // or detached in between.
    j.Dst = FTarget.bits();
    j.DstStride = FTarget.bytesPerLine();
    j.Dx = dx;
    j.Dy = dy;
}

void TRSPlainBatch::Run()
{
    // An empty batch costs nothing, so callers may run it freely before anything else touches the
    // buffer.
    if (FJobs.empty()) return;
    int64_t pixels = 0;
    bool direct = true;
    for (const auto& j : FJobs) {
        pixels += int64_t(j->N) * int64_t(j->RowMap.size());
        direct = direct && j->Src.Direct() && (j->Alpha.Empty() || j->Alpha.Direct());
    }
    // the opaque jobs over each job
    std::vector<std::vector<const TPlainJob*>> over(FJobs.size());
    // Later jobs lie on top. Blended ones are left out here because what is below them still shows
    // through.
    for (size_t k = 0; k < FJobs.size(); ++k)
        for (size_t m = k + 1; m < FJobs.size(); ++m)
            if (FJobs[m]->Opaque) over[k].push_back(FJobs[m].get());
    // The split is over the buffer's rows, not over the jobs. Within a band the jobs run from
    // bottom to top, so the stacking order holds although the bands are independent.
    SplitRows(FTarget.height(), pixels, direct, [&](int32_t first, int32_t n) {
        for (size_t k = 0; k < FJobs.size(); ++k) {
            const TPlainJob& j = *FJobs[k];
            const int32_t h = int32_t(j.RowMap.size());
            // The band is turned into the job's own rows. A band of 50 rows from row 100 and a job
            // of 100 rows at Dy 120 give r0 = 0 and r1 = 30.
            const int32_t r0 = std::max(0, first - j.Dy), r1 = std::min(h, first + n - j.Dy);
            if (r1 > r0) PlainRows(j, r0, r1 - r0, over[k]);
        }
    });
    // This also empties the list, so the same batch can take the next layers.
    Restore();
}

void TRSPlainBatch::Restore()
{
    // Backwards, because one picture may be in the batch twice: its second job noted the read mode
    // set by the first, and only the first job knows the original mode.
    for (auto it = FJobs.rbegin(); it != FJobs.rend(); ++it) (*it)->Picture->SetAccess((*it)->Access);
    FJobs.clear();
}

// ---------------------------------------------------------------- fast drawing

TResampleFilter TRastrumView::EffectiveZoomFilter() const
{
    // While a countdown or FButtonFilter is on, the picture is drawn unfiltered for speed.
    // FZoomFilter keeps the user's choice for later.
    if (FFastCountdown > 0 || FButtonFilter) return rfNone;
    return FZoomFilter;
}

void TRastrumView::SetZoomFilter(TResampleFilter v)
{
    if (FZoomFilter == v) return;
    FZoomFilter = v;
    Invalidate();
}

void TRastrumView::SetEnableAlphaChannel(bool v)
{
    if (FEnableAlphaChannel == v) return;
    FEnableAlphaChannel = v;
    Invalidate();
}

void TRastrumView::SetBackgroundOuter(TColor v)
{
    if (FBackgroundOuter == v) return;
    FBackgroundOuter = v;
    Invalidate();
}

void TRastrumView::StartFastDrawing()
{
    // Every call starts the countdown again, so a continuing movement stays unfiltered. Four ticks
    // at 210 ms are about 0.8 seconds. Without a filter, or at 100 percent, there is nothing to
    // put off.
    if (FDelayZoomFilter && FZoomFilter != rfNone && (G.ZoomHorz != 100 || G.ZoomVert != 100)) FFastCountdown = 4;
    FLayersFastCountdown = 2;
    // The timer has to run, or the countdowns would not reach zero and the filter would stay off.
    UpdateViewTimer();
}

void TRastrumView::EndFastDrawing()
{
    // Noted before the countdown is cleared: only a picture drawn without its filter needs drawing
    // again.
    const bool was = FFastCountdown > 0;
    FFastCountdown = 0;
    FLayersFastCountdown = 0;
    UpdateViewTimer();
    if (was) Update();
}

bool TRastrumView::ViewTimerActive() const
{
    return FViewTimer->isActive();
}
int32_t TRastrumView::ViewTimerInterval() const
{
    return FViewTimer->interval();
}

void TRastrumView::UpdateViewTimer()
{
    // One timer serves both countdowns and the animated outline, so this must be called after a
    // change to any of them. Calling it without a change does nothing.
    const bool animated = HasSelection() && (FSelectionOptions & RSSelectionBit(rssoAnimated));
    const bool want = FFastCountdown > 0 || FLayersFastCountdown > 0 || animated;
    // a mask outline that is slow to draw ticks less often
    const int32_t interval = FSelMaskOutline ? FMaskOutlineInterval : 210;
    // Setting the interval of a running QTimer starts its wait afresh, so it is set only when it
    // differs.
    if (FViewTimer->interval() != interval) FViewTimer->setInterval(interval);
    if (want && !FViewTimer->isActive())
        FViewTimer->start();
    else if (!want && FViewTimer->isActive())
        FViewTimer->stop();
}

void TRastrumView::ViewTimerTick()
{
    // The outline stands still while painting is locked or a shape is being dragged.
    if (HasSelection() && (FSelectionOptions & RSSelectionBit(rssoAnimated)) && FPaintLock == 0 && FDrag.Shape == 0) {
        // The pattern has a period of 8 pixels: so has the phase.
        FAnimPhase = (FAnimPhase + 1) % 8;
        // The outline is painted over the copy, so the back buffer need not be composed again for
        // a step.
        update();
    }
    if (FLayersFastCountdown > 0) --FLayersFastCountdown;
    // Only the tick that brings the countdown to zero redraws, now with the filter.
    if (FFastCountdown > 0 && --FFastCountdown == 0) Update();
    // This stops the timer once the countdowns are done and nothing is animated.
    UpdateViewTimer();
}

// ---------------------------------------------------------------- outline and hint

void TRastrumView::SetSelectionOptions(TRSSelectionOptions v)
{
    FSelectionOptions = v;
    UpdateViewTimer();
    update();
}

void TRastrumView::SetInteractionHint(
    const std::string& text, const std::string& reference, int32_t operation, int32_t x, int32_t y, bool centred)
{
    std::string t = text;
    std::string ref = reference;
    int32_t hx = x, hy = y;
    if (OnInteractionHint) {
        // The handler gets copies and may change the text and the position.
        OnInteractionHint(this, operation, t, hx, hy);
        // The reference text sets the least width of the box. A changed text with more bytes than
        // the reference takes its place.
        if (t != text && t.size() > ref.size()) ref = t;
    }
    FHint = THint{t, ref, operation, hx, hy, centred};
    update();
}

void TRastrumView::ClearInteractionHint()
{
    FHint = THint{};
    update();
}

QRect TRastrumView::InteractionHintRect() const
{
    if (FHint.Text.empty()) return QRect();
    const QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(QString::fromStdString(FHint.Text));
    const int rw = fm.horizontalAdvance(QString::fromStdString(FHint.Reference));
    // The wider of the two texts counts, so the box keeps its width while a shorter text in it
    // changes.
    const int w = std::max(tw + 16, rw + 16), h = fm.height() + 6;
    int x = FHint.X, y = FHint.Y;
    // The extra 6 cancels the offset added at the end: for X = 200 and w = 100, x becomes 144 and
    // the box runs from 150 to 250.
    if (FHint.Centred) x -= w / 2 + 6;
    // Clamped before the offset is added, so the box keeps at least 6 pixels from the left and top
    // edges.
    x = std::max(x, 0);
    y = std::max(y, 0);
    return QRect(QPoint(x + 6, y + 6), QPoint(x + w + 6, y + h + 6));
}

void TRastrumView::DrawHint(QPainter& p)
{
    if (FHint.Text.empty() || !FEnableHints) return;
    const QRect r = InteractionHintRect();
    const TRSHintStyle hs = TRSGuiSettings().HintStyle();
    QColor fill = RSToQColor(hs.FillColor);
    // From 255 upwards the fill colour is left as it is; lower values become its alpha.
    if (hs.Transparency < 255) fill.setAlpha(std::clamp(hs.Transparency, 0, 255));
    p.fillRect(r, fill);
    p.setPen(RSToQColor(hs.BorderColor));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    const QFontMetrics fm(font());
    p.drawText(QRect(r.left(), r.top() + 3, r.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
        QString::fromStdString(FHint.Text));
}

// ---------------------------------------------------------------- image change

void TRastrumView::ImageChange(int32_t source)
{
    // The flags are set before the handlers and tools are called, so these already find the new
    // state.
    FModified = true;
    if (source == 0) FUserZoomed = false;
    // The blurred background is only marked here and is built again when DrawBufferBackground next
    // needs it.
    FBlurredStale = true;
    FNavStale = true;
    if (OnImageChange) OnImageChange(this);
    if (OnImageChangeEx) OnImageChangeEx(this, source);
    for (auto& t : FTools)
        if (t->Enabled()) t->PictureChanged();
    NotifyListeners(2);
}

// ---------------------------------------------------------------- painting

void TRastrumView::Invalidate()
{
    FBufferDirty = true;
    // A full redraw overrules a scroll step that is still waiting to be painted.
    FScrollOnly = false;
    update();
}

void TRastrumView::InvalidateScrolled()
{
    // Only a clean buffer can be shifted. If a full compose is already due, FScrollOnly stays
    // false; after an earlier scroll step it stays true.
    if (!FBufferDirty) FScrollOnly = true;
    FBufferDirty = true;
    update();
}

bool TRastrumView::DrawsAfterLayer(int32_t) const
{
    // An object of a derived class answers true, so its drawing hook gets the buffer after the
    // layer. The plain view answers false, which is what opens the shifting and covering shortcuts
    // to it.
    return typeid(*this) != typeid(TRastrumView);
}

bool TRastrumView::DrawsAfterBackBuffer() const
{
    // True makes ComposeNow call DrawAfterBackBuffer and keeps the buffer from being shifted.
    return typeid(*this) != typeid(TRastrumView);
}

void TRastrumView::ResizeBackBuffer(int w, int h)
{
    FBackImage = QImage(w, h, QImage::Format_RGB32);
    FBackImage.fill(QColor(0, 0, 0));
    RSAttachQImage(FBack32, FBackImage);
    FSpareImage = QImage();
    // FBackBuffer lies on the rows of FFace24Image, so it lets go of them before that image is
    // dropped. Face24 makes both again on demand.
    FBackBuffer.FreeImage();
    FFace24Image = QImage();
    FFace = TFace::Image;
    // The old picture is gone, so there is nothing left to shift.
    FShift = TShiftBase{};
    FBufferDirty = true;
    FScrollOnly = false;
}

QImage& TRastrumView::Face32()
{
    // If the image is shared, bits() gives it rows of its own at a new address, and FBack32 must
    // then be attached again or it would write into the old ones.
    const uint8_t* rows = FBackImage.bits(); // a copy handed out is left to its holder here
    if (FBack32.IsEmpty() || FBack32.ScanLine(0) != rows) RSAttachQImage(FBack32, FBackImage);
    // FFace names the face with the current pixels. Only if that is the 24-bit one are its rows
    // converted back, so repeated calls cost little.
    if (FFace == TFace::Bitmap) {
        uint8_t* d = FBackImage.bits();
        const uint8_t* s = FFace24Image.constBits();
        const int64_t ds = FBackImage.bytesPerLine(), ss = FFace24Image.bytesPerLine();
        const int32_t w = FBackImage.width();
        SplitRows(FBackImage.height(), int64_t(w) * FBackImage.height(), true, [&](int32_t first, int32_t n) {
            for (int32_t y = first; y < first + n; ++y) RSRowBGRToRGB32(s + y * ss, d + y * ds, w);
        });
        FFace = TFace::Image;
    }
    return FBackImage;
}

TRSBitmap& TRastrumView::Back32()
{
    Face32();
    return FBack32;
}

TRSBitmap& TRastrumView::Face24()
{
    // After this call the 24-bit rows are the current ones. Anything written to the 32-bit rows
    // from then on is lost at the next Face32(), so a face must be asked for again before each
    // change of side.
    if (FFace == TFace::Image) {
        const int32_t w = FBackImage.width(), h = FBackImage.height();
        // The 24-bit rows are made at first use and after a change of size; a view that gets by
        // with the 32-bit rows does not pay for them.
        if (FFace24Image.size() != FBackImage.size() || FBackBuffer.Width() != w || FBackBuffer.Height() != h) {
            FFace24Image = QImage(w, h, QImage::Format_BGR888);
            RSAttachQImage(FBackBuffer, FFace24Image);
        }
        uint8_t* d = FFace24Image.bits();
        const uint8_t* s = FBackImage.constBits();
        const int64_t ds = FFace24Image.bytesPerLine(), ss = FBackImage.bytesPerLine();
        SplitRows(h, int64_t(w) * h, true, [&](int32_t first, int32_t n) {
            for (int32_t y = first; y < first + n; ++y) RSRowRGB32ToBGR(s + y * ss, d + y * ds, w);
        });
        FFace = TFace::Bitmap;
    }
    return FBackBuffer;
}

void TRastrumView::ComposeNow()
{
    // At least 1 x 1, because a QImage without width or height is null and has no rows.
    const int cw = std::max(1, ClientWidth()), ch = std::max(1, ClientHeight());
    if (FBackImage.width() != cw || FBackImage.height() != ch) ResizeBackBuffer(cw, ch);
    bool recompose = false;
    for (TRSViewPaintHook* h : FHooks)
        if (h->WantsRecompose()) recompose = true;
    // The shading of a selection is part of the buffer, so it has to follow the shape while that
    // is being dragged.
    if (FDrag.Started && FDrag.Shape != 0 &&
        (FSelectionOptions & (RSSelectionBit(rssoFilled) | RSSelectionBit(rssoMarkOuter))))
        recompose = true;
    if (recompose) {
        FBufferDirty = true;
        FScrollOnly = false;
    }
    if (FBufferDirty) {
        // The scroll shortcut may refuse, and then the full way is taken.
        const bool moved = FScrollOnly && ComposeScrolled();
        FScrollOnly = false;
        if (!moved) {
            // Cleared before composing, so that an exception on the way does not leave a shift
            // base for a half drawn buffer.
            FShift = TShiftBase{};
            Compose();
            if (DrawsAfterBackBuffer()) DrawAfterBackBuffer(HookFace());
            if (OnDrawBackBuffer) OnDrawBackBuffer(this);
            if (!FRubberBand.isNull()) {
                // the rubber band of a multi-layer selection, blended in
                QPainter p(&Face32());
                const QColor c(0x4F, 0x66, 0x85);
                const QRect r = FRubberBand.normalized();
                p.fillRect(r, QColor(c.red(), c.green(), c.blue(), 128));
                p.setPen(c);
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(0, 0, -1, -1));
            }
            // Asked at the end, for the picture just composed. The values noted are those that
            // ComposeScrolled compares before it trusts the old pixels.
            if (Shiftable()) {
                FShift.Valid = true;
                FShift.SnapX = G.SnapX(G.ScrollX);
                FShift.SnapY = G.SnapY(G.ScrollY);
                FShift.Width = FBackImage.width();
                FShift.Height = FBackImage.height();
                FShift.ZoomHorz = G.ZoomHorz;
                FShift.ZoomVert = G.ZoomVert;
                FShift.CanvasLeft = G.CanvasLeft;
                FShift.CanvasTop = G.CanvasTop;
                FShift.CanvasWidth = G.CanvasWidth;
                FShift.CanvasHeight = G.CanvasHeight;
                FShift.Layers = LayerCount();
            }
        }
        // Reached only if nothing threw; otherwise the buffer stays dirty and the next paint
        // composes again.
        FBufferDirty = false;
    }
    // The hooks draw at every paint, also when the buffer was clean and still holds what they drew
    // before.
    for (TRSViewPaintHook* h : FHooks) h->DrawBackBuffer(Back32(), Face32());
    // Whatever face was used last, the window copy takes the 32-bit rows, so they are brought up
    // to date here.
    Face32();
}

void TRastrumView::paintEvent(QPaintEvent* e)
{
    // Qt does not support exceptions leaving an event handler, so they end here and are reported.
    try {
        QPainter p(this);
        DrawBorder(p);
        const bool offscreen = FDisplayOptions & RSDisplayBit(rsdoPaintWhenOffScreen);
        if ((ClientWidth() <= 0 || ClientHeight() <= 0) && !offscreen) return;
        const QPoint o = ClientOrigin();
        const QRect client(0, 0, ClientWidth(), ClientHeight());
        try {
            if (FPaintLock == 0) {
                // The exposed rectangle comes in widget coordinates and is moved to those of the
                // client area, in which the buffer is kept.
                QRect upd = FFullRepaint ? client : e->rect().translated(-o).intersected(client);
                if (upd.isEmpty()) upd = client;
                ComposeNow();
                upd = upd.intersected(QRect(0, 0, FBackImage.width(), FBackImage.height()));
                bool copied = false;
                p.save();
                p.translate(o);
                // The call stands before the ||, so every hook gets its turn even after one has
                // copied. The view copies only if none did.
                for (TRSViewPaintHook* h : FHooks) copied = h->CopyToWindow(p, FBackImage, upd) || copied;
                p.restore();
                if (!copied) p.drawImage(upd.topLeft() + o, FBackImage, upd);
                p.save();
                p.translate(o);
                for (TRSViewPaintHook* h : FHooks) h->DrawWindow(p);
                p.setClipRect(client);
                DrawWindowGrid(p);
                DrawRulerGuides(p);
                DrawZoneCursor(p);
                if (OnDrawCanvas) OnDrawCanvas(this, p, client);
                p.restore();
            }
            FFullRepaint = false;
            p.save();
            p.translate(o);
            p.setClipRect(client);
            // Outline and navigator frame are drawn under a paint lock too; copy, grid and rulers
            // are not.
            DrawOutline(p);
            if (FNavigated) {
                p.setPen(QPen(Qt::red, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRect(NavigatorFrame());
            }
            p.restore();
            if (FPaintLock == 0) {
                p.save();
                p.translate(o);
                DrawRulers(p);
                p.restore();
            }
            if (OnPaint) OnPaint(this);
        } catch (...) {
            ReportError("paint");
        }
        p.translate(o);
        try {
            // A failure here is swallowed so that the hint is still drawn.
            DrawVersionLine(p);
        } catch (...) {
        }
        DrawHint(p);
    } catch (...) {
        ReportError("paint");
    }
}

bool TRastrumView::Layer0CoversBuffer() const
{
    if (FLayers.empty() || FLayers[0]->Kind() != rslkImage) return false;
    auto& l = static_cast<TRSImageLayer&>(*FLayers[0]);
    TRSBitmap* b = l.Bitmap();
    if (!b || b->IsEmpty()) return false;
    // These conditions let DrawBufferBackground skip the background, so each is needed for layer 0
    // to hide every buffer pixel. One that is missing would let old pixels show.
    return l.PosX() == 0 && l.PosY() == 0 && l.Rotate() == 0 && G.ImageOffsetX <= 0 && G.ImageOffsetY <= 0 &&
        G.DestWidth >= FBackImage.width() && G.DestHeight >= FBackImage.height() &&
        !(FEnableAlphaChannel && AlphaInUse(b)) && l.Transparency() == 255 && l.Opacity() == 1 &&
        b->Width() == G.CanvasWidth && b->Height() == G.CanvasHeight && l.Operation() == 0;
}

void TRastrumView::RebuildBlurred()
{
    // Cleared first, so a failed attempt is not repeated at every paint but waits until the image
    // is marked stale again.
    FBlurredStale = false;
    FBlurred = QImage();
    try {
        const int cw = std::max(1, ClientWidth()), ch = std::max(1, ClientHeight());
        QImage img(cw, ch, QImage::Format_RGB32);
        // This fill shows beside a picture of another shape: 400 x 400 in a client area of 800 x
        // 600 becomes 600 x 600 with 100 pixels free on either side.
        img.fill(RSToQColor(FBack.Background));
        if (!FLayers.empty() && FLayers[0]->Kind() == rslkImage) {
            TRSBitmap* b = static_cast<TRSImageLayer&>(*FLayers[0]).Bitmap();
            if (b && !b->IsEmpty()) {
                QImage pic = RSBitmapToQImage(*b);
                if (!pic.isNull()) {
                    pic = pic.scaled(cw, ch, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    QPainter p(&img);
                    p.drawImage((cw - pic.width()) / 2, (ch - pic.height()) / 2, pic);
                }
            }
        }
        FBlurred = RSBlurImage(img, 8);
    } catch (...) {
        FBlurred = QImage();
    }
}

void TRastrumView::DrawBufferBackground(const QRect& region, TColor colour, bool wholeBuffer)
{
    // Only the pass over the whole buffer may be skipped; the pass under the picture alone is
    // asked for when layer 0 lets it show.
    if (wholeBuffer && Layer0CoversBuffer()) return;
    QImage& image = Face32();
    const QRect r = region.intersected(image.rect());
    if (r.isEmpty()) return;
    bool handled = false;
    if (OnDrawBackground) {
        // The handler's painter is clipped to the region. If it leaves handled false, the normal
        // background is drawn over its work.
        QPainter p(&image);
        p.setClipRect(r);
        OnDrawBackground(this, p, r, handled);
    }
    if (handled) return;
    if (FBack.Style == rsbsBlurredImage && FBlurredStale && colour == clNone) RebuildBlurred();
    // A copy, so that the colour given for this call does not change the view's own settings.
    TRSBackgroundParams bp = FBack;
    bp.Blurred = &FBlurred;
    if (colour != clNone) {
        bp.Background = colour;
        bp.Style = rsbsSolid;
        bp.Wallpaper = QImage();
    }
    const QRect imageRect(G.ImageOffsetX, G.ImageOffsetY, G.DestWidth, G.DestHeight);
    RSDrawBackgroundStyle(Face32(), r, bp, imageRect);
}

void TRastrumView::PlaceForComposing()
{
    // Compose and ComposeScrolled both start here, so the positions they compare come from the
    // same calculation.
    RecalcCanvas();
    RecalcArea();
    G.PlaceImage();
    G.ComputeSourceRect();
}

TResampleFilter TRastrumView::LayerFilter(int32_t, TRSLayer& l) const
{
    TResampleFilter filter = EffectiveZoomFilter();
    if (l.Kind() == rslkImage) {
        auto& il = static_cast<TRSImageLayer&>(l);
        TRSBitmap* b = il.Bitmap();
        // One picture pixel to one window pixel leaves a filter nothing to do.
        if (G.ZoomHorz == 100 && G.ZoomVert == 100 && il.Width() == b->Width() && il.Height() == b->Height())
            filter = rfNone;
        // Tested last, so a layer's own filter wins even while fast drawing has switched the zoom
        // filter off.
        if (il.ImageUseResampleFilter()) filter = il.ImageResampleFilter();
    }
    return filter;
}

void TRastrumView::Compose()
{
    PlaceForComposing();
    FLayerDrawing = true;
    const TClearOnExit done{FLayerDrawing};
    // The 32-bit rows must be current and in place before the batch takes its reference to them.
    Face32();
    const QRect whole(0, 0, FBackImage.width(), FBackImage.height());
    // A single layer on an empty canvas counts as no picture, and only the background is drawn.
    const bool noImage = FLayers.size() == 1 && (G.CanvasWidth <= 0 || G.CanvasHeight <= 0);
    bool drawn = false;
    const int32_t n = LayerCount();
    const int32_t cover = noImage ? 0 : CoveringLayer();
    // plain layers one after another are drawn together
    TRSPlainBatch batch(FBackImage);
    for (int32_t i = 0; i < n && !noImage; ++i) {
        TRSLayer& l = *FLayers[size_t(i)];
        // a text layer edited in place shows through its editor only
        if (!DrawnLayer(l) || i == TextEditingLayer()) continue;
        if (i < cover) {
            // hidden under the covering layer: only where it lies is updated
            TLayerMaps m;
            // The empty clip makes LayerMaps return right after it has set the drawn rectangle,
            // which boxes and grips need. The cast holds because CoveringLayer gives 0 if a drawn
            // layer below is not an image.
            LayerMaps(i, static_cast<TRSImageLayer&>(l), QRect(), m);
            // The covering layer fills the whole buffer, so the background is not needed either.
            drawn = true;
            continue;
        }
        TRSLayer* mask = nullptr;
        // A mask is the next entry after its layer. A rotated layer is drawn without it.
        if (i + 1 < n && FLayers[size_t(i + 1)]->IsMask() && l.Rotate() == 0) mask = FLayers[size_t(i + 1)].get();
        // The background waits for the first layer that is really drawn.
        if (!drawn) DrawBufferBackground(whole, FBackgroundOuter, true);
        const TResampleFilter filter = LayerFilter(i, l);
        if (l.Kind() == rslkImage) {
            TRSBitmap* b = static_cast<TRSImageLayer&>(l).Bitmap();
            // Where layer 0 lets something through, the area under the picture gets the view's own
            // background style instead of the outer colour.
            if (i == 0 && FBackgroundOuter != clNone && (AlphaInUse(b) || l.Transparency() < 255 || l.Opacity() < 1)) {
                batch.Run();
                DrawBufferBackground(QRect(G.ImageOffsetX, G.ImageOffsetY, G.DestWidth, G.DestHeight), clNone, false);
            }
        }
        if (OnBeforeDrawLayer) {
            // Waiting layers must be in the buffer before the handler sees it.
            batch.Run();
            OnBeforeDrawLayer(this, Face24(), i);
        }
        PaintLayer(i, l, mask, filter, batch);
        const bool outside = i == FCurrent && l.DrawOuter() && i > 0;
        // The same holds for whatever works on the buffer after the layer. Without such a step the
        // layer stays in the batch to be drawn with the next ones.
        if (DrawsAfterLayer(i) || outside || OnDrawLayer) batch.Run();
        if (DrawsAfterLayer(i)) DrawAfterLayer(HookFace(), i);
        if (outside) MarkOutside(l.DrawnRect());
        if (OnDrawLayer) OnDrawLayer(this, Face24(), i);
        drawn = true;
    }
    batch.Run();
    if (!drawn) DrawBufferBackground(whole, FBackgroundOuter, true);
    // From here on the order is the stacking order: boxes, then selection shading, then the grid
    // on top. All three need the layers finished, hence the run above.
    DrawLayerBoxes();
    DrawSelectionFill();
    DrawPixelGrid();
}

int32_t TRastrumView::CoveringLayer()
{
    // Handlers can see or change the buffer between layers, so nothing may be left out for them. 0
    // stands for no covering layer.
    if (OnBeforeDrawLayer || OnDrawLayer || OnDrawBackground) return 0;
    const int32_t n = LayerCount(), BW = FBackImage.width(), BH = FBackImage.height();
    int32_t cover = 0;
    // The search goes from the top and takes the highest layer that covers. Layer 0 is left out
    // since no layer lies under it.
    for (int32_t j = n - 1; j > 0 && cover == 0; --j) {
        TRSLayer& l = *FLayers[size_t(j)];
        if (!DrawnLayer(l) || l.Kind() != rslkImage) continue;
        auto& il = static_cast<TRSImageLayer&>(l);
        TRSBitmap* b = il.Bitmap();
        const bool opaque = il.Transparency() >= 255 && il.Opacity() >= 1 && !(FEnableAlphaChannel && AlphaInUse(b));
        // PaintImageLayerDirect draws an operation number beyond the known ones as normal, so it
        // counts as normal here too.
        const bool normal = il.Operation() == 0 || il.Operation() >= RSRenderOperationCount;
        if (!opaque || !normal || !DirectImageLayer(il) || !Plain32(*b) || LayerFilter(j, l) != rfNone) continue;
        // A mask could let the layers below show through.
        if (j + 1 < n && FLayers[size_t(j + 1)]->IsMask()) continue;
        TLayerMaps m;
        LayerMaps(j, il, QRect(0, 0, BW, BH), m);
        // The maps are clipped to the buffer, so they cover it only if they start at (0, 0) and
        // have its full width and height.
        if (m.X == 0 && m.Y == 0 && int32_t(m.Cols.size()) == BW && int32_t(m.Rows.size()) == BH) cover = j;
    }
    for (int32_t i = 0; i < cover; ++i) {
        TRSLayer& l = *FLayers[size_t(i)];
        if (!DrawnLayer(l)) continue;
        // A layer below can be left out only if updating its drawn rectangle is all it needs. One
        // that does more makes the whole shortcut fall away.
        if (l.Kind() != rslkImage || !DirectImageLayer(static_cast<TRSImageLayer&>(l)) || DrawsAfterLayer(i) ||
            (i == FCurrent && l.DrawOuter() && i > 0))
            return 0;
    }
    return cover;
}

// The current layer marks its surroundings: every second pixel grey 97.
void TRastrumView::MarkOutside(const TRSRect& r)
{
    QImage& image = Face32();
    for (int32_t y = 0; y < image.height(); ++y) {
        uint8_t* d = image.scanLine(y);
        // Starting at y & 1 makes a chequerboard: columns 0, 2, 4 in even rows and 1, 3, 5 in odd
        // ones.
        for (int32_t x = (y & 1); x < image.width(); x += 2)
            if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = 97;
    }
}

// The picture stands still in the window only where it is the same whatever
// the scroll position: layer 0 covers the buffer, every layer goes straight
// into the 32-bit rows without a filter, and nothing else draws into the
// buffer (events, hooks, boxes, grid, selection shading, surroundings).
bool TRastrumView::Shiftable()
{
    if (FLayers.empty() || !Layer0CoversBuffer()) return false;
    if (G.ImageOffsetX != 0 || G.ImageOffsetY != 0 || G.DestWidth < FBackImage.width() ||
        G.DestHeight < FBackImage.height())
        return false;
    if (OnBeforeDrawLayer || OnDrawLayer || OnDrawBackBuffer || OnDrawBackground || !FRubberBand.isNull()) return false;
    if (FShowAllBoxes || DrawsAfterBackBuffer() || EffectiveGridKind() == rsdgPixelGrid) return false;
    if (FSelectionOptions & (RSSelectionBit(rssoFilled) | RSSelectionBit(rssoMarkOuter))) return false;
    const int32_t n = LayerCount();
    for (int32_t i = 0; i < n; ++i) {
        TRSLayer& l = *FLayers[size_t(i)];
        // A box has a dotted pattern and grips that would be cut at the strips, so any selected
        // layer with a visible box rules out shifting, whether or not the box is shown now.
        if (l.VisibleBox() && IsLayerSelected(i)) return false;
        if (!DrawnLayer(l)) continue;
        if (l.Kind() != rslkImage) return false;
        auto& il = static_cast<TRSImageLayer&>(l);
        // With this, the layers can go through PaintImageLayerDirect into the batch, which
        // ComposeScrolled takes for granted.
        if (!DirectImageLayer(il) || !Plain32(*il.Bitmap()) || il.Operation() != 0) return false;
        if (i + 1 < n && FLayers[size_t(i + 1)]->IsMask()) return false;
        if (LayerFilter(i, l) != rfNone || DrawsAfterLayer(i)) return false;
        if (i == FCurrent && l.DrawOuter() && i > 0) return false;
    }
    return true;
}

bool TRastrumView::ComposeScrolled()
{
    if (!FShift.Valid) return false;
    // The comparison below needs the new placement, not the one of the last paint.
    PlaceForComposing();
    const int32_t w = FBackImage.width(), h = FBackImage.height();
    // If anything but the scroll position has changed, the old pixels are of no use.
    if (FShift.Width != w || FShift.Height != h || FShift.ZoomHorz != G.ZoomHorz || FShift.ZoomVert != G.ZoomVert ||
        FShift.CanvasLeft != G.CanvasLeft || FShift.CanvasTop != G.CanvasTop || FShift.CanvasWidth != G.CanvasWidth ||
        FShift.CanvasHeight != G.CanvasHeight || FShift.Layers != LayerCount())
        return false;
    // Asked again because events, options or filters may have changed since the base was noted.
    if (!Shiftable()) return false;
    const int32_t sx = G.SnapX(G.ScrollX), sy = G.SnapY(G.ScrollY);
    const int64_t dx = int64_t(sx) - FShift.SnapX, dy = int64_t(sy) - FShift.SnapY;
    // A step of a whole window or more leaves nothing to keep.
    if (std::abs(dx) >= w || std::abs(dy) >= h) return false;
    FLayerDrawing = true;
    const TClearOnExit done{FLayerDrawing};
    Face32();
    // A scroll too small to move the snapped position changes no pixel, and only the base is noted
    // again.
    if (dx != 0 || dy != 0) {
        // What stays moves into the spare rows, which then become the buffer.
        if (FSpareImage.size() != FBackImage.size()) FSpareImage = QImage(w, h, QImage::Format_RGB32);
        const uint8_t* s = FBackImage.constBits();
        uint8_t* d = FSpareImage.bits();
        const int64_t stride = FBackImage.bytesPerLine();
        const int32_t keep = int32_t(w - std::abs(dx));
        // Scrolling right by 30 in a buffer 800 wide keeps 770 columns: from = 30 and to = 0, so
        // columns 30 to 799 move to 0 to 769. Scrolling left swaps the two.
        const int64_t from = std::max<int64_t>(dx, 0), to = std::max<int64_t>(-dx, 0);
        SplitRows(h, int64_t(keep) * h, true, [&](int32_t first, int32_t n) {
            for (int32_t y = first; y < first + n; ++y) {
                const int64_t src = y + dy;
                // Rows without a source are left for the strips.
                if (src < 0 || src >= h) continue;
                std::memcpy(d + y * stride + 4 * to, s + src * stride + 4 * from, size_t(keep) * 4);
            }
        });
        // Old and new rows are separate images, so the copying could be split without one band
        // overwriting what another still reads. FBack32 must follow the swap.
        std::swap(FBackImage, FSpareImage);
        RSAttachQImage(FBack32, FBackImage);
        // The uncovered strips: the columns at one side, then the rows at the
        // top or bottom beside them.
        std::vector<QRect> strips;
        if (dx > 0) strips.emplace_back(w - int32_t(dx), 0, int32_t(dx), h);
        if (dx < 0) strips.emplace_back(0, 0, int32_t(-dx), h);
        // The horizontal strip leaves out the columns of the vertical one, so the corner is not
        // composed twice.
        const int32_t rl = dx < 0 ? int32_t(-dx) : 0, rw = keep;
        if (dy > 0) strips.emplace_back(rl, h - int32_t(dy), rw, int32_t(dy));
        if (dy < 0) strips.emplace_back(rl, 0, rw, int32_t(-dy));
        for (const QRect& strip : strips) {
            // Made after the swap, so its jobs point into the new rows. Layer 0 is opaque and
            // covers the strip, so old pixels of the spare image do not show.
            TRSPlainBatch batch(FBackImage);
            for (int32_t i = 0; i < LayerCount(); ++i) {
                TRSLayer& l = *FLayers[size_t(i)];
                if (DrawnLayer(l))
                    PaintImageLayerDirect(i, static_cast<TRSImageLayer&>(l), rfNone, strip, false, batch);
            }
            batch.Run();
        }
    }
    // The next step is measured from here. The other values of the base were just found equal and
    // can stay.
    FShift.SnapX = sx;
    FShift.SnapY = sy;
    return true;
}

// A masked layer is drawn on the rs24RGB face, where the mask compares it
// with what was there before. What the batch holds is drawn before anything
// else works on the buffer.
void TRastrumView::PaintLayer(
    int32_t index, TRSLayer& layer, TRSLayer* mask, TResampleFilter filter, TRSPlainBatch& batch)
{
    const QRect whole(0, 0, FBackImage.width(), FBackImage.height());
    TRSBitmap before;
    if (mask) {
        batch.Run();
        // A copy of the buffer as it was, which ApplyMask needs to find and take back what the
        // mask hides.
        before.Assign(Face24());
    }
    bool done = false;
    if (layer.Kind() == rslkImage)
        done = PaintImageLayerDirect(index, static_cast<TRSImageLayer&>(layer), filter, whole, mask != nullptr, batch);
    if (!done) {
        // The layer draws at once, so the layers waiting below it must come first.
        batch.Run();
        layer.PaintTo(Face24(), G.ZoomHorz, G.ZoomVert, 0, 0);
    }
    if (mask && !before.IsEmpty()) ApplyMask(*mask, whole, before);
}

// The window pixels of an image layer inside clip, from (X, Y), and the
// picture column and row each shows, through the view's own pixel maps so
// that every window pixel shows the picture pixel ScreenToBitmapX/Y name for
// it. Sets the layer's drawn rectangle.
void TRastrumView::LayerMaps(int32_t index, TRSImageLayer& l, const QRect& clip, TLayerMaps& m)
{
    m.Cols.clear();
    m.Rows.clear();
    TRSBitmap* b = l.Bitmap();
    const int32_t BW = FBackImage.width(), BH = FBackImage.height();
    const double px = std::nearbyint(l.PosX()), py = std::nearbyint(l.PosY());
    // At least 1, because both are divisors below.
    const double W = std::max(1.0, std::nearbyint(l.Width())), H = std::max(1.0, std::nearbyint(l.Height()));
    const int32_t bw = b->Width(), bh = b->Height();
    const int32_t X0 = BitmapToScreenX(int32_t(px)), Y0 = BitmapToScreenY(int32_t(py));
    const int32_t X1 = BitmapToScreenX(int32_t(px + W)), Y1 = BitmapToScreenY(int32_t(py + H));
    // The full rectangle before any clipping, so it stays right when only a strip is drawn.
    l.SetDrawnRect(TRSRect{X0, Y0, X1, Y1});
    // Window range: the layer, the buffer, and for layer 0 (or cropped
    // layers) the shown part of the canvas.
    int32_t L = std::max(X0, 0), T = std::max(Y0, 0);
    int32_t R = std::min(X1, BW), Bt = std::min(Y1, BH);
    if (index == 0 || l.Cropped()) {
        L = std::max(L, G.ImageOffsetX);
        T = std::max(T, G.ImageOffsetY);
        R = std::min(R, G.ImageOffsetX + G.DestWidth);
        Bt = std::min(Bt, G.ImageOffsetY + G.DestHeight);
    }
    L = std::max(L, clip.left());
    T = std::max(T, clip.top());
    // left() + width() is the first column outside; QRect::right() would be one less.
    R = std::min(R, clip.left() + clip.width());
    Bt = std::min(Bt, clip.top() + clip.height());
    if (R <= L || Bt <= T) return;
    m.X = L;
    m.Y = T;
    for (int32_t x = L; x < R; ++x) {
        // For a picture 40 columns wide shown as a layer 20 wide at position 10, a window pixel on
        // canvas column 13 shows picture column floor(3 * 40 / 20) = 6.
        const int64_t c = int64_t(std::floor((ScreenToBitmapX(x) - px) * bw / W));
        if (c < 0) {
            // Pixels before the picture are skipped and the start moves along, so that the first
            // map entry still belongs to m.X.
            m.X = x + 1;
            continue;
        }
        // Columns do not decrease from left to right, so nothing further on can be inside again.
        if (c >= bw) break;
        m.Cols.push_back(int32_t(c));
    }
    for (int32_t y = T; y < Bt; ++y) {
        const int64_t r = int64_t(std::floor((ScreenToBitmapY(y) - py) * bh / H));
        if (r < 0) {
            m.Y = y + 1;
            continue;
        }
        if (r >= bh) break;
        m.Rows.push_back(int32_t(r));
    }
}

// An image layer without effects goes straight through the renderer; only
// the part inside clip is drawn. A plain picture without a filter goes into
// the batch for the 32-bit rows, anything else (and everything with
// onFace24) through the general renderer on the rs24RGB face.
bool TRastrumView::PaintImageLayerDirect(
    int32_t index, TRSImageLayer& l, TResampleFilter filter, const QRect& clip, bool onFace24, TRSPlainBatch& batch)
{
    TRSBitmap* b = l.Bitmap();
    // True means that the layer is dealt with, even if there was nothing to draw; false sends the
    // caller to PaintTo.
    if (!b || b->IsEmpty()) return true;
    if (!DirectImageLayer(l)) return false;
    TLayerMaps m;
    LayerMaps(index, l, clip, m);
    std::vector<int32_t>&cols = m.Cols, &rows = m.Rows;
    // Nothing lies inside the clip, but LayerMaps has set the drawn rectangle all the same.
    if (cols.empty() || rows.empty()) return true;
    const int32_t cx0 = m.X, cy0 = m.Y;
    const int32_t BW = FBackImage.width(), BH = FBackImage.height();
    const TRSRenderOperation op =
        l.Operation() < RSRenderOperationCount ? TRSRenderOperation(l.Operation()) : rsopNormal;
    if (!onFace24 && filter == rfNone && op == rsopNormal && Plain32(*b)) {
        // Add notes the address of the 32-bit rows, so they have to be current now.
        Face32();
        batch.Add(*b, cx0, cy0, std::move(cols), std::move(rows), l.Transparency(), l.Opacity(), FEnableAlphaChannel);
        return true;
    }
    // The general renderer draws at once, and the layers waiting in the batch lie below this one.
    batch.Run();
    TRSBitmap& face = Face24();
    // The maps give the picture part to read: columns 5 to 9 start at 5 and are 9 - 5 + 1 = 5
    // wide.
    const int32_t sx = cols.front(), sy = rows.front();
    if (filter == rfNone) {
        RSRenderToBitmap(*b, face, cx0, cy0, int32_t(cols.size()), int32_t(rows.size()), sx, sy, cols.back() - sx + 1,
            rows.back() - sy + 1, l.Transparency(), l.Opacity(), FEnableAlphaChannel, op, rfNone, false, nullptr, &cols,
            &rows, false);
    } else {
        // The filter resamples the picture part under the drawn window part.
        const TRSRect whole{0, 0, BW, BH};
        // A filter works out its own source positions, so the maps are not handed over as they are
        // in the unfiltered call.
        RSRenderToBitmap(*b, face, cx0, cy0, int32_t(cols.size()), int32_t(rows.size()), sx, sy, cols.back() - sx + 1,
            rows.back() - sy + 1, l.Transparency(), l.Opacity(), FEnableAlphaChannel, op, filter, false, &whole,
            nullptr, nullptr, false);
    }
    return true;
}

// The layer drawn since `before` shows through its mask: mask grey 255 keeps
// the new pixel, 0 the old one; outside the mask the layer is hidden.
void TRastrumView::ApplyMask(TRSLayer& mask, const QRect& region, const TRSBitmap& before)
{
    TRSBitmap* mb = mask.GetBitmap();
    const bool invert = mask.Kind() == rslkImage && mask.MaskInverted();
    const double mpx = mask.PosX(), mpy = mask.PosY();
    const double mW = std::max(1.0, mask.Width()), mH = std::max(1.0, mask.Height());
    const int32_t mbw = mb ? mb->Width() : 0, mbh = mb ? mb->Height() : 0;
    // -1 marks a column or row that the mask does not reach, also when there is no mask picture at
    // all.
    std::vector<int32_t> mcols(size_t(region.width())), mrows(size_t(region.height()));
    for (int x = 0; x < region.width(); ++x) {
        const double c = ScreenToBitmapX(region.left() + x);
        const int64_t v = mbw > 0 ? int64_t(std::floor((c - mpx) * mbw / mW)) : -1;
        mcols[size_t(x)] = v >= 0 && v < mbw ? int32_t(v) : -1;
    }
    for (int y = 0; y < region.height(); ++y) {
        const double r = ScreenToBitmapY(region.top() + y);
        const int64_t v = mbh > 0 ? int64_t(std::floor((r - mpy) * mbh / mH)) : -1;
        mrows[size_t(y)] = v >= 0 && v < mbh ? int32_t(v) : -1;
    }
    for (int y = 0; y < region.height(); ++y) {
        // This writes to the 24-bit rows directly, so they must be the current face. PaintLayer
        // sees to that by drawing a masked layer there.
        uint8_t* d = FBackBuffer.ScanLine(region.top() + y) + 3 * region.left();
        const uint8_t* s = const_cast<TRSBitmap&>(before).ScanLine(region.top() + y) + 3 * region.left();
        const int32_t my = mrows[size_t(y)];
        for (int x = 0; x < region.width(); ++x, d += 3, s += 3) {
            // A pixel the layer did not change would come out the same whatever the mask says, so
            // the sampling is saved.
            if (d[0] == s[0] && d[1] == s[1] && d[2] == s[2]) continue;
            const int32_t mx = mcols[size_t(x)];
            int m = mx >= 0 && my >= 0 ? MaskSample(*mb, mx, my) : 0;
            // Only samples inside the mask are inverted; outside it the weight stays 0 and the
            // layer hidden.
            if (invert && mx >= 0 && my >= 0) m = 255 - m;
            // The 127 makes the division round to nearest. Old 100, new 200 and mask 128 give
            // (12700 + 25600 + 127) / 255 = 150.
            for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * (255 - m) + d[k] * m + 127) / 255);
        }
    }
}
