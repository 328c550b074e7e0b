// Times the TGA and portable-map codecs on one file.
//   codec_tgapnm decode <file.tga|file.ppm> [rounds]
//   codec_tgapnm encode <tga|tga-rle|ppm> <source.ppm> <out file> [rounds]
// Prints "ms=<median> peak_rss_mb=<peak of the process> picture_mb=<pixels>"; run
// one measurement per process so that the peak belongs to it.
#include "benchtime.h"
#include "codecs/pnm/pnm.h"
#include "codecs/rscodec.h"
#include "codecs/tga/tga.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each timed round is one whole Decode or Encode call, opening and closing of the file included,
// and the call's result tells TimeRounds whether the round worked. In encode mode main decodes the
// source once before the clock runs, so that work stays out of the times while its bitmap still
// counts towards the peak. The median is taken from the sorted times in ms.
bool EndsWith(const std::string& s, const char* e)
{
    const size_t n = std::strlen(e);
    // The size test comes first because s.size() - n would wrap around for a name shorter than the
    // ending, and compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

bool Decode(const std::string& file, TRSBitmap& b)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    // The match is case-sensitive, and a name with another ending goes to the portable-map reader.
    if (EndsWith(file, ".tga"))
        TGARead(f, b, p, request);
    else
        PXMRead(f, b, p, request);
    return !progress.Aborted();
}

bool Encode(const std::string& format, TRSBitmap& b, const std::string& out)
{
    TRSFileStream f(out, TRSFileMode::Create);
    TIOParams p;
    // "tga" and "tga-rle" differ in this flag alone; both reach TGAWrite below.
    p.TGA_Compressed = format == "tga-rle";
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    if (format == "ppm")
        PXMWrite(f, b, p, request);
    else
        TGAWrite(f, b, p, request);
    return !progress.Aborted();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the head of bench/codec_tgapnm.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::vector<double> ms;
    double pictureMB = 0;
    auto time = [&](auto&& work, int rounds) { TimeRounds("codec_tgapnm", mode, rounds, ms, work); };
    if (mode == "decode") {
        const std::string file = argv[2];
        // atoi gives 0 for text that is no number, and max lifts that to one round.
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
        time(
            [&] {
                // A new bitmap for each round, so that no round decodes into storage left by the
                // one before.
                TRSBitmap b;
                const bool ok = Decode(file, b);
                pictureMB = double(b.ImageSize()) / 1048576.0;
                return ok;
            },
            rounds);
    } else if (mode == "encode" && argc >= 5) {
        const std::string format = argv[2], src = argv[3], out = argv[4];
        const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
        TRSBitmap b;
        if (!Decode(src, b)) return 1;
        pictureMB = double(b.ImageSize()) / 1048576.0;
        time([&] { return Encode(format, b, out); }, rounds);
    } else {
        return 2;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("ms=%.1f peak_rss_mb=%.1f picture_mb=%.1f\n", ms[ms.size() / 2], PeakMB(), pictureMB);
    return 0;
}
