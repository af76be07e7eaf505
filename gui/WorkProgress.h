// The progress dialog of the File and String tabs. A Check, Fix or Sort hands its engine work
// to TWorkProgress::Run, which runs it on a worker thread while the main thread keeps the
// window painted; work that lasts longer than half a second brings up a modal dialog with the
// phase and, where the engine reports figures, the percentage done. The work stays modal all
// along: user input to every window but that dialog is dropped, and a close of a window is
// refused, until the work has ended. Run returns only then, so what the caller does afterwards
// (status, messages, dialogs) happens in the designed order.
//
// Thread safety: Run on the main thread only. Report and BeginPhase are called on the worker
// thread; the dialog reads what they left under a lock.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/LineList.h"
#include "engine/Progress.h"

class QWidget;

namespace qm {

class TWorkProgress final : public TProgressSink {
  public:
    using TWork = std::function<void(TWorkProgress& progress)>;

    // Runs `work` on a worker thread and returns when it has ended; an exception that escapes
    // `work` is thrown again here. The dialog, when it comes, is modal over `owner`'s window.
    // When no thread can be started the work runs here, without a dialog.
    static void Run(QWidget* owner, const TWork& work);

    // The engine's reports: `done` of `total` units of `phase` (total 0: unknown).
    void Report(TProgressPhase phase, std::uint64_t done, std::uint64_t total) override;

    // A phase that reports no figures of its own (duplicate removal, the sort) begins.
    void BeginPhase(TProgressPhase phase);

    // The dialog's text for `phase`.
    static QString PhaseText(TProgressPhase phase);

    // Test hooks. setShowDelayMs sets how long work runs before the dialog comes (500 ms;
    // 0: at once, before the work starts). shownCount counts the dialogs shown; lastPhases are
    // the phases the last Run's work went through, in order.
    static void setShowDelayMs(int ms);
    static int shownCount();
    static QList<TProgressPhase> lastPhases();
    static void resetTestState();

    // What the dialog shows now: the phase and the percentage done (-1: not known).
    struct TState {
        TProgressPhase Phase = TProgressPhase::Reading;
        int Percent = -1;
    };
    TState State() const;

  private:
    TWorkProgress() = default;

    mutable std::mutex mutex_;
    TState state_;
    QList<TProgressPhase> phases_;
};

// Hands `sink` to `lines` for its loads and saves for as long as it lives.
class TListProgress {
  public:
    TListProgress(TLineList& lines, TProgressSink* sink) : lines_(lines) {
        lines_.SetProgress(sink);
    }
    ~TListProgress() { lines_.SetProgress(nullptr); }
    TListProgress(const TListProgress&) = delete;
    TListProgress& operator=(const TListProgress&) = delete;

  private:
    TLineList& lines_;
};

}  // namespace qm
