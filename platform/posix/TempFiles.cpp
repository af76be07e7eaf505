/*
 * Creates temporary files that have no name in the folder once they are handed out, and reports
 * the disk space and memory open to the process. Creating a file first installs the signal
 * handlers and sweeps the folder for files left by dead processes, each guarded so that repeated
 * calls do the work once. The sweep depends on the name format used at creation, because it reads
 * the owner's process id back out of the name. The memory figure combines the system's estimate
 * with the process's own limits.
 */
#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/FilesShared.h"

namespace qm::platform {

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Removes every registered file, then lets the signal end the process as it would have.
extern "C" void RemoveTemporariesAndRaise(int sig) {
    RemoveRegisteredTemporaries();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The value of `key` (in kB) in /proc/meminfo, in bytes; 0 when absent.
std::uint64_t MemInfoBytes(const char* key) {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    std::uint64_t value = 0;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon test demands the whole key: "Swap" does not match the line "SwapTotal:".
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            // strtoull skips the padding and stops before the unit, so "MemAvailable:   2048 kB"
            // gives 2048 * 1024 = 2097152.
            value = std::strtoull(line + keyLength + 1, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// The process's virtual size and data size (from /proc/self/statm), in bytes.
void ProcessSizes(std::uint64_t& virtualSize, std::uint64_t& dataSize) {
    virtualSize = dataSize = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return;
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    // The data size is the sixth field, so a shorter read leaves both results at 0. The fields
    // count pages, hence the multiplication below.
    if (std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib,
                    &data) == 6) {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        virtualSize = size * page;
        dataSize = data * page;
    }
    std::fclose(f);
}

// What the limit `resource` leaves above `used`; UINT64_MAX when there is no limit.
std::uint64_t LeftUnderLimit(int resource, std::uint64_t used) {
    struct rlimit rl;
    if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    const std::uint64_t limit = rl.rlim_cur;
    // The subtraction is unsigned and would wrap to a huge value if usage already exceeded the
    // limit.
    return limit > used ? limit - used : 0;
}

// The process id in a temporary file's name "<prefix>.<pid>.<hex>.tmp"; 0 for another name.
long PidInName(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || name[prefix.size()] != '.')
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(name + prefix.size() + 1, &end, 10);
    if (end == name + prefix.size() + 1 || *end != '.' || pid <= 0)
        return 0;
    const std::size_t length = std::strlen(end);
    // At least one character must stand between the pid's dot and ".tmp". With prefix "sort",
    // "sort.812.00ab.tmp" gives 812, but "sort.812.tmp" leaves just ".tmp", of length 4, and gives
    // 0.
    return length > 4 && std::strcmp(end + length - 4, ".tmp") == 0 ? pid : 0;
}

// Removes, once per folder, the temporary files there of processes no longer running: ones
// killed between creating a file and unlinking it.
void RemoveStaleFilesOnce(const std::string& folder, const std::string& base,
                          const std::string& prefix) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The folder is marked before it is scanned and the lock is released at once, so other
        // threads neither repeat the sweep nor wait for it.
        if (!swept.insert(folder).second)
            return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const struct dirent* e = ::readdir(dir)) {
        const long pid = PidInName(e->d_name, prefix);
        // Signal 0 delivers nothing and just checks that the process exists. Only ESRCH proves it
        // gone; EPERM means it runs under another user, so its file stays.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((base + e->d_name).c_str());
    }
    ::closedir(dir);
}

}  // namespace

bool IsPathSeparator(char c) {
    return c == '/';
}

char PathSeparator() {
    return '/';
}

std::size_t PathRootLength(const std::string& path) {
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

std::uint64_t CurrentProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

void RemoveRegisteredPath(const char* path) {
    ::unlink(path);
}

// Installs the interrupt handlers once (leaving an interrupt that was ignored ignored) and makes
// a write beyond the file-size limit an EFBIG error.
void InstallInterruptHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kInterrupts) {
            struct sigaction old;
            // A signal ignored from the start, as SIGHUP is under nohup, must not begin to end the
            // process.
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = RemoveTemporariesAndRaise;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
        ::signal(SIGXFSZ, SIG_IGN);
    });
}

std::string TemporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env != nullptr && *env != '\0') ? env : "";
    struct stat st;
    // An unset or empty TMPDIR, or one that does not lead to a folder, falls back to /tmp.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        folder = "/tmp";
    DropTrailingSeparators(folder);
    return folder;
}

std::uint64_t FreeSpace(const std::string& folder) {
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so space
    // reserved for root is left out.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

TStatus CreateTemporaryFile(const std::string& folder, const std::string& prefix, TFileHandle& fd,
                            std::string& path) {
    InstallInterruptHandlersOnce();
    fd = kNoFile;
    // The root folder becomes an empty string first, so that names start with "/" and not "//".
    const std::string base = (folder == "/" ? std::string() : folder) + "/";
    RemoveStaleFilesOnce(folder, base, prefix);
    // Another round happens only when the name is already taken; any other failure returns at
    // once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%016llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(TempNameSalt()));
        const std::string name = base + prefix + suffix;
#ifdef O_TMPFILE
        // O_TMPFILE creates a file that never has a name, so even a kill right after this call
        // leaves nothing behind. The path handed back is then just a label, not something that can
        // be opened.
        const int nameless = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (nameless >= 0) {
            fd = nameless;
            path = name;
            return TStatus();
        }
        // These errors mean that the kernel or file system lacks O_TMPFILE, so the named way below
        // is tried. Others, such as EACCES or ENOSPC, are returned.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return TStatus::FromErrno();
#endif
        // O_EXCL refuses an existing file or link, so the descriptor always belongs to a newly
        // made file. The name is unlinked right after, and the data lives until the descriptor is
        // closed.
        const int d = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (d >= 0) {
            ::unlink(name.c_str());
            fd = d;
            path = name;
            return TStatus();
        }
        if (errno != EEXIST)
            return TStatus::FromErrno();
    }
    return TStatus::Error(EEXIST);
}

TStatus SeekTo(TFileHandle fd, std::uint64_t offset) {
    return ::lseek(static_cast<int>(fd), static_cast<off_t>(offset), SEEK_SET) < 0
               ? TStatus::FromErrno()
               : TStatus();
}

std::uint64_t AvailableMemory() {
    std::uint64_t available = MemInfoBytes("MemAvailable");
    // An unknown figure becomes the largest value so that it cannot win the minimum taken below.
    if (available == 0)
        available = UINT64_MAX;
    std::uint64_t virtualSize = 0, dataSize = 0;
    ProcessSizes(virtualSize, dataSize);
    const std::uint64_t underAs = LeftUnderLimit(RLIMIT_AS, virtualSize);
    const std::uint64_t underData = LeftUnderLimit(RLIMIT_DATA, dataSize);
    std::uint64_t result = available;
    if (underAs < result)
        result = underAs;
    if (underData < result)
        result = underData;
    // The smallest bound wins: 8 GiB available with 2 GiB left under RLIMIT_AS gives 2 GiB. If no
    // bound is known, the result is 0 rather than UINT64_MAX.
    return result == UINT64_MAX ? 0 : result;
}

}  // namespace qm::platform
