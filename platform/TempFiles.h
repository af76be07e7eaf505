// Temporary files for data that does not fit in memory, and the memory a process can still take.
//
// A temporary file is created new (readable and writable by its owner only) in a folder, with no
// name from the moment it exists, so no way the process ends, not even a kill, leaves it
// behind: closing it frees it. A file that must have a name (the atomic writer's temporary file)
// is registered for removal on an interrupt that ends the process (SIGINT, SIGTERM, SIGHUP here;
// Ctrl+C, Ctrl+Break or a closed console on Windows); after removing every registered file the
// interrupt ends the process as it would have without the handler. Creating the first temporary
// file also makes a write beyond the file-size limit fail (EFBIG) instead of ending the process
// (SIGXFSZ).
//
// Thread safety: every function may be called from any thread. The interrupt handler may run on
// any thread; it only reads the registry and removes files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"
#include "platform/Status.h"

namespace qm::platform {

// The folder for temporary files: $TMPDIR when it names a folder, else /tmp (Windows: the
// folder GetTempPathA gives). Without a trailing separator.
std::string TemporaryFolder();

// The folder of the file at `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

// The bytes an unprivileged user may still write in the file system of `folder`; 0 when
// unknown.
std::uint64_t FreeSpace(const std::string& folder);

// Creates a new, empty file in `folder`, open for reading and writing, permission bits 0600,
// that has no name (O_TMPFILE; Windows: deleted when its last handle closes). Where the file
// system has no such files, it is created as "<prefix>.<pid>.<hex>.tmp" and unlinked at once; the
// first call for a folder removes the files of that form there whose process is no longer
// running. Sets `fd`, and `path` to that name, for messages only (no file has it). Closing `fd`
// (CloseFile) frees the file. Fails with the errno of the creation (ENOENT a missing folder,
// EACCES, ENOSPC, EMFILE ...).
TStatus CreateTemporaryFile(const std::string& folder, const std::string& prefix, TFileHandle& fd,
                            std::string& path);

// Registers `path` for removal on an interrupt. Returns a token for UnregisterTemporaryPath,
// or -1 when the registry is full (the file is then not removed on an interrupt).
int RegisterTemporaryPath(const std::string& path);

// Takes a registered path out of the registry (it is not removed). Ignores -1.
void UnregisterTemporaryPath(int token);

// Moves the read and write position of the open file `fd` to `offset` bytes from its start.
TStatus SeekTo(TFileHandle fd, std::uint64_t offset);

// The bytes of memory this process may still take now: the memory the system has available
// (MemAvailable; on Windows the available physical memory), bounded by what the address-space
// and data-size limits (RLIMIT_AS, RLIMIT_DATA, as `ulimit -v` and `ulimit -d` set them) leave
// above what the process already uses. 0 when unknown.
std::uint64_t AvailableMemory();

}  // namespace qm::platform
