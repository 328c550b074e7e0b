// The dialogs' preview of a large file: the time from asking for the preview
// of a 6000 x 4000 JPEG (and a 3000 x 2000 PNG) to the picture arriving on the
// GUI thread, against a plain full-size load of the same file through the I/O
// object, and how long the asking call itself holds the GUI thread.
//   gui_preview [repeats]
// prints "preview <format> preview_ms=<median> full_load_ms=<median> ratio=<full/preview>
// request_us=<median>" per format.
#include "benchtime.h"
#include "core/pixels/rsbitmap.h"
#include "dialogs/rspreviewloader.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void FillPattern(TRSBitmap& b)
{
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            r[3 * x] = uint8_t(x / 7 + y / 5);
            r[3 * x + 1] = uint8_t((x * y) >> 9);
            r[3 * x + 2] = uint8_t(y / 3);
        }
    }
}

std::string Write(int w, int h, const std::string& name)
{
    TRSBitmap picture;
    picture.Allocate(w, h, rs24RGB);
    FillPattern(picture);
    TRastrumIO io;
    io.SetAttachedBitmap(&picture);
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    io.SaveToFile(path);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::pair<const char*, std::string> files[] = {{"jpeg", Write(6000, 4000, "rastrum-preview-bench.jpg")},
        {"png", Write(3000, 2000, "rastrum-preview-bench.png")}};
    for (const auto& [format, path] : files) {
        std::vector<double> preview, full, request;
        for (int i = 0; i < repeats; ++i) {
            TRSPreviewLoader loader;
            bool arrived = false;
            QObject::connect(&loader, &TRSPreviewLoader::PictureReady, [&] { arrived = true; });
            TRSPreviewRequest r;
            r.FileName = path;
            r.Width = 233;
            r.Height = 217;
            r.Thumbnails = false;
            QElapsedTimer t;
            t.start();
            loader.Request(r);
            request.push_back(t.nsecsElapsed() / 1000.0);
            while (!arrived) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            preview.push_back(t.nsecsElapsed() / 1e6);

            TRSBitmap target;
            TRastrumIO io;
            io.SetAttachedBitmap(&target);
            t.restart();
            io.LoadFromFile(path);
            full.push_back(t.nsecsElapsed() / 1e6);
        }
        const double p = Median(preview), f = Median(full);
        std::printf("preview %s preview_ms=%.1f full_load_ms=%.1f ratio=%.2f request_us=%.1f\n", format, p, f, f / p,
            Median(request));
        std::filesystem::remove(path);
    }
    return 0;
}
