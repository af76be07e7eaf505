#include "engine/Duplicates.h"

#include <cstdint>
#include <cstring>

#include "engine/LineListImpl.h"
#include "engine/LineTable.h"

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
// outcome, since a blank line never equals a line that is not blank. The table holds the kept
// lines by their new index.
void RemoveDuplicatesPasses(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    WithFirstLineTable(im.Count(), [&](auto& table) {  // allocates before any change
        std::size_t out = 0;
        SweepLines(im, table, [&](std::size_t i, std::uint64_t h, bool blank) {
            bool keep;
            if (blank && removeBlank) {
                keep = false;
            } else if (blank && ignoreBlank) {
                keep = true;
            } else {
                keep = table.FindOrInsert(im, im.View(i), h, out) == table.kAbsent;
            }
            if (keep)
                im.spans[out++] = im.spans[i];
        });
        im.spans.shrink(out);
    });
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
