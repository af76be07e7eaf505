// The console program's progress line: one line on a terminal that shows the phase of the run
// (reading, removing, sorting, writing) and how far it has come, with a percentage where the
// total is known. Nothing shows until the run has lasted about half a second; the line is then
// redrawn at most ten times a second, only when it changed, and erased when the meter goes.
//
// Thread safety: Report, BeginPhase and Erase may be called from any thread (the engine reports
// on the thread that runs the fix); a thread of the meter's own draws. Create and destroy the
// meter on one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Progress.h"
#include "platform/Files.h"

namespace qm {

class TProgressLine final : public TProgressSink {
  public:
    // Starts the clock and the drawing thread; the line goes to the terminal at `fd`.
    explicit TProgressLine(platform::TFileHandle fd);
    // Stops the drawing thread and erases the line.
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    void Report(TProgressPhase phase, std::uint64_t done, std::uint64_t total) override;

    // Shows `phase` over `lines` lines with no count of lines done, for work that does not
    // report as it goes.
    void BeginPhase(TProgressPhase phase, std::uint64_t lines);

    // Erases the line at once, so that a message can be printed; it comes back at the next
    // change.
    void Erase();

  private:
    void Run();
    void Set(std::string text);
    void DrawLocked();
    void EraseLocked();

    const platform::TFileHandle fd_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string text_;       // what the line should show
    bool changed_ = false;   // text_ differs from what is on the terminal
    std::size_t shown_ = 0;  // columns of the line on the terminal; 0 when none
    std::thread drawer_;
};

// The progress text for `phase`: bytes for reading, lines otherwise; "of TOTAL (P%)" where the
// total is known, no count of work done when `done` is unknown. Exposed for tests.
std::string ProgressText(TProgressPhase phase, bool doneKnown, std::uint64_t done,
                         std::uint64_t total);

}  // namespace qm
