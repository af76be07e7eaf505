#include "platform/Console.h"

#include <clocale>

namespace qm::platform {

void PrepareConsoleProcess() {
    // The system reports a closed pipe as a failed write (ERROR_NO_DATA); no signal to ignore.
    std::setlocale(LC_ALL, "");
}

void EndAsBrokenPipe() {}

}  // namespace qm::platform
