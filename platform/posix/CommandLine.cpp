/*
 * Holds the process's command line and argument count, empty and zero until SetProcessArguments
 * runs, and steps through text by multibyte characters of the current locale.
 */
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/CommandLine.h"

namespace qm::platform {

namespace {

std::string g_commandLine;
int g_argumentCount = 0;

}  // namespace

std::size_t CharLength(const char* p, std::size_t available) {
    if (available == 0)
        return 0;
    if (static_cast<unsigned char>(*p) < 0x80)
        return 1;  // ASCII is one byte in every locale
    std::mbstate_t state{};
    std::size_t limit = available < MB_CUR_MAX ? available : MB_CUR_MAX;
    std::size_t n = std::mbrlen(p, limit, &state);
    // An invalid or cut-off sequence counts as one byte, so a caller's scan still moves forward.
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2))
        return 1;
    return n;
}

const char* CharNext(const char* p) {
    if (*p == '\0')
        return p;
    // Never look past the terminating NUL.
    return p + CharLength(p, ::strnlen(p, MB_CUR_MAX));
}

void SetProcessArguments(int argc, const char* const* argv) {
    const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
    g_commandLine = BuildCommandLine(args);
    // The first entry is not counted: argc 3 gives 2, and argc 0 gives 0, not -1.
    g_argumentCount = argc > 0 ? argc - 1 : 0;
}

// The pointer may dangle after another SetProcessArguments call.
const char* ProcessCommandLine() {
    return g_commandLine.c_str();
}

int StandardArgumentCount() {
    return g_argumentCount;
}

}  // namespace qm::platform
