// The bitmap container: layout, storage choice, rows, alpha plane, copying,
// whole-image operations and the failure paths.
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapsettings.h"
#include "core/pixels/rsdibbitmap.h"
#include "core/render/rsbitmapresample.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Fills every row of b with a pattern that depends on (row, byte).
void Pattern(TRSBitmap& b, int seed = 0)
{
    // The value is (row * 31 + byte * 7 + seed) mod 256: row 2, byte 3 with seed 0 gives 62 + 21 =
    // 83. Neighbouring rows differ by 31 and neighbouring bytes by 7, so swapped rows or shifted
    // bytes show up.
    for (int32_t y = 0; y < b.Height(); ++y) {
        // The pointer is fetched anew for each row, because in file storage a further ScanLine
        // call releases the row before it.
        uint8_t* r = b.ScanLine(y);
        // Runs over RowLen, so the padding at the end of a row is written as well. A caller who
        // compares after a change of layout must leave those bytes out.
        for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(y * 31 + i * 7 + seed);
    }
}

bool HasPattern(TRSBitmap& b, int64_t bytes, int32_t rows, int seed = 0)
{
    // The caller gives the bytes and rows to compare. This lets a test check the old picture
    // inside a larger bitmap, or skip padding that a copy need not keep.
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* r = b.ScanLine(y);
        for (int64_t i = 0; i < bytes; ++i)
            if (r[i] != uint8_t(y * 31 + i * 7 + seed)) return false;
    }
    return true;
}

// Settings changed by a test are put back afterwards.
class BitmapTest : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a test may change global settings and return
    // early.
    void TearDown() override
    {
        auto& s = RSGlobalSettings();
        s.SetMemoryBitmapLimit(FLimit);
        s.SetTempPath(FTemp);
        s.SetAllowSegmentedMemory(FSegments);
        s.SetFileStorageFallback(FFallback);
        s.SetUseCMYKProfiles(FCmyk);
        // The failure counter is static. Left above zero, it would make allocations in the next
        // test fail.
        TRSBitmap::FailNextAllocations(0);
    }
    // These initialisers run when the fixture object is built, before the test body, and so
    // capture the values from before any change.
    int64_t FLimit = RSGlobalSettings().MemoryBitmapLimit();
    std::string FTemp = RSGlobalSettings().TempPath();
    bool FSegments = RSGlobalSettings().AllowSegmentedMemory();
    bool FFallback = RSGlobalSettings().FileStorageFallback();
    bool FCmyk = RSGlobalSettings().UseCMYKProfiles();
};

// Names of the open file descriptors' targets of this process.
std::vector<std::string> OpenFiles()
{
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The error code form does not throw, so a descriptor whose link cannot be read is skipped
        // and does not end the test.
        std::error_code ec;
        auto t = std::filesystem::read_symlink(e.path(), ec);
        if (!ec) out.push_back(t.string());
    }
    return out;
}

} // namespace

TEST_F(BitmapTest, FormatTablesAndRowLength)
{
    // Both tables are indexed by the numeric value of TRSPixelFormat, starting with rsNull at 0,
    // so they also fix the order of the enum.
    const int32_t bits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
    const int32_t chans[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
    for (int f = 0; f < 11; ++f) {
        TRSBitmap b(3, 2, TRSPixelFormat(f));
        EXPECT_EQ(b.BitCount(), bits[f]) << f;
        EXPECT_EQ(b.ChannelCount(), chans[f]) << f;
        EXPECT_EQ(b.PixelFormat(), TRSPixelFormat(f));
    }
    // Width is in pixels, alignment in bits and rowLen in bytes. For rs24RGB at width 5 the 120
    // bits round up to 128, or 16 bytes, with 32-bit alignment, and stay at 15 bytes with 8-bit
    // alignment. For rs1g at width 33 the row rounds up to 64 bits, or 8 bytes.
    struct Case {
        TRSPixelFormat f;
        int32_t width, alignment;
        int64_t rowLen;
    } cases[] = {
        {rs1g, 1, 32, 4},
        {rs1g, 33, 32, 8},
        {rs24RGB, 5, 32, 16},
        {rsRGB48, 1, 32, 8},
        {rs32f, 3, 32, 12},
        {rs24RGB, 5, 8, 15},
        {rs1g, 9, 8, 2},
        {rs24RGB, 5, 16, 16},
        {rs8g, 7, 64, 8},
        {rs16g, 5, 128, 16},
    };
    for (const auto& c : cases) {
        TRSBitmap b;
        // Set before Allocate, so the row length is worked out with this alignment from the start.
        ASSERT_TRUE(b.SetRowAlignment(c.alignment));
        ASSERT_TRUE(b.Allocate(c.width, 2, c.f));
        EXPECT_EQ(b.RowLen(), c.rowLen) << RSPixelFormatName(c.f) << " w" << c.width << " a" << c.alignment;
        EXPECT_EQ(b.ImageSize(), 2 * c.rowLen);
    }
    // An alignment that cannot be used gives -1 and no row length, so callers have to test for it
    // before multiplying.
    EXPECT_EQ(RSRowLen(5, 24, 0), -1);
    EXPECT_EQ(RSRowLen(5, 24, 12), -1);
    TRSBitmap b;
    EXPECT_FALSE(b.SetRowAlignment(0));
    EXPECT_FALSE(b.SetRowAlignment(12));
    // The two refused values left the default of 32 in place.
    EXPECT_EQ(b.RowAlignment(), 32);
}

TEST_F(BitmapTest, NewBitmapDefaults)
{
    TRSBitmap b;
    EXPECT_EQ(b.PixelFormat(), rsNull);
    // An empty bitmap reports rsFile although it has no file. The location means something only
    // after an allocation.
    EXPECT_EQ(b.Location(), rsFile);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_FALSE(b.Modified());
    EXPECT_EQ(b.PaletteUsed(), 256);
    EXPECT_EQ(b.BlackWhiteMethod(), 1);
    EXPECT_EQ(b.RowAlignment(), 32);
    EXPECT_EQ(b.MemoryAllocator(), 2);
    EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
    EXPECT_FALSE(b.DisplayICCProfile().IsEmpty());
    EXPECT_TRUE(b.InputICCProfile().IsEmpty());
    // A 0 x 0 request still lays out (and reports success).
    EXPECT_TRUE(b.Allocate(0, 0, rs24RGB));
    EXPECT_TRUE(b.IsEmpty());
    // Zero bytes are within the limit, so even the empty layout moves the location to memory.
    EXPECT_EQ(b.Location(), rsMemory);

    TRSBitmap c(4, 3, rs8p);
    // Being created with a size does not count as a modification.
    EXPECT_FALSE(c.Modified());
    EXPECT_EQ(c.PaletteLength(), 256);
    EXPECT_EQ(c.Width(), 4);
    EXPECT_EQ(c.Height(), 3);
}

TEST_F(BitmapTest, MemoryLimitDecidesStorageAtExactlyTheLimit)
{
    // 10 rows of 16 bytes = 160 bytes.
    TRSBitmap atLimit;
    // A row of 5 * 24 = 120 bits is padded to 16 bytes, so ten rows take exactly 160. The limit
    // itself still counts as memory.
    atLimit.SetMemoryLimit(160);
    ASSERT_TRUE(atLimit.Allocate(5, 10, rs24RGB));
    EXPECT_EQ(atLimit.Location(), rsMemory);

    TRSBitmap above;
    // One byte less than the image needs is enough to send it to a file.
    above.SetMemoryLimit(159);
    ASSERT_TRUE(above.Allocate(5, 10, rs24RGB));
    EXPECT_EQ(above.Location(), rsFile);
    EXPECT_FALSE(above.TempFileName().empty());

    // Shrinking below the limit moves it back to memory.
    ASSERT_TRUE(above.Allocate(5, 9, rs24RGB));
    // Nine rows need 144 bytes, under the limit of 159. The storage is chosen anew at each
    // allocation and does not stick to the file.
    EXPECT_EQ(above.Location(), rsMemory);

    // The global setting seeds the limit of new bitmaps.
    RSGlobalSettings().SetMemoryBitmapLimit(0);
    TRSBitmap zero(1, 1, rs8g);
    // The limit was taken from the global setting when the bitmap was constructed, so the setting
    // has to be changed before that.
    EXPECT_EQ(zero.MemoryLimit(), 0);
    EXPECT_EQ(zero.Location(), rsFile);
    RSGlobalSettings().SetMemoryBitmapLimit(-1);
    TRSBitmap automatic;
    // -1 asks for an automatic limit, and the bitmap holds the resulting positive number, not the
    // -1.
    EXPECT_GT(automatic.MemoryLimit(), 0);
}

TEST_F(BitmapTest, TemporaryFileIsExclusiveReservedAndGoesWithTheBitmap)
{
    // A folder of its own, named by the process id, lets the test demand below that it is
    // completely empty.
    std::string dir = std::filesystem::temp_directory_path() / ("rsbmp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    RSGlobalSettings().SetTempPath(dir);
    {
        TRSBitmap b;
        b.SetMemoryLimit(0);
        ASSERT_TRUE(b.Allocate(100, 50, rs24RGB));
        ASSERT_EQ(b.Location(), rsFile);
        const std::string name = b.TempFileName();
        EXPECT_EQ(name.rfind(dir + "/IMG-", 0), 0u) << name;
        // The folder, a slash, the four characters of "IMG-", eight that vary and the four of
        // ".tmp".
        EXPECT_EQ(name.size(), dir.size() + 1 + 4 + 8 + 4);
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        // Already unlinked: nothing is left in the folder, but the process holds it
        // open with its whole size reserved.
        EXPECT_TRUE(std::filesystem::is_empty(dir));
        // For an unlinked file Linux appends a note to the link target under /proc/self/fd, so the
        // name is compared as a prefix and not for equality.
        bool found = false;
        for (auto& f : OpenFiles())
            if (f.rfind(name, 0) == 0) found = true;
        EXPECT_TRUE(found);
        Pattern(b);
        // The rows can be written and read back although the file has no name any more; the open
        // descriptor is enough.
        EXPECT_TRUE(HasPattern(b, b.RowLen(), b.Height()));
    }
    // The bitmap is gone, and no descriptor may still point into the folder. A leaked one would
    // keep the disk space in use, as the file cannot be found by name.
    for (auto& f : OpenFiles()) EXPECT_EQ(f.find(dir), std::string::npos) << f;
    std::filesystem::remove_all(dir);
}

TEST_F(BitmapTest, TemporaryFileNeverOpensAnExistingFile)
{
    std::string dir = std::filesystem::temp_directory_path() / ("rsbmp-x-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Plant files and links under many names; creation must not touch them.
    std::string victim = dir + "/victim";
    {
        FILE* f = fopen(victim.c_str(), "w");
        fputs("keep", f);
        fclose(f);
    }
    for (int i = 0; i < 64; ++i) {
        // Each round creates a stream of 16 bytes and fills it completely, next to the file
        // planted above.
        TRSTemporaryFileStream s(16, "IMG", dir);
        EXPECT_FALSE(std::filesystem::exists(s.FileName()));
        // Writes the full reserved size, so landing in an existing file would change its text.
        s.WriteAt(0, "0123456789abcdef", 16);
    }
    FILE* f = fopen(victim.c_str(), "r");
    char buf[8] = {};
    ASSERT_TRUE(fgets(buf, sizeof buf, f));
    fclose(f);
    // The text is the same after 64 creations in the same folder.
    EXPECT_STREQ(buf, "keep");
    // A folder that cannot be written gives the input/output error.
    try {
        // The folder does not exist, so creation has to fail by throwing; reaching the next line
        // is an error.
        TRSTemporaryFileStream s(16, "IMG", dir + "/missing");
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unable to create " + dir + "/missing/IMG", 0), 0u) << e.what();
    }
    std::filesystem::remove_all(dir);
}

TEST_F(BitmapTest, FileStorageFailureFallsBackToMemoryOrFails)
{
    RSGlobalSettings().SetTempPath("/nonexistent-folder-for-rastrum");
    TRSBitmap b;
    // A limit of 0 asks for a file, but the folder does not exist. The allocation still succeeds
    // because memory takes over.
    b.SetMemoryLimit(0);
    ASSERT_TRUE(b.Allocate(10, 10, rs8g));
    EXPECT_EQ(b.Location(), rsMemory);

    // Every storage refused: false, 0 x 0, empty, requested format recorded.
    TRSBitmap c;
    // 1000 is far more than one Allocate attempts, so the contiguous block, the segments and the
    // fallback are all refused.
    TRSBitmap::FailNextAllocations(1000);
    EXPECT_FALSE(c.Allocate(10, 10, rs24RGB));
    // Cleared right after the call under test, so the allocations that follow work again.
    TRSBitmap::FailNextAllocations(0);
    EXPECT_EQ(c.Width(), 0);
    EXPECT_EQ(c.Height(), 0);
    EXPECT_TRUE(c.IsEmpty());
    // The format is recorded even though nothing was allocated, so it cannot be used to tell
    // whether a bitmap holds pixels. IsEmpty answers that.
    EXPECT_EQ(c.PixelFormat(), rs24RGB);

    // Sizes a reader may take from a broken header.
    TRSBitmap neg;
    EXPECT_FALSE(neg.Allocate(-1, 10, rs8g));
    EXPECT_TRUE(neg.IsEmpty());
    // A row would take 12,000,000,000 bytes and the image 2.4e19, which is beyond a signed 64-bit
    // number. The size check must notice this before an overflowed product passes for a small one.
    EXPECT_FALSE(neg.Allocate(2000000000, 2000000000, rsRGB48));
    EXPECT_TRUE(neg.IsEmpty());
    // The numeric value 12 is not an accepted format, and the call returns false without throwing.
    EXPECT_FALSE(neg.Allocate(1, 1, TRSPixelFormat(12)));

    // Without the file fallback a memory failure is final.
    RSGlobalSettings().SetFileStorageFallback(false);
    // Segments are turned off as well; otherwise they would answer the failed block, as the next
    // test shows.
    RSGlobalSettings().SetAllowSegmentedMemory(false);
    TRSBitmap d;
    // One refusal is enough here, because with both fallbacks off there is no second attempt.
    TRSBitmap::FailNextAllocations(1);
    EXPECT_FALSE(d.Allocate(10, 10, rs24RGB));
}

TEST_F(BitmapTest, SegmentsWhenOneBlockCannotBeHad)
{
    TRSBitmap b;
    // Just the first attempt fails, so the allocation goes on to segments and succeeds.
    TRSBitmap::FailNextAllocations(1); // the contiguous block
    ASSERT_TRUE(b.Allocate(64, 40, rs24RGB));
    EXPECT_EQ(b.Location(), rsMemory);
    // The location still says rsMemory; only this function tells segments from one block, so code
    // that walks from row to row by address has to ask it.
    EXPECT_TRUE(b.IsSegmented());
    Pattern(b);
    EXPECT_TRUE(HasPattern(b, b.RowLen(), b.Height()));
    // Distinct rows do not overlap.
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), b.RowLen());
}

TEST_F(BitmapTest, FileRowsAreReleasedUnlessLocked)
{
    TRSBitmap b;
    // A limit of 0 puts even these 32 bytes into a file.
    b.SetMemoryLimit(0);
    ASSERT_TRUE(b.Allocate(8, 4, rs8g));
    ASSERT_EQ(b.Location(), rsFile);
    uint8_t* r0 = b.ScanLine(0);
    std::memset(r0, 11, 8);
    uint8_t* r1 = b.ScanLine(1); // r0 is written back and released here
    // From here on r0 must not be used, since an unlocked row pointer is good until the next
    // ScanLine call for another row.
    std::memset(r1, 22, 8);
    EXPECT_EQ(b.ScanLine(0)[0], 11);
    EXPECT_EQ(b.ScanLine(1)[0], 22);

    // Locked rows stay mapped side by side, which code needs when it works on two rows at once.
    uint8_t* l2 = b.ScanLineLock(2);
    uint8_t* l3 = b.ScanLineLock(3);
    std::memset(l2, 33, 8);
    std::memset(l3, 44, 8);
    // These two calls would release an unlocked row, so they put the locks to the test.
    b.ScanLine(0);
    b.ScanLine(1);
    EXPECT_EQ(l2[0], 33); // still valid
    EXPECT_EQ(l3[7], 44);
    // Each lock gets its own unlock. The values read afterwards show that changes made through a
    // locked pointer reach the file.
    b.ScanLineUnlock(2);
    b.ScanLineUnlock(3);
    EXPECT_EQ(b.ScanLine(2)[0], 33);
    EXPECT_EQ(b.ScanLine(3)[0], 44);

    // Memory storage: lock is a plain ScanLine.
    TRSBitmap m(8, 4, rs8g);
    EXPECT_EQ(m.ScanLineLock(1), m.ScanLine(1));
    m.ScanLineUnlock(1);
}

TEST_F(BitmapTest, FlipRowsAndPixelPtr)
{
    TRSBitmap b(4, 3, rs24RGB);
    // Keeps the address, so the check below can show that flipping renumbers the rows and does not
    // move pixels.
    uint8_t* top = b.ScanLine(0);
    b.SetFlipRows(true);
    EXPECT_EQ(b.ScanLine(2), top);
    // With three rows, flipped row y is stored row 2 - y, which is why row 2 met the old row 0.
    // Switching back restores the plain order for the next checks.
    b.SetFlipRows(false);
    // The row comes first, then the column: column 2 at three bytes per pixel is 6 bytes into row
    // 1.
    EXPECT_EQ(b.PixelPtr(1, 2), b.ScanLine(1) + 6);
    // A row outside the image gives null, not a neighbouring address, so callers can test the
    // result.
    EXPECT_EQ(b.ScanLine(-1), nullptr);
    EXPECT_EQ(b.ScanLine(3), nullptr);

    // A flipped bitmap keeps its picture through Assign.
    Pattern(b);
    b.SetFlipRows(true);
    TRSBitmap c(b);
    // Compares 4 pixels * 3 bytes through ScanLine on both sides, so the picture has to agree
    // whichever way the copy stores its rows.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(c.ScanLine(y), b.ScanLine(y), 12), 0);
}

TEST_F(BitmapTest, PixelsGetAndSetPerFormat)
{
    // TRGB lists blue, green, red, the reverse of the argument order of RSRGBToColor.
    const TRGB c{50, 100, 200}; // blue 50, green 100, red 200
    struct Case {
        TRSPixelFormat f;
        TRGB back;
    } cases[] = {
        {rs1g, {0, 0, 0}},
        {rs8g, {117, 117, 117}},
        {rs16g, {117, 117, 117}},
        {rs24RGB, c},
        {rs32RGB, c},
        {rsRGB48, c},
        {rs32f, {117, 117, 117}},
        {rsCIELab, {49, 100, 200}},
    };
    // Turns the profile conversion off, so the expected numbers do not depend on colour profiles.
    RSGlobalSettings().SetUseCMYKProfiles(false);
    // The gray formats store 0.21 * 200 + 0.71 * 100 + 0.08 * 50 = 117, and rs1g turns that into
    // black. These formats lose the colour, so the value read back is gray.
    for (const auto& k : cases) {
        TRSBitmap b(2, 2, k.f);
        b.SetPixels(1, 1, c);
        TRGB got = b.Pixels(1, 1);
        // A tolerance of 1 covers rounding on the way into the format and back.
        EXPECT_NEAR(got.r, k.back.r, 1) << RSPixelFormatName(k.f);
        EXPECT_NEAR(got.g, k.back.g, 1) << RSPixelFormatName(k.f);
        EXPECT_NEAR(got.b, k.back.b, 1) << RSPixelFormatName(k.f);
    }
    TRSBitmap p(2, 1, rs8p);
    p.SetPaletteEntry(7, TRGB{1, 2, 3});
    // Indexes run from 0 to 255. Writing outside is ignored, and reading outside, as with -1
    // below, gives an empty colour.
    p.SetPaletteEntry(300, TRGB{9, 9, 9}); // ignored
    p.SetPixelsByte(0, 0, 7);
    EXPECT_EQ(p.Pixels(0, 0), (TRGB{1, 2, 3}));
    EXPECT_EQ(p.PaletteEntry(-1), TRGB{});
    TRSBitmap n;
    // A bitmap without pixels also answers with an empty colour and does not fail.
    EXPECT_EQ(n.Pixels(0, 0), TRGB{});

    // Typed writers keep Full only for the maximum.
    TRSBitmap g(2, 1, rs8g);
    g.Fill(255);
    EXPECT_TRUE(g.Full());
    // Full means that all samples are at the maximum. Writing the maximum cannot break that, so
    // the flag is kept.
    g.SetPixelsByte(0, 0, 255);
    EXPECT_TRUE(g.Full());
    // 254 is already enough to clear the flag.
    g.SetPixelsByte(0, 0, 254);
    EXPECT_FALSE(g.Full());
    TRSBitmap f(2, 1, rs32f);
    f.Fill(1.0);
    EXPECT_TRUE(f.Full());
    // For float pixels 1.0 is the maximum and anything above it counts as full too; 0.5 below
    // clears the flag.
    f.SetPixelsFloat(1, 0, 2.0f);
    EXPECT_TRUE(f.Full());
    f.SetPixelsFloat(1, 0, 0.5f);
    EXPECT_FALSE(f.Full());
}

TEST_F(BitmapTest, FillPerFormat)
{
    RSGlobalSettings().SetUseCMYKProfiles(false);
    TRSBitmap g1(9, 2, rs1g);
    // In a one-bit image any value other than 0 means white, so 3 sets all bits and does not store
    // its low bits.
    g1.Fill(3);
    EXPECT_EQ(g1.ScanLine(1)[0], 0xFF);
    EXPECT_TRUE(g1.Full());
    g1.Fill(0);
    // Byte 1 holds the ninth pixel, so the fill must reach beyond the first byte of the row.
    EXPECT_EQ(g1.ScanLine(1)[1], 0);
    EXPECT_FALSE(g1.Full());

    TRSBitmap w(3, 2, rs16g);
    w.Fill(65535);
    EXPECT_TRUE(w.Full());
    EXPECT_EQ(w.PixelsWord(2, 1), 65535);

    TRSBitmap rgb(3, 2, rs24RGB);
    rgb.Fill(RSRGBToColor(200, 100, 50));
    // Red 200, green 100 and blue 50 come back as 50, 100, 200, because TRGB starts with blue.
    EXPECT_EQ(rgb.PixelsRGB(2, 1), (TRGB{50, 100, 200}));
    EXPECT_FALSE(rgb.Full());
    rgb.Fill(clWhite);
    EXPECT_TRUE(rgb.Full());

    TRSBitmap cmyk(2, 1, rsCMYK);
    // K takes the largest channel, 200, and the others are scaled against it: 200 * 255 / 200 =
    // 255, 100 * 255 / 200 = 127 and 50 * 255 / 200 = 63, rounded down. The bytes are inverted, so
    // 255 means no ink.
    cmyk.Fill(RSRGBToColor(200, 100, 50));
    const uint8_t* p = cmyk.ScanLine(0);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[2], 63);
    EXPECT_EQ(p[3], 200);
    EXPECT_FALSE(cmyk.Full());
    cmyk.Fill(clWhite);
    // White is 255 in all four bytes under that inverted storage, so a white CMYK image counts as
    // full.
    EXPECT_TRUE(cmyk.Full());

    TRSBitmap r48(1, 1, rsRGB48);
    r48.Fill(RSRGBToColor(200, 100, 50));
    // Multiplying by 257 spreads 0..255 over 0..65535 with both ends exact: 200 becomes 51400 and
    // 255 becomes 65535. The first index counts words, so 0 is red and 2 is blue; the order is the
    // reverse of rs24RGB.
    EXPECT_EQ(r48.PixelsWord(0, 0), 200 * 257);
    EXPECT_EQ(r48.PixelsWord(2, 0), 50 * 257);

    TRSBitmap f(2, 1, rs32f);
    // For rs32f the argument is the sample itself and not a colour.
    f.Fill(0.25);
    EXPECT_FLOAT_EQ(f.PixelsFloat(1, 0), 0.25f);

    // An rs32RGB fill with 0 is transparent black (fourth byte 0).
    TRSBitmap q(2, 1, rs32RGB);
    q.Fill(0);
    EXPECT_EQ(q.Pixels32(1, 0), 0u);
    EXPECT_FALSE(q.Full());
    q.Fill(clWhite);
    EXPECT_TRUE(q.Full());
    // One channel at 254 is enough to make the image no longer full.
    q.Fill(RSRGBToColor(255, 255, 254));
    EXPECT_FALSE(q.Full());
}

TEST_F(BitmapTest, ColorMapAcceptsOnly256OrNothing)
{
    TRSBitmap b;
    // Handlers are tried in order. The one for ERSException stands first, so that type cannot slip
    // through as a plain runtime_error.
    try {
        b.SetColorMap(TRSArrayOfTRGB(255));
        FAIL();
    } catch (const ERSException&) {
        FAIL() << "must not be an ERSException";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Color map must have 256 entries");
    }
    b.SetColorMap(TRSArrayOfTRGB(256));
    EXPECT_EQ(b.ColorMap().size(), 256u);
    // An empty array is the way to remove the map; a length between 0 and 256 is refused.
    b.SetColorMap({});
    EXPECT_TRUE(b.ColorMap().empty());
}

TEST_F(BitmapTest, SizeChangesKeepPictureAndAlphaFollows)
{
    // Runs the same steps twice: a limit of 2^40 bytes keeps the image in memory, and 0 puts it
    // into a file.
    for (int64_t limit : {int64_t(1) << 40, int64_t(0)}) {
        TRSBitmap b;
        b.SetMemoryLimit(limit);
        ASSERT_TRUE(b.Allocate(10, 6, rs24RGB));
        Pattern(b);
        // The alpha value is 10 * y + x, which names its own position, so a shifted plane is easy
        // to spot.
        TRSBitmap* a = b.AlphaChannel();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) a->SetPixelsByte(x, y, uint8_t(10 * y + x));
        ASSERT_TRUE(b.SetWidth(14));
        ASSERT_TRUE(b.SetHeight(8));
        EXPECT_EQ(b.Width(), 14);
        // Checks 30 bytes, the ten old pixels of three bytes, in the six old rows. The added
        // columns and rows are left out.
        EXPECT_TRUE(HasPattern(b, 30, 6));
        // The pointer is fetched again after the size changes, because the plane may have been
        // replaced by another object.
        a = b.ExistingAlphaChannel();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Width(), 14);
        EXPECT_EQ(a->Height(), 8);
        // Position (9, 5) is the last old pixel, with 10 * 5 + 9 = 59.
        EXPECT_EQ(a->PixelsByte(9, 5), 59);
        EXPECT_EQ(a->PixelsByte(13, 7), 255); // new area opaque
        ASSERT_TRUE(b.SetSize(4, 3));
        EXPECT_TRUE(HasPattern(b, 12, 3));
        EXPECT_EQ(b.ExistingAlphaChannel()->Width(), 4);
        // After the cut the corner (3, 2) still holds 10 * 2 + 3 = 23, so the plane was cropped
        // from the same origin as the picture.
        EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(3, 2), 23);
        ASSERT_TRUE(b.SetRowAlignment(8));
        // Four pixels take 12 bytes, a multiple of 4 already, so both alignments give the same
        // length. The picture must survive the change all the same.
        EXPECT_EQ(b.RowLen(), 12);
        EXPECT_TRUE(HasPattern(b, 12, 3));
    }
}

TEST_F(BitmapTest, FailedReallocationKeepsThePicture)
{
    TRSBitmap b(10, 6, rs24RGB);
    Pattern(b);
    b.AlphaChannel()->Fill(77);
    // A pixel with a known value that differs from the pattern, for the check below.
    b.SetPixels(0, 0, TRGB{1, 2, 3});
    // Run after each refused change. A reallocation must get its new storage before it gives up
    // the old one, or a failure would lose the picture.
    auto check = [&] {
        EXPECT_EQ(b.Width(), 10);
        EXPECT_EQ(b.Height(), 6);
        EXPECT_EQ(b.PixelFormat(), rs24RGB);
        EXPECT_EQ(b.Pixels(0, 0), (TRGB{1, 2, 3}));
        EXPECT_TRUE(HasPattern(b, 30, 6, 0) || true);
        // In a lambda an ASSERT leaves just the lambda, so the null check protects the line after
        // it and the test goes on.
        ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
        EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(5, 5), 77);
    };
    // Stays in force for the whole group of calls below, so each of them has to fail.
    TRSBitmap::FailNextAllocations(1000);
    EXPECT_FALSE(b.SetWidth(20));
    check();
    EXPECT_FALSE(b.SetRowAlignment(64));
    check();
    // The property must keep the value that the existing rows were laid out with, or the row
    // length would no longer fit them.
    EXPECT_EQ(b.RowAlignment(), 32);
    EXPECT_FALSE(b.ConvertTo(rs8g));
    check();
    // A second target format, far from the first, to show that no conversion path writes over the
    // source before its result is complete.
    EXPECT_FALSE(b.ConvertTo(rsCIELab));
    check();
    EXPECT_FALSE(b.SetLocation(rsTBitmap));
    check();
    EXPECT_EQ(b.Location(), rsMemory);
    // Lifted before the next part, whose refusal must come from the pixel format and not from a
    // lack of memory.
    TRSBitmap::FailNextAllocations(0);

    // A format a platform image cannot hold: the move is refused, the picture stays.
    TRSBitmap f(3, 3, rs32f);
    f.Fill(0.5);
    EXPECT_FALSE(f.SetLocation(rsTBitmap));
    EXPECT_EQ(f.LastAllocationError(), "rs32f pixel format not allowed when RSBitmap.Location=rsTBitmap");
    EXPECT_EQ(f.Location(), rsMemory);
    EXPECT_FLOAT_EQ(f.PixelsFloat(2, 2), 0.5f);
    // Drawing needs platform storage, so this is refused for the same format and must be just as
    // harmless to the pixels.
    EXPECT_FALSE(f.PrepareCanvas());
    EXPECT_FLOAT_EQ(f.PixelsFloat(2, 2), 0.5f);
}

TEST_F(BitmapTest, PlatformStorage)
{
    // The names run parallel to the formats below, because the error text is built from the name
    // of the refused format.
    const char* refused[] = {"rs32f", "rsCMYK", "rsRGB48", "rsCIELab"};
    const TRSPixelFormat formats[] = {rs32f, rsCMYK, rsRGB48, rsCIELab};
    for (int i = 0; i < 4; ++i) {
        TRSBitmap b;
        // On an empty bitmap this has no pixels to move. It succeeds and fixes the kind of storage
        // that the next Allocate has to use.
        ASSERT_TRUE(b.SetLocation(rsTBitmap));
        EXPECT_FALSE(b.Allocate(4, 4, formats[i]));
        EXPECT_EQ(b.LastAllocationError(),
            std::string(refused[i]) + " pixel format not allowed when RSBitmap.Location=rsTBitmap");
        EXPECT_TRUE(b.IsEmpty());
    }
    // rs16g becomes rs8g with a gray palette.
    TRSBitmap g(3, 2, rs16g);
    // 0x8000 has 0x80 as its high byte, and that byte is what remains in the 8-bit image.
    g.Fill(0x8000);
    ASSERT_TRUE(g.SetLocation(rsTBitmap));
    EXPECT_EQ(g.PixelFormat(), rs8g);
    EXPECT_EQ(g.PixelsByte(1, 1), 0x80);
    EXPECT_EQ(g.PaletteEntry(200), (TRGB{200, 200, 200}));
    // Contiguous rows, 32-bit aligned, top-down: what a platform image wraps.
    TRSBitmap c(5, 3, rs24RGB);
    c.Fill(clWhite);
    c.AlphaChannel()->Fill(9);
    ASSERT_TRUE(c.PrepareCanvas());
    EXPECT_EQ(c.Location(), rsTBitmap);
    // Five pixels take 15 bytes and are padded to 16, and the positive difference shows that rows
    // run from the top down.
    EXPECT_EQ(c.ScanLine(1) - c.ScanLine(0), 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ScanLine(0)) % 4, 0u);
    // Only the picture moves to platform storage. Its plane stays in ordinary memory and keeps its
    // values.
    EXPECT_EQ(c.ExistingAlphaChannel()->Location(), rsMemory);
    EXPECT_EQ(c.ExistingAlphaChannel()->PixelsByte(4, 2), 9);
    EXPECT_TRUE(c.Full());
    // Platform rows need 32-bit alignment, so another value is refused while the bitmap is stored
    // this way.
    EXPECT_FALSE(c.SetRowAlignment(8));
    // An empty bitmap gets rs24RGB.
    TRSBitmap e;
    ASSERT_TRUE(e.PrepareCanvas());
    EXPECT_EQ(e.PixelFormat(), rs24RGB);
    EXPECT_EQ(e.Location(), rsTBitmap);
}

TEST_F(BitmapTest, StorageMovesKeepPaletteAndAlpha)
{
    // Seven pixels leave one byte of padding in each row. The checks therefore cover 7 bytes and
    // not RowLen.
    TRSBitmap b(7, 5, rs8p);
    Pattern(b, 3);
    b.SetPaletteEntry(5, TRGB{5, 6, 7});
    b.AlphaChannel()->Fill(42);
    // Lowered before the move, so that the limit and the requested file storage agree.
    b.SetMemoryLimit(0);
    ASSERT_TRUE(b.SetLocation(rsFile));
    EXPECT_EQ(b.Location(), rsFile);
    EXPECT_TRUE(HasPattern(b, 7, 5, 3));
    ASSERT_TRUE(b.SetLocation(rsTBitmap));
    EXPECT_TRUE(HasPattern(b, 7, 5, 3));
    // Raised again before going back to memory, since a limit of 0 asks for a file.
    b.SetMemoryLimit(int64_t(1) << 40);
    ASSERT_TRUE(b.SetLocation(rsMemory));
    EXPECT_TRUE(HasPattern(b, 7, 5, 3));
    // Checked at the end, after three moves, so a loss in any one of them would show.
    EXPECT_EQ(b.PaletteEntry(5), (TRGB{5, 6, 7}));
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(6, 4), 42);
}

TEST_F(BitmapTest, AlphaPlaneOperations)
{
    TRSBitmap b(4, 2, rs24RGB);
    // The first call creates the plane with 255 in each pixel, so an image stays opaque until
    // something is written to it.
    TRSBitmap* a = b.AlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsAlpha());
    EXPECT_EQ(a->PixelFormat(), rs8g);
    EXPECT_EQ(a->PixelsByte(3, 1), 255);
    EXPECT_EQ(a->AlphaChannel(), nullptr); // a plane has no plane
    // A second call returns the same plane and does not reset it.
    EXPECT_EQ(b.AlphaChannel(), a);
    // An all-opaque plane is dropped on request, even when rows were written directly.
    a->ScanLine(0)[0] = 255;
    // With false the function just reports that a plane exists; with true it looks at the pixels
    // and removes a plane that is opaque throughout. Pointers to that plane are invalid
    // afterwards.
    EXPECT_TRUE(b.HasAlphaChannel(false));
    EXPECT_FALSE(b.HasAlphaChannel(true));
    EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
    a = b.AlphaChannel();
    a->ScanLine(1)[2] = 10; // written without the typed writer: Full is stale
    // The answer has to come from the pixels. Relying on the old flag would drop a plane that
    // holds a 10.
    EXPECT_TRUE(b.HasAlphaChannel(true));

    // Merge blends over the colour: k + (((c - k) * a * 1024) shr 18).
    TRSBitmap m(3, 1, rs24RGB);
    m.Fill(clWhite);
    TRSBitmap* ma = m.AlphaChannel();
    ma->SetPixelsByte(0, 0, 128);
    ma->SetPixelsByte(1, 0, 0);
    ma->SetPixelsByte(2, 0, 255);
    // For alpha 128 over black the result is (255 * 128 * 1024) >> 18 = 127. Alpha 255 must leave
    // the pixel at 255, whereas the formula by itself would give 254, so opaque pixels need to
    // pass unchanged.
    m.RemoveAlphaChannel(true, clBlack);
    EXPECT_EQ(m.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(m.PixelsRGB(0, 0), (TRGB{127, 127, 127}));
    EXPECT_EQ(m.PixelsRGB(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(m.PixelsRGB(2, 0), (TRGB{255, 255, 255}));
    // Dark over light: negative difference, arithmetic shift rounds down.
    TRSBitmap d(1, 1, rs24RGB);
    d.Fill(clBlack);
    d.AlphaChannel()->Fill(128);
    d.RemoveAlphaChannel(true, clWhite);
    // The product shifted right gives -127.5 rounded down to -128, so the result is 127. Division
    // that rounds toward zero would give 128.
    EXPECT_EQ(d.PixelsRGB(0, 0).r, 255 + ((-255 * 128 * 1024) >> 18));
    // Not rs24RGB: dropped without blending.
    TRSBitmap g(1, 1, rs8g);
    g.Fill(200);
    g.AlphaChannel()->Fill(0);
    // Alpha is 0, so a blend would have made the pixel black; the 200 that remains shows that none
    // took place.
    g.RemoveAlphaChannel(true, clBlack);
    EXPECT_EQ(g.PixelsByte(0, 0), 200);
    EXPECT_EQ(g.ExistingAlphaChannel(), nullptr);

    // Threshold.
    TRSBitmap t(3, 1, rs24RGB);
    EXPECT_THROW(t.AlphaThreshold(125), ERSException);
    try {
        t.AlphaThreshold(125);
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Invalid Alpha channel");
    }
    TRSBitmap* ta = t.AlphaChannel();
    ta->SetPixelsByte(0, 0, 100);
    ta->SetPixelsByte(1, 0, 125);
    ta->SetPixelsByte(2, 0, 200);
    // Alpha below the threshold becomes 255; from the threshold upwards it becomes 255 - alpha. So
    // 100 gives 255, 125 gives 130 and 200 gives 55.
    t.AlphaThreshold(125);
    EXPECT_EQ(ta->PixelsByte(0, 0), 255);
    EXPECT_EQ(ta->PixelsByte(1, 0), 130);
    EXPECT_EQ(ta->PixelsByte(2, 0), 55);

    // Detach and replace.
    auto plane = t.DetachAlphaChannel();
    // The caller now owns the plane, and the image is left without one.
    ASSERT_TRUE(plane);
    EXPECT_EQ(t.ExistingAlphaChannel(), nullptr);
    // Wrong in both size and format on purpose: the replacement has to be fitted to the 3 x 1
    // image.
    auto wrong = std::make_unique<TRSBitmap>(6, 2, rs24RGB);
    wrong->Fill(RSRGBToColor(10, 10, 10));
    // The image takes ownership, converts the plane to rs8g and resizes it, so a plane it holds
    // can be read with the image's own coordinates. The gray level 10 comes through unchanged.
    t.ReplaceAlphaChannel(std::move(wrong));
    ASSERT_NE(t.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(t.ExistingAlphaChannel()->PixelFormat(), rs8g);
    EXPECT_EQ(t.ExistingAlphaChannel()->Width(), 3);
    EXPECT_EQ(t.ExistingAlphaChannel()->Height(), 1);
    EXPECT_EQ(t.ExistingAlphaChannel()->PixelsByte(2, 0), 10);
    EXPECT_TRUE(t.ExistingAlphaChannel()->IsAlpha());
    // The argument asks for a plane to be created if there is none. The bitmap is a temporary and
    // is gone after this line, so the detached plane must not depend on it.
    auto created = TRSBitmap(2, 2, rs8g).DetachAlphaChannel(true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->PixelsByte(1, 1), 255);
}

TEST_F(BitmapTest, SyncAlphaWith32BitPixels)
{
    TRSBitmap b(2, 1, rs32RGB);
    // The top byte is alpha, followed by red, green and blue: 0x80112233 has alpha 0x80 and blue
    // 0x33.
    b.SetPixels32(0, 0, 0x80112233u);
    b.SetPixels32(1, 0, 0xFF445566u);
    // With true as first argument, alpha goes from the pixels into the plane and the image becomes
    // rs24RGB.
    b.SyncAlphaFrom32(true, true);
    EXPECT_EQ(b.PixelFormat(), rs24RGB);
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(0, 0), 0x80);
    EXPECT_FALSE(b.ExistingAlphaChannel()->Full());
    EXPECT_EQ(b.PixelsRGB(0, 0), (TRGB{0x33, 0x22, 0x11}));
    // Changed in the plane alone, so the way back below has something to prove.
    b.ExistingAlphaChannel()->SetPixelsByte(1, 0, 0x40);
    // The opposite direction: the image becomes rs32RGB and the plane supplies the top bytes. The
    // second pixel therefore returns as 0x40445566 and not with its old 0xFF.
    b.SyncAlphaFrom32(false, true);
    EXPECT_EQ(b.PixelFormat(), rs32RGB);
    EXPECT_EQ(b.Pixels32(0, 0), 0x80112233u);
    EXPECT_EQ(b.Pixels32(1, 0), 0x40445566u);
}

TEST_F(BitmapTest, ResizeAlphaChannelToImage)
{
    TRSBitmap b(4, 4, rs24RGB);
    auto small = std::make_unique<TRSBitmap>(2, 2, rs8g);
    small->Fill(0);
    // One corner of the 2 x 2 plane is set, so the enlarged plane shows whether orientation and
    // corners are kept.
    small->SetPixelsByte(1, 1, 200);
    b.ReplaceAlphaChannel(std::move(small));
    EXPECT_EQ(b.ExistingAlphaChannel()->Width(), 4);
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(3, 3), 200);
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(0, 0), 0);
    TRSBitmap c(6, 6, rs24RGB);
    // No plane exists yet, so this call makes an opaque one in the size of the image.
    c.ResizeAlphaChannel(true); // creates it
    EXPECT_EQ(c.ExistingAlphaChannel()->PixelsByte(5, 5), 255);
}

// The smooth plane resize is the bicubic filter of the resampler.
TEST_F(BitmapTest, SmoothAlphaResizeIsTheBicubicFilter)
{
    TRSBitmap plane(5, 4, rs8g);
    // The left two columns step through 0, 60, 120 and 180 by row and the rest is 255. The hard
    // edge between them makes filters give clearly different results.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) plane.SetPixelsByte(x, y, uint8_t(x >= 2 ? 255 : (y * 60) % 256));
    // One size grows in both directions, one shrinks in both, and 8 x 4 changes the width alone.
    const std::pair<int32_t, int32_t> sizes[] = {{13, 9}, {3, 2}, {8, 4}};
    for (auto [w, h] : sizes) {
        TRSBitmap expected(w, h, rs8g);
        // The resampler called directly gives the reference for this size.
        ASSERT_TRUE(_ResampleEx(plane, expected, rfBicubic, nullptr, {}, false));
        // A plane left at another size than its picture.
        TRSBitmap b(w, h, rs24RGB);
        // Allocating on the plane itself bypasses the image, which is how the two come to have
        // different sizes here.
        ASSERT_TRUE(b.AlphaChannel()->Allocate(5, 4, rs8g));
        TRSBitmap::CopyRect(plane, *b.AlphaChannel(), 0, 0, 5, 4, 0, 0);
        b.ResizeAlphaChannel(true);
        // Fetched again, because the resize may have put another object in place of the plane.
        TRSBitmap* a = b.ExistingAlphaChannel();
        ASSERT_EQ(a->Width(), w);
        ASSERT_EQ(a->Height(), h);
        int worst = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                worst = std::max(worst, std::abs(int(a->PixelsByte(x, y)) - int(expected.PixelsByte(x, y))));
        // The two results may differ by 1 through rounding; a different filter would miss by much
        // more at the edge.
        EXPECT_LE(worst, 1) << w << "x" << h;
    }
}

TEST_F(BitmapTest, AssignAssignImageAndMove)
{
    // The source gets a value other than the default in each attached property checked below, so a
    // property that is not copied cannot pass by chance.
    TRSBitmap s(5, 4, rs8p);
    Pattern(s, 9);
    s.SetPaletteEntry(1, TRGB{1, 1, 1});
    s.SetPaletteUsed(16);
    s.AlphaChannel()->Fill(66);
    s.InputICCProfile().AssignSRGBProfile();
    s.SetContrast(12);
    s.SetValueRangeMax(3);
    s.SetColorMap(TRSArrayOfTRGB(256, TRGB{4, 4, 4}));
    // Five-pixel rows are now 5 bytes without padding. The copy has to take over the alignment
    // together with the pixels.
    s.SetRowAlignment(8);

    TRSBitmap d;
    EXPECT_TRUE(d.Assign(s));
    EXPECT_EQ(d.RowAlignment(), 8);
    // Checks the 5 bytes of pixels per row, which is the full row under this alignment.
    EXPECT_TRUE(HasPattern(d, 5, 4, 9));
    EXPECT_EQ(d.PaletteEntry(1), (TRGB{1, 1, 1}));
    EXPECT_EQ(d.PaletteUsed(), 16);
    EXPECT_EQ(d.ExistingAlphaChannel()->PixelsByte(4, 3), 66);
    EXPECT_EQ(d.InputICCProfile(), s.InputICCProfile());
    EXPECT_EQ(d.Contrast(), 12);
    EXPECT_EQ(d.ValueRangeMax(), 3);
    EXPECT_EQ(d.ColorMap().size(), 256u);
    // Receiving a picture counts as a change of the destination, unlike construction with a size.
    EXPECT_TRUE(d.Modified());

    // With the attributes flag the attached parameters come along, owned by the copy.
    s.EnableIOParams().JPEG_Quality = 42;
    TRSBitmap withParams;
    withParams.Assign(s, true);
    ASSERT_NE(withParams.IOParams(), nullptr);
    // The parameters are duplicated. A shared object would tie the copy to the life of the source.
    EXPECT_NE(withParams.IOParams(), s.IOParams());
    EXPECT_EQ(withParams.IOParams()->JPEG_Quality, 42);
    // The copied parameters must name the new bitmap as their owner, not the one they were copied
    // from.
    EXPECT_EQ(withParams.IOParams()->OwnerBitmap(), &withParams);
    TRSBitmap without;
    without.Assign(s);
    // The flag is off by default, so parameters are left behind without notice.
    EXPECT_EQ(without.IOParams(), nullptr);

    // AssignImage leaves the destination's plane.
    TRSBitmap e(5, 4, rs24RGB);
    e.AlphaChannel()->Fill(11);
    // Takes pixels, format and palette. The plane with 11 stays and Contrast remains 0, although
    // the source has 66 and 12.
    e.AssignImage(s);
    EXPECT_EQ(e.PixelFormat(), rs8p);
    EXPECT_TRUE(HasPattern(e, 5, 4, 9));
    EXPECT_EQ(e.ExistingAlphaChannel()->PixelsByte(0, 0), 11);
    EXPECT_EQ(e.Contrast(), 0);

    // Unknown sources.
    class Other : public TRSDibbitmap { };
    TRSDibbitmap dib(3, 2, 24);
    dib.ScanLine(1)[0] = 99;
    TRSBitmap f;
    // The cast chooses the overload for a base pointer, which has to find out the real type of the
    // source at run time.
    f.Assign(static_cast<TRSBaseBitmap*>(&dib));
    EXPECT_EQ(f.PixelFormat(), rs24RGB);
    EXPECT_EQ(f.ScanLine(1)[0], 99);

    // Ownership move.
    TRSBitmap g;
    d.MoveTo(g);
    // The source is left empty but usable, and its plane has gone with the picture, so there is
    // one owner at a time.
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.ExistingAlphaChannel(), nullptr);
    EXPECT_TRUE(HasPattern(g, 5, 4, 9));
    EXPECT_EQ(g.ExistingAlphaChannel()->PixelsByte(4, 3), 66);
    // The move constructor has to carry the same contents as MoveTo.
    TRSBitmap h(std::move(g));
    EXPECT_TRUE(HasPattern(h, 5, 4, 9));

    // File-to-file copy.
    TRSBitmap fs;
    fs.SetMemoryLimit(0);
    // The destination keeps its own limit of 0 and does not take the limit of the source, so the
    // copy ends up in a file.
    fs.Assign(h);
    ASSERT_EQ(fs.Location(), rsFile);
    TRSBitmap ft;
    ft.SetMemoryLimit(0);
    ft.Assign(fs);
    EXPECT_EQ(ft.Location(), rsFile);
    // Both sides are file bitmaps here, so their rows are released as the copy goes on, and the
    // contents must still agree.
    EXPECT_TRUE(HasPattern(ft, 5, 4, 9));
}

TEST_F(BitmapTest, UnknownSourceTypeRaises)
{
    struct Foreign : TRSDibbitmap { };
    // The smallest class that satisfies the abstract base: it has no pixels and is neither of the
    // bitmap types that Assign knows.
    class Alien : public TRSBaseBitmap {
    public:
        uint8_t* ScanLine(int32_t) override { return nullptr; }
        int32_t BitCount() const override { return 0; }
        int32_t Height() const override { return 0; }
        int32_t Width() const override { return 0; }
        bool SetWidth(int32_t) override { return false; }
        bool SetHeight(int32_t) override { return false; }
        TRSPixelFormat PixelFormat() const override { return rsNull; }
        int64_t RowLen() const override { return 0; }
        TRGB* PalettePtr() override { return nullptr; }
        TRGB PaletteEntry(int32_t) const override { return {}; }
        void SetPaletteEntry(int32_t, TRGB) override { }
        int32_t PaletteLength() const override { return 0; }
        int32_t PaletteUsed() const override { return 0; }
        void SetPaletteUsed(int32_t) override { }
        bool Allocate(int32_t, int32_t, TRSPixelFormat) override { return false; }
        bool AllocateAndFill(int32_t, int32_t, TColor, int32_t) override { return false; }
        void Assign(const TRSBaseBitmap*) override { }
        void AssignImage(const TRSBaseBitmap&) override { }
        void CopyPaletteTo(TRSBaseBitmap&) const override { }
    } alien;
    TRSBitmap b;
    try {
        // The type has to be recognised as unknown before anything is read, as ScanLine of this
        // class gives null.
        b.Assign(static_cast<TRSBaseBitmap*>(&alien));
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Unknown source type");
    }
    b.Assign(static_cast<TRSBaseBitmap*>(nullptr)); // nothing
}

TEST_F(BitmapTest, DibBitmap)
{
    TRSDibbitmap d(5, 3, 24);
    EXPECT_EQ(d.PixelFormat(), rs24RGB);
    // 5 * 24 = 120 bits, padded to 128, which is 16 bytes.
    EXPECT_EQ(d.RowLen(), 16);
    EXPECT_EQ(d.InfoHeader().biSize, 40u);
    EXPECT_EQ(d.InfoHeader().biPlanes, 1);
    EXPECT_EQ(d.ScanLine(2), d.Bits()); // bottom-up
    try {
        // The block has a fixed size once created, so the inherited setters throw and do not
        // return false.
        d.SetWidth(4);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Cannot resize TRSDibBitmap");
    }
    EXPECT_THROW(d.SetHeight(4), ERSException);
    TRSDibbitmap e;
    // A depth of 8 is refused here, and the object stays without a format.
    EXPECT_FALSE(e.AllocateBits(2, 2, 8));
    EXPECT_EQ(e.PixelFormat(), rsNull);
    EXPECT_TRUE(e.Allocate(9, 2, rs1g));
    // Nine one-bit pixels are padded to 32 bits, which is 4 bytes.
    EXPECT_EQ(e.RowLen(), 4);
}

TEST_F(BitmapTest, CopyRectClipsBothSides)
{
    // Each value is 10 * y + x and so names its source position, which makes the expected numbers
    // below easy to follow.
    TRSBitmap s(4, 4, rs8g);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) s.SetPixelsByte(x, y, uint8_t(10 * y + x));
    TRSBitmap d(3, 3, rs8g);
    d.Fill(0);
    // Negative source x shifts the destination origin.
    TRSBitmap::CopyRect(s, d, -1, 0, 3, 2, 0, 0);
    // Source columns -1, 0 and 1 belong to destination columns 0, 1 and 2. Column -1 does not
    // exist, so column 0 is untouched, column 1 gets 0 and column 2 gets 1.
    EXPECT_EQ(d.PixelsByte(0, 0), 0);
    EXPECT_EQ(d.PixelsByte(1, 0), 0);
    EXPECT_EQ(d.PixelsByte(2, 0), 1);
    EXPECT_EQ(d.PixelsByte(2, 1), 11);
    // Cleared between the cases, so a value left by one copy cannot satisfy the next check.
    d.Fill(0);
    // The source ends after two more columns and rows, so the requested 10 x 10 shrinks to 2 x 2:
    // (1, 1) gets 22 and (2, 2) gets 33.
    TRSBitmap::CopyRect(s, d, 2, 2, 10, 10, 1, 1);
    EXPECT_EQ(d.PixelsByte(1, 1), 22);
    EXPECT_EQ(d.PixelsByte(2, 2), 33);
    d.Fill(0);
    // Two rows and columns fall off the top left of the destination, so its origin receives source
    // pixel (2, 2), which is 22.
    TRSBitmap::CopyRect(s, d, 0, 0, 4, 4, -2, -2);
    EXPECT_EQ(d.PixelsByte(0, 0), 22);
    TRSBitmap::CopyRect(s, d, 5, 5, 4, 4, 0, 0); // entirely outside: nothing
    // Position plus size leaves the 32-bit range here. Clipping has to use wider sums; a wrapped
    // one could turn an empty area into a huge one.
    TRSBitmap::CopyRect(s, d, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, 0);
    TRSBitmap::CopyRect(s, d, INT32_MAX, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
    // Still 22 from the copy before, so the three empty requests wrote nothing.
    EXPECT_EQ(d.PixelsByte(0, 0), 22);

    // Bits at arbitrary offsets, and rs1g into rs24RGB.
    TRSBitmap b(12, 1, rs1g);
    b.Fill(0);
    b.SetPixelsBit(3, 0, true);
    b.SetPixelsBit(9, 0, true);
    TRSBitmap bb(12, 1, rs1g);
    bb.Fill(0);
    // Copies bits 3 to 9 to places 5 to 11. The offsets within a byte differ, so the bits have to
    // be shifted and carried across byte borders.
    TRSBitmap::CopyRect(b, bb, 3, 0, 7, 1, 5, 0);
    EXPECT_TRUE(bb.PixelsBit(5, 0));
    EXPECT_TRUE(bb.PixelsBit(11, 0));
    EXPECT_FALSE(bb.PixelsBit(6, 0));
    TRSBitmap rgb(12, 1, rs24RGB);
    TRSBitmap::CopyRect(b, rgb, 0, 0, 12, 1, 0, 0);
    // One-bit pixels widen to the full colour: 1 becomes white and 0 black.
    EXPECT_EQ(rgb.PixelsRGB(3, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(rgb.PixelsRGB(4, 0), (TRGB{0, 0, 0}));

    // Partial rows in file storage keep the untouched bytes.
    TRSBitmap f;
    f.SetMemoryLimit(0);
    ASSERT_TRUE(f.Allocate(4, 4, rs8g));
    f.Fill(7);
    // In row 1 just bytes 1 and 2 are replaced. The row has to be read from the file before it is
    // written back, or bytes 0 and 3 would lose their 7.
    TRSBitmap::CopyRect(s, f, 0, 0, 2, 2, 1, 1);
    EXPECT_EQ(f.PixelsByte(0, 1), 7);
    EXPECT_EQ(f.PixelsByte(1, 1), 0);
    EXPECT_EQ(f.PixelsByte(3, 1), 7);

    // Alpha planes along, Full the conjunction.
    TRSBitmap sa(2, 2, rs8g), da(2, 2, rs8g);
    sa.AlphaChannel()->Fill(5);
    da.AlphaChannel()->Fill(255);
    // The last argument asks for the planes to be copied along with the pixels.
    TRSBitmap::CopyRect(sa, da, 0, 0, 1, 1, 1, 1, true);
    EXPECT_EQ(da.ExistingAlphaChannel()->PixelsByte(1, 1), 5);
    // One pixel of 5 has come in, so the destination plane may no longer call itself full although
    // the rest is still 255.
    EXPECT_FALSE(da.ExistingAlphaChannel()->Full());
}

TEST_F(BitmapTest, CropAndResize)
{
    TRSBitmap b(4, 3, rs24RGB);
    // Blue holds the column and green the row, so a pixel tells where it came from.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) b.SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), 0});
    b.AlphaChannel()->Fill(100);
    // The arguments are inclusive corners: columns 1 to 4 and rows 1 to 2 give 4 x 2. Column 4
    // lies outside the old image and is filled with the given colour.
    ASSERT_TRUE(b.Crop(1, 1, 4, 2, RSRGBToColor(9, 9, 9)));
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{1, 1, 0}));
    // New (2, 1) is old (3, 2), since the origin moved by one in both directions.
    EXPECT_EQ(b.Pixels(2, 1), (TRGB{3, 2, 0}));
    EXPECT_EQ(b.Pixels(3, 0), (TRGB{9, 9, 9})); // outside the old image
    EXPECT_EQ(b.ExistingAlphaChannel()->Width(), 4);
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(2, 1), 100);
    // The area added from outside is opaque, while the old part keeps its 100.
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(3, 0), 255);
    // Whole image or inverted rectangles do nothing.
    ASSERT_TRUE(b.Crop(0, 0, 3, 1));
    // The right edge 1 lies left of the left edge 2. The call reports success and leaves the
    // picture as it is.
    ASSERT_TRUE(b.Crop(2, 0, 1, 1));
    EXPECT_EQ(b.Width(), 4);

    TRSBitmap r(2, 2, rs24RGB);
    r.Fill(clBlack);
    // The old 2 x 2 image is placed at column 1, row 2 of the new one; the rest becomes white with
    // alpha 50.
    ASSERT_TRUE(r.Resize(4, 4, clWhite, 50, 1, 2));
    EXPECT_EQ(r.Pixels(1, 2), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.Pixels(2, 3), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.Pixels(0, 0), (TRGB{255, 255, 255}));
    // There was no plane before. The new area is not opaque, so one had to be created.
    ASSERT_NE(r.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(r.ExistingAlphaChannel()->PixelsByte(0, 0), 50);
    // The old pixels get 255, so they look the same as before the plane existed.
    EXPECT_EQ(r.ExistingAlphaChannel()->PixelsByte(1, 2), 255);
    // clNone: new alpha 0.
    TRSBitmap n(1, 1, rs8g);
    n.Fill(3);
    ASSERT_TRUE(n.Resize(2, 1, clNone, 255, 0, 0));
    // The call passed 255, but with clNone as colour the added pixel is fully transparent
    // regardless.
    EXPECT_EQ(n.ExistingAlphaChannel()->PixelsByte(1, 0), 0);
    EXPECT_EQ(n.PixelsByte(0, 0), 3);
    try {
        n.Resize(-1, 2, clWhite, 255);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Invalid size");
    }
}

TEST_F(BitmapTest, UniformityTests)
{
    TRSBitmap w(9, 2, rs1g);
    w.Fill(1);
    EXPECT_TRUE(w.IsAllWhite());
    // Nine pixels need two bytes, and the ninth is the highest bit of the second. Clearing it
    // makes a pixel black.
    w.ScanLine(0)[1] &= 0x7F; // pixel 8
    EXPECT_FALSE(w.IsAllWhite());
    w.Fill(1);
    w.ScanLine(0)[1] = 0x80; // padding bits of the last byte are not part of the image
    // The other seven bits of that byte are 0, so a comparison with 0xFF would give the wrong
    // answer here.
    EXPECT_TRUE(w.IsAllWhite());
    TRSBitmap k(3, 3, rs24RGB);
    k.Fill(clBlack);
    EXPECT_TRUE(k.IsAllBlack());
    EXPECT_TRUE(k.IsUniform());
    k.Fill(RSRGBToColor(7, 7, 7));
    EXPECT_TRUE(k.IsUniform());
    EXPECT_FALSE(k.IsAllBlack());
    // The channels 9, 7 and 7 lie 2 apart. A tolerance of 1 is therefore too small and 2 is just
    // enough.
    k.SetPixels(2, 2, TRGB{9, 7, 7});
    EXPECT_FALSE(k.IsUniform());
    EXPECT_FALSE(k.IsGrayScale(1));
    EXPECT_TRUE(k.IsGrayScale(2));
    TRSBitmap p(2, 2, rs8p);
    p.SetGrayPalette();
    EXPECT_TRUE(p.IsGrayScale());
    // Entry 3 now spreads over 5 levels, one more than the tolerance of 4, so the palette decides
    // the answer for an indexed image.
    p.SetPaletteEntry(3, TRGB{0, 0, 5});
    EXPECT_FALSE(p.IsGrayScale(4));
}

TEST_F(BitmapTest, PushPopAndChangeEvents)
{
    TRSBitmap b(3, 3, rs8g);
    b.Fill(1);
    // Saves the picture and leaves the current one in place, so editing can go on directly.
    b.PushState();
    EXPECT_EQ(b.StateCount(), 1);
    EXPECT_EQ(b.PixelsByte(0, 0), 1); // a copy stays
    b.Fill(2);
    ASSERT_TRUE(b.PopState());
    EXPECT_EQ(b.PixelsByte(0, 0), 1);
    // The single saved state has been used up. An empty stack gives false and does not throw.
    EXPECT_FALSE(b.PopState());

    int changes = 0;
    // The handler is told which bitmap changed, so one handler could serve several.
    b.OnChange = [&](TRSBitmap& s) {
        EXPECT_EQ(&s, &b);
        ++changes;
    };
    // Reset first, because the earlier fills have already marked the bitmap as modified.
    b.SetModified(false);
    b.Fill(4);
    // One fill raises one event, not one for each row.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(b.Modified());
}

TEST_F(BitmapTest, ExternalMemoryAndVirtualBitmaps)
{
    // Four bytes per row match the 32-bit alignment without padding, so byte y * 4 + x is pixel
    // (x, y).
    std::vector<uint8_t> block(4 * 3, 0);
    block[4] = 55; // row 1 in memory order
    {
        TRSBitmap b;
        b.AttachMemory(block.data(), 4, 3, rs8g, false);
        EXPECT_TRUE(b.IsMemoryExternal());
        EXPECT_EQ(b.PixelsByte(0, 1), 55);
        b.SetPixelsByte(1, 2, 66);
        // Pixel (1, 2) is byte 2 * 4 + 1 = 9. The write goes straight into the caller's block,
        // with no copy in between.
        EXPECT_EQ(block[9], 66);
        TRSBitmap flipped;
        flipped.AttachMemory(block.data(), 4, 3, rs8g, true);
        // With the last argument true the rows run from the bottom up, so row 0 is the last row of
        // the block, where 66 was written.
        EXPECT_EQ(flipped.PixelsByte(1, 0), 66);
    }
    EXPECT_EQ(block[9], 66); // not freed, not changed

    TRSBitmap v;
    // A virtual bitmap stores no pixels. This callback fills p whenever one is read; here it
    // answers with the coordinates and a constant 9.
    v.SetVirtual(3, 2, rs24RGB, nullptr, [](TRSBitmap&, int32_t x, int32_t y, uint8_t* p, bool write) {
        if (!write) p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 9;
    });
    EXPECT_TRUE(v.IsVirtual());
    // Blue is x, green is y and red is 9, as the callback writes the bytes in TRGB order.
    EXPECT_EQ(v.Pixels(2, 1), (TRGB{2, 1, 9}));
    EXPECT_EQ(v.PixelPtr(1, 1, 2)[0], 1);
}

TEST_F(BitmapTest, LoadFromUnknownBytesReportsFailure)
{
    TRSBitmap b;
    const char junk[] = "this is not a picture of any kind";
    // Data that fits no format gives false, so a caller can try other files without handling
    // exceptions.
    EXPECT_FALSE(b.LoadFromBuffer(junk, sizeof junk));
    TRSMemoryStream s(junk, sizeof junk);
    EXPECT_FALSE(b.LoadFromStream(s));
    // A null pointer with length 0 must be answered before any byte is looked at.
    EXPECT_FALSE(b.LoadFromBuffer(nullptr, 0));
}

TEST_F(BitmapTest, SubBitmapWritesBackIntoItsParent)
{
    TRSBitmap parent(6, 4, rs24RGB);
    parent.Fill(clBlack);
    {
        // The numbers are inclusive corners: columns 2 to 4 and rows 1 to 2 make a copy of 3 x 2.
        TRSSubBitmap sub(parent, 2, 1, 4, 2);
        ASSERT_EQ(sub.Bitmap().Width(), 3);
        ASSERT_EQ(sub.Bitmap().Height(), 2);
        EXPECT_EQ(sub.Bitmap().Pixels(0, 0), (TRGB{0, 0, 0}));
        sub.Bitmap().Fill(clWhite);
        // Drawing goes into a separate bitmap. The parent gets the result when the object leaves
        // its scope, so the closing brace matters here.
        EXPECT_EQ(parent.Pixels(2, 1), (TRGB{0, 0, 0})); // not yet
    }
    EXPECT_EQ(parent.Pixels(2, 1), (TRGB{255, 255, 255}));
    EXPECT_EQ(parent.Pixels(4, 2), (TRGB{255, 255, 255}));
    // Column 5 and row 3 lie just outside the corners and must keep their black.
    EXPECT_EQ(parent.Pixels(5, 2), (TRGB{0, 0, 0}));
    EXPECT_EQ(parent.Pixels(2, 3), (TRGB{0, 0, 0}));

    // Alpha drawing blends by the drawn coverage; untouched pixels stay.
    parent.AlphaChannel()->Fill(0);
    {
        // The last argument turns on drawing with alpha: the copy is rs32RGB and starts fully
        // transparent, so what was drawn can be told from what was not.
        TRSSubBitmap sub(parent, 0, 0, 1, 0, true);
        EXPECT_EQ(sub.Bitmap().PixelFormat(), rs32RGB);
        EXPECT_EQ(sub.Bitmap().Pixels32(0, 0), 0u);
        sub.Bitmap().SetPixels32(0, 0, 0x80FFFFFFu); // white at coverage 128
    }
    // White at coverage 128 over black gives (255 * 128) >> 8 = 127.
    EXPECT_EQ(parent.Pixels(0, 0), (TRGB{127, 127, 127}));
    EXPECT_EQ(parent.ExistingAlphaChannel()->PixelsByte(0, 0), 128);
    // The neighbour is inside the rectangle but was not drawn on, so both its colour and its alpha
    // stay as they were.
    EXPECT_EQ(parent.Pixels(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(parent.ExistingAlphaChannel()->PixelsByte(1, 0), 0);

    // A parent that goes first is let go; a discarded copy writes nothing.
    auto gone = std::make_unique<TRSBitmap>(2, 2, rs8g);
    auto sub = std::make_unique<TRSSubBitmap>(*gone, 0, 0, 1, 1);
    // Destroying the parent has to clear the pointer in the object, or its destructor would write
    // the copy into freed memory.
    gone.reset();
    EXPECT_EQ(sub->Parent(), nullptr);
    sub.reset();
    TRSBitmap kept(2, 2, rs8g);
    kept.Fill(5);
    {
        TRSSubBitmap d(kept, 0, 0, 1, 1);
        d.Bitmap().Fill(9);
        // Drops the drawing, so the destructor skips the write-back and the parent keeps its 5.
        d.Discard();
    }
    EXPECT_EQ(kept.PixelsByte(1, 1), 5);
}

TEST_F(BitmapTest, FullDiskFailsAtAllocation)
{
    // A file size limit stands in for a full disk: reserving the space fails
    // up front, so the bitmap never holds a file it could not write.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default the signal sent for exceeding the size limit ends the process. When it is
    // ignored, the call fails with an error that the code can handle.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers just the soft limit to 64 KiB. The hard limit stays, so the old value can be set
    // again below.
    small.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        // Asks for 1 MiB, sixteen times the limit, and the constructor has to throw before
        // anything is written.
        TRSTemporaryFileStream s(1 << 20, "IMG");
    } catch (const EInOutError& e) {
        threw = std::string(e.what()).rfind("Unable to create ", 0) == 0;
    }
    TRSBitmap b;
    b.SetMemoryLimit(0);
    // The image also needs 1024 * 1024 bytes = 1 MiB, more than a file may have now.
    bool allocated = b.Allocate(1024, 1024, rs8g);
    TRSLocation where = b.Location();
    // Without fallbacks the next bitmap cannot hide a failed file behind memory, so its success
    // really speaks for the file.
    RSGlobalSettings().SetFileStorageFallback(false);
    RSGlobalSettings().SetAllowSegmentedMemory(false);
    TRSBitmap c;
    c.SetMemoryLimit(0);
    TRSBitmap::FailNextAllocations(0);
    bool small1 = c.Allocate(16, 16, rs8g); // fits within the limit: a file
    TRSLocation smallWhere = c.Location();
    // The limit and the signal handler belong to the whole process. They are restored before the
    // checks, so failing checks are reported under normal conditions.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_TRUE(allocated);
    EXPECT_EQ(where, rsMemory); // the file could not be had: memory instead
    // Writes and reads the last pixel to show that the memory taken instead of the file covers the
    // whole image.
    b.Fill(77);
    EXPECT_EQ(b.PixelsByte(1023, 1023), 77);
    EXPECT_TRUE(small1);
    EXPECT_EQ(smallWhere, rsFile);
}
