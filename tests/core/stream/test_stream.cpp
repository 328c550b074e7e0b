#include "core/stream/rsstream.h"

#include <gtest/gtest.h>

TEST(MemoryStream, FieldsRoundTripInBothByteOrders)
{
    TRSMemoryStream s;
    s.WriteU16(0x1234);
    s.WriteU32(0xA1B2C3D4);
    s.WriteU32BE(0x01020304);
    s.WriteF64(-2.5);
    EXPECT_EQ(s.Size(), 18);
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
    EXPECT_EQ(s.Read(buf, 8), 3);
    s.SetPosition(1);
    EXPECT_THROW(s.ReadBuffer(buf, 3), ERSStreamError);
}
