// Load and save dispatch on a bitmap: typed loads and the check-unknown retry,
// stream headers, failures that must leave pictures and files alone, parameter
// reads and the resolution adjustment.
#include "support/testcodec.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "core/base/rstext.h"
#include "io/rastrumio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own TRastrumIO attached to its own bitmap. The callbacks record how often
// work finished and the last progress value, so a test can require that an operation ends exactly
// once. The settings of the test codec are shared between tests and are therefore reset in SetUp.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test codec also serves ioJPEG and ioPCX here. The stream header tests can then use
        // the "JFIF" and "PCX" headers with test images behind them.
        RegisterTestCodec({ioJPEG, ioPCX});
        io.SetAttachedBitmap(&bitmap);
        io.OnFinishWork = [this](void* sender) {
            EXPECT_EQ(sender, &io);
            ++finished;
        };
        io.OnProgress = [this](void*, int32_t percent) { lastPercent = percent; };
        TestCodec().RowDelayMs = 0;
        // FailedSaveKeepsTheOldFile switches this on and does not switch it off, so the next test
        // relies on the reset.
        TestCodec().FailWriteHalfway = false;
    }
    // A 4x3 picture the test codec did not write.
    void Marker()
    {
        bitmap.Allocate(4, 3, rs8g);
        bitmap.Fill(77);
    }
    // Compares size and format only, not the pixels. A test that must know the content is
    // untouched also has to look for the value 77.
    bool IsMarker() { return bitmap.Width() == 4 && bitmap.Height() == 3 && bitmap.PixelFormat() == rs8g; }

    // Declared before io, so it is destroyed after it: io never outlives the bitmap attached to
    // it.
    TRSBitmap bitmap;
    TRastrumIO io;
    int finished = 0;
    // Starts at -1, a value no percentage has, so reading 100 later proves that progress was
    // reported.
    int32_t lastPercent = -1;
};

} // namespace

TEST_F(Dispatch, LoadByExtensionAndByContent)
{
    const std::string tst = ScratchFile("a.tst");
    WriteBytes(tst, TestImage(20, 10));
    ASSERT_TRUE(io.LoadFromFile(tst, false));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(bitmap.Width(), 20);
    EXPECT_TRUE(HasTestPattern(bitmap));
    EXPECT_EQ(io.Params().FileType, kTestType);
    EXPECT_EQ(RSUtf16ToUtf8(io.Params().FileName), tst);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(lastPercent, 100);

    // A plug-in format file named .png: the PNG attempt fails, content detection
    // finds the plug-in format.
    const std::string misnamed = ScratchFile("plugin.png");
    WriteBytes(misnamed, TestImage(7, 5));
    finished = 0;
    // With the second argument false the extension alone decides, so the failed PNG attempt is
    // final. With true the same file gets a second attempt by content.
    EXPECT_FALSE(io.LoadFromFile(misnamed, false));
    EXPECT_EQ(bitmap.Width(), 20); // untouched by the failed load
    EXPECT_TRUE(io.LoadFromFile(misnamed, true));
    EXPECT_EQ(bitmap.Width(), 7);
    EXPECT_EQ(io.Params().FileType, kTestPluginType);
    EXPECT_TRUE(HasTestPattern(bitmap));

    // By content alone, and the typed entries.
    const std::string noExt = ScratchFile("noext");
    WriteBytes(noExt, TestImage(3, 2));
    EXPECT_TRUE(io.LoadFromFile(noExt, true));
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_TRUE(io.LoadFromFileAuto(tst));
    // The picture before was 3 wide, so 20 shows that this call really loaded. The widths
    // alternate for this reason in the lines around it.
    EXPECT_EQ(bitmap.Width(), 20);
    // The same bytes can be read under either test id. Here the caller names kTestType, so neither
    // the missing extension nor detection plays a part.
    EXPECT_TRUE(io.LoadFromFileFormat(noExt, kTestType));
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_FALSE(io.LoadFromFileFormat(noExt, 0));
}

TEST_F(Dispatch, NothingToLoadEndsOnce)
{
    Marker();
    struct Case {
        std::string name;
        bool checkUnknown;
    };
    const std::string unknown = ScratchFile("a.xyz");
    WriteBytes(unknown, {1, 2, 3, 4});
    // All four combinations must look the same from outside: false, Aborting set, one OnFinishWork
    // and an untouched picture. With checkUnknown the failed detection must not add a second
    // finish.
    for (const Case& c : {Case{"", true}, Case{"", false}, Case{unknown, false}, Case{unknown, true}}) {
        finished = 0;
        EXPECT_FALSE(io.LoadFromFile(c.name, c.checkUnknown)) << c.name;
        EXPECT_TRUE(io.Aborting());
        EXPECT_EQ(finished, 1) << c.name << " " << c.checkUnknown;
        EXPECT_TRUE(IsMarker());
    }
    // The other entries that find nothing to load say so the same way.
    TRSMemoryStream junk;
    junk.WriteBuffer("\1\2\3\4", 4);
    const std::pair<const char*, std::function<bool()>> entries[] = {
        {"typed, type 0", [&] { return io.LoadFromFileFormat(unknown, 0); }},
        {"auto", [&] { return io.LoadFromFileAuto(unknown); }},
        {"stream, undetectable",
            [&] {
                // Writing left the position at the end, and an earlier load may have moved it, so
                // each entry rewinds before it reads.
                junk.SetPosition(0);
                return io.LoadFromStream(junk, 0);
            }},
        {"stream, no such type",
            [&] {
                junk.SetPosition(0);
                return io.LoadFromStream(junk, 4999);
            }},
    };
    for (const auto& [name, load] : entries) {
        finished = 0;
        // The loads before left this flag set. Without clearing it the check below could pass on
        // the old value.
        io.SetAborting(false);
        EXPECT_FALSE(load()) << name;
        EXPECT_TRUE(io.Aborting()) << name;
        EXPECT_EQ(finished, 1) << name;
        EXPECT_TRUE(IsMarker()) << name;
    }
}

TEST_F(Dispatch, MissingFileRaisesWithFullPath)
{
    const std::string missing = ScratchFile("missing.tst");
    try {
        // A file that cannot be opened raises, unlike one that opens but holds nothing loadable,
        // which only returns false. The message joins the full path and the system's own reason.
        io.LoadFromFile(missing, true);
        FAIL() << "no exception";
    } catch (const ERSException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    EXPECT_TRUE(io.Aborting());
    // The exception must not leave the object marked as busy: its state is back at 0.
    EXPECT_EQ(io.IOState(), 0);
}

TEST_F(Dispatch, FormatsWithoutACodecFailCleanly)
{
    Marker();
    const std::string file = ScratchFile("x.dat");
    // The content is a valid test image, so the failures below come from the requested id and not
    // from the data.
    WriteBytes(file, TestImage(2, 2));
    // Platform-only formats, a video, an id without a row.
    for (int32_t id : {ioWMF, ioEMF, ioCameraRaw, ioAVI, ioHDP, ioWebP, ioOtherWIC, 31337}) {
        finished = 0;
        EXPECT_FALSE(io.LoadFromFileFormat(file, id)) << id;
        EXPECT_TRUE(io.Aborting()) << id;
        EXPECT_EQ(finished, 1) << id;
        EXPECT_TRUE(IsMarker()) << id;
    }
    TRSMemoryStream m(TestImage(2, 2));
    finished = 0;
    EXPECT_FALSE(io.LoadFromStream(m, 31337));
    EXPECT_EQ(finished, 1);
}

TEST_F(Dispatch, FailedLoadLeavesTargetAsItWas)
{
    Marker();
    std::vector<uint8_t> truncated = TestImage(30, 30);
    // Half of the file is missing, so no load of it can be complete. Because checkUnknown is true,
    // the second attempt by content has to fail as harmlessly as the first.
    truncated.resize(truncated.size() / 2);
    const std::string file = ScratchFile("broken.tst");
    WriteBytes(file, truncated);
    EXPECT_FALSE(io.LoadFromFile(file, true));
    EXPECT_TRUE(IsMarker());
    // Fill(77) set this pixel. It is needed beside IsMarker, which would not notice changed pixels
    // in a picture of the same size.
    EXPECT_EQ(bitmap.PixelsByte(1, 1), 77);
}

TEST_F(Dispatch, SaveAndReload)
{
    bitmap.Allocate(9, 4, rs24RGB);
    FillTestPattern(bitmap);
    const std::string file = ScratchFile("saved.tst");
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting());
    // The file stores a resolution too, so the expected bytes are built with the values the save
    // took from Params.
    EXPECT_EQ(ReadBytes(file), TestImage(9, 4, io.Params().DpiX(), io.Params().DpiY()));
    EXPECT_EQ(io.Params().FileType, kTestType);
    TRSBitmap other;
    // A second object reads the file back, so nothing remembered by the writing one can help.
    TRastrumIO reader;
    reader.SetAttachedBitmap(&other);
    ASSERT_TRUE(reader.LoadFromFile(file));
    EXPECT_TRUE(HasTestPattern(other));
    // Only the saved file is left in the folder: no temporary files.
    int files = 0;
    // Searches for the name anywhere in the entry, so a temporary file whose name contains
    // "saved.tst" would be counted as well and make the total exceed 1.
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
        files += e.path().filename().string().find("saved.tst") != std::string::npos;
    EXPECT_EQ(files, 1);
}

TEST_F(Dispatch, SaveThroughALinkWritesTheFileItNames)
{
    const std::string real = ScratchFile("real.tst");
    const std::string link = ScratchFile("link.tst");
    WriteBytes(real, TestImage(1, 1));
    // create_symlink fails if the name exists, so a link left from an earlier run is removed
    // first.
    fs::remove(link);
    fs::create_symlink(real, link);
    bitmap.Allocate(4, 2, rs24RGB);
    FillTestPattern(bitmap);
    io.SaveToFile(link);
    ASSERT_FALSE(io.Aborting());
    // If the save replaced the name it was given, the link would become an ordinary file and
    // real.tst would keep its 1x1 picture. Both halves are checked.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), TestImage(4, 2, io.Params().DpiX(), io.Params().DpiY()));
}

TEST_F(Dispatch, FailedSaveKeepsTheOldFile)
{
    const std::string file = ScratchFile("keep.tst");
    const std::vector<uint8_t> old = TestImage(5, 5);
    WriteBytes(file, old);
    bitmap.Allocate(10, 10, rs24RGB);
    // The codec gives up in the middle of writing, the moment at which a save directly into the
    // target would already have destroyed the old picture.
    TestCodec().FailWriteHalfway = true;
    finished = 0;
    io.SaveToFile(file);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(ReadBytes(file), old);
    // Looks for leftovers whose names carry the target's name between dots. After a failed save
    // none may remain.
    for (const auto& e : fs::directory_iterator(ScratchDir()))
        EXPECT_EQ(e.path().filename().string().find(".keep.tst."), std::string::npos) << e.path();
    // A new file that fails is not created at all.
    io.SaveToFile(ScratchFile("never.tst"));
    EXPECT_FALSE(fs::exists(ScratchFile("never.tst")));
}

TEST_F(Dispatch, SaveIntoAPipeWritesThroughIt)
{
    // A pipe (like a device) is written in place, not replaced by a file.
    bitmap.Allocate(3, 2, rs24RGB);
    FillTestPattern(bitmap);
    const std::string pipe = ScratchFile("pipe.tst");
    // Creating the pipe fails if the name is already taken, and the rest of the test makes no
    // sense without it, hence the ASSERT.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Held open for reading and writing: the save neither blocks nor sees the
    // end, and the small picture fits the pipe's buffer.
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    io.SaveToFile(pipe, kTestType);
    EXPECT_FALSE(io.Aborting());
    struct stat st { };
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    // Had the save put a new file in the pipe's place, the name would now belong to a regular
    // file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::vector<uint8_t> got(4096);
    const ssize_t n = ::read(fd, got.data(), got.size());
    ::close(fd);
    // With O_NONBLOCK an empty pipe gives -1 instead of waiting. That becomes an empty vector, so
    // the comparison fails cleanly and the value is not turned into a huge size.
    got.resize(n > 0 ? size_t(n) : 0);
    EXPECT_EQ(got, TestImage(3, 2, io.Params().DpiX(), io.Params().DpiY()));
    // A folder is refused with the system's reason and left alone.
    const std::string folder = ScratchFile("folder.tst");
    fs::create_directory(folder);
    try {
        io.SaveToFile(folder, kTestType);
        // ADD_FAILURE lets the test go on, so the flag and the folder are checked even if no
        // exception came.
        ADD_FAILURE() << "no exception";
    } catch (const ERSException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + folder + "\". Is a directory");
    }
    EXPECT_TRUE(io.Aborting());
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(Dispatch, SaveEdgeCases)
{
    // An empty target is refused.
    EXPECT_THROW(
        {
            try {
                io.SaveToFile(ScratchFile("e.tst"));
            } catch (const ERSException& e) {
                EXPECT_STREQ(e.what(), "Bitmap is not valid");
                // The message is checked here and the type by the surrounding EXPECT_THROW, which
                // sees the exception only if it is thrown again.
                throw;
            }
        },
        ERSException);
    // From here on the picture is valid, so the later refusals have other causes than an empty
    // target.
    bitmap.Allocate(3, 3, rs24RGB);
    // Cursors cannot be written: nothing is left behind.
    finished = 0;
    io.SaveToFile(ScratchFile("x.cur"));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(fs::exists(ScratchFile("x.cur")));
    // An extension naming nothing: the format last loaded or saved.
    io.Params().FileType = kTestType;
    io.SaveToFile(ScratchFile("x.xyz"));
    EXPECT_FALSE(io.Aborting());
    // Files of the test codec begin with 'R', which shows that the remembered kTestType was used
    // for the unknown extension.
    EXPECT_EQ(ReadBytes(ScratchFile("x.xyz"))[0], 'R');
    // A folder that does not exist: the file cannot be created.
    try {
        io.SaveToFile("/nonexistent-folder/x.tst");
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Cannot create file \"/nonexistent-folder/x.tst\". No such file or directory");
    }
    EXPECT_TRUE(io.Aborting());
    // Layers need a view.
    try {
        // Here io is attached to a plain bitmap only, so this extension raises instead of ending
        // as a quiet abort.
        io.SaveToFile(ScratchFile("x.rsn"));
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Must be attached to a TRastrumView to save in RSN format");
    }
}

TEST_F(Dispatch, SavingNeverConvertsTheCallersPicture)
{
    // The plug-in path converts to rs24RGB before writing; the caller's gray picture stays gray.
    bitmap.Allocate(6, 2, rs8g);
    bitmap.Fill(100);
    const std::string file = ScratchFile("gray.tsp");
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(bitmap.PixelFormat(), rs8g);
    EXPECT_EQ(bitmap.PixelsByte(3, 1), 100);
    TRSBitmap back;
    TRastrumIO reader;
    reader.SetAttachedBitmap(&back);
    ASSERT_TRUE(reader.LoadFromFile(file));
    EXPECT_EQ(back.PixelFormat(), rs24RGB);
    // Pixel 3 of row 1 starts at byte 3 * 3 = 9 in a 24-bit row. It is the pixel checked in the
    // gray original above, so 100 must have survived the conversion.
    EXPECT_EQ(back.ScanLine(1)[3 * 3], 100);
}

TEST_F(Dispatch, StreamHeadersBackToBack)
{
    io.SetStreamHeaders(true);
    TRSMemoryStream stream;
    std::vector<int64_t> ends;
    for (int32_t w : {5, 8}) {
        bitmap.Allocate(w, 3, rs24RGB);
        FillTestPattern(bitmap);
        io.SaveToStream(stream, ioJPEG);
        ASSERT_FALSE(io.Aborting());
        // Remembers where each picture ends, to be compared with where the load stops.
        ends.push_back(stream.Position());
    }
    // Each picture is preceded by a 12-byte header, so two of them need at least 24 bytes.
    ASSERT_GE(stream.Size(), 24);
    // The length is given explicitly because the fifth character is a zero, which would otherwise
    // end the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5), std::string("JFIF\0", 5));
    stream.SetPosition(0);
    EXPECT_EQ(FindStreamFormat(stream), ioJPEG);
    for (size_t i = 0; i < 2; ++i) {
        // Type 0 asks for detection at the current position. The loop never repositions the
        // stream, so the second round works only if the first one stopped exactly at the end of
        // its own picture, as the check on ends[i] demands.
        ASSERT_TRUE(io.LoadFromStream(stream, 0)) << i;
        EXPECT_EQ(bitmap.Width(), i == 0 ? 5 : 8);
        EXPECT_TRUE(HasTestPattern(bitmap));
        EXPECT_EQ(stream.Position(), ends[i]);
    }
}

TEST_F(Dispatch, BadStreamHeaders)
{
    io.SetStreamHeaders(true);
    Marker();
    const std::vector<uint8_t> image = TestImage(2, 2);
    // Writes the 12-byte header, an 8-byte field with the magic padded by zeros and then the
    // length, followed by a valid image. The header is thus the only thing that can be wrong.
    auto withHeader = [&](const char* magic, int32_t length) {
        TRSMemoryStream m;
        char head[8] = {};
        std::memcpy(head, magic, std::strlen(magic));
        m.WriteBuffer(head, 8);
        m.WriteI32(length);
        m.WriteBuffer(image.data(), int64_t(image.size()));
        m.SetPosition(0);
        return m;
    };
    struct Case {
        const char* magic;
        int32_t length;
        int32_t type;
    };
    // Each row spoils one thing. The last length is a single byte more than the stream holds, the
    // smallest excess there can be.
    const Case cases[] = {
        {"TIFF", int32_t(image.size()), ioJPEG}, // wrong magic for the format
        {"JFIF", -5, ioJPEG}, // negative length
        {"JFIF", int32_t(image.size()) + 1, ioJPEG}, // longer than the stream
    };
    for (const Case& c : cases) {
        TRSMemoryStream m = withHeader(c.magic, c.length);
        finished = 0;
        EXPECT_FALSE(io.LoadFromStream(m, c.type)) << c.magic << " " << c.length;
        EXPECT_GE(m.Position(), 12) << "a bad header never moves the stream backwards";
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(IsMarker());
    }
    // The older PCX header: "PCX" and a zero, data to the end.
    TRSMemoryStream pcx;
    // The count of 4 includes the terminating zero of the literal, which belongs to this header.
    // No length field follows it.
    pcx.WriteBuffer("PCX", 4);
    pcx.WriteBuffer(image.data(), int64_t(image.size()));
    pcx.SetPosition(0);
    EXPECT_TRUE(io.LoadFromStream(pcx, ioPCX));
    EXPECT_EQ(bitmap.Width(), 2);
}

TEST_F(Dispatch, ParamsOnlyLeavesTargetAlone)
{
    Marker();
    const std::string file = ScratchFile("params.tst");
    WriteBytes(file, TestImage(40, 30, 72, 144));
    finished = 0;
    EXPECT_TRUE(io.ParamsFromFile(file, true)); // by extension
    EXPECT_EQ(finished, 1);
    // Reading parameters fills Params but must not touch the attached bitmap. The marker is looked
    // at again at the end, after all the other parameter reads.
    EXPECT_TRUE(IsMarker());
    EXPECT_EQ(io.Params().Width(), 40);
    EXPECT_EQ(io.Params().DpiY(), 144);
    EXPECT_EQ(io.Params().FileType, kTestType);
    EXPECT_EQ(RSUtf16ToUtf8(io.Params().FileName), file);
    EXPECT_TRUE(io.ParamsFromFile(file)); // by content: the plug-in's recogniser answers first
    EXPECT_EQ(io.Params().FileType, kTestPluginType);
    const std::vector<uint8_t> bytes = TestImage(11, 12);
    EXPECT_TRUE(io.ParamsFromBuffer(bytes.data(), int64_t(bytes.size()), kTestPluginType));
    EXPECT_EQ(io.Params().Height(), 12);
    const std::vector<uint8_t> junk(100, 0x55);
    EXPECT_FALSE(io.ParamsFromBuffer(junk.data(), int64_t(junk.size())));
    // A failed read clears the type left by the successful one before it. Two lines further down
    // this must hold even when the caller names the type.
    EXPECT_EQ(io.Params().FileType, 0);
    EXPECT_FALSE(io.ParamsFromBuffer(junk.data(), int64_t(junk.size()), kTestType));
    EXPECT_EQ(io.Params().FileType, 0);
    // A missing file is reported as false here, whereas LoadFromFile raises for it.
    EXPECT_FALSE(io.ParamsFromFile(ScratchFile("none.tst")));
    EXPECT_TRUE(IsMarker());
}

TEST_F(Dispatch, AutoAdjustDPI)
{
    const std::string file = ScratchFile("dpi.tst");
    WriteBytes(file, TestImage(600, 300, 300, 150));
    io.SetAutoAdjustDPI(true);
    ASSERT_TRUE(io.LoadFromFile(file));
    EXPECT_EQ(bitmap.Width(), 600);
    // The lower of the two resolutions belongs to the height, which is stretched to match the
    // other: 300 * 300 / 150 = 600. The width and its 300 dpi stay.
    EXPECT_EQ(bitmap.Height(), 600);
    EXPECT_EQ(io.Params().DpiX(), 300);
    EXPECT_EQ(io.Params().DpiY(), 300);
    EXPECT_EQ(io.Params().Height(), 600);
    // Row 2y and 2y+1 come from source row y.
    EXPECT_EQ(bitmap.ScanLine(101)[1], uint8_t(50));
    // Taller than wide: the width follows.
    WriteBytes(file, TestImage(100, 200, 100, 50));
    ASSERT_TRUE(io.LoadFromFile(file));
    // This time the width is recomputed from the resolution of the height: 100 * 50 / 100 = 50.
    // The picture shrinks, and both resolutions become 50.
    EXPECT_EQ(bitmap.Width(), 50);
    EXPECT_EQ(bitmap.Height(), 200);
    EXPECT_EQ(io.Params().DpiX(), 50);
    // Off: the picture keeps its size; a resolution below 2 becomes the default.
    io.SetAutoAdjustDPI(false);
    WriteBytes(file, TestImage(10, 10, 0, 1));
    ASSERT_TRUE(io.LoadFromFile(file));
    EXPECT_EQ(bitmap.Width(), 10);
    // The file stores 0 and 1. Both are below 2, so each is replaced by 300.
    EXPECT_EQ(io.Params().DpiX(), 300);
    EXPECT_EQ(io.Params().DpiY(), 300);
}

TEST_F(Dispatch, FrameCountAndSeek)
{
    const std::string file = ScratchFile("frames.tst");
    WriteBytes(file, TestImage(4, 4));
    EXPECT_EQ(io.FileFrameCount(file), 1);
    EXPECT_EQ(io.FileFrameCount(ScratchFile("none.tst")), 0); // no such file
    const std::string junk = ScratchFile("junk");
    WriteBytes(junk, {1, 2, 3});
    EXPECT_EQ(io.FileFrameCount(junk), 0);
    // Counted from the file's own directory where the format has one.
    auto le16 = [](std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        le16(v, uint16_t(x));
        le16(v, uint16_t(x >> 16));
    };
    std::vector<uint8_t> icon;
    le16(icon, 0), le16(icon, 1), le16(icon, 3);
    // Three entries of 16 bytes end at 6 + 48 = 54, so the 40-byte images are placed at 54, 94 and
    // 134, inside the 174 bytes the file has after the resize.
    for (uint32_t i = 0; i < 3; ++i) {
        icon.insert(icon.end(), {16, 16, 0, 0});
        le16(icon, 1), le16(icon, 32), le32(icon, 40), le32(icon, 6 + 48 + 40 * i);
    }
    icon.resize(icon.size() + 120);
    WriteBytes(ScratchFile("three.ico"), icon);
    EXPECT_EQ(io.FileFrameCount(ScratchFile("three.ico")), 3);
    std::vector<uint8_t> dcx;
    // After the magic come the page offsets 20 and 24, and a zero ends the list, which makes two
    // pages. Both offsets lie within the 64 bytes.
    le32(dcx, 0x3ADE68B1), le32(dcx, 20), le32(dcx, 24), le32(dcx, 0);
    dcx.resize(64);
    WriteBytes(ScratchFile("two.dcx"), dcx);
    EXPECT_EQ(io.FileFrameCount(ScratchFile("two.dcx")), 2);
    // A TIFF of two pages: two directories with width and height, chained.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    le32(tiff, 8);
    // The first directory starts at 8 and takes 2 bytes for the count, 24 for two entries and 4
    // for the link, so the second one starts at 38. The zero ends the chain there.
    for (uint32_t next : {8u + 2 + 24 + 4, 0u}) {
        le16(tiff, 2);
        le16(tiff, 256), le16(tiff, 3), le32(tiff, 1), le32(tiff, 1);
        le16(tiff, 257), le16(tiff, 3), le32(tiff, 1), le32(tiff, 1);
        le32(tiff, next);
    }
    tiff.resize(tiff.size() + 8);
    WriteBytes(ScratchFile("two.tif"), tiff);
    EXPECT_EQ(io.FileFrameCount(ScratchFile("two.tif")), 2);
    // A file without frames: seeking stays at frame 0.
    EXPECT_EQ(io.Seek(rsioSeekLast, file), 0);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(io.Seek(rsioSeekNext), 0);
    EXPECT_FALSE(io.Seeking());
}

TEST_F(Dispatch, AlphaPlaneFollowsTheLoadedPicture)
{
    // A codec that hands back its transparency as a separate 1-bit mask.
    static bool registered = [] {
        // The static initialiser makes the registration happen once per process, even if the test
        // is repeated.
        RegisterFileFormat(5001, "Masked Test Image", "MSK", false, true, 0);
        RSRegisterCodec(5001, {.Read = [](TRSStream& s, TRSBitmap& target, TIOParams& params, TRSCodecRequest& sw) {
            if (s.Size() < 1) {
                sw.Abort();
                return;
            }
            target.Allocate(2, 2, rs24RGB);
            params.SetWidth(2);
            params.SetHeight(2);
            // A codec may be called without a mask to fill, so the pointer is tested before use.
            if (sw.AlphaMask) {
                sw.AlphaMask->Allocate(2, 2, rs1g);
                sw.AlphaMask->Fill(0);
                // Only this one pixel is set. After the load it must read 255 in the 8-bit plane
                // and its neighbour 0, which shows both the widening from one bit and the right
                // position.
                sw.AlphaMask->SetPixelsBit(1, 0, true);
            }
        }});
        return true;
    }();
    (void)registered;
    const std::string masked = ScratchFile("a.msk");
    WriteBytes(masked, {1});
    int changes = 0;
    bitmap.OnChange = [&](TRSBitmap&) { ++changes; };
    ASSERT_TRUE(io.LoadFromFile(masked));
    // Picture and alpha plane arrive in separate steps, yet the owner must be told only once.
    EXPECT_EQ(changes, 1);
    ASSERT_NE(bitmap.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(bitmap.ExistingAlphaChannel()->PixelFormat(), rs8g);
    EXPECT_EQ(bitmap.ExistingAlphaChannel()->PixelsByte(1, 0), 255);
    EXPECT_EQ(bitmap.ExistingAlphaChannel()->PixelsByte(0, 0), 0);
    // A picture without transparency drops the old plane.
    const std::string plain = ScratchFile("plain.tst");
    WriteBytes(plain, TestImage(3, 3));
    ASSERT_TRUE(io.LoadFromFile(plain));
    EXPECT_EQ(bitmap.ExistingAlphaChannel(), nullptr);
}

TEST_F(Dispatch, CodecFailuresEndAsAbortingExceptCodecErrors)
{
    // A codec whose reader and writer raise what the case says.
    enum TRaise {
        rsNothing,
        rsNoMemory,
        rsLibraryError,
        rsCodecError
    };
    // Static, so the registered codec can still refer to it after this function has returned, and
    // the test can change the behaviour between calls. The codec holds its own copy of fail for
    // the same reason.
    static TRaise raise = rsNothing;
    auto fail = [] {
        switch (raise) {
        case rsNoMemory:
            throw std::bad_alloc();
        case rsLibraryError:
            throw ERSException("Stream read error");
        case rsCodecError:
            throw ERSCodecError("Engine missing");
        default:
            break;
        }
    };
    static bool registered = [&] {
        RegisterFileFormat(5002, "Raising Test Image", "RSE", true, true, 0);
        RSRegisterCodec(5002,
            {.Read =
                    [fail](TRSStream&, TRSBitmap& target, TIOParams&, TRSCodecRequest&) {
                        // Allocates before raising, so the bitmap handed to the codec has already
                        // changed when the error comes. That the caller's picture is still 5 wide
                        // shows that the two are not the same pixels.
                        target.Allocate(2, 2, rs24RGB);
                        fail();
                    },
                .Write =
                    [fail](TRSStream& s, TRSBitmap&, TIOParams&, TRSCodecRequest&) {
                        // One byte goes out first, so the failure comes in the middle of a save.
                        s.WriteU8(1);
                        fail();
                    }});
        return true;
    }();
    (void)registered;
    const std::string file = ScratchFile("raise.rse");
    WriteBytes(file, {1, 2, 3});
    bitmap.Allocate(5, 5, rs24RGB);
    // Running out of memory and ordinary library errors are both turned into an aborted operation:
    // the load returns false and the save does not throw.
    for (TRaise r : {rsNoMemory, rsLibraryError}) {
        raise = r;
        EXPECT_FALSE(io.LoadFromFile(file)) << r;
        EXPECT_TRUE(io.Aborting()) << r;
        EXPECT_EQ(bitmap.Width(), 5) << r; // the picture stays
        TRSMemoryStream out;
        EXPECT_NO_THROW(io.SaveToStream(out, 5002)) << r;
        EXPECT_TRUE(io.Aborting()) << r;
    }
    // A codec error is the exception: it must reach the caller with its type and text, from loads
    // and saves alike, and still leave the picture alone.
    raise = rsCodecError;
    try {
        io.LoadFromFile(file);
        ADD_FAILURE() << "no exception from the load";
    } catch (const ERSCodecError& e) {
        EXPECT_STREQ(e.what(), "Engine missing");
    }
    EXPECT_EQ(bitmap.Width(), 5);
    TRSMemoryStream out;
    EXPECT_THROW(io.SaveToStream(out, 5002), ERSCodecError);
    raise = rsNothing;
    // The same object loads normally again, so none of the failures before left it in a state that
    // blocks further work.
    EXPECT_TRUE(io.LoadFromFile(file));
    EXPECT_EQ(bitmap.Width(), 2);
}
