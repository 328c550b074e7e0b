// Times the bitmap container's conversions and storage on a synthetic picture:
//   bitmap <op> <w> <h> <repeats>
// ops: gray (rs24RGB -> rs8g), rgba (-> rs32RGB), rgb (rs32RGB -> rs24RGB),
//      cmyk (plain rule), cmykcms (built-in profiles), lab, bw (mean
//      threshold), palette (quantizer, 256 colours), filerows (file storage:
//      every row written, then read), pairs (every pair of pixel formats: the
//      picture converted to the first beforehand, then to the second), or
//      one such pair as <from>:<to> by format names (rs16g:rs24RGB).
// Prints "<op>_ms=<median>" (conversion only; the source is built beforehand),
// for pairs one line "<from>-><to>_ms=<median>" per pair.
#include "core/pixels/rsbitmap.h"
#include "core/base/rssettings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void Picture(TRSBitmap& b, int w, int h)
{
    b.Allocate(w, h, rs24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            r[3 * x] = uint8_t(x * 7 + y);
            r[3 * x + 1] = uint8_t(x ^ y);
            r[3 * x + 2] = uint8_t((x * y) >> 4);
        }
    }
}

// The median time of converting source to format, over n copies.
static double TimeConversion(const TRSBitmap& source, TRSPixelFormat format, int n, uint64_t& check)
{
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        TRSBitmap b;
        b.Assign(source);
        auto t0 = std::chrono::steady_clock::now();
        bool ok = b.ConvertTo(format);
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) return -1;
        check += b.ScanLine(b.Height() / 2)[0];
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

static int EveryPair(int w, int h, int n)
{
    const TRSPixelFormat formats[] = {rs1g, rs8p, rs8g, rs16g, rs24RGB, rs32f, rsCMYK, rsRGB48, rsCIELab, rs32RGB};
    uint64_t check = 0;
    for (TRSPixelFormat from : formats) {
        TRSBitmap source;
        Picture(source, w, h);
        if (!source.ConvertTo(from)) return 1;
        for (TRSPixelFormat to : formats) {
            if (to == from) continue;
            double ms = TimeConversion(source, to, n, check);
            if (ms < 0) return 1;
            std::printf("%s->%s_ms=%.2f\n", RSPixelFormatName(from), RSPixelFormatName(to), ms);
        }
    }
    std::printf("check=%llu\n", (unsigned long long)check);
    return 0;
}

// "<from>:<to>" by format names (rs16g:rs24RGB).
static int OnePair(const std::string& op, int w, int h, int n)
{
    auto format = [](const std::string& name) {
        for (int f = rs1g; f <= rs32RGB; ++f)
            if (name == RSPixelFormatName(TRSPixelFormat(f))) return TRSPixelFormat(f);
        return rsNull;
    };
    const size_t colon = op.find(':');
    const TRSPixelFormat from = format(op.substr(0, colon)), to = format(op.substr(colon + 1));
    if (from == rsNull || to == rsNull) {
        std::fprintf(stderr, "unknown pair %s\n", op.c_str());
        return 2;
    }
    TRSBitmap source;
    Picture(source, w, h);
    uint64_t check = 0;
    double ms = source.ConvertTo(from) ? TimeConversion(source, to, n, check) : -1;
    if (ms < 0) return 1;
    std::printf("%s_ms=%.2f check=%llu\n", op.c_str(), ms, (unsigned long long)check);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bitmap <op> <w> <h> <repeats>\n");
        return 2;
    }
    const std::string op = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), n = std::max(1, std::atoi(argv[4]));
    RSGlobalSettings().SetUseCMYKProfiles(op == "cmykcms");
    if (op == "pairs") return EveryPair(w, h, n);
    if (op.find(':') != std::string::npos) return OnePair(op, w, h, n);
    TRSBitmap source;
    Picture(source, w, h);
    if (op == "rgb") source.ConvertTo(rs32RGB);
    std::vector<double> ms;
    uint64_t check = 0;
    for (int i = 0; i < n; ++i) {
        TRSBitmap b;
        if (op == "filerows")
            b.SetMemoryLimit(0);
        else
            b.Assign(source);
        auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        if (op == "gray")
            ok = b.ConvertTo(rs8g);
        else if (op == "rgba")
            ok = b.ConvertTo(rs32RGB);
        else if (op == "rgb")
            ok = b.ConvertTo(rs24RGB);
        else if (op == "cmyk" || op == "cmykcms")
            ok = b.ConvertTo(rsCMYK);
        else if (op == "lab")
            ok = b.ConvertTo(rsCIELab);
        else if (op == "bw")
            ok = b.ConvertTo(rs1g);
        else if (op == "palette")
            ok = b.ConvertTo(rs8p);
        else if (op == "filerows") {
            ok = b.Allocate(w, h, rs24RGB);
            b.SetAccess(rsaWrite);
            for (int y = 0; y < h; ++y) std::memset(b.ScanLine(y), y, size_t(b.RowLen()));
            b.SetAccess(rsaRead);
            for (int y = 0; y < h; ++y) check += b.ScanLine(y)[0];
        } else {
            std::fprintf(stderr, "unknown op %s\n", op.c_str());
            return 2;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "%s failed\n", op.c_str());
            return 1;
        }
        check += b.ScanLine(h / 2)[0];
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s_ms=%.2f check=%llu\n", op.c_str(), ms[ms.size() / 2], (unsigned long long)check);
    return 0;
}
