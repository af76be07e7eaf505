// The collation stand-in: which locale the environment selects, and how lines are decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Collation.h"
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

}  // namespace
}  // namespace qm
