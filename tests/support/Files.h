// Files for tests: a temporary folder that lives as long as the object, and whole-file reads and
// writes. Framework-free: a failure that leaves the test without its fixture throws
// std::runtime_error naming the path and the system's reason, which GoogleTest reports as the
// failing test's error.
//
// Thread safety: each object belongs to one thread; the free functions keep no state.
#pragma once

#include <string>
#include <vector>

namespace qm::test {

// The folder separator of the system's own paths.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A fresh folder under the system's temporary folder, removed with everything in it (links not
// followed, write permission restored where a test took it away) when the object goes.
class TempDir {
  public:
    TempDir();  // throws std::runtime_error when the folder cannot be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing "/" (on Windows a full path with backslashes).
    const std::string& Path() const { return path_; }
    // Path() + "/" + rel (on Windows with a backslash).
    std::string operator/(const std::string& rel) const { return path_ + kSeparator + rel; }
    // The names of the folder's entries, sorted.
    std::vector<std::string> Entries() const;

  private:
    std::string path_;
};

// Writes `bytes` to `path` (replacing it), creating the folders above it. Throws
// std::runtime_error when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);

// The whole content of `path`, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);

// Returns true iff something (even a dangling link) exists at `path`.
bool Exists(const std::string& path);

// The names of the entries of the folder `path`, sorted; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& path);

// Returns true iff `path` names a folder (links followed).
bool IsFolder(const std::string& path);

// Creates the folder `path`. Throws std::runtime_error when it cannot.
void MakeFolder(const std::string& path);

// Makes the file `path` read-only: mode 0444 on POSIX, the read-only attribute on Windows.
// Throws std::runtime_error when it cannot.
void MakeReadOnly(const std::string& path);

// Returns true iff the file `path` is read-only as MakeReadOnly leaves it.
bool IsReadOnly(const std::string& path);

// Gives the existing file `existing` the second name `path` (a hard link). Throws
// std::runtime_error when it cannot.
void MakeHardLink(const std::string& existing, const std::string& path);

// The number of names (hard links) of the file `path`; 0 when it cannot be looked at.
unsigned HardLinkCount(const std::string& path);

// `rel`, a relative path written with "/", with this system's separator.
inline std::string NativePath(std::string rel) {
    for (char& c : rel) {
        if (c == '/')
            c = kSeparator;
    }
    return rel;
}

#ifndef _WIN32
// Users for tests that need files of other owners (giving a file to another user needs root):
// the unprivileged user that every Debian system has (group nogroup has the same id), and an id
// that belongs to no one, a stranger's.
inline constexpr int kNobody = 65534;
inline constexpr int kStranger = 4242;

// Makes the folder `path` with exactly `mode` (no umask; 01777 for a folder like /tmp).
// Throws std::runtime_error when it cannot.
void MakeFolder(const std::string& path, unsigned mode);

// Makes the symbolic link `path` -> `target`. Throws std::runtime_error when it cannot.
void MakeLink(const std::string& target, const std::string& path);

// Gives `path` itself (a link is not followed) to user and group `id`. Throws
// std::runtime_error when it cannot.
void SetOwner(const std::string& path, int id);

// The content of the link at `path`, or "<not a link>".
std::string LinkTarget(const std::string& path);

// The permission bits of `path` (links followed), or 0xFFFF when it cannot be looked at.
unsigned ModeOf(const std::string& path);
#endif

}  // namespace qm::test
