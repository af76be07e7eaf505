// The console program's command-line tokenizer. It splits a raw command line (one
// NUL-terminated string, as qm::platform::ProcessCommandLine returns it) into arguments by its
// own rules: characters of code 1 to 32 separate arguments; double quotes toggle a quoted
// stretch in which they do not, and quoted and unquoted stretches join into one argument; a
// backslash run followed by a double quote gives half its backslashes, and an odd run also a
// literal quote; backslashes before anything else stay as written; a quote left open runs to
// the end. Characters are stepped whole (qm::platform::CharNext), so the second byte of a
// multi-byte character is never taken for a quote, a backslash or a blank.
//
// Thread safety: no state of its own. The functions without a command-line argument read the
// process command line, which is fixed before any thread starts; all may be called from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

// Reads the argument at `cursor` and advances `cursor` past it (it then stands on the character
// that ended the argument, or on the terminating NUL). When `buffer` is not null it receives the
// argument's bytes, exactly *length of them, with no terminator; when `length` is not null it
// receives the argument's byte count (0 whenever the result is false).
// Returns false iff no argument is left: `cursor` is null, or only characters of code 1 to 32
// remain before the NUL (cursor is then left on the NUL). An empty argument ("") gives true.
// REQUIRES: a non-null cursor points into a NUL-terminated string; a non-null buffer has room
// for the argument (measure first with a null buffer).
bool GetNextParam(const char*& cursor, char* buffer, std::size_t* length);

// The number of arguments after the program's own name in `commandLine`; empty arguments count.
int CmdParamCount(const char* commandLine);

// The argument at 1-based `index` after the program's own name in `commandLine`; "" when index
// lies past the last argument; for index <= 0 the full path of the running executable.
std::string CmdParamStr(const char* commandLine, int index);

// Every argument after the program's own name in `commandLine`, in order, read in one pass:
// the same strings as CmdParamStr(commandLine, i) for i = 1 .. CmdParamCount(commandLine), in
// time linear in the length of the line.
std::vector<std::string> CmdParams(const char* commandLine);

// The same on the process command line.
std::string CmdParamStr(int index);

}  // namespace qm
