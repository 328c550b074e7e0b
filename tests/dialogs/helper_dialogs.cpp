/*
 * Gives the dialog tests their input files and a way to operate blocking dialogs from inside. A
 * frames file is only a header: its reader paints the requested frame in a colour worked out from
 * the frame number, and a test gets the expected colour from the same function. Because a modal
 * dialog holds its caller until it closes, the test's code runs from the show callback or from a
 * timer that ticks in the nested event loop. Selecting a file pumps events until its preview has
 * ended; a dialog still open after the test's code is closed by the helper.
 */
#include "dialogs/dialogtest.h"

#include "support/oracle.h"
#include "view/processuntil.h"

#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "dialogs/rsfiledialogs.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

const char kFramesMagic[6] = {'R', 'S', 'F', 'R', 'M', 'S'};

bool ReadHeader(TRSStream& s, int32_t& count, int32_t& w, int32_t& h)
{
    char magic[6] = {};
    if (s.Read(magic, 6) != 6 || std::memcmp(magic, kFramesMagic, 6) != 0) return false;
    count = s.ReadI32();
    w = s.ReadI32();
    h = s.ReadI32();
    return count > 0 && count < 1000 && w > 0 && h > 0 && w <= 4096 && h <= 4096;
}

void FramesRead(TRSStream& s, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    const bool paramsOnly = request.ParamsOnly;
    int32_t count = 0, w = 0, h = 0;
    if (!ReadHeader(s, count, w, h)) {
        progress.Abort();
        return;
    }
    params.SetWidth(w);
    params.SetHeight(h);
    params.OriginalWidth = w;
    params.OriginalHeight = h;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.SetImageCount(count);
    request.FrameCount = count;
    // A caller that wants only the parameters stops here, with size, depth and frame count filled
    // in and no bitmap allocated.
    if (paramsOnly) return;
    const int32_t frame = params.ImageIndex();
    if (frame < 0 || frame >= count || !target.Allocate(w, h, rs24RGB)) {
        progress.Abort();
        return;
    }
    uint8_t r, g, b;
    FramesColour(frame, r, g, b);
    progress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = target.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            // Rows hold blue, green, red, so pixel x starts at byte 3 * x with its blue value.
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
        if (!progress.Step()) return;
    }
}

} // namespace

void FramesColour(int32_t frame, uint8_t& r, uint8_t& g, uint8_t& b)
{
    // Frames 0, 1 and 2 give red 40, 110, 180 and green 200, 150, 100. From frame 4 on the cast to
    // a byte wraps: red 320 becomes 64.
    r = uint8_t(40 + 70 * frame);
    g = uint8_t(200 - 50 * frame);
    b = 90;
}

void RegisterFramesCodec()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterFileFormat(kFramesType, "Frames Test", "TFR", false, true, 0);
        RSRegisterCodec(kFramesType, {.Read = FramesRead, .FrameCount = [](TRSStream& s) {
                                          int32_t count = 0, w = 0, h = 0;
                                          return ReadHeader(s, count, w, h) ? count : -1;
                                      }});
    });
}

std::vector<uint8_t> FramesFile(int32_t count, int32_t width, int32_t height)
{
    TRSMemoryStream m;
    m.WriteBuffer(kFramesMagic, 6);
    m.WriteI32(count);
    m.WriteI32(width);
    m.WriteI32(height);
    return m.TakeData();
}

void PillowWrite(const std::string& path, const std::string& make, const std::string& save)
{
    const std::string more = save.empty() ? std::string() : ", " + save;
    const std::string script = "import sys\nfrom PIL import Image\nim = " + make +
        "\nif isinstance(im, list):\n    im[0].save(sys.argv[1], save_all=True, append_images=im[1:]" + more +
        ")\nelse:\n    im.save(sys.argv[1]" + more + ")\n";
    const TRunResult r = RunPython(script, {path});
    // ASSERT leaves only this function; a failed write is recorded, but the calling test runs on.
    ASSERT_TRUE(r.Ok()) << "Pillow could not write " << path;
}

bool RunDialog(TOpenRastrumDialog& dialog, const std::function<void(QFileDialog&, TRSPreviewPanel*)>& drive)
{
    bool shown = false;
    dialog.OnShow = [&](QObject*) {
        shown = true;
        QFileDialog* d = dialog.Dialog();
        drive(*d, dialog.PreviewPanel());
        if (d->isVisible()) d->reject();
    };
    const bool ok = dialog.Execute();
    EXPECT_TRUE(shown);
    return ok;
}

bool SelectAndPreview(QFileDialog& dialog, TRSPreviewPanel& panel, const std::string& path)
{
    int done = 0;
    const auto connection = QObject::connect(&panel, &TRSPreviewPanel::PreviewDone, [&] { ++done; });
    // As a click in the file list does: the file becomes the current one. The
    // list fills in the background, so this is repeated until the file is listed.
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* list = dialog.findChild<QListView*>("listView");
    if (!model || !list) return false;
    const bool ok = ProcessUntil([&] {
        if (panel.FileName() != path) {
            const QModelIndex index = model->index(QString::fromStdString(path));
            if (index.isValid()) {
                // Made current again so that the change is reported.
                if (list->currentIndex() == index) list->selectionModel()->clearCurrentIndex();
                list->setCurrentIndex(index);
            }
        }
        // The name alone is not enough, since it can match while the picture is still loading; the
        // counter demands a finished preview since this call began.
        return panel.FileName() == path && done > 0 && !panel.Busy();
    });
    QObject::disconnect(connection);
    return ok;
}

void Accept(QFileDialog& dialog)
{
    // accept() is protected in QFileDialog, so it is called by name through the meta-object; the
    // direct connection runs it before this returns.
    QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
}

void WithModal(const std::function<void()>& fn, const std::function<void(QWidget*)>& inspect)
{
    QWidget* const before = QApplication::activeModalWidget();
    bool seen = false;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        // inspect may pump events itself, and the timer then ticks again inside it. Setting seen
        // before the call keeps inspect from being entered twice, and before keeps an already open
        // dialog from being taken for the new one.
        if (!w || w == before || seen) return;
        seen = true;
        inspect(w);
        if (w->isVisible()) w->close();
    });
    timer->start(10);
    fn();
    // The timer's function refers to locals of this call, so it must be gone before they are.
    delete timer;
    EXPECT_TRUE(seen) << "no modal window opened";
}
