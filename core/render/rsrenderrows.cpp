// The row renderers: source rows fetched per pixel format at the mapped
// columns, adjusted, blended and laid over the destination; and the split of
// a job's rows over executors.
#include "core/render/rsrender_internal.h"
#include "core/render/rsresample_simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace RSRendering;

namespace {

// Returns the slope in 1/65536 units: 0 gives 65536, 10 gives 131072 (double), -25 gives 32768
// (half) and -100 gives 0. The value is widened before the sign change so that the smallest
// int32_t does not overflow.
int64_t ContrastFactor(int32_t contrast)
{
    if (contrast < 0) return int64_t((1.0 - std::sqrt(double(-int64_t(contrast))) / 10.0) * 65536.0);
    return int64_t((double(contrast) / 10.0 + 1.0) * 65536.0);
}

// Scales around 128, which stays fixed when off is 0. The offset is added first and so is scaled
// as well. With double contrast, c = 100 gives -28 x 2 + 128 = 72.
inline uint8_t Contrast8(int64_t A, int c, int off)
{
    return Clamp255(A * (int64_t(c) + off - 128) / 65536 + 128);
}

// Fetches the colours of count pixels of source row y at the mapped columns.
void FetchRow(
    const RenderSource& rs, int32_t y, const int32_t* cols, int32_t count, TRGB* out, std::vector<uint8_t>& scratch)
{
    const uint8_t* row = rs.px.Row(y);
    const bool win = rs.window;
    switch (rs.px.Format) {
    case rs24RGB:
        for (int32_t x = 0; x < count; ++x) std::memcpy(&out[x], row + 3 * int64_t(cols[x]), 3);
        break;
    case rs32RGB:
        for (int32_t x = 0; x < count; ++x) std::memcpy(&out[x], row + 4 * int64_t(cols[x]), 3);
        break;
    case rs1g:
        for (int32_t x = 0; x < count; ++x) {
            const int32_t c = cols[x];
            // The leftmost pixel is the highest bit: column 10 is read from byte 1 with a shift of
            // 5.
            const uint8_t v = ((row[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0;
            out[x] = TRGB{v, v, v};
        }
        break;
    case rs8g:
        for (int32_t x = 0; x < count; ++x) {
            uint8_t v = row[cols[x]];
            if (win) v = RSWindowValue(v, rs.vmin, rs.vmax);
            out[x] = TRGB{v, v, v};
        }
        break;
    case rs8p:
        // Any byte is a valid index because FillSource supplies a palette of 256 entries.
        for (int32_t x = 0; x < count; ++x) out[x] = rs.palette[row[cols[x]]];
        break;
    case rs16g:
        for (int32_t x = 0; x < count; ++x) {
            uint16_t w;
            // Copying the bytes avoids assuming that the row is aligned for 16-bit reads; the
            // float case does the same.
            std::memcpy(&w, row + 2 * int64_t(cols[x]), 2);
            const uint8_t v = win ? RSWindowValue(w, rs.vmin, rs.vmax) : uint8_t(w >> 8);
            out[x] = TRGB{v, v, v};
        }
        break;
    case rs32f:
        for (int32_t x = 0; x < count; ++x) {
            float f;
            std::memcpy(&f, row + 4 * int64_t(cols[x]), 4);
            const uint8_t v = win ? RSWindowValue(f, rs.vmin, rs.vmax) : RSFloatToByte(f);
            out[x] = TRGB{v, v, v};
        }
        break;
    case rsCMYK:
        // The converter takes a contiguous run of pixels, so the mapped columns are gathered
        // first. The caller keeps scratch between rows, so later rows reuse its storage.
        scratch.resize(size_t(count) * 4);
        for (int32_t x = 0; x < count; ++x) std::memcpy(&scratch[size_t(x) * 4], row + 4 * int64_t(cols[x]), 4);
        RSCMYKRowToRGB(scratch.data(), out, count);
        break;
    case rsCIELab:
        for (int32_t x = 0; x < count; ++x) out[x] = RSLabToRGB(row + 3 * int64_t(cols[x]));
        break;
    case rsRGB48:
        for (int32_t x = 0; x < count; ++x) {
            uint16_t c[3];
            std::memcpy(c, row + 6 * int64_t(cols[x]), 6);
            if (rs.adjust) {
                // contrast and offsets on 16-bit values around 32768, then the high byte
                for (int k = 0; k < 3; ++k) {
                    // Multiplying by 257 brings an 8-bit offset to 16-bit scale, since 255 x 257 =
                    // 65535. Working before the cut to the high byte keeps the fine steps that a
                    // strong contrast would spread apart.
                    const int64_t v =
                        rs.contrastA * (int64_t(c[k]) + int64_t(rs.offset[k]) * 257 - 32768) / 65536 + 32768;
                    c[k] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
                }
            }
            if (win)
                out[x] = TRGB{RSWindowValue(c[2], rs.vmin, rs.vmax), RSWindowValue(c[1], rs.vmin, rs.vmax),
                    RSWindowValue(c[0], rs.vmin, rs.vmax)};
            else
                out[x] = TRGB{uint8_t(c[2] >> 8), uint8_t(c[1] >> 8), uint8_t(c[0] >> 8)};
        }
        break;
    default:
        std::fill(out, out + count, TRGB{});
        break;
    }
}

// Contrast, offsets and window of the 24-bit renderers.
void AdjustRow(const RenderSource& rs, TRGB* p, int32_t count)
{
    // rsRGB48 was adjusted in FetchRow at full depth; without this test it would be adjusted
    // twice.
    if (rs.adjust && rs.px.Format != rsRGB48) {
        const int64_t A = rs.contrastA;
        for (int32_t x = 0; x < count; ++x) {
            p[x].r = Contrast8(A, p[x].r, rs.offset[0]);
            p[x].g = Contrast8(A, p[x].g, rs.offset[1]);
            p[x].b = Contrast8(A, p[x].b, rs.offset[2]);
        }
    }
    // Runs after the contrast, so the window applies to adjusted values. The other formats that
    // use a window had it applied in FetchRow.
    if (rs.window && (rs.px.Format == rs24RGB || rs.px.Format == rs32RGB)) {
        for (int32_t x = 0; x < count; ++x) {
            p[x].r = RSWindowValue(p[x].r, rs.vmin, rs.vmax);
            p[x].g = RSWindowValue(p[x].g, rs.vmin, rs.vmax);
            p[x].b = RSWindowValue(p[x].b, rs.vmin, rs.vmax);
        }
    }
}

// Renders rows firstRow to firstRow + rowCount - 1, counted from the top of the job. The work
// buffers are local and the job is only read, so several calls can run at once on separate row
// ranges.
void RenderRowRange(const RenderJob& j, int32_t firstRow, int32_t rowCount)
{
    const RenderSource& rs = j.src;
    const int32_t n = j.dw;
    std::vector<TRGB> sbuf(static_cast<size_t>(n) + 2), raw, dbuf(static_cast<size_t>(n));
    std::vector<uint8_t> scratch, wts(static_cast<size_t>(n) + 16);
    bool anyMask = false;
#if RS_HAVE_MASK
    anyMask = rs.mask && !rs.mask->IsEmpty();
    std::vector<int32_t> maskCols;
    if (anyMask) {
        maskCols.resize(size_t(n));
        // The column map is the same for all rows, so the mask columns are worked out once. With
        // maskKx = 0.5, source column 7 falls on maskX + 3.
        for (int32_t x = 0; x < n; ++x) maskCols[size_t(x)] = rs.maskX + int32_t(j.cols[x] * rs.maskKx);
    }
#endif
    // 24-bit pixels with nothing to apply but the opacity and the alpha
    const bool plain24 = !rs.adjust && !rs.window && j.op == rsopNormal && !anyMask && rs.px.Format == rs24RGB;
    bool identity = true; // consecutive source columns: the source row is used in place
    for (int32_t x = 1; x < n && identity; ++x) identity = j.cols[x] == j.cols[0] + x;
    // A finished row may be copied for the next one only if its pixels do not depend on what the
    // destination held before, and if the earlier row can still be addressed through its pointer.
    const bool reuseOk = j.rowReuse && j.opaque && j.op == rsopNormal && !anyMask && j.dst.Direct() &&
        !(rs.window && (rs.px.Format == rs24RGB || rs.px.Format == rs32RGB));
    const bool needD = j.op != rsopNormal;
    // Without alpha the weights are the same for all rows, so they are filled here once and the
    // weights lambda leaves them alone.
    if (!j.opaque && !j.useAlpha) std::fill(wts.begin(), wts.end(), uint8_t(std::clamp(j.rowWeight, 0, 255)));
    const int64_t srcBytes = 3 * int64_t(rs.px.Width);

    // Copies four bytes at a time for speed, left to right, so the next pixel repairs the extra
    // byte. The loop leaves the last output pixel to the 3-byte copy and stops at a read that
    // would pass the source row's end: at width 10, column 9 would need bytes 27 to 30 of 30.
    auto gather24 = [&](const uint8_t* srow, uint8_t* out) {
        int32_t x = 0;
        for (; x + 1 < n; ++x) {
            const int64_t o = 3 * int64_t(j.cols[x]);
            if (o + 4 > srcBytes) break;
            uint32_t v;
            std::memcpy(&v, srow + o, 4);
            std::memcpy(out + 3 * int64_t(x), &v, 4); // the 4th byte is overwritten by the next pixel
        }
        for (; x < n; ++x) std::memcpy(out + 3 * int64_t(x), srow + 3 * int64_t(j.cols[x]), 3);
    };
    // Must run before RSBlendRow24 for each row. Opacity caps the alpha instead of multiplying it:
    // opacity 128 with alpha 200 gives 128, and a factor of 0.5 then makes it 64.
    auto weights = [&](int32_t srcY) {
        if (!j.useAlpha) return;
        const uint8_t* arow = rs.alpha.Row(srcY);
        const int32_t op = j.opacity;
        uint8_t* w = wts.data();
        if (j.factor >= 1.0) {
            if (identity) {
                const uint8_t* a = arow + j.cols[0];
                for (int32_t x = 0; x < n; ++x) w[x] = uint8_t(std::min<int32_t>(op, a[x]));
            } else {
                for (int32_t x = 0; x < n; ++x) w[x] = uint8_t(std::min<int32_t>(op, arow[j.cols[x]]));
            }
        } else {
            for (int32_t x = 0; x < n; ++x) w[x] = uint8_t(j.factor * std::min<int32_t>(op, arow[j.cols[x]]));
        }
    };

    // Each range starts with no previous row, so it renders its own first row and never relies on
    // a row from another range.
    int32_t prevSrc = -1;
    const uint8_t* prevRow = nullptr;
    for (int32_t r = firstRow; r < firstRow + rowCount; ++r) {
        const int32_t y = j.dy + r;
        const int32_t srcY = j.rows[r];
        uint8_t* drow = j.dst.Row(y) + 3 * int64_t(j.dx);
        // When the image is enlarged, neighbouring rows often map to one source row. The copy is
        // taken from the finished destination row, so the colour map is already in it and must not
        // be applied again.
        if (reuseOk && srcY == prevSrc && prevRow) {
            std::memcpy(drow, prevRow, size_t(n) * 3);
            continue;
        }
        TRGB* d = reinterpret_cast<TRGB*>(drow);
        if (plain24) {
            const uint8_t* srow = rs.px.Row(srcY);
            if (j.opaque) {
                if (identity)
                    std::memcpy(drow, srow + 3 * int64_t(j.cols[0]), size_t(n) * 3);
                else
                    gather24(srow, drow);
            } else {
                // Consecutive columns can be blended straight from the source row; otherwise they
                // are gathered into sbuf first.
                const uint8_t* sp;
                if (identity) {
                    sp = srow + 3 * int64_t(j.cols[0]);
                } else {
                    gather24(srow, reinterpret_cast<uint8_t*>(sbuf.data()));
                    sp = reinterpret_cast<const uint8_t*>(sbuf.data());
                }
                weights(srcY);
                RSBlendRow24(drow, sp, wts.data(), n);
            }
        } else {
            TRGB* s = sbuf.data();
            FetchRow(rs, srcY, j.cols, n, s, scratch);
            // Taken before AdjustRow, because pixels outside the mask are put back as they were
            // fetched.
            if (anyMask) raw.assign(sbuf.begin(), sbuf.begin() + n);
            AdjustRow(rs, s, n);
            if (needD) std::memcpy(dbuf.data(), d, size_t(n) * 3);
            // y is the destination row, so the even and odd row patterns stay fixed to the
            // destination, not to the source.
            if (j.op != rsopNormal) BlendRow(j.op, s, dbuf.data(), n, y);
#if RS_HAVE_MASK
            if (anyMask) {
                const int32_t my = rs.maskY + int32_t(srcY * rs.maskKy);
                for (int32_t x = 0; x < n; ++x)
                    if (rs.mask->GetPixel(maskCols[size_t(x)], my) == 0) s[x] = raw[size_t(x)]; // outside: raw source
            }
#endif
            // The mask has been applied by now, so pixels outside it still go through opacity and
            // alpha.
            if (j.opaque) {
                std::memcpy(d, s, size_t(n) * 3);
            } else {
                weights(srcY);
                RSBlendRow24(drow, reinterpret_cast<const uint8_t*>(s), wts.data(), n);
            }
        }
        if (rs.colorMap) {
            const TRSArrayOfTRGB& cm = *rs.colorMap;
            // Works on the destination after blending, so the map colours the gray of the combined
            // result and not of the source alone.
            for (int32_t x = 0; x < n; ++x) d[x] = cm[RSGray(d[x])];
        }
        prevSrc = srcY;
        prevRow = drow;
    }
}

} // namespace

// Several executors are used only when the source, and the alpha if there is one, can be addressed
// directly; otherwise the whole job runs as one range. The area is computed in 64 bits so that
// large rectangles do not overflow.
void RSRendering::RenderRows(const RenderJob& j, const TRSResampleOptions& o)
{
    const int32_t n = (j.src.px.Direct() && (j.src.alpha.Empty() || j.src.alpha.Direct()))
        ? RSResampleExecutorCount(int64_t(j.dw) * j.dh, j.dst.Direct(), o)
        : 1;
    // The job is captured by reference, so body may run only while the caller's job exists.
    std::function<void(int32_t, int32_t, int32_t)> body = [&j](int32_t, int32_t first, int32_t count) {
        RenderRowRange(j, first, count);
    };
    RSRunSplit(j.dh, n, body);
}

TRSPixels RSRendering::SubView(const TRSPixels& p, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Format and stride carry over; only the size and the start change. The rectangle is not
    // clamped, so the caller must keep it within p.
    TRSPixels v = p;
    v.Width = w;
    v.Height = h;
    int64_t offset;
    switch (p.Format) {
    case rs1g:
        // Column 16 starts at byte 2, but column 12 lies inside a byte and a view has no way to
        // record a bit offset.
        if (x % 8) return TRSPixels{};
        offset = x / 8;
        break;
    case rs8p:
    case rs8g:
        offset = x;
        break;
    case rs16g:
        offset = 2 * int64_t(x);
        break;
    case rs24RGB:
    case rsCIELab:
        offset = 3 * int64_t(x);
        break;
    case rsRGB48:
        offset = 6 * int64_t(x);
        break;
    default:
        offset = 4 * int64_t(x);
        break;
    }
    if (p.Base) {
        v.Base = p.Base + int64_t(y) * p.Stride + offset;
    } else {
        auto f = p.RowAt;
        // The row function is captured by value, so the view does not depend on p staying alive. A
        // view of a view adds its offsets through the nested calls.
        v.RowAt = [f, y, offset](int32_t r) { return f(r + y) + offset; };
    }
    return v;
}

void RSRendering::FillSource(RenderSource& rs, TRSBitmap& b, int32_t op)
{
    if (b.Palette().size() >= 256) {
        // Points into the bitmap, so the palette must stay unchanged while rs is in use.
        rs.palette = b.Palette().data();
    } else {
        // a short palette: the missing entries are black
        std::copy(b.Palette().begin(), b.Palette().end(), rs.paletteCopy.begin());
        // Points into rs itself. A copy of rs would still refer to the original's array, so fill
        // the RenderSource in the place where it will be used.
        rs.palette = rs.paletteCopy.data();
    }
    const int32_t c = b.Contrast();
    const bool offsets =
        b.EnableChannelOffset() && (b.ChannelOffset(0) != 0 || b.ChannelOffset(1) != 0 || b.ChannelOffset(2) != 0);
    const bool adjFormat = b.PixelFormat() == rs24RGB || b.PixelFormat() == rs32RGB || b.PixelFormat() == rsRGB48;
    // Other formats ignore contrast and offsets, even though their values are still stored below.
    rs.adjust = adjFormat && (c != 0 || offsets);
    rs.contrastA = ContrastFactor(c);
    if (b.EnableChannelOffset())
        for (int k = 0; k < 3; ++k) rs.offset[k] = b.ChannelOffset(k);
    // Equal limits mean no window, which also keeps a range of zero width away from RSWindowValue.
    rs.window = b.ValueRangeMin() != b.ValueRangeMax();
    rs.vmin = b.ValueRangeMin();
    rs.vmax = b.ValueRangeMax();
    // The map is looked up by a gray byte, so a map of another size is left out.
    rs.colorMap = b.ColorMap().size() == 256 ? &b.ColorMap() : nullptr;
    (void)op;
}
