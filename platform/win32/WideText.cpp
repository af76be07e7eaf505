/*
 * Converts text between the ANSI code page and UTF-16 with two calls each way: the first asks for
 * the length, the second fills a string of that size.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

namespace qm::platform {

std::wstring Wide(const std::string& text) {
    if (text.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              n);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the NUL: "ab" gives 3, an empty text 1 and a failure 0.
    if (n <= 1)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.pop_back();  // the NUL
    return text;
}

}  // namespace qm::platform
