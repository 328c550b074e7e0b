// TRSVirtualImageList: a store that packs many images into one byte range
// each of a temporary file (or of memory) and brings only the recently used
// ones into memory. Free space left by deleted images is reused first fit;
// fetched images form a least-recently-used cache; an image can be handed out
// as a TRSBitmap shared by every caller until all have given it back. Its
// stream form is the "VIRTUALIMAGELIST" block.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TRSStream;
class TRSVirtualImageList;
class TRSImageStore;

// One image of the store. The public fields are the 48-byte record of the
// stream form; the rest is the store's bookkeeping. A record outlives its
// removal from the store while someone still holds it: the store then ignores
// it (Alive() is false).
class TRSImageRecord {
public:
    int64_t Position = 0; // of the image bytes in the store
    int64_t Size = 0; // of the image bytes
    bool HandedOut = false; // a bitmap of it is handed out
    bool HasAlpha = false;
    TRSAccessMode Access = rsaNone; // of the current fetch (rsaNone: not in memory)
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitCount = 0;
    TRSPixelFormat PixelFormat = rsNull;
    uint32_t NameHash = 0; // set by a thumbnail view for its lookups; 0 unnamed

    bool Alive() const { return FOwner != nullptr; }
    bool Fetched() const { return FBytes != nullptr; }

private:
    friend class TRSVirtualImageList;
    TRSVirtualImageList* FOwner = nullptr;
    std::unique_ptr<uint8_t[]> FBytes; // fetched bytes
    int32_t FPins = 0; // fetches whose addresses are still out
    // Bytes replaced or dropped while pinned, freed when the last pin goes.
    std::vector<std::unique_ptr<uint8_t[]>> FStale;
};

using TRSImageRecordPtr = std::shared_ptr<TRSImageRecord>;

class TRSVirtualImageList {
public:
    static constexpr int64_t InitialSize = 262144;
    static constexpr int32_t DefaultCacheSize = 10;
    static constexpr int32_t StreamVersion = 1;

    // The store lives in a temporary file named from prefix in folder (the
    // global TempPath, or the system temporary folder, when empty), created
    // on first use, or in memory.
    explicit TRSVirtualImageList(
        const std::string& prefix = "ILIST", bool inMemory = false, const std::string& folder = "");
    ~TRSVirtualImageList();
    TRSVirtualImageList(const TRSVirtualImageList&) = delete;
    TRSVirtualImageList& operator=(const TRSVirtualImageList&) = delete;

    bool InMemory() const { return FInMemory; }
    // How many records may be fetched at once (records whose addresses are out
    // are never evicted, so the cache may go over while they are).
    int32_t CacheSize() const;
    void SetCacheSize(int32_t value);

    // ---- records, in insertion order
    int32_t Count() const;
    TRSImageRecordPtr Record(int32_t index) const; // null out of range
    int32_t IndexOf(const TRSImageRecord* record) const; // -1 when not here
    // Bytes of a packed image: rows of ((width x bits + 31) div 32) x 4 bytes,
    // 768 palette bytes for rs8p, and with alpha one byte plus rows of
    // ((width x 8 + 31) div 32) x 4 bytes; -1 for an impossible image.
    static int64_t RecordBytes(int32_t width, int32_t height, TRSPixelFormat format, bool alpha);
    // The hash a thumbnail view keeps in NameHash.
    static uint32_t HashName(const std::u16string& name);

    // Packs a copy of bitmap (with its alpha plane when it has one). Null when
    // the bitmap is empty or the store cannot take it. keepFetched: the bytes
    // are also kept in memory for immediate reuse.
    TRSImageRecordPtr AddBitmap(TRSBitmap& bitmap, bool keepFetched = false);
    // Packs bitmap over the record: in place when width, height, bits and alpha
    // presence are unchanged, else in new space. False when it cannot.
    bool UpdateFromBitmap(const TRSImageRecordPtr& record, TRSBitmap& bitmap);
    // Frees the record's space and drops its fetch and its hand-out (holders
    // keep their bitmap). The last deletion resets the store.
    void Delete(const TRSImageRecordPtr& record);
    // Deletes every record.
    void Clear();

    // ---- fetching: the record's bytes in memory (layout of RecordBytes),
    // valid until the matching Unfetch. mode rsaRead reads them from the store,
    // rsaWrite writes them back when they leave memory. Null for a record of
    // another store or when memory cannot be had.
    uint8_t* Fetch(const TRSImageRecordPtr& record, TRSAccessMode mode);
    void Unfetch(const TRSImageRecordPtr& record);
    // Addresses inside a fetched record: its palette (rs8p), its alpha part
    // (the Full byte, then the rows). Null when not fetched or not present.
    TRGB* PalettePtr(const TRSImageRecordPtr& record);
    uint8_t* AlphaPtr(const TRSImageRecordPtr& record);
    int32_t FetchedCount() const;
    int64_t FetchedBytes() const;

    // ---- bitmaps
    // Unpacks into bitmap (allocated anew when its size or format differs):
    // from memory when the record is fetched, else straight from the store,
    // leaving the cache as it is. Without alpha, an alpha plane the bitmap has
    // is made opaque.
    bool CopyToBitmap(const TRSImageRecordPtr& record, TRSBitmap& bitmap);
    // The record as a bitmap; every caller gets the same one until all have
    // given it back. Null when it cannot be had.
    std::shared_ptr<TRSBitmap> GetBitmap(const TRSImageRecordPtr& record);
    // The bitmap handed out for the record (the count unchanged), or null.
    std::shared_ptr<TRSBitmap> HandedOutBitmap(const TRSImageRecordPtr& record) const;
    // Gives one hand-out back; with saveChanges the bitmap is packed over the
    // record first. False when nothing was handed out for it.
    bool ReleaseBitmap(const TRSImageRecordPtr& record, bool saveChanges);
    int32_t HandedOutCount() const;

    int32_t Width(const TRSImageRecordPtr& record) const;
    int32_t Height(const TRSImageRecordPtr& record) const;
    TRSPixelFormat PixelFormat(const TRSImageRecordPtr& record) const;

    // ---- the store itself
    int64_t StoreSize() const;
    int64_t UsedEnd() const;
    int64_t GrowthStep() const;
    // Free (position, size) blocks, merged, by position.
    std::vector<std::pair<int64_t, int64_t>> FreeBlocks() const;
    // The temporary file's name ("" in memory or before first use); the file
    // itself is unlinked as soon as it is made.
    std::string FileName() const;

    // ---- stream form
    // "VIRTUALIMAGELIST", version 1, the records and their bytes. progress gets
    // record index x 100 / count, rounded, whenever it changes.
    void SaveToStream(TRSStream& stream, const std::function<void(int32_t)>& progress = {});
    // False when the magic differs. A count of 0 or less leaves the store as it
    // is. Otherwise every record is checked and every byte read before the
    // store is replaced: the images lie one after another from position 0.
    // Raises ERSStreamError "Stream read error" for a damaged block (the
    // store is then unchanged).
    bool LoadFromStream(TRSStream& stream);

private:
    struct THandOut {
        TRSImageRecordPtr Record;
        std::shared_ptr<TRSBitmap> Bitmap;
        int32_t Count = 0;
    };
    bool Owns(const TRSImageRecordPtr& record) const { return record && record->FOwner == this; }
    TRSImageStore& Store();
    int64_t TakeSpace(int64_t size);
    void FreeSpace(int64_t position, int64_t size);
    void ResetStore();
    void Pack(TRSBitmap& bitmap, TRSImageRecord& record, uint8_t* intoMemory);
    // From the fetched bytes, or (null) from the store.
    void Unpack(const uint8_t* fetched, const TRSImageRecord& record, TRSBitmap& bitmap);
    uint8_t* FetchLocked(const TRSImageRecordPtr& record, TRSAccessMode mode);
    // Takes an unpinned record out of memory (writing it back when asked) and
    // hands its bytes over.
    std::unique_ptr<uint8_t[]> Evict(TRSImageRecord& record);
    void DropFetch(TRSImageRecord& record, bool writeBack);
    void Touch(TRSImageRecord* record);
    void FlushFetched();
    void DropHandOut(const TRSImageRecord* record);
    void Kill(TRSImageRecord& record);

    mutable std::recursive_mutex FLock;
    std::string FPrefix, FFolder;
    bool FInMemory;
    std::unique_ptr<TRSImageStore> FStore;
    std::vector<TRSImageRecordPtr> FRecords;
    std::vector<std::pair<int64_t, int64_t>> FFree;
    std::vector<TRSImageRecord*> FFetched; // least recently used first
    std::vector<THandOut> FHandOuts;
    int32_t FCacheSize = DefaultCacheSize;
    int64_t FEnd = 0;
    int64_t FStep = InitialSize;
    int64_t FLastAlloc = 0;
};
