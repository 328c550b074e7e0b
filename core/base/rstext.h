// Text conversions shared by the whole library.
//
// In memory, text is UTF-8 (std::string); wide text is UTF-16 (std::u16string).
// The one rule for 8-bit text in streams and files is Windows-1252: it is
// converted to UTF-8 when read and from UTF-8 when written. Every conversion
// accepts any input: malformed sequences become U+FFFD (or "?" in Windows-1252),
// nothing raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Code point used for malformed input.
constexpr char32_t RSReplacementChar = 0xFFFD;

// Decodes one code point from s at pos and advances pos (by at least one byte).
// A malformed sequence, an overlong form, a surrogate or a value above U+10FFFF
// gives RSReplacementChar and advances by one byte.
char32_t RSDecodeUtf8(std::string_view s, size_t& pos);
// Appends c as UTF-8 (surrogates and values above U+10FFFF as U+FFFD).
void RSAppendUtf8(std::string& out, char32_t c);
// Decodes one code point from UTF-16; an unpaired surrogate gives RSReplacementChar.
char32_t RSDecodeUtf16(std::u16string_view s, size_t& pos);
void RSAppendUtf16(std::u16string& out, char32_t c);

bool RSIsValidUtf8(std::string_view s);

std::u16string RSUtf8ToUtf16(std::string_view s);
std::string RSUtf16ToUtf8(std::u16string_view s);
std::u32string RSUtf8ToUtf32(std::string_view s);
std::string RSUtf32ToUtf8(std::u32string_view s);

// Windows-1252 <-> UTF-8. The five bytes that code page leaves undefined
// (81, 8D, 8F, 90, 9D) map to the C1 controls of the same value so that every
// byte string survives the round trip. Characters without a Windows-1252 form
// are written as "?".
std::string RSCp1252ToUtf8(std::string_view s);
std::string RSUtf8ToCp1252(std::string_view s);
char32_t RSCp1252ToChar(uint8_t b);
// The Windows-1252 byte of c, or -1 when there is none.
int RSCharToCp1252(char32_t c);

// Full Unicode case folding (the C and F mappings): the form in which two texts
// that differ only in case are equal. RSCaseFoldChar writes up to three code
// points into out and returns how many.
int RSCaseFoldChar(char32_t c, char32_t out[3]);
std::u32string RSCaseFold(std::u32string_view s);
std::string RSCaseFoldUtf8(std::string_view s);
std::u16string RSCaseFoldUtf16(std::u16string_view s);

// Case-insensitive comparison by case folding: <0, 0, >0 in code point order of
// the folded texts.
int RSCompareTextCI(std::u16string_view a, std::u16string_view b);
int RSCompareTextCI(std::string_view a, std::string_view b);
inline bool RSSameTextCI(std::u16string_view a, std::u16string_view b)
{
    return RSCompareTextCI(a, b) == 0;
}
inline bool RSSameTextCI(std::string_view a, std::string_view b)
{
    return RSCompareTextCI(a, b) == 0;
}

// ASCII-only helpers for format keywords and file extensions.
std::string RSAsciiUpper(std::string_view s);
std::string RSAsciiLower(std::string_view s);
bool RSSameAsciiCI(std::string_view a, std::string_view b);

// The lines of a text broken at CR, LF or CR LF; an empty text is one empty line.
std::vector<std::string> RSSplitLines(std::string_view text);

// Text for std::u16string literals built at run time: RSU16("abc").
inline std::u16string RSU16(std::string_view utf8)
{
    return RSUtf8ToUtf16(utf8);
}
