/*
 * Wraps zlib as streams: one deflates what is written to it into a destination, the other inflates
 * from a source as it is read, and two helpers do the same for whole memory buffers. Compression
 * runs from Write through Pump to the destination, and the output is complete only after Finish.
 * Decompression pulls source blocks into in_ and inflates straight into the caller's buffer. Both
 * keep references to the wrapped stream, which must outlive them, and positions count uncompressed
 * bytes.
 */
#include "core/rszstream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
constexpr size_t kChunk = 65536;
}

int RSZLibLevel(TRSZCompressionLevel level)
{
    switch (level) {
    case rszlNone: return 0;
    case rszlFastest: return 1;
    case rszlMax: return 9;
    default: return Z_DEFAULT_COMPRESSION;
    }
}

struct TRSZCompressionStream::TState {
    z_stream s{};
};

TRSZCompressionStream::TRSZCompressionStream(TRSStream& dest, TRSZCompressionLevel level, int windowBits)
    : z_(std::make_unique<TState>()), dst_(dest), out_(kChunk)
{
    if (deflateInit2(&z_->s, RSZLibLevel(level), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw ERSZStreamError("Cannot start the compression");
    }
}

TRSZCompressionStream::~TRSZCompressionStream()
{
    // Finishing here still writes to the destination. A destructor must not throw, so errors are
    // dropped; call Finish directly to see them.
    try {
        Finish();
    } catch (...) {
    }
    deflateEnd(&z_->s);
}

void TRSZCompressionStream::Pump(int flush)
{
    for (;;) {
        z_->s.next_out = out_.data();
        z_->s.avail_out = uInt(out_.size());
        const int r = deflate(&z_->s, flush);
        if (r == Z_STREAM_ERROR) {
            throw ERSZStreamError("Compression error");
        }
        // Z_BUF_ERROR is let through because it only means that no progress was possible, for
        // example when the previous pass exactly filled out_ and nothing was left to emit.
        const size_t produced = out_.size() - z_->s.avail_out;
        if (produced > 0) {
            dst_.WriteBuffer(out_.data(), int64_t(produced));
            total_out_ += int64_t(produced);
        }
        // Finishing has to repeat until zlib reports the end of the stream. Otherwise the loop
        // stops once the input is used up and out_ was not filled; a full out_ may mean that more
        // output is waiting.
        if (flush == Z_FINISH) {
            if (r == Z_STREAM_END) {
                return;
            }
        } else if (z_->s.avail_in == 0 && z_->s.avail_out != 0) {
            return;
        }
    }
}

int64_t TRSZCompressionStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    if (finished_) {
        throw ERSZStreamError("Compression stream already finished");
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        // avail_in is narrower than count, so large writes are sliced. 3221225472 bytes go in as
        // three slices of 1073741823 and a last one of 3.
        const uInt n = uInt(std::min<int64_t>(left, INT_MAX / 2));
        z_->s.next_in = const_cast<Bytef*>(p);
        z_->s.avail_in = n;
        Pump(Z_NO_FLUSH);
        // Pump returns normally only with avail_in at 0, so the whole slice has been consumed.
        p += n;
        left -= n;
    }
    total_in_ += count;
    return count;
}

void TRSZCompressionStream::Finish()
{
    if (finished_) {
        return;
    }
    // Set before pumping, so that after a failure the destructor does not try to finish a second
    // time.
    finished_ = true;
    z_->s.next_in = nullptr;
    z_->s.avail_in = 0;
    Pump(Z_FINISH);
}

int64_t TRSZCompressionStream::Read(void*, int64_t)
{
    throw ERSStreamError("Invalid stream operation");
}

int64_t TRSZCompressionStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    // Only seeks that leave the position where it is are accepted, which lets callers ask for the
    // position; compressed output cannot be rewound.
    if (offset == 0 && origin == TRSSeekOrigin::Current) {
        return total_in_;
    }
    if (origin == TRSSeekOrigin::Beginning && offset == total_in_) {
        return total_in_;
    }
    throw ERSStreamError("Invalid stream operation");
}

struct TRSZDecompressionStream::TState {
    z_stream s{};
};

TRSZDecompressionStream::TRSZDecompressionStream(TRSStream& source, int windowBits, int64_t maxSize)
    : z_(std::make_unique<TState>()), src_(source), windowBits_(windowBits), maxSize_(maxSize), in_(kChunk)
{
    // Remembered before any input is taken, since Restart returns the source to this point.
    start_ = src_.Position();
    if (inflateInit2(&z_->s, windowBits_) != Z_OK) {
        throw ERSZStreamError("Cannot start the decompression");
    }
}

TRSZDecompressionStream::~TRSZDecompressionStream()
{
    try {
        GiveBackInput();
    } catch (...) {
    }
    inflateEnd(&z_->s);
}

void TRSZDecompressionStream::GiveBackInput()
{
    // Input is read in blocks and can run past the compressed data. If 65536 bytes were read and
    // the stream ended after 1000, the source moves back 64536 and stands right behind the data.
    // Clearing avail_in makes a second call, such as the destructor's, do nothing.
    if (z_->s.avail_in > 0) {
        src_.Seek(-int64_t(z_->s.avail_in), TRSSeekOrigin::Current);
        z_->s.avail_in = 0;
    }
}

int64_t TRSZDecompressionStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || ended_) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && !ended_) {
        // Once the source is empty it is not asked again, but inflate still runs, as it may hold
        // output that did not fit earlier.
        if (z_->s.avail_in == 0 && !srcEmpty_) {
            const int64_t n = src_.Read(in_.data(), int64_t(in_.size()));
            if (n <= 0) {
                srcEmpty_ = true;
            } else {
                z_->s.next_in = in_.data();
                z_->s.avail_in = uInt(n);
            }
        }
        const uInt want = uInt(std::min<int64_t>(count - done, INT_MAX / 2));
        z_->s.next_out = out + done;
        z_->s.avail_out = want;
        const int r = inflate(&z_->s, Z_NO_FLUSH);
        const int64_t produced = int64_t(want - z_->s.avail_out);
        done += produced;
        total_out_ += produced;
        // A negative maxSize_ means no limit. The total covers all output since the start or the
        // last Restart, not just this call.
        if (maxSize_ >= 0 && total_out_ > maxSize_) {
            throw ERSZStreamError("Decompressed data is larger than allowed");
        }
        if (r == Z_STREAM_END) {
            ended_ = true;
            GiveBackInput();
            break;
        }
        if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
            throw ERSZStreamError("Invalid compressed data");
        }
        // No output, no input left and no end marker means the data was cut off; without this
        // check the loop would spin forever.
        if (produced == 0 && z_->s.avail_in == 0 && srcEmpty_) {
            throw ERSZStreamError("Compressed data ends early");
        }
    }
    return done;
}

void TRSZDecompressionStream::Restart()
{
    // The buffered input belongs to the old source position and must not be fed to the reset
    // inflater.
    z_->s.avail_in = 0;
    src_.Seek(start_, TRSSeekOrigin::Beginning);
    if (inflateReset(&z_->s) != Z_OK) {
        throw ERSZStreamError("Cannot start the decompression");
    }
    total_out_ = 0;
    ended_ = false;
    srcEmpty_ = false;
}

int64_t TRSZDecompressionStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    int64_t target;
    if (origin == TRSSeekOrigin::Beginning) {
        target = offset;
    } else if (origin == TRSSeekOrigin::Current) {
        target = total_out_ + offset;
    } else {
        throw ERSStreamError("Invalid stream operation");
    }
    if (target < 0) {
        target = 0;
    }
    // Going back means decompressing again from the start; going forward means reading and
    // discarding. From 10000 to 3000 this restarts and skips 3000 bytes. A target past the end
    // stops at the end, and the position reached is returned.
    if (target < total_out_) {
        Restart();
    }
    uint8_t skip[4096];
    while (total_out_ < target) {
        const int64_t n = Read(skip, std::min<int64_t>(target - total_out_, int64_t(sizeof skip)));
        if (n <= 0) {
            break;
        }
    }
    return total_out_;
}

int64_t TRSZDecompressionStream::Size()
{
    throw ERSStreamError("Invalid stream operation");
}

std::vector<uint8_t> RSZCompress(const void* data, size_t size, TRSZCompressionLevel level, int windowBits)
{
    TRSMemoryStream out;
    {
        TRSZCompressionStream z(out, level, windowBits);
        z.WriteBuffer(data, int64_t(size));
        // Called explicitly so that errors reach the caller instead of being dropped in the
        // destructor. The scope then ends the compressor before its output is taken.
        z.Finish();
    }
    return out.TakeData();
}

std::vector<uint8_t> RSZDecompress(const void* data, size_t size, int64_t maxSize, int windowBits)
{
    TRSReadOnlyMemoryStream in(data, size);
    TRSZDecompressionStream z(in, windowBits, maxSize);
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
        const int64_t n = z.Read(buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        // Read throws as soon as the total passes maxSize, so the excess is never appended here.
        out.insert(out.end(), buf, buf + n);
    }
    if (!z.AtEnd()) {
        throw ERSZStreamError("Compressed data ends early");
    }
    return out;
}
