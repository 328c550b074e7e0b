/*
 * Keeps untyped items of one size in a single heap block, each found at index times item size.
 * Reserve is where the block grows; SetCount, Insert and Assign call it before they write, and Add
 * is an Insert at the end. A call that replaces or drops the block, as Delete and Clear do, ends
 * the life of pointers taken earlier from Item or Data.
 */
#include "core/base/rslists.h"

#include "core/base/rsdefs.h"

#include <algorithm>
#include <cstring>
#include <limits>

// An item size of 0 becomes 1, since Reserve divides by it.
TRSList::TRSList(size_t itemSize, int32_t capacity) : FItemSize(itemSize ? itemSize : 1)
{
    if (capacity > 0) {
        Reserve(capacity);
    }
    // Reserve sets the flag, but a new list counts as unchanged.
    FChanged = false;
}

void TRSList::CheckIndex(int32_t index, bool allowEnd) const
{
    if (index < 0 || index > FCount || (!allowEnd && index == FCount)) {
        throw ERSException("List index out of bounds (" + std::to_string(index) + ")");
    }
}

void TRSList::Reserve(int32_t count)
{
    if (count <= FCapacity) {
        return;
    }
    // Capacity 4 asked for 5 grows to 8, asked for 20 to 20; the doubling is done in 64 bits
    // because it can pass the int32 range.
    int64_t cap = std::max<int64_t>(int64_t(FCapacity) * 2, count);
    if (cap > std::numeric_limits<int32_t>::max()) {
        cap = std::numeric_limits<int32_t>::max();
    }
    if (uint64_t(cap) > std::numeric_limits<size_t>::max() / FItemSize) {
        throw ERSException("Out of memory");
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(cap) * FItemSize]());
    if (FCount > 0) {
        std::memcpy(block.get(), FData.get(), size_t(FCount) * FItemSize);
    }
    FData = std::move(block);
    FCapacity = int32_t(cap);
    FChanged = true;
}

void TRSList::SetCount(int32_t count)
{
    if (count < 0) {
        throw ERSException("List count out of bounds (" + std::to_string(count) + ")");
    }
    Reserve(count);
    // Shrinking leaves old bytes in the block, so items that come back must be zeroed.
    if (count > FCount) {
        std::memset(FData.get() + size_t(FCount) * FItemSize, 0, size_t(count - FCount) * FItemSize);
    }
    FCount = count;
    FChanged = true;
}

void* TRSList::Item(int32_t index)
{
    CheckIndex(index);
    return FData.get() + size_t(index) * FItemSize;
}

const void* TRSList::Item(int32_t index) const
{
    CheckIndex(index);
    return FData.get() + size_t(index) * FItemSize;
}

int32_t TRSList::Add(const void* item)
{
    Insert(FCount, item);
    return FCount - 1;
}

void TRSList::Insert(int32_t index, const void* item)
{
    CheckIndex(index, true);
    if (FCount == std::numeric_limits<int32_t>::max()) {
        throw ERSException("Out of memory");
    }
    Reserve(FCount + 1);
    uint8_t* p = FData.get() + size_t(index) * FItemSize;
    std::memmove(p + FItemSize, p, size_t(FCount - index) * FItemSize);
    if (item) {
        std::memcpy(p, item, FItemSize);
    } else {
        std::memset(p, 0, FItemSize);
    }
    ++FCount;
    FChanged = true;
}

void TRSList::Delete(int32_t index)
{
    CheckIndex(index);
    // With 5 items of 4 bytes, deleting index 1 copies the 4 bytes before it and the 12 after it.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(FCapacity) * FItemSize]());
    const size_t before = size_t(index) * FItemSize;
    std::memcpy(block.get(), FData.get(), before);
    std::memcpy(block.get() + before, FData.get() + before + FItemSize, size_t(FCount - index - 1) * FItemSize);
    FData = std::move(block);
    --FCount;
    FChanged = true;
}

void TRSList::Clear()
{
    FData.reset();
    FCount = 0;
    FCapacity = 0;
    FChanged = true;
}

void TRSList::Assign(const TRSList& other)
{
    if (this == &other) {
        return;
    }
    // The item size must be in place before Reserve, which sizes the block with it.
    FItemSize = other.FItemSize;
    FCount = 0;
    FCapacity = 0;
    FData.reset();
    Reserve(other.FCount);
    if (other.FCount > 0) {
        std::memcpy(FData.get(), other.FData.get(), size_t(other.FCount) * FItemSize);
    }
    FCount = other.FCount;
    FChanged = true;
}
