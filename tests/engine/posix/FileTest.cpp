// Loading and saving files where only POSIX systems can: file modes and the file mode creation
// mask, FIFOs, pipes and standard streams, /proc and /sys files, symbolic links, resource limits,
// and files changed by another writer while they are read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/LineListImpl.h"
#include "platform/Files.h"
#include "platform/LineBreak.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/engine/FileTestSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Environment.h"
#include "tests/support/Sanitizers.h"

namespace qm {
namespace {

using test::ErrorOf;
using test::Lines;
using test::ListOf;
using test::ModeOf;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

TEST(LoadTest, FailuresOfPosixFilesLeaveTheListAsItWas) {
    TempDir dir;
    ::mkfifo((dir / "fifo").c_str(), 0644);
    WriteFile(dir / "plain", "x\n");
    test::ExpectLoadFailures({
        {dir / "fifo", "Cannot open file \"" + (dir / "fifo") + "\". Invalid argument"},
        {dir / "plain/sub", "Cannot open file \"" + (dir / "plain/sub") + "\". Not a directory"},
        {"", "Cannot open file \"\". No such file or directory"},
    });
}

TEST(LoadTest, ReadsToTheEndWhateverTheReportedSize) {
    // /proc files report a size of 0, sysfs files one page, whatever they hold.
    int checked = 0;
    for (const char* path :
         {"/proc/cpuinfo", "/proc/self/status", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat st;
        if (::stat(path, &st) != 0)
            continue;
        SCOPED_TRACE(path);
        const std::string bytes = ReadFile(path);
        if (bytes.empty() || static_cast<std::uint64_t>(st.st_size) == bytes.size())
            continue;  // not a file whose size misleads
        TLineList fromFile, fromText;
        fromFile.LoadLinesFromFile(path);
        fromText.SetLinesText(bytes);
        // Some values in these files change from read to read; their lines stay.
        EXPECT_EQ(fromFile.LineCount(), fromText.LineCount());
        EXPECT_EQ(fromFile.GetLine(0), fromText.GetLine(0));
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "no /proc or /sys file with a misleading size here";
}

TEST(LoadTest, FailedReadIsAStreamReadError) {
    // The process's own memory file opens, but reading at offset 0 (unmapped) fails.
    TLineList list = ListOf({"keep"});
    // The designed text first, then the file and the system's reason.
    const std::string message =
        "Stream read error. Cannot read file \"/proc/self/mem\". Input/output error";
    EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile("/proc/self/mem"); }), message);
    EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromInput("/proc/self/mem"); }), message);
    EXPECT_EQ(Lines(list), V{"keep"});
}

// Writes `bytes` to `fd` in pieces, so that a reader sees the data arrive over time, then
// closes it.
void Feed(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t piece = std::min<std::size_t>(bytes.size() - at, 70000);
        ssize_t n = ::write(fd, bytes.data() + at, piece);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Lines "line 0" .. "line n-1", each ended by `lineBreak`.
std::string NumberedLines(int n, const std::string& lineBreak) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "line " + std::to_string(i) + lineBreak;
    return text;
}

TEST(LoadTest, InputReadsFifosAndPipesToTheirEnd) {
    TempDir dir;
    // Several megabytes: the buffer grows many times while the data trickles in.
    const std::string text = NumberedLines(400000, "\r\n");
    {
        SCOPED_TRACE("a FIFO, whose open waits for the writer");
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        std::thread writer([&] { Feed(::open(fifo.c_str(), O_WRONLY), text); });
        TLineList list;
        list.LoadLinesFromInput(fifo);
        writer.join();
        EXPECT_EQ(list.LineCount(), 400000u);
        EXPECT_EQ(list.GetLinesText(), text);
        // The window's and the scan's load passes over it without waiting.
        EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile(fifo); }),
                  "Cannot open file \"" + fifo + "\". Invalid argument");
    }
    {
        SCOPED_TRACE("a pipe named by /dev/fd, as process substitution names it");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] { Feed(fds[1], text); });
        TLineList list;
        list.LoadLinesFromInput("/dev/fd/" + std::to_string(fds[0]));
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(list.GetLinesText(), text);
    }
    TLineList list = ListOf({"keep"});
    EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromInput(dir.Path()); }),
              "Cannot open file \"" + dir.Path() + "\". Is a directory");
    EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromInput(dir / "none"); }),
              "Cannot open file \"" + (dir / "none") + "\". No such file or directory");
    EXPECT_EQ(Lines(list), V{"keep"});
}

// Runs `body` in a child whose standard input is `fd`; `writeEnd`, when a pipe feeds `fd`, is
// closed in the child so that the pipe's end is seen when the parent closes its copy.
test::ChildResult WithStandardInput(int fd, const std::function<std::string()>& body,
                                    test::ResourceLimits limits = {}, int writeEnd = -1) {
    return test::RunInChild(limits, [&] {
        if (writeEnd >= 0)
            ::close(writeEnd);
        ::dup2(fd, STDIN_FILENO);
        return body();
    });
}

// What loading standard input gives: the joined text, or the error's message and the lines
// that stayed.
std::string LoadStandardInput() {
    // ThreadSanitizer starts no thread in a child forked while the parent has several (a test's
    // writer feeds the pipe): there the text is split at once, on the child's one thread.
    const test::TPartBytes whole(QM_UNDER_TSAN ? std::size_t{1} << 30 : gSplitRangeBytes.load());
    TLineList list;
    list.AddLine("previous");
    std::string error = ErrorOf([&] { list.LoadLinesFromStandardInput(); });
    return error == "(no error)" ? list.GetLinesText() : error + "|" + list.GetLinesText();
}

TEST(LoadTest, StandardInputIsReadFromWhereItStandsToItsEnd) {
    const std::string sys(platform::kLineBreak);
    {
        SCOPED_TRACE("a pipe");
        const std::string text = NumberedLines(300000, "\n");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The text is far more than a pipe holds: the writer is still at work when the child
        // starts, so its end of the pipe is still open there to be closed.
        std::thread writer([&] { Feed(fds[1], text); });
        test::ChildResult r = WithStandardInput(fds[0], LoadStandardInput, {}, fds[1]);
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(r.Failure, "");
        EXPECT_TRUE(r.Out == text) << "got " << r.Out.size() << " bytes of " << text.size();
    }
    {
        SCOPED_TRACE("a file redirected, already read in part");
        TempDir dir;
        WriteFile(dir / "in.txt", "skipped\rfirst\rsecond");
        int fd = ::open((dir / "in.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
        test::ChildResult r = WithStandardInput(fd, LoadStandardInput);
        ::close(fd);
        EXPECT_EQ(r.Out, "first\rsecond\r");
    }
    {
        SCOPED_TRACE("no standard input at all");
        test::ChildResult r = test::RunInChild({}, [] {
            ::close(STDIN_FILENO);
            return LoadStandardInput();
        });
        EXPECT_EQ(r.Out, "Cannot read standard input. Bad file descriptor|previous" + sys);
    }
}

TEST(LoadTest, MemoryRunningOutWhileLoadingSaysSo) {
#if QM_NO_ADDRESS_SPACE_CAP
    GTEST_SKIP() << "an address-space limit cannot be combined with this sanitizer";
#else
    TempDir dir;
    const std::string path = dir / "sparse.txt";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // 2 GiB of holes, no disk used
        ::close(fd);
    }
    test::ResourceLimits limits;
    limits.AddressSpace = std::size_t{1} << 30;
    const std::string sys(platform::kLineBreak);
    {
        SCOPED_TRACE("a file larger than memory");
        test::ChildResult r = test::RunInChild(limits, [&] {
            TLineList list;
            list.AddLine("keep");
            std::string result = ErrorOf([&] { list.LoadLinesFromFile(path); });
            return result + "|" + list.GetLinesText();
        });
        EXPECT_EQ(r.Failure, "");
        EXPECT_EQ(r.Out, "Not enough memory to load \"" + path + "\".|keep" + sys);
    }
    {
        SCOPED_TRACE("an endless standard input");
        int zero = ::open("/dev/zero", O_RDONLY);
        ASSERT_GE(zero, 0);
        test::ChildResult r = WithStandardInput(zero, LoadStandardInput, limits);
        ::close(zero);
        EXPECT_EQ(r.Failure, "");
        EXPECT_EQ(r.Out, "Not enough memory to load standard input.|previous" + sys);
    }
#endif
}

TEST(SaveTest, WritesTheListsLineBreakAndKeepsPermissionBits) {
    TempDir dir;
    TLineList list;
    list.SetLinesText("a\r\n\r\nb");
    // A new file gets the usual mode for the file mode creation mask of the process.
    for (unsigned mask : {0022u, 0002u, 0077u}) {
        test::ScopedUmask umask(mask);
        const std::string path = dir / ("new" + std::to_string(mask) + ".txt");
        list.SaveLinesToFile(path);
        EXPECT_EQ(ReadFile(path), "a\r\n\r\nb\r\n");
        EXPECT_EQ(ModeOf(path), 0666u & ~mask) << "umask " << std::oct << mask;
        ::unlink(path.c_str());
    }
    WriteFile(dir / "kept.txt", "old");
    ::chmod((dir / "kept.txt").c_str(), 0640);
    list.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ModeOf(dir / "kept.txt"), 0640u);
    EXPECT_EQ(dir.Entries(), (V{"kept.txt"}));
}

TEST(SaveTest, SymbolicLinkIsFollowed) {
    TempDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    WriteFile(dir / "real/target.txt", "old");
    ASSERT_EQ(::symlink("real/target.txt", (dir / "link.txt").c_str()), 0);
    TLineList list;
    list.SetLinesText("new\n");
    list.SaveLinesToFile(dir / "link.txt");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real/target.txt"), "new\n");
    EXPECT_EQ(dir.Entries(), (V{"link.txt", "real"}));
}

TEST(SaveTest, AFifoIsNoFileToReplace) {
    TempDir dir;
    ::mkfifo((dir / "fifo").c_str(), 0644);
    EXPECT_EQ(test::ErrorOf([&] { ListOf({"new"}).SaveLinesToFile(dir / "fifo"); }),
              "Cannot create file \"" + (dir / "fifo") + "\". Invalid argument");
    EXPECT_EQ(dir.Entries(), (V{"fifo"}));
    EXPECT_EQ(ModeOf(dir / "fifo"), 0644u);
}

TEST(SaveTest, StreamsAreWrittenInPlace) {
    TempDir dir;
    TLineList list;
    list.SetLinesText(NumberedLines(200000, "\r"));
    const std::string text = list.GetLinesText();
    {
        SCOPED_TRACE("a FIFO, whose open waits for the reader");
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        std::string got;
        std::thread reader([&] { got = ReadFile(fifo); });
        list.SaveLinesToStream(fifo);
        reader.join();
        EXPECT_TRUE(got == text) << "got " << got.size() << " bytes of " << text.size();
    }
    list.SaveLinesToStream("/dev/null");
    WriteFile(dir / "plain.txt", "keep");
    ::mkdir((dir / "folder").c_str(), 0755);
    struct Case {
        std::string Path;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {dir / "plain.txt", "Cannot create file \"" + (dir / "plain.txt") + "\". Invalid argument"},
        {dir / "none", "Cannot create file \"" + (dir / "none") + "\". No such file or directory"},
        {dir / "folder", "Cannot create file \"" + (dir / "folder") + "\". Is a directory"},
        {"/dev/full",
         "Stream write error. Cannot write file \"/dev/full\". No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ErrorOf([&] { list.SaveLinesToStream(c.Path); }), c.Message);
    }
    EXPECT_EQ(ReadFile(dir / "plain.txt"), "keep");
    EXPECT_EQ(dir.Entries(), (V{"fifo", "folder", "plain.txt"}));
}

TEST(SaveTest, StandardOutput) {
    TempDir dir;
    struct Case {
        const char* Name;
        std::string Target;  // what standard output is opened on; "" for none at all
        std::string Result;  // what the save gives
    };
    const std::vector<Case> cases = {
        {"a file", dir / "out.txt", "(no error)"},
        {"a full device", "/dev/full", "Cannot write to standard output. No space left on device"},
        {"closed", "", "Cannot write to standard output. Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::ChildResult r = test::RunInChild({}, [&] {
            if (c.Target.empty()) {
                ::close(STDOUT_FILENO);
            } else {
                ::dup2(::open(c.Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
            }
            TLineList list;
            list.SetLinesText("b\r\na\r\n");
            return ErrorOf([&] { list.SaveLinesToStandardOutput(); });
        });
        EXPECT_EQ(r.Out, c.Result);
    }
    EXPECT_EQ(ReadFile(dir / "out.txt"), "b\r\na\r\n");
}

TEST(SaveTest, DiskFullMidwayIsAStreamWriteError) {
    // A file-size limit makes the write fail part way, as a full disk does.
    TempDir dir;
    WriteFile(dir / "target.txt", "precious");
    TLineList big;
    for (int i = 0; i < 100000; ++i)
        big.AddLine("a line of text that fills the file " + std::to_string(i));
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit lim = {1 << 20, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string message = ErrorOf([&] { big.SaveLinesToFile(dir / "target.txt"); });
    std::string newMessage = ErrorOf([&] { big.SaveLinesToFile(dir / "new.txt"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(message, "Stream write error. Cannot write file \"" + (dir / "target.txt") +
                           "\". File too large");
    EXPECT_EQ(newMessage, "Stream write error. Cannot write file \"" + (dir / "new.txt") +
                              "\". File too large");
    EXPECT_EQ(ReadFile(dir / "target.txt"), "precious");
    EXPECT_EQ(dir.Entries(), V{"target.txt"});
}

TEST(FileLoad, AFileThatShrinksOrGrowsWhileItIsReadCountsAsChanged) {
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Change;  // done after the first read
    };
    const std::vector<Case> cases = {
        {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 3), 0); }},
        {"appended to",
         [](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "more\n", 5), 5);
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        for (bool input : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (input ? ", any input" : ", regular file"));
            TempDir dir;
            const std::string path = dir / "in.txt";
            WriteFile(path, "alpha\nbeta\nalpha\n");
            bool done = false;
            platform::SetReadHookForTesting([&](platform::TFileHandle) {
                if (!done)
                    c.Change(path);
                done = true;
            });
            TLineList list;
            list.AddLine("kept");
            platform::TFileIdentity loaded;
            std::string error;
            try {
                if (input) {
                    list.LoadLinesFromInput(path, loaded);
                } else {
                    list.LoadLinesFromFile(path, loaded);
                }
            } catch (const ELineListError& e) {
                error = e.what();
            }
            platform::SetReadHookForTesting(nullptr);
            EXPECT_EQ(error, kFileChangedText);
            EXPECT_EQ(Lines(list), V{"kept"});  // the list as it was
        }
    }
}

// About a megabyte of lines, half of them repeats: many pages for a view to lose.
std::string ManyPagesOfLines() {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "line " + std::to_string(i % 50000) + "\n";
    return text;
}

TEST(FileView, AFileTruncatedWhileItIsMappedCountsAsChangedAndNeverCrashes) {
    // Truncated right after it was mapped: the split meets the lost pages.
    for (off_t keep : {off_t{0}, off_t{5000}, off_t{600000}}) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        TempDir dir;
        const std::string path = dir / "in.txt";
        WriteFile(path, ManyPagesOfLines());
        platform::SetReadHookForTesting(
            [&](platform::TFileHandle) { ASSERT_EQ(::truncate(path.c_str(), keep), 0); });
        TLineList list = ListOf({"kept"});
        platform::TFileIdentity loaded;
        const std::string error = ErrorOf([&] { list.LoadLinesFromInput(path, loaded); });
        platform::SetReadHookForTesting(nullptr);
        EXPECT_EQ(error, kFileChangedText);
        EXPECT_EQ(Lines(list), V{"kept"});
    }
}

TEST(FileView, AFileTruncatedAfterItsLoadIsNeitherWrittenOutNorReplaced) {
    // Truncated between the load and the save: the fix and the save meet the lost pages, which
    // read as zeros (each one a record end with -z: the text then holds far more records than
    // were counted).
    enum class TSave { OtherFile, InPlace, Descriptor };
    for (int k = 0; k < 12; ++k) {
        const TSave save = static_cast<TSave>(k % 3);
        const bool sorted = k % 6 >= 3;
        const TRecordEnd end = k < 6 ? TRecordEnd::LineBreak : TRecordEnd::Nul;
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(save)) + (sorted ? " sorted" : "") +
                         (end == TRecordEnd::Nul ? " NUL-ended" : ""));
            TempDir dir;
            const std::string path = dir / "in.txt";
            WriteFile(path, ManyPagesOfLines());
            TLineList list;
            list.SetRecordEnd(end);
            platform::TFileIdentity loaded;
            list.LoadLinesFromInput(path, loaded);
            ASSERT_EQ(::truncate(path.c_str(), 0), 0);
            if (sorted) {
                RemoveDuplicateLinesSorted(list, false, false);
            } else {
                RemoveDuplicateLines(list, false, false);
            }
            std::string error;
            switch (save) {
                case TSave::OtherFile:
                    error = ErrorOf([&] { list.SaveLinesToFile(dir / "out.txt"); });
                    EXPECT_FALSE(platform::FileExists(dir / "out.txt"));
                    break;
                case TSave::InPlace:
                    error = ErrorOf([&] { list.SaveLinesToFile(path, loaded); });
                    break;
                case TSave::Descriptor: {
                    const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
                    ASSERT_GE(fd, 0);
                    error = ErrorOf([&] { list.SaveLinesToDescriptor(fd, "out.txt"); });
                    ::close(fd);
                    EXPECT_EQ(ReadFile(dir / "out.txt"), "");
                    break;
                }
            }
            EXPECT_EQ(error, kFileChangedText);
            EXPECT_EQ(ReadFile(path), "");
        }
    }
}

// Everything `fd` gives until its end.
std::string ReadToEnd(int fd) {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Each character of `ascii` as UTF-16 LE.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(SaveInRangesTest, EveryCutOfTheOutputGivesTheSameBytesToAFileAndAPipe) {
    // Longer than four ranges at every cut below, and than a pipe's buffer.
    const std::string huge(70000, 'h');
    struct Case {
        std::string Name;
        std::string Input;
        bool Dedup;  // the order-keeping fix, blank lines removed, before the save
        std::string Output;
    };
    const std::string mixed =
        "a\n\nbb\n" + huge + "\nccc\n" + huge + "x\n\n" + NumberedLines(3000, "\n");
    const std::vector<Case> cases = {
        {"mixed lengths", mixed, false, mixed},
        {"one huge line", huge + "\n", false, huge + "\n"},
        {"CR LF", NumberedLines(5000, "\r\n"), false, NumberedLines(5000, "\r\n")},
        {"UTF-8 mark", "\xEF\xBB\xBFx\ny\n" + huge + "\n", false,
         "\xEF\xBB\xBFx\ny\n" + huge + "\n"},
        {"UTF-16 LE", "\xFF\xFE" + Utf16Le("ab\n\ncd\n" + huge + "\n"), false,
         "\xFF\xFE" + Utf16Le("ab\n\ncd\n" + huge + "\n")},
        {"empty", "", false, ""},
        {"nothing kept", "\n \n\t\n\n", true, ""},
        {"duplicates", "a\nA\nb\n\na\n" + huge + "\n" + huge + "\nb\n", true,
         "a\nb\n" + huge + "\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "in.txt", c.Input);
        for (std::size_t bytes : {std::size_t{1}, std::size_t{5}, std::size_t{64},
                                  std::size_t{4096}, gJoinRangeBytes.load()}) {
            SCOPED_TRACE(c.Name + " in ranges of " + std::to_string(bytes));
            const test::TJoinBytes ranges(bytes);
            TLineList list;
            platform::TFileIdentity loaded;
            list.LoadLinesFromInput(dir / "in.txt", loaded);
            if (c.Dedup)
                RemoveDuplicateLines(list, false, true);
            list.SaveLinesToFile(dir / "out.txt");
            EXPECT_TRUE(ReadFile(dir / "out.txt") == c.Output);
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            std::string got;
            std::thread reader([&] { got = ReadToEnd(fds[0]); });
            list.SaveLinesToDescriptor(fds[1], "pipe");
            ::close(fds[1]);
            reader.join();
            ::close(fds[0]);
            EXPECT_TRUE(got == c.Output) << "got " << got.size() << " bytes of " << c.Output.size();
        }
    }
}

// Truncates the file at `path` at the first report of the save's writing.
class TTruncateWhenWriting : public TProgressSink {
  public:
    explicit TTruncateWhenWriting(std::string path) : path_(std::move(path)) {}
    void Report(TProgressPhase phase, std::uint64_t, std::uint64_t) override {
        if (phase == TProgressPhase::Writing && !done_)
            done_ = ::truncate(path_.c_str(), 0) == 0;
    }
    bool Done() const { return done_; }

  private:
    std::string path_;
    bool done_ = false;
};

TEST(SaveInRangesTest, AFileTruncatedDuringTheSaveOrAFailedWriteStopsEveryRange) {
    TempDir dir;
    const std::string path = dir / "in.txt";
    const test::TJoinBytes ranges(4096);  // hundreds of ranges, on several workers
    {
        SCOPED_TRACE("truncated after the first range was written");
        WriteFile(path, ManyPagesOfLines());
        TLineList list;
        platform::TFileIdentity loaded;
        list.LoadLinesFromInput(path, loaded);
        TTruncateWhenWriting truncate(path);
        list.SetProgress(&truncate);
        EXPECT_EQ(ErrorOf([&] { list.SaveLinesToFile(dir / "out.txt"); }), kFileChangedText);
        list.SetProgress(nullptr);
        EXPECT_TRUE(truncate.Done());
        EXPECT_FALSE(platform::FileExists(dir / "out.txt"));
    }
    {
        SCOPED_TRACE("a write that fails");
        TLineList list;
        list.SetLinesText(ManyPagesOfLines());
        EXPECT_EQ(ErrorOf([&] { list.SaveLinesToStream("/dev/full"); }),
                  "Stream write error. Cannot write file \"/dev/full\". No space left on device");
    }
}

TEST(FileView, AMappedListChangesAndSavesOverItsOwnFileLikeAnyList) {
    TempDir dir;
    const std::string path = dir / "in.txt";
    const std::string text = ManyPagesOfLines();
    WriteFile(path, text);
    TLineList list;
    platform::TFileIdentity loaded;
    list.LoadLinesFromInput(path, loaded);
    ASSERT_EQ(list.LineCount(), 100000u);
    list.AddLine(list.LineView(3));  // a view of the list's own bytes
    list.DeleteLine(0);
    EXPECT_EQ(ReadFile(path), text);  // the file is never written through the list
    EXPECT_EQ(list.GetLine(99999), "line 3");
    RemoveDuplicateLines(list, false, false);
    ASSERT_EQ(list.LineCount(), 50000u);
    // Saved in place: the view lets go of the file, which could not be replaced otherwise.
    list.SaveLinesToFile(path, loaded);
    std::string expected;
    for (int i = 1; i < 50000; ++i)
        expected += "line " + std::to_string(i) + "\n";
    expected += "line 0\n";
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(list.GetLinesText(), expected);  // the list keeps its lines after the save
}

}  // namespace
}  // namespace qm
