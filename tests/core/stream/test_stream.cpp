/*
 * Checks TRSMemoryStream: its integer and float fields in both byte orders, its two ways of
 * reading past the end, and its storage as it grows, shrinks, is copied, moved or handed over. The
 * growth cases are lists of steps in a table. Replay applies a step to the stream and to a plain
 * vector, and the parameterized test compares size and position after each step and the bytes once
 * at the end. The last test compares buffer addresses to see that vectors go in and out without
 * being copied.
 */
#include "core/stream/rsstream.h"

#include <gtest/gtest.h>

TEST(MemoryStream, FieldsRoundTripInBothByteOrders)
{
    TRSMemoryStream s;
    s.WriteU16(0x1234);
    s.WriteU32(0xA1B2C3D4);
    s.WriteU32BE(0x01020304);
    s.WriteF64(-2.5);
    // 2 + 4 + 4 + 8 bytes, with no padding between the fields.
    EXPECT_EQ(s.Size(), 18);
    // Plain writes put the low byte first, so 0x1234 starts with 0x34. The BE field begins at
    // offset 2 + 4 = 6 with its high byte, 0x01.
    EXPECT_EQ(s.Memory()[0], 0x34);
    EXPECT_EQ(s.Memory()[6], 0x01);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadU16(), 0x1234);
    EXPECT_EQ(s.ReadU32(), 0xA1B2C3D4u);
    EXPECT_EQ(s.ReadU32BE(), 0x01020304u);
    EXPECT_EQ(s.ReadF64(), -2.5);
}

TEST(MemoryStream, ShortReadRaisesOnlyForReadBuffer)
{
    TRSMemoryStream s(std::vector<uint8_t>{1, 2, 3});
    uint8_t buf[8];
    // Read delivers what there is and returns the count.
    EXPECT_EQ(s.Read(buf, 8), 3);
    s.SetPosition(1);
    // Two bytes are left after position 1, one fewer than asked for; ReadBuffer takes all or
    // raises.
    EXPECT_THROW(s.ReadBuffer(buf, 3), ERSStreamError);
}

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * 1024;

// One step on a memory stream, replayed on a plain vector that says what the
// stream must hold afterwards.
struct TStep {
    enum {
        Write,
        Seek,
        SetSize,
        Copy,
        Move
    } Kind;
    int64_t N = 0; // bytes to write, position or size
    // Writes go in pieces of this many bytes (all at once when 0).
    int64_t Piece = 0;
};

struct TGrowthCase {
    const char* Name;
    std::vector<uint8_t> Start; // the vector the stream is made from
    std::vector<TStep> Steps;
};

// Changes s and model alike and keeps pos and seed up to date for the next step, so steps have to
// run in order on the same four objects.
void Replay(const TStep& step, TRSMemoryStream& s, std::vector<uint8_t>& model, int64_t& pos, uint8_t& seed)
{
    switch (step.Kind) {
    case TStep::Write: {
        std::vector<uint8_t> bytes(size_t(step.N));
        // The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 1, byte 0
        // is 1 but byte 256 is 2. A block put in the wrong place therefore shows up.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * 7 + i / 251);
        ++seed;
        const int64_t piece = step.Piece > 0 ? step.Piece : step.N;
        // The last piece may be short: 5 MB + 3 in pieces of 4 KB ends with one of 3 bytes.
        for (int64_t at = 0; at < step.N; at += piece) s.WriteBuffer(bytes.data() + at, std::min(piece, step.N - at));
        // The model only grows here, and resize fills with zeros. After 1000 bytes, a seek to 2 MB
        // + 3 and a write of 10, everything between the old end and the new bytes must read as
        // zero.
        if (pos + step.N > int64_t(model.size())) model.resize(size_t(pos + step.N));
        std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
        pos += step.N;
        break;
    }
    // The model keeps its size: a position past the end does not lengthen the stream until
    // something is written there.
    case TStep::Seek:
        s.SetPosition(step.N);
        pos = step.N;
        break;
    case TStep::SetSize:
        s.SetSize(step.N);
        model.resize(size_t(step.N));
        // Cutting the stream below its position pulls the position back to the new end; a larger
        // size leaves it alone.
        pos = std::min(pos, step.N);
        break;
    case TStep::Copy: {
        TRSMemoryStream copy(s);
        // The copy is a stream of its own: changing the original leaves it be.
        s.SetSize(0);
        // Overwrites the first byte with another value, which would show in the copy if the two
        // shared storage. The model and pos stay untouched, so the assignment has to bring back
        // bytes, size and position.
        s.WriteU8(uint8_t(~seed));
        s = copy;
        break;
    }
    case TStep::Move: {
        TRSMemoryStream moved(std::move(s));
        EXPECT_EQ(s.Size(), 0);
        s = std::move(moved);
        break;
    }
    }
}

// Each case starts at position 0, even with a filled Start, so a case that appends to an adopted
// vector seeks to its end first. Cuts followed by growth check that old bytes do not reappear.
const TGrowthCase kGrowthCases[] = {
    {"SmallWritesGrowToSeveralMegabytes", {}, {{TStep::Write, 5 * MB + 3, 4 * KB}}},
    {"OneLargeWriteIntoAnEmptyStream", {}, {{TStep::Write, 3 * MB + 5}}},
    {"OverwriteInsideThenAppend", {},
        {{TStep::Write, 700 * KB, 64 * KB}, {TStep::Seek, 100}, {TStep::Write, 900 * KB}, {TStep::Seek, 1600 * KB},
            {TStep::Write, 2 * MB + 1, 333}}},
    {"SeekPastTheEndAndWriteThere", {},
        {{TStep::Write, 1000}, {TStep::Seek, 2 * MB + 3}, {TStep::Write, 10}, {TStep::Seek, 5 * MB},
            {TStep::Write, 1}}},
    {"SizeDownThenUpReadsZeroWhereBytesWere", {},
        {{TStep::Write, 3 * MB}, {TStep::SetSize, MB + 7}, {TStep::SetSize, 3 * MB}, {TStep::SetSize, 10},
            {TStep::SetSize, 8 * MB}}},
    {"SizeDownThenWritePastTheEnd", {},
        {{TStep::Write, 2 * MB}, {TStep::SetSize, 100 * KB}, {TStep::Seek, MB}, {TStep::Write, 10}, {TStep::Seek, 50},
            {TStep::Write, 20}}},
    {"SizeUpFirstThenWriteInTheMiddle", {},
        {{TStep::SetSize, 4 * MB}, {TStep::Seek, 2 * MB}, {TStep::Write, 100}, {TStep::SetSize, MB},
            {TStep::SetSize, 4 * MB}, {TStep::Seek, 3 * MB}, {TStep::Write, 5}}},
    {"SmallStreamSizeDownThenUp", {}, {{TStep::Write, 100}, {TStep::SetSize, 10}, {TStep::SetSize, 100}}},
    {"AdoptedVectorOutgrown", std::vector<uint8_t>(300 * KB, 0xAB),
        {{TStep::Seek, 300 * KB}, {TStep::Write, MB}, {TStep::Seek, 5}, {TStep::Write, 3}}},
    {"TakeAtWholeMegabytes", {}, {{TStep::Write, 2 * MB}}},
    {"TakeJustPastWholeMegabytes", {}, {{TStep::Write, 2 * MB + 1}}},
    {"CopiedAndMovedLarge", {},
        {{TStep::Write, 2 * MB}, {TStep::SetSize, MB}, {TStep::Copy}, {TStep::SetSize, 2 * MB}, {TStep::Move},
            {TStep::Seek, 3 * MB}, {TStep::Write, 1}}},
    {"CopiedWhenCutToNothing", {}, {{TStep::Write, MB}, {TStep::SetSize, 0}, {TStep::Copy}, {TStep::Write, 10}}},
    {"CopiedAndMovedSmall", {}, {{TStep::Write, 50}, {TStep::Copy}, {TStep::Move}, {TStep::Write, 5}}},
};

// GoogleTest finds this overload by the argument's type and shows the case by name instead of
// dumping its bytes.
void PrintTo(const TGrowthCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MemoryStreamGrowth : public testing::TestWithParam<TGrowthCase> { };

} // namespace

TEST_P(MemoryStreamGrowth, HoldsWhatWasWrittenAndHandsItOver)
{
    const TGrowthCase& c = GetParam();
    TRSMemoryStream s(c.Start);
    std::vector<uint8_t> model = c.Start;
    int64_t pos = 0;
    uint8_t seed = 1;
    for (const TStep& step : c.Steps) {
        Replay(step, s, model, pos, seed);
        ASSERT_EQ(s.Size(), int64_t(model.size()));
        ASSERT_EQ(s.Position(), pos);
    }
    // Compares the bytes as a vector; the reads below fetch them again through the stream's own
    // path.
    ASSERT_TRUE(s.Data() == model);
    std::vector<uint8_t> back(model.size());
    s.SetPosition(0);
    s.ReadBuffer(back.data(), int64_t(back.size()));
    ASSERT_TRUE(back == model);
    uint8_t past;
    EXPECT_EQ(s.Read(&past, 1), 0);

    ASSERT_TRUE(s.TakeData() == model);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    // The emptied stream works as a new one.
    s.WriteU32(0x01020304);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadU32(), 0x01020304u);
    EXPECT_EQ(s.Size(), 4);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(, MemoryStreamGrowth, testing::ValuesIn(kGrowthCases),
    [](const testing::TestParamInfo<TGrowthCase>& info) { return std::string(info.param.Name); });

TEST(MemoryStream, VectorBytesComeAndGoWithoutACopy)
{
    std::vector<uint8_t> v(3 * MB, 7);
    // Taken before the move, which leaves the vector's buffer at the same address.
    const uint8_t* bytes = v.data();
    TRSMemoryStream s(std::move(v));
    EXPECT_EQ(s.Memory(), bytes);
    s.SetPosition(MB);
    // Writes inside the existing size, so there is no need for a new buffer.
    s.WriteU8(9);
    const std::vector<uint8_t> taken = s.TakeData();
    EXPECT_EQ(taken.data(), bytes);
    EXPECT_EQ(taken[MB], 9);

    // A cleared large stream starts over.
    TRSMemoryStream big;
    big.SetSize(2 * MB);
    big.Clear();
    EXPECT_EQ(big.Size(), 0);
    EXPECT_EQ(big.Position(), 0);
    big.SetSize(3);
    EXPECT_TRUE(big.Data() == std::vector<uint8_t>(3, 0));
}
