/*
 * Provides scratch storage backed by an unlinked temporary file or a memory stream, with a layer
 * that lends out byte ranges as buffers. Fetch fills a buffer and records it in FFetched; Release
 * finds it by pointer, writes it back if its access asks for that, and may keep the memory for
 * reuse. Direct transfers go to the backing stream and do not see changes in buffers still on
 * loan. Closing writes back what is on loan before the stream goes away.
 */
#include "core/stream/rsfilebuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string JoinFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

uint32_t RandomBelow(uint32_t limit)
{
    // One generator per thread, so no locking is needed. limit must be at least 1, because limit -
    // 1 would wrap around at 0.
    static thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, limit - 1)(gen);
}

// Reserves size bytes of disk for fd; false when the space is not to be had.
bool Reserve(int fd, int64_t size)
{
    if (size <= 0) return true;
    // posix_fallocate returns its error code instead of setting errno, so rc is what gets tested.
    int rc = posix_fallocate(fd, 0, off_t(size));
    if (rc == 0) return true;
    if (rc != EOPNOTSUPP && rc != EINVAL) return false;
    // File systems without fallocate: write the zeros.
    static const char zeros[65536] = {};
    int64_t done = 0;
    while (done < size) {
        size_t n = size_t(std::min<int64_t>(sizeof zeros, size - done));
        ssize_t w = pwrite(fd, zeros, n, off_t(done));
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return false;
        }
        done += w;
    }
    return true;
}

} // namespace

std::string TRSTemporaryFileStream::SystemTempFolder()
{
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

TRSTemporaryFileStream::TRSTemporaryFileStream(int64_t size, const std::string& prefix, const std::string& folder)
{
    std::string dir = folder.empty() ? SystemTempFolder() : folder;
    if (size < 0) throw EInOutError("Unable to create " + JoinFolder(dir, prefix));
    // A new name is drawn while one exists; O_EXCL|O_NOFOLLOW never opens an
    // existing file or follows a planted link.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char hex[16];
        // The largest value drawn is 2147483646, or 7FFFFFFE, so the text is exactly eight digits
        // and fits the array.
        std::snprintf(hex, sizeof hex, "%08X", unsigned(RandomBelow(2147483647u)));
        std::string name = JoinFolder(dir, prefix + "-" + hex + ".tmp");
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name or an interrupted call uses up one attempt and draws again; other
            // errors, such as a missing folder, would not be cured by a new name.
            if (errno == EEXIST || errno == EINTR) continue;
            throw EInOutError("Unable to create " + name);
        }
        // Unlinked at once: the system deletes the file when it is closed.
        ::unlink(name.c_str());
        // The destructor does not run when a constructor throws, so the descriptor has to be
        // closed here by hand.
        if (!Reserve(fd, size)) {
            ::close(fd);
            throw EInOutError("Unable to create " + name);
        }
        FFd = fd;
        FSize = size;
        FFileName = name;
        return;
    }
    throw EInOutError("Unable to create " + JoinFolder(dir, prefix));
}

TRSTemporaryFileStream::~TRSTemporaryFileStream()
{
    if (FFd >= 0) ::close(FFd);
}

int64_t TRSTemporaryFileStream::ReadAt(int64_t offset, void* buffer, int64_t count)
{
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // pread may deliver less than asked, so the loop goes on until count is met, the file ends
        // or an error occurs. The caller learns of the last two only through a short count.
        ssize_t r = ::pread(FFd, p + done, size_t(count - done), off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    return done;
}

int64_t TRSTemporaryFileStream::WriteAt(int64_t offset, const void* buffer, int64_t count)
{
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t w = ::pwrite(FFd, p + done, size_t(count - done), off_t(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    // Grows the known size even after a partial write; writes inside the file leave it alone.
    if (offset + done > FSize) FSize = offset + done;
    return done;
}

int64_t TRSTemporaryFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPos >= FSize) return 0;
    int64_t n = ReadAt(FPos, buffer, std::min(count, FSize - FPos));
    FPos += n;
    return n;
}

int64_t TRSTemporaryFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    int64_t n = WriteAt(FPos, buffer, count);
    FPos += n;
    return n;
}

int64_t TRSTemporaryFileStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    int64_t base = origin == TRSSeekOrigin::Beginning ? 0 : origin == TRSSeekOrigin::Current ? FPos : FSize;
    // Clamped at 0 but not at the end. Past the end, Read returns 0 and Write extends the file
    // from there.
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
}

void TRSTemporaryFileStream::SetSize(int64_t size)
{
    if (size < 0) size = 0;
    if (size > FSize) {
        if (!Reserve(FFd, size)) throw ERSException("Stream write error");
    } else if (::ftruncate(FFd, off_t(size)) != 0) {
        throw ERSException("Stream write error");
    }
    FSize = size;
    if (FPos > FSize) FPos = FSize;
}

// ---------------------------------------------------------------------------

TRSFileBuffer::~TRSFileBuffer()
{
    try {
        Close();
    } catch (...) {
    }
}

void TRSFileBuffer::Create(int64_t size, const std::string& prefix, const std::string& folder, bool inMemory)
{
    // Reusing an open buffer first writes back its fetched ranges; if that fails, the exception
    // leaves here and nothing new is created.
    Close();
    if (inMemory) {
        auto m = std::make_unique<TRSMemoryStream>();
        m->SetSize(size);
        FStream = std::move(m);
    } else {
        auto f = std::make_unique<TRSTemporaryFileStream>(size, prefix, folder);
        // A non-owning pointer to the object FStream is about to own. It stays null in memory
        // mode, and that is how the transfers below choose their path.
        FFile = f.get();
        FStream = std::move(f);
    }
    FSize = size;
}

void TRSFileBuffer::Close()
{
    if (!FStream) return;
    // The ranges need the stream for writing back, so they are released first. An error is held
    // until everything is reset, then passed on, so the object ends up closed either way.
    std::exception_ptr failure;
    try {
        ReleaseAll();
    } catch (...) {
        failure = std::current_exception();
    }
    FFetched.clear();
    FSpare.clear();
    FStream.reset();
    FFile = nullptr;
    FSize = 0;
    if (failure) std::rethrow_exception(failure);
}

const std::string& TRSFileBuffer::FileName() const
{
    static const std::string none;
    return FFile ? FFile->FileName() : none;
}

void TRSFileBuffer::ReadAt(int64_t offset, void* buffer, int64_t count)
{
    if (count <= 0) return;
    int64_t n;
    if (FFile) {
        n = FFile->ReadAt(offset, buffer, count);
    } else {
        // A general stream has no positioned transfer, so this path moves its position; the file
        // path does not.
        FStream->SetPosition(offset);
        n = FStream->Read(buffer, count);
    }
    // A range reaching past the stored data is padded with zeros: asking for 100 bytes where 40
    // remain gives 40 bytes and 60 zeros.
    if (n < count) std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(count - n));
}

void TRSFileBuffer::WriteAt(int64_t offset, const void* buffer, int64_t count)
{
    if (count <= 0) return;
    int64_t n;
    if (FFile) {
        n = FFile->WriteAt(offset, buffer, count);
    } else {
        FStream->SetPosition(offset);
        n = FStream->Write(buffer, count);
    }
    if (n != count) throw ERSException("Stream write error");
}

uint8_t* TRSFileBuffer::Fetch(int64_t offset, int64_t length, TRSAccessMode access)
{
    if (!FStream || length <= 0) return nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    for (size_t i = 0; i < FSpare.size(); ++i) {
        // Only an exact length match is reused. The old contents do not matter, since the whole
        // buffer is read or zeroed below.
        if (FSpare[i].first == length) {
            buffer = std::move(FSpare[i].second);
            FSpare.erase(FSpare.begin() + std::ptrdiff_t(i));
            break;
        }
    }
    if (!buffer) buffer.reset(new uint8_t[size_t(length)]);
    // A write-only range is not read; it starts zeroed so that bytes the
    // caller leaves (row padding) are defined.
    Range r{offset, length, std::move(buffer), access};
    if (access & rsaRead)
        ReadAt(offset, r.buffer.get(), length);
    else
        std::memset(r.buffer.get(), 0, size_t(length));
    uint8_t* p = r.buffer.get();
    // Moving the range moves ownership, not the bytes, so p stays valid even when FFetched
    // reallocates.
    FFetched.push_back(std::move(r));
    return p;
}

void TRSFileBuffer::WriteBack(Range& r)
{
    if (r.access & rsaWrite) WriteAt(r.offset, r.buffer.get(), r.length);
}

void TRSFileBuffer::Release(uint8_t* buffer)
{
    if (!buffer) return;
    // Searches from the newest range back, which is quick when ranges are released soon after
    // fetching. An unknown pointer is ignored.
    for (size_t i = FFetched.size(); i-- > 0;) {
        if (FFetched[i].buffer.get() == buffer) {
            Range r = std::move(FFetched[i]);
            // Taken off the list before writing, so a failed write is not repeated by a later
            // ReleaseAll or Close.
            FFetched.erase(FFetched.begin() + std::ptrdiff_t(i));
            WriteBack(r);
            if (FSpare.size() < 4) FSpare.emplace_back(r.length, std::move(r.buffer));
            return;
        }
    }
}

void TRSFileBuffer::ReleaseAll()
{
    // The list is emptied before writing for the same reason as in Release. These buffers are
    // freed, not kept as spares, so every pointer from Fetch is invalid afterwards.
    std::vector<Range> all = std::move(FFetched);
    FFetched.clear();
    for (auto& r : all) WriteBack(r);
}

void TRSFileBuffer::CopyFrom(TRSFileBuffer& source)
{
    // Both sides write back their ranges first: the copy reads the source's backing stream, and a
    // range released later here would overwrite copied bytes.
    ReleaseAll();
    source.ReleaseAll();
    const int64_t chunk = 1048576;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(chunk, std::max<int64_t>(1, source.FSize))));
    int64_t n = std::min(FSize, source.FSize);
    for (int64_t off = 0; off < n; off += chunk) {
        // The last chunk may be short: 2500000 bytes go as 1048576, 1048576 and 402848. When the
        // sizes differ, only the smaller one is copied.
        int64_t len = std::min(chunk, n - off);
        source.ReadAt(off, buf.data(), len);
        WriteAt(off, buf.data(), len);
    }
}
