// Background loads delivered through Qt events: tasks run on the GUI thread in
// the order they were posted; aborting and destroying mid-load are clean.
#include "support/testcodec.h"
#include "view/processuntil.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "view/rsioevents.h"
#include "io/rastrumio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget standing in for the image view.
class TViewWidget : public QWidget, public TRSIOView {
public:
    TRSBitmap* CurrentBitmap() override { return &layer; }
    void SelectLayer0() override { }
    bool AsyncLoading() override { return true; }
    void SetIOState(uint8_t s) override { state = s; }
    uint8_t IOState() override { return state; }
    void Refresh() override
    {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        ++refreshes;
    }
    void IOEnded() override { }
    TColor Background() override { return 0; }
    void SetBackground(TColor) override { }
    void Post(int32_t type, std::function<void()> task) override
    {
        RSPostViewEvent(this, type, [this, type, task = std::move(task)] {
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            order.push_back(type);
            task();
        });
    }

    TRSBitmap layer;
    uint8_t state = 0;
    int refreshes = 0;
    bool onGuiThread = true;
    std::vector<int32_t> order;

protected:
    bool event(QEvent* e) override { return RSRunIOEvent(e) || QWidget::event(e); }
};

} // namespace

TEST(IOThreads, EventsArriveOnTheGuiThreadInOrder)
{
    RegisterTestCodec();
    TestCodec().RowDelayMs = 1;
    const std::string file = ScratchFile("qt.tst");
    WriteBytes(file, TestImage(32, 60));
    TViewWidget view;
    TRastrumIO io;
    io.SetAttachedRastrum(&view);
    int finished = 0;
    std::vector<int32_t> percents;
    io.OnProgress = [&](void*, int32_t p) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        percents.push_back(p);
    };
    io.OnFinishWork = [&](void*) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        ++finished;
    };
    ASSERT_TRUE(io.LoadFromFile(file, true));
    ASSERT_TRUE(ProcessUntil([&] { return finished == 1; }));
    TestCodec().RowDelayMs = 0;
    EXPECT_TRUE(view.onGuiThread);
    EXPECT_TRUE(HasTestPattern(view.layer));
    EXPECT_EQ(view.refreshes, 1);
    EXPECT_EQ(view.state, 0);
    ASSERT_GE(view.order.size(), 3u);
    const size_t n = view.order.size();
    EXPECT_EQ(view.order[n - 3], 8026);
    EXPECT_EQ(view.order[n - 2], 8046);
    EXPECT_EQ(view.order[n - 1], 8047);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
}

TEST(IOThreads, AbortAndDestroyMidLoad)
{
    RegisterTestCodec();
    const std::string file = ScratchFile("qt-slow.tst");
    WriteBytes(file, TestImage(16, 3000));
    auto* view = new TViewWidget;
    view->layer.Allocate(2, 2, rs8g);
    auto io = std::make_unique<TRastrumIO>();
    io->SetAttachedRastrum(view);
    int finished = 0;
    io->OnFinishWork = [&](void*) { ++finished; };
    TestCodec().RowDelayMs = 1;

    // Abort: the end still arrives, the layer is untouched.
    ASSERT_TRUE(io->LoadFromFile(file, false));
    QThread::msleep(20);
    QCoreApplication::processEvents();
    io->WaitThreads(true);
    ASSERT_TRUE(ProcessUntil([&] { return finished == 1; }));
    EXPECT_TRUE(io->Aborting());
    EXPECT_EQ(view->layer.Width(), 2);

    // Destroy the I/O object, then the view, with events still pending.
    ASSERT_TRUE(io->LoadFromFile(file, false));
    QThread::msleep(20);
    io.reset();
    QPointer<TViewWidget> guard(view);
    delete view;
    QCoreApplication::processEvents();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(finished, 1);
    TestCodec().RowDelayMs = 0;
}

// A receiver other than the view takes the same messages: the tasks of I/O
// messages run in order, a failing one is logged and the next still runs; the
// view's own layout message is not an I/O message.
TEST(IOThreads, EventTargetRunsTheTasksOfIOMessages)
{
    TRSIOEventTarget target;
    std::vector<int> ran;
    RSPostViewEvent(&target, RSViewEventProgress, [&] {
        ran.push_back(1);
        throw ERSException("boom");
    });
    RSPostViewEvent(&target, RSViewEventIOEnd, [&] { ran.push_back(2); });
    RSPostViewEvent(&target, RSViewEventLayoutDone, [&] { ran.push_back(3); });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    TRSViewEvent layout(RSViewEventLayoutDone, [&] { ran.push_back(4); });
    EXPECT_FALSE(RSRunIOEvent(&layout));
    EXPECT_TRUE(RSRunViewEventTask(&layout));
    EXPECT_EQ(ran.back(), 4);
}
