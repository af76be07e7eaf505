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
    unsigned long long addressSpace = 0;          // RLIMIT_AS in bytes
    unsigned long long addressSpaceHeadroom = 0;  // RLIMIT_AS: the child's present size plus this
    unsigned long long fileSize = 0;  // RLIMIT_FSIZE in bytes; beyond it a write fails (EFBIG)
};

// What became of a child.
struct ChildResult {
    std::string out;        // standard output bytes (for RunInChild: what the body returned)
    std::string err;        // standard error bytes
    int exitCode = -1;      // -1 unless the child exited normally
    int termSignal = 0;     // the signal that ended the child, if one did
    bool timedOut = false;  // the child was killed at the deadline
    std::string failure;    // why the child could not be run as asked, "" when it ran
    // The child's peak resident memory (Linux counts the forked copy of the test process
    // before an exec too, so keep the test process small); 0 when unknown (Windows).
    unsigned long long peakResidentBytes = 0;
};

enum class StdoutMode {
    kPipe,        // captured in ChildResult::out
    kDevFull,     // /dev/full: every write fails with "no space"
    kClosedPipe,  // a pipe whose reading end is closed before the child starts
    kFile,        // appended to SpawnOptions::stdoutFile (created empty)
    kClosed,      // no standard output at all: descriptor 1 is closed (Windows: an invalid handle)
};

enum class StdinMode {
    kDevNull,  // /dev/null
    kPipe,     // a pipe that the parent fills with SpawnOptions::stdinBytes, then closes
    kFile,     // SpawnOptions::stdinFile, opened for reading
};

struct SpawnOptions {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // argv[0] first
    std::string commandLine;        // Windows: the exact command line, used instead of args
    std::string cwd;                // working folder of the child; "" = unchanged
    StdoutMode stdoutMode = StdoutMode::kPipe;
    std::string stdoutFile;  // for kFile
    StdinMode stdinMode = StdinMode::kDevNull;
    std::string stdinBytes;  // for StdinMode::kPipe
    std::string stdinFile;   // for StdinMode::kFile
    int stderrFd = -1;       // when >= 0, the child's standard error (a terminal, say), which
                             // is then not captured
    ResourceLimits limits;
    std::vector<std::pair<std::string, std::string>> env;  // set or replaced in the child
    int timeoutSeconds = 60;
    int runAsUser = -1;  // when >= 0, the child drops to this user and group id before exec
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
