#include "platform/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace qm::platform {

namespace {

std::string g_commandLine;
int g_argumentCount = 0;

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

std::size_t CharLength(const char* p, std::size_t available) {
    if (available == 0)
        return 0;
    if (static_cast<unsigned char>(*p) < 0x80)
        return 1;  // ASCII is one byte in every locale
    std::mbstate_t state{};
    std::size_t limit = available < MB_CUR_MAX ? available : MB_CUR_MAX;
    std::size_t n = std::mbrlen(p, limit, &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2))
        return 1;
    return n;
}

const char* CharNext(const char* p) {
    if (*p == '\0')
        return p;
    // Never look past the terminating NUL.
    return p + CharLength(p, ::strnlen(p, MB_CUR_MAX));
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

void SetProcessArguments(int argc, const char* const* argv) {
    const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
    g_commandLine = BuildCommandLine(args);
    g_argumentCount = argc > 0 ? argc - 1 : 0;
}

const char* ProcessCommandLine() {
    return g_commandLine.c_str();
}

int StandardArgumentCount() {
    return g_argumentCount;
}

}  // namespace qm::platform
