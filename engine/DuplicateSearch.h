// The order-keeping duplicate pass (and the blank-line pass) on a list's storage, partitioned by
// hash (Partitions.h, GroupDeduper.h). Engine-private.
//
// Two ways, one result:
//  - Text: for a list whose text is not split yet (TUnsplit), records name lines by their offset
//    in the text, so comparing two lines reads only their bytes, and the lines deleted are
//    marked in a bit a byte of the text; no span is written. The list stays unsplit.
//  - Spans: for any other list, records name lines by index; lines to delete get kDropMark on
//    their span, and one compaction keeps the others. Rounds bound the records' memory.
//
// Thread safety: as TLineList (one thread at a time per list); the work is shared among worker
// threads inside the call.
#pragma once

#include "engine/Duplicates.h"
#include "engine/LineListImpl.h"
#include "engine/Partitions.h"

namespace qm {

// Deletes every line that equals a line before it (SameLineText; byte-equal with
// options.Exact), the first of each group staying where it stands; with options.IgnoreBlank no
// blank line takes part; with options.RemoveBlank every blank line is deleted too. The other
// options are not read. With `counts`, it receives the number of lines of each group, one per
// line that stays, in order (a blank line outside every group counts 1); that search goes
// through the spans (an unsplit list is split first). Cut up as `shape` says (RemoveDuplicates
// passes ShapeFor's). Throws std::bad_alloc with the list unchanged; the sorted flag is not
// touched. Returns true iff the search went through the text.
bool RemoveDuplicatesWithShape(TLineList::Impl& im, const PartitionShape& shape,
                               const TFixOptions& options,
                               PodArray<std::uint64_t>* counts = nullptr);

}  // namespace qm
