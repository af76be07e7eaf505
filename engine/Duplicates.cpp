#include "engine/Duplicates.h"

#include <cstdint>
#include <cstring>

#include "engine/LineListImpl.h"
#include "engine/LineTable.h"
#include "engine/Workers.h"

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

// The duplicate pass and, with removeBlank, the blank-line pass, as one compaction in expected
// linear time. Of every group of lines equal under SameLineText the first stays; with
// ignoreBlank no blank line takes part. Deleting blank lines in the same sweep changes no other
// outcome, since a blank line never equals a line that is not blank. On a long list several
// workers decide at once, each the lines of its share (equal lines share a share) with a table
// of its own; the list changes only in the final compaction, after every decision is made.
void RemoveDuplicatesPasses(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    const std::size_t n = im.Count();
    const unsigned workers = WorkerCount(n, std::size_t{1} << 16);
    PodArray<std::uint8_t> keep;
    keep.resize(n);
    RunOnWorkers(workers, [&](unsigned w) {
        WithFirstLineTable(n / workers + n / (16 * workers), n, [&](auto& table) {
            SweepLines(
                im, table,
                [&](std::size_t i) { return workers == 1 || ShareOf(im.View(i), workers) == w; },
                [&](std::size_t i, std::uint64_t h, bool blank) {
                    if (blank && removeBlank) {
                        keep[i] = 0;
                    } else if (blank && ignoreBlank) {
                        keep[i] = 1;
                    } else {
                        keep[i] = table.FindOrInsert(im, im.View(i), h, i) == table.kAbsent;
                    }
                });
        });
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i])
            im.spans[out++] = im.spans[i];
    }
    im.spans.shrink(out);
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

void RemoveBlankLines(TLineList& list) {
    LineListAccess::Of(list).Compact(
        [&](std::size_t i, std::size_t) { return !IsBlankLine(LineListAccess::Of(list).View(i)); });
}

}  // namespace qm
