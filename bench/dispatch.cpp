// Overhead of the load dispatch: LoadFromFile (detection by extension, scratch
// bitmap, hand-over, parameter bookkeeping) against calling the codec's reader
// directly on a buffered file stream.
//   dispatch <picture file> [rounds]
// Prints "direct_ms=… dispatch_ms=… overhead_percent=…" (medians).
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// Both load paths go through MedianMs with the same file and number of rounds, first the codec's
// Read and then LoadFromFile. They share the flag ok, which one failed round turns false for good,
// so no figures are printed unless every load worked. The median is the middle of the sorted
// times, t[3] of 7; with 2 rounds it is t[1], the slower one.
static double MedianMs(int rounds, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dispatch <picture file> [rounds]\n");
        return 2;
    }
    const std::string file = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // Looked up before the clock starts, so the direct figure holds no detection.
    const int32_t type = FindFileFormat(file, ffFallbackToExtension);
    const TRSCodecEntry* codec = RSGetCodec(type);
    if (!codec || !codec->Read) {
        std::fprintf(stderr, "dispatch: no reader for %s (type %d)\n", file.c_str(), type);
        return 1;
    }
    bool ok = true;
    const double direct = MedianMs(rounds, [&] {
        TRSFileStream f(file, TRSFileMode::OpenRead);
        TRSBufferedReadStream in(f);
        TRSBitmap bitmap;
        TIOParams params;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        codec->Read(in, bitmap, params, request);
        ok = ok && !progress.Aborted();
    });
    // Declared before io, so it outlives the object that it is attached to.
    TRSBitmap target;
    TRastrumIO io;
    io.SetAttachedBitmap(&target);
    // LoadFromFile stands left of && so that it runs even after a failure; the other way round,
    // the remaining rounds would time nothing.
    const double dispatch = MedianMs(rounds, [&] { ok = io.LoadFromFile(file, true) && ok; });
    if (!ok) {
        std::fprintf(stderr, "dispatch: %s did not load\n", file.c_str());
        return 1;
    }
    // 20 ms direct and 21 ms dispatched give 5.0; a faster dispatch gives a negative figure.
    std::printf("file=%s %dx%d direct_ms=%.2f dispatch_ms=%.2f overhead_percent=%.1f\n", file.c_str(), target.Width(),
        target.Height(), direct, dispatch, (dispatch - direct) * 100.0 / direct);
    return 0;
}
