// Large memory blocks for the line engine: gigabyte buffers taken straight from the system,
// backed by huge pages where the system allows (fewer page faults and TLB misses on first touch
// and on random access), and grown by remapping instead of copying. On Windows the blocks come
// from VirtualAlloc with room reserved to grow in place; past that room they are copied.
//
// Thread safety: every function is safe to call from any thread; a block belongs to its caller.
#pragma once

#include <cstddef>

namespace qm::platform {

// Returns a block of at least `bytes` bytes, all zero (pages the system provides on first use),
// or nullptr when the system cannot provide it. REQUIRES: bytes > 0.
void* AllocateLarge(std::size_t bytes);

// Grows or shrinks a block from AllocateLarge of `oldBytes` to `newBytes`, keeping the first
// min(oldBytes, newBytes) bytes; the block may move. Returns nullptr (the old block intact)
// when the system cannot provide it.
void* ResizeLarge(void* block, std::size_t oldBytes, std::size_t newBytes);

// Returns a block from AllocateLarge or ResizeLarge of `bytes` bytes to the system.
void FreeLarge(void* block, std::size_t bytes);

// Bytes at which a block is better taken from AllocateLarge than from malloc.
constexpr std::size_t kLargeBlockThreshold = std::size_t{1} << 21;

}  // namespace qm::platform
