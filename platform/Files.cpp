/*
 * Carries out the part of an atomic save that is the same on every system, and holds the test
 * hooks. A writer passes its settings and bytes to a TWriterState, whose virtual methods do the
 * system's work. Open starts a temporary file, Write appends to it, and Commit runs the checks and
 * the backup in a fixed order before putting the file in place. A failed Open or Commit goes
 * through Fail, which aborts first.
 */
#include "platform/Files.h"

#include <functional>
#include <string>
#include <utility>

#include "platform/FilesShared.h"

namespace qm::platform {

namespace {

// The static is built on the first call, so a setter may run during static initialization; the
// reference lets the setter and the caller share one object.
std::function<void(const std::string&)>& CommitHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<void(const std::string&)>& DurabilityRecorder() {
    static std::function<void(const std::string&)> recorder;
    return recorder;
}

std::function<void(TFileHandle)>& ReadHook() {
    static std::function<void(TFileHandle)> hook;
    return hook;
}

}  // namespace

void SetCommitHookForTesting(std::function<void(const std::string& target)> hook) {
    CommitHook() = std::move(hook);
}

// Windows makes its durability steps itself (FlushFileBuffers, MOVEFILE_WRITE_THROUGH) and
// records none.
void SetDurabilityRecorderForTesting(std::function<void(const std::string& step)> recorder) {
    DurabilityRecorder() = std::move(recorder);
}

void SetReadHookForTesting(std::function<void(TFileHandle fd)> hook) {
    ReadHook() = std::move(hook);
}

TStatus OpenStreamForWrite(const std::string& path, TFileHandle& fd) {
    fd = kNoFile;
    const TFileKind kind = KindOf(path);
    // The kind is settled before anything is opened, so a regular file is refused here and not
    // written in place.
    if (kind != TFileKind::Stream)
        return NotAStream(kind);
    return OpenExistingForWrite(path, fd);
}

void CallReadHook(TFileHandle fd) {
    if (const auto& hook = ReadHook())
        hook(fd);
}

void RecordDurabilityStep(const std::string& step) {
    if (const auto& recorder = DurabilityRecorder())
        recorder(step);
}

TAtomicFileWriter::TAtomicFileWriter() : state_(NewState()) {}

// Also runs after a successful Commit, so the state's Abort must then leave the renamed file
// alone.
TAtomicFileWriter::~TAtomicFileWriter() {
    Abort();
}

TStatus TAtomicFileWriter::Open(const std::string& target, TFinalLink finalLink) {
    Abort();
    state_->Target = target;
    if (TStatus status = state_->Open(finalLink); !status.Ok())
        return Fail(status);
    return TStatus();
}

void TAtomicFileWriter::SetOwner(unsigned uid, unsigned gid) {
    state_->SetOwner(uid, gid);
}

void TAtomicFileWriter::SetCopyOf(TFileHandle source) {
    state_->SetCopyOf(source);
}

void TAtomicFileWriter::SetMode(unsigned mode) {
    TWriterState& state = *state_;
    // Drops file-type bits, so a full st_mode such as 0100644 becomes 0644; ModeSet tells a
    // requested mode 0 from none.
    state.Mode = mode & 07777;
    state.ModeSet = true;
}

void TAtomicFileWriter::SetExpectedTarget(const TFileIdentity& expected) {
    TWriterState& state = *state_;
    state.Expected = expected;
    state.ExpectSet = true;
}

void TAtomicFileWriter::SetBackup(const std::string& backupPath, const std::string& source,
                                  const TFileIdentity& loaded) {
    TWriterState& state = *state_;
    state.BackupPath = backupPath;
    state.BackupSource = source;
    state.BackupLoaded = loaded;
}

TStatus TAtomicFileWriter::Write(const void* data, std::size_t n) {
    TWriterState& state = *state_;
    // A failure here does not abort: the temporary file stays until Commit fails, Open is called
    // again or the writer is destroyed.
    if (TStatus status = WriteFully(state.Fd, data, n); !status.Ok())
        return status;
    // Every few megabytes go on to the disk while the rest is written.
    constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;
    state.Written += n;
    // With writes of 3 MiB, the third makes 9 MiB pending, so bytes [0, 9 MiB) are sent and the
    // next range starts at 9 MiB.
    if (state.Written - state.WritebackFrom >= kWritebackBytes) {
        StartWriteback(state.Fd, state.WritebackFrom, state.Written - state.WritebackFrom);
        state.WritebackFrom = state.Written;
    }
    return TStatus();
}

void TAtomicFileWriter::Abort() {
    state_->Abort();
}

TStatus TAtomicFileWriter::Fail(TStatus status) {
    Abort();
    return status;
}

TStatus TAtomicFileWriter::Commit() {
    TWriterState& state = *state_;
    if (const auto& hook = CommitHook())
        hook(state.Target);
    if (TStatus status = state_->MakeDurable(); !status.Ok())
        return Fail(status);
    // Checked before the backup, so that a target already changed leaves an older backup
    // untouched.
    if (state.ExpectSet && !state_->TargetUnchanged())
        return Fail(TStatus::TargetChanged());
    if (!state.BackupPath.empty()) {
        if (TStatus status = state_->WriteBackup(); !status.Ok())
            return Fail(status);
    }
    // Asked after the backup, since copying a large file gives another process time to open the
    // target.
    if (TStatus status = state_->StillHeld(); !status.Ok())
        return Fail(status);
    // As late as can be: what was appended to the target until now is not lost.
    if (state.ExpectSet && !state_->TargetUnchanged())
        return Fail(TStatus::TargetChanged());
    if (TStatus status = state_->PutInPlace(); !status.Ok())
        return Fail(status);
    return TStatus();
}

}  // namespace qm::platform
