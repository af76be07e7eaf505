// The Windows shell's SendTo menu: where the user's SendTo folder is, and shell shortcuts
// (.lnk files) in it. Windows only: on Linux the window's SendTo stand-in is a desktop entry
// written by the window program itself.
//
// Thread safety: any thread; each call initialises COM for its thread as it needs and undoes
// that before it returns.
#pragma once

#ifdef _WIN32

#include <string>

#include "platform/Status.h"

namespace qm::platform {

// Sets `folder` to the user's SendTo folder as the shell names it (CSIDL_SENDTO), in the ANSI
// code page, without a trailing backslash. Fails with the shell's error when it names none.
TStatus SendToFolder(std::string& folder);

// Creates or replaces the shell shortcut file `linkPath` (".lnk") that starts `target` in the
// folder `workingFolder`, with no arguments, description, icon or hot key of its own (the shell
// link object through IShellLinkW and IPersistFile). All three are ANSI-code-page paths.
// Fails with the COM error when the link object or one of its interfaces cannot be had; a
// failure to save the file is not reported (the caller treats an unsaved shortcut as silently
// missing).
TStatus WriteShellLink(const std::string& linkPath, const std::string& target,
                       const std::string& workingFolder);

// Reads the shortcut file `linkPath` back: the target and the working folder it names. Fails
// with the COM error when it cannot be loaded.
TStatus ReadShellLink(const std::string& linkPath, std::string& target, std::string& workingFolder);

}  // namespace qm::platform

#endif
