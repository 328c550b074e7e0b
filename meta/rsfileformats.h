// The format table: one row per file-type id, and the lookups from extensions
// to ids.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSProgressRec;

// File-type identifiers.
constexpr int32_t ioTIFF = 1;
constexpr int32_t ioGIF = 2;
constexpr int32_t ioJPEG = 3;
constexpr int32_t ioPCX = 4;
constexpr int32_t ioBMP = 5;
constexpr int32_t ioICO = 6;
constexpr int32_t ioCUR = 7;
constexpr int32_t ioPNG = 8;
constexpr int32_t ioWMF = 9;
constexpr int32_t ioEMF = 10;
constexpr int32_t ioTGA = 11;
constexpr int32_t ioPXM = 12;
constexpr int32_t ioJP2 = 13;
constexpr int32_t ioJ2K = 14;
constexpr int32_t ioAVI = 15;
constexpr int32_t ioWBMP = 16;
constexpr int32_t ioPS = 17;
constexpr int32_t ioPDF = 18;
constexpr int32_t ioDCX = 19;
constexpr int32_t ioCameraRaw = 20;
constexpr int32_t ioRawBitmap = 21;
constexpr int32_t ioWMV = 22;
constexpr int32_t ioMPEG = 23;
constexpr int32_t ioPSD = 24;
constexpr int32_t ioRSV = 25;
constexpr int32_t ioLayers = 26;
constexpr int32_t ioALL = 27;
constexpr int32_t ioDICOM = 28;
constexpr int32_t ioHDP = 29;
constexpr int32_t ioSVG = 31;
constexpr int32_t ioDDS = 32;
constexpr int32_t ioHEIF = 33;
constexpr int32_t ioWebP = 34;
constexpr int32_t ioOtherWIC = 99;
// Reserved for alternative readers of plug-in bridges (non-internal rows).
constexpr int32_t ioSVGReaderAlt = 4118;
constexpr int32_t ioPDFReader1 = 8196;
constexpr int32_t ioHEIFMagick = 8197;
constexpr int32_t ioWebPMagick = 8202;
constexpr int32_t ioSVGReader = 8214;
constexpr int32_t ioPDFReader2 = 9222;

// Bits of TRSFileFormatInfo::DialogPage.
enum TRSDialogPage : uint16_t {
    ppJPEG = 1 << 2,
    ppTIFF = 1 << 3,
    ppGIF = 1 << 4,
    ppBMP = 1 << 5,
    ppPCX = 1 << 6,
    ppPNG = 1 << 7,
    ppTGA = 1 << 8,
    ppJ2000 = 1 << 9,
    ppPDF = 1 << 10,
};

// (stream, target, in/out params, preview only, progress)
using TRSReadFunction = std::function<void(TRSStream&, TRSBitmap&, TIOParams&, bool, TRSProgressRec&)>;
// (stream, source, in/out params, progress)
using TRSWriteFunction = std::function<void(TRSStream&, TRSBitmap&, TIOParams&, TRSProgressRec&)>;
// (stream, file type) -> recognised
using TRSTryFunction = std::function<bool(TRSStream&, int32_t)>;

// One registry row.
struct TRSFileFormatInfo {
    int32_t FileType = 0;
    std::string FullName;
    std::string Extensions; // "TIF;TIFF;FAX;G3F;G3N", upper case, no dots
    bool Internal = false; // registered by the library: dispatched by id
    uint16_t DialogPage = 0; // TRSDialogPage bits
    TRSReadFunction ReadFunction; // empty: cannot be read
    TRSWriteFunction WriteFunction; // empty: cannot be written
    TRSTryFunction TryFunction; // content recogniser
};

// Appends an internal row (capability placeholders only).
void RegisterFileFormat(int32_t fileType, const std::string& fullName, const std::string& extensions, bool canWrite,
    bool canRead, uint16_t dialogPage);
// Appends a row built by a plug-in bridge (Internal should be false).
void RSAddFileFormat(const TRSFileFormatInfo& info);

int32_t FileFormatCount();
// Row at an index (registration order); null when out of range.
TRSFileFormatInfo* FileFormatAt(int32_t index);
TRSFileFormatInfo* GetFileFormatInfo(int32_t fileType);
TRSFileFormatInfo* GetFileFormatInfoByExtension(const std::string& extension);
int32_t ExtensionCount(int32_t fileType);
std::string ExtensionAt(int32_t fileType, int32_t index);
std::string PrimaryExtension(const TRSFileFormatInfo* info);
int32_t ExtensionToFileType(const std::string& extension);
int32_t FileNameToFileType(const std::string& fileName);
// The id an extension names for saving (the table of the format registry),
// whether or not this build writes that format: a save by extension uses it,
// so that a format without a writer fails instead of another format being
// written under its name.
int32_t SaveTypeNamedByExtension(const std::string& extension, bool allowVideo, bool useRegistry);
// The same id when this build can write it, else 0.
int32_t SaveTypeFromExtension(const std::string& extension, bool allowVideo, bool useRegistry);
bool IsReadableExtension(const std::string& fileName, bool videoAnswer);

// Whether this build reads / writes a format: its row exists and, for the
// library's own rows, the codec table has a reader / writer (through the
// hook below), for plug-in rows the row's function is set.
bool RSCanReadFileType(int32_t fileType);
bool RSCanWriteFileType(int32_t fileType);
// The codec table answers for the library's own rows (installed by codecs/,
// which this folder may not include). Without a hook a row's placeholders answer.
using TRSCodecCapabilityHook = bool (*)(int32_t fileType, bool write);
void RSSetCodecCapabilityHook(TRSCodecCapabilityHook hook);
bool ExtensionInList(const std::string& extension, const std::string& list);

// The imaging component of the Windows platform: never available here.
bool WICAvailable();

// The extension of a file name with its dot (".jpg"), lower case; empty when none.
std::string RSExtractFileExt(const std::string& fileName);
// True for an existing regular file (directories, devices and pipes do not count).
bool RSFileExists(const std::string& fileName);
