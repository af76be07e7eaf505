// The stream fix against the reference fix: random texts with every line break (also split
// between the pieces), blank lines, NUL bytes and letter case, fed in pieces of random sizes,
// with every option it takes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/StreamFix.h"
#include "platform/LineBreak.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using V = std::vector<std::string>;

std::string RandomText(std::mt19937& rng) {
    static const V kWords = {"a",       "A", "bc", "BC", "", " ", "\t", std::string("x\0", 2),
                             "\xC3\xA9"};
    static const V kBreaks = {"\n", "\r\n", "\r"};
    std::string text;
    const int lines = static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
        text += kWords[rng() % kWords.size()];
        if (rng() % 3 == 0)
            text += kWords[rng() % kWords.size()];
        if (i + 1 < lines || rng() % 2 == 0)
            text += kBreaks[rng() % kBreaks.size()];
    }
    if (rng() % 8 == 0)
        text = "\xEF\xBB\xBF" + text;
    return text;
}

// What the stream fix of `text` must write: the lines the reference keeps, each with the
// first line break of the text (this system's where it has none), after the UTF-8 mark.
std::string Expected(const std::string& text, const TFixOptions& options, const V& removeFrom,
                     V& deleted) {
    TLineList split;
    const bool mark = text.rfind("\xEF\xBB\xBF", 0) == 0;
    split.SetLinesText(mark ? text.substr(3) : text);
    const V kept = test::ReferenceFix(test::Lines(split), options, removeFrom, &deleted);
    std::string lineBreak(platform::kLineBreak);
    const std::size_t at = text.find_first_of("\r\n");
    if (at != std::string::npos)
        lineBreak = text.compare(at, 2, "\r\n") == 0 ? "\r\n" : text.substr(at, 1);
    std::string out = mark ? "\xEF\xBB\xBF" : "";
    for (const std::string& line : kept)
        out += line + lineBreak;
    return out;
}

TEST(StreamFix, EveryOptionInPiecesOfEverySizeMatchesTheReference) {
    std::mt19937 rng(2626);
    for (int round = 0; round < 400; ++round) {
        const std::string text = RandomText(rng);
        const V removeLines = {"A", "", "bc"};
        TLineList removeList = test::ListOf(removeLines);
        for (int bits = 0; bits < 12; ++bits) {
            TFixOptions options;
            options.IgnoreBlank = bits % 3 == 1;
            options.RemoveBlank = bits % 3 == 2;
            options.Exact = (bits / 3) % 2 == 1;
            if (bits >= 6)
                options.RemoveFrom = {&removeList};
            V expectedDeleted;
            const std::string want =
                Expected(text, options, bits >= 6 ? removeLines : V{}, expectedDeleted);
            TLineList deleted;
            options.Deleted = &deleted;
            TStreamFix fix(options);
            std::string got;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t n = std::min(text.size() - at, std::size_t{1} + rng() % 4);
                fix.Feed(text.data() + at, n, got);
                at += n;
            }
            fix.Finish(got);
            ASSERT_EQ(got, want) << "round " << round << " options " << bits << " text "
                                 << testing::PrintToString(text);
            ASSERT_EQ(test::Lines(deleted), expectedDeleted) << "round " << round;
            ASSERT_EQ(fix.LineCount() - fix.KeptCount(), expectedDeleted.size());
        }
    }
}

// A line is written as soon as its line break arrives, before the input goes on.
TEST(StreamFix, ALineIsWrittenWhenItsBreakArrives) {
    TStreamFix fix(TFixOptions{});
    std::string out;
    fix.Feed("one\ntw", 6, out);
    EXPECT_EQ(out, "one\n");
    fix.Feed("o\nONE\n", 6, out);
    EXPECT_EQ(out, "one\ntwo\n");
    fix.Finish(out);
    EXPECT_EQ(out, "one\ntwo\n");
    TFixOptions sorted;
    sorted.Sort = true;
    EXPECT_THROW(TStreamFix{sorted}, std::invalid_argument);
}

}  // namespace
}  // namespace qm
