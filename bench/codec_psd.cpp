// Times the PSD codec on one file, and makes the layered document it is timed on.
//   codec_psd make <out.psd> <width> <height> <layers>
//   codec_psd decode <file.psd> [rounds]
//   codec_psd layers <file.psd>
// make writes a document without a real merged picture, so that a decode reads
// and merges every layer (as psd-tools' composite() does). decode prints
// "ms=<median> peak_rss_mb=<peak of the process after the first decode>
// picture_mb=<merged picture>";
// layers prints the layers' pixel size. Run one measurement per process so
// that the peak belongs to it.
#include "benchtime.h"
#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "codecs/rsfilelayers.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Banded colours (runs of equal bytes, as drawn layers have) and an alpha that
// is clear around an opaque middle with soft edges.
TRSFileLayer MakeLayer(int32_t w, int32_t h, int32_t x, int32_t y, int32_t k)
{
    TRSFileLayer l;
    l.Bitmap.Allocate(w, h, rs24RGB);
    TRSBitmap* a = l.Bitmap.AlphaChannel();
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* p = l.Bitmap.ScanLine(r);
        uint8_t* q = a->ScanLine(r);
        for (int32_t c = 0; c < w; ++c) {
            p[3 * c] = uint8_t((c / 24) * 9 + k * 31);
            p[3 * c + 1] = uint8_t((r / 32) * 7 + k * 17);
            p[3 * c + 2] = uint8_t(((c + r) / 40) * 5 + k * 53);
            const int32_t edge = std::min({c, r, w - 1 - c, h - 1 - r});
            q[c] = uint8_t(std::min(255, edge * 4));
        }
    }
    a->SetFull(false);
    l.PosX = x;
    l.PosY = y;
    l.Opacity = k % 3 == 0 ? 1.0 : 0.75;
    l.Name = "Layer " + std::to_string(k);
    return l;
}

int Make(const std::string& out, int32_t w, int32_t h, int32_t count)
{
    TRSFileLayers layers;
    layers.push_back(MakeLayer(w, h, 0, 0, 0));
    layers.back().Bitmap.RemoveAlphaChannel();
    for (int32_t k = 1; k < count; ++k) {
        const int32_t lw = w / 2 + (k * 397) % (w / 2), lh = h / 2 + (k * 211) % (h / 2);
        layers.push_back(MakeLayer(lw, lh, (k * 331) % (w - lw + 1), (k * 173) % (h - lh + 1), k));
    }
    TRSBitmap merged;
    merged.Allocate(w, h, rs24RGB);
    TIOParams p;
    p.PSD_UseMergedImage = false;
    TRSFileStream f(out, TRSFileMode::Create);
    TRSBufferedWriteStream s(f);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.Layers = &layers;
    PSDWrite(s, merged, p, request);
    s.Flush();
    return progress.Aborted() ? 1 : 0;
}

int Decode(const std::string& file, int rounds)
{
    std::vector<double> times;
    double pictureMB = 0, firstPeak = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        TRSFileStream f(file, TRSFileMode::OpenRead);
        TRSBufferedReadStream in(f);
        TRSBitmap b;
        TIOParams p;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        PSDRead(in, b, p, request);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (progress.Aborted() || b.IsEmpty()) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
        }
        pictureMB = double(b.Width()) * b.Height() * 4 / 1048576.0;
        // The peak of one decode (later rounds reuse what the allocator kept).
        if (i == 0) firstPeak = PeakMB();
    }
    std::sort(times.begin(), times.end());
    std::printf("ms=%.1f peak_rss_mb=%.1f picture_mb=%.1f\n", times[times.size() / 2], firstPeak, pictureMB);
    return 0;
}

// The pixels of the layers themselves (colour and alpha), from a read that keeps them.
int LayerSize(const std::string& file)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    TRSBitmap b;
    TIOParams p;
    p.PSD_LoadLayers = true;
    TRSFileLayers layers;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.Layers = &layers;
    PSDRead(in, b, p, request);
    double mb = 0;
    for (const TRSFileLayer& l : layers) mb += double(l.Bitmap.Width()) * l.Bitmap.Height() * 4 / 1048576.0;
    std::printf("layers=%zu layers_mb=%.1f\n", layers.size(), mb);
    return progress.Aborted() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "make" && argc == 6) return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (op == "layers" && argc == 3) return LayerSize(argv[2]);
    if (op == "decode" && argc >= 3) return Decode(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    std::fprintf(stderr, "usage: codec_psd make <out.psd> <width> <height> <layers> | decode <file.psd> [rounds]\n");
    return 2;
}
