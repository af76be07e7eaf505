/*
 * Turns C runtime error numbers and Windows error codes into message texts, and builds statuses
 * from Windows codes. Both kinds of text pass through WithoutEnding, so a caller can add its own
 * punctuation, and a code without a text still gives a message with its number.
 */
#include <windows.h>

#include <string.h>

#include "platform/Status.h"

namespace qm::platform {

namespace {

// A system text without what ends it: line breaks, blanks and the full stop.
std::string WithoutEnding(const char* text, std::size_t n) {
    // Without the cast, bytes from 0x80 up, such as accented letters, would compare as negative
    // where char is signed and be cut off like blanks.
    while (n > 0 && (static_cast<unsigned char>(text[n - 1]) <= ' ' || text[n - 1] == '.'))
        --n;
    return std::string(text, n);
}

}  // namespace

std::string SystemMessage(int err) {
    char buf[256];
    buf[0] = '\0';
    if (::strerror_s(buf, sizeof buf, err) != 0 || buf[0] == '\0')
        return "Unknown error " + std::to_string(err);
    return WithoutEnding(buf, ::strlen(buf));
}

std::string WindowsMessage(unsigned long code) {
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? WithoutEnding(text, n) : std::string();
    if (text != nullptr)
        ::LocalFree(text);
    if (message.empty())
        return "Unknown error " + std::to_string(code);
    return message;
}

TStatus TStatus::FromLastError(bool write) {
    const DWORD code = ::GetLastError();
    return WindowsError(code != 0 ? code : ERROR_GEN_FAILURE, write);
}

TStatus TStatus::TargetChanged() {
    TStatus status(TDomain::Windows, ERROR_FILE_INVALID, false);
    status.changed_ = true;
    return status;
}

}  // namespace qm::platform
