/*
 * Checks the hash stream against known digests of "abc", against Python's hashlib on a larger
 * input, and for its exact error texts. Data goes in through WriteBuffer in pieces, and HashText
 * returns the digest as lower-case hex. A buffered stream also lets the written bytes be read
 * back, while an unbuffered one throws ERSException on Read and Seek. The hashlib test needs a
 * Python that runs and a writable tests directory under RASTRUM_BINARY_DIR.
 */
#include "core/stream/rshashstream.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

TEST(HashStream, KnownDigestsBufferedAndUnbuffered)
{
    struct Case {
        uint32_t id;
        const char* abc;
    } cases[] = {
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CALG_SHA_384,
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7"},
        {CALG_SHA_512,
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        for (bool buffered : {false, true}) {
            TRSHashStream h(c.id, buffered);
            // Split in two writes, so the digest is right only if the state carries over from one
            // to the next.
            h.WriteBuffer("a", 1);
            h.WriteBuffer("bc", 2);
            EXPECT_EQ(h.HashText(), c.abc) << std::hex << c.id << " buffered " << buffered;
            EXPECT_EQ(h.HashText(), c.abc); // asking twice gives the same digest
        }
    }
}

TEST(HashStream, LargeInputAgreesWithPythonHashlib)
{
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t((i * 2654435761u) >> 13);
    }
    const std::string path = std::string(RASTRUM_BINARY_DIR) + "/tests/hash_input.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // The algorithm names must stay in the same order as the ids in the loop below, since both
    // sides are compared as one line.
    const TRunResult python = RunPython("import hashlib,sys\nd=open(sys.argv[1],'rb').read()\n"
                                        "print(' '.join(hashlib.new(n,d).hexdigest() "
                                        "for n in ('md5','sha1','sha256','sha512')))\n",
        {path});
    ASSERT_TRUE(python.Ok());
    std::string got;
    for (uint32_t id : {CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_512}) {
        TRSHashStream h(id);
        // 4099 is no multiple of the 64 or 128 byte hash blocks, so pieces straddle block edges.
        // The last of the 49 pieces holds 200000 - 48 * 4099 = 3248 bytes.
        for (size_t at = 0; at < data.size(); at += 4099) {
            h.WriteBuffer(data.data() + at, int64_t(std::min<size_t>(4099, data.size() - at)));
        }
        got += (got.empty() ? "" : " ") + h.HashText();
    }
    // Python's print ends its line with a newline.
    EXPECT_EQ(got + "\n", python.Out);
}

TEST(HashStream, MessagesOfTheUnbufferedAndUnknownCases)
{
    try {
        TRSHashStream h(0x1234);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Unable to create Crypto Hash");
    }
    TRSHashStream h(CALG_SHA1);
    uint8_t b;
    try {
        h.Read(&b, 1);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Read error. Hash stream not Buffered, please create Buffered stream.");
    }
    try {
        h.Seek(0, TRSSeekOrigin::Beginning);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Seek error. Hash stream not Buffered, please create Buffered stream.");
    }
    // Buffered: the written bytes can be read back.
    TRSHashStream hb(CALG_MD5, true);
    hb.WriteU32(0x04030201);
    hb.SetPosition(1);
    // The low byte is stored first, as 01 02 03 04, so position 1 holds 2.
    EXPECT_EQ(hb.ReadU8(), 2);
    EXPECT_EQ(TRSHashStream(CALG_MD5).HashText(), "d41d8cd98f00b204e9800998ecf8427e"); // empty input
}
