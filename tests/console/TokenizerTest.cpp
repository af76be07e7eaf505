// The console tokenizer on raw command lines, and the round trip from argv through the quoting
// that rebuilds a raw line and back through the tokenizer, in single-byte, UTF-8 and double-byte
// locale character sets.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "ruzerid/uRuzErid.h"
#include "tests/support/Environment.h"

namespace qm {
namespace {

// Every argument of `line`, the program's name included, read by repeated GetNextParam.
std::vector<std::string> Tokenize(const std::string& line) {
    std::vector<std::string> args;
    const char* cursor = line.c_str();
    for (;;) {
        const char* probe = cursor;
        std::size_t length = 99;
        if (!GetNextParam(probe, nullptr, &length)) {
            EXPECT_EQ(length, 0u);
            break;
        }
        std::string arg(length, '\0');
        const char* before = cursor;
        std::size_t filled = 99;
        EXPECT_TRUE(GetNextParam(cursor, arg.data(), &filled));
        EXPECT_EQ(filled, length);
        EXPECT_EQ(cursor, probe) << "measuring and filling moved the cursor differently";
        EXPECT_GT(cursor, before);
        args.push_back(arg);
    }
    return args;
}

struct TokenCase {
    const char* Name;
    std::string Line;
    std::vector<std::string> Args;  // the program's name first
};

TEST(GetNextParam, SplitsRawLines) {
    const std::vector<TokenCase> cases = {
        {"plain", "prog a bc", {"prog", "a", "bc"}},
        {"blanks, tabs and control bytes separate",
         "  prog\t\ta \x01\x1f b\r\n ",
         {"prog", "a", "b"}},
        {"one backslash before a quote: literal quote", R"(p a\"b)", {"p", R"(a"b)"}},
        {"two: one backslash, quote toggles", R"(p a\\"b c")", {"p", R"(a\b c)"}},
        {"three: one backslash and a literal quote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {"four: two backslashes, quote toggles", R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
        {"five: two backslashes and a literal quote", R"(p "a\\\\\" b")", {"p", R"(a\\" b)"}},
        {"backslashes before other characters stay",
         R"(p C:\dir\\file\ x\\)",
         {"p", R"(C:\dir\\file\)", R"(x\\)"}},
        {"backslash at the very end", R"(p a\)", {"p", R"(a\)"}},
        {"quoted folder ending in a backslash swallows the rest",
         R"(p -f "C:\My Dir\" -s -b)",
         {"p", "-f", R"(C:\My Dir" -s -b)"}},
        {"empty quoted arguments", R"(p "" x "")", {"p", "", "x", ""}},
        {"unclosed quote runs to the end", R"(p "open arg -s  )", {"p", "open arg -s  "}},
        {"quoted and unquoted stretches join", R"(p ab"c d"ef"" g)", {"p", "abc def", "g"}},
        {"adjacent quoted stretches", R"(p "a""b" "c"d)", {"p", "ab", "cd"}},
        {"quoted program name", R"("/my dir/prog" -s)", {"/my dir/prog", "-s"}},
        {"quoted tab and newline stay", "p \"a\tb\nc\"", {"p", "a\tb\nc"}},
        {"UTF-8 name",
         "p -f \"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt\"",
         {"p", "-f", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"}},
        {"bytes 128..255 are ordinary", "p \x80\xff\xa0 z", {"p", "\x80\xff\xa0", "z"}},
        {"only blanks", " \t ", {}},
        {"empty line", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ": [" + c.Line + "]");
        EXPECT_EQ(Tokenize(c.Line), c.Args);
    }
}

TEST(GetNextParam, CursorLengthAndBufferContract) {
    // A null cursor: false, and the length is reset.
    const char* null = nullptr;
    std::size_t length = 7;
    EXPECT_FALSE(GetNextParam(null, nullptr, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(null, nullptr);

    // Only separators left: false, the cursor moves onto the NUL.
    const std::string blanks = " \t\x01 ";
    const char* cursor = blanks.c_str();
    length = 7;
    EXPECT_FALSE(GetNextParam(cursor, nullptr, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cursor, blanks.c_str() + blanks.size());

    // The buffer gets exactly the argument's bytes and no terminator; the cursor stops on the
    // separator that ended the argument. Both outputs are optional.
    const std::string line = R"(  "a b"c  next)";
    cursor = line.c_str();
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_TRUE(GetNextParam(cursor, buffer, nullptr));
    EXPECT_EQ(std::string(buffer, 8), "a bc####");
    EXPECT_EQ(std::string(cursor), "  next");
    ASSERT_TRUE(GetNextParam(cursor, nullptr, nullptr));
    EXPECT_EQ(*cursor, '\0');
    EXPECT_FALSE(GetNextParam(cursor, nullptr, nullptr));

    // An empty argument is still an argument.
    const std::string empty = R"("" )";
    cursor = empty.c_str();
    length = 7;
    EXPECT_TRUE(GetNextParam(cursor, buffer, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(std::string(cursor), " ");
}

TEST(CmdParam, CountAndFetchOnRawLines) {
    struct Case {
        std::string Line;
        int Count;
        std::vector<std::string> Args;  // indices 1..count
    };
    const std::vector<Case> cases = {
        {"prog", 0, {}},
        {"", 0, {}},
        {"prog -f a.txt -s", 3, {"-f", "a.txt", "-s"}},
        {R"(prog "" -f "")", 3, {"", "-f", ""}},
        {R"(prog -f "my file.txt" -o)", 3, {"-f", "my file.txt", "-o"}},
        {R"("C:\Program Files\prog.exe" -s)", 1, {"-s"}},
        {R"(prog -f "C:\My Dir\" -s)", 2, {"-f", R"(C:\My Dir" -s)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.Line + "]");
        EXPECT_EQ(CmdParamCount(c.Line.c_str()), c.Count);
        for (int i = 1; i <= c.Count; ++i) {
            EXPECT_EQ(CmdParamStr(c.Line.c_str(), i), c.Args[static_cast<std::size_t>(i - 1)])
                << "index " << i;
        }
        EXPECT_EQ(CmdParams(c.Line.c_str()), c.Args);
        EXPECT_EQ(CmdParamStr(c.Line.c_str(), c.Count + 1), "");
        EXPECT_EQ(CmdParamStr(c.Line.c_str(), c.Count + 5), "");
    }
}

// The running test program's own full path, as the system keeps it.
std::string SelfPath() {
#ifdef _WIN32
    return _pgmptr;
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

TEST(CmdParam, IndexZeroOrLessIsTheExecutablePath) {
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(CmdParamStr("other/name -s", 0), self);
    EXPECT_EQ(CmdParamStr("other/name -s", -3), self);
    EXPECT_EQ(CmdParamStr(0), self);
}

// Rebuilding a raw line from arguments and tokenizing it gives the arguments back.
void ExpectRoundTrip(const std::vector<std::string>& args) {
    std::string line = platform::BuildCommandLine(args);
    EXPECT_EQ(Tokenize(line), args) << "raw line [" << line << "]";
    EXPECT_EQ(CmdParams(line.c_str()), std::vector<std::string>(args.begin() + 1, args.end()))
        << "raw line [" << line << "]";
}

// Random argument lists made of `units` round-trip through quoting and the tokenizer.
void RandomRoundTrips(const std::vector<std::string>& units, unsigned seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> args{"prog"};
        int count = static_cast<int>(rng() % 4) + 1;
        for (int i = 0; i < count; ++i) {
            std::string arg;
            int len = static_cast<int>(rng() % 7);
            for (int k = 0; k < len; ++k)
                arg += units[rng() % units.size()];
            args.push_back(arg);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectRoundTrip(args);
        if (testing::Test::HasFailure())
            return;
    }
}

// The same over the single bytes of `alphabet`.
void RandomRoundTrips(const std::string& alphabet, unsigned seed) {
    std::vector<std::string> units;
    for (char c : alphabet)
        units.emplace_back(1, c);
    RandomRoundTrips(units, seed);
}

TEST(QuoteArgument, RoundTripsThroughTheTokenizer) {
    const std::vector<std::vector<std::string>> cases = {
        {"/usr/bin/prog", "-f", "in.txt", "-s"},
        {"prog", "", "-o", ""},
        {"/my dir/prog", "my file.txt", "a\"b", "\"", "\\", "\\\\", "a\\", "a b\\", "\\\"", "\"\"",
         "a\\\\\"b\\"},
        {"prog", "\t", " lead", "trail ", "new\nline", "\x01\x1f"},
        {"prog", "Caf\xC3\xA9 \xE6\x97\xA5.txt", "\xC3\"\\", "\xff\\ \x80\""},
    };
    for (const auto& args : cases)
        ExpectRoundTrip(args);

    RandomRoundTrips("ab \t\"\\\\\\\xC3\xA9\xE6\x97\xA5\xFF", 20261217);
}

// Big5: its second bytes include 0x5C, the backslash.
TEST(DoubleByteLocale, SecondByteBackslashIsNeverAnEscape) {
    test::ScopedBig5Ctype big5("tokenizer");
    if (!big5.Unavailable().empty())
        GTEST_SKIP() << big5.Unavailable();
    const std::string hsu = "\xB3\x5C";  // one Big5 character whose second byte is a backslash

    const std::vector<TokenCase> cases = {
        {"quote after the character closes", "p \"a " + hsu + "\" -s", {"p", "a " + hsu, "-s"}},
        {"unquoted, before a quote", "p " + hsu + "\"x y\"", {"p", hsu + "x y"}},
        {"real backslash after it still escapes", "p " + hsu + "\\\"", {"p", hsu + "\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Tokenize(c.Line), c.Args);
    }
#ifdef _WIN32
    // CharNextA pairs a lead byte with whatever byte follows it, so a lead byte on its own
    // cannot end an argument on a Windows command line: the round trips use whole characters.
    ExpectRoundTrip({"prog", hsu, "a " + hsu, hsu + "\"", hsu + "\\", "\\" + hsu + "\\\"",
                     "x" + hsu + "\"" + hsu});
    RandomRoundTrips(std::vector<std::string>{"a", " ", "\"", "\\", hsu, "\xA4\x40"}, 4242);
#else
    ExpectRoundTrip({"prog", hsu, "a " + hsu, hsu + "\"", hsu + "\\", "\\" + hsu + "\\\"", "\xB3\"",
                     "x\xB3\"\xB3", "\xB3"});
    RandomRoundTrips(std::string("a \"\\\xB3\xA4\x5C\x40\xFE", 9), 4242);
#endif
}

}  // namespace
}  // namespace qm
