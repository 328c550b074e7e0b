/*
 * Implements a chained hash table from UTF-16 keys to owned polymorphic values, with writers for
 * three text forms and a recursive-descent parser for two of them. MatchKey turns a key into its
 * compared form, BucketOf hashes that form and FindMatch walks the chosen bucket, so lookup,
 * insertion and removal depend on the same pair of steps. Next walks the buckets in turn; copying,
 * recursive search and the dumps build on it, so their order follows the hash rather than the
 * order of insertion. The parser shares one read position and one lasting failure flag among its
 * methods and stores values as it goes, which is why a syntax error leaves the earlier entries in
 * place.
 */
#include "core/base/rsdictionary.h"

#include "core/base/rsdefs.h"
#include "core/base/rstext.h"

#include <charconv>
#include <cmath>
#include <cstring>

// Each unit shifts the hash by four bits; whatever reaches the top four bits is folded back into
// bits 4 to 7 and then cleared, so the result stays below 2^28. For "AB" the steps are 0x41, then
// 0x410 + 0x42 = 0x452. Changing this changes the enumeration and dump order of dictionaries that
// have no hash function of their own.
uint32_t RSElfHash(const std::u16string& key)
{
    uint32_t h = 0;
    for (char16_t u : key) {
        h = (h << 4) + u;
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h ^= g >> 24;
            h &= ~g;
        }
    }
    return h;
}

namespace {

// The primality test of the bucket count: odd divisors from 3 up to the root.
bool PassesBucketTest(int64_t n)
{
    // The 64-bit type keeps d * d from overflowing for counts near INT32_MAX. Values below 9 never
    // enter the loop and pass.
    for (int64_t d = 3; d * d <= n; d += 2) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

// Gives a count of at least 1, so BucketOf can divide by it. A request of 100 fails because 5
// divides it, and the search starts at 101, which passes; 9 fails on 3 and becomes 11.
int32_t BucketCountFor(int32_t requested)
{
    if (requested <= 0) {
        return TRSDictionary::DefaultBucketCount;
    }
    if (PassesBucketTest(requested)) {
        return requested;
    }
    // The start is made odd so that steps of 2 visit odd numbers only. The int32_t sum cannot
    // overflow: INT32_MAX is itself prime and has already returned above.
    int64_t n = requested + ((requested % 2 == 0) ? 1 : 2);
    while (!PassesBucketTest(n)) {
        n += 2;
    }
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

// Widens byte by byte without decoding, so it suits 7-bit text only, such as formatted numbers and
// class names.
std::u16string Ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Keys and texts in the text forms: a double quote and a backslash are
// preceded by a backslash.
void AppendEscaped(std::u16string& out, const std::u16string& s)
{
    for (char16_t c : s) {
        if (c == u'"' || c == u'\\') {
            out.push_back(u'\\');
        }
        out.push_back(c);
    }
}

bool IsBlank(char16_t c)
{
    return c == 8 || c == 10 || c == 13 || c == 32;
}

} // namespace

TRSDictionary::TRSDictionary() = default;

// The bucket count is settled here and the other methods leave it alone, because stored entries
// sit in buckets chosen by it. No buckets are allocated until the first Insert.
TRSDictionary::TRSDictionary(int32_t bucketCount, bool caseSensitive, TRSDictionaryHashFunction hashFunction)
    : FBucketCount(BucketCountFor(bucketCount)), FCaseSensitive(caseSensitive), FHash(std::move(hashFunction))
{
}

TRSDictionary::~TRSDictionary() = default;

void TRSDictionary::EnsureBuckets() const
{
    // An empty FBuckets means that nothing was ever inserted. FindMatch and Extract test for that
    // state before they index, so lookups on an unused dictionary allocate nothing.
    if (FBuckets.empty()) {
        FBuckets.resize(size_t(FBucketCount));
    }
}

// Case-insensitive keys compare by their Unicode case folding. The hash runs
// over the folded key with the Latin-1 letters put back in upper case, so keys
// in Latin-1 hash (and enumerate) as they do when upper-cased.
std::u16string TRSDictionary::MatchKey(const std::u16string& key) const
{
    if (FCaseSensitive) {
        return key;
    }
    return RSCaseFoldUtf16(key);
}

// Expects the result of MatchKey, not a raw key. Without case sensitivity "Name" arrives as "name"
// and is hashed as "NAME"; the upper-casing serves the hash alone, while FindMatch still compares
// the folded form.
size_t TRSDictionary::BucketOf(const std::u16string& match) const
{
    uint32_t h;
    if (FCaseSensitive) {
        h = FHash ? FHash(match) : RSElfHash(match);
    } else {
        std::u16string up = match;
        for (char16_t& c : up) {
            // 0xE0 to 0xFE are the accented small letters whose capitals lie 0x20 lower. 0xF7 is
            // the division sign and has no capital, and 0xFF is left out because its capital lies
            // outside Latin-1.
            if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
                c = char16_t(c - 0x20);
            }
        }
        h = FHash ? FHash(up) : RSElfHash(up);
    }
    return size_t(h % uint32_t(FBucketCount));
}

// The bucket must be BucketOf(match), or an existing key goes unnoticed and Insert would add it
// twice. The entry returned stays owned by its bucket; since entries are allocated one by one, the
// pointer survives growth of the bucket but not removal of the entry.
TRSDictionary::TEntry* TRSDictionary::FindMatch(const std::u16string& match, size_t bucket) const
{
    if (FBuckets.empty()) {
        return nullptr;
    }
    for (const auto& e : FBuckets[bucket]) {
        if (e->match == match) {
            return e.get();
        }
    }
    return nullptr;
}

TRSDictionary::TEntry* TRSDictionary::Find(const std::u16string& key) const
{
    const std::u16string match = MatchKey(key);
    return FindMatch(match, BucketOf(match));
}

// Destroys the values, so pointers obtained from Get or kept in an enumerator dangle afterwards.
// The bucket array itself stays allocated for reuse.
void TRSDictionary::Clear()
{
    for (auto& b : FBuckets) {
        b.clear();
    }
    FCount = 0;
}

// Takes over the entries and the case flag, while this dictionary keeps its own bucket count and
// hash function. The enumeration order can therefore differ from that of the source.
void TRSDictionary::Assign(const TRSDictionary& source)
{
    if (&source == this) {
        return;
    }
    // Clone first, so that a value that cannot be cloned leaves this unchanged.
    std::vector<std::pair<std::u16string, std::unique_ptr<TRSDictionaryObject>>> copies;
    TRSStrStrEnumerator e;
    while (source.Next(e)) {
        copies.emplace_back(e.Key(), CloneValue(e.Value()));
    }
    // The old entries must go before the flag changes: their stored compared keys and their
    // buckets were worked out under the old flag and would no longer be found reliably.
    Clear();
    FCaseSensitive = source.FCaseSensitive;
    for (auto& c : copies) {
        Insert(c.first, std::move(c.second));
    }
}

std::unique_ptr<TRSDictionary> TRSDictionary::Clone() const
{
    // The bucket count already passed the constructor's test, so it comes through unchanged. With
    // equal count and hash, and entries inserted in enumeration order, the copy enumerates in the
    // same order as the original.
    auto d = std::make_unique<TRSDictionary>(FBucketCount, FCaseSensitive, FHash);
    d->Assign(*this);
    return d;
}

// Copies by concrete kind and recurses through dictionaries and lists. Null gives null, so an
// empty slot in a list stays a slot and later items keep their index.
std::unique_ptr<TRSDictionaryObject> TRSDictionary::CloneValue(const TRSDictionaryObject* v)
{
    if (!v) {
        return nullptr;
    }
    if (auto s = dynamic_cast<const TRSDictionaryValueWideString*>(v)) {
        return std::make_unique<TRSDictionaryValueWideString>(s->Value);
    }
    if (auto i = dynamic_cast<const TRSDictionaryValueInteger*>(v)) {
        return std::make_unique<TRSDictionaryValueInteger>(i->Value);
    }
    if (auto d = dynamic_cast<const TRSDictionaryValueDouble*>(v)) {
        return std::make_unique<TRSDictionaryValueDouble>(d->Value);
    }
    if (auto b = dynamic_cast<const TRSDictionaryValueBoolean*>(v)) {
        return std::make_unique<TRSDictionaryValueBoolean>(b->Value);
    }
    if (auto d = dynamic_cast<const TRSDictionary*>(v)) {
        return d->Clone();
    }
    if (auto l = dynamic_cast<const TRSDictionaryValueList*>(v)) {
        auto c = std::make_unique<TRSDictionaryValueList>();
        for (const auto& item : l->Items) {
            c->Add(CloneValue(item.get()));
        }
        return c;
    }
    // In a nested structure this exception passes up through each level of copying. Assign has not
    // yet cleared its target at that point.
    throw ERSException("Cannot clone object \"" + v->ClassName() + "\"");
}

void TRSDictionary::Insert(const std::u16string& key, std::unique_ptr<TRSDictionaryObject> value)
{
    EnsureBuckets();
    std::u16string match = MatchKey(key);
    const size_t b = BucketOf(match);
    // Replacing destroys the old value but keeps the entry, its place and the spelling of its
    // first key. Without case sensitivity, inserting "Name" and then "NAME" leaves one entry that
    // still enumerates as "Name".
    if (TEntry* e = FindMatch(match, b)) {
        e->value = std::move(value);
        return;
    }
    // The compared key is stored beside the original so that a search need not fold each candidate
    // again. It may be moved only here, after the bucket has been computed from it.
    FBuckets[b].push_back(std::make_unique<TEntry>(TEntry{key, std::move(match), std::move(value)}));
    ++FCount;
}

void TRSDictionary::InsertString(const std::u16string& key, const std::u16string& value)
{
    Insert(key, std::make_unique<TRSDictionaryValueWideString>(value));
}

void TRSDictionary::InsertInteger(const std::u16string& key, int32_t value)
{
    Insert(key, std::make_unique<TRSDictionaryValueInteger>(value));
}

void TRSDictionary::InsertDouble(const std::u16string& key, double value)
{
    Insert(key, std::make_unique<TRSDictionaryValueDouble>(value));
}

void TRSDictionary::InsertBoolean(const std::u16string& key, bool value)
{
    Insert(key, std::make_unique<TRSDictionaryValueBoolean>(value));
}

TRSDictionary* TRSDictionary::InsertDictionary(const std::u16string& key, std::unique_ptr<TRSDictionary> value)
{
    // The raw pointer is taken before ownership moves into the table. It stays usable until the
    // entry is replaced, extracted, removed or cleared.
    TRSDictionary* p = value.get();
    Insert(key, std::move(value));
    return p;
}

TRSDictionaryValueList* TRSDictionary::InsertList(
    const std::u16string& key, std::unique_ptr<TRSDictionaryValueList> value)
{
    TRSDictionaryValueList* p = value.get();
    Insert(key, std::move(value));
    return p;
}

// Rests on the pointer that Get returns, so an entry holding a null value counts as absent here
// even though it adds to Count.
bool TRSDictionary::Exists(const std::u16string& key, bool recursive) const
{
    return Get(key, true, recursive) != nullptr;
}

// An entry at this level wins over deeper ones, because nested values are searched only after the
// direct lookup fails. The pointer returned remains owned by the dictionary that holds it.
TRSDictionaryObject* TRSDictionary::Get(const std::u16string& key, bool noRaise, bool recursive) const
{
    if (TEntry* e = Find(key)) {
        return e->value.get();
    }
    if (recursive) {
        TRSStrStrEnumerator en;
        while (Next(en)) {
            TRSDictionaryObject* v = en.Value();
            if (auto d = dynamic_cast<const TRSDictionary*>(v)) {
                // The nested call must not raise: a miss in one branch only means that the search
                // goes on with the next entry.
                if (TRSDictionaryObject* r = d->Get(key, true, true)) {
                    return r;
                }
            } else if (auto l = dynamic_cast<const TRSDictionaryValueList*>(v)) {
                // Only dictionaries standing directly in the list are searched; a list inside a
                // list is not entered.
                for (const auto& item : l->Items) {
                    if (auto di = dynamic_cast<const TRSDictionary*>(item.get())) {
                        if (TRSDictionaryObject* r = di->Get(key, true, true)) {
                            return r;
                        }
                    }
                }
            }
        }
    }
    if (noRaise) {
        return nullptr;
    }
    throw ERSException("Key \"" + RSUtf16ToUtf8(key) + "\" not found");
}

TRSDictionary* TRSDictionary::GetDictionary(const std::u16string& key, bool recursive) const
{
    // A missing key raises the "not found" error inside Get. The typecast error below is left for
    // a value of another kind, or a null one.
    auto d = dynamic_cast<TRSDictionary*>(Get(key, false, recursive));
    if (!d) {
        throw ERSException("Invalid class typecast");
    }
    return d;
}

// A null value passes every cast as null and ends as empty text at the bottom. A dictionary
// without any reachable "#text" raises, because GetString looks it up with raising on.
std::u16string TRSDictionary::ValueText(const TRSDictionaryObject* v)
{
    if (auto s = dynamic_cast<const TRSDictionaryValueWideString*>(v)) {
        return s->Value;
    }
    if (auto i = dynamic_cast<const TRSDictionaryValueInteger*>(v)) {
        return Ascii(std::to_string(i->Value));
    }
    if (auto d = dynamic_cast<const TRSDictionaryValueDouble*>(v)) {
        return FormatDouble(d->Value);
    }
    if (auto b = dynamic_cast<const TRSDictionaryValueBoolean*>(v)) {
        return b->Value ? u"true" : u"false";
    }
    if (auto d = dynamic_cast<const TRSDictionary*>(v)) {
        return d->GetString(u"#text", true);
    }
    if (auto l = dynamic_cast<const TRSDictionaryValueList*>(v)) {
        std::u16string out;
        bool first = true;
        for (const auto& item : l->Items) {
            if (auto di = dynamic_cast<const TRSDictionary*>(item.get())) {
                // Testing first avoids the exception ValueText would raise for such an item.
                // Skipping it before the separator is written also leaves no stray comma: the
                // items 1, a dictionary without "#text", and true give "1, true".
                if (!di->Exists(u"#text", true)) {
                    continue;
                }
            }
            if (!first) {
                out += u", ";
            }
            first = false;
            out += ValueText(item.get());
        }
        return out;
    }
    return v ? Ascii(v->ClassName()) : std::u16string();
}

std::u16string TRSDictionary::GetString(const std::u16string& key, bool recursive) const
{
    return ValueText(Get(key, false, recursive));
}

// A null result can mean an absent key or a stored null value. Erasing moves the later entries of
// the bucket down by one, so an enumerator standing in that bucket would pass over one of them.
std::unique_ptr<TRSDictionaryObject> TRSDictionary::Extract(const std::u16string& key)
{
    if (FBuckets.empty()) {
        return nullptr;
    }
    const std::u16string match = MatchKey(key);
    TBucket& b = FBuckets[BucketOf(match)];
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i]->match == match) {
            // The value must leave the entry first, since erasing the entry destroys whatever it
            // still owns.
            std::unique_ptr<TRSDictionaryObject> v = std::move(b[i]->value);
            b.erase(b.begin() + std::ptrdiff_t(i));
            --FCount;
            return v;
        }
    }
    return nullptr;
}

bool TRSDictionary::Remove(const std::u16string& key, bool freeValue)
{
    // Asked separately because the result of Extract cannot tell a missing key from a null value.
    if (!Find(key)) {
        return false;
    }
    std::unique_ptr<TRSDictionaryObject> v = Extract(key);
    if (!freeValue) {
        v.release(); // the caller holds the pointer from Get and owns it now
    }
    return true;
}

// A fresh enumerator holds -1 and starts at the first bucket; otherwise the walk resumes one entry
// further on. From bucket 5, entry 0, it tries entry 1 and then entry 0 of bucket 6 and onwards.
// The key and value handed out are pointers into the entry, so they are good only while it exists.
bool TRSDictionary::Next(TRSStrStrEnumerator& e) const
{
    size_t b = e.BucketIndex < 0 ? 0 : size_t(e.BucketIndex);
    size_t i = e.BucketIndex < 0 ? 0 : size_t(e.EntryIndex + 1);
    for (; b < FBuckets.size(); ++b, i = 0) {
        if (i < FBuckets[b].size()) {
            e.BucketIndex = int32_t(b);
            e.EntryIndex = int32_t(i);
            e.CurrentKey = &FBuckets[b][i]->key;
            e.CurrentValue = FBuckets[b][i]->value.get();
            return true;
        }
    }
    // After the reset the same enumerator can start another pass.
    e.Reset();
    return false;
}

// ---- text forms

std::u16string TRSDictionary::FormatDouble(double v, bool forText)
{
    if (std::isnan(v)) {
        // These three words are what WordValue recognises, so they return early, without the ".0"
        // that forText adds to ordinary numbers.
        return u"NAN";
    }
    if (std::isinf(v)) {
        return v < 0 ? u"-INF" : u"INF";
    }
    std::string out;
    if (v == 0) {
        out = std::signbit(v) ? "-0" : "0";
    } else {
        // Digits and exponent from the scientific form: shortest round trip for
        // the text forms, 15 significant digits otherwise.
        char buf[64];
        // The longest output, 17 digits with sign, point and exponent, fits well within 64
        // characters. Precision 14 means 14 digits after the first one, 15 in all. No terminator
        // is written, so the length comes from r.ptr.
        auto r = forText ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                         : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
        const std::string sci(buf, r.ptr);
        const size_t epos = sci.find('e');
        std::string mant = sci.substr(0, epos);
        // The exponent is read after rounding, which can raise it: 999999999999999.9 rounds to
        // 1.00000000000000e+15 and is therefore written as "1E15".
        const int exp = std::stoi(sci.substr(epos + 1));
        const bool neg = mant[0] == '-';
        if (neg) {
            mant.erase(0, 1);
        }
        std::string digits;
        for (char c : mant) {
            if (c != '.') {
                digits.push_back(c);
            }
        }
        // Fixed precision pads with zeros; 1234.5 arrives as 1.23450000000000 and shrinks to the
        // digits 12345. One digit must stay for the layouts below.
        while (digits.size() > 1 && digits.back() == '0') {
            digits.pop_back();
        }
        // Picks the layout by exponent. Digits 12345 with exponent 3 give "1234.5", digits 15 with
        // exponent 3 are padded to "1500", digits 125 with exponent -3 give "0.00125", and
        // exponent 20 gives the E form.
        if (exp < -4 || exp >= 15) {
            out = digits.substr(0, 1);
            if (digits.size() > 1) {
                out += "." + digits.substr(1);
            }
            out += "E" + std::to_string(exp);
        } else if (exp >= 0) {
            if (digits.size() <= size_t(exp) + 1) {
                out = digits + std::string(size_t(exp) + 1 - digits.size(), '0');
            } else {
                out = digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
            }
        } else {
            out = "0." + std::string(size_t(-exp - 1), '0') + digits;
        }
        if (neg) {
            out.insert(0, "-");
        }
    }
    // The point marks the number as a double for WordValue, which reads a plain "2" as an integer.
    // It has to go before the exponent: "1E20" becomes "1.0E20", while "2" becomes "2.0".
    if (forText && out.find('.') == std::string::npos) {
        const size_t epos = out.find('E');
        out.insert(epos == std::string::npos ? out.size() : epos, ".0");
    }
    return Ascii(out);
}

namespace {

// Declared ahead because the dictionary writers and these functions call each other for nested
// values.
void AppendValueBrace(std::u16string& out, const TRSDictionaryObject* v);
void AppendValueAngle(std::u16string& out, const TRSDictionaryObject* v);

} // namespace

// Escaping the key matches what ReadQuoted undoes in the brace form, so a quote inside a key does
// not end it early.
void TRSDictionary::DumpBrace(std::u16string& out) const
{
    out.push_back(u'{');
    bool first = true;
    TRSStrStrEnumerator e;
    while (Next(e)) {
        if (!first) {
            out.push_back(u',');
        }
        first = false;
        out.push_back(u'"');
        AppendEscaped(out, e.Key());
        out += u"\":";
        AppendValueBrace(out, e.Value());
    }
    out.push_back(u'}');
}

// Writes an opening and a closing tag around each value and nothing around the whole, so an empty
// dictionary gives empty text.
void TRSDictionary::DumpAngle(std::u16string& out) const
{
    TRSStrStrEnumerator e;
    while (Next(e)) {
        out.push_back(u'<');
        AppendEscaped(out, e.Key());
        out.push_back(u'>');
        AppendValueAngle(out, e.Value());
        out += u"</";
        AppendEscaped(out, e.Key());
        out.push_back(u'>');
    }
}

namespace {

void AppendValueBrace(std::u16string& out, const TRSDictionaryObject* v)
{
    if (auto s = dynamic_cast<const TRSDictionaryValueWideString*>(v)) {
        out.push_back(u'"');
        AppendEscaped(out, s->Value);
        out.push_back(u'"');
    } else if (auto d = dynamic_cast<const TRSDictionaryValueDouble*>(v)) {
        out += TRSDictionary::FormatDouble(d->Value, true);
    } else if (dynamic_cast<const TRSDictionaryValueInteger*>(v) || dynamic_cast<const TRSDictionaryValueBoolean*>(v)) {
        out += TRSDictionary::ValueText(v);
    } else if (auto dd = dynamic_cast<const TRSDictionary*>(v)) {
        // Goes through the public Dump because DumpBrace is private to the class. The form number
        // has to match this function, or the nested part would switch syntax; the same holds for
        // AppendValueAngle with 1.
        out += dd->Dump(0);
    } else if (auto l = dynamic_cast<const TRSDictionaryValueList*>(v)) {
        out.push_back(u'[');
        for (size_t i = 0; i < l->Items.size(); ++i) {
            if (i > 0) {
                out.push_back(u',');
            }
            AppendValueBrace(out, l->Items[i].get());
        }
        out.push_back(u']');
    } else if (v) {
        out += Ascii(v->ClassName());
    }
}

void AppendValueAngle(std::u16string& out, const TRSDictionaryObject* v)
{
    if (auto s = dynamic_cast<const TRSDictionaryValueWideString*>(v)) {
        AppendEscaped(out, s->Value);
    } else if (auto d = dynamic_cast<const TRSDictionaryValueDouble*>(v)) {
        out += TRSDictionary::FormatDouble(d->Value, true);
    } else if (dynamic_cast<const TRSDictionaryValueInteger*>(v) || dynamic_cast<const TRSDictionaryValueBoolean*>(v)) {
        out += TRSDictionary::ValueText(v);
    } else if (auto dd = dynamic_cast<const TRSDictionary*>(v)) {
        out += dd->Dump(1);
    } else if (auto l = dynamic_cast<const TRSDictionaryValueList*>(v)) {
        // Items follow one another with no separator, so a list of 1 and 2 is written as "12".
        for (const auto& item : l->Items) {
            AppendValueAngle(out, item.get());
        }
    } else if (v) {
        out += Ascii(v->ClassName());
    }
}

void DebugLine(std::string& out, int indent, const std::string& text)
{
    out.append(size_t(indent), ' ');
    out += text;
    out += "\r\n";
}

std::string EscapedUtf8(const std::u16string& s)
{
    std::u16string e;
    AppendEscaped(e, s);
    return RSUtf16ToUtf8(e);
}

void DebugValue(std::string& out, int indent, const TRSDictionaryObject* v);

} // namespace

void TRSDictionary::DumpDebug(std::string& out, int indent) const
{
    TRSStrStrEnumerator e;
    while (Next(e)) {
        DebugLine(out, indent, "\"" + RSUtf16ToUtf8(e.Key()) + "\":");
        DebugValue(out, indent + 2, e.Value());
    }
}

namespace {

// Simple values take one line; containers open a line, indent their content by two and close with
// ")" at their own indentation. A list holding 1 gives "TObjectList(", then the integer line two
// spaces further in, then ")". A null value appears as "Unknown()".
void DebugValue(std::string& out, int indent, const TRSDictionaryObject* v)
{
    if (auto s = dynamic_cast<const TRSDictionaryValueWideString*>(v)) {
        DebugLine(out, indent, "TRSDictionaryValueWideString(\"" + EscapedUtf8(s->Value) + "\")");
    } else if (dynamic_cast<const TRSDictionaryValueInteger*>(v)) {
        DebugLine(out, indent, "TRSDictionaryValueInteger(" + RSUtf16ToUtf8(TRSDictionary::ValueText(v)) + ")");
    } else if (dynamic_cast<const TRSDictionaryValueDouble*>(v)) {
        DebugLine(out, indent, "TRSDictionaryValueDouble(" + RSUtf16ToUtf8(TRSDictionary::ValueText(v)) + ")");
    } else if (dynamic_cast<const TRSDictionaryValueBoolean*>(v)) {
        DebugLine(out, indent, "TRSDictionaryValueBoolean(" + RSUtf16ToUtf8(TRSDictionary::ValueText(v)) + ")");
    } else if (auto d = dynamic_cast<const TRSDictionary*>(v)) {
        DebugLine(out, indent, "TRSDictionary(");
        d->DumpDebug(out, indent + 2);
        DebugLine(out, indent, ")");
    } else if (auto l = dynamic_cast<const TRSDictionaryValueList*>(v)) {
        DebugLine(out, indent, "TObjectList(");
        for (const auto& item : l->Items) {
            DebugValue(out, indent + 2, item.get());
        }
        DebugLine(out, indent, ")");
    } else {
        DebugLine(out, indent, "Unknown(" + (v ? v->ClassName() : std::string()) + ")");
    }
}

} // namespace

// Any number other than 0 and 1 selects the debug form.
std::u16string TRSDictionary::Dump(int form) const
{
    std::u16string out;
    if (form == 0) {
        DumpBrace(out);
    } else if (form == 1) {
        DumpAngle(out);
    } else {
        // The debug form is 8-bit text: it passes through the library's code page.
        std::string text;
        DumpDebug(text, 0);
        // DumpDebug called directly gives UTF-8 without this round trip, so the two can differ for
        // characters outside the code page.
        out = RSUtf8ToUtf16(RSCp1252ToUtf8(RSUtf8ToCp1252(text)));
    }
    return out;
}

// The first value stands alone, the second turns the entry into a list, and later ones join that
// list. Because keys match by the dictionary's own case rule, "A":1 and "a":2 become A with 1 and
// 2 when case is ignored. A value that already is a list is extended, so "a":[1] followed by "a":2
// gives one list of 1 and 2.
void TRSDictionary::AddParsed(const std::u16string& key, std::unique_ptr<TRSDictionaryObject> value)
{
    TEntry* e = Find(key);
    if (!e) {
        Insert(key, std::move(value));
        return;
    }
    if (auto l = dynamic_cast<TRSDictionaryValueList*>(e->value.get())) {
        l->Add(std::move(value));
        return;
    }
    auto l = std::make_unique<TRSDictionaryValueList>();
    // The earlier value goes in first to keep the order of the text. It has to be moved out before
    // the entry is given the list.
    l->Add(std::move(e->value));
    l->Add(std::move(value));
    e->value = std::move(l);
}

// ---- the parser

class TRSDictionaryParser {
public:
    // Holds a reference to the text, not a copy, so the text must outlive the parser. One parser
    // serves one run, since neither the position nor the failure flag is reset.
    explicit TRSDictionaryParser(const std::u16string& text) : FS(text), FN(text.size()) { }

    // The first non-blank character picks the syntax. The mode must be set before parsing starts,
    // because ReadQuoted treats backslashes by it. Blank text, or text with any other first
    // character, returns false and adds nothing.
    bool Run(TRSDictionary& target)
    {
        SkipBlanks();
        if (FPos >= FN) {
            return false;
        }
        if (FS[FPos] == u'{') {
            FMode = 0;
            ParseObject(target, 0);
        } else if (FS[FPos] == u'<') {
            FMode = 1;
            ParseLevel(target, 0);
            // ParseLevel stops without failure either at the end or in front of a closing tag. At
            // the outermost level no element is open, so text left over means an unmatched tag.
            if (!FFailed && FPos < FN) {
                FFailed = true; // a closing tag without its element
            }
        } else {
            return false;
        }
        return !FFailed;
    }

private:
    bool AtEnd() const { return FPos >= FN; }
    // Past the end it gives a zero character, which lets callers compare against syntax characters
    // without a bounds check of their own.
    char16_t Peek(size_t ahead = 0) const { return FPos + ahead < FN ? FS[FPos + ahead] : u'\0'; }
    void SkipBlanks()
    {
        while (FPos < FN && IsBlank(FS[FPos])) {
            ++FPos;
        }
    }
    // The flag is never cleared again; the loops test it and unwind. Returning false lets a reader
    // report failure in one statement.
    bool Fail()
    {
        FFailed = true;
        return false;
    }

    // A text between equal quotes. In the brace form a backslash takes the
    // next character literally when that is a quote or a backslash (any other
    // backslash stays as written); in the angle-bracket form (XML attribute
    // values) a backslash is an ordinary character.
    bool ReadQuoted(std::u16string& out)
    {
        // Must be called with the position on the opening quote, which also decides the closing
        // one: a double quote inside single quotes is plain text.
        const char16_t q = FS[FPos++];
        out.clear();
        while (FPos < FN) {
            const char16_t c = FS[FPos];
            if (c == q) {
                ++FPos;
                return true;
            }
            // In the brace form "a\"b" yields a"b, while a backslash before n stays as two
            // characters. This reverses AppendEscaped, which puts backslashes before double quotes
            // and backslashes only.
            if (FMode == 0 && c == u'\\' && FPos + 1 < FN &&
                (FS[FPos + 1] == u'"' || FS[FPos + 1] == u'\\' || FS[FPos + 1] == q)) {
                out.push_back(FS[FPos + 1]);
                FPos += 2;
                continue;
            }
            out.push_back(c);
            ++FPos;
        }
        return Fail(); // no closing quote
    }

    static bool IsWordDelimiter(char16_t c)
    {
        return IsBlank(c) || c == u'"' || c == u',' || c == u':' || c == u'[' || c == u']' || c == u'{' || c == u'}';
    }

    // Has no failure path: an unknown word such as null becomes integer 0 and parsing goes on. The
    // words true and false count only in lower case.
    static std::unique_ptr<TRSDictionaryObject> WordValue(const std::u16string& w)
    {
        if (w == u"true") {
            return std::make_unique<TRSDictionaryValueBoolean>(true);
        }
        if (w == u"false") {
            return std::make_unique<TRSDictionaryValueBoolean>(false);
        }
        std::string a;
        for (char16_t c : w) {
            if (c > 0x7F) {
                return std::make_unique<TRSDictionaryValueInteger>(0);
            }
            a.push_back(char(c));
        }
        // Has to come before the number rules, since these words hold no point and no digit and
        // would end as integer 0.
        if (a == "NAN" || a == "INF" || a == "-INF") {
            return std::make_unique<TRSDictionaryValueDouble>(
                a == "NAN" ? std::nan("") : (a[0] == '-' ? -HUGE_VAL : HUGE_VAL));
        }
        // std::from_chars does not accept a leading plus sign, so it is dropped beforehand.
        const std::string num = (!a.empty() && a[0] == '+') ? a.substr(1) : a;
        const char* b = num.data();
        const char* e = num.data() + num.size();
        // Hexadecimal integers: $1F or 0x1F.
        if (num.size() > 1 && (num[0] == '$' || (num[0] == '0' && (num[1] == 'x' || num[1] == 'X')))) {
            uint32_t u = 0;
            // Read as unsigned so that all 32 bits can be given: $1F is 31 and 0xFFFFFFFF becomes
            // -1. More than 32 bits, or a stray character, gives 0.
            auto r = std::from_chars(b + (num[0] == '$' ? 1 : 2), e, u, 16);
            return std::make_unique<TRSDictionaryValueInteger>((r.ec == std::errc() && r.ptr == e) ? int32_t(u) : 0);
        }
        // A full stop, or digits with an exponent, make a double; anything else
        // is an integer (0 when it is not one).
        bool hasDigit = false, hasExp = false;
        for (char c : num) {
            hasDigit |= (c >= '0' && c <= '9');
            hasExp |= (c == 'e' || c == 'E');
        }
        // "12" is an integer, "1.5" a double, and "1e3" a double of 1000. A word with an e but no
        // digit stays on the integer path. Requiring r.ptr == e refuses partial numbers such as
        // "12ab", and 2147483648 is out of range; both give 0.
        if (num.find('.') == std::string::npos && !(hasExp && hasDigit)) {
            int32_t iv = 0;
            auto r = std::from_chars(b, e, iv);
            return std::make_unique<TRSDictionaryValueInteger>((r.ec == std::errc() && r.ptr == e) ? iv : 0);
        }
        double dv = 0;
        auto r = std::from_chars(b, e, dv, std::chars_format::general);
        return std::make_unique<TRSDictionaryValueDouble>((r.ec == std::errc() && r.ptr == e) ? dv : 0.0);
    }

    // Returns null only after a failure has been recorded. A container cut short is still
    // returned, so the caller can keep what it holds.
    std::unique_ptr<TRSDictionaryObject> ParseValue(int depth)
    {
        SkipBlanks();
        if (AtEnd()) {
            Fail();
            return nullptr;
        }
        const char16_t c = FS[FPos];
        if (c == u'"' || c == u'\'') {
            std::u16string t;
            if (!ReadQuoted(t)) {
                return nullptr;
            }
            return std::make_unique<TRSDictionaryValueWideString>(std::move(t));
        }
        if (c == u'[') {
            // The limit bounds the recursion and so the use of the stack. The depth is 0 for
            // values of the outermost object, so 512 levels can be nested inside it and the next
            // one fails.
            if (depth >= TRSDictionary::MaxParseDepth) {
                Fail();
                return nullptr;
            }
            ++FPos;
            auto list = std::make_unique<TRSDictionaryValueList>();
            SkipBlanks();
            if (Peek() == u']') {
                ++FPos;
                return list;
            }
            for (;;) {
                auto item = ParseValue(depth + 1);
                // The item is stored before the failure test so that partial results survive. For
                // {"a":[1,2 the list keeps both numbers, the missing bracket sets the flag, and
                // ParseObject still stores a.
                if (item) {
                    list->Add(std::move(item));
                }
                if (FFailed) {
                    return list;
                }
                SkipBlanks();
                if (Peek() == u',') {
                    ++FPos;
                } else if (Peek() == u']') {
                    ++FPos;
                    return list;
                } else {
                    Fail();
                    return list;
                }
            }
        }
        if (c == u'{') {
            if (depth >= TRSDictionary::MaxParseDepth) {
                Fail();
                return nullptr;
            }
            // Nested dictionaries are built with the defaults, so their keys ignore case whatever
            // the setting of the target.
            auto d = std::make_unique<TRSDictionary>();
            ParseObject(*d, depth + 1);
            return d;
        }
        const size_t start = FPos;
        while (FPos < FN && !IsWordDelimiter(FS[FPos])) {
            ++FPos;
        }
        if (FPos == start && AtEnd()) {
            Fail();
            return nullptr;
        }
        // The delimiter is left for the caller to judge. When the value starts with one the word
        // is empty and becomes integer 0, so {"a":} stores 0 under a.
        return WordValue(FS.substr(start, FPos - start));
    }

    // An object: an opening brace, "key":value pairs separated by commas, and a
    // closing brace.
    void ParseObject(TRSDictionary& d, int depth)
    {
        ++FPos; // the brace
        SkipBlanks();
        if (Peek() == u'}') {
            ++FPos;
            return;
        }
        for (;;) {
            SkipBlanks();
            // A key is required after each comma, so {"a":1,} fails here with a already stored.
            if (Peek() != u'"' && Peek() != u'\'') {
                Fail();
                return;
            }
            std::u16string key;
            if (!ReadQuoted(key)) {
                return;
            }
            SkipBlanks();
            if (Peek() != u':') {
                Fail();
                return;
            }
            ++FPos;
            auto v = ParseValue(depth);
            // Adding comes before the failure test for the same reason as in lists: a nested value
            // read in part is kept.
            if (v) {
                d.AddParsed(key, std::move(v));
            }
            if (FFailed) {
                return;
            }
            SkipBlanks();
            if (Peek() == u',') {
                ++FPos;
            } else if (Peek() == u'}') {
                ++FPos;
                return;
            } else {
                Fail();
                return;
            }
        }
    }

    static bool IsNameDelimiter(char16_t c)
    {
        return IsBlank(c) || c == u'"' || c == u'\'' || c == u'/' || c == u'<' || c == u'=' || c == u'>' || c == u'?';
    }

    std::u16string ReadName()
    {
        const size_t start = FPos;
        while (FPos < FN && !IsNameDelimiter(FS[FPos])) {
            ++FPos;
        }
        return FS.substr(start, FPos - start);
    }

    // name="value" pairs up to a slash, a greater-than sign or a question mark.
    void ReadAttributes(TRSDictionary& attrs)
    {
        // The stopping character is left unread, because the caller decides whether it fits an
        // element or a declaration.
        for (;;) {
            SkipBlanks();
            if (AtEnd()) {
                Fail();
                return;
            }
            const char16_t c = Peek();
            if (c == u'/' || c == u'>' || c == u'?') {
                return;
            }
            const std::u16string name = ReadName();
            SkipBlanks();
            if (name.empty() || Peek() != u'=') {
                Fail();
                return;
            }
            ++FPos;
            SkipBlanks();
            if (Peek() != u'"' && Peek() != u'\'') {
                Fail();
                return;
            }
            std::u16string value;
            if (!ReadQuoted(value)) {
                return;
            }
            // Attribute values stay text, so k="1" is stored as the string "1". A repeated name
            // turns into a list.
            attrs.AddParsed(name, std::make_unique<TRSDictionaryValueWideString>(std::move(value)));
        }
    }

    // Removes every code unit up to 0x20 at both ends, a wider set than IsBlank, and leaves inner
    // spacing alone.
    static std::u16string Trim(const std::u16string& s)
    {
        size_t b = 0, e = s.size();
        while (b < e && s[b] <= 0x20) {
            ++b;
        }
        while (e > b && s[e - 1] <= 0x20) {
            --e;
        }
        return s.substr(b, e - b);
    }

    // One level of the angle-bracket form: elements, declarations and text,
    // up to a closing tag (left unread) or the end.
    void ParseLevel(TRSDictionary& d, int depth)
    {
        // Text pieces around child elements are gathered here and stored once under "#text" at the
        // end, so x<b/>y yields "xy". As an example, <a k="1">hi</a> gives a dictionary under a
        // with k and "#content", and the latter holds "#text" with "hi".
        std::u16string text;
        while (!AtEnd() && !FFailed) {
            const char16_t c = FS[FPos];
            if (c != u'<') {
                text.push_back(c);
                ++FPos;
                continue;
            }
            const char16_t next = Peek(1);
            if (next == u'/') {
                break;
            }
            if (next == u'?') {
                FPos += 2;
                const std::u16string name = ReadName();
                auto attrs = std::make_unique<TRSDictionary>();
                ReadAttributes(*attrs);
                // A declaration is stored like an element with attributes but gets no "#content".
                // It is added even when its end is malformed; the loop condition then stops the
                // level.
                if (!FFailed && Peek() == u'?' && Peek(1) == u'>') {
                    FPos += 2;
                } else {
                    Fail();
                }
                d.AddParsed(name, std::move(attrs));
                continue;
            }
            ++FPos;
            const std::u16string name = ReadName();
            if (name.empty()) {
                Fail();
                break;
            }
            auto attrs = std::make_unique<TRSDictionary>();
            ReadAttributes(*attrs);
            // The attributes read before the error are stored under the element's name before
            // leaving.
            if (FFailed) {
                d.AddParsed(name, std::move(attrs));
                break;
            }
            if (Peek() == u'/' && Peek(1) == u'>') {
                FPos += 2;
            } else if (Peek() == u'>') {
                ++FPos;
                // Elements that are closed at once need no recursion, so the depth limit applies
                // only to those with content.
                if (depth >= TRSDictionary::MaxParseDepth) {
                    Fail();
                    d.AddParsed(name, std::move(attrs));
                    break;
                }
                auto content = std::make_unique<TRSDictionary>();
                ParseLevel(*content, depth + 1);
                // Insert rather than AddParsed: an attribute spelled "#content" is replaced
                // instead of forming a list with the content. It runs before the failure test,
                // which keeps content that was cut short.
                attrs->Insert(u"#content", std::move(content));
                if (!FFailed) {
                    if (Peek() == u'<' && Peek(1) == u'/') {
                        FPos += 2;
                        if (ReadName() == name && FPos < FN) {
                            ++FPos; // the greater-than sign
                        }
                    } else {
                        Fail(); // the text ended inside the element
                    }
                }
            } else {
                Fail();
            }
            // Reached after an error in the tag or its content as well, so the partly read element
            // is not lost.
            d.AddParsed(name, std::move(attrs));
        }
        text = Trim(text);
        if (!text.empty()) {
            d.AddParsed(u"#text", std::make_unique<TRSDictionaryValueWideString>(std::move(text)));
        }
    }

    const std::u16string& FS;
    size_t FN;
    size_t FPos = 0;
    bool FFailed = false;
    int FMode = 0;
};

// Adds to the entries already present. Parsing {"a":1} twice into one dictionary leaves a holding
// a list of two values, so call Clear first when a fresh result is wanted.
bool TRSDictionary::Parse(const std::u16string& text)
{
    TRSDictionaryParser p(text);
    return p.Run(*this);
}
