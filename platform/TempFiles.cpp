#include "platform/TempFiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/FilesShared.h"

namespace qm::platform {

namespace {

// The registry: fixed slots, so the interrupt handler touches no memory that may be freed. A
// slot's state is free, being written, or holding a path.
constexpr int kSlots = 512;
constexpr std::size_t kSlotPathMax = 4096;  // PATH_MAX on Linux, above MAX_PATH on Windows
constexpr int kFree = 0, kWriting = 1, kHeld = 2;
std::atomic<int> gSlotState[kSlots];
char gSlotPath[kSlots][kSlotPathMax];

}  // namespace

void DropTrailingSeparators(std::string& path) {
    while (path.size() > PathRootLength(path) && path.size() > 1 && IsPathSeparator(path.back()))
        path.pop_back();
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.size();
    while (slash > 0 && !IsPathSeparator(path[slash - 1]))
        --slash;
    if (slash == 0)
        return ".";
    --slash;  // the last separator
    return path.substr(0, slash < PathRootLength(path) ? slash + 1 : slash);
}

void RemoveRegisteredTemporaries() {
    for (int i = 0; i < kSlots; ++i) {
        if (gSlotState[i].load() == kHeld)
            RemoveRegisteredPath(gSlotPath[i]);
    }
}

int RegisterTemporaryPath(const std::string& path) {
    InstallInterruptHandlersOnce();
    if (path.size() >= kSlotPathMax)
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

std::uint64_t TempNameSalt() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (now * 0x9E3779B97F4A7C15ull) ^ (counter.fetch_add(1) << 20) ^ CurrentProcessId();
}

std::string TemporaryNameFor(const std::string& name) {
    std::string base = name;
    if (base.size() > 200)
        base.resize(200);  // room for the suffix within the longest name
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                  static_cast<unsigned long long>(TempNameSalt()));
    return "." + base + suffix;
}

}  // namespace qm::platform
