/*
 * Times one pass over a file as a yardstick for programs that must read all of it. A table is
 * filled before the clock starts; the timed part maps the file, finds each line, hashes it eight
 * bytes at a time and lets the hash pick one table entry to add to a sum. Printing the sum keeps
 * the compiler from dropping those reads. Failures return 0, which therefore means no measurement.
 */
#include "bench/Floor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/Measure.h"

namespace qm::bench {

double FloorProbe(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    // Sixteen bytes is enough for two table entries, so the index mask below never comes from an
    // empty table.
    if (::fstat(fd, &st) != 0 || st.st_size < 16) {
        ::close(fd);
        return 0;
    }
    // A file of 1000 bytes has room for 125 entries, which rounds down to 64, so the mask is 63.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // The table: a power of two of 8-byte entries, at most the file's size, every page written.
    const std::size_t entries = std::bit_floor(size / 8);
    void* block =
        ::mmap(nullptr, entries * 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        ::close(fd);
        return 0;
    }
#ifdef MADV_HUGEPAGE
    ::madvise(block, entries * 8, MADV_HUGEPAGE);
#endif
    auto* table = static_cast<std::uint64_t*>(block);
    // Writing each entry makes the kernel supply the pages now; otherwise those page faults would
    // be counted in the timed loop.
    for (std::size_t i = 0; i < entries; ++i)
        table[i] = i * 0x9E3779B97F4A7C15ull;

    const double t0 = Now();
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        ::munmap(block, entries * 8);
        ::close(fd);
        return 0;
    }
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    const char* p = static_cast<const char*>(mapped);
    const char* end = p + size;
    std::uint64_t sum = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* lineEnd = nl != nullptr ? nl : end;
        std::uint64_t h = 0x243F6A8885A308D3ull;
        const char* q = p;
        for (; q + 8 <= lineEnd; q += 8) {
            std::uint64_t w;
            std::memcpy(&w, q, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        std::uint64_t tail = 0;
        // Fewer than 8 bytes are left here, so the copy fits and the unused bytes of the word stay
        // zero.
        std::memcpy(&tail, q, static_cast<std::size_t>(lineEnd - q));
        h = (h ^ tail ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
        sum += table[(h >> 17) & (entries - 1)];  // the address depends on the line alone
        p = lineEnd + 1;
    }
    const double seconds = Now() - t0;
    ::munmap(mapped, size);
    ::munmap(block, entries * 8);
    ::close(fd);
    std::fprintf(stderr, " (floor checksum %llx)", static_cast<unsigned long long>(sum));
    return seconds;
}

}  // namespace qm::bench
