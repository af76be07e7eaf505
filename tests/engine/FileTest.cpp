// Loading and saving files on either system: line ends, exact bytes, the failure messages
// (the system's reasons derived per system, FileTestSupport.h), the atomic save that leaves the
// target untouched whenever it fails, and progress. What only one system has is in posix/ and
// win32/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "platform/Files.h"
#include "platform/LineBreak.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/engine/FileTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::Lines;
using test::ListOf;
using test::NativePath;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using V = std::vector<std::string>;

TEST(LoadTest, FileRoundTripKeepsTheLineBreakOfMostLines) {
    TempDir dir;
    const std::string sys(platform::kLineBreak);
    struct Case {
        std::string Bytes;
        V Lines;
        std::string Saved;
    };
    const std::vector<Case> cases = {
        {"a\rb\r", {"a", "b"}, "a\rb\r"},
        {"a\nb", {"a", "b"}, "a\nb\n"},
        {"a\r\nb\nc\r", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"},
        {"50%\r100%\ndone\n", {"50%", "100%", "done"}, "50%\n100%\ndone\n"},
        {"one line", {"one line"}, "one line" + sys},
        {"", {}, ""},
        {"\xEF\xBB\xBFhead\r\nhead\r\n", {"head", "head"}, "\xEF\xBB\xBFhead\r\nhead\r\n"},
        {std::string("u\0t\0f\0\n\0", 8),
         {std::string("u\0t\0f\0", 6), std::string("\0", 1)},
         std::string("u\0t\0f\0\n\0\n", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        WriteFile(dir / "in.txt", c.Bytes);
        TLineList list;
        list.AddLine("previous");
        list.LoadLinesFromFile(dir / "in.txt");
        EXPECT_EQ(Lines(list), c.Lines);
        list.SaveLinesToFile(dir / "out.txt");
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.Saved);
    }
    EXPECT_EQ(dir.Entries(), (V{"in.txt", "out.txt"}));  // no temporary file left
}

// A UTF-8 byte-order mark at the start of a loaded file takes no part in any comparison and
// stays at the start of the saved file; anywhere else its bytes are line bytes like any other.
TEST(LoadTest, AUtf8MarkAtTheStartIsKeptApartFromTheLines) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string Bytes;
        bool Sort;
        std::size_t Kept;
        std::string Saved;
    };
    const std::vector<Case> cases = {
        {mark + "zebra\napple\nzebra\n", false, 2, mark + "zebra\napple\n"},
        {mark + "zebra\napple\nzebra\n", true, 2, mark + "apple\nzebra\n"},
        {mark + "Zebra\r\nzebra\r\n", false, 1, mark + "Zebra\r\n"},
        {mark, false, 0, mark},
        {mark + "\n\n", false, 1, mark + "\n"},
        {"x\n" + mark + "x\n", false, 2, "x\n" + mark + "x\n"},  // not at the start
        {"\xEF\xBBx\nx\n", false, 2, "\xEF\xBBx\nx\n"},          // not a whole mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes) + (c.Sort ? " sorted" : ""));
        TempDir dir;
        WriteFile(dir / "in.txt", c.Bytes);
        TLineList list;
        list.LoadLinesFromFile(dir / "in.txt");
        if (c.Sort)
            RemoveDuplicateLinesSorted(list, false, false);
        else
            RemoveDuplicateLines(list, false, false);
        EXPECT_EQ(list.LineCount(), c.Kept);
        list.SaveLinesToFile(dir / "out.txt");
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.Saved);
    }
    // Text set from the program (not loaded) keeps the bytes in its first line.
    TLineList set;
    set.SetLinesText(mark + "a\na\n");
    EXPECT_EQ(set.GetLine(0), mark + "a");
}

// The bytes of UTF-16 text in one byte order, after its byte-order mark.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// A file that begins with a UTF-16 byte-order mark is fixed as UTF-16 of that byte order: lines
// end at its CR and LF code units (never at a byte of another unit), a..z fold per code unit,
// blank lines are those of code units up to 32, the sort collates its characters, and it is
// saved in the same byte order with its mark, every other code unit kept (a lone surrogate too).
TEST(LoadTest, Utf16FilesAreFixedAsUtf16OfTheirByteOrder) {
    // A codeset in which the UTF-8 bytes of "Zürich" would read as other characters ("ZÃ¼rich",
    // before "Zug"): the sort must take the text as what it is.
    test::ScopedEnv collation("LC_ALL", "de_DE.ISO-8859-1");
    const std::u16string sys(platform::kLineBreak.begin(), platform::kLineBreak.end());
    struct Case {
        std::u16string Text;
        TFixOptions Fix;
        std::size_t Kept;
        std::u16string Saved;
    };
    TFixOptions keep, sort, ignore, remove;
    sort.Sort = true;
    ignore.IgnoreBlank = true;
    remove.RemoveBlank = true;
    const std::vector<Case> cases = {
        {u"Zebra\r\napple\r\nzebra\r\n", keep, 2, u"Zebra\r\napple\r\n"},
        {u"a\nb\nA\n", keep, 2, u"a\nb\n"},
        {u"x\rX\ry", keep, 2, u"x\ry\r"},
        {u"50%\r100%\ndone\n", keep, 3, u"50%\n100%\ndone\n"},
        {u"\u00C4pfel\r\n\u00E4pfel\r\n\u00C4PFEL\r\n\u00C4pfel\r\n", keep, 2,
         u"\u00C4pfel\r\n\u00E4pfel\r\n"},
        // U+0D0A and U+0A0D hold the bytes of CR and LF; U+1F600 is a surrogate pair.
        {u"\u0D0A\u0A0D\n\u0D0A\u0A0D\n\U0001F600 ok\n\U0001F600 OK\n\U0001F601 ok\n", keep, 3,
         u"\u0D0A\u0A0D\n\U0001F600 ok\n\U0001F601 ok\n"},
        {u"Z\u00FCrich\n\u00C4pfel\nZug\nApfel\n\u00C4pfel\n", sort, 4,
         u"Apfel\n\u00C4pfel\nZug\nZ\u00FCrich\n"},
        {u"a\n \t\n\u00A0\n \t\na\n", ignore, 4, u"a\n \t\n\u00A0\n \t\n"},
        {u"a\n \t\n\u00A0\n \t\na\n", remove, 2, u"a\n\u00A0\n"},
        {u"\xD800x\nA\xDC00\na\xDC00\n\xDC00\xD800\n", keep, 3,
         u"\xD800x\nA\xDC00\n\xDC00\xD800\n"},
        {u"one line", keep, 1, u"one line" + sys},
        {u"", keep, 0, u""},
    };
    for (bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(Utf16Bytes(c.Text, bigEndian)) +
                         (c.Fix.Sort          ? " -s"
                          : c.Fix.IgnoreBlank ? " -i"
                          : c.Fix.RemoveBlank ? " -r"
                                              : ""));
            TempDir dir;
            WriteFile(dir / "in.txt", Utf16Bytes(c.Text, bigEndian));
            TLineList list;
            list.LoadLinesFromFile(dir / "in.txt");
            RemoveDuplicates(list, c.Fix);
            EXPECT_EQ(list.LineCount(), c.Kept);
            list.SaveLinesToFile(dir / "out.txt");
            EXPECT_EQ(ReadFile(dir / "out.txt"), Utf16Bytes(c.Saved, bigEndian));
        }
    }
}

// A file of NUL-ended records, loaded (mapped or read) and saved: CR and LF stay bytes of their
// records, every record is saved with a NUL (the last too), and a byte-order mark is kept apart
// as without them. UTF-16 text is decoded as without them: its records end at NUL code units,
// and it is saved in its byte order with its mark and a NUL code unit after each record.
TEST(LoadTest, ZeroTerminatedRecordsLoadAndSaveWithNuls) {
    using namespace std::string_literals;
    struct Case {
        std::string Bytes;
        std::vector<std::string> Records;
        std::string Saved;  // after the order-keeping fix
    };
    const std::vector<Case> cases = {
        {"a\r\nb\0A\r\nB\0\0c\nd"s, {"a\r\nb", "A\r\nB", "", "c\nd"}, "a\r\nb\0\0c\nd\0"s},
        {"x\0\0X\0"s, {"x", "", "X"}, "x\0\0"s},
        {"\xEF\xBB\xBFone\ntwo\0ONE\ntwo"s, {"one\ntwo", "ONE\ntwo"}, "\xEF\xBB\xBFone\ntwo\0"s},
        {"no end at all\r\n"s, {"no end at all\r\n"}, "no end at all\r\n\0"s},
        {""s, {}, ""s},
        // UTF-16: "a\nb", "A\nB", "\u00E9" ended by NUL code units; little and big endian.
        {"\xFF\xFE"
         "a\0\n\0b\0\0\0A\0\n\0B\0\0\0\xE9\0"s,
         {"a\nb", "A\nB", "\xC3\xA9"},
         "\xFF\xFE"
         "a\0\n\0b\0\0\0\xE9\0\0\0"s},
        {"\xFE\xFF"
         "\0a\0\0\0A\0\0"s,
         {"a", "A"},
         "\xFE\xFF"
         "\0a\0\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        TempDir dir;
        WriteFile(dir / "in", c.Bytes);
        for (bool input : {false, true}) {
            TLineList list;
            list.SetRecordEnd(TRecordEnd::Nul);
            if (input) {
                list.LoadLinesFromInput(dir / "in");
            } else {
                list.LoadLinesFromFile(dir / "in");
            }
            EXPECT_EQ(Lines(list), c.Records);
            EXPECT_EQ(list.LineBreak(), kNulRecordEnd);
            RemoveDuplicates(list, TFixOptions());
            list.SaveLinesToFile(dir / "out");
            EXPECT_EQ(ReadFile(dir / "out"), c.Saved);
        }
    }
}

// Lines longer than the save's 4 MiB buffer, between short ones, saved whole with their line
// breaks: from a mapped file, from the list's own bytes, and encoded back to UTF-16 (either
// byte order).
TEST(LoadTest, LinesLongerThanTheSaveBufferAreSavedWhole) {
    const std::string longLine(std::size_t{5} << 20, 'x');
    const std::string text = "a\r\n" + longLine + "\r\nb\r\n" + longLine + "\r\nc";
    const std::string saved = "a\r\n" + longLine + "\r\nb\r\nc\r\n";
    std::u16string utf16Text = u"\u00E9\n", utf16Saved;
    utf16Text += std::u16string(std::size_t{3} << 20, u'y') + u"\n\u00C9\n";
    utf16Saved = utf16Text;
    utf16Text += utf16Text;  // the second half all duplicates
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way);
        TempDir dir;
        TLineList list;
        std::string want = saved;
        if (way == 0) {
            WriteFile(dir / "in", text);
            list.LoadLinesFromInput(dir / "in");  // a view of the mapped file
        } else if (way == 1) {
            list.SetLinesText(text);
        } else {
            WriteFile(dir / "in", Utf16Bytes(utf16Text, way == 3));
            list.LoadLinesFromFile(dir / "in");
            want = Utf16Bytes(utf16Saved, way == 3);
        }
        RemoveDuplicates(list, TFixOptions());
        list.SaveLinesToFile(dir / "out");
        EXPECT_TRUE(ReadFile(dir / "out") == want);
    }
}

// Half a code unit after a UTF-16 mark cannot be kept: the load fails, naming the file, and
// the list is as it was, so no caller writes anything.
TEST(LoadTest, AnOddNumberOfUtf16BytesFailsTheLoad) {
    TempDir dir;
    for (const std::string& bytes :
         {std::string("\xFF\xFE"
                      "a\0\n\0b",
                      7),
          std::string("\xFE\xFF\0a\0\n\0", 7), std::string("\xFF\xFE\n", 3)}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        WriteFile(dir / "odd.txt", bytes);
        TLineList list;
        list.AddLine("previous");
        EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile(dir / "odd.txt"); }),
                  "Cannot read file \"" + (dir / "odd.txt") +
                      "\". Its UTF-16 text has an odd number of bytes.");
        EXPECT_EQ(Lines(list), V{"previous"});
        EXPECT_EQ(ReadFile(dir / "odd.txt"), bytes);
    }
}

TEST(LoadTest, FailuresLeaveTheListAsItWas) {
    TempDir dir;
    test::ExpectLoadFailures({
        {dir / "missing.txt",
         "Cannot open file \"" + (dir / "missing.txt") + "\". " + test::kNoSuchFile},
        {dir / NativePath("no/x.txt"),
         "Cannot open file \"" + (dir / NativePath("no/x.txt")) + "\". " + test::kNoSuchFolder},
        {dir.Path(), "Cannot open file \"" + dir.Path() + "\". " + test::kFolderToRead},
    });
}

TEST(LoadTest, RelativePathIsMadeAbsoluteInTheMessage) {
    TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.Path());
    TLineList list;
    const std::string rel = NativePath("sub/none.txt");
    std::string message = ErrorOf([&] { list.LoadLinesFromFile(rel); });
    std::string saveMessage = ErrorOf([&] { list.SaveLinesToFile(rel); });
    fs::current_path(old);
    EXPECT_EQ(message, "Cannot open file \"" + (dir / rel) + "\". " + test::kNoSuchFolder);
    EXPECT_EQ(saveMessage, "Cannot create file \"" + (dir / rel) + "\". " + test::kNoSuchFolder);
}

TEST(SaveTest, ReplacesTheWholeFile) {
    TempDir dir;
    const std::string sys(platform::kLineBreak);
    // Lines that were never loaded end with the system's line break.
    ListOf({"a", "", "b"}).SaveLinesToFile(dir / "made.txt");
    EXPECT_EQ(ReadFile(dir / "made.txt"), "a" + sys + sys + "b" + sys);
    TLineList list;
    list.SetLinesText("a\r\n\r\nb");
    list.SaveLinesToFile(dir / "new.txt");
    EXPECT_EQ(ReadFile(dir / "new.txt"), "a\r\n\r\nb\r\n");
    WriteFile(dir / "kept.txt", "old and longer than the new content");
    list.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "a\r\n\r\nb\r\n");
    TLineList empty;
    empty.SaveLinesToFile(dir / "kept.txt");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "");
    EXPECT_EQ(dir.Entries(), (V{"kept.txt", "made.txt", "new.txt"}));
}

TEST(SaveTest, FailuresLeaveTheTargetUntouched) {
    TempDir dir;
    WriteFile(dir / "readonly.txt", "precious");
    test::MakeReadOnly(dir / "readonly.txt");
    test::MakeFolder(dir / "folder");
    struct Case {
        std::string Path;
        std::string Message;
    };
    const std::string noFolder = dir / NativePath("nofolder/x.txt");
    const std::vector<Case> cases = {
        {dir / "readonly.txt",
         "Cannot create file \"" + (dir / "readonly.txt") + "\". " + test::kReadOnly},
        {noFolder, "Cannot create file \"" + noFolder + "\". " + test::kNoSuchFolder},
        {dir / "folder", "Cannot create file \"" + (dir / "folder") + "\". " + test::kFolderToSave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ErrorOf([&] { ListOf({"new"}).SaveLinesToFile(c.Path); }), c.Message);
        EXPECT_EQ(ReadFile(dir / "readonly.txt"), "precious");
        EXPECT_TRUE(test::IsReadOnly(dir / "readonly.txt"));
        EXPECT_EQ(dir.Entries(), (V{"folder", "readonly.txt"}));
        EXPECT_EQ(test::FolderEntries(dir / "folder"), V{});
    }
}

// A save over a file with a second name would leave that name the old bytes: it is refused as
// a replace refused for the file's own sake, whether saved over, fixed in place or fixed with a
// backup, and leaves the file, both names, an older backup and the folder as they were.
TEST(SaveTest, AFileWithSeveralHardLinksIsNotSplit) {
    struct Case {
        const char* Name;
        bool InPlace;  // over the loaded file, as a fix does
        bool Backup;   // with a backup, over an older one
    };
    const Case cases[] = {
        {"saved over", false, false},
        {"fixed in place", true, false},
        {"fixed in place with a backup", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir / "in.txt";
        WriteFile(path, "a\na\n");
        test::MakeHardLink(path, dir / "other.txt");
        WriteFile(path + ".bak", "older backup");
        TLineList list;
        platform::TFileIdentity loaded;
        list.LoadLinesFromFile(path, loaded);
        RemoveDuplicateLines(list, false, false);
        std::string message = "(no error)";
        try {
            if (!c.InPlace)
                list.SaveLinesToFile(path);
            else
                list.SaveLinesToFile(path, loaded, c.Backup ? path + ".bak" : std::string());
        } catch (const EReplaceRefusedError& e) {
            message = e.what();
        }
        EXPECT_EQ(message,
                  "Cannot create file \"" + path +
                      "\". The file has several hard links, which replacing it would split");
        EXPECT_EQ(ReadFile(path), "a\na\n");
        EXPECT_EQ(ReadFile(dir / "other.txt"), "a\na\n");
        EXPECT_EQ(test::HardLinkCount(path), 2u);
        EXPECT_EQ(ReadFile(path + ".bak"), "older backup");
        EXPECT_EQ(dir.Entries(), (V{"in.txt", "in.txt.bak", "other.txt"}));  // no temporary file
    }
}

// A backup is a copy, which replaces an older copy whole, whatever other names that one has.
TEST(SaveTest, ABackupReplacesAnOlderBackupWithSeveralHardLinks) {
    TempDir dir;
    const std::string path = dir / "in.txt";
    WriteFile(path, "a\na\n");
    WriteFile(path + ".bak", "older backup");
    test::MakeHardLink(path + ".bak", dir / "kept.txt");
    TLineList list;
    platform::TFileIdentity loaded;
    list.LoadLinesFromFile(path, loaded);
    RemoveDuplicateLines(list, false, false);
    EXPECT_EQ(ErrorOf([&] { list.SaveLinesToFile(path, loaded, path + ".bak"); }), "(no error)");
    EXPECT_EQ(ReadFile(path), "a\n");
    EXPECT_EQ(ReadFile(path + ".bak"), "a\na\n");
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "older backup");
    EXPECT_EQ(test::HardLinkCount(dir / "kept.txt"), 1u);
    EXPECT_EQ(dir.Entries(), (V{"in.txt", "in.txt.bak", "kept.txt"}));
}

// Every report of a load or a save, in order.
class TRecordingSink : public TProgressSink {
  public:
    struct Entry {
        TProgressPhase Phase;
        std::uint64_t Done, Total;
    };
    void Report(TProgressPhase phase, std::uint64_t done, std::uint64_t total) override {
        Entries.push_back({phase, done, total});
    }
    std::vector<Entry> Entries;
};

TEST(ProgressTest, LoadsAndSavesReportHowFarTheyCame) {
    TempDir dir;
    // Larger than one read and one write piece, so that both report more than once: 220,000
    // lines of about 100 bytes.
    std::string text;
    for (int i = 0; i < 220000; ++i)
        text += "line " + std::to_string(i) + std::string(90, '.') + "\n";
    WriteFile(dir / "in.txt", text);
    TRecordingSink sink;
    TLineList list;
    list.SetProgress(&sink);
    list.LoadLinesFromFile(dir / "in.txt");
    ASSERT_GE(sink.Entries.size(), 2u);
    std::uint64_t last = 0;
    for (const auto& e : sink.Entries) {
        EXPECT_EQ(e.Phase, TProgressPhase::Reading);
        EXPECT_EQ(e.Total, text.size());
        EXPECT_GT(e.Done, last);
        last = e.Done;
    }
    EXPECT_EQ(last, text.size());

    sink.Entries.clear();
    list.SaveLinesToFile(dir / "out.txt");
    ASSERT_GE(sink.Entries.size(), 2u);
    for (const auto& e : sink.Entries) {
        EXPECT_EQ(e.Phase, TProgressPhase::Writing);
        EXPECT_EQ(e.Total, 220000u);
    }
    EXPECT_EQ(sink.Entries.back().Done, 220000u);

    sink.Entries.clear();
    list.SetProgress(nullptr);
    list.SaveLinesToFile(dir / "out.txt");
    EXPECT_TRUE(sink.Entries.empty());
}

// Rewrites `path` with `bytes` and gives it a last write time an hour after its old one, so
// that only the content and the time tell the new file from the old.
void RewriteLater(const std::string& path, const std::string& bytes) {
    const fs::file_time_type before = fs::last_write_time(path);
    WriteFile(path, bytes);
    fs::last_write_time(path, before + std::chrono::hours(1));
}

// A fix in place replaces nothing when its file changed after the load, up to the moment of
// the swap (the changes are made from the writer's commit).
TEST(SaveTest, InPlaceSaveReplacesNothingWhenTheFileChangedSinceTheLoad) {
    TempDir dir;
    const std::string path = dir / "in.txt";
    struct Case {
        std::string Name;
        std::function<void()> Change;
        std::string Left;  // the file's bytes after the refused save
    };
    const std::vector<Case> cases = {
        {"appended", [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "b\n"; },
         "a\na\nb\n"},
        {"rewritten, same size", [&] { RewriteLater(path, "b\nb\n"); }, "b\nb\n"},
        {"replaced",
         [&] {
             WriteFile(dir / "other", "a\na\n");
             fs::rename(dir / "other", path);
         },
         "a\na\n"},
        {"removed", [&] { fs::remove(path); }, "<missing>"},
        {"given a second name", [&] { test::MakeHardLink(path, dir / "other.txt"); }, "a\na\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(path, "a\na\n");
        TLineList list;
        platform::TFileIdentity loaded;
        list.LoadLinesFromFile(path, loaded);
        EXPECT_EQ(loaded.Size, 4u);
        RemoveDuplicateLines(list, false, false);
        platform::SetCommitHookForTesting([&](const std::string&) { c.Change(); });
        const std::string error = ErrorOf([&] { list.SaveLinesToFile(path, loaded); });
        platform::SetCommitHookForTesting(nullptr);
        EXPECT_EQ(error, kFileChangedText);
        EXPECT_EQ(ReadFile(path), c.Left);
        fs::remove(dir / "other.txt");
        for (const std::string& name : dir.Entries())
            EXPECT_EQ(name, "in.txt");  // no temporary file left
    }
    {
        SCOPED_TRACE("appended between the load and the save");
        WriteFile(path, "a\na\n");
        TLineList list;
        platform::TFileIdentity loaded;
        list.LoadLinesFromFile(path, loaded);
        RemoveDuplicateLines(list, false, false);
        std::ofstream(path, std::ios::app | std::ios::binary) << "b\n";
        EXPECT_EQ(ErrorOf([&] { list.SaveLinesToFile(path, loaded); }), kFileChangedText);
        EXPECT_EQ(ReadFile(path), "a\na\nb\n");
        EXPECT_EQ(dir.Entries(), V{"in.txt"});
    }

    // Loaded again, the file is what the save expects, and it is replaced.
    TLineList list;
    platform::TFileIdentity loaded;
    list.LoadLinesFromFile(path, loaded);
    RemoveDuplicateLines(list, false, false);
    EXPECT_EQ(ErrorOf([&] { list.SaveLinesToFile(path, loaded); }), "(no error)");
    EXPECT_EQ(ReadFile(path), "a\nb\n");
}

}  // namespace
}  // namespace qm
