// The progress bar of the rastrum command line, on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rastrumcli {

enum class TProgressMode {
    Auto, // on a terminal, once the work has taken a moment
    Always, // from the start, wherever standard error goes
    Never,
};

class TProgressBar {
public:
    explicit TProgressBar(TProgressMode mode);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    // What the bar is about ("[2/5] photo.jpg"); shown before the stage.
    void SetSubject(const std::string& subject) { FSubject = subject; }
    // stage: "reading", "resizing", "writing"; percent 0..100.
    void Show(const char* stage, int32_t percent);
    // Takes the bar off the line (a terminal) or ends its line.
    void Clear();

private:
    TProgressMode FMode;
    bool FTty;
    bool FShown = false;
    int32_t FLast = -1;
    const char* FStage = nullptr;
    std::string FSubject;
    std::chrono::steady_clock::time_point FStart;
};

} // namespace rastrumcli
