#include "platform/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FilesShared.h"
#include "platform/TempFiles.h"

namespace qm::platform {

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MayWrite(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 &&
           ::access(path.c_str(), W_OK) == 0;
}

TStatus CheckPathLength(const std::string& path) {
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) != 0 && errno == ENAMETOOLONG)
        return TStatus::Error(ENAMETOOLONG);
    return TStatus();
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

namespace {

// The descriptor an entry `name` of the resolved folder `folder` stands for, or -1 when the
// folder is not this process's descriptor folder (/proc/PID/fd or /proc/PID/task/TID/fd).
int DescriptorEntry(const std::string& folder, const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != name.npos)
        return -1;
    const std::string own = "/proc/" + std::to_string(::getpid());
    const bool ownFolder =
        folder == own + "/fd" || (folder.rfind(own + "/task/", 0) == 0 && folder.size() > 3 &&
                                  folder.compare(folder.size() - 3, 3, "/fd") == 0);
    return ownFolder ? std::stoi(name) : -1;
}

}  // namespace

bool IsOwnDescriptorName(const std::string& path, TFileHandle& fd) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    // Each hop: resolve the folder, look at the entry; follow the entry while it is a link.
    for (int hop = 0; hop < 40 && !ec; ++hop) {
        const fs::path folder = fs::canonical(at.parent_path(), ec);
        if (ec)
            return false;
        const std::string name = at.filename().string();
        if (const int entry = DescriptorEntry(folder.string(), name); entry >= 0) {
            fd = entry;
            return true;
        }
        const fs::path entryPath = folder / name;
        if (!fs::is_symlink(fs::symlink_status(entryPath, ec)) || ec)
            return false;
        const fs::path target = fs::read_symlink(entryPath, ec);
        at = target.is_absolute() ? target : folder / target;
    }
    return false;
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

TStatus NotAStream(TFileKind kind) {
    return TStatus::Error(kind == TFileKind::Missing  ? ENOENT
                          : kind == TFileKind::Folder ? EISDIR
                                                      : EINVAL);
}

TStatus OpenExistingForWrite(const std::string& path, TFileHandle& fd) {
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
    CallReadHook(fd);
    return TStatus();
}

namespace {
std::atomic<bool> brokenPipe{false};
}  // namespace

bool WroteToBrokenPipe() {
    return brokenPipe.load(std::memory_order_relaxed);
}

void StartWriteback(TFileHandle fd, std::uint64_t offset, std::uint64_t bytes) {
#if defined(__linux__)
    ::sync_file_range(static_cast<int>(fd), static_cast<off64_t>(offset),
                      static_cast<off64_t>(bytes), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)bytes;
#endif
}

TStatus WriteFully(TFileHandle fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        std::size_t chunk = n < kMaxTransfer ? n : kMaxTransfer;
        ssize_t put = RetryOnInterrupt([&] { return ::write(fd, p, chunk); });
        if (put < 0) {
            if (errno == EPIPE)
                brokenPipe.store(true, std::memory_order_relaxed);
            return TStatus::WriteError(errno);
        }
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

// How a folder is opened for lookups in it: O_PATH (Linux) needs no read permission, O_SEARCH
// (POSIX.1-2008) is the same where it exists; elsewhere the folder must also be readable.
#if defined(O_PATH)
constexpr int kLookupOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kLookupOnly = O_SEARCH;
#else
constexpr int kLookupOnly = O_RDONLY;
#endif

// A folder opened for path lookups only (kLookupOnly), closed with the object.
class TFolder {
  public:
    TFolder() = default;
    explicit TFolder(int fd) : fd_(fd) {}
    ~TFolder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFolder(TFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFolder& operator=(TFolder&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// Opens the folder `name` in `at` without following a link at `name` itself.
TStatus OpenFolder(int at, const char* name, TFolder& folder) {
    int fd = ::openat(at, name, kLookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return TStatus::FromErrno();
    folder = TFolder(fd);
    return TStatus();
}

// Puts the components of `path` in front of `parts`, in order; empty ones are dropped, and a
// trailing "/" adds ".", so that such a path names a folder.
void PrependComponents(const std::string& path, std::deque<std::string>& parts) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            found.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (!path.empty() && path.back() == '/')
        found.push_back(".");
    parts.insert(parts.begin(), found.begin(), found.end());
}

// The kernel's protected-symlinks rule: a link in a sticky, world-writable folder is followed
// only by its owner, or when the folder's owner owns it too. EACCES otherwise.
TStatus MayFollowLink(int folder, const struct stat& link) {
    struct stat dir;
    if (::fstat(folder, &dir) != 0)
        return TStatus::FromErrno();
    const bool shared = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid)
        return TStatus();
    return TStatus::Error(EACCES);
}

// The content of the link `name` in `folder`.
TStatus ReadLink(int folder, const std::string& name, std::string& content) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlinkat(folder, name.c_str(), buf.data(), buf.size());
        if (n < 0)
            return TStatus::FromErrno();
        if (static_cast<std::size_t>(n) < buf.size()) {
            content.assign(buf.data(), static_cast<std::size_t>(n));
            return TStatus();
        }
        buf.resize(buf.size() * 2);
    }
}

// Follows the link `name` in `folder` (`link` is its lstat) if MayFollowLink allows: its
// content goes in front of `parts`, and an absolute one restarts `folder` at "/".
TStatus FollowLink(TFolder& folder, const std::string& name, const struct stat& link,
                   std::deque<std::string>& parts) {
    if (TStatus status = MayFollowLink(folder.Get(), link); !status.Ok())
        return status;
    std::string content;
    if (TStatus status = ReadLink(folder.Get(), name, content); !status.Ok())
        return status;
    if (content.empty())
        return TStatus::Error(ENOENT);
    PrependComponents(content, parts);
    return content[0] == '/' ? OpenFolder(AT_FDCWD, "/", folder) : TStatus();
}

// Where a write lands: the folder that holds the target's final name, and what stands there.
struct TTarget {
    TFolder Folder;
    std::string Name;
    bool Exists = false;  // something other than a link to be replaced stands at `name`
    struct stat St {};
};

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

// Walks `path` one component at a time, following links under MayFollowLink, to the folder of
// its final name. A link at the final name is followed only if `followFinal`. Relative link
// contents count from the link's folder; ".." is the folder's real parent, as in the kernel.
TStatus ResolveTarget(const std::string& path, bool followFinal, TTarget& out) {
    std::deque<std::string> parts;
    PrependComponents(path, parts);
    TFolder folder;
    if (TStatus status = OpenFolder(AT_FDCWD, path[0] == '/' ? "/" : ".", folder); !status.Ok())
        return status;
    for (int links = 0; !parts.empty();) {
        std::string name = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        struct stat st;
        if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return TStatus::FromErrno();
            out = TTarget{std::move(folder), std::move(name), false, {}};
            return TStatus();
        }
        if (S_ISLNK(st.st_mode) && (!last || followFinal)) {
            if (++links > kMaxLinks)
                return TStatus::Error(ELOOP);
            if (TStatus status = FollowLink(folder, name, st, parts); !status.Ok())
                return status;
            continue;
        }
        if (last) {
            out = TTarget{std::move(folder), std::move(name), !S_ISLNK(st.st_mode), st};
            return TStatus();
        }
        TFolder next;
        if (TStatus status = OpenFolder(folder.Get(), name.c_str(), next); !status.Ok())
            return status;
        folder = std::move(next);
    }
    return TStatus::Error(ENOENT);  // not reached: a non-empty path has a final component
}

TFileIdentity IdentityOf(const struct stat& st) {
    TFileIdentity id;
    id.Device = static_cast<std::uint64_t>(st.st_dev);
    id.Inode = static_cast<std::uint64_t>(st.st_ino);
    id.Size = static_cast<std::uint64_t>(st.st_size);
    id.MtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    id.MtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    id.CtimeSec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    id.CtimeNsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return id;
}

// The process's umask: read from /proc/self/status where it is shown (Linux 4.7 and later), so
// that no other thread ever sees it changed; else set and set back under a lock.
unsigned CurrentUmask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return mask & 0777;
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return static_cast<unsigned>(mask) & 0777;
}

// Whether the extended attribute `name` is carried over to a replacing file or a copy: the ACL,
// and the user and security namespaces (other system.* and trusted.* ones are the system's own).
bool CarriedAttribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "security.", 9) == 0 ||
           std::strcmp(name, "system.posix_acl_access") == 0;
}

// Copies the carried extended attributes of `from` to `to`. One the system will not let be read
// or set (a security label only the system sets, a file system without them) is passed over,
// but the ACL must come along: without it the permission bits alone could widen access.
TStatus CopyAttributes(int from, int to) {
    std::vector<char> names(1024);
    ssize_t n;
    while ((n = ::flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (n <= 0)
        return TStatus();  // none, or none to be had (ENOTSUP)
    std::vector<char> value(256);
    for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
        if (!CarriedAttribute(name))
            continue;
        ssize_t size;
        while ((size = ::fgetxattr(from, name, value.data(), value.size())) < 0 && errno == ERANGE)
            value.resize(value.size() * 4);
        const bool acl = std::strcmp(name, "system.posix_acl_access") == 0;
        if (size < 0 ||
            ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) {
            if (acl)
                return TStatus::FromErrno();
        }
    }
    return TStatus();
}

// Takes a write lease on the open target `fd`, which Linux grants only while no other
// descriptor of the file is open, and which tells of any later opener (their open waits until
// the lease is let go). Its break signal is one that is ignored unless handled, so that an
// opener never ends this process. Returns true iff the lease is held; `busy` is set when it was
// refused because the file is open elsewhere.
bool TakeLease(int fd, bool& busy) {
    busy = false;
#if defined(F_SETLEASE) && defined(F_SETSIG)
    (void)::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
        return true;
    busy = errno == EAGAIN;
#else
    (void)fd;
#endif
    return false;
}

// Whether the lease on `fd` is still whole: no one opened the file since it was taken.
bool LeaseWhole(int fd) {
#if defined(F_GETLEASE)
    return ::fcntl(fd, F_GETLEASE) == F_WRLCK;
#else
    (void)fd;
    return true;
#endif
}

// The existing target of a commit, open for reading: where its attributes and a backup's bytes
// come from and what the lease is held on. Closing it lets the lease go.
class TTargetFile {
  public:
    ~TTargetFile() { Close(); }
    int Fd = -1;
    bool Leased = false;
    void Close() {
        if (Fd < 0)
            return;
        if (Leased)
            (void)::fcntl(Fd, F_SETLEASE, F_UNLCK);
        ::close(Fd);
        Fd = -1;
        Leased = false;
    }
};

// Copies the bytes of `in` from its start to its end into `out` (pread: the offset of `in` is
// neither used nor moved).
TStatus CopyBytes(int in, TAtomicFileWriter& out) {
    std::vector<char> buf(std::size_t{1} << 20);
    for (off_t at = 0;;) {
        ssize_t got = RetryOnInterrupt([&] { return ::pread(in, buf.data(), buf.size(), at); });
        if (got < 0)
            return TStatus::FromErrno();
        if (got == 0)
            return TStatus();
        if (TStatus status = out.Write(buf.data(), static_cast<std::size_t>(got)); !status.Ok())
            return status;
        at += got;
    }
}

// Copies everything readable from `in` to `target` by atomic replace, with the permission bits
// of `in`. A link at `target` is replaced, not written through.
TStatus CopyToTarget(TFileHandle in, const std::string& target) {
    struct stat st;
    if (::fstat(in, &st) != 0)
        return TStatus::FromErrno();
    TAtomicFileWriter out;
    out.SetMode(st.st_mode & 07777);
    out.SetOwner(st.st_uid, st.st_gid);
    out.SetCopyOf(in);
    if (TStatus status = out.Open(target, TAtomicFileWriter::TFinalLink::Replace); !status.Ok())
        return status;
    if (TStatus status = CopyBytes(in, out); !status.Ok())
        return status;
    return out.Commit();
}

TStatus WriteBackupOf(const std::string& source, const TFileIdentity& loaded,
                      const std::string& backupPath, TFileHandle targetFd);

}  // namespace

TStatus IdentifyFile(TFileHandle fd, TFileIdentity& identity) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return TStatus::FromErrno();
    identity = IdentityOf(st);
    return TStatus();
}

bool IsRegularFile(TFileHandle fd) {
    struct stat st;
    return ::fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode);
}

// The POSIX writer's state: where Open settled the target, the temporary file's name there, the
// owner and attributes it takes, and the existing target held while Commit runs.
struct TAtomicFileWriter::Impl : TWriterState {
    int DirFd = -1;        // the target's folder, settled by Open
    std::string Name;      // the target's name in that folder
    std::string TempName;  // the temporary file's name in that folder
    bool OwnerSet = false;
    bool HaveOwner = false;
    unsigned Uid = 0, Gid = 0;
    int CopyOf = -1;                                  // the file whose attributes a copy takes
    std::uint64_t TargetDevice = 0, TargetInode = 0;  // the existing target settled by Open
    TTargetFile Held;                                 // that target, open during Commit

    void SetOwner(unsigned uid, unsigned gid) override;
    void SetCopyOf(TFileHandle source) override;
    TStatus Open(TFinalLink finalLink) override;
    TStatus SettleTarget(const std::string& path, TFinalLink finalLink);
    TStatus CreateTemporary();
    void RegisterForInterrupts();
    TStatus KeepOwner();
    void HoldTarget();
    TStatus MakeDurable() override;  // also takes the lease on an existing target
    bool TargetUnchanged() const override;
    TStatus WriteBackup() override;
    TStatus StillHeld() const override;
    TStatus PutInPlace() override;
    TStatus SyncFolder() const;
    void Abort() override;
};

std::unique_ptr<TWriterState> TAtomicFileWriter::NewState() {
    return std::make_unique<Impl>();
}

void TAtomicFileWriter::Impl::Abort() {
    Held.Close();
    if (Fd >= 0) {
        ::close(static_cast<int>(Fd));
        Fd = kNoFile;
    }
    if (!TempName.empty()) {
        ::unlinkat(DirFd, TempName.c_str(), 0);
        TempName.clear();
    }
    UnregisterTemporaryPath(TempToken);
    TempToken = -1;
    if (DirFd >= 0) {
        ::close(DirFd);
        DirFd = -1;
    }
}

TStatus TAtomicFileWriter::Impl::Open(TFinalLink finalLink) {
    if (Target.empty())
        return TStatus::Error(ENOENT);
    if (TStatus status = SettleTarget(Target, finalLink); !status.Ok())
        return status;
    return CreateTemporary();
}

// Finds the target's folder and name, and learns whether an existing file there may be
// replaced and which mode and owner it keeps.
TStatus TAtomicFileWriter::Impl::SettleTarget(const std::string& path, TFinalLink finalLink) {
    TTarget found;
    if (TStatus status = ResolveTarget(path, finalLink == TFinalLink::Follow, found); !status.Ok())
        return status;
    DirFd = found.Folder.Release();
    Name = std::move(found.Name);
    Replacing = false;
    HaveOwner = OwnerSet;
    if (!found.Exists) {
        if (!ModeSet)
            Mode = 0666 & ~CurrentUmask();
        return TStatus();
    }
    const struct stat& st = found.St;
    if (S_ISDIR(st.st_mode))
        return TStatus::Error(EISDIR);
    if (!S_ISREG(st.st_mode))
        return TStatus::Error(EINVAL);
    if ((st.st_mode & 0222) == 0)
        return TStatus::Error(EACCES);
    if (::faccessat(DirFd, Name.c_str(), W_OK, AT_EACCESS) != 0)
        return TStatus::FromErrno();
    if (st.st_nlink > 1 && CopyOf < 0)
        return TStatus::Refused(TStatus::TRefusal::HardLinks);
    Replacing = true;
    TargetDevice = static_cast<std::uint64_t>(st.st_dev);
    TargetInode = static_cast<std::uint64_t>(st.st_ino);
    if (!ModeSet)
        Mode = st.st_mode & 07777;
    if (!OwnerSet) {
        HaveOwner = true;
        Uid = st.st_uid;
        Gid = st.st_gid;
    }
    return TStatus();
}

// Creates the temporary file beside the target under a fresh name.
TStatus TAtomicFileWriter::Impl::CreateTemporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TemporaryNameFor(Name);
        // Owner-only from the start: nobody else may open it while it is written, nor read
        // what a killed process leaves of it.
        int created = ::openat(DirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (created >= 0) {
            Fd = created;
            TempName = temp;
            RegisterForInterrupts();
            return KeepOwner();
        }
        if (errno != EEXIST)
            return TStatus::FromErrno();
    }
    return TStatus::Error(EEXIST);
}

// Registers the temporary file's full path, so that an interrupt (Ctrl+C, SIGTERM) removes it.
// The folder's path is read back from its open descriptor; where that cannot be had, the
// target's folder as given stands in for it.
void TAtomicFileWriter::Impl::RegisterForInterrupts() {
    std::string folder;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", DirFd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n > 0) {
        folder.assign(buf, static_cast<std::size_t>(n));
    } else {
        folder = FolderOf(Target);
    }
    TempToken = RegisterTemporaryPath((folder == "/" ? std::string() : folder) + "/" + TempName);
}

// Gives the temporary file the owner and group it is to keep, before any byte is in it: the
// group alone where the owner cannot be given (a user who is not root), and a refusal when that
// owner is another user's whose file this replaces.
TStatus TAtomicFileWriter::Impl::KeepOwner() {
    if (!HaveOwner || ::fchown(static_cast<int>(Fd), Uid, Gid) == 0)
        return TStatus();
    (void)::fchown(static_cast<int>(Fd), static_cast<uid_t>(-1), Gid);
    if (Replacing && !OwnerSet && Uid != ::geteuid())
        return TStatus::Refused(TStatus::TRefusal::OwnerNotKept);
    return TStatus();
}

void TAtomicFileWriter::Impl::SetCopyOf(TFileHandle source) {
    CopyOf = static_cast<int>(source);
}

void TAtomicFileWriter::Impl::SetOwner(unsigned newUid, unsigned newGid) {
    Uid = newUid;
    Gid = newGid;
    OwnerSet = true;
}

// Whether the file at the target's name is still the expected one, unchanged.
bool TAtomicFileWriter::Impl::TargetUnchanged() const {
    struct stat st;
    if (::fstatat(DirFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    return IdentityOf(st) == Expected;
}

// Opens the existing target settled by Open, for its attributes and the lease. Where it cannot be
// read (a write-only file), or another file took the name since Open, none is held.
void TAtomicFileWriter::Impl::HoldTarget() {
    if (!Replacing)
        return;
    Held.Fd =
        ::openat(DirFd, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (Held.Fd >= 0 &&
        (::fstat(Held.Fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != TargetDevice ||
         static_cast<std::uint64_t>(st.st_ino) != TargetInode)) {
        Held.Close();
    }
}

// Gives the file its mode and attributes, syncs and closes it, and takes the lease on the
// existing target.
TStatus TAtomicFileWriter::Impl::MakeDurable() {
    HoldTarget();
    const int file = static_cast<int>(Fd);
    // The mode after the owner, which could clear set-id bits; the ACL after the mode, whose
    // group bits it sets.
    if (::fchmod(file, Mode) != 0)
        return TStatus::FromErrno();
    const int attributesFrom = CopyOf >= 0 ? CopyOf : Held.Fd;
    if (attributesFrom >= 0) {
        if (TStatus status = CopyAttributes(attributesFrom, file); !status.Ok())
            return status;
    }
    if (::fsync(file) != 0)
        return TStatus::WriteError(errno);
    RecordDurabilityStep("sync " + Name);
    Fd = kNoFile;
    if (::close(file) != 0)
        return TStatus::WriteError(errno);
    if (CopyOf < 0 && Held.Fd >= 0) {
        bool busy = false;
        Held.Leased = TakeLease(Held.Fd, busy);
        if (busy)
            return TStatus::Refused(TStatus::TRefusal::OpenElsewhere);
    }
    return TStatus();
}

TStatus TAtomicFileWriter::Impl::StillHeld() const {
    if (Held.Leased && !LeaseWhole(Held.Fd))
        return TStatus::Refused(TStatus::TRefusal::OpenElsewhere);
    return TStatus();
}

TStatus TAtomicFileWriter::Impl::PutInPlace() {
    if (::renameat(DirFd, TempName.c_str(), DirFd, Name.c_str()) != 0)
        return TStatus::FromErrno();
    RecordDurabilityStep("rename " + Name);
    TempName.clear();
    Held.Close();
    TStatus synced = SyncFolder();
    Abort();  // closes the folder and unregisters the temporary name
    return synced;
}

// Makes the rename durable: syncs the target's folder, where it can be opened for reading.
TStatus TAtomicFileWriter::Impl::SyncFolder() const {
    int folder = ::openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return TStatus();
    const int synced = ::fsync(folder);
    const int err = errno;
    ::close(folder);
    if (synced != 0 && err != EINVAL)
        return TStatus::WriteError(err);
    RecordDurabilityStep("sync folder of " + Name);
    return TStatus();
}

TStatus TAtomicFileWriter::Impl::WriteBackup() {
    return WriteBackupOf(BackupSource, BackupLoaded, BackupPath, Held.Fd);
}

TStatus BackupFile(const std::string& source, const TFileIdentity& loaded,
                   const std::string& backupPath) {
    return WriteBackupOf(source, loaded, backupPath, kNoFile);
}

namespace {

// Writes the backup of the loaded source: from the open target `targetFd` when that is the
// source (so that its lease holds), else from the source opened anew; either must still be the
// file that was loaded, before and after its bytes are copied.
TStatus WriteBackupOf(const std::string& sourcePath, const TFileIdentity& loaded,
                      const std::string& backupPath, TFileHandle targetFd) {
    struct stat st;
    int source = -1;
    TTargetFile opened;
    if (targetFd >= 0 && ::fstat(static_cast<int>(targetFd), &st) == 0 &&
        IdentityOf(st) == loaded) {
        source = static_cast<int>(targetFd);
    } else {
        TFileHandle in = kNoFile;
        std::uint64_t size = 0;
        if (TStatus status = OpenFileForRead(sourcePath, in, size); !status.Ok())
            return status.Errno() == ENOENT ? TStatus::TargetChanged() : TStatus::InBackup(status);
        opened.Fd = source = static_cast<int>(in);
        if (::fstat(source, &st) != 0)
            return TStatus::InBackup(TStatus::FromErrno());
    }
    if (IdentityOf(st) != loaded)
        return TStatus::TargetChanged();
    TAtomicFileWriter backup;
    backup.SetMode(st.st_mode & 07777);
    backup.SetOwner(st.st_uid, st.st_gid);
    backup.SetCopyOf(source);
    if (TStatus status = backup.Open(backupPath, TAtomicFileWriter::TFinalLink::Replace);
        !status.Ok())
        return TStatus::InBackup(status);
    if (TStatus status = CopyBytes(source, backup); !status.Ok())
        return TStatus::InBackup(status);
    if (::fstat(source, &st) != 0 || IdentityOf(st) != loaded)
        return TStatus::TargetChanged();
    if (TStatus status = backup.Commit(); !status.Ok())
        return TStatus::InBackup(status);
    return TStatus();
}

}  // namespace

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
