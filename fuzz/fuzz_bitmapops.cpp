// Bitmap operations one after another with arbitrary formats, sizes,
// coordinates and storage (memory, temporary file, platform buffer): copies,
// crops, canvas changes, conversions and the alpha plane must stay inside
// the pixels they own.
#include "core/pixels/rsbitmap.h"
#include "core/base/rssettings.h"
#include <cstring>
// Reads the parameters: small, near the picture, tiny or arbitrary values.
struct R {
    const uint8_t* d;
    size_t n, i = 0;
    int32_t i32()
    {
        int32_t v = 0;
        // The first byte read ends up highest. Bytes missing at the end count as 0, so a final 01
        // 02 gives 0x01020000.
        for (int k = 0; k < 4; k++) v = (v << 8) | (i < n ? d[i++] : 0);
        return v;
    }
    int32_t s(int m)
    {
        int32_t v = i32();
        // The low two bits of v choose the range, so the value returned raw is a multiple of 4.
        switch ((unsigned)v % 4) {
        case 0:
            return v;
        case 1:
            // With m = 10, v = 5 gives 5 % 23 - 10 = -5. A non-negative v lands in -m..m+2; a
            // negative one goes lower, as the remainder keeps its sign.
            return (v % (2 * m + 3)) - m;
        case 2:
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
    TRSBitmap a, c;
    a.SetMemoryLimit((r.b() & 1) ? 0 : 1 << 30);
    a.Allocate(r.b() % 30, r.b() % 30, TRSPixelFormat(r.b() % 11));
    c.Allocate(r.b() % 30, r.b() % 30, TRSPixelFormat(r.b() % 11));
    // Each step works on what the earlier ones left in a, so w and h are read anew. A step that
    // starts on the last bytes gets zeros for the rest.
    for (int step = 0; step < 10 && r.i < r.n; ++step) {
        int op = r.b() % 14;
        int w = a.Width(), h = a.Height();
        switch (op) {
        case 0:
            a.ConvertTo(TRSPixelFormat(r.b() % 11));
            break;
        case 1:
            a.SetWidth(r.b() % 40);
            break;
        case 2:
            a.SetHeight(r.b() % 40);
            break;
        case 3:
            // The remainder holds every argument within -99..99, so the canvas stays small while
            // negative values still occur.
            a.Crop(r.s(w) % 100, r.s(h) % 100, r.s(w) % 100, r.s(h) % 100, (r.b() & 1) ? clNone : 0x123456);
            break;
        case 4:
            // A refused size is an accepted outcome here and the steps go on with a; an
            // ERSException from any other case leaves the function.
            try {
                a.Resize(r.s(40) % 60, r.s(40) % 60, (r.b() & 1) ? clNone : 0x654321, r.b(), r.b() % 3, r.b() % 3);
            } catch (ERSException&) {
            }
            break;
        case 5:
            // Unlike in Crop, the coordinates are not reduced, so full 32-bit values get through.
            TRSBitmap::CopyRect(a, c, r.s(w), r.s(h), r.s(w), r.s(h), r.s(c.Width()), r.s(c.Height()), r.b() & 1);
            break;
        case 6:
            TRSBitmap::CopyRect(c, a, r.s(c.Width()), r.s(c.Height()), r.s(w), r.s(h), r.s(w), r.s(h), r.b() & 1);
            break;
        case 7:
            a.AlphaChannel();
            break;
        case 8:
            a.SetRowAlignment(8 * (r.b() % 9));
            break;
        case 9:
            a.SetLocation(TRSLocation(r.b() % 3));
            break;
        case 10:
            a.Fill(double(r.i32()));
            break;
        case 11:
            a.SetPixels(r.s(w), r.s(h), TRGB{r.b(), r.b(), r.b()});
            (void)a.Pixels(r.s(w), r.s(h));
            break;
        case 12: {
            TRSBitmap sub(a, r.s(w) % 100, r.s(h) % 100, r.s(w) % 100, r.s(h) % 100);
            (void)sub.Width();
        } break;
        case 13:
            // The sync runs on whatever state the removal has just left.
            a.RemoveAlphaChannel(r.b() & 1, 0x808080);
            a.SyncAlphaFrom32(r.b() & 1, r.b() & 1);
            break;
        }
    }
    return 0;
}
