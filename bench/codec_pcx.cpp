// Times the PCX codec on one file.
//   codec_pcx decode <file.pcx> [rounds]
//   codec_pcx encode <source.pcx> <out.pcx> [rounds]   (24-bit, run-length)
// Prints "ms=<median> peak_rss_mb=<peak of the process> picture_mb=<pixels>"; run
// one measurement per process so that the peak belongs to it.
#include "benchtime.h"
#include "codecs/pcx/pcx.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool Decode(const std::string& file, TRSBitmap& b)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    PCXRead(in, b, p, request);
    return !progress.Aborted();
}

// Writes with default parameters into a file created anew on each call. The flush comes before the
// result is read, so it is part of the timed work.
bool Encode(TRSBitmap& b, const std::string& out)
{
    TRSFileStream f(out, TRSFileMode::Create);
    TRSBufferedWriteStream w(f);
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    PCXWrite(w, b, p, request);
    w.Flush();
    return !progress.Aborted();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the head of bench/codec_pcx.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    const bool encode = mode == "encode";
    // Rejects an unknown mode, and an encode without an output name, before any file is touched.
    if ((!encode && mode != "decode") || (encode && argc < 4)) return 2;
    // The round count follows the file names: argv[4] for encode, argv[3] for decode. A count of 0
    // or plain text becomes 1, so ms gets at least one entry.
    const int rounds = std::max(1, std::atoi(argc > (encode ? 4 : 3) ? argv[encode ? 4 : 3] : "3"));
    TRSBitmap source;
    // Loading the source stays outside the timed rounds.
    if (encode && !Decode(argv[2], source)) return 1;
    std::vector<double> ms;
    double pictureMB = 0;
    for (int r = 0; r < rounds; ++r) {
        // Built before the clock starts and released after the time is stored; it stays empty when
        // encoding.
        TRSBitmap b;
        const auto s = std::chrono::steady_clock::now();
        const bool ok = encode ? Encode(source, argv[3]) : Decode(argv[2], b);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
        if (!ok) {
            std::fprintf(stderr, "codec_pcx: %s failed\n", mode.c_str());
            return 1;
        }
        // When encoding, b holds no picture, so the size comes from source.
        pictureMB = double((encode ? source : b).ImageSize()) / 1048576.0;
    }
    std::sort(ms.begin(), ms.end());
    // For 4 rounds this is ms[2], the upper of the two middle times.
    std::printf("ms=%.1f peak_rss_mb=%.1f picture_mb=%.1f\n", ms[ms.size() / 2], PeakMB(), pictureMB);
    return 0;
}
