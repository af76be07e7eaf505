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

TStatus RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? TStatus() : TStatus::FromErrno();
}

std::string ModuleFileName() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

TFileKind KindOf(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return TFileKind::Missing;
    if (S_ISREG(st.st_mode))
        return TFileKind::Regular;
    return S_ISDIR(st.st_mode) ? TFileKind::Folder : TFileKind::Stream;
}

bool SameFile(const std::string& path, TFileHandle fd) {
    struct stat a, b;
    return !path.empty() && ::stat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsTerminal(TFileHandle fd) {
    return ::isatty(fd) == 1;
}

TStatus OpenFileForRead(const std::string& path, TFileHandle& fd, std::uint64_t& size) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return TStatus::FromErrno();
    struct stat st;
    TStatus status;
    if (::fstat(fd, &st) != 0) {
        status = TStatus::FromErrno();
    } else if (!S_ISREG(st.st_mode)) {
        status = TStatus::Error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (!status.Ok()) {
        ::close(fd);
        fd = -1;
        return status;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return status;
}

TStatus OpenInputForRead(const std::string& path, TFileHandle& fd, std::uint64_t& size) {
    // No O_NONBLOCK: a FIFO is waited on until its writer comes, as any reader of it would.
    fd = RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0)
        return TStatus::FromErrno();
    struct stat st;
    TStatus status;
    if (::fstat(fd, &st) != 0) {
        status = TStatus::FromErrno();
    } else if (S_ISDIR(st.st_mode)) {
        status = TStatus::Error(EISDIR);
    }
    if (!status.Ok()) {
        ::close(fd);
        fd = -1;
        return status;
    }
    size = InputSizeHint(fd);
    return status;
}

std::uint64_t InputSizeHint(TFileHandle fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        at = 0;
    return at < st.st_size ? static_cast<std::uint64_t>(st.st_size - at) : 0;
}

TStatus OpenStreamForWrite(const std::string& path, TFileHandle& fd) {
    fd = -1;
    switch (KindOf(path)) {
        case TFileKind::Missing:
            return TStatus::Error(ENOENT);
        case TFileKind::Folder:
            return TStatus::Error(EISDIR);
        case TFileKind::Regular:
            return TStatus::Error(EINVAL);
        case TFileKind::Stream:
            break;
    }
    fd = RetryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); });
    return fd < 0 ? TStatus::FromErrno() : TStatus();
}

void WidenPipe(TFileHandle fd) {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Advice only: an unprivileged process may be held to a smaller size.
        (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
#else
    (void)fd;
#endif
}

// Linux transfers at most about 2 GiB per read or write call.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

TStatus ReadSome(TFileHandle fd, void* dst, std::size_t n, std::size_t& got) {
    got = 0;
    std::size_t chunk = n < kMaxTransfer ? n : kMaxTransfer;
    ssize_t r = RetryOnInterrupt([&] { return ::read(fd, dst, chunk); });
    if (r < 0)
        return TStatus::FromErrno();
    got = static_cast<std::size_t>(r);
    return TStatus();
}

TStatus ReadFully(TFileHandle fd, void* dst, std::size_t n) {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
        std::size_t chunk = n < kMaxTransfer ? n : kMaxTransfer;
        ssize_t got = RetryOnInterrupt([&] { return ::read(fd, p, chunk); });
        if (got < 0)
            return TStatus::FromErrno();
        if (got == 0)
            return TStatus::Error(EIO);
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return TStatus();
}

TStatus WriteFully(TFileHandle fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        std::size_t chunk = n < kMaxTransfer ? n : kMaxTransfer;
        ssize_t put = RetryOnInterrupt([&] { return ::write(fd, p, chunk); });
        if (put < 0)
            return TStatus::WriteError(errno);
        if (put == 0)
            return TStatus::WriteError(EIO);
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return TStatus();
}

void CloseFile(TFileHandle fd) {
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

// Copies everything readable from `in` to `target` by atomic replace, with the permission bits
// of `in`.
TStatus CopyToTarget(int in, const std::string& target) {
    struct stat st;
    if (::fstat(in, &st) != 0)
        return TStatus::FromErrno();
    TAtomicFileWriter out;
    out.SetMode(st.st_mode & 07777);
    if (TStatus status = out.Open(target); !status.Ok())
        return status;
    std::vector<char> buf(std::size_t{1} << 20);
    for (;;) {
        ssize_t got = RetryOnInterrupt([&] { return ::read(in, buf.data(), buf.size()); });
        if (got < 0)
            return TStatus::FromErrno();
        if (got == 0)
            break;
        if (TStatus status = out.Write(buf.data(), static_cast<std::size_t>(got)); !status.Ok())
            return status;
    }
    return out.Commit();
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

TStatus TAtomicFileWriter::Open(const std::string& target) {
    Abort();
    if (target.empty())
        return TStatus::Error(ENOENT);
    finalPath_ = FollowLinks(target);
    if (TStatus status = InspectTarget(); !status.Ok())
        return status;
    return CreateTemporary();
}

// Learns whether the target exists and may be replaced, and the mode and owner it keeps.
TStatus TAtomicFileWriter::InspectTarget() {
    replacing_ = false;
    struct stat st;
    if (::stat(finalPath_.c_str(), &st) != 0)
        return errno == ENOENT ? TStatus() : TStatus::FromErrno();
    if (S_ISDIR(st.st_mode))
        return TStatus::Error(EISDIR);
    if (!S_ISREG(st.st_mode))
        return TStatus::Error(EINVAL);
    if ((st.st_mode & 0222) == 0)
        return TStatus::Error(EACCES);
    if (::faccessat(AT_FDCWD, finalPath_.c_str(), W_OK, AT_EACCESS) != 0)
        return TStatus::FromErrno();
    replacing_ = true;
    if (!modeSet_)
        mode_ = st.st_mode & 07777;
    haveOwner_ = true;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    return TStatus();
}

// Creates the temporary file beside the target under a fresh name.
TStatus TAtomicFileWriter::CreateTemporary() {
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
            return TStatus();
        }
        if (errno != EEXIST)
            return TStatus::FromErrno();
    }
    return TStatus::Error(EEXIST);
}

void TAtomicFileWriter::SetMode(unsigned mode) {
    mode_ = mode & 07777;
    modeSet_ = true;
}

TStatus TAtomicFileWriter::Write(const void* data, std::size_t n) {
    return WriteFully(fd_, data, n);
}

// Ends the write with `status` (a failure): the temporary file goes.
TStatus TAtomicFileWriter::Fail(TStatus status) {
    Abort();
    return status;
}

TStatus TAtomicFileWriter::Commit() {
    if (haveOwner_) {
        // Keeps owner and group where permitted; done before chmod, which it could clear.
        if (::fchown(fd_, uid_, gid_) != 0) { /* not permitted: the file stays ours */
        }
    }
    if ((replacing_ || modeSet_) && ::fchmod(fd_, mode_) != 0)
        return Fail(TStatus::FromErrno());
    // A replaced file must never be left empty or partial after a crash: sync before rename.
    if (replacing_ && ::fsync(fd_) != 0)
        return Fail(TStatus::WriteError(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return Fail(TStatus::WriteError(errno));
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
        return Fail(TStatus::FromErrno());
    tempPath_.clear();
    return TStatus();
}

TStatus CopyFileReplace(const std::string& source, const std::string& target) {
    TFileHandle in = kNoFile;
    std::uint64_t size = 0;
    if (TStatus status = OpenFileForRead(source, in, size); !status.Ok())
        return status;
    TStatus status = CopyToTarget(in, target);
    ::close(in);
    return status;
}

}  // namespace qm::platform
