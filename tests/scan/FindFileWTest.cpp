// The folder listing (FindFirstW / FindNextW / FindCloseW) and the file-name mask.
#include "scan/FindFileW.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <map>
#include <string>

#include "platform/Listing.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using test::TempDir;
using test::WriteFile;

// Sets LC_CTYPE for the lifetime of the object and restores the previous value.
class CtypeLocale {
  public:
    explicit CtypeLocale(const char* name) : old_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { std::setlocale(LC_CTYPE, old_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string old_;
    bool ok_;
};

TEST(MatchesMask, WildcardRules) {
    CtypeLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    struct Case {
        const char* name;
        const char* mask;
        bool match;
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
        // "?" is exactly one character; a multibyte character counts as one.
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {".txt", "?.txt", false},
        {"\xc3\xa9.txt", "?.txt", true},
        {"\xc3\xa9.txt", "??.txt", false},
        {"\xff.txt", "?.txt", true},  // an invalid byte is one character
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
        SCOPED_TRACE(std::string("name \"") + c.name + "\" mask \"" + c.mask + "\"");
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match);
    }
}

TEST(MatchesMask, DoubleByteCharactersAreWholeAndNeverFolded) {
    // Big5: the second byte of a character may be an ASCII letter, "\\" or another lead byte.
    const std::string locales = test::BuildBig5Locale("scan_listing");
    test::ScopedEnv locpath("LOCPATH", locales.c_str());
    test::ScopedCtypeLocale big5(test::kBig5Locale);
    if (!big5.ok())
        GTEST_SKIP() << "cannot build or load a Big5 locale (localedef)";
    struct Case {
        const char* name;
        const char* mask;
        bool match;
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
        SCOPED_TRACE(testing::PrintToString(std::string(c.name)) + " mask " +
                     testing::PrintToString(std::string(c.mask)));
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match);
    }
}

// Every entry FindFirstW/FindNextW yield for `pattern`, by name, with its attributes.
std::map<std::string, std::uint32_t> ListAll(const std::string& pattern, std::uint32_t requested,
                                             int* firstResult = nullptr) {
    std::map<std::string, std::uint32_t> seen;
    TSearchRecW rec;
    int rc = FindFirstW(pattern, requested, rec);
    if (firstResult != nullptr)
        *firstResult = rc;
    if (rc == 0) {
        do {
            EXPECT_EQ(seen.count(rec.Name), 0u) << "listed twice: " << rec.Name;
            seen[rec.Name] = rec.Attr;
        } while (FindNextW(rec) == 0);
        EXPECT_EQ(FindNextW(rec), kNoMoreFiles) << "the end stays the end";
    } else {
        EXPECT_EQ(rec.FindHandle, nullptr) << "a failed FindFirstW leaves no listing open";
    }
    FindCloseW(rec);
    EXPECT_EQ(rec.FindHandle, nullptr);
    FindCloseW(rec);  // a second close does nothing
    return seen;
}

// A folder with one entry of each kind the listing distinguishes.
class ListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir / "plain.txt", "12345");
        WriteFile(dir / ".hidden.txt", "h");
        WriteFile(dir / "readonly.txt", "r");
        ASSERT_EQ(::chmod((dir / "readonly.txt").c_str(), 0444), 0);
        WriteFile(dir / "sub/inner.txt", "i");
        WriteFile(dir / ".dotdir/inner.txt", "i");
        ASSERT_EQ(::symlink("sub", (dir / "linkdir").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    }
    TempDir dir;
};

TEST_F(ListingTest, FilePassTakesEverythingButFolders) {
    auto seen = ListAll(
        dir / "*.*", kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrArchive);
    std::map<std::string, std::uint32_t> expected = {
        {"plain.txt", 0},
        {".hidden.txt", kAttrHidden},
        {"readonly.txt", kAttrReadOnly},
        {"dangling", 0},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ListingTest, FolderPassPassesOverHiddenEntries) {
    auto seen = ListAll(dir / "*.*", kAttrFolder);
    std::map<std::string, std::uint32_t> expected = {
        {"plain.txt", 0},     {"readonly.txt", kAttrReadOnly}, {"dangling", 0},
        {"sub", kAttrFolder}, {"linkdir", kAttrFolder},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ListingTest, EverythingRequestedListsDotEntriesToo) {
    auto seen = ListAll(dir / "*", kAttrHidden | kAttrFolder);
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen["."], kAttrHidden | kAttrFolder);
    EXPECT_EQ(seen[".."], kAttrHidden | kAttrFolder);
    EXPECT_EQ(seen[".dotdir"], kAttrHidden | kAttrFolder);
}

TEST_F(ListingTest, MaskFiltersNames) {
    auto seen = ListAll(dir / "*.TXT", kAttrHidden);
    std::map<std::string, std::uint32_t> expected = {
        {"plain.txt", 0}, {".hidden.txt", kAttrHidden}, {"readonly.txt", kAttrReadOnly}};
    EXPECT_EQ(seen, expected);
}

TEST_F(ListingTest, LinkDetailsAreThoseOfTheTarget) {
    TSearchRecW rec;
    ASSERT_EQ(FindFirstW(dir / "linkdir", kAttrFolder, rec), 0);
    EXPECT_TRUE(rec.FindData.IsFolder);
    EXPECT_TRUE(rec.FindData.IsSymbolicLink);
    std::uint64_t dev = 0, ino = 0;
    ASSERT_TRUE(platform::FolderIdentity(dir / "sub", dev, ino));
    EXPECT_EQ(rec.FindData.Device, dev);
    EXPECT_EQ(rec.FindData.Inode, ino);
    FindCloseW(rec);

    ASSERT_EQ(FindFirstW(dir / "dangling", 0, rec), 0);
    EXPECT_TRUE(rec.FindData.IsSymbolicLink);
    EXPECT_FALSE(rec.FindData.IsRegularFile);
    EXPECT_FALSE(rec.FindData.IsFolder);
}

TEST(Listing, TimeSizeAndName) {
    TempDir dir;
    const std::string path = dir / "f.dat";
    WriteFile(path, std::string(70000, 'x'));

    struct tm lt = {};
    lt.tm_year = 2021 - 1900;
    lt.tm_mon = 3 - 1;
    lt.tm_mday = 4;
    lt.tm_hour = 5;
    lt.tm_min = 6;
    lt.tm_sec = 9;  // odd: the format keeps seconds / 2
    lt.tm_isdst = -1;
    time_t t = mktime(&lt);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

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
    WriteFile(dir / "sub/b.txt", "b");
    struct Case {
        std::string pattern;
        std::uint32_t requested;
        int result;
    };
    const Case cases[] = {
        {dir / "missing/*.*", 0, ENOENT},
        {dir / "a.txt/*.*", 0, ENOTDIR},  // the folder part names a file
        {dir / "", 0, ENOENT},            // empty mask
        {dir / "*.log", 0, ENOENT},       // no name matches
        {dir / "sub", 0, kNoMoreFiles},   // matches, but a folder is excluded
        {dir / "*.*", kAttrFolder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pattern " + c.pattern);
        int rc = -1;
        ListAll(c.pattern, c.requested, &rc);
        EXPECT_EQ(rc, c.result);
    }

    TSearchRecW never;
    EXPECT_EQ(FindNextW(never), kNoMoreFiles);
}

TEST(Listing, PatternWithoutFolderUsesTheCurrentFolder) {
    TempDir dir;
    WriteFile(dir / "here.txt", "h");
    std::string old = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    auto seen = ListAll("*.txt", 0);
    ASSERT_EQ(::chdir(old.c_str()), 0);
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
    ASSERT_EQ(::unlink((dir / other).c_str()), 0);
    EXPECT_EQ(FindNextW(rec), kNoMoreFiles);
}

}  // namespace
}  // namespace qm
