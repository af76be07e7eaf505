// TLineList: the text model of both programs. An ordered list of lines, each a byte string of
// any length without CR or LF (NUL is an ordinary byte), with a sorted flag that is off when
// the list is created. Text is split at CR LF, lone CR and lone LF. A list filled by splitting
// remembers the line break that ends most lines of its bytes (CR LF, LF or a lone CR; of kinds
// that end as many lines, the one met first) and ends every line with it when joined or saved,
// so a file keeps its kind of line break even with a stray other one in it; a list whose text
// had no line break, or that was filled line by line, uses this system's (platform::kLineBreak).
// A loaded input that begins with a byte-order mark keeps it apart from its lines and saves it
// again before them: after the UTF-8 mark the bytes are lines as they stand; after a UTF-16 mark
// (FF FE little-endian, FE FF big-endian) the text is decoded and held as UTF-8, so lines end at
// its CR and LF code units, a..z fold and blanks are found per code unit, the sort collates its
// characters, and a save encodes it back in the same byte order (see Utf16.h).
// A list set to NUL-ended records (SetRecordEnd) splits at NUL bytes instead, CR and LF then
// being ordinary bytes of a record, and ends every record with a NUL when joined or saved; a
// UTF-16 text's records end at its NUL code units.
//
// The lines live in a few large byte blocks, each line an offset and a length, so a list of
// millions of lines costs no heap allocation per line. GetLine hands out a copy. A large text
// that is loaded or set is kept unsplit until a line is first wanted by index (GetLine,
// LineView, GetLinesText, a change other than the order-keeping removal, the sort): counting,
// the order-keeping removal and saving read the text itself. That first use splits it, and may
// then throw std::bad_alloc.
//
// Thread safety: a list has no lock. One thread at a time may use a given list; distinct lists
// may be used from distinct threads. TrimText, SameLineText and CompareLineText keep no state
// that callers can observe and may be called from any thread.
// Large loads, fixes and saves run parts of their work on worker threads of their own
// (Workers.h), joined before the call returns; a save writes and reports progress on the
// calling thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/Progress.h"

#include "platform/Files.h"

namespace qm {

// The error that every failing line-list operation throws. what() is the exact user-facing text,
// e.g. "Cannot open file "/tmp/x". No such file or directory" or
// "Stream read error. Cannot read file "/proc/self/mem". Input/output error".
class ELineListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The error of a save that would not replace its file for the file's own sake (several hard
// links, open in another process, an owner that could not be kept): what() names the file and
// the reason; saving under another name would do.
class EReplaceRefusedError : public ELineListError {
  public:
    using ELineListError::ELineListError;
};

// The error of a save whose backup file could not be written: what() is
// "Cannot create backup file "%s". %s"; nothing was replaced.
class EBackupError : public ELineListError {
  public:
    using ELineListError::ELineListError;
};

// The text of the error of an in-place save whose file changed after it was loaded.
inline constexpr const char* kFileChangedText = "the file changed while it was being fixed";

// What ends a line of a text: a line break (CR LF, a lone CR or a lone LF), or a NUL byte (the
// records of find -print0 and its kind, in which CR and LF are ordinary bytes).
enum class TRecordEnd : std::uint8_t { LineBreak, Nul };

// The separator a list of NUL-ended records joins and saves its records with.
inline constexpr std::string_view kNulRecordEnd{"\0", 1};

class TLineList {
  public:
    TLineList();
    ~TLineList();
    // Moving never allocates; the moved-from list is empty (its sorted flag off) and usable.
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

    // Removes all lines; the flag is unchanged. The line break goes back to this system's.
    void ClearLines();

    // Whether the list is flagged sorted.
    bool Sorted() const;

    // Switching the flag on while it is off sorts the list (quicksort in the collation order of
    // CompareLineText); switching it on while on does nothing; switching it off keeps the order.
    void SetLinesSorted(bool on);

    // Same as SetLinesSorted(true).
    void SortLines();

    // Replaces the lines with those split from `text` and remembers its line break (the one that
    // ends most lines, see above; this system's when it has none). The flag is unchanged.
    void SetLinesText(std::string_view text);

    // Returns the lines joined, each followed by the list's line break.
    std::string GetLinesText() const;

    // Returns the lines joined, each followed by `lineBreak`.
    std::string GetLinesText(std::string_view lineBreak) const;

    // The line break the list joins and saves its lines with: "\r\n", "\n" or "\r"; for
    // NUL-ended records kNulRecordEnd.
    std::string_view LineBreak() const;

    // What ends a line when the list splits a text (its loads and SetLinesText), TRecordEnd::
    // LineBreak until set. With TRecordEnd::Nul the line break becomes kNulRecordEnd, also after
    // ClearLines and later loads; set back, it becomes this system's. The lines held stay as
    // they are.
    void SetRecordEnd(TRecordEnd end);
    TRecordEnd RecordEnd() const;

    // Loading: replaces the lines with those read from an input to its end, whatever size it
    // reports (/proc and /sys files report 0 or 4096; a file may grow while read), split as
    // SetLinesText. On failure the list is left exactly as it was and ELineListError is thrown:
    //   "Cannot open file "%s". %s"     (absolute path, system message) the input cannot be
    //                                   opened, is a folder, or (LoadLinesFromFile) is no
    //                                   regular file;
    //   "Stream read error. Cannot read file "%s". %s"   (absolute path, system message) a
    //                                   read fails part way;
    //   "Not enough memory to load "%s"."   (absolute path) the bytes or the lines do not fit;
    //   "Cannot read file "%s". Its UTF-16 text has an odd number of bytes."   (absolute path)
    //                                   half a code unit after a UTF-16 mark.

    // Loads the regular file at `path`. Never blocks on a FIFO: for the window and the scan.
    void LoadLinesFromFile(const std::string& path);

    // The same, and sets `loaded` to the identity of the file that was read (its device, inode,
    // modification and change time as the read began, and the number of bytes read as its
    // size), for a later in-place save. A regular file that changed while it was read (it grew,
    // shrank or was written: its size or times differ after the read) throws ELineListError
    // kFileChangedText. `loaded` is left alone on failure.
    void LoadLinesFromFile(const std::string& path, platform::TFileIdentity& loaded);

    // Loads any readable input at `path`: a regular file, a pipe, a FIFO (waiting for its
    // writer), a terminal or another device. A regular file is mapped rather than read where the
    // system allows: the list then reads its lines from the file until it changes them, and
    // lets go of the file before a save replaces it. A file that changes under such a list (it
    // shrinks, grows or is written) is never written out: its saves throw ELineListError
    // kFileChangedText before a byte of it would go out, and nothing is replaced.
    void LoadLinesFromInput(const std::string& path);

    // The same, and sets `loaded` as LoadLinesFromFile does.
    void LoadLinesFromInput(const std::string& path, platform::TFileIdentity& loaded);

    // Loads the process's standard input from where it stands to its end, read straight into
    // the list's own storage. A read that fails gives "Cannot read standard input. %s" (system
    // message, or the odd UTF-16 text's reason above), memory that runs out "Not enough memory to
    // load standard input.".
    void LoadLinesFromStandardInput();

    // Writes the joined text to `path` by atomic replace: a temporary file beside the target,
    // synced and renamed over it; an existing target keeps its permission bits. Symbolic links
    // are followed, except one in a sticky, world-writable folder (such as /tmp) that belongs
    // neither to the user nor to the folder's owner. Throws ELineListError
    // "Cannot create file "%s". %s" when the file cannot be created (missing folder, no write
    // bit on an existing target, even for root, a link refused as above: "Permission denied") and
    // "Stream write error. Cannot write file "%s". %s" (absolute path, system message) when the
    // write fails part way. On failure the target is left exactly
    // as it was and no temporary file remains.
    void SaveLinesToFile(const std::string& path) const;

    // The same, over the file that a load identified as `loaded` (a fix in place): right before
    // the rename, the file at `path` (links followed) must still be that file with that size,
    // modification and change time. If it is not (another process wrote to it, replaced or
    // removed it since the load), nothing is replaced and ELineListError kFileChangedText is
    // thrown. A file with several hard links, one that another process has open, or one of
    // another owner that the save cannot keep is not replaced: EReplaceRefusedError
    // "Cannot create file "%s". %s" says why. With a `backupPath`, the loaded bytes of `path`
    // go there first (see TAtomicFileWriter::SetBackup), only once the replace is settled;
    // EBackupError "Cannot create backup file "%s". %s" (the backup path as given) when that
    // fails, and then nothing is replaced.
    void SaveLinesToFile(const std::string& path, const platform::TFileIdentity& loaded,
                         const std::string& backupPath = std::string()) const;

    // Saves to `path` (not the loaded file) as SaveLinesToFile(path), with a backup of the
    // loaded file `source` (identified as `loaded`) written to `backupPath` first.
    void SaveLinesToFile(const std::string& path, const std::string& source,
                         const platform::TFileIdentity& loaded,
                         const std::string& backupPath) const;

    // Writes the joined text into the existing non-regular file at `path` (a pipe, FIFO,
    // terminal or device), in place. Throws ELineListError "Cannot create file "%s". %s" when it
    // cannot be opened, "Stream write error. Cannot write file "%s". %s" when a write fails.
    void SaveLinesToStream(const std::string& path) const;

    // Writes the joined text to the open descriptor `fd` from where it stands (appending when it
    // was opened so), e.g. a standard stream named by `name`. Throws ELineListError
    // "Stream write error. Cannot write file "%s". %s" (`name` made absolute, system message).
    void SaveLinesToDescriptor(platform::TFileHandle fd, const std::string& name) const;

    // Writes the joined text to the process's standard output. Throws ELineListError
    // "Cannot write to standard output. %s" (system message) when a write fails.
    void SaveLinesToStandardOutput() const;

    // Loads and saves report to `sink` from now on (reading in bytes, writing in lines); null
    // stops the reports. The sink must outlive its use by the list.
    void SetProgress(TProgressSink* sink);

    struct Impl;  // storage; see LineListImpl.h

  private:
    void Save(const std::string& path, const platform::TFileIdentity* loaded,
              const std::string& source, const platform::TFileIdentity* sourceLoaded,
              const std::string& backupPath) const;
    friend struct LineListAccess;  // the removal passes work on the storage directly

    // The storage, created on first need: a moved-from list holds none, so that moving never
    // allocates. Own() and Read() split a text that is not split yet (see TUnsplit) and may
    // throw std::bad_alloc; Read() of a list without storage is an empty list. Storage() and
    // Stored() give it as it stands.
    Impl& Own();
    const Impl& Read() const;
    Impl& Storage();
    const Impl& Stored() const;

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
