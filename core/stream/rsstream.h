// The seekable stream interface every reader and writer works on, with memory
// and file streams and little- and big-endian field helpers.
#pragma once

#include "core/base/rsdefs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

enum class TRSSeekOrigin {
    Beginning,
    Current,
    End
};

// Raised by ReadBuffer/WriteBuffer when fewer bytes than asked could be moved.
class ERSStreamError : public ERSException {
public:
    using ERSException::ERSException;
};

class TRSStream {
public:
    virtual ~TRSStream() = default;

    // Reads up to count bytes and returns how many were read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes and returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position and returns the new one.
    virtual int64_t Seek(int64_t offset, TRSSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t size);

    int64_t Position() { return Seek(0, TRSSeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, TRSSeekOrigin::Beginning); }
    // Bytes from the position to the end.
    int64_t Remaining();

    // Read exactly count bytes, or raise "Stream read error".
    void ReadBuffer(void* buffer, int64_t count);
    // Write exactly count bytes, or raise "Stream write error".
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from the source's position; with count 0 the whole source
    // from its beginning. Returns the count.
    int64_t CopyFrom(TRSStream& source, int64_t count);

    // Little-endian fields.
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    uint64_t ReadU64();
    int16_t ReadI16() { return int16_t(ReadU16()); }
    int32_t ReadI32() { return int32_t(ReadU32()); }
    int64_t ReadI64() { return int64_t(ReadU64()); }
    float ReadF32();
    double ReadF64();
    void WriteU8(uint8_t v);
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteU64(uint64_t v);
    void WriteI16(int16_t v) { WriteU16(uint16_t(v)); }
    void WriteI32(int32_t v) { WriteU32(uint32_t(v)); }
    void WriteI64(int64_t v) { WriteU64(uint64_t(v)); }
    void WriteF32(float v);
    void WriteF64(double v);
    // Big-endian fields.
    uint16_t ReadU16BE();
    uint32_t ReadU32BE();
    void WriteU16BE(uint16_t v);
    void WriteU32BE(uint32_t v);
};

// The bytes of a memory stream, valid until the stream next changes size.
// Compares by content and converts to a vector (a copy) where one is wanted.
class TRSByteSpan : public std::span<const uint8_t> {
public:
    using std::span<const uint8_t>::span;
    operator std::vector<uint8_t>() const { return {begin(), end()}; }
    friend bool operator==(TRSByteSpan a, TRSByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
};

// A growable stream in memory. A small stream keeps its bytes in a vector; a
// large one in anonymous memory of its own that grows in place (the pages are
// moved, not copied), so growing never holds the old and the new bytes at once
// and room reserved ahead costs no memory until it is written.
class TRSMemoryStream : public TRSStream {
public:
    TRSMemoryStream() = default;
    // Takes the vector's bytes without a copy; should the stream outgrow the
    // vector's capacity, the bytes move once into the stream's own memory.
    explicit TRSMemoryStream(std::vector<uint8_t> data) : FVector(std::move(data)) { }
    TRSMemoryStream(const void* data, size_t size);
    TRSMemoryStream(const TRSMemoryStream& other);
    TRSMemoryStream(TRSMemoryStream&& other) noexcept;
    TRSMemoryStream& operator=(TRSMemoryStream other) noexcept;
    ~TRSMemoryStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return int64_t(Count()); }
    // Bytes added by growing read as zero.
    void SetSize(int64_t size) override;

    const uint8_t* Memory() const { return FMap ? FMap : FVector.data(); }
    uint8_t* Memory() { return FMap ? FMap : FVector.data(); }
    TRSByteSpan Data() const { return TRSByteSpan(Memory(), Count()); }
    // Hands the bytes over and leaves the stream empty. Bytes kept in a vector
    // go without a copy; a large stream's bytes are copied piece by piece and
    // each piece is released once copied, so they are never held twice.
    std::vector<uint8_t> TakeData();
    // Empties the stream and releases its memory.
    void Clear();

private:
    size_t Count() const { return FMap ? FMapSize : FVector.size(); }
    // Makes the stream size bytes long (more than now); the caller fills the
    // bytes from fillFrom on, those before it read as zero.
    void Extend(size_t size, size_t fillFrom);
    void Map(size_t capacity, const uint8_t* bytes, size_t count);
    void Unmap() noexcept;

    std::vector<uint8_t> FVector;
    // The stream's own memory once it is large: FMapSize bytes in use out of
    // FMapCapacity; bytes past FMapDirty have never been written and are zero.
    uint8_t* FMap = nullptr;
    size_t FMapCapacity = 0;
    size_t FMapSize = 0;
    size_t FMapDirty = 0;
    int64_t FPos = 0;
};

// A read-only stream over memory owned by someone else.
class TRSReadOnlyMemoryStream : public TRSStream {
public:
    TRSReadOnlyMemoryStream(const void* data, size_t size)
        : FData(static_cast<const uint8_t*>(data)), FSize(int64_t(size))
    {
    }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return FSize; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

enum class TRSFileMode {
    OpenRead,
    OpenReadWrite,
    Create,
    OpenWrite
};

// Raised when a file cannot be created or opened; the message names the file
// and the system's reason.
class EFCreateError : public ERSException {
public:
    using ERSException::ERSException;
};
class EFOpenError : public ERSException {
public:
    using ERSException::ERSException;
};

// A stream on a file. Raises EFCreateError ("Cannot create file \"%s\". %s") or
// EFOpenError ("Cannot open file \"%s\". %s") when the file cannot be opened.
class TRSFileStream : public TRSStream {
public:
    TRSFileStream(const std::string& fileName, TRSFileMode mode);
    ~TRSFileStream() override;
    TRSFileStream(const TRSFileStream&) = delete;
    TRSFileStream& operator=(const TRSFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;
    const std::string& FileName() const { return FName; }
    int Handle() const { return FFd; }

private:
    std::string FName;
    int FFd = -1;
};

// A file stream opened from a wide-text name. Mode -1 creates the file (or
// empties it); any other mode opens it with the access in its low bits
// (0 read, 1 write, 2 read and write); share bits are accepted and not needed
// here. The messages of the errors carry the absolute file name.
class TRSWideFileStream : public TRSFileStream {
public:
    static constexpr int fmCreate = -1;
    static constexpr int fmOpenRead = 0x0000;
    static constexpr int fmOpenWrite = 0x0001;
    static constexpr int fmOpenReadWrite = 0x0002;

    TRSWideFileStream(const std::u16string& fileName, int mode);
    // The absolute UTF-8 form of a wide file name, as used in the messages.
    static std::string ExpandFileName(const std::u16string& fileName);
};

// A read-only stream over memory owned by someone else: SetSize does nothing
// and Write writes nothing.
class TRSMemStream : public TRSReadOnlyMemoryStream {
public:
    TRSMemStream(const void* data, size_t size) : TRSReadOnlyMemoryStream(data, size) { }
    void SetSize(int64_t) override { }
};

// Discards writes and reads nothing; the position and size follow what was
// written, so it can measure the size of an output.
class TNulStream : public TRSStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t size) override;

private:
    int64_t FPos = 0;
    int64_t FSize = 0;
};
