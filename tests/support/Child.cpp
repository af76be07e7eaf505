/*
 * Runs a program or a function in a forked child and gathers its output, its way of ending and its
 * peak memory in a ChildResult. Spawn prepares arguments, environment and descriptors before the
 * fork, leaving the child little more than system calls up to execve; RunInChild keeps the forked
 * copy and runs a callback in it. Both finish in Collect, which drains the pipes and then reaps
 * the child under one shared deadline. The parent has to close its own writing ends before that,
 * or the pipes would not report end of file. Setup errors inside the child come back as exit
 * codes.
 */
#include "tests/support/Child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "tests/support/Files.h"

extern char** environ;

namespace qm::test {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had been given the same number.
void CloseIfOpen(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The present size of this process's address space in bytes, 0 when unknown. Async-signal-safe.
unsigned long long AddressSpaceSize() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // The first field is the total size in pages, and parsing stops at the space after it: "12345
    // 678" with 4096-byte pages gives 50,565,120. A failed read leaves 0, which the caller takes
    // as unknown.
    unsigned long long pages = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<unsigned>(buf[i] - '0');
    return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

bool SetLimit(int resource, unsigned long long bytes) {
    // Lowering the hard limit together with the soft one keeps an unprivileged child from raising
    // it again.
    struct rlimit lim = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return ::setrlimit(resource, &lim) == 0;
}

// Applies `limits` to the calling (child) process. Returns false when one cannot be set.
// Async-signal-safe, so it may run between fork and exec.
bool ApplyLimits(const ResourceLimits& limits) {
    unsigned long long as = limits.AddressSpace;
    // RLIMIT_AS counts what is already mapped, and a forked test process starts large. With 300
    // MiB mapped and 64 MiB of headroom the limit becomes 364 MiB. Headroom takes precedence when
    // both fields are set.
    if (limits.AddressSpaceHeadroom != 0) {
        unsigned long long now = AddressSpaceSize();
        if (now == 0)
            return false;
        as = now + limits.AddressSpaceHeadroom;
    }
    if (as != 0 && !SetLimit(RLIMIT_AS, as))
        return false;
    // An ignored signal stays ignored across execve, so this holds for a spawned program too.
    if (limits.FileSize != 0) {
        // Beyond the limit a write fails with EFBIG instead of raising SIGXFSZ.
        ::signal(SIGXFSZ, SIG_IGN);
        if (!SetLimit(RLIMIT_FSIZE, limits.FileSize))
            return false;
    }
    return true;
}

// A pipe may take only part of the bytes, hence the loop. Errors other than EINTR end it silently,
// since the reader may simply be gone.
void WriteAllTo(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads the child's output pipes (-1 for none) into `result` until both close or the deadline.
void ReadPipes(int outFd, int errFd, Clock::time_point deadline, ChildResult& result) {
    int fds[2] = {outFd, errFd};
    std::string* sinks[2] = {&result.Out, &result.Err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        // Recomputed on every pass, so the deadline bounds the whole reading and not each poll.
        // Less than a millisecond left rounds down to 0 and counts as expired.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.TimedOut = true;
            break;
        }
        struct pollfd pfd[2];
        int n = 0;
        int which[2];
        // Only open pipes are polled, packed at the front, and `which` maps a slot back to its
        // stream: once standard output has closed, slot 0 is standard error and which[0] is 1.
        for (int k = 0; k < 2; ++k) {
            if (fds[k] >= 0) {
                pfd[n] = {fds[k], POLLIN, 0};
                which[n++] = k;
            }
        }
        int ready = ::poll(pfd, static_cast<nfds_t>(n), static_cast<int>(left));
        // A poll that times out or is interrupted falls through to the next pass, where the
        // deadline check decides.
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && ready > 0; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data shows up as a
            // read of 0 bytes, which closes the pipe below.
            if (pfd[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t got = ::read(pfd[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[which[i]]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                CloseIfOpen(fds[which[i]]);
            }
        }
    }
    CloseIfOpen(fds[0]);
    CloseIfOpen(fds[1]);
}

// Waits for the child to end, killing it at the deadline, and records how it ended.
void Reap(pid_t pid, Clock::time_point deadline, ChildResult& result) {
    int status = 0;
    struct rusage usage;
    // Zeroed so that the peak memory reads 0, meaning unknown, if wait4 fails.
    std::memset(&usage, 0, sizeof usage);
    if (result.TimedOut)
        ::kill(pid, SIGKILL);
    // A child can close its outputs and keep running, so a blocking wait could outlast the
    // deadline. The loop polls every 2 ms and blocks only after SIGKILL, which a process cannot
    // catch.
    for (;;) {
        pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            result.Failure = std::string("waitpid: ") + std::strerror(errno);
            break;
        }
        if (Clock::now() >= deadline) {
            result.TimedOut = true;
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        ::usleep(2000);
    }
    // Linux gives ru_maxrss in KiB, so 2048 becomes 2,097,152 bytes.
    result.PeakResidentBytes = static_cast<unsigned long long>(usage.ru_maxrss) * 1024;
    // At most one of the two applies: a child killed by SIGKILL keeps ExitCode -1 and gets
    // TermSignal 9.
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.TermSignal = WTERMSIG(status);
}

void Collect(pid_t pid, int outFd, int errFd, int timeoutSeconds, ChildResult& result) {
    // With a timeout of 60 seconds, 59 spent on reading leave Reap just 1.
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    ReadPipes(outFd, errFd, deadline, result);
    Reap(pid, deadline, result);
}

std::vector<std::string> ChildEnvironment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [key, value] : options.Env) {
            // The "=" is part of the comparison, so the key PATH replaces "PATH=/bin" but leaves
            // "PATHEXT=x" alone.
            if (entry.compare(0, key.size() + 1, key + "=") == 0)
                replaced = true;
        }
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [key, value] : options.Env)
        env.push_back(key + "=" + value);
    return env;
}

// The result points into `strings`, which must outlive it and stay unchanged; execve needs the
// closing null pointer.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    for (auto& s : strings)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

// The descriptor the child gets as standard output for `options`; for the pipe modes
// `outPipe` receives the pipe (its reading end already closed for StdoutMode::ClosedPipe). -1 on
// failure.
int OpenChildStdout(const SpawnOptions& options, int devNull, int outPipe[2]) {
    switch (options.Stdout) {
        case StdoutMode::Pipe:
        case StdoutMode::ClosedPipe:
            if (::pipe2(outPipe, O_CLOEXEC) != 0)
                return -1;
            // With no reader left, a write by the child raises SIGPIPE, which ExecChild has set
            // back to its default action.
            if (options.Stdout == StdoutMode::ClosedPipe)
                CloseIfOpen(outPipe[0]);
            return outPipe[1];
        case StdoutMode::DevFull:
            return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        case StdoutMode::Closed:
            // Spawn needs a valid descriptor to check and close; ExecChild closes descriptor 1
            // instead of using this one.
            return ::fcntl(devNull, F_DUPFD_CLOEXEC, 0);  // a placeholder
        case StdoutMode::File:
            return ::open(options.StdoutFile.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }
    return -1;
}

// The descriptor the child gets as standard input for `options`; for StdinMode::Pipe `inPipe`
// receives the pipe. -1 on failure.
int OpenChildStdin(const SpawnOptions& options, int devNull, int inPipe[2]) {
    switch (options.Stdin) {
        case StdinMode::DevNull:
            // A duplicate, because Spawn closes this descriptor and devNull separately.
            return ::fcntl(devNull, F_DUPFD_CLOEXEC, 0);
        case StdinMode::Pipe:
            return ::pipe2(inPipe, O_CLOEXEC) == 0 ? inPipe[0] : -1;
        case StdinMode::File:
            return ::open(options.StdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return -1;
}

// Writes `bytes` into the pipe at `fd` and closes it. A child that ends before it has read
// everything makes the write fail (EPIPE), which ends the feed: SIGPIPE is blocked on this
// thread, so it cannot end the test.
std::thread FeedInput(int fd, std::string bytes) {
    // Feeding needs its own thread: if Spawn wrote a large input before reading, it and a child
    // stuck on a full output pipe would wait for each other. The thread owns its copy of the
    // bytes.
    return std::thread([fd, bytes = std::move(bytes)] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        WriteAllTo(fd, bytes);
        ::close(fd);
    });
}

// The child's side of Spawn: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const SpawnOptions& options, int childIn, int childOut, int errOut,
                            char* const* argv, char* const* envp) {
    ::dup2(childIn, STDIN_FILENO);
    // Copies made by dup2 lack close-on-exec, so they reach the program while the O_CLOEXEC
    // originals vanish at execve.
    if (options.Stdout == StdoutMode::Closed) {
        ::close(STDOUT_FILENO);
    } else {
        ::dup2(childOut, STDOUT_FILENO);
    }
    ::dup2(errOut, STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    if (!ApplyLimits(options.Limits))
        ::_exit(126);
    if (options.RunAsUser >= 0) {
        uid_t id = static_cast<uid_t>(options.RunAsUser);
        // The user id goes last, since after giving up root the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0)
            ::_exit(126);
    }
    // The folder is entered after the drop, so the new user must be able to reach it, and a
    // relative Program is resolved from there.
    if (!options.Cwd.empty() && ::chdir(options.Cwd.c_str()) != 0)
        ::_exit(126);
    ::execve(options.Program.c_str(), argv, envp);
    ::_exit(127);
}

}  // namespace

ChildResult Spawn(const SpawnOptions& options) {
    ChildResult result;
    // These are built before the fork because allocating memory is not async-signal-safe. The
    // pointer arrays refer to `args` and `env`, which must not change afterwards.
    std::vector<std::string> args = options.Args;
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || devNull < 0) {
        result.Failure = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    int childOut = OpenChildStdout(options, devNull, outPipe);
    if (childOut < 0) {
        result.Failure = std::string("stdout: ") + std::strerror(errno);
        return result;
    }
    int inPipe[2] = {-1, -1};
    int childIn = OpenChildStdin(options, devNull, inPipe);
    if (childIn < 0) {
        result.Failure = std::string("stdin: ") + std::strerror(errno);
        return result;
    }
    const bool captureErr = options.StderrFd < 0;
    pid_t pid = ::fork();
    if (pid < 0) {
        result.Failure = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        ExecChild(options, childIn, childOut, captureErr ? errPipe[1] : options.StderrFd,
                  argv.data(), envp.data());
    }
    ::close(childOut);
    // In the pipe modes childOut is this same writing end, already closed; in the others outPipe
    // stays at -1 and ReadPipes skips it.
    if (outPipe[1] == childOut)
        outPipe[1] = -1;
    ::close(childIn);
    std::thread feeder;
    if (options.Stdin == StdinMode::Pipe)
        feeder = FeedInput(inPipe[1], options.StdinBytes);
    // While the parent held this end open, ReadPipes would see no end of file and would run to the
    // deadline.
    CloseIfOpen(errPipe[1]);
    if (!captureErr)
        CloseIfOpen(errPipe[0]);
    ::close(devNull);
    Collect(pid, outPipe[0], errPipe[0], options.TimeoutSeconds, result);
    // The child has been waited for by now, so a feeder still writing normally gets EPIPE and
    // returns. Destroying a joinable std::thread would terminate the test.
    if (feeder.joinable())
        feeder.join();
    return result;
}

ChildResult RunInChild(const ResourceLimits& limits, const std::function<std::string()>& body,
                       int timeoutSeconds) {
    ChildResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.Failure = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        result.Failure = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (!ApplyLimits(limits))
            ::_exit(126);
        int code = 0;
        try {
            // Only the returned text is captured; anything the body prints itself goes to the
            // test's own standard output.
            WriteAllTo(outPipe[1], body());
        } catch (const std::exception& e) {
            WriteAllTo(errPipe[1], e.what());
            code = 1;
        }
        ::_exit(code);
    }
    CloseIfOpen(outPipe[1]);
    CloseIfOpen(errPipe[1]);
    Collect(pid, outPipe[0], errPipe[0], timeoutSeconds, result);
    // RunInChildAs exits with the same code when the drop fails, and replaces this text with its
    // own.
    if (result.ExitCode == 126)
        result.Failure = "cannot set the resource limits";
    return result;
}

// A false return may leave the groups already changed, because the steps before the failing one
// are not undone.
bool BecomeUser(int id) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(id)) == 0 &&
           ::setuid(static_cast<uid_t>(id)) == 0;
}

std::string SecondUserUnavailable() {
    if (::geteuid() != 0)
        return "needs root to run a second user";
    TempDir dir;
    const std::string path = dir.Path();
    ::chmod(path.c_str(), 0755);
    // The check needs a real drop, as root passes search checks regardless of mode. Any output
    // other than "yes", including none after a failed drop, counts as unavailable.
    const ChildResult r = RunInChildAs(
        kNobody, [&] { return std::string(::access(path.c_str(), X_OK) == 0 ? "yes" : "no"); });
    if (r.Out == "yes")
        return "";
    return "user nobody cannot reach " + path +
           " (a folder on its way is not searchable by other users)";
}

ChildResult RunInChildAs(int id, const std::function<std::string()>& body) {
    // The drop happens inside the body, hence only in the child, and the test process keeps its
    // root rights.
    ChildResult r = RunInChild({}, [&] {
        if (id != 0 && !BecomeUser(id))
            ::_exit(126);
        return body();
    });
    if (r.ExitCode == 126)
        r.Failure = "cannot become user " + std::to_string(id);
    return r;
}

}  // namespace qm::test
