// The sort's rarer paths against direct transcriptions: both ways of ordering groups whose
// first key bytes agree (keys kept or computed again) and both item layouts, on lines with long
// shared beginnings, case variants inside and outside ASCII and bytes the collation ignores.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/SortHooks.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using test::ReferenceBlankPass;
using test::ReferenceDuplicatePass;
using test::ReferenceSort;
using V = std::vector<std::string>;

// Lines that share long beginnings (so groups agree in their first key bytes and are ordered by
// their whole keys), with case variants inside and outside ASCII and bytes that the collation
// ignores (so distinct groups share one key, some blank and some not).
V TiedLines(std::mt19937& rng, std::size_t count) {
    static const std::vector<std::string> kHeads = {
        "", "common beginning ", "COMMON BEGINNING ", "commo", "\x01", "\x7f"};
    static const std::vector<std::string> kPieces = {"a", "B",    "\xC3\xA9", "\xC3\x89",
                                                     " ", "\x01", "\x7f",     "z"};
    std::uniform_int_distribution<std::size_t> head(0, kHeads.size() - 1),
        piece(0, kPieces.size() - 1), len(0, 4);
    V lines(count);
    for (auto& l : lines) {
        l = kHeads[head(rng)];
        for (std::size_t i = len(rng); i > 0; --i)
            l += kPieces[piece(rng)];
    }
    return lines;
}

// Restores the sort's automatic choices when a test ends.
struct SortModes {
    SortModes(sort_hooks::TieKeys tie, bool wide) {
        sort_hooks::SetTieKeys(tie);
        sort_hooks::ForceWideLayout(wide);
    }
    ~SortModes() {
        sort_hooks::SetTieKeys(sort_hooks::TieKeys::Choose);
        sort_hooks::ForceWideLayout(false);
    }
};

TEST(SortModesTest, EveryLayoutAndTieModeMatchesTheComparingQuicksort) {
    for (auto tie : {sort_hooks::TieKeys::Store, sort_hooks::TieKeys::Recompute}) {
        for (bool wide : {false, true}) {
            SortModes modes(tie, wide);
            SCOPED_TRACE(std::string(tie == sort_hooks::TieKeys::Store ? "stored" : "recomputed") +
                         " keys, " + (wide ? "wide" : "narrow") + " layout");
            std::mt19937 rng(5150);
            for (int round = 0; round < 300; ++round) {
                const V input =
                    TiedLines(rng, std::uniform_int_distribution<std::size_t>(0, 80)(rng));
                V sorted = input;
                ReferenceSort(sorted);
                TLineList list = ListOf(input);
                list.SortLines();
                ASSERT_EQ(Lines(list), sorted) << "input " << testing::PrintToString(input);
                for (int options = 0; options < 3; ++options) {
                    const bool ignoreBlank = options == 1, removeBlank = options == 2;
                    V expected = sorted;
                    ReferenceDuplicatePass(expected, ignoreBlank);
                    if (removeBlank)
                        ReferenceBlankPass(expected);
                    TLineList fixed = ListOf(input);
                    RemoveDuplicateLinesSorted(fixed, ignoreBlank, removeBlank);
                    ASSERT_EQ(Lines(fixed), expected)
                        << "input " << testing::PrintToString(input) << " options " << options;
                }
            }
        }
    }
}

TEST(SortModesTest, LongRunOfTiedKeysSortedByEveryWorker) {
    // 70 000 distinct lines behind one long beginning: one run of tied prefixes, long enough
    // for its keys to be computed and ordered by several workers.
    std::mt19937 rng(8086);
    std::uniform_int_distribution<int> letter(0, 25), len(4, 9);
    V input;
    for (int i = 0; i < 70000; ++i) {
        std::string l = "the same long beginning ";
        for (int k = len(rng); k > 0; --k)
            l += static_cast<char>((k % 3 == 0 ? 'A' : 'a') + letter(rng));
        input.push_back(l);
    }
    V sorted = input;
    ReferenceSort(sorted);
    for (auto tie : {sort_hooks::TieKeys::Choose, sort_hooks::TieKeys::Recompute}) {
        SortModes modes(tie, false);
        TLineList list = ListOf(input);
        list.SortLines();
        ASSERT_TRUE(Lines(list) == sorted) << "tie mode " << static_cast<int>(tie);
    }
}

}  // namespace
}  // namespace qm
