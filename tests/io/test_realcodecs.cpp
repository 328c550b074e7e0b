// The dispatch over the codecs of this build (each case skips while its codec
// is missing): misnamed files, saving by extension checked by Pillow, JPEG
// stream headers back to back.
#include "support/testcodec.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A codec entry may carry only some of its callbacks, so both tests are needed: the null check
// covers a type with no entry at all, and the second an entry that cannot read. CanWrite works the
// same way.
bool CanRead(int32_t t)
{
    const TRSCodecEntry* c = RSGetCodec(t);
    return c && c->Read;
}

bool CanWrite(int32_t t)
{
    const TRSCodecEntry* c = RSGetCodec(t);
    return c && c->Write;
}

const std::string kCorpus = RASTRUM_CORPUS_DIR;

// Loads the corpus picture in the first format this build reads.
bool LoadHopper(TRastrumIO& io)
{
    // The first pair is spelled out because the list takes its element type from it; the bare
    // braces after it have no type of their own. The first format that is both readable and
    // present decides the result: if its load fails, false is returned and the later files are not
    // tried.
    for (auto [file, type] : {std::pair<const char*, int32_t>{"/misc/hopper.png", ioPNG}, {"/misc/hopper.bmp", ioBMP},
             {"/misc/hopper.tif", ioTIFF}, {"/misc/hopper.ppm", ioPXM}})
        if (CanRead(type) && fs::exists(kCorpus + file)) return io.LoadFromFile(kCorpus + file, false);
    return false;
}

} // namespace

// The bytes are PNG and the name says JPEG, so the loaded type shows which of the two the dispatch
// believed.
TEST(RealCodecs, PngNamedJpgIsFoundByContent)
{
    if (!CanRead(ioPNG) || !fs::exists(kCorpus + "/misc/hopper.png"))
        GTEST_SKIP() << "needs the PNG reader and the corpus";
    const std::string liar = ScratchFile("hopper.jpg");
    // Without overwrite_existing, a copy left by an earlier run would make copy_file throw.
    fs::copy_file(kCorpus + "/misc/hopper.png", liar, fs::copy_options::overwrite_existing);
    // The bitmap is declared before the TRastrumIO it is attached to, so it is destroyed after it.
    // The other tests keep this order too.
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    int finished = 0;
    io.OnFinishWork = [&](void*) { ++finished; };
    EXPECT_TRUE(io.LoadFromFile(liar, true));
    EXPECT_EQ(io.Params().FileType, ioPNG);
    EXPECT_EQ(bitmap.Width(), 128);
    EXPECT_EQ(bitmap.Height(), 128);
    EXPECT_GE(finished, 1);
}

TEST(RealCodecs, SaveByExtensionReadBackByPillow)
{
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    // This load also fills the attached bitmap, which is the picture every save below writes.
    if (!LoadHopper(io)) GTEST_SKIP() << "no reader of the corpus picture in this build";
    struct Case {
        const char* name;
        int32_t type;
    };
    const Case cases[] = {{"out.bmp", ioBMP}, {"out.png", ioPNG}, {"out.jpg", ioJPEG}, {"out.gif", ioGIF},
        {"out.tif", ioTIFF}, {"out.pcx", ioPCX}, {"out.tga", ioTGA}, {"out.ppm", ioPXM}, {"out.ico", ioICO},
        {"out.psd", ioPSD}};
    std::vector<std::string> written;
    for (const Case& c : cases) {
        // Missing writers are passed over one by one, so the number of files depends on the build;
        // the line count at the end is compared with what was written, not with the size of the
        // table.
        if (!CanWrite(c.type)) continue;
        const std::string file = ScratchFile(c.name);
        io.SaveToFile(file);
        EXPECT_FALSE(io.Aborting()) << c.name;
        // The file is judged by what was written into it, so a writer that put another format
        // under the right name fails here.
        EXPECT_EQ(FindFileFormat(file, ffContentOnly), c.type) << c.name;
        written.push_back(file);
    }
    if (written.empty()) GTEST_SKIP() << "no writer in this build";
    // One Pillow process checks every file: it opens, decodes and has the size.
    std::string cmd = std::string(RASTRUM_PYTHON) +
        " -c \"import sys; from PIL import Image\nfor f in sys.argv[1:]:\n im = Image.open(f); im.load(); "
        "print(f, '%dx%d' % im.size)\"";
    // The script stands in double quotes for the shell and uses single quotes inside. Each path
    // gets single quotes, so a space in the scratch folder does not split it into two arguments.
    for (const std::string& f : written) cmd += " '" + f + "'";
    const TRunResult pillow = RunCommand(cmd);
    ASSERT_TRUE(pillow.Ok());
    std::istringstream in(pillow.Out);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        // The space before the number belongs to the match: it comes from print's separator and
        // keeps a width such as 1128 from passing as 128.
        EXPECT_NE(line.find(" 128x128"), std::string::npos) << line;
        ++lines;
    }
    // The loop above checks nothing when there is no output, so the count proves that each file
    // gave its line.
    EXPECT_EQ(lines, written.size());
}

TEST(RealCodecs, UnknownExtensionSavesJpeg)
{
    if (!CanWrite(ioJPEG)) GTEST_SKIP() << "needs the JPEG writer";
    TRSBitmap bitmap(16, 16, rs24RGB);
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    // With the type cleared and an extension that names no format, neither source gives a type,
    // and the save has to fall back.
    io.Params().FileType = 0;
    const std::string file = ScratchFile("x.xyz");
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting());
    const std::vector<uint8_t> data = ReadBytes(file);
    // This stops the test before the three bytes are indexed in a shorter file. FF D8 is the JPEG
    // start-of-image marker, and the next FF begins the marker after it.
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_EQ(data[2], 0xFF);
}

TEST(RealCodecs, JpegStreamHeadersBackToBack)
{
    if (!CanWrite(ioJPEG) || !CanRead(ioJPEG)) GTEST_SKIP() << "needs the JPEG codec";
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    io.SetStreamHeaders(true);
    TRSMemoryStream stream;
    std::vector<int64_t> ends;
    // Two widths tell the pictures apart. After the saves the bitmap is 40 wide, so the first load
    // has to bring it back to 24 and the second to 40 again; a load that changed nothing would be
    // noticed.
    for (int32_t w : {24, 40}) {
        bitmap.Allocate(w, 16, rs24RGB);
        io.SaveToStream(stream, ioJPEG);
        ASSERT_FALSE(io.Aborting());
        ends.push_back(stream.Position());
    }
    stream.SetPosition(0);
    for (size_t i = 0; i < 2; ++i) {
        // Type 0 leaves the format to be found from the stream. Each load must stop exactly where
        // its save ended, since the next one starts from that position: reading past ends[0] would
        // lose the start of the second picture.
        ASSERT_TRUE(io.LoadFromStream(stream, 0));
        EXPECT_EQ(bitmap.Width(), i == 0 ? 24 : 40);
        EXPECT_EQ(stream.Position(), ends[i]);
    }
}

// A bitmap saved without a parameters record keeps its depth: 16-bit gray and
// a palette reach the file as they are.
TEST(RealCodecs, BitmapSaveKeepsDepthAndPalette)
{
    if (!CanWrite(ioPNG)) GTEST_SKIP() << "needs the PNG writer";
    TRSBitmap gray(3, 2, rs16g);
    // These values do not survive a cut to 8 bits, where 65534 and 65535 would become equal. 258
    // is 0x0102, so swapped bytes would show as 513.
    const uint16_t words[6] = {0, 1, 258, 40000, 65534, 65535};
    for (int i = 0; i < 6; ++i) gray.SetPixelsWord(i % 3, i / 3, words[i]);
    TRSBitmap indexed(3, 2, rs8p);
    // TRGB lists blue first: {10, 20, 30} comes back from Pillow as (30, 20, 10).
    const TRGB colours[3] = {{10, 20, 30}, {200, 0, 7}, {1, 250, 128}};
    for (int i = 0; i < 3; ++i) indexed.SetPaletteEntry(i, colours[i]);
    for (int i = 0; i < 6; ++i) indexed.SetPixelsByte(i % 3, i / 3, uint8_t(i % 3));
    const std::string grayFile = ScratchFile("deep.png"), indexedFile = ScratchFile("indexed.png");
    ASSERT_TRUE(gray.SaveToFile(grayFile));
    ASSERT_TRUE(indexed.SaveToFile(indexedFile));
    // Both Pillow mode names for 16-bit gray are accepted. For the second file the mode P proves
    // that it is still indexed, and each pixel is looked up in the flat palette list, so index 1
    // takes elements 3 to 5.
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "g = Image.open(sys.argv[1])\n"
                               "print('gray16' if g.mode in ('I', 'I;16') else g.mode, list(g.getdata()))\n"
                               "p = Image.open(sys.argv[2]); print(p.mode, [tuple(c) for c in "
                               "[p.getpalette()[3 * i:3 * i + 3] for i in p.getdata()]])\n";
    const std::string out = RunPythonScript(script, {grayFile, indexedFile});
    EXPECT_EQ(out,
        "gray16 [0, 1, 258, 40000, 65534, 65535]\n"
        "P [(30, 20, 10), (7, 0, 200), (128, 250, 1), (30, 20, 10), (7, 0, 200), (128, 250, 1)]\n");
}

// A portable map's one sample is a gray: a palette of colours saved there
// without parameters is a pixmap, a palette of grays a graymap.
TEST(RealCodecs, PaletteSavedAsPortableMapKeepsItsColours)
{
    if (!CanWrite(ioPXM)) GTEST_SKIP() << "needs the portable-map writer";
    TRSBitmap colour(3, 1, rs8p), gray(3, 1, rs8p);
    const TRGB colours[3] = {{10, 20, 30}, {200, 0, 7}, {1, 250, 128}};
    for (int i = 0; i < 3; ++i) {
        colour.SetPaletteEntry(i, colours[i]);
        // The gray palette is 0, 60, 120 and the indexes run 2, 1, 0, so the file must hold 120,
        // 60, 0. Had the indexes been written instead of the colours, Pillow would print 2, 1, 0.
        gray.SetPaletteEntry(i, TRGB{uint8_t(60 * i), uint8_t(60 * i), uint8_t(60 * i)});
        colour.SetPixelsByte(i, 0, uint8_t(i));
        gray.SetPixelsByte(i, 0, uint8_t(2 - i));
    }
    const std::string colourFile = ScratchFile("palette.ppm"), grayFile = ScratchFile("graypalette.ppm");
    ASSERT_TRUE(colour.SaveToFile(colourFile));
    ASSERT_TRUE(gray.SaveToFile(grayFile));
    // The same through a stream of the named type.
    TRSMemoryStream stream;
    ASSERT_TRUE(colour.SaveToStream(stream, ioPXM));
    const std::string streamFile = ScratchFile("palettestream.ppm");
    {
        // The inner scope ends the file stream before Python opens the file.
        TRSFileStream f(streamFile, TRSFileMode::Create);
        f.Write(stream.Memory(), stream.Size());
    }
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "for n in sys.argv[1:]:\n"
                               "    i = Image.open(n); print(i.mode, list(i.getdata()))\n";
    EXPECT_EQ(RunPythonScript(script, {colourFile, grayFile, streamFile}),
        "RGB [(30, 20, 10), (7, 0, 200), (128, 250, 1)]\n"
        "L [120, 60, 0]\n"
        "RGB [(30, 20, 10), (7, 0, 200), (128, 250, 1)]\n");
}
