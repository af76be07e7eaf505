// TScanRunner: one folder scan at a time on a worker thread of its own, while the thread that
// started it waits with its events flowing. The runner owns everything the two threads share:
// the worker thread, the scan's parameters, the stop and end flags, the live counters and the
// report log ScanLog.
//
//     TScanRunner runner;
//     TMyWaitLoop wait;                        // the caller's nested event loop, see TScanWaitLoop
//     if (runner.Start(params, wait)) {        // false: no thread could be had, ScanLog is empty
//         ... show that a scan runs ...        // Stop() may come from a handler run in the wait
//         if (!runner.Wait())                  // events flow until the worker has ended
//             return;                          // the runner was destroyed during the wait
//     }
//     ... show runner.ScanLog ...
//
// The worker runs ScanFolder on ScanParams and appends to ScanLog; then it raises the end flag
// and, as its last step, quits the caller's wait loop. Destroying the runner raises the stop flag
// and joins a worker that still runs, so a scan never outlives its runner and no file is left half
// written.
//
// Thread safety: every member function but Stopping(), Ended() and Progress() is for the thread
// that owns the runner (the one that calls Start and Wait). The worker touches only ScanParams
// (reads), ScanLog (appends), the flags and the counters of Progress(). ScanLog may be read or
// changed by the owning thread only while Running() is false; Progress() and the flags may be read
// from any thread at any time. No lock is taken.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/LineList.h"
#include "scan/FolderScan.h"

namespace qm {

// The caller's way of waiting with its events flowing, such as a nested event loop. Run
// processes the caller's events until Quit is called, then returns. Quit may be called from any
// thread, before Run (the next Run then returns at once) or while Run runs (also from a handler
// that Run itself is running).
class TScanWaitLoop {
  public:
    virtual void Run() = 0;
    virtual void Quit() = 0;

  protected:
    ~TScanWaitLoop() = default;
};

class TScanRunner {
  public:
    TScanRunner() = default;
    // Cancel(): a running worker is told to stop after the file at hand and joined.
    ~TScanRunner();
    TScanRunner(const TScanRunner&) = delete;
    TScanRunner& operator=(const TScanRunner&) = delete;

    // The report of the current or last scan: one line per fixed file, in the order of fixing.
    // Emptied by Start.
    TLineList ScanLog;

    // Test seams. ScanFileStarting, if set, is handed to each scan as its per-file observer
    // (called on the worker thread right before a file's step begins, see TScanProgress).
    // StartScanThread, if set, starts the worker instead of std::thread; like std::thread it
    // may throw std::system_error when no thread can be had.
    std::function<void(const std::string& path)> ScanFileStarting;
    std::function<std::thread(std::function<void()> body)> StartScanThread;

    // Empties ScanLog, lowers the stop flag, copies `params` into ScanParams and starts the
    // worker. Returns false, with no worker and ScanLog empty, when no thread could be started.
    // The worker quits `wait` when it ends. REQUIRES: !Running(); `wait` stays alive until Wait
    // has returned or the runner is destroyed.
    bool Start(const TScanParams& params, TScanWaitLoop& wait);

    // Runs the wait loop given to Start until the worker has ended (it is not run at all when
    // the worker has ended already), then joins the worker. When the loop ends for another
    // reason (Interrupt, or the caller's program ending its event loops), the stop flag is
    // raised first, so the join waits only for the file at hand, with events blocked.
    // Returns true when the worker has been joined; false when the runner was destroyed by a
    // handler that ran in the wait (the destruction joined the worker): the caller must then
    // touch nothing that was destroyed with it. REQUIRES: Running(); not waiting already.
    [[nodiscard]] bool Wait();

    // Asks the running scan to end after the file at hand. Harmless when none runs.
    void Stop();

    // Stop, and quits the wait loop at once, so a running Wait joins the worker with events
    // blocked; for a scan that must end now (the window is closing). Harmless when no scan
    // runs.
    void Interrupt();

    // Stop, and joins a worker that still runs (with events blocked); a Wait that is running
    // then returns. Afterwards !Running(). The destructor calls it.
    void Cancel();

    // True iff a worker has been started and not yet joined.
    bool Running() const { return ScanThread.joinable(); }
    // True iff the current (or last) scan was asked to stop. Any thread.
    bool Stopping() const { return ScanStopRequested.load(); }
    // True iff the current (or last) scan's worker has finished its work. Any thread.
    bool Ended() const { return ended_.load(); }

    // The live counters of the current (or last) scan; reset by Start. Any thread.
    const TScanProgress& Progress() const { return progress_; }

  private:
    // The worker's entry: the walk, then the end flag, then the caller's wait is quit.
    void ScanThreadProc();
    // Waits for the worker with events blocked. REQUIRES: Running().
    void Join();

    TScanParams ScanParams;  // written before the worker starts, then only read
    std::atomic<bool> ScanStopRequested{false};
    std::atomic<bool> ended_{false};  // raised by the worker as its last step but one
    TScanProgress progress_;
    std::thread ScanThread;
    TScanWaitLoop* waitLoop_ = nullptr;  // the loop given to Start, while the scan is running
    bool* waitDestroyed_ = nullptr;      // set by a running Wait; told when the runner goes
};

}  // namespace qm
