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

// The lines of TFixOptions::RemoveFrom as one set under the options' rule (Exact or folded):
// an open-addressing table of line ids read straight from the lists (an unsplit list's text,
// found by offset, or a split list's spans, by index), at most 70 % full. A line listed twice is
// held twice: building the set reads no line, and a lookup stops at the first equal one. Blank
// lines are left out where IgnoreBlank exempts them. Refers to the options' lists, which must
// outlive it unchanged.
class TListedLines {
  public:
    // Throws std::bad_alloc.
    explicit TListedLines(const TFixOptions& options)
        : exact_(options.Exact), ignoreBlank_(options.IgnoreBlank) {
        std::uint64_t base = 0;
        std::size_t lines = 0;
        for (const TLineList* list : options.RemoveFrom) {
            const TLineList::Impl& im = LineListAccess::Stored(*list);
            const bool text = im.Unsplit != nullptr;
            const std::uint64_t ids = text ? im.Bytes.size() + 1 : im.Count();
            sources_.push_back({base, base + ids, &im, text});
            base += ids;
            lines += im.Count();
        }
        if (base >= kIndexMask)
            throw std::bad_alloc();  // ids would not fit a slot
        std::size_t slots = 16;
        while (slots * 7 / 10 <= lines)
            slots *= 2;
        table_.resizeZeroed(slots);
        mask_ = slots - 1;
        for (const TSource& source : sources_) {
            const TLineList::Impl& im = *source.Im;
            auto add = [&](std::string_view line, std::uint64_t id) {
                if (ignoreBlank_ && IsBlankLine(line))
                    return;
                const std::uint64_t h = HashLineUnder(exact_, line);
                std::size_t at = h & mask_;
                while (table_[at] != 0)
                    at = (at + 1) & mask_;
                table_[at] = (Tag(h) << kIndexBits) | (id + 1);
                ++entries_;
            };
            if (source.Text) {
                for (std::size_t p = 0; p < im.Unsplit->Parts.size(); ++p) {
                    im.Unsplit->ForEachKept(
                        im.Bytes.data(), p, im.RecordEnd,
                        [&](std::size_t offset, std::size_t length) {
                            add({im.Bytes.data() + offset, length}, source.Base + offset);
                        });
                }
            } else {
                for (std::size_t i = 0; i < im.Count(); ++i)
                    add(im.View(i), source.Base + i);
            }
        }
    }
    TListedLines(const TListedLines&) = delete;
    TListedLines& operator=(const TListedLines&) = delete;

    bool Empty() const { return entries_ == 0; }

    // True iff `line` equals a listed line and is not a blank line that IgnoreBlank exempts.
    bool Removes(std::string_view line) const {
        if (ignoreBlank_ && IsBlankLine(line))
            return false;
        return Find(line, HashLineUnder(exact_, line));
    }

    // removed[k] = Removes(lineAt(k)) for k < count. The table's reads for the lines a few
    // places ahead are started early, so that the random reads overlap.
    template <class LineAt>
    void MarkRemoved(std::size_t count, LineAt lineAt, std::uint8_t* removed) const {
        constexpr std::size_t kAhead = 16;
        std::uint64_t hashes[kAhead];
        for (std::size_t k = 0; k < count && k < kAhead; ++k) {
            hashes[k] = HashLineUnder(exact_, lineAt(k));
            Prefetch(&table_[hashes[k] & mask_]);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t h = hashes[k % kAhead];
            if (k + kAhead < count) {  // takes the place of h
                const std::uint64_t next = HashLineUnder(exact_, lineAt(k + kAhead));
                hashes[k % kAhead] = next;
                Prefetch(&table_[next & mask_]);
            }
            const std::string_view line = lineAt(k);
            removed[k] = !(ignoreBlank_ && IsBlankLine(line)) && Find(line, h);
        }
    }

  private:
    // A slot holds 1 + the line's id in its low 40 bits and the hash's top 24 bits above them.
    static constexpr unsigned kIndexBits = 40;
    static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
    static std::uint64_t Tag(std::uint64_t h) { return h >> kIndexBits; }

    // Where one list's lines are read: ids [Base, End) are its text's offsets, or its indices.
    struct TSource {
        std::uint64_t Base, End;
        const TLineList::Impl* Im;
        bool Text;
    };

    std::string_view ViewOf(std::uint64_t id) const {
        std::size_t s = 0;
        while (id >= sources_[s].End)
            ++s;
        const TLineList::Impl& im = *sources_[s].Im;
        const std::size_t at = static_cast<std::size_t>(id - sources_[s].Base);
        if (!sources_[s].Text)
            return im.View(at);
        return {im.Bytes.data() + at,
                LineLengthAt(im.Bytes.data(), im.Bytes.size(), at, im.RecordEnd)};
    }

    bool Find(std::string_view line, std::uint64_t h) const {
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            const std::uint64_t slot = table_[at];
            if (slot == 0)
                return false;
            if (Tag(slot) == Tag(h) && SameLineUnder(exact_, ViewOf((slot & kIndexMask) - 1), line))
                return true;
        }
    }

    bool exact_, ignoreBlank_;
    std::vector<TSource> sources_;
    PodArray<std::uint64_t> table_;  // slots; 0 = empty
    std::size_t mask_ = 0, entries_ = 0;
};

}  // namespace qm
