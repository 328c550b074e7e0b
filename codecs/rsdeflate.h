// zlib streams for the formats that deflate large amounts of data (PNG image
// data): one stream compressed in pieces on several threads, and a streaming
// inflater.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Fills `bytes` (replacing what it held) with the uncompressed bytes of one piece.
using TRSDeflatePieceFn = std::function<void(int64_t piece, std::vector<uint8_t>& bytes)>;

// What a compression is fed and where its output goes.
struct TRSDeflateJob {
    int32_t Level = 6; // zlib level, 0 (stored) to 9
    int32_t Threads = 1; // at most this many threads; 1: one stream of all pieces
    // The input is mostly small numbers (filtered image rows): the pieces use
    // zlib's filtered strategy, as libpng does for such rows.
    bool Filtered = false;
    int64_t Pieces = 0; // pieces of input, in order
    int64_t SizeHint = 0; // bytes of all pieces together, when known (0: unknown)
    // One thread: feed zlib piece by piece instead of holding the input whole
    // (for input that does not fit in memory twice; the output is the same).
    bool Streaming = false;
    // Makes the producer one thread uses for its pieces (it may keep scratch
    // memory of its own). With several threads the producers run at the same
    // time, each piece given to one of them; with one, pieces come in order.
    std::function<TRSDeflatePieceFn()> NewProducer;
    // Takes the next bytes of the zlib stream, in order, on the calling
    // thread; false stops the compression.
    std::function<bool(const uint8_t* data, size_t size)> Write;
    // Called on the calling thread after each piece has been produced (one
    // thread) or written (several); false stops the compression.
    std::function<bool(int64_t piecesDone)> Progress;
};

// Compresses the pieces into one zlib stream. One thread: a single deflate
// stream of all pieces, the input and its compressed form held whole (zlib
// for less than 1 MiB, libdeflate, several times faster, from there on), or
// with Streaming zlib's stream fed piece by piece. More: each piece is deflated on a thread of its own, primed with the
// 32 KiB of input before it, ends on a sync-flush point (the last one ends the
// stream) and is written in order; the Adler-32 of the whole is combined from
// the pieces'. At most two pieces per thread are in memory at once. False
// when Write or Progress stopped it, a producer raised, or memory ran out.
bool RSDeflateZlib(const TRSDeflateJob& job);

// The zlib stream of a buffer, as one thread makes it.
std::vector<uint8_t> RSZlibCompress(const uint8_t* data, size_t size, int32_t level, bool filtered = false);

// The CRC-32 of PNG chunks and gzip members, continued from crc (0 to start).
uint32_t RSCrc32(uint32_t crc, const void* data, size_t size);

// Inflates one zlib stream fed in parts (IDAT chunks), without holding it whole.
class TRSInflater {
public:
    TRSInflater();
    ~TRSInflater();
    TRSInflater(const TRSInflater&) = delete;
    TRSInflater& operator=(const TRSInflater&) = delete;

    // The next input; it must stay valid until InputLeft() is 0.
    void SetInput(const uint8_t* data, size_t size);
    size_t InputLeft() const;
    // Inflates into out, at most size bytes; returns the bytes written. Fewer
    // than size means the input ran out, the stream ended or it is corrupt.
    size_t Inflate(uint8_t* out, size_t size);
    // The stream ended and its checksum matched.
    bool Finished() const { return FFinished; }
    // The header, the data or the checksum is corrupt (nothing more comes).
    bool Failed() const { return FFailed; }

private:
    bool CheckHeader();

    struct TState;
    std::unique_ptr<TState> FState;
    uint8_t FHeader[2] = {};
    size_t FHeaderHave = 0;
    bool FFinished = false;
    bool FFailed = false;
};
