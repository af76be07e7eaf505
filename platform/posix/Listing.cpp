/*
 * Walks a folder's entries one at a time and answers questions about single paths with POSIX
 * calls. The listing object owns one directory stream: Open closes the previous stream before
 * opening another, Next reads from the current one and so needs a successful Open first, and the
 * destructor closes whatever is left. The free functions below share no state with it and report
 * failure by returning false.
 */
#include "platform/Listing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace qm::platform {

struct TFolderListing::Impl {
    DIR* Dir = nullptr;
};

TFolderListing::TFolderListing() : impl_(std::make_unique<Impl>()) {}

TFolderListing::~TFolderListing() {
    Close();
}

TStatus TFolderListing::Open(const std::string& folder) {
    Close();
    impl_->Dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (impl_->Dir == nullptr)
        return TStatus::Error(errno != 0 ? errno : ENOENT);
    return TStatus();
}

bool TFolderListing::Next(std::string& name, TStatus& status) {
    status = TStatus();
    // readdir returns null both at the end of the folder and on failure, and leaves errno alone at
    // the end. Clearing errno first is what lets the test below tell the two apart.
    errno = 0;
    const struct dirent* entry = ::readdir(impl_->Dir);
    if (entry == nullptr) {
        if (errno != 0)
            status = TStatus::FromErrno();
        return false;
    }
    name = entry->d_name;
    return true;
}

void TFolderListing::Close() {
    if (impl_->Dir != nullptr) {
        ::closedir(impl_->Dir);
        impl_->Dir = nullptr;
    }
}

bool DescribeEntry(const std::string& path, TEntryInfo& info) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    info.IsSymbolicLink = S_ISLNK(st.st_mode);
    // The link flag comes from lstat, while the fields below describe the link's target when stat
    // can reach it.
    if (info.IsSymbolicLink) {
        struct stat target;
        if (::stat(path.c_str(), &target) == 0)
            st = target;  // else dangling: the link itself is described
    }
    info.IsFolder = S_ISDIR(st.st_mode);
    info.IsRegularFile = S_ISREG(st.st_mode);
    // True when nobody has a write bit: mode 0444 gives true, while 0644 & 0222 leaves 0200 and
    // gives false.
    info.ReadOnly = (st.st_mode & 0222) == 0;
    info.Device = static_cast<std::uint64_t>(st.st_dev);
    info.Inode = static_cast<std::uint64_t>(st.st_ino);
    info.Size = static_cast<std::uint64_t>(st.st_size);
    info.ModifiedTime = static_cast<std::int64_t>(st.st_mtime);
    return true;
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
    // The assignment can throw when memory runs out, and realpath's malloc'd buffer must be freed
    // on that way out too.
    try {
        resolved = real;
    } catch (...) {
        std::free(real);
        throw;
    }
    std::free(real);
    return true;
}

bool LocalTime(std::int64_t seconds, TLocalTime& local) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr)
        return false;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
    local =
        TLocalTime{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
    return true;
}

}  // namespace qm::platform
