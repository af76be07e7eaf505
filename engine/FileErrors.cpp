/*
 * Builds the messages for failed file operations and throws them as exceptions. The text functions
 * only return strings, so a caller can use the wording without throwing; the throwing functions
 * wrap such a string, or a fixed sentence for the standard streams, which have no path.
 * ThrowCommitError sits on top and sorts one status into one of several errors. No state is kept
 * between calls.
 */
#include "engine/FileErrors.h"

#include "engine/LineList.h"
#include "platform/Files.h"

namespace qm {

namespace {

// Ends in a period and a space, so the reason can be appended directly.
std::string Quoted(const std::string& path) {
    return "\"" + platform::AbsolutePath(path) + "\". ";
}

}  // namespace

std::string OpenErrorText(const std::string& path, const platform::TStatus& status) {
    return "Cannot open file " + Quoted(path) + status.Message();
}

std::string CreateErrorText(const std::string& path, const platform::TStatus& status) {
    return "Cannot create file " + Quoted(path) + status.Message();
}

std::string ReadErrorText(const std::string& path, const platform::TStatus& status) {
    return "Stream read error. Cannot read file " + Quoted(path) + status.Message();
}

std::string WriteErrorText(const std::string& path, const platform::TStatus& status) {
    return "Stream write error. Cannot write file " + Quoted(path) + status.Message();
}

std::string OutOfMemoryLoadText(const std::string& path) {
    // Tested first, so an empty path never reaches AbsolutePath.
    if (path.empty())
        return "Not enough memory to load standard input.";
    // Not Quoted: the sentence ends here, and its trailing space would be left over.
    return "Not enough memory to load \"" + platform::AbsolutePath(path) + "\".";
}

std::string OddUtf16Text(const std::string& path) {
    const std::string reason = "Its UTF-16 text has an odd number of bytes.";
    if (path.empty())
        return "Cannot read standard input. " + reason;
    return "Cannot read file " + Quoted(path) + reason;
}

void ThrowOpenError(const std::string& path, const platform::TStatus& status) {
    throw ELineListError(OpenErrorText(path, status));
}

void ThrowCreateError(const std::string& path, const platform::TStatus& status) {
    throw ELineListError(CreateErrorText(path, status));
}

void ThrowWriteError(const std::string& path, const platform::TStatus& status) {
    throw ELineListError(WriteErrorText(path, status));
}

void ThrowStandardInputError(const platform::TStatus& status) {
    throw ELineListError("Cannot read standard input. " + status.Message());
}

void ThrowStandardOutputError(const platform::TStatus& status) {
    throw ELineListError("Cannot write to standard output. " + status.Message());
}

void ThrowCommitError(const std::string& path, const std::string& backupPath,
                      const platform::TStatus& status) {
    // The first match wins, so the order of these tests decides which error a status with several
    // marks gives.
    if (status.IsTargetChanged())
        throw ELineListError(kFileChangedText);
    if (status.IsBackupError())
        throw EBackupError("Cannot create backup file \"" + backupPath + "\". " + status.Message());
    if (status.IsWriteError())
        ThrowWriteError(path, status);
    // Same text as the fallback below; only the exception type tells a refusal apart.
    if (status.Refusal() != platform::TStatus::TRefusal::None)
        throw EReplaceRefusedError(CreateErrorText(path, status));
    // Must throw too: returning from a [[noreturn]] function is undefined behaviour.
    ThrowCreateError(path, status);
}

}  // namespace qm
