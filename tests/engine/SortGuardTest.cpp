// The sort on patterned inputs: those that make the designed quicksort quadratic (a sorted list
// with its reverse appended or prepended) are finished by the stable fallback and come out
// sorted; the others (sawtooth, all equal, few distinct) never reach the fallback and keep the
// designed quicksort's order, equal lines included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/SortHooks.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using V = std::vector<std::string>;

// Line x of a pattern: its number in 8 digits after a letter whose case alternates with `upper`,
// so equal numbers make lines equal under SameLineText that still show which one survived.
std::string Numbered(long x, bool upper) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%08ld", upper ? 'N' : 'n', x);
    return buf;
}

V OrganPipe(long n) {  // 0 .. n/2-1, then n/2-1 .. 0
    V v;
    for (long i = 0; i < n; ++i)
        v.push_back(Numbered(i < n / 2 ? i : n - 1 - i, i >= n / 2));
    return v;
}

V Vee(long n) {  // n/2-1 .. 0, then 0 .. n/2-1
    V v;
    for (long i = 0; i < n; ++i)
        v.push_back(Numbered(i < n / 2 ? n / 2 - 1 - i : i - n / 2, i % 3 == 0));
    return v;
}

V Sawtooth(long n) {
    V v;
    for (long i = 0; i < n; ++i)
        v.push_back(Numbered(i % 1000, (i / 1000) % 2 == 1));
    return v;
}

V AllEqual(long n) {
    V v;
    for (long i = 0; i < n; ++i)
        v.push_back(Numbered(7, i % 2 == 1));
    return v;
}

V FewDistinct(long n) {
    V v;
    for (long i = 0; i < n; ++i)
        v.push_back(Numbered((i * 7919) % 5, (i * 31) % 7 < 3));
    return v;
}

std::string Folded(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return s;
}

// `sorted` holds the lines of `input`, each not after the next in the collation order.
void ExpectSortedPermutation(const V& input, const V& sorted) {
    ASSERT_EQ(sorted.size(), input.size());
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        ASSERT_LE(CompareLineText(sorted[i], sorted[i + 1]), 0)
            << "line " << i << ": " << sorted[i] << " before " << sorted[i + 1];
    }
    V a = input, b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_TRUE(a == b) << "not the same lines";
}

// The designed quicksort, comparing lines by their place among the distinct
// lines in collation order (the same outcome as CompareLineText, computed once per line).
V ReferenceSort(const V& input) {
    V distinct = input;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::sort(distinct.begin(), distinct.end(),
              [](const std::string& x, const std::string& y) { return CompareLineText(x, y) < 0; });
    std::unordered_map<std::string, int> rank;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        rank[distinct[i]] = i > 0 && CompareLineText(distinct[i - 1], distinct[i]) == 0
                                ? rank[distinct[i - 1]]
                                : static_cast<int>(i);
    }
    // Sort (rank, place) pairs by rank with the designed steps.
    std::vector<std::pair<int, std::size_t>> items(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        items[i] = {rank[input[i]], i};
    test::ReferenceQuickSort(items, [](const auto& x, const auto& y) {
        return x.first < y.first ? -1 : (x.first > y.first ? 1 : 0);
    });
    V out;
    for (const auto& item : items)
        out.push_back(input[item.second]);
    return out;
}

struct Pattern {
    const char* Name;
    V (*Make)(long);
};

TEST(SortGuardTest, QuadraticPatternsAreFinishedByTheFallback) {
    // 200 000 lines: the plain quicksort would make about 1e10 comparisons on these.
    for (const Pattern& p : {Pattern{"organ pipe", OrganPipe}, Pattern{"vee", Vee}}) {
        SCOPED_TRACE(p.Name);
        const V input = p.Make(200000);
        const std::uint64_t before = sort_hooks::FallbackRanges();
        TLineList list = ListOf(input);
        list.SortLines();
        EXPECT_GT(sort_hooks::FallbackRanges(), before) << "the guard did not take over";
        ExpectSortedPermutation(input, Lines(list));

        // With the removal: every number once, ascending, in either case.
        TLineList removed = ListOf(input);
        RemoveDuplicateLinesSorted(removed, false, false);
        const V got = Lines(removed);
        ASSERT_EQ(got.size(), 100000u);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(Folded(got[i]), Folded(Numbered(static_cast<long>(i), false))) << i;
    }
}

TEST(SortGuardTest, OtherPatternsKeepTheDesignedOrder) {
    for (const Pattern& p : {Pattern{"sawtooth", Sawtooth}, Pattern{"all equal", AllEqual},
                             Pattern{"few distinct", FewDistinct}}) {
        SCOPED_TRACE(p.Name);
        const V input = p.Make(100000);
        const std::uint64_t before = sort_hooks::FallbackRanges();
        TLineList list = ListOf(input);
        list.SortLines();
        EXPECT_EQ(sort_hooks::FallbackRanges(), before);
        const V got = Lines(list), want = ReferenceSort(input);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "line " << i;
    }
}

}  // namespace
}  // namespace qm
