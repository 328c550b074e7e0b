#include "core/base/rstext.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

TEST(Text, Utf8Utf16RoundTripIncludingSurrogatePairs)
{
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € 😀 z
    const std::u16string w = RSUtf8ToUtf16(s);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[1], u'\u00E9');
    EXPECT_EQ(w[2], u'\u20AC');
    EXPECT_EQ(w[3], 0xD83D);
    EXPECT_EQ(w[4], 0xDE00);
    EXPECT_EQ(RSUtf16ToUtf8(w), s);
}

TEST(Text, MalformedInputIsReplacedNotFatal)
{
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF", u"\uFFFD"}, // never valid
        {"\xC3", u"\uFFFD"}, // truncated
        {"\xC0\xAF", u"\uFFFD\uFFFD"}, // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"a\xE2\x82z", u"a\uFFFD\uFFFDz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RSUtf8ToUtf16(c.in), c.out) << c.in;
        EXPECT_FALSE(RSIsValidUtf8(c.in));
    }
    // Unpaired surrogates in UTF-16.
    const std::u16string bad = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    EXPECT_EQ(RSUtf16ToUtf8(bad),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD");
    EXPECT_TRUE(RSIsValidUtf8("plain \xC3\xA9"));
}

TEST(Text, Windows1252BothWays)
{
    // 0x80 euro, 0x9F Ÿ, 0xE9 é, 0x81 undefined (kept as the C1 control).
    const std::string bytes = "\x80\x9F\xE9\x81";
    const std::string utf8 = RSCp1252ToUtf8(bytes);
    EXPECT_EQ(utf8, "\xE2\x82\xAC\xC5\xB8\xC3\xA9\xC2\x81");
    EXPECT_EQ(RSUtf8ToCp1252(utf8), bytes);
    // Every byte survives the round trip.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(char(b));
    }
    EXPECT_EQ(RSUtf8ToCp1252(RSCp1252ToUtf8(all)), all);
    // Characters outside the code page and malformed UTF-8 become "?".
    EXPECT_EQ(RSUtf8ToCp1252("x\xE4\xB8\xAD\xFFy"), "x??y");
}

TEST(Text, CaseFoldingComparesUnicodeCase)
{
    EXPECT_TRUE(RSSameTextCI(u"Name", u"NAME"));
    EXPECT_TRUE(RSSameTextCI(u"\u0416\u0418\u0412", u"\u0436\u0438\u0432")); // Cyrillic
    EXPECT_FALSE(RSSameTextCI(u"\u0416", u"\u0418")); // distinct non-Latin keys stay distinct
    EXPECT_TRUE(RSSameTextCI(u"\u03A3", u"\u03C2")); // capital sigma, final sigma
    EXPECT_TRUE(RSSameTextCI(u"Stra\u00DFe", u"STRASSE")); // full folding
    EXPECT_TRUE(RSSameTextCI(std::string("\xC3\x89t\xC3\xA9"), std::string("\xC3\xA9T\xC3\x89")));
    EXPECT_TRUE(RSSameTextCI(u"\U00010400", u"\U00010428")); // Deseret, outside the BMP
    EXPECT_LT(RSCompareTextCI(u"abc", u"ABD"), 0);
    EXPECT_GT(RSCompareTextCI(u"abcd", u"ABC"), 0);
    EXPECT_EQ(RSCaseFoldUtf8("\xC3\x84"
                             "Bc"),
        "\xC3\xA4"
        "bc");
}

TEST(Text, CaseFoldingAgreesWithPython)
{
    // Python's str.casefold is full case folding; compare on a sample of scripts.
    const std::string sample = "AZaz\xC3\x80\xC3\x9E\xC3\x9F\xC4\xB0\xC5\xBF\xCE\x90\xCE\xA3\xD0\x81\xD0\xAF\xD4\xB1"
                               "\xE1\xBA\x9E\xE2\x84\xAA\xE2\x85\xA0\xEF\xAC\x80\xEF\xBC\xA1\xF0\x90\x90\x80";
    const std::string path = std::string(RASTRUM_BINARY_DIR) + "/tests/casefold_sample.txt";
    WriteFileText(path, sample);
    const TRunResult python = RunPython(
        "import sys\nsys.stdout.buffer.write(open(sys.argv[1],'rb').read().decode().casefold().encode())\n", {path});
    ASSERT_TRUE(python.Ok());
    EXPECT_EQ(RSCaseFoldUtf8(sample), python.Out);
}
