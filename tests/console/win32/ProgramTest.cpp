// The console program run where only Windows can run it, through CreateProcessA (under Wine
// here): exact raw command lines read through GetCommandLineA, sharing, file attributes, the
// system's collation, device names and paths near the length limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/win32/WideText.h"
#include "tests/console/ProgramRun.h"

namespace qm {
namespace {

using namespace test;  // the program's texts and the table of runs

ChildResult RunRaw(const TempDir& dir, const std::string& tail, SpawnOptions options = {}) {
    options.CommandLine = "\"" + ProgramPath() + "\" " + Substitute(tail, dir.Path());
    return RunIn(dir, {}, options);
}

std::string Message(DWORD code) {
    return platform::WindowsMessage(code);
}

TEST(ConsoleProgramOnWindows, RawCommandLines) {
    const Files in = {{"in.txt", kDups}, {"sub", "<dir>"}, {"sub dir", "<dir>"}};
    struct Case {
        const char* Name;
        std::string Tail;  // the command line after the program's path
        std::string Out;   // standard output after the banner
        Files After;
        int ExitCode = 0;
    };
    Files sorted = in;
    sorted["in.txt"] = "\na\nb\nc\n";  // the line break of most lines
    Files toSub = in;
    toSub["sub\\x.txt"] = kDupsFixed;
    Files toSubDir = in;
    toSubDir["sub dir\\y z.txt"] = kDupsFixed;
    const std::vector<Case> cases = {
        {"a quoted folder with a blank", R"(-f in.txt -o "{dir}\sub dir\y z.txt")", Removed(4),
         toSubDir},
        {"backslashes before anything but a quote stay", R"(-f {dir}\in.txt -o sub\x.txt)",
         Removed(4), toSub},
        {"two backslashes before a quote: one, and the quote closes",
         R"(-f in.txt -o "{dir}\sub\\"x.txt)", Removed(4), toSub},
        {"a quoted folder ending in a backslash eats the rest of the line",
         R"(-f "{dir}\sub dir\" -o out.txt -s)", kFileNotExist, in, 2},
        {"three backslashes before a quote: one and a literal quote", R"(-f "in.txt\\\" -s)",
         kFileNotExist, in, 2},
        {"an empty quoted output writes over the input", R"(-f in.txt -o "" -s)", Removed(4),
         sorted},
        {"an empty quoted argument first", R"("" -f in.txt -s)", Removed(4), sorted},
        {"only empty quoted arguments: no parameters", R"("" "" "")", kNoParameters, in, 2},
        {"quoted and unquoted stretches join", R"(-f i"n.t"xt -s)", Removed(4), sorted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ": [" + c.Tail + "]");
        TempDir dir;
        Populate(dir, {{"in.txt", kDups}});
        test::MakeFolder(dir / "sub");
        test::MakeFolder(dir / "sub dir");
        ChildResult r = RunRaw(dir, c.Tail);
        EXPECT_EQ(r.Out, Text(kBanner + c.Out));
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        Files after = Snapshot(dir.Path());
        for (const char* folder : {"sub", "sub dir"}) {
            for (const std::string& name : test::FolderEntries(dir / folder))
                after[std::string(folder) + "\\" + name] = ReadFile(dir / folder + "\\" + name);
        }
        EXPECT_EQ(after, c.After);
    }
}

TEST(ConsoleProgramOnWindows, InputOpenForWritingElsewhereIsNotLoaded) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    // Another writer: loading allows others to read, never to write.
    HANDLE writer =
        ::CreateFileA((dir / "in.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ChildResult r = RunIn(dir, {"-f", "in.txt", "-b", "-s", "-o", "out.txt"});
    ::CloseHandle(writer);
    EXPECT_EQ(r.Out, Text(kBanner));
    EXPECT_EQ(r.Err, Text("Cannot open file \"" + (dir / "in.txt") + "\". " +
                          Message(ERROR_SHARING_VIOLATION) + "\n"));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", kDups}}));
}

TEST(ConsoleProgramOnWindows, ReplacedFileKeepsItsAttributes) {
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesA((dir / "in.txt").c_str(), kept));
    ChildResult r = RunIn(dir, {"-f", "in.txt"});
    EXPECT_EQ(r.Out, Text(kBanner + Removed(4)));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Snapshot(dir.Path()), (Files{{"in.txt", kDupsFixed}}));
    EXPECT_EQ(::GetFileAttributesA((dir / "in.txt").c_str()) & kept, kept);
}

// A reserved device name, however spelled, is the device: the output goes to it and no file is
// made, replaced or left behind; as the input it reads as empty.
TEST(ConsoleProgramOnWindows, DeviceNamesAreWrittenAsDevices) {
    struct Case {
        std::vector<std::string> Args;
        Files After;
    };
    const Files input = {{"in.txt", kDups}};
    const std::vector<Case> cases = {
        {{"-f", "in.txt", "-o", "NUL"}, input},
        {{"-f", "in.txt", "-o", "nul"}, input},
        {{"-f", "in.txt", "-o", "NUL.txt"}, input},
        {{"-f", "in.txt", "-o", "{dir}\\NUL"}, input},
        {{"-f", "in.txt", "-o", "\\\\.\\NUL"}, input},
        // The backup is the input's, as with any other output.
        {{"-f", "in.txt", "-o", "NUL", "-b"}, {{"in.txt", kDups}, {"in.txt.bak", kDups}}},
    };
    for (Case c : cases) {
        TempDir dir;
        for (std::string& a : c.Args)
            a = Substitute(a, dir.Path());
        SCOPED_TRACE(c.Args[3]);
        Populate(dir, input);
        ChildResult r = RunIn(dir, c.Args);
        EXPECT_EQ(r.Out, Text(kBanner + Removed(4)));
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
    }
    TempDir dir;
    Populate(dir, {{"in.txt", kDups}});
    ChildResult r = RunIn(dir, {"-f", "NUL", "-o", "out.txt"});
    EXPECT_EQ(r.Out, Text(kBanner + kNothingRemoved));
    EXPECT_EQ(r.ExitCode, 0);
}

// Files by long-form path (\\?\), which the ANSI calls of the test support cannot reach.
void WriteLong(const std::string& path, const std::string& bytes) {
    HANDLE h = ::CreateFileW(platform::Wide("\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD put = 0;
    EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    ::CloseHandle(h);
}

std::string ReadLong(const std::string& path) {
    HANDLE h =
        ::CreateFileW(platform::Wide("\\\\?\\" + path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

std::vector<std::string> LongEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(platform::Wide("\\\\?\\" + folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = platform::Narrow(data.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// A file whose full path is just below MAX_PATH is fixed in place, with its backup, although the
// temporary and backup names beside it are longer; one beyond the limit, which the ANSI calls
// cannot open, is said to be too long rather than missing.
TEST(ConsoleProgramOnWindows, PathsNearTheLengthLimit) {
    struct Case {
        std::size_t Length;  // of the file's full path
        bool Fixed;
    };
    for (const Case c :
         {Case{239, true}, Case{250, true}, Case{259, true}, Case{262, false}, Case{300, false}}) {
        SCOPED_TRACE(c.Length);
        TempDir dir;
        const std::string name = "in.txt";
        const std::size_t folderLength = c.Length - dir.Path().size() - 2 - name.size();
        ASSERT_LT(folderLength, 256u);
        const std::string folder = dir / std::string(folderLength, 'd');
        ASSERT_TRUE(::CreateDirectoryW(platform::Wide("\\\\?\\" + folder).c_str(), nullptr));
        const std::string file = folder + "\\" + name;
        ASSERT_EQ(file.size(), c.Length);
        WriteLong(file, kDups);
        ChildResult r = RunIn(dir, {"-f", file, "-b"});
        if (c.Fixed) {
            EXPECT_EQ(r.Out, Text(kBanner + Removed(4)));
            EXPECT_EQ(r.Err, "");
            EXPECT_EQ(r.ExitCode, 0);
            EXPECT_EQ(ReadLong(file), kDupsFixed);
            EXPECT_EQ(ReadLong(file + ".bak"), kDups);
            EXPECT_EQ(LongEntries(folder), (std::vector<std::string>{"in.txt", "in.txt.bak"}));
        } else {
            EXPECT_EQ(r.Out, Text(kBanner));
            EXPECT_EQ(r.Err, Text("Cannot open file \"" + file + "\". " +
                                  Message(ERROR_FILENAME_EXCED_RANGE) + "\n"));
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_EQ(ReadLong(file), kDups);
            EXPECT_EQ(LongEntries(folder), (std::vector<std::string>{"in.txt"}));
        }
        // The temporary folder's removal goes through the ANSI calls too: clear it here.
        ::DeleteFileW(platform::Wide("\\\\?\\" + file + ".bak").c_str());
        ::DeleteFileW(platform::Wide("\\\\?\\" + file).c_str());
        ::RemoveDirectoryW(platform::Wide("\\\\?\\" + folder).c_str());
    }
}

// The sort of the engine's examples, and where the system's word sort differs from ICU's: it
// passes over hyphens and apostrophes first ("coop" before "co-op"; ICU puts "co-op" first).
TEST(ConsoleProgramOnWindows, SortExamplesUnderTheSystemCollation) {
    struct Case {
        std::string In, Out;
        std::string Message;  // after the banner
    };
    const std::vector<Case> cases = {
        {"b\nA\na\nB\n", "a\nB\n", Removed(2)},
        {"Apple\r\napple\r\nAPPLE\r\n", "APPLE\r\n", Removed(2)},
        {"a\nA\nb\na\nB\n", "a\nB\n", Removed(3)},
        {"c\nb\na\nC\nB\nA\n", "a\nB\nc\n", Removed(3)},
        {"co-op\ncoop\nz\nz\n", "coop\nco-op\nz\n", Removed(1)},
        // é and É compare equal (case only) and sort after e, but are no duplicates.
        {"\xE9\ne\n\xC9\nf\n", "e\n\xC9\n\xE9\nf\n", kNothingRemoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.In));
        TempDir dir;
        Populate(dir, {{"in.txt", c.In}});
        ChildResult r = RunIn(dir, {"-s", "-f", "in.txt"});
        EXPECT_EQ(r.Out, Text(kBanner + c.Message));
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(ReadFile(dir / "in.txt"), c.Out);
    }
}
}  // namespace
}  // namespace qm
