/*
 * Runs the rastrum program on files in a folder of this process and lets Python judge the results.
 * RunRastrum starts the program without a shell and returns exit status, output and error text. Py
 * runs a snippet and returns its text, on which SamePixels, PillowSize and Fixtures are built. The
 * source pictures are made at the first call of Fixtures or In and shared by the later ones.
 */
#include "tools/rastrumtool.h"

#include "codecs/rscodec.h"
#include "support/oracle.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <atomic>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool CanRead(int32_t fileType)
{
    // An id without a codec gives null, and an entry may lack either function.
    const TRSCodecEntry* c = RSGetCodec(fileType);
    return c && c->Read;
}

bool CanWrite(int32_t fileType)
{
    const TRSCodecEntry* c = RSGetCodec(fileType);
    return c && c->Write;
}

bool Needs(std::initializer_list<int32_t> types, bool write)
{
    // With write set, each type must be readable as well as writable. An empty list is satisfied.
    for (int32_t t : types)
        if (!CanRead(t) || (write && !CanWrite(t))) return false;
    return true;
}

std::string ToolDir()
{
    // Removed when the test program ends: every test is a process of its own.
    static const struct TDir {
        std::string Path = TestDir("tools");
        ~TDir()
        {
            std::error_code ec;
            std::filesystem::remove_all(Path, ec);
        }
    } dir;
    return dir.Path;
}

std::string ToolPath(const std::string& name)
{
    return ToolDir() + "/" + name;
}

TToolRun RunRastrum(const std::vector<std::string>& args, const std::string& stdinFile)
{
    // Each run gets its own pair of output files, also when threads run the program at once.
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(counter++);
    const std::string out = ToolPath(".out" + tag), err = ToolPath(".err" + tag);
    const std::string exe = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
    std::vector<std::string> all = args;
    all.insert(all.begin(), exe);
    // argv points into the strings of all, so all must not change from here until the program is
    // started.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without an input file the program reads an immediate end of file and cannot wait for the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
    // Output goes to files, not pipes, so waiting for the program before reading cannot block on a
    // full pipe.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    TToolRun run;
    pid_t pid;
    // The path is used as it is, with no PATH search, and the arguments reach the program unquoted
    // and unsplit.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Reads a file and deletes it, so runs leave nothing behind in the folder.
    const auto text = [](const std::string& path) {
        const std::vector<uint8_t> b = ReadFileBytes(path);
        ::unlink(path.c_str());
        return std::string(b.begin(), b.end());
    };
    run.Out = text(out);
    run.Err = text(err);
    return run;
}

std::string Py(const std::string& code, const std::vector<std::string>& args)
{
    const TRunResult r = RunPython("import sys\nfrom PIL import Image\nimport numpy as np\n" + code, args);
    // Trailing line ends are cut so that callers can compare with plain text such as "ok".
    std::string s = r.Out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // A failed script returns a text starting with "error: " and its status, so it cannot pass for
    // an empty, matching result.
    if (!r.Ok()) return "error: " + std::to_string(r.Status) + " " + s;
    return s;
}

std::string SamePixels(const std::string& a, const std::string& b, const std::string& mode, int tolerance)
{
    // Prints nothing when the pictures agree, so "" means equal. The samples become int before
    // subtracting, as 3 - 5 in 8 bits would wrap to 254. Unreadable files and unequal shapes exit
    // with 0, so their message comes back without the error prefix.
    return Py(R"(
try:
    x = np.asarray(Image.open(sys.argv[1]).convert(sys.argv[3])).astype(int)
    y = np.asarray(Image.open(sys.argv[2]).convert(sys.argv[3])).astype(int)
except Exception as e:
    print('unreadable: %s' % e); sys.exit(0)
if x.shape != y.shape:
    print('shapes %s and %s' % (x.shape, y.shape)); sys.exit(0)
d = np.abs(x - y)
if d.max() > int(sys.argv[4]):
    at = np.unravel_index(np.argmax(d), d.shape)
    print('differ by %d at %s: %s and %s' % (d.max(), at, x[at[:2]], y[at[:2]]))
)",
        {a, b, mode, std::to_string(tolerance)});
}

std::string PillowSize(const std::string& file)
{
    // load decodes the pixels; open alone reads little more than the header and would accept a
    // damaged picture.
    const std::string s = Py("im = Image.open(sys.argv[1]); im.load(); print('%dx%d' % im.size)", {file});
    return s.rfind("error", 0) == 0 ? "" : s;
}

int Lines(const std::string& text)
{
    // Counts line ends, so an unfinished last line is left out: "a\nb" gives 1.
    return int(std::count(text.begin(), text.end(), '\n'));
}

// Pictures made by Pillow and ImageMagick, once per process.
const std::string& Fixtures()
{
    // The initialiser of a static runs once, and other threads wait for it, so nobody sees
    // half-made pictures.
    static const std::string dir = [] {
        const std::string d = ToolPath("fixtures");
        std::filesystem::create_directories(d);
        // The XMP segment goes in right after the first two bytes of the JPEG, its start marker.
        // The segment length counts its own two bytes, hence len(xmp) + 2.
        const std::string made = Py(R"(
import os
from PIL import PngImagePlugin, ImageCms
d = sys.argv[1]
w, h = 40, 30
y, x = np.mgrid[0:h, 0:w]
# Every alpha level, over a colour gradient.
rgba = np.dstack([x * 6, y * 8, (x + y) * 3, (x * 7 + y * 13) % 256]).astype(np.uint8)
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
# A palette whose entries have 256 transparency levels.
pal = []
for i in range(256): pal += [i, 255 - i, (i * 7) & 255]
idx = ((x * 6 + y) % 256).astype(np.uint8)
p = Image.fromarray(idx, 'P'); p.putpalette(pal)
p.save(d + '/paltrns.png', transparency=bytes((i * 3) & 255 for i in range(256)))
# An opaque palette gradient: resampled, it has far more than 256 colours.
p.save(d + '/palette.png')
Image.fromarray(idx, 'L').save(d + '/gray.jpg', quality=85, progressive=True)
g = ((x * 1500 + y * 77) % 65536).astype(np.uint16)
Image.fromarray(g, 'I;16').save(d + '/gray16.png')
rgb = Image.fromarray(np.dstack([idx, idx[::-1], 255 - idx]).astype(np.uint8), 'RGB')
info = PngImagePlugin.PngInfo()
info.add_text('Title', 'Hello'); info.add_text('Comment', 'a comment'); info.add_itxt('Author', 'Zo\u00eb')
rgb.save(d + '/text.png', pnginfo=info, dpi=(72, 72))
rgb.save(d + '/nodpi.png')
# EXIF (turned 90 degrees), ICC profile, resolution, comment; XMP added below.
ex = Image.Exif(); ex[0x0112] = 6; ex[0x010f] = 'RastrumCam'; ex[0x0110] = 'Model X'
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
rgb.save(d + '/plain.jpg', quality=77, exif=ex.tobytes(), icc_profile=icc, dpi=(200, 150), comment=b'shot on a test')
data = open(d + '/plain.jpg', 'rb').read()
xmp = b'http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x="adobe:ns:meta/"><rastrum-test/></x:xmpmeta>'
seg = b'\xff\xe1' + (len(xmp) + 2).to_bytes(2, 'big') + xmp
open(d + '/meta.jpg', 'wb').write(data[:2] + seg + data[2:])
print('ok')
)",
            {d});
        // EXPECT notes a failure and goes on, so the folder is returned even when a picture could
        // not be made.
        EXPECT_EQ(made, "ok");
        // A 32-bit bitmap with alpha and a 16-bit RGB PNG, by ImageMagick.
        EXPECT_TRUE(RunCommand(
            "convert " + ShellQuote(d + "/rgba.png") + " -define bmp:format=bmp4 " + ShellQuote(d + "/bmp32.bmp"))
                        .Ok());
        EXPECT_TRUE(RunCommand("convert -size 64x48 gradient:red-blue -depth 16 " + ShellQuote(d + "/rgb16.png")).Ok());
        return d;
    }();
    return dir;
}

std::string In(const std::string& name)
{
    return Fixtures() + "/" + name;
}
