// The private clipboard form of memo text on arbitrary bytes: what the
// reader takes must be n characters with no zero among them and n sound
// formats, and written back it must give the same characters and formats.
#include "vect/rstextc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    std::vector<TRSVCharFormat> formats;
    if (!RSVParseTextMemoBytes(data, size, text, formats)) return 0;
    if (formats.size() != text.size()) std::abort();
    for (char16_t c : text)
        if (c == 0) std::abort();
    for (const TRSVCharFormat& f : formats)
        if (f.Height == 0 || f.Alignment > 3 || f.RefCount != 0) std::abort();
    const std::vector<uint8_t> again = RSVTextMemoBytes(text, formats);
    std::u16string text2;
    std::vector<TRSVCharFormat> formats2;
    if (!RSVParseTextMemoBytes(again.data(), again.size(), text2, formats2)) std::abort();
    if (text2 != text || formats2 != formats) std::abort();
    return 0;
}
