// The built quillmere_ruzerid run in a test, on either system: the program's designed texts, a
// table of runs (the files of a folder before, the arguments, what the program writes, the
// folder after) and what differs between the systems, derived by code: the program's path, "/"
// in paths, the line break of the program's messages and the system's reasons for failures.
//
// Expectations are written with LF line breaks and "/" in paths; Text() and Substitute() turn
// them into what this system's program writes. Thread safety: single-threaded use only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/Files.h"

namespace qm::test {

// The program's messages, with LF line breaks (see Text).
extern const std::string kBanner;
extern const std::string kUsage;
extern const std::string kNoParameters;
extern const std::string kFileNotExist;
extern const std::string kNothingRemoved;
extern const std::string kNothingDone;
std::string Removed(int n);
std::string Unknown(const std::string& arg);
std::string NoValue(const std::string& name);
// The last line of a save to a file that failed.
std::string NotChanged(const std::string& path);

// The system's reasons the shared rows meet, as the program words them here.
extern const std::string kNoSuchFolder;  // a folder on the way to a file is missing
extern const std::string kReadOnly;      // a read-only file is to be replaced
extern const std::string kIsAFolder;     // a folder stands where a file is to be written
extern const std::string kNoStdout;      // standard output is closed
// A write to a pipe whose reader is gone: on Windows one of these reasons (Windows says the pipe
// is being closed, Wine that it is broken); none on POSIX, where SIGPIPE ends the run instead.
extern const std::vector<std::string> kNoReader;

// What two empty arguments make: the system's count of arguments passes over them on Windows
// (no parameters), while on POSIX they are two arguments that name no file.
extern const std::string kTwoEmptyArguments;

// A file name that needs quoting on the command line, and one beyond ASCII (UTF-8 on POSIX,
// the ANSI code page 1252 on Windows). Windows names hold no double quote and no backslash.
extern const std::string kOddName;
extern const std::string kNonAsciiName;

// Lines b, A, B, a, (empty), c, (empty), a with mixed line ends, the first a CR LF but most an
// LF, which the saved lines end with. Without options 4 lines go (B, a, the second empty line,
// a); with -i 3 (empty lines stay); with -r 5.
inline const std::string kDups = "b\r\nA\nB\ra\n\nc\r\n\r\na\n";
inline const std::string kDupsFixed = "b\nA\n\nc\n";
inline const std::string kDupsIgnoreBlank = "b\nA\n\nc\n\n";
inline const std::string kDupsRemoveBlank = "b\nA\nc\n";

// `lf` with every LF turned into the line break of the program's messages here (CR LF on
// Windows).
std::string Text(const std::string& lf);

// Returns true iff every line break in `text` is this system's.
bool OnlySystemLineBreaks(const std::string& text);

// `s` with every "{dir}" replaced by `dir` and "/" made this system's separator.
std::string Substitute(std::string s, const std::string& dir);

// The built program's path.
std::string ProgramPath();

using Files = std::map<std::string, std::string>;  // name -> bytes; "<dir>" makes a folder

// Every entry of the folder `path`: files with their bytes, folders as "<dir>", FIFOs as
// "<fifo>".
Files Snapshot(const std::string& path);

// Makes the files and folders of `files` in `dir`.
void Populate(const TempDir& dir, const Files& files);

// Runs the program in `dir` with `args` (substituted), checking that it ran and ended by
// itself.
ChildResult RunIn(const TempDir& dir, const std::vector<std::string>& args,
                  SpawnOptions options = {});

struct ProgramCase {
    const char* Name;
    std::vector<std::string> Args;
    Files Before;
    std::string Out;  // standard output after the banner (LF line breaks)
    Files After;      // the whole folder after the run
    int ExitCode = 0;
    std::string Err = "";  // LF line breaks, "/" in paths
};

// Runs every case in a folder of its own and checks standard output, standard error, the exit
// code and every file of the folder.
void RunCases(const std::vector<ProgramCase>& cases);

}  // namespace qm::test
