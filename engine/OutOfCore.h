// Duplicate removal for inputs larger than the memory at hand (the order-keeping fix only), with
// the same result, byte for byte, as loading the input into a TLineList, running
// RemoveDuplicateLines and saving the list.
//
// The fix works in three passes over temporary files:
//   1. the input is read in order and split into lines as a TLineList splits them (at line
//      breaks, or at NUL bytes as Fix.RecordEnd says); each line
//      that takes part in the comparison goes, with its line number, to one of P partition files
//      chosen by the hash under which equal lines (SameLineText) hash alike, so every group of
//      equal lines lands in one partition (byte-equal lines too, for the exact rule). Blank lines
//      that -i keeps or -r deletes, and lines of the lists of Fix.RemoveFrom (held in memory),
//      are decided on the spot;
//   2. each partition is read back in slices that fit the memory budget, and each slice is
//      deduplicated in memory by RemoveDuplicates, after the distinct lines of the earlier
//      slices of its partition; the surviving lines' numbers are marked in a bitmap;
//   3. the input is read again and the marked lines are written, each followed by the input's
//      line break (the one that ends most of its lines, as TLineList picks it), to the target.
// A stream (standard input, a pipe) cannot be read twice: LoadStreamWithin keeps a short one in
// memory and copies a long one to a temporary spill file, which is then the input.
//
// Temporary files are created 0600 with no name (see platform/TempFiles.h), and freed when their
// owner is destroyed, on every error, and however the process ends.
//
// Errors: ELineListError with the user's text, as the line list's loads and saves give them,
// plus "Cannot create temporary file in "%s". %s" and "Cannot write temporary file "%s". %s"
// (a full disk or the file-size limit), and for a line longer than the budget or UTF-16 text
// (see TOutOfCoreFix::Run).
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "engine/Progress.h"
#include "platform/Files.h"

namespace qm {

// The number of lines (ended as `end` says) a regular file of `size` bytes, open at `fd`, most
// likely holds, from the lines in a few samples spread over it. Leaves `fd`'s position at 0. At
// least 1 for a file that is not empty.
std::uint64_t EstimateLineCount(platform::TFileHandle fd, std::uint64_t size,
                                TRecordEnd end = TRecordEnd::LineBreak);

// A temporary file of this process, with no name; freed when the object is destroyed. Path() is
// the name its messages give.
class TSpillFile {
  public:
    TSpillFile() = default;
    ~TSpillFile();
    TSpillFile(const TSpillFile&) = delete;
    TSpillFile& operator=(const TSpillFile&) = delete;

    // Creates the file in `folder`. Throws ELineListError "Cannot create temporary file in ...".
    void Create(const std::string& folder);
    // Removes the file, if there is one.
    void Remove();

    bool Exists() const { return fd_ != platform::kNoFile; }
    platform::TFileHandle Handle() const { return fd_; }
    const std::string& Path() const { return path_; }

  private:
    platform::TFileHandle fd_ = platform::kNoFile;
    std::string path_;
};

// Where a stream input comes from, for its messages.
struct TStreamInput {
    platform::TFileHandle Fd = platform::kStandardInput;
    bool StandardInput = true;  // messages name "standard input"
    std::string Path;           // otherwise the input's path
};

// Reads the stream `input` to its end if it ends within `limit` bytes: its lines then replace
// those of `list` (the bytes read become the list's own, no copy) and the result is true. A
// longer stream is copied whole (the bytes read so far and the rest) to `spill`, created in
// `tempFolder` and left at position 0, and the result is false; with no `spill`, the result is
// false at once, the stream read part way. Reports reading to `progress`
// (may be null). Throws ELineListError as LoadLinesFromStandardInput or LoadLinesFromInput do,
// or for the spill file; `list` is then unchanged.
bool LoadStreamWithin(TLineList& list, const TStreamInput& input, std::uint64_t limit,
                      const std::string& tempFolder, TSpillFile* spill, TProgressSink* progress);

// The smallest memory budget the console grants. The fix itself takes any budget, but holds a
// line of up to this many bytes under a budget of less than eight times it.
inline constexpr std::uint64_t kSmallestBudget = std::uint64_t{1} << 20;

struct TOutOfCoreOptions {
    std::uint64_t Budget = 0;  // bytes of memory the fix may take
    std::string TempFolder;    // where its temporary files go
    TFixOptions Fix;           // IgnoreBlank, RemoveBlank, Exact, RemoveFrom as RemoveDuplicates
                               // takes them, RecordEnd for the input's lines;
                               // Sort must be off (std::invalid_argument): the fix keeps the order
    TProgressSink* Progress = nullptr;  // may be null
    // Called once after Run has decided which lines stay and before a save reads the input
    // again; a test seam. May be empty.
    std::function<void()> BetweenPasses;
};

// One out-of-core fix: Run (passes 1 and 2), then the counts, then one of the saves (pass 3).
class TOutOfCoreFix {
  public:
    explicit TOutOfCoreFix(TOutOfCoreOptions options);
    ~TOutOfCoreFix();  // removes every temporary file
    TOutOfCoreFix(const TOutOfCoreFix&) = delete;
    TOutOfCoreFix& operator=(const TOutOfCoreFix&) = delete;

    // Reads the input at `fd` from its start to its end (a regular file or a spill file, read
    // twice: here and by the save) and decides which lines stay. The input's identity
    // (platform::IdentifyFile) is taken first; when it differs at the end of Run, before a save
    // reads the input again or while it does, ELineListError kFileChangedText is thrown and
    // nothing is saved (a save to a stream may have written lines before a change made while
    // it read). `size` is the input's size (a
    // hint for the partitioning), `name` its path for messages ("" for standard input). Throws
    // ELineListError: "Stream read error", "Not enough memory to remove duplicate lines from
    // "%s".", one of the temporary file's, or, at once for a line longer than an eighth of the
    // budget (kSmallestBudget at least), "Line %u of "%s" is %u bytes long, more than the
    // memory budget of %u bytes allows (%u at most)." ("of standard input" without a name), or
    // for an input that begins with a UTF-16 mark (such text is decoded whole, in memory only),
    // "File "%s" is UTF-16 text, which is fixed in memory only, and does not fit the memory
    // budget of %u bytes." ("Standard input is ..." without a name). With
    // `ownInput`, the fix closes `fd` once the lines are written and before a save replaces its
    // target (on Windows an open file cannot be replaced, and the target may be the input itself),
    // or when it is destroyed.
    void Run(platform::TFileHandle fd, std::uint64_t size, const std::string& name,
             bool ownInput = false);

    std::uint64_t LineCount() const;  // lines of the input
    std::uint64_t KeptCount() const;  // lines that stay

    // Write the lines that stay, as TLineList's saves of the same names do, with their errors.
    // With `loaded` (a fix in place), the file at `path` is replaced only while it is still the
    // file `loaded` identifies; otherwise nothing is replaced and ELineListError
    // kFileChangedText is thrown. With a `backupPath`, the loaded file `source` (identified as
    // `sourceLoaded`) is backed up there first, as TLineList::SaveLinesToFile does.
    void SaveLinesToFile(const std::string& path, const platform::TFileIdentity* loaded = nullptr,
                         const std::string& backupPath = std::string(),
                         const std::string& source = std::string(),
                         const platform::TFileIdentity* sourceLoaded = nullptr);
    // Writes the lines that do not stay, in input order, each with the input's line break, to
    // the file at `path`, replaced whole (or created) as SaveLinesToFile does. Reads the input
    // again: call it before a save that replaces the input.
    void SaveDeletedLinesToFile(const std::string& path);
    void SaveLinesToStream(const std::string& path);
    void SaveLinesToStandardOutput();
    void SaveLinesToDescriptor(platform::TFileHandle fd, const std::string& name);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
