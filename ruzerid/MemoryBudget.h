// The memory budget of a run: how much memory the console program lets a fix take before it
// works out of core, from "--memory SIZE" or from the memory available when the run starts; and
// the estimate of what the in-memory fix takes, which the budget is held against.
//
// Thread safety: stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm {

// Reads a size such as "512M", "2G", "1.5G", "300k" or "1048576": a positive number of bytes,
// with an optional fraction and an optional suffix K, M, G or T (powers of 1024, either case,
// optionally followed by "B" or "iB"). Returns false, leaving `bytes` alone, for anything
// else, for zero and for sizes past 2^63.
bool ParseMemorySize(std::string_view text, std::uint64_t& bytes);

// Three quarters of the memory this process may still take (platform::AvailableMemory), or
// 1 GiB when that is unknown.
std::uint64_t DefaultMemoryBudget();

// The peak memory, in bytes, of the whole program fixing `bytes` bytes in `lines` lines in
// memory (loading, removing duplicates, saving); with `sort`, that of the sorted fix. It stays
// 10 % or more above the peaks measured on words, log lines, long lines and mostly blank lines
// (`bench/outofcore.sh fit`), so that what fits is fixed in memory and what does not is not
// tried there first.
std::uint64_t InMemoryFixNeed(std::uint64_t bytes, std::uint64_t lines, bool sort);

}  // namespace qm
