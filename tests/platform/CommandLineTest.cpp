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

TEST(CharNext, StepsWholeUtf8Characters) {
    test::ScopedCtypeLocale utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    struct Case {
        std::string text;
        std::ptrdiff_t step;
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
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(platform::CharNext(c.text.c_str()) - c.text.c_str(), c.step);
    }
}

// Big5: its second bytes include 0x5C, the backslash.
class DoubleByteLocale : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("LOCPATH", test::BuildBig5Locale("platform").c_str(), 1);
    }
    static void TearDownTestSuite() { unsetenv("LOCPATH"); }
};

TEST_F(DoubleByteLocale, SecondByteBackslashIsPartOfTheCharacter) {
    test::ScopedCtypeLocale big5(test::kBig5Locale);
    if (!big5.ok())
        GTEST_SKIP() << "cannot build or load a Big5 locale (localedef)";
    const std::string hsu = "\xB3\x5C";  // one Big5 character whose second byte is a backslash
    EXPECT_EQ(platform::CharNext(hsu.c_str()) - hsu.c_str(), 2);
    EXPECT_EQ(platform::QuoteArgument("a " + hsu), "\"a " + hsu + "\"");
    // A lead byte with no second byte before a quote: the escaping backslash must not become
    // its second byte.
    EXPECT_EQ(platform::QuoteArgument("\xB3\""), "\"\xB3\"\"\\\"\"");
}

}  // namespace
}  // namespace qm
