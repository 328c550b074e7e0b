// Timing pieces the benches share: the median of timed runs, the time of one
// call in milliseconds, timed rounds of a call that may fail, and the peak
// resident size of the process.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double TimeMs(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Times rounds calls of work (returning false on failure) into ms; a failed
// call ends the bench, naming it and its mode.
template <class F>
void TimeRounds(const char* bench, const std::string& mode, int rounds, std::vector<double>& ms, F&& work)
{
    for (int r = 0; r < rounds; ++r) {
        const auto s = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "%s: %s failed\n", bench, mode.c_str());
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
    }
}

// The peak resident size of the process so far, in MB.
inline double PeakMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}
