// Locale-aware, case-insensitive collation of byte strings (ICU). The collation locale is the
// first non-empty of LC_ALL, LC_COLLATE and LANG with its codeset and modifier cut off;
// "C", "POSIX", empty or unset mean ICU's root collation. Strength is secondary: letter case is
// ignored for every letter, accents count. Lines are decoded from the locale's codeset (the part
// after the dot; UTF-8 when there is none); invalid bytes read as U+FFFD. The order is a
// consistent total preorder, so a quicksort may rely on it.
//
// Sort keys of pure-ASCII lines (every byte below 0x80) come from a table built from ICU when a
// collator first needs one for its locale: for each of the 128 bytes, the primary weight bytes of
// its one collation element, or nothing when the byte is ignorable (the control characters). Such
// a key is byte for byte the key ICU makes: the primaries, a level separator, the run of common
// secondaries as ICU compresses it, a NUL. Lines with any other byte keep ICU's keys. A locale
// gets no table, and ICU makes every key, unless all of these hold (checked in one place,
// AsciiTableFor in posix/Collation.cpp): the codeset reads every byte below 0x80 as that
// character, without shift states; no French (backward) secondaries, no shifted alternates, no
// case level, no numeric ordering; no contraction or prefix rule made of ASCII characters alone
// and no ASCII character that expands; each ASCII character either completely ignorable or one
// element with the common secondary and at most 4 primary bytes; and the table's keys of every
// pair of ASCII characters and of runs of up to 100 characters equal ICU's.
//
// On Windows the system collates: CompareStringA and, for sort keys, LCMapStringA with
// LCMAP_SORTKEY, both on LOCALE_USER_DEFAULT with NORM_IGNORECASE, reading the lines in the ANSI
// code page. The locale variables play no part there.
//
// Thread safety: every thread has its own collators (opened on first use, one per locale
// string, closed when the thread ends). A TCollator reference may only be used on the thread
// that obtained it. The ASCII tables are shared: each is built once per locale, under a lock,
// by the first collator of that locale (some 20 ms), and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::platform {

// The collation locale read from the environment now, e.g. "en_US"; "" for the root collation.
// On Windows the user's default locale, e.g. "en-US".
std::string CollationLocaleName();

class TCollator {
  public:
    // The calling thread's collator for the locale variables as they are now.
    // The reference stays valid on this thread until the thread ends.
    static TCollator& Current();

    // The same, reading lines as UTF-8 whatever the locale's codeset (on Windows: rather than in
    // the ANSI code page), for text decoded from UTF-16.
    static TCollator& CurrentUtf8();

    // Three-way comparison: -1 when a sorts before b, 0 when equal, +1 when after.
    int Compare(std::string_view a, std::string_view b);

    // Writes the sort key of `s` to dst (at most `capacity` bytes) and returns its full length,
    // terminating NUL included; when that exceeds `capacity` the caller grows dst and asks again.
    // Keys contain no NUL but the last byte; comparing two keys with strcmp gives the same
    // result as Compare of their strings.
    std::size_t SortKey(std::string_view s, std::uint8_t* dst, std::size_t capacity);

    // Whether SortKey takes pure-ASCII lines from the table described above (never on Windows).
    bool HasAsciiTable() const;

    ~TCollator();
    TCollator(const TCollator&) = delete;
    TCollator& operator=(const TCollator&) = delete;

    struct State;

  private:
    explicit TCollator(const std::string& locale, const std::string& codeset);
    // Current (or, with `utf8`, CurrentUtf8) where collators are kept per locale string.
    static TCollator& ForThread(bool utf8);
    State* state_;
};

}  // namespace qm::platform
