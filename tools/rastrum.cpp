// The rastrum command line: info, convert, resize.
//
//   rastrum info [--json] FILE...
//   rastrum convert [--index K] [--quality Q] IN OUT
//   rastrum resize --size WxH [--filter NAME] IN OUT
//
// Exit status: 0 success, 1 a file could not be read or written, 2 bad usage.
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/render/rsbitmapresample.h"
#include "core/base/rsresamplefilter.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kUsage = "usage: rastrum info [--json] FILE...\n"
                           "       rastrum convert [--index K] [--quality Q] IN OUT\n"
                           "       rastrum resize --size WxH [--filter NAME] IN OUT\n";

const char* const kFilterNames[] = {
    "none",
    "triangle",
    "hermite",
    "bell",
    "bspline",
    "lanczos3",
    "mitchell",
    "nearest",
    "linear",
    "fastlinear",
    "bilinear",
    "bicubic",
    "projectbw",
    "projectwb",
    "wicnearestneighbor",
    "wiclinear",
    "wiccubic",
    "wicfant",
    "wiccubichq",
};
static_assert(std::size(kFilterNames) == RSResampleFilterCount);

struct TUsageError {
    std::string Message;
};

// A failure naming the file and the reason.
struct TFileError {
    std::string File;
    std::string Reason;
};

bool ParseInt(const std::string& text, int64_t low, int64_t high, int32_t& value)
{
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = int32_t(v);
    return true;
}

// A progress bar on stderr, shown only on a terminal and only once the work
// has taken a moment.
class TProgressBar {
public:
    TProgressBar() : FTty(::isatty(2) != 0), FStart(std::chrono::steady_clock::now()) { }
    ~TProgressBar() { Clear(); }
    void Show(const std::string& what, int32_t percent)
    {
        if (!FTty) return;
        if (!FShown && std::chrono::steady_clock::now() - FStart < std::chrono::milliseconds(500)) return;
        if (percent == FLast && FShown) return;
        FLast = percent;
        FShown = true;
        const int width = 30;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", what.c_str(), filled, "##############################",
            width - filled, "", percent);
        std::fflush(stderr);
    }
    void Clear()
    {
        if (FShown) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            FShown = false;
        }
    }

private:
    bool FTty;
    bool FShown = false;
    int32_t FLast = -1;
    std::chrono::steady_clock::time_point FStart;
};

std::string FormatName(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row ? row->FullName : std::string();
}

// Why a load that set Aborting failed.
std::string LoadFailure(const std::string& file)
{
    const int32_t t = FindFileFormat(file, ffContentOnly);
    if (t == 0) return "not a picture in a known format";
    const TRSCodecEntry* codec = RSGetCodec(t);
    if (!codec || !codec->Read) return FormatName(t) + " files cannot be read by this build";
    return "damaged or unsupported " + FormatName(t) + " file";
}

void Load(TRastrumIO& io, const std::string& file, TProgressBar& bar)
{
    // A file that cannot be opened is reported with the system's reason,
    // whatever its format.
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) throw TFileError{file, std::strerror(errno)};
    struct stat st { };
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (directory) throw TFileError{file, std::strerror(EISDIR)};
    io.OnProgress = [&](void*, int32_t percent) { bar.Show("reading", percent); };
    bool ok;
    try {
        ok = io.LoadFromFile(file, true);
    } catch (const std::exception& e) {
        bar.Clear();
        throw TFileError{file, e.what()};
    }
    bar.Clear();
    if (!ok) throw TFileError{file, LoadFailure(file)};
}

void Save(TRastrumIO& io, const std::string& file, int32_t fileType, TProgressBar& bar)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    const TRSCodecEntry* codec = RSGetCodec(fileType);
    if (!row || !row->WriteFunction)
        throw TFileError{file, (row ? row->FullName : "this") + std::string(" format cannot be written")};
    if (row->Internal && (!codec || !codec->Write))
        throw TFileError{file, row->FullName + " files cannot be written by this build"};
    io.OnProgress = [&](void*, int32_t percent) { bar.Show("writing", percent); };
    try {
        io.SaveToFile(file, fileType);
    } catch (const std::exception& e) {
        bar.Clear();
        throw TFileError{file, e.what()};
    }
    bar.Clear();
    if (io.Aborting()) throw TFileError{file, "the " + row->FullName + " writer failed"};
}

int32_t OutputType(const std::string& file)
{
    const int32_t t = SaveTypeFromExtension(file, false, true);
    if (t == 0)
        throw TUsageError{file + ": cannot tell the output format from the extension '" + RSExtractFileExt(file) + "'"};
    return t;
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0; // overlong
        if (c == 0xED) hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90; // overlong
        if (c == 0xF4) hi = 0x8F; // past U+10FFFF
    } else
        return 0;
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// A JSON string; bytes of a file name that are not UTF-8 become U+FFFD, so
// every line stays valid JSON.
std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = Utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

int Info(const std::vector<std::string>& args)
{
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else if (a.size() > 1 && a[0] == '-' && a != "-")
            throw TUsageError{"info: unknown option '" + a + "'"};
        else
            files.push_back(a);
    }
    if (files.empty()) throw TUsageError{"info: no file given"};
    int status = 0;
    for (const std::string& file : files) {
        try {
            TRSBitmap bitmap;
            TRastrumIO io;
            io.SetAttachedBitmap(&bitmap);
            io.SetNativePixelFormat(true);
            TProgressBar bar;
            Load(io, file, bar);
            TIOParams& p = io.Params();
            const int32_t type = p.FileType;
            const int32_t frames = io.FileFrameCount(file);
            const char* pf = RSPixelFormatName(bitmap.PixelFormat());
            if (json) {
                std::printf("{\"file\": %s, \"type\": %d, \"format\": %s, \"width\": %d, \"height\": %d, "
                            "\"pixel_format\": \"%s\", \"bits_per_sample\": %d, \"samples_per_pixel\": %d, "
                            "\"dpi_x\": %d, \"dpi_y\": %d, \"frames\": %d}\n",
                    JsonString(file).c_str(), type, JsonString(FormatName(type)).c_str(), bitmap.Width(),
                    bitmap.Height(), pf, p.BitsPerSample, p.SamplesPerPixel, p.DpiX(), p.DpiY(), frames);
            } else {
                std::printf("%s: type %d (%s), %dx%d, %s, %d bits x %d samples, %dx%d dpi, %d frame%s\n", file.c_str(),
                    type, FormatName(type).c_str(), bitmap.Width(), bitmap.Height(), pf, p.BitsPerSample,
                    p.SamplesPerPixel, p.DpiX(), p.DpiY(), frames, frames == 1 ? "" : "s");
            }
            std::fflush(stdout);
        } catch (const TFileError& e) {
            std::fprintf(stderr, "rastrum: %s: %s\n", e.File.c_str(), e.Reason.c_str());
            status = 1;
        }
    }
    return status;
}

// Splits options (with one value each) from the two file arguments.
void SplitArgs(const std::vector<std::string>& args, const std::vector<std::string>& options,
    std::vector<std::pair<std::string, std::string>>& given, std::vector<std::string>& files, const char* command)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 1 && a[0] == '-') {
            if (std::find(options.begin(), options.end(), a) == options.end())
                throw TUsageError{std::string(command) + ": unknown option '" + a + "'"};
            if (i + 1 >= args.size()) throw TUsageError{std::string(command) + ": " + a + " needs a value"};
            given.emplace_back(a, args[++i]);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) throw TUsageError{std::string(command) + ": expected IN and OUT"};
}

int Convert(const std::vector<std::string>& args)
{
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> files;
    SplitArgs(args, {"--index", "--quality"}, opts, files, "convert");
    int32_t index = 0, quality = -1;
    for (auto& [name, value] : opts) {
        if (name == "--index" && !ParseInt(value, 0, 1 << 30, index))
            throw TUsageError{"convert: --index needs a frame number (0 or more), not '" + value + "'"};
        if (name == "--quality" && !ParseInt(value, 1, 100, quality))
            throw TUsageError{"convert: --quality needs a number from 1 to 100, not '" + value + "'"};
    }
    const int32_t outType = OutputType(files[1]);
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    io.Params().SetImageIndex(index);
    TProgressBar bar;
    Load(io, files[0], bar);
    if (index > 0 && io.Params().ImageCount() > 0 && index >= io.Params().ImageCount())
        throw TFileError{files[0],
            "has no frame " + std::to_string(index) + " (" + std::to_string(io.Params().ImageCount()) +
                (io.Params().ImageCount() == 1 ? " frame)" : " frames)")};
    if (quality > 0) {
        io.Params().JPEG_Quality = quality;
        io.Params().TIFF_JPEGQuality = quality;
    }
    Save(io, files[1], outType, bar);
    return 0;
}

int Resize(const std::vector<std::string>& args)
{
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> files;
    SplitArgs(args, {"--size", "--filter"}, opts, files, "resize");
    int32_t width = 0, height = 0;
    TResampleFilter filter = rfLanczos3;
    bool haveSize = false;
    for (auto& [name, value] : opts) {
        if (name == "--size") {
            const size_t x = value.find_first_of("xX");
            if (x == std::string::npos || !ParseInt(value.substr(0, x), 1, 65535, width) ||
                !ParseInt(value.substr(x + 1), 1, 65535, height))
                throw TUsageError{"resize: --size needs WIDTHxHEIGHT (1 to 65535 each), not '" + value + "'"};
            haveSize = true;
        } else {
            // Any letter case, with or without the enumeration's "rf" prefix.
            std::string key;
            for (char c : value) key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
            if (key.size() > 2 && key.compare(0, 2, "rf") == 0) key.erase(0, 2);
            bool found = false;
            for (int i = 0; i < RSResampleFilterCount; ++i)
                if (key == kFilterNames[i]) {
                    filter = TResampleFilter(i);
                    found = true;
                }
            if (!found) {
                std::string names;
                for (const char* n : kFilterNames) names += std::string(names.empty() ? "" : ", ") + n;
                throw TUsageError{"resize: unknown filter '" + value + "' (one of: " + names + ")"};
            }
        }
    }
    if (!haveSize) throw TUsageError{"resize: --size WxH is required"};
    const int32_t outType = OutputType(files[1]);
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    TProgressBar bar;
    Load(io, files[0], bar);
    bitmap.OnProgress = [&](TRSBitmap&, int32_t percent) { bar.Show("resizing", percent); };
    const bool resized = RSResample(bitmap, width, height, filter);
    bitmap.OnProgress = nullptr;
    bar.Clear();
    if (!resized)
        throw TFileError{
            files[0], "not enough memory to resize to " + std::to_string(width) + "x" + std::to_string(height)};
    io.Params().SetWidth(width);
    io.Params().SetHeight(height);
    Save(io, files[1], outType, bar);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "info") return Info(args);
        if (command == "convert") return Convert(args);
        if (command == "resize") return Resize(args);
        throw TUsageError{"unknown command '" + command + "'"};
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "rastrum: %s\n%s", e.Message.c_str(), kUsage);
        return 2;
    } catch (const TFileError& e) {
        std::fprintf(stderr, "rastrum: %s: %s\n", e.File.c_str(), e.Reason.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rastrum: %s\n", e.what());
        return 1;
    }
}
