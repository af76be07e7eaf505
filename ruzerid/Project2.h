// The console program quillmere_ruzerid: removes duplicate lines from one text file, or from
// standard input, named on its command line. Runs once: banner, argument check, switch loop, one
// fix, exit.
//
// Messages are lines ended by this system's line break (platform::kLineBreak), written straight
// to the file descriptor (no buffering), so a failed write surfaces at the line that failed. They
// go to standard output, except when the result itself goes there (then to standard error, so
// that the data holds only the lines) and with -q (no banner and no result line; the usage
// messages then go to standard error). Warnings and the report of an error that ends the run go
// to standard error. Exit codes: 0 done, 1 a read, write or memory failure, 2 a usage error.
//
// Thread safety: single-threaded use only; the output functions write to the process's standard
// streams.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Duplicates.h"

namespace qm {

// Thrown when a message line cannot be written. what() is "Cannot write to standard output. "
// (or "... standard error. ") followed by the system's message.
class EConsoleWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;  // a read, write or memory failure
inline constexpr int kExitUsage = 2;    // no parameters, an unknown switch, a switch without its
                                        // value, or no input under the name given

// What the command line asks for besides a fix.
enum class TInfoRequest {
    None,
    Help,     // "--help" or "-h": the usage text in the usual form, on standard output
    Version,  // "--version": the program's name and version
};

// The switches of one run, all off or empty at start.
struct TRunSwitches {
    std::string InputName;   // "-f": the file to fix; "-" is standard input
    std::string OutputName;  // "-o": where the result goes; empty means over the input; "-"
                             // is standard output
    TFixOptions Fix;         // "-s" Sort; "-i" IgnoreBlank, unless "-r" came first;
                      // "-r" RemoveBlank, unless "-i" came first; "--exact" Exact; "--count" Count;
                      // "-z", "--zero-terminated" RecordEnd TRecordEnd::Nul
    bool Backup = false;          // "-b"
    bool Quiet = false;           // "-q", "--quiet"
    bool MemoryGiven = false;     // "--memory SIZE": the memory budget, as typed (see
    std::string Memory;           // ParseMemorySize)
    std::string TemporaryFolder;  // "-T DIR", "--temporary-directory DIR": for spill files
    TInfoRequest Info = TInfoRequest::None;  // the first of "--help", "-h", "--version"
    std::vector<std::string> Unknown;        // arguments that look like switches but are none
    std::vector<std::string> MissingValue;   // switches that take a value but came last
    // Every "--remove-from FILE", in order; the run loads them for Fix.RemoveFrom.
    std::vector<std::string> RemoveFrom;
    bool Stream = false;         // "--stream": each kept line written as soon as it is read
    std::string DuplicatesName;  // "--duplicates FILE": where the deleted lines go; "" for none
};

// Reads the switches from a raw command line, through the program's tokenizer. Every argument
// is compared exactly (letter case matters) with the switches; "-f" and "-o" take the next
// argument ("" when none follows), which is still compared in its own turn; a later "-f" or "-o"
// replaces an earlier one; of "-i" and "-r" the first wins. An argument that starts with "-",
// is longer than "-", matches no switch and is not the value of the switch before it is listed
// in `unknown`; a switch that takes a value but is the last argument is listed in
// `missingValue`. Either is a usage error of the run.
TRunSwitches ReadSwitches(const char* commandLine);

// The whole program. Returns the exit code; the message of an error that ended the run has then
// been written to standard error. Sets the locale from the environment and ignores SIGPIPE, so a
// closed pipe on an output is a write error; a run that ends on such an error then ends quietly
// as a writer killed by SIGPIPE does (see platform/Console.h).
int RuzeridMain(int argc, char** argv);

}  // namespace qm
