// TLineSet: a set of lines under one of the two equality rules (folded: SameLineText; exact:
// byte-equal), as an open-addressing hash table of line indices. The hash is HashFoldedLine
// under both rules: byte-equal lines are also equal when folded, so they hash alike. Lines are
// read through the caller's `ViewOf(index)`, which must give the same bytes as long as the set
// lives. Engine-private; used by the removal of the lines of other files
// (TFixOptions::RemoveFrom) and by the fixes that go through a stream or out of core.
//
// Thread safety: a set that no thread changes may be read (Find, Contains, TListedLines::Removes
// and MarkRemoved) from any number of threads at once; Insert needs it to itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineListImpl.h"

namespace qm {

// The count of a group as it precedes its line (TFixOptions::Count): at least 7 digits wide,
// then a space.
// WriteCountPrefix writes it at `out`, which has room for kMaxCountPrefix bytes, and returns
// its length.
constexpr std::size_t kMaxCountPrefix = 21;  // 20 digits and the space
inline std::size_t WriteCountPrefix(std::uint64_t count, char* out) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    std::size_t at = 0;
    for (std::size_t pad = n; pad < 7; ++pad)
        out[at++] = ' ';
    while (n > 0)
        out[at++] = digits[--n];
    out[at++] = ' ';
    return at;
}

inline std::string CountPrefix(std::uint64_t count) {
    char text[kMaxCountPrefix];
    return std::string(text, WriteCountPrefix(count, text));
}

template <class ViewOf>
class TLineSet {
  public:
    // An empty set sized for `expected` lines (it grows when more come). Throws std::bad_alloc.
    TLineSet(std::size_t expected, bool exact, ViewOf viewOf) : exact_(exact), viewOf_(viewOf) {
        Allocate(SlotsFor(expected));
    }

    // Adds line `index` (its bytes `line`) unless an equal line is in the set already. Returns
    // true iff it was added. Throws std::bad_alloc (the set then still holds what it held).
    bool Insert(std::string_view line, std::size_t index) {
        if (entries_ >= slots_ / 2)
            Grow();
        const std::uint64_t h = HashFoldedLine(line);
        const std::size_t at = Probe(line, h);
        if (table_[at] != 0)
            return false;
        table_[at] = Slot(h, index);
        ++entries_;
        return true;
    }

    // The index stored for a line equal to `line`, or kAbsent.
    static constexpr std::size_t kAbsent = SIZE_MAX;
    std::size_t Find(std::string_view line) const { return FindHashed(line, HashOf(line)); }

    // Find in steps, for lookups that overlap: HashOf a line, PrefetchSlot of its hash to start
    // the read of its first slot, and later FindHashed.
    static std::uint64_t HashOf(std::string_view line) { return HashFoldedLine(line); }
    void PrefetchSlot(std::uint64_t h) const { Prefetch(&table_[h & mask_]); }
    std::size_t FindHashed(std::string_view line, std::uint64_t h) const {
        const std::uint64_t s = table_[Probe(line, h)];
        return s == 0 ? kAbsent : IndexOf(s);
    }

    // True iff a line equal to `line` is in the set.
    bool Contains(std::string_view line) const { return Find(line) != kAbsent; }

  private:
    // A slot holds 1 + the index in its low 40 bits and the hash's top 24 bits above them.
    static constexpr unsigned kIndexBits = 40;
    static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;

    static std::uint64_t Tag(std::uint64_t v) { return v >> kIndexBits; }
    static std::uint64_t Slot(std::uint64_t h, std::size_t index) {
        return (Tag(h) << kIndexBits) | (static_cast<std::uint64_t>(index) + 1);
    }
    static std::size_t IndexOf(std::uint64_t s) {
        return static_cast<std::size_t>((s & kIndexMask) - 1);
    }
    static std::size_t SlotsFor(std::size_t expected) {
        std::size_t slots = 16;
        while (slots / 2 <= expected)
            slots *= 2;
        return slots;
    }

    // The slot of the line equal to `line` (whose hash is `h`), or the empty slot that ends its
    // probe sequence. The table always has an empty slot (it is at most half full).
    std::size_t Probe(std::string_view line, std::uint64_t h) const {
        std::size_t at = h & mask_;
        for (;; at = (at + 1) & mask_) {
            const std::uint64_t s = table_[at];
            if (s == 0 || (Tag(s) == Tag(h) && SameLineUnder(exact_, viewOf_(IndexOf(s)), line)))
                return at;
        }
    }

    void Allocate(std::size_t slots) {
        table_.resizeZeroed(slots);
        slots_ = slots;
        mask_ = slots - 1;
    }

    void Grow() {
        PodArray<std::uint64_t> old;
        std::swap(old, table_);
        try {
            Allocate(slots_ * 2);
        } catch (...) {
            std::swap(old, table_);
            throw;
        }
        for (std::size_t k = 0; k < old.size(); ++k) {
            if (old[k] == 0)
                continue;
            const std::uint64_t h = HashFoldedLine(viewOf_(IndexOf(old[k])));
            std::size_t at = h & mask_;
            while (table_[at] != 0)
                at = (at + 1) & mask_;
            table_[at] = old[k];
        }
    }

    bool exact_;
    ViewOf viewOf_;
    PodArray<std::uint64_t> table_;  // slots; 0 = empty
    std::size_t slots_ = 0, mask_ = 0, entries_ = 0;
};

// The lines of TFixOptions::RemoveFrom as one set under the options' rule (Exact or folded).
// Refers to the options' lists, which must outlive it.
class TListedLines {
  public:
    // Throws std::bad_alloc.
    explicit TListedLines(const TFixOptions& options)
        : lines_(Gather(options)),
          set_(lines_.size(), options.Exact, ViewOf{&lines_}),
          ignoreBlank_(options.IgnoreBlank) {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            set_.Insert(lines_[i], i);
    }
    TListedLines(const TListedLines&) = delete;
    TListedLines& operator=(const TListedLines&) = delete;

    bool Empty() const { return lines_.empty(); }

    // True iff `line` equals a listed line and is not a blank line that IgnoreBlank exempts.
    bool Removes(std::string_view line) const {
        if (ignoreBlank_ && IsBlankLine(line))
            return false;
        return set_.Contains(line);
    }

    // removed[k] = Removes(lineAt(k)) for k < count. The table's reads for the lines a few
    // places ahead are started early, so that the random reads overlap.
    template <class LineAt>
    void MarkRemoved(std::size_t count, LineAt lineAt, std::uint8_t* removed) const {
        constexpr std::size_t kAhead = 16;
        std::uint64_t hashes[kAhead];
        auto start = [&](std::size_t k) {
            hashes[k % kAhead] = Set::HashOf(lineAt(k));
            set_.PrefetchSlot(hashes[k % kAhead]);
        };
        for (std::size_t k = 0; k < count && k < kAhead; ++k)
            start(k);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t h = hashes[k % kAhead];
            if (k + kAhead < count)
                start(k + kAhead);  // takes the place of h
            const std::string_view line = lineAt(k);
            removed[k] =
                !(ignoreBlank_ && IsBlankLine(line)) && set_.FindHashed(line, h) != Set::kAbsent;
        }
    }

  private:
    struct ViewOf {
        const std::vector<std::string_view>* Lines;
        std::string_view operator()(std::size_t i) const { return (*Lines)[i]; }
    };
    using Set = TLineSet<ViewOf>;

    static std::vector<std::string_view> Gather(const TFixOptions& options) {
        std::size_t total = 0;
        for (const TLineList* list : options.RemoveFrom)
            total += list->LineCount();
        std::vector<std::string_view> lines;
        lines.reserve(total);
        for (const TLineList* list : options.RemoveFrom) {
            for (std::size_t i = 0, n = list->LineCount(); i < n; ++i)
                lines.push_back(list->LineView(i));
        }
        return lines;
    }

    std::vector<std::string_view> lines_;
    Set set_;
    bool ignoreBlank_;
};

}  // namespace qm
