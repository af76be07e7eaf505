/*
 * Gives tests a scratch folder that lasts as long as its TempDir object, and helpers that create,
 * read and inspect files through the ANSI Win32 calls. The constructor makes a uniquely named
 * folder and the destructor deletes it with its contents. Helpers that change the disk throw
 * std::runtime_error on failure, while those that query it report failure through their return
 * value.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "tests/support/Files.h"

namespace qm::test {

namespace {

// Has to run before another Win32 call replaces the thread's last error.
std::string LastErrorText() {
    return platform::WindowsMessage(::GetLastError());
}

// The names in `dir` but "." and "..".
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA entry;
    HANDLE h = ::FindFirstFileA((dir + "\\*").c_str(), &entry);
    // A folder that cannot be listed gives the same empty result as an empty one.
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..")
            out.push_back(name);
    } while (::FindNextFileA(h, &entry));
    ::FindClose(h);
    return out;
}

// Removes `path` and everything in it, read-only attributes cleared first.
void RemoveTree(const std::string& path) {
    // A missing path is left alone. Deletion results are not checked, so an entry that cannot be
    // deleted stays, as do the folders above it, without an error.
    const DWORD a = ::GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return;
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL | (a & FILE_ATTRIBUTE_DIRECTORY));
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileA(path.c_str());
        return;
    }
    // Contents go first because RemoveDirectoryA takes only an empty folder.
    for (const std::string& name : Names(path))
        RemoveTree(path + "\\" + name);
    ::RemoveDirectoryA(path.c_str());
}

}  // namespace

TempDir::TempDir() {
    // Shared by every TempDir in the process; being atomic, it gives objects made on different
    // threads different numbers.
    static std::atomic<unsigned> counter{0};
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    // On success n excludes the terminator; a value above MAX_PATH is the size needed, with no
    // path to use in base.
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("no temporary folder: " + LastErrorText());
    std::string root(base, n);
    if (root.back() == '\\')
        root.pop_back();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string dir = root + "\\qm-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                          std::to_string(counter++) + "-" + std::to_string(::GetTickCount());
        // Creation fails on an existing name, so success means that this object made the folder
        // its destructor will delete.
        if (::CreateDirectoryA(dir.c_str(), nullptr)) {
            path_ = dir;
            return;
        }
        // Only a name already taken is worth another attempt with the next counter value.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a temporary folder " + dir + ": " +
                                     LastErrorText());
    }
    throw std::runtime_error("cannot create a temporary folder in " + root);
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

std::vector<std::string> TempDir::Entries() const {
    return FolderEntries(path_);
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> out = Names(path);
    std::sort(out.begin(), out.end());
    return out;
}

// The search starts at index 3 to skip a root such as "C:\". For "C:\a\b.txt" it finds the
// separator at 4 and creates "C:\a". Failures there are ignored since the folder may already
// exist; a folder really missing makes CreateFileA fail.
void WriteFile(const std::string& path, const std::string& bytes) {
    // The folders above the file, from the one below the drive's root down.
    for (auto at = path.find_first_of("\\/", 3); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        ::CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + path + ": " + LastErrorText());
    DWORD put = 0;
    // Comparing with the full size also catches a length cut by the cast: 4294967301 bytes would
    // write 5 and be reported as a failure.
    const bool ok = bytes.empty() || (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()),
                                                  &put, nullptr) &&
                                      put == bytes.size());
    ::CloseHandle(h);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Lets a test compare contents without checking first that the file can be opened.
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string out;
    char buf[65536];
    DWORD got = 0;
    // The leading :: is needed, as this namespace's own ReadFile hides the system call.
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
    const DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the last folder only, and throws if it already exists.
void MakeFolder(const std::string& path) {
    if (!::CreateDirectoryA(path.c_str(), nullptr))
        throw std::runtime_error("cannot create " + path + ": " + LastErrorText());
}

void MakeReadOnly(const std::string& path) {
    if (!::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error("cannot make read-only " + path + ": " + LastErrorText());
}

bool IsReadOnly(const std::string& path) {
    const DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// CreateHardLinkA takes the new name first, the reverse of the order here.
void MakeHardLink(const std::string& existing, const std::string& path) {
    if (!::CreateHardLinkA(path.c_str(), existing.c_str(), nullptr))
        throw std::runtime_error("cannot make the hard link " + path + ": " + LastErrorText());
}

unsigned HardLinkCount(const std::string& path) {
    // Zero access asks for metadata only, and backup semantics lets a folder be opened too.
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    return known ? info.nNumberOfLinks : 0;
}

}  // namespace qm::test
