/*
 * Checks the buffered reader and writer against memory streams that stand for the slow end. Reads
 * are compared with a known pattern, and a counting source shows how often the reader goes to it.
 * Other tests pin down where positions are counted from, where the source is left when the reader
 * is destroyed, and when pending writes reach the destination. Readers and writers live in inner
 * blocks where the effect of their destructor is checked afterwards.
 */
#include "core/stream/rsbufstream.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The i >> 8 term makes equal offsets in different blocks differ: byte 0 is 0 and byte 8192 is 32,
// so data from the wrong block is noticed.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(i * 7 + (i >> 8));
    }
    return v;
}

// Counts the reads that reach the wrapped stream.
class TCountingStream : public TRSMemoryStream {
public:
    using TRSMemoryStream::TRSMemoryStream;
    int64_t Read(void* b, int64_t n) override
    {
        ++reads;
        return TRSMemoryStream::Read(b, n);
    }
    int reads = 0;
};

} // namespace

TEST(BufferedReadStream, ReadsAcrossBlockBoundariesInPiecesOfEverySize)
{
    // Three full blocks and a tail of 123 bytes, 24699 in all.
    const auto data = Pattern(3 * 8192 + 123);
    // Sizes just below, at and above the block size, and one that spans several blocks.
    for (int64_t piece : {1, 7, 4096, 8191, 8192, 8193, 20000}) {
        TRSMemoryStream src(data);
        TRSBufferedReadStream b(src);
        EXPECT_EQ(b.BufferSize(), 8192);
        std::vector<uint8_t> got;
        std::vector<uint8_t> buf(static_cast<size_t>(piece));
        int64_t n;
        // The last piece is short and the next read returns 0, which ends the loop: with 20000 the
        // counts are 20000, 4699 and 0.
        while ((n = b.Read(buf.data(), piece)) > 0) {
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_EQ(got, data) << "piece " << piece;
    }
}

TEST(BufferedReadStream, SmallReadsUseOneSourceReadPerBlock)
{
    TCountingStream src(Pattern(10000));
    TRSBufferedReadStream b(src);
    for (int i = 0; i < 8192; ++i) {
        b.ReadU8();
    }
    EXPECT_EQ(src.reads, 1);
    EXPECT_EQ(b.ReadU8(), Pattern(10000)[8192]);
    EXPECT_EQ(src.reads, 2);
    // A seek back into the block does not read again.
    b.SetPosition(8195);
    // The second block begins at 8192 and holds the remaining 1808 bytes, so 8195 is served from
    // memory.
    EXPECT_EQ(b.ReadU8(), Pattern(10000)[8195]);
    EXPECT_EQ(src.reads, 2);
}

TEST(BufferedReadStream, PositionOriginAndSourceLeftAfterConsumedBytes)
{
    const auto data = Pattern(20000);
    TRSMemoryStream src(data);
    src.SetPosition(100);
    {
        // With true, position 0 is where the source stood: 20000 - 100 leaves 19900 bytes, and
        // position 10 is source byte 110.
        TRSBufferedReadStream b(src, true);
        EXPECT_EQ(b.Position(), 0);
        EXPECT_EQ(b.Size(), 19900);
        EXPECT_EQ(b.ReadU8(), data[100]);
        b.Seek(-1, TRSSeekOrigin::End);
        EXPECT_EQ(b.ReadU8(), data[19999]);
        b.SetPosition(10);
        EXPECT_EQ(b.ReadU8(), data[110]);
        EXPECT_EQ(b.Seek(-50, TRSSeekOrigin::Current), 0); // not before the origin
    }
    // The last seek went to the origin, so the destructor puts the source back at 100, however far
    // the reader had read ahead.
    EXPECT_EQ(src.Position(), 100);
    {
        // With false, positions are the source's own: 100 + 5 is 105, and the one byte read leaves
        // the source at 106.
        TRSBufferedReadStream b(src, false);
        EXPECT_EQ(b.Position(), 100);
        EXPECT_EQ(b.Size(), 20000);
        b.Seek(5, TRSSeekOrigin::Current);
        EXPECT_EQ(b.ReadU8(), data[105]);
    }
    EXPECT_EQ(src.Position(), 106);
}

TEST(BufferedReadStream, ShortReadAtEndAndReadBufferRaises)
{
    TRSMemoryStream src(Pattern(10));
    TRSBufferedReadStream b(src);
    uint8_t buf[16];
    EXPECT_EQ(b.Read(buf, 16), 10);
    EXPECT_EQ(b.Read(buf, 16), 0);
    b.SetPosition(5);
    EXPECT_THROW(b.ReadBuffer(buf, 6), ERSStreamError);
    EXPECT_EQ(b.Write(buf, 1), 0);
}

TEST(BufferedWriteStream, CollectsWritesAndFlushesOnSeekAndDestruction)
{
    const auto data = Pattern(30000);
    TRSMemoryStream dst;
    {
        TRSBufferedWriteStream w(dst);
        w.WriteBuffer(data.data(), 100);
        EXPECT_EQ(dst.Size(), 0); // still pending
        EXPECT_EQ(w.Position(), 100);
        w.WriteBuffer(data.data() + 100, 20000); // larger than the block: goes through
        w.WriteBuffer(data.data() + 20100, 9900);
        EXPECT_EQ(w.Size(), 30000);
        // Pending bytes must go out before the move, or they would land at the new position.
        w.SetPosition(2);
        w.WriteU16(0xBEEF);
    }
    ASSERT_EQ(dst.Size(), 30000);
    auto expect = data;
    expect[2] = 0xEF;
    expect[3] = 0xBE;
    EXPECT_EQ(dst.Data(), expect);
}

TEST(BufferedWriteStream, FlushReportsADestinationThatRefuses)
{
    std::vector<uint8_t> mem(4);
    // Four bytes would fit, so it is the read-only stream that refuses, not a lack of room.
    TRSReadOnlyMemoryStream ro(mem.data(), mem.size());
    TRSBufferedWriteStream w(ro);
    // Raises nothing, as the bytes are only collected; the refusal appears at Flush.
    w.WriteU32(1);
    EXPECT_THROW(w.Flush(), ERSStreamError);
}
