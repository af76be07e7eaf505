// The floor of an order-keeping fix on this machine (qm_bench compare): the least work any fix
// of a file must do, timed by a probe. Thread safety: single-threaded.
#pragma once

#include <string>

namespace qm::bench {

// Maps `file`, hashes every byte of it line by line, and for each line makes one random read,
// independent of the others, in a table as large as the file (filled before the clock starts).
// Returns the seconds that took, or 0 when the file cannot be mapped.
double FloorProbe(const std::string& file);

}  // namespace qm::bench
