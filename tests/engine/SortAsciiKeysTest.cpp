// The sorted fix with the collation's ASCII key table against the same fix with ICU making every
// key: on mixed ASCII and non-ASCII text the output must be the same, line for line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "platform/Collation.h"
#include "platform/CollationHooks.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using test::ScopedEnv;
using V = std::vector<std::string>;

// A wordlist-like text: ASCII words in mixed case with digits and punctuation, about 3 % with a
// UTF-8 letter, a third repeats of earlier lines (half in other case), earlier lines with their
// e's accented (the same primary weights as the ASCII line), blank and whitespace-only lines,
// and lines with bytes the collation ignores.
V MixedText(std::mt19937& rng, std::size_t count) {
    static const std::vector<std::string> kLetters = {
        "a", "b", "c", "e", "E", "h", "i", "I", "o",  "s",    "v",  "w",  "z", "A",
        "S", "Z", "0", "7", "-", "'", ".", " ", "\t", "\x01", "aa", "ch", "ll"};
    static const std::vector<std::string> kForeign = {"\xC3\xA9", "\xC3\x89", "\xC3\x9F",
                                                      "\xC3\xA5", "\xC4\xB1", "\xC4\xB0"};
    std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1),
        foreign(0, kForeign.size() - 1), len(0, 10), roll(0, 99);
    V lines;
    while (lines.size() < count) {
        const std::size_t r = roll(rng);
        std::string l;
        if (!lines.empty() && r < 33) {
            l = lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(rng)];
            if (r < 16) {
                for (char& c : l)
                    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
        } else if (!lines.empty() && r < 38) {
            // An earlier line with accents on its e's: equal to it but for the secondaries.
            for (char c :
                 lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(rng)])
                l += c == 'e' ? std::string("\xC3\xA9") : std::string(1, c);
        } else if (r < 40) {
            l = r == 38 ? "" : " \t";
        } else {
            for (std::size_t i = len(rng); i > 0; --i)
                l += kLetters[letter(rng)];
            if (r < 43)
                l.insert(std::uniform_int_distribution<std::size_t>(0, l.size())(rng),
                         kForeign[foreign(rng)]);
        }
        lines.push_back(l);
    }
    return lines;
}

// Restores the table's default when a test ends.
struct AsciiTableSwitch {
    explicit AsciiTableSwitch(bool on) { platform::collation_hooks::UseAsciiTable(on); }
    ~AsciiTableSwitch() { platform::collation_hooks::UseAsciiTable(true); }
};

V Fixed(const V& input, bool table) {
    AsciiTableSwitch use(table);
    TLineList list = ListOf(input);
    RemoveDuplicateLinesSorted(list, false, false);
    return Lines(list);
}

V Sorted(const V& input, bool table) {
    AsciiTableSwitch use(table);
    TLineList list = ListOf(input);
    list.SortLines();
    return Lines(list);
}

TEST(SortAsciiKeysTest, SortedFixIsTheSameWithAndWithoutTheTable) {
    std::mt19937 rng(2718);
    // Long enough for several workers and for the sort to sample its keys.
    const V input = MixedText(rng, 150000);
    for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(locale);
        ScopedEnv all("LC_ALL", locale);
        ASSERT_TRUE(platform::TCollator::Current().HasAsciiTable());
        const V withTable = Fixed(input, true);
        ASSERT_TRUE(withTable == Fixed(input, false));
        ASSERT_LT(withTable.size(), input.size());
        ASSERT_TRUE(Sorted(input, true) == Sorted(input, false));
    }
}

}  // namespace
}  // namespace qm
