/*
 * Turns the error of a failed call into text, and runs loads that must fail to compare that text
 * with the expected reason and check that the list is untouched.
 */
#include "tests/engine/FileTestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "engine/LineList.h"
#include "platform/Status.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm::test {

std::string ErrorOf(const std::function<void()>& f) {
    try {
        // Any other exception type passes through to the caller.
        f();
    } catch (const ELineListError& e) {
        return e.what();
    }
    return "(no error)";
}

#ifdef _WIN32
// Set during static initialization, so a namespace-scope object in another source file must not
// copy these: its initializer may run first.
const std::string kNoSuchFile = platform::WindowsMessage(ERROR_FILE_NOT_FOUND);
const std::string kNoSuchFolder = platform::WindowsMessage(ERROR_PATH_NOT_FOUND);
const std::string kFolderToRead = platform::WindowsMessage(ERROR_ACCESS_DENIED);
const std::string kFolderToSave = platform::WindowsMessage(ERROR_ACCESS_DENIED);
const std::string kReadOnly = platform::WindowsMessage(ERROR_ACCESS_DENIED);
#else
// POSIX has one error, ENOENT, for both cases, where Windows has two codes.
const std::string kNoSuchFile = "No such file or directory";
const std::string kNoSuchFolder = "No such file or directory";
const std::string kFolderToRead = "Is a directory";
const std::string kFolderToSave = "Is a directory";
const std::string kReadOnly = "Permission denied";
#endif

void ExpectLoadFailures(const std::vector<LoadFailure>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // A fresh list for each case keeps one bad load from affecting the next.
        TLineList list = ListOf({"keep", "me"});
        // A load that succeeds yields "(no error)" and so fails here too.
        EXPECT_EQ(ErrorOf([&] { list.LoadLinesFromFile(c.Path); }), c.Message);
        EXPECT_EQ(Lines(list), (std::vector<std::string>{"keep", "me"}));
    }
}

}  // namespace qm::test
