// The process command line: quoting an argument for the console tokenizer, and stepping
// characters in UTF-8 and double-byte locale character sets.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Environment.h"

namespace qm {
namespace {

TEST(IsSeparator, CodesOneToThirtyTwo) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(platform::IsSeparator(static_cast<char>(code)), code >= 1 && code <= 32);
    }
}

TEST(QuoteArgument, ExactForms) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(my dir\)", R"("my dir\\")"},
        {R"(my\ dir)", R"("my\ dir")"},
        {R"(x\\ "y")", R"("x\\ \"y\"")"},
    };
    for (const auto& [arg, quoted] : cases) {
        SCOPED_TRACE("[" + arg + "]");
        EXPECT_EQ(platform::QuoteArgument(arg), quoted);
    }
}

TEST(StandardArgumentCountOf, QuotesGroupBackslashesAreOrdinaryEmptyEnds) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0},
        {"prog", 0},
        {"prog -f", 1},
        {"\"my prog\" -f a.txt -s", 3},
        {"prog \"a b\" c", 2},
        {"prog a\"b c\"d e", 2},               // a quoted stretch inside an argument
        {"prog \"\" \"\"", 0},                 // pairs of quotes at the start are blanks
        {"prog \"\"x y", 2},                   // ... also before more text
        {"prog x \"\"", 1},                    // the count stops at the empty end
        {"prog C:\\dir\\ -s", 2},              // backslashes are ordinary
        {"prog \"C:\\My Dir\\\" -f x -s", 4},  // even before a quote
        {"prog \"open to the end", 1},
        {"prog\t-a\x01-b\n", 2},
    };
    for (const auto& [line, count] : cases) {
        SCOPED_TRACE("[" + line + "]");
        EXPECT_EQ(platform::StandardArgumentCountOf(line.c_str()), count);
    }
}

#ifndef _WIN32
// LC_CTYPE locales: on Windows characters follow the ANSI code page (CharNextA) instead.
TEST(CharNext, StepsWholeUtf8Characters) {
    test::ScopedCtypeLocale utf8("C.UTF-8");
    if (!utf8.Ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    struct Case {
        std::string Text;
        std::ptrdiff_t Step;
    };
    const std::vector<Case> cases = {
        {"a", 1},
        {"\xC3\xA9x", 2},
        {"\xE6\x97\xA5", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xFF\x41", 1},  // invalid lead byte
        {"\xC3", 1},      // incomplete before the NUL
        {"\xE6\x97"
         "a",
         1},          // incomplete before an ASCII byte
        {"\x80", 1},  // stray continuation byte
        {"", 0},      // on the NUL: no step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        EXPECT_EQ(platform::CharNext(c.Text.c_str()) - c.Text.c_str(), c.Step);
    }
}

#endif

// Big5: its second bytes include 0x5C, the backslash.
TEST(DoubleByteLocale, SecondByteBackslashIsPartOfTheCharacter) {
    test::ScopedBig5Ctype big5("platform");
    if (!big5.Unavailable().empty())
        GTEST_SKIP() << big5.Unavailable();
    const std::string hsu = "\xB3\x5C";  // one Big5 character whose second byte is a backslash
    EXPECT_EQ(platform::CharNext(hsu.c_str()) - hsu.c_str(), 2);
    EXPECT_EQ(platform::QuoteArgument("a " + hsu), "\"a " + hsu + "\"");
#ifdef _WIN32
    // CharNextA takes a lead byte and the quote after it for one character.
    EXPECT_EQ(platform::QuoteArgument("\xB3\""), "\"\xB3\"\"");
#else
    // A lead byte with no second byte before a quote: the escaping backslash must not become
    // its second byte.
    EXPECT_EQ(platform::QuoteArgument("\xB3\""), "\"\xB3\"\"\\\"\"");
#endif
}

}  // namespace
}  // namespace qm
