// The console program for Windows, quillmere_ruzerid.exe, run as a subprocess through
// CreateProcessA (under Wine here): the table of ordinary runs and usage errors, exact raw command
// lines read through GetCommandLineA, and the Windows services' failures. Messages end in CR LF;
// saved files keep their input's line break (CR LF where the input had none).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "platform/Status.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using test::ChildResult;
using test::ReadFile;
using test::Spawn;
using test::SpawnOptions;
using test::StdoutMode;
using test::TempDir;
using test::WriteFile;

// The leading std::string is needed because two string literals cannot be joined with +. RunCases
// puts this text in front of a row's expected output, so rows list only what follows the banner.
const std::string kBanner =
    std::string("Quillmere (Ruzerid) v1.1\r\n") + QM_MAKER_LINE + "\r\n" + QM_HOMEPAGE + "\r\n\r\n";

const std::string kUsage =
    "Usage:\r\n"
    " -f C:\\file.ext -> File to check\r\n"
    " -o C:\\file_fixed.ext -> Save fixed file as...\r\n"
    " -s -> Sort items\r\n"
    " -i -> Ignore empty lines\r\n"
    " -r -> Remove empty lines\r\n"
    " -b -> Backup original file (file.ext.bak)\r\n"
    "\r\n"
    "Note:\r\n"
    "If parameter \"-o\" is not present the original file is overwritten.\r\n"
    "\r\n"
    "Example:\r\n"
    "Remove duplicate lines, sort lines, ignore empty lines and backup original file\r\n"
    "quillmere_ruzerid.exe -f \"C:\\file.txt\" -o \"C:\\file_fixed.txt\" -s -i -b\r\n"
    "Only sort lines:\r\n"
    "quillmere_ruzerid.exe -f \"C:\\file.txt\" -o \"C:\\file_fixed.txt\" -s\r\n";

// This and the next constant are built from kUsage when the program starts. Objects in one source
// file are initialised in the order they are written, so kUsage must stay above them or they would
// copy an unconstructed string.
const std::string kNoParameters = "No parameters specified...\r\n\r\n" + kUsage;
const std::string kFileNotExist = "File not exist...\r\n\r\n" + kUsage;
const std::string kNothingRemoved = "No duplicated lines found.\r\n";

// The wording has no singular form: Removed(1) gives "Removed 1 duplicate lines." with its CR LF,
// and rows with one removal expect exactly that.
std::string Removed(int n) {
    return "Removed " + std::to_string(n) + " duplicate lines.\r\n";
}

// Each unknown switch gets a line of its own, so a row with several joins the calls in
// command-line order: Unknown("-x") + Unknown("--sort") + kNothingDone.
std::string Unknown(const std::string& arg) {
    return "Unknown switch \"" + arg + "\".\r\n";
}

std::string NoValue(const std::string& name) {
    return "Switch \"" + name + "\" needs a value.\r\n";
}

// Closes the switch errors on standard error. The usage text, by contrast, is expected on standard
// output, although both kinds of error exit with 2.
const std::string kNothingDone = "Nothing was done (see quillmere_ruzerid --help).\r\n";

// Lines b, A, B, a, (empty), c, (empty), a with mixed line ends, the first a CR LF but most an
// LF, which the saved lines end with. Without options 4 lines go (B, a, the second empty line,
// a); with -i 3 (empty lines stay); with -r 5.
const std::string kDups = "b\r\nA\nB\ra\n\nc\r\n\r\na\n";
const std::string kDupsFixed = "b\nA\n\nc\n";
// Five of the eight lines stay: b, A, both empty lines and c. Only B and the two a lines count as
// removed.
const std::string kDupsIgnoreBlank = "b\nA\n\nc\n\n";
// The two empty lines count as removed along with B and both a lines, which makes the 5 that the
// rows with -r expect.
const std::string kDupsRemoveBlank = "b\nA\nc\n";

// The build folder (a path of the host, which Wine shows as drive Z:) as a Windows path.
std::string WindowsPath(std::string path) {
    // Only an absolute host path gets the drive, so "/b/x" becomes "Z:\b\x" while "." stays
    // relative. The test of empty() comes first because path[0] of an empty string is no character
    // of the path.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The folder comes from the environment variable QM_TEST_BINARY_DIR. Without it the path is
// relative, ".\ruzerid\quillmere_ruzerid.exe", and then depends on the folder it is resolved
// against.
std::string ProgramPath() {
    const char* root = std::getenv("QM_TEST_BINARY_DIR");
    return WindowsPath(root != nullptr ? root : ".") + "\\ruzerid\\quillmere_ruzerid.exe";
}

using Files = std::map<std::string, std::string>;  // name -> bytes; "<dir>" makes a folder

// Every entry of `dir`: files with their bytes, folders as "<dir>".
Files Snapshot(const TempDir& dir) {
    // Does not look inside folders: one shows only as "<dir>", so a test that expects files in a
    // folder has to add them itself, as RawCommandLines does. The map sorts by name, so the order
    // in which the entries are listed does not matter.
    Files files;
    for (const std::string& name : dir.Entries()) {
        const std::string path = dir / name;
        files[name] = test::IsFolder(path) ? std::string("<dir>") : ReadFile(path);
    }
    return files;
}

// `s` with every "{dir}" replaced by `dir` and every "/" by a backslash.
std::string Substitute(std::string s, const std::string& dir) {
    // The search starts again from the front after each replacement, so `dir` must not itself
    // contain "{dir}" or the loop would not end. The 5 is the length of that mark.
    for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;)
        s.replace(at, 5, dir);
    // Runs after the insertion and over the whole string, so slashes that came in with `dir` are
    // turned too. An argument or expected message passed through here therefore cannot keep a
    // forward slash.
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The inverse of Snapshot: the same map form describes a folder before and after a run. The bytes
// "<dir>" are reserved for folders, so no test file can have exactly that content.
void Populate(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes == "<dir>") {
            test::MakeFolder(dir / name);
        } else {
            WriteFile(dir / name, bytes);
        }
    }
}

// Sets the program, arguments and working folder, overwriting what the caller put there. Other
// options, such as stdoutMode or commandLine, pass through to Spawn, which is how RunRaw and the
// standard output test use it. Running in `dir` lets the arguments use bare file names.
ChildResult RunIn(const TempDir& dir, const std::vector<std::string>& args,
                  SpawnOptions options = {}) {
    options.program = ProgramPath();
    options.args = {ProgramPath()};
    for (const auto& a : args)
        options.args.push_back(Substitute(a, dir.Path()));
    options.cwd = dir.Path();
    ChildResult r = Spawn(options);
    // EXPECT and not ASSERT, because the fatal macros return without a value and cannot stand in a
    // function that returns a result. The caller still gets `r` and makes its own checks.
    EXPECT_EQ(r.failure, "");
    EXPECT_FALSE(r.timedOut);
    return r;
}

// Rows fill the members by position, so their order is part of every table. The last two have
// defaults: a row that ends at `after` expects exit code 0 and nothing on standard error.
struct ProgramCase {
    const char* name;
    std::vector<std::string> args;
    Files before;
    std::string out;  // standard output after the banner
    Files after;      // the whole folder after the run
    int exitCode = 0;
    std::string err = "";
};

// Every row gets a new temporary folder, so no row sees files left by another. The checks are not
// fatal, so one run reports all that differs in all rows.
void RunCases(const std::vector<ProgramCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Populate(dir, c.before);
        ChildResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        // Only the expected error text is substituted, so `err` may use "{dir}" and forward
        // slashes while `out` must be written exactly as printed.
        EXPECT_EQ(r.err, Substitute(c.err, dir.Path()));
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Comparing the whole folder also catches what a run should not leave, such as an
        // unexpected backup or temporary file, and not just wrong bytes in the named file.
        EXPECT_EQ(Snapshot(dir), c.after);
    }
}

// File names that need quoting (Windows names hold no double quote and no backslash), and one
// in the ANSI code page (1252).
const std::string kOddName = "odd  name;, 'x'.txt";
// A hex escape takes in every hex digit after it, so the blank and the dot are what end \xE9 and
// \xF1. A letter from a to f placed straight after one would change the character.
const std::string kNonAsciiName = "Caf\xE9 \xF1.txt";

// The rows pin the rules between switches. Of -i and -r the first given wins: 3 lines go with -i
// -r, 5 with -r -i. With nothing removed and no sort, the input is not even rewritten to unify its
// breaks, but a named output still gets the lines. A line of only blanks or tabs counts as empty
// for -r: "a\n\n  \nb\n\t\n" loses 3 lines.
TEST(ConsoleProgramOnWindows, OrdinaryRuns) {
    const Files in = {{"in.txt", kDups}};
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
         {{"in.txt", "x\ny\r\nz"}, {"out.txt", "stale\n"}},
         kNothingRemoved,
         {{"in.txt", "x\ny\r\nz"}, {"out.txt", "x\ny\nz\n"}}},
        {"nothing removed, sort on: sorted to the output, no backup",
         {"-f", "in.txt", "-s", "-o", "o.txt", "-b"},
         {{"in.txt", "c\nb\na"}},
         kNothingRemoved,
         {{"in.txt", "c\nb\na"}, {"o.txt", "a\nb\nc\n"}}},
        {"no line break at all: the system's CR LF",
         {"-f", "in.txt", "-s"},
         {{"in.txt", "b"}},
         kNothingRemoved,
         {{"in.txt", "b\r\n"}}},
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
        {"unknown switches are usage errors",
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
        {"-o last", {"-f", "in.txt", "-o"}, in, "", in, 2, NoValue("-o") + kNothingDone},
    });
}

// Where the message goes depends on the error: missing parameters or a missing file print the
// usage text on standard output, while a bad switch or a missing value is reported on standard
// error. The folder must come back unchanged in each row. A folder given to -f counts as a missing
// file.
TEST(ConsoleProgramOnWindows, UsageErrorsExitWithTwo) {
    const Files in = {{"in.txt", kDups}};
    RunCases({
        {"no arguments", {}, in, kNoParameters, in, 2},
        {"only a file name", {"in.txt"}, in, kNoParameters, in, 2},
        {"-f last", {"-s", "-f"}, in, "", in, 2, NoValue("-f") + kNothingDone},
        // The system's standard count passes over quote pairs at the start of an argument.
        {"two empty arguments", {"", ""}, in, kNoParameters, in, 2},
        {"-F is no switch", {"-F", "in.txt"}, in, "", in, 2, Unknown("-F") + kNothingDone},
        {"missing file", {"-f", "nothere.txt", "-s"}, in, kFileNotExist, in, 2},
        {"-f names a folder",
         {"-f", "sub", "-s"},
         {{"sub", "<dir>"}},
         kFileNotExist,
         {{"sub", "<dir>"}},
         2},
    });
}

// Here the test writes the command line itself, so that quotes and backslashes reach the program
// exactly as given. It must begin with the quoted program path, which takes the place of the first
// argument. RunIn does not touch commandLine, so the value set here survives.
ChildResult RunRaw(const TempDir& dir, const std::string& tail, SpawnOptions options = {}) {
    options.commandLine = "\"" + ProgramPath() + "\" " + Substitute(tail, dir.Path());
    return RunIn(dir, {}, options);
}

// Gets the system's own text for the code, so that the expected messages match on Windows and on
// Wine without fixed wording here. Callers add the CR LF.
std::string Message(DWORD code) {
    return platform::WindowsMessage(code);
}

TEST(ConsoleProgramOnWindows, RawCommandLines) {
    // Describes the folder as expected after a run that writes nothing. The copies below each
    // change or add one entry, so everything else must come back as it was.
    const Files in = {{"in.txt", kDups}, {"sub", "<dir>"}, {"sub dir", "<dir>"}};
    struct Case {
        const char* name;
        std::string tail;  // the command line after the program's path
        std::string out;   // standard output after the banner
        Files after;
        int exitCode = 0;
    };
    Files sorted = in;
    // Four lines stay and the empty one sorts first. The kept spelling is a, where the unsorted
    // run keeps A.
    sorted["in.txt"] = "\r\na\r\nb\r\nc\r\n";
    Files toSub = in;
    // The key holds a backslash because the loop at the end of this test names files inside
    // folders that way.
    toSub["sub\\x.txt"] = kDupsFixed;
    Files toSubDir = in;
    toSubDir["sub dir\\y z.txt"] = kDupsFixed;
    // The raw string literals keep backslashes as typed. In "{dir}\sub\\"x.txt the pair before the
    // quote yields one backslash, the quote closes, and x.txt joins on, giving {dir}\sub\x.txt. In
    // "{dir}\sub dir\" -o out.txt -s the single backslash makes the quote literal, so the argument
    // runs to the end of the line and names no file. In i"n.t"xt the quotes drop out and leave
    // in.txt.
    const std::vector<Case> cases = {
        {"a quoted folder with a blank", R"(-f in.txt -o "{dir}\sub dir\y z.txt")", Removed(4),
         toSubDir},
        {"backslashes before anything but a quote stay", R"(-f {dir}\in.txt -o sub\x.txt)",
         Removed(4), toSub},
        {"two backslashes before a quote: one, and the quote closes",
         R"(-f in.txt -o "{dir}\sub\\"x.txt)", Removed(4), toSub},
        {"a quoted folder ending in a backslash eats the rest of the line",
         R"(-f "{dir}\sub dir\" -o out.txt -s)", kFileNotExist, in, 2},
        {"three backslashes before a quote: one and a literal quote", R"(-f "in.txt\\\" -s)",
         kFileNotExist, in, 2},
        {"an empty quoted output writes over the input", R"(-f in.txt -o "" -s)", Removed(4),
         sorted},
        {"an empty quoted argument first", R"("" -f in.txt -s)", Removed(4), sorted},
        {"only empty quoted arguments: no parameters", R"("" "" "")", kNoParameters, in, 2},
        {"quoted and unquoted stretches join", R"(-f i"n.t"xt -s)", Removed(4), sorted},
    };
    for (const auto& c : cases) {
        // The trace shows the raw tail as well, since the rows differ mainly in quotes and
        // backslashes.
        SCOPED_TRACE(std::string(c.name) + ": [" + c.tail + "]");
        TempDir dir;
        Populate(dir, {{"in.txt", kDups}});
        test::MakeFolder(dir / "sub");
        test::MakeFolder(dir / "sub dir");
        ChildResult r = RunRaw(dir, c.tail);
        EXPECT_EQ(r.out, kBanner + c.out);
        // Even the rows that exit with 2 expect an empty standard error, because their usage text
        // goes to standard output.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, c.exitCode);
        Files after = Snapshot(dir);
        // Snapshot stops at "<dir>", so the files in the two folders are added here under names
        // like "sub\x.txt". Without this, an output saved to the wrong folder would go unnoticed.
        for (const char* folder : {"sub", "sub dir"}) {
            for (const std::string& name : test::FolderEntries(dir / folder))
                after[std::string(folder) + "\\" + name] = ReadFile(dir / folder + "\\" + name);
        }
        EXPECT_EQ(after, c.after);
    }
}

// The result line is still expected in each row, because lines are counted before the save is
// tried. The backup also comes before the save: the rows with -b end with a .bak file although the
// save failed. The exit code is 1, against 2 for usage errors.
TEST(ConsoleProgramOnWindows, FailedSaveIsReportedAndLeavesFilesAsTheyWere) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Files before;
        std::string out;  // after the banner
        std::string err;
        Files after;
    };
    const std::string removed = Removed(4);
    const std::vector<Case> cases = {
        {"output folder missing",
         {"-f", "in.txt", "-o", "nodir/out.txt"},
         {{"in.txt", kDups}},
         removed,
         "Cannot create file \"{dir}/nodir/out.txt\". " + Message(ERROR_PATH_NOT_FOUND) + "\r\n" +
             "File \"{dir}/nodir/out.txt\" was not changed.\r\n",
         {{"in.txt", kDups}}},
        {"output folder missing, backup still made",
         {"-b", "-f", "in.txt", "-o", "no/o.txt"},
         {{"in.txt", kDups}},
         removed,
         "Cannot create file \"{dir}/no/o.txt\". " + Message(ERROR_PATH_NOT_FOUND) + "\r\n" +
             "File \"{dir}/no/o.txt\" was not changed.\r\n",
         {{"in.txt", kDups}, {"in.txt.bak", kDups}}},
        {"read-only output",
         {"-f", "in.txt", "-o", "ro.txt"},
         {{"in.txt", kDups}, {"ro.txt", "keep\n"}},
         removed,
         "Cannot create file \"{dir}/ro.txt\". " + Message(ERROR_ACCESS_DENIED) + "\r\n" +
             "File \"{dir}/ro.txt\" was not changed.\r\n",
         {{"in.txt", kDups}, {"ro.txt", "keep\n"}}},
        {"read-only input saved over, backup made",
         {"-f", "ro.txt", "-b"},
         {{"ro.txt", kDups}},
         removed,
         "Cannot create file \"{dir}/ro.txt\". " + Message(ERROR_ACCESS_DENIED) + "\r\n" +
             "File \"{dir}/ro.txt\" was not changed.\r\n",
         {{"ro.txt", kDups}, {"ro.txt.bak", kDups}}},
        {"output is a folder",
         {"-f", "in.txt", "-o", "sub"},
         {{"in.txt", kDups}, {"sub", "<dir>"}},
         removed,
         "Cannot create file \"{dir}/sub\". " + Message(ERROR_ACCESS_DENIED) + "\r\n" +
             "File \"{dir}/sub\" was not changed.\r\n",
         {{"in.txt", kDups}, {"sub", "<dir>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Populate(dir, c.before);
        // A row asks for a read-only file just by naming it ro.txt. The attribute has to be set
        // after Populate, which needs to write the file. The ASSERT matters because without the
        // attribute the save could succeed and the row would test nothing.
        if (c.before.count("ro.txt")) {
            ASSERT_TRUE(::SetFileAttributesA((dir / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ChildResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.err, Substitute(c.err, dir.Path()));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Snapshot(dir), c.after);
        if (c.before.count("ro.txt")) {
            // The run must not clear the attribute to get its write through, nor leave it cleared
            // after failing.
            EXPECT_NE(::GetFileAttributesA((dir / "ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        }
    }
}

// Windows grants an open only if its share mode allows the access that handles already open have.
// The writer below shares reading, so the refusal comes from the program's own open, which does
// not share writing, and the error is a sharing violation.
TEST(ConsoleProgramOnWindows, InputOpenForWritingElsewhereIsNotLoaded) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    // Another writer: loading allows others to read, never to write.
    HANDLE writer =
        ::CreateFileA((dir / "in.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // -b, -s and -o are all given so that a run that went on after the failed load would show
    // itself by an out.txt or an in.txt.bak.
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-b", "-s", "-o", "out.txt"});
    ::CloseHandle(writer);
    // Nothing follows the banner, since without loaded lines there is no result to report.
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Cannot open file \"" + (dir / "in.txt") + "\". " +
                         Message(ERROR_SHARING_VIOLATION) + "\r\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Snapshot(dir), (Files{{"in.txt", kDups}}));
}

TEST(ConsoleProgramOnWindows, ReplacedFileKeepsItsAttributes) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    // Two attributes that can be set on an ordinary file without hindering a write to it, unlike
    // read-only.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesA((dir / "in.txt").c_str(), kept));
    ChildResult r = RunIn(dir, {"-f", "in.txt"});
    EXPECT_EQ(r.out, kBanner + Removed(4));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Snapshot(dir), (Files{{"in.txt", kDupsFixed}}));
    // The mask leaves out any other attribute the system may have set, and comparing with `kept`
    // requires both bits, not just one.
    EXPECT_EQ(::GetFileAttributesA((dir / "in.txt").c_str()) & kept, kept);
}

TEST(ConsoleProgramOnWindows, FailedStandardOutputStopsTheRun) {
    struct Case {
        const char* name;
        StdoutMode mode;
        // A list, because the code can differ between systems for the same failure; the test
        // passes if the message matches any one of them.
        std::vector<DWORD> codes;  // the system's error for the failed write: one of these
    };
    const std::vector<Case> cases = {
        // Windows reports a pipe without a reader as being closed; Wine as broken.
        {"closed pipe", StdoutMode::kClosedPipe, {ERROR_NO_DATA, ERROR_BROKEN_PIPE}},
        {"no standard output", StdoutMode::kClosed, {ERROR_INVALID_HANDLE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The input has a duplicate on purpose: a run that ignored the failed write would save
        // out.txt, so the unchanged folder at the end proves that it stopped.
        Populate(dir, {{"in.txt", "a\nA\n"}});
        SpawnOptions options;
        options.stdoutMode = c.mode;
        ChildResult r = RunIn(dir, {"-f", "in.txt", "-o", "out.txt", "-b"}, options);
        std::vector<std::string> accepted;
        for (DWORD code : c.codes)
            accepted.push_back("Cannot write to standard output. " + Message(code) + "\r\n");
        // Comparing iterators would print nothing useful on failure, so the actual error text is
        // added to the message.
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), r.err), accepted.end()) << r.err;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Snapshot(dir), (Files{{"in.txt", "a\nA\n"}}));
    }
}

// The sort of the engine's examples, and where the system's word sort differs from ICU's: it
// passes over hyphens and apostrophes first ("coop" before "co-op"; ICU puts "co-op" first).
TEST(ConsoleProgramOnWindows, SortExamplesUnderTheSystemCollation) {
    // `in` and `out` are the bytes of the same file before and after, as the rows run without -o.
    struct Case {
        std::string in, out;
        std::string message;  // after the banner
    };
    // Which spelling of a group stays is pinned row by row, and it need not be the first in the
    // input: "b\nA\na\nB\n" leaves a and B. Each expected text depends on the system's sort, so a
    // change in comparison or sort method can alter it even when the number of removed lines stays
    // the same.
    const std::vector<Case> cases = {
        {"b\nA\na\nB\n", "a\nB\n", Removed(2)},
        {"Apple\r\napple\r\nAPPLE\r\n", "APPLE\r\n", Removed(2)},
        {"a\nA\nb\na\nB\n", "a\nB\n", Removed(3)},
        {"c\nb\na\nC\nB\nA\n", "a\nB\nc\n", Removed(3)},
        {"co-op\ncoop\nz\nz\n", "coop\nco-op\nz\n", Removed(1)},
        // é and É compare equal (case only) and sort after e, but are no duplicates.
        {"\xE9\ne\n\xC9\nf\n", "e\n\xC9\n\xE9\nf\n", kNothingRemoved},
    };
    for (const auto& c : cases) {
        // PrintToString escapes line breaks and bytes beyond ASCII, which keeps the trace on one
        // readable line.
        SCOPED_TRACE(testing::PrintToString(c.in));
        TempDir dir;
        Populate(dir, {{"in.txt", c.in}});
        ChildResult r = RunIn(dir, {"-s", "-f", "in.txt"});
        EXPECT_EQ(r.out, kBanner + c.message);
        EXPECT_EQ(r.exitCode, 0);
        // Only the bytes of in.txt are compared here; the other tests cover the rest of the
        // folder.
        EXPECT_EQ(ReadFile(dir / "in.txt"), c.out);
    }
}
}  // namespace
}  // namespace qm
