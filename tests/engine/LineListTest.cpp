// The line list: splitting, joining, trimming, equality, collation, sorting, index errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/LineListImpl.h"
#include "platform/LineBreak.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;

// This system's line break, which text without a break of its own is joined with.
const std::string kSys(platform::kLineBreak);

TEST(SplitTest, LineEndsOfEveryKind) {
    struct Case {
        std::string Text;
        std::vector<std::string> Lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"\r", {""}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\r\n\nb\r", {"a", "", "b"}},
        {std::string("x\0y\nz\0", 6), {std::string("x\0y", 3), std::string("z\0", 2)}},
        // Long enough to cross the 16-byte blocks of the scanner, with CR LF split across them.
        {"0123456789abcd\r\n0123456789abcde\r\nq", {"0123456789abcd", "0123456789abcde", "q"}},
        {std::string(15, 'a') + "\r\n" + std::string(31, 'b') + "\r\r\n",
         {std::string(15, 'a'), std::string(31, 'b'), ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        TLineList list;
        list.AddLine("previous");
        list.SetLinesText(c.Text);
        EXPECT_EQ(Lines(list), c.Lines);
    }
}

TEST(SplitTest, EveryLineEndPlacementAgainstAPlainSplitter) {
    // Every text of up to 7 bytes over {a, CR, LF}, split by a direct byte loop; whole, and kept
    // in parts of a few bytes (so that every part's end meets every kind of line end) that are
    // counted and then split, with the same lines and the same line break chosen.
    const char alphabet[] = {'a', '\r', '\n'};
    constexpr int kLongestRangedText = 7;
    const std::size_t wholeBytes = gSplitRangeBytes.load();
    const test::TPartBytes back(wholeBytes);
    for (int len = 0; len <= 7; ++len) {
        int total = 1;
        for (int i = 0; i < len; ++i)
            total *= 3;
        for (int code = 0; code < total; ++code) {
            std::string text;
            for (int i = 0, c = code; i < len; ++i, c /= 3)
                text += alphabet[c % 3];
            std::string padded = std::string(13, 'p') + text;  // shifts line ends across blocks
            for (const std::string& t : {text, padded, padded + padded}) {
                std::vector<std::string> expected;
                std::size_t i = 0;
                while (i < t.size()) {
                    std::size_t b = i;
                    while (i < t.size() && t[i] != '\r' && t[i] != '\n')
                        ++i;
                    expected.push_back(t.substr(b, i - b));
                    if (i < t.size() && t[i] == '\r')
                        ++i;
                    if (i < t.size() && t[i] == '\n')
                        ++i;
                }
                gSplitRangeBytes.store(wholeBytes);
                TLineList whole;
                whole.SetLinesText(t);
                ASSERT_EQ(Lines(whole), expected) << testing::PrintToString(t);
                for (std::size_t rangeBytes : {1, 2, 3, 5}) {
                    if (len > kLongestRangedText)
                        break;
                    gSplitRangeBytes.store(rangeBytes);
                    TLineList list;
                    list.SetLinesText(t);
                    ASSERT_EQ(Lines(list), expected)
                        << testing::PrintToString(t) << " in ranges of " << rangeBytes;
                    ASSERT_EQ(list.LineBreak(), whole.LineBreak()) << testing::PrintToString(t);
                }
                gSplitRangeBytes.store(wholeBytes);
            }
        }
    }
}

TEST(JoinTest, AnUnsplitTextIsSavedAsItsLinesJoined) {
    // Some 300 KB of lines in parts of 4 KiB, on several workers: mostly LF, a stretch of CR LF
    // and lone CRs (parts whose lines do not all end as saved), a few lines longer than a small
    // range's room, the last line unended. Each part's bytes less its deleted lines, or its
    // lines one by one where its bytes would not fit a range's room or a count goes before each;
    // and without anything deleted.
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        if (i % 4000 == 0)
            text += std::string(3000, 'L') + std::to_string(i % 8000 / 4000) + "\n";
        text += "w" + std::to_string(i * 7919 % 9000);
        text += i >= 12000 && i < 12400 ? (i % 3 == 0 ? "\r" : "\r\n") : "\n";
    }
    text += "last";
    const std::vector<std::string> lines = test::ReferenceSplit(text, TRecordEnd::LineBreak);
    enum class Fix { None, Removal, CountedRemoval };
    for (const std::size_t rangeBytes : {std::size_t{512}, std::size_t{1} << 20}) {
        for (const Fix fix : {Fix::Removal, Fix::CountedRemoval, Fix::None}) {
            const test::TJoinBytes ranges(rangeBytes);
            TLineList list = test::UnsplitListOf(text, 4096);
            ASSERT_NE(LineListAccess::Stored(list).Unsplit, nullptr);
            TFixOptions options;
            options.Count = fix == Fix::CountedRemoval;
            if (fix != Fix::None)
                RemoveDuplicates(list, options);
            std::string saved;
            WriteJoined(LineListAccess::Stored(list),
                        [&](const char* data, std::size_t size) { saved.append(data, size); });
            std::vector<std::string> expected =
                fix == Fix::None ? lines : test::ReferenceRemoval(lines, false, false);
            if (fix == Fix::CountedRemoval) {  // as uniq -c prints the group sizes
                std::unordered_map<std::string, int> groups;
                for (const std::string& line : lines)
                    ++groups[test::ReferenceFolded(line)];
                for (std::string& line : expected) {
                    char count[16];
                    std::snprintf(count, sizeof count, "%7d ", groups[test::ReferenceFolded(line)]);
                    line = count + line;
                }
            }
            EXPECT_EQ(saved, test::ReferenceJoin(expected, "\n"))
                << "ranges of " << rangeBytes << ", fix " << static_cast<int>(fix);
        }
    }
}

TEST(JoinTest, ListFilledLineByLineEndsEveryLineWithThisSystemsBreak) {
    struct Case {
        std::vector<std::string> Lines;
        std::string Text;
    };
    const std::vector<Case> cases = {
        {{"a", "b"}, "a" + kSys + "b" + kSys},
        {{}, ""},
        {{""}, kSys},
        {{std::string("\0", 1), "x"}, std::string("\0", 1) + kSys + "x" + kSys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Lines));
        TLineList list = ListOf(c.Lines);
        EXPECT_EQ(list.LineBreak(), kSys);
        EXPECT_EQ(list.GetLinesText(), c.Text);
    }
}

TEST(JoinTest, SplitTextKeepsTheLineBreakOfMostLines) {
    struct Case {
        std::string Text;
        std::string LineBreak;
        std::string Joined;
    };
    const std::vector<Case> cases = {
        {"a\nb\na\n", "\n", "a\nb\na\n"},
        {"a\r\nb", "\r\n", "a\r\nb\r\n"},
        {"a\rb\r", "\r", "a\rb\r"},
        {"abc", kSys, "abc" + kSys},  // no break at all: this system's
        {"", kSys, ""},
        {"a\nb\r\nc\rd", "\n", "a\nb\nc\nd\n"},  // one of each: the first met rules
        {"a\r\nb\nc", "\r\n", "a\r\nb\r\nc\r\n"},
        {"a\r\r\nb", "\r", "a\r\rb\r"},  // CR then CR LF: the first is a lone CR
        {"\n\r", "\n", "\n\n"},
        // Most lines decide, not the first break: a progress line's CR among LF lines.
        {"50%\r100%\nnext\n", "\n", "50%\n100%\nnext\n"},
        {"a\r\nb\nc\n", "\n", "a\nb\nc\n"},
        {"a\nb\r\nc\r\nd", "\r\n", "a\r\nb\r\nc\r\nd\r\n"},
        {"a\nb\rc\rd\r\ne\r\n", "\r", "a\rb\rc\rd\re\r"},
        {"a\r\r\nb\r\n", "\r\n", "a\r\n\r\nb\r\n"},  // CR then two CR LF
        {"a\rb\nc\nd\re", "\r", "a\rb\rc\rd\re\r"},  // two against two: the first met
        {"a\r", "\r", "a\r"},                        // a CR at the very end is a lone CR
        // The first break across the 16-byte blocks of the scanner.
        {std::string(15, 'x') + "\r\ny", "\r\n", std::string(15, 'x') + "\r\ny\r\n"},
        {std::string(40, 'x') + "\rz\n", "\r", std::string(40, 'x') + "\rz\r"},
        {std::string(20, 'x') + "\r" + std::string(20, 'y') + "\r\n" + std::string(20, 'z') +
             "\r\n",
         "\r\n",
         std::string(20, 'x') + "\r\n" + std::string(20, 'y') + "\r\n" + std::string(20, 'z') +
             "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        TLineList list;
        list.SetLinesText(c.Text);
        EXPECT_EQ(list.LineBreak(), c.LineBreak);
        EXPECT_EQ(list.GetLinesText(), c.Joined);
        std::string withLf;  // a break given by the caller overrides the remembered one
        for (const auto& line : Lines(list))
            withLf += line + "\n";
        EXPECT_EQ(list.GetLinesText("\n"), withLf);
    }
}

TEST(JoinTest, LineBreakFollowsTheLastFilling) {
    TLineList list;
    list.SetLinesText("a\r\nb\r\n");
    list.AddLine("c");  // lines added later end like the rest
    EXPECT_EQ(list.GetLinesText(), "a\r\nb\r\nc\r\n");
    list.SetLinesText("one line");  // a new text without a break takes this system's
    EXPECT_EQ(list.GetLinesText(), "one line" + kSys);
    list.SetLinesText("x\ry");
    list.ClearLines();  // a cleared list holds nothing of its old text
    list.AddLine("z");
    EXPECT_EQ(list.GetLinesText(), "z" + kSys);
    list.SetLinesText("p\rq");
    TLineList moved = std::move(list);
    EXPECT_EQ(moved.GetLinesText(), "p\rq\r");
}

TEST(TrimTest, RemovesBytesUpTo32AtBothEnds) {
    struct Case {
        std::string In, Out;
        bool Blank;
    };
    const std::vector<Case> cases = {
        {" \ta b \t", "a b", false},
        {" \t \t", "", true},
        {"\xA0", "\xA0", false},
        {"", "", true},
        {std::string("\0x\0", 3), "x", false},
        {"\x01\x1F \x7F", "\x7F", false},
        {"\xFF\n", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.In));
        EXPECT_EQ(TrimText(c.In), c.Out);
        EXPECT_EQ(IsBlankLine(c.In), c.Blank);
    }
}

TEST(SameLineTextTest, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string A, B;
        bool Same;
    };
    const std::vector<Case> cases = {
        {"Abc", "aBC", true},
        {"abc", "abc ", false},
        {"[", "{", false},
        {"@", "`", false},
        {"\xE9", "\xC9", false},
        {"", "", true},
        {"", " ", false},
        {" ", "\t", false},
        {"the quick brown fox jumps", "THE QUICK BROWN FOX JUMPS", true},
        {"the quick brown fox jumps", "THE QUICK BROWN FOX JUMPs!", false},
        {"abcdefgh\xE1", "ABCDEFGH\xC1", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), std::string("A B", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.A) + " vs " + testing::PrintToString(c.B));
        EXPECT_EQ(SameLineText(c.A, c.B), c.Same);
        EXPECT_EQ(SameLineText(c.B, c.A), c.Same);
    }
    // Every pair of single bytes: equal iff same byte or same after mapping a..z to A..Z.
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            auto up = [](int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
            std::string a(1, static_cast<char>(x)), b(1, static_cast<char>(y));
            ASSERT_EQ(SameLineText(a + "12345678", b + "12345678"), up(x) == up(y))
                << x << " " << y;
            ASSERT_EQ(SameLineText(a, b), up(x) == up(y)) << x << " " << y;
        }
    }
}

// é and É in the character set the collation reads: the ANSI code page (1252) on Windows, the
// locale's UTF-8 here.
#ifdef _WIN32
const std::string kSmallEAcute = "\xE9", kCapitalEAcute = "\xC9";
#else
const std::string kSmallEAcute = "\xC3\xA9", kCapitalEAcute = "\xC3\x89";
#endif

TEST(CompareLineTextTest, IgnoresCaseOrdersAlphabetically) {
    struct Case {
        std::string A, B;
        int Result;
    };
    const std::vector<Case> cases = {
        {"apple", "APPLE", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"", "a", -1},
        {kSmallEAcute, kCapitalEAcute, 0},  // case only
        {"e", kSmallEAcute, -1},            // accents still count
        {"abc", "abd", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.A + " vs " + c.B);
        EXPECT_EQ(CompareLineText(c.A, c.B), c.Result);
        EXPECT_EQ(CompareLineText(c.B, c.A), -c.Result);
    }
}

TEST(CompareLineTextTest, CaseIgnoredUnderEveryLocale) {
    test::ScopedEnv all("LC_ALL", nullptr);
    test::ScopedEnv coll("LC_COLLATE", nullptr);
    for (const char* lang :
         {"C", "POSIX", "", "en_US.UTF-8", "de_DE.UTF-8@euro", "tr_TR", "sv_SE"}) {
        SCOPED_TRACE(lang);
        test::ScopedEnv env("LANG", lang);
        EXPECT_EQ(CompareLineText("apple", "APPLE"), 0);
        EXPECT_EQ(CompareLineText("apple", "banana"), -1);
    }
}

TEST(SortTest, QuicksortOrderOfEqualLines) {
    struct Case {
        std::vector<std::string> In, Out;
    };
    const std::vector<Case> cases = {
        {{"b", "A", "a", "B"}, {"a", "A", "B", "b"}},
        {{"Apple", "apple", "APPLE"}, {"APPLE", "apple", "Apple"}},
        {{"c", "b", "a", "C", "B", "A"}, {"a", "A", "B", "b", "c", "C"}},
        {{"only"}, {"only"}},
        {{}, {}},
        {{"b", "a"}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.In));
        TLineList list = ListOf(c.In);
        list.SortLines();
        EXPECT_EQ(Lines(list), c.Out);
        EXPECT_TRUE(list.Sorted());
    }
}

TEST(SortTest, RootCollationInTheCLocale) {
    // C stands for the root collation, where letter case is a minor difference only.
    test::ScopedEnv all("LC_ALL", "C");
    TLineList list;
    list.SetLinesText("b\nA\na\nB\n");
    list.SortLines();
    EXPECT_EQ(list.GetLinesText(), "a\nA\nB\nb\n");
}

TEST(SortTest, FlagRules) {
    TLineList list = ListOf({"b", "a"});
    list.SetLinesSorted(false);
    EXPECT_FALSE(list.Sorted());
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"b", "a"}));
    list.SetLinesSorted(true);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b"}));
    // Once flagged, sorting again changes nothing, whatever the order.
    list.SetLinesSorted(false);
    TLineList unsorted = ListOf({"z", "y"});
    unsorted.SortLines();
    unsorted.SetLinesSorted(false);
    unsorted.ClearLines();
    unsorted.SetLinesText("q\r\np\r\n");
    unsorted.SetLinesSorted(true);
    EXPECT_EQ(Lines(unsorted), (std::vector<std::string>{"p", "q"}));
    unsorted.SetLinesText("q\r\np\r\n");  // flag stays on; no caller does this, but no resort
    unsorted.SortLines();
    EXPECT_EQ(Lines(unsorted), (std::vector<std::string>{"q", "p"}));
    unsorted.SetLinesSorted(false);
    EXPECT_EQ(Lines(unsorted), (std::vector<std::string>{"q", "p"}));
    // ClearLines and DeleteLine keep the flag.
    unsorted.SortLines();
    unsorted.DeleteLine(0);
    EXPECT_TRUE(unsorted.Sorted());
    unsorted.ClearLines();
    EXPECT_TRUE(unsorted.Sorted());
}

TEST(LineAccessTest, IndexErrorsLeaveTheListAlone) {
    TLineList list = ListOf({"a", "b", "c"});
    struct Case {
        std::size_t Index;
        std::string Message;
    };
    for (const Case& c : {Case{3, "List index out of bounds (3)"},
                          Case{1000000, "List index out of bounds (1000000)"}}) {
        SCOPED_TRACE(c.Index);
        try {
            list.GetLine(c.Index);
            ADD_FAILURE() << "GetLine did not throw";
        } catch (const ELineListError& e) {
            EXPECT_STREQ(e.what(), c.Message.c_str());
        }
        try {
            list.DeleteLine(c.Index);
            ADD_FAILURE() << "DeleteLine did not throw";
        } catch (const ELineListError& e) {
            EXPECT_STREQ(e.what(), c.Message.c_str());
        }
        EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b", "c"}));
    }
    list.DeleteLine(1);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "c"}));
    std::string copy = list.GetLine(0);
    copy[0] = 'z';
    EXPECT_EQ(list.GetLine(0), "a");
}

TEST(LineAccessTest, AddLineOfItsOwnLineAndLongLines) {
    TLineList list;
    list.AddLine("first");
    for (int i = 0; i < 2000; ++i)
        list.AddLine(list.LineView(0));  // source moves on growth
    EXPECT_EQ(list.LineCount(), 2001u);
    EXPECT_EQ(list.GetLine(2000), "first");
    // Lines longer than the packed length field.
    std::string huge(std::size_t{17} << 20, 'x');
    huge[5] = '\0';
    list.ClearLines();
    list.SetLinesText("a\n" + huge + "\nb");
    ASSERT_EQ(list.LineCount(), 3u);
    EXPECT_EQ(list.GetLine(1), huge);
    list.AddLine(huge);
    EXPECT_EQ(list.GetLine(3), huge);
    list.DeleteLine(1);
    EXPECT_EQ(list.GetLine(2), huge);
    EXPECT_EQ(list.GetLinesText(), "a\nb\n" + huge + "\n");
}

}  // namespace
}  // namespace qm
