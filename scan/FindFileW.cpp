#include "scan/FindFileW.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace qm {

// The snapshot of one listing: the folder prefix used to reach its entries and the names that
// matched the mask, in the order the folder listed them.
struct TFindListing {
    std::string Folder;  // "" for the current folder, else ends with "/"
    std::vector<std::string> Names;
    std::size_t Next = 0;  // index of the next name to look at
};

namespace {

constexpr std::uint32_t kFilterableAttrs =
    kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrFolder;

std::uint32_t DosDateTime(std::int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr)
        return 0;
    int year = lt.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return 0;
    std::uint32_t date =
        static_cast<std::uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    std::uint32_t time =
        static_cast<std::uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return (date << 16) | time;
}

// Looks at the entry `name` of `listing`. Returns false iff the entry no longer exists.
bool DescribeEntry(const TFindListing& listing, const std::string& name, TSearchRecW& rec) {
    std::string path = listing.Folder + name;
    struct stat st;
    bool isLink = false;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0)
        return false;
    if (S_ISLNK(lst.st_mode)) {
        isLink = true;
        if (::stat(path.c_str(), &st) != 0)
            st = lst;  // dangling: describe the link itself
    } else {
        st = lst;
    }

    TFindDataW& fd = rec.FindData;
    fd.FileName = name;
    fd.IsFolder = S_ISDIR(st.st_mode);
    fd.IsRegularFile = S_ISREG(st.st_mode);
    fd.IsSymbolicLink = isLink;
    fd.Device = static_cast<std::uint64_t>(st.st_dev);
    fd.Inode = static_cast<std::uint64_t>(st.st_ino);
    fd.FileSize = static_cast<std::uint64_t>(st.st_size);
    fd.ModifiedTime = static_cast<std::int64_t>(st.st_mtime);

    std::uint32_t attr = 0;
    if ((st.st_mode & 0222) == 0)
        attr |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.')
        attr |= kAttrHidden;
    if (fd.IsFolder)
        attr |= kAttrFolder;

    rec.Time = DosDateTime(fd.ModifiedTime);
    rec.Size = static_cast<std::uint32_t>(fd.FileSize & 0xFFFFFFFFu);
    rec.Attr = attr;
    rec.Name = name;
    return true;
}

// Steps through the snapshot from its current position to the first entry that still exists and
// has no excluded attribute, and fills `rec` with it. Returns 0 or kNoMoreFiles.
int NextPassingEntry(TSearchRecW& rec) {
    TFindListing& listing = *rec.FindHandle;
    while (listing.Next < listing.Names.size()) {
        const std::string& name = listing.Names[listing.Next++];
        if (!DescribeEntry(listing, name, rec))
            continue;
        if ((rec.Attr & rec.ExcludeAttr) != 0)
            continue;
        return 0;
    }
    return kNoMoreFiles;
}

// Length in bytes of the character that starts at name[pos]; an invalid or incomplete sequence
// (and a NUL byte) counts as one byte. REQUIRES: pos < name.size().
std::size_t CharLength(std::string_view name, std::size_t pos) {
    return platform::CharLength(name.data() + pos, name.size() - pos);
}

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the characters `a` and `b` are the same for the mask: one-byte characters with ASCII
// letters regardless of case, longer ones byte for byte (a second byte that happens to be a
// letter is never folded).
bool SameCharacter(std::string_view a, std::string_view b) {
    if (a.size() == 1 && b.size() == 1)
        return UpperAscii(a[0]) == UpperAscii(b[0]);
    return a == b;
}

// Plain wildcard match ("*", "?", ASCII letters regardless of case), stepping name and mask a
// whole character at a time. Greedy with one backtrack point at the last "*": linear in practice,
// never exponential.
bool GlobMatch(std::string_view name, std::string_view mask) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t n = 0, m = 0;
    std::size_t starMask = kNone, starName = 0;
    while (n < name.size()) {
        const std::size_t nameLen = CharLength(name, n);
        const std::size_t maskLen = m < mask.size() ? CharLength(mask, m) : 0;
        if (maskLen == 1 && mask[m] == '*') {
            starMask = ++m;
            starName = n;
            continue;
        }
        if (maskLen == 1 && mask[m] == '?') {
            n += nameLen;
            ++m;
            continue;
        }
        if (maskLen != 0 && SameCharacter(name.substr(n, nameLen), mask.substr(m, maskLen))) {
            n += nameLen;
            m += maskLen;
            continue;
        }
        if (starMask == kNone)
            return false;
        starName += CharLength(name, starName);
        n = starName;
        m = starMask;
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

}  // namespace

TSearchRecW::~TSearchRecW() {
    FindCloseW(*this);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask.empty())
        return false;
    if (GlobMatch(name, mask))
        return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
        std::string_view stem = mask.substr(0, mask.size() - 2);
        return !stem.empty() && GlobMatch(name, stem);
    }
    return false;
}

bool FolderIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool ResolvedPath(const std::string& path, std::string& resolved) {
    if (path.empty())
        return false;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return false;
    try {
        resolved = real;
    } catch (...) {
        std::free(real);
        throw;
    }
    std::free(real);
    return true;
}

int FindFirstW(const std::string& pattern, std::uint32_t requested, TSearchRecW& rec) {
    FindCloseW(rec);
    rec.ExcludeAttr = kFilterableAttrs & ~requested;

    std::string::size_type slash = pattern.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (mask.empty())
        return ENOENT;

    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return errno != 0 ? errno : ENOENT;

    auto* listing = new TFindListing;
    listing->Folder = std::move(folder);
    try {
        for (;;) {
            errno = 0;
            struct dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            if (MatchesMask(entry->d_name, mask))
                listing->Names.emplace_back(entry->d_name);
        }
    } catch (...) {
        ::closedir(dir);
        delete listing;
        throw;
    }
    int readError = errno;
    ::closedir(dir);
    if (readError != 0 && listing->Names.empty()) {
        delete listing;
        return readError;
    }
    if (listing->Names.empty()) {
        delete listing;
        return ENOENT;
    }

    rec.FindHandle = listing;
    int rc = NextPassingEntry(rec);
    if (rc != 0)
        FindCloseW(rec);
    return rc;
}

int FindNextW(TSearchRecW& rec) {
    if (rec.FindHandle == nullptr)
        return kNoMoreFiles;
    return NextPassingEntry(rec);
}

void FindCloseW(TSearchRecW& rec) {
    delete rec.FindHandle;
    rec.FindHandle = nullptr;
}

}  // namespace qm
