// What the shared parts of the file services (platform/Files.cpp, platform/TempFiles.cpp) and
// each system's own (posix/, win32/) give one another. Private to platform/: nothing outside
// includes it.
//
// Thread safety: as the public functions they serve (platform/Files.h, platform/TempFiles.h);
// RemoveRegisteredTemporaries and RemoveRegisteredPath run in an interrupt handler and touch no
// memory that may be freed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"
#include "platform/Listing.h"

namespace qm::platform {

// --- Shared (TempFiles.cpp) ---

// A value for a temporary file's name that differs between calls, processes and runs.
std::uint64_t TempNameSalt();

// A fresh name for a temporary file beside the file `name` (a name without folder):
// "." + name (cut to 200 bytes, leaving room for the suffix) + ".<16 hex digits>.tmp".
std::string TemporaryNameFor(const std::string& name);

// Drops the separators at the end of `path` that are not part of its root.
void DropTrailingSeparators(std::string& path);

// Removes every file in the registry of RegisterTemporaryPath (the interrupt handlers call it).
void RemoveRegisteredTemporaries();

// --- Each system's (posix/TempFiles.cpp, win32/TempFiles.cpp) ---

// The length of the root at the start of `path` that a separator belongs to ("/" here; "\\" or
// "C:\\" on Windows); 0 for a relative path.
std::size_t PathRootLength(const std::string& path);

// The id of this process.
std::uint64_t CurrentProcessId();

// Installs, once per process, the handlers that remove the registered files on an interrupt.
void InstallInterruptHandlersOnce();

// Removes the file at `path` from within an interrupt handler; failures are ignored.
void RemoveRegisteredPath(const char* path);

// The failure of OpenStreamForWrite for `kind`, which is not TFileKind::Stream.
TStatus NotAStream(TFileKind kind);

// Opens the existing stream at `path` for writing (OpenStreamForWrite once the kind is known).
TStatus OpenExistingForWrite(const std::string& path, TFileHandle& fd);

// --- Shared (Files.cpp): the test seams, for the systems' reads and commits ---

// Calls the read hook, if one is set, with `fd`.
void CallReadHook(TFileHandle fd);

// Hands `step` to the durability recorder, if one is set.
void RecordDurabilityStep(const std::string& step);

// Asks the system to start writing bytes [offset, offset + bytes) of `fd` to its disk without
// waiting for them, so that the sync before a commit finds most of a large file written
// already. Does nothing where the system has no such call (it is advice: the sync decides).
void StartWriteback(TFileHandle fd, std::uint64_t offset, std::uint64_t bytes);

// What a TAtomicFileWriter knows on every system, and the steps each system's writer state
// (TAtomicFileWriter::Impl, in posix/Files.cpp and win32/Files.cpp) takes for it. The writer
// (Files.cpp) keeps the order: Open; Write; in Commit MakeDurable, TargetUnchanged, WriteBackup,
// StillHeld, TargetUnchanged, PutInPlace; Abort after any failure.
struct TWriterState {
    using TFinalLink = TAtomicFileWriter::TFinalLink;
    virtual ~TWriterState() = default;
    // Settles the target (`target`, set) and creates the temporary file (`fd`).
    virtual TStatus Open(TFinalLink finalLink) = 0;
    // Where the system keeps owners itself (Windows), SetOwner does nothing; SetCopyOf there
    // only lets a copy replace an older one with several hard links.
    virtual void SetOwner(unsigned /*uid*/, unsigned /*gid*/) {}
    virtual void SetCopyOf(TFileHandle /*source*/) {}
    // Gives the temporary file its attributes, makes its bytes durable and closes it; takes
    // hold of the existing target where the system can.
    virtual TStatus MakeDurable() = 0;
    // True iff the file at the target's name is still the file `expected` describes.
    virtual bool TargetUnchanged() const = 0;
    // Writes the backup SetBackup asked for.
    virtual TStatus WriteBackup() = 0;
    // Fails when another process took the target since MakeDurable took hold of it; succeeds
    // where nothing holds it (Windows).
    virtual TStatus StillHeld() const { return TStatus(); }
    // Puts the temporary file in the target's place.
    virtual TStatus PutInPlace() = 0;
    // Closes and removes the temporary file, if any, and lets go of everything the system holds.
    virtual void Abort() = 0;

    TFileHandle Fd = kNoFile;         // the temporary file while it is written
    std::uint64_t Written = 0;        // bytes written to it
    std::uint64_t WritebackFrom = 0;  // the first of them not yet sent on to the disk
    int TempToken = -1;               // its registration for removal on an interrupt
    std::string Target;               // the target as given to Open
    bool Replacing = false;           // an existing target is replaced
    unsigned Mode = 0;
    bool ModeSet = false;
    bool ExpectSet = false;
    TFileIdentity Expected;
    std::string BackupPath;  // "" when no backup is asked for
    std::string BackupSource;
    TFileIdentity BackupLoaded;
};

}  // namespace qm::platform
