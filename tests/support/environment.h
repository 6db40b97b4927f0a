// The process's environment for tests, the same on every platform (one implementation per
// platform under tests/support/<platform>/).
#ifndef KORVANTX_TESTS_SUPPORT_ENVIRONMENT_H_
#define KORVANTX_TESTS_SUPPORT_ENVIRONMENT_H_

namespace korvantx::testing {

// Sets variable `name` to `value`; a null value removes it.
void SetEnvironment(const char* name, const char* value);

// Makes the C library read TZ again.
void ReadTimeZoneAgain();

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_ENVIRONMENT_H_
