/*
 * Wraps zlib as two streams, one compressing what is written into a destination and one
 * decompressing what is read from a source, with whole-buffer helpers on top. Written data passes
 * through deflate into FOut and on to the destination, and the output is complete only after
 * Finish. Reads refill FIn from the source and inflate straight into the caller's buffer. Both
 * streams hold references, so the destination or source has to outlive them, and both report
 * positions in uncompressed bytes.
 */
#include "core/stream/rszstream.h"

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
    case rszlNone:
        return 0;
    case rszlFastest:
        return 1;
    case rszlMax:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

struct TRSZCompressionStream::TState {
    // Zeroing leaves the allocator hooks null, which tells zlib to use its own defaults; they have
    // to be set before deflateInit2 runs.
    z_stream s{};
};

TRSZCompressionStream::TRSZCompressionStream(TRSStream& dest, TRSZCompressionLevel level, int windowBits)
    : FZ(std::make_unique<TState>()), FDst(dest), FOut(kChunk)
{
    if (deflateInit2(&FZ->s, RSZLibLevel(level), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw ERSZStreamError("Cannot start the compression");
    }
}

TRSZCompressionStream::~TRSZCompressionStream()
{
    // An exception must not leave a destructor, so a failure to write the tail is lost here.
    // Callers who need to know about it call Finish themselves first.
    try {
        Finish();
    } catch (...) {
    }
    deflateEnd(&FZ->s);
}

void TRSZCompressionStream::Pump(int flush)
{
    for (;;) {
        FZ->s.next_out = FOut.data();
        FZ->s.avail_out = uInt(FOut.size());
        const int r = deflate(&FZ->s, flush);
        if (r == Z_STREAM_ERROR) {
            throw ERSZStreamError("Compression error");
        }
        const size_t produced = FOut.size() - FZ->s.avail_out;
        if (produced > 0) {
            FDst.WriteBuffer(FOut.data(), int64_t(produced));
            total_out_ += int64_t(produced);
        }
        // When finishing, only Z_STREAM_END proves that the trailer is out. Otherwise the input
        // must be used up and the buffer not full, since a full buffer may mean that deflate still
        // holds output.
        if (flush == Z_FINISH) {
            if (r == Z_STREAM_END) {
                return;
            }
        } else if (FZ->s.avail_in == 0 && FZ->s.avail_out != 0) {
            return;
        }
    }
}

int64_t TRSZCompressionStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    if (FFinished) {
        throw ERSZStreamError("Compression stream already finished");
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        // zlib counts input in a uInt, so large writes are split. 3000000000 bytes go in as two
        // pieces of 1073741823 and one of 852516354.
        const uInt n = uInt(std::min<int64_t>(left, INT_MAX / 2));
        FZ->s.next_in = const_cast<Bytef*>(p);
        FZ->s.avail_in = n;
        Pump(Z_NO_FLUSH);
        p += n;
        left -= n;
    }
    total_in_ += count;
    return count;
}

void TRSZCompressionStream::Finish()
{
    if (FFinished) {
        return;
    }
    // Set before pumping, so that if the destination fails, the destructor does not try to finish
    // a second time.
    FFinished = true;
    FZ->s.next_in = nullptr;
    FZ->s.avail_in = 0;
    Pump(Z_FINISH);
}

int64_t TRSZCompressionStream::Read(void*, int64_t)
{
    throw ERSStreamError("Invalid stream operation");
}

int64_t TRSZCompressionStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    // Only seeks that stay in place are accepted, which is enough for Position() to report the
    // uncompressed bytes taken so far.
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
    : FZ(std::make_unique<TState>()), FSrc(source), FWindowBits(windowBits), FMaxSize(maxSize), FIn(kChunk)
{
    // The compressed data may begin in the middle of the source; Restart returns to this point.
    FStart = FSrc.Position();
    if (inflateInit2(&FZ->s, FWindowBits) != Z_OK) {
        throw ERSZStreamError("Cannot start the decompression");
    }
}

TRSZDecompressionStream::~TRSZDecompressionStream()
{
    try {
        GiveBackInput();
    } catch (...) {
    }
    inflateEnd(&FZ->s);
}

void TRSZDecompressionStream::GiveBackInput()
{
    if (FZ->s.avail_in > 0) {
        // Input is fetched in chunks and may run past the end of the compressed data. Stepping
        // back leaves the source just after the last byte used: with 65536 fetched and 1000
        // consumed, it moves by -64536.
        FSrc.Seek(-int64_t(FZ->s.avail_in), TRSSeekOrigin::Current);
        FZ->s.avail_in = 0;
    }
}

int64_t TRSZDecompressionStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FEnded) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && !FEnded) {
        // Even with the source exhausted, inflate is still called below, because it may hold
        // output that did not fit earlier.
        if (FZ->s.avail_in == 0 && !FSrcEmpty) {
            const int64_t n = FSrc.Read(FIn.data(), int64_t(FIn.size()));
            if (n <= 0) {
                FSrcEmpty = true;
            } else {
                FZ->s.next_in = FIn.data();
                FZ->s.avail_in = uInt(n);
            }
        }
        const uInt want = uInt(std::min<int64_t>(count - done, INT_MAX / 2));
        FZ->s.next_out = out + done;
        FZ->s.avail_out = want;
        const int r = inflate(&FZ->s, Z_NO_FLUSH);
        const int64_t produced = int64_t(want - FZ->s.avail_out);
        done += produced;
        total_out_ += produced;
        // A negative limit means none. The check follows the inflate call, so bytes beyond the
        // limit may already be in the caller's buffer when this throws.
        if (FMaxSize >= 0 && total_out_ > FMaxSize) {
            throw ERSZStreamError("Decompressed data is larger than allowed");
        }
        if (r == Z_STREAM_END) {
            FEnded = true;
            GiveBackInput();
            break;
        }
        // Z_BUF_ERROR is left out on purpose of this list's meaning: it only says that no progress
        // was possible this time, and the next round may bring more input.
        if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
            throw ERSZStreamError("Invalid compressed data");
        }
        // With no output, no input left and an empty source, another round could not get further,
        // so the loop would never end without this.
        if (produced == 0 && FZ->s.avail_in == 0 && FSrcEmpty) {
            throw ERSZStreamError("Compressed data ends early");
        }
    }
    return done;
}

void TRSZDecompressionStream::Restart()
{
    // Leftover input is dropped, not given back, since the source is about to be repositioned
    // absolutely.
    FZ->s.avail_in = 0;
    FSrc.Seek(FStart, TRSSeekOrigin::Beginning);
    if (inflateReset(&FZ->s) != Z_OK) {
        throw ERSZStreamError("Cannot start the decompression");
    }
    total_out_ = 0;
    FEnded = false;
    FSrcEmpty = false;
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
    // inflate cannot run backwards, so an earlier target means decompressing again from the start.
    // From 10000 to 6000, it restarts and then skips 4096 and 1904 bytes.
    if (target < total_out_) {
        Restart();
    }
    uint8_t skip[4096];
    while (total_out_ < target) {
        const int64_t n = Read(skip, std::min<int64_t>(target - total_out_, int64_t(sizeof skip)));
        // A target past the end stops at the end, and the returned position shows where.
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
        // Called explicitly so that errors reach the caller instead of being swallowed by the
        // destructor. The scope ends the compressor before out gives up its bytes.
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
        // Returns 0 once the compressed data has ended, so bytes following it in the input are
        // ignored.
        const int64_t n = z.Read(buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    if (!z.AtEnd()) {
        throw ERSZStreamError("Compressed data ends early");
    }
    return out;
}
