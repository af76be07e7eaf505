#include "platform/Console.h"

#include <clocale>
#include <csignal>
#include <cstdlib>

namespace qm::platform {

void PrepareConsoleProcess() {
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
}

void EndAsBrokenPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);  // only if the signal could not end the process
}

}  // namespace qm::platform
