#include "engine/Duplicates.h"

#include <cstdint>
#include <cstring>

#include "engine/LineListImpl.h"

namespace qm {

namespace {

// Sets the sorted flag to `value` when the scope ends, however it ends.
class FlagOnExit {
  public:
    FlagOnExit(TLineList::Impl& im, bool value) : im_(im), value_(value) {}
    ~FlagOnExit() { im_.sorted = value_; }
    FlagOnExit(const FlagOnExit&) = delete;
    FlagOnExit& operator=(const FlagOnExit&) = delete;

  private:
    TLineList::Impl& im_;
    bool value_;
};

// The duplicate pass and, with removeBlank, the blank-line pass, as one compaction. Of every
// group of lines equal under SameLineText the first stays; with ignoreBlank no blank line takes
// part. Deleting blank lines in the same sweep changes no other outcome, since a blank line
// never equals a line that is not blank.
//
// Expected linear time: an open-addressing table (linear probing, at most 2/3 full) of the kept
// lines' new indices, keyed by a hash that folds a..z. A slot holds 1 + the index in its low
// bits and high bits of the hash as a tag above them, so most non-matching slots are passed
// without touching the line. Lines go in batches: the table slots, the candidate spans and
// their bytes are prefetched for a whole batch before the batch is decided in order, so the
// memory latency of the random accesses overlaps instead of adding up.
template <class Slot>
class DuplicateSweep {
  public:
    DuplicateSweep(TLineList::Impl& im, bool ignoreBlank, bool removeBlank)
        : im_(im), ignoreBlank_(ignoreBlank), removeBlank_(removeBlank) {
        const std::size_t n = im.Count();
        std::size_t slots = 16;
        while (slots < n + n / 2)
            slots *= 2;
        mask_ = slots - 1;
        indexBits_ = 1;
        while (indexBits_ < kSlotBits && (Slot{1} << indexBits_) <= n)
            ++indexBits_;
        indexMask_ = indexBits_ >= kSlotBits ? ~Slot{0} : (Slot{1} << indexBits_) - 1;
        table_.resize(slots);  // throws before any change to the list
        std::memset(table_.data(), 0, slots * sizeof(Slot));
    }

    void Run() {
        TLineList::Impl& im = im_;
        const std::size_t n = im.Count();
        std::size_t out = 0;
        for (std::size_t base = 0; base < n; base += kBatch) {
            const std::size_t count = n - base < kBatch ? n - base : kBatch;
            for (std::size_t j = 0; j < count; ++j) {
                std::string_view line = im.View(base + j);
                blank_[j] = IsBlankLine(line);
                std::uint64_t h = HashFoldedLine(line);
                hash_[j] = h;
                __builtin_prefetch(&table_[h & mask_]);
            }
            for (std::size_t j = 0; j < count; ++j) {
                Slot s = table_[hash_[j] & mask_];
                if (s != 0 && TagOf(s) == TagOfHash(hash_[j])) {
                    __builtin_prefetch(&im.spans[(s & indexMask_) - 1]);
                }
            }
            for (std::size_t j = 0; j < count; ++j) {
                Slot s = table_[hash_[j] & mask_];
                if (s != 0 && TagOf(s) == TagOfHash(hash_[j])) {
                    std::uint64_t span = im.spans[(s & indexMask_) - 1];
                    __builtin_prefetch(im.bytes.data() + (span >> kLengthBits));
                }
            }
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t i = base + j;
                if (Keep(i, j, out))
                    im.spans[out++] = im.spans[i];
            }
        }
        im.spans.shrink(out);
    }

  private:
    static constexpr std::size_t kBatch = 64;

    static constexpr unsigned kSlotBits = sizeof(Slot) * 8;

    // The tag bits of a slot, and the tag of a hash (its top bits; the position uses the low).
    Slot TagOf(Slot s) const { return indexBits_ >= kSlotBits ? 0 : s >> indexBits_; }
    Slot TagOfHash(std::uint64_t h) const {
        return indexBits_ >= kSlotBits ? 0
                                       : static_cast<Slot>(h >> (64 - (kSlotBits - indexBits_)));
    }
    Slot MakeSlot(Slot tag, std::size_t index) const {
        return (indexBits_ >= kSlotBits ? 0 : tag << indexBits_) | static_cast<Slot>(index + 1);
    }

    // Decides line i (batch entry j); a kept line is recorded at index `out`.
    bool Keep(std::size_t i, std::size_t j, std::size_t out) {
        if (blank_[j]) {
            if (removeBlank_)
                return false;
            if (ignoreBlank_)
                return true;
        }
        const std::uint64_t h = hash_[j];
        const Slot tag = TagOfHash(h);
        std::string_view line = im_.View(i);
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            Slot s = table_[at];
            if (s == 0) {
                table_[at] = MakeSlot(tag, out);
                return true;
            }
            if (TagOf(s) == tag && SameLineText(im_.View((s & indexMask_) - 1), line))
                return false;
        }
    }

    TLineList::Impl& im_;
    const bool ignoreBlank_, removeBlank_;
    PodArray<Slot> table_;  // 0 = empty
    std::size_t mask_ = 0;
    unsigned indexBits_ = 0;
    Slot indexMask_ = 0;
    std::uint64_t hash_[kBatch];
    bool blank_[kBatch];
};

template <class Slot>
void RemoveDuplicatesWith(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    DuplicateSweep<Slot>(im, ignoreBlank, removeBlank).Run();
}

void RemoveDuplicatesPasses(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    if (im.Count() < UINT32_MAX) {
        RemoveDuplicatesWith<std::uint32_t>(im, ignoreBlank, removeBlank);
    } else {
        RemoveDuplicatesWith<std::uint64_t>(im, ignoreBlank, removeBlank);
    }
}

}  // namespace

void RemoveDuplicateLines(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Of(list);
    FlagOnExit off(im, false);
    RemoveDuplicatesPasses(im, ignoreBlank, removeBlank);
}

void RemoveDuplicateLinesSorted(TLineList& list, bool ignoreBlank, bool removeBlank) {
    list.SetLinesSorted(true);
    TLineList::Impl& im = LineListAccess::Of(list);
    FlagOnExit on(im, true);
    RemoveDuplicatesPasses(im, ignoreBlank, removeBlank);
}

void RemoveBlankLines(TLineList& list) {
    LineListAccess::Of(list).Compact(
        [&](std::size_t i, std::size_t) { return !IsBlankLine(LineListAccess::Of(list).View(i)); });
}

}  // namespace qm
