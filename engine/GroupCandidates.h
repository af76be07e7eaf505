// GroupCandidates: the second step of the search through a text (DuplicateSearch.h). For one
// partition's records at a time it finds, without reading a byte of any line, every line that
// may equal an earlier one: a record whose hash fragment a record with a lower id shares. Each
// such line becomes a candidate paired with the lowest id of its fragment (the first line of
// its group, if the fragment names one group), and a later pass through the text confirms or
// rejects it, reading the candidate in order and only the first line at random. Engine-private.
//
// Two passes over the partition's records in a small open-addressing table keyed by the
// fragment: the first leaves the lowest id of each fragment in the table, the second pairs every
// other record with it.
//
// Thread safety: one finder per thread; several may work on distinct partitions at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/Partitions.h"

namespace qm {

class GroupCandidates {
  public:
    explicit GroupCandidates(const PartitionPlan& plan) : plan_(plan) {}

    // Calls pair(line, first) for every record of `partition` whose fragment a record of a
    // lower id shares, `first` being the lowest id with that fragment. Throws std::bad_alloc.
    //
    // Where every writer of the store wrote its records in ascending ids (the scatter takes the
    // text's parts in order, and their lines in order), one pass merges the writers' records
    // into ascending order, and the first record of a fragment is its lowest; the pairs are
    // held until the pass has seen that the order held, else two passes find the lowest id
    // first.
    template <class Pair>
    void Run(const RecordStore& store, unsigned partition, Pair pair) {
        const std::size_t count = store.Count(partition);
        if (count < 2)
            return;  // a lone record has nothing to match
        Prepare(count);
        if (MergedPass(store, partition)) {
            for (const auto& [line, first] : found_)
                pair(line, first);
            return;
        }
        Prepare(count);
        store.ForEachBlock(partition, [&](const std::uint64_t* records, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n)
                    Prefetch(&table_[Home(records[i + kSlotAhead])]);
                KeepLowest(records[i]);
            }
        });
        store.ForEachBlock(partition, [&](const std::uint64_t* records, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n)
                    Prefetch(&table_[Home(records[i + kSlotAhead])]);
                const std::uint64_t lowest = table_[SlotOf(records[i])];
                if (lowest != records[i])
                    pair(plan_.IdOf(records[i]), plan_.IdOf(lowest));
            }
        });
    }

  private:
    // How many records ahead a record's home slot is fetched.
    static constexpr std::size_t kSlotAhead = 8;

    // A table at most half full: probe runs stay short.
    void Prepare(std::size_t records) {
        const unsigned bits = std::max(4u, BitsFor(records * 2));
        const std::size_t slots = std::size_t{1} << bits;
        table_.resize(slots);
        std::memset(table_.data(), 0, slots * sizeof(std::uint64_t));
        mask_ = slots - 1;
        shift_ = 64 - bits;
    }

    std::size_t Home(std::uint64_t record) const {
        return static_cast<std::size_t>((plan_.FragmentOf(record) * 0x9E3779B97F4A7C15ull) >>
                                        shift_);
    }

    // The slot of the record's fragment, or the empty slot that ends its probe run.
    std::size_t SlotOf(std::uint64_t record) const {
        const std::uint64_t fragment = plan_.FragmentOf(record);
        std::size_t at = Home(record);
        while (table_[at] != 0 && plan_.FragmentOf(table_[at]) != fragment)
            at = (at + 1) & mask_;
        return at;
    }

    // One pass over the writers' records merged by id (see Run) into found_. False, found_ to
    // be dropped, where a writer's records were not in ascending ids.
    bool MergedPass(const RecordStore& store, unsigned partition) {
        cursors_.clear();
        store.ForEachWriter(partition, blocks_, [&](const auto& blocks) {
            cursors_.emplace_back();
            cursors_.back().Blocks = blocks;
            if (!cursors_.back().NextBlock())
                cursors_.pop_back();
        });
        found_.clear();
        const std::uint64_t idMask = plan_.IdMaskOf();
        std::uint64_t ring[kSlotAhead];
        std::size_t taken = 0, done = 0;
        std::uint64_t last = 0;
        auto place = [&](std::uint64_t record) {
            std::uint64_t& slot = table_[SlotOf(record)];
            if (slot == 0) {
                slot = record;
            } else {
                found_.emplace_back(plan_.IdOf(record), plan_.IdOf(slot));
            }
        };
        while (!cursors_.empty()) {
            // The cursor with the lowest id next.
            std::size_t c = 0;
            for (std::size_t k = 1; k < cursors_.size(); ++k) {
                if ((*cursors_[k].At & idMask) < (*cursors_[c].At & idMask))
                    c = k;
            }
            const std::uint64_t record = *cursors_[c].At++;
            if ((record & idMask) < last)
                return false;  // not in ascending order
            last = record & idMask;
            if (cursors_[c].At == cursors_[c].End && !cursors_[c].NextBlock())
                cursors_.erase(cursors_.begin() + static_cast<std::ptrdiff_t>(c));
            // Its home slot is fetched now and the record placed kSlotAhead records later.
            Prefetch(&table_[Home(record)]);
            if (taken - done == kSlotAhead)
                place(ring[done++ % kSlotAhead]);
            ring[taken++ % kSlotAhead] = record;
        }
        while (done < taken)
            place(ring[done++ % kSlotAhead]);
        return true;
    }

    // The record takes its fragment's slot if that is empty or holds a higher id (ids are the
    // record's low bits below the fragment: of equal fragments the lower record is the lower id).
    void KeepLowest(std::uint64_t record) {
        std::uint64_t& slot = table_[SlotOf(record)];
        if (slot == 0 || record < slot)
            slot = record;
    }

    // One writer's records of a partition, read in the order written.
    struct Cursor {
        std::vector<std::pair<const std::uint64_t*, std::size_t>> Blocks;
        std::size_t Block = 0;
        const std::uint64_t* At = nullptr;
        const std::uint64_t* End = nullptr;
        // Moves to the next block with records; false at the end.
        bool NextBlock() {
            while (Block < Blocks.size()) {
                At = Blocks[Block].first;
                End = At + Blocks[Block].second;
                ++Block;
                if (At != End)
                    return true;
            }
            return false;
        }
    };
    const PartitionPlan& plan_;
    PodArray<std::uint64_t> table_;                           // records; 0 = empty
    std::vector<std::pair<std::size_t, std::size_t>> found_;  // (line, first) of a merged pass
    std::vector<std::pair<const std::uint64_t*, std::size_t>> blocks_;
    std::vector<Cursor> cursors_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
};

}  // namespace qm
