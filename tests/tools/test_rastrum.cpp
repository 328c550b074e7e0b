// The rastrum command, end to end: exit status, messages and files written.
// Formats whose codec is not in this build are skipped.
#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include "support/oracle.h"
#include "tools/rastrumtool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the built rastrum command as a child process and judges it by its exit status, its two
// output streams and the files it leaves behind. The tests start it through Rastrum, which passes
// no input file, so standard input is /dev/null. Files go into the one folder given by Scratch,
// which the tests share, so a name that one test expects to be absent must not be written by
// another. What was written is then checked from outside the command: by content detection, by
// Pillow or by a Python JSON parser. Where the corpus or a codec is missing, tests skip or drop
// the affected rows.
TToolRun Rastrum(const std::vector<std::string>& args)
{
    return RunRastrum(args);
}

std::string Scratch()
{
    return ToolDir();
}

// Has no slash at the end: the file names added to it start with one. The folder may be absent, so
// tests look for it or the file before relying on it.
const std::string kCorpus = RASTRUM_CORPUS_DIR;

} // namespace

TEST(RastrumCommand, BadUsage)
{
    // The file has to exist, so that status 2 comes from the command line and not from a missing
    // file. The temporary stream closes at the end of the statement, so the content is on disk
    // before the first run.
    const std::string dummy = Scratch() + "/dummy.bmp";
    std::ofstream(dummy) << "x";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", "--yaml", dummy},
        {"convert", dummy},
        {"convert", "--quality", "0", dummy, "out.jpg"},
        {"convert", "--quality", "abc", dummy, "out.jpg"},
        {"convert", "--index", "-1", dummy, "out.bmp"},
        {"convert", dummy, Scratch() + "/out.xyz"},
        {"convert", "--index"},
        {"resize", dummy, "out.bmp"},
        {"resize", "--size", "10", dummy, "out.bmp"},
        {"resize", "--size", "0x10", dummy, "out.bmp"},
        {"resize", "--size", "10x10", "--filter", "sharpest", dummy, "out.bmp"},
    };
    for (const auto& args : cases) {
        TToolRun r = Rastrum(args);
        std::string joined;
        for (auto& a : args) joined += a + " ";
        // The dummy is no picture, so reading it would end in status 1. Getting 2 shows that the
        // arguments are judged first.
        EXPECT_EQ(r.Status, 2) << joined << "\n" << r.Err;
        // rfind with position 0 can match only at the very start, so this is a "starts with" test:
        // either a complaint or the usage text itself comes first.
        EXPECT_EQ(r.Err.rfind("rastrum: ", 0) == 0 || r.Err.rfind("usage: ", 0) == 0, true) << r.Err;
        EXPECT_NE(r.Err.find("usage: rastrum"), std::string::npos) << joined;
        EXPECT_TRUE(r.Out.empty()) << joined;
    }
    TToolRun filter = Rastrum({"resize", "--size", "1x1", "--filter", "sharpest", dummy, "o.bmp"});
    EXPECT_NE(filter.Err.find("lanczos3"), std::string::npos);
    EXPECT_EQ(Rastrum({"--help"}).Status, 0);
}

TEST(RastrumCommand, UnreadableFiles)
{
    const std::string missing = Scratch() + "/missing.png";
    const std::string junk = Scratch() + "/junk.bin";
    std::ofstream(junk) << "this is not a picture at all, just some text that goes on for a while";
    struct Case {
        std::vector<std::string> args;
        std::string file, reason;
    };
    // Each row gives the arguments, then the path and the reason that must both appear in the
    // message.
    const std::vector<Case> cases = {
        {{"info", missing}, missing, "No such file or directory"},
        {{"info", "--json", junk}, junk, "not a picture in a known format"},
        {{"convert", missing, Scratch() + "/o.bmp"}, missing, "No such file or directory"},
        {{"resize", "--size", "2x2", junk, Scratch() + "/o.bmp"}, junk, "not a picture in a known format"},
    };
    for (const Case& c : cases) {
        TToolRun r = Rastrum(c.args);
        EXPECT_EQ(r.Status, 1) << r.Err;
        // One line only: a file that fails gets no usage text after its message, unlike bad usage.
        EXPECT_EQ(Lines(r.Err), 1) << r.Err;
        EXPECT_NE(r.Err.find(c.file), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find(c.reason), std::string::npos) << r.Err;
    }
    // Two of the rows above name this output, and neither may create it when its input cannot be
    // read.
    EXPECT_FALSE(fs::exists(Scratch() + "/o.bmp"));
    // Formats this build has no codec for say so.
    for (auto [file, type] : {std::pair<const char*, int32_t>{"/misc/hopper.png", ioPNG}, {"/misc/hopper.gif", ioGIF},
             {"/misc/hopper.tif", ioTIFF}}) {
        // The condition is the reverse of the usual one: the check runs only for files that exist
        // but whose codec is absent, so a build with all three codecs checks nothing here.
        if (!fs::exists(kCorpus + file) || CanRead(type)) continue;
        TToolRun r = Rastrum({"info", kCorpus + file});
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find("cannot be read by this build"), std::string::npos) << r.Err;
    }
}

TEST(RastrumCommand, InfoOfCorpusFiles)
{
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    struct Case {
        const char* file;
        int32_t type;
        const char* text;
    };
    const Case cases[] = {
        {"/misc/hopper.bmp", ioBMP, "type 5 (Windows Bitmap), 128x128, rs24RGB"},
        {"/misc/hopper.png", ioPNG, "type 8 (Portable Network Graphics), 128x128"},
        {"/misc/hopper.jpg", ioJPEG, "type 3 (JPEG Image), 128x128"},
        {"/misc/hopper.gif", ioGIF, "type 2 (GIF Image), 128x128"},
        {"/misc/hopper.tif", ioTIFF, "type 1 (TIFF Image), 128x128"},
        {"/misc/hopper.pcx", ioPCX, "type 4 (PaintBrush)"},
        {"/misc/hopper.ppm", ioPXM, "type 12 (Portable Pixmap), 128x128"},
        {"/tga/common/200x32_rgb_bl_rle.tga", ioTGA, "type 11 (Targa Image), 200x32"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        const std::string file = kCorpus + c.file;
        // ran counts the rows that were really tried. If it stays 0 the test reports a skip
        // instead of passing without having checked anything.
        if (!fs::exists(file) || !CanRead(c.type)) continue;
        ++ran;
        TToolRun r = Rastrum({"info", file});
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find(c.text), std::string::npos) << r.Out;
        // The same file given twice must give two lines: one JSON object per input, with no array
        // around them and no merging of duplicates.
        TToolRun j = Rastrum({"info", "--json", file, file});
        EXPECT_EQ(j.Status, 0);
        EXPECT_EQ(Lines(j.Out), 2);
        for (const char* key :
            {"\"file\": ", "\"type\": ", "\"format\": ", "\"width\": ", "\"height\": ", "\"pixel_format\": ",
                "\"bits_per_sample\": ", "\"samples_per_pixel\": ", "\"dpi_x\": ", "\"dpi_y\": ", "\"frames\": "})
            EXPECT_NE(j.Out.find(key), std::string::npos) << key;
        // Checked by a JSON parser.
        const std::string jsonFile = Scratch() + "/info.json";
        std::ofstream(jsonFile) << j.Out;
        // Each line is parsed by itself, since several objects in a row are not one JSON document.
        // A line that does not parse raises an exception, which makes Python exit with a status
        // other than 0.
        const std::string check = std::string(RASTRUM_PYTHON) +
            " -c \"import json,sys; [json.loads(l) for l in open(sys.argv[1])]\" '" + jsonFile + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << j.Out;
    }
    if (ran == 0) GTEST_SKIP() << "no codec of the corpus formats is in this build yet";
}

TEST(RastrumCommand, JsonLinesStayValidForAnyFileName)
{
    const std::string source = kCorpus + "/misc/hopper.bmp";
    if (!fs::exists(source) || !CanRead(ioBMP)) GTEST_SKIP() << "needs the corpus and the BMP reader";
    // Quote, backslash, a control character, UTF-8, and a byte that is not UTF-8.
    const std::string names[] = {"q\"b\\s.bmp", "c\x01t.bmp", "\xc3\xa9t\xc3\xa9.bmp", "bad\xff\xc3.bmp"};
    // The base names joined by '|', in argument order. In the last name, 0xff can never occur in
    // UTF-8 and 0xc3 lacks its second byte, so each becomes one U+FFFD, the bytes EF BF BD. When
    // adding names, note that a hex escape swallows every hex digit after it, so the next
    // character must not be 0-9 or a-f.
    const std::string expected = "q\"b\\s.bmp|c\x01t.bmp|\xc3\xa9t\xc3\xa9.bmp|bad\xef\xbf\xbd\xef\xbf\xbd.bmp";
    std::vector<std::string> args = {"info", "--json"};
    for (const std::string& n : names) {
        fs::copy_file(source, Scratch() + "/" + n, fs::copy_options::overwrite_existing);
        args.push_back(Scratch() + "/" + n);
    }
    TToolRun j = Rastrum(args);
    ASSERT_EQ(j.Status, 0) << j.Err;
    const std::string jsonFile = Scratch() + "/names.json";
    const std::string outFile = Scratch() + "/names.txt";
    std::ofstream(jsonFile, std::ios::binary) << j.Out;
    // The parser reads the lines as UTF-8 and writes back the base names.
    const std::string check = std::string(RASTRUM_PYTHON) +
        " -c \"import json,sys,os; n=[os.path.basename(json.loads(l)['file']) for l in open(sys.argv[1],'rb')];"
        " open(sys.argv[2],'wb').write('|'.join(n).encode('utf-8','surrogatepass'))\" '" +
        jsonFile + "' '" + outFile + "'";
    // A raw control character or a byte that is not UTF-8 in the output would already fail here,
    // because json.loads rejects both.
    ASSERT_EQ(std::system(check.c_str()), 0) << j.Out;
    std::ifstream in(outFile, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, expected);
}

TEST(RastrumCommand, ConvertAndResize)
{
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    struct Case {
        const char* in;
        int32_t inType;
        const char* out;
        int32_t outType;
    };
    // The output names must differ between rows, as the names of the other two outputs are built
    // from them. That is why the last row does not reuse hopper.bmp.
    const Case cases[] = {
        {"/misc/hopper.bmp", ioBMP, "hopper.png", ioPNG},
        {"/misc/hopper.png", ioPNG, "hopper.bmp", ioBMP},
        {"/misc/hopper.png", ioPNG, "hopper.jpg", ioJPEG},
        {"/misc/hopper.bmp", ioBMP, "hopper.tif", ioTIFF},
        {"/misc/hopper.jpg", ioJPEG, "hopper-from-jpeg.bmp", ioBMP},
    };
    int ran = 0;
    for (const Case& c : cases) {
        const std::string in = kCorpus + c.in;
        if (!CanRead(c.inType) || !CanWrite(c.outType)) continue;
        ++ran;
        const std::string out = Scratch() + "/" + c.out;
        // --quality goes to every output type, so writers without such a setting must accept it
        // too.
        TToolRun r = Rastrum({"convert", "--quality", "90", in, out});
        ASSERT_EQ(r.Status, 0) << r.Err;
        // No progress bar when stderr is not a terminal (notes on lost metadata may be there).
        EXPECT_EQ(r.Err.find('\r'), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find('%'), std::string::npos) << r.Err;
        EXPECT_EQ(FindFileFormat(out, ffContentOnly), c.outType);
        EXPECT_EQ(PillowSize(out), "128x128") << out;
        // A file whose extension lies is read by its content.
        const std::string liar = Scratch() + "/liar.gif";
        // Every row reuses liar.gif, so the copy has to replace the one from the row before.
        fs::copy_file(in, liar, fs::copy_options::overwrite_existing);
        const std::string out2 = Scratch() + "/from-liar-" + c.out;
        EXPECT_EQ(Rastrum({"convert", liar, out2}).Status, 0);
        EXPECT_EQ(PillowSize(out2), "128x128");
        // Resized with a named filter.
        const std::string small = Scratch() + "/small-" + c.out;
        // The '!' forces the exact size. Without it the square 128x128 picture would be fitted
        // into 40x25 and come out as 25x25.
        TToolRun s = Rastrum({"resize", "--size", "40x25!", "--filter", "lanczos3", in, small});
        ASSERT_EQ(s.Status, 0) << s.Err;
        EXPECT_EQ(PillowSize(small), "40x25");
    }
    if (ran == 0) GTEST_SKIP() << "no reader/writer pair of these formats is in this build yet";
}

TEST(RastrumCommand, WritesNothingWhenTheWriterIsMissing)
{
    // Cursors are never written; the command says so and leaves no file.
    if (!fs::is_directory(kCorpus) || !CanRead(ioBMP)) GTEST_SKIP() << "needs the corpus and the BMP reader";
    const std::string out = Scratch() + "/x.cur";
    TToolRun r = Rastrum({"convert", kCorpus + "/misc/hopper.bmp", out});
    // Status 1 and not 2: the extension is a known one and only the writer is lacking, whereas an
    // unknown extension such as .xyz counts as bad usage.
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("cannot be written"), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(out));
}

TEST(RastrumCommand, FilterNamesSelectTheFilter)
{
    const std::string in = kCorpus + "/misc/hopper.bmp";
    if (!fs::exists(in) || !CanRead(ioBMP) || !CanWrite(ioBMP)) GTEST_SKIP() << "needs the corpus and the BMP codec";
    const auto resized = [&](const std::string& filter) {
        const std::string out = Scratch() + "/filter-" + filter + ".bmp";
        TToolRun r = Rastrum({"resize", "--size", "40x25", "--filter", filter, in, out});
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // returns a string. After a failed run that left no file, the result is empty.
        EXPECT_EQ(r.Status, 0) << filter << ": " << r.Err;
        std::ifstream f(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    // The member name and any letter case name the same filter; another filter differs.
    const std::string lanczos = resized("lanczos3");
    // Without this check, runs that all failed would compare equal as empty strings.
    ASSERT_FALSE(lanczos.empty());
    EXPECT_EQ(resized("rfLanczos3"), lanczos);
    EXPECT_EQ(resized("LANCZOS3"), lanczos);
    EXPECT_EQ(resized("rfNearest"), resized("nearest"));
    // Guards against a command that accepts --filter but ignores it, which would pass the
    // equalities above.
    EXPECT_NE(resized("nearest"), lanczos);
}
