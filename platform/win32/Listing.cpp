/*
 * Walks a folder entry by entry and answers questions about single paths through Win32 calls. A
 * listing is a find handle with a one-entry buffer: opening it already fetches the first entry,
 * which Next gives out before asking the system for another. Listing failures come back as errno
 * values in a TStatus, while the free functions just return false.
 */
#include <windows.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/Listing.h"
#include "platform/win32/WideText.h"

namespace qm::platform {

namespace {

// The errno value a listing fails with for the Windows error `code`.
int ListingErrno(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        // Codes not named above become a general I/O error, so a failure never turns into errno 0.
        default:
            return EIO;
    }
}

// Seconds since 1970 of a FILETIME (100 ns ticks since 1601).
std::int64_t UnixSeconds(const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    // The subtraction is signed, so times before 1970 come out negative. For example,
    // 116'444'736'015'000'000 ticks are 11'644'473'601 whole seconds, which gives 1.
    return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600LL;
}

// `path` opened for its information only (folders too), or INVALID_HANDLE_VALUE.
HANDLE OpenForInformation(const std::string& path) {
    // Zero access asks for metadata only, and CreateFile opens a folder only with
    // FILE_FLAG_BACKUP_SEMANTICS. The caller closes the handle.
    return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Pending is true only while Find is a valid search handle.
struct TFolderListing::Impl {
    HANDLE Find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW Data{};
    bool Pending = false;  // `data` holds an entry Next has not yet given
};

TFolderListing::TFolderListing() : impl_(std::make_unique<Impl>()) {}

TFolderListing::~TFolderListing() {
    Close();
}

TStatus TFolderListing::Open(const std::string& folder) {
    // Ends an earlier search first, so its handle is not leaked and a failed Open leaves nothing
    // to list.
    Close();
    // An empty name means the current folder: "" becomes ".\*", "src" becomes "src\*", and "C:\"
    // becomes "C:\*".
    std::string pattern = folder.empty() ? std::string(".") : folder;
    if (!IsPathSeparator(pattern.back()))
        pattern += '\\';
    pattern += '*';
    impl_->Find = ::FindFirstFileW(Wide(pattern).c_str(), &impl_->Data);
    if (impl_->Find == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute query below may overwrite the last error.
        const DWORD code = ::GetLastError();
        // A folder with no entry at all (a drive's empty root) is an empty listing.
        if (code == ERROR_FILE_NOT_FOUND)
            return TStatus();
        // A file where the folder should be reads as "path not found": it is not a folder.
        const DWORD attributes =
            ::GetFileAttributesA(pattern.substr(0, pattern.size() - 2).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return TStatus::Error(ENOTDIR);
        return TStatus::Error(ListingErrno(code));
    }
    impl_->Pending = true;
    return TStatus();
}

bool TFolderListing::Next(std::string& name, TStatus& status) {
    status = TStatus();
    // Not opened, closed, or a folder without entries: the end, with an OK status.
    if (impl_->Find == INVALID_HANDLE_VALUE)
        return false;
    // The order of the test matters: fetching while an entry is pending would overwrite it unseen.
    if (!impl_->Pending && !::FindNextFileW(impl_->Find, &impl_->Data)) {
        const DWORD code = ::GetLastError();
        // False means either the end or a failure; only `status` tells them apart.
        if (code != ERROR_NO_MORE_FILES)
            status = TStatus::Error(ListingErrno(code));
        return false;
    }
    impl_->Pending = false;
    // Names are not filtered, so "." and ".." reach the caller too.
    name = Narrow(impl_->Data.cFileName);
    return true;
}

void TFolderListing::Close() {
    if (impl_->Find != INVALID_HANDLE_VALUE) {
        ::FindClose(impl_->Find);
        // Reset so that a second Close, or the destructor after it, does not close the handle
        // again.
        impl_->Find = INVALID_HANDLE_VALUE;
    }
    impl_->Pending = false;
}

bool DescribeEntry(const std::string& path, TEntryInfo& info) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    info = TEntryInfo();
    info.IsFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Whatever is not a folder counts as a regular file here.
    info.IsRegularFile = !info.IsFolder;
    info.ReadOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.Hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    info.System = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    info.Size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.ModifiedTime = UnixSeconds(data.ftLastWriteTime);
    HANDLE h = OpenForInformation(path);
    // The identity is optional: if the open or the query fails, Device and Inode keep their
    // defaults and the call still succeeds.
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION file;
        if (::GetFileInformationByHandle(h, &file)) {
            info.Device = file.dwVolumeSerialNumber;
            info.Inode = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
        }
        ::CloseHandle(h);
    }
    return true;
}

bool FolderIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    if (path.empty())
        return false;
    HANDLE h = OpenForInformation(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION file;
    const bool folder = ::GetFileInformationByHandle(h, &file) &&
                        (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ::CloseHandle(h);
    // The outputs are written only for a folder; `file` holds nothing usable if the query failed.
    if (!folder)
        return false;
    device = file.dwVolumeSerialNumber;
    inode = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
    return true;
}

bool ResolvedPath(const std::string& path, std::string& resolved) {
    // Existence is checked separately, since GetFullPathNameA works on the text alone and would
    // accept a missing path.
    if (path.empty() || ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    std::vector<char> buf(MAX_PATH + 1);
    for (;;) {
        const DWORD n =
            ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0)
            return false;
        // On success n leaves out the terminating NUL and is below the buffer size; otherwise it
        // is the size needed, and the loop tries again.
        if (n < buf.size()) {
            resolved.assign(buf.data(), n);
            return true;
        }
        buf.resize(n + 1);
    }
}

bool LocalTime(std::int64_t seconds, TLocalTime& local) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm lt;
    if (::localtime_s(&lt, &t) != 0)
        return false;
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    local =
        TLocalTime{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
    return true;
}

}  // namespace qm::platform
