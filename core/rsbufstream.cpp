/*
 * Puts a memory buffer in front of another stream, with one class for reading and one for writing.
 * The reader keeps its own absolute position and moves the source when it needs bytes or hands the
 * position back, so a seek by itself does no I/O on the source. The writer gathers small writes
 * and passes them on before the destination is read, moved, measured or resized. Both destructors
 * still use the other stream, so it must outlive them.
 */
#include "core/rsbufstream.h"

#include <algorithm>
#include <cstring>

TRSBufferedReadStream::TRSBufferedReadStream(TRSStream& source, bool positionOrigin, int64_t bufferSize)
    : src_(source), buf_(size_t(std::max<int64_t>(bufferSize, 1)))
{
    pos_ = src_.Position();
    // With positionOrigin, callers see the source's starting position as offset 0, while pos_ and
    // bufStart_ stay absolute.
    origin_ = positionOrigin ? pos_ : 0;
    bufStart_ = pos_;
}

TRSBufferedReadStream::~TRSBufferedReadStream()
{
    // Read-ahead leaves the source beyond pos_, so it is moved back here; exceptions must not
    // leave a destructor.
    try {
        Sync();
    } catch (...) {
    }
}

void TRSBufferedReadStream::Sync() { src_.Seek(pos_, TRSSeekOrigin::Beginning); }

bool TRSBufferedReadStream::Fill()
{
    if (src_.Seek(pos_, TRSSeekOrigin::Beginning) != pos_) {
        bufStart_ = pos_;
        bufLen_ = 0;
        return false;
    }
    bufStart_ = pos_;
    bufLen_ = src_.Read(buf_.data(), int64_t(buf_.size()));
    if (bufLen_ < 0) {
        bufLen_ = 0;
    }
    return bufLen_ > 0;
}

int64_t TRSBufferedReadStream::Read(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
            // A large read past the buffer goes straight to the source.
            if (count - done >= int64_t(buf_.size())) {
                if (src_.Seek(pos_, TRSSeekOrigin::Beginning) != pos_) {
                    break;
                }
                const int64_t n = src_.Read(out + done, count - done);
                if (n <= 0) {
                    break;
                }
                done += n;
                pos_ += n;
                // The source has moved on without the buffer, so emptying it forces the next small
                // read through Fill.
                bufLen_ = 0;
                continue;
            }
            if (!Fill()) {
                break;
            }
        }
        const int64_t avail = bufStart_ + bufLen_ - pos_;
        const int64_t n = std::min(avail, count - done);
        std::memcpy(out + done, buf_.data() + (pos_ - bufStart_), size_t(n));
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t TRSBufferedReadStream::Size()
{
    if (size_ < 0) {
        size_ = src_.Size();
    }
    return std::max<int64_t>(size_ - origin_, 0);
}

int64_t TRSBufferedReadStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case TRSSeekOrigin::Beginning: base = origin_; break;
    case TRSSeekOrigin::Current: base = pos_; break;
    // With origin_ 100 and a source of 150 bytes, Size() is 50, so Seek(-10, End) sets pos_ to 140
    // and returns 40.
    case TRSSeekOrigin::End: base = origin_ + Size(); break;
    }
    int64_t np = base + offset;
    if (np < origin_) {
        np = origin_;
    }
    pos_ = np;
    return pos_ - origin_;
}

TRSBufferedWriteStream::TRSBufferedWriteStream(TRSStream& dest, int64_t bufferSize)
    : dst_(dest), buf_(size_t(std::max<int64_t>(bufferSize, 1)))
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
    if (len_ == 0) {
        return;
    }
    const size_t n = len_;
    // Reset before writing, so that if WriteBuffer throws, the destructor does not send the same
    // bytes again.
    len_ = 0;
    dst_.WriteBuffer(buf_.data(), int64_t(n));
}

int64_t TRSBufferedWriteStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    // With an 8-byte buffer holding 6, writing 3 flushes first and then buffers the 3; writing 8
    // flushes and goes straight through, keeping the byte order.
    if (len_ + size_t(count) > buf_.size()) {
        Flush();
        if (size_t(count) >= buf_.size()) {
            return dst_.Write(p, count);
        }
    }
    std::memcpy(buf_.data() + len_, p, size_t(count));
    len_ += size_t(count);
    return count;
}

int64_t TRSBufferedWriteStream::Read(void* buffer, int64_t count)
{
    Flush();
    return dst_.Read(buffer, count);
}

int64_t TRSBufferedWriteStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    if (origin == TRSSeekOrigin::Current && offset == 0) {
        // A pure position query counts the pending bytes instead of flushing them.
        return dst_.Seek(0, TRSSeekOrigin::Current) + int64_t(len_);
    }
    Flush();
    return dst_.Seek(offset, origin);
}

int64_t TRSBufferedWriteStream::Size()
{
    Flush();
    return dst_.Size();
}

void TRSBufferedWriteStream::SetSize(int64_t size)
{
    Flush();
    dst_.SetSize(size);
}
