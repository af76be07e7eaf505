/*
 * Hands the bytes a producer makes, piece by piece, to a path, a stream, an open descriptor or
 * standard output, and turns a failed status into a throw. Saving to a path runs through a writer
 * that is configured, opened, filled and committed in that order; the other three share one plain
 * write loop with no commit step.
 */
#include "engine/Saving.h"

#include "engine/FileErrors.h"

namespace qm {

namespace {

struct TDescriptorCloser {
    platform::TFileHandle Fd;
    ~TDescriptorCloser() { platform::CloseFile(Fd); }
};

// Writes everything `produce` makes to `fd`; a failed write is thrown by `fail`.
template <class Fail>
void WriteAllTo(platform::TFileHandle fd, const TProduce& produce, Fail fail) {
    // `fail` has to throw: if it returned, the producer would carry on and leave a gap in the
    // output.
    produce([&](const char* p, std::size_t n) {
        if (platform::TStatus status = platform::WriteFully(fd, p, n); !status.Ok())
            fail(status);
    });
}

}  // namespace

void SaveToFile(const std::string& path, const TFileSave& how, const TProduce& produce) {
    platform::TAtomicFileWriter out;
    if (how.Loaded != nullptr)
        out.SetExpectedTarget(*how.Loaded);
    // Without both a backup path and the source's loaded state, the save goes ahead with no backup
    // set.
    if (!how.BackupPath.empty() && how.SourceLoaded != nullptr)
        out.SetBackup(how.BackupPath, how.Source, *how.SourceLoaded);
    if (platform::TStatus status = out.Open(path); !status.Ok())
        ThrowCommitError(path, how.BackupPath, status);
    produce([&](const char* p, std::size_t n) {
        if (platform::TStatus status = out.Write(p, n); !status.Ok())
            ThrowWriteError(path, status);
    });
    // Runs once every piece is written; a throw here skips Commit.
    if (how.BeforeCommit)
        how.BeforeCommit();
    if (platform::TStatus status = out.Commit(); !status.Ok())
        ThrowCommitError(path, how.BackupPath, status);
}

void SaveToStream(const std::string& path, const TProduce& produce) {
    platform::TFileHandle fd = platform::kNoFile;
    if (platform::TStatus status = platform::OpenStreamForWrite(path, fd); !status.Ok())
        ThrowCreateError(path, status);
    // Built only after a successful open; closes the descriptor even when the producer throws.
    TDescriptorCloser closer{fd};
    platform::WidenPipe(fd);
    WriteAllTo(fd, produce,
               [&](const platform::TStatus& status) { ThrowWriteError(path, status); });
}

// The descriptor stays open for the caller; `name` serves only the error.
void SaveToDescriptor(platform::TFileHandle fd, const std::string& name, const TProduce& produce) {
    WriteAllTo(fd, produce,
               [&](const platform::TStatus& status) { ThrowWriteError(name, status); });
}

void SaveToStandardOutput(const TProduce& produce) {
    platform::WidenPipe(platform::kStandardOutput);
    WriteAllTo(platform::kStandardOutput, produce, ThrowStandardOutputError);
}

}  // namespace qm
