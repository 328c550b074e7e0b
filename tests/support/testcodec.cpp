/*
 * Implements a tiny image format and registers it both as an internal codec and as a plug-in, with
 * one Read and one Write behind the two. A file is a 22-byte header (magic, width, height and two
 * resolutions) followed by packed 24-bit rows. TestImage builds the same layout without the codec,
 * and HasTestPattern checks the pixels that TestImage and FillTestPattern produce. Switches and
 * counters live in the single object TestCodec returns, shared by all registrations.
 */
#include "support/testcodec.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kMagic[6] = {'R', 'S', 'T', 'E', 'S', 'T'};

void Read(TRSStream& s, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    // Counted before any check, so rejected files and parameter-only reads count too.
    ++TestCodec().Reads;
    char magic[6] = {};
    if (s.Read(magic, 6) != 6 || std::memcmp(magic, kMagic, 6) != 0) {
        progress.Abort();
        return;
    }
    const int32_t w = s.ReadI32(), h = s.ReadI32();
    const int32_t dx = s.ReadI32(), dy = s.ReadI32();
    // Refuses sizes the stream cannot hold before anything is allocated. The product is taken in
    // 64 bits, as 100000 x 100000 x 3 is 30,000,000,000. The 22 header bytes are part of Size, so
    // a slightly short file passes here and fails at its last rows.
    if (w <= 0 || h <= 0 || w > 100000 || h > 100000 || int64_t(w) * h * 3 > s.Size()) {
        progress.Abort();
        return;
    }
    params.SetWidth(w);
    params.SetHeight(h);
    params.SetDpiX(dx);
    params.SetDpiY(dy);
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.SetImageCount(1);
    // The parameters are complete at this point, so a preview ends without touching target.
    if (request.ParamsOnly) return;
    if (!target.Allocate(w, h, rs24RGB)) {
        progress.Abort();
        return;
    }
    progress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        if (s.Read(target.ScanLine(y), int64_t(w) * 3) != int64_t(w) * 3) {
            progress.Abort();
            return;
        }
        if (int32_t ms = TestCodec().RowDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // Step returning false ends the reading at once and leaves the later rows unread.
        if (!progress.Step()) return;
    }
}

void Write(TRSStream& s, TRSBitmap& source, TIOParams& params, TRSProgressRec& progress)
{
    ++TestCodec().Writes;
    // Rows go out as three bytes per pixel, so no other format fits.
    if (source.PixelFormat() != rs24RGB) {
        progress.Abort();
        return;
    }
    s.WriteBuffer(kMagic, 6);
    s.WriteI32(source.Width());
    s.WriteI32(source.Height());
    s.WriteI32(params.DpiX());
    s.WriteI32(params.DpiY());
    for (int32_t y = 0; y < source.Height(); ++y) {
        // With 4 rows the header and rows 0 and 1 are already written when this aborts; with a
        // single row only the header is.
        if (TestCodec().FailWriteHalfway && y == source.Height() / 2) {
            progress.Abort();
            return;
        }
        // Writes width * 3 bytes, not the whole row length, so row padding stays out of the file.
        s.WriteBuffer(source.ScanLine(y), int64_t(source.Width()) * 3);
    }
}

void WriteRequest(TRSStream& s, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    Write(s, source, params, request.Progress());
}

} // namespace

TTestCodecControl& TestCodec()
{
    // Created on first use and kept for the process. Nothing here sets the counters back, so they
    // add up over the tests of one process.
    static TTestCodecControl control;
    return control;
}

void RegisterTestCodec(std::initializer_list<int32_t> alsoAs)
{
    static std::once_flag once;
    // Registers the two formats once even when several tests or threads ask. The loop over alsoAs
    // stands outside and runs on each call.
    std::call_once(once, [] {
        RegisterFileFormat(kTestType, "Test Image", "TST", true, true, 0);
        RSRegisterCodec(kTestType, {.Read = Read, .Write = WriteRequest});
        TRSFileFormatInfo plugin;
        plugin.FileType = kTestPluginType;
        plugin.FullName = "Test Plug-in Image";
        plugin.Extensions = "TSP";
        plugin.Internal = false;
        // Plug-ins are called with a preview flag and a progress record; this wraps them in the
        // request Read expects.
        plugin.ReadFunction = [](TRSStream& s, TRSBitmap& b, TIOParams& p, bool preview, TRSProgressRec& progress) {
            TRSCodecRequest request(progress);
            request.ParamsOnly = preview;
            Read(s, b, p, request);
        };
        plugin.WriteFunction = Write;
        // Consumes six bytes of the stream; one with fewer is not recognised.
        plugin.TryFunction = [](TRSStream& s, int32_t) {
            char magic[6] = {};
            return s.Read(magic, 6) == 6 && std::memcmp(magic, kMagic, 6) == 0;
        };
        RSAddFileFormat(plugin);
    });
    for (int32_t id : alsoAs) RSRegisterCodec(id, {.Read = Read, .Write = WriteRequest});
}

std::vector<uint8_t> TestImage(int32_t width, int32_t height, int32_t dpiX, int32_t dpiY)
{
    TRSMemoryStream m;
    m.WriteBuffer(kMagic, 6);
    m.WriteI32(width);
    m.WriteI32(height);
    m.WriteI32(dpiX);
    m.WriteI32(dpiY);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // The casts keep the low 8 bits: at x = 200, y = 100 the third byte is 300 - 256 = 44.
            m.WriteU8(uint8_t(x));
            m.WriteU8(uint8_t(y));
            m.WriteU8(uint8_t(x + y));
        }
    return m.TakeData();
}

void FillTestPattern(TRSBitmap& bitmap)
{
    // Writes three bytes per pixel without looking at the format, so the bitmap must be rs24RGB.
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            row[x * 3] = uint8_t(x);
            row[x * 3 + 1] = uint8_t(y);
            row[x * 3 + 2] = uint8_t(x + y);
        }
    }
}

bool HasTestPattern(TRSBitmap& bitmap)
{
    // Checked first because the loop reads three bytes per pixel.
    if (bitmap.PixelFormat() != rs24RGB) return false;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            if (row[x * 3] != uint8_t(x) || row[x * 3 + 1] != uint8_t(y) || row[x * 3 + 2] != uint8_t(x + y))
                return false;
    }
    return true;
}

std::string ScratchDir()
{
    // The folder is made on the first call and removed with its contents when the process ends.
    static struct TDir {
        std::string Path;
        TDir()
        {
            Path = (fs::temp_directory_path() / ("rs_io_" + std::to_string(::getpid()))).string();
            fs::create_directories(Path);
        }
        ~TDir()
        {
            // An exception leaving a destructor would end the program, hence the error code.
            std::error_code ec;
            fs::remove_all(Path, ec);
        }
    } dir;
    return dir.Path;
}

std::string ScratchFile(const std::string& name)
{
    return ScratchDir() + "/" + name;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
