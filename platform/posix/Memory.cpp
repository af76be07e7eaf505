#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstring>

// Older BSD-derived systems name anonymous mappings MAP_ANON only.
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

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

// A fresh anonymous mapping of `size` bytes, or nullptr.
void* Map(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Gives the mapping `block` of `oldSize` bytes the size `newSize`, keeping what fits of its
// bytes; nullptr (the block intact) on failure. Linux moves the pages (mremap); where the system
// has no mremap (or QM_NO_MREMAP is defined, as a test does) a new mapping takes a copy.
void* Remap(void* block, std::size_t oldSize, std::size_t newSize) {
#if defined(MREMAP_MAYMOVE) && !defined(QM_NO_MREMAP)
    void* p = ::mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
#else
    void* p = Map(newSize);
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, block, oldSize < newSize ? oldSize : newSize);
    ::munmap(block, oldSize);
    return p;
#endif
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    std::size_t size = RoundUp(bytes);
    if (size < bytes)
        return nullptr;
    void* p = Map(size);
    if (p != nullptr)
        AdviseHuge(p, size);
    return p;
}

void* ResizeLarge(void* block, std::size_t oldBytes, std::size_t newBytes) {
    std::size_t oldSize = RoundUp(oldBytes), newSize = RoundUp(newBytes);
    if (newSize < newBytes)
        return nullptr;
    if (newSize == oldSize)
        return block;
    void* p = Remap(block, oldSize, newSize);
    if (p != nullptr && newSize > oldSize)
        AdviseHuge(p, newSize);
    return p;
}

void FreeLarge(void* block, std::size_t bytes) {
    if (block != nullptr)
        ::munmap(block, RoundUp(bytes));
}

}  // namespace qm::platform
