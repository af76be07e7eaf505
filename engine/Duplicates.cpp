#include "engine/Duplicates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/DuplicateSearch.h"
#include "engine/LineListImpl.h"
#include "engine/LineSet.h"
#include "engine/Workers.h"

namespace qm {

namespace {

// Sets the sorted flag to `value` when the scope ends, however it ends.
class FlagOnExit {
  public:
    FlagOnExit(TLineList::Impl& im, bool value) : im_(im), value_(value) {}
    ~FlagOnExit() { im_.Sorted = value_; }
    FlagOnExit(const FlagOnExit&) = delete;
    FlagOnExit& operator=(const FlagOnExit&) = delete;

  private:
    TLineList::Impl& im_;
    bool value_;
};

// The duplicate pass and, with RemoveBlank, the blank-line pass, as one compaction after the
// partitioned search has decided every line. Deleting blank lines in the same sweep changes no
// other outcome, since a blank line never equals a line that is not blank. With `counts`, the
// size of each group that stays, in order.
void RemoveDuplicatesPasses(TLineList::Impl& im, const TFixOptions& options,
                            PodArray<std::uint64_t>* counts = nullptr) {
    PartitionShape shape = ShapeFor(im.Count(), im.Bytes.size());
    // The counts take a word a line anyway, and the search through a text needs no spans: one
    // round each, every line hashed once.
    if (counts != nullptr || im.Unsplit != nullptr)
        shape.Rounds = 1;
    // Where the lines of other files are held beside the text, two rounds halve the records'
    // memory.
    if (im.Unsplit != nullptr && !options.RemoveFrom.empty() && shape.Rounds == 1 &&
        im.Count() >= kOneRoundLines)
        shape.Rounds = 2;
    RemoveDuplicatesWithShape(im, shape, options, counts);
}

TFixOptions BlankOptions(bool ignoreBlank, bool removeBlank) {
    TFixOptions options;
    options.IgnoreBlank = ignoreBlank;
    options.RemoveBlank = removeBlank;
    return options;
}

// Deletes every line equal (under options.Exact's rule) to a line of options.RemoveFrom; with
// IgnoreBlank blank lines stay. The workers look the lines up in ranges (the set is only read),
// then one compaction keeps the others.
void RemoveListedLines(TLineList::Impl& im, const TFixOptions& options) {
    const TListedLines listed(options);
    const std::size_t n = im.Count();
    if (listed.Empty() || n == 0)
        return;
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    PodArray<std::uint8_t> removed;
    removed.resize(n);
    RunTasks((n + kChunk - 1) / kChunk, WorkerCount(n, kChunk), [&](std::size_t task, unsigned) {
        const std::size_t lo = task * kChunk, hi = std::min(n, lo + kChunk);
        listed.MarkRemoved(
            hi - lo, [&](std::size_t k) { return im.View(lo + k); }, removed.data() + lo);
    });
    im.Compact([&](std::size_t i, std::size_t) { return removed[i] == 0; });
}

// Appends to `deleted` the lines of `before` (the list's spans before the fix, in order) that
// are not among the list's spans now. A line's span is unique but for empty lines appended one
// after the other, which are alike; of equal spans the first ones count as kept.
void CollectDeleted(const TLineList::Impl& im, const PodArray<std::uint64_t>& before,
                    TLineList& deleted) {
    TLineList::Impl& out = LineListAccess::Of(deleted);
    out.LineBreak = im.LineBreak;
    out.RecordEnd = im.RecordEnd;
    // An order-keeping fix keeps a subsequence of the lines: one walk, matching each kept span
    // to the first equal one left in `before`, finds the others. A sorted fix needs the search.
    std::size_t k = 0;
    for (std::size_t i = 0; i < before.size() && k < im.Count(); ++i)
        k += im.Spans[k] == before[i] ? 1 : 0;
    if (k == im.Count()) {
        k = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (k < im.Count() && im.Spans[k] == before[i]) {
                ++k;
            } else {
                out.Append(im.ViewOfSpan(before[i]));
            }
        }
        return;
    }
    PodArray<std::uint64_t> kept;
    kept.resize(im.Count());
    if (im.Count() > 0)
        std::memcpy(kept.data(), im.Spans.data(), im.Count() * sizeof(std::uint64_t));
    std::sort(kept.data(), kept.data() + kept.size());
    PodArray<std::uint8_t> used;
    used.resizeZeroed(kept.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::size_t k = static_cast<std::size_t>(
            std::lower_bound(kept.data(), kept.data() + kept.size(), before[i]) - kept.data());
        while (k < kept.size() && kept[k] == before[i] && used[k])
            ++k;
        if (k < kept.size() && kept[k] == before[i]) {
            used[k] = 1;
        } else {
            out.Append(im.ViewOfSpan(before[i]));
        }
    }
}

// Replaces each line that stays with its group's count (`counts`, one per line) and the line.
void PrefixCounts(TLineList& list, const PodArray<std::uint64_t>& counts) {
    TLineList::Impl& im = LineListAccess::Of(list);
    TLineList counted;
    TLineList::Impl& out = LineListAccess::Of(counted);
    out.LineBreak = im.LineBreak;
    out.RecordEnd = im.RecordEnd;
    out.Mark = im.Mark;
    out.Sorted = im.Sorted;
    out.Progress = im.Progress;
    // The room for every line with its prefix first, so that the lines are copied once.
    const std::size_t kept = im.Count();
    std::size_t bytes = 0;
    char prefix[kMaxCountPrefix];
    for (std::size_t k = 0; k < kept; ++k)
        bytes += WriteCountPrefix(counts[k], prefix) + im.View(k).size();
    out.Bytes.reserve(bytes);
    out.Spans.reserve(kept);
    std::string line;
    for (std::size_t k = 0; k < kept; ++k) {
        line.assign(prefix, WriteCountPrefix(counts[k], prefix));
        line += im.View(k);
        out.Append(line);
    }
    list = std::move(counted);
}

}  // namespace

void RemoveDuplicateLines(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Stored(list);  // an unsplit text is searched as such
    FlagOnExit off(im, false);
    RemoveDuplicatesPasses(im, BlankOptions(ignoreBlank, removeBlank));
}

void RemoveDuplicateLinesSorted(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Of(list);
    if (!im.Sorted) {
        // The sort groups equal lines anyway; the removal then needs no table of its own.
        im.SortAndRemoveDuplicates(true, ignoreBlank, removeBlank);
        return;
    }
    FlagOnExit on(im, true);
    RemoveDuplicatesPasses(im, BlankOptions(ignoreBlank, removeBlank));
}

// The lines of an unsplit list that TUnsplit::Drops marks, appended to `deleted` in order. Into
// an empty list they go as a text of their own, each line with the list's line break, written
// by the workers part by part (and kept unsplit, as a loaded text is).
void CollectDropped(const TLineList::Impl& im, TLineList& deleted) {
    const TUnsplit& unsplit = *im.Unsplit;
    const char* text = im.Bytes.data();
    const std::string_view brk = im.LineBreak;
    // Calls f(line) for each marked line of part p, found from the marks alone.
    auto forEachDropped = [&](std::size_t p, auto f) {
        const TUnsplit::TPart& part = unsplit.Parts[p];
        unsplit.Drops.ForEachIn(part.Begin, part.End, [&](std::size_t offset) {
            f(std::string_view(text + offset, LineLengthAt(text, part.End, offset, im.RecordEnd)));
        });
    };
    const std::size_t parts = unsplit.Parts.size();
    if (deleted.LineCount() > 0) {
        TLineList::Impl& out = LineListAccess::Of(deleted);
        out.LineBreak = brk;
        out.RecordEnd = im.RecordEnd;
        for (std::size_t p = 0; p < parts; ++p)
            forEachDropped(p, [&](std::string_view line) { out.Append(line); });
        return;
    }
    // The bytes of each part's marked lines, then each part's written where the ones before end.
    const unsigned workers = WorkerCount(im.Bytes.size(), kMinBytesPerWorker);
    std::vector<std::size_t> at(parts + 1, 0);
    RunTasks(parts, workers, [&](std::size_t p, unsigned) {
        std::size_t bytes = 0;
        forEachDropped(p, [&](std::string_view line) { bytes += line.size() + brk.size(); });
        at[p + 1] = bytes;
    });
    for (std::size_t p = 0; p < parts; ++p)
        at[p + 1] += at[p];
    PodArray<char> lines;
    lines.resize(at[parts]);
    RunTasks(parts, workers, [&](std::size_t p, unsigned) {
        char* out = lines.data() + at[p];
        forEachDropped(p, [&](std::string_view line) {
            if (!line.empty())
                std::memcpy(out, line.data(), line.size());
            std::memcpy(out + line.size(), brk.data(), brk.size());
            out += line.size() + brk.size();
        });
    });
    TLineList::Impl& out = LineListAccess::Stored(deleted);
    out.RecordEnd = im.RecordEnd;
    out.ReplaceWithSplit(std::move(lines));
    out.MappedView.reset();
    // A text with no line at all chooses this system's break: the list's own stays.
    out.LineBreak = brk;
}

// Deletes the lines of an unsplit list equal to a line of options.RemoveFrom (as
// RemoveListedLines), marking them in its drops; the workers take its parts.
void RemoveListedLinesUnsplit(TLineList::Impl& im, const TFixOptions& options) {
    const TListedLines listed(options);
    TUnsplit& unsplit = *im.Unsplit;
    if (listed.Empty() || unsplit.Kept == 0)
        return;
    if (unsplit.Drops.Empty())
        unsplit.Drops = TBitMarks(im.Bytes.size() + 1);
    TBitMarks& drops = unsplit.Drops;
    const std::size_t parts = unsplit.Parts.size();
    std::vector<std::size_t> kept(parts);
    // The marks of a part's lines in the words its neighbours share wait until every part is
    // read: only the part's own worker reads and writes its other words.
    std::vector<std::vector<std::size_t>> shared(parts);
    RunTasks(parts, WorkerCount(im.Bytes.size(), kMinBytesPerWorker), [&](std::size_t p, unsigned) {
        const TUnsplit::TPart& part = unsplit.Parts[p];
        std::vector<std::string_view> lines;
        std::vector<std::uint8_t> removed;
        lines.reserve(part.Kept);
        unsplit.ForEachKept(im.Bytes.data(), p, im.RecordEnd,
                            [&](std::size_t offset, std::size_t length) {
                                lines.emplace_back(im.Bytes.data() + offset, length);
                            });
        removed.resize(lines.size());
        listed.MarkRemoved(
            lines.size(), [&](std::size_t k) { return lines[k]; }, removed.data());
        std::size_t gone = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (removed[k] == 0)
                continue;
            const std::size_t offset = static_cast<std::size_t>(lines[k].data() - im.Bytes.data());
            if (TBitMarks::InnerWord(offset, part.Begin, part.End)) {
                drops.SetWithin(offset, part.Begin, part.End);
            } else {
                shared[p].push_back(offset);
            }
            ++gone;
        }
        kept[p] = part.Kept - std::min(part.Kept, gone);
    });
    for (const std::vector<std::size_t>& offsets : shared) {
        for (std::size_t offset : offsets)
            drops.Set(offset);
    }
    unsplit.Kept = 0;
    for (std::size_t p = 0; p < parts; ++p)
        unsplit.Kept += unsplit.Parts[p].Kept = kept[p];
}

// RemoveDuplicates for an unsplit list whose fix keeps the order: every step marks the lines it
// deletes in the text's drops, the counts of a counting fix are kept beside the text, and the
// list stays unsplit. The lines of other files are looked up after the duplicates are gone,
// among the lines that stay: a group whose line is listed goes whole either way, and fewer lines
// are looked up.
std::size_t RemoveDuplicatesUnsplit(TLineList::Impl& im, const TFixOptions& options) {
    const std::size_t before = im.Count();
    FlagOnExit off(im, false);
    RemoveDuplicatesPasses(im, options);
    if (!options.RemoveFrom.empty())
        RemoveListedLinesUnsplit(im, options);
    if (options.Deleted != nullptr)
        CollectDropped(im, *options.Deleted);
    return before - im.Count();
}

std::size_t RemoveDuplicates(TLineList& list, const TFixOptions& options) {
    {
        // A list still unsplit is fixed through its text where the fix keeps the order; a
        // deletion list needs one without earlier deletions (its marks name them all).
        TLineList::Impl& stored = LineListAccess::Stored(list);
        if (stored.Unsplit != nullptr && !options.Sort && stored.Unsplit->Counts.empty() &&
            (options.Deleted == nullptr || stored.Unsplit->Drops.Empty()))
            return RemoveDuplicatesUnsplit(stored, options);
    }
    const std::size_t before = list.LineCount();
    PodArray<std::uint64_t> spans;  // the lines before, for options.Deleted
    if (options.Deleted != nullptr && before > 0) {
        spans.resize(before);
        std::memcpy(spans.data(), LineListAccess::Of(list).Spans.data(),
                    before * sizeof(std::uint64_t));
    }
    if (!options.RemoveFrom.empty()) {
        // Whole groups go: the survivor of a group (whichever the order picks) is not affected.
        TLineList::Impl& im = LineListAccess::Of(list);
        const bool sorted = im.Sorted;
        RemoveListedLines(im, options);
        im.Sorted = sorted;
    }
    PodArray<std::uint64_t> counts;  // with Count: the size of each group that stays
    if (options.Exact || options.Count) {
        // Sorted first where asked, then the order-keeping search under the options' rule, which
        // keeps the first line of each group in the sorted order.
        TLineList::Impl& im = LineListAccess::Of(list);
        if (options.Sort) {
            list.SetLinesSorted(true);
        } else {
            im.Sorted = false;
        }
        RemoveDuplicatesPasses(im, options, options.Count ? &counts : nullptr);
    } else if (options.Sort) {
        RemoveDuplicateLinesSorted(list, options.IgnoreBlank, options.RemoveBlank);
    } else {
        RemoveDuplicateLines(list, options.IgnoreBlank, options.RemoveBlank);
    }
    if (options.Deleted != nullptr && before > 0)
        CollectDeleted(LineListAccess::Of(list), spans, *options.Deleted);
    const std::size_t removed = before - list.LineCount();
    if (options.Count)
        PrefixCounts(list, counts);
    return removed;
}

void RemoveBlankLines(TLineList& list) {
    TLineList::Impl& im = LineListAccess::Of(list);
    im.Compact([&](std::size_t i, std::size_t) { return !IsBlankLine(im.View(i)); });
}

}  // namespace qm
