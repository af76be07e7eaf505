// The Windows services behind the platform layer: the status and its system texts, character
// stepping in the ANSI code page, the collation and its sort keys, large memory blocks, and
// the file services that the line list does not reach, the SendTo folder and shell shortcuts.
#include <windows.h>
#undef CharNext  // windows.h names CharNextA so; the platform's own is tested here

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Collation.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Shell.h"
#include "platform/Status.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using platform::TStatus;

TEST(WindowsStatusTest, CarriesTheCodeItsDomainAndTheSystemText) {
    const TStatus denied = TStatus::WindowsError(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(denied.Ok());
    EXPECT_EQ(denied.Domain(), TStatus::TDomain::Windows);
    EXPECT_EQ(denied.Code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied.Errno(), 0);
    EXPECT_FALSE(denied.IsWriteError());
    EXPECT_EQ(denied.Message(), platform::WindowsMessage(ERROR_ACCESS_DENIED));

    ::SetLastError(ERROR_DISK_FULL);
    const TStatus full = TStatus::FromLastError(true);
    EXPECT_EQ(full.Code(), ERROR_DISK_FULL);
    EXPECT_TRUE(full.IsWriteError());

    ::SetLastError(0);
    EXPECT_EQ(TStatus::FromLastError().Code(), ERROR_GEN_FAILURE);  // never a failure "0"

    const TStatus memory = TStatus::Error(ENOMEM);  // the C library's numbers stay apart
    EXPECT_EQ(memory.Domain(), TStatus::TDomain::Errno);
    EXPECT_EQ(memory.Errno(), ENOMEM);
    EXPECT_FALSE(memory.Message().empty());
}

TEST(WindowsStatusTest, SystemTextsWithoutTheirEnding) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                       ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        SCOPED_TRACE(code);
        const std::string text = platform::WindowsMessage(code);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(platform::WindowsMessage(0x2FFFFFFF), "Unknown error " + std::to_string(0x2FFFFFFF));
    EXPECT_EQ(platform::SystemMessage(ENOENT).back() != '.', true);
}

TEST(WindowsCharNextTest, StepsTheAnsiCodePage) {
    const std::string hsu = "\xB3\x5C";  // one Big5 character whose second byte is a backslash
    const std::ptrdiff_t want = test::AnsiCodePageIsBig5() ? 2 : 1;
    EXPECT_EQ(platform::CharNext(hsu.c_str()) - hsu.c_str(), want);
    EXPECT_EQ(platform::CharLength(hsu.data(), 2), static_cast<std::size_t>(want));
    EXPECT_EQ(platform::CharLength(hsu.data(), 1), 1u);  // cut short: one byte
    EXPECT_EQ(platform::CharLength("a", 1), 1u);
    EXPECT_EQ(platform::CharLength("a", 0), 0u);
    const std::string end;
    EXPECT_EQ(platform::CharNext(end.c_str()), end.c_str());
}

int Compare(const std::string& a, const std::string& b) {
    return platform::TCollator::Current().Compare(a, b);
}

std::string Key(const std::string& s) {
    std::vector<std::uint8_t> buf(4);
    std::size_t n = platform::TCollator::Current().SortKey(s, buf.data(), buf.size());
    if (n > buf.size()) {
        buf.resize(n);
        EXPECT_EQ(platform::TCollator::Current().SortKey(s, buf.data(), buf.size()), n);
    }
    EXPECT_EQ(buf[n - 1], 0) << "the key ends in NUL";
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(buf.data())), n - 1)
        << "no NUL inside the key";
    return std::string(reinterpret_cast<const char*>(buf.data()), n - 1);
}

// The system's order under the user's locale (1252): case ignored for every letter, accents
// count, and the word sort passes over hyphens and apostrophes first.
TEST(WindowsCollationTest, CompareStringOrderAndSortKeysAgree) {
    struct Case {
        std::string A, B;
        int Result;
    };
    const std::vector<Case> cases = {
        {"apple", "APPLE", 0}, {"a", "b", -1},    {"B", "a", 1},      {"", "a", -1},
        {"\xE9", "\xC9", 0},   {"e", "\xE9", -1}, {"abc", "abd", -1}, {"coop", "co-op", -1},
        {"", "", 0},           {"1", "10", -1},   {"10", "2", -1},    {"a b", "ab", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.A + "] vs [" + c.B + "]");
        EXPECT_EQ(Compare(c.A, c.B), c.Result);
        EXPECT_EQ(Compare(c.B, c.A), -c.Result);
        const int byKey = Key(c.A).compare(Key(c.B));
        EXPECT_EQ(byKey < 0 ? -1 : (byKey > 0 ? 1 : 0), c.Result);
    }
    // Every pair of a mixed set: keys order as the comparison does.
    const std::vector<std::string> set = {"",     "-",    "a",    "A",     "a-b", "a'b", "ab",
                                          "\xE9", "\xC9", "x\0y", "xy",    "_",   " ",   "\x01",
                                          "0",    "Z",    "\xFF", "co-op", "coop"};
    for (const auto& a : set) {
        for (const auto& b : set) {
            const int byKey = Key(a).compare(Key(b));
            EXPECT_EQ(byKey < 0 ? -1 : (byKey > 0 ? 1 : 0), Compare(a, b))
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        }
    }
}

TEST(WindowsMemoryTest, BlocksGrowAndShrinkKeepingTheirBytes) {
    const std::size_t mib = std::size_t{1} << 20;
    auto* p = static_cast<unsigned char*>(platform::AllocateLarge(3 * mib));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < 3 * mib; ++i)
        p[i] = static_cast<unsigned char>(i * 7);
    std::size_t size = 3 * mib;
    for (std::size_t next : {5 * mib, 64 * mib, 2 * mib, 40 * mib}) {
        SCOPED_TRACE(next);
        auto* q = static_cast<unsigned char*>(platform::ResizeLarge(p, size, next));
        ASSERT_NE(q, nullptr);
        const std::size_t kept = std::min(size, next) < 2 * mib ? std::min(size, next) : 2 * mib;
        for (std::size_t i = 0; i < kept; i += 4093)
            ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
        q[next - 1] = 1;  // the whole new size is usable
        p = q;
        size = next;
    }
    platform::FreeLarge(p, size);
}

TEST(WindowsFilesTest, CopyReplacesOrSaysWhy) {
    test::TempDir dir;
    test::WriteFile(dir / "a.txt", "source");
    test::WriteFile(dir / "b.txt", "old");
    EXPECT_TRUE(platform::CopyFileReplace(dir / "a.txt", dir / "b.txt").Ok());
    EXPECT_EQ(test::ReadFile(dir / "b.txt"), "source");
    const TStatus missing = platform::CopyFileReplace(dir / "none.txt", dir / "c.txt");
    EXPECT_EQ(missing.Code(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(test::Exists(dir / "c.txt"));
    EXPECT_TRUE(platform::FileExists(dir / "a.txt"));
    EXPECT_FALSE(platform::FileExists(dir.Path()));
    EXPECT_TRUE(platform::DirectoryExists(dir.Path()));
    EXPECT_TRUE(platform::RemoveFile(dir / "a.txt").Ok());
    EXPECT_EQ(platform::RemoveFile(dir / "a.txt").Code(), ERROR_FILE_NOT_FOUND);
}

// The backup's copy goes under a fresh name and is moved over the target's name: a link
// standing there is replaced, and the file it names stays as it was.
TEST(WindowsFilesTest, CopyReplacesALinkAtItsNameAndNeverWritesThroughIt) {
    test::TempDir dir;
    test::WriteFile(dir / "a.txt", "source");
    test::WriteFile(dir / "private.txt", "precious");
    if (!::CreateSymbolicLinkA((dir / "a.txt.bak").c_str(), (dir / "private.txt").c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "no symbolic links here: error " << ::GetLastError();
    }
    ASSERT_TRUE(platform::CopyFileReplace(dir / "a.txt", dir / "a.txt.bak").Ok());
    EXPECT_EQ(test::ReadFile(dir / "private.txt"), "precious");
    EXPECT_EQ(test::ReadFile(dir / "a.txt.bak"), "source");
    EXPECT_EQ(::GetFileAttributesA((dir / "a.txt.bak").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "a.txt.bak", "private.txt"}));
}

TEST(WindowsFilesTest, AtomicWriterLeavesNothingBehindWithoutCommit) {
    test::TempDir dir;
    test::WriteFile(dir / "t.txt", "old");
    {
        platform::TAtomicFileWriter out;
        ASSERT_TRUE(out.Open(dir / "t.txt").Ok());
        ASSERT_TRUE(out.Write("new", 3).Ok());
        EXPECT_EQ(dir.Entries().size(), 2u);  // the target and the temporary file
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
    EXPECT_EQ(test::ReadFile(dir / "t.txt"), "old");
}

TEST(WindowsFilesTest, ModuleFileNameIsThisProgram) {
    EXPECT_EQ(platform::ModuleFileName(), std::string(_pgmptr));
}

// Reserved device names are devices in any letter case and folder; other names are what the
// file system holds.
TEST(WindowsFilesTest, DeviceNamesAreStreams) {
    test::TempDir dir;
    test::WriteFile(dir / "in.txt", "x");
    struct Case {
        std::string Path;
        platform::TFileKind Kind;
    };
    for (const Case& c : std::vector<Case>{{"NUL", platform::TFileKind::Stream},
                                           {"con", platform::TFileKind::Stream},
                                           {dir / "NUL", platform::TFileKind::Stream},
                                           {"\\\\.\\NUL", platform::TFileKind::Stream},
                                           {dir / "in.txt", platform::TFileKind::Regular},
                                           {dir.Path(), platform::TFileKind::Folder},
                                           {dir / "NULL", platform::TFileKind::Missing}}) {
        EXPECT_EQ(platform::KindOf(c.Path), c.Kind) << c.Path;
    }
}

TEST(WindowsShellTest, SendToFolderIsAnExistingFolderWithoutTrailingBackslash) {
    std::string folder;
    ASSERT_TRUE(platform::SendToFolder(folder).Ok());
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(test::IsFolder(folder)) << folder;
}

// A shortcut written over whatever held its name reads back with the target and working folder
// it was given; a file that is no shortcut fails to load.
TEST(WindowsShellTest, ShortcutWrittenOverAnyFileReadsBack) {
    test::TempDir dir;
    const std::string link = dir / "Quillmere.lnk";
    test::WriteFile(link, "not a shortcut");
    std::string target;
    std::string folder;
    EXPECT_FALSE(platform::ReadShellLink(link, target, folder).Ok());

    const std::string program = dir / "prog dir\\quillmere_gui.exe";
    test::WriteFile(program, "MZ");
    ASSERT_TRUE(platform::WriteShellLink(link, program, dir / "prog dir\\").Ok());
    ASSERT_TRUE(platform::ReadShellLink(link, target, folder).Ok());
    EXPECT_EQ(target, program);
    EXPECT_EQ(folder, dir / "prog dir\\");

    // A second write replaces the first.
    ASSERT_TRUE(platform::WriteShellLink(link, dir / "other.exe", dir.Path()).Ok());
    ASSERT_TRUE(platform::ReadShellLink(link, target, folder).Ok());
    EXPECT_EQ(target, dir / "other.exe");
    EXPECT_EQ(folder, dir.Path());
}

}  // namespace
}  // namespace qm
