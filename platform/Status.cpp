#include "platform/Status.h"

namespace qm::platform {

TStatus TStatus::Refused(TRefusal why) {
    const int code = why == TRefusal::kHardLinks       ? EMLINK
                     : why == TRefusal::kOpenElsewhere ? ETXTBSY
                                                       : EPERM;
    TStatus status(TDomain::kErrno, code, false);
    status.refusal_ = why;
    return status;
}

std::string TStatus::Message() const {
    switch (refusal_) {
        case TRefusal::kNone:
            break;
        case TRefusal::kHardLinks:
            return "The file has several hard links, which replacing it would split";
        case TRefusal::kOpenElsewhere:
            return "Another process has the file open";
        case TRefusal::kOwnerNotKept:
            return "The file belongs to another user, who could not be kept as its owner";
    }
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
