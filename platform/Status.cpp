#include "platform/Status.h"

namespace qm::platform {

std::string TStatus::Message() const {
    switch (domain_) {
        case TDomain::kNone:
            return std::string();
        case TDomain::kErrno:
            return SystemMessage(static_cast<int>(code_));
        case TDomain::kWindows:
#ifdef _WIN32
            return WindowsMessage(static_cast<unsigned long>(code_));
#else
            break;
#endif
    }
    return "Unknown error " + std::to_string(code_);
}

}  // namespace qm::platform
