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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineListImpl.h"
#include "engine/Workers.h"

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
        std::size_t words = 1;
        while (words * 64 < lines * 3 && words < (std::size_t{1} << 20))
            words *= 2;
        filter_.resizeZeroed(words);
        filterMask_ = words - 1;
        // A task: a part of an unsplit list, or up to kChunk lines of a split one.
        constexpr std::size_t kChunk = std::size_t{1} << 16;
        struct TTask {
            std::size_t Source, Part, From, To;
        };
        std::vector<TTask> tasks;
        for (std::size_t k = 0; k < sources_.size(); ++k) {
            const TLineList::Impl& im = *sources_[k].Im;
            if (sources_[k].Text) {
                for (std::size_t p = 0; p < im.Unsplit->Parts.size(); ++p)
                    tasks.push_back({k, p, 0, 0});
            } else {
                for (std::size_t i = 0; i < im.Count(); i += kChunk)
                    tasks.push_back({k, 0, i, std::min(im.Count(), i + kChunk)});
            }
        }
        std::atomic<std::size_t> entries{0};
        // On one thread: a locked write to a slot or the filter would wait for every read under
        // way, which the batches rely on.
        RunTasks(tasks.size(), 1, [&](std::size_t t, unsigned) {
            const TTask& task = tasks[t];
            const TSource& source = sources_[task.Source];
            const TLineList::Impl& im = *source.Im;
            std::uint64_t hashes[kBatch], ids[kBatch];
            std::size_t batched = 0, added = 0;
            // The batch's first slots are read together, then the lines placed.
            auto place = [&] {
                std::uint64_t touched = 0;
                for (std::size_t j = 0; j < batched; ++j)
                    touched += table_[hashes[j] & mask_];
                KeepValue(touched);
                for (std::size_t j = 0; j < batched; ++j)
                    Place(hashes[j], ids[j]);
                added += batched;
                batched = 0;
            };
            auto add = [&](std::string_view line, std::uint64_t id) {
                if (ignoreBlank_ && IsBlankLine(line))
                    return;
                hashes[batched] = HashLineUnder(exact_, line);
                ids[batched++] = id;
                if (batched == kBatch)
                    place();
            };
            if (source.Text) {
                im.Unsplit->ForEachKept(
                    im.Bytes.data(), task.Part, im.RecordEnd,
                    [&](std::size_t offset, std::size_t length) {
                        add({im.Bytes.data() + offset, length}, source.Base + offset);
                    });
            } else {
                for (std::size_t i = task.From; i < task.To; ++i)
                    add(im.View(i), source.Base + i);
            }
            place();
            entries.fetch_add(added, std::memory_order_relaxed);
        });
        entries_ = entries.load();
    }
    TListedLines(const TListedLines&) = delete;
    TListedLines& operator=(const TListedLines&) = delete;

    bool Empty() const { return entries_ == 0; }

    // True iff `line` equals a listed line and is not a blank line that IgnoreBlank exempts.
    bool Removes(std::string_view line) const {
        if (ignoreBlank_ && IsBlankLine(line))
            return false;
        const std::uint64_t h = HashLineUnder(exact_, line);
        return MayHold(h) && Find(line, h);
    }

    // removed[k] = Removes(lineAt(k)) for k < count. In batches: the first slots of a batch's
    // lines are read together, then the first bytes of the listed lines whose tags match, then
    // the lines compared, so that the random reads of a batch overlap.
    template <class LineAt>
    void MarkRemoved(std::size_t count, LineAt lineAt, std::uint8_t* removed) const {
        std::uint64_t hashes[kBatch];
        for (std::size_t k0 = 0; k0 < count; k0 += kBatch) {
            const std::size_t n = std::min(kBatch, count - k0);
            for (std::size_t j = 0; j < n; ++j)
                hashes[j] = HashLineUnder(exact_, lineAt(k0 + j));
            // (A loop of the loads alone: the hashing between them would fill the processor's
            // window before many reads are under way.)
            // Most lines that are not listed are told so by the filter alone.
            bool maybe[kBatch];
            for (std::size_t j = 0; j < n; ++j)
                maybe[j] = MayHold(hashes[j]);
            std::uint64_t touched = 0;
            for (std::size_t j = 0; j < n; ++j)
                touched += maybe[j] ? table_[hashes[j] & mask_] : 0;
            KeepValue(touched);
            touched = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint64_t h = hashes[j];
                if (!maybe[j])
                    continue;
                for (std::size_t at = h & mask_; table_[at] != 0; at = (at + 1) & mask_) {
                    if (Tag(table_[at]) == Tag(h)) {
                        if (const char* start = LineStart((table_[at] & kIndexMask) - 1))
                            touched += static_cast<unsigned char>(*start);
                        break;
                    }
                }
            }
            KeepValue(touched);
            for (std::size_t j = 0; j < n; ++j) {
                const std::string_view line = lineAt(k0 + j);
                removed[k0 + j] =
                    maybe[j] && !(ignoreBlank_ && IsBlankLine(line)) && Find(line, hashes[j]);
            }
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

    // The lines read together in one batch.
    static constexpr std::size_t kBatch = 32;

    // The filter beside the table: two bits of one word a line, set for every line held, about
    // three bits a line in all (small enough to stay in the processor's cache): a line whose bits
    // are not both set is not held, and its table slots need not be read.
    std::uint64_t FilterWord(std::uint64_t h) const { return (h >> 20) & filterMask_; }
    static std::uint64_t FilterBits(std::uint64_t h) {
        return (std::uint64_t{1} << ((h >> 40) & 63)) | (std::uint64_t{1} << ((h >> 46) & 63));
    }
    bool MayHold(std::uint64_t h) const {
        const std::uint64_t bits = FilterBits(h);
        return (filter_[FilterWord(h)] & bits) == bits;
    }

    // Puts a line (its hash, its id) in the first empty slot of its probe run and in the
    // filter.
    void Place(std::uint64_t h, std::uint64_t id) {
        filter_[FilterWord(h)] |= FilterBits(h);
        std::size_t at = h & mask_;
        while (table_[at] != 0)
            at = (at + 1) & mask_;
        table_[at] = (Tag(h) << kIndexBits) | (id + 1);
    }

    // Where the line of `id` starts (reading its span, for a split list), or null for an empty
    // line with no byte to read.
    const char* LineStart(std::uint64_t id) const {
        std::size_t s = 0;
        while (id >= sources_[s].End)
            ++s;
        const TLineList::Impl& im = *sources_[s].Im;
        const std::size_t at = static_cast<std::size_t>(id - sources_[s].Base);
        if (sources_[s].Text)
            return at < im.Bytes.size() ? im.Bytes.data() + at : nullptr;
        const std::string_view line = im.View(at);
        return line.empty() ? nullptr : line.data();
    }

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
    PodArray<std::uint64_t> filter_;
    std::size_t filterMask_ = 0;
};

}  // namespace qm
