/*
 * Reads and writes TIFF image file directories, and on top of them moves EXIF, GPS and
 * interoperability metadata between a stream and TIOParams. A reader is set up by ReadHeader or
 * Attach, which fix the base, byte order and offset width. LoadIFD then replaces its entry list,
 * and the getters decode from that list, going back to the stream for values too large for an
 * entry. A writer puts large values on the stream as they are added, but holds the entries until
 * WriteIFD sorts and emits them; PatchLink later fills links first written as zero. Directory
 * offsets count from the base, while link positions are absolute stream positions.
 */
#include "meta/rstiffifd.h"

#include "meta/rsioparams.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "core/base/rstext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>

namespace {

// Treats a short read as failure and leaves the stream position wherever the read ended. A zero
// length succeeds without touching the stream or the buffer, so an empty vector's data pointer may
// be passed.
bool ReadAt(TRSStream& s, int64_t pos, void* buf, uint64_t n)
{
    if (n == 0) return true;
    if (s.Seek(pos, TRSSeekOrigin::Beginning) != pos) return false;
    return s.Read(buf, int64_t(n)) == int64_t(n);
}

// Bytes of one component of a type, for byte swapping (RATIONAL is two LONGs).
int SwapUnit(uint16_t type)
{
    // RATIONAL and SRATIONAL answer 4 although a value takes 8 bytes: each half is reversed on its
    // own, so the numerator stays in front. This is why RSTIFFTypeSize cannot be used for
    // swapping.
    switch (type) {
    case rsttSHORT:
    case rsttSSHORT:
        return 2;
    case rsttLONG:
    case rsttSLONG:
    case rsttFLOAT:
    case rsttIFD:
    case rsttRATIONAL:
    case rsttSRATIONAL:
        return 4;
    case rsttDOUBLE:
    case rsttLONG8:
    case rsttSLONG8:
    case rsttIFD8:
        return 8;
    default:
        return 1;
    }
}

// Reverses each unit in place, turning little-endian component data into big-endian. A SHORT
// 0x0102 held as 02 01 becomes 01 02; single-byte types are left alone.
void SwapValues(uint8_t* p, uint64_t size, uint16_t type)
{
    int u = SwapUnit(type);
    if (u == 1) return;
    for (uint64_t i = 0; i + uint64_t(u) <= size; i += uint64_t(u)) std::reverse(p + i, p + i + u);
}

} // namespace

// The answer 0 marks an unknown type. Callers have to check for it before they divide by the size
// or step through data with it.
int RSTIFFTypeSize(uint16_t type)
{
    switch (type) {
    case rsttBYTE:
    case rsttASCII:
    case rsttSBYTE:
    case rsttUNDEFINED:
        return 1;
    case rsttSHORT:
    case rsttSSHORT:
        return 2;
    case rsttLONG:
    case rsttSLONG:
    case rsttFLOAT:
    case rsttIFD:
        return 4;
    case rsttRATIONAL:
    case rsttSRATIONAL:
    case rsttDOUBLE:
    case rsttLONG8:
    case rsttSLONG8:
    case rsttIFD8:
        return 8;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- reader

uint16_t TRSTIFFIFDReader::U16(const uint8_t* p) const
{
    // The flag of the RSGet functions asks for big-endian, hence the negation of FLittle here and
    // in U32 and U64.
    return RSGet16(p, !FLittle);
}

uint32_t TRSTIFFIFDReader::U32(const uint8_t* p) const
{
    return RSGet32(p, !FLittle);
}

uint64_t TRSTIFFIFDReader::U64(const uint8_t* p) const
{
    return RSGet64(p, !FLittle);
}

// Prepares the reader for a directory whose byte order and width are already known, without
// reading a header. FFirstIFD is not set here, so the caller goes on with LoadIFD, or sets it as
// LoadSubIFD does.
void TRSTIFFIFDReader::Attach(TRSStream& stream, int64_t base, bool littleEndian, bool bigTIFF)
{
    FStream = &stream;
    FBase = base;
    FLittle = littleEndian;
    FBig = bigTIFF;
    FEntries.clear();
    FIfdOffset = FNextIFD = 0;
}

// Expects the header at the current stream position. With `relative` set, offsets count from that
// position, as in an EXIF block embedded in another file; otherwise they count from the start of
// the stream. No directory is loaded, and the stream position is not restored.
bool TRSTIFFIFDReader::ReadHeader(TRSStream& stream, bool relative)
{
    FStream = &stream;
    FEntries.clear();
    const int64_t start = stream.Position();
    FBase = relative ? start : 0;
    const int64_t size = stream.Size();
    uint8_t h[16];
    if (start < 0 || size - start < 8 || !ReadAt(stream, start, h, 8)) return false;
    if (h[0] == 'I' && h[1] == 'I')
        FLittle = true;
    else if (h[0] == 'M' && h[1] == 'M')
        FLittle = false;
    else
        return false;
    // The byte order has to be settled before this line, because U16 depends on FLittle. 42 is
    // classic TIFF with a 32-bit offset at byte 4; 43 is BigTIFF, whose header is 16 bytes long.
    const uint16_t version = U16(h + 2);
    if (version == 42) {
        FBig = false;
        FFirstIFD = U32(h + 4);
    } else if (version == 43) {
        FBig = true;
        // The second half is read only for BigTIFF, since a classic header has just the 8 bytes
        // already fetched.
        if (size - start < 16 || !ReadAt(stream, start + 8, h + 8, 8)) return false;
        // BigTIFF states its offset size, which must be 8, followed by a reserved zero word.
        if (U16(h + 4) != 8 || U16(h + 6) != 0) return false;
        FFirstIFD = U64(h + 8);
    } else {
        return false;
    }
    // Zero would mean a file without directories. The upper limit is measured from the base, as
    // the offset itself is.
    if (FFirstIFD == 0 || FFirstIFD >= uint64_t(size - FBase)) return false;
    return true;
}

// Loads the directory at a base-relative offset. The old entries are dropped before the first
// check, so after a failure the reader holds none.
bool TRSTIFFIFDReader::LoadIFD(uint64_t offset)
{
    FEntries.clear();
    FIfdOffset = offset;
    FNextIFD = 0;
    if (!FStream) return false;
    const int64_t size = FStream->Size();
    // Comparing against the remaining size first keeps the addition in the next line from
    // overflowing on a huge offset.
    if (FBase < 0 || FBase > size || offset >= uint64_t(size - FBase)) return false;
    const int64_t pos = FBase + int64_t(offset);
    const int countBytes = FBig ? 8 : 2;
    const uint64_t entrySize = FBig ? 20 : 12;
    uint8_t cb[8];
    if (size - pos < countBytes || !ReadAt(*FStream, pos, cb, uint64_t(countBytes))) return false;
    const uint64_t count = FBig ? U64(cb) : U16(cb);
    const uint64_t left = uint64_t(size - pos - countBytes);
    // Dividing avoids the overflow that count * entrySize could have with a 64-bit count, and it
    // bounds the allocation below by the stream size. With 100 bytes left and 12-byte entries, at
    // most 8 entries pass.
    if (count > left / entrySize) return false; // the stream ends inside the IFD
    std::vector<uint8_t> buf(size_t(count * entrySize));
    if (!ReadAt(*FStream, pos + countBytes, buf.data(), buf.size())) return false;
    FEntries.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = buf.data() + i * entrySize;
        TRSTIFFIFDEntry en;
        en.Tag = U16(e);
        en.Type = U16(e + 2);
        en.Count = FBig ? U64(e + 4) : U32(e + 4);
        // An entry is tag, type, count and value: 2+2+4+4 bytes in classic files, 2+2+8+8 in
        // BigTIFF. The value bytes stay in file order, because how to swap them depends on the
        // type; classic files fill only the first four.
        std::memcpy(en.Value, e + (FBig ? 12 : 8), FBig ? 8 : 4);
        FEntries.push_back(en);
    }
    const uint64_t afterEntries = left - count * entrySize;
    uint8_t nb[8];
    // A directory that ends right after its entries still loads. FNextIFD then stays 0, as it does
    // for the last directory of a chain.
    if (afterEntries >= uint64_t(OffsetSize()) &&
        ReadAt(*FStream, pos + countBytes + int64_t(count * entrySize), nb, uint64_t(OffsetSize())))
        FNextIFD = FBig ? U64(nb) : U32(nb);
    return true;
}

namespace {

// Walks the IFD chain of a reader whose header has been read; calls `visit`
// with each IFD's offset and the stream position of its next-IFD field until
// it answers false. Returns the IFDs seen.
template <class F>
int32_t WalkChain(TRSTIFFIFDReader& r, F visit)
{
    // The reader must have a stream attached; the pointer is used here without a check, so callers
    // test it or have just read a header.
    TRSStream* s = r.Stream();
    const int64_t size = s->Size();
    std::set<uint64_t> seen;
    uint64_t off = r.FirstIFDOffset();
    int32_t n = 0;
    const int countBytes = r.BigTIFF() ? 8 : 2;
    const uint64_t entrySize = r.BigTIFF() ? 20 : 12;
    // Stops at the terminating zero, at offsets inside the 8-byte header or past the end, and at
    // any directory already visited. The set breaks loops: a chain 8, 100, 8 ends after two
    // directories.
    while (off != 0 && off >= 8 && off < uint64_t(size - r.Base()) && seen.insert(off).second) {
        const int64_t pos = r.Base() + int64_t(off);
        uint8_t cb[8];
        if (size - pos < countBytes || !ReadAt(*s, pos, cb, uint64_t(countBytes))) break;
        const uint64_t count = r.BigTIFF() ? r.U64(cb) : r.U16(cb);
        const uint64_t left = uint64_t(size - pos - countBytes);
        if (count > left / entrySize) break;
        // A directory counts once its entries are known to fit in the stream, even if its next-IFD
        // field turns out to be missing.
        ++n;
        // The link is an absolute stream position, while `off` is relative to the base.
        const uint64_t linkPos = uint64_t(pos + countBytes) + count * entrySize;
        // Called before the link is read, so a last directory with a cut-off link still gets its
        // visit.
        if (!visit(off, int64_t(linkPos))) break;
        uint8_t nb[8];
        if (left - count * entrySize < uint64_t(r.OffsetSize()) ||
            !ReadAt(*s, int64_t(linkPos), nb, uint64_t(r.OffsetSize())))
            break;
        off = r.BigTIFF() ? r.U64(nb) : r.U32(nb);
    }
    return n;
}

} // namespace

// The index is zero-based and counts along the main chain, which is walked from the start on each
// call. If the chain is too short, LoadIFD is not reached and the entries loaded before stay in
// place.
bool TRSTIFFIFDReader::LoadPage(int32_t index)
{
    if (!FStream || index < 0) return false;
    uint64_t found = 0;
    bool ok = false;
    int32_t i = 0;
    WalkChain(*this, [&](uint64_t off, int64_t) {
        if (i++ == index) {
            found = off;
            ok = true;
            return false;
        }
        return true;
    });
    return ok && LoadIFD(found);
}

// Opens the directory that a tag of the current one points at; `index` picks among several offsets
// stored in the same tag. The sub-reader takes over stream, base, byte order and offset width, so
// its offsets are resolved the same way.
bool TRSTIFFIFDReader::LoadSubIFD(uint16_t tag, TRSTIFFIFDReader& sub, int32_t index) const
{
    if (!FStream || index < 0) return false;
    int32_t i = FindTag(tag);
    if (i < 0) return false;
    const uint16_t t = FEntries[size_t(i)].Type;
    if (t != rsttLONG && t != rsttIFD && t != rsttLONG8 && t != rsttIFD8 && t != rsttSLONG && t != rsttUNDEFINED)
        return false;
    uint64_t off;
    if (t == rsttUNDEFINED) {
        // Some writers store the pointer as 4 undefined bytes.
        if (FEntries[size_t(i)].Count != 4) return false;
        // Four bytes always fit in the entry, so the offset can be taken straight from the value
        // field. `index` plays no part in this form.
        off = U32(FEntries[size_t(i)].Value);
    } else {
        // The default 0 makes a missing element fail the next test. That test also refuses 64-bit
        // offsets too large for int64_t, which arrive here as negative numbers.
        int64_t v = GetInteger(tag, uint64_t(index), 0);
        if (v <= 0) return false;
        off = uint64_t(v);
    }
    if (off == FIfdOffset) return false; // a directory pointing at itself
    sub.Attach(*FStream, FBase, FLittle, FBig);
    // Lets LoadPage on the sub-reader walk a chain that begins at this directory.
    sub.FFirstIFD = off;
    return sub.LoadIFD(off);
}

// Searches in file order without relying on sorted tags. If a tag occurs twice, the first entry
// wins; -1 means the tag is absent.
int32_t TRSTIFFIFDReader::FindTag(uint16_t tag) const
{
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Tag == tag) return int32_t(i);
    return -1;
}

uint16_t TRSTIFFIFDReader::TagType(uint16_t tag) const
{
    int32_t i = FindTag(tag);
    return i < 0 ? 0 : FEntries[size_t(i)].Type;
}

// This is the count the entry states. It is not compared with the data actually present, which
// ValueLocation does when a value is fetched.
uint64_t TRSTIFFIFDReader::TagCount(uint16_t tag) const
{
    int32_t i = FindTag(tag);
    return i < 0 ? 0 : FEntries[size_t(i)].Count;
}

// Reads the value field as one offset-wide integer, whatever the type and count. An inline
// big-endian SHORT 5 in a classic file is stored as 00 05 00 00 and comes out as 327680, so use
// GetInteger for ordinary values.
uint64_t TRSTIFFIFDReader::RawValue(uint16_t tag) const
{
    int32_t i = FindTag(tag);
    if (i < 0) return 0;
    return FBig ? U64(FEntries[size_t(i)].Value) : U32(FEntries[size_t(i)].Value);
}

// Decides whether an entry's values sit in the entry itself or elsewhere in the stream, and checks
// the stream range before anybody reads it. For inline values `pos` is 0 and carries no meaning.
bool TRSTIFFIFDReader::ValueLocation(const TRSTIFFIFDEntry& e, int64_t& pos, uint64_t& size, bool& isInline) const
{
    const int ts = RSTIFFTypeSize(e.Type);
    if (ts == 0 || !FStream) return false;
    // The count comes from the file, so the product is tested for overflow before it is formed.
    if (e.Count > std::numeric_limits<uint64_t>::max() / uint64_t(ts)) return false;
    size = e.Count * uint64_t(ts);
    // The limit is the offset width. Three SHORTs take 6 bytes: outside the entry in classic TIFF,
    // inside it in BigTIFF.
    isInline = size <= uint64_t(OffsetSize());
    if (isInline) {
        pos = 0;
        return true;
    }
    const uint64_t off = FBig ? U64(e.Value) : U32(e.Value);
    const int64_t streamSize = FStream->Size();
    if (FBase < 0 || FBase > streamSize) return false;
    const uint64_t avail = uint64_t(streamSize - FBase);
    // `off` is tested first so that avail - off cannot wrap around.
    if (off > avail || size > avail - off) return false;
    pos = FBase + int64_t(off);
    return true;
}

// Delivers all values of a tag as raw bytes in file order, without swapping. An entry with count
// zero succeeds with an empty vector; a failure also leaves the vector empty, so only the result
// tells them apart.
bool TRSTIFFIFDReader::GetBytes(uint16_t tag, std::vector<uint8_t>& out) const
{
    out.clear();
    int32_t i = FindTag(tag);
    if (i < 0) return false;
    const TRSTIFFIFDEntry& e = FEntries[size_t(i)];
    int64_t pos;
    uint64_t size;
    bool isInline;
    if (!ValueLocation(e, pos, size, isInline)) return false;
    if (isInline) {
        out.assign(e.Value, e.Value + size);
        return true;
    }
    // ValueLocation has already limited the size to what the stream holds, so a false count cannot
    // force a larger allocation.
    out.resize(size_t(size));
    if (!ReadAt(*FStream, pos, out.data(), size)) {
        out.clear();
        return false;
    }
    return true;
}

namespace {

// Decodes one component from file-order bytes. AsInteger and AsReal each fall back on the other
// for types they do not list, so a type added to RSTIFFTypeSize must be listed in at least one of
// them, or the two would call each other without end.
struct TValueReader {
    const TRSTIFFIFDReader& r;
    uint16_t type;
    int64_t AsInteger(const uint8_t* p) const
    {
        switch (type) {
        case rsttBYTE:
        case rsttUNDEFINED:
        case rsttASCII:
            return p[0];
        case rsttSBYTE:
            return int8_t(p[0]);
        case rsttSHORT:
            return r.U16(p);
        case rsttSSHORT:
            return int16_t(r.U16(p));
        case rsttLONG:
        case rsttIFD:
            return r.U32(p);
        case rsttSLONG:
            return int32_t(r.U32(p));
        case rsttLONG8:
        case rsttIFD8:
        case rsttSLONG8:
            // Values above the int64_t maximum turn negative here. GetIntegers casts back to
            // unsigned, which restores them.
            return int64_t(r.U64(p));
        default: {
            // Reached by the rational and floating-point types. The fraction is cut off, so 7/2
            // gives 3, and a zero denominator gives 0.
            double d = AsReal(p, 0);
            // Converting NaN or an out-of-range double to an integer is undefined in C++, so such
            // values become 0. The limit lies slightly inside the int64_t range.
            if (std::isnan(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
            return int64_t(d);
        }
        }
    }
    // `def` is returned only for a rational with a zero denominator; the other types ignore it.
    double AsReal(const uint8_t* p, double def) const
    {
        switch (type) {
        case rsttRATIONAL: {
            uint32_t n = r.U32(p), d = r.U32(p + 4);
            return d == 0 ? def : double(n) / double(d);
        }
        case rsttSRATIONAL: {
            int32_t n = int32_t(r.U32(p)), d = int32_t(r.U32(p + 4));
            return d == 0 ? def : double(n) / double(d);
        }
        case rsttFLOAT: {
            // U32 settles the byte order first; memcpy then reinterprets the bits without breaking
            // the aliasing rules.
            uint32_t b = r.U32(p);
            float f;
            std::memcpy(&f, &b, 4);
            return f;
        }
        case rsttDOUBLE: {
            uint64_t b = r.U64(p);
            double f;
            std::memcpy(&f, &b, 8);
            return f;
        }
        // Unsigned 64-bit types are converted directly, because a detour through AsInteger would
        // make large values negative. SLONG8 is signed and takes that route in the default branch.
        case rsttLONG8:
        case rsttIFD8:
            return double(r.U64(p));
        default:
            return double(AsInteger(p));
        }
    }
};

} // namespace

// Fetches a single component, so one element of a long array can be read without loading the rest.
// `v` must have room for 8 bytes, the largest component size.
bool TRSTIFFIFDReader::ValueBytes(uint16_t tag, uint64_t index, uint8_t* v, uint16_t& type) const
{
    int32_t i = FindTag(tag);
    if (i < 0) return false;
    const TRSTIFFIFDEntry& e = FEntries[size_t(i)];
    // This test also protects the offset arithmetic below: ValueLocation has checked Count times
    // the size, and the index stays under Count.
    if (index >= e.Count) return false;
    int64_t pos;
    uint64_t size;
    bool isInline;
    if (!ValueLocation(e, pos, size, isInline)) return false;
    const int ts = RSTIFFTypeSize(e.Type);
    if (isInline)
        std::memcpy(v, e.Value + index * uint64_t(ts), size_t(ts));
    else if (!ReadAt(*FStream, pos + int64_t(index * uint64_t(ts)), v, uint64_t(ts)))
        return false;
    type = e.Type;
    return true;
}

// `def` comes back when the tag is missing, the index is out of range or the data cannot be read.
// A stored rational with a zero denominator is different: it gives 0.
int64_t TRSTIFFIFDReader::GetInteger(uint16_t tag, uint64_t index, int64_t def) const
{
    uint8_t v[8];
    uint16_t type;
    if (!ValueBytes(tag, index, v, type)) return def;
    return TValueReader{*this, type}.AsInteger(v);
}

// Unlike GetInteger, this hands `def` on to the decoder, so a zero denominator also yields the
// default.
double TRSTIFFIFDReader::GetReal(uint16_t tag, uint64_t index, double def) const
{
    uint8_t v[8];
    uint16_t type;
    if (!ValueBytes(tag, index, v, type)) return def;
    return TValueReader{*this, type}.AsReal(v, def);
}

// Returns an empty vector both for a missing tag and for unreadable data. Negative values of
// signed types wrap to large unsigned numbers.
std::vector<uint64_t> TRSTIFFIFDReader::GetIntegers(uint16_t tag) const
{
    std::vector<uint64_t> out;
    std::vector<uint8_t> bytes;
    if (!GetBytes(tag, bytes)) return out;
    const uint16_t type = TagType(tag);
    // The size cannot be zero here, because GetBytes fails for unknown types; the division below
    // relies on that.
    const size_t ts = size_t(RSTIFFTypeSize(type));
    TValueReader vr{*this, type};
    out.reserve(bytes.size() / ts);
    for (size_t p = 0; p + ts <= bytes.size(); p += ts) out.push_back(uint64_t(vr.AsInteger(bytes.data() + p)));
    return out;
}

std::vector<double> TRSTIFFIFDReader::GetReals(uint16_t tag) const
{
    std::vector<double> out;
    std::vector<uint8_t> bytes;
    if (!GetBytes(tag, bytes)) return out;
    const uint16_t type = TagType(tag);
    const size_t ts = size_t(RSTIFFTypeSize(type));
    TValueReader vr{*this, type};
    out.reserve(bytes.size() / ts);
    // A zero denominator becomes 0 instead of being left out, so positions in the result still
    // match the indexes in the file.
    for (size_t p = 0; p + ts <= bytes.size(); p += ts) out.push_back(vr.AsReal(bytes.data() + p, 0));
    return out;
}

// Returns the text up to the first zero byte, so only the first of several strings in one tag.
// Types other than the four single-byte ones give an empty string.
std::string TRSTIFFIFDReader::GetASCII(uint16_t tag, bool trim) const
{
    std::vector<uint8_t> bytes;
    if (!GetBytes(tag, bytes)) return {};
    const uint16_t type = TagType(tag);
    if (type != rsttASCII && type != rsttBYTE && type != rsttUNDEFINED && type != rsttSBYTE) return {};
    std::string s(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t(0)));
    if (trim) {
        size_t b = 0, e = s.size();
        while (b < e && (unsigned char)s[b] <= ' ') ++b;
        while (e > b && (unsigned char)s[e - 1] <= ' ') --e;
        // Blanks and control characters have been skipped at both ends. The comparison is
        // unsigned, so bytes above 127, such as accented letters, are kept.
        s = s.substr(b, e - b);
    }
    return s;
}

// Reads little-endian units whatever the file's byte order, which is how AddUCS2 stores them too.
// Stops at a zero unit and ignores an odd last byte.
std::u16string TRSTIFFIFDReader::GetUCS2(uint16_t tag) const
{
    std::vector<uint8_t> bytes;
    if (!GetBytes(tag, bytes)) return {};
    std::u16string s;
    for (size_t p = 0; p + 1 < bytes.size(); p += 2) {
        char16_t c = char16_t(RSGetLE16(&bytes[p]));
        if (c == 0) break;
        s += c;
    }
    return s;
}

// Expects the header at the current position and restores that position afterwards. Gives 0 when
// there is no valid header; directories reached through pointer tags are not counted.
int32_t TIFFPageCount(TRSStream& stream)
{
    const int64_t start = stream.Position();
    TRSTIFFIFDReader r;
    int32_t n = 0;
    if (r.ReadHeader(stream, true)) n = WalkChain(r, [](uint64_t, int64_t) { return true; });
    stream.SetPosition(start);
    return n;
}

// Collects the chain so that links can be rewritten later. links[i] is the stream position of the
// field that holds ifdOffsets[i], and one more link follows for the field after the last
// directory, so `links` is one longer. The result reflects the header alone: a chain broken
// further on still gives true, with the directories found up to there.
bool RSTIFFChainLinks(TRSStream& stream, std::vector<uint64_t>& ifdOffsets, std::vector<int64_t>& links)
{
    ifdOffsets.clear();
    links.clear();
    const int64_t start = stream.Position();
    TRSTIFFIFDReader r;
    const bool ok = r.ReadHeader(stream, true);
    if (ok) {
        // The first link is the header's own offset field, at byte 4 in classic TIFF and byte 8 in
        // BigTIFF.
        links.push_back(start + (r.BigTIFF() ? 8 : 4));
        WalkChain(r, [&](uint64_t off, int64_t link) {
            ifdOffsets.push_back(off);
            links.push_back(link);
            return true;
        });
    }
    stream.SetPosition(start);
    return ok;
}

// ---------------------------------------------------------------- writer

namespace {

void PutU16(TRSStream& s, bool little, uint16_t v)
{
    little ? s.WriteU16(v) : s.WriteU16BE(v);
}
void PutU32(TRSStream& s, bool little, uint32_t v)
{
    little ? s.WriteU32(v) : s.WriteU32BE(v);
}
// The big-endian form goes out as two 32-bit halves, the high half first.
void PutU64(TRSStream& s, bool little, uint64_t v)
{
    if (little) {
        s.WriteU64(v);
    } else {
        s.WriteU32BE(uint32_t(v >> 32));
        s.WriteU32BE(uint32_t(v));
    }
}

// Lays an offset out in file byte order, because WriteIFD copies the value field verbatim. In a
// classic big-endian file 0x1234 becomes 00 00 12 34.
void StoreOffset(uint8_t* field, bool little, bool big, uint64_t v)
{
    const int n = big ? 8 : 4;
    for (int i = 0; i < n; ++i) {
        uint8_t b = uint8_t(v >> (8 * i));
        field[little ? i : n - 1 - i] = b;
    }
}

} // namespace

// Writes the first-directory offset as zero and returns the position of that field. The caller
// passes it to PatchLink once WriteIFD has told the real offset; ReadHeader refuses a file in
// which it is still zero.
int64_t RSWriteTIFFHeader(TRSStream& stream, bool littleEndian, bool bigTIFF)
{
    const uint8_t order = littleEndian ? 'I' : 'M';
    stream.WriteU8(order);
    stream.WriteU8(order);
    PutU16(stream, littleEndian, bigTIFF ? 43 : 42);
    if (bigTIFF) {
        // The BigTIFF offset size and reserved word, the same two values ReadHeader insists on.
        PutU16(stream, littleEndian, 8);
        PutU16(stream, littleEndian, 0);
    }
    const int64_t link = stream.Position();
    if (bigTIFF)
        PutU64(stream, littleEndian, 0);
    else
        PutU32(stream, littleEndian, 0);
    return link;
}

// Base, byte order and width must match the header already in the stream, since offsets and values
// are laid out by them. Several writers may share one stream, as the sub-directories below do.
TRSTIFFIFDWriter::TRSTIFFIFDWriter(TRSStream& stream, int64_t base, bool littleEndian, bool bigTIFF)
    : FStream(stream), FBase(base), FLittle(littleEndian), FBig(bigTIFF)
{
}

// TIFF wants values and directories at even offsets. Evenness is judged from the base, not from
// the start of the stream, because the base itself may be odd.
void TRSTIFFIFDWriter::Align()
{
    const int64_t pos = FStream.Position();
    if ((pos - FBase) & 1) FStream.WriteU8(0);
}

// Takes `count` components in little-endian order, whatever the byte order of the file. Values too
// large for the entry go to the stream at once, so they end up in front of the directory that
// refers to them.
void TRSTIFFIFDWriter::AddEntry(uint16_t tag, uint16_t type, uint64_t count, const void* data)
{
    const int ts = RSTIFFTypeSize(type);
    if (ts == 0) throw ERSException("Invalid TIFF field type");
    const uint64_t size = count * uint64_t(ts);
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Swapping happens before the choice between inline and stream storage, so both forms are in
    // file order from here on.
    if (!FLittle) SwapValues(bytes.data(), size, type);
    TRSTIFFIFDEntry e;
    e.Tag = tag;
    e.Type = type;
    e.Count = count;
    const uint64_t field = FBig ? 8 : 4;
    if (size <= field) {
        // Short values start at the first byte of the field in both byte orders, as TIFF
        // prescribes; ValueBytes reads them from there.
        std::memcpy(e.Value, bytes.data(), size_t(size));
    } else {
        Align();
        const int64_t pos = FStream.Position();
        const uint64_t off = uint64_t(pos - FBase);
        // A classic file can address only 4 GB from the base, and the end of the data has to stay
        // within that as well as its start.
        if (!FBig && off + size > 0xFFFFFFFFull) throw ERSException("TIFF file too large for 32-bit offsets");
        FStream.WriteBuffer(bytes.data(), int64_t(size));
        StoreOffset(e.Value, FLittle, FBig, off);
    }
    // Adding a tag again replaces its entry, so a directory holds each tag once. Data the old
    // entry had put on the stream stays there without a reference.
    for (auto& old : FEntries) {
        if (old.Tag == tag) {
            old = e;
            return;
        }
    }
    FEntries.push_back(e);
}

void TRSTIFFIFDWriter::AddShort(uint16_t tag, uint16_t v)
{
    AddShorts(tag, {v});
}

// Builds the little-endian form AddEntry expects, independent of the byte order of the machine.
void TRSTIFFIFDWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& v)
{
    std::vector<uint8_t> b;
    for (uint16_t x : v) RSAppendLE16(b, x);
    AddEntry(tag, rsttSHORT, v.size(), b.data());
}

void TRSTIFFIFDWriter::AddLong(uint16_t tag, uint32_t v)
{
    AddLongs(tag, {v});
}

void TRSTIFFIFDWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& v)
{
    std::vector<uint8_t> b;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
    AddEntry(tag, rsttLONG, v.size(), b.data());
}

// Turns a double into a reduced fraction whose terms fit 32 bits. NaN gives 0/1, negative values
// become 0 in the unsigned form, and values at or beyond the limit are cut to it over 1. For
// example 2.5 scales to 25/10 and reduces to 5/2.
void RSDoubleToRational(double v, bool isSigned, int64_t& num, int64_t& den)
{
    const double maxTerm = isSigned ? 2147483647.0 : 4294967295.0;
    num = 0;
    den = 1;
    if (std::isnan(v)) return;
    if (!isSigned && v < 0) v = 0;
    if (std::fabs(v) >= maxTerm) {
        num = int64_t(v < 0 ? -maxTerm : maxTerm);
        return;
    }
    // Smallest power of ten that makes the value whole, while the terms fit.
    int64_t d = 1;
    // The denominator grows to at most 10^9. One third never becomes whole and ends as
    // 333333333/1000000000.
    for (int k = 0; k < 9; ++k) {
        double scaled = v * double(d);
        // The test allows a small relative error, because decimal fractions have no exact binary
        // form and their scaled values can miss the whole number slightly.
        if (std::fabs(scaled - std::nearbyint(scaled)) < 1e-9 * std::max(1.0, std::fabs(scaled))) break;
        // Stops before a step that would push the numerator or the denominator past the limit; the
        // value is then rounded at the precision reached.
        if (std::fabs(v * double(d * 10)) >= maxTerm || double(d * 10) > maxTerm) break;
        d *= 10;
    }
    int64_t n = int64_t(std::nearbyint(v * double(d)));
    int64_t g = std::gcd(n < 0 ? -n : n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    num = n;
    den = d;
}

// Stores unsigned fractions, so negative inputs are written as 0/1. AddSRational is the one that
// keeps a sign.
void TRSTIFFIFDWriter::AddRationals(uint16_t tag, const std::vector<double>& v)
{
    std::vector<uint8_t> b;
    for (double x : v) {
        int64_t n, d;
        RSDoubleToRational(x, false, n, d);
        // Numerator first, each term as a separate little-endian 32-bit word, which matches the
        // 4-byte unit SwapUnit gives for rationals.
        for (uint32_t w : {uint32_t(n), uint32_t(d)})
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
    }
    AddEntry(tag, rsttRATIONAL, v.size(), b.data());
}

void TRSTIFFIFDWriter::AddSRational(uint16_t tag, double v)
{
    int64_t n, d;
    RSDoubleToRational(v, true, n, d);
    std::vector<uint8_t> b;
    // Going through int32_t keeps the two's complement bits of a negative numerator: -1 is stored
    // as 0xFFFFFFFF.
    for (uint32_t w : {uint32_t(int32_t(n)), uint32_t(int32_t(d))})
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
    AddEntry(tag, rsttSRATIONAL, 1, b.data());
}

// The terminating zero is part of the count, as TIFF requires. A one-letter text thus takes two
// bytes and stays inside the entry.
void TRSTIFFIFDWriter::AddASCII(uint16_t tag, const std::string& text)
{
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    AddEntry(tag, rsttASCII, b.size(), b.data());
}

void TRSTIFFIFDWriter::AddUndefined(uint16_t tag, const std::vector<uint8_t>& bytes)
{
    AddEntry(tag, rsttUNDEFINED, bytes.size(), bytes.data());
}

void TRSTIFFIFDWriter::AddBytes(uint16_t tag, const std::vector<uint8_t>& bytes)
{
    AddEntry(tag, rsttBYTE, bytes.size(), bytes.data());
}

// Fills eight bytes in little-endian order; a classic file takes only the first four, which are
// the low half of the offset.
void TRSTIFFIFDWriter::AddIFDPointer(uint16_t tag, uint64_t offset)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(offset >> (8 * i));
    if (FBig)
        AddEntry(tag, rsttLONG8, 1, b);
    else
        AddEntry(tag, rsttLONG, 1, b);
}

bool TRSTIFFIFDWriter::HasTag(uint16_t tag) const
{
    for (const auto& e : FEntries)
        if (e.Tag == tag) return true;
    return false;
}

// Emits the collected entries as a directory and returns its base-relative offset, for use in a
// link or a pointer tag. `nextIFD` is 0 when nothing follows yet. The entry list is emptied, so
// the writer can build another directory.
uint64_t TRSTIFFIFDWriter::WriteIFD(uint64_t nextIFD)
{
    Align();
    const int64_t pos = FStream.Position();
    const uint64_t off = uint64_t(pos - FBase);
    if (!FBig && off > 0xFFFFFFFFull) throw ERSException("TIFF file too large for 32-bit offsets");
    // TIFF requires ascending tags. Sorting here lets callers add them in any order.
    std::stable_sort(FEntries.begin(), FEntries.end(),
        [](const TRSTIFFIFDEntry& a, const TRSTIFFIFDEntry& b) { return a.Tag < b.Tag; });
    if (FBig)
        PutU64(FStream, FLittle, FEntries.size());
    else
        PutU16(FStream, FLittle, uint16_t(std::min<size_t>(FEntries.size(), 65535)));
    // A classic directory has a 16-bit entry count; the loop uses the same cap, so the count and
    // the entries written agree.
    size_t n = FBig ? FEntries.size() : std::min<size_t>(FEntries.size(), 65535);
    for (size_t i = 0; i < n; ++i) {
        const auto& e = FEntries[i];
        PutU16(FStream, FLittle, e.Tag);
        PutU16(FStream, FLittle, e.Type);
        if (FBig)
            PutU64(FStream, FLittle, e.Count);
        else
            PutU32(FStream, FLittle, uint32_t(e.Count));
        // The value field is already in file order, either swapped by AddEntry or laid out by
        // StoreOffset, and must not be swapped again.
        FStream.WriteBuffer(e.Value, FBig ? 8 : 4);
    }
    // Remembered before the link is written, so that the caller can later chain another directory
    // through PatchLink.
    FNextLink = FStream.Position();
    if (FBig)
        PutU64(FStream, FLittle, nextIFD);
    else
        PutU32(FStream, FLittle, uint32_t(nextIFD));
    FEntries.clear();
    return off;
}

// Overwrites a link written earlier and returns to the old position, so appending can continue.
// `linkPosition` is an absolute stream position; `offset` counts from the base.
void TRSTIFFIFDWriter::PatchLink(int64_t linkPosition, uint64_t offset)
{
    const int64_t keep = FStream.Position();
    FStream.SetPosition(linkPosition);
    if (FBig)
        PutU64(FStream, FLittle, offset);
    else
        PutU32(FStream, FLittle, uint32_t(offset));
    FStream.SetPosition(keep);
}

// ---------------------------------------------------------------- EXIF reading

namespace {

// 8-bit text of a file: valid UTF-8 is kept, anything else is Windows-1252.
std::string FileText(const std::string& raw)
{
    return RSIsValidUtf8(raw) ? raw : RSCp1252ToUtf8(raw);
}

// Text for a file: Windows-1252 when every character has a code there, else UTF-8.
std::string TextForFile(const std::string& utf8)
{
    // A single character without a Windows-1252 code switches the whole text to UTF-8, so the two
    // encodings are not mixed within one value.
    std::u32string u = RSUtf8ToUtf32(utf8);
    for (char32_t c : u)
        if (RSCharToCp1252(c) < 0) return utf8;
    return RSUtf8ToCp1252(utf8);
}

std::string Ascii(const TRSTIFFIFDReader& r, uint16_t tag)
{
    return FileText(r.GetASCII(tag, true));
}

// A 4-character version text stored as UNDEFINED bytes ("0230").
std::string VersionText(const TRSTIFFIFDReader& r, uint16_t tag)
{
    std::vector<uint8_t> b;
    if (!r.GetBytes(tag, b)) return {};
    std::string s;
    // Stops at a zero byte, so the result may be shorter than four characters.
    for (uint8_t c : b) {
        if (c == 0) break;
        s += char(c);
    }
    return s.substr(0, 4);
}

// The first 8 bytes of the comment name its character code, padded with zeros; the text follows. A
// value shorter than that is ignored and the parameters keep what they had.
void ReadUserComment(const TRSTIFFIFDReader& r, TIOParams& p)
{
    std::vector<uint8_t> b;
    if (!r.GetBytes(37510, b) || b.size() < 8) return;
    // Cuts the padding, so the bytes "ASCII" followed by three zeros give the code "ASCII".
    std::string code(b.begin(), std::find(b.begin(), b.begin() + 8, uint8_t(0)));
    p.EXIF_UserCommentCode = code;
    std::u16string text;
    if (code == "UNICODE") {
        // UTF-16 in the byte order of the file, unless a byte-order mark says otherwise.
        bool little = r.LittleEndian();
        // The text begins after the 8-byte code, or at 10 when a two-byte mark has to be skipped
        // as well.
        size_t start = 8;
        if (b.size() >= 10 && b[8] == 0xFF && b[9] == 0xFE) {
            little = true;
            start = 10;
        } else if (b.size() >= 10 && b[8] == 0xFE && b[9] == 0xFF) {
            little = false;
            start = 10;
        }
        for (size_t i = start; i + 1 < b.size(); i += 2) text += char16_t(RSGet16(&b[i], !little));
    } else {
        // Codes other than UNICODE are all handled as 8-bit text.
        std::string raw(b.begin() + 8, b.end());
        text = RSUtf8ToUtf16(FileText(raw));
    }
    while (!text.empty() && (text.back() == 0 || text.back() == u' ')) text.pop_back();
    p.EXIF_UserComment = text;
}

// Each element serves as its own default, so elements the file lacks, or stores with a zero
// denominator, keep their present value.
template <size_t N>
void ReadReals(const TRSTIFFIFDReader& r, uint16_t tag, std::array<double, N>& out)
{
    if (!r.HasTag(tag)) return;
    for (size_t i = 0; i < N; ++i) out[i] = r.GetReal(tag, i, out[i]);
}

// Bounded by the count in the file: a tag with one number sets the first element and leaves the
// others as they were.
template <size_t N>
void ReadInts(const TRSTIFFIFDReader& r, uint16_t tag, std::array<int32_t, N>& out)
{
    if (!r.HasTag(tag)) return;
    for (size_t i = 0; i < N && i < r.TagCount(tag); ++i) out[i] = int32_t(r.GetInteger(tag, i, out[i]));
}

// A number outside the 32-bit range gives the default instead of being truncated; an unsigned LONG
// of 4294967295 is such a case.
int32_t Int(const TRSTIFFIFDReader& r, uint16_t tag, int32_t def)
{
    int64_t v = r.GetInteger(tag, 0, def);
    return v > INT32_MAX || v < INT32_MIN ? def : int32_t(v);
}

// Only tags present in the directory change the parameters, so values from an earlier source
// survive where this one is silent.
void ReadMainDirectory(const TRSTIFFIFDReader& r, TIOParams& p)
{
    if (r.HasTag(270)) p.EXIF_ImageDescription = Ascii(r, 270);
    if (r.HasTag(271)) p.EXIF_Make = Ascii(r, 271);
    if (r.HasTag(272)) p.EXIF_Model = Ascii(r, 272);
    if (r.HasTag(274)) {
        // The default 0 lies outside the valid range 1 to 8, so an unreadable value leaves the
        // orientation unchanged, like an invalid one.
        int32_t o = Int(r, 274, 0);
        if (o >= 1 && o <= 8) p.SetEXIF_Orientation(o);
    }
    // The two resolutions are stored together. If only one tag exists, the other keeps its current
    // value.
    if (r.HasTag(282) || r.HasTag(283))
        p.StoreEXIFResolution(r.GetReal(282, 0, p.EXIF_XResolution()), r.GetReal(283, 0, p.EXIF_YResolution()));
    if (r.HasTag(296)) p.EXIF_ResolutionUnit = Int(r, 296, 0);
    if (r.HasTag(305)) p.EXIF_Software = Ascii(r, 305);
    if (r.HasTag(306)) p.EXIF_DateTime = Ascii(r, 306);
    if (r.HasTag(315)) p.EXIF_Artist = Ascii(r, 315);
    ReadReals(r, 318, p.EXIF_WhitePoint);
    ReadReals(r, 319, p.EXIF_PrimaryChromaticities);
    ReadReals(r, 529, p.EXIF_YCbCrCoefficients);
    if (r.HasTag(531)) p.EXIF_YCbCrPositioning = Int(r, 531, -1);
    ReadReals(r, 532, p.EXIF_ReferenceBlackWhite);
    if (r.HasTag(33432)) p.EXIF_Rights = Ascii(r, 33432);
    if (r.HasTag(18246)) p.EXIF_Rating = Int(r, 18246, -1);
    if (r.HasTag(40091)) p.EXIF_XPTitle = r.GetUCS2(40091);
    if (r.HasTag(40092)) p.EXIF_XPComment = r.GetUCS2(40092);
    if (r.HasTag(40093)) p.EXIF_XPAuthor = r.GetUCS2(40093);
    if (r.HasTag(40094)) p.EXIF_XPKeywords = r.GetUCS2(40094);
    if (r.HasTag(40095)) p.EXIF_XPSubject = r.GetUCS2(40095);
}

// Mode 0 skips the note and mode 4 keeps just its bytes; in other modes an attempt is made to
// split it into entries as well. The raw bytes are kept whether or not that succeeds, and they are
// what RSWriteEXIFDirectories writes back.
void ReadMakerNote(const TRSTIFFIFDReader& r, TIOParams& p)
{
    const int32_t mode = RSGlobalSettings().EXIFMakerNoteMode();
    if (mode == 0 || !r.HasTag(37500)) return;
    TRSTagsHandler note;
    if (!r.GetBytes(37500, note.Raw)) return;
    note.LittleEndian = r.LittleEndian();
    if (mode != 4 && note.Raw.size() >= 2) {
        // Parsed as a directory at the start of the note, values relative to
        // the file's base (the common layout); a note that does not parse keeps
        // its bytes only.
        const uint8_t* d = note.Raw.data();
        const size_t n = note.Raw.size();
        const uint32_t count = r.U16(d);
        // Checks that the first two bytes are a believable entry count: not zero, at most 1000,
        // and with all entries inside the note. Ten entries need 2 + 120 bytes.
        if (count > 0 && count <= 1000 && 2 + size_t(count) * 12 <= n) {
            TRSMemoryStream ms(note.Raw);
            TRSTIFFIFDReader sub;
            // The note is read as a classic directory at offset 0 in the file's byte order. `sub`
            // serves only to split the entries; longer values are fetched through `r`.
            sub.Attach(ms, 0, r.LittleEndian(), false);
            if (sub.LoadIFD(0)) {
                bool ok = true;
                // One unknown type suggests the bytes are not a plain directory, so no entries are
                // taken over at all.
                for (const auto& e : sub.Entries())
                    if (RSTIFFTypeSize(e.Type) == 0) {
                        ok = false;
                        break;
                    }
                if (ok) {
                    for (const auto& e : sub.Entries()) {
                        TRSTagEntry te;
                        te.Tag = e.Tag;
                        te.Type = e.Type;
                        te.Count = uint32_t(std::min<uint64_t>(e.Count, UINT32_MAX));
                        // Out-of-line values point into the file, not into the note.
                        const uint64_t size = e.Count * uint64_t(RSTIFFTypeSize(e.Type));
                        if (size <= 4) {
                            te.Data.assign(e.Value, e.Value + size);
                        } else {
                            std::vector<uint8_t> b;
                            // The offset is resolved against the stream and base of the enclosing
                            // file, and its range is checked before the buffer is sized.
                            const uint64_t off = r.U32(e.Value);
                            const int64_t ssize = r.Stream()->Size();
                            if (r.Base() <= ssize && off <= uint64_t(ssize - r.Base()) &&
                                size <= uint64_t(ssize - r.Base()) - off) {
                                b.resize(size_t(size));
                                // If the bytes cannot be read, the entry is still listed with its
                                // tag, type and count, but without data.
                                if (ReadAt(*r.Stream(), r.Base() + int64_t(off), b.data(), size)) te.Data = b;
                            }
                        }
                        note.Entries.push_back(std::move(te));
                    }
                }
            }
        }
    }
    p.EXIF_MakerNote = std::move(note);
}

// The defaults passed to the getters matter only when a tag exists but cannot be decoded, for
// example with a zero denominator. Fields stored through a setter are those that
// RSWriteEXIFDirectories later tests with IsEXIFTagSet; plain fields are compared there with -1, 0
// or an empty text.
void ReadEXIFDirectory(const TRSTIFFIFDReader& r, TIOParams& p)
{
    if (r.HasTag(33434)) p.SetEXIF_ExposureTime(r.GetReal(33434, 0, -1));
    if (r.HasTag(33437)) p.SetEXIF_FNumber(r.GetReal(33437, 0, -1));
    if (r.HasTag(34850)) p.SetEXIF_ExposureProgram(Int(r, 34850, -1));
    ReadInts(r, 34855, p.EXIF_ISOSpeedRatings);
    if (r.HasTag(36864)) p.EXIF_ExifVersion = VersionText(r, 36864);
    if (r.HasTag(36867)) p.EXIF_DateTimeOriginal = Ascii(r, 36867);
    if (r.HasTag(36868)) p.EXIF_DateTimeDigitized = Ascii(r, 36868);
    if (r.HasTag(37122)) p.SetEXIF_CompressedBitsPerPixel(r.GetReal(37122, 0, 0));
    if (r.HasTag(37377)) p.SetEXIF_ShutterSpeedValue(r.GetReal(37377, 0, -1));
    if (r.HasTag(37378)) p.SetEXIF_ApertureValue(r.GetReal(37378, 0, -1));
    // Brightness and exposure bias may really be -1, so -1000 stands for an undecodable value
    // here.
    if (r.HasTag(37379)) p.SetEXIF_BrightnessValue(r.GetReal(37379, 0, -1000));
    if (r.HasTag(37380)) p.SetEXIF_ExposureBiasValue(r.GetReal(37380, 0, -1000));
    if (r.HasTag(37381)) p.SetEXIF_MaxApertureValue(r.GetReal(37381, 0, -1000));
    if (r.HasTag(37382)) p.SetEXIF_SubjectDistance(r.GetReal(37382, 0, -1));
    if (r.HasTag(37383)) p.SetEXIF_MeteringMode(Int(r, 37383, -1));
    if (r.HasTag(37384)) p.SetEXIF_LightSource(Int(r, 37384, -1));
    if (r.HasTag(37385)) p.SetEXIF_Flash(Int(r, 37385, -1));
    if (r.HasTag(37386)) p.SetEXIF_FocalLength(r.GetReal(37386, 0, -1));
    ReadInts(r, 37396, p.EXIF_SubjectArea);
    ReadMakerNote(r, p);
    ReadUserComment(r, p);
    if (r.HasTag(37520)) p.EXIF_SubsecTime = Ascii(r, 37520);
    if (r.HasTag(37521)) p.EXIF_SubsecTimeOriginal = Ascii(r, 37521);
    if (r.HasTag(37522)) p.EXIF_SubsecTimeDigitized = Ascii(r, 37522);
    if (r.HasTag(40960)) p.EXIF_FlashPixVersion = VersionText(r, 40960);
    if (r.HasTag(40961)) p.SetEXIF_ColorSpace(Int(r, 40961, -1));
    if (r.HasTag(40962)) p.SetEXIF_ExifImageWidth(Int(r, 40962, 0));
    if (r.HasTag(40963)) p.SetEXIF_ExifImageHeight(Int(r, 40963, 0));
    if (r.HasTag(40964)) p.EXIF_RelatedSoundFile = Ascii(r, 40964);
    if (r.HasTag(41486)) p.SetEXIF_FocalPlaneXResolution(r.GetReal(41486, 0, -1));
    if (r.HasTag(41487)) p.SetEXIF_FocalPlaneYResolution(r.GetReal(41487, 0, -1));
    if (r.HasTag(41488)) p.SetEXIF_FocalPlaneResolutionUnit(Int(r, 41488, -1));
    ReadInts(r, 41492, p.EXIF_SubjectLocation);
    if (r.HasTag(41493)) p.SetEXIF_ExposureIndex(r.GetReal(41493, 0, -1));
    if (r.HasTag(41495)) p.SetEXIF_SensingMethod(Int(r, 41495, -1));
    // File source and scene type are single UNDEFINED bytes, which the integer getter reads as 0
    // to 255.
    if (r.HasTag(41728)) p.SetEXIF_FileSource(Int(r, 41728, -1));
    if (r.HasTag(41729)) p.SetEXIF_SceneType(Int(r, 41729, -1));
    if (r.HasTag(41986)) p.EXIF_ExposureMode = Int(r, 41986, -1);
    if (r.HasTag(41987)) p.EXIF_WhiteBalance = Int(r, 41987, -1);
    if (r.HasTag(41988)) p.EXIF_DigitalZoomRatio = r.GetReal(41988, 0, -1);
    if (r.HasTag(41989)) p.EXIF_FocalLengthIn35mmFilm = Int(r, 41989, -1);
    if (r.HasTag(41990)) p.EXIF_SceneCaptureType = Int(r, 41990, -1);
    if (r.HasTag(41991)) p.EXIF_GainControl = Int(r, 41991, -1);
    if (r.HasTag(41992)) p.EXIF_Contrast = Int(r, 41992, -1);
    if (r.HasTag(41993)) p.EXIF_Saturation = Int(r, 41993, -1);
    if (r.HasTag(41994)) p.EXIF_Sharpness = Int(r, 41994, -1);
    if (r.HasTag(41996)) p.EXIF_SubjectDistanceRange = Int(r, 41996, -1);
    if (r.HasTag(42016)) p.EXIF_ImageUniqueID = Ascii(r, 42016);
    if (r.HasTag(42032)) p.EXIF_CameraOwnerName = Ascii(r, 42032);
    if (r.HasTag(42033)) p.EXIF_BodySerialNumber = Ascii(r, 42033);
    if (r.HasTag(42035)) p.EXIF_LensMake = Ascii(r, 42035);
    if (r.HasTag(42036)) p.EXIF_LensModel = Ascii(r, 42036);
    if (r.HasTag(42037)) p.EXIF_LensSerialNumber = Ascii(r, 42037);
    if (r.HasTag(42240)) p.EXIF_Gamma = r.GetReal(42240, 0, -1);
}

// Degrees, minutes and seconds, or the parts of a time, are three values of one tag. Without the
// tag the outputs stay untouched; with it, parts that are missing become 0.
void ReadDMS(const TRSTIFFIFDReader& r, uint16_t tag, double& d, double& m, double& s)
{
    if (!r.HasTag(tag)) return;
    d = r.GetReal(tag, 0, 0);
    m = r.GetReal(tag, 1, 0);
    s = r.GetReal(tag, 2, 0);
}

// GPS tags have a numbering of their own that starts at 0, so `r` must hold the GPS directory; the
// same small numbers mean something else elsewhere, as tags 1 and 2 do in the interoperability
// directory.
void ReadGPSDirectory(const TRSTIFFIFDReader& r, TIOParams& p)
{
    if (r.HasTag(0)) {
        std::string v;
        for (uint64_t i = 0; i < std::min<uint64_t>(r.TagCount(0), 4); ++i) {
            if (i) v += '.';
            v += std::to_string(r.GetInteger(0, i, 0));
        }
        p.EXIF_GPSVersionID = v;
    }
    if (r.HasTag(1)) p.EXIF_GPSLatitudeRef = Ascii(r, 1);
    ReadDMS(r, 2, p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes, p.EXIF_GPSLatitudeSeconds);
    if (r.HasTag(3)) p.EXIF_GPSLongitudeRef = Ascii(r, 3);
    ReadDMS(r, 4, p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes, p.EXIF_GPSLongitudeSeconds);
    // Kept as the decimal text of the stored number, which the writer converts back with atoi.
    if (r.HasTag(5)) p.EXIF_GPSAltitudeRef = std::to_string(r.GetInteger(5, 0, 0));
    if (r.HasTag(6)) p.EXIF_GPSAltitude = r.GetReal(6, 0, 0);
    ReadDMS(r, 7, p.EXIF_GPSTimeStampHour, p.EXIF_GPSTimeStampMinute, p.EXIF_GPSTimeStampSecond);
    if (r.HasTag(8)) p.EXIF_GPSSatellites = Ascii(r, 8);
    if (r.HasTag(9)) p.EXIF_GPSStatus = Ascii(r, 9);
    if (r.HasTag(10)) p.EXIF_GPSMeasureMode = Ascii(r, 10);
    if (r.HasTag(11)) p.EXIF_GPSDOP = r.GetReal(11, 0, 0);
    if (r.HasTag(12)) p.EXIF_GPSSpeedRef = Ascii(r, 12);
    if (r.HasTag(13)) p.EXIF_GPSSpeed = r.GetReal(13, 0, 0);
    if (r.HasTag(14)) p.EXIF_GPSTrackRef = Ascii(r, 14);
    if (r.HasTag(15)) p.EXIF_GPSTrack = r.GetReal(15, 0, 0);
    if (r.HasTag(16)) p.EXIF_GPSImgDirectionRef = Ascii(r, 16);
    if (r.HasTag(17)) p.EXIF_GPSImgDirection = r.GetReal(17, 0, 0);
    if (r.HasTag(18)) p.EXIF_GPSMapDatum = Ascii(r, 18);
    if (r.HasTag(19)) p.EXIF_GPSDestLatitudeRef = Ascii(r, 19);
    ReadDMS(r, 20, p.EXIF_GPSDestLatitudeDegrees, p.EXIF_GPSDestLatitudeMinutes, p.EXIF_GPSDestLatitudeSeconds);
    if (r.HasTag(21)) p.EXIF_GPSDestLongitudeRef = Ascii(r, 21);
    ReadDMS(r, 22, p.EXIF_GPSDestLongitudeDegrees, p.EXIF_GPSDestLongitudeMinutes, p.EXIF_GPSDestLongitudeSeconds);
    if (r.HasTag(23)) p.EXIF_GPSDestBearingRef = Ascii(r, 23);
    if (r.HasTag(24)) p.EXIF_GPSDestBearing = r.GetReal(24, 0, 0);
    if (r.HasTag(25)) p.EXIF_GPSDestDistanceRef = Ascii(r, 25);
    if (r.HasTag(26)) p.EXIF_GPSDestDistance = r.GetReal(26, 0, 0);
    if (r.HasTag(29)) p.EXIF_GPSDateStamp = Ascii(r, 29);
}

} // namespace

// Reads the main directory, then follows its EXIF, interoperability and GPS pointers. `ifdIsEXIF`
// is for callers whose directory may itself hold the EXIF tags; it takes effect only when no EXIF
// pointer can be loaded. Sub-directories that do not load are passed over without an error.
void RSReadEXIFDirectories(const TRSTIFFIFDReader& ifd, TIOParams& params, bool ifdIsEXIF)
{
    ReadMainDirectory(ifd, params);
    TRSTIFFIFDReader exif;
    const TRSTIFFIFDReader* exifDir = nullptr;
    if (ifd.LoadSubIFD(RSTIFFTag_EXIFIFD, exif))
        exifDir = &exif;
    else if (ifdIsEXIF)
        exifDir = &ifd;
    if (exifDir) {
        ReadEXIFDirectory(*exifDir, params);
        params.EXIF_HasEXIFData = true;
        TRSTIFFIFDReader interop;
        // LoadSubIFD already refuses a pointer back to the directory it is read from. The second
        // test also refuses one to the main directory, whose tags would otherwise be taken for
        // interoperability data.
        if (exifDir->LoadSubIFD(RSTIFFTag_InteropIFD, interop) && interop.IFDOffset() != ifd.IFDOffset()) {
            if (interop.HasTag(1)) params.EXIF_InteropIndex = Ascii(interop, 1);
            if (interop.HasTag(2)) params.EXIF_InteropVersion = VersionText(interop, 2);
        }
    }
    // GPS data is looked up from the main directory and is read even when there is no EXIF
    // directory; it does not set EXIF_HasEXIFData.
    TRSTIFFIFDReader gps;
    if (ifd.LoadSubIFD(RSTIFFTag_GPSIFD, gps)) ReadGPSDirectory(gps, params);
}

namespace {

// The TIFF part of an EXIF block: skips "Exif\0\0" when present.
size_t EXIFTIFFStart(const uint8_t* data, size_t size)
{
    // Six bytes are skipped after comparing only the four letters, so the size test covers the two
    // bytes behind them as well.
    if (size >= 6 && std::memcmp(data, "Exif", 4) == 0) return 6;
    return 0;
}

} // namespace

// Accepts a block with or without the prefix. Offsets in it count from the TIFF header, which is
// why the stream begins after the prefix. On false the parameters have not been touched, since
// header and directory are loaded before anything is stored.
bool RSReadEXIFBlock(const uint8_t* data, size_t size, TIOParams& params)
{
    if (!data) return false;
    const size_t start = EXIFTIFFStart(data, size);
    TRSReadOnlyMemoryStream ms(data + start, size - start);
    TRSTIFFIFDReader r;
    if (!r.ReadHeader(ms, true) || !r.LoadIFD(r.FirstIFDOffset())) return false;
    RSReadEXIFDirectories(r, params, false);
    return true;
}

// Copies out the JPEG thumbnail that the second directory of the chain describes through its
// offset (513) and length (514) tags. Any missing or inconsistent part gives an empty result.
std::vector<uint8_t> RSEXIFThumbnailData(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    if (!data) return out;
    const size_t start = EXIFTIFFStart(data, size);
    TRSReadOnlyMemoryStream ms(data + start, size - start);
    TRSTIFFIFDReader r;
    if (!r.ReadHeader(ms, true) || !r.LoadPage(1)) return out;
    const int64_t off = r.GetInteger(513, 0, -1), len = r.GetInteger(514, 0, -1);
    const int64_t avail = int64_t(size - start);
    // The default -1 makes missing tags fail here. Testing `off` before subtracting keeps the
    // range check free of overflow, and the available size leaves out the prefix, because offsets
    // do too.
    if (off <= 0 || len <= 0 || off > avail || len > avail - off) return out;
    out.assign(data + start + off, data + start + off + len);
    return out;
}

// ---------------------------------------------------------------- EXIF writing

namespace {

// -1 marks an unset element, so an array counts as set as soon as one element differs. It is then
// written whole, and AddRationals turns a remaining -1 into 0.
bool AnyDiffers(const double* v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (v[i] != -1) return true;
    return false;
}

void AddText(TRSTIFFIFDWriter& w, uint16_t tag, const std::string& s)
{
    if (!s.empty()) w.AddASCII(tag, TextForFile(s));
}

// Stored as BYTE, a type AddEntry does not swap, so the text stays little-endian in files of
// either byte order, as GetUCS2 expects. Two zero bytes end it.
void AddUCS2(TRSTIFFIFDWriter& w, uint16_t tag, const std::u16string& s)
{
    if (s.empty()) return;
    std::vector<uint8_t> b;
    for (char16_t c : s) RSAppendLE16(b, uint16_t(c));
    b.push_back(0);
    b.push_back(0);
    w.AddBytes(tag, b);
}

// Shorter texts are filled with '0' and longer ones cut, so "23" becomes "2300". The type is
// UNDEFINED and no terminating zero is stored.
void AddVersion(TRSTIFFIFDWriter& w, uint16_t tag, const std::string& s)
{
    if (s.empty()) return;
    std::vector<uint8_t> b(s.begin(), s.end());
    b.resize(4, '0'); // a version is exactly four characters
    w.AddUndefined(tag, b);
}

// The value tag directly follows its reference tag, for example 1 and 2 for latitude. Signs are
// dropped, because the direction is given by the reference letter; without a reference neither tag
// is written.
void AddDMS(TRSTIFFIFDWriter& w, uint16_t refTag, const std::string& ref, double d, double m, double s)
{
    if (ref.empty()) return;
    w.AddASCII(refTag, ref);
    w.AddRationals(uint16_t(refTag + 1), {std::fabs(d), std::fabs(m), std::fabs(s)});
}

// Uses the same pairing of neighbouring tags as AddDMS, but keeps no absolute value: a negative
// number is stored as 0 by the unsigned fraction.
void AddRefValue(TRSTIFFIFDWriter& w, uint16_t refTag, const std::string& ref, double v)
{
    if (ref.empty()) return;
    w.AddASCII(refTag, ref);
    w.AddRational(uint16_t(refTag + 1), v);
}

// -1 means unset and writes nothing. Other values are limited to 16 bits, so 70000 becomes 65535
// and -5 becomes 0.
void AddShortIfSet(TRSTIFFIFDWriter& w, uint16_t tag, int32_t v)
{
    if (v != -1) w.AddShort(tag, uint16_t(std::clamp(v, 0, 65535)));
}

// Builds the 8-byte character code followed by the text. A code given in the parameters is
// respected; otherwise one character above 127 is enough to choose UNICODE over ASCII.
std::vector<uint8_t> UserCommentBytes(const TIOParams& p)
{
    std::string code = p.EXIF_UserCommentCode;
    bool wide = false;
    for (char16_t c : p.EXIF_UserComment)
        if (c > 127) wide = true;
    if (code.empty()) code = wide ? "UNICODE" : "ASCII";
    std::vector<uint8_t> b(code.begin(), code.end());
    // Pads a short code with zeros and cuts a long one, since the text has to begin at byte 8.
    b.resize(8, 0);
    if (code == "UNICODE") {
        for (char16_t c : p.EXIF_UserComment) RSAppendLE16(b, uint16_t(c));
    } else {
        std::string t = TextForFile(RSUtf16ToUtf8(p.EXIF_UserComment));
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

std::vector<uint8_t> GPSVersionBytes(const std::string& s)
{
    std::vector<uint8_t> b;
    if (s.find('.') != std::string::npos) {
        size_t p = 0;
        // The comparison includes the end of the text, so a trailing dot yields one more, empty
        // part, which atoi reads as 0.
        while (p <= s.size() && b.size() < 4) {
            size_t q = s.find('.', p);
            if (q == std::string::npos) q = s.size();
            b.push_back(uint8_t(std::clamp(std::atoi(s.substr(p, q - p).c_str()), 0, 255)));
            p = q + 1;
        }
    } else {
        for (char c : s) {
            if (b.size() == 4) break;
            // A character that is not a digit is stored with its own code.
            b.push_back(c >= '0' && c <= '9' ? uint8_t(c - '0') : uint8_t(c));
        }
    }
    b.resize(4, 0);
    return b;
}

} // namespace

// Main tags are only added to `w`, and the caller still has to call WriteIFD on it. The EXIF,
// interoperability and GPS directories are written completely here and linked from `w` by pointer
// tags. `stream` must be the stream `w` writes to, or those pointers would lead nowhere.
void RSWriteEXIFDirectories(TRSTIFFIFDWriter& w, TRSStream& stream, TIOParams& p)
{
    // ---- main directory
    AddText(w, 270, p.EXIF_ImageDescription.empty() ? p.TIFF_ImageDescription : p.EXIF_ImageDescription);
    AddText(w, 271, p.EXIF_Make);
    AddText(w, 272, p.EXIF_Model);
    if (p.TIFF_Orientation() >= 1 && p.TIFF_Orientation() <= 8) w.AddShort(274, uint16_t(p.TIFF_Orientation()));
    // Without a positive EXIF resolution the image's own DPI is used; if that is not positive
    // either, the tag is left out.
    const double xres = p.EXIF_XResolution() > 0 ? p.EXIF_XResolution() : double(p.DpiX());
    const double yres = p.EXIF_YResolution() > 0 ? p.EXIF_YResolution() : double(p.DpiY());
    if (xres > 0) w.AddRational(282, xres);
    if (yres > 0) w.AddRational(283, yres);
    w.AddShort(296, 2);
    AddText(w, 305, p.EXIF_Software);
    AddText(w, 306, p.EXIF_DateTime);
    AddText(w, 315, p.EXIF_Artist);
    if (AnyDiffers(p.EXIF_WhitePoint.data(), 2))
        w.AddRationals(318, {p.EXIF_WhitePoint.begin(), p.EXIF_WhitePoint.end()});
    if (AnyDiffers(p.EXIF_PrimaryChromaticities.data(), 6))
        w.AddRationals(319, {p.EXIF_PrimaryChromaticities.begin(), p.EXIF_PrimaryChromaticities.end()});
    if (AnyDiffers(p.EXIF_YCbCrCoefficients.data(), 3))
        w.AddRationals(529, {p.EXIF_YCbCrCoefficients.begin(), p.EXIF_YCbCrCoefficients.end()});
    if (p.EXIF_YCbCrPositioning != 0 && p.EXIF_YCbCrPositioning != -1)
        w.AddShort(531, uint16_t(std::clamp(p.EXIF_YCbCrPositioning, 0, 65535)));
    if (AnyDiffers(p.EXIF_ReferenceBlackWhite.data(), 6))
        w.AddRationals(532, {p.EXIF_ReferenceBlackWhite.begin(), p.EXIF_ReferenceBlackWhite.end()});
    AddText(w, 33432, p.EXIF_Rights);
    if (p.EXIF_Rating >= 0) w.AddShort(18246, uint16_t(std::min(p.EXIF_Rating, 65535)));
    AddUCS2(w, 40091, p.EXIF_XPTitle);
    AddUCS2(w, 40092, p.EXIF_XPComment);
    AddUCS2(w, 40093, p.EXIF_XPAuthor);
    AddUCS2(w, 40094, p.EXIF_XPKeywords);
    AddUCS2(w, 40095, p.EXIF_XPSubject);

    // The sub-directories go to the stream now, so their offsets are known.
    // They share the page writer's stream, base and byte order.
    auto subWriter = [&] { return TRSTIFFIFDWriter(stream, w.Base(), w.LittleEndian(), w.BigTIFF()); };
    TRSTIFFIFDWriter e = subWriter();

    // ---- interoperability directory
    uint64_t interopOffset = 0;
    // This directory has to be written before the EXIF one is finished, because its offset becomes
    // an entry there. A written directory lies behind the header, so offset 0 can stand for none.
    if (!p.EXIF_InteropIndex.empty()) {
        TRSTIFFIFDWriter iw = subWriter();
        iw.AddASCII(1, p.EXIF_InteropIndex);
        AddVersion(iw, 2, p.EXIF_InteropVersion.empty() ? std::string("0100") : p.EXIF_InteropVersion);
        interopOffset = iw.WriteIFD(0);
    }

    // ---- EXIF directory
    auto tracked = [&](int32_t tag) { return p.IsEXIFTagSet(tag); };
    if (tracked(33434)) e.AddRational(33434, p.EXIF_ExposureTime());
    if (tracked(33437)) e.AddRational(33437, p.EXIF_FNumber());
    if (tracked(34850)) e.AddShort(34850, uint16_t(std::clamp(p.EXIF_ExposureProgram(), 0, 65535)));
    // 0 marks an unset speed here, not -1. The pair is written only when the second element is in
    // use.
    if (p.EXIF_ISOSpeedRatings[1] != 0)
        e.AddShorts(34855,
            {uint16_t(std::clamp(p.EXIF_ISOSpeedRatings[0], 0, 65535)),
                uint16_t(std::clamp(p.EXIF_ISOSpeedRatings[1], 0, 65535))});
    else if (p.EXIF_ISOSpeedRatings[0] != 0)
        e.AddShort(34855, uint16_t(std::clamp(p.EXIF_ISOSpeedRatings[0], 0, 65535)));
    AddVersion(e, 36864, p.EXIF_ExifVersion);
    AddText(e, 36867, p.EXIF_DateTimeOriginal);
    AddText(e, 36868, p.EXIF_DateTimeDigitized);
    if (tracked(37122)) e.AddRational(37122, p.EXIF_CompressedBitsPerPixel());
    // Shutter speed, brightness and exposure bias can be negative and therefore use the signed
    // fraction; an unsigned one would turn them into 0.
    if (tracked(37377)) e.AddSRational(37377, p.EXIF_ShutterSpeedValue());
    if (tracked(37378)) e.AddRational(37378, p.EXIF_ApertureValue());
    if (tracked(37379)) e.AddSRational(37379, p.EXIF_BrightnessValue());
    if (tracked(37380)) e.AddSRational(37380, p.EXIF_ExposureBiasValue());
    if (tracked(37381)) e.AddRational(37381, p.EXIF_MaxApertureValue());
    if (tracked(37382)) e.AddRational(37382, p.EXIF_SubjectDistance());
    if (tracked(37383)) e.AddShort(37383, uint16_t(std::clamp(p.EXIF_MeteringMode(), 0, 65535)));
    if (tracked(37384)) e.AddShort(37384, uint16_t(std::clamp(p.EXIF_LightSource(), 0, 65535)));
    if (tracked(37385)) e.AddShort(37385, uint16_t(std::clamp(p.EXIF_Flash(), 0, 65535)));
    if (tracked(37386)) e.AddRational(37386, p.EXIF_FocalLength());
    {
        // The last element that is not -1 decides how many are written: {100, 80, -1, -1} gives
        // two. In EXIF two values are a point, three a circle and four a rectangle; a single value
        // has no meaning and is dropped.
        int n = p.EXIF_SubjectArea[3] != -1 ? 4 : p.EXIF_SubjectArea[2] != -1 ? 3 : p.EXIF_SubjectArea[1] != -1 ? 2 : 0;
        if (n) {
            std::vector<uint16_t> v;
            for (int i = 0; i < n; ++i) v.push_back(uint16_t(std::clamp(p.EXIF_SubjectArea[size_t(i)], 0, 65535)));
            e.AddShorts(37396, v);
        }
    }
    // The note goes out byte for byte; the parsed entries are not consulted.
    if (!p.EXIF_MakerNote.Raw.empty()) e.AddUndefined(37500, p.EXIF_MakerNote.Raw);
    if (!p.EXIF_UserComment.empty()) e.AddUndefined(37510, UserCommentBytes(p));
    AddText(e, 37520, p.EXIF_SubsecTime);
    AddText(e, 37521, p.EXIF_SubsecTimeOriginal);
    AddText(e, 37522, p.EXIF_SubsecTimeDigitized);
    AddVersion(e, 40960, p.EXIF_FlashPixVersion);
    if (tracked(40961)) e.AddShort(40961, uint16_t(std::clamp(p.EXIF_ColorSpace(), 0, 65535)));
    if (tracked(40962)) e.AddLong(40962, uint32_t(std::max(p.EXIF_ExifImageWidth(), 0)));
    if (tracked(40963)) e.AddLong(40963, uint32_t(std::max(p.EXIF_ExifImageHeight(), 0)));
    AddText(e, 40964, p.EXIF_RelatedSoundFile);
    if (interopOffset) e.AddIFDPointer(RSTIFFTag_InteropIFD, interopOffset);
    if (tracked(41486)) e.AddRational(41486, p.EXIF_FocalPlaneXResolution());
    if (tracked(41487)) e.AddRational(41487, p.EXIF_FocalPlaneYResolution());
    if (tracked(41488)) e.AddShort(41488, uint16_t(std::clamp(p.EXIF_FocalPlaneResolutionUnit(), 0, 65535)));
    // A location needs both coordinates, so a half-set pair is not written.
    if (p.EXIF_SubjectLocation[0] != -1 && p.EXIF_SubjectLocation[1] != -1)
        e.AddShorts(41492,
            {uint16_t(std::clamp(p.EXIF_SubjectLocation[0], 0, 65535)),
                uint16_t(std::clamp(p.EXIF_SubjectLocation[1], 0, 65535))});
    if (tracked(41493)) e.AddRational(41493, p.EXIF_ExposureIndex());
    if (tracked(41495)) e.AddShort(41495, uint16_t(std::clamp(p.EXIF_SensingMethod(), 0, 65535)));
    // One byte of type UNDEFINED, hence the limit of 255 instead of 65535.
    if (tracked(41728)) e.AddUndefined(41728, {uint8_t(std::clamp(p.EXIF_FileSource(), 0, 255))});
    if (tracked(41729)) e.AddUndefined(41729, {uint8_t(std::clamp(p.EXIF_SceneType(), 0, 255))});
    AddShortIfSet(e, 41986, p.EXIF_ExposureMode);
    AddShortIfSet(e, 41987, p.EXIF_WhiteBalance);
    if (p.EXIF_DigitalZoomRatio != -1) e.AddRational(41988, p.EXIF_DigitalZoomRatio);
    AddShortIfSet(e, 41989, p.EXIF_FocalLengthIn35mmFilm);
    AddShortIfSet(e, 41990, p.EXIF_SceneCaptureType);
    AddShortIfSet(e, 41991, p.EXIF_GainControl);
    AddShortIfSet(e, 41992, p.EXIF_Contrast);
    AddShortIfSet(e, 41993, p.EXIF_Saturation);
    AddShortIfSet(e, 41994, p.EXIF_Sharpness);
    AddShortIfSet(e, 41996, p.EXIF_SubjectDistanceRange);
    AddText(e, 42016, p.EXIF_ImageUniqueID);
    AddText(e, 42032, p.EXIF_CameraOwnerName);
    AddText(e, 42033, p.EXIF_BodySerialNumber);
    AddText(e, 42035, p.EXIF_LensMake);
    AddText(e, 42036, p.EXIF_LensModel);
    AddText(e, 42037, p.EXIF_LensSerialNumber);
    if (p.EXIF_Gamma != -1) e.AddRational(42240, p.EXIF_Gamma);
    // An empty directory is left out together with its pointer. Otherwise WriteIFD runs first, as
    // the argument, and puts the directory on the stream before its offset is added to `w`.
    if (e.Count() > 0) w.AddIFDPointer(RSTIFFTag_EXIFIFD, e.WriteIFD(0));

    // ---- GPS directory
    if (!p.EXIF_GPSVersionID.empty()) {
        // The version id decides about the whole directory: without it none of the other GPS
        // fields are written.
        TRSTIFFIFDWriter g = subWriter();
        g.AddBytes(0, GPSVersionBytes(p.EXIF_GPSVersionID));
        AddDMS(g, 1, p.EXIF_GPSLatitudeRef, p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes,
            p.EXIF_GPSLatitudeSeconds);
        AddDMS(g, 3, p.EXIF_GPSLongitudeRef, p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes,
            p.EXIF_GPSLongitudeSeconds);
        if (!p.EXIF_GPSAltitudeRef.empty()) {
            // The reference byte tells whether the height is above or below sea level, so the
            // altitude itself is stored without a sign.
            g.AddByte(5, uint8_t(std::clamp(std::atoi(p.EXIF_GPSAltitudeRef.c_str()), 0, 255)));
            g.AddRational(6, std::fabs(p.EXIF_GPSAltitude));
        }
        // Three zeros count as no time stamp.
        if (p.EXIF_GPSTimeStampHour != 0 || p.EXIF_GPSTimeStampMinute != 0 || p.EXIF_GPSTimeStampSecond != 0)
            g.AddRationals(7, {p.EXIF_GPSTimeStampHour, p.EXIF_GPSTimeStampMinute, p.EXIF_GPSTimeStampSecond});
        AddText(g, 8, p.EXIF_GPSSatellites);
        AddText(g, 9, p.EXIF_GPSStatus);
        AddText(g, 10, p.EXIF_GPSMeasureMode);
        if (p.EXIF_GPSDOP != 0) g.AddRational(11, p.EXIF_GPSDOP);
        AddRefValue(g, 12, p.EXIF_GPSSpeedRef, p.EXIF_GPSSpeed);
        AddRefValue(g, 14, p.EXIF_GPSTrackRef, p.EXIF_GPSTrack);
        AddRefValue(g, 16, p.EXIF_GPSImgDirectionRef, p.EXIF_GPSImgDirection);
        AddText(g, 18, p.EXIF_GPSMapDatum);
        AddDMS(g, 19, p.EXIF_GPSDestLatitudeRef, p.EXIF_GPSDestLatitudeDegrees, p.EXIF_GPSDestLatitudeMinutes,
            p.EXIF_GPSDestLatitudeSeconds);
        AddDMS(g, 21, p.EXIF_GPSDestLongitudeRef, p.EXIF_GPSDestLongitudeDegrees, p.EXIF_GPSDestLongitudeMinutes,
            p.EXIF_GPSDestLongitudeSeconds);
        AddRefValue(g, 23, p.EXIF_GPSDestBearingRef, p.EXIF_GPSDestBearing);
        AddRefValue(g, 25, p.EXIF_GPSDestDistanceRef, p.EXIF_GPSDestDistance);
        AddText(g, 29, p.EXIF_GPSDateStamp);
        w.AddIFDPointer(RSTIFFTag_GPSIFD, g.WriteIFD(0));
    }
}

// Builds a self-contained little-endian classic TIFF in memory: header, main directory with its
// sub-directories, then an optional thumbnail with a second directory. Links are written as zero
// first and patched once the target offsets are known.
std::vector<uint8_t> RSBuildEXIFBlock(TIOParams& params, bool withPrefix, const std::vector<uint8_t>& thumbnailJPEG)
{
    TRSMemoryStream ms;
    if (withPrefix) ms.WriteBuffer("Exif\0\0", 6);
    // Taken after the prefix, so offsets count from the TIFF header, as RSReadEXIFBlock assumes.
    // With the prefix the base is 6.
    const int64_t base = ms.Position();
    const int64_t headerLink = RSWriteTIFFHeader(ms, true, false);
    TRSTIFFIFDWriter w(ms, base, true, false);
    RSWriteEXIFDirectories(w, ms, params);
    const uint64_t ifd0 = w.WriteIFD(0);
    const int64_t ifd0Link = w.NextLinkPosition();
    w.PatchLink(headerLink, ifd0);
    if (!thumbnailJPEG.empty()) {
        TRSTIFFIFDWriter t(ms, base, true, false);
        // The image goes to the stream directly, not through AddEntry, so its even offset has to
        // be arranged here.
        if ((ms.Position() - base) & 1) ms.WriteU8(0);
        const uint64_t thumbOffset = uint64_t(ms.Position() - base);
        ms.WriteBuffer(thumbnailJPEG.data(), int64_t(thumbnailJPEG.size()));
        // Compression 6 together with tags 513 and 514 describes an embedded JPEG.
        // RSEXIFThumbnailData finds the image through the latter two.
        t.AddShort(259, 6);
        t.AddRational(282, params.DpiX() > 0 ? params.DpiX() : 72);
        t.AddRational(283, params.DpiY() > 0 ? params.DpiY() : 72);
        t.AddShort(296, 2);
        t.AddLong(513, uint32_t(thumbOffset));
        t.AddLong(514, uint32_t(thumbnailJPEG.size()));
        // Chains the thumbnail directory behind the main one. Without a thumbnail that link keeps
        // its zero and ends the chain.
        w.PatchLink(ifd0Link, t.WriteIFD(0));
    }
    return ms.TakeData();
}

// ---------------------------------------------------------------- TIFF codes

uint8_t RSTIFFCompressionCode(int64_t tagValue, int64_t t4Options)
{
    // Maps the scattered TIFF compression numbers to the compact codes 0 to 11, where 11 stands
    // for everything not listed.
    switch (tagValue) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        // Bit 0 of the T4 options marks two-dimensional coding, which has a code of its own; the
        // other bits have no influence.
        return (t4Options & 1) ? 3 : 2;
    case 4:
        return 4;
    case 5:
        return 5;
    case 6:
        return 6;
    case 7:
        return 7;
    case 32773:
        return 8;
    case 32946:
        return 9;
    // The two deflate numbers, 8 and 32946, keep separate codes, 10 and 9.
    case 8:
        return 10;
    default:
        return 11;
    }
}

// Values 0 to 6 pass unchanged, and 8 moves to 7 to close the gap. Anything else, including 7 and
// negative numbers, gives 0, so the caller cannot tell it from a real 0.
uint8_t RSTIFFPhotometricCode(int64_t tagValue)
{
    if (tagValue >= 0 && tagValue <= 6) return uint8_t(tagValue);
    if (tagValue == 8) return 7;
    return 0;
}
