/*
 * Converts font records and memo character formats to and from fixed little-endian byte layouts,
 * turns both into canvas fonts, and classifies object kinds. The wide and 8-bit font forms share
 * their first 28 bytes through one pair of helpers and differ only in how the face follows.
 * Reading a font normalises it, while a character format is carried over byte for byte. The byte
 * functions take bare pointers and check no length, so the caller must supply the whole record:
 * 92, 60 or 280 bytes.
 */
#include "vect/rsvrecord.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/base/rsbytes.h"
#include "core/base/rstext.h"

static_assert(sizeof(char16_t) == 2);

// ---------------------------------------------------------------- TRSLogFontW

std::u16string TRSLogFontW::Face() const
{
    // The size test comes first, so an array without a zero yields all 32 units and is not read
    // past its end.
    size_t n = 0;
    while (n < FaceName.size() && FaceName[n] != 0) ++n;
    return std::u16string(FaceName.data(), n);
}

std::string TRSLogFontW::FaceUtf8() const
{
    return RSUtf16ToUtf8(Face());
}

void TRSLogFontW::SetFace(std::u16string_view face)
{
    FaceName.fill(0);
    // Copying at most 31 units leaves the last one zero from the fill above, which keeps the face
    // terminated.
    const size_t n = std::min(face.size(), MaxFaceLength);
    std::copy_n(face.data(), n, FaceName.data());
}

void TRSLogFontW::SetFaceUtf8(std::string_view face)
{
    SetFace(RSUtf8ToUtf16(face));
}

namespace {

// The fields ahead of the face name: 20 bytes of integers and 8 single bytes.
void PutHead(const TRSLogFontW& f, uint8_t* out)
{
    // The casts keep the bit pattern of negative values: a height of -13 is stored as F3 FF FF FF.
    RSPutLE32(out + 0, uint32_t(f.Height));
    RSPutLE32(out + 4, uint32_t(f.Width));
    RSPutLE32(out + 8, uint32_t(f.Escapement));
    RSPutLE32(out + 12, uint32_t(f.Orientation));
    RSPutLE32(out + 16, uint32_t(f.Weight));
    const uint8_t bytes[8] = {
        f.Italic, f.Underline, f.StrikeOut, f.CharSet, f.OutPrecision, f.ClipPrecision, f.Quality, f.PitchAndFamily};
    std::memcpy(out + 20, bytes, 8);
}

void GetHead(TRSLogFontW& f, const uint8_t* in)
{
    f.Height = int32_t(RSGetLE32(in + 0));
    // |INT32_MIN| has no int32: every consumer takes the magnitude.
    if (f.Height == INT32_MIN) f.Height = INT32_MIN + 1;
    f.Width = int32_t(RSGetLE32(in + 4));
    f.Escapement = int32_t(RSGetLE32(in + 8));
    f.Orientation = int32_t(RSGetLE32(in + 12));
    f.Weight = int32_t(RSGetLE32(in + 16));
    f.Italic = in[20], f.Underline = in[21], f.StrikeOut = in[22], f.CharSet = in[23];
    f.OutPrecision = in[24], f.ClipPrecision = in[25], f.Quality = in[26], f.PitchAndFamily = in[27];
}

} // namespace

void TRSLogFontW::ToBytes(uint8_t* out) const
{
    PutHead(*this, out);
    // The face takes 32 units of two bytes from offset 28, so the record ends at 92.
    for (size_t i = 0; i < FaceName.size(); ++i) RSPutLE16(out + 28 + 2 * i, uint16_t(FaceName[i]));
}

TRSLogFontW TRSLogFontW::FromBytes(const uint8_t* in)
{
    TRSLogFontW f;
    GetHead(f, in);
    for (size_t i = 0; i < f.FaceName.size(); ++i) f.FaceName[i] = char16_t(RSGetLE16(in + 28 + 2 * i));
    // Must precede the Face() call below, which then finds a terminator at unit 31 at the latest.
    f.FaceName.back() = 0;
    // Units after the terminator are not part of the value.
    const size_t n = f.Face().size();
    // The defaulted equality compares all 32 units, so leftovers here would make two fonts with
    // the same face differ.
    std::fill(f.FaceName.begin() + ptrdiff_t(n), f.FaceName.end(), char16_t(0));
    return f;
}

TRSLogFontW TRSLogFontW::FromBytesA(const uint8_t* in)
{
    TRSLogFontW f;
    GetHead(f, in);
    std::string face;
    // Stops at a zero or after 31 characters, so byte 59, the last of the record, is never taken
    // as part of the face.
    for (size_t i = 0; i < 31 && in[28 + i] != 0; ++i) face.push_back(char(in[28 + i]));
    f.SetFace(RSUtf8ToUtf16(RSCp1252ToUtf8(face)));
    return f;
}

void TRSLogFontW::ToBytesA(uint8_t* out) const
{
    PutHead(*this, out);
    std::memset(out + 28, 0, 32);
    const std::string face = RSUtf8ToCp1252(FaceUtf8());
    // At most 31 bytes are copied over the zeroed field, so its last byte remains a terminator.
    std::memcpy(out + 28, face.data(), std::min<size_t>(face.size(), 31));
}

// ---------------------------------------------------------------- TRSVCharFormat

std::string TRSVCharFormat::FontName() const
{
    // NameLength is one byte, at most 255, which is exactly the size of Name, so any stored length
    // stays inside the array.
    return RSCp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(Name.data()), NameLength));
}

void TRSVCharFormat::SetFontName(std::string_view utf8)
{
    const std::string bytes = RSUtf8ToCp1252(utf8);
    // Clears the tail of a longer earlier name, which would otherwise count in comparisons and be
    // stored.
    Name.fill(0);
    NameLength = uint8_t(std::min<size_t>(bytes.size(), Name.size()));
    std::memcpy(Name.data(), bytes.data(), NameLength);
}

void TRSVCharFormat::ToBytes(uint8_t* out) const
{
    RSPutLE32(out, uint32_t(RefCount));
    out[4] = NameLength;
    std::memcpy(out + 5, Name.data(), Name.size());
    RSPutLE32(out + 260, uint32_t(Height));
    out[264] = Style;
    std::memcpy(out + 265, Padding.data(), Padding.size());
    RSPutLE32(out + 268, uint32_t(Color));
    RSPutLE32(out + 272, uint32_t(BackColor));
    out[276] = BackStyle;
    out[277] = Alignment;
    std::memcpy(out + 278, Reserved.data(), Reserved.size());
}

TRSVCharFormat TRSVCharFormat::FromBytes(const uint8_t* in)
{
    TRSVCharFormat f;
    f.RefCount = int32_t(RSGetLE32(in));
    f.NameLength = in[4];
    std::memcpy(f.Name.data(), in + 5, f.Name.size());
    f.Height = int32_t(RSGetLE32(in + 260));
    f.Style = in[264];
    std::memcpy(f.Padding.data(), in + 265, f.Padding.size());
    f.Color = TColor(RSGetLE32(in + 268));
    f.BackColor = TColor(RSGetLE32(in + 272));
    f.BackStyle = in[276];
    f.Alignment = in[277];
    std::memcpy(f.Reserved.data(), in + 278, f.Reserved.size());
    return f;
}

bool TRSVCharFormat::SameFormat(const TRSVCharFormat& o) const
{
    // Works on a copy that takes over the other's count, so the full equality decides on the
    // remaining fields and neither operand changes.
    TRSVCharFormat a = *this;
    a.RefCount = o.RefCount;
    return a == o;
}

// ---------------------------------------------------------------- helpers

TRSFont RSVCanvasFont(const TRSLogFontW& lf, TColor color)
{
    TRSFont f;
    f.Name = lf.FaceUtf8();
    if (f.Name.empty()) f.Name = "Arial";
    f.Charset = lf.CharSet;
    f.Color = color;
    f.Height = lf.Height;
    // Weights from 600 up count as bold: 700 does, 500 does not.
    f.Style = uint8_t((lf.Weight >= 600 ? fsBold : 0) | (lf.Italic ? fsItalic : 0) | (lf.Underline ? fsUnderline : 0) |
        (lf.StrikeOut ? fsStrikeOut : 0));
    return f;
}

TRSFont RSVCanvasFont(const TRSVCharFormat& c)
{
    TRSFont f;
    f.Name = c.FontName();
    if (f.Name.empty()) f.Name = "Arial";
    f.Color = c.Color;
    // Only a height of 0 is replaced; negative and positive heights pass unchanged.
    f.Height = c.Height == 0 ? -1 : c.Height;
    f.Style = uint8_t(c.Style & 15);
    return f;
}

uint8_t RSVFontQuality(uint8_t q)
{
    // Indexed by the text quality code: 1 (ClearType) gives 5 and 6 (proof) gives 2. Codes above 6
    // fall back to 0, the platform default.
    static constexpr uint8_t Map[7] = {4, 5, 6, 0, 1, 3, 2};
    return q < 7 ? Map[q] : 0;
}

bool RSVKindKeepsDirection(TRSVObjectKind k)
{
    // A kind code beyond the table matches none of these and yields false, like okNone.
    return k == okLine || k == okRuler || k == okPolyline || k == okLineLabel;
}

bool RSVKindHasText(TRSVObjectKind k)
{
    return k == okText || k == okLineLabel || k == okExtended || k == okMemo;
}

bool RSVKindHasFont(TRSVObjectKind k)
{
    return RSVKindHasText(k) || k == okRuler || k == okAngle;
}
