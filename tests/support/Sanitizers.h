// Whether the test is built with AddressSanitizer, which reserves terabytes of address space:
// tests that cap the address space (RLIMIT_AS) cannot run under it and skip.
//
//   #if QM_UNDER_ASAN ... #endif          to leave such code out of the build
//   if (kUnderAddressSanitizer) GTEST_SKIP() << ...;
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_UNDER_ASAN 1
#endif
#endif
#ifndef QM_UNDER_ASAN
#define QM_UNDER_ASAN 0
#endif

namespace qm::test {

inline constexpr bool kUnderAddressSanitizer = QM_UNDER_ASAN != 0;

}  // namespace qm::test
