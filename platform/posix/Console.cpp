#include "platform/Console.h"

#include <clocale>
#include <csignal>

namespace qm::platform {

void PrepareConsoleProcess() {
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace qm::platform
