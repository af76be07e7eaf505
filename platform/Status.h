// The outcome of a platform call that can fail: success, or an error code with the domain it
// belongs to, from which the system's message is had. Every platform function that can fail
// returns one. Codes of the C library (errno) are one domain; on Windows the system's own error
// codes (GetLastError) are another, with FormatMessageA's text. A failure in getting written
// bytes to the disk (write, sync, close) is marked as a write error, so that callers can tell it
// from a failure to open or replace; a replace refused because the target is no longer the file
// the caller loaded is marked as such, and so is one that the writer refuses for the file's own
// sake (several hard links, open in another process, an owner that cannot be kept), with a text
// of its own; a failure in making a save's backup file is marked as a backup error.
//
// Also here: the system's message for an error number, and the retry of a system call that a
// signal interrupted.
//
// Thread safety: TStatus is a value; every function here may be called from any thread.
#pragma once

#include <cerrno>
#include <string>

namespace qm::platform {

class [[nodiscard]] TStatus {
  public:
    // Where a failure's code comes from.
    enum class TDomain : unsigned char {
        None,     // success
        Errno,    // the C library's error numbers (errno)
        Windows,  // the Windows system's error codes (GetLastError); only on Windows
    };

    // Success.
    TStatus() = default;

    // A failure with the error number `err`. REQUIRES: err != 0.
    static TStatus Error(int err) { return TStatus(TDomain::Errno, err, false); }

    // A failure to get written bytes to the disk, with the error number `err`.
    // REQUIRES: err != 0.
    static TStatus WriteError(int err) { return TStatus(TDomain::Errno, err, true); }

    // A failure with the current errno.
    static TStatus FromErrno() { return Error(errno); }

    // A replace refused because its target changed (another process wrote to it, replaced it
    // or removed it) since the caller read it: ESTALE here, ERROR_FILE_INVALID on Windows.
    static TStatus TargetChanged();

    // Why a replace was refused for the file's own sake, with the message each one gives.
    enum class TRefusal : unsigned char {
        None,
        HardLinks,      // "The file has several hard links, which replacing it would split"
        OpenElsewhere,  // "Another process has the file open"
        OwnerNotKept,   // "The file belongs to another user, who could not be kept as its owner"
    };

    // A replace refused as `why` says (errno EMLINK, ETXTBSY or EPERM here).
    // REQUIRES: why != TRefusal::None.
    static TStatus Refused(TRefusal why);

    // `status` marked as the failure of a backup file. REQUIRES: !status.Ok().
    static TStatus InBackup(TStatus status) {
        status.backup_ = true;
        return status;
    }

#ifdef _WIN32
    // A failure with the Windows error code `code`, a write error when `write`.
    // REQUIRES: code != 0.
    static TStatus WindowsError(unsigned long code, bool write = false) {
        return TStatus(TDomain::Windows, static_cast<long>(code), write);
    }

    // A failure with the calling thread's last Windows error (ERROR_GEN_FAILURE when none is
    // set), a write error when `write`.
    static TStatus FromLastError(bool write = false);
#endif

    bool Ok() const {
        return domain_ == TDomain::None;
    }

    TDomain Domain() const {
        return domain_;
    }

    // The code in its domain; 0 on success.
    long Code() const {
        return code_;
    }

    // The error number of an errno failure; 0 on success and for other domains.
    int Errno() const {
        return domain_ == TDomain::Errno ? static_cast<int>(code_) : 0;
    }

    // True iff this is a failure made as a write error.
    bool IsWriteError() const {
        return write_;
    }

    // True iff this is a failure made with TargetChanged.
    bool IsTargetChanged() const {
        return changed_;
    }

    // Why a replace was refused; None for every other status.
    TRefusal Refusal() const {
        return refusal_;
    }

    // True iff this is a failure made with InBackup.
    bool IsBackupError() const {
        return backup_;
    }

    // The system's message for the code, e.g. "Permission denied" (a refusal's own text); ""
    // on success.
    std::string Message() const;

  private:
    TStatus(TDomain domain, long code, bool write) : domain_(domain), code_(code), write_(write) {}
    TDomain domain_ = TDomain::None;
    long code_ = 0;
    bool write_ = false;
    bool changed_ = false;
    bool backup_ = false;
    TRefusal refusal_ = TRefusal::None;
};

// The system's message for the error number `err` (as strerror gives it), without a full stop.
// Never empty: a number the system does not know gives "Unknown error N".
std::string SystemMessage(int err);

#ifdef _WIN32
// FormatMessageA's text for the Windows error code `code`, without the line break and full stop
// that end it. Never empty: a code the system has no text for gives "Unknown error N".
std::string WindowsMessage(unsigned long code);
#endif

// Calls `call()` again for as long as it returns -1 with errno EINTR (a signal arrived before
// anything was done), and returns its last result; errno is that of the last call.
template <typename Call>
auto RetryOnInterrupt(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

}  // namespace qm::platform
