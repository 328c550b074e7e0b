// The progress record handed to every codec: how a reader or writer reports
// progress and learns that it must stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TRastrumIO;

// sender, percent (0..100)
using TRSProgressEvent = std::function<void(void* sender, int32_t percent)>;

// Zero-filled before each operation. A codec reports with Report() or the
// Start()/Step() pair and polls Aborted() between rows or blocks; it never
// raises for bad data but calls Abort() and returns.
//
// Aborting points to the I/O object's flag (it may be set from another thread
// to stop a background operation); records built without an I/O object point
// to a flag of their own.
struct TRSProgressRec {
    TRSProgressEvent OnProgress; // may be empty (parameter-only reads)
    void* Sender = nullptr; // passed back to OnProgress
    TRastrumIO* IO = nullptr; // the component running the operation, or none
    // Per-codec working fields, free for the codec's own use.
    double Per1 = 0; // percent per unit of work (100 / Tot)
    int32_t Val = 0; // units done
    int32_t Tot = 0; // units in all
    int32_t LastPercent = -1; // last percent reported through Step()
    std::atomic<uint8_t>* Aborting = &LocalAborting;
    std::atomic<uint8_t> LocalAborting{0};

    TRSProgressRec() = default;
    TRSProgressRec(const TRSProgressRec&) = delete;
    TRSProgressRec& operator=(const TRSProgressRec&) = delete;

    bool Aborted() const { return Aborting->load(std::memory_order_relaxed) != 0; }
    void Abort() const { Aborting->store(1, std::memory_order_relaxed); }

    // Calls OnProgress (when set) with the percent, clamped to 0..100.
    void Report(int32_t percent) const
    {
        if (!OnProgress) return;
        OnProgress(Sender, percent < 0 ? 0 : percent > 100 ? 100 : percent);
    }
    // Sets up Step() for total units of work.
    void Start(int32_t total)
    {
        Tot = total;
        Val = 0;
        LastPercent = -1;
        Per1 = total > 0 ? 100.0 / total : 0;
    }
    // Counts units done and reports when the whole percent changes.
    // Returns false once the operation is being aborted.
    bool Step(int32_t units = 1)
    {
        Val += units;
        const int32_t percent = int32_t(Per1 * Val);
        if (percent != LastPercent) {
            LastPercent = percent;
            Report(percent);
        }
        return !Aborted();
    }
};
