// The process command line as one raw string, and character stepping in the user's locale
// character set.
//
// Here the process receives its arguments already split (argv). SetProcessArguments rebuilds one
// raw command line from them by the quoting rules that the console program's tokenizer undoes
// (QuoteArgument), so that the tokenizer yields exactly argv[1..] again. On Windows the raw
// command line is the system's own (GetCommandLineA), argv is not looked at, and characters are
// stepped with CharNextA in the ANSI code page.
//
// Thread safety: SetProcessArguments must be called once, from main, before any other thread
// starts and before ProcessCommandLine or StandardArgumentCount is used. After that every function
// here may be called from any thread. CharNext depends on the LC_CTYPE category of the C locale,
// which the program sets once at start (on Windows, on the ANSI code page).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qm::platform {

// Records the process arguments and builds the raw command line from them; on Windows does
// nothing. REQUIRES: argv holds argc NUL-terminated strings (argc may be 0).
void SetProcessArguments(int argc, const char* const* argv);

// The raw command line built by the last SetProcessArguments: every argument passed through
// QuoteArgument, joined by single blanks. "" before any call. The pointer stays valid until the
// next SetProcessArguments. On Windows: GetCommandLineA, valid for the life of the process.
const char* ProcessCommandLine();

// The number of arguments after the program's own name: argc - 1 of the last
// SetProcessArguments, 0 before any call. On Windows the count of StandardArgumentCountOf on
// the process command line.
int StandardArgumentCount();

// The system's standard count of the arguments in `commandLine` after the program's own name,
// as Windows programs of the console's kind count them: characters of code 1 to 32 separate
// arguments; a double quote opens a stretch that the next one closes, in which they do not; the
// quotes are dropped; backslashes are ordinary characters; pairs of double quotes at the start
// of an argument are skipped like blanks; the count stops at the first argument that comes out
// empty. REQUIRES: commandLine is a NUL-terminated string.
int StandardArgumentCountOf(const char* commandLine);

// True iff the byte `c` ends an unquoted argument for the console tokenizer: codes 1 to 32 (the
// blank and every control character but NUL). The quoting and the tokenizer both go by it.
bool IsSeparator(char c);

// `arg` written so that the console tokenizer reads it back as exactly `arg`: unchanged when it
// is not empty and holds no byte of 1 to 32 and no double quote; otherwise wrapped in double
// quotes, with every double quote escaped by a backslash and the backslashes that precede a
// double quote or the closing quote doubled. Characters are stepped as by CharNext, so the
// second byte of a multi-byte character is never taken for a backslash or a quote.
std::string QuoteArgument(std::string_view arg);

// The arguments passed through QuoteArgument and joined by single blanks.
std::string BuildCommandLine(std::span<const std::string> args);

// Number of bytes of the character that starts at `p`, looking at no more than `available`
// bytes: the length of a complete multi-byte character of the LC_CTYPE character set (Windows:
// of the ANSI code page, as CharNextA steps it), otherwise 1 (an invalid or incomplete
// sequence, or a NUL byte). Returns 0 iff available is 0.
// REQUIRES: p points at `available` readable bytes.
std::size_t CharLength(const char* p, std::size_t available);

// The position of the character after the one at `p` in a NUL-terminated string; `p` itself when
// it stands on the terminating NUL. REQUIRES: p is not null.
const char* CharNext(const char* p);

}  // namespace qm::platform
