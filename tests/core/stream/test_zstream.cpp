/*
 * Checks zlib compression and decompression, both as streams and through the one-call functions.
 * Python's zlib module serves as an independent judge in both directions, with data passed through
 * files named after the running test. The remaining tests cover damaged and cut input, a limit on
 * the output size, seeking, raw deflate and empty input. A compression stream has to be destroyed
 * before its output is read, since that is when the compressed data is completed.
 */
#include "core/stream/rszstream.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// Every third byte is pseudo-random and the others change once per 100 bytes, so the data shrinks
// but not to almost nothing. The fixed start value gives the same bytes on each call.
std::vector<uint8_t> Sample(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        v[i] = (i % 3 == 0) ? uint8_t(x >> 24) : uint8_t(i / 100);
    }
    return v;
}

// Test cases run in parallel processes: each gets its own files.
std::string TempName(const char* suffix)
{
    return std::string(RASTRUM_BINARY_DIR) + "/tests/zstream_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// What a Python script printed about input (a file named by its first argument).
std::string PythonSays(const std::string& script, const std::vector<uint8_t>& input)
{
    const std::string in = TempName(".bin");
    WriteFileBytes(in, input);
    const TRunResult r = RunPython(script, {in});
    // Does not stop the test on failure; the script's output is still returned for the caller to
    // compare.
    EXPECT_TRUE(r.Ok()) << r.Out;
    return r.Out;
}

} // namespace

TEST(ZStream, RoundTripAtEveryLevelAndPythonAgrees)
{
    const auto data = Sample(300000);
    std::string hexes;
    for (auto level : {rszlNone, rszlFastest, rszlDefault, rszlMax}) {
        TRSMemoryStream mem;
        {
            TRSZCompressionStream z(mem, level);
            // Uneven pieces.
            size_t at = 0, piece = 1;
            while (at < data.size()) {
                const size_t n = std::min(piece, data.size() - at);
                z.WriteBuffer(data.data() + at, int64_t(n));
                at += n;
                // Pieces of 1, 4, 13, 40 and so on, the last one cut to what remains.
                piece = piece * 3 + 1;
            }
            // The position counts bytes put in, not compressed bytes written to mem.
            EXPECT_EQ(z.Position(), int64_t(data.size()));
        }
        ASSERT_GE(mem.Size(), 2);
        EXPECT_EQ(mem.Memory()[0], 0x78); // zlib header
        mem.SetPosition(0);
        TRSZDecompressionStream d(mem);
        std::vector<uint8_t> back(data.size());
        d.ReadBuffer(back.data(), int64_t(back.size()));
        uint8_t extra;
        EXPECT_EQ(d.Read(&extra, 1), 0);
        EXPECT_EQ(back, data) << "level " << level;
        // The stored block is the level zlib was asked for.
        if (level == rszlNone) {
            // Stored blocks keep the bytes as they are and add headers, so the result must be
            // larger than the input.
            EXPECT_GT(mem.Size(), int64_t(data.size()));
        }
        const auto& c = mem.Data();
        for (uint8_t b : c) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            hexes += h;
        }
        hexes += "\n";
    }
    // Python inflates each of the four streams to the same bytes.
    std::ofstream(TempName(".bin.z")) << hexes;
    // The script finds the hex lines by adding .z to the name of its input, so that file must be
    // named .bin.z and be complete before this call.
    EXPECT_EQ(PythonSays("import sys,zlib\n"
                         "data=open(sys.argv[1],'rb').read()\n"
                         "for line in open(sys.argv[1]+'.z'):\n"
                         "    print(zlib.decompress(bytes.fromhex(line.strip()))==data)\n",
                  data),
        "True\nTrue\nTrue\nTrue\n");
}

TEST(ZStream, InflatesPythonOutputAndLeavesSourceAfterTheData)
{
    const auto data = Sample(50000);
    const std::string hex =
        PythonSays("import sys,zlib\nsys.stdout.write(zlib.compress(open(sys.argv[1],'rb').read(),9).hex())\n", data);
    std::vector<uint8_t> z;
    // Two hex digits make one byte.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        z.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    TRSMemoryStream mem;
    mem.WriteU32(0xCAFEF00D);
    mem.WriteBuffer(z.data(), int64_t(z.size()));
    mem.WriteU32(0x12345678); // what follows the compressed block
    // Decompression starts behind the four bytes written first, so it must work from the source's
    // current position.
    mem.SetPosition(4);
    {
        TRSZDecompressionStream d(mem);
        std::vector<uint8_t> back(data.size());
        d.ReadBuffer(back.data(), int64_t(back.size()));
        EXPECT_EQ(back, data);
        uint8_t b;
        EXPECT_EQ(d.Read(&b, 1), 0);
        EXPECT_TRUE(d.AtEnd());
    }
    // The decompressor may have read ahead into the trailing field; when destroyed it must leave
    // the source right after the compressed data.
    EXPECT_EQ(mem.ReadU32(), 0x12345678u);
}

TEST(ZStream, CorruptTruncatedAndOversizedDataRaise)
{
    const auto data = Sample(20000);
    const auto z = RSZCompress(data.data(), data.size());
    auto corrupt = z;
    // Damages the middle, away from the header and the checksum at the end. Whether the codes
    // become invalid or only the bytes differ, the error must come out.
    corrupt[z.size() / 2] ^= 0x55;
    corrupt[z.size() / 2 + 1] ^= 0xAA;
    EXPECT_THROW(RSZDecompress(corrupt.data(), corrupt.size()), ERSZStreamError);
    auto badHeader = z;
    // The low four bits of the first byte name the method; 2 is not deflate, which is 8.
    badHeader[0] = 0x12;
    EXPECT_THROW(RSZDecompress(badHeader.data(), badHeader.size()), ERSZStreamError);
    // Cuts off the four checksum bytes and the last byte of the deflate data.
    EXPECT_THROW(RSZDecompress(z.data(), z.size() - 5), ERSZStreamError);
    EXPECT_THROW(RSZDecompress(z.data(), 0), ERSZStreamError);
    // One byte below the real size raises, while a limit of exactly 20000 passes.
    EXPECT_THROW(RSZDecompress(z.data(), z.size(), 19999), ERSZStreamError);
    EXPECT_EQ(RSZDecompress(z.data(), z.size(), 20000), data);
    // A stream that ends early raises on Read too, not a silent short count.
    TRSReadOnlyMemoryStream src(z.data(), z.size() / 2);
    TRSZDecompressionStream d(src);
    std::vector<uint8_t> back(data.size());
    EXPECT_THROW(d.Read(back.data(), int64_t(back.size())), ERSZStreamError);
}

TEST(ZStream, SeekForwardAndBackOnDecompression)
{
    const auto data = Sample(100000);
    const auto z = RSZCompress(data.data(), data.size(), rszlFastest);
    TRSReadOnlyMemoryStream src(z.data(), z.size());
    TRSZDecompressionStream d(src);
    // Deflate data cannot be entered in the middle, so both the jump ahead and the return to 10
    // are checked by the byte found there.
    EXPECT_EQ(d.Seek(70000, TRSSeekOrigin::Beginning), 70000);
    EXPECT_EQ(d.ReadU8(), data[70000]);
    EXPECT_EQ(d.Seek(10, TRSSeekOrigin::Beginning), 10);
    EXPECT_EQ(d.ReadU8(), data[10]);
    // The compressed data does not state its inflated length, so there is no end to count from.
    EXPECT_THROW(d.Seek(0, TRSSeekOrigin::End), ERSStreamError);
    // The compressor cannot read or move.
    TRSMemoryStream out;
    TRSZCompressionStream c(out);
    uint8_t b;
    EXPECT_THROW(c.Read(&b, 1), ERSStreamError);
    EXPECT_THROW(c.Seek(5, TRSSeekOrigin::Beginning), ERSStreamError);
}

TEST(ZStream, RawDeflateAndEmptyInput)
{
    const auto data = Sample(1000);
    const auto raw = RSZCompress(data.data(), data.size(), rszlDefault, RSZWindowRaw);
    // Raw data has no zlib header to tell it apart, so both calls must be given the same window
    // value.
    EXPECT_EQ(RSZDecompress(raw.data(), raw.size(), -1, RSZWindowRaw), data);
    // Even empty input yields a header and a checksum, unlike the zero-length input that raises
    // above.
    const auto empty = RSZCompress(nullptr, 0);
    EXPECT_TRUE(RSZDecompress(empty.data(), empty.size()).empty());
}
