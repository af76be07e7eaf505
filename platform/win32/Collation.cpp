#include <windows.h>

#include <climits>
#include <cstring>
#include <vector>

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

// Lines in the ANSI code page go to the system's A calls; UTF-8 lines (`utf8`) are converted to
// UTF-16 in the two buffers and go to its W calls.
struct TCollator::State {
    bool Utf8 = false;
    std::vector<wchar_t> BufA, BufB;

    // Converts `s` (UTF-8; an invalid byte reads as U+FFFD) into buf, which is never left
    // without storage (the system takes no null string, even of length 0); returns its length.
    static int Widen(std::string_view s, std::vector<wchar_t>& buf) {
        if (buf.empty())
            buf.resize(1);
        if (s.empty())
            return 0;
        const int length = CallLength(s.size());
        const int need = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), length, nullptr, 0);
        if (need <= 0)
            return 0;
        buf.resize(static_cast<std::size_t>(need));
        return ::MultiByteToWideChar(CP_UTF8, 0, s.data(), length, buf.data(), need);
    }
};

TCollator::TCollator(const std::string&, const std::string& codeset) : state_(new State) {
    state_->Utf8 = codeset == "UTF-8";
}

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

TCollator& TCollator::CurrentUtf8() {
    thread_local TCollator collator{std::string(), "UTF-8"};
    return collator;
}

int TCollator::Compare(std::string_view a, std::string_view b) {
    State& st = *state_;
    if (st.Utf8) {
        const int la = State::Widen(a, st.BufA);
        const int lb = State::Widen(b, st.BufB);
        const int r =
            ::CompareStringW(LOCALE_USER_DEFAULT, kFlags, st.BufA.data(), la, st.BufB.data(), lb);
        return r == 0 ? -1 : r - CSTR_EQUAL;
    }
    const int r = ::CompareStringA(LOCALE_USER_DEFAULT, kFlags, a.data(), CallLength(a.size()),
                                   b.data(), CallLength(b.size()));
    if (r == 0)
        return -1;  // the call failed: counts as sorting before
    if (r == CSTR_EQUAL && a.size() != b.size() && (a.size() > kMaxCall || b.size() > kMaxCall))
        return a.size() < b.size() ? -1 : 1;  // equal as far as the system could look
    return r - CSTR_EQUAL;
}

bool TCollator::HasAsciiTable() const {
    return false;
}

std::size_t TCollator::SortKey(std::string_view s, std::uint8_t* dst, std::size_t capacity) {
    // The system takes no empty string; a lone NUL has the same key, as it compares equal to "".
    static const char kNul = '\0';
    State& st = *state_;
    const char* src = s.empty() ? &kNul : s.data();
    int srcLength = s.empty() ? 1 : CallLength(s.size());
    if (st.Utf8) {
        srcLength = State::Widen(s.empty() ? std::string_view(&kNul, 1) : s, st.BufA);
        if (srcLength == 0) {
            st.BufA.assign(1, L'\0');
            srcLength = 1;
        }
    }
    // A sort key is bytes, whichever call makes it; the W call counts its room in bytes too.
    auto map = [&](char* out, int outLength) {
        if (st.Utf8) {
            return ::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kFlags, st.BufA.data(),
                                  srcLength, reinterpret_cast<wchar_t*>(out), outLength);
        }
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
