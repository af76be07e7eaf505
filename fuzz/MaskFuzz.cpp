// The folder mask matcher against a small reference: a table over whole characters, written from
// the rules rather than from the matcher. The input is a selector byte (bit 0: UTF-8 or a
// double-byte character set), then the name, a NUL, and the mask.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "scan/FindFileW.h"

namespace {

// The characters of `s` in the locale's character set; a byte that starts no complete valid
// character (and a NUL) is a character of its own.
std::vector<std::string_view> Characters(std::string_view s) {
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < s.size();) {
        std::mbstate_t state{};
        std::size_t n = std::mbrlen(s.data() + i, s.size() - i, &state);
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2))
            n = 1;
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

bool SameCharacter(std::string_view a, std::string_view b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (a.size() == 1 && b.size() == 1)
        return upper(a[0]) == upper(b[0]);
    return a == b;
}

// "*" any run of characters, "?" one character, anything else one character the same.
bool Wildcard(const std::vector<std::string_view>& name,
              const std::vector<std::string_view>& mask) {
    const std::size_t n = name.size(), m = mask.size();
    // matches[i][j]: the first i characters of the name match the first j of the mask.
    std::vector<std::vector<bool>> matches(n + 1, std::vector<bool>(m + 1, false));
    matches[0][0] = true;
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i <= n; ++i) {
            if (mask[j] == "*") {
                matches[i][j + 1] = matches[i][j] || (i > 0 && matches[i - 1][j + 1]);
            } else if (i < n && matches[i][j] &&
                       (mask[j] == "?" || SameCharacter(name[i], mask[j]))) {
                matches[i + 1][j + 1] = true;
            }
        }
    }
    return matches[n][m];
}

// A mask ending in ".*" also matches a name that the part before it matches whole.
bool Reference(std::string_view name, std::string_view mask) {
    const auto n = Characters(name);
    auto m = Characters(mask);
    if (m.empty())
        return false;
    if (Wildcard(n, m))
        return true;
    if (m.size() > 2 && m[m.size() - 2] == "." && m.back() == "*") {
        m.resize(m.size() - 2);
        return Wildcard(n, m);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 600)
        return 0;
    const char* charset = qm::fuzz::UseCharacterSet(data[0]);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = input.find('\0');
    const std::string_view name = input.substr(0, nul);
    const std::string_view mask = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    const bool expected = Reference(name, mask);
    QM_FUZZ_CHECK(qm::MatchesMask(name, mask) == expected,
                  std::string(charset) + " name " + qm::fuzz::Quoted(name) + " mask " +
                      qm::fuzz::Quoted(mask) + (expected ? " should match" : " should not match"));
    return 0;
}
