// Driving the built rastrum program from the tests, and asking Pillow about
// the files it reads and writes.
#pragma once

#include <cstdint>
#include <initializer_list>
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
// Whether it reads (and, with write, writes) all these types.
bool Needs(std::initializer_list<int32_t> types, bool write = true);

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

// Pictures made by Pillow and ImageMagick once per process: rgba.png (every
// alpha level), paltrns.png (a palette with 256 transparency levels),
// palette.png (opaque palette), gray16.png, rgb16.png, gray.jpg (progressive),
// text.png (texts, 72 dpi), nodpi.png, meta.jpg (EXIF with orientation 6, ICC
// profile, 200 x 150 dpi, comment, XMP, quality 77) and bmp32.bmp (alpha).
const std::string& Fixtures();
// A fixture's path.
std::string In(const std::string& name);
