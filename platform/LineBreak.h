// This system's line break: what a saved text that had no line break of its own ends its lines
// with, and what ends every line the console program prints. LF here; CR LF on Windows.
//
// Thread safety: a constant.
#pragma once

#include <string_view>

namespace qm::platform {

#if defined(_WIN32)
inline constexpr std::string_view kLineBreak = "\r\n";
#else
inline constexpr std::string_view kLineBreak = "\n";
#endif

}  // namespace qm::platform
