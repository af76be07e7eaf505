// Duplicate removal on a TLineList, in place. Of every group of lines equal under SameLineText
// the first (lowest index) stays and the others are deleted.
//
// Thread safety: touches only the list it is given.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/LineList.h"

namespace qm {

// The fix options every front end offers (the console's -s, -i, -r, the Settings tab's boxes,
// the folder scan's). A new fix option is one more member here, read by RemoveDuplicates.
struct TFixOptions {
    bool Sort = false;         // sort before removing duplicates
    bool IgnoreBlank = false;  // blank lines take no part in the comparison
    bool RemoveBlank = false;  // delete every blank line
    bool Exact = false;        // lines are equal only when byte-equal (no case folding)
    // Every line equal (under the rule above) to a line of one of these lists is deleted too;
    // with IgnoreBlank blank lines are exempt. The lists are the caller's and must outlive
    // every use of the options.
    std::vector<const TLineList*> RemoveFrom;
    // When set, receives (appended) every line the fix deletes, in the order the list held them
    // before, and the list's line break. The out-of-core fix leaves it alone (it writes them with
    // TOutOfCoreFix::SaveDeletedLinesToFile).
    TLineList* Deleted = nullptr;
    // Each line that stays is preceded by the number of lines of its group that were in the
    // list (after RemoveFrom), printed as "%7d " (a blank line that IgnoreBlank keeps counts 1).
    bool Count = false;
    // What ends the input's lines, for the fixes that split an input themselves (TStreamFix,
    // TOutOfCoreFix): a line break, or a NUL. A TLineList is split as its own SetRecordEnd says
    // when it is loaded; the front end sets both alike.
    TRecordEnd RecordEnd = TRecordEnd::LineBreak;
};

// The one entry of every front end: RemoveDuplicateLinesSorted when options.Sort, else
// RemoveDuplicateLines, with the blank-line options. With Exact the groups are of byte-equal
// lines (with Sort: sorted in collation order, the first of a group in that order stays). The
// lines equal to a line of RemoveFrom are deleted first; Deleted receives every deleted line.
// Returns the number of lines removed.
// Throws as those do (std::bad_alloc when memory runs out; the list is then to be dropped).
std::size_t RemoveDuplicates(TLineList& list, const TFixOptions& options);

// Order-keeping removal. `ignoreBlank`: blank lines take no part in the comparison.
// `removeBlank`: afterwards every blank line is deleted. The sorted flag is off afterwards, also
// when an error (memory exhausted) ends the passes early.
void RemoveDuplicateLines(TLineList& list, bool ignoreBlank, bool removeBlank);

// Sorts the list (SetLinesSorted(true): not again if already flagged sorted), then the same
// passes; the survivor of a group is the one the sort placed first. The flag stays on, also when
// an error ends the passes early; if the sort itself fails the flag stays as it was.
void RemoveDuplicateLinesSorted(TLineList& list, bool ignoreBlank, bool removeBlank);

// Deletes every blank line. The flag is unchanged.
void RemoveBlankLines(TLineList& list);

}  // namespace qm
