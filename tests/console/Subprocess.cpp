/*
 * Runs one program to its end and hands back its output and how it ended. Spawn does everything
 * that allocates before fork, then the child rewires its descriptors, limits, user and folder and
 * calls execve. The parent meanwhile drains stdout and stderr together through poll, so a child
 * that fills one pipe is not stuck while the other is being read, and only afterwards reaps it.
 * One deadline covers both the draining and the reaping, and passing it ends in SIGKILL.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace qm::test {

namespace {

std::vector<std::string> ChildEnvironment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [key, value] : options.env) {
            // The "=" is part of the comparison, so key PATH replaces PATH=/bin but leaves
            // PATHEXT=x alone.
            if (entry.compare(0, key.size() + 1, key + "=") == 0)
                replaced = true;
        }
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [key, value] : options.env)
        env.push_back(key + "=" + value);
    return env;
}

// The result points into the strings' own buffers, so the vector passed in must outlive it
// unchanged. The closing null is the end marker execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    for (auto& s : strings)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

SpawnResult Spawn(const SpawnOptions& options) {
    SpawnResult result;
    std::vector<std::string> args = options.args;
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int childOut = -1;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || devNull < 0) {
        result.failure = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    switch (options.stdoutMode) {
        case StdoutMode::kPipe:
        case StdoutMode::kClosedPipe:
            if (::pipe2(outPipe, O_CLOEXEC) != 0) {
                result.failure = std::string("pipe: ") + std::strerror(errno);
                return result;
            }
            childOut = outPipe[1];
            if (options.stdoutMode == StdoutMode::kClosedPipe)
                CloseIfOpen(outPipe[0]);
            break;
        case StdoutMode::kDevFull:
            childOut = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        case StdoutMode::kClosed:
            // The duplicate gives the shared check and close below a valid descriptor; the child
            // closes descriptor 1 instead of using it.
            childOut = ::fcntl(devNull, F_DUPFD_CLOEXEC, 0);  // a placeholder
            break;
        case StdoutMode::kFile:
            childOut = ::open(options.stdoutFile.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            break;
    }
    if (childOut < 0) {
        result.failure = std::string("stdout: ") + std::strerror(errno);
        return result;
    }

    // From here on the child cannot fill in result: a failed setup step shows up as exit code 126
    // and a failed execve as 127.
    pid_t pid = ::fork();
    if (pid < 0) {
        result.failure = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::dup2(devNull, STDIN_FILENO);
        if (options.stdoutMode == StdoutMode::kClosed) {
            ::close(STDOUT_FILENO);
        } else {
            ::dup2(childOut, STDOUT_FILENO);
        }
        ::dup2(errPipe[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.addressSpaceLimit != 0) {
            struct rlimit lim = {options.addressSpaceLimit, options.addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &lim) != 0)
                ::_exit(126);
        }
        // An ignored signal stays ignored across execve, so the setting reaches the program
        // itself.
        if (options.fileSizeLimit != 0) {
            // Beyond the limit a write fails with EFBIG instead of raising SIGXFSZ.
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {options.fileSizeLimit, options.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
                ::_exit(126);
        }
        if (options.runAsUser >= 0) {
            uid_t id = static_cast<uid_t>(options.runAsUser);
            // The groups go first: once setuid has given up root, setgroups and setgid would be
            // refused.
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
                ::_exit(126);
            }
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(options.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }

    ::close(childOut);
    if (outPipe[1] == childOut)
        outPipe[1] = -1;
    // The parent must drop its copies of the write ends. While one stays open, read never returns
    // 0 and the loop below would run until the deadline.
    CloseIfOpen(errPipe[1]);
    ::close(devNull);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        struct pollfd pfd[2];
        int n = 0;
        int which[2];
        for (int k = 0; k < 2; ++k) {
            // Closed streams are left out, so a slot in pfd need not match its stream. With only
            // stderr open, which[0] is 1 and the bytes of pfd[0] go to result.err.
            if (fds[k] >= 0) {
                pfd[n] = {fds[k], POLLIN, 0};
                which[n++] = k;
            }
        }
        int ready = ::poll(pfd, static_cast<nfds_t>(n), static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && ready > 0; ++i) {
            // Any event leads to a read, POLLHUP included: a hang-up with nothing left to read
            // makes read return 0, which closes the stream and lets the loop end.
            if (pfd[i].revents == 0)
                continue;
            char buf[4096];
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

    int status = 0;
    if (result.timedOut)
        ::kill(pid, SIGKILL);
    // The child may close both streams and keep running, so this checks every 2 ms under the same
    // deadline rather than blocking.
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            result.failure = std::string("waitpid: ") + std::strerror(errno);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(2000);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    return result;
}

}  // namespace qm::test
