/*
 * Holds the texts quillmere_ruzerid is expected to print and the helpers that run it in a folder
 * of its own. RunCases ties them together: Populate fills a TempDir, RunIn builds the command line
 * and spawns the program there, then the output, the exit code and a Snapshot of the folder are
 * compared with the row. Expected texts keep their LF and "/" form until Text and Substitute
 * convert them at the comparison.
 */
#include "tests/console/ProgramRun.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>

#include "BuildSettings.h"
#include "platform/LineBreak.h"
#include "platform/Status.h"

namespace qm::test {

const std::string kBanner =
    std::string("Quillmere (Ruzerid) v1.1\n") + QM_MAKER_LINE + "\n" + QM_HOMEPAGE + "\n\n";

const std::string kUsage =
    "Usage:\n"
    " -f C:\\file.ext -> File to check\n"
    " -o C:\\file_fixed.ext -> Save fixed file as...\n"
    " -s -> Sort items\n"
    " -i -> Ignore empty lines\n"
    " -r -> Remove empty lines\n"
    " -b -> Backup original file (file.ext.bak)\n"
    "\n"
    "Note:\n"
    "If parameter \"-o\" is not present the original file is overwritten.\n"
    "\n"
    "Example:\n"
    "Remove duplicate lines, sort lines, ignore empty lines and backup original file\n"
    "quillmere_ruzerid.exe -f \"C:\\file.txt\" -o \"C:\\file_fixed.txt\" -s -i -b\n"
    "Only sort lines:\n"
    "quillmere_ruzerid.exe -f \"C:\\file.txt\" -o \"C:\\file_fixed.txt\" -s\n";

// Needs kUsage defined above it: strings of one source file are initialised in the order they
// stand. The same goes for kTwoEmptyArguments below, which copies one of these.
const std::string kNoParameters = "No parameters specified...\n\n" + kUsage;
const std::string kFileNotExist = "File not exist...\n\n" + kUsage;
const std::string kNothingRemoved = "No duplicated lines found.\n";
const std::string kNothingDone = "Nothing was done (see quillmere_ruzerid --help).\n";

std::string Removed(int n) {
    return "Removed " + std::to_string(n) + " duplicate lines.\n";
}

std::string Unknown(const std::string& arg) {
    return "Unknown switch \"" + arg + "\".\n";
}

std::string NoValue(const std::string& name) {
    return "Switch \"" + name + "\" needs a value.\n";
}

std::string NotChanged(const std::string& path) {
    return "File \"" + path + "\" was not changed.\n";
}

#ifdef _WIN32
const std::string kNoSuchFolder = platform::WindowsMessage(ERROR_PATH_NOT_FOUND);
const std::string kReadOnly = platform::WindowsMessage(ERROR_ACCESS_DENIED);
const std::string kIsAFolder = platform::WindowsMessage(ERROR_ACCESS_DENIED);
const std::string kNoStdout = platform::WindowsMessage(ERROR_INVALID_HANDLE);
const std::vector<std::string> kNoReader = {platform::WindowsMessage(ERROR_NO_DATA),
                                            platform::WindowsMessage(ERROR_BROKEN_PIPE)};
const std::string kTwoEmptyArguments = kNoParameters;
const std::string kOddName = "odd  name;, 'x'.txt";
const std::string kNonAsciiName = "Caf\xE9 \xF1.txt";
#else
const std::string kNoSuchFolder = "No such file or directory";
const std::string kReadOnly = "Permission denied";
const std::string kIsAFolder = "Is a directory";
const std::string kNoStdout = "Bad file descriptor";
const std::vector<std::string> kNoReader;
const std::string kTwoEmptyArguments = kFileNotExist;
const std::string kOddName = "q\"uo\\te\\ d\\\\";
const std::string kNonAsciiName = "Caf\xC3\xA9 \xC3\xB1.txt";
#endif

std::string Text(const std::string& lf) {
    std::string text;
    for (char c : lf) {
        if (c == '\n') {
            text += platform::kLineBreak;
        } else {
            text += c;
        }
    }
    return text;
}

// Cuts out the system's breaks, then looks for a CR or LF left over. Where the break is CR LF,
// "a\r\nb\n" shrinks to "ab\n", and the lone LF gives false.
bool OnlySystemLineBreaks(const std::string& text) {
    const std::string lineBreak(platform::kLineBreak);
    std::string rest = text;
    for (std::size_t at; (at = rest.find(lineBreak)) != std::string::npos;)
        rest.erase(at, lineBreak.size());
    return rest.find_first_of("\r\n") == std::string::npos;
}

std::string Substitute(std::string s, const std::string& dir) {
    // 5 is the length of "{dir}". Each search starts at the front again, so `dir` must not contain
    // "{dir}" itself.
    for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;)
        s.replace(at, 5, dir);
    return NativePath(s);
}

std::string ProgramPath() {
    // Without the variable the program is looked for below the current folder.
    const char* root = std::getenv("QM_TEST_BINARY_DIR");
    std::string path = std::string(root != nullptr ? root : ".") + "/ruzerid/quillmere_ruzerid";
#ifdef _WIN32
    // The build folder is a path of the host, which Wine shows as drive Z:.
    if (path[0] == '/')
        path = "Z:" + path;
    path += ".exe";
#endif
    return NativePath(path);
}

Files Snapshot(const std::string& path) {
    Files files;
    for (const std::string& name : FolderEntries(path)) {
        const std::string entry = path + kSeparator + name;
#ifndef _WIN32
        struct stat st;
        if (::stat(entry.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            files[name] = "<fifo>";  // reading it would wait for a writer
            continue;
        }
#endif
        // The marks share the map with real contents, so test data must not use "<dir>" as the
        // bytes of a file.
        files[name] = IsFolder(entry) ? std::string("<dir>") : ReadFile(entry);
    }
    return files;
}

void Populate(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes == "<dir>") {
            MakeFolder(dir / name);
        } else {
            WriteFile(dir / name, bytes);
        }
    }
}

ChildResult RunIn(const TempDir& dir, const std::vector<std::string>& args, SpawnOptions options) {
    // Program, Args and Cwd are set here whatever the caller passed; other options, such as
    // Stdout, go through. The program's path comes first in Args, as argv[0].
    options.Program = ProgramPath();
    options.Args = {ProgramPath()};
    for (const auto& a : args)
        options.Args.push_back(Substitute(a, dir.Path()));
    options.Cwd = dir.Path();
    ChildResult r = Spawn(options);
    // ASSERT checks cannot stand in a function that returns a value, so the caller gets the result
    // even when one of these fails.
    EXPECT_EQ(r.Failure, "");
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.TermSignal, 0);
    return r;
}

void RunCases(const std::vector<ProgramCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Populate(dir, c.Before);
        ChildResult r = RunIn(dir, c.Args);
        // The banner is always expected, so quiet, help and version runs do not fit this table.
        // "{dir}" is replaced in Err but not in Out.
        EXPECT_EQ(r.Out, Text(kBanner + c.Out));
        EXPECT_EQ(r.Err, Text(Substitute(c.Err, dir.Path())));
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        // Compares the whole folder, so an unexpected backup or leftover file fails the case just
        // as wrong bytes do.
        EXPECT_EQ(Snapshot(dir.Path()), c.After);
    }
}

}  // namespace qm::test
