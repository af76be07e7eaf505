// Loading and saving files where only Windows can: sharing with other handles, the device
// names, and the file attributes a replaced file keeps.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/LineList.h"
#include "platform/Status.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/engine/FileTestSupport.h"

namespace qm {
namespace {

using namespace test;  // temporary folders, files and the shared failure checks
using V = std::vector<std::string>;

std::string Message(DWORD code) {
    return platform::WindowsMessage(code);
}

TEST(WindowsLoadTest, FailuresLeaveTheListAsItWas) {
    TempDir dir;
    WriteFile(dir / "busy.txt", "x\n");
    // Another process's writer: loading lets others read, never write.
    HANDLE writer =
        ::CreateFileA((dir / "busy.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    test::ExpectLoadFailures({
        {dir / "busy.txt",
         "Cannot open file \"" + (dir / "busy.txt") + "\". " + Message(ERROR_SHARING_VIOLATION)},
        {"NUL", "Cannot open file \"\\\\.\\NUL\". " + Message(ERROR_INVALID_PARAMETER)},
    });
    ::CloseHandle(writer);
}

TEST(WindowsLoadTest, OtherReadersAreWelcome) {
    TempDir dir;
    WriteFile(dir / "in.txt", "a\nb\n");
    HANDLE reader = ::CreateFileA((dir / "in.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    TLineList list;
    list.LoadLinesFromFile(dir / "in.txt");
    ::CloseHandle(reader);
    EXPECT_EQ(Lines(list), (V{"a", "b"}));
}

TEST(WindowsSaveTest, AReplacedFileKeepsItsAttributes) {
    TempDir dir;
    WriteFile(dir / "kept.txt", "old");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesA((dir / "kept.txt").c_str(), kept));
    ListOf({"a", "", "b"}).SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(::GetFileAttributesA((dir / "kept.txt").c_str()) & kept, kept);
    EXPECT_EQ(dir.Entries(), (V{"kept.txt"}));
}

TEST(WindowsSaveTest, ATargetOpenElsewhereIsNotReplaced) {
    TempDir dir;
    WriteFile(dir / "busy.txt", "precious");
    // A reader that shares nothing: the file cannot be replaced while it is open.
    HANDLE reader = ::CreateFileA((dir / "busy.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const std::string message = ErrorOf([&] { ListOf({"new"}).SaveLinesToFile(dir / "busy.txt"); });
    ::CloseHandle(reader);
    EXPECT_EQ(message.rfind("Cannot create file \"" + (dir / "busy.txt") + "\". ", 0), 0u)
        << message;
    EXPECT_EQ(ReadFile(dir / "busy.txt"), "precious");
    // No temporary file of ours is left. (Wine's ReplaceFileA leaves one of its own behind,
    // "rf*.tmp", when it fails; Windows does not.)
    for (const std::string& name : dir.Entries()) {
        const bool wines = name.rfind("rf", 0) == 0 && name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".tmp") == 0;
        EXPECT_TRUE(name == "busy.txt" || wines) << name;
    }
}

}  // namespace
}  // namespace qm
