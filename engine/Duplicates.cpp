#include "engine/Duplicates.h"

#include <cstdint>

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
// never equals a line that is not blank. Expected linear time: an open-addressing table of the
// kept lines' new indices, keyed by a hash that folds a..z.
template <class Slot>
void RemoveDuplicatesWith(TLineList::Impl& im, bool ignoreBlank, bool removeBlank) {
    std::size_t n = im.Count();
    std::size_t slots = 16;
    while (slots < n + n / 2)
        slots *= 2;
    PodArray<Slot> table;  // 0 = empty, else 1 + the kept line's index
    table.resize(slots);
    std::memset(table.data(), 0, slots * sizeof(Slot));
    const std::size_t mask = slots - 1;
    im.Compact([&](std::size_t i, std::size_t out) {
        std::string_view line = im.View(i);
        if (IsBlankLine(line)) {
            if (removeBlank)
                return false;
            if (ignoreBlank)
                return true;
        }
        std::size_t at = static_cast<std::size_t>(HashFoldedLine(line)) & mask;
        for (;;) {
            Slot s = table[at];
            if (s == 0) {
                table[at] = static_cast<Slot>(out + 1);
                return true;
            }
            if (SameLineText(im.View(static_cast<std::size_t>(s - 1)), line))
                return false;
            at = (at + 1) & mask;
        }
    });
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
