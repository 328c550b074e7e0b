// The executors: worker threads shared by every pool, the pools, and the split
// of a pass over them.
#include "core/render/rsresample_internal.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

using namespace RSResampling;

int32_t RSProcessorCount()
{
    static const int32_t count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : int32_t(n);
    }();
    return count;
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

// Splits count items over n executors: each gets count div n, the last the
// rest (the horizontal pass of the kernel filters), or, even, executor e gets
// items [e count / n, (e + 1) count / n): shares differ by at most one item, so
// no executor keeps the others waiting (the passes the split is free for).
void RSResampling::RunSplit(
    int32_t count, int32_t n, const std::function<void(int32_t, int32_t, int32_t)>& body, bool even)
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

void RSRunSplit(int32_t count, int32_t n, const std::function<void(int32_t, int32_t, int32_t)>& body)
{
    RunSplit(count, n, body);
}
