// The progress bar of the rastrum command line.
#include "tools/rscliprogress.h"

#include <cstdio>
#include <unistd.h>

namespace rastrumcli {

TProgressBar::TProgressBar(TProgressMode mode)
    : FMode(mode), FTty(::isatty(2) != 0), FStart(std::chrono::steady_clock::now())
{
}

TProgressBar::~TProgressBar()
{
    Clear();
}

void TProgressBar::Show(const char* stage, int32_t percent)
{
    if (FMode == TProgressMode::Never || (FMode == TProgressMode::Auto && !FTty)) return;
    // Quick work shows no bar at all.
    if (FMode == TProgressMode::Auto && !FShown &&
        std::chrono::steady_clock::now() - FStart < std::chrono::milliseconds(500))
        return;
    if (FShown && percent == FLast && stage == FStage) return;
    FLast = percent;
    FStage = stage;
    FShown = true;
    const int width = 30;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r%s%s%-9s [%.*s%*s] %3d%%", FSubject.c_str(), FSubject.empty() ? "" : " ", stage, filled,
        "##############################", width - filled, "", percent);
    std::fflush(stderr);
}

void TProgressBar::Clear()
{
    if (!FShown) return;
    // A terminal gets its line back; a file or pipe keeps the last state on a line of its own.
    std::fputs(FTty ? "\r\033[K" : "\n", stderr);
    std::fflush(stderr);
    FShown = false;
    FLast = -1;
}

} // namespace rastrumcli
