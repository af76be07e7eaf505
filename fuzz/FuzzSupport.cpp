#include "fuzz/FuzzSupport.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "tests/support/Environment.h"

namespace qm::fuzz {

void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string Quoted(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            out += "\"\"";  // a following hex digit starts a new literal, not a longer escape
        }
    }
    return out + "\"";
}

namespace {

// LOCPATH is set once, before any locale is set: with it, glibc finds only the locales built
// there and those built into itself (C.UTF-8).
bool Big5Available() {
    static const bool kAvailable = [] {
        const std::string folder = test::BuildBig5Locale("fuzz");
        if (!test::Big5LocaleLoads(folder))
            return false;
        ::setenv("LOCPATH", folder.c_str(), 1);
        return true;
    }();
    return kAvailable;
}

}  // namespace

const char* UseCharacterSet(unsigned char selector) {
    const char* name = (selector & 1) != 0 && Big5Available() ? test::kBig5Locale : "C.UTF-8";
    if (std::setlocale(LC_CTYPE, name) == nullptr)
        Fail("setlocale", name);
    return name;
}

}  // namespace qm::fuzz
