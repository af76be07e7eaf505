#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/TempFiles.h"

namespace qm::platform {

namespace {

// The registry: fixed slots, so the console handler touches no memory that may be freed.
constexpr int kSlots = 512;
constexpr int kFree = 0, kWriting = 1, kHeld = 2;
std::atomic<int> gSlotState[kSlots];
char gSlotPath[kSlots][MAX_PATH + 1];

// Ctrl+C, Ctrl+Break, a closed console, log-off and shut-down: removes every registered file and
// lets the system go on as without this handler (it ends the process).
BOOL WINAPI RemoveTemporariesOnEvent(DWORD) {
    for (int i = 0; i < kSlots; ++i) {
        if (gSlotState[i].load() == kHeld)
            ::DeleteFileA(gSlotPath[i]);
    }
    return FALSE;
}

void InstallHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(RemoveTemporariesOnEvent, TRUE); });
}

unsigned long long TempNameSalt() {
    static std::atomic<unsigned long long> counter{0};
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return (static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ull) ^
           (counter.fetch_add(1) << 20) ^ ::GetCurrentProcessId();
}

}  // namespace

std::string TemporaryFolder() {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof buf, buf);
    std::string folder = (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string(".");
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
}

std::uint64_t FreeSpace(const std::string& folder) {
    ULARGE_INTEGER freeToCaller;
    if (!::GetDiskFreeSpaceExA(folder.c_str(), &freeToCaller, nullptr, nullptr))
        return 0;
    return freeToCaller.QuadPart;
}

int RegisterTemporaryPath(const std::string& path) {
    InstallHandlerOnce();
    if (path.size() > MAX_PATH)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (gSlotState[i].compare_exchange_strong(expected, kWriting)) {
            std::memcpy(gSlotPath[i], path.c_str(), path.size() + 1);
            gSlotState[i].store(kHeld);
            return i;
        }
    }
    return -1;
}

void UnregisterTemporaryPath(int token) {
    if (token >= 0 && token < kSlots)
        gSlotState[token].store(kFree);
}

TStatus CreateTemporaryFile(const std::string& folder, const std::string& prefix, TFileHandle& fd,
                            std::string& path) {
    InstallHandlerOnce();
    fd = kNoFile;
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    base += prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", TempNameSalt());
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
