// Allocation failures during the parallel sort. This binary links the failing allocator, told to
// fail the k-th allocation made on any thread other than the one that armed it, i.e. on the
// sort's helper threads. Every scenario runs in a forked child with a deadline, so a sort that
// hangs fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/Workers.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/Child.h"
#include "tests/support/FailingAllocator.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using V = std::vector<std::string>;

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

// In the child: sorts (or sorts and removes duplicates from) `input` with the k-th helper
// allocation failing. Success must give `expected`; a failure must be std::bad_alloc with the
// list and its flag unchanged. Returns "ok", "no fault" (there was no k-th allocation) or what
// went wrong.
std::string SortWithFault(const V& input, const V& expected, bool remove, long k) {
    TLineList list = ListOf(input);
    test::FailingAllocations failing(k - 1, test::TCountedThreads::OtherThreads,
                                     test::TFailing::OnlyThatOne);
    try {
        if (remove) {
            RemoveDuplicateLinesSorted(list, false, false);
        } else {
            list.SortLines();
        }
        if (Lines(list) != expected || !list.Sorted())
            return "wrong result after success";
        return failing.AnyFailed() ? "ok" : "no fault";
    } catch (const std::bad_alloc&) {
        if (Lines(list) != input || list.Sorted())
            return "list changed by a failed sort";
        return "ok";
    } catch (...) {
        return "an exception other than std::bad_alloc";
    }
}

TEST(SortFaultTest, FailedAllocationOnAHelperThreadReachesTheCaller) {
    const std::size_t n = 200000;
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
            const test::ChildResult r = test::RunInChild(
                {}, [&] { return SortWithFault(input, expected, remove, k); }, 60);
            SCOPED_TRACE("helper allocation " + std::to_string(k) + " failed" +
                         (remove ? ", with the removal" : ""));
            ASSERT_FALSE(r.TimedOut) << "the sort hung";
            ASSERT_EQ(r.TermSignal, 0) << "the child was ended by a signal: " << r.Err;
            ASSERT_EQ(r.ExitCode, 0) << r.Err;
            if (r.Out == "no fault")
                break;
            ASSERT_EQ(r.Out, "ok");
        }
        EXPECT_GT(k, 1) << "no allocation on a helper thread was made to fail";
    }
}

}  // namespace
}  // namespace qm
