// The byte records objects carry: the 92-byte wide font record, its 60-byte
// 8-bit form and the 280-byte memo character format, checked against Python
// struct layouts written from the record descriptions; and the rules of
// reading them (terminated face, a height with a magnitude) and of format
// equality.
#include "vect/rsvrecord.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/base/rstext.h"
#include "support/oracle.h"

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

std::vector<uint8_t> Unhex(const std::string& h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The layouts, field by field, little-endian and unpadded.
const char* Layouts = R"(
import struct, sys
LOGFONTW = struct.Struct('<iiiiiBBBBBBBB32H')   # height width escapement orientation weight, 8 bytes, face
LOGFONTA = struct.Struct('<iiiiiBBBBBBBB32s')
CHARFMT = struct.Struct('<iB255siB3xiiBB2x')    # count, name length, name, height, style, pad, colours, brush, align
def face16(s):
    u = [ord(c) for c in s] + [0] * 32
    return u[:32]
)";

} // namespace

TEST(VectRecord, FontRecordMatchesTheWideLayout)
{
    TRSLogFontW f;
    f.Height = -17;
    f.Width = 3;
    f.Escapement = 450;
    f.Orientation = -900;
    f.Weight = 700;
    f.Italic = 1, f.Underline = 2, f.StrikeOut = 3, f.CharSet = 4;
    f.OutPrecision = 5, f.ClipPrecision = 6, f.Quality = 7, f.PitchAndFamily = 8;
    f.SetFace(u"Liberation \u00e9");
    uint8_t bytes[TRSLogFontW::Size];
    f.ToBytes(bytes);
    const std::string py = std::string(Layouts) + R"(
assert LOGFONTW.size == 92 and LOGFONTA.size == 60 and CHARFMT.size == 280
print(LOGFONTW.pack(-17, 3, 450, -900, 700, 1, 2, 3, 4, 5, 6, 7, 8, *face16('Liberation \u00e9')).hex())
)";
    const TRunResult r = RunPython(py);
    ASSERT_TRUE(r.Ok()) << r.Out;
    EXPECT_EQ(r.Out.substr(0, 184), Hex(bytes, sizeof bytes));
    EXPECT_EQ(TRSLogFontW::FromBytes(bytes), f);
}

TEST(VectRecord, ReadingAFontRecordTerminatesItsFace)
{
    const std::string py = std::string(Layouts) + R"(
full = [ord('A')] * 32
print(LOGFONTW.pack(-2**31, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, *full).hex())
junk = face16('Abc')
junk[5] = ord('Z')                        # after the terminator
print(LOGFONTW.pack(12, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, *junk).hex())
print(LOGFONTA.pack(-11, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, 'Caf\u00e9'.encode('cp1252')).hex())
)";
    const TRunResult r = RunPython(py);
    ASSERT_TRUE(r.Ok()) << r.Out;
    std::istringstream in(r.Out);
    std::string a, b, c;
    in >> a >> b >> c;
    const TRSLogFontW full = TRSLogFontW::FromBytes(Unhex(a).data());
    EXPECT_EQ(full.Face(), std::u16string(31, u'A'));
    EXPECT_EQ(full.Height, INT32_MIN + 1);
    const TRSLogFontW junk = TRSLogFontW::FromBytes(Unhex(b).data());
    EXPECT_EQ(junk.Face(), u"Abc");
    TRSLogFontW clean;
    clean.Height = 12;
    clean.SetFace(u"Abc");
    EXPECT_EQ(junk, clean); // units after the terminator are not part of the value
    const std::vector<uint8_t> ab = Unhex(c);
    ASSERT_EQ(ab.size(), TRSLogFontW::SizeA);
    const TRSLogFontW fa = TRSLogFontW::FromBytesA(ab.data());
    EXPECT_EQ(fa.Face(), u"Caf\u00e9");
    EXPECT_EQ(fa.Height, -11);
    uint8_t back[TRSLogFontW::SizeA];
    fa.ToBytesA(back);
    EXPECT_EQ(Hex(back, sizeof back), c);
}

TEST(VectRecord, CharacterFormatMatchesItsLayout)
{
    TRSVCharFormat f;
    f.RefCount = 9;
    f.SetFontName("Liberation Sans");
    f.Height = -13;
    f.Style = fsBold | fsUnderline;
    f.Color = RSRGBToColor(1, 2, 3);
    f.BackColor = clNone;
    f.BackStyle = 1;
    f.Alignment = 3;
    uint8_t bytes[TRSVCharFormat::Size];
    f.ToBytes(bytes);
    const std::string py = std::string(Layouts) + R"(
data = bytes.fromhex(sys.argv[1])
count, n, name, height, style, colour, back, brush, align = CHARFMT.unpack(data)
assert data[265:268] == b'\0\0\0' and data[278:280] == b'\0\0'
print(count, n, name[:n].decode('cp1252'), height, style, colour, back, brush, align)
print(CHARFMT.pack(9, 15, b'Liberation Sans', -13, 5, 0x030201, 536870911, 1, 3).hex())
)";
    const TRunResult r = RunPython(py, {Hex(bytes, sizeof bytes)});
    ASSERT_TRUE(r.Ok()) << r.Out;
    std::istringstream in(r.Out);
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    EXPECT_EQ(line1, "9 15 Liberation Sans -13 5 197121 536870911 1 3");
    EXPECT_EQ(line2, Hex(bytes, sizeof bytes));
    const TRSVCharFormat back = TRSVCharFormat::FromBytes(Unhex(line2).data());
    EXPECT_EQ(back, f);
    EXPECT_EQ(back.FontName(), "Liberation Sans");
}

// Two formats are equal when the 276 bytes after the count are: the count
// does not matter, the padding and the unused tail of the name do.
TEST(VectRecord, FormatEqualityIgnoresOnlyTheCount)
{
    TRSVCharFormat a;
    a.SetFontName("Arial");
    TRSVCharFormat b = a;
    b.RefCount = 5;
    EXPECT_TRUE(a.SameFormat(b));
    b.Padding[1] = 1;
    EXPECT_FALSE(a.SameFormat(b));
    b = a;
    b.Name[200] = 'x';
    EXPECT_FALSE(a.SameFormat(b));
    b = a;
    b.SetFontName("Arial Black");
    b.SetFontName("Arial");
    EXPECT_TRUE(a.SameFormat(b)); // setting a name clears the old tail
    // A name beyond 255 bytes is cut.
    b.SetFontName(std::string(300, 'n'));
    EXPECT_EQ(b.NameLength, 255);
}

// The canvas form of a font record: face, height, style bits from the weight
// and flags; the text qualities map to the platform's qualities.
TEST(VectRecord, CanvasFontsAndQualities)
{
    TRSLogFontW lf;
    lf.SetFace(u"Liberation Serif");
    lf.Height = -22;
    lf.Weight = 700;
    lf.StrikeOut = 1;
    const TRSFont f = RSVCanvasFont(lf, RSRGBToColor(4, 5, 6));
    EXPECT_EQ(f.Name, "Liberation Serif");
    EXPECT_EQ(f.Height, -22);
    EXPECT_EQ(f.Style, fsBold | fsStrikeOut);
    EXPECT_EQ(f.Color, RSRGBToColor(4, 5, 6));
    const uint8_t expected[7] = {4, 5, 6, 0, 1, 3, 2};
    for (uint8_t q = 0; q < 7; ++q) EXPECT_EQ(RSVFontQuality(q), expected[q]);
}
