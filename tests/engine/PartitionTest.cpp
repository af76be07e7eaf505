// The partitioned order-keeping removal, cut up in many ways (tiny partitions, blocks, tasks,
// parts of the text, several rounds and workers) so that every edge between them is crossed,
// through the text and through the spans, against the direct statement of the result; lists
// changed after they were set; the packing helpers under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/DuplicateSearch.h"
#include "engine/GroupCandidates.h"
#include "engine/LineListImpl.h"
#include "engine/LineSet.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using V = std::vector<std::string>;

PartitionShape Shape(unsigned rounds, unsigned partitionBits, std::size_t blockRecords,
                     std::size_t chunkLines, unsigned workers, unsigned minIdBits = 0) {
    PartitionShape s;
    s.MinIdBits = minIdBits;
    s.Rounds = rounds;
    s.PartitionBits = partitionBits;
    s.BlockRecords = blockRecords;
    s.ChunkLines = chunkLines;
    s.Workers = workers;
    return s;
}

std::string Describe(const PartitionShape& s) {
    return "rounds " + std::to_string(s.Rounds) + " partitionBits " +
           std::to_string(s.PartitionBits) + " blockRecords " + std::to_string(s.BlockRecords) +
           " chunkLines " + std::to_string(s.ChunkLines) + " workers " + std::to_string(s.Workers) +
           " minIdBits " + std::to_string(s.MinIdBits);
}

const std::vector<PartitionShape>& Shapes() {
    static const std::vector<PartitionShape> kShapes = {
        Shape(1, 0, 256, 1 << 18, 1),
        Shape(1, 3, 2, 1, 2),
        Shape(2, 1, 3, 5, 3),
        Shape(3, 4, 4, 7, 2),
        Shape(1, 12, 2, 3, 1),
        Shape(5, 2, 2, 2, 4),
        // Three fragment bits: unequal lines meet in the table all the time.
        Shape(1, 0, 256, 4, 2, 61),
        Shape(2, 2, 3, 3, 3, 61),
    };
    return kShapes;
}

// A text of lines from a small alphabet (case variants, blanks of several kinds, bytes >= 128,
// lengths across the 8-byte words), many repeated, ended by LF, CR LF or a lone CR at random,
// the last one sometimes without a line end.
std::string RandomText(std::mt19937& rng, int maxLines) {
    static const std::vector<std::string> kPieces = {
        "a", "A", "b", "B", " ", "\t", "z", "Z", "\xC3\xA9", "\x80", "ab", "AB", "0", "\x7F", "{"};
    static const char* const kEnds[] = {"\n", "\r\n", "\r"};
    std::uniform_int_distribution<int> count(0, maxLines), len(0, 6), piece(0, 14), end(0, 2),
        coin(0, 3);
    V lines;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && coin(rng) == 0) {
            lines.push_back(lines[std::uniform_int_distribution<int>(0, i - 1)(rng)]);
            continue;
        }
        std::string s;
        for (int k = len(rng) + (coin(rng) == 0 ? 9 : 0); k > 0; --k)
            s += kPieces[static_cast<std::size_t>(piece(rng))];
        lines.push_back(s);
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || coin(rng) != 0)
            text += kEnds[end(rng)];
    }
    return text;
}

enum class Path { Text, Spans };

// The removal's rule: the blank-line options, exact comparison, counted groups.
TFixOptions Rule(bool ignoreBlank, bool removeBlank, bool exact = false, bool count = false) {
    TFixOptions options;
    options.IgnoreBlank = ignoreBlank;
    options.RemoveBlank = removeBlank;
    options.Exact = exact;
    options.Count = count;
    return options;
}

// Runs the removal under `options` on `list`, whose lines are `before`, and compares the lines,
// with their counts, to the reference fix. With Count, the search through the spans hands the
// counts out; the search through a text keeps them with the list, in front of its lines.
void ExpectRemoval(TLineList& list, const V& before, const PartitionShape& shape,
                   const TFixOptions& options, Path path, const std::string& what) {
    PodArray<std::uint64_t> counts;
    const bool spanCounts = options.Count && path == Path::Spans;
    const bool text = RemoveDuplicatesWithShape(LineListAccess::Stored(list), shape, options,
                                                spanCounts ? &counts : nullptr);
    const std::string trace =
        what + "\n" + Describe(shape) + " ignoreBlank " + std::to_string(options.IgnoreBlank) +
        " removeBlank " + std::to_string(options.RemoveBlank) + " exact " +
        std::to_string(options.Exact) + " count " + std::to_string(options.Count) + "\ninput " +
        testing::PrintToString(before);
    V after = Lines(list);
    if (spanCounts) {
        ASSERT_EQ(counts.size(), after.size()) << trace;
        for (std::size_t k = 0; k < after.size(); ++k)
            after[k] = CountPrefix(counts[k]) + after[k];
    }
    // The folding rule has a reference fast enough for long lists; the others are quadratic.
    const V expected =
        options.Exact || options.Count
            ? test::ReferenceFix(before, options)
            : test::ReferenceRemoval(before, options.IgnoreBlank, options.RemoveBlank);
    ASSERT_EQ(after, expected) << trace;
    if (!before.empty()) {
        ASSERT_EQ(text, path == Path::Text) << "path taken; " << trace;
    }
}

// The same for a list that is split already.
void ExpectRemoval(TLineList& list, const PartitionShape& shape, const TFixOptions& options,
                   Path path, const std::string& what) {
    const V before = Lines(list);
    ExpectRemoval(list, before, shape, options, path, what);
}

TEST(PartitionedRemovalTest, EveryShapeThroughTextAndSpans) {
    std::mt19937 rng(5150);
    for (int round = 0; round < 150; ++round) {
        const std::string text = RandomText(rng, round < 125 ? 40 : 600);
        const V lines = test::ReferenceSplit(text, TRecordEnd::LineBreak);
        // The rounds take turns at exact comparison and counted groups.
        const bool exact = round % 2 == 1, count = round % 4 >= 2;
        for (std::size_t s = 0; s < Shapes().size(); ++s) {
            const PartitionShape& shape = Shapes()[s];
            // The text in parts of a line or two each, up to a few parts in all.
            const std::size_t partBytes = std::size_t{1} << (s % 4 * 2);
            for (int blank = 0; blank < 3; ++blank) {
                const TFixOptions options = Rule(blank == 1, blank == 2, exact, count);
                TLineList unsplit = test::UnsplitListOf(text, partBytes);  // the text path
                ExpectRemoval(unsplit, lines, shape, options,
                              text.size() > partBytes ? Path::Text : Path::Spans,
                              "unsplit text " + testing::PrintToString(text) + " in parts of " +
                                  std::to_string(partBytes));
                TLineList added = ListOf(lines);  // built line by line: the span path
                if (added.LineCount() > 1)
                    ExpectRemoval(added, shape, options, Path::Spans, "added lines");
            }
        }
    }
}

TEST(PartitionedRemovalTest, TextSearchedAgainKeepsWhatItDeletedBefore) {
    // Twelve lines: a, "", A, " ", b, a, B, "", c, b, " ", C. The blank lines and the exact
    // duplicates go first; a second exact search (in two rounds) must not bring the blank lines
    // back; a folding search then leaves one line of each letter.
    const std::string text = "a\n\nA\n \nb\na\r\nB\n\nc\nb\r \nC";
    TLineList list = test::UnsplitListOf(text, 3);
    ASSERT_EQ(list.LineCount(), 12u);
    ASSERT_TRUE(RemoveDuplicatesWithShape(LineListAccess::Stored(list), Shape(1, 1, 2, 2, 2),
                                          Rule(false, true, true)));
    EXPECT_EQ(list.LineCount(), 6u);
    ASSERT_TRUE(RemoveDuplicatesWithShape(LineListAccess::Stored(list), Shape(2, 1, 2, 2, 2),
                                          Rule(false, false, true)));
    EXPECT_EQ(list.LineCount(), 6u);
    ASSERT_TRUE(RemoveDuplicatesWithShape(LineListAccess::Stored(list), Shape(1, 0, 2, 2, 1),
                                          Rule(false, false, false)));
    EXPECT_EQ(Lines(list), (V{"a", "b", "c"}));
}

TEST(PartitionedRemovalTest, ListsChangedAfterTheyAreSetAreSearchedThroughTheirSpans) {
    // A list whose text is kept in parts is split by every change but the removal itself; the
    // removal then goes through the spans and must find the changed lines.
    const std::string text = "a\nB\r\nb\rc\n\nA\nc\r\n \nd\ne\nD\nd";
    struct Case {
        const char* What;
        void (*Change)(TLineList&);
    };
    const Case cases[] = {
        {"a line deleted in the middle", [](TLineList& l) { l.DeleteLine(7); }},
        {"the last line deleted", [](TLineList& l) { l.DeleteLine(l.LineCount() - 1); }},
        {"the first line deleted", [](TLineList& l) { l.DeleteLine(0); }},
        {"a line added", [](TLineList& l) { l.AddLine("e"); }},
        {"an empty line added after the last", [](TLineList& l) { l.AddLine(""); }},
        {"a line with LF inside added", [](TLineList& l) { l.AddLine("\nd"); }},
        {"a line with CR inside added", [](TLineList& l) { l.AddLine("d\rd"); }},
        {"sorted", [](TLineList& l) { l.SortLines(); }},
        {"refilled by hand",
         [](TLineList& l) {
             const V lines = Lines(l);
             l.ClearLines();
             for (const auto& line : lines)
                 l.AddLine(line);
         }},
    };
    for (const Case& c : cases) {
        for (const PartitionShape& shape : {Shape(1, 2, 2, 2, 2), Shape(1, 0, 3, 3, 1)}) {
            for (int options = 0; options < 3; ++options) {
                TLineList list = test::UnsplitListOf(text, 4);
                c.Change(list);
                ASSERT_EQ(LineListAccess::Stored(list).Unsplit, nullptr) << c.What;
                ExpectRemoval(list, shape, Rule(options == 1, options == 2), Path::Spans, c.What);
            }
        }
    }
    // Sorted in runs of two that each follow the text, the runs out of the text's order, with
    // equal lines across the runs' edge: the first line of a group is the first in the list's
    // order, not the text's. (Which of b and B the quicksort puts first decides which text
    // gives such runs.)
    for (const char* runs : {"b\nc\na\nB\n", "B\nc\na\nb\n"}) {
        TLineList sorted;
        sorted.SetLinesText(runs);
        sorted.SortLines();
        ExpectRemoval(sorted, Shape(1, 1, 2, 2, 1), Rule(false, false), Path::Spans, runs);
    }
}

TEST(PartitionedRemovalTest, OnePartitionOutgrowingItsFirstTable) {
    // More distinct lines in one partition than its table is first sized for: it grows while
    // matches are under way.
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, i % 3 ? "line%06d\n" : "LINE%06d\r\n", (i * 7919) % 150000);
        text += buf;
    }
    const V lines = test::ReferenceSplit(text, TRecordEnd::LineBreak);
    TLineList unsplit = test::UnsplitListOf(text, 1 << 16);
    TLineList added = ListOf(lines);
    ExpectRemoval(unsplit, lines, Shape(1, 0, 256, 1 << 14, 2), Rule(false, false), Path::Text,
                  "unsplit");
    ExpectRemoval(added, Shape(1, 0, 256, 1 << 14, 2), Rule(false, false), Path::Spans, "added");
    // Counted and exact (line1 and LINE1 differ): the counts move with their entries as the
    // table grows. The expected groups come from a map, the reference being too slow here.
    TLineList counted;
    counted.SetLinesText(text);
    const V before = Lines(counted);
    std::map<std::string, std::size_t> sizes;
    V expected;
    for (const std::string& line : before) {
        if (sizes[line]++ == 0)
            expected.push_back(line);
    }
    for (std::string& line : expected)
        line = CountPrefix(sizes[line]) + line;
    PodArray<std::uint64_t> counts;
    RemoveDuplicatesWithShape(LineListAccess::Of(counted), Shape(1, 0, 256, 1 << 14, 2),
                              Rule(false, false, true, true), &counts);
    V after = Lines(counted);
    ASSERT_EQ(counts.size(), after.size());
    for (std::size_t k = 0; k < after.size(); ++k)
        after[k] = CountPrefix(counts[k]) + after[k];
    EXPECT_EQ(after, expected);
}

TEST(PartitionedRemovalTest, LinesLongerThanASpanHolds) {
    // Lengths from kLongLength on are kept beside the spans; such lines take part like others.
    const std::string longLine(static_cast<std::size_t>(kLongLength) + 5, 'q');
    std::string upper = longLine;
    upper[3] = 'Q';
    std::string other = longLine;
    other.back() = 'r';
    const V lines = {longLine, "x", upper, other, "X", longLine};
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    for (bool unsplit : {true, false}) {
        TLineList list = unsplit ? test::UnsplitListOf(text, 1 << 20) : ListOf(lines);
        ASSERT_EQ(LineListAccess::Stored(list).Unsplit != nullptr, unsplit);
        RemoveDuplicatesWithShape(LineListAccess::Stored(list), Shape(1, 1, 2, 2, 2),
                                  Rule(false, false));
        ASSERT_EQ(list.LineCount(), 3u) << (unsplit ? "unsplit" : "added");
        EXPECT_EQ(list.LineView(0), longLine);
        EXPECT_EQ(list.LineView(1), "x");
        EXPECT_EQ(list.LineView(2), other);
    }
}

TEST(GroupCandidatesTest, PairsEveryRecordWithTheLowestIdOfItsFragmentInAnyOrder) {
    // Records of one partition from three writers with three fragment bits (fragments shared by
    // many ids): written in ascending ids (the one-pass merge), and in descending ids (the two
    // passes). Either way each record but the lowest of its fragment is paired with that one.
    PartitionShape shape = Shape(1, 0, 8, 1, 3, 61);
    const PartitionPlan plan(shape, 1000);
    std::mt19937 rng(77);
    std::vector<std::pair<unsigned, std::uint64_t>> put;  // writer, record
    std::map<std::uint64_t, std::size_t> lowest;          // fragment -> lowest id
    for (std::size_t i = 0; i < 300; ++i) {
        const std::size_t id = i * 3 + rng() % 3;  // ascending
        const std::uint64_t record = plan.Record(rng() % 8, id);
        put.emplace_back(static_cast<unsigned>(rng() % 3), record);
        if (!lowest.count(plan.FragmentOf(record)))
            lowest[plan.FragmentOf(record)] = id;
    }
    for (const bool ascending : {true, false}) {
        if (!ascending)
            std::reverse(put.begin(), put.end());
        RecordStore store(shape, put.size());
        for (const auto& [writer, record] : put)
            store.WriterOf(writer).Put(0, record);
        store.Finish();
        std::map<std::size_t, std::size_t> paired;
        GroupCandidates finder(plan);
        finder.Run(store, 0, [&](std::size_t line, std::size_t first) {
            EXPECT_TRUE(paired.emplace(line, first).second) << "paired twice: " << line;
        });
        std::size_t expected = 0;
        for (const auto& [writer, record] : put) {
            const std::size_t id = plan.IdOf(record), first = lowest[plan.FragmentOf(record)];
            if (id != first) {
                ++expected;
                EXPECT_EQ(paired[id], first) << id << (ascending ? " ascending" : " descending");
            }
        }
        EXPECT_EQ(paired.size(), expected) << (ascending ? "ascending" : "descending");
    }
}

TEST(PackingHelpersTest, PartialLoads) {
    // LoadPartial reads n < 8 bytes with overlapping loads; it must equal a plain copy.
    const char bytes[] = "\x01\x82\x03\xC4\x05\x86\x07\x08";
    for (std::size_t n = 0; n < 8; ++n) {
        std::uint64_t expected = 0;
        std::memcpy(&expected, bytes, n);
        EXPECT_EQ(LoadPartial(bytes, n), expected) << "n " << n;
    }
}

}  // namespace
}  // namespace qm
