#include "scan/ScanRunner.h"

#include <system_error>
#include <utility>

namespace qm {

TScanRunner::~TScanRunner() {
    Cancel();
    if (waitDestroyed_ != nullptr)
        *waitDestroyed_ = true;
}

bool TScanRunner::Start(const TScanParams& params, TScanWaitLoop& wait) {
    if (Running())
        return false;
    ScanLog.ClearLines();
    // Everything the worker reads is in place before it starts.
    ScanStopRequested.store(false);
    ended_.store(false);
    ScanParams = params;
    progress_.FilesChecked.store(0);
    progress_.FilesFixed.store(0);
    progress_.FileStarting = ScanFileStarting;
    waitLoop_ = &wait;
    std::function<void()> body = [this] { ScanThreadProc(); };
    try {
        ScanThread =
            StartScanThread ? StartScanThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
        waitLoop_ = nullptr;
        return false;
    }
    return true;
}

bool TScanRunner::Wait() {
    if (!Running())
        return true;
    bool destroyed = false;
    waitDestroyed_ = &destroyed;
    if (!ended_.load())
        waitLoop_->Run();
    if (destroyed)
        return false;  // the destructor joined the worker; nothing of this is left
    waitDestroyed_ = nullptr;
    if (Running()) {  // not joined yet by a Cancel from a handler run in the wait
        if (!ended_.load())
            Stop();  // the wait was cut short: the scan ends after the file at hand
        Join();
    }
    return true;
}

void TScanRunner::Stop() {
    ScanStopRequested.store(true);
}

void TScanRunner::Interrupt() {
    if (!Running())
        return;
    Stop();
    waitLoop_->Quit();
}

void TScanRunner::Cancel() {
    if (!Running())
        return;
    Stop();
    // The worker quits the wait loop as its last step, so a Wait running further up the stack
    // ends once this returns.
    Join();
}

void TScanRunner::Join() {
    ScanThread.join();
    waitLoop_ = nullptr;
}

void TScanRunner::ScanThreadProc() {
    try {
        ScanFolder(ScanParams, ScanLog, ScanStopRequested, &progress_);
    } catch (...) {
        // The scan does not throw; should anything escape all the same, the scan still ends so
        // that the wait ends.
    }
    TScanWaitLoop* const wait = waitLoop_;
    ended_.store(true);
    wait->Quit();
}

}  // namespace qm
