#include "platform/Memory.h"

#include <sys/mman.h>

namespace qm::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

std::size_t RoundUp(std::size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

void AdviseHuge(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    ::madvise(block, bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    std::size_t size = RoundUp(bytes);
    if (size < bytes)
        return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    AdviseHuge(p, size);
    return p;
}

void* ResizeLarge(void* block, std::size_t oldBytes, std::size_t newBytes) {
    std::size_t oldSize = RoundUp(oldBytes), newSize = RoundUp(newBytes);
    if (newSize < newBytes)
        return nullptr;
    if (newSize == oldSize)
        return block;
    void* p = ::mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
    if (p == MAP_FAILED)
        return nullptr;
    if (newSize > oldSize)
        AdviseHuge(p, newSize);
    return p;
}

void FreeLarge(void* block, std::size_t bytes) {
    if (block != nullptr)
        ::munmap(block, RoundUp(bytes));
}

}  // namespace qm::platform
