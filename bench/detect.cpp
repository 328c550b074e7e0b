// Times content detection: FindFileFormat over every file of a folder.
//   detect <folder> [rounds]
// Prints "files=<n> detect_us_per_file=<median of rounds>" and how many files
// each id got (a check that nothing was skipped).
#include "io/rsdetect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: detect <folder> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path().string());
    if (files.empty()) {
        std::fprintf(stderr, "detect: no files in %s\n", argv[1]);
        return 1;
    }
    std::map<int32_t, int> ids;
    std::vector<double> perFile;
    for (int r = 0; r < rounds; ++r) {
        ids.clear();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : files) ++ids[FindFileFormat(f, ffFallbackToExtension)];
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        perFile.push_back(us / double(files.size()));
    }
    std::sort(perFile.begin(), perFile.end());
    std::printf("files=%zu detect_us_per_file=%.1f\n", files.size(), perFile[perFile.size() / 2]);
    for (auto [id, n] : ids) std::printf("  id %d: %d\n", id, n);
    return 0;
}
