// How a long line-list operation tells its caller how far it has come. The engine never prints:
// a front end that shows progress hands a sink to the list (TLineList::SetProgress), and the
// list's loads and saves report to it as they go.
//
// Thread safety: Report is called on the thread that runs the operation; a sink that is read by
// another thread (a display that redraws on a timer) synchronises itself.
#pragma once

#include <cstdint>

namespace qm {

// The phases of a fix, in the order a run goes through them.
enum class TProgressPhase {
    Reading,   // units are bytes
    Removing,  // units are lines
    Sorting,   // units are lines
    Writing,   // units are lines
};

class TProgressSink {
  public:
    // `done` units of `phase` are finished out of `total`; total is 0 when it is not known (a
    // pipe's size, for one). Called often: an implementation must be cheap and must not throw.
    virtual void Report(TProgressPhase phase, std::uint64_t done, std::uint64_t total) = 0;

  protected:
    ~TProgressSink() = default;
};

}  // namespace qm
