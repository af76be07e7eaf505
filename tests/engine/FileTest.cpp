// Loading and saving files: line ends, exact bytes, the failure messages, and the atomic save
// that leaves the target untouched whenever it fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "platform/Files.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/Child.h"
#include "tests/support/Sanitizers.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ELineListError& e) {
        return e.what();
    }
    return "(no error)";
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

TEST(LoadTest, FileRoundTripRewritesLineEnds) {
    TempDir dir;
    struct Case {
        std::string bytes;
        V lines;
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"a\rb\r", {"a", "b"}, "a\r\nb\r\n"},
        {"a\nb", {"a", "b"}, "a\r\nb\r\n"},
        {"", {}, ""},
        {"\xEF\xBB\xBFhead\r\nhead\r\n",
         {"\xEF\xBB\xBFhead", "head"},
         "\xEF\xBB\xBFhead\r\nhead\r\n"},
        {std::string("u\0t\0f\0\n\0", 8),
         {std::string("u\0t\0f\0", 6), std::string("\0", 1)},
         std::string("u\0t\0f\0\r\n\0\r\n", 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        WriteFile(dir / "in.txt", c.bytes);
        TLineList list;
        list.AddLine("previous");
        list.LoadLinesFromFile(dir / "in.txt");
        EXPECT_EQ(Lines(list), c.lines);
        list.SaveLinesToFile(dir / "out.txt");
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.saved);
    }
    // The BOM line differs from the plain one: both survive removal.
    WriteFile(dir / "bom.txt", "\xEF\xBB\xBFx\nx\n");
    TLineList list;
    list.LoadLinesFromFile(dir / "bom.txt");
    RemoveDuplicateLines(list, false, false);
    EXPECT_EQ(list.LineCount(), 2u);
}

TEST(LoadTest, FailuresLeaveTheListAsItWas) {
    TempDir dir;
    ::mkfifo((dir / "fifo").c_str(), 0644);
    WriteFile(dir / "plain", "x\n");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing.txt",
         "Cannot open file \"" + (dir / "missing.txt") + "\". No such file or directory"},
        {dir.Path(), "Cannot open file \"" + dir.Path() + "\". Is a directory"},
        {dir / "fifo", "Cannot open file \"" + (dir / "fifo") + "\". Invalid argument"},
        {dir / "plain/sub", "Cannot open file \"" + (dir / "plain/sub") + "\". Not a directory"},
        {"", "Cannot open file \"\". No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TLineList list = ListOf({"keep", "me"});
        EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile(c.path); }), c.message);
        EXPECT_EQ(Lines(list), (V{"keep", "me"}));
    }
}

TEST(LoadTest, RelativePathIsMadeAbsoluteInTheMessage) {
    TempDir dir;
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    TLineList list;
    std::string message = ErrorOf([&] { list.LoadLinesFromFile("sub/none.txt"); });
    std::string saveMessage = ErrorOf([&] { list.SaveLinesToFile("sub/none.txt"); });
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(message,
              "Cannot open file \"" + dir.Path() + "/sub/none.txt\". No such file or directory");
    EXPECT_EQ(saveMessage,
              "Cannot create file \"" + dir.Path() + "/sub/none.txt\". No such file or directory");
}

TEST(LoadTest, ShortReadIsAStreamReadError) {
    // sysfs reports a size of one page for files that hold far fewer bytes.
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= 512 || ReadFile(path).size() >= 512) {
        GTEST_SKIP() << "no file whose size exceeds its content here";
    }
    TLineList list = ListOf({"keep"});
    EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile(path); }), "Stream read error");
    EXPECT_EQ(Lines(list), V{"keep"});
}

TEST(LoadTest, FileTooLargeForMemoryIsAnOpenError) {
#if QM_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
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
    limits.addressSpace = std::size_t{1} << 30;
    test::ChildResult r = test::RunInChild(limits, [&] {
        TLineList list;
        list.AddLine("keep");
        std::string result = ErrorOf([&] { list.LoadLinesFromFile(path); });
        result += list.LineCount() == 1 && list.GetLine(0) == "keep" ? "|unchanged" : "|changed";
        return result;
    });
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.out, "Cannot open file \"" + path + "\". Cannot allocate memory|unchanged");
#endif
}

TEST(SaveTest, WritesCrLfAndKeepsPermissionBits) {
    TempDir dir;
    TLineList list = ListOf({"a", "", "b"});
    list.SaveLinesToFile(dir / "new.txt");
    EXPECT_EQ(ReadFile(dir / "new.txt"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ModeOf(dir / "new.txt"), 0666u & ~0022u);  // the test runs under umask 022
    WriteFile(dir / "kept.txt", "old");
    ::chmod((dir / "kept.txt").c_str(), 0640);
    list.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ModeOf(dir / "kept.txt"), 0640u);
    TLineList empty;
    empty.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "");
    EXPECT_EQ(dir.Entries(), (V{"kept.txt", "new.txt"}));
}

TEST(SaveTest, SymbolicLinkIsFollowed) {
    TempDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    WriteFile(dir / "real/target.txt", "old");
    ASSERT_EQ(::symlink("real/target.txt", (dir / "link.txt").c_str()), 0);
    ListOf({"new"}).SaveLinesToFile(dir / "link.txt");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real/target.txt"), "new\r\n");
    EXPECT_EQ(dir.Entries(), (V{"link.txt", "real"}));
}

TEST(SaveTest, FailuresLeaveTheTargetUntouched) {
    TempDir dir;
    WriteFile(dir / "readonly.txt", "precious");
    ::chmod((dir / "readonly.txt").c_str(), 0444);
    ::mkdir((dir / "folder").c_str(), 0755);
    ::mkfifo((dir / "fifo").c_str(), 0644);
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "readonly.txt",
         "Cannot create file \"" + (dir / "readonly.txt") + "\". Permission denied"},
        {dir / "nofolder/x.txt",
         "Cannot create file \"" + (dir / "nofolder/x.txt") + "\". No such file or directory"},
        {dir / "folder", "Cannot create file \"" + (dir / "folder") + "\". Is a directory"},
        {dir / "fifo", "Cannot create file \"" + (dir / "fifo") + "\". Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ErrorOf([&] { ListOf({"new"}).SaveLinesToFile(c.path); }), c.message);
        EXPECT_EQ(ReadFile(dir / "readonly.txt"), "precious");
        EXPECT_EQ(ModeOf(dir / "readonly.txt"), 0444u);
        EXPECT_EQ(dir.Entries(), (V{"fifo", "folder", "readonly.txt"}));
    }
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
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(newMessage, "Stream write error");
    EXPECT_EQ(ReadFile(dir / "target.txt"), "precious");
    EXPECT_EQ(dir.Entries(), V{"target.txt"});
}

}  // namespace
}  // namespace qm
