// Test hooks of the line sort (engine/Sort.cpp): a counter that shows when the quicksort's
// guard against degenerate input took over, and switches that force the sort's rarer code
// paths on small lists. Engine-private: only the engine's own tests use them.
//
// Thread safety: every function may be called from any thread; a switch applies to the sorts
// that start after it is set.
#pragma once

#include <cstdint>

namespace qm::sort_hooks {

// Ranges that the quicksort handed to its stable fallback, since the program started.
std::uint64_t FallbackRanges();
// Adds one to that count (the quicksort's own call).
void CountFallback();

// How the sort orders groups whose first 8 key bytes agree.
enum class TieKeys {
    Choose,     // chosen from a sample of the list (the default)
    Store,      // every key kept from the start
    Recompute,  // keys computed again for the groups that need them
};
void SetTieKeys(TieKeys mode);

// With true, every sort uses the layout for lists of 2^30 lines and more.
void ForceWideLayout(bool on);

}  // namespace qm::sort_hooks
