// Plain records and colour texts; no Qt here (the property texts of layers
// are fuzzed without the gui toolkit).
#include "layers/rscanvasdefs.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// The sign is dropped, so -16 and 16 both give 12 (16 * 72 / 96). Converting to double before fabs
// keeps even the lowest int32_t from overflowing.
int32_t TRSFont::Size() const
{
    // Positive heights include the internal leading; without metrics the
    // cell height stands for the em height.
    const double h = std::fabs(double(Height));
    return int32_t(std::nearbyint(h * 72.0 / RSFontPixelsPerInch));
}

void TRSFont::SetSize(int32_t points)
{
    // 12 points become -16, and 10 points become -13 (13.33 rounded). Rounding moves the height by
    // at most half a pixel, or 0.375 point, so Size() gives back the same whole number: 13 * 72 /
    // 96 = 9.75, which rounds to 10.
    Height = -int32_t(std::nearbyint(double(points) * RSFontPixelsPerInch / 72.0));
}

void TRSCanvasTextStyling::SetBorderWidth(int32_t v)
{
    // Setting the same width again does not fire OnChange.
    if (v == FBorderWidth) return;
    FBorderWidth = v;
    if (OnChange) OnChange(this);
}

void TRSCanvasTextStyling::Assign(const TRSCanvasTextStyling& s)
{
    // The width goes through its setter, so a copy fires OnChange at most once, and only when the
    // width differs. The target keeps its own OnChange handler.
    SetBorderWidth(s.FBorderWidth);
    FBorderColor = s.FBorderColor;
    FBorderLineJoin = s.FBorderLineJoin;
    FFillTransparency1 = s.FFillTransparency1;
    FFillTransparency2 = s.FFillTransparency2;
    FFillColor2 = s.FFillColor2;
    FFillGradient = s.FFillGradient;
}

// Compares the seven stored values and leaves out OnChange, since two std::function objects cannot
// be compared.
bool TRSCanvasTextStyling::SameAs(const TRSCanvasTextStyling& s) const
{
    return FBorderWidth == s.FBorderWidth && FBorderColor == s.FBorderColor && FBorderLineJoin == s.FBorderLineJoin &&
        FFillTransparency1 == s.FFillTransparency1 && FFillTransparency2 == s.FFillTransparency2 &&
        FFillColor2 == s.FFillColor2 && FFillGradient == s.FFillGradient;
}

namespace {

// Puts the platform index under a high byte of 0xFF: Sys(15) is 0xFF00000F.
constexpr TColor Sys(uint32_t index)
{
    return TColor(0xFF000000u | index);
}

struct NamedColor {
    const char* Name;
    TColor Color;
};

// Red sits in the low byte, so clRed is 0x0000FF and clBlue 0xFF0000. Both conversions scan from
// the top; if two entries shared a colour, the first would name it.
constexpr NamedColor ColorNames[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", Sys(0)},
    {"clBackground", Sys(1)},
    {"clActiveCaption", Sys(2)},
    {"clInactiveCaption", Sys(3)},
    {"clMenu", Sys(4)},
    {"clWindow", Sys(5)},
    {"clWindowFrame", Sys(6)},
    {"clMenuText", Sys(7)},
    {"clWindowText", Sys(8)},
    {"clCaptionText", Sys(9)},
    {"clActiveBorder", Sys(10)},
    {"clInactiveBorder", Sys(11)},
    {"clAppWorkSpace", Sys(12)},
    {"clHighlight", Sys(13)},
    {"clHighlightText", Sys(14)},
    {"clBtnFace", Sys(15)},
    {"clBtnShadow", Sys(16)},
    {"clGrayText", Sys(17)},
    {"clBtnText", Sys(18)},
    {"clInactiveCaptionText", Sys(19)},
    {"clBtnHighlight", Sys(20)},
    {"cl3DDkShadow", Sys(21)},
    {"cl3DLight", Sys(22)},
    {"clInfoText", Sys(23)},
    {"clInfoBk", Sys(24)},
};

// Compares without regard to case. The loop ends with the shorter text, so the final test must
// find both at their end; otherwise "clBtn" would match "clBtnFace".
bool SameText(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return i == a.size() && b[i] == 0;
}

} // namespace

std::string RSColorToString(TColor c)
{
    for (const NamedColor& n : ColorNames)
        if (n.Color == c) return n.Name;
    char buf[16];
    // Eight digits keep the high byte, so RSStringToColor reads the same value back: 0x123456
    // becomes "$00123456".
    std::snprintf(buf, sizeof buf, "$%08X", unsigned(uint32_t(c)));
    return buf;
}

// On failure c keeps its old value.
bool RSStringToColor(const std::string& text, TColor& c)
{
    if (text.empty()) return false;
    for (const NamedColor& n : ColorNames)
        if (SameText(text, n.Name)) {
            c = n.Color;
            return true;
        }
    const char* s = text.c_str();
    bool negative = false;
    // The sign comes before the base prefix, so "-$10" is -16.
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    int base = 10;
    if (*s == '$') {
        base = 16;
        ++s;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // Rejects a sign or prefix without digits, such as "-" or "$".
    if (!*s) return false;
    uint64_t v = 0;
    for (; *s; ++s) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (base == 16 && std::isxdigit((unsigned char)*s))
            d = std::tolower((unsigned char)*s) - 'a' + 10;
        else
            return false;
        v = v * base + d;
        // Checked after each digit, so v is below 2^32 before the next multiplication and cannot
        // wrap in 64 bits.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (negative) {
        // Negative numbers reach down to -2147483648, while unsigned ones go up to 0xFFFFFFFF so
        // that system colours can be written as numbers: "$FF00000F" is clBtnFace.
        if (v > 0x80000000ull) return false;
        c = TColor(-int64_t(v));
    } else
        c = TColor(uint32_t(v));
    return true;
}
