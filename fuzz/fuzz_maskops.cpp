// Every selection-mask operation with arbitrary sizes, coordinates and
// values, one after another on the same mask: nothing may read or write
// outside the mask, its display cache or the bitmaps.
#include "core/pixels/rsmask.h"
#include "core/pixels/rsbitmap.h"
#include <cstring>
#include <vector>
// Reads the parameters: small, near the mask, tiny or arbitrary values.
struct R {
    const uint8_t* d;
    size_t n, i = 0;
    // Takes four bytes, most significant first. Bytes past the end count as zero, so a final 01 02
    // gives 0x01020000.
    int32_t i32()
    {
        int32_t v = 0;
        for (int k = 0; k < 4; k++) v = (v << 8) | (i < n ? d[i++] : 0);
        return v;
    }
    int32_t s(int m)
    {
        int32_t v = i32();
        // The cast keeps the remainder within 0 to 3 when v is negative; a signed one could be -1
        // to -3 and would land in the default case.
        switch ((unsigned)v % 4) {
        case 0:
            return v;
        case 1:
            // The remainder takes the sign of v, so results run from -3m-2 to m+2. With m = 10, v
            // = 5 gives 5 % 23 - 10 = -5.
            return (v % (2 * m + 3)) - m;
        case 2:
            // Runs from -9 to 3, again because a negative v leaves a negative remainder.
            return v % 7 - 3;
        default:
            return (v >> 24);
        }
    }
    uint8_t b() { return i < n ? d[i++] : 0; }
};
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    R r{data, size};
    int w = r.b() % 40, h = r.b() % 40;
    int bpp = (r.b() & 1) ? 8 : 1;
    TRSMask m;
    m.Allocate(w, h, true, bpp);
    TRSBitmap src, dst;
    static const TRSPixelFormat fmts[] = {rs1g, rs8p, rs8g, rs16g, rs24RGB, rs32f, rsCMYK, rsRGB48, rsCIELab, rs32RGB};
    // Ends after 12 operations or once the bytes are used up. An operation begun on the last bytes
    // still runs, with zeros for the parameters it lacks.
    for (int step = 0; step < 12 && r.i < r.n; ++step) {
        int op = r.b() % 16;
        switch (op) {
        case 0:
            m.FillRect(r.b(), r.s(w), r.s(h), r.s(w), r.s(h));
            break;
        case 1:
            // The mask with 1023 brings the last two values into 0 to 1023, negative ones included
            // (-1 becomes 1023).
            m.FillEllipse(r.b(), r.s(w), r.s(h), r.s(w) & 1023, r.s(h) & 1023);
            break;
        case 2:
            m.Resize(r.b() % 45, r.b() % 45);
            // Later steps scale their coordinates by w and h, so both must follow the mask's new
            // size.
            w = m.Width();
            h = m.Height();
            break;
        case 3: {
            auto c = m.ScaledCopy(r.b() % 50, r.b() % 50);
            if (c) {
                c->SyncBoundingBox();
                c->Invert(1);
            }
        } break;
        case 4:
            m.Translate(r.s(w), r.s(h), r.b() & 1);
            break;
        case 5:
            m.SetPixel(r.s(w), r.s(h), r.b());
            break;
        case 6:
            m.FillRow(r.b(), r.s(w), r.s(h), r.s(w));
            break;
        case 7:
            m.Invert(r.b());
            break;
        case 8:
            m.SyncBoundingBox();
            m.CheckFull();
            break;
        case 9: {
            int pw = r.b() % 30, ph = r.b() % 30;
            // The extra byte keeps the buffer non-empty when pw or ph is 0.
            std::vector<uint8_t> p(size_t(pw * ph) + 1, r.b());
            m.IntersectWithPlane(p.data(), pw, ph, pw, r.s(w), r.s(h), r.b() & 1);
        } break;
        case 10: {
            int dw = r.b() % 50 + 1, dh = r.b() % 50 + 1;
            m.DrawOutline([&](int32_t, int32_t, TColor) {}, r.s(10), r.s(10), dw, dh, r.s(w), r.s(h), r.s(w), r.s(h),
                0xFF, 0, r.b());
        } break;
        case 11: {
            int bw = r.b() % 40, bh = r.b() % 40;
            TRSBitmap b(bw, bh, rs24RGB);
            // The byte less one gives -1 to 254, so a negative value is tried too.
            m.ShadeOutside(
                b, r.s(bw), r.s(bh), 0x00FF00, (int)r.b() - 1, r.s(w), r.s(h), r.s(w), r.s(h), r.b() % 50, r.b() % 50);
        } break;
        case 12: {
            TRSPixelFormat fs = fmts[r.b() % 10], fd = fmts[r.b() % 10];
            // src and dst live across steps, so Allocate also meets bitmaps that an earlier step
            // left with another size, format or alpha channel.
            src.Allocate(r.b() % 40, r.b() % 40, fs);
            dst.Allocate(r.b() % 40, r.b() % 40, fd);
            if (r.b() & 1) src.AlphaChannel();
            if (r.b() & 1) dst.AlphaChannel();
            m.CopyThrough(dst, src, r.b() & 1, r.b() & 1, r.b() & 1);
        } break;
        case 13: {
            TRSPixelFormat fs = fmts[r.b() % 10];
            src.Allocate(r.b() % 40, r.b() % 40, fs);
            if (r.b() & 1) src.AlphaChannel();
            TRSBitmap d;
            RSCopySelection(src, d, m);
            // Made in the mask's current size and the source's format, so the selection cut from
            // src is pasted back through the same mask.
            TRSBitmap full(w, h, fs);
            RSPasteThrough(d, full, m);
        } break;
        case 14: {
            TRSBitmap b;
            RSMaskToBitmap(b, &m);
            TRSMask m2;
            RSBitmapToMask(b, m2);
        } break;
        case 15:
            m.Allocate(r.b() % 40, r.b() % 40, r.b() & 1, (r.b() & 1) ? 8 : 1);
            w = m.Width();
            h = m.Height();
            break;
        }
    }
    return 0;
}
