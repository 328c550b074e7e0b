/*
 * Implements the load and save parameters of one image and the metadata lists kept with them: JPEG
 * markers, IPTC items, DICOM tags and a raw annotation block. Each list has a binary stream form,
 * and its loader fills a temporary first, so that a read error leaves the old content. A parameter
 * record starts from a blank copy, takes the current global defaults and then has its EXIF part
 * cleared; ResetInfo later clears chosen groups. Several values are mirrored in per-format fields
 * or in a tag set, so they must be changed through their setters. Hooks supply the owner's size
 * and the message texts.
 */
#include "meta/rsioparams.h"

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/stream/rsstream.h"
#include "core/base/rstext.h"
#include "meta/rsfileformats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------- small helpers

namespace {

// Days since 30 December 1899 of today's local date.
double TodayAsDayNumber()
{
    using namespace std::chrono;
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    // The C calendar counts years from 1900 and months from 0, hence the two shifts.
    year_month_day ymd{year(tmv.tm_year + 1900), month(unsigned(tmv.tm_mon + 1)), day(unsigned(tmv.tm_mday))};
    year_month_day epoch{year(1899), month(12), day(30)};
    // The difference is in whole days: 1 January 1900 would give 2.
    return double((sys_days(ymd) - sys_days(epoch)).count());
}

std::string Hex4(uint16_t v)
{
    char buf[8];
    // Leading zeros are kept, so 0x10 becomes "0010" in the tag error messages.
    std::snprintf(buf, sizeof buf, "%04X", unsigned(v));
    return buf;
}

// Integer with thousands grouping: 65536 -> "65,536".
std::string Grouped(uint64_t v)
{
    std::string digits = std::to_string(v);
    std::string out;
    int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[size_t(i)];
        // Digits still to come after this one. For "1234567" it is 6 after the first digit and 3
        // after the fourth, which gives "1,234,567".
        int left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out;
}

// Strips every byte up to and including the space at both ends, so control characters and zero
// bytes go too. The unsigned casts keep bytes from 0x80 up from comparing as negative and being
// stripped.
std::string TrimText(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (unsigned char)s[b] <= ' ') ++b;
    while (e > b && (unsigned char)s[e - 1] <= ' ') --e;
    return s.substr(b, e - b);
}

// Changes only a to z, so the result does not depend on the locale and the bytes of UTF-8 text
// stay intact.
std::string UpperASCII(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Reads an int32 count/length from a stream and checks it against what is left.
int32_t ReadCheckedLength(TRSStream& s, int64_t unit)
{
    int32_t n = s.ReadI32();
    // The unit is the smallest size of one element, so a count of 1000 with unit 5 needs 5000
    // bytes left. The product is taken in 64 bits, where it cannot overflow, and the check comes
    // before the caller allocates for the count. A unit of 0 checks the sign only.
    if (n < 0 || (unit > 0 && int64_t(n) * unit > s.Remaining())) throw ERSStreamError("Stream read error");
    return n;
}

} // namespace

// ---------------------------------------------------------------- TRSMarkerList

int32_t TRSMarkerList::AddMarker(uint8_t code, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // Null data gives an empty marker, whatever length says.
    return AddMarker(code, std::vector<uint8_t>(p, p + (p ? length : 0)));
}

// Codes and data lie in two parallel lists, so every change must touch both at the same index.
// Returns the index of the new marker.
int32_t TRSMarkerList::AddMarker(uint8_t code, std::vector<uint8_t> data)
{
    FCodes.push_back(code);
    FData.push_back(std::move(data));
    return Count() - 1;
}

void TRSMarkerList::InsertMarker(int32_t index, uint8_t code, std::vector<uint8_t> data)
{
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count()) throw ERSException("List index out of bounds");
    FCodes.insert(FCodes.begin() + index, code);
    FData.insert(FData.begin() + index, std::move(data));
}

void TRSMarkerList::DeleteMarker(int32_t index)
{
    if (index < 0 || index >= Count()) throw ERSException("List index out of bounds");
    FCodes.erase(FCodes.begin() + index);
    FData.erase(FData.begin() + index);
}

void TRSMarkerList::Clear()
{
    FCodes.clear();
    FData.clear();
}

void TRSMarkerList::DeleteMarkerCode(uint8_t code)
{
    // Runs backwards, because a deletion shifts the later markers down; going forwards, the one
    // after a deleted marker would be skipped.
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (FCodes[size_t(i)] == code) DeleteMarker(i);
}

int32_t TRSMarkerList::IndexOf(uint8_t code, int32_t from) const
{
    // A negative start means the beginning, and a start past the end finds nothing. To walk all
    // markers of one code, pass the last hit plus 1.
    for (int32_t i = std::max(from, 0); i < Count(); ++i)
        if (FCodes[size_t(i)] == code) return i;
    return -1;
}

void TRSMarkerList::Assign(const TRSMarkerList& source)
{
    if (this != &source) *this = source;
}

void TRSMarkerList::SaveToStream(TRSStream& stream) const
{
    // Layout: a zero byte, the count, then for each marker its code byte, a 32-bit length and the
    // data. LoadFromStream must read the same order.
    stream.WriteU8(0);
    stream.WriteI32(Count());
    for (int32_t i = 0; i < Count(); ++i) {
        stream.WriteU8(FCodes[size_t(i)]);
        stream.WriteI32(int32_t(FData[size_t(i)].size()));
        stream.WriteBuffer(FData[size_t(i)].data(), int64_t(FData[size_t(i)].size()));
    }
}

void TRSMarkerList::LoadFromStream(TRSStream& stream)
{
    // Filled aside, so that an error thrown halfway leaves this list as it was.
    TRSMarkerList loaded;
    // The leading byte is read only to step over it; its value is not checked.
    stream.ReadU8();
    // A marker takes at least 5 bytes: one for the code and four for the length.
    int32_t n = ReadCheckedLength(stream, 5);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t code = stream.ReadU8();
        int32_t len = ReadCheckedLength(stream, 1);
        std::vector<uint8_t> d(static_cast<size_t>(len));
        stream.ReadBuffer(d.data(), len);
        loaded.AddMarker(code, std::move(d));
    }
    *this = std::move(loaded);
}

// ---------------------------------------------------------------- TRSIPTCInfoList

int32_t TRSIPTCInfoList::AddItem(int32_t record, int32_t dataSet, std::vector<uint8_t> data)
{
    // Neither this nor the other editing methods here touch UserChanged; a caller that wants the
    // flag set must do so itself.
    FItems.push_back(TRSIPTCInfo{record, dataSet, std::move(data)});
    return Count() - 1;
}

int32_t TRSIPTCInfoList::AddStringItem(int32_t record, int32_t dataSet, const std::string& text)
{
    // The bytes are stored as they come, with no change of encoding and no closing zero.
    return AddItem(record, dataSet, std::vector<uint8_t>(text.begin(), text.end()));
}

void TRSIPTCInfoList::DeleteItem(int32_t index)
{
    if (index < 0 || index >= Count()) throw ERSException("List index out of bounds");
    FItems.erase(FItems.begin() + index);
}

void TRSIPTCInfoList::Clear()
{
    FItems.clear();
}

int32_t TRSIPTCInfoList::IndexOf(int32_t record, int32_t dataSet, int32_t from) const
{
    // Both numbers must match, as a dataset number has a meaning only within its record.
    for (int32_t i = std::max(from, 0); i < Count(); ++i)
        if (FItems[size_t(i)].Record == record && FItems[size_t(i)].DataSet == dataSet) return i;
    return -1;
}

std::string TRSIPTCInfoList::StringItem(int32_t index) const
{
    const auto& d = Item(index).Data;
    return std::string(d.begin(), d.end());
}

void TRSIPTCInfoList::Assign(const TRSIPTCInfoList& source)
{
    if (this != &source) *this = source;
}

// Parses a run of datasets, each made of the byte 0x1C, a record byte, a dataset byte, a
// big-endian 16-bit length and the data. On a wrong marker byte or a cut-off dataset it returns
// false and keeps the old items; an input of size 0 gives true and an empty list.
bool TRSIPTCInfoList::LoadFromIIM(const uint8_t* data, size_t size)
{
    std::vector<TRSIPTCInfo> items;
    size_t p = 0;
    while (p < size) {
        if (data[p] != 0x1C) {
            if (data[p] == 0) break; // padding at the end of the resource
            return false;
        }
        // The five header bytes must be there before any of them is read.
        if (size - p < 5) return false;
        int32_t record = data[p + 1];
        int32_t dataSet = data[p + 2];
        uint32_t len = RSGetBE16(data + p + 3);
        p += 5;
        if (len & 0x8000) {
            // Extended dataset: the low 15 bits give the size of the length field.
            uint32_t lenBytes = len & 0x7FFF;
            // The length field itself may have at most four bytes, as len holds 32 bits. A header
            // length of 0x8004 followed by 00 01 00 00 gives 65536 bytes of data.
            if (lenBytes == 0 || lenBytes > 4 || size - p < lenBytes) return false;
            len = 0;
            for (uint32_t i = 0; i < lenBytes; ++i) len = (len << 8) | data[p + i];
            p += lenBytes;
        }
        // Compared with what is left instead of adding len to p, so a huge length cannot wrap
        // around.
        if (len > size - p) return false;
        items.push_back(TRSIPTCInfo{record, dataSet, std::vector<uint8_t>(data + p, data + p + len)});
        p += len;
    }
    FItems = std::move(items);
    return true;
}

std::vector<uint8_t> TRSIPTCInfoList::SaveToIIM() const
{
    std::vector<uint8_t> out;
    for (const auto& it : FItems) {
        out.push_back(0x1C);
        // The format has one byte each for record and dataset, so numbers must lie in 0 to 255 to
        // read back unchanged.
        out.push_back(uint8_t(it.Record));
        out.push_back(uint8_t(it.DataSet));
        size_t len = it.Data.size();
        // A length that fits in 15 bits is written directly. From 32768 on the top bit would mean
        // the extended form, so 0x80 0x04 announces a four-byte length, the form LoadFromIIM
        // accepts.
        if (len < 0x8000) {
            RSAppendBE16(out, uint16_t(len));
        } else {
            out.push_back(0x80);
            out.push_back(4);
            RSAppendBE32(out, uint32_t(len));
        }
        out.insert(out.end(), it.Data.begin(), it.Data.end());
    }
    return out;
}

static const char kPhotoshopSignature[] = "Photoshop 3.0"; // followed by a zero byte

// Walks the Photoshop resources up to the one with id 0x0404, which holds the IPTC data, and hands
// its bytes to LoadFromIIM. Returns false when there is none or the structure breaks off; the
// items then stay as they were.
bool TRSIPTCInfoList::LoadFromPhotoshopBlock(const uint8_t* data, size_t size)
{
    size_t p = 0;
    const size_t sigLen = sizeof kPhotoshopSignature; // includes the zero byte
    // The signature is optional: without it the resources are taken to start at the first byte.
    if (size >= sigLen && std::memcmp(data, kPhotoshopSignature, sigLen) == 0) p = sigLen;
    // The smallest resource has 12 bytes: 4 for the signature, 2 for the id, 2 for an empty name
    // field and 4 for the length. The subtraction relies on p never being past size here.
    while (size - p >= 12) {
        if (std::memcmp(data + p, "8BIM", 4) != 0) return false;
        uint16_t id = RSGetBE16(data + p + 4);
        size_t nameLen = data[p + 6];
        // Adds the length byte and rounds up to even: a name of 0 characters takes 2 bytes, one of
        // 3 takes 4 and one of 4 takes 6.
        size_t nameField = (nameLen + 2) & ~size_t(1); // length byte + name, even
        size_t q = p + 6 + nameField;
        // q is tested against size first, since size - q is unsigned and would wrap to a huge
        // number.
        if (q > size || size - q < 4) return false;
        uint32_t len = RSGetBE32(data + q);
        q += 4;
        if (len > size - q) return false;
        if (id == 0x0404) return LoadFromIIM(data + q, len);
        // Data of odd length is followed by a pad byte. When the last resource lacks it, p ends
        // one past size, and the break below keeps the loop condition from wrapping.
        p = q + len + (len & 1);
        if (p > size) break;
    }
    return false;
}

std::vector<uint8_t> TRSIPTCInfoList::SaveToPhotoshopBlock() const
{
    std::vector<uint8_t> out;
    // No items means no block at all, not one with an empty resource.
    if (FItems.empty()) return out;
    std::vector<uint8_t> iim = SaveToIIM();
    out.assign(kPhotoshopSignature, kPhotoshopSignature + sizeof kPhotoshopSignature);
    // Resource signature, id 0x0404 and an empty name, which takes two zero bytes to be even.
    const uint8_t head[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    out.insert(out.end(), head, head + sizeof head);
    // The length leaves out the pad byte that may follow, just as the loader expects.
    RSAppendBE32(out, uint32_t(iim.size()));
    out.insert(out.end(), iim.begin(), iim.end());
    if (iim.size() & 1) out.push_back(0);
    return out;
}

void TRSIPTCInfoList::SaveToStream(TRSStream& stream) const
{
    // A zero word, the count, then record, dataset, length and data for each item. UserChanged is
    // not written.
    stream.WriteI32(0);
    stream.WriteI32(Count());
    for (const auto& it : FItems) {
        stream.WriteI32(it.Record);
        stream.WriteI32(it.DataSet);
        stream.WriteI32(int32_t(it.Data.size()));
        stream.WriteBuffer(it.Data.data(), int64_t(it.Data.size()));
    }
}

void TRSIPTCInfoList::LoadFromStream(TRSStream& stream)
{
    std::vector<TRSIPTCInfo> items;
    stream.ReadI32();
    // Each item has at least three 32-bit numbers, 12 bytes in all.
    int32_t n = ReadCheckedLength(stream, 12);
    for (int32_t i = 0; i < n; ++i) {
        TRSIPTCInfo it;
        it.Record = stream.ReadI32();
        it.DataSet = stream.ReadI32();
        int32_t len = ReadCheckedLength(stream, 1);
        it.Data.resize(size_t(len));
        stream.ReadBuffer(it.Data.data(), len);
        items.push_back(std::move(it));
    }
    FItems = std::move(items);
    // Items from a stream count as changed by the user, unlike those from LoadFromIIM, which
    // leaves the flag alone.
    UserChanged = true;
}

// ---------------------------------------------------------------- TRSDicomTags

bool TRSDicomTag::operator==(const TRSDicomTag& o) const
{
    // Children are compared with the same operator, so whole nested sets must agree, in the same
    // order.
    return Group == o.Group && Element == o.Element && VR == o.VR && Data == o.Data && Children == o.Children;
}

// DS and IS are listed both here and in IsNumericVR, because they store numbers as decimal text.
// Tags of these kinds can therefore be set as a string or as a number.
bool TRSDicomTags::IsTextVR(uint8_t vr)
{
    switch (vr) {
    case rsdvAE:
    case rsdvAS:
    case rsdvCS:
    case rsdvDA:
    case rsdvDS:
    case rsdvDT:
    case rsdvIS:
    case rsdvLO:
    case rsdvLT:
    case rsdvPN:
    case rsdvSH:
    case rsdvST:
    case rsdvTM:
    case rsdvUI:
    case rsdvUT:
    case rsdvUC:
    case rsdvUR:
        return true;
    default:
        return false;
    }
}

bool TRSDicomTags::IsNumericVR(uint8_t vr)
{
    switch (vr) {
    case rsdvDS:
    case rsdvIS:
    case rsdvFL:
    case rsdvFD:
    case rsdvSL:
    case rsdvSS:
    case rsdvUL:
    case rsdvUS:
        return true;
    default:
        return false;
    }
}

// Finds the first match on this level only; tags nested in Children are not searched.
int32_t TRSDicomTags::IndexOf(uint16_t group, uint16_t element) const
{
    for (size_t i = 0; i < FTags.size(); ++i)
        if (FTags[i].Group == group && FTags[i].Element == element) return int32_t(i);
    return -1;
}

// A tag that exists keeps its VR, and the argument counts for a new one only. A VR code outside
// the known range becomes UN. Use the returned reference before tags are added or deleted again.
TRSDicomTag& TRSDicomTags::FindOrAdd(uint16_t group, uint16_t element, uint8_t vr)
{
    int32_t i = IndexOf(group, element);
    if (i >= 0) return FTags[size_t(i)];
    TRSDicomTag t;
    t.Group = group;
    t.Element = element;
    t.VR = vr < rsdvCount ? vr : uint8_t(rsdvUN);
    FTags.push_back(std::move(t));
    return FTags.back();
}

void TRSDicomTags::SetTagString(uint16_t group, uint16_t element, const std::string& value, uint8_t vr)
{
    int32_t i = IndexOf(group, element);
    // The VR of an existing tag wins over the argument. The test comes before FindOrAdd, so a
    // refused call leaves no empty tag behind.
    uint8_t kind = i >= 0 ? FTags[size_t(i)].VR : vr;
    if (!IsTextVR(kind)) throw ERSException("Tag " + Hex4(group) + "," + Hex4(element) + " cannot be a string");
    TRSDicomTag& t = FindOrAdd(group, element, kind);
    t.Data.assign(value.begin(), value.end());
    // DICOM values have even length. A UID is filled up with a zero byte and other text with a
    // space, so "ABC" takes four bytes; GetTagString strips both again.
    if (t.Data.size() & 1) t.Data.push_back(kind == rsdvUI ? 0 : ' ');
}

// Stores the value in the form its VR asks for: decimal text for DS and IS, little-endian binary
// for the others. As in SetTagString, the VR of an existing tag decides and a refused call adds
// nothing.
void TRSDicomTags::SetTagNumeric(uint16_t group, uint16_t element, double value, uint8_t vr)
{
    int32_t i = IndexOf(group, element);
    uint8_t kind = i >= 0 ? FTags[size_t(i)].VR : vr;
    if (!IsNumericVR(kind)) throw ERSException("Tag " + Hex4(group) + "," + Hex4(element) + " cannot be a number");
    TRSDicomTag& t = FindOrAdd(group, element, kind);
    // Replaces the data with the low bytes of bits, little-endian; the size must be 8, 4 or 2.
    auto put = [&t](uint64_t bits, int bytes) {
        t.Data.assign(size_t(bytes), 0);
        if (bytes == 8)
            RSPutLE64(t.Data.data(), bits);
        else if (bytes == 4)
            RSPutLE32(t.Data.data(), uint32_t(bits));
        else
            RSPutLE16(t.Data.data(), uint16_t(bits));
    };
    switch (kind) {
    case rsdvDS: {
        char buf[40];
        // Ten significant digits at most: 0.1 becomes "0.1", three characters, and gets a space to
        // make it even.
        std::snprintf(buf, sizeof buf, "%.10g", value);
        std::string s = buf;
        t.Data.assign(s.begin(), s.end());
        if (t.Data.size() & 1) t.Data.push_back(' ');
        break;
    }
    case rsdvIS: {
        std::string s = std::to_string(RSTruncSat(value));
        t.Data.assign(s.begin(), s.end());
        if (t.Data.size() & 1) t.Data.push_back(' ');
        break;
    }
    case rsdvFL: {
        float f = float(value);
        uint32_t b;
        // Copies the bit pattern; a cast to uint32_t would convert the number instead.
        std::memcpy(&b, &f, 4);
        put(b, 4);
        break;
    }
    case rsdvFD: {
        uint64_t b;
        std::memcpy(&b, &value, 8);
        put(b, 8);
        break;
    }
    case rsdvSL:
        // The unsigned cast keeps the two's complement bits, so -2 is stored as FE FF FF FF.
        put(uint32_t(RSTruncSat(value)), 4);
        break;
    case rsdvUL:
        // Has its own limits because the upper half of the range does not fit a signed 32-bit
        // integer: 3000000000 is stored as it is. Negative values and NaN become 0 and larger ones
        // 4294967295, tested before the cast, which is undefined outside the range.
        put(uint32_t(value < 0 || std::isnan(value) ? 0 : value > 4294967295.0 ? 4294967295u : uint32_t(value)), 4);
        break;
    case rsdvSS:
        // Clamped before narrowing, so 40000 becomes 32767 and does not wrap to a negative number.
        put(uint16_t(int16_t(std::clamp(RSTruncSat(value), -32768, 32767))), 2);
        break;
    // Only US is left at this point, as the VR has passed IsNumericVR. Negative values become 0.
    default:
        put(uint16_t(std::clamp(RSTruncSat(value), 0, 65535)), 2);
        break;
    }
}

void TRSDicomTags::SetTagByteBuffer(uint16_t group, uint16_t element, std::vector<uint8_t> value, uint8_t vr)
{
    int32_t i = IndexOf(group, element);
    uint8_t kind = i >= 0 ? FTags[size_t(i)].VR : vr;
    // Text and numbers have setters of their own, and the content of a sequence lies in Children,
    // not in Data. The bytes are stored as given, without filling up to even length.
    if (IsTextVR(kind) || IsNumericVR(kind) || kind == rsdvSQ)
        throw ERSException("Tag " + Hex4(group) + "," + Hex4(element) + " cannot be a byte string");
    FindOrAdd(group, element, kind).Data = std::move(value);
}

// Returns the raw bytes as text, less the spaces and zeros at the end, whatever the VR is. A
// missing tag and an empty one both give an empty string.
std::string TRSDicomTags::GetTagString(uint16_t group, uint16_t element) const
{
    int32_t i = IndexOf(group, element);
    if (i < 0) return {};
    const auto& d = FTags[size_t(i)].Data;
    std::string s(d.begin(), d.end());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

double TRSDicomTags::GetTagNumeric(uint16_t group, uint16_t element, double def) const
{
    int32_t i = IndexOf(group, element);
    if (i < 0) return def;
    const TRSDicomTag& t = FTags[size_t(i)];
    const auto& d = t.Data;
    // Binary kinds are decoded by width, and data that is too short gives def. If a value has
    // several numbers, the first one is read.
    switch (t.VR) {
    case rsdvFL:
        if (d.size() >= 4) {
            uint32_t b = RSGetLE32(d.data());
            float f;
            std::memcpy(&f, &b, 4);
            return f;
        }
        return def;
    case rsdvFD:
        if (d.size() >= 8) {
            uint64_t b = RSGetLE64(d.data());
            double f;
            std::memcpy(&f, &b, 8);
            return f;
        }
        return def;
    case rsdvSL:
        return d.size() >= 4 ? double(int32_t(RSGetLE32(d.data()))) : def;
    case rsdvUL:
        return d.size() >= 4 ? double(RSGetLE32(d.data())) : def;
    case rsdvSS:
        // The inner cast brings the sign back: the bytes FE FF give -2, not 65534.
        return d.size() >= 2 ? double(int16_t(RSGetLE16(d.data()))) : def;
    case rsdvUS:
        return d.size() >= 2 ? double(RSGetLE16(d.data())) : def;
    // DS, IS and all other kinds are read as decimal text.
    default: {
        std::string s = TrimText(GetTagString(group, element));
        // A backslash separates several values in DICOM text, so "1.5\2.5" gives 1.5.
        size_t bs = s.find('\\'); // first of several values
        if (bs != std::string::npos) s.resize(bs);
        if (s.empty()) return def;
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // The whole text must be a number: "12abc" gives def, not 12.
        return end && *end == '\0' ? v : def;
    }
    }
}

void TRSDicomTags::DeleteTag(uint16_t group, uint16_t element)
{
    int32_t i = IndexOf(group, element);
    if (i >= 0) FTags.erase(FTags.begin() + i);
}

void TRSDicomTags::Assign(const TRSDicomTags& source)
{
    if (this != &source) FTags = source.FTags;
}

void TRSDicomTags::SaveToStream(TRSStream& stream) const
{
    // Format version 3, which LoadLevel takes to mean 32-bit child counts. Change it together with
    // the layout.
    stream.WriteU8(3);
    stream.WriteI32(Count());
    for (const TRSDicomTag& t : FTags) {
        // Fixed header of 20 bytes: group at 0, element at 2, VR at 4 and data length at 12. The
        // other bytes stay zero, and the loader ignores them.
        uint8_t head[20] = {};
        RSPutLE16(head, t.Group);
        RSPutLE16(head + 2, t.Element);
        head[4] = t.VR;
        RSPutLE32(head + 12, uint32_t(t.Data.size()));
        stream.WriteBuffer(head, 20);
        stream.WriteBuffer(t.Data.data(), int64_t(t.Data.size()));
        stream.WriteI32(int32_t(t.Children.size()));
        // Each child is a complete set with its own version byte and count, which is why LoadLevel
        // can call itself for it.
        for (const TRSDicomTags& c : t.Children) c.SaveToStream(stream);
    }
}

void TRSDicomTags::LoadFromStream(TRSStream& stream)
{
    // Loaded into a separate set and taken over at the end, since LoadLevel adds tags one by one
    // and may throw in between.
    TRSDicomTags loaded;
    loaded.LoadLevel(stream, 0);
    FTags = std::move(loaded.FTags);
}

void TRSDicomTags::LoadLevel(TRSStream& stream, int depth)
{
    // Ends the recursion on a stream whose sets are nested without end. The top level has depth 0,
    // so 64 levels of children are accepted.
    if (depth > 64) throw ERSStreamError("Stream read error");
    const uint8_t version = stream.ReadU8();
    // Version 0 stands for an empty set: not even a count follows.
    if (version == 0) return;
    // Each tag has at least its 20-byte header, which bounds the count by the bytes left.
    const int32_t n = ReadCheckedLength(stream, 20);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t head[20];
        stream.ReadBuffer(head, 20);
        TRSDicomTag t;
        t.Group = RSGetLE16(head);
        t.Element = RSGetLE16(head + 2);
        // Unknown codes become UN, as in FindOrAdd, so that a VR in the list is always in range.
        t.VR = head[4] < rsdvCount ? head[4] : uint8_t(rsdvUN);
        const uint32_t len = RSGetLE32(head + 12);
        // The unsigned length is widened before the comparison; as a signed 32-bit number, a large
        // one would turn negative and pass.
        if (int64_t(len) > stream.Remaining()) throw ERSStreamError("Stream read error");
        t.Data.resize(len);
        stream.ReadBuffer(t.Data.data(), int64_t(len));
        int32_t children = 0;
        // Child counts have 32 bits from version 3 on and a single byte in version 2; version 1
        // has no children. The unit of 1 fits because the smallest child is one version byte.
        if (version >= 3)
            children = ReadCheckedLength(stream, 1);
        else if (version == 2)
            children = stream.ReadU8();
        for (int32_t c = 0; c < children; ++c) {
            TRSDicomTags child;
            child.LoadLevel(stream, depth + 1);
            t.Children.push_back(std::move(child));
        }
        FTags.push_back(std::move(t));
    }
}

// ---------------------------------------------------------------- TRSRastrumAnnot

void TRSRastrumAnnot::SaveToStream(TRSStream& stream) const
{
    // The block is opaque here: its length and its bytes, nothing else.
    stream.WriteI32(int32_t(Data.size()));
    stream.WriteBuffer(Data.data(), int64_t(Data.size()));
}

void TRSRastrumAnnot::LoadFromStream(TRSStream& stream)
{
    const int32_t n = ReadCheckedLength(stream, 1);
    std::vector<uint8_t> d(static_cast<size_t>(n));
    stream.ReadBuffer(d.data(), n);
    Data = std::move(d);
    // The new bytes replace whatever was there, so the mark for objects must not outlive the old
    // content.
    HasObjects = false;
}

std::function<void(const TRSRastrumAnnot&, void*)> TRSRastrumAnnot::CopyToHook;

void TRSRastrumAnnot::CopyObjectsTo(void* target) const
{
    // Raises when no hook is installed as well as when target is null, so the hook must be set
    // before the first call.
    if (!CopyToHook || !target) throw ERSException("Target not a TRastrumVect");
    CopyToHook(*this, target);
}

// ---------------------------------------------------------------- TIOParams: hooks

std::function<bool(TRastrumIO*, int32_t&, int32_t&)> TIOParams::IOOwnerSizeHook;
// Gives the text of a message id. An empty answer makes Message fall back on its built-in words.
std::function<std::string(int32_t)> TIOParams::MessageHook;

namespace {

std::string Message(int32_t id)
{
    if (TIOParams::MessageHook) {
        std::string s = TIOParams::MessageHook(id);
        if (!s.empty()) return s;
    }
    // Only the two texts this code asks for have a built-in form; any other id gives an empty
    // string.
    switch (id) {
    case 57:
        return "Colors";
    case 142:
        return "pixels";
    default:
        return {};
    }
}

bool EnglishMessages()
{
    return RSGlobalSettings().EffectiveMsgLanguage() == msEnglish;
}

// Defaults of the global settings this record takes at every reset.
struct TParamDefaultValues : TIOParamDefaults {
    int32_t DefaultDpiX = 300, DefaultDpiY = 300;
    int32_t ThumbnailSize = 250;
};

// Reads the global settings afresh at each call, so a change there reaches a record at its next
// reset and not before.
TParamDefaultValues CurrentDefaults()
{
    TRSGlobalSettings& g = RSGlobalSettings();
    TParamDefaultValues d;
    // Assigns only the base part; the three members added by the derived struct follow one by one.
    static_cast<TIOParamDefaults&>(d) = g.IOParamDefaults();
    d.DefaultDpiX = g.DefaultDpiX();
    d.DefaultDpiY = g.DefaultDpiY();
    d.ThumbnailSize = g.ThumbnailSize();
    return d;
}

} // namespace

// ---------------------------------------------------------------- TIOParams: life

TIOParams::TIOParams()
{
    SetDefaultParams();
}
// The owner is stored before the body runs, as SetDefaultParams asks it for the image size.
TIOParams::TIOParams(TRastrumIO* owner) : FOwnerIO(owner)
{
    SetDefaultParams();
}
// With a bitmap as owner, SetDefaultParams takes the width and height from it and leaves the
// resolution alone.
TIOParams::TIOParams(TRSBitmap* owner) : FOwnerBitmap(owner)
{
    SetDefaultParams();
}
TIOParams::~TIOParams() = default;
TIOParams::TIOParams(const TIOParams& other) = default;
TIOParams& TIOParams::operator=(const TIOParams& other) = default;
bool TIOParams::operator==(const TIOParams& other) const = default;

void TIOParams::ApplyParamDefaults()
{
    const TParamDefaultValues d = CurrentDefaults();
    // The setter is used because it also updates the TIFF and JPEG copies of this switch.
    SetEnableAdjustOrientation(d.EnableAdjustOrientation);
    // One global quality serves as the start value for JPEG, TIFF and DICOM; afterwards the three
    // are independent.
    JPEG_Quality = d.JPEG_Quality;
    TIFF_JPEGQuality = d.JPEG_Quality;
    DICOM_JPEGQuality = d.JPEG_Quality;
    JPEG_DCTMethod = d.JPEG_DCTMethod;
    JPEG_Scale = d.JPEG_Scale;
    PSD_LoadLayers = d.PSD_LoadLayers;
    DICOM_Range = d.DICOM_Range;
    RAW_HalfSize = d.RAW_HalfSize;
    RAW_QuickInterpolate = d.RAW_QuickInterpolate;
    RAW_Interpolation = d.RAW_Interpolation;
    RAW_UseAutoWB = d.RAW_UseAutoWB;
    RAW_UseCameraWB = d.RAW_UseCameraWB;
    RAW_GetEmbeddedJpeg = d.RAW_GetEmbeddedJpeg;
    RAW_EmbeddedJpegLoading = d.RAW_EmbeddedJpegLoading;
    RAW_EmbeddedJpegMinWidth = d.RAW_EmbeddedJpegMinWidth;
    RAW_EmbeddedJpegMinHeight = d.RAW_EmbeddedJpegMinHeight;
    RAW_AutoAdjustColors = d.RAW_AutoAdjustColors;
}

// Puts the whole record back to its start state, in an order that matters: save what must survive,
// blank everything, restore size and resolution, then apply the defaults. Called by the
// constructors and usable at any later time.
void TIOParams::SetDefaultParams()
{
    // Saved first, because the assignment of the blank record overwrites them.
    const int32_t keepW = FWidth, keepH = FHeight;
    const int32_t keepDpiX = FDpiX, keepDpiY = FDpiY;
    {
        // Must be the NoReset constructor: the default one calls this method and would recurse
        // without end.
        const TIOParams blank{NoReset{}};
        *this = blank; // owners stay: TRSOwnerRef does not copy
    }
    int32_t w = keepW, h = keepH;
    // An I/O owner is asked through the hook, and without a hook or an answer the size is 0 x 0. A
    // bitmap gives its own size. A record with no owner keeps the size it had.
    if (OwnerIO()) {
        if (!IOOwnerSizeHook || !IOOwnerSizeHook(OwnerIO(), w, h)) w = h = 0;
    } else if (OwnerBitmap()) {
        w = OwnerBitmap()->Width();
        h = OwnerBitmap()->Height();
    }
    FWidth = w;
    FHeight = h;
    const TParamDefaultValues d = CurrentDefaults();
    // A record that belongs to a bitmap keeps its resolution over a reset; all others take the
    // global default.
    if (OwnerBitmap()) {
        FDpiX = keepDpiX;
        FDpiY = keepDpiY;
    } else {
        SetDpiX(d.DefaultDpiX);
        SetDpiY(d.DefaultDpiY);
    }
    SetImageIndex(0);
    SetImageCount(0);
    TGA_Date = TodayAsDayNumber();
    ApplyParamDefaults();
    ResetEXIF();
}

// ---------------------------------------------------------------- setters

void TIOParams::SetColorMap(int32_t count, const TRGB* entries)
{
    // Checked before anything changes, so a refused call keeps the old map.
    if (count < 0 || count > 65536) throw ERSException("Invalid color map size");
    // With null entries the map still gets count entries, all at their default value.
    FColorMap.assign(size_t(count), TRGB{});
    if (entries && count > 0) std::memcpy(FColorMap.data(), entries, size_t(count) * sizeof(TRGB));
}

void TIOParams::SetImageIndex(int32_t v)
{
    FImageIndex = v;
    // Each format has its own index field, and all of them follow the general one. Writing a
    // single field directly lets them drift apart until the next call.
    TIFF_ImageIndex = DCX_ImageIndex = GIF_ImageIndex = ICO_ImageIndex = CUR_ImageIndex = v;
}

void TIOParams::SetImageCount(int32_t v)
{
    FImageCount = v;
    // The frame counts of the video formats follow too.
    TIFF_ImageCount = GIF_ImageCount = AVI_FrameCount = Video_FrameCount = v;
}

void TIOParams::SetGetThumbnail(bool v)
{
    // One switch for all formats; PrepareScaledLoad sets the same fields one by one, with
    // different limits for JPEG and RAW.
    FGetThumbnail = JPEG_GetExifThumbnail = RAW_GetExifThumbnail = FitsThumbnailSize = v;
}

void TIOParams::SetEnableAdjustOrientation(bool v)
{
    FEnableAdjustOrientation = TIFF_EnableAdjustOrientation = JPEG_EnableAdjustOrientation = v;
}

// Also sets the integer resolution of the image, so the two agree after this call. Code that must
// leave the DPI alone writes the field itself, as AssignEXIF does.
void TIOParams::SetEXIF_XResolution(double v)
{
    FExifXResolution = v;
    FDpiX = RSTruncSat(v);
}

void TIOParams::SetEXIF_YResolution(double v)
{
    FExifYResolution = v;
    FDpiY = RSTruncSat(v);
}

void TIOParams::SetXMP_Info(const std::string& v)
{
    // The same text again changes nothing, so an entry already parsed and perhaps edited in the
    // dictionary is kept.
    if (v == FXmpInfo) return;
    FXmpInfo = v;
    // Parsing waits until SyncXMP is called. An empty text has nothing to parse, so its dictionary
    // entry is removed at once.
    FXmpPending = !v.empty();
    if (v.empty() && FDictionary.get()) FDictionary.get()->Remove(u"XMP");
}

TRSDictionary& TIOParams::Dictionary()
{
    // Does not parse a waiting XMP text; callers that need the XMP entry up to date use SyncXMP.
    return FDictionary.create();
}

TRSDictionary& TIOParams::SyncXMP()
{
    TRSDictionary& d = FDictionary.create();
    // Runs once for each new text: the flag is cleared at the end, and later calls return the
    // dictionary as it is, edits included.
    if (FXmpPending) {
        auto parsed = std::make_unique<TRSDictionary>();
        // The packet is kept as UTF-8, while the dictionary parser takes UTF-16.
        parsed->Parse(RSUtf8ToUtf16(FXmpInfo));
        // A packet that parses to nothing leaves no stale entry behind.
        d.Remove(u"XMP");
        if (!parsed->IsEmpty()) d.InsertDictionary(u"XMP", std::move(parsed));
        FXmpPending = false;
    }
    return d;
}

bool TIOParams::IsEXIFTagSet(int32_t tag) const
{
    for (int32_t t : EXIF_Tags)
        if (t == tag) return true;
    return false;
}

// Keeps EXIF_Tags as a list without duplicates, in the order in which the tags were first set.
// Setting a listed tag or clearing an unlisted one changes nothing.
void TIOParams::TrackEXIFTag(int32_t tag, bool set)
{
    for (size_t i = 0; i < EXIF_Tags.size(); ++i) {
        if (EXIF_Tags[i] == tag) {
            if (!set) EXIF_Tags.erase(EXIF_Tags.begin() + ptrdiff_t(i));
            return;
        }
    }
    if (set) EXIF_Tags.push_back(tag);
}

// ---------------------------------------------------------------- holders

TRSDicomTags& TIOParams::DICOM_Tags()
{
    if (!FDicomTags) {
        FDicomTags.create();
        // Writes the current compression into the new set, so that tag and field agree from the
        // start. It must follow create, since the setter writes the tag only when a set exists.
        SetDICOM_Compression(FDicomCompression);
    }
    return *FDicomTags;
}

TRSImagingAnnot& TIOParams::ImagingAnnot()
{
    return FImagingAnnot.create();
}

TRSICC& TIOParams::InputICCProfile()
{
    return FInputICC.create();
}

TRSICC& TIOParams::OutputICCProfile()
{
    // The output profile starts as sRGB on first use; the input and reserve profiles get no such
    // start value.
    if (!FOutputICC) FOutputICC.create().Assign(TRSICC::BuiltInSRGB());
    return *FOutputICC;
}

TRSICC& TIOParams::ReserveICCProfile()
{
    return FReserveICC.create();
}

bool RSValuePtrEqual(const TRSBitmap* pa, const TRSBitmap* pb)
{
    // Null equals only null; a bitmap without pixels is not the same as none.
    if (!pa || !pb) return pa == pb;
    const TRSBitmap& a = *pa;
    const TRSBitmap& b = *pb;
    // Must come before the pixel loop, which uses the size and format of a for both bitmaps.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    if (a.IsEmpty()) return true;
    // Only the bytes that hold pixels are compared, not the padding of a scan line: 10 pixels of 1
    // bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = size_t((int64_t(a.Width()) * RSPixelFormatBitCount(a.PixelFormat()) + 7) / 8);
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0) return false;
    return true;
}

bool RSValuePtrEqual(const TRSDictionary* a, const TRSDictionary* b)
{
    // Null and empty count as equal, so a dictionary that was merely created on access does not
    // make two records differ.
    const bool ea = !a || a->IsEmpty(), eb = !b || b->IsEmpty();
    if (ea || eb) return ea && eb;
    // Compares the text dumps, which covers nested content without a walk of its own.
    return a->Dump(0) == b->Dump(0);
}

// The pointer must not be null, and the caller owns the copy.
TRSDictionary* RSValuePtrClone(const TRSDictionary* p)
{
    return p->Clone().release();
}

std::string TIOParams::DicomTransferSyntaxUID(uint8_t code)
{
    static const char* const uids[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
        "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.50",
        "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.100"};
    // The top bit is masked off, so 0x84 gives the same UID as 4. Codes past the table give an
    // empty string.
    unsigned c = code & 0x7F;
    return c < std::size(uids) ? uids[c] : std::string();
}

// The transfer syntax tag, when it names a known code, wins over the stored field, so the tags of
// a loaded file decide. Without tags, or with another UID, the field counts.
uint8_t TIOParams::DICOM_Compression() const
{
    if (FDicomTags) {
        std::string uid = TrimText(FDicomTags->GetTagString(0x0002, 0x0010));
        // The bound is the last index of the UID table and has to grow with it.
        for (uint8_t c = 0; c <= 10; ++c)
            if (uid == DicomTransferSyntaxUID(c)) return c;
    }
    return FDicomCompression;
}

void TIOParams::SetDICOM_Compression(uint8_t v)
{
    FDicomCompression = v;
    // Keeps the tag in step with the field; otherwise the getter would go on returning the old
    // tag. A set is not created just for this.
    if (FDicomTags) FDicomTags->SetTagString(0x0002, 0x0010, DicomTransferSyntaxUID(v), rsdvUI);
}

// ---------------------------------------------------------------- resets

void TIOParams::ResetEXIF()
{
    // The NoReset form is needed here as well, since the normal constructor ends up in this
    // method.
    static const TIOParams blank{NoReset{}};
    AssignEXIF(blank, true);
    // Drop the file's EXIF block so that a later JPEG save does not write it
    // beside the new one (every copy of it, not only the first).
    for (int32_t i = JPEG_MarkerList.Count() - 1; i >= 0; --i) {
        // Marker 0xE1 is shared: XMP packets use it too. Only those whose data begins with "Exif"
        // are deleted, and the loop runs backwards because deleting shifts the rest.
        if (JPEG_MarkerList.MarkerCode(i) != 0xE1) continue;
        const auto& d = JPEG_MarkerList.MarkerData(i);
        if (d.size() >= 4 && std::memcmp(d.data(), "Exif", 4) == 0) JPEG_MarkerList.DeleteMarker(i);
    }
}

void TIOParams::ResetInfo(int32_t flags)
{
    // 0, the reset before every load, also clears what a GIF load found out
    // about its frame and screen: a picture of another format loaded after it
    // must not be saved as GIF with that file's transparent colour, position,
    // screen, timing or loop count.
    if (flags == 0) {
        flags = 255;
        GIF_Version = "GIF89a";
        GIF_XPos = GIF_YPos = 0;
        GIF_DelayTime = 0;
        GIF_FlagTranspColor = false;
        GIF_TranspColor = TRGB{};
        GIF_ScreenWidth = GIF_ScreenHeight = 0;
        GIF_Background = TRGB{};
        GIF_AspectRatio = 0;
        GIF_Disposal = 2;
        GIF_LoopCount = -1;
    }
    if (flags & rsriAnnotations) {
        FImagingAnnot.reset();
        RastrumAnnot.Clear();
    }
    // The stored compression code survives this: DICOM_Compression falls back on it, and the next
    // DICOM_Tags call writes it into the new set.
    if (flags & rsriDicom) {
        FDicomTags.reset();
        DICOM_RescaleIntercept = 0;
        DICOM_RescaleSlope = 1.0;
        DICOM_WindowCenter = 0;
        DICOM_WindowWidth = 0;
    }
    if (flags & rsriEXIF) ResetEXIF();
    if (flags & rsriICC) FInputICC.reset();
    if (flags & rsriIPTC) {
        IPTC_Info.Clear();
        // Clear leaves this flag alone, so it is reset separately.
        IPTC_Info.UserChanged = false;
    }
    if (flags & rsriJPEGMarkers) {
        if (flags & rsriICC)
            JPEG_MarkerList.Clear();
        else
            JPEG_MarkerList.DeleteMarkerCode(0xE2);
    }
    // The XMP data lives in the text, the pending flag and the dictionary entry. All three go
    // together, or SyncXMP or a reader of the dictionary would still act on the old packet.
    if (flags & rsriXMP) {
        FXmpInfo.clear();
        FXmpPending = false;
        if (FDictionary.get()) FDictionary.get()->Remove(u"XMP");
    }
    if (flags & rsriTexts) {
        GIF_Comments.clear();
        PNG_TextKeys.clear();
        PNG_TextValues.clear();
        TIFF_DocumentName.clear();
        TIFF_ImageDescription.clear();
        TIFF_PageName.clear();
        TGA_Descriptor.clear();
        TGA_Author.clear();
        TGA_ImageName.clear();
        PXM_Comments.clear();
        RSN_Description.clear();
        PS_Title.clear();
        PDF_Title.clear();
        PDF_Author.clear();
        PDF_Subject.clear();
        PDF_Keywords.clear();
        PDF_Creator.clear();
        PDF_Producer.clear();
        PDF_CreationDate.clear();
        PDF_ModDate.clear();
        RAW_Camera.clear();
        WIC_CodecInfo = TRSWicCodecInfo{};
        ReservedText.clear();
    }
}

// ---------------------------------------------------------------- copies

void TIOParams::Assign(const TIOParams& source)
{
    if (this == &source) return;
    *this = source;
}

// Copies how an image is to be saved, not what it contains: size, resolution, metadata and texts
// stay. TIOMultiParams uses it to seed new frames and to spread the settings of the first one. A
// new save option must be added here to take part.
void TIOParams::AssignCompressionInfo(const TIOParams& s, bool withPaper)
{
    if (this == &s) return;
    BitsPerSample = s.BitsPerSample;
    SamplesPerPixel = s.SamplesPerPixel;
    TIFF_Compression = s.TIFF_Compression;
    TIFF_Photometric = s.TIFF_Photometric;
    TIFF_PlanarConfig = s.TIFF_PlanarConfig;
    SetTIFF_Orientation(s.TIFF_Orientation());
    TIFF_EnableAdjustOrientation = s.TIFF_EnableAdjustOrientation;
    TIFF_JPEGQuality = s.TIFF_JPEGQuality;
    TIFF_JPEGColorSpace = s.TIFF_JPEGColorSpace;
    TIFF_FillOrder = s.TIFF_FillOrder;
    TIFF_ZIPCompression = s.TIFF_ZIPCompression;
    TIFF_StripCount = s.TIFF_StripCount;
    TIFF_NormalizeFloat = s.TIFF_NormalizeFloat;
    GIF_Interlaced = s.GIF_Interlaced;
    JPEG_ColorSpace = s.JPEG_ColorSpace;
    JPEG_Quality = s.JPEG_Quality;
    JPEG_DCTMethod = s.JPEG_DCTMethod;
    JPEG_ChromaSubsampling = s.JPEG_ChromaSubsampling;
    JPEG_OptimalHuffman = s.JPEG_OptimalHuffman;
    JPEG_Smooth = s.JPEG_Smooth;
    JPEG_Progressive = s.JPEG_Progressive;
    J2000_ColorSpace = s.J2000_ColorSpace;
    J2000_Rate = s.J2000_Rate;
    J2000_Reduction = s.J2000_Reduction;
    J2000_Reserved1 = s.J2000_Reserved1;
    J2000_Reserved2 = s.J2000_Reserved2;
    J2000_Reserved3 = s.J2000_Reserved3;
    J2000_Reserved4 = s.J2000_Reserved4;
    PCX_Version = s.PCX_Version;
    PCX_Compression = s.PCX_Compression;
    BMP_Version = s.BMP_Version;
    BMP_Compression = s.BMP_Compression;
    BMP_HandleTransparency = s.BMP_HandleTransparency;
    ICO_PNGCompressed = s.ICO_PNGCompressed;
    PNG_Interlaced = s.PNG_Interlaced;
    PNG_Filter = s.PNG_Filter;
    PNG_Compression = s.PNG_Compression;
    TGA_Compressed = s.TGA_Compressed;
    TGA_GrayLevel = s.TGA_GrayLevel;
    PS_Compression = s.PS_Compression;
    PDF_Compression = s.PDF_Compression;
    DICOM_Range = s.DICOM_Range;
    // Read through the getter, so that the tag of the source decides, and written through the
    // setter, so that the tag here follows when this record has a tag set.
    SetDICOM_Compression(s.DICOM_Compression());
    DICOM_JPEGQuality = s.DICOM_JPEGQuality;
    DICOM_J2000Rate = s.DICOM_J2000Rate;
    RSN_Compression = s.RSN_Compression;
    SVG_ImageCompression = s.SVG_ImageCompression;
    PSD_LargeDocument = s.PSD_LargeDocument;
    WIC_Quality = s.WIC_Quality;
    WIC_Reserved = s.WIC_Reserved;
    if (withPaper) {
        PDF_PaperWidth = s.PDF_PaperWidth;
        PDF_PaperHeight = s.PDF_PaperHeight;
        PDF_PaperMargin = s.PDF_PaperMargin;
        PDF_PaperReserved = s.PDF_PaperReserved;
    }
}

// ResetEXIF clears by copying a blank record through this method. An EXIF field left out here
// would therefore be missing from copies and would also survive every reset.
void TIOParams::AssignEXIF(const TIOParams& s, bool withThumbnail)
{
    if (this == &s) return;
    EXIF_ImageDescription = s.EXIF_ImageDescription;
    EXIF_Make = s.EXIF_Make;
    EXIF_Model = s.EXIF_Model;
    // The fields are copied directly, because SetEXIF_XResolution and SetEXIF_YResolution would
    // also overwrite the resolution of the image.
    FExifOrientation = s.FExifOrientation;
    FExifXResolution = s.FExifXResolution;
    FExifYResolution = s.FExifYResolution;
    EXIF_ResolutionUnit = s.EXIF_ResolutionUnit;
    EXIF_Software = s.EXIF_Software;
    EXIF_DateTime = s.EXIF_DateTime;
    EXIF_Artist = s.EXIF_Artist;
    EXIF_WhitePoint = s.EXIF_WhitePoint;
    EXIF_PrimaryChromaticities = s.EXIF_PrimaryChromaticities;
    EXIF_YCbCrCoefficients = s.EXIF_YCbCrCoefficients;
    EXIF_YCbCrPositioning = s.EXIF_YCbCrPositioning;
    EXIF_ReferenceBlackWhite = s.EXIF_ReferenceBlackWhite;
    EXIF_Rights = s.EXIF_Rights;
    EXIF_Rating = s.EXIF_Rating;
    EXIF_XPTitle = s.EXIF_XPTitle;
    EXIF_XPComment = s.EXIF_XPComment;
    EXIF_XPAuthor = s.EXIF_XPAuthor;
    EXIF_XPKeywords = s.EXIF_XPKeywords;
    EXIF_XPSubject = s.EXIF_XPSubject;
// Expands to one assignment for each entry of the tracked list and copies the stored values as
// they are. The list of tags that are set is copied separately below and must go with them.
#define RS_COPY_TRACKED(type, name, tag, unset) exif##name##_ = s.exif##name##_;
    RS_TRACKED_EXIF_VALUES(RS_COPY_TRACKED)
#undef RS_COPY_TRACKED
    EXIF_ISOSpeedRatings = s.EXIF_ISOSpeedRatings;
    EXIF_ExifVersion = s.EXIF_ExifVersion;
    EXIF_DateTimeOriginal = s.EXIF_DateTimeOriginal;
    EXIF_DateTimeDigitized = s.EXIF_DateTimeDigitized;
    EXIF_SubjectArea = s.EXIF_SubjectArea;
    EXIF_MakerNote = s.EXIF_MakerNote;
    EXIF_UserCommentCode = s.EXIF_UserCommentCode;
    EXIF_UserComment = s.EXIF_UserComment;
    EXIF_SubsecTime = s.EXIF_SubsecTime;
    EXIF_SubsecTimeOriginal = s.EXIF_SubsecTimeOriginal;
    EXIF_SubsecTimeDigitized = s.EXIF_SubsecTimeDigitized;
    EXIF_FlashPixVersion = s.EXIF_FlashPixVersion;
    EXIF_RelatedSoundFile = s.EXIF_RelatedSoundFile;
    EXIF_SubjectLocation = s.EXIF_SubjectLocation;
    EXIF_ExposureMode = s.EXIF_ExposureMode;
    EXIF_WhiteBalance = s.EXIF_WhiteBalance;
    EXIF_DigitalZoomRatio = s.EXIF_DigitalZoomRatio;
    EXIF_FocalLengthIn35mmFilm = s.EXIF_FocalLengthIn35mmFilm;
    EXIF_SceneCaptureType = s.EXIF_SceneCaptureType;
    EXIF_GainControl = s.EXIF_GainControl;
    EXIF_Contrast = s.EXIF_Contrast;
    EXIF_Saturation = s.EXIF_Saturation;
    EXIF_Sharpness = s.EXIF_Sharpness;
    EXIF_SubjectDistanceRange = s.EXIF_SubjectDistanceRange;
    EXIF_ImageUniqueID = s.EXIF_ImageUniqueID;
    EXIF_CameraOwnerName = s.EXIF_CameraOwnerName;
    EXIF_BodySerialNumber = s.EXIF_BodySerialNumber;
    EXIF_LensMake = s.EXIF_LensMake;
    EXIF_LensModel = s.EXIF_LensModel;
    EXIF_LensSerialNumber = s.EXIF_LensSerialNumber;
    EXIF_Gamma = s.EXIF_Gamma;
    EXIF_InteropIndex = s.EXIF_InteropIndex;
    EXIF_InteropVersion = s.EXIF_InteropVersion;
    EXIF_GPSVersionID = s.EXIF_GPSVersionID;
    EXIF_GPSLatitudeRef = s.EXIF_GPSLatitudeRef;
    EXIF_GPSLatitudeDegrees = s.EXIF_GPSLatitudeDegrees;
    EXIF_GPSLatitudeMinutes = s.EXIF_GPSLatitudeMinutes;
    EXIF_GPSLatitudeSeconds = s.EXIF_GPSLatitudeSeconds;
    EXIF_GPSLongitudeRef = s.EXIF_GPSLongitudeRef;
    EXIF_GPSLongitudeDegrees = s.EXIF_GPSLongitudeDegrees;
    EXIF_GPSLongitudeMinutes = s.EXIF_GPSLongitudeMinutes;
    EXIF_GPSLongitudeSeconds = s.EXIF_GPSLongitudeSeconds;
    EXIF_GPSAltitudeRef = s.EXIF_GPSAltitudeRef;
    EXIF_GPSAltitude = s.EXIF_GPSAltitude;
    EXIF_GPSTimeStampHour = s.EXIF_GPSTimeStampHour;
    EXIF_GPSTimeStampMinute = s.EXIF_GPSTimeStampMinute;
    EXIF_GPSTimeStampSecond = s.EXIF_GPSTimeStampSecond;
    EXIF_GPSSatellites = s.EXIF_GPSSatellites;
    EXIF_GPSStatus = s.EXIF_GPSStatus;
    EXIF_GPSMeasureMode = s.EXIF_GPSMeasureMode;
    EXIF_GPSDOP = s.EXIF_GPSDOP;
    EXIF_GPSSpeedRef = s.EXIF_GPSSpeedRef;
    EXIF_GPSSpeed = s.EXIF_GPSSpeed;
    EXIF_GPSTrackRef = s.EXIF_GPSTrackRef;
    EXIF_GPSTrack = s.EXIF_GPSTrack;
    EXIF_GPSImgDirectionRef = s.EXIF_GPSImgDirectionRef;
    EXIF_GPSImgDirection = s.EXIF_GPSImgDirection;
    EXIF_GPSMapDatum = s.EXIF_GPSMapDatum;
    EXIF_GPSDestLatitudeRef = s.EXIF_GPSDestLatitudeRef;
    EXIF_GPSDestLatitudeDegrees = s.EXIF_GPSDestLatitudeDegrees;
    EXIF_GPSDestLatitudeMinutes = s.EXIF_GPSDestLatitudeMinutes;
    EXIF_GPSDestLatitudeSeconds = s.EXIF_GPSDestLatitudeSeconds;
    EXIF_GPSDestLongitudeRef = s.EXIF_GPSDestLongitudeRef;
    EXIF_GPSDestLongitudeDegrees = s.EXIF_GPSDestLongitudeDegrees;
    EXIF_GPSDestLongitudeMinutes = s.EXIF_GPSDestLongitudeMinutes;
    EXIF_GPSDestLongitudeSeconds = s.EXIF_GPSDestLongitudeSeconds;
    EXIF_GPSDestBearingRef = s.EXIF_GPSDestBearingRef;
    EXIF_GPSDestBearing = s.EXIF_GPSDestBearing;
    EXIF_GPSDestDistanceRef = s.EXIF_GPSDestDistanceRef;
    EXIF_GPSDestDistance = s.EXIF_GPSDestDistance;
    EXIF_GPSDateStamp = s.EXIF_GPSDateStamp;
    // Must match the tracked values copied above, as IsEXIFTagSet looks only at this list.
    EXIF_Tags = s.EXIF_Tags;
    EXIF_HasEXIFData = s.EXIF_HasEXIFData;
    // Without the flag, the thumbnail already held here stays.
    if (withThumbnail) EXIF_Bitmap = s.EXIF_Bitmap;
}

// ---------------------------------------------------------------- queries

void TIOParams::SetPixelFormatInfo(TRSPixelFormat format)
{
    switch (format) {
    case rs1g:
        BitsPerSample = 1;
        SamplesPerPixel = 1;
        break;
    case rs8p:
        BitsPerSample = 8;
        SamplesPerPixel = 1;
        break;
    case rs8g:
        BitsPerSample = 8;
        SamplesPerPixel = 1;
        // The 8-bit gray format also changes the JPEG colour space; 1 is the value
        // FormatDescription shows as "Gray Scale". The other formats leave it as it was.
        JPEG_ColorSpace = 1;
        break;
    case rs16g:
        BitsPerSample = 16;
        SamplesPerPixel = 1;
        break;
    case rs32f:
        BitsPerSample = 32;
        SamplesPerPixel = 1;
        break;
    // Four samples of 8 bits; SizeAndColorsDescription still counts these as 24-bit colour.
    case rs32RGB:
        BitsPerSample = 8;
        SamplesPerPixel = 4;
        break;
    // All formats not named above are described as three samples of 8 bits.
    default:
        BitsPerSample = 8;
        SamplesPerPixel = 3;
        break;
    }
}

// Sets the load options so that a picture wanted at w x h can be read small and fast. With w or h
// below 1 the options go back to the global defaults, which undoes an earlier scaled load. The
// result tells whether the wanted size is within the global thumbnail size.
bool TIOParams::PrepareScaledLoad(int32_t w, int32_t h, bool allowThumbnail)
{
    const TParamDefaultValues d = CurrentDefaults();
    const bool sized = w >= 1 && h >= 1;
    UseRequestedSize = sized;
    RequestedWidth = w;
    RequestedHeight = h;
    JPEG_Scale = sized ? ioJPEG_AUTOCALC : d.JPEG_Scale;
    JPEG_DCTMethod = d.JPEG_DCTMethod;
    // An embedded thumbnail is enough only for small requests: up to 120 x 120 for JPEG and,
    // further down, 150 x 100 for RAW. So 140 x 90 uses the one in a RAW file but not the one in a
    // JPEG.
    FGetThumbnail = JPEG_GetExifThumbnail = sized && allowThumbnail && w <= 120 && h <= 120;
    if (sized) {
        RAW_HalfSize = w <= 1400 && h <= 1400;
        RAW_GetEmbeddedJpeg = true;
        // The wanted size is also the least an embedded JPEG must have, so that it need not be
        // enlarged.
        RAW_EmbeddedJpegMinWidth = w;
        RAW_EmbeddedJpegMinHeight = h;
        RAW_EmbeddedJpegLoading = rsrlScaled;
    } else {
        RAW_HalfSize = d.RAW_HalfSize;
        RAW_GetEmbeddedJpeg = d.RAW_GetEmbeddedJpeg;
        RAW_EmbeddedJpegMinWidth = d.RAW_EmbeddedJpegMinWidth;
        RAW_EmbeddedJpegMinHeight = d.RAW_EmbeddedJpegMinHeight;
        RAW_EmbeddedJpegLoading = d.RAW_EmbeddedJpegLoading;
    }
    RAW_GetExifThumbnail = sized && allowThumbnail && w <= 150 && h <= 100;
    J2000_Reduction = sized ? -1 : 0;
    // With a thumbnail size of 250, a request for 200 x 150 fits and one for 300 x 100 does not.
    FitsThumbnailSize = sized && w <= d.ThumbnailSize && h <= d.ThumbnailSize;
    return FitsThumbnailSize;
}

int32_t TIOParams::FrameDuration() const
{
    switch (FileType) {
    case 2:
        // GIF delays are in hundredths of a second, so 7 gives 70 milliseconds. The product is
        // taken in 64 bits and clamped, as it may exceed 32.
        return int32_t(std::clamp<int64_t>(int64_t(GIF_DelayTime) * 10, INT32_MIN, INT32_MAX));
    case 15:
        return RSRoundSat(AVI_FrameDelayTime);
    case 22:
    case 23:
        return RSRoundSat(Video_FrameDelayTime);
    case 28: {
        if (!FDicomTags) return 0;
        // Two frame rates are tried first, then the frame time. Cutting the fraction off makes a
        // rate below 1 count as missing, which also rules out a division by zero.
        double rate = std::trunc(FDicomTags->GetTagNumeric(0x0018, 0x0040, 0));
        // Frames per second to milliseconds: a rate of 25 gives 40.
        if (rate > 0) return RSRoundSat(1000.0 / rate);
        rate = std::trunc(FDicomTags->GetTagNumeric(0x0008, 0x2144, 0));
        if (rate > 0) return RSRoundSat(1000.0 / rate);
        // The last source is already a time in milliseconds; when it is missing too, the result is
        // 0.
        return RSRoundSat(FDicomTags->GetTagNumeric(0x0018, 0x1063, 0));
    }
    default:
        return 0;
    }
}

std::string TIOParams::FormatDescription() const
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(FileType);
    if (!row) return {};
    // Indexed by the compression code, so the order must match the codes. A code past the end adds
    // no detail.
    static const char* const tiffWords[] = {"Uncompressed", "Huffman", "Group 3 Fax", "Group 3 Fax 2D", "Group 4 Fax",
        "LZW", "Jpeg v5", "Jpeg", "PackBits RLE", "ZIP", "Deflate"};
    static const char* const bmpWords[] = {"v1", "v3", "OS/2 v1", "OS/2 v2", "v4", "v5"};
    std::string detail;
    switch (FileType) {
    case 1:
        if (TIFF_Compression < std::size(tiffWords)) detail = tiffWords[TIFF_Compression];
        break;
    case 2:
        if (GIF_Interlaced) detail = "Interlaced";
        break;
    case 3: {
        // Entry 0 is empty, so an unset colour space leaves the detail out.
        static const char* const words[] = {"", "Gray Scale", "YCbCr", "CMYK", "YCbCrK"};
        if (JPEG_ColorSpace < std::size(words)) detail = words[JPEG_ColorSpace];
        break;
    }
    case 4:
        if (!PCX_Compression) detail = "Uncompressed";
        break;
    case 5:
        if (BMP_Version < std::size(bmpWords)) detail = bmpWords[BMP_Version];
        break;
    case 8:
        if (PNG_Interlaced) detail = "Interlaced";
        break;
    case 11:
        detail = TGA_Compressed ? "Compressed" : "Uncompressed";
        break;
    case 13:
    case 14: {
        static const char* const words[] = {"Gray Scale", "RGB", "YCbCr"};
        if (J2000_ColorSpace < std::size(words)) detail = words[J2000_ColorSpace];
        break;
    }
    case 20: {
        std::string cam = TrimText(RAW_Camera);
        // A camera name of more than 15 characters is left out, not shortened.
        if (cam.size() <= 15) detail = cam;
        break;
    }
    default:
        break;
    }
    // Takes the first extension of the list, so "jpg;jpeg" would show as "JPG". Without a
    // semicolon, find returns npos and the whole text is used.
    std::string ext = row->Extensions.substr(0, row->Extensions.find(';'));
    ext = UpperASCII(TrimText(ext));
    if (ext.empty() && detail.empty()) return row->FullName; // a row without extensions
    if (detail.empty()) return row->FullName + " (" + ext + ")";
    return row->FullName + " (" + ext + " " + detail + ")";
}

std::string TIOParams::SizeAndColorsDescription() const
{
    std::string sizePart;
    if (OriginalWidth > 0 && OriginalHeight > 0)
        sizePart = std::to_string(OriginalWidth) + " x " + std::to_string(OriginalHeight) + " " + Message(142);
    std::string colorPart;
    const std::string colors = Message(57);
    auto countText = [&](uint64_t count) {
        // The short form is for English only; other languages get "16,777,216".
        std::string n = (count == 16777216 && EnglishMessages()) ? std::string("16M") : Grouped(count);
        return n + " " + colors;
    };
    const int64_t bits = int64_t(SamplesPerPixel) * int64_t(BitsPerSample);
    // The special cases come first because the general rule would miscount them: four samples of 8
    // bits are 32 bits but only 2 to the power 24 colours, and three of 16 would give a 15-digit
    // number. A plain 8-bit image reaches the general rule and gives 1 << 8 = 256.
    if (SamplesPerPixel == 4 && BitsPerSample == 8)
        colorPart = countText(16777216);
    else if (SamplesPerPixel == 3 && BitsPerSample == 16)
        colorPart = "48 bit " + colors;
    else if (SamplesPerPixel == 3 && BitsPerSample == 32)
        colorPart = "RGB HDR";
    else if (bits >= 1 && bits <= 48)
        colorPart = countText(uint64_t(1) << bits);
    else if (bits > 48)
        colorPart = std::to_string(bits) + " bit " + colors; // beyond a countable number
    // The comma appears only when both parts exist; an unknown size or zero bits drops its part.
    if (sizePart.empty()) return colorPart;
    if (colorPart.empty()) return sizePart;
    return sizePart + ", " + colorPart;
}

namespace {

double GPSValue(const std::string& ref, double deg, double min, double sec, char negative)
{
    double v = deg + min / 60.0 + sec / 3600.0;
    // South and west are negative: 33 degrees, 30 minutes and 36 seconds with "S" give -33.51. A
    // reference that is not exactly this one letter leaves the sign alone.
    if (ref.size() == 1 && ref[0] == negative) v = -v;
    return v;
}

// Joins the parts into one signed number and splits it again into whole degrees, whole minutes and
// seconds, with the sign moved into the letter. So -33.51 degrees with "N" become "S", 33, 30 and
// about 36.
void GPSNormalize(std::string& ref, double& deg, double& min, double& sec, char pos, char neg)
{
    double x = GPSValue(ref, deg, min, sec, neg);
    // NaN leaves all parts alone; without this test it would fail x >= 0 and set the negative
    // letter.
    if (std::isnan(x)) return;
    ref = std::string(1, x >= 0 ? pos : neg);
    double a = std::fabs(x);
    deg = std::trunc(a);
    double m = (a - deg) * 60.0;
    min = std::trunc(m);
    sec = (m - min) * 60.0;
}

// Number with one decimal, locale grouping, trailing zeros and separator removed;
// below 1 the decimals run to the first significant digit.
std::string FormatFNumber(double n)
{
    if (!std::isfinite(n)) return {};
    int decimals = 1;
    double a = std::fabs(n);
    if (a > 0 && a < 1) {
        // For 0.05 one decimal gives 0.5, still below 1, and two give 5, so it is printed as
        // "0.05". The limit of 15 ends the search for tiny values.
        decimals = 1;
        while (decimals < 15 && a * std::pow(10.0, decimals) < 1) ++decimals;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, a);
    std::string s = buf;
    size_t dot = s.find('.');
    // Zeros are removed only behind a decimal point, so "2.0" becomes "2" while the zero of "10.0"
    // before the point stays.
    if (dot != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // group the integer part
    dot = s.find('.');
    std::string intPart = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot);
    std::string grouped;
    int len = int(intPart.size());
    for (int i = 0; i < len; ++i) {
        grouped += intPart[size_t(i)];
        int left = len - 1 - i;
        if (left > 0 && left % 3 == 0) grouped += ',';
    }
    // The digits were formatted from the absolute value, so the grouping never meets a minus sign;
    // it is put back here.
    return (n < 0 ? "-" : "") + grouped + frac;
}

std::string ApertureOf(double v)
{
    // NaN, -1 and values from 10000 on count as no aperture.
    if (std::isnan(v) || v == -1 || v >= 10000) return {};
    // The EXIF value is logarithmic: the f-number is the square root of 2 to its power. So 4 gives
    // "f/4", and 3 gives 2.83, shown as "f/2.8".
    double n = std::pow(std::sqrt(2.0), v);
    std::string t = "f/" + FormatFNumber(n);
    // An extreme value can overflow to infinity, which formats as nothing, or shrink to 0; both
    // give an empty text.
    return (t == "f/0" || t == "f/") ? std::string() : t;
}

} // namespace

double TIOParams::GPSLatitude() const
{
    return GPSValue(
        EXIF_GPSLatitudeRef, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds, 'S');
}

double TIOParams::GPSLongitude() const
{
    return GPSValue(
        EXIF_GPSLongitudeRef, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds, 'W');
}

// Afterwards both the image position and the destination have non-negative parts and a letter that
// carries the sign. Coordinates that evaluate to NaN are left as they are.
void TIOParams::NormalizeGPS()
{
    GPSNormalize(
        EXIF_GPSLatitudeRef, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds, 'N', 'S');
    GPSNormalize(
        EXIF_GPSLongitudeRef, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds, 'E', 'W');
    GPSNormalize(EXIF_GPSDestLatitudeRef, EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes,
        EXIF_GPSDestLatitudeSeconds, 'N', 'S');
    GPSNormalize(EXIF_GPSDestLongitudeRef, EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes,
        EXIF_GPSDestLongitudeSeconds, 'E', 'W');
}

std::string TIOParams::ApertureText() const
{
    return ApertureOf(EXIF_ApertureValue());
}
std::string TIOParams::MaxApertureText() const
{
    return ApertureOf(EXIF_MaxApertureValue());
}

// Guesses from typical camera fields whether the record holds real EXIF data. It only ever turns
// the flag on; one already set is not questioned, and clearing it is left to ResetEXIF.
void TIOParams::UpdateHasEXIF()
{
    if (EXIF_HasEXIFData) return;
    int count = 0;
    for (const std::string* s : {&EXIF_Make, &EXIF_Model, &EXIF_Software, &EXIF_LensMake, &EXIF_LensModel,
             &EXIF_LensSerialNumber, &EXIF_DateTime, &EXIF_Artist})
        if (!s->empty()) ++count;
    // Both 0 and -1 count as not filled in.
    for (int32_t v : {EXIF_FocalLengthIn35mmFilm, EXIF_MeteringMode(), RSRoundSat(EXIF_FocalLength()),
             RSTruncSat(GPSLatitude()), RSTruncSat(GPSLongitude())})
        if (v != 0 && v != -1) ++count;
    if (!MaxApertureText().empty()) ++count;
    if (!ApertureText().empty()) ++count;
    // Five of the fifteen clues must be present: make, model, software, date and aperture are
    // enough, while any four are not.
    EXIF_HasEXIFData = count >= 5;
}
