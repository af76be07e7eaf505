#include <string.h>

#include "platform/Status.h"

namespace qm::platform {

namespace {

// strerror_r comes in two forms: the GNU one returns the message (which need not be in the
// buffer), the XSI one returns 0 and fills the buffer, or an error number. Overloads on the
// return type pick whichever the C library declares.
struct StrerrorResult {
    static const char* Message(char* result, const char*) { return result; }
    static const char* Message(int result, const char* buf) { return result == 0 ? buf : nullptr; }
};

}  // namespace

std::string SystemMessage(int err) {
    char buf[256];
    buf[0] = '\0';
    const char* message = StrerrorResult::Message(::strerror_r(err, buf, sizeof buf), buf);
    if (message == nullptr || *message == '\0')
        return "Unknown error " + std::to_string(err);
    return message;
}

TStatus TStatus::TargetChanged() {
    TStatus status(TDomain::Errno, ESTALE, false);
    status.changed_ = true;
    return status;
}

}  // namespace qm::platform
