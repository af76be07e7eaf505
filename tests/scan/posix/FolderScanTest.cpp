// The folder scan on POSIX: symbolic links (loops, links out of the folder, links laid by other
// users), file modes, a second user, FIFOs, names that are not valid text and names that hold
// line breaks and backslashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "scan/FolderScan.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/Child.h"

namespace qm {
namespace {

using test::Exists;
using test::Fixed;
using test::Joined;
using test::kDup;
using test::kDupFixed;
using test::LinkOut;
using test::Params;
using test::ReadFile;
using test::Scan;
using test::TempDir;
using test::WriteFile;

TEST(ScanFolder, LinksToHiddenFoldersAreEnteredButHiddenLinksNot) {
    TempDir dir;
    WriteFile(dir / ".hidden.txt", kDup);
    WriteFile(dir / ".dotdir/inner.txt", kDup);
    WriteFile(dir / "sub/.deeper/x.txt", kDup);
    ASSERT_EQ(::symlink(".dotdir", (dir / "visible-link").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / ".hidden-link").c_str()), 0);

    auto report = Scan(Params(dir.Path(), "*.*", true));
    // The dot-folder is reached only through the link whose own name is not hidden.
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{Fixed(dir / ".hidden.txt", 1),
                                     Fixed(dir / "visible-link/inner.txt", 1)}))
        << Joined(report);
    EXPECT_EQ(ReadFile(dir / "sub/.deeper/x.txt"), kDup);
}

TEST(ScanFolder, LinkLoopsEndAndFolderLinksInsideAreEntered) {
    TempDir dir;
    const std::string top = dir / "top";
    WriteFile(top + "/a.txt", kDup);
    WriteFile(top + "/sub/b.txt", kDup);
    WriteFile(dir / "outside/c.txt", kDup);
    ASSERT_EQ(::symlink("..", (top + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (top + "/self").c_str()), 0);
    ASSERT_EQ(::symlink(top.c_str(), (top + "/sub/abs").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", (top + "/ext").c_str()), 0);

    TScanProgress progress;
    auto report = Scan(Params(top, "*.txt", true), &progress);
    EXPECT_EQ(progress.FilesChecked.load(), 2u) << "a folder was entered twice";
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{Fixed(top + "/a.txt", 1), Fixed(top + "/sub/b.txt", 1),
                                     LinkOut(top + "/ext")}))
        << Joined(report);
    EXPECT_EQ(report.size(), 3u);
    EXPECT_EQ(ReadFile(dir / "outside/c.txt"), kDup);
}

// Every *.bak file below `folder`, links not followed.
std::vector<std::string> BackupsBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().extension() == ".bak")
            found.push_back(e.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ScanFolder, LinksOutOfTheFolderAreReportedAndNeverReadOrWritten) {
    struct Case {
        const char* Folder;  // relative to the temporary folder: the tree itself or a link to it
        bool Subfolders;
    };
    for (const Case& c : {Case{"top", true}, Case{"top", false}, Case{"top-link", true}}) {
        SCOPED_TRACE(std::string(c.Folder) + (c.Subfolders ? " with subfolders" : ""));
        TempDir dir;
        WriteFile(dir / "outside/file.txt", kDup);
        WriteFile(dir / "outside/sub/inner.txt", kDup);
        WriteFile(dir / "top/sub/real.txt", kDup);
        test::MakeLink(dir / "outside/file.txt", dir / "top/absolute.txt");
        test::MakeLink("../outside/file.txt", dir / "top/relative.txt");
        test::MakeLink("../outside/sub", dir / "top/folder-link");
        test::MakeLink("sub/hop.txt", dir / "top/chain.txt");  // inside, then out
        test::MakeLink("../../outside/file.txt", dir / "top/sub/hop.txt");
        test::MakeLink("sub/real.txt", dir / "top/inside.txt");
        test::MakeLink("top", dir / "top-link");

        const std::string top = dir / c.Folder;
        TScanProgress progress;
        std::vector<std::string> started;
        progress.FileStarting = [&](const std::string& path) { started.push_back(path); };
        auto report = Scan(Params(top, "*.txt", c.Subfolders), &progress);

        std::set<std::string> expected = {
            LinkOut(top + "/absolute.txt"), LinkOut(top + "/relative.txt"),
            LinkOut(top + "/chain.txt"), Fixed(top + "/inside.txt", 1)};
        if (c.Subfolders) {
            expected.insert(LinkOut(top + "/folder-link"));
            expected.insert(LinkOut(top + "/sub/hop.txt"));
        }
        EXPECT_EQ(std::set<std::string>(report.begin(), report.end()), expected) << Joined(report);
        EXPECT_EQ(report.size(), expected.size()) << Joined(report);
        for (const char* out : {"/absolute.txt", "/relative.txt", "/folder-link/", "hop.txt"}) {
            for (const auto& path : started)
                EXPECT_EQ(path.find(out), std::string::npos) << path << " was read";
        }
        EXPECT_EQ(ReadFile(dir / "outside/file.txt"), kDup);
        EXPECT_EQ(ReadFile(dir / "outside/sub/inner.txt"), kDup);
        EXPECT_EQ(ReadFile(dir / "top/sub/real.txt"), kDupFixed);
        EXPECT_EQ(BackupsBelow(dir.Path()), (std::vector<std::string>{dir / "top/inside.txt.bak"}));
        EXPECT_EQ(test::LinkTarget(dir / "top/absolute.txt"), dir / "outside/file.txt");
    }
}

// A regular file that the scan cannot read is reported with the load's error and left alone.
// Root reads any file whatever its mode, so as root the scan runs as nobody.
TEST(ScanFolder, FilesThatCannotBeReadAreReported) {
    TempDir dir;
    const std::string folder = dir / "scan";
    WriteFile(folder + "/secret.txt", kDup);
    WriteFile(folder + "/open.txt", kDup);
    const bool root = ::geteuid() == 0;
    if (root) {
        if (const std::string why = test::SecondUserUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        test::SetOwner(folder, test::kNobody);
        test::SetOwner(folder + "/open.txt", test::kNobody);
        ASSERT_EQ(::chmod((folder + "/secret.txt").c_str(), 0600), 0);
    } else {
        ASSERT_EQ(::chmod((folder + "/secret.txt").c_str(), 0), 0);
    }
    test::ChildResult r = test::RunInChildAs(root ? test::kNobody : 0, [&] {
        auto lines = Scan(Params(folder, "*.txt"));
        std::sort(lines.begin(), lines.end());
        return Joined(lines);
    });
    ASSERT_EQ(r.Failure, "");
    const std::string secret = folder + "/secret.txt";
    EXPECT_EQ(r.Out, Joined({Fixed(folder + "/open.txt", 1),
                             secret + " -> Not fixed: Cannot open file \"" + secret +
                                 "\". Permission denied."}));
    ::chmod(secret.c_str(), 0600);
    EXPECT_EQ(ReadFile(secret), kDup);
    EXPECT_FALSE(Exists(secret + ".bak"));
}

// Levels 0..K nested in the scanned folder (level i+1 is the folder "n" of level i), each with
// one file; the links a and b of level i lead to level i+1 too. A walk that enters a folder once
// per path through the links checks about 3^K files.
TEST(ScanFolder, FolderReachedByManyLinksIsWalkedOnce) {
    for (int k : {16, 30}) {
        TempDir dir;
        std::vector<std::string> levels = {dir / "d0"};
        for (int i = 1; i <= k; ++i)
            levels.push_back(levels.back() + "/n");
        for (int i = 0; i <= k; ++i) {
            WriteFile(levels[i] + "/f.txt", kDup);
            if (i < k) {
                ASSERT_EQ(::symlink("n", (levels[i] + "/a").c_str()), 0);
                ASSERT_EQ(::symlink("n", (levels[i] + "/b").c_str()), 0);
            }
        }
        TScanProgress progress;
        std::multiset<std::string> checked;  // the real file behind each path handed to the step
        progress.FileStarting = [&](const std::string& path) {
            checked.insert(std::filesystem::canonical(path).string());
        };
        auto report = Scan(Params(dir / "d0", "*.txt", true), &progress);
        EXPECT_EQ(progress.FilesChecked.load(), std::size_t(k + 1)) << "K=" << k;
        EXPECT_EQ(report.size(), std::size_t(k + 1)) << "K=" << k << "\n" << Joined(report);
        for (int i = 0; i <= k; ++i) {
            const std::string file = levels[i] + "/f.txt";
            EXPECT_EQ(checked.count(std::filesystem::canonical(file).string()), 1u)
                << "K=" << k << ": " << file;
            EXPECT_EQ(ReadFile(file), kDupFixed) << file;
            EXPECT_EQ(ReadFile(file + ".bak"), kDup) << file;
        }
        // Depth first: each level's file is reported before the next level's, one link deeper.
        for (int i = 0; i < static_cast<int>(report.size()); ++i) {
            const std::string& line = report[i];
            const std::string path = line.substr(0, line.find(" -> "));
            EXPECT_EQ(std::count(path.begin(), path.end(), '/') -
                          std::count(report[0].begin(), report[0].end(), '/'),
                      i)
                << line;
        }
    }
}

TEST(ScanFolder, SpecialFilesArePassedOver) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("pipe.txt", (dir / "pipe-link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "dangling.txt").c_str()), 0);
    WriteFile(dir / "a.txt", kDup);

    TScanProgress progress;
    std::vector<std::string> report;
    auto done = std::async(std::launch::async,
                           [&] { report = Scan(Params(dir.Path(), "*.txt"), &progress); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The scan is stuck opening the FIFO: open its other end to release it, then fail.
        int fd = ::open((dir / "pipe.txt").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        done.wait();
        FAIL() << "the scan blocked on the FIFO";
    }
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / "a.txt", 1)}));
    EXPECT_EQ(progress.FilesChecked.load(), 1u);
    EXPECT_FALSE(Exists(dir / "pipe.txt.bak"));
    EXPECT_FALSE(Exists(dir / "pipe-link.txt.bak"));
    struct stat st;
    ASSERT_EQ(::lstat((dir / "pipe.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ScanFolder, NamesThatAreNotValidTextAreHandledAsBytes) {
    TempDir dir;
    const std::string folder = dir / "d\xff\xfe";
    const std::string file = folder + "/f\xc3(\x80.txt";
    WriteFile(file, kDup);
    auto report = Scan(Params(dir.Path(), "*.txt", true));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(file, 1)}));
    EXPECT_EQ(ReadFile(file), kDupFixed);
    EXPECT_EQ(ReadFile(file + ".bak"), kDup);
}

TEST(ScanFolder, ReportShowsLineBreaksAndBackslashesOfNamesEscaped) {
    struct Case {
        std::string Name;
        std::string Shown;
    };
    const Case cases[] = {
        {"a\nb.txt", "a\\nb.txt"},    {"c\rd.txt", "c\\rd.txt"}, {"\r\n.txt", "\\r\\n.txt"},
        {"e\\nf.txt", "e\\\\nf.txt"},  // a backslash and an "n": not the same as a line break
        {"plain.txt", "plain.txt"},
    };
    TempDir dir;
    for (const Case& c : cases)
        WriteFile(dir / c.Name, kDup);
    auto report = Scan(Params(dir.Path(), "*.txt"));
    std::set<std::string> expected;
    for (const Case& c : cases) {
        expected.insert(Fixed(dir / c.Shown, 1));
        EXPECT_EQ(ReadFile(dir / c.Name), kDupFixed) << c.Shown;
    }
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()), expected) << Joined(report);

    // The report's text holds one line per file.
    TLineList log;
    for (const std::string& line : report)
        log.AddLine(line);
    TLineList reread;
    reread.SetLinesText(log.GetLinesText());
    EXPECT_EQ(reread.LineCount(), std::size(cases)) << log.GetLinesText();
}

TEST(ScanFolder, ReportEscapingKeepsDoubleByteCharacters) {
    // In Big5, 0xA4 0x5C is one character whose second byte is a backslash: it stays as it is.
    test::ScopedBig5Ctype big5("scan_engine");
    if (!big5.Unavailable().empty())
        GTEST_SKIP() << big5.Unavailable();
    TempDir dir;
    const std::string name = "\xA4\x5C\n.txt";
    WriteFile(dir / name, kDup);
    auto report = Scan(Params(dir.Path(), "*.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / "\xA4\x5C\\n.txt", 1)}));
}

TEST(ScanFolder, LinksOfOtherUsersInASharedFolderAreNotWrittenThrough) {
    if (const std::string why = test::SecondUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    for (int runner : {0, test::kNobody}) {
        SCOPED_TRACE(runner == 0 ? "run by root" : "run by nobody");
        TempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        // The runner's private folder, and a folder like /tmp where a stranger laid links.
        test::MakeFolder(dir / "private", 0700);
        WriteFile(dir / "private/important", "precious\n");
        WriteFile(dir / "private/data.txt", kDup);
        test::MakeFolder(dir / "common", 01777);
        WriteFile(dir / "common/a.txt", kDup);
        test::MakeLink(dir / "private/important", dir / "common/a.txt.bak");
        test::MakeLink("../private/data.txt", dir / "common/b.txt");
        for (const char* mine :
             {"private", "private/important", "private/data.txt", "common/a.txt"})
            test::SetOwner(dir / mine, runner);
        for (const char* stranger : {"common/a.txt.bak", "common/b.txt"})
            test::SetOwner(dir / stranger, test::kStranger);

        test::ChildResult r = test::RunInChildAs(runner, [&] {
            auto lines = Scan(Params(dir / "common", "*.txt"));
            std::sort(lines.begin(), lines.end());
            return Joined(lines);
        });
        ASSERT_EQ(r.Failure, "");
        const std::string a = dir / "common/a.txt", b = dir / "common/b.txt";
        // b.txt leads out of the scanned folder: neither read nor written.
        const std::string bRefused = LinkOut(b);
        // Root replaces the stranger's link at the backup's name; nobody may not replace a
        // stranger's name in a sticky folder, so a.txt is not rewritten without its backup.
        const std::string aLine =
            runner == 0 ? Fixed(a, 1)
                        : a + " -> Not fixed: Cannot create backup file \"" + a + ".bak\".";
        EXPECT_EQ(r.Out, Joined({aLine, bRefused}));
        EXPECT_EQ(ReadFile(dir / "private/important"), "precious\n");
        EXPECT_EQ(ReadFile(dir / "private/data.txt"), kDup);
        EXPECT_EQ(ReadFile(a), runner == 0 ? kDupFixed : kDup);
        EXPECT_EQ(test::LinkTarget(a + ".bak"),
                  runner == 0 ? "<not a link>" : dir / "private/important");
        EXPECT_EQ(test::LinkTarget(b), "../private/data.txt");
        // The refused fix leaves no copy of the private file in the shared folder.
        EXPECT_EQ(ReadFile(b + ".bak"), "<missing>");
        std::vector<std::string> shared;
        for (const auto& e : std::filesystem::directory_iterator(dir / "common"))
            shared.push_back(e.path().filename().string());
        std::sort(shared.begin(), shared.end());
        EXPECT_EQ(shared, (std::vector<std::string>{"a.txt", "a.txt.bak", "b.txt"}));
    }
}

}  // namespace
}  // namespace qm
