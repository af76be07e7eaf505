// The console's tokenizer on any raw command line, in UTF-8 and in a double-byte character set
// (the first byte of the input chooses). Checks: reading with GetNextParam always moves on and
// measures what it copies; the one-pass reading (CmdParams), the count and the reading by index
// agree with it; and the arguments, quoted again, read back as themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CommandLine.h"
#include "ruzerid/uRuzErid.h"

namespace {

using Args = std::vector<std::string>;

std::string Show(const Args& args) {
    std::string s = "{";
    for (const std::string& a : args)
        s += " " + qm::fuzz::Quoted(a);
    return s + " }";
}

// Every argument of `line`, read with GetNextParam, checking its cursor and length contract.
Args ReadAll(const std::string& line) {
    Args args;
    const char* cursor = line.c_str();
    for (;;) {
        const char* probe = cursor;
        std::size_t length = 12345;
        if (!qm::GetNextParam(probe, nullptr, &length)) {
            QM_FUZZ_CHECK(length == 0 && *probe == '\0', qm::fuzz::Quoted(line));
            return args;
        }
        std::string arg(length, '\0');
        std::size_t filled = 12345;
        const char* before = cursor;
        QM_FUZZ_CHECK(qm::GetNextParam(cursor, arg.data(), &filled), qm::fuzz::Quoted(line));
        QM_FUZZ_CHECK(filled == length && cursor == probe && cursor > before,
                      qm::fuzz::Quoted(line));
        args.push_back(arg);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const char* charset = qm::fuzz::UseCharacterSet(data[0]);
    std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
    const std::string what = std::string(charset) + " line " + qm::fuzz::Quoted(line);

    const Args args = ReadAll(line);
    const Args params = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
    QM_FUZZ_CHECK(qm::CmdParams(line.c_str()) == params, what + " read " + Show(args));
    const int count = qm::CmdParamCount(line.c_str());
    QM_FUZZ_CHECK(count == static_cast<int>(params.size()), what);
    for (int i = 1; i <= count && i <= 8; ++i)
        QM_FUZZ_CHECK(qm::CmdParamStr(line.c_str(), i) == params[i - 1], what);
    QM_FUZZ_CHECK(qm::CmdParamStr(line.c_str(), count + 1).empty(), what);

    if (!args.empty()) {
        const std::string again = qm::platform::BuildCommandLine(args);
        QM_FUZZ_CHECK(ReadAll(again) == args,
                      what + " read " + Show(args) + " quoted again " + qm::fuzz::Quoted(again));
    }
    return 0;
}
