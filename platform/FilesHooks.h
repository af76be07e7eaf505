// The test seams of the file services that both systems' implementations share (internal to
// platform/). The hook is set by tests only, before the calls it watches.
#pragma once

#include <functional>

#include "platform/Files.h"

namespace qm::platform {

// The hook of SetReadHookForTesting, empty when none was set.
std::function<void(TFileHandle)>& ReadHook();

}  // namespace qm::platform
