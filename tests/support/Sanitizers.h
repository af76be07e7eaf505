// Whether the test is built with a sanitizer. AddressSanitizer and ThreadSanitizer reserve
// terabytes of address space for their shadow memory: tests that cap the address space
// (RLIMIT_AS) cannot run under them and skip.
//
//   #if QM_NO_ADDRESS_SPACE_CAP ... #endif     to leave such code out of the build
//   if (kNoAddressSpaceCap) GTEST_SKIP() << ...;
//   QM_UNDER_ASAN, kUnderAddressSanitizer      AddressSanitizer alone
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

#if defined(__SANITIZE_THREAD__)
#define QM_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_UNDER_TSAN 1
#endif
#endif
#ifndef QM_UNDER_TSAN
#define QM_UNDER_TSAN 0
#endif

#define QM_NO_ADDRESS_SPACE_CAP (QM_UNDER_ASAN || QM_UNDER_TSAN)

namespace qm::test {

inline constexpr bool kUnderAddressSanitizer = QM_UNDER_ASAN != 0;
inline constexpr bool kNoAddressSpaceCap = QM_NO_ADDRESS_SPACE_CAP != 0;

}  // namespace qm::test
