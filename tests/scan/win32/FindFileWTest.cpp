// The folder listing on Windows: patterns written with either separator, and the system's own
// hidden, system and read-only attributes.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scan/FindFileW.h"
#include "tests/scan/ScanTestSupport.h"

namespace qm {
namespace {

using test::ListAll;
using test::TempDir;
using test::WriteFile;

TEST(ListingWindows, PatternsTakeEitherSeparator) {
    TempDir dir;
    WriteFile(dir / "sub\\a.txt", "a");
    const std::string forward = test::ForwardSlashes(dir.Path());
    for (const std::string& pattern :
         {dir / "sub\\*.txt", forward + "/sub/*.txt", dir / "sub/*.txt", dir / "sub\\a.txt"}) {
        SCOPED_TRACE(pattern);
        int rc = -1;
        EXPECT_EQ(ListAll(pattern, 0, &rc), (std::map<std::string, std::uint32_t>{{"a.txt", 0}}));
        EXPECT_EQ(rc, 0);
    }
}

// Sets the attributes of `path` and reads them back; false when the file system cannot hold them.
bool SetAttributes(const std::string& path, DWORD attributes) {
    return ::SetFileAttributesA(path.c_str(), attributes) &&
           (::GetFileAttributesA(path.c_str()) & attributes) == attributes;
}

TEST(ListingWindows, TheSystemsAttributesAreTheEntrysAttributes) {
    TempDir dir;
    WriteFile(dir / "hidden.txt", "h");
    WriteFile(dir / "system.txt", "s");
    WriteFile(dir / "readonly.txt", "r");
    WriteFile(dir / "plain.txt", "p");
    WriteFile(dir / "hiddendir\\x.txt", "x");
    WriteFile(dir / "systemdir\\x.txt", "x");
    ASSERT_TRUE(SetAttributes(dir / "readonly.txt", FILE_ATTRIBUTE_READONLY));
    if (!SetAttributes(dir / "hidden.txt", FILE_ATTRIBUTE_HIDDEN) ||
        !SetAttributes(dir / "system.txt", FILE_ATTRIBUTE_SYSTEM) ||
        !SetAttributes(dir / "hiddendir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN) ||
        !SetAttributes(dir / "systemdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM))
        GTEST_SKIP() << "the file system keeps no hidden or system attribute";

    // The file pass takes hidden, system and read-only files; the folder pass passes over hidden
    // and system entries, folders included.
    EXPECT_EQ(ListAll(dir / "*.*", test::kFilePass),
              (std::map<std::string, std::uint32_t>{{"hidden.txt", kAttrHidden},
                                                    {"system.txt", kAttrSystem},
                                                    {"readonly.txt", kAttrReadOnly},
                                                    {"plain.txt", 0}}));
    EXPECT_EQ(
        ListAll(dir / "*.*", test::kFolderPass),
        (std::map<std::string, std::uint32_t>{{"readonly.txt", kAttrReadOnly}, {"plain.txt", 0}}));
    auto all = ListAll(dir / "*", kAttrHidden | kAttrSystem | kAttrFolder);
    EXPECT_EQ(all["hiddendir"], kAttrHidden | kAttrFolder);
    EXPECT_EQ(all["systemdir"], kAttrSystem | kAttrFolder);
}

}  // namespace
}  // namespace qm
