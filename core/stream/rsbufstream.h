// Read-ahead and write-behind wrappers around another stream.
#pragma once

#include "core/stream/rsstream.h"

#include <vector>

// Reads the source in blocks of BufferSize bytes and serves reads and seeks
// from the block where it can. With positionOrigin set, the source's position at
// creation is position 0 of this stream (and Size counts from there); otherwise
// positions are those of the source. When the wrapper is destroyed (or Sync is
// called) the source is left at this stream's position, so a caller can carry
// on reading the source right after what was consumed. Writing is not possible.
class TRSBufferedReadStream : public TRSStream {
public:
    static constexpr int64_t DefaultBufferSize = 8192;

    explicit TRSBufferedReadStream(
        TRSStream& source, bool positionOrigin = false, int64_t bufferSize = DefaultBufferSize);
    ~TRSBufferedReadStream() override;
    TRSBufferedReadStream(const TRSBufferedReadStream&) = delete;
    TRSBufferedReadStream& operator=(const TRSBufferedReadStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override;

    // Puts the source at this stream's position.
    void Sync();
    int64_t BufferSize() const { return int64_t(FBuf.size()); }
    int64_t Origin() const { return FOrigin; }

private:
    bool Fill();

    TRSStream& FSrc;
    int64_t FOrigin = 0; // source position that is position 0 here
    std::vector<uint8_t> FBuf;
    int64_t FBufStart = 0; // source position of FBuf[0]
    int64_t FBufLen = 0; // valid bytes in FBuf
    int64_t FPos = 0; // source position of the next byte to read
    int64_t FSize = -1; // source size, asked once
};

// Collects writes into blocks of BufferSize bytes before handing them to the
// destination. Seeking, reading, Size and Flush write out what is pending; the
// destructor flushes too (errors there are swallowed, call Flush to see them).
class TRSBufferedWriteStream : public TRSStream {
public:
    static constexpr int64_t DefaultBufferSize = 8192;

    explicit TRSBufferedWriteStream(TRSStream& dest, int64_t bufferSize = DefaultBufferSize);
    ~TRSBufferedWriteStream() override;
    TRSBufferedWriteStream(const TRSBufferedWriteStream&) = delete;
    TRSBufferedWriteStream& operator=(const TRSBufferedWriteStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    // Writes out the pending bytes; raises "Stream write error" when the
    // destination takes fewer.
    void Flush();

private:
    TRSStream& FDst;
    std::vector<uint8_t> FBuf;
    size_t FLen = 0;
};
