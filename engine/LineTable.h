// FirstLineTable: the set of "first lines" that duplicate removal and grouping keep, as an
// open-addressing hash table of line indices (linear probing, at most 2/3 full) keyed by a hash
// that folds a..z (HashFoldedLine), equality by SameLineText. A slot holds 1 + the line's index
// in its low bits and the low bits of the hash as a tag above them, so most non-matching slots
// are passed without touching the line. Engine-private.
//
// SweepLines visits the lines of a list in order, in batches: for a whole batch it first
// prefetches the table slots, then the spans of likely matches, then their bytes, so the memory
// latency of the random accesses overlaps instead of adding up.
//
// Thread safety: a table is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/LineListImpl.h"

namespace qm {

template <class Slot>
class FirstLineTable {
  public:
    static constexpr std::size_t kAbsent = SIZE_MAX;

    // A table for at most `maxLines` entries whose indices are below `maxLines`.
    // Throws std::bad_alloc.
    explicit FirstLineTable(std::size_t maxLines) {
        slots_ = maxLines + maxLines / 2 + 16;
        indexBits_ = 1;
        while (indexBits_ < kSlotBits && (Slot{1} << indexBits_) <= maxLines)
            ++indexBits_;
        indexMask_ = indexBits_ >= kSlotBits ? ~Slot{0} : (Slot{1} << indexBits_) - 1;
        table_.resize(slots_);
        std::memset(table_.data(), 0, slots_ * sizeof(Slot));
    }

    // Returns the index stored for a line equal to `line` (hash h), or stores `index` for it and
    // returns kAbsent. Indices are looked up in `im` as they stand now.
    std::size_t FindOrInsert(const TLineList::Impl& im, std::string_view line, std::uint64_t h,
                             std::size_t index) {
        const Slot tag = TagOfHash(h);
        for (std::size_t at = Position(h);; at = (at + 1 == slots_) ? 0 : at + 1) {
            const Slot s = table_[at];
            if (s == 0) {
                table_[at] = (indexBits_ >= kSlotBits ? 0 : tag << indexBits_) |
                             static_cast<Slot>(index + 1);
                return kAbsent;
            }
            if (TagOf(s) == tag) {
                const std::size_t found = static_cast<std::size_t>((s & indexMask_) - 1);
                if (SameLineText(im.View(found), line))
                    return found;
            }
        }
    }

    void PrefetchSlot(std::uint64_t h) const { __builtin_prefetch(&table_[Position(h)]); }

    // The stored index that a line of hash h most likely matches, or kAbsent.
    std::size_t Candidate(std::uint64_t h) const {
        const Slot s = table_[Position(h)];
        if (s == 0 || TagOf(s) != TagOfHash(h))
            return kAbsent;
        return static_cast<std::size_t>((s & indexMask_) - 1);
    }

  private:
    static constexpr unsigned kSlotBits = sizeof(Slot) * 8;

    std::size_t Position(std::uint64_t h) const {
        return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * slots_) >> 64);
    }
    Slot TagOf(Slot s) const { return indexBits_ >= kSlotBits ? 0 : s >> indexBits_; }
    // The position takes the high bits of the hash; the tag the low ones.
    Slot TagOfHash(std::uint64_t h) const {
        return indexBits_ >= kSlotBits ? 0 : static_cast<Slot>(h) & (~Slot{0} >> indexBits_);
    }

    PodArray<Slot> table_;  // 0 = empty
    std::size_t slots_ = 0;
    unsigned indexBits_ = 0;
    Slot indexMask_ = 0;
};

// Calls visit(i, hash, blank) for every line i of `im` in order (hash = HashFoldedLine,
// blank = IsBlankLine), batch by batch with the table's prefetches. `visit` may change the spans
// at indices up to i (compaction) but not after i.
template <class Slot, class Visit>
void SweepLines(const TLineList::Impl& im, const FirstLineTable<Slot>& table, Visit visit) {
    constexpr std::size_t kBatch = 64;
    std::uint64_t hash[kBatch];
    bool blank[kBatch];
    std::size_t candidate[kBatch];
    const std::size_t n = im.Count();
    for (std::size_t base = 0; base < n; base += kBatch) {
        const std::size_t count = n - base < kBatch ? n - base : kBatch;
        for (std::size_t j = 0; j < count; ++j) {
            std::string_view line = im.View(base + j);
            blank[j] = IsBlankLine(line);
            hash[j] = HashFoldedLine(line);
            table.PrefetchSlot(hash[j]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            candidate[j] = table.Candidate(hash[j]);
            if (candidate[j] != table.kAbsent)
                __builtin_prefetch(&im.spans[candidate[j]]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            if (candidate[j] != table.kAbsent) {
                __builtin_prefetch(im.bytes.data() + (im.spans[candidate[j]] >> kLengthBits));
            }
        }
        for (std::size_t j = 0; j < count; ++j)
            visit(base + j, hash[j], blank[j]);
    }
}

// Calls f(table) with a FirstLineTable for `maxLines` lines, of 32-bit slots when the indices
// fit, else of 64-bit slots.
template <class F>
void WithFirstLineTable(std::size_t maxLines, F f) {
    if (maxLines < UINT32_MAX) {
        FirstLineTable<std::uint32_t> table(maxLines);
        f(table);
    } else {
        FirstLineTable<std::uint64_t> table(maxLines);
        f(table);
    }
}

}  // namespace qm
