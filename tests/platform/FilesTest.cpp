// The file services: opening and reading whole files, the atomic writer, the byte copy that
// replaces its target, removal and existence tests, and the status every failing call returns.
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using platform::TStatus;
using test::kNobody;
using test::kStranger;
using test::LinkTarget;
using test::MakeFolder;
using test::MakeLink;
using test::ModeOf;
using test::ReadFile;
using test::SetOwner;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

// A status as text, so that a failed comparison shows both sides: "ok", or the error number's
// message with "(write)" for a write error.
std::string Describe(const TStatus& s) {
    if (s.Ok())
        return "ok";
    // Both suffixes tell apart statuses whose messages could be equal, so a write error EBADF
    // shows "Bad file descriptor (write)" and does not compare equal to a plain EBADF.
    return s.Message() + (s.IsWriteError() ? " (write)" : "") +
           (s.IsTargetChanged() ? " (changed)" : "");
}

TEST(StatusTest, CarriesTheErrorNumberAndTheSystemMessage) {
    const TStatus ok;
    EXPECT_TRUE(ok.Ok());
    EXPECT_EQ(ok.Errno(), 0);
    EXPECT_EQ(ok.Message(), "");
    EXPECT_FALSE(ok.IsWriteError());

    // Error and WriteError both carry the number and its message; what sets them apart is the
    // write flag, which is checked on each.
    const TStatus denied = TStatus::Error(EACCES);
    EXPECT_FALSE(denied.Ok());
    EXPECT_EQ(denied.Errno(), EACCES);
    EXPECT_EQ(denied.Message(), "Permission denied");
    EXPECT_FALSE(denied.IsWriteError());

    const TStatus full = TStatus::WriteError(ENOSPC);
    EXPECT_EQ(full.Errno(), ENOSPC);
    EXPECT_EQ(full.Message(), "No space left on device");
    EXPECT_TRUE(full.IsWriteError());

    // FromErrno takes whatever errno holds at the time of the call, so nothing that could
    // overwrite errno may come between the failing call and it.
    errno = ENOENT;
    EXPECT_EQ(TStatus::FromErrno().Errno(), ENOENT);
}

// The texts are compared word for word and are glibc's wording, which also has a fallback that
// names the number it does not know.
TEST(StatusTest, SystemMessageOfKnownAndUnknownNumbers) {
    EXPECT_EQ(platform::SystemMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::SystemMessage(EISDIR), "Is a directory");
    EXPECT_EQ(platform::SystemMessage(ENOMEM), "Cannot allocate memory");
    EXPECT_EQ(platform::SystemMessage(987654), "Unknown error 987654");
}

TEST(StatusTest, RetryOnInterruptRepeatsOnlyInterruptedCalls) {
    struct Case {
        std::vector<int> Errors;  // errno of each failing call before one that returns 7
        int Calls;                // calls made
        long Result;
    };
    // For {EINTR, EIO} the first call is interrupted and made again, the second fails with EIO and
    // its -1 is handed back at once: two calls, result -1. EAGAIN is not an interrupt, so one call
    // is all it gets.
    const std::vector<Case> cases = {
        {{}, 1, 7},        {{EINTR}, 2, 7},       {{EINTR, EINTR, EINTR}, 4, 7},
        {{EAGAIN}, 1, -1}, {{EINTR, EIO}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Errors));
        int calls = 0;
        long result = platform::RetryOnInterrupt([&]() -> long {
            // The counter is also the index into Errors: call k fails with Errors[k], and the
            // first call past the end of the list succeeds with 7.
            std::size_t k = static_cast<std::size_t>(calls++);
            if (k < c.Errors.size()) {
                errno = c.Errors[k];
                return -1;
            }
            return 7;
        });
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(result, c.Result);
    }
}

// Each path must fail with its own error number and leave the handle at -1, so a caller who closes
// or tests the handle after a failure never meets a leftover number.
TEST(FilesTest, OpenFileForReadFailures) {
    TempDir dir;
    // Nobody opens the writing end of this FIFO, so a plain blocking open for reading would hang
    // here. The expected EINVAL has to come back without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    WriteFile(dir / "plain", "x\n");
    struct Case {
        std::string Path;
        int Error;
    };
    const std::vector<Case> cases = {
        {dir / "missing", ENOENT},    {dir.Path(), EISDIR}, {dir / "fifo", EINVAL},
        {dir / "plain/sub", ENOTDIR}, {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        // The handle starts at 99 so that the check for -1 below proves the call itself reset it.
        platform::TFileHandle fd = 99;
        std::uint64_t size = 99;
        EXPECT_EQ(Describe(platform::OpenFileForRead(c.Path, fd, size)),
                  Describe(TStatus::Error(c.Error)));
        EXPECT_EQ(fd, -1);
    }
}

TEST(FilesTest, WriteFullyFailureIsAWriteError) {
    // The reading end is the one kept. A write to it fails with EBADF, whereas a write to a pipe
    // without readers would raise SIGPIPE and could end the test program.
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
        // This writer goes out of scope without a Commit. Its destructor must then drop the
        // temporary file and leave "old" in the target, which the checks after the block confirm.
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

// An interrupt that ends the process mid-save takes the temporary file with it; the target is
// untouched. Also through a link to the folder, whose real path is where the file lies.
TEST(FilesTest, AtomicWriterTemporaryGoesWithAnInterrupt) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink("real", dir / "link");
    for (const char* target : {"real/target", "link/target"}) {
        for (int sig : {SIGINT, SIGTERM}) {
            // The target is written afresh for each of the four rounds (two paths, two signals),
            // so one round's outcome cannot hide the next one's.
            WriteFile(dir / "real/target", "old");
            const std::string path = dir / target;
            // The signal has to end a whole process, so the save runs in a child. The returned
            // texts appear only if the writer failed or the process outlived the signal, and the
            // TermSignal check then fails and prints them.
            test::ChildResult r = test::RunInChild({}, [&]() -> std::string {
                platform::TAtomicFileWriter out;
                if (!out.Open(path).Ok() || !out.Write("new", 3).Ok())
                    return "cannot write";
                ::raise(sig);
                return "not ended by the signal";
            });
            EXPECT_EQ(r.TermSignal, sig) << target << " " << r.Out << r.Err << r.Failure;
            EXPECT_EQ(ReadFile(dir / "real/target"), "old") << target;
            const std::vector<std::string> left = test::FolderEntries(dir / "real");
            EXPECT_EQ(left, V{"target"}) << target << " signal " << sig;
        }
    }
}

TEST(FilesTest, AtomicWriterOpenFailures) {
    TempDir dir;
    // Replacing a file by a rename needs write permission on the folder and not on the file. The
    // writer must therefore refuse a read-only target itself, or the save would succeed and
    // "precious" would be gone.
    WriteFile(dir / "readonly", "precious");
    ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string Path;
        int Error;
    };
    const std::vector<Case> cases = {
        {dir / "readonly", EACCES},
        {dir / "nofolder/x", ENOENT},
        {dir / "folder", EISDIR},
        {dir / "fifo", EINVAL},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        platform::TAtomicFileWriter out;
        EXPECT_EQ(Describe(out.Open(c.Path)), Describe(TStatus::Error(c.Error)));
    }
    EXPECT_EQ(ReadFile(dir / "readonly"), "precious");
    // The names come back sorted, and the absence of any other name shows that no failed Open left
    // a temporary file behind.
    EXPECT_EQ(dir.Entries(), (V{"fifo", "folder", "readonly"}));
}

TEST(FilesTest, CopyFileReplace) {
    TempDir dir;
    // The length is given because the text holds a NUL: "bytes" is 5, then NUL, CR and LF make 8.
    // Without it the string would end after 5 bytes and the test would not show that the copy is
    // binary.
    WriteFile(dir / "src.txt", std::string("bytes\0\r\n", 8));
    ::chmod((dir / "src.txt").c_str(), 0600);
    WriteFile(dir / "src.txt.bak", "older backup");
    EXPECT_TRUE(platform::CopyFileReplace(dir / "src.txt", dir / "src.txt.bak").Ok());
    EXPECT_EQ(ReadFile(dir / "src.txt.bak"), std::string("bytes\0\r\n", 8));
    // The replaced backup takes the source's mode 0600, so a private file does not become readable
    // through its copy.
    EXPECT_EQ(ModeOf(dir / "src.txt.bak"), 0600u);
    EXPECT_FALSE(platform::CopyFileReplace(dir / "missing", dir / "copy").Ok());
    EXPECT_FALSE(platform::CopyFileReplace(dir / "src.txt", dir / "nofolder/copy").Ok());
    EXPECT_EQ(dir.Entries(), (V{"src.txt", "src.txt.bak"}));
}

// Errors on the source side and on the target side both come back as plain errors, without the
// write mark, because each of these copies fails before any bytes are written to a file.
TEST(FilesTest, FailedCopySaysWhy) {
    TempDir dir;
    WriteFile(dir / "src", "x");
    WriteFile(dir / "readonly", "old");
    ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    struct Case {
        std::string Source, Target;
        int Error;
    };
    // The same number can come from either side: a folder as the source and a folder as the target
    // both give EISDIR, and a missing source and a missing target folder both give ENOENT.
    const std::vector<Case> cases = {
        {dir / "missing", dir / "copy", ENOENT},      {dir / "folder", dir / "copy", EISDIR},
        {dir / "src", dir / "nofolder/copy", ENOENT}, {dir / "src", dir / "readonly", EACCES},
        {dir / "src", dir / "folder", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source + " -> " + c.Target);
        EXPECT_EQ(Describe(platform::CopyFileReplace(c.Source, c.Target)),
                  Describe(TStatus::Error(c.Error)));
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
        std::string Path;
        bool File, Folder;
        TFileKind Kind;
    };
    // Links count as what they lead to, so "ld" is a folder and "lf" a regular file. A FIFO and a
    // character device such as /dev/null share the kind Stream, and for them both existence tests
    // say false although the path exists.
    for (const Case& c : {Case{dir / "f", true, false, TFileKind::Regular},
                          Case{dir / "d", false, true, TFileKind::Folder},
                          Case{dir / "lf", true, false, TFileKind::Regular},
                          Case{dir / "ld", false, true, TFileKind::Folder},
                          Case{dir / "p", false, false, TFileKind::Stream},
                          Case{"/dev/null", false, false, TFileKind::Stream},
                          Case{dir / "none", false, false, TFileKind::Missing},
                          Case{"", false, false, TFileKind::Missing}}) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(platform::FileExists(c.Path), c.File);
        EXPECT_EQ(platform::DirectoryExists(c.Path), c.Folder);
        EXPECT_EQ(platform::KindOf(c.Path), c.Kind);
    }
    EXPECT_TRUE(platform::RemoveFile(dir / "f").Ok());
    // Removing the same name again reports ENOENT; a missing file is an error to RemoveFile and
    // not a silent success.
    EXPECT_EQ(Describe(platform::RemoveFile(dir / "f")), Describe(TStatus::Error(ENOENT)));
}

TEST(FilesTest, SameFileFollowsLinks) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    WriteFile(dir / "g", "x");
    ::symlink("f", (dir / "lf").c_str());
    ::link((dir / "f").c_str(), (dir / "hf").c_str());
    struct Case {
        std::string A, B;
        bool Same;
    };
    // Sameness is decided by the file and not by its name or bytes: "hf" and "./f" are one file
    // under two names, while "f" and "g" hold equal bytes and differ. A path that cannot be found
    // is not even the same as itself.
    for (const Case& c : {Case{dir / "f", dir / "f", true}, Case{dir / "f", dir / "lf", true},
                          Case{dir / "hf", dir / "./f", true}, Case{dir / "f", dir / "g", false},
                          Case{dir / "none", dir / "none", false}, Case{"", "", false}}) {
        SCOPED_TRACE(c.A + " | " + c.B);
        EXPECT_EQ(platform::SameFile(c.A, c.B), c.Same);
    }
    int fd = ::open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The overload taking a descriptor compares a path with a file already open, again through the
    // link.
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
    // Four of the ten bytes are behind the offset, so six remain. A hint that gave the whole file
    // size would be 10 here.
    EXPECT_EQ(platform::InputSizeHint(fd), 6u);
    char buf[16];
    std::size_t got = 0;
    EXPECT_EQ(Describe(platform::ReadSome(fd, buf, sizeof buf, got)), "ok");
    EXPECT_EQ(got, 6u);
    // The end of the input is an "ok" status with a count of zero, so a reading loop must stop on
    // the count and not wait for an error.
    EXPECT_EQ(Describe(platform::ReadSome(fd, buf, sizeof buf, got)), "ok");
    EXPECT_EQ(got, 0u);  // the end
    platform::CloseFile(fd);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe has no size to ask for, so the hint is 0. Zero therefore does not mean that the input
    // is empty.
    EXPECT_EQ(platform::InputSizeHint(fds[0]), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
    // The directory is refused at the open, before any read, and fd, which still held the number
    // of the closed file, is set to -1.
    EXPECT_EQ(Describe(platform::OpenInputForRead(dir.Path(), fd, size)),
              Describe(TStatus::Error(EISDIR)));
    EXPECT_EQ(fd, -1);
}

// Folders as another user finds them on a shared machine, for a save run by `runner`:
//   private/  0700, the runner's, holding the runner's file "secret"
//   home/     0755, the runner's
//   common/   01777, root's: sticky and world-writable, like /tmp
//   open/     0777, root's: world-writable without the sticky bit
//   sticky/   01755, root's: sticky, writable by root alone
// REQUIRES: running as root.
struct SharedFolders {
    // The temporary folder itself is set to 0755 first, because the runner may be another user and
    // has to pass through it to reach anything below.
    explicit SharedFolders(int runner) : Runner(runner) {
        ::chmod(Dir.Path().c_str(), 0755);
        MakeFolder(Dir / "private", 0700);
        WriteFile(Dir / "private/secret", "secret");
        MakeFolder(Dir / "home", 0755);
        // These three are handed to the runner. The other folders stay with root, who creates
        // them, and the link cases depend on that: a link owned by root in "common" belongs to the
        // folder's owner.
        for (const char* mine : {"private", "private/secret", "home"})
            SetOwner(Dir / mine, runner);
        MakeFolder(Dir / "common", 01777);
        MakeFolder(Dir / "open", 0777);
        MakeFolder(Dir / "sticky", 01755);
    }
    // Makes the link `path` (under the folder) -> `target`, owned by `owner`.
    void Link(const std::string& target, const std::string& path, int owner) {
        // The target is stored as written, so a relative one is read from the folder the link lies
        // in: "../private/secret" at "common/out" leads to "private/secret".
        MakeLink(target, Dir / path);
        SetOwner(Dir / path, owner);
    }
    // Names of files anywhere here that look like a writer's temporary file.
    std::string Leftovers() const {
        // An empty result means that nothing was left. Otherwise the full paths are joined, each
        // followed by a space, so that a failed comparison with "" shows where the files are.
        std::string found;
        for (const char* folder : {"private", "home", "common", "open", "sticky"}) {
            std::string path = Dir / folder;
            for (const auto& name : Entries(path)) {
                // The last four characters must be ".tmp" with at least one character before them,
                // so "a.tmp" counts and a file named just ".tmp" does not.
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                    found += path + "/" + name + " ";
            }
        }
        return found;
    }
    static V Entries(const std::string& folder);

    TempDir Dir;
    int Runner;
};

// Runs `body` in a child process as `runner`: the body's text, or why the child failed.
std::string RunAs(int runner, const std::function<std::string()>& body) {
    // A child that could not run properly yields a text in angle brackets, which equals neither
    // "ok" nor a system message, so a broken setup fails the comparison instead of passing for a
    // refusal.
    test::ChildResult r = test::RunInChildAs(runner, body);
    return r.Failure.empty() && r.ExitCode == 0 ? r.Out
                                                : "<child failed: " + r.Failure + r.Err + ">";
}

// In a sticky, world-writable folder a link is followed only if it belongs to the user following
// it or to the folder's owner. Elsewhere the owner of the link does not matter. The cases vary one
// of these conditions at a time, then put the link on a second hop or in the middle of the path.
TEST(SaveLinks, FollowedOnlyAsTheProtectedSymlinksRuleAllows) {
    if (const std::string why = test::SecondUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* Name;
        std::vector<std::vector<std::string>> Links;  // target, path, owner ("runner", "root" or
                                                      // "stranger")
        std::string Save;                             // what the writer is opened on
        bool Followed;
    };
    // Traced for the first case: "common" is 01777 and root's, the link is a stranger's, and the
    // runner is nobody. The link's owner is neither the runner nor the folder's owner, so Open
    // gives EACCES and "secret" keeps its bytes. With the owner "root" the link matches the
    // folder's owner and the save goes through.
    const std::vector<Case> cases = {
        {"a stranger's link in a shared folder",
         {{"../private/secret", "common/out", "stranger"}},
         "common/out",
         false},
        {"a stranger's absolute link in a shared folder",
         {{"{dir}/private/secret", "common/out", "stranger"}},
         "common/out",
         false},
        {"the runner's own link in a shared folder",
         {{"../private/secret", "common/out", "runner"}},
         "common/out",
         true},
        {"the shared folder's owner's link",
         {{"../private/secret", "common/out", "root"}},
         "common/out",
         true},
        {"a stranger's link in a world-writable folder without the sticky bit",
         {{"../private/secret", "open/out", "stranger"}},
         "open/out",
         true},
        {"a stranger's link in a sticky folder that only its owner may write",
         {{"../private/secret", "sticky/out", "stranger"}},
         "sticky/out",
         true},
        {"the runner's link to a stranger's link in a shared folder (the second hop)",
         {{"../common/hop", "home/out", "runner"}, {"../private/secret", "common/hop", "stranger"}},
         "home/out",
         false},
        {"a stranger's link to a folder on the way",
         {{"../private", "common/dir", "stranger"}},
         "common/dir/secret",
         false},
        {"the runner's link to a folder on the way",
         {{"../private", "common/dir", "runner"}},
         "common/dir/secret",
         true},
    };
    // Root is tried as well because ordinary permission checks do not stop it, yet the link rule
    // has to hold for it just the same.
    for (int runner : {0, kNobody}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (runner == 0 ? ", run by root" : ", run by nobody"));
            SharedFolders f(runner);
            for (const auto& l : c.Links) {
                std::string target = l[0];
                // The table is built before any temporary folder exists, so an absolute target is
                // written with "{dir}" in front. Those five characters are swapped for the real
                // path here.
                if (target.rfind("{dir}", 0) == 0)
                    target = f.Dir.Path() + target.substr(5);
                f.Link(target, l[1], l[2] == "runner" ? runner : l[2] == "root" ? 0 : kStranger);
            }
            const std::string save = f.Dir / c.Save;
            // The whole save happens in the child, under the runner's user id. Each step runs only
            // if the one before succeeded, so the text returned is that of the first failure, or
            // "ok".
            std::string outcome = RunAs(runner, [&] {
                platform::TAtomicFileWriter out;
                TStatus status = out.Open(save);
                if (status.Ok())
                    status = out.Write("new", 3);
                if (status.Ok())
                    status = out.Commit();
                return Describe(status);
            });
            EXPECT_EQ(outcome, c.Followed ? "ok" : Describe(TStatus::Error(EACCES)));
            // The bytes are read back apart from the status, so a save that reported a refusal but
            // had already written through the link would still be caught.
            EXPECT_EQ(ReadFile(f.Dir / "private/secret"), c.Followed ? "new" : "secret");
            EXPECT_EQ(LinkTarget(f.Dir / c.Links[0][1]).empty(), false);  // the link stays
            EXPECT_EQ(f.Leftovers(), "");
        }
    }
}

// A copy treats a link at its own name unlike a save does: the link is replaced by a plain file,
// whoever it belongs to, and its target is not written. Links to folders on the way are still
// subject to the rule for followed links.
TEST(SaveLinks, CopyReplacesALinkAtItsNameAndNeverWritesThroughIt) {
    if (const std::string why = test::SecondUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* Name;
        std::string LinkPath, Owner, CopyTo;
        std::string RootOutcome, NobodyOutcome;  // of the copy
    };
    const std::string denied = Describe(TStatus::Error(EACCES));
    // EPERM is what the kernel gives when a rename would displace another user's entry in a sticky
    // folder, so it differs from the EACCES of a link that may not be followed.
    const std::string notPermitted = Describe(TStatus::Error(EPERM));
    const std::vector<Case> cases = {
        // Root may replace any name in a sticky folder; nobody may not replace a stranger's.
        {"a stranger's link at the copy's name in a shared folder", "common/in.bak", "stranger",
         "common/in.bak", "ok", notPermitted},
        {"the runner's own link at the copy's name", "home/in.bak", "runner", "home/in.bak", "ok",
         "ok"},
        {"a stranger's link to a folder on the way", "common/dir", "stranger", "common/dir/in.bak",
         denied, denied},
    };
    for (int runner : {0, kNobody}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (runner == 0 ? ", run by root" : ", run by nobody"));
            SharedFolders f(runner);
            WriteFile(f.Dir / "home/in", "source bytes");
            SetOwner(f.Dir / "home/in", runner);
            // If the copy's path is not the link's own path, the link stands for a folder on the
            // way and must lead to "private" itself rather than to the file in it.
            const bool toFolder = c.CopyTo != c.LinkPath;
            f.Link(toFolder ? "../private" : "../private/secret", c.LinkPath,
                   c.Owner == "runner" ? runner : kStranger);
            const std::string copyTo = f.Dir / c.CopyTo;
            std::string outcome = RunAs(runner, [&] {
                return Describe(platform::CopyFileReplace(f.Dir / "home/in", copyTo));
            });
            const std::string& expected = runner == 0 ? c.RootOutcome : c.NobodyOutcome;
            EXPECT_EQ(outcome, expected);
            EXPECT_EQ(ReadFile(f.Dir / "private/secret"), "secret");
            // This catches a copy that went through the folder link: it would have left an
            // "in.bak" beside the secret.
            EXPECT_EQ(SharedFolders::Entries(f.Dir / "private"), V{"secret"});
            if (expected == "ok") {
                EXPECT_EQ(LinkTarget(copyTo), "<not a link>");
                EXPECT_EQ(ReadFile(copyTo), "source bytes");
            } else {
                // After a refusal the link must still be a link, so a failed copy has not removed
                // the old entry first.
                EXPECT_NE(LinkTarget(f.Dir / c.LinkPath), "<not a link>");
            }
            EXPECT_EQ(f.Leftovers(), "");
        }
    }
}

// If the copy kept the replaced file's owner or mode, whoever had placed a file at the backup's
// name could read the private bytes. Owner, group and mode must all come from the source.
TEST(SaveLinks, CopyTakesTheSourcesOwnerNeverThatOfTheFileItReplaces) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    TempDir dir;
    MakeFolder(dir / "common", 01777);
    // A stranger laid a file of their own, open to all, at the backup's name.
    WriteFile(dir / "common/in.bak", "bait");
    ASSERT_EQ(::chmod((dir / "common/in.bak").c_str(), 0666), 0);
    SetOwner(dir / "common/in.bak", kStranger);
    // The first round replaces the stranger's file, the second the copy that the first round made,
    // so the owner has to change from root to nobody as well.
    for (int owner : {0, kNobody}) {
        SCOPED_TRACE("the source's owner: " + std::to_string(owner));
        WriteFile(dir / "in", "private bytes");
        ASSERT_EQ(::chmod((dir / "in").c_str(), 0640), 0);
        SetOwner(dir / "in", owner);
        EXPECT_EQ(Describe(platform::CopyFileReplace(dir / "in", dir / "common/in.bak")), "ok");
        struct stat st;
        ASSERT_EQ(::stat((dir / "common/in.bak").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(owner));
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(owner));
        // The mask keeps the permission, set-id and sticky bits and drops the file type that
        // st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(ReadFile(dir / "common/in.bak"), "private bytes");
    }
}

// A directory iterator promises no order, so the names are sorted to make comparison with a fixed
// list possible.
V SharedFolders::Entries(const std::string& folder) {
    V names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveLinks, OwnLinksAreFollowedWithoutRoot) {
    // What every user has: links of their own, in their own folders and in a sticky one.
    TempDir dir;
    MakeFolder(dir / "sticky", 01777);
    WriteFile(dir / "real/target", "old");
    // Opening "chain" takes two hops: to "sticky/own", then to "../real/target" read from inside
    // "sticky", which is "real/target". The link in the sticky folder is followed because the user
    // running the test owns it.
    MakeLink("../real/target", dir / "sticky/own");
    MakeLink("sticky/own", dir / "chain");
    platform::TAtomicFileWriter out;
    ASSERT_EQ(Describe(out.Open(dir / "chain")), "ok");
    ASSERT_EQ(Describe(out.Write("new", 3)), "ok");
    EXPECT_EQ(Describe(out.Commit()), "ok");
    EXPECT_EQ(ReadFile(dir / "real/target"), "new");
    // The save replaces the file at the end of the chain. Had it renamed over the name it was
    // given, "chain" would now be a plain file and "real/target" still "old".
    EXPECT_EQ(LinkTarget(dir / "chain"), "sticky/own");
    EXPECT_EQ(dir.Entries(), (V{"chain", "real", "sticky"}));
}

TEST(SaveLinks, WhatTheResolutionRefuses) {
    TempDir dir;
    WriteFile(dir / "file", "old");
    MakeLink("loop2", dir / "loop1");
    MakeLink("loop1", dir / "loop2");
    struct Case {
        std::string Path;
        int Error;
    };
    // A circle of links gives ELOOP at the end of a path and in the middle of it. A trailing slash
    // demands a folder, so "file/" is ENOTDIR, while a path that does name a folder is EISDIR.
    std::vector<Case> cases = {
        {dir / "loop1", ELOOP},     {dir / "file/x", ENOTDIR},   {dir / "file/", ENOTDIR},
        {dir.Path() + "/", EISDIR}, {dir / "missing/x", ENOENT}, {"/", EISDIR},
        {dir / "loop1/x", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        platform::TAtomicFileWriter out;
        EXPECT_EQ(Describe(out.Open(c.Path)), Describe(TStatus::Error(c.Error)));
    }
    EXPECT_EQ(ReadFile(dir / "file"), "old");
}

TEST(AtomicWriter, ExpectedTargetThatChangedIsNotReplaced) {
    struct Case {
        const char* Name;
        // The change runs after the new bytes are written and before Commit, so only a check made
        // in Commit can notice it.
        std::function<void(const std::string&)> Change;  // done between Open and Commit
        std::string Left;                                // the target's bytes afterwards
    };
    // Left also says what Commit should return: "new" means that the save went through, anything
    // else that it was refused and another's bytes were kept.
    const std::vector<Case> cases = {
        {"unchanged", [](const std::string&) {}, "new"},
        {"a line appended",
         [](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "more\n", 5), 5);
             ::close(fd);
         },
         "old\nmore\n"},
        {"rewritten in place, same size, later time",
         [](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::write(fd, "OLD\n", 4), 4);
             // UTIME_OMIT leaves the access time as it is. The second entry moves the modification
             // time far from the recorded one, because the size stays at 4 bytes.
             struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ASSERT_EQ(::futimens(fd, later), 0);
             ::close(fd);
         },
         "OLD\n"},
        {"rewritten in place, the modification time set back (as touch -r does)",
         [](const std::string& p) {
             struct stat before;
             ASSERT_EQ(::stat(p.c_str(), &before), 0);
             int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::write(fd, "OLD\n", 4), 4);
             // With the old modification time put back, size and modification time both match the
             // recorded ones. The inode's change time still moves, since no call can set it to a
             // chosen value.
             struct timespec same[2] = {{0, UTIME_OMIT}, before.st_mtim};
             ASSERT_EQ(::futimens(fd, same), 0);
             ::close(fd);
         },
         "OLD\n"},
        {"replaced by another file",
         [](const std::string& p) {
             // The new file has the same bytes and the same size, so what gives it away is that
             // another file now stands at the path.
             WriteFile(p + ".other", "old\n");
             ASSERT_EQ(::rename((p + ".other").c_str(), p.c_str()), 0);
         },
         "old\n"},
        {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir / "target";
        WriteFile(path, "old\n");
        // The identity is taken from an open descriptor, as a program would do while loading, and
        // is given to the writer before Open. From then on the target must still be that file in
        // that state.
        platform::TFileIdentity loaded;
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_EQ(Describe(platform::IdentifyFile(fd, loaded)), "ok");
        ::close(fd);
        EXPECT_EQ(loaded.Size, 4u);

        platform::TAtomicFileWriter out;
        out.SetExpectedTarget(loaded);
        ASSERT_EQ(Describe(out.Open(path)), "ok");
        ASSERT_EQ(Describe(out.Write("new", 3)), "ok");
        c.Change(path);
        const bool unchanged = c.Left == "new";
        EXPECT_EQ(Describe(out.Commit()), unchanged ? "ok" : Describe(TStatus::TargetChanged()));
        EXPECT_EQ(ReadFile(path), c.Left);
        // A loop rather than a comparison with a fixed list, because in the "removed" case the
        // folder is rightly empty: Commit must not bring the target back.
        for (const auto& name : dir.Entries())
            EXPECT_EQ(name, "target");  // no temporary file is left
    }
}

TEST(AtomicWriter, CommitHookSeesEveryTargetFirst) {
    TempDir dir;
    std::vector<std::string> seen;
    // The hook reads the target while it runs, so "copy=<missing>" and "src=s" prove that it is
    // called before the replacement, for a copy as well as for a save.
    platform::SetCommitHookForTesting(
        [&](const std::string& target) { seen.push_back(target + "=" + ReadFile(target)); });
    WriteFile(dir / "src", "s");
    EXPECT_TRUE(platform::CopyFileReplace(dir / "src", dir / "copy").Ok());
    platform::TAtomicFileWriter out;
    ASSERT_EQ(Describe(out.Open(dir / "src")), "ok");
    EXPECT_EQ(Describe(out.Commit()), "ok");
    // The hook is global and refers to a local variable, so it must be cleared before this test
    // returns, or a later commit would use a dead object.
    platform::SetCommitHookForTesting(nullptr);
    EXPECT_EQ(seen, (V{dir / "copy=<missing>", dir / "src=s"}));
}

// The names in `folder` of a writer's temporary files.
V Temporaries(const std::string& folder) {
    V found;
    for (const auto& name : test::FolderEntries(folder)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            found.push_back(name);
    }
    return found;
}

// Whether user nobody can open `path` for reading.
std::string NobodyOpens(const std::string& path) {
    return RunAs(kNobody, [&] {
        // The open is really tried, in a child with nobody's user id, because root would be let in
        // whatever the mode says.
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return std::string("refused");
        ::close(fd);
        return std::string("opened");
    });
}

// Saves "new" over `path` (expected as `loaded`, with a backup at path + ".bak" if `backup`).
TStatus SaveOver(const std::string& path, bool backup) {
    platform::TFileIdentity loaded;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || !platform::IdentifyFile(fd, loaded).Ok())
        return TStatus::FromErrno();
    ::close(fd);
    platform::TAtomicFileWriter out;
    // The expected identity and the backup are both set before Open. The backup receives its own
    // path, the file to copy and the identity that file must still have.
    out.SetExpectedTarget(loaded);
    if (backup)
        out.SetBackup(path + ".bak", path, loaded);
    TStatus status = out.Open(path);
    if (status.Ok())
        status = out.Write("new", 3);
    // A failed Open or Write is returned as it is, without a Commit, and the writer's destructor
    // then clears up.
    return status.Ok() ? out.Commit() : status;
}

TEST(AtomicWriter, TemporariesAreTheOwnersAloneFromTheStart) {
    if (const std::string why = test::SecondUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    // The folder is opened to everyone so that a "refused" below comes from the temporary file's
    // own mode and not from a folder nobody cannot enter.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string path = dir / "data";
    WriteFile(path, "private\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // Seen at the start of each Commit (the save's, then the backup's), with its bytes in it.
    std::vector<std::string> seen;
    // The hook runs once for the save and once for its backup. On the first run there is one
    // temporary file; on the second the backup's has joined it. That makes one entry for "data"
    // and two for "data.bak".
    platform::SetCommitHookForTesting([&](const std::string& target) {
        for (const auto& name : Temporaries(dir.Path())) {
            seen.push_back(target.substr(dir.Path().size() + 1) + ": " +
                           std::to_string(ModeOf(dir / name)) + " " + NobodyOpens(dir / name));
        }
    });
    EXPECT_EQ(Describe(SaveOver(path, true)), "ok");
    platform::SetCommitHookForTesting(nullptr);
    // The mode is printed in decimal on both sides, so the octal 0600 reads "384" in a failure
    // message.
    const std::string owner = std::to_string(0600) + " refused";
    EXPECT_EQ(seen, (V{"data: " + owner, "data.bak: " + owner, "data.bak: " + owner}));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path + ".bak"), 0600u);

    // A save killed mid-way leaves its temporary file behind, readable by no one else.
    WriteFile(path, "private again\n");
    // The target is now readable by all, so a temporary file that took the target's mode too early
    // would show here as 0644 and could be opened by nobody.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    test::ChildResult killed = test::RunInChild({}, [&] {
        // SIGKILL cannot be caught, so no cleanup can run and the temporary file has to remain.
        // The hook is set in the child and fires with the new bytes already written.
        platform::SetCommitHookForTesting([](const std::string&) { ::raise(SIGKILL); });
        return Describe(SaveOver(path, false));
    });
    EXPECT_EQ(killed.TermSignal, SIGKILL);
    const V left = Temporaries(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ModeOf(dir / left[0]), 0600u);
    EXPECT_EQ(NobodyOpens(dir / left[0]), "refused");
    EXPECT_EQ(ReadFile(path), "private again\n");
}

TEST(AtomicWriter, EveryFileIsSyncedBeforeItsRenameAndItsFolderAfter) {
    TempDir dir;
    WriteFile(dir / "f", "old");
    V steps;
    // The recorder notes each sync and rename under the final name of the file concerned, although
    // the sync acts on the temporary file. Comparing the full list fixes the order as well as the
    // steps.
    platform::SetDurabilityRecorderForTesting(
        [&](const std::string& step) { steps.push_back(step); });
    EXPECT_EQ(Describe(SaveOver(dir / "f", true)), "ok");
    {
        platform::TAtomicFileWriter out;  // a new file
        ASSERT_EQ(Describe(out.Open(dir / "out")), "ok");
        EXPECT_EQ(Describe(out.Commit()), "ok");
    }
    EXPECT_EQ(Describe(platform::CopyFileReplace(dir / "f", dir / "copy")), "ok");
    platform::SetDurabilityRecorderForTesting(nullptr);
    // The backup whole on disk before the save replaces anything.
    EXPECT_EQ(steps, (V{"sync f", "sync f.bak", "rename f.bak", "sync folder of f.bak", "rename f",
                        "sync folder of f", "sync out", "rename out", "sync folder of out",
                        "sync copy", "rename copy", "sync folder of copy"}));
    EXPECT_EQ(ReadFile(dir / "f"), "new");
    EXPECT_EQ(ReadFile(dir / "f.bak"), "old");
}

TEST(AtomicWriter, BackupIsWrittenOnlyWhenTheSaveFollows) {
    struct Case {
        const char* Name;
        // The change is made from the commit hook, later than the load and the Write, which is the
        // last moment before the writer compares the target with its identity.
        std::function<void(const std::string&)> Change;  // done to the target at its Commit
        std::string Result;
        std::string Left, Backup;  // the target's and the backup's bytes afterwards
    };
    const std::string changed = Describe(TStatus::TargetChanged());
    const std::vector<Case> cases = {
        {"unchanged", [](const std::string&) {}, "ok", "new", "loaded\n"},
        {"rewritten after the load, the modification time set back",
         [](const std::string& p) {
             struct stat before;
             ASSERT_EQ(::stat(p.c_str(), &before), 0);
             int fd = ::open(p.c_str(), O_WRONLY);
             // Six bytes overwrite "loaded" and leave the newline, so the file reads "LOADED\n"
             // and keeps its 7 bytes. With the modification time restored, neither size nor that
             // time shows the rewrite.
             ASSERT_EQ(::write(fd, "LOADED", 6), 6);
             struct timespec same[2] = {{0, UTIME_OMIT}, before.st_mtim};
             ASSERT_EQ(::futimens(fd, same), 0);
             ::close(fd);
         },
         changed, "LOADED\n", "older backup"},
        {"replaced by another run's result",
         [](const std::string& p) {
             WriteFile(p + ".other", "other result\n");
             ASSERT_EQ(::rename((p + ".other").c_str(), p.c_str()), 0);
         },
         changed, "other result\n", "older backup"},
        {"a second name linked to it (a hard link)",
         [](const std::string& p) { ASSERT_EQ(::link(p.c_str(), (p + "2").c_str()), 0); }, changed,
         "loaded\n", "older backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir / "f";
        WriteFile(path, "loaded\n");
        WriteFile(path + ".bak", "older backup");
        platform::SetCommitHookForTesting([&](const std::string& target) {
            // The hook is called for the backup's commit too, so the path is compared to make the
            // change at the save's own commit alone.
            if (target == path)
                c.Change(path);
        });
        EXPECT_EQ(Describe(SaveOver(path, true)), c.Result);
        platform::SetCommitHookForTesting(nullptr);
        EXPECT_EQ(ReadFile(path), c.Left);
        // A refused save must leave the older backup as it was. Replacing it would cost the user a
        // good backup for a save that did not happen.
        EXPECT_EQ(ReadFile(path + ".bak"), c.Backup);
        EXPECT_EQ(Temporaries(dir.Path()), V{});
    }
}

// A rename puts a new file at "f" while "g" keeps the old one, so two names of one file would
// part. Here the second link exists before the load, which gives the refusal for hard links,
// whereas one added during the save counts as a changed target.
TEST(AtomicWriter, FilesThatAReplaceWouldHarmAreRefused) {
    const std::string hardLinks = Describe(TStatus::Refused(TStatus::TRefusal::HardLinks));
    TempDir dir;
    WriteFile(dir / "f", "old");
    ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
    EXPECT_EQ(Describe(SaveOver(dir / "f", true)), hardLinks);
    EXPECT_EQ(Describe(TStatus::Refused(TStatus::TRefusal::HardLinks)),
              "The file has several hard links, which replacing it would split");
    EXPECT_EQ(ReadFile(dir / "g"), "old");
    EXPECT_EQ(dir.Entries(), (V{"f", "g"}));  // no backup, no temporary file
    struct stat st;
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

TEST(AtomicWriter, AnotherUsersFileIsNotTakenOverByAGroupMember) {
    if (const std::string why = test::SecondUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    // A shared folder of group nogroup (nobody's), and a stranger's file of that group in it.
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    MakeFolder(dir / "team", 0775);
    // With the group set to nobody's, mode 0775 lets nobody create and rename in the folder, and
    // the file's 0660 lets nobody read and write it. No permission is in the way, so the refusal
    // rests on ownership alone: an unprivileged process cannot give the new file to the stranger.
    ASSERT_EQ(::chown((dir / "team").c_str(), 0, kNobody), 0);
    const std::string path = dir / "team/f";
    WriteFile(path, "theirs\n");
    ASSERT_EQ(::chown(path.c_str(), kStranger, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    EXPECT_EQ(RunAs(kNobody, [&] { return Describe(SaveOver(path, true)); }),
              Describe(TStatus::Refused(TStatus::TRefusal::OwnerNotKept)));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kStranger));
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody));
    EXPECT_EQ(ReadFile(path), "theirs\n");
    EXPECT_EQ(test::FolderEntries(dir / "team"), V{"f"});
}

// A file's extended attribute `name`, or "<none>".
std::string Attribute(const std::string& path, const char* name) {
    char buf[1024];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n));
}

TEST(AtomicWriter, AclAndExtendedAttributesAreKeptByTheFileAndItsBackup) {
    TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string setAttr = "setfattr -n user.origin -v kept '" + path + "' 2>/dev/null";
    const std::string setAcl = "setfacl -m u:nobody:r '" + path + "' 2>/dev/null";
    if (std::system(setAttr.c_str()) != 0 || std::system(setAcl.c_str()) != 0)
        GTEST_SKIP() << "the file system of " << dir.Path()
                     << " takes no extended attributes or ACLs (or setfattr/setfacl missing)";
    // The access list is compared as the raw bytes the kernel returns, which covers each entry
    // without interpreting them.
    const std::string acl = Attribute(path, "system.posix_acl_access");
    ASSERT_NE(acl, "<none>");
    EXPECT_EQ(Describe(SaveOver(path, true)), "ok");
    for (const std::string& file : {path, path + ".bak"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Attribute(file, "user.origin"), "kept");
        EXPECT_EQ(Attribute(file, "system.posix_acl_access"), acl);
        // On a file with an access list the group bits of the mode show the list's mask. The group
        // and the added user may both just read, so the mask is r and the mode stays 0640.
        EXPECT_EQ(ModeOf(file), 0640u);
    }
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(path + ".bak"), "old\n");
}

TEST(AtomicWriter, FileThatAnotherProcessHasOpenIsNotReplaced) {
    TempDir dir;
    const std::string path = dir / "log";
    WriteFile(path, "old\n");
    {
        // A write lease is granted only while no other descriptor has the file open. Taking one on
        // the idle file first shows whether this file system supports leases at all; without them
        // the test is skipped.
        int fd = ::open(path.c_str(), O_RDONLY);
        const int leased = ::fcntl(fd, F_SETLEASE, F_WRLCK);
        // The error number is saved at once, because the close that follows may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (leased != 0)
            GTEST_SKIP() << "no write lease on " << dir.Path() << ": "
                         << TStatus::Error(err).Message();
    }
    // A writer that keeps the file open, as a shell's exec 3>> does.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The shell opens the log on descriptor 3, says "ready" and then becomes sleep by exec, so the
    // process killed later is the very one holding the file. If execl fails, _exit leaves without
    // running the test program's own exit handlers in the child.
    if (child == 0) {
        ::dup2(ready[1], 1);
        ::execl("/bin/sh", "sh", "-c", "exec 3>>\"$0\"; echo ready; exec sleep 60", path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // Waiting for the six bytes of "ready\n" makes sure that the log is open before the save
    // starts. The parent has closed its writing end, so a child that dies early gives end of file
    // instead of a hang.
    char buf[6] = {};
    ASSERT_EQ(::read(ready[0], buf, 6), 6);
    ::close(ready[0]);
    // The result is kept as text and checked only after the child has been killed and reaped, so
    // the sleeping process is gone whatever the outcome.
    const std::string refused = Describe(SaveOver(path, true));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(refused, Describe(TStatus::Refused(TStatus::TRefusal::OpenElsewhere)));
    EXPECT_EQ(ReadFile(path), "old\n");
    // The refusal left neither a backup nor a temporary file, although a backup was asked for.
    EXPECT_EQ(dir.Entries(), V{"log"});
    // Once it is closed, the save goes ahead.
    EXPECT_EQ(Describe(SaveOver(path, true)), "ok");
    EXPECT_EQ(ReadFile(path), "new");
}

}  // namespace
}  // namespace qm
