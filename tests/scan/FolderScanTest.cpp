// The folder scan (ScanFolder) and its per-file step (FixFileInPlace), on temporary folder trees.
#include "scan/FolderScan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/Child.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using test::Exists;
using test::Lines;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Content with one duplicate line, and that content fixed.
const std::string kDup = "alpha\nbeta\nalpha\n";
const std::string kDupFixed = "alpha\nbeta\n";
// Content without duplicates, in a form any rewrite would change (LF, lone CR, no final break,
// not sorted).
const std::string kClean = "zeta\nalpha\rbeta";

std::string Fixed(const std::string& path, int n) {
    return path + " -> Fixed " + std::to_string(n) + " duplicate lines.";
}

std::string LinkOut(const std::string& path) {
    return path + " -> Not fixed: a link out of the folder.";
}

std::vector<std::string> Scan(const TScanParams& params, TScanProgress* progress = nullptr) {
    TLineList log;
    std::atomic<bool> stop{false};
    ScanFolder(params, log, stop, progress);
    return Lines(log);
}

TScanParams Params(const std::string& folder, const std::string& mask, bool subfolders = false) {
    TScanParams p;
    p.Folder = folder;
    p.Mask = mask;
    p.Subfolders = subfolders;
    return p;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += "  " + l + "\n";
    return s;
}

TEST(ScanFolder, MaskChoosesTheFiles) {
    struct Case {
        std::string mask;
        std::set<std::string> fixed;
    };
    const std::vector<std::string> names = {"a.txt", "b.TXT", "c.log", "noext", "d.txt.bak"};
    const Case cases[] = {
        {"*.*", {"a.txt", "b.TXT", "c.log", "noext", "d.txt.bak"}},
        {"*", {"a.txt", "b.TXT", "c.log", "noext", "d.txt.bak"}},
        {"*.txt", {"a.txt", "b.TXT"}},
        {"?.log", {"c.log"}},
        {"??.log", {}},
        {"NOEXT", {"noext"}},
        {"*.bak", {"d.txt.bak"}},
        {"", {}},
        {"sub/*.txt", {}},  // a mask names files, never a path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask \"" + c.mask + "\"");
        TempDir dir;
        for (const auto& n : names)
            WriteFile(dir / n, kDup);
        WriteFile(dir / "sub/a.txt", kDup);
        std::set<std::string> expectedLines;
        for (const auto& n : c.fixed)
            expectedLines.insert(Fixed(dir / n, 1));

        auto report = Scan(Params(dir.Path(), c.mask));
        EXPECT_EQ(std::set<std::string>(report.begin(), report.end()), expectedLines)
            << Joined(report);
        EXPECT_EQ(report.size(), expectedLines.size());
        for (const auto& n : names) {
            SCOPED_TRACE(n);
            bool fixed = c.fixed.count(n) != 0;
            EXPECT_EQ(ReadFile(dir / n), fixed ? kDupFixed : kDup);
            EXPECT_EQ(Exists(dir / (n + ".bak")), fixed);
            if (fixed) {
                EXPECT_EQ(ReadFile(dir / (n + ".bak")), kDup);
            }
        }
        EXPECT_EQ(ReadFile(dir / "sub/a.txt"), kDup) << "subfolders are off";
    }
}

TEST(ScanFolder, FilesOfAFolderComeBeforeItsSubfolders) {
    TempDir dir;
    const std::vector<std::string> top = {"t1.txt", "t2.txt", "t3.txt"};
    for (const auto& n : top)
        WriteFile(dir / n, kDup);
    WriteFile(dir / "s1/f.txt", kDup);
    WriteFile(dir / "s1/deep/g.txt", kDup);
    WriteFile(dir / "s1/deep/h.txt", kDup);
    WriteFile(dir / "s2/k.txt", kDup);
    WriteFile(dir / "s3/none/m.txt", kDup);  // s3 holds no file of its own

    TScanProgress progress;
    auto report = Scan(Params(dir.Path(), "*.txt", true), &progress);
    SCOPED_TRACE(Joined(report));
    ASSERT_EQ(report.size(), 8u);
    EXPECT_EQ(progress.FilesChecked.load(), 8u);
    EXPECT_EQ(progress.FilesFixed.load(), 8u);

    std::map<std::string, std::size_t> pos;
    for (std::size_t i = 0; i < report.size(); ++i)
        pos[report[i]] = i;
    auto at = [&](const std::string& rel) {
        auto it = pos.find(Fixed(dir / rel, 1));
        EXPECT_NE(it, pos.end()) << rel << " not reported";
        return it == pos.end() ? std::size_t(99) : it->second;
    };
    for (const auto& n : top)
        EXPECT_LT(at(n), 3u) << n;
    // s1's subtree is one block: its own file first, then deep's two files.
    std::size_t s1 = at("s1/f.txt");
    EXPECT_GT(std::min(at("s1/deep/g.txt"), at("s1/deep/h.txt")), s1);
    EXPECT_EQ(std::max(at("s1/deep/g.txt"), at("s1/deep/h.txt")), s1 + 2);
    for (const auto& r : report)
        EXPECT_NE(r.find(dir.Path() + "/"), std::string::npos);
}

TEST(ScanFolder, TrailingSlashIsNotDoubled) {
    for (const std::string suffix : {"", "/"}) {
        SCOPED_TRACE("folder suffix \"" + suffix + "\"");
        TempDir dir;
        WriteFile(dir / "a.txt", kDup);
        WriteFile(dir / "sub/b.txt", kDup);
        auto report = Scan(Params(dir.Path() + suffix, "*.txt", true));
        EXPECT_EQ(report,
                  (std::vector<std::string>{Fixed(dir / "a.txt", 1), Fixed(dir / "sub/b.txt", 1)}));
    }
}

TEST(ScanFolder, EmptyFolderNameScansNothing) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    std::string old = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    auto report = Scan(Params("", "*.*", false));
    ASSERT_EQ(::chdir(old.c_str()), 0);
    EXPECT_TRUE(report.empty()) << Joined(report);
    EXPECT_EQ(ReadFile(dir / "a.txt"), kDup);
}

TEST(ScanFolder, HiddenFilesAreFixedButDotFoldersNotEntered) {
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

    // A dot-folder named as the top folder is scanned itself.
    WriteFile(dir / ".dotdir/second.txt", kDup);
    report = Scan(Params(dir / ".dotdir", "second.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / ".dotdir/second.txt", 1)}));
}

TEST(ScanFolder, ReadOnlyFileKeepsItsContentAndIsReportedNotFixed) {
    TempDir dir;
    const std::string path = dir / "ro.txt";
    WriteFile(path, kDup);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    WriteFile(dir / "rw.txt", kDup);

    TScanProgress progress;
    auto report = Scan(Params(dir.Path(), "*.txt"), &progress);
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{
                  path + " -> Not fixed: Cannot create file \"" + path + "\". Permission denied.",
                  Fixed(dir / "rw.txt", 1)}))
        << Joined(report);
    EXPECT_EQ(ReadFile(path), kDup);
    EXPECT_EQ(ReadFile(path + ".bak"), "<missing>");  // a refused fix makes no backup
    EXPECT_EQ(progress.FilesChecked.load(), 2u);
    EXPECT_EQ(progress.FilesFixed.load(), 1u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(ScanFolder, FileWhoseBackupCannotBeMadeIsNotRewritten) {
    struct Case {
        const char* name;
        std::function<void(const std::string& backup)> block;  // keeps the backup from being made
    };
    const std::vector<Case> cases = {
        {"a folder where the backup goes",
         [](const std::string& backup) { WriteFile(backup + "/keep", "k"); }},
        {"a read-only older backup",
         [](const std::string& backup) {
             WriteFile(backup, "k");
             ASSERT_EQ(::chmod(backup.c_str(), 0444), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "a.txt";
        WriteFile(path, kDup);
        c.block(path + ".bak");
        WriteFile(dir / "b.txt", kDup);

        auto report = Scan(Params(dir.Path(), "*.txt"));
        EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
                  (std::set<std::string>{
                      path + " -> Not fixed: Cannot create backup file \"" + path + ".bak\".",
                      Fixed(dir / "b.txt", 1)}))
            << Joined(report);
        EXPECT_EQ(ReadFile(path), kDup);
        EXPECT_EQ(ReadFile(dir / "b.txt"), kDupFixed);
    }
}

TEST(ScanFolder, FixedFilesKeepTheirLineBreak) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\r\nb\r\na", "a\r\nb\r\n"},
        {"a\rb\ra\r", "a\rb\r"},
        {"a\nb\r\na\r\n", "a\r\nb\r\n"},  // the break of most lines
    };
    for (const auto& [content, fixed] : cases) {
        SCOPED_TRACE(testing::PrintToString(content));
        TempDir dir;
        WriteFile(dir / "f.txt", content);
        EXPECT_EQ(Scan(Params(dir.Path(), "f.txt")),
                  (std::vector<std::string>{Fixed(dir / "f.txt", 1)}));
        EXPECT_EQ(ReadFile(dir / "f.txt"), fixed);
    }
}

TEST(ScanFolder, FileWithoutDuplicatesIsLeftAlone) {
    for (bool sort : {false, true}) {
        SCOPED_TRACE(sort ? "sort on" : "sort off");
        TempDir dir;
        WriteFile(dir / "clean.txt", kClean);
        struct stat before;
        ASSERT_EQ(::stat((dir / "clean.txt").c_str(), &before), 0);
        TScanParams p = Params(dir.Path(), "*.*");
        p.Fix.Sort = sort;
        TScanProgress progress;
        auto report = Scan(p, &progress);
        EXPECT_TRUE(report.empty()) << Joined(report);
        EXPECT_EQ(ReadFile(dir / "clean.txt"), kClean);
        EXPECT_FALSE(Exists(dir / "clean.txt.bak"));
        struct stat after;
        ASSERT_EQ(::stat((dir / "clean.txt").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(progress.FilesChecked.load(), 1u);
        EXPECT_EQ(progress.FilesFixed.load(), 0u);
    }
}

TEST(ScanFolder, BackupsAreReplacedAndMatchedByLaterScans) {
    TempDir dir;
    const std::string a = dir / "a.txt";
    WriteFile(a, kDup);

    // First scan: the backup made during the scan is not itself scanned.
    auto report = Scan(Params(dir.Path(), "*.*"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(a, 1)}));
    EXPECT_EQ(ReadFile(a + ".bak"), kDup);
    EXPECT_FALSE(Exists(a + ".bak.bak"));

    // New duplicates in the file: the backup holds the state just before the latest fix.
    const std::string second = "one\none\none\n";
    WriteFile(a, second);
    report = Scan(Params(dir.Path(), "*.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(a, 2)}));
    EXPECT_EQ(ReadFile(a), "one\n");
    EXPECT_EQ(ReadFile(a + ".bak"), second);

    // "*.*" now takes the backup like any other file: it gets a backup of its own.
    report = Scan(Params(dir.Path(), "*.*"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(a + ".bak", 2)}));
    EXPECT_EQ(ReadFile(a + ".bak"), "one\n");
    EXPECT_EQ(ReadFile(a + ".bak.bak"), second);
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
        const char* folder;  // relative to the temporary folder: the tree itself or a link to it
        bool subfolders;
    };
    for (const Case& c : {Case{"top", true}, Case{"top", false}, Case{"top-link", true}}) {
        SCOPED_TRACE(std::string(c.folder) + (c.subfolders ? " with subfolders" : ""));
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

        const std::string top = dir / c.folder;
        TScanProgress progress;
        std::vector<std::string> started;
        progress.FileStarting = [&](const std::string& path) { started.push_back(path); };
        auto report = Scan(Params(top, "*.txt", c.subfolders), &progress);

        std::set<std::string> expected = {
            LinkOut(top + "/absolute.txt"), LinkOut(top + "/relative.txt"),
            LinkOut(top + "/chain.txt"), Fixed(top + "/inside.txt", 1)};
        if (c.subfolders) {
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
    ASSERT_EQ(r.failure, "");
    const std::string secret = folder + "/secret.txt";
    EXPECT_EQ(r.out, Joined({Fixed(folder + "/open.txt", 1),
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
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"a\nb.txt", "a\\nb.txt"},    {"c\rd.txt", "c\\rd.txt"}, {"\r\n.txt", "\\r\\n.txt"},
        {"e\\nf.txt", "e\\\\nf.txt"},  // a backslash and an "n": not the same as a line break
        {"plain.txt", "plain.txt"},
    };
    TempDir dir;
    for (const Case& c : cases)
        WriteFile(dir / c.name, kDup);
    auto report = Scan(Params(dir.Path(), "*.txt"));
    std::set<std::string> expected;
    for (const Case& c : cases) {
        expected.insert(Fixed(dir / c.shown, 1));
        EXPECT_EQ(ReadFile(dir / c.name), kDupFixed) << c.shown;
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
    const std::string locales = test::BuildBig5Locale("scan_engine");
    if (!test::Big5LocaleLoads(locales))
        GTEST_SKIP() << "no Big5 locale could be built";
    test::ScopedEnv locpath("LOCPATH", locales.c_str());
    test::ScopedCtypeLocale big5(test::kBig5Locale);
    ASSERT_TRUE(big5.ok());
    TempDir dir;
    const std::string name = "\xA4\x5C\n.txt";
    WriteFile(dir / name, kDup);
    auto report = Scan(Params(dir.Path(), "*.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / "\xA4\x5C\\n.txt", 1)}));
}

TEST(ScanFolder, FixOptionsAreApplied) {
    const std::string content = "b\n\na\n\nb\n  \n";
    struct Case {
        const char* label;
        bool sort, ignoreBlank, removeBlank;
        std::string fixed;
        int removed;
    };
    const Case cases[] = {
        {"plain", false, false, false, "b\n\na\n  \n", 2},
        {"ignore blank", false, true, false, "b\n\na\n\n  \n", 1},
        {"remove blank", false, false, true, "b\na\n", 4},
        {"sort", true, false, false, "\n  \na\nb\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile(dir / "f.txt", content);
        TScanParams p = Params(dir.Path(), "f.txt");
        p.Fix.Sort = c.sort;
        p.Fix.IgnoreBlank = c.ignoreBlank;
        p.Fix.RemoveBlank = c.removeBlank;
        auto report = Scan(p);
        EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / "f.txt", c.removed)}));
        EXPECT_EQ(ReadFile(dir / "f.txt"), c.fixed);
        EXPECT_EQ(ReadFile(dir / "f.txt.bak"), content);
    }
}

TEST(FixFileInPlace, FilesThatCannotBeLoadedAreLeftAloneSilently) {
    TempDir dir;
    WriteFile(dir / "folder.txt/x", "x");
    TLineList report;
    TFixOptions options;
    EXPECT_EQ(FixFileInPlace(dir / "missing.txt", true, report, options), TFixResult::Untouched);
    EXPECT_EQ(FixFileInPlace(dir / "folder.txt", true, report, options), TFixResult::Untouched);
    EXPECT_EQ(report.LineCount(), 0u);
    EXPECT_FALSE(Exists(dir / "missing.txt.bak"));
    EXPECT_FALSE(Exists(dir / "folder.txt.bak"));
}

TEST(FixFileInPlace, BackupIsOptional) {
    TempDir dir;
    WriteFile(dir / "f.txt", kDup);
    TLineList report;
    EXPECT_EQ(FixFileInPlace(dir / "f.txt", false, report, TFixOptions{}), TFixResult::Fixed);
    EXPECT_EQ(Lines(report), (std::vector<std::string>{Fixed(dir / "f.txt", 1)}));
    EXPECT_EQ(ReadFile(dir / "f.txt"), kDupFixed);
    EXPECT_FALSE(Exists(dir / "f.txt.bak"));
}

TEST(ScanFolder, AFailingFileStepDoesNotEndTheWalk) {
    TempDir dir;
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
    for (const auto& n : names)
        WriteFile(dir / n, kDup);
    TScanProgress progress;
    std::string failed;
    progress.FileStarting = [&](const std::string& path) {
        if (failed.empty()) {
            failed = path;
            throw std::bad_alloc();
        }
    };
    auto report = Scan(Params(dir.Path(), "*.txt"), &progress);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(report.size(), 2u) << Joined(report);
    EXPECT_EQ(progress.FilesChecked.load(), 3u);
    EXPECT_EQ(progress.FilesFixed.load(), 2u);
    for (const auto& n : names) {
        bool isFailed = dir / n == failed;
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadFile(dir / n), isFailed ? kDup : kDupFixed);
        EXPECT_EQ(Exists(dir / (n + ".bak")), !isFailed);
    }
}

// Raises the stop flag from a second thread while the k-th file of the walk is being fixed, and
// checks that exactly the files up to that one were fixed.
TEST(ScanFolder, StopFromAnotherThreadFinishesTheFileAtHand) {
    // Top folder files come first, so stopping at file 3 stops before any subfolder is entered.
    for (std::size_t stopAt : {1u, 3u, 4u}) {
        SCOPED_TRACE("stop while fixing file " + std::to_string(stopAt));
        TempDir dir;
        std::vector<std::string> all = {dir / "t1.txt",    dir / "t2.txt",    dir / "t3.txt",
                                        dir / "s1/u1.txt", dir / "s1/u2.txt", dir / "s2/v1.txt"};
        for (const auto& f : all)
            WriteFile(f, kDup);

        std::atomic<bool> stop{false};
        std::mutex m;
        std::condition_variable cv;
        bool stopWanted = false, stopRaised = false;
        std::thread raiser([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopWanted; }))
                return;
            stop = true;
            stopRaised = true;
            cv.notify_all();
        });

        std::vector<std::string> started;
        TScanProgress progress;
        progress.FileStarting = [&](const std::string& path) {
            started.push_back(path);
            if (started.size() != stopAt)
                return;
            std::unique_lock<std::mutex> lock(m);
            stopWanted = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopRaised; });
        };

        TLineList log;
        ScanFolder(Params(dir.Path(), "*.txt", true), log, stop, &progress);
        {
            std::lock_guard<std::mutex> lock(m);
            stopWanted = true;  // releases the raiser if the hook never asked
            cv.notify_all();
        }
        raiser.join();

        ASSERT_TRUE(stopRaised);
        ASSERT_EQ(started.size(), stopAt) << "a file was begun after the stop";
        std::vector<std::string> expected;
        for (const auto& f : started)
            expected.push_back(Fixed(f, 1));
        EXPECT_EQ(Lines(log), expected);
        for (const auto& f : all) {
            SCOPED_TRACE(f);
            bool done = std::find(started.begin(), started.end(), f) != started.end();
            EXPECT_EQ(ReadFile(f), done ? kDupFixed : kDup);
            EXPECT_EQ(Exists(f + ".bak"), done);
        }
        EXPECT_EQ(progress.FilesFixed.load(), stopAt);
    }
}

TEST(ScanFolder, StopBeforeTheScanTouchesNothing) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    WriteFile(dir / "sub/b.txt", kDup);
    TLineList log;
    std::atomic<bool> stop{true};
    ScanFolder(Params(dir.Path(), "*.*", true), log, stop);
    EXPECT_EQ(log.LineCount(), 0u);
    EXPECT_EQ(ReadFile(dir / "a.txt"), kDup);
    EXPECT_EQ(ReadFile(dir / "sub/b.txt"), kDup);
}

// Clears the commit hook when the test ends, however it ends.
struct TCommitHook {
    explicit TCommitHook(std::function<void(const std::string&)> hook) {
        platform::SetCommitHookForTesting(std::move(hook));
    }
    ~TCommitHook() { platform::SetCommitHookForTesting(nullptr); }
};

TEST(ScanFolder, LinesAppendedWhileAFileIsFixedAreNotLost) {
    TempDir dir;
    const std::string path = dir / "a.txt";
    WriteFile(path, kDup);
    WriteFile(dir / "b.txt", kDup);
    TScanProgress progress;
    std::vector<std::string> report;
    {
        // Another process appends to a.txt after the load, as its fixed lines are committed.
        TCommitHook hook([&](const std::string& target) {
            if (target == path)
                std::ofstream(path, std::ios::app) << "gamma\n";
        });
        report = Scan(Params(dir.Path(), "*.txt"), &progress);
    }
    EXPECT_EQ(
        std::set<std::string>(report.begin(), report.end()),
        (std::set<std::string>{path + " -> Not fixed: the file changed while it was being fixed.",
                               Fixed(dir / "b.txt", 1)}))
        << Joined(report);
    EXPECT_EQ(ReadFile(path), kDup + "gamma\n");
    EXPECT_EQ(ReadFile(path + ".bak"), "<missing>");  // a refused fix makes no backup
    EXPECT_EQ(ReadFile(dir / "b.txt"), kDupFixed);
    EXPECT_EQ(progress.FilesFixed.load(), 1u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "b.txt", "b.txt.bak"}));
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
        ASSERT_EQ(r.failure, "");
        const std::string a = dir / "common/a.txt", b = dir / "common/b.txt";
        // b.txt leads out of the scanned folder: neither read nor written.
        const std::string bRefused = LinkOut(b);
        // Root replaces the stranger's link at the backup's name; nobody may not replace a
        // stranger's name in a sticky folder, so a.txt is not rewritten without its backup.
        const std::string aLine =
            runner == 0 ? Fixed(a, 1)
                        : a + " -> Not fixed: Cannot create backup file \"" + a + ".bak\".";
        EXPECT_EQ(r.out, Joined({aLine, bRefused}));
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

TEST(ScanFolder, AFileWithSeveralHardLinksIsNotSplit) {
    TempDir dir;
    const std::string path = dir / "a.txt";
    WriteFile(path, kDup);
    ASSERT_EQ(::link(path.c_str(), (dir / "b.dat").c_str()), 0);
    auto report = Scan(Params(dir.Path(), "*.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{
                          path + " -> Not fixed: Cannot create file \"" + path +
                          "\". The file has several hard links, which replacing it would split."}));
    EXPECT_EQ(ReadFile(dir / "b.dat"), kDup);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "b.dat"}));
}

}  // namespace
}  // namespace qm
