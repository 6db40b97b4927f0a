#include "support/environment.h"

#include <cstdlib>
#include <ctime>

namespace korvantx::testing {

// _putenv_s sets the C runtime's copy and the process's own; an empty value removes the
// variable, so an empty setting is not possible here.
void SetEnvironment(const char* name, const char* value) {
  ::_putenv_s(name, value == nullptr ? "" : value);
}

void ReadTimeZoneAgain() { ::_tzset(); }

}  // namespace korvantx::testing
