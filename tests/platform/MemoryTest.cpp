// Large memory blocks: growing and shrinking keep the bytes that fit, a request the system cannot
// meet leaves the block as it was. Built twice: on the system's page remapping, and on the
// copying fallback of systems without it.
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The pattern: runs of kRun equal bytes, each run's value from its number. kRun divides no
// page size, so a block moved by whole pages or shifted by a few bytes shows.
constexpr std::size_t kRun = 1000;

unsigned char PatternAt(std::size_t i) {
    return static_cast<unsigned char>((i / kRun) * 131 + 7);
}

// Writes the pattern to bytes [from, to); run by run, so a sanitizer checks it at speed.
void Fill(void* block, std::size_t from, std::size_t to) {
    auto* p = static_cast<unsigned char*>(block);
    for (std::size_t i = from; i < to;) {
        const std::size_t end = std::min(to, (i / kRun + 1) * kRun);
        std::memset(p + i, PatternAt(i), end - i);
        i = end;
    }
}

// The first byte in [0, n) that does not hold the pattern, or n.
std::size_t FirstWrongByte(const void* block, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(block);
    unsigned char run[kRun];
    for (std::size_t i = 0; i < n;) {
        const std::size_t end = std::min(n, (i / kRun + 1) * kRun);
        std::memset(run, PatternAt(i), end - i);
        if (std::memcmp(p + i, run, end - i) != 0) {
            while (p[i] == PatternAt(i))
                ++i;
            return i;
        }
        i = end;
    }
    return n;
}

TEST(LargeBlock, ResizingKeepsTheBytesThatFit) {
    // Sizes in bytes, one step after the other: across and within the huge-page rounding.
    const std::size_t steps[] = {3 * kMiB, 40 * kMiB + 5, 40 * kMiB + 7, kMiB, 9 * kMiB, 2 * kMiB};
    std::size_t size = 5 * kMiB + 3;
    void* block = AllocateLarge(size);
    ASSERT_NE(block, nullptr);
    Fill(block, 0, size);
    for (std::size_t next : steps) {
        SCOPED_TRACE("from " + std::to_string(size) + " to " + std::to_string(next) + " bytes");
        void* moved = ResizeLarge(block, size, next);
        ASSERT_NE(moved, nullptr);
        const std::size_t kept = size < next ? size : next;
        EXPECT_EQ(FirstWrongByte(moved, kept), kept);
        Fill(moved, kept, next);  // every byte of the new size is writable
        block = moved;
        size = next;
    }
    EXPECT_EQ(FirstWrongByte(block, size), size);
    FreeLarge(block, size);
}

TEST(LargeBlock, RequestBeyondTheSystemLeavesTheBlockIntact) {
    EXPECT_EQ(AllocateLarge(SIZE_MAX), nullptr);
    const std::size_t size = 3 * kMiB;
    void* block = AllocateLarge(size);
    ASSERT_NE(block, nullptr);
    Fill(block, 0, size);
    for (std::size_t impossible : {SIZE_MAX, SIZE_MAX - 5 * kMiB, SIZE_MAX / 2 + 1}) {
        SCOPED_TRACE("to " + std::to_string(impossible) + " bytes");
        EXPECT_EQ(ResizeLarge(block, size, impossible), nullptr);
        EXPECT_EQ(FirstWrongByte(block, size), size);
    }
    FreeLarge(block, size);
    FreeLarge(nullptr, size);  // nothing to free
}

}  // namespace
}  // namespace qm::platform
