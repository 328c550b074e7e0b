// Resampling: the filter family of TResampleFilter, contributor lists, the
// two-pass kernel resampler with its thread split, the dedicated bilinear,
// bicubic and fast-linear paths, nearest-neighbour stretching and the 1-bit
// projections. The engine works on row views (TRSPixels) so that it does not
// depend on where a bitmap keeps its rows; the TRSBitmap operations
// (RSResample, RSResampleBitmap, ...) are thin layers over it.
#pragma once

#include "core/base/rsdefs.h"
#include "core/base/rsresamplefilter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A view on the rows of one image; it owns nothing.
struct TRSPixels {
    int32_t Width = 0, Height = 0;
    TRSPixelFormat Format = rsNull;
    // Row y lies at Base + y * Stride (Stride may be negative) when Base is set ...
    uint8_t* Base = nullptr;
    int64_t Stride = 0;
    // ... otherwise RowAt(y) gives it. Such rows may be valid only until the next
    // call, so they are fetched one at a time and never from two threads.
    std::function<uint8_t*(int32_t)> RowAt;
    // Palette of rs8p images (256 entries).
    const TRGB* Palette = nullptr;

    uint8_t* Row(int32_t y) const { return Base ? Base + int64_t(y) * Stride : RowAt(y); }
    // Rows can be addressed from several threads at once.
    bool Direct() const { return Base != nullptr; }
    bool Empty() const { return Width <= 0 || Height <= 0 || Format == rsNull; }

    // A view on a plain top-down buffer.
    static TRSPixels FromBuffer(uint8_t* data, int32_t width, int32_t height, TRSPixelFormat format, int64_t stride)
    {
        TRSPixels p;
        p.Width = width;
        p.Height = height;
        p.Format = format;
        p.Base = data;
        p.Stride = stride;
        return p;
    }
};

using TRSProgressFn = std::function<void(int32_t percent)>;

struct TRSResampleOptions {
    int32_t MaxThreads = 4; // 0 or less means one thread
    int64_t MinPixelsForThreads = 65536; // smaller images are done in the calling thread
    // Multiply-adds an executor gets at least: waking more threads than the
    // work pays for costs more than it saves.
    double MinWorkPerThread = 2.0e5;
    TResampleFilter DefaultFilter = rfFastLinear; // replaces bilinear/bicubic where they do not apply
    int32_t Cores = 0; // processor cores; 0: counted here
    TRSProgressFn OnProgress; // percentages, from executor 0 only
    // Destination columns and rows the fast-linear filter computes (empty: all).
    TRSRect Clip;
    // false: the scalar code only (it gives the same bytes; tests compare both).
    bool Vector = true;
};

// Logical processors, counted once.
int32_t RSProcessorCount();

// --- kernels -----------------------------------------------------------------

struct TRSResampleKernel {
    double (*Fn)(double x);
    double Support;
};
// The kernel of filters 1..8; null for the others.
const TRSResampleKernel* RSResampleKernel(TResampleFilter filter);

// The platform-scaler values have no platform behind them here; each is done
// by the closest own filter: 14 nearest neighbour -> rfNone, 15 linear ->
// rfBilinear, 16 cubic -> rfBicubic, 17 Fant (a box-averaging reduction) ->
// rfFastLinear, 18 high-quality cubic -> rfLanczos3. Other values stay.
TResampleFilter RSPlatformFilterSubstitute(TResampleFilter filter);

// --- contributor lists -------------------------------------------------------

// For every output index: the source indices Start .. Start + Count - 1 with
// integer weights (zero inside gaps), and the divisor of the weighted sum.
// Result = clamp(Trunc((sum + Bias) / Divisor)).
struct TRSContributors {
    std::vector<int32_t> Start, Count, Offset, Divisor, Bias;
    std::vector<int32_t> Weights; // concatenated, Count[i] entries from Offset[i]
    int64_t MaxAbsSum = 0; // the largest sum of |weight| of one list
    int32_t Size() const { return int32_t(Start.size()); }
    void Reserve(int32_t lists, int64_t weights)
    {
        for (auto* v : {&Start, &Count, &Offset, &Divisor, &Bias}) v->reserve(size_t(lists));
        Weights.reserve(size_t(std::min<int64_t>(weights, int64_t(1) << 26)));
    }
};

// Kernel filters 1..8: the lists of one axis from srcSize to dstSize. Scale
// s = (dst - 1) / (src - 1) (dst / src when either is 1); output i is centred
// on c = i / s. Enlarging: weights round(256 f(c - j)); reducing: the kernel is
// widened to r / s and weights are round(256 f((c - j) s)). Indices outside are
// mirrored, then clamped; equal indices are merged.
TRSContributors RSKernelContributors(int32_t srcSize, int32_t dstSize, TResampleFilter filter);
// The dedicated bilinear (2 taps) and bicubic (4 taps, a = -1) interpolators:
// corners map onto corners, c = i (src - 1) / (dst - 1); weights in 1/4096
// summing to 4096, rounded to nearest.
TRSContributors RSInterpolatorContributors(int32_t srcSize, int32_t dstSize, bool bicubic);

// --- executors ---------------------------------------------------------------

// A unit of work, run by a worker thread of its own or in the caller.
class TRSExecutor {
public:
    explicit TRSExecutor(bool threaded) : FThreaded(threaded) { }
    virtual ~TRSExecutor() = default;
    virtual void Execute() = 0;
    bool Threaded() const { return FThreaded; }

private:
    friend class TRSThreadPool;
    bool FThreaded;
    std::atomic<bool> FDone{false};
    std::exception_ptr FError;
};

// Runs executors: Add starts a threaded one at once on a worker thread (the
// workers are started once per process and then wait for work, so a pass does
// not pay for creating threads), an unthreaded one runs in the caller before
// Add returns. WaitAll waits for every executor, frees them and rethrows the
// first error.
class TRSThreadPool {
public:
    TRSThreadPool() = default;
    ~TRSThreadPool();
    TRSThreadPool(const TRSThreadPool&) = delete;
    TRSThreadPool& operator=(const TRSThreadPool&) = delete;
    void Add(std::unique_ptr<TRSExecutor> executor);
    void WaitAll();
    int32_t Count() const { return int32_t(FList.size()); }

private:
    std::vector<std::unique_ptr<TRSExecutor>> FList;
    std::mutex FMutex;
    std::condition_variable FDone;
};

// The executor of one share of a pass (the horizontal kernel pass, and the
// other passes split the same way): its index (0 = the calling thread, the
// only one that reports progress), its first row and row count.
class TResampleHorizThread : public TRSExecutor {
public:
    using TPass = std::function<void(int32_t index, int32_t firstRow, int32_t rowCount)>;
    TResampleHorizThread(bool threaded, int32_t index, int32_t firstRow, int32_t rowCount, const TPass& pass)
        : TRSExecutor(threaded), FIndex(index), FFirstRow(firstRow), FRowCount(rowCount), FPass(pass)
    {
    }
    void Execute() override { FPass(FIndex, FFirstRow, FRowCount); }

private:
    int32_t FIndex, FFirstRow, FRowCount;
    const TPass& FPass;
};

// --- the engine --------------------------------------------------------------

// Runs body(index, first, count) over count items split among n executors
// (each count div n items, the last the rest); executor 0 is the calling
// thread. The first error of any executor is rethrown.
void RSRunSplit(int32_t count, int32_t n, const std::function<void(int32_t, int32_t, int32_t)>& body);

// The number of executors for a pass over an image of w x h pixels.
int32_t RSResampleExecutorCount(int64_t pixels, bool direct, const TRSResampleOptions& options);

// Resamples src into dst (already allocated at the target size). Supported
// pairs: same format among rs8g, rs16g, rs24RGB, rs32RGB, rsCMYK, rsCIELab,
// rsRGB48, rs32f for every filter except the projections; rs1g -> rs24RGB
// (gray) and rs1g -> rs1g with rfProjectBW / rfProjectWB; rs24RGB -> rs1g
// with the projections. rfNone stretches by nearest neighbour in every format
// (dst in src's format, rs8p included). Returns false for an unsupported pair.
bool RSResamplePixels(
    const TRSPixels& src, const TRSPixels& dst, TResampleFilter filter, const TRSResampleOptions& options = {});

// Nearest neighbour: column x reads min(w - 1, Trunc(x w / W)), row y likewise.
void RSStretchNearest(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options = {});

// The kernel path of one axis pair (filters 1..8) and the dedicated
// interpolators, for the sample formats above.
bool RSResampleSeparable(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& horz,
    const TRSContributors& vert, const TRSResampleOptions& options);

// Fast linear / box filter.
bool RSResampleFastLinear(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options);

// 1-bit sources: projection into rs1g (black wins for rfProjectBW, white for
// rfProjectWB); rs24RGB sources: a pixel is white when R, G and B exceed 128.
void RSProject1Bit(const TRSPixels& src, const TRSPixels& dst, bool blackWins, const TRSResampleOptions& options);
// rs1g -> rs24RGB gray: each output is the fraction of white among the source
// pixels it covers (box reduction; enlarging maps by nearest neighbour).
void RS1BitToGray(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options);
