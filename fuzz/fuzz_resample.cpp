// Resampling between arbitrary small sizes, formats, filters and thread
// counts. Source and destination are allocated to their last byte, so a row
// kernel that reads or writes past its rows is an address error; the vector,
// scalar and threaded code must give the same bytes.
#include "core/render/rsresample.h"

#include <cstdlib>
#include <vector>

namespace {

int BitsOf(TRSPixelFormat f)
{
    switch (f) {
    case rs1g:
        return 1;
    case rs8g:
        return 8;
    case rs16g:
        return 16;
    case rs24RGB:
    case rsCIELab:
        return 24;
    case rsRGB48:
        return 48;
    default:
        return 32; // rs32RGB, rsCMYK, rs32f
    }
}

std::vector<uint8_t> Resample(std::vector<uint8_t>& src, int w, int h, TRSPixelFormat sf, int W, int H,
    TRSPixelFormat df, TResampleFilter filter, const TRSResampleOptions& o, bool& ok)
{
    const int64_t ss = (int64_t(w) * BitsOf(sf) + 7) / 8, ds = (int64_t(W) * BitsOf(df) + 7) / 8;
    std::vector<uint8_t> dst(size_t(ds * H));
    ok = RSResamplePixels(
        TRSPixels::FromBuffer(src.data(), w, h, sf, ss), TRSPixels::FromBuffer(dst.data(), W, H, df, ds), filter, o);
    return dst;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    const TRSPixelFormat formats[] = {rs1g, rs8g, rs24RGB, rs32RGB, rsCMYK, rsCIELab, rs16g, rsRGB48, rs32f};
    const TRSPixelFormat sf = formats[data[0] % 9];
    const TResampleFilter filter = TResampleFilter(data[1] % 19);
    const int w = 1 + data[2] % 70, h = 1 + data[3] % 40, W = 1 + data[4] % 150, H = 1 + data[5] % 60;
    const int threads = 1 + data[6] % 4;
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    // the destination format the dispatcher accepts for this source and filter
    TRSPixelFormat df = sf;
    if (sf == rs1g && filter != rfNone)
        df = project ? rs1g : rs24RGB;
    else if (project)
        df = sf == rs24RGB ? rs1g : sf; // other sources are refused

    std::vector<uint8_t> src(size_t((int64_t(w) * BitsOf(sf) + 7) / 8 * h));
    const size_t rest = size - 8; // the pixels, repeated as needed
    for (size_t i = 0; i < src.size(); ++i) src[i] = rest ? uint8_t(data[8 + i % rest] ^ uint8_t(i * 13)) : data[7];

    TRSResampleOptions one, scalar, many;
    one.MaxThreads = 1;
    scalar.MaxThreads = 1;
    scalar.Vector = false;
    many.MaxThreads = many.Cores = threads;
    many.MinPixelsForThreads = 1;
    many.MinWorkPerThread = 1;
    bool ok1 = false, ok2 = false, ok3 = false;
    const std::vector<uint8_t> a = Resample(src, w, h, sf, W, H, df, filter, one, ok1);
    const std::vector<uint8_t> b = Resample(src, w, h, sf, W, H, df, filter, scalar, ok2);
    const std::vector<uint8_t> c = Resample(src, w, h, sf, W, H, df, filter, many, ok3);
    if (ok1 != ok2 || ok1 != ok3) std::abort();
    if (ok1 && (a != b || a != c)) std::abort();
    return 0;
}
