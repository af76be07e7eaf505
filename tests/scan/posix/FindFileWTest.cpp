// The folder listing on POSIX: characters of a UTF-8 locale in masks, and symbolic links, which
// the listing describes by their targets.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/Listing.h"
#include "scan/FindFileW.h"
#include "tests/scan/ScanTestSupport.h"

namespace qm {
namespace {

using test::ListAll;
using test::MakeLink;
using test::TempDir;
using test::WriteFile;

TEST(MatchesMask, MultibyteCharactersOfTheLocaleCountAsOne) {
    test::ScopedCtypeLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Ok());
    struct Case {
        const char* Name;
        const char* Mask;
        bool Match;
    };
    const Case cases[] = {
        {"\xc3\xa9.txt", "?.txt", true}, {"\xc3\xa9.txt", "??.txt", false},
        {"\xff.txt", "?.txt", true},  // an invalid byte is one character
        {"\xc3\x89", "\xc3\xa9", false}, {"\xc3\xa9", "\xc3\xa9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Name)) + " mask " + c.Mask);
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match);
    }
}

// A folder with a plain and a hidden file, a folder, two links to it (one with a hidden name)
// and a dangling link.
class LinkListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir_ / "plain.txt", "12345");
        WriteFile(dir_ / ".hidden.txt", "h");
        WriteFile(dir_ / "sub/inner.txt", "i");
        MakeLink("sub", dir_ / "linkdir");
        MakeLink("nowhere", dir_ / "dangling");
        MakeLink("sub", dir_ / ".hidden-link");
    }
    TempDir dir_;
};

TEST_F(LinkListingTest, LinksAreListedAsTheirTargets) {
    // A link to a folder is a folder (the file pass leaves it out, the folder pass takes it); a
    // dangling link is an entry without attributes; a link's hidden name makes it hidden.
    EXPECT_EQ(ListAll(dir_ / "*.*", test::kFilePass),
              (std::map<std::string, std::uint32_t>{
                  {"plain.txt", 0}, {".hidden.txt", kAttrHidden}, {"dangling", 0}}));
    EXPECT_EQ(
        ListAll(dir_ / "*.*", test::kFolderPass),
        (std::map<std::string, std::uint32_t>{
            {"plain.txt", 0}, {"dangling", 0}, {"sub", kAttrFolder}, {"linkdir", kAttrFolder}}));
    auto all = ListAll(dir_ / "*", kAttrHidden | kAttrFolder);
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(all[".hidden-link"], kAttrHidden | kAttrFolder);
}

TEST_F(LinkListingTest, LinkDetailsAreThoseOfTheTarget) {
    TSearchRecW rec;
    ASSERT_EQ(FindFirstW(dir_ / "linkdir", kAttrFolder, rec), 0);
    EXPECT_TRUE(rec.FindData.IsFolder);
    EXPECT_TRUE(rec.FindData.IsSymbolicLink);
    std::uint64_t dev = 0, ino = 0;
    ASSERT_TRUE(platform::FolderIdentity(dir_ / "sub", dev, ino));
    EXPECT_EQ(rec.FindData.Device, dev);
    EXPECT_EQ(rec.FindData.Inode, ino);
    FindCloseW(rec);

    ASSERT_EQ(FindFirstW(dir_ / "dangling", 0, rec), 0);
    EXPECT_TRUE(rec.FindData.IsSymbolicLink);
    EXPECT_FALSE(rec.FindData.IsRegularFile);
    EXPECT_FALSE(rec.FindData.IsFolder);
}

}  // namespace
}  // namespace qm
