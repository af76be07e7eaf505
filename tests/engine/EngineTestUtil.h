// Helpers shared by the engine tests: building a line list and reading it back. The generic test
// support (temporary folders, files, environment) and the reference procedures
// (tests/support/Reference.h) come with it. Single-threaded use only.
#pragma once

#include <string>
#include <vector>

#include "engine/LineList.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"
#include "tests/support/Reference.h"

namespace qm::test {

inline std::vector<std::string> Lines(const TLineList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.LineCount(); ++i)
        out.push_back(list.GetLine(i));
    return out;
}

inline TLineList ListOf(const std::vector<std::string>& lines) {
    TLineList list;
    for (const auto& l : lines)
        list.AddLine(l);
    return list;
}

}  // namespace qm::test
