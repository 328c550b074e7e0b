// Parallel zlib compression in primed pieces, one-shot compression through
// libdeflate, and streaming inflation through ISA-L.
#include "codecs/rsdeflate.h"

#include "core/base/rsbytes.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr size_t kWindow = 32768; // deflate's history: what primes the next piece
constexpr size_t kWriteBlock = size_t(1) << 20; // one-shot output goes out in blocks of this
constexpr size_t kOneShotMin = size_t(1) << 20; // libdeflate from this much input on

// The two bytes that start a zlib stream of a level, as zlib writes them.
void ZlibHeader(int32_t level, uint8_t out[2])
{
    uint32_t header = (Z_DEFLATED + ((15 - 8) << 4)) << 8;
    const uint32_t flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    header |= flags << 6;
    header += 31 - header % 31;
    RSPutBE16(out, uint16_t(header));
}

struct TCompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// ------------------------------------------------------------------ one stream

// zlib's stream of a buffer, in one call.
bool ZlibOneShot(const std::vector<uint8_t>& in, int32_t level, bool filtered, std::vector<uint8_t>& out)
{
    z_stream z{};
    if (deflateInit2(&z, std::clamp(level, 0, 9), Z_DEFLATED, 15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    out.resize(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

// zlib fed piece by piece: one stream, holding a piece and zlib's window.
bool DeflateStreaming(const TRSDeflateJob& job)
{
    z_stream z{};
    if (deflateInit2(
            &z, std::clamp(job.Level, 0, 9), Z_DEFLATED, 15, 8, job.Filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    struct TEnd {
        z_stream& z;
        ~TEnd() { deflateEnd(&z); }
    } end{z};
    const TRSDeflatePieceFn produce = job.NewProducer();
    std::vector<uint8_t> piece, out(size_t(1) << 16);
    for (int64_t k = 0; k < job.Pieces; ++k) {
        produce(k, piece);
        const int flush = k == job.Pieces - 1 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = piece.data();
        z.avail_in = uInt(piece.size());
        int r;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR) return false;
            const size_t n = out.size() - z.avail_out;
            if (n > 0 && !job.Write(out.data(), n)) return false;
        } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        if (job.Progress && !job.Progress(k + 1)) return false;
    }
    return true;
}

bool DeflateOneStream(const TRSDeflateJob& job)
{
    if (job.Streaming) return DeflateStreaming(job);
    const TRSDeflatePieceFn produce = job.NewProducer();
    std::vector<uint8_t> all, piece;
    if (job.SizeHint > 0) all.reserve(size_t(job.SizeHint));
    for (int64_t k = 0; k < job.Pieces; ++k) {
        produce(k, piece);
        all.insert(all.end(), piece.begin(), piece.end());
        if (job.Progress && !job.Progress(k + 1)) return false;
    }
    std::vector<uint8_t>().swap(piece);
    // Little data: zlib, whose filtered strategy libdeflate lacks; more:
    // libdeflate, several times faster at the same level.
    if (all.size() < kOneShotMin) {
        std::vector<uint8_t> out;
        return ZlibOneShot(all, job.Level, job.Filtered, out) && job.Write(out.data(), out.size());
    }
    std::unique_ptr<libdeflate_compressor, TCompressorDeleter> c(
        libdeflate_alloc_compressor(std::clamp(job.Level, 0, 9)));
    if (!c) return false;
    const size_t bound = libdeflate_zlib_compress_bound(c.get(), all.size());
    // Left uninitialised: only the pages the compressor writes are touched.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[bound]);
    if (!out) return false;
    const size_t n = libdeflate_zlib_compress(c.get(), all.data(), all.size(), out.get(), bound);
    if (n == 0) return false;
    std::vector<uint8_t>().swap(all);
    for (size_t at = 0; at < n; at += kWriteBlock)
        if (!job.Write(out.get() + at, std::min(kWriteBlock, n - at))) return false;
    return true;
}

// ---------------------------------------------------------------- many pieces

// One piece in flight. A slot is reused for a later piece once the piece it
// holds has been written and the piece after it has copied its dictionary.
struct TSlot {
    int64_t Piece = -1;
    std::vector<uint8_t> Bytes; // uncompressed
    std::vector<uint8_t> Out; // compressed, ending on a sync-flush point or the stream's end
    uint32_t Adler = 1;
    bool Produced = false, Compressed = false, DictTaken = false, Written = false;
};

class TParallelDeflate {
public:
    // Pieces are written in order, so one slow piece holds up the others: a
    // spare slot per thread hides it. With few threads memory counts more
    // than that, and one spare slot does.
    TParallelDeflate(const TRSDeflateJob& job, int32_t threads)
        : FJob(job), FThreads(threads), FSlots(size_t(threads <= 4 ? threads + 1 : 2 * threads))
    {
    }

    bool Run();

private:
    bool SlotFree(int64_t piece) const
    {
        const TSlot& s = FSlots[size_t(piece % int64_t(FSlots.size()))];
        return s.Piece < 0 || (s.Written && (s.DictTaken || s.Piece == FJob.Pieces - 1));
    }
    TSlot& SlotOf(int64_t piece) { return FSlots[size_t(piece % int64_t(FSlots.size()))]; }
    void Fail()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
        FChanged.notify_all();
    }
    void Worker();
    bool Compress(z_stream& z, int64_t piece, TSlot& slot, const std::vector<uint8_t>& dict);
    bool WriteInOrder();

    const TRSDeflateJob& FJob;
    const int32_t FThreads;
    std::vector<TSlot> FSlots;
    std::mutex FLock;
    std::condition_variable FChanged;
    int64_t FNextClaim = 0;
    bool FStop = false;
};

bool TParallelDeflate::Compress(z_stream& z, int64_t piece, TSlot& slot, const std::vector<uint8_t>& dict)
{
    if (deflateReset(&z) != Z_OK) return false;
    if (!dict.empty() && deflateSetDictionary(&z, dict.data(), uInt(dict.size())) != Z_OK) return false;
    const bool last = piece == FJob.Pieces - 1;
    slot.Out.resize(deflateBound(&z, uLong(slot.Bytes.size())) + 16);
    z.next_in = slot.Bytes.data();
    z.avail_in = uInt(slot.Bytes.size());
    size_t done = 0;
    for (;;) {
        z.next_out = slot.Out.data() + done;
        z.avail_out = uInt(slot.Out.size() - done);
        const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        done = slot.Out.size() - z.avail_out;
        if (r == Z_STREAM_END || (!last && (r == Z_OK || r == Z_BUF_ERROR) && z.avail_out > 0)) break;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        slot.Out.resize(slot.Out.size() * 2);
    }
    slot.Out.resize(done);
    return true;
}

void TParallelDeflate::Worker()
{
    z_stream z{};
    const int strategy = FJob.Filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, std::clamp(FJob.Level, 0, 9), Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        Fail();
        return;
    }
    struct TEnd {
        z_stream& z;
        ~TEnd() { deflateEnd(&z); }
    } end{z};
    TRSDeflatePieceFn produce;
    std::vector<uint8_t> dict;
    try {
        produce = FJob.NewProducer();
        for (;;) {
            std::unique_lock<std::mutex> lock(FLock);
            FChanged.wait(lock, [&] { return FStop || FNextClaim >= FJob.Pieces || SlotFree(FNextClaim); });
            if (FStop || FNextClaim >= FJob.Pieces) return;
            const int64_t k = FNextClaim++;
            TSlot& slot = SlotOf(k);
            slot.Piece = k;
            slot.Produced = slot.Compressed = slot.DictTaken = slot.Written = false;
            lock.unlock();

            produce(k, slot.Bytes);
            slot.Adler = uint32_t(libdeflate_adler32(1, slot.Bytes.data(), slot.Bytes.size()));
            dict.clear();
            lock.lock();
            slot.Produced = true;
            FChanged.notify_all();
            if (k > 0) {
                TSlot& prior = SlotOf(k - 1);
                FChanged.wait(lock, [&] { return FStop || (prior.Piece == k - 1 && prior.Produced); });
                if (FStop) return;
                const size_t n = std::min(kWindow, prior.Bytes.size());
                dict.assign(prior.Bytes.end() - std::ptrdiff_t(n), prior.Bytes.end());
                prior.DictTaken = true;
                FChanged.notify_all();
            }
            lock.unlock();

            if (!Compress(z, k, slot, dict)) {
                Fail();
                return;
            }
            lock.lock();
            slot.Compressed = true;
            FChanged.notify_all();
        }
    } catch (...) {
        Fail();
    }
}

bool TParallelDeflate::WriteInOrder()
{
    uint8_t head[2];
    ZlibHeader(FJob.Level, head);
    if (!FJob.Write(head, 2)) return false;
    uLong adler = 1;
    for (int64_t k = 0; k < FJob.Pieces; ++k) {
        TSlot& slot = SlotOf(k);
        {
            std::unique_lock<std::mutex> lock(FLock);
            FChanged.wait(lock, [&] { return FStop || (slot.Piece == k && slot.Compressed); });
            if (FStop) return false;
        }
        // The slot is not touched by the workers until it is marked written.
        if (!FJob.Write(slot.Out.data(), slot.Out.size())) return false;
        adler = adler32_combine(adler, slot.Adler, z_off_t(slot.Bytes.size()));
        {
            std::lock_guard<std::mutex> lock(FLock);
            slot.Written = true;
            FChanged.notify_all();
        }
        if (FJob.Progress && !FJob.Progress(k + 1)) return false;
    }
    uint8_t tail[4];
    RSPutBE32(tail, uint32_t(adler));
    return FJob.Write(tail, 4);
}

bool TParallelDeflate::Run()
{
    std::vector<std::thread> workers;
    bool ok = false;
    try {
        for (int32_t i = 0; i < FThreads; ++i) workers.emplace_back([this] { Worker(); });
        ok = WriteInOrder();
    } catch (...) {
        ok = false;
    }
    Fail(); // releases the workers (all pieces are done when ok)
    for (std::thread& t : workers) t.join();
    return ok;
}

} // namespace

bool RSDeflateZlib(const TRSDeflateJob& job)
{
    if (job.Pieces <= 0 || !job.NewProducer || !job.Write) return false;
    try {
        if (job.Threads <= 1 || job.Pieces == 1) return DeflateOneStream(job);
        TParallelDeflate parallel(job, int32_t(std::min<int64_t>(job.Threads, job.Pieces)));
        return parallel.Run();
    } catch (...) {
        return false; // a producer raised, or memory ran out
    }
}

std::vector<uint8_t> RSZlibCompress(const uint8_t* data, size_t size, int32_t level, bool filtered)
{
    std::vector<uint8_t> out;
    TRSDeflateJob job;
    job.Level = level;
    job.Filtered = filtered;
    job.Pieces = 1;
    job.NewProducer = [&]() -> TRSDeflatePieceFn {
        return [&](int64_t, std::vector<uint8_t>& bytes) { bytes.assign(data, data + size); };
    };
    job.Write = [&](const uint8_t* d, size_t n) {
        out.insert(out.end(), d, d + n);
        return true;
    };
    if (!RSDeflateZlib(job)) out.clear();
    return out;
}

uint32_t RSCrc32(uint32_t crc, const void* data, size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

// ------------------------------------------------------------------- inflate

struct TRSInflater::TState {
    inflate_state S;
};

TRSInflater::TRSInflater() : FState(std::make_unique<TState>())
{
    isal_inflate_init(&FState->S);
    // The two header bytes are checked here; ISA-L takes the deflate data and
    // checks the Adler-32 that follows it.
    FState->S.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    FState->S.avail_in = 0;
}

TRSInflater::~TRSInflater() = default;

void TRSInflater::SetInput(const uint8_t* data, size_t size)
{
    FState->S.next_in = const_cast<uint8_t*>(data);
    FState->S.avail_in = uint32_t(size);
}

size_t TRSInflater::InputLeft() const
{
    return FState->S.avail_in;
}

// A deflate stream with a 32 KiB window at most, no preset dictionary and a
// valid check value: what a PNG may hold.
bool TRSInflater::CheckHeader()
{
    inflate_state& s = FState->S;
    while (FHeaderHave < 2 && s.avail_in > 0) {
        FHeader[FHeaderHave++] = *s.next_in++;
        --s.avail_in;
    }
    if (FHeaderHave < 2) return false;
    const uint32_t cmf = FHeader[0], flg = FHeader[1];
    if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        FFailed = true;
        return false;
    }
    return true;
}

size_t TRSInflater::Inflate(uint8_t* out, size_t size)
{
    if (FFinished || FFailed || size == 0) return 0;
    if (FHeaderHave < 2 && !CheckHeader()) return 0;
    inflate_state& s = FState->S;
    size_t done = 0;
    while (done < size) {
        const uint32_t ask = uint32_t(std::min<size_t>(size - done, UINT32_MAX));
        s.next_out = out + done;
        s.avail_out = ask;
        const int r = isal_inflate(&s);
        done += ask - s.avail_out;
        if (r < 0 || r == ISAL_NEED_DICT) {
            FFailed = true;
            break;
        }
        if (s.block_state == ISAL_BLOCK_FINISH) {
            FFinished = true;
            break;
        }
        if (s.avail_out > 0) break; // wants input
    }
    return done;
}
