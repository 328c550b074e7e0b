// TIOParams: everything a file load found out about an image and everything a
// file save should do with it, apart from the pixels, plus the metadata holders
// it owns (JPEG markers, IPTC records, DICOM tags, annotations, maker notes).
//
// Conventions of this record:
// - It is a plain record: fields without side effects are public data members
//   named exactly as the codecs know them (`JPEG_Quality`, `TIFF_Compression`).
// - Fields whose assignment must keep other fields equal are private and
//   reached through X()/SetX(v): Width, Height, DpiX, DpiY, EXIF_XResolution,
//   EXIF_YResolution, ImageIndex, ImageCount, EnableAdjustOrientation,
//   TIFF_Orientation, EXIF_Orientation, GetThumbnail, XMP_Info,
//   DICOM_Compression and the tracked EXIF values (those add or remove their
//   tag number in EXIF_Tags). Reset, Assign and stream loads write the private
//   fields directly, so no side effect runs inside them.
// - Widths: int32 -> int32_t, flag -> bool, byte -> uint8_t, double -> double,
//   text -> std::string (8-bit, Windows-1252 at file boundaries), wide text ->
//   std::u16string, list -> std::vector<std::string>, bytes -> std::vector<uint8_t>.
// - Holders created on first use (DICOM tags, imaging annotations, the three
//   ICC profiles) tell "none" by being absent; Assign reproduces absence.
#pragma once

#include "core/base/rsdefs.h"
#include "core/pixels/rsbitmap.h"
#include "core/base/rsdictionary.h"
#include "core/pixels/rsicc.h"
#include "core/base/rssettings.h"
#include "core/base/rsvalueptr.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TRSStream;
class TRastrumIO;

// ---------------------------------------------------------------- sub-objects

// JPEG application and comment markers kept from a file: code (0xE1 for APP1 ...)
// and the segment's data bytes (without the length word).
class TRSMarkerList {
public:
    int32_t Count() const { return int32_t(FCodes.size()); }
    uint8_t MarkerCode(int32_t index) const { return FCodes.at(size_t(index)); }
    const std::vector<uint8_t>& MarkerData(int32_t index) const { return FData.at(size_t(index)); }
    std::vector<uint8_t>& MarkerData(int32_t index) { return FData.at(size_t(index)); }
    int32_t MarkerLength(int32_t index) const { return int32_t(MarkerData(index).size()); }
    // Adds a marker at the end and returns its index.
    int32_t AddMarker(uint8_t code, const void* data, size_t length);
    int32_t AddMarker(uint8_t code, std::vector<uint8_t> data);
    void InsertMarker(int32_t index, uint8_t code, std::vector<uint8_t> data);
    void DeleteMarker(int32_t index);
    void Clear();
    // Deletes every marker with this code.
    void DeleteMarkerCode(uint8_t code);
    // Index of the first marker with this code, -1 when there is none.
    int32_t IndexOf(uint8_t code, int32_t from = 0) const;
    void Assign(const TRSMarkerList& source);
    // Stream form: count (int32), then per marker code (byte), length (int32), data.
    void SaveToStream(TRSStream& stream) const;
    void LoadFromStream(TRSStream& stream);
    bool operator==(const TRSMarkerList&) const = default;

private:
    std::vector<uint8_t> FCodes;
    std::vector<std::vector<uint8_t>> FData;
};

// One IPTC dataset: record number, dataset number and its data bytes.
struct TRSIPTCInfo {
    int32_t Record = 0;
    int32_t DataSet = 0;
    std::vector<uint8_t> Data;
    bool operator==(const TRSIPTCInfo&) const = default;
};

// The IPTC datasets of a file in their order, converting to and from the
// "Photoshop 3.0" image-resource block (resource 0x0404 of APP13 segments).
class TRSIPTCInfoList {
public:
    int32_t Count() const { return int32_t(FItems.size()); }
    const TRSIPTCInfo& Item(int32_t index) const { return FItems.at(size_t(index)); }
    int32_t AddItem(int32_t record, int32_t dataSet, std::vector<uint8_t> data);
    int32_t AddStringItem(int32_t record, int32_t dataSet, const std::string& text);
    void DeleteItem(int32_t index);
    void Clear();
    // First index of (record, dataSet) from `from` on, -1 when absent.
    int32_t IndexOf(int32_t record, int32_t dataSet, int32_t from = 0) const;
    std::string StringItem(int32_t index) const;
    void Assign(const TRSIPTCInfoList& source);

    // Raw IIM records (0x1C, record, dataset, length, data ...). Returns false
    // for data that is not an IIM stream; nothing past its end is read.
    bool LoadFromIIM(const uint8_t* data, size_t size);
    std::vector<uint8_t> SaveToIIM() const;
    // The APP13 segment data: "Photoshop 3.0\0" + 8BIM resources. Load looks up
    // resource 0x0404; Save writes only that resource (empty list -> empty result).
    bool LoadFromPhotoshopBlock(const uint8_t* data, size_t size);
    std::vector<uint8_t> SaveToPhotoshopBlock() const;

    // Stream form: count, then record, dataset, length (int32 each) and data.
    void SaveToStream(TRSStream& stream) const;
    void LoadFromStream(TRSStream& stream); // sets UserChanged

    // The user changed the list (set whenever it is read from a stream).
    bool UserChanged = false;

    bool operator==(const TRSIPTCInfoList& o) const { return FItems == o.FItems; }

private:
    std::vector<TRSIPTCInfo> FItems;
};

// Value-representation kinds of DICOM data elements (the DICOM dictionary's codes).
enum TRSDicomVR : uint8_t {
    rsdvUN = 0,
    rsdvAE,
    rsdvAS,
    rsdvAT,
    rsdvCS,
    rsdvDA,
    rsdvDS,
    rsdvDT,
    rsdvFL,
    rsdvFD,
    rsdvIS,
    rsdvLO,
    rsdvLT,
    rsdvOB,
    rsdvOD,
    rsdvOF,
    rsdvOW,
    rsdvPN,
    rsdvSH,
    rsdvSL,
    rsdvSQ,
    rsdvSS,
    rsdvST,
    rsdvTM,
    rsdvUI,
    rsdvUL,
    rsdvUS,
    rsdvUT,
    rsdvOL,
    rsdvUC,
    rsdvUR,
    rsdvCount
};

class TRSDicomTags;

struct TRSDicomTag {
    uint16_t Group = 0;
    uint16_t Element = 0;
    uint8_t VR = rsdvUN;
    std::vector<uint8_t> Data;
    std::vector<TRSDicomTags> Children; // sequence items
    bool operator==(const TRSDicomTag& o) const;
};

// The data elements of a DICOM file, found by (group, element).
class TRSDicomTags {
public:
    int32_t Count() const { return int32_t(FTags.size()); }
    const TRSDicomTag& Tag(int32_t index) const { return FTags.at(size_t(index)); }
    int32_t IndexOf(uint16_t group, uint16_t element) const;
    void Clear() { FTags.clear(); }
    // Sets a text value, padded to even length (space, or zero byte for UI and
    // OB kinds). Raises "Tag %s,%s cannot be a string" for non-text kinds.
    // A new element gets `vr`; an existing one keeps its own kind.
    void SetTagString(uint16_t group, uint16_t element, const std::string& value, uint8_t vr = rsdvLO);
    // Raises "Tag %s,%s cannot be a number" for kinds that hold no number.
    void SetTagNumeric(uint16_t group, uint16_t element, double value, uint8_t vr = rsdvDS);
    // Raises "Tag %s,%s cannot be a byte string" for text and number kinds.
    void SetTagByteBuffer(uint16_t group, uint16_t element, std::vector<uint8_t> value, uint8_t vr = rsdvOB);
    // Text of an element with trailing spaces and zero bytes removed; empty when absent.
    std::string GetTagString(uint16_t group, uint16_t element) const;
    // Numeric value (text kinds parsed, binary kinds decoded); `def` when absent or not a number.
    double GetTagNumeric(uint16_t group, uint16_t element, double def = 0) const;
    void DeleteTag(uint16_t group, uint16_t element);
    void Assign(const TRSDicomTags& source);
    // Stream form: version byte (3 written; 0 reads as an empty list), int32
    // count, per element a 20-byte head (group, element, kind, value length at
    // byte 12), the value bytes and the nested lists (int32 count from version 3,
    // one byte in version 2, none in version 1). Lengths are checked against
    // the stream; nesting deeper than 64 levels raises "Stream read error".
    void SaveToStream(TRSStream& stream) const;
    void LoadFromStream(TRSStream& stream);
    bool operator==(const TRSDicomTags& o) const { return FTags == o.FTags; }
    static bool IsTextVR(uint8_t vr);
    static bool IsNumericVR(uint8_t vr);

private:
    void LoadLevel(TRSStream& stream, int depth);
    TRSDicomTag& FindOrAdd(uint16_t group, uint16_t element, uint8_t vr);
    std::vector<TRSDicomTag> FTags;
};

// Object annotations: one object stream kept in memory, plus whether reading
// it produced at least one object. Copying into a vector view is done by the
// vector-object side through `CopyToHook`.
class TRSRastrumAnnot {
public:
    std::vector<uint8_t> Data;
    bool HasObjects = false;
    bool IsEmpty() const { return Data.empty(); }
    void Clear()
    {
        Data.clear();
        HasObjects = false;
    }
    // Copies the objects into `target`, which must be a TRastrumVect: raises
    // "Target not a TRastrumVect" otherwise (decided by the hook).
    void CopyObjectsTo(void* target) const;
    // Stream form: int32 length, then the object stream bytes.
    void SaveToStream(TRSStream& stream) const;
    void LoadFromStream(TRSStream& stream);
    static std::function<void(const TRSRastrumAnnot&, void* target)> CopyToHook;
    bool operator==(const TRSRastrumAnnot&) const = default;
};

// Image annotations of TIFF tag 32932, kept as the tag's raw bytes.
class TRSImagingAnnot {
public:
    std::vector<uint8_t> Data;
    bool IsEmpty() const { return Data.empty(); }
    bool operator==(const TRSImagingAnnot&) const = default;
};

// One entry of a maker note read as a TIFF directory.
struct TRSTagEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data; // value bytes in the byte order of the note
    bool operator==(const TRSTagEntry&) const = default;
};

// The EXIF maker note (tag 37500): its raw bytes, and when it parses as a
// directory, its entries.
class TRSTagsHandler {
public:
    std::vector<uint8_t> Raw;
    std::vector<TRSTagEntry> Entries;
    bool LittleEndian = true;
    bool IsEmpty() const { return Raw.empty() && Entries.empty(); }
    void Clear()
    {
        Raw.clear();
        Entries.clear();
        LittleEndian = true;
    }
    bool operator==(const TRSTagsHandler&) const = default;
};

struct TRSWicCodecInfo {
    std::u16string FriendlyName;
    std::u16string Author;
    std::u16string Version;
    bool operator==(const TRSWicCodecInfo&) const = default;
};

struct TRSIcoSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const TRSIcoSize&) const = default;
};

// ResetInfo flags; 0 means all.
enum : int32_t {
    rsriAnnotations = 1,
    rsriDicom = 2,
    rsriEXIF = 4,
    rsriICC = 8,
    rsriIPTC = 16,
    rsriJPEGMarkers = 32,
    rsriXMP = 64,
    rsriTexts = 128
};

// ---------------------------------------------------------------- helpers

// The EXIF thumbnail compares by format, size and pixel rows; the record's
// dictionary is cloned on copy and compares by its dump, an absent one
// counting as empty. Both are held in a TRSValuePtr.
bool RSValuePtrEqual(const TRSBitmap* a, const TRSBitmap* b);
bool RSValuePtrEqual(const TRSDictionary* a, const TRSDictionary* b);
TRSDictionary* RSValuePtrClone(const TRSDictionary* p);

// A non-owning reference to the record's owner that copies never take over.
template <class T>
class TRSOwnerRef {
public:
    TRSOwnerRef() = default;
    explicit TRSOwnerRef(T* p) : FP(p) { }
    TRSOwnerRef(const TRSOwnerRef&) { }
    TRSOwnerRef& operator=(const TRSOwnerRef&) { return *this; }
    bool operator==(const TRSOwnerRef&) const { return true; }
    T* get() const { return FP; }

private:
    T* FP = nullptr;
};

// ---------------------------------------------------------------- the record

// The tracked EXIF values: type, name (after "EXIF_"), tag number, unset value.
// Each has a getter EXIF_X() and a setter SetEXIF_X() that lists its tag in
// EXIF_Tags while the value differs from its unset value.
#define RS_TRACKED_EXIF_VALUES(X)                                                                                      \
    X(double, ExposureTime, 33434, -1)                                                                                 \
    X(double, FNumber, 33437, -1)                                                                                      \
    X(int32_t, ExposureProgram, 34850, -1)                                                                             \
    X(double, CompressedBitsPerPixel, 37122, 0)                                                                        \
    X(double, ShutterSpeedValue, 37377, -1)                                                                            \
    X(double, ApertureValue, 37378, -1)                                                                                \
    X(double, BrightnessValue, 37379, -1000)                                                                           \
    X(double, ExposureBiasValue, 37380, -1000)                                                                         \
    X(double, MaxApertureValue, 37381, -1000)                                                                          \
    X(double, SubjectDistance, 37382, -1)                                                                              \
    X(int32_t, MeteringMode, 37383, -1)                                                                                \
    X(int32_t, LightSource, 37384, -1)                                                                                 \
    X(int32_t, Flash, 37385, -1)                                                                                       \
    X(double, FocalLength, 37386, -1)                                                                                  \
    X(int32_t, ColorSpace, 40961, -1)                                                                                  \
    X(int32_t, ExifImageWidth, 40962, 0)                                                                               \
    X(int32_t, ExifImageHeight, 40963, 0)                                                                              \
    X(double, FocalPlaneXResolution, 41486, -1)                                                                        \
    X(double, FocalPlaneYResolution, 41487, -1)                                                                        \
    X(int32_t, FocalPlaneResolutionUnit, 41488, -1)                                                                    \
    X(double, ExposureIndex, 41493, -1)                                                                                \
    X(int32_t, SensingMethod, 41495, -1)                                                                               \
    X(int32_t, FileSource, 41728, -1)                                                                                  \
    X(int32_t, SceneType, 41729, -1)

class TIOParams {
public:
    // The owner is kept only when it is an I/O object or a bitmap.
    TIOParams();
    explicit TIOParams(TRastrumIO* owner);
    explicit TIOParams(TRSBitmap* owner);
    ~TIOParams();
    // A copy is the source field by field, without its owner.
    TIOParams(const TIOParams& other);
    TIOParams& operator=(const TIOParams& other);
    // Field-by-field equality (owners are not compared).
    bool operator==(const TIOParams& other) const;

    TRastrumIO* OwnerIO() const { return FOwnerIO.get(); }
    TRSBitmap* OwnerBitmap() const { return FOwnerBitmap.get(); }

    // ---- general
    std::u16string FileName;
    int32_t FileType = 0;
    int32_t BitsPerSample = 8;
    int32_t SamplesPerPixel = 3;
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    void SetWidth(int32_t v)
    {
        FWidth = v;
        RequestedWidth = v;
    }
    void SetHeight(int32_t v)
    {
        FHeight = v;
        RequestedHeight = v;
    }
    int32_t RequestedWidth = 0;
    int32_t RequestedHeight = 0;
    bool UseRequestedSize = false;
    int32_t DpiX() const { return FDpiX; }
    int32_t DpiY() const { return FDpiY; }
    void SetDpiX(int32_t v)
    {
        FDpiX = v;
        FExifXResolution = v;
    }
    void SetDpiY(int32_t v)
    {
        FDpiY = v;
        FExifYResolution = v;
    }
    int32_t ColorMapCount() const { return int32_t(FColorMap.size()); }
    const TRGB* ColorMap() const { return FColorMap.empty() ? nullptr : FColorMap.data(); }
    TRGB* ColorMap() { return FColorMap.empty() ? nullptr : FColorMap.data(); }
    // Replaces the colour table with `count` entries (copied from `entries` when
    // given, else black). Raises for a count outside 0..65536.
    void SetColorMap(int32_t count, const TRGB* entries = nullptr);
    void FreeColorMap()
    {
        FColorMap.clear();
        FColorMap.shrink_to_fit();
    }
    int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t v);
    int32_t ImageCount() const { return FImageCount; }
    void SetImageCount(int32_t v);
    bool GetThumbnail() const { return FGetThumbnail; }
    void SetGetThumbnail(bool v);
    bool ReadMetadata = true;
    bool BMP_NoFileHeader = false;
    bool EnableAdjustOrientation() const { return FEnableAdjustOrientation; }
    void SetEnableAdjustOrientation(bool v);
    int32_t OriginalWidth = 0;
    int32_t OriginalHeight = 0;
    bool IsNativePixelFormat = false;
    bool FitsThumbnailSize = false;
    TRSDictionary& Dictionary();

    // ---- TIFF
    uint8_t TIFF_Compression = 0;
    int32_t TIFF_ImageIndex = 0;
    int32_t TIFF_SubIndex = -1;
    int32_t TIFF_NewSubfileType = 0;
    uint8_t TIFF_Photometric = 2;
    int32_t TIFF_PlanarConfig = 1;
    int32_t TIFF_XPos = 0;
    int32_t TIFF_YPos = 0;
    int32_t TIFF_GetTile = -1;
    std::string TIFF_DocumentName;
    std::string TIFF_ImageDescription;
    std::string TIFF_PageName;
    int32_t TIFF_PageNumber = -1;
    int32_t TIFF_PageCount = -1;
    int32_t TIFF_Orientation() const { return FTiffOrientation; }
    void SetTIFF_Orientation(int32_t v)
    {
        FTiffOrientation = v;
        FExifOrientation = v;
    }
    bool TIFF_EnableAdjustOrientation = false;
    int32_t TIFF_JPEGQuality = 80;
    uint8_t TIFF_JPEGColorSpace = 2;
    int32_t TIFF_ZIPCompression = 1;
    int32_t TIFF_StripCount = 0;
    int32_t TIFF_ImageCount = 0;
    int32_t TIFF_FillOrder = 1;
    bool TIFF_ByteOrder = true;
    std::vector<uint8_t> TIFF_PhotoshopImageResources;
    std::vector<uint8_t> TIFF_PhotoshopImageSourceData;
    bool TIFF_BigTIFF = false;
    bool TIFF_NormalizeFloat = true;

    // ---- GIF
    std::string GIF_Version = "GIF89a";
    int32_t GIF_ImageIndex = 0;
    int32_t GIF_XPos = 0;
    int32_t GIF_YPos = 0;
    int32_t GIF_DelayTime = 0;
    bool GIF_FlagTranspColor = false;
    TRGB GIF_TranspColor{};
    bool GIF_Interlaced = false;
    int32_t GIF_ScreenWidth = 0;
    int32_t GIF_ScreenHeight = 0;
    TRGB GIF_Background{};
    int32_t GIF_AspectRatio = 0;
    std::vector<std::string> GIF_Comments;
    uint8_t GIF_Disposal = 2;
    bool GIF_RawLoad = false;
    int32_t GIF_ImageCount = 0;
    // Times an animation repeats, from its application extension (NETSCAPE2.0
    // or ANIMEXTS1.0): 0 for ever, -1 when the file has none (played once).
    int32_t GIF_LoopCount = -1;

    // ---- JPEG
    uint8_t JPEG_ColorSpace = 2;
    int32_t JPEG_Quality = 80;
    TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
    uint8_t JPEG_ChromaSubsampling = 1;
    bool JPEG_OptimalHuffman = false;
    int32_t JPEG_Smooth = 0;
    bool JPEG_Progressive = false;
    TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
    TRSMarkerList JPEG_MarkerList;
    int32_t JPEG_ScaleUsed = 1;
    int32_t JPEG_WarningCount = 0;
    int32_t JPEG_WarningCode = 0;
    bool JPEG_EnableAdjustOrientation = false;
    bool JPEG_GetExifThumbnail = false;

    // ---- JPEG 2000
    uint8_t J2000_ColorSpace = 1;
    double J2000_Rate = 0.95;
    int32_t J2000_Reduction = 0;
    bool J2000_Reserved1 = false; // carried only
    int32_t J2000_Reserved2 = 1;
    int32_t J2000_Reserved3 = 1;
    double J2000_Reserved4 = 100.0;

    // ---- PCX, BMP, ICO, CUR
    int32_t PCX_Version = 5;
    bool PCX_Compression = true;
    int32_t DCX_ImageIndex = 0;
    uint8_t BMP_Version = 1;
    uint8_t BMP_Compression = 0;
    bool BMP_HandleTransparency = false;
    int32_t ICO_ImageIndex = 0;
    TRGB ICO_Background{255, 255, 255};
    std::array<TRSIcoSize, 32> ICO_Sizes{};
    std::array<int32_t, 32> ICO_BitCount{8};
    bool ICO_PNGCompressed = false;
    int32_t CUR_ImageIndex = 0;
    int32_t CUR_XHotSpot = 0;
    int32_t CUR_YHotSpot = 0;
    TRGB CUR_Background{255, 255, 255};

    // ---- PNG
    bool PNG_Interlaced = false;
    TRGB PNG_Background{};
    uint8_t PNG_Filter = 0;
    int32_t PNG_Compression = 5;
    std::vector<std::string> PNG_TextKeys;
    std::vector<std::string> PNG_TextValues;

    // ---- DICOM
    // The tag list, created on first access (which also writes the stored
    // compression's UID into it).
    TRSDicomTags& DICOM_Tags();
    bool HasDICOM_Tags() const { return bool(FDicomTags); }
    TRSDicomRange DICOM_Range = rsdrAdjust;
    // The transfer syntax of the tag list when it names a known one, else the stored code.
    uint8_t DICOM_Compression() const;
    void SetDICOM_Compression(uint8_t v);
    int32_t DICOM_JPEGQuality = 80;
    double DICOM_J2000Rate = 0.07;
    double DICOM_RescaleIntercept = 0;
    double DICOM_RescaleSlope = 1.0;
    double DICOM_WindowCenter = 0;
    double DICOM_WindowWidth = 0;
    bool DICOM_PixelData = true;
    double DICOM_Reserved = 0; // carried only
    // UID of a transfer-syntax code; empty for an unknown code (low 7 bits looked up).
    static std::string DicomTransferSyntaxUID(uint8_t code);

    // ---- PSD
    bool PSD_LoadLayers = false;
    bool PSD_ReplaceLayers = true;
    bool PSD_UseMergedImage = true;
    bool PSD_LargeDocument = false;
    std::string PSD_Text;
    bool PSD_Reserved = false; // carried only

    // ---- camera raw
    bool RAW_HalfSize = false;
    bool RAW_QuickInterpolate = true;
    TRSRAWInterpolation RAW_Interpolation = rsRAWInterpolationLinear;
    bool RAW_UseAutoWB = false;
    bool RAW_UseCameraWB = false;
    bool RAW_GetEmbeddedJpeg = false;
    TRSRAWEmbeddedJpegLoading RAW_EmbeddedJpegLoading = rsrlDefault;
    int32_t RAW_EmbeddedJpegMinWidth = 800;
    int32_t RAW_EmbeddedJpegMinHeight = 800;
    bool RAW_AutoAdjustColors = false;
    std::string RAW_Camera;
    bool RAW_GetExifThumbnail = false;
    std::string RAW_ExtraText;
    std::array<double, 5> RAW_D{2.222, 4.5, 1.0, 1.0, 1.0};
    std::array<bool, 5> RAW_F{true, false, false, true, true};
    std::array<double, 4> RAW_M{};
    double RAW_MValue(int32_t index) const { return index >= 0 && index < 4 ? RAW_M[size_t(index)] : 0; }

    // ---- TGA
    int32_t TGA_XPos = 0;
    int32_t TGA_YPos = 0;
    bool TGA_Compressed = true;
    std::string TGA_Descriptor;
    std::string TGA_Author;
    double TGA_Date = 0; // days since 30 December 1899
    std::string TGA_ImageName;
    TRGB TGA_Background{};
    double TGA_AspectRatio = 1.0;
    double TGA_Gamma = 2.2;
    bool TGA_GrayLevel = false;

    // ---- PostScript, PDF
    int32_t PS_PaperWidth = 595;
    int32_t PS_PaperHeight = 842;
    uint8_t PS_Compression = 1;
    std::string PS_Title = "No Title";
    int32_t PDF_PaperWidth = 595;
    int32_t PDF_PaperHeight = 842;
    int32_t PDF_PaperMargin = 0;
    bool PDF_PaperReserved = false; // copied with the paper settings, not streamed
    uint8_t PDF_Compression = 2;
    std::u16string PDF_Title, PDF_Author, PDF_Subject, PDF_Keywords;
    std::u16string PDF_Creator, PDF_Producer, PDF_CreationDate, PDF_ModDate;

    // ---- video
    int32_t AVI_FrameCount = 0;
    double AVI_FrameDelayTime = 0;
    int32_t Video_FrameCount = 0;
    double Video_FrameDelayTime = 0;
    bool Video_Reserved1 = false; // five carried values
    bool Video_Reserved2 = false;
    int32_t Video_Reserved3 = 8;
    int32_t Video_Reserved4 = 0;
    bool Video_Reserved5 = false;

    // ---- layered and SVG files
    int32_t RSN_Compression = -1;
    std::u16string RSN_Description;
    int32_t RSN_Version = 0;
    int32_t RSN_LayerCount = 0;
    bool RSN_IncludeBackground = true;
    int32_t SVG_ImageCompression = 8;

    // ---- WIC
    double WIC_Quality = 0.9;
    TRSWicCodecInfo WIC_CodecInfo;
    bool WIC_Reserved = false; // carried only

    std::string ReservedText; // cleared with the texts, copied, not streamed

    // ---- metadata holders
    TRSIPTCInfoList IPTC_Info;
    std::vector<std::string> PXM_Comments;
    const std::string& XMP_Info() const { return FXmpInfo; }
    void SetXMP_Info(const std::string& v);
    bool XMPPending() const { return FXmpPending; }
    // The dictionary after folding a pending XMP text into it under "XMP".
    TRSDictionary& SyncXMP();
    TRSImagingAnnot& ImagingAnnot();
    bool HasImagingAnnot() const { return bool(FImagingAnnot); }
    TRSRastrumAnnot RastrumAnnot;
    // Profiles created on first access; the output profile starts as the built-in sRGB.
    TRSICC& InputICCProfile();
    TRSICC& OutputICCProfile();
    TRSICC& ReserveICCProfile();
    bool HasInputICCProfile() const { return bool(FInputICC); }
    bool HasOutputICCProfile() const { return bool(FOutputICC); }
    bool HasReserveICCProfile() const { return bool(FReserveICC); }
    void FreeInputICCProfile() { FInputICC.reset(); }
    void FreeOutputICCProfile() { FOutputICC.reset(); }
    void FreeReserveICCProfile() { FReserveICC.reset(); }
    // The EXIF thumbnail; none when empty.
    TRSValuePtr<TRSBitmap> EXIF_Bitmap;
    TRSTagsHandler EXIF_MakerNote;
    std::vector<int32_t> EXIF_Tags;
    bool EXIF_HasEXIFData = false;

    // ---- EXIF: main image directory
    std::string EXIF_ImageDescription;
    std::string EXIF_Make;
    std::string EXIF_Model;
    int32_t EXIF_Orientation() const { return FExifOrientation; }
    void SetEXIF_Orientation(int32_t v)
    {
        FExifOrientation = v;
        FTiffOrientation = v;
    }
    double EXIF_XResolution() const { return FExifXResolution; }
    double EXIF_YResolution() const { return FExifYResolution; }
    // Keep the real value; DpiX/DpiY get it truncated (saturated, NaN -> 0).
    void SetEXIF_XResolution(double v);
    void SetEXIF_YResolution(double v);
    // Stores the EXIF resolution as read from a file, leaving DpiX/DpiY alone
    // (the JPEG reader decides itself whether they follow it).
    void StoreEXIFResolution(double x, double y)
    {
        FExifXResolution = x;
        FExifYResolution = y;
    }
    int32_t EXIF_ResolutionUnit = 0;
    std::string EXIF_Software;
    std::string EXIF_DateTime;
    std::string EXIF_Artist;
    std::array<double, 2> EXIF_WhitePoint{-1, -1};
    std::array<double, 6> EXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
    std::array<double, 3> EXIF_YCbCrCoefficients{-1, -1, -1};
    int32_t EXIF_YCbCrPositioning = -1;
    std::array<double, 6> EXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
    std::string EXIF_Rights;
    int32_t EXIF_Rating = -1;
    std::u16string EXIF_XPTitle, EXIF_XPComment, EXIF_XPAuthor, EXIF_XPKeywords, EXIF_XPSubject;

    // ---- EXIF: EXIF directory (tracked values through their setters)
#define RS_EXIF_ACCESSORS(type, name, tag, unset)                                                                      \
    type EXIF_##name() const                                                                                           \
    {                                                                                                                  \
        return exif##name##_;                                                                                          \
    }                                                                                                                  \
    void SetEXIF_##name(type v)                                                                                        \
    {                                                                                                                  \
        exif##name##_ = v;                                                                                             \
        TrackEXIFTag(tag, v != type(unset));                                                                           \
    }
    RS_TRACKED_EXIF_VALUES(RS_EXIF_ACCESSORS)
#undef RS_EXIF_ACCESSORS
    std::array<int32_t, 2> EXIF_ISOSpeedRatings{0, 0};
    std::string EXIF_ExifVersion;
    std::string EXIF_DateTimeOriginal;
    std::string EXIF_DateTimeDigitized;
    std::array<int32_t, 4> EXIF_SubjectArea{-1, -1, -1, -1};
    std::string EXIF_UserCommentCode;
    std::u16string EXIF_UserComment;
    std::string EXIF_SubsecTime, EXIF_SubsecTimeOriginal, EXIF_SubsecTimeDigitized;
    std::string EXIF_FlashPixVersion;
    std::string EXIF_RelatedSoundFile;
    std::array<int32_t, 2> EXIF_SubjectLocation{-1, -1};
    int32_t EXIF_ExposureMode = -1;
    int32_t EXIF_WhiteBalance = -1;
    double EXIF_DigitalZoomRatio = -1;
    int32_t EXIF_FocalLengthIn35mmFilm = -1;
    int32_t EXIF_SceneCaptureType = -1;
    int32_t EXIF_GainControl = -1;
    int32_t EXIF_Contrast = -1;
    int32_t EXIF_Saturation = -1;
    int32_t EXIF_Sharpness = -1;
    int32_t EXIF_SubjectDistanceRange = -1;
    std::string EXIF_ImageUniqueID;
    std::string EXIF_CameraOwnerName, EXIF_BodySerialNumber;
    std::string EXIF_LensMake, EXIF_LensModel, EXIF_LensSerialNumber;
    double EXIF_Gamma = -1;

    // ---- EXIF: interoperability directory
    std::string EXIF_InteropIndex;
    std::string EXIF_InteropVersion;

    // ---- EXIF: GPS directory
    std::string EXIF_GPSVersionID;
    std::string EXIF_GPSLatitudeRef;
    double EXIF_GPSLatitudeDegrees = 0, EXIF_GPSLatitudeMinutes = 0, EXIF_GPSLatitudeSeconds = 0;
    std::string EXIF_GPSLongitudeRef;
    double EXIF_GPSLongitudeDegrees = 0, EXIF_GPSLongitudeMinutes = 0, EXIF_GPSLongitudeSeconds = 0;
    std::string EXIF_GPSAltitudeRef;
    double EXIF_GPSAltitude = 0;
    double EXIF_GPSTimeStampHour = 0, EXIF_GPSTimeStampMinute = 0, EXIF_GPSTimeStampSecond = 0;
    std::string EXIF_GPSSatellites, EXIF_GPSStatus, EXIF_GPSMeasureMode;
    double EXIF_GPSDOP = 0;
    std::string EXIF_GPSSpeedRef;
    double EXIF_GPSSpeed = 0;
    std::string EXIF_GPSTrackRef;
    double EXIF_GPSTrack = 0;
    std::string EXIF_GPSImgDirectionRef;
    double EXIF_GPSImgDirection = 0;
    std::string EXIF_GPSMapDatum;
    std::string EXIF_GPSDestLatitudeRef;
    double EXIF_GPSDestLatitudeDegrees = 0, EXIF_GPSDestLatitudeMinutes = 0, EXIF_GPSDestLatitudeSeconds = 0;
    std::string EXIF_GPSDestLongitudeRef;
    double EXIF_GPSDestLongitudeDegrees = 0, EXIF_GPSDestLongitudeMinutes = 0, EXIF_GPSDestLongitudeSeconds = 0;
    std::string EXIF_GPSDestBearingRef;
    double EXIF_GPSDestBearing = 0;
    std::string EXIF_GPSDestDistanceRef;
    double EXIF_GPSDestDistance = 0;
    std::string EXIF_GPSDateStamp;

    // ---- operations
    void SetDefaultParams();
    void ResetInfo(int32_t flags = 0);
    void ResetEXIF();
    void Assign(const TIOParams& source);
    void AssignCompressionInfo(const TIOParams& source, bool withPaper);
    void AssignEXIF(const TIOParams& source, bool withThumbnail);
    void SetPixelFormatInfo(TRSPixelFormat format);
    bool PrepareScaledLoad(int32_t width, int32_t height, bool allowThumbnail);
    int32_t FrameDuration() const;
    std::string FormatDescription() const;
    std::string SizeAndColorsDescription() const;
    void NormalizeGPS();
    double GPSLatitude() const;
    double GPSLongitude() const;
    std::string ApertureText() const;
    std::string MaxApertureText() const;
    void UpdateHasEXIF();
    // True when `tag` is listed in EXIF_Tags.
    bool IsEXIFTagSet(int32_t tag) const;
    // Adds (set) or removes the tag from EXIF_Tags; a tag is listed at most once.
    void TrackEXIFTag(int32_t tag, bool set);

    // ---- the stream form "RSIOPARAMSMAGIC" (rsioparamsstream.cpp)
    // Writes every item, in version 103, after SyncXMP. Profiles that are
    // absent are written as a new record holds them (input and reserve empty,
    // output the built-in sRGB) without being created here.
    void SaveToStream(TRSStream& stream);
    // Reads a stream of any version. The items are read into a copy that is
    // taken only when all were read: a stream that ends early or holds an
    // impossible count raises and the record stays as it was. With checkMagic
    // a stream that does not begin with the magic raises "Invalid TIOParams
    // stream. ..." before anything is taken from it.
    void LoadFromStream(TRSStream& stream, bool checkMagic = true);
    // Reads only the parameters of an image file of fileType from the stream
    // (through the I/O object's parameters-only read); false when that fails.
    bool LoadFromFileFormat(TRSStream& stream, int32_t fileType);
    // Installed by the I/O side: the parameters-only read into params.
    static std::function<bool(TIOParams& params, TRSStream& stream, int32_t fileType)> FileFormatParamsHook;

    // Hooks the other subsystems install: the size of the owner's picture
    // (false when it cannot tell).
    // A bitmap owner is asked directly.
    static std::function<bool(TRastrumIO*, int32_t& width, int32_t& height)> IOOwnerSizeHook;
    // Message words of the descriptions (57 "Colors", 142 "pixels") in the
    // current language; English when the hook is empty or has no text.
    static std::function<std::string(int32_t message)> MessageHook;

private:
    struct NoReset { };
    explicit TIOParams(NoReset) { }
    void ApplyParamDefaults();
    // The items of the stream form through a reader or a writer.
    template <class TIO>
    void StreamItems(TIO& io, int32_t version);

    TRSOwnerRef<TRastrumIO> FOwnerIO;
    TRSOwnerRef<TRSBitmap> FOwnerBitmap;
    int32_t FWidth = 0, FHeight = 0;
    int32_t FDpiX = 300, FDpiY = 300;
    std::vector<TRGB> FColorMap;
    int32_t FImageIndex = 0, FImageCount = 0;
    bool FGetThumbnail = false;
    bool FEnableAdjustOrientation = false;
    int32_t FTiffOrientation = 1;
    int32_t FExifOrientation = 0;
    double FExifXResolution = 0, FExifYResolution = 0;
    uint8_t FDicomCompression = 1;
    std::string FXmpInfo;
    bool FXmpPending = false;
    TRSValuePtr<TRSDictionary> FDictionary;
    TRSValuePtr<TRSDicomTags> FDicomTags;
    TRSValuePtr<TRSImagingAnnot> FImagingAnnot;
    TRSValuePtr<TRSICC> FInputICC, FOutputICC, FReserveICC;
#define RS_EXIF_FIELD(type, name, tag, unset) type exif##name##_ = type(unset);
    RS_TRACKED_EXIF_VALUES(RS_EXIF_FIELD)
#undef RS_EXIF_FIELD
};
