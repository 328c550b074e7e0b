/*
 * Puts a memory block between a caller and another stream to cut down on small transfers. The
 * reader tracks its own absolute source position and repositions the source before each block it
 * loads, so seeking costs nothing until data is needed. The writer gathers bytes and passes them
 * on when the block would overflow or when another operation needs the destination up to date.
 * Both hold references, so the wrapped stream must outlive them.
 */
#include "core/stream/rsbufstream.h"

#include <algorithm>
#include <cstring>

TRSBufferedReadStream::TRSBufferedReadStream(TRSStream& source, bool positionOrigin, int64_t bufferSize)
    : FSrc(source), FBuf(size_t(std::max<int64_t>(bufferSize, 1)))
{
    FPos = FSrc.Position();
    FOrigin = positionOrigin ? FPos : 0;
    FBufStart = FPos;
}

TRSBufferedReadStream::~TRSBufferedReadStream()
{
    try {
        Sync();
    } catch (...) {
    }
}

void TRSBufferedReadStream::Sync()
{
    // Read-ahead leaves the source too far on: after 10 bytes read from position 100 with an
    // 8192-byte block, it can stand at 8292, and this returns it to 110.
    FSrc.Seek(FPos, TRSSeekOrigin::Beginning);
}

bool TRSBufferedReadStream::Fill()
{
    // If the source cannot reach FPos, the block is marked empty so that stale bytes are not
    // served.
    if (FSrc.Seek(FPos, TRSSeekOrigin::Beginning) != FPos) {
        FBufStart = FPos;
        FBufLen = 0;
        return false;
    }
    FBufStart = FPos;
    FBufLen = FSrc.Read(FBuf.data(), int64_t(FBuf.size()));
    if (FBufLen < 0) {
        FBufLen = 0;
    }
    return FBufLen > 0;
}

int64_t TRSBufferedReadStream::Read(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // An empty block fails this test for every FPos, so setting FBufLen to 0 is enough to
        // force a reload.
        if (FPos < FBufStart || FPos >= FBufStart + FBufLen) {
            // A large read past the buffer goes straight to the source.
            if (count - done >= int64_t(FBuf.size())) {
                if (FSrc.Seek(FPos, TRSSeekOrigin::Beginning) != FPos) {
                    break;
                }
                const int64_t n = FSrc.Read(out + done, count - done);
                if (n <= 0) {
                    break;
                }
                done += n;
                FPos += n;
                FBufLen = 0;
                continue;
            }
            if (!Fill()) {
                break;
            }
        }
        const int64_t avail = FBufStart + FBufLen - FPos;
        const int64_t n = std::min(avail, count - done);
        std::memcpy(out + done, FBuf.data() + (FPos - FBufStart), size_t(n));
        done += n;
        FPos += n;
    }
    return done;
}

int64_t TRSBufferedReadStream::Size()
{
    if (FSize < 0) {
        FSize = FSrc.Size();
    }
    return std::max<int64_t>(FSize - FOrigin, 0);
}

int64_t TRSBufferedReadStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case TRSSeekOrigin::Beginning:
        base = FOrigin;
        break;
    case TRSSeekOrigin::Current:
        base = FPos;
        break;
    case TRSSeekOrigin::End:
        base = FOrigin + Size();
        break;
    }
    int64_t np = base + offset;
    if (np < FOrigin) {
        np = FOrigin;
    }
    // Only the position moves. The block stays loaded, so a seek inside it needs no new source
    // read.
    FPos = np;
    return FPos - FOrigin;
}

TRSBufferedWriteStream::TRSBufferedWriteStream(TRSStream& dest, int64_t bufferSize)
    : FDst(dest), FBuf(size_t(std::max<int64_t>(bufferSize, 1)))
{
}

TRSBufferedWriteStream::~TRSBufferedWriteStream()
{
    try {
        Flush();
    } catch (...) {
    }
}

void TRSBufferedWriteStream::Flush()
{
    if (FLen == 0) {
        return;
    }
    const size_t n = FLen;
    // Cleared before writing, so a failed block is not sent again by a later Flush or the
    // destructor.
    FLen = 0;
    FDst.WriteBuffer(FBuf.data(), int64_t(n));
}

int64_t TRSBufferedWriteStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Pending bytes go out first to keep the order. With an 8192-byte block holding 8000, writing
    // 300 flushes and then buffers the 300, while writing 9000 flushes and goes directly to the
    // destination.
    if (FLen + size_t(count) > FBuf.size()) {
        Flush();
        if (size_t(count) >= FBuf.size()) {
            return FDst.Write(p, count);
        }
    }
    std::memcpy(FBuf.data() + FLen, p, size_t(count));
    FLen += size_t(count);
    return count;
}

int64_t TRSBufferedWriteStream::Read(void* buffer, int64_t count)
{
    Flush();
    return FDst.Read(buffer, count);
}

int64_t TRSBufferedWriteStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    // Asking for the position need not flush; the pending bytes are simply added.
    if (origin == TRSSeekOrigin::Current && offset == 0) {
        return FDst.Seek(0, TRSSeekOrigin::Current) + int64_t(FLen);
    }
    Flush();
    return FDst.Seek(offset, origin);
}

int64_t TRSBufferedWriteStream::Size()
{
    Flush();
    return FDst.Size();
}

void TRSBufferedWriteStream::SetSize(int64_t size)
{
    Flush();
    FDst.SetSize(size);
}
