// Helpers shared by the engine tests: building a line list and reading it back. The generic test
// support (temporary folders, files, environment) and the reference procedures
// (tests/support/Reference.h) come with it. Single-threaded use only.
#pragma once

#include <string>
#include <vector>

#include "engine/LineList.h"
#include "engine/LineListImpl.h"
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

// Sets the size of the parts in which a text longer than it is kept unsplit (gSplitRangeBytes)
// until the end of the scope.
class TPartBytes {
  public:
    explicit TPartBytes(std::size_t bytes) : was_(gSplitRangeBytes.exchange(bytes)) {}
    ~TPartBytes() { gSplitRangeBytes.store(was_); }
    TPartBytes(const TPartBytes&) = delete;
    TPartBytes& operator=(const TPartBytes&) = delete;

  private:
    std::size_t was_;
};

// Sets the bytes of a save's ranges (gJoinRangeBytes) until the end of the scope.
class TJoinBytes {
  public:
    explicit TJoinBytes(std::size_t bytes) : was_(gJoinRangeBytes.exchange(bytes)) {}
    ~TJoinBytes() { gJoinRangeBytes.store(was_); }
    TJoinBytes(const TJoinBytes&) = delete;
    TJoinBytes& operator=(const TJoinBytes&) = delete;

  private:
    std::size_t was_;
};

// A list set to `text` in parts of `partBytes` (kept unsplit when the text is longer).
inline TLineList UnsplitListOf(const std::string& text, std::size_t partBytes,
                               TRecordEnd end = TRecordEnd::LineBreak) {
    TPartBytes parts(partBytes);
    TLineList list;
    list.SetRecordEnd(end);
    list.SetLinesText(text);
    return list;
}

}  // namespace qm::test
