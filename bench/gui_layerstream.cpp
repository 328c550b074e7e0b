// Saving and loading a view of five layers whose background is a 6000 x 4000
// (24-megapixel) picture through the layer block at the default compression
// (zlib, code -1), against zlib's own deflate and inflate of the same raw
// block bytes at the same level in the same run. Like a save or a load, zlib
// writes into a buffer it gets for that run.
//   gui_layerstream [repeats]
// prints one line per direction: "layerstream <save|load> rastrum_ms=<median>
// zlib_ms=<median> ratio=<rastrum/zlib>", and the memory the operation took
// beyond what was there before it: "peak_extra_mb=<n> picture_mb=<n>
// compressed_mb=<n>" (peak resident set, reset before each measured run);
// a last line gives the memory that taking the saved bytes out of the memory
// stream as a vector took: "layerstream take peak_extra_mb=<n>".
#include "benchphoto.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "view/rastrumview.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Resident set and its peak in kB; writing 5 to clear_refs resets the peak.
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return 0;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The extra peak memory in MB that f takes beyond the resident set before it.
double PeakExtraMb(const std::function<void()>& f)
{
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    f();
    return double(StatusKb("VmHWM:") - before) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    TRastrumView view;
    TRSBitmap& picture = *static_cast<TRSImageLayer&>(view.LayerAt(0)).Bitmap();
    picture.Allocate(6000, 4000, rs24RGB);
    FillPhotoLike(picture);
    view.AddLayer(rslkShape);
    view.AddLayer(rslkText);
    view.AddLayer(rslkLine);
    view.AddLayer(rslkImage);
    static_cast<TRSImageLayer&>(view.LayerAt(4)).Bitmap()->Allocate(200, 200, rs24RGB);
    FillPhotoLike(*static_cast<TRSImageLayer&>(view.LayerAt(4)).Bitmap());

    // The raw block bytes zlib is given.
    TRSMemoryStream raw;
    picture.SaveRawToStream(raw);
    TZlibPeer zlib(raw.Memory(), uLong(raw.Size()));

    std::vector<double> save, load, zsave, zload;
    TRSMemoryStream block;
    double saveExtra = 0, loadExtra = 0;
    for (int i = 0; i < repeats; ++i) {
        TRSMemoryStream s;
        const double extra = PeakExtraMb([&] { save.push_back(TimeMs([&] { view.SaveLayersToStream(s); })); });
        if (i == 0) saveExtra = extra;
        block = std::move(s);

        TRastrumView back;
        block.SetPosition(0);
        const double lextra = PeakExtraMb([&] { load.push_back(TimeMs([&] { back.LoadLayersFromStream(block); })); });
        if (i == 0) loadExtra = lextra;
        if (back.LayerCount() != 5) return 1;

        zsave.push_back(zlib.DeflateMs());
        zload.push_back(zlib.InflateMs());
    }
    const double pictureMb = double(picture.ImageSize()) / 1048576.0;
    const int64_t blockSize = block.Size();
    const double compressedMb = double(blockSize) / 1048576.0;
    std::printf("layerstream save rastrum_ms=%.1f zlib_ms=%.1f ratio=%.3f peak_extra_mb=%.1f picture_mb=%.1f "
                "compressed_mb=%.1f\n",
        Median(save), Median(zsave), Median(save) / Median(zsave), saveExtra, pictureMb, compressedMb);
    std::printf("layerstream load rastrum_ms=%.1f zlib_ms=%.1f ratio=%.3f peak_extra_mb=%.1f picture_mb=%.1f "
                "compressed_mb=%.1f\n",
        Median(load), Median(zload), Median(load) / Median(zload), loadExtra, pictureMb, compressedMb);
    std::vector<uint8_t> taken;
    const double takeExtra = PeakExtraMb([&] { taken = block.TakeData(); });
    if (int64_t(taken.size()) != blockSize) return 1;
    std::printf("layerstream take peak_extra_mb=%.1f compressed_mb=%.1f\n", takeExtra, compressedMb);
    return 0;
}
