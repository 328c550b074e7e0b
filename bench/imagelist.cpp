// The packed image store under a thumbnail-browser load: many large images
// appended, then random hand-outs and fetches with a small cache.
//   imagelist [count 64] [width 1920] [height 1080] [cache 8] [rounds 200]
// Prints, for the file store and the memory store:
//   append_ms, get_ms (median of a GetBitmap + ReleaseBitmap), and beside the
//   latter peer_get_ms: the same bytes read with pread from a plain file into
//   a bitmap, and the ratio;
//   peak_extra_mb: how far the process's peak resident size rose over the
//   run, against bound_mb: what the store may hold (its blocks in memory for
//   the memory store, plus the cache, one handed-out bitmap and the staging
//   buffer of a pack).
#include "benchtime.h"
#include "core/pixels/rsimagelist.h"
#include "core/stream/rsfilebuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// VmHWM or VmRSS of this process in MB.
double StatusMB(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
    return 0;
}

// Starts a new peak: the high-water mark becomes the current size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void Run(bool inMemory, int count, int w, int h, int cache, int rounds)
{
    TRSBitmap source(w, h, rs24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = source.ScanLine(y);
        for (int64_t i = 0; i < source.RowLen(); ++i) row[i] = uint8_t(i * 7 + y);
    }
    const double mb = 1024.0 * 1024.0;
    const int64_t imageBytes = TRSVirtualImageList::RecordBytes(w, h, rs24RGB, false);
    ResetPeak();
    const double base = StatusMB("VmRSS:");

    TRSVirtualImageList list("ILIST", inMemory);
    list.SetCacheSize(cache);
    double t = Now();
    for (int i = 0; i < count; ++i) list.AddBitmap(source);
    const double appendMs = Now() - t;

    std::mt19937 gen(1);
    std::vector<double> ours;
    for (int r = 0; r < rounds; ++r) {
        const auto rec = list.Record(int32_t(gen() % uint32_t(count)));
        t = Now();
        auto b = list.GetBitmap(rec);
        list.ReleaseBitmap(rec, false);
        ours.push_back(Now() - t);
        if (!b || b->ScanLine(0)[5] != source.ScanLine(0)[5]) std::printf("wrong pixels\n");
        // A view drawing from the packed bytes of another image fills the cache.
        const auto shown = list.Record(int32_t(gen() % uint32_t(count)));
        list.Fetch(shown, rsaRead);
        list.Unfetch(shown);
    }
    const double peak = StatusMB("VmHWM:") - base;
    // Blocks (the memory store's, in pieces of 256 KB), the cache, one
    // handed-out bitmap and the 1 MB staging buffer of a pack.
    const double blocks = inMemory ? double(list.UsedEnd() + TRSVirtualImageList::InitialSize) : 0.0; // whole pieces
    const double bound = blocks + double(cache + 1) * double(imageBytes) + mb;

    // The peer: the same bytes in a plain file, read back row by row.
    std::vector<double> theirs;
    if (!inMemory) {
        TRSTemporaryFileStream raw(int64_t(count) * imageBytes, "ILISTPEER");
        std::vector<uint8_t> packed(static_cast<size_t>(imageBytes));
        for (int y = h - 1, at = 0; y >= 0; --y, at += int(source.RowLen()))
            std::memcpy(packed.data() + at, source.ScanLine(y), size_t(source.RowLen()));
        for (int i = 0; i < count; ++i) raw.WriteAt(int64_t(i) * imageBytes, packed.data(), imageBytes);
        std::vector<uint8_t> buffer(static_cast<size_t>(imageBytes));
        for (int r = 0; r < rounds; ++r) {
            const int64_t i = int64_t(gen() % uint32_t(count));
            t = Now();
            TRSBitmap b(w, h, rs24RGB);
            raw.ReadAt(i * imageBytes, buffer.data(), imageBytes);
            for (int y = h - 1, at = 0; y >= 0; --y, at += int(b.RowLen()))
                std::memcpy(b.ScanLine(y), buffer.data() + at, size_t(b.RowLen()));
            theirs.push_back(Now() - t);
        }
    }

    std::printf("%s store: %d images of %dx%d (%.1f MB each), cache %d\n", inMemory ? "memory" : "file", count, w, h,
        double(imageBytes) / mb, cache);
    std::printf(
        "  append_ms=%.1f (%.0f MB/s)\n", appendMs, double(count) * double(imageBytes) / mb / (appendMs / 1000));
    std::printf("  get_ms=%.3f", Median(ours));
    if (!theirs.empty()) std::printf(" peer_get_ms=%.3f ratio=%.2f", Median(theirs), Median(ours) / Median(theirs));
    std::printf("\n  peak_extra_mb=%.1f bound_mb=%.1f\n", peak, bound / mb);
}

} // namespace

int main(int argc, char** argv)
{
    auto arg = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };
    const int count = arg(1, 64), w = arg(2, 1920), h = arg(3, 1080), cache = arg(4, 8), rounds = arg(5, 200);
    Run(false, count, w, h, cache, rounds);
    Run(true, count, w, h, cache, rounds);
    return 0;
}
