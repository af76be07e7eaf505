// The folder listing (FindFirstW / FindNextW / FindCloseW) and the file-name mask: the cases
// both systems share. Links live in posix/, the system's own attributes in win32/.
#include "scan/FindFileW.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "tests/scan/ScanTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ListAll;
using test::NativePath;
using test::TempDir;
using test::WriteFile;

TEST(MatchesMask, WildcardRules) {
    struct Case {
        const char* Name;
        const char* Mask;
        bool Match;
    };
    const Case cases[] = {
        // "*.*" matches every name, with or without a dot.
        {"a.txt", "*.*", true},
        {"noext", "*.*", true},
        {".hidden", "*.*", true},
        {"a.txt.bak", "*.*", true},
        // A trailing ".*" may also match nothing at the end of the name.
        {"abc", "abc.*", true},
        {"abc.d", "abc.*", true},
        {"abcd", "abc.*", false},
        {"abc", "a*.*", true},
        // "*" runs, also empty ones and several in a row.
        {"abc", "*", true},
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"abxbc", "a*bc", true},
        {"abxbd", "a*bc", false},
        {"a.tar.gz", "*.gz", true},
        {"a.gz.tar", "*.gz", false},
        {"abc", "**c", true},
        {"abcabd", "*ab?", true},
        // "?" is exactly one character.
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {".txt", "?.txt", false},
        {"a", "?*", true},
        // ASCII letters regardless of case; other bytes exactly.
        {"A.TXT", "*.txt", true},
        {"readme", "README", true},
        {"\xc3\x89", "\xc3\xa9", false},
        {"\xc3\xa9", "\xc3\xa9", true},
        {"a[1].txt", "a[1].txt", true},
        {"a1.txt", "a[1].txt", false},
        // Literal mismatch and length.
        {"a.txt", "*.log", false},
        {"a.txt", "a.tx", false},
        // The empty mask matches nothing.
        {"abc", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.Name + "\" mask \"" + c.Mask + "\"");
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match);
    }
}

// Big5: the second byte of a character may be an ASCII letter, "\\" or another lead byte.
TEST(DoubleByteLocale, CharactersAreWholeAndNeverFolded) {
    test::ScopedBig5Ctype big5("scan_listing");
    if (!big5.Unavailable().empty())
        GTEST_SKIP() << big5.Unavailable();
    struct Case {
        const char* Name;
        const char* Mask;
        bool Match;
    };
    const Case cases[] = {
        // \xA4\x61 and \xA4\x41 are two different characters, not one in two cases.
        {"\xA4\x61.txt", "\xA4\x41.txt", false},
        {"\xA4\x41.txt", "\xA4\x61.txt", false},
        {"\xA4\x61.txt", "\xA4\x61.TXT", true},
        {"\xA4\x61.txt", "*\x41.txt", false},  // a mask letter does not match a second byte
        {"\xA4\x61.txt", "*\x61.txt", false},
        {"\xA4\x61.txt", "?.txt", true},
        {"\xA4\x61.txt", "??.txt", false},
        {"x\xA4\x5C", "*\x5C", false},
        {"x\xA4\x5C\\", "*\x5C", true},
        {"\xA4\xA4\x61", "\xA4\x61", false},  // the first character is \xA4\xA4
        {"\xA4\xA4\x61",
         "\xA4\xA4"
         "A",
         true},
        {"\xA4\xA4\x61", "*\xA4\x61", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Name)) + " mask " +
                     testing::PrintToString(std::string(c.Mask)));
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match);
    }
}

// A folder with one entry of each kind the listing distinguishes on every system.
class ListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir_ / "plain.txt", "12345");
        WriteFile(dir_ / ".hidden.txt", "h");
        WriteFile(dir_ / "readonly.txt", "r");
        test::MakeReadOnly(dir_ / "readonly.txt");
        WriteFile(dir_ / NativePath("sub/inner.txt"), "i");
        WriteFile(dir_ / NativePath(".dotdir/inner.txt"), "i");
    }
    TempDir dir_;
};

TEST_F(ListingTest, FilePassTakesEverythingButFolders) {
    auto seen = ListAll(dir_ / "*.*", test::kFilePass);
    std::map<std::string, std::uint32_t> expected = {
        {"plain.txt", 0},
        {".hidden.txt", kAttrHidden},
        {"readonly.txt", kAttrReadOnly},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ListingTest, FolderPassPassesOverHiddenEntries) {
    auto seen = ListAll(dir_ / "*.*", test::kFolderPass);
    std::map<std::string, std::uint32_t> expected = {
        {"plain.txt", 0}, {"readonly.txt", kAttrReadOnly}, {"sub", kAttrFolder}};
    EXPECT_EQ(seen, expected);
}

TEST_F(ListingTest, EverythingRequestedListsDotEntriesToo) {
    auto seen = ListAll(dir_ / "*", kAttrHidden | kAttrFolder);
    std::map<std::string, std::uint32_t> expected = {
        {".", kAttrHidden | kAttrFolder},
        {"..", kAttrHidden | kAttrFolder},
        {".dotdir", kAttrHidden | kAttrFolder},
        {".hidden.txt", kAttrHidden},
        {"plain.txt", 0},
        {"readonly.txt", kAttrReadOnly},
        {"sub", kAttrFolder},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ListingTest, MaskFiltersNames) {
    auto seen = ListAll(dir_ / "*.TXT", kAttrHidden);
    std::map<std::string, std::uint32_t> expected = {
        {"plain.txt", 0}, {".hidden.txt", kAttrHidden}, {"readonly.txt", kAttrReadOnly}};
    EXPECT_EQ(seen, expected);
}

TEST(Listing, TimeSizeAndName) {
    TempDir dir;
    const std::string path = dir / "f.dat";
    WriteFile(path, std::string(70000, 'x'));

    std::tm lt = {};
    lt.tm_year = 2021 - 1900;
    lt.tm_mon = 3 - 1;
    lt.tm_mday = 4;
    lt.tm_hour = 5;
    lt.tm_min = 6;
    lt.tm_sec = 9;  // odd: the format keeps seconds / 2
    lt.tm_isdst = -1;
    const std::time_t t = std::mktime(&lt);
    ASSERT_NE(t, static_cast<std::time_t>(-1));
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t)));

    TSearchRecW rec;
    ASSERT_EQ(FindFirstW(path, 0, rec), 0);
    EXPECT_EQ(rec.Name, "f.dat");
    EXPECT_EQ(rec.FindData.FileName, "f.dat");
    EXPECT_EQ(rec.Size, 70000u);
    EXPECT_TRUE(rec.FindData.IsRegularFile);
    const std::uint32_t date = (41u << 9) | (3u << 5) | 4u;
    const std::uint32_t time = (5u << 11) | (6u << 5) | 4u;
    EXPECT_EQ(rec.Time, (date << 16) | time);
}

TEST(Listing, FailuresAndTheEnd) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / NativePath("sub/b.txt"), "b");
    struct Case {
        std::string Pattern;
        std::uint32_t Requested;
        int Result;
    };
    const Case cases[] = {
        {dir / NativePath("missing/*.*"), 0, ENOENT},
        {dir / NativePath("a.txt/*.*"), 0, ENOTDIR},  // the folder part names a file
        {dir / "", 0, ENOENT},                        // empty mask
        {dir / "*.log", 0, ENOENT},                   // no name matches
        {dir / "sub", 0, kNoMoreFiles},               // matches, but a folder is excluded
        {dir / "*.*", kAttrFolder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pattern " + c.Pattern);
        int rc = -1;
        ListAll(c.Pattern, c.Requested, &rc);
        EXPECT_EQ(rc, c.Result);
    }

    TSearchRecW never;
    EXPECT_EQ(FindNextW(never), kNoMoreFiles);
}

TEST(Listing, PatternWithoutFolderUsesTheCurrentFolder) {
    TempDir dir;
    WriteFile(dir / "here.txt", "h");
    const fs::path old = fs::current_path();
    fs::current_path(dir.Path());
    auto seen = ListAll("*.txt", 0);
    fs::current_path(old);
    EXPECT_EQ(seen, (std::map<std::string, std::uint32_t>{{"here.txt", 0}}));
}

TEST(Listing, EntriesMadeWhileListingAreNotListed) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    TSearchRecW rec;
    ASSERT_EQ(FindFirstW(dir / "*.*", 0, rec), 0);
    std::map<std::string, std::uint32_t> seen;
    int made = 0;
    do {
        seen[rec.Name] = rec.Attr;
        for (int i = 0; i < 50; ++i)
            WriteFile(dir / (rec.Name + std::to_string(made++)), "n");
    } while (FindNextW(rec) == 0);
    FindCloseW(rec);
    EXPECT_EQ(seen, (std::map<std::string, std::uint32_t>{{"a.txt", 0}, {"b.txt", 0}}));
}

TEST(Listing, EntryRemovedWhileListingIsPassedOver) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    TSearchRecW rec;
    ASSERT_EQ(FindFirstW(dir / "*.*", 0, rec), 0);
    const std::string other = rec.Name == "a.txt" ? "b.txt" : "a.txt";
    ASSERT_TRUE(fs::remove(dir / other));
    EXPECT_EQ(FindNextW(rec), kNoMoreFiles);
}

}  // namespace
}  // namespace qm
