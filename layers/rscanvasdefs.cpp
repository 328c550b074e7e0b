#include "layers/rscanvasdefs.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int32_t TRSFont::Size() const
{
    // Positive heights include the internal leading; without metrics the
    // cell height stands for the em height.
    const double h = std::fabs(double(Height));
    return int32_t(std::nearbyint(h * 72.0 / RSFontPixelsPerInch));
}

void TRSFont::SetSize(int32_t points)
{
    Height = -int32_t(std::nearbyint(double(points) * RSFontPixelsPerInch / 72.0));
}

void TRSCanvasTextStyling::SetBorderWidth(int32_t v)
{
    if (v == FBorderWidth)
        return;
    FBorderWidth = v;
    if (OnChange)
        OnChange(this);
}

void TRSCanvasTextStyling::Assign(const TRSCanvasTextStyling& s)
{
    SetBorderWidth(s.FBorderWidth);
    FBorderColor = s.FBorderColor;
    FBorderLineJoin = s.FBorderLineJoin;
    FFillTransparency1 = s.FFillTransparency1;
    FFillTransparency2 = s.FFillTransparency2;
    FFillColor2 = s.FFillColor2;
    FFillGradient = s.FFillGradient;
}

bool TRSCanvasTextStyling::SameAs(const TRSCanvasTextStyling& s) const
{
    return FBorderWidth == s.FBorderWidth && FBorderColor == s.FBorderColor &&
           FBorderLineJoin == s.FBorderLineJoin && FFillTransparency1 == s.FFillTransparency1 &&
           FFillTransparency2 == s.FFillTransparency2 && FFillColor2 == s.FFillColor2 &&
           FFillGradient == s.FFillGradient;
}

namespace {

// Classic defaults of the platform's system colours, as $BBGGRR.
constexpr uint32_t SystemColors[25] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF,
};

struct NamedColor {
    const char* Name;
    TColor Color;
};

constexpr NamedColor ColorNames[] = {
    {"clBlack", 0x000000},       {"clMaroon", 0x000080},     {"clGreen", 0x008000},
    {"clOlive", 0x008080},       {"clNavy", 0x800000},       {"clPurple", 0x800080},
    {"clTeal", 0x808000},        {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},         {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},        {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},       {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},       {"clMedGray", 0xA4A0A0},    {"clNone", clNone},
    {"clDefault", clDefault},    {"clScrollBar", clScrollBar}, {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption}, {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu},          {"clWindow", clWindow},     {"clWindowFrame", clWindowFrame},
    {"clMenuText", clMenuText},  {"clWindowText", clWindowText}, {"clCaptionText", clCaptionText},
    {"clActiveBorder", clActiveBorder}, {"clInactiveBorder", clInactiveBorder},
    {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},  {"clBtnText", clBtnText},
    {"clInactiveCaptionText", clInactiveCaptionText}, {"clBtnHighlight", clBtnHighlight},
    {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight}, {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
};

bool SameText(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

} // namespace

TColor RSResolveColor(TColor c)
{
    const uint32_t u = uint32_t(c);
    if ((u & 0xFF000000u) == 0xFF000000u) {
        const uint32_t index = u & 0xFF;
        return index < 25 ? TColor(SystemColors[index]) : clBlack;
    }
    if (c == clNone || c == clDefault)
        return c;
    return TColor(u & 0xFFFFFF);
}

uint32_t RSColorToARGB(TColor c, uint8_t alpha)
{
    if (c == clNone)
        return 0x00FFFFFFu;
    const TColor r = RSResolveColor(c);
    if (r == clDefault)
        return uint32_t(alpha) << 24;
    return (uint32_t(alpha) << 24) | (uint32_t(RSColorRed(r)) << 16) |
           (uint32_t(RSColorGreen(r)) << 8) | uint32_t(RSColorBlue(r));
}

std::string RSColorToString(TColor c)
{
    for (const NamedColor& n : ColorNames)
        if (n.Color == c)
            return n.Name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%08X", unsigned(uint32_t(c)));
    return buf;
}

bool RSStringToColor(const std::string& text, TColor& c)
{
    if (text.empty())
        return false;
    for (const NamedColor& n : ColorNames)
        if (SameText(text, n.Name)) {
            c = n.Color;
            return true;
        }
    const char* s = text.c_str();
    bool negative = false;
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
    if (!*s)
        return false;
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
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (negative) {
        if (v > 0x80000000ull)
            return false;
        c = TColor(-int64_t(v));
    } else
        c = TColor(uint32_t(v));
    return true;
}
