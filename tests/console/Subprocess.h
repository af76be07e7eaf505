// Runs a program as a child process with an explicit argv (no shell), captures its standard
// output and standard error, and kills it when it outlives a deadline, so a test never hangs.
//
// Thread safety: Spawn forks; call it from one thread of a single-threaded test process.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm::test {

enum class StdoutMode {
    kPipe,        // captured in SpawnResult::out
    kDevFull,     // /dev/full: every write fails with "no space"
    kClosedPipe,  // a pipe whose reading end is closed before the child starts
    kFile,        // appended to SpawnOptions::stdoutFile (created empty)
    kClosed,      // no standard output at all: descriptor 1 is closed
};

struct SpawnOptions {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // argv[0] first
    std::string cwd;                // working folder of the child; "" = unchanged
    StdoutMode stdoutMode = StdoutMode::kPipe;
    std::string stdoutFile;                                // for kFile
    unsigned long long addressSpaceLimit = 0;              // RLIMIT_AS in bytes; 0 = none
    unsigned long long fileSizeLimit = 0;                  // RLIMIT_FSIZE in bytes; 0 = none
    std::vector<std::pair<std::string, std::string>> env;  // set or replaced in the child
    int timeoutSeconds = 60;
    int runAsUser = -1;  // when >= 0, the child drops to this user and group id before exec
};

struct SpawnResult {
    std::string out;        // standard output bytes (kPipe only)
    std::string err;        // standard error bytes
    int exitCode = -1;      // -1 unless the child exited normally
    int termSignal = 0;     // the signal that ended the child, if one did
    bool timedOut = false;  // the child was killed at the deadline
    std::string failure;    // why the child could not be run, "" when it ran
};

SpawnResult Spawn(const SpawnOptions& options);

}  // namespace qm::test
