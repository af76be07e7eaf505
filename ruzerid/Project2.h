// The console program quillmere_ruzerid: removes duplicate lines from one text file named on
// its command line. Runs once on one thread: banner, argument check, switch loop, one fix, exit.
//
// Every message is one line on standard output ended by CR LF, written straight to the file
// descriptor (no buffering), so a failed write surfaces at the line that failed. Standard error
// carries only the report of an error that ends the run.
//
// Thread safety: single-threaded use only; the output functions write to the process's
// standard output.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/LineList.h"

namespace qm {

// Thrown when a message line cannot be written to standard output. what() is
// "Cannot write to standard output. " followed by the system's message.
class EConsoleWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The switches of one run, all off or empty at start.
struct TRunSwitches {
    std::string inputName;     // "-f": the file to fix
    std::string outputName;    // "-o": where the result goes; empty means over the input
    bool sort = false;         // "-s"
    bool ignoreBlank = false;  // "-i", unless "-r" came first
    bool removeBlank = false;  // "-r", unless "-i" came first
    bool backup = false;       // "-b"
};

// Reads the switches from a raw command line. Every argument is compared exactly (letter case
// matters) with "-f", "-o", "-s", "-i", "-r", "-b"; "-f" and "-o" take the next argument (""
// when none follows), which is still compared in its own turn; a later "-f" or "-o" replaces an
// earlier one; of "-i" and "-r" the first wins.
TRunSwitches ReadSwitches(const char* commandLine);

// Writes `text` and CR LF to standard output. Throws EConsoleWriteError.
void WriteLine(std::string_view text);

// The three banner lines. Throws EConsoleWriteError.
void PrintBanner();

// The sixteen lines of the usage text. Throws EConsoleWriteError.
void PrintUsage();

// Fixes one file with `lines` as the working list: loads `inputName` once, removes duplicates
// with the given options, writes "No duplicated lines found." or "Removed N duplicate lines.",
// then (only when lines went) copies the input to inputName + ".bak" if `backup` (a failed copy
// is ignored) and saves to `outputName`, or over `inputName` when it is empty. With nothing
// removed the sorted lines are saved only when `sort` is on, without a backup. Returns at once
// when `inputName` trimmed names no existing file.
// Throws ELineListError when the load or the save fails (nothing is written after a failed load),
// EConsoleWriteError when the message cannot be written (nothing is copied or saved then), and
// std::bad_alloc when memory runs out.
void FixFile(TLineList& lines, const std::string& inputName, const std::string& outputName,
             bool backup, bool sort, bool ignoreBlank, bool removeBlank);

// The whole program. Returns the exit code: 0 after every ordinary run (the usage text and a
// missing input file included), 1 when an error ended the run; the error's message has then been
// written to standard error. Sets the locale from the environment and ignores SIGPIPE, so a
// closed pipe on standard output is a write error.
int RuzeridMain(int argc, char** argv);

}  // namespace qm
