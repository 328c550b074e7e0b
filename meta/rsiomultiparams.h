// TIOMultiParams: the per-frame I/O parameters of a multi-image container, an
// ordered list of TIOParams whose entries may be empty until first asked for.
#pragma once

#include "core/base/rsdefs.h"
#include "meta/rsioparams.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class TIOMultiParams {
public:
    TIOMultiParams() = default;
    TIOMultiParams(const TIOMultiParams& other) { Assign(other); }
    TIOMultiParams& operator=(const TIOMultiParams& other)
    {
        Assign(other);
        return *this;
    }

    int32_t Count() const { return int32_t(FItems.size()); }
    // Entry i, created when empty (the list grows to i + 1 entries when
    // shorter); a new entry takes the save settings of entry i - 1 when that
    // one exists (AssignCompressionInfo with the paper settings). Raises
    // "Invalid Index" for a negative index.
    TIOParams& Params(int32_t index);
    // Entry i when it exists, else null (nothing is created).
    TIOParams* Existing(int32_t index) const;
    // Replaces entry i (growing the list like Params) with a copy of params, or
    // empties it when params is null.
    void SetParams(int32_t index, const TIOParams* params);

    // An empty entry at index (appended when index >= Count).
    void Insert(int32_t index);
    // These do nothing for indexes out of range.
    void Delete(int32_t index);
    // Entry i goes to position j, the others closing up.
    void Move(int32_t from, int32_t to);
    void Exchange(int32_t i, int32_t j);
    // Moves the entries at indexes (in that order; out-of-range and repeated
    // indexes are skipped) together before the first entry from target on
    // that is not moved (to the end when there is none).
    void Reorder(const std::vector<int32_t>& indexes, int32_t target);
    void Clear() { FItems.clear(); }
    // Adds empty entries up to n, or drops the entries from n on.
    void SetCount(int32_t n);
    void Assign(const TIOMultiParams& other);
    // Any other kind of object.
    template <class T>
    requires(!std::is_base_of_v<TIOMultiParams, T>) void Assign(const T&)
    {
        throw ERSException("Not a TIOMultiParams");
    }
    // Copies the save settings of entry 0 into every other entry.
    void DuplicateCompressionInfo(bool withPaper);

private:
    std::vector<std::unique_ptr<TIOParams>> FItems;
};
