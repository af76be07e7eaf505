// The console program's process: what it sets up before its first message.
//
// Thread safety: PrepareConsoleProcess must be called once, from main, before any other thread
// starts.
#pragma once

namespace qm::platform {

// Sets the C library's locale from the environment (character stepping follows it) and makes
// a write to a closed pipe fail as a write error instead of ending the process.
void PrepareConsoleProcess();

}  // namespace qm::platform
