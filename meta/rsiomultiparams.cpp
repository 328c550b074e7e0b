/*
 * Keeps a list of owned parameter records in which an entry may be null. Params creates a missing
 * entry on demand and seeds it from its neighbour, while Existing only looks. The editing methods
 * move the owning pointers and not the records, so a reference handed out earlier stays good until
 * its entry is replaced, deleted or cut off. Copies are deep.
 */
#include "meta/rsiomultiparams.h"

#include <algorithm>

TIOParams& TIOMultiParams::Params(int32_t index)
{
    if (index < 0) throw ERSException("Invalid Index");
    if (index >= Count()) FItems.resize(size_t(index) + 1);
    auto& item = FItems[size_t(index)];
    if (!item) {
        auto made = std::make_unique<TIOParams>();
        // Only the entry directly before counts: with entry 0 filled and entry 1 empty, Params(2)
        // starts from plain defaults.
        if (index > 0 && FItems[size_t(index) - 1]) made->AssignCompressionInfo(*FItems[size_t(index) - 1], true);
        item = std::move(made);
    }
    return *item;
}

TIOParams* TIOMultiParams::Existing(int32_t index) const
{
    return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

void TIOMultiParams::SetParams(int32_t index, const TIOParams* params)
{
    if (index < 0) throw ERSException("Invalid Index");
    if (index >= Count()) FItems.resize(size_t(index) + 1);
    FItems[size_t(index)] = params ? std::make_unique<TIOParams>(*params) : nullptr;
}

void TIOMultiParams::Insert(int32_t index)
{
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, nullptr);
}

void TIOMultiParams::Delete(int32_t index)
{
    if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

void TIOMultiParams::Move(int32_t from, int32_t to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    auto item = std::move(FItems[size_t(from)]);
    FItems.erase(FItems.begin() + from);
    // The target counts in the list after the removal: moving 0 to 2 in A B C D gives B C A D.
    FItems.insert(FItems.begin() + to, std::move(item));
}

void TIOMultiParams::Exchange(int32_t i, int32_t j)
{
    if (i < 0 || i >= Count() || j < 0 || j >= Count()) return;
    std::swap(FItems[size_t(i)], FItems[size_t(j)]);
}

void TIOMultiParams::Reorder(const std::vector<int32_t>& indexes, int32_t target)
{
    std::vector<bool> moved(FItems.size(), false);
    std::vector<std::unique_ptr<TIOParams>> picked;
    for (int32_t i : indexes) {
        if (i < 0 || i >= Count() || moved[size_t(i)]) continue;
        moved[size_t(i)] = true;
        picked.push_back(std::move(FItems[size_t(i)]));
    }
    if (picked.empty()) return;
    std::vector<std::unique_ptr<TIOParams>> rest;
    size_t at = SIZE_MAX;
    for (size_t i = 0; i < FItems.size(); ++i) {
        // With entries A B C D, indexes {3, 0} and target 1, the mark falls on B while rest is
        // still empty, so at is 0 and the result is D A B C.
        if (int64_t(i) >= target && at == SIZE_MAX && !moved[i]) at = rest.size();
        if (!moved[i]) rest.push_back(std::move(FItems[i]));
    }
    if (at == SIZE_MAX) at = rest.size();
    for (auto& p : picked) rest.insert(rest.begin() + std::ptrdiff_t(at++), std::move(p));
    FItems = std::move(rest);
}

void TIOMultiParams::SetCount(int32_t n)
{
    FItems.resize(size_t(std::max(n, 0)));
}

void TIOMultiParams::Assign(const TIOMultiParams& other)
{
    if (&other == this) return;
    // Built aside, so that a failed allocation leaves the old entries in place.
    std::vector<std::unique_ptr<TIOParams>> items;
    items.reserve(other.FItems.size());
    for (const auto& p : other.FItems) items.push_back(p ? std::make_unique<TIOParams>(*p) : nullptr);
    FItems = std::move(items);
}

void TIOMultiParams::DuplicateCompressionInfo(bool withPaper)
{
    if (Count() < 2) return;
    const TIOParams& first = Params(0);
    for (int32_t i = 1; i < Count(); ++i) Params(i).AssignCompressionInfo(first, withPaper);
}
