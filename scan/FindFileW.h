// The folder listing of the scan: a small record (TSearchRecW) filled entry by entry by
// FindFirstW / FindNextW and released by FindCloseW, with an attribute filter, plus the file-name
// mask matcher with the usual wildcard rules.
//
// File names are byte strings as platform/Listing.h gives them (in the ANSI code page on Windows).
// Entry attributes map the file system like this: hidden = the name starts with "." (Windows:
// also the hidden attribute); read-only = no write bit at all (Windows: the read-only attribute);
// folder = a folder after following symbolic links; system = Windows's system attribute (never on
// POSIX); no entry is ever "volume label".
//
// FindFirstW reads the names of the whole folder when it opens the listing and closes the folder
// again at once; FindNextW then steps through that snapshot, looking at each entry only when it
// gets there. So entries that appear while a listing is walked (backups, rewritten files) are not
// listed by it, and an open listing holds no file descriptor.
//
// Thread safety: a TSearchRecW belongs to one thread at a time; distinct records may be used from
// distinct threads. MatchesMask keeps no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Attribute bits of a listing entry.
constexpr std::uint32_t kAttrReadOnly = 1;
constexpr std::uint32_t kAttrHidden = 2;
constexpr std::uint32_t kAttrSystem = 4;
constexpr std::uint32_t kAttrVolumeLabel = 8;
constexpr std::uint32_t kAttrFolder = 16;
constexpr std::uint32_t kAttrArchive = 32;

// Result of FindFirstW / FindNextW at the end of the listing.
constexpr int kNoMoreFiles = 18;

// A file name without its folder (bytes, as the file system holds them).
using TFileNameW = std::string;

// What the listing learnt of the current entry (platform::DescribeEntry). Folder, regular file,
// device, inode, size and time are those of the object a symbolic link points to; for a
// dangling link they are the link's own.
struct TFindDataW {
    TFileNameW FileName;
    bool IsFolder = false;
    bool IsRegularFile = false;
    bool IsSymbolicLink = false;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t FileSize = 0;
    std::int64_t ModifiedTime = 0;  // seconds since the epoch
};

struct TFindListing;  // the snapshot of one open listing; see FindFileW.cpp

// The listing record. Fields are valid after FindFirstW / FindNextW returned 0.
struct TSearchRecW {
    TSearchRecW() = default;
    ~TSearchRecW();  // closes the listing if it is still open
    TSearchRecW(const TSearchRecW&) = delete;
    TSearchRecW& operator=(const TSearchRecW&) = delete;

    // Local modification time in the DOS format: date in the upper 16 bits (years since 1980
    // << 9 | month << 5 | day), time in the lower 16 (hour << 11 | minute << 5 | second / 2).
    // 0 when the year lies outside 1980..2107, which the format cannot hold.
    std::uint32_t Time = 0;
    std::uint32_t Size = 0;  // the low 32 bits of the size in bytes
    std::uint32_t Attr = 0;  // kAttr* bits of the entry
    TFileNameW Name;         // the entry's name without its folder
    std::uint32_t ExcludeAttr = 0;
    TFindListing* FindHandle = nullptr;  // owned; nullptr when no listing is open
    TFindDataW FindData;
};

// Opens a listing of `pattern` (a folder path, a "/", and a name mask; without a "/" the mask
// applies to the current folder) and fills `rec` with the first entry whose name matches the mask
// and that has none of the excluded attributes: those of kAttrHidden | kAttrSystem |
// kAttrVolumeLabel | kAttrFolder not in `requested`.
// Returns 0 on success (the caller then closes the listing with FindCloseW); otherwise the errno
// value of the failed opening of the folder (platform::TFolderListing::Open), ENOENT when no name
// matches the mask (always for an empty mask), or kNoMoreFiles when names match but every one is
// excluded. On failure no listing is left open. A listing already open in `rec` is closed first.
int FindFirstW(const std::string& pattern, std::uint32_t requested, TSearchRecW& rec);

// Moves `rec` to the next entry that passes the filter. Returns 0, or kNoMoreFiles at the end
// of the listing (also when no listing is open). The listing stays open either way.
int FindNextW(TSearchRecW& rec);

// Closes the listing of `rec` if one is open; calling it again does nothing.
void FindCloseW(TSearchRecW& rec);

// Returns true iff `name` matches `mask`: "*" matches any run of characters (also none), "?"
// exactly one character (a multibyte character of the locale's character set counts as one; a
// byte that starts no valid character counts as one), ASCII letters match regardless of case,
// every other character matches only itself. Name and mask are stepped a whole character at a
// time, so in a double-byte character set a second byte that is an ASCII letter is never folded
// and never matched by a letter of the mask. A mask ending in ".*" also matches a name that the
// part before the ".*" matches whole, so "*.*" matches every name, with or without a dot. An empty
// mask matches nothing.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace qm
