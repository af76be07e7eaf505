// Measuring helpers of the benchmark: wall time of code run in a forked child, of external
// commands (standard output to a file, standard error discarded, standard input from /dev/null
// or fed from a file through a pipe), their CPU time and peak resident memory (the rusage of the
// children), plus medians; a process that keeps one CPU busy.
//
// Thread safety: use from one thread; fork() is called, so no other threads should be running.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qm::bench {

// The outcome of one measured run: named figures (seconds, KiB, counts), or an error text.
struct RunResult {
    bool Ok = false;
    std::string Error;
    std::map<std::string, double> Figures;
    double WallSeconds = 0;
    double CpuSeconds = 0;  // user + system time of the children measured
    double PeakKiB = 0;     // ru_maxrss of the child (of the program measured, not its feeder)
};

// Runs `body` in a forked child. The body records figures through `put`; its peak RSS and wall
// time are taken by the parent. An exception in the body becomes the result's error.
RunResult RunInChild(
    const std::function<void(const std::function<void(const std::string&, double)>& put)>& body);

// Runs argv[0] (looked up in PATH) with `argv`, the extra environment `env` ("NAME=value"),
// stdout to `stdoutPath` ("" = /dev/null). With `pipeFrom` set, standard input is a pipe that a
// second child fills with that file (`cat pipeFrom | argv...`); the wall and CPU times are then
// the whole pipeline's. Fails unless the program (and the feeder) exit with status 0.
RunResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& stdoutPath, const std::string& pipeFrom = "");

// Starts a child process that keeps CPU `cpu` busy (a spinning loop pinned to it); returns its
// pid, or -1. StopSpinner ends it.
int StartSpinner(int cpu);
void StopSpinner(int pid);

// Seconds since an arbitrary start, monotonic.
double Now();

// Peak resident memory of this process so far, in KiB.
double PeakKiBSelf();

double Median(std::vector<double> v);

}  // namespace qm::bench
