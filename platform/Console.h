// The console program's process: what it sets up before its first message.
//
// Thread safety: PrepareConsoleProcess must be called once, from main, before any other thread
// starts.
#pragma once

namespace qm::platform {

// Sets the C library's locale from the environment (character stepping follows it) and makes
// a write to a closed pipe fail as a write error instead of ending the process.
void PrepareConsoleProcess();

// Ends the process as a writer killed by SIGPIPE ends (status 141 in a shell): the signal's
// default action is restored and the signal raised. Call it once the stack has unwound, so that
// temporary files are gone. Does nothing on Windows.
void EndAsBrokenPipe();

}  // namespace qm::platform
