// TStreamFix: the order-keeping fix of an input that arrives piece by piece (a pipe that stays
// open, such as a log being written), deciding each line as soon as its line break arrives. Lines
// are split as a TLineList splits them (CR LF, LF or a lone CR end a line, or with
// TFixOptions::RecordEnd a NUL; a UTF-8 byte-order mark at the start is kept apart and written
// first) and each line that stays is written with the first line break of the input (this
// system's when none came before the input ended; a NUL after NUL-ended records). Memory
// grows with the distinct lines only: they are kept to compare later lines with.
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Duplicates.h"

namespace qm {

class TStreamFix {
  public:
    // The fix of `options`: IgnoreBlank, RemoveBlank, Exact, RemoveFrom, Deleted and RecordEnd as
    // RemoveDuplicates reads them; Sort and Count must be off (std::invalid_argument). Throws
    // std::bad_alloc.
    explicit TStreamFix(const TFixOptions& options);
    ~TStreamFix();
    TStreamFix(const TStreamFix&) = delete;
    TStreamFix& operator=(const TStreamFix&) = delete;

    // Takes the next `n` bytes of the input and appends to `out` every line they complete that
    // stays, each with the line break. A line not yet ended is held. Throws std::bad_alloc.
    void Feed(const char* data, std::size_t n, std::string& out);
    // The input has ended: its last line, if it has no line break, is decided too.
    void Finish(std::string& out);

    std::uint64_t LineCount() const;  // lines decided so far
    std::uint64_t KeptCount() const;  // of them, the lines that stay

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
