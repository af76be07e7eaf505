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
    ~FlagOnExit() { im_.sorted = value_; }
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
    RemoveDuplicatesWithShape(im, ShapeFor(im.Count(), im.bytes.size()), ignoreBlank, removeBlank);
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
        std::memcpy(kept.data(), im.spans.data(), im.Count() * sizeof(std::uint64_t));
    std::sort(kept.data(), kept.data() + kept.size());
    PodArray<std::uint8_t> used;
    used.resizeZeroed(kept.size());
    TLineList::Impl& out = LineListAccess::Of(deleted);
    out.lineBreak = im.lineBreak;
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

}  // namespace

void RemoveDuplicateLines(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Of(list);
    FlagOnExit off(im, false);
    RemoveDuplicatesPasses(im, ignoreBlank, removeBlank);
}

void RemoveDuplicateLinesSorted(TLineList& list, bool ignoreBlank, bool removeBlank) {
    TLineList::Impl& im = LineListAccess::Of(list);
    if (!im.sorted) {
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
    if (options.Deleted != nullptr && before > 0) {
        const TLineList::Impl& im = LineListAccess::Of(list);
        spans.resize(before);
        std::memcpy(spans.data(), im.spans.data(), before * sizeof(std::uint64_t));
    }
    if (!options.RemoveFrom.empty()) {
        // Whole groups go: the survivor of a group (whichever the order picks) is not affected.
        TLineList::Impl& im = LineListAccess::Of(list);
        const bool sorted = im.sorted;
        RemoveListedLines(im, options);
        im.sorted = sorted;
    }
    if (options.Exact) {
        TLineList::Impl& im = LineListAccess::Of(list);
        if (options.Sort) {
            list.SetLinesSorted(true);
        } else {
            im.sorted = false;
        }
        RemoveExactDuplicates(im, options.IgnoreBlank, options.RemoveBlank);
    } else if (options.Sort) {
        RemoveDuplicateLinesSorted(list, options.IgnoreBlank, options.RemoveBlank);
    } else {
        RemoveDuplicateLines(list, options.IgnoreBlank, options.RemoveBlank);
    }
    if (options.Deleted != nullptr && before > 0)
        CollectDeleted(LineListAccess::Of(list), spans, *options.Deleted);
    return before - list.LineCount();
}

void RemoveBlankLines(TLineList& list) {
    TLineList::Impl& im = LineListAccess::Of(list);
    im.Compact([&](std::size_t i, std::size_t) { return !IsBlankLine(im.View(i)); });
}

}  // namespace qm
