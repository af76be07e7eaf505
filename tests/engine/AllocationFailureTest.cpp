// Allocations that fail inside the engine: each failure reaches the caller as std::bad_alloc
// (the console program's "Out of memory"), never ends the program, and leaves the list as it
// was. This binary links the failing allocator, so a test can make every allocation of its own
// thread (by new or of the engine's storage) fail after a given number of successful ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/DuplicateSearch.h"
#include "engine/Duplicates.h"
#include "engine/LineListImpl.h"
#include "engine/Workers.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/FailingAllocator.h"

namespace qm {
namespace {

using test::FailingAllocations;
using test::Lines;
using test::ListOf;
using test::ReferenceRemoval;
using V = std::vector<std::string>;

// Runs `body` in a child process and expects it to end normally: a std::terminate inside fails
// the test instead of ending the test program.
#define EXPECT_NO_TERMINATE(body) \
    EXPECT_EXIT(                  \
        {                         \
            body;                 \
            std::exit(0);         \
        },                        \
        testing::ExitedWithCode(0), "")

TEST(AllocationFailureTest, WorkersNeverTerminate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Every point at which the caller's allocations can start failing: before, between and
    // after the helper threads start.
    EXPECT_NO_TERMINATE({
        for (long allowed = 0; allowed < 40; ++allowed) {
            std::atomic<int> shares{0};
            bool threw = false;
            {
                FailingAllocations failing(allowed);
                try {
                    RunOnWorkers(4, [&](unsigned) { shares.fetch_add(1); });
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            }
            if (!(threw ? shares == 0 : shares == 4)) {
                std::fprintf(stderr, "allowed %ld: %d shares ran, threw %d\n", allowed,
                             shares.load(), threw);
                std::exit(1);
            }
        }
    });
}

TEST(AllocationFailureTest, MovingAListAllocatesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_NO_TERMINATE({
        TLineList a;
        a.AddLine("x");
        {
            FailingAllocations failing(0);
            TLineList b(std::move(a));
            a = std::move(b);
            TLineList c(std::move(b));
        }
        // The moved-from lists are empty and usable.
        TLineList d(std::move(a));
        if (a.LineCount() != 0 || a.Sorted() || d.GetLine(0) != "x")
            std::exit(1);
        a.AddLine("y");
        a.SortLines();
        if (a.GetLine(0) != "y" || a.GetLinesText() != "y" + std::string(a.LineBreak()))
            std::exit(2);
    });
}

TEST(AllocationFailureTest, RemovalLeavesTheListAsItWas) {
    // Each allocation of the removal fails in turn, until one run needs no more than allowed:
    // through the text (kept in parts), through the spans, through a text split by a change,
    // and counting the groups (through the spans, with the counts' memory besides).
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line" + std::to_string(i % 700) + (i % 2 ? "\n" : "\r\n");
    PartitionShape shape;
    shape.PartitionBits = 3;
    shape.ChunkLines = 100;
    shape.Workers = 2;
    shape.BlockRecords = 16;
    auto make = [&](int kind) {
        TLineList list = test::UnsplitListOf(text, 1024);
        if (kind == 1)
            list = ListOf(Lines(list));
        if (kind == 2)
            list.DeleteLine(2500);
        return list;
    };
    for (int kind = 0; kind < 4; ++kind) {
        TLineList original = make(kind);
        const V before = Lines(original);
        const V expected = ReferenceRemoval(before, false, false);
        for (long allowed = 0;; ++allowed) {
            ASSERT_LT(allowed, 1000) << "kind " << kind;
            TLineList list = make(kind);
            ASSERT_EQ(LineListAccess::Stored(list).Unsplit != nullptr, kind == 0 || kind == 3);
            bool failed = false, threw = false;
            PodArray<std::uint64_t> counts;
            {
                FailingAllocations failing(allowed);
                try {
                    RemoveDuplicatesWithShape(LineListAccess::Stored(list), shape, TFixOptions(),
                                              kind == 3 ? &counts : nullptr);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                failed = failing.AnyFailed();
            }
            ASSERT_EQ(Lines(list), threw ? before : expected)
                << "kind " << kind << " allowed " << allowed;
            if (!failed)
                break;
        }
    }
}

}  // namespace
}  // namespace qm
