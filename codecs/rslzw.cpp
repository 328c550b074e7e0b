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
    // The literals never change. The scratch bytes of every entry are 0, so
    // those written after a string are 0 too.
    for (uint32_t i = 0; i < FClear; ++i) {
        std::memset(FTail[i], 0, 8);
        FTail[i][0] = uint8_t(i);
        FSkip[i] = 0;
        FLen[i] = 1;
        FFirst[i] = uint8_t(i);
    }
    Start(nullptr, 0);
}

void TRSLZWDecoder::Reset()
{
    FWidth = FOptions.RootBits + 1;
    FNext = FEnd + 1;
    FLimit = (1u << FWidth) - uint32_t(FOptions.EarlyChange);
    FHavePrev = false;
}

void TRSLZWDecoder::Begin(uint8_t* out, size_t room, size_t mark)
{
    FDest = out;
    FRoom = room;
    FMark = mark;
    FAt = 0;
    FDone = 0;
    FBits = 0;
    FBitCount = 0;
    FEndAfterClear = false;
    FStatus = TRSLZWStatus::NeedInput;
    FUnused = 0;
    Reset();
}

void TRSLZWDecoder::Start(uint8_t* out, size_t size)
{
    FRowWidth = FRowsLeft = 0;
    FOnRow = nullptr;
    FRows.clear();
    FRows.shrink_to_fit();
    const size_t room = out ? size : 0;
    Begin(out, room, room);
}

void TRSLZWDecoder::StartRows(size_t width, size_t rows, TRowSink onRow)
{
    FRowWidth = width;
    FRowsLeft = width > 0 ? rows : 0;
    FOnRow = std::move(onRow);
    // Less than a row is kept between codes, and a string adds at most a
    // table's worth and the scratch bytes of its last eight.
    FRows.resize(FRowsLeft > 0 ? width + RSLZWTableSize + 8 : 0);
    Begin(FRows.data(), FRows.size(), FRowsLeft > 0 ? width : 0);
}

// The entry of the previous string and one byte more.
inline void TRSLZWDecoder::Add(uint32_t prefix, uint8_t last)
{
    const uint32_t code = FNext;
    const uint32_t length = FLen[prefix];
    const uint32_t tail = ((length - 1) & 7) + 1;
    if (tail < 8) {
        std::memcpy(FTail[code], FTail[prefix], 8);
        FTail[code][tail] = last;
        FSkip[code] = FSkip[prefix];
    } else {
        std::memset(FTail[code], 0, 8);
        FTail[code][0] = last;
        FSkip[code] = uint16_t(prefix);
    }
    FLen[code] = uint16_t(length + 1);
    FFirst[code] = FFirst[prefix];
    ++FNext;
    if (FNext >= FLimit && FWidth < RSLZWMaxBits) {
        ++FWidth;
        FLimit = (1u << FWidth) - uint32_t(FOptions.EarlyChange);
    }
}

// The string of code at out, which has length + 8 bytes of room: its eights
// from the last one back, each written whole (the scratch bytes of the last
// one land after the string).
inline void TRSLZWDecoder::Put(uint8_t* out, uint32_t code, uint32_t length) const
{
    uint8_t* p = out + ((length - 1) & ~7u);
    for (;;) {
        std::memcpy(p, FTail[code], 8);
        if (p == out) return;
        p -= 8;
        code = FSkip[code];
    }
}

// The string of code into the output; false when decoding stops.
inline bool TRSLZWDecoder::Emit(uint32_t code)
{
    const uint32_t length = FLen[code];
    if (FRoom - FAt >= size_t(length) + 8) {
        Put(FDest + FAt, code, length);
        FAt += length;
    } else {
        Put(FScratch, code, length);
        const size_t n = std::min<size_t>(length, FRoom - FAt);
        std::memcpy(FDest + FAt, FScratch, n);
        FAt += n;
    }
    return FAt < FMark || Flush();
}

// The output reached its mark: a buffer is full, or rows are complete.
bool TRSLZWDecoder::Flush()
{
    if (FRowsLeft > 0) {
        size_t at = 0;
        for (; FAt - at >= FRowWidth && FRowsLeft > 0; at += FRowWidth, --FRowsLeft) FOnRow(FDest + at);
        FDone += at;
        FAt -= at;
        if (FRowsLeft > 0) {
            std::memmove(FDest, FDest + at, FAt);
            return true;
        }
        FAt = 0;
    }
    FStatus = TRSLZWStatus::OutputFull;
    return false;
}

void TRSLZWDecoder::FinishRows()
{
    if (FRowsLeft == 0) return;
    FDone += FAt;
    std::memset(FDest + FAt, 0, FRowWidth - FAt);
    FOnRow(FDest);
    std::memset(FDest, 0, FAt);
    FAt = 0;
    for (--FRowsLeft; FRowsLeft > 0; --FRowsLeft) FOnRow(FDest);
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
    if (!FHavePrev) {
        // The first code after a clear: a literal.
        if (code >= FClear) {
            if (FOptions.Strict) {
                FStatus = TRSLZWStatus::Corrupt;
                return false;
            }
            code = 0;
        }
        FHavePrev = true;
    } else if (code < FNext) {
        // The new entry: the previous string and the first byte of this one.
        if (FNext < uint32_t(RSLZWTableSize)) {
            Add(FPrev, FFirst[code]);
        } else if (FOptions.Strict) {
            FStatus = TRSLZWStatus::Corrupt;
            return false;
        }
    } else if (code == FNext && FNext < uint32_t(RSLZWTableSize)) {
        // The string being defined: the previous one and its own first byte.
        Add(FPrev, FFirst[FPrev]);
    } else {
        FStatus = TRSLZWStatus::Corrupt;
        return false;
    }
    FPrev = code;
    return Emit(code);
}

TRSLZWStatus TRSLZWDecoder::Decode(const uint8_t* data, size_t size)
{
    if (FStatus != TRSLZWStatus::NeedInput) return FStatus;
    FUnused = 0;
    if (FMark == 0) {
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
