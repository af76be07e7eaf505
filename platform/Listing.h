// The folder listing of the scan: the names in a folder, what the file system says of one entry,
// a folder's identity and the path a path resolves to. Names are byte strings as the rest of the
// programs see them: here the file system's own bytes, on Windows the names FindFirstFileW gives,
// in the ANSI code page (a character the code page lacks reads as "?").
//
// Thread safety: a TFolderListing belongs to one thread at a time; the functions keep no state
// and may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Status.h"

namespace qm::platform {

// The names in one folder, in the order the system lists them ("." and ".." included where it
// lists them). The folder is held open from Open until Close, or until the listing is destroyed.
class TFolderListing {
  public:
    TFolderListing();
    ~TFolderListing();
    TFolderListing(const TFolderListing&) = delete;
    TFolderListing& operator=(const TFolderListing&) = delete;

    // Opens the listing of `folder` ("" for the current folder); a listing already open is
    // closed first. Fails with an errno value on every system (ENOENT nothing there, ENOTDIR not
    // a folder, EACCES, EMFILE ...; on Windows other failures read as EIO).
    TStatus Open(const std::string& folder);

    // Sets `name` to the next entry and returns true; returns false at the end, with `status`
    // the failure that ended it early, if one did. REQUIRES: Open succeeded.
    bool Next(std::string& name, TStatus& status);

    // Closes the folder; calling it again does nothing.
    void Close();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// What the file system says of the entry at `path`. Folder, regular file, device, inode, size,
// time and read-only are those of the object a symbolic link points to; for a dangling link they
// are the link's own. On Windows device and inode are the volume serial number and the file
// index, and no entry is a link (links are not resolved there).
struct TEntryInfo {
    bool IsFolder = false;
    bool IsRegularFile = false;
    bool IsSymbolicLink = false;
    bool ReadOnly = false;  // no write bit at all (Windows: the read-only attribute)
    bool Hidden = false;    // Windows: the hidden attribute; POSIX has none (never set)
    bool System = false;    // Windows: the system attribute; POSIX has none (never set)
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedTime = 0;  // seconds since 1970-01-01 UTC
};

// Describes the entry at `path`. Returns false iff nothing is there (not even a link).
bool DescribeEntry(const std::string& path, TEntryInfo& info);

// Returns true iff `path` names a folder (after following symbolic links); then `device` and
// `inode` identify it, comparable with TEntryInfo's.
bool FolderIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

// Sets `resolved` to the absolute path that `path` leads to, every symbolic link on the way
// followed and every "." and ".." taken away (realpath; GetFullPathNameA on Windows, where the
// path must also exist). Returns false, leaving `resolved` alone, when the path cannot be
// resolved (nothing there, a dangling link, a link loop, no search permission).
bool ResolvedPath(const std::string& path, std::string& resolved);

// The local time of `seconds` since 1970-01-01 UTC, as its fields. Returns false when the
// system cannot convert it.
struct TLocalTime {
    int Year = 0;   // e.g. 2024
    int Month = 0;  // 1..12
    int Day = 0;    // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};
bool LocalTime(std::int64_t seconds, TLocalTime& local);

// True iff `c` separates the parts of a path ('/'; on Windows also '\\').
bool IsPathSeparator(char c);

// The separator this system writes between a folder and a name: '/' (on Windows '\\').
char PathSeparator();

}  // namespace qm::platform
