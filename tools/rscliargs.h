// The arguments of the rastrum command line: options, numbers, sizes, filters
// and file names with an optional format prefix ("png:-").
#pragma once

#include "core/base/rsresamplefilter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rastrumcli {

// Bad usage (exit status 2); Command names the command whose usage is shown.
struct TUsageError {
    std::string Message;
    std::string Command;
};

// --help of a command ("" for the tool): its help goes to standard output.
struct THelpRequest {
    std::string Command;
};

// A file that could not be read or written (exit status 1).
struct TFileError {
    std::string File;
    std::string Reason;
};

// Interrupted by SIGINT or SIGTERM (exit status 130); what was being written
// is not left behind.
struct TInterrupted { };

// One option a command takes.
struct TOptionSpec {
    const char* Name; // "--quality"
    bool TakesValue;
};

// The options and the other arguments of a command line, in their order.
struct TParsedArgs {
    std::vector<std::pair<std::string, std::string>> Options; // name, value ("" for flags)
    std::vector<std::string> Files;
    bool Help = false; // --help or -h was given
    bool Has(const std::string& name) const;
    // The last value given for an option, or fallback.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
};

// Splits args: "--name value", "--name=value", flags, "-q" for --quiet, "--"
// before file names that begin with "-". "-" alone is a file (standard input
// or output).
TParsedArgs ParseArgs(
    const std::vector<std::string>& args, const std::vector<TOptionSpec>& options, const std::string& command);

// A decimal number in low..high.
bool ParseInt(const std::string& text, int64_t low, int64_t high, int32_t& value);

// A file argument: a name, or "-" for standard input or output, with an
// optional format prefix ("png:-", "jpg:picture.dat").
struct TFileSpec {
    std::string Name;
    int32_t Type = 0; // from the prefix; 0 without one
    bool IsStd() const { return Name == "-"; }
    // The name used in messages about an input.
    std::string Shown() const { return IsStd() ? "(standard input)" : Name; }
};
TFileSpec ParseFileSpec(const std::string& arg);

// The file type a format word names ("png", "JPG", "tiff"); 0 when none.
int32_t FormatFromWord(const std::string& word);

// A resize geometry: "400x300" (fit within, keeping the aspect ratio),
// "400x" or "x300" (one side, the other follows), "50%" (scale), with "!" for
// exactly that size and ">" to shrink larger pictures only.
struct TGeometry {
    int32_t Width = 0; // 0: follows the other side
    int32_t Height = 0;
    double Percent = 0; // > 0: scale instead of sides
    bool Exact = false;
    bool OnlyShrink = false;
};
bool ParseGeometry(const std::string& text, TGeometry& geometry);
// The size a picture of w x h gets; false when it is larger than the limit
// of 65535 a side.
bool GeometrySize(const TGeometry& geometry, int32_t w, int32_t h, int32_t& width, int32_t& height);

// A filter by name, any letter case, with or without the "rf" prefix.
bool ParseFilter(const std::string& text, TResampleFilter& filter);
// The filter names, comma separated.
std::string FilterNames();

} // namespace rastrumcli
