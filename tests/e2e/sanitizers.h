// Whether the program under test was built with a sanitizer: its runtime takes what a test may
// want to use up (address space for its shadow memory, descriptors for its memory probes), so
// a test at those limits says why it leaves such a build out. The harness is built with the
// same flags as the program.
#ifndef KORVANTX_TESTS_E2E_SANITIZERS_H_
#define KORVANTX_TESTS_E2E_SANITIZERS_H_

namespace korvantx::e2e {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif
inline constexpr bool kSanitized = kAddressSanitized || kThreadSanitized;

}  // namespace korvantx::e2e

#endif  // KORVANTX_TESTS_E2E_SANITIZERS_H_
