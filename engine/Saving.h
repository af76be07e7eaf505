// Writing a result to its target: the one save behind the line list's saves and the out-of-core
// fix's. A file is replaced through platform::TAtomicFileWriter (whole or not at all); a
// stream, one of the process's descriptors or standard output is written in place. Every
// failure is thrown as ELineListError with the texts of FileErrors.h.
//
// Thread safety: plain functions; the caller owns what they write.
#pragma once

#include <functional>
#include <string>

#include "platform/Files.h"

namespace qm {

// Hands `size` bytes at `data` to the target. Throws ELineListError when the write fails.
using TPut = std::function<void(const char* data, std::size_t size)>;
// Produces the whole result, in order, through put (any number of pieces). May throw.
using TProduce = std::function<void(const TPut& put)>;

// How a file is replaced.
struct TFileSave {
    // The file that must still be at the target for it to be replaced (a fix in place), or null.
    const platform::TFileIdentity* Loaded = nullptr;
    // With a BackupPath and SourceLoaded, the file Source (as identified) is backed up there once
    // the replace is settled.
    std::string BackupPath;
    std::string Source;
    const platform::TFileIdentity* SourceLoaded = nullptr;
    // Called after the last byte was written and before the replace; may be empty.
    std::function<void()> BeforeCommit;
};

// Replaces (or creates) the file at `path` with what `produce` writes. Throws as
// ThrowCommitError for an open or commit that fails, ELineListError WriteErrorText for a write
// that fails; nothing is replaced then.
void SaveToFile(const std::string& path, const TFileSave& how, const TProduce& produce);
// Writes to the stream (FIFO, terminal, device) at `path`, opened for writing in place. Throws
// ELineListError CreateErrorText when it cannot be opened, WriteErrorText when a write fails.
void SaveToStream(const std::string& path, const TProduce& produce);
// Writes to the open descriptor `fd`; a failed write gives WriteErrorText of `name`.
void SaveToDescriptor(platform::TFileHandle fd, const std::string& name, const TProduce& produce);
// Writes to standard output; a failed write gives "Cannot write to standard output. %s".
void SaveToStandardOutput(const TProduce& produce);

}  // namespace qm
