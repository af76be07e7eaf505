// The collation stand-in: which locale the environment selects, and how lines are decoded.
#include <gtest/gtest.h>

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Collation.h"
#include "platform/CollationHooks.h"
#include "tests/support/Environment.h"

namespace qm {
namespace {

using test::ScopedEnv;

// The calling thread's collator for the environment as it is now.
int CompareLineText(std::string_view a, std::string_view b) {
    return platform::TCollator::Current().Compare(a, b);
}

TEST(CollationLocaleTest, FirstNonEmptyVariableWithoutCodesetOrModifier) {
    struct Case {
        const char *All, *Collate, *Lang;
        std::string Locale;
    };
    const std::vector<Case> cases = {
        {"de_DE.UTF-8@euro", "sv_SE.UTF-8", "fr_FR.UTF-8", "de_DE"},
        {"", "sv_SE.UTF-8", "fr_FR.UTF-8", "sv_SE"},
        {nullptr, nullptr, "fr_FR.ISO-8859-1", "fr_FR"},
        {"C", "sv_SE", "fr_FR", ""},
        {"POSIX", nullptr, nullptr, ""},
        {"C.UTF-8", nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.All ? c.All : "(unset)") + " / " +
                     (c.Collate ? c.Collate : "(unset)") + " / " + (c.Lang ? c.Lang : "(unset)"));
        ScopedEnv all("LC_ALL", c.All), collate("LC_COLLATE", c.Collate), lang("LANG", c.Lang);
        EXPECT_EQ(platform::CollationLocaleName(), c.Locale);
    }
}

TEST(CollationLocaleTest, RootCollationIgnoresCaseAsEveryLocale) {
    // The root collation stands in for C and POSIX: letter case stays a minor difference.
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(CompareLineText("apple", "APPLE"), 0);
    EXPECT_EQ(CompareLineText("B", "a"), 1);
    EXPECT_EQ(CompareLineText("a", "B"), -1);
}

TEST(CollationDecodingTest, LocaleCodesetDecodesTheBytes) {
    struct Case {
        const char* Locale;
        std::string A, B;
        int Result;
    };
    const std::vector<Case> cases = {
        // Latin-1: byte 233 is é, 201 is É.
        {"fr_FR.ISO-8859-1", "\xE9", "\xC9", 0},
        {"fr_FR.ISO-8859-1", "e", "\xE9", -1},
        {"fr_FR.ISO-8859-1", "\xE9", "f", -1},
        // UTF-8: the same letters as two bytes; a lone byte 233 is invalid and reads as U+FFFD.
        {"fr_FR.UTF-8", "\xC3\xA9", "\xC3\x89", 0},
        {"fr_FR.UTF-8", "e", "\xC3\xA9", -1},
        {"fr_FR.UTF-8", "\xE9", "\xEF\xBF\xBD", 0},
        {"fr_FR", "\xC3\xA9", "\xC3\x89", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + ": " + testing::PrintToString(c.A) + " vs " +
                     testing::PrintToString(c.B));
        ScopedEnv all("LC_ALL", c.Locale);
        EXPECT_EQ(CompareLineText(c.A, c.B), c.Result);
        EXPECT_EQ(CompareLineText(c.B, c.A), -c.Result);
    }
}

TEST(CollationDecodingTest, SortKeysAgreeWithComparison) {
    ScopedEnv all("LC_ALL", "en_US.UTF-8");
    const std::vector<std::string> lines = {"",         "a", "A",  "ab",   "b",
                                            "\xC3\xA9", "e", "E",  "\xE9", std::string("a\0b", 3),
                                            "10",       "9", " a", "a ",   "\t"};
    platform::TCollator& collator = platform::TCollator::Current();
    for (const auto& a : lines) {
        for (const auto& b : lines) {
            std::uint8_t ka[256], kb[256];
            ASSERT_LT(collator.SortKey(a, ka, sizeof ka), sizeof ka);
            ASSERT_LT(collator.SortKey(b, kb, sizeof kb), sizeof kb);
            int byKey = std::strcmp(reinterpret_cast<char*>(ka), reinterpret_cast<char*>(kb));
            byKey = byKey < 0 ? -1 : (byKey > 0 ? 1 : 0);
            EXPECT_EQ(byKey, CompareLineText(a, b))
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        }
    }
    // A key longer than the room given reports its full length and is complete with room.
    std::string longLine(300, 'q');
    std::vector<std::uint8_t> small(8), big(1024);
    std::size_t need = collator.SortKey(longLine, small.data(), small.size());
    ASSERT_GT(need, small.size());
    ASSERT_LE(need, big.size());
    EXPECT_EQ(collator.SortKey(longLine, big.data(), big.size()), need);
    EXPECT_EQ(big[need - 1], 0);
}

// The ASCII key table against ICU's own keys and comparison.

// Restores the table's default when a test ends.
struct AsciiTableSwitch {
    explicit AsciiTableSwitch(bool on) { platform::collation_hooks::UseAsciiTable(on); }
    ~AsciiTableSwitch() { platform::collation_hooks::UseAsciiTable(true); }
};

std::string KeyOf(std::string_view line, bool table) {
    AsciiTableSwitch use(table);
    std::vector<std::uint8_t> key(16);
    std::size_t need = platform::TCollator::Current().SortKey(line, key.data(), key.size());
    if (need > key.size()) {
        key.resize(need);
        need = platform::TCollator::Current().SortKey(line, key.data(), key.size());
    }
    return std::string(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(need));
}

// Random ASCII lines that stress a table: case variants, punctuation, digits, spaces, tabs and
// control characters (which the collation ignores), sequences that some locales contract, long
// shared beginnings, runs long enough to cross the secondaries' compression steps, and lines
// derived from earlier ones that differ only at the end or only in ignored bytes or case.
std::vector<std::string> StressLines(std::mt19937& rng, std::size_t count) {
    static const std::vector<std::string> kHeads = {
        "",  "",  "word", "WORD", "the same beginning ", "a",
        "1", " ", "\t",   "-",    std::string(40, 'e'),  std::string("\0", 1)};
    static const std::vector<std::string> kPieces = {
        "a",  "A",  "b",  "z",  "Z",  "i",  "I",    "v",    "w",    "W",
        "y",  "0",  "5",  "9",  " ",  "\t", "-",    "'",    "_",    ".",
        "!",  "~",  "^",  "`",  "@",  "{",  "\x01", "\x1f", "\x7f", std::string("\0", 1),
        "aa", "AA", "ch", "CH", "cs", "dz", "dzs",  "ll",   "ij",   "ss",
        "th", "ae", "oe", "ny", "gy"};
    std::uniform_int_distribution<std::size_t> head(0, kHeads.size() - 1),
        piece(0, kPieces.size() - 1), len(0, 6), derive(0, 9), anyByte(0, 127);
    std::vector<std::string> lines;
    while (lines.size() < count) {
        std::string l;
        const std::size_t how = derive(rng);
        if (!lines.empty() && how < 4) {
            l = lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(rng)];
            if (how == 0) {
                l += kPieces[piece(rng)];  // a longer line
            } else if (how == 1 && !l.empty()) {
                l.back() = static_cast<char>(anyByte(rng));  // differs at the end only
            } else if (how == 2) {
                l.insert(std::uniform_int_distribution<std::size_t>(0, l.size())(rng), "\x02");
            } else {
                for (char& c : l)
                    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
        } else {
            l = kHeads[head(rng)];
            for (std::size_t i = how == 9 ? 30 : len(rng); i > 0; --i)
                l += kPieces[piece(rng)];
        }
        lines.push_back(l);
    }
    return lines;
}

// Whether ICU has collation rules of its own for `locale` (not only the root's).
bool IcuHasLocale(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    if (U_FAILURE(status))
        return false;
    const char* valid = ucol_getLocaleByType(collator, ULOC_VALID_LOCALE, &status);
    const bool has = U_SUCCESS(status) && valid != nullptr && std::string(valid) != "root" &&
                     std::string(valid) != "";
    ucol_close(collator);
    return has;
}

// In `locale`: the keys of random ASCII lines are ICU's, byte for byte, with the table as
// without it, and their order (pairwise, and as a sort) is that of ICU's comparison.
void ExpectIcuOrder(const char* locale, std::uint32_t seed) {
    SCOPED_TRACE(locale);
    ScopedEnv all("LC_ALL", locale);
    std::mt19937 rng(seed);
    const std::vector<std::string> lines = StressLines(rng, 3000);
    std::vector<std::string> keys;
    for (const auto& l : lines) {
        keys.push_back(KeyOf(l, true));
        ASSERT_EQ(keys.back(), KeyOf(l, false)) << testing::PrintToString(l);
        ASSERT_EQ(keys.back().find('\0'), keys.back().size() - 1) << testing::PrintToString(l);
    }
    auto byKey = [&](std::size_t a, std::size_t b) {
        const int c = std::strcmp(keys[a].c_str(), keys[b].c_str());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
    for (int k = 0; k < 20000; ++k) {
        const std::size_t a = pick(rng), b = k % 2 ? pick(rng) : (a + 1) % lines.size();
        ASSERT_EQ(byKey(a, b), CompareLineText(lines[a], lines[b]))
            << testing::PrintToString(lines[a]) << " vs " << testing::PrintToString(lines[b]);
    }
    std::vector<std::size_t> viaKeys(lines.size());
    std::iota(viaKeys.begin(), viaKeys.end(), std::size_t{0});
    std::vector<std::size_t> viaIcu = viaKeys;
    std::stable_sort(viaKeys.begin(), viaKeys.end(),
                     [&](std::size_t a, std::size_t b) { return byKey(a, b) < 0; });
    std::stable_sort(viaIcu.begin(), viaIcu.end(), [&](std::size_t a, std::size_t b) {
        return CompareLineText(lines[a], lines[b]) < 0;
    });
    EXPECT_EQ(viaKeys, viaIcu);
}

TEST(CollationAsciiTableTest, TableKeysAreIcusInLocalesWithoutAsciiRules) {
    const char* const kLocales[] = {"C",           "en_US.UTF-8", "de_DE.UTF-8",
                                    "sv_SE.UTF-8", "tr_TR.UTF-8", "fr_FR.ISO-8859-1"};
    std::uint32_t seed = 1;
    for (const char* locale : kLocales) {
        if (std::string(locale) != "C" && !IcuHasLocale(locale)) {
            std::cout << "skipped " << locale << ": ICU has no collation for it\n";
            continue;
        }
        {
            ScopedEnv all("LC_ALL", locale);
            EXPECT_TRUE(platform::TCollator::Current().HasAsciiTable()) << locale;
        }
        ExpectIcuOrder(locale, seed++);
    }
}

TEST(CollationAsciiTableTest, LocalesWithAsciiRulesOrForeignCodesetsUseIcuForEveryLine) {
    // Contractions of ASCII letters (Danish aa, Czech and Slovak ch, Hungarian cs/dz/gy/ny, Welsh
    // ch/dd/ll, Croatian lj/nj), backward secondaries (Canadian French), and codesets that do
    // not read ASCII bytes as ASCII (UTF-7's shifts, EBCDIC).
    const char* const kLocales[] = {"da_DK.UTF-8", "cs_CZ.UTF-8", "sk_SK.UTF-8",
                                    "hu_HU.UTF-8", "cy_GB.UTF-8", "hr_HR.UTF-8",
                                    "fr_CA.UTF-8", "en_US.UTF-7", "en_US.IBM037"};
    std::uint32_t seed = 100;
    for (const char* locale : kLocales) {
        if (!IcuHasLocale(locale)) {
            std::cout << "skipped " << locale << ": ICU has no collation for it\n";
            continue;
        }
        {
            ScopedEnv all("LC_ALL", locale);
            EXPECT_FALSE(platform::TCollator::Current().HasAsciiTable()) << locale;
        }
        ExpectIcuOrder(locale, seed++);
    }
}

TEST(CollationAsciiTableTest, KeysLongerThanTheRoomGivenReportTheirLength) {
    ScopedEnv all("LC_ALL", "en_US.UTF-8");
    platform::TCollator& collator = platform::TCollator::Current();
    ASSERT_TRUE(collator.HasAsciiTable());
    for (const std::string& line : {std::string(), std::string("\x01\x02"), std::string("ab c"),
                                    std::string(70, 'x'), std::string(200, '~')}) {
        SCOPED_TRACE(testing::PrintToString(line));
        const std::string full = KeyOf(line, false);
        for (std::size_t room = 0; room <= full.size(); ++room) {
            std::vector<std::uint8_t> key(room + 1, 0xEE);
            ASSERT_EQ(collator.SortKey(line, key.data(), room), full.size());
            // Not a byte past the room given; what fits is the key's beginning.
            EXPECT_EQ(key[room], 0xEE);
            EXPECT_EQ(std::string(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(room)),
                      full.substr(0, room));
        }
    }
}

}  // namespace
}  // namespace qm
