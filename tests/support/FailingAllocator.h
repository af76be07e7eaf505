// Allocations that fail on request, for the engine's fault tests. A test binary that links
// qm_failing_allocator has the global operator new replaced, and the engine's allocation gate
// (engine/Allocation.h) installed while a FailingAllocations scope is alive, so the same count
// covers the engine's own storage (malloc, realloc, large blocks) and everything made by new.
//
// Thread safety: one FailingAllocations scope at a time, created and destroyed on one thread;
// the allocations it counts may happen on any thread.
#pragma once

namespace qm::test {

// Which allocations a scope counts.
enum class TCountedThreads {
    ThisThread,    // those of the thread that made the scope
    OtherThreads,  // those of every other thread (the helpers of a parallel engine call)
};

// Which of the counted allocations fail.
enum class TFailing {
    FromThenOn,   // the (allowed + 1)-th and every later one
    OnlyThatOne,  // the (allowed + 1)-th only
};

// Makes counted allocations fail after `allowed` succeeded, until the scope ends.
class FailingAllocations {
  public:
    explicit FailingAllocations(long allowed, TCountedThreads threads = TCountedThreads::ThisThread,
                                TFailing failing = TFailing::FromThenOn);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Whether any allocation was made to fail so far.
    bool AnyFailed() const;
};

}  // namespace qm::test
