#include "tools/rastrumtool.h"

#include "codecs/rscodec.h"
#include "support/oracle.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool CanRead(int32_t fileType)
{
    const TRSCodecEntry* c = RSGetCodec(fileType);
    return c && c->Read;
}

bool CanWrite(int32_t fileType)
{
    const TRSCodecEntry* c = RSGetCodec(fileType);
    return c && c->Write;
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
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(counter++);
    const std::string out = ToolPath(".out" + tag), err = ToolPath(".err" + tag);
    const std::string exe = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
    std::vector<std::string> all = args;
    all.insert(all.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    TToolRun run;
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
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
    std::string s = r.Out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!r.Ok()) return "error: " + std::to_string(r.Status) + " " + s;
    return s;
}

std::string SamePixels(const std::string& a, const std::string& b, const std::string& mode, int tolerance)
{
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
    const std::string s = Py("im = Image.open(sys.argv[1]); im.load(); print('%dx%d' % im.size)", {file});
    return s.rfind("error", 0) == 0 ? "" : s;
}

int Lines(const std::string& text)
{
    return int(std::count(text.begin(), text.end(), '\n'));
}
