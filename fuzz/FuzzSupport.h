// Shared by the fuzz targets: a check that describes the input and aborts (so libFuzzer keeps the
// input as a crash, and a corpus replay fails), and the character set an input asks for.
//
// Thread safety: the fuzz targets run one input at a time on one thread; so does all of this.
#pragma once

#include <string>
#include <string_view>

namespace qm::fuzz {

// Prints "fuzz check failed: <what>" and `detail` to standard error, then aborts.
[[noreturn]] void Fail(const char* what, const std::string& detail);

// `bytes` as a C string literal: printable ASCII as it is, everything else as \xHH.
std::string Quoted(std::string_view bytes);

// Sets LC_CTYPE to C.UTF-8 when the low bit of `selector` is 0, else to a Big5 locale (a
// double-byte character set whose second bytes include ASCII letters and the backslash), built
// on first use; falls back to C.UTF-8 when no Big5 locale can be built. Returns the name set.
const char* UseCharacterSet(unsigned char selector);

}  // namespace qm::fuzz

// Fails with the condition's text and `detail` (a std::string) unless `cond` holds.
#define QM_FUZZ_CHECK(cond, detail)            \
    do {                                       \
        if (!(cond))                           \
            ::qm::fuzz::Fail(#cond, (detail)); \
    } while (false)
