#include "scan/FindFileW.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Listing.h"

namespace qm {

// The snapshot of one listing: the folder prefix used to reach its entries and the names that
// matched the mask, in the order the folder listed them.
struct TFindListing {
    std::string Folder;  // "" for the current folder, else ends with a separator
    std::vector<std::string> Names;
    std::size_t Next = 0;  // index of the next name to look at
};

namespace {

constexpr std::uint32_t kFilterableAttrs =
    kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrFolder;

std::uint32_t DosDateTime(std::int64_t seconds) {
    platform::TLocalTime lt;
    if (!platform::LocalTime(seconds, lt))
        return 0;
    if (lt.Year < 1980 || lt.Year > 2107)
        return 0;
    std::uint32_t date =
        static_cast<std::uint32_t>(((lt.Year - 1980) << 9) | (lt.Month << 5) | lt.Day);
    std::uint32_t time =
        static_cast<std::uint32_t>((lt.Hour << 11) | (lt.Minute << 5) | (lt.Second / 2));
    return (date << 16) | time;
}

// Looks at the entry `name` of `listing`. Returns false iff the entry no longer exists.
bool DescribeEntry(const TFindListing& listing, const std::string& name, TSearchRecW& rec) {
    platform::TEntryInfo info;
    if (!platform::DescribeEntry(listing.Folder + name, info))
        return false;

    TFindDataW& fd = rec.FindData;
    fd.FileName = name;
    fd.IsFolder = info.IsFolder;
    fd.IsRegularFile = info.IsRegularFile;
    fd.IsSymbolicLink = info.IsSymbolicLink;
    fd.Device = info.Device;
    fd.Inode = info.Inode;
    fd.FileSize = info.Size;
    fd.ModifiedTime = info.ModifiedTime;

    std::uint32_t attr = 0;
    if (info.ReadOnly)
        attr |= kAttrReadOnly;
    if (info.Hidden || (!name.empty() && name[0] == '.'))
        attr |= kAttrHidden;
    if (info.System)
        attr |= kAttrSystem;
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

int FindFirstW(const std::string& pattern, std::uint32_t requested, TSearchRecW& rec) {
    FindCloseW(rec);
    rec.ExcludeAttr = kFilterableAttrs & ~requested;

    std::string::size_type slash = pattern.size();
    while (slash > 0 && !platform::IsPathSeparator(pattern[slash - 1]))
        --slash;
    std::string folder = pattern.substr(0, slash);
    std::string mask = pattern.substr(slash);
    if (mask.empty())
        return ENOENT;

    platform::TFolderListing dir;
    if (platform::TStatus status = dir.Open(folder); !status.Ok())
        return status.Errno();

    auto listing = std::make_unique<TFindListing>();
    listing->Folder = std::move(folder);
    std::string name;
    platform::TStatus readStatus;
    while (dir.Next(name, readStatus)) {
        if (MatchesMask(name, mask))
            listing->Names.push_back(name);
    }
    dir.Close();
    if (!readStatus.Ok() && listing->Names.empty())
        return readStatus.Errno();
    if (listing->Names.empty())
        return ENOENT;

    rec.FindHandle = listing.release();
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
