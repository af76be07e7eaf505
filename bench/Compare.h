// The side-by-side comparison of quillmere_ruzerid with common tools that remove duplicate lines
// (qm_bench compare). Thread safety: single-threaded; forks children.
#pragma once

#include <string>

namespace qm::bench {

struct CompareFiles {
    std::string Wordlist, Log;               // the side-by-side tables
    std::string SmallWordlist, BigWordlist;  // the scaling check ("" to skip it)
    // The lines to remove from the wordlist (--remove-from beside `rling IN OUT REMOVE`, in
    // memory and out of core); "" to leave those rows out.
    std::string RemoveList;
    std::string OutOfCoreBudget = "256M";  // the --memory of the out-of-core row
};

// Runs every command `runs` times on the wordlist and on the log, the commands of one round in
// a rotating order, and prints the table of medians (wall time, CPU time / wall time, peak
// memory); then the order-keeping fix alone on a small and a large wordlist (time per line), the
// sorted fix beside `sort -f -u` and --stream fed through a pipe beside mawk on the small one,
// the fix with and without a busy core, and the targets. Peers (duplicut, rling) come from the
// folder named by QM_PEERS or from PATH and are skipped when absent. `ruzerid` is the program to
// measure; outputs go to `outDir`. Returns the process exit code.
int Compare(const CompareFiles& files, const std::string& ruzerid, int runs,
            const std::string& outDir);

}  // namespace qm::bench
