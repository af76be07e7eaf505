/*
 * Builds the status of a refused replace and turns a status into text, a refusal's own sentence
 * taking precedence over the system's message for its code.
 */
#include "platform/Status.h"

namespace qm::platform {

TStatus TStatus::Refused(TRefusal why) {
    // A value without a branch here, None included, gets EPERM.
    const int code = why == TRefusal::HardLinks       ? EMLINK
                     : why == TRefusal::OpenElsewhere ? ETXTBSY
                                                      : EPERM;
    // Passing false keeps IsWriteError() false for a refusal.
    TStatus status(TDomain::Errno, code, false);
    status.refusal_ = why;
    return status;
}

std::string TStatus::Message() const {
    // This must precede the domain switch: a refusal also carries an errno code, so OpenElsewhere
    // would otherwise return the system's ETXTBSY text.
    switch (refusal_) {
        case TRefusal::None:
            break;
        case TRefusal::HardLinks:
            return "The file has several hard links, which replacing it would split";
        case TRefusal::OpenElsewhere:
            return "Another process has the file open";
        case TRefusal::OwnerNotKept:
            return "The file belongs to another user, who could not be kept as its owner";
    }
    switch (domain_) {
        case TDomain::None:
            return std::string();
        case TDomain::Errno:
            return SystemMessage(static_cast<int>(code_));
        case TDomain::Windows:
#ifdef _WIN32
            return WindowsMessage(static_cast<unsigned long>(code_));
#else
            // WindowsMessage is declared only on Windows; elsewhere code 5 in this domain gives
            // "Unknown error 5".
            break;
#endif
    }
    return "Unknown error " + std::to_string(code_);
}

}  // namespace qm::platform
