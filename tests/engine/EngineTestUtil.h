// Helpers shared by the engine tests: building a line list and reading it back, and the
// expected outcome of the order-keeping removal. The generic
// test support (temporary folders, files, environment) comes with it. Single-threaded use only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/LineList.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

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

// The outcome of the order-keeping duplicate pass stated directly (the first line of each group
// stays, a set of case-folded lines), for lists too long for the quadratic transcription of the
// pass; it agrees with that transcription on short ones.
inline std::vector<std::string> ReferenceRemoval(const std::vector<std::string>& lines,
                                                 bool ignoreBlank, bool removeBlank) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const bool blank = TrimText(line).empty();
        if (blank && removeBlank)
            continue;
        if (!(blank && ignoreBlank)) {
            std::string folded = line;
            for (char& c : folded) {
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
            }
            if (!seen.insert(folded).second)
                continue;
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace qm::test
