// Deterministic generators of benchmark input files (fixed seed, no library randomness, so the
// same size gives the same bytes on every machine).
//
//   wordlist: words of 8-12 bytes, about 30% repeats of earlier words (half of them in other
//             ASCII case), 1% of the words with a UTF-8 letter; LF endings.
//   log:      lines of about 100-120 bytes made from a few templates, about 65% repeats.
//   organ:    "organ pipe" numbers, 8 digits a line: 0 .. m-1 ascending, then m-1 .. 0 (a sorted
//             list with its reverse appended; the middle-pivot quicksort's worst case).
//   shuffled: the lines of `organ` of the same size in a random order (the same lines, an
//             ordinary order: what the organ pipe is measured against).
//   remove:   a list of lines to remove from a wordlist (--remove-from): half of them lines of
//             that wordlist picked at random (byte for byte, so they match exactly), half new
//             words that it does not hold, mixed in its order.
//
// Thread safety: plain functions without shared state.
#pragma once

#include <cstdint>
#include <string>

namespace qm::bench {

enum class DataKind { Wordlist, Log, OrganPipe, ShuffledPipe };

// Writes at least `bytes` bytes of `kind` data (whole lines) to `path`. Returns false and sets
// `error` when the file cannot be written.
bool GenerateFile(DataKind kind, std::uint64_t bytes, const std::string& path, std::string& error);

// Writes about `bytes` bytes (whole lines, fewer when `from` is too small) of a remove list for
// the wordlist `from` to `path`. Returns false and sets `error` when a file fails.
bool GenerateRemoveList(const std::string& from, std::uint64_t bytes, const std::string& path,
                        std::string& error);

}  // namespace qm::bench
