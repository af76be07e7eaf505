/*
 * Runs work in forked children and reads its cost from the rusage that wait4 returns for each
 * child, so one run's peak memory does not count towards the next. RunInChild runs a function and
 * gets its figures back as text through a pipe; RunCommand executes a program, with a second child
 * feeding its input if asked. Both start the clock before forking and stop it after reaping the
 * children. The spinner is a child that the caller must stop.
 */
#include "bench/Measure.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "platform/Status.h"

namespace qm::bench {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double PeakKiBSelf() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss);
}

// Takes a copy because it sorts. An even count averages the middle two: 4, 1, 3, 2 gives 2.5; an
// empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

namespace {

// Reads until end of file or an error. End of file comes only when every copy of the pipe's
// writing end is closed, so the caller must close its own first.
std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = platform::RetryOnInterrupt([&] { return ::read(fd, buf, sizeof buf); });
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

double CpuSecondsOf(const struct rusage& ru) {
    auto seconds = [](const struct timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// Starts `cat file` with its standard output on `out`; returns its pid, or -1.
pid_t StartFeeder(const std::string& file, int out) {
    pid_t pid = ::fork();
    // Both the parent, with the child's pid, and a failed fork, with -1, leave here; the rest runs
    // in the child and ends in cat or in _exit.
    if (pid != 0)
        return pid;
    ::dup2(out, 1);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 2);
    }
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

}  // namespace

RunResult RunInChild(
    const std::function<void(const std::function<void(const std::string&, double)>& put)>& body) {
    RunResult result;
    int fds[2];
    if (::pipe(fds) != 0) {
        result.Error = "pipe failed";
        return result;
    }
    // Empties the stdio buffers before the fork, or the child would inherit unwritten text that
    // could then be printed twice.
    std::fflush(nullptr);
    double start = Now();
    pid_t pid = ::fork();
    if (pid < 0) {
        result.Error = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::ostringstream out;
        // Seventeen significant digits let a double survive the trip through text unchanged.
        out.precision(17);
        try {
            // Each figure becomes a line with its name and value. The parent splits at white
            // space, so a name must contain none, and "ok" and "error" are taken by the protocol.
            body([&](const std::string& name, double value) {
                out << name << ' ' << value << '\n';
            });
            // Written only after the body returns, so a child that crashes midway never reports
            // success.
            out << "ok 1\n";
        } catch (const std::exception& e) {
            out << "error " << e.what() << '\n';
        }
        std::string text = out.str();
        const char* p = text.data();
        std::size_t left = text.size();
        // A write to a pipe may accept only part of the text, so the loop continues from where it
        // stopped.
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reads everything before waiting: a child with more text than the pipe holds would block in
    // write and never exit.
    std::string text = ReadAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    result.WallSeconds = Now() - start;
    result.CpuSeconds = CpuSecondsOf(ru);
    result.PeakKiB = static_cast<double>(ru.ru_maxrss);
    std::istringstream in(text);
    std::string name;
    while (in >> name) {
        if (name == "error") {
            std::getline(in, result.Error);
            return result;
        }
        double value = 0;
        in >> value;
        if (name == "ok") {
            result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        } else {
            result.Figures[name] = value;
        }
    }
    if (!result.Ok && result.Error.empty())
        result.Error = "the measured child failed";
    return result;
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& stdoutPath, const std::string& pipeFrom) {
    RunResult result;
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps cat from holding the reading end, so it is stopped by a broken pipe if
    // the program quits early. The copies made by dup2 on descriptors 0 and 1 stay open.
    if (!pipeFrom.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.Error = "pipe failed";
        return result;
    }
    std::fflush(nullptr);
    double start = Now();
    pid_t feeder = -1;
    if (!pipeFrom.empty()) {
        feeder = StartFeeder(pipeFrom, pipeFds[1]);
        ::close(pipeFds[1]);
        if (feeder < 0) {
            ::close(pipeFds[0]);
            result.Error = "fork failed";
            return result;
        }
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        result.Error = "fork failed";
        // With the last reading end closed, cat cannot stay blocked on a full pipe, so the wait
        // that reaps it ends.
        if (feeder > 0) {
            ::close(pipeFds[0]);
            ::waitpid(feeder, nullptr, 0);
        }
        return result;
    }
    if (pid == 0) {
        // Runs in the child, so the parent's environment and later runs are not affected.
        for (const auto& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        int out = ::open(stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
            ::_exit(126);
        ::dup2(out, 1);
        int in = pipeFrom.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : pipeFds[0];
        if (in >= 0)
            ::dup2(in, 0);
        int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // peers report progress there
        if (err >= 0)
            ::dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (feeder > 0)
        ::close(pipeFds[0]);  // the program holds the reading end alone
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    int feederStatus = 0;
    struct rusage feederRu {};
    if (feeder > 0)
        ::wait4(feeder, &feederStatus, 0, &feederRu);
    result.WallSeconds = Now() - start;
    result.CpuSeconds = CpuSecondsOf(ru) + (feeder > 0 ? CpuSecondsOf(feederRu) : 0.0);
    result.PeakKiB = static_cast<double>(ru.ru_maxrss);
    result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The feeder is judged only when the program succeeded: a program that fails early can break
    // cat's pipe, and its own error is the one to report.
    if (result.Ok && feeder > 0 && !(WIFEXITED(feederStatus) && WEXITSTATUS(feederStatus) == 0)) {
        result.Ok = false;
        result.Error = "cat " + pipeFrom + " (feeding " + argv[0] + ") failed";
        return result;
    }
    if (!result.Ok) {
        result.Error = argv[0] + (WIFEXITED(status)
                                      ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                      : std::string(" was killed by a signal"));
    }
    return result;
}

int StartSpinner(int cpu) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 ? static_cast<int>(pid) : -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
    // Volatile obliges the compiler to carry out every load and store, so the loop really uses the
    // CPU.
    volatile unsigned long spin = 0;
    for (;;)
        spin = spin + 1;
}

void StopSpinner(int pid) {
    // StartSpinner gives -1 on failure, and kill would take -1 as every process it may signal and
    // 0 as the caller's own group.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace qm::bench
