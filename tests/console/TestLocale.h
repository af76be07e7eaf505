// A double-byte locale (Big5) built on demand into a private folder, since machines seldom have
// one installed. Big5 second bytes include 0x5C, the backslash, which is what the tokenizer's
// character stepping must not mistake for an escape.
//
// Thread safety: call from one thread; it runs localedef once per folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm::test {

inline constexpr const char* kBig5Locale = "zh_TW.BIG5";

// Builds kBig5Locale under QM_TEST_BINARY_DIR/test-locales/`owner` (once) and returns that folder,
// to be used as LOCPATH. Whether it worked is judged by setlocale afterwards.
inline std::string BuildBig5Locale(const std::string& owner) {
    const char* root = std::getenv("QM_TEST_BINARY_DIR");
    std::string dir = std::string(root != nullptr ? root : "/tmp") + "/test-locales/" + owner;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::exists(dir + "/" + kBig5Locale + "/LC_CTYPE")) {
        std::string cmd = "localedef -c -i zh_TW -f BIG5 '" + dir + "/" + kBig5Locale +
                          "' >/dev/null 2>&1 </dev/null";
        int rc = std::system(cmd.c_str());
        (void)rc;  // localedef exits non-zero on mere warnings
    }
    return dir;
}

}  // namespace qm::test
