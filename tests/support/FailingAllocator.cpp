/*
 * Counts allocations and makes chosen ones fail, by two routes: the replaced global operator new
 * and the gate handed to the engine. Both end in ShouldFail, so they share one counter and one
 * plan, which the scope's constructor writes before arming and its destructor switches off.
 */
#include "tests/support/FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "engine/Allocation.h"

namespace qm::test {
namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gCounted{0};
std::atomic<bool> gFired{false};
long gAllowed = 0;
TCountedThreads gThreads = TCountedThreads::ThisThread;
TFailing gFailing = TFailing::FromThenOn;
std::thread::id gArmingThread;

// Whether the allocation being made now is to fail.
bool ShouldFail() {
    if (!gArmed.load(std::memory_order_acquire))
        return false;
    const bool arming = std::this_thread::get_id() == gArmingThread;
    // Skips threads the plan leaves out, before they can advance the count.
    if (arming != (gThreads == TCountedThreads::ThisThread))
        return false;
    // The atomic increment gives each counted allocation its own number from 1: with gAllowed 2,
    // numbers 1 and 2 succeed and 3 fails.
    const long n = gCounted.fetch_add(1) + 1;
    const bool fail = gFailing == TFailing::FromThenOn ? n > gAllowed : n == gAllowed + 1;
    if (fail)
        gFired = true;
    return fail;
}

bool EngineGate(std::size_t) {
    return !ShouldFail();
}

void* Allocate(std::size_t n) {
    if (ShouldFail())
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhaustion, so one byte is requested.
    if (void* p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

FailingAllocations::FailingAllocations(long allowed, TCountedThreads threads, TFailing failing) {
    gAllowed = allowed;
    gThreads = threads;
    gFailing = failing;
    gArmingThread = std::this_thread::get_id();
    gCounted = 0;
    gFired = false;
    SetAllocationGateForTesting(&EngineGate);
    // Armed last: this release store pairs with the acquire load in ShouldFail, so a thread that
    // sees true also sees the plain plan variables above.
    gArmed.store(true, std::memory_order_release);
}

FailingAllocations::~FailingAllocations() {
    gArmed.store(false, std::memory_order_release);
    SetAllocationGateForTesting(nullptr);
}

bool FailingAllocations::AnyFailed() const {
    return gFired.load();
}

}  // namespace qm::test

void* operator new(std::size_t n) {
    return qm::test::Allocate(n);
}
void* operator new[](std::size_t n) {
    return qm::test::Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
