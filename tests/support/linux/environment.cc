/*
 * Edits the process environment in place; after changing TZ, call ReadTimeZoneAgain so local time
 * conversions follow it.
 */
#include "support/environment.h"

#include <cstdlib>
#include <ctime>

namespace korvantx::testing {

void SetEnvironment(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

void ReadTimeZoneAgain() { ::tzset(); }

}  // namespace korvantx::testing
