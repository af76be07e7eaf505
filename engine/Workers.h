// A few threads for one engine operation on a large list: the caller and up to
// kMaxWorkers - 1 helpers run shares of one job and are joined before the call returns.
//
// Thread safety: RunOnWorkers may be called from any thread; the job must make its shares
// independent (distinct output ranges) or synchronise them itself.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace qm {

constexpr unsigned kMaxWorkers = 4;

// How many workers a job of `items` items should use: one per `minPerWorker` items, at most the
// machine's cores and kMaxWorkers, at least 1.
inline unsigned WorkerCount(std::size_t items, std::size_t minPerWorker) {
    unsigned cores = std::thread::hardware_concurrency();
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
inline void RunOnWorkers(unsigned count, const std::function<void(unsigned)>& job) {
    std::vector<std::exception_ptr> errors(count);
    auto share = [&](unsigned w) {
        try {
            job(w);
        } catch (...) {
            errors[w] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<unsigned> leftOver;
    for (unsigned w = 1; w < count; ++w) {
        try {
            helpers.emplace_back(share, w);
        } catch (...) {  // no thread available: done here instead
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

}  // namespace qm
