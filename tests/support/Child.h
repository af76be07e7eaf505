// Child processes for tests, with resource limits and a deadline, so a test never hangs and a
// limit never touches the test process itself:
//
//   Spawn(options)              runs a program with an explicit argv (no shell), feeds its
//                               standard input if asked, and captures its standard output and
//                               standard error;
//   RunInChild(limits, body)    runs `body` in a forked copy of the test process under the
//                               limits and returns the text it produced.
//
// Thread safety: both fork. Spawn's child only sets itself up and execs, so other threads of the
// test may run meanwhile (feeding a FIFO the program reads, say). RunInChild's body runs in a
// child that holds only the calling thread: call it while no other thread holds a lock the body
// needs.
//
// On Windows, Spawn starts the program with CreateProcessA on a command line built from `args`
// by the console's quoting rules, or on `commandLine` exactly, with NUL as standard input;
// resource limits, another user, /dev/full, fed standard input, a given standard error and
// RunInChild are not available there (`failure` says so).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// Resource limits set in the child before it runs; 0 means none.
struct ResourceLimits {
    unsigned long long AddressSpace = 0;          // RLIMIT_AS in bytes
    unsigned long long AddressSpaceHeadroom = 0;  // RLIMIT_AS: the child's present size plus this
    unsigned long long FileSize = 0;  // RLIMIT_FSIZE in bytes; beyond it a write fails (EFBIG)
};

// What became of a child.
struct ChildResult {
    std::string Out;        // standard output bytes (for RunInChild: what the body returned)
    std::string Err;        // standard error bytes
    int ExitCode = -1;      // -1 unless the child exited normally
    int TermSignal = 0;     // the signal that ended the child, if one did
    bool TimedOut = false;  // the child was killed at the deadline
    std::string Failure;    // why the child could not be run as asked, "" when it ran
    // The child's peak resident memory (Linux counts the forked copy of the test process
    // before an exec too, so keep the test process small); 0 when unknown (Windows).
    unsigned long long PeakResidentBytes = 0;
};

enum class StdoutMode {
    Pipe,        // captured in ChildResult::out
    DevFull,     // /dev/full: every write fails with "no space"
    ClosedPipe,  // a pipe whose reading end is closed before the child starts
    File,        // appended to SpawnOptions::stdoutFile (created empty)
    Closed,      // no standard output at all: descriptor 1 is closed (Windows: an invalid handle)
};

enum class StdinMode {
    DevNull,  // /dev/null
    Pipe,     // a pipe that the parent fills with SpawnOptions::stdinBytes, then closes
    File,     // SpawnOptions::stdinFile, opened for reading
};

struct SpawnOptions {
    std::string Program;            // path of the executable
    std::vector<std::string> Args;  // argv[0] first
    std::string CommandLine;        // Windows: the exact command line, used instead of args
    std::string Cwd;                // working folder of the child; "" = unchanged
    StdoutMode Stdout = StdoutMode::Pipe;
    std::string StdoutFile;  // for StdoutMode::File
    StdinMode Stdin = StdinMode::DevNull;
    std::string StdinBytes;  // for StdinMode::Pipe
    std::string StdinFile;   // for StdinMode::File
    int StderrFd = -1;       // when >= 0, the child's standard error (a terminal, say), which
                             // is then not captured
    ResourceLimits Limits;
    std::vector<std::pair<std::string, std::string>> Env;  // set or replaced in the child
    int TimeoutSeconds = 60;
    int RunAsUser = -1;  // when >= 0, the child drops to this user and group id before exec
};

// Runs the program. A child that cannot set its limits, user or folder exits with 126; one
// that cannot exec, with 127.
ChildResult Spawn(const SpawnOptions& options);

// Runs `body` in a forked child under `limits`; its returned text comes back as `out`, and the
// child exits with 0 (with 1 and the exception's text in `err` when the body throws). `failure`
// is set when the limits could not be applied.
ChildResult RunInChild(const ResourceLimits& limits, const std::function<std::string()>& body,
                       int timeoutSeconds = 60);

#ifndef _WIN32
// Drops the calling process for good to user and group `id`, without supplementary groups, as
// `setpriv --reuid --regid --clear-groups` does. Returns false when that is not permitted (the
// caller is not root).
bool BecomeUser(int id);

// Why tests cannot run a body as the second user kNobody on files of the temporary folder, or ""
// when they can: that needs root, and every folder on the way to the temporary folder searchable
// by others (not so in a system whose root folder is private, as a chroot made inside a 0700
// folder is).
std::string SecondUserUnavailable();

// RunInChild (no limits) with the child dropped to user `id` first; 0 runs the body as root
// without a drop. A child that cannot drop exits with 126 and `failure` says so.
ChildResult RunInChildAs(int id, const std::function<std::string()>& body);
#endif

}  // namespace qm::test
