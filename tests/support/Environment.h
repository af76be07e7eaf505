// The process environment and locale for tests: an environment variable, the LC_CTYPE category
// or the file mode creation mask set for one scope, and a double-byte locale (Big5) built on
// demand.
//
// Thread safety: call from the test's main thread while no other thread reads the environment
// or the locale.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace qm::test {

// Sets (or with nullptr unsets) an environment variable until the scope ends.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets LC_CTYPE for the life of the object and restores the previous one.
class ScopedCtypeLocale {
  public:
    explicit ScopedCtypeLocale(const char* name);
    ~ScopedCtypeLocale();
    ScopedCtypeLocale(const ScopedCtypeLocale&) = delete;
    ScopedCtypeLocale& operator=(const ScopedCtypeLocale&) = delete;
    // Whether the locale could be set.
    bool Ok() const { return ok_; }

  private:
    std::string previous_;
    bool ok_ = false;
};

// Sets the process's file mode creation mask for the life of the object and restores the
// previous one.
class ScopedUmask {
  public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    unsigned previous_;
};

// Whether the C library has the locale `name` (say "en_US.UTF-8"), as the programs a test starts
// (bash, man) would load it; the process's own locale is as it was afterwards. A test that needs
// one the machine lacks skips, naming it (./dev.sh makes the ones the tests use).
bool LocaleInstalled(const char* name);

// A double-byte locale whose second bytes include 0x5C, the backslash: what character stepping
// must not mistake for an escape. Machines seldom have one installed.
inline constexpr const char* kBig5Locale = "zh_TW.BIG5";

// Builds kBig5Locale under QM_TEST_BINARY_DIR/test-locales/`owner` (once) and returns that
// folder, to be used as LOCPATH. Whether it worked is judged by Big5LocaleLoads.
std::string BuildBig5Locale(const std::string& owner);

// Returns true iff kBig5Locale can be set with LOCPATH `folder`; the locale and LOCPATH are as
// they were afterwards.
bool Big5LocaleLoads(const std::string& folder);

// Makes kBig5Locale the character type locale for the life of the object: on POSIX systems built
// under `owner` by BuildBig5Locale, with LOCPATH set to it meanwhile; Windows steps characters in
// the ANSI code page, fixed for the process when it starts (under Wine by LC_ALL: zh_TW.* gives
// 950), so there it only checks that the code page is Big5. Unavailable() says why the locale
// could not be had (the test skips, saying so), "" when it is in effect.
class ScopedBig5Ctype {
  public:
    explicit ScopedBig5Ctype(const std::string& owner);
    ScopedBig5Ctype(const ScopedBig5Ctype&) = delete;
    ScopedBig5Ctype& operator=(const ScopedBig5Ctype&) = delete;
    const std::string& Unavailable() const { return unavailable_; }

  private:
    // Restored in reverse order: the character type locale, then LOCPATH.
    std::optional<ScopedEnv> locpath_;
    std::optional<ScopedCtypeLocale> ctype_;
    std::string unavailable_;
};

#ifdef _WIN32
// True iff the process's ANSI code page is 950, Big5.
bool AnsiCodePageIsBig5();
#endif

}  // namespace qm::test
