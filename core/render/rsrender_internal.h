// What the parts of the display path share: the source of the row renderers,
// a render job, and the passes over its rows. Private to core/render.
#pragma once

#include "core/render/rsrender.h"
#include "core/render/rsresample.h"

#include "core/base/rsnumeric.h"

#include <array>
#include <cstdint>
#include <vector>

#if __has_include("core/pixels/rsmask.h")
#include "core/pixels/rsmask.h"
#define RS_HAVE_MASK 1
#else
#define RS_HAVE_MASK 0
#endif

namespace RSRendering {

inline uint8_t Clamp255(int64_t v)
{
    return RSClampTo<uint8_t>(v);
}

// What the row renderers read from a source.
struct RenderSource {
    TRSPixels px;
    TRSPixels alpha; // empty when no alpha is used
    const TRGB* palette = nullptr; // 256 entries (paletteCopy when the bitmap has fewer)
    std::array<TRGB, 256> paletteCopy{};
    // display adjustments
    bool adjust = false; // contrast and offsets
    int64_t contrastA = 65536;
    int32_t offset[3] = {0, 0, 0}; // red, green, blue
    bool window = false;
    double vmin = 0, vmax = 0;
    const TRSArrayOfTRGB* colorMap = nullptr;
#if RS_HAVE_MASK
    const TRSMask* mask = nullptr;
#endif
    // renderer source coordinates -> mask coordinates: m = base + Trunc(v * k)
    double maskKx = 1, maskKy = 1;
    int32_t maskX = 0, maskY = 0;
};

// A rectangle of the destination to render: its place, the maps of its
// columns and rows to source ones, and how the source is laid over it.
struct RenderJob {
    RenderSource src;
    TRSPixels dst;
    int32_t dx = 0, dy = 0, dw = 0, dh = 0;
    const int32_t* cols = nullptr;
    const int32_t* rows = nullptr;
    bool opaque = true;
    bool useAlpha = false;
    int32_t opacity = 255;
    double factor = 1.0;
    int32_t rowWeight = 255; // Trunc(opacity x factor) without alpha
    TRSRenderOperation op = rsopNormal;
    bool rowReuse = false;
};

// s[x] = blend(s[x], d[x]) for the whole row, one loop per operation.
void BlendRow(TRSRenderOperation op, TRGB* s, const TRGB* d, int32_t n, int32_t y);
// The rows of a job, split among executors when both bitmaps allow it (rows
// addressable from several threads) and the rectangle is large enough.
void RenderRows(const RenderJob& j, const TRSResampleOptions& o);
// A view on the rectangle (x, y, w, h) of p; empty when it cannot be addressed
// that way (rs1g columns that do not start on a byte).
TRSPixels SubView(const TRSPixels& p, int32_t x, int32_t y, int32_t w, int32_t h);
// The palette and display adjustments of bitmap b.
void FillSource(RenderSource& rs, TRSBitmap& b, int32_t op);

} // namespace RSRendering
