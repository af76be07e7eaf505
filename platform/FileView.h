// Read-only views of whole regular files, so that an input is loaded without copying its bytes.
// A view survives its file shrinking under it: a page past the file's new end reads as zeros
// instead of ending the process (the fault signal is caught here, for the views alone), and the
// view then reports the file as changed, so that its reader refuses what it made of the bytes.
// On Windows there are no views: Map fails and callers read the file instead.
//
// Thread safety: the bytes of a view may be read from any number of threads at once; Map,
// LetGoOfFile and destruction need that no other thread uses the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Files.h"
#include "platform/Status.h"

namespace qm::platform {

class TFileView {
  public:
    TFileView() = default;
    ~TFileView();
    TFileView(const TFileView&) = delete;
    TFileView& operator=(const TFileView&) = delete;

    // Maps the first `size` bytes (size > 0) of the open regular file `fd`, read-only, advised
    // for reading in order; the view keeps the file open on its own (fd may be closed). Then
    // calls the read hook of the file services (SetReadHookForTesting) with `fd`. Fails with the
    // system's error (ENODEV for a file that cannot be mapped or has no blocks on disk, as the
    // pseudo-files of /proc and /sys; always ERROR_NOT_SUPPORTED on Windows); the view is then
    // empty. REQUIRES: the view is empty.
    TStatus Map(TFileHandle fd, std::uint64_t size);

    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

    // Advises the system that the bytes are from now on read in no particular order.
    void AdviseRandom();

    // True iff the file is no longer as it was mapped: a page of it could not be read (it shrank),
    // or its size or times differ now.
    bool Changed() const;

    // True iff `path` (links followed) is the mapped file.
    bool IsFile(const std::string& path) const;

    // Turns the view into private memory at the same address with the same bytes, and lets the
    // file go: nothing of this process keeps it open any more (a file held open cannot be
    // replaced under a lease). Fails with ENOMEM, the view unchanged. Does nothing for an empty
    // view or one that has let go already.
    TStatus LetGoOfFile();

  private:
    void Release();

    const char* data_ = nullptr;
    std::size_t size_ = 0;
    // The mapping's own state: Windows maps nothing.
#ifndef _WIN32
    std::size_t mapped_ = 0;  // bytes of the mapping (whole pages)
    int slot_ = -1;           // the fault guard's slot, while the file is mapped
    TFileHandle fd_ = kNoFile;
#endif
    TFileIdentity identity_;  // the file as it was mapped
    bool changed_ = false;    // found changed when the view let go of it
};

}  // namespace qm::platform
