// TIFF image file directories (IFDs): a reader for classic and BigTIFF files
// in both byte orders, a writer, the page count of a file, and the EXIF, GPS
// and interoperability directories read into and written from TIOParams.
// Shared by the TIFF, JPEG (APP1 "Exif" block) and PSD codecs.
//
// Every count, size and offset taken from a file is checked against the bytes
// the stream holds before anything is allocated or read; a bad directory makes
// the reading call answer false (or a default value), never raise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TRSStream;
class TIOParams;

// Field types of TIFF entries.
enum TRSTIFFFieldType : uint16_t {
    rsttBYTE = 1,
    rsttASCII = 2,
    rsttSHORT = 3,
    rsttLONG = 4,
    rsttRATIONAL = 5,
    rsttSBYTE = 6,
    rsttUNDEFINED = 7,
    rsttSSHORT = 8,
    rsttSLONG = 9,
    rsttSRATIONAL = 10,
    rsttFLOAT = 11,
    rsttDOUBLE = 12,
    rsttIFD = 13,
    rsttLONG8 = 16,
    rsttSLONG8 = 17,
    rsttIFD8 = 18
};

// Bytes of one value of a field type; 0 for an unknown type.
int RSTIFFTypeSize(uint16_t type);

// Tag numbers of the sub-directories.
constexpr uint16_t RSTIFFTag_EXIFIFD = 34665;
constexpr uint16_t RSTIFFTag_GPSIFD = 34853;
constexpr uint16_t RSTIFFTag_InteropIFD = 40965;
constexpr uint16_t RSTIFFTag_SubIFDs = 330;

struct TRSTIFFIFDEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Value[8] = {}; // the value field as stored (4 or 8 bytes used)
};

class TRSTIFFIFDReader {
public:
    TRSTIFFIFDReader() = default;

    // Reads the header at the stream's position. The base offset becomes that
    // position when `relative`, else 0; all file offsets are added to it.
    // Answers false for anything but "II"/"MM" with version 42, or 43 with
    // offset size 8, and for a first-IFD offset of 0 or beyond the stream.
    bool ReadHeader(TRSStream& stream, bool relative);
    // Uses the byte order and offset size of another reader (for sub-IFDs).
    void Attach(TRSStream& stream, int64_t base, bool littleEndian, bool bigTIFF);

    // Loads the IFD at `offset` (relative to the base); false when it does not
    // lie wholly inside the stream.
    bool LoadIFD(uint64_t offset);
    // Walks the chain from the first IFD and loads IFD number `index`.
    bool LoadPage(int32_t index);
    // Loads the sub-directory a pointer tag (34665, 34853, 40965, 330 entry n) names
    // into `sub`, with this reader's byte order and base.
    bool LoadSubIFD(uint16_t tag, TRSTIFFIFDReader& sub, int32_t index = 0) const;

    bool LittleEndian() const { return FLittle; }
    bool BigTIFF() const { return FBig; }
    int OffsetSize() const { return FBig ? 8 : 4; }
    int64_t Base() const { return FBase; }
    uint64_t FirstIFDOffset() const { return FFirstIFD; }
    uint64_t IFDOffset() const { return FIfdOffset; }
    uint64_t NextIFDOffset() const { return FNextIFD; }
    TRSStream* Stream() const { return FStream; }

    const std::vector<TRSTIFFIFDEntry>& Entries() const { return FEntries; }
    int32_t FindTag(uint16_t tag) const;
    bool HasTag(uint16_t tag) const { return FindTag(tag) >= 0; }
    uint16_t TagType(uint16_t tag) const;
    uint64_t TagCount(uint16_t tag) const;
    // The value field as an unsigned integer (the offset for out-of-line values).
    uint64_t RawValue(uint16_t tag) const;

    // The raw value bytes of a tag (count x type size), inline or at its offset,
    // in the file's byte order. False when absent or not inside the stream.
    bool GetBytes(uint16_t tag, std::vector<uint8_t>& out) const;
    // Value n as an integer (BYTE, SHORT, LONG, LONG8, IFD and the signed forms;
    // reals are truncated); `def` when absent or out of range.
    int64_t GetInteger(uint16_t tag, uint64_t index = 0, int64_t def = 0) const;
    // Value n as a real (RATIONAL/SRATIONAL as numerator / denominator, a zero
    // denominator gives `def`; FLOAT, DOUBLE; integers).
    double GetReal(uint16_t tag, uint64_t index = 0, double def = 0) const;
    // All values as integers (offset arrays); empty when absent or unreadable.
    std::vector<uint64_t> GetIntegers(uint16_t tag) const;
    std::vector<double> GetReals(uint16_t tag) const;
    // ASCII (or BYTE/UNDEFINED) text up to the first zero byte; `trim` drops
    // surrounding spaces as well.
    std::string GetASCII(uint16_t tag, bool trim = true) const;
    // UCS-2 text stored as BYTE values, little-endian (the Windows XP tags),
    // ending at the first zero code unit.
    std::u16string GetUCS2(uint16_t tag) const;

    // Reads an integer of the file's byte order from `bytes`.
    uint16_t U16(const uint8_t* p) const;
    uint32_t U32(const uint8_t* p) const;
    uint64_t U64(const uint8_t* p) const;

private:
    bool ValueLocation(const TRSTIFFIFDEntry& e, int64_t& pos, uint64_t& size, bool& isInline) const;
    // The bytes of value `index` of a tag into v (at least 8 bytes); false when absent or unreadable.
    bool ValueBytes(uint16_t tag, uint64_t index, uint8_t* v, uint16_t& type) const;

    TRSStream* FStream = nullptr;
    int64_t FBase = 0;
    bool FLittle = true;
    bool FBig = false;
    uint64_t FFirstIFD = 0;
    uint64_t FIfdOffset = 0;
    uint64_t FNextIFD = 0;
    std::vector<TRSTIFFIFDEntry> FEntries;
};

// The number of IFDs in the chain of the TIFF file at the stream's position
// (offsets relative to it); each IFD counts once, loops and bad links end the
// chain. 0 for a stream that is not a TIFF file. The position is restored.
int32_t TIFFPageCount(TRSStream& stream);
// The same chain in full: the offset of each IFD in order, and the stream
// position of each link that leads to one (the header's first-IFD field, then
// every IFD's next-IFD field), one link more than IFDs. A link that ends the
// chain early (a loop, a bad offset) is the last one. False when the stream
// holds no TIFF header; the position is restored.
bool RSTIFFChainLinks(TRSStream& stream, std::vector<uint64_t>& ifdOffsets, std::vector<int64_t>& links);

// Writes the 8-byte header ("II"/"MM", 42, placeholder) or the 16-byte BigTIFF
// header at the stream's position and returns the position of its first-IFD
// offset field.
int64_t RSWriteTIFFHeader(TRSStream& stream, bool littleEndian = true, bool bigTIFF = false);

class TRSTIFFIFDWriter {
public:
    // Offsets are stored relative to `base` (the position of the header).
    explicit TRSTIFFIFDWriter(TRSStream& stream, int64_t base = 0, bool littleEndian = true, bool bigTIFF = false);

    // Adds an entry; values larger than the value field are written to the
    // stream at once (at an even position) and their offset stored. `data`
    // holds count values of the type, little-endian; they are converted to the
    // writer's byte order. An entry of an existing tag replaces it.
    void AddEntry(uint16_t tag, uint16_t type, uint64_t count, const void* data);
    void AddByte(uint16_t tag, uint8_t v) { AddEntry(tag, rsttBYTE, 1, &v); }
    void AddShort(uint16_t tag, uint16_t v);
    void AddShorts(uint16_t tag, const std::vector<uint16_t>& v);
    void AddLong(uint16_t tag, uint32_t v);
    void AddLongs(uint16_t tag, const std::vector<uint32_t>& v);
    void AddRational(uint16_t tag, double v) { AddRationals(tag, {v}); }
    void AddRationals(uint16_t tag, const std::vector<double>& v);
    void AddSRational(uint16_t tag, double v);
    void AddASCII(uint16_t tag, const std::string& text); // zero byte appended
    void AddUndefined(uint16_t tag, const std::vector<uint8_t>& bytes);
    void AddBytes(uint16_t tag, const std::vector<uint8_t>& bytes);
    // Pointer to an IFD already written (offset relative to the base), as LONG
    // (classic) or LONG8 (BigTIFF).
    void AddIFDPointer(uint16_t tag, uint64_t offset);

    bool HasTag(uint16_t tag) const;
    int32_t Count() const { return int32_t(FEntries.size()); }
    int64_t Base() const { return FBase; }
    bool LittleEndian() const { return FLittle; }
    bool BigTIFF() const { return FBig; }

    // Writes the IFD at the next even position: entry count, entries sorted by
    // tag, next-IFD offset. Returns the IFD's offset relative to the base.
    uint64_t WriteIFD(uint64_t nextIFD = 0);
    // Stream position of the next-IFD field of the IFD just written.
    int64_t NextLinkPosition() const { return FNextLink; }
    // Stores an offset (relative to the base) at a link position.
    void PatchLink(int64_t linkPosition, uint64_t offset);

private:
    void Align();
    TRSStream& FStream;
    int64_t FBase;
    bool FLittle;
    bool FBig;
    int64_t FNextLink = -1;
    std::vector<TRSTIFFIFDEntry> FEntries;
};

// Nearest fraction with 32-bit terms: 0.01 -> 1/100, 2.8 -> 14/5.
void RSDoubleToRational(double v, bool isSigned, int64_t& numerator, int64_t& denominator);

// ---------------------------------------------------------------- EXIF

// Reads the EXIF values of the main directory `ifd` (Make, Model, DateTime ...)
// and of the EXIF, GPS and interoperability directories it points to into
// `params`, through the setters of the tracked values. Sets EXIF_HasEXIFData
// when an EXIF directory was found; with `ifdIsEXIF` (an EXIF block without a
// pointer tag) the main directory also serves as the EXIF directory.
// The maker note follows the global maker-note mode.
void RSReadEXIFDirectories(const TRSTIFFIFDReader& ifd, TIOParams& params, bool ifdIsEXIF = false);

// Reads an EXIF block (the data of a JPEG APP1 segment, "Exif\0\0" and a TIFF
// file; the prefix may be absent) into `params`. The resolution goes to
// EXIF_XResolution/EXIF_YResolution without touching DpiX/DpiY. False when the
// block is not EXIF; fields read before an error stay set.
bool RSReadEXIFBlock(const uint8_t* data, size_t size, TIOParams& params);
// The JPEG thumbnail of an EXIF block (IFD1, tags 513/514); empty when none.
std::vector<uint8_t> RSEXIFThumbnailData(const uint8_t* data, size_t size);

// Adds the main-directory EXIF tags of `params` to a page directory and writes
// the EXIF, GPS and interoperability directories at once, adding their pointer
// tags. Orientation (274) and resolution (282, 283, 296 = 2) are included.
void RSWriteEXIFDirectories(TRSTIFFIFDWriter& ifd, TRSStream& stream, TIOParams& params);
// Builds an EXIF block: "Exif\0\0" (when `withPrefix`) and a little-endian TIFF
// file with IFD0 and the sub-directories; with thumbnail JPEG bytes also IFD1.
std::vector<uint8_t> RSBuildEXIFBlock(
    TIOParams& params, bool withPrefix = true, const std::vector<uint8_t>& thumbnailJPEG = {});

// ---------------------------------------------------------------- TIFF codes

// TIFF_Compression code of a compression tag value (259); `t4Options` is the
// T4 options tag (292, 0 when absent): Group 3 without its 2-D bit is code 2.
uint8_t RSTIFFCompressionCode(int64_t tagValue, int64_t t4Options);
// TIFF_Photometric code of a photometric tag value (262).
uint8_t RSTIFFPhotometricCode(int64_t tagValue);
