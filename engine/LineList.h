// TLineList: the text model of both programs. An ordered list of lines, each a byte string of
// any length without CR or LF (NUL is an ordinary byte), with a sorted flag that is off when
// the list is created. Text is split at CR LF, lone CR and lone LF, and joined with CR LF after
// every line.
//
// The lines live in a few large byte blocks, each line an offset and a length, so a list of
// millions of lines costs no heap allocation per line. GetLine hands out a copy.
//
// Thread safety: a list has no lock. One thread at a time may use a given list; distinct lists
// may be used from distinct threads. TrimText, SameLineText and CompareLineText keep no state
// that callers can observe and may be called from any thread.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qm {

// The error that every failing line-list operation throws. what() is the exact user-facing text,
// e.g. "Cannot open file "/tmp/x". No such file or directory" or "Stream read error".
class ELineListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TLineList {
  public:
    TLineList();
    ~TLineList();
    TLineList(TLineList&&) noexcept;
    TLineList& operator=(TLineList&&) noexcept;
    TLineList(const TLineList&) = delete;
    TLineList& operator=(const TLineList&) = delete;

    // Number of lines.
    std::size_t LineCount() const;

    // Returns a copy of line `index`.
    // Throws ELineListError "List index out of bounds (%d)" when index >= LineCount().
    std::string GetLine(std::size_t index) const;

    // A view of line `index`, valid until the list is next changed.
    // REQUIRES: index < LineCount().
    std::string_view LineView(std::size_t index) const;

    // Appends `line` at the end. REQUIRES: the sorted flag is off.
    void AddLine(std::string_view line);

    // Removes line `index`; later lines move up by one. The flag is unchanged.
    // Throws ELineListError "List index out of bounds (%d)" when index >= LineCount();
    // the list is then unchanged.
    void DeleteLine(std::size_t index);

    // Removes all lines; the flag is unchanged.
    void ClearLines();

    // Whether the list is flagged sorted.
    bool Sorted() const;

    // Switching the flag on while it is off sorts the list (quicksort in the collation order of
    // CompareLineText); switching it on while on does nothing; switching it off keeps the order.
    void SetLinesSorted(bool on);

    // Same as SetLinesSorted(true).
    void SortLines();

    // Replaces the lines with those split from `text`. The flag is unchanged.
    void SetLinesText(std::string_view text);

    // Returns the lines joined, each followed by CR LF.
    std::string GetLinesText() const;

    // Replaces the lines with those of the regular file at `path` (read whole, split as
    // SetLinesText). On failure the list is left exactly as it was and ELineListError is thrown:
    // "Cannot open file "%s". %s" (absolute path, system message) when the file cannot be
    // opened or is not a regular file or is too large for memory, "Stream read error" when fewer
    // bytes than its size can be read.
    void LoadLinesFromFile(const std::string& path);

    // Writes the joined text to `path` by atomic replace: a temporary file beside the target,
    // synced and renamed over it; an existing target keeps its permission bits and a symbolic
    // link target is followed. Throws ELineListError "Cannot create file "%s". %s" when the file
    // cannot be created (missing folder, no write bit on an existing target, even for root) and
    // "Stream write error" when the write fails part way. On failure the target is left exactly
    // as it was and no temporary file remains.
    void SaveLinesToFile(const std::string& path) const;

    struct Impl;  // storage; see LineListImpl.h

  private:
    friend struct LineListAccess;  // the removal passes work on the storage directly
    Impl* impl_;
};

// Removes every byte <= 32 from both ends of `s`; bytes 127..255 stay.
std::string TrimText(std::string_view s);

// Returns true iff s trims to the empty string.
bool IsBlankLine(std::string_view s);

// Returns true iff a and b have equal length and match byte for byte once a..z are mapped to
// A..Z. No other byte is folded.
bool SameLineText(std::string_view a, std::string_view b);

// Three-way collation comparison under the user's collation locale (LC_ALL, LC_COLLATE, LANG;
// C/POSIX/unset -> root), ignoring case for every letter; returns -1, 0 or +1.
int CompareLineText(std::string_view a, std::string_view b);

}  // namespace qm
