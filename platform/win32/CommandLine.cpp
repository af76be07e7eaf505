#include <windows.h>
// windows.h names CharNextA CharNext too; the platform's own CharNext is meant here.
#undef CharNext

#include <cstring>

#include "platform/CommandLine.h"

namespace qm::platform {

std::size_t CharLength(const char* p, std::size_t available) {
    if (available == 0)
        return 0;
    if (*p == '\0' || available == 1)
        return 1;
    // CharNextA reads a NUL-terminated string: hand it the character's first two bytes only.
    const char pair[3] = {p[0], p[1], '\0'};
    const char* next = ::CharNextA(pair);
    return next == pair + 2 ? 2 : 1;
}

const char* CharNext(const char* p) {
    if (*p == '\0')
        return p;
    const char* next = ::CharNextA(p);
    return next > p ? next : p + 1;
}

void SetProcessArguments(int, const char* const*) {}

const char* ProcessCommandLine() {
    return ::GetCommandLineA();
}

int StandardArgumentCount() {
    return StandardArgumentCountOf(ProcessCommandLine());
}

}  // namespace qm::platform
