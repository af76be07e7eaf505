#include <windows.h>

#include <cstring>

#include "platform/Memory.h"

namespace qm::platform {

namespace {

constexpr std::size_t kGranule = std::size_t{1} << 16;  // the system's allocation granularity

std::size_t RoundUp(std::size_t bytes) {
    return (bytes + kGranule - 1) & ~(kGranule - 1);
}

// Address space reserved for a block of `size` bytes, so that it can grow in place: twice the
// size where addresses are plentiful, the size itself in a 32-bit process.
std::size_t ReserveFor(std::size_t size) {
    if (sizeof(void*) < 8 || size > SIZE_MAX / 2)
        return size;
    return size * 2;
}

// The bytes reserved but not yet committed right after the committed part of `block`.
std::size_t ReservedAfter(void* block, std::size_t committed) {
    MEMORY_BASIC_INFORMATION info;
    char* end = static_cast<char*>(block) + committed;
    if (::VirtualQuery(end, &info, sizeof info) != sizeof info)
        return 0;
    if (info.State != MEM_RESERVE || info.AllocationBase != block)
        return 0;
    return info.RegionSize;
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    const std::size_t size = RoundUp(bytes);
    if (size < bytes)
        return nullptr;
    void* p = ::VirtualAlloc(nullptr, ReserveFor(size), MEM_RESERVE, PAGE_NOACCESS);
    if (p == nullptr)
        return nullptr;
    if (::VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        ::VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    return p;
}

void* ResizeLarge(void* block, std::size_t oldBytes, std::size_t newBytes) {
    const std::size_t oldSize = RoundUp(oldBytes), newSize = RoundUp(newBytes);
    if (newSize < newBytes)
        return nullptr;
    if (newSize <= oldSize) {
        // Shrinking: the tail goes back to the system, its addresses stay reserved.
        if (newSize < oldSize)
            ::VirtualFree(static_cast<char*>(block) + newSize, oldSize - newSize, MEM_DECOMMIT);
        return block;
    }
    const std::size_t extra = newSize - oldSize;
    if (ReservedAfter(block, oldSize) >= extra &&
        ::VirtualAlloc(static_cast<char*>(block) + oldSize, extra, MEM_COMMIT, PAGE_READWRITE) !=
            nullptr) {
        return block;
    }
    void* p = AllocateLarge(newBytes);
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, block, oldBytes < newBytes ? oldBytes : newBytes);
    FreeLarge(block, oldBytes);
    return p;
}

void FreeLarge(void* block, std::size_t) {
    if (block != nullptr)
        ::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace qm::platform
