// File-system services of the programs: existence tests, byte copy, deletion, the running
// program's own path. Reading inputs to their end, file identities, the standard streams and the
// atomic save used by the line list live here too. Every call that can fail returns a TStatus
// with the system's error code: an errno here, a Windows error code on Windows, where the same
// contracts hold with the Windows counterparts (a read-only file is one with the read-only
// attribute; a file is read with read sharing only, so one that another process holds open for
// writing cannot be loaded; a folder fails with ERROR_ACCESS_DENIED; the byte copy is CopyFileA).
//
// Thread safety: every function is safe to call from any thread; none keeps state (but for the
// test seam of Commit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Status.h"

namespace qm::platform {

struct TWriterState;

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

// True iff a WriteFully of this process has failed because the reader of a pipe or socket had
// gone (EPIPE), so that a console program can end as such a writer does. Never on Windows.
bool WroteToBrokenPipe();

// Which file a reader read, and in what state: enough to tell later whether the file is still
// that very file, unchanged (same device, inode, size, modification time and change time, which
// no user can set back; on Windows the volume serial number, the file index, the size, the last
// write time and the change time).
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t MtimeSec = 0;
    std::int64_t MtimeNsec = 0;
    std::int64_t CtimeSec = 0;
    std::int64_t CtimeNsec = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the open file `fd` as it stands now. On Windows a pipe or a device has none:
// all its fields are 0.
TStatus IdentifyFile(TFileHandle fd, TFileIdentity& identity);

// True iff `fd` is an open regular file (on Windows: a disk file).
bool IsRegularFile(TFileHandle fd);

// A file written by atomic replace: the bytes go to a temporary file in the target's folder,
// which Commit renames over the target. The temporary file is readable and writable by its
// owner alone (0600) from the moment it exists. An existing target keeps its permission bits,
// its owner and group, its ACL and its extended attributes (those the writer may read and set:
// user.*, security.*, system.posix_acl_access); a new file gets 0666 less the umask. Where the
// owner cannot be kept the group still is; a target of another owner that the writer cannot give
// back to that owner is not replaced (TRefusal::OwnerNotKept). An existing target with no write
// bit at all is refused, also for root, and so is one with several hard links, which a replace
// would split (TRefusal::HardLinks). Until Commit succeeds the target is untouched, and a
// writer destroyed without a successful Commit removes its temporary file; so does an interrupt
// that ends the process (see platform/TempFiles.h).
//
// Symbolic links on the way to the target (in its folders, and at its own name unless asked to
// replace a link there) are followed as the kernel's protected-symlinks rule allows: a link in
// a sticky, world-writable folder (such as /tmp) is followed only when its owner is the
// effective user or the folder's owner; any other such link fails the Open with EACCES, at
// whatever hop of a chain of links it stands. Open settles the target's folder once; later
// changes to the path's links cannot move where Commit writes.
//
// Before an existing target is replaced, Commit takes a write lease on it (Linux grants one only
// while no other process has the file open, and reports a later opener while it is held): where
// another process has it open, nothing is replaced (TRefusal::OpenElsewhere). Where no lease can
// be had for another reason (the writer is not the file's owner and lacks the capability, the
// file system has no leases), the replace goes ahead without that knowledge.
//
// Durability: every file is synced before its rename, and its folder after the rename (where the
// folder can be opened for reading).
//
// On Windows the temporary file is put in place by ReplaceFileA (MoveFileExA for a new target);
// the target keeps its attributes, one with the read-only attribute or a folder is refused
// (ERROR_ACCESS_DENIED), and the name itself is replaced: links are not resolved, so the link
// rules above, TFinalLink, SetOwner, the lease and owner refusals have nothing to do there. A
// file with several hard links is refused there too (TRefusal::HardLinks, the count that
// GetFileInformationByHandle gives; a symbolic link at the name is counted as itself). The
// expected-target check of Commit holds there too (volume, file index, size, last write time and
// change time).
//
// Thread safety: one thread at a time per writer; distinct writers are independent.
class TAtomicFileWriter {
  public:
    // What Open does with a symbolic link at the target's own name.
    enum class TFinalLink {
        Follow,   // the file the link names is replaced; the link stays
        Replace,  // the link itself is replaced by the new file; nothing is written through it
    };

    TAtomicFileWriter();
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Prepares the temporary file for `target`. Fails with the errno of why the target cannot
    // be created or replaced (ENOENT missing folder, EACCES read-only target or folder or a link
    // the rule above refuses, ELOOP too many links, EISDIR a folder, EINVAL another kind of
    // non-regular file).
    TStatus Open(const std::string& target, TFinalLink finalLink = TFinalLink::Follow);

    // Gives the file the permission bits `mode` instead of the target's or the default.
    // REQUIRES: called before Open.
    void SetMode(unsigned mode);

    // Gives the file owner `uid` and group `gid`, where permitted, instead of the target's.
    // REQUIRES: called before Open.
    void SetOwner(unsigned uid, unsigned gid);

    // Makes Commit replace the target only while it is still the file `expected` describes
    // (a file read earlier, e.g. the one being fixed in place); otherwise Commit fails with
    // TStatus::TargetChanged() and replaces nothing.
    void SetExpectedTarget(const TFileIdentity& expected);

    // Makes Commit write a backup of the loaded file `source`, which must still be the file
    // `loaded` describes, to `backupPath` (by atomic replace, a link at that name replaced, not
    // written through) once everything that decides whether the replace of the target happens
    // has been settled, and before the target is replaced. The backup holds the source's bytes
    // and keeps its permission bits, owner and group where permitted, ACL and extended
    // attributes; it is synced and renamed into place before the target is replaced. When the
    // source changed since the load, Commit fails with TStatus::TargetChanged() and writes
    // nothing; any other failure of the backup is marked IsBackupError(), and then neither the
    // backup nor the target is replaced. REQUIRES: called before Commit.
    void SetBackup(const std::string& backupPath, const std::string& source,
                   const TFileIdentity& loaded);

    // Makes the file a copy of the open file `source` (a backup): it takes that file's ACL and
    // extended attributes instead of the target's, and an existing target is replaced without
    // the lease and hard-link checks, as a copy replaces an older copy (on Windows only the
    // latter). `source` must stay open until Commit returns. REQUIRES: called before Open.
    void SetCopyOf(TFileHandle source);

    // Appends `n` bytes. Fails as a write error. REQUIRES: Open succeeded.
    TStatus Write(const void* data, std::size_t n);

    // Gives the file its permission bits and attributes, makes its bytes durable (fsync), takes
    // the lease on an existing target, checks the expected target, if one was set, writes the
    // backup, if one was set, checks the target again right before the rename, renames the file
    // over the target and syncs the folder. A failure in getting the bytes to disk (sync or
    // close) is a write error; one in replacing the target is not. After a failure the
    // temporary file is gone and the target as it was; but a failed sync of the folder after
    // the rename is reported as a write error with the new file in place.
    TStatus Commit();

  private:
    // The writer's state: what every system knows (TWriterState, platform/FilesShared.h) and
    // the system's own, in its Impl (posix/Files.cpp, win32/Files.cpp).
    struct Impl;
    static std::unique_ptr<TWriterState> NewState();  // an Impl
    TStatus Fail(TStatus status);                     // Abort, then `status`
    void Abort();
    std::unique_ptr<TWriterState> state_;
};

// Test seam: when set, called with the target (as given to Open) at the start of every Commit,
// before the expected target is checked. Lets a test change the target between a load and the
// save that replaces it. Set it only while no writer commits on another thread.
void SetCommitHookForTesting(std::function<void(const std::string& target)> hook);

// Test seam: when set, called with each step of a Commit that makes data durable or puts it in
// place, as it is done: "sync NAME" (a file's bytes, NAME the final name it is written for),
// "rename NAME" and "sync folder of NAME". Set it only while no writer commits on another
// thread.
void SetDurabilityRecorderForTesting(std::function<void(const std::string& step)> recorder);

// Test seam: when set, called with the descriptor after every read of ReadSome and after a file
// is mapped (TFileView::Map), so that a test can change a file while it is being read. Set it
// only while no other thread reads.
void SetReadHookForTesting(std::function<void(TFileHandle fd)> hook);

// Returns true iff `path` names a regular file (symbolic links followed).
bool FileExists(const std::string& path);

// Returns true iff `path` names a folder (symbolic links followed).
bool DirectoryExists(const std::string& path);

// True iff `path` (links followed) exists and this process may write it: it has some write bit
// and access(W_OK) allows it. On Windows: it exists and is a folder or has no read-only
// attribute.
bool MayWrite(const std::string& path);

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

// True iff `path` leads, through whatever links, to an entry of the process's own descriptor
// folder (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N of
// this process): such a name is the open stream itself, not a file to open anew or replace.
// Sets `fd` to that descriptor. Always false on Windows, which has no such names.
bool IsOwnDescriptorName(const std::string& path, TFileHandle& fd);

// `path` made absolute against the current folder (not resolved further).
std::string AbsolutePath(const std::string& path);

// Fails when something exists at `path` that the file calls cannot reach because the path is
// too long: ENAMETOOLONG here; on Windows ERROR_FILENAME_EXCED_RANGE for a path of MAX_PATH
// characters or more whose long form (\\?\) names an existing entry. Succeeds otherwise (also
// when nothing is there).
TStatus CheckPathLength(const std::string& path);

// Copies `source` byte for byte to `target`, replacing an existing target: the bytes go to a
// temporary file beside the target which is then renamed over it; the copy keeps the source's
// permission bits and, where permitted, its owner and group (never those of a file it replaces,
// so a file that another user laid at the name cannot hand that user the copy). A symbolic link at
// `target` itself is replaced by the copy, never written through, so the copy can only create or
// replace that name in its folder; links in the folders above are followed under the rule of
// TAtomicFileWriter. A target with no write bit at all is refused (as a save refuses it). On
// failure (the errno of the step that failed: reading the source, creating the copy, writing it or
// renaming it) the target is as it was and no temporary file remains. On Windows CopyFileA
// makes the copy under a temporary name, which MoveFileExA then moves over the target's name;
// the copy keeps the source's attributes.
TStatus CopyFileReplace(const std::string& source, const std::string& target);

// Writes a backup of the loaded file `source` to `backupPath` on its own, as
// TAtomicFileWriter::SetBackup does within a save (for a result that replaces no file). Fails
// with TStatus::TargetChanged() when `source` is no longer the file `loaded` describes, else
// with the step's error marked IsBackupError().
TStatus BackupFile(const std::string& source, const TFileIdentity& loaded,
                   const std::string& backupPath);

// Removes the file at `path`.
TStatus RemoveFile(const std::string& path);

// The full path of the running program's executable (/proc/self/exe), or "" if unknown.
std::string ModuleFileName();

}  // namespace qm::platform
