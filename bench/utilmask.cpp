// Times the shared utilities on fixed inputs that bench/utilmask-vs-peers.sh
// also gives to Python peers:
//   utilmask polygon <points file> <w> <h>   -> fills the polygon into a 1-bit mask
//   utilmask zlib <raw file> <level 0-3>     -> compresses and inflates the file
//   utilmask xmp <text file>                 -> parses the angle-bracket text
//   utilmask brace <count>                   -> dumps and parses <count> entries
// Each prints "<name>_ms=<median of 5>" and a check value.
#include "core/base/rsdictionary.h"
#include "core/pixels/rsmask.h"
#include "core/base/rstext.h"
#include "core/stream/rszstream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Runs f five times and returns the middle of the sorted times, so up to two slow runs cannot move
// the figure. The first run counts like the others. f has to be repeatable, and whatever it
// assigns outside itself holds the value of the last run.
static double MedianMs(const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

// Binary mode keeps the bytes as they are, which the zlib case needs for its size check. A file
// that cannot be opened gives an empty string, not an error.
static std::string ReadFile(const char* name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "polygon" && argc >= 5) {
        std::vector<TRSPoint> pts;
        std::istringstream in(ReadFile(argv[2]));
        int x, y;
        // Stops at the first token that is not an integer; a last x without its y is dropped.
        while (in >> x >> y) {
            pts.push_back(TRSPoint{x, y});
        }
        TRSMask m;
        m.Allocate(std::atoi(argv[3]), std::atoi(argv[4]), true, 1);
        int64_t count = 0;
        const double ms = MedianMs([&] {
            // Clearing is part of the timed work: each run has to start from an empty mask, or
            // later runs would fill over set pixels.
            m.Clear();
            count = m.FillPolygon(1, pts.data(), int32_t(pts.size()));
        });
        std::printf("polygon_ms=%.2f pixels=%lld\n", ms, (long long)count);
    } else if (what == "zlib" && argc >= 4) {
        const std::string raw = ReadFile(argv[2]);
        const auto level = TRSZCompressionLevel(std::atoi(argv[3]));
        std::vector<uint8_t> z;
        // z keeps the output of the last run, which is the input of the inflate timing below.
        const double cms = MedianMs([&] { z = RSZCompress(raw.data(), raw.size(), level); });
        std::vector<uint8_t> back;
        const double dms = MedianMs([&] { back = RSZDecompress(z.data(), z.size()); });
        std::printf("deflate_ms=%.2f inflate_ms=%.2f compressed=%zu same=%d\n", cms, dms, z.size(),
            int(back.size() == raw.size()));
    } else if (what == "xmp" && argc >= 3) {
        const std::u16string text = RSUtf8ToUtf16(ReadFile(argv[2]));
        bool ok = false;
        const double ms = MedianMs([&] {
            // A new dictionary per run, so Parse does not meet the entries of the run before. The
            // conversion to UTF-16 above stays outside the timing.
            TRSDictionary d;
            ok = d.Parse(text);
        });
        std::printf("xmp_ms=%.2f ok=%d\n", ms, int(ok));
    } else if (what == "brace" && argc >= 3) {
        const int n = std::atoi(argv[2]);
        TRSDictionary d;
        // The three value types take turns: key0 is the integer 0, key1 the double 1/7, key2 a
        // string with quote characters inside it.
        for (int i = 0; i < n; ++i) {
            const std::u16string k = RSUtf8ToUtf16("key" + std::to_string(i));
            if (i % 3 == 0) {
                d.InsertInteger(k, i);
            } else if (i % 3 == 1) {
                d.InsertDouble(k, i / 7.0);
            } else {
                d.InsertString(k, RSUtf8ToUtf16("value \"" + std::to_string(i) + "\""));
            }
        }
        std::u16string text;
        const double dump = MedianMs([&] { text = d.Dump(0); });
        bool ok = false;
        const double parse = MedianMs([&] {
            TRSDictionary b;
            // Parses the text left by the last dump, so ok tells whether the dictionary reads back
            // its own output.
            ok = b.Parse(text);
        });
        std::printf("dump_ms=%.2f parse_ms=%.2f ok=%d\n", dump, parse, int(ok));
    } else {
        std::fprintf(stderr, "usage: utilmask polygon|zlib|xmp|brace ...\n");
        return 2;
    }
    return 0;
}
