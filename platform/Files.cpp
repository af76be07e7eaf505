#include "platform/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qm::platform {

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string ModuleFileName() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

int OpenFileForRead(const std::string& path, std::uint64_t& size, int& error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

bool ReadFully(int fd, void* dst, std::size_t n) {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
        // Linux transfers at most about 2 GiB per call.
        std::size_t chunk = n < (std::size_t{1} << 30) ? n : (std::size_t{1} << 30);
        ssize_t got = ::read(fd, p, chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void CloseFile(int fd) {
    if (fd >= 0)
        ::close(fd);
}

namespace {

// `path` with its symbolic links followed to the file they finally name (which may not exist
// yet). Relative link contents count from the link's folder.
std::string FollowLinks(const std::string& path) {
    std::string cur = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return cur;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
            return cur;
        std::string link(buf.data(), static_cast<std::size_t>(n));
        if (link[0] == '/') {
            cur = link;
        } else {
            auto slash = cur.rfind('/');
            cur = (slash == std::string::npos) ? link : cur.substr(0, slash + 1) + link;
        }
    }
    return cur;  // a loop: the later open reports ELOOP
}

unsigned long long TempNameSalt() {
    static std::atomic<unsigned long long> counter{0};
    auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    return (now * 0x9E3779B97F4A7C15ull) ^ (counter.fetch_add(1) << 20) ^
           static_cast<unsigned long long>(::getpid());
}

}  // namespace

TAtomicFileWriter::~TAtomicFileWriter() {
    Abort();
}

void TAtomicFileWriter::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

int TAtomicFileWriter::Open(const std::string& target) {
    Abort();
    if (target.empty())
        return ENOENT;
    finalPath_ = FollowLinks(target);
    replacing_ = false;
    struct stat st;
    if (::stat(finalPath_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        if ((st.st_mode & 0222) == 0)
            return EACCES;
        if (::faccessat(AT_FDCWD, finalPath_.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
        replacing_ = true;
        if (!modeSet_)
            mode_ = st.st_mode & 07777;
        haveOwner_ = true;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    } else if (errno != ENOENT) {
        return errno;
    }
    auto slash = finalPath_.rfind('/');
    std::string dir =
        (slash == std::string::npos) ? std::string() : finalPath_.substr(0, slash + 1);
    std::string base = (slash == std::string::npos) ? finalPath_ : finalPath_.substr(slash + 1);
    if (base.size() > 200)
        base.resize(200);  // room for the suffix within NAME_MAX
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", TempNameSalt());
        std::string temp = dir + "." + base + suffix;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = temp;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

void TAtomicFileWriter::SetMode(unsigned mode) {
    mode_ = mode & 07777;
    modeSet_ = true;
}

bool TAtomicFileWriter::Write(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        std::size_t chunk = n < (std::size_t{1} << 30) ? n : (std::size_t{1} << 30);
        ssize_t put = ::write(fd_, p, chunk);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

int TAtomicFileWriter::Commit(bool& writeFailed) {
    writeFailed = false;
    if (haveOwner_) {
        // Keeps owner and group where permitted; done before chmod, which it could clear.
        if (::fchown(fd_, uid_, gid_) != 0) { /* not permitted: the file stays ours */
        }
    }
    if (replacing_ || modeSet_) {
        if (::fchmod(fd_, mode_) != 0) {
            int err = errno;
            Abort();
            return err;
        }
    }
    // A replaced file must never be left empty or partial after a crash: sync before rename.
    if (replacing_ && ::fsync(fd_) != 0) {
        int err = errno;
        writeFailed = true;
        Abort();
        return err;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        writeFailed = true;
        Abort();
        return err;
    }
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        int err = errno;
        Abort();
        return err;
    }
    tempPath_.clear();
    return 0;
}

bool CopyFileReplace(const std::string& source, const std::string& target) {
    std::uint64_t size = 0;
    int error = 0;
    int in = OpenFileForRead(source, size, error);
    if (in < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(in, &st) == 0;
    TAtomicFileWriter out;
    if (ok) {
        out.SetMode(st.st_mode & 07777);
        ok = out.Open(target) == 0;
    }
    std::vector<char> buf;
    if (ok)
        buf.resize(std::size_t{1} << 20);
    while (ok) {
        ssize_t got = ::read(in, buf.data(), buf.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        ok = out.Write(buf.data(), static_cast<std::size_t>(got));
    }
    ::close(in);
    bool writeFailed = false;
    return ok && out.Commit(writeFailed) == 0;
}

}  // namespace qm::platform
