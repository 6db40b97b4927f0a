/*
 * Has localtime_r fill the caller's own struct, turning null into false.
 */
#include "host/local_time.h"

namespace korvantx::host {

bool LocalTime(time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }

}  // namespace korvantx::host
