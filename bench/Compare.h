// The side-by-side comparison of quillmere_ruzerid with common tools that remove duplicate lines
// (qm_bench compare). Thread safety: single-threaded; forks children.
#pragma once

#include <string>

namespace qm::bench {

// Runs every command `runs` times on `wordlist` and on `log`, the commands of one round in a
// rotating order, and prints the table of medians. `ruzerid` is the program to measure; outputs
// go to `outDir`. Returns the process exit code.
int Compare(const std::string& wordlist, const std::string& log, const std::string& ruzerid,
            int runs, const std::string& outDir);

}  // namespace qm::bench
