/*
 * Formats progress texts and draws the latest one on a terminal line from a thread of its own.
 * Report and BeginPhase just store a text through Set; Run wakes at intervals and draws it if it
 * changed, so frequent reports do not each cost a terminal write. mutex_ guards the text, the
 * flags and the drawn width, and the methods named Locked need the caller to hold it. The
 * destructor joins the thread before erasing, so no later draw can bring the line back.
 */
#include "ruzerid/ProgressLine.h"

#include <cstdio>

#include "platform/Files.h"

namespace qm {

namespace {

constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

const char* PhaseName(TProgressPhase phase) {
    switch (phase) {
        case TProgressPhase::Reading:
            return "reading";
        case TProgressPhase::Removing:
            return "removing";
        case TProgressPhase::Sorting:
            return "sorting";
        case TProgressPhase::Writing:
            return "writing";
    }
    return "";
}

std::string Bytes(std::uint64_t n) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (n < 1024)
        return std::to_string(n) + " bytes";
    double v = static_cast<double>(n) / 1024;
    int unit = 0;
    // 1536 bytes give "1.5 KiB"; from TiB on the number just grows, as there is no larger unit.
    while (v >= 1024 && unit < 3) {
        v /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
    return buf;
}

}  // namespace

std::string ProgressText(TProgressPhase phase, bool doneKnown, std::uint64_t done,
                         std::uint64_t total) {
    const bool bytes = phase == TProgressPhase::Reading;
    auto amount = [&](std::uint64_t n) { return bytes ? Bytes(n) : std::to_string(n); };
    const char* unit = bytes ? "" : " lines";
    std::string text = std::string(PhaseName(phase)) + ": ";
    if (!doneKnown)
        return text + amount(total) + unit;
    if (total == 0)
        return text + amount(done) + unit;
    // The division rounds down, so 999 of 1000 gives 99; a count past the total stays at 100.
    std::uint64_t percent = done >= total ? 100 : done * 100 / total;
    return text + amount(done) + " of " + amount(total) + unit + " (" + std::to_string(percent) +
           "%)";
}

// drawer_ is declared last in the class, so the mutex, the condition variable and the state exist
// before Run starts using them.
TProgressLine::TProgressLine(platform::TFileHandle fd)
    : fd_(fd), start_(std::chrono::steady_clock::now()), drawer_([this] { Run(); }) {}

TProgressLine::~TProgressLine() {
    {
        // Set under the lock, so that Run cannot test stop_, miss the notification and sleep on.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
}

void TProgressLine::Report(TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
    Set(ProgressText(phase, true, done, total));
}

void TProgressLine::BeginPhase(TProgressPhase phase, std::uint64_t lines) {
    Set(ProgressText(phase, false, 0, lines));
}

void TProgressLine::Erase() {
    std::lock_guard<std::mutex> lock(mutex_);
    EraseLocked();
}

void TProgressLine::Set(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (text != text_) {
        text_ = std::move(text);
        changed_ = true;
    }
}

void TProgressLine::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting releases the mutex, so reports can be stored meanwhile; a run that ends before the
    // first draw shows nothing.
    if (wake_.wait_until(lock, start_ + kFirstDraw, [this] { return stop_; }))
        return;
    do {
        if (changed_)
            DrawLocked();
    } while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stop_; }));
}

// The line is drawn from its start and padded over the rest of the previous one, so that no
// terminal control sequence is needed.
void TProgressLine::DrawLocked() {
    std::string out = "\r" + text_;
    if (text_.size() < shown_)
        out.append(shown_ - text_.size(), ' ');
    // Keeps the widest width drawn: after 30 columns and then 20 it stays 30, and EraseLocked
    // blanks them all.
    shown_ = text_.size() > shown_ ? text_.size() : shown_;
    changed_ = false;
    (void)platform::WriteFully(fd_, out.data(), out.size());  // a display only: failure is ignored
}

void TProgressLine::EraseLocked() {
    if (shown_ == 0)
        return;
    // Blanks between two carriage returns, built in place: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about "\r" + std::string(...).
    std::string out(shown_ + 2, ' ');
    out.front() = '\r';
    out.back() = '\r';
    shown_ = 0;
    (void)platform::WriteFully(fd_, out.data(), out.size());
}

}  // namespace qm
