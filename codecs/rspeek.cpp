/*
 * Reads a few bytes at a given place in a stream and cuts text out of such bytes. The reads move
 * the stream, so a caller that needs its position kept holds a TRSPositionKeeper.
 */
#include "codecs/rspeek.h"

#include <cstring>

void RSPeekAt(TRSStream& stream, int64_t base, int64_t offset, uint8_t* out, size_t count)
{
    if (count == 0) return; // out may be the null data of an empty buffer
    std::memset(out, 0, count);
    if (offset < 0 || base + offset < 0) return;
    stream.SetPosition(base + offset);
    int64_t got = 0;
    // Read may deliver less than asked; with 4 of 10 bytes left, the last 6 stay 0.
    while (size_t(got) < count) {
        const int64_t r = stream.Read(out + got, int64_t(count) - got);
        if (r <= 0) break;
        got += r;
    }
}

std::vector<uint8_t> RSPeekAt(TRSStream& stream, int64_t base, int64_t offset, size_t count)
{
    std::vector<uint8_t> buf(count);
    RSPeekAt(stream, base, offset, buf.data(), count);
    return buf;
}

std::string RSPeekText(const uint8_t* bytes, size_t count)
{
    std::string t;
    for (size_t i = 0; i < count && bytes[i] != 0; ++i) t += char(bytes[i]);
    return t;
}
