#include <windows.h>

#include <clocale>
#include <cstdlib>

#include "tests/support/Environment.h"

namespace qm::test {

namespace {

// Sets the variable for the C library and for the system (child processes inherit the latter).
void SetVariable(const std::string& name, const char* value) {
    ::_putenv_s(name.c_str(), value != nullptr ? value : "");
    ::SetEnvironmentVariableA(name.c_str(), value);
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
    SetVariable(name_, value);
}

ScopedEnv::~ScopedEnv() {
    SetVariable(name_, old_ ? old_->c_str() : nullptr);
}

ScopedCtypeLocale::ScopedCtypeLocale(const char* name)
    : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
}

ScopedCtypeLocale::~ScopedCtypeLocale() {
    std::setlocale(LC_CTYPE, previous_.c_str());
}

// Windows has no locale files: every locale name the tests use is the system's own.
bool LocaleInstalled(const char*) {
    return true;
}

// Windows has no locale files to build: the double-byte code page is the system's own.
std::string BuildBig5Locale(const std::string&) {
    return {};
}

bool Big5LocaleLoads(const std::string&) {
    return false;
}

bool AnsiCodePageIsBig5() {
    return ::GetACP() == 950;
}

ScopedBig5Ctype::ScopedBig5Ctype(const std::string&) {
    if (!AnsiCodePageIsBig5())
        unavailable_ = "the ANSI code page is not Big5 (the run under LC_ALL=zh_TW.BIG5 has it)";
}

}  // namespace qm::test
