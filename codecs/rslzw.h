// LZW coding as GIF pictures and TIFF strips use it.
//
// A code stream starts with a clear code. Codes 0 .. 2^RootBits - 1 stand for
// themselves; the clear code is 2^RootBits, the end code 2^RootBits + 1 and the
// first free code 2^RootBits + 2. Codes start RootBits + 1 bits wide and grow
// one bit whenever the next free code reaches 2^width - EarlyChange, up to 12
// bits (4096 codes). The usual settings:
//
//     GIF                RootBits = minimum code size (2..8), LSB first, EarlyChange 0
//     TIFF (compression 5) RootBits 8, MSB first, EarlyChange 1, Strict
//     old-style TIFF LZW  RootBits 8, LSB first, EarlyChange 0 (strips whose first
//                        byte is 0 and whose second has bit 0 set)
//
//     TRSLZWDecoder d({.RootBits = 8, .BitOrder = TRSLZWBitOrder::MSBFirst, .EarlyChange = 1, .Strict = true});
//     d.Start(strip, rowsPerStrip * rowBytes);
//     TRSLZWStatus s = d.Decode(data, byteCount); // Ended, or NeedInput when the codes ran out
//
// The decoder keeps every table string itself (its last bytes and the entry
// that holds the rest), so its output can go into one buffer the caller owns
// (a whole TIFF strip) or come out row by row through a buffer of one row and
// one longest string (a GIF frame drawn as it decodes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class TRSLZWBitOrder : uint8_t {
    LSBFirst = 0, // GIF, old-style TIFF
    MSBFirst = 1, // TIFF
};

struct TRSLZWOptions {
    // Bits of a literal, 2 to 8 (values outside are taken as the nearest).
    int32_t RootBits = 8;
    TRSLZWBitOrder BitOrder = TRSLZWBitOrder::LSBFirst;
    // 0 (GIF) or 1 (TIFF): the width grows this many codes early.
    int32_t EarlyChange = 0;
    // TIFF rules. Strict: the first code after a clear must be a literal and a
    // full table must be cleared before another code is added; both are
    // errors. Lenient (GIF readers): such a first code counts as 0, and a full
    // table stays in use, unchanged, until the next clear code (deferred clear).
    bool Strict = false;
};

// Codes are at most 12 bits wide.
constexpr int32_t RSLZWMaxBits = 12;
constexpr int32_t RSLZWTableSize = 1 << RSLZWMaxBits;

enum class TRSLZWStatus : uint8_t {
    NeedInput = 0, // every code of the data was decoded: feed more, or stop (a short stream)
    OutputFull = 1, // every byte of the output is written (codes may remain)
    Ended = 2, // the end code came
    Corrupt = 3, // a code beyond the next free code, or a strict rule broken
};

class TRSLZWDecoder {
public:
    // Receives one row of output; the bytes are valid during the call.
    using TRowSink = std::function<void(const uint8_t* row)>;

    explicit TRSLZWDecoder(const TRSLZWOptions& options = {});

    // Begins a code stream that fills out (size bytes); decoded bytes beyond
    // size are dropped. Nothing is written to out before Decode; up to seven
    // bytes after Written() may be set to 0 (overwritten as decoding goes on).
    void Start(uint8_t* out, size_t size);
    // Begins a code stream whose bytes come out as rows of width bytes, each
    // handed to onRow as soon as it is complete; bytes after the first rows
    // rows are dropped.
    void StartRows(size_t width, size_t rows, TRowSink onRow);
    // Decodes the codes in data, after those of the earlier calls since Start
    // (a code may straddle two calls). Returns at the end code, a corrupt code,
    // a full output, or when data is used up. After Ended, Corrupt or
    // OutputFull further calls return the same status.
    TRSLZWStatus Decode(const uint8_t* data, size_t size);
    // Row output: hands out the rows not yet complete, their missing bytes 0
    // (what a code stream that ended early leaves).
    void FinishRows();

    TRSLZWStatus Status() const { return FStatus; }
    // Bytes output so far.
    size_t Written() const { return FDone + FAt; }
    // Whole bytes of the last Decode's data after the code that ended it
    // (the end code, the corrupt code or the one that filled the output).
    size_t Unused() const { return FUnused; }
    // The end code came right after a clear code (or first of all).
    bool EndedAfterClear() const { return FEndAfterClear; }

private:
    void Begin(uint8_t* out, size_t room, size_t mark);
    void Reset();
    bool Step(uint32_t code);
    void Add(uint32_t prefix, uint8_t last);
    void Put(uint8_t* out, uint32_t code, uint32_t length) const;
    bool Emit(uint32_t code);
    bool Flush();

    TRSLZWOptions FOptions;
    uint32_t FClear = 256, FEnd = 257;
    // The output: FAt bytes at FDest of its FRoom; FMark bytes call Flush.
    uint8_t* FDest = nullptr;
    size_t FRoom = 0, FAt = 0, FMark = 0;
    size_t FDone = 0; // bytes handed out as rows
    // Row output: the row width, the rows still to come and their buffer.
    size_t FRowWidth = 0, FRowsLeft = 0;
    TRowSink FOnRow;
    std::vector<uint8_t> FRows;
    uint64_t FBits = 0;
    int32_t FBitCount = 0;
    int32_t FWidth = 9;
    uint32_t FNext = 258;
    uint32_t FLimit = 512; // the width grows when FNext reaches it
    bool FHavePrev = false;
    uint32_t FPrev = 0; // the previous code
    bool FEndAfterClear = false;
    TRSLZWStatus FStatus = TRSLZWStatus::NeedInput;
    size_t FUnused = 0;
    // Each table string: its bytes from the last multiple of 8 on (the rest
    // of the eight is 0), the entry of the bytes before those (whose
    // length is that multiple), its length and its first byte.
    alignas(8) uint8_t FTail[RSLZWTableSize][8];
    uint16_t FSkip[RSLZWTableSize];
    uint16_t FLen[RSLZWTableSize];
    uint8_t FFirst[RSLZWTableSize];
    // A string that does not fit the output is put together here first.
    uint8_t FScratch[RSLZWTableSize + 8];
};

// Decodes a whole code stream (a TIFF strip) into out; written, when given,
// receives the bytes written. NeedInput means the data ended without an end
// code.
TRSLZWStatus RSLZWDecode(const TRSLZWOptions& options, const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
    size_t* written = nullptr);

class TRSLZWEncoder {
public:
    explicit TRSLZWEncoder(const TRSLZWOptions& options = {});

    // Appends the codes of count literals (each below 2^RootBits; higher bits
    // are ignored) to out, whole bytes as they complete. The first call after
    // construction or Finish begins with a clear code. A full table is cleared
    // (a clear code is written) before the next code would need 13 bits.
    void Encode(const uint8_t* data, size_t count, std::vector<uint8_t>& out);
    // Writes the pending string, the end code and the last bits; the next
    // Encode starts a new code stream.
    void Finish(std::vector<uint8_t>& out);

private:
    void Put(uint32_t code, std::vector<uint8_t>& out);
    void ClearTable();

    TRSLZWOptions FOptions;
    uint32_t FClear = 256, FEnd = 257;
    uint32_t FMask = 255;
    bool FStarted = false;
    int32_t FPrefix = -1; // the string matched so far, -1 for none
    uint32_t FNext = 258;
    int32_t FWidth = 9;
    uint64_t FBits = 0;
    int32_t FBitCount = 0;
    // Open-addressing table of (prefix << 8 | literal) -> code; a slot is in
    // use when its stamp equals the current one, so a clear is one increment.
    static constexpr uint32_t HashSize = 8192;
    uint32_t FKeys[HashSize];
    uint16_t FCodes[HashSize];
    uint16_t FStamps[HashSize];
    uint16_t FStamp = 0;
};
