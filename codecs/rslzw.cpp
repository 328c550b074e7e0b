// LZW decoding and encoding.
#include "codecs/rslzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

TRSLZWOptions Normalized(TRSLZWOptions o)
{
    o.RootBits = std::clamp(o.RootBits, 2, 8);
    o.EarlyChange = std::clamp(o.EarlyChange, 0, 1);
    return o;
}

} // namespace

// ------------------------------------------------------------------ decoding

TRSLZWDecoder::TRSLZWDecoder(const TRSLZWOptions& options) : FOptions(Normalized(options))
{
    FClear = 1u << FOptions.RootBits;
    FEnd = FClear + 1;
    Start(nullptr, 0);
}

void TRSLZWDecoder::Reset()
{
    FWidth = FOptions.RootBits + 1;
    FNext = FEnd + 1;
    FLimit = (1u << FWidth) - uint32_t(FOptions.EarlyChange);
    FHavePrev = false;
}

void TRSLZWDecoder::Start(uint8_t* out, size_t size)
{
    FBuffer = out;
    // Table positions are 32 bits: the largest GIF frame still fits.
    FSize = out ? std::min<size_t>(size, UINT32_MAX) : 0;
    FOut = 0;
    FBits = 0;
    FBitCount = 0;
    FEndAfterClear = false;
    FStatus = TRSLZWStatus::NeedInput;
    FUnused = 0;
    Reset();
}

// One code; false when decoding stops (FStatus says why).
inline bool TRSLZWDecoder::Step(uint32_t code)
{
    if (code == FClear) {
        Reset();
        return true;
    }
    if (code == FEnd) {
        FEndAfterClear = !FHavePrev;
        FStatus = TRSLZWStatus::Ended;
        return false;
    }
    uint8_t* out = FBuffer;
    const size_t at = FOut;
    const size_t room = FSize - at;
    uint32_t len;
    if (!FHavePrev) {
        // The first code after a clear: a literal.
        if (code >= FClear) {
            if (FOptions.Strict) {
                FStatus = TRSLZWStatus::Corrupt;
                return false;
            }
            code = 0;
        }
        if (room == 0) {
            FStatus = TRSLZWStatus::OutputFull;
            return false;
        }
        out[at] = uint8_t(code);
        FOut = at + 1;
        FHavePrev = true;
        FPrevPos = at;
        FPrevLen = 1;
        if (FOut < FSize) return true;
        FStatus = TRSLZWStatus::OutputFull;
        return false;
    }
    if (code < FClear) {
        len = 1;
        if (room == 0) {
            FStatus = TRSLZWStatus::OutputFull;
            return false;
        }
        out[at] = uint8_t(code);
    } else if (code < FNext) {
        len = FLen[code];
        const uint8_t* src = out + FPos[code];
        if (len <= 16 && room >= 16) {
            // The string ends before `at`; sixteen bytes are read before any is
            // written, and the bytes past the string are overwritten later.
            uint8_t chunk[16];
            std::memcpy(chunk, src, 16);
            std::memcpy(out + at, chunk, 16);
        } else {
            std::memcpy(out + at, src, std::min<size_t>(len, room));
        }
    } else if (code == FNext && FNext < uint32_t(RSLZWTableSize)) {
        // The string being defined: the previous one and its own first byte.
        // The previous string ends at `at`, so the copy runs forward over it.
        len = FPrevLen + 1;
        const uint8_t* src = out + FPrevPos;
        const size_t n = std::min<size_t>(len, room);
        for (size_t i = 0; i < n; ++i) out[at + i] = src[i];
    } else {
        FStatus = TRSLZWStatus::Corrupt;
        return false;
    }
    if (len > room) {
        FOut = FSize;
        FStatus = TRSLZWStatus::OutputFull;
        return false;
    }
    // The new entry: the previous string and the first byte of this one,
    // which follows it in the output.
    if (FNext < uint32_t(RSLZWTableSize)) {
        FPos[FNext] = uint32_t(FPrevPos);
        FLen[FNext] = uint16_t(FPrevLen + 1);
        ++FNext;
        if (FNext >= FLimit && FWidth < RSLZWMaxBits) {
            ++FWidth;
            FLimit = (1u << FWidth) - uint32_t(FOptions.EarlyChange);
        }
    } else if (FOptions.Strict) {
        FStatus = TRSLZWStatus::Corrupt;
        return false;
    }
    FPrevPos = at;
    FPrevLen = len;
    FOut = at + len;
    if (FOut == FSize) {
        FStatus = TRSLZWStatus::OutputFull;
        return false;
    }
    return true;
}

TRSLZWStatus TRSLZWDecoder::Decode(const uint8_t* data, size_t size)
{
    if (FStatus != TRSLZWStatus::NeedInput) return FStatus;
    FUnused = 0;
    if (FSize == 0 || FOut >= FSize) {
        FStatus = TRSLZWStatus::OutputFull;
        return FStatus;
    }
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    uint64_t bits = FBits;
    int32_t count = FBitCount;
    const bool msb = FOptions.BitOrder == TRSLZWBitOrder::MSBFirst;
    for (;;) {
        const int32_t width = FWidth;
        if (count < width) {
            // Whole bytes while they fit in the accumulator.
            if (msb) {
                while (count <= 56 && p < end) {
                    bits = (bits << 8) | *p++;
                    count += 8;
                }
            } else {
                while (count <= 56 && p < end) {
                    bits |= uint64_t(*p++) << count;
                    count += 8;
                }
            }
            if (count < width) break;
        }
        const uint32_t mask = (1u << width) - 1;
        uint32_t code;
        if (msb) {
            code = uint32_t(bits >> (count - width)) & mask;
        } else {
            code = uint32_t(bits) & mask;
            bits >>= width;
        }
        count -= width;
        if (!Step(code)) {
            FUnused = size_t(end - p) + size_t(count / 8);
            FBits = bits;
            FBitCount = count;
            return FStatus;
        }
    }
    FBits = bits;
    FBitCount = count;
    return FStatus;
}

TRSLZWStatus RSLZWDecode(
    const TRSLZWOptions& options, const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t* written)
{
    // The table is large: it lives on the heap, not on the caller's stack.
    auto decoder = std::make_unique<TRSLZWDecoder>(options);
    decoder->Start(out, outSize);
    const TRSLZWStatus status = decoder->Decode(data, size);
    if (written) *written = decoder->Written();
    return status;
}

// ------------------------------------------------------------------ encoding

TRSLZWEncoder::TRSLZWEncoder(const TRSLZWOptions& options) : FOptions(Normalized(options))
{
    FClear = 1u << FOptions.RootBits;
    FEnd = FClear + 1;
    FMask = FClear - 1;
    std::memset(FStamps, 0, sizeof FStamps);
    ClearTable();
}

void TRSLZWEncoder::ClearTable()
{
    FNext = FEnd + 1;
    FWidth = FOptions.RootBits + 1;
    if (++FStamp == 0) {
        // The stamps wrapped: every slot is made free the slow way once.
        std::memset(FStamps, 0, sizeof FStamps);
        FStamp = 1;
    }
}

inline void TRSLZWEncoder::Put(uint32_t code, std::vector<uint8_t>& out)
{
    if (FOptions.BitOrder == TRSLZWBitOrder::MSBFirst) {
        FBits = (FBits << FWidth) | code;
        FBitCount += FWidth;
        while (FBitCount >= 8) {
            FBitCount -= 8;
            out.push_back(uint8_t(FBits >> FBitCount));
        }
    } else {
        FBits |= uint64_t(code) << FBitCount;
        FBitCount += FWidth;
        while (FBitCount >= 8) {
            out.push_back(uint8_t(FBits));
            FBits >>= 8;
            FBitCount -= 8;
        }
    }
}

void TRSLZWEncoder::Encode(const uint8_t* data, size_t count, std::vector<uint8_t>& out)
{
    if (count == 0) return;
    size_t i = 0;
    if (!FStarted) {
        FStarted = true;
        FBits = 0;
        FBitCount = 0;
        ClearTable();
        Put(FClear, out);
        FPrefix = -1;
    }
    if (FPrefix < 0) FPrefix = int32_t(data[i++] & FMask);
    // Codes stop growing at 12 bits; a table that would need a 13th is cleared.
    const uint32_t full = uint32_t(RSLZWTableSize) - uint32_t(FOptions.EarlyChange);
    const uint32_t early = uint32_t(FOptions.EarlyChange);
    uint32_t prefix = uint32_t(FPrefix);
    for (; i < count; ++i) {
        const uint32_t c = data[i] & FMask;
        const uint32_t key = (prefix << 8) | c;
        uint32_t h = ((c << 5) ^ prefix) & (HashSize - 1);
        for (;;) {
            if (FStamps[h] != FStamp) break;
            if (FKeys[h] == key) break;
            h = (h + 1) & (HashSize - 1);
        }
        if (FStamps[h] == FStamp) {
            prefix = FCodes[h];
            continue;
        }
        Put(prefix, out);
        if (FNext + early >= (1u << FWidth) && FWidth < RSLZWMaxBits) ++FWidth;
        if (FNext >= full) {
            Put(FClear, out);
            ClearTable();
        } else {
            FStamps[h] = FStamp;
            FKeys[h] = key;
            FCodes[h] = uint16_t(FNext++);
        }
        prefix = c;
    }
    FPrefix = int32_t(prefix);
}

void TRSLZWEncoder::Finish(std::vector<uint8_t>& out)
{
    if (!FStarted) {
        // An empty stream: a clear code and the end code.
        FBits = 0;
        FBitCount = 0;
        ClearTable();
        Put(FClear, out);
    } else if (FPrefix >= 0) {
        Put(uint32_t(FPrefix), out);
        if (FNext + uint32_t(FOptions.EarlyChange) >= (1u << FWidth) && FWidth < RSLZWMaxBits) ++FWidth;
    }
    Put(FEnd, out);
    if (FBitCount > 0) {
        if (FOptions.BitOrder == TRSLZWBitOrder::MSBFirst)
            out.push_back(uint8_t(FBits << (8 - FBitCount)));
        else
            out.push_back(uint8_t(FBits));
    }
    FBits = 0;
    FBitCount = 0;
    FStarted = false;
    FPrefix = -1;
}
