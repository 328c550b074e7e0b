// Temporary-file storage for large bitmaps: an exclusively created, already
// unlinked file whose whole size is reserved when it is created, and a row
// buffer layer on top of it that fetches and writes back ranges of bytes.
#pragma once

#include "core/base/rsdefs.h"
#include "core/stream/rsstream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The platform's input/output error (not an ERSException).
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const std::string& message) : std::runtime_error(message) { }
};

// Which way a fetched range travels: read from the file when fetched, written
// back when released.
enum TRSAccessMode : uint8_t {
    rsaNone = 0,
    rsaRead = 1,
    rsaWrite = 2,
    rsaReadWrite = 3,
};

// A stream on a new temporary file in folder (the system temporary folder when
// empty), named prefix + "-" + eight hexadecimal digits + ".tmp". The file is
// created exclusively (never over an existing file or link), unlinked at once so
// that the system removes it when it is closed, and sized to size bytes with the
// disk space reserved up front. Raises EInOutError "Unable to create <name>".
class TRSTemporaryFileStream : public TRSStream {
public:
    TRSTemporaryFileStream(int64_t size, const std::string& prefix = "~rstemp", const std::string& folder = "");
    ~TRSTemporaryFileStream() override;
    TRSTemporaryFileStream(const TRSTemporaryFileStream&) = delete;
    TRSTemporaryFileStream& operator=(const TRSTemporaryFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t size) override;

    // Positioned transfers that do not move the stream position.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);

    // The name the file was created under (it no longer exists in the folder).
    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FFd; }

    // The folder temporary files go to when none is given: $TMPDIR or /tmp.
    static std::string SystemTempFolder();

private:
    int FFd = -1;
    int64_t FSize = 0;
    int64_t FPos = 0;
    std::string FFileName;
};

// Byte ranges of a temporary file (or of an in-memory stream) fetched into
// buffers and written back on release.
class TRSFileBuffer {
public:
    TRSFileBuffer() = default;
    ~TRSFileBuffer();
    TRSFileBuffer(const TRSFileBuffer&) = delete;
    TRSFileBuffer& operator=(const TRSFileBuffer&) = delete;

    // Creates the backing file of size bytes (or an in-memory stream when
    // inMemory is set). Raises EInOutError when the file cannot be created.
    void Create(
        int64_t size, const std::string& prefix = "~rstemp", const std::string& folder = "", bool inMemory = false);
    bool IsOpen() const { return FStream != nullptr; }
    int64_t Size() const { return FSize; }
    // Flushes every fetched range and closes the file (the system deletes it).
    void Close();

    // Fetches length bytes at offset; the buffer holds the file bytes when
    // access has rsaRead. It stays valid until released.
    uint8_t* Fetch(int64_t offset, int64_t length, TRSAccessMode access);
    // Writes the buffer back (when fetched with rsaWrite) and frees it.
    void Release(uint8_t* buffer);
    // Releases every fetched range.
    void ReleaseAll();
    int32_t FetchedCount() const { return int32_t(FFetched.size()); }

    // Direct transfers (no buffers involved).
    void ReadAt(int64_t offset, void* buffer, int64_t count);
    void WriteAt(int64_t offset, const void* buffer, int64_t count);
    // Copies the whole content of source (same size) in 1 MB chunks.
    void CopyFrom(TRSFileBuffer& source);

    const std::string& FileName() const;

private:
    struct Range {
        int64_t offset;
        int64_t length;
        std::unique_ptr<uint8_t[]> buffer;
        TRSAccessMode access;
    };
    void WriteBack(Range& r);

    std::unique_ptr<TRSStream> FStream;
    TRSTemporaryFileStream* FFile = nullptr; // FStream when it is a file
    int64_t FSize = 0;
    std::vector<Range> FFetched;
    // Released buffers kept for the next fetch of the same length (no
    // allocation per row in row loops).
    std::vector<std::pair<int64_t, std::unique_ptr<uint8_t[]>>> FSpare;
};
