// One zlib stream deflated in pieces on several threads, and the streaming
// inflater, checked against zlib itself.
#include "codecs/rsdeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Bytes that compress somewhat: runs, repeats from far back and noise.
std::vector<uint8_t> Sample(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t r = rng();
        if (i > 40000 && r % 7 == 0)
            out[i] = out[i - 40000 + r % 30];
        else if (i > 3 && r % 3 == 0)
            out[i] = out[i - 3];
        else
            out[i] = uint8_t(r % 19);
    }
    return out;
}

// zlib's reading of a zlib stream (checks the Adler-32); empty when it is not one.
std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& z, size_t expected)
{
    std::vector<uint8_t> out(expected + 1);
    uLongf n = uLongf(out.size());
    if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK) return {};
    out.resize(n);
    return out;
}

// Makes the header's check bits right again after its other bits changed.
void FixHeaderCheck(std::vector<uint8_t>& z)
{
    z[1] &= 0xE0;
    const unsigned rest = (z[0] * 256u + z[1]) % 31;
    if (rest) z[1] = uint8_t(z[1] + 31 - rest);
}

struct TJobResult {
    bool ok = false;
    std::vector<uint8_t> stream;
};

// Compresses `data` cut into pieces of the given sizes (cycled).
TJobResult Deflate(const std::vector<uint8_t>& data, const std::vector<size_t>& sizes, int32_t threads,
    int32_t level = 6, bool filtered = false, bool streaming = false)
{
    std::vector<size_t> starts;
    for (size_t at = 0, i = 0; at < data.size(); at += sizes[i++ % sizes.size()]) starts.push_back(at);
    starts.push_back(data.size());
    TRSDeflateJob job;
    job.Level = level;
    job.Threads = threads;
    job.Filtered = filtered;
    job.Streaming = streaming;
    job.Pieces = int64_t(starts.size() - 1);
    job.NewProducer = [&]() -> TRSDeflatePieceFn {
        return [&](int64_t k, std::vector<uint8_t>& bytes) {
            bytes.assign(data.begin() + std::ptrdiff_t(starts[size_t(k)]),
                data.begin() + std::ptrdiff_t(std::min(starts[size_t(k) + 1], data.size())));
        };
    };
    TJobResult r;
    job.Write = [&](const uint8_t* d, size_t n) {
        r.stream.insert(r.stream.end(), d, d + n);
        return true;
    };
    r.ok = RSDeflateZlib(job);
    return r;
}

} // namespace

// Pieces of every size deflated on any number of threads are one zlib
// stream that zlib reads back whole, Adler-32 included, at every level.
TEST(ParallelDeflate, OneStreamZlibReadsBack)
{
    const std::vector<uint8_t> data = Sample(700000, 1);
    struct Case {
        std::vector<size_t> sizes;
        int32_t threads, level;
        bool filtered;
    };
    const Case cases[] = {
        {{131072}, 4, 6, false}, {{131072}, 4, 6, true},
        {{100000, 7, 20000, 1}, 3, 6, false}, // pieces shorter than the window, even of one byte
        {{50000}, 16, 9, false}, // more threads than cores
        {{65536}, 2, 1, false}, {{65536}, 5, 0, false}, // stored
        {{300000}, 8, 5, true}, // fewer pieces than threads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + " level " + std::to_string(c.level));
        const TJobResult r = Deflate(data, c.sizes, c.threads, c.level, c.filtered);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(ZlibInflate(r.stream, data.size()), data);
    }
}

// Priming each piece with the data before it keeps the size close to one
// stream's; without it the repeats across pieces would be lost.
TEST(ParallelDeflate, PrimedPiecesCompressLikeOneStream)
{
    const std::vector<uint8_t> data = Sample(2000000, 2);
    std::vector<uint8_t> single(compressBound(uLong(data.size())));
    uLongf n = uLongf(single.size());
    ASSERT_EQ(compress2(single.data(), &n, data.data(), uLong(data.size()), 6), Z_OK);
    const TJobResult r = Deflate(data, {131072}, 6);
    ASSERT_TRUE(r.ok);
    EXPECT_LT(double(r.stream.size()), double(n) * 1.005);
}

// One thread is the single stream of the one-shot compressor, byte for byte.
TEST(ParallelDeflate, OneThreadIsTheSingleStream)
{
    // Small inputs go through zlib, large ones through libdeflate.
    for (size_t size : {size_t(400000), size_t(1500000)}) {
        const std::vector<uint8_t> data = Sample(size, 3);
        for (int32_t level : {0, 1, 6, 9}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, level " + std::to_string(level));
            const TJobResult r = Deflate(data, {70000}, 1, level);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.stream, RSZlibCompress(data.data(), data.size(), level));
            EXPECT_EQ(ZlibInflate(r.stream, data.size()), data);
            // Fed piece by piece (pieces of one byte too), it is still one stream...
            const TJobResult fed = Deflate(data, {70000, 1, 3}, 1, level, true, true);
            ASSERT_TRUE(fed.ok);
            EXPECT_EQ(ZlibInflate(fed.stream, data.size()), data);
            // Byte for byte zlib's one-shot stream (stored blocks follow the feeding).
            if (size < (size_t(1) << 20) && level > 0) {
                EXPECT_EQ(fed.stream, RSZlibCompress(data.data(), data.size(), level, true));
            }
        }
    }
}

// A writer that fails, progress that says stop, or a producer that raises
// end the compression with false on every path, threads joined.
TEST(ParallelDeflate, StopsOnRequestAndOnFailure)
{
    const std::vector<uint8_t> data = Sample(300000, 4);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TRSDeflateJob job;
        job.Threads = threads;
        job.Pieces = 30;
        job.NewProducer = [&]() -> TRSDeflatePieceFn {
            return [&](int64_t k, std::vector<uint8_t>& b) {
                b.assign(data.begin() + k * 10000, data.begin() + (k + 1) * 10000);
            };
        };
        job.Write = [](const uint8_t*, size_t) { return false; };
        EXPECT_FALSE(RSDeflateZlib(job));
        job.Write = [](const uint8_t*, size_t) { return true; };
        job.Progress = [](int64_t done) { return done < 5; };
        EXPECT_FALSE(RSDeflateZlib(job));
        job.Progress = nullptr;
        job.NewProducer = [&]() -> TRSDeflatePieceFn {
            return [&](int64_t k, std::vector<uint8_t>& b) {
                if (k == 17) throw std::runtime_error("no more");
                b.assign(10000, uint8_t(k));
            };
        };
        EXPECT_FALSE(RSDeflateZlib(job));
    }
}

// The inflater reads a stream fed in parts of any size, down to single
// bytes, and tells a damaged stream from one that ends early.
TEST(Inflater, StreamsInPartsAndChecksTheStream)
{
    const std::vector<uint8_t> data = Sample(200000, 5);
    const std::vector<uint8_t> z = RSZlibCompress(data.data(), data.size(), 6);
    for (size_t part : {size_t(1), size_t(7), size_t(4096), z.size()}) {
        SCOPED_TRACE(part);
        TRSInflater inf;
        std::vector<uint8_t> out(data.size() + 10);
        size_t got = 0, fed = 0;
        while (!inf.Finished() && !inf.Failed()) {
            // More input only when the inflater has given all it could.
            const size_t want = std::min<size_t>(997, out.size() - got);
            const size_t n = inf.Inflate(out.data() + got, want);
            got += n;
            if (n < want && inf.InputLeft() == 0) {
                if (fed == z.size()) break;
                const size_t more = std::min(part, z.size() - fed);
                inf.SetInput(z.data() + fed, more);
                fed += more;
            }
        }
        EXPECT_TRUE(inf.Finished());
        EXPECT_FALSE(inf.Failed());
        out.resize(got);
        EXPECT_EQ(out, data);
    }
    auto run = [&](std::vector<uint8_t> bytes, size_t& got) {
        TRSInflater inf;
        std::vector<uint8_t> out(data.size() + 10);
        inf.SetInput(bytes.data(), bytes.size());
        got = inf.Inflate(out.data(), out.size());
        return std::make_pair(inf.Finished(), inf.Failed());
    };
    size_t got = 0;
    ASSERT_GT(z.size(), 100u);
    std::vector<uint8_t> bad = z;
    bad[z.size() - 1] = uint8_t(z[z.size() - 1] ^ 1); // the Adler-32: every byte comes out, then the check fails
    EXPECT_EQ(run(bad, got), std::make_pair(false, true));
    EXPECT_EQ(got, data.size());
    bad = z;
    bad[1] |= 0x20; // a preset dictionary, which no PNG may ask for
    FixHeaderCheck(bad);
    EXPECT_EQ(run(bad, got), std::make_pair(false, true));
    bad = z;
    bad[0] = 0x88; // a window of 64 KiB
    FixHeaderCheck(bad);
    EXPECT_EQ(run(bad, got), std::make_pair(false, true));
    bad = z;
    bad[1] ^= 1; // the header check itself
    EXPECT_EQ(run(bad, got), std::make_pair(false, true));
    bad = z;
    bad.resize(z.size() / 2); // cut short: neither ended nor damaged
    EXPECT_EQ(run(bad, got), std::make_pair(false, false));
    EXPECT_LT(got, data.size());
}
