// The line procedures of the design transcribed directly, as the reference the engine's fast
// paths are checked against: the quicksort (pivot in the middle, recursive on the left part,
// looping on the right part), the duplicate pass (for each line from the last to the first,
// delete every later line equal to it), the blank-line pass, and the order-keeping removal
// stated as a set (for lists too long for the quadratic pass), and the whole fix of a
// TFixOptions (exact rule, lines of other files) on top of them, with the split of a text into
// lines under either record end. Header only; the line versions
// use the engine's comparisons unless given others. Single-threaded use only.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/LineList.h"

namespace qm::test {

// Sorts a[L..R] by the designed quicksort; `order(x, y)` is negative, zero or positive. Equal
// items end where the designed steps put them.
template <class T, class Order>
void ReferenceQuickSort(std::vector<T>& a, std::ptrdiff_t L, std::ptrdiff_t R, const Order& order) {
    do {
        std::ptrdiff_t I = L, J = R, P = (L + R) / 2;
        do {
            while (order(a[I], a[P]) < 0)
                ++I;
            while (order(a[J], a[P]) > 0)
                --J;
            if (I <= J) {
                std::swap(a[I], a[J]);
                if (P == I) {
                    P = J;
                } else if (P == J) {
                    P = I;
                }
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J)
            ReferenceQuickSort(a, L, J, order);
        L = I;
    } while (L < R);
}

// Sorts all of `a` by the designed quicksort.
template <class T, class Order>
void ReferenceQuickSort(std::vector<T>& a, const Order& order) {
    if (a.size() >= 2)
        ReferenceQuickSort(a, 0, static_cast<std::ptrdiff_t>(a.size()) - 1, order);
}

// Lines in the designed sort order (CompareLineText).
inline void ReferenceSort(std::vector<std::string>& lines) {
    ReferenceQuickSort(
        lines, [](const std::string& x, const std::string& y) { return CompareLineText(x, y); });
}

// The engine's line comparisons, the default of the passes below.
struct EngineSame {
    bool operator()(const std::string& a, const std::string& b) const { return SameLineText(a, b); }
};
struct EngineBlank {
    bool operator()(const std::string& line) const { return TrimText(line).empty(); }
};

// The duplicate pass: for k from the end, delete every later line equal to line k; with
// `ignoreBlank` a blank line k deletes nothing.
template <class T = std::string, class Same = EngineSame, class Blank = EngineBlank>
void ReferenceDuplicatePass(std::vector<T>& lines, bool ignoreBlank, const Same& same = {},
                            const Blank& blank = {}) {
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(lines.size()) - 1; k >= 0; --k) {
        if (ignoreBlank && blank(lines[static_cast<std::size_t>(k)]))
            continue;
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(lines.size()) - 1; i > k; --i) {
            if (same(lines[static_cast<std::size_t>(k)], lines[static_cast<std::size_t>(i)]))
                lines.erase(lines.begin() + i);
        }
    }
}

// The blank-line pass: every blank line deleted.
template <class T = std::string, class Blank = EngineBlank>
void ReferenceBlankPass(std::vector<T>& lines, const Blank& blank = {}) {
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(lines.size()) - 1; k >= 0; --k) {
        if (blank(lines[static_cast<std::size_t>(k)]))
            lines.erase(lines.begin() + k);
    }
}

// `line` with the letters a-z as A-Z: lines equal under the folding rule fold alike.
inline std::string ReferenceFolded(std::string line) {
    for (char& c : line) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return line;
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
            if (!seen.insert(ReferenceFolded(line)).second)
                continue;
        }
        out.push_back(line);
    }
    return out;
}

// The lines of `text` as the engine is to split them, found byte by byte: under
// TRecordEnd::LineBreak each CR LF, lone CR and lone LF ends a line; under TRecordEnd::Nul each
// NUL does and CR and LF are bytes of a line. A line end at the very end starts no further line.
inline std::vector<std::string> ReferenceSplit(const std::string& text, TRecordEnd end) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ends = end == TRecordEnd::Nul ? c == '\0' : (c == '\r' || c == '\n');
        if (!ends) {
            line += c;
            continue;
        }
        if (end == TRecordEnd::LineBreak && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// `lines`, each followed by `separator`.
inline std::string ReferenceJoin(const std::vector<std::string>& lines,
                                 const std::string& separator) {
    std::string text;
    for (const std::string& line : lines)
        text += line + separator;
    return text;
}

// The fix of `options` stated step by step: every line equal (under the rule: Exact or folded)
// to a line of `removeFrom` deleted, blank ones exempt with IgnoreBlank; with Sort the designed
// quicksort; the duplicate pass under the rule; with RemoveBlank the blank-line pass; with Count
// each line that stays preceded by its group's count as "%7d ". With
// `deleted`, the deleted lines go there in input order. options.RemoveFrom and options.Deleted
// are not read (the lists are `removeFrom`). Quadratic: short lists only.
inline std::vector<std::string> ReferenceFix(const std::vector<std::string>& lines,
                                             const TFixOptions& options,
                                             const std::vector<std::string>& removeFrom = {},
                                             std::vector<std::string>* deleted = nullptr) {
    using Line = std::pair<std::string, std::size_t>;  // a line and its input position
    auto same = [&](const std::string& a, const std::string& b) {
        return options.Exact ? a == b : SameLineText(a, b);
    };
    auto blank = [](const std::string& line) { return TrimText(line).empty(); };
    std::vector<Line> left;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool listed = false;
        if (!(options.IgnoreBlank && blank(lines[i]))) {
            for (const std::string& r : removeFrom)
                listed = listed || same(lines[i], r);
        }
        if (!listed)
            left.emplace_back(lines[i], i);
    }
    const std::vector<Line> counted = left;  // the lines the groups are counted over
    if (options.Sort) {
        ReferenceQuickSort(
            left, [](const Line& x, const Line& y) { return CompareLineText(x.first, y.first); });
    }
    ReferenceDuplicatePass(
        left, options.IgnoreBlank,
        [&](const Line& a, const Line& b) { return same(a.first, b.first); },
        [&](const Line& line) { return blank(line.first); });
    if (options.RemoveBlank)
        ReferenceBlankPass(left, [&](const Line& line) { return blank(line.first); });
    std::vector<std::string> kept;
    std::vector<bool> stays(lines.size(), false);
    for (const Line& line : left) {
        kept.push_back(line.first);
        stays[line.second] = true;
        if (options.Count) {
            std::size_t n = 0;
            for (const Line& other : counted)
                n += same(line.first, other.first) ? 1 : 0;
            if (options.IgnoreBlank && blank(line.first))
                n = 1;
            std::string count = std::to_string(n);
            kept.back() = std::string(count.size() < 7 ? 7 - count.size() : 0, ' ') + count + " " +
                          line.first;
        }
    }
    if (deleted != nullptr) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!stays[i])
                deleted->push_back(lines[i]);
        }
    }
    return kept;
}

}  // namespace qm::test
