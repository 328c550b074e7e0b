// Background loads into a real TRastrumView on the offscreen platform: the call
// returns at once, progress and the picture arrive on the GUI thread, the
// picture before the end; aborting and closing the view mid-load are clean.
#include "support/testcodec.h"
#include "view/processuntil.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "io/rastrumio.h"
#include "view/rastrumview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

TEST(ViewIO, BackgroundLoadIntoTheView)
{
    RegisterTestCodec();
    const std::string file = ScratchFile("view.tst");
    WriteBytes(file, TestImage(48, 80));
    TRastrumView view;
    view.resize(200, 150);
    view.SetAsyncLoading(true);
    int finished = 0;
    bool pictureBeforeEnd = false;
    std::vector<int32_t> percents;
    view.OnProgress = [&](QObject*, int32_t p) {
        // Checked inside the handler, because this is where it shows on which thread the view
        // calls it.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        percents.push_back(p);
    };
    view.OnFinishWork = [&](QObject*) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        // Taken down at the moment the end is announced. A check after the wait could not tell
        // whether the picture came before or after the event.
        pictureBeforeEnd = view.Bitmap() && view.Bitmap()->Width() == 48;
        ++finished;
    };
    // The delay for each row keeps the worker busy long enough for the next check to find the load
    // unfinished.
    TestCodec().RowDelayMs = 1;
    ASSERT_TRUE(view.IO().LoadFromFile(file, true));
    EXPECT_EQ(finished, 0); // returned before the load ended
    ASSERT_TRUE(ProcessUntil([&] { return finished == 1; }));
    // The codec object is shared by the tests, so the delay is taken back as soon as this load is
    // over.
    TestCodec().RowDelayMs = 0;
    EXPECT_TRUE(pictureBeforeEnd);
    ASSERT_NE(view.Bitmap(), nullptr);
    EXPECT_TRUE(HasTestPattern(*view.Bitmap()));
    EXPECT_FALSE(view.IO().Aborting());
    EXPECT_EQ(view.IO().Params().FileType, kTestType);
    ASSERT_FALSE(percents.empty());
    // Progress may repeat a value but must not fall back.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
}

TEST(ViewIO, AbortAndCloseMidLoad)
{
    RegisterTestCodec();
    const std::string file = ScratchFile("view-slow.tst");
    // At 1 ms a row, 3000 rows take about 3 seconds, so the load is still running after the 20 ms
    // pauses below.
    WriteBytes(file, TestImage(16, 3000));
    // Held by pointer so that the view can be destroyed in the middle of the test while a load is
    // running.
    auto view = std::make_unique<TRastrumView>();
    view->SetAsyncLoading(true);
    int finished = 0;
    view->OnFinishWork = [&](QObject*) { ++finished; };
    const int32_t width = view->Bitmap() ? view->Bitmap()->Width() : -1;
    TestCodec().RowDelayMs = 1;
    ASSERT_TRUE(view->IO().LoadFromFile(file, false));
    QThread::msleep(20);
    view->IO().WaitThreads(true);
    // An aborted load announces its end as well, and the event still has to be fetched by
    // processing events after the threads have stopped.
    ASSERT_TRUE(ProcessUntil([&] { return finished == 1; }));
    EXPECT_TRUE(view->IO().Aborting());
    // The rows read before the abort must not show up in the view: the width is the one from
    // before the load.
    EXPECT_EQ(view->Bitmap() ? view->Bitmap()->Width() : -1, width);
    // Closing the view while a load runs neither hangs nor crashes.
    ASSERT_TRUE(view->IO().LoadFromFile(file, false));
    QThread::msleep(20);
    QElapsedTimer t;
    t.start();
    view.reset();
    // The limit lies below the 3 seconds of a full load, so passing it shows that closing stopped
    // the load instead of waiting for it.
    EXPECT_LT(t.elapsed(), 2000);
    // Lets events that were queued before the view went away run now, where a call into the
    // destroyed view would show up inside this test.
    QCoreApplication::processEvents();
    TestCodec().RowDelayMs = 0;
}

TEST(ViewIO, LoadGoesIntoTheCurrentLayer)
{
    RegisterTestCodec();
    const std::string file = ScratchFile("view-layer.tst");
    WriteBytes(file, TestImage(24, 20));
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "background" : "synchronous");
        TRastrumView view;
        view.resize(200, 150);
        view.SetAsyncLoading(async);
        ASSERT_NE(view.Bitmap(), nullptr);
        // 5 x 7 differs from the 24 x 20 of the file, so a load that went into layer 0 by mistake
        // would change these sizes.
        view.Bitmap()->Allocate(5, 7, rs24RGB);
        const int32_t added = view.AddLayer(rslkImage, true, true, false, false, nullptr, 9, 3);
        ASSERT_EQ(view.CurrentLayer(), added);
        ASSERT_NE(view.LayerAt(added).GetBitmap(), view.LayerAt(0).GetBitmap());
        int finished = 0;
        view.OnFinishWork = [&](QObject*) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            ++finished;
        };
        ASSERT_TRUE(view.IO().LoadFromFile(file, true));
        // The synchronous load announces its end before the call returns. In the background case
        // the count stays 0 until events are processed, and the wait below then serves both.
        EXPECT_EQ(finished, async ? 0 : 1);
        ASSERT_TRUE(ProcessUntil([&] { return finished == 1; }));
        EXPECT_FALSE(view.IO().Aborting());
        TRSBitmap* current = view.LayerAt(added).GetBitmap();
        ASSERT_NE(current, nullptr);
        EXPECT_TRUE(HasTestPattern(*current));
        EXPECT_EQ(view.LayerAt(0).GetBitmap()->Width(), 5);
        EXPECT_EQ(view.LayerAt(0).GetBitmap()->Height(), 7);
    }
}
