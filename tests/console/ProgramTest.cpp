// The built quillmere_ruzerid run as a subprocess: arguments and input files in; standard
// output bytes, standard error, exit code and the files on disk after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "tests/support/Child.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"
#include "tests/support/Sanitizers.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;
using test::ReadFile;
using test::Spawn;
using test::SpawnOptions;
using test::StdoutMode;
using test::TempDir;
using test::WriteFile;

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

const std::string kNoParameters = "No parameters specified...\r\n\r\n" + kUsage;
const std::string kFileNotExist = "File not exist...\r\n\r\n" + kUsage;
const std::string kNothingRemoved = "No duplicated lines found.\r\n";

std::string Removed(int n) {
    return "Removed " + std::to_string(n) + " duplicate lines.\r\n";
}

// Lines b, A, B, a, (empty), c, (empty), a with mixed line ends. Without options 4 lines go
// (B, a, the second empty line, a); with -i 3 (empty lines stay); with -r 5.
const std::string kDups = "b\r\nA\nB\ra\n\nc\r\n\r\na\n";
const std::string kDupsFixed = "b\r\nA\r\n\r\nc\r\n";
const std::string kDupsIgnoreBlank = "b\r\nA\r\n\r\nc\r\n\r\n";
const std::string kDupsRemoveBlank = "b\r\nA\r\nc\r\n";

std::string ProgramPath() {
    const char* root = std::getenv("QM_TEST_BINARY_DIR");
    return std::string(root != nullptr ? root : ".") + "/ruzerid/quillmere_ruzerid";
}

// Every entry of `dir`: files with their bytes, folders as "<dir>".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] =
            e.is_directory() ? std::string("<dir>") : ReadFile(e.path());
    }
    return files;
}

std::string Substitute(std::string s, const std::string& dir) {
    for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;)
        s.replace(at, 5, dir);
    return s;
}

ChildResult RunIn(const TempDir& dir, const std::vector<std::string>& args,
                  SpawnOptions options = {}) {
    options.program = ProgramPath();
    options.args = {ProgramPath()};
    for (const auto& a : args)
        options.args.push_back(Substitute(a, dir.Path()));
    options.cwd = dir.Path();
    ChildResult r = Spawn(options);
    EXPECT_EQ(r.failure, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0);
    return r;
}

using Files = std::map<std::string, std::string>;  // name -> bytes; "<dir>" makes a folder

void Populate(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes == "<dir>") {
            fs::create_directory(dir / name);
        } else {
            WriteFile(dir / name, bytes);
        }
    }
}

struct ProgramCase {
    const char* name;
    std::vector<std::string> args;
    Files before;
    std::string out;  // standard output after the banner
    Files after;      // the whole folder after the run
};

TEST(ConsoleProgram, OrdinaryRuns) {
    const Files in = {{"in.txt", kDups}};
    const std::vector<ProgramCase> cases = {
        {"no arguments", {}, in, kNoParameters, in},
        {"only -f", {"-f"}, in, kNoParameters, in},
        {"only a file name", {"in.txt"}, in, kNoParameters, in},
        {"-f last", {"-s", "-f"}, in, kFileNotExist, in},
        {"two empty arguments count", {"", ""}, in, kFileNotExist, in},
        {"-F is no switch", {"-F", "in.txt"}, in, kFileNotExist, in},
        {"missing file", {"-f", "nothere.txt", "-s"}, in, kFileNotExist, in},
        {"-f names a folder",
         {"-f", "sub", "-s"},
         {{"sub", "<dir>"}},
         kFileNotExist,
         {{"sub", "<dir>"}}},
        {"duplicates written over the input",
         {"-f", "in.txt"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
        {"absolute path, unknown arguments passed over",
         {"-x", "-f", "{dir}/in.txt", "junk"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
        {"-o last writes over the input",
         {"-f", "in.txt", "-o"},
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
         {{"-s", "a\r\nb\r\nc\r\n"}}},
        {"-f twice: the second wins",
         {"-f", "nothere.txt", "-f", "in.txt"},
         in,
         Removed(4),
         {{"in.txt", kDupsFixed}}},
        {"-f twice: a missing second wins",
         {"-f", "in.txt", "-f", "nothere.txt"},
         in,
         kFileNotExist,
         in},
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
        {"nothing removed, sort off: nothing written",
         {"-f", "in.txt", "-o", "out.txt", "-b"},
         {{"in.txt", "x\ny\rz"}},
         kNothingRemoved,
         {{"in.txt", "x\ny\rz"}}},
        {"nothing removed, sort on: sorted over the input, no backup",
         {"-f", "in.txt", "-s", "-b"},
         {{"in.txt", "c\nb\na"}},
         kNothingRemoved,
         {{"in.txt", "a\r\nb\r\nc\r\n"}}},
        {"nothing removed, sort on: sorted to the output",
         {"-f", "in.txt", "-s", "-o", "o.txt"},
         {{"in.txt", "c\nb\na"}},
         kNothingRemoved,
         {{"in.txt", "c\nb\na"}, {"o.txt", "a\r\nb\r\nc\r\n"}}},
        {"empty input, sort on",
         {"-f", "in.txt", "-s"},
         {{"in.txt", ""}},
         kNothingRemoved,
         {{"in.txt", ""}}},
        {"-b with -o: backup made, input kept",
         {"-f", "in.txt", "-o", "out.txt", "-b"},
         in,
         Removed(4),
         {{"in.txt", kDups}, {"in.txt.bak", kDups}, {"out.txt", kDupsFixed}}},
        {"-b replaces an older backup",
         {"-b", "-f", "in.txt"},
         {{"in.txt", kDups}, {"in.txt.bak", "old\n"}},
         Removed(4),
         {{"in.txt", kDupsFixed}, {"in.txt.bak", kDups}}},
        {"a failed backup does not stop the save",
         {"-b", "-f", "in.txt"},
         {{"in.txt", kDups}, {"in.txt.bak", "<dir>"}},
         Removed(4),
         {{"in.txt", kDupsFixed}, {"in.txt.bak", "<dir>"}}},
        {"-r counts blank lines",
         {"-f", "in.txt", "-r"},
         {{"in.txt", "a\n\n  \nb\n\t\n"}},
         Removed(3),
         {{"in.txt", "a\r\nb\r\n"}}},
        {"one line removed",
         {"-f", "in.txt"},
         {{"in.txt", "x\nX\n"}},
         Removed(1),
         {{"in.txt", "x\r\n"}}},
        {"names with blanks",
         {"-f", "my file.txt", "-o", "out put.txt"},
         {{"my file.txt", kDups}},
         Removed(4),
         {{"my file.txt", kDups}, {"out put.txt", kDupsFixed}}},
        {"a name with quotes and backslashes",
         {"-f", "q\"uo\\te\\ d\\\\", "-s"},
         {{"q\"uo\\te\\ d\\\\", "c\nb\na\nb\n"}},
         Removed(1),
         {{"q\"uo\\te\\ d\\\\", "a\r\nb\r\nc\r\n"}}},
        {"a UTF-8 name",
         {"-f", "Caf\xC3\xA9 \xC3\xB1.txt"},
         {{"Caf\xC3\xA9 \xC3\xB1.txt", kDups}},
         Removed(4),
         {{"Caf\xC3\xA9 \xC3\xB1.txt", kDupsFixed}}},
        {"a name that trims to a missing file: nothing done",
         {"-f", " lead.txt"},
         {{" lead.txt", kDups}},
         "",
         {{" lead.txt", kDups}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Populate(dir, c.before);
        ChildResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Snapshot(dir.Path()), c.after);
    }
}

// A file whose size the system states but whose bytes cannot all be read: some kernel
// attribute files report 4096 bytes and hold a few.
std::optional<std::string> ShortReadFile() {
    for (const char* p : {"/sys/kernel/uevent_seqnum", "/sys/kernel/profiling",
                          "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat st;
        if (::stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            continue;
        int fd = ::open(p, O_RDONLY);
        if (fd < 0)
            continue;
        char buf[8192];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n >= 0 && n < st.st_size)
            return std::string(p);
    }
    return std::nullopt;
}

TEST(ConsoleProgram, FailedLoadIsReportedAndWritesNothing) {
    // A file that opens but cannot be read whole.
    auto shortRead = ShortReadFile();
    if (!shortRead)
        GTEST_SKIP() << "no kernel file with a short read on this system";
    TempDir dir;
    ChildResult r = RunIn(dir, {"-f", *shortRead, "-o", "out.txt", "-s"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Stream read error\r\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Snapshot(dir.Path()), Files{});
}

TEST(ConsoleProgram, UnreadableInputIsReportedAndWritesNothing) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    fs::permissions(dir / "in.txt", fs::perms::none);
    SpawnOptions options;
    if (::geteuid() == 0) {
        // Root reads any file: run the program as an unprivileged user instead.
        options.runAsUser = 65534;
        fs::permissions(dir.Path(), fs::perms::all);
    }
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-b", "-o", "out.txt"}, options);
    if (options.runAsUser >= 0 && (r.exitCode == 126 || r.exitCode == 127)) {
        // The switch of user failed, or that user may not reach the built program.
        GTEST_SKIP() << "cannot run the program as another user";
    }
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Cannot open file \"" + (dir / "in.txt") + "\". Permission denied\r\n");
    EXPECT_EQ(r.exitCode, 1);
    fs::permissions(dir / "in.txt", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", kDups}}));
}

TEST(ConsoleProgram, DoubleByteNameWithBackslashSecondByte) {
    // A name ending in a Big5 character whose second byte is 0x5C: quoted on the rebuilt
    // command line, that byte stands right before the closing quote.
    const std::string name = std::string("a \xB3\x5C");
    TempDir dir;
    Populate(dir, {{name, "c\nb\na\nb\n"}});
    SpawnOptions options;
    options.env = {{"LOCPATH", test::BuildBig5Locale("program")}, {"LC_ALL", test::kBig5Locale}};
    if (!test::Big5LocaleLoads(options.env[0].second))
        GTEST_SKIP() << "cannot build or load a Big5 locale (localedef)";
    ChildResult r = RunIn(dir, {"-f", name, "-s"}, options);
    EXPECT_EQ(r.out, kBanner + Removed(1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{name, "a\r\nb\r\nc\r\n"}}));
}

TEST(ConsoleProgram, InputTooLargeForMemoryIsReportedAndWritesNothing) {
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "an address-space limit cannot be combined with ASan";
    TempDir dir;
    const std::string input = dir / "in.txt";
    {
        // A sparse file of 1 GiB: no disk space used, far above the child's 256 MiB.
        WriteFile(input, "a\na\n");
        fs::resize_file(input, 1ull << 30);
    }
    SpawnOptions options;
    options.limits.addressSpace = 256ull << 20;
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-b", "-s"}, options);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Cannot open file \"" + input + "\". Cannot allocate memory\r\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fs::file_size(input), 1ull << 30);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ConsoleProgram, FailedSaveIsReportedAndLeavesFilesAsTheyWere) {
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
         "Cannot create file \"{dir}/nodir/out.txt\". No such file or directory\r\n",
         {{"in.txt", kDups}}},
        {"output folder missing, backup still made",
         {"-b", "-f", "in.txt", "-o", "no/o.txt"},
         {{"in.txt", kDups}},
         removed,
         "Cannot create file \"{dir}/no/o.txt\". No such file or directory\r\n",
         {{"in.txt", kDups}, {"in.txt.bak", kDups}}},
        {"read-only output",
         {"-f", "in.txt", "-o", "ro.txt"},
         {{"in.txt", kDups}, {"ro.txt", "keep\n"}},
         removed,
         "Cannot create file \"{dir}/ro.txt\". Permission denied\r\n",
         {{"in.txt", kDups}, {"ro.txt", "keep\n"}}},
        {"read-only input saved over",
         {"-f", "ro.txt"},
         {{"ro.txt", kDups}},
         removed,
         "Cannot create file \"{dir}/ro.txt\". Permission denied\r\n",
         {{"ro.txt", kDups}}},
        {"nothing removed, sorted save fails",
         {"-s", "-f", "in.txt", "-o", "nodir/o.txt"},
         {{"in.txt", "b\na\n"}},
         kNothingRemoved,
         "Cannot create file \"{dir}/nodir/o.txt\". No such file or directory\r\n",
         {{"in.txt", "b\na\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Populate(dir, c.before);
        if (c.before.count("ro.txt")) {
            fs::permissions(dir / "ro.txt",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        ChildResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.err, Substitute(c.err, dir.Path()));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Snapshot(dir.Path()), c.after);
    }
}

TEST(ConsoleProgram, FullDiskDuringSaveIsReportedAndKeepsTheInputWhole) {
    // A file size limit makes the write fail part way, as a full disk does.
    std::string input;
    for (int i = 0; i < 4000; ++i)
        input += "line " + std::to_string(i % 3000) + "\n";
    TempDir dir;
    Populate(dir, {{"in.txt", input}});
    SpawnOptions options;
    options.limits.fileSize = 8192;
    ChildResult r = RunIn(dir, {"-f", "in.txt"}, options);
    EXPECT_EQ(r.out, kBanner + Removed(1000));
    EXPECT_EQ(r.err, "Stream write error\r\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", input}}));
}

TEST(ConsoleProgram, FailedStandardOutputStopsTheRun) {
    struct Case {
        const char* name;
        StdoutMode mode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"/dev/full", StdoutMode::kDevFull,
         "Cannot write to standard output. No space left on device\r\n"},
        {"closed pipe", StdoutMode::kClosedPipe,
         "Cannot write to standard output. Broken pipe\r\n"},
        {"closed descriptor", StdoutMode::kClosed,
         "Cannot write to standard output. Bad file descriptor\r\n"},
        // Room for the banner and the empty line only: the result line fails.
        {"full at the result line", StdoutMode::kFile,
         "Cannot write to standard output. File too large\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir outDir;
        Populate(dir, {{"in.txt", "a\nA\n"}});
        SpawnOptions options;
        options.stdoutMode = c.mode;
        options.stdoutFile = outDir / "stdout.txt";
        if (c.mode == StdoutMode::kFile)
            options.limits.fileSize = kBanner.size();
        ChildResult r = RunIn(dir, {"-f", "in.txt", "-o", "out.txt", "-b"}, options);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, 1);
        if (c.mode == StdoutMode::kFile) {
            EXPECT_EQ(ReadFile(options.stdoutFile), kBanner);
        }
        EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", "a\nA\n"}}));
    }
}

}  // namespace
}  // namespace qm
