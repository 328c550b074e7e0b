// Driving the built rastrum program from the tests, and asking Pillow about
// the files it reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TToolRun {
    int Status = -1; // exit status; -1 when it did not exit normally
    std::string Out, Err;
};

// Runs build/bin/rastrum with the arguments; standard input comes from
// stdinFile (empty: /dev/null).
TToolRun RunRastrum(const std::vector<std::string>& args, const std::string& stdinFile = "");

// Whether this build has the codec that reads or writes a file type.
bool CanRead(int32_t fileType);
bool CanWrite(int32_t fileType);

// The scratch folder of this test program (made fresh once per process).
std::string ToolDir();
// A path in it.
std::string ToolPath(const std::string& name);

// Runs Python code (Pillow and numpy imported as Image and np) with the
// arguments in sys.argv[1:]; its standard output without the final newline.
// A script that fails gives "error: " and its exit status.
std::string Py(const std::string& code, const std::vector<std::string>& args = {});

// "" when Pillow decodes both files, converted to mode, to samples that differ
// by at most tolerance; otherwise what differs.
std::string SamePixels(const std::string& a, const std::string& b, const std::string& mode = "RGBA", int tolerance = 0);

// "WxH" as Pillow sees the file, "" when it cannot read it.
std::string PillowSize(const std::string& file);

// The number of lines of a text.
int Lines(const std::string& text);
