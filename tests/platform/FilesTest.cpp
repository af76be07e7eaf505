// The file services: opening and reading whole files, the atomic writer, the byte copy that
// replaces its target, removal and existence tests, and the status every failing call returns.
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using platform::TStatus;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// A status as text, so that a failed comparison shows both sides: "ok", or the error number's
// message with "(write)" for a write error.
std::string Describe(const TStatus& s) {
    if (s.Ok())
        return "ok";
    return s.Message() + (s.IsWriteError() ? " (write)" : "");
}

TEST(StatusTest, CarriesTheErrorNumberAndTheSystemMessage) {
    const TStatus ok;
    EXPECT_TRUE(ok.Ok());
    EXPECT_EQ(ok.Errno(), 0);
    EXPECT_EQ(ok.Message(), "");
    EXPECT_FALSE(ok.IsWriteError());

    const TStatus denied = TStatus::Error(EACCES);
    EXPECT_FALSE(denied.Ok());
    EXPECT_EQ(denied.Errno(), EACCES);
    EXPECT_EQ(denied.Message(), "Permission denied");
    EXPECT_FALSE(denied.IsWriteError());

    const TStatus full = TStatus::WriteError(ENOSPC);
    EXPECT_EQ(full.Errno(), ENOSPC);
    EXPECT_EQ(full.Message(), "No space left on device");
    EXPECT_TRUE(full.IsWriteError());

    errno = ENOENT;
    EXPECT_EQ(TStatus::FromErrno().Errno(), ENOENT);
}

TEST(StatusTest, SystemMessageOfKnownAndUnknownNumbers) {
    EXPECT_EQ(platform::SystemMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::SystemMessage(EISDIR), "Is a directory");
    EXPECT_EQ(platform::SystemMessage(ENOMEM), "Cannot allocate memory");
    EXPECT_EQ(platform::SystemMessage(987654), "Unknown error 987654");
}

TEST(StatusTest, RetryOnInterruptRepeatsOnlyInterruptedCalls) {
    struct Case {
        std::vector<int> errors;  // errno of each failing call before one that returns 7
        int calls;                // calls made
        long result;
    };
    const std::vector<Case> cases = {
        {{}, 1, 7},        {{EINTR}, 2, 7},       {{EINTR, EINTR, EINTR}, 4, 7},
        {{EAGAIN}, 1, -1}, {{EINTR, EIO}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.errors));
        int calls = 0;
        long result = platform::RetryOnInterrupt([&]() -> long {
            std::size_t k = static_cast<std::size_t>(calls++);
            if (k < c.errors.size()) {
                errno = c.errors[k];
                return -1;
            }
            return 7;
        });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result, c.result);
    }
}

TEST(FilesTest, OpenFileForReadFailures) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    WriteFile(dir / "plain", "x\n");
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {dir / "missing", ENOENT},    {dir.Path(), EISDIR}, {dir / "fifo", EINVAL},
        {dir / "plain/sub", ENOTDIR}, {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::TFileHandle fd = 99;
        std::uint64_t size = 99;
        EXPECT_EQ(Describe(platform::OpenFileForRead(c.path, fd, size)),
                  Describe(TStatus::Error(c.error)));
        EXPECT_EQ(fd, -1);
    }
}

TEST(FilesTest, ReadFullyReadsAllOrReportsTheShortFile) {
    TempDir dir;
    WriteFile(dir / "f", "12345");
    platform::TFileHandle fd = platform::kNoFile;
    std::uint64_t size = 0;
    ASSERT_TRUE(platform::OpenFileForRead(dir / "f", fd, size).Ok());
    EXPECT_EQ(size, 5u);
    char buf[8] = {};
    EXPECT_EQ(Describe(platform::ReadFully(fd, buf, 3)), "ok");
    EXPECT_EQ(std::string(buf, 3), "123");
    // Two bytes are left: asking for four meets the end of the file.
    EXPECT_EQ(Describe(platform::ReadFully(fd, buf, 4)), Describe(TStatus::Error(EIO)));
    platform::CloseFile(fd);
}

TEST(FilesTest, WriteFullyFailureIsAWriteError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    // Writing to the reading end of a pipe fails with EBADF.
    EXPECT_EQ(Describe(platform::WriteFully(fds[0], "x", 1)), Describe(TStatus::WriteError(EBADF)));
    ::close(fds[0]);
}

TEST(FilesTest, AtomicWriterCommitsOrLeavesTheTargetAlone) {
    TempDir dir;
    WriteFile(dir / "target", "old");
    {
        platform::TAtomicFileWriter out;
        ASSERT_EQ(Describe(out.Open(dir / "target")), "ok");
        ASSERT_EQ(Describe(out.Write("new", 3)), "ok");
        EXPECT_EQ(ReadFile(dir / "target"), "old");  // untouched until Commit
        EXPECT_EQ(dir.Entries().size(), 2u);         // the target and the temporary file
    }
    EXPECT_EQ(ReadFile(dir / "target"), "old");
    EXPECT_EQ(dir.Entries(), V{"target"});  // abandoned: the temporary file went
    platform::TAtomicFileWriter out;
    ASSERT_EQ(Describe(out.Open(dir / "target")), "ok");
    ASSERT_EQ(Describe(out.Write("new", 3)), "ok");
    EXPECT_EQ(Describe(out.Commit()), "ok");
    EXPECT_EQ(ReadFile(dir / "target"), "new");
    EXPECT_EQ(dir.Entries(), V{"target"});
}

TEST(FilesTest, AtomicWriterOpenFailures) {
    TempDir dir;
    WriteFile(dir / "readonly", "precious");
    ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {dir / "readonly", EACCES},
        {dir / "nofolder/x", ENOENT},
        {dir / "folder", EISDIR},
        {dir / "fifo", EINVAL},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::TAtomicFileWriter out;
        EXPECT_EQ(Describe(out.Open(c.path)), Describe(TStatus::Error(c.error)));
    }
    EXPECT_EQ(ReadFile(dir / "readonly"), "precious");
    EXPECT_EQ(dir.Entries(), (V{"fifo", "folder", "readonly"}));
}

TEST(FilesTest, CopyFileReplace) {
    TempDir dir;
    WriteFile(dir / "src.txt", std::string("bytes\0\r\n", 8));
    ::chmod((dir / "src.txt").c_str(), 0600);
    WriteFile(dir / "src.txt.bak", "older backup");
    EXPECT_TRUE(platform::CopyFileReplace(dir / "src.txt", dir / "src.txt.bak").Ok());
    EXPECT_EQ(ReadFile(dir / "src.txt.bak"), std::string("bytes\0\r\n", 8));
    EXPECT_EQ(ModeOf(dir / "src.txt.bak"), 0600u);
    EXPECT_FALSE(platform::CopyFileReplace(dir / "missing", dir / "copy").Ok());
    EXPECT_FALSE(platform::CopyFileReplace(dir / "src.txt", dir / "nofolder/copy").Ok());
    EXPECT_EQ(dir.Entries(), (V{"src.txt", "src.txt.bak"}));
}

TEST(FilesTest, FailedCopySaysWhy) {
    TempDir dir;
    WriteFile(dir / "src", "x");
    WriteFile(dir / "readonly", "old");
    ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    struct Case {
        std::string source, target;
        int error;
    };
    const std::vector<Case> cases = {
        {dir / "missing", dir / "copy", ENOENT},      {dir / "folder", dir / "copy", EISDIR},
        {dir / "src", dir / "nofolder/copy", ENOENT}, {dir / "src", dir / "readonly", EACCES},
        {dir / "src", dir / "folder", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target);
        EXPECT_EQ(Describe(platform::CopyFileReplace(c.source, c.target)),
                  Describe(TStatus::Error(c.error)));
    }
    EXPECT_EQ(ReadFile(dir / "readonly"), "old");
    EXPECT_EQ(dir.Entries(), (V{"folder", "readonly", "src"}));
}

TEST(FilesTest, ExistenceTests) {
    using platform::TFileKind;
    TempDir dir;
    WriteFile(dir / "f", "");
    ::mkdir((dir / "d").c_str(), 0755);
    ::symlink("f", (dir / "lf").c_str());
    ::symlink("d", (dir / "ld").c_str());
    ::mkfifo((dir / "p").c_str(), 0644);
    struct Case {
        std::string path;
        bool file, folder;
        TFileKind kind;
    };
    for (const Case& c : {Case{dir / "f", true, false, TFileKind::Regular},
                          Case{dir / "d", false, true, TFileKind::Folder},
                          Case{dir / "lf", true, false, TFileKind::Regular},
                          Case{dir / "ld", false, true, TFileKind::Folder},
                          Case{dir / "p", false, false, TFileKind::Stream},
                          Case{"/dev/null", false, false, TFileKind::Stream},
                          Case{dir / "none", false, false, TFileKind::Missing},
                          Case{"", false, false, TFileKind::Missing}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::FileExists(c.path), c.file);
        EXPECT_EQ(platform::DirectoryExists(c.path), c.folder);
        EXPECT_EQ(platform::KindOf(c.path), c.kind);
    }
    EXPECT_TRUE(platform::RemoveFile(dir / "f").Ok());
    EXPECT_EQ(Describe(platform::RemoveFile(dir / "f")), Describe(TStatus::Error(ENOENT)));
}

TEST(FilesTest, SameFileFollowsLinks) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    WriteFile(dir / "g", "x");
    ::symlink("f", (dir / "lf").c_str());
    ::link((dir / "f").c_str(), (dir / "hf").c_str());
    struct Case {
        std::string a, b;
        bool same;
    };
    for (const Case& c : {Case{dir / "f", dir / "f", true}, Case{dir / "f", dir / "lf", true},
                          Case{dir / "hf", dir / "./f", true}, Case{dir / "f", dir / "g", false},
                          Case{dir / "none", dir / "none", false}, Case{"", "", false}}) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(platform::SameFile(c.a, c.b), c.same);
    }
    int fd = ::open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::SameFile(dir / "lf", fd));
    EXPECT_FALSE(platform::SameFile(dir / "g", fd));
    EXPECT_FALSE(platform::IsTerminal(fd));
    ::close(fd);
}

TEST(FilesTest, InputSizeHintCountsFromTheOffsetOfRegularFilesOnly) {
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    platform::TFileHandle fd = platform::kNoFile;
    std::uint64_t size = 99;
    ASSERT_TRUE(platform::OpenInputForRead(dir / "f", fd, size).Ok());
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    EXPECT_EQ(platform::InputSizeHint(fd), 6u);
    char buf[16];
    std::size_t got = 0;
    EXPECT_EQ(Describe(platform::ReadSome(fd, buf, sizeof buf, got)), "ok");
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(Describe(platform::ReadSome(fd, buf, sizeof buf, got)), "ok");
    EXPECT_EQ(got, 0u);  // the end
    platform::CloseFile(fd);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(platform::InputSizeHint(fds[0]), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(Describe(platform::OpenInputForRead(dir.Path(), fd, size)),
              Describe(TStatus::Error(EISDIR)));
    EXPECT_EQ(fd, -1);
}

}  // namespace
}  // namespace qm
