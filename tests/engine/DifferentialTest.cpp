// Randomized differential tests with fixed seeds: the fast engine against direct transcriptions
// of the line-by-line procedures it replaces (the quadratic duplicate pass with DeleteLine, the
// quicksort calling CompareLineText per comparison).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/LineListImpl.h"
#include "engine/LineTable.h"
#include "engine/OutOfCore.h"
#include "engine/StreamFix.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using test::ReferenceBlankPass;
using test::ReferenceDuplicatePass;
using test::ReferenceRemoval;
using test::ReferenceSort;
using V = std::vector<std::string>;

// Lines from a tiny alphabet: case variants, blanks of several kinds, bytes >= 128 (a UTF-8
// letter in both cases, a lone continuation byte) and lengths across the 8-byte words.
std::string RandomLine(std::mt19937& rng) {
    static const std::vector<std::string> kPieces = {"a", "A",        "b",        "B",    " ", "\t",
                                                     "",  "\xC3\xA9", "\xC3\x89", "\x80", "z", "Z"};
    std::uniform_int_distribution<int> lenDist(0, 5),
        pieceDist(0, static_cast<int>(kPieces.size()) - 1);
    int len = lenDist(rng);
    if (len == 5)
        len = 9 + lenDist(rng);  // now and then a line longer than one word
    std::string s;
    for (int i = 0; i < len; ++i)
        s += kPieces[static_cast<std::size_t>(pieceDist(rng))];
    return s;
}

V RandomLines(std::mt19937& rng, int maxCount) {
    std::uniform_int_distribution<int> countDist(0, maxCount);
    V lines(static_cast<std::size_t>(countDist(rng)));
    for (auto& l : lines)
        l = RandomLine(rng);
    // Repeat some earlier lines, some in other ASCII case.
    std::uniform_int_distribution<int> coin(0, 2);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (coin(rng) == 0) {
            std::uniform_int_distribution<std::size_t> pick(0, i - 1);
            std::string copy = lines[pick(rng)];
            for (char& c : copy) {
                if (coin(rng) == 0 && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
            }
            lines[i] = copy;
        }
    }
    return lines;
}

TEST(DifferentialTest, DuplicatePassMatchesTheQuadraticPass) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        V input = RandomLines(rng, 40);
        for (int options = 0; options < 4; ++options) {
            bool ignoreBlank = (options & 1) != 0, removeBlank = (options & 2) != 0;
            for (bool sorted : {false, true}) {
                V expected = input;
                if (sorted)
                    ReferenceSort(expected);
                ReferenceDuplicatePass(expected, ignoreBlank);
                if (removeBlank)
                    ReferenceBlankPass(expected);
                TLineList list = ListOf(input);
                if (sorted) {
                    RemoveDuplicateLinesSorted(list, ignoreBlank, removeBlank);
                } else {
                    RemoveDuplicateLines(list, ignoreBlank, removeBlank);
                }
                ASSERT_EQ(Lines(list), expected)
                    << "round " << round << " input " << testing::PrintToString(input)
                    << " ignoreBlank " << ignoreBlank << " removeBlank " << removeBlank
                    << " sorted " << sorted;
                ASSERT_EQ(list.Sorted(), sorted);
            }
        }
    }
}

// Every combination of the fix options, the exact rule and lists of lines to remove among them,
// through the one entry against the reference fix.
TEST(DifferentialTest, EveryOptionCombinationMatchesTheReferenceFix) {
    std::mt19937 rng(26260);
    for (int round = 0; round < 600; ++round) {
        const V input = RandomLines(rng, 40);
        // Lists to remove: lines of the input (in other case too), new lines, or none.
        V first = RandomLines(rng, 8), second;
        for (std::size_t i = 0; i < input.size(); i += 1 + rng() % 5)
            second.push_back(input[i]);
        // The input as two texts: its lines ended by one kind of line break with a few others
        // among them, the last line ended or not.
        std::string texts[2];
        static const char* const kEnds[] = {"\n", "\r\n", "\r"};
        for (std::string& text : texts) {
            const std::size_t usual = rng() % 3;
            const char* previous = "";
            for (std::size_t i = 0; i < input.size(); ++i) {
                text += input[i];
                // (An empty last line without a line end would be no line, and an empty line
                // ended by LF after a lone CR would make a CR LF of the two.)
                if (i + 1 < input.size() || input[i].empty() || rng() % 2 == 0) {
                    const char* end = kEnds[rng() % 8 == 0 ? rng() % 3 : usual];
                    if (input[i].empty() && previous[0] == '\r' && previous[1] == '\0' &&
                        end[0] == '\n')
                        end = "\r\n";
                    text += end;
                    previous = end;
                }
            }
            ASSERT_EQ(test::ReferenceSplit(text, TRecordEnd::LineBreak), input);
        }
        for (int bits = 0; bits < 64; ++bits) {
            TFixOptions options;
            options.Sort = (bits & 1) != 0;
            options.IgnoreBlank = (bits & 6) == 2;
            options.RemoveBlank = (bits & 6) == 4;
            options.Exact = (bits & 8) != 0;
            const bool remove = (bits & 16) != 0;
            options.Count = (bits & 32) != 0;
            V removeLines;
            TLineList list1 = ListOf(first), list2 = ListOf(second);
            if (remove) {
                options.RemoveFrom = {&list1, &list2};
                removeLines = first;
                removeLines.insert(removeLines.end(), second.begin(), second.end());
            }
            V expectedDeleted;
            const V expected = test::ReferenceFix(input, options, removeLines, &expectedDeleted);
            SCOPED_TRACE("round " + std::to_string(round) + " options " + std::to_string(bits) +
                         " input " + testing::PrintToString(input) + " remove " +
                         testing::PrintToString(removeLines));
            TLineList list = ListOf(input), deleted;
            options.Deleted = &deleted;
            const std::size_t removed = RemoveDuplicates(list, options);
            ASSERT_EQ(Lines(list), expected);
            ASSERT_EQ(removed, input.size() - expected.size());
            ASSERT_EQ(Lines(deleted), expectedDeleted);
            ASSERT_EQ(list.Sorted(), options.Sort);

            // The same lines as a text kept in parts of a few bytes, its line breaks mostly of one
            // kind (so some parts end every line as saved and some do not), the last one
            // sometimes missing: the same lines stay, and its save is them joined.
            TLineList unsplit = test::UnsplitListOf(texts[static_cast<std::size_t>(bits % 2)],
                                                    1 + static_cast<std::size_t>(bits % 7));
            TLineList unsplitDeleted;
            options.Deleted = &unsplitDeleted;
            ASSERT_EQ(RemoveDuplicates(unsplit, options), removed);
            std::string saved;
            WriteJoined(LineListAccess::Stored(unsplit),
                        [&](const char* data, std::size_t size) { saved.append(data, size); });
            ASSERT_EQ(saved, test::ReferenceJoin(expected, std::string(unsplit.LineBreak())));
            ASSERT_EQ(Lines(unsplit), expected);
            ASSERT_EQ(Lines(unsplitDeleted), expectedDeleted);
        }
    }
}

// A text of NUL-ended records from a tiny alphabet: CR, LF and CR LF inside records, blank and
// empty records (two NULs in a row), case variants of earlier records, the last NUL sometimes
// missing.
std::string RandomZeroText(std::mt19937& rng, int maxCount) {
    static const std::vector<std::string> kPieces = {"a",  "A",  "b",    "B",  " ",
                                                     "\t", "\n", "\r\n", "\r", "\xC3\xA9"};
    std::vector<std::string> records;
    const int count = static_cast<int>(rng() % static_cast<unsigned>(maxCount + 1));
    for (int i = 0; i < count; ++i) {
        std::string record;
        if (i > 0 && rng() % 3 == 0) {
            record = records[rng() % records.size()];
            for (char& c : record) {
                if (rng() % 2 == 0 && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
            }
        } else {
            for (unsigned len = rng() % 5; len > 0; --len)
                record += kPieces[rng() % kPieces.size()];
        }
        records.push_back(record);
    }
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        text += records[i];
        if (i + 1 < records.size() || rng() % 2 == 0)
            text += '\0';
    }
    return text;
}

// The saved bytes and deleted lines of an out-of-core fix of `text` under `budget`.
std::pair<std::string, std::string> OutOfCoreResult(const std::string& text, const TFixOptions& fix,
                                                    std::uint64_t budget) {
    test::TempDir dir;
    const std::string in = dir / "in", out = dir / "out", deleted = dir / "deleted";
    test::WriteFile(in, text);
    platform::TFileHandle fd = platform::kNoFile;
    std::uint64_t size = 0;
    EXPECT_TRUE(platform::OpenFileForRead(in, fd, size).Ok());
    TOutOfCoreOptions options;
    options.Budget = budget;
    options.TempFolder = dir.Path();
    options.Fix = fix;
    options.Fix.Deleted = nullptr;
    TOutOfCoreFix outOfCore(options);
    outOfCore.Run(fd, size, in, true);
    outOfCore.SaveDeletedLinesToFile(deleted);
    outOfCore.SaveLinesToFile(out);
    return {test::ReadFile(out), test::ReadFile(deleted)};
}

// The output of a stream fix of `text` fed in random pieces.
std::string StreamResult(const std::string& text, const TFixOptions& fix, std::mt19937& rng) {
    TStreamFix stream(fix);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t piece = std::min<std::size_t>(text.size() - at, 1 + rng() % 7);
        stream.Feed(text.data() + at, piece, out);
        at += piece;
    }
    stream.Finish(out);
    return out;
}

// NUL-ended records with every fix option, against the reference split at NULs, fixed and
// joined with NULs: in memory (split whole and in ranges), out of core under tiny budgets, and
// streamed.
TEST(DifferentialTest, ZeroTerminatedRecordsMatchTheReferenceEveryWay) {
    std::mt19937 rng(2626);
    const std::size_t rangeBytes = gSplitRangeBytes.load();
    const std::string nul(1, '\0');
    for (int round = 0; round < 120; ++round) {
        const std::string text = RandomZeroText(rng, 30);
        const std::string removeText =
            RandomZeroText(rng, 6) + '\0' + text.substr(0, text.size() / 3);
        const V input = test::ReferenceSplit(text, TRecordEnd::Nul);
        const V removeLines = test::ReferenceSplit(removeText, TRecordEnd::Nul);
        TLineList removeList;
        removeList.SetRecordEnd(TRecordEnd::Nul);
        removeList.SetLinesText(removeText);
        ASSERT_EQ(Lines(removeList), removeLines);
        for (int bits = 0; bits < 48; ++bits) {
            TFixOptions options;
            options.RecordEnd = TRecordEnd::Nul;
            options.Sort = (bits & 1) != 0;
            options.IgnoreBlank = (bits & 6) == 2;
            options.RemoveBlank = (bits & 6) == 4;
            options.Exact = (bits & 8) != 0;
            options.Count = (bits & 16) != 0;
            const bool remove = (bits & 32) != 0;
            if (remove)
                options.RemoveFrom = {&removeList};
            V expectedDeleted;
            const std::string expected = test::ReferenceJoin(
                test::ReferenceFix(input, options, remove ? removeLines : V{}, &expectedDeleted),
                nul);
            const std::string expectedDeletedText = test::ReferenceJoin(expectedDeleted, nul);
            SCOPED_TRACE("round " + std::to_string(round) + " options " + std::to_string(bits) +
                         " input " + testing::PrintToString(text));

            gSplitRangeBytes = round % 2 == 0 ? rangeBytes : 5;
            TLineList list, deleted;
            list.SetRecordEnd(TRecordEnd::Nul);
            deleted.SetRecordEnd(TRecordEnd::Nul);
            list.SetLinesText(text);
            gSplitRangeBytes = rangeBytes;
            options.Deleted = &deleted;
            RemoveDuplicates(list, options);
            ASSERT_EQ(list.GetLinesText(), expected);
            ASSERT_EQ(deleted.GetLinesText(), expectedDeletedText);
            options.Deleted = nullptr;
            if (options.Sort)
                continue;  // the other ways keep the order

            if (round % 10 == 0) {  // its saves are synced to disk: fewer rounds
                const auto [saved, savedDeleted] =
                    OutOfCoreResult(text, options, bits % 4 == 0 ? 1 : 4096);
                ASSERT_EQ(saved, expected) << "out of core";
                ASSERT_EQ(savedDeleted, expectedDeletedText) << "out of core";
            }
            if (!options.Count) {
                TLineList streamDeleted;
                streamDeleted.SetRecordEnd(TRecordEnd::Nul);
                options.Deleted = &streamDeleted;
                ASSERT_EQ(StreamResult(text, options, rng), expected) << "streamed";
                ASSERT_EQ(streamDeleted.GetLinesText(), expectedDeletedText) << "streamed";
            }
        }
    }
}

// A text of many NUL-ended records (with line breaks inside them) out of core, under budgets
// that split and slice every partition: the bytes of the in-memory fix.
TEST(DifferentialTest, LongZeroTerminatedTextsOutOfCoreAsInMemory) {
    std::mt19937 rng(9090);
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        text += (rng() % 2 == 0 ? "Rec" : "rec") + std::to_string(rng() % 9000);
        text += rng() % 4 == 0 ? "\r\nmore" : rng() % 4 == 0 ? "\n" : "";
        text += '\0';
    }
    for (int bits = 0; bits < 4; ++bits) {
        TFixOptions options;
        options.RecordEnd = TRecordEnd::Nul;
        options.Exact = (bits & 1) != 0;
        options.Count = (bits & 2) != 0;
        TLineList list, deleted;
        list.SetRecordEnd(TRecordEnd::Nul);
        deleted.SetRecordEnd(TRecordEnd::Nul);
        list.SetLinesText(text);
        ASSERT_EQ(list.LineCount(), 30000u);
        options.Deleted = &deleted;
        RemoveDuplicates(list, options);
        options.Deleted = nullptr;
        for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{64} << 10}) {
            SCOPED_TRACE("options " + std::to_string(bits) + " budget " + std::to_string(budget));
            const auto [saved, savedDeleted] = OutOfCoreResult(text, options, budget);
            ASSERT_TRUE(saved == list.GetLinesText());
            ASSERT_TRUE(savedDeleted == deleted.GetLinesText());
        }
    }
}

TEST(DifferentialTest, SortKeyQuicksortMatchesTheComparingQuicksort) {
    std::mt19937 rng(77031);
    for (int round = 0; round < 400; ++round) {
        V input = RandomLines(rng, round < 350 ? 60 : 3000);
        V expected = input;
        ReferenceSort(expected);
        TLineList list = ListOf(input);
        list.SortLines();
        ASSERT_EQ(Lines(list), expected)
            << "round " << round << " input " << testing::PrintToString(input);
    }
}

TEST(DifferentialTest, SortOnSeveralThreadsAtOnce) {
    // Each thread sorts its own lists while the others do too; collators are per thread.
    std::mt19937 rng(4242);
    std::vector<V> inputs, expected;
    for (int i = 0; i < 8; ++i) {
        inputs.push_back(RandomLines(rng, 2000));
        expected.push_back(inputs.back());
        ReferenceSort(expected.back());
    }
    std::vector<V> results(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < inputs.size(); i += 2) {
                TLineList list = ListOf(inputs[i]);
                list.SortLines();
                results[i] = Lines(list);
            }
        });
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < inputs[i].size(); j += 97) {
            (void)CompareLineText(inputs[i][j], inputs[i][j + 1]);
        }
    }
    for (auto& th : threads)
        th.join();
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(results[i], expected[i]) << "list " << i;
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

using test::ReferenceRemoval;

TEST(DifferentialTest, LongListsSortedAndRemovedByEveryWorker) {
    // Long enough for the engine to share the work among threads.
    std::mt19937 rng(99173);
    V input;
    while (input.size() < 150000) {
        V chunk = RandomLines(rng, 400);
        input.insert(input.end(), chunk.begin(), chunk.end());
    }
    V sorted = input;
    ReferenceSort(sorted);
    TLineList list = ListOf(input);
    list.SortLines();
    ASSERT_EQ(Lines(list), sorted);
    for (int options = 0; options < 4; ++options) {
        bool ignoreBlank = (options & 1) != 0, removeBlank = (options & 2) != 0;
        SCOPED_TRACE("ignoreBlank " + std::to_string(ignoreBlank) + " removeBlank " +
                     std::to_string(removeBlank));
        TLineList plain = ListOf(input);
        RemoveDuplicateLines(plain, ignoreBlank, removeBlank);
        EXPECT_EQ(Lines(plain), ReferenceRemoval(input, ignoreBlank, removeBlank));
        TLineList sortedList = ListOf(input);
        RemoveDuplicateLinesSorted(sortedList, ignoreBlank, removeBlank);
        EXPECT_EQ(Lines(sortedList), ReferenceRemoval(sorted, ignoreBlank, removeBlank));
    }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

using test::ReferenceRemoval;

TEST(DifferentialTest, OneShareHoldingEveryLine) {
    // Lines that agree in length and in their first 8 bytes land in one worker's share, whose
    // table then has to grow far beyond its expected size.
    V input;
    for (int i = 0; i < 160000; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "samehead%07d", (i * 7919) % 120000);
        std::string line = buf;
        if (i % 5 == 0)
            line[0] = 'S';
        input.push_back(line);
    }
    TLineList plain = ListOf(input);
    RemoveDuplicateLines(plain, false, false);
    EXPECT_EQ(Lines(plain), ReferenceRemoval(input, false, false));
    V sorted = input;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return CompareLineText(a, b) < 0; });
    TLineList sortedList = ListOf(input);
    RemoveDuplicateLinesSorted(sortedList, false, false);
    // Equal keys here always mean equal lines, so any correct sort gives the same survivors
    // except for their case; compare case-blind.
    V got = Lines(sortedList), want = ReferenceRemoval(sorted, false, false);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(SameLineText(got[i], want[i])) << i;
}

#if defined(__SIZEOF_INT128__)
// The 32-bit targets' product, checked where 128-bit integers exist.
TEST(DifferentialTest, MultiplyHighByHalvesMatchesThe128BitProduct) {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> values = {0,
                                         1,
                                         2,
                                         0xFFFFFFFFu,
                                         0x100000000u,
                                         ~std::uint64_t{0},
                                         ~std::uint64_t{0} - 1,
                                         std::uint64_t{1} << 63};
    for (int i = 0; i < 200; ++i)
        values.push_back(rng());
    for (std::uint64_t a : values) {
        for (std::uint64_t b : values) {
            ASSERT_EQ(MultiplyHighByHalves(a, b), MultiplyHigh(a, b)) << a << " * " << b;
        }
    }
}
#endif

}  // namespace
}  // namespace qm
