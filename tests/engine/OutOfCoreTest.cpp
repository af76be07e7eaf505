// The out-of-core fix against the in-memory one: random texts with every kind of line break,
// blank lines, NUL bytes, letter case and long lines, under budgets small enough that every
// partition is split and sliced; standard-input-like streams kept or spilled; temporary files
// gone after every run and every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/OutOfCore.h"
#include "platform/Files.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A text of about `lines` lines from a small vocabulary: case variants of the same words, blank
// lines of spaces and tabs, empty lines, NUL and high bytes, a few lines longer than the read
// buffers; line breaks LF, CR LF and lone CR mixed; the last break sometimes missing.
std::string RandomText(std::uint32_t seed, int lines) {
    std::mt19937 rng(seed);
    const std::vector<std::string> words = {"apple",
                                            "APPLE",
                                            "Apple",
                                            "b",
                                            "B",
                                            "",
                                            " ",
                                            "  ",
                                            "\t",
                                            " \t ",
                                            std::string("x\0y", 3),
                                            std::string("X\0Y", 3),
                                            "\xC3\xA9t\xC3\xA9",
                                            "\xC3\x89T\xC3\x89",
                                            "[",
                                            "{",
                                            "abc ",
                                            "abc"};
    const std::vector<std::string> breaks = {"\n", "\n", "\n", "\r\n", "\r"};
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string line = words[rng() % words.size()];
        if (rng() % 4 != 0)
            line += std::to_string(rng() % (lines / 3 + 1));
        if (rng() % 2000 == 0)
            line += std::string(40000 + rng() % 30000, static_cast<char>('a' + rng() % 3));
        text += line;
        if (i + 1 < lines || rng() % 2 == 0)
            text += breaks[rng() % breaks.size()];
    }
    return text;
}

TOutOfCoreOptions Options(std::uint64_t budget, const std::string& tempFolder,
                          bool ignoreBlank = false, bool removeBlank = false) {
    TOutOfCoreOptions options;
    options.Budget = budget;
    options.TempFolder = tempFolder;
    options.Fix.IgnoreBlank = ignoreBlank;
    options.Fix.RemoveBlank = removeBlank;
    return options;
}

struct Outcome {
    std::string Saved;
    std::string Deleted;  // the deleted lines, as SaveDeletedLinesToFile writes them
    std::uint64_t Lines = 0;
    std::uint64_t Kept = 0;
};

Outcome InMemory(const std::string& text, bool ignoreBlank, bool removeBlank) {
    TLineList list;
    list.SetLinesText(text);
    Outcome o;
    o.Lines = list.LineCount();
    RemoveDuplicateLines(list, ignoreBlank, removeBlank);
    o.Kept = list.LineCount();
    o.Saved = list.GetLinesText();
    return o;
}

// The out-of-core fix of `text` (as a file in `dir`) saved to a file, with its temporary files
// in dir/tmp, which must be empty again afterwards.
Outcome OutOfCore(const TempDir& dir, const std::string& text, std::uint64_t budget,
                  const TFixOptions& fixOptions) {
    const std::string in = dir / "in.txt", out = dir / "out.txt", tmp = dir / "tmp";
    WriteFile(in, text);
    test::MakeFolder(tmp);
    Outcome o;
    {
        platform::TFileHandle fd = platform::kNoFile;
        std::uint64_t size = 0;
        EXPECT_TRUE(platform::OpenFileForRead(in, fd, size).Ok());
        TOutOfCoreOptions options = Options(budget, tmp);
        options.Fix = fixOptions;
        TOutOfCoreFix fix(options);
        fix.Run(fd, size, in);
        fix.SaveDeletedLinesToFile(dir / "deleted.txt");
        fix.SaveLinesToFile(out);
        platform::CloseFile(fd);
        o.Lines = fix.LineCount();
        o.Kept = fix.KeptCount();
    }
    o.Saved = ReadFile(out);
    o.Deleted = ReadFile(dir / "deleted.txt");
    EXPECT_EQ(test::FolderEntries(tmp), std::vector<std::string>{}) << "temporary files left";
    return o;
}

Outcome OutOfCore(const TempDir& dir, const std::string& text, std::uint64_t budget,
                  bool ignoreBlank, bool removeBlank) {
    TFixOptions fix;
    fix.IgnoreBlank = ignoreBlank;
    fix.RemoveBlank = removeBlank;
    return OutOfCore(dir, text, budget, fix);
}

void ExpectSameFix(const std::string& text, std::uint64_t budget, const std::string& what) {
    for (int options = 0; options < 3; ++options) {
        const bool ignoreBlank = options == 1, removeBlank = options == 2;
        SCOPED_TRACE(what + ", budget " + std::to_string(budget) + ", options " +
                     (ignoreBlank   ? "-i"
                      : removeBlank ? "-r"
                                    : "none"));
        TempDir dir;
        const Outcome want = InMemory(text, ignoreBlank, removeBlank);
        const Outcome got = OutOfCore(dir, text, budget, ignoreBlank, removeBlank);
        EXPECT_EQ(got.Lines, want.Lines);
        EXPECT_EQ(got.Kept, want.Kept);
        ASSERT_EQ(got.Saved, want.Saved) << "input (" << text.size() << " bytes) in " << dir.Path()
                                         << ": " << text.substr(0, 200);
    }
}

TEST(OutOfCoreFix, SameBytesAsTheInMemoryFixOnRandomTexts) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string text = RandomText(seed, 20000 + static_cast<int>(seed) * 7000);
        for (std::uint64_t budget : {std::uint64_t{64} << 10, std::uint64_t{300} << 10})
            ExpectSameFix(text, budget, "seed " + std::to_string(seed));
    }
}

// Budgets far below what the fix needs for itself: the same result, in a time that does not
// grow with every partition split into its own files again and again.
TEST(OutOfCoreFix, SameBytesUnderTinyBudgets) {
    const std::string text = RandomText(21, 4000);
    for (std::uint64_t budget : {1, 2, 8, 4096})
        ExpectSameFix(text, budget, "tiny budget");
}

// The exact rule, lines of other files to remove and counts, with the blank-line options: the same
// bytes, counts and deleted lines as the in-memory fix, under budgets that split and slice every
// partition.
TEST(OutOfCoreFix, ExactRuleAndListedLinesGiveTheInMemoryResult) {
    const std::string text = RandomText(26, 6000);
    TLineList listA, listB;
    listA.SetLinesText(RandomText(27, 300));
    listB.SetLinesText(std::string("APPLE1\n\n \nx\0y2\n", 15));
    for (int bits = 0; bits < 24; ++bits) {
        TFixOptions fix;
        fix.IgnoreBlank = bits % 3 == 1;
        fix.RemoveBlank = bits % 3 == 2;
        fix.Exact = (bits / 3) % 2 == 1;
        if (bits % 12 >= 6)
            fix.RemoveFrom = {&listA, &listB};
        fix.Count = bits >= 12;
        TLineList list, deleted;
        list.SetLinesText(text);
        const std::uint64_t lines = list.LineCount();
        fix.Deleted = &deleted;
        const std::size_t removed = RemoveDuplicates(list, fix);
        fix.Deleted = nullptr;
        for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{64} << 10}) {
            SCOPED_TRACE("options " + std::to_string(bits) + ", budget " + std::to_string(budget));
            TempDir dir;
            const Outcome got = OutOfCore(dir, text, budget, fix);
            EXPECT_EQ(got.Lines, lines);
            EXPECT_EQ(got.Lines - got.Kept, removed);
            ASSERT_EQ(got.Saved, list.GetLinesText());
            ASSERT_EQ(got.Deleted, deleted.GetLinesText());
        }
    }
}

TEST(OutOfCoreFix, SameBytesOnTextsAtTheEdges) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"one line without a break", "Abc"},
        {"only a CR", "\r"},
        {"only CR LF", "\r\n"},
        {"LF then CR", "a\n\rA\n"},
        {"CR CR LF", "a\r\r\nA\r"},
        {"a stray CR among LF lines", "50%\r100%\n50%\nb\n"},
        {"CR LF first, LF most", "a\r\nb\nA\nc\r\nB\n"},
        {"as many CR as LF: the first met", "a\nb\rA\rc\nB"},
        {"NUL lines", std::string("\0\n\0\n\0\0\n", 7)},
        {"blank lines only", " \n\t\n \n\n\n"},
        {"a long line twice", std::string(100000, 'q') + "\n" + std::string(100000, 'Q')},
    };
    for (const auto& [name, text] : cases)
        ExpectSameFix(text, std::uint64_t{64} << 10, name);
}

TEST(OutOfCoreFix, AUtf8MarkAtTheStartIsKeptApartFromTheLines) {
    const std::string mark = "\xEF\xBB\xBF";
    std::string text = mark + "zebra\napple\n", fixed = mark + "zebra\napple\n";
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + "\nzebra\n";
        fixed += "line " + std::to_string(i) + "\n";
    }
    TempDir dir;
    const Outcome got = OutOfCore(dir, text, std::uint64_t{64} << 10, false, false);
    EXPECT_EQ(got.Lines, 40002u);
    EXPECT_EQ(got.Kept, 20002u);
    EXPECT_TRUE(got.Saved == fixed) << got.Saved.substr(0, 100);
}

// UTF-16 text is decoded whole, in memory: the out-of-core fix refuses it, naming the file,
// before it writes anything.
TEST(OutOfCoreFix, RefusesUtf16Text) {
    for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
        TempDir dir;
        const std::string in = dir / "in.txt";
        WriteFile(in, mark + std::string("a\0\n\0a\0\n\0", 8));
        test::MakeFolder(dir / "tmp");
        platform::TFileHandle fd = platform::kNoFile;
        std::uint64_t size = 0;
        ASSERT_TRUE(platform::OpenFileForRead(in, fd, size).Ok());
        std::string error = "(no error)";
        {
            TOutOfCoreFix fix(Options(std::uint64_t{64} << 10, dir / "tmp"));
            try {
                fix.Run(fd, size, in, true);
            } catch (const ELineListError& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, "File \"" + in +
                             "\" is UTF-16 text, which is fixed in memory only, and does not fit "
                             "the memory budget of 65536 bytes.");
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), std::vector<std::string>{});
    }
}

TEST(OutOfCoreFix, PartitionsOfOneRepeatedLineOrOfManyDistinctOnes) {
    std::string same, distinct;
    for (int i = 0; i < 60000; ++i) {
        same += (i % 3 == 0 ? "Same line\n" : i % 3 == 1 ? "SAME LINE\n" : "same line\r\n");
        if (i % 1000 == 0)
            same += "other " + std::to_string(i) + "\n";
        distinct += "line " + std::to_string(i * 7919 % 60000) + (i % 5 == 0 ? "\r\n" : "\n");
    }
    ExpectSameFix(same, std::uint64_t{64} << 10, "one line repeated");
    ExpectSameFix(distinct + distinct, std::uint64_t{64} << 10, "distinct lines twice");
}

// A stream read from `text` through a file descriptor, as standard input would be.
TEST(OutOfCoreFix, StreamsWithinTheLimitLoadAndLongerOnesSpillWhole) {
    TempDir dir;
    const std::string text = RandomText(9, 5000);
    WriteFile(dir / "in.txt", text);
    for (std::uint64_t limit :
         {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{text.size() - 1},
          std::uint64_t{text.size()}, std::uint64_t{text.size() * 2}}) {
        SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(text.size()));
        for (bool withSpill : {true, false}) {
            platform::TFileHandle fd = platform::kNoFile;
            std::uint64_t size = 0;
            ASSERT_TRUE(platform::OpenFileForRead(dir / "in.txt", fd, size).Ok());
            TLineList list;
            TSpillFile spill;
            const bool loaded = LoadStreamWithin(list, {fd, false, dir / "in.txt"}, limit,
                                                 dir.Path(), withSpill ? &spill : nullptr, nullptr);
            platform::CloseFile(fd);
            EXPECT_EQ(loaded, limit >= text.size());
            if (loaded) {
                TLineList direct;
                direct.SetLinesText(text);
                EXPECT_EQ(list.GetLinesText(), direct.GetLinesText());
                EXPECT_FALSE(spill.Exists());
            } else {
                EXPECT_EQ(list.LineCount(), 0u);
                EXPECT_EQ(spill.Exists(), withSpill);
                if (withSpill) {
                    std::string spilled(text.size() + 1, '\0');
                    std::size_t got = 0;
                    ASSERT_TRUE(
                        platform::ReadSome(spill.Handle(), spilled.data(), spilled.size(), got)
                            .Ok());
                    spilled.resize(got);
                    EXPECT_TRUE(spilled == text) << "the spill file differs";
#ifndef _WIN32
                    // Windows names a file until it is closed (then deletes it, a killed
                    // process's too); the last check below sees it gone.
                    EXPECT_EQ(test::FolderEntries(dir.Path()), std::vector<std::string>{"in.txt"})
                        << "the spill file has a name";
#endif
                }
            }
        }
    }
    EXPECT_EQ(test::FolderEntries(dir.Path()), std::vector<std::string>{"in.txt"});
}

#ifdef _WIN32
// Windows keeps other writers out of the input while the fix holds it open, so it cannot be
// rewritten between the passes.
TEST(OutOfCoreFix, NoOtherWriterOpensTheInputWhileItIsFixed) {
    TempDir dir;
    const std::string in = dir / "in.txt";
    WriteFile(in, "b\na\nb\n");
    platform::TFileHandle fd = platform::kNoFile;
    std::uint64_t size = 0;
    ASSERT_TRUE(platform::OpenFileForRead(in, fd, size).Ok());
    std::FILE* f = std::fopen(in.c_str(), "r+");
    EXPECT_EQ(f, nullptr) << "another writer opened the input";
    if (f != nullptr)
        std::fclose(f);
    platform::CloseFile(fd);
}
#else
// The input rewritten in place between the passes (same length, other lines): the save refuses
// with the changed-file message, and neither an output nor a temporary file is left.
TEST(OutOfCoreFix, AnInputRewrittenBetweenThePassesIsNotSaved) {
    std::string text, other;
    for (int i = 0; i < 30000; ++i) {
        text += "line " + std::to_string(100000 + i) + "\n";
        other += "line " + std::to_string(100000 + i % 1000) + "\n";
    }
    ASSERT_EQ(text.size(), other.size());
    for (bool toStream : {false, true}) {
        SCOPED_TRACE(toStream ? "saved to a stream" : "saved to a file");
        TempDir dir;
        const std::string in = dir / "in.txt", out = dir / "out.txt";
        WriteFile(in, text);
        if (toStream)
            WriteFile(out, "");  // a stream is written where it stands
        test::MakeFolder(dir / "tmp");
        platform::TFileHandle fd = platform::kNoFile;
        std::uint64_t size = 0;
        ASSERT_TRUE(platform::OpenFileForRead(in, fd, size).Ok());
        TOutOfCoreOptions options = Options(std::uint64_t{64} << 10, dir / "tmp");
        options.BetweenPasses = [&] {
            std::FILE* f = std::fopen(in.c_str(), "r+");  // in place: same inode, same size
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(other.data(), 1, other.size(), f), other.size());
            std::fclose(f);
        };
        std::string error = "(no error)";
        {
            TOutOfCoreFix fix(options);
            fix.Run(fd, size, in, true);
            try {
                if (toStream) {
                    fix.SaveLinesToStream(out);
                } else {
                    fix.SaveLinesToFile(out);
                }
            } catch (const ELineListError& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, kFileChangedText);
        if (toStream) {
            EXPECT_EQ(ReadFile(out), "") << "lines written from a changed input";
        } else {
            EXPECT_EQ(test::FolderEntries(dir.Path()), (std::vector<std::string>{"in.txt", "tmp"}));
        }
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), std::vector<std::string>{});
    }
}
#endif

#ifndef _WIN32
// A temporary file that cannot grow (the file-size limit stands in for a full disk): a clear
// error, and no temporary file left.
TEST(OutOfCoreFix, ATemporaryFileThatCannotGrowEndsTheFixAndLeavesNothing) {
    TempDir dir;
    const std::string text = RandomText(5, 60000);  // about 500 KB
    WriteFile(dir / "in.txt", text);
    test::MakeFolder(dir / "tmp");
    test::ResourceLimits limits;
    limits.FileSize = 100 << 10;
    struct Case {
        const char* Name;
        std::function<void()> Run;
    };
    const std::vector<Case> cases = {
        {"a spilled stream",
         [&] {
             platform::TFileHandle fd = platform::kNoFile;
             std::uint64_t size = 0;
             (void)platform::OpenFileForRead(dir / "in.txt", fd, size);
             TLineList list;
             TSpillFile spill;
             LoadStreamWithin(list, {fd, true, ""}, 1000, dir / "tmp", &spill, nullptr);
         }},
        {"one partition",
         [&] {
             platform::TFileHandle fd = platform::kNoFile;
             std::uint64_t size = 0;
             (void)platform::OpenFileForRead(dir / "in.txt", fd, size);
             TOutOfCoreFix fix(Options(std::uint64_t{1} << 30, dir / "tmp"));
             fix.Run(fd, size, dir / "in.txt");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::ChildResult r = test::RunInChild(limits, [&] {
            try {
                c.Run();
            } catch (const ELineListError& e) {
                return std::string(e.what());
            }
            return std::string("(no error)");
        });
        EXPECT_EQ(r.Failure, "");
        EXPECT_EQ(r.Out.rfind("Cannot write temporary file \"" + dir.Path() + "/tmp/quillmere.", 0),
                  0u)
            << r.Out << r.Err;
        EXPECT_NE(r.Out.find("\". File too large"), std::string::npos) << r.Out;
        EXPECT_EQ(test::FolderEntries(dir / "tmp"), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(dir / "in.txt"), text);
    }
}
#endif

}  // namespace
}  // namespace qm
