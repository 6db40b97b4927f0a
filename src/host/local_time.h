// Breaking a time down into the local calendar, the one service of the C library that each
// platform spells its own way (localtime_r on POSIX, localtime_s on Windows).
#ifndef KORVANTX_HOST_LOCAL_TIME_H_
#define KORVANTX_HOST_LOCAL_TIME_H_

#include <ctime>

namespace korvantx::host {

// Stores in *out the local date and time of `t` (seconds since the epoch) under the time zone
// in force (TZ where it is set). False when the host cannot break the time down (far outside
// any calendar it knows, or before 1970 on Windows); *out is then unspecified.
bool LocalTime(time_t t, std::tm* out);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LOCAL_TIME_H_
