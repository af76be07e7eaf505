// Reading the console program's switches from raw command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruzerid/Project2.h"

namespace qm {
namespace {

// Each line starts with the program's name "p", which is not read as a switch. The rows vary
// order, repetition and quoting and compare all the listed fields, so a switch set by accident
// fails too.
TEST(ReadSwitches, FromRawLines) {
    struct Case {
        std::string Line;
        std::string Input, Output;
        bool Sort, IgnoreBlank, RemoveBlank, Backup;
    };
    // Taking an argument as a value does not use it up: in "p -f -o x" the -o becomes InputName
    // and still takes x as OutputName. Of -i and -r the first one wins, while a repeated -f or -o
    // keeps the last.
    const std::vector<Case> cases = {
        {"p", "", "", false, false, false, false},
        {"p -f in.txt -o out.txt -s -i -b", "in.txt", "out.txt", true, true, false, true},
        {"p -b -s -o out.txt -f in.txt", "in.txt", "out.txt", true, false, false, true},
        {"p -s -f", "", "", true, false, false, false},                // -f last: empty name
        {"p -f in.txt -o", "in.txt", "", false, false, false, false},  // -o last: no output
        {R"(p -o "" -f in.txt)", "in.txt", "", false, false, false, false},
        {"p -F in.txt -S -I -R -B -O x", "", "", false, false, false, false},  // case matters
        {"p -f -s", "-s", "", true, false, false, false},  // the value is still a switch
        {"p -f -o x", "-o", "x", false, false, false, false},
        {"p -f a.txt -f b.txt", "b.txt", "", false, false, false, false},
        {"p -f a.txt -f", "", "", false, false, false, false},  // a later -f replaces, even empty
        {"p -o a -o b -f in", "in", "b", false, false, false, false},
        {"p -i -r", "", "", false, true, false, false},
        {"p -r -i", "", "", false, false, true, false},
        {"p -r -i -r -i", "", "", false, false, true, false},
        {R"(p -f "my file.txt" -s)", "my file.txt", "", true, false, false, false},
        {R"(p -f "C:\My Dir\" -s -b)", R"(C:\My Dir" -s -b)", "", false, false, false, false},
        {R"(p -f C:\dir\file.txt)", R"(C:\dir\file.txt)", "", false, false, false, false},
        {R"(p "-f" in "-s")", "in", "", true, false, false, false},  // quotes are not part of it
        {"p -fin -s- --s", "", "", false, false, false, false},
    };
    for (const auto& c : cases) {
        // The brackets make blanks at the ends of a line visible in a failure message.
        SCOPED_TRACE("[" + c.Line + "]");
        TRunSwitches s = ReadSwitches(c.Line.c_str());
        EXPECT_EQ(s.InputName, c.Input);
        EXPECT_EQ(s.OutputName, c.Output);
        EXPECT_EQ(s.Fix.Sort, c.Sort);
        EXPECT_EQ(s.Fix.IgnoreBlank, c.IgnoreBlank);
        EXPECT_EQ(s.Fix.RemoveBlank, c.RemoveBlank);
        EXPECT_EQ(s.Backup, c.Backup);
    }
}

TEST(ReadSwitches, QuietInformationUnknownSwitchesAndMissingValues) {
    using V = std::vector<std::string>;
    struct Case {
        std::string Line;
        bool Quiet;
        // The first request wins: "--version --help" gives Version and the reverse order gives
        // Help.
        TInfoRequest Info;
        // Holds the dashed arguments that match no switch, whole and in the order given; "-o=x" is
        // not split at the equals sign. Plain words such as "in" are not listed.
        V Unknown;
        // Tells a missing value from an empty one, which an empty OutputName alone cannot: a
        // trailing -o is listed here, -o "" is not.
        V MissingValue;
    };
    // An argument taken as a value is excused from the unknown check: in "p -f -x -o --y" both
    // dashed words are values, so Unknown stays empty. In "p -f -s -x" the value is -s, so -x
    // stands on its own and is reported.
    const std::vector<Case> cases = {
        {"p -f in.txt", false, TInfoRequest::None, {}, {}},
        {"p -q -f in.txt", true, TInfoRequest::None, {}, {}},
        {"p --quiet", true, TInfoRequest::None, {}, {}},
        {"p --help -f x", false, TInfoRequest::Help, {}, {}},
        {"p -f x -h", false, TInfoRequest::Help, {}, {}},
        {"p --version --help", false, TInfoRequest::Version, {}, {}},
        {"p --help --version", false, TInfoRequest::Help, {}, {}},
        {"p -x -f in --sort -Q", false, TInfoRequest::None, {"-x", "--sort", "-Q"}, {}},
        {"p -f -x -o --y", false, TInfoRequest::None, {}, {}},  // values of -f and -o
        {"p -f -s -x", false, TInfoRequest::None, {"-x"}, {}},  // -s is a value and a switch
        {"p - -- in", false, TInfoRequest::None, {"--"}, {}},   // a lone - is no switch
        {R"(p "-x y")", false, TInfoRequest::None, {"-x y"}, {}},
        {"p -f in -o", false, TInfoRequest::None, {}, {"-o"}},
        {"p -o x -f", false, TInfoRequest::None, {}, {"-f"}},
        {"p -f in --memory", false, TInfoRequest::None, {}, {"--memory"}},
        {R"(p -f in -o "")", false, TInfoRequest::None, {}, {}},  // an empty value is a value
        {"p -o=x -f in -c", false, TInfoRequest::None, {"-o=x", "-c"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.Line + "]");
        TRunSwitches s = ReadSwitches(c.Line.c_str());
        EXPECT_EQ(s.Quiet, c.Quiet);
        EXPECT_EQ(s.Info, c.Info);
        EXPECT_EQ(s.Unknown, c.Unknown);
        EXPECT_EQ(s.MissingValue, c.MissingValue);
    }
}

}  // namespace
}  // namespace qm
