// The built quillmere_ruzerid on inputs beyond its memory budget (--memory forced small): the
// same output, messages and exit code as the in-memory fix for every option and every way in
// and out; -s refused; bad sizes; a temporary disk that fills; an interrupt mid-run. Every run
// has a private temporary folder that must be empty again afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ruzerid/MemoryBudget.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/Sanitizers.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;
using test::ReadFile;
using test::SpawnOptions;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

std::string ProgramPath() {
    const char* root = std::getenv("QM_TEST_BINARY_DIR");
    return std::string(root != nullptr ? root : ".") + "/ruzerid/quillmere_ruzerid";
}

// About 600 KB of words with repeats in other letter case, blank and empty lines, and LF, CR LF
// and lone CR breaks (the first one CR LF).
std::string WordText() {
    std::mt19937 rng(7);
    std::string text = "First\r\n";
    for (int i = 0; i < 60000; ++i) {
        const unsigned r = rng();
        if (r % 10 == 0) {
            text += (r % 20 == 0) ? "" : "  ";
        } else {
            text += (r % 3 == 0 ? "Word" : "word") + std::to_string(rng() % 20000);
        }
        text += (r % 7 == 0) ? "\r" : (r % 5 == 0) ? "\r\n" : "\n";
    }
    return text;
}

// A run in `dir` with TMPDIR at dir/tmp, which is made first if need be.
ChildResult RunProgram(const TempDir& dir, const V& args, SpawnOptions options = {}) {
    if (!test::IsFolder(dir / "tmp"))
        test::MakeFolder(dir / "tmp");
    options.Program = ProgramPath();
    options.Args = {ProgramPath()};
    options.Args.insert(options.Args.end(), args.begin(), args.end());
    options.Cwd = dir.Path();
    options.Env.push_back({"TMPDIR", dir / "tmp"});
    return Spawn(options);
}

struct Seen {
    std::string Out, Err, File;
    int ExitCode;
    std::string Dups;  // dups.txt, the file of --duplicates, if the run made one
};

// Lines for --remove-from: words of WordText in both cases, and blank lines.
const char kTried[] = "word17\nWORD4242\nWord999\n\n  \nword12345\r\nnot there\n";

// How a fix with `args` ends: its streams, its exit code and the fixed file (out.txt, or in.txt
// in place), in a fresh folder holding in.txt; with `piped`, in.txt comes as standard input.
Seen Fix(const std::string& text, const V& args, bool piped) {
    TempDir dir;
    WriteFile(dir / "in.txt", text);
    WriteFile(dir / "tried.txt", kTried);
    SpawnOptions options;
    if (piped) {
        options.Stdin = test::StdinMode::File;
        options.StdinFile = dir / "in.txt";
    }
    ChildResult r = RunProgram(dir, args, options);
    EXPECT_EQ(r.Failure, "");
    EXPECT_EQ(r.TermSignal, 0);
    EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{}) << "temporary files left";
    const bool toFile = std::find(args.begin(), args.end(), "out.txt") != args.end();
    const bool dups = std::find(args.begin(), args.end(), "dups.txt") != args.end();
    return {r.Out, r.Err, ReadFile(dir / (toFile ? "out.txt" : "in.txt")), r.ExitCode,
            dups ? ReadFile(dir / "dups.txt") : std::string()};
}

// The fix of `text` with `args` gives the same streams, file and deleted lines under a budget of
// 1 MB (out of core) as in memory. Returns the in-memory result.
Seen ExpectOutOfCoreAsInMemory(const std::string& text, const V& args, bool piped) {
    SCOPED_TRACE(testing::PrintToString(args));
    V small = args;
    small.insert(small.end(), {"--memory", "1M"});
    const Seen want = Fix(text, args, piped);
    const Seen got = Fix(text, small, piped);
    EXPECT_EQ(got.ExitCode, 0);
    EXPECT_EQ(got.ExitCode, want.ExitCode);
    EXPECT_EQ(got.Err, want.Err);
    EXPECT_EQ(got.Out, want.Out);
    EXPECT_EQ(got.File.size(), want.File.size());
    EXPECT_TRUE(got.File == want.File) << "the out-of-core result differs";
    EXPECT_TRUE(got.Dups == want.Dups) << "the out-of-core deleted lines differ";
    return want;
}

// Each of `options` after each way in and out; a way's "out.txt" is left out when the options
// name the output themselves, and --count is refused in place.
const std::vector<V> kWays = {{"-f", "in.txt"},
                              {"-f", "in.txt", "-o", "out.txt"},
                              {"-f", "-", "-o", "-"},
                              {"-f", "-", "-o", "out.txt"}};

template <class Check>
void ForEveryWay(const std::vector<V>& optionSets, Check check) {
    for (const V& way : kWays) {
        const bool inPlace = way.size() == 2;
        for (const V& options : optionSets) {
            const bool namesOutput = !options.empty() && options.back() == "out.txt";
            if (namesOutput && !inPlace)
                continue;
            if (inPlace && !namesOutput &&
                std::find(options.begin(), options.end(), "--count") != options.end())
                continue;  // refused in place
            V args = way;
            args.insert(args.end(), options.begin(), options.end());
            check(args, way[1] == "-");
        }
    }
}

TEST(OutOfCoreProgram, SameResultAsInMemoryForEveryOptionAndWayInAndOut) {
    const std::string text = WordText();
    ForEveryWay({V{}, V{"-i"}, V{"-r"}, V{"-r", "-b"},
                 V{"--exact", "--remove-from", "tried.txt", "--duplicates", "dups.txt"},
                 V{"-i", "--remove-from", "tried.txt", "--duplicates", "dups.txt"},
                 V{"--count", "-r", "--exact"}},
                [&](const V& args, bool piped) { ExpectOutOfCoreAsInMemory(text, args, piped); });
}

// The word text with NULs ending most lines, so that records hold CR and LF too: -z with the
// other options out of core as in memory, every way in and out.
TEST(OutOfCoreProgram, ZeroTerminatedRecordsAsInMemoryEveryWayInAndOut) {
    std::string text = WordText();
    std::mt19937 rng(26);
    for (char& c : text) {
        if (c == '\n' && rng() % 4 != 0)
            c = '\0';
    }
    ForEveryWay({V{"-z"}, V{"-z", "-i", "--duplicates", "dups.txt"},
                 V{"--zero-terminated", "-r", "--exact", "-b"},
                 V{"-z", "--count", "-r", "--exact", "-o", "out.txt"}},
                [&](const V& args, bool piped) {
                    const Seen want = ExpectOutOfCoreAsInMemory(text, args, piped);
                    EXPECT_NE(want.File.find('\0'), std::string::npos);
                });
}

TEST(OutOfCoreProgram, AFileWhoseLoadRunsOutOfMemoryIsFixedOutOfCoreInstead) {
    if (test::kNoAddressSpaceCap)
        GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
    // About 17 MB of words: under an 80 MB address space the in-memory fix, which a budget far
    // above the limit lets the program try first, runs out of memory.
    std::mt19937 rng(3);
    std::string text;
    for (int i = 0; i < 1600000; ++i)
        text += (rng() % 10 < 3 ? "Word" : "word") + std::to_string(rng() % 1000000) + "\n";
    TempDir dir;
    WriteFile(dir / "in.txt", text);
    const ChildResult unlimited = RunProgram(dir, {"-q", "-f", "in.txt", "-o", "want.txt"});
    ASSERT_EQ(unlimited.ExitCode, 0) << unlimited.Err;
    SpawnOptions options;
    options.Limits.AddressSpace = 80 << 20;
    const ChildResult r =
        RunProgram(dir, {"-q", "-f", "in.txt", "-o", "got.txt", "--memory", "100G"}, options);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(ReadFile(dir / "got.txt") == ReadFile(dir / "want.txt")) << "results differ";
    EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{});
}

TEST(OutOfCoreProgram, SortBeyondTheBudgetEndsAtOnceWithTheSizes) {
    const std::string text = WordText();
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "standard input" : "a file");
        TempDir dir;
        WriteFile(dir / "in.txt", text);
        SpawnOptions options;
        if (piped) {
            options.Stdin = test::StdinMode::File;
            options.StdinFile = dir / "in.txt";
        }
        ChildResult r =
            RunProgram(dir, {"-q", "-f", piped ? "-" : "in.txt", "-s", "--memory", "1M"}, options);
        EXPECT_EQ(r.ExitCode, 1);
        const std::string start = piped
                                      ? "Standard input is too large to sort in memory (more than "
                                      : "File \"in.txt\" is too large to sort in memory (";
        EXPECT_EQ(r.Err.rfind(start, 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find(" MB needed, 1.0 MB available).\n"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(test::FolderEntries(dir.Path()), (V{"in.txt", "tmp"}));
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{});
        EXPECT_TRUE(ReadFile(dir / "in.txt") == text) << "the input changed";
    }
}

TEST(OutOfCoreProgram, MemorySizes) {
    struct Case {
        const char* Text;
        std::uint64_t Bytes;  // 0: refused
    };
    const std::vector<Case> cases = {
        {"1048576", 1048576},
        {"300k", 300 << 10},
        {"512M", std::uint64_t{512} << 20},
        {"2G", std::uint64_t{2} << 30},
        {"2GiB", std::uint64_t{2} << 30},
        {"1.5G", std::uint64_t{3} << 29},
        {"0.5k", 512},
        {"1T", std::uint64_t{1} << 40},
        {"", 0},
        {"abc", 0},
        {"0", 0},
        {"0K", 0},
        {"-5", 0},
        {"12Q", 0},
        {"1.5.5G", 0},
        {"G", 0},
        {".", 0},
        {"5 M", 0},
        {"99999999999999999999", 0},
        {"9000000000G", 0},
    };
    for (const Case& c : cases) {
        std::uint64_t bytes = 0;
        EXPECT_EQ(ParseMemorySize(c.Text, bytes), c.Bytes != 0) << "\"" << c.Text << "\"";
        EXPECT_EQ(bytes, c.Bytes) << "\"" << c.Text << "\"";
    }
    for (const char* bad : {"12Q", "", "0"}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        WriteFile(dir / "in.txt", "a\na\n");
        ChildResult r = RunProgram(dir, {"-q", "-f", "in.txt", "--memory", bad});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Err, std::string("Invalid memory size \"") + bad +
                             "\": give a number of bytes with K, M or G, such as --memory 2G.\n");
        EXPECT_EQ(ReadFile(dir / "in.txt"), "a\na\n");
    }
}

// Budgets from one byte up: below 1M raised to it with a note, each run ending in seconds with
// the in-memory result.
TEST(OutOfCoreProgram, TinyBudgetsAreRaisedAndEndSoonWithTheSameResult) {
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += (rng() % 2 ? "Line" : "line") + std::to_string(rng() % 3000) + "\n";
    const Seen want = Fix(text, {"-q", "-f", "in.txt", "-o", "out.txt"}, false);
    for (const char* size : {"1", "2", "8", "1K", "100K", "1048575", "1M"}) {
        SCOPED_TRACE(size);
        TempDir dir;
        WriteFile(dir / "in.txt", text);
        SpawnOptions options;
        options.TimeoutSeconds = 20;
        const ChildResult r =
            RunProgram(dir, {"-q", "-f", "in.txt", "-o", "out.txt", "--memory", size}, options);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, std::string(size) == "1M" ? ""
                                                   : "Memory size \"" + std::string(size) +
                                                         "\" raised to 1M, the smallest budget.\n");
        EXPECT_TRUE(ReadFile(dir / "out.txt") == want.File) << "the result differs";
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{});
    }
}

// Writes `lines` lines of `length` bytes each ("a" then "A", alternately) to `path` in pieces,
// so the test process, whose resident memory a child's peak includes, stays small.
void WriteLongLines(const std::string& path, int lines, std::size_t length) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
        const std::string piece(std::size_t{1} << 20, i % 2 == 0 ? 'a' : 'A');
        for (std::size_t done = 0; done < length; done += piece.size())
            out.write(piece.data(),
                      static_cast<std::streamsize>(std::min(piece.size(), length - done)));
        out << '\n';
    }
}

// Lines longer than the budget: the run stops at once naming the line's length and the budget,
// having held no such line (its peak stays below one line), and leaves nothing.
TEST(OutOfCoreProgram, ALineLongerThanTheBudgetEndsTheRunAtOnce) {
    constexpr std::size_t kLength = std::size_t{24} << 20;
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "standard input" : "a file");
        TempDir dir;
        WriteLongLines(dir / "in.txt", 2, kLength);
        SpawnOptions options;
        if (piped) {
            options.Stdin = test::StdinMode::File;
            options.StdinFile = dir / "in.txt";
        }
        const ChildResult r = RunProgram(
            dir, {"-q", "-f", piped ? "-" : "in.txt", "-o", "out.txt", "--memory", "4M"}, options);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err,
                  "Line 1 of " +
                      (piped ? std::string("standard input") : "\"" + dir.Path() + "/in.txt\"") +
                      " is 25165824 bytes long, more than the memory budget of 4194304 "
                      "bytes allows (1048576 at most).\n");
        if (!test::kNoAddressSpaceCap) {  // the sanitizers' shadow memory is resident too
            EXPECT_LT(r.PeakResidentBytes, kLength) << "peak resident bytes";
        }
        EXPECT_EQ(test::FolderEntries(dir.Path()), (V{"in.txt", "tmp"}));
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{});
    }
}

TEST(OutOfCoreProgram, ATemporaryDiskThatFillsEndsTheRunAndLeavesNothing) {
    const std::string text = WordText();
    // Standard input is spilled whole; a file's partitions are large under a budget of 9 MB.
    for (bool piped : {true, false}) {
        SCOPED_TRACE(piped ? "standard input spilled" : "a file fixed in place");
        TempDir dir;
        WriteFile(dir / "in.txt", text);
        SpawnOptions options;
        options.Limits.FileSize = 64 << 10;  // beyond it a write fails as on a full disk
        if (piped) {
            options.Stdin = test::StdinMode::File;
            options.StdinFile = dir / "in.txt";
        }
        ChildResult r = RunProgram(
            dir, {"-q", "-f", piped ? "-" : "in.txt", "--memory", piped ? "1M" : "9M"}, options);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err.rfind("Cannot write temporary file \"" + dir.Path() + "/tmp/", 0), 0u)
            << r.Err;
        EXPECT_NE(r.Err.find(". File too large\n"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(test::FolderEntries(dir.Path()), (V{"in.txt", "tmp"}));
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{});
        EXPECT_TRUE(ReadFile(dir / "in.txt") == text) << "the input changed";
    }
}

// The process whose command line holds `marker`, or -1.
pid_t FindProcess(const std::string& marker) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.rfind(ProgramPath(), 0) == 0 && cmdline.find(marker) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// The writing end of the FIFO at `path` once a reader has it open (blocking from then on), or
// -1 when none comes within ten seconds.
int OpenWriterWhenRead(const std::string& path) {
    for (int wait = 0; wait < 1000; ++wait) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// True iff process `pid` holds a file open in `folder` (named or not).
bool HoldsFileIn(pid_t pid, const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind(folder + "/", 0) == 0)
            return true;
    }
    return false;
}

// An interrupt or a kill mid-run: the spill file, which has no name at any moment, is gone
// with the process.
TEST(OutOfCoreProgram, AnInterruptOrAKillMidRunLeavesNoTemporaryFile) {
    const std::string text = WordText();
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        TempDir dir;
        const std::string fifo = dir / "in.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ChildResult r;
        std::thread child([&] {
            r = RunProgram(dir, {"-q", "-f", fifo, "-o", "out.txt", "--memory", "1M"});
        });
        // More than the budget lets the program keep: it spills, then waits for the rest.
        const int fd = OpenWriterWhenRead(fifo);
        if (fd < 0)
            child.join();
        ASSERT_GE(fd, 0) << "the program never opened the FIFO: " << r.Err;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        pid_t pid = -1;
        bool spilling = false;
        for (int wait = 0; wait < 1000 && !spilling; ++wait) {
            if (pid < 0)
                pid = FindProcess(fifo);
            spilling = pid > 0 && HoldsFileIn(pid, dir / "tmp");
            if (!spilling)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(spilling) << "no spill file open mid-run";
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{}) << "the spill file has a name";
        ::kill(pid, sig);
        child.join();
        ::close(fd);
        EXPECT_EQ(r.TermSignal, sig) << r.Err;
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), V{});
        EXPECT_EQ(test::FolderEntries(dir.Path()), (V{"in.fifo", "tmp"}));
    }
}

// -T DIR: the spill files go there (where a run's first spill file clears stale ones, which
// shows it); a missing folder or a file is a usage error naming it, before anything is read.
TEST(OutOfCoreProgram, TemporaryDirectoryOption) {
    const std::string text = WordText();
    const Seen want = Fix(text, {"-q", "-f", "in.txt", "-o", "out.txt"}, false);
    for (const char* option : {"-T", "--temporary-directory"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        WriteFile(dir / "in.txt", text);
        test::MakeFolder(dir / "spill");
        WriteFile(dir / "spill/quillmere.999999999.0000000000000001.tmp", "stale");
        for (const char* bad : {"missing", "in.txt"}) {
            const ChildResult r =
                RunProgram(dir, {"-q", "-f", "in.txt", "-o", "out.txt", option, bad});
            EXPECT_EQ(r.ExitCode, 2);
            EXPECT_EQ(r.Err, "Cannot use temporary folder \"" + (dir / bad) + "\". " +
                                 (std::string(bad) == "missing" ? "No such file or directory"
                                                                : "Not a directory") +
                                 "\n");
            EXPECT_FALSE(fs::exists(dir / "out.txt"));
        }
        const ChildResult r = RunProgram(
            dir, {"-q", "-f", "in.txt", "-o", "out.txt", "--memory", "1M", option, "spill"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_TRUE(ReadFile(dir / "out.txt") == want.File) << "the result differs";
        EXPECT_EQ(test::FolderEntries(dir / "spill"), V{}) << "-T not used";
    }
}

// Temporary files named as on a file system without nameless files, left by a killed run: the
// next run removes those of processes no longer running, and no other file.
TEST(OutOfCoreProgram, StaleTemporaryFilesOfEndedRunsAreRemoved) {
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = "quillmere." + std::to_string(ended) + ".00000000deadbeef.tmp";
    const std::string alive = "quillmere." + std::to_string(::getpid()) + ".0000000000000001.tmp";
    const V others = {"quillmere.x.tmp", "quillmere.12.txt",
                      "other." + std::to_string(ended) + ".0000000000000001.tmp"};
    TempDir dir;
    WriteFile(dir / "in.txt", WordText());
    test::MakeFolder(dir / "tmp");
    for (const std::string& name : V{dead, alive, others[0], others[1], others[2]})
        WriteFile(dir / ("tmp/" + name), "left");
    const ChildResult r =
        RunProgram(dir, {"-q", "-f", "in.txt", "-o", "out.txt", "--memory", "1M"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    V want = others;
    want.push_back(alive);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test::FolderEntries(dir / "tmp"), want);
}

}  // namespace
}  // namespace qm
