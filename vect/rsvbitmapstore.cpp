/*
 * Keeps pictures in numbered slots with a reference count, so that equal pictures can share one
 * slot. A picture added with sharing is hashed, looked for among the filled slots and confirmed
 * byte by byte; a match raises the count, otherwise the picture goes into the first empty slot or
 * a new one at the end. Callers hold slot numbers, so an emptied slot stays in place until
 * Compact, whose returned map must then be applied to every number held.
 */
#include "vect/rsvbitmapstore.h"

#include <algorithm>
#include <cstring>

#include "core/pixels/rsbitmap.h"

namespace {

// Bytes of a row that hold pixels (the padding at the end is not part of the picture).
size_t RowBytes(const TRSBitmap& b)
{
    // Rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2, and 3 pixels of 24 bits
    // give 9.
    return size_t((int64_t(b.Width()) * b.BitCount() + 7) / 8);
}

// A 64-bit hash over words in four independent lanes (multiply and rotate),
// folded at the end: fast enough to run over every pixel of a large picture.
class THasher {
public:
    void Add(const uint8_t* p, size_t n)
    {
        while (n >= 32) {
            for (int k = 0; k < 4; ++k) {
                uint64_t w;
                std::memcpy(&w, p + 8 * k, 8);
                FLane[k] = Mix(FLane[k], w);
            }
            p += 32, n -= 32;
        }
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            FLane[0] = Mix(FLane[0], w);
            p += 8, n -= 8;
        }
        // The tail starts from the count of bytes left, so zero bytes still tell: one zero byte
        // gives 256, two give 131072, none gives 0.
        uint64_t tail = n;
        for (size_t i = 0; i < n; ++i) tail = (tail << 8) | p[i];
        FLane[1] = Mix(FLane[1], tail);
    }
    void Add(uint64_t v) { FLane[2] = Mix(FLane[2], v); }
    uint64_t Result() const
    {
        uint64_t h = 0x27D4EB2F165667C5ull;
        for (uint64_t l : FLane) h = Mix(h, l);
        h ^= h >> 29;
        return h * 0x165667B19E3779F9ull;
    }

private:
    static uint64_t Mix(uint64_t acc, uint64_t w)
    {
        acc += w * 0xC2B2AE3D27D4EB4Full;
        acc = (acc << 31) | (acc >> 33);
        return acc * 0x9E3779B185EBCA87ull;
    }
    uint64_t FLane[4] = {1, 2, 3, 4};
};

void HashPlane(THasher& h, const TRSBitmap& b)
{
    h.Add(uint64_t(uint32_t(b.Width())) << 32 | uint32_t(b.Height()));
    h.Add(uint64_t(b.PixelFormat()));
    const size_t n = RowBytes(b);
    for (int32_t y = 0; y < b.Height(); ++y) h.Add(b.ScanLine(y), n);
}

bool SamePlane(const TRSBitmap& a, const TRSBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    const size_t n = RowBytes(a);
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0) return false;
    return true;
}

} // namespace

TRSVBitmapStore::TRSVBitmapStore() = default;
TRSVBitmapStore::~TRSVBitmapStore() = default;

TRSBitmap* TRSVBitmapStore::Bitmap(int32_t i) const
{
    return i >= 0 && i < Count() ? FSlots[size_t(i)].Bitmap.get() : nullptr;
}

int32_t TRSVBitmapStore::RefCount(int32_t i) const
{
    return i >= 0 && i < Count() ? FSlots[size_t(i)].RefCount : 0;
}

// Every part hashed here is also compared by SamePicture. Keep it so: equal pictures must give
// equal hashes, or Find would pass over a match.
uint64_t TRSVBitmapStore::PictureHash(const TRSBitmap& b)
{
    THasher h;
    HashPlane(h, b);
    const TRSArrayOfTRGB& pal = b.Palette();
    if (!pal.empty()) h.Add(reinterpret_cast<const uint8_t*>(pal.data()), pal.size() * sizeof(TRGB));
    if (const TRSBitmap* a = b.ExistingAlphaChannel()) HashPlane(h, *a);
    return h.Result();
}

bool TRSVBitmapStore::SamePicture(const TRSBitmap& a, const TRSBitmap& b)
{
    if (!SamePlane(a, b) || a.Palette() != b.Palette()) return false;
    const TRSBitmap *aa = a.ExistingAlphaChannel(), *ba = b.ExistingAlphaChannel();
    // Unless both have an alpha plane, the pictures match only when neither has one.
    if (!aa || !ba) return !aa && !ba;
    return SamePlane(*aa, *ba);
}

int32_t TRSVBitmapStore::Find(const TRSBitmap& picture, uint64_t hash) const
{
    for (size_t i = 0; i < FSlots.size(); ++i) {
        TRSVBitmapSlot& s = FSlots[i];
        if (!s.Bitmap) continue;
        // Slots filled without a hash get theirs here, once; later searches reuse it.
        if (!s.Hashed) {
            s.Hash = PictureHash(*s.Bitmap);
            s.Hashed = true;
        }
        // The hash only rules pictures out; equal hashes still need the full comparison.
        if (s.Hash == hash && SamePicture(*s.Bitmap, picture)) return int32_t(i);
    }
    return -1;
}

int32_t TRSVBitmapStore::Find(const TRSBitmap& picture) const
{
    return Find(picture, PictureHash(picture));
}

int32_t TRSVBitmapStore::Place(std::unique_ptr<TRSBitmap> picture, const uint64_t* hash)
{
    TRSVBitmapSlot slot{std::move(picture), 1, hash ? *hash : 0, hash != nullptr};
    for (size_t i = 0; i < FSlots.size(); ++i) {
        if (!FSlots[i].Bitmap) {
            FSlots[i] = std::move(slot);
            return int32_t(i);
        }
    }
    FSlots.push_back(std::move(slot));
    return Count() - 1;
}

int32_t TRSVBitmapStore::Add(const TRSBitmap& picture, std::unique_ptr<TRSBitmap> owned, bool share)
{
    // The copy is made only when no stored picture can be shared.
    auto keep = [&]() { return owned ? std::move(owned) : std::make_unique<TRSBitmap>(picture); };
    if (!share) return Place(keep(), nullptr);
    const uint64_t hash = PictureHash(picture);
    const int32_t i = Find(picture, hash);
    if (i >= 0) {
        // A picture handed over by the caller is not needed now and is freed with the owned
        // parameter on return.
        ++FSlots[size_t(i)].RefCount;
        return i;
    }
    return Place(keep(), &hash);
}

int32_t TRSVBitmapStore::Add(const TRSBitmap& picture, bool share)
{
    return Add(picture, nullptr, share);
}

int32_t TRSVBitmapStore::Add(std::unique_ptr<TRSBitmap> picture, bool share)
{
    if (!picture) return -1;
    // Moving the pointer does not move the picture, so this reference stays valid while the called
    // Add owns it.
    const TRSBitmap& p = *picture;
    return Add(p, std::move(picture), share);
}

bool TRSVBitmapStore::AddRef(int32_t i)
{
    if (!Bitmap(i)) return false;
    ++FSlots[size_t(i)].RefCount;
    return true;
}

void TRSVBitmapStore::Release(int32_t i)
{
    if (!Bitmap(i)) return;
    TRSVBitmapSlot& s = FSlots[size_t(i)];
    // Resetting the whole slot also drops the hash, which would not fit the next picture placed
    // here.
    if (--s.RefCount <= 0) s = TRSVBitmapSlot{};
}

std::unique_ptr<TRSBitmap> TRSVBitmapStore::Take(int32_t i)
{
    if (!Bitmap(i)) return nullptr;
    std::unique_ptr<TRSBitmap> b = std::move(FSlots[size_t(i)].Bitmap);
    FSlots[size_t(i)] = TRSVBitmapSlot{};
    return b;
}

int32_t TRSVBitmapStore::AppendHeld(std::unique_ptr<TRSBitmap> picture)
{
    // With count 0 the picture stays until DropUnreferenced, yet a sharing Add can find it and
    // raise the count to 1.
    FSlots.push_back(TRSVBitmapSlot{std::move(picture), 0, 0, false});
    return Count() - 1;
}

void TRSVBitmapStore::DropUnreferenced(int32_t from)
{
    for (size_t i = size_t(std::max(from, 0)); i < FSlots.size(); ++i)
        if (FSlots[i].RefCount <= 0) FSlots[i] = TRSVBitmapSlot{};
}

void TRSVBitmapStore::Clear()
{
    FSlots.clear();
}

std::vector<int32_t> TRSVBitmapStore::Compact()
{
    // Slots filled, empty, filled give the map 0, -1, 1: kept pictures hold their order and close
    // the gaps.
    std::vector<int32_t> map(FSlots.size(), -1);
    std::vector<TRSVBitmapSlot> kept;
    for (size_t i = 0; i < FSlots.size(); ++i) {
        if (!FSlots[i].Bitmap) continue;
        map[i] = int32_t(kept.size());
        kept.push_back(std::move(FSlots[i]));
    }
    FSlots = std::move(kept);
    return map;
}
