// The line engine against direct transcriptions of its procedures: splitting a text into lines,
// joining them with the line break of most of its lines, the duplicate pass (for each line from the
// last to the first, delete every later line equal to it), the blank-line pass and the quicksort
// that compares line by line. The input is an options byte (bit 0 ignore blank lines, bit 1 remove
// blank lines, bit 2 sort) and the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "fuzz/FuzzSupport.h"
#include "platform/LineBreak.h"
#include "tests/support/Reference.h"

namespace {

using Lines = std::vector<std::string>;

// CR LF, a lone CR and a lone LF each end a line; an ending at the very end starts no new line.
Lines Split(std::string_view text) {
    Lines lines;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        lines.emplace_back(text.substr(start, i - start));
        if (i < text.size() && text[i] == '\r')
            ++i;
        if (i < text.size() && text[i] == '\n')
            ++i;
    }
    return lines;
}

// The line break that ends most lines of the text (CR LF, LF or a lone CR; of kinds that end as
// many, the one met first), which the list ends every line with when joined; this system's
// break when the text has none.
std::string MostBreak(std::string_view text) {
    std::vector<std::string> order;  // the kinds in the order first met
    std::map<std::string, std::size_t> count;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string kind;
        if (text[i] == '\n') {
            kind = "\n";
        } else if (text[i] == '\r') {
            kind = i + 1 < text.size() && text[i + 1] == '\n' ? "\r\n" : "\r";
            i += kind.size() - 1;
        } else {
            continue;
        }
        if (count[kind]++ == 0)
            order.push_back(kind);
    }
    if (order.empty())
        return std::string(qm::platform::kLineBreak);
    std::string best = order[0];
    for (const auto& kind : order) {
        if (count[kind] > count[best])
            best = kind;
    }
    return best;
}

bool Blank(const std::string& line) {
    for (unsigned char c : line) {
        if (c > 32)
            return false;
    }
    return true;
}

bool Same(const std::string& a, const std::string& b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

Lines Contents(const qm::TLineList& list) {
    Lines lines;
    for (std::size_t i = 0; i < list.LineCount(); ++i)
        lines.push_back(list.GetLine(i));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The collation locale of the sort; the replay tests run under it too.
    ::setenv("LC_ALL", "en_US.UTF-8", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 8192)
        return 0;
    const bool ignoreBlank = (data[0] & 1) != 0, removeBlank = (data[0] & 2) != 0,
               sort = (data[0] & 4) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string what =
        "options " + std::to_string(data[0] & 7) + " text " + qm::fuzz::Quoted(text);

    qm::TLineList list;
    list.SetLinesText(text);
    Lines expected = Split(text);
    QM_FUZZ_CHECK(Contents(list) == expected, what);
    const std::string lineBreak = MostBreak(text);
    QM_FUZZ_CHECK(list.LineBreak() == lineBreak, what);
    std::string joined;
    for (const std::string& line : expected)
        joined += line + lineBreak;
    QM_FUZZ_CHECK(list.GetLinesText() == joined, what);

    if (sort && expected.size() >= 2)
        qm::test::ReferenceSort(expected);
    qm::test::ReferenceDuplicatePass(expected, ignoreBlank, Same, Blank);
    if (removeBlank)
        qm::test::ReferenceBlankPass(expected, Blank);
    if (sort)
        qm::RemoveDuplicateLinesSorted(list, ignoreBlank, removeBlank);
    else
        qm::RemoveDuplicateLines(list, ignoreBlank, removeBlank);
    QM_FUZZ_CHECK(Contents(list) == expected && list.Sorted() == sort, what);
    return 0;
}
