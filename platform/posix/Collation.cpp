#include "platform/Collation.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace qm::platform {

namespace {

// The raw locale string of the collation category: the first non-empty of the variables.
std::string RawCollationLocale() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0')
            return v;
    }
    return {};
}

// Splits "de_DE.ISO-8859-1@euro" into locale "de_DE" and codeset "ISO-8859-1".
void SplitLocale(const std::string& raw, std::string& locale, std::string& codeset) {
    std::string s = raw;
    if (auto at = s.find('@'); at != std::string::npos)
        s.erase(at);
    codeset.clear();
    if (auto dot = s.find('.'); dot != std::string::npos) {
        codeset = s.substr(dot + 1);
        s.erase(dot);
    }
    locale = (s == "C" || s == "POSIX") ? std::string() : s;
}

bool IsUtf8Name(const std::string& codeset) {
    std::string n;
    for (char c : codeset) {
        if (c != '-' && c != '_')
            n += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return n.empty() || n == "utf8";
}

unsigned char FoldAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

}  // namespace

struct TCollator::State {
    UCollator* Collator = nullptr;    // null: ICU unusable, ASCII-folded byte order instead
    UConverter* Converter = nullptr;  // null: UTF-8
    std::vector<UChar> BufA, BufB;

    // Decodes s into buf; returns the number of UTF-16 units.
    int32_t Decode(std::string_view s, std::vector<UChar>& buf) {
        if (buf.size() < s.size() + 1)
            buf.resize(s.size() + 1);
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t len = 0;
            if (Converter == nullptr) {
                u_strFromUTF8WithSub(buf.data(), static_cast<int32_t>(buf.size()), &len, s.data(),
                                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
            } else {
                ucnv_reset(Converter);
                len = ucnv_toUChars(Converter, buf.data(), static_cast<int32_t>(buf.size()),
                                    s.data(), static_cast<int32_t>(s.size()), &status);
            }
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                buf.resize(static_cast<std::size_t>(len) + 1);
                continue;
            }
            return U_FAILURE(status) ? 0 : len;
        }
    }
};

TCollator::TCollator(const std::string& locale, const std::string& codeset) : state_(new State) {
    UErrorCode status = U_ZERO_ERROR;
    state_->Collator = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status)) {
        state_->Collator = nullptr;
    } else {
        ucol_setStrength(state_->Collator, UCOL_SECONDARY);
    }
    if (!IsUtf8Name(codeset)) {
        status = U_ZERO_ERROR;
        state_->Converter = ucnv_open(codeset.c_str(), &status);
        if (U_FAILURE(status))
            state_->Converter = nullptr;
    }
}

TCollator::~TCollator() {
    if (state_->Collator != nullptr)
        ucol_close(state_->Collator);
    if (state_->Converter != nullptr)
        ucnv_close(state_->Converter);
    delete state_;
}

std::string CollationLocaleName() {
    std::string locale, codeset;
    SplitLocale(RawCollationLocale(), locale, codeset);
    return locale;
}

// Two caches, one per way of reading lines; each keeps the collator of the locale string last
// asked for at hand.
TCollator& TCollator::ForThread(bool utf8) {
    struct Cache {
        std::string LastRaw;
        TCollator* Last = nullptr;
        std::map<std::string, std::unique_ptr<TCollator>> ByName;
    };
    thread_local Cache caches[2];
    Cache& cache = caches[utf8 ? 1 : 0];
    std::string raw = RawCollationLocale();
    if (cache.Last != nullptr && raw == cache.LastRaw)
        return *cache.Last;
    std::string locale, codeset;
    SplitLocale(raw, locale, codeset);
    if (utf8)
        codeset.clear();  // no codeset reads as UTF-8
    std::string key = locale + '.' + codeset;
    auto& slot = cache.ByName[key];
    if (!slot)
        slot.reset(new TCollator(locale, codeset));
    cache.LastRaw = raw;
    cache.Last = slot.get();
    return *slot;
}

TCollator& TCollator::Current() {
    return ForThread(false);
}

TCollator& TCollator::CurrentUtf8() {
    return ForThread(true);
}

int TCollator::Compare(std::string_view a, std::string_view b) {
    State& st = *state_;
    if (st.Collator == nullptr) {
        std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char x = FoldAscii(static_cast<unsigned char>(a[i]));
            unsigned char y = FoldAscii(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    int32_t la = st.Decode(a, st.BufA);
    int32_t lb = st.Decode(b, st.BufB);
    UCollationResult r = ucol_strcoll(st.Collator, st.BufA.data(), la, st.BufB.data(), lb);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

std::size_t TCollator::SortKey(std::string_view s, std::uint8_t* dst, std::size_t capacity) {
    State& st = *state_;
    if (st.Collator == nullptr) {
        // Folded bytes with 0 and 1 escaped as 1,1 and 1,2: no inner NUL, same order.
        std::size_t n = 0;
        auto put = [&](std::uint8_t b) {
            if (n < capacity)
                dst[n] = b;
            ++n;
        };
        for (char c : s) {
            unsigned char b = FoldAscii(static_cast<unsigned char>(c));
            if (b <= 1) {
                put(1);
                put(static_cast<std::uint8_t>(b + 1));
            } else {
                put(b);
            }
        }
        put(0);
        return n;
    }
    int32_t len = st.Decode(s, st.BufA);
    int32_t cap = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity);
    int32_t need = ucol_getSortKey(st.Collator, st.BufA.data(), len, dst, cap);
    if (need <= 0) {  // ICU failed: an empty key
        if (capacity > 0)
            dst[0] = 0;
        return 1;
    }
    return static_cast<std::size_t>(need);
}

}  // namespace qm::platform
