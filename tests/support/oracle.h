// Outside tools as test oracles: run a command or a Python script and read
// what it prints, and decode files with Pillow or ImageMagick into RGBA rows
// that a test compares with ours. Every test that asks an outside program
// about a picture goes through these.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TRSBitmap;

// ---------------------------------------------------------------- running

struct TRunResult {
    std::string Out; // standard output
    int Status = -1; // exit status; -1 when the command could not be run or was killed
    bool Ok() const { return Status == 0; }
};

// Runs a command through /bin/sh and returns its standard output and exit
// status. Standard error goes where the test's goes, unless the command
// redirects it.
TRunResult RunCommand(const std::string& command);
// The output of a command only.
std::string Shell(const std::string& command, int* status = nullptr);
// A word quoted for /bin/sh.
std::string ShellQuote(const std::string& word);
// True when a program is on PATH.
bool HaveProgram(const std::string& name);

// Runs a Python script with the oracle Python (Pillow, numpy, psd-tools) and
// the given arguments.
TRunResult RunPython(const std::string& script, const std::vector<std::string>& args = {});
// Its output only.
std::string RunPythonScript(const std::string& script, const std::vector<std::string>& args = {});

// ---------------------------------------------------------------- files

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
// A fresh folder for one test program's files, below the build's tests folder
// (removed and made again on first use in a process).
std::string TestDir(const std::string& name);
// A file of the shared corpus of outside test files ("" when the corpus is
// not beside the repository).
std::string CorpusPath(const std::string& relative);

// ---------------------------------------------------------------- pictures

// A picture as an outside tool decoded it: 8-bit RGBA, or 16-bit samples.
struct TOracleImage {
    bool ok = false;
    int32_t width = 0, height = 0;
    std::string mode; // the tool's mode name ("RGB", "P", "I;16", "TrueColorAlpha", ...)
    std::string info; // extra text the script printed
    std::vector<uint8_t> rgba; // width * height * 4
};

// Decodes every file with Pillow: colours of convert("RGB"), alpha of
// convert("RGBA") when the file has any (255 otherwise). info: a Python
// expression over `im` (the opened image) printed beside the pixels. A file
// Pillow cannot read maps to an image with ok false.
std::map<std::string, TOracleImage> PillowDecode(const std::vector<std::string>& files, const std::string& info = "''");
TOracleImage PillowDecodeOne(const std::string& file, const std::string& info = "''");

// Decodes a file with ImageMagick (`convert file[index] -depth 8 RGBA`): the
// picture's first frame unless index says otherwise. mode: the colour type
// identify reports.
TOracleImage MagickDecode(const std::string& file, int index = 0);

// A portable anymap (P5, P6 or P7 with 8-bit samples) as RGBA.
TOracleImage ParsePNM(const std::vector<uint8_t>& bytes);

// The first pixel where bitmap (and its alpha plane, when compareAlpha)
// differs from the oracle, as text; "" when they agree. bits: per channel
// (red, green, blue) the bits that must agree.
std::string CompareToOracle(
    TRSBitmap& bitmap, const TOracleImage& ref, bool compareAlpha, const uint8_t* bits = nullptr);
// The same within a tolerance per channel; "" when every sample is within it.
std::string CompareToOracleWithin(TRSBitmap& bitmap, const TOracleImage& ref, bool compareAlpha, int tolerance);
