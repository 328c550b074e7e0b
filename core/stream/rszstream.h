// zlib compression and decompression streams.
#pragma once

#include "core/stream/rsstream.h"

#include <memory>
#include <vector>

// The four compression levels, selected by the numbers 0-3; they map to zlib
// levels 0, 1, -1 (zlib's default, 6) and 9.
enum TRSZCompressionLevel : int {
    rszlNone = 0,
    rszlFastest = 1,
    rszlDefault = 2,
    rszlMax = 3,
};
// The zlib level of a compression level (values outside 0-3 give the default).
int RSZLibLevel(TRSZCompressionLevel level);

// Raised for compressed data that is corrupt, truncated or larger than allowed.
class ERSZStreamError : public ERSStreamError {
public:
    using ERSStreamError::ERSStreamError;
};

// Window-bits values: 15 gives the zlib header (RFC 1950), -15 raw deflate,
// 31 gzip; for decompression 47 accepts zlib and gzip headers.
constexpr int RSZWindowZlib = 15;
constexpr int RSZWindowRaw = -15;

// Compresses everything written into the destination stream. Finish (or the
// destructor) ends the zlib stream and writes its last bytes; nothing can be
// written afterwards. Position is the count of bytes written into it.
class TRSZCompressionStream : public TRSStream {
public:
    explicit TRSZCompressionStream(
        TRSStream& dest, TRSZCompressionLevel level = rszlDefault, int windowBits = RSZWindowZlib);
    ~TRSZCompressionStream() override;
    TRSZCompressionStream(const TRSZCompressionStream&) = delete;
    TRSZCompressionStream& operator=(const TRSZCompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Only Seek(0, Current) is possible: it gives the uncompressed count.
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return total_in_; }

    void Finish();
    // Compressed bytes handed to the destination so far.
    int64_t CompressedSize() const { return total_out_; }

private:
    void Pump(int flush);

    struct TState;
    std::unique_ptr<TState> FZ;
    TRSStream& FDst;
    std::vector<uint8_t> FOut;
    int64_t total_in_ = 0;
    int64_t total_out_ = 0;
    bool FFinished = false;
};

// Decompresses what is read from the source stream, which is read in blocks.
// At the end of the compressed data the source is put just after it, so what
// follows can be read. Corrupt or truncated data raises ERSZStreamError; reading
// past the end of complete data returns 0. With maxSize >= 0, producing more than
// maxSize bytes raises too (a guard against data that expands without bound).
// Seeking forward reads and discards; seeking back restarts from the beginning.
class TRSZDecompressionStream : public TRSStream {
public:
    explicit TRSZDecompressionStream(TRSStream& source, int windowBits = RSZWindowZlib, int64_t maxSize = -1);
    ~TRSZDecompressionStream() override;
    TRSZDecompressionStream(const TRSZDecompressionStream&) = delete;
    TRSZDecompressionStream& operator=(const TRSZDecompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    // The uncompressed size is not known before the end: raises.
    int64_t Size() override;

    // True once the end of the compressed data was met.
    bool AtEnd() const { return FEnded; }

private:
    void Restart();
    void GiveBackInput();

    struct TState;
    std::unique_ptr<TState> FZ;
    TRSStream& FSrc;
    int FWindowBits;
    int64_t FMaxSize;
    int64_t FStart;
    std::vector<uint8_t> FIn;
    int64_t total_out_ = 0;
    bool FEnded = false;
    bool FSrcEmpty = false;
};

// One-call helpers over memory.
std::vector<uint8_t> RSZCompress(
    const void* data, size_t size, TRSZCompressionLevel level = rszlDefault, int windowBits = RSZWindowZlib);
// Raises ERSZStreamError for corrupt or truncated data and when the result
// would exceed maxSize (when maxSize >= 0).
std::vector<uint8_t> RSZDecompress(const void* data, size_t size, int64_t maxSize = -1, int windowBits = RSZWindowZlib);
