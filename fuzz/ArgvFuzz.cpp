// The argument round trip: any argv (the input split at NUL bytes; the first byte chooses UTF-8
// or a double-byte character set) quoted into one raw command line and read back by the
// console's tokenizer gives exactly the same arguments.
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

Args Tokenize(const std::string& line) {
    Args args;
    const char* cursor = line.c_str();
    std::size_t length = 0;
    for (const char* probe = cursor; qm::GetNextParam(probe, nullptr, &length); probe = cursor) {
        std::string arg(length, '\0');
        qm::GetNextParam(cursor, arg.data(), &length);
        args.push_back(arg);
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const char* charset = qm::fuzz::UseCharacterSet(data[0]);
    Args args(1);
    for (std::size_t i = 1; i < size && args.size() <= 16; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    const std::string line = qm::platform::BuildCommandLine(args);
    const std::string what =
        std::string(charset) + " argv " + Show(args) + " line " + qm::fuzz::Quoted(line);
    QM_FUZZ_CHECK(Tokenize(line) == args, what + " read " + Show(Tokenize(line)));
    QM_FUZZ_CHECK(qm::CmdParams(line.c_str()) == Args(args.begin() + 1, args.end()), what);
    return 0;
}
