#include "ruzerid/MemoryBudget.h"

#include "platform/TempFiles.h"

namespace qm {

namespace {

// The power of 1024 a suffix stands for; -1 when `suffix` is none.
int SuffixPower(std::string_view suffix) {
    if (suffix.empty())
        return 0;
    static const char kLetters[] = "KMGT";
    for (int i = 0; i < 4; ++i) {
        if (suffix[0] != kLetters[i] && suffix[0] != kLetters[i] + ('a' - 'A'))
            continue;
        const std::string_view rest = suffix.substr(1);
        if (rest.empty() || rest == "B" || rest == "b" || rest == "iB" || rest == "ib")
            return i + 1;
    }
    return -1;
}

}  // namespace

bool ParseMemorySize(std::string_view text, std::uint64_t& bytes) {
    std::size_t at = 0;
    std::uint64_t whole = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (whole > (UINT64_MAX - 9) / 10)
            return false;
        whole = whole * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    const bool haveWhole = at > 0;
    std::uint64_t fraction = 0, scale = 1;  // fraction / scale
    if (at < text.size() && text[at] == '.') {
        ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            if (scale < 1000000) {  // six digits: fraction * unit stays in range
                fraction = fraction * 10 + static_cast<unsigned>(text[at] - '0');
                scale *= 10;
            }
        }
        if (scale == 1 && !haveWhole)
            return false;
    }
    if (!haveWhole && scale == 1)
        return false;
    const int power = SuffixPower(text.substr(at));
    if (power < 0)
        return false;
    std::uint64_t unit = 1;
    for (int i = 0; i < power; ++i)
        unit *= 1024;
    const std::uint64_t limit = std::uint64_t{1} << 63;
    if (whole > limit / unit)
        return false;
    const std::uint64_t result = whole * unit + fraction * unit / scale;
    if (result == 0 || result > limit)
        return false;
    bytes = result;
    return true;
}

std::uint64_t InMemoryFixNeed(std::uint64_t bytes, std::uint64_t lines, bool sort) {
    // Measured peaks (order-keeping; sorted): about 1.15 and 2.05 bytes per byte of long lines,
    // 8-10 and 15-18 per line of short ones, and 9-10 MiB of program, more for files of a few
    // MiB; lines of about 110 bytes that share their first bytes cost the sorted fix 2.5 per
    // byte, as their sort keys are kept.
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (sort)
        return 2 * bytes + bytes / 4 * 3 + 19 * lines + 16 * kMiB;
    return bytes + bytes / 4 + 11 * lines + 16 * kMiB;
}

std::uint64_t DefaultMemoryBudget() {
    const std::uint64_t available = platform::AvailableMemory();
    return available == 0 ? std::uint64_t{1} << 30 : available / 4 * 3;
}

}  // namespace qm
