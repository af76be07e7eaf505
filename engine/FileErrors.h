// The user's texts of the engine's file errors, each built in one place, and the throws that
// carry them as ELineListError (see LineList.h). A path is shown made absolute, the system's
// message follows.
//
// Thread safety: plain functions; they only read their arguments.
#pragma once

#include <string>

#include "platform/Status.h"

namespace qm {

// "Cannot open file "%s". %s": an input that cannot be opened or identified.
std::string OpenErrorText(const std::string& path, const platform::TStatus& status);
// "Cannot create file "%s". %s": a target that cannot be created, opened or replaced.
std::string CreateErrorText(const std::string& path, const platform::TStatus& status);
// "Stream read error. Cannot read file "%s". %s" and "Stream write error. Cannot write file
// "%s". %s": a read or write that failed part way.
std::string ReadErrorText(const std::string& path, const platform::TStatus& status);
std::string WriteErrorText(const std::string& path, const platform::TStatus& status);
// "Not enough memory to load "%s".", or "Not enough memory to load standard input." for an
// empty `path`.
std::string OutOfMemoryLoadText(const std::string& path);
// "Cannot read file "%s". Its UTF-16 text has an odd number of bytes.", or "Cannot read
// standard input. Its ..." for an empty `path`: half a code unit that no load can keep.
std::string OddUtf16Text(const std::string& path);

// Throw ELineListError with the texts above.
[[noreturn]] void ThrowOpenError(const std::string& path, const platform::TStatus& status);
[[noreturn]] void ThrowCreateError(const std::string& path, const platform::TStatus& status);
[[noreturn]] void ThrowWriteError(const std::string& path, const platform::TStatus& status);
// ELineListError "Cannot read standard input. %s" and "Cannot write to standard output. %s".
[[noreturn]] void ThrowStandardInputError(const platform::TStatus& status);
[[noreturn]] void ThrowStandardOutputError(const platform::TStatus& status);

// Throws the error of a failed Open or Commit of platform::TAtomicFileWriter saving to `path`,
// whose backup (if one was asked for) was to be `backupPath`: kFileChangedText when the file
// changed since its load, the write error's text for a write error, EBackupError
// "Cannot create backup file "%s". %s" (the backup path as given) when the backup failed,
// EReplaceRefusedError with the create error's text when the replace was refused for the file's
// own sake, and the create error's text otherwise.
[[noreturn]] void ThrowCommitError(const std::string& path, const std::string& backupPath,
                                   const platform::TStatus& status);

}  // namespace qm
