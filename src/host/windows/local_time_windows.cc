#include "host/local_time.h"

namespace korvantx::host {

// The C runtime's localtime_s applies TZ when it is set, else the system's time zone.
bool LocalTime(time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }

}  // namespace korvantx::host
