// Background loads for an attached view: results arrive only through posted
// tasks, in order, on the thread that drains them; aborting and destroying
// the I/O object mid-load are clean.
#include "support/testcodec.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "io/rastrumio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A view whose posted events queue up until the test thread pumps them.
class TFakeView : public TRSIOView {
public:
    // Returns a pointer to the view's own layer, or null when hasBitmap is off, which is how a
    // test plays a view without a target. The thread check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    TRSBitmap* CurrentBitmap() override
    {
        EXPECT_EQ(std::this_thread::get_id(), gui) << "the view is touched off the GUI thread";
        return hasBitmap ? &layer : nullptr;
    }
    void SelectLayer0() override { ++selectLayer0; }
    bool AsyncLoading() override { return async; }
    void SetIOState(uint8_t s) override
    {
        EXPECT_EQ(std::this_thread::get_id(), gui);
        state = s;
    }
    uint8_t IOState() override { return state; }
    void Refresh() override
    {
        EXPECT_EQ(std::this_thread::get_id(), gui);
        ++refreshes;
    }
    void IOEnded() override { ++ioEnded; }
    TColor Background() override { return background; }
    void SetBackground(TColor c) override { background = c; }
    // The one callback expected from another thread than the view's own. It only queues the task
    // under the lock and wakes Pump, so nothing posted takes effect until the test thread pumps.
    void Post(int32_t type, std::function<void()> task) override
    {
        EXPECT_NE(std::this_thread::get_id(), gui) << "posted from the GUI thread";
        std::lock_guard<std::mutex> lock(m);
        queue.emplace_back(type, std::move(task));
        cv.notify_all();
    }
    // Runs posted tasks until done() holds (or a few seconds pass).
    bool Pump(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::unique_lock<std::mutex> lock(m);
            if (queue.empty() && !cv.wait_until(lock, until, [&] { return !queue.empty(); })) return false;
            auto [type, task] = std::move(queue.front());
            queue.pop_front();
            // The lock is released before the task runs, so a loader can go on posting meanwhile
            // and done() can take the same non-recursive mutex on the next round.
            lock.unlock();
            // Recorded before the call, so a type counts as delivered even if its task turns out
            // to do nothing.
            delivered.push_back(type);
            task();
        }
        return true;
    }
    // Drains what is queued at the moment and does not wait for more. To be sure that nothing
    // follows, the loader threads must have ended first.
    void PumpAll()
    {
        Pump([&] {
            std::lock_guard<std::mutex> lock(m);
            return queue.empty();
        });
    }

    // Taken at construction, so the view must be created on the thread that later pumps it.
    std::thread::id gui = std::this_thread::get_id();
    TRSBitmap layer;
    bool hasBitmap = true;
    bool async = true;
    uint8_t state = 0;
    int selectLayer0 = 0, refreshes = 0, ioEnded = 0;
    TColor background = 0;
    std::vector<int32_t> delivered;
    // Guards only the queue. The other fields are plain because they are meant to be used on the
    // view's thread alone.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<int32_t, std::function<void()>>> queue;
};

// Each test gets a fresh view and I/O object, wired so that both callbacks check their thread and
// record into plain fields, which the tests read after pumping.
class Background : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestCodec();
        // The codec object is reached through a function and outlives a test. Several tests leave
        // a delay behind, so it is reset here.
        TestCodec().RowDelayMs = 0;
        view.layer.Allocate(4, 3, rs8g);
        view.layer.Fill(77);
        io = std::make_unique<TRastrumIO>();
        io->SetAttachedRastrum(&view);
        io->OnFinishWork = [this](void*) {
            EXPECT_EQ(std::this_thread::get_id(), view.gui);
            ++finished;
        };
        io->OnProgress = [this](void*, int32_t percent) {
            EXPECT_EQ(std::this_thread::get_id(), view.gui);
            percents.push_back(percent);
        };
    }
    // Looks at width and format, not at pixels. That is enough because no picture loaded by these
    // tests is 4 wide; keep it so when adding one.
    bool LayerUntouched() { return view.layer.Width() == 4 && view.layer.PixelFormat() == rs8g; }

    // Declared before io so that it is destroyed after it: a loader still running at teardown may
    // post to the view until io is gone.
    TFakeView view;
    std::unique_ptr<TRastrumIO> io;
    int finished = 0;
    std::vector<int32_t> percents;
};

} // namespace

TEST_F(Background, LoadHandsThePictureOverOnTheGuiThread)
{
    const std::string file = ScratchFile("bg.tst");
    WriteBytes(file, TestImage(64, 50));
    TestCodec().RowDelayMs = 1;
    ASSERT_TRUE(io->LoadFromFile(file, true)); // started counts as success
    EXPECT_EQ(view.state, 1);
    EXPECT_TRUE(LayerUntouched()); // nothing reaches the layer before the hand-over
    ASSERT_TRUE(view.Pump([&] { return finished == 1; }));
    EXPECT_TRUE(HasTestPattern(view.layer));
    EXPECT_EQ(view.layer.Width(), 64);
    EXPECT_EQ(io->Params().Width(), 64);
    EXPECT_EQ(io->Params().FileType, kTestType);
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(view.state, 0);
    EXPECT_EQ(view.refreshes, 1);
    // Progress, then the picture, then 100 percent and the end.
    ASSERT_GE(view.delivered.size(), 3u);
    const size_t n = view.delivered.size();
    EXPECT_EQ(view.delivered[n - 1], RS_EVENT_IOEND);
    EXPECT_EQ(view.delivered[n - 2], RS_EVENT_PROGRESS);
    EXPECT_EQ(view.delivered[n - 3], RS_EVENT_IMAGELOADED);
    // Written as i + 3 < n because n - 3 would wrap for a smaller unsigned n. With n = 5 it checks
    // entries 0 and 1; with n = 3 it checks none.
    for (size_t i = 0; i + 3 < n; ++i) EXPECT_EQ(view.delivered[i], RS_EVENT_PROGRESS);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    io->WaitThreads();
    EXPECT_EQ(io->ThreadCount(), 0);
}

TEST_F(Background, RetryByContentRunsInTheBackgroundToo)
{
    const std::string file = ScratchFile("bg-misnamed.png");
    WriteBytes(file, TestImage(9, 9));
    ASSERT_TRUE(io->LoadFromFile(file, true));
    ASSERT_TRUE(view.Pump([&] { return finished == 1; }));
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(view.layer.Width(), 9);
    // The .png name does not match the content, and the type reported after the retry is
    // kTestPluginType, not the kTestType of a file named .tst.
    EXPECT_EQ(io->Params().FileType, kTestPluginType);
}

TEST_F(Background, FailedLoadEndsWithoutHandOver)
{
    std::vector<uint8_t> broken = TestImage(20, 20);
    // Cuts the 20 x 20 picture short. The load still starts and returns true; the failure shows
    // only in Aborting() once the end has been delivered.
    broken.resize(60);
    const std::string file = ScratchFile("bg-broken.tst");
    WriteBytes(file, broken);
    ASSERT_TRUE(io->LoadFromFile(file, false));
    ASSERT_TRUE(view.Pump([&] { return finished == 1; }));
    EXPECT_TRUE(io->Aborting());
    EXPECT_TRUE(LayerUntouched());
    for (int32_t type : view.delivered) EXPECT_NE(type, RS_EVENT_IMAGELOADED);
    EXPECT_EQ(view.state, 0);
}

TEST_F(Background, AbortMidLoad)
{
    const std::string file = ScratchFile("bg-slow.tst");
    WriteBytes(file, TestImage(10, 400));
    TestCodec().RowDelayMs = 2;
    ASSERT_TRUE(io->LoadFromFile(file, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Returns with no thread left, so the following PumpAll sees everything that was posted. An
    // aborted load still reports its end, hence finished is 1.
    io->WaitThreads(true);
    EXPECT_EQ(io->ThreadCount(), 0);
    view.PumpAll();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(io->Aborting());
    EXPECT_TRUE(LayerUntouched());
    // A new load after the abort works.
    TestCodec().RowDelayMs = 0;
    WriteBytes(file, TestImage(6, 6));
    ASSERT_TRUE(io->LoadFromFile(file, false));
    ASSERT_TRUE(view.Pump([&] { return finished == 2; }));
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(view.layer.Width(), 6);
}

TEST_F(Background, NewLoadReplacesARunningOne)
{
    const std::string slow = ScratchFile("bg-first.tst");
    const std::string quick = ScratchFile("bg-second.tst");
    WriteBytes(slow, TestImage(10, 300));
    WriteBytes(quick, TestImage(5, 5));
    TestCodec().RowDelayMs = 2;
    ASSERT_TRUE(io->LoadFromFile(slow, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TestCodec().RowDelayMs = 0;
    view.state = 0; // a view that is not busy starts the next load at once
    ASSERT_TRUE(io->LoadFromFile(quick, false));
    // Both loads report an end, the replaced one included, so the count to wait for is 2.
    ASSERT_TRUE(view.Pump([&] { return finished == 2; }));
    io->WaitThreads();
    view.PumpAll();
    EXPECT_EQ(view.layer.Width(), 5);
}

TEST_F(Background, DestroyingTheIOObjectMidLoad)
{
    const std::string file = ScratchFile("bg-destroy.tst");
    WriteBytes(file, TestImage(10, 2000));
    TestCodec().RowDelayMs = 1;
    ASSERT_TRUE(io->LoadFromFile(file, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const auto start = std::chrono::steady_clock::now();
    io.reset();
    // At 1 ms for each of 2000 rows the whole load would need about two seconds, so staying below
    // one shows that the destructor cuts it short instead of waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Whatever was posted before is dropped without touching the dead object.
    view.PumpAll();
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(LayerUntouched());
}

TEST_F(Background, TargetChecksOfAView)
{
    view.hasBitmap = false;
    const std::string file = ScratchFile("bg-nolayer.tst");
    WriteBytes(file, TestImage(2, 2));
    try {
        io->LoadFromFile(file, false);
        // FAIL() returns from the test rather than throwing, so the handler below cannot swallow
        // it.
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Active layer does not contain a bitmap");
    }
    EXPECT_EQ(view.selectLayer0, 1);
    // The target is checked on the calling thread, before a loader is started.
    EXPECT_EQ(io->ThreadCount(), 0);
    view.PumpAll();
}

TEST_F(Background, SynchronousViewAndBackground)
{
    view.async = false;
    const std::string file = ScratchFile("sync.tst");
    WriteBytes(file, TestImage(8, 8));
    ASSERT_TRUE(io->LoadFromFile(file, false));
    // Post would also fail the test if it were called from this thread.
    EXPECT_EQ(finished, 1); // nothing posted: all on this thread
    EXPECT_TRUE(view.queue.empty());
    EXPECT_EQ(view.layer.Width(), 8);
    EXPECT_EQ(view.ioEnded, 1);
    io->SetBackground(0x123456);
    EXPECT_EQ(view.background, 0x123456);
}

TEST_F(Background, LoadWhileBusyWinsOverTheRunningOne)
{
    // While a background load runs, the view is busy: a new load runs at once
    // on this thread (after the running one ends), and the older picture still
    // on its way is not handed over on top of it.
    const std::string slow = ScratchFile("bg-busy-first.tst");
    const std::string quick = ScratchFile("bg-busy-second.tst");
    WriteBytes(slow, TestImage(10, 100));
    WriteBytes(quick, TestImage(5, 5));
    TestCodec().RowDelayMs = 1;
    ASSERT_TRUE(io->LoadFromFile(slow, false));
    EXPECT_EQ(view.state, 1);
    TestCodec().RowDelayMs = 0;
    ASSERT_TRUE(io->LoadFromFile(quick, false));
    // Already 5 before anything is pumped: the second load wrote the layer directly. Draining the
    // first load's tasks afterwards must not turn it into 10.
    EXPECT_EQ(view.layer.Width(), 5);
    view.PumpAll();
    EXPECT_EQ(view.layer.Width(), 5);
    EXPECT_EQ(finished, 2);
}
