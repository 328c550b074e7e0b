// Times the GIF codec and giflib on the same files.
//   codec_gif decode <file.gif> [rounds]          frame 0 into rs8p (native), as Pillow's "P"
//   codec_gif frames <file.gif> [rounds]          every frame composed, one pass, none kept
//   codec_gif encode <file.gif> <out.gif> [rounds] frame 0 (rs8p, its palette) written again
//   codec_gif giflib-decode <file.gif> [rounds]   DGifSlurp: every frame's indices
//   codec_gif giflib-encode <file.gif> <out.gif> [rounds] the indices of frame 0 through EGifPutLine
// Prints "ms=<median> peak_rss_mb=<peak resident size> base_rss_mb=<resident size
// before the timed rounds> heap_mb=<most heap in use during the timed rounds
// above what was in use before them> frame_mb=<one composed frame, 4 bytes a
// pixel>"; the decodes run once before the timed rounds, and the peaks are
// taken over those. The heap is counted exactly: this program puts its own
// malloc and free in front of the C library's.
#include "benchtime.h"
#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <gif_lib.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<int64_t> gHeapInUse{0}, gHeapPeak{0};

void* Counted(void* p)
{
    if (!p) return p;
    const int64_t now = gHeapInUse += int64_t(malloc_usable_size(p));
    int64_t peak = gHeapPeak.load();
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) { }
    return p;
}

void Uncounted(void* p)
{
    if (p) gHeapInUse -= int64_t(malloc_usable_size(p));
}

} // namespace

extern "C" void* malloc(size_t size)
{
    return Counted(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size)
{
    return Counted(__libc_calloc(count, size));
}

extern "C" void* realloc(void* p, size_t size)
{
    const int64_t old = p ? int64_t(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (!q && size != 0) return nullptr; // the old block stays as it was
    gHeapInUse -= old;
    return Counted(q);
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = Counted(__libc_memalign(alignment, size));
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

extern "C" void free(void* p)
{
    Uncounted(p);
    __libc_free(p);
}

namespace {

// A field of /proc/self/status in MB ("VmHWM", the peak resident size, or "VmRSS").
double StatusMB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    double kb = 0;
    while (status >> name) {
        if (name == std::string(key) + ":") {
            status >> kb;
            return kb / 1024.0;
        }
        std::getline(status, name);
    }
    return 0;
}

// Starts the peaks over from the resident size and the heap in use now
// (Linux: clear_refs 5).
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    gHeapPeak = gHeapInUse.load();
}

double Time(int rounds, const std::function<bool()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto s = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "codec_gif: the work failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
    }
    return Median(times);
}

bool ReadFrame(const std::string& file, TRSBitmap& b, TIOParams& p)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = true;
    GIFRead(in, b, p, request);
    return !progress.Aborted() && !b.IsEmpty();
}

// Every frame composed; frameMB receives the size of one.
bool ComposeAll(const std::string& file, double& frameMB)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    TIOParams settings;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    int32_t frames = 0;
    GIFReadFrames(in, settings, request, true, [&](TRSBitmap& frame, TIOParams&) {
        frameMB = double(frame.Width()) * frame.Height() * 4 / (1024.0 * 1024.0);
        ++frames;
        return true;
    });
    return !progress.Aborted() && frames > 0;
}

bool GiflibDecode(const std::string& file)
{
    int err = 0;
    GifFileType* g = DGifOpenFileName(file.c_str(), &err);
    if (!g) return false;
    const bool ok = DGifSlurp(g) == GIF_OK && g->ImageCount > 0;
    DGifCloseFile(g, &err);
    return ok;
}

// The indices, size and palette of frame 0 as giflib reads them.
struct TIndexed {
    int w = 0, h = 0;
    std::vector<GifByteType> px;
    std::vector<GifColorType> colours;
};

bool GiflibFrame(const std::string& file, TIndexed& out)
{
    int err = 0;
    GifFileType* g = DGifOpenFileName(file.c_str(), &err);
    if (!g) return false;
    bool ok = DGifSlurp(g) == GIF_OK && g->ImageCount > 0;
    if (ok) {
        const SavedImage& im = g->SavedImages[0];
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
        out.w = im.ImageDesc.Width;
        out.h = im.ImageDesc.Height;
        out.px.assign(im.RasterBits, im.RasterBits + size_t(out.w) * out.h);
        ok = map != nullptr;
        if (ok) out.colours.assign(map->Colors, map->Colors + map->ColorCount);
    }
    DGifCloseFile(g, &err);
    return ok;
}

bool GiflibEncode(const TIndexed& in, const std::string& file)
{
    int err = 0;
    GifFileType* g = EGifOpenFileName(file.c_str(), false, &err);
    if (!g) return false;
    ColorMapObject* map = GifMakeMapObject(int(in.colours.size()), in.colours.data());
    bool ok = EGifPutScreenDesc(g, in.w, in.h, 8, 0, map) == GIF_OK &&
        EGifPutImageDesc(g, 0, 0, in.w, in.h, false, nullptr) == GIF_OK;
    std::vector<GifByteType> row(size_t(in.w));
    for (int y = 0; y < in.h && ok; ++y) {
        std::memcpy(row.data(), in.px.data() + size_t(y) * in.w, size_t(in.w));
        ok = EGifPutLine(g, row.data(), in.w) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(g, &err) == GIF_OK && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: codec_gif decode|frames|encode|giflib-decode|giflib-encode file [out] [rounds]\n");
        return 2;
    }
    const std::string mode = argv[1], file = argv[2];
    const bool writes = mode == "encode" || mode == "giflib-encode";
    const std::string out = writes && argc > 3 ? argv[3] : "";
    const int rounds = std::max(1, std::atoi(argc > (writes ? 4 : 3) ? argv[writes ? 4 : 3] : "3"));
    double ms = 0, frameMB = 0;
    // A first round outside the measure: code pages and the allocator's own
    // growth do not count as the work's memory.
    double base = StatusMB("VmRSS");
    int64_t heapBase = gHeapInUse;
    const auto measured = [&](const std::function<bool()>& work) {
        if (!work()) return 0.0;
        ResetPeak();
        base = StatusMB("VmRSS");
        heapBase = gHeapInUse;
        return Time(rounds, work);
    };
    if (mode == "decode") {
        ms = measured([&] {
            TRSBitmap b;
            TIOParams p;
            return ReadFrame(file, b, p);
        });
    } else if (mode == "frames") {
        ms = measured([&] { return ComposeAll(file, frameMB); });
    } else if (mode == "encode") {
        TRSBitmap b;
        TIOParams p;
        if (!ReadFrame(file, b, p)) return 1;
        p.BitsPerSample = 8;
        ms = Time(rounds, [&] {
            TRSFileStream f(out, TRSFileMode::Create);
            TRSBufferedWriteStream w(f);
            TRSProgressRec progress;
            TRSCodecRequest request(progress);
            GIFWrite(w, b, p, request);
            w.Flush();
            return !progress.Aborted();
        });
    } else if (mode == "giflib-decode") {
        ms = measured([&] { return GiflibDecode(file); });
    } else if (mode == "giflib-encode") {
        TIndexed in;
        if (!GiflibFrame(file, in)) return 1;
        ms = Time(rounds, [&] { return GiflibEncode(in, out); });
    } else {
        std::fprintf(stderr, "codec_gif: unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double heapMB = double(gHeapPeak - heapBase) / (1024.0 * 1024.0);
    std::printf("ms=%.1f peak_rss_mb=%.3f base_rss_mb=%.3f heap_mb=%.3f frame_mb=%.3f\n", ms, StatusMB("VmHWM"), base,
        heapMB, frameMB);
    return 0;
}
