#include <windows.h>

#include <cstdio>
#include <mutex>

#include "platform/FilesShared.h"
#include "platform/TempFiles.h"
#include "platform/win32/WideText.h"

namespace qm::platform {

namespace {

// Ctrl+C, Ctrl+Break, a closed console, log-off and shut-down: removes every registered file and
// lets the system go on as without this handler (it ends the process).
BOOL WINAPI RemoveTemporariesOnEvent(DWORD) {
    RemoveRegisteredTemporaries();
    return FALSE;
}

}  // namespace

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

char PathSeparator() {
    return '\\';
}

std::size_t PathRootLength(const std::string& path) {
    if (!path.empty() && IsPathSeparator(path[0]))
        return 1;
    return path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2]) ? 3 : 0;
}

std::uint64_t CurrentProcessId() {
    return ::GetCurrentProcessId();
}

// Through the wide call: the writer's temporary paths are in the long form (\\?\).
void RemoveRegisteredPath(const char* path) {
    ::DeleteFileW(Wide(path).c_str());
}

void InstallInterruptHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(RemoveTemporariesOnEvent, TRUE); });
}

std::string TemporaryFolder() {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof buf, buf);
    std::string folder = (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string(".");
    DropTrailingSeparators(folder);
    return folder;
}

std::uint64_t FreeSpace(const std::string& folder) {
    ULARGE_INTEGER freeToCaller;
    if (!::GetDiskFreeSpaceExA(folder.c_str(), &freeToCaller, nullptr, nullptr))
        return 0;
    return freeToCaller.QuadPart;
}

TStatus CreateTemporaryFile(const std::string& folder, const std::string& prefix, TFileHandle& fd,
                            std::string& path) {
    InstallInterruptHandlersOnce();
    fd = kNoFile;
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    base += prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                      static_cast<unsigned long long>(TempNameSalt()));
        const std::string name = base + suffix;
        // Deleted by the system when its handle closes, however the process ends.
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            fd = reinterpret_cast<TFileHandle>(h);
            path = name;
            return TStatus();
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return TStatus::WindowsError(err);
    }
    return TStatus::WindowsError(ERROR_FILE_EXISTS);
}

TStatus SeekTo(TFileHandle fd, std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(reinterpret_cast<HANDLE>(fd), to, nullptr, FILE_BEGIN)
               ? TStatus()
               : TStatus::FromLastError();
}

std::uint64_t AvailableMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        return 0;
    // In a 32-bit process the address space left is the tighter bound.
    return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys
                                                        : status.ullAvailVirtual;
}

}  // namespace qm::platform
