// The sort of a line list: the quicksort of the collation order, step for step, on integer
// ranks of the lines' ICU sort keys. Lines with equal keys get equal ranks and a smaller key a
// smaller rank, so every comparison comes out as CompareLineText would, and the quicksort makes
// exactly the moves it makes on the lines themselves.
//
// 1. Groups: lines equal under SameLineText (which always have equal keys) form a group; the
//    key is computed once, for the group's first line.
// 2. Ranks: one entry {first 8 key bytes, first line} per group, sorted by those bytes; groups
//    whose 8 bytes agree are put in order by their whole keys (kept from step 1 when a sample
//    says many will be needed, computed again otherwise, which saves their memory).
// 3. The quicksort on one {rank, line} item per line.
// 4. The lines in the sorted order, with the duplicate and blank-line passes when asked: lines
//    of one group stand together now and the first of each group stays.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/LineListImpl.h"
#include "engine/LineTable.h"
#include "engine/QuickSort.h"
#include "engine/SortHooks.h"
#include "engine/Workers.h"
#include "platform/Collation.h"

namespace qm {

namespace {

std::atomic<std::uint64_t> gFallbackRanges{0};
std::atomic<sort_hooks::TieKeys> gTieKeys{sort_hooks::TieKeys::Choose};
std::atomic<bool> gForceWide{false};

// The first 8 bytes of a sort key, big-endian, zero after the key's end: integer order is key
// order as far as they go, and a last byte of 0 means the key ended within them.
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

bool PrefixIsWholeKey(std::uint64_t prefix) {
    return (prefix & 0xFF) == 0;
}

// Sort keys on the calling thread, into a buffer that grows as needed, by the collator that
// reads the lines of `im` as they are held (decoded UTF-16 text as UTF-8).
class KeyMaker {
  public:
    explicit KeyMaker(const TLineList::Impl& im)
        : collator_(im.Mark == TTextMark::Utf16Le || im.Mark == TTextMark::Utf16Be
                        ? platform::TCollator::CurrentUtf8()
                        : platform::TCollator::Current()),
          buf_(256) {}

    // The key of `line`, its terminating NUL included (length in `length`); valid until the
    // next call. At least 8 bytes may be read from it.
    const std::uint8_t* Key(std::string_view line, std::size_t& length) {
        for (;;) {
            std::size_t need = collator_.SortKey(line, buf_.data(), buf_.size());
            if (need <= buf_.size()) {
                length = need;
                return buf_.data();
            }
            buf_.resize(need + 64);
        }
    }

  private:
    platform::TCollator& collator_;
    std::vector<std::uint8_t> buf_;
};

// Bits of a line's slot while groups and ranks are worked out: a later line of a group holds
// kRef | its first line; a first line holds kBlankLine if blank and, when keys are kept, where
// its key's tail (the bytes after the first 8) is: worker << kArenaShift | offset.
constexpr std::uint64_t kRef = std::uint64_t{1} << 63;
constexpr std::uint64_t kBlankLine = std::uint64_t{1} << 62;
constexpr unsigned kArenaShift = 56;
constexpr std::uint64_t kArenaMask = 0x3F;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kArenaShift) - 1;
constexpr std::uint64_t kLineMask = (std::uint64_t{1} << 62) - 1;

// What a rank stands for: kRankBlank when its (only) group is blank; kRankShared when several
// groups have that key (lines equal under the collation but not under SameLineText).
constexpr std::uint8_t kRankBlank = 1;
constexpr std::uint8_t kRankShared = 2;

// Item and entry layouts. Lists of fewer than 2^30 lines pack an item (rank above, line below)
// into one word and an entry's flags and line into 32 bits; longer ones take full words.
struct NarrowLayout {
    using Item = std::uint64_t;
    struct __attribute__((packed)) Entry {
        std::uint64_t Prefix;
        std::uint32_t Ref;  // first line | kEntryBlank | kEntrySameKey
    };
    static constexpr std::uint64_t kEntryBlank = std::uint64_t{1} << 31;
    static constexpr std::uint64_t kEntrySameKey = std::uint64_t{1} << 30;
    static constexpr std::size_t kMaxLines = std::size_t{1} << 30;

    static Item Make(std::uint64_t rank, std::size_t line) { return rank << 32 | line; }
    static std::uint64_t Rank(Item x) { return x >> 32; }
    static std::size_t Line(Item x) { return static_cast<std::size_t>(x & 0xFFFFFFFFu); }
    static std::uint64_t Slot(Item x) { return x; }
    static void SetSlot(Item& x, std::uint64_t v) { x = v; }
    static Entry MakeEntry(std::uint64_t prefix, std::uint64_t ref) {
        return Entry{prefix, static_cast<std::uint32_t>(ref)};
    }
};

struct WideLayout {
    struct Item {
        std::uint64_t Rank;
        std::uint64_t Line;  // the line's slot until the ranks are known
    };
    struct Entry {
        std::uint64_t Prefix;
        std::uint64_t Ref;
    };
    static constexpr std::uint64_t kEntryBlank = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kEntrySameKey = std::uint64_t{1} << 62;

    static Item Make(std::uint64_t rank, std::size_t line) { return Item{rank, line}; }
    static std::uint64_t Rank(const Item& x) { return x.Rank; }
    static std::size_t Line(const Item& x) { return static_cast<std::size_t>(x.Line); }
    static std::uint64_t Slot(const Item& x) { return x.Line; }
    static void SetSlot(Item& x, std::uint64_t v) { x.Line = v; }
    static Entry MakeEntry(std::uint64_t prefix, std::uint64_t ref) { return Entry{prefix, ref}; }
};

template <class Layout>
struct RankOrder {
    int operator()(const typename Layout::Item& a, const typename Layout::Item& b) const {
        const std::uint64_t x = Layout::Rank(a), y = Layout::Rank(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
};

// Entries sorted by prefix, most significant byte first: each pass counts the entries of every
// value of one byte and moves them to their buckets in place (American flag sort); short buckets
// are finished by insertion. Entries with equal prefixes may end in any order.
template <class Entry>
class PrefixRadixSort {
  public:
    // Leading bytes that all entries share are skipped; the buckets of the first byte that
    // differs are shared out among the workers.
    static void Run(Entry* a, std::size_t n, unsigned workers) {
        if (n < 2)
            return;
        Counts c;
        int shift = 56;
        for (; shift >= 0; shift -= 8) {
            Count(a, n, shift, c);
            if (c.Size[Digit(a[0], shift)] != n)
                break;
        }
        if (shift < 0)
            return;  // one prefix
        Distribute(a, shift, c);
        if (shift == 0)
            return;
        std::atomic<int> next{0};
        RunOnWorkers(workers, [&](unsigned) {
            for (int b; (b = next.fetch_add(1)) < 256;)
                Sort(a + c.Start[b], c.Size[b], shift - 8);
        });
    }

  private:
    struct Counts {
        std::size_t Size[256];
        std::size_t Start[256];
    };

    static int Digit(const Entry& e, int shift) {
        const std::uint64_t prefix = e.Prefix;
        return static_cast<int>((prefix >> shift) & 0xFF);
    }

    static void Count(const Entry* a, std::size_t n, int shift, Counts& c) {
        std::fill(c.Size, c.Size + 256, std::size_t{0});
        for (std::size_t i = 0; i < n; ++i)
            ++c.Size[Digit(a[i], shift)];
        std::size_t at = 0;
        for (int b = 0; b < 256; ++b) {
            c.Start[b] = at;
            at += c.Size[b];
        }
    }

    // Moves every entry into its bucket by cycles of exchanges.
    static void Distribute(Entry* a, int shift, const Counts& c) {
        std::size_t next[256];
        std::copy(c.Start, c.Start + 256, next);
        for (int b = 0; b < 256; ++b) {
            const std::size_t end = c.Start[b] + c.Size[b];
            while (next[b] < end) {
                Entry e = a[next[b]];
                for (int d = Digit(e, shift); d != b; d = Digit(e, shift))
                    std::swap(e, a[next[d]++]);
                a[next[b]++] = e;
            }
        }
    }

    static void Sort(Entry* a, std::size_t n, int shift) {
        if (n < 32) {
            Insertion(a, n);
            return;
        }
        Counts c;
        Count(a, n, shift, c);
        Distribute(a, shift, c);
        if (shift == 0)
            return;
        for (int b = 0; b < 256; ++b) {
            if (c.Size[b] > 1)
                Sort(a + c.Start[b], c.Size[b], shift - 8);
        }
    }

    static void Insertion(Entry* a, std::size_t n) {
        for (std::size_t i = 1; i < n; ++i) {
            const Entry e = a[i];
            const std::uint64_t key = e.Prefix;
            std::size_t j = i;
            for (; j > 0 && a[j - 1].Prefix > key; --j)
                a[j] = a[j - 1];
            a[j] = e;
        }
    }
};

// A group in a run of equal prefixes, with the tail of its key.
struct TieKey {
    const std::uint8_t* Tail;
    std::size_t Entry;
};

struct TailOrder {
    int operator()(const TieKey& a, const TieKey& b) const {
        int c = std::strcmp(reinterpret_cast<const char*>(a.Tail),
                            reinterpret_cast<const char*>(b.Tail));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
};

// Works out the rank of every line of a list and sorts {rank, line} items with the quicksort.
template <class Layout>
class RankedSort {
  public:
    using Item = typename Layout::Item;
    using Entry = typename Layout::Entry;

    explicit RankedSort(const TLineList::Impl& im)
        : im_(im), n_(im.Count()), workers_(WorkerCount(n_, std::size_t{1} << 16)), keyMaker_(im) {}

    // Leaves the items in sorted order and the facts of each rank in RankInfo().
    void Run() {
        items_.resize(n_);
        Group();
        PodArray<Entry> entries;
        BuildEntries(entries);
        PrefixRadixSort<Entry>::Run(entries.data(), entries.size(), workers_);
        ResolveTies(entries);
        AssignRanks(entries);
        entries.release();
        arenas_.clear();
        ResolveRefs();
        QuickSortSteps<Item, RankOrder<Layout>>(items_.data(), RankOrder<Layout>())
            .Run(static_cast<std::ptrdiff_t>(n_), workers_);
    }

    PodArray<Item>& Items() { return items_; }
    const std::uint8_t* RankInfo() const { return rankInfo_.data(); }

  private:
    std::uint64_t SlotOf(std::size_t i) const { return Layout::Slot(items_[i]); }

    // Slot of every line: kRef | first line of its group, or (for a first line) kBlankLine if
    // blank. Workers take shares of the lines; a group never spans two shares.
    void Group() {
        const unsigned workers = workers_;
        RunOnWorkers(workers, [&](unsigned w) {
            WithFirstLineTable(n_ / workers + n_ / (16 * workers), n_, [&](auto& table) {
                SweepLines(
                    im_, table,
                    [&](std::size_t i) {
                        return workers == 1 || ShareOf(im_.View(i), workers) == w;
                    },
                    [&](std::size_t i, std::uint64_t h, bool blank) {
                        std::size_t first = table.FindOrInsert(im_, im_.View(i), h, i);
                        Layout::SetSlot(items_[i], first == table.kAbsent ? (blank ? kBlankLine : 0)
                                                                          : (kRef | first));
                    });
            });
        });
    }

    // Whether to keep every key's tail: yes for a short list, and for a long one when a sample of
    // its groups shows many equal prefixes (say, lines that share a long beginning), since then
    // most tails are needed.
    bool StoreTails() {
        switch (gTieKeys.load()) {
            case sort_hooks::TieKeys::Store:
                return true;
            case sort_hooks::TieKeys::Recompute:
                return false;
            case sort_hooks::TieKeys::Choose:
                break;
        }
        constexpr std::size_t kSample = 1024;
        if (n_ < 16 * kSample)
            return true;  // a short list: its keys take little room
        std::vector<std::size_t> firsts;
        for (std::size_t k = 0; k < kSample; ++k) {
            const std::size_t i = n_ * k / kSample;
            const std::uint64_t slot = SlotOf(i);
            firsts.push_back((slot & kRef) ? static_cast<std::size_t>(slot & kLineMask) : i);
        }
        std::sort(firsts.begin(), firsts.end());
        firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
        KeyMaker keys(im_);
        std::vector<std::uint64_t> prefixes;
        for (std::size_t i : firsts) {
            std::size_t length;
            prefixes.push_back(KeyPrefix(keys.Key(im_.View(i), length)));
        }
        std::sort(prefixes.begin(), prefixes.end());
        std::size_t tied = 0;
        for (std::size_t k = 0; k < prefixes.size(); ++k) {
            const bool withNext = k + 1 < prefixes.size() && prefixes[k + 1] == prefixes[k];
            const bool withPrev = k > 0 && prefixes[k - 1] == prefixes[k];
            if ((withNext || withPrev) && !PrefixIsWholeKey(prefixes[k]))
                ++tied;
        }
        return tied * 16 >= prefixes.size();
    }

    // One entry per group, in the order of the groups' first lines; the keys are computed by
    // the workers, each for a contiguous share of the lines.
    void BuildEntries(PodArray<Entry>& entries) {
        const bool store = StoreTails();
        const unsigned workers = workers_;
        std::vector<std::size_t> start(workers + 1, 0);
        for (unsigned w = 0; w < workers; ++w) {
            for (std::size_t i = Lo(w); i < Lo(w + 1); ++i)
                start[w + 1] += (SlotOf(i) & kRef) == 0;
        }
        for (unsigned w = 0; w < workers; ++w)
            start[w + 1] += start[w];
        entries.resize(start[workers]);
        if (store)
            arenas_.resize(workers);
        RunOnWorkers(workers, [&](unsigned w) {
            KeyMaker keys(im_);
            std::size_t out = start[w];
            PodArray<std::uint8_t>* arena = store ? &arenas_[w] : nullptr;
            if (arena != nullptr)
                arena->reserve(EstimatedTailBytes(w));
            for (std::size_t i = Lo(w); i < Lo(w + 1); ++i) {
                const std::uint64_t slot = SlotOf(i);
                if (slot & kRef)
                    continue;
                std::size_t length;
                const std::uint8_t* key = keys.Key(im_.View(i), length);
                const std::uint64_t blank = (slot & kBlankLine) ? Layout::kEntryBlank : 0;
                entries[out++] = Layout::MakeEntry(KeyPrefix(key), i | blank);
                if (arena != nullptr && length > 8) {
                    const std::size_t at = arena->size();
                    AppendBytes(*arena, key + 8, length - 8);
                    Layout::SetSlot(items_[i], slot | std::uint64_t{w} << kArenaShift | at);
                }
            }
        });
        store_ = store;
    }

    std::size_t Lo(unsigned w) const { return n_ * w / workers_; }

    std::size_t EstimatedTailBytes(unsigned w) const {
        std::size_t sample = 0;
        for (std::size_t i = Lo(w); i < Lo(w + 1); i += 64)
            sample += im_.View(i).size() * 64;
        return sample + (Lo(w + 1) - Lo(w)) * 2 + 64;
    }

    static void AppendBytes(PodArray<std::uint8_t>& a, const std::uint8_t* p, std::size_t n) {
        const std::size_t at = a.size();
        if (at + n > a.capacity())
            a.reserve(std::max(at + n, a.capacity() + a.capacity() / 2 + 64));
        std::memcpy(a.data() + at, p, n);
        a.resize(at + n);
    }

    // Puts each run of entries with equal prefixes in the order of the whole keys and marks
    // every entry whose key equals the one before it.
    void ResolveTies(PodArray<Entry>& entries) {
        const std::size_t g = entries.size();
        std::vector<TieKey> ties;
        std::vector<Entry> copy;
        TailScratch scratch;
        for (std::size_t a = 0, b; a < g; a = b) {
            const std::uint64_t prefix = entries[a].Prefix;
            for (b = a + 1; b < g && entries[b].Prefix == prefix; ++b) {
            }
            if (b - a < 2)
                continue;
            if (PrefixIsWholeKey(prefix)) {
                for (std::size_t k = a + 1; k < b; ++k)
                    MarkSameKey(entries[k]);
                continue;
            }
            TailsOf(entries, a, b, ties, scratch);
            if (ties.size() >= (std::size_t{1} << 16)) {
                QuickSortSteps<TieKey, TailOrder>(ties.data(), TailOrder())
                    .Run(static_cast<std::ptrdiff_t>(ties.size()), workers_);
            } else {
                std::sort(ties.begin(), ties.end(),
                          [](const TieKey& x, const TieKey& y) { return TailOrder()(x, y) < 0; });
            }
            copy.assign(entries.data() + a, entries.data() + b);
            for (std::size_t k = 0; k < ties.size(); ++k) {
                entries[a + k] = copy[ties[k].Entry - a];
                if (k > 0 && TailOrder()(ties[k - 1], ties[k]) == 0)
                    MarkSameKey(entries[a + k]);
            }
        }
    }

    static void MarkSameKey(Entry& e) {
        e.Ref = static_cast<decltype(e.Ref)>(e.Ref | Layout::kEntrySameKey);
    }

    static std::size_t EntryLine(const Entry& e) {
        return static_cast<std::size_t>(e.Ref & (Layout::kEntrySameKey - 1));
    }

    // Tails computed again for one run at a time: one buffer per worker, reused from run to
    // run.
    struct TailScratch {
        std::vector<PodArray<std::uint8_t>> Parts;
        std::vector<std::size_t> Offsets;
    };

    // The tails of entries [a, b) in `ties`: the kept ones, or computed into `scratch` (by
    // every worker for a long run).
    void TailsOf(PodArray<Entry>& entries, std::size_t a, std::size_t b, std::vector<TieKey>& ties,
                 TailScratch& scratch) {
        ties.resize(b - a);
        if (store_) {
            for (std::size_t k = a; k < b; ++k) {
                const std::uint64_t slot = SlotOf(EntryLine(entries[k]));
                ties[k - a] = TieKey{
                    arenas_[(slot >> kArenaShift) & kArenaMask].data() + (slot & kOffsetMask), k};
            }
            return;
        }
        const unsigned parts = (b - a) >= (std::size_t{1} << 14) ? workers_ : 1;
        if (scratch.Parts.size() < parts)
            scratch.Parts.resize(parts);
        scratch.Offsets.resize(b - a);
        auto share = [&](unsigned w, KeyMaker& keys) {
            PodArray<std::uint8_t>& arena = scratch.Parts[w];
            arena.clear();
            for (std::size_t k = PartLo(a, b, w, parts); k < PartLo(a, b, w + 1, parts); ++k) {
                std::size_t length;
                const std::uint8_t* key = keys.Key(im_.View(EntryLine(entries[k])), length);
                scratch.Offsets[k - a] = arena.size();
                AppendBytes(arena, key + 8, length - 8);
            }
        };
        if (parts == 1) {
            share(0, keyMaker_);
        } else {
            RunOnWorkers(parts, [&](unsigned w) {
                KeyMaker keys(im_);
                share(w, keys);
            });
        }
        for (unsigned w = 0; w < parts; ++w) {
            for (std::size_t k = PartLo(a, b, w, parts); k < PartLo(a, b, w + 1, parts); ++k)
                ties[k - a] = TieKey{scratch.Parts[w].data() + scratch.Offsets[k - a], k};
        }
    }

    static std::size_t PartLo(std::size_t a, std::size_t b, unsigned w, unsigned parts) {
        return a + (b - a) * w / parts;
    }

    // Ranks in entry order, a new one where the key changes; each first line's slot becomes its
    // item.
    void AssignRanks(const PodArray<Entry>& entries) {
        const std::size_t g = entries.size();
        rankInfo_.resize(g);
        std::uint64_t rank = 0;
        for (std::size_t k = 0; k < g; ++k) {
            const Entry e = entries[k];
            if (k > 0 && (e.Ref & Layout::kEntrySameKey) == 0)
                ++rank;
            if (k == 0 || (e.Ref & Layout::kEntrySameKey) == 0) {
                rankInfo_[rank] = (e.Ref & Layout::kEntryBlank) ? kRankBlank : 0;
            } else {
                rankInfo_[rank] |= kRankShared;
            }
            const std::size_t line = EntryLine(e);
            items_[line] = Layout::Make(rank, line);
        }
    }

    // Every later line of a group takes its first line's rank.
    void ResolveRefs() {
        RunOnWorkers(workers_, [&](unsigned w) {
            for (std::size_t i = Lo(w); i < Lo(w + 1); ++i) {
                const std::uint64_t slot = SlotOf(i);
                if (slot & kRef)
                    items_[i] = Layout::Make(Layout::Rank(items_[slot & kLineMask]), i);
            }
        });
    }

    const TLineList::Impl& im_;
    const std::size_t n_;
    const unsigned workers_;
    PodArray<Item> items_;
    PodArray<std::uint8_t> rankInfo_;
    std::vector<PodArray<std::uint8_t>> arenas_;
    KeyMaker keyMaker_;  // the calling thread's
    bool store_ = false;
};

// The lines of a run of equal ranks kept so far, when the rank is shared by several groups.
class SharedRun {
  public:
    void Reset() {
        kept_.clear();
        byHash_.clear();
    }
    // True when no kept line of the run equals `line`; then `line` is kept.
    bool Keep(const TLineList::Impl& im, std::size_t line) {
        const std::string_view text = im.View(line);
        if (kept_.size() < 32) {
            for (std::size_t k : kept_) {
                if (SameLineText(im.View(k), text))
                    return false;
            }
            kept_.push_back(line);
            if (kept_.size() == 32) {
                for (std::size_t k : kept_)
                    byHash_.emplace(HashFoldedLine(im.View(k)), k);
            }
            return true;
        }
        const std::uint64_t h = HashFoldedLine(text);
        auto range = byHash_.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            if (SameLineText(im.View(it->second), text))
                return false;
        }
        byHash_.emplace(h, line);
        return true;
    }

  private:
    std::vector<std::size_t> kept_;
    std::unordered_multimap<std::uint64_t, std::size_t> byHash_;
};

// Writes the spans of the lines in sorted order to out[0..] (which may be the items' own
// storage: out[k] is written only after items[k] is read) and returns their number. With
// `remove`, the first line of each group stays and blank lines follow the options.
template <class Layout>
std::size_t EmitSorted(const TLineList::Impl& im, const typename Layout::Item* items,
                       const std::uint8_t* rankInfo, bool remove, bool ignoreBlank,
                       bool removeBlank, std::uint64_t* out) {
    const std::size_t n = im.Count();
    constexpr std::size_t kAhead = 16;
    std::size_t kept = 0;
    std::uint64_t runRank = UINT64_MAX;
    bool runKept = false;
    SharedRun shared;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n)
            Prefetch(&im.Spans[Layout::Line(items[k + kAhead])]);
        const std::size_t line = Layout::Line(items[k]);
        const std::uint64_t rank = Layout::Rank(items[k]);
        if (remove) {
            const std::uint8_t info = rankInfo[rank];
            if (rank != runRank) {
                runRank = rank;
                runKept = false;
                if (info & kRankShared)
                    shared.Reset();
            }
            const bool blank =
                (info & kRankShared) ? IsBlankLine(im.View(line)) : (info & kRankBlank) != 0;
            bool keep;
            if (blank && removeBlank) {
                keep = false;
            } else if (blank && ignoreBlank) {
                keep = true;
            } else if (info & kRankShared) {
                keep = shared.Keep(im, line);
            } else {
                keep = !runKept;
                runKept = true;
            }
            if (!keep)
                continue;
        }
        out[kept++] = im.Spans[line];
    }
    return kept;
}

template <class Layout>
void SortWithLayout(TLineList::Impl& im, bool remove, bool ignoreBlank, bool removeBlank) {
    RankedSort<Layout> sort(im);
    sort.Run();
    PodArray<typename Layout::Item>& items = sort.Items();
    if constexpr (std::is_same_v<typename Layout::Item, std::uint64_t>) {
        // The spans take the items' place, one word each.
        const std::size_t kept = EmitSorted<Layout>(im, items.data(), sort.RankInfo(), remove,
                                                    ignoreBlank, removeBlank, items.data());
        items.shrink(kept);
        im.Spans = std::move(items);
    } else {
        PodArray<std::uint64_t> spans;
        spans.resize(im.Count());
        const std::size_t kept = EmitSorted<Layout>(im, items.data(), sort.RankInfo(), remove,
                                                    ignoreBlank, removeBlank, spans.data());
        spans.shrink(kept);
        im.Spans = std::move(spans);
    }
}

}  // namespace

namespace sort_hooks {

std::uint64_t FallbackRanges() {
    return gFallbackRanges.load();
}

void CountFallback() {
    gFallbackRanges.fetch_add(1, std::memory_order_relaxed);
}

void SetTieKeys(TieKeys mode) {
    gTieKeys = mode;
}

void ForceWideLayout(bool on) {
    gForceWide = on;
}

}  // namespace sort_hooks

void TLineList::Impl::Sort() {
    SortAndRemoveDuplicates(false, false, false);
}

void TLineList::Impl::SortAndRemoveDuplicates(bool remove, bool ignoreBlank, bool removeBlank) {
    const std::size_t n = Spans.size();
    if (n < 2) {
        Sorted = true;
        if (remove && removeBlank && n == 1 && IsBlankLine(View(0)))
            Spans.shrink(0);
        return;
    }
    // The list changes only when the sorted spans replace its own, after every step that can
    // fail: a failure leaves it as it was.
    if (n < NarrowLayout::kMaxLines && !gForceWide.load()) {
        SortWithLayout<NarrowLayout>(*this, remove, ignoreBlank, removeBlank);
    } else {
        SortWithLayout<WideLayout>(*this, remove, ignoreBlank, removeBlank);
    }
    Sorted = true;
}

}  // namespace qm
