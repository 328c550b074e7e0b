// Block-wise reading and writing of the byte-walking codecs.
#include "codecs/rschunkio.h"

#include "codecs/rscodec.h"
#include "core/stream/rsstream.h"

#include <algorithm>
#include <cstring>

TRSChunkReader::TRSChunkReader(TRSStream& stream, int64_t end, size_t block)
    : FStream(stream), FBuf(std::max<size_t>(block, 16))
{
    // The range is fixed here. An end beyond the stream is cut to its size, and an end before the
    // current position gives an empty range, so Remaining never starts out negative.
    FStreamPos = stream.Position();
    const int64_t size = stream.Size();
    FEnd = end < 0 ? size : std::min(end, size);
    FEnd = std::max(FEnd, FStreamPos);
}

bool TRSChunkReader::Fill()
{
    // Throws away the buffer's content, so call it only when FPos equals FLen.
    FPos = FLen = 0;
    const int64_t want = std::min<int64_t>(int64_t(FBuf.size()), FEnd - FStreamPos);
    if (want <= 0) return false;
    const int64_t got = FStream.Read(FBuf.data(), want);
    if (got <= 0) {
        FEnd = FStreamPos; // the stream ended early: nothing more to come
        return false;
    }
    FLen = size_t(got);
    FStreamPos += got;
    return true;
}

size_t TRSChunkReader::Read(uint8_t* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if (FPos == FLen) {
            // Large requests go straight from the stream into out.
            const size_t left = count - done;
            // Only taken with the buffer empty, otherwise bytes would arrive out of order. A short
            // read just loops again.
            if (left >= FBuf.size()) {
                const int64_t want = std::min<int64_t>(int64_t(left), FEnd - FStreamPos);
                const int64_t got = want > 0 ? FStream.Read(out + done, want) : 0;
                if (got <= 0) {
                    FEnd = FStreamPos;
                    break;
                }
                FStreamPos += got;
                done += size_t(got);
                continue;
            }
            if (!Fill()) break;
        }
        const size_t n = std::min(count - done, FLen - FPos);
        std::memcpy(out + done, FBuf.data() + FPos, n);
        FPos += n;
        done += n;
    }
    return done;
}

int64_t TRSChunkReader::SkipBytes(int64_t count)
{
    if (count <= 0) return 0;
    // Buffered bytes are used up first and the stream seeks over the rest. With 100 bytes
    // buffered, skipping 250 moves the stream by 150, or less if the end is nearer.
    const int64_t buffered = std::min<int64_t>(count, int64_t(FLen - FPos));
    FPos += size_t(buffered);
    const int64_t rest = std::min(count - buffered, FEnd - FStreamPos);
    if (rest > 0) {
        FStreamPos += rest;
        FStream.SetPosition(FStreamPos);
    }
    return buffered + std::max<int64_t>(rest, 0);
}

void TRSChunkReader::Sync()
{
    // Position() depends on FPos and FLen, so they are reset last. Clearing them first would lose
    // the unread bytes: with 65536 read and 100 taken, the stream must go back to 100.
    FStream.SetPosition(Position());
    FStreamPos = Position();
    FPos = FLen = 0;
}

TRSChunkWriter::TRSChunkWriter(TRSStream& stream, const TRSCodecRequest& request, size_t block)
    : FStream(stream), FRequest(request), FBuf(std::max<size_t>(block, 16))
{
}

TRSChunkWriter::~TRSChunkWriter()
{
    // A destructor must not let an exception escape, so callers who need the result call Flush
    // themselves.
    try {
        Flush();
    } catch (...) {
    }
}

void TRSChunkWriter::Drain()
{
    if (FLen > 0 && !FFailed) {
        if (FStream.Write(FBuf.data(), int64_t(FLen)) != int64_t(FLen)) {
            FFailed = true;
            FRequest.Abort();
        }
    }
    // Emptied even after a failure, so that Put and Write find room and carry on without effect.
    FLen = 0;
}

void TRSChunkWriter::Write(const void* data, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        if (FLen == FBuf.size()) Drain();
        const size_t n = std::min(count, FBuf.size() - FLen);
        std::memcpy(FBuf.data() + FLen, p, n);
        FLen += n;
        p += n;
        count -= n;
    }
}

uint8_t* TRSChunkWriter::Room(size_t count)
{
    // Pending bytes go out before the buffer grows. The returned pointer holds only until the next
    // call that drains or resizes.
    if (FLen + count > FBuf.size()) Drain();
    if (count > FBuf.size()) FBuf.resize(count);
    return FBuf.data() + FLen;
}

bool TRSChunkWriter::Flush()
{
    Drain();
    return !FFailed;
}
