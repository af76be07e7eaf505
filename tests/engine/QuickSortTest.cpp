// The shared quicksort on plain integers: the designed steps (equal items included) on ordinary
// input with one and with two workers, the stable fallback on degenerate input, and an
// exception on a helper thread, which must reach the caller instead of leaving a worker waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/QuickSort.h"
#include "engine/SortHooks.h"
#include "tests/support/Child.h"
#include "tests/support/Reference.h"

namespace qm {
namespace {

struct Item {
    int Value;
    int Index;  // where the item stood: shows the order of equal values
    bool operator==(const Item& o) const { return Value == o.Value && Index == o.Index; }
};

struct ValueOrder {
    int operator()(const Item& a, const Item& b) const {
        return a.Value < b.Value ? -1 : (a.Value > b.Value ? 1 : 0);
    }
};

std::vector<Item> Items(const std::vector<int>& values) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < values.size(); ++i)
        items.push_back(Item{values[i], static_cast<int>(i)});
    return items;
}

TEST(QuickSortTest, OrdinaryInputTakesTheDesignedStepsOnEveryWorkerCount) {
    std::mt19937 rng(31337);
    for (int values : {3, 1000, 300000, 1 << 30}) {
        std::uniform_int_distribution<int> value(0, values - 1);
        std::vector<int> input(400000);
        for (int& v : input)
            v = value(rng);
        std::vector<Item> expected = Items(input);
        test::ReferenceQuickSort(expected, ValueOrder{});
        for (unsigned workers : {1u, 2u}) {
            std::vector<Item> items = Items(input);
            const std::uint64_t before = sort_hooks::FallbackRanges();
            QuickSortSteps<Item, ValueOrder>(items.data(), ValueOrder())
                .Run(static_cast<std::ptrdiff_t>(items.size()), workers);
            EXPECT_EQ(sort_hooks::FallbackRanges(), before);
            ASSERT_TRUE(items == expected)
                << values << " distinct values, " << workers << " workers";
        }
    }
}

TEST(QuickSortTest, DegenerateInputFallsBackToAStableSort) {
    // An organ pipe of 1 000 000 items with each value twice: about 2.5e11 comparisons for the
    // plain quicksort.
    std::vector<int> input;
    for (int i = 0; i < 500000; ++i)
        input.push_back(i);
    for (int i = 500000; i-- > 0;)
        input.push_back(i);
    std::vector<Item> items = Items(input);
    const std::uint64_t before = sort_hooks::FallbackRanges();
    QuickSortSteps<Item, ValueOrder>(items.data(), ValueOrder())
        .Run(static_cast<std::ptrdiff_t>(items.size()), 2);
    EXPECT_GT(sort_hooks::FallbackRanges(), before);
    for (std::size_t i = 0; i < items.size(); ++i)
        ASSERT_EQ(items[i].Value, static_cast<int>(i / 2)) << "item " << i;
    std::vector<int> seen(items.size(), 0);
    for (const Item& it : items)
        ++seen[static_cast<std::size_t>(it.Index)];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(items.size()));
}

std::atomic<std::thread::id> gCaller;
std::atomic<long> gHelperComparisons{0};

// Throws std::bad_alloc at the 10 000th comparison made on a thread other than the caller's.
struct FailingOrder {
    int operator()(const Item& a, const Item& b) const {
        if (std::this_thread::get_id() != gCaller.load() && ++gHelperComparisons == 10000)
            throw std::bad_alloc();
        return ValueOrder()(a, b);
    }
};

TEST(QuickSortTest, ExceptionOnAHelperThreadReachesTheCaller) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the sort in a forked child (Linux only)";
#endif
    const test::ChildResult r = test::RunInChild(
        {},
        []() -> std::string {
            std::mt19937 rng(7);
            std::vector<int> input(2000000);
            for (int& v : input)
                v = static_cast<int>(rng() % 1000000);
            std::vector<Item> items = Items(input);
            gCaller = std::this_thread::get_id();
            try {
                QuickSortSteps<Item, FailingOrder>(items.data(), FailingOrder())
                    .Run(static_cast<std::ptrdiff_t>(items.size()), 2);
            } catch (const std::bad_alloc&) {
                return "bad_alloc";
            }
            return gHelperComparisons.load() < 10000 ? "no helper thread" : "no exception";
        },
        60);
    ASSERT_FALSE(r.TimedOut) << "the sort hung";
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    if (r.Out == "no helper thread")
        GTEST_SKIP() << "no helper thread took part";
    EXPECT_EQ(r.Out, "bad_alloc");
}

}  // namespace
}  // namespace qm
