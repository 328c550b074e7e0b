// The format table: one row per file-type id, with its names, extensions and
// dialog page, and the lookups from extensions to ids.
#include "meta/rsfileformats.h"

#include "meta/rsiosettings.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Rows are held by pointer, so a row keeps its address while the vector grows. The lookups rely on
// this when they hand out raw pointers after releasing the lock; the registry stays the owner, and
// callers must not delete them.
struct TRegistry {
    std::mutex Lock; // guards Rows against plug-ins appending
    std::vector<std::unique_ptr<TRSFileFormatInfo>> Rows;
};

TRegistry& Registry()
{
    // Built on first use, and C++ makes that initialisation thread-safe.
    static TRegistry registry;
    return registry;
}

// Duplicate ids are not checked. A second row with the same id is stored, but GetFileFormatInfo
// goes on returning the first.
void AppendRow(std::unique_ptr<TRSFileFormatInfo> row)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    r.Rows.push_back(std::move(row));
}

// The order of rows matters, since lookups by id and by extension stop at the first match. The two
// flags are canWrite, then canRead: SVG with true, false has a writer only.
void RegisterRows()
{
    RegisterFileFormat(ioTIFF, "TIFF Image", "TIF;TIFF;FAX;G3F;G3N", true, true, ppTIFF);
    RegisterFileFormat(ioGIF, "GIF Image", "GIF", true, true, ppGIF);
    RegisterFileFormat(ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true, ppJPEG);
    RegisterFileFormat(ioPCX, "PaintBrush", "PCX", true, true, ppPCX);
    RegisterFileFormat(ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, ppBMP);
    RegisterFileFormat(ioRawBitmap, "Raw Bitmap", "", true, true, 0);
    RegisterFileFormat(ioICO, "Windows Icon", "ICO", true, true, 0);
    RegisterFileFormat(ioCUR, "Windows Cursor", "CUR", false, true, 0);
    RegisterFileFormat(ioPNG, "Portable Network Graphics", "PNG", true, true, ppPNG);
    RegisterFileFormat(ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true, 0);
    RegisterFileFormat(ioWMF, "Windows Metafile", "WMF", false, true, 0);
    RegisterFileFormat(ioEMF, "Enhanced Metafile", "EMF", false, true, 0);
    RegisterFileFormat(ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true, ppTGA);
    RegisterFileFormat(ioPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true, 0);
    RegisterFileFormat(ioWBMP, "Wireless Bitmap", "WBMP", true, true, 0);
    RegisterFileFormat(ioJP2, "JPEG2000", "JP2", true, true, ppJ2000);
    RegisterFileFormat(ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, ppJ2000);
    RegisterFileFormat(ioPS, "PostScript", "PS;EPS", true, false, 0);
    RegisterFileFormat(ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, false, ppPDF);
    RegisterFileFormat(ioDCX, "Multipage PCX", "DCX", true, true, 0);
    RegisterFileFormat(ioCameraRaw, "Camera Raw Image",
        "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;"
        "CAM;CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
        false, true, 0);
    RegisterFileFormat(ioPSD, "Photoshop PSD", "PSD;PSB", true, true, 0);
    RegisterFileFormat(ioRSV, "Vector Objects File", "RSV", true, true, 0);
    RegisterFileFormat(ioALL, "Vector Advanced File", "ALL", true, true, 0);
    RegisterFileFormat(ioLayers, "Rastrum Layers", "RSN;RASTRUM;LYR", true, true, 0);
    RegisterFileFormat(ioSVG, "Scalable Vector Graphics", "SVG", true, false, 0);
    // WICAvailable returns false here, so the rows below are not registered and their ids have no
    // row unless RSAddFileFormat supplies one.
    if (!WICAvailable()) return;
    RegisterFileFormat(ioHDP, "Microsoft HD Photo", "HDP;WDP;JXR", true, true, 0);
    RegisterFileFormat(ioDDS, "DirectDraw Surface", "DDS", true, true, 0);
    RegisterFileFormat(ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF;AVIFS", false, true, 0);
    RegisterFileFormat(ioWebP, "WebP", "WEBP", false, true, 0);
    RegisterFileFormat(ioOtherWIC, "Other Windows Images", "", false, true, 0);
}

std::once_flag g_initOnce;

// Every public function that touches the rows calls this first. RegisterRows must not reach it
// again, because a nested call_once on the same flag would deadlock; that is why
// RegisterFileFormat goes straight to AppendRow.
void EnsureRegistry()
{
    std::call_once(g_initOnce, [] { RegisterRows(); });
}

// Changes ASCII letters only, independent of the locale, so bytes of UTF-8 names pass through
// untouched.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Splits at semicolons and drops empty parts: "TIF;;FAX;" gives "TIF" and "FAX".
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Extensions of row 99 come from the WICFileTypes setting ("*.ext;*.ext").
void RefreshWICRow(TRSFileFormatInfo* row)
{
    // Other rows and null are left alone, so callers can pass whatever they found. A setting of
    // "*.abc;*.xyz" becomes "ABC;XYZ", the form the other rows use.
    if (!row || row->FileType != ioOtherWIC) return;
    std::string ext;
    for (char c : RSIOWICFileTypes())
        if (c != '*' && c != '.') ext += c;
    row->Extensions = Upper(ext);
}

} // namespace

// ---------------------------------------------------------------- registry

void RegisterFileFormat(int32_t fileType, const std::string& fullName, const std::string& extensions, bool canWrite,
    bool canRead, uint16_t dialogPage)
{
    auto row = std::make_unique<TRSFileFormatInfo>();
    row->FileType = fileType;
    row->FullName = fullName;
    row->Extensions = extensions;
    row->Internal = true;
    row->DialogPage = dialogPage;
    // CanDo only tests whether these functions are set. The empty bodies do no reading or writing,
    // and the recogniser below rejects every stream.
    if (canRead) row->ReadFunction = [](TRSStream&, TRSBitmap&, TIOParams&, bool, TRSProgressRec&) {};
    if (canWrite) row->WriteFunction = [](TRSStream&, TRSBitmap&, TIOParams&, TRSProgressRec&) {};
    row->TryFunction = [](TRSStream&, int32_t) { return false; };
    AppendRow(std::move(row));
}

void RSAddFileFormat(const TRSFileFormatInfo& info)
{
    // The built-in rows go in first, so they precede a plug-in's row and win when both claim the
    // same id. The row stored is a copy of info.
    EnsureRegistry();
    AppendRow(std::make_unique<TRSFileFormatInfo>(info));
}

int32_t FileFormatCount()
{
    EnsureRegistry();
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // Rows are only ever appended, so an index below a returned count stays valid for
    // FileFormatAt.
    return int32_t(r.Rows.size());
}

// Unlike the lookups by id and by extension, this does not refresh the extensions of row 99.
TRSFileFormatInfo* FileFormatAt(int32_t index)
{
    EnsureRegistry();
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    if (index < 0 || size_t(index) >= r.Rows.size()) return nullptr;
    return r.Rows[size_t(index)].get();
}

TRSFileFormatInfo* GetFileFormatInfo(int32_t fileType)
{
    // 0 is the answer for "no type" throughout the lookups, so it never names a row.
    if (fileType == 0) return nullptr;
    EnsureRegistry();
    TRegistry& r = Registry();
    TRSFileFormatInfo* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.Lock);
        for (auto& row : r.Rows)
            if (row->FileType == fileType) {
                found = row.get();
                break;
            }
    }
    // Runs after the lock is released, and accepts null when nothing was found.
    RefreshWICRow(found);
    return found;
}

// Accepts the extension with or without its dot, in either case, and returns null when no row
// lists it.
TRSFileFormatInfo* GetFileFormatInfoByExtension(const std::string& extension)
{
    std::string ext = Lower(extension);
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // The WIC setting takes precedence over the table: on a hit the result is row 99, or null if
    // that row is not registered. The dot and the semicolon around the extension force a whole
    // match, so ".JP;" is not found in "*.JPG;".
    if (Upper(RSIOWICFileTypes() + ";").find(Upper("." + ext + ";")) != std::string::npos)
        return GetFileFormatInfo(ioOtherWIC);
    EnsureRegistry();
    TRegistry& r = Registry();
    // The pointers are copied under the lock and searched after it, so the settings and string
    // work does not hold up other threads.
    std::vector<TRSFileFormatInfo*> rows;
    {
        std::lock_guard<std::mutex> lock(r.Lock);
        for (auto& row : r.Rows) rows.push_back(row.get());
    }
    for (TRSFileFormatInfo* row : rows) {
        RefreshWICRow(row);
        for (const std::string& e : SplitList(row->Extensions))
            if (Lower(e) == ext) return row;
    }
    return nullptr;
}

int32_t ExtensionCount(int32_t fileType)
{
    TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row ? int32_t(SplitList(row->Extensions).size()) : 0;
}

// An unknown type or an index out of range gives an empty string.
std::string ExtensionAt(int32_t fileType, int32_t index)
{
    TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    if (!row || index < 0) return {};
    std::vector<std::string> list = SplitList(row->Extensions);
    return size_t(index) < list.size() ? list[size_t(index)] : std::string();
}

// The first listed extension in lower case without a dot, so the TIFF row gives "tif". Null or an
// empty list gives an empty string.
std::string PrimaryExtension(const TRSFileFormatInfo* info)
{
    if (!info) return {};
    std::string ext = Lower(info->Extensions);
    size_t semi = ext.find(';');
    return semi == std::string::npos ? ext : ext.substr(0, semi);
}

// The list has the form "*.TIFF;*.TIF", and the dot of the extension is optional. The "*.*" list
// accepts everything, even an empty extension.
bool ExtensionInList(const std::string& extension, const std::string& list)
{
    std::string ext = Lower(extension);
    if (ext.empty() || ext[0] != '.') ext = "." + ext;
    if (list == "*.*" || list == "*.*;") return true;
    if (ext.size() < 2) return false;
    // The closing semicolon prevents prefix matches: ".tif;" skips "*.tiff;" and matches "*.tif;".
    // The leading dot does the same for suffixes.
    return (Lower(list) + ";").find(ext + ";") != std::string::npos;
}

int32_t ExtensionToFileType(const std::string& extension)
{
    // The registry is asked first. The MPEG and WMV ids have no built-in row, so their extensions
    // are matched by hand below.
    if (TRSFileFormatInfo* row = GetFileFormatInfoByExtension(extension)) return row->FileType;
    if (ExtensionInList(extension, "*.MPEG;*.MPG;*.MP4")) return ioMPEG;
    if (ExtensionInList(extension, "*.WMV")) return ioWMV;
    return 0;
}

int32_t FileNameToFileType(const std::string& fileName)
{
    std::string ext = RSExtractFileExt(fileName);
    return ext.empty() ? 0 : ExtensionToFileType(ext);
}

int32_t SaveTypeFromExtension(const std::string& extension, bool allowVideo, bool useRegistry)
{
    const int32_t t = SaveTypeNamedByExtension(extension, allowVideo, useRegistry);
    // AVI is passed on without a check for a writer. Any other id needs one: ".cur" names ioCUR,
    // whose row has no write function, so the result is 0.
    return t == ioAVI || RSCanWriteFileType(t) ? t : 0;
}

int32_t SaveTypeNamedByExtension(const std::string& extension, bool allowVideo, bool useRegistry)
{
    // Text without a leading dot is taken as a file name: "photo.jpg" gives ".jpg", but a bare
    // "jpg" has no extension and ends in 0.
    std::string ext = extension.empty() || extension[0] == '.' ? Lower(extension) : RSExtractFileExt(extension);
    if (ext.empty()) return 0;
    const std::string wic = RSIOWICFileTypes();
    // As in the lookup by extension, the WIC setting comes before the fixed tables; here the id is
    // returned even if row 99 does not exist.
    if (!wic.empty() && ExtensionInList(ext, wic)) return ioOtherWIC;
    // These lists are separate from those in RegisterRows. An extension added only there is found
    // here only when useRegistry is set.
    static const std::pair<const char*, int32_t> table1[] = {
        {"*.JPEG;*.JPG;*.JPE;*.JIF;*.JFIF", ioJPEG},
        {"*.JP2", ioJP2},
        {"*.J2K;*.JPC;*.J2C", ioJ2K},
        {"*.PCX", ioPCX},
        {"*.DCX", ioDCX},
        {"*.GIF", ioGIF},
        {"*.TIFF;*.TIF;*.FAX;*.G3F;*.G3N", ioTIFF},
        {"*.PNG", ioPNG},
        {"*.BMP;*.DIB;*.RLE", ioBMP},
        {"*.TARGA;*.TGA;*.VDA;*.ICB;*.VST", ioTGA},
        {"*.PXM;*.PBM;*.PGM;*.PPM", ioPXM},
        {"*.ICO", ioICO},
        {"*.WBMP", ioWBMP},
        {"*.PS;*.EPS", ioPS},
    };
    for (auto& [list, id] : table1)
        if (ExtensionInList(ext, list)) return id;
    if (ExtensionInList(ext, "*.PDF;*.PDFA;*.EPDF"))
        return RSIOPDFPluginFileType() != 0 ? RSIOPDFPluginFileType() : ioPDF;
    if (ExtensionInList(ext, "*.PSD;*.PSB")) return ioPSD;
    if (ExtensionInList(ext, "*.HDP;*.WDP;*.JXR")) return ioHDP;
    if (ExtensionInList(ext, "*.DDS")) return ioDDS;
    const bool magick = RSIOImageMagickAvailable();
    // The ImageMagick id is chosen only when there is no ioHEIF row and ImageMagick is available;
    // otherwise the plain id stands, with or without a row. WebP below follows the same rule.
    if (ExtensionInList(ext, "*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS;*.AVIF;*.AVIFS"))
        return GetFileFormatInfo(ioHEIF) || !magick ? ioHEIF : ioHEIFMagick;
    if (ExtensionInList(ext, "*.WEBP")) return GetFileFormatInfo(ioWebP) || !magick ? ioWebP : ioWebPMagick;
    static const std::pair<const char*, int32_t> table2[] = {
        {"*.DICOM;*.DCM;*.DIC;*.V2", ioDICOM},
        {"*.ALL", ioALL},
        {"*.RSN;*.RASTRUM;*.LYR", ioLayers},
        {"*.CUR", ioCUR},
        {"*.EMF", ioEMF},
        {"*.WMF", ioWMF},
        {"*.RSV", ioRSV},
        {"*.SVG", ioSVG},
    };
    for (auto& [list, id] : table2)
        if (ExtensionInList(ext, list)) return id;
    if (TRSFileFormatInfo* raw = GetFileFormatInfo(ioCameraRaw)) {
        std::string rawList;
        // Turns the row's "CRW;CR2" into "*.CRW;*.CR2;", the form ExtensionInList expects, so the
        // camera extensions are kept in one place.
        for (const std::string& e : SplitList(raw->Extensions)) rawList += "*." + e + ";";
        if (ExtensionInList(ext, rawList)) return ioCameraRaw;
    }
    if (allowVideo && ExtensionInList(ext, "*.AVI")) return ioAVI;
    if (useRegistry) {
        // The last resort, which also finds extensions brought in by plug-in rows.
        TRSFileFormatInfo* row = GetFileFormatInfoByExtension(ext);
        return row ? row->FileType : 0;
    }
    return 0;
}

bool IsReadableExtension(const std::string& fileName, bool videoAnswer)
{
    std::string ext = RSExtractFileExt(fileName);
    // For video extensions the caller's own answer is returned, and the registry is not consulted.
    if (ExtensionInList(ext, "*.AVI;*.MPEG;*.MPG;*.MP4;*.WMV")) return videoAnswer;
    TRSFileFormatInfo* row = GetFileFormatInfoByExtension(ext);
    // The built-in SVG row can only write, so reading depends on a separate ioSVGReader row;
    // without one the answer is false.
    if (row && row->FileType == ioSVG) row = GetFileFormatInfo(ioSVGReader);
    return row && RSCanReadFileType(row->FileType);
}

namespace {

std::atomic<TRSCodecCapabilityHook> g_capabilityHook{nullptr};

// The row's function must be set before anything else counts. Plug-in rows are then accepted,
// while internal rows also need the hook's consent, so a hook can withdraw an ability but not add
// one.
bool CanDo(int32_t fileType, bool write)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    if (!row || !(write ? bool(row->WriteFunction) : bool(row->ReadFunction))) return false;
    if (!row->Internal) return true;
    const TRSCodecCapabilityHook hook = g_capabilityHook.load(std::memory_order_acquire);
    return !hook || hook(fileType, write);
}

} // namespace

bool RSCanReadFileType(int32_t fileType)
{
    return CanDo(fileType, false);
}

bool RSCanWriteFileType(int32_t fileType)
{
    return CanDo(fileType, true);
}

// The release store pairs with the acquire load in CanDo, so a thread that sees the hook also sees
// what was set up before it. Null removes the hook.
void RSSetCodecCapabilityHook(TRSCodecCapabilityHook hook)
{
    g_capabilityHook.store(hook, std::memory_order_release);
}

bool WICAvailable()
{
    return false;
}

std::string RSExtractFileExt(const std::string& fileName)
{
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a directory: "dir.v2/file" gives an empty string,
    // while "a.tar.gz" gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(fileName.substr(dot));
}

bool RSFileExists(const std::string& fileName)
{
    if (fileName.empty()) return false;
    // With an error code the test reports a failure, such as a denied directory, as false and not
    // as a filesystem exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(fileName), ec);
}
