// The storage helpers: the file buffer (file or memory backed) and the
// filters' scratch buffer.
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsfilebuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Checks the byte storage under bitmaps: ranges of a file buffer that are fetched, changed and
// released, a whole-buffer copy, and the scratch bitmap's row layout. The first test runs the same
// steps on a file and on memory, and reads back after the releases, since that is when changed
// ranges are written.
TEST(FileBuffer, FetchedRangesAreWrittenBackOnRelease)
{
    for (bool inMemory : {false, true}) {
        TRSFileBuffer f;
        f.Create(4096, "IMG", "", inMemory);
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.Size(), 4096);
        uint8_t* a = f.Fetch(100, 10, rsaReadWrite);
        std::memset(a, 7, 10);
        uint8_t* b = f.Fetch(200, 10, rsaWrite);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], 0); // not read, but defined
        std::memset(b, 9, 10);
        uint8_t* c = f.Fetch(300, 10, rsaRead);
        std::memset(c, 5, 10); // read-only: never written back
        EXPECT_EQ(f.FetchedCount(), 3);
        // One range is released by its pointer and the other two by ReleaseAll, so both ways of
        // writing back are covered.
        f.Release(a);
        f.ReleaseAll();
        EXPECT_EQ(f.FetchedCount(), 0);
        uint8_t out[10];
        f.ReadAt(100, out, 10);
        EXPECT_EQ(out[9], 7);
        f.ReadAt(200, out, 10);
        EXPECT_EQ(out[0], 9);
        f.ReadAt(300, out, 10);
        EXPECT_EQ(out[0], 0);
        // Only the file-backed buffer has a name.
        EXPECT_EQ(f.FileName().empty(), inMemory);
    }
}

TEST(FileBuffer, CopiesWholeFilesInChunks)
{
    const int64_t size = 1048576 * 2 + 12345; // more than one chunk, a partial last one
    TRSFileBuffer a, b;
    a.Create(size, "IMG");
    b.Create(size, "IMG");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // i * 31 alone repeats every 256 bytes; adding i >> 20 makes the chunks differ, so one copied
    // to the wrong place is noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + (i >> 20));
    a.WriteAt(0, data.data(), size);
    b.CopyFrom(a);
    std::vector<uint8_t> back(data.size());
    b.ReadAt(0, back.data(), size);
    EXPECT_EQ(back, data);
    a.Close();
    EXPECT_FALSE(a.IsOpen());
}

TEST(WorkBitmap, BlockOrSegments)
{
    TRSWorkBitmap w(5, 3, 24);
    // 5 pixels of 3 bytes are 15, rounded up to 16.
    EXPECT_EQ(w.RowLen(), 16);
    EXPECT_FALSE(w.IsSegmented());
    EXPECT_EQ(w.Row(0) - w.Row(1), 16); // bottom-up
    EXPECT_EQ(w.BytePtr(2, 1), w.Row(1) + 6);
    TRSWorkBitmap f(3, 2, 32);
    *f.FloatPtr(2, 1) = 0.25f;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(f.FloatPtr(2, 1)), f.Row(1) + 8);

    TRSWorkBitmap::ForceSegmentsForTesting(true);
    TRSWorkBitmap s(10, 37, 8);
    // Reset at once, so that bitmaps built later are not segmented too.
    TRSWorkBitmap::ForceSegmentsForTesting(false);
    EXPECT_TRUE(s.IsSegmented());
    for (int y = 0; y < 37; ++y) std::memset(s.Row(y), y, 10);
    for (int y = 0; y < 37; ++y) EXPECT_EQ(s.Row(y)[9], y);
    // One past the last row gives null.
    EXPECT_EQ(s.Row(37), nullptr);
    EXPECT_THROW(TRSWorkBitmap(-1, 2, 8), std::bad_alloc);
}
