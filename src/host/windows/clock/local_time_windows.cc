#include <cstdint>

#include "host/local_time.h"

namespace korvantx::host {

namespace {

// The Gregorian calendar, weekdays included, repeats itself every 400 years.
constexpr int64_t kFourHundredYears = int64_t{146097} * 86400;
// The C runtime breaks down times from 1970 to the end of the year 3000 only.
constexpr int64_t kRuntimeLast = int64_t{32535215999};

}  // namespace

// The C runtime's localtime_s applies TZ when it is set, else the system's time zone. A time
// outside its range (a file dated before 1970, which Windows allows back to 1601) is moved into
// it by whole 400-year cycles and the year moved back, so every date shows as it is.
bool LocalTime(time_t t, std::tm* out) {
  // Two days clear of either end, whatever the time zone.
  constexpr int64_t kMargin = 2 * 86400;
  const int64_t at = static_cast<int64_t>(t);
  int64_t cycles = 0;
  if (at < kMargin) {
    cycles = (kMargin - at + kFourHundredYears - 1) / kFourHundredYears;
  } else if (at > kRuntimeLast - kMargin) {
    cycles = -((at - (kRuntimeLast - kMargin) + kFourHundredYears - 1) / kFourHundredYears);
  }
  if (cycles > 1000000 || cycles < -1000000) return false;
  const time_t moved = static_cast<time_t>(at + cycles * kFourHundredYears);
  if (localtime_s(out, &moved) != 0) return false;
  out->tm_year -= static_cast<int>(400 * cycles);
  return true;
}

}  // namespace korvantx::host
