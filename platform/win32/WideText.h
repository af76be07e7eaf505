// Conversions between the ANSI code page, in which the programs hold every text, and the UTF-16
// of the Windows wide-character services, for the Windows platform layer and its tests.
//
// Thread safety: any thread.
#pragma once

#include <string>

namespace qm::platform {

// `text` in the ANSI code page as UTF-16.
std::wstring Wide(const std::string& text);

// `wide` (NUL-terminated UTF-16) in the ANSI code page; a character the code page lacks reads
// as "?".
std::string Narrow(const wchar_t* wide);

}  // namespace qm::platform
