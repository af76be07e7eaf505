// The folder scan (ScanFolder) and its per-file step (FixFileInPlace) on temporary folder trees:
// the cases both systems share, with paths in the system's own form. Links, modes, other users
// and names only POSIX allows live in posix/; Windows paths and attributes in win32/.
#include "scan/FolderScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Listing.h"
#include "tests/engine/FileTestSupport.h"
#include "tests/scan/ScanTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::Fixed;
using test::Joined;
using test::kClean;
using test::kDup;
using test::kDupFixed;
using test::kSeparator;
using test::Lines;
using test::NativePath;
using test::Params;
using test::ReadFile;
using test::Scan;
using test::TempDir;
using test::WriteFile;

// A scan rewrites the files it matches, so each case builds its own tree. With "*.txt", a.txt and
// b.TXT get fixed and backed up while c.log, noext and d.txt.bak must keep kDup and get no backup.
TEST(ScanFolder, MaskChoosesTheFiles) {
    struct Case {
        std::string Mask;
        std::set<std::string> Fixed;
    };
    // No file is called d.txt, because its backup would take the name d.txt.bak and overwrite an
    // entry of this list.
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
        {NativePath("sub/*.txt"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask \"" + c.Mask + "\"");
        TempDir dir;
        for (const auto& n : names)
            WriteFile(dir / n, kDup);
        WriteFile(dir / NativePath("sub/a.txt"), kDup);
        std::set<std::string> expectedLines;
        // c.Fixed is the set of names in the case, while Fixed(...) is the test helper that builds
        // the report line for a path and a count of removed lines.
        for (const auto& n : c.Fixed)
            expectedLines.insert(Fixed(dir / n, 1));

        auto report = Scan(Params(dir.Path(), c.Mask));
        // Compared as a set, since the order in which a folder's files are listed is not part of
        // this test.
        EXPECT_EQ(std::set<std::string>(report.begin(), report.end()), expectedLines)
            << Joined(report);
        // The set above would swallow a file reported twice, so the number of lines is checked as
        // well.
        EXPECT_EQ(report.size(), expectedLines.size());
        for (const auto& n : names) {
            SCOPED_TRACE(n);
            bool fixed = c.Fixed.count(n) != 0;
            EXPECT_EQ(ReadFile(dir / n), fixed ? kDupFixed : kDup);
            // A backup must exist exactly for the fixed files. This also holds for d.txt.bak,
            // whose own backup is d.txt.bak.bak.
            EXPECT_EQ(Exists(dir / (n + ".bak")), fixed);
            if (fixed) {
                EXPECT_EQ(ReadFile(dir / (n + ".bak")), kDup);
            }
        }
        EXPECT_EQ(ReadFile(dir / NativePath("sub/a.txt")), kDup) << "subfolders are off";
    }
}

// The tree holds eight matching files: three on top, three below s1, one in s2 and one in s3/none.
// The order among files of one folder and among sibling folders is left open; the test pins down
// just that a folder's own files come first and that a subtree is not interleaved with others.
TEST(ScanFolder, FilesOfAFolderComeBeforeItsSubfolders) {
    TempDir dir;
    const std::vector<std::string> top = {"t1.txt", "t2.txt", "t3.txt"};
    for (const auto& n : top)
        WriteFile(dir / n, kDup);
    WriteFile(dir / NativePath("s1/f.txt"), kDup);
    WriteFile(dir / NativePath("s1/deep/g.txt"), kDup);
    WriteFile(dir / NativePath("s1/deep/h.txt"), kDup);
    WriteFile(dir / NativePath("s2/k.txt"), kDup);
    WriteFile(dir / NativePath("s3/none/m.txt"), kDup);  // s3 holds no file of its own

    TScanProgress progress;
    auto report = Scan(Params(dir.Path(), "*.txt", true), &progress);
    SCOPED_TRACE(Joined(report));
    ASSERT_EQ(report.size(), 8u);
    EXPECT_EQ(progress.FilesChecked.load(), 8u);
    EXPECT_EQ(progress.FilesFixed.load(), 8u);

    // Turns the report around, from line text to its index, so the checks below can compare
    // positions.
    std::map<std::string, std::size_t> pos;
    for (std::size_t i = 0; i < report.size(); ++i)
        pos[report[i]] = i;
    // Gives the report position of a file by its path below the top folder. A missing file fails
    // the test here and yields 99, which is past all eight valid positions, so the order checks
    // stay well defined without dereferencing end().
    auto at = [&](const std::string& rel) {
        auto it = pos.find(Fixed(dir / NativePath(rel), 1));
        EXPECT_NE(it, pos.end()) << rel << " not reported";
        return it == pos.end() ? std::size_t(99) : it->second;
    };
    for (const auto& n : top)
        EXPECT_LT(at(n), 3u) << n;
    // s1's subtree is one block: its own file first, then deep's two files.
    std::size_t s1 = at("s1/f.txt");
    // Both files of deep come after s1/f.txt, and the later one sits exactly two places behind it,
    // so nothing can stand between the three. If f.txt is at 3, g.txt and h.txt take 4 and 5 in
    // either order.
    EXPECT_GT(std::min(at("s1/deep/g.txt"), at("s1/deep/h.txt")), s1);
    EXPECT_EQ(std::max(at("s1/deep/g.txt"), at("s1/deep/h.txt")), s1 + 2);
    for (const auto& r : report)
        EXPECT_EQ(r.find(dir.Path() + kSeparator), 0u) << r;
}

// The same report is expected with and without the trailing separator, so a doubled separator in a
// reported path would fail the second run. The vectors are compared in order, which again requires
// a.txt before sub/b.txt.
TEST(ScanFolder, TrailingSeparatorIsNotDoubled) {
    for (const std::string& suffix : {std::string(), std::string(1, kSeparator)}) {
        SCOPED_TRACE("folder suffix \"" + suffix + "\"");
        TempDir dir;
        WriteFile(dir / "a.txt", kDup);
        WriteFile(dir / NativePath("sub/b.txt"), kDup);
        auto report = Scan(Params(dir.Path() + suffix, "*.txt", true));
        EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / "a.txt", 1),
                                                    Fixed(dir / NativePath("sub/b.txt"), 1)}));
    }
}

// The current folder is moved to one that holds a file with a duplicate. If an empty folder name
// were taken to mean the current folder, a.txt would be fixed and the checks would notice.
TEST(ScanFolder, EmptyFolderNameScansNothing) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    const fs::path old = fs::current_path();
    fs::current_path(dir.Path());
    auto report = Scan(Params("", "*.*", false));
    // The old folder is restored before TempDir is destroyed, because Windows does not remove a
    // folder that is a process's current one.
    fs::current_path(old);
    EXPECT_TRUE(report.empty()) << Joined(report);
    EXPECT_EQ(ReadFile(dir / "a.txt"), kDup);
}

// Names with a leading dot serve as hidden entries. One hidden folder lies at the top and one
// inside sub, so the rule is checked at both depths, with subfolders switched on.
TEST(ScanFolder, HiddenFilesAreFixedButHiddenFoldersNotEntered) {
    TempDir dir;
    WriteFile(dir / ".hidden.txt", kDup);
    WriteFile(dir / NativePath(".dotdir/inner.txt"), kDup);
    WriteFile(dir / NativePath("sub/.deeper/x.txt"), kDup);
    WriteFile(dir / NativePath("sub/y.txt"), kDup);

    auto report = Scan(Params(dir.Path(), "*.*", true));
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{Fixed(dir / ".hidden.txt", 1),
                                     Fixed(dir / NativePath("sub/y.txt"), 1)}))
        << Joined(report);
    EXPECT_EQ(ReadFile(dir / NativePath(".dotdir/inner.txt")), kDup);
    EXPECT_EQ(ReadFile(dir / NativePath("sub/.deeper/x.txt")), kDup);

    // A hidden folder named as the top folder is scanned itself.
    WriteFile(dir / NativePath(".dotdir/second.txt"), kDup);
    // The mask names just second.txt, which keeps inner.txt in the same folder out of this scan.
    report = Scan(Params(dir / ".dotdir", "second.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / NativePath(".dotdir/second.txt"), 1)}));
}

// A file that needs a fix but is read-only yields a report line with the reason, and the walk goes
// on to the other file. Compare FileWithoutDuplicatesIsLeftAlone, where a file that needs no fix
// yields no line at all.
TEST(ScanFolder, ReadOnlyFileKeepsItsContentAndIsReportedNotFixed) {
    TempDir dir;
    const std::string path = dir / "ro.txt";
    WriteFile(path, kDup);
    test::MakeReadOnly(path);
    WriteFile(dir / "rw.txt", kDup);

    TScanProgress progress;
    auto report = Scan(Params(dir.Path(), "*.txt"), &progress);
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{path + " -> Not fixed: Cannot create file \"" + path + "\". " +
                                         test::kReadOnly + ".",
                                     Fixed(dir / "rw.txt", 1)}))
        << Joined(report);
    EXPECT_EQ(ReadFile(path), kDup);
    EXPECT_EQ(ReadFile(path + ".bak"), "<missing>");  // a refused fix makes no backup
    // The refused file counts as checked but not as fixed, hence 2 and 1.
    EXPECT_EQ(progress.FilesChecked.load(), 2u);
    EXPECT_EQ(progress.FilesFixed.load(), 1u);
    EXPECT_TRUE(test::IsReadOnly(path));
}

// A fix that asks for a backup must not go ahead without one: the file keeps its old content, and
// the failure stays limited to that file, as b.txt is still fixed.
TEST(ScanFolder, FileWhoseBackupCannotBeMadeIsNotRewritten) {
    struct Case {
        const char* Name;
        std::function<void(const std::string& backup)> Block;  // keeps the backup from being made
    };
    // Both blockers occupy the name a.txt.bak. The first makes it a folder with a file inside,
    // since WriteFile creates the parent folders; the second makes it a file that may not be
    // overwritten.
    const std::vector<Case> cases = {
        {"a folder where the backup goes",
         [](const std::string& backup) { WriteFile(backup + kSeparator + "keep", "k"); }},
        {"a read-only older backup",
         [](const std::string& backup) {
             WriteFile(backup, "k");
             test::MakeReadOnly(backup);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir / "a.txt";
        WriteFile(path, kDup);
        // The blocker has to be in place before the scan. The mask "*.txt" keeps the blocker
        // itself from being scanned.
        c.Block(path + ".bak");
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

TEST(ScanFolder, AFileWithSeveralHardLinksIsNotSplit) {
    TempDir dir;
    const std::string path = dir / "a.txt";
    WriteFile(path, kDup);
    // Two names now share one file. Putting a new file in place of a.txt would leave b.dat with
    // the old content, so the fix is refused. b.dat does not match the mask and is not scanned
    // itself.
    test::MakeHardLink(path, dir / "b.dat");
    WriteFile(path + ".bak", "older backup");
    auto report = Scan(Params(dir.Path(), "*.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{
                          path + " -> Not fixed: Cannot create file \"" + path +
                          "\". The file has several hard links, which replacing it would split."}));
    EXPECT_EQ(ReadFile(path), kDup);
    EXPECT_EQ(ReadFile(dir / "b.dat"), kDup);
    // Equal content alone would not show that the names still share one file; the link count does.
    EXPECT_EQ(test::HardLinkCount(path), 2u);
    EXPECT_EQ(ReadFile(path + ".bak"), "older backup");
    // The full folder listing shows that the refused fix left no temporary file behind.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "a.txt.bak", "b.dat"}));
}

// In each case the second "a" is removed and the rest is written with one kind of break. The third
// input has one \n and two \r\n, so the kept first line changes from "a\n" to "a\r\n". The first
// input ends without a break, yet its duplicate is still recognised.
TEST(ScanFolder, FixedFilesKeepTheirLineBreak) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\r\nb\r\na", "a\r\nb\r\n"},
        {"a\rb\ra\r", "a\rb\r"},
        {"a\nb\r\na\r\n", "a\r\nb\r\n"},  // the break of most lines
    };
    for (const auto& [content, fixed] : cases) {
        // PrintToString shows the breaks as escapes, so the cases can be told apart in a failure
        // message.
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
        platform::TEntryInfo before, after;
        // Taken before the scan: a file replaced by an identical copy would pass the content
        // check, and only the Inode compared with this earlier one would give it away.
        ASSERT_TRUE(platform::DescribeEntry(dir / "clean.txt", before));
        TScanParams p = Params(dir.Path(), "*.*");
        p.Fix.Sort = sort;
        TScanProgress progress;
        auto report = Scan(p, &progress);
        EXPECT_TRUE(report.empty()) << Joined(report);
        EXPECT_EQ(ReadFile(dir / "clean.txt"), kClean);
        EXPECT_FALSE(Exists(dir / "clean.txt.bak"));
        ASSERT_TRUE(platform::DescribeEntry(dir / "clean.txt", after));
        EXPECT_EQ(after.Inode, before.Inode) << "the file was replaced";
        // A file without duplicates is counted as checked even though it adds nothing to the
        // report or to FilesFixed.
        EXPECT_EQ(progress.FilesChecked.load(), 1u);
        EXPECT_EQ(progress.FilesFixed.load(), 0u);
    }
}

// The three scans build on each other's results, so their order matters. They follow one file and
// its backup through the masks "*.*", "*.txt" and "*.*" again.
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
    // The mask "*.txt" leaves a.txt.bak out, so this scan touches it just as the place for the new
    // backup. Three equal lines become one, which makes two removed.
    report = Scan(Params(dir.Path(), "*.txt"));
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(a, 2)}));
    EXPECT_EQ(ReadFile(a), "one\n");
    EXPECT_EQ(ReadFile(a + ".bak"), second);

    // "*.*" now takes the backup like any other file: it gets a backup of its own.
    report = Scan(Params(dir.Path(), "*.*"));
    // a.txt is absent from the report because it now holds the single line "one". The backup still
    // has all three, so two are removed from it.
    EXPECT_EQ(report, (std::vector<std::string>{Fixed(a + ".bak", 2)}));
    EXPECT_EQ(ReadFile(a + ".bak"), "one\n");
    EXPECT_EQ(ReadFile(a + ".bak.bak"), second);
}

TEST(ScanFolder, FixOptionsAreApplied) {
    // Six lines: "b", empty, "a", empty, "b" and two spaces. Plain removes the second "b" and the
    // second empty line, as two spaces differ from empty. Ignoring blanks removes just the second
    // "b". Removing blanks drops both empty lines and the spaces, plus the second "b", which makes
    // 4. Sorting leaves the same lines as plain, in order.
    const std::string content = "b\n\na\n\nb\n  \n";
    struct Case {
        const char* Label;
        bool Sort, IgnoreBlank, RemoveBlank;
        std::string Fixed;
        // Counts dropped blank lines together with duplicates, as the report does.
        int Removed;
    };
    const Case cases[] = {
        {"plain", false, false, false, "b\n\na\n  \n", 2},
        {"ignore blank", false, true, false, "b\n\na\n\n  \n", 1},
        {"remove blank", false, false, true, "b\na\n", 4},
        {"sort", true, false, false, "\n  \na\nb\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TempDir dir;
        WriteFile(dir / "f.txt", content);
        TScanParams p = Params(dir.Path(), "f.txt");
        p.Fix.Sort = c.Sort;
        p.Fix.IgnoreBlank = c.IgnoreBlank;
        p.Fix.RemoveBlank = c.RemoveBlank;
        auto report = Scan(p);
        EXPECT_EQ(report, (std::vector<std::string>{Fixed(dir / "f.txt", c.Removed)}));
        EXPECT_EQ(ReadFile(dir / "f.txt"), c.Fixed);
        // The backup holds the bytes from before the fix, with the original order and blanks even
        // when sorting or removing is on.
        EXPECT_EQ(ReadFile(dir / "f.txt.bak"), content);
    }
}

// Calls the per-file step directly, with a path that does not exist and one that names a folder.
// Both give Untouched and no report line, unlike a refused fix, which is reported. Backups are
// asked for in both calls, so their absence shows that the step ended before making one.
TEST(FixFileInPlace, FilesThatCannotBeLoadedAreLeftAloneSilently) {
    TempDir dir;
    WriteFile(dir / NativePath("folder.txt/x"), "x");
    TLineList report;
    TFixOptions options;
    EXPECT_EQ(FixFileInPlace(dir / "missing.txt", true, report, options), TFixResult::Untouched);
    EXPECT_EQ(FixFileInPlace(dir / "folder.txt", true, report, options), TFixResult::Untouched);
    EXPECT_EQ(report.LineCount(), 0u);
    EXPECT_FALSE(Exists(dir / "missing.txt.bak"));
    EXPECT_FALSE(Exists(dir / "folder.txt.bak"));
}

// The second argument turns the backup off. The result and the report line are the same as with a
// backup.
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
    // Throws for the first file begun, whichever the listing gives, and remembers its path so the
    // checks below can tell it from the others. Later calls return normally because failed is no
    // longer empty.
    progress.FileStarting = [&](const std::string& path) {
        if (failed.empty()) {
            failed = path;
            throw std::bad_alloc();
        }
    };
    auto report = Scan(Params(dir.Path(), "*.txt"), &progress);
    // Makes sure the hook ran and threw; the checks below compare each path with the recorded one.
    ASSERT_FALSE(failed.empty());
    // The failed file has no report line, yet it still counts as checked: 3 checked, 2 fixed.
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
        // With three files on top, 1 stops at the first file, 3 at the last one before any
        // subfolder, and 4 at the first file inside a subfolder.
        SCOPED_TRACE("stop while fixing file " + std::to_string(stopAt));
        TempDir dir;
        std::vector<std::string> all = {dir / "t1.txt",
                                        dir / "t2.txt",
                                        dir / "t3.txt",
                                        dir / NativePath("s1/u1.txt"),
                                        dir / NativePath("s1/u2.txt"),
                                        dir / NativePath("s2/v1.txt")};
        for (const auto& f : all)
            WriteFile(f, kDup);

        // Read by the scan while the raiser writes it, hence atomic. The two flags below are plain
        // bools guarded by m.
        std::atomic<bool> stop{false};
        std::mutex m;
        std::condition_variable cv;
        bool stopWanted = false, stopRaised = false;
        std::thread raiser([&] {
            std::unique_lock<std::mutex> lock(m);
            // The time limit keeps a broken handshake from hanging the test. On a timeout
            // stopRaised stays false and the assertion after the join fails.
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopWanted; }))
                return;
            // Set before stopRaised and under the same lock, so once the hook sees stopRaised, the
            // stop flag is already up.
            stop = true;
            stopRaised = true;
            cv.notify_all();
        });

        std::vector<std::string> started;
        TScanProgress progress;
        // Holds the walk at file number stopAt until the stop flag is raised. The flag therefore
        // goes up after this file was begun and before its fix continues, which makes the expected
        // result exact instead of a matter of timing.
        progress.FileStarting = [&](const std::string& path) {
            started.push_back(path);
            if (started.size() != stopAt)
                return;
            std::unique_lock<std::mutex> lock(m);
            stopWanted = true;
            cv.notify_all();
            // Waiting releases m, which the raiser needs to go on. The predicate also covers the
            // case where the raiser has not started waiting yet or a wakeup comes without cause.
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopRaised; });
        };

        TLineList log;
        ScanFolder(Params(dir.Path(), "*.txt", true), log, stop, &progress);
        {
            std::lock_guard<std::mutex> lock(m);
            stopWanted = true;  // releases the raiser if the hook never asked
            cv.notify_all();
        }
        // After the join no other thread touches stopRaised, so it can be read below without the
        // lock.
        raiser.join();

        ASSERT_TRUE(stopRaised);
        // stopRaised can also become true through the release after the scan, so this count is
        // what shows that the walk reached file stopAt and went no further.
        ASSERT_EQ(started.size(), stopAt) << "a file was begun after the stop";
        // Built from the order in which files were begun, so the log must list them in that same
        // order, including the one at hand when the stop came.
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
        // The file being fixed when the flag went up is finished and counted, so the number equals
        // stopAt and not one less.
        EXPECT_EQ(progress.FilesFixed.load(), stopAt);
    }
}

// With the flag up from the start, not even the first file of the top folder is begun. The scan is
// also called without a progress object here.
TEST(ScanFolder, StopBeforeTheScanTouchesNothing) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    WriteFile(dir / NativePath("sub/b.txt"), kDup);
    TLineList log;
    std::atomic<bool> stop{true};
    ScanFolder(Params(dir.Path(), "*.*", true), log, stop);
    EXPECT_EQ(log.LineCount(), 0u);
    EXPECT_EQ(ReadFile(dir / "a.txt"), kDup);
    EXPECT_EQ(ReadFile(dir / NativePath("sub/b.txt")), kDup);
}

// Clears the commit hook when the test ends, however it ends.
struct TCommitHook {
    explicit TCommitHook(std::function<void(const std::string&)> hook) {
        // The hook is shared state in platform and stays set until it is replaced, so it would
        // otherwise reach the commits of later tests.
        platform::SetCommitHookForTesting(std::move(hook));
    }
    // Hooks may capture a test's locals by reference, so the guard must go out of scope before
    // those locals do.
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
            // The check on target lets b.txt be committed undisturbed. The stream is a temporary
            // that closes at the end of the statement, so the added line is in the file before the
            // hook returns.
            if (target == path)
                std::ofstream(path, std::ios::app | std::ios::binary) << "gamma\n";
        });
        // The report is declared outside the block so that it outlives the hook, which is cleared
        // before the checks below run.
        report = Scan(Params(dir.Path(), "*.txt"), &progress);
    }
    EXPECT_EQ(
        std::set<std::string>(report.begin(), report.end()),
        (std::set<std::string>{path + " -> Not fixed: the file changed while it was being fixed.",
                               Fixed(dir / "b.txt", 1)}))
        << Joined(report);
    // The file keeps its duplicate and the added line. Committing the fixed lines would have
    // replaced it with content loaded before "gamma" was there.
    EXPECT_EQ(ReadFile(path), kDup + "gamma\n");
    EXPECT_EQ(ReadFile(path + ".bak"), "<missing>");  // a refused fix makes no backup
    EXPECT_EQ(ReadFile(dir / "b.txt"), kDupFixed);
    EXPECT_EQ(progress.FilesFixed.load(), 1u);
    // Just b.txt has a backup, and the refused commit of a.txt left no temporary file in the
    // folder.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "b.txt", "b.txt.bak"}));
}

}  // namespace
}  // namespace qm
