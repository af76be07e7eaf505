// The built quillmere_ruzerid run as a subprocess on either system: the table of runs (arguments
// and files in; standard output, standard error, exit code and the files on disk after), with
// line breaks, paths and the system's reasons derived per system (ProgramRun.h). What only one
// system has is in posix/ and win32/.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "platform/LineBreak.h"
#include "tests/console/ProgramRun.h"

namespace qm {
namespace {

using namespace test;  // the program's texts and the table of runs

// Each row pins a rule of a successful run: exit code 0 and nothing on standard error. Lines are
// compared without regard to case unless --exact is given, and the first of a group stays in its
// own spelling. A value can count as a switch too: in the "-f -s" row the file -s is read and its
// lines are also sorted. A later -f overrides an earlier one, while of -i and -r the one given
// first decides. With -r a line of blanks or tabs is as blank as an empty one.
TEST(ConsoleProgram, OrdinaryRuns) {
    // Whether a file is written depends on the target. In place, a run that removes nothing and
    // does not sort leaves the bytes alone, mixed breaks included, and -o ./in.txt counts as in
    // place. A separate -o file receives the lines in either case: "x\ny\r\nz" arrives there as
    // "x\ny\nz\n", with one kind of break and one after the last line. The --duplicates file is
    // written even when nothing was removed, so stale contents become an empty file.
    const Files in = {{"in.txt", kDups}};
    // The -z rows give a length because a std::string made from a literal alone ends at the first
    // NUL: "a\nb\0A\nB\0c\r\n\0a\nb" is 4 + 4 + 4 + 3 = 15 bytes. Its last record has no NUL but
    // still counts as a duplicate of the first. In the --count rows the number is right-aligned to
    // seven places and followed by a blank. Under -i each empty line is a group of 1. The lines b,
    // B and b make one group of 3, but with --exact b and B are counted apart.
    RunCases({
        {"duplicates written over the input",
         {"-f", "in.txt"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
        {"-o empty writes over the input",
         {"-f", "in.txt", "-o", ""},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
        {"-o leaves the input alone",
         {"-o", "out.txt", "-f", "in.txt"},
         in,
         Removed(4),
         {{"in.txt", kDups}, {"out.txt", kDupsFixed}}},
        {"-f -s: the name is -s and sort is on",
         {"-f", "-s"},
         {{"-s", "c\nb\na\nb\n"}},
         Removed(1),
         {{"-s", "a\nb\nc\n"}}},
        {"-f twice: the second wins",
         {"-f", "nothere.txt", "-f", "in.txt"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
        {"-i before -r",
         {"-f", "in.txt", "-i", "-r"},
         in,
         Removed(3),
         {{"in.txt", kDupsIgnoreBlank}}},
        {"-r before -i",
         {"-f", "in.txt", "-r", "-i"},
         in,
         Removed(5),
         {{"in.txt", kDupsRemoveBlank}}},
        {"nothing removed, sort off: nothing written in place",
         {"-f", "in.txt", "-b"},
         {{"in.txt", "x\ny\rz"}},
         kNothingRemoved,
         {{"in.txt", "x\ny\rz"}}},
        {"nothing removed: -o still receives the lines, no backup",
         {"-f", "in.txt", "-o", "out.txt", "-b"},
         {{"in.txt", "x\ny\r\nz"}},
         kNothingRemoved,
         {{"in.txt", "x\ny\r\nz"}, {"out.txt", "x\ny\nz\n"}}},
        {"nothing removed: stale -o content replaced",
         {"-f", "in.txt", "-o", "out.txt"},
         {{"in.txt", "a\nb\n"}, {"out.txt", "stale\n"}},
         kNothingRemoved,
         {{"in.txt", "a\nb\n"}, {"out.txt", "a\nb\n"}}},
        {"nothing removed, -b: stale -o content replaced, no backup",
         {"-f", "in.txt", "-o", "out.txt", "-b"},
         {{"in.txt", "x\ny\r\nz"}, {"out.txt", "stale\n"}},
         kNothingRemoved,
         {{"in.txt", "x\ny\r\nz"}, {"out.txt", "x\ny\nz\n"}}},
        {"nothing removed, -o names the input: nothing written",
         {"-f", "in.txt", "-o", "./in.txt"},
         {{"in.txt", "a\r\nb"}},
         kNothingRemoved,
         {{"in.txt", "a\r\nb"}}},
        {"nothing removed, sort on: sorted to the output, no backup",
         {"-f", "in.txt", "-s", "-o", "o.txt", "-b"},
         {{"in.txt", "c\nb\na"}},
         kNothingRemoved,
         {{"in.txt", "c\nb\na"}, {"o.txt", "a\nb\nc\n"}}},
        {"empty input, sort on",
         {"-f", "in.txt", "-s"},
         {{"in.txt", ""}},
         kNothingRemoved,
         {{"in.txt", ""}}},
        {"-b keeps the input as it was",
         {"-f", "in.txt", "-b"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}, {"in.txt.bak", kDups}}},
        {"-r counts blank lines",
         {"-f", "in.txt", "-r"},
         {{"in.txt", "a\n\n  \nb\n\t\n"}},
         Removed(3),
         {{"in.txt", "a\nb\n"}}},
        {"--exact: only byte-equal lines are duplicates",
         {"-f", "in.txt", "--exact"},
         in,
         Removed(2),
         {{"in.txt", "b\nA\nB\na\n\nc\n"}}},
        {"--remove-from twice: folded lines of both files go too, the files only read",
         {"-f", "in.txt", "--remove-from", "t1.txt", "--remove-from", "t2.txt"},
         {{"in.txt", "w\nx\ny\nX\nz\nw\n"}, {"t1.txt", "X\n"}, {"t2.txt", "Z\r\nq"}},
         Removed(4),
         {{"in.txt", "w\ny\n"}, {"t1.txt", "X\n"}, {"t2.txt", "Z\r\nq"}}},
        {"--remove-from --exact: only byte-equal lines go",
         {"-f", "in.txt", "--remove-from", "t.txt", "--exact"},
         {{"in.txt", "x\nX\ny\n"}, {"t.txt", "X\n"}},
         Removed(1),
         {{"in.txt", "x\ny\n"}, {"t.txt", "X\n"}}},
        {"--remove-from -i: blank lines stay",
         {"-f", "in.txt", "--remove-from", "t.txt", "-i"},
         {{"in.txt", "a\n\nb\n\n"}, {"t.txt", "\nb\n"}},
         Removed(1),
         {{"in.txt", "a\n\n\n"}, {"t.txt", "\nb\n"}}},
        {"--duplicates: every deleted line in input order, with the output's line break",
         {"-f", "in.txt", "-r", "--remove-from", "t.txt", "--duplicates", "d.txt"},
         {{"in.txt", "b\r\nA\r\nB\r\n\r\na\r\nc"}, {"t.txt", "C\n"}},
         Removed(4),
         {{"in.txt", "b\r\nA\r\n"}, {"t.txt", "C\n"}, {"d.txt", "B\r\n\r\na\r\nc\r\n"}}},
        {"--duplicates -s: input order all the same",
         {"-f", "in.txt", "-s", "--duplicates", "d.txt", "-o", "o.txt"},
         {{"in.txt", "b\nB\nA\na\n"}},
         Removed(2),
         {{"in.txt", "b\nB\nA\na\n"}, {"o.txt", "A\nb\n"}, {"d.txt", "B\na\n"}}},
        {"--duplicates with nothing removed: an empty file, the input untouched",
         {"-f", "in.txt", "--duplicates", "d.txt"},
         {{"in.txt", "a\nb\n"}, {"d.txt", "stale\n"}},
         kNothingRemoved,
         {{"in.txt", "a\nb\n"}, {"d.txt", ""}}},
        {"--count: each line with the size of its group, as uniq -c",
         {"-f", "in.txt", "--count", "-i", "-o", "o.txt"},
         {{"in.txt", "b\r\nA\r\n\r\nB\r\nb\r\n\r\n"}},
         Removed(2),
         {{"in.txt", "b\r\nA\r\n\r\nB\r\nb\r\n\r\n"},
          {"o.txt", "      3 b\r\n      1 A\r\n      1 \r\n      1 \r\n"}}},
        {"-z: records end at NUL, CR and LF are bytes of them, every record saved with a NUL",
         {"-f", "in.txt", "-z"},
         {{"in.txt", std::string("a\nb\0A\nB\0c\r\n\0a\nb", 15)}},
         Removed(2),
         {{"in.txt", std::string("a\nb\0c\r\n\0", 8)}}},
        {"--zero-terminated -s -r -b: sorted, blank records gone, the input kept",
         {"-f", "in.txt", "--zero-terminated", "-s", "-r", "-b"},
         {{"in.txt", std::string("b\0 \0a\nx\0b\0", 10)}},
         Removed(2),
         {{"in.txt", std::string("a\nx\0b\0", 6)},
          {"in.txt.bak", std::string("b\0 \0a\nx\0b\0", 10)}}},
        {"-z --remove-from --duplicates: NUL-ended lists, the deleted records with a NUL",
         {"-f", "in.txt", "-z", "--remove-from", "t.txt", "--duplicates", "d.txt", "-o", "o.txt"},
         {{"in.txt", std::string("w\0x\ny\0X\nY\0z", 11)}, {"t.txt", std::string("X\nY\0z\0", 6)}},
         Removed(3),
         {{"in.txt", std::string("w\0x\ny\0X\nY\0z", 11)},
          {"t.txt", std::string("X\nY\0z\0", 6)},
          {"o.txt", std::string("w\0", 2)},
          {"d.txt", std::string("x\ny\0X\nY\0z\0", 10)}}},
        {"-z --count -i --exact: counts before NUL-ended records",
         {"-f", "in.txt", "-z", "--count", "-i", "--exact", "-o", "o.txt"},
         {{"in.txt", std::string("b\0B\0\0b\0\0", 8)}},
         Removed(1),
         {{"in.txt", std::string("b\0B\0\0b\0\0", 8)},
          {"o.txt", std::string("      2 b\0      1 B\0      1 \0      1 \0", 38)}}},
        {"-z without a NUL in the input: one record",
         {"-f", "in.txt", "-z", "-o", "o.txt"},
         {{"in.txt", "a\na\n"}},
         kNothingRemoved,
         {{"in.txt", "a\na\n"}, {"o.txt", std::string("a\na\n\0", 5)}}},
        {"one line removed",
         {"-f", "in.txt"},
         {{"in.txt", "x\nX\n"}},
         Removed(1),
         {{"in.txt", "x\n"}}},
        {"names with blanks",
         {"-f", "my file.txt", "-o", "out put.txt"},
         {{"my file.txt", kDups}},
         Removed(4),
         {{"my file.txt", kDups}, {"out put.txt", kDupsFixed}}},
        {"a name that needs quoting",
         {"-f", kOddName, "-s"},
         {{kOddName, "c\nb\na\nb\n"}},
         Removed(1),
         {{kOddName, "a\nb\nc\n"}}},
        {"a name beyond ASCII",
         {"-f", kNonAsciiName},
         {{kNonAsciiName, kDups}},
         Removed(4),
         {{kNonAsciiName, kDupsFixed}}},
        {"a name that trims to a missing file: nothing done",
         {"-f", " lead.txt"},
         {{" lead.txt", kDups}},
         "",
         {{" lead.txt", kDups}}},
        {"the output is the input under another name",
         {"-f", "in.txt", "-o", "./in.txt", "-s", "-b"},
         {{"in.txt", "b\na\n"}},
         kNothingRemoved,
         {{"in.txt", "a\nb\n"}, {"in.txt.bak", "b\na\n"}}},
    });
}

// A usage error ends with exit code 2 and leaves the folder as it was. It is reported in one of
// two ways. Too few parameters or a missing -f file put a message and the usage text after the
// banner on standard output. A bad switch or value leaves only the banner there and gives its
// reasons on standard error, closed by kNothingDone.
TEST(ConsoleProgram, UsageErrorsExitWithTwo) {
    // Serves as Before and After alike, which is how a row states that no output, backup or list
    // of duplicates was written.
    const Files in = {{"in.txt", kDups}};
    // A single argument counts as no parameters, even when it names an existing file; with two,
    // the switch that lacks its value is named. An earlier valid -f does not make up for a last
    // one without a value. --duplicates ./in.txt is recognised as the input despite the other
    // spelling. The long --stream row gets its reasons in the order sort, count, output, although
    // -o stands first among its arguments.
    RunCases({
        {"no arguments", {}, in, kNoParameters, in, 2},
        {"only -f", {"-f"}, in, kNoParameters, in, 2},
        {"only a file name", {"in.txt"}, in, kNoParameters, in, 2},
        {"-f last", {"-s", "-f"}, in, "", in, 2, NoValue("-f") + kNothingDone},
        {"-o last", {"-f", "in.txt", "-o"}, in, "", in, 2, NoValue("-o") + kNothingDone},
        {"-f replaced by an -f last",
         {"-f", "in.txt", "-f"},
         in,
         "",
         in,
         2,
         NoValue("-f") + kNothingDone},
        {"two empty arguments", {"", ""}, in, kTwoEmptyArguments, in, 2},
        {"-F is no switch", {"-F", "in.txt"}, in, "", in, 2, Unknown("-F") + kNothingDone},
        {"missing file", {"-f", "nothere.txt", "-s"}, in, kFileNotExist, in, 2},
        {"-f twice: a missing second wins",
         {"-f", "in.txt", "-f", "nothere.txt"},
         in,
         kFileNotExist,
         in,
         2},
        {"--remove-from -: standard input is the input's",
         {"-f", "in.txt", "--remove-from", "-"},
         in,
         "",
         in,
         2,
         "--remove-from - is not allowed: the lines to remove come from a file, standard input "
         "is the input's.\n" +
             kNothingDone},
        {"--remove-from a missing file",
         {"-f", "in.txt", "--remove-from", "gone.txt"},
         in,
         "",
         in,
         2,
         "File \"gone.txt\" of --remove-from does not exist.\n" + kNothingDone},
        {"--remove-from last",
         {"-f", "in.txt", "--remove-from"},
         in,
         "",
         in,
         2,
         NoValue("--remove-from") + kNothingDone},
        {"--duplicates -",
         {"-f", "in.txt", "--duplicates", "-"},
         in,
         "",
         in,
         2,
         "--duplicates - is not allowed: the deleted lines go to a file.\n" + kNothingDone},
        {"--duplicates names the input",
         {"-f", "in.txt", "--duplicates", "./in.txt"},
         in,
         "",
         in,
         2,
         "--duplicates names the input or the output: give a file of its own.\n" + kNothingDone},
        {"--duplicates names the output",
         {"-f", "in.txt", "-o", "o.txt", "--duplicates", "o.txt"},
         in,
         "",
         in,
         2,
         "--duplicates names the input or the output: give a file of its own.\n" + kNothingDone},
        {"--count in place",
         {"-f", "in.txt", "--count"},
         in,
         "",
         in,
         2,
         "--count changes what the file holds: give -o for the result.\n" + kNothingDone},
        {"--stream in place",
         {"-f", "in.txt", "--stream"},
         in,
         "",
         in,
         2,
         "--stream writes to standard output: give -o - (or read from a pipe).\n" + kNothingDone},
        {"--stream -s --count -o FILE: each reason said",
         {"-f", "in.txt", "-o", "o.txt", "--stream", "-s", "--count"},
         in,
         "",
         in,
         2,
         "--stream keeps the order: it does not sort (-s).\n"
         "--stream writes each line as it is read: it cannot count (--count).\n"
         "--stream writes to standard output: give -o - (or read from a pipe).\n" +
             kNothingDone},
        {"-f names a folder",
         {"-f", "sub", "-s"},
         {{"sub", "<dir>"}},
         kFileNotExist,
         {{"sub", "<dir>"}},
         2},
    });
}

// An argument that starts with "-" and is neither a known switch nor the value of one stops the
// run. The unknown ones are gathered before the run ends, so -x and --sort are reported together.
// Other stray words, such as junk or a lone "-", are passed over without a message.
TEST(ConsoleProgram, UnknownSwitchesAreUsageErrorsAndNothingIsTouched) {
    // A mistyped -o must not turn into a fix in place.
    const Files in = {{"in.txt", kDups}};
    // Switches are case-sensitive and take no attached value, so -S, -o=x and -fin.txt are
    // unknown, and "--" does not end the options. An unknown switch and a missing value are both
    // reported, with kNothingDone once at the end. The two rows with Removed are the counterparts
    // that must go on working: -in.txt and -out.txt follow -f and -o, so their leading "-" does
    // not make them switches.
    RunCases({
        {"before and after the other switches",
         {"-x", "-f", "{dir}/in.txt", "junk", "--sort"},
         in,
         "",
         in,
         2,
         Unknown("-x") + Unknown("--sort") + kNothingDone},
        {"--output x",
         {"-f", "in.txt", "--output", "x"},
         in,
         "",
         in,
         2,
         Unknown("--output") + kNothingDone},
        {"-o=x", {"-f", "in.txt", "-o=x"}, in, "", in, 2, Unknown("-o=x") + kNothingDone},
        {"-c", {"-f", "in.txt", "-c", "-b"}, in, "", in, 2, Unknown("-c") + kNothingDone},
        {"an unknown switch and a missing value",
         {"-f", "in.txt", "-S", "-o"},
         in,
         "",
         in,
         2,
         Unknown("-S") + NoValue("-o") + kNothingDone},
        {"the value of -f or -o is no switch",
         {"-f", "-in.txt", "-o", "-out.txt"},
         {{"-in.txt", "a\na\n"}},
         Removed(1),
         {{"-in.txt", "a\na\n"}, {"-out.txt", "a\n"}}},
        {"quoted and case-changed switches",
         {"-f", "in.txt", "-S", "-fin.txt", "--"},
         in,
         "",
         in,
         2,
         Unknown("-S") + Unknown("-fin.txt") + Unknown("--") + kNothingDone},
        {"a lone - and other names are passed over",
         {"-f", "in.txt", "-", "x"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
    });
}

// A saved file has one kind of line break throughout: the most frequent one of the input, the
// first met on a tie, the system's if the input has none. The loop takes inputs with a single kind
// through three ways of saving; the table after it takes mixed breaks and marked encodings.
TEST(ConsoleProgram, SavedFilesKeepTheirInputsLineBreak) {
    // Duplicates in each kind of line break; written in place, to -o, and sorted.
    struct Break {
        const char* Name;
        std::string LineBreak;
    };
    const std::vector<Break> breaks = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"lone CR", "\r"}};
    for (const Break& b : breaks) {
        const std::string& n = b.LineBreak;
        // Dropping the second b leaves b, a, c, and each saved line gets a break, the last
        // included. With CR LF, "b\r\na\r\nb\r\nc" becomes "b\r\na\r\nc\r\n".
        const std::string input = "b" + n + "a" + n + "b" + n + "c";  // no break after the last
        const std::string fixed = "b" + n + "a" + n + "c" + n;
        const std::string sorted = "a" + n + "b" + n + "c" + n;
        // RunCases adds the row's name inside this trace. Both are needed, as the same three row
        // names come back for each kind of break.
        SCOPED_TRACE(b.Name);
        RunCases({
            {"in place", {"-f", "in.txt"}, {{"in.txt", input}}, Removed(1), {{"in.txt", fixed}}},
            {"to -o",
             {"-f", "in.txt", "-o", "out.txt"},
             {{"in.txt", input}},
             Removed(1),
             {{"in.txt", input}, {"out.txt", fixed}}},
            {"sorted",
             {"-f", "in.txt", "-s"},
             {{"in.txt", input}},
             Removed(1),
             {{"in.txt", sorted}}},
        });
    }
    // What Notepad saves as "Unicode": UTF-16LE with its mark and CR LF.
    auto notepad = [](const std::string& ascii) {
        // The byte order mark FF FE announces UTF-16 with the low byte first.
        std::string bytes = "\xFF\xFE";
        // The zero is the high byte, so this works for ASCII text only. The braces make a string
        // of two chars; with parentheses it would mean c copies of NUL.
        for (char c : ascii)
            bytes += std::string{c, '\0'};
        return bytes;
    };
    RunCases({
        {"no line break at all: the system's",
         {"-f", "in.txt", "-s"},
         {{"in.txt", "single line"}},
         kNothingRemoved,
         {{"in.txt", "single line" + std::string(platform::kLineBreak)}}},
        {"mixed breaks, one of each: the first met rules",
         {"-f", "in.txt"},
         {{"in.txt", "x\ry\r\nx\nz"}},
         Removed(1),
         {{"in.txt", "x\ry\rz\r"}}},
        {"a UTF-8 mark: no part of the first line, kept at the start",
         {"-f", "in.txt"},
         {{"in.txt", "\xEF\xBB\xBFzebra\napple\nzebra\n"}},
         Removed(1),
         {{"in.txt", "\xEF\xBB\xBFzebra\napple\n"}}},
        {"a UTF-16LE file: fixed as UTF-16, kept so with its mark",
         {"-f", "in.txt", "-b"},
         {{"in.txt", notepad("Zebra\r\napple\r\nzebra\r\n")}},
         Removed(1),
         {{"in.txt", notepad("Zebra\r\napple\r\n")},
          {"in.txt.bak", notepad("Zebra\r\napple\r\nzebra\r\n")}}},
        {"a stray CR among LF lines: most lines rule",
         {"-f", "in.txt"},
         {{"in.txt", "50%\r100%\nx\nx\n"}},
         Removed(1),
         {{"in.txt", "50%\n100%\nx\n"}}},
    });
}

// With -b the old bytes of a rewritten input end up in in.txt.bak, for a mere sort as well as for
// removed lines, and an older backup is overwritten. With -o the backup is made when lines were
// removed, although the input itself stays. OrdinaryRuns has the opposite rows: -o with nothing
// removed makes no backup, sorted or not.
TEST(ConsoleProgram, BackupIsMadeWheneverTheInputIsReplaced) {
    RunCases({
        {"-s -b with nothing removed",
         {"-f", "in.txt", "-s", "-b"},
         {{"in.txt", "c\nb\na"}},
         kNothingRemoved,
         {{"in.txt", "a\nb\nc\n"}, {"in.txt.bak", "c\nb\na"}}},
        {"-b with lines removed",
         {"-b", "-f", "in.txt"},
         {{"in.txt", kDups}, {"in.txt.bak", "old\n"}},
         Removed(4),
         {{"in.txt", kDupsFixed}, {"in.txt.bak", kDups}}},
        {"-b with -o: backup made, input kept",
         {"-f", "in.txt", "-o", "out.txt", "-b"},
         {{"in.txt", kDups}},
         Removed(4),
         {{"in.txt", kDups}, {"in.txt.bak", kDups}, {"out.txt", kDupsFixed}}},
    });
}

// A backup that cannot be made must keep the save from happening. The count still appears on
// standard output. Standard error gives the reason and then NotChanged for the file that was to be
// written: the input, or out.txt when -o names it.
TEST(ConsoleProgram, BackupThatCannotBeMadeStopsTheRun) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        // Decides the count line: kDups loses four lines, while "b\na\n" loses none and is
        // rewritten only because of -s.
        std::string Input;
        bool Folder;      // a folder named like the backup, else a read-only older backup
        std::string Out;  // after the banner
        // Holds "{dir}" and LF until the comparison below. The backup appears under the short name
        // given with -f, the target with its full path.
        std::string Err;
    };
    const std::vector<Case> cases = {
        {"a folder named like the backup",
         {"-f", "in.txt", "-b"},
         kDups,
         true,
         Removed(4),
         "Cannot create backup file \"in.txt.bak\". " + kIsAFolder + "\n" +
             NotChanged("{dir}/in.txt")},
        {"a read-only older backup",
         {"-f", "in.txt", "-b", "-s"},
         kDups,
         false,
         Removed(4),
         "Cannot create backup file \"in.txt.bak\". " + kReadOnly + "\n" +
             NotChanged("{dir}/in.txt")},
        {"sorted rewrite with nothing removed",
         {"-f", "in.txt", "-b", "-s"},
         "b\na\n",
         true,
         kNothingRemoved,
         "Cannot create backup file \"in.txt.bak\". " + kIsAFolder + "\n" +
             NotChanged("{dir}/in.txt")},
        {"with -o: no output either",
         {"-f", "in.txt", "-b", "-o", "out.txt"},
         kDups,
         true,
         Removed(4),
         "Cannot create backup file \"in.txt.bak\". " + kIsAFolder + "\n" +
             NotChanged("{dir}/out.txt")},
    };
    // These runs do not go through RunCases because Files holds only names and bytes and cannot
    // say that a file is read-only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, {{"in.txt", c.Input}});
        if (c.Folder) {
            MakeFolder(dir / "in.txt.bak");
        } else {
            WriteFile(dir / "in.txt.bak", "old\n");
            // Has to follow WriteFile, which must still be able to fill the file.
            MakeReadOnly(dir / "in.txt.bak");
        }
        // Taken once the obstacle is in place, so the comparison after the run covers it too: the
        // folder must still be there, or the older backup must still hold "old\n".
        const Files before = Snapshot(dir.Path());
        ChildResult r = RunIn(dir, c.Args);
        EXPECT_EQ(r.Out, Text(kBanner + c.Out));
        EXPECT_EQ(r.Err, Text(Substitute(c.Err, dir.Path())));
        // 1 is the code of a run that failed at its work, as against 2 for a usage error.
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(Snapshot(dir.Path()), before);
    }
}

// Replacing a file with a second name would leave that name the old text: the fix in place is
// refused, with the way out, and leaves both names, an older backup and the folder as they were.
TEST(ConsoleProgram, AFileWithSeveralHardLinksIsNotSplit) {
    // A table of its own, as Files cannot express that two names belong to one file.
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        Files Before;     // in.txt gets the second name other.txt
        std::string Out;  // after the banner
    };
    const std::vector<Case> cases = {
        {"in place", {"-f", "in.txt"}, {{"in.txt", kDups}}, Removed(4)},
        {"-b: an older backup stays",
         {"-b", "-f", "in.txt"},
         {{"in.txt", kDups}, {"in.txt.bak", "old\n"}},
         Removed(4)},
        {"-s -b, nothing removed: the sorted rewrite neither",
         {"-f", "in.txt", "-s", "-b"},
         {{"in.txt", "b\na\n"}},
         kNothingRemoved},
    };
    // One text serves all rows: neither -b nor -s may change the refusal, and with -b no backup
    // may be made before it.
    const std::string refused =
        "Cannot create file \"{dir}/in.txt\". The file has several hard links, which replacing it "
        "would split. Use -o to save the result under another name.\n" +
        NotChanged("{dir}/in.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, c.Before);
        // The link needs an existing in.txt, so it comes after Populate, and before the Snapshot,
        // so that other.txt is part of what must stay.
        MakeHardLink(dir / "in.txt", dir / "other.txt");
        const Files before = Snapshot(dir.Path());
        ChildResult r = RunIn(dir, c.Args);
        EXPECT_EQ(r.Out, Text(kBanner + c.Out));
        EXPECT_EQ(r.Err, Text(Substitute(refused, dir.Path())));
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(Snapshot(dir.Path()), before);
        // Two separate copies with equal bytes would pass the Snapshot comparison; a link count of
        // 2 shows that in.txt still shares its file with another name.
        EXPECT_EQ(HardLinkCount(dir / "in.txt"), 2u);
    }
    // -o keeps both names as they are.
    TempDir dir;
    // Starts like the "in place" row, so -o alone turns the refusal into a success.
    Populate(dir, {{"in.txt", kDups}});
    MakeHardLink(dir / "in.txt", dir / "other.txt");
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-o", "out.txt"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Snapshot(dir.Path()),
              (Files{{"in.txt", kDups}, {"other.txt", kDups}, {"out.txt", kDupsFixed}}));
}

// Help and version take the place of the run: exit code 0, no banner, and the input untouched even
// when -f names it. A lone --help is answered, although other single arguments count as no
// parameters. When both are given, the one that stands first is answered.
TEST(ConsoleProgram, HelpAndVersion) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string FirstLine;
    };
    // The first line of the help must match in full; the switches below it are looked up one by
    // one after the loop.
    const std::string usage =
        "Usage: quillmere_ruzerid -f FILE [-o OUTPUT] [-s] [-i | -r] [-b] [-q] [--memory SIZE]";
    const std::vector<Case> cases = {
        {"--help", {"--help"}, usage},
        {"-h", {"-h"}, usage},
        {"--help among switches: nothing is fixed", {"-f", "in.txt", "--help", "-s"}, usage},
        {"--version", {"--version"}, "quillmere_ruzerid (Quillmere Ruzerid) 1.1"},
        {"the first of the two wins",
         {"--version", "--help"},
         "quillmere_ruzerid (Quillmere Ruzerid) 1.1"},
    };
    const std::string lineBreak(platform::kLineBreak);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, {{"in.txt", kDups}});
        ChildResult r = RunIn(dir, c.Args);
        // Without a line break find returns npos and substr takes the whole output, so the
        // comparison holds for a single unended line as well.
        EXPECT_EQ(r.Out.substr(0, r.Out.find(lineBreak)), c.FirstLine);
        // The row with --version before --help comes through here too, which proves further that
        // the version text was printed there.
        if (c.Args[0] == "--version") {  // then the package's version
            // The breaks on both sides demand a line of its own; the same words inside a longer
            // line would not match.
            EXPECT_NE(r.Out.find(Text("\nQuillmere " QM_VERSION "\n")), std::string::npos) << r.Out;
        }
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", kDups}}));
    }
    // The help names every switch on a line of its own, and the exit codes.
    ChildResult r = RunIn(TempDir(), {"--help"});
    // Each piece begins with a line break, so a switch must start a line and not just be mentioned
    // in a sentence. The blank at the end keeps "-s" from matching the start of a longer word.
    // Text turns the LF into the break the program prints here.
    for (const char* line :
         {"\n  -f FILE ", "\n  -o OUTPUT ", "\n  -s ", "\n  -i ", "\n  -r ", "\n  -b ",
          "\n  -q, --quiet ", "\n  -z, --zero-terminated ", "\n  -h, --help ", "\n      --version ",
          "\nExit status:\n", "\n  0  ", "\n  1  ", "\n  2  "}) {
        EXPECT_NE(r.Out.find(Text(line)), std::string::npos) << "no [" << line << "] in\n" << r.Out;
    }
    // The searches above prove only the breaks they touch; this checks the rest of the help.
    EXPECT_TRUE(OnlySystemLineBreaks(r.Out)) << r.Out;
}

// With -q neither the banner nor the count is printed, so standard output is empty or, with -o -,
// holds the saved lines alone. Errors are still told, on standard error: kFileNotExist, which
// UsageErrorsExitWithTwo expects on standard output, moves there, with exit code 2 as before.
TEST(ConsoleProgram, QuietPrintsNothingButErrors) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Out;  // the saved lines, as they are in the file
        std::string Err;  // messages, with LF line breaks
        int ExitCode;
    };
    const std::vector<Case> cases = {
        {"lines removed", {"-q", "-f", "in.txt"}, "", "", 0},
        {"--quiet, the result to standard output",
         {"--quiet", "-f", "in.txt", "-o", "-"},
         "a\n",
         "",
         0},
        {"a missing file: the usage error on standard error",
         {"-f", "none.txt", "-q"},
         "",
         kFileNotExist,
         2},
        {"a failed save",
         {"-q", "-f", "in.txt", "-o", "no/out.txt"},
         "",
         "Cannot create file \"{dir}/no/out.txt\". " + kNoSuchFolder + "\n" +
             NotChanged("{dir}/no/out.txt"),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        // One of the two lines is a duplicate, so a run without -q would have a count to report.
        Populate(dir, {{"in.txt", "a\na\n"}});
        ChildResult r = RunIn(dir, c.Args);
        // Not passed through Text: saved lines keep the LF of the input on either system, while
        // the messages compared next use the system's break.
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(r.Err, Text(Substitute(c.Err, dir.Path())));
        EXPECT_EQ(r.ExitCode, c.ExitCode);
    }
}

// A save that fails ends with exit code 1 and must leave no trace: no partial output, no backup,
// and an existing target with its old bytes.
TEST(ConsoleProgram, FailedSaveIsReportedAndLeavesFilesAsTheyWere) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        Files Before;
        std::string Out;  // after the banner
        std::string Err;
        Files After;
    };
    // Both lines name the same path. On POSIX, failed("{dir}/ro.txt", kReadOnly) gives: Cannot
    // create file "{dir}/ro.txt". Permission denied, and on the next line: File "{dir}/ro.txt" was
    // not changed. "{dir}" is filled in later, as each case has a folder of its own.
    auto failed = [](const std::string& path, const std::string& reason) {
        return "Cannot create file \"" + path + "\". " + reason + "\n" + NotChanged(path);
    };
    const std::string removed = Removed(4);
    // The rows built on kDups report four removed lines although nothing was saved: the count
    // tells what was found, not what reached the disk. The last row has no duplicates and fails on
    // the sorted save alone.
    const std::vector<Case> cases = {
        {"output folder missing",
         {"-f", "in.txt", "-o", "nodir/out.txt"},
         {{"in.txt", kDups}},
         removed,
         failed("{dir}/nodir/out.txt", kNoSuchFolder),
         {{"in.txt", kDups}}},
        {"output folder missing: no backup either, as the save does not follow",
         {"-b", "-f", "in.txt", "-o", "no/o.txt"},
         {{"in.txt", kDups}},
         removed,
         failed("{dir}/no/o.txt", kNoSuchFolder),
         {{"in.txt", kDups}}},
        {"read-only output",
         {"-f", "in.txt", "-o", "ro.txt"},
         {{"in.txt", kDups}, {"ro.txt", "keep\n"}},
         removed,
         failed("{dir}/ro.txt", kReadOnly),
         {{"in.txt", kDups}, {"ro.txt", "keep\n"}}},
        {"read-only input saved over",
         {"-f", "ro.txt"},
         {{"ro.txt", kDups}},
         removed,
         failed("{dir}/ro.txt", kReadOnly),
         {{"ro.txt", kDups}}},
        {"read-only input saved over: no backup either, as the save does not follow",
         {"-f", "ro.txt", "-b"},
         {{"ro.txt", kDups}},
         removed,
         failed("{dir}/ro.txt", kReadOnly),
         {{"ro.txt", kDups}}},
        {"output is a folder",
         {"-f", "in.txt", "-o", "sub"},
         {{"in.txt", kDups}, {"sub", "<dir>"}},
         removed,
         failed("{dir}/sub", kIsAFolder),
         {{"in.txt", kDups}, {"sub", "<dir>"}}},
        {"nothing removed, sorted save fails",
         {"-s", "-f", "in.txt", "-o", "nodir/o.txt"},
         {{"in.txt", "b\na\n"}},
         kNothingRemoved,
         failed("{dir}/nodir/o.txt", kNoSuchFolder),
         {{"in.txt", "b\na\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, c.Before);
        // The name ro.txt is this table's sign for a read-only file. The attribute is set here,
        // after Populate has written the contents, since Files has no place for it.
        if (c.Before.count("ro.txt"))
            MakeReadOnly(dir / "ro.txt");
        ChildResult r = RunIn(dir, c.Args);
        EXPECT_EQ(r.Out, Text(kBanner + c.Out));
        EXPECT_EQ(r.Err, Text(Substitute(c.Err, dir.Path())));
        EXPECT_EQ(r.ExitCode, 1);
        // The rows with -b rest on this comparison: a backup made before the failed save would
        // show up as an extra entry.
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
        if (c.Before.count("ro.txt")) {
            // Snapshot sees only bytes, so a run that cleared the attribute and then failed would
            // pass it; this check would not.
            EXPECT_TRUE(IsReadOnly(dir / "ro.txt"));
        }
    }
}

// When the program cannot write to standard output it must stop with exit code 1 before it touches
// a file. The arguments ask for an output and a backup and the input has a duplicate, so an
// undisturbed run would create both files.
TEST(ConsoleProgram, FailedStandardOutputStopsTheRun) {
    struct Case {
        const char* Name;
        StdoutMode Mode;
        std::vector<std::string> Reasons;  // the system's reason for the failed write: one of these
    };
    std::vector<Case> cases = {{"no standard output", StdoutMode::Closed, {kNoStdout}}};
    // kNoReader is empty on POSIX, which leaves this row out: SIGPIPE would end the program there,
    // and RunIn expects a run that no signal ended.
    if (!kNoReader.empty())
        cases.push_back({"a pipe without a reader", StdoutMode::ClosedPipe, kNoReader});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, {{"in.txt", "a\nA\n"}});
        SpawnOptions options;
        options.Stdout = c.Mode;
        ChildResult r = RunIn(dir, {"-f", "in.txt", "-o", "out.txt", "-b"}, options);
        // Standard error must equal one of these texts as a whole. The list has more than one
        // entry only for the pipe, where the reason depends on the system underneath.
        std::vector<std::string> accepted;
        for (const std::string& reason : c.Reasons)
            accepted.push_back(Text("Cannot write to standard output. " + reason + "\n"));
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), r.Err), accepted.end()) << r.Err;
        EXPECT_EQ(r.ExitCode, 1);
        // in.txt alone with its old bytes means that neither out.txt nor in.txt.bak was made.
        EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", "a\nA\n"}}));
    }
}

}  // namespace
}  // namespace qm
