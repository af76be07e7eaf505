#include "platform/FileView.h"

#include <windows.h>

namespace qm::platform {

// No views here: a mapped file could not be replaced while the view exists, so inputs are read.

TFileView::~TFileView() {
    Release();
}

void TFileView::Release() {}

TStatus TFileView::Map(TFileHandle, std::uint64_t) {
    return TStatus::WindowsError(ERROR_NOT_SUPPORTED);
}

void TFileView::AdviseRandom() {}

bool TFileView::Changed() const {
    return changed_;
}

bool TFileView::IsFile(const std::string&) const {
    return false;
}

TStatus TFileView::LetGoOfFile() {
    return TStatus();
}

}  // namespace qm::platform
