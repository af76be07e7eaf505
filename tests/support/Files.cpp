/*
 * Gives tests a temporary folder and thin wrappers over the file system calls. Functions that
 * prepare a fixture throw with the system's reason, while those that only look return a marker
 * value or false instead. TempDir makes its folder on construction and on destruction first
 * reopens permissions, then deletes the tree, ignoring errors because a destructor must not throw.
 */
#include "tests/support/Files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qm::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        throw std::runtime_error("no temporary folder: " + ec.message());
    std::string templ = (base / "qm-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, which afterwards holds
    // the real path.
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder like " + templ + ": " +
                                 std::strerror(errno));
    }
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A folder without write or search permission cannot be emptied: give them back first.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // The walk enters a folder only on the next increment, so permissions granted in the body are
    // in place before its content is read.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links; without the second test, a link to a folder would have its
        // target's permissions changed, perhaps outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Entries() const {
    return FolderEntries(path_);
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        out.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent to create. An error here is not checked, as opening the file
    // then fails and is reported below.
    if (!parent.empty())
        fs::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a write that fails only then still shows in the test of the
    // stream.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, which is why a dangling one counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Reads errno, so call it straight after the failed system call.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0)
        Fail("create", path);
}

void MakeReadOnly(const std::string& path) {
    if (::chmod(path.c_str(), 0444) != 0)
        Fail("make read-only", path);
}

bool IsReadOnly(const std::string& path) {
    struct stat st;
    // All twelve mode bits must match: 0444 passes, while 0644 or 0400 does not.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0444;
}

void MakeHardLink(const std::string& existing, const std::string& path) {
    if (::link(existing.c_str(), path.c_str()) != 0)
        Fail("make the hard link", path);
}

unsigned HardLinkCount(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 0;
}

void MakeFolder(const std::string& path, unsigned mode) {
    // mkdir's mode is subject to the umask and chmod's is not, so the second call sets the exact
    // bits, including the sticky bit of 01777.
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), mode) != 0)
        Fail("make the folder", path);
}

void MakeLink(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0)
        Fail("make the link", path);
}

void SetOwner(const std::string& path, int id) {
    if (::lchown(path.c_str(), static_cast<uid_t>(id), static_cast<gid_t>(id)) != 0)
        Fail("change the owner of", path);
}

std::string LinkTarget(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminating NUL, so the length must come from n.
    return n < 0 ? std::string("<not a link>") : std::string(buf, static_cast<std::size_t>(n));
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    // The failure value 0xFFFF lies outside the 07777 mask and cannot be mistaken for a real mode.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

}  // namespace qm::test
