// Allocation failures during the parallel sort. This binary replaces the global operator new
// with one that can be told to fail the k-th allocation made on any thread other than the one
// that armed it, i.e. on the sort's helper threads. Every scenario runs in a forked child with a
// deadline, so a sort that hangs fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/Workers.h"
#include "tests/engine/EngineTestUtil.h"

namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gHelperAllocations{0};
std::atomic<long> gFailAt{0};
std::atomic<bool> gFired{false};
thread_local bool tArmingThread = false;

void* Allocate(std::size_t n) {
    if (gArmed.load(std::memory_order_relaxed) && !tArmingThread) {
        if (gHelperAllocations.fetch_add(1) + 1 == gFailAt.load()) {
            gFired = true;
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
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

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using V = std::vector<std::string>;

constexpr int kHung = -1;

// Runs body() in a forked child and returns its exit code, or kHung when it outlives
// `seconds` (the child is killed then), or 100 + signal when a signal ended it.
int RunInChild(const std::function<int()>& body, int seconds) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    if (pid < 0)
        return -2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return kHung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

V RandomWords(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> len(1, 12), letter(0, 51);
    V lines(count);
    for (auto& l : lines) {
        for (int i = len(rng); i > 0; --i) {
            int c = letter(rng);
            l += static_cast<char>(c < 26 ? 'a' + c : 'A' + c - 26);
        }
    }
    return lines;
}

enum ChildResult { kOk = 0, kWrong = 1, kNoFault = 2 };

// In the child: sorts (or sorts and removes duplicates from) `input` with the k-th helper
// allocation failing. Success must give `expected`; a failure must be std::bad_alloc with the
// list and its flag unchanged.
int SortWithFault(const V& input, const V& expected, bool remove, long k) {
    TLineList list = ListOf(input);
    tArmingThread = true;
    gFailAt = k;
    gArmed = true;
    try {
        if (remove) {
            RemoveDuplicateLinesSorted(list, false, false);
        } else {
            list.SortLines();
        }
        gArmed = false;
        if (Lines(list) != expected || !list.Sorted()) {
            std::fprintf(stderr, "fault %ld: wrong result after success\n", k);
            return kWrong;
        }
        return gFired ? kOk : kNoFault;
    } catch (const std::bad_alloc&) {
        gArmed = false;
        if (Lines(list) != input || list.Sorted()) {
            std::fprintf(stderr, "fault %ld: list changed by a failed sort\n", k);
            return kWrong;
        }
        return kOk;
    } catch (...) {
        gArmed = false;
        std::fprintf(stderr, "fault %ld: not std::bad_alloc\n", k);
        return kWrong;
    }
}

TEST(SortFaultTest, FailedAllocationOnAHelperThreadReachesTheCaller) {
    const std::size_t n = 400000;
    if (WorkerCount(n, std::size_t{1} << 16) < 2)
        GTEST_SKIP() << "one core: the sort starts no helper threads";
    const V input = RandomWords(n, 1707);
    for (bool remove : {false, true}) {
        TLineList reference = ListOf(input);
        if (remove) {
            RemoveDuplicateLinesSorted(reference, false, false);
        } else {
            reference.SortLines();
        }
        const V expected = Lines(reference);
        long k = 1;
        for (;; ++k) {
            int r = RunInChild([&] { return SortWithFault(input, expected, remove, k); }, 60);
            ASSERT_NE(r, kHung) << "sort hung after helper allocation " << k << " failed"
                                << (remove ? " (with removal)" : "");
            if (r == kNoFault)
                break;
            ASSERT_EQ(r, kOk) << "helper allocation " << k << (remove ? " (with removal)" : "");
        }
        EXPECT_GT(k, 1) << "no allocation on a helper thread was made to fail";
    }
}

}  // namespace
}  // namespace qm
