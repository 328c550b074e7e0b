// The dictionary's text parsers on arbitrary text; whatever parses must dump
// and parse again.
#include "core/base/rsdictionary.h"
#include "core/base/rsdefs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Pairs of bytes as UTF-16 code units, so surrogates and every unit occur.
    std::u16string text;
    text.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    }
    // Also as plain bytes, which reaches the ASCII syntax more often.
    std::u16string bytes(data, data + size);
    for (const std::u16string* t : {&text, &bytes}) {
        TRSDictionary d;
        const bool ok = d.Parse(*t);
        const std::u16string brace = d.Dump(0);
        d.Dump(1);
        d.Dump(2);
        // A good parse of the brace form dumps to text that parses again (the
        // angle form nests twice as deep in braces, so it may meet the limit).
        size_t first = 0;
        while (first < t->size() && ((*t)[first] == 8 || (*t)[first] == 10 || (*t)[first] == 13 || (*t)[first] == 32)) {
            ++first;
        }
        TRSDictionary again;
        if (ok && first < t->size() && (*t)[first] == u'{' && !again.Parse(brace)) {
            __builtin_trap();
        }
        try {
            TRSDictionary copy;
            copy.Assign(d);
            copy.GetString(u"#text", true);
        } catch (const ERSException&) {
        }
    }
    return 0;
}
