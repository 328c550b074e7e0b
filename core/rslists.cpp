/*
 * Implements a growable array of fixed-size items that are copied as raw bytes, so no constructors
 * or destructors run for them. Insertion and resizing get their room from Reserve, and index
 * checks throw before any data is touched. Operations that change the contents or the storage set
 * changed_. Pointers returned by Item hold only until the block is replaced.
 */
#include "core/rslists.h"

#include "core/rsdefs.h"

#include <algorithm>
#include <cstring>
#include <limits>

TRSList::TRSList(size_t itemSize, int32_t capacity) : itemSize_(itemSize ? itemSize : 1)
{
    if (capacity > 0) {
        Reserve(capacity);
    }
    // Reserve sets this flag, but a newly built list counts as unchanged.
    changed_ = false;
}

void TRSList::CheckIndex(int32_t index, bool allowEnd) const
{
    if (index < 0 || index > count_ || (!allowEnd && index == count_)) {
        throw ERSException("List index out of bounds (" + std::to_string(index) + ")");
    }
}

void TRSList::Reserve(int32_t count)
{
    if (count <= capacity_) {
        return;
    }
    // Doubling keeps repeated adds cheap: from capacity 4, a request for 5 gives 8, while a
    // request for 20 gives 20. The 64-bit type keeps the doubling from overflowing before the
    // clamp.
    int64_t cap = std::max<int64_t>(int64_t(capacity_) * 2, count);
    if (cap > std::numeric_limits<int32_t>::max()) {
        cap = std::numeric_limits<int32_t>::max();
    }
    if (uint64_t(cap) > std::numeric_limits<size_t>::max() / itemSize_) {
        throw ERSException("Out of memory");
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(cap) * itemSize_]());
    if (count_ > 0) {
        std::memcpy(block.get(), data_.get(), size_t(count_) * itemSize_);
    }
    data_ = std::move(block);
    capacity_ = int32_t(cap);
    changed_ = true;
}

void TRSList::SetCount(int32_t count)
{
    if (count < 0) {
        throw ERSException("List count out of bounds (" + std::to_string(count) + ")");
    }
    Reserve(count);
    if (count > count_) {
        // Slots above count_ can still hold old items after the list was shrunk, so they are
        // zeroed when they come back into use.
        std::memset(data_.get() + size_t(count_) * itemSize_, 0, size_t(count - count_) * itemSize_);
    }
    count_ = count;
    changed_ = true;
}

void* TRSList::Item(int32_t index)
{
    CheckIndex(index);
    return data_.get() + size_t(index) * itemSize_;
}

const void* TRSList::Item(int32_t index) const
{
    CheckIndex(index);
    return data_.get() + size_t(index) * itemSize_;
}

int32_t TRSList::Add(const void* item)
{
    Insert(count_, item);
    return count_ - 1;
}

void TRSList::Insert(int32_t index, const void* item)
{
    CheckIndex(index, true);
    if (count_ == std::numeric_limits<int32_t>::max()) {
        throw ERSException("Out of memory");
    }
    Reserve(count_ + 1);
    uint8_t* p = data_.get() + size_t(index) * itemSize_;
    // The ranges overlap, hence memmove; at index == count_ it moves nothing.
    std::memmove(p + itemSize_, p, size_t(count_ - index) * itemSize_);
    if (item) {
        std::memcpy(p, item, itemSize_);
    } else {
        std::memset(p, 0, itemSize_);
    }
    ++count_;
    changed_ = true;
}

void TRSList::Delete(int32_t index)
{
    CheckIndex(index);
    // The remaining items go into a new block of the same capacity, so every earlier Item pointer
    // becomes invalid, even those before index.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(capacity_) * itemSize_]());
    const size_t before = size_t(index) * itemSize_;
    std::memcpy(block.get(), data_.get(), before);
    std::memcpy(block.get() + before, data_.get() + before + itemSize_, size_t(count_ - index - 1) * itemSize_);
    data_ = std::move(block);
    --count_;
    changed_ = true;
}

void TRSList::Clear()
{
    data_.reset();
    count_ = 0;
    capacity_ = 0;
    changed_ = true;
}

void TRSList::Assign(const TRSList& other)
{
    if (this == &other) {
        return;
    }
    itemSize_ = other.itemSize_;
    count_ = 0;
    capacity_ = 0;
    data_.reset();
    // Needs the new itemSize_ and a zero capacity_, so the block is sized for exactly other.count_
    // items; an empty source allocates nothing.
    Reserve(other.count_);
    if (other.count_ > 0) {
        std::memcpy(data_.get(), other.data_.get(), size_t(other.count_) * itemSize_);
    }
    count_ = other.count_;
    changed_ = true;
}
