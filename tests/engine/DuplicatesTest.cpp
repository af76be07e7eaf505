// Duplicate removal: both variants, the blank-line options and the sorted-flag rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/LineListImpl.h"
#include "engine/LineSet.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/Child.h"
#include "tests/support/Sanitizers.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using V = std::vector<std::string>;

struct RemovalCase {
    V In;
    bool Sorted, IgnoreBlank, RemoveBlank;
    V Out;
};

std::string Describe(const RemovalCase& c) {
    return testing::PrintToString(c.In) + (c.Sorted ? " sorted" : " unsorted") +
           (c.IgnoreBlank ? " ignoreBlank" : "") + (c.RemoveBlank ? " removeBlank" : "");
}

TEST(RemoveDuplicatesTest, Examples) {
    const V mixed = {"x", "", "y", "", "x", " "};
    const std::vector<RemovalCase> cases = {
        {{"b", "A", "a", "B"}, false, false, false, {"b", "A"}},
        {{"b", "A", "a", "B"}, true, false, false, {"a", "B"}},
        {{"Apple", "apple", "APPLE"}, false, false, false, {"Apple"}},
        {{"Apple", "apple", "APPLE"}, true, false, false, {"APPLE"}},
        {{"a", "A", "b", "a", "B"}, false, false, false, {"a", "b"}},
        {{"a", "A", "b", "a", "B"}, true, false, false, {"a", "B"}},
        {mixed, false, false, false, {"x", "", "y", " "}},
        {mixed, false, true, false, {"x", "", "y", "", " "}},
        {mixed, false, false, true, {"x", "y"}},
        {mixed, false, true, true, {"x", "y"}},
        {{"b", "a"}, true, false, false, {"a", "b"}},
        {{}, false, false, false, {}},
        {{}, true, false, false, {}},
        {{"one"}, false, false, false, {"one"}},
        {{"abc", "abc ", "\xE9", "\xC9", "Abc", "aBC"},
         false,
         false,
         false,
         {"abc", "abc ", "\xE9", "\xC9"}},
        {{"  ", "  "}, false, false, false, {"  "}},
        {{"  ", "  "}, false, true, false, {"  ", "  "}},
        {{" ", "\t", " "}, false, false, false, {" ", "\t"}},
        {{"\xEF\xBB\xBFx", "x"}, false, false, false, {"\xEF\xBB\xBFx", "x"}},
        // Long lines (hashed in two lanes) that differ only in ASCII case, or in one byte.
        {{"The quick brown fox jumps over the lazy dog, 1234567890.",
          "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG, 1234567890.",
          "The quick brown fox jumps over the lazy dog, 1234567890!"},
         false,
         false,
         false,
         {"The quick brown fox jumps over the lazy dog, 1234567890.",
          "The quick brown fox jumps over the lazy dog, 1234567890!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c));
        TLineList list = ListOf(c.In);
        // Through the front ends' entry, which picks the routine and counts what went.
        TFixOptions options;
        options.Sort = c.Sorted;
        options.IgnoreBlank = c.IgnoreBlank;
        options.RemoveBlank = c.RemoveBlank;
        EXPECT_EQ(RemoveDuplicates(list, options), c.In.size() - c.Out.size());
        EXPECT_EQ(Lines(list), c.Out);
        EXPECT_EQ(list.Sorted(), c.Sorted);
    }
}

TEST(CountPrefixTest, FormatsAsUniqCountsDo) {
    // At least seven digits wide, right-aligned, then a space; wider counts are not cut.
    const struct {
        std::uint64_t Count;
        const char* Prefix;
    } cases[] = {
        {0, "      0 "},         {1, "      1 "},
        {9, "      9 "},         {10, "     10 "},
        {42, "     42 "},        {1234567, "1234567 "},
        {12345678, "12345678 "}, {18446744073709551615ull, "18446744073709551615 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountPrefix(c.Count), c.Prefix) << c.Count;
}

TEST(RemoveDuplicatesTest, SortedFlagRules) {
    // The unsorted variant switches the flag off and keeps the order of a flagged list.
    TLineList flagged = ListOf({"b", "a", "b"});
    flagged.SortLines();  // [a, b, b]
    flagged.SetLinesSorted(false);
    flagged.ClearLines();
    flagged.SetLinesText("b\na\nB\n");
    flagged.SetLinesSorted(true);  // sorts: [a, b, B] or [a, B, b]
    flagged.DeleteLine(0);
    flagged.AddLine("z");  // off-contract, but shows that no resort happens below
    RemoveDuplicateLines(flagged, false, false);
    EXPECT_FALSE(flagged.Sorted());
    EXPECT_EQ(flagged.LineCount(), 2u);
    EXPECT_EQ(flagged.GetLine(1), "z");

    // The sorted variant does not sort a list already flagged sorted.
    TLineList list = ListOf({"q", "p", "Q"});
    list.SortLines();
    V order = Lines(list);
    RemoveDuplicateLinesSorted(list, false, false);
    EXPECT_TRUE(list.Sorted());
    EXPECT_EQ(Lines(list), (V{order[0], order[1]}));
}

TEST(RemoveBlankLinesTest, KeepsFlagAndOrder) {
    TLineList list = ListOf({" ", "b", "", "\t\r", "a", "\xA0"});
    RemoveBlankLines(list);
    EXPECT_EQ(Lines(list), (V{"b", "a", "\xA0"}));
    EXPECT_FALSE(list.Sorted());
    list.SortLines();
    list.SetLinesSorted(true);
    RemoveBlankLines(list);
    EXPECT_TRUE(list.Sorted());
}

TEST(RemoveDuplicatesTest, ManyLinesKeepFirstOfEachGroup) {
    // Enough lines to make the table grow past small sizes, with collisions of case variants.
    TLineList list;
    V expected;
    for (int i = 0; i < 50000; ++i) {
        std::string line = "line-" + std::to_string(i % 20000);
        if (i % 3 == 1) {
            for (char& ch : line)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        list.AddLine(line);
        if (i < 20000)
            expected.push_back(line);
    }
    RemoveDuplicateLines(list, false, false);
    EXPECT_EQ(Lines(list), expected);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(RemoveDuplicatesTest, MemoryExhaustedLeavesListAndFlagAsTheRulesSay) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a forked child under an address-space limit (Linux only)";
#elif QM_NO_ADDRESS_SPACE_CAP
    GTEST_SKIP() << "an address-space limit cannot be combined with this sanitizer";
#else
    // Two million lines; the removal's records (a 2 MiB block store) and the sort's keys need
    // more than the 1 MiB the child may add.
    std::string text;
    for (int i = 0; i < 2000000; ++i)
        text += "line" + std::to_string(i % 1000) + "\n";
    struct Case {
        bool Sorted, FlaggedBefore;
        std::string Expected;
    };
    // Each case on the list as set (its text not split yet) and on the list split into lines.
    const Case cases[] = {Case{false, false, "std::bad_alloc|unchanged|off"},
                          Case{false, true, "std::bad_alloc|unchanged|off"},
                          Case{true, false, "std::bad_alloc|unchanged|off"},
                          Case{true, true, "std::bad_alloc|unchanged|on"}};
    for (int k = 0; k < 8; ++k) {
        const bool split = k >= 4;
        const Case& c = cases[k % 4];
        SCOPED_TRACE(std::string(c.Sorted ? "sorted" : "unsorted") +
                     (c.FlaggedBefore ? ", flagged before" : "") + (split ? ", split" : ""));
        TLineList list;
        if (c.FlaggedBefore)
            list.SortLines();  // flag on while empty; filling keeps it
        list.SetLinesText(text);
        ASSERT_NE(LineListAccess::Stored(list).Unsplit, nullptr);
        if (split) {
            EXPECT_EQ(list.GetLine(0), "line0");  // wanted by index: split
        }
        ASSERT_EQ(LineListAccess::Stored(list).Unsplit == nullptr, split);
        test::ResourceLimits limits;
        limits.AddressSpaceHeadroom = std::size_t{1} << 20;
        test::ChildResult got = test::RunInChild(limits, [&] {
            std::string r;
            try {
                if (c.Sorted) {
                    RemoveDuplicateLinesSorted(list, false, false);
                } else {
                    RemoveDuplicateLines(list, false, false);
                }
                r = "no error";
            } catch (const std::bad_alloc&) {
                r = "std::bad_alloc";
            }
            // An unsplit list is unchanged when it still has every line and no mark.
            const TLineList::Impl& im = LineListAccess::Stored(list);
            bool same = list.LineCount() == 2000000 &&
                        (im.Unsplit != nullptr ? im.Unsplit->Drops.Empty() && !split
                                               : list.GetLine(1999999) == "line999");
            r += same ? "|unchanged" : "|changed";
            r += list.Sorted() ? "|on" : "|off";
            return r;
        });
        EXPECT_EQ(got.Failure, "");
        EXPECT_EQ(got.Out, c.Expected);
    }
#endif
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(RemoveDuplicatesTest, LongListOfOnlyEmptyLines) {
    // Enough lines for several workers, and no byte stored at all.
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "unsorted");
        TLineList list;
        for (int i = 0; i < 200000; ++i)
            list.AddLine("");
        if (sorted) {
            RemoveDuplicateLinesSorted(list, false, false);
        } else {
            RemoveDuplicateLines(list, false, false);
        }
        ASSERT_EQ(list.LineCount(), 1u);
        EXPECT_EQ(list.GetLine(0), "");
    }
}

}  // namespace
}  // namespace qm
