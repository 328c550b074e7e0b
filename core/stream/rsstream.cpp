/*
 * Implements the stream base class and its concrete streams: growable memory, borrowed read-only
 * memory, POSIX files and a counter that stores nothing. The base builds exact transfers, copying
 * and fixed-width fields on the virtual Read, Write and Seek; the field helpers go through
 * ReadBuffer and WriteBuffer, which turn a short transfer into an exception. The growable memory
 * stream starts small in a vector and moves to an anonymous mapping once it outgrows it, after
 * which the mapping's address, capacity, size and dirty mark have to be kept in step.
 */
#include "core/stream/rsstream.h"

#include "core/base/rsbytes.h"

#include "core/base/rstext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Measures by seeking to the end and back, so a stream that cannot seek to its end has to override
// this.
int64_t TRSStream::Size()
{
    int64_t pos = Seek(0, TRSSeekOrigin::Current);
    int64_t end = Seek(0, TRSSeekOrigin::End);
    Seek(pos, TRSSeekOrigin::Beginning);
    return end;
}

void TRSStream::SetSize(int64_t)
{
    throw ERSStreamError("Stream size cannot be changed");
}

int64_t TRSStream::Remaining()
{
    // A seek may have left the position beyond the end; that counts as nothing remaining, not as a
    // negative amount.
    int64_t r = Size() - Position();
    return r < 0 ? 0 : r;
}

void TRSStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count <= 0) return;
    // One Read call has to deliver everything. When it falls short, the bytes that did arrive are
    // already consumed and the position is not put back.
    if (Read(buffer, count) != count) throw ERSStreamError("Stream read error");
}

void TRSStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw ERSStreamError("Stream write error");
}

int64_t TRSStream::CopyFrom(TRSStream& source, int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The piece size is capped at 1 MiB, so a copy of 2.5 MiB moves as 1, 1 and 0.5 MiB. A source
    // that runs out early raises from ReadBuffer, with the earlier pieces already written.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, int64_t(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

uint8_t TRSStream::ReadU8()
{
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}
uint16_t TRSStream::ReadU16()
{
    uint8_t b[2];
    ReadBuffer(b, 2);
    return RSGetLE16(b);
}
uint32_t TRSStream::ReadU32()
{
    uint8_t b[4];
    ReadBuffer(b, 4);
    return RSGetLE32(b);
}
uint64_t TRSStream::ReadU64()
{
    // Two statements fix the order of the reads: the low half comes first in the stream. Within a
    // single expression the compiler could call them in either order.
    uint64_t lo = ReadU32();
    uint64_t hi = ReadU32();
    return lo | (hi << 32);
}
float TRSStream::ReadF32()
{
    uint32_t u = ReadU32();
    float f;
    // Copying the bytes keeps the exact bit pattern and avoids the undefined behaviour of reading
    // an integer through a float pointer.
    std::memcpy(&f, &u, 4);
    return f;
}
double TRSStream::ReadF64()
{
    uint64_t u = ReadU64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
void TRSStream::WriteU8(uint8_t v)
{
    WriteBuffer(&v, 1);
}
void TRSStream::WriteU16(uint16_t v)
{
    uint8_t b[2];
    RSPutLE16(b, v);
    WriteBuffer(b, 2);
}
void TRSStream::WriteU32(uint32_t v)
{
    uint8_t b[4];
    RSPutLE32(b, v);
    WriteBuffer(b, 4);
}
void TRSStream::WriteU64(uint64_t v)
{
    WriteU32(uint32_t(v));
    WriteU32(uint32_t(v >> 32));
}
void TRSStream::WriteF32(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    WriteU32(u);
}
void TRSStream::WriteF64(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    WriteU64(u);
}
uint16_t TRSStream::ReadU16BE()
{
    uint8_t b[2];
    ReadBuffer(b, 2);
    return RSGetBE16(b);
}
uint32_t TRSStream::ReadU32BE()
{
    uint8_t b[4];
    ReadBuffer(b, 4);
    return RSGetBE32(b);
}
void TRSStream::WriteU16BE(uint16_t v)
{
    uint8_t b[2];
    RSPutBE16(b, v);
    WriteBuffer(b, 2);
}
void TRSStream::WriteU32BE(uint32_t v)
{
    uint8_t b[4];
    RSPutBE32(b, v);
    WriteBuffer(b, 4);
}

// ---- memory streams

namespace {

// A stream this large moves out of its vector into memory of its own.
constexpr size_t kMapFrom = 256 * 1024;
// TakeData copies and releases a large stream's bytes this many at a time (a
// whole number of pages).
constexpr size_t kTakePiece = 1024 * 1024;

// Mappings are made, grown and released in whole pages. With 4096-byte pages, 5000 becomes 8192
// and 8192 stays as it is. The check comes first because the addition below could otherwise wrap
// around to a tiny size.
size_t PageRound(size_t n)
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    if (n > SIZE_MAX - page) throw std::bad_alloc();
    return (n + page - 1) / page * page;
}

} // namespace

TRSMemoryStream::TRSMemoryStream(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size > kMapFrom)
        Map(size, bytes, size);
    else
        FVector.assign(bytes, bytes + size);
}

TRSMemoryStream::TRSMemoryStream(const TRSMemoryStream& other) : TRSMemoryStream(other.Memory(), other.Count())
{
    FPos = other.FPos;
}

TRSMemoryStream::TRSMemoryStream(TRSMemoryStream&& other) noexcept
    : FVector(std::move(other.FVector)), FMap(std::exchange(other.FMap, nullptr)),
      FMapCapacity(std::exchange(other.FMapCapacity, 0)), FMapSize(std::exchange(other.FMapSize, 0)),
      FMapDirty(std::exchange(other.FMapDirty, 0)), FPos(std::exchange(other.FPos, 0))
{
    // The standard leaves a moved-from vector valid but unspecified; clearing it makes the source
    // a properly empty stream, matching its zeroed fields.
    other.FVector.clear();
}

// The parameter is already a copy or a moved stream, so a failed copy throws before this object is
// touched. The swap leaves the old contents in other, whose destructor releases them.
TRSMemoryStream& TRSMemoryStream::operator=(TRSMemoryStream other) noexcept
{
    std::swap(FVector, other.FVector);
    std::swap(FMap, other.FMap);
    std::swap(FMapCapacity, other.FMapCapacity);
    std::swap(FMapSize, other.FMapSize);
    std::swap(FMapDirty, other.FMapDirty);
    std::swap(FPos, other.FPos);
    return *this;
}

TRSMemoryStream::~TRSMemoryStream()
{
    Unmap();
}

// Anonymous pages arrive zeroed, so the dirty mark starts at count. The fields change only after
// mmap has succeeded, so a failure leaves the stream as it was.
void TRSMemoryStream::Map(size_t capacity, const uint8_t* bytes, size_t count)
{
    capacity = PageRound(capacity);
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (count > 0) std::memcpy(p, bytes, count);
    FMap = static_cast<uint8_t*>(p);
    FMapCapacity = capacity;
    FMapSize = count;
    FMapDirty = count;
}

void TRSMemoryStream::Unmap() noexcept
{
    // TakeData can release every page and leave FMap set with a capacity of 0, and munmap refuses
    // a zero length.
    if (FMap && FMapCapacity > 0) ::munmap(FMap, FMapCapacity);
    FMap = nullptr;
    FMapCapacity = FMapSize = FMapDirty = 0;
}

void TRSMemoryStream::Extend(size_t size, size_t fillFrom)
{
    if (!FMap) {
        // Capacity the vector already has is used even above kMapFrom, so a large vector handed to
        // the constructor stays put until it is outgrown. The resize zero-fills the new bytes.
        if (size <= FVector.capacity() || size <= kMapFrom) {
            FVector.resize(size);
            return;
        }
        // Starts with at least 512 KiB of room. The vector is released only after its bytes are
        // copied, and swapping with a temporary gives its storage back where clear() would keep
        // it.
        Map(std::max(size, 2 * kMapFrom), FVector.data(), FVector.size());
        std::vector<uint8_t>().swap(FVector);
    } else if (size > FMapCapacity) {
        // Double the room: the pages move to the larger range without a copy,
        // and room not yet written takes no memory.
        const size_t doubled = FMapCapacity <= SIZE_MAX / 2 ? 2 * FMapCapacity : SIZE_MAX;
        size_t capacity = PageRound(std::max(size, doubled));
        void* p = ::mremap(FMap, FMapCapacity, capacity, MREMAP_MAYMOVE);
        // Doubling is only a preference: if the system refuses that much, the size really needed
        // is tried before giving up. A failed mremap leaves the old range intact.
        if (p == MAP_FAILED && capacity > PageRound(size)) {
            capacity = PageRound(size);
            p = ::mremap(FMap, FMapCapacity, capacity, MREMAP_MAYMOVE);
        }
        if (p == MAP_FAILED) throw std::bad_alloc();
        FMap = static_cast<uint8_t*>(p);
        FMapCapacity = capacity;
    }
    // Only bytes written once and cut off since need clearing.
    const size_t dirtyEnd = std::min(fillFrom, FMapDirty);
    if (dirtyEnd > FMapSize) std::memset(FMap + FMapSize, 0, dirtyEnd - FMapSize);
    FMapSize = size;
}

int64_t TRSMemoryStream::Read(void* buffer, int64_t count)
{
    const int64_t size = int64_t(Count());
    if (count <= 0 || FPos >= size) return 0;
    int64_t n = std::min<int64_t>(count, size - FPos);
    std::memcpy(buffer, Memory() + FPos, size_t(n));
    FPos += n;
    return n;
}

int64_t TRSMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    // A seek can put the position far past the end, so the room is checked by subtraction before
    // the sum could overflow.
    if (count > INT64_MAX - FPos) throw std::bad_alloc();
    const size_t end = size_t(FPos + count);
    // Writing past the end leaves a gap between the old size and FPos; passing FPos as fillFrom
    // makes that gap read as zero.
    if (end > Count()) Extend(end, size_t(FPos));
    std::memcpy(Memory() + FPos, buffer, size_t(count));
    // Raises the high-water mark by which Extend knows how far old bytes may reach. It is not
    // lowered when the stream shrinks.
    if (FMap) FMapDirty = std::max(FMapDirty, end);
    FPos += count;
    return count;
}

// Clamps at 0 but not at the size, so a position may lie beyond the end, where reads return 0
// bytes. With size 100, offset -20 from End gives 80 and -120 gives 0.
static int64_t ResolveSeek(int64_t offset, TRSSeekOrigin origin, int64_t pos, int64_t size)
{
    int64_t base = origin == TRSSeekOrigin::Beginning ? 0 : origin == TRSSeekOrigin::Current ? pos : size;
    int64_t np = base + offset;
    return np < 0 ? 0 : np;
}

int64_t TRSMemoryStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    FPos = ResolveSeek(offset, origin, FPos, int64_t(Count()));
    return FPos;
}

void TRSMemoryStream::SetSize(int64_t size)
{
    size = std::max<int64_t>(size, 0);
    // Growing passes size as fillFrom because no caller fills the new bytes, so they must all read
    // as zero. Shrinking a mapped stream only lowers FMapSize: the pages and the cut-off bytes
    // stay, and Extend clears them if the stream grows again.
    if (size_t(size) > Count())
        Extend(size_t(size), size_t(size));
    else if (FMap)
        FMapSize = size_t(size);
    else
        FVector.resize(size_t(size));
    if (FPos > size) FPos = size;
}

std::vector<uint8_t> TRSMemoryStream::TakeData()
{
    FPos = 0;
    std::vector<uint8_t> out;
    if (!FMap) {
        out.swap(FVector);
        return out;
    }
    // Reserving up front keeps the inserts from reallocating and copying again, and a failed
    // allocation throws here, before any piece has been released.
    out.reserve(FMapSize);
    while (FMapSize > 0) {
        const size_t n = std::min(kTakePiece, FMapSize);
        out.insert(out.end(), FMap, FMap + n);
        // A partial last piece need not end on a page boundary, so it is left to Unmap together
        // with the spare capacity. Of 2.5 MiB, two pieces are released in the loop and the rest
        // afterwards.
        if (n < kTakePiece) break;
        ::munmap(FMap, n);
        // Start, capacity and size move together so that they describe exactly the range still
        // mapped, which Unmap relies on.
        FMap += n;
        FMapCapacity -= n;
        FMapSize -= n;
    }
    Unmap();
    return out;
}

void TRSMemoryStream::Clear()
{
    Unmap();
    std::vector<uint8_t>().swap(FVector);
    FPos = 0;
}

int64_t TRSReadOnlyMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPos >= FSize) return 0;
    int64_t n = std::min<int64_t>(count, FSize - FPos);
    std::memcpy(buffer, FData + FPos, size_t(n));
    FPos += n;
    return n;
}

int64_t TRSReadOnlyMemoryStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    FPos = ResolveSeek(offset, origin, FPos, FSize);
    return FPos;
}

// ---- file streams

TRSFileStream::TRSFileStream(const std::string& fileName, TRSFileMode mode) : FName(fileName)
{
    int flags = mode == TRSFileMode::OpenRead ? O_RDONLY
        : mode == TRSFileMode::OpenReadWrite  ? O_RDWR
        : mode == TRSFileMode::OpenWrite      ? O_WRONLY
                                              : (O_RDWR | O_CREAT | O_TRUNC);
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec. The permission
    // bits matter only when a file is created, and the process umask narrows them.
    FFd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (FFd < 0) {
        // Saved at once, because building the message may itself change errno.
        int err = errno;
        if (mode == TRSFileMode::Create)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(err));
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
    }
    struct stat st;
    // Opening a directory for reading succeeds on POSIX systems, so it is turned away here. The
    // destructor does not run when a constructor throws, hence the explicit close.
    if (::fstat(FFd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FFd);
        FFd = -1;
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(EISDIR));
    }
}

TRSFileStream::~TRSFileStream()
{
    if (FFd >= 0) ::close(FFd);
}

int64_t TRSFileStream::Read(void* buffer, int64_t count)
{
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // One read may return less than asked, so the loop goes on until count is reached. A call
    // interrupted by a signal is retried; end of file and an error both stop the loop, and the
    // caller sees only a short count.
    while (total < count) {
        ssize_t n = ::read(FFd, p + total, size_t(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TRSFileStream::Write(const void* buffer, int64_t count)
{
    int64_t total = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::write(FFd, p + total, size_t(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TRSFileStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    int whence = origin == TRSSeekOrigin::Beginning ? SEEK_SET : origin == TRSSeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FFd, off_t(offset), whence);
    // A refused seek, such as one to before the beginning, leaves the file position unmoved, and
    // that position is returned instead of -1. The memory streams go to 0 in that case.
    if (r < 0) r = ::lseek(FFd, 0, SEEK_CUR);
    return int64_t(r);
}

int64_t TRSFileStream::Size()
{
    // Asking the descriptor avoids the base class's seek to the end and back.
    struct stat st;
    if (::fstat(FFd, &st) != 0) return 0;
    return int64_t(st.st_size);
}

void TRSFileStream::SetSize(int64_t size)
{
    // ftruncate does not move the file position, so after shrinking it may lie past the end; the
    // memory stream pulls its position back instead.
    if (::ftruncate(FFd, off_t(size)) != 0)
        throw ERSStreamError(std::string("Cannot change the file size. ") + std::strerror(errno));
}

// ---- wide-name file streams

std::string TRSWideFileStream::ExpandFileName(const std::u16string& fileName)
{
    const std::string utf8 = RSUtf16ToUtf8(fileName);
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(utf8), ec);
    // If the absolute path cannot be formed, the name is used as given. Normalizing works on the
    // text alone: "/a/x/../b" becomes "/a/b" without consulting the file system.
    if (ec) return utf8;
    return p.lexically_normal().string();
}

static TRSFileMode WideMode(int mode)
{
    // Create has to be tested before masking: -1 & 3 is 3, which would fall through to OpenRead.
    // Share bits drop out in the mask, so 0x0042 opens for reading and writing.
    if (mode == TRSWideFileStream::fmCreate) return TRSFileMode::Create;
    switch (mode & 3) {
    case TRSWideFileStream::fmOpenWrite:
        return TRSFileMode::OpenWrite;
    case TRSWideFileStream::fmOpenReadWrite:
        return TRSFileMode::OpenReadWrite;
    default:
        return TRSFileMode::OpenRead;
    }
}

TRSWideFileStream::TRSWideFileStream(const std::u16string& fileName, int mode)
    : TRSFileStream(ExpandFileName(fileName), WideMode(mode))
{
}

// ---- the null stream

int64_t TNulStream::Write(const void*, int64_t count)
{
    if (count <= 0) return 0;
    FPos += count;
    // The size is the furthest point written, so going back to patch a header is not counted
    // twice: 100 bytes, a seek to 0 and 4 more bytes leave it at 100.
    FSize = std::max(FSize, FPos);
    return count;
}

int64_t TNulStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    FPos = ResolveSeek(offset, origin, FPos, FSize);
    return FPos;
}

void TNulStream::SetSize(int64_t size)
{
    FSize = std::max<int64_t>(size, 0);
    FPos = std::min(FPos, FSize);
}
