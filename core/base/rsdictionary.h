// A hash table from wide-text keys to owned values, with three text forms
// (brace, angle-bracket and debug) and a parser for the first two.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Base of everything a dictionary can hold. Kinds other than the ones below may
// be stored; they are dumped by class name and cannot be cloned.
class TRSDictionaryObject {
public:
    virtual ~TRSDictionaryObject() = default;
    virtual std::string ClassName() const = 0;
};

class TRSDictionaryValueWideString : public TRSDictionaryObject {
public:
    explicit TRSDictionaryValueWideString(std::u16string value = {}) : Value(std::move(value)) { }
    std::string ClassName() const override { return "TRSDictionaryValueWideString"; }
    std::u16string Value;
};

class TRSDictionaryValueInteger : public TRSDictionaryObject {
public:
    explicit TRSDictionaryValueInteger(int32_t value = 0) : Value(value) { }
    std::string ClassName() const override { return "TRSDictionaryValueInteger"; }
    int32_t Value;
};

class TRSDictionaryValueDouble : public TRSDictionaryObject {
public:
    explicit TRSDictionaryValueDouble(double value = 0) : Value(value) { }
    std::string ClassName() const override { return "TRSDictionaryValueDouble"; }
    double Value;
};

class TRSDictionaryValueBoolean : public TRSDictionaryObject {
public:
    explicit TRSDictionaryValueBoolean(bool value = false) : Value(value) { }
    std::string ClassName() const override { return "TRSDictionaryValueBoolean"; }
    bool Value;
};

// An owning list of values.
class TRSDictionaryValueList : public TRSDictionaryObject {
public:
    std::string ClassName() const override { return "TObjectList"; }
    void Add(std::unique_ptr<TRSDictionaryObject> item) { Items.push_back(std::move(item)); }
    size_t Count() const { return Items.size(); }
    TRSDictionaryObject* Item(size_t i) const { return Items.at(i).get(); }
    std::vector<std::unique_ptr<TRSDictionaryObject>> Items;
};

// Hash of a key; the bucket is the hash modulo the bucket count. Keys of
// case-insensitive dictionaries arrive case-folded, with the Latin-1 letters in
// upper case (so ASCII keys hash as their upper-case form).
using TRSDictionaryHashFunction = std::function<uint32_t(const std::u16string&)>;
// The ELF hash of the UTF-16 code units.
uint32_t RSElfHash(const std::u16string& key);

class TRSDictionary;

// An enumeration position: bucket index and current entry.
struct TRSStrStrEnumerator {
    int32_t BucketIndex = -1;
    int32_t EntryIndex = -1;
    const std::u16string* CurrentKey = nullptr;
    TRSDictionaryObject* CurrentValue = nullptr;
    const std::u16string& Key() const { return *CurrentKey; }
    TRSDictionaryObject* Value() const { return CurrentValue; }
    void Reset() { *this = TRSStrStrEnumerator(); }
};

class TRSDictionary : public TRSDictionaryObject {
public:
    static constexpr int32_t DefaultBucketCount = 103;
    // Parsing stops with a failure below this many nested levels.
    static constexpr int MaxParseDepth = 512;

    TRSDictionary();
    // A count that fails the primality test (odd divisors from 3 up to the
    // square root) is raised to the next odd count that passes; counts of 0 or
    // less give the default. An empty hash function gives the ELF hash.
    explicit TRSDictionary(
        int32_t bucketCount, bool caseSensitive = false, TRSDictionaryHashFunction hashFunction = nullptr);
    ~TRSDictionary() override;
    TRSDictionary(const TRSDictionary&) = delete;
    TRSDictionary& operator=(const TRSDictionary&) = delete;

    std::string ClassName() const override { return "TRSDictionary"; }

    int32_t BucketCount() const { return FBucketCount; }
    bool CaseSensitive() const { return FCaseSensitive; }
    int32_t Count() const { return FCount; }
    bool IsEmpty() const { return FCount == 0; }

    void Clear();
    // Clear, take the case flag, then insert a clone of every entry of source in
    // its enumeration order. Raises "Cannot clone object \"%s\"" for a value of
    // a kind it does not know.
    void Assign(const TRSDictionary& source);

    // Takes ownership; an existing entry with the same key gets the new value.
    void Insert(const std::u16string& key, std::unique_ptr<TRSDictionaryObject> value);
    void InsertString(const std::u16string& key, const std::u16string& value);
    void InsertInteger(const std::u16string& key, int32_t value);
    void InsertDouble(const std::u16string& key, double value);
    void InsertBoolean(const std::u16string& key, bool value);
    TRSDictionary* InsertDictionary(const std::u16string& key, std::unique_ptr<TRSDictionary> value);
    TRSDictionaryValueList* InsertList(const std::u16string& key, std::unique_ptr<TRSDictionaryValueList> value);

    bool Exists(const std::u16string& key, bool recursive = false) const;
    // The value of key here; when absent and recursive, the first match in the
    // nested dictionaries, depth-first in enumeration order (lists item by item).
    // When still absent: nullptr with noRaise, else "Key \"%s\" not found".
    TRSDictionaryObject* Get(const std::u16string& key, bool noRaise = false, bool recursive = false) const;
    // Get that must yield a dictionary ("Invalid class typecast" otherwise).
    TRSDictionary* GetDictionary(const std::u16string& key, bool recursive = false) const;
    // The value as text: integers in decimal, doubles in the general format
    // with up to 15 significant digits and "." as separator, booleans as
    // "false"/"true", a dictionary by its own "#text" entry (looked up
    // recursively), a list by its items' texts joined with ", ".
    std::u16string GetString(const std::u16string& key, bool recursive = false) const;
    // The text of one value as GetString gives it.
    static std::u16string ValueText(const TRSDictionaryObject* value);

    // Unlinks the entry. With freeValue the value is destroyed; without, the
    // caller (who got the pointer from Get) owns it from now on.
    bool Remove(const std::u16string& key, bool freeValue = true);
    // Unlinks the entry and hands its value over (nullptr when absent).
    std::unique_ptr<TRSDictionaryObject> Extract(const std::u16string& key);

    // Advances to the next entry; after the last one resets the enumerator and
    // returns false.
    bool Next(TRSStrStrEnumerator& e) const;

    // 0 brace form, 1 angle-bracket form, 2 debug form.
    std::u16string Dump(int form = 0) const;
    // Adds what text holds (brace or angle-bracket form, chosen by its first
    // non-blank character); true when no syntax error was met. Never raises
    // for bad syntax: what was read before an error stays.
    bool Parse(const std::u16string& text);

    // Appends the debug form (UTF-8) with the entries at the given indentation.
    void DumpDebug(std::string& out, int indent) const;

    // A deep copy (same bucket count, case flag and hash).
    std::unique_ptr<TRSDictionary> Clone() const;
    static std::unique_ptr<TRSDictionaryObject> CloneValue(const TRSDictionaryObject* value);

    // Doubles as text: general format; with forText a "." is always present
    // ("2.0", "1.0E20") so the kind survives a parse, and the digits are the
    // shortest that give the same value back.
    static std::u16string FormatDouble(double v, bool forText = false);

private:
    struct TEntry {
        std::u16string key;
        std::u16string match; // the key as compared: case-folded unless case-sensitive
        std::unique_ptr<TRSDictionaryObject> value;
    };
    using TBucket = std::vector<std::unique_ptr<TEntry>>;

    std::u16string MatchKey(const std::u16string& key) const;
    size_t BucketOf(const std::u16string& match) const;
    TEntry* Find(const std::u16string& key) const;
    TEntry* FindMatch(const std::u16string& match, size_t bucket) const;
    void EnsureBuckets() const;
    // Parser: adds a value, turning a repeated key into a list.
    void AddParsed(const std::u16string& key, std::unique_ptr<TRSDictionaryObject> value);
    void DumpBrace(std::u16string& out) const;
    void DumpAngle(std::u16string& out) const;

    friend class TRSDictionaryParser;

    int32_t FBucketCount = DefaultBucketCount;
    bool FCaseSensitive = false;
    TRSDictionaryHashFunction FHash;
    mutable std::vector<TBucket> FBuckets;
    int32_t FCount = 0;
};
