// Times the JPEG codec on one file, the way the load and save dispatch runs it
// (a file stream behind the 8192-byte read-ahead).
//   codec_jpeg decode <file.jpg> [rounds] [int|fast|float]
//   codec_jpeg encode <source.jpg> <out.jpg> [rounds] [quality] [progressive 0|1]
//   codec_jpeg libjpeg-decode <file.jpg> [rounds]
//     bare libjpeg-turbo in this process: stdio source, blue-green-red rows into
//     one freshly allocated picture, as the binding delivers them
// Prints "ms=<median> peak_rss_mb=<peak of the process> picture_mb=<pixels>"; run
// one measurement per process so that the peak belongs to it.
#include "benchtime.h"
#include "codecs/jpeg/jpeg.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves both the timed decode rounds and the loading of the source for encode, which always asks
// for ioJPEG_ISLOW. Failure shows only through progress.
bool Decode(const std::string& file, TRSBitmap& b, TIOJPEGDctMethod dct)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    TIOParams p;
    p.JPEG_DCTMethod = dct;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    JPEGRead(in, b, p, request);
    return !progress.Aborted();
}

// Returns false only when the file cannot be opened. The handlers from jpeg_std_error end the
// process on a fatal decoding error, so such a file does not come back here as a failed round.
bool LibjpegDecode(const std::string& file, double& pictureMB)
{
    FILE* fp = std::fopen(file.c_str(), "rb");
    if (!fp) return false;
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which may already report
    // through it.
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_stdio_src(&ci, fp);
    jpeg_read_header(&ci, TRUE);
    // Must stand between jpeg_read_header, which sets the default output colour space, and
    // jpeg_start_decompress, which fixes the output format and fills in output_width and
    // output_height.
    ci.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&ci);
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15, rounded up to 16.
    const size_t rowBytes = (size_t(ci.output_width) * 3 + 3) & ~size_t(3);
    auto* picture = static_cast<uint8_t*>(std::calloc(1, rowBytes * ci.output_height));
    // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
    // on every pass and the loop needs no counter.
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW row = picture + rowBytes * ci.output_scanline;
        jpeg_read_scanlines(&ci, &row, 1);
    }
    jpeg_finish_decompress(&ci);
    // Counts the row padding too. The dimensions are read before the decompressor is destroyed.
    pictureMB = double(rowBytes * ci.output_height) / (1024.0 * 1024.0);
    jpeg_destroy_decompress(&ci);
    std::fclose(fp);
    std::free(picture);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using Clock = std::chrono::steady_clock;
    if (argc < 3) {
        std::fprintf(stderr,
            "usage: codec_jpeg decode FILE [rounds] [int|fast|float]\n"
            "       codec_jpeg encode SOURCE OUT [rounds] [quality] [progressive]\n");
        return 2;
    }
    const std::string op = argv[1];
    std::vector<double> times;
    double pictureMB = 0;
    if (op == "decode") {
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
        const std::string d = argc > 4 ? argv[4] : "int";
        // Any other word, a mistyped one included, falls back to ioJPEG_ISLOW.
        const TIOJPEGDctMethod dct = d == "fast" ? ioJPEG_IFAST : d == "float" ? ioJPEG_FLOAT : ioJPEG_ISLOW;
        for (int i = 0; i < rounds; ++i) {
            // Declared before the clock starts and released after the time is stored, so freeing
            // the picture is not measured. In LibjpegDecode the free falls inside the measure.
            TRSBitmap b;
            const auto s = Clock::now();
            if (!Decode(argv[2], b, dct)) return 1;
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
            pictureMB = double(b.ImageSize()) / (1024.0 * 1024.0);
        }
    } else if (op == "libjpeg-decode") {
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
        for (int i = 0; i < rounds; ++i) {
            const auto s = Clock::now();
            if (!LibjpegDecode(argv[2], pictureMB)) return 1;
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        }
    } else if (op == "encode" && argc >= 4) {
        const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
        TRSBitmap b;
        // The source is decoded once, before the timed rounds, and all of them encode the same
        // bitmap.
        if (!Decode(argv[2], b, ioJPEG_ISLOW)) return 1;
        pictureMB = double(b.ImageSize()) / (1024.0 * 1024.0);
        TIOParams p;
        p.JPEG_Quality = argc > 5 ? std::atoi(argv[5]) : 80;
        p.JPEG_Progressive = argc > 6 && std::atoi(argv[6]) != 0;
        for (int i = 0; i < rounds; ++i) {
            // The inner block closes both streams before the clock is read again, so writing out
            // and closing the file belong to the measured time.
            const auto s = Clock::now();
            {
                TRSFileStream f(argv[3], TRSFileMode::Create);
                TRSBufferedWriteStream out(f);
                TRSProgressRec progress;
                TRSCodecRequest request(progress);
                JPEGWriteImage(out, b, p, request);
                // Pushes the buffered bytes to the file while it is still open, ahead of the check
                // for an abort.
                out.Flush();
                if (progress.Aborted()) return 1;
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        }
    } else {
        return 2;
    }
    // Median sorts its own copy and gives 0 for an empty list, so a round count of 0 prints
    // ms=0.0.
    std::printf("ms=%.1f peak_rss_mb=%.1f picture_mb=%.1f\n", Median(times), PeakMB(), pictureMB);
    return 0;
}
