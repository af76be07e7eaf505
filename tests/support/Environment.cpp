/*
 * Puts process-wide state (environment variables, locale, umask) into a wanted setting and back
 * again by constructor and destructor pairs. The Big5 helpers build on these guards: a locale
 * folder is made with localedef, LOCPATH is pointed at it, and only then is setlocale tried, since
 * the C library looks there while loading.
 */
#include "tests/support/Environment.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace qm::test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because the pointer getenv returns may not outlive it; an empty
    // old_ means the variable was unset.
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedCtypeLocale::ScopedCtypeLocale(const char* name)
    : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
}

ScopedCtypeLocale::~ScopedCtypeLocale() {
    std::setlocale(LC_CTYPE, previous_.c_str());
}

ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
    ::umask(static_cast<mode_t>(previous_));
}

bool LocaleInstalled(const char* name) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // A copy is needed, as the next setlocale call may overwrite the returned string.
    std::string previous = current != nullptr ? current : "C";
    bool ok = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, previous.c_str());
    return ok;
}

std::string BuildBig5Locale(const std::string& owner) {
    const char* root = std::getenv("QM_TEST_BINARY_DIR");
    std::string dir = std::string(root != nullptr ? root : "/tmp") + "/test-locales/" + owner;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The compiled LC_CTYPE file marks a finished build, so later calls for this owner skip
    // localedef.
    if (!std::filesystem::exists(dir + "/" + kBig5Locale + "/LC_CTYPE")) {
        std::string cmd = "localedef -c -i zh_TW -f BIG5 '" + dir + "/" + kBig5Locale +
                          "' >/dev/null 2>&1 </dev/null";
        int rc = std::system(cmd.c_str());
        (void)rc;  // localedef exits non-zero on mere warnings
    }
    return dir;
}

bool Big5LocaleLoads(const std::string& folder) {
    ScopedEnv locpath("LOCPATH", folder.c_str());
    // Declared after locpath and so destroyed first: LC_CTYPE goes back while LOCPATH still names
    // the folder.
    ScopedCtypeLocale big5(kBig5Locale);
    return big5.Ok();
}

ScopedBig5Ctype::ScopedBig5Ctype(const std::string& owner) {
    locpath_.emplace("LOCPATH", BuildBig5Locale(owner).c_str());
    ctype_.emplace(kBig5Locale);
    if (!ctype_->Ok())
        unavailable_ = "cannot build or load a Big5 locale (localedef)";
}

}  // namespace qm::test
