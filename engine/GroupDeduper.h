// GroupDeduper: the second step of the order-keeping duplicate search (Partitions.h). It
// deduplicates one partition's records at a time with a small open-addressing table keyed by the
// hash fragment: of every set of equal lines among the records, all but the lowest id are
// dropped, so the order in which records arrive does not matter. Engine-private.
//
// A record whose fragment is in the table already is a likely duplicate; only then are line
// bytes read. Such matches go through a short pipeline so that the memory reads of many are in
// flight at once: on entry the reader starts the first reads of both lines, kLag matches later
// the second ones, and kLag matches after that the lines are compared.
//
// `Lines` names lines by id and reads them:
//   struct Pair;                                      what a match keeps between its stages
//   void Start(Pair&, std::size_t a, std::size_t b);  first reads (prefetches) of lines a, b
//   void Advance(Pair&);                              second reads, the first having arrived
//   bool Equal(const Pair&);                          whether the two lines are equal
//   bool Equal(std::size_t a, std::size_t b);         the same, at once
//   void Drop(std::size_t id);                        marks line id for deletion
//   static constexpr bool kCounting;                  whether groups are counted
//   void SetCount(std::size_t id, std::uint64_t n);   (with kCounting) line id stays, and its
//                                                     group has n > 1 lines
// Ids order the lines: a lower id is an earlier line. When counting, the deduplicator keeps a
// count beside each entry of its table; a line for which SetCount is never called is alone.
//
// Thread safety: one deduplicator per thread; several may work on distinct partitions at once
// when Lines::Drop of distinct partitions' lines may run at once.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/Partitions.h"

namespace qm {

// Aligned to cache lines: the workers' deduplicators lie side by side, and each writes its ring
// and counters on every match, which must not share a cache line with a neighbour's (a field
// added before the ring once cost the whole fix a third more time).
template <class Lines>
class alignas(64) GroupDeduper {
  public:
    GroupDeduper(const PartitionPlan& plan, Lines& lines) : plan_(plan), lines_(lines) {}

    // Throws std::bad_alloc, possibly after dropping some lines.
    void Run(const RecordStore& store, unsigned partition) {
        const std::size_t count = store.Count(partition);
        if (count < 2)
            return;  // a lone record has nothing to match
        Prepare(count);
        store.ForEachBlock(partition, [&](const std::uint64_t* records, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n)
                    Prefetch(&table_[Home(records[i + kSlotAhead])]);
                Insert(records[i]);
            }
        });
        Flush();
        for (std::uint64_t record : collided_)
            InsertSlowly(record);
        collided_.clear();
        if constexpr (kCounting) {
            for (std::size_t at = 0; at < table_.size(); ++at) {
                if (counts_[at] > 1)
                    lines_.SetCount(plan_.IdOf(table_[at]), counts_[at]);
            }
        }
    }

  private:
    struct Match {
        std::uint64_t Record;  // the arriving line
        std::size_t Slot;      // the slot of the first entry with its fragment
        typename Lines::Pair Pair;
    };
    static constexpr std::size_t kLag = 8;
    // How many records ahead a record's home slot is fetched.
    static constexpr std::size_t kSlotAhead = 8;
    static constexpr std::size_t kRing = 32;  // > 2 * kLag, a power of two
    // The table is at most half full: probe runs stay short.
    static constexpr std::size_t kMaxFillDen = 2;
    // More records than this start with a table for this many and grow, in case few of them
    // are distinct.
    static constexpr std::size_t kFirstSize = std::size_t{1} << 16;

    void Prepare(std::size_t records) {
        const unsigned bits = std::max(4u, BitsFor(std::min(records, kFirstSize) * kMaxFillDen));
        Resize(bits);
    }

    void Resize(unsigned bits) {
        const std::size_t slots = std::size_t{1} << bits;
        table_.resize(slots);
        std::memset(table_.data(), 0, slots * sizeof(std::uint64_t));
        if constexpr (kCounting)
            counts_.resizeZeroed(slots);
        mask_ = slots - 1;
        shift_ = 64 - bits;
        limit_ = slots / kMaxFillDen;
        entries_ = 0;
    }

    // Doubles the table. REQUIRES: no match in the pipeline (their slots would move).
    void Grow() {
        PodArray<std::uint64_t> old, oldCounts;
        std::swap(old, table_);
        std::swap(oldCounts, counts_);
        const std::size_t entries = entries_;
        Resize(64 - shift_ + 1);
        for (std::size_t k = 0; k < old.size(); ++k) {
            if (old[k] == 0)
                continue;
            std::size_t at = Home(old[k]);
            while (table_[at] != 0)
                at = (at + 1) & mask_;
            table_[at] = old[k];
            if constexpr (kCounting)
                counts_[at] = oldCounts[k];
        }
        entries_ = entries;
    }

    std::size_t Home(std::uint64_t record) const {
        return static_cast<std::size_t>((plan_.FragmentOf(record) * 0x9E3779B97F4A7C15ull) >>
                                        shift_);
    }

    // Stores the record in the first empty slot of its probe run, or sends it down the
    // pipeline against the first entry with its fragment.
    void Insert(std::uint64_t record) {
        if (entries_ >= limit_) {
            Flush();
            Grow();
        }
        const std::uint64_t fragment = plan_.FragmentOf(record);
        for (std::size_t at = Home(record);; at = (at + 1) & mask_) {
            const std::uint64_t s = table_[at];
            if (s == 0) {
                Place(at, record);
                return;
            }
            if (plan_.FragmentOf(s) == fragment) {
                Push(record, at, plan_.IdOf(s));
                return;
            }
        }
    }

    void Push(std::uint64_t record, std::size_t slot, std::size_t held) {
        Match& m = ring_[pushed_++ % kRing];
        m.Record = record;
        m.Slot = slot;
        lines_.Start(m.Pair, plan_.IdOf(record), held);
        if (pushed_ - advanced_ > kLag)
            lines_.Advance(ring_[advanced_++ % kRing].Pair);
        if (advanced_ - compared_ > kLag)
            Compare(ring_[compared_++ % kRing]);
    }

    // The slot may hold a lower line of the same group by now, equal to the one the match was
    // started with all the same.
    void Compare(const Match& m) {
        if (lines_.Equal(m.Pair)) {
            KeepLower(m.Slot, m.Record);
        } else {
            collided_.push_back(m.Record);
        }
    }

    void Flush() {
        while (advanced_ < pushed_)
            lines_.Advance(ring_[advanced_++ % kRing].Pair);
        while (compared_ < advanced_)
            Compare(ring_[compared_++ % kRing]);
    }

    // Inserts a record whose fragment matched a different line (rare: fragments have 30 bits
    // or more), comparing with every entry of the same fragment.
    // REQUIRES: the pipeline is empty.
    void InsertSlowly(std::uint64_t record) {
        if (entries_ >= limit_)
            Grow();
        const std::uint64_t fragment = plan_.FragmentOf(record);
        for (std::size_t at = Home(record);; at = (at + 1) & mask_) {
            const std::uint64_t s = table_[at];
            if (s == 0) {
                Place(at, record);
                return;
            }
            if (plan_.FragmentOf(s) == fragment &&
                lines_.Equal(plan_.IdOf(record), plan_.IdOf(s))) {
                KeepLower(at, record);
                return;
            }
        }
    }

    // A new entry: the first line of its group.
    void Place(std::size_t slot, std::uint64_t record) {
        table_[slot] = record;
        ++entries_;
        if constexpr (kCounting)
            counts_[slot] = 1;
    }

    // `record` equals the line in `slot`: the lower id stays in the table, the other is
    // dropped.
    void KeepLower(std::size_t slot, std::uint64_t record) {
        if constexpr (kCounting)
            ++counts_[slot];
        const std::size_t held = plan_.IdOf(table_[slot]), arriving = plan_.IdOf(record);
        if (arriving < held) {
            lines_.Drop(held);
            table_[slot] = record;
        } else {
            lines_.Drop(arriving);
        }
    }

    const PartitionPlan& plan_;
    Lines& lines_;
    static constexpr bool kCounting = Lines::kCounting;
    PodArray<std::uint64_t> table_;   // records; 0 = empty
    PodArray<std::uint64_t> counts_;  // when counting: the lines of each entry's group so far
    std::size_t mask_ = 0, entries_ = 0, limit_ = 0;
    unsigned shift_ = 64;
    alignas(64) Match ring_[kRing];
    std::size_t pushed_ = 0, advanced_ = 0, compared_ = 0;  // matches through each stage
    std::vector<std::uint64_t> collided_;                   // fragment matches of unequal lines
};

}  // namespace qm
