// Times the BMP and PNG codecs on one file, and bare libpng on the same work.
//   codec_bmppng decode <file.bmp|file.png> [rounds]
//   codec_bmppng encode <bmp|png> <source file> <out file> [rounds] [png level] [png filter] [threads]
//   codec_bmppng libpng-decode <file.png> [rounds]
//   codec_bmppng libpng-encode <source file> <out file> [rounds] [level] [filter]
// `threads` is MaxThreads for our PNG encoder (0: every core; left out: the
// setting's default). Prints "ms=<median> peak_rss_mb=<peak of the process>
// picture_mb=<pixels>"; run one measurement per process so that the peak
// belongs to it.
#include "benchtime.h"
#include "codecs/bmp/bmp.h"
#include "codecs/png/png.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "core/base/rssettings.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The length test comes first because s.size() - n would wrap around for a name shorter than the
// ending. The match is case-sensitive, so "A.PNG" does not end with ".png".
bool EndsWith(const std::string& s, const char* e)
{
    const size_t n = std::strlen(e);
    return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

// Picks the reader by the file name alone: a ".png" ending goes to PNGRead, every other name to
// BMPRead. The result is read from progress, which the request was built on. Opening the file
// happens in here, so it counts in the decode times.
bool Decode(const std::string& file, TRSBitmap& b)
{
    TRSFileStream f(file, TRSFileMode::OpenRead);
    TRSBufferedReadStream in(f);
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.IgnoreAlpha = true;
    if (EndsWith(file, ".png"))
        PNGRead(in, b, p, request);
    else
        BMPRead(in, b, p, request);
    return !progress.Aborted();
}

// Bare libpng: rows into one picture buffer, blue-green-red as our reader asks.
bool LibpngDecode(const std::string& file, size_t& checksum)
{
    // Static, so the picture outlives the call: each round frees the one before it just ahead of
    // its own malloc, and the last stays until the process ends. The first free gets a null
    // pointer, which does nothing.
    static uint8_t* picture = nullptr;
    FILE* fp = std::fopen(file.c_str(), "rb");
    if (!fp) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a fatal error by jumping back here with a nonzero value, so this must be set
    // before the calls that read the file. The branch releases the structs and the file, and the
    // round then counts as failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    png_set_bgr(png);
    // Cuts 16-bit samples to 8 bits. Both transformations must be requested before
    // png_read_update_info, which works out the row size they lead to; the buffer below is sized
    // from that.
    png_set_strip_16(png);
    png_read_update_info(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Rounds the row up to a multiple of four bytes: 5 pixels of 3 bytes make 15, and (15 + 3) &
    // ~3 gives 16.
    const size_t rowBytes = (png_get_rowbytes(png, info) + 3) & ~size_t(3);
    std::free(picture);
    picture = static_cast<uint8_t*>(std::malloc(rowBytes * h));
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, picture + rowBytes * y, nullptr);
        // Takes one byte from each row, at a column that moves with y and wraps at the row length:
        // with 16-byte rows, row 20 gives byte 4.
        checksum += picture[rowBytes * y + y % rowBytes];
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return true;
}

// Writes 8-bit RGB without interlace. Each scan line of b must hold three bytes a pixel in
// blue-green-red order, which png_set_bgr swaps on the way out. filters is a libpng mask, as
// FilterMask returns it, not the number from the command line.
bool LibpngEncode(TRSBitmap& b, const std::string& out, int level, int filters)
{
    FILE* fp = std::fopen(out.c_str(), "wb");
    if (!fp) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(b.Width()), png_uint_32(b.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Filter and level have to be set before the first row is written, since the compressor is
    // started with them.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, level);
    png_set_bgr(png);
    png_write_info(png, info);
    for (int32_t y = 0; y < b.Height(); ++y) png_write_row(png, b.ScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return true;
}

// Turns the filter number of the command line into libpng's mask. The order is not libpng's own: 2
// is Paeth and 3 is Up. Clamping keeps the index inside the table, so -1 gives no filter and 9
// gives all of them.
int FilterMask(int f)
{
    static const int kFilters[6] = {
        PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_ALL_FILTERS};
    return kFilters[std::clamp(f, 0, 5)];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the head of bench/codec_bmppng.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::vector<double> ms;
    double pictureMB = 0;
    // TimeRounds exits the process when work returns false, so the code after a call to time can
    // count on one entry in ms per round.
    auto time = [&](auto&& work, int rounds) { TimeRounds("codec_bmppng", mode, rounds, ms, work); };
    if (mode == "decode" || mode == "libpng-decode") {
        const std::string file = argv[2];
        // atoi gives 0 for text that is not a number; raising it to 1 keeps ms from being empty
        // when the median is taken.
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
        if (mode == "decode") {
            time(
                [&] {
                    // The bitmap lives inside the timed call, so both its allocation and its
                    // release count in each round.
                    TRSBitmap b;
                    const bool ok = Decode(file, b);
                    pictureMB = double(b.ImageSize()) / 1048576.0;
                    return ok;
                },
                rounds);
        } else {
            // This mode leaves pictureMB at 0. Testing the sum below makes the output depend on
            // the decoded bytes.
            size_t sum = 0;
            time([&] { return LibpngDecode(file, sum); }, rounds);
            if (sum == 1) std::printf(" ");
        }
    } else if (mode == "encode" || mode == "libpng-encode") {
        const bool ours = mode == "encode";
        // Our encoder takes one more argument, the format, which shifts all later ones by a. With
        // "encode png in.bmp out.png 5" the source is argv[3] and the rounds argv[5]; for
        // libpng-encode they are argv[2] and argv[4].
        const int a = ours ? 1 : 0;
        if (argc < 4 + a) return 2;
        const std::string format = ours ? argv[2] : "png";
        const std::string src = argv[2 + a], out = argv[3 + a];
        const int rounds = argc > 4 + a ? std::max(1, std::atoi(argv[4 + a])) : 3;
        const int level = argc > 5 + a ? std::atoi(argv[5 + a]) : 6;
        const int filter = argc > 6 + a ? std::atoi(argv[6 + a]) : 5;
        if (ours && argc > 7 + a) {
            const int threads = std::atoi(argv[7 + a]);
            // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
            RSGlobalSettings().SetMaxThreads(
                threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency())));
        }
        TRSBitmap b;
        // Decoded once, outside the timed rounds, though its memory still counts in the peak of
        // the process.
        if (!Decode(src, b)) return 1;
        pictureMB = double(b.ImageSize()) / 1048576.0;
        time(
            [&] {
                if (!ours) return LibpngEncode(b, out, level, FilterMask(filter));
                // The output is created again in each round, inside the measure.
                TRSFileStream f(out, TRSFileMode::Create);
                TIOParams p;
                p.PNG_Compression = level;
                p.PNG_Filter = uint8_t(filter);
                TRSProgressRec progress;
                TRSCodecRequest request(progress);
                request.IgnoreAlpha = true;
                if (format == "png") {
                    // The buffered writer ends with this block, before progress is asked for the
                    // result. BMPWrite gets the file stream directly.
                    TRSBufferedWriteStream w(f);
                    PNGWrite(w, b, p, request);
                } else {
                    BMPWrite(f, b, p, request);
                }
                return !progress.Aborted();
            },
            rounds);
    } else {
        return 2;
    }
    // With an even number of rounds this takes the upper of the two middle times: for 4 rounds,
    // ms[2], the third smallest.
    std::sort(ms.begin(), ms.end());
    std::printf("ms=%.1f peak_rss_mb=%.1f picture_mb=%.1f\n", ms[ms.size() / 2], PeakMB(), pictureMB);
    return 0;
}
