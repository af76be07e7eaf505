// A few threads for one engine operation on a large list: the caller and up to
// kMaxWorkers - 1 helpers run one job and are joined before the call returns.
//
// RunTasks hands the tasks of a job out one at a time from a shared counter, so a worker whose
// core is busy with other work simply takes fewer tasks; RunOnWorkers gives each worker one
// fixed share.
//
// Thread safety: both may be called from any thread; the job must make its tasks independent
// (distinct output ranges) or synchronise them itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <thread>
#include <vector>

namespace qm {

constexpr unsigned kMaxWorkers = 4;

// How many workers a job of `items` items should use: one per `minPerWorker` items, at most the
// machine's cores and kMaxWorkers, at least 1.
inline unsigned WorkerCount(std::size_t items, std::size_t minPerWorker) {
    // Asked once: the C library reads a system file for it on every call.
    static const unsigned kCores = std::thread::hardware_concurrency();
    unsigned cores = kCores;
    if (cores == 0)
        cores = 1;
    if (cores > kMaxWorkers)
        cores = kMaxWorkers;
    std::size_t byWork = items / (minPerWorker ? minPerWorker : 1);
    if (byWork < 1)
        byWork = 1;
    return static_cast<unsigned>(byWork < cores ? byWork : cores);
}

// Runs job(w) for every w in [0, count): w = 0 on the calling thread, the others on helper
// threads (or on the calling thread, after its own share, when a thread cannot be started).
// Returns when all shares are done; then rethrows the first exception any share threw.
// Throws std::bad_alloc before any share runs when its own bookkeeping cannot be allocated;
// it never ends the program.
inline void RunOnWorkers(unsigned count, const std::function<void(unsigned)>& job) {
    if (count == 0)
        return;
    // Everything that can fail to allocate is allocated before the first thread starts: once
    // a thread runs, nothing may throw until it is joined.
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::thread> helpers;
    std::vector<unsigned> leftOver;
    helpers.reserve(count - 1);
    leftOver.reserve(count - 1);
    auto share = [&](unsigned w) {
        try {
            job(w);
        } catch (...) {
            errors[w] = std::current_exception();
        }
    };
    for (unsigned w = 1; w < count; ++w) {
        try {
            helpers.emplace_back(share, w);
        } catch (...) {  // no thread available: done here instead (capacity reserved above)
            leftOver.push_back(w);
        }
    }
    share(0);
    for (unsigned w : leftOver)
        share(w);
    for (auto& t : helpers)
        t.join();
    for (auto& e : errors) {
        if (e)
            std::rethrow_exception(e);
    }
}

// Runs task(t, w) for every t in [0, tasks) on `workers` workers (w is the worker's number,
// below `workers`), each taking the next task from a shared counter. After a task throws, no
// further task starts; the first exception is rethrown when all workers have stopped.
template <class Task>
void RunTasks(std::size_t tasks, unsigned workers, Task task) {
    if (tasks == 0)
        return;
    if (workers > tasks)
        workers = static_cast<unsigned>(tasks);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    RunOnWorkers(workers, [&](unsigned w) {
        try {
            for (std::size_t t; !failed.load(std::memory_order_relaxed) &&
                                (t = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
                task(t, w);
            }
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
            throw;
        }
    });
}

}  // namespace qm
