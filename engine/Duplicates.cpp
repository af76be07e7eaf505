#include "engine/Duplicates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/DuplicateSearch.h"
#include "engine/LineListImpl.h"
#include "engine/LineSet.h"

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

// The duplicate pass and, with removeBlank, the blank-line pass, as one compaction after the
// partitioned search has decided every line. Deleting blank lines in the same sweep changes no
// other outcome, since a blank line never equals a line that is not blank.
void RemoveDuplicatesPasses(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    RemoveDuplicatesWithShape(im, ShapeFor(im.Count(), im.Bytes.size()), ignoreBlank, removeBlank);
}

// The order-keeping removal of byte-equal lines, with the blank-line options, in one sweep.
void RemoveExactDuplicates(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    auto viewOf = [&im](std::size_t i) { return im.View(i); };
    TLineSet<decltype(viewOf)> seen(im.Count(), true, viewOf);
    PodArray<std::uint8_t> keep;
    keep.resize(im.Count());
    for (std::size_t i = 0, n = im.Count(); i < n; ++i) {
        const std::string_view line = im.View(i);
        if ((ignoreBlank || removeBlank) && IsBlankLine(line)) {
            keep[i] = !removeBlank;
            continue;
        }
        keep[i] = seen.Insert(line, i);
    }
    im.Compact([&](std::size_t i, std::size_t) { return keep[i] != 0; });
}

// Deletes every line equal (under options.Exact's rule) to a line of options.RemoveFrom; with
// IgnoreBlank blank lines stay.
void RemoveListedLines(TLineList::Impl& im, const TFixOptions& options) {
    const TListedLines listed(options);
    if (listed.Empty())
        return;
    im.Compact([&](std::size_t i, std::size_t) { return !listed.Removes(im.View(i)); });
}

// Appends to `deleted` the lines of `before` (the list's spans before the fix, in order) that
// are not among the list's spans now. A line's span is unique but for empty lines appended one
// after the other, which are alike; of equal spans the first ones count as kept.
void CollectDeleted(const TLineList::Impl& im, const PodArray<std::uint64_t>& before,
                    TLineList& deleted) {
    PodArray<std::uint64_t> kept;
    kept.resize(im.Count());
    if (im.Count() > 0)
        std::memcpy(kept.data(), im.Spans.data(), im.Count() * sizeof(std::uint64_t));
    std::sort(kept.data(), kept.data() + kept.size());
    PodArray<std::uint8_t> used;
    used.resizeZeroed(kept.size());
    TLineList::Impl& out = LineListAccess::Of(deleted);
    out.LineBreak = im.LineBreak;
    out.RecordEnd = im.RecordEnd;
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

// Replaces each line that stays with its group's count and the line. `before`: the spans of
// the lines before the fix (after the lines of RemoveFrom were deleted).
void PrefixCounts(TLineList& list, const PodArray<std::uint64_t>& before,
                  const TFixOptions& options) {
    TLineList::Impl& im = LineListAccess::Of(list);
    const std::size_t kept = im.Count();
    auto exempt = [&](std::string_view line) { return options.IgnoreBlank && IsBlankLine(line); };
    auto viewOf = [&im](std::size_t i) { return im.View(i); };
    TLineSet<decltype(viewOf)> groups(kept, options.Exact, viewOf);
    std::vector<std::uint64_t> counts(kept, 0);
    for (std::size_t k = 0; k < kept; ++k) {
        if (exempt(im.View(k))) {
            counts[k] = 1;
        } else {
            groups.Insert(im.View(k), k);
        }
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string_view line = im.ViewOfSpan(before[i]);
        if (exempt(line))
            continue;
        const std::size_t k = groups.Find(line);
        if (k != decltype(groups)::kAbsent)
            ++counts[k];
    }
    TLineList counted;
    TLineList::Impl& out = LineListAccess::Of(counted);
    out.LineBreak = im.LineBreak;
    out.RecordEnd = im.RecordEnd;
    out.Mark = im.Mark;
    out.Sorted = im.Sorted;
    out.Progress = im.Progress;
    std::string line;
    for (std::size_t k = 0; k < kept; ++k) {
        line = CountPrefix(counts[k]);
        line += im.View(k);
        out.Append(line);
    }
    list = std::move(counted);
}

}  // namespace

void RemoveDuplicateLines(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Of(list);
    FlagOnExit off(im, false);
    RemoveDuplicatesPasses(im, ignoreBlank, removeBlank);
}

void RemoveDuplicateLinesSorted(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Of(list);
    if (!im.Sorted) {
        // The sort groups equal lines anyway; the removal then needs no table of its own.
        im.SortAndRemoveDuplicates(true, ignoreBlank, removeBlank);
        return;
    }
    FlagOnExit on(im, true);
    RemoveDuplicatesPasses(im, ignoreBlank, removeBlank);
}

std::size_t RemoveDuplicates(TLineList& list, const TFixOptions& options) {
    const std::size_t before = list.LineCount();
    PodArray<std::uint64_t> spans;  // the lines before, for options.Deleted
    auto snapshot = [&](PodArray<std::uint64_t>& into) {
        const TLineList::Impl& im = LineListAccess::Of(list);
        into.resize(im.Count());
        if (im.Count() > 0)
            std::memcpy(into.data(), im.Spans.data(), im.Count() * sizeof(std::uint64_t));
    };
    if (options.Deleted != nullptr && before > 0)
        snapshot(spans);
    if (!options.RemoveFrom.empty()) {
        // Whole groups go: the survivor of a group (whichever the order picks) is not affected.
        TLineList::Impl& im = LineListAccess::Of(list);
        const bool sorted = im.Sorted;
        RemoveListedLines(im, options);
        im.Sorted = sorted;
    }
    PodArray<std::uint64_t> counted;  // the lines the groups are counted over
    if (options.Count && before > 0)
        snapshot(counted);
    if (options.Exact) {
        TLineList::Impl& im = LineListAccess::Of(list);
        if (options.Sort) {
            list.SetLinesSorted(true);
        } else {
            im.Sorted = false;
        }
        RemoveExactDuplicates(im, options.IgnoreBlank, options.RemoveBlank);
    } else if (options.Sort) {
        RemoveDuplicateLinesSorted(list, options.IgnoreBlank, options.RemoveBlank);
    } else {
        RemoveDuplicateLines(list, options.IgnoreBlank, options.RemoveBlank);
    }
    if (options.Deleted != nullptr && before > 0)
        CollectDeleted(LineListAccess::Of(list), spans, *options.Deleted);
    const std::size_t removed = before - list.LineCount();
    if (options.Count && before > 0)
        PrefixCounts(list, counted, options);
    return removed;
}

void RemoveBlankLines(TLineList& list) {
    TLineList::Impl& im = LineListAccess::Of(list);
    im.Compact([&](std::size_t i, std::size_t) { return !IsBlankLine(im.View(i)); });
}

}  // namespace qm
