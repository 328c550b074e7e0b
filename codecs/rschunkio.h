// Block-wise reading and writing for the codecs that walk their data byte by
// byte (run-length packets, text tokens): the bytes are served from a buffer
// refilled in large reads, and writes are collected before they go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TRSStream;
struct TRSCodecRequest;

// Reads a stream from its position up to an end position; never past it.
class TRSChunkReader {
public:
    static constexpr size_t DefaultBlock = size_t(1) << 16;

    // end: the stream position where the data ends; -1 for the end of the stream.
    explicit TRSChunkReader(TRSStream& stream, int64_t end = -1, size_t block = DefaultBlock);
    TRSChunkReader(const TRSChunkReader&) = delete;
    TRSChunkReader& operator=(const TRSChunkReader&) = delete;

    // The next byte; false at the end of the data.
    bool Get(uint8_t& byte)
    {
        if (FPos == FLen && !Fill()) return false;
        byte = FBuf[FPos++];
        return true;
    }
    // The next byte without taking it; -1 at the end of the data.
    int Peek()
    {
        if (FPos == FLen && !Fill()) return -1;
        return FBuf[FPos];
    }
    void Skip() { ++FPos; } // after a successful Peek
    // Up to count bytes into out; the number copied (short at the end of the data).
    size_t Read(uint8_t* out, size_t count);
    // Skips up to count bytes; the number skipped.
    int64_t SkipBytes(int64_t count);
    // Bytes left before the end.
    int64_t Remaining() const { return int64_t(FLen - FPos) + (FEnd - FStreamPos); }
    // The stream position of the next byte.
    int64_t Position() const { return FStreamPos - int64_t(FLen - FPos); }
    // Puts the stream at the next unread byte.
    void Sync();

private:
    bool Fill();

    TRSStream& FStream;
    std::vector<uint8_t> FBuf;
    size_t FPos = 0, FLen = 0;
    int64_t FStreamPos = 0; // stream position after the buffered bytes
    int64_t FEnd = 0;
};

// Collects bytes and writes them to the stream in large blocks. A short write
// aborts the request; later writes are dropped.
class TRSChunkWriter {
public:
    static constexpr size_t DefaultBlock = size_t(1) << 20;

    TRSChunkWriter(TRSStream& stream, const TRSCodecRequest& request, size_t block = DefaultBlock);
    // Flushes what is pending (Flush() reports whether that worked).
    ~TRSChunkWriter();
    TRSChunkWriter(const TRSChunkWriter&) = delete;
    TRSChunkWriter& operator=(const TRSChunkWriter&) = delete;

    void Put(uint8_t byte)
    {
        if (FLen == FBuf.size()) Drain();
        FBuf[FLen++] = byte;
    }
    void Write(const void* data, size_t count);
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // count bytes of room at the end of the pending bytes, written by the
    // caller and committed with Commit(count) (count at most the block size).
    uint8_t* Room(size_t count);
    void Commit(size_t count) { FLen += count; }
    // Writes out the pending bytes; false once any write fell short.
    bool Flush();
    bool Failed() const { return FFailed; }

private:
    void Drain();

    TRSStream& FStream;
    const TRSCodecRequest& FRequest;
    std::vector<uint8_t> FBuf;
    size_t FLen = 0;
    bool FFailed = false;
};
