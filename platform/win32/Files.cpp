#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/FilesShared.h"
#include "platform/TempFiles.h"
#include "platform/win32/WideText.h"

namespace qm::platform {

namespace {

// The handle behind `file`; the standard streams' numbers are looked up.
HANDLE AsHandle(TFileHandle file) {
    if (file == kStandardInput || file == kStandardOutput || file == kStandardError) {
        HANDLE h = ::GetStdHandle(static_cast<DWORD>(file));
        return h == nullptr ? INVALID_HANDLE_VALUE : h;  // a missing stream fails like a closed one
    }
    return reinterpret_cast<HANDLE>(file);
}

bool SameFileInformation(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// `path` opened for its identity only (folders too), or INVALID_HANDLE_VALUE.
HANDLE OpenForIdentity(const std::string& path) {
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// ReadFile and WriteFile move at most a DWORD's worth per call; stay well below.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

DWORD Attributes(const std::string& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesA(path.c_str());
}

// The full path of `path` (GetFullPathNameW, which, unlike the ANSI call, takes and gives paths
// of any length), or "" when the system cannot make it absolute.
std::string FullPath(const std::string& path) {
    if (path.empty())
        return {};
    const std::wstring wide = Wide(path);
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (;;) {
        DWORD n =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0)
            return {};
        if (n < buf.size())
            return Narrow(buf.data());
        buf.resize(n + 1);
    }
}

// The long form of the full path `full` (\\?\C:\..., \\?\UNC\server\...), which the file calls
// take beyond MAX_PATH characters; `full` itself when it is in that form or a device's already.
std::string LongPath(const std::string& full) {
    if (full.compare(0, 4, "\\\\?\\") == 0 || full.compare(0, 4, "\\\\.\\") == 0)
        return full;
    if (full.compare(0, 2, "\\\\") == 0)
        return "\\\\?\\UNC\\" + full.substr(2);
    return "\\\\?\\" + full;
}

// The attributes of the entry at the long-form path `path` (GetFileAttributesW).
DWORD LongAttributes(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str());
}

// OpenForIdentity of the long-form path `path`.
HANDLE OpenLongForIdentity(const std::string& path) {
    return ::CreateFileW(Wide(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The identity in `info`: volume serial, file index, size and last write time (100 ns ticks
// since 1601, split into seconds and nanoseconds).
// The identity of the open file `h` whose information is `info`, with its change time where the
// system tells it (FILE_BASIC_INFO; 0 where it does not).
TFileIdentity IdentityOf(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    TFileIdentity id;
    FILE_BASIC_INFO basic;
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        const auto change = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
        id.CtimeSec = static_cast<std::int64_t>(change / 10'000'000);
        id.CtimeNsec = static_cast<std::int64_t>(change % 10'000'000) * 100;
    }
    id.Device = info.dwVolumeSerialNumber;
    id.Inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.Size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    id.MtimeSec = static_cast<std::int64_t>(ticks / 10'000'000);
    id.MtimeNsec = static_cast<std::int64_t>(ticks % 10'000'000) * 100;
    return id;
}

// A fresh name for a temporary file in the folder of the full path `full`, from its own name.
std::string TemporaryNameBeside(const std::string& full) {
    const auto slash = full.find_last_of("\\/");
    return full.substr(0, slash + 1) + TemporaryNameFor(full.substr(slash + 1));
}

}  // namespace

bool FileExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MayWrite(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES &&
           ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 || (a & FILE_ATTRIBUTE_READONLY) == 0);
}

TStatus CheckPathLength(const std::string& path) {
    const std::string full = FullPath(path);
    if (full.size() < MAX_PATH)
        return TStatus();
    return LongAttributes(LongPath(full)) != INVALID_FILE_ATTRIBUTES
               ? TStatus::WindowsError(ERROR_FILENAME_EXCED_RANGE)
               : TStatus();
}

std::string AbsolutePath(const std::string& path) {
    std::string full = FullPath(path);
    return full.empty() ? path : full;
}

TStatus RemoveFile(const std::string& path) {
    return ::DeleteFileA(path.c_str()) ? TStatus() : TStatus::FromLastError();
}

std::string ModuleFileName() {
    std::vector<char> buf(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

TFileKind KindOf(const std::string& path) {
    // A reserved device name (NUL, CON, COM1 ..., in any letter case, in any folder, with any
    // extension) names the device, whatever the file system holds: the system makes its full
    // path one of the device namespace, \\.\NAME. It is written to and read from in place.
    const std::string full = FullPath(path);
    if (full.size() > 4 && full.compare(0, 4, "\\\\.\\") == 0 &&
        full.find_first_of("\\/", 4) == std::string::npos)
        return TFileKind::Stream;
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        // Devices such as NUL or CON have no attributes but can be opened.
        HANDLE h = OpenForIdentity(path);
        if (h == INVALID_HANDLE_VALUE)
            return TFileKind::Missing;
        const DWORD type = ::GetFileType(h);
        ::CloseHandle(h);
        return type == FILE_TYPE_DISK ? TFileKind::Regular : TFileKind::Stream;
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TFileKind::Folder : TFileKind::Regular;
}

bool SameFile(const std::string& path, TFileHandle fd) {
    HANDLE h = OpenForIdentity(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool same = SameFileInformation(h, AsHandle(fd));
    ::CloseHandle(h);
    return same;
}

bool SameFile(const std::string& a, const std::string& b) {
    HANDLE ha = OpenForIdentity(a);
    if (ha == INVALID_HANDLE_VALUE)
        return false;
    HANDLE hb = OpenForIdentity(b);
    const bool same = hb != INVALID_HANDLE_VALUE && SameFileInformation(ha, hb);
    if (hb != INVALID_HANDLE_VALUE)
        ::CloseHandle(hb);
    ::CloseHandle(ha);
    return same;
}

bool IsTerminal(TFileHandle fd) {
    DWORD mode = 0;
    HANDLE h = AsHandle(fd);
    return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

TStatus OpenInputForRead(const std::string& path, TFileHandle& fd, std::uint64_t& size) {
    fd = kNoFile;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return TStatus::FromLastError();
    fd = reinterpret_cast<TFileHandle>(h);
    size = InputSizeHint(fd);
    return TStatus();
}

std::uint64_t InputSizeHint(TFileHandle fd) {
    HANDLE h = AsHandle(fd);
    LARGE_INTEGER length, at, zero;
    zero.QuadPart = 0;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &length) ||
        !::SetFilePointerEx(h, zero, &at, FILE_CURRENT) || at.QuadPart >= length.QuadPart) {
        return 0;
    }
    return static_cast<std::uint64_t>(length.QuadPart - at.QuadPart);
}

bool IsRegularFile(TFileHandle fd) {
    return ::GetFileType(AsHandle(fd)) == FILE_TYPE_DISK;
}

TStatus ReadSome(TFileHandle fd, void* dst, std::size_t n, std::size_t& got) {
    got = 0;
    const DWORD chunk = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD read = 0;
    if (!::ReadFile(AsHandle(fd), dst, chunk, &read, nullptr)) {
        // A pipe whose writer has gone is at its end.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? TStatus() : TStatus::FromLastError();
    }
    got = read;
    CallReadHook(fd);
    return TStatus();
}

void WidenPipe(TFileHandle) {
    // A pipe's buffer is fixed when it is created.
}

TStatus NotAStream(TFileKind kind) {
    return TStatus::WindowsError(kind == TFileKind::Missing  ? ERROR_FILE_NOT_FOUND
                                 : kind == TFileKind::Folder ? ERROR_ACCESS_DENIED
                                                             : ERROR_INVALID_PARAMETER);
}

TStatus OpenExistingForWrite(const std::string& path, TFileHandle& fd) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return TStatus::FromLastError();
    fd = reinterpret_cast<TFileHandle>(h);
    return TStatus();
}

TStatus OpenFileForRead(const std::string& path, TFileHandle& file, std::uint64_t& size) {
    file = kNoFile;
    // Others may read the file while it is read, not write it.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return TStatus::FromLastError();
    LARGE_INTEGER length;
    TStatus status;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        status = TStatus::WindowsError(ERROR_INVALID_PARAMETER);  // a device or a pipe
    } else if (!::GetFileSizeEx(h, &length)) {
        status = TStatus::FromLastError();
    }
    if (!status.Ok()) {
        ::CloseHandle(h);
        return status;
    }
    file = reinterpret_cast<TFileHandle>(h);
    size = static_cast<std::uint64_t>(length.QuadPart);
    return status;
}

// Windows writes a file's cached bytes out on its own; the sync before the commit waits for
// them.
void StartWriteback(TFileHandle, std::uint64_t, std::uint64_t) {}

TStatus WriteFully(TFileHandle file, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
        DWORD put = 0;
        if (!::WriteFile(AsHandle(file), p, chunk, &put, nullptr))
            return TStatus::FromLastError(true);
        if (put == 0)
            return TStatus::WindowsError(ERROR_WRITE_FAULT, true);
        p += put;
        n -= put;
    }
    return TStatus();
}

bool IsOwnDescriptorName(const std::string&, TFileHandle&) {
    return false;
}

bool WroteToBrokenPipe() {
    return false;  // a closed pipe is an ordinary failed write here (ERROR_NO_DATA)
}

void CloseFile(TFileHandle file) {
    if (file != kNoFile && file != kStandardInput && file != kStandardOutput &&
        file != kStandardError) {
        ::CloseHandle(AsHandle(file));
    }
}

TStatus IdentifyFile(TFileHandle fd, TFileIdentity& identity) {
    HANDLE h = AsHandle(fd);
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        identity = TFileIdentity();  // a pipe or a device: nothing that a save could replace
        return TStatus();
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info))
        return TStatus::FromLastError();
    identity = IdentityOf(h, info);
    return TStatus();
}

// The Windows writer's state: the full paths of the target and the temporary file, and the
// attributes the new file keeps.
struct TAtomicFileWriter::Impl : TWriterState {
    std::string TempPath;
    std::string FinalPath;
    unsigned long Attributes = 0;  // the replaced target's attributes, kept by the new file
    bool Copy = false;             // a copy (a backup), which replaces an older copy whole

    // Owners, attributes of copies and the target's hold are the system's own here: SetOwner
    // and StillHeld keep their defaults, and SetCopyOf only marks a copy.
    void SetCopyOf(TFileHandle source) override;
    TStatus Open(TFinalLink finalLink) override;
    TStatus InspectTarget();
    TStatus CountLinks(std::uint32_t& links) const;
    TStatus CreateTemporary();
    TStatus MakeDurable() override;
    bool TargetUnchanged() const override;
    TStatus WriteBackup() override;
    TStatus PutInPlace() override;
    TStatus Swap();
    void Abort() override;
};

std::unique_ptr<TWriterState> TAtomicFileWriter::NewState() {
    return std::make_unique<Impl>();
}

void TAtomicFileWriter::Impl::Abort() {
    if (Fd != kNoFile) {
        ::CloseHandle(AsHandle(Fd));
        Fd = kNoFile;
    }
    if (!TempPath.empty()) {
        ::DeleteFileW(Wide(TempPath).c_str());
        TempPath.clear();
    }
    UnregisterTemporaryPath(TempToken);
    TempToken = -1;
}

// Links are not resolved here (the name itself is replaced), so `finalLink` changes nothing.
TStatus TAtomicFileWriter::Impl::Open(TFinalLink /*finalLink*/) {
    // The long form, through the wide calls: the temporary name beside a target near MAX_PATH
    // characters is longer than the ANSI calls take.
    FinalPath = FullPath(Target);
    if (FinalPath.empty())
        return TStatus::WindowsError(ERROR_PATH_NOT_FOUND);
    FinalPath = LongPath(FinalPath);
    if (TStatus status = InspectTarget(); !status.Ok())
        return status;
    return CreateTemporary();
}

// Learns whether the target exists and may be replaced, and the attributes it keeps. A missing
// folder is left for the creation of the temporary file to report.
TStatus TAtomicFileWriter::Impl::InspectTarget() {
    Replacing = false;
    const DWORD a = LongAttributes(FinalPath);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return TStatus();
        return TStatus::WindowsError(err);
    }
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return TStatus::WindowsError(ERROR_ACCESS_DENIED);
    // The other names of the file would keep its old bytes.
    std::uint32_t links = 0;
    if (TStatus status = CountLinks(links); !status.Ok())
        return status;
    if (links > 1 && !Copy)
        return TStatus::Refused(TStatus::TRefusal::HardLinks);
    Replacing = true;
    Attributes = a;
    return TStatus();
}

// The number of names of the file at the target's name (a link standing there counted as
// itself, since the name is what is replaced).
TStatus TAtomicFileWriter::Impl::CountLinks(std::uint32_t& links) const {
    HANDLE h = ::CreateFileW(
        Wide(FinalPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return TStatus::FromLastError();
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(h, &info);
    const TStatus status = known ? TStatus() : TStatus::FromLastError();
    ::CloseHandle(h);
    links = known ? info.nNumberOfLinks : 0;
    return status;
}

void TAtomicFileWriter::Impl::SetCopyOf(TFileHandle /*source*/) {
    Copy = true;
}

// Creates the temporary file beside the target under a fresh name, opened for no one else.
TStatus TAtomicFileWriter::Impl::CreateTemporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TemporaryNameBeside(FinalPath);
        // Registered before it exists, so Ctrl+C at any moment leaves nothing; delete sharing
        // lets the console handler delete it while it is open.
        const int token = RegisterTemporaryPath(temp);
        HANDLE h = ::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            Fd = reinterpret_cast<TFileHandle>(h);
            TempPath = temp;
            TempToken = token;
            return TStatus();
        }
        const DWORD err = ::GetLastError();
        UnregisterTemporaryPath(token);
        if (err != ERROR_FILE_EXISTS)
            return TStatus::WindowsError(err);
    }
    return TStatus::WindowsError(ERROR_FILE_EXISTS);
}

TStatus TAtomicFileWriter::Impl::WriteBackup() {
    return BackupFile(BackupSource, BackupLoaded, BackupPath);
}

// Copies the loaded source, which must still be the file that was loaded before and after the
// copy, to the backup's name.
TStatus BackupFile(const std::string& source, const TFileIdentity& loaded,
                   const std::string& backupPath) {
    TFileHandle in = kNoFile;
    std::uint64_t size = 0;
    if (TStatus status = OpenFileForRead(source, in, size); !status.Ok())
        return TStatus::InBackup(status);
    struct TCloser {
        TFileHandle Fd;
        ~TCloser() { CloseFile(Fd); }
    } closer{in};
    TFileIdentity now;
    if (!IdentifyFile(in, now).Ok() || !(now == loaded))
        return TStatus::TargetChanged();
    TAtomicFileWriter backup;
    backup.SetCopyOf(in);
    if (TStatus status = backup.Open(backupPath, TAtomicFileWriter::TFinalLink::Replace);
        !status.Ok())
        return TStatus::InBackup(status);
    std::vector<char> buf(std::size_t{1} << 20);
    for (;;) {
        std::size_t got = 0;
        if (TStatus status = ReadSome(in, buf.data(), buf.size(), got); !status.Ok())
            return TStatus::InBackup(status);
        if (got == 0)
            break;
        if (TStatus status = backup.Write(buf.data(), got); !status.Ok())
            return TStatus::InBackup(status);
    }
    if (!IdentifyFile(in, now).Ok() || !(now == loaded))
        return TStatus::TargetChanged();
    if (TStatus status = backup.Commit(); !status.Ok())
        return TStatus::InBackup(status);
    return TStatus();
}

// Whether the file at the target's name is still the expected one, unchanged.
bool TAtomicFileWriter::Impl::TargetUnchanged() const {
    HANDLE h = OpenLongForIdentity(FinalPath);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool same = ::GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                      IdentityOf(h, info) == Expected;
    ::CloseHandle(h);
    return same;
}

// A replaced file must never be left empty or partial after a crash: flushed before the swap.
TStatus TAtomicFileWriter::Impl::MakeDurable() {
    HANDLE h = AsHandle(Fd);
    if (Replacing && !::FlushFileBuffers(h))
        return TStatus::FromLastError(true);
    Fd = kNoFile;
    if (!::CloseHandle(h))
        return TStatus::FromLastError(true);
    return TStatus();
}

TStatus TAtomicFileWriter::Impl::PutInPlace() {
    if (TStatus status = Swap(); !status.Ok())
        return status;
    TempPath.clear();
    UnregisterTemporaryPath(TempToken);
    TempToken = -1;
    DWORD keep = Replacing ? Attributes : 0;
    if (ModeSet && (Mode & 0222) == 0)
        keep |= FILE_ATTRIBUTE_READONLY;
    if (keep != 0)
        ::SetFileAttributesW(Wide(FinalPath).c_str(), keep);  // best effort: the bytes are in place
    return TStatus();
}

// Puts the temporary file in the target's place: ReplaceFileW over an existing target (which
// leaves it whole when it fails), MoveFileExW for a new one.
TStatus TAtomicFileWriter::Impl::Swap() {
    const std::wstring finalWide = Wide(FinalPath);
    const std::wstring tempWide = Wide(TempPath);
    if (Replacing && ::ReplaceFileW(finalWide.c_str(), tempWide.c_str(), nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return TStatus();
    }
    if (Replacing && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return TStatus::FromLastError();
    // A new target, or one that went away meanwhile.
    if (!::MoveFileExW(tempWide.c_str(), finalWide.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return TStatus::FromLastError();
    }
    return TStatus();
}

// The copy goes to a fresh name beside the target first and is then moved over the target's
// name: a link standing there is replaced, never written through, and a failure leaves the
// target as it was.
TStatus CopyFileReplace(const std::string& source, const std::string& target) {
    std::string full = FullPath(target);
    if (full.empty())
        return TStatus::WindowsError(ERROR_PATH_NOT_FOUND);
    full = LongPath(full);  // the copy's temporary name is longer than the target's
    const DWORD a = LongAttributes(full);
    if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return TStatus::WindowsError(ERROR_ACCESS_DENIED);
    const std::wstring fullWide = Wide(full);
    const std::wstring temp = Wide(TemporaryNameBeside(full));
    if (!::CopyFileW(Wide(source).c_str(), temp.c_str(), TRUE))
        return TStatus::FromLastError();
    if (::MoveFileExW(temp.c_str(), fullWide.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return TStatus();
    }
    const TStatus status = TStatus::FromLastError();
    ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only copy cannot go
    ::DeleteFileW(temp.c_str());
    return status;
}

}  // namespace qm::platform
