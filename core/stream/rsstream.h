// The seekable stream interface every reader and writer works on, with memory
// and file streams and little- and big-endian field helpers.
#pragma once

#include "core/base/rsdefs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// A growable stream in memory.
class TRSMemoryStream : public TRSStream {
public:
    TRSMemoryStream() = default;
    explicit TRSMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) { }
    TRSMemoryStream(const void* data, size_t size);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return int64_t(FData.size()); }
    void SetSize(int64_t size) override;

    const uint8_t* Memory() const { return FData.data(); }
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Data() const { return FData; }
    std::vector<uint8_t> TakeData();
    void Clear();

private:
    std::vector<uint8_t> FData;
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
