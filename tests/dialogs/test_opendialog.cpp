// The open dialog driven offscreen: the preview of files Pillow wrote shows
// their format, size and colours (and their pixels), a large file loads in the
// background while the dialog stays usable, multi-frame files show one
// thumbnail per frame and the chosen frame comes back, and cancelling changes
// nothing.
#include "dialogs/dialogtest.h"
#include "support/oracle.h"
#include "support/testcodec.h"
#include "view/processuntil.h"

#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "dialogs/rsdialogfilter.h"
#include "dialogs/rsfiledialogs.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "view/rastrumview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A missing label gives a text that no expectation contains, so the check fails with a readable
// message instead of crashing on null.
std::string Text(QLabel* label)
{
    return label ? label->text().toStdString() : std::string("<no label>");
}

// The size is taken from the file on disk, because how many bytes Pillow writes is not fixed.
std::string FileSizeText(const std::string& path)
{
    return RSByteSizeText(int64_t(std::filesystem::file_size(path)));
}

} // namespace

TEST(OpenDialog, PreviewDescribesPillowFiles)
{
    const std::string dir = TestDir("open-describe");
    const std::string rgb = dir + "/rgb.png", gray = dir + "/gray.png", mono = dir + "/mono.bmp";
    PillowWrite(rgb, "Image.radial_gradient('L').resize((40, 30)).convert('RGB')");
    PillowWrite(gray, "Image.linear_gradient('L').resize((16, 8))");
    PillowWrite(mono, "Image.linear_gradient('L').resize((33, 5)).convert('1')");
    // Memory is the size of the decoded rows, rounded up to whole kilobytes: 40 x 3 bytes x 30
    // rows = 3600 bytes, shown as 4 KB, and 16 x 8 = 128 bytes, shown as 1 KB.
    struct TCase {
        std::string File, Format, Size, Memory;
    } cases[] = {
        {rgb, "Portable Network Graphics (PNG)", "40 x 30 pixels, 16M Colors", "4 KB"},
        {gray, "Portable Network Graphics (PNG)", "16 x 8 pixels, 256 Colors", "1 KB"},
        // One-bit rows: ceil(33 / 32) x 4 bytes x 5 rows.
        {mono, "Windows Bitmap (BMP v3)", "33 x 5 pixels, 2 Colors", "1 KB"},
    };
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        // A failed ASSERT leaves only this function, not the test. RunDialog then rejects the open
        // dialog, so a failure does not leave the run hanging.
        ASSERT_NE(panel, nullptr);
        for (const TCase& c : cases) {
            // Formats without a reader in this build are passed over, so the remaining cases still
            // run.
            if (!RSFileTypeReadable(FileNameToFileType(c.File))) continue;
            ASSERT_TRUE(SelectAndPreview(d, *panel, c.File)) << c.File;
            EXPECT_EQ(Text(panel->Label(0)), c.Format);
            EXPECT_EQ(Text(panel->Label(1)), c.Size);
            EXPECT_EQ(Text(panel->Label(2)), FileSizeText(c.File) + " (File), " + c.Memory + " (Mem)");
            // The picture itself is Pillow's.
            ASSERT_NE(panel->View()->Bitmap(), nullptr);
            const TOracleImage ref = PillowDecodeOne(c.File);
            ASSERT_TRUE(ref.ok);
            // The comparison returns a description of the first problem, and an empty text means
            // the pictures agree.
            EXPECT_EQ(CompareToOracle(*panel->View()->Bitmap(), ref, false), "") << c.File;
            EXPECT_TRUE(panel->ZoomCombo()->isEnabled());
            EXPECT_TRUE(panel->PreviewButton()->isEnabled());
            EXPECT_FALSE(panel->PlayButton()->isEnabled());
        }
        // A folder or a file that cannot be read leaves the preview empty and the dialog usable.
        WriteFileText(dir + "/broken.png", "not a picture");
        // This is true for an unreadable file too: it becomes the panel's file and the preview
        // ends, only without a picture.
        ASSERT_TRUE(SelectAndPreview(d, *panel, dir + "/broken.png"));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Text(panel->Label(i)), "");
        EXPECT_FALSE(panel->PreviewButton()->isEnabled());
        EXPECT_FALSE(panel->ZoomCombo()->isEnabled());
        Accept(d); // the typed name still opens
    });
}

TEST(OpenDialog, ATypedNamePreviewsTheFileItNames)
{
    const std::string dir = TestDir("open-typed");
    const std::string rgb = dir + "/rgb.png";
    PillowWrite(rgb, "Image.radial_gradient('L').resize((40, 30)).convert('RGB')");
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_NE(panel, nullptr);
        // fileNameEdit is the object name Qt gives the name field in its own file dialog; the
        // native system dialog has no such child.
        auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        // A name that is no file yet leaves the preview alone; the whole name shows it.
        edit->setText("rgb.p");
        // One round of events lets a reaction to the half-typed name happen before the check that
        // there was none.
        QCoreApplication::processEvents();
        EXPECT_NE(panel->FileName(), rgb);
        edit->setText("rgb.png");
        // No list entry is clicked here: the change of text alone has to start the preview.
        EXPECT_TRUE(ProcessUntil([&] { return panel->FileName() == rgb && !panel->Busy(); }));
        ASSERT_NE(panel->View()->Bitmap(), nullptr);
        EXPECT_EQ(panel->View()->Bitmap()->Width(), 40);
        Accept(d);
    });
}

TEST(OpenDialog, ReducedJpegPreviewReloadsAtFullSizeForZoom)
{
    if (!RSFileTypeReadable(ioJPEG)) GTEST_SKIP() << "no JPEG reader in this build";
    const std::string dir = TestDir("open-jpeg");
    const std::string photo = dir + "/photo.jpg";
    // 640 x 480 is larger than the preview area, which gives the reader a reason to decode at a
    // reduced size.
    PillowWrite(photo, "Image.radial_gradient('L').resize((640, 480)).convert('RGB')", "quality=90");
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_TRUE(SelectAndPreview(d, *panel, photo));
        // The preview holds a small rendering; the labels tell the file's size.
        EXPECT_TRUE(panel->Reduced());
        EXPECT_LE(panel->View()->Bitmap()->Width(), panel->View()->ClientWidth());
        // The label must come from the size stored in the file, since the bitmap held at this
        // moment is smaller.
        EXPECT_EQ(Text(panel->Label(1)), "640 x 480 pixels, 16M Colors");
        const int index = panel->ZoomCombo()->findText("200%");
        ASSERT_GE(index, 0);
        panel->ZoomCombo()->setCurrentIndex(index);
        // Choosing 200% starts a new load. Both conditions are needed: the reduced picture must
        // have been replaced, and the loading must have ended, before the bitmap is measured.
        ASSERT_TRUE(ProcessUntil([&] { return !panel->Reduced() && !panel->Busy(); }));
        EXPECT_EQ(panel->View()->Bitmap()->Width(), 640);
        EXPECT_EQ(panel->View()->Bitmap()->Height(), 480);
        EXPECT_DOUBLE_EQ(panel->View()->Zoom(), 200);
        // Back to "Fit": the whole picture inside the view.
        panel->ZoomCombo()->setCurrentIndex(0);
        // Below 50 percent the 640 pixels take up less than 320 on the screen; the check leaves
        // the exact size of the view open.
        EXPECT_LT(panel->View()->Zoom(), 50);
        EXPECT_EQ(panel->ZoomCombo()->currentText().toStdString(), "Fit");
    });
}

TEST(OpenDialog, LargeFileLoadsInTheBackground)
{
    RegisterTestCodec();
    const std::string dir = TestDir("open-slow");
    const std::string slow = dir + "/slow.tst", small = dir + "/small.tst";
    // At one millisecond a row, set below, the 4000 rows take about four seconds, well above the
    // time limits in this test.
    WriteBytes(slow, TestImage(64, 4000));
    WriteBytes(small, TestImage(20, 10));
    TestCodec().RowDelayMs = 1;
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    RunDialog(dialog, [&](QFileDialog&, TRSPreviewPanel* panel) {
        QElapsedTimer t;
        t.start();
        panel->PreviewFile(slow);
        EXPECT_LT(t.elapsed(), 500); // the call does not wait for the picture
        // Checked before any events are pumped, so the load is known to have begun within the call
        // itself.
        EXPECT_TRUE(panel->Busy());
        // The dialog's event loop runs meanwhile and the progress bar shows.
        ASSERT_TRUE(ProcessUntil([&] { return panel->ProgressBar()->isVisible(); }));
        // What the file says about itself is shown before the picture: 64 x 4000 x 3 bytes.
        EXPECT_EQ(Text(panel->Label(2)), FileSizeText(slow) + " (File), 750 KB (Mem)");
        // Choosing another file drops the slow one at once.
        t.restart();
        panel->PreviewFile(small);
        ASSERT_TRUE(ProcessUntil([&] { return !panel->Busy(); }, 3000));
        // The wait above allows 3000 ms, but this tighter limit is the real test: had the panel
        // let the slow file finish first, about four seconds would have passed.
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(Text(panel->Label(2)), FileSizeText(small) + " (File), 1 KB (Mem)");
        ASSERT_NE(panel->View()->Bitmap(), nullptr);
        EXPECT_EQ(panel->View()->Bitmap()->Width(), 20);
        // The pattern shows that rows of the dropped file did not end up in the new picture.
        EXPECT_TRUE(HasTestPattern(*panel->View()->Bitmap()));
        EXPECT_FALSE(panel->ProgressBar()->isVisible());
    });
    // The codec's settings are shared with other tests, which would otherwise all load slowly.
    TestCodec().RowDelayMs = 0;
}

TEST(OpenDialog, MultiFrameFileShowsThumbnailsAndReturnsTheChosenFrame)
{
    RegisterFramesCodec();
    const std::string dir = TestDir("open-frames");
    const std::string frames = dir + "/anim.tfr", single = dir + "/one.tfr";
    WriteBytes(frames, FramesFile(3, 50, 40));
    WriteBytes(single, FramesFile(1, 30, 20));
    // Clears whatever dialogs an earlier test left registered, so that the call below is known to
    // set them up.
    RSSetIODialogs(nullptr);
    RSRegisterIODialogs();
    // Declared before io, so it is destroyed after the object it is attached to.
    TRSBitmap target;
    TRastrumIO io;
    io.SetAttachedBitmap(&target);
    std::string chosen;
    WithModal([&] { chosen = io.ExecuteOpenDialog(dir, "", rssfImagesOnly); },
        [&](QWidget* w) {
            // The dialog is created inside ExecuteOpenDialog and cannot be reached from the test,
            // so it is found as the active modal widget and its panel as a child.
            auto* d = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(d, nullptr);
            auto* panel = d->findChild<TRSPreviewPanel*>();
            ASSERT_NE(panel, nullptr);
            // The single-frame file comes first, so that the next selection also tests the change
            // from the single view to thumbnails in the same panel.
            ASSERT_TRUE(SelectAndPreview(*d, *panel, single));
            EXPECT_FALSE(panel->ThumbnailMode()); // one frame: the single view
            EXPECT_EQ(Text(panel->Label(1)), "30 x 20 pixels, 16M Colors");

            ASSERT_TRUE(SelectAndPreview(*d, *panel, frames));
            EXPECT_TRUE(panel->ThumbnailMode());
            QListWidget* thumbs = panel->ThumbnailView();
            EXPECT_TRUE(thumbs->isVisible());
            EXPECT_FALSE(panel->View()->isVisible());
            ASSERT_EQ(thumbs->count(), 3);
            EXPECT_EQ(Text(panel->Label(1)), "50 x 40 pixels, 16M Colors, 3 frames");
            EXPECT_TRUE(panel->PlayButton()->isEnabled());
            EXPECT_FALSE(panel->ZoomCombo()->isEnabled());
            // Every thumbnail is the picture of its own frame.
            for (int i = 0; i < 3; ++i) {
                const QImage image = thumbs->item(i)->icon().pixmap(QSize(175, 189)).toImage();
                ASSERT_FALSE(image.isNull()) << i;
                uint8_t r, g, b;
                FramesColour(i, r, g, b);
                // The centre pixel lies inside the picture whatever margin the thumbnail has
                // around it.
                EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(r, g, b)) << i;
            }
            // Playing steps through the frames.
            panel->PlayButton()->setChecked(true);
            EXPECT_FALSE(panel->PreviewButton()->isEnabled());
            const int start = thumbs->currentRow();
            // Waits for any other row instead of a particular one, so the speed of playing does
            // not matter.
            ASSERT_TRUE(ProcessUntil([&] { return thumbs->currentRow() != start; }, 3000));
            // Playing is stopped before the row is set; otherwise the next step could move the
            // selection away from frame 2 before the dialog is accepted.
            panel->PlayButton()->setChecked(false);
            EXPECT_TRUE(panel->PreviewButton()->isEnabled());
            thumbs->setCurrentRow(2);
            Accept(*d);
        });
    EXPECT_EQ(chosen, frames);
    // Rows and image indexes both count from 0, so row 2 is the third frame.
    EXPECT_EQ(io.Params().ImageIndex(), 2);
    // Loading the name as given opens the chosen frame.
    ASSERT_TRUE(io.LoadFromFile(chosen));
    uint8_t r, g, b;
    FramesColour(2, r, g, b);
    // Frame 2 has red 180 and green 100, and a row starts with blue, then green, then red. Blue is
    // not checked because it is 90 in every frame and tells nothing about which one was loaded.
    EXPECT_EQ(target.ScanLine(0)[2], r);
    EXPECT_EQ(target.ScanLine(0)[1], g);
}

TEST(OpenDialog, GifFramesWhenTheBuildReadsGif)
{
    const TRSCodecEntry* gif = RSGetCodec(ioGIF);
    // Reading alone would not do: without a frame count the panel has no way to know how many
    // thumbnails to make.
    if (!gif || !gif->Read || !gif->FrameCount) GTEST_SKIP() << "no GIF codec with frame counting in this build";
    const std::string dir = TestDir("open-gif");
    const std::string anim = dir + "/anim.gif";
    // A Python list makes PillowWrite save all three pictures as one animation.
    PillowWrite(anim, "[Image.new('RGB', (24, 16), c) for c in ('red', 'green', 'blue')]", "duration=100");
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_TRUE(SelectAndPreview(d, *panel, anim));
        EXPECT_TRUE(panel->ThumbnailMode());
        EXPECT_EQ(panel->ThumbnailView()->count(), 3);
        const std::string second = Text(panel->Label(1));
        // The last ten characters are compared, exactly the length of ", 3 frames"; the size and
        // colour text before them is left open.
        EXPECT_EQ(second.substr(second.size() - 10), ", 3 frames") << second;
    });
}

TEST(OpenDialog, CancelChangesNothingAndNoDialogsMeansCancelled)
{
    const std::string dir = TestDir("open-cancel");
    RegisterTestCodec();
    WriteBytes(dir + "/a.tst", TestImage(8, 8));
    TRSBitmap target;
    // A bitmap of an unusual size, an image index of 4 and a quality of 55 are set first, so that
    // a cancelled call which reset or loaded something would be noticed.
    target.Allocate(5, 7, rs24RGB);
    TRastrumIO io;
    io.SetAttachedBitmap(&target);
    io.Params().SetImageIndex(4);
    io.Params().JPEG_Quality = 55;
    const TIOParams before = io.Params();

    RSRegisterIODialogs();
    std::string chosen = "unchanged";
    WithModal([&] { chosen = io.ExecuteOpenDialog(dir, dir + "/a.tst"); },
        [&](QWidget* w) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(w, &escape);
            // sendEvent has handled the key by the time it returns, so the dialog must already be
            // closed here and not only when WithModal closes it.
            EXPECT_FALSE(w->isVisible()); // Escape closes the dialog
        });
    EXPECT_EQ(chosen, "");
    EXPECT_TRUE(io.Params() == before);
    EXPECT_EQ(target.Width(), 5);

    // Without registered dialogs the calls end at once as cancelled.
    RSSetIODialogs(nullptr);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(io.ExecuteOpenDialog(dir), "");
    EXPECT_EQ(io.ExecuteSaveDialog(dir, "x.png"), "");
    // A dialog that did open would wait for someone to close it; the limit shows that both calls
    // came straight back.
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(io.Params() == before);
    // The registration is global, so it is put back for the tests that follow.
    RSRegisterIODialogs();

    // A dialog object that is cancelled keeps what it had.
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    dialog.SetFileName("a.tst");
    dialog.SetFilterIndex(2);
    // The empty function leaves the dialog open, and RunDialog rejects it, which is the cancel
    // being tested.
    EXPECT_FALSE(RunDialog(dialog, [](QFileDialog&, TRSPreviewPanel*) {}));
    EXPECT_EQ(dialog.FileName(), "a.tst");
    EXPECT_EQ(dialog.InitialDir(), dir);
    EXPECT_EQ(dialog.FilterIndex(), 2);
}

TEST(OpenDialog, KeyboardAndQtFilterConventions)
{
    const std::string dir = TestDir("open-keys");
    RegisterTestCodec();
    WriteBytes(dir + "/pic.tst", TestImage(8, 8));
    // The upper-case extension is there for the filter test below, and the text file is there to
    // be hidden by it.
    WriteBytes(dir + "/UPPER.TST", TestImage(8, 8));
    WriteFileText(dir + "/other.txt", "text");
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    dialog.SetShowFormats(rssfImagesOnly);
    const bool ok = RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        // Every control of the preview can be reached with Tab.
        std::vector<QWidget*> chain;
        // Qt's focus chain is a ring, so the walk ends when it comes back to the dialog.
        for (QWidget* w = d.nextInFocusChain(); w && w != &d; w = w->nextInFocusChain()) chain.push_back(w);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 panel->ZoomCombo(), panel->PreviewButton(), panel->PlayButton(), panel->PreviewCheck()}) {
            // Being in the chain is not enough: Tab skips widgets whose focus policy does not
            // include it.
            EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << control->objectName().toStdString();
            EXPECT_NE(std::find(chain.begin(), chain.end(), control), chain.end())
                << control->objectName().toStdString();
        }
        // The list shows descriptions; the test entry matches its files in any case.
        const QStringList filters = d.nameFilters();
        // indexOf matches the expression against the whole entry, hence the .* at the end; -1
        // means the test format is not listed.
        const int test = filters.indexOf(QRegularExpression("^Test Image .*"));
        ASSERT_GE(test, 0);
        d.selectNameFilter(filters[test]);
        // What the file list shows.
        auto* list = d.findChild<QListView*>("listView");
        ASSERT_NE(list, nullptr);
        // Reads the names below the list's root, which is what the view displays after filtering.
        // Sorting makes the result independent of the view's order; it is case-sensitive, so
        // UPPER.TST comes before pic.tst.
        auto shown = [&] {
            QStringList names;
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < list->model()->rowCount(root); ++r)
                names << list->model()->index(r, 0, root).data().toString();
            names.sort();
            return names;
        };
        // The folder is read in the background and the filter applied later, so the names are
        // polled until exactly these two remain.
        const bool listed = ProcessUntil([&] { return shown() == QStringList{"UPPER.TST", "pic.tst"}; });
        EXPECT_TRUE(listed) << shown().join(",").toStdString();
        // Typing a name and pressing Enter opens it.
        auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText("pic.tst");
        edit->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        // Enter alone must have closed the dialog, before RunDialog gets a chance to reject it.
        EXPECT_FALSE(d.isVisible());
    });
    ASSERT_TRUE(ok);
    // Only the bare name was typed; the dialog returns it joined to the folder.
    EXPECT_EQ(dialog.FileName(), dir + "/pic.tst");
}

TEST(OpenDialog, RemembersFolderAndChosenEntry)
{
    RegisterTestCodec();
    const std::string first = TestDir("open-remember") + "/one", second = TestDir("open-remember") + "/two";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    WriteBytes(second + "/b.tst", TestImage(4, 4));
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(first);
    int testEntry = 0;
    ASSERT_TRUE(RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel*) {
        const QStringList filters = d.nameFilters();
        // Filter indexes count from 1 and list positions from 0, so one is added here and taken
        // off again in the next line. An entry that is not found gives 0.
        testEntry = filters.indexOf(QRegularExpression("^Test Image .*")) + 1;
        // value() returns an empty string for a position outside the list, where the [] operator
        // must not be used.
        d.selectNameFilter(filters.value(testEntry - 1));
        // The folder is changed first, because selectFile takes a name without a path as belonging
        // to the current folder.
        d.setDirectory(QString::fromStdString(second));
        d.selectFile("b.tst");
        Accept(d);
    }));
    EXPECT_EQ(dialog.FileName(), second + "/b.tst");
    EXPECT_EQ(dialog.InitialDir(), second);
    EXPECT_EQ(dialog.FilterIndex(), testEntry);
    // The next run opens where the last one ended, on the same entry.
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel*) {
        EXPECT_EQ(d.directory().absolutePath().toStdString(), second);
        // The same dialog object is run again, so the entry can only come from what the first run
        // stored in it.
        EXPECT_EQ(dialog.CurrentFilterIndex(), testEntry);
    });

    // The I/O object's dialog does the same for calls that name no folder.
    RSRegisterIODialogs();
    TRSBitmap target;
    TRastrumIO io;
    io.SetAttachedBitmap(&target);
    WithModal(
        [&] { io.ExecuteOpenDialog(second, "b.tst"); }, [&](QWidget* w) { Accept(*qobject_cast<QFileDialog*>(w)); });
    WithModal([&] { io.ExecuteOpenDialog(); },
        [&](QWidget* w) {
            // The call before this one named the folder and was accepted; this one names none.
            // WithModal closes the dialog after the check.
            EXPECT_EQ(qobject_cast<QFileDialog*>(w)->directory().absolutePath().toStdString(), second);
        });
}

TEST(OpenDialog, PreviewSwitchViewerAndApplicationLoading)
{
    RegisterTestCodec();
    const std::string dir = TestDir("open-switch");
    const std::string file = dir + "/pic.tst";
    WriteBytes(file, TestImage(40, 30));
    TOpenRastrumDialog dialog;
    dialog.SetInitialDir(dir);
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_TRUE(SelectAndPreview(d, *panel, file));
        // The preview button opens the picture at full size in a modal viewer.
        WithModal([&] { panel->PreviewButton()->click(); },
            [&](QWidget* w) {
                // The open dialog is itself modal, and WithModal remembers it as the one already
                // there, so w is the window that opened on top of it.
                auto* viewer = qobject_cast<TRSFullSizeViewer*>(w);
                ASSERT_NE(viewer, nullptr);
                ASSERT_NE(viewer->View()->Bitmap(), nullptr);
                EXPECT_EQ(viewer->View()->Bitmap()->Width(), 40);
                EXPECT_TRUE(HasTestPattern(*viewer->View()->Bitmap()));
            });
        // Switched off: nothing shown, nothing to press; on again: the file is back.
        panel->PreviewCheck()->setChecked(false);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Text(panel->Label(i)), "");
        EXPECT_FALSE(panel->PreviewButton()->isEnabled());
        EXPECT_FALSE(panel->ZoomCombo()->isEnabled());
        // Either no bitmap or an empty one counts as nothing shown.
        EXPECT_TRUE(!panel->View()->Bitmap() || panel->View()->Bitmap()->IsEmpty());
        panel->PreviewCheck()->setChecked(true);
        // Waiting for Busy to end is not enough, as it may still be false before the reload
        // starts; the enabled button shows that the file is back.
        ASSERT_TRUE(ProcessUntil([&] { return !panel->Busy() && panel->PreviewButton()->isEnabled(); }));
        EXPECT_EQ(panel->View()->Bitmap()->Width(), 40);
    });

    // An application's own loading replaces the built-in one.
    TOpenRastrumDialog hooked;
    hooked.SetInitialDir(dir);
    std::vector<std::pair<std::string, bool>> calls;
    hooked.OnPreviewFile = [&](QObject* sender, TRastrumView& view, bool paramsOnly, const std::string& name) {
        EXPECT_EQ(sender, &hooked);
        // Records each request with its flag, because the panel may ask for the parameters and for
        // the picture separately.
        calls.emplace_back(name, paramsOnly);
        TRSBitmap b;
        b.Allocate(9, 4, rs24RGB);
        view.AssignFrom(b);
        // The label gives the original size from the parameters, so an application that does its
        // own loading has to fill these in besides the picture.
        view.IO().Params().OriginalWidth = 9;
        view.IO().Params().OriginalHeight = 4;
    };
    RunDialog(hooked, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_TRUE(SelectAndPreview(d, *panel, file));
        // The file is 40 x 30, so 9 x 4 can only come from the application's function.
        EXPECT_EQ(Text(panel->Label(1)), "9 x 4 pixels, 16M Colors");
        EXPECT_EQ(panel->View()->Bitmap()->Width(), 9);
    });
    ASSERT_FALSE(calls.empty());
    // Just the last request is checked: it must name the file and ask for the picture, not only
    // for its parameters. Earlier requests may differ.
    EXPECT_EQ(calls.back(), std::make_pair(file, false));
}
