#include "platform/FileView.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/FilesShared.h"

#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace qm::platform {

namespace {

// The fault guard: the address ranges of the mapped views, and a handler of SIGBUS (the signal
// of a read past the end of a file that shrank) that puts zero pages over the rest of the view
// that faulted and marks it, so that the read resumes. A fault anywhere else goes on to the
// handler that was there before, or ends the process as it would have. The slots are read by
// the handler, so they are lock-free atomics; mmap is a plain system call there.
constexpr int kGuardSlots = 64;

struct TGuardSlot {
    std::atomic<bool> Taken{false};
    std::atomic<std::uintptr_t> Begin{0};
    std::atomic<std::uintptr_t> End{0};
    std::atomic<bool> Faulted{false};
};

TGuardSlot gSlots[kGuardSlots];
struct sigaction gPrevious;
std::uintptr_t gPageMask = 0;  // set with the handler: sysconf is no call for a handler

void OnFault(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (TGuardSlot& slot : gSlots) {
        const std::uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.End.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= end)
            continue;
        const std::uintptr_t page = at & gPageMask;
        const int saved = errno;
        void* p = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        errno = saved;
        if (p == MAP_FAILED)
            break;
        slot.Faulted.store(true, std::memory_order_release);
        return;
    }
    if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
        gPrevious.sa_sigaction(sig, info, context);
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN &&
               gPrevious.sa_handler != nullptr) {
        gPrevious.sa_handler(sig);
    } else {
        ::signal(sig, SIG_DFL);  // the fault repeats on return and ends the process
    }
}

void InstallGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        gPageMask = ~static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE) - 1);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPrevious);
    });
}

// Takes a slot for [begin, end); -1 when all are taken (the view is then not made).
int Guard(const void* block, std::size_t bytes) {
    InstallGuard();
    for (int i = 0; i < kGuardSlots; ++i) {
        bool free = false;
        if (!gSlots[i].Taken.compare_exchange_strong(free, true))
            continue;
        gSlots[i].Faulted.store(false, std::memory_order_relaxed);
        gSlots[i].End.store(reinterpret_cast<std::uintptr_t>(block) + bytes,
                            std::memory_order_release);
        gSlots[i].Begin.store(reinterpret_cast<std::uintptr_t>(block), std::memory_order_release);
        return i;
    }
    return -1;
}

void Unguard(int slot) {
    gSlots[slot].Begin.store(0, std::memory_order_release);
    gSlots[slot].End.store(0, std::memory_order_release);
    gSlots[slot].Taken.store(false, std::memory_order_release);
}

void Advise(const void* block, std::size_t bytes, int advice) {
    ::madvise(const_cast<void*>(block), bytes, advice);  // advice only: failure changes nothing
}

}  // namespace

TFileView::~TFileView() {
    Release();
}

void TFileView::Release() {
    if (slot_ >= 0)
        Unguard(std::exchange(slot_, -1));
    if (data_ != nullptr)
        ::munmap(const_cast<char*>(data_), mapped_);
    if (fd_ != kNoFile)
        ::close(static_cast<int>(fd_));
    data_ = nullptr;
    size_ = mapped_ = 0;
    fd_ = kNoFile;
    changed_ = false;
}

TStatus TFileView::Map(TFileHandle fd, std::uint64_t size) {
    struct stat st;
    if (::fstat(static_cast<int>(fd), &st) != 0)
        return TStatus::FromErrno();
    // A file with no blocks on disk is left to be read: the pseudo-files of /sys and /proc are
    // such, and their sizes promise nothing (a device's memory may even stand behind them).
    if (!S_ISREG(st.st_mode) || st.st_blocks == 0 || size == 0 || size > SIZE_MAX / 2)
        return TStatus::Error(ENODEV);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = static_cast<std::size_t>(size);
    const std::size_t mapped = (bytes + page - 1) / page * page;
    void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, static_cast<int>(fd), 0);
    if (p == MAP_FAILED)
        return TStatus::FromErrno();
    const int slot = Guard(p, mapped);
    const int own = slot < 0 ? -1 : ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        const int err = slot < 0 ? ENOMEM : errno;
        if (slot >= 0)
            Unguard(slot);
        ::munmap(p, mapped);
        return TStatus::Error(err);
    }
    data_ = static_cast<const char*>(p);
    size_ = bytes;
    mapped_ = mapped;
    slot_ = slot;
    fd_ = own;
    (void)IdentifyFile(fd_, identity_);
    Advise(data_, mapped_, MADV_SEQUENTIAL);
    CallReadHook(fd);
    return TStatus();
}

void TFileView::AdviseRandom() {
    if (slot_ >= 0)
        Advise(data_, mapped_, MADV_RANDOM);
}

bool TFileView::Changed() const {
    if (changed_)
        return true;
    if (slot_ >= 0 && gSlots[slot_].Faulted.load(std::memory_order_acquire))
        return true;
    TFileIdentity now;
    return fd_ != kNoFile && (!IdentifyFile(fd_, now).Ok() || !(now == identity_));
}

bool TFileView::IsFile(const std::string& path) const {
    struct stat st;
    return fd_ != kNoFile && ::stat(path.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == identity_.Device &&
           static_cast<std::uint64_t>(st.st_ino) == identity_.Inode;
}

TStatus TFileView::LetGoOfFile() {
    if (slot_ < 0)
        return TStatus();
    // A piece at a time: the bytes are copied out, private pages put in place, the bytes copied
    // back. Only one piece is held twice at any moment.
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    std::vector<char> buf;
    try {
        buf.resize(std::min(kPiece, mapped_));
    } catch (const std::bad_alloc&) {
        return TStatus::Error(ENOMEM);
    }
    char* base = const_cast<char*>(data_);
    for (std::size_t at = 0; at < mapped_; at += kPiece) {
        const std::size_t n = std::min(kPiece, mapped_ - at);
        std::memcpy(buf.data(), base + at, n);
        void* p = ::mmap(base + at, n, PROT_READ | PROT_WRITE,
                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return TStatus::FromErrno();  // the pieces done hold the same bytes: no change seen
        std::memcpy(base + at, buf.data(), n);
    }
    // What Changed would say now is kept: a fault during the copy left zeros.
    changed_ = Changed();
    Unguard(std::exchange(slot_, -1));
    if (fd_ != kNoFile)
        ::close(static_cast<int>(std::exchange(fd_, kNoFile)));
    return TStatus();
}

}  // namespace qm::platform
