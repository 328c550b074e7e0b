// The filter lists of the open and save dialogs, built from the format
// registry and the codecs this build has, and their translation into the
// name filters of Qt's file dialog.
//
// A filter is a list of entries, each a description and its patterns, all
// separated by "|": "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif|...".
#pragma once

#include "io/rsiodialogs.h"

#include <cstdint>
#include <string>
#include <vector>

struct TRSFileFormatInfo;

// Language words of the dialogs.
constexpr int32_t RSWordFile = 128;
constexpr int32_t RSWordMem = 129;
constexpr int32_t RSWordAllImageFiles = 133;
constexpr int32_t RSWordAllVideoFiles = 134;
constexpr int32_t RSWordAllFiles = 135;
constexpr int32_t RSWordFrames = 143;
constexpr int32_t RSWordFit = 148;

// The text of a word in the message language: the application's
// TIOParams::MessageHook or the global settings' OnGetLanguageWord when they
// give one, else the English word.
std::string RSDialogWord(int32_t id);

// Whether this build can read (write) files of a registry row: internal rows
// need a codec with a reader (writer) in the codec table, plug-in rows their
// own function. PDF and SVG count as readable through their plug-in readers.
bool RSFormatReadable(const TRSFileFormatInfo& row);
bool RSFormatWritable(const TRSFileFormatInfo& row);
bool RSFileTypeReadable(int32_t fileType);
bool RSFileTypeWritable(int32_t fileType);

// The filter of an open or save dialog. fileType: for a save dialog the entry
// of that type alone when it is listed. extensionLimit > 0: only the first
// patterns of each format (up to the limit) join the all-images entry.
// extendedFilters: more entries ("description|patterns|...") at the end.
std::string BuildDialogFilter(bool saveDialog, TRSShowFormats showFormats, int32_t fileType = -1,
    int32_t extensionLimit = 0, const std::string& extendedFilters = "");

struct TRSFilterEntry {
    std::string Description;
    std::vector<std::string> Patterns; // "*.jpeg", ... as written (lower case when built)
};
// The entries of a filter text (a trailing description without patterns is dropped).
std::vector<TRSFilterEntry> RSParseFilter(const std::string& filter);

// The 1-based entry to preselect: for a file name with an extension, the
// first entry whose patterns hold "*.ext"; otherwise, with filterDefault > 0,
// the entry of that file type's first extension (in an open dialog the one
// after the all-images entry when both hold it). 1 when nothing matches.
int32_t RSFilterIndexFor(
    const std::string& filter, const std::string& fileName, int32_t filterDefault, bool openDialog);

// Whether entry index (1-based) holds the pattern "*" + extension (".png") as a whole.
bool RSFilterEntryHolds(const std::string& filter, int32_t index, const std::string& extension);

// Qt's form of the entries: "description (pattern pattern ...)", "*.*" as "*".
// The file dialog shows only the descriptions (HideNameFilterDetails).
std::vector<std::string> RSQtNameFilters(const std::string& filter);

// The first pattern's extension of entry index (1-based) with its dot (".png");
// "" when it has none or the pattern is a wildcard.
std::string RSFilterEntryExtension(const std::string& filter, int32_t index);

// "123 KB" below 10 MB (1024-byte units, rounded up), "12.34 MB" below 1 GB,
// else "1.23 GB".
std::string RSByteSizeText(int64_t bytes);
