#include "platform/CommandLine.h"

namespace qm::platform {

namespace {

bool NeedsQuotes(std::string_view arg) {
    if (arg.empty())
        return true;
    for (char c : arg) {
        if (IsSeparator(c) || c == '"')
            return true;
    }
    return false;
}

}  // namespace

bool IsSeparator(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

std::string QuoteArgument(std::string_view arg) {
    if (!NeedsQuotes(arg))
        return std::string(arg);
    std::string out;
    out.reserve(arg.size() + 8);
    out += '"';
    std::size_t i = 0;
    // A byte stepped alone (an invalid or cut-short multi-byte sequence) that would join with a
    // backslash written after it into one character; 0 when there is none.
    char loneLead = 0;
    while (i < arg.size()) {
        if (arg[i] == '\\') {
            std::size_t run = 0;
            while (i < arg.size() && arg[i] == '\\') {
                ++run;
                ++i;
            }
            // Backslashes before a quote (escaped or the closing one) are doubled; others stay.
            bool beforeQuote = i == arg.size() || arg[i] == '"';
            out.append(beforeQuote ? 2 * run : run, '\\');
            loneLead = 0;
        } else if (arg[i] == '"') {
            // An empty quoted pair keeps the escaping backslash from joining the byte before it.
            if (loneLead != 0)
                out += "\"\"";
            out += "\\\"";
            ++i;
            loneLead = 0;
        } else {
            std::size_t n = CharLength(arg.data() + i, arg.size() - i);
            const char pair[2] = {arg[i], '\\'};
            loneLead = n == 1 && CharLength(pair, 2) == 2 ? arg[i] : 0;
            out.append(arg.data() + i, n);
            i += n;
        }
    }
    out += '"';
    return out;
}

std::string BuildCommandLine(std::span<const std::string> args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += QuoteArgument(args[i]);
    }
    return line;
}

namespace {

// Reads one argument by the standard rule at `p`; returns the position after it. `empty` tells
// whether the argument came out empty.
const char* NextStandardArgument(const char* p, bool& empty) {
    for (;;) {
        while (*p != '\0' && IsSeparator(*p))
            ++p;
        if (p[0] == '"' && p[1] == '"') {
            p += 2;  // a pair of quotes at the start counts as blanks
        } else {
            break;
        }
    }
    std::size_t length = 0;
    while (*p != '\0' && !IsSeparator(*p)) {
        if (*p == '"') {
            ++p;
            while (*p != '\0' && *p != '"') {
                const char* next = CharNext(p);
                length += static_cast<std::size_t>(next - p);
                p = next;
            }
            if (*p != '\0')
                ++p;
        } else {
            const char* next = CharNext(p);
            length += static_cast<std::size_t>(next - p);
            p = next;
        }
    }
    empty = length == 0;
    return p;
}

}  // namespace

int StandardArgumentCountOf(const char* commandLine) {
    bool empty = false;
    const char* p = NextStandardArgument(commandLine, empty);  // the program's own name
    int count = 0;
    for (;;) {
        p = NextStandardArgument(p, empty);
        if (empty)
            return count;
        ++count;
    }
}

}  // namespace qm::platform
