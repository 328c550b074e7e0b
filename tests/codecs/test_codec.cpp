// The codec contract: requests take their limits from the global settings,
// recognisers run through the codec table and leave the stream alone, and
// detection asks the table rather than knowing signatures itself.
#include "codecs/rscodec.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "io/rsdetect.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CodecRequest, LimitsComeFromTheSettingsWhenTheRequestIsMade)
{
    TRSGlobalSettings& g = RSGlobalSettings();
    EXPECT_EQ(g.JPEGMaxMemory(), int64_t(2) << 30);
    EXPECT_EQ(g.JPEGMaxScans(), 1000);
    g.SetJPEGMaxMemory(int64_t(64) << 20);
    g.SetJPEGMaxScans(7);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    g.SetJPEGMaxMemory(int64_t(2) << 30);
    g.SetJPEGMaxScans(1000);
    // The request keeps what the settings said when it was made.
    EXPECT_EQ(request.Limits.JPEGMaxMemory, int64_t(64) << 20);
    EXPECT_EQ(request.Limits.JPEGMaxScans, 7);
    EXPECT_EQ(TRSCodecRequest(progress).Limits.JPEGMaxScans, 1000);
}

TEST(CodecRequest, ACopyForAnotherProgressRecordKeepsTheSwitches)
{
    TRSProgressRec first, second;
    TRSCodecRequest request(first);
    request.ParamsOnly = true;
    request.MaxRows = 12;
    request.Limits.JPEGMaxScans = 3;
    TRSCodecRequest other(request, second);
    EXPECT_TRUE(other.ParamsOnly);
    EXPECT_EQ(other.MaxRows, 12);
    EXPECT_EQ(other.Limits.JPEGMaxScans, 3);
    other.Abort();
    EXPECT_TRUE(second.Aborted());
    EXPECT_FALSE(first.Aborted());
    EXPECT_EQ(&request.Progress(), &first);
}

// Bytes that the built-in recognisers take for their format.
struct TSample {
    int32_t type;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Padded(std::vector<uint8_t> head, size_t size)
{
    head.resize(size, 0);
    return head;
}

std::vector<TSample> Samples()
{
    std::vector<uint8_t> tga(40, 0);
    tga[2] = 2; // true colour
    tga[12] = 4; // width
    tga[14] = 3; // height
    tga[16] = 24;
    std::vector<uint8_t> ico = Padded({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0, 22, 0, 0, 0}, 64);
    return {
        {ioGIF, Padded({'G', 'I', 'F', '8', '9', 'a'}, 32)},
        {ioPCX, Padded({0x0A, 5, 1, 8}, 200)},
        {ioPNG, Padded({0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 32)},
        {ioICO, ico},
        {ioTGA, tga},
        {ioPXM, Padded({'P', '6', '\n', '4', ' ', '3', '\n', '2', '5', '5', '\n'}, 64)},
        {ioPSD, Padded({'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, 3}, 64)},
        {ioBMP, Padded({'B', 'M'}, 64)},
        {ioJPEG, Padded({0, 0, 0, 0xFF, 0xD8, 0xFF, 0xE0}, 64)},
    };
}

TEST(CodecTable, RecognisersLeaveThePositionAndAnswerForTheirFormatOnly)
{
    const std::vector<TSample> samples = Samples();
    for (const TSample& s : samples) {
        TRSReadOnlyMemoryStream m(s.bytes.data(), int64_t(s.bytes.size()));
        m.SetPosition(0);
        EXPECT_TRUE(RSCodecRecognises(s.type, m)) << s.type;
        EXPECT_EQ(m.Position(), 0) << s.type;
        EXPECT_EQ(FindStreamFormat(m), s.type) << s.type;
        for (const TSample& other : samples) {
            if (other.type == s.type) continue;
            EXPECT_FALSE(RSCodecRecognises(other.type, m)) << s.type << " taken for " << other.type;
        }
    }
    // Ids without a codec, or with a codec that knows no signature, answer no.
    const std::vector<uint8_t> bytes(64, 0);
    TRSReadOnlyMemoryStream m(bytes.data(), int64_t(bytes.size()));
    EXPECT_FALSE(RSCodecRecognises(4712, m));
    EXPECT_FALSE(RSCodecRecognises(ioWBMP, m));
}

TEST(CodecTable, DetectionAsksTheRecogniserOfTheTable)
{
    const std::vector<TSample> samples = Samples();
    for (const TSample& s : samples) {
        const TRSCodecEntry* codec = RSGetCodec(s.type);
        ASSERT_NE(codec, nullptr) << s.type;
        const TRSCodecEntry saved = *codec;
        TRSCodecEntry blind = saved;
        blind.Recognise = [](TRSStream&) { return false; };
        RSRegisterCodec(s.type, blind);
        TRSReadOnlyMemoryStream m(s.bytes.data(), int64_t(s.bytes.size()));
        EXPECT_NE(FindStreamFormat(m), s.type) << s.type;
        RSRegisterCodec(s.type, saved);
        EXPECT_EQ(FindStreamFormat(m), s.type) << s.type;
    }
}

// A file stream is detected through a read-ahead buffer: from any position,
// with the same answers, and the file is left where it was.
TEST(CodecTable, FileStreamsFromAnOffsetLeaveThePosition)
{
    const std::string dir = TestDir("codecs_codec");
    for (const TSample& s : Samples()) {
        std::vector<uint8_t> bytes(300 + s.bytes.size(), 0xEE); // no signature starts in the filler
        std::copy(s.bytes.begin(), s.bytes.end(), bytes.begin() + 300);
        const std::string path = dir + "/sample" + std::to_string(s.type);
        WriteFileBytes(path, bytes);
        TRSFileStream f(path, TRSFileMode::OpenRead);
        f.SetPosition(300);
        EXPECT_EQ(FindStreamFormat(f), s.type) << s.type;
        EXPECT_EQ(f.Position(), 300) << s.type;
        f.SetPosition(0);
        EXPECT_EQ(FindStreamFormat(f), 0) << s.type;
        EXPECT_EQ(f.Position(), 0) << s.type;
    }
}

TEST(CodecTable, FrameCountersOfIconsCursorsAndDCX)
{
    // An icon directory of two entries and a DCX page table of three.
    std::vector<uint8_t> ico = {0, 0, 1, 0, 2, 0};
    for (int i = 0; i < 2; ++i) {
        const uint8_t entry[16] = {16, 16, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0, 38, 0, 0, 0};
        ico.insert(ico.end(), entry, entry + 16);
    }
    ico.resize(80, 0);
    std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 20, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0};
    dcx.resize(64, 0);
    const std::vector<uint8_t> noPages = {0xB1, 0x68, 0xDE, 0x3A}; // the magic alone
    const struct {
        int32_t type;
        const std::vector<uint8_t>& bytes;
        int32_t frames;
    } cases[] = {{ioICO, ico, 2}, {ioCUR, ico, -1}, {ioDCX, dcx, 3}, {ioDCX, noPages, 0}};
    for (const auto& c : cases) {
        const TRSCodecEntry* codec = RSGetCodec(c.type);
        ASSERT_TRUE(codec && codec->FrameCount) << c.type;
        TRSReadOnlyMemoryStream m(c.bytes.data(), int64_t(c.bytes.size()));
        EXPECT_EQ(codec->FrameCount(m), c.frames) << c.type;
        EXPECT_EQ(m.Position(), 0);
    }
}

} // namespace
