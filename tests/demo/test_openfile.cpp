// The demo's "Open File..." command with the file question answered by the
// test: the chosen picture lands in layer 0 of the view, a misnamed file is
// read by its content, and a cancelled question leaves the view as it was.
#include "demo/helper_demodb.h"

#include "codecs/jpeg/jpeg.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "demo/main.h"
#include "demo/rsapplication.h"
#include "dialogs/rsfiledialogs.h"
#include "dialogs/rspreviewpanel.h"
#include "view/rastrumview.h"
#include "io/rastrumio.h"
#include "codecs/rscodec.h"
#include "layers/rslayers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

class OpenFileTest : public DemoFolderTest {
protected:
    void SetUp() override
    {
        DemoFolderTest::SetUp();
        MakeImagesTable(folder, {});
        form = std::make_unique<TMainForm>(folder);
        form->resize(800, 500);
        form->show();
        Pump(20);
    }
    void TearDown() override
    {
        form.reset();
        DemoFolderTest::TearDown();
    }

    // A 90 x 60 JPEG whose left half is red and right half blue.
    QString WriteJpeg(const QString& name)
    {
        TRSBitmap b(90, 60, rs24RGB);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 90; ++x) b.SetPixels(x, y, x < 45 ? TRGB{0, 0, 255} : TRGB{255, 0, 0});
        TIOParams p;
        p.JPEG_Quality = 95;
        TRSMemoryStream ms;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        JPEGWriteImage(ms, b, p, request);
        const QString path = folder + name;
        std::ofstream(path.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(ms.Data().data()), std::streamsize(ms.Data().size()));
        return path;
    }

    void Click()
    {
        form->Button1->click();
        Pump(20);
    }

    TAnsweringDialogs dialogs;
    QString& answer = dialogs.Answer;
    std::unique_ptr<TMainForm> form;
};

TEST_F(OpenFileTest, ChosenPictureShowsInLayerZero)
{
    answer = WriteJpeg(QStringLiteral("photo.jpg"));
    Click();
    // The view's own I/O object asks, with nothing chosen beforehand.
    EXPECT_EQ(dialogs.Asked, 1);
    EXPECT_EQ(dialogs.AskedIO, &form->RastrumVect1->IO());
    EXPECT_EQ(dialogs.Request.InitialDir, "");
    EXPECT_EQ(dialogs.Request.FileName, "");
    EXPECT_EQ(dialogs.Request.Filter, "");
    EXPECT_EQ(dialogs.Request.AutoSetFilterFileType, -1);
    EXPECT_EQ(dialogs.Request.FilterDefault, -1);
    TRastrumView& view = *form->RastrumVect1;
    ASSERT_GE(view.LayerCount(), 1);
    TRSBitmap* picture = view.Bitmap();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(view.CurrentLayer(), 0);
    EXPECT_EQ(picture->Width(), 90);
    EXPECT_EQ(picture->Height(), 60);
    const TRGB left = picture->Pixels(10, 30), right = picture->Pixels(80, 30);
    EXPECT_GT(left.r, 240);
    EXPECT_LT(left.b, 15);
    EXPECT_GT(right.b, 240);
    EXPECT_LT(right.r, 15);
    EXPECT_EQ(view.IO().Params().FileType, 3);
    EXPECT_FALSE(view.IO().Aborting());
    // A new picture clears the user zoom, so automatic fitting applies to it.
    EXPECT_FALSE(view.UserZoomed());
    // The view paints it: one zoomed picture's worth of red and of blue pixels.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0, blue = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            if (qRed(c) > 230 && qBlue(c) < 30 && qGreen(c) < 30) ++red;
            if (qBlue(c) > 230 && qRed(c) < 30 && qGreen(c) < 30) ++blue;
        }
    const double area = 45 * 60 * (view.Zoom() / 100) * (view.Zoom() / 100);
    EXPECT_NEAR(red, area, area * 0.1);
    EXPECT_NEAR(blue, area, area * 0.1);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
}

TEST_F(OpenFileTest, MisnamedFileIsReadByItsContent)
{
    // JPEG data under a PNG name, and under a name with no known extension.
    for (const char* name : {"really_a_jpeg.png", "no_extension"}) {
        SCOPED_TRACE(name);
        answer = WriteJpeg(QString::fromLatin1(name));
        Click();
        TRSBitmap* picture = form->RastrumVect1->Bitmap();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Width(), 90);
        EXPECT_EQ(form->RastrumVect1->IO().Params().FileType, 3);
    }
}

TEST_F(OpenFileTest, CancelChangesNothingAndAFileThatDoesNotLoadIsReported)
{
    answer = WriteJpeg(QStringLiteral("first.jpg"));
    Click();
    ASSERT_EQ(form->RastrumVect1->Bitmap()->Width(), 90);
    // A cancelled question: nothing happens, nothing is said.
    answer.clear();
    Click();
    EXPECT_EQ(form->RastrumVect1->Bitmap()->Width(), 90);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
    // Files that do not load: the view keeps its picture and the one error
    // report names the file and why.
    const QString text = folder + QStringLiteral("notes.txt");
    std::ofstream(text.toStdString()) << "not a picture";
    const QString broken = folder + QStringLiteral("broken.jpg");
    std::ofstream(broken.toStdString(), std::ios::binary) << "\xFF\xD8\xFF\xE0 broken";
    const QString gif = folder + QStringLiteral("anim.gif");
    std::ofstream(gif.toStdString(), std::ios::binary) << std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    struct Case {
        QString file;
        QString report;
    };
    std::vector<Case> cases = {
        {text, QStringLiteral("Cannot load \"notes.txt\": it is not a picture in a format this program knows.")},
        {broken, QStringLiteral("Cannot load \"broken.jpg\": its JPEG Image data is damaged.")},
    };
    const TRSCodecEntry* gifCodec = RSGetCodec(ioGIF);
    if (!(gifCodec && gifCodec->Read))
        cases.push_back(
            {gif, QStringLiteral("Cannot load \"anim.gif\": GIF Image files cannot be read by this build.")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        reports.clear();
        answer = c.file;
        Click();
        TRSBitmap* picture = form->RastrumVect1->Bitmap();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Width(), 90);
        EXPECT_EQ(picture->Height(), 60);
        EXPECT_TRUE(form->RastrumVect1->IO().Aborting());
        EXPECT_EQ(reports, QStringList{c.report});
    }
}

TEST_F(OpenFileTest, TruncatedPhotoShowsWhatWasReadAndSaysSo)
{
    const QString whole = WriteJpeg(QStringLiteral("whole.jpg"));
    std::ifstream in(whole.toStdString(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    answer = folder + QStringLiteral("partly.jpg");
    std::ofstream(answer.toStdString(), std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    Click();
    TRSBitmap* picture = form->RastrumVect1->Bitmap();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 90);
    EXPECT_GT(picture->Pixels(10, 5).r, 240); // the top rows, as decoded
    EXPECT_EQ(reports,
        QStringList{QStringLiteral(
            "Cannot load \"partly.jpg\": its JPEG Image data ends early; the part that could be read is shown.")});
}

TEST_F(OpenFileTest, TheQuestionIsGoneAndTheCursorBusyWhileTheFileLoads)
{
    answer = WriteJpeg(QStringLiteral("busy.jpg"));
    bool eventsRanBeforeTheLoad = false, checked = false;
    Qt::CursorShape during = Qt::ArrowCursor;
    // A question that leaves work for the event loop as a closing dialog does.
    dialogs.WhileOpen = [&] { QTimer::singleShot(0, [&] { eventsRanBeforeTheLoad = true; }); };
    form->RastrumVect1->OnProgress = [&](void*, int32_t) {
        if (checked) return;
        checked = true;
        EXPECT_TRUE(eventsRanBeforeTheLoad);
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (cursor) during = cursor->shape();
    };
    Click();
    EXPECT_TRUE(checked);
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->RastrumVect1->Bitmap()->Width(), 90);
}

// The real open dialog: the file clicked in its list shows in the preview
// before the dialog is confirmed, and then in the demo's view.
TEST_F(OpenFileTest, TheLibrarysOpenDialogPreviewsTheChosenFile)
{
    RSSetIODialogs(nullptr);
    RSRegisterIODialogs();
    const QString path = WriteJpeg(QStringLiteral("dialog.jpg"));
    bool previewed = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        driver.stop();
        dialog->setDirectory(folder);
        auto* panel = dialog->findChild<TRSPreviewPanel*>();
        auto* model = dialog->findChild<QFileSystemModel*>();
        ASSERT_TRUE(panel && model);
        QList<QAbstractItemView*> views;
        for (const char* name : {"listView", "treeView"})
            if (auto* v = dialog->findChild<QAbstractItemView*>(name); v && v->isVisible()) views << v;
        ASSERT_FALSE(views.isEmpty());
        // As a click on the file does: it becomes the current one once listed.
        WaitUntil([&] {
            const QModelIndex index = model->index(path);
            if (index.isValid() && views[0]->currentIndex() != index) views[0]->setCurrentIndex(index);
            TRSBitmap* shown = panel->View() ? panel->View()->Bitmap() : nullptr;
            return !panel->Busy() && shown && shown->Width() == 90;
        });
        TRSBitmap* shown = panel->View() ? panel->View()->Bitmap() : nullptr;
        previewed = shown && shown->Width() == 90 && shown->Height() == 60;
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    driver.start(20);
    Click();
    EXPECT_TRUE(previewed);
    ASSERT_NE(form->RastrumVect1->Bitmap(), nullptr);
    EXPECT_EQ(form->RastrumVect1->Bitmap()->Width(), 90);
    EXPECT_EQ(form->RastrumVect1->IO().Params().FileType, 3);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
}

} // namespace
