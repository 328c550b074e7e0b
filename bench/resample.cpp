// Times the resampler on a raw top-down RGB picture (the bytes red, green,
// blue as written by bench/resample-vs-peers). Only the resampling call is
// timed: the picture is read and the destination allocated beforehand, both
// as TRSBitmap pictures in memory, the storage a program resamples.
//   resample <raw file> <w> <h> <filter> <W> <H> <threads> <repeats> [--best | out.rgb]
// prints "rastrum_ms=<median, or best with --best> peak_rss_kb=<n> baseline_kb=<n> before_kb=<n>
// code_kb=<n> images_kb=<n>" (peak and baseline: VmHWM at the end and at the
// start of the process; before: VmRSS right before the first call, with the
// source read and the destination allocated but not yet written; code: the
// file pages, program and libraries, paged in by the calls).
#include "core/pixels/rsbitmap.h"
#include "core/render/rsresample.h"
#include "core/render/rsbitmapresample.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A field of /proc/self/status in KiB (VmHWM: peak resident memory of this
// process image; getrusage would include the parent's before exec).
static long StatusKb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) v = std::atol(line + n + 1);
    std::fclose(f);
    return v;
}

static TResampleFilter FilterByName(const std::string& n)
{
    if (n == "nearest") return rfNone;
    if (n == "bilinear") return rfBilinear;
    if (n == "bicubic") return rfBicubic;
    if (n == "lanczos3") return rfLanczos3;
    if (n == "fastlinear") return rfFastLinear;
    if (n == "triangle") return rfTriangle;
    if (n == "mitchell") return rfMitchell;
    std::fprintf(stderr, "unknown filter %s\n", n.c_str());
    std::exit(2);
}

int main(int argc, char** argv)
{
    if (argc < 9) {
        std::fprintf(stderr, "usage: resample raw w h filter W H threads repeats\n");
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const TResampleFilter filter = FilterByName(argv[4]);
    const int W = std::atoi(argv[5]), H = std::atoi(argv[6]);
    const int threads = std::atoi(argv[7]), repeats = std::max(1, std::atoi(argv[8]));
    const long baseline = StatusKb("VmHWM");

    // rs24RGB rows hold blue, green, red.
    TRSBitmap src, dst;
    if (!src.Allocate(w, h, rs24RGB) || !dst.Allocate(W, H, rs24RGB)) {
        std::fprintf(stderr, "no memory for the pictures\n");
        return 1;
    }
    {
        FILE* f = std::fopen(argv[1], "rb");
        if (!f) {
            std::perror(argv[1]);
            return 1;
        }
        std::vector<uint8_t> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            if (std::fread(row.data(), 1, row.size(), f) != row.size()) {
                std::fprintf(stderr, "short file\n");
                return 1;
            }
            uint8_t* d = src.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                d[3 * x] = row[3 * x + 2];
                d[3 * x + 1] = row[3 * x + 1];
                d[3 * x + 2] = row[3 * x];
            }
        }
        std::fclose(f);
    }
    const TRSPixels s = RSPixelsOf(src);
    const TRSPixels d = RSPixelsOf(dst);
    if (!s.Direct() || !d.Direct()) {
        std::fprintf(stderr, "the pictures are not in memory\n");
        return 1;
    }
    TRSResampleOptions opt;
    opt.MaxThreads = threads;
    const long before = StatusKb("VmRSS"), filesBefore = StatusKb("RssFile");
    std::vector<double> ms;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        RSResamplePixels(s, d, filter, opt);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const bool bestOf = argc > 9 && std::string(argv[9]) == "--best";
    std::printf("rastrum_ms=%.2f peak_rss_kb=%ld baseline_kb=%ld before_kb=%ld code_kb=%ld images_kb=%lld\n",
        bestOf ? ms.front() : ms[ms.size() / 2], StatusKb("VmHWM"), baseline, before, StatusKb("RssFile") - filesBefore,
        (long long)((int64_t(src.RowLen()) * h + int64_t(dst.RowLen()) * H) / 1024));
    if (argc > 9 && !bestOf) { // write the result as raw RGB for comparisons
        FILE* f = std::fopen(argv[9], "wb");
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = dst.ScanLine(y) + 3 * x;
                const uint8_t rgb[3] = {p[2], p[1], p[0]};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
    return 0;
}
