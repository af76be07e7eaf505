#include "platform/Collation.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CollationHooks.h"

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

std::atomic<bool> gUseAsciiTable{true};

// ICU's sort-key format at secondary strength: the primary weights, kLevelSeparator, the
// secondary weights, a NUL. A run of common secondaries is written as one byte,
// kCommonLow + (run - 1), after a kCommonMiddle for every full kCommonMax of the run.
constexpr std::uint8_t kLevelSeparator = 0x01;
constexpr std::uint8_t kCommonLow = 0x05;
constexpr std::uint8_t kCommonMiddle = 0x25;
constexpr std::size_t kCommonMax = 33;

// The primary weight bytes of each ASCII character: Length[c] of Bytes[c] (the rest zero);
// a length of 0 for a completely ignorable character.
struct TAsciiTable {
    std::uint8_t Bytes[128][4] = {};
    std::uint8_t Length[128] = {};
};

// Longest key of a pure-ASCII line of `n` bytes.
std::size_t MaxAsciiKey(std::size_t n) {
    return 4 * n + n / kCommonMax + 3;
}

// Writes the key of `s` by `table` as SortKey does; returns 0 (having written something or not)
// when `s` has a byte of 0x80 or above.
template <bool kChecked>
std::size_t WriteAsciiKey(const TAsciiTable& table, std::string_view s, std::uint8_t* dst,
                          std::size_t capacity) {
    std::size_t n = 0;
    std::size_t weighted = 0;
    auto put = [&](std::uint8_t b) {
        if (!kChecked || n < capacity)
            dst[n] = b;
        ++n;
    };
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            return 0;
        const std::uint8_t length = table.Length[c];
        if (length == 0)
            continue;
        ++weighted;
        if (kChecked) {
            for (std::uint8_t k = 0; k < length; ++k)
                put(table.Bytes[c][k]);
        } else {
            std::memcpy(dst + n, table.Bytes[c], 4);  // room checked by the caller
            n += length;
        }
    }
    put(kLevelSeparator);
    if (weighted > 0) {
        std::size_t run = weighted - 1;
        for (; run >= kCommonMax; run -= kCommonMax)
            put(kCommonMiddle);
        put(static_cast<std::uint8_t>(kCommonLow + run));
    }
    put(0);
    return n;
}

std::size_t AsciiKey(const TAsciiTable& table, std::string_view s, std::uint8_t* dst,
                     std::size_t capacity) {
    if (capacity >= MaxAsciiKey(s.size()))
        return WriteAsciiKey<false>(table, s, dst, capacity);
    return WriteAsciiKey<true>(table, s, dst, capacity);
}

// ICU's sort key of UTF-16 text, in `key`.
void IcuKey(const UCollator* collator, const UChar* text, int32_t length,
            std::vector<std::uint8_t>& key) {
    key.resize(64);
    for (;;) {
        const int32_t need =
            ucol_getSortKey(collator, text, length, key.data(), static_cast<int32_t>(key.size()));
        if (need <= static_cast<int32_t>(key.size())) {
            key.resize(need > 0 ? static_cast<std::size_t>(need) : 0);
            return;
        }
        key.resize(static_cast<std::size_t>(need));
    }
}

// The settings of `collator` that the table cannot follow: backward secondaries, shifted
// alternates, a case level, numeric ordering.
bool PlainSettings(const UCollator* collator) {
    UErrorCode status = U_ZERO_ERROR;
    const bool plain =
        ucol_getAttribute(collator, UCOL_FRENCH_COLLATION, &status) == UCOL_OFF &&
        ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) == UCOL_NON_IGNORABLE &&
        ucol_getAttribute(collator, UCOL_CASE_LEVEL, &status) == UCOL_OFF &&
        ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_OFF &&
        ucol_getAttribute(collator, UCOL_STRENGTH, &status) == UCOL_SECONDARY;
    return plain && U_SUCCESS(status);
}

// True when no contraction or prefix rule is made of ASCII characters alone and no ASCII
// character expands to several collation elements.
bool NoAsciiRules(const UCollator* collator) {
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
    USet* ascii = uset_open(0, 0x7F);
    bool none = U_SUCCESS(status) && !uset_containsSome(expansions, ascii) &&
                !uset_containsSome(contractions, ascii);
    uset_close(ascii);
    std::vector<UChar> text(16);
    for (int32_t i = 0, count = uset_getItemCount(contractions); none && i < count; ++i) {
        UChar32 start = 0, end = 0;
        for (;;) {
            status = U_ZERO_ERROR;
            const int32_t length = uset_getItem(contractions, i, &start, &end, text.data(),
                                                static_cast<int32_t>(text.size()), &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                text.resize(static_cast<std::size_t>(length));
                continue;
            }
            if (U_FAILURE(status)) {
                none = false;
            } else if (length > 0) {
                bool ascii = true;
                for (int32_t k = 0; k < length; ++k)
                    ascii = ascii && text[static_cast<std::size_t>(k)] < 0x80;
                none = !ascii;
            }
            break;
        }
    }
    uset_close(contractions);
    uset_close(expansions);
    return none;
}

// The table of `collator`, or null when it cannot give ICU's keys (see the header).
std::unique_ptr<TAsciiTable> BuildAsciiTable(const UCollator* collator) {
    if (!PlainSettings(collator) || !NoAsciiRules(collator))
        return nullptr;
    auto table = std::make_unique<TAsciiTable>();
    std::vector<std::uint8_t> key;
    const std::uint8_t kSingleTail[] = {kLevelSeparator, kCommonLow, 0};
    int weightedChar = -1;
    for (int c = 0; c < 128; ++c) {
        const auto u = static_cast<UChar>(c);
        IcuKey(collator, &u, 1, key);
        if (key.size() == 2 && key[0] == kLevelSeparator && key[1] == 0)
            continue;  // completely ignorable
        const std::size_t length = key.size() - sizeof kSingleTail;
        if (key.size() <= sizeof kSingleTail || length > 4 ||
            std::memcmp(key.data() + length, kSingleTail, sizeof kSingleTail) != 0)
            return nullptr;
        for (std::size_t k = 0; k < length; ++k) {
            if (key[k] <= kLevelSeparator)
                return nullptr;
            table->Bytes[c][k] = key[k];
        }
        table->Length[c] = static_cast<std::uint8_t>(length);
        weightedChar = c;
    }
    // The table's keys must equal ICU's for every pair of characters (contractions, primary
    // compression) and for runs past the secondaries' compression limits.
    std::vector<std::uint8_t> mine(MaxAsciiKey(100));
    auto same = [&](const std::string& s) {
        std::vector<UChar> text(s.begin(), s.end());
        IcuKey(collator, text.data(), static_cast<int32_t>(text.size()), key);
        const std::size_t n = AsciiKey(*table, s, mine.data(), mine.size());
        return n == key.size() && std::memcmp(mine.data(), key.data(), n) == 0;
    };
    std::string pair(2, '\0');
    for (int a = 0; a < 128; ++a) {
        for (int b = 0; b < 128; ++b) {
            pair[0] = static_cast<char>(a);
            pair[1] = static_cast<char>(b);
            if (!same(pair))
                return nullptr;
        }
    }
    if (weightedChar >= 0) {
        for (std::size_t n = 1; n <= 100; ++n) {
            if (!same(std::string(n, static_cast<char>(weightedChar))))
                return nullptr;
        }
    }
    return table;
}

// True when `converter` (null: UTF-8) reads every byte below 0x80 as that character, alone and
// in any sequence: a converter without shift states that maps these bytes to themselves.
bool AsciiCompatible(UConverter* converter) {
    if (converter == nullptr)
        return true;
    switch (ucnv_getType(converter)) {
        case UCNV_SBCS:
        case UCNV_MBCS:
        case UCNV_LATIN_1:
        case UCNV_US_ASCII:
        case UCNV_UTF8:
            break;
        default:
            return false;
    }
    char bytes[128];
    for (int c = 0; c < 128; ++c)
        bytes[c] = static_cast<char>(c);
    UChar text[256];
    for (int c = 0; c <= 128; ++c) {
        // Each byte alone, then all of them in one sequence.
        const char* from = c < 128 ? bytes + c : bytes;
        const int32_t count = c < 128 ? 1 : 128;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(converter);
        const int32_t length = ucnv_toUChars(converter, text, 256, from, count, &status);
        if (U_FAILURE(status) || length != count)
            return false;
        for (int32_t k = 0; k < count; ++k) {
            if (text[k] != static_cast<unsigned char>(from[k]))
                return false;
        }
    }
    ucnv_reset(converter);
    return true;
}

// The one place that decides whether a collator gets the table: its codeset must read ASCII
// as ASCII, and the locale's table (built once per locale for every thread, from the first
// collator that asks) must exist. Null otherwise.
const TAsciiTable* AsciiTableFor(const std::string& locale, const UCollator* collator,
                                 UConverter* converter) {
    if (collator == nullptr || !AsciiCompatible(converter))
        return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TAsciiTable>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = tables.find(locale);
    if (found == tables.end())
        found = tables.emplace(locale, BuildAsciiTable(collator)).first;
    return found->second.get();
}

}  // namespace

namespace collation_hooks {

void UseAsciiTable(bool on) {
    gUseAsciiTable = on;
}

}  // namespace collation_hooks

struct TCollator::State {
    UCollator* Collator = nullptr;       // null: ICU unusable, ASCII-folded byte order instead
    UConverter* Converter = nullptr;     // null: UTF-8
    const TAsciiTable* Ascii = nullptr;  // null: ICU makes every key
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
    state_->Ascii = AsciiTableFor(locale, state_->Collator, state_->Converter);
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

bool TCollator::HasAsciiTable() const {
    return state_->Ascii != nullptr;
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
    if (st.Ascii != nullptr && gUseAsciiTable.load(std::memory_order_relaxed)) {
        const std::size_t n = AsciiKey(*st.Ascii, s, dst, capacity);
        if (n != 0)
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
