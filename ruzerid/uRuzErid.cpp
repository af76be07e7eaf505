/*
 * Splits a command line through one scanner, GetNextParam, which the counting, indexed and list
 * functions all call repeatedly. The caller's cursor is the only state carried between calls, so
 * reading through a copy of it looks ahead without consuming anything. Strings are built that way:
 * a call on a copy measures the argument, then a call on the real cursor fills a string of that
 * size.
 */
#include "ruzerid/uRuzErid.h"

#include "platform/CommandLine.h"
#include "platform/Files.h"

namespace qm {

namespace {

// Skips the program's own name and then `count` further arguments. Returns false iff one of the
// arguments to skip is missing.
bool SkipArguments(const char*& cursor, int count) {
    // The result can be ignored: on a null or blank line the cursor ends on null or the NUL, so
    // the next read fails too. With a count of 0 this function still returns true, so callers must
    // test their own read.
    GetNextParam(cursor, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        if (!GetNextParam(cursor, nullptr, nullptr))
            return false;
    }
    return true;
}

}  // namespace

bool GetNextParam(const char*& cursor, char* buffer, std::size_t* length) {
    if (length != nullptr)
        *length = 0;
    if (cursor == nullptr)
        return false;
    const char* p = cursor;
    while (platform::IsSeparator(*p))
        ++p;
    if (*p == '\0') {
        cursor = p;
        return false;
    }
    std::size_t emitted = 0;
    // Counts bytes even without a buffer, so the measuring and filling passes agree on the length.
    auto emit = [&](const char* bytes, std::size_t n) {
        if (buffer != nullptr) {
            for (std::size_t k = 0; k < n; ++k)
                buffer[emitted + k] = bytes[k];
        }
        emitted += n;
    };
    bool quoting = false;
    while (*p != '\0') {
        if (*p == '\\') {
            // The run is counted first because its meaning depends on what follows: three
            // backslashes before a quote give one backslash and a literal quote, but before a
            // letter all three.
            std::size_t run = 0;
            while (*p == '\\') {
                ++run;
                ++p;
            }
            if (*p == '"') {
                for (std::size_t k = 0; k < run / 2; ++k)
                    emit("\\", 1);
                if (run % 2 == 1) {
                    emit("\"", 1);
                    ++p;
                }
                // An even run leaves the quote for the next pass, which toggles quoting.
            } else {
                for (std::size_t k = 0; k < run; ++k)
                    emit("\\", 1);
            }
        } else if (*p == '"') {
            // The quote itself emits nothing, so a"b c"d yields ab cd.
            quoting = !quoting;
            ++p;
        } else if (!quoting && platform::IsSeparator(*p)) {
            break;
        } else {
            const char* next = platform::CharNext(p);
            emit(p, static_cast<std::size_t>(next - p));
            p = next;
        }
    }
    cursor = p;
    if (length != nullptr)
        *length = emitted;
    return true;
}

int CmdParamCount(const char* commandLine) {
    const char* cursor = commandLine;
    GetNextParam(cursor, nullptr, nullptr);
    int count = 0;
    while (GetNextParam(cursor, nullptr, nullptr))
        ++count;
    return count;
}

std::string CmdParamStr(const char* commandLine, int index) {
    if (index <= 0)
        return platform::ModuleFileName();
    const char* cursor = commandLine;
    // For index 3 this skips the program name and two arguments.
    if (!SkipArguments(cursor, index - 1))
        return {};
    const char* probe = cursor;
    std::size_t length = 0;
    if (!GetNextParam(probe, nullptr, &length))
        return {};
    std::string result(length, '\0');
    GetNextParam(cursor, result.data(), nullptr);
    return result;
}

std::vector<std::string> CmdParams(const char* commandLine) {
    std::vector<std::string> args;
    const char* cursor = commandLine;
    GetNextParam(cursor, nullptr, nullptr);
    for (;;) {
        // Continuing from the cursor scans each argument twice, whereas calling CmdParamStr per
        // index would restart from the beginning.
        const char* probe = cursor;
        std::size_t length = 0;
        if (!GetNextParam(probe, nullptr, &length))
            break;
        std::string arg(length, '\0');
        GetNextParam(cursor, arg.data(), nullptr);
        args.push_back(std::move(arg));
    }
    return args;
}

std::string CmdParamStr(int index) {
    return CmdParamStr(platform::ProcessCommandLine(), index);
}

}  // namespace qm
