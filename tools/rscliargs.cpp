// The arguments of the rastrum command line.
#include "tools/rscliargs.h"

#include "meta/rsfileformats.h"
#include "tools/rsclitext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace rastrumcli {

namespace {

// Turns the words of the command line into checked values: options and files, integers, format
// prefixes, target sizes and filters. ParseArgs sorts the words by a table of options the caller
// supplies and throws TUsageError on a mismatch, while the smaller parsers report bad text by
// returning false or 0 and leave the message to their caller. Sizes take two steps: ParseGeometry
// reads the text without knowing the picture, then GeometrySize applies the result to the source's
// width and height.
const char* const kFilterNames[] = {
    "none",
    "triangle",
    "hermite",
    "bell",
    "bspline",
    "lanczos3",
    "mitchell",
    "nearest",
    "linear",
    "fastlinear",
    "bilinear",
    "bicubic",
    "projectbw",
    "projectwb",
    "wicnearestneighbor",
    "wiclinear",
    "wiccubic",
    "wicfant",
    "wiccubichq",
};
// Catches a missing or extra name but not a wrong order: ParseFilter casts the index in this table
// to TResampleFilter, so the names must follow the order of that enum.
static_assert(std::size(kFilterNames) == RSResampleFilterCount);

// Bounds both the sides typed by the user and the sides GeometrySize works out.
constexpr int32_t kMaxSide = 65535;

} // namespace

// Names are compared with their dashes, as ParseArgs stores them; "-q" is found under "--quiet".
bool TParsedArgs::Has(const std::string& name) const
{
    return std::any_of(Options.begin(), Options.end(), [&](const auto& o) { return o.first == name; });
}

std::string TParsedArgs::Value(const std::string& name, const std::string& fallback) const
{
    // Searched from the end so that the last one given wins: "--quality 80 --quality 90" yields
    // "90".
    for (auto it = Options.rbegin(); it != Options.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

TParsedArgs ParseArgs(
    const std::vector<std::string>& args, const std::vector<TOptionSpec>& options, const std::string& command)
{
    TParsedArgs r;
    bool filesOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than two characters and so counts as a file, which lets it stand
        // for standard input or output. After "--" even words with a leading dash are files.
        if (filesOnly || a.size() < 2 || a[0] != '-') {
            r.Files.push_back(a);
            continue;
        }
        if (a == "--") {
            filesOnly = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            // Only noted; the loop goes on, so an unknown option later in the line still throws.
            r.Help = true;
            continue;
        }
        std::string name = a == "-q" ? "--quiet" : a;
        std::string value;
        const size_t eq = name.find('=');
        // Only the first "=" splits, and only for names with two dashes: "--quality=85" becomes
        // "--quality" and "85".
        const bool inlineValue = name.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto known =
            std::find_if(options.begin(), options.end(), [&](const TOptionSpec& o) { return name == o.Name; });
        if (known == options.end()) throw TUsageError{command + ": unknown option '" + a + "'", command};
        if (known->TakesValue && !inlineValue) {
            if (i + 1 >= args.size()) throw TUsageError{command + ": " + name + " needs a value", command};
            // The next word is taken whatever it looks like, even with a leading dash, and the
            // increment keeps the loop from reading it again.
            value = args[++i];
        } else if (!known->TakesValue && inlineValue) {
            throw TUsageError{command + ": " + name + " takes no value", command};
        }
        r.Options.emplace_back(name, value);
    }
    return r;
}

bool ParseInt(const std::string& text, int64_t low, int64_t high, int32_t& value)
{
    // Ten digits at most keep v below 10^10, far from overflowing 64 bits. The caller's high must
    // fit in 32 bits for the cast below; value is untouched on failure.
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = int32_t(v);
    return true;
}

int32_t FormatFromWord(const std::string& word)
{
    // A dot, slash or other listed character would change what "x." plus the word means as a file
    // name: "tar.gz" would be looked up as "gz".
    if (word.size() < 2 || word.find_first_of(".;*/") != std::string::npos) return 0;
    return SaveTypeFromExtension("x." + Lower(word), false, true);
}

// "png:-" gives the name "-" with the PNG type. A file really called "png:a" can be reached as
// "./png:a", since the slash keeps the word from being a prefix.
TFileSpec ParseFileSpec(const std::string& arg)
{
    TFileSpec file{arg, 0};
    const size_t colon = arg.find(':');
    if (colon == std::string::npos || colon == 0) return file;
    // Only a word the registry knows is a prefix: "a:b.png" stays a file name.
    const int32_t type = FormatFromWord(arg.substr(0, colon));
    if (type == 0) return file;
    file.Name = arg.substr(colon + 1);
    file.Type = type;
    return file;
}

bool ParseGeometry(const std::string& text, TGeometry& g)
{
    g = TGeometry{};
    std::string s = text;
    // The marks may come in either order and are removed first, so that "50%>" ends in "%" for the
    // test below.
    while (!s.empty() && (s.back() == '!' || s.back() == '>')) {
        (s.back() == '!' ? g.Exact : g.OnlyShrink) = true;
        s.pop_back();
    }
    if (s.empty()) return false;
    if (s.back() == '%') {
        s.pop_back();
        // The character check comes before strtod, which would also accept signs, exponents, "inf"
        // and "nan". The end check after it refuses "1.2.3", where strtod stops at the second dot.
        if (s.empty() || s.size() > 12 || g.Exact || s.find_first_not_of("0123456789.") != std::string::npos)
            return false;
        char* end = nullptr;
        const double p = std::strtod(s.c_str(), &end);
        if (end != s.c_str() + s.size() || !(p > 0) || p > 100000) return false;
        g.Percent = p;
        return true;
    }
    const size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string w = s.substr(0, x), h = s.substr(x + 1);
    if (w.empty() && h.empty()) return false;
    // A side left out stays 0, which GeometrySize reads as not given: "400x" sets only Width.
    if (!w.empty() && !ParseInt(w, 1, kMaxSide, g.Width)) return false;
    if (!h.empty() && !ParseInt(h, 1, kMaxSide, g.Height)) return false;
    // An exact size needs both sides.
    return !g.Exact || (g.Width > 0 && g.Height > 0);
}

bool GeometrySize(const TGeometry& g, int32_t w, int32_t h, int32_t& width, int32_t& height)
{
    if (w <= 0 || h <= 0) return false;
    double W, H;
    if (g.Percent > 0) {
        W = w * g.Percent / 100;
        H = h * g.Percent / 100;
    } else if (g.Exact) {
        W = g.Width;
        H = g.Height;
    } else {
        // One side given: the other follows; both: the largest size that fits.
        const double kw = double(g.Width) / w, kh = double(g.Height) / h;
        // A 1000 x 500 picture in "400x300" has factors 0.4 and 0.6; the smaller gives 400 x 200.
        // With "x300" the factor is 0.6 and the result 600 x 300.
        const double k = g.Width == 0 ? kh : g.Height == 0 ? kw : std::min(kw, kh);
        W = w * k;
        H = h * k;
    }
    // A very thin picture keeps at least one pixel: a height of 1 at 10% would otherwise round to
    // 0.
    W = std::max(1.0, std::nearbyint(W));
    H = std::max(1.0, std::nearbyint(H));
    // Tested while still double, because converting a value too large for int32_t is undefined.
    if (W > kMaxSide || H > kMaxSide) return false;
    width = int32_t(W);
    height = int32_t(H);
    // If either side would not get smaller, both keep the source size, so the proportions are
    // never mixed: "400x300>" leaves a 200 x 100 picture as it is.
    if (g.OnlyShrink && (width >= w || height >= h)) {
        width = w;
        height = h;
    }
    return true;
}

bool ParseFilter(const std::string& text, TResampleFilter& filter)
{
    std::string key = Lower(text);
    // Accepts the names with an "rf" in front too, in any case: "rfLanczos3" becomes "lanczos3".
    if (key.size() > 2 && key.compare(0, 2, "rf") == 0) key.erase(0, 2);
    for (int i = 0; i < RSResampleFilterCount; ++i)
        if (key == kFilterNames[i]) {
            filter = TResampleFilter(i);
            return true;
        }
    return false;
}

// Built from the table ParseFilter searches, so the help for resize lists exactly the names that
// are accepted.
std::string FilterNames()
{
    std::string names;
    for (const char* n : kFilterNames) names += std::string(names.empty() ? "" : ", ") + n;
    return names;
}

} // namespace rastrumcli
