// The resampling engine on row views. Weights are small integers applied with
// exact arithmetic: 8-bit data accumulates in float while every partial sum
// stays below 2^24 (then the float sums are exact integers and a correctly
// rounded division truncates exactly), in double otherwise. So the SIMD and
// the scalar code, and any thread split, give the same bytes.
#include "core/render/rsresample.h"
#include "core/render/rsresample_simd.h"

#include "core/base/rsnumeric.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>

static_assert(std::endian::native == std::endian::little, "16-bit samples are read in place");

// ---------------------------------------------------------------------------
// kernels

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds half to even as nearbyint does in the default mode, without the
// library call: adding and removing 1.5 * 2^52 leaves no fraction bits (IEEE
// arithmetic, the build never uses fast-math).
inline double RoundHalfEven(double v)
{
    if (std::fabs(v) < 1.0e15) {
        constexpr double kMagic = 6755399441055744.0;
        return (v + kMagic) - kMagic;
    }
    return std::nearbyint(v);
}

double KTriangle(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}
double KHermite(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}
double KBell(double x)
{
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}
double KBSpline(double x)
{
    x = std::fabs(x);
    if (x < 1.0) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
    if (x < 2.0) {
        const double t = 2.0 - x;
        return t * t * t / 6.0;
    }
    return 0.0;
}
double Sinc(double t)
{
    if (t == 0.0) return 1.0;
    t *= kPi;
    return std::sin(t) / t;
}
double KLanczos3(double x)
{
    if (std::fabs(x) < 3.0) return Sinc(x) * Sinc(x / 3.0);
    return 0.0;
}
double KMitchell(double x)
{
    x = std::fabs(x);
    if (x < 1.0) return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    if (x < 2.0) return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}
double KNearest(double x)
{
    return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
}
double KLinear(double x)
{
    return (x >= -1.0 && x < 1.0) ? 1.0 - std::fabs(x) : 0.0;
}

// Indexed by the filter value; entry 0 is unused.
const TRSResampleKernel kKernels[9] = {
    {nullptr, 0.0},
    {KTriangle, 1.0},
    {KHermite, 1.0},
    {KBell, 1.5},
    {KBSpline, 2.0},
    {KLanczos3, 3.0},
    {KMitchell, 2.0},
    {KNearest, 1.0},
    {KLinear, 1.0},
};

double CubicA1(double x)
{
    x = std::fabs(x);
    if (x <= 1.0) return x * x * x - 2.0 * x * x + 1.0;
    if (x <= 2.0) return -x * x * x + 5.0 * x * x - 8.0 * x + 4.0;
    return 0.0;
}

} // namespace

const TRSResampleKernel* RSResampleKernel(TResampleFilter filter)
{
    if (filter >= rfTriangle && filter <= rfLinear) return &kKernels[filter];
    return nullptr;
}

TResampleFilter RSPlatformFilterSubstitute(TResampleFilter filter)
{
    switch (filter) {
    case rfWICNearestNeighbor:
        return rfNone;
    case rfWICLinear:
        return rfBilinear;
    case rfWICCubic:
        return rfBicubic;
    case rfWICFant:
        return rfFastLinear;
    case rfWICCubicHQ:
        return rfLanczos3;
    default:
        return filter;
    }
}

int32_t RSProcessorCount()
{
    static const int32_t count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : int32_t(n);
    }();
    return count;
}

// ---------------------------------------------------------------------------
// contributor lists

namespace {

// The taps of one list: (source index, weight) pairs, merged by index.
class Taps {
public:
    void clear() { FV.clear(); }
    void add(int32_t j, int64_t w) { FV.emplace_back(j, w); }
    // Sorted by index with equal indices summed.
    const std::vector<std::pair<int32_t, int64_t>>& merged()
    {
        auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(FV.begin(), FV.end(), byIndex)) std::sort(FV.begin(), FV.end(), byIndex);
        size_t n = 0;
        for (size_t i = 0; i < FV.size(); ++i) {
            if (n > 0 && FV[n - 1].first == FV[i].first)
                FV[n - 1].second += FV[i].second;
            else
                FV[n++] = FV[i];
        }
        FV.resize(n);
        return FV;
    }

private:
    std::vector<std::pair<int32_t, int64_t>> FV;
};

// Adds one list from its taps.
void AppendList(TRSContributors& c, Taps& tapList, int32_t bias, int32_t forcedDivisor)
{
    const auto& taps = tapList.merged();
    int32_t start = 0, count = 0;
    int64_t sum = 0, abssum = 0;
    int32_t first = -1, last = -1;
    for (const auto& [j, w] : taps) {
        if (w == 0) continue;
        if (first < 0) first = j;
        last = j;
        sum += w;
        abssum += w < 0 ? -w : w;
    }
    if (first >= 0) {
        start = first;
        count = last - first + 1;
    }
    c.Start.push_back(start);
    c.Count.push_back(count);
    c.Offset.push_back(int32_t(c.Weights.size()));
    const size_t base = c.Weights.size();
    c.Weights.resize(base + size_t(count), 0); // zero inside gaps
    for (const auto& [j, w] : taps)
        if (j >= start && j < start + count) c.Weights[base + size_t(j - start)] = int32_t(w);
    int64_t divisor = forcedDivisor ? forcedDivisor : sum;
    if (divisor == 0) divisor = 256;
    c.Divisor.push_back(RSClampTo<int32_t>(divisor));
    c.Bias.push_back(bias);
    c.MaxAbsSum = std::max(c.MaxAbsSum, abssum);
}

int32_t MirrorClamp(int64_t j, int32_t n)
{
    if (j < 0) j = -j;
    if (j >= n) j = 2 * int64_t(n) - 1 - j;
    return int32_t(std::clamp<int64_t>(j, 0, n - 1));
}

} // namespace

TRSContributors RSKernelContributors(int32_t srcSize, int32_t dstSize, TResampleFilter filter)
{
    TRSContributors c;
    const TRSResampleKernel* k = RSResampleKernel(filter);
    if (!k || srcSize <= 0 || dstSize <= 0) return c;
    const double s =
        (srcSize > 1 && dstSize > 1) ? double(dstSize - 1) / double(srcSize - 1) : double(dstSize) / double(srcSize);
    const double sc = s >= 1.0 ? 1.0 : s;
    const double r = k->Support / sc;
    c.Reserve(dstSize, int64_t(dstSize) * (2 * int64_t(std::ceil(r)) + 2));
    Taps taps;
    for (int32_t i = 0; i < dstSize; ++i) {
        const double centre = i / s;
        taps.clear();
        const int64_t lo = int64_t(std::floor(centre - r)), hi = int64_t(std::ceil(centre + r));
        for (int64_t j = lo; j <= hi; ++j) {
            // Reducing, the weight is not multiplied by s as well: that factor
            // cancels in the division by the sum and only made the weights round
            // to 0 (a black picture) for large reductions.
            const int64_t w = int64_t(std::nearbyint(256.0 * k->Fn((centre - double(j)) * sc)));
            if (w == 0) continue;
            taps.add(MirrorClamp(j, srcSize), w);
        }
        AppendList(c, taps, 0, 0);
    }
    return c;
}

TRSContributors RSInterpolatorContributors(int32_t srcSize, int32_t dstSize, bool bicubic)
{
    TRSContributors c;
    if (srcSize <= 0 || dstSize <= 0) return c;
    const int n = bicubic ? 4 : 2;
    c.Start.resize(size_t(dstSize));
    c.Count.resize(size_t(dstSize));
    c.Offset.resize(size_t(dstSize));
    c.Divisor.assign(size_t(dstSize), 4096);
    c.Bias.assign(size_t(dstSize), 2048);
    c.Weights.assign(size_t(dstSize) * size_t(n), 0);
    int32_t* weights = c.Weights.data();
    int32_t used = 0;
    auto roundInt = [](double x) { return int64_t(RoundHalfEven(x)); };
    for (int32_t i = 0; i < dstSize; ++i) {
        const double centre = dstSize > 1 ? double(i) * double(srcSize - 1) / double(dstSize - 1) : 0.0;
        const int64_t base = int64_t(centre); // centre >= 0: truncation is the floor
        const double f = centre - double(base);
        int64_t q[4];
        if (!bicubic) {
            q[0] = roundInt(4096.0 * (1.0 - f));
            q[1] = 4096 - q[0];
        } else {
            int64_t sum = 0, best = 0;
            for (int t = 0; t < 4; ++t) {
                q[t] = roundInt(4096.0 * CubicA1(f - double(t - 1)));
                sum += q[t];
                if (q[t] > q[best]) best = t;
            }
            q[best] += 4096 - sum;
        }
        // The taps in index order (clamping keeps the order), equal indices summed.
        int32_t js[4];
        int64_t ws[4];
        int m = 0;
        for (int t = 0; t < n; ++t) {
            if (q[t] == 0) continue;
            const int32_t j = int32_t(std::clamp<int64_t>(bicubic ? base - 1 + t : base + t, 0, srcSize - 1));
            if (m > 0 && js[m - 1] == j) {
                ws[m - 1] += q[t];
            } else {
                js[m] = j;
                ws[m] = q[t];
                ++m;
            }
        }
        int lo = 0, hi = m - 1;
        while (lo <= hi && ws[lo] == 0) ++lo;
        while (hi >= lo && ws[hi] == 0) --hi;
        const int32_t start = lo <= hi ? js[lo] : 0, count = lo <= hi ? js[hi] - js[lo] + 1 : 0;
        c.Start[size_t(i)] = start;
        c.Count[size_t(i)] = count;
        c.Offset[size_t(i)] = used;
        int64_t abssum = 0;
        for (int k = lo; k <= hi; ++k) {
            weights[used + js[k] - start] = int32_t(ws[k]); // zero inside gaps
            abssum += ws[k] < 0 ? -ws[k] : ws[k];
        }
        used += count;
        c.MaxAbsSum = std::max(c.MaxAbsSum, abssum);
    }
    c.Weights.resize(size_t(used));
    return c;
}

// ---------------------------------------------------------------------------
// executors

namespace {

// One step of a polling loop: tells the processor that this thread waits.
inline void RSCpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Worker threads shared by every pool; started on demand, never stopped (they
// wait for work and end with the process). A worker that runs out of work
// keeps polling for a short while before it sleeps: resampling calls come in
// runs (repaints, a batch of pictures), and waking a sleeping thread costs
// tens of microseconds, as much as a whole pass over a small picture.
class Workers {
public:
    static Workers& Get()
    {
        static Workers* w = new Workers;
        return *w;
    }
    void Submit(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FQueue.push_back(std::move(job));
        FQueued.store(int32_t(FQueue.size()), std::memory_order_release);
        if (int32_t(FQueue.size()) > FWaiting) {
            // every free worker has a job already: one more thread
            ++FWaiting;
            std::thread t([this] { Loop(); });
            t.detach();
        } else if (int32_t(FQueue.size()) > FWaiting - FSleeping) {
            FWake.notify_one(); // more jobs than polling workers
        }
    }

private:
    // How long a free worker polls before it sleeps.
    static constexpr auto kPoll = std::chrono::microseconds(200);

    void Loop()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            // FWaiting counts this thread from here (Submit counted a new one).
            // Poll while the time lasts; a job another worker took first
            // means polling on.
            const auto end = std::chrono::steady_clock::now() + kPoll;
            while (FQueue.empty()) {
                lock.unlock();
                const bool seen = Poll(end);
                lock.lock();
                if (!seen) break;
            }
            if (FQueue.empty()) {
                ++FSleeping;
                FWake.wait(lock, [this] { return !FQueue.empty(); });
                --FSleeping;
            }
            --FWaiting;
            std::function<void()> job = std::move(FQueue.front());
            FQueue.pop_front();
            FQueued.store(int32_t(FQueue.size()), std::memory_order_release);
            lock.unlock();
            job();
            lock.lock();
            ++FWaiting;
        }
    }
    // True when a job was queued before end.
    bool Poll(std::chrono::steady_clock::time_point end) const
    {
        for (int32_t i = 1;; ++i) {
            if (FQueued.load(std::memory_order_acquire) > 0) return true;
            RSCpuRelax();
            if ((i & 63) == 0 && std::chrono::steady_clock::now() > end) return false;
        }
    }
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
    std::atomic<int32_t> FQueued{0}; // FQueue.size(), readable without the lock
    int32_t FWaiting = 0; // threads without a job, polling or asleep
    int32_t FSleeping = 0; // of these, asleep on FWake
};

} // namespace

TRSThreadPool::~TRSThreadPool()
{
    try {
        WaitAll();
    } catch (...) {
    }
}

void TRSThreadPool::Add(std::unique_ptr<TRSExecutor> executor)
{
    TRSExecutor* e = executor.get();
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FList.push_back(std::move(executor));
    }
    auto run = [e] {
        try {
            e->Execute();
        } catch (...) {
            e->FError = std::current_exception();
        }
    };
    if (e->Threaded()) {
        Workers::Get().Submit([this, e, run] {
            run();
            std::lock_guard<std::mutex> lock(FMutex);
            e->FDone.store(true, std::memory_order_release);
            FDone.notify_all();
        });
    } else {
        run();
        e->FDone.store(true, std::memory_order_release);
    }
}

void TRSThreadPool::WaitAll()
{
    // The executors of one pass end at about the same time: poll for them a
    // little before sleeping on the condition.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (size_t k = 0, i = 1; k < FList.size(); ++i) {
        if (FList[k]->FDone.load(std::memory_order_acquire)) {
            ++k;
            continue;
        }
        RSCpuRelax();
        if ((i & 63) == 0 && std::chrono::steady_clock::now() > end) break;
    }
    std::exception_ptr first;
    std::unique_lock<std::mutex> lock(FMutex);
    for (auto& e : FList) {
        FDone.wait(lock, [&] { return e->FDone.load(std::memory_order_acquire); });
        if (e->FError && !first) first = e->FError;
    }
    FList.clear();
    lock.unlock();
    if (first) std::rethrow_exception(first);
}

int32_t RSResampleExecutorCount(int64_t pixels, bool direct, const TRSResampleOptions& options)
{
    if (!direct || pixels < options.MinPixelsForThreads) return 1;
    const int32_t maxThreads = std::max(1, options.MaxThreads); // 0 or less: one thread
    return std::max(1, std::min(maxThreads, options.Cores > 0 ? options.Cores : RSProcessorCount()));
}

namespace {

// Progress in percent, reported only when it changes.
class Progress {
public:
    Progress(const TRSProgressFn& fn, int64_t total) : FFn(fn), FTotal(total) { }
    void Report(int64_t done)
    {
        if (!FFn) return;
        const int32_t p = int32_t(double(done) * 100.0 / (double(FTotal) + 0.5));
        if (p != FLast) {
            FLast = p;
            FFn(p);
        }
    }

private:
    const TRSProgressFn& FFn;
    int64_t FTotal;
    int32_t FLast = -1;
};

// Splits count items over n executors: each gets count div n, the last the
// rest (the horizontal pass of the kernel filters), or, even, executor e gets
// items [e count / n, (e + 1) count / n): shares differ by at most one item, so
// no executor keeps the others waiting (the passes the split is free for).
void RunSplit(int32_t count, int32_t n, const std::function<void(int32_t, int32_t, int32_t)>& body, bool even = false)
{
    if (count <= 0) return;
    n = std::max(1, std::min(n, count));
    if (n == 1) {
        body(0, 0, count);
        return;
    }
    const int32_t per = count / n;
    auto firstOf = [&](int32_t e) { return even ? int32_t(int64_t(e) * count / n) : e * per; };
    TRSThreadPool pool;
    for (int32_t e = n - 1; e >= 1; --e) {
        const int32_t first = firstOf(e);
        const int32_t cnt = e == n - 1 ? count - first : firstOf(e + 1) - first;
        pool.Add(std::make_unique<TResampleHorizThread>(true, e, first, cnt, body));
    }
    pool.Add(std::make_unique<TResampleHorizThread>(false, 0, 0, firstOf(1), body));
    pool.WaitAll();
}

// ---------------------------------------------------------------------------
// sample formats

enum SampleKind {
    kU8,
    kU16,
    kF32
};
struct FormatInfo {
    SampleKind kind;
    int channels;
    bool lab; // a and b are signed bytes: handled as b ^ 0x80
};

bool GetFormatInfo(TRSPixelFormat f, FormatInfo& info)
{
    switch (f) {
    case rs8g:
        info = {kU8, 1, false};
        return true;
    case rs24RGB:
        info = {kU8, 3, false};
        return true;
    case rs32RGB:
        info = {kU8, 4, false};
        return true;
    case rsCMYK:
        info = {kU8, 4, false};
        return true;
    case rsCIELab:
        info = {kU8, 3, true};
        return true;
    case rs16g:
        info = {kU16, 1, false};
        return true;
    case rsRGB48:
        info = {kU16, 3, false};
        return true;
    case rs32f:
        info = {kF32, 1, false};
        return true;
    default:
        return false;
    }
}

template <class T>
struct Sample;
template <>
struct Sample<uint8_t> {
    static constexpr bool kInt = true;
    static constexpr int32_t kMax = 255;
};
template <>
struct Sample<uint16_t> {
    static constexpr bool kInt = true;
    static constexpr int32_t kMax = 65535;
};
template <>
struct Sample<float> {
    static constexpr bool kInt = false;
    static constexpr int32_t kMax = 1;
};

template <class T, bool LAB>
inline T LabIn(T v, int c)
{
    if constexpr (LAB)
        return (c != 0) ? T(v ^ 0x80) : v;
    else
        return v;
}

template <class T, class A>
inline T Store(A sum, A bias, A divisor)
{
    if constexpr (Sample<T>::kInt) {
        const A q = std::trunc((sum + bias) / divisor);
        if (!(q > A(0))) return T(0);
        if (q >= A(Sample<T>::kMax)) return T(Sample<T>::kMax);
        return T(q);
    } else {
        (void)bias;
        return T(sum / divisor);
    }
}

// Aligned scratch rows (the work bitmap of the two-pass resampler).
class WorkRows {
public:
    ~WorkRows()
    {
        // A block of up to 32 MB stays with the thread for the next call (repaints
        // resample the same sizes again and again); larger ones are freed.
        if (FData && FSize <= (size_t(32) << 20) && FSize > Cache().size) {
            Cache().data = std::move(FData);
            Cache().size = FSize;
        }
    }
    void Allocate(int32_t rows, int64_t rowBytes)
    {
        FRowBytes = (rowBytes + 63 + 64) / 64 * 64; // 64 spare bytes for vector reads
        FSize = size_t(FRowBytes * std::max(rows, 1) + 64);
        if (Cache().data && Cache().size >= FSize) {
            FData = std::move(Cache().data);
            FSize = Cache().size;
            Cache().size = 0;
        } else {
            FData.reset(new uint8_t[FSize]);
        }
        FBase = FData.get() + (64 - (reinterpret_cast<uintptr_t>(FData.get()) & 63)) % 64;
    }
    uint8_t* Row(int32_t r) const { return FBase + int64_t(r) * FRowBytes; }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
    };
    static Block& Cache()
    {
        thread_local Block block;
        return block;
    }
    std::unique_ptr<uint8_t[]> FData;
    size_t FSize = 0;
    uint8_t* FBase = nullptr;
    int64_t FRowBytes = 0;
};

// ---------------------------------------------------------------------------
// the two-pass separable resampler

template <class T, int C, class A, bool LAB>
void HorzRowScalar(const T* s, T* o, const TRSContributors& hz, int32_t first, int32_t last)
{
    for (int32_t i = first; i < last; ++i) {
        A acc[C] = {};
        const int32_t* w = hz.Weights.data() + hz.Offset[i];
        const T* p = s + int64_t(hz.Start[i]) * C;
        const int32_t n = hz.Count[i];
        for (int32_t k = 0; k < n; ++k) {
            const A wk = A(w[k]);
            for (int c = 0; c < C; ++c) acc[c] += wk * A(LabIn<T, LAB>(p[k * C + c], c));
        }
        const A bias = A(hz.Bias[i]), div = A(hz.Divisor[i]);
        for (int c = 0; c < C; ++c) o[int64_t(i) * C + c] = Store<T, A>(acc[c], bias, div);
    }
}

template <class T, int C, class A, bool LAB>
void VertRowScalar(const T* const* rows, const int32_t* w, int32_t n, A bias, A div, T* o, int64_t elements)
{
    constexpr int64_t kChunk = 512;
    A acc[kChunk];
    for (int64_t x0 = 0; x0 < elements; x0 += kChunk) {
        const int64_t m = std::min(kChunk, elements - x0);
        std::fill(acc, acc + m, A(0));
        for (int32_t k = 0; k < n; ++k) {
            const A wk = A(w[k]);
            if (!rows[k]) continue;
            const T* r = rows[k] + x0;
            for (int64_t e = 0; e < m; ++e) acc[e] += wk * A(r[e]);
        }
        for (int64_t e = 0; e < m; ++e) {
            T v = Store<T, A>(acc[e], bias, div);
            if constexpr (LAB) {
                if ((x0 + e) % 3 != 0) v = T(v ^ 0x80);
            }
            o[x0 + e] = v;
        }
    }
}

template <class T, int C, class A, bool LAB>
bool SeparableTyped(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& hz, const TRSContributors& vt,
    const TRSResampleOptions& options)
{
    const int32_t W = dst.Width, H = dst.Height, h = src.Height;
    const int64_t elements = int64_t(W) * C;

    // The source rows the vertical lists use with a weight other than 0.
    std::vector<int32_t> workIndex(static_cast<size_t>(h), -1);
    std::vector<int32_t> needed;
    for (int32_t y = 0; y < vt.Size(); ++y) {
        const int32_t* w = vt.Weights.data() + vt.Offset[y];
        for (int32_t k = 0; k < vt.Count[y]; ++k)
            if (w[k] != 0) workIndex[size_t(vt.Start[y] + k)] = 0;
    }
    for (int32_t y = 0; y < h; ++y)
        if (workIndex[size_t(y)] == 0) {
            workIndex[size_t(y)] = int32_t(needed.size());
            needed.push_back(y);
        }

    constexpr bool kSimd8 = std::is_same_v<T, uint8_t> && std::is_same_v<A, float> && !LAB;
    const bool simd = kSimd8 && options.Vector && RSSimdAvailable();
    const bool simdHorz = simd && (C >= 3 || C == 1);
    TRSSimdHorzPlan plan;
    if (simdHorz) plan = RSSimdPlanHorz(hz, C, src.Width);
    auto byWork = [&options](int32_t n, double work) {
        return std::max(1, std::min(n, int32_t(std::min(1.0e9, work / std::max(1.0, options.MinWorkPerThread)))));
    };
    double tapsH = 0, tapsV = 0;
    for (int32_t i = 0; i < hz.Size(); ++i) tapsH += hz.Count[i];
    for (int32_t i = 0; i < vt.Size(); ++i) tapsV += vt.Count[i];
    // A destination far larger than the caches is written around them.
    const bool stream = double(elements) * H > 32.0e6;

    // One horizontal row of needed source row r into o (two rows at once when
    // o1 is given: they share the weights).
    auto horzRow = [&](int32_t r, T* o, T* o1, int32_t next) {
        const T* s = reinterpret_cast<const T*>(src.Row(needed[size_t(r)]));
        if constexpr (kSimd8) {
            if (simdHorz && C == 1) {
                RSSimdHorzRow8Gray(s, o, hz, plan);
                if (o1) RSSimdHorzRow8Gray(reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1])), o1, hz, plan);
                return;
            }
            if (simdHorz) {
                const uint8_t* pre = next >= 0 ? src.Row(needed[size_t(next)]) : nullptr;
                if (o1)
                    RSSimdHorzRow8(s, o, reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1])), o1, hz, plan, pre);
                else
                    RSSimdHorzRow8(s, o, nullptr, nullptr, hz, plan, pre);
                return;
            }
        }
        HorzRowScalar<T, C, A, LAB>(s, o, hz, 0, W);
        if (o1) HorzRowScalar<T, C, A, LAB>(reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1])), o1, hz, 0, W);
    };
    auto vertRow = [&](int32_t y, const T* const* rows) {
        const int32_t* w = vt.Weights.data() + vt.Offset[y];
        T* o = reinterpret_cast<T*>(dst.Row(y));
        if constexpr (kSimd8) {
            if (simd) {
                RSSimdVertRow8(reinterpret_cast<const uint8_t* const*>(rows), w, vt.Count[y], float(vt.Bias[y]),
                    float(vt.Divisor[y]), reinterpret_cast<uint8_t*>(o), elements, stream);
                return;
            }
        }
        VertRowScalar<T, C, A, LAB>(rows, w, vt.Count[y], A(vt.Bias[y]), A(vt.Divisor[y]), o, elements);
    };

    // Fused passes: every executor takes a band of destination rows and keeps
    // only the work rows one destination row uses in a small ring (they stay
    // in the cache, and one dispatch serves both passes). Work rows shared by
    // two bands are computed by both (same bytes); the split is chosen only
    // when that repeats little work.
    if (src.Direct() && dst.Direct()) {
        std::vector<int32_t> lo(size_t(H), 0), hi(size_t(H), -1);
        int32_t ring = 1;
        for (int32_t y = 0; y < H; ++y) {
            const int32_t* w = vt.Weights.data() + vt.Offset[y];
            int32_t a = INT32_MAX, b = -1;
            for (int32_t k = 0; k < vt.Count[y]; ++k)
                if (w[k] != 0) {
                    const int32_t wi = workIndex[size_t(vt.Start[y] + k)];
                    a = std::min(a, wi);
                    b = std::max(b, wi);
                }
            if (b >= 0) {
                lo[size_t(y)] = a;
                hi[size_t(y)] = b;
                ring = std::max(ring, b - a + 1);
            }
        }
        const int64_t neededRows = int64_t(needed.size());
        const int32_t avail = std::max(1,
            std::min(H,
                byWork(
                    RSResampleExecutorCount(std::max(int64_t(src.Width) * src.Height, int64_t(W) * H), true, options),
                    tapsH * C * double(neededRows) + tapsV * double(elements))));
        int32_t n = avail;
        // rows computed twice at the band borders of RunSplit
        auto repeated = [&](int32_t parts) {
            int64_t extra = 0;
            for (int32_t e = 1; e < parts; ++e) {
                const int32_t yb = int32_t(int64_t(e) * H / parts); // the even split's borders
                int32_t prevHi = -1;
                for (int32_t y = yb - 1; y >= 0 && y >= yb - 4; --y) prevHi = std::max(prevHi, hi[size_t(y)]);
                if (hi[size_t(yb)] >= 0 && prevHi >= lo[size_t(yb)]) extra += prevHi - lo[size_t(yb)] + 1;
            }
            return extra;
        };
        // The split may repeat up to 6 % of all the work; it saves the
        // memory of a whole work bitmap (and its traffic).
        const double rowWork = tapsH * C, allWork = rowWork * double(neededRows) + tapsV * double(elements);
        while (n > 1 && double(repeated(n)) * rowWork > 0.06 * allWork) --n;
        // A split that repeats too much work keeps the two separate passes.
        if (2 * n >= avail) {
            Progress progress(options.OnProgress, H);
            std::function<void(int32_t, int32_t, int32_t)> band = [&](int32_t index, int32_t first, int32_t count) {
                WorkRows work;
                work.Allocate(ring, elements * int64_t(sizeof(T)));
                std::vector<int32_t> tag(size_t(ring), -1);
                std::vector<const T*> rows;
                for (int32_t y = first; y < first + count; ++y) {
                    for (int32_t k = lo[size_t(y)]; k <= hi[size_t(y)]; ++k) {
                        if (tag[size_t(k % ring)] == k) continue;
                        T* o = reinterpret_cast<T*>(work.Row(k % ring));
                        tag[size_t(k % ring)] = k;
                        const bool pair = k + 1 <= hi[size_t(y)] && tag[size_t((k + 1) % ring)] != k + 1;
                        T* o1 = pair ? reinterpret_cast<T*>(work.Row((k + 1) % ring)) : nullptr;
                        const int32_t next = k + (pair ? 2 : 1) < neededRows ? k + (pair ? 2 : 1) : -1;
                        horzRow(k, o, o1, next);
                        if (pair) {
                            ++k;
                            tag[size_t(k % ring)] = k;
                        }
                    }
                    const int32_t cnt = vt.Count[y];
                    rows.assign(size_t(cnt), nullptr);
                    const int32_t* w = vt.Weights.data() + vt.Offset[y];
                    for (int32_t k = 0; k < cnt; ++k)
                        if (w[k] != 0)
                            rows[size_t(k)] =
                                reinterpret_cast<const T*>(work.Row(workIndex[size_t(vt.Start[y] + k)] % ring));
                    vertRow(y, rows.data());
                    if (index == 0) progress.Report(int64_t(double(y - first + 1) * double(H) / double(count)));
                }
            };
            RunSplit(H, n, band, true);
            return true;
        }
    }

    WorkRows work;
    work.Allocate(int32_t(needed.size()), elements * int64_t(sizeof(T)));

    const int64_t totalUnits = int64_t(needed.size()) + H;
    Progress progress(options.OnProgress, totalUnits);

    // Horizontal pass into the work rows.
    const int32_t nh = byWork(RSResampleExecutorCount(int64_t(src.Width) * src.Height, src.Direct(), options),
        tapsH * C * double(needed.size()));
    std::function<void(int32_t, int32_t, int32_t)> horz = [&](int32_t index, int32_t first, int32_t count) {
        const int64_t share = count;
        for (int32_t r = first; r < first + count; ++r) {
            const T* s = reinterpret_cast<const T*>(src.Row(needed[size_t(r)]));
            T* o = reinterpret_cast<T*>(work.Row(r));
            bool doneSimd = false;
            if constexpr (kSimd8) {
                if (simdHorz && C == 1) {
                    RSSimdHorzRow8Gray(s, o, hz, plan);
                    doneSimd = true;
                } else if (simdHorz) {
                    if (r + 1 < first + count && src.Direct()) {
                        const T* s1 = reinterpret_cast<const T*>(src.Row(needed[size_t(r) + 1]));
                        T* o1 = reinterpret_cast<T*>(work.Row(r + 1));
                        const uint8_t* next = r + 2 < first + count ? src.Row(needed[size_t(r) + 2]) : nullptr;
                        RSSimdHorzRow8(s, o, s1, o1, hz, plan, next);
                        ++r;
                    } else {
                        RSSimdHorzRow8(s, o, nullptr, nullptr, hz, plan);
                    }
                    doneSimd = true;
                }
            }
            if (!doneSimd) HorzRowScalar<T, C, A, LAB>(s, o, hz, 0, W);
            if (index == 0) progress.Report(int64_t(double(r - first + 1) * double(needed.size()) / double(share)));
        }
    };
    RunSplit(int32_t(needed.size()), nh, horz);

    // Vertical pass into the destination rows.
    const int32_t nv = byWork(RSResampleExecutorCount(int64_t(W) * H, dst.Direct(), options), tapsV * double(elements));
    const int64_t base = int64_t(needed.size());
    std::function<void(int32_t, int32_t, int32_t)> vert = [&](int32_t index, int32_t first, int32_t count) {
        std::vector<const T*> rows;
        for (int32_t y = first; y < first + count; ++y) {
            const int32_t n = vt.Count[y];
            rows.assign(size_t(n), nullptr);
            const int32_t* w = vt.Weights.data() + vt.Offset[y];
            for (int32_t k = 0; k < n; ++k)
                if (w[k] != 0)
                    rows[size_t(k)] = reinterpret_cast<const T*>(work.Row(workIndex[size_t(vt.Start[y] + k)]));
            T* o = reinterpret_cast<T*>(dst.Row(y));
            bool doneSimd = false;
            if constexpr (kSimd8) {
                if (simd) {
                    RSSimdVertRow8(reinterpret_cast<const uint8_t* const*>(rows.data()), w, n, float(vt.Bias[y]),
                        float(vt.Divisor[y]), reinterpret_cast<uint8_t*>(o), elements, stream);
                    doneSimd = true;
                }
            }
            if (!doneSimd) VertRowScalar<T, C, A, LAB>(rows.data(), w, n, A(vt.Bias[y]), A(vt.Divisor[y]), o, elements);
            if (index == 0) progress.Report(base + int64_t(double(y - first + 1) * double(H) / double(count)));
        }
    };
    RunSplit(H, nv, vert, true);
    return true;
}

template <class T, int C, bool LAB>
bool SeparableChoose(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& hz, const TRSContributors& vt,
    const TRSResampleOptions& options)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        // float sums stay exact below 2^24 and its division truncates exactly
        // for divisors below 2^16.
        const int64_t limit = (int64_t(1) << 24) / 256;
        if (hz.MaxAbsSum < limit && vt.MaxAbsSum < limit)
            return SeparableTyped<T, C, float, LAB>(src, dst, hz, vt, options);
    }
    return SeparableTyped<T, C, double, LAB>(src, dst, hz, vt, options);
}

} // namespace

void RSRunSplit(int32_t count, int32_t n, const std::function<void(int32_t, int32_t, int32_t)>& body)
{
    RunSplit(count, n, body);
}

bool RSResampleSeparable(const TRSPixels& src, const TRSPixels& dst, const TRSContributors& horz,
    const TRSContributors& vert, const TRSResampleOptions& options)
{
    FormatInfo fi;
    if (src.Format != dst.Format || !GetFormatInfo(src.Format, fi)) return false;
    if (src.Empty() || dst.Empty()) return true;
    if (horz.Size() != dst.Width || vert.Size() != dst.Height) return false;
    switch (fi.kind) {
    case kU8:
        if (fi.lab) return SeparableChoose<uint8_t, 3, true>(src, dst, horz, vert, options);
        if (fi.channels == 1) return SeparableChoose<uint8_t, 1, false>(src, dst, horz, vert, options);
        if (fi.channels == 3) return SeparableChoose<uint8_t, 3, false>(src, dst, horz, vert, options);
        return SeparableChoose<uint8_t, 4, false>(src, dst, horz, vert, options);
    case kU16:
        if (fi.channels == 1) return SeparableChoose<uint16_t, 1, false>(src, dst, horz, vert, options);
        return SeparableChoose<uint16_t, 3, false>(src, dst, horz, vert, options);
    case kF32:
        return SeparableChoose<float, 1, false>(src, dst, horz, vert, options);
    }
    return false;
}

// ---------------------------------------------------------------------------
// fast linear

namespace {

// Division of a sum of cnt 8-bit samples by cnt: one multiply and shift,
// exact for cnt < 4096 (sum * (m cnt - 2^32) < 255 cnt^2 < 2^32), a plain
// division above.
struct TRSExactDiv8 {
    TRSExactDiv8() = default;
    explicit TRSExactDiv8(int32_t cnt) : FCnt(uint32_t(std::max(cnt, 1)))
    {
        if (FCnt < 4096) FM = ((uint64_t(1) << 32) + FCnt - 1) / FCnt;
    }
    uint32_t Div(uint32_t sum) const { return FM ? uint32_t((uint64_t(sum) * FM) >> 32) : sum / FCnt; }
    uint32_t FCnt = 1;
    uint64_t FM = 0;
};

template <class T, int C, bool LAB>
T FLRound(double v)
{
    if constexpr (Sample<T>::kInt) {
        v = RoundHalfEven(v);
        if (!(v > 0)) return T(0);
        if (v >= Sample<T>::kMax) return T(Sample<T>::kMax);
        return T(v);
    } else {
        return T(v);
    }
}

template <class T>
double FLLoad(T v, int c, bool lab)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (lab && c != 0) return double(uint8_t(v ^ 0x80));
    }
    return double(v);
}

template <class T, int C, bool LAB>
bool FastLinearTyped(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    const double ex = double(W) / w, ey = double(H) / h;
    int32_t cx0 = 0, cx1 = W, cy0 = 0, cy1 = H;
    if (!options.Clip.IsEmpty()) {
        cx0 = std::clamp(options.Clip.Left, 0, W);
        cx1 = std::clamp(options.Clip.Right, cx0, W);
        cy0 = std::clamp(options.Clip.Top, 0, H);
        cy1 = std::clamp(options.Clip.Bottom, cy0, H);
    }
    // Column plan.
    std::vector<int32_t> left(static_cast<size_t>(W)), end(static_cast<size_t>(W));
    std::vector<double> frac(static_cast<size_t>(W));
    for (int32_t i = 0; i < W; ++i) {
        const double p = i / ex;
        if (ex > 1.0) {
            // floor, not round: with a rounded left column the fraction turns
            // negative and extrapolates on the wrong segment.
            left[size_t(i)] = std::min(RSTruncSat(std::floor(p)), w - 1);
        } else {
            left[size_t(i)] = std::min(RSRoundSat(p), w - 1);
        }
        frac[size_t(i)] = p - left[size_t(i)];
        end[size_t(i)] =
            std::clamp(RSRoundSat(std::min(double(i + 1), double(W - 1)) / ex + 1e-10), left[size_t(i)], w - 1);
    }
    std::vector<TRSExactDiv8> colDiv(ex < 1.0 ? size_t(W) : 0);
    for (size_t i = 0; i < colDiv.size(); ++i) colDiv[i] = TRSExactDiv8(end[i] - left[i] + 1);
    // Rows of the intermediate needed by the clipped destination rows.
    std::vector<int32_t> rlo(static_cast<size_t>(H)), rhi(static_cast<size_t>(H));
    std::vector<double> rfrac(static_cast<size_t>(H), 0.0);
    for (int32_t y = 0; y < H; ++y) {
        if (ey > 1.0) {
            const double t = y / ey;
            const int32_t u = std::min(int32_t(t), h - 1);
            rlo[size_t(y)] = u;
            rhi[size_t(y)] = std::min(u + 1, h - 1);
            rfrac[size_t(y)] = t - u;
        } else if (ey == 1.0) {
            rlo[size_t(y)] = rhi[size_t(y)] = y;
        } else {
            const int32_t a = std::min(RSRoundSat(y / ey), h - 1);
            const int32_t b = std::clamp(RSRoundSat(std::min(double(y + 1), double(H - 1)) / ey), a, h - 1);
            rlo[size_t(y)] = a;
            rhi[size_t(y)] = b;
        }
    }
    int32_t need0 = h, need1 = -1;
    for (int32_t y = cy0; y < cy1; ++y) {
        need0 = std::min(need0, rlo[size_t(y)]);
        need1 = std::max(need1, rhi[size_t(y)]);
    }
    if (need1 < need0) return true;
    const int32_t nrows = need1 - need0 + 1;
    const int64_t elements = int64_t(W) * C;

    // Horizontal pass: the intermediate holds samples in their own type; every
    // value lies within the range of its source values.
    const int32_t nh = RSResampleExecutorCount(int64_t(w) * h, src.Direct(), options);
    // Row need0 + r of the source into o.
    auto horzRow = [&](int32_t r, T* o) {
        const T* s = reinterpret_cast<const T*>(src.Row(need0 + r));
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (ex < 1.0) {
                // box sums of all channels in one walk over the columns (the
                // plans in locals: the byte stores could alias the vectors)
                const int32_t* lefts = left.data();
                const int32_t* ends = end.data();
                const TRSExactDiv8* divs = colDiv.data();
                for (int32_t i = cx0; i < cx1; ++i) {
                    uint32_t acc[C] = {};
                    const T* p = s + int64_t(lefts[i]) * C;
                    const T* pe = s + int64_t(ends[i]) * C;
                    for (; p <= pe; p += C) {
#pragma GCC unroll 4
                        for (int c = 0; c < C; ++c) acc[c] += LabIn<T, LAB>(p[c], c);
                    }
                    const TRSExactDiv8 div = divs[i];
#pragma GCC unroll 4
                    for (int c = 0; c < C; ++c) o[int64_t(i) * C + c] = T(div.Div(acc[c]));
                }
                return;
            }
            if (ex > 1.0) {
                // interpolation between two neighbour columns, all channels at once
                for (int32_t i = cx0; i < cx1; ++i) {
                    const int32_t l = left[size_t(i)];
                    const T* pa = s + int64_t(l) * C;
                    const T* pb = s + int64_t(std::min(l + 1, w - 1)) * C;
                    const double f = frac[size_t(i)];
#pragma GCC unroll 4
                    for (int c = 0; c < C; ++c) {
                        const double a = FLLoad(pa[c], c, LAB), b = FLLoad(pb[c], c, LAB);
                        o[int64_t(i) * C + c] = FLRound<T, C, LAB>(f * (b - a) + a);
                    }
                }
                return;
            }
        }
        for (int32_t i = cx0; i < cx1; ++i) {
            const int32_t l = left[size_t(i)];
            for (int c = 0; c < C; ++c) {
                const double a = FLLoad(s[int64_t(l) * C + c], c, LAB);
                double v;
                if (ex > 1.0) {
                    const double b = FLLoad(s[int64_t(std::min(l + 1, w - 1)) * C + c], c, LAB);
                    v = frac[size_t(i)] * (b - a) + a;
                    o[int64_t(i) * C + c] = FLRound<T, C, LAB>(v);
                } else if (ex == 1.0) {
                    o[int64_t(i) * C + c] = T(a); // an axis that keeps its size is copied
                } else {
                    const int32_t cnt = end[size_t(i)] - l + 1;
                    if constexpr (std::is_same_v<T, uint8_t>) {
                        uint32_t sum = 0; // integer sums: the same value the double sum holds exactly
                        for (int32_t j = l; j <= end[size_t(i)]; ++j) sum += LabIn<T, LAB>(s[int64_t(j) * C + c], c);
                        o[int64_t(i) * C + c] = T(colDiv[size_t(i)].Div(sum));
                    } else if constexpr (Sample<T>::kInt) {
                        int64_t sum = 0; // integer sums: the same value the double sum holds exactly
                        for (int32_t j = l; j <= end[size_t(i)]; ++j) sum += LabIn<T, LAB>(s[int64_t(j) * C + c], c);
                        o[int64_t(i) * C + c] = T(sum / cnt);
                    } else {
                        double sum = 0;
                        for (int32_t j = l; j <= end[size_t(i)]; ++j) sum += double(s[int64_t(j) * C + c]);
                        o[int64_t(i) * C + c] = T(sum / cnt);
                    }
                }
            }
        }
    };
    // Vertical pass.
    const int32_t nv = RSResampleExecutorCount(int64_t(W) * H, dst.Direct(), options);
    constexpr bool kSimd8 = std::is_same_v<T, uint8_t> && !LAB;
    const bool simd = kSimd8 && options.Vector && RSSimdAvailable();
    // Destination row y from the intermediate rows rowAt(j) (j relative to need0).
    auto vertRow = [&](int32_t y, const auto& rowAt, std::vector<int64_t>& sums) {
        T* o = reinterpret_cast<T*>(dst.Row(y));
        const int32_t a = rlo[size_t(y)] - need0, b = rhi[size_t(y)] - need0;
        const T* ra = reinterpret_cast<const T*>(rowAt(a));
        const T* rb = reinterpret_cast<const T*>(rowAt(b));
        int64_t e = int64_t(cx0) * C;
        const int64_t e1 = int64_t(cx1) * C;
        if constexpr (kSimd8) {
            if (simd && ey > 1.0) {
                RSSimdLerpRow8(reinterpret_cast<const uint8_t*>(ra), reinterpret_cast<const uint8_t*>(rb),
                    rfrac[size_t(y)], reinterpret_cast<uint8_t*>(o), e, e1);
                e = e1;
            }
        }
        if constexpr (Sample<T>::kInt) {
            if (ey < 1.0) {
                // box average of rows a .. b, in integers, row by row over the elements
                std::vector<int64_t>& acc = sums;
                acc.assign(size_t(e1 - e), 0);
                for (int32_t j = a; j <= b; ++j) {
                    const T* rj = reinterpret_cast<const T*>(rowAt(j));
                    for (int64_t k = e; k < e1; ++k) acc[size_t(k - e)] += rj[k];
                }
                const int64_t cnt = b - a + 1;
                const TRSExactDiv8 div{int32_t(cnt)};
                for (int64_t k = e; k < e1; ++k) {
                    T t;
                    if constexpr (std::is_same_v<T, uint8_t>)
                        t = T(div.Div(uint32_t(acc[size_t(k - e)])));
                    else
                        t = RSClampTo<T>(acc[size_t(k - e)] / cnt);
                    if constexpr (LAB) {
                        if (k % 3 != 0) t = T(t ^ 0x80);
                    }
                    o[k] = t;
                }
                e = e1;
            }
        }
        for (; e < e1; ++e) {
            double v;
            if (ey > 1.0) {
                v = rfrac[size_t(y)] * (double(rb[e]) - double(ra[e])) + double(ra[e]);
                v = double(FLRound<T, C, LAB>(v));
            } else if (ey == 1.0) {
                v = double(ra[e]);
            } else {
                double sum = 0;
                for (int32_t j = a; j <= b; ++j) sum += double(reinterpret_cast<const T*>(rowAt(j))[e]);
                if constexpr (Sample<T>::kInt)
                    v = double(int64_t(sum) / (b - a + 1));
                else
                    v = sum / (b - a + 1);
            }
            T t;
            if constexpr (Sample<T>::kInt)
                t = RSTruncSat<T>(v);
            else
                t = T(v);
            if constexpr (LAB) {
                if (e % 3 != 0) t = T(t ^ 0x80);
            }
            o[e] = t;
        }
    };

    // Fused passes on rows in memory: every executor takes a band of
    // destination rows and keeps in a small ring only the intermediate rows
    // its current row uses (rows shared by two bands are computed by both,
    // the same bytes). No work bitmap of all the rows, and the ring stays in
    // the cache.
    if (src.Direct() && dst.Direct()) {
        int32_t ring = 1;
        for (int32_t y = cy0; y < cy1; ++y) ring = std::max(ring, rhi[size_t(y)] - rlo[size_t(y)] + 1);
        const int32_t n = std::max(RSResampleExecutorCount(int64_t(w) * h, true, options),
            RSResampleExecutorCount(int64_t(W) * H, true, options));
        Progress progress(options.OnProgress, cy1 - cy0);
        std::function<void(int32_t, int32_t, int32_t)> band = [&](int32_t index, int32_t first, int32_t count) {
            WorkRows work;
            work.Allocate(ring, elements * int64_t(sizeof(T)));
            std::vector<int32_t> tag(size_t(ring), -1);
            std::vector<int64_t> sums;
            auto rowAt = [&](int32_t j) { return work.Row(j % ring); };
            for (int32_t y = cy0 + first; y < cy0 + first + count; ++y) {
                for (int32_t k = rlo[size_t(y)] - need0; k <= rhi[size_t(y)] - need0; ++k)
                    if (tag[size_t(k % ring)] != k) {
                        tag[size_t(k % ring)] = k;
                        horzRow(k, reinterpret_cast<T*>(work.Row(k % ring)));
                    }
                vertRow(y, rowAt, sums);
                if (index == 0) progress.Report(int64_t(double(y - cy0 - first + 1) * (cy1 - cy0) / count));
            }
        };
        RunSplit(cy1 - cy0, n, band, true);
        return true;
    }

    // Rows fetched one at a time: the two passes one after the other, through
    // a work bitmap of the needed rows.
    WorkRows work;
    work.Allocate(nrows, elements * int64_t(sizeof(T)));
    Progress progress(options.OnProgress, int64_t(nrows) + (cy1 - cy0));
    std::function<void(int32_t, int32_t, int32_t)> horz = [&](int32_t index, int32_t first, int32_t count) {
        for (int32_t r = first; r < first + count; ++r) {
            horzRow(r, reinterpret_cast<T*>(work.Row(r)));
            if (index == 0) progress.Report(int64_t(double(r - first + 1) * nrows / count));
        }
    };
    RunSplit(nrows, nh, horz);
    std::function<void(int32_t, int32_t, int32_t)> vert = [&](int32_t index, int32_t first, int32_t count) {
        std::vector<int64_t> sums;
        auto rowAt = [&](int32_t j) { return work.Row(j); };
        for (int32_t y = cy0 + first; y < cy0 + first + count; ++y) {
            vertRow(y, rowAt, sums);
            if (index == 0) progress.Report(nrows + int64_t(double(y - cy0 - first + 1) * (cy1 - cy0) / count));
        }
    };
    RunSplit(cy1 - cy0, nv, vert);
    return true;
}

} // namespace

bool RSResampleFastLinear(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    FormatInfo fi;
    if (src.Format != dst.Format || !GetFormatInfo(src.Format, fi)) return false;
    if (src.Empty() || dst.Empty()) return true;
    switch (fi.kind) {
    case kU8:
        if (fi.lab) return FastLinearTyped<uint8_t, 3, true>(src, dst, options);
        if (fi.channels == 1) return FastLinearTyped<uint8_t, 1, false>(src, dst, options);
        if (fi.channels == 3) return FastLinearTyped<uint8_t, 3, false>(src, dst, options);
        return FastLinearTyped<uint8_t, 4, false>(src, dst, options);
    case kU16:
        if (fi.channels == 1) return FastLinearTyped<uint16_t, 1, false>(src, dst, options);
        return FastLinearTyped<uint16_t, 3, false>(src, dst, options);
    case kF32:
        return FastLinearTyped<float, 1, false>(src, dst, options);
    }
    return false;
}

// ---------------------------------------------------------------------------
// nearest neighbour

void RSStretchNearest(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return;
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    const int32_t bits = src.Format == rs1g
        ? 1
        : (src.Format == rs16g                                                             ? 16
                  : src.Format == rsRGB48                                                  ? 48
                  : (src.Format == rs24RGB || src.Format == rsCIELab)                      ? 24
                  : (src.Format == rs32f || src.Format == rsCMYK || src.Format == rs32RGB) ? 32
                                                                                           : 8);
    const double kx = double(w) / W, ky = double(h) / H;
    std::vector<int32_t> col(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) col[size_t(x)] = std::min(w - 1, int32_t(x * kx));
    const int32_t bpp = bits / 8;
    std::vector<int64_t> off(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) off[size_t(x)] = int64_t(col[size_t(x)]) * bpp;
    const int64_t srcBytes = int64_t(w) * bpp;

    auto rowOf = [&](int32_t y) { return std::min(h - 1, int32_t(y * ky)); };
    auto copyRow = [&](const uint8_t* s, uint8_t* d) {
        switch (bits) {
        case 1:
            for (int32_t x = 0; x < W; ++x) {
                const int32_t sx = col[size_t(x)];
                const bool bit = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
                uint8_t& b = d[x >> 3];
                const uint8_t m = uint8_t(0x80 >> (x & 7));
                b = bit ? uint8_t(b | m) : uint8_t(b & ~m);
            }
            break;
        case 8:
            for (int32_t x = 0; x < W; ++x) d[x] = s[off[size_t(x)]];
            break;
        case 16:
            for (int32_t x = 0; x < W; ++x) std::memcpy(d + 2 * int64_t(x), s + off[size_t(x)], 2);
            break;
        case 24: {
            int32_t x = 0;
            for (; x < W; ++x) {
                if (off[size_t(x)] + 4 > srcBytes || x == W - 1) break;
                std::memcpy(d + 3 * int64_t(x), s + off[size_t(x)], 4); // the 4th byte is overwritten next
            }
            for (; x < W; ++x) std::memcpy(d + 3 * int64_t(x), s + off[size_t(x)], 3);
            break;
        }
        case 32:
            for (int32_t x = 0; x < W; ++x) std::memcpy(d + 4 * int64_t(x), s + off[size_t(x)], 4);
            break;
        case 48:
            for (int32_t x = 0; x < W; ++x) std::memcpy(d + 6 * int64_t(x), s + off[size_t(x)], 6);
            break;
        }
    };
    const int64_t dstBytes = (int64_t(W) * bits + 7) / 8;
    // 3-byte pixels, eight at a time in vector registers
    const bool vector24 = bits == 24 && options.Vector && RSSimdAvailable() && srcBytes < INT32_MAX;
    std::vector<int32_t> off32;
    if (vector24) off32.assign(off.begin(), off.end());
    Progress progress(options.OnProgress, H);
    const int32_t n = RSResampleExecutorCount(int64_t(W) * H, src.Direct() && dst.Direct(), options);
    std::function<void(int32_t, int32_t, int32_t)> body = [&](int32_t index, int32_t first, int32_t count) {
        int32_t prev = -1;
        const uint8_t* prevRow = nullptr;
        for (int32_t y = first; y < first + count; ++y) {
            const int32_t sy = rowOf(y);
            uint8_t* d = dst.Row(y);
            if (sy == prev && dst.Direct()) {
                std::memcpy(d, prevRow, size_t(dstBytes)); // a repeated source row: copy the row made before
            } else if (vector24) {
                const bool ahead = src.Direct() && y + 1 < first + count && rowOf(y + 1) != sy;
                RSSimdNearestRow24(src.Row(sy), d, off32.data(), W, srcBytes, ahead ? src.Row(rowOf(y + 1)) : nullptr);
            } else {
                if (src.Direct() && y + 1 < first + count && rowOf(y + 1) != sy && kx > 2.0) {
                    // a reduction reads scattered bytes of many rows: ask for the next row's lines early
                    const uint8_t* next = src.Row(rowOf(y + 1));
                    for (int64_t b = 0; b < srcBytes; b += 64) __builtin_prefetch(next + b);
                }
                copyRow(src.Row(sy), d);
            }
            prev = sy;
            prevRow = d;
            if (index == 0) progress.Report(int64_t(double(y - first + 1) * double(H) / double(count)));
        }
    };
    RunSplit(H, n, body, true);
}

// ---------------------------------------------------------------------------
// 1-bit sources

namespace {

// Source span [lo, hi) covered by destination index i of n over a source of m.
inline void Span(int32_t i, int32_t n, int32_t m, int32_t& lo, int32_t& hi)
{
    lo = int32_t(int64_t(i) * m / n);
    hi = int32_t(int64_t(i + 1) * m / n);
    if (hi <= lo) hi = lo + 1;
    hi = std::min(hi, m);
    lo = std::min(lo, m - 1);
}

inline bool WhiteAt(const uint8_t* row, TRSPixelFormat f, int32_t x)
{
    if (f == rs1g) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    const uint8_t* p = row + 3 * int64_t(x);
    return p[0] > 128 && p[1] > 128 && p[2] > 128;
}

} // namespace

void RSProject1Bit(const TRSPixels& src, const TRSPixels& dst, bool blackWins, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return;
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    // Every destination pixel covers the source pixels [map[x], map[x + 1]) with
    // map[W] = w, so no column or row of the source is left out.
    std::vector<int32_t> clo(static_cast<size_t>(W)), chi(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) Span(x, W, w, clo[size_t(x)], chi[size_t(x)]);
    std::vector<uint8_t> hit(static_cast<size_t>(w)); // the winning colour occurs in this column
    Progress progress(options.OnProgress, H);
    const int64_t dstBytes = (int64_t(W) + 7) / 8;
    std::vector<uint8_t> out(static_cast<size_t>(dstBytes));
    for (int32_t y = 0; y < H; ++y) {
        int32_t lo, hi;
        Span(y, H, h, lo, hi);
        std::fill(hit.begin(), hit.end(), 0);
        for (int32_t sy = lo; sy < hi; ++sy) {
            const uint8_t* row = src.Row(sy);
            for (int32_t x = 0; x < w; ++x)
                if (WhiteAt(row, src.Format, x) != blackWins) hit[size_t(x)] = 1;
        }
        std::fill(out.begin(), out.end(), uint8_t(0));
        for (int32_t x = 0; x < W; ++x) {
            bool any = false;
            for (int32_t sx = clo[size_t(x)]; sx < chi[size_t(x)] && !any; ++sx) any = hit[size_t(sx)] != 0;
            // black wins: white unless a black pixel is covered; white wins: the mirror
            const bool white = blackWins ? !any : any;
            if (white) out[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        std::memcpy(dst.Row(y), out.data(), size_t(dstBytes));
        progress.Report(y + 1);
    }
}

void RS1BitToGray(const TRSPixels& src, const TRSPixels& dst, const TRSResampleOptions& options)
{
    if (src.Empty() || dst.Empty()) return;
    const int32_t w = src.Width, h = src.Height, W = dst.Width, H = dst.Height;
    std::vector<int32_t> clo(static_cast<size_t>(W)), chi(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; ++x) Span(x, W, w, clo[size_t(x)], chi[size_t(x)]);
    std::vector<int32_t> whites(static_cast<size_t>(w) + 1);
    Progress progress(options.OnProgress, H);
    for (int32_t y = 0; y < H; ++y) {
        int32_t lo, hi;
        Span(y, H, h, lo, hi);
        std::fill(whites.begin(), whites.end(), 0);
        for (int32_t sy = lo; sy < hi; ++sy) {
            const uint8_t* row = src.Row(sy);
            for (int32_t x = 0; x < w; ++x) whites[size_t(x) + 1] += (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
        for (int32_t x = 0; x < w; ++x) whites[size_t(x) + 1] += whites[size_t(x)]; // prefix sums
        uint8_t* d = dst.Row(y);
        const int32_t rows = hi - lo;
        for (int32_t x = 0; x < W; ++x) {
            const int64_t white = whites[size_t(chi[size_t(x)])] - whites[size_t(clo[size_t(x)])];
            const int64_t total = int64_t(chi[size_t(x)] - clo[size_t(x)]) * rows;
            const uint8_t g = uint8_t((white * 255 * 2 + total) / (2 * total));
            d[3 * int64_t(x)] = d[3 * int64_t(x) + 1] = d[3 * int64_t(x) + 2] = g;
        }
        progress.Report(y + 1);
    }
}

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
