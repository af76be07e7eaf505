// QuickSortSteps: the designed quicksort of the line list on an array of items with a
// three-way order, shared by several workers, with a guard against degenerate input.
// Engine-private (engine/Sort.cpp and the engine's tests).
//
// Thread safety: one Run at a time per object; Run uses up to `workers` threads (RunOnWorkers)
// and returns when all are done. The order is called on those threads at once and must be safe
// for that (a const, stateless comparison).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/SortHooks.h"
#include "engine/Workers.h"

namespace qm {

// The quicksort of the line list, step for step: pivot index (L+R)/2; both scans stop at items
// equal to the pivot; items are exchanged also when I = J; the pivot index follows the pivot
// item; the left part is sorted before the loop goes on with the right part. Parts of a range
// are disjoint and are sorted independently of each other, so the order in which pending parts
// are taken, and which worker takes them, cannot change the result: pending parts wait on a
// stack (the larger part waits, so the stack stays short) and large ones are shared with the
// other workers.
//
// Guard against degenerate input (a sorted list with its reverse appended makes the middle
// pivot quadratic): a split of a range of more than kSmallRange items is unbalanced when one
// part gets less than 1/8 of it. A range reached after more than 2*log2(n) unbalanced splits is
// finished by a stable merge sort, which keeps equal items in the order they have then. Random
// input stays far below that budget (10 M random lines: at most 23 of 46), so its order,
// equal items included, is the designed one; the depth stays O(log n), so the time is
// O(n log n).
//
// Failure: an exception on any worker stops them all and reaches the caller of Run; the items
// are then in some order of their own.
template <class T, class Order>
class QuickSortSteps {
  public:
    QuickSortSteps(T* a, Order cmp) : a_(a), cmp_(cmp) {}

    void Run(std::ptrdiff_t count, unsigned workers) {
        if (count < 2)
            return;
        int budget = 0;
        for (std::ptrdiff_t c = count; c > 1; c >>= 1)
            budget += 2;
        // Pending shared ranges are disjoint and each holds kShareSize items or more.
        shared_.reserve(static_cast<std::size_t>(count / kShareSize) + 1);
        shared_.push_back(Range{0, count - 1, budget});
        RunOnWorkers(workers, [&](unsigned) { Work(); });
    }

  private:
    struct Range {
        std::ptrdiff_t L, R;
        int Budget;  // unbalanced splits still allowed
    };
    static constexpr std::ptrdiff_t kShareSize = std::ptrdiff_t{1} << 15;
    static constexpr std::ptrdiff_t kSmallRange = 16;

    // Counts a worker as busy for its scope; leaving by an exception stops every worker.
    class BusyScope {
      public:
        explicit BusyScope(QuickSortSteps& s) : s_(s) {}
        ~BusyScope() {
            std::lock_guard<std::mutex> lock(s_.mutex_);
            if (!done_)
                s_.failed_ = true;
            if (--s_.busy_ == 0 || !done_)
                s_.ready_.notify_all();
        }
        void Done() { done_ = true; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

      private:
        QuickSortSteps& s_;
        bool done_ = false;
    };

    void Work() {
        std::vector<Range> local;
        local.reserve(64);  // with the smaller part first, the stack holds about log2(n) ranges
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return failed_ || !shared_.empty() || busy_ == 0; });
                if (failed_ || shared_.empty())
                    return;  // a worker failed, or nothing pending and nobody busy: all done
                local.push_back(shared_.back());
                shared_.pop_back();
                ++busy_;
            }
            BusyScope busy(*this);
            while (!local.empty() && !failed_.load(std::memory_order_relaxed)) {
                Range r = local.back();
                local.pop_back();
                SortRange(r, local);
            }
            busy.Done();
        }
    }

    void Defer(const Range& r, std::vector<Range>& local) {
        if (r.R - r.L >= kShareSize) {
            std::lock_guard<std::mutex> lock(mutex_);
            shared_.push_back(r);
            ready_.notify_one();
        } else {
            local.push_back(r);
        }
    }

    void SortRange(Range r, std::vector<Range>& local) {
        T* a = a_;
        std::ptrdiff_t L = r.L, R = r.R;
        int budget = r.Budget;
        while (L < R) {
            const std::ptrdiff_t size = R - L + 1;
            if (budget < 0 && size > kSmallRange) {
                Fallback(L, R);
                return;
            }
            // The pivot index follows the pivot item, so every comparison is with this value.
            const T pivot = a[(L + R) / 2];
            std::ptrdiff_t I = L, J = R;
            do {
                while (cmp_(a[I], pivot) < 0)
                    ++I;
                while (cmp_(a[J], pivot) > 0)
                    --J;
                if (I <= J) {
                    std::swap(a[I], a[J]);
                    ++I;
                    --J;
                }
            } while (I <= J);
            if (size > kSmallRange && std::min(J - L + 1, R - I + 1) < size / 8)
                --budget;
            // Left part L..J, right part I..R: the smaller goes on here, the larger waits.
            if (J - L < R - I) {
                if (I < R)
                    Defer(Range{I, R, budget}, local);
                R = J;
            } else {
                if (L < J)
                    Defer(Range{L, J, budget}, local);
                L = I;
            }
        }
    }

    void Fallback(std::ptrdiff_t L, std::ptrdiff_t R) {
        sort_hooks::CountFallback();
        // libstdc++'s merge sort; without memory for its buffer it merges in place.
        std::stable_sort(a_ + L, a_ + R + 1,
                         [this](const T& x, const T& y) { return cmp_(x, y) < 0; });
    }

    T* a_;
    Order cmp_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Range> shared_;
    int busy_ = 0;
    std::atomic<bool> failed_{false};
};

}  // namespace qm
