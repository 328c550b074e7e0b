// Polygon filling of the selection mask with arbitrary points, sizes and
// values: must stay inside the mask and keep the box consistent.
#include "core/pixels/rsmask.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    const int32_t w = data[0] % 97;
    const int32_t h = data[1] % 89;
    const int bpp = (data[2] & 1) ? 8 : 1;
    const int shift = (data[2] >> 1) & 31; // spreads points far beyond the mask
    const int32_t value = data[3];
    std::vector<TRSPoint> pts;
    for (size_t i = 4; i + 4 <= size && pts.size() < 4096; i += 4) {
        int16_t x, y;
        std::memcpy(&x, data + i, 2);
        std::memcpy(&y, data + i + 2, 2);
        TRSPoint p{int32_t(x), int32_t(y)};
        if ((x & 0xFF) == 0xFF) {
            p.X = RSPolygonSeparator;
        } else {
            p.X = int32_t(int64_t(x) << shift >> 8);
            p.Y = int32_t(int64_t(y) << shift >> 8);
        }
        pts.push_back(p);
    }
    TRSMask m;
    m.Allocate(w, h, true, bpp);
    const std::vector<int32_t> values = {value, 0, 1};
    m.FillPolygons(1, &values, pts);
    // The box must cover every selected pixel.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (m.GetPixel(x, y) && (m.IsEmpty() || x < m.X1() || x > m.X2() || y < m.Y1() || y > m.Y2())) {
                __builtin_trap();
            }
        }
    }
    m.Translate(pts.empty() ? 1 : pts[0].Y, pts.empty() ? 1 : pts[0].X, (data[2] & 2) != 0);
    m.Invert(value);
    m.DrawOutline([](int32_t, int32_t, TColor) {}, 0, 0, w * 2 + 1, h + 3, 0, 0, w ? w : 1, h ? h : 1, 0, 1, 0);
    return 0;
}
