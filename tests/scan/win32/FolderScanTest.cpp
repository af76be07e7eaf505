// The folder scan on Windows: report paths as Windows writes them (backslashes shown once, a
// folder typed with forward slashes kept as typed), the hidden and system attributes, and a file
// another process holds open without sharing.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Status.h"
#include "scan/FolderScan.h"
#include "tests/scan/ScanTestSupport.h"

namespace qm {
namespace {

using test::Fixed;
using test::ForwardSlashes;
using test::Joined;
using test::kDup;
using test::kDupFixed;
using test::Params;
using test::ReadFile;
using test::Scan;
using test::TempDir;
using test::WriteFile;

// The three rows check that the part typed by the user keeps its separators, while whatever the
// scan appends below it is joined with a backslash.
TEST(ScanFolderWindows, ReportShowsPathsAsTheSystemWritesThem) {
    struct Case {
        const char* Label;
        std::string (*Folder)(const std::string& top);  // the folder as the user typed it
        std::string (*Shown)(const std::string& top);   // the base path the report shows
    };
    // With a top folder of C:\t\x, the first two rows both expect paths under C:\t\x\, so a
    // missing separator is added and a present one is not doubled. The third expects
    // C:/t/x/sub\b.txt, which mixes both kinds.
    const Case cases[] = {
        {"backslashes", [](const std::string& top) { return top; },
         [](const std::string& top) { return top + "\\"; }},
        {"trailing backslash", [](const std::string& top) { return top + "\\"; },
         [](const std::string& top) { return top + "\\"; }},
        {"forward slashes", [](const std::string& top) { return ForwardSlashes(top) + "/"; },
         [](const std::string& top) { return ForwardSlashes(top) + "/"; }},
    };
    // Each row gets its own folder because the scan rewrites the files, and a second pass would
    // find them already fixed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TempDir dir;
        // A path that starts with two backslashes, such as a network share, would trip the
        // doubled-backslash check below.
        ASSERT_EQ(dir.Path().substr(1, 2), ":\\") << "a full path with a drive letter";
        WriteFile(dir / "a.txt", kDup);
        WriteFile(dir / "sub\\b.txt", kDup);
        WriteFile(dir / "ro.txt", kDup);
        test::MakeReadOnly(dir / "ro.txt");
        const std::string base = c.Shown(dir.Path());
        const std::string ro = base + "ro.txt";

        auto report = Scan(Params(c.Folder(dir.Path()), "*.txt", true));
        // The read-only file's line repeats its path inside the error text, in full.
        const std::string roShown = dir / "ro.txt";
        // In the forward-slash row, the read-only line starts with the typed form, yet the path
        // quoted in its error text is the one TempDir gives.
        EXPECT_EQ(
            std::set<std::string>(report.begin(), report.end()),
            (std::set<std::string>{Fixed(base + "a.txt", 1),
                                   ro + " -> Not fixed: Cannot create file \"" + roShown + "\". " +
                                       platform::WindowsMessage(ERROR_ACCESS_DENIED) + ".",
                                   Fixed(base + "sub\\b.txt", 1)}))
            << Joined(report);
        // A set drops repeats, so the count is what catches a line reported twice.
        EXPECT_EQ(report.size(), 3u);
        for (const std::string& line : report)
            EXPECT_EQ(line.find("\\\\"), std::string::npos) << "a doubled backslash: " << line;
        EXPECT_EQ(ReadFile(dir / "sub\\b.txt"), kDupFixed);
    }
}

TEST(ScanFolderWindows, HiddenAndSystemFilesAreFixedButSuchFoldersNotEntered) {
    TempDir dir;
    const char* const files[] = {"hidden.txt", "system.txt", "hiddendir\\x.txt", "systemdir\\x.txt",
                                 "plain\\y.txt"};
    // Attributes can only be set on existing entries, so the files, and with them their folders,
    // come first.
    for (const char* f : files)
        WriteFile(dir / f, kDup);
    // SetFileAttributesA cannot turn a file into a folder; the directory bit is there so that the
    // read-back also requires the entry to be one.
    const std::pair<const char*, DWORD> attributes[] = {
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM},
        {"hiddendir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"systemdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& [name, attribute] : attributes) {
        const std::string path = dir / name;
        // The read-back catches a file system that accepts the call but drops the attribute;
        // masking lets other bits, such as archive, be set as well.
        if (!::SetFileAttributesA(path.c_str(), attribute) ||
            (::GetFileAttributesA(path.c_str()) & attribute) != attribute)
            GTEST_SKIP() << "the file system keeps no hidden or system attribute";
    }

    // Finding plain\y.txt shows that subfolders are being scanned, so the missing x.txt lines come
    // from the attributes of their folders.
    auto report = Scan(Params(dir.Path(), "*.txt", true));
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{Fixed(dir / "hidden.txt", 1), Fixed(dir / "system.txt", 1),
                                     Fixed(dir / "plain\\y.txt", 1)}))
        << Joined(report);
    // These checks must precede the last scan, which fixes hiddendir\x.txt.
    EXPECT_EQ(ReadFile(dir / "hiddendir\\x.txt"), kDup);
    EXPECT_EQ(ReadFile(dir / "systemdir\\x.txt"), kDup);

    // A hidden folder named as the top folder is scanned itself.
    EXPECT_EQ(Scan(Params(dir / "hiddendir", "*.txt")),
              (std::vector<std::string>{Fixed(dir / "hiddendir\\x.txt", 1)}));
}

TEST(ScanFolderWindows, FileHeldOpenWithoutSharingIsReportedAndLeftAlone) {
    TempDir dir;
    const std::string held = dir / "held.txt";
    WriteFile(held, kDup);
    WriteFile(dir / "free.txt", kDup);
    // Share mode 0 makes later opens for reading or writing fail with ERROR_SHARING_VIOLATION
    // until the handle is closed, even within this same process.
    HANDLE h = ::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto report = Scan(Params(dir.Path(), "*.txt"));
    ::CloseHandle(h);
    // The held file fails at "Cannot open", before its text is read, whereas the read-only file in
    // the first test fails later, at "Cannot create".
    EXPECT_EQ(std::set<std::string>(report.begin(), report.end()),
              (std::set<std::string>{Fixed(dir / "free.txt", 1),
                                     held + " -> Not fixed: Cannot open file \"" + held + "\". " +
                                         platform::WindowsMessage(ERROR_SHARING_VIOLATION) + "."}))
        << Joined(report);
    EXPECT_EQ(report.size(), 2u);
    // Reading the file back works only because the handle is closed by now.
    EXPECT_EQ(ReadFile(held), kDup);
    EXPECT_FALSE(test::Exists(held + ".bak"));
}

}  // namespace
}  // namespace qm
