// Looking at the first bytes of a stream without moving it: what the
// recognisers and frame counters of the codecs use.
#pragma once

#include "core/stream/rsstream.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Puts the stream back where it was found, whatever happened meanwhile.
class TRSPositionKeeper {
public:
    explicit TRSPositionKeeper(TRSStream& stream) : FStream(stream), FPosition(stream.Position()) { }
    ~TRSPositionKeeper()
    {
        try {
            FStream.SetPosition(FPosition);
        } catch (...) {
        }
    }
    TRSPositionKeeper(const TRSPositionKeeper&) = delete;
    TRSPositionKeeper& operator=(const TRSPositionKeeper&) = delete;
    int64_t Start() const { return FPosition; }

private:
    TRSStream& FStream;
    int64_t FPosition;
};

// count bytes at base + offset into out, zero-filled where the stream ends
// (all zero for a negative position).
void RSPeekAt(TRSStream& stream, int64_t base, int64_t offset, uint8_t* out, size_t count);
// The same into a buffer of its own.
std::vector<uint8_t> RSPeekAt(TRSStream& stream, int64_t base, int64_t offset, size_t count);
// A fixed number of bytes, for the short signatures.
template <size_t N>
std::array<uint8_t, N> RSPeek(TRSStream& stream, int64_t base, int64_t offset = 0)
{
    std::array<uint8_t, N> bytes;
    RSPeekAt(stream, base, offset, bytes.data(), N);
    return bytes;
}
// The bytes up to the first zero, within the first count.
std::string RSPeekText(const uint8_t* bytes, size_t count);
