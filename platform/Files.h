// File-system services of the programs: existence tests, byte copy, deletion, the running
// program's own path. Whole-file reading and the atomic save used by the line list live here too.
// Every call that can fail returns a TStatus with the system's error number.
//
// Thread safety: every function is safe to call from any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Status.h"

namespace qm::platform {

// Opens the regular file at `path` for reading (never blocks on a FIFO, never creates). On
// success sets `fd` (close it with CloseFile) and `size` from fstat. Fails with the errno of
// the open, EISDIR for a folder, EINVAL for any other non-regular file; `fd` is then -1.
TStatus OpenFileForRead(const std::string& path, int& fd, std::uint64_t& size);

// Reads exactly `n` bytes from `fd` into `dst` (retrying short reads and interrupted calls).
// Fails with the read's errno, or EIO when the end of the file comes first.
TStatus ReadFully(int fd, void* dst, std::size_t n);

// Writes all `n` bytes of `data` to `fd` (retrying short writes and interrupted calls). Fails
// with the write's errno (EIO for a write that took nothing), as a write error.
TStatus WriteFully(int fd, const void* data, std::size_t n);

void CloseFile(int fd);

// A file written by atomic replace: the bytes go to a temporary file in the target's folder,
// which Commit renames over the target. A symbolic link target is followed (the file it names
// is replaced, the link stays); an existing target keeps its permission bits, and its owner and
// group where permitted; a new file gets 0666 less the umask. An existing target with no write
// bit at all is refused, also for root. Until Commit succeeds the target is untouched, and a
// writer destroyed without a successful Commit removes its temporary file.
// Thread safety: one thread at a time per writer; distinct writers are independent.
class TAtomicFileWriter {
  public:
    TAtomicFileWriter() = default;
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Prepares the temporary file for `target`. Fails with the errno of why the target cannot
    // be created or replaced (ENOENT missing folder, EACCES read-only target or folder, EISDIR
    // a folder, EINVAL another kind of non-regular file).
    TStatus Open(const std::string& target);

    // Gives the file the permission bits `mode` instead of the target's or the default.
    // REQUIRES: called before Open.
    void SetMode(unsigned mode);

    // Appends `n` bytes. Fails as a write error. REQUIRES: Open succeeded.
    TStatus Write(const void* data, std::size_t n);

    // Makes the bytes durable where an existing file is replaced (fsync), gives the file its
    // permission bits and renames it over the target. A failure in getting the bytes to disk
    // (sync or close) is a write error; one in replacing the target is not. After a failure
    // the temporary file is gone and the target as it was.
    TStatus Commit();

  private:
    TStatus InspectTarget();
    TStatus CreateTemporary();
    TStatus Fail(TStatus status);
    void Abort();
    int fd_ = -1;
    std::string tempPath_;
    std::string finalPath_;
    bool replacing_ = false;
    unsigned mode_ = 0;
    bool modeSet_ = false;
    bool haveOwner_ = false;
    unsigned uid_ = 0, gid_ = 0;
};

// Returns true iff `path` names a regular file (symbolic links followed).
bool FileExists(const std::string& path);

// Returns true iff `path` names a folder (symbolic links followed).
bool DirectoryExists(const std::string& path);

// `path` made absolute against the current folder (not resolved further).
std::string AbsolutePath(const std::string& path);

// Copies `source` byte for byte to `target`, replacing an existing target: the bytes go to a
// temporary file beside the target which is then renamed over it; the copy keeps the source's
// permission bits. A symbolic link target is followed, and a target with no write bit at all is
// refused (as a save refuses it). On failure (the errno of the step that failed: reading the
// source, creating the copy, writing it or renaming it) the target is as it was and no
// temporary file remains.
TStatus CopyFileReplace(const std::string& source, const std::string& target);

// Removes the file at `path`.
TStatus RemoveFile(const std::string& path);

// The full path of the running program's executable (/proc/self/exe), or "" if unknown.
std::string ModuleFileName();

}  // namespace qm::platform
