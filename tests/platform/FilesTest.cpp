// The file services: existence tests, the byte copy that replaces its target, removal.
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace qm {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

TEST(FilesTest, CopyFileReplace) {
    TempDir dir;
    WriteFile(dir / "src.txt", std::string("bytes\0\r\n", 8));
    ::chmod((dir / "src.txt").c_str(), 0600);
    WriteFile(dir / "src.txt.bak", "older backup");
    EXPECT_TRUE(platform::CopyFileReplace(dir / "src.txt", dir / "src.txt.bak"));
    EXPECT_EQ(ReadFile(dir / "src.txt.bak"), std::string("bytes\0\r\n", 8));
    EXPECT_EQ(ModeOf(dir / "src.txt.bak"), 0600u);
    EXPECT_FALSE(platform::CopyFileReplace(dir / "missing", dir / "copy"));
    EXPECT_FALSE(platform::CopyFileReplace(dir / "src.txt", dir / "nofolder/copy"));
    EXPECT_EQ(dir.Entries(), (V{"src.txt", "src.txt.bak"}));
}

TEST(FilesTest, ExistenceTests) {
    TempDir dir;
    WriteFile(dir / "f", "");
    ::mkdir((dir / "d").c_str(), 0755);
    ::symlink("f", (dir / "lf").c_str());
    ::symlink("d", (dir / "ld").c_str());
    struct Case {
        std::string path;
        bool file, folder;
    };
    for (const Case& c : {Case{dir / "f", true, false}, Case{dir / "d", false, true},
                          Case{dir / "lf", true, false}, Case{dir / "ld", false, true},
                          Case{dir / "none", false, false}, Case{"", false, false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::FileExists(c.path), c.file);
        EXPECT_EQ(platform::DirectoryExists(c.path), c.folder);
    }
    EXPECT_TRUE(platform::RemoveFile(dir / "f"));
    EXPECT_FALSE(platform::RemoveFile(dir / "f"));
}

}  // namespace
}  // namespace qm
