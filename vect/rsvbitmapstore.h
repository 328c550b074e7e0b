// The pictures of a vector view's objects: slots of a picture and the count
// of objects (and the template) that use it. Identical pictures can share one
// slot; they are found by a hash of size, format, palette and pixels before
// any pixel is compared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TRSBitmap;

struct TRSVBitmapSlot {
    std::unique_ptr<TRSBitmap> Bitmap; // none in an empty slot
    int32_t RefCount = 0;
    uint64_t Hash = 0; // PictureHash of the picture, once Hashed
    bool Hashed = false;
};

class TRSVBitmapStore {
public:
    TRSVBitmapStore();
    ~TRSVBitmapStore();
    TRSVBitmapStore(const TRSVBitmapStore&) = delete;
    TRSVBitmapStore& operator=(const TRSVBitmapStore&) = delete;

    int32_t Count() const { return int32_t(FSlots.size()); }
    // The picture of a slot; null for an empty slot or an index out of range.
    TRSBitmap* Bitmap(int32_t index) const;
    int32_t RefCount(int32_t index) const;
    bool IsFilled(int32_t index) const { return Bitmap(index) != nullptr; }

    // One reference to the picture: with share, the slot of an identical
    // stored picture (its count goes up); otherwise a copy in the first empty
    // slot, or in a new slot at the end, with count 1. Returns the slot.
    int32_t Add(const TRSBitmap& picture, bool share);
    // The same, taking the picture over instead of copying it.
    int32_t Add(std::unique_ptr<TRSBitmap> picture, bool share);
    // One more reference to a filled slot; false when the slot is empty or out of range.
    bool AddRef(int32_t index);
    // Drops one reference: the last one frees the picture and empties the slot.
    void Release(int32_t index);
    // Takes the picture out of a slot (emptying it) whatever its count.
    std::unique_ptr<TRSBitmap> Take(int32_t index);
    void Clear();
    // A new slot at the end holding the picture (empty when null) with no
    // reference yet: a reader keeps pictures there until objects take them.
    int32_t AppendHeld(std::unique_ptr<TRSBitmap> picture);
    // Empties every slot from the index on that no reference holds.
    void DropUnreferenced(int32_t from);
    // Removes the empty slots; returns the new index of every old slot (-1 for removed ones).
    std::vector<int32_t> Compact();

    // The slot of a stored picture identical to this one, or -1.
    int32_t Find(const TRSBitmap& picture) const;

    static uint64_t PictureHash(const TRSBitmap& picture);
    static bool SamePicture(const TRSBitmap& a, const TRSBitmap& b);

private:
    int32_t Add(const TRSBitmap& picture, std::unique_ptr<TRSBitmap> owned, bool share);
    int32_t Place(std::unique_ptr<TRSBitmap> picture, const uint64_t* hash);
    int32_t Find(const TRSBitmap& picture, uint64_t hash) const;
    // Pictures are hashed when a search first needs it.
    mutable std::vector<TRSVBitmapSlot> FSlots;
};
