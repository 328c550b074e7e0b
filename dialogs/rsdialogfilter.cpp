/*
 * Works out which file formats a dialog offers, turns them into one filter text, and answers
 * questions about such a text. BuildDialogFilter passes candidate formats to a TBuilder, which
 * drops those this build cannot read or write and gathers entries and patterns; for an open dialog
 * a collective entry and "All Files" are then put in front. The lookup functions take a finished
 * text and cut it up anew with RSParseFilter, so they keep no state between calls, and the indexes
 * they use depend on the order of the entries.
 */
#include "dialogs/rsdialogfilter.h"

#include "codecs/rscodec.h"
#include "core/base/rssettings.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps empty pieces: "a||b" gives three parts and an empty text gives one, so front() on the
// result is valid and the pairs in RSParseFilter stay in step.
std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = s.find(separator, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t count, const std::string& separator)
{
    std::string out;
    for (size_t i = 0; i < std::min(count, parts.size()); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// How many patterns the description of a format shows (all when absent).
size_t ShownPatterns(int32_t fileType)
{
    switch (fileType) {
    case ioTIFF:
    case ioHEIF:
        return 3;
    case ioJPEG:
    case ioTGA:
    case ioLayers:
    case ioDICOM:
    case ioHDP:
        return 2;
    case ioBMP:
        return 1;
    case ioCameraRaw:
        return 7;
    default:
        return size_t(-1);
    }
}

// The order in which formats are offered. BuildDialogFilter adds these first; the registry pass
// after it appends the rest, since Add skips ids it already has.
constexpr int32_t kPriority[] = {ioJPEG, ioPNG, ioBMP, ioTIFF, ioGIF, ioDICOM, ioCameraRaw, ioLayers, ioPSD, ioSVG,
    ioPDF, ioPS, ioJP2, ioJ2K, ioHEIF, ioWebP, ioHDP, ioWMF, ioEMF, ioICO, ioCUR};
constexpr int32_t kLayerFormats[] = {26, 32, 34, 39};
constexpr int32_t kMultiWritable[] = {1, 2, 6, 15, 17, 18, 19, 28, 9222};
constexpr int32_t kMultiReadable[] = {1, 2, 6, 15, 18, 19, 22, 23, 28, 32, 33, 34, 99, 8196, 9222};

template <size_t N>
bool In(const int32_t (&list)[N], int32_t v)
{
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

bool CodecReads(int32_t fileType)
{
    const TRSCodecEntry* codec = RSGetCodec(fileType);
    return codec && codec->Read;
}

bool CodecWrites(int32_t fileType)
{
    const TRSCodecEntry* codec = RSGetCodec(fileType);
    return codec && codec->Write;
}

bool PluginReads(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row && RSFormatReadable(*row);
}

// Collects the filter while formats are offered to it one by one. Entries is the text of the
// single formats; AllPatterns and FirstPatterns feed the collective entry, the latter with one
// pattern per format or video.
struct TBuilder {
    bool Save;
    TRSShowFormats Show;
    int32_t FileType;
    int32_t ExtensionLimit;
    std::set<int32_t> Added;
    std::string Entries; // each entry starts with "|"
    std::string Remembered;
    std::vector<std::string> AllPatterns;
    std::vector<std::string> FirstPatterns;

    bool Multi() const { return Show == rssfMultiImagesAndVideos || Show == rssfMultiImagesOnly; }

    // Lists a format once, if this build can handle it in the wanted direction, it suits a
    // multi-image dialog where one is asked for, and it has an extension. A rejected row leaves no
    // trace.
    void Add(const TRSFileFormatInfo& row)
    {
        const int32_t id = row.FileType;
        if (Added.count(id)) return;
        if (Save) {
            if (!RSFormatWritable(row)) return;
            if (Multi() && !In(kMultiWritable, id)) return;
        } else {
            if (!RSFormatReadable(row)) return;
            if (Multi() && !In(kMultiReadable, id)) return;
        }
        std::vector<std::string> patterns;
        for (const std::string& ext : Split(row.Extensions, ';'))
            if (!ext.empty()) patterns.push_back("*." + Lower(ext));
        // A format without extensions (the raw bitmap) cannot be picked by name.
        if (patterns.empty()) return;
        Added.insert(id);
        // The description may show a few patterns while the second half holds them all: JPEG reads
        // "(*.jpeg;*.jpg)" although more patterns follow.
        const std::string entry =
            "|" + row.FullName + " (" + Join(patterns, ShownPatterns(id), ";") + ")|" + Join(patterns, size_t(-1), ";");
        Entries += entry;
        const size_t limit = ExtensionLimit > 0 ? size_t(ExtensionLimit) : patterns.size();
        AllPatterns.insert(AllPatterns.end(), patterns.begin(), patterns.begin() + std::min(limit, patterns.size()));
        FirstPatterns.push_back(patterns.front());
        if (id == FileType) Remembered = entry;
    }

    void AddType(int32_t id)
    {
        if (const TRSFileFormatInfo* row = GetFileFormatInfo(id)) Add(*row);
    }

    // Videos have no registry row; they are listed only when a codec for them exists.
    void AddVideo(int32_t id, const std::string& name, const std::string& patterns)
    {
        if (Added.count(id) || !(Save ? CodecWrites(id) : CodecReads(id))) return;
        Added.insert(id);
        const std::string p = Lower(patterns);
        char text[256];
        std::snprintf(text, sizeof text, "%s (%s)|%s", name.c_str(), p.c_str(), p.c_str());
        Entries += "|" + std::string(text);
        for (const std::string& one : Split(p, ';')) AllPatterns.push_back(one);
        FirstPatterns.push_back(Split(p, ';').front());
        if (id == FileType) Remembered = "|" + std::string(text);
    }
};

} // namespace

// Asks MessageHook, then OnGetLanguageWord, then the English table. An empty answer passes the
// question on, so a translator may cover some words and leave others; an id outside the table ends
// as an empty string.
std::string RSDialogWord(int32_t id)
{
    if (TIOParams::MessageHook) {
        std::string s = TIOParams::MessageHook(id);
        if (!s.empty()) return s;
    }
    TRSGlobalSettings& settings = RSGlobalSettings();
    if (settings.OnGetLanguageWord) {
        std::string s;
        settings.OnGetLanguageWord(&settings, settings.EffectiveMsgLanguage(), id, s);
        if (!s.empty()) return s;
    }
    switch (id) {
    case RSWordFile:
        return "File";
    case RSWordMem:
        return "Mem";
    case RSWordAllImageFiles:
        return "All Image Files";
    case RSWordAllVideoFiles:
        return "All Video Files";
    case RSWordAllFiles:
        return "All Files";
    case RSWordFrames:
        return "frames";
    case RSWordFit:
        return "Fit";
    default:
        return {};
    }
}

// For PDF and SVG the row's own ReadFunction plays no part; their plug-in rows come back here
// through PluginReads and are judged by the general rule at the end.
bool RSFormatReadable(const TRSFileFormatInfo& row)
{
    // PDF and SVG are read by plug-in rows of their own, when one is there.
    if (row.FileType == ioPDF) return PluginReads(ioPDFReader1) || PluginReads(ioPDFReader2);
    if (row.FileType == ioSVG) return PluginReads(ioSVGReader) || PluginReads(ioSVGReaderAlt);
    // An internal row says what the format allows; the codec table what this build has.
    return row.ReadFunction && (!row.Internal || CodecReads(row.FileType));
}

bool RSFormatWritable(const TRSFileFormatInfo& row)
{
    return row.WriteFunction && (!row.Internal || CodecWrites(row.FileType));
}

bool RSFileTypeReadable(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row && RSFormatReadable(*row);
}

bool RSFileTypeWritable(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row && RSFormatWritable(*row);
}

std::string BuildDialogFilter(bool saveDialog, TRSShowFormats showFormats, int32_t fileType, int32_t extensionLimit,
    const std::string& extendedFilters)
{
    TBuilder b{saveDialog, showFormats, fileType, extensionLimit, {}, {}, {}, {}, {}};
    // Marking these ids as added makes Add pass over them, which keeps them out of save dialogs
    // while RSVectorViewCreated returns false.
    if (saveDialog && !RSVectorViewCreated()) b.Added.insert({ioRSV, ioALL});
    const int show = int(showFormats);
    // Walks kPriority and not kLayerFormats, so the layer formats appear in priority order and one
    // missing from kPriority is not added by this step.
    if (show == rssfLayerFormatsOnly || show == rssfLayerFormatsPriority)
        for (int32_t id : kPriority)
            if (In(kLayerFormats, id)) b.AddType(id);
    if (show == 0 || show == 1 || show == 3 || show == 5)
        for (int32_t id : kPriority) b.AddType(id);
    // Repeats are skipped by Add, so this pass appends what the passes above left out, in registry
    // order.
    if (show == 0 || show == 1 || show == 3 || show == 5 || show == 6 || show == 7)
        for (int32_t i = 0; i < FileFormatCount(); ++i) b.Add(*FileFormatAt(i));
    if (show == 0 || show == 2 || show == 3 || show == 6) {
        b.AddVideo(ioAVI, "AVI Video", "*.AVI");
        if (!saveDialog) {
            b.AddVideo(ioMPEG, "MPEG Video", "*.MPEG;*.MPG;*.MP4");
            b.AddVideo(ioWMV, "Windows Media Video", "*.WMV");
        }
    }
    // Extra entries are taken as written, with no check for duplicates or readable formats. Their
    // patterns join AllPatterns but not FirstPatterns.
    for (const TRSFilterEntry& e : RSParseFilter(extendedFilters)) {
        b.Entries += "|" + e.Description + "|" + Join(e.Patterns, size_t(-1), ";");
        b.AllPatterns.insert(b.AllPatterns.end(), e.Patterns.begin(), e.Patterns.end());
    }

    std::string filter;
    if (saveDialog) {
        filter = b.Remembered.empty() ? b.Entries : b.Remembered;
    } else {
        const std::string all = Join(b.AllPatterns, size_t(-1), ";");
        if (show == rssfVideosOnly) {
            if (!all.empty()) filter = "|" + RSDialogWord(RSWordAllVideoFiles) + " (" + all + ")|" + all;
        } else if (show != rssfAllOnly && !all.empty()) {
            filter = "|" + RSDialogWord(RSWordAllImageFiles) + " (" + Join(b.FirstPatterns, 5, ";") + "...)|" + all;
        }
        filter += "|" + RSDialogWord(RSWordAllFiles) + " (*.*)|*.*" + b.Entries;
    }
    // Each piece brought its own leading "|"; the first one would read as an empty description and
    // shift every pair.
    if (!filter.empty() && filter[0] == '|') filter.erase(0, 1);
    return filter;
}

std::vector<TRSFilterEntry> RSParseFilter(const std::string& filter)
{
    std::vector<TRSFilterEntry> entries;
    if (filter.empty()) return entries;
    const std::vector<std::string> parts = Split(filter, '|');
    // Takes parts in pairs: "A|*.a|B" gives one entry, as B has no partner.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TRSFilterEntry e;
        e.Description = parts[i];
        for (const std::string& p : Split(parts[i + 1], ';'))
            if (!p.empty()) e.Patterns.push_back(p);
        entries.push_back(std::move(e));
    }
    return entries;
}

int32_t RSFilterIndexFor(const std::string& filter, const std::string& fileName, int32_t filterDefault, bool openDialog)
{
    const std::vector<TRSFilterEntry> entries = RSParseFilter(filter);
    // Whole patterns only: ".ps" must not pick the entry of "*.psd".
    auto holding = [&](const std::string& pattern, size_t from) -> size_t {
        for (size_t i = from; i < entries.size(); ++i)
            for (const std::string& p : entries[i].Patterns)
                if (Lower(p) == pattern) return i;
        return std::string::npos;
    };
    const std::string ext = RSExtractFileExt(fileName);
    // A name with an extension is decided by that alone: if no entry holds it, the answer is 1 and
    // filterDefault is not asked.
    if (ext.size() > 1) {
        const size_t i = holding("*" + ext, 0);
        if (i != std::string::npos) return int32_t(i) + 1;
    } else if (filterDefault > 0) {
        const std::string primary = PrimaryExtension(GetFileFormatInfo(filterDefault));
        if (!primary.empty()) {
            size_t i = holding("*." + primary, 0);
            if (openDialog && i != std::string::npos) {
                // The collective entry at the start of an open filter can hold the pattern too.
                // With the entries "All Image Files", "All Files" and "JPEG Image", *.jpeg is
                // found first at 0, then at 2, and the result is 3. A single match is kept.
                const size_t next = holding("*." + primary, i + 1);
                if (next != std::string::npos) i = next;
            }
            if (i != std::string::npos) return int32_t(i) + 1;
        }
    }
    return 1;
}

bool RSFilterEntryHolds(const std::string& filter, int32_t index, const std::string& extension)
{
    const std::vector<TRSFilterEntry> entries = RSParseFilter(filter);
    if (index < 1 || size_t(index) > entries.size() || extension.size() < 2) return false;
    const std::string pattern = "*" + Lower(extension);
    for (const std::string& p : entries[size_t(index - 1)].Patterns)
        if (Lower(p) == pattern) return true;
    return false;
}

std::vector<std::string> RSQtNameFilters(const std::string& filter)
{
    std::vector<std::string> out;
    for (const TRSFilterEntry& e : RSParseFilter(filter)) {
        std::string patterns;
        for (const std::string& p : e.Patterns) {
            if (!patterns.empty()) patterns += ' ';
            // As a wildcard "*.*" asks for a dot in the name; "*" also lets names without an
            // extension through.
            patterns += (p == "*.*") ? std::string("*") : p;
        }
        out.push_back(e.Description + " (" + patterns + ")");
    }
    return out;
}

std::string RSFilterEntryExtension(const std::string& filter, int32_t index)
{
    const std::vector<TRSFilterEntry> entries = RSParseFilter(filter);
    if (index < 1 || size_t(index) > entries.size() || entries[size_t(index - 1)].Patterns.empty()) return {};
    const std::string& p = entries[size_t(index - 1)].Patterns.front();
    // Accepts "*." plus at least one plain character. "*" is too short and "*.*" has a wildcard
    // after the dot, so both give an empty string, while "*.JPG" gives ".jpg".
    if (p.size() < 3 || p.compare(0, 2, "*.") != 0 || p.find_first_of("*?", 2) != std::string::npos) return {};
    return Lower(p.substr(1));
}

std::string RSByteSizeText(int64_t bytes)
{
    // Negative sizes count as 0. Rounding up makes 1 byte "1 KB" and 1536 bytes "2 KB"; exactly 10
    // MB is the first size shown in the next unit, as "10.00 MB".
    const double b = double(std::max<int64_t>(bytes, 0));
    char text[64];
    if (b < 10.0 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>(std::ceil(b / 1024)));
    else if (b < 1024.0 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.2f MB", b / (1024.0 * 1024));
    else
        std::snprintf(text, sizeof text, "%.2f GB", b / (1024.0 * 1024 * 1024));
    return text;
}
