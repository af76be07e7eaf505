// The built quillmere_ruzerid run as a subprocess where only POSIX systems can run it: /proc
// files, file modes and other users, resource limits, signals, pipes into standard input, FIFOs,
// the process's own descriptors, pseudo-terminals, and links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "ruzerid/Project2.h"
#include "tests/console/ProgramRun.h"
#include "tests/support/Environment.h"
#include "tests/support/Sanitizers.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test;  // the program's texts and the table of runs

TEST(ConsoleProgram, ANamedOutputThatIsNoFileIsWrittenInPlace) {
    const Files in = {{"in.txt", kDups}};
    RunCases({
        {"a named output that is no file is written in place",
         {"-f", "in.txt", "-o", "/dev/null"},
         in,
         Removed(4),
         in},
    });
}

TEST(ConsoleProgram, FailedLoadIsReportedAndWritesNothing) {
    // The program's own memory file opens, but reading it from offset 0 (unmapped) fails.
    TempDir dir;
    ChildResult r = RunIn(dir, {"-f", "/proc/self/mem", "-o", "out.txt", "-s", "-b"});
    EXPECT_EQ(r.Out, kBanner);
    EXPECT_EQ(r.Err,
              "Stream read error. Cannot read file \"/proc/self/mem\". Input/output error\n");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Snapshot(dir.Path()), Files{});
}

TEST(ConsoleProgram, UnreadableInputIsReportedAndWritesNothing) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    fs::permissions(dir / "in.txt", fs::perms::none);
    SpawnOptions options;
    if (::geteuid() == 0) {
        // Root reads any file: run the program as an unprivileged user instead.
        options.RunAsUser = 65534;
        fs::permissions(dir.Path(), fs::perms::all);
    }
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-b", "-o", "out.txt"}, options);
    if (options.RunAsUser >= 0 && (r.ExitCode == 126 || r.ExitCode == 127)) {
        // The switch of user failed, or that user may not reach the built program.
        GTEST_SKIP() << "cannot run the program as another user";
    }
    EXPECT_EQ(r.Out, kBanner);
    EXPECT_EQ(r.Err, "Cannot open file \"" + (dir / "in.txt") + "\". Permission denied\n");
    EXPECT_EQ(r.ExitCode, 1);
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
    options.Env = {{"LOCPATH", test::BuildBig5Locale("program")}, {"LC_ALL", test::kBig5Locale}};
    if (!test::Big5LocaleLoads(options.Env[0].second))
        GTEST_SKIP() << "cannot build or load a Big5 locale (localedef)";
    ChildResult r = RunIn(dir, {"-f", name, "-s"}, options);
    EXPECT_EQ(r.Out, kBanner + Removed(1));
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{name, "a\nb\nc\n"}}));
}

TEST(ConsoleProgram, InputTooLargeForMemoryIsReportedAndWritesNothing) {
    if (test::kNoAddressSpaceCap)
        GTEST_SKIP() << "an address-space limit cannot be combined with this sanitizer";
    TempDir dir;
    const std::string input = dir / "in.txt";
    {
        // A sparse file of 1 GiB: no disk space used, far above the child's 256 MiB.
        WriteFile(input, "a\na\n");
        fs::resize_file(input, 1ull << 30);
    }
    SpawnOptions options;
    options.Limits.AddressSpace = 256ull << 20;
    // A budget far above the limit: the sorted fix tries to load the file, and memory runs out.
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-b", "-s", "--memory", "100G"}, options);
    EXPECT_EQ(r.Out, kBanner);
    EXPECT_EQ(r.Err, "Not enough memory to load \"" + input + "\".\n");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(fs::file_size(input), 1ull << 30);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ConsoleProgram, FullDiskDuringSaveIsReportedAndKeepsTheInputWhole) {
    // A file size limit makes the write fail part way, as a full disk does.
    std::string input;
    for (int i = 0; i < 4000; ++i)
        input += "line " + std::to_string(i % 3000) + "\n";
    TempDir dir;
    Populate(dir, {{"in.txt", input}});
    SpawnOptions options;
    options.Limits.FileSize = 8192;
    ChildResult r = RunIn(dir, {"-f", "in.txt"}, options);
    EXPECT_EQ(r.Out, kBanner + Removed(1000));
    EXPECT_EQ(r.Err, "Stream write error. Cannot write file \"" + (dir / "in.txt") +
                         "\". File too large\n" + NotChanged(dir / "in.txt"));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", input}}));
}

TEST(ConsoleProgram, FullStandardOutputStopsTheRun) {
    struct Case {
        const char* Name;
        StdoutMode Mode;
        std::string Err;
    };
    const std::vector<Case> cases = {
        {"/dev/full", StdoutMode::DevFull,
         "Cannot write to standard output. No space left on device\n"},
        // Room for the banner and the empty line only: the result line fails.
        {"full at the result line", StdoutMode::File,
         "Cannot write to standard output. File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        TempDir outDir;
        Populate(dir, {{"in.txt", "a\nA\n"}});
        SpawnOptions options;
        options.Stdout = c.Mode;
        options.StdoutFile = outDir / "stdout.txt";
        if (c.Mode == StdoutMode::File)
            options.Limits.FileSize = kBanner.size();
        ChildResult r = RunIn(dir, {"-f", "in.txt", "-o", "out.txt", "-b"}, options);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.ExitCode, 1);
        if (c.Mode == StdoutMode::File) {
            EXPECT_EQ(ReadFile(options.StdoutFile), kBanner);
        }
        EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", "a\nA\n"}}));
    }
}

TEST(ConsoleProgram, ClosedPipeEndsTheRunAsSigpipeDoes) {
    // As `sort` and `cat` do: no message (also without -q), killed by SIGPIPE (141 in a shell),
    // and nothing left behind, also by the out-of-core fix whose temporary files go first.
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Err;  // the messages of the run, and no error
    };
    const std::string nothing = kBanner + kNothingRemoved;
    const std::vector<Case> cases = {
        {"messages on the closed standard output", {"-f", "in.txt", "-o", "out.txt", "-b"}, ""},
        {"-o - in memory", {"-f", "in.txt", "-o", "-"}, nothing},
        {"-o - out of core", {"-f", "in.txt", "-o", "-", "--memory", "4M"}, nothing},
        {"-o /dev/stdout", {"-q", "-f", "in.txt", "-o", "/dev/stdout"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir, tmp;
        Populate(dir, {{"in.txt", big}});
        SpawnOptions options;
        options.Program = ProgramPath();
        options.Args = {ProgramPath()};
        options.Args.insert(options.Args.end(), c.Args.begin(), c.Args.end());
        options.Cwd = dir.Path();
        options.Env = {{"TMPDIR", tmp.Path()}};
        options.Stdout = StdoutMode::ClosedPipe;
        ChildResult r = Spawn(options);
        EXPECT_EQ(r.Failure, "");
        EXPECT_EQ(r.TermSignal, SIGPIPE);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", big}}));
        EXPECT_EQ(Snapshot(tmp.Path()), Files{});
    }
}

// A run with `input` fed to standard input through a pipe.
ChildResult RunWithInput(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& input) {
    SpawnOptions options;
    options.Stdin = StdinMode::Pipe;
    options.StdinBytes = input;
    options.TimeoutSeconds = 300;
    return RunIn(dir, args, options);
}

TEST(ConsoleProgram, StandardStreams) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Input;  // standard input, through a pipe
        Files Before;
        std::string Out;  // all of standard output
        std::string Err;  // all of standard error
        Files After;
        int ExitCode = 0;
    };
    const std::string lines = "b\na\nb\n";
    const std::string fixed = "b\na\n";
    const Files in = {{"in.txt", kDups}};
    const std::vector<Case> cases = {
        {"-f - -o -", {"-f", "-", "-o", "-"}, lines, {}, fixed, kBanner + Removed(1), {}},
        {"-f - alone writes to standard output",
         {"-f", "-"},
         lines,
         {},
         fixed,
         kBanner + Removed(1),
         {}},
        {"-f - -o a file",
         {"-f", "-", "-o", "out.txt"},
         lines,
         {},
         kBanner + Removed(1),
         "",
         {{"out.txt", fixed}}},
        {"a file to -o -",
         {"-f", "in.txt", "-o", "-"},
         "",
         in,
         kDupsFixed,
         kBanner + Removed(4),
         in},
        {"-o /dev/stdout is standard output",
         {"-f", "in.txt", "-o", "/dev/stdout"},
         "",
         in,
         kDupsFixed,
         kBanner + Removed(4),
         in},
        {"-f /dev/stdin has no file to replace",
         {"-f", "/dev/stdin"},
         lines,
         {},
         fixed,
         kBanner + Removed(1),
         {}},
        {"-b with -f - makes no backup",
         {"-b", "-f", "-"},
         lines,
         {},
         fixed,
         kBanner + Removed(1),
         {}},
        {"nothing removed: the lines still go out",
         {"-f", "-", "-o", "-"},
         "x\r\ny",
         {},
         "x\r\ny\r\n",
         kBanner + kNothingRemoved,
         {}},
        {"sorted", {"-s", "-f", "-"}, "c\nb\nb\na", {}, "a\nb\nc\n", kBanner + Removed(1), {}},
        {"empty input", {"-f", "-"}, "", {}, "", kBanner + kNothingRemoved, {}},
        {"-q: only the lines", {"-q", "-f", "-"}, lines, {}, fixed, "", {}},
        {"UTF-16BE through the streams, mark and byte order kept",
         {"-f", "-"},
         std::string("\xFE\xFF\0b\0\n\0a\0\n\0B\0\n", 14),
         {},
         std::string("\xFE\xFF\0b\0\n\0a\0\n", 10),
         kBanner + Removed(1),
         {}},
        {"UTF-16 with an odd number of bytes: nothing written",
         {"-f", "-"},
         std::string("\xFF\xFEx\0\n", 5),
         {},
         "",
         kBanner + "Cannot read standard input. Its UTF-16 text has an odd number of bytes.\n",
         {},
         1},
        {"a missing file: the usage error on standard error",
         {"-f", "none.txt", "-o", "-"},
         "",
         {},
         "",
         kBanner + kFileNotExist,
         {},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, c.Before);
        ChildResult r = RunWithInput(dir, c.Args, c.Input);
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
    }
}

TEST(ConsoleProgram, NamesOfTheProcesssOwnDescriptorsAreTheStreams) {
    // Redirected from and to files, those names still lead to the streams: read from, appended
    // to, never replaced by a new file.
    struct Case {
        const char* Name;
        std::string Shell;  // run by /bin/sh in the folder; {p} is the program
        std::string Out;    // the shell's standard output
        Files After;
    };
    const std::string dups = "b\na\nb\n";
    const Files before = {{"in.txt", dups}, {"log", "old\n"}, {"keep", "kept\n"}};
    auto with = [&](const std::string& name, const std::string& bytes) {
        Files files = before;
        files[name] = bytes;
        return files;
    };
    const std::vector<Case> cases = {
        {"-f /dev/stdin < file", "{p} -q -f /dev/stdin < in.txt", "b\na\n", before},
        {"-f /dev/fd/0 < file", "{p} -q -f /dev/fd/0 < in.txt", "b\na\n", before},
        {"-f /proc/self/fd/0 < file -o a file", "{p} -q -f /proc/self/fd/0 -o o.txt < in.txt", "",
         with("o.txt", "b\na\n")},
        {"-f /dev/fd/3 3< file", "{p} -q -f /dev/fd/3 3< in.txt", "b\na\n", before},
        {"-o /dev/stdout >> log", "{p} -q -f in.txt -o /dev/stdout >> log", "",
         with("log", "old\nb\na\n")},
        {"-o /proc/self/fd/1 >> log", "{p} -q -f in.txt -o /proc/self/fd/1 >> log", "",
         with("log", "old\nb\na\n")},
        {"-o /dev/stderr 2>> keep", "{p} -q -f in.txt -o /dev/stderr 2>> keep", "",
         with("keep", "kept\nb\na\n")},
        {"-o /dev/fd/4 4>> keep", "{p} -q -f in.txt -o /dev/fd/4 4>> keep", "",
         with("keep", "kept\nb\na\n")},
        {"a link to /dev/stdout", "ln -s /dev/stdout to && {p} -q -f in.txt -o to >> log && rm to",
         "", with("log", "old\nb\na\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, before);
        std::string line = c.Shell;
        for (std::size_t at; (at = line.find("{p}")) != std::string::npos;)
            line.replace(at, 3, "'" + ProgramPath() + "'");
        SpawnOptions options;
        options.Program = "/bin/sh";
        options.Args = {"sh", "-c", line};
        options.Cwd = dir.Path();
        ChildResult r = Spawn(options);
        EXPECT_EQ(r.Failure, "");
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
    }
}

TEST(ConsoleProgram, HundredMegabytesThroughPipesInAndOut) {
    // 2.4 million lines of 44 bytes; the last 900,000 repeat earlier ones.
    const int unique = 1500000, total = 2400000;
    std::string input, expected;
    input.reserve(std::size_t{total} * 46);
    char line[64];
    for (int i = 0; i < total; ++i) {
        int n = std::snprintf(line, sizeof line, "line %08d of a pipe that is long enough\n",
                              i % unique);
        input.append(line, static_cast<std::size_t>(n));
        if (i == unique - 1)
            expected = input;
    }
    ASSERT_GE(input.size(), 100u << 20);
    TempDir dir;
    ChildResult r = RunWithInput(dir, {"-f", "-", "-o", "-"}, input);
    EXPECT_TRUE(r.Out == expected)
        << "got " << r.Out.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(r.Err, kBanner + Removed(total - unique));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Snapshot(dir.Path()), Files{});
}

// Runs `script` with bash, `$0` standing for the program, in `dir`.
ChildResult RunScript(const TempDir& dir, const std::string& script) {
    SpawnOptions options;
    options.Program = "/bin/bash";
    options.Args = {"bash", "-c", script, ProgramPath()};
    options.Cwd = dir.Path();
    return Spawn(options);
}

TEST(ConsoleProgram, ProcessSubstitutionAndFifos) {
    if (!fs::exists("/bin/bash"))
        GTEST_SKIP() << "no bash for process substitution";
    if (!test::LocaleInstalled("en_US.UTF-8"))
        GTEST_SKIP() << "locale en_US.UTF-8 is not installed (bash would warn of it)";
    struct Case {
        const char* Name;
        std::string Script;
        std::string Out;
        Files After;
    };
    const std::vector<Case> cases = {
        {"<(...) to standard output", R"("$0" -q -f <(printf 'b\na\nb\n'))", "b\na\n", {}},
        {"<(...) to a file",
         R"("$0" -q -f <(printf 'b\r\na\r\nb') -o out.txt)",
         "",
         {{"out.txt", "b\r\na\r\n"}}},
        {"a FIFO with its writer",
         R"(mkfifo p; printf 'x\ny\nx\n' > p & "$0" -q -f p; wait)",
         "x\ny\n",
         {{"p", "<fifo>"}}},
        {"a file of /dev/fd, sorted",
         R"("$0" -q -s -f /dev/fd/3 3< <(printf 'c\nb\nc\na\n'))",
         "a\nb\nc\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        ChildResult r = RunScript(dir, c.Script);
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
    }
}

// `text` without the lines that start with `prefix`.
std::string WithoutLines(const std::string& text, const std::string& prefix) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, prefix.size(), prefix) != 0)
            out.append(text, at, end - at);
        at = end;
    }
    return out;
}

TEST(ConsoleProgram, ProcFileGivesTheLinesOfTheSameBytesInAFile) {
    // /proc/cpuinfo reports a size of 0 and holds repeated lines (one block per processor).
    const std::string bytes = ReadFile("/proc/cpuinfo");
    if (bytes == "<missing>" || bytes.empty())
        GTEST_SKIP() << "no /proc/cpuinfo here";
    TempDir dir;
    WriteFile(dir / "copy.txt", bytes);
    ChildResult fromProc = RunIn(dir, {"-q", "-f", "/proc/cpuinfo", "-o", "-"});
    ChildResult fromCopy = RunIn(dir, {"-q", "-f", "copy.txt", "-o", "-"});
    EXPECT_EQ(fromProc.ExitCode, 0);
    EXPECT_EQ(fromProc.Err, "");
    EXPECT_FALSE(fromProc.Out.empty());
    // The clock speed of a processor may change between two reads of the file.
    EXPECT_EQ(WithoutLines(fromProc.Out, "cpu MHz"), WithoutLines(fromCopy.Out, "cpu MHz"));
}

// A pseudo-terminal whose terminal side a program writes to; the test reads what arrived.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0)
            return;
        struct termios raw;
        ::tcgetattr(terminal_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(terminal_, TCSANOW, &raw);
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0)
                text_.append(buf, static_cast<std::size_t>(n));
        });
    }
    ~PseudoTerminal() {
        if (terminal_ >= 0)
            Transcript();
        if (master_ >= 0)
            ::close(master_);
    }

    // Whether the system gave a pseudo-terminal.
    bool Ok() const { return terminal_ >= 0; }

    int Terminal() const { return terminal_; }

    // Closes the terminal side and returns everything written to it.
    std::string Transcript() {
        ::close(terminal_);
        terminal_ = -1;
        if (reader_.joinable())
            reader_.join();  // the read fails once no terminal side is open
        return text_;
    }

  private:
    int master_ = -1;
    int terminal_ = -1;
    std::thread reader_;
    std::string text_;
};

// Opens the FIFO at `path` for writing as soon as a reader has it open (giving up after 20
// seconds), writes `pieces` pieces of a thousand lines "dup" into it, 50 ms apart, and closes it.
void FeedSlowly(const std::string& path, int pieces) {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the reader is there
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFL, 0);
    std::string piece;
    for (int i = 0; i < 1000; ++i)
        piece += "dup\n";
    for (int i = 0; i < pieces; ++i) {
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
}

TEST(ConsoleProgram, ProgressShowsOnATerminalOnly) {
    // The input arrives over 1.5 seconds through a FIFO, so the run lasts long enough.
    struct Case {
        const char* Name;
        bool Terminal;
        std::vector<std::string> Extra;
        bool Progress;
    };
    const std::vector<Case> cases = {
        {"standard error a terminal", true, {}, true},
        {"-q on a terminal", true, {"-q"}, false},
        {"standard error a pipe", false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PseudoTerminal pty;
        if (!pty.Ok())
            GTEST_SKIP() << "no pseudo-terminal on this system";
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "in").c_str(), 0644), 0);
        std::thread writer([&] { FeedSlowly(dir / "in", 30); });
        SpawnOptions options;
        options.StderrFd = c.Terminal ? pty.Terminal() : -1;
        std::vector<std::string> args = {"-f", "in", "-o", "out.txt"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        const auto start = std::chrono::steady_clock::now();
        ChildResult r = RunIn(dir, args, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.join();
        const std::string shown = pty.Transcript();
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, c.Extra.empty() ? kBanner + Removed(29999) : "");
        EXPECT_EQ(ReadFile(dir / "out.txt"), "dup\n");
        if (!c.Progress) {
            EXPECT_EQ(shown, "");
            EXPECT_EQ(r.Err, "");
            continue;
        }
        SCOPED_TRACE(testing::PrintToString(shown));
        EXPECT_NE(shown.find("\rreading: "), std::string::npos);
        // Erased at the end: the last thing written is blanks over the line, back at its start.
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown.back(), '\r');
        const std::size_t lastStart = shown.rfind('\r', shown.size() - 2);
        ASSERT_NE(lastStart, std::string::npos);
        EXPECT_EQ(shown.find_first_not_of(' ', lastStart + 1), shown.size() - 1);
        // At most ten redraws a second (and the erase).
        const auto draws = std::count(shown.begin(), shown.end(), '\r');
        EXPECT_LE(draws, 10 * seconds + 3) << seconds << " s";
    }
}

TEST(ConsoleProgram, NoProgressForAShortRun) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    PseudoTerminal pty;
    if (!pty.Ok())
        GTEST_SKIP() << "no pseudo-terminal on this system";
    SpawnOptions options;
    options.StderrFd = pty.Terminal();
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-o", "out.txt"}, options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(pty.Transcript(), "");
}

// `text` without the line end of its last line, whichever break the program's messages use.
std::string WithoutLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// Links another user laid for the run in a folder like /tmp: the backup's name and the output
// name lead into the runner's private folder. Made by root for `runner`:
//   private/  0700, the runner's: important.conf, authorized_keys, own.txt
//   common/   01777, root's: data.txt (the runner's input, with duplicates),
//             data.txt.bak -> {dir}/private/important.conf   (a stranger's)
//             out.txt      -> {dir}/private/authorized_keys  (a stranger's)
//             mine.txt     -> ../private/own.txt             (the runner's own)
struct LinkTrap {
    explicit LinkTrap(int runner) {
        fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        test::MakeFolder(Dir / "private", 0700);
        for (const auto& [name, bytes] : kPrivate)
            WriteFile(Dir / ("private/" + name), bytes);
        test::MakeFolder(Dir / "common", 01777);
        WriteFile(Dir / "common/data.txt", kDups);
        test::MakeLink(Dir / "private/important.conf", Dir / "common/data.txt.bak");
        test::MakeLink(Dir / "private/authorized_keys", Dir / "common/out.txt");
        test::MakeLink("../private/own.txt", Dir / "common/mine.txt");
        for (const char* mine : {"private", "private/important.conf", "private/authorized_keys",
                                 "private/own.txt", "common/data.txt", "common/mine.txt"})
            test::SetOwner(Dir / mine, runner);
        for (const char* stranger : {"common/data.txt.bak", "common/out.txt"})
            test::SetOwner(Dir / stranger, test::kStranger);
    }
    Files Private() const { return Snapshot(Dir / "private"); }
    // The names in common/, each marked with what it is.
    std::map<std::string, std::string> Shared() const {
        std::map<std::string, std::string> names;
        for (const auto& e : fs::directory_iterator(Dir / "common")) {
            const std::string link = test::LinkTarget(e.path());
            names[e.path().filename().string()] = link == "<not a link>" ? "file" : "link";
        }
        return names;
    }

    inline static const Files kPrivate = {{"important.conf", "precious = yes\n"},
                                          {"authorized_keys", "ssh-ed25519 AAAA victim\n"},
                                          {"own.txt", "old\n"}};
    TempDir Dir;
};

TEST(ConsoleProgram, LinksOfOtherUsersInASharedFolderAreNotWrittenThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give links to other users";
    for (int runner : {0, test::kNobody}) {
        SCOPED_TRACE(runner == 0 ? "run by root" : "run by nobody");
        SpawnOptions options;
        options.RunAsUser = runner == 0 ? -1 : runner;
        {
            // The output link is refused, nothing is written anywhere.
            LinkTrap trap(runner);
            ChildResult r =
                RunIn(trap.Dir, {"-f", "common/data.txt", "-o", "common/out.txt"}, options);
            if (runner != 0 && (r.ExitCode == 126 || r.ExitCode == 127))
                GTEST_SKIP() << "cannot run the program as nobody (setuid failed, or nobody may "
                                "not reach the built program)";
            EXPECT_EQ(r.Out, kBanner + Removed(4));
            EXPECT_EQ(WithoutLineEnd(r.Err),
                      "Cannot create file \"" + (trap.Dir / "common/out.txt") +
                          "\". Permission denied\n" +
                          WithoutLineEnd(NotChanged(trap.Dir / "common/out.txt")));
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_EQ(trap.Private(), LinkTrap::kPrivate);
            EXPECT_EQ(ReadFile(trap.Dir / "common/data.txt"), kDups);
            EXPECT_EQ(trap.Shared(), (std::map<std::string, std::string>{{"data.txt", "file"},
                                                                         {"data.txt.bak", "link"},
                                                                         {"mine.txt", "link"},
                                                                         {"out.txt", "link"}}));
        }
        {
            // The backup never writes through the link at its name: root replaces the link with
            // the backup; nobody may not replace a stranger's name in a sticky folder at all.
            LinkTrap trap(runner);
            ChildResult r = RunIn(trap.Dir, {"-f", "common/data.txt", "-b"}, options);
            EXPECT_EQ(r.Out, kBanner + Removed(4));
            EXPECT_EQ(trap.Private(), LinkTrap::kPrivate);
            const auto shared = trap.Shared();
            EXPECT_EQ(shared.size(), 4u);  // no temporary file is left
            if (runner == 0) {
                EXPECT_EQ(r.ExitCode, 0);
                EXPECT_EQ(r.Err, "");
                EXPECT_EQ(shared.at("data.txt.bak"), "file");
                EXPECT_EQ(ReadFile(trap.Dir / "common/data.txt.bak"), kDups);
                EXPECT_EQ(ReadFile(trap.Dir / "common/data.txt"), kDupsFixed);
            } else {
                // The sticky folder keeps the stranger's name from being replaced; a backup
                // that cannot be made stops the run before the input is touched.
                EXPECT_EQ(shared.at("data.txt.bak"), "link");
                EXPECT_EQ(WithoutLineEnd(r.Err),
                          "Cannot create backup file \"common/data.txt.bak\". Operation not "
                          "permitted\n" +
                              WithoutLineEnd(NotChanged(trap.Dir / "common/data.txt")));
                EXPECT_EQ(r.ExitCode, 1);
                EXPECT_EQ(ReadFile(trap.Dir / "common/data.txt"), kDups);
            }
        }
        {
            // The runner's own link is followed.
            LinkTrap trap(runner);
            ChildResult r =
                RunIn(trap.Dir, {"-f", "common/data.txt", "-o", "common/mine.txt"}, options);
            EXPECT_EQ(r.Out, kBanner + Removed(4));
            EXPECT_EQ(r.Err, "");
            EXPECT_EQ(r.ExitCode, 0);
            Files expected = LinkTrap::kPrivate;
            expected["own.txt"] = kDupsFixed;
            EXPECT_EQ(trap.Private(), expected);
            EXPECT_EQ(test::LinkTarget(trap.Dir / "common/mine.txt"), "../private/own.txt");
        }
    }
}

// Runs the console program in a child process of this test, with `hook` called at every commit
// of a written file, as a writer racing the fix would act. Standard output and error are caught
// in files under `io`.
ChildResult RunWithCommitHook(const TempDir& io, std::vector<std::string> args,
                              std::function<void(const std::string&)> hook) {
    ChildResult r = test::RunInChild({}, [&] {
        int out = ::open((io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            return std::string("<cannot redirect>");
        platform::SetCommitHookForTesting(hook);
        args.insert(args.begin(), ProgramPath());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return std::to_string(RuzeridMain(static_cast<int>(args.size()), argv.data()));
    });
    EXPECT_EQ(r.Failure, "");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    r.ExitCode = r.Out.empty() ? -1 : std::stoi(r.Out);
    r.Out = ReadFile(io / "stdout");
    r.Err = ReadFile(io / "stderr");
    return r;
}

TEST(ConsoleProgram, LinesAppendedDuringAnInPlaceFixAreNotLost) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;  // {in} is the input's path
        std::string Input;
        std::string Out;  // after the banner
        Files After;      // the input's folder afterwards
        bool Refused;
    };
    const std::string appended = "appended\n";
    const std::vector<Case> cases = {
        {"in place, with a backup",
         {"-f", "{in}", "-b"},
         kDups,
         Removed(4),
         {{"in.txt", kDups + appended}},  // a refused fix makes no backup
         true},
        {"-o naming the input by another path",
         {"-f", "{in}", "-o", "{dir}/./in.txt"},
         kDups,
         Removed(4),
         {{"in.txt", kDups + appended}},
         true},
        {"nothing removed, sorted in place",
         {"-f", "{in}", "-s"},
         "b\na\n",
         kNothingRemoved,
         {{"in.txt", "b\na\n" + appended}},
         true},
        {"-o naming another file: the input is not replaced, so nothing is lost",
         {"-f", "{in}", "-o", "{dir}/out.txt"},
         kDups,
         Removed(4),
         {{"in.txt", kDups + appended}, {"out.txt", kDupsFixed}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir, io;
        const std::string input = dir / "in.txt";
        WriteFile(input, c.Input);
        std::vector<std::string> args;
        for (const auto& a : c.Args)
            args.push_back(Substitute(a == "{in}" ? input : a, dir.Path()));
        // Another process appends a line after the load, when the result is committed.
        bool done = false;
        ChildResult r = RunWithCommitHook(io, args, [&](const std::string& target) {
            if (done || target.size() < 4 || target.compare(target.size() - 4, 4, ".bak") == 0)
                return;
            std::ofstream(input, std::ios::app) << appended;
            done = true;
        });
        EXPECT_EQ(r.Out, kBanner + c.Out);
        // The file not changed is named as the run was given it.
        const auto o = std::find(args.begin(), args.end(), "-o");
        const std::string target = o != args.end() ? *(o + 1) : input;
        EXPECT_EQ(WithoutLineEnd(r.Err), c.Refused ? "the file changed while it was being fixed\n" +
                                                         WithoutLineEnd(NotChanged(target))
                                                   : "");
        EXPECT_EQ(r.ExitCode, c.Refused ? 1 : 0);
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
    }
}

// Two -b fixes of one file at once, round after round: whichever saves first, the bytes the file
// held before are always kept, in the file or in its backup. The other run finds nothing to
// remove, or stops because the file changed since it loaded it, and never puts the first run's
// result over the backup; the file is always the original or the whole result.
TEST(ConsoleProgram, TwoBackupFixesOfOneFileAtOnceNeverLoseTheOriginal) {
    std::string original, fixed;
    for (int i = 0; i < 100000; ++i) {
        const std::string line = "line " + std::to_string(i % 50000) + "\n";
        original += line;
        if (i < 50000)
            fixed += line;
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        WriteFile(dir / "in.txt", original);
        ChildResult first, second;
        // The second run starts a little later from round to round, so that its load, its
        // backup and its save fall at different points of the first run's.
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 10 * 3));
            second = RunIn(dir, {"-f", "in.txt", "-b"});
        });
        first = RunIn(dir, {"-f", "in.txt", "-b"});
        other.join();
        for (const ChildResult* r : {&first, &second})
            EXPECT_TRUE(r->ExitCode == 0 || r->ExitCode == 1) << r->Out << r->Err;
        const Files after = Snapshot(dir.Path());
        const auto backup = after.find("in.txt.bak");
        EXPECT_TRUE(after.at("in.txt") == original ||
                    (backup != after.end() && backup->second == original))
            << "the original is neither in in.txt nor in in.txt.bak";
        EXPECT_TRUE(after.at("in.txt") == original || after.at("in.txt") == fixed);
        EXPECT_LE(after.size(), 2u) << "a temporary file left";
    }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

using namespace test;

// --exact with -s: the order of letters that differ only in case is the collation's (here the
// locale's), so the row is this system's.
TEST(ConsoleProgram, ExactSortedKeepsOneOfEachByteEqualGroup) {
    RunCases({
        {"--exact -s: sorted, one of each byte-equal group",
         {"-f", "in.txt", "--exact", "-s", "-r", "-o", "out.txt"},
         {{"in.txt", "b\nB\na\nb\n\nA\nB\n"}},
         Removed(3),
         {{"in.txt", "b\nB\na\nb\n\nA\nB\n"}, {"out.txt", "a\nA\nB\nb\n"}}},
    });
}

// --stream from a FIFO that the test holds open: the first line is on standard output while
// the input has not ended, and a duplicate of it or a line not yet ended adds nothing; the same
// for NUL-ended records (-z), a line break inside one.
TEST(ConsoleProgram, StreamWritesALineBeforeTheInputEnds) {
    using namespace std::string_literals;
    struct Case {
        std::vector<std::string> Args;
        std::string First, Rest;  // written before and after the first line is seen
        std::string SeenWhileOpen, Out;
    };
    const std::vector<Case> cases = {
        {{"-q", "-f", "in", "--stream"}, "one\nONE\ntw", "o\none\n", "one\n", "one\ntwo\n"},
        {{"-q", "-f", "in", "--stream", "-z"},
         "one\0ONE\0t\nw"s,
         "o\0one\0"s,
         "one\0"s,
         "one\0t\nwo\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "in").c_str(), 0644), 0);
        std::string seenWhileOpen;
        // Opened for reading and writing, which does not wait for the program: a program that
        // never opens the FIFO fails the test instead of hanging it.
        const int fifo = ::open((dir / "in").c_str(), O_RDWR | O_CLOEXEC);  // not the child's
        ASSERT_GE(fifo, 0);
        auto put = [fifo](const std::string& bytes) {
            ASSERT_EQ(::write(fifo, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
        };
        std::thread writer([&] {
            put(c.First);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                seenWhileOpen = ReadFile(dir / "out.txt");
                if (!seenWhileOpen.empty() && seenWhileOpen != "<missing>")
                    break;  // the program has the FIFO open: closing it now ends its input
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more comes
            seenWhileOpen = ReadFile(dir / "out.txt");
            put(c.Rest);
            ::close(fifo);
        });
        SpawnOptions options;
        options.Stdout = StdoutMode::File;
        options.StdoutFile = dir / "out.txt";
        ChildResult r = RunIn(dir, c.Args, options);
        writer.join();
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(seenWhileOpen, c.SeenWhileOpen);
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.Out);
    }
}

// Names as find -print0 writes them, through standard input to standard output: each name once,
// a name with a line break in it kept whole, the last one ended with a NUL too; the same
// streamed.
TEST(ConsoleProgram, ZeroTerminatedNamesThroughStandardInputAndOutput) {
    const std::string names("./a.txt\0./B dir/c.txt\0./A.txt\0./new\nline.txt\0./a.txt", 52);
    const std::string want("./a.txt\0./B dir/c.txt\0./new\nline.txt\0", 37);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-f", "-", "-z", "-q"},
          std::vector<std::string>{"-f", "-", "-o", "-", "--zero-terminated", "-q", "--stream"},
          std::vector<std::string>{"-f", "-", "-z", "-q", "--memory", "1M"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        TempDir dir;
        WriteFile(dir / "names", names);
        SpawnOptions options;
        options.Stdin = StdinMode::File;
        options.StdinFile = dir / "names";
        const ChildResult r = RunIn(dir, args, options);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out, want);
    }
}

}  // namespace
}  // namespace qm
