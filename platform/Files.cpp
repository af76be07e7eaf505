#include <utility>

#include "platform/Files.h"
#include "platform/FilesHooks.h"

namespace qm::platform {

std::function<void(TFileHandle)>& ReadHook() {
    static std::function<void(TFileHandle)> hook;
    return hook;
}

void SetReadHookForTesting(std::function<void(TFileHandle fd)> hook) {
    ReadHook() = std::move(hook);
}

}  // namespace qm::platform
