// The resampler's entry point: chooses the pass for the filter and formats.
#include "core/render/rsresample_internal.h"

#include <array>

using namespace RSResampling;

// ---------------------------------------------------------------------------
// dispatch

namespace {

// 1-bit kernel path: bit values 0 / 255 in an 8-bit plane, then gray.
bool Kernel1Bit(const TRSPixels& src, const TRSPixels& dst, TResampleFilter filter, const TRSResampleOptions& options)
{
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    std::vector<uint8_t> plane(static_cast<size_t>(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = src.Row(y);
        uint8_t* o = plane.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) o[x] = ((r[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    }
    std::vector<uint8_t> gray(static_cast<size_t>(W) * size_t(H));
    const TRSPixels s8 = TRSPixels::FromBuffer(plane.data(), w, h, rs8g, w);
    const TRSPixels d8 = TRSPixels::FromBuffer(gray.data(), W, H, rs8g, W);
    if (!RSResampleSeparable(s8, d8, RSKernelContributors(w, W, filter), RSKernelContributors(h, H, filter), options))
        return false;
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* d = dst.Row(y);
        const uint8_t* g = gray.data() + size_t(y) * size_t(W);
        for (int32_t x = 0; x < W; ++x) d[3 * int64_t(x)] = d[3 * int64_t(x) + 1] = d[3 * int64_t(x) + 2] = g[x];
    }
    return true;
}

void FillWith(const TRSPixels& src, const TRSPixels& dst)
{
    // A 1 x 1 source: every destination pixel gets its value.
    const uint8_t* p = src.Row(0);
    const int32_t bpp = dst.Format == rsRGB48                                    ? 6
        : dst.Format == rs16g                                                    ? 2
        : (dst.Format == rs24RGB || dst.Format == rsCIELab)                      ? 3
        : (dst.Format == rs32RGB || dst.Format == rsCMYK || dst.Format == rs32f) ? 4
                                                                                 : 1;
    for (int32_t y = 0; y < dst.Height; ++y) {
        uint8_t* d = dst.Row(y);
        for (int32_t x = 0; x < dst.Width; ++x) std::memcpy(d + int64_t(x) * bpp, p, size_t(bpp));
    }
}

} // namespace

namespace {

// The contributor lists of the last few resamplings, per thread: repaints and
// batches resample between the same sizes again and again, and building the
// lists of a large picture costs as much as resampling a good part of it.
// filter: a kernel filter, or rfBilinear / rfBicubic for the interpolators.
std::shared_ptr<const TRSContributors> ListsFor(int32_t srcSize, int32_t dstSize, TResampleFilter filter)
{
    struct Entry {
        int32_t src = 0, dst = 0;
        TResampleFilter filter = rfNone;
        std::shared_ptr<const TRSContributors> lists;
    };
    thread_local std::array<Entry, 4> cache; // most recent first
    for (size_t k = 0; k < cache.size(); ++k)
        if (cache[k].lists && cache[k].src == srcSize && cache[k].dst == dstSize && cache[k].filter == filter) {
            std::rotate(cache.begin(), cache.begin() + k, cache.begin() + k + 1);
            return cache[0].lists;
        }
    auto lists = std::make_shared<const TRSContributors>(filter == rfBilinear || filter == rfBicubic
            ? RSInterpolatorContributors(srcSize, dstSize, filter == rfBicubic)
            : RSKernelContributors(srcSize, dstSize, filter));
    if (lists->Weights.size() <= (size_t(1) << 20)) { // large lists are not kept
        std::rotate(cache.begin(), cache.end() - 1, cache.end());
        cache[0] = Entry{srcSize, dstSize, filter, lists};
    }
    return lists;
}

} // namespace

bool RSResamplePixels(
    const TRSPixels& src, const TRSPixels& dst, TResampleFilter filter, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return true;
    filter = RSPlatformFilterSubstitute(filter);
    if (filter == rfNone) {
        if (src.Format != dst.Format) return false;
        RSStretchNearest(src, dst, options);
        return true;
    }
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    if (src.Format == rs1g) {
        if (project) {
            if (dst.Format != rs1g) return false;
            RSProject1Bit(src, dst, filter == rfProjectBW, options);
            return true;
        }
        if (dst.Format != rs24RGB) return false;
        if (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic) {
            RS1BitToGray(src, dst, options);
            return true;
        }
        return Kernel1Bit(src, dst, filter, options);
    }
    if (project) {
        if (src.Format != rs24RGB || dst.Format != rs1g) return false;
        RSProject1Bit(src, dst, filter == rfProjectBW, options);
        return true;
    }
    FormatInfo fi;
    if (src.Format != dst.Format || !GetFormatInfo(src.Format, fi)) return false;
    if (src.Width == 1 && src.Height == 1) {
        FillWith(src, dst);
        return true;
    }
    if (filter == rfBilinear || filter == rfBicubic) {
        const bool dedicated = src.Format == rs8g || src.Format == rs24RGB || src.Format == rs32RGB ||
            src.Format == rs16g || src.Format == rsRGB48;
        if (dedicated) {
            return RSResampleSeparable(
                src, dst, *ListsFor(src.Width, dst.Width, filter), *ListsFor(src.Height, dst.Height, filter), options);
        }
        filter = RSPlatformFilterSubstitute(options.DefaultFilter);
        // A default that is no kernel of its own falls back to the fast linear filter.
        if (filter == rfNone || filter == rfBilinear || filter == rfBicubic || filter == rfProjectBW ||
            filter == rfProjectWB || filter > rfWICCubicHQ)
            filter = rfFastLinear;
    }
    if (filter == rfFastLinear) return RSResampleFastLinear(src, dst, options);
    if (!RSResampleKernel(filter)) return false;
    return RSResampleSeparable(
        src, dst, *ListsFor(src.Width, dst.Width, filter), *ListsFor(src.Height, dst.Height, filter), options);
}
