// Growable arrays of fixed-size items and a hash map from int32 keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A growable array of items of ItemSize bytes each. Growing doubles the
// capacity (at least to the count asked for) and keeps the items; deleting an
// item copies the others into a new block. Every change sets Changed.
class TRSList {
public:
    explicit TRSList(size_t itemSize, int32_t capacity = 0);
    virtual ~TRSList() = default;
    TRSList(const TRSList& other) { Assign(other); }
    TRSList& operator=(const TRSList& other)
    {
        if (this != &other) {
            Assign(other);
        }
        return *this;
    }

    size_t ItemSize() const { return FItemSize; }
    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    // Sets the count; new items are zero. Raises ERSException for a negative count.
    void SetCount(int32_t count);
    // Makes room for count items without changing the count.
    void Reserve(int32_t count);

    // Address of item i; raises ERSException "List index out of bounds (%d)" outside 0 .. Count - 1.
    void* Item(int32_t index);
    const void* Item(int32_t index) const;
    // Appends a copy of ItemSize bytes (zero when item is null); returns its index.
    int32_t Add(const void* item);
    // Inserts before index (0 .. Count).
    void Insert(int32_t index, const void* item);
    void Delete(int32_t index);
    void Clear();
    // Copies count, item size and items.
    void Assign(const TRSList& other);

    bool Changed() const { return FChanged; }
    void SetChanged(bool changed) { FChanged = changed; }
    void* Data() { return FData.get(); }
    const void* Data() const { return FData.get(); }

protected:
    void CheckIndex(int32_t index, bool allowEnd = false) const;

private:
    size_t FItemSize = 1;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
    std::unique_ptr<uint8_t[]> FData;
    bool FChanged = false;
};

// A list of values of one trivially copyable type.
template <typename T>
class TRSTypedList : public TRSList {
public:
    explicit TRSTypedList(int32_t capacity = 0) : TRSList(sizeof(T), capacity) { }
    T& operator[](int32_t index) { return *static_cast<T*>(Item(index)); }
    const T& operator[](int32_t index) const { return *static_cast<const T*>(Item(index)); }
    T Get(int32_t index) const { return (*this)[index]; }
    void Set(int32_t index, T value)
    {
        (*this)[index] = value;
        SetChanged(true);
    }
    int32_t Add(T value) { return TRSList::Add(&value); }
    void Insert(int32_t index, T value) { TRSList::Insert(index, &value); }
    int32_t IndexOf(T value) const
    {
        const T* p = static_cast<const T*>(Data());
        for (int32_t i = 0; i < Count(); ++i) {
            if (p[i] == value) {
                return i;
            }
        }
        return -1;
    }
    std::vector<T> ToVector() const
    {
        const T* p = static_cast<const T*>(Data());
        return std::vector<T>(p, p + Count());
    }
};

class TRSDoubleList : public TRSTypedList<double> {
public:
    using TRSTypedList<double>::TRSTypedList;
};

class TRSIntegerList : public TRSTypedList<int32_t> {
public:
    using TRSTypedList<int32_t>::TRSTypedList;
};

// A hash map from int32 keys to items, with chained buckets.
template <typename T>
class TRSIntegerMap {
public:
    explicit TRSIntegerMap(int32_t bucketCount = 1021) : FBuckets(size_t(bucketCount > 0 ? bucketCount : 1)) { }

    int32_t Count() const { return FCount; }

    // Adds key -> item. When the key exists nothing changes and false is
    // returned; in both cases item points at the stored item afterwards.
    bool Add(int32_t key, const T& value, T** item = nullptr)
    {
        TNodeRef& head = FBuckets[Bucket(key)];
        for (TNode* n = head.get(); n; n = n->next.get()) {
            if (n->key == key) {
                if (item) {
                    *item = &n->value;
                }
                return false;
            }
        }
        auto node = std::make_unique<TNode>(TNode{key, value, std::move(head)});
        head = std::move(node);
        ++FCount;
        if (item) {
            *item = &head->value;
        }
        return true;
    }

    T* Find(int32_t key)
    {
        for (TNode* n = FBuckets[Bucket(key)].get(); n; n = n->next.get()) {
            if (n->key == key) {
                return &n->value;
            }
        }
        return nullptr;
    }
    const T* Find(int32_t key) const { return const_cast<TRSIntegerMap*>(this)->Find(key); }

    bool Remove(int32_t key)
    {
        std::unique_ptr<TNode>* link = &FBuckets[Bucket(key)];
        while (*link) {
            if ((*link)->key == key) {
                *link = std::move((*link)->next);
                --FCount;
                return true;
            }
            link = &(*link)->next;
        }
        return false;
    }

    void Clear()
    {
        for (auto& b : FBuckets) {
            // Unlink iteratively so long chains do not recurse.
            while (b) {
                b = std::move(b->next);
            }
        }
        FCount = 0;
    }

    ~TRSIntegerMap() { Clear(); }

    // Visits every entry (bucket order, newest first within a bucket).
    template <typename F>
    void ForEach(F f)
    {
        for (auto& b : FBuckets) {
            for (TNode* n = b.get(); n; n = n->next.get()) {
                f(n->key, n->value);
            }
        }
    }

private:
    struct TNode {
        int32_t key;
        T value;
        std::unique_ptr<TNode> next;
    };
    using TNodeRef = std::unique_ptr<TNode>;
    size_t Bucket(int32_t key) const { return size_t(uint32_t(key) % uint32_t(FBuckets.size())); }

    std::vector<TNodeRef> FBuckets;
    int32_t FCount = 0;
};
