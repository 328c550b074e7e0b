#include "codecs/rspeek.h"

std::vector<uint8_t> RSPeekAt(TRSStream& stream, int64_t base, int64_t offset, size_t count)
{
    std::vector<uint8_t> buf(count, 0);
    if (offset < 0 || base + offset < 0) return buf;
    stream.SetPosition(base + offset);
    int64_t got = 0;
    while (size_t(got) < count) {
        const int64_t r = stream.Read(buf.data() + got, int64_t(count) - got);
        if (r <= 0) break;
        got += r;
    }
    return buf;
}

std::string RSPeekText(const std::vector<uint8_t>& bytes, size_t count)
{
    std::string t;
    for (size_t i = 0; i < count && i < bytes.size() && bytes[i] != 0; ++i) t += char(bytes[i]);
    return t;
}
