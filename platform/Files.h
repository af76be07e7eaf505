// File-system services of the programs: existence tests, byte copy, deletion, the running
// program's own path. Whole-file reading and the atomic save used by the line list live here too.
//
// Thread safety: every function is safe to call from any thread; none keeps state.
#pragma once

#include <string>

namespace qm::platform {

// Returns true iff `path` names a regular file (symbolic links followed).
bool FileExists(const std::string& path);

// Returns true iff `path` names a folder (symbolic links followed).
bool DirectoryExists(const std::string& path);

// `path` made absolute against the current folder (not resolved further).
std::string AbsolutePath(const std::string& path);

// Copies `source` byte for byte to `target`, replacing an existing target: the bytes go to a
// temporary file beside the target which is then renamed over it; the copy keeps the source's
// permission bits. Returns true on success; on failure the target is as it was and no
// temporary file remains.
bool CopyFileReplace(const std::string& source, const std::string& target);

// Removes the file at `path`. Returns true on success.
bool RemoveFile(const std::string& path);

// The full path of the running program's executable (/proc/self/exe), or "" if unknown.
std::string ModuleFileName();

}  // namespace qm::platform
