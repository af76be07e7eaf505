// Loading and saving files on Windows: line ends, exact bytes, the system's messages, sharing,
// and the atomic save that leaves the target and its attributes alone whenever it fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "platform/Files.h"
#include "platform/Status.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm {
namespace {

using test::Lines;
using test::ListOf;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

// Gives the message of an ELineListError thrown by `f`, or the marker "(no error)" when `f`
// returns. Exceptions of other types pass through and fail the calling test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ELineListError& e) {
        return e.what();
    }
    return "(no error)";
}

// Asked of the platform layer at run time, so the expected messages hold no copy of the system's
// wording.
std::string Message(DWORD code) {
    return platform::WindowsMessage(code);
}

// A missing file gives INVALID_FILE_ATTRIBUTES, which has all bits set, so a test for a set bit
// would pass on it. The callers therefore check the file's content as well.
DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesA(path.c_str());
}

// A saved file keeps its input's first line break; text without one gets the system's CR LF.
TEST(WindowsLoadTest, FileRoundTripKeepsTheInputsLineBreak) {
    TempDir dir;
    struct Case {
        std::string bytes;
        V lines;
        std::string saved;
    };
    // A last line without a break gains one on saving: "a\nb" becomes "a\nb\n". The UTF-8 mark
    // stays part of the first line. In the NUL case the text splits at the byte \n alone: 8 bytes
    // give lines of 6 and 1 bytes, and the save ends the second with \n, making 9. The explicit
    // lengths are needed because a plain literal would stop at its first NUL.
    const std::vector<Case> cases = {
        {"a\rb\r", {"a", "b"}, "a\rb\r"},
        {"a\nb", {"a", "b"}, "a\nb\n"},
        {"ab", {"ab"}, "ab\r\n"},
        {"", {}, ""},
        {"\xEF\xBB\xBFhead\r\nhead\r\n",
         {"\xEF\xBB\xBFhead", "head"},
         "\xEF\xBB\xBFhead\r\nhead\r\n"},
        {std::string("u\0t\0f\0\n\0", 8),
         {std::string("u\0t\0f\0", 6), std::string("\0", 1)},
         std::string("u\0t\0f\0\n\0\n", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        WriteFile(dir / "in.txt", c.bytes);
        TLineList list;
        // A line already in the list shows that loading replaces the content instead of adding to
        // it.
        list.AddLine("previous");
        list.LoadLinesFromFile(dir / "in.txt");
        EXPECT_EQ(Lines(list), c.lines);
        // From the second case on, out.txt already exists, so these saves also replace a file; the
        // empty text must leave it with no bytes.
        list.SaveLinesToFile(dir / "out.txt");
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.saved);
    }
    EXPECT_EQ(dir.Entries(), (V{"in.txt", "out.txt"}));  // no temporary file left
}

TEST(WindowsLoadTest, FailuresLeaveTheListAsItWas) {
    TempDir dir;
    WriteFile(dir / "plain", "x\n");
    WriteFile(dir / "busy.txt", "x\n");
    // Another process's writer: loading lets others read, never write.
    HANDLE writer =
        ::CreateFileA((dir / "busy.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    struct Case {
        std::string path;
        std::string message;
    };
    // A missing name in an existing folder and a missing folder give different system errors. The
    // folder itself is refused with access denied, and NUL is reported under its full device name.
    const std::vector<Case> cases = {
        {dir / "missing.txt",
         "Cannot open file \"" + (dir / "missing.txt") + "\". " + Message(ERROR_FILE_NOT_FOUND)},
        {dir / "no\\x.txt",
         "Cannot open file \"" + (dir / "no\\x.txt") + "\". " + Message(ERROR_PATH_NOT_FOUND)},
        {dir.Path(), "Cannot open file \"" + dir.Path() + "\". " + Message(ERROR_ACCESS_DENIED)},
        {dir / "busy.txt",
         "Cannot open file \"" + (dir / "busy.txt") + "\". " + Message(ERROR_SHARING_VIOLATION)},
        {"NUL", "Cannot open file \"\\\\.\\NUL\". " + Message(ERROR_INVALID_PARAMETER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TLineList list = ListOf({"keep", "me"});
        EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile(c.path); }), c.message);
        EXPECT_EQ(Lines(list), (V{"keep", "me"}));
    }
    ::CloseHandle(writer);
}

TEST(WindowsLoadTest, OtherReadersAreWelcome) {
    TempDir dir;
    WriteFile(dir / "in.txt", "a\nb\n");
    // Sharing only reading makes the load succeed only if it asks for no write access and itself
    // tolerates a reader.
    HANDLE reader = ::CreateFileA((dir / "in.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    TLineList list;
    list.LoadLinesFromFile(dir / "in.txt");
    ::CloseHandle(reader);
    EXPECT_EQ(Lines(list), (V{"a", "b"}));
}

TEST(WindowsLoadTest, RelativePathIsMadeAbsoluteInTheMessage) {
    TempDir dir;
    char old[MAX_PATH + 1];
    ASSERT_GT(::GetCurrentDirectoryA(sizeof old, old), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryA(dir.Path().c_str()));
    TLineList list;
    // The folder "sub" does not exist, so both calls fail on the path. The messages are only
    // collected here and compared once the old current directory is back.
    std::string message = ErrorOf([&] { list.LoadLinesFromFile("sub\\none.txt"); });
    std::string saveMessage = ErrorOf([&] { list.SaveLinesToFile("sub\\none.txt"); });
    // The current directory belongs to the whole process: left changed, it would affect later
    // tests, and Windows does not remove a folder that is some process's current one.
    ASSERT_TRUE(::SetCurrentDirectoryA(old));
    EXPECT_EQ(message, "Cannot open file \"" + dir.Path() + "\\sub\\none.txt\". " +
                           Message(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(saveMessage, "Cannot create file \"" + dir.Path() + "\\sub\\none.txt\". " +
                               Message(ERROR_PATH_NOT_FOUND));
}

TEST(WindowsSaveTest, ReplacesWholeAndKeepsAttributes) {
    TempDir dir;
    TLineList list = ListOf({"a", "", "b"});
    list.SaveLinesToFile(dir / "new.txt");
    EXPECT_EQ(ReadFile(dir / "new.txt"), "a\r\n\r\nb\r\n");
    WriteFile(dir / "kept.txt", "old");
    // A newly created file is not hidden by default, so finding that bit after the save shows that
    // it was carried over from the replaced file.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesA((dir / "kept.txt").c_str(), kept));
    list.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(AttributesOf(dir / "kept.txt") & kept, kept);
    // An empty list must give a file of zero bytes, not a lone line break.
    TLineList empty;
    empty.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "");
    EXPECT_EQ(dir.Entries(), (V{"kept.txt", "new.txt"}));
}

TEST(WindowsSaveTest, FailuresLeaveTheTargetUntouched) {
    TempDir dir;
    WriteFile(dir / "readonly.txt", "precious");
    ASSERT_TRUE(::SetFileAttributesA((dir / "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    test::MakeFolder(dir / "folder");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "readonly.txt",
         "Cannot create file \"" + (dir / "readonly.txt") + "\". " + Message(ERROR_ACCESS_DENIED)},
        {dir / "nofolder\\x.txt", "Cannot create file \"" + (dir / "nofolder\\x.txt") + "\". " +
                                      Message(ERROR_PATH_NOT_FOUND)},
        {dir / "folder",
         "Cannot create file \"" + (dir / "folder") + "\". " + Message(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ErrorOf([&] { ListOf({"new"}).SaveLinesToFile(c.path); }), c.message);
        // Checked after every case, so a failed save to another path may not disturb this file
        // either.
        EXPECT_EQ(ReadFile(dir / "readonly.txt"), "precious");
        // Catches a save that clears the read-only attribute to get its way.
        EXPECT_NE(AttributesOf(dir / "readonly.txt") & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_EQ(dir.Entries(), (V{"folder", "readonly.txt"}));
        EXPECT_EQ(test::FolderEntries(dir / "folder"), V{});
    }
}

TEST(WindowsSaveTest, ATargetOpenElsewhereIsNotReplaced) {
    TempDir dir;
    WriteFile(dir / "busy.txt", "precious");
    // A reader that shares nothing: the file cannot be replaced while it is open.
    HANDLE reader = ::CreateFileA((dir / "busy.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The save runs while the reader is open; the handle is closed before the content check, since
    // it would keep that read out too.
    const std::string message = ErrorOf([&] { ListOf({"new"}).SaveLinesToFile(dir / "busy.txt"); });
    ::CloseHandle(reader);
    // Only the start of the message is compared; the system's reason after it is left open.
    EXPECT_EQ(message.rfind("Cannot create file \"" + (dir / "busy.txt") + "\". ", 0), 0u)
        << message;
    EXPECT_EQ(ReadFile(dir / "busy.txt"), "precious");
    // No temporary file of ours is left. (Wine's ReplaceFileA leaves one of its own behind,
    // "rf*.tmp", when it fails; Windows does not.)
    for (const std::string& name : dir.Entries()) {
        // The length test comes first so that size() - 4 cannot wrap around. A name such as
        // "rf12.tmp" passes.
        const bool wines = name.rfind("rf", 0) == 0 && name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".tmp") == 0;
        EXPECT_TRUE(name == "busy.txt" || wines) << name;
    }
}

// Rewrites `path` with `bytes` and gives it a last write time an hour after its old one, so
// that only the content and the time tell the new file from the old.
void RewriteLater(const std::string& path, const std::string& bytes) {
    // The old time is read before the rewrite, which would itself change it.
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    WriteFile(path, bytes);
    // A FILETIME is two 32-bit halves; adding through the 64-bit view carries from the low half
    // into the high one.
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastWriteTime.dwLowDateTime;
    t.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // One second is 10,000,000 ticks, times 3600.
    t.QuadPart += 36'000'000'000ull;  // 100 ns ticks
    const FILETIME later{t.LowPart, t.HighPart};
    HANDLE h =
        ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The null arguments leave the creation and access times alone. A failure here does not return
    // early, so the handle is still closed.
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &later));
    ::CloseHandle(h);
}

// A fix in place replaces nothing when its file changed after the load, up to the moment of
// the swap (the changes are made from the writer's commit).
TEST(WindowsSaveTest, InPlaceSaveReplacesNothingWhenTheFileChangedSinceTheLoad) {
    TempDir dir;
    const std::string path = dir / "in.txt";
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string left;  // the file's bytes after the refused save
    };
    // The replacing file has the same bytes and size as the loaded one, so content alone cannot
    // reveal the swap. After the removal, the save must not bring the file back.
    const std::vector<Case> cases = {
        {"appended", [&] { WriteFile(path, "a\na\nb\n"); }, "a\na\nb\n"},
        {"rewritten, same size", [&] { RewriteLater(path, "b\nb\n"); }, "b\nb\n"},
        {"replaced",
         [&] {
             WriteFile(dir / "other", "a\na\n");
             ASSERT_TRUE(
                 ::MoveFileExA((dir / "other").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
         },
         "a\na\n"},
        {"removed", [&] { ASSERT_TRUE(::DeleteFileA(path.c_str())); }, "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each round, because the previous change altered or deleted it.
        WriteFile(path, "a\na\n");
        TLineList list;
        platform::TFileIdentity loaded;
        list.LoadLinesFromFile(path, loaded);
        EXPECT_EQ(loaded.size, 4u);
        RemoveDuplicateLines(list, false, false);
        // Set after the load, so `loaded` describes the file before the change.
        platform::SetCommitHookForTesting([&](const std::string&) { c.change(); });
        const std::string error = ErrorOf([&] { list.SaveLinesToFile(path, loaded); });
        // The hook refers to this round's `c` and would also fire in later saves, so it is cleared
        // before anything else is saved.
        platform::SetCommitHookForTesting(nullptr);
        EXPECT_EQ(error, kFileChangedText);
        EXPECT_EQ(ReadFile(path), c.left);
        // A loop instead of a fixed list, because the folder is empty after the "removed" case.
        for (const std::string& name : dir.Entries())
            EXPECT_EQ(name, "in.txt");  // no temporary file left
    }

    // Unchanged, the file is replaced.
    WriteFile(path, "a\na\n");
    TLineList list;
    platform::TFileIdentity loaded;
    list.LoadLinesFromFile(path, loaded);
    RemoveDuplicateLines(list, false, false);
    // With no hook set the identity still matches, which shows that the refusals above came from
    // the changes.
    EXPECT_EQ(ErrorOf([&] { list.SaveLinesToFile(path, loaded); }), "(no error)");
    EXPECT_EQ(ReadFile(path), "a\n");
}

}  // namespace
}  // namespace qm
