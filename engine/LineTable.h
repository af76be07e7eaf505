// FirstLineTable: the set of "first lines" that grouping keeps, as an open-addressing hash
// table of line indices (linear probing, at most kMaxFill full) keyed by a hash
// that folds a..z (HashFoldedLine), equality by SameLineText. A slot holds 1 + the line's index
// in its low bits and the low bits of the hash as a tag above them, so most non-matching slots
// are passed without touching the line. Engine-private.
//
// SweepLines visits (some of) the lines of a list in order, in batches: for a whole batch it first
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

    // A table sized for `expected` entries (it grows when more come) whose indices are below
    // `indexLimit`. Throws std::bad_alloc.
    FirstLineTable(std::size_t expected, std::size_t indexLimit) {
        indexBits_ = 1;
        while (indexBits_ < kSlotBits && (Slot{1} << indexBits_) <= indexLimit) {
            ++indexBits_;
        }
        indexMask_ = indexBits_ >= kSlotBits ? ~Slot{0} : (Slot{1} << indexBits_) - 1;
        Allocate(SlotsFor(expected));
    }

    // Returns the index stored for a line equal to `line` (hash h), or stores `index` for it and
    // returns kAbsent. Indices are looked up in `im` as they stand now.
    std::size_t FindOrInsert(const TLineList::Impl& im, std::string_view line, std::uint64_t h,
                             std::size_t index) {
        if (entries_ >= limit_)
            Grow(im);
        const Slot tag = TagOfHash(h);
        for (std::size_t at = Position(h);; at = (at + 1 == slots_) ? 0 : at + 1) {
            const Slot s = table_[at];
            if (s == 0) {
                table_[at] = MakeSlot(tag, index);
                ++entries_;
                return kAbsent;
            }
            if (TagOf(s) == tag) {
                const std::size_t found = static_cast<std::size_t>((s & indexMask_) - 1);
                if (SameLineText(im.View(found), line))
                    return found;
            }
        }
    }

    void PrefetchSlot(std::uint64_t h) const { Prefetch(&table_[Position(h)]); }

    // The stored index that a line of hash h most likely matches (the first slot of its probe
    // run with its tag, looking a few slots far), or kAbsent.
    std::size_t Candidate(std::uint64_t h) const {
        const Slot tag = TagOfHash(h);
        std::size_t at = Position(h);
        for (int step = 0; step < 8; ++step) {
            const Slot s = table_[at];
            if (s == 0)
                return kAbsent;
            if (TagOf(s) == tag)
                return static_cast<std::size_t>((s & indexMask_) - 1);
            at = (at + 1 == slots_) ? 0 : at + 1;
        }
        return kAbsent;
    }

  private:
    static constexpr unsigned kSlotBits = sizeof(Slot) * 8;

    // A table is at most kMaxFill (3/4) full before it grows.
    static constexpr std::size_t kMaxFillNum = 3, kMaxFillDen = 4;
    static std::size_t LimitOf(std::size_t slots) { return slots / kMaxFillDen * kMaxFillNum; }
    static std::size_t SlotsFor(std::size_t entries) {
        return entries / kMaxFillNum * kMaxFillDen + 16;
    }

    static PodArray<Slot> ZeroedSlots(std::size_t slots) {
        PodArray<Slot> table;
        table.resize(slots);
        std::memset(table.data(), 0, slots * sizeof(Slot));
        return table;
    }

    void Allocate(std::size_t slots) {
        table_ = ZeroedSlots(slots);
        slots_ = slots;
        limit_ = LimitOf(slots);
        entries_ = 0;
    }

    // Doubles the table, placing every entry again by its line's hash. Throws std::bad_alloc;
    // the table is unchanged then.
    void Grow(const TLineList::Impl& im) {
        PodArray<Slot> old = ZeroedSlots(slots_ * 2);
        std::swap(old, table_);
        const std::size_t oldSlots = slots_;
        slots_ = oldSlots * 2;
        limit_ = LimitOf(slots_);
        for (std::size_t k = 0; k < oldSlots; ++k) {
            const Slot s = old[k];
            if (s == 0)
                continue;
            const std::uint64_t h =
                HashFoldedLine(im.View(static_cast<std::size_t>((s & indexMask_) - 1)));
            std::size_t at = Position(h);
            while (table_[at] != 0)
                at = (at + 1 == slots_) ? 0 : at + 1;
            table_[at] = s;
        }
    }

    Slot MakeSlot(Slot tag, std::size_t index) const {
        return (indexBits_ >= kSlotBits ? 0 : tag << indexBits_) | static_cast<Slot>(index + 1);
    }

    std::size_t Position(std::uint64_t h) const {
        return static_cast<std::size_t>(MultiplyHigh(h, slots_));
    }
    Slot TagOf(Slot s) const { return indexBits_ >= kSlotBits ? 0 : s >> indexBits_; }
    // The position takes the high bits of the hash; the tag the low ones.
    Slot TagOfHash(std::uint64_t h) const {
        return indexBits_ >= kSlotBits ? 0 : static_cast<Slot>(h) & (~Slot{0} >> indexBits_);
    }

    PodArray<Slot> table_;  // 0 = empty
    std::size_t slots_ = 0;
    std::size_t limit_ = 0;
    std::size_t entries_ = 0;
    unsigned indexBits_ = 0;
    Slot indexMask_ = 0;
};

// Calls visit(i, hash, blank) for every line i of `im` with select(i) true, in order
// (hash = HashFoldedLine, blank = IsBlankLine), batch by batch with the table's prefetches.
template <class Slot, class Select, class Visit>
void SweepLines(const TLineList::Impl& im, const FirstLineTable<Slot>& table, Select select,
                Visit visit) {
    constexpr std::size_t kBatch = 64;
    std::size_t index[kBatch];
    std::uint64_t hash[kBatch];
    bool blank[kBatch];
    std::size_t candidate[kBatch];
    const std::size_t n = im.Count();
    std::size_t next = 0;
    while (next < n) {
        std::size_t count = 0;
        for (; next < n && count < kBatch; ++next) {
            if (!select(next))
                continue;
            std::string_view line = im.View(next);
            index[count] = next;
            blank[count] = IsBlankLine(line);
            hash[count] = HashFoldedLine(line);
            table.PrefetchSlot(hash[count]);
            ++count;
        }
        for (std::size_t j = 0; j < count; ++j) {
            candidate[j] = table.Candidate(hash[j]);
            if (candidate[j] != table.kAbsent)
                Prefetch(&im.Spans[candidate[j]]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            if (candidate[j] != table.kAbsent) {
                const std::uint64_t span = im.Spans[candidate[j]];
                const char* bytes = im.Bytes.data() + (span >> kLengthBits);
                Prefetch(bytes);
                if ((span & kLongLength) > 64)
                    Prefetch(bytes + 64);
            }
        }
        for (std::size_t j = 0; j < count; ++j)
            visit(index[j], hash[j], blank[j]);
    }
}

// Which of `parts` shares a line belongs to when several workers sweep one list, each with a
// table of its own: lines equal under SameLineText always fall into the same share. Taken from
// the length and the folded first 8 bytes, so it costs no full hash.
inline unsigned ShareOf(std::string_view line, unsigned parts) {
    const std::size_t n = line.size();
    std::uint64_t w = FoldAsciiWord(n >= 8 ? LoadWord(line.data()) : LoadPartial(line.data(), n));
    std::uint64_t h = (w ^ (n * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
    return static_cast<unsigned>(((h >> 32) * parts) >> 32);
}

// Calls f(table) with a FirstLineTable(expected, indexLimit), of 32-bit slots when the indices
// fit, else of 64-bit slots.
template <class F>
void WithFirstLineTable(std::size_t expected, std::size_t indexLimit, F f) {
    if (indexLimit < UINT32_MAX) {
        FirstLineTable<std::uint32_t> table(expected, indexLimit);
        f(table);
    } else {
        FirstLineTable<std::uint64_t> table(expected, indexLimit);
        f(table);
    }
}

}  // namespace qm
