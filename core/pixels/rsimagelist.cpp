/*
 * Keeps many bitmaps packed one after another in a single growing store, in memory or in a
 * temporary file, and gives access to them through shared records. AddBitmap takes space and packs
 * the pixels; Fetch brings a record's bytes into a small cache and pins them until Unfetch;
 * GetBitmap hands out one shared, counted bitmap per record until ReleaseBitmap. Changed cache
 * bytes reach the store when they are evicted or flushed, so the cached copy takes precedence over
 * the store. The public methods share FLock, and some call others while holding it, so it must be
 * a recursive mutex.
 */
#include "core/pixels/rsimagelist.h"

#include "core/base/rsbytes.h"
#include "core/pixels/rsaccessscope.h"
#include "core/base/rsdictionary.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/stream/rsfilebuffer.h"
#include "core/stream/rsstream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr char kMagic[] = "VIRTUALIMAGELIST";
constexpr int32_t kMagicLength = 16;
constexpr int32_t kRecordBytes = 48;
constexpr int64_t kChunk = int64_t(1) << 20; // staging of transfers to and from the store
// 256 entries of three bytes each.
constexpr int64_t kPaletteBytes = 768;

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
// words or 16 bytes. The product is formed in 64 bits so a large width cannot overflow it.
int64_t RowBytes(int32_t width, int32_t bits)
{
    return ((int64_t(width) * bits + 31) / 32) * 4;
}

} // namespace

// ---------------------------------------------------------------------------
// The bytes behind the store: a temporary file, or memory in chunks that are
// taken when first written (so growing never copies, and a store sized ahead
// of its content costs nothing until it is filled).

class TRSImageStore {
public:
    virtual ~TRSImageStore() = default;
    virtual int64_t Size() const = 0;
    // Raises when the space cannot be had.
    virtual void SetSize(int64_t size) = 0;
    // Bytes past the end read as zero.
    virtual void ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
    // Raises "Stream write error" when not every byte was written.
    virtual void WriteAt(int64_t offset, const void* buffer, int64_t count) = 0;
    virtual std::string FileName() const { return {}; }
    // Reads cost no more than a copy (no system call).
    virtual bool Direct() const { return false; }
};

namespace {

// Cuts the address range into pieces of kPiece bytes, found by dividing the offset. A null or
// absent piece stands for zeros, so just the pieces written to take memory.
class TMemoryStore : public TRSImageStore {
public:
    static constexpr int64_t kPiece = TRSVirtualImageList::InitialSize;

    bool Direct() const override { return true; }
    int64_t Size() const override { return FSize; }
    void SetSize(int64_t size) override
    {
        // The piece count is rounded up, so a partly used last piece survives. Growing changes
        // FSize alone; the table lengthens when WriteAt reaches that far.
        const size_t pieces = size_t((std::max<int64_t>(size, 0) + kPiece - 1) / kPiece);
        if (pieces < FPieces.size()) FPieces.resize(pieces);
        FSize = std::max<int64_t>(size, 0);
    }
    void ReadAt(int64_t offset, void* buffer, int64_t count) override
    {
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const size_t piece = size_t(offset / kPiece);
            // A transfer is split at piece borders: 30 bytes starting 10 before a border are read
            // as 10 and then 20.
            const int64_t at = offset % kPiece, n = std::min(count, kPiece - at);
            if (piece < FPieces.size() && FPieces[piece])
                std::memcpy(out, FPieces[piece].get() + at, size_t(n));
            else
                std::memset(out, 0, size_t(n));
            out += n, offset += n, count -= n;
        }
    }
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override
    {
        const auto* in = static_cast<const uint8_t*>(buffer);
        while (count > 0) {
            const size_t piece = size_t(offset / kPiece);
            const int64_t at = offset % kPiece, n = std::min(count, kPiece - at);
            if (piece >= FPieces.size()) FPieces.resize(piece + 1);
            // make_unique zeroes the piece, so bytes around the written part still read as zero.
            if (!FPieces[piece]) FPieces[piece] = std::make_unique<uint8_t[]>(size_t(kPiece));
            std::memcpy(FPieces[piece].get() + at, in, size_t(n));
            in += n, offset += n, count -= n;
            // Writing past the end extends the store; writing inside it leaves the size alone.
            FSize = std::max(FSize, offset);
        }
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> FPieces;
    int64_t FSize = 0;
};

class TFileStore : public TRSImageStore {
public:
    TFileStore(int64_t size, const std::string& prefix, const std::string& folder) : FFile(size, prefix, folder) { }
    int64_t Size() const override { return const_cast<TRSTemporaryFileStream&>(FFile).Size(); }
    void SetSize(int64_t size) override { FFile.SetSize(size); }
    void ReadAt(int64_t offset, void* buffer, int64_t count) override
    {
        const int64_t n = FFile.ReadAt(offset, buffer, count);
        // A file shorter than the requested range gives a short read; the rest is zeroed to keep
        // the promise of the base class.
        if (n < count) std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(count - n));
    }
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override
    {
        if (FFile.WriteAt(offset, buffer, count) != count) throw ERSException("Stream write error");
    }
    std::string FileName() const override { return FFile.FileName(); }

private:
    TRSTemporaryFileStream FFile;
};

// Sequential writes of a packed image into memory or, staged, into the store.
class TPackSink {
public:
    TPackSink(uint8_t* memory, TRSImageStore& store, int64_t position)
        : FMemory(memory), FStore(store), FPosition(position)
    {
        // With a memory target the stage is never used, so its buffer is reserved for store writes
        // alone.
        if (!FMemory) FStage.reserve(size_t(kChunk));
    }
    // The memory target is not bounds-checked: it must hold the full record size. In staged mode
    // input is cut at chunk borders, so with 100 bytes of room a 300-byte Put fills the stage,
    // flushes it and keeps 200.
    void Put(const uint8_t* p, int64_t n)
    {
        if (FMemory) {
            std::memcpy(FMemory, p, size_t(n));
            FMemory += n;
            return;
        }
        while (n > 0) {
            const int64_t take = std::min(n, kChunk - int64_t(FStage.size()));
            FStage.insert(FStage.end(), p, p + take);
            p += take, n -= take;
            if (int64_t(FStage.size()) == kChunk) Flush();
        }
    }
    void Zero(int64_t n)
    {
        static const uint8_t zeros[256] = {};
        while (n > 0) {
            const int64_t take = std::min<int64_t>(n, sizeof zeros);
            Put(zeros, take);
            n -= take;
        }
    }
    // Writes what is staged and moves the position on. No destructor does this, so whoever packs
    // must call it last or the final partial chunk is lost.
    void Flush()
    {
        if (FMemory || FStage.empty()) return;
        FStore.WriteAt(FPosition, FStage.data(), int64_t(FStage.size()));
        FPosition += int64_t(FStage.size());
        FStage.clear();
    }

private:
    uint8_t* FMemory;
    TRSImageStore& FStore;
    int64_t FPosition;
    std::vector<uint8_t> FStage;
};

// Packs rows (bottom row first) of stride bytes each from a bitmap whose own
// rows may be shorter or longer.
void PackRows(TPackSink& sink, TRSBitmap& b, int64_t stride)
{
    TRSAccessScope readOnly(b, rsaRead);
    // The copied part is the shorter of the two row lengths; the packed row is then filled up with
    // zeros, so padding never carries stray bytes.
    const int64_t have = std::min(stride, b.RowLen());
    for (int32_t y = b.Height() - 1; y >= 0; --y) {
        sink.Put(b.ScanLine(y), have);
        if (have < stride) sink.Zero(stride - have);
    }
}

// Sequential reads of a packed image from memory (a fetched record) or from
// the store: straight into the caller's buffer when the store is memory, else
// through a staging buffer that stays in the processor's cache.
class TUnpackSource {
public:
    TUnpackSource(const uint8_t* memory, TRSImageStore& store, int64_t position, int64_t size)
        : FMemory(memory), FStore(store), FPosition(position), FLeft(size)
    {
    }
    // The read position advances by exactly n on each path, so callers must ask for the parts in
    // the order Pack wrote them. FLeft guards the staged path alone; the other two rely on the
    // record's size matching its geometry.
    void Get(uint8_t* out, int64_t n)
    {
        if (FMemory) {
            std::memcpy(out, FMemory, size_t(n));
            FMemory += n;
            return;
        }
        if (FStore.Direct()) {
            FStore.ReadAt(FPosition, out, n);
            FPosition += n;
            return;
        }
        while (n > 0) {
            if (FAt == int64_t(FStage.size())) Refill();
            const int64_t take = std::min(n, int64_t(FStage.size()) - FAt);
            std::memcpy(out, FStage.data() + FAt, size_t(take));
            out += take, FAt += take, n -= take;
        }
    }
    uint8_t Byte()
    {
        uint8_t b = 0;
        Get(&b, 1);
        return b;
    }

private:
    // Limited by the bytes left in this record, so staging never runs into the next image; asking
    // for more than the record holds raises.
    void Refill()
    {
        const int64_t take = std::min(FLeft, kChunk);
        if (take <= 0) throw ERSException("Stream read error");
        FStage.resize(size_t(take));
        FStore.ReadAt(FPosition, FStage.data(), take);
        FPosition += take, FLeft -= take, FAt = 0;
    }
    const uint8_t* FMemory;
    TRSImageStore& FStore;
    int64_t FPosition, FLeft;
    std::vector<uint8_t> FStage;
    int64_t FAt = 0;
};

void UnpackRows(TUnpackSource& source, TRSBitmap& b, int64_t stride)
{
    TRSAccessScope writeOnly(b, rsaWrite);
    const int64_t have = std::min(stride, b.RowLen());
    // Takes the packed bytes a shorter bitmap row has no room for. They must still be read, or the
    // following row would start too early.
    std::vector<uint8_t> rest(size_t(stride - have));
    for (int32_t y = b.Height() - 1; y >= 0; --y) {
        uint8_t* row = b.ScanLine(y);
        source.Get(row, have);
        if (have < stride) source.Get(rest.data(), stride - have);
        // A bitmap row longer than the packed one has its tail cleared, so no old bytes remain
        // there.
        if (have < b.RowLen()) std::memset(row + have, 0, size_t(b.RowLen() - have));
    }
}

// Lays out one 48-byte stream record in little-endian order, with unused bytes zero. Position,
// HandedOut and Access are written too, but LoadFromStream does not take them over: it assigns new
// positions and starts with nothing fetched or handed out.
void PutRecord(uint8_t* p, const TRSImageRecord& r)
{
    std::memset(p, 0, kRecordBytes);
    RSPutLE64(p, uint64_t(r.Position));
    RSPutLE64(p + 8, uint64_t(r.Size));
    // 16: the address of fetched bytes means nothing outside this process.
    p[20] = r.HandedOut ? 1 : 0;
    p[21] = r.HasAlpha ? 1 : 0;
    p[22] = uint8_t(r.Access);
    RSPutLE32(p + 24, uint32_t(r.Width));
    RSPutLE32(p + 28, uint32_t(r.Height));
    RSPutLE32(p + 32, uint32_t(r.BitCount));
    p[36] = uint8_t(r.PixelFormat);
    RSPutLE32(p + 40, r.NameHash);
}

[[noreturn]] void Damaged()
{
    throw ERSStreamError("Stream read error");
}

} // namespace

// ---------------------------------------------------------------------------

TRSVirtualImageList::TRSVirtualImageList(const std::string& prefix, bool inMemory, const std::string& folder)
    : FPrefix(prefix), FFolder(folder), FInMemory(inMemory)
{
}

// Callers may hold records longer than the list lives, so each is cut loose by Kill. Changes still
// in the cache are dropped unwritten, as the store goes away too.
TRSVirtualImageList::~TRSVirtualImageList()
{
    std::lock_guard lock(FLock);
    for (auto& r : FRecords) Kill(*r);
}

int32_t TRSVirtualImageList::CacheSize() const
{
    std::lock_guard lock(FLock);
    return FCacheSize;
}

// At least 1 is kept. A smaller value evicts nothing by itself; the next fetch that has to load
// bytes makes the room.
void TRSVirtualImageList::SetCacheSize(int32_t value)
{
    std::lock_guard lock(FLock);
    FCacheSize = std::max(value, 1);
}

int32_t TRSVirtualImageList::Count() const
{
    std::lock_guard lock(FLock);
    return int32_t(FRecords.size());
}

TRSImageRecordPtr TRSVirtualImageList::Record(int32_t index) const
{
    std::lock_guard lock(FLock);
    if (index < 0 || index >= int32_t(FRecords.size())) return nullptr;
    return FRecords[size_t(index)];
}

int32_t TRSVirtualImageList::IndexOf(const TRSImageRecord* record) const
{
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < FRecords.size(); ++i)
        if (FRecords[i].get() == record) return int32_t(i);
    return -1;
}

// Gives the packed size that Pack fills and LoadFromStream checks, or -1 for bad geometry, format
// or overflow. A 5 x 2 image of 24 bits takes 2 * 16 = 32 bytes; alpha adds 2 * 8 for its rows and
// one flag byte, 49 in all. The three must change together.
int64_t TRSVirtualImageList::RecordBytes(int32_t width, int32_t height, TRSPixelFormat format, bool alpha)
{
    if (width <= 0 || height <= 0 || format == rsNull || !RSIsValidPixelFormat(format)) return -1;
    int64_t total = 0, alphaRows = 0;
    if (!RSCheckedMul(height, RowBytes(width, RSPixelFormatBitCount(format)), total)) return -1;
    if (format == rs8p && !RSCheckedAdd(total, kPaletteBytes, total)) return -1;
    if (alpha) {
        if (!RSCheckedMul(height, RowBytes(width, 8), alphaRows)) return -1;
        // The extra byte holds the alpha plane's Full flag, stored ahead of its rows.
        if (!RSCheckedAdd(total, alphaRows + 1, total)) return -1;
    }
    return total;
}

uint32_t TRSVirtualImageList::HashName(const std::u16string& name)
{
    return name.empty() ? 0 : RSElfHash(name);
}

// Creates the store on first need, already FStep bytes large, so a list that never holds an image
// makes no temporary file.
TRSImageStore& TRSVirtualImageList::Store()
{
    if (!FStore) {
        if (FInMemory) {
            auto m = std::make_unique<TMemoryStore>();
            m->SetSize(FStep);
            FStore = std::move(m);
        } else {
            const std::string folder = FFolder.empty() ? RSGlobalSettings().TempPath() : FFolder;
            FStore = std::make_unique<TFileStore>(FStep, FPrefix, folder);
        }
    }
    return *FStore;
}

// ---------------------------------------------------------------- space

int64_t TRSVirtualImageList::TakeSpace(int64_t size)
{
    // First fit: the block is used from its front and the remainder stays in place, which keeps
    // the list in order. Taking 30 from a block at 100 of 50 bytes returns 100 and leaves 20 bytes
    // at 130.
    for (size_t i = 0; i < FFree.size(); ++i) {
        if (FFree[i].second >= size) {
            const int64_t pos = FFree[i].first;
            FFree[i].first += size;
            FFree[i].second -= size;
            if (FFree[i].second == 0) FFree.erase(FFree.begin() + std::ptrdiff_t(i));
            return pos;
        }
    }
    TRSImageStore& store = Store();
    int64_t end = 0;
    if (!RSCheckedAdd(FEnd, size, end)) throw std::bad_alloc();
    int64_t step = FStep;
    // An image larger than the step raises the step to its size plus that of the last one
    // appended. With a step of 1000 and a last size of 200, an image of 1500 makes it 1700, so a
    // run of large images does not grow the store each time.
    if (size > step && !RSCheckedAdd(size, FLastAlloc, step)) throw std::bad_alloc();
    if (end > store.Size()) {
        int64_t grown = 0;
        if (!RSCheckedAdd(store.Size(), step, grown)) throw std::bad_alloc();
        store.SetSize(std::max(grown, end));
    }
    // The members change after SetSize has succeeded, so a store that cannot grow leaves the
    // bookkeeping as it was.
    FStep = step;
    const int64_t pos = FEnd;
    FEnd = end;
    FLastAlloc = size;
    return pos;
}

// The free list stays ordered by position with neighbours merged, so a block
// joins its neighbours as it is freed and first fit is one pass.
void TRSVirtualImageList::FreeSpace(int64_t position, int64_t size)
{
    if (size <= 0) return;
    // Finds the first free block at or after the position; the block before it is the other
    // possible neighbour.
    auto next = std::lower_bound(
        FFree.begin(), FFree.end(), position, [](const auto& block, int64_t p) { return block.first < p; });
    if (next != FFree.begin()) {
        auto before = std::prev(next);
        // Joining the block before may also close the gap to the next. With free blocks at 0 and
        // 30 of 10 bytes each, freeing 20 bytes at 10 gives one block of 40 at 0.
        if (before->first + before->second == position) {
            before->second += size;
            if (next != FFree.end() && before->first + before->second == next->first) {
                before->second += next->second;
                FFree.erase(next);
            }
            return;
        }
    }
    if (next != FFree.end() && position + size == next->first) {
        next->first = position;
        next->second += size;
        return;
    }
    // No neighbour touches it, so it goes in just before the next block, keeping the order. FEnd
    // is not lowered even if the block was the last: the space is reused through the free list.
    FFree.insert(next, {position, size});
}

// To be called when no record is left, since it declares the whole store free. The growth step is
// kept, and the store goes back to that size.
void TRSVirtualImageList::ResetStore()
{
    FFree.clear();
    FEnd = 0;
    if (FStore) {
        try {
            FStore->SetSize(FStep);
        } catch (...) {
            // A store that cannot shrink keeps its size; its content is free space.
        }
    }
}

// ---------------------------------------------------------------- packing

void TRSVirtualImageList::Pack(TRSBitmap& bitmap, TRSImageRecord& r, uint8_t* intoMemory)
{
    // Writes pixel rows, then the palette for rs8p, then the alpha flag and rows. The record's
    // geometry, HasAlpha and Position must be set before, as they steer the layout. A null
    // intoMemory sends the bytes to the store.
    TPackSink sink(intoMemory, Store(), r.Position);
    PackRows(sink, bitmap, RowBytes(r.Width, r.BitCount));
    if (r.PixelFormat == rs8p) {
        // Zeroed first, so a palette shorter than 256 entries is padded with black to its fixed
        // size.
        uint8_t pal[kPaletteBytes] = {};
        const TRSArrayOfTRGB& p = bitmap.Palette();
        for (size_t i = 0; i < 256 && i < p.size(); ++i) {
            pal[3 * i] = p[i].b;
            pal[3 * i + 1] = p[i].g;
            pal[3 * i + 2] = p[i].r;
        }
        sink.Put(pal, kPaletteBytes);
    }
    if (r.HasAlpha) {
        // HasAlpha must have been taken from this same bitmap, because the channel is used without
        // a test.
        TRSBitmap& a = *bitmap.ExistingAlphaChannel();
        const uint8_t full = a.Full() ? 1 : 0;
        sink.Put(&full, 1);
        PackRows(sink, a, RowBytes(r.Width, 8));
    }
    sink.Flush();
}

// Reads back in the order Pack wrote. A non-null fetched pointer takes the place of the store,
// whose copy may be older. The bitmap must already have the record's geometry.
void TRSVirtualImageList::Unpack(const uint8_t* fetched, const TRSImageRecord& r, TRSBitmap& bitmap)
{
    TUnpackSource source(fetched, Store(), r.Position, r.Size);
    UnpackRows(source, bitmap, RowBytes(r.Width, r.BitCount));
    if (r.PixelFormat == rs8p) {
        uint8_t p[kPaletteBytes];
        source.Get(p, kPaletteBytes);
        TRSArrayOfTRGB pal(256);
        for (size_t i = 0; i < 256; ++i) pal[i] = TRGB{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        bitmap.SetPalette(pal);
    }
    if (r.HasAlpha) {
        // An alpha plane (which has none of its own) takes the pixels only.
        if (TRSBitmap* a = bitmap.AlphaChannel()) {
            const bool full = source.Byte() != 0;
            UnpackRows(source, *a, RowBytes(r.Width, 8));
            a->SetFull(full);
        }
    } else if (TRSBitmap* a = bitmap.ExistingAlphaChannel()) {
        // The bitmap may be reused from an earlier image with alpha; a record without alpha makes
        // the leftover channel fully opaque.
        a->Fill(255);
    }
    bitmap.SetFull(false);
}

// Returns null, with nothing added, for an empty bitmap, an unsupported format or a failure to get
// space or write. With keepFetched the packed bytes go into the cache instead of the store, ready
// for a Fetch soon after.
TRSImageRecordPtr TRSVirtualImageList::AddBitmap(TRSBitmap& bitmap, bool keepFetched)
{
    std::lock_guard lock(FLock);
    if (bitmap.IsEmpty()) return nullptr;
    const bool alpha = bitmap.ExistingAlphaChannel() != nullptr;
    const int64_t size = RecordBytes(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), alpha);
    if (size < 0) return nullptr;
    auto rec = std::make_shared<TRSImageRecord>();
    // Tells the handler whether there is space to give back.
    bool placed = false;
    try {
        rec->Position = TakeSpace(size);
        placed = true;
        rec->Size = size;
        rec->HasAlpha = alpha;
        rec->Width = bitmap.Width();
        rec->Height = bitmap.Height();
        rec->BitCount = bitmap.BitCount();
        rec->PixelFormat = bitmap.PixelFormat();
        if (keepFetched) {
            // Not yet in the store: marked for writing back when it leaves memory.
            uint8_t* bytes = FetchLocked(rec, rsaWrite);
            Pack(bitmap, *rec, bytes);
            // FetchLocked pinned the bytes, but no address leaves this method, so the pin is taken
            // off and the record can be evicted.
            rec->FPins = 0;
        } else {
            Pack(bitmap, *rec, nullptr);
        }
    } catch (...) {
        // The cache list holds a raw pointer to the record, which must be gone before the record
        // dies with this method.
        if (rec->Fetched()) DropFetch(*rec, false);
        if (placed) FreeSpace(rec->Position, size);
        if (FRecords.empty()) ResetStore();
        return nullptr;
    }
    // The record joins the list after its bytes are in place, so a half-packed one is never
    // visible.
    rec->FOwner = this;
    FRecords.push_back(rec);
    return rec;
}

bool TRSVirtualImageList::UpdateFromBitmap(const TRSImageRecordPtr& record, TRSBitmap& bitmap)
{
    std::lock_guard lock(FLock);
    if (!Owns(record) || bitmap.IsEmpty()) return false;
    TRSImageRecord& r = *record;
    const bool alpha = bitmap.ExistingAlphaChannel() != nullptr;
    const int64_t size = RecordBytes(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), alpha);
    if (size < 0) return false;
    try {
        // Equal geometry and equal packed size mean the new image fits exactly where the old one
        // lies, and its space is kept.
        const bool same = bitmap.Width() == r.Width && bitmap.Height() == r.Height && bitmap.BitCount() == r.BitCount &&
            alpha == r.HasAlpha && size == r.Size;
        // Cached bytes hold the old image and are not written back. Addresses still out keep
        // pointing at that old content until they are released.
        DropFetch(r, false);
        if (!same) {
            FreeSpace(r.Position, r.Size);
            r.Position = TakeSpace(size);
            r.Size = size;
        }
        r.HasAlpha = alpha;
        r.Width = bitmap.Width();
        r.Height = bitmap.Height();
        r.BitCount = bitmap.BitCount();
        r.PixelFormat = bitmap.PixelFormat();
        Pack(bitmap, r, nullptr);
    } catch (...) {
        return false;
    }
    return true;
}

// Cuts a record off from the list: cached bytes, handed-out entry and owner. The store space and
// the entry in FRecords are the caller's business. A bitmap already handed out lives on with its
// holders, but ReleaseBitmap no longer finds it.
void TRSVirtualImageList::Kill(TRSImageRecord& r)
{
    DropFetch(r, false);
    DropHandOut(&r);
    r.HandedOut = false;
    r.FOwner = nullptr;
}

void TRSVirtualImageList::Delete(const TRSImageRecordPtr& record)
{
    std::lock_guard lock(FLock);
    if (!Owns(record)) return;
    FreeSpace(record->Position, record->Size);
    Kill(*record);
    FRecords.erase(std::find(FRecords.begin(), FRecords.end(), record));
    // The last record gone, the store can start afresh instead of keeping its free blocks.
    if (FRecords.empty()) ResetStore();
}

void TRSVirtualImageList::Clear()
{
    std::lock_guard lock(FLock);
    // Space is not freed record by record, since ResetStore gives back everything at once.
    for (auto& r : FRecords) Kill(*r);
    FRecords.clear();
    ResetStore();
}

// ---------------------------------------------------------------- fetching

void TRSVirtualImageList::Touch(TRSImageRecord* record)
{
    // The list runs from least to most recently used, so a touched record moves to the back, where
    // eviction looks last.
    auto it = std::find(FFetched.begin(), FFetched.end(), record);
    if (it != FFetched.end()) FFetched.erase(it);
    FFetched.push_back(record);
}

// Takes a record's bytes out of the cache. With writeBack false any changes are lost, which suits
// callers that replace or delete the image.
void TRSVirtualImageList::DropFetch(TRSImageRecord& r, bool writeBack)
{
    if (!r.FBytes) return;
    // Must come first: it needs both the bytes and the access bits that are cleared below, and if
    // it raises, the record is still fetched.
    if (writeBack && (r.Access & rsaWrite)) Store().WriteAt(r.Position, r.FBytes.get(), r.Size);
    auto it = std::find(FFetched.begin(), FFetched.end(), &r);
    if (it != FFetched.end()) FFetched.erase(it);
    // Someone still holds an address into the buffer, so it is set aside rather than freed. Moving
    // the pointer does not move the bytes, and Unfetch releases them with the last pin.
    if (r.FPins > 0)
        r.FStale.push_back(std::move(r.FBytes));
    else
        r.FBytes.reset();
    r.Access = rsaNone;
}

// Writes changes back and passes the buffer on for reuse. The record must have no pins, as the
// next image will overwrite these bytes; FetchLocked tests that before the call.
std::unique_ptr<uint8_t[]> TRSVirtualImageList::Evict(TRSImageRecord& r)
{
    if (r.Access & rsaWrite) Store().WriteAt(r.Position, r.FBytes.get(), r.Size);
    auto it = std::find(FFetched.begin(), FFetched.end(), &r);
    if (it != FFetched.end()) FFetched.erase(it);
    r.Access = rsaNone;
    return std::move(r.FBytes);
}

// The lock must be held by the caller. On success the record has one more pin; on failure it
// raises, and Fetch turns that into null.
uint8_t* TRSVirtualImageList::FetchLocked(const TRSImageRecordPtr& record, TRSAccessMode mode)
{
    TRSImageRecord& r = *record;
    if (r.FBytes) {
        // Bytes held for reading and pinned, then asked for writing, get both access bits, so they
        // will be written back. Without pins, a change of mode saves the bytes and loads them
        // anew.
        if (r.Access == mode || r.FPins > 0) {
            // Addresses are out: the bytes stay, and the access widens.
            r.Access = TRSAccessMode(r.Access | mode);
            Touch(&r);
            ++r.FPins;
            return r.FBytes.get();
        }
        DropFetch(r, true);
    }
    // Make room: the least recently used records without addresses out go. The
    // bytes of one of the same size are taken over (images of a list tend to
    // share a size, and fresh large blocks cost page faults).
    std::unique_ptr<uint8_t[]> bytes;
    // After an eviction the index stays, because the next record has moved into that place; pinned
    // ones are stepped over. When all are pinned the cache grows beyond FCacheSize rather than
    // failing.
    for (size_t i = 0; i < FFetched.size() && int32_t(FFetched.size()) >= FCacheSize;) {
        if (FFetched[i]->FPins == 0) {
            const int64_t size = FFetched[i]->Size;
            auto freed = Evict(*FFetched[i]);
            if (!bytes && size == r.Size) bytes = std::move(freed);
        } else {
            ++i;
        }
    }
    if (!bytes) bytes.reset(new uint8_t[size_t(r.Size)]);
    // Without the read bit the buffer starts as zeros, not as the stored image, and the whole of
    // it is written back later, so a caller asking for write access alone must supply the complete
    // content. Clearing matters too because a reused buffer still holds another image.
    if (mode & rsaRead)
        Store().ReadAt(r.Position, bytes.get(), r.Size);
    else
        std::memset(bytes.get(), 0, size_t(r.Size));
    r.FBytes = std::move(bytes);
    r.Access = mode;
    r.FPins = 1;
    FFetched.push_back(&r);
    return r.FBytes.get();
}

// Each non-null result adds a pin and needs one Unfetch. Null means a foreign record, no access
// mode, or a failure in memory or store.
uint8_t* TRSVirtualImageList::Fetch(const TRSImageRecordPtr& record, TRSAccessMode mode)
{
    std::lock_guard lock(FLock);
    if (!Owns(record) || mode == rsaNone) return nullptr;
    try {
        return FetchLocked(record, mode);
    } catch (...) {
        return nullptr;
    }
}

// Releasing the last pin does not drop the bytes; they stay cached and are written back on
// eviction.
void TRSVirtualImageList::Unfetch(const TRSImageRecordPtr& record)
{
    std::lock_guard lock(FLock);
    // Ownership is not asked for, so bytes of a record deleted while pinned can still be released.
    if (!record || record->FPins <= 0) return;
    if (--record->FPins == 0) record->FStale.clear();
}

TRGB* TRSVirtualImageList::PalettePtr(const TRSImageRecordPtr& record)
{
    std::lock_guard lock(FLock);
    // The palette lies within the fetched bytes, so they must be in memory. No pin is added: the
    // address is good just as long as the caller's own fetch.
    if (!Owns(record) || !record->FBytes || record->PixelFormat != rs8p) return nullptr;
    // TRGB is three bytes, blue, green, red: the packed palette's own layout.
    static_assert(sizeof(TRGB) == 3);
    return reinterpret_cast<TRGB*>(record->FBytes.get() + record->Height * RowBytes(record->Width, record->BitCount));
}

uint8_t* TRSVirtualImageList::AlphaPtr(const TRSImageRecordPtr& record)
{
    std::lock_guard lock(FLock);
    if (!Owns(record) || !record->FBytes || !record->HasAlpha) return nullptr;
    // Skips the pixel rows and, for rs8p, the palette. The address is that of the flag byte; the
    // alpha rows begin one byte further on.
    int64_t at = record->Height * RowBytes(record->Width, record->BitCount);
    if (record->PixelFormat == rs8p) at += kPaletteBytes;
    return record->FBytes.get() + at;
}

int32_t TRSVirtualImageList::FetchedCount() const
{
    std::lock_guard lock(FLock);
    return int32_t(FFetched.size());
}

// Counts the bytes of cached records, without buffers set aside in FStale for addresses still out.
int64_t TRSVirtualImageList::FetchedBytes() const
{
    std::lock_guard lock(FLock);
    int64_t n = 0;
    for (const TRSImageRecord* r : FFetched) n += r->Size;
    return n;
}

// Brings the store up to date without emptying the cache. The access bits stay set, since holders
// of addresses may go on changing the bytes. The lock is the caller's.
void TRSVirtualImageList::FlushFetched()
{
    for (TRSImageRecord* r : FFetched)
        if (r->Access & rsaWrite) Store().WriteAt(r->Position, r->FBytes.get(), r->Size);
}

// ---------------------------------------------------------------- bitmaps

bool TRSVirtualImageList::CopyToBitmap(const TRSImageRecordPtr& record, TRSBitmap& bitmap)
{
    std::lock_guard lock(FLock);
    if (!Owns(record)) return false;
    const TRSImageRecord& r = *record;
    try {
        // A bitmap that already fits is filled in place, which spares an allocation when one
        // bitmap is used for image after image.
        if (bitmap.Width() != r.Width || bitmap.Height() != r.Height || bitmap.PixelFormat() != r.PixelFormat ||
            bitmap.IsEmpty()) {
            if (!bitmap.Allocate(r.Width, r.Height, r.PixelFormat)) return false;
        }
        // Bytes in memory are the latest; others are read from the store as
        // they are unpacked, without passing through the cache.
        Unpack(r.FBytes.get(), r, bitmap);
    } catch (...) {
        return false;
    }
    bitmap.Changed();
    return true;
}

// Gives out one bitmap per record: a second call returns the same object with a higher count, so
// its holders see each other's changes. Each success needs one ReleaseBitmap.
std::shared_ptr<TRSBitmap> TRSVirtualImageList::GetBitmap(const TRSImageRecordPtr& record)
{
    std::lock_guard lock(FLock);
    if (!Owns(record)) return nullptr;
    for (THandOut& h : FHandOuts) {
        if (h.Record == record) {
            ++h.Count;
            return h.Bitmap;
        }
    }
    auto bitmap = std::make_shared<TRSBitmap>();
    if (!CopyToBitmap(record, *bitmap)) return nullptr;
    // A freshly unpacked bitmap equals its record, so it starts out unmodified.
    bitmap->SetModified(false);
    FHandOuts.push_back({record, bitmap, 1});
    record->HandedOut = true;
    return bitmap;
}

// Looks without counting, so no ReleaseBitmap belongs to it.
std::shared_ptr<TRSBitmap> TRSVirtualImageList::HandedOutBitmap(const TRSImageRecordPtr& record) const
{
    std::lock_guard lock(FLock);
    for (const THandOut& h : FHandOuts)
        if (h.Record == record) return h.Bitmap;
    return nullptr;
}

bool TRSVirtualImageList::ReleaseBitmap(const TRSImageRecordPtr& record, bool saveChanges)
{
    std::lock_guard lock(FLock);
    auto it = std::find_if(FHandOuts.begin(), FHandOuts.end(), [&](const THandOut& h) { return h.Record == record; });
    if (it == FHandOuts.end()) return false;
    // This copy keeps the bitmap alive past the erase below, as it is still needed for saving.
    std::shared_ptr<TRSBitmap> bitmap = it->Bitmap;
    if (bitmap->Location() == rsTBitmap) bitmap->SetLocation(rsMemory);
    const bool last = --it->Count <= 0;
    if (last) {
        FHandOuts.erase(it);
        record->HandedOut = false;
    }
    // Saving is tied to the argument, not to the last release: an early holder can store its
    // changes while others keep the bitmap.
    if (saveChanges) UpdateFromBitmap(record, *bitmap);
    return true;
}

void TRSVirtualImageList::DropHandOut(const TRSImageRecord* record)
{
    std::erase_if(FHandOuts, [&](const THandOut& h) { return h.Record.get() == record; });
}

// Counts bitmaps, not holders: one record obtained three times counts once.
int32_t TRSVirtualImageList::HandedOutCount() const
{
    std::lock_guard lock(FLock);
    return int32_t(FHandOuts.size());
}

int32_t TRSVirtualImageList::Width(const TRSImageRecordPtr& record) const
{
    std::lock_guard lock(FLock);
    return Owns(record) ? record->Width : 0;
}

int32_t TRSVirtualImageList::Height(const TRSImageRecordPtr& record) const
{
    std::lock_guard lock(FLock);
    return Owns(record) ? record->Height : 0;
}

TRSPixelFormat TRSVirtualImageList::PixelFormat(const TRSImageRecordPtr& record) const
{
    std::lock_guard lock(FLock);
    return Owns(record) ? record->PixelFormat : rsNull;
}

// Can exceed UsedEnd, as the store grows in steps ahead of its content; 0 until the first image
// creates it.
int64_t TRSVirtualImageList::StoreSize() const
{
    std::lock_guard lock(FLock);
    return FStore ? FStore->Size() : 0;
}

// The end of the space ever given out since the last reset, including blocks below it that are
// free again.
int64_t TRSVirtualImageList::UsedEnd() const
{
    std::lock_guard lock(FLock);
    return FEnd;
}

int64_t TRSVirtualImageList::GrowthStep() const
{
    std::lock_guard lock(FLock);
    return FStep;
}

std::vector<std::pair<int64_t, int64_t>> TRSVirtualImageList::FreeBlocks() const
{
    std::lock_guard lock(FLock);
    return FFree;
}

std::string TRSVirtualImageList::FileName() const
{
    std::lock_guard lock(FLock);
    return FStore ? FStore->FileName() : std::string();
}

// ---------------------------------------------------------------- stream form

void TRSVirtualImageList::SaveToStream(TRSStream& stream, const std::function<void(int32_t)>& progress)
{
    std::lock_guard lock(FLock);
    // The image bytes below are read from the store, so changes still in the cache must get there
    // first.
    FlushFetched();
    stream.WriteI32(kMagicLength);
    stream.WriteBuffer(kMagic, kMagicLength);
    stream.WriteU8(StreamVersion);
    const int32_t n = int32_t(FRecords.size());
    stream.WriteI32(n);
    uint8_t rec[kRecordBytes];
    for (const auto& r : FRecords) {
        PutRecord(rec, *r);
        stream.WriteBuffer(rec, kRecordBytes);
    }
    // Images follow in record order, without the free blocks between them. That order is what lets
    // LoadFromStream work out the positions.
    std::vector<uint8_t> buffer;
    int32_t shown = -1;
    for (int32_t i = 0; i < n; ++i) {
        const TRSImageRecord& r = *FRecords[size_t(i)];
        if (progress) {
            // Reported before each image and just when the number changes: four records give 0,
            // 25, 50 and 75. The product is a double, so large counts do not overflow.
            const int32_t percent = RSRoundSat(i * 100.0 / n);
            if (percent != shown) progress(shown = percent);
        }
        buffer.resize(size_t(std::min(r.Size, kChunk)));
        for (int64_t done = 0; done < r.Size;) {
            const int64_t take = std::min(r.Size - done, kChunk);
            Store().ReadAt(r.Position + done, buffer.data(), take);
            stream.WriteBuffer(buffer.data(), take);
            done += take;
        }
    }
}

// Returns false when the stream does not begin with the list's mark; later damage raises instead.
// Loading replaces the list's content in one go at the end, so a failure leaves the old records in
// place.
bool TRSVirtualImageList::LoadFromStream(TRSStream& stream)
{
    std::lock_guard lock(FLock);
    uint8_t head[4 + kMagicLength];
    if (stream.Read(head, sizeof head) != int64_t(sizeof head) || RSGetLE32(head) != uint32_t(kMagicLength) ||
        std::memcmp(head + 4, kMagic, kMagicLength) != 0)
        return false;
    if (stream.ReadU8() != StreamVersion) Damaged();
    const int32_t n = stream.ReadI32();
    if (n <= 0) return true;

    // Every record is read and checked before anything is built: a size must
    // be the one its geometry gives, and the sum must fit.
    std::vector<TRSImageRecordPtr> records;
    int64_t total = 0;
    uint8_t raw[kRecordBytes];
    for (int32_t i = 0; i < n; ++i) {
        stream.ReadBuffer(raw, kRecordBytes);
        auto r = std::make_shared<TRSImageRecord>();
        r->Size = int64_t(RSGetLE64(raw + 8));
        r->HasAlpha = raw[21] != 0;
        r->Width = int32_t(RSGetLE32(raw + 24));
        r->Height = int32_t(RSGetLE32(raw + 28));
        r->BitCount = int32_t(RSGetLE32(raw + 32));
        r->PixelFormat = TRSPixelFormat(raw[36]);
        r->NameHash = RSGetLE32(raw + 40);
        // The format byte is proven before its bit count is used, and the stored bit count must
        // agree, since unpacking takes its row length from it.
        if (!RSIsValidPixelFormat(raw[36]) || r->BitCount != RSPixelFormatBitCount(r->PixelFormat)) Damaged();
        const int64_t expected = RecordBytes(r->Width, r->Height, r->PixelFormat, r->HasAlpha);
        if (expected < 0 || expected != r->Size) Damaged();
        // Positions are given out back to back: sizes 100 and 60 go to 0 and 100, with a total of
        // 160. This matches the order in which the bytes arrive.
        r->Position = total;
        if (!RSCheckedAdd(total, r->Size, total)) Damaged();
        records.push_back(std::move(r));
    }

    // The bytes go into a new store as they arrive: a stream that ends early
    // fails having cost no more than what it held.
    std::unique_ptr<TRSImageStore> store;
    try {
        if (FInMemory)
            store = std::make_unique<TMemoryStore>();
        else
            store = std::make_unique<TFileStore>(0, FPrefix, FFolder.empty() ? RSGlobalSettings().TempPath() : FFolder);
        std::vector<uint8_t> buffer(size_t(std::min<int64_t>(std::max<int64_t>(total, 1), kChunk)));
        for (int64_t done = 0; done < total;) {
            const int64_t take = std::min(total - done, kChunk);
            stream.ReadBuffer(buffer.data(), take);
            store->WriteAt(done, buffer.data(), take);
            done += take;
        }
        store->SetSize(total + 1);
    } catch (const ERSStreamError&) {
        throw;
    } catch (const std::exception& e) {
        // Callers get one kind of exception for a failed load, be it the stream, the memory or the
        // temporary file.
        throw ERSStreamError(e.what());
    }

    // From here on the new content is complete. The old records lose their owner before the store
    // they point into is replaced.
    for (auto& r : FRecords) Kill(*r);
    FRecords = std::move(records);
    for (auto& r : FRecords) r->FOwner = this;
    FStore = std::move(store);
    FFree.clear();
    // The images fill the store without gaps, so the free list is empty and new ones are appended
    // after them.
    FEnd = total;
    FLastAlloc = 0;
    return true;
}
