// Looking at the first bytes of a stream without moving it: what the
// recognisers and frame counters of the codecs use.
#pragma once

#include "core/stream/rsstream.h"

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

// count bytes at base + offset, zero-filled where the stream ends (all zero
// for a negative position).
std::vector<uint8_t> RSPeekAt(TRSStream& stream, int64_t base, int64_t offset, size_t count);
// The bytes up to the first zero, within the first count.
std::string RSPeekText(const std::vector<uint8_t>& bytes, size_t count);
