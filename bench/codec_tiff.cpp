// Times the TIFF codec on one file, and bare libtiff on the same work.
//   codec_tiff decode <file> [rounds] [threads]  every page through the reader
//                                              (threads: MaxThreads, default 4)
//   codec_tiff libtiff-decode <file> [rounds]  every strip or tile of every page
//                                              through libtiff into a page buffer
//   codec_tiff pagecount <file> [rounds]       the page count (as FileFrameCount)
//   codec_tiff libtiff-pagecount <file> [rounds]  libtiff's count of the directories
// Prints "ms=<median wall time> best_ms=<shortest> cpu_ms=<median processor
// time> pages=<n> peak_rss_mb=<peak of the process>"; run one measurement per
// process so that the peak belongs to it. On a shared, busy machine the
// shortest of several rounds is the steadier figure.
#include "benchtime.h"
#include "codecs/rscodec.h"
#include "codecs/tiff/tiff.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

#include <tiffio.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// User and system time of the process so far, in milliseconds.
double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Our reader, page by page, as the loaders run it (file stream, read-ahead).
int32_t Decode(const std::string& file)
{
    int32_t pages = 1;
    for (int32_t page = 0; page < pages; ++page) {
        TRSFileStream f(file, TRSFileMode::OpenRead);
        TRSBufferedReadStream in(f);
        TRSBitmap b;
        TIOParams p;
        p.SetImageIndex(page);
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.IgnoreAlpha = true;
        TIFFRead(in, b, p, request);
        if (progress.Aborted()) return -1;
        pages = request.FrameCount;
    }
    return pages;
}

// libtiff alone: every strip or tile of each page into one buffer of the page.
int32_t LibtiffDecode(const std::string& file)
{
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return -1;
    int32_t pages = 0;
    std::vector<uint8_t> page;
    do {
        const bool tiled = TIFFIsTiled(t);
        const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        const tmsize_t unit = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
        page.resize(size_t(unit) * n);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* at = page.data() + size_t(unit) * i;
            if ((tiled ? TIFFReadEncodedTile(t, i, at, unit) : TIFFReadEncodedStrip(t, i, at, unit)) < 0) {
                TIFFClose(t);
                return -1;
            }
        }
        ++pages;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

int32_t LibtiffPageCount(const std::string& file)
{
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return -1;
    const int32_t n = int32_t(TIFFNumberOfDirectories(t));
    TIFFClose(t);
    return n;
}

int32_t PageCount(const std::string& file)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    return TIFFPageCount(in);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: codec_tiff decode|libtiff-decode|pagecount <file> [rounds]\n");
        return 2;
    }
    const std::string mode = argv[1], file = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (argc > 4) RSGlobalSettings().SetMaxThreads(std::max(1, std::atoi(argv[4])));
    using TRun = std::function<int32_t(const std::string&)>;
    const TRun run = mode == "decode" ? TRun(Decode)
        : mode == "libtiff-decode"    ? TRun(LibtiffDecode)
        : mode == "pagecount"         ? TRun(PageCount)
        : mode == "libtiff-pagecount" ? TRun(LibtiffPageCount)
                                      : TRun();
    if (!run) {
        std::fprintf(stderr, "codec_tiff: unknown mode %s\n", mode.c_str());
        return 2;
    }
    TIFFSetWarningHandler(nullptr);
    std::vector<double> times, cpu;
    int32_t pages = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuMs();
        pages = run(file);
        cpu.push_back(CpuMs() - c0);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (pages < 0) {
            std::fprintf(stderr, "codec_tiff: %s failed on %s\n", mode.c_str(), file.c_str());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("ms=%.3f best_ms=%.3f cpu_ms=%.3f pages=%d peak_rss_mb=%.1f\n", times[times.size() / 2], times[0],
        cpu[cpu.size() / 2], pages, PeakMB());
    return 0;
}
