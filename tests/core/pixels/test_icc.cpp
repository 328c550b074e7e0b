// Colour-profile holder and transforms.
#include "core/pixels/rsicc.h"
#include "core/stream/rsstream.h"

#include <gtest/gtest.h>

TEST(ICC, BuiltInProfilesOpen)
{
    EXPECT_TRUE(TRSICC::BuiltInSRGB().IsValid());
    // The signature's first character sits in the top byte: 'R' is 0x52 and the padding space is
    // 0x20.
    EXPECT_EQ(TRSICC::BuiltInSRGB().ColorSpace(), 0x52474220u); // 'RGB '
    EXPECT_TRUE(TRSICC::BuiltInAdobeRGB().IsValid());
    EXPECT_EQ(TRSICC::BuiltInAdobeRGB().Description(), "Adobe RGB (1998) compatible");
    EXPECT_TRUE(TRSICC::BuiltInCMYK().IsValid());
    EXPECT_EQ(TRSICC::BuiltInCMYK().ColorSpace(), 0x434D594Bu); // 'CMYK'
    TRSICC p;
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_FALSE(p.IsValid());
    p.AssignSRGBProfile();
    EXPECT_EQ(p, TRSICC::BuiltInSRGB());
}

TEST(ICC, StreamsAndRejectsGarbage)
{
    TRSMemoryStream s;
    TRSICC::BuiltInAdobeRGB().SaveToStream(s);
    EXPECT_EQ(s.Size(), TRSICC::BuiltInAdobeRGB().Size());
    s.SetPosition(0);
    TRSICC back;
    back.LoadFromStream(s, s.Size());
    EXPECT_EQ(back, TRSICC::BuiltInAdobeRGB());
    s.SetPosition(0);
    // Asking for one byte more than the stream holds must raise rather than give a shortened
    // profile.
    EXPECT_THROW(back.LoadFromStream(s, s.Size() + 1), ERSException);

    std::vector<uint8_t> junk(TRSICC::BuiltInSRGB().Bytes());
    // An ICC header is 128 bytes, so it stays intact and the damage falls on every third byte of
    // the tag table and tag data behind it.
    for (size_t i = 128; i < junk.size(); i += 3) junk[i] ^= 0x5A;
    TRSICC bad(junk.data(), int64_t(junk.size()));
    bad.IsValid(); // must not crash either way
    TRSICC tiny("acsp", 4);
    EXPECT_FALSE(tiny.IsValid());
    // An unusable source profile must not throw in the constructor; the transform only reports
    // itself as not valid.
    TRSICCTransform t(tiny, TRSICCPixel::RGB8, TRSICC::BuiltInSRGB(), TRSICCPixel::RGB8);
    EXPECT_FALSE(t.IsValid());
}

TEST(ICC, TransformBetweenProfiles)
{
    // With one profile on both sides only the channel order changes: BGR 10, 20, 30 comes out as
    // RGB 30, 20, 10, give or take 1 for rounding.
    TRSICCTransform same(TRSICC::BuiltInSRGB(), TRSICCPixel::BGR8, TRSICC::BuiltInSRGB(), TRSICCPixel::RGB8);
    ASSERT_TRUE(same.IsValid());
    uint8_t in[6] = {10, 20, 30, 200, 100, 50}, out[6];
    same.Apply(in, out, 2);
    EXPECT_NEAR(out[0], 30, 1);
    EXPECT_NEAR(out[2], 10, 1);
    EXPECT_NEAR(out[3], 50, 1);
    // sRGB green inside the wider Adobe RGB gamut needs some red and blue.
    TRSICCTransform wide(TRSICC::BuiltInSRGB(), TRSICCPixel::RGB8, TRSICC::BuiltInAdobeRGB(), TRSICCPixel::RGB8);
    ASSERT_TRUE(wide.IsValid());
    uint8_t g[3] = {0, 255, 0}, w[3];
    wide.Apply(g, w, 1);
    EXPECT_GT(w[0], 100);
    EXPECT_GT(w[2], 20);
    // Layouts that do not fit the profile give no transform.
    TRSICCTransform wrong(TRSICC::BuiltInSRGB(), TRSICCPixel::CMYK8, TRSICC::BuiltInSRGB(), TRSICCPixel::RGB8);
    EXPECT_FALSE(wrong.IsValid());
}
