// What users of vips and ImageMagick reach for: help and version, the list of
// formats, resize geometries, standard input and output, several inputs into
// a folder, the progress bar, the exit statuses and interrupts.
#include "support/oracle.h"
#include "tools/rastrumtool.h"

#include "core/base/rsversion.h"
#include "io/rsdetect.h"
#include "meta/rsfileformats.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives rastrum as a shell user would and checks the text, statuses and files it produces, down
// to exact bytes where scripts may depend on them. Most tests go through RunRastrum, which
// captures both streams, so the command sees no terminal. Two cases need more: the terminal test
// runs it under script, and the interrupt test spawns it directly to have its process id while it
// runs. Inputs are shared fixtures or pictures made with Python in the scratch folder, and a test
// whose codecs are absent skips. environ is declared here because POSIX leaves that to the
// program; posix_spawn takes it below.
extern char** environ;
namespace fs = std::filesystem;

TEST(RastrumCli, HelpForTheToolAndEachCommand)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "usage: rastrum info"},
        {{"-h"}, "usage: rastrum info"},
        {{"help"}, "usage: rastrum info"},
        {{"help", "convert"}, "usage: rastrum convert"},
        {{"convert", "--help"}, "usage: rastrum convert"},
        {{"resize", "-h"}, "usage: rastrum resize"},
        {{"info", "--help"}, "usage: rastrum info"},
        {{"formats", "--help"}, "usage: rastrum formats"},
    };
    for (const auto& [args, start] : cases) {
        const TToolRun r = RunRastrum(args);
        EXPECT_EQ(r.Status, 0) << args[0];
        // Help that was asked for goes to standard output and leaves standard error empty, the
        // opposite of the usage text after a mistake.
        EXPECT_EQ(r.Out.rfind(start, 0), 0u) << r.Out;
        EXPECT_EQ(r.Err, "");
    }
    // The tool's help documents the exit statuses; resize's the sizes and filters.
    EXPECT_NE(
        RunRastrum({"--help"}).Out.find("Exit status: 0 success, 1 a file could not be read or written, 2 bad usage"),
        std::string::npos);
    const std::string resize = RunRastrum({"resize", "--help"}).Out;
    for (const char* word : {"400x300", "50%", "'!'", "lanczos3", "--auto-orient", "--quality"})
        EXPECT_NE(resize.find(word), std::string::npos) << word;
    EXPECT_EQ(RunRastrum({"help", "frobnicate"}).Status, 2);
    const TToolRun v = RunRastrum({"--version"});
    EXPECT_EQ(v.Status, 0);
    // Compares the whole output with the version header these tests were compiled with, so the
    // program must come from the same version of the sources.
    EXPECT_EQ(v.Out, std::string("rastrum ") + RASTRUM_VERSION + "\n");
}

TEST(RastrumCli, FormatsListsWhatThisBuildReadsAndWrites)
{
    const TToolRun j = RunRastrum({"formats", "--json"});
    ASSERT_EQ(j.Status, 0);
    // The listing is rebuilt from the library's own format table and compared as text, so row
    // order, key order and spacing all count.
    std::string expected;
    int rows = 0;
    for (int32_t i = 0; i < FileFormatCount(); ++i) {
        const TRSFileFormatInfo* row = FileFormatAt(i);
        // A direction counts only if the codec is in this build and the table row has a function
        // for it. Rows with neither are left out of the listing.
        const bool r = CanRead(row->FileType) && row->ReadFunction, w = CanWrite(row->FileType) && row->WriteFunction;
        if (!r && !w) continue;
        ++rows;
        std::string ext;
        for (int32_t k = 0; k < ExtensionCount(row->FileType); ++k) {
            std::string e = ExtensionAt(row->FileType, k);
            // The cast is needed because tolower is undefined for negative values, which a plain
            // char may hold.
            for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
            // The separator goes before every extension but the first, so A and B give "a", "b".
            ext += (k ? ", \"" : "\"") + e + "\"";
        }
        expected += "{\"type\": " + std::to_string(row->FileType) + ", \"name\": \"" + row->FullName +
            "\", \"extensions\": [" + ext + "], \"read\": " + (r ? "true" : "false") +
            ", \"write\": " + (w ? "true" : "false") + "}\n";
    }
    // Stops a build without codecs from passing by comparing two empty texts.
    ASSERT_GT(rows, 0);
    EXPECT_EQ(j.Out, expected);
    // The table has a header and the same rows.
    const TToolRun t = RunRastrum({"formats"});
    EXPECT_EQ(Lines(t.Out), rows + 1);
    if (CanRead(ioPNG)) {
        EXPECT_NE(t.Out.find("   8  rw    Portable Network Graphics     png\n"), std::string::npos) << t.Out;
    }
}

TEST(RastrumCli, ResizeGeometries)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string in = ToolPath("128x96.png");
    // Py returns what the script printed, so "" means both that it succeeded and that it printed
    // nothing; a failure would give a text starting with "error: ".
    ASSERT_EQ(Py("Image.new('RGB', (128, 96), (10, 200, 30)).save(sys.argv[1])", {in}), "");
    // The input is 4:3, and sides are rounded to the nearest pixel. For 33.3%, 128 gives 42.6 and
    // 96 gives 31.97, hence 43x32. For 300x200 the smaller scale wins, 200/96 = 2.083, and 128
    // becomes 266.7, hence 267. For 1x1 the height works out at 0.75 and is rounded up to 1.
    const std::pair<const char*, const char*> sizes[] = {
        {"400x", "400x300"},
        {"x48", "64x48"},
        {"50%", "64x48"},
        {"33.3%", "43x32"},
        {"100x100", "100x75"}, // fits within, keeping the aspect ratio
        {"300x200", "267x200"},
        {"100x100!", "100x100"},
        {"1000x1000>", "128x96"}, // shrinks only
        {"64x64>", "64x48"},
        {"1x1", "1x1"},
    };
    for (const auto& [size, expected] : sizes) {
        const std::string out = ToolPath("resized.png");
        const TToolRun r = RunRastrum({"resize", "--size", size, in, out});
        // Has to stop the test: every row writes the same file, so after a failed run the size
        // check would measure the picture of the row before.
        ASSERT_EQ(r.Status, 0) << size << ": " << r.Err;
        EXPECT_EQ(PillowSize(out), expected) << size;
    }
    // Refused from the text alone: a bare number, a side of zero, a missing side or number, '!'
    // without both sides, and a side above 65535.
    for (const char* bad : {"x", "50", "0x10", "10x0", "-5%", "abc%", "10x10x10", "%", "50%!", "x300!", "70000x"}) {
        const TToolRun r = RunRastrum({"resize", "--size", bad, in, ToolPath("bad.png")});
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--size needs"), std::string::npos) << bad << ": " << r.Err;
    }
    // A scale that would pass 65535 pixels a side is refused for that file.
    const TToolRun big = RunRastrum({"resize", "--size", "60000%", in, ToolPath("big.png")});
    EXPECT_EQ(big.Status, 1);
    EXPECT_NE(big.Err.find("more than 65535 pixels a side"), std::string::npos) << big.Err;
}

TEST(RastrumCli, StandardInputAndOutput)
{
    if (!Needs({ioPNG, ioJPEG, ioBMP})) GTEST_SKIP() << "needs the PNG, JPEG and BMP codecs";
    // To standard output with a format prefix, from standard input by content or by prefix.
    const TToolRun toStdout = RunRastrum({"convert", In("rgba.png"), "png:-"});
    ASSERT_EQ(toStdout.Status, 0) << toStdout.Err;
    const std::string piped = ToolPath("piped.png");
    WriteFileText(piped, toStdout.Out);
    // Compared as RGBA with no tolerance, so the alpha levels must come through the pipe unchanged
    // too.
    EXPECT_EQ(SamePixels(In("rgba.png"), piped), "");
    const std::string fromStdin = ToolPath("from-stdin.bmp");
    ASSERT_EQ(RunRastrum({"convert", "-", fromStdin}, In("rgba.png")).Status, 0);
    EXPECT_EQ(FindFileFormat(fromStdin, ffContentOnly), ioBMP);
    const TToolRun chain = RunRastrum({"convert", "jpg:-", "bmp:-"}, In("meta.jpg"));
    ASSERT_EQ(chain.Status, 0) << chain.Err;
    // A BMP file starts with these two letters, so the picture is the very first thing on standard
    // output.
    EXPECT_EQ(chain.Out.substr(0, 2), "BM");
    const TToolRun info = RunRastrum({"info", "--json", "-"}, In("meta.jpg"));
    EXPECT_NE(info.Out.find("\"file\": \"-\", \"type\": 3"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("\"quality\": 77"), std::string::npos) << info.Out;
    // A prefix names the format of a file whatever its extension.
    const std::string dat = ToolPath("picture.dat");
    ASSERT_EQ(RunRastrum({"convert", In("rgba.png"), "jpg:" + dat}).Status, 0);
    EXPECT_EQ(FindFileFormat(dat, ffContentOnly), ioJPEG);
    // Standard output needs the format; standard input that is no picture says so.
    const TToolRun noFormat = RunRastrum({"convert", In("rgba.png"), "-"});
    // The missing format is bad usage, and nothing may reach standard output, where a reader would
    // take it for picture data.
    EXPECT_EQ(noFormat.Status, 2);
    EXPECT_NE(noFormat.Err.find("standard output needs a format, as in png:-"), std::string::npos) << noFormat.Err;
    EXPECT_TRUE(noFormat.Out.empty());
    // No input file is given, so standard input is /dev/null. Empty input gets the same message as
    // unknown content, with "(standard input)" in place of a file name.
    const TToolRun empty = RunRastrum({"convert", "-", "png:-"});
    EXPECT_EQ(empty.Status, 1);
    EXPECT_EQ(empty.Err, "rastrum: (standard input): not a picture in a known format\n");
}

TEST(RastrumCli, SeveralInputsIntoAFolder)
{
    if (!Needs({ioPNG, ioJPEG, ioBMP})) GTEST_SKIP() << "needs the PNG, JPEG and BMP codecs";
    const std::string folder = ToolPath("thumbs");
    const std::string missing = ToolPath("missing.png");
    // The folder is made; each input keeps its name and, without --format, its format.
    const TToolRun r = RunRastrum({"resize", "--size", "20x", In("text.png"), missing, In("meta.jpg"), folder + "/"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "rastrum: " + missing + ": No such file or directory\n");
    EXPECT_EQ(PillowSize(folder + "/text.png"), "20x15");
    EXPECT_EQ(PillowSize(folder + "/meta.jpg"), "20x15");
    EXPECT_EQ(FindFileFormat(folder + "/meta.jpg", ffContentOnly), ioJPEG);
    // --format names the output format and extension.
    ASSERT_EQ(RunRastrum({"convert", "--format", "bmp", In("text.png"), In("meta.jpg"), folder}).Status, 0);
    EXPECT_EQ(FindFileFormat(folder + "/text.bmp", ffContentOnly), ioBMP);
    EXPECT_EQ(FindFileFormat(folder + "/meta.bmp", ffContentOnly), ioBMP);
    // Two inputs of one name would overwrite each other: the second is refused.
    const std::string other = ToolPath("other");
    fs::create_directories(other);
    fs::copy_file(In("rgba.png"), other + "/text.png");
    // Both inputs would become text.jpg in the folder. The second holds a different picture, so
    // the file left behind tells which input it was made from.
    const TToolRun clash = RunRastrum({"convert", "--format", "jpg", In("text.png"), other + "/text.png", folder});
    EXPECT_EQ(clash.Status, 1);
    EXPECT_NE(clash.Err.find("would overwrite the picture written from " + In("text.png")), std::string::npos)
        << clash.Err;
    const std::string first = ToolPath("first.jpg");
    ASSERT_EQ(RunRastrum({"convert", In("text.png"), first}).Status, 0);
    // Converting the first input alone must give the same bytes, which shows that the refused
    // input did not touch the file.
    EXPECT_EQ(ReadFileBytes(folder + "/text.jpg"), ReadFileBytes(first));
    // Several inputs need a folder; no input is written over itself.
    EXPECT_EQ(RunRastrum({"convert", In("text.png"), In("meta.jpg"), ToolPath("not-a-folder.png")}).Status, 2);
    const std::vector<uint8_t> before = ReadFileBytes(other + "/text.png");
    // With no --format, the name and format are kept, so writing into the input's own folder leads
    // back to the input's path.
    const TToolRun self = RunRastrum({"resize", "--size", "50%", other + "/text.png", other});
    EXPECT_EQ(self.Status, 1);
    EXPECT_NE(self.Err.find("is the input itself"), std::string::npos) << self.Err;
    EXPECT_EQ(ReadFileBytes(other + "/text.png"), before);
}

TEST(RastrumCli, ProgressBar)
{
    if (!Needs({ioPNG, ioBMP})) GTEST_SKIP() << "needs the PNG and BMP codecs";
    const std::string out = ToolPath("progress.bmp");
    // Asked for, it shows every stage up to 100 % and ends its line.
    const TToolRun shown = RunRastrum({"resize", "--progress", "--size", "50%", In("rgba.png"), out});
    ASSERT_EQ(shown.Status, 0);
    for (const char* stage : {"reading", "resizing", "writing", "100%"})
        EXPECT_NE(shown.Err.find(stage), std::string::npos) << stage << "\n" << shown.Err;
    EXPECT_EQ(shown.Err.back(), '\n');
    EXPECT_NE(shown.Err.find(In("rgba.png") + " writing   [##############################] 100%"), std::string::npos)
        << shown.Err;
    // Not on a terminal it stays away, and --quiet silences the notes too.
    EXPECT_EQ(RunRastrum({"resize", "--size", "50%", In("rgba.png"), out}).Err, "");
    // --quiet wins when both options are given.
    EXPECT_EQ(RunRastrum({"convert", "--quiet", "--progress", In("rgba.png"), ToolPath("q.jpg")}).Err, "");
}

TEST(RastrumCli, ProgressBarOnATerminal)
{
    if (!Needs({ioPNG, ioBMP}) || !HaveProgram("script")) GTEST_SKIP() << "needs the PNG and BMP codecs and script";
    // Work that takes more than half a second shows the bar on a terminal and
    // takes it off the line at the end: 32 megapixels like a photograph, whose
    // deflating keeps even several fast cores busy for longer than that.
    const std::string in = ToolPath("large.png"), log = ToolPath("tty.log");
    // Builds a gradient whose sums reach 133 + 199 = 332 and wrap at 256 in the cast to uint8,
    // plus noise from 0 to 11 on each channel that makes deflating hard work. The fixed seed gives
    // the same picture on every run, and compress_level=0 keeps making the input quick.
    ASSERT_EQ(Py("y = np.arange(4000, dtype=np.uint16)[:, None] // 30\n"
                 "x = np.arange(8000, dtype=np.uint16)[None, :] // 40\n"
                 "n = np.random.default_rng(2).integers(0, 12, (4000, 8000, 3), dtype=np.uint8)\n"
                 "Image.fromarray((x + y).astype(np.uint8)[..., None] + n).save(sys.argv[1], compress_level=0)",
                  {in}),
        "");
    // Quoted in two layers: the paths here for the shell that script starts, then the whole
    // command again for the outer shell.
    const std::string command = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum convert " + ShellQuote(in) + " " +
        ShellQuote(ToolPath("large-out.png"));
    // script gives the command a pseudo-terminal. Its -e option passes on the command's exit
    // status, so Ok() covers rastrum itself and not just script.
    ASSERT_TRUE(
        RunCommand("script -qec " + ShellQuote(command) + " " + ShellQuote(log) + " </dev/null >/dev/null").Ok());
    const std::vector<uint8_t> b = ReadFileBytes(log);
    const std::string typed(b.begin(), b.end());
    EXPECT_NE(typed.find(" writing   [#"), std::string::npos) << typed;
    // Carriage return and "erase to end of line": the sequence that takes the bar off the
    // terminal.
    EXPECT_NE(typed.find("\r\033[K"), std::string::npos) << typed;
}

TEST(RastrumCli, ExitStatuses)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string junk = ToolPath("junk.png");
    WriteFileText(junk, "not a picture");
    // Every row needs at least two arguments, because the failure message below prints args[1].
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"convert", In("rgba.png"), ToolPath("ok.png")}, 0},
        {{"info", In("rgba.png"), junk}, 1}, // the good file is still described
        {{"convert", junk, ToolPath("never.png")}, 1},
        {{"convert", "--frobnicate", In("rgba.png"), ToolPath("never.png")}, 2},
        {{"convert", "--quality=101", In("rgba.png"), ToolPath("never.jpg")}, 2},
        {{"convert", "--format", "xyz", In("rgba.png"), ToolPath("never.png")}, 2},
        {{"convert", "--auto-orient=yes", In("rgba.png"), ToolPath("never.png")}, 2},
        {{"formats", "extra"}, 2},
    };
    for (const auto& [args, status] : cases) {
        const TToolRun r = RunRastrum(args);
        EXPECT_EQ(r.Status, status) << args[0] << " " << args[1] << "\n" << r.Err;
    }
    EXPECT_EQ(Lines(RunRastrum({"info", In("rgba.png"), junk}).Out), 1);
    // The failing rows name these files as outputs, so no other test may write them in this
    // folder.
    EXPECT_FALSE(fs::exists(ToolPath("never.png")));
    EXPECT_FALSE(fs::exists(ToolPath("never.jpg")));
    // "--name=value" is the same as "--name value".
    EXPECT_EQ(RunRastrum({"convert", "--quality=90", In("rgba.png"), ToolPath("eq.jpg")}).Status, 0);
}

TEST(RastrumCli, InterruptLeavesNoHalfWrittenFile)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    // The output gets a folder to itself, so that the emptiness check at the end also catches a
    // temporary file under whatever name.
    const std::string in = ToolPath("interrupt.png"), folder = ToolPath("interrupted");
    fs::create_directories(folder);
    const std::string out = folder + "/out.png";
    // Random noise hardly compresses, and 3000 * 4000 * 3 is 36 million bytes, so writing lasts
    // long enough for the signal to arrive in the middle of it.
    ASSERT_EQ(Py("Image.fromarray(np.random.default_rng(3).integers(0, 256, (3000, 4000, 3), dtype=np.uint8)).save("
                 "sys.argv[1], compress_level=1)",
                  {in}),
        "");
    // SIGINT once the writer has started, seen on the progress bar.
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    std::string exe = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
    // argv points into these strings, so args must not change or go away before the process is
    // spawned.
    std::vector<std::string> args = {exe, "convert", "--progress", in, out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error becomes the write end of the pipe, and the child drops the read
    // end, which only the parent uses.
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    std::string seen;
    char buffer[4096];
    bool sent = false;
    // Reading ends when no write end is open any more, which is why the parent closes its own
    // before the loop; otherwise it would wait forever. The loop goes on after the signal so that
    // the last message is collected and the child cannot block on a full pipe.
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, size_t(n));
        // Searches all the text so far, as one read may end in the middle of the word. The flag
        // makes sure that the signal is sent just once.
        if (!sent && seen.find(" writing ") != std::string::npos) {
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // If the writing stage never showed, no signal was sent and the checks below would prove
    // nothing.
    ASSERT_TRUE(sent) << seen;
    // The command must catch the signal, clean up and exit by itself; being killed by SIGINT would
    // not count as a normal exit. 130 is the shell convention of 128 plus the signal number, 2 for
    // SIGINT.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(seen.find("rastrum: interrupted\n"), std::string::npos) << seen.substr(seen.size() - 200);
    // Neither the picture nor a temporary file of it is there.
    EXPECT_TRUE(fs::is_empty(folder));
}
