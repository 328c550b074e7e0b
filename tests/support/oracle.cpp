/*
 * Runs outside programs through a shell pipe and turns what they print into pictures that are
 * compared with a bitmap. RunCommand is the base of the shell, Python and ImageMagick helpers.
 * Pillow's pixels come back as hex text, one line per file, and ImageMagick's as a PAM stream that
 * ParsePNM unpacks. Both routes end in a TOracleImage whose ok is set only when there are four
 * bytes for each pixel, and the comparison refuses an image without it. Script names and test
 * folders carry the process id, and a mutex guards the static state behind them.
 */
#include "support/oracle.h"

#include "core/pixels/rsbitmap.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TRunResult RunCommand(const std::string& command)
{
    // Status starts at -1, so a pipe that cannot be opened already reports failure.
    TRunResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    // The pipe is read to its end before pclose waits for the command; in the other order a
    // command with much output would block on a full pipe. Append takes a length, so zero bytes in
    // binary output survive.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
    // pclose returns a wait status, not an exit code: exit 3 arrives as 768 on Linux and
    // WEXITSTATUS makes it 3 again. A shell ended by a signal has no exit code and gives -1.
    const int st = ::pclose(p);
    r.Status = st == -1 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Shell(const std::string& command, int* status)
{
    TRunResult r = RunCommand(command);
    if (status) *status = r.Status;
    return r.Out;
}

std::string ShellQuote(const std::string& word)
{
    // Inside single quotes the shell leaves everything but the quote itself alone. A quote
    // therefore closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    // An empty word becomes '' and still counts as an argument.
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool HaveProgram(const std::string& name)
{
    // command -v is built into the shell, so the answer is its exit status alone; both outputs are
    // discarded.
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1").Ok();
}

TRunResult RunPython(const std::string& script, const std::vector<std::string>& args)
{
    // The process id keeps test programs running side by side apart, the counter keeps the calls
    // within one apart, and the lock lets threads draw distinct numbers.
    static std::mutex lock;
    static int counter = 0;
    std::string path;
    {
        std::lock_guard<std::mutex> g(lock);
        path = (fs::temp_directory_path() /
            ("rs_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".py"))
                   .string();
    }
    // The script goes through a file, so its text needs no shell quoting; the path and each
    // argument do.
    WriteFileText(path, script);
    std::string cmd = std::string(RASTRUM_PYTHON) + " " + ShellQuote(path);
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    TRunResult r = RunCommand(cmd);
    // With an error code, a script file that cannot be removed does not throw and the result is
    // still returned.
    std::error_code ec;
    fs::remove(path, ec);
    return r;
}

std::string RunPythonScript(const std::string& script, const std::vector<std::string>& args)
{
    return RunPython(script, args).Out;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string TestDir(const std::string& name)
{
    static std::mutex lock;
    static std::set<std::string> made;
    const fs::path dir = fs::path(RASTRUM_BINARY_DIR) / "tests" / "work" / (name + "_" + std::to_string(::getpid()));
    // Held until the folder exists, so that a second thread asking for the same name cannot get
    // the path too early.
    std::lock_guard<std::mutex> g(lock);
    // insert reports true only for the first request of a path in this process. That call clears
    // what an earlier process with the same id may have left; later calls return the folder with
    // its contents untouched.
    if (made.insert(dir.string()).second) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir);
    }
    return dir.string();
}

std::string CorpusPath(const std::string& relative)
{
    const fs::path p = fs::path(RASTRUM_CORPUS_DIR) / relative;
    return fs::exists(p) ? p.string() : std::string();
}

namespace {

std::vector<uint8_t> FromHex(const std::string& hex)
{
    // Two digits make one byte, so an odd last digit is dropped. The digits are not checked; the
    // input must be plain hex.
    std::vector<uint8_t> out(hex.size() / 2);
    // Setting bit 0x20 folds capitals to small letters, so F and f both give 15, and "7f" becomes
    // 7 * 16 + 15 = 127.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(nib(hex[2 * i]) * 16 + nib(hex[2 * i + 1]));
    return out;
}

} // namespace

std::map<std::string, TOracleImage> PillowDecode(const std::vector<std::string>& files, const std::string& info)
{
    // Each file has its own try block, so one that fails prints FAIL and the rest are still
    // decoded. The line is later split at blanks: info loses its spaces and an empty one prints as
    // "-", which keeps the hex in the sixth field after the name. The paths must hold no blanks
    // for the same reason.
    const std::string script = "import sys, warnings\n"
                               "from PIL import Image\n"
                               "warnings.simplefilter('ignore')\n"
                               "Image.MAX_IMAGE_PIXELS = 50000000\n"
                               "for f in sys.argv[1:]:\n"
                               "    try:\n"
                               "        im = Image.open(f)\n"
                               "        im.load()\n"
                               "        extra = str(" +
        info +
        ").replace(' ', '')\n"
        "        mode = im.mode\n"
        "        rgb = im.convert('RGB')\n"
        "        if 'A' in mode or 'transparency' in im.info:\n"
        "            rgb.putalpha(im.convert('RGBA').getchannel('A'))\n"
        "        else:\n"
        "            rgb.putalpha(255)\n"
        "        d = rgb.tobytes()\n"
        "        print(f, 'OK', im.size[0], im.size[1], mode, extra or '-', d.hex())\n"
        "    except Exception as e:\n"
        "        print(f, 'FAIL')\n";
    std::map<std::string, TOracleImage> result;
    std::istringstream in(RunPythonScript(script, files));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name, status;
        ls >> name >> status;
        TOracleImage im;
        if (status == "OK") {
            std::string hex;
            ls >> im.width >> im.height >> im.mode >> im.info >> hex;
            im.rgba = FromHex(hex);
            // A line cut short must not pass as a picture: 2 x 2 pixels need exactly 16 bytes.
            im.ok = im.rgba.size() == size_t(im.width) * size_t(im.height) * 4;
        }
        // A FAIL line stores the default image, so the file has an entry with ok false.
        result[name] = im;
    }
    return result;
}

TOracleImage PillowDecodeOne(const std::string& file, const std::string& info)
{
    auto all = PillowDecode({file}, info);
    auto it = all.find(file);
    // There is no entry when the script printed nothing for the file, for example because Python
    // did not start; this also gives ok false.
    return it == all.end() ? TOracleImage() : it->second;
}

TOracleImage ParsePNM(const std::vector<uint8_t>& bytes)
{
    // ok stays false until the last step, so each early return hands back a rejected image.
    TOracleImage im;
    size_t pos = 0;
    // Skips blanks and # comments, then collects characters up to the next blank, which it leaves
    // unread. At the end of the data it returns an empty string, which atoi turns into 0.
    auto token = [&]() {
        std::string t;
        while (pos < bytes.size()) {
            const char c = char(bytes[pos]);
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (!t.empty()) break;
                ++pos;
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    const std::string magic = token();
    int channels = 0, maxval = 0;
    if (magic == "P5" || magic == "P6") {
        im.width = std::atoi(token().c_str());
        im.height = std::atoi(token().c_str());
        maxval = std::atoi(token().c_str());
        channels = magic == "P5" ? 1 : 3;
        // Exactly one blank separates the header from the samples. It is stepped over by hand,
        // since a first sample of 32 or 35 would look like a blank or a comment to token.
        ++pos;
    } else if (magic == "P7") {
        // PAM fields may come in any order. The empty token ends the loop when the data stops
        // before ENDHDR.
        for (std::string t = token(); !t.empty() && t != "ENDHDR"; t = token()) {
            if (t == "WIDTH")
                im.width = std::atoi(token().c_str());
            else if (t == "HEIGHT")
                im.height = std::atoi(token().c_str());
            else if (t == "DEPTH")
                channels = std::atoi(token().c_str());
            else if (t == "MAXVAL")
                maxval = std::atoi(token().c_str());
            else if (t == "TUPLTYPE")
                im.mode = token();
        }
        ++pos;
    } else {
        return im;
    }
    if (maxval != 255 || channels < 1 || channels > 4 || im.width <= 0 || im.height <= 0) return im;
    const size_t n = size_t(im.width) * size_t(im.height);
    // Checked before any sample is read: 40 x 30 pixels in three channels need 3600 bytes after
    // the header.
    if (bytes.size() < pos + n * size_t(channels)) return im;
    im.rgba.resize(n * 4);
    const uint8_t* s = bytes.data() + pos;
    for (size_t i = 0; i < n; ++i, s += channels) {
        uint8_t* d = &im.rgba[i * 4];
        // One or two channels mean grey, copied to red, green and blue; a second or fourth channel
        // is alpha.
        if (channels <= 2) {
            d[0] = d[1] = d[2] = s[0];
            d[3] = channels == 2 ? s[1] : 255;
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = channels == 4 ? s[3] : 255;
        }
    }
    if (im.mode.empty()) im.mode = channels == 1 ? "GRAYSCALE" : "RGB";
    im.ok = true;
    return im;
}

TOracleImage MagickDecode(const std::string& file, int index)
{
    // The frame index belongs inside the quotes, where the shell does not take the brackets for a
    // file name pattern.
    const std::string src = ShellQuote(file + "[" + std::to_string(index) + "]");
    // PAM can carry alpha, and a depth of 8 gives the maximum value of 255 that ParsePNM insists
    // on.
    TRunResult r = RunCommand("convert " + src + " -depth 8 pam:- 2>/dev/null");
    if (!r.Ok()) return {};
    TOracleImage im = ParsePNM(std::vector<uint8_t>(r.Out.begin(), r.Out.end()));
    if (im.ok) {
        // The type identify prints replaces the tuple type of the PAM header, which stays when
        // identify prints nothing.
        const std::string type = Shell("identify -format '%[type]' " + src + " 2>/dev/null");
        if (!type.empty()) im.mode = type;
    }
    return im;
}

namespace {

std::string CompareImpl(
    TRSBitmap& bitmap, const TOracleImage& ref, bool compareAlpha, const uint8_t* bits, int tolerance)
{
    if (!ref.ok) return "the oracle could not decode the picture";
    if (bitmap.Width() != ref.width || bitmap.Height() != ref.height)
        return "size " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + " vs " +
            std::to_string(ref.width) + "x" + std::to_string(ref.height);
    // A bitmap without an alpha plane counts as opaque, 255 at every pixel.
    TRSBitmap* alpha = bitmap.ExistingAlphaChannel();
    // The masks apply to the oracle's colours only, so the bitmap must hold the cut value itself:
    // with 0xF8 a reference of 255 expects 248. Alpha is not masked.
    const uint8_t mr = bits ? bits[0] : 0xFF, mg = bits ? bits[1] : 0xFF, mb = bits ? bits[2] : 0xFF;
    // The limit itself still passes: with a tolerance of 2, samples 10 and 12 agree and 10 and 13
    // do not.
    auto off = [tolerance](int a, int b) { return (a > b ? a - b : b - a) > tolerance; };
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) {
            const uint8_t* p = &ref.rgba[(size_t(y) * size_t(ref.width) + size_t(x)) * 4];
            const TRGB c = bitmap.Pixels(x, y);
            const int a = alpha ? alpha->PixelsByte(x, y) : 255;
            if (off(c.r, p[0] & mr) || off(c.g, p[1] & mg) || off(c.b, p[2] & mb) || (compareAlpha && off(a, p[3]))) {
                std::ostringstream s;
                // The oracle's values are printed before masking, and alpha is printed even when
                // it was not compared.
                s << "pixel (" << x << "," << y << ") rgba " << int(c.r) << "," << int(c.g) << "," << int(c.b) << ","
                  << a << " vs " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
                return s.str();
            }
        }
    return "";
}

} // namespace

std::string CompareToOracle(TRSBitmap& bitmap, const TOracleImage& ref, bool compareAlpha, const uint8_t* bits)
{
    return CompareImpl(bitmap, ref, compareAlpha, bits, 0);
}

std::string CompareToOracleWithin(TRSBitmap& bitmap, const TOracleImage& ref, bool compareAlpha, int tolerance)
{
    return CompareImpl(bitmap, ref, compareAlpha, nullptr, tolerance);
}
