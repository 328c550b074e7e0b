// The executors the resampler splits its work over, and the vector row
// kernels at the ends of their rows: a source placed right before an
// inaccessible page and destinations with guard bytes show any read or write
// past a row, in every build.
#include "core/render/rsresample.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Bytes that end where an inaccessible page begins.
class FencedBytes {
public:
    explicit FencedBytes(size_t n)
    {
        FPage = size_t(sysconf(_SC_PAGESIZE));
        FSpan = (n + FPage - 1) / FPage * FPage + FPage;
        FBase = static_cast<uint8_t*>(mmap(nullptr, FSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (FBase == MAP_FAILED) throw std::runtime_error("mmap");
        mprotect(FBase + FSpan - FPage, FPage, PROT_NONE);
        FData = FBase + FSpan - FPage - n;
    }
    ~FencedBytes() { munmap(FBase, FSpan); }
    uint8_t* data() const { return FData; }

private:
    size_t FPage = 0, FSpan = 0;
    uint8_t* FBase = nullptr;
    uint8_t* FData = nullptr;
};

class Executor : public TRSExecutor {
public:
    Executor(bool threaded, std::function<void()> fn) : TRSExecutor(threaded), FFn(std::move(fn)) { }
    void Execute() override { FFn(); }

private:
    std::function<void()> FFn;
};

constexpr int kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

struct Case {
    int c, w, h, W, H;
};

// Resamples a noise picture whose last byte lies right before the fence into
// rows followed by guard bytes; returns the tight destination rows.
std::vector<uint8_t> ResampleFenced(const Case& k, TResampleFilter f, bool vector)
{
    const TRSPixelFormat fmt = k.c == 1 ? rs8g : k.c == 3 ? rs24RGB : rs32RGB;
    const int64_t srcStride = int64_t(k.w) * k.c, dstStride = int64_t(k.W) * k.c + kGuard;
    FencedBytes src(size_t(srcStride * k.h));
    std::mt19937 rng(uint32_t(k.w * 31 + k.W));
    for (int64_t i = 0; i < srcStride * k.h; ++i) src.data()[i] = uint8_t(rng());
    std::vector<uint8_t> dst(size_t(dstStride * k.H), kGuardByte);
    TRSResampleOptions o;
    o.Vector = vector;
    EXPECT_TRUE(RSResamplePixels(TRSPixels::FromBuffer(src.data(), k.w, k.h, fmt, srcStride),
        TRSPixels::FromBuffer(dst.data(), k.W, k.H, fmt, dstStride), f, o));
    std::vector<uint8_t> rows;
    for (int y = 0; y < k.H; ++y) {
        const uint8_t* r = dst.data() + y * dstStride;
        for (int g = 0; g < kGuard; ++g)
            EXPECT_EQ(r[k.W * k.c + g], kGuardByte) << "row " << y << " written past its end";
        rows.insert(rows.end(), r, r + int64_t(k.W) * k.c);
    }
    // nearest: the mapped source pixels, exactly
    if (f == rfNone) {
        for (int y = 0; y < k.H; ++y)
            for (int x = 0; x < k.W; ++x) {
                const int sx = std::min(k.w - 1, int(x * (double(k.w) / k.W)));
                const int sy = std::min(k.h - 1, int(y * (double(k.h) / k.H)));
                for (int ch = 0; ch < k.c; ++ch) {
                    const uint8_t want = src.data()[int64_t(sy) * srcStride + int64_t(sx) * k.c + ch];
                    if (rows[(size_t(y) * k.W + x) * k.c + ch] != want) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " of " << k.w << "->" << k.W;
                        return rows;
                    }
                }
            }
    }
    return rows;
}

} // namespace

TEST(ResampleExecutors, ThreadedOnesRunAlongsideTheCaller)
{
    // Four threaded executors and the caller's own wait for each other: this
    // ends only when all five run at the same time.
    constexpr int kThreaded = 4;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool together = true;
    auto meet = [&] {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kThreaded + 1; })) together = false;
    };
    const auto caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0};
    TRSThreadPool pool;
    for (int i = 0; i < kThreaded; ++i)
        pool.Add(std::make_unique<Executor>(true, [&] {
            if (std::this_thread::get_id() == caller) ++onCaller;
            meet();
        }));
    bool ranInAdd = false;
    pool.Add(std::make_unique<Executor>(false, [&] {
        ranInAdd = std::this_thread::get_id() == caller;
        meet();
    }));
    EXPECT_TRUE(ranInAdd); // an unthreaded executor runs in the caller, inside Add
    EXPECT_EQ(pool.Count(), kThreaded + 1);
    pool.WaitAll();
    EXPECT_TRUE(together);
    EXPECT_EQ(onCaller.load(), 0);
    EXPECT_EQ(pool.Count(), 0);
}

TEST(ResampleExecutors, WaitAllWaitsForEveryOneAndRethrowsTheFirstError)
{
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> finished{0};
        TRSThreadPool pool;
        for (int i = 0; i < 6; ++i)
            pool.Add(std::make_unique<Executor>(true, [&, i] {
                if (i == 2) throw std::runtime_error("executor 2");
                std::this_thread::sleep_for(std::chrono::microseconds(round % 5 == 0 ? 2000 : 0));
                ++finished;
            }));
        try {
            pool.WaitAll();
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "executor 2");
        }
        EXPECT_EQ(finished.load(), 5); // nobody is still running after WaitAll
        EXPECT_EQ(pool.Count(), 0);
    }
}

TEST(ResampleExecutors, SplitGivesEachTheDivisionAndTheLastTheRest)
{
    std::mutex m;
    std::vector<std::array<int32_t, 3>> got;
    RSRunSplit(10, 4, [&](int32_t index, int32_t first, int32_t count) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back({index, first, count});
    });
    std::sort(got.begin(), got.end());
    const std::vector<std::array<int32_t, 3>> want = {{0, 0, 2}, {1, 2, 2}, {2, 4, 2}, {3, 6, 4}};
    EXPECT_EQ(got, want);
}

TEST(ResampleExecutors, CallersOnManyThreadsShareTheWorkers)
{
    // Several threads resampling at once, each over several executors, again
    // and again (the workers poll between calls and sleep in between rounds).
    std::vector<uint8_t> src(size_t(640) * 480 * 3);
    std::mt19937 rng(3);
    for (auto& b : src) b = uint8_t(rng());
    const TRSPixels s = TRSPixels::FromBuffer(src.data(), 640, 480, rs24RGB, 640 * 3);
    auto resample = [&](TResampleFilter f, int threads) {
        std::vector<uint8_t> out(size_t(211) * 157 * 3);
        TRSResampleOptions o;
        o.MaxThreads = threads;
        o.Cores = threads;
        o.MinPixelsForThreads = 1;
        o.MinWorkPerThread = 1;
        RSResamplePixels(s, TRSPixels::FromBuffer(out.data(), 211, 157, rs24RGB, 211 * 3), f, o);
        return out;
    };
    const TResampleFilter filters[] = {rfNone, rfBilinear, rfLanczos3};
    std::vector<std::vector<uint8_t>> want;
    for (TResampleFilter f : filters) want.push_back(resample(f, 1));
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const int k = (i + t) % 3;
                if (resample(filters[k], 3 + t % 2) != want[size_t(k)]) ++wrong;
                if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ResampleRows, VectorRowsStayInsideTheirBytes)
{
    // widths around the vector steps (8 pixels), reductions whose last pixels
    // are the source row's last, enlargements and equal widths
    const Case cases[] = {
        {3, 300, 3, 299, 2},
        {3, 300, 2, 300, 2},
        {3, 37, 3, 10, 3},
        {3, 37, 3, 9, 2},
        {3, 37, 2, 11, 2},
        {3, 17, 2, 40, 3},
        {3, 98, 2, 17, 2},
        {3, 4928, 2, 852, 2},
        {3, 5, 2, 97, 2},
        {3, 1, 2, 19, 2},
        {4, 300, 3, 299, 2},
        {4, 37, 3, 10, 3},
        {4, 17, 2, 40, 3},
        {4, 98, 2, 17, 2},
        {1, 37, 3, 10, 3},
        {1, 98, 2, 17, 2},
    };
    for (const Case& k : cases)
        for (TResampleFilter f : {rfNone, rfBilinear, rfBicubic}) {
            SCOPED_TRACE(testing::Message()
                << "filter " << int(f) << " channels " << k.c << " " << k.w << "x" << k.h << "->" << k.W << "x" << k.H);
            const std::vector<uint8_t> v = ResampleFenced(k, f, true), scalar = ResampleFenced(k, f, false);
            EXPECT_EQ(v, scalar);
        }
}

TEST(ResampleRows, RowsFetchedOneAtATimeGiveTheSameBytes)
{
    // Rows handed out one at a time (as from file storage): each source row is
    // copied into one scratch row that the next fetch overwrites, so code that
    // held two source rows at once would read wrong pixels. The destination is
    // fetched row by row too.
    const int w = 157, h = 93;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    std::mt19937 rng(17);
    for (auto& b : pixels) b = uint8_t(rng());
    std::vector<uint8_t> scratch(size_t(w) * 3);
    TRSPixels fetched;
    fetched.Width = w;
    fetched.Height = h;
    fetched.Format = rs24RGB;
    fetched.RowAt = [&](int32_t y) {
        std::memcpy(scratch.data(), pixels.data() + size_t(y) * w * 3, scratch.size());
        return scratch.data();
    };
    const TRSPixels direct = TRSPixels::FromBuffer(pixels.data(), w, h, rs24RGB, int64_t(w) * 3);
    for (TResampleFilter f : {rfNone, rfFastLinear, rfBilinear, rfBicubic, rfTriangle, rfLanczos3})
        for (auto dims : {std::pair{61, 37}, std::pair{400, 211}, std::pair{157, 40}}) {
            const int W = dims.first, H = dims.second;
            TRSResampleOptions o;
            o.MaxThreads = o.Cores = 4;
            o.MinPixelsForThreads = 1;
            o.MinWorkPerThread = 1;
            std::vector<uint8_t> want(size_t(W) * H * 3), got(want.size());
            ASSERT_TRUE(
                RSResamplePixels(direct, TRSPixels::FromBuffer(want.data(), W, H, rs24RGB, int64_t(W) * 3), f, o));
            TRSPixels out;
            out.Width = W;
            out.Height = H;
            out.Format = rs24RGB;
            out.RowAt = [&](int32_t y) { return got.data() + size_t(y) * W * 3; };
            ASSERT_TRUE(RSResamplePixels(fetched, out, f, o));
            EXPECT_EQ(got, want) << "filter " << int(f) << " " << W << "x" << H;
        }
}
