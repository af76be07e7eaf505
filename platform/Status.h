// The outcome of a platform call that can fail: success, or the system's error number (errno)
// of why it failed, from which the system's message is had. Every platform function that can
// fail returns one. A failure in getting written bytes to the disk (write, sync, close) is
// marked as a write error, so that callers can tell it from a failure to open or replace.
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
    // Success.
    TStatus() = default;

    // A failure with the error number `err`. REQUIRES: err != 0.
    static TStatus Error(int err) { return TStatus(err, false); }

    // A failure to get written bytes to the disk, with the error number `err`.
    // REQUIRES: err != 0.
    static TStatus WriteError(int err) { return TStatus(err, true); }

    // A failure with the current errno.
    static TStatus FromErrno() { return Error(errno); }

    bool Ok() const { return err_ == 0; }

    // The error number; 0 on success.
    int Errno() const { return err_; }

    // True iff this is a failure made with WriteError.
    bool IsWriteError() const { return write_; }

    // The system's message for Errno(), e.g. "Permission denied"; "" on success.
    std::string Message() const;

  private:
    TStatus(int err, bool write) : err_(err), write_(write) {}
    int err_ = 0;
    bool write_ = false;
};

// The system's message for the error number `err` (as strerror gives it), without a full stop.
// Never empty: a number the system does not know gives "Unknown error N".
std::string SystemMessage(int err);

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
