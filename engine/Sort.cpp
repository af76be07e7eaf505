// The sort of a line list: the quicksort of the collation order, step for step, on precomputed
// ICU sort keys.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/LineListImpl.h"
#include "engine/LineTable.h"
#include "engine/Workers.h"
#include "platform/Collation.h"

namespace qm {

namespace {

// One line's place in the sort: the first 8 bytes of its sort key (big-endian, zero after the
// key's end, so integer order is key order), the line's index and whether it is blank.
struct SortItem {
    static constexpr std::uint64_t kBlank = std::uint64_t{1} << 63;
    std::uint64_t prefix;
    std::uint64_t lineAndBlank;  // index | kBlank for a blank line

    std::size_t Line() const { return static_cast<std::size_t>(lineAndBlank & ~kBlank); }
    bool Blank() const { return (lineAndBlank & kBlank) != 0; }
};

// Three-way order of two items by their lines' sort keys (strcmp order). Lines of one group
// share one key, so equal keys are mostly found by address; the prefixes decide most of the
// rest.
class KeyOrder {
  public:
    explicit KeyOrder(const std::uintptr_t* keyOf) : keyOf_(keyOf) {}
    int operator()(const SortItem& a, const SortItem& b) const {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix ? -1 : 1;
        const std::uintptr_t ka = keyOf_[a.Line()], kb = keyOf_[b.Line()];
        if (ka == kb || (a.prefix & 0xFF) == 0)
            return 0;  // one key, or both ended in the prefix
        int c = std::strcmp(reinterpret_cast<const char*>(ka) + 8,
                            reinterpret_cast<const char*>(kb) + 8);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

  private:
    const std::uintptr_t* keyOf_;
};

std::uint64_t KeyPrefix(const std::uint8_t* key) {
    std::uint64_t prefix = 0;
    bool ended = false;
    for (int b = 0; b < 8; ++b) {
        std::uint8_t byte = ended ? 0 : key[b];
        if (byte == 0)
            ended = true;
        prefix = (prefix << 8) | byte;
    }
    return prefix;
}

// The sort keys of a list, one per group of lines equal under SameLineText (such lines always
// have equal keys): the first line of each group gets its key computed, the others share it.
// keyOf[i] is the address of the key of line i's group; the byte before each key is the group's
// mark, 0 until the removal has kept a line of the group. Keys are computed by several
// workers, each into its own buffer for a contiguous share of the lines.
class GroupedKeys {
  public:
    // Fills keyOf and `items` ({key prefix, i} for every line i, in order).
    void Build(const TLineList::Impl& im, PodArray<SortItem>& items) {
        const std::size_t n = im.Count();
        keyOf_.resize(n);
        // 1. Groups: keyOf[i] = the index of the group's first line, or kFirst for that line;
        //    kBlank added for a blank line.
        //    Workers take shares of the lines; a group never spans two shares.
        const unsigned workers = WorkerCount(n, std::size_t{1} << 16);
        RunOnWorkers(workers, [&](unsigned w) {
            WithFirstLineTable(n / workers + n / (16 * workers), n, [&](auto& table) {
                SweepLines(
                    im, table,
                    [&](std::size_t i) {
                        return workers == 1 || ShareOf(im.View(i), workers) == w;
                    },
                    [&](std::size_t i, std::uint64_t h, bool blank) {
                        std::size_t first = table.FindOrInsert(im, im.View(i), h, i);
                        keyOf_[i] =
                            (first == table.kAbsent ? kFirst : first) | (blank ? kBlank : 0);
                    });
            });
        });
        items.resize(n);
        // 2. Keys of the first lines: kFirst | worker << kWorkerShift | offset (kBlank kept).
        buffers_.resize(workers);
        RunOnWorkers(workers, [&](unsigned w) { BuildShare(im, w, workers); });
        // 3. Addresses and prefixes, in order: a later line takes its first line's key.
        for (std::size_t i = 0; i < n; ++i) {
            std::uintptr_t k = keyOf_[i];
            const bool blank = (k & kBlank) != 0;
            k &= ~kBlank;
            if (k & kFirst) {
                k = reinterpret_cast<std::uintptr_t>(
                    buffers_[(k >> kWorkerShift) & kWorkerMask].data() + (k & kOffsetMask) + 1);
            } else {
                k = keyOf_[k];
            }
            keyOf_[i] = k;
            items[i] = SortItem{KeyPrefix(reinterpret_cast<const std::uint8_t*>(k)),
                                i | (blank ? SortItem::kBlank : 0)};
        }
    }

    const std::uintptr_t* KeyOf() const { return keyOf_.data(); }

    // Marks line i's group as kept; returns true iff it was not marked before.
    bool MarkGroup(std::size_t i) {
        auto* mark = reinterpret_cast<std::uint8_t*>(keyOf_[i]) - 1;
        if (*mark != 0)
            return false;
        *mark = 1;
        return true;
    }

  private:
    static constexpr std::uintptr_t kFirst = std::uintptr_t{1} << 63;
    static constexpr std::uintptr_t kBlank = std::uintptr_t{1} << 62;
    static constexpr unsigned kWorkerShift = 56;
    static constexpr std::uintptr_t kWorkerMask = 0x3F;
    static constexpr std::uintptr_t kOffsetMask = (std::uintptr_t{1} << kWorkerShift) - 1;

    void BuildShare(const TLineList::Impl& im, unsigned w, unsigned workers) {
        const std::size_t n = im.Count();
        const std::size_t lo = n * w / workers, hi = n * (w + 1) / workers;
        platform::TCollator& collator = platform::TCollator::Current();
        PodArray<std::uint8_t>& keys = buffers_[w];
        std::size_t sample = 0;
        for (std::size_t i = lo; i < hi; i += 64)
            sample += im.View(i).size() * 64;
        keys.reserve(sample * 2 + (hi - lo) * 8 + 64);
        std::size_t used = 0;
        for (std::size_t i = lo; i < hi; ++i) {
            if ((keyOf_[i] & ~kBlank) != kFirst)
                continue;
            std::string_view line = im.View(i);
            for (;;) {
                // Room for the mark byte, the key, and 8 spare bytes for the prefix load.
                std::size_t room = keys.capacity() - used;
                std::size_t need =
                    room > 9 ? collator.SortKey(line, keys.data() + used + 1, room - 9) : SIZE_MAX;
                if (need != SIZE_MAX && need + 9 <= room) {
                    keys[used] = 0;
                    keyOf_[i] |= (std::uintptr_t{w} << kWorkerShift) | used;
                    used += need + 1;
                    break;
                }
                keys.reserve(keys.capacity() + keys.capacity() / 2 +
                             (need == SIZE_MAX ? 64 : need) + 9);
            }
        }
        keys.resize(used);
    }

    PodArray<std::uintptr_t> keyOf_;
    std::vector<PodArray<std::uint8_t>> buffers_;
};

// The quicksort of the line list, step for step: pivot index (L+R)/2; both scans stop at lines
// equal to the pivot; lines are exchanged also when I = J; the pivot index follows the pivot
// line; the left part is sorted before the loop goes on with the right part. Parts of a range
// are disjoint and are sorted independently of each other, so the order in which pending parts
// are taken, and which worker takes them, cannot change the result: pending parts wait on a
// stack (the larger part waits, so the depth stays logarithmic) and large ones are shared with
// the other workers.
template <class T, class Order>
class QuickSortSteps {
  public:
    QuickSortSteps(T* a, const Order& cmp) : a_(a), cmp_(cmp) {}

    void Run(std::ptrdiff_t count, unsigned workers) {
        if (count < 2)
            return;
        shared_.emplace_back(0, count - 1);
        RunOnWorkers(workers, [&](unsigned) { Work(); });
    }

  private:
    using Range = std::pair<std::ptrdiff_t, std::ptrdiff_t>;
    static constexpr std::ptrdiff_t kShareSize = std::ptrdiff_t{1} << 15;

    void Work() {
        std::vector<Range> local;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !shared_.empty() || busy_ == 0; });
                if (shared_.empty())
                    return;  // nothing pending and nobody busy: all done
                local.push_back(shared_.back());
                shared_.pop_back();
                ++busy_;
            }
            while (!local.empty()) {
                Range r = local.back();
                local.pop_back();
                SortRange(r.first, r.second, local);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0)
                ready_.notify_all();
        }
    }

    void Defer(std::ptrdiff_t L, std::ptrdiff_t R, std::vector<Range>& local) {
        if (R - L >= kShareSize) {
            std::lock_guard<std::mutex> lock(mutex_);
            shared_.emplace_back(L, R);
            ready_.notify_one();
        } else {
            local.emplace_back(L, R);
        }
    }

    void SortRange(std::ptrdiff_t L, std::ptrdiff_t R, std::vector<Range>& local) {
        T* a = a_;
        while (L < R) {
            std::ptrdiff_t I = L, J = R, P = (L + R) / 2;
            do {
                while (cmp_(a[I], a[P]) < 0)
                    ++I;
                while (cmp_(a[J], a[P]) > 0)
                    --J;
                if (I <= J) {
                    std::swap(a[I], a[J]);
                    if (P == I) {
                        P = J;
                    } else if (P == J) {
                        P = I;
                    }
                    ++I;
                    --J;
                }
            } while (I <= J);
            // Left part L..J, right part I..R: the smaller goes on here, the larger waits.
            if (J - L < R - I) {
                if (I < R)
                    Defer(I, R, local);
                R = J;
            } else {
                if (L < J)
                    Defer(L, J, local);
                L = I;
            }
        }
    }

    T* a_;
    const Order& cmp_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Range> shared_;
    int busy_ = 0;
};

}  // namespace

void TLineList::Impl::Sort() {
    SortAndRemoveDuplicates(false, false, false);
}

void TLineList::Impl::SortAndRemoveDuplicates(bool remove, bool ignoreBlank, bool removeBlank) {
    const std::size_t n = spans.size();
    if (n < 2) {
        sorted = true;
        if (remove && removeBlank && n == 1 && IsBlankLine(View(0)))
            spans.shrink(0);
        return;
    }
    // Everything is allocated before the list changes: a failure leaves it as it was.
    PodArray<SortItem> items;
    GroupedKeys keys;
    keys.Build(*this, items);
    KeyOrder order(keys.KeyOf());
    QuickSortSteps<SortItem, KeyOrder>(items.data(), order)
        .Run(static_cast<std::ptrdiff_t>(n), WorkerCount(n, std::size_t{1} << 16));
    PodArray<std::uint64_t> sortedSpans;
    sortedSpans.resize(n);
    std::size_t out = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t line = items[k].Line();
        const std::uint64_t span = spans[line];
        if (remove) {
            // Lines of a group stand together now; the first of each group stays.
            const bool blank = items[k].Blank();
            bool keep;
            if (blank && removeBlank) {
                keep = false;
            } else if (blank && ignoreBlank) {
                keep = true;
            } else {
                keep = keys.MarkGroup(line);
            }
            if (!keep)
                continue;
        }
        sortedSpans[out++] = span;
    }
    sortedSpans.shrink(out);
    spans = std::move(sortedSpans);
    sorted = true;
}

}  // namespace qm
