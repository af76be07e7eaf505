// File-system services of the programs: existence tests, byte copy, deletion, the running
// program's own path. Reading inputs to their end, the standard streams and the atomic save used
// by the line list live here too. Every call that can fail returns a TStatus with the system's
// error code: an errno here, a Windows error code on Windows, where the same contracts hold with
// the Windows counterparts (a read-only file is one with the read-only attribute; a file is read
// with read sharing only, so one that another process holds open for writing cannot be loaded;
// a folder fails with ERROR_ACCESS_DENIED; the byte copy is CopyFileA).
//
// Thread safety: every function is safe to call from any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Status.h"

namespace qm::platform {

// An open file: a file descriptor here, a HANDLE's value on Windows.
using TFileHandle = std::intptr_t;

// No open file (-1: also the value of INVALID_HANDLE_VALUE).
constexpr TFileHandle kNoFile = -1;

// The process's standard streams. On Windows the numbers GetStdHandle takes, which every
// function here turns into the stream's handle.
#ifdef _WIN32
inline constexpr TFileHandle kStandardInput = -10;
inline constexpr TFileHandle kStandardOutput = -11;
inline constexpr TFileHandle kStandardError = -12;
#else
inline constexpr TFileHandle kStandardInput = 0;
inline constexpr TFileHandle kStandardOutput = 1;
inline constexpr TFileHandle kStandardError = 2;
#endif

// Opens the regular file at `path` for reading (never blocks on a FIFO, never creates). On
// success sets `fd` (close it with CloseFile) and `size` from fstat, which is only a hint: /proc
// and /sys files report 0 or 4096, and a file may grow while it is read. Fails with the errno of
// the open, EISDIR for a folder, EINVAL for any other non-regular file; `fd` is then -1.
TStatus OpenFileForRead(const std::string& path, TFileHandle& fd, std::uint64_t& size);

// Opens any readable input at `path`: a regular file, a pipe, a FIFO (waiting for its writer), a
// terminal or another device. Never creates. On success sets `fd` and `size` as
// InputSizeHint(fd). Fails with the errno of the open, or EISDIR for a folder; `fd` is then -1.
TStatus OpenInputForRead(const std::string& path, TFileHandle& fd, std::uint64_t& size);

// The bytes an open input is expected to hold from its current offset on: what fstat reports
// for a regular file, 0 (unknown) for anything else. A hint only, never a limit.
std::uint64_t InputSizeHint(TFileHandle fd);

// Reads at most `n` bytes from `fd` into `dst` in one call (retrying interrupted calls); `got`
// is 0 only at the end of the input. Fails with the read's errno. REQUIRES: n > 0.
TStatus ReadSome(TFileHandle fd, void* dst, std::size_t n, std::size_t& got);

// Reads exactly `n` bytes from `fd` into `dst` (retrying short reads and interrupted calls).
// Fails with the read's errno, or EIO when the end of the file comes first.
TStatus ReadFully(TFileHandle fd, void* dst, std::size_t n);

// Lets a pipe at `fd` hold more bytes at once, so that large transfers through it take fewer
// calls and fewer switches between the processes at its ends. Does nothing for anything else,
// or when the system refuses.
void WidenPipe(TFileHandle fd);

// Opens the existing non-regular file at `path` (a pipe, FIFO, terminal or device) for writing
// in place, waiting for a FIFO's reader. Never creates and never truncates. Fails with the errno
// of the open, ENOENT when nothing is there, EISDIR for a folder, EINVAL for a regular file
// (those are replaced atomically, see TAtomicFileWriter).
TStatus OpenStreamForWrite(const std::string& path, TFileHandle& fd);

// True iff `fd` is a terminal.
bool IsTerminal(TFileHandle fd);

// Writes all `n` bytes of `data` to `fd` (retrying short writes and interrupted calls). Fails
// with the write's errno (EIO for a write that took nothing), as a write error.
TStatus WriteFully(TFileHandle fd, const void* data, std::size_t n);

void CloseFile(TFileHandle fd);

// A file written by atomic replace: the bytes go to a temporary file in the target's folder,
// which Commit renames over the target. A symbolic link target is followed (the file it names
// is replaced, the link stays); an existing target keeps its permission bits, and its owner and
// group where permitted; a new file gets 0666 less the umask. An existing target with no write
// bit at all is refused, also for root. Until Commit succeeds the target is untouched, and a
// writer destroyed without a successful Commit removes its temporary file.
// On Windows the temporary file is put in place by ReplaceFileA (MoveFileExA for a new target);
// the target keeps its attributes, one with the read-only attribute or a folder is refused
// (ERROR_ACCESS_DENIED), and the name itself is replaced: links are not resolved.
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
#ifdef _WIN32
    TStatus Swap();
#endif
    void Abort();
    TFileHandle fd_ = kNoFile;
    std::string tempPath_;
    std::string finalPath_;
    bool replacing_ = false;
    unsigned mode_ = 0;
    bool modeSet_ = false;
#ifdef _WIN32
    unsigned long attributes_ = 0;  // the replaced target's attributes, kept by the new file
#else
    bool haveOwner_ = false;
    unsigned uid_ = 0, gid_ = 0;
#endif
};

// Returns true iff `path` names a regular file (symbolic links followed).
bool FileExists(const std::string& path);

// Returns true iff `path` names a folder (symbolic links followed).
bool DirectoryExists(const std::string& path);

// What `path` names, symbolic links followed.
enum class TFileKind {
    Missing,  // nothing, or nothing that can be reached
    Regular,  // a regular file
    Folder,   // a folder
    Stream,   // anything else: a pipe, FIFO, terminal, socket or device
};
TFileKind KindOf(const std::string& path);

// True iff `path` (links followed) and the open `fd` are the same file (device and inode).
bool SameFile(const std::string& path, TFileHandle fd);

// True iff `a` and `b` (links followed) both exist and are the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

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
