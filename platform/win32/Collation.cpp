#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/Collation.h"

namespace qm::platform {

namespace {

constexpr DWORD kFlags = NORM_IGNORECASE;

// The longest string the system takes in one call.
constexpr std::size_t kMaxCall = INT_MAX;

int CallLength(std::size_t n) {
    return static_cast<int>(n < kMaxCall ? n : kMaxCall);
}

}  // namespace

struct TCollator::State {};

TCollator::TCollator(const std::string&, const std::string&) : state_(new State) {}

TCollator::~TCollator() {
    delete state_;
}

std::string CollationLocaleName() {
    char name[LOCALE_NAME_MAX_LENGTH];
    const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SNAME, name, sizeof name);
    return n > 0 ? std::string(name) : std::string();
}

TCollator& TCollator::Current() {
    // The system reads the user's locale on every call: one collator serves all.
    thread_local TCollator collator{std::string(), std::string()};
    return collator;
}

int TCollator::Compare(std::string_view a, std::string_view b) {
    const int r = ::CompareStringA(LOCALE_USER_DEFAULT, kFlags, a.data(), CallLength(a.size()),
                                   b.data(), CallLength(b.size()));
    if (r == 0)
        return -1;  // the call failed: counts as sorting before
    if (r == CSTR_EQUAL && a.size() != b.size() && (a.size() > kMaxCall || b.size() > kMaxCall))
        return a.size() < b.size() ? -1 : 1;  // equal as far as the system could look
    return r - CSTR_EQUAL;
}

std::size_t TCollator::SortKey(std::string_view s, std::uint8_t* dst, std::size_t capacity) {
    // The system takes no empty string; a lone NUL has the same key, as it compares equal to "".
    static const char kNul = '\0';
    const char* src = s.empty() ? &kNul : s.data();
    const int srcLength = s.empty() ? 1 : CallLength(s.size());
    auto map = [&](char* out, int outLength) {
        return ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kFlags, src, srcLength, out,
                              outLength);
    };
    int n = 0;
    if (capacity > 0) {
        n = map(reinterpret_cast<char*>(dst), CallLength(capacity));
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    if (capacity == 0 || ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        n = map(nullptr, 0);  // the length the key needs
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    if (capacity > 0)
        dst[0] = 0;  // the system failed: an empty key
    return 1;
}

}  // namespace qm::platform
