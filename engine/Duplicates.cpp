#include "engine/Duplicates.h"

#include <cstdint>

#include "engine/DuplicateSearch.h"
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

// The duplicate pass and, with removeBlank, the blank-line pass, as one compaction after the
// partitioned search has decided every line. Deleting blank lines in the same sweep changes no
// other outcome, since a blank line never equals a line that is not blank.
void RemoveDuplicatesPasses(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    RemoveDuplicatesWithShape(im, ShapeFor(im.Count(), im.bytes.size()), ignoreBlank, removeBlank);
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
    if (options.Sort) {
        RemoveDuplicateLinesSorted(list, options.IgnoreBlank, options.RemoveBlank);
    } else {
        RemoveDuplicateLines(list, options.IgnoreBlank, options.RemoveBlank);
    }
    return before - list.LineCount();
}

void RemoveBlankLines(TLineList& list) {
    TLineList::Impl& im = LineListAccess::Of(list);
    im.Compact([&](std::size_t i, std::size_t) { return !IsBlankLine(im.View(i)); });
}

}  // namespace qm
