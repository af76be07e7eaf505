// What the engine's file tests share across the systems: the error a call throws, and the
// system's reasons for the failures both systems meet, as the engine words them here.
// Single-threaded use only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qm::test {

// The message of the ELineListError that `f` throws, or "(no error)".
std::string ErrorOf(const std::function<void()>& f);

extern const std::string kNoSuchFile;    // the file is missing
extern const std::string kNoSuchFolder;  // a folder on the way to the file is missing
extern const std::string kFolderToRead;  // a folder opened as a file to load
extern const std::string kFolderToSave;  // a folder where a file is to be saved
extern const std::string kReadOnly;      // a read-only file is to be replaced

// A load of `path` that fails with `message`.
struct LoadFailure {
    std::string Path;
    std::string Message;
};

// Loads each path into a list of two lines and checks the message and that the list is as it
// was.
void ExpectLoadFailures(const std::vector<LoadFailure>& cases);

}  // namespace qm::test
